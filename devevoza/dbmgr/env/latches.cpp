/*
 * Implements latches on top of one atomic spin word per entry. A spin latch keeps that word for as
 * long as it is held, while a queued latch holds it just long enough to change its busy flag and
 * its waiter queue, then sleeps on the user's semaphore. latchLock checks nesting, stack depth and
 * order, then acquireEntry picks the method by the entry's kind; latchUnlock checks the stack top
 * and goes through releaseEntry, which may wake a waiter. What a user holds is recorded in its
 * heldMask and latchStack, so releases must come in reverse order of the takes unless latchSwapTop
 * intervenes. Group members and object words use a flag byte guarded by the latch's spin word
 * instead. Broken bookkeeping, or a holder whose process has ended, sets shutdown state 2 and ends
 * in the fatal exit.
 */
#include "devevoza/dbmgr/env/latches.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/processes.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/semaphores.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/support/process_hooks.h"

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
// Milliseconds; used when there is no control or its maxNap is not positive.
constexpr int kDefaultMaxNap = 5000;
constexpr uint32_t kUnboundNapMs = 10;
// Bounds the loop in latchReleaseAll, so a stack depth that fails to fall cannot keep it running.
constexpr int kReleaseAllLimit = 50;

// One rule for the latches first to last, both ends included. Bit n of mayBeHeld allows latch n to
// be held already: 0x12 for latch 13 allows latches 1 and 4.
struct OrderRow {
  int first, last;
  uint32_t mayBeHeld;
};

// Which latches may already be held when a latch is taken.
constexpr OrderRow kOrder[] = {
    {4, 5, 0x2},          {6, 6, 0x202},   {7, 7, 0xCBB6},   {8, 8, 0x12},
    {9, 9, 0x22},         {11, 11, 0x112}, {12, 12, 0x2},    {13, 13, 0x12},
    {14, 14, 0x262},      {15, 16, 0xFF000002}, {17, 17, 0xFF308002}, {18, 18, 0x802},
    {19, 19, 0xFF000002}, {20, 20, 0x200002}, {24, 30, 0x300002},
};

// Also true while the environment has no latch table, so latch calls made before latchTableInit
// has stored one do nothing. A false result guarantees that context, environment and table are
// non-null, which is what lets callers use table() without a check.
bool privateEnvironment(const DsmContext* context) {
  const DbEnvironment* environment = context ? context->environment : nullptr;
  return !environment || environment->privateMemory || !environment->latches;
}

LatchTable* table(const DsmContext* context) { return context->environment->latches; }

// The shift is unsigned so that latch 31 gives 0x80000000 without overflowing a signed int.
uint32_t bit(int latch) { return uint32_t{1} << latch; }

// The plain load comes first so that a waiter spinning on a taken word mostly reads it and does
// not keep writing to a shared cache line. The acquire exchange pairs with the release store in
// freeWord: the new owner sees what the last one wrote.
bool tryWord(uint32_t& word) {
  std::atomic_ref<uint32_t> atomic(word);
  return atomic.load(std::memory_order_relaxed) == 0 &&
         atomic.exchange(1, std::memory_order_acquire) == 0;
}

void freeWord(uint32_t& word) {
  std::atomic_ref<uint32_t>(word).store(0, std::memory_order_release);
}

// With a spin count of 0, or with no table to read it from, a round is still 2 attempts.
int spinAttempts(const DsmContext* context) {
  return context && context->environment && context->environment->latches
             ? table(context)->spinCount + 2
             : 2;
}

// The shutdown state is set before the message ends this process, so that other processes waiting
// in dbNap find it and stop too.
[[noreturn]] void inconsistency(DsmContext* context, int number, MsgArgs args) {
  dbSetShutdownState(context, 2);
  dbFatalMessage(context, number, args);
}

[[noreturn]] void stackFault(DsmContext* context, const char* format, MsgArgs args) {
  dbSetShutdownState(context, 2);
  dbLogMessage(context, format, args);
  dsmThrowFatal(context, 2, 2);
}

// latchDepth counts the entries, so the top one is at latchDepth - 1.
void push(UserControl* user, uint32_t value) { user->latchStack[user->latchDepth++] = value; }

