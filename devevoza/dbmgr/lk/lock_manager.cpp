/*
 * Grants, queues and releases record and table locks held as entries on hash chains in shared
 * memory. requestCore finds the caller's entry and any conflict, then grants the lock or leaves a
 * queued entry; releases free entries or put them in limbo until the transaction ends, and wakeKey
 * grants what has become possible. While table locking is active, record locks are also counted in
 * their owner's table entry. A record chain's latch is taken before that of a table or purge
 * chain, and MTL_LKF comes last. The database lock is separate and works with counts under
 * MTL_SCC.
 */
#include "devevoza/dbmgr/lk/lock_manager.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <iterator>

#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/semaphores.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/env/waits.h"
#include "devevoza/support/condition.h"

namespace {

constexpr int kGroupedHashLatchGroup = 0;

// ---- Table access ------------------------------------------------------------

LockEntry* entryAt(DsmContext* context, ShmPtr pointer) {
  return static_cast<LockEntry*>(stAddress(context, pointer));
}

UserControl* ownerOf(DsmContext* context, const LockEntry* entry) {
  return static_cast<UserControl*>(stAddress(context, entry->owner));
}

int modeOf(int flags) { return flags & kLockModeBits; }

// The mode an entry holds: a queued upgrade still holds its saved mode.
int heldMode(const LockEntry* entry) {
  // While an upgrade waits, `flags` shows the mode asked for and `savedFlags` the one still held.
  // An S lock waiting to become X therefore counts as S here.
  if (entry->flags & kLockUpgradeQueued) return modeOf(entry->savedFlags);
  return modeOf(entry->flags);
}

bool isQueued(const LockEntry* entry) { return entry->flags & kLockQueued; }
// These are the table modes that can make record locks of the same user unnecessary, and a request
// for one of them switches table locking on.
bool isStrong(int mode) { return mode == kLockS || mode == kLockSIX || mode == kLockX; }
bool virtualTable(int32_t table) { return table >= kVirtualTableLow && table <= kVirtualTableHigh; }

bool databaseLockedExclusively(DsmContext* context) {
  // Element 1 is the count of exclusive database locks that lkDatabaseLock keeps.
  return context->environment->control->objectLockCounts[1] > 0;
}

int32_t hashOf(int32_t table, int32_t recordId, int32_t h) {
  // The sum is taken in 64 bits so it cannot overflow, and a negative remainder is moved back into
  // range. With h = 1009, table 12 and record 3000 give 994, while table -5 and record 2 give -3
  // and then 1006.
  const int64_t sum = (int64_t{table} + recordId) % h;
  return static_cast<int32_t>(sum < 0 ? sum + h : sum);
}

// Which family a key's chain belongs to: a table key (record id 0) of kind
// 0 or 1 lies on the table chains.
int chainKindOf(int32_t recordId, int kind) { return recordId == 0 && kind <= kLockKindTable ? kLockKindTable : kind; }

int32_t chainOf(const LockTableHeader* t, int chainKind, int32_t table, int32_t recordId) {
  // With a hash size of 1009, the lock on table 12 itself (record id 0) lies on chain 1009 + 12 =
  // 1021 of the table family.
  return t->chainBase[chainKind] + hashOf(table, recordId, t->hashSize);
}

int32_t purgeChainOf(const LockTableHeader* t, const UserControl* user) {
  // The purge chain depends on the user and not on the key, so a user looks for any purged lock on
  // a single chain.
  return t->chainBase[kLockKindPurge] + user->userNumber % t->hashSize;
}

bool grouping(DsmContext* context) {
  const DbSharedControl* control = context->environment->control;
  return control->spinCount != 0 && control->lockHashGrouping != 0;
}

// Purge chains are always under latch 6; with grouping on, table chains
// also, and every other chain under a member of latch group 0; with it off,
// every other chain under latch 9. Takes the chain's latch, or releases it.
void chainLatch(DsmContext* context, const LockTableHeader* t, int32_t chain, bool take) {
  // The latch is worked out anew on taking and on releasing, so the settings that grouping() reads
  // must not change while a chain is held.
  const bool purge = chain >= t->chainBase[kLockKindPurge] && chain < t->chainBase[kLockKindRget];
  const bool table = chain >= t->chainBase[kLockKindTable] && chain < t->chainBase[kLockKindPurge];
  if (grouping(context) && !purge && !table) {
    const int member = chain % kGroupMembers;
    if (take) {
      latchLockGroupMember(context, kGroupedHashLatchGroup, member);
    } else {
      latchUnlockGroupMember(context, kGroupedHashLatchGroup, member);
    }
    return;
  }
  const int latch = purge || (table && grouping(context)) ? MTL_LKP : MTL_LHT;
  if (take) {
    latchLock(context, latch);
  } else {
    latchUnlock(context, latch);
  }
}

// Scoped hold of a chain's latch.
class ChainHold {
 public:
  ChainHold(DsmContext* context, LockTableHeader* t, int32_t chain) : context_(context), t_(t), chain_(chain) {
    chainLatch(context_, t_, chain_, true);
  }
  ~ChainHold() {
    if (held_) chainLatch(context_, t_, chain_, false);
  }
  // Lets a caller drop the latch around a call that takes other latches or sleeps; the destructor
  // then does not release it a second time. Links and entries found before the release may be out
  // of date after retake().
  void release() {
    if (held_) chainLatch(context_, t_, chain_, false);
    held_ = false;
  }
  void retake() {
    if (!held_) chainLatch(context_, t_, chain_, true);
    held_ = true;
  }
  ChainHold(const ChainHold&) = delete;
  ChainHold& operator=(const ChainHold&) = delete;

