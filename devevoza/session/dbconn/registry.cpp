// The connected list and the aliases: lookups, aliases, disconnect and the
// freeing of an entry.
#include <cctype>
#include <cstring>

#include "conn_state.h"
#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/log_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/path.h"
#include "devevoza/support/stand_ins.h"
#include "devevoza/support/text.h"

namespace {

using dbconn::sameName;
using dbconn::state;

constexpr int kMsgAliasIsDbName = 389;    // the alias
constexpr int kMsgAliasNoDb = 1660;       // logical name, alias
constexpr int kMsgBadIdentifier = 703;    // the name
constexpr int kMsgNotConnected = 1009;    // the name
constexpr int kMsgFlushFailed = 1015;     // logical name
constexpr int kMsgNoDbPath = 1016;        // the name
constexpr int kMsgPhysicalClash = 1018;   // the name, the slot's physical name
constexpr int kMsgLogConnNumber = 9545;   // logical name, connection number
constexpr int kMsgLogConn = 9544;         // logical name

// Deferred and dead entries stay linked in the list until something frees them, so lookups by name
// have to filter them out.
bool isLive(const DbConnEntry* entry) { return !(entry->flags & (kConnDeferred | kConnDead)); }

// The entry of exactly this logical name (no alias), live or not.
DbConnEntry* findExact(const char* logical) {
  for (DbConnEntry* entry = state().first; entry; entry = entry->next)
    if (sameName(entry->logicalName, logical)) return entry;
  return nullptr;
}

// A database name as DISCONNECT takes it: a letter, then letters, digits,
// "_" and "-", at most 32 characters.
bool validIdentifier(const char* name) {
  size_t length = std::strlen(name);
  // The cast matters: a char above 127 may be negative, and isalpha is undefined for negative
  // values other than EOF.
  if (length == 0 || length > kDbNameSize - 1 || !std::isalpha(static_cast<unsigned char>(*name)))
    return false;
  for (const char* at = name; *at; ++at)
    if (!std::isalnum(static_cast<unsigned char>(*at)) && *at != '_' && *at != '-') return false;
  return true;
}

// Must run while the slot is still connected, because the number is looked up from the slot. -1
// suppresses the line, 0 logs the name alone.
void logDisconnect(const DbConnEntry* entry) {
  int number = dbdConnectionNumber(entry->slot);
  if (number == -1 || lgLevel() <= 1) return;
  if (number != 0)
    lgMessage("CONN", kMsgLogConnNumber, {entry->logicalName, number});
  else
    lgMessage("CONN", kMsgLogConn, {entry->logicalName});
}

// A database reached through a holder loses its connection with the
// holder's: it is marked dead and freed once unused.
void dropDependent(DbCacheEntry* cache) {
  DbConnEntry* dependent = cache->connection;
  if (dependent->flags & kConnSlotConnected) {
    dbdDisconnect(dependent->slot);
    // Clearing the flag keeps dbConnEntryFree from disconnecting the same slot a second time when
    // the dead entry is finally freed.
    dependent->flags &= ~kConnSlotConnected;
  }
  dependent->flags |= kConnDead;
  // The link is cut in both directions: the holder is about to reset its pool, and a later free of
  // the dependent looks through main.
  dependent->main = nullptr;
  cache->connection = nullptr;
}

void unlinkEntry(DbConnEntry* entry) {
  if (state().temp == entry) state().temp = nullptr;
  // Walking the addresses of the links lets the head be removed like any other entry. The
  // temp-table entry may not be in this list, and then nothing matches.
  for (DbConnEntry** at = &state().first; *at; at = &(*at)->next)
    if (*at == entry) {
      *at = entry->next;
      // Leaving at once is required: if the entry was last, *at is now null and the loop's step
      // would dereference it.
      break;
    }
  // Nothing may keep reaching a freed holder.
  for (DbConnEntry* other = state().first; other; other = other->next)
    if (other->holder == entry) other->holder = nullptr;
}

}  // namespace

