/*
 * Keeps the process-wide list of environments and tears down the connections each one holds. State
 * goes from 1 in Env_New to 2 in Env_Open and back to 1 in Env_Close. Env_Free does not walk the
 * connections, so Env_Close has to come first while any remain.
 */
#include "odbc/environment.h"

#include "odbc/descriptor.h"
#include "odbc/driver_load.h"

namespace {

void unlink(Environment*& head, Environment* item) {
  // Walking the links rather than the records lets the head be removed like any other item.
  for (Environment** link = &head; *link; link = &(*link)->next) {
    if (*link == item) {
      *link = item->next;
      item->next = nullptr;
      return;
    }
  }
}

}  // namespace

Environment* Env_New() {
  OdbcLayer& layer = odbc_layer();
  OdbcLayer_DetachAtExit();
  auto* env = new Environment;
  env->state = 1;
  env->sequence = ++layer.environmentCounter;
  env->next = layer.environmentList;
  layer.environmentList = env;
  return env;
}

void Env_Open(Environment* env) {
  if (env->state == 1) env->state = 2;
}

void Env_Close(Environment* env, bool disconnected) {
  if (env->state != 2) return;
  // Rereads the head each pass, so the calls below must take conn off the list.
  while (Connection* conn = env->connections) {
    if (!disconnected) Conn_DisconnectForGood(conn);
    // After a disconnect the back end refused, its descriptors are still
    // there: they must not outlive the record they point to.
    Conn_FreeDescriptors(conn);
    Conn_Free(conn);
    Conn_Release(conn);
  }
  env->state = 1;
}

void Env_Free(Environment* env) {
  OdbcLayer& layer = odbc_layer();
  unlink(layer.environmentList, env);
  env->diag = DiagState{};
  env->signature = SIGNATURE_FREED;
  env->state = 0;
  // Needs env->handle, so it precedes the delete.
  HM_Remove(&layer.environments, env->handle);
  delete env;
}

bool Env_HasBusyConnection(const Environment& env) {
  for (const Connection* conn = env.connections; conn; conn = conn->next)
    if (conn->busyHandle.load() != nullptr) return true;
  return false;
}
