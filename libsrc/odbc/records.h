// The ODBC objects behind the four kinds of handle, as far as the
// dispatcher and the environment functions use them. Each record begins with
// its signature, which the dispatcher checks after the handle lookup; a
// freed record has the signature -1.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "odbc/diag_state.h"
#include "odbc/driver_ops.h"
#include "platform/lock.h"

inline constexpr int32_t SIGNATURE_ENVIRONMENT = 0x3144;
inline constexpr int32_t SIGNATURE_CONNECTION = 0x3244;
inline constexpr int32_t SIGNATURE_STATEMENT = 0x3344;
inline constexpr int32_t SIGNATURE_DESCRIPTOR = 0x3444;
inline constexpr int32_t SIGNATURE_FREED = -1;

struct Connection;

struct Environment {
  int32_t signature = SIGNATURE_ENVIRONMENT;
  uint32_t handle = 0;
  DiagState diag;
  int state = 0;                      // 1 allocated, 2 open, 0 freed
  Environment* next = nullptr;        // process list
  Connection* connections = nullptr;  // newest first
  uint32_t sequence = 0;              // the process counter when created
  uint32_t connectionCounter = 0;
  int32_t connectionPooling = 0;  // SQL_ATTR_CONNECTION_POOLING
  int32_t cpMatch = 0;            // SQL_ATTR_CP_MATCH
  int32_t odbcVersion = 2;        // SQL_ATTR_ODBC_VERSION: 2, 3 or 380
  int32_t outputNts = 1;          // SQL_ATTR_OUTPUT_NTS
};

// ODBC version 3 means "3 or more" (SQL_OV_ODBC3_80 included).
inline bool Env_IsOdbc3(const Environment& env) { return env.odbcVersion >= 3; }

// The type table a back end hands over through GetOpTable (type 1 at open):
// rows of three 32-bit values {SQL type code, mask, conversion mask}, owned
// by the back end and kept for the life of the connection.
struct TypeTable {
  int16_t type = 0;               // in: the kind asked for
  int32_t count = 0;              // out: rows
  const int32_t* rows = nullptr;  // out: 3 x count values
};

// What the back end declared when the connection opened (its capability
// word, or the single items asked one by one).
struct ConnCapabilities {
  bool needBind = false;         // 0x1
  bool hasMoreRes = false;       // 0x2
  bool hasParamOp = false;       // 0x4
  bool hasScrlCurs = false;      // 0x8
  bool hasDynMixCurs = false;    // 0x10
  bool hasV2DAE = false;         // 0x20
  bool spOutDeferFetch = false;  // 0x40
  bool hasExecute2 = false;      // 0x80
  bool cap200 = false;           // 0x200
  bool describeAll = false;      // 0x400: attribute lists with DRV_DescribeAll
  bool cap800 = false;           // 0x800
  bool cap1000 = false;          // 0x1000
  bool xa = false;               // 0x2000
  bool failover = false;         // 0x4000
};

// Connection flag bits.
enum : uint32_t {
  CONN_NO_LOGIN_BOX = 1u << 0,
  CONN_READ_ONLY = 1u << 1,
  CONN_AUTOCOMMIT = 1u << 2,
  CONN_ASYNC_ENABLE = 1u << 3,
  CONN_INCLUDE_VIEWS = 1u << 8,
  CONN_INCLUDE_ALL = 1u << 9,
};

// Called by the dispatcher's failover check with 16 (completed) or 17
// (aborted), the context, and 0.
using FailoverCallback = void (*)(int event, void* context, void* reserved);

struct Connection {
  Connection()
      : lock(kv::platform::LockRank::Connection, "connection"),
        xaLock(kv::platform::LockRank::Connection, "connection XA") {}

  int32_t signature = SIGNATURE_CONNECTION;
  uint32_t handle = 0;
  DiagState diag;
  int state = 1;               // 1 allocated, 2 connected, 0 freed
  Connection* next = nullptr;  // in the environment's list
  Environment* environment = nullptr;
  uint32_t number = 0;  // within its environment
  // What the data-source setup gathered (empty when absent). The password
  // never goes into a trace line, a log line or a diagnostic.
  std::string dsn;  // data-source section name
  std::string user;
  std::string password;
  std::string database;
  std::string databaseOptions;
  std::string host;
  std::string port;
  std::string tableViewFile;
  std::string serverOptions;
  std::string protocol;
  std::string applicationName;
  uint32_t flags = CONN_AUTOCOMMIT;
  int32_t loginTimeout = 120;  // seconds
  std::string translateLibrary;
  uint32_t translateOption = 0;
  int32_t isolation = 0;  // 0 until set or read from the back end
  // The back end's registration at open: its flags and the connection's own
  // copy of its operations table (every empty slot answers "not capable").
  BackendRecord backend{0, nullptr};
  DriverOps ops{};
  BackendHandle server = 0;
  BackendHandle backendConnection = 0;
  TypeTable typeTable;
  int32_t asyncEnable = 0;  // SQL_ATTR_ASYNC_ENABLE, copied into new statements
  ConnCapabilities caps;
  // Wide values sent to the back end are narrowed to UTF-8 first.
  bool wideToAnsi = false;
  // The record whose call is running on the connection (the connection, one
  // of its statements or descriptors), or null. Set under the global handle
  // lock, cleared by the thread that set it; read by other threads.
  std::atomic<void*> busyHandle{nullptr};
  FailoverCallback failoverCallback = nullptr;
  void* failoverContext = nullptr;
  kv::platform::RankedMutex lock;    // one call at a time
  kv::platform::RankedMutex xaLock;  // around back-end XA calls
};

struct Statement {
  int32_t signature = SIGNATURE_STATEMENT;
  uint32_t handle = 0;
  DiagState diag;
  Connection* connection = nullptr;
  int64_t rowCount = 0;   // rows the last statement affected or produced
  bool isSelect = false;  // the prepared text is a SELECT
};

struct Descriptor {
  int32_t signature = SIGNATURE_DESCRIPTOR;
  uint32_t handle = 0;
  DiagState diag;
  // An application-allocated descriptor has its connection; a statement's
  // own descriptor has its statement.
  Connection* connection = nullptr;
  Statement* statement = nullptr;
};

inline Connection* Desc_Connection(const Descriptor& desc) {
  return desc.connection ? desc.connection : desc.statement ? desc.statement->connection : nullptr;
}
