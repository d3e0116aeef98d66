// Entry points of the connection functions: allocation, connect,
// attributes, information, native SQL. A function without a handler
// answers "not supported" through CallODBC.
#include "odbc/conn_attr.h"
#include "odbc/connect.h"
#include "odbc/entry.h"
#include "odbc/functions.h"
#include "odbc/handle_alloc.h"
#include "odbc/info.h"
#include "odbc/prepare.h"

namespace {

// The one descriptor in this group that works on an environment: the kind names the parent handle
// that comes in, while the new connection handle goes out through the pointer.
constexpr ApiDesc<Environment, SQLHDBC*> apiAllocConnect{
    {"AllocConnect", "phdbc=%08lX", true, ApiKind::Environment}, &Handle_AllocConnect};
// Here too the handle is the parent, a connection, although the result is a statement. No other
// descriptor in this group sets the two fields after the kind; the rest leave them at their
// defaults.
constexpr ApiDesc<Connection, SQLHSTMT*> apiAllocStmt{
    {"AllocStmt", "phstmt=%lX", true, ApiKind::Connection, false, true}, &Handle_AllocStmt};
// The trace text is empty because the call has no argument besides the handle.
constexpr ApiDesc<Connection> apiDisconnect{{"Disconnect", "", true, ApiKind::Connection},
                                            &Conn_DisconnectCall};
constexpr ApiDesc<Connection> apiFreeConnect{{"FreeConnect", "", true, ApiKind::Connection},
                                             &Handle_FreeConnect};
// By ODBC the function number decides how much room the pointer must offer: one value for a single
// function, 100 for SQL_API_ALL_FUNCTIONS (0) and 250 for SQL_API_ODBC3_ALL_FUNCTIONS (999).
constexpr ApiDesc<Connection, SQLUSMALLINT, SQLUSMALLINT*> apiGetFunctions{
    {"GetFunctions", "fFunction=%u pfExists=%lX", true, ApiKind::Connection}, &Conn_GetFunctions};
// The conversions print addresses and lengths, so the user name and the password themselves don't
// appear through this text.
constexpr ApiDesc<Connection, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT>
    apiConnect{{"Connect", "szDSN=%lX cbDSN=%d szUID=%lX cbUID=%d szPWD=%lX cbPWD=%d", true,
                ApiKind::Connection},
               &Conn_Connect};
// The input text and its length come before the output buffer, its size and the pointer for the
// resulting length. Both texts have the same types, so their order must be kept by hand.
constexpr ApiDesc<Connection, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                  SQLUSMALLINT>
    apiDriverConnect{{"DriverConnect",
                      "HWND=%p szConnStrIn=%lX cbConnStrIn=%d szConnStrOut=%lX cbConnStrOutMax=%d "
                      "pcbConnStrOutMax=%lX fDriverCompletion=%u",
                      true, ApiKind::Connection},
                     &Conn_DriverConnect};
// The value is an untyped pointer, so its type can't show the character form. The lambda adds 'A'
// for narrow or 'W' for wide as the last argument, and one handler serves both. It captures
// nothing, which lets it convert to a plain function pointer.
constexpr ApiDesc<Connection, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*> apiGetConnectAttr{
    {"GetConnectAttr", "Attribute=%u ValuePtr=%lX BufferLength=%d StringLengthPtr=%lX", true,
     ApiKind::Connection},
    [](Connection* c, SQLINTEGER a, SQLPOINTER v, SQLINTEGER n, SQLINTEGER* l) {
      return Conn_GetConnectAttr(c, a, v, n, l, 'A');
    }};
// No buffer length comes with this older call, so the caller must offer room for the longest text
// that the option can return.
constexpr ApiDesc<Connection, SQLUSMALLINT, SQLPOINTER> apiGetConnectOption{
    {"GetConnectOption", "fOption=%u pvParam=%lX", true, ApiKind::Connection}, [](Connection* c, SQLUSMALLINT o, SQLPOINTER v) {
      return Conn_GetConnectOption(c, o, v, 'A');
    }};
// An information type may yield a number or a text; the 'A' tag matters for the texts.
constexpr ApiDesc<Connection, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*> apiGetInfo{
    {"GetInfo", "fInfoType=%u rgbInfoValue=%lX cbInfoValueMax=%d pcbInfoValue=%lX", true,
     ApiKind::Connection},
    [](Connection* c, SQLUSMALLINT t, SQLPOINTER v, SQLSMALLINT n, SQLSMALLINT* l) {
      return Conn_GetInfo(c, t, v, n, l, 'A');
    }};
// The lengths are SQLINTEGER, not SQLSMALLINT as for the connect functions, so a statement may be
// longer than 32767 characters.
constexpr ApiDesc<Connection, SQLCHAR*, SQLINTEGER, SQLCHAR*, SQLINTEGER, SQLINTEGER*> apiNativeSql{
    {"NativeSql", "szSqlIn=%lX cbSqlIn=%ld szSqlStr=%lX cbSqlStrMax=%ld pcbSqlStr=%lX", true,
     ApiKind::Connection},
    &Conn_HandleNativeSql};
// A numeric attribute travels in the pointer itself: switching autocommit off reads Attribute=102
// ValuePtr=0. A zero here can thus be a value and not a missing buffer.
constexpr ApiDesc<Connection, SQLINTEGER, SQLPOINTER, SQLINTEGER> apiSetConnectAttr{
    {"SetConnectAttr", "Attribute=%u ValuePtr=%lX StringLength=%d", true, ApiKind::Connection},
    [](Connection* c, SQLINTEGER a, SQLPOINTER v, SQLINTEGER n) {
      return Conn_SetConnectAttr(c, a, v, n, 'A');
    }};
// The value is an integer as wide as a pointer and holds either a number or the address of a text.
// The trace prints it in decimal, so an address looks different here than under %lX.
constexpr ApiDesc<Connection, SQLUSMALLINT, SQLULEN> apiSetConnectOption{
    {"SetConnectOption", "fOption=%u vParam=%lu", true, ApiKind::Connection}, [](Connection* c, SQLUSMALLINT o, SQLULEN v) {
      return Conn_SetConnectOption(c, o, v, 'A');
    }};
// The SQLWCHAR parameters show the character form by type, so this has a handler of its own and
// needs no 'W' tag.
constexpr ApiDesc<Connection, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                  SQLSMALLINT>
    apiConnectW{{"ConnectW", "szDSN=%lX cbDSN=%d szUID=%lX cbUID=%d szPWD=%lX cbPWD=%d", true,
                 ApiKind::Connection},
                &Conn_ConnectW};
constexpr ApiDesc<Connection, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                  SQLUSMALLINT>
    apiDriverConnectW{{"DriverConnectW",
                       "HWND=%x szConnStrIn=%lX cbConnStrIn=%d szConnStrOut=%lX cbConnStrOutMax=%d "
                       "pcbConnStrOutMax=%lX fDriverCompletion=%u",
                       true, ApiKind::Connection},
                      &Conn_DriverConnectW};
// Goes to the same handler as the narrow form, with 'W' as the only difference in the arguments. A
// wrong tag would compile and make the handler treat texts as the other character type.
constexpr ApiDesc<Connection, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*> apiGetConnectAttrW{
    {"GetConnectAttrW", "Attribute=%u ValuePtr=%lX BufferLength=%d StringLengthPtr=%lX", true,
     ApiKind::Connection},
    [](Connection* c, SQLINTEGER a, SQLPOINTER v, SQLINTEGER n, SQLINTEGER* l) {
      return Conn_GetConnectAttr(c, a, v, n, l, 'W');
    }};
constexpr ApiDesc<Connection, SQLUSMALLINT, SQLPOINTER> apiGetConnectOptionW{
    {"GetConnectOptionW", "fOption=%u pvParam=%lX", true, ApiKind::Connection}, [](Connection* c, SQLUSMALLINT o, SQLPOINTER v) {
      return Conn_GetConnectOption(c, o, v, 'W');
    }};
constexpr ApiDesc<Connection, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*> apiGetInfoW{
    {"GetInfoW", "fInfoType=%u rgbInfoValue=%lX cbInfoValueMax=%d pcbInfoValue=%lX", true,
     ApiKind::Connection},
    [](Connection* c, SQLUSMALLINT t, SQLPOINTER v, SQLSMALLINT n, SQLSMALLINT* l) {
      return Conn_GetInfo(c, t, v, n, l, 'W');
    }};
// Has a separate handler, like ConnectW, because both texts are typed.
constexpr ApiDesc<Connection, SQLWCHAR*, SQLINTEGER, SQLWCHAR*, SQLINTEGER, SQLINTEGER*>
    apiNativeSqlW{
        {"NativeSqlW", "szSqlIn=%lX cbSqlIn=%ld szSqlStr=%lX cbSqlStrMax=%ld pcbSqlStr=%lX", true,
         ApiKind::Connection},
        &Conn_HandleNativeSqlW};
constexpr ApiDesc<Connection, SQLINTEGER, SQLPOINTER, SQLINTEGER> apiSetConnectAttrW{
    {"SetConnectAttrW", "Attribute=%u ValuePtr=%lX StringLength=%d", true, ApiKind::Connection},
    [](Connection* c, SQLINTEGER a, SQLPOINTER v, SQLINTEGER n) {
      return Conn_SetConnectAttr(c, a, v, n, 'W');
    }};
constexpr ApiDesc<Connection, SQLUSMALLINT, SQLULEN> apiSetConnectOptionW{
    {"SetConnectOptionW", "fOption=%u vParam=%lu", true, ApiKind::Connection}, [](Connection* c, SQLUSMALLINT o, SQLULEN v) {
      return Conn_SetConnectOption(c, o, v, 'W');
    }};

}  // namespace

