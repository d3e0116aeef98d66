// Execute: a prepared statement and its parameter bindings become one
// back-end call. Every input and input/output value of every parameter-set
// row travels in one parameter dataset (one column per such parameter, one
// row per set not marked SQL_PARAM_IGNORE); output values come back as a
// one-row block and go into the application's buffers.
//
// Results: 0, 1 (success with a warning pending), 99 (SQL_NEED_DATA) or -1
// with the DrvError code pending on the statement.
#pragma once

#include <sql.h>

#include <vector>

#include "odbc/params.h"
#include "odbc/records.h"

// The ODBC layer collected the data-at-execution values first.
int Stmt_Execute(Statement* stmt);
// The back end asks for data-at-execution values itself (cn_hasV2DAE).
int Stmt_ExecuteV2(Statement* stmt);
// Completes an execute once the back end's call returned `code`, with
// `rows` parameter rows sent (also after the back end's data-at-execution
// exchange).
int Stmt_ExecuteFinish(Statement* stmt, int code, int32_t rows);
// SQLExecute and the execute half of SQLExecDirect: picks the design,
// starting the layer's data-at-execution when the back end does not ask.
int Stmt_Run(Statement* stmt);
// Output and input/output parameter values into the application's buffers.
int Stmt_FetchOutputParams(Statement* stmt);
// Lets go of the parameter dataset: freed when the layer owns it, else the
// back end has it.
void Stmt_ReleaseParamData(Statement* stmt);
// Forgets the result column descriptions; the next metadata call describes.
// With a back end that gives attribute values with its columns, the
// columns are set aside so that the next description keeps the values when
// its columns are the same.
void Stmt_FreeColDescs(Statement* stmt);
void Stmt_FreeRetiredColDescs(Statement* stmt);
// Rows the last statement affected, from the back end (-1 when it cannot
// tell). 0 or the back end's code.
int Stmt_RowCount(Statement* stmt, SQLLEN* count);

// One column of values while a dataset is built (parameters, and the
// column values of SQLSetPos and SQLBulkOperations).
struct ParamColumn {
  ParamBinding binding;
  std::vector<ParamCell> cells;  // one per dataset row
  std::vector<bool> atExec;      // the back end asks for the value later
};
// Writes a built column into a dataset column: text, wide text and bytes
// after a 32-bit length (each value with its own length), fixed types as
// they are; a cell at execution gets indicator SQL_DATA_AT_EXEC. 0 or a
// DrvError code.
int Exec_FillColumn(Statement* stmt, const ParamColumn& column, bool backendDae, DatasetColumn* out);

// Handlers (inside CallODBC).
SQLRETURN Stmt_HandleExecute(Statement* stmt);
SQLRETURN Stmt_HandleRowCount(Statement* stmt, SQLLEN* count);
// The SQLRETURN of a 0 / 1 / 99 / -1 result.
SQLRETURN Stmt_Outcome(const Statement* stmt, int rc);
