// Statement analysis and cursor preparation: when a statement is prepared
// the cursor library analyses its text, finds its tables and key columns,
// refuses what it cannot emulate, downgrades what it can only serve as a
// static read-only cursor; at execute a static read-only SELECT is read
// whole into the static cache.
#pragma once

#include "drv_dvz/backend_records.h"
#include "scrs/cursor_context.h"

// The analysis and cursor choice after the back end prepared text.
int scs_p_PrepareCursor(BackendStatement* statement, const char* text);
// Switches the cursor to static and read-only through the back end: 0 or
// 43 (S1C00) when the back end refuses.
int scs_p_ChangeCursorType(CursorContext* context);
// Execute: the back end runs the prepared statement, then a static
// read-only SELECT is read whole.
int scs_p_Execute(BackendStatement* statement);
// Whether the statement's rows are served from the static cache.
bool scs_ServedFromCache(const CursorContext& context);
