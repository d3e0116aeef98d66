// The static cursor's data: the whole result of the query, read once, in a
// memory window over the cache (and its files beyond the memory limits),
// from which every rowset is copied.
#pragma once

#include <cstdint>

#include "odbc/dataset.h"
#include "odbc/driver_ops.h"
#include "scrs/cache_file.h"

struct ScrStaticData {
  Dataset window;       // the rows in memory
  int64_t windowStart;  // result row of the window's first row; -1 none loaded
  int64_t nextRow;      // the next row to hand out; -2 after a short read
  int64_t rowCount;     // rows of the result
  DatasetCache cache;
};

int SS_DataNew(ScrStaticData** data);
void SS_DataReset(ScrStaticData* data);
void SS_DataFree(ScrStaticData** data);

// Reads the whole result of the executed back-end statement.
int SS_GetRsltSet(ScrStaticData* data, const DriverOps& ops, BackendHandle statement,
                  int64_t* rowCount);
// Copies up to count rows from row first (-1: the next row) into out.
int SS_RowsetGet(ScrStaticData* data, int64_t first, int32_t count, Dataset* out);
