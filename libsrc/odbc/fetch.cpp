#include "odbc/fetch.h"

#include <sqlext.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "odbc/convert.h"
#include "odbc/descriptor.h"
#include "odbc/error_table.h"
#include "odbc/statement.h"
#include "odbc/trace.h"

namespace {

constexpr int kNoDataFound = 82;          // a back end's "no more rows"
constexpr int kInvalidCursorState = 64;   // 24000
constexpr int kSequenceError = 22;        // S1010
constexpr int kFetchTypeOutOfRange = 38;  // S1106
constexpr int kInvalidArgument = 21;      // S1009
constexpr int kStringLength = 25;         // S1090
constexpr int kArdType = -99;             // SQL_ARD_TYPE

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
  if (rc != 0) {
    Stmt_Fail(stmt, stmt->cancelRequested.exchange(false) ? DRVERR_CANCELLED : rc);
    Stmt_CopyDrvMessages(stmt);
    return -1;
  }
  return 0;
}

// The next row of the result in the fetched block: 0 with *row, SQL_NO_DATA
// at the end, -1 on failure.
int next_row(Statement* stmt, int32_t* row) {
  if (stmt->rowIndex >= stmt->fetched.rowCount) {
    if (fetch_block(stmt) != 0) return -1;
    if (stmt->fetched.rowCount <= 0) return SQL_NO_DATA;
  }
  *row = stmt->rowIndex++;
  return 0;
}

// Writes one row of the block into the bound columns at rowset position i.
int deliver_row(Statement* stmt, int32_t row, SQLULEN i) {
  const Descriptor* ard = stmt->ard;
  if (stmt->cursor.retrieveData == SQL_RD_OFF) return 0;
  SQLLEN offset = ard->bindOffsetPtr ? *ard->bindOffsetPtr : 0;
  SQLLEN bindType = ard->bindType;
  int result = 0;
  for (int n = 1; n <= Desc_Count(ard); ++n) {
    const DescRecord& r = ard->records[n];
    if (!r.dataPtr && !r.indicatorPtr) continue;
    ColumnTarget t;
    t.column = n;
    t.cType = r.conciseType;
    t.data = bound_address(r.dataPtr, offset, i, bindType, r.octetLength);
    t.bufferLength = r.octetLength;
    t.indicator = bound_address(r.indicatorPtr, offset, i, bindType, SQLLEN{sizeof(SQLLEN)});
    t.length = bound_address(r.octetLengthPtr, offset, i, bindType, SQLLEN{sizeof(SQLLEN)});
    t.precision = r.precision;
    t.scale = r.scale;
    if (t.length && *t.length == SQL_COLUMN_IGNORE) continue;
    if (!t.data) {
      // Only an indicator bound: it still tells NULL from a value.
      if (t.indicator) *t.indicator = stmt->fetched.columns[n - 1].indicators[row] == DATASET_NULL ? SQL_NULL_DATA : 0;
      continue;
    }
    int rc = GetColumn(stmt, stmt->fetched, row, t, false);
    if (rc < 0) return -1;
    if (rc > 0 && rc != SQL_NO_DATA) result = rc;
  }
  return result;
}

// Fetches the next n rows into the bound arrays. The status array and the
// rows-fetched count are written when given.
int fetch_rowset(Statement* stmt, SQLULEN n, SQLULEN* rowsFetched, SQLUSMALLINT* status) {
  if (status) std::fill(status, status + n, SQLUSMALLINT{SQL_ROW_NOROW});
  if (rowsFetched) *rowsFetched = 0;
  stmt->getData = GetDataState{};
  stmt->getDataRow = -1;
  SQLULEN got = 0, errors = 0;
  int result = 0;
  int pendingOfError = 0;
  for (SQLULEN i = 0; i < n; ++i) {
    // A cancel that came during this fetch or the one before ends the
    // rows here: rows already in the rowset are delivered and the next
    // fetch answers the cancel. The result stays open.
    if (stmt->cancelRequested.load()) {
      if (got > 0) break;
      stmt->cancelRequested.store(false);
      return Stmt_Fail(stmt, DRVERR_CANCELLED);
    }
    int32_t row = 0;
    int rc = next_row(stmt, &row);
    if (rc == SQL_NO_DATA) break;
    if (rc < 0) {
      if (got == 0) return -1;
      break;
    }
    if (i == 0) stmt->getDataRow = row;
    ++got;
    int saved = stmt->diag.pendingError;
    rc = deliver_row(stmt, row, i);
    if (rc < 0) {
      // The row is reported in error; the other rows are delivered still.
      ++errors;
      pendingOfError = stmt->diag.pendingError;
      stmt->diag.pendingError = saved;
      if (status) status[i] = SQL_ROW_ERROR;
      continue;
    }
    if (rc > 0) result = rc;
    if (status) status[i] = rc > 0 ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS;
  }
  if (rowsFetched) *rowsFetched = got;
  stmt->rowsFetched += got;
  if (got == 0) return SQL_NO_DATA;
  if (errors > 0) {
    stmt->diag.pendingError = pendingOfError;
    return errors == got ? -1 : 1;
  }
  return result;
}