 private:
  DsmContext* context_;
  LockTableHeader* t_;
  int32_t chain_;
  bool held_ = true;
};

bool keyBefore(const LockEntry* e, int32_t table, int32_t recordId) {
  // Chains are kept sorted by table and then record id, so the entries of one key are neighbours
  // and a walk can stop at the first other key.
  return e->table < table || (e->table == table && e->recordId < recordId);
}
bool keyIs(const LockEntry* e, int32_t table, int32_t recordId) {
  return e->table == table && e->recordId == recordId;
}

// The link that points at the first entry of a key (or where it would go).
ShmPtr* keyStart(DsmContext* context, LockTableHeader* t, int32_t chain, int32_t table, int32_t recordId) {
  // The address of the link is returned, not the entry, so that inserting and unlinking need no
  // special case for the head of the chain. On a chain with records 10 and 30 of a table, a search
  // for record 20 returns the `next` link of record 10.
  ShmPtr* link = &t->chains[chain];
  while (*link != 0) {
    LockEntry* e = entryAt(context, *link);
    if (!keyBefore(e, table, recordId)) break;
    link = &e->next;
  }
  return link;
}

ShmPtr* linkTo(DsmContext* context, LockTableHeader* t, int32_t chain, const LockEntry* entry) {
  // The chains are singly linked, so the link that holds an entry can only be found by walking
  // from the head.
  for (ShmPtr* link = &t->chains[chain]; *link != 0; link = &entryAt(context, *link)->next) {
    if (*link == entry->self) return link;
  }
  return nullptr;
}

// The owner's entry of a key on a chain, null when it has none.
LockEntry* ownEntry(DsmContext* context, LockTableHeader* t, int32_t chain, int32_t table, int32_t recordId,
                    ShmPtr owner) {
  // The caller must hold the chain's latch, as the walk follows links that other users change.
  for (ShmPtr p = *keyStart(context, t, chain, table, recordId); p != 0;) {
    LockEntry* e = entryAt(context, p);
    if (!keyIs(e, table, recordId)) break;
    if (e->owner == owner) return e;
    p = e->next;
  }
  return nullptr;
}

// ---- Entries and the free list --------------------------------------------------

LockEntry* popFree(DsmContext* context, LockTableHeader* t) {
  latchLock(context, MTL_LKF);
  LockEntry* entry = nullptr;
  if (t->freeHead != 0) {
    entry = entryAt(context, t->freeHead);
    t->freeHead = entry->next;
    entry->next = 0;
    // The high-water mark is raised under the same latch as the count, so it cannot miss a peak.
    if (++t->inUse > t->highWater) t->highWater = t->inUse;
  }
  latchUnlock(context, MTL_LKF);
  return entry;
}

void pushFree(DsmContext* context, LockTableHeader* t, LockEntry* entry) {
  // `self` is the entry's own shared pointer, given once in lkEntryBatch, and every link to the
  // entry is made from it. It has to survive the clearing.
  const ShmPtr self = entry->self;
  *entry = LockEntry{};
  entry->self = self;
  latchLock(context, MTL_LKF);
  entry->next = t->freeHead;
  t->freeHead = self;
  --t->inUse;
  latchUnlock(context, MTL_LKF);
}

void addTableSlot(UserControl* user, ShmPtr entry) {
  // When no slot is free the entry is known only by its chain. For that reason
  // lkReleaseAtTransactionEnd walks all table chains once seven slots are in use.
  for (ShmPtr& slot : user->tableLocks) {
    if (slot == 0) {
      slot = entry;
      return;
    }
  }
}

void dropTableSlot(UserControl* user, ShmPtr entry) {
  for (ShmPtr& slot : user->tableLocks) {
    if (slot == entry) slot = 0;
  }
}

int tableSlotsInUse(const UserControl* user) {
  int n = 0;
  for (ShmPtr slot : user->tableLocks) n += slot != 0;
  return n;
}

// The user's table-lock entry for a table, from its slots.
LockEntry* tableSlotEntry(DsmContext* context, UserControl* user, int32_t table) {
  for (ShmPtr slot : user->tableLocks) {
    if (slot == 0) continue;
    LockEntry* e = entryAt(context, slot);
    if (e->table == table && e->recordId == 0) return e;
  }
  return nullptr;
}

void wakeKey(DsmContext* context, LockTableHeader* t, int32_t chain, int32_t table, int32_t recordId);
void freeEntry(DsmContext* context, LockTableHeader* t, int32_t chain, LockEntry* entry);

// A record lock added (+1) or freed (-1) changes the record count of its
// owner's intent entry for the table. At 0 an IS entry is freed, an IX one
// kept in limbo until the transaction ends.
void intentCount(DsmContext* context, LockTableHeader* t, const LockEntry* record, int delta) {
  // No intent entries are kept before table locking is switched on. activateTableLocking counts
  // the record locks that exist by then.
  if (!t->tableLockingActive) return;
  const int32_t chain = chainOf(t, kLockKindTable, record->table, 0);
  ChainHold hold(context, t, chain);
  LockEntry* intent = ownEntry(context, t, chain, record->table, 0, record->owner);
  if (!intent) {
    dbLogMessage(context, "%GSYSTEM ERROR: Can't find table lock for table number %i recid %i owner %i, chain %i ",
                 {{record->table, record->recordId, ownerOf(context, record)->userNumber, chain}});
    return;  // %G ends the process; never go on with the missing entry
  }
  intent->shareCount = static_cast<uint16_t>(intent->shareCount + delta);
  // Only the loss of the last record lock changes the entry. An S, SIX or X table lock is left as
  // it is, because it does not depend on the record count.
  if (delta > 0 || intent->shareCount != 0) return;
  if (modeOf(intent->flags) == kLockIS) {
    freeEntry(context, t, chain, intent);
    wakeKey(context, t, chain, record->table, 0);
  } else if (modeOf(intent->flags) == kLockIX) {
    // The transaction may have changed records of the table under this intent, so others must keep
    // seeing IX until lkReleaseAtTransactionEnd deals with the entry.
    intent->flags |= kLockLimbo;
  }
}

// Unlinks an entry from its chain and puts it back on the free list.
void freeEntry(DsmContext* context, LockTableHeader* t, int32_t chain, LockEntry* entry) {
  if (ShmPtr* link = linkTo(context, t, chain, entry)) *link = entry->next;
  UserControl* owner = ownerOf(context, entry);
  // The owner's shortcut must not go on pointing at an entry that the free list can hand to
  // someone else.
  if (owner->lastLock == entry->self) owner->lastLock = 0;
  const bool recordChain = chain < t->chainBase[kLockKindTable];
  const bool tableChain = !recordChain && chain < t->chainBase[kLockKindPurge];
  // This has to come before pushFree, which clears the table and owner that intentCount reads. A
  // purged lock gave its count back in lkPurgeLock.
  if (recordChain && !(entry->flags & kLockPurge)) intentCount(context, t, entry, -1);
  if (tableChain) {
    if (isStrong(heldMode(entry)) && --t->strongTableLocks == 0) {
      t->strongZeroTime = static_cast<int32_t>(std::time(nullptr));
    }
    dropTableSlot(owner, entry->self);
  }
  pushFree(context, t, entry);
}

// Grants the queued entries of a key in request order while each is
// compatible with every mode other users hold, and wakes their owners.
void wakeKey(DsmContext* context, LockTableHeader* t, int32_t chain, int32_t table, int32_t recordId) {
  // The caller holds the chain's latch. The chain family tells which kind of wait the owners are
  // in.
  const int code = chain >= t->chainBase[kLockKindRget] ? kWaitRget : kWaitLock;
  ShmPtr* start = keyStart(context, t, chain, table, recordId);
  for (ShmPtr p = *start; p != 0;) {
    LockEntry* waiting = entryAt(context, p);
    if (!keyIs(waiting, table, recordId)) break;
    p = waiting->next;
    if (!isQueued(waiting) || (waiting->flags & kLockIgnored)) continue;
    bool compatible = true;
    for (ShmPtr q = *start; q != 0 && compatible;) {
      LockEntry* other = entryAt(context, q);
      if (!keyIs(other, table, recordId)) break;
      q = other->next;
      if (other == waiting || other->owner == waiting->owner || (other->flags & kLockIgnored)) continue;
      // A request still waiting for its first grant holds nothing and cannot stand in the way. A
      // queued upgrade can, with the mode it saved.
      if (isQueued(other) && !(other->flags & kLockUpgradeQueued)) continue;
      compatible = !lkModesConflict(heldMode(other), modeOf(waiting->flags));
    }
    // The pass ends at the first waiter that cannot be granted, so later ones do not overtake it.
    // With S held and X then S queued, the X stays, and the second S stays behind it.
    if (!compatible) return;
    // Clearing the marks makes this entry a holder, so the waiters after it are tested against it
    // in the same pass.
    waiting->flags &= static_cast<uint16_t>(~(kLockQueued | kLockUpgradeQueued | kLockNewWaiting));
    UserControl* owner = ownerOf(context, waiting);
    // An owner that no longer waits with this code is not woken, but its entry is granted all the
    // same.
    if (owner->waitCode == code) usrWakeUserOrServer(context, owner, code);
  }
}

// Counts the share or exclusive use of a record lock.
void countUse(LockEntry* entry, int mode, bool record) {
  // On a table entry `shareCount` counts record locks for intentCount, so uses may be counted only
  // on record entries.
  if (!record) return;
  if (mode == kLockS) ++entry->shareCount;
  if (mode == kLockX) ++entry->exclCount;
}

int overflow(DsmContext* context, LockTableHeader*) {
  // The callers drop their chain latch first, so neither the callback nor dbut_utsctlc runs with
  // it held.
  DbEnvironment* environment = context->environment;
  dbMessageNumber(context, kMsgLockTableFull, {{environment->control->lockEntries}});
  if ((environment->processKind & kProcessServer) || environment->environmentKind == 2) {
    if (environment->callback8) environment->callback8();
    return kLkTableFull;
  }
  dbut_utsctlc();
  return kLkStop;
}

// Gives every existing record lock a table intent entry; -1221 (and no
// activation) when the free list runs out.
int activateTableLocking(DsmContext* context, LockTableHeader* t) {
  // Table chains are under MTL_LKP with grouping on and under MTL_LHT with it off, so holding both
  // covers them in either case.
  latchLock(context, MTL_LHT);
  latchLock(context, MTL_LKP);
  int status = 0;
  // Another user may have switched table locking on between the caller's test and the latches, so
  // the flag is tested again.
  if (!t->tableLockingActive) {
    t->tableLockingActive = 1;
    for (int32_t chain = 0; chain < t->chainBase[kLockKindTable] && status == 0; ++chain) {
      for (ShmPtr p = t->chains[chain]; p != 0 && status == 0;) {
        LockEntry* record = entryAt(context, p);
        p = record->next;
        const int32_t tableChain = chainOf(t, kLockKindTable, record->table, 0);
        if (LockEntry* intent = ownEntry(context, t, tableChain, record->table, 0, record->owner)) {
          // Three S record locks of one user in a table end up as a single IS entry with a count
          // of 3.
          ++intent->shareCount;
          continue;
        }
        LockEntry* intent = popFree(context, t);
        if (!intent) {
          status = kLkTableFull;
          break;
        }
        intent->table = record->table;
        intent->owner = record->owner;
        intent->flags = static_cast<uint16_t>(heldMode(record) == kLockS ? kLockIS : kLockIX);
        intent->shareCount = 1;
        ShmPtr* link = keyStart(context, t, tableChain, record->table, 0);
        intent->next = *link;
        *link = intent->self;
        addTableSlot(ownerOf(context, record), intent->self);
      }
    }
    // When entries run out the table chains are emptied again, so that no user is left with
    // intents for just part of the record locks.
    if (status != 0) {
      for (int32_t chain = t->chainBase[kLockKindTable]; chain < t->chainBase[kLockKindPurge]; ++chain) {
        while (t->chains[chain] != 0) freeEntry(context, t, chain, entryAt(context, t->chains[chain]));
      }
      t->tableLockingActive = 0;
    }
  }
  latchUnlock(context, MTL_LKP);
  latchUnlock(context, MTL_LHT);
  return status;
}

int requestCore(DsmContext* context, const LockKey* key, int flags, int kind, const char* name,
                int* savedOut, int* flagsOut);

// The table intent lock a record request needs: 0 go on, 1 the table lock
// covers the record, or the table request's failure. The record chain's
// latch is released around the table request.
int intentForRecord(DsmContext* context, LockTableHeader* t, ChainHold& hold, int32_t table, int mode,
                    const char* name) {
  if (!t->tableLockingActive) return 0;
  int intent = 0;
  if (mode == kLockS) {
    intent = kLockIS;
  } else if (mode == kLockX) {
    intent = kLockIX;
  } else {
    dbLogMessage(context, "%G invalid lock mode %l", {{mode}});
  }
  UserControl* user = context->user;
  LockEntry* held = tableSlotEntry(context, user, table);
  bool enough = false;
  if (held) {
    // A new record request brings an intent back into use that intentCount had put in limbo after
    // the last record lock went.
    held->flags &= static_cast<uint16_t>(~(kLockLimbo | kLockNewWaiting));
    const int have = modeOf(held->flags);
    // S does not allow record changes and IX does not cover reading the whole table, so a holder
    // of S has to ask for the combined mode.
    if (have == kLockS && intent == kLockIX) {
      intent = kLockSIX;
    } else {
      enough = have >= intent && !isQueued(held);
    }
  }
  if (!enough) {
    // The table request takes the latch of another chain and must not run under this one. The
    // record chain can change meanwhile, which is why requestCore searches for the key only after
    // this method has returned.
    hold.release();
    const LockKey tableKey{table, 0};
    const int status = requestCore(context, &tableKey, intent, kLockKindRecord, name, nullptr, nullptr);
    hold.retake();
    if (status != 0) return status;
    held = tableSlotEntry(context, user, table);
  }
  const int have = held ? modeOf(held->flags) : 0;
  // X covers every record request, SIX and S only share requests. A holder of SIX that wants a
  // record in X still needs a record lock, because others may hold IS on the table.
  if (have == kLockX || ((have == kLockSIX || have == kLockS) && mode == kLockS)) return 1;
  return 0;
}

// Drops a stale waiting request, tries the user's last lock, gets the table intent for a record,
// and then searches the key's entries for the own one and for a conflict. The result is a granted
// entry and 0, or a queued entry with the user's wait fields set and kLkQueued. After its wait the
// caller makes the same request again, and that second call finds the granted entry.
int requestCore(DsmContext* context, const LockKey* key, int flags, int kind, const char* name,
                int* savedOut, int* flagsOut) {
  LockTableHeader* t = lkTable(context);
  int mode = modeOf(flags);
  // Set ahead of the early returns, so a request that needs no entry still reports the mode asked
  // for.
  if (flagsOut) *flagsOut = mode;
  if (savedOut) *savedOut = 0;
  if (!t) return 0;
  DbEnvironment* environment = context->environment;
  // While the database is locked exclusively this kind of environment keeps no lock entries and
  // every request succeeds.
  if (environment->environmentKind == 2 && databaseLockedExclusively(context)) return 0;
  const int32_t table = key->table;
  const auto recordId = static_cast<int32_t>(key->recordId);
  if (key->recordId < 0 || virtualTable(table)) return 0;
  UserControl* user = context->user;
  // lkReleaseAllUserLocks skips its scan of the chains for users that never set this mark.
  user->requestedLock = 1;
  if (kind >= kLockKindRget && (flags & kLockRequestNoWait)) dbFatalMessage(context, kMsgNoWaitRget);
  const uint8_t waitCode = kind == kLockKindRget ? kWaitRget : kWaitLock;
  if (mode == 0) return 0;
  // The wait fields have room for one key, so a user can wait for one lock at a time.
  if (user->waitCode != 0) dbFatalMessage(context, kMsgRequestWhileWaiting, {{user->awaited[1]}});
  const int chainKind = chainKindOf(recordId, kind);
  // Record locks taken before now left nothing on the table chains, and a strong table request
  // would not see them. Their intents must exist before the conflict test below.
  if (chainKind == kLockKindTable && isStrong(mode) && !t->tableLockingActive) {
    if (const int status = activateTableLocking(context, t); status != 0) return status;
  }
  // A stale new request of another key still waiting goes first.
  if (kind == kLockKindRecord && user->lastLock != 0) {
    LockEntry* last = entryAt(context, user->lastLock);
    if (!keyIs(last, table, recordId) && (last->flags & kLockNewWaiting)) {
      const int32_t lastChain = chainOf(t, chainKindOf(last->recordId, kLockKindRecord), last->table, last->recordId);
      // The key is copied because freeEntry clears the entry before wakeKey needs it.
      const int32_t lastTable = last->table;
      const int32_t lastRecord = last->recordId;
      // This latch ends with the block, so it is not held together with the latch of the requested
      // key's chain.
      ChainHold lastHold(context, t, lastChain);
      freeEntry(context, t, lastChain, last);
      wakeKey(context, t, lastChain, lastTable, lastRecord);
    }
  }
  const int32_t chain = chainOf(t, chainKind, table, recordId);
  const bool record = chainKind == kLockKindRecord;
  ChainHold hold(context, t, chain);

  auto grant = [&](LockEntry* entry) {
    if (savedOut) *savedOut = entry->savedFlags;
    if (flagsOut) *flagsOut = entry->flags;
    dbActivityCount(context, 1, waitCode, 1);
    ++user->grantCounters[waitCode == kWaitRget ? 1 : 0];
    return 0;
  };
  // The re-request of an own entry whose mode already covers it.
  auto satisfies = [&](LockEntry* entry) {
    const int have = modeOf(entry->flags);
    // Neither of S and IX includes the other, so the request is raised to SIX. `mode` is shared
    // with the code below, which then upgrades the entry to SIX and not just to the mode first
    // asked for.
    if ((mode == kLockS && have == kLockIX) || (mode == kLockIX && have == kLockS)) mode = kLockSIX;
    if (isQueued(entry) || have < mode) return false;
    if (!(entry->flags & (kLockUpgradeQueued | kLockNewWaiting))) {
      // The flags from before this use are kept so that lkReleaseLock can go back to them.
      entry->savedFlags = entry->flags;
      countUse(entry, mode, record);
    }
    // Only the mode stays. This takes a lock out of limbo when its owner asks for it again within
    // the transaction.
    entry->flags &= kLockModeBits;
    return true;
  };

  // A repeated request for the last lock needs neither the table intent nor the search of the
  // chain.
  if (kind == kLockKindRecord && user->lastLock != 0) {
    LockEntry* last = entryAt(context, user->lastLock);
    if (keyIs(last, table, recordId) && last->owner == user->self && satisfies(last)) {
      return grant(last);
    }
  }
  if (record) {
    // A result of 1 means the table lock covers the record. The request then succeeds without a
    // record entry, and the release code has to accept that none is found.
    if (const int status = intentForRecord(context, t, hold, table, mode, name); status != 0) {
      return status < 0 ? status : 0;
    }
  }

  // The key's entries: the own one, the first queued one and the first
  // conflicting holder.
  ShmPtr* start = keyStart(context, t, chain, table, recordId);
  LockEntry* own = nullptr;
  ShmPtr* firstQueued = nullptr;
  ShmPtr* afterKey = start;
  int conflictUser = -1;
  for (ShmPtr* link = start; *link != 0;) {
    LockEntry* e = entryAt(context, *link);
    if (!keyIs(e, table, recordId)) break;
    if (e->owner == user->self && !own) {
      own = e;
    } else {
      if (isQueued(e) && !firstQueued) firstQueued = link;
      // Only holders can conflict, so a compatible request is granted even when others are waiting
      // for the key.
      const bool waitingNew = isQueued(e) && !(e->flags & kLockUpgradeQueued);
      if (!waitingNew && !(e->flags & kLockIgnored) && conflictUser < 0 && lkModesConflict(heldMode(e), mode)) {
        conflictUser = ownerOf(context, e)->userNumber;
      }
    }
    link = &e->next;
    afterKey = link;
  }
  if (own && satisfies(own)) {
    // kLockKindRget requests do not touch the last lock, which belongs to the record and table
    // locks.
    if (kind <= kLockKindPurge) user->lastLock = own->self;
    return grant(own);
  }
  // An own entry still waiting as a new request conflicts with nobody new:
  // it keeps its place.
  const bool conflict = conflictUser >= 0;
  // Nothing has been added or changed for this key yet, so the caller has nothing to undo.
  if (conflict && (flags & kLockRequestNoWait)) return kLkConflictNoWait;

  LockEntry* entry = own;
  if (own) {
    if (!(own->flags & kLockNewWaiting)) {
      own->savedFlags = own->flags;
      countUse(own, mode, record);
    }
    const int have = modeOf(own->flags);
    int newMode = mode;
    if ((own->flags & kLockLimbo) && have > newMode) newMode = have;
    if (conflict) {
      // A waiting upgrade keeps its place on the chain and its old mode. S asked up to X becomes X
      // with the two queued marks and S in `savedFlags`, and other users go on seeing S through
      // heldMode.
      own->flags = static_cast<uint16_t>(newMode | kLockQueued | (have ? kLockUpgradeQueued : kLockNewWaiting) |
                                         (own->flags & kLockLimbo));
    } else {
      own->flags = static_cast<uint16_t>(newMode);
    }
  } else {
    // Bit 2 says the free list has already run out for this user, and bit 1 lets the user go on
    // regardless. With bit 2 alone, requests other than kLockKindRget fail here without trying the
    // list again.
    if ((user->overflowFlags & 3) == 2 && kind <= kLockKindPurge) {
      hold.release();
      return overflow(context, t);
    }
    entry = popFree(context, t);
    if (!entry) {
      user->overflowFlags |= 2;
      if (!(user->overflowFlags & 1) && kind != kLockKindRget) {
        hold.release();
        return overflow(context, t);
      }
      // Users with bit 1 and kLockKindRget requests get the table extended by one entry. Another
      // user can take that entry first, so the second popFree may fail as well.
      lkEntryBatch(context, 1);
      entry = popFree(context, t);
      if (!entry) {
        hold.release();
        return overflow(context, t);
      }
    }
    entry->table = table;
    entry->recordId = recordId;
    entry->owner = user->self;
    entry->flags = static_cast<uint16_t>(mode);
    entry->savedFlags = 0;
    // A record entry starts with the one use being asked for. A table entry starts at 0 and is
    // counted up by intentCount.
    entry->shareCount = record && mode == kLockS ? 1 : 0;
    entry->exclCount = record && mode == kLockX ? 1 : 0;
    if (chainKind == kLockKindTable) {
      addTableSlot(user, entry->self);
      if (isStrong(mode)) ++t->strongTableLocks;
    } else if (record) {
      // One bit stands for all chains with the same number modulo 32, so chain 70 sets bit 6. The
      // transaction end uses the set to pass over chains that cannot hold a lock of this user.
      user->chainSet[0] |= uint32_t{1} << (chain % 32);
    }
    // A granted entry goes in front of the first waiter and a waiting one behind all entries of
    // the key, which gives wakeKey its request order. With S held by one user and X queued by
    // another, a third user's S is placed between them.
    ShmPtr* at = conflict ? afterKey : (firstQueued ? firstQueued : afterKey);
    if (conflict) entry->flags |= kLockQueued | kLockNewWaiting;
    entry->next = *at;
    *at = entry->self;
    if (record) intentCount(context, t, entry, +1);
  }
  if (kind <= kLockKindPurge) user->lastLock = entry->self;
  if (!conflict) return grant(entry);

  // The wait fields are filled in while the chain's latch is still held. wakeKey runs under the
  // same latch and wakes only owners whose wait code is set, so a grant made just after the
  // release finds it.
  user->waitCode = waitCode;
  user->awaited[0] = table;
  user->awaited[1] = recordId;
  user->blockingUser = static_cast<int16_t>(conflictUser);
  // This kind sleeps here and returns 0 once woken, so its callers do not repeat the request. The
  // new-request mark, meant for a repeated call, is therefore taken off.
  if (kind == kLockKindRget) {
    entry->flags &= static_cast<uint16_t>(~kLockNewWaiting);
    hold.release();
    usrWaitOnSemaphore(context);
    dbActivityCount(context, 1, waitCode, 1);
    ++user->grantCounters[1];
    return 0;
  }
  hold.release();
  if (!user->waitsForLocks) {
    dbActivityCount(context, 0, waitCode, 1);
    ++user->waitCounters[waitCode];
  }
  return kLkQueued;
}

// The release core of every kind.
int releaseCore(DsmContext* context, const LockKey* key, int kind) {
  LockTableHeader* t = lkTable(context);
  if (!t) return 0;
  if (const int status = dbUserStopCheck(context); status != 0) return status;
  UserControl* user = context->user;
  const int32_t table = key->table;
  const auto recordId = static_cast<int32_t>(key->recordId);
  const bool inTransaction = user->transaction != 0;
  // Inside a transaction a release of the last lock just marks it, and other users stay locked out
  // until lkReleaseAtTransactionEnd. A purged entry is left without the mark.
  if (kind == kLockKindRecord && user->lastLock != 0 && inTransaction && !databaseLockedExclusively(context)) {
    LockEntry* last = entryAt(context, user->lastLock);
    if (keyIs(last, table, recordId) && !isQueued(last)) {
      if (!(last->flags & kLockPurge)) last->flags |= kLockLimbo;
      return 0;
    }
  }
  int32_t chain = chainOf(t, chainKindOf(recordId, kind), table, recordId);
  LockEntry* entry = nullptr;
  {
    ChainHold hold(context, t, chain);
    entry = ownEntry(context, t, chain, table, recordId, user->self);
    if (entry && !isQueued(entry)) {
      const bool purge = entry->flags & kLockPurge;
      // Limbo serves only locks that a running transaction must keep. Outside one, and for purged
      // locks, kLockKindRget and an exclusively locked database, the entry goes at once and
      // waiters get their chance.
      if (!inTransaction || purge || kind == kLockKindRget || databaseLockedExclusively(context)) {
        freeEntry(context, t, chain, entry);
        wakeKey(context, t, chain, table, recordId);
      } else {
        entry->flags |= kLockLimbo;
      }
      return 0;
    }
  }
  if (!entry && kind <= kLockKindPurge) {
    // lkPurgeLock may have moved the lock here from its record chain. No waiter queues on a purge
    // chain, so nobody has to be woken.
    chain = purgeChainOf(t, user);
    ChainHold hold(context, t, chain);
    entry = ownEntry(context, t, chain, table, recordId, user->self);
    if (entry) {
      freeEntry(context, t, chain, entry);
      return 0;
    }
  }
  if (kind == kLockKindRecord) {
    // Under a strong table lock the record request may have made no entry at all, so finding none
    // is not reported.
    const LockEntry* tableLock = tableSlotEntry(context, user, table);
    if (tableLock && isStrong(modeOf(tableLock->flags))) return 0;
    dbMessageNumber(context, kMsgReleaseNotHeld, {{recordId}});
  }
  return 0;
}

bool ownsLastLock(DsmContext* context, const LockKey* key) {
  UserControl* user = context->user;
  // Only the key is compared. The owner of the entry is not looked at here.
  if (user->lastLock == 0) return false;
  const LockEntry* last = entryAt(context, user->lastLock);
  return keyIs(last, key->table, static_cast<int32_t>(key->recordId));
}

}  // namespace

