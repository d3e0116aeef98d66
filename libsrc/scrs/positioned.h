// Positioned operations of a scrollable cursor (SQLSetPos reaching the
// cursor library's DRV_SetPos): the back ends cannot change a row of a
// cursor, so the cursor library writes the statement itself, a DELETE,
// UPDATE or INSERT of the cursor's table that finds the row by its key
// columns, and runs it row by row on auxiliary statement A in the
// application's transaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drv_dvz/backend_records.h"
#include "odbc/dataset.h"
#include "odbc/driver_ops.h"
#include "scrs/key_rows.h"

struct CursorContext;

// DRV_SetPos (slot 37). Row: 1-based in the rowset, or -2 for every row.
// The values dataset (one row per affected row, one column per written
// column, a row whose first cell has indicator -4 left alone) and the
// ascending column numbers are copied. The status array handed back is
// malloc'ed (the caller frees it): one entry per rowset row for row -2,
// else one. 102 when the back end's data-at-execution exchange starts.
int scs_DrvSetPos(BackendHandle handle, int64_t row, int32_t operation, int32_t lock,
                  uint16_t** statuses, int32_t* statusCount, Dataset* values,
                  const int16_t* columns, int32_t columnCount);
// Performs the operation stored by scs_DrvSetPos (also at the end of the
// data-at-execution exchange).
int scs_SetPosPerform(BackendStatement* statement, uint16_t** statuses, int32_t* statusCount);


// One row a positioned DELETE or UPDATE changes: its result row (0-based
// keyset index), its place in the current rowset (where its compared
// values are) and its row of the values dataset.
struct ScsRowTarget {
  int64_t index;
  int64_t place;
  int32_t valuesRow;
};
// Runs the DELETE or UPDATE for each target on auxiliary statement A; a
// failed row gets SQL_ROW_ERROR in `statuses` (one per target) and the next
// one runs. *changed counts the rows changed. 0, or what stopped the rows.
int scs_p_RunPositioned(BackendStatement* statement, bool update, const std::vector<ScsRowTarget>& targets,
                        uint16_t* statuses, int64_t* changed);

// Lock concurrency on a back end with native row locks: each row of the
// range (keyset indexes from firstIndex) whose status is success or
// updated is locked by setting its key columns to their own values.
// `locked` tells which rows are; 81 when fewer than wanted were.
int scs_p_LockRows(CursorContext* context, int64_t firstIndex, int32_t rows, std::vector<bool>* locked);
// What follows every rowset fetch of a scrollable cursor: its rows locked
// (a row that could not be is reported in error) and their compared values
// read.
int scs_p_AfterRowsetFetch(CursorContext* context, const DriverOps& backend, Rowset* rowset);

// The generated statement texts (exposed for the tests).
// RowLock sets every key column to itself, which locks the row. `leftOut`
// (one flag per listed column): the columns an UPDATE or INSERT leaves out.
enum class ScsPositioned { Delete, Update, Insert, RowLock };
int scs_p_PositionedText(const CursorContext& context, ScsPositioned kind, std::string* text,
                         const std::vector<bool>* leftOut = nullptr);
