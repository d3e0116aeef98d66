#include "scrs/dynamic_cursor.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "odbc/error_table.h"
#include "scrs/cursor_context.h"
#include "scrs/dataset_rows.h"
#include "scrs/key_columns.h"
#include "scrs/key_sql.h"
#include "scrs/keyset_cursor.h"
#include "util/log.h"

// The window of a dynamic or mixed cursor.
struct ScrKeyWindow {
  Dataset rows{};                  // window rows in the cursor's order
  std::vector<uint16_t> statuses;  // per window row (mixed cursors)
  int32_t start = 0;               // the current rowset's first row in the window
  bool atStart = false;            // the window begins with the result's first row
  bool atEnd = false;              // ... ends with its last row
  bool opened = false;             // the statement's own result was closed
};

namespace {

constexpr const char* kModule = "sc_dyn";
constexpr int kBeforeStart = 85;
constexpr int kAfterEnd = 86;
constexpr int kAttempts = 3;

int32_t key_count(const CursorContext& context) { return context.keyset->keyColumns->count; }

// The parameter row of a seek: the reference values its markers take, then
// the statement's own parameters (its condition follows the seek's).
int seek_params(const CursorContext& context, const ScrSeekRequest& request, const std::vector<int>& markers,
                Dataset** out) {
  int rc = KS_ParamRowStart(context, out);
  for (auto m = markers.rbegin(); rc == DRV_OK && m != markers.rend(); ++m)
    rc = KS_ParamRowPrepend(out, request.reference, request.row, *m);
  return rc;
}

// Reads up to `count` window rows for the request into `out`, in the
// cursor's order (a backward read is turned round).
int seek(CursorContext* context, const DriverOps& ops, const ScrSeekRequest& request, int64_t count,
         Dataset* out) {
  DatasetFree(out);
  std::string text;
  std::vector<int> markers;
  if (int rc = KS_SeekQueryBuild(context, request, &text, &markers); rc != DRV_OK) {
    util_log(7, kModule, __LINE__, "KS_SeekQueryBuild failed: %s", context->statementText);
    return rc;
  }
  if (text.empty()) return DRV_OK;  // no row can follow: nothing is asked
  if (context->auxB == 0 && ops.DRV_AllocStmt(context->state.connection, &context->auxB) != DRV_OK) {
    context->auxB = 0;
    return DRVERR_GENERAL;
  }
  const BackendHandle handle = context->auxB;
  if (int rc = ops.DRV_Prepare(handle, text.c_str()); rc != DRV_OK) return rc;
  Dataset* params = nullptr;
  if (int rc = seek_params(*context, request, markers, &params); rc != DRV_OK) return rc;
  if (params)
    if (int rc = ops.DRV_SetParams(handle, params); rc != DRV_OK) {  // the back end keeps the row
      DatasetDelete(params);
      return rc;
    }
  int rc = ops.DRV_Execute(handle);
  if (rc == DRV_OK) {
    rc = scs_FetchOwnRows(ops, handle, static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)), out);
  }
  ops.DRV_CloseCursor(handle);
  if (rc == DRV_OK && (request.direction == SCS_FETCH_PRIOR || request.direction == SCS_FETCH_LAST))
    rc = DatasetReverseRows(out);
  return rc;
}

// Drops the first `n` rows of a dataset.
int drop_rows(Dataset* rows, int32_t n) {
  if (n <= 0) return DRV_OK;
  if (n >= rows->rowCount) {
    rows->rowCount = 0;
    return DRV_OK;
  }
  Dataset* rest = nullptr;
  if (DatasetCloneLayout(&rest, rows, rows->rowCount - n) != DRV_OK) return DRVERR_MEMORY;
  int rc = DRV_OK;
  for (int32_t r = n; rc == DRV_OK && r < rows->rowCount; ++r) rc = DatasetCopyRow(rest, rows, r - n, r, true);
  rest->rowCount = rows->rowCount - n;
  if (rc == DRV_OK) std::swap(*rows, *rest);
  DatasetDelete(rest);
  return rc;
}

