/*
 * Runs a lock wait as a loop over the caller's poll, steered by a mode and counted in atomics that
 * keep their values between tests until waitDoubleReset.
 */
#include "dbaccess/wait_double.h"

#include <atomic>

#include "devevoza/dbaccess/net/ncs.h"

namespace {
std::atomic<int> g_mode{2};
std::atomic<int> g_calls{0};
std::atomic<int> g_polls{0};
}  // namespace

namespace dvzfake {
void waitDoubleSetMode(int mode) { g_mode = mode; }
int waitDoubleCalls() { return g_calls; }
int waitDoublePolls() { return g_polls; }
void waitDoubleReset() {
  g_mode = 2;
  g_calls = 0;
  g_polls = 0;
}
}  // namespace dvzfake

int waitWithTimeoutDefault(int, void*, const char* first, const char* second, WaitPoll poll, int,
                           void* context) {
  ++g_calls;
  for (;;) {
    ++g_polls;
    const int answer = poll(context, &first, &second, g_mode);
    // Outside mode 2 a single poll ends the wait, even one that answers kWaitKeepWaiting.
    if (answer != kWaitKeepWaiting || g_mode != 2) return answer;
  }
}
