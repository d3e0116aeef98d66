// Entry points of the statement functions.
#include "odbc/entry.h"
#include "odbc/execute.h"
#include "odbc/fetch.h"
#include "odbc/params.h"
#include "odbc/prepare.h"
#include "odbc/setpos.h"
#include "odbc/stmt_attr.h"
#include "odbc/statement.h"

namespace {

// Each constant pairs the traced name and argument format with the handler behind one entry point.
// The types after Statement are the function's arguments without the handle, and the format has
// one conversion for each, in the same order. The pointers are logged as addresses, which shows
// whether an application passed null.
constexpr ApiDesc<Statement, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*> apiBindCol{
    {"BindCol", "icol=%u fCType=%d rgbValue=%lX cbValueMax=%ld pcbValue=%lX", true,
     ApiKind::Statement},
    &Stmt_HandleBindCol};
// Nine arguments follow the handle. Several neighbours share the type SQLSMALLINT, so an exchange
// of fParamType, fCType and fSqlType would compile and only show up as a wrong binding.
constexpr ApiDesc<Statement, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN,
                  SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*>
    apiBindParameter{{"BindParameter",
                      "ipar=%u fParamType=%d fCType=%d fSqlType=%d cbColDef=%lu ibScale=%d "
                      "rgbValue=%lX cbValueMax=%lu pcbValue=%lX",
                      true, ApiKind::Statement},
                     &Stmt_HandleBindParameter};
constexpr ApiDesc<Statement, SQLSMALLINT> apiBulkOperations{
    {"BulkOperations", "op=%u", true, ApiKind::Statement}, &Stmt_HandleBulkOperations};
// The format is empty because the function has no argument besides its handle. Execute, Fetch and
// MoreResults follow the same form.
constexpr ApiDesc<Statement> apiCloseCursor{{"CloseCursor", "", true, ApiKind::Statement}, &Stmt_HandleCloseCursor};
// Only the parameter number is an input. The four pointers receive the type, size, scale and
// nullability.
constexpr ApiDesc<Statement, SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*>
    apiDescribeParam{
        {"DescribeParam", "ipar=%u pfSqlType=%lX pcbColDef=%lX pibScale=%lX pfNullable=%lX", true,
         ApiKind::Statement},
        &Stmt_HandleDescribeParam};
constexpr ApiDesc<Statement> apiExecute{{"Execute", "", true, ApiKind::Statement}, &Stmt_HandleExecute};
// The row count and status array are passed with each call, whereas Fetch and FetchScroll take no
// such pointers. This is one reason the three fetch functions have separate handlers.
constexpr ApiDesc<Statement, SQLUSMALLINT, SQLLEN, SQLULEN*, SQLUSMALLINT*> apiExtendedFetch{
    {"ExtendedFetch", "fFetchType=%u irow=%ld pcrow=%lX rgfRowStatus=%lX", true,
     ApiKind::Statement},
    &Stmt_HandleExtendedFetch};
constexpr ApiDesc<Statement> apiFetch{{"Fetch", "", true, ApiKind::Statement}, &Stmt_HandleFetch};
constexpr ApiDesc<Statement, SQLSMALLINT, SQLLEN> apiFetchScroll{
    {"FetchScroll", "fOrient=%d, fOffset=%ld", true, ApiKind::Statement}, &Stmt_HandleFetchScroll};
// The option decides what is released, so this goes to Stmt_HandleFreeStmt and not to the
// Handle_FreeStmt used by SQLFreeHandle. It also leaves the trailing flags at their defaults,
// where the SQLFreeHandle row for statements sets one.
constexpr ApiDesc<Statement, SQLUSMALLINT> apiFreeStmt{
    {"FreeStmt", "fOption=%u", true, ApiKind::Statement}, &Stmt_HandleFreeStmt};
// The arguments are the same as for BindCol, but a value is fetched during the call itself.
// TargetValue is written before the function returns and is not kept for later fetches.
constexpr ApiDesc<Statement, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*> apiGetData{
    {"GetData", "icol=%u fCType=%d rgbValue=%lX cbValueMax=%ld pcbValue=%lX", true,
     ApiKind::Statement},
    &Stmt_HandleGetData};
// There is no length argument, so how much is written through pvParam can depend only on the
// option. The newer GetStmtAttr passes a buffer length as well.
constexpr ApiDesc<Statement, SQLUSMALLINT, SQLPOINTER> apiGetStmtOption{
    {"GetStmtOption", "fOption=%u pvParam=%08lX", true, ApiKind::Statement}, &Stmt_HandleGetStmtOption};
constexpr ApiDesc<Statement> apiMoreResults{{"MoreResults", "", true, ApiKind::Statement}, &Stmt_HandleMoreResults};
constexpr ApiDesc<Statement, SQLSMALLINT*> apiNumParams{
    {"NumParams", "pcpar=%lX", true, ApiKind::Statement}, &Stmt_HandleNumParams};
constexpr ApiDesc<Statement, SQLSMALLINT*> apiNumResultCols{
    {"NumResultCols", "pccol=%lX", true, ApiKind::Statement}, &Stmt_HandleNumResultCols};
// A pointer to a pointer: the application gets back the value it bound for the parameter that now
// needs data, and uses it to tell which one to send with SQLPutData.
constexpr ApiDesc<Statement, SQLPOINTER*> apiParamData{
    {"ParamData", "prgbValue=%lX", true, ApiKind::Statement}, &Stmt_HandleParamData};
// The first argument is the number of parameter sets, passed by value, while the second is an
// address through which the current set number is reported.
constexpr ApiDesc<Statement, SQLULEN, SQLULEN*> apiParamOptions{
    {"ParamOptions", "crow=%lu pirow=%lX", true, ApiKind::Statement}, &Stmt_HandleParamOptions};
// The length is signed because it also carries markers such as SQL_NULL_DATA, which is -1. A long
// value may arrive in several calls, so one call need not hold the whole parameter.
constexpr ApiDesc<Statement, SQLPOINTER, SQLLEN> apiPutData{
    {"PutData", "rgbValue=%lX cbValue=%ld", true, ApiKind::Statement}, &Stmt_HandlePutData};
// The count is a signed SQLLEN, which leaves room for -1 when the number of rows is not known.
constexpr ApiDesc<Statement, SQLLEN*> apiRowCount{
    {"RowCount", "pcrow=%lX", true, ApiKind::Statement}, &Stmt_HandleRowCount};
// The older form of BindParameter. It has neither fParamType nor cbValueMax, so it needs a handler
// of its own and cannot share the longer argument list.
constexpr ApiDesc<Statement, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                  SQLPOINTER, SQLLEN*>
    apiSetParam{{"SetParam",
                 "ipar=%u fCType=%d fSqlType=%d cbColDef=%lu ibScale=%d rgbValue=%lX pcbValue=%lX",
                 true, ApiKind::Statement},
                &Stmt_HandleSetParam};
// The row number is relative to the current rowset and counts from 1, with 0 standing for all its
// rows. Operation and lock type have the same type, so their order matters.
constexpr ApiDesc<Statement, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT> apiSetPos{
    {"SetPos", "irow=%u fOption=%u fLock=%u", true, ApiKind::Statement}, &Stmt_HandleSetPos};
// The value travels as an integer in vParam, while GetStmtOption takes a pointer to write to. An
// option that needs an address must have it converted to SQLULEN by the application.
constexpr ApiDesc<Statement, SQLUSMALLINT, SQLULEN> apiSetStmtOption{
    {"SetStmtOption", "fOption=%u vParam=%08lX", true, ApiKind::Statement}, &Stmt_HandleSetStmtOption};
// There are two places for the result: text goes to the character buffer with its length in
// pcbDesc, and numbers go through pfDesc. The field identifier decides which one is used.
constexpr ApiDesc<Statement, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*,
                  SQLLEN*>
    apiColAttribute{{"ColAttribute",
                     "icol=%u fDescType=%u rgbDesc=%08lX cbDescMax=%u pcbDesc=%08lX pfDesc=%08lX",
                     true, ApiKind::Statement},
                    &Stmt_HandleColAttribute};
// The column number is the only input besides the name buffer's size. The other pointers receive
// the name length, type, size, scale and nullability in one call.
constexpr ApiDesc<Statement, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*,
                  SQLULEN*, SQLSMALLINT*, SQLSMALLINT*>
    apiDescribeCol{{"DescribeCol",
                    "icol=%u szColName=%lX cbColNameMax=%d pcbColName=%lX pfSqlType=%lX "
                    "pcbColDef=%lX pibScale=%lX pfNullable=%lX",
                    true, ApiKind::Statement},
                   &Stmt_HandleDescribeCol};
// The text length may be SQL_NTS for a terminated string, so it is a signed SQLINTEGER and not a
// plain byte count.
constexpr ApiDesc<Statement, SQLCHAR*, SQLINTEGER> apiExecDirect{
    {"ExecDirect", "szSqlStr=%lX cbSqlStr=%ld", true, ApiKind::Statement}, &Stmt_HandleExecDirect};
constexpr ApiDesc<Statement, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*> apiGetCursorName{
    {"GetCursorName", "szCursor=%lX cbCursorMax=%d pcbCursor=%lX", true, ApiKind::Statement},
    &Stmt_HandleGetCursorName};
// ValuePtr is untyped, because an attribute can be an integer, a pointer or text. The length
// pointer is meaningful only for attributes of variable length.
constexpr ApiDesc<Statement, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*> apiGetStmtAttr{
    {"GetStmtAttr", "Attribute=%ld ValuePtr=%08lX BufferLength=%ld StringLengthPtr=%08lX", true,
     ApiKind::Statement},
    &Stmt_HandleGetStmtAttr};
constexpr ApiDesc<Statement, SQLCHAR*, SQLINTEGER> apiPrepare{
    {"Prepare", "szSqlStr=%lX cbSqlStr=%ld", true, ApiKind::Statement}, &Stmt_HandlePrepare};
constexpr ApiDesc<Statement, SQLCHAR*, SQLSMALLINT> apiSetCursorName{
    {"SetCursorName", "szCursor=%lX cbCursor=%d", true, ApiKind::Statement}, &Stmt_HandleSetCursorName};
// Depending on the attribute, ValuePtr is the value itself or the address of one, so nothing may
// dereference it before the attribute is known.
constexpr ApiDesc<Statement, SQLINTEGER, SQLPOINTER, SQLINTEGER> apiSetStmtAttr{
    {"SetStmtAttr", "Attribute=%ld ValuePtr=%08lX StringLength=%ld", true, ApiKind::Statement},
    &Stmt_HandleSetStmtAttr};
// The argument types equal those of the narrow form, because the text buffer is an untyped
// pointer. The wide handler is what makes the result wide.
constexpr ApiDesc<Statement, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*,
                  SQLLEN*>
    apiColAttributeW{{"ColAttributeW",
                      "icol=%u fDescType=%u rgbDesc=%08lX cbDescMax=%u pcbDesc=%08lX pfDesc=%08lX",
                      true, ApiKind::Statement},
                     &Stmt_HandleColAttributeW};
// The name buffer is SQLWCHAR* here, so this constant cannot be exchanged for the narrow one
// without a type mismatch.
constexpr ApiDesc<Statement, SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*,
                  SQLULEN*, SQLSMALLINT*, SQLSMALLINT*>
    apiDescribeColW{{"DescribeColW",
                     "icol=%u szColName=%lX cbColNameMax=%d pcbColName=%lX pfSqlType=%lX "
                     "pcbColDef=%lX pibScale=%lX pfNullable=%lX",
                     true, ApiKind::Statement},
                    &Stmt_HandleDescribeColW};
constexpr ApiDesc<Statement, SQLWCHAR*, SQLINTEGER> apiExecDirectW{
    {"ExecDirectW", "szSqlStr=%lX cbSqlStr=%ld", true, ApiKind::Statement}, &Stmt_HandleExecDirectW};
constexpr ApiDesc<Statement, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*> apiGetCursorNameW{
    {"GetCursorNameW", "szCursor=%lX cbCursorMax=%d pcbCursor=%lX", true, ApiKind::Statement},
    &Stmt_HandleGetCursorNameW};
// Unlike ColAttributeW, this shares its handler with the narrow form, and only the traced name
// differs. The handler cannot learn from its arguments which entry point was used, so a wide-only
// result would need a handler of its own.
constexpr ApiDesc<Statement, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*> apiGetStmtAttrW{
    {"GetStmtAttrW", "Attribute=%ld ValuePtr=%08lX BufferLength=%ld StringLengthPtr=%08lX", true,
     ApiKind::Statement},
    &Stmt_HandleGetStmtAttr};
constexpr ApiDesc<Statement, SQLWCHAR*, SQLINTEGER> apiPrepareW{
    {"PrepareW", "szSqlStr=%lX cbSqlStr=%ld", true, ApiKind::Statement}, &Stmt_HandlePrepareW};
constexpr ApiDesc<Statement, SQLWCHAR*, SQLSMALLINT> apiSetCursorNameW{
    {"SetCursorNameW", "szCursor=%lX cbCursor=%d", true, ApiKind::Statement}, &Stmt_HandleSetCursorNameW};
// The set form shares its handler with the narrow entry point in the same way. A change in
// Stmt_HandleSetStmtAttr therefore affects both.
constexpr ApiDesc<Statement, SQLINTEGER, SQLPOINTER, SQLINTEGER> apiSetStmtAttrW{
    {"SetStmtAttrW", "Attribute=%ld ValuePtr=%08lX StringLength=%ld", true, ApiKind::Statement},
    &Stmt_HandleSetStmtAttr};
// The ODBC 2 function has the same arguments as ColAttribute but its own handler. The two sets of
// handlers have matching argument lists, so the one-letter difference in the names is easy to miss
// and the compiler will not point it out.
constexpr ApiDesc<Statement, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*,
                  SQLLEN*>
    apiColAttributes{{"ColAttributes",
                      "icol=%u fDescType=%u rgbDesc=%08lX cbDescMax=%u pcbDesc=%08lX pfDesc=%08lX",
                      true, ApiKind::Statement},
                     &Stmt_HandleColAttributes};
// The wide ODBC 2 form completes a group of four entry points with equal argument lists, each with
// a handler of its own.
constexpr ApiDesc<Statement, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*,
                  SQLLEN*>
    apiColAttributesW{{"ColAttributesW",
                       "icol=%u fDescType=%u rgbDesc=%08lX cbDescMax=%u pcbDesc=%08lX pfDesc=%08lX",
                       true, ApiKind::Statement},
                      &Stmt_HandleColAttributesW};

}  // namespace

