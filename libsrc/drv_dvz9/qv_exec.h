// The statement operations of the SQL-92 back end: prepare, execute (with
// arrays of parameter sets), execute-direct, fetch into a Dataset, the next
// parameter set of a query, the parameter binding records and the refusal
// of piecewise get-data. Server messages reach the application through the
// message lists (DVZ_GetErrors: "[Devevoza Server]%s[SQLSTATE:%s]").
//
// Every operation answers 0 or a DrvError code: 21 unknown handle, 22
// sequence error, 48 parameters missing, 95 a statement other than SELECT
// on a read-only connection, 73 no more results, 15 or 68 with the server's
// messages queued.
#pragma once

#include <cstdint>

#include "odbc/dataset.h"
#include "odbc/driver_ops.h"

struct QvStatement;

// Rewrites the text's escapes (unless the statement's no-scan option is on),
// prepares it and describes its result columns and parameters.
int QV_Prepare(BackendHandle statement, const char* text);
int QV_Execute(BackendHandle statement);
// Attaches the parameter dataset the ODBC layer hands over; the statement
// owns it from then on (record and buffers, freed with free()).
int QV_SetParams(BackendHandle statement, Dataset* params);
// Prepare (when a text is given), attach the parameters, keep the binding
// records, execute; *rowCount gets the rows the statement processed.
int QV_ExecDirect(BackendHandle statement, const char* text, Dataset* params, int32_t count,
                  const ParamBindInfo* info, int64_t* rowCount);
// Keeps a copy of the binding records (the low 16 bits of count).
int QV_BindParams(BackendHandle statement, int32_t count, const ParamBindInfo* info);
// Up to `rows` rows (cut to what the maximum row count still allows) into
// the dataset; 0 rows at the end of the result.
int QV_Fetch(BackendHandle statement, int32_t rows, Dataset* block);
// A query executed with several parameter sets is opened again for the
// next set; 73 when none is left.
int QV_MoreResults(BackendHandle statement);

// DRV_NativeSql: the rewritten text into the buffer, 19 when it had to be
// cut; *length is the full length of the rewritten text.
int QV_NativeSql(BackendHandle connection, const char* text, char* out, int32_t outLength,
                 int32_t* length);

// Runs the prepared statement with the attached parameters: a query is
// opened with its current parameter set, any other statement runs once with
// every set.
int QV_ExecPrepared(QvStatement* statement);

// Number of the "Only SELECT statements are allowed during a read-only
// connection." error.
inline constexpr int QV_ERR_READ_ONLY = 95;
inline constexpr int QV_ERR_WRONG_PARAM_COUNT = 48;
inline constexpr int QV_ERR_INVALID_CURSOR_NAME = 67;    // 34000
inline constexpr int QV_ERR_DUPLICATE_CURSOR_NAME = 69;  // 3C000
