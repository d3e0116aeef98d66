// Parameter bindings (SQLBindParameter, SQLSetParam, SQLDescribeParam) and
// the data-at-execution exchange (SQLParamData, SQLPutData).
//
// A parameter's binding lives in the statement's descriptors, as a column's
// binding lives in its ARD record: the APD record holds the C type, data
// pointer, buffer length (octet length), length and indicator pointers; the
// IPD record the SQL type, column size, scale and parameter type. Writing a
// descriptor field therefore changes the binding itself. The statement
// keeps, per parameter, the description last built for the back end and
// the values collected by data-at-execution.
#pragma once

#include <sql.h>

#include "odbc/records.h"

inline constexpr int PARAM_MAX_NUMBER = 1024;

// One parameter's binding, read from the APD and IPD records.
struct ParamBinding {
  int16_t number = 0;  // 0: never bound
  int16_t cType = 0;
  // CTypeOctetSize of the C type, or -3 for SQL_C_CHAR, SQL_C_WCHAR and
  // SQL_C_BINARY, whose values have lengths of their own.
  SQLLEN size = 0;
  int16_t sqlType = 0;
  SQLULEN columnSize = 0;
  int16_t scale = 0;
  SQLPOINTER data = nullptr;
  SQLLEN* lengthPtr = nullptr;
  SQLLEN* indicatorPtr = nullptr;
  SQLLEN bufferLength = 0;
  int16_t paramType = SQL_PARAM_INPUT;  // 1 input, 2 input/output, 4 output
};

// SQLBindParameter: checks, defaults the C type, and stores the binding in
// the APD and IPD records. 0, or -1 with the DrvError code pending.
int Stmt_BindParameter(Statement* stmt, int number, int16_t paramType, int16_t cType,
                       int16_t sqlType, SQLULEN columnSize, int16_t scale, SQLPOINTER data,
                       SQLLEN bufferLength, SQLLEN* lengthPtr, SQLLEN* indicatorPtr);

// The binding of parameter `number`, or false when it has none.
bool Stmt_ParamBinding(const Statement* stmt, int number, ParamBinding* out);
