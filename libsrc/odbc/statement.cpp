/*
 * Carries a statement from allocation to freeing: its cursor state, descriptors, result columns,
 * column bindings and the handlers that work on them. Internal functions leave an error code
 * pending on the statement, and most handlers turn that code into the SQL return value. State 2
 * means a result is open: Stmt_OpenResult sets it, and Stmt_Close puts the statement back to 1.
 * Column descriptions are fetched on first need by Stmt_ColDescs and kept until Stmt_ForgetResult.
 * A new result therefore takes Stmt_Close, Stmt_ForgetResult and Stmt_OpenResult in that order, as
 * Stmt_GetTypeInfo shows.
 */
#include "odbc/statement.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string_view>

#include "odbc/descriptor.h"
#include "odbc/diagnostics.h"
#include "odbc/dispatcher.h"
#include "odbc/driver_load.h"
#include "odbc/error_table.h"
#include "odbc/execute.h"
#include "odbc/interval.h"
#include "odbc/stmt_options.h"
#include "odbc/trace.h"
#include "util/utf8.h"

namespace {

// The cursor state a new statement starts with: forward only, read only,
// rowset 1, retrieve data on, before the first row.
void init_cursor(Statement* stmt) {
  CursorState& c = stmt->cursor;
  // The whole state is reset first, so the back-end handles and the owner must be filled in after
  // it. connection and backendStatement have to be set on the statement before this runs, as
  // Stmt_Alloc does.
  c = CursorState{};
  c.rowsetSize = 1;
  c.effectiveRowsetSize = 1;
  c.rowCount = -1;
  c.concurrency = SCS_READ_ONLY;
  c.requestedConcurrency = SCS_READ_ONLY;
  c.retrieveData = 1;
  c.concurrencyScope = 1;
  c.position = SCS_BEFORE_START;
  c.firstRow = SCS_BEFORE_START;
  c.statement = stmt->backendStatement;
  c.connection = stmt->connection->backendConnection;
  c.owner = stmt;
}

// Frees the statement's own descriptors and forgets the explicit ones it
// used (they stay alive for other statements).
void delete_descriptors(Statement* stmt) {
  // Goes through the addresses of the pointers so that each can be nulled as it is deleted.
  // Deleting a null pointer does nothing, which covers an allocation that stopped between two
  // descriptors.
  for (Descriptor** d : {&stmt->implicitArd, &stmt->implicitApd, &stmt->ird, &stmt->ipd}) {
    delete *d;
    *d = nullptr;
  }
  stmt->ard = stmt->apd = nullptr;
}

// Removes the statement and its four descriptors from the maps and marks
// them freed. Under the global handle lock: SQLCancel looks statements up
// under it, so after this no cancel can reach the record.
void unpublish(Statement* stmt) {
  OdbcLayer& layer = odbc_layer();
  std::lock_guard global(layer.globalHandleLock);
  for (Descriptor* d : {stmt->implicitArd, stmt->implicitApd, stmt->ird, stmt->ipd}) {
    if (!d) continue;
    // A zero handle means the descriptor never got into the map, so there is nothing to remove.
    if (d->handle) HM_Remove(&layer.descriptors, d->handle);
    d->signature = SIGNATURE_FREED;
  }
  if (stmt->handle) HM_Remove(&layer.statements, stmt->handle);
  stmt->signature = SIGNATURE_FREED;
  stmt->state = 0;
}

// Walks the links rather than the statements, so the head of the list needs no case of its own. A
// statement that is not in the list leaves it unchanged.
void unlink_from_connection(Statement* stmt) {
  for (Statement** link = &stmt->connection->statements; *link; link = &(*link)->next) {
    if (*link == stmt) {
      *link = stmt->next;
      return;
    }
  }
}

// Tells the columns that stand for output parameters by their names: "*O1" matches, "*X1" does
// not. strchr also finds the terminating zero of its string, so without the last test a bare "*"
// would match too.
bool is_param_name(const char* name) {
  return name[0] == '*' && std::strchr("BIOU", name[1]) != nullptr && name[1] != '\0';
}

// Replaces whatever code was pending and hands the new one back, so that a caller can record and
// return it in one statement.
int fail(Statement* stmt, int code) {
  stmt->diag.pendingError = code;
  return code;
}

// Only DRVERR_OPTION_CHANGED counts as a warning here; another pending code makes the call an
// error.
SQLRETURN result_of(const Statement* stmt) {
  if (stmt->diag.pendingError == 0) return SQL_SUCCESS;
  return stmt->diag.pendingError == DRVERR_OPTION_CHANGED ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
}

// A bookmark column's C types: SQL_C_BOOKMARK is -27 (8 bytes) in the
// 64-bit headers, -18 (4 bytes) in the older ones; SQL_C_VARBOOKMARK is -2.
SQLLEN bookmark_buffer_length(int16_t cType) {
  switch (cType) {
    case -27:
      return 8;
    case -18:
      return 4;
    default:
      // The negative size fails the size > 0 test in Stmt_BindCol, which then refuses the type.
      return -1;
  }
}

}  // namespace

