// Entry points of the diagnostic functions, which pick their descriptor by
// handle type (or, for SQLError, by the first handle that is not null).
// None of them clears diagnostics.
#include "odbc/diagnostics.h"
#include "odbc/entry.h"

namespace {

// Adapts Diag_Error to the handler shape an ApiDesc needs, with the record pointer first and the
// function's arguments after it. Diag_TargetOf turns the environment, connection or statement into
// the common target, so one template serves all three record types. No record number is passed,
// because SQLError has none.
template <typename Record, typename Char>
SQLRETURN error_handler(Record* record, Char* state, SQLINTEGER* native, Char* text,
                        SQLSMALLINT max, SQLSMALLINT* length) {
  return Diag_Error(Diag_TargetOf(record), state, native, text, max, length);
}

// The same adapter for SQLGetDiagRec, with the record number chosen by the caller. Char is deduced
// from the state and text buffers, so the SQLCHAR and SQLWCHAR forms become separate instances of
// one body.
template <typename Record, typename Char>
SQLRETURN diag_rec_handler(Record* record, SQLSMALLINT number, Char* state, SQLINTEGER* native,
                           Char* text, SQLSMALLINT max, SQLSMALLINT* length) {
  return Diag_GetRec(Diag_TargetOf(record), number, state, native, text, max, length);
}

// The value pointer is untyped and cannot carry the character width as Char does in the other
// adapters. The width is therefore fixed at compile time by Mark and handed to Diag_GetField as
// its last argument. It has to be a template parameter, since a handler receives only the record
// and the entry point's own arguments.
template <typename Record, int Mark>
SQLRETURN diag_field_handler(Record* record, SQLSMALLINT number, SQLSMALLINT identifier,
                             SQLPOINTER value, SQLSMALLINT max, SQLSMALLINT* length) {
  return Diag_GetField(Diag_TargetOf(record), number, identifier, value, max, length, Mark);
}

// These formats are macros so that the descriptors of every handle type, narrow and wide, share
// one literal. The conversions must keep the order of the arguments that follow the handle: five
// here, six for the record form and five for the field form.
#define KV_ERROR_FORMAT \
  "szSqlState=%lX pfNativeError=%lX\nszErrorMsg=%lX cbErrorMsgMax=%d pcbErrorMsg=%lX"
#define KV_DIAGREC_FORMAT                                                              \
  "RecNumber=%d, SqlState=%lX, NativeErrorPtr=%lX, MessageText=%lX, BufferLength=%d, " \
  "TextLengthPtr=%lX"
#define KV_DIAGFIELD_FORMAT \
  "RecNumber=%d DiagIdentifier=%d\nDiagInfoPtr=%lX BufferLength=%d StringLengthPtr=%lX"

// One descriptor for each handle type that SQLError accepts. There is no desc member because
// SQLError has no descriptor handle parameter, so this struct cannot be passed to by_handle_type,
// which names all four members.
template <typename Char>
struct ErrorDescs {
  ApiDesc<Environment, Char*, SQLINTEGER*, Char*, SQLSMALLINT, SQLSMALLINT*> env;
  ApiDesc<Connection, Char*, SQLINTEGER*, Char*, SQLSMALLINT, SQLSMALLINT*> conn;
  ApiDesc<Statement, Char*, SQLINTEGER*, Char*, SQLSMALLINT, SQLSMALLINT*> stmt;
};

// The member names env, conn, stmt and desc are relied on by by_handle_type, which takes this
// struct and DiagFieldDescs through the same template.
template <typename Char>
struct DiagRecDescs {
  ApiDesc<Environment, SQLSMALLINT, Char*, SQLINTEGER*, Char*, SQLSMALLINT, SQLSMALLINT*> env;
  ApiDesc<Connection, SQLSMALLINT, Char*, SQLINTEGER*, Char*, SQLSMALLINT, SQLSMALLINT*> conn;
  ApiDesc<Statement, SQLSMALLINT, Char*, SQLINTEGER*, Char*, SQLSMALLINT, SQLSMALLINT*> stmt;
  ApiDesc<Descriptor, SQLSMALLINT, Char*, SQLINTEGER*, Char*, SQLSMALLINT, SQLSMALLINT*> desc;
};

// Not a template on the character type, because none of the argument types depends on it. The
// narrow and wide sets have the same type and differ only in the handlers stored in them.
struct DiagFieldDescs {
  ApiDesc<Environment, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*> env;
  ApiDesc<Connection, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*> conn;
  ApiDesc<Statement, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*> stmt;
  ApiDesc<Descriptor, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*> desc;
};

// Builds the four descriptors for one entry point at compile time. The braces fill the members in
// declaration order, so reordering DiagRecDescs means reordering this list. In each row the
// ApiKind value and the handler's record type must name the same kind of handle. The name is kept
// as a pointer, so it must have static storage, as a string literal does.
template <typename Char>
constexpr DiagRecDescs<Char> diag_rec_descs(const char* name) {
  return DiagRecDescs<Char>{{{name, KV_DIAGREC_FORMAT, false, ApiKind::Environment, true},
                             &diag_rec_handler<Environment, Char>},
                            {{name, KV_DIAGREC_FORMAT, false, ApiKind::Connection, true},
                             &diag_rec_handler<Connection, Char>},
                            {{name, KV_DIAGREC_FORMAT, false, ApiKind::Statement, true},
                             &diag_rec_handler<Statement, Char>},
                            {{name, KV_DIAGREC_FORMAT, false, ApiKind::Descriptor, true},
                             &diag_rec_handler<Descriptor, Char>}};
}

// Same layout as diag_rec_descs, but the caller has to give Mark explicitly, because no argument
// lets the compiler deduce it.
template <int Mark>
constexpr DiagFieldDescs diag_field_descs(const char* name) {
  return DiagFieldDescs{{{name, KV_DIAGFIELD_FORMAT, false, ApiKind::Environment, true},
                         &diag_field_handler<Environment, Mark>},
                        {{name, KV_DIAGFIELD_FORMAT, false, ApiKind::Connection, true},
                         &diag_field_handler<Connection, Mark>},
                        {{name, KV_DIAGFIELD_FORMAT, false, ApiKind::Statement, true},
                         &diag_field_handler<Statement, Mark>},
                        {{name, KV_DIAGFIELD_FORMAT, false, ApiKind::Descriptor, true},
                         &diag_field_handler<Descriptor, Mark>}};
}

// These rows leave out the trailing true that the GetDiagRec and GetDiagField rows pass, so the
// two groups are not interchangeable copies.
template <typename Char>
constexpr ErrorDescs<Char> error_descs(const char* name) {
  return ErrorDescs<Char>{
      {{name, KV_ERROR_FORMAT, false, ApiKind::Environment}, &error_handler<Environment, Char>},
      {{name, KV_ERROR_FORMAT, false, ApiKind::Connection}, &error_handler<Connection, Char>},
      {{name, KV_ERROR_FORMAT, false, ApiKind::Statement}, &error_handler<Statement, Char>}};
}

// Each constant fixes both the traced name and the character type. For example,
// error_descs<SQLWCHAR>("ErrorW") yields three descriptors whose handlers all take SQLWCHAR
// buffers.
constexpr auto apiError = error_descs<SQLCHAR>("Error");
constexpr auto apiErrorW = error_descs<SQLWCHAR>("ErrorW");
constexpr auto apiGetDiagRec = diag_rec_descs<SQLCHAR>("GetDiagRec");
constexpr auto apiGetDiagRecW = diag_rec_descs<SQLWCHAR>("GetDiagRecW");
// 'A' and 'W' are the marks that reach Diag_GetField. They have to agree with the entry point that
// uses the constant, because the compiler sees the same type for both.
constexpr auto apiGetDiagField = diag_field_descs<'A'>("GetDiagField");
constexpr auto apiGetDiagFieldW = diag_field_descs<'W'>("GetDiagFieldW");

// SQLError: the statement form when its handle is given, else the
// connection form, else the environment form.
template <typename Char>
SQLRETURN error_call(const ErrorDescs<Char>& descs, SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt,
                     Char* state, SQLINTEGER* native, Char* text, SQLSMALLINT max,
                     SQLSMALLINT* length) {
  // The most specific handle wins. With env and dbc given and stmt null, the connection's
  // diagnostics are read and the environment's are not consulted, even if the connection has none.
  if (stmt) return CallODBC(descs.stmt, stmt, state, native, text, max, length);
  if (dbc) return CallODBC(descs.conn, dbc, state, native, text, max, length);
  if (env) return CallODBC(descs.env, env, state, native, text, max, length);
  // With all three handles null there is no record to ask, so the call ends here without going
  // through CallODBC.
  return SQL_INVALID_HANDLE;
}

// Picks the descriptor by handle type and forwards the remaining arguments unchanged. Every branch
// is compiled for each use, so Descs needs all four members, and all four descriptors must accept
// the same argument list.
template <typename Descs, typename... Args>
SQLRETURN by_handle_type(const Descs& descs, SQLSMALLINT type, SQLHANDLE handle, Args... args) {
  // The type is the application's claim about the handle. It selects the record type under which
  // CallODBC is asked to treat the handle, for example Statement for SQL_HANDLE_STMT.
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
      // An unknown type leaves no descriptor to choose, so the output buffers are not touched.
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

// Applications usually call this in a loop with RecNumber 1, 2, 3 and so on until SQL_NO_DATA, so
// reading one record must leave the others in place.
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

// The handle type only selects the descriptor and is not forwarded. RecNumber is therefore the
// first argument after the handle, as in the type lists of DiagFieldDescs.
KV_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT fHandleType, SQLHANDLE handle,
                                             SQLSMALLINT iRecord, SQLSMALLINT fDiagField,
                                             SQLPOINTER rgbDiagInfo, SQLSMALLINT cbDiagInfoMax,
                                             SQLSMALLINT* pcbDiagInfo) {
  return by_handle_type(apiGetDiagFieldW, fHandleType, handle, iRecord, fDiagField, rgbDiagInfo,
                        cbDiagInfoMax, pcbDiagInfo);
}
