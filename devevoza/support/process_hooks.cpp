/*
 * Routes process exit, clocks, sleep, environment and process id through one table of function
 * pointers that starts out as the defaults. Readers get the table by reference, so a later change
 * reaches them too. Ending the runtime calls the exit hook, sets a flag and throws; nothing here
 * clears that flag, not even restoring the hooks.
 */
#include "devevoza/support/process_hooks.h"

#include <atomic>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

namespace {

void default_process_exit(int) {}

int64_t default_clock_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

void default_sleep_millis(uint32_t milliseconds) {
  // Whole seconds are split off because tv_nsec must stay below one billion: 1500 ms gives 1 s and
  // 500000000 ns.
  timespec wait{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  // An interrupted nanosleep writes the unslept time back into wait, so the loop resumes with the
  // remainder, not the full period.
  while (nanosleep(&wait, &wait) != 0) {
  }
}

const char* default_get_env(const char* name) { return std::getenv(name); }

long default_process_id() { return static_cast<long>(::getpid()); }

int64_t default_clock_millis() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

constexpr ProcessHooks kDefaults{default_process_exit, default_clock_seconds,
                                 default_sleep_millis, default_get_env,
                                 default_process_id,   default_clock_millis};

// Set by tests before the runtime starts; the runtime itself is not
// re-entrant and runs under the driver's global lock.
ProcessHooks g_hooks = kDefaults;
std::atomic<bool> g_ended{false};

template <typename Hook>
Hook or_default(Hook hook, Hook fallback) {
  return hook ? hook : fallback;
}

}  // namespace

void rtUnwind(int status) { throw RuntimeUnwind{status}; }

const ProcessHooks& rtHooks() { return g_hooks; }

void rtSetHooks(const ProcessHooks& hooks) {
  // A null member falls back to the default, not to the hook set before it.
  g_hooks.processExit = or_default(hooks.processExit, kDefaults.processExit);
  g_hooks.clockSeconds = or_default(hooks.clockSeconds, kDefaults.clockSeconds);
  g_hooks.sleepMillis = or_default(hooks.sleepMillis, kDefaults.sleepMillis);
  g_hooks.getEnv = or_default(hooks.getEnv, kDefaults.getEnv);
  g_hooks.processId = or_default(hooks.processId, kDefaults.processId);
  g_hooks.clockMillis = or_default(hooks.clockMillis, kDefaults.clockMillis);
}

void rtResetHooks() { g_hooks = kDefaults; }

void rtProcessExit(int status) {
  g_hooks.processExit(status);
  // Stored before the throw, which skips everything after it.
  g_ended.store(true);
  rtUnwind(status);
}

bool rtRuntimeEnded() { return g_ended.load(); }
