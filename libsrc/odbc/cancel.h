// SQLCancel. It does not pass through the dispatcher: it must reach a
// statement whose call is running on another thread.
#pragma once

#include <sql.h>

// - A call of the statement is running: the statement gets an atomic cancel
//   request, which that call consumes, and the back end's cancel operation
//   runs (without the driver lock: the back end's cancel is thread-safe).
//   Nothing else of the running statement is written.
// - The statement is idle: it is closed, SQL_SUCCESS_WITH_INFO with 01S05
//   "SQLCancel closed the statement".
// - Another handle of the connection is inside a call: S1010.
// The statement is looked up and kept under the global handle lock, under
// which freeing removes it from the map, so a free racing the cancel is
// safe.
SQLRETURN Stmt_Cancel(SQLHSTMT handle);
