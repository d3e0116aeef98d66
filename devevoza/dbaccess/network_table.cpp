// The access layer's side of the network client: a remote connection's
// close from the session, and what a lost connection does to its database.
#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/layer_state.h"
#include "devevoza/dbaccess/local_connect.h"
#include "devevoza/dbaccess/net/ncs.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/conn_manager.h"

int ncsDisconnect(DbConnectRecord* connection, int reason) {
  int number = -1;
  dbaccess::forEachSlot([&](DbSlot& slot) {
    if (connection && slot.connection == connection) number = slot.number;
  });
  if (number >= 0) ncsDisconnect(number, reason);
  return 0;
}

void dbNetConnectionLost(int slot, uint32_t flags) {
  if (DbConnEntry* entry = dbFindByNumber(slot); entry && entry->main) entry->main->flags |= flags;
  dbdClearPending(slot);
}

bool dbRemoteEndsWait(int slot) {
  const DbConnEntry* entry = dbFindByNumber(slot);
  return entry && entry->main && (entry->main->flags & 0x0040);
}