bool lkModesConflict(int held, int requested) {
  auto column = [](int mode) {
    switch (mode) {
      case kLockIS: return 0;
      case kLockIX: return 1;
      case kLockS: return 2;
      case kLockSIX: return 3;
      default: return 4;
    }
  };
  // Rows are the held mode and columns the requested one, both in the order IS, IX, S, SIX, X. Two
  // IX holders get along because their record locks settle the rest, while IX against S conflicts.
  // The table is symmetric, and a mode outside the four named cases is treated as X.
  static constexpr bool kConflicts[5][5] = {
      {false, false, false, false, true},
      {false, false, true, true, true},
      {false, true, false, true, true},
      {false, true, true, true, true},
      {true, true, true, true, true},
  };
  // Mode 0 is an entry that holds nothing, so it conflicts with no one.
  if (held == 0 || requested == 0) return false;
  return kConflicts[column(held)][column(requested)];
}

const char* lkModeName(int mode) {
  switch (mode) {
    case kLockIS: return "IS ";
    case kLockIX: return "IX ";
    case kLockS: return "S  ";
    case kLockSIX: return "SIX";
    default: return "X  ";
  }
}

LockTableHeader* lkTable(DsmContext* context) {
  DbEnvironment* environment = context ? context->environment : nullptr;
  // A null result means that no locks are kept for this context, and most callers treat it as
  // success.
  if (!environment || environment->privateMemory || !environment->control || !context->user) return nullptr;
  const ShmPtr pointer = environment->control->lockTable;
  if (pointer == 0) return nullptr;
  // A cancelled wait reaches the lock manager through this hook.
  usrSetLockCancel(lkRequestCancel);
  return static_cast<LockTableHeader*>(stAddress(context, pointer));
}

