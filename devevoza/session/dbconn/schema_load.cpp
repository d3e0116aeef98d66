// Loading and releasing a database's schema cache at connect, reading its
// _Db record and finding the databases that hold a table.
#include "conn_state.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/session/collation.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/stand_ins.h"

namespace {

constexpr int kMsgNoMainEntry = 857;  // logical name
constexpr int kStop = -1218;

// Meta-schema tables and the indexes read here.
constexpr int kMetaDb = -6;
constexpr int kDbIndexByName = 1023;
constexpr int kFileIndex = 1;
constexpr int kSequenceIndex = 994;
constexpr int kMetaDbTable = -67;
constexpr int kDbTableIndex = 1025;
// Fields of the records read here.
constexpr int kDbFieldCodepage = 13;     // _Db: the code-page name
constexpr int kDbTableFieldDb = 10;      // the _Db record of a table found by name alone

// Code-page kinds of a database, by the server's protocol version.
constexpr int kKindOld = 64;
constexpr int kKind13 = 256;
constexpr int kKind20 = 512;
constexpr int kKind800 = 0x4000;
constexpr int kKindCurrent = 0x8000;

// Runs `step` on every record of a meta-schema table: 0, or -1218 when the
// query or a step stopped.
template <typename Step>
int forEachRecord(int table, int index, int slot, Step step) {
  MetaQuery* query = bufOpenQuery(table, index, slot, nullptr);
  int status;
  while ((status = bufNextRecord(query)) == 0)
    if (step(query) == kStop) {
      status = kStop;
      break;
    }
  bufCloseQuery(query);
  return status == kStop ? kStop : 0;
}

const char* cacheFileOf(const DbConnectRecord* record) {
  if (!record) return nullptr;
  auto found = record->options.find("-cache");
  return found == record->options.end() || found->second.empty() ? nullptr : found->second.c_str();
}

// The main cache entry, the described databases, the tables and sequences.
int loadFromDatabase(DbConnEntry* entry, int slot) {
  if (!scDbEntryLoad(entry, nullptr, slot, nullptr)) {
    msgn(kMsgNoMainEntry, {entry->logicalName});
    return kMsgNoMainEntry;
  }
  if (entry->flags & kConnTempTables) return 0;
  auto loadDb = [&](MetaQuery* query) {
    scDbEntryLoad(entry, query, slot, nullptr);
    return 0;
  };
  auto loadTable = [&](MetaQuery* query) { return scTableEntryLoad(entry, query); };
  auto loadSequence = [&](MetaQuery* query) { return scSequenceAdd(entry, query); };
  if (forEachRecord(kMetaDb, kDbIndexByName, slot, loadDb) == kStop ||
      forEachRecord(kMetaFile, kFileIndex, slot, loadTable) == kStop ||
      forEachRecord(kMetaSequence, kSequenceIndex, slot, loadSequence) == kStop)
    return kStop;
  return 0;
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
  if (!(entry->flags & kConnTempTables)) scDbTableArrayNew(entry);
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
  entry->flags &= ~kConnSchemaLoaded;
  if (!hadList) return;
  entry->cacheList = nullptr;
  entry->tables = nullptr;
  if (!(entry->flags & kConnThroughHolder)) entry->main = nullptr;
  rcProcUnloadIdle();
}

int dbReadDbRecord(int slot, int64_t* recordId) {
  MetaQuery* query = nullptr;
  bool found = bufCreateQuery(&query, kMetaDb, kDbIndexByName, nullptr, nullptr, slot, 0, 0) == 0;
  if (recordId) *recordId = found ? bufGetRecidField(query, 0) : 0;
  DbConnectRecord* record = dbctxCurrent();
  int kind = record && record->remote ? kindOfVersion(record->protocolVersion, found) : kKindCurrent;
  if (found) {
    const char* codepage = bufGetStringField(query, kDbFieldCodepage);
    if (codepage && *codepage &&
        dblangSetDbCodepage(kind, bufRecordImage(query), record ? record->serverStatus2 : 0, record) != 0)
      kind = kKind800;
  }
  if (query) bufRelease(query);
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