namespace dbconn {

State& state() {
  // Built on the first call and shared by all callers of state(). Access to it is not locked here.
  static State session;
  return session;
}

// Null compares as an empty name, so callers may pass an unset name.
bool sameName(const char* a, const char* b) { return utStrCmpNoCaseTrim(a ? a : "", b ? b : "") == 0; }

void copyName(char (&target)[kDbNameSize], const char* source) {
  std::strncpy(target, source ? source : "", kDbNameSize - 1);
  // strncpy writes no terminator when the source fills the space, so it is set by hand. A longer
  // name is cut silently to kDbNameSize - 1 characters.
  target[kDbNameSize - 1] = '\0';
}

}  // namespace dbconn

DbConnEntry* dbConnectedFirst() { return state().first; }
DbConnEntry* dbTempTablesEntry() { return state().temp; }
const AliasEntry* dbAliasFirst() { return state().aliases; }

DbCacheEntry* dbCreateSessionDb() {
  // Created on first use; later calls return the same entry until dbConnReset deletes it.
  if (!state().sessionDb) {
    state().sessionDb = new DbCacheEntry{};
    dbconn::copyName(state().sessionDb->logicalName, " ");
  }
  return state().sessionDb;
}

// Maps one step only: if "a" stands for "b" and "b" for "c", "a" gives "b". The result points into
// the alias entry or is the caller's own pointer, so it must not be freed.
const char* dbMapAlias(const char* name) {
  for (AliasEntry* alias = state().aliases; alias; alias = alias->next)
    if (sameName(alias->alias, name)) return alias->logicalName;
  return name;
}

DbConnEntry* dbFindByLogicalName(const char* name) {
  const char* logical = dbMapAlias(name);
  for (DbConnEntry* entry = state().first; entry; entry = entry->next)
    if (isLive(entry) && sameName(entry->logicalName, logical)) return entry;
  // Only a name with a path part gets a message here. A plain unknown name returns null silently,
  // leaving the message to the caller.
  if (std::strcmp(pathBaseName(name), name) != 0) msgn(kMsgNoDbPath, {name});
  return nullptr;
}

DbCacheEntry* dbFindNameGlobal(const char* name) {
  // forUsableCaches is given no way to stop early, so the visitor itself tests `found` to keep the
  // first match.
  auto search = [](const char* wanted, bool liveOnly) -> DbCacheEntry* {
    DbCacheEntry* found = nullptr;
    for (DbConnEntry* entry = state().first; entry && !found; entry = entry->next)
      if (!liveOnly || isLive(entry))
        dbconn::forUsableCaches(entry, [&](DbCacheEntry* cache) {
          if (!found && sameName(cache->logicalName, wanted)) found = cache;
        });
    return found;
  };
  // The name as given is tried first, on live entries, so a real database name wins over an alias.
  // The second pass maps the alias and also accepts deferred and dead entries.
  if (DbCacheEntry* found = search(name, true)) return found;
  return search(dbMapAlias(name), false);
}

DbCacheEntry* dbFindNameEntry(DbConnEntry* entry, int64_t dbRecordId) {
  for (DbCacheEntry* cache = entry->cacheList; cache; cache = cache->next)
    if (cache->dbRecordId == dbRecordId) return cache;
  return nullptr;
}

// Unlike the lookup by name, this also returns deferred and dead entries, whose slots may still
// need handling.
DbConnEntry* dbFindByNumber(int slot) {
  for (DbConnEntry* entry = state().first; entry; entry = entry->next)
    if (entry->slot == slot) return entry;
  if (state().temp && state().temp->slot == slot) return state().temp;
  return nullptr;
}

DbCacheEntry* dbCurrentNames() { return state().temp ? state().temp->cacheList : nullptr; }

