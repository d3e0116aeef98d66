/*
 * Keeps a result in memory while it is small and moves it to two unnamed temporary files once it
 * outgrows the limits. DSC_Fill drives the loading: blocks are fetched into a dataset, and after
 * the first spill each further block is appended to the files. DSC_WindowLoad goes the other way
 * and reads back a stretch of rows around a request. Both rest on one format: a header with column
 * count, row count and column types, then the rows, with the index holding one 64-bit offset per
 * row. The writing and reading functions must therefore change together.
 */
#include "scrs/cache_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "odbc/error_table.h"
#include "scrs/dataset_rows.h"
#include "util/log.h"

static_assert(std::endian::native == std::endian::little, "cache files are little-endian");

namespace {

constexpr const char* kModule = "sc_s3";
constexpr int kFileError = DRVERR_GENERAL;
constexpr int kNoData = 82;
constexpr size_t kStreamBuffer = 1 << 16;

std::string temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = P_tmpdir;
  std::string path(dir);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// A private temporary file without a name.
FILE* temp_file() {
  const std::string dir = temp_dir();
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
#endif
  if (fd < 0) {
    std::string pattern = dir + "/kvatmpXXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    ::unlink(pattern.c_str());
  }
  FILE* stream = ::fdopen(fd, "w+b");
  if (!stream) {
    ::close(fd);
    return nullptr;
  }
  std::setvbuf(stream, nullptr, _IOFBF, kStreamBuffer);
  return stream;
}

// ---- row encoding ------------------------------------------------------------

struct Writer {
  FILE* f;
  // Failure sticks: after one short write ok stays false and further calls do nothing, so callers
  // can write a run of values and test ok once.
  bool ok = true;
  void bytes(const void* p, size_t n) {
    if (ok && n && std::fwrite(p, 1, n, f) != n) ok = false;
  }
  void word(uint32_t v) { bytes(&v, 4); }
};

struct Reader {
  FILE* f;
  // Sticky as in Writer. Once a read has failed, later words come back as 0, so ok must be tested
  // before a word is used as a size or a loop bound.
  bool ok = true;
  void bytes(void* p, size_t n) {
    if (ok && n && std::fread(p, 1, n, f) != n) ok = false;
  }
  uint32_t word() {
    uint32_t v = 0;
    bytes(&v, 4);
    return v;
  }
};

template <typename T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The 16-bit fields of dates, times and timestamps, each widened to a word.
void write_fields(Writer& w, const uint8_t* cell, int count, bool firstSigned) {
  for (int i = 0; i < count; ++i)
    w.word(i == 0 && firstSigned ? static_cast<uint32_t>(static_cast<int32_t>(load<int16_t>(cell)))
                                 : load<uint16_t>(cell + 2 * i));
}
// Cutting each word to 16 bits undoes the widening. A first field of -1 is written as FFFFFFFF and
// comes back as FFFF, the same 16-bit value.
void read_fields(Reader& r, uint8_t* cell, int count) {
  for (int i = 0; i < count; ++i) store<uint16_t>(cell + 2 * i, static_cast<uint16_t>(r.word()));
}

// Each case here must write what the same case in read_value expects, as the file carries no
// per-value tags. Variable-length values are written as a count followed by that many units; the
// others have a size fixed by type or column width.
void write_value(Writer& w, const DatasetColumn& c, int32_t row) {
  const uint8_t* cell = Dataset_Cell(c, row);
  switch (c.type) {
    case DST_BYTE: return;
    case DST_UINT8: case DST_UTINYINT: return w.word(cell[0]);
    case DST_INT8: return w.word(static_cast<uint32_t>(static_cast<int32_t>(load<int8_t>(cell))));
    case DST_INT16: return w.word(static_cast<uint32_t>(static_cast<int32_t>(load<int16_t>(cell))));
    case DST_UINT16: return w.word(load<uint16_t>(cell));
    case DST_INT32: case DST_UINT32: case DST_FLOAT: return w.bytes(cell, 4);
    case DST_DOUBLE: return w.bytes(cell, 8);
    case DST_DATE: return write_fields(w, cell, 3, true);
    case DST_TIME:
      write_fields(w, cell, 3, false);
      return w.word(load<uint32_t>(cell + DATASET_TIME_FRACTION));
    case DST_TIMESTAMP:
      write_fields(w, cell, 6, true);
      return w.word(load<uint32_t>(cell + 12));
    case DST_LONG_CHAR: case DST_LONG_BINARY: case DST_LONG_WCHAR: {
      const DatasetLongValue v = Dataset_GetLong(c, row);
      // The count is in 16-bit units for wide text, not bytes: a length of 5 writes the word 5 and
      // then 10 bytes. A null data pointer is written as length 0.
      const uint32_t n = v.data ? static_cast<uint32_t>(v.length) : 0;
      w.word(n);
      return w.bytes(v.data, c.type == DST_LONG_WCHAR ? 2 * size_t{n} : n);
    }
    case DST_CSTRING: {
      const size_t n = strnlen(reinterpret_cast<const char*>(cell), static_cast<size_t>(c.width));
      w.word(static_cast<uint32_t>(n));
      return w.bytes(cell, n);
    }
    case DST_WSTRING: {
      const size_t n = DatasetWideUnits(cell, static_cast<size_t>(c.width) / 2);
      w.word(static_cast<uint32_t>(n));
      return w.bytes(cell, 2 * n);
    }
    default: break;
  }
  if (int size = DatasetPrefixSize(c.type)) {
    const uint32_t n = DatasetPrefixRead(cell, size);
    const size_t bytes = c.type == DST_WCHAR_LEN4 ? 2 * size_t{n} : n;
    if (bytes > static_cast<size_t>(c.width - size)) {
      w.ok = false;
      return;
    }
    w.word(n);
    return w.bytes(cell + size, bytes);
  }
  w.bytes(cell, static_cast<size_t>(c.width));
}

bool read_long(Reader& r, const DatasetColumn& c, int32_t row) {
  const uint32_t n = r.word();
  const size_t bytes = c.type == DST_LONG_WCHAR ? 2 * size_t{n} : n;
  // Text gets room for a terminator, which calloc has already zeroed: 5 wide units need 10 + 2 =
  // 12 bytes. An empty binary value has no room to reserve and gets a null pointer.
  const size_t room = c.type == DST_LONG_CHAR ? bytes + 1 : c.type == DST_LONG_WCHAR ? bytes + 2 : bytes;
  void* data = room ? std::calloc(1, room) : nullptr;
  if (room && !data) return false;
  r.bytes(data, bytes);
  Dataset_SetLong(c, row, DatasetLongValue{static_cast<int32_t>(n), data});
  return r.ok;
}

bool read_value(Reader& r, const DatasetColumn& c, int32_t row) {
  uint8_t* cell = Dataset_Cell(c, row);
  const size_t width = static_cast<size_t>(c.width);
  switch (c.type) {
    case DST_BYTE: return true;
    case DST_UINT8: case DST_UTINYINT: case DST_INT8: cell[0] = static_cast<uint8_t>(r.word()); return r.ok;
    case DST_INT16: case DST_UINT16: store<uint16_t>(cell, static_cast<uint16_t>(r.word())); return r.ok;
    case DST_INT32: case DST_UINT32: case DST_FLOAT: r.bytes(cell, 4); return r.ok;
    case DST_DOUBLE: r.bytes(cell, 8); return r.ok;
    case DST_DATE: read_fields(r, cell, 3); return r.ok;
    case DST_TIME:
      std::memset(cell, 0, width);
      read_fields(r, cell, 3);
      store<uint32_t>(cell + DATASET_TIME_FRACTION, r.word());
      return r.ok;
    case DST_TIMESTAMP:
      read_fields(r, cell, 6);
      store<uint32_t>(cell + 12, r.word());
      return r.ok;
    case DST_LONG_CHAR: case DST_LONG_BINARY: case DST_LONG_WCHAR: return read_long(r, c, row);
    case DST_CSTRING: case DST_WSTRING: {
      const size_t unit = c.type == DST_WSTRING ? 2 : 1;
      const size_t bytes = r.word() * unit;
      // The terminator has to fit as well. A wide cell of 10 bytes takes at most 4 units, 8 bytes
      // of text and 2 of terminator.
      if (bytes + unit > width) return false;
      r.bytes(cell, bytes);
      std::memset(cell + bytes, 0, unit);
      return r.ok;
    }
    default: break;
  }
  if (int size = DatasetPrefixSize(c.type)) {
    const uint32_t n = r.word();
    const size_t bytes = c.type == DST_WCHAR_LEN4 ? 2 * size_t{n} : n;
    if (bytes > width - static_cast<size_t>(size)) return false;
    DatasetPrefixWrite(cell, size, n);
    r.bytes(cell + size, bytes);
    return r.ok;
  }
  r.bytes(cell, width);
  return r.ok;
}

// Cells that are null or left at the server have an indicator on file but no value after it;
// reader and writer both rely on this test.
bool present(int16_t indicator) { return indicator != DATASET_NULL && indicator != DATASET_AT_SERVER; }

// Writes rows from the data file's end, their offsets to the index's end,
// then the header with the new row count.
bool write_rows(FILE* data, FILE* index, Dataset* dataset, uint32_t rowsBefore) {
  Writer w{data};
  Writer ix{index};
  if (std::fseek(data, 0, SEEK_END) != 0 || std::fseek(index, 0, SEEK_END) != 0) return false;
  for (int32_t row = 0; w.ok && ix.ok && row < dataset->rowCount; ++row) {
    const int64_t at = std::ftell(data);
    for (int c = 0; c < dataset->colCount; ++c) {
      const DatasetColumn& column = dataset->columns[c];
      const int16_t indicator = column.indicators[row];
      w.word(static_cast<uint32_t>(static_cast<int32_t>(indicator)));
      if (present(indicator)) write_value(w, column, row);
    }
    ix.bytes(&at, sizeof at);
  }
  // The header is rewritten last, so the row count grows only after rows and offsets went out
  // without a reported error. With 5200 rows before and 200 new ones it becomes 5400.
  if (!w.ok || !ix.ok || std::fseek(data, 0, SEEK_SET) != 0) return false;
  w.word(dataset->colCount);
  w.word(rowsBefore + static_cast<uint32_t>(dataset->rowCount));
  return w.ok;
}

bool read_rows(FILE* data, FILE* index, Dataset* dataset, int64_t firstRow, int64_t maxRows) {
  Reader r{data};
  // Besides moving to the header, the seek is what the C library requires when a stream turns from
  // writing to reading.
  if (std::fseek(data, 0, SEEK_SET) != 0) return false;
  const uint32_t columns = r.word();
  const uint32_t total = r.word();
  if (!r.ok || columns == 0 || firstRow < 0 || firstRow >= total) return false;
  int64_t n = total - firstRow;
  if (maxRows > 0 && n > maxRows) n = maxRows;
  DatasetFree(dataset);
  if (DatasetInit(dataset, static_cast<int>(columns)) != DRV_OK) return false;
  dataset->colCount = static_cast<uint16_t>(columns);
  for (uint32_t c = 0; c < columns; ++c) {
    DatasetColumn& column = dataset->columns[c];
    column.type = static_cast<int32_t>(r.word());
    column.width = static_cast<int32_t>(r.word());
    // Cells of long types hold a DatasetLongValue, so its size in this process replaces the stored
    // width.
    if (Dataset_IsLongType(column.type)) column.width = sizeof(DatasetLongValue);
  }
  if (!r.ok || DatasetRowsAlloc(dataset, static_cast<int32_t>(n)) != DRV_OK) return false;
  int64_t at = 0;
  Reader ix{index};
  // Index entries are 8 bytes, so row 3 is at byte 24. One lookup is enough, since the rows after
  // it follow in order in the data file.
  if (std::fseek(index, firstRow * static_cast<int64_t>(sizeof at), SEEK_SET) != 0) return false;
  ix.bytes(&at, sizeof at);
  if (!ix.ok || std::fseek(data, at, SEEK_SET) != 0) return false;
  int64_t bytes = 0;
  for (int32_t row = 0; row < n; ++row) {
    for (uint32_t c = 0; c < columns; ++c) {
      DatasetColumn& column = dataset->columns[c];
      const int16_t indicator = static_cast<int16_t>(r.word());
      column.indicators[row] = indicator;
      if (r.ok && present(indicator) && !read_value(r, column, row)) return false;
    }
    if (!r.ok) return false;
    // Raised only once the row is complete. The row that reaches the byte limit is kept, so a
    // window holds at least one row.
    dataset->rowCount = row + 1;
    bytes += DSC_RowBytes(*dataset, row, row + 1);
    if (bytes >= DSC_MEMORY_BYTES) break;  // a window of long values stops here
  }
  return true;
}

// Expects both files empty, because write_rows adds at their ends. The row count is first written
// as 0 and replaced by write_rows. With 3 columns the header takes 8 + 3 * 8 = 32 bytes, so the
// first row starts at offset 32.
bool write_new(FILE* data, FILE* index, Dataset* dataset) {
  Writer w{data};
  if (std::fseek(data, 0, SEEK_SET) != 0) return false;
  w.word(dataset->colCount);
  w.word(0);
  for (int c = 0; c < dataset->colCount; ++c) {
    w.word(static_cast<uint32_t>(dataset->columns[c].type));
    w.word(static_cast<uint32_t>(dataset->columns[c].width));
  }
  return w.ok && write_rows(data, index, dataset, 0);
}

}  // namespace

