// The lock manager between users of one shared database: the conflict
// matrix of table locks, record locks with their queues, upgrades, limbo,
// the transaction end, purge locks and a full lock table.
#include <gtest/gtest.h>

#include "lock_fixture.h"

using namespace locktest;

namespace {

constexpr int32_t kTable = 10;
// The order is the index order of kMatrix's rows and columns, so a mode can only move here
// together with its row and its column there.
constexpr int kModes[] = {kLockIS, kLockIX, kLockS, kLockSIX, kLockX};

// held \ requested, 1 = conflict.
constexpr int kMatrix[5][5] = {
    {0, 0, 0, 0, 1},
    {0, 0, 1, 1, 1},
    {0, 1, 0, 1, 1},
    {0, 1, 1, 1, 1},
    {1, 1, 1, 1, 1},
};

// The matrix is symmetric, so this test would not notice held and requested being swapped in a
// call to lkModesConflict.
TEST(LockModes, ConflictMatrixAndModesOutsideTheFiveCountAsExclusive) {
  for (int h = 0; h < 5; ++h) {
    for (int r = 0; r < 5; ++r) {
      EXPECT_EQ(lkModesConflict(kModes[h], kModes[r]), kMatrix[h][r] == 1) << h << " " << r;
    }
    // Mode 0 stands for no lock: it conflicts with nothing on either side, not even with X.
    EXPECT_FALSE(lkModesConflict(0, kModes[h]));
    EXPECT_FALSE(lkModesConflict(kModes[h], 0));
    // Taken as X, the unknown value must conflict even with IS, the weakest of the five.
    EXPECT_TRUE(lkModesConflict(3, kModes[h]));  // 3 is no mode: X
  }
  EXPECT_STREQ(lkModeName(kLockSIX), "SIX");
  // Two-letter names are padded with a blank to the width of "SIX".
  EXPECT_STREQ(lkModeName(kLockIS), "IS ");
}

class LockTable : public SharedUsers {};

TEST_F(LockTable, HeaderAndFreeListAreBuiltInBatches) {
  LockTableHeader* t = table();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(creator->control()->lockEntries, 256);
  EXPECT_EQ(t->inUse, 0);
  // The hash size is chosen by the table itself, so the test reads it and checks only the layout:
  // one chain array cut into equal runs, the run of kind k starting at k * h.
  const int32_t h = t->hashSize;
  EXPECT_GT(h, 0);
  EXPECT_EQ(t->chainBase[0], 0);
  EXPECT_EQ(t->chainBase[1], h);
  EXPECT_EQ(t->chainBase[2], 2 * h);
  EXPECT_EQ(t->chainBase[3], 3 * h);
  int free = 0;
  // Links are shared pointers, not addresses, so stAddress must translate each one for this
  // context; 0 ends the list. The count must equal the 256 entries SetUp asked for.
  for (ShmPtr p = t->freeHead; p != 0; p = static_cast<LockEntry*>(stAddress(creator->context, p))->next) ++free;
  EXPECT_EQ(free, 256);
}

// Table locks: every held mode against every requested mode, between two
// users of the database.
TEST_F(LockTable, TableLockMatrixBetweenTwoUsers) {
  DsmContext* a = creator->context;
  DsmContext* b = attach(1);
  for (int h = 0; h < 5; ++h) {
    for (int r = 0; r < 5; ++r) {
      // The grant is asserted because b's answer means nothing unless a really holds the mode of
      // this row.
      ASSERT_EQ(request(a, kTable, 0, kModes[h], kLockKindTable), 0);
      const int expected = kMatrix[h][r] ? kLkConflictNoWait : 0;
      EXPECT_EQ(request(b, kTable, 0, kModes[r] | kLockRequestNoWait, kLockKindTable), expected)
          << lkModeName(kModes[h]) << " held, " << lkModeName(kModes[r]) << " asked";
      // Both users start the next pair with nothing held; otherwise a's next request would change
      // the lock it already has instead of taking a fresh one.
      lkReleaseAllUserLocks(a, 0);
      lkReleaseAllUserLocks(b, 0);
      EXPECT_EQ(table()->inUse, 0);
    }
  }
}

TEST_F(LockTable, VirtualTablesAndNegativeRecordIdsAreNeverLocked) {
  // The status is 0, the same as for a grant, so only the entry count below shows that no lock was
  // made.
  EXPECT_EQ(request(creator->context, -16390, 5, kLockX), 0);
  EXPECT_EQ(request(creator->context, kTable, -5, kLockX), 0);
  EXPECT_EQ(table()->inUse, 0);
}

TEST_F(LockTable, TwoShareHoldersQueueAnExclusiveUntilBothRelease) {
  DsmContext* a = creator->context;
  DsmContext* b = attach(1);
  DsmContext* c = attach(2);
  ASSERT_EQ(request(a, kTable, 7, kLockS), 0);
  ASSERT_EQ(request(b, kTable, 7, kLockS), 0);
  EXPECT_EQ(request(c, kTable, 7, kLockX), kLkQueued);
  EXPECT_EQ(c->user->waitCode, kWaitLock);
  // User 0 is a, the creator on slot 0.
  EXPECT_EQ(c->user->blockingUser, 0);
  // One share is gone but b's remains, so the exclusive request has to stay queued and c must not
  // be woken yet.
  release(a, kTable, 7);
  LockEntry* waiting = own(c, kTable, 7);
  ASSERT_NE(waiting, nullptr);
  EXPECT_TRUE(waiting->flags & kLockQueued);
  EXPECT_EQ(c->user->wokenCode, 0);
  // The last release does the granting itself: it clears the queued flag in c's existing entry and
  // sets c's woken code before c runs any code of its own.
  release(b, kTable, 7);
  EXPECT_FALSE(waiting->flags & kLockQueued);
  EXPECT_EQ(c->user->wokenCode, kWaitLock);
  // The grant's wait ends at once: the double polls, the woken code answers.
  EXPECT_EQ(lkWaitForLock(c, 1, "test"), 0);
  EXPECT_EQ(c->user->waitCode, 0);
}

TEST_F(LockTable, QueuedUpgradeKeepsItsShareUntilGranted) {
  DsmContext* a = creator->context;
  DsmContext* b = attach(1);
  DsmContext* c = attach(2);
  ASSERT_EQ(request(a, kTable, 7, kLockS), 0);
  ASSERT_EQ(request(b, kTable, 7, kLockS), 0);
  // a's own share does not stand in its way; b's does.
  EXPECT_EQ(request(a, kTable, 7, kLockX), kLkQueued);
  LockEntry* upgrade = own(a, kTable, 7);
  ASSERT_NE(upgrade, nullptr);
  // The upgrade reuses a's entry instead of adding a second one. The flags describe the request,
  // while savedFlags keeps the share that is still in force.
  EXPECT_EQ(upgrade->flags & (kLockQueued | kLockUpgradeQueued), kLockQueued | kLockUpgradeQueued);
  EXPECT_EQ(upgrade->savedFlags & kLockModeBits, kLockS);
  // Others judge the upgrade by the share it still holds.
  EXPECT_EQ(request(c, kTable, 7, kLockS), 0);
  EXPECT_EQ(request(c, kTable, 8, kLockX | kLockRequestNoWait), 0);
  // c's share on record 7 has to go first, or it would still block the upgrade once b releases.
  lkReleaseAllUserLocks(c, 0);
  release(b, kTable, 7);
  EXPECT_EQ(upgrade->flags & kLockModeBits, kLockX);
  EXPECT_FALSE(upgrade->flags & kLockQueued);
  EXPECT_EQ(a->user->wokenCode, kWaitLock);
}

TEST_F(LockTable, CancelledUpgradeGoesBackToItsSavedShare) {
  DsmContext* a = creator->context;
  DsmContext* b = attach(1);
  ASSERT_EQ(request(a, kTable, 7, kLockS), 0);
  ASSERT_EQ(request(b, kTable, 7, kLockS), 0);
  ASSERT_EQ(request(a, kTable, 7, kLockX), kLkQueued);
  // Cancelling a queued upgrade takes back only the request. The entry survives with exactly its
  // old flags, so a still holds the share it had before asking.
  usrWaitCancel(a);
  LockEntry* entry = own(a, kTable, 7);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->flags, kLockS);
  EXPECT_EQ(a->user->waitCode, 0);
}