// Builds the statement from the back end outwards: the back end's handle, the record with its
// descriptors, the descriptor handles, and last the link to the connection. A failure undoes the
// steps taken so far, leaves its code pending on the connection and returns null. The statement's
// own handle is not entered in the map here.
Statement* Stmt_Alloc(Connection* conn) {
  BackendHandle backend = 0;
  if (int rc = conn->ops.DRV_AllocStmt(conn->backendConnection, &backend); rc != 0) {
    if (Trace_On()) Trace_Write("Unable to allocate statement handle");
    conn->diag.pendingError = rc;
    Conn_CopyDrvMessages(conn, nullptr);
    return nullptr;
  }
  Statement* stmt = nullptr;
  try {
    stmt = new Statement;
    stmt->connection = conn;
    stmt->backendStatement = backend;
    stmt->asyncEnable = conn->asyncEnable ? 1 : 0;
    if (conn->caps.needBind) stmt->flags |= STMT_NEED_BIND;
    init_cursor(stmt);
    stmt->implicitArd = Desc_Alloc(DESC_ARD, DESC_ALLOC_AUTO, stmt, nullptr);
    stmt->implicitApd = Desc_Alloc(DESC_APD, DESC_ALLOC_AUTO, stmt, nullptr);
    stmt->ird = Desc_Alloc(DESC_IRD, DESC_ALLOC_AUTO, stmt, nullptr);
    stmt->ipd = Desc_Alloc(DESC_IPD, DESC_ALLOC_AUTO, stmt, nullptr);
  } catch (const std::bad_alloc&) {
    // stmt is still null when the allocation of the record itself failed, and delete_descriptors
    // would dereference it.
    if (stmt) delete_descriptors(stmt);
    delete stmt;
    conn->ops.DRV_FreeStmt(backend);
    conn->diag.pendingError = DRVERR_MEMORY;
    return nullptr;
  }
  stmt->ard = stmt->implicitArd;
  stmt->apd = stmt->implicitApd;
  {
    OdbcLayer& layer = odbc_layer();
    std::lock_guard global(layer.globalHandleLock);
    for (Descriptor* d : {stmt->implicitArd, stmt->implicitApd, stmt->ird, stmt->ipd}) {
      if (int rc = HM_Insert(&layer.descriptors, &d->handle, d); rc != 0) {
        // Descriptors entered before the failing one must leave the map before they are deleted,
        // or it would keep pointers to freed memory.
        for (Descriptor* e : {stmt->implicitArd, stmt->implicitApd, stmt->ird, stmt->ipd})
          if (e->handle) HM_Remove(&layer.descriptors, e->handle);
        delete_descriptors(stmt);
        delete stmt;
        conn->ops.DRV_FreeStmt(backend);
        conn->diag.pendingError = rc;
        return nullptr;
      }
    }
  }
  // The new statement goes to the head of the connection's list only once nothing can fail any
  // more, so the error paths above need not unlink it.
  stmt->number = ++conn->statementCounter;
  stmt->next = conn->statements;
  conn->statements = stmt;
  // Statement options set on the connection become this statement's
  // starting values; a substitution by the back end is kept silently.
  for (const auto& [option, value] : conn->stmtOptionDefaults)
    Stmt_ApplyConnectOption(stmt, option, value);
  return stmt;
}

// Expects a closed statement: both callers in this file run Stmt_Close first. Columns, bindings
// and parameters go while the descriptors still exist, since those calls truncate them. unpublish
// comes before DRV_FreeStmt so that a cancel cannot find a record whose back-end handle is already
// gone.
void Stmt_Free(Statement* stmt) {
  Stmt_ForgetResult(stmt);
  Stmt_FreeRetiredColDescs(stmt);
  stmt->attrOverrides.clear();
  Stmt_UnbindCols(stmt);
  Stmt_ResetParams(stmt);
  unpublish(stmt);
  Connection* conn = stmt->connection;
  conn->ops.DRV_FreeStmt(stmt->backendStatement);
  RowsetFree(&stmt->cursor.rowset);
  unlink_from_connection(stmt);
  delete_descriptors(stmt);
  delete stmt;
}

void Conn_FreeStatements(Connection* conn) {
  // Takes the head anew each time, because Stmt_Free unlinks and deletes it; a saved next pointer
  // is not needed.
  while (Statement* stmt = conn->statements) {
    Stmt_Close(stmt);
    Stmt_Free(stmt);
  }
}

