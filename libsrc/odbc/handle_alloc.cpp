#include "odbc/handle_alloc.h"

#include <mutex>
#include <new>

#include "odbc/connection.h"
#include "odbc/dispatcher.h"
#include "odbc/driver_load.h"
#include "odbc/error_table.h"

SQLRETURN Handle_AllocConnect(Environment* env, SQLHANDLE* output) {
  if (!output) {
    env->diag.pendingError = DRVERR_INVALID_ARGUMENT;
    return SQL_ERROR;
  }
  *output = SQL_NULL_HANDLE;
  Connection* conn;
  try {
    conn = Conn_New(env);
  } catch (const std::bad_alloc&) {
    env->diag.pendingError = DRVERR_MEMORY;
    return SQL_ERROR;
  }
  uint32_t handle = 0;
  if (int rc = HM_Insert(&odbc_layer().connections, &handle, conn); rc != 0) {
    Conn_Free(conn);
    Conn_Release(conn);
    env->diag.pendingError = rc;
    return SQL_ERROR;
  }
  conn->handle = handle;
  *output = Handle_ToSql(handle);
  return SQL_SUCCESS;
}

SQLRETURN Handle_FreeConnect(Connection* conn) {
  if (int rc = Conn_Disconnect(conn); rc != 0) {
    conn->diag.pendingError = rc;
    return SQL_ERROR;
  }
  std::lock_guard global(odbc_layer().globalHandleLock);
  Conn_Free(conn);
  return SQL_SUCCESS;
}