// Long values count with both the cell's width and the data it points to. A wide value of 10 units
// adds 20 bytes to its cell.
int64_t DSC_RowBytes(const Dataset& dataset, int32_t from, int32_t to) {
  int64_t bytes = 0;
  for (int c = 0; c < dataset.colCount; ++c) {
    const DatasetColumn& column = dataset.columns[c];
    bytes += int64_t{column.width} * (to - from);
    if (!Dataset_IsLongType(column.type)) continue;
    for (int32_t row = from; row < to; ++row)
      if (present(column.indicators[row])) {
        const DatasetLongValue v = Dataset_GetLong(column, row);
        bytes += v.data ? int64_t{v.length} * (column.type == DST_LONG_WCHAR ? 2 : 1) : 0;
      }
  }
  return bytes;
}

void DSC_Init(DatasetCache* cache) {
  *cache = DatasetCache{};
  cache->windowSize = DSC_MEMORY_ROWS;
}

int dsc_Open(DatasetCache* cache) {
  FILE* data = temp_file();
  FILE* index = data ? temp_file() : nullptr;
  if (!index) {
    if (data) std::fclose(data);
    util_log(3, kModule, __LINE__, "dsc_Open: Could not create temporary files in %s (%m)",
             temp_dir().c_str());
    return kFileError;
  }
  cache->data = data;
  cache->index = index;
  cache->state = DSC_OPEN;
  util_log(7, kModule, __LINE__, "dsc_Open: Opened temporary files for pDSC=%p",
           static_cast<void*>(cache));
  return DRV_OK;
}

