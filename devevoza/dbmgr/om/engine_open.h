// The engine's single-user open and close of a database: its areas and
// buffer pool, then the before-image log; the close writes every block and
// marks the database closed cleanly.
#pragma once

#include "devevoza/dbmgr/block/open_flags.h"

struct DsmContext;

// Statuses of an open refused by another opener's lock file.
inline constexpr int kOpenInUseSingleUser = 14;
inline constexpr int kOpenInUseMultiUser = 16;
inline constexpr int kOpenLockFailed = 2;

// 0, or non-zero after its message (a status above for the lock file, the
// areas' result, or -1 when a read-only open meets a database that needs
// crash recovery or the log cannot be brought up; nothing stays open then).
// A writable open of a database left in use runs crash recovery first. A
// writable open holds the database's lock file until the close.
int dbEngineOpen(DsmContext* context, int flags);
void dbEngineClose(DsmContext* context);
// Ends the open without writing a block or marking the database closed
// (its crash recovery runs at the next open): the log is dropped, the
// files closed and the lock file removed.
void dbEngineAbandon(DsmContext* context);