void lkChainLatch(DsmContext* context, int32_t chain, bool take) {
  if (const LockTableHeader* t = lkTable(context)) chainLatch(context, t, chain, take);
}

int lkTableInit(DsmContext* context, int32_t entries) {
  DbEnvironment* environment = context->environment;
  DbSharedControl* control = environment->control;
  // Without a configured size, 8192 entries give the next prime from 1024, which is 1031, or about
  // eight entries to a record chain when the table is full.
  int32_t h = control->lockHash > 0 ? control->lockHash : utNextPrime(entries / 8);
  if (h > kLockHashMax) h = kLockHashMax;
  latchLock(context, MTL_LKF);
  auto* t = static_cast<LockTableHeader*>(stCarveZeroed(context, dbShmTablePool(environment), lkHeaderBytes(h)));
  if (!t) {
    latchUnlock(context, MTL_LKF);
    dbFatalMessage(context, kMsgLockNoMemory);
  }
  // lkEntryBatch finds the table through this pointer, so it has to be set before the first batch.
  control->lockTable = stSharedPointer(context, t);
  control->lockHash = h;
  t->hashSize = h;
  // The four families follow each other. With h = 1031 the record chains are 0 to 1030, the table
  // chains 1031 to 2061, the purge chains 2062 to 3092 and the kLockKindRget chains start at 3093.
  // Comparisons with `chainBase` throughout the code depend on this order.
  for (int kind = 0; kind < 4; ++kind) t->chainBase[kind] = kind * h;
  control->lockEntries = 0;
  // Entries come in whole batches, so the final count can be higher than the number wanted.
  const int32_t wanted = entries > 0 ? entries : 8192;
  while (control->lockEntries < wanted) lkEntryBatch(context, kLockBatch);
  latchUnlock(context, MTL_LKF);
  usrSetLockCancel(lkRequestCancel);
  return 0;
}

