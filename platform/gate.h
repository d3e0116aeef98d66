// A gate: threads pass it while it is open and wait while it is closed.
// Unlike a mutex, any thread may open it again, not only the one that
// closed it: a connection's distributed branch closes its gate when it is
// prepared on one coordinator thread, and the outcome, which opens it,
// may arrive on another.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kv::platform {

class Gate {
 public:
  // An open gate is passed without the mutex: every call of a connection
  // passes its gate, which is closed only while a branch is prepared.
  void pass() {
    if (!closed_.load()) return;
    std::unique_lock guard(mutex_);
    opened_.wait(guard, [this] { return !closed_.load(); });
  }
  void close() {
    std::lock_guard guard(mutex_);
    closed_.store(true);
  }
  void open() {
    {
      std::lock_guard guard(mutex_);
      closed_.store(false);
    }
    opened_.notify_all();
  }
  bool closed() const { return closed_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  std::atomic<bool> closed_{false};
};

}  // namespace kv::platform