// Fetching needs a result set: see Stmt_CheckResultSet for the codes.
int check_open(Statement* stmt) { return Stmt_CheckResultSet(stmt, kSequenceError); }

// A forward-only cursor moves only forwards; the result of every back end
// here is read forwards.
int scroll_fetch(Statement* stmt, int orientation, SQLULEN n, SQLULEN* rowsFetched, SQLUSMALLINT* status) {
  if (orientation != SQL_FETCH_NEXT) return Stmt_Fail(stmt, kFetchTypeOutOfRange);
  if (n == 0) n = 1;
  return fetch_rowset(stmt, n, rowsFetched, status);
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
               target.length ? target.length : target.indicator, target.precision, target.scale};
  if (target.cType == SQL_C_DEFAULT && t.bufferLength == 0) t.bufferLength = CTypeOctetSize(t.cType);
  // SQL_C_BINARY on a BIGINT column reads the 64-bit integer.
  if (t.cType == SQL_C_BINARY && desc->sqlType == SQL_BIGINT) t.cType = SQL_C_SBIGINT;

  GetDataState& g = stmt->getData;
  bool again = piecewise && g.column == n && g.row == int64_t{row} + 1;
  if (again) {
    if (g.finished) return SQL_NO_DATA;
    if (target.cType != SQL_C_DEFAULT && t.cType != g.cType) return SQL_NO_DATA;
  } else if (piecewise) {
    g = GetDataState{};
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

SQLRETURN Stmt_HandleFetch(Statement* stmt) {
  if (check_open(stmt) < 0) return SQL_ERROR;
  // An ODBC 2 application's SQLFetch reads one row whatever the rowset
  // size; an ODBC 3 one fetches a rowset of SQL_ATTR_ROW_ARRAY_SIZE rows.
  if (!odbc3(stmt)) return outcome(stmt, fetch_rowset(stmt, 1, nullptr, nullptr));
  SQLULEN size = stmt->ard->arraySize;
  return outcome(stmt, scroll_fetch(stmt, SQL_FETCH_NEXT, size, stmt->rowsFetchedPtr, stmt->ird->arrayStatusPtr));
}

SQLRETURN Stmt_HandleFetchScroll(Statement* stmt, SQLSMALLINT orientation, SQLLEN offset) {
  (void)offset;  // only SQL_FETCH_NEXT is served, which takes no offset
  if (check_open(stmt) < 0) return SQL_ERROR;
  return outcome(stmt, scroll_fetch(stmt, orientation, stmt->ard->arraySize, stmt->rowsFetchedPtr,
                                    stmt->ird->arrayStatusPtr));
}

SQLRETURN Stmt_HandleExtendedFetch(Statement* stmt, SQLUSMALLINT orientation, SQLLEN offset,
                                   SQLULEN* rowsFetched, SQLUSMALLINT* rowStatus) {
  (void)offset;
  if (orientation != SQL_FETCH_NEXT) return outcome(stmt, Stmt_Fail(stmt, kFetchTypeOutOfRange));
  if (check_open(stmt) < 0) return SQL_ERROR;
  auto size = static_cast<SQLULEN>(std::max<int64_t>(stmt->cursor.rowsetSize, 1));
  return outcome(stmt, scroll_fetch(stmt, orientation, size, rowsFetched, rowStatus));
}

SQLRETURN Stmt_HandleGetData(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER data,
                             SQLLEN bufferLength, SQLLEN* indicator) {
  if (check_open(stmt) < 0) return SQL_ERROR;
  if (bufferLength < 0) return outcome(stmt, Stmt_Fail(stmt, kStringLength));
  if (stmt->getDataRow < 0) return outcome(stmt, Stmt_Fail(stmt, kInvalidCursorState));
  if (column == 0) return outcome(stmt, Stmt_Fail(stmt, stmt->cursor.useBookmarks ? DRVERR_NOT_CAPABLE : DRVERR_INVALID_COLUMN));
  ColumnTarget t{column, cType, data, bufferLength, indicator, indicator};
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
  return outcome(stmt, GetColumn(stmt, stmt->fetched, stmt->getDataRow, t, true));
}
