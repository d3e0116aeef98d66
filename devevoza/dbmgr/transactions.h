// The transaction manager entries the database types call.
#pragma once

#include <cstdint>

// The transaction manager itself: table, start, end, backout, savepoints.
#include "devevoza/dbmgr/rl/transaction_table.h"

struct DsmContext;

// The user's transaction number and state.
int tmTransactionInfo(DsmContext* context, void* record, int32_t* number, int32_t* state);

// Two-phase end steps.
inline constexpr int kTmPrepare = 22;
inline constexpr int kTmMarkPrepared = 23;
int tmEndTransaction(DsmContext* context, int step, void* record, int flags);

// Begins the user's transaction (no note is written until the first change).
int tmBeginTransaction(DsmContext* context);
