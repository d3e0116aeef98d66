// A re-entrant lock that costs one compare-and-swap when nobody else holds
// it: the holder's thread id and a depth beside one word that says free,
// held or held with waiters. A waiter sleeps on that word (a futex on Linux), so
// a contended lock does not spin. std::recursive_mutex takes about three
// times the instructions per lock and unlock, and the drivers take such a
// lock several times in every ODBC call.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace kv::platform {

class ReentrantLock {
 public:
  ReentrantLock() = default;
  ReentrantLock(const ReentrantLock&) = delete;
  ReentrantLock& operator=(const ReentrantLock&) = delete;

  void lock() {
    const std::thread::id me = std::this_thread::get_id();
    if (holds(me)) {
      ++depth_;
      return;
    }
    uint32_t seen = kFree;
    if (!state_.compare_exchange_strong(seen, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      wait_for_it(seen);
    take(me);
  }

  bool try_lock() {
    const std::thread::id me = std::this_thread::get_id();
    if (holds(me)) {
      ++depth_;
      return true;
    }
    uint32_t seen = kFree;
    if (!state_.compare_exchange_strong(seen, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      return false;
    take(me);
    return true;
  }

  // Only the holder calls it.
  void unlock() {
    if (--depth_ > 0) return;
    holder_.store(std::thread::id{}, std::memory_order_relaxed);
    if (state_.exchange(kFree, std::memory_order_release) == kContended) state_.notify_one();
  }

 private:
  static constexpr uint32_t kFree = 0, kHeld = 1, kContended = 2;

  // A thread only ever finds its own identity here while it holds the lock:
  // only it writes that identity, it clears it before it lets go, and it
  // never reads an older value than its own last write.
  bool holds(std::thread::id me) const { return holder_.load(std::memory_order_relaxed) == me; }
  void take(std::thread::id me) {
    holder_.store(me, std::memory_order_relaxed);
    depth_ = 1;
  }
  // The word was not free: mark it contended and sleep until a release
  // finds it so and wakes one waiter, who then takes it still marked (it
  // cannot know whether others wait).
  void wait_for_it(uint32_t seen) {
    if (seen != kContended) seen = state_.exchange(kContended, std::memory_order_acquire);
    while (seen != kFree) {
      state_.wait(kContended, std::memory_order_relaxed);
      seen = state_.exchange(kContended, std::memory_order_acquire);
    }
  }

  std::atomic<uint32_t> state_{kFree};
  std::atomic<std::thread::id> holder_{};  // no thread while free
  uint32_t depth_ = 0;  // the holder's alone
};

}  // namespace kv::platform
