/*
 * Allocates, sizes and frees column-major datasets, their column descriptors and rowsets, and
 * copies C strings into caller buffers. Initialising a dataset builds a zeroed column array, takes
 * each width from the type, then gives each column a value buffer and an indicator array.
 * rowCapacity is stored only once every column has its buffers, and freeing relies on it to know
 * how many long elements to visit. Rowsets wrap one dataset with a status array and release both
 * together.
 */
#include "odbc/dataset.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "odbc/block_stock.h"
#include "odbc/cell_stock.h"

namespace {

constexpr int kOk = 0;
constexpr int kGeneral = 15;
constexpr int kMemory = 16;

// The values go back to the cell stock a batch at a time (one lock each).
void free_long_values(DatasetColumn* column, int32_t rows) {
  // For other types the elements are plain data, so there are no pointers to release.
  if (!Dataset_IsLongType(column->type) || !column->values) return;
  std::array<void*, 64> batch;
  size_t n = 0;
  for (int32_t row = 0; row < rows; ++row) {
    if (void* data = Dataset_GetLong(*column, row).data) {
      batch[n++] = data;
      // std::exchange passes the full count and resets n for the next batch: 130 values go back as
      // 64, 64 and, after the loop, 2.
      if (n == batch.size()) CellStockReleaseMany(batch.data(), std::exchange(n, 0));
    }
    // Emptying the element keeps a later pass over the same buffer from releasing the value twice.
    Dataset_SetLong(*column, row, DatasetLongValue{0, nullptr});
  }
  CellStockReleaseMany(batch.data(), n);
}

}  // namespace

// Overwrites the record without freeing anything, so it must not own buffers at this point. With n
// of 0 or less it succeeds with a null column array.
int DatasetInit(Dataset* dataset, int n) {
  *dataset = Dataset{};
  if (n > 0) {
    dataset->columns = static_cast<DatasetColumn*>(std::calloc(n, sizeof(DatasetColumn)));
    if (!dataset->columns) return kMemory;
  }
  dataset->colCapacity = static_cast<uint16_t>(n > 0 ? n : 0);
  return kOk;
}

namespace {

// Numeric, date and time elements: a fetch writes each present one whole.
bool written_whole(int32_t type) {
  switch (type) {
    case DST_UINT8: case DST_INT8: case DST_INT16: case DST_INT32: case DST_FLOAT: case DST_DOUBLE:
    case DST_DATE: case DST_TIME: case DST_TIMESTAMP:
      return true;
    default:
      return false;
  }
}

// A fetch block's arrays come from the block stock (the last block's, as a
// rule); every other dataset's from the allocator.
int column_alloc(DatasetColumn* column, int32_t rows, bool cleared, bool fetchBlock = false) {
  column->values = nullptr;
  column->indicators = nullptr;
  if (rows <= 0) return kOk;
  // The extra byte keeps the request above zero even for a column of width 0; 10 rows of width 4
  // ask for 41 bytes.
  const size_t bytes = static_cast<size_t>(rows) * static_cast<size_t>(column->width) + 1;
  if (fetchBlock) {
    column->values = static_cast<uint8_t*>(BlockStockTake(bytes));
    if (column->values && cleared) std::memset(column->values, 0, bytes);
  } else {
    column->values = static_cast<uint8_t*>(cleared ? std::calloc(bytes, 1) : std::malloc(bytes));
  }
  if (!column->values) return kMemory;
  const size_t indicatorBytes = rows * sizeof(int16_t);
  column->indicators = static_cast<int16_t*>(fetchBlock ? BlockStockTake(indicatorBytes) : std::malloc(indicatorBytes));
  if (!column->indicators) {
    std::free(column->values);
    column->values = nullptr;
    return kMemory;
  }
  // Bytes of 0xFF make each 16-bit indicator -1, so every row starts as NULL.
  std::memset(column->indicators, 0xFF, rows * sizeof(int16_t));
  return kOk;
}

// On failure rowCapacity is still 0 and the columns already built stay attached, so the caller can
// release them with DatasetFree.
int init_from_descs(const ColumnDesc* descs, int n, int32_t rows, Dataset* dataset, bool fetchBlock) {
  if (DatasetInit(dataset, n) != kOk) return kMemory;
  for (int c = 0; c < n; ++c) {
    dataset->columns[c].type = descs[c].internalType;
    dataset->columns[c].width = DatasetTypeWidth(descs[c].internalType, descs[c].declaredSize);
  }
  dataset->colCount = dataset->colCapacity;
  for (int c = 0; c < dataset->colCount; ++c) {
    DatasetColumn* column = &dataset->columns[c];
    if (column_alloc(column, rows, !(fetchBlock && written_whole(column->type)), fetchBlock) != kOk) return kMemory;
  }
  dataset->rowCapacity = rows;
  return kOk;
}

}  // namespace