// Where the next rowset lies: a window and the rowset's first row in it.
struct Target {
  Dataset rows{};
  int32_t start = 0;
  bool atStart = false, atEnd = false;
  bool kept = false;  // the current window, moved inside
  int warning = 0;
  ~Target() { DatasetFree(&rows); }
};

class Locator {
 public:
  Locator(CursorContext* context, const DriverOps& ops, const ScrKeyWindow& window)
      : context_(context), ops_(ops), window_(window) {
    rowset_ = std::max<int64_t>(context->state.rowsetSize, 1);
    const bool dynamic = context->state.cursorType == SCS_DYNAMIC;
    span_ = dynamic ? rowset_ : std::max<int64_t>(context->state.keysetSize, rowset_);
    dynamic_ = dynamic;
  }

  int locate(int32_t orientation, int64_t offset, Target* t) {
    const bool has = window_.rows.rowCount > 0;
    switch (orientation) {
      case SCS_FETCH_FIRST: return first(t);
      case SCS_FETCH_LAST: return last(t);
      case SCS_FETCH_ABSOLUTE: return offset > 0 ? from_start(offset, t) : from_end(-offset, t);
      case SCS_FETCH_NEXT: return has ? move(rowset_, false, t) : first(t);
      case SCS_FETCH_PRIOR: return has ? move(-rowset_, true, t) : last(t);
      case SCS_FETCH_RELATIVE: return has ? move(offset, false, t) : first(t);
      default: return 38;
    }
  }

 private:
  ScrSeekRequest from_end_request(int32_t direction) const { return {direction, false, nullptr, 0}; }

