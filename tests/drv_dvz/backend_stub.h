#pragma once

#include "odbc/driver_ops.h"

// The shared operations in a back-end table, as the test program registers it.
const DriverOps& stub_table();
