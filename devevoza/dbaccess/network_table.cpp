// A remote connection's close from the session's side: the slot whose
// connection record it is, closed through the network client.
#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/layer_state.h"
#include "devevoza/dbaccess/net/ncs.h"

int ncsDisconnect(DbConnectRecord* connection, int reason) {
  int number = -1;
  dbaccess::forEachSlot([&](DbSlot& slot) {
    if (connection && slot.connection == connection) number = slot.number;
  });
  if (number >= 0) ncsDisconnect(number, reason);
  return 0;
}
