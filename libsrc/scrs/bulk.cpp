#include "scrs/bulk.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

#include "drv_dvz/backend_records.h"
#include "drv_dvz/dae.h"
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
    if (rc == DRV_OK && i == 0) {
      Dataset* data = &rowset->data;
      rc = DatasetCloneLayout(&data, &one->data, static_cast<int32_t>(count));
    }
    if (rc == DRV_OK) rc = DatasetCopyRow(&rowset->data, &one->data, static_cast<int32_t>(i), 0, true);
    if (rc == DRV_OK) statuses[i] = rowset->statuses[i] = one->statuses[0];
    RowsetFree(&one);
  }
  if (rc != DRV_OK) {
    RowsetFree(&rowset);
    return rc;
  }
  *out = rowset;
  return DRV_OK;
}

}  // namespace

namespace {

void drop_operation_data(CursorContext* context) {
  if (context->setPosValues) DatasetFree(context->setPosValues);
  std::free(context->setPosValues);
  context->setPosValues = nullptr;
  std::free(context->setPosColumns);
  context->setPosColumns = nullptr;
  std::free(context->bulkBookmarks);
  context->bulkBookmarks = nullptr;
  context->bulkCount = 0;
}

// The UPDATE (with the values and columns kept in the context) or DELETE
// of each bookmark's row; the compared values are those of the rowset the
// bookmarks lie in. The kept data goes afterwards.
int run_by_bookmark(BackendStatement* statement, bool update, uint16_t* statuses, int64_t* rows) {
  CursorContext* context = statement->cursor;
  const int64_t first = std::max<int64_t>(context->state.firstRow, 1);
  std::vector<ScsRowTarget> targets;
  for (int64_t i = 0; i < context->bulkCount; ++i) {
    const int64_t bookmark = context->bulkBookmarks[i];
    targets.push_back({bookmark - 1, bookmark - first, static_cast<int32_t>(i)});
  }
  int64_t changed = 0;
  int rc = scs_PositionedRefusal(context->statementKind);
  if (rc == DRV_OK) rc = scs_p_RunPositioned(statement, update, targets, statuses, &changed);
  const int64_t count = context->bulkCount;
  drop_operation_data(context);
  *rows = changed;
  if (rc != DRV_OK) {
    scs_CollectAuxDiagnostics(statement);
    return rc;
  }
  if (changed == 0) return kNoRowsChanged;
  return changed < count ? kSomeRowsChanged : DRV_OK;
}

// The last DRV_ParamData of an update by bookmark's exchange: the status
// array (one per bookmark, malloc'ed) and its size go to the caller.
int perform_update(BackendStatement* statement, uint16_t** statuses, int32_t* count) {
  CursorContext* context = statement->cursor;
  if (!context || !statuses || !count || context->bulkCount <= 0) return DRVERR_INVALID_ARGUMENT;
  *count = 0;
  *statuses = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * static_cast<size_t>(context->bulkCount)));
  if (!*statuses) return DRVERR_MEMORY;
  std::fill(*statuses, *statuses + context->bulkCount, ROW_ERROR);
  *count = static_cast<int32_t>(context->bulkCount);
  int64_t rows = 0;
  return run_by_bookmark(statement, true, *statuses, &rows);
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
  if (!bookmarks || count <= 0 || count > INT32_MAX || !statuses || !rows) return DRVERR_GENERAL;
  if (operation == kUpdateByBookmark && (!values || !columns || columnCount <= 0)) return DRVERR_GENERAL;
  if (operation == kFetchByBookmark && !extra) return DRVERR_GENERAL;
  if (operation != kUpdateByBookmark && operation != kDeleteByBookmark && operation != kFetchByBookmark)
    return DRVERR_GENERAL;
  *rows = 0;
  *statuses = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * static_cast<size_t>(count)));
  if (!*statuses) return DRVERR_MEMORY;
  std::fill(*statuses, *statuses + count, ROW_ERROR);
  if (int rc = check_bookmarks(*context, bookmarks, count); rc != DRV_OK) return rc;
  if (operation == kFetchByBookmark) {
    int rc = fetch_by_bookmark(context, bookmarks, count, *statuses, static_cast<Rowset**>(extra));
    if (rc == DRV_OK) *rows = count;
    return rc == DRV_OK ? rc : (scs_CollectAuxDiagnostics(statement), rc);
  }
  // The operation's data stays with the cursor while the back end collects
  // values at execution for an update.
  drop_operation_data(context);
  context->bulkBookmarks = static_cast<int64_t*>(std::malloc(sizeof(int64_t) * static_cast<size_t>(count)));
  if (!context->bulkBookmarks) return DRVERR_MEMORY;
  std::copy_n(bookmarks, count, context->bulkBookmarks);
  context->bulkCount = count;
  if (operation == kUpdateByBookmark) {
    context->setPosColumns = static_cast<int16_t*>(std::calloc(static_cast<size_t>(columnCount) + 1, sizeof(int16_t)));
    if (!context->setPosColumns || DatasetCopy(&context->setPosValues, values) != DRV_OK) {
      drop_operation_data(context);
      return DRVERR_MEMORY;
    }
    std::copy_n(columns, columnCount, context->setPosColumns);
    context->state.setPosOperation = kUpdateByBookmark;
    context->rowsAffected = 0;
    if (int rc = DVZ_DAEStart(statement, &perform_update); rc != DRV_OK) {
      if (rc != DAE_NEED_DATA) drop_operation_data(context);
      std::free(*statuses);
      *statuses = nullptr;
      return rc;
    }
  }
  return run_by_bookmark(statement, operation == kUpdateByBookmark, *statuses, rows);
}
