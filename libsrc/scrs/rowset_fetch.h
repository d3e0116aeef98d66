// Rowsets for the scrolling fetch: the cursor library's DRV_ScrollFetch and
// DRV_BlockFetch. A forward-only cursor reads the next rows from the back
// end; a static cursor copies them from its cache, read whole first.
#pragma once

#include <cstdint>

#include "drv_dvz/backend_records.h"
#include "odbc/dataset.h"
#include "odbc/driver_ops.h"

// Reads the rest of a static cursor's result into its cache, once (nothing
// when the cache is complete), and closes the back end's cursor unless it
// holds locks. DRV_OK, DRVERR_COMPLETED_WITH_WARNING when the rows came
// with the server's notices, or the failure.
int scs_CompleteStaticCache(CursorContext* context, const DriverOps& backend, BackendHandle handle);

// Fills a new rowset of the state's rowset size starting at `offset` (a
// positive first row, a negative one counted from the end, 0 the last
// rowset) and hands it to *out. 82 when no row came, 85 before the start,
// 86 after the end.
int scs_p_RowsetFetch(BackendStatement* statement, const DriverOps& backend, Rowset** out,
                      int64_t offset, int64_t* rowsFetched, int64_t* rowCount,
                      int32_t orientation);
