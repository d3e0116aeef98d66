/*
 * Admits a user to an operation, reports a refusal and lets the user go again. dsmOperation runs
 * dsmEntryCheck inside dsmCall; a nonzero status goes to dsmErrorReport and the work is skipped,
 * while dsmExit runs on either path. The entry check can therefore refuse with the API lock still
 * held, because dsmExit releases it through context->user.
 */
#include "devevoza/dbmgr/env/dsm_frame.h"

#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"

namespace {

constexpr int kKindStopSilently = 1;
constexpr int kKindKeepsUserAtShutdown = 16;
constexpr int kDisconnectShutdown = 2;

}  // namespace

int dsmDisconnectUser(DsmContext* context, int flags) {
  DbEnvironment* environment = context->environment;
  int status = 0;
  if (environment && environment->userDisconnect && context->user) {
    status = environment->userDisconnect(context, flags);
  }
  // Cleared even when the disconnect reports a failure, so a later entry check on this context
  // answers kDsmStaleUser.
  context->user = nullptr;
  return status;
}

int dsmEntryCheck(DsmContext* context) {
  UserControl* user = context->user;
  DbEnvironment* environment = context->environment;
  if (!user || !environment) return kDsmStaleUser;
  latchApiLock(context, &user->apiLock, 1);
  if (!user->inUse || user->incarnation != context->incarnation) return kDsmStaleUser;
  if (environment->control && environment->control->shutdownState == 2) {
    if (environment->environmentKind != kKindKeepsUserAtShutdown) {
      // Unlock before the disconnect: that call clears context->user, after which dsmExit has no
      // path to this lock.
      latchApiUnlock(context, &user->apiLock);
      dsmDisconnectUser(context, kDisconnectShutdown);
    }
    return kDsmShuttingDown;
  }
  if (user->toldToLeave) return kDsmToldToLeave;
  return 0;
}

int dsmErrorReport(DsmContext* context, int status, const char* operation) {
  if (context->environment && context->environment->environmentKind == kKindStopSilently) {
    return kDsmStop;
  }
  if (status == kDsmFatalInCall) {
    dbMessageNumber(context, kMsgFatalInOperation, {{operation, status}});
  } else if (status != kDsmShuttingDown && status != kDsmToldToLeave) {
    dbMessageNumber(context, kMsgOperationRefused, {{operation, status}});
  }
  return status;
}

void dsmExit(DsmContext* context) {
  if (context->user) latchApiUnlock(context, &context->user->apiLock);
  context->inCall = 0;
}

int dsmUserSetName(DsmContext* context, const char* text, ShmPtr* name) {
  return dsmOperation(context, "dsmUserSetName", [&]() -> int {
    latchLock(context, MTL_USR);
    const int status = dbUserStringSet(context, text, &context->user->userName);
    latchUnlock(context, MTL_USR);
    // The entry check has passed, so context->user is set here.
    if (name) *name = context->user->userName;
    return status == 0 ? 0 : -1;
  });
}