int lkEntryBatch(DsmContext* context, int n) {
  DbEnvironment* environment = context->environment;
  auto* t = static_cast<LockTableHeader*>(stAddress(context, environment->control->lockTable));
  auto* entries = static_cast<LockEntry*>(
      stCarveZeroed(context, dbShmTablePool(environment), sizeof(LockEntry) * static_cast<size_t>(n)));
  if (!entries) dbFatalMessage(context, kMsgLockNoMemory);
  // lkTableInit calls this with MTL_LKF already held, so the latch must allow its holder to take
  // it again.
  latchLock(context, MTL_LKF);
  // Pushing from the last entry to the first makes the free list hand them out in the order they
  // lie in memory.
  for (int i = n - 1; i >= 0; --i) {
    entries[i].self = stSharedPointer(context, &entries[i]);
    entries[i].next = t->freeHead;
    t->freeHead = entries[i].self;
  }
  environment->control->lockEntries += n;
  latchUnlock(context, MTL_LKF);
  return 0;
}

int lkLockRequestEx(DsmContext* context, const LockKey* key, int flags, int kind, const char* lockName,
                    int* savedFlags, int* grantedFlags) {
  return requestCore(context, key, flags, kind, lockName, savedFlags, grantedFlags);
}

int lkLockRequest(DsmContext* context, const LockKey* key, int flags, int kind, const char* lockLabel,
                  int* granted) {
  return requestCore(context, key, flags, kind, lockLabel, nullptr, granted);
}

