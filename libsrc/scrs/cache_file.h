// Cursor cache files: a static cursor's result or a keyset's keys stay in a
// memory Dataset up to 5000 rows or 64 MiB of row data; beyond either the
// rows move to a pair of private temporary files (a data file and an index
// of 64-bit row offsets) and only a window of rows is read back when a
// rowset needs it.
//
// The files are made in $TMPDIR (else the system's temporary directory),
// mode 0600, exclusively, and have no name from the start (O_TMPFILE, or
// unlinked at once where the file system lacks it): none outlives the
// process, and no other user can open them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "odbc/dataset.h"
#include "odbc/driver_ops.h"

inline constexpr int32_t DSC_MEMORY_ROWS = 5000;
inline constexpr int64_t DSC_MEMORY_BYTES = int64_t{64} << 20;
inline constexpr int32_t DSC_FETCH_BLOCK = 200;

enum : int32_t { DSC_CLOSED = 0, DSC_OPEN = 1, DSC_ON_FILE = 2 };

struct DatasetCache {
  int32_t state;
  FILE* data;
  FILE* index;
  int32_t windowSize;  // rows read back at a time
  int64_t rowCount;    // rows on file
};

void DSC_Init(DatasetCache* cache);
int dsc_Open(DatasetCache* cache);
void DSC_Close(DatasetCache* cache);

// Reads the whole result of an executed back-end statement into dataset,
// spilling to the files past the memory limits (the dataset is then left
// empty). *total = rows read. 0, 15 or the back end's fetch code.
int DSC_Fill(DatasetCache* cache, const DriverOps& ops, BackendHandle statement, Dataset* dataset,
             int64_t* total);
// Makes rows [first, first + count) available in dataset, whose first row
// is row *windowStart of the result.
int DSC_WindowLoad(DatasetCache* cache, int64_t first, int32_t count, int64_t* windowStart,
                   Dataset* dataset);

// Mode 0 writes dataset as a new cache; mode 1 reads up to maxRows rows (all
// when 0 or less; stopping once 64 MiB of row data are read) from firstRow
// into dataset. Nonzero on success.
int DSC_Serialize(int mode, FILE* data, FILE* index, Dataset* dataset, int64_t firstRow,
                  int64_t maxRows);
// Appends the dataset's rows to an existing cache.
int DSC_Append(FILE* data, FILE* index, Dataset* dataset);

// The bytes of row data a dataset's rows hold (widths and long values).
int64_t DSC_RowBytes(const Dataset& dataset, int32_t from, int32_t to);
