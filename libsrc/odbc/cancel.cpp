#include "odbc/cancel.h"

#include <mutex>
#include <string>

#include "odbc/dispatcher.h"
#include "odbc/driver_load.h"
#include "odbc/error_table.h"
#include "odbc/statement.h"
#include "odbc/trace.h"
#include "platform/process.h"

namespace {

void trace_line(const std::string& text) noexcept {
  if (!Trace_On()) return;
  try {
    std::string line = "[";
    line.append(Trace_Hex(static_cast<uint64_t>(kv::platform::thread_id()))).append("] ").append(text);
    Trace_Write(line);
  } catch (...) {
  }
}

void trace_return(SQLRETURN rc) noexcept {
  if (Trace_On()) trace_line(std::string("SQLCancel: returning SQL_") + ReturnCodeName(rc));
}

// An ODBC 3 application's cancel of a statement that waits for data at
// execution ends the exchange, so the next call starts afresh instead of
// meeting a sequence error: a parameter exchange the back end runs ends
// there too (as at a close); a column exchange leaves the cursor where it
// stood. The caller owns the connection's busy mark.
void end_data_exchange(Statement* stmt, Connection* conn) {
  if (stmt->dataAtExecState == 0) return;
  OdbcLayer& layer = odbc_layer();
  std::lock_guard connection_guard(conn->lock);
  bool driver_lock = !layer.threadSafe.load();
  if (driver_lock) layer.driverLock.lock();
  const bool parameters = stmt->dataAtExecState == 1 || stmt->dataAtExecState == 7;
  if (parameters && conn->caps.hasV2DAE) conn->ops.DRV_CloseCursor(stmt->backendStatement);
  stmt->dataAtExecState = 0;
  stmt->daeParam = -1;
  stmt->columnDae.reset();
  if (driver_lock) layer.driverLock.unlock();
}

// The idle case: the caller owns the connection's busy mark.
SQLRETURN close_idle(Statement* stmt, Connection* conn) {
  OdbcLayer& layer = odbc_layer();
  {
    std::lock_guard connection_guard(conn->lock);
    bool driver_lock = !layer.threadSafe.load();
    if (driver_lock) layer.driverLock.lock();
    Diag_Clear(stmt->diag);
    try {
      Stmt_Close(stmt);
    } catch (...) {
    }
    stmt->diag.pendingError = DRVERR_CANCEL_CLOSED;
    if (driver_lock) layer.driverLock.unlock();
  }
  Conn_EndCall(conn);
  return SQL_SUCCESS_WITH_INFO;
}

}  // namespace

SQLRETURN Stmt_Cancel(SQLHSTMT handle) {
  if (!OdbcLayer_Attach()) return SQL_ERROR;
  if (Trace_On()) {
    try {
      Trace_Write("\n[" + Trace_Hex(static_cast<uint64_t>(kv::platform::thread_id())) +
                  "] SQLCancel hStmt=" + Trace_Hex(reinterpret_cast<uintptr_t>(handle)));
    } catch (...) {
    }
  }
  OdbcLayer& layer = odbc_layer();
  std::unique_lock global(layer.globalHandleLock);
  uint32_t value;
  Statement* stmt = nullptr;
  if (Handle_FromSql(handle, &value))
    stmt = static_cast<Statement*>(HM_Lookup(&layer.statements, value));
  if (!stmt || stmt->signature != SIGNATURE_STATEMENT) {
    global.unlock();
    trace_return(SQL_INVALID_HANDLE);
    return SQL_INVALID_HANDLE;
  }
  Connection* conn = stmt->connection;
  void* expected = nullptr;
  if (conn->busyHandle.compare_exchange_strong(expected, stmt)) {
    // Idle: nobody else can start a call on the connection now. An ODBC 3
    // application's cancel of an idle statement only ends a data-at-
    // execution exchange; an ODBC 2 one's closes it.
    global.unlock();
    bool odbc3 = conn->environment && Env_IsOdbc3(*conn->environment);
    if (odbc3) {
      end_data_exchange(stmt, conn);
      Conn_EndCall(conn);
    }
    SQLRETURN rc = odbc3 ? SQL_SUCCESS : close_idle(stmt, conn);
    trace_return(rc);
    return rc;
  }
  SQLRETURN rc;
  if (expected == stmt) {
    // Running on another thread. The global handle lock keeps the record
    // and its back-end statement alive until the request is placed.
    // The statement's state is the running call's to change, so it is not
    // read here: the back end's cancel is harmless when nothing runs.
    stmt->cancelRequested.store(true);
    int code = 0;
    if (!(conn->backend.flags & BACKEND_FREES_DATASETS))
      code = conn->ops.DRV_Cancel(stmt->backendStatement);
    // A refusal cannot be written into the running statement's
    // diagnostics; the caller sees SQL_ERROR.
    rc = code == 0 ? SQL_SUCCESS : SQL_ERROR;
  } else {
    // Another handle of the connection is inside a call. The dispatcher
    // marks a refused call the same way, under the same lock.
    stmt->diag.pendingError = DRVERR_SEQUENCE;
    rc = SQL_ERROR;
  }
  global.unlock();
  trace_return(rc);
  return rc;
}
