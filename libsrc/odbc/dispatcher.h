// CallODBC: the single road of every ODBC call. It traces the call, checks
// the handle, admits one call at a time per connection, clears the handle's
// diagnostics, takes the locks in their fixed order and runs the handler.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "odbc/records.h"
#include "odbc/trace.h"
#include "odbc/trace_format.h"

// The kind of a call's first argument.
enum class ApiKind : int {
  None = 1,
  Environment = 2,
  Connection = 3,
  Statement = 4,
  Descriptor = 5
};

struct ApiDescBase {
  const char* name;         // without "SQL": "GetInfo", "GetInfoW"
  const char* traceFormat;  // printf-style, of the arguments after the handle
  bool clearsDiagnostics;
  ApiKind kind;
  // SQLGetDiagRec and SQLGetDiagField: on a connection busy with another
  // call they are not refused but read a stand-in record that holds only
  // "function sequence error" (the running call owns the real records). The
  // Driver Manager reads the diagnostics of a refused call at once, while
  // the other call is still running.
  bool answersWhileBusy = false;
  // Allocating and freeing statements and descriptors: on a connection busy
  // with another call they wait for it to end instead of being refused. The
  // Driver Manager cannot survive a refused allocation or free from threads
  // sharing a connection (it then works on the connection's records from
  // several threads at once).
  bool waitsForConnection = false;
};

// One static descriptor per entry point and handle kind. The handler gets
// the validated record and the call's remaining arguments; a null handler
// answers "Driver does not support this function" (IM001).
template <typename Record, typename... Args>
struct ApiDesc : ApiDescBase {
  SQLRETURN (*handler)(Record*, Args...);
};
// Kind None: no record, the handler gets every argument.
template <typename... Args>
struct ApiDesc<void, Args...> : ApiDescBase {
  SQLRETURN (*handler)(Args...);
};

// A borrowed callable, cheap to pass to the non-template part.
template <typename Signature>
class CallRef;
template <typename R, typename... A>
class CallRef<R(A...)> {
 public:
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, CallRef>) CallRef(F& f)
      : object_(&f), call_([](void* o, A... a) -> R { return (*static_cast<F*>(o))(a...); }) {}
  R operator()(A... a) const { return call_(object_, a...); }

 private:
  void* object_;
  R (*call_)(void*, A...);
};

template <typename Record>
constexpr ApiKind RecordKind() {
  if constexpr (std::is_same_v<Record, Environment>)
    return ApiKind::Environment;
  else if constexpr (std::is_same_v<Record, Connection>)
    return ApiKind::Connection;
  else if constexpr (std::is_same_v<Record, Statement>)
    return ApiKind::Statement;
  else if constexpr (std::is_same_v<Record, Descriptor>)
    return ApiKind::Descriptor;
  else
    return ApiKind::None;
}

// The non-template part. `run` is called with the validated record (null
// for kind None); `format` renders the arguments for the trace.
SQLRETURN CallODBC_Dispatch(const ApiDescBase& desc, ApiKind recordKind, SQLHANDLE handle,
                            bool hasHandler, CallRef<std::string(const char*)> format,
                            CallRef<SQLRETURN(void*)> run);

template <typename Record, typename... Args>
SQLRETURN CallODBC(const ApiDesc<Record, Args...>& desc, SQLHANDLE handle,
                   std::type_identity_t<Args>... args) {
  auto format = [&](const char* text) { return Trace_FormatArgs(text, {trace_arg(args)...}); };
  auto run = [&](void* record) -> SQLRETURN {
    return desc.handler(static_cast<Record*>(record), args...);
  };
  return CallODBC_Dispatch(desc, RecordKind<Record>(), handle, desc.handler != nullptr, format,
                           run);
}

template <typename... Args>
SQLRETURN CallODBC(const ApiDesc<void, Args...>& desc, std::type_identity_t<Args>... args) {
  auto format = [&](const char* text) { return Trace_FormatArgs(text, {trace_arg(args)...}); };
  auto run = [&](void*) -> SQLRETURN { return desc.handler(args...); };
  return CallODBC_Dispatch(desc, ApiKind::None, SQL_NULL_HANDLE, desc.handler != nullptr, format,
                           run);
}

// A handle value as the maps know it: false for a value with a bit above 31
// set, which no handle of this driver has.
bool Handle_FromSql(SQLHANDLE handle, uint32_t* value);
// The value an application receives for a handle (all 8 bytes written).
inline SQLHANDLE Handle_ToSql(uint32_t value) {
  return reinterpret_cast<SQLHANDLE>(static_cast<uintptr_t>(value));
}

// Ends a call on a connection: clears its busy mark and wakes the calls
// waiting for it.
void Conn_EndCall(Connection* conn);

// "SUCCESS", "ERROR", ... as the trace names return codes.
const char* ReturnCodeName(SQLRETURN rc);
