// The network client's connection table, sized like the slot table. The
// protocol nodes and the remote requests are built with the network
// client; until then a remote connection's close ends in the stand-in.
#include <vector>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/db_types.h"
#include "devevoza/dbaccess/startup_values.h"

namespace {

struct NetworkEntry {
  int connectionId = 0;
};

std::vector<NetworkEntry>& networkTable() {
  static std::vector<NetworkEntry> table;
  return table;
}

}  // namespace

int ncsInit(StorePool* /*pool*/, int /*connections*/, int /*maxMessage*/) {
  networkTable().assign(dbaccess::dbStartupSlotCount(), NetworkEntry{});
  return 0;
}

void ncsShutdown() { networkTable().clear(); }

int ncsDisconnect(DbConnectRecord* /*connection*/, int /*reason*/) {
  dbEntryNotBuilt("network client", "disconnect");
}
