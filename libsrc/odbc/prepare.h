// Prepare and the statement calls around it: SQLPrepare, SQLExecDirect,
// SQLNativeSql, SQLMoreResults, cursor names. Texts are UTF-8; the wide
// forms convert UTF-16 in and out and count characters in UTF-16 units.
#pragma once

#include <sql.h>

#include "odbc/records.h"

// Prepares a text: closes the statement, hands the text to the back end,
// re-reads the cursor settings it accepted and describes the parameters.
// 0, 1 (01S02 pending) or -1 with the code pending.
int Stmt_Prepare(Statement* stmt, const char* text);

// Reads back the cursor type and concurrency the back end now uses (a
// cursor it downgraded at execute): 1 when one changed (01S02 pending).
int Stmt_RereadCursorSettings(Statement* stmt);

// Handlers (inside CallODBC).
SQLRETURN Stmt_HandlePrepare(Statement* stmt, SQLCHAR* text, SQLINTEGER length);
SQLRETURN Stmt_HandlePrepareW(Statement* stmt, SQLWCHAR* text, SQLINTEGER length);
SQLRETURN Stmt_HandleExecDirect(Statement* stmt, SQLCHAR* text, SQLINTEGER length);
SQLRETURN Stmt_HandleExecDirectW(Statement* stmt, SQLWCHAR* text, SQLINTEGER length);
SQLRETURN Stmt_HandleMoreResults(Statement* stmt);
SQLRETURN Stmt_HandleSetCursorName(Statement* stmt, SQLCHAR* name, SQLSMALLINT length);
SQLRETURN Stmt_HandleSetCursorNameW(Statement* stmt, SQLWCHAR* name, SQLSMALLINT length);
SQLRETURN Stmt_HandleGetCursorName(Statement* stmt, SQLCHAR* name, SQLSMALLINT max, SQLSMALLINT* length);
SQLRETURN Stmt_HandleGetCursorNameW(Statement* stmt, SQLWCHAR* name, SQLSMALLINT max, SQLSMALLINT* length);
SQLRETURN Conn_HandleNativeSql(Connection* conn, SQLCHAR* in, SQLINTEGER inLength, SQLCHAR* out,
                               SQLINTEGER outMax, SQLINTEGER* outLength);
SQLRETURN Conn_HandleNativeSqlW(Connection* conn, SQLWCHAR* in, SQLINTEGER inLength, SQLWCHAR* out,
                                SQLINTEGER outMax, SQLINTEGER* outLength);