// Checks the liveness of a user number's process.
void userProcessCheck(DsmContext* context, int latch, int userNumber) {
  UserControl* holder = dbUserSlot(context, userNumber);
  // An unused slot, the caller itself and a slot without a process id give nothing to check.
  if (!holder || holder == context->user || holder->processId <= 0) return;
  if (!utProcessGone(context, holder->processId, holder->loginTime)) return;
  dbSetShutdownState(context, 2);
  dbLogMessage(context, "%Glatch %i held by user %i whose process %i has ended",
               {{latch, userNumber, holder->processId}});
  dsmThrowFatal(context, 2, 2);
}

// Takes a spin word in rounds of spin count + 2 attempts with a nap
// between rounds; after each nap the owner named by `owner` is checked.
[[gnu::noinline]] uint32_t spinTakeSlow(DsmContext* context, uint32_t& word, int latch,
                                        const int16_t* owner) {
  // The result is the number of naps, so it is 0 when the first round succeeds. There is no time
  // limit: the loop ends with the word taken or in a fatal exit, from the nap or from the owner
  // check.
  uint32_t naps = 0;
  int nap = 0;
  const int attempts = spinAttempts(context);
  for (;;) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
      if (tryWord(word)) return naps;
    }
    dbNap(context, &nap);
    ++naps;
    // The owner is read again after each nap because the word may have changed hands meanwhile; -1
    // means no owner is recorded at this moment.
    if (owner && *owner >= 0) userProcessCheck(context, latch, *owner);
  }
}

// The number of naps it took.
inline uint32_t spinTake(DsmContext* context, uint32_t& word, int latch, const int16_t* owner) {
  // One exchange without a prior load keeps the free case short; only a word found taken costs the
  // call to the slow path.
  if (std::atomic_ref<uint32_t>(word).exchange(1, std::memory_order_acquire) == 0) return 0;
  return spinTakeSlow(context, word, latch, owner);
}

UserControl* userAt(DsmContext* context, ShmPtr pointer) {
  return static_cast<UserControl*>(stAddress(context, pointer));
}

// Expects a waiter already taken off the queue. wakingLatch is set before the post so that
// latchDequeueUser can tell that this user has been given the wake-up and must pass it on if it
// leaves. A waiter registered for another latch is fatal, except during shutdown state 2.
void wakeWaiter(DsmContext* context, LatchEntry* entry, UserControl* waiter) {
  if (waiter == context->user) {
    dbMessageNumber(context, kMsgLatchWakeSelf);
  } else if (waiter->waitLatch == entry->number) {
    waiter->wakingLatch = static_cast<uint8_t>(entry->number);
    usrSemPost(context, waiter);
  } else if (dbShutdownState(context) != 2) {
    inconsistency(context, kMsgLatchWokenForOther,
                  {{waiter->userNumber, entry->number, waiter->waitLatch}});
  }
}

// The caller must hold the entry's spin word. Head and tail become 0 together, since acquireQueued
// decides by the tail whether the queue is empty. Returns null for an empty queue.
UserControl* dequeueFirst(DsmContext* context, LatchEntry* entry) {
  if (!entry->queueHead) return nullptr;
  UserControl* first = userAt(context, entry->queueHead);
  entry->queueHead = first->latchQueueLink;
  if (!entry->queueHead) entry->queueTail = 0;
  first->latchQueueLink = 0;
  return first;
}

// Kind 1: kind 0 that counts, with the statistics switch on, every attempt
// into the spin total and every attempt that found the word taken into the
// busy count; with the hold-time switch on the hold-time fields are cleared.
uint32_t spinTakeCounted(DsmContext* context, LatchEntry* entry) {
  // With a spin count of 3 a round is 5 attempts. A word obtained on the 7th attempt adds 7 to
  // spinTotal and 6 to busyCount, and 1 nap is returned. The totals need no atomics, as they are
  // changed with the word held.
  LatchTable* latches = table(context);
  const int attempts = spinAttempts(context);
  uint32_t naps = 0;
  uint32_t attemptsMade = 0;
  int nap = 0;
  for (;;) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
      ++attemptsMade;
      if (!tryWord(entry->spinWord)) continue;
      if (latches->statistics) {
        entry->spinTotal += attemptsMade;
        entry->busyCount += attemptsMade - 1;
      }
      if (latches->holdTimes) std::memset(entry->holdTime, 0, sizeof entry->holdTime);
      return naps;
    }
    dbNap(context, &nap);
    ++naps;
    if (entry->holder >= 0) userProcessCheck(context, entry->number, entry->holder);
  }
}