// TargetValue and StrLen_or_Ind are deferred addresses: later fetches write through them, so the
// application must keep them valid after this call returns.
KV_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                       SQLSMALLINT TargetType, SQLPOINTER TargetValue,
                                       SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  return CallODBC(apiBindCol, StatementHandle, ColumnNumber, TargetType, TargetValue, BufferLength,
                  StrLen_or_Ind);
}

// The value and length addresses are read when the statement is executed, not here, so the
// application may fill them in after binding.
KV_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar,
                                             SQLSMALLINT fParamType, SQLSMALLINT fCType,
                                             SQLSMALLINT fSqlType, SQLULEN cbColDef,
                                             SQLSMALLINT ibScale, SQLPOINTER rgbValue,
                                             SQLLEN cbValueMax, SQLLEN* pcbValue) {
  return CallODBC(apiBindParameter, hstmt, ipar, fParamType, fCType, fSqlType, cbColDef, ibScale,
                  rgbValue, cbValueMax, pcbValue);
}

KV_EXPORT SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT StatementHandle, SQLSMALLINT Operation) {
  return CallODBC(apiBulkOperations, StatementHandle, Operation);
}

// Closing through this function and closing through SQLFreeStmt with SQL_CLOSE are separate paths
// with separate handlers. In ODBC the former reports an error when no cursor is open, and the
// latter does not.
KV_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle) {
  return CallODBC(apiCloseCursor, StatementHandle);
}