int dbCreateAlias(const char* alias, const char* logical, int mustExist) {
  // An alias may not hide a database name, including one reached through another entry's cache
  // list. Equal names skip the test, since they hide nothing.
  if (!sameName(alias, logical)) {
    bool taken = false;
    for (DbConnEntry* entry = state().first; entry; entry = entry->next)
      dbconn::forUsableCaches(entry, [&](DbCacheEntry* cache) {
        taken = taken || sameName(cache->logicalName, alias);
      });
    if (taken) {
      msgn(kMsgAliasIsDbName, {alias});
      return -1;
    }
  }
  // Stops at the link of an existing alias or at the null link that ends the list. After "a" for
  // "x", a call with "a" for "y" stops at the same entry and rewrites only its logical name.
  AliasEntry** end = &state().aliases;
  for (; *end; end = &(*end)->next)
    if (sameName((*end)->alias, alias)) break;
  // With no alias stored, a name already maps to itself. If one exists, the code goes on and
  // points it back at its own name, which undoes it.
  if (!*end && sameName(alias, logical)) return 0;
  // Tested before anything is changed, so a failure leaves the list as it was. The logical name
  // must be a real one here, not another alias.
  if (mustExist && !findExact(logical)) {
    msgn(kMsgAliasNoDb, {logical, alias});
    return -1;
  }
  if (!*end) {
    *end = new AliasEntry{};
    dbconn::copyName((*end)->alias, alias);
  }
  dbconn::copyName((*end)->logicalName, logical);
  return 0;
}

int dbBlankAlias(const char* alias, const char* logical) {
  int blanked = 0;
  for (AliasEntry* entry = state().aliases; entry; entry = entry->next) {
    if (!sameName(entry->alias, alias) || !sameName(entry->logicalName, logical)) continue;
    // The entry is blanked but stays linked, so pointers from dbAliasFirst remain valid;
    // dbConnReset deletes it.
    dbconn::copyName(entry->alias, " ");
    ++blanked;
  }
  return blanked;
}

int dbCheckConnection(const DbConnEntry* entry) { return dbdDatabaseState(entry->slot); }

int dbCheckNameClash(const char* physical, int slot) {
  if (!physical || !*physical) return 0;
  const char* connected = dbSlotPhysicalName(slot);
  // A missing name on either side counts as no clash. The comparison is exact, so names differing
  // only in case do clash.
  if (!connected || !*connected || std::strcmp(physical, connected) == 0) return 0;
  msgn(kMsgPhysicalClash, {physical, connected});
  return 1;
}

int dbUseCount(const DbConnEntry* entry) {
  // A slot enlisted in a transaction counts as one more use: useCount 0 with an enlisted slot
  // gives 1, which keeps a deferred entry from being freed. The slot is asked only while
  // connected.
  bool enlisted = (entry->flags & kConnSlotConnected) && dbSlotEnlisted(entry->slot);
  return entry->useCount + (enlisted ? 1 : 0);
}

// Frees without testing use counts, so callers decide that first. The pointer is invalid
// afterwards, and a walk over the list must have read the next link before calling.
void dbConnEntryFree(DbConnEntry* entry) {
  if (entry->flags & kConnSlotConnected) logDisconnect(entry);
  if (entry->cacheList) {
    nulWidgetListRelease(entry->cacheList);
    dbconn::forUsableCaches(entry, [&](DbCacheEntry* cache) {
      // The entry's own connection ends here and its flag is cleared, so the later check does not
      // disconnect it twice. Dependents without a cache list of their own go down with this
      // holder.
      if (cache == entry->main && (entry->flags & kConnSlotConnected)) {
        dbdDisconnect(entry->slot);
        entry->flags &= ~kConnSlotConnected;
      } else if (cache->connection && cache->connection != entry && !cache->connection->cacheList) {
        dropDependent(cache);
      }
    });
    poolReset(&entry->pool);
    entry->cacheList = nullptr;
    // Left set, it would be read below after the pool holding it was reset.
    entry->main = nullptr;  // it was one of the list's entries
  }
  // Reached by entries with no cache list, or whose main entry was not met in the walk.
  if (entry->flags & kConnSlotConnected) dbdDisconnect(entry->slot);
  // A holder's cache entry forgets the database it stood for.
  if (entry->main && entry->main->connection == entry) entry->main->connection = nullptr;
  unlinkEntry(entry);
  // Also covers an entry without a cache list, which skipped the reset above.
  poolReset(&entry->pool);
  dbctxFree(entry->record);
  delete entry;
}

