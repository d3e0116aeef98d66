// ODBC 2 statement options (SQLSetStmtOption, SQLGetStmtOption) and the
// per-statement step of a statement option set on a connection. Options
// that change how the back end runs the statement are negotiated with the
// back end, which may substitute another value (01S02).
#pragma once

#include <sql.h>

#include "odbc/records.h"

// SQLSetStmtOption: 0, 1 (SQL_SUCCESS_WITH_INFO with 01S02 pending) or -1
// with the DrvError code pending on the statement. Values above 32 bits are
// compared in full: a count or size beyond what the back end keeps is
// substituted (01S02), never cut.
int Stmt_SetOption(Statement* stmt, int option, SQLULEN value);

// SQL_ATTR_ROW_ARRAY_SIZE, the rowset of SQLFetch and SQLFetchScroll, kept
// in the statement's ARD apart from SQL_ROWSET_SIZE (SQLExtendedFetch's).
// Negotiated and answered as SQLSetStmtOption does.
int Stmt_SetRowArraySize(Statement* stmt, SQLULEN value);

// SQLGetStmtOption: 0 or -1 with the code pending. A null value pointer
// returns 0 at once.
int Stmt_GetOption(Statement* stmt, int option, SQLULEN* value);

// Applies an ODBC 2 statement option given on a connection to one of its
// statements. Returns 0 or a DrvError code (75, "Option Value Changed",
// when the statement keeps a substituted value); the statement's own
// diagnostics are left as they were.
int Stmt_ApplyConnectOption(Statement* stmt, int option, SQLULEN value);
