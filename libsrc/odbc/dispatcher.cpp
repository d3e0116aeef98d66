#include "odbc/dispatcher.h"

#include <chrono>
#include <mutex>
#include <new>

#include "odbc/driver_load.h"
#include "odbc/environment.h"
#include "odbc/error_table.h"
#include "platform/process.h"

namespace {

const char* handle_label(ApiKind kind) {
  switch (kind) {
    case ApiKind::Environment:
      return " hEnv=";
    case ApiKind::Connection:
      return " hDbc=";
    case ApiKind::Statement:
      return " hStmt=";
    case ApiKind::Descriptor:
      return " hDesc=";
    default:
      return "";
  }
}

std::string thread_tag() {
  std::string tag = "[";
  return tag.append(Trace_Hex(static_cast<uint64_t>(kv::platform::thread_id()))).append("]");
}

// Trace lines are best effort: running out of memory while building one
// loses the line, never the call.
void trace_entry(const ApiDescBase& desc, SQLHANDLE handle,
                 CallRef<std::string(const char*)> format) noexcept {
  if (!Trace_On()) return;
  try {
    std::string line = "\n";
    line.append(thread_tag()).append(" SQL").append(desc.name);
    if (desc.kind != ApiKind::None)
      line += handle_label(desc.kind) + Trace_Hex(reinterpret_cast<uintptr_t>(handle));
    Trace_Write(line);
    if (desc.traceFormat && *desc.traceFormat) Trace_Write(format(desc.traceFormat));
  } catch (...) {
  }
}

void trace_exit(const ApiDescBase& desc, SQLRETURN rc) noexcept {
  if (!Trace_On()) return;
  try {
    Trace_Write(thread_tag() + " SQL" + desc.name + ": returning SQL_" + ReturnCodeName(rc));
  } catch (...) {
  }
}

DiagState* diag_of(ApiKind kind, void* record) {
  if (!record) return nullptr;
  switch (kind) {
    case ApiKind::Environment:
      return &static_cast<Environment*>(record)->diag;
    case ApiKind::Connection:
      return &static_cast<Connection*>(record)->diag;
    case ApiKind::Statement:
      return &static_cast<Statement*>(record)->diag;
    case ApiKind::Descriptor:
      return &static_cast<Descriptor*>(record)->diag;
    default:
      return nullptr;
  }
}

// Runs the handler; no exception leaves the driver. Out of memory becomes
// S1001 on the handle, anything else S1000.
SQLRETURN run_handler(ApiKind kind, void* record, bool hasHandler, CallRef<SQLRETURN(void*)> run) {
  DiagState* diag = diag_of(kind, record);
  if (!hasHandler) {
    if (diag) diag->pendingError = DRVERR_NOT_SUPPORTED;
    return SQL_ERROR;
  }
  try {
    return run(record);
  } catch (const std::bad_alloc&) {
    if (diag) diag->pendingError = DRVERR_MEMORY;
  } catch (...) {
    if (diag) diag->pendingError = DRVERR_GENERAL;
  }
  return SQL_ERROR;
}

// Under the global handle lock, which every change of the maps holds too.
template <typename Record>
Record* lookup(const HandleMap& map, SQLHANDLE handle, int32_t signature) {
  uint32_t value;
  if (!Handle_FromSql(handle, &value)) return nullptr;
  auto* record = static_cast<Record*>(HM_LookupHeld(&map, value));
  return record && record->signature == signature ? record : nullptr;
}

// The failover check after a failed call on a connection with a callback.
SQLRETURN failover_check(DiagState& diag, Connection& conn, SQLRETURN rc) {
  auto notify = [&](int event) { conn.failoverCallback(event, conn.failoverContext, nullptr); };
  if (diag.pendingError == DRVERR_FAILOVER_COMPLETED) {
    notify(16);
    return SQL_SUCCESS_WITH_INFO;
  }
  if (diag.pendingError == DRVERR_FAILOVER_ABORTED) {
    notify(17);
    return SQL_ERROR;
  }
  if (diag.messages.size() >= 2) {
    for (int code : {DRVERR_FAILOVER_COMPLETED, DRVERR_FAILOVER_ABORTED}) {
      const char* text = DrvError_Row(code)->text;
      for (const DiagMessage& m : diag.messages) {
        if (m.text.find(text) != std::string::npos) {
          notify(code == DRVERR_FAILOVER_COMPLETED ? 16 : 17);
          return SQL_ERROR;
        }
      }
    }
  }
  return rc;
}

// Kinds 3 to 5 once the handle is admitted: the handler runs inside the
// connection's lock and, unless the back end is thread-safe, the global
// driver lock.
SQLRETURN run_on_connection(const ApiDescBase& desc, ApiKind kind, void* record, Connection* conn,
                            bool hasHandler, CallRef<SQLRETURN(void*)> run) {
  OdbcLayer& layer = odbc_layer();
  DiagState* diag = diag_of(kind, record);
  if (desc.clearsDiagnostics) Diag_Clear(*diag);
  SQLRETURN rc;
  {
    conn->gate.pass();  // closed while the connection's branch is prepared
    std::lock_guard connection_guard(conn->lock);
    bool driver_lock = !layer.threadSafe.load();
    if (driver_lock) layer.driverLock.lock();
    rc = run_handler(kind, record, hasHandler, run);
    if (driver_lock) layer.driverLock.unlock();
  }
  if (kind == ApiKind::Connection && conn->signature == SIGNATURE_FREED) {
    // The handler freed the connection; nothing else may touch it.
    Conn_Release(conn);
    return rc;
  }
  if (rc != SQL_SUCCESS && conn->failoverCallback && desc.clearsDiagnostics)
    rc = failover_check(*diag, *conn, rc);
  Conn_EndCall(conn);
  return rc;
}

// A diagnostic read on a connection whose call is running: the handler reads
// a stand-in record of the same kind whose only record is the refusal.
SQLRETURN busy_diagnostics(ApiKind kind, void* record, bool hasHandler,
                           CallRef<SQLRETURN(void*)> run) {
  switch (kind) {
    case ApiKind::Connection: {
      Connection standin;
      standin.environment = static_cast<Connection*>(record)->environment;
      standin.diag.pendingError = DRVERR_SEQUENCE;
      return run_handler(kind, &standin, hasHandler, run);
    }
    case ApiKind::Statement: {
      Statement standin;
      standin.connection = static_cast<Statement*>(record)->connection;
      standin.diag.pendingError = DRVERR_SEQUENCE;
      return run_handler(kind, &standin, hasHandler, run);
    }
    default: {
      Descriptor standin;
      standin.connection = Desc_Connection(*static_cast<Descriptor*>(record));
      standin.diag.pendingError = DRVERR_SEQUENCE;
      return run_handler(kind, &standin, hasHandler, run);
    }
  }
}

// Waits, the global handle lock released meanwhile, for some call of a
// connection to end, unless `conn`'s call ended since it was found busy.
// The count goes up before the look, so a call that ends after the look
// sees it and signals (Conn_EndCall). The time-out only bounds a wake-up
// lost to a call that ended without the global lock.
void wait_for_a_call(std::unique_lock<kv::platform::RankedMutex>& global, const Connection& conn) {
  OdbcLayer& layer = odbc_layer();
  layer.callWaiters.fetch_add(1);
  if (conn.busyHandle.load() != nullptr) layer.callEnded.wait_for(global, std::chrono::milliseconds(20));
  layer.callWaiters.fetch_sub(1);
}

// A call on a statement or descriptor that is itself inside a call on
// another thread waits for it, unless the application enabled
// asynchronous execution on the statement: only then may it be told
// SQL_STILL_EXECUTING (the Driver Manager otherwise believes an
// asynchronous call is pending and refuses every later one).
bool waits_for_itself(ApiKind kind, void* record) {
  return kind != ApiKind::Statement || static_cast<Statement*>(record)->asyncEnable == 0;
}

SQLRETURN dispatch(const ApiDescBase& desc, SQLHANDLE handle, bool hasHandler,
                   CallRef<SQLRETURN(void*)> run) {
  OdbcLayer& layer = odbc_layer();
  std::unique_lock global(layer.globalHandleLock);
  switch (desc.kind) {
    case ApiKind::None:
      return run_handler(ApiKind::None, nullptr, hasHandler, run);

    case ApiKind::Environment: {
      auto* env = lookup<Environment>(layer.environments, handle, SIGNATURE_ENVIRONMENT);
      if (!env) return SQL_INVALID_HANDLE;
      if (desc.clearsDiagnostics) Diag_Clear(env->diag);
      return run_handler(ApiKind::Environment, env, hasHandler, run);
    }

    case ApiKind::Connection:
      for (;;) {  // the handle is looked up again after every wait
        auto* conn = lookup<Connection>(layer.connections, handle, SIGNATURE_CONNECTION);
        if (!conn) return SQL_INVALID_HANDLE;
        void* expected = nullptr;
        if (conn->busyHandle.compare_exchange_strong(expected, conn)) {
          global.unlock();
          return run_on_connection(desc, ApiKind::Connection, conn, conn, hasHandler, run);
        }
        if (desc.waitsForConnection) {
          wait_for_a_call(global, *conn);
          continue;
        }
        if (desc.answersWhileBusy) {
          global.unlock();
          return busy_diagnostics(ApiKind::Connection, conn, hasHandler, run);
        }
        conn->diag.pendingError = DRVERR_SEQUENCE;
        return SQL_ERROR;
      }

    case ApiKind::Statement:
    case ApiKind::Descriptor:
      for (;;) {
        void* record;
        DiagState* diag;
        Connection* conn;
        if (desc.kind == ApiKind::Statement) {
          auto* stmt = lookup<Statement>(layer.statements, handle, SIGNATURE_STATEMENT);
          if (!stmt) return SQL_INVALID_HANDLE;
          record = stmt, diag = &stmt->diag, conn = stmt->connection;
        } else {
          auto* d = lookup<Descriptor>(layer.descriptors, handle, SIGNATURE_DESCRIPTOR);
          if (!d) return SQL_INVALID_HANDLE;
          record = d, diag = &d->diag, conn = Desc_Connection(*d);
        }
        if (!conn) return SQL_INVALID_HANDLE;
        void* expected = nullptr;
        if (conn->busyHandle.compare_exchange_strong(expected, record)) {
          global.unlock();
          return run_on_connection(desc, desc.kind, record, conn, hasHandler, run);
        }
        if (desc.answersWhileBusy && expected != record) {
          global.unlock();
          return busy_diagnostics(desc.kind, record, hasHandler, run);
        }
        if (expected == record ? waits_for_itself(desc.kind, record) : desc.waitsForConnection) {
          wait_for_a_call(global, *conn);
          continue;
        }
        if (expected == record) return SQL_STILL_EXECUTING;
        diag->pendingError = DRVERR_SEQUENCE;
        return SQL_ERROR;
      }
  }
  return SQL_ERROR;  // not reached: the kind was checked
}

}  // namespace