// Marks the latch held by the user and frees its spin word; the caller holds
// the spin word and has seen the latch free.
[[gnu::always_inline]] inline void grant(UserControl* user, LatchEntry* entry) {
  // busy and holder must be set before the spin word is freed; otherwise another process could see
  // the latch as free and grant it a second time. The remaining fields belong to the user or are
  // changed by the holder alone.
  entry->busy = 1;
  entry->holder = user->userNumber;
  entry->spinOwner = -1;
  freeWord(entry->spinWord);
  user->heldMask |= bit(entry->number);
  push(user, static_cast<uint32_t>(entry->number));
  ++entry->lockCount;
}

// The spin word stays taken when this returns: for these kinds it is the latch itself, and
// releaseEntry frees it. holder is filled in so that waiters can check whether its process still
// lives.
void acquireSpin(DsmContext* context, LatchEntry* entry) {
  const uint32_t naps = entry->kind == kLatchSpinCounted
                            ? spinTakeCounted(context, entry)
                            : spinTake(context, entry->spinWord, entry->number, &entry->holder);
  UserControl* user = context->user;
  entry->holder = user->userNumber;
  user->heldMask |= bit(entry->number);
  push(user, static_cast<uint32_t>(entry->number));
  ++entry->lockCount;
  if (naps != 0) entry->napTotal += naps;
}

[[gnu::noinline]] void acquireQueued(DsmContext* context, LatchEntry* entry);

// A queued latch found free at the first look is taken inline; queueing and
// waiting are out of line.
[[gnu::always_inline]] inline void acquireQueuedFast(DsmContext* context, LatchEntry* entry) {
  if (std::atomic_ref<uint32_t>(entry->spinWord).exchange(1, std::memory_order_acquire) != 0) {
    acquireQueued(context, entry);
    return;
  }
  UserControl* user = context->user;
  // Recorded so that others spinning on this word can notice if its owner's process ends.
  entry->spinOwner = user->userNumber;
  // The latch is held although its spin word was free. The word is given back and acquireQueued
  // starts afresh, looking at busy again, because the latch may be released in between.
  if (entry->busy) {
    entry->spinOwner = -1;
    freeWord(entry->spinWord);
    acquireQueued(context, entry);
    return;
  }
  grant(user, entry);
}

void acquireQueued(DsmContext* context, LatchEntry* entry) {
  UserControl* user = context->user;
  // A wake-up does not hand over the latch. The woken user competes again from the top, and if
  // someone else got in first it joins the queue anew at the tail.
  for (;;) {
    if (uint32_t naps = spinTake(context, entry->spinWord, entry->number, &entry->spinOwner)) {
      entry->napTotal += naps;
    }
    entry->spinOwner = user->userNumber;
    if (!entry->busy) break;
    // Only the checked kind detects a user about to wait for itself, and only it counts waits in
    // busyCount. The spin word is freed before the fatal exit so that others are not left spinning
    // on it.
    if (entry->kind == kLatchQueuedChecked) {
      if (entry->holder == user->userNumber) {
        entry->spinOwner = -1;
        freeWord(entry->spinWord);
        inconsistency(context, kMsgLatchSelfDeadlock, {{entry->number}});
      }
      ++entry->busyCount;
    }
    // The wait fields are filled in before the user is linked and the spin word freed. Once linked
    // it can be dequeued at any time, and wakeWaiter treats a waitLatch other than this latch as
    // fatal.
    user->waitLatch = entry->number;
    user->wakingLatch = 0;
    user->latchQueueLink = 0;
    // Appends at the tail, and dequeueFirst takes from the head, so waiters are woken in order of
    // arrival.
    if (entry->queueTail) {
      userAt(context, entry->queueTail)->latchQueueLink = user->self;
    } else {
      entry->queueHead = user->self;
    }
    entry->queueTail = user->self;
    // The spin word must be free before the sleep, since the holder needs it to release the latch
    // and wake this user.
    entry->spinOwner = -1;
    freeWord(entry->spinWord);
    while (usrSemWait(context, -3, user, entry->number) != 0) {
    }
    user->waitLatch = 0;
    user->wakingLatch = 0;
  }
  grant(user, entry);
}

}  // namespace

namespace {
void acquireEntry(DsmContext* context, LatchEntry* entry);
void releaseEntry(DsmContext* context, LatchEntry* entry);
}  // namespace

