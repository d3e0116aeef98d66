// The wait protocol over the semaphores: the login semaphore and its nested
// holds, an attach to a database that is not running, waking a user and
// the queues of waiting users.
#include <gtest/gtest.h>

#include "devevoza/dbmgr/env/waits.h"
#include "env_fixture.h"

using namespace envtest;

namespace {

// The -1 stays in place if sem_getvalue fails without storing a value, and since the tests expect
// 0 or 1, such a failure shows up as a wrong count.
int count(sem_t* handle) {
  int value = -1;
  sem_getvalue(handle, &value);
  return value;
}

// Two contexts on one shared environment: c opens it and other attaches as a second user, so a
// test can act through one and watch the effect through the other.
class WaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = uniquePath();
    ASSERT_EQ(openShared(c, path), 0);
    ASSERT_EQ(attachShared(other, path, 1), 0);
  }
  // Both contexts must give up their semaphores and detach before the last line, which expects
  // that no object of this path is left behind.
  void TearDown() override {
    semReleaseAll(other.context);
    dbShmDetach(other.context);
    semReleaseAll(c.context);
    dbShmDetach(c.context);
    EXPECT_EQ(leftoverObjects(path), 0);
  }
  Context c;
  Context other;
  std::string path;
};

TEST_F(WaitTest, LoginSemaphoreIsHeldByItsCreatorUntilReadyAndNestsPerContext) {
  ASSERT_EQ(semLoginCreate(c.context), 0);
  EXPECT_EQ(semLoginCreate(c.context), -1);  // one per environment
  sem_t* login = c.env()->semaphores->login;
  EXPECT_EQ(c.context->loginHolds, 1);
  EXPECT_EQ(count(login), 0);
  EXPECT_EQ(semRdyLog(c.context), 0);
  EXPECT_EQ(c.context->loginHolds, 0);
  EXPECT_EQ(count(login), 1);
  EXPECT_EQ(semRdyLog(c.context), -1);

  ASSERT_EQ(semLoginOpen(other.context), 0);
  EXPECT_EQ(semLockLog(other.context, 0), 0);
  EXPECT_EQ(semLockLog(other.context, 0), 0);  // the second take does not wait
  EXPECT_EQ(other.context->loginHolds, 2);
  EXPECT_EQ(count(login), 0);
  EXPECT_EQ(semUnlkLog(other.context), 0);
  EXPECT_EQ(count(login), 0);  // the first release only lowers the count
  EXPECT_EQ(semUnlkLog(other.context), 0);
  EXPECT_EQ(count(login), 1);
  EXPECT_EQ(semUnlkLog(other.context), 0);  // nothing held: nothing posted
  EXPECT_EQ(count(login), 1);
}

TEST(LoginSemaphore, AttachToADatabaseThatIsNotRunningGives1423) {
  Context c;
  c.context->environment = dbEnvironmentNew();
  c.env()->path = uniquePath();
  c.env()->control->totalSlots = 4;
  EXPECT_NE(semLoginOpen(c.context), 0);
  // The log must hold exactly this one message, with the database path as its only text, so a
  // second message from the failed open would fail here too.
  ASSERT_EQ(c.log.numbers(), std::vector<int>{kMsgNotRunning});
  EXPECT_EQ(c.log.messages.at(0).texts, std::vector<std::string>{c.env()->path});
  EXPECT_EQ(semLockLog(c.context, 0), -1);
}

// One wake attempt: the two codes are planted in the target, code is what the waker passes, and
// message picks which set of expectations applies.
struct WakeCase {
  const char* name;
  uint8_t waitCode;
  uint8_t wokenCode;
  int code;
  int message;  // 0: woken
};

