/*
 * Carries messages to a context's callback and ends the work when an error is fatal.
 * dbFatalMessage and a %G format lead to dsmThrowFatal, which either unwinds to the dsmCall that
 * armed inCall or ends the process. The message goes out first, because dsmThrowFatal does not
 * return. The shutdown state lives in the shared control, where dsmEntryCheck reads it.
 */
#include "devevoza/dbmgr/env/env_messages.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "devevoza/dbmgr/env/db_log.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/support/process_hooks.h"

namespace {

constexpr size_t kOriginBytes = 16;

// The origin label of a message: the user's number when there is one.
void fillOrigin(const DsmContext* context, char (&origin)[kOriginBytes]) {
  std::memset(origin, 0, sizeof origin);
  if (context && context->user) {
    std::snprintf(origin, sizeof origin, "Usr %d", context->user->userNumber);
  }
}

}  // namespace

int dbMessageNumber(DsmContext* context, int number, MsgArgs args) {
  if (!context || !context->messageCallback) return -1;
  char origin[kOriginBytes];
  fillOrigin(context, origin);
  return context->messageCallback(context->userData, kMessageNumbered, origin, number, args);
}

void dbFatalMessage(DsmContext* context, int number, MsgArgs args) {
  dbMessageNumber(context, number, args);
  dsmThrowFatal(context, 2, 2);
}

int dbLogMessage(DsmContext* context, const char* format, MsgArgs args) {
  int result = -1;
  if (context && context->messageCallback) {
    char origin[kOriginBytes];
    fillOrigin(context, origin);
    std::vector<MsgArg> all;
    all.reserve(args.size() + 1);
    all.emplace_back(format);
    all.insert(all.end(), args.begin(), args.end());
    result = context->messageCallback(context->userData, kMessageFormat, origin, 0, all);
  }
  // Tested outside the callback branch, so a %G format is fatal even when nobody receives the
  // message.
  if (std::strncmp(format, "%G", 2) == 0) dsmThrowFatal(context, 2, 2);
  return result;
}

void dsmThrowFatal(DsmContext* context, int flags, int status) {
  // The core dump of a fatal exit is the crash report (the driver never
  // dumps its host).
  if ((flags & 2) && context && context->environment && (context->environment->environmentKind & 2)) {
    // Of the kinds setEnvironmentKind accepts, only 2 has this bit.
    dbut_utcore();
  }
  if (context && context->exitCallback) context->exitCallback(flags, status);
  // Status 2, the one dbFatalMessage uses, keeps context->user, so the dsmExit after the unwind
  // can still release the API lock.
  if (context && status != 2) {
    // The user is disconnected with the status as disconnect flags; the
    // context forgets it.
    dsmDisconnectUser(context, status);
  }
  if (context && context->inCall) {
    // Disarmed before the unwind; dsmCall puts the outer call's value back. A status of 0 is
    // passed on as 2.
    context->inCall = 0;
    rtUnwind(status == 0 ? 2 : status);
  }
  rtProcessExit(2);
}

int dbShutdownState(const DsmContext* context) {
  if (!context || !context->environment || !context->environment->control) return 0;
  return context->environment->control->shutdownState;
}

void dbSetShutdownState(DsmContext* context, uint8_t state) {
  if (context && context->environment && context->environment->control) {
    context->environment->control->shutdownState = state;
  }
}
