// Dynamic and mixed cursors. Neither reads its keys once: each holds a
// window of key rows (the key columns and the sorted columns that are not
// keys) read by a seek query from the rows around the current rowset, and
// re-selects its rowset by those keys. A dynamic cursor reads a fresh
// window for every rowset, so rows others insert, change or delete show at
// once; a rowset whose rows change between the two reads is read again,
// three times at most (then IM920). A mixed cursor keeps a window of
// keyset-size keys and moves inside it like a keyset-driven cursor (a row
// deleted since shows as deleted); a move beyond it reads a new window.
#pragma once

#include <cstdint>

#include "odbc/dataset.h"
#include "odbc/driver_ops.h"

struct CursorContext;

// 111 (01S06): the rowset is the first one, reached by moving back from a
// rowset less than a rowset's length past the start.
inline constexpr int DYN_FIRST_ROWSET = 111;

// One rowset for the orientation: 0 (or DYN_FIRST_ROWSET) with the rowset
// filled, 85 before the start, 86 after the end, 101 when the rows kept
// changing, or a back end's code. ABSOLUTE n > 0 reads from the start (a
// RELATIVE move from before it), ABSOLUTE n < 0 from the end.
int DYN_RowsetFetch(CursorContext* context, const DriverOps& ops, int32_t orientation, int64_t offset,
                    Rowset* rowset);
// The key columns of the current rowset's rows [first, first + n), from
// the window the last DYN_RowsetFetch read them by. 0, or 15 when the
// window holds fewer.
int DYN_RowsetKeys(const CursorContext& context, int32_t first, int32_t n, Dataset* keys);
// Forgets the window (a new execute, a close).
void DYN_Reset(CursorContext* context);
void DYN_Free(CursorContext* context);