TEST_F(LockTable, ReleaseInsideATransactionIsLimboUntilItsEnd) {
  DsmContext* a = creator->context;
  DsmContext* b = attach(1);
  // A transaction number other than 0 is what makes the release below keep the entry in limbo
  // instead of freeing it.
  a->user->transaction = 5;
  ASSERT_EQ(request(a, kTable, 7, kLockX), 0);
  EXPECT_EQ(request(b, kTable, 7, kLockX), kLkQueued);
  release(a, kTable, 7);
  LockEntry* held = own(a, kTable, 7);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(held->flags & kLockLimbo);
  // A lock in limbo still blocks others, so b sleeps on until the transaction ends.
  EXPECT_EQ(b->user->wokenCode, 0);
  lkReleaseAtTransactionEnd(a);
  EXPECT_EQ(own(a, kTable, 7), nullptr);
  EXPECT_EQ(b->user->wokenCode, kWaitLock);
  LockEntry* granted = own(b, kTable, 7);
  ASSERT_NE(granted, nullptr);
  // The whole flag word is compared, so a leftover queued flag would fail here too.
  EXPECT_EQ(granted->flags, kLockX);
}

TEST_F(LockTable, ExclusiveBecomesShareAtTransactionEndWhenNotReleased) {
  DsmContext* a = creator->context;
  DsmContext* b = attach(1);
  a->environment->environmentKind = 1;  // kind 2 frees every lock at the end
  a->user->transaction = 5;
  ASSERT_EQ(request(a, kTable, 7, kLockX), 0);
  lkReleaseAtTransactionEnd(a);
  LockEntry* kept = own(a, kTable, 7);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->flags & kLockModeBits, kLockS);
  EXPECT_EQ(request(b, kTable, 7, kLockS | kLockRequestNoWait), 0);
  EXPECT_EQ(request(b, kTable, 8, kLockX | kLockRequestNoWait), 0);
  // b drops its share so that its next request is a new one and not an upgrade; the refusal then
  // comes from the share a kept.
  lkReleaseAllUserLocks(b, 0);
  EXPECT_EQ(request(b, kTable, 7, kLockX | kLockRequestNoWait), kLkConflictNoWait);
}

