/*
 * Setters put stop requests into a process-wide atomic word, and long operations poll for them.
 * Polling does not clear the word's bits; they stay until a clear call. A deferred stop lives in a
 * separate byte and is used up by the poll that finds it. Suspend depth, hook and poll counter are
 * per thread, so suspending one thread leaves the others polling.
 */
#include "devevoza/support/condition.h"

#include "devevoza/session/startup_params.h"

std::atomic<uint16_t> ConditionWord{0};

namespace {

std::atomic<uint8_t> g_deferred{0};

// Per calling thread.
thread_local int t_pollCounter = 0;
thread_local int t_suspendDepth = 0;
thread_local CondPollHook t_hook = nullptr;
thread_local void* t_hookArgument = nullptr;
thread_local int t_lostConnection = 0;

bool defer_stop() { return (drargs().statsFlags & kStatsDeferStop) != 0; }

uint16_t pending(uint16_t mask) { return ConditionWord.load() & mask; }

void run_hook() {
  if (t_hook) t_hook(t_hookArgument);
}

// A deferred stop under -yc is consumed by the poll, which then reports
// nothing (the statistics it would write are not kept by this runtime).
bool consume_deferred() {
  if (!defer_stop() || !(g_deferred.load() & kDeferredStop)) return false;
  g_deferred.fetch_and(static_cast<uint8_t>(~kDeferredStop));
  return true;
}

}  // namespace

uint16_t condSetBit02() { return ConditionWord.fetch_or(kCondInterrupt) | kCondInterrupt; }

// Drops the error mark and the soft interrupt too, but leaves a deferred stop waiting.
void condClearAllButInterrupt() { ConditionWord.fetch_and(kCondInterrupt); }

void condClearBits() {
  // The error mark outlives this call, since only the two stop bits are masked out.
  ConditionWord.fetch_and(static_cast<uint16_t>(~kCondPending));
  g_deferred.fetch_and(static_cast<uint8_t>(~kDeferredStop));
}

int condSetBit10() {
  ConditionWord.fetch_or(kCondSoftInterrupt);
  return 0;
}

int condSetBit10OrDefer() {
  if (defer_stop())
    g_deferred.fetch_or(kDeferredStop);
  else
    ConditionWord.fetch_or(kCondSoftInterrupt);
  return 0;
}

uint16_t condPoll() {
  uint16_t bits = pending(kCondPending);
  // Leaving here keeps the counter, the hook and a deferred stop untouched until polls resume.
  if (t_suspendDepth > 0) return 0;
  if (!bits) {
    // With nothing pending, the first poll only raises the counter; the second pumps and resets
    // it, so every other idle poll pumps.
    if (t_pollCounter++ > 0) {
      condPumpEvents();
      bits = pending(kCondPending);
      t_pollCounter = 0;
    }
  }
  if (t_hook) {
    run_hook();
    // The hook may have set or cleared bits, so the word is read again.
    bits = pending(kCondPending);
  }
  if (consume_deferred()) return 0;
  return bits;
}

uint16_t condPollBit10() {
  if (pending(kCondInterrupt) || t_suspendDepth > 0) return 0;
  uint16_t bits = pending(kCondSoftInterrupt);
  if (consume_deferred()) return 0;
  return bits;
}

// Unlike condPoll, this ignores the suspend depth and the deferred stop, and runs the hook only
// when nothing is pending yet.
uint16_t condPending() {
  uint16_t bits = pending(kCondPending);
  if (!bits) {
    condPumpEvents();
    bits = pending(kCondPending);
  }
  if (!bits && t_hook) {
    run_hook();
    bits = pending(kCondPending);
  }
  return bits;
}

void condPumpEvents() {}

// Calls nest: each suspend needs its own resume on the same thread before condPoll reports again.
int condSuspend() { return ++t_suspendDepth; }

int condResume() { return --t_suspendDepth; }

void condSetPollHook(CondPollHook hook, void* argument) {
  t_hook = hook;
  t_hookArgument = argument;
}

int condSetFlag() {
  t_lostConnection = 1;
  return 0;
}

int condClearFlag() {
  t_lostConnection = 0;
  return 0;
}

int condGetFlag() { return t_lostConnection; }

uint8_t condDeferred() { return g_deferred.load(); }

extern "C" {
void dbut_utsctlc() { condSetBit02(); }
int dbut_utssoftctlc() { return condSetBit10(); }
int dbut_utpctlc() { return pending(kCondPending); }
}
