/*
 * Serves one rowset per call: scs_p_RowsetFetch checks the cursor, frees the caller's old rowset,
 * allocates a new one and has it filled by the reader that suits the cursor type. The forward,
 * static and keyset readers are here, the dynamic one is DYN_RowsetFetch. Whatever the source, the
 * result then passes through the same steps for warnings, truncation and the empty rowset.
 * CursorState carries the position between calls, and SCX_CACHE_COMPLETE in the context's flags
 * records that a static cache needs no more reading.
 */
#include "scrs/rowset_fetch.h"

#include <algorithm>

#include "odbc/error_table.h"
#include "scrs/cursor_context.h"
#include "scrs/cursor_prepare.h"
#include "scrs/dataset_rows.h"
#include "scrs/dynamic_cursor.h"
#include "scrs/key_columns.h"
#include "scrs/keyset_cursor.h"
#include "scrs/positioned.h"
#include "scrs/static_cursor.h"

namespace {

constexpr int kNoData = 82;       // IM907

// Stops at the smaller of the two counts, so a short rowset leaves the statuses after its last row
// as they were.
void mark_fetched(Rowset* rowset) {
  for (int32_t i = 0; i < rowset->data.rowCount && i < rowset->rowCount; ++i)
    rowset->statuses[i] = ROW_SUCCESS;
}

// The next rows of a forward-only cursor, straight from the back end.
int forward_fetch(const DriverOps& backend, BackendHandle handle, CursorState& state,
                  Rowset* rowset) {
  int rc = backend.DRV_Fetch(handle, static_cast<int32_t>(state.rowsetSize), &rowset->data);
  // The end of the data is not reported from here: scs_p_RowsetFetch sees it by the empty rowset
  // and returns 82 itself.
  if (rc == kNoData) return DRV_OK;
  if (rc != DRV_OK && rc != DRVERR_COMPLETED_WITH_WARNING) return rc;
  mark_fetched(rowset);
  return rc;  // with the server's notices, a warning
}

// A static cursor's rowset, copied from the cache; the cache is read whole
// at the first fetch when the execute did not fill it.
int static_fetch(CursorContext* context, const DriverOps& backend, BackendHandle handle,
                 int64_t offset, Rowset* rowset) {
  CursorState& state = context->state;
  // A warning when the cache met the server's notices.
  const int filled = scs_CompleteStaticCache(context, backend, handle);
  if (filled != DRV_OK && filled != DRVERR_COMPLETED_WITH_WARNING) return filled;
  int64_t start = 0;
  // Must follow the cache fill, which sets state.rowCount. The start counts from 1 and the cache
  // from 0, so a start of 11 copies from cache row 10.
  if (int rc = scs_p_RowsetStart(offset, state.rowCount, state.rowsetSize, &start); rc != DRV_OK)
    return rc;
  int rc = SS_RowsetGet(context->staticCache, start - 1, static_cast<int32_t>(state.rowsetSize),
                        &rowset->data);
  if (rc != DRV_OK) return rc;
  mark_fetched(rowset);
  // Moved only once the rows are there, so a failed fetch leaves the old first row in place.
  state.firstRow = start;
  return filled;
}

// A keyset-driven cursor's rowset, re-selected by its keys.
int keyset_fetch(CursorContext* context, const DriverOps& backend, int64_t offset, Rowset* rowset) {
  CursorState& state = context->state;
  const int64_t keys = context->keyset->keyCount;
  int64_t start = 0;
  if (int rc = scs_p_RowsetStart(offset, keys, state.rowsetSize, &start); rc != DRV_OK) return rc;
  // The last rowset may be short: with 25 keys, a rowset size of 10 and a start of 21, min(10, 25
  // - 21 + 1) asks for 5 rows.
  const auto rows = static_cast<int32_t>(std::min<int64_t>(state.rowsetSize, keys - start + 1));
  if (int rc = KS_RowsetFetch(context, backend, start, rows, rowset); rc != DRV_OK) return rc;
  state.firstRow = start;
  return DRV_OK;
}

}  // namespace

