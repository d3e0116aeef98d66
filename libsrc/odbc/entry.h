// Shared by the files of exported entry points.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "odbc/dispatcher.h"

// An exported ODBC function; each driver's version script then decides which
// of them the library really exports.
#define KV_EXPORT extern "C" __attribute__((visibility("default")))