KV_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT hstmt, SQLUSMALLINT ipar,
                                             SQLSMALLINT* pfSqlType, SQLULEN* pcbParamDef,
                                             SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable) {
  return CallODBC(apiDescribeParam, hstmt, ipar, pfSqlType, pcbParamDef, pibScale, pfNullable);
}

// Takes no text, so it depends on an earlier SQLPrepare on the same handle. SQLExecDirect is the
// entry that brings its text along.
KV_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle) {
  return CallODBC(apiExecute, StatementHandle);
}

KV_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT hstmt, SQLUSMALLINT fFetchType, SQLLEN irow,
                                             SQLULEN* pcrow, SQLUSMALLINT* rgfRowStatus) {
  return CallODBC(apiExtendedFetch, hstmt, fFetchType, irow, pcrow, rgfRowStatus);
}

KV_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
  return CallODBC(apiFetch, StatementHandle);
}

// The offset is used only by orientations that need one, such as SQL_FETCH_ABSOLUTE and
// SQL_FETCH_RELATIVE, yet it is always forwarded.
KV_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation,
                                           SQLLEN FetchOffset) {
  return CallODBC(apiFetchScroll, StatementHandle, FetchOrientation, FetchOffset);
}

KV_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
  return CallODBC(apiFreeStmt, StatementHandle, Option);
}

