#include "odbc/setpos.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "odbc/descriptor.h"
#include "odbc/error_table.h"
#include "odbc/execute.h"
#include "odbc/fetch.h"
#include "odbc/params.h"
#include "odbc/scroll_entries.h"
#include "odbc/statement.h"

namespace {

constexpr int kInvalidArgument = 21;     // S1009
constexpr int kRowValueRange = 39;       // S1107
constexpr int kCursorPosition = 41;      // S1109
constexpr int kNotCapable = 43;          // S1C00
constexpr int kNoBoundColumns = 56;      // 21S02
constexpr int kInvalidCursorState = 64;  // 24000
constexpr int kFewerRowsAdded = 81;      // 01S01
constexpr int kNoRowsChanged = 91;       // 01S03
constexpr int kSomeRowsChanged = 92;     // 01S04
constexpr int64_t kAllRows = -2;         // row 0 towards the cursor library
constexpr int kOptionRange = 27;         // S1092
constexpr int kBulkCursorType = 149;     // IM924
constexpr int kBookmarkOutside = 150;    // IM925
// Bookmark C types: SQL_C_BOOKMARK is -27 (8 bytes) in the 64-bit headers
// and -18 (4 bytes) in the older ones; SQL_C_VARBOOKMARK takes 8 bytes.
constexpr int16_t kBookmark32 = -18;

bool odbc3(const Statement* stmt) {
  const Connection* conn = stmt->connection;
  return conn && conn->environment && Env_IsOdbc3(*conn->environment);
}

// Rows of the current rowset: the size of the fetch that made it, else
// the bound arrays' size (SQL_ADD before any fetch).
SQLULEN rowset_size(const Statement* stmt) {
  if (const Rowset* rowset = stmt->cursor.rowset) return static_cast<SQLULEN>(std::max(rowset->rowCount, 1));
  return std::max<SQLULEN>(stmt->ard->arraySize, 1);
}

uint16_t rowset_status(const Statement* stmt, SQLULEN n) {
  const Rowset* rowset = stmt->cursor.rowset;
  if (!rowset || n < 1 || n > static_cast<SQLULEN>(rowset->rowCount)) return ROW_NOROW;
  return rowset->statuses[n - 1];
}

bool row_ignored(const Statement* stmt, SQLULEN row) {
  const SQLUSMALLINT* operations = stmt->ard->arrayStatusPtr;
  return operations && operations[row] == SQL_ROW_IGNORE;
}

// Address of application row `row` of a bound buffer.
template <class T>
T* bound_at(T* base, const Descriptor* ard, SQLULEN row, SQLLEN elementSize) {
  if (!base) return nullptr;
  const SQLLEN offset = ard->bindOffsetPtr ? *ard->bindOffsetPtr : 0;
  const SQLLEN stride = ard->bindType ? ard->bindType : elementSize;
  const SQLLEN at = offset + static_cast<SQLLEN>(row) * stride;
  if constexpr (std::is_const_v<T>) return reinterpret_cast<T*>(reinterpret_cast<const char*>(base) + at);
  else return reinterpret_cast<T*>(reinterpret_cast<char*>(base) + at);
}

bool variable_ctype(int16_t cType) { return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY; }

// Bound column n as a binding of the values it sends.
ParamBinding binding_of(Statement* stmt, int n, const ColumnDesc& column) {
  const DescRecord& r = stmt->ard->records[static_cast<size_t>(n)];
  ParamBinding b;
  b.number = static_cast<int16_t>(n);
  b.cType = r.conciseType == SQL_C_DEFAULT ? SqlTypeDefaultCType(static_cast<int16_t>(column.sqlType), odbc3(stmt))
                                           : r.conciseType;
  b.size = variable_ctype(b.cType) ? -3 : CTypeOctetSize(b.cType);
  b.sqlType = static_cast<int16_t>(column.sqlType);
  b.columnSize = static_cast<SQLULEN>(std::max(column.precision, 0));
  b.scale = static_cast<int16_t>(column.scale);
  b.data = r.dataPtr;
  b.lengthPtr = r.octetLengthPtr;
  b.indicatorPtr = r.indicatorPtr;
  b.bufferLength = r.octetLength;
  return b;
}

SQLLEN element_size(const ParamBinding& b) { return b.size > 0 ? b.size : b.bufferLength; }

// The length value of row `row`: SQL_NTS when the column has none.
SQLLEN length_at(Statement* stmt, const ParamBinding& b, SQLULEN row) {
  const SQLLEN* length = bound_at(b.lengthPtr, stmt->ard, row, SQLLEN{sizeof(SQLLEN)});
  return length ? *length : SQL_NTS;
}

bool null_at(Statement* stmt, const ParamBinding& b, SQLULEN row) {
  const SQLLEN* indicator = bound_at(b.indicatorPtr, stmt->ard, row, SQLLEN{sizeof(SQLLEN)});
  return indicator && *indicator == SQL_NULL_DATA;
}

bool any_bound(const Statement* stmt) {
  for (int n = 1; n <= Desc_Count(stmt->ard); ++n) {
    const DescRecord& r = stmt->ard->records[static_cast<size_t>(n)];
    if (r.dataPtr || r.indicatorPtr) return true;
  }
  return false;
}

using DatasetPtr = std::unique_ptr<Dataset, decltype(&DatasetDelete)>;

// A malloc'ed dataset of `columns` columns (the cursor library copies it).
DatasetPtr new_dataset(int columns) {
  DatasetPtr d(static_cast<Dataset*>(std::calloc(1, sizeof(Dataset))), &DatasetDelete);
  if (d && DatasetInit(d.get(), columns) != 0) {
    std::free(d.release());
    return DatasetPtr(nullptr, &DatasetDelete);
  }
  return d;
}

// The rows an operation concerns: the one row r, or every rowset row.
struct Rows {
  SQLULEN first;  // 0-based application row
  SQLULEN count;
};
Rows rows_of(const Statement* stmt, SQLULEN r) { return r > 0 ? Rows{r - 1, 1} : Rows{0, rowset_size(stmt)}; }
// Rows SQL_ADD takes from the bound arrays: the application fills as many
// as the arrays hold.
Rows added_rows(const Statement* stmt, SQLULEN r) {
  const auto size = static_cast<SQLULEN>(
      odbc3(stmt) ? stmt->ard->arraySize : static_cast<SQLULEN>(std::max<int64_t>(stmt->cursor.rowsetSize, 1)));
  return r > 0 ? Rows{r - 1, 1} : Rows{0, std::max<SQLULEN>(size, 1)};
}

// Marks the rows the application left alone in every column.
void mark_ignored(const Statement* stmt, Rows rows, Dataset* d) {
  for (SQLULEN k = 0; k < rows.count; ++k)
    if (row_ignored(stmt, rows.first + k))
      for (int c = 0; c < d->colCount; ++c) d->columns[c].indicators[k] = DATASET_ROW_IGNORED;
}

// SQL_DELETE's row-operation dataset: one 1-byte column, a row per row.
int delete_rows(Statement* stmt, Rows rows, DatasetPtr* out) {
  DatasetPtr d = new_dataset(1);
  if (!d) return DRVERR_MEMORY;
  d->colCount = 1;
  DatasetColumn& column = d->columns[0];
  column.type = DST_UINT8;
  column.width = 1;
  if (DatasetColAlloc(&column, static_cast<int32_t>(rows.count)) != 0) return DRVERR_MEMORY;
  d->rowCapacity = d->rowCount = static_cast<int32_t>(rows.count);
  mark_ignored(stmt, rows, d.get());
  *out = std::move(d);
  return 0;
}

}  // namespace

