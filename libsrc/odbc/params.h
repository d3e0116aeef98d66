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
#include <sqlext.h>

#include <string>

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
// the APD and IPD records. 0, or -1 with the DrvError code pending; a column
// size beyond 32 bits is kept but reaches the back end clamped, so 01S02
// (75) is left pending with the result 0.
int Stmt_BindParameter(Statement* stmt, int number, int16_t paramType, int16_t cType,
                       int16_t sqlType, SQLULEN columnSize, int16_t scale, SQLPOINTER data,
                       SQLLEN bufferLength, SQLLEN* lengthPtr, SQLLEN* indicatorPtr);

// The binding of parameter `number`, or false when it has none.
bool Stmt_ParamBinding(const Statement* stmt, int number, ParamBinding* out);

// --- Added with the parameter and data-at-execution work ---

// Internal codes named here.
inline constexpr int DRVERR_WRONG_PARAM_COUNT = 48;  // 07001
inline constexpr int DRVERR_INVALID_CAST = 121;      // 22018
inline constexpr int DRVERR_NEED_DATA = 102;         // IM922: the back end asks for values
inline constexpr int DRVERR_PARAM_TYPE = 49;         // 07006
inline constexpr int DRVERR_SCALE = 29;              // S1094

// Parameter directions as prepare and execute count them.
enum class ParamDirection { Input, Output, InOut };
// The direction of described parameter `index` (from 0): "*O" output, "*B"
// input/output, "*U" by the binding's parameter type, anything else input.
ParamDirection Stmt_ParamDirection(const Statement* stmt, int index);
// Counts the described parameters by direction into the statement.
void Stmt_CountParamDirections(Statement* stmt);

// The description sent to the back end for a binding. The column size is
// clamped into 32 bits (*clamped says so).
ParamBindInfo ParamBindInfoOf(const ParamBinding& binding, bool* clamped = nullptr);

// SQLSetParam, the ODBC 1 form: the binding goes to the descriptors as well.
int Stmt_SetParam(Statement* stmt, int number, int16_t cType, int16_t sqlType, SQLULEN columnSize,
                  int16_t scale, SQLPOINTER data, SQLLEN* lengthPtr);

// Parameter metadata: described on demand. 0 or a DrvError code (pending).
int Stmt_NumParams(Statement* stmt, int16_t* count);
const ColumnDesc* Stmt_ParamDesc(Statement* stmt, int number, int* error);
int Stmt_DescribeParam(Statement* stmt, int number, SQLSMALLINT* sqlType, SQLULEN* columnSize,
                       SQLSMALLINT* scale, SQLSMALLINT* nullable);

// True when a length value asks for data at execution (SQL_DATA_AT_EXEC or
// SQL_LEN_DATA_AT_EXEC(n)).
inline bool IsDataAtExec(SQLLEN length) { return length == SQL_DATA_AT_EXEC || length <= -100; }
// The length value of a binding for parameter-set row `row` (bind offset
// and bind type applied), or `fallback` without a length pointer.
SQLLEN ParamLengthAt(const Statement* stmt, const ParamBinding& b, SQLULEN row, SQLLEN fallback);
SQLLEN ParamIndicatorAt(const Statement* stmt, const ParamBinding& b, SQLULEN row);
// The address of the binding's value for row `row`.
const void* ParamDataAt(const Statement* stmt, const ParamBinding& b, SQLULEN row);

// Data-at-execution collected by the ODBC layer (no cn_hasV2DAE).
// 0: no value asks for it; 99 (SQL_NEED_DATA); -1 with the code pending.
int Stmt_ParamDaeStart(Statement* stmt);
int Stmt_ParamData(Statement* stmt, SQLPOINTER* value);
int Stmt_PutData(Statement* stmt, const void* data, SQLLEN length);
// Data-at-execution asked for by the back end (cn_hasV2DAE).
int Stmt_ParamDataV2(Statement* stmt, SQLPOINTER* value);
int Stmt_PutDataV2(Statement* stmt, const void* data, SQLLEN length);

// Two hexadecimal digits a byte into target (room for length / 2 bytes).
// False, with nothing promised about target, for an odd length or a
// character that is not a hexadecimal digit.
bool HexToBytes(uint8_t* target, const char* text, size_t length);

// Handlers (inside CallODBC).
SQLRETURN Stmt_HandleBindParameter(Statement* stmt, SQLUSMALLINT number, SQLSMALLINT paramType,
                                   SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                                   SQLSMALLINT scale, SQLPOINTER data, SQLLEN bufferLength,
                                   SQLLEN* lengthPtr);
SQLRETURN Stmt_HandleSetParam(Statement* stmt, SQLUSMALLINT number, SQLSMALLINT cType,
                              SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT scale,
                              SQLPOINTER data, SQLLEN* lengthPtr);
SQLRETURN Stmt_HandleDescribeParam(Statement* stmt, SQLUSMALLINT number, SQLSMALLINT* sqlType,
                                   SQLULEN* columnSize, SQLSMALLINT* scale,
                                   SQLSMALLINT* nullable);
SQLRETURN Stmt_HandleNumParams(Statement* stmt, SQLSMALLINT* count);
SQLRETURN Stmt_HandleParamData(Statement* stmt, SQLPOINTER* value);
SQLRETURN Stmt_HandlePutData(Statement* stmt, SQLPOINTER data, SQLLEN length);

// One parameter value in the form the back end receives it: an internal
// value type (1 text, 24 UTF-16 text, 14 bytes, or a fixed type) and its
// bytes.
struct ParamCell {
  bool isNull = false;
  int32_t type = 1;
  std::string bytes;
};
// Shapes the application's value (length in bytes; SQL_NTS allowed for the
// text types) by the binding's C type and SQL type: date and time escapes
// parsed, hexadecimal text for binary SQL types turned into bytes,
// SQL_C_NUMERIC into a double, big integers and GUIDs into text, and wide
// text narrowed to UTF-8 when the connection asks for it. 0 or a DrvError
// code.
int ParamCellOf(const Statement* stmt, const ParamBinding& b, const void* data, SQLLEN length,
                ParamCell* cell);

// One SQLPutData piece of binding b to the back end's exchange (a NULL
// when length is SQL_NULL_DATA); wide text split inside a surrogate pair
// keeps its half for the next piece. 0, or -1 with the error pending.
int Param_PutToBackend(Statement* stmt, const ParamBinding& b, const void* data, SQLLEN length);
// Sends the half surrogate pair a value ended on; 0 or -1.
int Param_FlushWidePiece(Statement* stmt, const ParamBinding& b);