// ConnectionHandle is an output here: the caller passes the address of a handle variable, and the
// environment is the handle that the call works on.
KV_EXPORT SQLRETURN SQL_API SQLAllocConnect(SQLHENV EnvironmentHandle, SQLHDBC* ConnectionHandle) {
  return CallODBC(apiAllocConnect, EnvironmentHandle, ConnectionHandle);
}

KV_EXPORT SQLRETURN SQL_API SQLAllocStmt(SQLHDBC ConnectionHandle, SQLHSTMT* StatementHandle) {
  return CallODBC(apiAllocStmt, ConnectionHandle, StatementHandle);
}

KV_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) {
  return CallODBC(apiDisconnect, ConnectionHandle);
}

// In ODBC a connection has to be disconnected before it is freed, and its handle must not be used
// again after a successful call.
KV_EXPORT SQLRETURN SQL_API SQLFreeConnect(SQLHDBC ConnectionHandle) {
  return CallODBC(apiFreeConnect, ConnectionHandle);
}

KV_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId,
                                            SQLUSMALLINT* Supported) {
  return CallODBC(apiGetFunctions, ConnectionHandle, FunctionId, Supported);
}

KV_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC ConnectionHandle, SQLCHAR* ServerName,
                                       SQLSMALLINT NameLength1, SQLCHAR* UserName,
                                       SQLSMALLINT NameLength2, SQLCHAR* Authentication,
                                       SQLSMALLINT NameLength3) {
  // Server, user and password keep this order with their lengths beside them; all three pairs have
  // one type, so the compiler wouldn't catch an exchange.
  return CallODBC(apiConnect, ConnectionHandle, ServerName, NameLength1, UserName, NameLength2,
                  Authentication, NameLength3);
}

