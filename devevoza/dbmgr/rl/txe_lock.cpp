/*
 * Grants a lock with share, update, commit and exclusive modes to users of the before-image log,
 * and queues those who must wait. A request is either granted under MTL_TXQ or added to the end of
 * the queue, where its wait code carries the wanted mode. The releasing user does the waiters'
 * bookkeeping: it counts them as holders, sets their mode, unlinks them and then wakes them. A
 * user holds one mode at a time, and the only request allowed on top is from share to update.
 * Without a log, locking and unlocking do nothing.
 */
#include "devevoza/dbmgr/rl/txe_lock.h"

#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/semaphores.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/rl/rl_messages.h"

namespace {

// The waker leaves the wait code (17 + the mode) as the woken code: a
// waiter of another process is woken only with one, never by a stray post.
void semWait(DsmContext* context, UserControl* user) {
  // A nonzero return means the wait is not over, so it is repeated; the codes are cleared only
  // afterwards.
  while (usrSemWait(context, 0, user, 0) != 0) {
  }
  user->wokenCode = 0;
  user->waitCode = 0;
}
void semWake(DsmContext* context, UserControl* user) {
  user->wokenCode = user->waitCode;
  usrSemPost(context, user);
}
constexpr BufferWaits kSemaphoreWaits{semWait, semWake};
const BufferWaits* waits = &kSemaphoreWaits;

constexpr const char* kOperationNames[kTxeOperationTypes] = {
    "Record Create Op", "Record Update Op", "Record Delete Op", "Key Add Op",
    "Key Delete Op",    "Sequence Update Op", "Misc Op"};

bool integrity(DsmContext* context) { return context->environment->control->integrity != 0; }

UserControl* userAt(DsmContext* context, ShmPtr pointer) {
  return pointer ? static_cast<UserControl*>(stAddress(context, pointer)) : nullptr;
}
int requestedMode(const UserControl* user) { return user->waitCode - kTxeWaitCodeBase; }
bool upgradeWaiter(const UserControl* user) {
  return user->txeMode == kTxeShare && requestedMode(user) == kTxeUpdate;
}

// A share holder's upgrade waits only for commit and exclusive holders.
bool upgradesGrantable(DsmContext* context, const TxeControl& control) {
  if (control.holders[kTxeCommit] != 0 || control.holders[kTxeExclusive] != 0) return false;
  for (UserControl* user = userAt(context, control.queueHead); user; user = userAt(context, user->waitLink)) {
    if (upgradeWaiter(user)) return true;
  }
  return false;
}

// An upgrade moves the user from one count to the other: 3 shares and 1 update become 2 and 2. The
// old mode must be read before it is overwritten.
void grant(TxeControl& control, UserControl* user, int mode) {
  ++control.holders[mode];
  if (user->txeMode == kTxeShare) --control.holders[kTxeShare];
  user->txeMode = static_cast<uint8_t>(mode);
}

void unlink(DsmContext* context, TxeControl& control, UserControl* user) {
  ShmPtr previous = 0;
  const ShmPtr self = stSharedPointer(context, user);
  // The queue is linked one way only, so previous is carried along to close the gap and to become
  // the tail when the last waiter leaves.
  for (ShmPtr at = control.queueHead; at != 0; previous = at, at = userAt(context, at)->waitLink) {
    if (at != self) continue;
    if (previous == 0) {
      control.queueHead = user->waitLink;
    } else {
      userAt(context, previous)->waitLink = user->waitLink;
    }
    if (control.queueTail == self) control.queueTail = previous;
    user->waitLink = 0;
    return;
  }
}

void grantWaiter(DsmContext* context, TxeControl& control, UserControl* user) {
  // The mode is decoded from the wait code, which the sleeper clears once woken, so it is read
  // first.
  const int mode = requestedMode(user);
  grant(control, user, mode);
  --control.waiters[mode];
  unlink(context, control, user);
  waits->wake(context, user);
}

// After a release: the queue in order up to the first request that must
// still wait, then every share holder waiting to upgrade.
void grantQueue(DsmContext* context, TxeControl& control) {
  while (UserControl* head = userAt(context, control.queueHead)) {
    if (!rlTxeGrantable(context, control, requestedMode(head), true)) break;
    grantWaiter(context, control, head);
  }
  if (control.holders[kTxeCommit] != 0 || control.holders[kTxeExclusive] != 0) return;
  // A share holder waiting for update can sit behind an exclusive request that itself waits for
  // that share to go. Granting upgrades past the blocked head breaks the circle: 1 share and no
  // update become no share and 1 update.
  UserControl* user = userAt(context, control.queueHead);
  while (user != nullptr && control.waiters[kTxeUpdate] > 0) {
    // unlink zeroes waitLink, so the next waiter is read before the grant.
    UserControl* next = userAt(context, user->waitLink);
    if (upgradeWaiter(user)) grantWaiter(context, control, user);
    user = next;
  }
}

void enqueue(DsmContext* context, TxeControl& control, UserControl* user, int mode) {
  const ShmPtr self = stSharedPointer(context, user);
  user->waitCode = static_cast<uint8_t>(kTxeWaitCodeBase + mode);
  user->waitLink = 0;
  if (control.queueTail != 0) {
    userAt(context, control.queueTail)->waitLink = self;
  } else {
    control.queueHead = self;
  }
  control.queueTail = self;
  ++control.waiters[mode];
}

[[noreturn]] void abnormal(DsmContext* context, int number, MsgArgs args) {
  context->environment->control->abnormalEnd = 2;
  dbFatalMessage(context, number, args);
}

}  // namespace

