// Re-entrant locks with a fixed rank order.
//
// Every lock of the drivers has a rank; a thread may only take a lock whose
// rank is higher than the rank of every other lock it holds (taking a lock
// it already holds again is always allowed: the locks are re-entrant because
// some call paths re-enter). With KV_LOCK_RANK_CHECK defined a violation is
// reported and the process aborts, so a test that takes locks out of order
// fails at the point of the mistake instead of deadlocking some day later.
// Without it (release builds) the bookkeeping is compiled out altogether.
#pragma once

#include <mutex>

#include "platform/reentrant_lock.h"

namespace kv::platform {

// Outermost first. Gaps leave room for locks added later.
enum class LockRank : int {
  XaSwitch = 5,       // the XA switch's environment, taken around the entry points it calls
  Connection = 10,    // one per connection: one call at a time
  ConnectionXa = 15,  // one per connection: around its back-end XA calls
  GlobalDriver = 20,  // one call into a non-thread-safe back end at a time
  Setup = 30,         // data-source setup and the cursor library's queries
  GlobalHandle = 50,  // handle lookups, environment calls
  HandleMap = 60,     // one per handle map
  Trace = 70,         // the ODBC trace file
  Leaf = 100,         // locks that call nothing that locks
};

class RankedMutex {
 public:
  RankedMutex(LockRank rank, const char* name) : rank_(rank), name_(name) {}
  RankedMutex(const RankedMutex&) = delete;
  RankedMutex& operator=(const RankedMutex&) = delete;

  LockRank rank() const { return rank_; }
  const char* name() const { return name_; }

#ifdef KV_LOCK_RANK_CHECK
  void lock();
  bool try_lock();
  void unlock();
  // True when the calling thread holds this lock.
  bool held_by_this_thread() const;

 private:
  void check_order() const;
  void note_acquired();
  void note_released();
#else
  // Without the checker a ranked lock is the bare re-entrant lock, inlined
  // where it is taken: no call and no thread-local bookkeeping per lock.
  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }
  // Always false: nothing records who holds the lock.
  bool held_by_this_thread() const { return false; }

 private:
#endif

  ReentrantLock mutex_;
  LockRank rank_;
  const char* name_;
};

// Called with the lock being taken and a lock of equal or higher rank that
// the thread holds. The default prints both names to standard error and
// aborts; tests may install their own. Returns the previous handler.
using LockOrderHandler = void (*)(const RankedMutex& taking, const RankedMutex& held);
LockOrderHandler set_lock_order_handler(LockOrderHandler handler);

}  // namespace kv::platform