KV_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR* szConnStrIn,
                                             SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
                                             SQLSMALLINT cbConnStrOutMax,
                                             SQLSMALLINT* pcbConnStrOut,
                                             SQLUSMALLINT fDriverCompletion) {
  // The window handle goes on untouched, and so does the completion mode, which in ODBC says
  // whether the driver may prompt the user.
  return CallODBC(apiDriverConnect, hdbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut,
                  cbConnStrOutMax, pcbConnStrOut, fDriverCompletion);
}

// Value and StringLength are both outputs. Neither is tested for null here, so that is left to the
// code behind CallODBC.
KV_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute,
                                              SQLPOINTER Value, SQLINTEGER BufferLength,
                                              SQLINTEGER* StringLength) {
  return CallODBC(apiGetConnectAttr, ConnectionHandle, Attribute, Value, BufferLength,
                  StringLength);
}

KV_EXPORT SQLRETURN SQL_API SQLGetConnectOption(SQLHDBC ConnectionHandle, SQLUSMALLINT Option,
                                                SQLPOINTER Value) {
  return CallODBC(apiGetConnectOption, ConnectionHandle, Option, Value);
}

KV_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType,
                                       SQLPOINTER InfoValue, SQLSMALLINT BufferLength,
                                       SQLSMALLINT* StringLength) {
  return CallODBC(apiGetInfo, ConnectionHandle, InfoType, InfoValue, BufferLength, StringLength);
}