KV_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                       SQLSMALLINT TargetType, SQLPOINTER TargetValue,
                                       SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  return CallODBC(apiGetData, StatementHandle, ColumnNumber, TargetType, TargetValue, BufferLength,
                  StrLen_or_Ind);
}

KV_EXPORT SQLRETURN SQL_API SQLGetStmtOption(SQLHSTMT StatementHandle, SQLUSMALLINT Option,
                                             SQLPOINTER Value) {
  return CallODBC(apiGetStmtOption, StatementHandle, Option, Value);
}

// Results of a batch are stepped through on the same statement handle, so the call needs nothing
// but that handle.
KV_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT hstmt) {
  return CallODBC(apiMoreResults, hstmt);
}

KV_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT* pcpar) {
  return CallODBC(apiNumParams, hstmt, pcpar);
}

KV_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCount) {
  return CallODBC(apiNumResultCols, StatementHandle, ColumnCount);
}

// Works in turn with SQLPutData: after an execution returns SQL_NEED_DATA, each call here names
// the next parameter, the data is sent in one or more pieces, and the next call closes that
// parameter.
KV_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER* Value) {
  return CallODBC(apiParamData, StatementHandle, Value);
}

KV_EXPORT SQLRETURN SQL_API SQLParamOptions(SQLHSTMT hstmt, SQLULEN crow, SQLULEN* pirow) {
  return CallODBC(apiParamOptions, hstmt, crow, pirow);
}