int lkRequestAndWait(DsmContext* context, const LockKey* key, int flags, const char* name) {
  for (;;) {
    if (const int status = dbUserStopCheck(context); status != 0) return status;
    // After a wait this is the same request again, which normally finds the entry that wakeKey has
    // granted. The stop check runs before each round, so a user told to stop does not queue anew.
    const int status = requestCore(context, key, flags, kLockKindRecord, name, nullptr, nullptr);
    if (status != kLkQueued || !context->user || !context->user->waitsForLocks) return status;
    if (const int waited = lkWaitForLock(context, 1, name); waited != 0) return waited;
  }
}

int lkLockRecord(DsmContext* context, int32_t table, int64_t recordId, int flags, const char* name) {
  if (virtualTable(table)) return 0;
  const LockKey key{table, recordId};
  return lkRequestAndWait(context, &key, flags, name);
}

int lkLockExclusiveWait(DsmContext* context, const LockKey* key, const char* name) {
  return lkRequestAndWait(context, key, kLockX, name);
}

int lkLockAndWait(DsmContext* context, const LockKey* key, int flags) {
  // No loop is needed, because requestCore itself sleeps for kLockKindRget and returns after the
  // wake-up.
  return requestCore(context, key, flags, kLockKindRget, nullptr, nullptr, nullptr);
}

int lkRgetLock(DsmContext* context, int32_t object, int32_t table, int flags) {
  // The object number takes the place of the record id in the key, so the argument order differs
  // from that of the key.
  const LockKey key{table, object};
  return lkLockAndWait(context, &key, flags);
}

void lkRgetUnlock(DsmContext* context, int32_t object, int32_t table, int) {
  const LockKey key{table, object};
  lkReleaseKind3(context, &key);
}

int lkRecordRelease(DsmContext* context, const LockKey* key) { return releaseCore(context, key, kLockKindRecord); }

int lkReleaseKind3(DsmContext* context, const LockKey* key) { return releaseCore(context, key, kLockKindRget); }

void lkObjectUnlock(DsmContext* context, int table, int64_t recordId) {
  if (virtualTable(table)) return;
  const LockKey key{table, recordId};
  lkRecordRelease(context, &key);
}

// Takes back one use of a lock at once, without limbo. An entry that had an earlier mode or use
// returns towards `savedFlags`, and one without is freed. Having no entry is fatal unless a strong
// table lock explains it.
void lkReleaseLock(DsmContext* context, const LockKey* key, int flags) {
  LockTableHeader* t = lkTable(context);
  if (!t) return;
  UserControl* user = context->user;
  if (user->lastLock != 0 && entryAt(context, user->lastLock)->owner != user->self) {
    dbFatalMessage(context, kMsgReleaseNotOwn);
  }
  const int32_t table = key->table;
  const auto recordId = static_cast<int32_t>(key->recordId);
  const int32_t chain = chainOf(t, chainKindOf(recordId, kLockKindRecord), table, recordId);
  const bool record = chain < t->chainBase[kLockKindTable];
  ChainHold hold(context, t, chain);
  LockEntry* entry = nullptr;
  if (ownsLastLock(context, key) && entryAt(context, user->lastLock)->savedFlags != 0) {
    entry = entryAt(context, user->lastLock);
  } else {
    entry = ownEntry(context, t, chain, table, recordId, user->self);
  }
  if (!entry) {
    const LockEntry* tableLock = tableSlotEntry(context, user, table);
    if (tableLock && isStrong(modeOf(tableLock->flags))) return;
    dbFatalMessage(context, kMsgReleaseMissing);
  }
  // The entry already holds less than what was saved, so there is no stronger mode to give back.
  if (modeOf(entry->flags) < modeOf(entry->savedFlags)) return;
  const int kindOfEnvironment = context->environment->environmentKind;
  if (entry->savedFlags != 0) {
    if ((flags & kLockS) && entry->shareCount > 0) --entry->shareCount;
    if ((flags & kLockX) && entry->exclCount > 0) --entry->exclCount;
    const int uses = entry->shareCount + entry->exclCount;
    // The repeated use did not change the mode. Two S requests leave a share count of 2; the first
    // release brings it to 1 and clears `savedFlags` for a record in environment kind 2, so that
    // the next release frees the entry.
    if (modeOf(entry->savedFlags) == modeOf(entry->flags)) {
      entry->flags = entry->savedFlags;
      if (kindOfEnvironment == 1 || (kindOfEnvironment == 2 && record && uses <= 1)) entry->savedFlags = 0;
    } else if (kindOfEnvironment == 1) {
      entry->flags = entry->savedFlags;
      entry->savedFlags = 0;
    } else {
      // The lock steps down only when no exclusive use is left. S followed by X gives one use of
      // each; releasing the X leaves one share use, so the entry becomes S and `savedFlags` is
      // cleared.
      if (modeOf(entry->flags) == kLockX && entry->exclCount == 0 && entry->shareCount > 0) {
        entry->flags = static_cast<uint16_t>((entry->flags & ~kLockModeBits) | kLockS);
      }
      if (record && uses <= 1) entry->savedFlags = 0;
    }
  } else {
    freeEntry(context, t, chain, entry);
  }
  user->waitCode = 0;
  user->awaited[0] = user->awaited[1] = 0;
  user->lastLock = 0;
  // A lower mode can let waiters in just as a freed entry can, so the key is checked in both
  // cases.
  wakeKey(context, t, chain, table, recordId);
}

void lkCheckUserLock(DsmContext* context, const LockKey*) {
  LockTableHeader* t = lkTable(context);
  if (!t) return;
  UserControl* user = context->user;
  if (user->lastLock == 0) {
    dbMessageNumber(context, kMsgNoLastLock);
    return;
  }
  LockEntry* last = entryAt(context, user->lastLock);
  if (last->owner != user->self) dbFatalMessage(context, kMsgLastLockForeign);
  if (modeOf(last->flags) == 0 || (last->flags & (kLockLimbo | kLockQueued))) {
    const LockKey key{last->table, last->recordId};
    lkRecordRelease(context, &key);
  }
}