// A set bit forbids, so the row is inverted: latch 4 has 0x2 and gets 0xFFFFFFFD, which permits
// latch 1 alone. A latch without a row, such as 10, gets all ones and can be taken only while
// heldMask is 0.
uint32_t latchOrderMask(int latch) {
  for (const OrderRow& row : kOrder) {
    if (latch >= row.first && latch <= row.last) return kAllOnes ^ row.mayBeHeld;
  }
  return kAllOnes;
}

void latchLock(DsmContext* context, int latch) {
  if (privateEnvironment(context)) return;
  UserControl* user = context->user;
  LatchEntry* entry = &table(context)->entries[latch];
  // nesting is shared by all processes, so it means something to this user only when its own
  // heldMask shows the latch as held. A repeated take just counts up and adds no stack entry.
  if ((user->heldMask & bit(latch)) && entry->nesting != 0) {
    ++entry->nesting;
    return;
  }
  if (user->latchDepth < 0 || user->latchDepth > 31) {
    stackFault(context, "%Glock stack underflow %i", {{user->latchDepth}});
  }
  // The overlap of the two masks names the offending latches. Taking latch 13 (mask 0xFFFFFFED)
  // while 1 and 12 are held leaves 0x1000, that is latch 12.
  if (entry->orderMask & user->heldMask) {
    inconsistency(context, kMsgLatchOrder, {{latch, entry->orderMask & user->heldMask}});
  }
  acquireEntry(context, entry);
  // Written after the take, when this user is the only one entitled to change it.
  entry->nesting = 1;
}

void latchUnlock(DsmContext* context, int latch) {
  if (privateEnvironment(context)) return;
  UserControl* user = context->user;
  LatchEntry* entry = &table(context)->entries[latch];
  // Taken twice, nesting is 2: the first unlock leaves 1 and returns with the latch still held,
  // the second reaches 0 and releases it.
  if (--entry->nesting > 0) return;
  const int depth = user->latchDepth;
  if (depth < 1 || depth > 31) stackFault(context, "%Glock stack underflow %i", {{depth}});
  // The latch released must be the last one taken. With 1 and then 4 on the stack, unlocking 1
  // first is a fault unless latchSwapTop was called before.
  const int top = static_cast<int>(user->latchStack[depth - 1] & 0xFF);
  if (top != latch) {
    stackFault(context, "%Glock stack corrupt expected %i was %i sp %i", {{latch, top, depth - 1}});
  }
  if (entry->nesting < 0) inconsistency(context, kMsgLatchNegativeNesting, {{latch, entry->nesting}});
  releaseEntry(context, entry);
}

namespace {

// The bodies of latchAcquireEntry and latchReleaseEntry, inlined into
// latchLock and latchUnlock: an uncontended latch pair is on every hot path.
[[gnu::always_inline]] inline void acquireEntry(DsmContext* context, LatchEntry* entry) {
  switch (entry->kind) {
    case kLatchSpin:
    case kLatchSpinCounted:
      acquireSpin(context, entry);
      return;
    case kLatchQueued:
    case kLatchQueuedChecked:
      acquireQueuedFast(context, entry);
      return;
    default:
      latchDump(context, entry);
      dbFatalMessage(context, kMsgLatchKind, {{entry->number}});
  }
}

[[gnu::always_inline]] inline void releaseEntry(DsmContext* context, LatchEntry* entry) {
  UserControl* user = context->user;
  // Tested before anything changes, so a user without the latch cannot free it under its real
  // holder.
  if (!user || !(user->heldMask & bit(entry->number))) {
    inconsistency(context, kMsgLatchNotHeld, {{entry->number}});
  }
  switch (entry->kind) {
    case kLatchSpin:
    case kLatchSpinCounted:
      // holder is cleared while the word is still taken; done afterwards, it could overwrite the
      // number of the next holder.
      entry->holder = -1;
      freeWord(entry->spinWord);
      --user->latchDepth;
      user->heldMask &= ~bit(entry->number);
      return;
    case kLatchQueued:
    case kLatchQueuedChecked: {
      // Taking the spin word again makes clearing busy and removing the first waiter one step. A
      // user about to queue either sees the latch free or is already linked and can be woken.
      spinTake(context, entry->spinWord, entry->number, &entry->spinOwner);
      entry->spinOwner = user->userNumber;
      entry->busy = 0;
      entry->holder = -1;
      user->heldMask &= ~bit(entry->number);
      --user->latchDepth;
      UserControl* first = dequeueFirst(context, entry);
      if (context->environment->control->shutdownState == 2) {
        // Everyone queued must learn of the shutdown.
        while (first) {
          UserControl* next = dequeueFirst(context, entry);
          wakeWaiter(context, entry, first);
          first = next;
        }
        entry->spinOwner = -1;
        freeWord(entry->spinWord);
        return;
      }
      // The waiter is woken after the spin word is freed, so it does not wake up only to find that
      // word taken by its waker.
      entry->spinOwner = -1;
      freeWord(entry->spinWord);
      if (first) wakeWaiter(context, entry, first);
      return;
    }
    default:
      dbFatalMessage(context, kMsgLatchReleaseKind, {{entry->number}});
  }
}

}  // namespace

