/*
 * Creates and frees the records behind connection, statement and descriptor handles. An allocation
 * clears the output, builds the record, inserts it into the matching map of the ODBC layer and
 * hands out the map's handle, not the record's address. If the insert fails, the record is
 * disposed of again, so no record stays behind without a handle. Statements and descriptors also
 * need an open connection, which one shared check enforces.
 */
#include "odbc/handle_alloc.h"

#include <mutex>
#include <new>

#include "odbc/connection.h"
#include "odbc/descriptor.h"
#include "odbc/dispatcher.h"
#include "odbc/driver_load.h"
#include "odbc/error_table.h"
#include "odbc/statement.h"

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
  // The map's result codes are DrvError codes, so a failure can become the pending error
  // unchanged. Unlike the statement and descriptor inserts, this one takes no lock, because the
  // caller already holds the global handle lock.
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
  // A failed disconnect returns before anything is unlinked, so the handle stays usable and the
  // application can try again. The global lock is taken only afterwards and is not held during the
  // disconnect.
  if (int rc = Conn_Disconnect(conn); rc != 0) {
    conn->diag.pendingError = rc;
    return SQL_ERROR;
  }
  std::lock_guard global(odbc_layer().globalHandleLock);
  Conn_Free(conn);
  return SQL_SUCCESS;
}

// What allocating a statement or a descriptor on a connection needs: an
// output argument (cleared first) and an open connection. False with the
// pending error set otherwise.
static bool child_allowed(Connection* conn, SQLHANDLE* output) {
  if (!output) {
    conn->diag.pendingError = DRVERR_INVALID_ARGUMENT;
    return false;
  }
  *output = SQL_NULL_HANDLE;
  if (conn->state != 2) {
    conn->diag.pendingError = DRVERR_CONNECTION_NOT_OPEN;
    return false;
  }
  return true;
}

SQLRETURN Handle_AllocStmt(Connection* conn, SQLHANDLE* output) {
  if (!child_allowed(conn, output)) return SQL_ERROR;
  Statement* stmt = Stmt_Alloc(conn);
  if (!stmt) return SQL_ERROR;
  {
    OdbcLayer& layer = odbc_layer();
    std::lock_guard global(layer.globalHandleLock);
    int rc = HM_Insert(&layer.statements, &stmt->handle, stmt);
    if (rc != 0) {
      conn->diag.pendingError = rc;
      // Zero marks the failure for the test below, which frees the statement after the global lock
      // has been released.
      stmt->handle = 0;
    }
  }
  if (!stmt->handle) {
    Stmt_Free(stmt);
    return SQL_ERROR;
  }
  *output = Handle_ToSql(stmt->handle);
  return SQL_SUCCESS;
}

SQLRETURN Handle_FreeStmt(Statement* stmt) {
  Stmt_Close(stmt);
  Stmt_Free(stmt);
  return SQL_SUCCESS;
}

SQLRETURN Handle_AllocDesc(Connection* conn, SQLHANDLE* output) {
  if (!child_allowed(conn, output)) return SQL_ERROR;
  Descriptor* desc;
  try {
    // The allocation type recorded here is what Handle_FreeDesc later checks before it agrees to
    // free the descriptor.
    desc = Desc_Alloc(DESC_ARD, DESC_ALLOC_USER, nullptr, conn);
  } catch (const std::bad_alloc&) {
    conn->diag.pendingError = DRVERR_MEMORY;
    return SQL_ERROR;
  }
  {
    OdbcLayer& layer = odbc_layer();
    std::lock_guard global(layer.globalHandleLock);
    if (int rc = HM_Insert(&layer.descriptors, &desc->handle, desc); rc != 0) {
      delete desc;
      conn->diag.pendingError = rc;
      return SQL_ERROR;
    }
  }
  *output = Handle_ToSql(desc->handle);
  return SQL_SUCCESS;
}

SQLRETURN Handle_FreeDesc(Descriptor* desc) {
  if (desc->allocType != DESC_ALLOC_USER) {
    desc->diag.pendingError = DRVERR_AUTO_DESC;  // HY017
    return SQL_ERROR;
  }
  Desc_Free(desc);
  return SQL_SUCCESS;
}