int scs_CompleteStaticCache(CursorContext* context, const DriverOps& backend, BackendHandle handle) {
  if (context->flags & SCX_CACHE_COMPLETE) return DRV_OK;
  int64_t rows = 0;
  const int rc = SS_GetRsltSet(context->staticCache, backend, handle, &rows);
  if (rc != DRV_OK && rc != DRVERR_COMPLETED_WITH_WARNING) return rc;
  context->state.rowCount = rows;
  if (context->state.concurrency != SCS_LOCK) backend.DRV_CloseCursor(handle);
  // Set only after a complete read, so a failed one is tried again at the next fetch. The server's
  // warning is returned by the call that did the reading; later calls leave at the first test with
  // DRV_OK.
  context->flags |= SCX_CACHE_COMPLETE;
  return rc;
}

int scs_p_RowsetFetch(BackendStatement* statement, const DriverOps& backend, Rowset** out,
                      int64_t offset, int64_t* rowsFetched, int64_t* rowCount,
                      int32_t orientation) {
  if (!out || !rowsFetched || !rowCount) return DRVERR_INVALID_ARGUMENT;
  CursorContext* context = statement->cursor;
  if (!context) return DRVERR_INVALID_ARGUMENT;
  CursorState& state = context->state;
  const bool plain = state.cursorType == SCS_FORWARD_ONLY ||
                     (state.cursorType == SCS_STATIC && state.concurrency == SCS_READ_ONLY);
  // Without SCX_THROUGH_LIBRARY only forward-only and read-only static cursors may be fetched
  // here.
  if (!(context->flags & SCX_THROUGH_LIBRARY) && !plain) return DRVERR_INVALID_CURSOR_STATE;
  context->rowsAffected = -1;
  *rowsFetched = 0;
  RowsetFree(out);
  Rowset* rowset = nullptr;
  if (int rc = RowsetAlloc(&rowset, static_cast<int32_t>(std::max<int64_t>(state.rowsetSize, 1)));
      rc != DRV_OK) {
    scs_CollectAuxDiagnostics(statement);
    return rc;
  }
  // Stays the answer when none of the branches below takes the cursor, such as a dynamic one whose
  // statement was not analysed as a select.
  int rc = DRVERR_NOT_CAPABLE;
  // A scalar aggregate has one row and no keys: read as it comes.
  const bool aggregate = scs_IsDynamicOrMixed(state) && (context->statementKind & SCK_SCALAR_AGGREGATE);
  // The order matters: an aggregate must be caught before the keyset and dynamic branches, and a
  // cursor that has key rows is read by them before the dynamic branch is considered.
  if (state.cursorType == SCS_FORWARD_ONLY || aggregate)
    rc = forward_fetch(backend, state.statement, state, rowset);
  else if (state.cursorType == SCS_STATIC)
    rc = static_fetch(context, backend, state.statement, offset, rowset);
  else if (KS_Serves(*context) && context->keyset->keyRows)
    rc = keyset_fetch(context, backend, offset, rowset);
  else if (scs_IsDynamicOrMixed(state) && context->analysisType == SCA_SELECT)
    rc = DYN_RowsetFetch(context, backend, orientation, offset, rowset);
  // The first rowset reached from less than a rowset past the start, or
  // rows that came with the server's notices.
  const int warning = rc == DYN_FIRST_ROWSET || rc == DRVERR_COMPLETED_WITH_WARNING ? rc : DRV_OK;
  // Set aside because the next steps run only on DRV_OK; it is returned at the end if rows came.
  if (warning) rc = DRV_OK;
  if (rc == DRV_OK && state.cursorType != SCS_FORWARD_ONLY)
    rc = scs_p_AfterRowsetFetch(context, backend, rowset);
  // Done after scs_p_AfterRowsetFetch, which therefore gets the values at full length. A maxLength
  // of 0 means no limit.
  if (rc == DRV_OK && statement->maxLength > 0) rc = DatasetTruncate(&rowset->data, statement->maxLength);
  if (rc != DRV_OK) {
    RowsetFree(&rowset);
    if (state.cursorType != SCS_FORWARD_ONLY && !aggregate) scs_CollectAuxDiagnostics(statement);
    return rc;
  }
  *rowCount = state.rowCount;
  *rowsFetched = rowset->data.rowCount;
  // An empty rowset is never handed out: 82 replaces any warning, and state.position keeps its
  // value.
  if (rowset->data.rowCount == 0) {
    RowsetFree(&rowset);
    return kNoData;
  }
  *out = rowset;
  state.position = 1;
  return warning;
}
