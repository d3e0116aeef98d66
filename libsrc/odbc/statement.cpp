#include "odbc/statement.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "odbc/descriptor.h"
#include "odbc/diagnostics.h"
#include "odbc/dispatcher.h"
#include "odbc/driver_load.h"
#include "odbc/error_table.h"
#include "odbc/stmt_options.h"
#include "odbc/trace.h"
#include "util/utf8.h"

namespace {

// The cursor state a new statement starts with: forward only, read only,
// rowset 1, retrieve data on, before the first row.
void init_cursor(Statement* stmt) {
  CursorState& c = stmt->cursor;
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
    if (d->handle) HM_Remove(&layer.descriptors, d->handle);
    d->signature = SIGNATURE_FREED;
  }
  if (stmt->handle) HM_Remove(&layer.statements, stmt->handle);
  stmt->signature = SIGNATURE_FREED;
  stmt->state = 0;
}

void unlink_from_connection(Statement* stmt) {
  for (Statement** link = &stmt->connection->statements; *link; link = &(*link)->next) {
    if (*link == stmt) {
      *link = stmt->next;
      return;
    }
  }
}

constexpr int kDescriptorTypeOutOfRange = 26;  // S1091

bool is_param_name(const char* name) {
  return name[0] == '*' && std::strchr("BIOU", name[1]) != nullptr && name[1] != '\0';
}

int fail(Statement* stmt, int code) {
  stmt->diag.pendingError = code;
  return code;
}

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
      return -1;
  }
}

}  // namespace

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
  stmt->number = ++conn->statementCounter;
  stmt->next = conn->statements;
  conn->statements = stmt;
  // Statement options set on the connection become this statement's
  // starting values; a substitution by the back end is kept silently.
  for (const auto& [option, value] : conn->stmtOptionDefaults)
    Stmt_ApplyConnectOption(stmt, option, value);
  return stmt;
}

void Stmt_Free(Statement* stmt) {
  Stmt_ForgetResult(stmt);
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
  while (Statement* stmt = conn->statements) {
    Stmt_Close(stmt);
    Stmt_Free(stmt);
  }
}

void Stmt_Close(Statement* stmt) {
  stmt->dataAtExecState = 0;
  stmt->cancelRequested.store(false);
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
      fail(stmt, rc);
      Stmt_CopyDrvMessages(stmt);
    }
  }
  stmt->flags &= static_cast<uint16_t>(~STMT_EXECUTED);
  stmt->state = 1;
}

void Stmt_ForgetResult(Statement* stmt) {
  DatasetFree(&stmt->fetched);
  ColDescArrayFree(stmt->columns, stmt->columnCount);
  stmt->columns = nullptr;
  stmt->columnCount = 0;
  stmt->columnsDescribed = false;
  ColDescArrayFree(stmt->params, stmt->paramCount);
  stmt->params = nullptr;
  stmt->paramCount = 0;
  stmt->paramsDescribed = false;
  if (stmt->ird) Desc_Truncate(stmt->ird, 0);
}

void Stmt_UnbindCols(Statement* stmt) {
  if (stmt->ard) Desc_Truncate(stmt->ard, 0);
}

void Stmt_ResetParams(Statement* stmt) {
  if (stmt->apd) Desc_Truncate(stmt->apd, 0);
  stmt->flags &= static_cast<uint16_t>(~STMT_PARAMS_SENT);
}

int Stmt_CopyDrvMessages(Statement* stmt) {
  Connection* conn = stmt->connection;
  int added = Diag_CopyBackendMessages(conn->ops, stmt->backendStatement, stmt->diag);
  return Conn_CopyDrvMessages(conn, stmt) | added;
}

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
        width += int64_t{c.declaredSize} * 2 + 2;
        break;
      default:
        width += c.internalType > 27 ? int64_t{c.declaredSize} + 2 : 10;
    }
  }
  int64_t rows = width > 0 ? 65535 / width : 1;
  return static_cast<uint16_t>(std::clamp<int64_t>(rows, 1, 65535));
}

