// Optimistic concurrency by values: with every rowset the cursor library
// reads the current values of the compared columns (the table's columns,
// long ones left out) of its rows; a positioned UPDATE or DELETE then adds
// one comparison per column to its WHERE clause, so a row another user
// changed since the fetch is not found and reports an error status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "odbc/dataset.h"
#include "odbc/driver_ops.h"

struct CursorContext;

// Marks a row of the compared values whose row was not found again (its
// first cell's indicator).
inline constexpr int16_t SCS_COMPARED_MISSING = -4;

// True when positioned statements of the cursor compare values.
bool scs_ComparesValues(const CursorContext& context);
// After a rowset of `rows` rows was fetched (the state's first row set):
// the compared values of its rows, one row each, into the context. 0, or
// the back end's code, 15 or 16.
int scs_p_GetOptConcColVals(CursorContext* context, const DriverOps& ops, int32_t rows);
// The compared column names, in the order of the values' columns.
std::vector<std::string> scs_ComparedNames(const CursorContext& context);
// The compared columns' entries (ScrColumnEntry) in the same order, or null.
const struct VArray* scs_ComparedColumns(const CursorContext& context);
