// CONNECT of a logical name: reuse of a connected database, a database that
// a connected schema holder describes, or a new connection of its own.
#include <strings.h>

#include <cstring>
#include <string>

#include "conn_state.h"
#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/text.h"

namespace {

using dbconn::sameName;
using dbconn::state;

constexpr int kMsgNameTooLong = 696;      // 33, the name
constexpr int kMsgNoName = 858;
constexpr int kMsgTypeClash = 869;        // physical name, logical name, connected type
constexpr int kMsgRequestedType = 916;    // the requested type
constexpr int kMsgStampDiffers = 954;     // logical name, physical name
constexpr int kMsgAlreadyConnected = 1012;
constexpr int kMsgNameIsAlias = 983;      // the name (and the logical name it maps to)
constexpr int kMsgNotDescribed = 1006;    // physical name, logical name
constexpr int kMsgNeedsHolder = 1008;     // physical name, logical name
constexpr int kMsgUnknownType = 1416;     // the type
constexpr int kMsgTwoCacheEntries = 4612; // logical name

constexpr const char* kDevevozaType = "DEVEVOZA";
constexpr const char* kTempTablesType = "VUDURURER";

// Types served through a schema holder; two of them for one logical name do
// not clash.
constexpr const char* kHolderTypes[] = {"ODBC", "SYB10", "DB2", "DB2-DRDA", "MSSQLSRV"};

bool isHolderType(const char* type) {
  for (const char* known : kHolderTypes)
    if (sameName(type, known)) return true;
  return false;
}

bool given(const char* text) { return text && *text; }

// A requested type that differs from the connected one is refused (869 and
// 916), unless both are holder types.
bool typeClash(const char* requested, const char* connected, const char* physical,
               const char* logical) {
  if (!given(requested) || sameName(requested, connected)) return false;
  if (isHolderType(requested) && isHolderType(connected)) return false;
  msgn(kMsgTypeClash, {physical, logical, connected});
  msgn(kMsgRequestedType, {requested});
  return true;
}

// A DEVEVOZA database whose stamp is not the one a compiled procedure
// recorded is refused (954).
bool stampDiffers(const char* type, int64_t cached, const int64_t* expected, const char* logical,
                  const char* physical) {
  if (!expected || !sameName(type, kDevevozaType) || *expected == cached) return false;
  msgn(kMsgStampDiffers, {logical, physical});
  return true;
}

DbCacheEntry* refuse(DbConnectRecord* record) {
  dbctxFree(record);
  return nullptr;
}

// A connect record the manager makes for itself: never pending.
DbConnectRecord* ownRecord(const char* logical, const char* type) {
  DbConnectRecord* record = dbctxNew();
  dbctxUnlink(record);
  record->logicalName = logical;
  record->dbType = type;
  return record;
}

// The holder whose cache list describes the logical name, and that entry.
struct HolderMatch {
  DbConnEntry* holder = nullptr;
  DbCacheEntry* cache = nullptr;
};

HolderMatch findInHolders(const char* logical) {
  HolderMatch match;
  for (DbConnEntry* entry = state().first; entry && !match.cache; entry = entry->next)
    for (DbCacheEntry* cache = entry->cacheList; cache; cache = cache->next)
      if (!(cache->flags & kCacheNotUsable) && sameName(cache->logicalName, logical)) {
        match = {entry, cache};
        break;
      }
  return match;
}

// Fills a record's physical name and options from the holder's _Db record
// of the logical name: field 3 is the physical name, field 5 the options.
constexpr int kDbFieldPhysicalName = 3;
constexpr int kDbFieldOptions = 5;
constexpr int kMetaDb = -6;
constexpr int kDbIndexByName = 1023;

void readDbFields(DbConnEntry* holder, const char* logical, DbConnectRecord& record) {
  MetaQuery* query = nullptr;
  if (bufCreateQuery(&query, kMetaDb, kDbIndexByName, logical, nullptr, holder->slot, 0, 0) == 0) {
    const char* physical = bufGetStringField(query, kDbFieldPhysicalName);
    if (given(physical) && record.dbName.empty()) {
      record.dbName = physical;
      if (record.fullName.empty()) record.fullName = physical;
      record.options.try_emplace("-db", physical);
    }
    const char* options = bufGetStringField(query, kDbFieldOptions);
    if (given(options) && record.connText.empty()) record.connText = options;
  }
  if (query) bufRelease(query);
}

// Frees a new entry that failed, and the record unless the entry owns it.
DbCacheEntry* dropNew(DbConnEntry* entry, DbConnectRecord* record) {
  if (entry->record != record) dbctxFree(record);
  dbConnEntryFree(entry);
  return nullptr;
}

DbConnEntry* newEntry(const char* logical) {
  auto* entry = new DbConnEntry{};
  poolInit(&entry->pool, kPoolZeroed);
  dbconn::copyName(entry->logicalName, logical);
  entry->slot = -1;
  if (sameName(logical, kTempTablesName)) {
    entry->flags = kConnTempTables;
    state().temp = entry;
    return entry;
  }
  DbConnEntry** end = &state().first;
  while (*end) end = &(*end)->next;
  *end = entry;
  return entry;
}

// Every cache entry of the new database must keep its own name, and only
// one may carry the new logical name.
bool cacheNamesClash(DbConnEntry* entry) {
  int withNewName = 0;
  for (DbCacheEntry* cache = entry->cacheList; cache; cache = cache->next) {
    if (!sameName(dbMapAlias(cache->logicalName), cache->logicalName)) {
      msgn(kMsgNameIsAlias, {cache->logicalName, entry->logicalName});
      return true;
    }
    if (sameName(cache->logicalName, entry->logicalName) && ++withNewName > 1) {
      msgn(kMsgTwoCacheEntries, {entry->logicalName});
      return true;
    }
  }
  return false;
}

// The aliases a new database takes: "dictdb" for the first one, "ftdb" for
// a DEVEVOZA database with a _menu table while no "ftdb" exists.
void createDefaultAliases(DbConnEntry* entry) {
  if (entry == state().first) dbCreateAlias("dictdb", entry->logicalName, 0);
  const char* type = entry->main->typeName[0] ? entry->main->typeName : entry->typeName;
  if (sameName(type, kDevevozaType) && !dbFindByLogicalName("ftdb") &&
      scFindTable(entry->main, "_menu", nullptr, 0, 0) == 0)
    dbCreateAlias("ftdb", entry->logicalName, 0);
}

// Reads the lock state of a database connected on its own, with its slot
// made current for the read.
bool readLockState(DbConnEntry* entry) {
  std::strcpy(entry->lockText, "8");
  dbPushCurrent(entry->slot);
  int result = dbdReadLockState();
  dbPopCurrent();
  return result != -1218;
}

}  // namespace

