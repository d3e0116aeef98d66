#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/reentrant_lock.h"

using kv::platform::ReentrantLock;

// Threads that take the lock twice over (re-entry) and bump a plain counter
// lose no increment, and no two are ever inside at once.
TEST(ReentrantLock, ExcludesOtherThreadsAcrossReEntry) {
  ReentrantLock lock;
  long counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  constexpr int kThreads = 4, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard outer(lock);
        if (inside.fetch_add(1) != 0) overlapped = true;
        {
          std::lock_guard inner(lock);
          ++counter;
        }
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  EXPECT_FALSE(overlapped.load());
}

// A try from another thread fails while the lock is held at any depth and
// succeeds once the last level is released; the holder's own try re-enters.
TEST(ReentrantLock, TryLockSeesEveryLevelOfTheHolder) {
  ReentrantLock lock;
  auto other_thread_gets_it = [&] {
    bool got = false;
    std::thread([&] {
      got = lock.try_lock();
      if (got) lock.unlock();
    }).join();
    return got;
  };
  lock.lock();
  ASSERT_TRUE(lock.try_lock());  // depth 2
  EXPECT_FALSE(other_thread_gets_it());
  lock.unlock();  // depth 1
  EXPECT_FALSE(other_thread_gets_it());
  lock.unlock();
  EXPECT_TRUE(other_thread_gets_it());
}

// A waiter sleeping on a held lock is woken by the release and gets it.
TEST(ReentrantLock, WakesAWaiter) {
  ReentrantLock lock;
  std::atomic<bool> started{false}, got{false};
  lock.lock();
  std::thread waiter([&] {
    started = true;
    std::lock_guard guard(lock);
    got = true;
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got.load());
  lock.unlock();
  waiter.join();
  EXPECT_TRUE(got.load());
}