// Works in two parts. The data-at-execution state, a waiting cancel and the cursor position are
// reset in any state; the fetched rows and the back end's cursor are dealt with only when a result
// is open. When the back end fails to close, the code may be left pending, but the state still
// goes back to 1.
void Stmt_Close(Statement* stmt) {
  // An exchange of data-at-execution values the back end asked for ends
  // with its cursor.
  if (stmt->dataAtExecState != 0 && stmt->connection->caps.hasV2DAE)
    stmt->connection->ops.DRV_CloseCursor(stmt->backendStatement);
  stmt->dataAtExecState = 0;
  stmt->daeParam = -1;
  // Reads and clears the flag in one step. The second exchange, in the failure branch below,
  // catches a cancel that arrived while the back end was closing.
  bool cancelling = stmt->cancelRequested.exchange(false);
  stmt->cursor.rowCount = -1;
  stmt->cursor.firstRow = SCS_BEFORE_START;
  stmt->cursor.position = SCS_BEFORE_START;
  if (stmt->state != 2) return;
  DatasetFree(&stmt->fetched);
  RowsetFree(&stmt->cursor.rowset);
  stmt->rowIndex = 0;
  stmt->getDataRow = -1;
  stmt->getData = GetDataState{};
  if (stmt->flags & STMT_EXECUTED) {
    if (int rc = stmt->connection->ops.DRV_CloseCursor(stmt->backendStatement); rc != 0) {
      // Remembers how many messages were there before, so that a cancelled close drops just its
      // own. With two messages present and one added, the resize goes back to two.
      size_t kept = stmt->diag.messages.size();
      Stmt_CopyDrvMessages(stmt);
      // A cancel meant for the result may stop the server's side of the
      // close; the result is closed all the same, so that is no failure.
      if (cancelling || stmt->cancelRequested.exchange(false))
        stmt->diag.messages.resize(kept);
      else
        fail(stmt, rc);
    }
  }
  stmt->flags &= static_cast<uint16_t>(~STMT_EXECUTED);
  stmt->state = 1;
}

void Stmt_ForgetResult(Statement* stmt) {
  DatasetFree(&stmt->fetched);
  // Set aside, the columns keep their attribute values for a next
  // description with the same columns (the same text prepared again).
  Stmt_FreeColDescs(stmt);
  // The overrides are worth keeping only beside set-aside columns that describe_again can compare
  // with; without them nothing could show that the values still fit.
  if (!stmt->retiredColumns) stmt->attrOverrides.clear();
  ColDescArrayFree(stmt->params, stmt->paramCount);
  stmt->params = nullptr;
  stmt->paramCount = 0;
  stmt->paramsDescribed = false;
  stmt->paramInputs = stmt->paramOutputs = stmt->paramInOuts = 0;
  stmt->paramUnknownDirection = false;
  if (stmt->ird) Desc_Truncate(stmt->ird, 0);
}

void Stmt_UnbindCols(Statement* stmt) {
  if (stmt->ard) Desc_Truncate(stmt->ard, 0);
}

void Stmt_ResetParams(Statement* stmt) {
  if (stmt->apd) Desc_Truncate(stmt->apd, 0);
  if (stmt->ipd) Desc_Truncate(stmt->ipd, 0);
  stmt->paramStates.clear();
  stmt->flags &= static_cast<uint16_t>(~STMT_PARAMS_SENT);
  Stmt_ReleaseParamData(stmt);
}

int Stmt_CopyDrvMessages(Statement* stmt) {
  Connection* conn = stmt->connection;
  // The statement's own messages are taken before the connection's. The two results are combined
  // with OR, so a nonzero one from either source shows in the return value.
  int added = Diag_CopyBackendMessages(conn->ops, stmt->backendStatement, stmt->diag);
  return Conn_CopyDrvMessages(conn, stmt) | added;
}

// Estimates how many rows fit into 65535 bytes by adding up a width per column. A column of type 4
// (4 bytes) and one of type 1 with declared size 50 (52 bytes) make 56, and 65535 / 56 gives 1170
// rows. Without columns the result is 0.
uint16_t Stmt_RowsPerFetch(const ColumnDesc* columns, int count) {
  if (count <= 0) return 0;
  int64_t width = 0;
  for (int i = 0; i < count; ++i) {
    const ColumnDesc& c = columns[i];
    switch (c.internalType) {
      case 0: case 2: case 3: case 6:
        width += 3;
        break;
      case 1: case 14:
        width += int64_t{c.declaredSize} + 2;
        break;
      case 4: case 7:
        width += 4;
        break;
      case 5: case 8: case 9:
        width += 6;
        break;
      case 11: case 12:
        width += 8;
        break;
      case 13:
        width += 18;
        break;
      case 24:
        // The declared size counts twice here: 10 gives 22 bytes.
        width += int64_t{c.declaredSize} * 2 + 2;
        break;
      default:
        width += c.internalType > 27 ? int64_t{c.declaredSize} + 2 : 10;
    }
  }
  // A row wider than 65535 bytes gives a quotient of 0, which the clamp raises to 1; the test on
  // width keeps the division from a zero or negative divisor.
  int64_t rows = width > 0 ? 65535 / width : 1;
  return static_cast<uint16_t>(std::clamp<int64_t>(rows, 1, 65535));
}

