// The runtime's ties to the process: the recovery point it unwinds to, and
// the replaceable hooks for what it must not do directly inside a host
// application (end the process) or what tests must control (clock, sleep,
// environment).
#pragma once

#include <cstdint>

// The one internal exception of the runtime. A request that cannot go on
// (a fatal message, an exit request, an exhausted reserve) throws it; the
// embedded-SQL entry catches it and reports the status. It never leaves the
// runtime, and nothing between the throw and the entry catches it.
struct RuntimeUnwind {
  int status;
};

// Unwinds to the recovery point with the status.
[[noreturn]] void rtUnwind(int status);

struct ProcessHooks {
  // What ending the process means. The default marks nothing itself;
  // rtProcessExit always marks the runtime ended and unwinds after it.
  void (*processExit)(int status);
  // Wall-clock seconds since the epoch.
  int64_t (*clockSeconds)();
  // Sleeps the calling thread.
  void (*sleepMillis)(uint32_t milliseconds);
  // Reads one environment variable (null when absent).
  const char* (*getEnv)(const char* name);
  // The process id (temporary-file names are made of it).
  long (*processId)();
  // Wall-clock milliseconds since the epoch (ETIME).
  int64_t (*clockMillis)();
};

// The hooks in force.
const ProcessHooks& rtHooks();
// Replaces the hooks; a null member keeps the default for that hook.
void rtSetHooks(const ProcessHooks& hooks);
// Restores every default hook.
void rtResetHooks();

// Ends the session for good: calls the process-exit hook with the status,
// marks the runtime ended and unwinds to the recovery point. A driver never
// ends its host process, so this is where the exit of a standalone runtime
// lands.
[[noreturn]] void rtProcessExit(int status);

// True once the runtime has been ended by rtProcessExit; it is not started
// again in the same process.
bool rtRuntimeEnded();