int Stmt_ColDescs(Statement* stmt) {
  if (stmt->columnsDescribed) return 0;
  int32_t count = 0;
  ColumnDesc* columns = nullptr;
  if (int rc = stmt->connection->ops.DRV_DescribeCols(stmt->backendStatement, &count, &columns);
      rc != 0) {
    fail(stmt, rc);
    Stmt_CopyDrvMessages(stmt);
    return rc;
  }
  stmt->columns = columns;
  stmt->columnCount = static_cast<int16_t>(std::clamp<int32_t>(count, 0, INT16_MAX));
  stmt->columnsDescribed = true;
  stmt->rowsPerFetch = std::min<uint16_t>(Stmt_RowsPerFetch(columns, stmt->columnCount),
                                          std::max<uint16_t>(stmt->connection->fetchBufferSize, 1));
  return 0;
}

const ColumnDesc* Stmt_ColDesc(Statement* stmt, int n, int* error) {
  *error = 0;
  if (n == 0 && stmt->cursor.useBookmarks) {
    ColumnDesc& b = stmt->bookmarkColumn;
    b = ColumnDesc{};
    std::memcpy(b.name, "BOOKMARK", sizeof "BOOKMARK");
    b.sqlType = SQL_INTEGER;
    b.precision = b.displaySize = b.declaredSize = 4;
    b.internalType = DST_INT32;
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
  if (int rc = Stmt_ColDescs(stmt); rc != 0) return stmt->diag.pendingError ? rc : 0;
  int16_t n = 0;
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
      return odbc3 ? static_cast<int16_t>(sqlType + 82) : sqlType;
    case -8: case -9: case -10:
      return SQL_C_WCHAR;
    case -5:
      return odbc3 ? SQL_C_SBIGINT : SQL_C_CHAR;
    case -2: case -3: case -4:
      return SQL_C_BINARY;
    default:
      return sqlType;  // 4, 5, 7, -6, -7, 91-93 and unknown types map to themselves
  }
}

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
      return 0;
  }
}