namespace {

// DRV_DescribeAll: the columns, and the attribute values moved into the
// statement's override table (the back end's array is freed here).
int describe_all(Statement* stmt, int32_t* count, ColumnDesc** columns) {
  stmt->attrOverrides.clear();
  int32_t attrCount = 0;
  ColumnAttrValue* attrs = nullptr;
  int rc = stmt->connection->ops.DRV_DescribeAll(stmt->backendStatement, count, &attrCount,
                                                 columns, &attrs);
  // take moves the values into the statement's table, and AttrSet_Free then releases the array
  // whether or not that worked. If either call failed, the columns are freed as well and the
  // caller gets null and 0, so it never owns half a description.
  if (rc == 0) rc = stmt->attrOverrides.take(attrs, attrCount);
  AttrSet_Free(attrs, attrCount);
  if (rc != 0) {
    stmt->attrOverrides.clear();
    ColDescArrayFree(*columns, *count);
    *columns = nullptr;
    *count = 0;
  }
  return rc;
}

// Two null texts are equal, but a null and an empty text are not.
bool same_text(const char* a, const char* b) { return a == b || (a && b && std::strcmp(a, b) == 0); }

bool same_column(const ColumnDesc& a, const ColumnDesc& b) {
  // The comparison is bounded by the array's size, so a name that fills the array is not read past
  // its end.
  return std::strncmp(a.name, b.name, sizeof a.name) == 0 && same_text(a.catalogName, b.catalogName) &&
         same_text(a.schemaName, b.schemaName) && same_text(a.tableName, b.tableName) &&
         same_text(a.label, b.label) && a.sqlType == b.sqlType && a.flags == b.flags &&
         a.precision == b.precision && a.scale == b.scale && a.displaySize == b.displaySize &&
         a.internalType == b.internalType && a.declaredSize == b.declaredSize;
}

// After a new prepare or execute: the columns alone, and the attribute
// values kept when they are the columns set aside (the back end's values
// follow from its columns), else asked for with them. The same statement
// run again, or the same text prepared again, so costs no attribute table.
int describe_again(Statement* stmt, int32_t* count, ColumnDesc** columns) {
  int rc = stmt->connection->ops.DRV_DescribeCols(stmt->backendStatement, count, columns);
  // The counts are compared first because std::equal reads *count entries of the set-aside array;
  // with fewer entries there it would run past the end.
  const bool same = rc == 0 && *count == stmt->retiredCount &&
                    std::equal(*columns, *columns + *count, stmt->retiredColumns, same_column);
  // The set-aside columns serve one comparison and are freed whatever it showed. On a match the
  // caller keeps the new columns and the overrides stay as they are.
  Stmt_FreeRetiredColDescs(stmt);
  if (same) return 0;
  if (rc != 0) {
    stmt->attrOverrides.clear();
    return rc;
  }
  // describe_all delivers the columns again along with their attribute values, so the ones just
  // fetched are released first. A changed column list thus costs two calls to the back end, an
  // unchanged one a single call.
  ColDescArrayFree(*columns, *count);
  *columns = nullptr;
  *count = 0;
  return describe_all(stmt, count, columns);
}

}  // namespace

// Describes the result once and keeps the answer. Without the describeAll capability only the
// columns are fetched; with it, set-aside columns decide between describe_again and describe_all.
// After a failure columnsDescribed stays false, so the next call asks the back end again.
int Stmt_ColDescs(Statement* stmt) {
  if (stmt->columnsDescribed) return 0;
  int32_t count = 0;
  ColumnDesc* columns = nullptr;
  int rc = !stmt->connection->caps.describeAll
               ? stmt->connection->ops.DRV_DescribeCols(stmt->backendStatement, &count, &columns)
           : stmt->retiredColumns ? describe_again(stmt, &count, &columns)
                                  : describe_all(stmt, &count, &columns);
  if (rc != 0) {
    fail(stmt, rc);
    Stmt_CopyDrvMessages(stmt);
    return rc;
  }
  stmt->columns = columns;
  // The count is kept in 16 bits, so it is limited before the cast; a larger one would otherwise
  // wrap, possibly to a negative number.
  stmt->columnCount = static_cast<int16_t>(std::clamp<int32_t>(count, 0, INT16_MAX));
  stmt->columnsDescribed = true;
  stmt->rowsPerFetch = Stmt_RowsPerFetch(columns, stmt->columnCount);
  return 0;
}

