// The handlers that create and free connection handles (SQLAllocConnect,
// SQLFreeConnect and the connection forms of SQLAllocHandle and
// SQLFreeHandle). Each leaves its failure as the pending error of the handle
// it was called on.
#pragma once

#include <sql.h>

#include "odbc/records.h"

// Under the global handle lock (an environment call).
SQLRETURN Handle_AllocConnect(Environment* env, SQLHANDLE* output);
// Under the connection's lock and the driver lock; takes the global handle
// lock around unlinking the connection. The dispatcher releases the record.
SQLRETURN Handle_FreeConnect(Connection* conn);
