// The names the refusal messages of the virtual system tables give: the
// storage manager knows a context but not the database slot whose schema
// is cached, so the access layer answers for it.
#include "devevoza/dbaccess/local_connect.h"

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/db_connect.h"

const char* dbCachedTableName(DsmContext* context, int table) {
  if (!context) return nullptr;
  for (int n = 0; n < dbSlotCount(); ++n) {
    const DbSlot* slot = dbSlotAt(n);
    if (!slot || !slot->connection || slot->connection->dsm != context) continue;
    const TableCacheEntry* cached = scTableByNumber(slot->number, table);
    return cached ? cached->name : nullptr;
  }
  return nullptr;
}