uint16_t Stmt_BlockRows(const Statement* stmt) {
  // The fetch buffer size caps a block, but never below the application's
  // rowset: a rowset of 1000 rows is then one request to the back end, not
  // seventeen of sixty.
  SQLULEN rowset = std::max<SQLULEN>(stmt->ard ? stmt->ard->arraySize : 1,
                                     static_cast<SQLULEN>(std::max<int64_t>(stmt->cursor.rowsetSize, 1)));
  // With a named cursor a block is the rowset itself, limited to 65535 rows, whatever the fetch
  // buffer size or the row width.
  if (stmt->cursorNamed) return static_cast<uint16_t>(std::min<SQLULEN>(rowset, 65535));
  // With a fetch buffer of 60, rowsPerFetch 1170 and a rowset of 1000, the cap is 1000 and so is
  // the block; with a rowset of 1 the block is 60. Wide rows can still take it below the rowset:
  // rowsPerFetch 500 gives 500.
  SQLULEN cap = std::max<SQLULEN>({stmt->connection->fetchBufferSize, rowset, 1});
  return static_cast<uint16_t>(std::min<SQLULEN>({stmt->rowsPerFetch, cap, 65535}));
}

const ColumnDesc* Stmt_ColDesc(Statement* stmt, int n, int* error) {
  *error = 0;
  // Column 0 exists only while bookmarks are on; otherwise it falls through to
  // DRVERR_INVALID_COLUMN at the end.
  if (n == 0 && stmt->cursor.useBookmarks) {
    // A fixed bookmark is a 4-byte integer; a variable one (ODBC 3 only)
    // is 8 bytes of binary.
    bool variable = stmt->cursor.useBookmarks == SQL_UB_VARIABLE &&
                    Env_IsOdbc3(*stmt->connection->environment);
    // The description lives in the statement and is rebuilt at each request, so the returned
    // pointer must not be freed or relied on after the next request for column 0. The display size
    // of 16 is two hex digits for each of the 8 bytes.
    ColumnDesc& b = stmt->bookmarkColumn;
    b = ColumnDesc{};
    std::memcpy(b.name, "BOOKMARK", sizeof "BOOKMARK");
    b.sqlType = variable ? SQL_BINARY : SQL_INTEGER;
    b.precision = b.declaredSize = variable ? 8 : 4;
    b.displaySize = variable ? 16 : 4;
    b.internalType = variable ? DST_BINARY : DST_INT32;
    return &b;
  }
  if (n >= 1) {
    if (int rc = Stmt_ColDescs(stmt); rc != 0) {
      *error = rc;
      return nullptr;
    }
    if (n <= stmt->columnCount) return &stmt->columns[n - 1];
  }
  *error = DRVERR_INVALID_COLUMN;
  return nullptr;
}

int Stmt_NumResultCols(Statement* stmt, int16_t* count) {
  *count = 0;
  if (stmt->state != 2) return fail(stmt, DRVERR_SEQUENCE);
  // When describing fails but no code is left pending, the call succeeds with a count of 0.
  if (int rc = Stmt_ColDescs(stmt); rc != 0) return stmt->diag.pendingError ? rc : 0;
  int16_t n = 0;
  // Output parameter columns are left out of the count: "*O1", "id" and "name" give 2.
  for (int i = 0; i < stmt->columnCount; ++i)
    if (!is_param_name(stmt->columns[i].name)) ++n;
  *count = n;
  return 0;
}

int16_t SqlTypeDefaultCType(int16_t sqlType, bool odbc3) {
  switch (sqlType) {
    case 1: case 2: case 3: case 12: case -1: case -11:
      return SQL_C_CHAR;
    case 6: case 8:
      return SQL_C_DOUBLE;
    case 9: case 10: case 11:
      // Moves the ODBC 2 date, time and timestamp codes to their ODBC 3 values: 9 becomes 91, 10
      // becomes 92 and 11 becomes 93.
      return odbc3 ? static_cast<int16_t>(sqlType + 82) : sqlType;
    case -8: case -9: case -10:
      return odbc3 ? SQL_C_WCHAR : SQL_C_CHAR;  // ODBC 2 knows no wide C type
    case -5:
      return odbc3 ? SQL_C_SBIGINT : SQL_C_CHAR;
    case -2: case -3: case -4:
      return SQL_C_BINARY;
    default:
      return sqlType;  // 4, 5, 7, -6, -7, 91-93 and unknown types map to themselves
  }
}

// Gives the buffer size of a C type of fixed length. For example, 2 is SQL_NUMERIC_STRUCT, with
// three single bytes and a 16-byte value making 19, and a date is three 2-byte fields making 6.
// Character, binary and unknown types give 0, which Stmt_BindCol stores as the length.
SQLLEN CTypeOctetSize(int16_t cType) {
  switch (cType) {
    case 2:
      return 19;
    case 4: case 7: case -16: case -18:
      return 4;
    case 5: case -15: case -17:
      return 2;
    case 8: case -25: case -27:
      return 8;
    case 9: case 10: case 91: case 92:
      return 6;
    case 11: case 93: case -11:
      return 16;
    case -6: case -7: case -26: case -28:
      return 1;
    default:
      return Interval_IsCType(cType) ? SQLLEN{sizeof(SQL_INTERVAL_STRUCT)} : 0;
  }
}