// Takes the entries of all users for one record off its chain. Those in limbo or still waiting as
// new are freed, and the rest move to the calling user's purge chain, stripped to their mode and
// the purge mark, where they no longer conflict with requests for the record.
void lkPurgeLock(DsmContext* context, const LockKey* key) {
  LockTableHeader* t = lkTable(context);
  if (!t) return;
  UserControl* user = context->user;
  const int32_t table = key->table;
  const auto recordId = static_cast<int32_t>(key->recordId);
  const int32_t chain = chainOf(t, kLockKindRecord, table, recordId);
  const int32_t purgeChain = purgeChainOf(t, user);
  bool found = false;
  {
    ChainHold hold(context, t, chain);
    ShmPtr* link = keyStart(context, t, chain, table, recordId);
    while (*link != 0) {
      LockEntry* e = entryAt(context, *link);
      if (!keyIs(e, table, recordId)) break;
      if (e->flags & kLockIgnored) {
        link = &e->next;
        continue;
      }
      found = true;
      UserControl* owner = ownerOf(context, e);
      if (owner->lastLock == e->self) owner->lastLock = 0;
      // The entry is about to leave the chain where wakeKey would have granted it, so its owner
      // has to be woken now.
      if (isQueued(e) && owner->waitCode == kWaitLock) usrWakeUserOrServer(context, owner, kWaitLock);
      if (e->flags & (kLockLimbo | kLockNewWaiting)) {
        // freeEntry stores the following entry in the link that `link` points at, so the loop goes
        // on without moving `link`.
        freeEntry(context, t, chain, e);
        continue;
      }
      *link = e->next;
      // The count is given back while the entry still has its table and owner in place on the
      // record side; the purge mark set next keeps freeEntry from giving it back twice.
      intentCount(context, t, e, -1);
      e->flags = static_cast<uint16_t>((e->flags & kLockModeBits) | kLockPurge);
      // The purge chain has its own latch, taken here inside that of the record chain.
      latchLock(context, MTL_LKP);
      ShmPtr* at = keyStart(context, t, purgeChain, table, recordId);
      e->next = *at;
      *at = e->self;
      latchUnlock(context, MTL_LKP);
    }
  }
  // Finding no entry is accepted when the user ran out of entries earlier, the database is locked
  // exclusively, or the table lock is X or absent. Any weaker table lock should have left a record
  // entry, so that case is fatal.
  if (found || (user->overflowFlags & 2) || databaseLockedExclusively(context)) return;
  const LockEntry* tableLock = tableSlotEntry(context, user, table);
  if (!tableLock || modeOf(tableLock->flags) == kLockX) return;
  dbFatalMessage(context, kMsgPurgeWithoutCover, {{table, recordId}});
}

bool lkIsCurrentLock(DsmContext* context, const LockKey* key) {
  if (!lkTable(context) || !ownsLastLock(context, key)) return false;
  const LockEntry* last = entryAt(context, context->user->lastLock);
  return !isQueued(last) && modeOf(last->flags) != 0;
}

LockEntry* lkFindLock(DsmContext* context, const LockKey* key) {
  LockTableHeader* t = lkTable(context);
  if (!t) return nullptr;
  UserControl* user = context->user;
  const int32_t table = key->table;
  const auto recordId = static_cast<int32_t>(key->recordId);
  const int32_t chain = chainOf(t, kLockKindRecord, table, recordId);
  {
    ChainHold hold(context, t, chain);
    if (LockEntry* e = ownEntry(context, t, chain, table, recordId, user->self)) return e;
  }
  const int32_t purgeChain = purgeChainOf(t, user);
  ChainHold hold(context, t, purgeChain);
  // A lock found only on the purge chain is freed here and reported as not found.
  if (LockEntry* e = ownEntry(context, t, purgeChain, table, recordId, user->self)) {
    freeEntry(context, t, purgeChain, e);
  }
  return nullptr;
}

void lkReleaseAtTransactionEnd(DsmContext* context) {
  LockTableHeader* t = lkTable(context);
  if (!t) return;
  UserControl* user = context->user;
  const int kindOfEnvironment = context->environment->environmentKind;
  // In these two environment kinds no lock outlives the transaction, in limbo or not.
  const bool freeAll = kindOfEnvironment == 2 || kindOfEnvironment == 4;
  uint32_t stillUsed = 0;
  // The record chains come first, because freeing record locks lowers the counts of the table
  // entries and can put them in limbo before endTableEntry judges them.
  for (int32_t chain = 0; chain < t->chainBase[kLockKindTable]; ++chain) {
    if (!(user->chainSet[0] & (uint32_t{1} << (chain % 32)))) continue;
    ChainHold hold(context, t, chain);
    for (ShmPtr p = t->chains[chain]; p != 0;) {
      LockEntry* e = entryAt(context, p);
      // The next pointer is read first, since pushFree clears the entry.
      p = e->next;
      if (e->owner != user->self || isQueued(e)) continue;
      if ((e->flags & kLockLimbo) || freeAll) {
        const int32_t table = e->table;
        const int32_t recordId = e->recordId;
        freeEntry(context, t, chain, e);
        wakeKey(context, t, chain, table, recordId);
        continue;
      }
      const int mode = modeOf(e->flags);
      if (mode == kLockX || mode == kLockSIX) {
        // A lock still in use after the transaction protects reading only, so it drops to S and
        // waiting readers may enter. The share count is made at least 1 so that the remaining use
        // is counted.
        e->flags = static_cast<uint16_t>((e->flags & ~kLockModeBits) | kLockS);
        e->exclCount = 0;
        if (e->shareCount == 0) e->shareCount = 1;
        wakeKey(context, t, chain, e->table, e->recordId);
      }
      // The set is rebuilt from the locks that stay, which narrows the scan at the next
      // transaction end.
      stillUsed |= uint32_t{1} << (chain % 32);
    }
  }
  user->chainSet[0] = stillUsed;
  user->chainSet[1] = 0;
  // The table locks: every table chain when the slots may have overflowed.
  auto endTableEntry = [&](int32_t chain, LockEntry* e) {
    const int mode = modeOf(e->flags);
    // Record locks that remain still need a table entry, so limbo is lifted and the entry kept.
    if ((mode == kLockIX || (e->flags & kLockLimbo)) && e->shareCount > 0) {
      e->flags &= static_cast<uint16_t>(~kLockLimbo);
    } else if ((e->flags & kLockLimbo) || freeAll) {
      const int32_t table = e->table;
      freeEntry(context, t, chain, e);
      wakeKey(context, t, chain, table, 0);
      return;
    }
    if (mode == kLockX || mode == kLockSIX || mode == kLockIX) {
      // The remaining record locks were lowered to S above, so IS is enough in place of IX. An IX
      // entry with one record left becomes IS, which can let in another user waiting for S on the
      // table.
      const int lower = mode == kLockIX ? kLockIS : kLockS;
      if (isStrong(mode) && !isStrong(lower) && --t->strongTableLocks == 0) {
        t->strongZeroTime = static_cast<int32_t>(std::time(nullptr));
      }
      e->flags = static_cast<uint16_t>((e->flags & ~kLockModeBits) | lower);
      wakeKey(context, t, chain, e->table, 0);
    }
  };
  if (tableSlotsInUse(user) >= 7) {
    for (int32_t chain = t->chainBase[kLockKindTable]; chain < t->chainBase[kLockKindPurge]; ++chain) {
      ChainHold hold(context, t, chain);
      for (ShmPtr p = t->chains[chain]; p != 0;) {
        LockEntry* e = entryAt(context, p);
        p = e->next;
        if (e->owner == user->self && !isQueued(e)) endTableEntry(chain, e);
      }
    }
    return;
  }
  // endTableEntry may free an entry and so clear its slot in the user's array, so the loop runs
  // over a copy.
  ShmPtr slots[kLockTableSlots];
  std::copy(std::begin(user->tableLocks), std::end(user->tableLocks), slots);
  for (ShmPtr slot : slots) {
    if (slot == 0) continue;
    LockEntry* e = entryAt(context, slot);
    const int32_t chain = chainOf(t, kLockKindTable, e->table, 0);
    ChainHold hold(context, t, chain);
    if (e->owner == user->self && !isQueued(e)) endTableEntry(chain, e);
  }
}

