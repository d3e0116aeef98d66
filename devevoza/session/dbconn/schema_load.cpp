// Loading and releasing a database's schema cache at connect, reading its
// _Db record and finding the databases that hold a table.
#include "conn_state.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/collation.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/stand_ins.h"

namespace {

constexpr int kStop = -1218;

// Meta-schema tables and the indexes read here.
constexpr int kMetaDb = -6;
constexpr int kDbIndexByName = 1023;
constexpr int kMetaDbTable = -67;
constexpr int kDbTableIndex = 1025;
// Fields of the records read here.
constexpr int kDbFieldCodepage = 13;     // _Db: the code-page name
constexpr int kDbFieldLocal = 10;        // _Db: true on the database's own record
constexpr int kDbTableFieldDb = 10;      // the _Db record of a table found by name alone

// Code-page kinds of a database, by the server's protocol version.
constexpr int kKindOld = 64;
constexpr int kKind13 = 256;
constexpr int kKind20 = 512;
constexpr int kKind800 = 0x4000;
constexpr int kKindCurrent = 0x8000;

// Positions a walk of _Db on the database's own record (marked local) and
// runs `use` on it; a database whose only _Db record is unmarked (written
// before the mark) has that one. False when there is none; the record id
// is then 0.
template <typename Use>
bool ownDbRecord(int slot, int64_t* recordId, Use use) {
  *recordId = 0;
  MetaQuery* query = bufOpenQuery(kMetaDb, kDbIndexByName, slot, nullptr);
  int seen = 0;
  bool found = false;
  while (!found && bufNextRecord(query) == 0) {
    ++seen;
    found = bufGetLogicalField(query, kDbFieldLocal);
  }
  if (!found && seen == 1) {
    bufCloseQuery(query);
    query = bufOpenQuery(kMetaDb, kDbIndexByName, slot, nullptr);
    found = bufNextRecord(query) == 0;
  }
  if (found) {
    *recordId = bufRecordId(query);
    use(query);
  }
  bufCloseQuery(query);
  return found;
}

const char* cacheFileOf(const DbConnectRecord* record) {
  if (!record) return nullptr;
  auto found = record->options.find("-cache");
  return found == record->options.end() || found->second.empty() ? nullptr : found->second.c_str();
}

// The slot's kind bits, as the type's connect set them in the entry's flags.
constexpr uint32_t kKindBits = kKindOld | kKind13 | kKind20 | kKind800 | kKindCurrent;
// Field cache slots of a connected database.
constexpr int kFieldCacheSize = 64;

// The main cache entry alone (the temp-table database): message 857 when it
// cannot be made.
int loadMainEntryOnly(DbConnEntry* entry, int slot) {
  if (scDbEntryLoad(entry, nullptr, slot, nullptr)) return 0;
  msgn(kMsgNoMainEntry, {entry->logicalName});
  return kMsgNoMainEntry;
}

// The schema cache's own load from the meta-schema, told the database's own
// _Db record first: without it every table of the database is skipped.
int loadFromDatabase(DbConnEntry* entry, int slot) {
  // The temp-table database has no meta-schema to read.
  const bool temp = (entry->flags & kConnTempTables) != 0;
  int64_t ownDb = 0;
  if (!temp) ownDbRecord(slot, &ownDb, [](MetaQuery*) {});
  uint32_t kind = entry->flags & kKindBits;
  scSlotPrepare(entry, kind ? kind : kKindCurrent, temp ? kSlotNoDbLoad : 0, ownDb, kFieldCacheSize);
  if (temp) return loadMainEntryOnly(entry, slot);
  entry->slot = static_cast<int16_t>(slot);  // the loader reads the slot's own number
  switch (scSchemaLoad(entry)) {
    case 0:
      return 0;
    case kStop:
      return kStop;
    default:  // the loader gave message 857
      return kMsgNoMainEntry;
  }
}

int kindOfVersion(int version, bool found) {
  if (version < 13) return found ? kKind13 : kKindOld;
  if (version < 20) return kKind13;
  if (version < 800) return kKind20;
  if (version < 900) return kKind800;
  return kKindCurrent;
}

bool holdsTable(DbCacheEntry* cache, const char* table) {
  MetaQuery* query = nullptr;
  bool holds;
  if (cache->kindFlags & kCacheTablesByName)
    holds = bufCreateQuery(&query, kMetaDbTable, kDbTableIndex, nullptr, table, cache->slot, 0, 0) == 0 &&
            bufGetRecidField(query, kDbTableFieldDb) == cache->dbRecordId;
  else
    holds = bufCreateQuery(&query, kMetaDbTable, kDbTableIndex, &cache->dbRecordId, table,
                           cache->slot, 0, 0) == 0;
  if (query) bufRelease(query);
  return holds;
}

}  // namespace

