/*
 * Runs one transaction action for the context's user. dsmTransaction settles whether the call
 * applies at all, carryOut checks the action against the user's state and picks the transaction
 * manager call, and twoPhaseStep and backOut handle the actions that need more than one step. The
 * shared state is the user's `transaction`, zero when none is active: a begin needs it zero, the
 * other actions need it non-zero.
 */
#include "devevoza/dbmgr/om/dsm_transaction.h"
#include "devevoza/dbmgr/env/environment.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/om/temporary_log.h"
#include "devevoza/dbmgr/rl/transaction_table.h"

namespace {

// Both constants are values of environmentKind: kind 2 has savepoint numbers checked before a
// back-out, kind 1 lets a user told to leave carry on.
constexpr int kKindSavepointsChecked = 2;
constexpr int kKindStopSilent = 1;

constexpr int kKnownActions[] = {kTxnBegin,     kTxnPrepare,      kTxnPrepared,
                                 kTxnCommit,    kTxnUndo,         kTxnEndUndone,
                                 kTxnUndoPrepared, kTxnSavepoint, kTxnUndoToSavepoint};

bool known(int action) {
  return std::find(std::begin(kKnownActions), std::end(kKnownActions), action) !=
         std::end(kKnownActions);
}

// Reached for the whole undo, the undo of a prepared transaction and the undo to a savepoint.
// Savepoint 0 stands for the whole transaction, which is then also ended; any other number leaves
// it open. In kind 2 with lastSavepoint 5, 7 is refused before anything is undone, 3 backs out and
// keeps the transaction, 0 backs out and ends it.
int backOut(DsmContext* context, int* savepoint, int action) {
  const UserControl* user = context->user;
  if (context->environment->environmentKind == kKindSavepointsChecked &&
      (!savepoint || *savepoint > user->lastSavepoint)) {
    return kDsmBadSavepoint;
  }
  tmrej(context, action == kTxnUndoPrepared ? 1 : 0, savepoint ? *savepoint : 0);
  if (!savepoint) return kDsmBadSavepoint;
  if (*savepoint == 0) return tmEndTransaction(context, kTmBackedOut, nullptr, 0);
  return 0;
}

// A prepare's coordinator record: the identifier (the coordinator's
// transaction number, in and out) and the two-phase data (its name).
int twoPhaseStep(DsmContext* context, int action, void* twoPhaseId, const void* twoPhaseData) {
  if (twoPhaseId == nullptr) return tmEndTransaction(context, action, nullptr, 0);
  // The record starts zeroed and the copy stops one byte short, so a long name is cut but still
  // ends in a zero.
  TmCoordinator record{};
  std::memcpy(&record.transaction, twoPhaseId, sizeof record.transaction);
  if (twoPhaseData != nullptr) {
    std::strncpy(record.name, static_cast<const char*>(twoPhaseData), sizeof record.name - 1);
  }
  const int status = tmEndTransaction(context, action, &record, 0);
  // Copied back whatever the status, so the caller's identifier must be writable. memcpy also
  // spares it any alignment requirement.
  std::memcpy(twoPhaseId, &record.transaction, sizeof record.transaction);
  return status;
}

int carryOut(DsmContext* context, int* savepoint, int action, void* twoPhaseId, const void* twoPhaseData) {
  UserControl* user = context->user;
  if (action == kTxnBegin) {
    if (user->transaction != 0) return kDsmTransactionActive;
    tmStartTransaction(context);
    return 0;
  }
  // Tested before the active transaction, so an unknown code gives -20029 even when no transaction
  // is running.
  if (!known(action)) return kDsmUnknownAction;
  if (user->transaction == 0) return kDsmNoTransaction;
  switch (action) {
    case kTxnPrepare:
    case kTxnPrepared:
      return twoPhaseStep(context, action, twoPhaseId, twoPhaseData);
    case kTxnCommit:
      return tmEndTransaction(context, kTmCommit, nullptr, 0);
    case kTxnEndUndone:
      return tmEndTransaction(context, kTmBackedOut, nullptr, 0);
    case kTxnSavepoint:
      // The smallest savepoint that can be set is 2; 0 and 1 are refused.
      if (!savepoint || *savepoint <= 1) return kDsmBadSavepoint;
      return tmSavePoint(context, *savepoint, 0, 0, 0, 0, 0) == 0 ? 0 : kDsmBadSavepoint;
    default:
      return backOut(context, savepoint, action);
  }
}

}  // namespace

int dsmTransaction(DsmContext* context, int* savepoint, int action, void* twoPhaseId,
                   void* twoPhaseData) {
  if (!context || !context->environment) return kDsmNoContext;
  // Whether this database's transactions are logged is a question about
  // its own log.
  if (context->environment->activate) context->environment->activate(context);
  // A context without a user goes on to the entry check instead of being answered here.
  if (context->user && tmUntracked(context)) return 0;
  return dsmCall(context, [&]() -> int {
    int status = dsmEntryCheck(context);
    if (status == kDsmToldToLeave && context->environment->environmentKind == kKindStopSilent) {
      status = 0;
    }
    if (status != 0) return dsmErrorReport(context, status, "dsmTransaction");
    if (context->user->noUpdate) return 0;
    const int result = carryOut(context, savepoint, action, twoPhaseId, twoPhaseData);
    // Read again after the action: a commit or whole undo has normally cleared it, while an undo
    // to a savepoint keeps the transaction and so its temporary log.
    if (context->user->transaction == 0) dbTemporaryLogTrim(context);
    return result;
  });
}