  int first(Target* t) {
    if (int rc = seek(context_, ops_, from_end_request(SCS_FETCH_FIRST), span_, &t->rows); rc != DRV_OK) return rc;
    if (t->rows.rowCount == 0) return kAfterEnd;
    t->start = 0;
    t->atStart = true;
    t->atEnd = t->rows.rowCount < span_;
    return DRV_OK;
  }
  int last(Target* t) {
    if (int rc = seek(context_, ops_, from_end_request(SCS_FETCH_LAST), span_, &t->rows); rc != DRV_OK) return rc;
    if (t->rows.rowCount == 0) return kBeforeStart;
    t->start = static_cast<int32_t>(std::max<int64_t>(t->rows.rowCount - rowset_, 0));
    t->atEnd = true;
    t->atStart = t->rows.rowCount < span_;
    return DRV_OK;
  }
  // The rowset that starts at row n of the result.
  int from_start(int64_t n, Target* t) {
    if (int rc = seek(context_, ops_, from_end_request(SCS_FETCH_FIRST), n - 1 + span_, &t->rows); rc != DRV_OK)
      return rc;
    const bool end = t->rows.rowCount < n - 1 + span_;
    if (t->rows.rowCount <= n - 1) return kAfterEnd;
    if (int rc = drop_rows(&t->rows, static_cast<int32_t>(n - 1)); rc != DRV_OK) return rc;
    t->atStart = n == 1;
    t->atEnd = end;
    return DRV_OK;
  }
  // The rowset that starts n rows before the end (after the last row).
  int from_end(int64_t n, Target* t) {
    if (int rc = seek(context_, ops_, from_end_request(SCS_FETCH_LAST), n, &t->rows); rc != DRV_OK) return rc;
    if (t->rows.rowCount < n) return before_first(n, false, t);
    return window_from(t->rows, 0, t);
  }
  // A window of `span` rows from row `row` of `rows` (inclusive).
  int window_from(const Dataset& rows, int32_t row, Target* t) {
    Dataset found{};
    int rc = seek(context_, ops_, {SCS_FETCH_NEXT, true, &rows, row}, span_, &found);
    if (rc == DRV_OK && found.rowCount == 0) rc = kAfterEnd;
    if (rc == DRV_OK) {
      DatasetFree(&t->rows);
      std::swap(t->rows, found);
      t->start = 0;
      t->atEnd = t->rows.rowCount < span_;
    }
    DatasetFree(&found);
    return rc;
  }
  // A move back past the first row: the first rowset (01S06) when the move
  // is no longer than a rowset and did not start on the first rowset's
  // first row (PRIOR), else before the start.
  int before_first(int64_t distance, bool prior, Target* t) {
    if (distance > rowset_ || (prior && t->rows.rowCount == 0)) return kBeforeStart;
    if (int rc = first(t); rc != DRV_OK) return rc;
    t->warning = DYN_FIRST_ROWSET;
    return DRV_OK;
  }
  // RELATIVE `delta` from the current rowset (NEXT and PRIOR are moves of
  // a rowset).
  int move(int64_t delta, bool prior, Target* t) {
    const int64_t i = window_.start;
    const int64_t held = window_.rows.rowCount;
    const int64_t s = i + delta;
    if (!dynamic_) {
      if (s >= 0 && (s + rowset_ <= held || (window_.atEnd && s < held))) return keep(s, t);
      if (delta > 0 && window_.atEnd && s >= held) return kAfterEnd;
      if (s < 0 && window_.atStart) {
        if (prior && i == 0) return kBeforeStart;
        if (!prior && -delta > rowset_) return kBeforeStart;
        t->warning = DYN_FIRST_ROWSET;
        return keep(0, t);
      }
    }
    auto row = static_cast<int32_t>(i);
    if (delta >= 0) {
      // Forwards from the current rowset's last row when the move passes
      // it (NEXT), else from its first row; RELATIVE 0 reads from the
      // first row itself.
      const int64_t current = std::min(rowset_, held - i);
      int64_t skipped = delta == 0 ? 0 : delta - 1;
      if (delta > 0 && delta >= current) {
        row = static_cast<int32_t>(i + current - 1);
        skipped = delta - current;
      }
      int rc = seek(context_, ops_, {SCS_FETCH_NEXT, delta == 0, &window_.rows, row}, skipped + span_, &t->rows);
      if (rc != DRV_OK) return rc;
      const bool end = t->rows.rowCount < skipped + span_;
      if (t->rows.rowCount <= skipped) return kAfterEnd;
      if ((rc = drop_rows(&t->rows, static_cast<int32_t>(skipped))) != DRV_OK) return rc;
      t->start = 0;
      t->atEnd = end;
      t->atStart = delta == 0 && i == 0 && window_.atStart;
      return DRV_OK;
    }
    const int64_t back = -delta;
    if (int rc = seek(context_, ops_, {SCS_FETCH_PRIOR, false, &window_.rows, row}, back, &t->rows); rc != DRV_OK)
      return rc;
    if (t->rows.rowCount < back) return before_first(back, prior, t);
    if (back >= span_) {
      // The rows read back begin with the whole new window.
      t->rows.rowCount = static_cast<int32_t>(span_);
      t->start = 0;
      t->atStart = false;
      t->atEnd = false;
      return DRV_OK;
    }
    Dataset found{};
    std::swap(found, t->rows);
    int rc = window_from(found, 0, t);
    DatasetFree(&found);
    return rc;
  }
  int keep(int64_t s, Target* t) {
    t->kept = true;
    t->start = static_cast<int32_t>(s);
    return DRV_OK;
  }

  CursorContext* context_;
  const DriverOps& ops_;
  const ScrKeyWindow& window_;
  int64_t rowset_ = 1, span_ = 1;
  bool dynamic_ = false;
};

