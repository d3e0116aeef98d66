#include "platform/lock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kv::platform {

namespace {

void default_order_handler(const RankedMutex& taking, const RankedMutex& held) {
  std::fprintf(stderr, "lock order violation: taking \"%s\" (rank %d) while holding \"%s\" (rank %d)\n",
               taking.name(), static_cast<int>(taking.rank()), held.name(),
               static_cast<int>(held.rank()));
  std::abort();
}

std::atomic<LockOrderHandler> order_handler{&default_order_handler};

#ifdef KV_LOCK_RANK_CHECK
// The locks the calling thread holds, in the order taken; a re-entered lock
// appears once per level. A plain array, not a vector: a thread-local with a
// destructor is destroyed when the thread ends, before the library
// destructors that run at process exit, and those take locks too.
constexpr int kMaxHeld = 64;
struct HeldLocks {
  const RankedMutex* locks[kMaxHeld];
  int count;
  const RankedMutex* const* begin() const { return locks; }
  const RankedMutex* const* end() const { return locks + count; }
};
thread_local HeldLocks held_locks;
#endif

}  // namespace

LockOrderHandler set_lock_order_handler(LockOrderHandler handler) {
  return order_handler.exchange(handler ? handler : &default_order_handler);
}

#ifdef KV_LOCK_RANK_CHECK
void RankedMutex::check_order() const {
  if (held_by_this_thread()) return;  // re-entry
  for (const RankedMutex* held : held_locks) {
    if (held->rank_ >= rank_) {
      order_handler.load()(*this, *held);
      return;
    }
  }
}

void RankedMutex::note_acquired() {
  if (held_locks.count < kMaxHeld) held_locks.locks[held_locks.count++] = this;
}

void RankedMutex::note_released() {
  for (int i = held_locks.count - 1; i >= 0; --i) {
    if (held_locks.locks[i] == this) {
      std::copy(held_locks.locks + i + 1, held_locks.locks + held_locks.count, held_locks.locks + i);
      --held_locks.count;
      return;
    }
  }
}

bool RankedMutex::held_by_this_thread() const {
  return std::find(held_locks.begin(), held_locks.end(), this) != held_locks.end();
}

void RankedMutex::lock() {
  check_order();
  mutex_.lock();
  note_acquired();
}

bool RankedMutex::try_lock() {
  // A try-lock cannot deadlock, so it is not held to the rank order.
  if (!mutex_.try_lock()) return false;
  note_acquired();
  return true;
}

void RankedMutex::unlock() {
  note_released();
  mutex_.unlock();
}
#endif

}  // namespace kv::platform