KV_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC hdbc, SQLCHAR* szSqlStrIn, SQLINTEGER cbSqlStrIn,
                                         SQLCHAR* szSqlStr, SQLINTEGER cbSqlStrMax,
                                         SQLINTEGER* pcbSqlStr) {
  return CallODBC(apiNativeSql, hdbc, szSqlStrIn, cbSqlStrIn, szSqlStr, cbSqlStrMax, pcbSqlStr);
}

KV_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute,
                                              SQLPOINTER Value, SQLINTEGER StringLength) {
  return CallODBC(apiSetConnectAttr, ConnectionHandle, Attribute, Value, StringLength);
}

// An option that takes a text has its address cast to SQLULEN by the caller. As no length goes
// with it, the text must end with a null character.
KV_EXPORT SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC ConnectionHandle, SQLUSMALLINT Option,
                                                SQLULEN Value) {
  return CallODBC(apiSetConnectOption, ConnectionHandle, Option, Value);
}

// ODBC counts the name lengths in characters here, and SQL_NTS (-3) stands for a text that ends
// with a null character.
KV_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC hdbc, SQLWCHAR* szDSN, SQLSMALLINT cbDSN,
                                        SQLWCHAR* szUID, SQLSMALLINT cbUID, SQLWCHAR* szAuthStr,
                                        SQLSMALLINT cbAuthStr) {
  return CallODBC(apiConnectW, hdbc, szDSN, cbDSN, szUID, cbUID, szAuthStr, cbAuthStr);
}

KV_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC hdbc, SQLHWND hwnd, SQLWCHAR* szConnStrIn,
                                              SQLSMALLINT cbConnStrIn, SQLWCHAR* szConnStrOut,
                                              SQLSMALLINT cbConnStrOutMax,
                                              SQLSMALLINT* pcbConnStrOut,
                                              SQLUSMALLINT fDriverCompletion) {
  return CallODBC(apiDriverConnectW, hdbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut,
                  cbConnStrOutMax, pcbConnStrOut, fDriverCompletion);
}

// Unlike the lengths of SQLConnectW, cbValueMax counts bytes in ODBC even in the wide form: a
// buffer of 64 two-byte characters is passed as 128.
KV_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC hdbc, SQLINTEGER fAttribute,
                                               SQLPOINTER rgbValue, SQLINTEGER cbValueMax,
                                               SQLINTEGER* pcbValue) {
  return CallODBC(apiGetConnectAttrW, hdbc, fAttribute, rgbValue, cbValueMax, pcbValue);
}

KV_EXPORT SQLRETURN SQL_API SQLGetConnectOptionW(SQLHDBC hdbc, SQLUSMALLINT fOption,
                                                 SQLPOINTER pvParam) {
  return CallODBC(apiGetConnectOptionW, hdbc, fOption, pvParam);
}

// The buffer size is a byte count here as well, but held in an SQLSMALLINT, so it can't be above
// 32767.
KV_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC hdbc, SQLUSMALLINT fInfoType,
                                        SQLPOINTER rgbInfoValue, SQLSMALLINT cbInfoValueMax,
                                        SQLSMALLINT* pcbInfoValue) {
  return CallODBC(apiGetInfoW, hdbc, fInfoType, rgbInfoValue, cbInfoValueMax, pcbInfoValue);
}

// In ODBC the buffer size of this call is in characters again, so it must not be computed like
// that of SQLGetInfoW.
KV_EXPORT SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC hdbc, SQLWCHAR* szSqlStrIn, SQLINTEGER cbSqlStrIn,
                                          SQLWCHAR* szSqlStr, SQLINTEGER cbSqlStrMax,
                                          SQLINTEGER* pcbSqlStr) {
  return CallODBC(apiNativeSqlW, hdbc, szSqlStrIn, cbSqlStrIn, szSqlStr, cbSqlStrMax, pcbSqlStr);
}

KV_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC hdbc, SQLINTEGER fAttribute,
                                               SQLPOINTER rgbValue, SQLINTEGER cbValue) {
  // For a text value cbValue is its length in bytes or SQL_NTS; for a plain number ODBC ignores
  // it.
  return CallODBC(apiSetConnectAttrW, hdbc, fAttribute, rgbValue, cbValue);
}

KV_EXPORT SQLRETURN SQL_API SQLSetConnectOptionW(SQLHDBC hdbc, SQLUSMALLINT fOption,
                                                 SQLULEN vParam) {
  // Uses the descriptor with the 'W' tag, which is the handler's only sign that an address in
  // vParam points to wide text.
  return CallODBC(apiSetConnectOptionW, hdbc, fOption, vParam);
}