TEST_F(LockTable, DeletedRecordsLockBecomesAPurgeLockThatFindLockFrees) {
  DsmContext* a = creator->context;
  ASSERT_EQ(request(a, kTable, 7, kLockX), 0);
  const LockKey key{kTable, 7};
  lkPurgeLock(a, &key);
  LockTableHeader* t = table();
  // Purge locks hash by user number, not by table and record: the chain is the start of the purge
  // run plus the user number modulo the hash size.
  const int32_t purgeChain = t->chainBase[kLockKindPurge] + a->user->userNumber % t->hashSize;
  ASSERT_NE(t->chains[purgeChain], 0u);
  auto* purged = static_cast<LockEntry*>(stAddress(a, t->chains[purgeChain]));
  EXPECT_EQ(purged->flags, kLockPurge | kLockX);
  EXPECT_EQ(purged->recordId, 7);
  EXPECT_EQ(a->user->lastLock, 0u);
  // The purge lock still occupies an entry, so the count has to be read before the lookup below.
  EXPECT_EQ(t->inUse, 1);
  // This lookup changes the table: it answers null for the purged key and frees the entry on the
  // way.
  EXPECT_EQ(lkFindLock(a, &key), nullptr);
  EXPECT_EQ(t->chains[purgeChain], 0u);
  EXPECT_EQ(t->inUse, 0);
}

struct FullCase {
  const char* name;
  int environmentKind;
  int expected;
};

TEST_F(LockTable, FullTableIssues915AndStopsOrRefusesByEnvironmentKind) {
  const FullCase cases[] = {
      {"kind 2", 2, kLkTableFull},
      {"kind 1", 1, kLkStop},
  };
  DsmContext* a = creator->context;
  for (const FullCase& c : cases) {
    a->environment->environmentKind = c.environmentKind;
    // The overflow mark sticks to the user; left from the first case, it would send the second
    // case's first request straight to the handler.
    a->user->overflowFlags = 0;
    log(a).messages.clear();
    // Without table locking each record lock costs one entry, so records 1 to 256 use up the table
    // and record 1000 is the first to find none free.
    for (int64_t r = 1; r <= 256; ++r) ASSERT_EQ(request(a, kTable, r, kLockS), 0) << r;
    EXPECT_EQ(request(a, kTable, 1000, kLockS), c.expected) << c.name;
    ASSERT_EQ(log(a).numbers(), std::vector<int>{kMsgLockTableFull}) << c.name;
    // The message carries the size of the table, not the record that failed.
    EXPECT_EQ(log(a).messages.at(0).numbers, std::vector<int64_t>{256});
    // An overflowed user goes to the handler at once for its next key.
    EXPECT_EQ(request(a, kTable, 1001, kLockS), c.expected) << c.name;
    lkReleaseAllUserLocks(a, 0);
    EXPECT_EQ(table()->inUse, 0);
  }
}

