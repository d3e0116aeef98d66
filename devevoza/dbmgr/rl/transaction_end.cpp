// Ending a transaction: the end note, the commit force of the
// before-image log (after the group-commit delay, or left to the delayed
// commit), and the user's slot cleared.
#include <cstring>

#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/rl/ai_log.h"
#include "devevoza/dbmgr/rl/crash_test.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/transaction_messages.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/rl/txe_lock.h"
#include "devevoza/dbmgr/transactions.h"
#include "devevoza/support/process_hooks.h"

namespace {

void clearUser(UserControl* user) {
  user->transaction = 0;
  user->lastSavepoint = 0;
  user->overflowFlags = 0;
  user->biBlock = 0;
  user->biOffset = 0;
}

// Makes the log durable up to the user's last note.
void commitForce(DsmContext* context, uint64_t sequence) {
  const TmControl* tm = tmControl(context);
  const DbSharedControl* control = context->environment->control;
  const BiLogMethods* log = rlBiLog();
  if (tm->recovering != 0 || log == nullptr || log->flushTo == nullptr) return;
  if (tm->groupCommitMs > 0 && tm->noDelay == 0 && control->abnormalEnd == 0) {
    rtHooks().sleepMillis(static_cast<uint32_t>(tm->groupCommitMs));
  }
  if (context->user->heldMask != 0) {
    dbFatalMessage(context, kMsgForceHoldingLatch, {{int64_t{context->user->heldMask}}});
  }
  latchLock(context, MTL_BIB);
  log->flushTo(context, sequence);
  latchUnlock(context, MTL_BIB);
  rlaiCommitFlush(context);
}

}  // namespace

int tmEndTransaction(DsmContext* context, int action, void*, int quiet) {
  UserControl* user = context->user;
  if (tmUntracked(context)) return 0;
  if (tmStopping(context)) return -1;
  if (user->transaction == 0) return kTmErrNoTransaction;
  const bool coordinates = (user->transactionFlags & kTxCoordinator) != 0;
  if ((user->transactionFlags & kTxPreparedMet) != 0 && quiet != 0) return 0;
  if (action == kTmPrepare || action == kTmMarkPrepared) {
    // Two-phase commit is not part of this engine: a prepare must not
    // look like it succeeded.
    dbLogMessage(context, "%GTwo-phase commit step %d is not available in this engine.", {{action}});
    dsmThrowFatal(context, 2, 2);
  }
  const uint8_t code = action == kTmCommit ? kTmCommit : kTmBackedOut;
  // The activity tables' transaction count (commits).
  if (code == kTmCommit) dbActivityAdd(context->environment->control, kActivityCommits);
  TranEntry* entry = tmEntry(context, user->transaction);
  if (entry->state == kTranAllocated) {
    latchLock(context, MTL_MTX);
    latchLock(context, MTL_TXT);
    const int32_t number = user->transaction;
    std::memset(entry, 0, sizeof *entry);
    user->transactionFlags &= kTxKept;
    latchUnlock(context, MTL_TXT);
    latchUnlock(context, MTL_MTX);
    lkReleaseAtTransactionEnd(context);
    clearUser(user);
    user->noteSeqLow = 0;
    user->noteSeqHigh = 0;
    tmWakeTransactionWaiters(context, number);
    return 0;
  }
  entry->state = kTranCommitting;
  Note note = noteMake(coordinates ? kRlCtend : kRlTend, kNoteRedo | kNoteTransaction, kTxNoteBytes);
  const uint32_t time = tmNow(context);
  noteSetU32(note, 20, static_cast<uint32_t>(user->transaction));
  noteSetU32(note, 28, context->environment->databaseKind == kDatabaseTemporary ? 1 : time);
  noteSetU8(note, 40, code);
  rlCrashTestEnd(context);
  rlTXElock(context, kTxeCommit, kTxeMisc);
  rlWriteNote(context, note, nullptr);
  rlTXEunlock(context);
  user->transactionFlags &= kTxKept;
  if (context->environment->control->integrity != 0) tmDelayedCommitMark(context, time);
  const uint64_t sequence = (uint64_t{user->noteSeqHigh} << 32) | user->noteSeqLow;
  user->noteSeqLow = 0;
  user->noteSeqHigh = 0;
  if (sequence != 0 && (context->environment->control->delayedCommit <= 0 || coordinates)) {
    commitForce(context, sequence);
  }
  const int32_t number = user->transaction;
  lkReleaseAtTransactionEnd(context);
  clearUser(user);
  tmWakeTransactionWaiters(context, number);
  return 0;
}
