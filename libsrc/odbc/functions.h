// SQLGetFunctions: which ODBC functions the driver implements, from fixed
// tables (the Driver Manager asks right after connecting).
#pragma once

#include <sql.h>

#include "odbc/records.h"

// id 0: the 100-entry ODBC 2 array; 999: the 250-word ODBC 3 bitmap; an id
// up to 100 its array entry; a larger id its bit. Always SQL_SUCCESS; a null
// output writes nothing.
SQLRETURN Conn_GetFunctions(Connection* conn, SQLUSMALLINT id, SQLUSMALLINT* supported);
