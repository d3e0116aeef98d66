// How the enlistment and the XA switch call a back end's XA operation: on
// the connection's own copy of the operations table and back-end handle,
// past the connection's gate, inside its XA lock and, unless the back end is thread-safe,
// the global driver lock every back-end call takes.
#pragma once

#include <mutex>

#include "odbc/driver_load.h"
#include "odbc/records.h"

template <class Op>
int Xa_Call(Connection& conn, Op&& op) {
  OdbcLayer& layer = odbc_layer();
  conn.gate.pass();
  std::lock_guard xa_guard(conn.xaLock);
  const bool driver_lock = !layer.threadSafe.load();
  if (driver_lock) layer.driverLock.lock();
  int rc = op(static_cast<const DriverOps&>(conn.ops), conn.backendConnection);
  if (driver_lock) layer.driverLock.unlock();
  return rc;
}