void lkReleaseAllUserLocks(DsmContext* context, int report) {
  LockTableHeader* t = lkTable(context);
  if (!t || dbShutdownState(context) != 0 || dbUserStopCheck(context) != 0) return;
  UserControl* user = context->user;
  // A user that never asked for a lock is spared the walk over every chain.
  if (!user->requestedLock) return;
  if (user->transaction != 0) dbMessageNumber(context, kMsgTransactionAtRelease, {{user->transaction}});
  // The kLockKindRget family is the last one, so its end is the number of all chains.
  const int32_t chains = t->chainBase[kLockKindRget] + t->hashSize;
  for (int32_t chain = 0; chain < chains; ++chain) {
    ChainHold hold(context, t, chain);
    for (ShmPtr p = t->chains[chain]; p != 0;) {
      LockEntry* e = entryAt(context, p);
      p = e->next;
      if (e->owner != user->self) continue;
      // IS entries are mere companions of record locks and are not worth a message of their own.
      if (report && modeOf(e->flags) != kLockIS) {
        dbMessageNumber(context, kMsgLocksStillHeld, {{e->recordId}});
        dbMessageNumber(context, kMsgLockStillHeldFlags, {{e->flags, e->recordId}});
      }
      const int32_t table = e->table;
      const int32_t recordId = e->recordId;
      freeEntry(context, t, chain, e);
      wakeKey(context, t, chain, table, recordId);
    }
  }
  user->lastLock = 0;
  user->chainSet[0] = user->chainSet[1] = 0;
  for (ShmPtr& slot : user->tableLocks) slot = 0;
  user->requestedLock = 0;
}

void lkRequestCancel(DsmContext* context) {
  LockTableHeader* t = lkTable(context);
  UserControl* user = context->user;
  // The awaited fields name a lock only for this wait code. Other waits are not cancelled here.
  if (!t || user->waitCode != kWaitLock) return;
  const int32_t table = user->awaited[0];
  const int32_t recordId = user->awaited[1];
  const int32_t chain = chainOf(t, chainKindOf(recordId, kLockKindRecord), table, recordId);
  ChainHold hold(context, t, chain);
  LockEntry* entry = ownEntry(context, t, chain, table, recordId, user->self);
  if (!entry || user->lastLock != entry->self) dbFatalMessage(context, kMsgCancelMissing);
  // A grant that crossed the cancel stands: the lock is held until its
  // release or the transaction's end.
  if (isQueued(entry)) {
    // A cancelled upgrade falls back to the mode it never gave up, while a cancelled new request
    // disappears.
    if (entry->flags & kLockUpgradeQueued) {
      if (entry->savedFlags == 0) dbFatalMessage(context, kMsgCancelUnsaved);
      entry->flags = entry->savedFlags;
    } else {
      freeEntry(context, t, chain, entry);
    }
  }
  user->waitCode = 0;
  // A wake-up that arrived before the cancel must not be taken for the end of a later wait, so the
  // woken code and the semaphore are both reset.
  std::atomic_ref<uint8_t>(user->wokenCode).store(0);
  user->awaited[0] = user->awaited[1] = 0;
  user->lastLock = 0;
  usrSemReset(context);
  // Requests behind the cancelled one may be possible now. With S held, and X and then S queued,
  // cancelling the X lets the second S in.
  wakeKey(context, t, chain, table, recordId);
}

int lkDatabaseLock(DsmContext* context, int code) {
  DbEnvironment* environment = context->environment;
  UserControl* user = context->user;
  if (!environment || environment->privateMemory || !user) return 0;
  if (user->replicationCopy) {
    // On a replication copy only an agent process really takes the exclusive lock. Other
    // processes, and all requests for the third mode, get 0 with nothing counted.
    const bool agent = (environment->processKind & 0xFF00) == 0xA00;
    if ((code == kDbLockExclusive || code == kDbUnlockExclusive) && !agent) return 0;
    if (code == kDbLockThird || code == kDbUnlockThird) return 0;
  }
  DbSharedControl* control = environment->control;
  int32_t* counts = control->objectLockCounts;
  const int bitOf = code % 8;  // 1 share, 2 exclusive, 4 third mode
  const int index = bitOf == 1 ? 0 : bitOf == 2 ? 1 : 2;
  // Counts, lock flags and the wait queue change together under this latch, so a release cannot
  // slip between a failed test and the queueing.
  latchLock(context, MTL_SCC);
  int status = 0;
  if (code >= kDbUnlockShare) {
    const bool notHeld = (code == kDbUnlockShare && !(user->lockFlags & (1 | 8))) ||
                         (code == kDbUnlockExclusive && !(user->lockFlags & (2 | 8))) ||
                         (code == kDbUnlockThird && !(user->lockFlags & 4)) || counts[index] <= 0;
    if (notHeld) {
      latchUnlock(context, MTL_SCC);
      if (environment->environmentKind & 1) dbFatalMessage(context, kMsgDbLockBadRelease);
      return kLkNotHeld;
    }
    // The queue is woken at a count of 1 as well as at 0, because the one remaining share holder
    // may be waiting to become exclusive.
    if (--counts[index] <= 1) usrWakeQueue(context, &control->databaseLockWaitQueue, nullptr, kWaitDatabaseLock);
    user->lockFlags &= ~bitOf;
    if (code == kDbUnlockExclusive) {
      for (int slot = 0; slot < control->totalSlots; ++slot) {
        UserControl* other = dbUserSlot(context, slot);
        if (other && other->inUse) other->notifyFlags |= 0x20;
      }
    }
    latchUnlock(context, MTL_SCC);
    return 0;
  }
  if ((code == kDbLockShare && (user->lockFlags & (1 | 8))) || (code == kDbLockExclusive && (user->lockFlags & (2 | 8)))) {
    latchUnlock(context, MTL_SCC);
    return kLkAlreadyHeld;
  }
  // An exclusive holder blocks every request, and the third mode blocks all but a user that holds
  // it. An exclusive request also needs no share locks except a single one of its own, so with two
  // share holders neither can go exclusive.
  bool granted = counts[1] == 0 && (counts[2] == 0 || (user->lockFlags & 4));
  if (code == kDbLockExclusive) granted = granted && (counts[0] == 0 || (counts[0] == 1 && (user->lockFlags & 1)));
  if (code == kDbLockThird) granted = granted && counts[0] == 0;
  if (granted) {
    ++counts[index];
    user->lockFlags |= bitOf;
    if (code == kDbLockShare) {
      user->notifyFlags = 0;
    } else {
      ++user->dbLockGrants;
    }
  } else {
    user->waitCode = kWaitDatabaseLock;
    user->awaited[1] = code;
    // The user is put at the head of the queue, and nothing is added to the counts for a request
    // that only waits.
    user->waitLink = control->databaseLockWaitQueue;
    control->databaseLockWaitQueue = user->self;
    for (int slot = 0; slot < control->totalSlots; ++slot) {
      UserControl* other = dbUserSlot(context, slot);
      if (!other || other == user || !other->inUse) continue;
      const int32_t mask = code == kDbLockExclusive ? (1 | 2 | 4) : (2 | 4);
      // The first user in slot order with a mode that stands in the way is noted as the blocker;
      // for an exclusive request each of the three modes does.
      if (other->lockFlags & mask) {
        user->blockingUser = other->userNumber;
        break;
      }
    }
    status = kLkQueued;
  }
  latchUnlock(context, MTL_SCC);
  return status;
}