// The direct entry points do without the nesting, order and stack-top checks of latchLock and
// latchUnlock. The caller keeps nesting right itself, and a release drops whatever entry is on top
// of the stack.
void latchAcquireEntry(DsmContext* context, LatchEntry* entry) { acquireEntry(context, entry); }

void latchReleaseEntry(DsmContext* context, LatchEntry* entry) { releaseEntry(context, entry); }

namespace {

// Takes a flag-and-owner word (a group member, or a lock word inside a
// shared object) under the spin word of `latch`: the flag is set only while
// the spin word is held and found clear.
[[gnu::noinline]] void lockFlagWordSlow(DsmContext* context, int latch, LatchMember& record);

// The uncontended take inline; waiting out of line.
inline void lockFlagWord(DsmContext* context, int latch, LatchMember& record) {
  // heldMask is compared but not changed here, so a flag word that is held plays no part in later
  // order checks.
  LatchEntry* entry = &table(context)->entries[latch];
  UserControl* user = context->user;
  if (entry->orderMask & user->heldMask) {
    inconsistency(context, kMsgLatchGroupOrder, {{latch, entry->orderMask & user->heldMask}});
  }
  std::atomic_ref<uint8_t> held(record.held);
  // The flag is looked at twice: first without the spin word, to avoid taking it in vain, then
  // under it, because another user may have set the flag in between.
  if (held.load(std::memory_order_acquire) == 0 && tryWord(entry->spinWord)) {
    if (held.load(std::memory_order_relaxed) == 0) {
      held.store(1, std::memory_order_relaxed);
      record.holder = user->userNumber;
      ++record.lockCount;
      freeWord(entry->spinWord);
      return;
    }
    freeWord(entry->spinWord);
  }
  lockFlagWordSlow(context, latch, record);
}

void lockFlagWordSlow(DsmContext* context, int latch, LatchMember& record) {
  LatchEntry* entry = &table(context)->entries[latch];
  UserControl* user = context->user;
  int nap = 0;
  uint32_t naps = 0;
  for (;;) {
    std::atomic_ref<uint8_t> held(record.held);
    if (held.load(std::memory_order_acquire) == 0 && tryWord(entry->spinWord)) {
      // Leaves the loop with the spin word still held; it is freed only after flag, holder and
      // counts are written.
      if (held.load(std::memory_order_relaxed) == 0) break;
      freeWord(entry->spinWord);
    }
    dbNap(context, &nap);
    ++naps;
    if (record.holder >= 0) userProcessCheck(context, latch, record.holder);
  }
  std::atomic_ref<uint8_t>(record.held).store(1, std::memory_order_relaxed);
  record.holder = user->userNumber;
  ++record.lockCount;
  if (naps != 0) entry->napTotal += naps;
  freeWord(entry->spinWord);
}

// Clears a word taken by lockFlagWord; a word the user does not own is
// fatal 3719 with `reported`.
void unlockFlagWord(DsmContext* context, int latch, LatchMember& record, int reported) {
  LatchEntry* entry = &table(context)->entries[latch];
  if (record.holder != context->user->userNumber) {
    inconsistency(context, kMsgLatchNotOwner, {{reported}});
  }
  // No owner is passed, so this wait makes no liveness check; takers of flag words do not record
  // themselves in spinOwner.
  if (uint32_t naps = spinTake(context, entry->spinWord, latch, nullptr)) entry->napTotal += naps;
  record.holder = -1;
  std::atomic_ref<uint8_t>(record.held).store(0, std::memory_order_release);
  freeWord(entry->spinWord);
}

}  // namespace

