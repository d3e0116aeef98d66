// The test back end's statements: a tiny command language over an
// in-memory table store, results with cells of every internal value type,
// the type catalogue and cancel.
#pragma once

#include <cstdint>

#include "odbc/driver_ops.h"

struct BackendConnection;

namespace kvtest {

// Fills the statement slots of the back end's table.
void add_statement_ops(DriverOps& ops);
// Fills DRV_DescribeAll over the DRV_DescribeCols already in the table.
void add_describe_all(DriverOps& ops);

// True for a handle of one of the back end's statements.
bool is_statement(BackendHandle h);

// The statement forms of the generic slots (options, errors).
int statement_get_info(BackendHandle h, OptionId option, void* value, int32_t bufferLength,
                       int16_t* outLength);
// `updatable`: the connection keeps lock concurrency (UpdatableCursors).
int statement_set_option(BackendHandle h, OptionId option, const void* value, bool updatable);
// The connection a statement was made on, or null.
BackendConnection* statement_connection(BackendHandle h);
int statement_get_errors(BackendHandle h, DrvMessages* out);

}  // namespace kvtest
