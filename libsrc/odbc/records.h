// The ODBC objects behind the four kinds of handle, as far as the
// dispatcher and the environment functions use them. Each record begins with
// its signature, which the dispatcher checks after the handle lookup; a
// freed record has the signature -1.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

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
  BackendRecord backend{0, nullptr};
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