// Column values at execution: the operation waiting for them, the cells
// the scan walks (its own row range, so the application's parameter-set
// size stays as it set it) and the values put so far. A back end that
// asks for values itself collects them; `columns` then maps the columns
// of the dataset it was sent to the bound columns.
struct SetPosColumnDae {
  SQLSETPOSIROW row = 0;
  SQLUSMALLINT operation = 0;
  SQLULEN first = 0, count = 0;  // application rows
  bool honourIgnore = false;
  std::vector<int16_t> columns;  // the columns taking part
  std::map<std::pair<int16_t, SQLULEN>, std::optional<std::string>> values;
  size_t scanColumn = 0;  // the next cell the scan looks at
  SQLULEN scanRow = 0;
  int16_t column = 0;  // where SQLPutData's pieces go
  SQLULEN cellRow = 0;
  int pieces = 0;
};

namespace {

constexpr int16_t kDaeSetPos = 2, kDaeBulk = 3, kDaeSetPosReady = 8, kDaeBulkReady = 9;
// SQLSetPos waiting while the back end runs the exchange.
constexpr int16_t kDaeSetPosBackend = 10;
constexpr int kSequenceError = 22;  // S1010

bool column_dae_state(const Statement* stmt) {
  const int16_t s = stmt->dataAtExecState;
  return stmt->columnDae && (s == kDaeSetPos || s == kDaeBulk || s == kDaeSetPosReady || s == kDaeBulkReady ||
                            s == kDaeSetPosBackend);
}

// The columns an UPDATE or ADD writes: every bound column but the
// bookmark, a column whose length in the first row is SQL_COLUMN_IGNORE
// and a read-only one. 0 or a DrvError code.
int taking_part(Statement* stmt, SQLULEN firstRow, std::vector<int16_t>* numbers, std::vector<ParamBinding>* bindings) {
  for (int n = 1; n <= Desc_Count(stmt->ard); ++n) {
    const DescRecord& r = stmt->ard->records[static_cast<size_t>(n)];
    if (!r.dataPtr && !r.indicatorPtr) continue;
    int error = 0;
    const ColumnDesc* column = Stmt_ColDesc(stmt, n, &error);
    if (!column) return error ? error : DRVERR_INVALID_COLUMN;
    if (((column->flags >> 4) & 0xF) == 1) continue;  // read-only
    ParamBinding b = binding_of(stmt, n, *column);
    if (length_at(stmt, b, firstRow) == SQL_COLUMN_IGNORE) continue;
    numbers->push_back(static_cast<int16_t>(n));
    bindings->push_back(b);
  }
  return 0;
}

// Moves the scan to the next cell marked for data at execution, row by
// row and column by column within a row. False when none is left.
bool next_marked(Statement* stmt, SetPosColumnDae& d) {
  std::vector<int16_t> numbers;
  std::vector<ParamBinding> bindings;
  if (taking_part(stmt, d.first, &numbers, &bindings) != 0) return false;
  for (; d.scanRow < d.first + d.count; ++d.scanRow, d.scanColumn = 0) {
    if (d.honourIgnore && row_ignored(stmt, d.scanRow)) continue;
    for (; d.scanColumn < bindings.size(); ++d.scanColumn) {
      const ParamBinding& b = bindings[d.scanColumn];
      if (!null_at(stmt, b, d.scanRow) && IsDataAtExec(length_at(stmt, b, d.scanRow))) return true;
    }
  }
  return false;
}

// Starts collecting column values when a cell asks for it: 0 when none
// does, else SQL_NEED_DATA with the statement in state 2 (SQLSetPos) or 3
// (SQLBulkOperations).
// A call that comes while an earlier one waits for its values comes after
// the Driver Manager ended that one (SQLCancel): it goes. 0, or -1 when a
// parameter exchange still waits.
int drop_ended_exchange(Statement* stmt) {
  if (column_dae_state(stmt)) {
    stmt->dataAtExecState = 0;
    stmt->columnDae.reset();
  }
  return stmt->dataAtExecState != 0 ? Stmt_Fail(stmt, kSequenceError) : 0;
}

int start_column_dae(Statement* stmt, SQLSETPOSIROW r, SQLUSMALLINT operation, Rows rows, bool bulk) {
  if (drop_ended_exchange(stmt) != 0) return -1;
  auto d = std::make_shared<SetPosColumnDae>();
  d->row = r;
  d->operation = operation;
  d->first = d->scanRow = rows.first;
  d->count = rows.count;
  d->honourIgnore = !bulk;
  if (!next_marked(stmt, *d)) return 0;
  stmt->columnDae = std::move(d);
  stmt->dataAtExecState = bulk ? kDaeBulk : kDaeSetPos;
  return SQL_NEED_DATA;
}

// The collected value of a cell marked for data at execution.
int collected_cell(Statement* stmt, const ParamBinding& b, SQLULEN row, ParamCell* cell) {
  const SetPosColumnDae* d = stmt->columnDae.get();
  if (!d) return DRVERR_SEQUENCE;
  auto found = d->values.find({b.number, row});
  if (found != d->values.end() && !found->second) {
    cell->isNull = true;
    return 0;
  }
  std::string collected = found != d->values.end() ? *found->second : std::string{};
  // A fixed-size value never put reads as zeros, never beyond the buffer.
  if (b.size > 0 && collected.size() < static_cast<size_t>(b.size)) collected.resize(static_cast<size_t>(b.size));
  return ParamCellOf(stmt, b, collected.data(), static_cast<SQLLEN>(collected.size()), cell);
}

// SQL_UPDATE's and SQL_ADD's values: those of the columns taking part, a
// row per application row; and their column numbers. `backendDae`: a cell
// at execution stays pending for the back end to ask for.
int column_values(Statement* stmt, Rows rows, bool honourIgnore, DatasetPtr* out, std::vector<int16_t>* numbers,
                  bool backendDae = false) {
  std::vector<ParamBinding> bindings;
  if (int rc = taking_part(stmt, rows.first, numbers, &bindings); rc != 0) return rc;
  std::vector<ParamColumn> columns;
  // Cells of a column taking part that a later row leaves alone: the
  // cursor library writes that row without the column.
  std::vector<std::pair<size_t, SQLULEN>> leftAlone;
  for (const ParamBinding& b : bindings) {
    ParamColumn pc{b, std::vector<ParamCell>(rows.count), std::vector<bool>(rows.count)};
    for (SQLULEN k = 0; k < rows.count; ++k) {
      const SQLULEN row = rows.first + k;
      ParamCell& cell = pc.cells[k];
      const SQLLEN length = length_at(stmt, b, row);
      if (length == SQL_COLUMN_IGNORE && !null_at(stmt, b, row)) {
        cell.isNull = true;
        leftAlone.emplace_back(columns.size(), k);
        continue;
      }
      const void* data = bound_at(b.data, stmt->ard, row, element_size(b));
      if ((honourIgnore && row_ignored(stmt, row)) || null_at(stmt, b, row) || length == SQL_NULL_DATA ||
          (!data && !IsDataAtExec(length))) {
        cell.isNull = true;
        continue;
      }
      if (backendDae && IsDataAtExec(length)) {
        pc.atExec[k] = true;
        continue;
      }
      const int rc = IsDataAtExec(length) ? collected_cell(stmt, b, row, &cell) : ParamCellOf(stmt, b, data, length, &cell);
      if (rc != 0) return rc;
    }
    columns.push_back(std::move(pc));
  }
  DatasetPtr d = new_dataset(static_cast<int>(std::max<size_t>(columns.size(), 1)));
  if (!d) return DRVERR_MEMORY;
  d->rowCapacity = static_cast<int32_t>(rows.count);
  for (size_t c = 0; c < columns.size(); ++c) {
    d->colCount = static_cast<uint16_t>(c + 1);
    if (int rc = Exec_FillColumn(stmt, columns[c], backendDae, &d->columns[c]); rc != 0) return rc;
  }
  d->rowCount = static_cast<int32_t>(rows.count);
  for (const auto& [c, k] : leftAlone) d->columns[c].indicators[k] = DATASET_CELL_IGNORED;
  if (honourIgnore) mark_ignored(stmt, rows, d.get());
  *out = std::move(d);
  return 0;
}

// The returned statuses into the rowset and the application's array (a
// row the application left alone keeps its entry there).
void apply_statuses(Statement* stmt, Rows rows, const uint16_t* statuses, int32_t count) {
  if (!statuses) return;
  for (SQLULEN k = 0; k < rows.count && k < static_cast<SQLULEN>(count); ++k) {
    const SQLULEN row = rows.first + k;
    Rowset* rowset = stmt->cursor.rowset;
    if (rowset && row < static_cast<SQLULEN>(rowset->rowCount)) rowset->statuses[row] = statuses[k];
    if (stmt->rowsetStatusPtr && !row_ignored(stmt, row)) stmt->rowsetStatusPtr[row] = statuses[k];
  }
}

// The checks before any back-end call; 0 or -1 with the code pending.
int check_request(Statement* stmt, SQLSETPOSIROW r, SQLUSMALLINT operation) {
  CursorState& c = stmt->cursor;
  if (!stmt->connection->caps.hasScrlCurs) return Stmt_Fail(stmt, DRVERR_NOT_SUPPORTED);
  if (c.cursorType == SQL_CURSOR_FORWARD_ONLY) return Stmt_Fail(stmt, kCursorPosition);
  const bool changes = operation == SQL_UPDATE || operation == SQL_DELETE || operation == SQL_ADD;
  if (c.concurrency == SQL_CONCUR_READ_ONLY && changes) return Stmt_Fail(stmt, kInvalidArgument);
  if (!Stmt_HasOpenResult(*stmt)) return Stmt_Fail(stmt, kInvalidCursorState);
  const SQLULEN size = rowset_size(stmt);
  // The row number is compared at its full width, before any narrowing.
  const bool beyond = r > size;
  if (operation != SQL_ADD) {
    if (c.position == SCS_BEFORE_START || c.position == SCS_AFTER_END || !c.rowset)
      return Stmt_Fail(stmt, kInvalidCursorState);
    if (beyond) return Stmt_Fail(stmt, kRowValueRange);
  }
  if (operation > SQL_ADD) return Stmt_Fail(stmt, kNotCapable);
  if (operation == SQL_ADD) return beyond ? Stmt_Fail(stmt, kRowValueRange) : 0;
  const Rows rows = rows_of(stmt, r);
  uint16_t last = ROW_SUCCESS;
  for (SQLULEN k = 0; k < rows.count; ++k) {
    last = rowset_status(stmt, rows.first + k + 1);
    if (r == 0 && row_ignored(stmt, rows.first + k)) continue;
    const bool gone = last == ROW_DELETED || last == ROW_ERROR;
    if (gone && (operation == SQL_UPDATE || operation == SQL_DELETE || operation == SQL_REFRESH))
      return Stmt_Fail(stmt, kCursorPosition);
  }
  if (r > 0 && last == ROW_NOROW) return Stmt_Fail(stmt, kCursorPosition);
  return 0;
}

// DRV_SetPos's answer: 92 and 81 are warnings, 91 an error whose statuses
// still count; messages of the rows come over in any case.
int backend_result(Statement* stmt, int code, bool* applyStatuses) {
  *applyStatuses = code == 0 || code == kSomeRowsChanged || code == kNoRowsChanged || code == kFewerRowsAdded;
  if (code == 0) {
    Stmt_CopyDrvMessages(stmt);
    return 0;
  }
  const bool copied = Stmt_CopyDrvMessages(stmt) != 0;
  if (code == kSomeRowsChanged || code == kFewerRowsAdded) {
    stmt->diag.pendingError = code;
    return 1;
  }
  if (code == kNoRowsChanged || !copied) return Stmt_Fail(stmt, code);
  return -1;
}

// DRV_SetPos's (or the exchange's last DRV_ParamData's) answer and the
// row statuses it returned, which this frees.
int set_pos_result(Statement* stmt, SQLSETPOSIROW r, Rows rows, int code, uint16_t* statuses, int32_t count) {
  bool apply = false;
  const int result = backend_result(stmt, code, &apply);
  if (apply && r <= rowset_size(stmt)) apply_statuses(stmt, rows, statuses, count);
  std::free(statuses);
  return result;
}

// `resume`: the column values at execution are all in, the checks were
// made when the call began.
int set_pos(Statement* stmt, SQLSETPOSIROW r, SQLUSMALLINT operation, bool resume = false) {
  if (!resume && check_request(stmt, r, operation) < 0) return -1;
  CursorState& c = stmt->cursor;
  const ScrollEntries* entries = ScrollEntries_Get();
  const int64_t position = r == 0 ? kAllRows : static_cast<int64_t>(r);
  if (!resume && operation != SQL_ADD && entries)
    if (int rc = entries->curRowSet(&c, r == 0 ? SCS_POSITION_UNKNOWN : position); rc != 0) return Stmt_Fail(stmt, rc);
  c.setPosRow = position;
  c.setPosOperation = operation;
  Connection* conn = stmt->connection;
  if (operation == SQL_REFRESH) {
    const int rc = Stmt_RefreshRowset(stmt);
    if (rc >= 0 && entries) entries->curRowSet(&c, r == 0 ? 1 : position);
    return rc;
  }
  if (operation == SQL_POSITION) {
    int code = conn->ops.DRV_SetPos(stmt->backendStatement, position, SQL_POSITION, 0, nullptr, nullptr, nullptr,
                                    nullptr, 0);
    if (code == 0) return 0;
    bool unused = false;
    return backend_result(stmt, code, &unused);
  }
  const Rows rows = operation == SQL_ADD ? added_rows(stmt, r) : rows_of(stmt, r);
  DatasetPtr values(nullptr, &DatasetDelete);
  std::vector<int16_t> numbers;
  // A back end that asks for values at execution itself gets the cells
  // pending and runs the exchange; for the others this layer collects them.
  const bool backendDae = conn->caps.hasV2DAE;
  if (operation == SQL_DELETE) {
    if (int rc = delete_rows(stmt, rows, &values); rc != 0) return Stmt_Fail(stmt, rc);
  } else {
    if (!any_bound(stmt)) return Stmt_Fail(stmt, kNoBoundColumns);
    if (!resume && backendDae && drop_ended_exchange(stmt) != 0) return -1;
    if (!resume && !backendDae)
      if (int rc = start_column_dae(stmt, r, operation, rows, false); rc != 0) return rc;
    if (int rc = column_values(stmt, rows, true, &values, &numbers, backendDae); rc != 0) return Stmt_Fail(stmt, rc);
  }
  uint16_t* statuses = nullptr;
  int32_t count = 0;
  const int code = conn->ops.DRV_SetPos(stmt->backendStatement, position, operation, 0, &statuses, &count,
                                        values.get(), numbers.empty() ? nullptr : numbers.data(),
                                        static_cast<int32_t>(numbers.size()));
  if (code == DRVERR_NEED_DATA && backendDae) {
    std::free(statuses);
    auto d = std::make_shared<SetPosColumnDae>();
    d->row = r;
    d->operation = operation;
    d->first = rows.first;
    d->count = rows.count;
    d->columns = std::move(numbers);
    stmt->columnDae = std::move(d);
    stmt->dataAtExecState = kDaeSetPosBackend;
    return SQL_NEED_DATA;
  }
  return set_pos_result(stmt, r, rows, code, statuses, count);
}

// The bookmarks of the ARD rows, each read at its binding's width; every
// one must lie in the current rowset.
int read_bookmarks(Statement* stmt, std::vector<int64_t>* bookmarks) {
  const Descriptor* ard = stmt->ard;
  const DescRecord& r = ard->records[0];
  const SQLLEN width = r.conciseType == kBookmark32 ? 4 : 8;
  const CursorState& c = stmt->cursor;
  const int64_t first = c.firstRow;
  const int64_t last = first + static_cast<int64_t>(rowset_size(stmt)) - 1;
  for (SQLULEN i = 0; i < ard->arraySize; ++i) {
    const char* at = bound_at(static_cast<const char*>(r.dataPtr), ard, i, width);
    int64_t bookmark = 0;
    if (width == 4) {
      uint32_t narrow = 0;
      std::memcpy(&narrow, at, sizeof narrow);
      bookmark = narrow;
    } else {
      std::memcpy(&bookmark, at, sizeof bookmark);
    }
    if (first < 1 || bookmark < first || bookmark > last) return kBookmarkOutside;
    bookmarks->push_back(bookmark);
  }
  return 0;
}

// The rows an operation by bookmark concerned, for the application.
void bulk_completion(Statement* stmt, SQLUSMALLINT operation, const uint16_t* statuses, int64_t count,
                     SQLULEN rows) {
  const SQLULEN size = stmt->ard->arraySize;
  if (operation != SQL_ADD)
    if (SQLUSMALLINT* out = stmt->ird->arrayStatusPtr)
      for (SQLULEN i = 0; i < size; ++i)
        out[i] = statuses && static_cast<int64_t>(i) < count ? statuses[i] : SQLUSMALLINT{SQL_ROW_ERROR};
  if (stmt->ird->rowsProcessedPtr) *stmt->ird->rowsProcessedPtr = rows;
  if (stmt->rowsFetchedPtr && stmt->rowsFetchedPtr != stmt->ird->rowsProcessedPtr) *stmt->rowsFetchedPtr = rows;
  // Bookmarks name rows again only after the next scrolling fetch.
  stmt->cursor.firstRow = SCS_FIRST_ROW_UNKNOWN;
}

int bulk_operations(Statement* stmt, SQLUSMALLINT operation, bool resume = false) {
  CursorState& c = stmt->cursor;
  const bool keyset = c.cursorType == SQL_CURSOR_KEYSET_DRIVEN && c.keysetSize == 0;
  if (!resume && !keyset && c.cursorType != SQL_CURSOR_STATIC) return Stmt_Fail(stmt, kBulkCursorType);
  if (!resume && !Stmt_HasOpenResult(*stmt)) return Stmt_Fail(stmt, kInvalidCursorState);
  const SQLULEN size = stmt->ard->arraySize;
  if (size == 0) return 0;
  if (operation == SQL_ADD) {
    const int rc = set_pos(stmt, 0, SQL_ADD);
    if (rc >= 0) bulk_completion(stmt, SQL_ADD, nullptr, 0, size);
    return rc;
  }
  if (operation != SQL_UPDATE_BY_BOOKMARK && operation != SQL_DELETE_BY_BOOKMARK &&
      operation != SQL_FETCH_BY_BOOKMARK)
    return 0;
  if (c.useBookmarks == SQL_UB_OFF || !stmt->ard->records[0].dataPtr) return Stmt_Fail(stmt, kOptionRange);
  std::vector<int64_t> bookmarks;
  if (int rc = read_bookmarks(stmt, &bookmarks); rc != 0) return Stmt_Fail(stmt, rc);
  DatasetPtr values(nullptr, &DatasetDelete);
  std::vector<int16_t> numbers;
  if (operation == SQL_UPDATE_BY_BOOKMARK) {
    if (!resume)
      if (int rc = start_column_dae(stmt, 0, operation, Rows{0, size}, true); rc != 0) return rc;
    if (int rc = column_values(stmt, Rows{0, size}, false, &values, &numbers); rc != 0) return Stmt_Fail(stmt, rc);
    if (numbers.empty()) return Stmt_Fail(stmt, kNoBoundColumns);
  }
  Connection* conn = stmt->connection;
  uint16_t* statuses = nullptr;
  int64_t rows = 0;
  Rowset* fetched = nullptr;
  const int code = conn->ops.DRV_BulkOperations(stmt->backendStatement, operation, bookmarks.data(),
                                                static_cast<int64_t>(bookmarks.size()), values.get(),
                                                numbers.empty() ? nullptr : numbers.data(),
                                                static_cast<int32_t>(numbers.size()), &statuses, &rows,
                                                operation == SQL_FETCH_BY_BOOKMARK ? &fetched : nullptr);
  bool unused = false;
  int result = backend_result(stmt, code, &unused);
  if (operation == SQL_FETCH_BY_BOOKMARK && fetched) {
    RowsetFree(&c.rowset);
    DatasetFree(&stmt->fetched);
    c.rowset = fetched;
    c.position = 1;
    result = Stmt_DeliverCurrentRowset(stmt, stmt->ird->arrayStatusPtr);
  }
  bulk_completion(stmt, operation, statuses, static_cast<int64_t>(bookmarks.size()),
                  code == 0 || code == kSomeRowsChanged ? static_cast<SQLULEN>(rows) : 0);
  std::free(statuses);
  return result;
}

// The value a SQLPutData piece goes to, in bytes.
SQLLEN piece_bytes(const ParamBinding& b, const void* data, SQLLEN length) {
  if (!variable_ctype(b.cType)) return b.size;
  if (length != SQL_NTS) return length;
  if (b.cType != SQL_C_WCHAR) return static_cast<SQLLEN>(std::strlen(static_cast<const char*>(data)));
  SQLLEN units = 0;
  for (auto* p = static_cast<const SQLWCHAR*>(data); *p; ++p) ++units;
  return units * 2;
}

// SQLParamData while the back end runs the exchange: the cell it names
// next, or, after the last, the operation's result.
int backend_param_data(Statement* stmt, SetPosColumnDae& d, SQLPOINTER* value) {
  if (d.column > 0) {
    int error = 0;
    const ColumnDesc* column = Stmt_ColDesc(stmt, d.column, &error);
    if (column && Param_FlushWidePiece(stmt, binding_of(stmt, d.column, *column)) != 0) return -1;
  }
  int32_t index = -1, count = 0;
  int64_t row = -1;
  uint16_t* statuses = nullptr;
  const int code =
      stmt->connection->ops.DRV_ParamData(stmt->backendStatement, &index, &row, &statuses, &count);
  if (code != DRVERR_NEED_DATA) {
    const SQLSETPOSIROW r = d.row;
    const Rows rows{d.first, d.count};
    stmt->dataAtExecState = 0;
    stmt->columnDae.reset();
    return set_pos_result(stmt, r, rows, code, statuses, count);
  }
  // The back end names a column of the dataset it was sent and a row of
  // the rows the operation concerns.
  if (index < 0 || static_cast<size_t>(index) >= d.columns.size() || row < 0 || static_cast<SQLULEN>(row) >= d.count)
    return Stmt_Fail(stmt, DRVERR_GENERAL);
  int error = 0;
  const ColumnDesc* column = Stmt_ColDesc(stmt, d.columns[static_cast<size_t>(index)], &error);
  if (!column) return Stmt_Fail(stmt, error ? error : DRVERR_INVALID_COLUMN);
  const ParamBinding b = binding_of(stmt, d.columns[static_cast<size_t>(index)], *column);
  d.column = b.number;
  d.cellRow = d.first + static_cast<SQLULEN>(row);
  d.pieces = 0;
  if (value) *value = bound_at(b.data, stmt->ard, d.cellRow, element_size(b));
  return SQL_NEED_DATA;
}

}  // namespace

