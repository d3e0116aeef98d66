// What the database access layer reads of the session's startup values and
// of its neighbours not built yet, in one place.
#pragma once

#include <span>

#include "devevoza/dbaccess/db_types.h"

struct DbConnectRecord;
enum class StartupKey : int;

namespace dbaccess {

// The usable slots: -h plus 2 (-h clamped to 1..240).
int dbStartupSlotCount();
// Whether a session-wide flag parameter (-ntp, -fldisable) was given.
bool dbStartupFlag(StartupKey key);
// Whether a database flag parameter (-z1, -z2) was given for the connection.
bool dbConnectionFlag(const DbConnectRecord* connection, const char* name);

// The type providers in force (the built-in table, or a test's).
std::span<const DbTypeProvider, kDbTypeProviders> dbTypeProviders();

}  // namespace dbaccess

// The shared control a database context refers to (null for a null
// context). The database context is built with the DEVEVOZA connect.
DbSharedControl* dbContextSharedControl(DbEnvironment* database);
