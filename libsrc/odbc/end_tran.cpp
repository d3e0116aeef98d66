/*
 * Ends the transaction on one connection, or on every connection of an environment in turn. The
 * environment form copies the connection list and marks each entry busy under the global handle
 * lock, then works without that lock and retakes it before returning. One failing connection
 * doesn't stop the walk.
 */
#include "odbc/end_tran.h"

#include <mutex>
#include <vector>

#include "odbc/connection.h"
#include "odbc/dispatcher.h"
#include "odbc/driver_load.h"
#include "odbc/environment.h"
#include "odbc/error_table.h"

SQLRETURN EndTran_Connection(Connection* conn, SQLUSMALLINT completion) {
  return Conn_EndTran(conn, completion) == 0 ? SQL_SUCCESS : SQL_ERROR;
}

SQLRETURN EndTran_Environment(Environment* env, SQLUSMALLINT completion) {
  OdbcLayer& layer = odbc_layer();
  if (Env_HasBusyConnection(*env)) {
    env->diag.pendingError = DRVERR_SEQUENCE;
    return SQL_ERROR;
  }
  std::vector<Connection*> connections;
  for (Connection* conn = env->connections; conn; conn = conn->next) connections.push_back(conn);
  // While marked, every other call on these connections gets S1010, so the
  // list cannot change under the walk.
  for (Connection* conn : connections) conn->busyHandle.store(env);
  layer.globalHandleLock.unlock();
  bool failed = false;
  for (Connection* conn : connections) {
    {
      std::lock_guard connection_guard(conn->lock);
      bool driver_lock = !layer.threadSafe.load();
      if (driver_lock) layer.driverLock.lock();
      // The old code is set aside so that a failure read below belongs to this call; the
      // connection gets it back afterwards.
      int kept = conn->diag.pendingError;
      conn->diag.pendingError = 0;
      if (Conn_EndTran(conn, completion) != 0) {
        env->diag.pendingError = conn->diag.pendingError;
        failed = true;
      }
      conn->diag.pendingError = kept;
      if (driver_lock) layer.driverLock.unlock();
    }
    Conn_EndCall(conn);
  }
  layer.globalHandleLock.lock();
  return failed ? SQL_ERROR : SQL_SUCCESS;
}
