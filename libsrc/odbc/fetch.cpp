#include "odbc/fetch.h"

#include <sqlext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "odbc/convert.h"
#include "odbc/descriptor.h"
#include "odbc/error_table.h"
#include "odbc/scroll_entries.h"
#include "odbc/statement.h"
#include "odbc/trace.h"

namespace {

constexpr int kNoDataFound = 82;          // a back end's "no more rows"
constexpr int kInvalidCursorState = 64;   // 24000
constexpr int kSequenceError = 22;        // S1010
constexpr int kFetchTypeOutOfRange = 38;  // S1106
constexpr int kFirstRowset = 111;         // 01S06
constexpr int kInvalidArgument = 21;      // S1009
constexpr int kStringLength = 25;         // S1090
constexpr int kArdType = -99;             // SQL_ARD_TYPE
constexpr int kRowValueRange = 39;        // S1107
constexpr int kCursorPosition = 41;       // S1109
constexpr int kProgramType = 18;          // S1003
constexpr int kParamArrays = 96;          // IM917
constexpr OptionId kRowsetSizeOption = 0x32030000 + SQL_ROWSET_SIZE;
// Bookmark C types: SQL_C_BOOKMARK is -27 (8 bytes) in the 64-bit headers
// and -18 (4 bytes) in the older ones; SQL_C_VARBOOKMARK takes 8 bytes.
constexpr int16_t kBookmark64 = -27;
constexpr int16_t kBookmark32 = -18;

SQLRETURN outcome(const Statement* stmt, int rc) {
  if (rc == SQL_NO_DATA) return SQL_NO_DATA;
  if (rc < 0) return SQL_ERROR;
  return stmt->diag.pendingError ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

bool odbc3(const Statement* stmt) {
  const Connection* conn = stmt->connection;
  return conn && conn->environment && Env_IsOdbc3(*conn->environment);
}

// Address of row i of a bound array: row-wise binding steps by the bind
// type (the row size), column-wise by the element size. The bind offset
// moves every address.
template <class T>
T* bound_address(T* base, SQLLEN offset, SQLULEN i, SQLLEN bindType, SQLLEN elementSize) {
  if (!base) return nullptr;
  auto* bytes = reinterpret_cast<char*>(base) + offset +
                static_cast<SQLLEN>(i) * (bindType ? bindType : elementSize);
  return reinterpret_cast<T*>(bytes);
}

// A back end's answer that it did what was asked with warnings: they
// become the statement's records and the call succeeds with information.
void warn_of_backend(Statement* stmt) {
  stmt->diag.pendingError = DRVERR_COMPLETED_WITH_WARNING;
  Stmt_CopyDrvMessages(stmt);
}

// The next block from the back end; the GetData row goes with the old one.
int fetch_block(Statement* stmt) {
  if (Stmt_ColDescs(stmt) != 0) return -1;
  DatasetFree(&stmt->fetched);
  stmt->rowIndex = 0;
  stmt->getDataRow = -1;
  int rc = stmt->connection->ops.DRV_Fetch(stmt->backendStatement, Stmt_BlockRows(stmt), &stmt->fetched);
  if (rc == kNoDataFound) {
    stmt->fetched.rowCount = 0;
    return 0;
  }
  if (rc == DRVERR_COMPLETED_WITH_WARNING) {
    // The block came with the server's notices: the fetch that reads it
    // reports them.
    warn_of_backend(stmt);
    return 0;
  }
  if (rc != 0) {
    Stmt_Fail(stmt, stmt->cancelRequested.exchange(false) ? DRVERR_CANCELLED : rc);
    Stmt_CopyDrvMessages(stmt);
    return -1;
  }
  return 0;
}

constexpr int kCancelledWhileWaiting = 2;

// The next row of the result in the fetched block: 0 with *row, SQL_NO_DATA
// at the end, kCancelledWhileWaiting, -1 on failure.
int next_row(Statement* stmt, int32_t* row) {
  if (stmt->rowIndex >= stmt->fetched.rowCount) {
    if (fetch_block(stmt) != 0) return -1;
    // A cancel that came while the call waited for the block: the block
    // stays, unread, for a later fetch.
    if (stmt->cancelRequested.load()) return kCancelledWhileWaiting;
    if (stmt->fetched.rowCount <= 0) return SQL_NO_DATA;
  }
  *row = stmt->rowIndex++;
  return 0;
}

// Writes a bookmark in the bound or requested C type (S1003 for another).
int write_bookmark(Statement* stmt, const ColumnTarget& t, int64_t bookmark) {
  if (!t.data) return Stmt_Fail(stmt, kInvalidArgument);
  SQLLEN* length = t.length ? t.length : t.indicator;
  if (t.indicator && t.indicator != length) *t.indicator = 0;
  if (t.cType == kBookmark32) {
    auto value = static_cast<uint32_t>(bookmark);
    std::memcpy(t.data, &value, sizeof value);
    if (length) *length = sizeof value;
    return 0;
  }
  if (t.cType != kBookmark64 && t.cType != SQL_C_VARBOOKMARK) return Stmt_Fail(stmt, kProgramType);
  auto value = static_cast<uint64_t>(bookmark);
  const SQLLEN room = t.cType == kBookmark64 ? SQLLEN{sizeof value} : t.bufferLength;
  std::memcpy(t.data, &value, static_cast<size_t>(std::clamp<SQLLEN>(room, 0, sizeof value)));
  if (length) *length = sizeof value;
  if (room >= SQLLEN{sizeof value}) return 0;
  stmt->diag.pendingError = DRVERR_TRUNCATED;
  return 1;
}

// The bound target of ARD record n at rowset position i.
ColumnTarget bound_target(const Descriptor* ard, int n, SQLULEN i) {
  const DescRecord& r = ard->records[n];
  SQLLEN offset = ard->bindOffsetPtr ? *ard->bindOffsetPtr : 0;
  SQLLEN bindType = ard->bindType;
  ColumnTarget t;
  t.column = n;
  t.cType = r.conciseType;
  t.data = bound_address(r.dataPtr, offset, i, bindType, r.octetLength);
  t.bufferLength = r.octetLength;
  t.indicator = bound_address(r.indicatorPtr, offset, i, bindType, SQLLEN{sizeof(SQLLEN)});
  t.length = bound_address(r.octetLengthPtr, offset, i, bindType, SQLLEN{sizeof(SQLLEN)});
  t.precision = r.precision;
  t.scale = r.scale;
  t.intervalPrecision = r.datetimeIntervalPrecision;
  return t;
}

// What a row delivery writes besides the data columns: the row's bookmark
// (null when none is known) and whether the row was deleted.
struct RowExtras {
  const int64_t* bookmark = nullptr;
  bool deleted = false;
};

// Writes one row of `rows` into the bound columns at rowset position i. A
// deleted row, and every row with retrieve-data off, writes its bookmark
// only.
int deliver_row(Statement* stmt, const Dataset& rows, int32_t row, SQLULEN i, RowExtras extras = {}) {
  const Descriptor* ard = stmt->ard;
  int result = 0;
  if (extras.bookmark && Desc_Count(ard) >= 0 && ard->records[0].dataPtr) {
    ColumnTarget t = bound_target(ard, 0, i);
    if (!(t.length && *t.length == SQL_COLUMN_IGNORE)) {
      int rc = write_bookmark(stmt, t, *extras.bookmark);
      if (rc < 0) return -1;
      result = rc;
    }
  }
  if (stmt->cursor.retrieveData == SQL_RD_OFF || extras.deleted) return result;
  for (int n = 1; n <= Desc_Count(ard); ++n) {
    const DescRecord& r = ard->records[n];
    if (!r.dataPtr && !r.indicatorPtr) continue;
    ColumnTarget t = bound_target(ard, n, i);
    if (t.length && *t.length == SQL_COLUMN_IGNORE) continue;
    if (!t.data) {
      // Only an indicator bound: it still tells NULL from a value.
      if (t.indicator) *t.indicator = rows.columns[n - 1].indicators[row] == DATASET_NULL ? SQL_NULL_DATA : 0;
      continue;
    }
    int rc = GetColumn(stmt, rows, row, t, false);
    if (rc < 0) return -1;
    if (rc > 0 && rc != SQL_NO_DATA) result = rc;
  }
  return result;
}

// Counts the rows a fetch delivers: a row in error is reported as such and
// the others are delivered still; the call fails only when every row did.
struct RowTally {
  SQLULEN rows = 0, errors = 0;
  int result = 0;
  int pendingOfError = 0;

  // Delivers one row; its status, SQL_ROW_ERROR when it failed.
  SQLUSMALLINT deliver(Statement* stmt, const Dataset& data, int32_t row, SQLULEN i, RowExtras extras,
                       SQLUSMALLINT status = SQL_ROW_SUCCESS) {
    ++rows;
    int saved = stmt->diag.pendingError;
    int rc = deliver_row(stmt, data, row, i, extras);
    if (rc < 0) {
      const int code = stmt->diag.pendingError;
      stmt->diag.pendingError = saved;  // the call reports the row's error at its end
      return failed(code);
    }
    if (rc > 0) result = rc;
    return status == SQL_ROW_SUCCESS && rc > 0 ? SQLUSMALLINT{SQL_ROW_SUCCESS_WITH_INFO} : status;
  }
  // A row that failed (counted by deliver, or reported so by the cursor).
  SQLUSMALLINT failed(int code) {
    ++errors;
    pendingOfError = code;
    return SQL_ROW_ERROR;
  }
  int outcome(Statement* stmt) const {
    if (errors == 0) return result;
    stmt->diag.pendingError = pendingOfError;
    return errors == rows ? -1 : 1;
  }
};

// Fetches the next n rows into the bound arrays. The status array and the
// rows-fetched count are written when given.
int fetch_rowset(Statement* stmt, SQLULEN n, SQLULEN* rowsFetched, SQLUSMALLINT* status) {
  if (status) std::fill(status, status + n, SQLUSMALLINT{SQL_ROW_NOROW});
  if (rowsFetched) *rowsFetched = 0;
  stmt->getData = GetDataState{};
  stmt->getDataRow = -1;
  RowsetFree(&stmt->cursor.rowset);  // SQLGetData reads the block from now on
  RowTally tally;
  for (SQLULEN i = 0; i < n; ++i) {
    // A cancel that came during this fetch or the one before ends the
    // rows here: rows already in the rowset are delivered and the next
    // fetch answers the cancel. The result stays open.
    if (stmt->cancelRequested.load()) {
      if (tally.rows > 0) break;
      stmt->cancelRequested.store(false);
      return Stmt_Fail(stmt, DRVERR_CANCELLED);
    }
    int32_t row = 0;
    int rc = next_row(stmt, &row);
    if (rc == kCancelledWhileWaiting) {
      if (tally.rows > 0) break;
      stmt->cancelRequested.store(false);
      return Stmt_Fail(stmt, DRVERR_CANCELLED);
    }
    if (rc == SQL_NO_DATA) break;
    if (rc < 0) {
      if (tally.rows == 0) return -1;
      break;
    }
    if (i == 0) stmt->getDataRow = row;
    // Read forwards, a row's bookmark is its number in the result.
    const int64_t bookmark = static_cast<int64_t>(stmt->rowsFetched + tally.rows + 1);
    RowExtras extras;
    if (stmt->cursor.useBookmarks && stmt->cursor.cursorType != SQL_CURSOR_DYNAMIC) extras.bookmark = &bookmark;
    SQLUSMALLINT rowStatus = tally.deliver(stmt, stmt->fetched, row, i, extras);
    if (status) status[i] = rowStatus;
  }
  if (rowsFetched) *rowsFetched = tally.rows;
  stmt->rowsFetched += tally.rows;
  if (tally.rows == 0) return SQL_NO_DATA;
  return tally.outcome(stmt);
}

// Fetching needs a result set: see Stmt_CheckResultSet for the codes.
int check_open(Statement* stmt) { return Stmt_CheckResultSet(stmt, kSequenceError); }

// The cursor library's scrolling entries when the statement's cursor
// scrolls through them (every cursor but a forward-only one); null keeps
// the block road, which moves only forwards.
const ScrollEntries* scrolling(const Statement* stmt) {
  if (stmt->cursor.cursorType == SQL_CURSOR_FORWARD_ONLY) return nullptr;
  return ScrollEntries_Get();
}

// Hands the rows of the current rowset to the bound columns and the status
// array; a row the cursor library reports in error counts as such.
int deliver_rowset(Statement* stmt, const ScrollEntries& entries, SQLULEN size, SQLUSMALLINT* status) {
  const Rowset* rowset = stmt->cursor.rowset;
  RowTally tally;
  for (SQLULEN i = 0; i < size; ++i) {
    const bool present = rowset && i < static_cast<SQLULEN>(rowset->rowCount) &&
                         i < static_cast<SQLULEN>(rowset->data.rowCount);
    uint16_t rowStatus = present ? rowset->statuses[i] : ROW_NOROW;
    stmt->getData = GetDataState{};
    if (rowStatus == ROW_NOROW) {
      if (status) status[i] = SQL_ROW_NOROW;
      continue;
    }
    if (rowStatus == ROW_ERROR) {
      ++tally.rows;
      tally.failed(DRVERR_GENERAL);
      if (status) status[i] = SQL_ROW_ERROR;
      continue;
    }
    int64_t bookmark = 0;
    RowExtras extras;
    if (stmt->cursor.useBookmarks && entries.bookmarkGet(&stmt->cursor, static_cast<int64_t>(i), &bookmark) == 0)
      extras.bookmark = &bookmark;
    extras.deleted = rowStatus == ROW_DELETED;
    rowStatus = tally.deliver(stmt, rowset->data, static_cast<int32_t>(i), i, extras, rowStatus);
    if (status) status[i] = rowStatus;
  }
  stmt->getData = GetDataState{};
  return tally.outcome(stmt);
}

// A rowset through the cursor library: it positions the cursor for the
// orientation and fills the cursor state's rowset, which is then delivered.
int scroll_rowset(Statement* stmt, const ScrollEntries& entries, int orientation, SQLLEN offset,
                  SQLULEN size, SQLULEN* rowsFetched, SQLUSMALLINT* status) {
  CursorState& c = stmt->cursor;
  Connection* conn = stmt->connection;
  if (!conn->caps.hasScrlCurs) return Stmt_Fail(stmt, DRVERR_NOT_SUPPORTED);
  if (stmt->paramsetSize > 1 && orientation != SQL_FETCH_NEXT) return Stmt_Fail(stmt, kParamArrays);
  if (status) std::fill(status, status + size, SQLUSMALLINT{SQL_ROW_NOROW});
  if (rowsFetched) *rowsFetched = 0;
  stmt->rowsetStatusPtr = status;
  stmt->getData = GetDataState{};
  stmt->getDataRow = -1;
  c.operations = &conn->backend;
  c.statement = stmt->backendStatement;
  c.connection = conn->backendConnection;
  c.capabilities = conn->caps.hasDynMixCurs ? SCS_CAP_SCROLL_FETCH : 0;
  if (orientation == SQL_FETCH_ABSOLUTE && offset == 0) {
    RowsetFree(&c.rowset);
    entries.curRowSet(&c, SCS_BEFORE_START);
    return SQL_NO_DATA;
  }
  if (Stmt_ColDescs(stmt) != 0) return -1;
  DatasetFree(&stmt->fetched);
  stmt->rowIndex = 0;
  // The cursor library fills rowsets of its statement's rowset size: this
  // call's size (SQL_ROWSET_SIZE and the ARD's array size are kept apart).
  auto rows32 = static_cast<int32_t>(std::min<SQLULEN>(size, 0x7FFFFFFF));
  conn->ops.DRV_SetOption(stmt->backendStatement, kRowsetSizeOption, &rows32);
  const int64_t kept = c.rowsetSize;
  c.rowsetSize = rows32;
  int64_t rows = 0;
  int rc = entries.fetchScroll(&c, orientation, offset, &rows);
  c.rowsetSize = kept;
  if (rc == kNoDataFound) return SQL_NO_DATA;
  if (rc == kFirstRowset) {
    stmt->diag.pendingError = rc;  // delivered with a warning
    rc = 0;
  }
  if (rc == DRVERR_COMPLETED_WITH_WARNING) {
    warn_of_backend(stmt);
    rc = 0;
  }
  if (rc != 0) {
    Stmt_Fail(stmt, rc);
    Stmt_CopyDrvMessages(stmt);
    return -1;
  }
  if (rowsFetched) *rowsFetched = static_cast<SQLULEN>(rows);
  stmt->getDataRow = 0;
  return deliver_rowset(stmt, entries, static_cast<SQLULEN>(rows32), status);
}

// A fetch of n rows in an orientation: scrolling cursors through the cursor
// library, forward-only ones (and those it does not scroll) forwards only.
int scroll_fetch(Statement* stmt, int orientation, SQLLEN offset, SQLULEN n, SQLULEN* rowsFetched,
                 SQLUSMALLINT* status) {
  if (n == 0) n = 1;
  // Dynamic and mixed cursors have no absolute positions; a mixed cursor's
  // keyset holds at least a rowset.
  const CursorState& c = stmt->cursor;
  const bool dynamicOrMixed =
      c.cursorType == SQL_CURSOR_DYNAMIC || (c.cursorType == SQL_CURSOR_KEYSET_DRIVEN && c.keysetSize != 0);
  if (dynamicOrMixed && (orientation == SQL_FETCH_BOOKMARK || orientation == SQL_FETCH_ABSOLUTE))
    return Stmt_Fail(stmt, kFetchTypeOutOfRange);
  if (c.cursorType == SQL_CURSOR_KEYSET_DRIVEN && c.keysetSize != 0 && static_cast<SQLULEN>(c.keysetSize) < n)
    return Stmt_Fail(stmt, kRowValueRange);
  if (const ScrollEntries* entries = scrolling(stmt))
    return scroll_rowset(stmt, *entries, orientation, offset, n, rowsFetched, status);
  if (orientation != SQL_FETCH_NEXT) return Stmt_Fail(stmt, kFetchTypeOutOfRange);
  return fetch_rowset(stmt, n, rowsFetched, status);
}

// The value SQL_ATTR_FETCH_BOOKMARK_PTR addresses: 4 bytes when column 0
// is bound as -18 or fixed bookmarks are on, else 8.
SQLLEN fetch_bookmark(const Statement* stmt) {
  if (!stmt->fetchBookmarkPtr) return 0;
  const Descriptor* ard = stmt->ard;
  const bool narrow = Desc_Count(ard) >= 0 && ard->records[0].dataPtr
                          ? ard->records[0].conciseType == kBookmark32
                          : stmt->cursor.useBookmarks != SQL_UB_VARIABLE;
  if (narrow) {
    uint32_t value = 0;
    std::memcpy(&value, stmt->fetchBookmarkPtr, sizeof value);
    return static_cast<SQLLEN>(value);
  }
  uint64_t value = 0;
  std::memcpy(&value, stmt->fetchBookmarkPtr, sizeof value);
  return static_cast<SQLLEN>(value);
}

// Source units one call can use for the target, with room to finish a
// UTF-8 sequence or a surrogate pair; 0 takes the whole value.
int64_t units_wanted(int32_t type, const ConvTarget& t) {
  constexpr int64_t kSlack = 4;
  bool binary = type == DST_LONG_BINARY;
  switch (t.cType) {
    case SQL_C_CHAR:
      return (binary ? t.bufferLength / 2 : t.bufferLength) + kSlack;
    case SQL_C_WCHAR:
      return (binary ? t.bufferLength / 4 : t.bufferLength / 2 * 3) + kSlack;
    case SQL_C_BINARY:
      return (type == DST_LONG_WCHAR ? t.bufferLength / 2 : t.bufferLength) + kSlack;
    default:
      return 0;
  }
}

// Tops up the held part of a long value from the back end until `want`
// units are at hand (0: all of it) or the back end has no more.
int fill_held(Statement* stmt, GetDataState& g, int column, int32_t row, int32_t type, int64_t want,
              bool* isNull) {
  const int64_t unit = type == DST_LONG_WCHAR ? 2 : 1;
  while (g.serverRemaining != 0 && (want == 0 || static_cast<int64_t>(g.held.size()) / unit < want)) {
    int64_t ask = want == 0 ? 1 << 20 : want - static_cast<int64_t>(g.held.size()) / unit;
    void* data = nullptr;
    int64_t length = 0, total = 0;
    int32_t pieceType = type;
    int rc = stmt->connection->ops.DRV_GetData(stmt->backendStatement, column, int64_t{row} + 1, ask, &data,
                                               &length, &pieceType, &total);
    if (rc != 0) {
      std::free(data);
      Stmt_Fail(stmt, rc);
      Stmt_CopyDrvMessages(stmt);
      return -1;
    }
    if (total == SQL_NULL_DATA) {
      *isNull = true;
      g.serverRemaining = 0;
      return 0;
    }
    if (data && length > 0) g.held.append(static_cast<const char*>(data), static_cast<size_t>(length * unit));
    std::free(data);
    g.serverRemaining = length > 0 ? std::max<int64_t>(total - length, 0) : 0;
  }
  return 0;
}

// A long value that the back end kept (-3): read through DRV_GetData into
// the held part, converted from there; what the converter did not take
// stays held for the next call.
int long_at_server(Statement* stmt, GetDataState& g, bool again, int column, int32_t row, int32_t type,
                   int scale, const ConvTarget& t, const ColumnTarget& target) {
  if (!again) {
    g.held.clear();
    g.serverRemaining = -1;
  }
  const int64_t unit = type == DST_LONG_WCHAR ? 2 : 1;
  bool isNull = false;
  if (fill_held(stmt, g, column, row, type, units_wanted(type, t), &isNull) < 0) return -1;
  if (isNull) {
    if (!target.indicator) return Stmt_Fail(stmt, CONVERR_NULL_NO_INDICATOR);
    *target.indicator = SQL_NULL_DATA;
    g.finished = true;
    return 0;
  }
  auto held = static_cast<SQLLEN>(static_cast<int64_t>(g.held.size()) / unit);
  if (again && held == 0 && g.serverRemaining == 0) return SQL_NO_DATA;
  SQLLEN total = g.serverRemaining < 0 ? SQL_NO_TOTAL : held + g.serverRemaining;
  ConvSource source{type, g.held.data(), held, total, scale};
  if (target.indicator && target.length && target.indicator != target.length) *target.indicator = 0;
  int pending = 0;
  SQLLEN consumed = 0;
  int rc = Conv_Value(source, t, &pending, &consumed);
  if (rc < 0) return Stmt_Fail(stmt, pending);
  g.held.erase(0, static_cast<size_t>(consumed * unit));
  g.finished = rc == 0;
  if (rc > 0) stmt->diag.pendingError = pending;
  return rc;
}

int16_t resolve_ctype(Statement* stmt, const ColumnDesc& desc, int16_t cType) {
  if (cType != SQL_C_DEFAULT) return cType;
  return SqlTypeDefaultCType(static_cast<int16_t>(desc.sqlType), odbc3(stmt));
}

}  // namespace

int GetColumn(Statement* stmt, const Dataset& block, int32_t row, const ColumnTarget& target, bool piecewise) {
  int n = target.column;
  if (n < 1 || n > block.colCount) {
    Trace_Printf("GetColumn: col out of range (%d,%d)", n, static_cast<int>(block.colCount));
    return Stmt_Fail(stmt, DRVERR_INVALID_COLUMN);
  }
  if (row < 0 || row >= block.rowCount) {
    Trace_Printf("GetColumn: row out of range (%d,%d)", row, static_cast<int>(block.rowCount));
    return Stmt_Fail(stmt, kInvalidCursorState);
  }
  int error = 0;
  const ColumnDesc* desc = Stmt_ColDesc(stmt, n, &error);
  if (!desc) return Stmt_Fail(stmt, error ? error : DRVERR_INVALID_COLUMN);
  ConvTarget t{resolve_ctype(stmt, *desc, target.cType), target.data, target.bufferLength,
               target.length ? target.length : target.indicator, target.precision, target.scale,
               target.intervalPrecision};
  if (target.cType == SQL_C_DEFAULT && t.bufferLength == 0) t.bufferLength = CTypeOctetSize(t.cType);
  // SQL_C_BINARY on a BIGINT column reads the 64-bit integer.
  if (t.cType == SQL_C_BINARY && desc->sqlType == SQL_BIGINT) t.cType = SQL_C_SBIGINT;

  GetDataState& g = stmt->getData;
  bool again = piecewise && g.column == n && g.row == int64_t{row} + 1;
  if (again) {
    if (g.finished) return SQL_NO_DATA;
    if (target.cType != SQL_C_DEFAULT && t.cType != g.cType) return SQL_NO_DATA;
  } else if (piecewise) {
    // Field by field, so the held text keeps its buffer for the next long value.
    g.held.clear();
    g.serverRemaining = -1;
    g.offset = 0;
    g.finished = false;
    g.column = n;
    g.row = int64_t{row} + 1;
    g.cType = t.cType;
  }

  const DatasetColumn& column = block.columns[n - 1];
  int16_t indicator = column.indicators[row];
  if (indicator == DATASET_NULL) {
    if (!target.indicator) return Stmt_Fail(stmt, CONVERR_NULL_NO_INDICATOR);
    *target.indicator = SQL_NULL_DATA;
    ClearBoundValue(t.cType, t.buffer, t.bufferLength);
    g.finished = piecewise || g.finished;
    return 0;
  }
  if (indicator == DATASET_AT_SERVER) {
    if (piecewise) return long_at_server(stmt, g, again, n, row, column.type, desc->scale, t, target);
    GetDataState once;  // a bound column takes what fits of it
    return long_at_server(stmt, once, false, n, row, column.type, desc->scale, t, target);
  }
  ConvSource source;
  if (!Conv_SourceOfCell(column, row, desc->scale, &source))
    return Stmt_Fail(stmt, CONVERR_RESTRICTED);
  if (!t.buffer && Conv_CTypeSize(t.cType) > 0) return Stmt_Fail(stmt, kInvalidArgument);
  if (again) {
    // Continue behind what earlier pieces returned.
    SQLLEN unit = source.type >= DST_WCHAR ? 2 : 1;
    source.data = static_cast<const char*>(source.data) + g.offset * unit;
    source.available -= g.offset;
    source.total -= g.offset;
  }
  if (target.indicator && target.length && target.indicator != target.length) *target.indicator = 0;
  int pending = 0;
  SQLLEN consumed = 0;
  int rc = Conv_Value(source, t, &pending, &consumed);
  if (rc < 0) return Stmt_Fail(stmt, pending);
  if (piecewise) {
    g.offset += consumed;
    g.finished = rc == 0 || !Conv_IsPiecewise(source.type) ||
                 (t.cType != SQL_C_CHAR && t.cType != SQL_C_WCHAR && t.cType != SQL_C_BINARY);
  }
  if (rc > 0) stmt->diag.pendingError = pending;
  return rc;
}

int Stmt_DeliverCurrentRowset(Statement* stmt, SQLUSMALLINT* status) {
  const ScrollEntries* entries = ScrollEntries_Get();
  const Rowset* rowset = stmt->cursor.rowset;
  if (!entries || !rowset) return Stmt_Fail(stmt, kCursorPosition);
  stmt->getDataRow = 0;
  return deliver_rowset(stmt, *entries, static_cast<SQLULEN>(rowset->rowCount), status);
}

int Stmt_RefreshRowset(Statement* stmt) {
  const ScrollEntries* entries = scrolling(stmt);
  const Rowset* rowset = stmt->cursor.rowset;
  if (!entries || !rowset) return Stmt_Fail(stmt, kCursorPosition);
  return scroll_rowset(stmt, *entries, SQL_FETCH_RELATIVE, 0, static_cast<SQLULEN>(rowset->rowCount), nullptr,
                       stmt->rowsetStatusPtr);
}

SQLRETURN Stmt_HandleFetch(Statement* stmt) {
  if (check_open(stmt) < 0) return SQL_ERROR;
  // An ODBC 2 application's SQLFetch reads one row whatever the rowset
  // size; an ODBC 3 one fetches a rowset of SQL_ATTR_ROW_ARRAY_SIZE rows.
  if (!odbc3(stmt)) return outcome(stmt, fetch_rowset(stmt, 1, nullptr, nullptr));
  SQLULEN size = stmt->ard->arraySize;
  return outcome(stmt, scroll_fetch(stmt, SQL_FETCH_NEXT, 0, size, stmt->rowsFetchedPtr, stmt->ird->arrayStatusPtr));
}

SQLRETURN Stmt_HandleFetchScroll(Statement* stmt, SQLSMALLINT orientation, SQLLEN offset) {
  if (check_open(stmt) < 0) return SQL_ERROR;
  if (orientation == SQL_FETCH_BOOKMARK) offset += fetch_bookmark(stmt);
  return outcome(stmt, scroll_fetch(stmt, orientation, offset, stmt->ard->arraySize, stmt->rowsFetchedPtr,
                                    stmt->ird->arrayStatusPtr));
}

SQLRETURN Stmt_HandleExtendedFetch(Statement* stmt, SQLUSMALLINT orientation, SQLLEN offset,
                                   SQLULEN* rowsFetched, SQLUSMALLINT* rowStatus) {
  if (orientation != SQL_FETCH_NEXT && !scrolling(stmt))
    return outcome(stmt, Stmt_Fail(stmt, kFetchTypeOutOfRange));
  if (check_open(stmt) < 0) return SQL_ERROR;
  auto size = static_cast<SQLULEN>(std::max<int64_t>(stmt->cursor.rowsetSize, 1));
  return outcome(stmt, scroll_fetch(stmt, orientation, offset, size, rowsFetched, rowStatus));
}

// SQLGetData on an open result with a current row.
static SQLRETURN get_data_of_row(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER data,
                                 SQLLEN bufferLength, SQLLEN* indicator) {
  // On a rowset the cursor's current row is read; a deleted row or one in
  // error has no values.
  const CursorState& c = stmt->cursor;
  const ScrollEntries* entries = c.rowset ? ScrollEntries_Get() : nullptr;
  const int64_t current = c.position - 1;
  if (entries) {
    uint16_t rowStatus = current >= 0 && current < c.rowset->rowCount ? c.rowset->statuses[current] : ROW_ERROR;
    if (rowStatus == ROW_DELETED || rowStatus == ROW_ERROR || rowStatus == ROW_NOROW)
      return outcome(stmt, Stmt_Fail(stmt, kCursorPosition));
  }
  ColumnTarget t{column, cType, data, bufferLength, indicator, indicator};
  if (column == 0) {
    if (!c.useBookmarks) return outcome(stmt, Stmt_Fail(stmt, DRVERR_INVALID_COLUMN));
    int64_t bookmark = 0;
    if (!entries) return outcome(stmt, Stmt_Fail(stmt, DRVERR_NOT_CAPABLE));
    if (int rc = entries->bookmarkGet(&c, current, &bookmark); rc != 0) return outcome(stmt, Stmt_Fail(stmt, rc));
    return outcome(stmt, write_bookmark(stmt, t, bookmark));
  }
  // SQL_ARD_TYPE and SQL_C_NUMERIC take the type, precision and scale of
  // the column's application descriptor record.
  const Descriptor* ard = stmt->ard;
  const DescRecord* record = column <= Desc_Count(ard) ? &ard->records[column] : nullptr;
  if (cType == kArdType) {
    if (!record) return outcome(stmt, Stmt_Fail(stmt, CONVERR_RESTRICTED));
    t.cType = record->conciseType;
  }
  if (t.cType == SQL_C_NUMERIC && record) {
    t.precision = record->precision;
    t.scale = record->scale;
  }
  if (record && record->conciseType == t.cType) t.intervalPrecision = record->datetimeIntervalPrecision;
  if (entries) return outcome(stmt, GetColumn(stmt, c.rowset->data, static_cast<int32_t>(current), t, true));
  return outcome(stmt, GetColumn(stmt, stmt->fetched, stmt->getDataRow, t, true));
}

SQLRETURN Stmt_HandleGetData(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER data,
                             SQLLEN bufferLength, SQLLEN* indicator) {
  if (check_open(stmt) < 0) return SQL_ERROR;
  if (bufferLength < 0) return outcome(stmt, Stmt_Fail(stmt, kStringLength));
  if (stmt->getDataRow < 0) return outcome(stmt, Stmt_Fail(stmt, kInvalidCursorState));
  // A cancel that met this call or the fetch before it stops the reading
  // here: the Driver Manager takes a statement it forwarded a cancel for as
  // closed, so the application learns it from this call, not the next fetch.
  if (stmt->cancelRequested.exchange(false)) return outcome(stmt, Stmt_Fail(stmt, DRVERR_CANCELLED));
  const SQLRETURN rc = get_data_of_row(stmt, column, cType, data, bufferLength, indicator);
  if (rc != SQL_ERROR && stmt->cancelRequested.exchange(false)) return outcome(stmt, Stmt_Fail(stmt, DRVERR_CANCELLED));
  return rc;
}
