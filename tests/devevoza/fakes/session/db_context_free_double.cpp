// Test double of the release of a database connection record, for programs
// that link the connection manager over the parameter parser's double; a
// program with the real parser takes its release.
#include "devevoza/session/db_connect.h"
#include "fake_calls.h"

void dbctxFree(DbConnectRecord* record) { dvzfake::record("dbctxFree", {static_cast<const void*>(record)}); }
