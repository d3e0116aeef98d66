// A gate: threads pass it while it is open and wait while it is closed.
// Unlike a mutex, any thread may open it again, not only the one that
// closed it: a connection's distributed branch closes its gate when it is
// prepared on one coordinator thread, and the outcome, which opens it,
// may arrive on another.
#pragma once

#include <condition_variable>
#include <mutex>

namespace kv::platform {

class Gate {
 public:
  void pass() {
    std::unique_lock guard(mutex_);
    opened_.wait(guard, [this] { return !closed_; });
  }
  void close() {
    std::lock_guard guard(mutex_);
    closed_ = true;
  }
  void open() {
    {
      std::lock_guard guard(mutex_);
      closed_ = false;
    }
    opened_.notify_all();
  }
  bool closed() {
    std::lock_guard guard(mutex_);
    return closed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool closed_ = false;
};

}  // namespace kv::platform