void DSC_Close(DatasetCache* cache) {
  if (!cache) return;
  if (cache->data || cache->index)
    util_log(7, kModule, __LINE__, "DSC_Close: Closed temporary files for pDSC=%p",
             static_cast<void*>(cache));
  for (FILE** f : {&cache->data, &cache->index})
    if (*f) {
      std::fclose(*f);
      *f = nullptr;
    }
  cache->state = DSC_CLOSED;
  cache->rowCount = 0;
}

int DSC_Serialize(int mode, FILE* data, FILE* index, Dataset* dataset, int64_t firstRow,
                  int64_t maxRows) {
  if (!data || !index || !dataset) return 0;
  return mode == 0 ? write_new(data, index, dataset) : read_rows(data, index, dataset, firstRow, maxRows);
}

int DSC_Append(FILE* data, FILE* index, Dataset* dataset) {
  if (!data || !index || !dataset) return kFileError;
  if (dataset->rowCount == 0) return DRV_OK;
  Reader r{data};
  if (std::fseek(data, 0, SEEK_SET) != 0) return kFileError;
  const uint32_t columns = r.word();
  const uint32_t rows = r.word();
  // Only the number of columns is compared; the types and widths must match what the header holds
  // for the rows to read back.
  if (!r.ok || columns != dataset->colCount) return kFileError;
  return write_rows(data, index, dataset, rows) ? DRV_OK : kFileError;
}

