// The condition word: the process-wide bits through which an interrupt, a
// lost connection or an error asks the running statement or request to
// stop, and the polls that long operations call. The word is lock-free
// atomic, so a bit set from another thread (a signal handler's or a
// watchdog's) is never lost to an update on the calling thread. The poll
// counter, the suspend depth, the poll hook and the lost-connection flag
// belong to the calling thread.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr uint16_t kCondInterrupt = 0x02;      // stop the request
inline constexpr uint16_t kCondErrorMark = 0x04;      // an error was reported in the statement
inline constexpr uint16_t kCondSoftInterrupt = 0x10;  // stop the statement at its next poll
inline constexpr uint16_t kCondPending = kCondInterrupt | kCondSoftInterrupt;

inline constexpr uint8_t kDeferredStop = 0x01;

extern std::atomic<uint16_t> ConditionWord;
static_assert(std::atomic<uint16_t>::is_always_lock_free);

using CondPollHook = void (*)(void* argument);

uint16_t condSetBit02();
void condClearAllButInterrupt();
// Clears the interrupt and soft-interrupt bits and the deferred stop.
void condClearBits();
int condSetBit10();
// With -yc in force records a deferred stop instead of the soft interrupt.
int condSetBit10OrDefer();
// The pending bits 0x02 and 0x10 (0 while polls are suspended).
uint16_t condPoll();
// 0 once the interrupt bit is set; else the pending soft interrupt.
uint16_t condPollBit10();
uint16_t condPending();
// The runtime has no user-interface event source: nothing to pump.
void condPumpEvents();
int condSuspend();
int condResume();
void condSetPollHook(CondPollHook hook, void* argument);
int condSetFlag();
int condClearFlag();
int condGetFlag();
// The deferred-stop byte.
uint8_t condDeferred();

extern "C" {
void dbut_utsctlc();
int dbut_utssoftctlc();
int dbut_utpctlc();
}