KV_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER Data,
                                       SQLLEN StrLen_or_Ind) {
  return CallODBC(apiPutData, StatementHandle, Data, StrLen_or_Ind);
}

KV_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN* RowCount) {
  return CallODBC(apiRowCount, StatementHandle, RowCount);
}

// The parameter names differ from those in the trace format, but the order is the same: ValueType
// is traced as fCType, ParameterType as fSqlType and LengthPrecision as cbColDef.
KV_EXPORT SQLRETURN SQL_API SQLSetParam(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber,
                                        SQLSMALLINT ValueType, SQLSMALLINT ParameterType,
                                        SQLULEN LengthPrecision, SQLSMALLINT ParameterScale,
                                        SQLPOINTER ParameterValue, SQLLEN* StrLen_or_Ind) {
  return CallODBC(apiSetParam, StatementHandle, ParameterNumber, ValueType, ParameterType,
                  LengthPrecision, ParameterScale, ParameterValue, StrLen_or_Ind);
}

KV_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT hstmt, SQLSETPOSIROW irow, SQLUSMALLINT fOption,
                                      SQLUSMALLINT fLock) {
  return CallODBC(apiSetPos, hstmt, irow, fOption, fLock);
}

KV_EXPORT SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT StatementHandle, SQLUSMALLINT Option,
                                             SQLULEN Value) {
  return CallODBC(apiSetStmtOption, StatementHandle, Option, Value);
}

