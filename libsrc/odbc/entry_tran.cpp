// Entry points of end of transaction and cancel. SQLEndTran and SQLTransact
// share the "Transact" descriptors; SQLCancel does not pass through CallODBC.
#include <mutex>

#include "odbc/cancel.h"
#include "odbc/dispatcher.h"
#include "odbc/driver_load.h"
#include "odbc/end_tran.h"
#include "odbc/entry.h"
#include "odbc/error_table.h"

namespace {

// Whether a handle value is one of this driver's live connections.
bool is_connection(SQLHDBC handle) {
  uint32_t value;
  if (!handle || !Handle_FromSql(handle, &value)) return false;
  OdbcLayer& layer = odbc_layer();
  std::lock_guard global(layer.globalHandleLock);
  auto* conn = static_cast<Connection*>(HM_Lookup(&layer.connections, value));
  return conn && conn->signature == SIGNATURE_CONNECTION;
}

constexpr ApiDesc<Environment, SQLUSMALLINT> apiTransactEnv{
    {"Transact", "fType=%u", true, ApiKind::Environment}, &EndTran_Environment};
constexpr ApiDesc<Connection, SQLUSMALLINT> apiTransactConn{
    {"Transact", "fType=%u", true, ApiKind::Connection}, &EndTran_Connection};

}  // namespace

KV_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle,
                                       SQLSMALLINT CompletionType) {
  auto completion = static_cast<SQLUSMALLINT>(CompletionType);
  switch (HandleType) {
    case SQL_HANDLE_ENV:
      return Handle ? CallODBC(apiTransactEnv, Handle, completion) : SQL_INVALID_HANDLE;
    case SQL_HANDLE_DBC:
      return CallODBC(apiTransactConn, Handle, completion);
    default:
      return SQL_SUCCESS;  // other handle types do nothing
  }
}

KV_EXPORT SQLRETURN SQL_API SQLTransact(SQLHENV EnvironmentHandle, SQLHDBC ConnectionHandle,
                                        SQLUSMALLINT CompletionType) {
  // The connection form needs a live connection; any other value, a freed
  // one included, ends the environment's transactions.
  if (is_connection(ConnectionHandle)) return CallODBC(apiTransactConn, ConnectionHandle, CompletionType);
  return CallODBC(apiTransactEnv, EnvironmentHandle, CompletionType);
}

KV_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
  return Stmt_Cancel(StatementHandle);
}