bool SetPos_OwnsDataAtExec(const Statement* stmt) { return column_dae_state(stmt); }

int SetPos_ParamData(Statement* stmt, SQLPOINTER* value) {
  SetPosColumnDae& d = *stmt->columnDae;
  const int16_t state = stmt->dataAtExecState;
  if (state == kDaeSetPosBackend) return backend_param_data(stmt, d, value);
  if (state == kDaeSetPosReady || state == kDaeBulkReady) {
    const int rc = state == kDaeSetPosReady ? set_pos(stmt, d.row, d.operation, true)
                                            : bulk_operations(stmt, d.operation, true);
    stmt->dataAtExecState = 0;
    stmt->columnDae.reset();
    return rc;
  }
  std::vector<int16_t> numbers;
  std::vector<ParamBinding> bindings;
  if (int rc = taking_part(stmt, d.first, &numbers, &bindings); rc != 0) return Stmt_Fail(stmt, rc);
  if (d.scanColumn >= bindings.size()) return Stmt_Fail(stmt, kSequenceError);
  const ParamBinding& b = bindings[d.scanColumn];
  d.column = b.number;
  d.cellRow = d.scanRow;
  d.pieces = 0;
  d.values[{d.column, d.cellRow}] = std::string{};
  if (value) *value = bound_at(b.data, stmt->ard, d.cellRow, element_size(b));
  ++d.scanColumn;
  if (!next_marked(stmt, d)) stmt->dataAtExecState = state == kDaeSetPos ? kDaeSetPosReady : kDaeBulkReady;
  return SQL_NEED_DATA;
}

