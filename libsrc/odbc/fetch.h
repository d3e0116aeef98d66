// Fetching result rows into the application's bound columns and reading
// single values with SQLGetData.
//
// Rows come from the back end in blocks (DRV_Fetch) into the statement's
// fetched block and are handed out one row, or one rowset of
// SQL_ATTR_ROW_ARRAY_SIZE rows, at a time. Every value goes through
// GetColumn, which converts one cell into an application buffer and keeps
// the state of a piecewise SQLGetData.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include "odbc/records.h"

// Where one column's value goes: the addresses for this row.
struct ColumnTarget {
  int column = 0;
  int16_t cType = SQL_C_DEFAULT;
  void* data = nullptr;
  SQLLEN bufferLength = 0;
  SQLLEN* indicator = nullptr;
  SQLLEN* length = nullptr;
  int precision = 0;
  int scale = 0;
  int intervalPrecision = 0;  // an interval C type's leading precision; 0 for the default
};

// Converts column target.column of the block's row. 0, 1 (a warning is
// pending), SQL_NO_DATA (a piecewise read has nothing more) or -1 with the
// DrvError code pending on the statement. `piecewise` continues a value
// from where the previous call for the same column and row stopped.
int GetColumn(Statement* stmt, const Dataset& block, int32_t row, const ColumnTarget& target,
              bool piecewise);

// Reads the current rowset of a scrolling cursor again and delivers it to
// the bound columns and the last fetch's status array (SQLSetPos
// SQL_REFRESH). 0, 1 or -1 with the code pending.
int Stmt_RefreshRowset(Statement* stmt);
// Delivers the cursor's current rowset as it is (a fetch by bookmark made
// it) to the bound columns and `status`.
int Stmt_DeliverCurrentRowset(Statement* stmt, SQLUSMALLINT* status);

// Handlers (inside CallODBC).
SQLRETURN Stmt_HandleFetch(Statement* stmt);
SQLRETURN Stmt_HandleFetchScroll(Statement* stmt, SQLSMALLINT orientation, SQLLEN offset);
SQLRETURN Stmt_HandleExtendedFetch(Statement* stmt, SQLUSMALLINT orientation, SQLLEN offset,
                                   SQLULEN* rowsFetched, SQLUSMALLINT* rowStatus);
SQLRETURN Stmt_HandleGetData(Statement* stmt, SQLUSMALLINT column, SQLSMALLINT cType,
                             SQLPOINTER data, SQLLEN bufferLength, SQLLEN* indicator);
