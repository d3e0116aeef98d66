// Environment entry points and their handlers: allocate, free, and the
// environment attributes. SQLAllocHandle and SQLFreeHandle pick their
// descriptor by handle type.
#include <mutex>
#include <vector>

#include "odbc/driver_load.h"
#include "odbc/entry.h"
#include "odbc/environment.h"
#include "odbc/error_table.h"
#include "odbc/handle_alloc.h"

namespace {

// Allocates an open environment of the given ODBC version and enters it in
// the map. There is no handle to carry a diagnostic when this fails.
SQLRETURN alloc_environment(SQLHANDLE* output, int32_t odbcVersion, const char* failure) {
  // Checked before anything is allocated, so a null output leaves nothing to release. Past this
  // point the output is set to null first, and a failing call leaves the application with a null
  // handle.
  if (!output) return SQL_ERROR;
  *output = SQL_NULL_HANDLE;
  Environment* env = Env_New();
  Env_Open(env);
  // Set before the insertion, so the environment already has its version when it becomes reachable
  // through the map.
  env->odbcVersion = odbcVersion;
  uint32_t handle = 0;
  // State 2 is what a successful Env_Open leaves behind. The test short-circuits, so an
  // environment that did not open is never entered in the map.
  if (env->state != 2 || HM_Insert(&odbc_layer().environments, &handle, env) != 0) {
    // Only a failed open is traced. A failed insertion returns the same SQL_ERROR without this
    // message.
    if (env->state != 2) Trace_Printf("%s", failure);
    Env_Free(env);
    return SQL_ERROR;
  }
  // The application receives the map's 32-bit key converted to a handle, not the address of the
  // Environment. The key is also kept in the record.
  env->handle = handle;
  *output = Handle_ToSql(handle);
  return SQL_SUCCESS;
}

// The two ways to allocate differ in the starting version: SQLAllocEnv gives ODBC 2 behaviour and
// SQLAllocHandle gives ODBC 3. SQLSetEnvAttr can change it afterwards.
SQLRETURN AllocEnv(SQLHENV* output) {
  return alloc_environment(output, SQL_OV_ODBC2, "SQLAllocEnv: EnvrOpen failed");
}

// The input handle is ignored, since an environment has no parent.
SQLRETURN AllocHandleEnv(SQLHANDLE /*input*/, SQLHANDLE* output) {
  return alloc_environment(output, SQL_OV_ODBC3,
                           "SQLAllocHandle (SQL_HANDLE_ENV): EnvrOpen failed");
}

// Frees the environment and its connections. Each connection is marked busy
// and disconnected under its own lock with the global handle lock released;
// the lock is taken again for the list and map changes.
SQLRETURN FreeEnv(Environment* env) {
  OdbcLayer& layer = odbc_layer();
  // Checked while the global lock is still held and before any connection is marked, so a refusal
  // leaves the environment and its connections as they were.
  if (Env_HasBusyConnection(*env)) {
    env->diag.pendingError = DRVERR_SEQUENCE;
    return SQL_ERROR;
  }
  // The list is copied because the loop below runs without the global lock, when env->connections
  // must not be walked. Marking each connection busy before the unlock keeps it claimed during
  // that gap.
  std::vector<Connection*> connections;
  for (Connection* conn = env->connections; conn; conn = conn->next) {
    conn->busyHandle.store(env);
    connections.push_back(conn);
  }
  // The handler is entered with this lock held and must return with it held. That is why it is
  // taken again below, and why the early refusal returns without unlocking.
  layer.globalHandleLock.unlock();
  for (Connection* conn : connections) {
    std::lock_guard connection_guard(conn->lock);
    // Read once into a local, so the unlock always matches the lock even if threadSafe changes
    // during the disconnect. The driver lock is taken inside the connection's lock, and both are
    // released before the global lock is requested again.
    bool driver_lock = !layer.threadSafe.load();
    if (driver_lock) layer.driverLock.lock();
    Conn_DisconnectForGood(conn);  // failures are ignored: the environment goes anyway
    if (driver_lock) layer.driverLock.unlock();
  }
  layer.globalHandleLock.lock();
  // Disconnected above; a disconnect the back end refused is not tried
  // again here, outside the connection's locks.
  Env_Close(env, true);
  // The record is gone after this, so nothing may use env once the handler returns.
  Env_Free(env);
  return SQL_SUCCESS;
}

SQLRETURN SetEnvAttr(Environment* env, SQLINTEGER attribute, SQLPOINTER value,
                     SQLINTEGER /*length*/) {
  // These attributes are integers carried in the pointer itself, not behind it. An application
  // passing (SQLPOINTER)3 for the version gives number 3, which is SQL_OV_ODBC3.
  auto number = static_cast<SQLINTEGER>(reinterpret_cast<intptr_t>(value));
  // Values outside the ranges are ignored, and so are unknown attributes.
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      // A value such as 4 matches none of the three, so the earlier version stays in force.
      if (number == SQL_OV_ODBC2 || number == SQL_OV_ODBC3 || number == SQL_OV_ODBC3_80)
        env->odbcVersion = number;
      break;
    case SQL_ATTR_CONNECTION_POOLING:
      if (number >= 0 && number <= 2) env->connectionPooling = number;
      break;
    case SQL_ATTR_CP_MATCH:
      if (number == 0 || number == 1) env->cpMatch = number;
      break;
    case SQL_ATTR_OUTPUT_NTS:
      if (number == 0 || number == 1) env->outputNts = number;
      break;
    default:
      break;
  }
  // Ignored values and unknown attributes also end here, so success does not prove that anything
  // was stored.
  return SQL_SUCCESS;
}