int SetPos_PutData(Statement* stmt, const void* data, SQLLEN length) {
  SetPosColumnDae& d = *stmt->columnDae;
  if (d.column <= 0) return Stmt_Fail(stmt, kSequenceError);
  if (length < 0 && length != SQL_NTS && length != SQL_NULL_DATA) return Stmt_Fail(stmt, DRVERR_INVALID_ARGUMENT);
  if (!data && length != SQL_NULL_DATA && length != 0) return Stmt_Fail(stmt, DRVERR_INVALID_ARGUMENT);
  int error = 0;
  const ColumnDesc* column = Stmt_ColDesc(stmt, d.column, &error);
  if (!column) return Stmt_Fail(stmt, error ? error : DRVERR_INVALID_COLUMN);
  const ParamBinding b = binding_of(stmt, d.column, *column);
  if (stmt->dataAtExecState == kDaeSetPosBackend) return Param_PutToBackend(stmt, b, data, length);
  // A fixed-size value comes in one piece.
  if (!variable_ctype(b.cType) && d.pieces > 0) return Stmt_Fail(stmt, kSequenceError);
  ++d.pieces;
  std::optional<std::string>& value = d.values[{d.column, d.cellRow}];
  if (length == SQL_NULL_DATA) {
    value.reset();
    return 0;
  }
  if (!value) return Stmt_Fail(stmt, 136);  // S1020: attempt to concatenate a NULL value
  const SQLLEN bytes = data ? piece_bytes(b, data, length) : 0;
  if (bytes <= 0) return 0;
  if (static_cast<size_t>(bytes) > value->max_size() - value->size()) return Stmt_Fail(stmt, DRVERR_MEMORY);
  value->append(static_cast<const char*>(data), static_cast<size_t>(bytes));
  return 0;
}

SQLRETURN Stmt_HandleBulkOperations(Statement* stmt, SQLSMALLINT operation) {
  return Stmt_Outcome(stmt, bulk_operations(stmt, static_cast<SQLUSMALLINT>(operation)));
}

SQLRETURN Stmt_HandleSetPos(Statement* stmt, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock) {
  if (lock != SQL_LOCK_NO_CHANGE) return Stmt_Outcome(stmt, Stmt_Fail(stmt, kNotCapable));
  return Stmt_Outcome(stmt, set_pos(stmt, row, operation));
}