void latchLockGroupMember(DsmContext* context, int group, int member) {
  if (privateEnvironment(context)) return;
  LatchTable* latches = table(context);
  const LatchGroup& g = latches->groups[group];
  // While the group is not enabled its members share the group's single latch, whatever the member
  // number. That take pushes the plain latch number, not a member code.
  if (!g.enabled) {
    latchAcquireEntry(context, &latches->entries[g.latch]);
    return;
  }
  lockFlagWord(context, g.latch, latches->members[g.firstMember + member]);
  // Group in the low byte, member + 1 above it: group 0, member 5 gives 1536. Adding 1 lifts even
  // member 0 to at least 256, which is how latchReleaseAll tells members from latches.
  push(context->user, static_cast<uint32_t>(group + (member + 1) * 256));
}

void latchUnlockGroupMember(DsmContext* context, int group, int member) {
  if (privateEnvironment(context)) return;
  LatchTable* latches = table(context);
  const LatchGroup& g = latches->groups[group];
  if (!g.enabled) {
    latchReleaseEntry(context, &latches->entries[g.latch]);
    return;
  }
  unlockFlagWord(context, g.latch, latches->members[g.firstMember + member], group);
  --context->user->latchDepth;
}

void latchLockObject(DsmContext* context, int latch, LatchMember* word) {
  if (privateEnvironment(context)) return;
  lockFlagWord(context, latch, *word);
}

// The flag is set only under the latch's spin word and only while found
// clear, and only its holder clears it: a release store frees it, and the
// spin word is left to the lockers.
void latchUnlockObject(DsmContext* context, int latch, LatchMember* word) {
  if (privateEnvironment(context)) return;
  if (word->holder != context->user->userNumber) {
    inconsistency(context, kMsgLatchNotOwner, {{latch}});
  }
  // The holder goes first. Once the flag is clear another user may take the word and write its own
  // number, which a later store of -1 would wipe out.
  word->holder = -1;
  std::atomic_ref<uint8_t>(word->held).store(0, std::memory_order_release);
}

void latchLockWord(DsmContext* context, LatchEntry* word) {
  if (context && context->environment && context->environment->privateMemory) return;
  if (word->kind != kLatchSpin && word->kind != kLatchSpinCounted) {
    dbFatalMessage(context, kMsgLatchKind, {{word->number}});
  }
  // Without a usable environment the wait falls back to 2 attempts a round and naps of fixed
  // length, with neither the growth nor the shutdown check of dbNap.
  const bool bound = context && context->environment && !context->environment->stop &&
                     context->environment->latches;
  const int attempts = spinAttempts(bound ? context : nullptr);
  uint32_t naps = 0;
  int nap = 0;
  for (;;) {
    bool taken = false;
    for (int attempt = 0; attempt < attempts && !taken; ++attempt) {
      taken = tryWord(word->spinWord);
    }
    if (taken) break;
    if (bound) {
      dbNap(context, &nap);
    } else {
      rtHooks().sleepMillis(kUnboundNapMs);
    }
    ++naps;
  }
  ++word->lockCount;
  word->napTotal += naps;
}

void latchUnlockWord(DsmContext* context, LatchEntry* word) {
  if (context && context->environment && context->environment->privateMemory) return;
  if (word->kind != kLatchSpin) dbFatalMessage(context, kMsgLatchReleaseKind, {{word->number}});
  freeWord(word->spinWord);
}

namespace {

constexpr size_t kServerTypeOffset = 64;
constexpr int32_t kServerOrdinary = 1;

// The API lock serialises the calls of the users of one server process of
// server type 1; no other process takes it.
bool apiLockApplies(const DsmContext* context) {
  const DbEnvironment* environment = context ? context->environment : nullptr;
  if (!environment || environment->privateMemory || environment->stop ||
      !environment->serverEntry) {
    return false;
  }
  // Copied out bytewise, as the entry is addressed by byte offset and not through a typed
  // structure.
  int32_t type = 0;
  std::memcpy(&type, environment->serverEntry + kServerTypeOffset, sizeof type);
  return type == kServerOrdinary;
}

}  // namespace

// 0 means not taken, either because the lock does not apply here or because wait is 0 and the word
// was busy. latchApiUnlock does not check who took the word, so it may be called only after a
// result of 1.
int latchApiLock(DsmContext* context, uint32_t* word, int wait) {
  if (!apiLockApplies(context)) return 0;
  if (!wait) return tryWord(*word) ? 1 : 0;
  spinTake(context, *word, 0, nullptr);
  return 1;
}

void latchApiUnlock(DsmContext* context, uint32_t* word) {
  if (apiLockApplies(context)) freeWord(*word);
}