KV_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                            SQLUSMALLINT FieldIdentifier,
                                            SQLPOINTER CharacterAttribute, SQLSMALLINT BufferLength,
                                            SQLSMALLINT* StringLength, SQLLEN* NumericAttribute) {
  return CallODBC(apiColAttribute, StatementHandle, ColumnNumber, FieldIdentifier,
                  CharacterAttribute, BufferLength, StringLength, NumericAttribute);
}

KV_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                           SQLCHAR* ColumnName, SQLSMALLINT BufferLength,
                                           SQLSMALLINT* NameLength, SQLSMALLINT* DataType,
                                           SQLULEN* ColumnSize, SQLSMALLINT* DecimalDigits,
                                           SQLSMALLINT* Nullable) {
  // unixODBC's wide form over this ANSI one converts the name even when the
  // call fails (refused while another statement of the connection runs):
  // the name buffer always holds a terminated text.
  if (ColumnName && BufferLength > 0) ColumnName[0] = '\0';
  // The early terminator comes before this call on purpose, since a refused call may never reach
  // the handler that fills the name. With an 8-character buffer and a refusal, the caller reads an
  // empty string instead of old memory. A null buffer or a length of 0 or less is left alone, as
  // there is no room for a terminator.
  return CallODBC(apiDescribeCol, StatementHandle, ColumnNumber, ColumnName, BufferLength,
                  NameLength, DataType, ColumnSize, DecimalDigits, Nullable);
}

KV_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR* StatementText,
                                          SQLINTEGER TextLength) {
  return CallODBC(apiExecDirect, StatementHandle, StatementText, TextLength);
}

// BufferLength limits what may be written to CursorName, and NameLength reports the length back.
// The set form below takes its length by value under the same name, NameLength.
KV_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName,
                                             SQLSMALLINT BufferLength, SQLSMALLINT* NameLength) {
  return CallODBC(apiGetCursorName, StatementHandle, CursorName, BufferLength, NameLength);
}

KV_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute,
                                           SQLPOINTER Value, SQLINTEGER BufferLength,
                                           SQLINTEGER* StringLength) {
  return CallODBC(apiGetStmtAttr, StatementHandle, Attribute, Value, BufferLength, StringLength);
}

KV_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT StatementHandle, SQLCHAR* StatementText,
                                       SQLINTEGER TextLength) {
  return CallODBC(apiPrepare, StatementHandle, StatementText, TextLength);
}

KV_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName,
                                             SQLSMALLINT NameLength) {
  return CallODBC(apiSetCursorName, StatementHandle, CursorName, NameLength);
}

// StringLength is an input and matters only for attributes passed as text or binary data. It is
// forwarded without regard to the attribute.
KV_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute,
                                           SQLPOINTER Value, SQLINTEGER StringLength) {
  return CallODBC(apiSetStmtAttr, StatementHandle, Attribute, Value, StringLength);
}

