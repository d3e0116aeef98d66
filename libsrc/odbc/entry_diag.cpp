// Entry points of the diagnostic functions, which pick their descriptor by
// handle type (or, for SQLError, by the first handle that is not null).
// Their handlers come with the diagnostics issue; until then they answer
// "not supported" through CallODBC. None of them clears diagnostics.
#include "odbc/entry.h"

namespace {

#define KV_ERROR_FORMAT \
  "szSqlState=%lX pfNativeError=%lX\nszErrorMsg=%lX cbErrorMsgMax=%d pcbErrorMsg=%lX"
#define KV_DIAGREC_FORMAT                                                              \
  "RecNumber=%d, SqlState=%lX, NativeErrorPtr=%lX, MessageText=%lX, BufferLength=%d, " \
  "TextLengthPtr=%lX"
#define KV_DIAGFIELD_FORMAT \
  "RecNumber=%d DiagIdentifier=%d\nDiagInfoPtr=%lX BufferLength=%d StringLengthPtr=%lX"

template <typename Char>
struct ErrorDescs {
  ApiDesc<Environment, Char*, SQLINTEGER*, Char*, SQLSMALLINT, SQLSMALLINT*> env;
  ApiDesc<Connection, Char*, SQLINTEGER*, Char*, SQLSMALLINT, SQLSMALLINT*> conn;
  ApiDesc<Statement, Char*, SQLINTEGER*, Char*, SQLSMALLINT, SQLSMALLINT*> stmt;
};

template <typename Char>
struct DiagRecDescs {
  ApiDesc<Environment, SQLSMALLINT, Char*, SQLINTEGER*, Char*, SQLSMALLINT, SQLSMALLINT*> env;
  ApiDesc<Connection, SQLSMALLINT, Char*, SQLINTEGER*, Char*, SQLSMALLINT, SQLSMALLINT*> conn;
  ApiDesc<Statement, SQLSMALLINT, Char*, SQLINTEGER*, Char*, SQLSMALLINT, SQLSMALLINT*> stmt;
  ApiDesc<Descriptor, SQLSMALLINT, Char*, SQLINTEGER*, Char*, SQLSMALLINT, SQLSMALLINT*> desc;
};

struct DiagFieldDescs {
  ApiDesc<Environment, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*> env;
  ApiDesc<Connection, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*> conn;
  ApiDesc<Statement, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*> stmt;
  ApiDesc<Descriptor, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*> desc;
};

template <typename Descs>
constexpr Descs four_kinds(const char* name, const char* format) {
  return Descs{{{name, format, false, ApiKind::Environment}, nullptr},
               {{name, format, false, ApiKind::Connection}, nullptr},
               {{name, format, false, ApiKind::Statement}, nullptr},
               {{name, format, false, ApiKind::Descriptor}, nullptr}};
}

template <typename Char>
constexpr ErrorDescs<Char> error_descs(const char* name) {
  return ErrorDescs<Char>{{{name, KV_ERROR_FORMAT, false, ApiKind::Environment}, nullptr},
                          {{name, KV_ERROR_FORMAT, false, ApiKind::Connection}, nullptr},
                          {{name, KV_ERROR_FORMAT, false, ApiKind::Statement}, nullptr}};
}

constexpr auto apiError = error_descs<SQLCHAR>("Error");
constexpr auto apiErrorW = error_descs<SQLWCHAR>("ErrorW");
constexpr auto apiGetDiagRec = four_kinds<DiagRecDescs<SQLCHAR>>("GetDiagRec", KV_DIAGREC_FORMAT);
constexpr auto apiGetDiagRecW =
    four_kinds<DiagRecDescs<SQLWCHAR>>("GetDiagRecW", KV_DIAGREC_FORMAT);
constexpr auto apiGetDiagField = four_kinds<DiagFieldDescs>("GetDiagField", KV_DIAGFIELD_FORMAT);
constexpr auto apiGetDiagFieldW = four_kinds<DiagFieldDescs>("GetDiagFieldW", KV_DIAGFIELD_FORMAT);

// SQLError: the statement form when its handle is given, else the
// connection form, else the environment form.
template <typename Char>
SQLRETURN error_call(const ErrorDescs<Char>& descs, SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt,
                     Char* state, SQLINTEGER* native, Char* text, SQLSMALLINT max,
                     SQLSMALLINT* length) {
  if (stmt) return CallODBC(descs.stmt, stmt, state, native, text, max, length);
  if (dbc) return CallODBC(descs.conn, dbc, state, native, text, max, length);
  if (env) return CallODBC(descs.env, env, state, native, text, max, length);
  return SQL_INVALID_HANDLE;
}

template <typename Descs, typename... Args>
SQLRETURN by_handle_type(const Descs& descs, SQLSMALLINT type, SQLHANDLE handle, Args... args) {
  switch (type) {
    case SQL_HANDLE_ENV:
      return CallODBC(descs.env, handle, args...);
    case SQL_HANDLE_DBC:
      return CallODBC(descs.conn, handle, args...);
    case SQL_HANDLE_STMT:
      return CallODBC(descs.stmt, handle, args...);
    case SQL_HANDLE_DESC:
      return CallODBC(descs.desc, handle, args...);
    default:
      return SQL_INVALID_HANDLE;
  }
}

}  // namespace