int DSC_Fill(DatasetCache* cache, const DriverOps& ops, BackendHandle statement, Dataset* dataset,
             int64_t* total) {
  if (!cache || !dataset) return kFileError;
  DatasetFree(dataset);
  *total = 0;
  int64_t memoryBytes = 0;
  int rc = DRV_OK;
  bool warned = false;  // a block came with the server's notices
  for (;;) {
    Dataset scratch{};
    // An empty dataset takes the block directly, which saves a copy. That holds for the first
    // block and again after each spill, when the dataset has just been freed.
    const bool direct = dataset->rowCount == 0;
    Dataset* into = direct ? dataset : &scratch;
    if (direct) DatasetFree(dataset);
    rc = ops.DRV_Fetch(statement, DSC_FETCH_BLOCK, into);
    if (rc == DRVERR_COMPLETED_WITH_WARNING) {
      warned = true;
      rc = DRV_OK;
    }
    if (rc == kNoData) {
      rc = DRV_OK;
      into->rowCount = 0;
    }
    const int32_t got = rc == DRV_OK ? into->rowCount : 0;
    if (got > 0) memoryBytes += DSC_RowBytes(*into, 0, got);
    if (rc == DRV_OK && !direct && got > 0) rc = DatasetAppendRows(dataset, &scratch);
    DatasetFree(&scratch);
    if (rc != DRV_OK) break;
    // Once on file, the cache stays there and each block is appended as it comes. With full blocks
    // of 200, the 25th brings 5000 rows, still in memory, and the 26th brings 5200 and moves them
    // all.
    const bool spill = cache->state == DSC_ON_FILE || dataset->rowCount > DSC_MEMORY_ROWS ||
                       memoryBytes > DSC_MEMORY_BYTES;
    if (spill && dataset->rowCount > 0) {
      if (cache->state == DSC_ON_FILE) {
        rc = DSC_Append(cache->data, cache->index, dataset);
      } else {
        if (cache->state != DSC_OPEN) rc = dsc_Open(cache);
        if (rc == DRV_OK && !DSC_Serialize(0, cache->data, cache->index, dataset, 0, 0))
          rc = kFileError;
        if (rc == DRV_OK) cache->state = DSC_ON_FILE;
      }
      cache->rowCount += dataset->rowCount;
      DatasetFree(dataset);
      memoryBytes = 0;
      if (rc != DRV_OK) break;
    }
    *total += got;
    if (got == 0) break;
  }
  // Rows may still sit in the stream's buffer, and a full disk would otherwise go unnoticed until
  // a window is read.
  if (cache->state == DSC_ON_FILE && std::fflush(cache->data) != 0) rc = kFileError;
  return rc == DRV_OK && warned ? DRVERR_COMPLETED_WITH_WARNING : rc;
}