int DatasetColAlloc(DatasetColumn* column, int32_t rows) { return column_alloc(column, rows, true); }

int DatasetRowsAlloc(Dataset* dataset, int32_t rows) {
  // The column array has only colCapacity entries; a larger colCount would index past its end.
  if (dataset->colCount > dataset->colCapacity) return kMemory;
  for (int c = 0; c < dataset->colCount; ++c)
    if (DatasetColAlloc(&dataset->columns[c], rows) != kOk) return kMemory;
  dataset->rowCapacity = rows;
  return kOk;
}

void DatasetColFree(DatasetColumn* column, int32_t rows) {
  // Must come before the value buffer is released, because the long values' pointers are read from
  // it. rows must not exceed the allocated row count.
  free_long_values(column, rows);
  BlockStockRelease(column->values);
  BlockStockRelease(column->indicators);
  column->values = nullptr;
  column->indicators = nullptr;
}

void DatasetFree(Dataset* dataset) {
  if (!dataset) return;
  // Goes by colCapacity, not colCount, so buffers in columns beyond the current count are released
  // too.
  for (int c = 0; c < dataset->colCapacity && dataset->columns; ++c)
    DatasetColFree(&dataset->columns[c], dataset->rowCapacity);
  std::free(dataset->columns);
  *dataset = Dataset{};
}

void DatasetDelete(Dataset* dataset) {
  DatasetFree(dataset);
  std::free(dataset);
}

int32_t DatasetTypeWidth(int32_t type, int32_t n) {
  switch (type) {
    case DST_BYTE: case DST_UINT8: case DST_INT8: case DST_UTINYINT:
      return 1;
    case DST_INT16: case DST_UINT16:
      return 2;
    case DST_INT32: case DST_UINT32: case DST_FLOAT:
      return 4;
    case DST_DOUBLE:
      return 8;
    case DST_DATE:
      return 6;
    case DST_TIME:
      return DATASET_TIME_WIDTH;
    case DST_TIMESTAMP:
      return 16;
    case DST_CHAR: case DST_BINARY:
      return n;
    case DST_LONG_CHAR: case DST_LONG_BINARY: case DST_LONG_WCHAR:
      return static_cast<int32_t>(sizeof(DatasetLongValue));
    case DST_CSTRING: case DST_CHAR_LEN1: case DST_BINARY_LEN1:
      return n + 1;
    case DST_CHAR_LEN2: case DST_BINARY_LEN2:
      // Two length bytes plus the text, rounded up to an even width so the next row's prefix stays
      // aligned: n = 5 needs 7 and gives 8.
      return (n + 3) & ~1;
    case DST_CHAR_LEN4: case DST_BINARY_LEN4:
      // Four length bytes plus the text, rounded up to a multiple of 4: n = 5 needs 9 and gives
      // 12.
      return (n + 7) & ~3;
    case DST_WCHAR:
      return 2 * n;
    case DST_WSTRING:
      return 2 * n + 2;
    case DST_WCHAR_LEN4:
      // Here n counts UTF-16 units: n = 3 needs 4 + 6 = 10 bytes and gives 12.
      return (2 * n + 7) & ~3;
    default:
      return n;
  }
}