// GetEnvAttr answers this attribute with a constant 2. SetEnvAttr has no case for it, so setting
// it has no effect.
constexpr SQLINTEGER kEnvAttr1056 = 1056;

SQLRETURN GetEnvAttr(Environment* env, SQLINTEGER attribute, SQLPOINTER value,
                     SQLINTEGER /*bufferLength*/, SQLINTEGER* /*stringLength*/) {
  // With nowhere to write, the call succeeds without looking at the attribute.
  if (!value) return SQL_SUCCESS;
  // Every supported attribute is written as a whole SQLINTEGER, so the buffer must have room for
  // one. The buffer length is not consulted and the length output is not filled in.
  auto* out = static_cast<SQLINTEGER*>(value);
  switch (attribute) {
    case SQL_ATTR_ODBC_VERSION:
      *out = env->odbcVersion;
      break;
    case SQL_ATTR_CONNECTION_POOLING:
      *out = env->connectionPooling;
      break;
    case SQL_ATTR_CP_MATCH:
      *out = env->cpMatch;
      break;
    case SQL_ATTR_OUTPUT_NTS:
      *out = env->outputNts ? 1 : 0;
      break;
    case kEnvAttr1056:
      *out = 2;
      break;
    // An unknown attribute leaves the application's variable unchanged and still reports success.
    default:
      break;
  }
  return SQL_SUCCESS;
}

// The record type void goes with ApiKind::None: there is no handle to look up, and the arguments
// start at once.
constexpr ApiDesc<void, SQLHENV*> apiAllocEnv{{"AllocEnv", "phenv=%lX", true, ApiKind::None},
                                              &AllocEnv};
// The input handle is passed as an ordinary argument here, because a void record has no handle
// position. The format has no conversions, only the fixed handle type.
constexpr ApiDesc<void, SQLHANDLE, SQLHANDLE*> apiAllocHandleEnv{
    {"AllocHandle", "handleType=1", false, ApiKind::None}, &AllocHandleEnv};
// For an allocation the record is the parent, so the environment is the handle looked up and the
// new connection comes back through the output pointer. Statements and descriptors below are
// allocated from a Connection in the same way.
constexpr ApiDesc<Environment, SQLHANDLE*> apiAllocHandleDbc{
    {"AllocHandle", "handleType=2", true, ApiKind::Environment}, &Handle_AllocConnect};
constexpr ApiDesc<Connection, SQLHANDLE*> apiAllocHandleStmt{
    {"AllocHandle", "handleType=3", true, ApiKind::Connection, false, true}, &Handle_AllocStmt};
