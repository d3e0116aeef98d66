// Datasets, column descriptors and rowsets: the containers in which values
// travel between the ODBC layer, the cursor library and the back ends.
//
// A Dataset is column-major: each column has one internal value type, one
// element width, a value buffer of rows x width (+1) bytes and a 16-bit
// indicator per row (-1 NULL, -3 value left at the server, else present).
//
// The buffers come from calloc/malloc and are released with free(): datasets
// are handed from one layer to another, and either side may free them.
// Allocation failures are reported as 16 ("Memory allocation failure").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Internal value type codes.
enum DatasetType : int32_t {
  DST_BYTE = 0,           // one byte, not convertible
  DST_CHAR = 1,           // fixed-length 8-bit text, not terminated
  DST_UINT8 = 2,
  DST_INT8 = 3,
  DST_INT16 = 4,
  DST_INT32 = 5,
  DST_UTINYINT = 6,
  DST_UINT16 = 7,
  DST_UINT32 = 8,
  DST_FLOAT = 9,
  DST_DOUBLE = 10,
  DST_DATE = 11,          // ODBC date structure
  DST_TIME = 12,          // ODBC time structure, then fractional seconds (see below)
  DST_TIMESTAMP = 13,     // ODBC timestamp structure
  DST_BINARY = 14,        // fixed-length binary
  DST_LONG_CHAR = 15,     // {length, pointer} to 8-bit text
  DST_LONG_BINARY = 16,   // {length, pointer} to bytes
  DST_CSTRING = 17,       // NUL-terminated 8-bit text
  DST_CHAR_LEN1 = 18,     // text after a 1-byte length
  DST_CHAR_LEN2 = 19,     // text after a 2-byte length
  DST_CHAR_LEN4 = 20,     // text after a 4-byte length
  DST_BINARY_LEN1 = 21,
  DST_BINARY_LEN2 = 22,
  DST_BINARY_LEN4 = 23,
  DST_WCHAR = 24,         // fixed-length UTF-16 text
  DST_WSTRING = 25,       // NUL-terminated UTF-16 text
  DST_LONG_WCHAR = 26,    // {length in characters, pointer} to UTF-16 text
  DST_WCHAR_LEN4 = 27,    // UTF-16 text after a 4-byte length in characters
};

inline constexpr int16_t DATASET_NULL = -1;
inline constexpr int16_t DATASET_AT_SERVER = -3;
// In the values a SQLSetPos or SQLBulkOperations hands the cursor library:
// a row the application leaves alone (every column of it), and a column
// one row leaves alone (SQL_COLUMN_IGNORE).
inline constexpr int16_t DATASET_ROW_IGNORED = -4;
inline constexpr int16_t DATASET_CELL_IGNORED = -6;

// A time cell is 12 bytes: the ODBC time structure's 6 bytes as an
// application's SQL_C_TIME buffer holds them, then at byte 8 the fractional
// seconds in billionths (as in the timestamp structure), which database
// times carry. A source of 6 bytes (an application's parameter) has none.
inline constexpr int32_t DATASET_TIME_WIDTH = 12;
inline constexpr int32_t DATASET_TIME_FRACTION = 8;

// The element of the long types 15, 16 and 26: a length and a pointer to a
// separately allocated value. It takes the platform's width (16 bytes on a
// 64-bit build); such an element is never written to a file as it is.
struct DatasetLongValue {
  int32_t length;  // bytes (15, 16) or UTF-16 units (26)
  void* data;
};

// True for 15, 16 and 26, whose values live outside the value buffer.
inline bool Dataset_IsLongType(int32_t type) {
  return type == DST_LONG_CHAR || type == DST_LONG_BINARY || type == DST_LONG_WCHAR;
}

struct DatasetColumn {
  int32_t type;
  int32_t width;
  int16_t* indicators;  // rowCapacity entries
  uint8_t* values;      // rowCapacity x width + 1 bytes
};

struct Dataset {
  uint16_t colCapacity;
  int32_t rowCapacity;
  uint16_t colCount;
  int32_t rowCount;
  DatasetColumn* columns;
};