int DatasetInitFromColDescs(const ColumnDesc* descs, int n, int32_t rows, Dataset* dataset) {
  return init_from_descs(descs, n, rows, dataset, false);
}

int DatasetInitFetchBlock(const ColumnDesc* descs, int n, int32_t rows, Dataset* dataset) {
  return init_from_descs(descs, n, rows, dataset, true);
}

ColumnDesc* ColDescArrayAlloc(int n) {
  // At least one entry is allocated, so null means lack of memory even for n = 0. Zeroing leaves
  // the name pointers null, which ColDescArrayFree can pass to free.
  return static_cast<ColumnDesc*>(std::calloc(n > 1 ? n : 1, sizeof(ColumnDesc)));
}

void ColDescArrayFree(ColumnDesc* descs, int n) {
  if (!descs) return;
  for (int i = 0; i < n; ++i) {
    std::free(descs[i].catalogName);
    std::free(descs[i].schemaName);
    std::free(descs[i].tableName);
    std::free(descs[i].label);
  }
  std::free(descs);
}

int StrCopyOut(const char* source, char* buffer, int32_t bufferLength, int32_t* outLength) {
  if (!source || !buffer || bufferLength <= 0) return -1;
  size_t length = std::strlen(source);
  auto room = static_cast<size_t>(bufferLength);
  if (length + 1 <= room) {
    std::memcpy(buffer, source, length + 1);
    if (outLength) *outLength = static_cast<int32_t>(length);
    return 0;
  }
  // The source fills at least room bytes here, so the copy stays inside it; its last byte then
  // gives way to the terminator. "abcdef" into 4 bytes becomes "abc" with length 3.
  std::memcpy(buffer, source, room);
  buffer[room - 1] = '\0';
  if (outLength) *outLength = bufferLength - 1;
  return -1;
}

int StrCopyOutFull(const char* source, char* buffer, int32_t bufferLength, int32_t* outLength) {
  if (!source) return -1;
  size_t length = std::strlen(source);
  // Stored before the buffer is examined, so a null buffer or a cut still yields the full length:
  // "abcdef" into 4 bytes leaves "abc" but reports 6.
  if (outLength) *outLength = static_cast<int32_t>(length);
  if (!buffer) return 0;
  if (bufferLength > 0 && length < static_cast<size_t>(bufferLength)) {
    std::memcpy(buffer, source, length + 1);
    return 0;
  }
  if (bufferLength > 0) {
    std::memcpy(buffer, source, bufferLength - 1);
    buffer[bufferLength - 1] = '\0';
  }
  return -1;
}

int RowsetInit(Rowset* rowset, int32_t n) {
  // Clearing frees whatever the rowset holds, so it must be zeroed or previously initialised; raw
  // memory would pass stray pointers to free.
  RowsetClear(rowset);
  if (n <= 0) return kGeneral;
  rowset->statuses = static_cast<uint16_t*>(std::malloc(n * sizeof(uint16_t)));
  if (!rowset->statuses) return kMemory;
  for (int32_t i = 0; i < n; ++i) rowset->statuses[i] = ROW_NOROW;
  rowset->rowCount = n;
  return kOk;
}

int RowsetAlloc(Rowset** rowset, int32_t n) {
  if (!rowset || n <= 0) return kGeneral;
  // Zeroed memory is required because RowsetInit clears the record first.
  auto* created = static_cast<Rowset*>(std::calloc(1, sizeof(Rowset)));
  if (!created) return kMemory;
  if (int rc = RowsetInit(created, n); rc != kOk) {
    std::free(created);
    return rc;
  }
  *rowset = created;
  return kOk;
}

void RowsetClear(Rowset* rowset) {
  if (!rowset) return;
  std::free(rowset->statuses);
  rowset->statuses = nullptr;
  DatasetFree(&rowset->data);
  rowset->rowCount = 0;
}

void RowsetFree(Rowset** rowset) {
  if (!rowset || !*rowset) return;
  RowsetClear(*rowset);
  std::free(*rowset);
  *rowset = nullptr;
}