int Stmt_BindCol(Statement* stmt, int column, int16_t cType, SQLPOINTER data, SQLLEN bufferLength,
                 SQLLEN* indicator) {
  if (bufferLength < 0) fail(stmt, DRVERR_STRING_LENGTH);
  if (column == 0) {
    int32_t persistence = 0;
    int16_t length = 0;
    constexpr OptionId kBookmarkPersistence = MakeOptionId(
        OPT_LEVEL_CONNECTION, OPT_KIND_NUMBER, OPT_CLASS_INFO, SQL_BOOKMARK_PERSISTENCE);
    Connection* conn = stmt->connection;
    int rc;
    {
      std::lock_guard setup(odbc_layer().setupLock);
      rc = conn->ops.DRV_GetInfo(conn->backendConnection, kBookmarkPersistence, &persistence,
                                 sizeof persistence, &length);
    }
    if (rc != 0) return fail(stmt, rc);
    if (persistence == 0) return fail(stmt, DRVERR_NOT_CAPABLE);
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
  if (int rc = Desc_Grow(ard, column); rc != 0) return fail(stmt, rc);
  DescRecord& r = ard->records[column];
  r.conciseType = r.type = cType;
  r.dataPtr = data;
  r.octetLength = bufferLength;
  r.octetLengthPtr = indicator;
  r.indicatorPtr = indicator;
  if (!data && column == Desc_Count(ard)) {
    // Unbinding the last column shortens the descriptor to the last bound one.
    int last = column - 1;
    while (last > 0 && !ard->records[last].dataPtr) --last;
    Desc_Truncate(ard, last);
  }
  return 0;
}

int Stmt_GetTypeInfo(Statement* stmt, int16_t sqlType) {
  Stmt_Close(stmt);
  if (stmt->diag.pendingError) return stmt->diag.pendingError;
  if (stmt->state != 1) return fail(stmt, DRVERR_SEQUENCE);
  Stmt_ForgetResult(stmt);
  stmt->cancelRequested.store(false);
  if (int rc = stmt->connection->ops.DRV_DDTypeInfo(stmt->backendStatement, sqlType); rc != 0) {
    stmt->cancelRequested.store(false);
    fail(stmt, rc);
    Stmt_CopyDrvMessages(stmt);
    return rc;
  }
  stmt->flags |= STMT_EXECUTED;
  stmt->state = 2;
  // A cancel that came while the back end worked ends the result at once.
  if (stmt->cancelRequested.exchange(false)) {
    Stmt_Close(stmt);
    return fail(stmt, DRVERR_CANCELLED);
  }
  stmt->isSelect = true;
  stmt->rowsFetched = 0;
  return 0;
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

SQLRETURN Stmt_HandleCloseCursor(Statement* stmt) {
  if (!Stmt_HasOpenResult(*stmt)) {
    fail(stmt, DRVERR_INVALID_CURSOR_STATE);
    return SQL_ERROR;
  }
  Stmt_Close(stmt);
  return stmt->diag.pendingError ? SQL_ERROR : SQL_SUCCESS;
}

SQLRETURN Stmt_HandleNumResultCols(Statement* stmt, SQLSMALLINT* count) {
  int16_t n = 0;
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
  if (!buffer) return 0;
  if (max <= 0) return text.empty() ? 0 : 1;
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
  std::string owned(text);
  long units = 0;
  int rc = utf8_CopyToWLen<SQLWCHAR>(owned.c_str(), buffer,
                                     buffer ? static_cast<long>(std::max<SQLLEN>(maxUnits, 0)) : 0,
                                     &units);
  if (length) *length = units;
  if (!buffer) return 0;
  return rc != 0 ? 1 : 0;
}

std::string_view column_name(const ColumnDesc& c) {
  if (c.label && *c.label) return c.label;
  return std::string_view(c.name, strnlen(c.name, sizeof c.name));
}

std::string_view text_or_empty(const char* text) { return text ? text : ""; }

int16_t nullable_of(const ColumnDesc& c) {
  int n = c.flags & 0xF;
  return static_cast<int16_t>(n <= 2 ? n : SQL_NULLABLE_UNKNOWN);
}

// The SQL type an application of the statement's ODBC version sees.
int16_t reported_type(const Statement* stmt, int32_t sqlType) {
  bool odbc3 = Env_IsOdbc3(*stmt->connection->environment);
  if (odbc3 && sqlType >= 9 && sqlType <= 11) return static_cast<int16_t>(sqlType + 82);
  if (!odbc3 && sqlType >= 91 && sqlType <= 93) return static_cast<int16_t>(sqlType - 82);
  return static_cast<int16_t>(sqlType);
}

bool exact_numeric(int16_t t) { return (t >= 2 && t <= 5) || t == -5 || t == -6; }
bool is_numeric(int16_t t) { return exact_numeric(t) || (t >= 6 && t <= 8); }
bool is_character(int16_t t) {
  return t == 1 || t == 12 || t == -1 || t == -8 || t == -9 || t == -10;
}
// Types whose SQL_DESC_LENGTH is their column size.
bool has_length(int16_t t) {
  return t == 1 || t == 12 || t == -8 || t == -9 || (t >= 2 && t <= 11) || (t >= 91 && t <= 93) ||
         (t >= 101 && t <= 113) || t == -2 || t == -3 || (t >= -7 && t <= -5);
}
SQLLEN octet_length(int16_t t, int32_t precision) {
  if (t == -8 || t == -9 || t == -10) return SQLLEN{precision} * 2;
  if (t == 1 || t == 12 || (t >= -4 && t <= -1)) return precision;
  switch (t) {
    case 2: case 3:
      return SQLLEN{precision} + 2;
    case 4: case 7:
      return 4;
    case 5:
      return 2;
    case 6: case 8:
      return 8;
    case 9: case 10: case 91: case 92:
      return 6;
    case 11: case 93:
      return 16;
    case -6: case -7:
      return 1;
    case -5:
      return 20;
    default:
      return t >= 101 && t <= 113 ? 34 : 0;
  }
}
// SQL_DESC_TYPE: the datetime and interval types reduced to their kind.
int16_t verbose_type(int16_t t) {
  if ((t >= 9 && t <= 11) || (t >= 91 && t <= 93)) return SQL_DATETIME;
  if (t >= 101 && t <= 113) return SQL_INTERVAL;
  return t;
}

template <typename Char, typename Copy>
SQLRETURN describe_col(Statement* stmt, SQLUSMALLINT column, Char* name, SQLSMALLINT nameMax,
                       SQLSMALLINT* nameLength, SQLSMALLINT* sqlType, SQLULEN* columnSize,
                       SQLSMALLINT* scale, SQLSMALLINT* nullable, Copy copy) {
  if (stmt->state != 2) {
    fail(stmt, DRVERR_SEQUENCE);
    return SQL_ERROR;
  }
  if (nameMax < 0) {
    fail(stmt, DRVERR_STRING_LENGTH);
    return SQL_ERROR;
  }
  int error = 0;
  const ColumnDesc* c = Stmt_ColDesc(stmt, column, &error);
  if (!c) {
    fail(stmt, error);
    return SQL_ERROR;
  }
  SQLLEN length = 0;
  int cut = copy(column_name(*c), name, nameMax, &length);
  if (nameLength) *nameLength = static_cast<SQLSMALLINT>(std::min<SQLLEN>(length, INT16_MAX));
  if (sqlType) *sqlType = reported_type(stmt, c->sqlType);
  if (columnSize) *columnSize = static_cast<SQLULEN>(std::max(c->precision, 0));
  if (scale) *scale = static_cast<SQLSMALLINT>(c->scale);
  if (nullable) *nullable = nullable_of(*c);
  if (cut) {
    fail(stmt, DRVERR_TRUNCATED);
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

// ODBC 2 SQLColAttributes field numbers, mapped to the ODBC 3 ones.
int odbc3_field(SQLUSMALLINT field) {
  switch (field) {
    case SQL_COLUMN_NAME:
      return SQL_DESC_NAME;
    case SQL_COLUMN_COUNT:
      return SQL_DESC_COUNT;
    case SQL_COLUMN_LENGTH:
      return SQL_DESC_OCTET_LENGTH;
    case SQL_COLUMN_PRECISION:
      return SQL_DESC_PRECISION;
    case SQL_COLUMN_SCALE:
      return SQL_DESC_SCALE;
    case SQL_COLUMN_NULLABLE:
      return SQL_DESC_NULLABLE;
    default:
      return field;
  }
}

template <typename Copy>
SQLRETURN col_attribute(Statement* stmt, SQLUSMALLINT column, int field, SQLPOINTER text,
                        SQLSMALLINT textMax, SQLSMALLINT* textLength, SQLLEN* number, bool odbc2,
                        Copy copy) {
  if (stmt->state != 2) {
    fail(stmt, DRVERR_SEQUENCE);
    return SQL_ERROR;
  }
  int16_t visible = 0;
  if (Stmt_NumResultCols(stmt, &visible) != 0) return SQL_ERROR;
  if (field == SQL_DESC_COUNT) {
    if (number) *number = visible;
    return SQL_SUCCESS;
  }
  int error = 0;
  const ColumnDesc* c = Stmt_ColDesc(stmt, column, &error);
  if (!c) {
    fail(stmt, error == DRVERR_INVALID_COLUMN && !odbc2 ? DRVERR_INVALID_DESC_INDEX : error);
    return SQL_ERROR;
  }
  auto answer_text = [&](std::string_view value) -> SQLRETURN {
    SQLLEN length = 0;
    int cut = copy(value, text, textMax, &length);
    if (textLength) *textLength = static_cast<SQLSMALLINT>(std::min<SQLLEN>(length, INT16_MAX));
    if (!cut) return SQL_SUCCESS;
    fail(stmt, DRVERR_TRUNCATED);
    return SQL_SUCCESS_WITH_INFO;
  };
  auto answer = [&](SQLLEN value) {
    if (number) *number = value;
    return SQL_SUCCESS;
  };
  int16_t type = reported_type(stmt, c->sqlType);
  switch (field) {
    case SQL_DESC_NAME:
    case SQL_DESC_LABEL:
      return answer_text(column_name(*c));
    case SQL_DESC_BASE_COLUMN_NAME:
      return answer_text(std::string_view(c->name, strnlen(c->name, sizeof c->name)));
    case SQL_DESC_CATALOG_NAME:
      return answer_text(text_or_empty(c->catalogName));
    case SQL_DESC_SCHEMA_NAME:
      return answer_text(text_or_empty(c->schemaName));
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
      return answer_text(text_or_empty(c->tableName));
    case SQL_DESC_TYPE:
      return answer(odbc2 ? type : verbose_type(type));
    case SQL_DESC_CONCISE_TYPE:
      return answer(type);
    case SQL_DESC_UNNAMED:
      return answer(c->name[0] ? SQL_NAMED : SQL_UNNAMED);
    case SQL_DESC_LENGTH:
      return answer(has_length(type) ? c->precision : 0);
    case SQL_DESC_PRECISION:
      // ODBC 2 SQLColAttributes reports the column size as the precision.
      if (odbc2) return answer(c->precision);
      if (is_numeric(type)) return answer(c->precision);
      return answer(type == 10 || type == 11 || type == 92 || type == 93 ? c->scale : 0);
    case SQL_DESC_OCTET_LENGTH:
      return answer(octet_length(type, c->precision));
    case SQL_DESC_SCALE:
      return answer(type == SQL_NUMERIC || type == SQL_DECIMAL ? c->scale : 0);
    case SQL_DESC_DISPLAY_SIZE:
      return answer(c->displaySize);
    case SQL_DESC_NULLABLE:
      return answer(nullable_of(*c));
    case SQL_DESC_UPDATABLE: {
      int updatable = (c->flags >> 4) & 0xF;
      return answer(updatable > 0 ? updatable - 1 : SQL_ATTR_READWRITE_UNKNOWN);
    }
    case SQL_DESC_SEARCHABLE:
      if (type == 1 || type == 12 || type == -8 || type == -9) return answer(SQL_PRED_SEARCHABLE);
      return answer(type >= -4 && type <= -2 ? SQL_PRED_NONE : SQL_PRED_BASIC);
    case SQL_DESC_UNSIGNED:
      // Only the numeric types carry a sign.
      return answer(is_numeric(type) ? SQL_FALSE : SQL_TRUE);
    case SQL_DESC_FIXED_PREC_SCALE:
      return answer(exact_numeric(type) && c->scale != 0 ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_CASE_SENSITIVE:
      return answer(is_character(type) ? SQL_TRUE : SQL_FALSE);
    case SQL_DESC_AUTO_UNIQUE_VALUE:
      return answer(SQL_FALSE);
    case SQL_DESC_NUM_PREC_RADIX:
      return answer(exact_numeric(type) ? 10 : type >= 6 && type <= 8 ? 2 : 0);
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
    case SQL_DESC_LOCAL_TYPE_NAME:
      // Answered from the type catalogue with the descriptor record fields.
      return answer_text("");
    default:
      fail(stmt, kDescriptorTypeOutOfRange);
      return SQL_ERROR;
  }
}

int copy_text_narrow(std::string_view value, SQLPOINTER buffer, SQLSMALLINT max, SQLLEN* length) {
  return copy_narrow(value, static_cast<char*>(buffer), max, length);
}

// Wide texts of SQLColAttributeW count bytes.
int copy_text_wide_bytes(std::string_view value, SQLPOINTER buffer, SQLSMALLINT max,
                         SQLLEN* length) {
  SQLLEN units = 0;
  int cut = copy_wide(value, static_cast<SQLWCHAR*>(buffer), max / 2, &units);
  *length = units * 2;
  return cut;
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
  return col_attribute(stmt, column, field, text, textMax, textLength, number, false,
                       copy_text_narrow);
}

SQLRETURN Stmt_HandleColAttributeW(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                   SQLPOINTER text, SQLSMALLINT textMax, SQLSMALLINT* textLength,
                                   SQLLEN* number) {
  return col_attribute(stmt, column, field, text, textMax, textLength, number, false,
                       copy_text_wide_bytes);
}

SQLRETURN Stmt_HandleColAttributes(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                   SQLPOINTER text, SQLSMALLINT textMax, SQLSMALLINT* textLength,
                                   SQLLEN* number) {
  return col_attribute(stmt, column, odbc3_field(field), text, textMax, textLength, number, true,
                       copy_text_narrow);
}

SQLRETURN Stmt_HandleColAttributesW(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                    SQLPOINTER text, SQLSMALLINT textMax,
                                    SQLSMALLINT* textLength, SQLLEN* number) {
  return col_attribute(stmt, column, odbc3_field(field), text, textMax, textLength, number, true,
                       copy_text_wide_bytes);
}