uint32_t dbActivityCount(DsmContext* context, int selector, int index, int mode) {
  if (privateEnvironment(context)) return 0;
  LatchTable* latches = table(context);
  uint32_t* counters = selector == 0 ? latches->waitCounters : latches->grantCounters;
  const int size = selector == 0 ? kWaitCodes : 33;
  // An index outside the chosen array gives 0, which the caller cannot tell from a counter still
  // at 0. In mode 1 a counter at 7 returns 7 and becomes 8.
  if (index < 0 || index >= size) return 0;
  std::atomic_ref<uint32_t> counter(counters[index]);
  return mode == 1 ? counter.fetch_add(1, std::memory_order_relaxed)
                   : counter.load(std::memory_order_relaxed);
}

void latchDump(DsmContext* context, const LatchEntry* entry) {
  dbLogMessage(context, "%LLatch causing problem: %x, id %d, type %d",
               {{static_cast<const void*>(entry), entry->number, entry->kind}});
  if (privateEnvironment(context)) return;
  const auto* bytes = reinterpret_cast<const uint8_t*>(table(context));
  // 32 entries of 128 bytes make 256 lines of 16 bytes; the counters and groups behind the entries
  // are not dumped.
  for (int line = 0; line < kLatches * 128 / 16; ++line) {
    std::string text = "%L";
    char hex[4];
    for (int i = 0; i < 16; ++i) {
      std::snprintf(hex, sizeof hex, "%02x ", bytes[line * 16 + i]);
      text += hex;
    }
    // The text serves as the format itself, which works because only hex digits and spaces follow
    // the leading code.
    dbLogMessage(context, text.c_str());
  }
}

uint32_t latchWordClear(uint32_t* word) {
  return std::atomic_ref<uint32_t>(*word).exchange(0, std::memory_order_acq_rel);
}

void latchSuspend(DsmContext* context, int latch, int16_t* saved) {
  if (privateEnvironment(context)) return;
  UserControl* user = context->user;
  LatchEntry* entry = &table(context)->entries[latch];
  // The extra entry makes up for the one the release drops, so the latch keeps its place on the
  // stack while it is free. At depth 3, the push gives 4 and the release 3 again.
  push(user, static_cast<uint32_t>(latch));
  ++user->suspended;
  *saved = entry->nesting;
  // Cleared before the release, for the count belongs to the next holder from then on; the old
  // value is kept by the caller for latchResume.
  entry->nesting = 0;
  latchReleaseEntry(context, entry);
}

void latchResume(DsmContext* context, int latch, int16_t saved) {
  if (privateEnvironment(context)) return;
  UserControl* user = context->user;
  // A latch that was held has a nesting of at least 1, so 0 means there was no matching
  // latchSuspend.
  if (saved == 0) inconsistency(context, kMsgLatchResumeUnsaved, {{latch}});
  LatchEntry* entry = &table(context)->entries[latch];
  latchAcquireEntry(context, entry);
  entry->nesting = saved;
  // The take pushed a second entry for a latch whose place was kept by latchSuspend; dropping it
  // restores the earlier depth.
  --user->latchDepth;
  --user->suspended;
}

// Lets two latches be released in the order they were taken: with 1 and 4 on the stack, the swap
// puts 1 on top and latchUnlock accepts it first. Nothing happens with fewer than two entries.
void latchSwapTop(DsmContext* context) {
  if (privateEnvironment(context)) return;
  UserControl* user = context->user;
  if (user->latchDepth < 2) return;
  std::swap(user->latchStack[user->latchDepth - 1], user->latchStack[user->latchDepth - 2]);
}

int latchReleaseAll(DsmContext* context, UserControl* user) {
  if (privateEnvironment(context) || !user || user->latchDepth == 0) return 0;
  // A suspended latch is already free and only keeps a stack entry, so one entry is dropped for
  // each without a release.
  while (user->suspended > 0) {
    --user->latchDepth;
    --user->suspended;
  }
  if (user->latchDepth <= 0) return 0;
  dbSetShutdownState(context, 2);
  UserControl* own = context->user;
  // The release functions check ownership against context->user, so the context borrows the given
  // user until the loop is done.
  context->user = user;  // acting as that user
  int released = 0;
  while (user->latchDepth > 0 && released < kReleaseAllLimit) {
    const uint32_t top = user->latchStack[user->latchDepth - 1];
    // Undoes the coding of latchLockGroupMember: 1536 has low byte 0 for the group and 6 above it,
    // which gives member 5. Members of a group that is not enabled were pushed as latch numbers
    // and take the other branch.
    if (top > 254) {
      dbMessageNumber(context, kMsgMemberReleasedAtExit, {{top}});
      latchUnlockGroupMember(context, static_cast<int>(top & 0xFF), static_cast<int>(top >> 8) - 1);
    } else {
      dbMessageNumber(context, kMsgLatchReleasedAtExit, {{top}});
      LatchEntry* entry = &table(context)->entries[top];
      // The latch is given up whole, however deeply it was nested, and the next holder must not
      // find an old count.
      entry->nesting = 0;
      latchReleaseEntry(context, entry);
    }
    ++released;
  }
  context->user = own;
  return released;
}