KV_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT hstmt, SQLUSMALLINT iCol, SQLUSMALLINT iField,
                                             SQLPOINTER pCharAttr, SQLSMALLINT cbCharAttrMax,
                                             SQLSMALLINT* pcbCharAttr, SQLLEN* pNumAttr) {
  return CallODBC(apiColAttributeW, hstmt, iCol, iField, pCharAttr, cbCharAttrMax, pcbCharAttr,
                  pNumAttr);
}

// The name buffer is not cleared beforehand as it is in SQLDescribeCol. When the call fails, this
// entry point itself has written nothing to szColName.
KV_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLWCHAR* szColName,
                                            SQLSMALLINT cbColNameMax, SQLSMALLINT* pcbColName,
                                            SQLSMALLINT* pfSqlType, SQLULEN* pcbColDef,
                                            SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable) {
  return CallODBC(apiDescribeColW, hstmt, icol, szColName, cbColNameMax, pcbColName, pfSqlType,
                  pcbColDef, pibScale, pfNullable);
}

// The statement text stays in SQLWCHAR up to the handler. No conversion takes place at this level,
// and the length is forwarded as the application gave it.
KV_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT hstmt, SQLWCHAR* szSqlStr,
                                           SQLINTEGER cbSqlStr) {
  return CallODBC(apiExecDirectW, hstmt, szSqlStr, cbSqlStr);
}

KV_EXPORT SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT hstmt, SQLWCHAR* szCursor,
                                              SQLSMALLINT cbCursorMax, SQLSMALLINT* pcbCursor) {
  return CallODBC(apiGetCursorNameW, hstmt, szCursor, cbCursorMax, pcbCursor);
}

KV_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER fAttribute,
                                            SQLPOINTER rgbValue, SQLINTEGER cbValueMax,
                                            SQLINTEGER* pcbValue) {
  return CallODBC(apiGetStmtAttrW, hstmt, fAttribute, rgbValue, cbValueMax, pcbValue);
}

KV_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT hstmt, SQLWCHAR* szSqlStr, SQLINTEGER cbSqlStr) {
  return CallODBC(apiPrepareW, hstmt, szSqlStr, cbSqlStr);
}

KV_EXPORT SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT hstmt, SQLWCHAR* szCursor,
                                              SQLSMALLINT cbCursor) {
  return CallODBC(apiSetCursorNameW, hstmt, szCursor, cbCursor);
}

// The name cbValueMax suggests a buffer limit, but for a set call it is the length of the value,
// traced as StringLength.
KV_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER fAttribute,
                                            SQLPOINTER rgbValue, SQLINTEGER cbValueMax) {
  return CallODBC(apiSetStmtAttrW, hstmt, fAttribute, rgbValue, cbValueMax);
}

KV_EXPORT SQLRETURN SQL_API SQLColAttributes(SQLHSTMT hstmt, SQLUSMALLINT icol,
                                             SQLUSMALLINT fDescType, SQLPOINTER rgbDesc,
                                             SQLSMALLINT cbDescMax, SQLSMALLINT* pcbDesc,
                                             SQLLEN* pfDesc) {
  return CallODBC(apiColAttributes, hstmt, icol, fDescType, rgbDesc, cbDescMax, pcbDesc, pfDesc);
}

// The trace name ends in W like the entry point's, so a log tells the four column attribute
// functions apart although their formats are the same.
KV_EXPORT SQLRETURN SQL_API SQLColAttributesW(SQLHSTMT hstmt, SQLUSMALLINT icol,
                                              SQLUSMALLINT fDescType, SQLPOINTER rgbDesc,
                                              SQLSMALLINT cbDescMax, SQLSMALLINT* pcbDesc,
                                              SQLLEN* pfDesc) {
  return CallODBC(apiColAttributesW, hstmt, icol, fDescType, rgbDesc, cbDescMax, pcbDesc, pfDesc);
}
