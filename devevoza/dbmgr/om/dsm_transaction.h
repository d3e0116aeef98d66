// The user's transaction as the layers above run it: begin, commit, back
// out (whole or to a savepoint), set a savepoint, and the two-phase steps.
#pragma once

struct DsmContext;

inline constexpr int kTxnBegin = 1;
inline constexpr int kTxnPrepare = 22;
inline constexpr int kTxnPrepared = 23;
inline constexpr int kTxnCommit = 65;
inline constexpr int kTxnUndo = 82;
inline constexpr int kTxnEndUndone = 83;
inline constexpr int kTxnUndoPrepared = 84;
inline constexpr int kTxnSavepoint = 129;
inline constexpr int kTxnUndoToSavepoint = 146;

inline constexpr int kDsmBadSavepoint = -20026;
inline constexpr int kDsmTransactionActive = -20027;
inline constexpr int kDsmNoTransaction = -20028;
inline constexpr int kDsmUnknownAction = -20029;

// `savepoint` is the savepoint number in and out (null allowed where the
// action needs none). 0 or the statuses above; 0 without action for a
// database whose transactions are not logged and for a user that may not
// update.
int dsmTransaction(DsmContext* context, int* savepoint, int action, void* twoPhaseId,
                   void* twoPhaseData);
