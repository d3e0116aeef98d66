// The keyset-driven cursor: at execute the keys of the whole result are
// read in the statement's order (the keyset query runs on the cursor's own
// statement, which then holds the re-select statement); every rowset
// re-selects the rows of its keys, so changed values show, rows deleted
// since come back empty with the status "deleted", and inserted rows stay
// out.
#pragma once

#include <cstdint>

#include "odbc/dataset.h"
#include "odbc/driver_ops.h"

struct CursorContext;

// True for a keyset-driven cursor without a keyset size over a SELECT the
// analyser read.
bool KS_Serves(const CursorContext& context);
// Whether a re-select statement holds at least one key beside the
// statement's own parameters.
bool KS_KeysFit(const CursorContext& context);
// Builds the keyset (runs the keyset query, reads its keys whole) and
// prepares the re-select statement for the state's rowset size.
int KS_GetKeySet_KSD(CursorContext* context, const DriverOps& ops);
// Re-selects `rows` rows from key `first` (1-based) into the rowset, with
// each row's status.
int KS_RowsetFetch(CursorContext* context, const DriverOps& ops, int64_t first, int32_t rows,
                   Rowset* rowset);
// Re-selects the rows of `rows` keys (a dataset of the key columns) into
// the rowset. With statuses (one per key), a key whose row is gone gets an
// empty row and the status "deleted"; without, a row count that differs
// from the keys' answers KS_ROWS_CHANGED.
inline constexpr int KS_ROWS_CHANGED = 101;  // IM920 when it persists
int KS_KeysRowsetFetch(CursorContext* context, const DriverOps& ops, Dataset* keys, int32_t rows,
                       uint16_t* statuses, Rowset* rowset);
// A parameter row is built from its end: it starts as a copy of the
// statement's own parameters (null without any), and each call puts row
// `sourceRow` of `source` before it, every column or only `column`. On
// failure the row is freed (16).
int KS_ParamRowStart(const CursorContext& context, Dataset** row);
int KS_ParamRowPrepend(Dataset** row, const Dataset* source, int32_t sourceRow, int column);
// The next rows read forwards (an ODBC 2 SQLFetch): at most `rows` into
// block, none at the end.
int KS_ForwardFetch(CursorContext* context, const DriverOps& ops, int32_t rows, Dataset* block);
// Before the statement runs again: its own text goes back to the back end.
int KS_RestoreStatement(CursorContext* context, const DriverOps& ops);
// Lock concurrency without native row locks: the rows a statement reads
// are locked by " FOR UPDATE" (until the transaction ends).
bool KS_LocksByForUpdate(const CursorContext& context);
// A static cursor with lock concurrency runs its text with " FOR UPDATE".
int KS_PrepareLockingStatic(CursorContext* context, const DriverOps& ops);
