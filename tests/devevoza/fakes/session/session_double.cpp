// The test double of the session subsystem: records every message (number
// or format and arguments) and every drexit, and ends the session the way
// the real exit does at its last step: inside a busy embedded-SQL call a
// status of 0 returns and any other status unwinds to the recovery point;
// otherwise the process-exit hook runs.
#include "devevoza/esql/esql.h"
#include "devevoza/session/codepage.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_exit.h"
#include "devevoza/session/settings.h"
#include "devevoza/session/session_state.h"
#include "devevoza/session/startup.h"
#include "devevoza/support/process_hooks.h"
#include "fake_calls.h"

using dvzfake::answer;

void drexit(int flags, int status) {
  answer("drexit", 0, {flags, status});
  if (esqlSessionBusy()) {
    if (status == kExitNormal) return;
    rtUnwind(status);
  }
  rtProcessExit(status);
}

// ---- Start-up steps ------------------------------------------------------

int rtCtxInit(RuntimeContext** cell, bool create, bool shared) {
  return static_cast<int>(answer("rtCtxInit", 0, {static_cast<const void*>(cell), create, shared}));
}
int rtStartupArgs(int argc, char** argv) {
  return static_cast<int>(answer("rtStartupArgs", 0, {argc, static_cast<const void*>(argv)}));
}
int rtStartupEnv() { return static_cast<int>(answer("rtStartupEnv", 0)); }
int rtCheckSessionUsable() { return static_cast<int>(answer("rtCheckSessionUsable", 0)); }