int Stmt_BindCol(Statement* stmt, int column, int16_t cType, SQLPOINTER data, SQLLEN bufferLength,
                 SQLLEN* indicator) {
  // A negative length only leaves its code pending here; the test of pendingError further down
  // returns before the descriptor is touched.
  if (bufferLength < 0) fail(stmt, DRVERR_STRING_LENGTH);
  if (column == 0) {
    int32_t persistence = 0;
    int16_t length = 0;
    constexpr OptionId kBookmarkPersistence = MakeOptionId(
        OPT_LEVEL_CONNECTION, OPT_KIND_NUMBER, OPT_CLASS_INFO, SQL_BOOKMARK_PERSISTENCE);
    Connection* conn = stmt->connection;
    int rc;
    {
      // The inner block holds the setup lock for the DRV_GetInfo call alone.
      std::lock_guard setup(odbc_layer().setupLock);
      rc = conn->ops.DRV_GetInfo(conn->backendConnection, kBookmarkPersistence, &persistence,
                                 sizeof persistence, &length);
    }
    if (rc != 0) return fail(stmt, rc);
    if (persistence == 0) return fail(stmt, DRVERR_NOT_CAPABLE);
    // A variable bookmark keeps the application's length, or gets 8 when none was given, the size
    // Stmt_ColDesc describes. The fixed types replace the length with their own.
    if (cType == SQL_C_VARBOOKMARK) {
      if (bufferLength == 0) bufferLength = 8;
    } else if (SQLLEN size = bookmark_buffer_length(cType); size > 0) {
      bufferLength = size;
    } else {
      return fail(stmt, 18);  // S1003 Program type out of range
    }
  } else if (bufferLength == 0 && cType != SQL_C_DEFAULT) {
    bufferLength = CTypeOctetSize(cType);
  }
  if (stmt->diag.pendingError) return stmt->diag.pendingError;
  Descriptor* ard = stmt->ard;
  if (!data && column > Desc_Count(ard)) return 0;  // unbinding a column never bound
  // The descriptor must grow before the reference is taken, because the record for this column may
  // not exist until then. Records are indexed by column number, which leaves record 0 to the
  // bookmark.
  if (int rc = Desc_Grow(ard, column); rc != 0) return fail(stmt, rc);
  DescRecord& r = ard->records[column];
  r.conciseType = r.type = cType;
  r.dataPtr = data;
  r.octetLength = bufferLength;
  // The one pointer given to SQLBindCol serves both as length and as indicator, so both fields get
  // it.
  r.octetLengthPtr = indicator;
  r.indicatorPtr = indicator;
  // With columns 1, 3 and 5 bound, unbinding 5 steps back over 4 and leaves a count of 3.
  // Unbinding 3 instead only leaves a null data pointer in the middle.
  if (!data && column == Desc_Count(ard)) {
    // Unbinding the last column shortens the descriptor to the last bound one.
    int last = column - 1;
    while (last > 0 && !ard->records[last].dataPtr) --last;
    Desc_Truncate(ard, last);
  }
  return 0;
}

// Runs the given back-end call and turns its success into an open result. It does not close an
// earlier result, so the caller must have done that. If the call fails, the state and the
// STMT_EXECUTED flag stay as they were.
int Stmt_OpenResult(Statement* stmt, const std::function<int(BackendHandle)>& open) {
  // A cancel left over from before must not end the result about to be opened.
  stmt->cancelRequested.store(false);
  // The diagnostic header's row count is this call's, never an earlier one's.
  stmt->rowCount = -1;
  if (int rc = open(stmt->backendStatement); rc != 0) {
    stmt->cancelRequested.store(false);
    fail(stmt, rc);
    Stmt_CopyDrvMessages(stmt);
    return rc;
  }
  // The flag and the state must be set before the cancel check: Stmt_Close returns early unless
  // the state is 2, and closes the back end's cursor only when STMT_EXECUTED is set.
  stmt->flags |= STMT_EXECUTED;
  stmt->state = 2;
  // A cancel that came while the back end worked ends the result at once.
  if (stmt->cancelRequested.exchange(false)) {
    Stmt_Close(stmt);
    return fail(stmt, DRVERR_CANCELLED);
  }
  stmt->isSelect = true;
  stmt->rowsFetched = 0;
  // A row count that cannot be had leaves -1 in rowCount and does not fail the call.
  SQLLEN rows = -1;
  if (Stmt_RowCount(stmt, &rows) == 0) stmt->rowCount = rows;
  return 0;
}

int Stmt_GetTypeInfo(Statement* stmt, int16_t sqlType) {
  Stmt_Close(stmt);
  // A failed close ends the call here, before the old description is thrown away.
  if (stmt->diag.pendingError) return stmt->diag.pendingError;
  if (stmt->state != 1) return fail(stmt, DRVERR_SEQUENCE);
  Stmt_ForgetResult(stmt);
  return Stmt_OpenResult(stmt, [&](BackendHandle h) {
    return stmt->connection->ops.DRV_DDTypeInfo(h, sqlType);
  });
}