KV_EXPORT SQLRETURN SQL_API SQLError(SQLHENV EnvironmentHandle, SQLHDBC ConnectionHandle,
                                     SQLHSTMT StatementHandle, SQLCHAR* Sqlstate,
                                     SQLINTEGER* NativeError, SQLCHAR* MessageText,
                                     SQLSMALLINT BufferLength, SQLSMALLINT* TextLength) {
  return error_call(apiError, EnvironmentHandle, ConnectionHandle, StatementHandle, Sqlstate,
                    NativeError, MessageText, BufferLength, TextLength);
}

KV_EXPORT SQLRETURN SQL_API SQLErrorW(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt,
                                      SQLWCHAR* szSqlState, SQLINTEGER* pfNativeError,
                                      SQLWCHAR* szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                                      SQLSMALLINT* pcbErrorMsg) {
  return error_call(apiErrorW, henv, hdbc, hstmt, szSqlState, pfNativeError, szErrorMsg,
                    cbErrorMsgMax, pcbErrorMsg);
}

KV_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle,
                                          SQLSMALLINT RecNumber, SQLCHAR* Sqlstate,
                                          SQLINTEGER* NativeError, SQLCHAR* MessageText,
                                          SQLSMALLINT BufferLength, SQLSMALLINT* TextLength) {
  return by_handle_type(apiGetDiagRec, HandleType, Handle, RecNumber, Sqlstate, NativeError,
                        MessageText, BufferLength, TextLength);
}

KV_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT fHandleType, SQLHANDLE handle,
                                           SQLSMALLINT iRecord, SQLWCHAR* szSqlState,
                                           SQLINTEGER* pfNativeError, SQLWCHAR* szErrorMsg,
                                           SQLSMALLINT cbErrorMsgMax, SQLSMALLINT* pcbErrorMsg) {
  return by_handle_type(apiGetDiagRecW, fHandleType, handle, iRecord, szSqlState, pfNativeError,
                        szErrorMsg, cbErrorMsgMax, pcbErrorMsg);
}

KV_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle,
                                            SQLSMALLINT RecNumber, SQLSMALLINT DiagIdentifier,
                                            SQLPOINTER DiagInfo, SQLSMALLINT BufferLength,
                                            SQLSMALLINT* StringLength) {
  return by_handle_type(apiGetDiagField, HandleType, Handle, RecNumber, DiagIdentifier, DiagInfo,
                        BufferLength, StringLength);
}

KV_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT fHandleType, SQLHANDLE handle,
                                             SQLSMALLINT iRecord, SQLSMALLINT fDiagField,
                                             SQLPOINTER rgbDiagInfo, SQLSMALLINT cbDiagInfoMax,
                                             SQLSMALLINT* pcbDiagInfo) {
  return by_handle_type(apiGetDiagFieldW, fHandleType, handle, iRecord, fDiagField, rgbDiagInfo,
                        cbDiagInfoMax, pcbDiagInfo);
}
