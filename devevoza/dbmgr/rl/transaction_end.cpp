// Ending a transaction: the end note, the commit force of the
// before-image log (after the group-commit delay, or left to the delayed
// commit), and the user's slot cleared.
#include <cstring>

#include "devevoza/dbmgr/block/areas.h"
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
#include "devevoza/support/byte_order.h"
#include "devevoza/support/process_hooks.h"

namespace {

// Ends or prepares the current user's transaction. tmEndTransaction turns away calls with nothing
// to end, sends the two prepare actions to their helpers, which leave the transaction open, and
// treats the rest as a commit or a backout. A transaction that logged nothing is simply dropped;
// otherwise an end note is written and, when required, forced through commitForce. The sequence
// number in the user's slot says how far to force, and is zeroed once taken. Locks go next, then
// the slot, then waiters are woken.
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
  // The wait comes before MTL_BIB is taken, so other users can add notes that the same flush may
  // cover.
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

// The user's last note made durable: a prepared transaction's notes must
// survive whatever the coordinator decides later.
void forceUserNotes(DsmContext* context) {
  UserControl* user = context->user;
  const uint64_t sequence = (uint64_t{user->noteSeqHigh} << 32) | user->noteSeqLow;
  // Taken and zeroed together, so a later end forces only notes written after this point.
  user->noteSeqLow = 0;
  user->noteSeqHigh = 0;
  if (sequence != 0) commitForce(context, sequence);
}

void beginNoteFirst(DsmContext* context) {
  const TranEntry* entry = tmEntry(context, context->user->transaction);
  // An end note redone without a begin note would lower the table's live count though nothing had
  // raised it.
  if (entry->state == kTranAllocated) rlWriteTxBeginNote(context, kRlTbgn);
}

// Action 22. A coordinator record of -1 makes this database the
// coordinator; otherwise RL_RCOMM names the coordinator, and its redo makes
// the transaction prepared with its ready-to-commit entry. The prepare is
// forced to disk before the coordinator hears of it.
int prepare(DsmContext* context, TmCoordinator* coordinator) {
  UserControl* user = context->user;
  if (coordinator == nullptr || !tlEnabled(context)) return 0;
  beginNoteFirst(context);
  if (coordinator->transaction == -1) {
    user->transactionFlags |= kTxCoordinator;
    // The caller's record now carries this transaction's number, so a later call with the same
    // record takes the participant path below.
    coordinator->transaction = user->transaction;
    return 0;
  }
  latchLock(context, MTL_TXT);
  tmEntry(context, user->transaction)->state = kTranPreparing;
  latchUnlock(context, MTL_TXT);
  Note note = noteMake(kRlRcomm, kNoteRedo | kNoteTransaction, kTxNoteBytes);
  noteSetU32(note, 20, static_cast<uint32_t>(user->transaction));
  noteSetU32(note, 28, context->environment->databaseKind == kDatabaseTemporary ? 1 : tmNow(context));
  noteSetU8(note, 40, kTmPrepare);
  note.data.resize(4);
  putU32BE(note.data.data(), static_cast<uint32_t>(coordinator->transaction));
  // The data is the number in four big-endian bytes, the name and a zero: "db1" gives 4 + 3 + 1 =
  // 8 bytes. A name filling its whole field loses its last byte.
  const size_t name = strnlen(coordinator->name, sizeof coordinator->name - 1);
  note.data.insert(note.data.end(), coordinator->name, coordinator->name + name);
  note.data.push_back(0);
  rlWriteNote(context, note, nullptr);
  latchLock(context, MTL_MTX);
  user->transactionFlags |= kTxPrepared;
  // Must be given back before the force, since commitForce treats any held latch as fatal.
  latchUnlock(context, MTL_MTX);
  forceUserNotes(context);
  return 0;
}

// Action 23: the transaction is prepared; a participant's notes are forced.
int markPrepared(DsmContext* context, bool coordinates) {
  beginNoteFirst(context);
  // A coordinator is not forced here because its end note is forced even under delayed commit.
  if (tlEnabled(context) && !coordinates) forceUserNotes(context);
  latchLock(context, MTL_TXT);
  tmEntry(context, context->user->transaction)->state = kTranPrepared;
  latchUnlock(context, MTL_TXT);
  return 0;
}

}  // namespace

int tmEndTransaction(DsmContext* context, int action, void* coordinator, int quiet) {
  UserControl* user = context->user;
  if (tmUntracked(context)) return 0;
  if (tmStopping(context)) return -1;
  if (user->transaction == 0) return kTmErrNoTransaction;
  // Read now because the flags are masked before the force decision needs it.
  const bool coordinates = (user->transactionFlags & kTxCoordinator) != 0;
  if ((user->transactionFlags & kTxPreparedMet) != 0 && quiet != 0) return 0;
  if (action == kTmPrepare) return prepare(context, static_cast<TmCoordinator*>(coordinator));
  if (action == kTmMarkPrepared) return markPrepared(context, coordinates);
  // Any action left other than a commit is logged as backed out.
  const uint8_t code = action == kTmCommit ? kTmCommit : kTmBackedOut;
  // The activity tables' transaction count (commits).
  if (code == kTmCommit) dbActivityAdd(context->environment->control, kActivityCommits);
  TranEntry* entry = tmEntry(context, user->transaction);
  // No begin note was written, so no end note is either: the entry is zeroed directly, with
  // MTL_MTX taken before MTL_TXT.
  if (entry->state == kTranAllocated) {
    latchLock(context, MTL_MTX);
    latchLock(context, MTL_TXT);
    // Kept because clearUser zeroes the slot's number before the waiters are woken.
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
  // tmNow gives 0 in the temporary database, so 1 stands in as a nonzero time.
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
  // With delayedCommit at 3, an ordinary commit returns unforced while a coordinator still forces;
  // at 0 both force. A zero sequence leaves nothing to force.
  if (sequence != 0 && (context->environment->control->delayedCommit <= 0 || coordinates)) {
    commitForce(context, sequence);
  }
  const int32_t number = user->transaction;
  // Released only after any force, so when one is made, others get these records once the outcome
  // is on disk.
  lkReleaseAtTransactionEnd(context);
  clearUser(user);
  tmWakeTransactionWaiters(context, number);
  return 0;
}