TEST_F(LockTable, RecordLocksTakeIntentLocksOnceTableLockingIsActive) {
  DsmContext* a = creator->context;
  DsmContext* b = attach(1);
  ASSERT_EQ(request(a, kTable, 7, kLockX), 0);
  // The first S table request activates table locking: a's record lock gets
  // its IX entry, which conflicts with b's S on the table.
  EXPECT_EQ(request(b, kTable, 0, kLockS | kLockRequestNoWait, kLockKindTable), kLkConflictNoWait);
  // Table locking stays switched on although the request that activated it was refused.
  EXPECT_EQ(table()->tableLockingActive, 1);
  // A neighbouring table, where a holds nothing, gives b a share it can really hold.
  ASSERT_EQ(request(b, kTable + 1, 0, kLockS, kLockKindTable), 0);
  // Under b's S table lock its record S locks need no entry of their own.
  const int32_t before = table()->inUse;
  EXPECT_EQ(request(b, kTable + 1, 3, kLockS), 0);
  EXPECT_EQ(table()->inUse, before);
  // Releasing a's locks takes the IX entry along with the record lock, which is why b's share on
  // the table now succeeds.
  lkReleaseAllUserLocks(a, 0);
  EXPECT_EQ(request(b, kTable, 0, kLockS | kLockRequestNoWait, kLockKindTable), 0);
}

struct RaiseCase {
  const char* name;
  int environmentKind;
};

// A share lock raised to exclusive for one change goes back to share when
// the raise is undone, and others may share the record again.
TEST_F(LockTable, UndoingATemporaryRaiseLeavesTheShareLock) {
  const RaiseCase cases[] = {{"kind 2", 2}, {"kind 1", 1}};
  DsmContext* a = creator->context;
  DsmContext* b = attach(1);
  for (const RaiseCase& c : cases) {
    a->environment->environmentKind = c.environmentKind;
    ASSERT_EQ(request(a, kTable, 7, kLockS), 0) << c.name;
    // a is the only holder, so the raise is granted at once and does not queue.
    ASSERT_EQ(request(a, kTable, 7, kLockX), 0) << c.name;
    EXPECT_EQ(request(b, kTable, 7, kLockS | kLockRequestNoWait), kLkConflictNoWait) << c.name;
    const LockKey key{kTable, 7};
    // Naming the exclusive mode undoes only the raise; the entry itself stays, back at share.
    lkReleaseLock(a, &key, kLockX);
    LockEntry* entry = own(a, kTable, 7);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_EQ(entry->flags & kLockModeBits, kLockS) << c.name;
    EXPECT_EQ(request(b, kTable, 7, kLockS | kLockRequestNoWait), 0) << c.name;
    EXPECT_EQ(request(b, kTable, 8, kLockX | kLockRequestNoWait), 0) << c.name;
    // With b's own share gone, the refusal that follows proves that a's share is still in force.
    lkReleaseAllUserLocks(b, 0);
    EXPECT_EQ(request(b, kTable, 7, kLockX | kLockRequestNoWait), kLkConflictNoWait) << c.name;
    lkReleaseAllUserLocks(a, 0);
    lkReleaseAllUserLocks(b, 0);
    EXPECT_EQ(table()->inUse, 0) << c.name;
  }
}

TEST_F(LockTable, ReleasingALockNotHeldIsReported) {
  DsmContext* a = creator->context;
  // Emptying the log first lets the comparison below demand exactly one message.
  log(a).messages.clear();
  // The call still returns 0; the miss shows only in the message, which carries the record number.
  EXPECT_EQ(release(a, kTable, 9), 0);
  ASSERT_EQ(log(a).numbers(), std::vector<int>{kMsgReleaseNotHeld});
  EXPECT_EQ(log(a).messages.at(0).numbers, std::vector<int64_t>{9});
}

TEST_F(LockTable, DatabaseLockSharesExcludeAnExclusiveThatQueues) {
  DsmContext* a = creator->context;
  DsmContext* b = attach(1);
  EXPECT_EQ(lkDatabaseLock(a, kDbLockShare), 0);
  // A second share by the same user is refused rather than counted, so the single unlock below is
  // enough to wake b.
  EXPECT_EQ(lkDatabaseLock(a, kDbLockShare), kLkAlreadyHeld);
  EXPECT_EQ(lkDatabaseLock(b, kDbLockExclusive), kLkQueued);
  EXPECT_EQ(b->user->waitCode, kWaitDatabaseLock);
  EXPECT_EQ(lkDatabaseLock(a, kDbUnlockShare), 0);
  EXPECT_EQ(b->user->wokenCode, kWaitDatabaseLock);
  // Being woken is not a grant here, unlike with record locks: b does not hold the database lock
  // yet and has nothing to unlock.
  EXPECT_EQ(lkDatabaseLock(b, kDbUnlockExclusive), kLkNotHeld);
}

}  // namespace
