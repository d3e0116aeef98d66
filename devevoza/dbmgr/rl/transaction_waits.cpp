// Waiting for the end of another user's transaction: a user that meets a
// transaction's placeholder queues itself on the transaction-wait queue of
// the shared control (latch 8), and the transaction's end wakes the users
// awaiting it.
#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/env/waits.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/rl/transaction_table.h"

namespace {

// In a single-user or private-memory environment there is no other user to wait for, so the
// functions below return at once.
bool sharedUser(const DsmContext* context) {
  const DbEnvironment* environment = context->environment;
  return environment && !environment->singleUser && !environment->privateMemory && environment->latches &&
         context->user;
}

}  // namespace

int tmCheckTransactionWait(DsmContext* context, int32_t transaction, int lockFlags) {
  UserControl* user = context->user;
  if (!sharedUser(context) || (lockFlags & kLockModeBits) == 0 || transaction == user->transaction) return 0;
  latchLock(context, MTL_TXT);
  if (tmIsEnded(context, transaction)) {
    latchUnlock(context, MTL_TXT);
    return 0;
  }
  if (lockFlags & kLockRequestNoWait) {
    latchUnlock(context, MTL_TXT);
    return kLkConflictNoWait;
  }
  // A user waits for one thing at a time. Asking again for the same transaction is allowed; any
  // other pending wait is fatal.
  if (user->waitCode != 0 && (user->waitCode != kWaitTransaction || user->awaited[1] != transaction)) {
    latchUnlock(context, MTL_TXT);
    dbFatalMessage(context, kMsgConflictingWaits, {{user->waitCode, transaction}});
  }
  user->waitCode = kWaitTransaction;
  user->awaited[1] = transaction;
  const DbSharedControl* control = context->environment->control;
  // Records the holder in blockingUser. If no slot in use has the transaction, as with a prepared
  // one nobody holds, the field stays as it was.
  for (int slot = 0; slot < control->totalSlots; ++slot) {
    const UserControl* other = dbUserSlot(context, slot);
    if (other && other->inUse && other->transaction == transaction) {
      user->blockingUser = other->userNumber;
      break;
    }
  }
  latchUnlock(context, MTL_TXT);
  return kLkQueued;
}

int tmWaitForTransaction(DsmContext* context) {
  UserControl* user = context->user;
  if (!sharedUser(context)) return 1;
  DbSharedControl* control = context->environment->control;
  latchLock(context, MTL_TXT);
  int ended = 0;
  // The transaction may have ended since tmCheckTransactionWait released the latch, so it is
  // tested again. Test and queueing share one hold of MTL_TXT, which the waker also takes, so a
  // wake cannot slip between them.
  if (tmIsEnded(context, user->awaited[1])) {
    user->waitCode = 0;
    user->awaited[1] = 0;
    ended = 1;
  } else {
    // The user goes on the front of the queue; its wait code and awaited number stay set while it
    // waits.
    user->waitLink = control->transactionWaitQueue;
    control->transactionWaitQueue = user->self;
  }
  latchUnlock(context, MTL_TXT);
  return ended;
}

void tmWakeTransactionWaiters(DsmContext* context, int32_t transaction) {
  if (!sharedUser(context)) return;
  latchLock(context, MTL_TXT);
  usrWakeQueue(context, &context->environment->control->transactionWaitQueue, &transaction, kWaitTransaction);
  latchUnlock(context, MTL_TXT);
}
