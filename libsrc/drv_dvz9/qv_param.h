// Data at execution for the SQL-92 back end: the start of the exchange at
// execute and the DRV_ParamData / DRV_PutData slots, over the shared
// data-at-execution module (drv_dvz/dae). When the last value has arrived
// the statement runs as its execute would have run it: a procedure call
// through QV_ExecCall, any other statement through QV_ExecPrepared.
#pragma once

#include <cstdint>

#include "odbc/driver_ops.h"

struct QvStatement;

// Frees the previous exchange; 102 when a parameter value waits for data
// at execution (the exchange has started), else 0.
int QV_DAEStart(QvStatement* statement);

// Slot 38: the 0-based parameter column and row whose value the
// application sends next; after the last one the statement runs and its
// result is answered. 21 unknown handle, 22 no exchange.
int QV_ParamData(BackendHandle statement, int32_t* index, int64_t* row, uint16_t** rowStatus,
                 int32_t* argument);
// Slot 39: appends a piece to the current value; a second piece of a
// fixed-size value is 22.
int QV_PutData(BackendHandle statement, int32_t internalType, int32_t indicator, const void* value,
               int64_t length);