void latchDequeueUser(DsmContext* context) {
  if (privateEnvironment(context)) return;
  UserControl* user = context->user;
  const int latch = user->waitLatch;
  // waitLatch is 0 while the user waits for nothing.
  if (latch <= 0 || latch >= kLatches) return;
  LatchEntry* entry = &table(context)->entries[latch];
  if (entry->kind != kLatchQueued && entry->kind != kLatchQueuedChecked) return;
  spinTake(context, entry->spinWord, latch, &entry->spinOwner);
  ShmPtr previous = 0;
  // The links run one way, so the predecessor is carried along. From A, B, C, removing B links A
  // to C, and removing C makes B the tail. A user already dequeued by a waker is simply not found.
  for (ShmPtr link = entry->queueHead; link;) {
    UserControl* queued = userAt(context, link);
    if (queued == user) {
      if (previous) {
        userAt(context, previous)->latchQueueLink = queued->latchQueueLink;
      } else {
        entry->queueHead = queued->latchQueueLink;
      }
      if (entry->queueTail == link) entry->queueTail = previous;
      break;
    }
    previous = link;
    link = queued->latchQueueLink;
  }
  user->latchQueueLink = 0;
  UserControl* passOn = nullptr;
  // The user had been woken for this latch but leaves without taking it. Its wake-up goes to the
  // next in the queue, who might otherwise sleep on beside a free latch.
  if (user->wakingLatch == latch && entry->queueHead) passOn = dequeueFirst(context, entry);
  user->waitLatch = 0;
  freeWord(entry->spinWord);
  if (passOn) wakeWaiter(context, entry, passOn);
}

void latchHolderCheck(DsmContext* context, int latch) {
  if (privateEnvironment(context)) return;
  const LatchEntry& entry = table(context)->entries[latch];
  // A queued latch can have one user holding it and another holding its spin word, so both are
  // checked.
  if (entry.holder >= 0) userProcessCheck(context, latch, entry.holder);
  if (entry.spinOwner >= 0) userProcessCheck(context, latch, entry.spinOwner);
}

void dbNap(DsmContext* context, int* nap) {
  const DbSharedControl* control =
      context && context->environment ? context->environment->control : nullptr;
  const int first = control ? control->firstNap : 10;
  const int maximum = control && control->maxNap > 0 ? control->maxNap : kDefaultMaxNap;
  // The caller keeps the nap between rounds, and 0 starts the series. With a first nap of 10 and a
  // maximum of 5000 it runs 10, 20, 40 up to 2560 and 5120, then stays there; 5120 is slept as
  // 5000 and 120.
  if (*nap == 0) *nap = first;
  const uint16_t kind = context && context->environment ? context->environment->processKind : 0;
  const bool exempt = processOutlastsShutdown(kind);
  for (int remaining = *nap; remaining > 0;) {
    // Looked at before each slice, so a shutdown during a long nap is noticed after at most one
    // slice. Process kinds that outlast the shutdown sleep on.
    if (dbShutdownState(context) == 2 && !exempt) dsmThrowFatal(context, 0, 2);
    const int slice = std::min(remaining, maximum);
    rtHooks().sleepMillis(static_cast<uint32_t>(slice));
    remaining -= slice;
  }
  if (*nap < maximum) *nap *= 2;
}

// One unbroken sleep, without the shutdown check of dbNap.
void dbSleepMs(DsmContext*, uint32_t milliseconds) { rtHooks().sleepMillis(milliseconds); }

extern "C" void utsleep_r(int seconds) {
  // Zero and negative values return at once; a negative one would otherwise turn into a huge
  // unsigned time.
  if (seconds > 0) rtHooks().sleepMillis(static_cast<uint32_t>(seconds) * 1000);
}
