// Lock waits: a waiter whose time passes ends its own wait (-1217 in an
// environment of kind 2, else -1218), a release wakes a waiter in another
// thread, and two processes waiting for each other both end by time-out and
// go on with later work.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lock_fixture.h"

using namespace locktest;

namespace KV_TEST_FILE_ID {

constexpr int32_t kTable = 20;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class LockWait : public SharedUsers {};

struct TimeoutCase {
  const char* name;
  int environmentKind;
  int expected;
};

TEST_F(LockWait, WaiterPastItsTimeEndsItsOwnWaitByEnvironmentKind) {
  const TimeoutCase cases[] = {
      {"kind 2", 2, kLkConflictNoWait},
      {"kind 1", 1, kLkStop},
  };
  usrSetLockWaitPollMs(200);
  DsmContext* a = creator->context;
  DsmContext* b = attach(1);
  ASSERT_EQ(request(a, kTable, 1, kLockX), 0);
  for (const TimeoutCase& c : cases) {
    b->environment->environmentKind = c.environmentKind;
    b->user->lockWaitTimeout = 1;
    const auto start = Clock::now();
    EXPECT_EQ(lkLockRecord(b, kTable, 1, kLockX, "test"), c.expected) << c.name;
    EXPECT_GE(secondsSince(start), 1.0) << c.name;
    EXPECT_LT(secondsSince(start), 5.0) << c.name;
    // The cancelled request leaves nothing behind.
    EXPECT_EQ(b->user->waitCode, 0) << c.name;
    EXPECT_EQ(own(b, kTable, 1), nullptr) << c.name;
    EXPECT_EQ(table()->inUse, 1) << c.name;
  }
  EXPECT_GT(dvzfake::waitDoublePolls(), 2);
}

TEST_F(LockWait, ConcurrentReleaseInAnotherThreadGrantsTheWaiter) {
  DsmContext* a = creator->context;
  DsmContext* b = attach(1);
  ASSERT_EQ(request(a, kTable, 2, kLockX), 0);
  std::atomic<int> result{99};
  std::thread waiter([&] { result = lkLockRecord(b, kTable, 2, kLockS, "test"); });
  // The waiter is queued once the wait routine has been called.
  while (dvzfake::waitDoubleCalls() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  release(a, kTable, 2);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
  LockEntry* granted = own(b, kTable, 2);
  ASSERT_NE(granted, nullptr);
  EXPECT_EQ(granted->flags, kLockS);
}

// A record-access (RGET) request that conflicts waits on the semaphore
// inside the request until the holder lets go.
TEST_F(LockWait, ConcurrentRecordAccessWaitsInsideTheRequest) {
  DsmContext* a = creator->context;
  DsmContext* b = attach(1);
  const LockKey key{8, 5};
  ASSERT_EQ(lkLockAndWait(a, &key, kLockX), 0);
  const uint32_t before = dbActivityCount(a, 0, kWaitRget, 0);
  std::atomic<int> result{99};
  std::thread reader([&] { result = lkLockAndWait(b, &key, kLockS); });
  while (dbActivityCount(a, 0, kWaitRget, 0) == before) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(result.load(), 99);
  lkReleaseKind3(a, &key);
  reader.join();
  EXPECT_EQ(result.load(), 0);
  lkReleaseKind3(b, &key);
  EXPECT_EQ(table()->inUse, 0);
}

// Runs `body` in a child process that ends with its result.
pid_t forkChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  int status = 99;
  try {
    status = body();
  } catch (...) {
    status = 98;
  }
  _exit(status);
}

int waitChild(pid_t pid, int seconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -2;
}

// A locks r1 then asks r2, B locks r2 then asks r1: no detector exists, so
// both end by their 2 s time-out with -1217 and both go on.
TEST_F(LockWait, ConcurrentDeadlockEndsBothWaitersByTimeOut) {
  auto* arrived = static_cast<uint32_t*>(
      stCarveZeroed(creator->context, creator->env()->shm->poolHeader, 2 * sizeof(uint32_t)));
  const ShmPtr arrivedPointer = stSharedPointer(creator->context, arrived);
  auto client = [&](int slot, int64_t first, int64_t second) {
    return forkChild([=, this] {
      usrSetLockWaitPollMs(1000);
      Context self;
      if (envtest::attachShared(self, path, slot) != 0) return 10;
      DsmContext* c = self.context;
      c->user->lockWaitTimeout = 2;
      c->user->transaction = slot;
      if (lkLockRecord(c, kTable, first, kLockX, "first") != 0) return 11;
      auto* words = static_cast<uint32_t*>(stAddress(c, arrivedPointer));
      // Both hold their first lock before either asks for its second.
      std::atomic_ref<uint32_t> together(words[0]);
      together.fetch_add(1);
      while (together.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto start = Clock::now();
      const int status = lkLockRecord(c, kTable, second, kLockX, "second");
      const double waited = secondsSince(start);
      if (status != kLkConflictNoWait) return 12;
      if (waited < 2.0 || waited > 8.0) return 13;
      // Neither lets go of its first lock before both have timed out.
      std::atomic_ref<uint32_t> ended(words[1]);
      ended.fetch_add(1);
      while (ended.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Later work: the transaction backs out, its locks go, new ones come.
      c->user->transaction = 0;
      lkReleaseAllUserLocks(c, 0);
      if (lkLockRecord(c, kTable, 100 + slot, kLockX, "later") != 0) return 14;
      lkReleaseAllUserLocks(c, 0);
      return 0;
    });
  };
  const pid_t a = client(1, 1, 2);
  const pid_t b = client(2, 2, 1);
  EXPECT_EQ(waitChild(a, 30), 0);
  EXPECT_EQ(waitChild(b, 30), 0);
  EXPECT_EQ(table()->inUse, 0);
  EXPECT_EQ(creator->control()->shutdownState, 0);
}

}  // namespace
