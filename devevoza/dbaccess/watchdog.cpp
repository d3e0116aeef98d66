/*
 * Runs a polling thread that watches a connection's shared state and registers the object with the
 * environment while it lives. The constructor registers first and then starts the thread; the
 * destructor sets the stop flag, wakes the thread, joins it and only then unregisters. The mutex
 * guards the stop flag, while the watched state is read through atomic loads.
 */
#include "devevoza/dbaccess/watchdog.h"

#include "devevoza/dbmgr/dsm.h"
#include "devevoza/support/condition.h"

namespace {

std::atomic<int64_t> g_watchdogPollMs{1000};

// The shared bytes are written whole by other threads and processes; each
// read here is one atomic load.
template <typename T>
T watchdogLoad(const T* where) {
  return __atomic_load_n(where, __ATOMIC_ACQUIRE);
}

}  // namespace

void wdogSetPollPeriod(std::chrono::milliseconds period) { g_watchdogPollMs = period.count(); }
std::chrono::milliseconds wdogPollPeriod() { return std::chrono::milliseconds(g_watchdogPollMs.load()); }

Watchdog::Watchdog(DsmContext* context, std::chrono::milliseconds period)
    : context_(context), period_(period) {
  if (context_ && context_->environment)
    dbSetWatchdogThread(context_->environment, reinterpret_cast<uintptr_t>(this));
  thread_ = std::thread([this] { poll(); });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Set under the mutex, so the poll cannot test the flag, miss the wake-up and sleep a whole
    // period.
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  if (context_ && context_->environment) dbSetWatchdogThread(context_->environment, 0);
}

bool Watchdog::userGone() const {
  return !watchdogLoad(&context_->environment) || !watchdogLoad(&context_->user);
}

bool Watchdog::userMustStop() const {
  const DbEnvironment* environment = watchdogLoad(&context_->environment);
  UserControl* user = watchdogLoad(&context_->user);
  const DbSharedControl* control = watchdogLoad(&environment->control);
  return (control && watchdogLoad(&control->shutdownState) != 0) ||
         watchdogLoad(&user->toldToLeave) != 0;
}

void Watchdog::poll() {
  std::unique_lock<std::mutex> hold(mutex_);
  while (!stop_) {
    if (userGone()) break;
    if (userMustStop()) {
      // The operation on the application's thread stops at its next poll.
      condSetBit02();
      break;
    }
    // The wait lets go of the mutex while sleeping, which lets the destructor set the flag.
    wake_.wait_for(hold, period_, [this] { return stop_; });
  }
  running_ = false;
}