// The key columns of window rows [start, start + n).
int window_keys(const CursorContext& context, const Dataset& rows, int32_t start, int32_t n, Dataset* keys) {
  Dataset* made = keys;
  if (DatasetCloneLayout(&made, &rows, n) != DRV_OK) return DRVERR_MEMORY;
  int rc = DRV_OK;
  for (int32_t r = 0; rc == DRV_OK && r < n; ++r)
    rc = DatasetCopyRow(keys, const_cast<Dataset*>(&rows), r, start + r, false);
  keys->rowCount = n;
  for (int c = keys->colCount - 1; rc == DRV_OK && c >= key_count(context); --c) rc = DatasetDeleteColumn(keys, c);
  return rc;
}

ScrKeyWindow& window_of(CursorContext* context) {
  if (!context->keyWindow) context->keyWindow = new ScrKeyWindow;
  return *context->keyWindow;
}

}  // namespace

int DYN_RowsetFetch(CursorContext* context, const DriverOps& ops, int32_t orientation, int64_t offset,
                    Rowset* rowset) {
  if (!context->keyset || !context->keyset->keyColumns || key_count(*context) == 0)
    return DRVERR_INVALID_CURSOR_STATE;
  ScrKeyWindow& window = window_of(context);
  if (!window.opened) {
    ops.DRV_CloseCursor(context->state.statement);  // the rows come by key from now on
    window.opened = true;
  }
  const bool dynamic = context->state.cursorType == SCS_DYNAMIC;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Target t;
    int rc = Locator(context, ops, window).locate(orientation, offset, &t);
    if (rc == kBeforeStart || rc == kAfterEnd) {
      DYN_Reset(context);
      window.opened = true;
    }
    if (rc != DRV_OK) return rc;
    const Dataset& rows = t.kept ? window.rows : t.rows;
    const auto n = static_cast<int32_t>(
        std::min<int64_t>(std::max<int64_t>(context->state.rowsetSize, 1), rows.rowCount - t.start));
    if (n <= 0) return kAfterEnd;
    // A new window's statuses take the place of the old ones only with it.
    std::vector<uint16_t> fresh;
    if (!t.kept) fresh.assign(static_cast<size_t>(t.rows.rowCount), ROW_SUCCESS);
    std::vector<uint16_t>& statuses = t.kept ? window.statuses : fresh;
    Dataset keys{};
    rc = window_keys(*context, rows, t.start, n, &keys);
    DatasetFree(&rowset->data);
    rowset->data = Dataset{};
    if (rc == DRV_OK)
      rc = KS_KeysRowsetFetch(context, ops, &keys, n, dynamic ? nullptr : statuses.data() + t.start, rowset);
    DatasetFree(&keys);
    if (rc == KS_ROWS_CHANGED) {
      DatasetFree(&rowset->data);
      rowset->data = Dataset{};
      continue;  // read the same place again
    }
    if (rc != DRV_OK) return rc;
    if (!t.kept) {
      DatasetFree(&window.rows);
      std::swap(window.rows, t.rows);
      window.statuses = std::move(fresh);
      window.atStart = t.atStart;
      window.atEnd = t.atEnd;
    }
    window.start = t.start;
    return t.warning;
  }
  util_log(4, kModule, __LINE__, "rows changed between the key window and the re-select %d times", kAttempts);
  return KS_ROWS_CHANGED;
}

int DYN_RowsetKeys(const CursorContext& context, int32_t first, int32_t n, Dataset* keys) {
  const ScrKeyWindow* window = context.keyWindow;
  if (!window || !context.keyset || !context.keyset->keyColumns || first < 0 || n < 0 ||
      int64_t{window->start} + first + n > window->rows.rowCount)
    return DRVERR_GENERAL;
  return window_keys(context, window->rows, window->start + first, n, keys);
}

void DYN_Reset(CursorContext* context) {
  if (!context->keyWindow) return;
  DatasetFree(&context->keyWindow->rows);
  *context->keyWindow = ScrKeyWindow{};
}

void DYN_Free(CursorContext* context) {
  DYN_Reset(context);
  delete context->keyWindow;
  context->keyWindow = nullptr;
}
