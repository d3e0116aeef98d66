// Latches between forked processes of one database: a shared counter under
// latch 7 keeps every increment, spinning or queued on the slot semaphores,
// and a holder killed inside the latch ends its waiters with the database
// marked as shutting down instead of hanging them. A holder killed while it
// holds the login semaphore is taken over by its waiters, one at a time.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

#include "devevoza/dbmgr/env/waits.h"
#include "env_fixture.h"

using namespace envtest;

namespace {

constexpr int kProcesses = 4;
constexpr int kIncrements = 100000;

// Runs `body` in a child process that ends with its result; the fatal exit
// of the runtime ends it with the unwind's status.
pid_t forkChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int status = 99;
  try {
    status = body();
  } catch (const RuntimeUnwind& unwind) {
    status = unwind.status;
  } catch (...) {
    status = 98;
  }
  _exit(status);
}

// The exit statuses of the children (-1 for one killed by a signal, -2 for
// one still running at the deadline, which is then killed).
std::vector<int> waitAll(const std::vector<pid_t>& pids, int seconds) {
  std::vector<int> statuses(pids.size(), -2);
  std::vector<bool> done(pids.size(), false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  size_t left = pids.size();
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    for (size_t i = 0; i < pids.size(); ++i) {
      int status = 0;
      if (done[i] || waitpid(pids[i], &status, WNOHANG) != pids[i]) continue;
      done[i] = true;
      --left;
      statuses[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (size_t i = 0; i < pids.size(); ++i) {
    if (!done[i]) {
      kill(pids[i], SIGKILL);
      waitpid(pids[i], nullptr, 0);
    }
  }
  return statuses;
}

class LatchConcurrent : public ::testing::TestWithParam<int32_t> {
 protected:
  void SetUp() override {
    path = uniquePath();
    SharedSettings settings;
    settings.spinCount = GetParam();
    ASSERT_EQ(openShared(creator, path, settings), 0);
  }
  void TearDown() override {
    semReleaseAll(creator.context);
    dbShmDetach(creator.context);
    EXPECT_EQ(leftoverObjects(path), 0);
  }
  // A zeroed shared word and its pointer.
  ShmPtr sharedWord(uint64_t** address) {
    *address = static_cast<uint64_t*>(
        stCarveZeroed(creator.context, creator.env()->shm->poolHeader, sizeof(uint64_t)));
    return stSharedPointer(creator.context, *address);
  }

  Context creator;
  std::string path;
};

TEST_P(LatchConcurrent, ProcessesKeepEveryIncrementOfASharedCounter) {
  uint64_t* counter = nullptr;
  const ShmPtr counterPointer = sharedWord(&counter);
  uint64_t* arrived = nullptr;
  const ShmPtr arrivedPointer = sharedWord(&arrived);
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcesses; ++i) {
    pids.push_back(forkChild([&, slot = i + 1] {
      Context self;
      if (attachShared(self, path, slot) != 0) return 10;
      auto* shared = static_cast<uint64_t*>(stAddress(self.context, counterPointer));
      // All start together, so that they meet inside the latch.
      std::atomic_ref<uint64_t> start(*static_cast<uint64_t*>(stAddress(self.context, arrivedPointer)));
      start.fetch_add(1);
      while (start.load() < kProcesses) {
      }
      for (int n = 0; n < kIncrements; ++n) {
        latchLock(self.context, MTL_GST);
        *shared = *shared + 1;  // a lost update shows a broken latch
        latchUnlock(self.context, MTL_GST);
      }
      return self.context->user->latchDepth == 0 ? 0 : 11;
    }));
  }
  EXPECT_EQ(waitAll(pids, 240), std::vector<int>(kProcesses, 0));
  EXPECT_EQ(*counter, uint64_t{kProcesses} * kIncrements);
  EXPECT_EQ(creator.control()->shutdownState, 0);
  const LatchEntry& entry = creator.env()->latches->entries[MTL_GST];
  EXPECT_EQ(entry.holder, -1);
  EXPECT_EQ(entry.queueHead, 0u);
}

TEST_P(LatchConcurrent, AHolderKilledInsideTheLatchEndsItsWaitersWithAShutdown) {
  uint64_t* ready = nullptr;
  const ShmPtr readyPointer = sharedWord(&ready);
  const pid_t holder = forkChild([&] {
    Context self;
    if (attachShared(self, path, 1) != 0) return 10;
    latchLock(self.context, MTL_GST);
    std::atomic_ref<uint64_t>(*static_cast<uint64_t*>(stAddress(self.context, readyPointer)))
        .store(1);
    for (;;) pause();
  });
  std::atomic_ref<uint64_t> readyFlag(*ready);
  for (int i = 0; i < 2000 && readyFlag.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(readyFlag.load(), 1u);

  std::vector<pid_t> waiters;
  for (int slot = 2; slot <= 3; ++slot) {
    waiters.push_back(forkChild([&, slot] {
      Context self;
      if (attachShared(self, path, slot) != 0) return 10;
      latchLock(self.context, MTL_GST);
      return 5;  // the latch of a dead holder must never be had
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(waitAll(waiters, 60), std::vector<int>(2, 2));
  EXPECT_EQ(creator.control()->shutdownState, 2);
}

INSTANTIATE_TEST_SUITE_P(SpinCounts, LatchConcurrent, ::testing::Values(0, 100),
                         [](const auto& info) {
                           return info.param == 0 ? std::string("Queued")
                                                  : "Spin" + std::to_string(info.param);
                         });

// The process named as the login semaphore's holder.
pid_t holderPid(const Context& c) {
  return static_cast<pid_t>(std::atomic_ref<uint64_t>(c.control()->loginHolder).load() & 0xFFFFFFFFu);
}

TEST(LoginConcurrent, AHolderKilledHoldingTheLoginSemaphoreIsTakenOverByOneWaiterAtATime) {
  Context creator;
  const std::string path = uniquePath();
  ASSERT_EQ(openShared(creator, path), 0);
  ASSERT_EQ(semLoginCreate(creator.context), 0);
  EXPECT_EQ(holderPid(creator), getpid());
  ASSERT_EQ(semRdyLog(creator.context), 0);
  EXPECT_EQ(holderPid(creator), 0);
  auto* words = static_cast<int32_t*>(
      stCarveZeroed(creator.context, creator.env()->shm->poolHeader, 2 * sizeof(int32_t)));
  const ShmPtr wordsPointer = stSharedPointer(creator.context, words);
  // words[0]: the holder has the semaphore; words[1]: waiters inside it.
  auto attached = [&](Context& self, int slot) {
    return attachShared(self, path, slot) == 0 && semLoginOpen(self.context) == 0;
  };
  const pid_t holder = forkChild([&] {
    Context self;
    if (!attached(self, 1) || semLockLog(self.context, 0) != 0) return 10;
    std::atomic_ref<int32_t>(static_cast<int32_t*>(stAddress(self.context, wordsPointer))[0])
        .store(1);
    for (;;) pause();
  });
  std::atomic_ref<int32_t> held(words[0]);
  for (int i = 0; i < 2000 && held.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(held.load(), 1);
  EXPECT_EQ(holderPid(creator), holder);

  std::vector<pid_t> waiters;
  for (int slot = 2; slot <= 3; ++slot) {
    waiters.push_back(forkChild([&, slot] {
      Context self;
      if (!attached(self, slot)) return 10;
      if (semLockLog(self.context, 0) != 0) return 11;
      std::atomic_ref<int32_t> inside(
          static_cast<int32_t*>(stAddress(self.context, wordsPointer))[1]);
      const bool alone = inside.fetch_add(1) == 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      inside.fetch_sub(1);
      if (semUnlkLog(self.context) != 0) return 12;
      return alone ? 0 : 13;
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (pid_t waiter : waiters) EXPECT_EQ(waitpid(waiter, nullptr, WNOHANG), 0);  // still waiting
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(waitAll(waiters, 30), std::vector<int>(2, 0));

  // Released by the last waiter: taken at once, and named while held.
  Context late;
  ASSERT_TRUE(attached(late, 4));
  ASSERT_EQ(semLockLog(late.context, 0), 0);
  EXPECT_EQ(holderPid(late), getpid());
  EXPECT_EQ(semUnlkLog(late.context), 0);
  EXPECT_EQ(holderPid(late), 0);
  semReleaseAll(late.context);
  dbShmDetach(late.context);
  semReleaseAll(creator.context);
  dbShmDetach(creator.context);
  EXPECT_EQ(leftoverObjects(path), 0);
}

}  // namespace
