// The connection manager's list of connected databases as the transaction
// levels reach it: the use-count operations that a transaction's start and
// end ask for.
#pragma once

// Use-count operations.
inline constexpr int kUseOpTransactionStart = 9;
inline constexpr int kUseOpQ2Start = 12;      // under -Q2 in embedded-SQL mode
inline constexpr int kUseOpRelease = 17;
inline constexpr int kUseOpQ2Release = 20;    // under -Q2 in embedded-SQL mode

// Applies an operation: 12 and 20 to every entry, the others to the entries
// with a positive transaction use count. 0 or -1218.
int dbUseOpAll(int operation);
