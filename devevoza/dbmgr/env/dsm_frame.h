// The frame every exported storage-manager operation runs in: the count of
// calls inside the engine, the recovery point a fatal exit unwinds to (the
// runtime's one internal exception, caught here and turned into -20033 so
// that it never reaches the host), the entry check of the user, the error
// reporter and dsmExit. Also the user operations that need nothing above
// the environment: the disconnect of the entry check and the user's name.
#pragma once

#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/env/shm_ptr.h"
#include "devevoza/support/process_hooks.h"

inline constexpr int kMsgFatalInOperation = 7130;
inline constexpr int kMsgOperationRefused = 7132;

// 0 when the context's user may act; -20031 without a user or for a stale
// context, -20034 when the database shuts down (the user is disconnected
// unless the environment kind is 16), -20035 when the user was told to
// leave. Takes the user's API lock when it applies.
int dsmEntryCheck(DsmContext* context);
// Reports a refused entry under the operation's name: -1218 silently in
// environment kind 1, message 7130 for -20033, nothing for -20034 and
// -20035, message 7132 otherwise; the status to return.
int dsmErrorReport(DsmContext* context, int status, const char* operation);
// Releases the user's API lock and clears the in-call flag.
void dsmExit(DsmContext* context);
// Disconnects the context's user through the environment's disconnect
// (the open installs it), else just forgets the user.
int dsmDisconnectUser(DsmContext* context, int flags);

// Steps 1, 2, 6 and 7 of the frame around `work`, which returns the
// operation's status: a fatal exit inside it returns -20033 and leaves the
// context usable. `work` runs its own entry check, if any.
template <typename Work>
int dsmCall(DsmContext* context, Work&& work) {
  if (!context) return kDsmNoContext;
  DbEnvironment* environment = context->environment;
  if (environment) ++environment->callsInDvz;
  if (environment && environment->activate) environment->activate(context);
  // With an exit callback the caller ends the call itself; the unwind is
  // still caught here, since a driver never ends its host process.
  const int32_t outerCall = context->inCall;
  if (!context->exitCallback) context->inCall = 1;
  int status;
  try {
    status = work();
  } catch (const RuntimeUnwind&) {
    status = kDsmFatalInCall;
  }
  dsmExit(context);
  context->inCall = outerCall;  // a call made inside another leaves it armed
  if (environment) --environment->callsInDvz;
  return status;
}

// The whole frame of an operation named `operation`: dsmCall with the
// entry check and the error reporter before `work`.
template <typename Work>
int dsmOperation(DsmContext* context, const char* operation, Work&& work) {
  return dsmCall(context, [&]() -> int {
    if (const int status = dsmEntryCheck(context); status != 0) {
      return dsmErrorReport(context, status, operation);
    }
    return work();
  });
}

// Records the user's name in its slot under latch 2; the name's shared
// pointer goes to `name` when given. 0, or -1.
int dsmUserSetName(DsmContext* context, const char* text, ShmPtr* name);