void Conn_EndCall(Connection* conn) {
  OdbcLayer& layer = odbc_layer();
  conn->busyHandle.store(nullptr);
  if (layer.callWaiters.load() == 0) return;  // nobody counted: a later look sees it idle
  {
    // A waiter counted looks at the connection and waits under the global
    // lock: once it is taken here, the waiter is waiting or has seen it idle.
    std::lock_guard global(layer.globalHandleLock);
  }
  layer.callEnded.notify_all();
}

bool Handle_FromSql(SQLHANDLE handle, uint32_t* value) {
  auto bits = reinterpret_cast<uintptr_t>(handle);
  if (bits > 0xFFFFFFFFu) return false;
  *value = static_cast<uint32_t>(bits);
  return true;
}

const char* ReturnCodeName(SQLRETURN rc) {
  switch (rc) {
    case SQL_SUCCESS:
      return "SUCCESS";
    case SQL_SUCCESS_WITH_INFO:
      return "SUCCESS_WITH_INFO";
    case SQL_STILL_EXECUTING:
      return "STILL_EXECUTING";
    case SQL_NEED_DATA:
      return "NEED_DATA";
    case SQL_NO_DATA:
      return "NO_DATA_FOUND";
    case SQL_INVALID_HANDLE:
      return "INVALID_HANDLE";
    case SQL_ERROR:
      return "ERROR";
    default:
      return "UNKNOWN_ERROR";
  }
}

SQLRETURN CallODBC_Dispatch(const ApiDescBase& desc, ApiKind recordKind, SQLHANDLE handle,
                            bool hasHandler, CallRef<std::string(const char*)> format,
                            CallRef<SQLRETURN(void*)> run) {
  if (!OdbcLayer_Attach()) return SQL_ERROR;
  trace_entry(desc, handle, format);
  SQLRETURN rc;
  if (desc.kind != recordKind) {
    Trace_Write("CallODBC: internal error");
    rc = SQL_ERROR;
  } else {
    rc = dispatch(desc, handle, hasHandler, run);
  }
  trace_exit(desc, rc);
  return rc;
}