TEST_F(WaitTest, WakingChecksTheTargetsWaitAndMarksInconsistencies) {
  const WakeCase cases[] = {
      {"matching code", kWaitLock, 0, kWaitLock, 0},
      {"other code", kWaitTransaction, 0, kWaitLock, kMsgWakeWrongCode},
      {"already woken", kWaitLock, kWaitLock, kWaitLock, kMsgWakeAlreadyWoken},
  };
  // The wake goes through c while the target belongs to other, so handle is the semaphore that
  // other would sleep on, seen from the waker's side.
  UserControl* target = other.context->user;
  sem_t* handle = usrSemaphore(c.context, target);
  for (const WakeCase& k : cases) {
    c.log.messages.clear();
    c.control()->shutdownState = 0;
    target->waitCode = k.waitCode;
    target->wokenCode = k.wokenCode;
    usrWakeUser(c.context, target, k.code);
    if (k.message == 0) {
      EXPECT_EQ(target->wokenCode, k.waitCode) << k.name;
      EXPECT_EQ(count(handle), 1) << k.name;
      EXPECT_EQ(c.control()->shutdownState, 0) << k.name;
    } else {
      EXPECT_EQ(c.log.numbers(), std::vector<int>{k.message}) << k.name;
      EXPECT_EQ(c.control()->shutdownState, 2) << k.name;
      EXPECT_EQ(count(handle), 0) << k.name;
    }
    // The matching case leaves the semaphore at 1 while the cases after it expect 0, so each round
    // must end with a reset.
    usrSemReset(other.context);
  }
  c.control()->shutdownState = 0;
  c.log.messages.clear();
  usrWakeUser(c.context, c.context->user, kWaitLock);
  EXPECT_EQ(c.log.numbers(), std::vector<int>{kMsgWakeSelf});
}

TEST_F(WaitTest, QueueWakesTheUsersAwaitingItsObjectAndRemoveUnlinks) {
  Context third;
  ASSERT_EQ(attachShared(third, path, 2), 0);
  DbSharedControl* control = c.control();
  UserControl* users[] = {other.context->user, third.context->user};
  const int32_t awaited[] = {41, 42};
  // Each user is pushed at the head: it links to the old head, then becomes the head. The result
  // is users[1] (awaiting 42) in front of users[0] (awaiting 41), so the wake for 41 has to pass
  // over an entry that does not match and unlink the one behind it.
  for (int i = 0; i < 2; ++i) {
    users[i]->waitCode = kWaitTransaction;
    users[i]->awaited[1] = awaited[i];
    users[i]->waitLink = control->transactionWaitQueue;
    control->transactionWaitQueue = users[i]->self;
  }
  const int32_t object = 41;
  usrWakeQueue(c.context, &control->transactionWaitQueue, &object, kWaitTransaction);
  EXPECT_EQ(users[0]->wokenCode, kWaitTransaction);
  EXPECT_EQ(users[1]->wokenCode, 0);
  EXPECT_EQ(control->transactionWaitQueue, users[1]->self);
  usrWaitQueueRemove(c.context, MTL_TXT, users[1], &control->transactionWaitQueue, nullptr);
  EXPECT_EQ(control->transactionWaitQueue, 0u);
  EXPECT_EQ(users[1]->waitCode, 0);
  EXPECT_EQ(users[1]->awaited[1], 0);
  // TearDown knows nothing of this local context, so it must release and detach here, or its
  // objects would still exist when the fixture counts the leftovers. Clearing the pointer after
  // the free keeps it from dangling when third is destroyed.
  semReleaseAll(third.context);
  dbShmDetach(third.context);
  dbEnvironmentFree(third.context->environment);
  third.context->environment = nullptr;
}

TEST(UserStop, StopFlagGivesMessage723AndMinus1218) {
  Context c;
  // The check has to cope with a context that has not been given an environment yet, and then
  // reports no stop.
  EXPECT_EQ(dbUserStopCheck(c.context), 0);
  c.context->environment = dbEnvironmentNew();
  c.env()->stop = true;
  EXPECT_EQ(dbUserStopCheck(c.context), -1218);
  EXPECT_EQ(c.log.numbers(), std::vector<int>{kMsgUserMustStop});
}

}  // namespace
