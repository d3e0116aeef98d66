// Statement attributes (SQLSetStmtAttr, SQLGetStmtAttr) and the ODBC 2
// option entry points. Attributes that mirror descriptor header fields go
// to the statement's ARD, APD, IRD or IPD; the rest are statement options.
//
// Widths: every SQLULEN attribute is read and written in full (8 bytes),
// pointers and descriptor handles in full; the SQLUINTEGER ones
// (SQL_ATTR_ENABLE_AUTO_IPD, SQL_ATTR_CURSOR_SCROLLABLE,
// SQL_ATTR_CURSOR_SENSITIVITY) in 4 bytes.
#pragma once

#include <sql.h>

#include "odbc/records.h"

// 0, 1 (01S02 pending) or -1 with the code pending on the statement.
int Stmt_SetAttr(Statement* stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
int Stmt_GetAttr(Statement* stmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                 SQLINTEGER* stringLength);
// SQLParamOptions and the parameter-set size paths: 0 or -1.
int Stmt_ParamOptions(Statement* stmt, SQLULEN rows, SQLULEN* processed);
// Whether the statement can take `rows` parameter sets: more than one needs
// the back end's parameter arrays. 0, or -1 with the code pending. Every way
// of setting the parameter-set size goes through it.
int Stmt_CheckParamsetSize(Statement* stmt, SQLULEN rows);

// Handlers (inside CallODBC).
SQLRETURN Stmt_HandleSetStmtAttr(Statement* stmt, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER length);
SQLRETURN Stmt_HandleGetStmtAttr(Statement* stmt, SQLINTEGER attribute, SQLPOINTER value,
                                 SQLINTEGER bufferLength, SQLINTEGER* stringLength);
SQLRETURN Stmt_HandleSetStmtOption(Statement* stmt, SQLUSMALLINT option, SQLULEN value);
SQLRETURN Stmt_HandleGetStmtOption(Statement* stmt, SQLUSMALLINT option, SQLPOINTER value);
SQLRETURN Stmt_HandleParamOptions(Statement* stmt, SQLULEN rows, SQLULEN* processed);
