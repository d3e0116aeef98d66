// What the connection-manager tests share: a scripted schema cache and a
// dispatch layer over the doubles. Each database a test connects has a
// script of the cache entries its schema holds (its own entry first, then
// the databases its _Db table describes); the slot connect loads that
// schema the way the type's connect does, and the meta-schema queries
// yield one record per described database.
#pragma once

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../devevoza/runtime_fixture.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/startup_params.h"

namespace dvztest {

using dvzfake::Value;

// One cache entry of a scripted schema.
struct CacheSpec {
  std::string name;
  std::string type = "DEVEVOZA";
  uint32_t flags = 0;
  int64_t stamp = 0;
};

class DbConnTest : public RuntimeTest {
 public:
  void SetUp() override {
    RuntimeTest::SetUp();
    dbCreateSessionDb();
    scriptNeighbours();
  }
  // The scripted dispatch layer and schema cache (again after a test
  // forgot the calls so far).
  void scriptNeighbours() {
    dvzfake::script_action("dbConnectSlot", [this] { connectSlot(); });
    dvzfake::script_action("scDbEntryLoad", [this] { loadCacheEntry(); });
    dvzfake::script_action("bufOpenQuery", [this] { openQuery(); });
    dvzfake::script_action("bufNextRecord", [this] { nextRecord(); });
    dvzfake::script_action("scFindTable", [this] { findTable(); });
  }
  void TearDown() override {
    // Every connect record left is one a connected database owns.
    size_t owned = dbTempTablesEntry() && dbTempTablesEntry()->record ? 1 : 0;
    for (DbConnEntry* entry = dbConnectedFirst(); entry; entry = entry->next)
      if (entry->record) ++owned;
    for (DbConnectRecord* pending = dbctxFirst(); pending; pending = pending->next) ++owned;
    EXPECT_EQ(dbctxCount(), owned) << "a connect record was left behind";
    dbConnReset();
    dbctxReset();
    RuntimeTest::TearDown();
  }

  // The schema of a logical name: its own entry first.
  void schema(const std::string& logical, std::vector<CacheSpec> entries) {
    schemas[logical] = std::move(entries);
  }

  // A connect record for the logical name, connected with the flags.
  DbCacheEntry* connect(const char* logical, const char* type = "", int flags = 0,
                        const int64_t* stamp = nullptr, int slotFlags = 0) {
    DbConnectRecord* record = dbctxNew();
    dbctxUnlink(record);
    record->logicalName = logical;
    record->dbName = logical;
    record->dbType = type;
    return dbConnectLogical(record, flags, -1, slotFlags, logical, type, logical, stamp);
  }

  static std::vector<std::string> connected() {
    std::vector<std::string> names;
    for (DbConnEntry* entry = dbConnectedFirst(); entry; entry = entry->next)
      names.push_back(entry->logicalName);
    return names;
  }
  static std::vector<std::pair<std::string, std::string>> aliases() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const AliasEntry* alias = dbAliasFirst(); alias; alias = alias->next)
      out.emplace_back(alias->alias, alias->logicalName);
    return out;
  }
  // The messages reported, each as its number and arguments.
  static std::vector<std::vector<Value>> messages() {
    std::vector<std::vector<Value>> out;
    for (const auto& call : dvzfake::calls_of("msgn")) out.push_back(call.args);
    return out;
  }
  static std::vector<int64_t> messageNumbers() { return dvzfake::message_numbers(); }
  static DbConnEntry* entry(const char* logical) {
    for (DbConnEntry* at = dbConnectedFirst(); at; at = at->next)
      if (std::strcmp(at->logicalName, logical) == 0) return at;
    return nullptr;
  }

  std::map<std::string, std::vector<CacheSpec>> schemas;
  std::set<std::string> menuDatabases;  // the databases with a _menu table
  int stopTable = 0;                    // a query over this table stops (-1218)
  int nextSlot = 1;

 private:
  template <typename T>
  static T* argument(size_t index) {
    return static_cast<T*>(const_cast<void*>(
        std::get<const void*>(dvzfake::calls().back().args.at(index))));
  }

  // A slot connect takes the next slot number and loads the schema.
  void connectSlot() {
    auto* connecting = argument<DbConnEntry>(2);
    int slot = nextSlot++;
    int status = dbSchemaLoad(connecting, slot);
    dvzfake::script("dbConnectSlot", status == 0 ? slot : -1, 1);
  }

  // The next scripted cache entry of the loading database, in its pool.
  void loadCacheEntry() {
    auto* loading = argument<DbConnEntry>(0);
    loadingName = loading->logicalName;
    size_t& done = loaded[loadingName];
    const auto& wanted = schemas[loadingName];
    if (loading->cacheList == nullptr) done = 0;
    if (done >= wanted.size()) {
      dvzfake::script("scDbEntryLoad", 0, 1);
      return;
    }
    const CacheSpec& spec = wanted[done++];
    auto* cache = static_cast<DbCacheEntry*>(poolAllocZ(&loading->pool, sizeof(DbCacheEntry)));
    std::strcpy(cache->logicalName, spec.name.c_str());
    std::strcpy(cache->typeName, spec.type.c_str());
    cache->flags = spec.flags;
    cache->stamp = spec.stamp;
    cache->dbRecordId = static_cast<int64_t>(done);
    cache->connection = done == 1 ? loading : nullptr;
    DbCacheEntry** end = &loading->cacheList;
    while (*end) end = &(*end)->next;
    *end = cache;
    dvzfake::script("scDbEntryLoad", reinterpret_cast<int64_t>(cache), 1);
  }

  // The _Db table yields one record per described database; the others
  // none; the stop table stops at once.
  void openQuery() {
    openTable = static_cast<int>(std::get<int64_t>(dvzfake::calls().back().args.at(0)));
    size_t described = schemas[loadingName].size();
    rowsLeft = openTable == -6 && described > 1 ? described - 1 : 0;
  }
  void nextRecord() {
    if (openTable == stopTable) {
      dvzfake::script("bufNextRecord", -1218, 1);
    } else if (rowsLeft > 0) {
      --rowsLeft;
      dvzfake::script("bufNextRecord", 0, 1);
    } else {
      dvzfake::script("bufNextRecord", 1, 1);
    }
  }

  void findTable() {
    auto* cache = argument<DbCacheEntry>(0);
    bool menu = menuDatabases.count(cache->logicalName) != 0;
    dvzfake::script("scFindTable", menu ? 0 : 1, 1);
  }

  std::map<std::string, size_t> loaded;
  std::string loadingName;
  int openTable = 0;
  size_t rowsLeft = 0;
};

}  // namespace dvztest
