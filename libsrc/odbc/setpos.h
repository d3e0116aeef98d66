// SQLSetPos: positions on, refreshes, updates, deletes or adds rows of the
// current rowset of a scrollable cursor. The request is checked against
// the cursor's state here; the values of the bound columns are gathered
// into a dataset (one column per bound column that takes part, one row per
// affected row) and the operation goes to the cursor library through
// DRV_SetPos, whose row statuses then reach the rowset and the
// application's status array.
//
// Results: 0, 1 (a warning pending) or -1 with the DrvError code pending.
#pragma once

#include <sql.h>

#include "odbc/records.h"

SQLRETURN Stmt_HandleSetPos(Statement* stmt, SQLSETPOSIROW row, SQLUSMALLINT operation,
                            SQLUSMALLINT lock);