constexpr ApiDesc<Connection, SQLHANDLE*> apiAllocHandleDesc{
    {"AllocHandle", "handleType=4", true, ApiKind::Connection, false, true}, &Handle_AllocDesc};

// Both ways to free an environment share FreeEnv and differ only in the traced name and arguments.
constexpr ApiDesc<Environment> apiFreeEnv{{"FreeEnv", "", true, ApiKind::Environment}, &FreeEnv};
constexpr ApiDesc<Environment> apiFreeHandleEnv{
    {"FreeHandle", "handleType=1", true, ApiKind::Environment}, &FreeEnv};
constexpr ApiDesc<Connection> apiFreeHandleDbc{
    {"FreeHandle", "handleType=2", true, ApiKind::Connection}, &Handle_FreeConnect};
// Here the record is the object being freed, not its parent. The trailing flags match those used
// to allocate statements and descriptors, while the connection and environment rows leave them at
// their defaults.
constexpr ApiDesc<Statement> apiFreeHandleStmt{
    {"FreeHandle", "handleType=3", true, ApiKind::Statement, false, true}, &Handle_FreeStmt};
constexpr ApiDesc<Descriptor> apiFreeHandleDesc{
    {"FreeHandle", "handleType=4", true, ApiKind::Descriptor, false, true}, &Handle_FreeDesc};

constexpr ApiDesc<Environment, SQLINTEGER, SQLPOINTER, SQLINTEGER> apiSetEnvAttr{
    {"SetEnvAttr", "Attribute=%ld ValuePtr=%lX StringLength=%ld", true, ApiKind::Environment},
    &SetEnvAttr};
constexpr ApiDesc<Environment, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*> apiGetEnvAttr{
    {"GetEnvAttr", "Attribute=%ld ValuePtr=%lX BufferLength=%ld, StringLengthPtr=%lX", true,
     ApiKind::Environment},
    &GetEnvAttr};

}  // namespace

KV_EXPORT SQLRETURN SQL_API SQLAllocEnv(SQLHENV* EnvironmentHandle) {
  return CallODBC(apiAllocEnv, EnvironmentHandle);
}

KV_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle,
                                           SQLHANDLE* OutputHandle) {
  switch (HandleType) {
    case SQL_HANDLE_ENV:
      return CallODBC(apiAllocHandleEnv, InputHandle, OutputHandle);
    case SQL_HANDLE_DBC:
      return CallODBC(apiAllocHandleDbc, InputHandle, OutputHandle);
    case SQL_HANDLE_STMT:
      return CallODBC(apiAllocHandleStmt, InputHandle, OutputHandle);
    case SQL_HANDLE_DESC:
      return CallODBC(apiAllocHandleDesc, InputHandle, OutputHandle);
    default:
      // An unknown type returns before any handler runs, so OutputHandle is not written.
      return SQL_INVALID_HANDLE;
  }
}

KV_EXPORT SQLRETURN SQL_API SQLFreeEnv(SQLHENV EnvironmentHandle) {
  return CallODBC(apiFreeEnv, EnvironmentHandle);
}

KV_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
  switch (HandleType) {
    case SQL_HANDLE_ENV:
      return CallODBC(apiFreeHandleEnv, Handle);
    case SQL_HANDLE_DBC:
      return CallODBC(apiFreeHandleDbc, Handle);
    case SQL_HANDLE_STMT:
      return CallODBC(apiFreeHandleStmt, Handle);
    case SQL_HANDLE_DESC:
      return CallODBC(apiFreeHandleDesc, Handle);
    default:
      return SQL_INVALID_HANDLE;
  }
}

KV_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute,
                                          SQLPOINTER Value, SQLINTEGER StringLength) {
  return CallODBC(apiSetEnvAttr, EnvironmentHandle, Attribute, Value, StringLength);
}

KV_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute,
                                          SQLPOINTER Value, SQLINTEGER BufferLength,
                                          SQLINTEGER* StringLength) {
  return CallODBC(apiGetEnvAttr, EnvironmentHandle, Attribute, Value, BufferLength, StringLength);
}