const char* rlTxeOperationName(int operation) {
  return operation >= 0 && operation < kTxeOperationTypes ? kOperationNames[operation] : "Default Op";
}

// Tests a mode against the current holders. atHead marks the first waiter in the queue, which need
// not yield to the requests behind it as a newcomer must. With integrity off, everything is
// granted.
bool rlTxeGrantable(DsmContext* context, const TxeControl& control, int mode, bool atHead) {
  if (!integrity(context)) return true;
  const int32_t* held = control.holders;
  switch (mode) {
    case kTxeShare:
      if (held[kTxeExclusive] != 0) return false;
      // New shares stand back for waiting exclusive and commit requests; otherwise a steady stream
      // of shares could hold off an exclusive one without end.
      return atHead || (control.waiters[kTxeExclusive] == 0 && control.waiters[kTxeCommit] == 0);
    case kTxeUpdate:
      // Updates go together with shares and other updates. The queue is not consulted, so waiters
      // do not hold up an upgrade.
      return held[kTxeCommit] == 0 && held[kTxeExclusive] == 0;
    case kTxeCommit:
      if (held[kTxeUpdate] != 0 || held[kTxeExclusive] != 0) return false;
      return atHead || control.queueHead == 0;
    case kTxeExclusive:
      if (held[kTxeShare] != 0 || held[kTxeUpdate] != 0 || held[kTxeCommit] != 0 || held[kTxeExclusive] != 0) {
        return false;
      }
      return !upgradesGrantable(context, control);
    default:
      dbFatalMessage(context, kMsgTxeBadMode, {{mode}});
  }
}

void rlTXElock(DsmContext* context, int mode, int operation) {
  const BiLogMethods* log = rlBiLog();
  if (log == nullptr) return;
  UserControl* user = context->user;
  // This lock comes before buffer locks: a sleeper holding buffers could block the very holder it
  // waits for. An upgrade passes, because txeMode is already set.
  if (user->txeMode == 0 && user->bufferDepth > 0) {
    dbFatalMessage(context, kMsgTxeHoldingBuffers, {{mode, rlTxeOperationName(operation)}});
  }
  if (user->txeMode != 0 && !(user->txeMode == kTxeShare && mode == kTxeUpdate)) {
    abnormal(context, kMsgTxeBadRequest, {{mode, int{user->txeMode}}});
  }
  TxeControl& control = *log->txe(context);
  const bool counted = mode != kTxeCommit && operation >= 0 && operation < kTxeOperationTypes;
  latchLock(context, MTL_TXQ);
  if (counted) ++control.requests[operation];
  if (rlTxeGrantable(context, control, mode, false)) {
    grant(control, user, mode);
    latchUnlock(context, MTL_TXQ);
    return;
  }
  enqueue(context, control, user, mode);
  if (counted) ++control.waits[operation];
  latchUnlock(context, MTL_TXQ);
  // Sleeps without the latch, because the release that grants the request needs it.
  waits->wait(context, user);
  // grant sets txeMode before the wake, so another mode here means a wake without a grant.
  if (user->txeMode != mode) abnormal(context, kMsgTxeWokenWithout, {{mode, int{user->txeMode}}});
}

void rlTXEunlock(DsmContext* context) {
  const BiLogMethods* log = rlBiLog();
  if (log == nullptr) return;
  UserControl* user = context->user;
  if (user->txeMode == 0) dbFatalMessage(context, kMsgTxeNotHeld);
  TxeControl& control = *log->txe(context);
  latchLock(context, MTL_TXQ);
  // The holder is counted out before the queue is examined, so waiters are judged against those
  // that remain.
  --control.holders[user->txeMode];
  user->txeMode = 0;
  grantQueue(context, control);
  latchUnlock(context, MTL_TXQ);
}

// Null restores the semaphores. Wait and wake are replaced as a pair.
void rlSetTxeWaits(const BufferWaits* replacement) { waits = replacement ? replacement : &kSemaphoreWaits; }