// One result column or parameter.
struct ColumnDesc {
  char name[44];
  char* catalogName;
  char* schemaName;
  char* tableName;
  char* label;  // used in place of name when not empty
  int32_t sqlType;
  int32_t flags;  // low 4 bits nullability; bits 4-7 updatability + 1
  int32_t precision;
  int32_t scale;
  int32_t displaySize;
  int32_t internalType;
  int32_t declaredSize;
};

// One parameter's description as DRV_BindParams and DRV_ExecDirect receive
// it (16 bytes).
struct ParamBindInfo {
  int32_t sqlType;
  int32_t cType;
  int32_t columnSize;
  int16_t scale;
  int16_t paramType;
};
static_assert(sizeof(ParamBindInfo) == 16);

// Address of a row's element in a column.
inline uint8_t* Dataset_Cell(const DatasetColumn& column, int32_t row) {
  return column.values + static_cast<size_t>(row) * static_cast<size_t>(column.width);
}

// The {length, pointer} element of a long column's row.
inline DatasetLongValue Dataset_GetLong(const DatasetColumn& column, int32_t row) {
  DatasetLongValue value;
  std::memcpy(&value, Dataset_Cell(column, row), sizeof value);
  return value;
}
inline void Dataset_SetLong(const DatasetColumn& column, int32_t row, DatasetLongValue value) {
  std::memcpy(Dataset_Cell(column, row), &value, sizeof value);
}

int DatasetInit(Dataset* dataset, int n);
int DatasetRowsAlloc(Dataset* dataset, int32_t rows);
int DatasetColAlloc(DatasetColumn* column, int32_t rows);
void DatasetColFree(DatasetColumn* column, int32_t rows);
void DatasetFree(Dataset* dataset);
// DatasetFree, then frees the record itself (a heap record, such as
// DatasetCopy and DatasetCloneLayout make); null is ignored.
void DatasetDelete(Dataset* dataset);
int32_t DatasetTypeWidth(int32_t type, int32_t declaredSize);
int DatasetInitFromColDescs(const ColumnDesc* descs, int n, int32_t rows, Dataset* dataset);
// The same for a block a fetch fills: the value buffers of fixed-width
// numeric, date and time columns are left uncleared, since a fetch writes
// every element of such a column whose indicator says it is present (a
// NULL one and the rows past rowCount are never read). Long columns (their
// pointers are freed) and text and binary columns (their padding is read)
// are cleared as always; indicators start at -1.
int DatasetInitFetchBlock(const ColumnDesc* descs, int n, int32_t rows, Dataset* dataset);

ColumnDesc* ColDescArrayAlloc(int n);
void ColDescArrayFree(ColumnDesc* descs, int n);

// Copies a text into a caller's buffer (the back ends' option and name
// answers): 0 when it fits whole; else the buffer's length - 1 bytes and a
// terminator, *outLength = bufferLength - 1, and -1. A null source or
// buffer, or a buffer length of 0 or less, gives -1 and writes nothing.
int StrCopyOut(const char* source, char* buffer, int32_t bufferLength, int32_t* outLength);
// The same for the ODBC layer's handlers, which report the full length:
// *outLength is the source's length; a null buffer gives 0; a text that does
// not fit is cut to bufferLength - 1 bytes and terminated, giving -1.
int StrCopyOutFull(const char* source, char* buffer, int32_t bufferLength, int32_t* outLength);

// The current rowset of a scrollable cursor: n rows in a dataset and a
// status word per row (SQL_ROW_* values; a new rowset has every status 3).
struct Rowset {
  uint16_t* statuses;
  Dataset data;
  int32_t rowCount;
};

inline constexpr uint16_t ROW_SUCCESS = 0;
inline constexpr uint16_t ROW_DELETED = 1;
inline constexpr uint16_t ROW_UPDATED = 2;
inline constexpr uint16_t ROW_NOROW = 3;
inline constexpr uint16_t ROW_ADDED = 4;
inline constexpr uint16_t ROW_ERROR = 5;
inline constexpr uint16_t ROW_SUCCESS_WITH_INFO = 6;

// 15 for n <= 0 or a null result pointer, 16 without memory.
int RowsetAlloc(Rowset** rowset, int32_t n);
// (Re)allocates the status array (every status 3) and an empty dataset.
int RowsetInit(Rowset* rowset, int32_t n);
void RowsetClear(Rowset* rowset);
void RowsetFree(Rowset** rowset);
