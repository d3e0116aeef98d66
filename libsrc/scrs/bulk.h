// Bulk operations by bookmark (SQLBulkOperations reaching the cursor
// library's DRV_BulkOperations): a bookmark of a static or keyset-driven
// cursor is the row's number in the result, so each names a key row; the
// positioned DELETE and UPDATE run once per bookmark, and a fetch by
// bookmark re-selects the rows into a new rowset in the bookmarks' order.
#pragma once

#include <cstdint>

#include "odbc/dataset.h"
#include "odbc/driver_ops.h"

// DRV_BulkOperations (slot 42). Bookmarks: an array of `count` 64-bit row
// numbers. Operations 5 (update; values dataset one row per bookmark and
// its column list required), 6 (delete) and 7 (fetch; `extra` is a
// Rowset** that receives the new rowset). The status array (one per
// bookmark, malloc'ed, the caller frees it) and the rows changed or
// fetched are handed back. 15 for SQL_ADD, a missing bookmark array or
// values, or a bookmark outside the result.
int scs_DrvBulkOperations(BackendHandle handle, int32_t operation, const void* bookmarks, int64_t count,
                          Dataset* values, const int16_t* columns, int32_t columnCount, uint16_t** statuses,
                          int64_t* rows, void* extra);