DbCacheEntry* dbConnectNew(DbConnectRecord* record, int flags, int slotArgument, int slotFlags,
                           const char* logical, const char* typeName, const char* physical,
                           const int64_t* expectedStamp) {
  if (const char* mapped = dbMapAlias(logical); !sameName(mapped, logical)) {
    msgn(kMsgNameIsAlias, {logical});
    return refuse(record);
  }
  DbConnEntry* entry = newEntry(logical);
  std::string type;
  HolderMatch holder = findInHolders(logical);
  if (holder.cache) {
    if (typeClash(typeName, holder.cache->typeName, physical, logical) ||
        stampDiffers(holder.cache->typeName, holder.cache->stamp, expectedStamp, logical, physical))
      return dropNew(entry, record);
    if (!record) record = ownRecord(logical, holder.cache->typeName);
    type = given(typeName) ? typeName : holder.cache->typeName;
    if (record->dbName.empty() || record->connText.empty())
      readDbFields(holder.holder, logical, *record);
    if (flags & kConnectReference) ++entry->useCount;
    if (holder.cache->flags & kCacheOwnConnection) {
      entry->flags |= kConnManaged | kConnOwn;
    } else {
      entry->main = holder.cache;
      holder.cache->connection = entry;
      entry->flags |= kConnThroughHolder;
      entry->holder = holder.holder;
      if (flags & kConnectReference) ++holder.holder->useCount;
    }
  } else {
    if (!record) {
      msgn(kMsgNotDescribed, {physical, logical});
      return dropNew(entry, record);
    }
    entry->flags |= kConnManaged | kConnOwn;
    type = given(typeName) ? typeName : record->dbType.empty() ? kDevevozaType : record->dbType;
    // Only the built-in types connect without a holder.
    if (strncasecmp(type.c_str(), kDevevozaType, 8) != 0 && !sameName(type.c_str(), kTempTablesType)) {
      if (dbtypeFind(type.c_str()))
        msgn(kMsgNeedsHolder, {physical, logical});
      else
        msgn(kMsgUnknownType, {type.c_str()});
      return dropNew(entry, record);
    }
  }
  dbconn::copyName(entry->typeName, type.c_str());

  int slot = dbConnectSlot(record, &record->block, entry, slotArgument, slotFlags);
  if (slot < 0) {
    if (entry->holder && (flags & kConnectReference)) --entry->holder->useCount;
    return dropNew(entry, record);
  }
  entry->slot = static_cast<int16_t>(slot);
  entry->record = record;
  entry->flags |= kConnSlotConnected;
  if (dbCheckNameClash(physical, slot)) return dropNew(entry, record);
  if ((entry->flags & kConnOwn) && !entry->cacheList && (slotFlags & kSlotReadLockState) &&
      !readLockState(entry))
    return dropNew(entry, record);

  if (entry->flags & kConnThroughHolder)
    entry->main->slot = slot;
  else
    entry->main = entry->cacheList;
  // A database whose schema could not be loaded has no main cache entry.
  if (!entry->main || cacheNamesClash(entry)) return dropNew(entry, record);
  if (!(entry->flags & kConnTempTables)) createDefaultAliases(entry);

  entry->type = entry->main->type;
  entry->stamp = entry->main->stamp;
  if (record->modeFlags & 0x01) entry->main->flags |= kCacheWaitForServer;
  if (!entry->main->typeName[0] && !sameName(entry->typeName, kTempTablesType))
    std::strcpy(entry->main->typeName, entry->typeName);
  return entry->main;
}

