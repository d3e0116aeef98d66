// What the connection manager's files share: the session's connected list,
// the temp-table database, the session's dummy database and the aliases,
// and the name rules.
#pragma once

#include "devevoza/schema/schema.h"
#include "devevoza/session/conn_manager.h"

namespace dbconn {

struct State {
  DbConnEntry* first = nullptr;      // the connected list, in connection order
  DbConnEntry* temp = nullptr;       // the temp-table database, apart from the list
  DbCacheEntry* sessionDb = nullptr; // stands for the session itself
  AliasEntry* aliases = nullptr;
};

State& state();

// Names compare without case and trailing blanks.
bool sameName(const char* a, const char* b);
// Copies at most 32 characters and a NUL.
void copyName(char (&target)[kDbNameSize], const char* source);

// Runs `step` on every cache entry of an entry's list that is usable under
// its own name (marked neither 0x01 nor 0x02).
template <typename Step>
void forUsableCaches(DbConnEntry* entry, Step step) {
  for (DbCacheEntry* cache = entry->cacheList; cache; cache = cache->next)
    if (!(cache->flags & (kCacheNotUsable | kCacheOwnConnection))) step(cache);
}

// Runs `step` on every entry of the connected list; the next entry is taken
// first, so `step` may free the current one.
template <typename Step>
void forEachEntry(Step step) {
  for (DbConnEntry *entry = state().first, *next; entry; entry = next) {
    next = entry->next;
    step(entry);
  }
}

}  // namespace dbconn
