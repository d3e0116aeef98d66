// Commit and rollback of one connection or of every connection of an
// environment (SQLEndTran, SQLTransact).
#pragma once

#include <sql.h>

#include "odbc/records.h"

// The connection form, under the connection's lock and the driver lock.
SQLRETURN EndTran_Connection(Connection* conn, SQLUSMALLINT completion);

// The environment form, entered under the global handle lock. It marks every
// connection busy, releases the global handle lock, commits or rolls back
// each connection under its own lock and the driver lock, and takes the
// global handle lock again before it returns. A failure of any connection
// makes the call fail; the environment carries the last failure's code and
// the connection keeps the back end's texts and its own pending error.
SQLRETURN EndTran_Environment(Environment* env, SQLUSMALLINT completion);