// ---- handlers ----

SQLRETURN Stmt_HandleFreeStmt(Statement* stmt, SQLUSMALLINT option) {
  switch (option) {
    case SQL_CLOSE:
      Stmt_Close(stmt);
      break;
    case SQL_DROP:
      Stmt_Close(stmt);
      Stmt_Free(stmt);
      // Returns at once because the statement has been deleted; the pendingError test after the
      // switch would read freed memory.
      return SQL_SUCCESS;
    case SQL_UNBIND:
      Stmt_UnbindCols(stmt);
      break;
    case SQL_RESET_PARAMS:
      Stmt_ResetParams(stmt);
      break;
    default:
      fail(stmt, DRVERR_OPTION_RANGE);
  }
  return stmt->diag.pendingError ? SQL_ERROR : SQL_SUCCESS;
}

namespace {

// Whether the statement's result has a column that is not an output
// parameter's: 1, 0, or -1 when describing it failed (code pending).
int has_result_columns(Statement* stmt) {
  // Describes the columns if that has not been done yet, so this can reach the back end.
  if (int rc = Stmt_ColDescs(stmt); rc != 0) return stmt->diag.pendingError ? -1 : 0;
  for (int i = 0; i < stmt->columnCount; ++i)
    if (!is_param_name(stmt->columns[i].name)) return 1;
  return 0;
}

// The statement's result set is there to use (0), or -1 with `missing` pending.
int check_columns(Statement* stmt, int missing) {
  int has = has_result_columns(stmt);
  if (has < 0) return -1;
  if (has == 0) {
    fail(stmt, missing);
    return -1;
  }
  return 0;
}

}  // namespace

// Keeps two cases apart: without an open result the caller's own code is left pending, while a
// result that holds only output parameters gives DRVERR_INVALID_CURSOR_STATE.
int Stmt_CheckResultSet(Statement* stmt, int notRun) {
  if (!Stmt_HasOpenResult(*stmt)) {
    fail(stmt, notRun);
    return -1;
  }
  return check_columns(stmt, DRVERR_INVALID_CURSOR_STATE);
}

// Unlike Stmt_CheckResultSet it does not ask for an open result, only for at least one column that
// is not an output parameter's.
int Stmt_CheckDescribable(Statement* stmt) {
  constexpr int kNotCursorSpecification = 115;  // 07005
  return check_columns(stmt, kNotCursorSpecification);
}

SQLRETURN Stmt_HandleCloseCursor(Statement* stmt) {
  // Here a missing result is an error, whereas SQL_CLOSE in Stmt_HandleFreeStmt goes straight to
  // Stmt_Close and accepts it.
  if (Stmt_CheckResultSet(stmt, DRVERR_INVALID_CURSOR_STATE) != 0) return SQL_ERROR;
  Stmt_Close(stmt);
  return stmt->diag.pendingError ? SQL_ERROR : SQL_SUCCESS;
}

SQLRETURN Stmt_HandleNumResultCols(Statement* stmt, SQLSMALLINT* count) {
  int16_t n = 0;
  // The return value is not needed: a failure leaves its code pending for result_of, and n is then
  // 0.
  Stmt_NumResultCols(stmt, &n);
  if (count) *count = n;
  return result_of(stmt);
}

SQLRETURN Stmt_HandleGetTypeInfo(Statement* stmt, SQLSMALLINT sqlType) {
  Stmt_GetTypeInfo(stmt, sqlType);
  return result_of(stmt);
}

SQLRETURN Stmt_HandleBindCol(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT cType,
                             SQLPOINTER data, SQLLEN bufferLength, SQLLEN* indicator) {
  Stmt_BindCol(stmt, column, cType, data, bufferLength, indicator);
  return result_of(stmt);
}

