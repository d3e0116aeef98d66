// The databases a test procedure's buffers are bound to, on the fake
// database type's slot.
#pragma once

#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/table_entries.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/dbconn/conn_state.h"
#include "interp_fake_db.h"

namespace dvztest {

// The tables a procedure's buffers are bound to: a database whose schema
// cache holds table 5 ("customer", checksum 77), reached as the caller's
// database 0, and the session's temp-table database; both on the fake
// database type's slot.
struct BufferDatabases {
  DbCacheEntry cache{};
  DbConnEntry connection{};
  DbCacheEntry tempCache{};
  DbConnEntry tempConnection{};
  TableCacheEntry customer{};
  char customerName[9] = "customer";
  DbConnEntry* table[1] = {&connection};
  CallRecord record{"buffers.p", 0, table, 1};
  BufferDatabases() {
    const int slot = interpFakeDbConnect();
    cache.slot = tempCache.slot = slot;
    customer.number = 5;
    customer.crc = 77;
    customer.name = customerName;
    cache.tables = cache.lastTable = &customer;
    connection.main = &cache;
    tempConnection.main = &tempCache;
    dbconn::state().temp = &tempConnection;
  }
  ~BufferDatabases() {
    scFreeAll(&tempCache);
    dbconn::state().temp = nullptr;
    interpFakeDbDisconnect();
  }
  int tempTables() const {
    int count = 0;
    for (TableCacheEntry* at = tempCache.tables; at; at = at->next) ++count;
    return count;
  }
};

}  // namespace dvztest