int dbDisconnectByName(const char* name) {
  if (DbConnEntry* entry = dbFindByLogicalName(name)) {
    // A database in use is only marked, and 0 is still returned; the last dbReleaseUse frees it.
    // Deferred entries are not found by name, so a second disconnect meanwhile reports "not
    // connected".
    if (dbUseCount(entry) != 0)
      entry->flags |= kConnDeferred;
    else
      dbConnEntryFree(entry);
    return 0;
  }
  // A name with a path can give two messages: the lookup's own, then this one, because "/" is not
  // a valid character.
  if (!validIdentifier(name))
    msgn(kMsgBadIdentifier, {name});
  else
    msgn(kMsgNotConnected, {name});
  return -1;
}

int dbDisconnectAll(int mode) {
  // Mode 0 always clears the transaction count and hold; mode 1 does so only while dispatch is
  // blocked. useCount is left alone either way.
  bool reset = mode == 0 || (mode == 1 && dbDispatchBlocked());
  dbdFlushPending(0);
  if (state().temp) dbdFlushPending(state().temp->slot);
  bool failed = false;
  // The visitor may free the entry it is given, so the walk must not touch that entry afterwards.
  dbconn::forEachEntry([&](DbConnEntry* entry) {
    if (reset) {
      entry->transUseCount = 0;
      entry->hold = 0;
    }
    if (entry->flags & kConnDead) {
      dbConnEntryFree(entry);
    } else if (dbdFlushPending(entry->slot) == 0) {
      // An entry whose flush succeeds stays connected and linked; just the dead ones and those
      // that fail are freed.
      entry->flags &= ~kConnPendingWork;
    } else {
      msgn(kMsgFlushFailed, {entry->logicalName});
      dbConnEntryFree(entry);
      failed = true;
    }
  });
  return failed ? -1 : 0;
}

// Does not look at the use count, so the caller must have checked it. The entry may be gone on
// return.
void dbDropIfIdle(DbConnEntry* entry) {
  if (entry->flags & (kConnDead | kConnDeferred))
    dbConnEntryFree(entry);
  else if (dbdFlushPending(entry->slot) != 0)
    dbConnEntryFree(entry);
  else
    entry->flags &= ~kConnPendingWork;
}

int dbDisconnectDeferred() {
  for (DbConnEntry *entry = state().first, *next; entry; entry = next) {
    // Read first, because dbDropIfIdle may free the entry.
    next = entry->next;
    if (!(entry->flags & (kConnDead | kConnPendingWork))) continue;
    // The first such entry still in use ends the walk with 1, leaving later ones untouched for
    // another call.
    if (entry->useCount > 0) return 1;
    if (tmState() == kNoTransaction) dbDropIfIdle(entry);
  }
  return tmState() == kInSubTransaction && condGetFlag() ? 1 : 0;
}

void dbReleaseUse(DbCacheEntry* cache) {
  DbConnEntry* entry = cache ? cache->connection : nullptr;
  if (!entry) return;
  --entry->useCount;
  // A use counts on the holder too, so the holder stays in use as long as its dependent does.
  if (entry->holder) --entry->holder->useCount;
  // Tests dbUseCount rather than useCount, so an enlisted slot postpones the free.
  if ((entry->flags & kConnDeferred) && dbUseCount(entry) == 0) dbConnEntryFree(entry);
}

// Frees regardless of use. The loop ends because each free unlinks the head of the list.
void dbConnReset() {
  while (state().first) dbConnEntryFree(state().first);
  if (state().temp) dbConnEntryFree(state().temp);
  while (AliasEntry* alias = state().aliases) {
    // The head moves on before the delete, so the list never points at freed memory.
    state().aliases = alias->next;
    delete alias;
  }
  delete state().sessionDb;
  // Cleared so that the next dbCreateSessionDb builds a new entry.
  state().sessionDb = nullptr;
}
