// The handlers that create and free connection, statement and descriptor
// handles (SQLAllocConnect, SQLAllocStmt, SQLFreeConnect and the forms of
// SQLAllocHandle and SQLFreeHandle). Each leaves its failure as the pending
// error of the handle it was called on.
#pragma once

#include <sql.h>

#include "odbc/records.h"

// Under the global handle lock (an environment call).
SQLRETURN Handle_AllocConnect(Environment* env, SQLHANDLE* output);
// Under the connection's lock and the driver lock; takes the global handle
// lock around unlinking the connection. The dispatcher releases the record.
SQLRETURN Handle_FreeConnect(Connection* conn);

// Under the connection's lock and the driver lock; the statement and
// descriptor maps change under the global handle lock. A statement handle
// is 0 in the output unless the call succeeds; freeing always succeeds.
SQLRETURN Handle_AllocStmt(Connection* conn, SQLHANDLE* output);
SQLRETURN Handle_FreeStmt(Statement* stmt);
// An application descriptor on an open connection; only such a descriptor
// can be freed (a statement's own give S1017).
SQLRETURN Handle_AllocDesc(Connection* conn, SQLHANDLE* output);
SQLRETURN Handle_FreeDesc(Descriptor* desc);