namespace {

// Copies a UTF-8 text into a narrow buffer of `max` bytes, cutting only
// between characters; *length gets the full length. 1 when cut.
int copy_narrow(std::string_view text, char* buffer, SQLLEN max, SQLLEN* length) {
  if (length) *length = static_cast<SQLLEN>(text.size());
  // Without a buffer the call only asks for the length, so nothing counts as cut.
  if (!buffer) return 0;
  if (max <= 0) return text.empty() ? 0 : 1;
  // One byte is kept for the terminator. If the cut falls inside a character, the loop below backs
  // up to its first byte: the bytes 61 C3 A9 with max 3 leave room for 2, text[2] is a
  // continuation byte, so only 61 is copied, 1 is returned and *length is 3.
  size_t room = static_cast<size_t>(max - 1);
  size_t n = std::min(text.size(), room);
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n < text.size() ? 1 : 0;
}

// The same into a wide buffer of `maxUnits` units; *length in units.
int copy_wide(std::string_view text, SQLWCHAR* buffer, SQLLEN maxUnits, SQLLEN* length) {
  // utf8_CopyToWLen takes a C string, and a string_view need not end with a zero, hence the copy.
  std::string owned(text);
  long units = 0;
  int rc = utf8_CopyToWLen<SQLWCHAR>(owned.c_str(), buffer,
                                     buffer ? static_cast<long>(std::max<SQLLEN>(maxUnits, 0)) : 0,
                                     &units);
  if (length) *length = units;
  if (!buffer) return 0;
  return rc != 0 ? 1 : 0;
}

template <typename Char, typename Copy>
SQLRETURN describe_col(Statement* stmt, SQLUSMALLINT column, Char* name, SQLSMALLINT nameMax,
                       SQLSMALLINT* nameLength, SQLSMALLINT* sqlType, SQLULEN* columnSize,
                       SQLSMALLINT* scale, SQLSMALLINT* nullable, Copy copy) {
  // One body serves both character widths: the copy function passed in decides whether nameMax and
  // the reported length count bytes or wide units.
  if (stmt->state != 2) {
    fail(stmt, DRVERR_SEQUENCE);
    return SQL_ERROR;
  }
  if (nameMax < 0) {
    fail(stmt, DRVERR_STRING_LENGTH);
    return SQL_ERROR;
  }
  if (Stmt_CheckDescribable(stmt) != 0) return SQL_ERROR;
  int error = 0;
  const ColumnDesc* c = Stmt_ColDesc(stmt, column, &error);
  if (!c) {
    fail(stmt, error);
    return SQL_ERROR;
  }
  SQLLEN length = 0;
  int cut = copy(ColumnDesc_Label(*c), name, nameMax, &length);
  // The full length is reported even when the name was cut, limited to what a SQLSMALLINT holds.
  if (nameLength) *nameLength = static_cast<SQLSMALLINT>(std::min<SQLLEN>(length, INT16_MAX));
  if (sqlType) *sqlType = Stmt_ReportedType(stmt, c->sqlType);
  if (columnSize) *columnSize = static_cast<SQLULEN>(std::max(c->precision, 0));
  if (scale) *scale = static_cast<SQLSMALLINT>(c->scale);
  if (nullable) *nullable = ColumnDesc_Nullable(*c);
  // The outputs are already filled in when the warning is raised. The return code is written out
  // because result_of would turn DRVERR_TRUNCATED into SQL_ERROR.
  if (cut) {
    fail(stmt, DRVERR_TRUNCATED);
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

}  // namespace

SQLRETURN Stmt_HandleDescribeCol(Statement* stmt, SQLUSMALLINT column, SQLCHAR* name,
                                 SQLSMALLINT nameMax, SQLSMALLINT* nameLength,
                                 SQLSMALLINT* sqlType, SQLULEN* columnSize, SQLSMALLINT* scale,
                                 SQLSMALLINT* nullable) {
  return describe_col(stmt, column, reinterpret_cast<char*>(name), nameMax, nameLength, sqlType,
                      columnSize, scale, nullable, copy_narrow);
}

SQLRETURN Stmt_HandleDescribeColW(Statement* stmt, SQLUSMALLINT column, SQLWCHAR* name,
                                  SQLSMALLINT nameMax, SQLSMALLINT* nameLength,
                                  SQLSMALLINT* sqlType, SQLULEN* columnSize, SQLSMALLINT* scale,
                                  SQLSMALLINT* nullable) {
  return describe_col(stmt, column, name, nameMax, nameLength, sqlType, columnSize, scale,
                      nullable, copy_wide);
}

SQLRETURN Stmt_HandleColAttribute(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                  SQLPOINTER text, SQLSMALLINT textMax, SQLSMALLINT* textLength,
                                  SQLLEN* number) {
  // The four column attribute handlers share Stmt_ColAttribute and differ only in its last two
  // arguments: whether the call is the older SQLColAttributes, and whether text is returned narrow
  // or wide.
  return Stmt_ColAttribute(stmt, column, field, text, textMax, textLength, number, false,
                           TextForm::Narrow);
}

SQLRETURN Stmt_HandleColAttributeW(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                   SQLPOINTER text, SQLSMALLINT textMax, SQLSMALLINT* textLength,
                                   SQLLEN* number) {
  return Stmt_ColAttribute(stmt, column, field, text, textMax, textLength, number, false,
                           TextForm::Wide);
}

SQLRETURN Stmt_HandleColAttributes(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                   SQLPOINTER text, SQLSMALLINT textMax, SQLSMALLINT* textLength,
                                   SQLLEN* number) {
  return Stmt_ColAttribute(stmt, column, field, text, textMax, textLength, number, true,
                           TextForm::Narrow);
}

SQLRETURN Stmt_HandleColAttributesW(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                    SQLPOINTER text, SQLSMALLINT textMax,
                                    SQLSMALLINT* textLength, SQLLEN* number) {
  return Stmt_ColAttribute(stmt, column, field, text, textMax, textLength, number, true,
                           TextForm::Wide);
}
