// The startup values the layer reads, and the stand-ins for the database
// context of connections the DEVEVOZA connect will make.
#include "devevoza/dbaccess/startup_values.h"

#include <algorithm>

#include "devevoza/dbmgr/dsm.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/startup_params.h"

namespace dbaccess {

int dbStartupSlotCount() { return std::clamp(drargs().databases, 1, 240) + 2; }

bool dbStartupFlag(StartupKey key) { return drargsHas(key); }

bool dbConnectionFlag(const DbConnectRecord* connection, const char* name) {
  return connection && connection->options.count(name) != 0;
}

}  // namespace dbaccess

DbSharedControl* dbContextSharedControl(DbEnvironment* database) {
  return database ? database->control : nullptr;
}
