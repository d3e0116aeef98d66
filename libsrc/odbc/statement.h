// Statements: creating and freeing the record with its four descriptors,
// closing its result, result-column metadata and SQLGetTypeInfo.
//
// Everything here runs inside the dispatcher's locks (the connection's lock
// and the global driver lock). The statement and descriptor maps change
// only under the global handle lock, which SQLCancel also takes, so a
// cancel never meets a half-freed statement.
#pragma once

#include <sql.h>

#include <functional>

#include "odbc/records.h"

// Internal codes named here.
inline constexpr int DRVERR_INVALID_COLUMN = 17;      // S1002
inline constexpr int DRVERR_INVALID_PARAM = 28;       // S1093
inline constexpr int DRVERR_CANCELLED = 20;           // S1008
inline constexpr int DRVERR_CANCEL_CLOSED = 79;       // 01S05
inline constexpr int DRVERR_INVALID_AT_TIME = 93;     // S1011
inline constexpr int DRVERR_AUTO_DESC = 133;          // S1017
inline constexpr int DRVERR_INVALID_ATTR_VALUE = 138;  // S1024
inline constexpr int DRVERR_INVALID_DESC_INDEX = 100;  // 07009

// Leaves a DrvError code pending on the statement; -1, the handlers'
// failure result.
inline int Stmt_Fail(Statement* stmt, int code) {
  stmt->diag.pendingError = code;
  return -1;
}

// A new statement on an open connection with its four descriptors in the
// descriptor map, pushed on the connection's list, or null with the error
// pending on the connection. The caller inserts it into the statement map.
Statement* Stmt_Alloc(Connection* conn);

// Closes and releases everything. The statement and its own descriptors
// leave the maps first, under the global handle lock; then the back end's
// statement is freed and the record released.
void Stmt_Free(Statement* stmt);

// Every statement of the connection (disconnect, freeing the connection).
void Conn_FreeStatements(Connection* conn);

// SQLFreeStmt(SQL_CLOSE): the result goes, the prepared text stays.
void Stmt_Close(Statement* stmt);
// At the start of a call that runs the statement anew (prepare, execute):
// a cancel request left by an earlier call ends; one that comes from now
// on is this call's and stops it.
inline void Stmt_NewCancelScope(Statement* stmt) { stmt->cancelRequested.store(false); }
// Drops the fetched block and the column and parameter descriptions.
void Stmt_ForgetResult(Statement* stmt);
void Stmt_UnbindCols(Statement* stmt);
void Stmt_ResetParams(Statement* stmt);

// Pulls the back end's pending texts for the statement, then the
// connection's, into the statement's messages; non-zero when any came.
int Stmt_CopyDrvMessages(Statement* stmt);

// Describes the result on demand; 0 or a DrvError code (also left pending).
int Stmt_ColDescs(Statement* stmt);
// Column n (1-based); 0 is the bookmark column when bookmarks are on. Null
// with *error set otherwise.
const ColumnDesc* Stmt_ColDesc(Statement* stmt, int n, int* error);
int Stmt_NumResultCols(Statement* stmt, int16_t* count);
// 0 while the statement holds a result set with columns. Else -1 with the
// code the state tables give pending: 64 (24000) for a statement that has
// run without producing one, `notRun` for one that has not run or whose
// cursor was closed.
int Stmt_CheckResultSet(Statement* stmt, int notRun);
// 0 when the statement's result has columns to describe; else -1 with 115
// (07005, not a cursor specification) or the describe failure pending.
int Stmt_CheckDescribable(Statement* stmt);
// Rows per back-end fetch for the described columns: 65535 divided by the
// estimated row width, at least 1 (0 would ask the back end for output
// parameters instead of rows).
uint16_t Stmt_RowsPerFetch(const ColumnDesc* columns, int count);
// Rows asked of the back end for the next block: the width's limit, capped
// by the connection's fetch buffer size or the rowset, whichever is larger.
uint16_t Stmt_BlockRows(const Statement* stmt);

// SQLBindCol.
int Stmt_BindCol(Statement* stmt, int column, int16_t cType, SQLPOINTER data, SQLLEN bufferLength,
                 SQLLEN* indicator);

int16_t SqlTypeDefaultCType(int16_t sqlType, bool odbc3);
SQLLEN CTypeOctetSize(int16_t cType);

// Runs a back-end call that opens a result on the statement (the type
// catalogue, a catalog function); afterwards the statement holds the
// result, unless the call failed or a cancel came while it ran. 0 or the
// DrvError code, pending with the back end's texts.
int Stmt_OpenResult(Statement* stmt, const std::function<int(BackendHandle)>& open);

// SQLGetTypeInfo: opens the type catalogue result for one SQL type (0 all).
int Stmt_GetTypeInfo(Statement* stmt, int16_t sqlType);

// Handlers (inside CallODBC).
SQLRETURN Stmt_HandleFreeStmt(Statement* stmt, SQLUSMALLINT option);
SQLRETURN Stmt_HandleCloseCursor(Statement* stmt);
SQLRETURN Stmt_HandleNumResultCols(Statement* stmt, SQLSMALLINT* count);
SQLRETURN Stmt_HandleGetTypeInfo(Statement* stmt, SQLSMALLINT sqlType);
SQLRETURN Stmt_HandleBindCol(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT cType,
                             SQLPOINTER data, SQLLEN bufferLength, SQLLEN* indicator);
SQLRETURN Stmt_HandleDescribeCol(Statement* stmt, SQLUSMALLINT column, SQLCHAR* name,
                                 SQLSMALLINT nameMax, SQLSMALLINT* nameLength,
                                 SQLSMALLINT* sqlType, SQLULEN* columnSize,
                                 SQLSMALLINT* scale, SQLSMALLINT* nullable);
SQLRETURN Stmt_HandleDescribeColW(Statement* stmt, SQLUSMALLINT column, SQLWCHAR* name,
                                  SQLSMALLINT nameMax, SQLSMALLINT* nameLength,
                                  SQLSMALLINT* sqlType, SQLULEN* columnSize,
                                  SQLSMALLINT* scale, SQLSMALLINT* nullable);
// SQLColAttribute(s), the answers a ColumnDesc holds. Texts are UTF-8 in
// the narrow form; the wide form counts bytes of UTF-16.
SQLRETURN Stmt_HandleColAttribute(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                  SQLPOINTER text, SQLSMALLINT textMax, SQLSMALLINT* textLength,
                                  SQLLEN* number);
SQLRETURN Stmt_HandleColAttributeW(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                   SQLPOINTER text, SQLSMALLINT textMax, SQLSMALLINT* textLength,
                                   SQLLEN* number);
// ODBC 2 SQLColAttributes: the ODBC 2 numbering of the same answers.
SQLRETURN Stmt_HandleColAttributes(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                   SQLPOINTER text, SQLSMALLINT textMax, SQLSMALLINT* textLength,
                                   SQLLEN* number);
SQLRETURN Stmt_HandleColAttributesW(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                                    SQLPOINTER text, SQLSMALLINT textMax,
                                    SQLSMALLINT* textLength, SQLLEN* number);
