// Waiting for another user's transaction in a shared database: who is
// queued, who is refused, the wake at the transaction's end and the
// time-out that takes the waiter off the queue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "dbaccess/wait_double.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/env/waits.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "tests/devevoza_dbmgr_env/env_fixture.h"

namespace {

// Table slots are picked by number & 7: 5 gives slot 5, which SetUp fills, while 6 gives slot 6,
// which stays zeroed, so transaction 6 counts as ended.
constexpr int32_t kRunning = 5;
constexpr int32_t kEnded = 6;

// Two users of one shared database whose environments share a
// transaction table with transaction 5 running for the first user.
class TransactionWait : public ::testing::Test {
 protected:
  void SetUp() override {
    dvzfake::waitDoubleReset();
    path = envtest::uniquePath();
    ASSERT_EQ(envtest::openShared(holder, path), 0);
    ASSERT_EQ(envtest::attachShared(waiter, path, 1), 0);
    // In the shared memory, where both users' processes reach it.
    table = static_cast<TranTable*>(
        stCarveZeroed(holder.context, dbShmTablePool(holder.env()), sizeof(TranTable) + 8 * sizeof(TranEntry)));
    // The mask must be one less than the eight entries carved above, so that number & mask stays
    // inside them.
    table->mask = 7;
    tm.table = stSharedPointer(holder.context, table);
    holder.env()->transactions = &tm;
    waiter.env()->transactions = &tm;
    TranEntry& entry = table->entries[kRunning & 7];
    entry.state = kTranActive;
    entry.number = kRunning;
    // This makes transaction 5 the holder's own, which is why the holder's check of it returns 0
    // where the waiter's is told to queue.
    holder.context->user->transaction = kRunning;
  }
  void TearDown() override {
    // tm is declared after both contexts and so is destroyed before them; the environments must
    // let go of it here.
    holder.env()->transactions = nullptr;
    waiter.env()->transactions = nullptr;
    // The poll interval is set without a context, so one test's shorter value would carry over
    // into the next.
    usrSetLockWaitPollMs(5000);
  }
  UserControl* user() { return waiter.context->user; }
  ShmPtr& queue() { return holder.control()->transactionWaitQueue; }

  envtest::Context holder;
  envtest::Context waiter;
  std::string path;
  TmControl tm{};
  TranTable* table = nullptr;
};

struct CheckCase {
  const char* name;
  int32_t transaction;
  int flags;
  int expected;
  uint8_t waitCode;
};

TEST_F(TransactionWait, CheckQueuesOnlyBehindARunningTransactionOfAnother) {
  // The waiting case has to stay last: the loop does not reset the user, so its wait code would
  // still be set for a later row that expects 0, and the checks after the loop read what it left
  // behind.
  const CheckCase cases[] = {
      {"no lock mode", kRunning, 0, 0, 0},
      {"ended", kEnded, kLockX, 0, 0},
      {"no-wait", kRunning, kLockX | kLockRequestNoWait, kLkConflictNoWait, 0},
      {"waits", kRunning, kLockX, kLkQueued, kWaitTransaction},
  };
  for (const CheckCase& c : cases) {
    EXPECT_EQ(tmCheckTransactionWait(waiter.context, c.transaction, c.flags), c.expected) << c.name;
    EXPECT_EQ(user()->waitCode, c.waitCode) << c.name;
    // kLkQueued only announces a wait. The check fills in the user's wait fields, and
    // tmWaitForTransaction does the linking into the queue.
    EXPECT_EQ(queue(), 0u) << c.name << ": checking never queues";
  }
  EXPECT_EQ(user()->awaited[1], kRunning);
  EXPECT_EQ(user()->blockingUser, holder.context->user->userNumber);
  EXPECT_EQ(tmCheckTransactionWait(holder.context, kRunning, kLockX), 0) << "the own transaction";
}

TEST_F(TransactionWait, AUserWaitingForSomethingElseIsFatal1189AfterTheLatchIsFreed) {
  // Plants a wait of another kind, which the check must neither overwrite nor combine with its
  // own.
  user()->waitCode = kWaitLock;
  EXPECT_TRUE(envtest::fatalStatus(waiter.context, [&] {
                tmCheckTransactionWait(waiter.context, kRunning, kLockX);
              }).has_value());
  EXPECT_EQ(waiter.log.numbers(), std::vector<int>{kMsgConflictingWaits});
  // A depth of 0 after the fatal exit shows that no latch stays held by the user whose call ended.
  EXPECT_EQ(user()->latchDepth, 0);
  EXPECT_EQ(user()->waitCode, kWaitLock);
  user()->waitCode = 0;
}

TEST_F(TransactionWait, TheTransactionsEndWakesItsWaiter) {
  ASSERT_EQ(tmCheckTransactionWait(waiter.context, kRunning, kLockX), kLkQueued);
  // Here 0 means the user is now in the queue; 1 means the transaction had already ended and there
  // is nothing to wait for.
  EXPECT_EQ(tmWaitForTransaction(waiter.context), 0);
  EXPECT_EQ(queue(), user()->self);
  // Zeroing the entry stands in for the transaction's end. It comes before the wake, so that the
  // woken user no longer finds transaction 5 running.
  std::memset(&table->entries[kRunning & 7], 0, sizeof(TranEntry));
  tmWakeTransactionWaiters(holder.context, kRunning);
  EXPECT_EQ(queue(), 0u);
  EXPECT_EQ(user()->wokenCode, kWaitTransaction);
  // The wake came before this call, so it finds wokenCode set, returns 0 and clears both codes,
  // leaving the user free for another wait.
  EXPECT_EQ(lkWaitForLock(waiter.context, 1, "key"), 0);
  EXPECT_EQ(user()->waitCode, 0);
  EXPECT_EQ(user()->wokenCode, 0);
}

TEST_F(TransactionWait, AnEndedTransactionIsNotWaitedFor) {
  ASSERT_EQ(tmCheckTransactionWait(waiter.context, kRunning, kLockX), kLkQueued);
  // The end falls between the check and the wait. No wake would follow for a user who queued now,
  // so the wait must look at the table again and drop the wait code.
  std::memset(&table->entries[kRunning & 7], 0, sizeof(TranEntry));
  EXPECT_EQ(tmWaitForTransaction(waiter.context), 1);
  EXPECT_EQ(queue(), 0u);
  EXPECT_EQ(user()->waitCode, 0);
}

TEST_F(TransactionWait, ATimedOutWaiterLeavesTheQueue) {
  // A short poll lets the waiter notice its time-out soon, instead of only after a 5000 ms
  // interval.
  usrSetLockWaitPollMs(200);
  user()->lockWaitTimeout = 1;
  ASSERT_EQ(tmCheckTransactionWait(waiter.context, kRunning, kLockX), kLkQueued);
  ASSERT_EQ(tmWaitForTransaction(waiter.context), 0);
  // Transaction 5 stays active and nobody wakes the user, so the wait itself must unlink it from
  // the queue. The caller gets the same code as for a refused no-wait request.
  EXPECT_EQ(lkWaitForLock(waiter.context, 1, "key"), kLkConflictNoWait);
  EXPECT_EQ(queue(), 0u);
  EXPECT_EQ(user()->waitCode, 0);
}

}  // namespace
