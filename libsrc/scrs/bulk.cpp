/*
 * Carries out update, delete and fetch over a list of bookmarks, which are row numbers of the
 * result counted from 1. A request is checked as a whole before a row is touched. A fetch then
 * copies rows one at a time into a new rowset, while an update or delete turns the bookmarks into
 * targets for the positioned-statement runner, lending it the caller's values through the cursor
 * context. The status array is allocated early and stays with the caller even when a later step
 * fails.
 */
#include "scrs/bulk.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "drv_dvz/backend_records.h"
#include "odbc/error_table.h"
#include "scrs/cursor_context.h"
#include "scrs/dataset_rows.h"
#include "scrs/key_columns.h"
#include "scrs/keyset_cursor.h"
#include "scrs/positioned.h"
#include "scrs/static_cursor.h"

namespace {

constexpr int kInvalidCursorState = 64;  // 24000
constexpr int kNoRowsChanged = 91;       // 01S03
constexpr int kSomeRowsChanged = 92;     // 01S04
constexpr int32_t kUpdateByBookmark = 5, kDeleteByBookmark = 6, kFetchByBookmark = 7;

const DriverOps& ops(const CursorContext& context) { return *context.state.operations->ops; }

// Every bookmark must name a row of the result.
int check_bookmarks(const CursorContext& context, const int64_t* bookmarks, int64_t count) {
  // A negative rowCount leaves only the lower bound in force. With rowCount 10 bookmarks 1 to 10
  // pass; with -1 a bookmark of 11 passes too.
  const int64_t rows = context.state.rowCount;
  for (int64_t i = 0; i < count; ++i)
    if (bookmarks[i] < 1 || (rows >= 0 && bookmarks[i] > rows)) return DRVERR_GENERAL;
  return DRV_OK;
}

// The one row of bookmark b into `one` (a rowset of one row): re-selected
// by its key (keyset-driven; a vanished row comes back empty, deleted) or
// copied from the cache (static).
int fetch_one(CursorContext* context, int64_t bookmark, Rowset* one) {
  if (context->state.cursorType == SCS_STATIC) {
    int rc = SS_RowsetGet(context->staticCache, bookmark - 1, 1, &one->data);
    if (rc == DRV_OK && one->data.rowCount != 1) rc = DRVERR_GENERAL;
    if (rc == DRV_OK) one->statuses[0] = ROW_SUCCESS;
    return rc;
  }
  return KS_RowsetFetch(context, ops(*context), bookmark, 1, one);
}

// A new rowset holding the bookmarked rows in the bookmarks' order.
int fetch_by_bookmark(CursorContext* context, const int64_t* bookmarks, int64_t count, uint16_t* statuses,
                      Rowset** out) {
  Rowset* rowset = nullptr;
  if (int rc = RowsetAlloc(&rowset, static_cast<int32_t>(count)); rc != DRV_OK) return rc;
  int rc = DRV_OK;
  for (int64_t i = 0; rc == DRV_OK && i < count; ++i) {
    Rowset* one = nullptr;
    rc = RowsetAlloc(&one, 1);
    if (rc == DRV_OK) rc = fetch_one(context, bookmarks[i], one);
    // The column layout is known only once a row has been read, so the first row supplies it, with
    // room for count rows.
    if (rc == DRV_OK && i == 0) {
      Dataset* data = &rowset->data;
      rc = DatasetCloneLayout(&data, &one->data, static_cast<int32_t>(count));
    }
    if (rc == DRV_OK) rc = DatasetCopyRow(&rowset->data, &one->data, static_cast<int32_t>(i), 0, true);
    if (rc == DRV_OK) statuses[i] = rowset->statuses[i] = one->statuses[0];
    RowsetFree(&one);
  }
  // A failure part way drops the rows gathered so far and leaves *out untouched.
  if (rc != DRV_OK) {
    RowsetFree(&rowset);
    return rc;
  }
  *out = rowset;
  return DRV_OK;
}

}  // namespace

int scs_DrvBulkOperations(BackendHandle handle, int32_t operation, const void* bookmarkArray, int64_t count,
                          Dataset* values, const int16_t* columns, int32_t columnCount, uint16_t** statuses,
                          int64_t* rows, void* extra) {
  BackendStatement* statement = Backend_Statement(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  CursorContext* context = statement->cursor;
  if (!context || !(context->flags & SCX_THROUGH_LIBRARY)) return kInvalidCursorState;
  const auto* bookmarks = static_cast<const int64_t*>(bookmarkArray);
  if (!bookmarks || count <= 0 || !statuses || !rows) return DRVERR_GENERAL;
  if (operation == kUpdateByBookmark && (!values || !columns || columnCount <= 0)) return DRVERR_GENERAL;
  if (operation == kFetchByBookmark && !extra) return DRVERR_GENERAL;
  if (operation != kUpdateByBookmark && operation != kDeleteByBookmark && operation != kFetchByBookmark)
    return DRVERR_GENERAL;
  *rows = 0;
  *statuses = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * static_cast<size_t>(count)));
  if (!*statuses) return DRVERR_MEMORY;
  // Rows start as errors, so a return before they are processed does not report them as done.
  std::fill(*statuses, *statuses + count, ROW_ERROR);
  if (int rc = check_bookmarks(*context, bookmarks, count); rc != DRV_OK) return rc;
  if (operation == kFetchByBookmark) {
    int rc = fetch_by_bookmark(context, bookmarks, count, *statuses, static_cast<Rowset**>(extra));
    if (rc == DRV_OK) *rows = count;
    return rc == DRV_OK ? rc : (scs_CollectAuxDiagnostics(statement), rc);
  }
  if (int rc = scs_PositionedRefusal(context->statementKind); rc != DRV_OK) return rc;
  // The values rows follow the bookmarks; the compared values are those of
  // the rowset the bookmarks lie in.
  Dataset* kept = context->setPosValues;
  int16_t* keptColumns = context->setPosColumns;
  context->setPosValues = values;
  std::vector<int16_t> list;
  if (columns) list.assign(columns, columns + columnCount);
  // The column list ends with a 0. A delete without columns thus passes a list holding just that
  // 0.
  list.push_back(0);
  context->setPosColumns = list.data();
  std::vector<ScsRowTarget> targets;
  // With firstRow 10, bookmark 12 as the first entry gives the target {11, 2, 0}: the row in the
  // result counted from 0, its offset from the rowset's first row, and its row in the values
  // dataset. A firstRow below 1 counts as 1.
  const int64_t first = std::max<int64_t>(context->state.firstRow, 1);
  for (int64_t i = 0; i < count; ++i)
    targets.push_back({bookmarks[i] - 1, bookmarks[i] - first, static_cast<int32_t>(i)});
  int64_t changed = 0;
  int rc = scs_p_RunPositioned(statement, operation == kUpdateByBookmark, targets, *statuses, &changed);
  // Put back before rc is looked at, since setPosColumns points into list, which dies on return.
  context->setPosValues = kept;
  context->setPosColumns = keptColumns;
  *rows = changed;
  if (rc != DRV_OK) {
    scs_CollectAuxDiagnostics(statement);
    return rc;
  }
  if (changed == 0) return kNoRowsChanged;
  return changed < count ? kSomeRowsChanged : DRV_OK;
}