DbCacheEntry* dbConnectLogical(DbConnectRecord* record, int flags, int slotArgument,
                               int slotFlags, const char* logical, const char* typeName,
                               const char* physical, const int64_t* expectedStamp) {
  if (!record && given(typeName) && sameName(typeName, kTempTablesType)) {
    if (state().temp) return state().temp->cacheList;
    record = ownRecord(given(logical) ? logical : kTempTablesName, typeName);
    record->singleUser = true;
    record->noSharedMemory = true;
  }
  if (!logical) logical = record ? record->logicalName.c_str() : "";
  if (!physical) physical = record ? record->dbName.c_str() : "";
  // A name longer than an entry holds would be cut to another database's.
  if (std::strlen(logical) > kDbNameSize - 1) {
    msgn(kMsgNameTooLong, {kDbNameSize, logical});
    return refuse(record);
  }
  if (!record) {
    if (std::strcmp(logical, " ") == 0) return dbCreateSessionDb();
    logical = dbMapAlias(logical);
  }
  if (!*logical || *logical == 8) {
    msgn(kMsgNoName);
    return refuse(record);
  }

  for (DbConnEntry *entry = state().first, *next; entry; entry = next) {
    next = entry->next;
    if (entry->flags & kConnDead) {
      if (entry->useCount <= 0) dbConnEntryFree(entry);
      continue;
    }
    if (!sameName(entry->logicalName, logical)) continue;
    if (typeClash(typeName, entry->typeName, physical, logical)) return refuse(record);
    if (!entry->main) {
      if (entry->useCount <= 0) dbConnEntryFree(entry);
      continue;
    }
    if (stampDiffers(entry->typeName, entry->stamp, expectedStamp, logical, physical))
      return refuse(record);
    if (flags & kConnectReference) {
      ++entry->useCount;
      if (entry->holder) ++entry->holder->useCount;
      dbctxFree(record);
      return entry->main;
    }
    if (((entry->flags & kConnDeferred) || record) && dbCheckConnection(entry) != 0) {
      if (dbUseCount(entry) > 0) {
        condSetBit10();
        return refuse(record);
      }
      dbConnEntryFree(entry);
      continue;
    }
    if (flags & kConnectReportExisting) msgn(kMsgAlreadyConnected, {logical});
    if (dbCheckNameClash(physical, entry->slot)) return refuse(record);
    entry->flags &= ~kConnDeferred;
    dbctxFree(record);
    return entry->main;
  }
  return dbConnectNew(record, flags, slotArgument, slotFlags, logical, typeName, physical,
                      expectedStamp);
}
