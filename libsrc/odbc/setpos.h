// SQLSetPos: positions on, refreshes, updates, deletes or adds rows of the
// current rowset of a scrollable cursor. The request is checked against
// the cursor's state here; the values of the bound columns are gathered
// into a dataset (one column per bound column that takes part, one row per
// affected row) and the operation goes to the cursor library through
// DRV_SetPos, whose row statuses then reach the rowset and the
// application's status array.
//
// SQLBulkOperations goes the same way through DRV_BulkOperations.
//
// Results: 0, 1 (a warning pending), 99 (SQL_NEED_DATA) or -1 with the DrvError code pending.
#pragma once

#include <sql.h>

#include "odbc/records.h"

// SQLBulkOperations: SQL_ADD as SQLSetPos(0, SQL_ADD); update, delete and
// fetch of the rows the bound bookmarks name (all in the current rowset).
SQLRETURN Stmt_HandleBulkOperations(Statement* stmt, SQLSMALLINT operation);
// Column values at execution (an UPDATE, an ADD or an update by bookmark
// whose bound column's length asks for it) are collected by this layer:
// while they are, SQLParamData and SQLPutData come here.
bool SetPos_OwnsDataAtExec(const Statement* stmt);
int SetPos_ParamData(Statement* stmt, SQLPOINTER* value);
int SetPos_PutData(Statement* stmt, const void* data, SQLLEN length);

SQLRETURN Stmt_HandleSetPos(Statement* stmt, SQLSETPOSIROW row, SQLUSMALLINT operation,
                            SQLUSMALLINT lock);
