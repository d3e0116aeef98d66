// The large-client back end's operations table and its registration.
#pragma once

#include "odbc/driver_ops.h"

// The table: the operations this back end has; empty slots answer "not
// supported" through the cursor library's copy.
const DriverOps& DVZ_Operations();
// Fills the back-end record with the table and the connect handler.
int DVZ_RegisterLargeClient(BackendRecord* record);
