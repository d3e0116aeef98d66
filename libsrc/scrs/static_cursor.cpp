/*
 * Hands out rowsets of a query result that is read in full once. SS_GetRsltSet empties the old
 * state and fills the cache and its window, and SS_RowsetGet then copies rows out of that window,
 * loading it again around the wanted row when the cache is on file. Between sequential calls
 * nextRow holds the position, and a reset brings it back to 0.
 */
#include "scrs/static_cursor.h"

#include <algorithm>
#include <cstdlib>

#include "odbc/error_table.h"
#include "scrs/dataset_rows.h"
#include "util/log.h"

namespace {

constexpr int64_t kShortRead = -2;

}  // namespace

int SS_DataNew(ScrStaticData** data) {
  *data = static_cast<ScrStaticData*>(std::calloc(1, sizeof(ScrStaticData)));
  if (!*data) return DRVERR_MEMORY;
  DSC_Init(&(*data)->cache);
  return DRV_OK;
}

void SS_DataReset(ScrStaticData* data) {
  if (!data) return;
  DatasetFree(&data->window);
  DSC_Close(&data->cache);
  DSC_Init(&data->cache);
  data->windowStart = 0;
  data->nextRow = 0;
  data->rowCount = 0;
}

void SS_DataFree(ScrStaticData** data) {
  if (!*data) return;
  SS_DataReset(*data);
  std::free(*data);
  *data = nullptr;
}

int SS_GetRsltSet(ScrStaticData* data, const DriverOps& ops, BackendHandle statement,
                  int64_t* rowCount) {
  SS_DataReset(data);
  int64_t total = 0;
  int rc = DSC_Fill(&data->cache, ops, statement, &data->window, &total);
  if (rc != DRV_OK && rc != DRVERR_COMPLETED_WITH_WARNING) {
    util_log(3, "sc_s3", __LINE__, "SS_GetRsltSet: Could not fill dataset cache");
    return rc;
  }
  // A result on file starts with no window; SS_RowsetGet loads one for the row it needs.
  if (data->cache.state == DSC_ON_FILE) data->windowStart = -1;
  data->rowCount = total;
  if (rowCount) *rowCount = total;
  return rc;  // with the server's notices met on the way, a warning
}

int SS_RowsetGet(ScrStaticData* data, int64_t first, int32_t count, Dataset* out) {
  DatasetFree(out);
  if (data->nextRow == kShortRead || count <= 0) return DRV_OK;
  const int64_t row = first == -1 ? data->nextRow : first;
  int32_t copied = 0;
  // With 10 rows, row 8 and count 5, wanted is 2; a row at or past the end gives 0, so the loop is
  // skipped and out stays empty.
  const int32_t wanted = static_cast<int32_t>(
      std::clamp<int64_t>(data->rowCount - std::max<int64_t>(row, 0), 0, count));
  // A window cut short by its memory limit is loaded again past its end.
  while (row >= 0 && copied < wanted) {
    const int64_t at = row + copied;
    if (data->cache.state == DSC_ON_FILE)
      if (int rc = DSC_WindowLoad(&data->cache, at, wanted - copied, &data->windowStart,
                                  &data->window);
          rc != DRV_OK)
        return rc;
    // Row 100 in a window of 50 rows that starts at 64 has offset 36, so at most 14 rows are
    // available and the next pass goes on at row 114.
    const int64_t offset = at - data->windowStart;
    const int32_t available = static_cast<int32_t>(
        std::clamp<int64_t>(data->window.rowCount - offset, 0, wanted - copied));
    if (available == 0) break;
    if (copied == 0) {
      Dataset* target = out;
      if (int rc = DatasetCloneLayout(&target, &data->window, wanted); rc != DRV_OK) return rc;
    }
    for (int32_t i = 0; i < available; ++i)
      if (int rc = DatasetCopyRow(out, &data->window, copied + i, static_cast<int32_t>(offset + i),
                                  false);
          rc != DRV_OK) {
        DatasetFree(out);
        return rc;
      }
    copied += available;
  }
  // A full rowset moves on even when it ends on the last row: 10 rows read by 5 leave nextRow at
  // 10, and only the next call, which copies nothing, sets -2.
  if (first == -1)
    data->nextRow = copied == count ? data->nextRow + count : kShortRead;
  else
    data->nextRow = first;
  return DRV_OK;
}