int DSC_WindowLoad(DatasetCache* cache, int64_t first, int32_t count, int64_t* windowStart,
                   Dataset* dataset) {
  const bool loaded = *windowStart != -1;
  if (loaded && first >= *windowStart) {
    if (cache->windowSize < 2 * count) {
      cache->windowSize = 2 * count;
    } else {
      const int64_t end = *windowStart + dataset->rowCount;
      // For a result held in memory rowCount is 0, so the second test accepts it at once. On file,
      // it accepts a window that already reaches the last row.
      if (end >= first + count || end >= cache->rowCount) return DRV_OK;
    }
  } else if (cache->windowSize < 2 * count) {
    cache->windowSize = 2 * count;
  }
  if (cache->state != DSC_ON_FILE || !dataset) return kFileError;
  DatasetFree(dataset);
  // Centres the request in the window so that scrolling either way stays inside it for a while.
  // With first 10000, count 100 and a window of 5000 the start is 10000 - 2450 = 7550.
  int64_t start = std::max<int64_t>(0, first - (cache->windowSize - count) / 2);
  bool ok = DSC_Serialize(1, cache->data, cache->index, dataset, start, cache->windowSize);
  // A window its memory limit cut before the request starts again there.
  if (ok && start + dataset->rowCount <= first) {
    start = first;
    ok = DSC_Serialize(1, cache->data, cache->index, dataset, start, cache->windowSize);
  }
  // The read may already have freed the old rows, so -1 forces the next call to load afresh.
  if (!ok) {
    *windowStart = -1;
    return kFileError;
  }
  *windowStart = start;
  return DRV_OK;
}