int dbSchemaLoad(DbConnEntry* entry, int slot) {
  if (!(entry->flags & kConnManaged) || (entry->flags & kConnThroughHolder)) return 0;
  dbSchemaRelease(entry);
  DbConnectRecord* record = dbctxCurrent();
  const char* cacheFile = cacheFileOf(record);
  bool fromFile = cacheFile && scload(entry, cacheFile) == 0;
  if (cacheFile && !fromFile) dbSchemaRelease(entry);
  if (!fromFile) {
    if (int status = loadFromDatabase(entry, slot); status != 0) {
      dbSchemaRelease(entry);
      return status;
    }
  }
  // The loader builds the table arrays itself; a cache file's need building.
  if (fromFile && !(entry->flags & kConnTempTables)) scDbTableArrayNew(entry);
  entry->main = entry->cacheList;  // the database's own entry comes first
  entry->flags |= kConnSchemaLoaded;
  return 0;
}

void dbSchemaRelease(DbConnEntry* entry) {
  const bool hadList = entry->cacheList != nullptr;
  if (hadList) nulWidgetListRelease(entry->cacheList);
  dbconn::forUsableCaches(entry, [&](DbCacheEntry* cache) {
    if (cache != entry->main && cache->connection && cache->connection != entry) {
      cache->connection->main = nullptr;
      cache->connection = nullptr;
    }
  });
  poolReset(&entry->pool);
  entry->tables = nullptr;  // the schema cache's slot state lived in the pool
  entry->flags &= ~kConnSchemaLoaded;
  if (!hadList) return;
  entry->cacheList = nullptr;
  if (!(entry->flags & kConnThroughHolder)) entry->main = nullptr;
  rcProcUnloadIdle();
}

int dbReadDbRecord(int slot, int64_t* recordId) {
  DbConnectRecord* record = dbctxCurrent();
  const bool remote = record && record->remote;
  int kind = kKindCurrent;
  int64_t ownDb = 0;
  // The kind needs to know whether the record exists before its code page
  // is set, so it is settled inside the walk.
  bool found = ownDbRecord(slot, &ownDb, [&](MetaQuery* query) {
    if (remote) kind = kindOfVersion(record->protocolVersion, true);
    const char* codepage = bufGetStringField(query, kDbFieldCodepage);
    if (codepage && *codepage &&
        dblangSetDbCodepage(kind, bufRecordImage(query), record ? record->serverStatus2 : 0, record) != 0)
      kind = kKind800;
  });
  if (!found && remote) kind = kindOfVersion(record->protocolVersion, false);
  if (recordId) *recordId = ownDb;
  return kind;
}

int dbResolveQualified(const char* table, const char* database, DbCacheEntry** result, int room) {
  int count = 0;
  auto add = [&](DbCacheEntry* cache) {
    if (count < room - 1 && holdsTable(cache, table)) result[count++] = cache;
  };
  if (database) {
    if (DbCacheEntry* cache = dbFindNameGlobal(database)) add(cache);
  } else {
    for (DbConnEntry* entry = dbconn::state().first; entry; entry = entry->next)
      for (DbCacheEntry* cache = entry->cacheList; cache; cache = cache->next)
        if (!(cache->flags & kCacheOwnConnection)) add(cache);
  }
  if (room > 0) result[count] = nullptr;
  return count;
}
