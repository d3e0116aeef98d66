/*
 * Moves values between ODBC dataset columns and the esql92 elements a descriptor area points at,
 * in both directions. Parameters enter through put_value, which either points the input area at
 * the caller's column or converts the rows into a buffer kept in the cursor. Fetches go the other
 * way: DB_SetFetchBuffers points the output area at columns or buffers before rows arrive, and
 * DB_CopyRows then maps the indicators and converts what was buffered. Returned procedure values
 * use the input area again, with copy_back doing the same final step for both paths. The areas
 * hold raw pointers into vectors of the cursor and into dataset columns, so those must not be
 * resized or released while an area still refers to them.
 */
#include "drv_dvz9/db_private.h"

#include <sqltypes.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "drv_dvz9/qv_desc.h"
#include "odbc/cell_stock.h"
#include "odbc/error_table.h"
#include "util/log.h"
#include "util/utf8.h"

namespace {

constexpr char kModule[] = "db-private";
constexpr int kGeneral = DRVERR_GENERAL;
constexpr int kMemory = DRVERR_MEMORY;
constexpr int32_t kNumericTextRoom = 64;  // a 54-digit value with sign and point
// Ten digits of the largest value, 4294967295, and a terminator.
constexpr int32_t kUint32TextElement = 11;

// Copies through memcpy because a value may start at an address unfit for its type, such as a
// length prefix or an element in a packed byte buffer, where a direct cast would be undefined
// behaviour.
template <class T>
T load(const void* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <class T>
void store(void* at, const T& value) {
  std::memcpy(at, &value, sizeof value);
}

// Messages go to the statement when there is one, otherwise to its connection. The result is null
// when the cursor has neither.
DvzDiagList* statement_list(DbCursor* cursor) {
  if (cursor->statement) return &cursor->statement->diag;
  if (cursor->session && cursor->session->connection) return &cursor->session->connection->diag;
  return nullptr;
}

tpe_sqlca* sqlca_of(DbCursor* cursor) { return cursor->session ? &cursor->session->sqlca : nullptr; }

// Collects the messages the failed accessor left in the session's sqlca before a later call can
// overwrite them, and yields the error code so that callers can return it directly.
int accessor_failed(DbCursor* cursor) {
  if (tpe_sqlca* sqlca = sqlca_of(cursor)) DB_TakeMessages(statement_list(cursor), sqlca);
  return kGeneral;
}

// Decodes UTF-8 text into a wide element of `units` UTF-16 units (a
// terminator included when `terminate`). True when the text was cut.
bool decode_wide(const char* text, size_t bytes, uint8_t* element, int32_t units, bool terminate) {
  auto* out = reinterpret_cast<char16_t*>(element);
  // With a terminator one unit is held back, so 4 units take 3 decoded ones. "abcde" then writes
  // "abc", consumes 3 of 5 bytes and reports a cut.
  long room = terminate ? units - 1 : units;
  // Zero units with a terminator requested: not even the terminator fits, so nothing is written
  // and any non-empty text counts as cut.
  if (room < 0) return bytes > 0;
  long consumed = 0;
  long written = utf8_ToWN<char16_t>(text, out, static_cast<long>(bytes), room, &consumed);
  if (terminate) out[written] = u'\0';
  // Compares source bytes, not written units, since one UTF-16 unit can stand for up to three
  // UTF-8 bytes.
  return consumed < static_cast<long>(bytes);
}

// ---- Parameter values ------------------------------------------------------

// The bytes of a by-reference or length-prefixed value of a column row.
struct Bytes {
  const uint8_t* data = nullptr;
  // Counted in bytes for wide text too; callers halve it to get UTF-16 units.
  size_t size = 0;
};

// Locates a value without copying it. The result points into the cell or at the long value's own
// storage, so it lasts only as long as they do. Length prefixes are limited to what the column's
// width leaves after the prefix, which keeps reads inside the cell.
Bytes referenced(const DatasetColumn& column, int32_t row) {
  const uint8_t* cell = Dataset_Cell(column, row);
  switch (column.type) {
    case DST_LONG_CHAR:
    case DST_LONG_BINARY:
    case DST_LONG_WCHAR: {
      auto value = load<DatasetLongValue>(cell);
      size_t unit = column.type == DST_LONG_WCHAR ? 2 : 1;
      // The stored length counts units, so a wide value of length 5 gives 10 bytes. A negative
      // length or a null pointer gives an empty value.
      return {static_cast<const uint8_t*>(value.data), value.data ? std::max(value.length, 0) * unit : 0};
    }
    case DST_CHAR_LEN1:
    case DST_BINARY_LEN1: return {cell + 1, std::min<size_t>(cell[0], column.width - 1)};
    case DST_CHAR_LEN2:
    case DST_BINARY_LEN2:
      return {cell + 2, std::min<size_t>(load<uint16_t>(cell), std::max(column.width - 2, 0))};
    case DST_CHAR_LEN4:
    case DST_BINARY_LEN4:
      return {cell + 4, std::min<size_t>(std::max(load<int32_t>(cell), 0), std::max(column.width - 4, 0))};
    case DST_WCHAR_LEN4:
      // This prefix counts UTF-16 units, while the width it is limited by is in bytes, hence the
      // doubling before the comparison.
      return {cell + 4, std::min<size_t>(std::max(load<int32_t>(cell), 0) * size_t{2},
                                         std::max(column.width - 4, 0))};
    case DST_BINARY: return {cell, static_cast<size_t>(column.width)};
    case DST_WCHAR: return {cell, static_cast<size_t>(column.width)};
    case DST_WSTRING: {
      auto* text = reinterpret_cast<const char16_t*>(cell);
      // The text ends at the first zero unit or, without one, at the full width of the cell.
      size_t units = 0, limit = static_cast<size_t>(column.width) / 2;
      while (units < limit && text[units] != u'\0') ++units;
      return {cell, units * 2};
    }
    default: return {cell, 0};
  }
}

bool is_wide(int32_t type) {
  return type == DST_WCHAR || type == DST_WSTRING || type == DST_LONG_WCHAR || type == DST_WCHAR_LEN4;
}

bool is_binary(int32_t type) {
  return type == DST_BINARY || type == DST_LONG_BINARY || type == DST_BINARY_LEN1 ||
         type == DST_BINARY_LEN2 || type == DST_BINARY_LEN4;
}

size_t utf8_size(Bytes wide) {
  return static_cast<size_t>(
      utf8_LenW(reinterpret_cast<const char16_t*>(wide.data), static_cast<long>(wide.size / 2)));
}

// The element length of a converted parameter: fixed for the structured
// types; for binary values 32000 bytes, more when a value needs it; for
// text the longest value of the rows (wide fixed-length text: twice the
// column's width) and a terminator.
int32_t param_element(const DatasetColumn& column, int32_t first, int32_t rows) {
  switch (column.type) {
    case DST_DATE: return sizeof(esql92_date);
    case DST_TIME: return sizeof(esql92_time);
    case DST_TIMESTAMP: return sizeof(esql92_timestamp);
    // Unsigned integers widen to a signed type that holds their full range: 255 needs 16 bits and
    // 65535 needs 32. The 32-bit one travels as decimal text instead.
    case DST_UTINYINT: return sizeof(int16_t);
    case DST_UINT16: return sizeof(int32_t);
    case DST_UINT32: return kUint32TextElement;
    case DST_WCHAR:
    // The width is in bytes, so this allows four bytes a UTF-16 unit. A unit needs at most three
    // in UTF-8: a width of 20 is 10 units, at most 30 bytes, and the element has 40, terminator
    // included.
    case DST_WSTRING: return 2 * column.width;
    default: break;
  }
  size_t longest = 0;
  for (int32_t row = first; row < first + rows; ++row) {
    // A NULL row's cell is not examined, so whatever length it holds cannot enlarge the element.
    if (column.indicators && column.indicators[row] == DATASET_NULL) continue;
    Bytes value = referenced(column, row);
    // Wide text is measured as the UTF-8 it will become, because that is what convert_param
    // writes.
    longest = std::max(longest, is_wide(column.type) ? utf8_size(value) : value.size);
  }
  if (is_binary(column.type))
    return static_cast<int32_t>(std::max<size_t>(ESQL92_BINARY_ELEMENT, longest + 4));
  // With only NULL or empty rows this is 1, so the element length never drops to zero.
  return static_cast<int32_t>(longest + 1);
}

// Converts one row into its element; false when the value goes as NULL.
bool convert_param(const DatasetColumn& column, int32_t row, uint8_t* element, int32_t size) {
  const uint8_t* cell = Dataset_Cell(column, row);
  switch (column.type) {
    case DST_DATE: {
      auto d = load<DATE_STRUCT>(cell);
      // An all-zero date is no calendar date and is sent as NULL; put_value turns the false result
      // into an indicator of -1.
      if (d.year == 0 && d.month == 0 && d.day == 0) return false;
      store(element, esql92_date{d.year, static_cast<uint8_t>(d.month), static_cast<uint8_t>(d.day)});
      return true;
    }
    case DST_TIME: {
      auto t = load<TIME_STRUCT>(cell);
      // TIME_STRUCT has no fraction, so one is read only from columns wide enough to carry it
      // behind the structure. It is in nanoseconds and esql92 takes microseconds: 123456789
      // becomes 123456.
      const uint32_t fraction = column.width >= DATASET_TIME_WIDTH ? load<uint32_t>(cell + DATASET_TIME_FRACTION) : 0;
      store(element, esql92_make_time(static_cast<uint8_t>(t.hour), static_cast<uint8_t>(t.minute),
                                      static_cast<uint8_t>(t.second), fraction / 1000));
      return true;
    }
    case DST_TIMESTAMP: {
      auto t = load<TIMESTAMP_STRUCT>(cell);
      // Only the date part decides, so a zero date goes as NULL even when the time part is set.
      if (t.year == 0 && t.month == 0 && t.day == 0) return false;
      store(element, esql92_timestamp{t.year, static_cast<uint8_t>(t.month), static_cast<uint8_t>(t.day),
                                      static_cast<uint8_t>(t.hour), static_cast<uint8_t>(t.minute),
                                      static_cast<uint8_t>(t.second), 0,
                                      static_cast<uint32_t>(t.fraction / 1000)});
      return true;
    }
    case DST_UTINYINT: store(element, static_cast<int16_t>(load<uint8_t>(cell))); return true;
    case DST_UINT16: store(element, static_cast<int32_t>(load<uint16_t>(cell))); return true;
    case DST_UINT32: {
      // One byte is kept back because to_chars writes no terminator. The remaining ten are enough
      // for the largest 32-bit value, so the conversion cannot run out of room.
      auto end = std::to_chars(reinterpret_cast<char*>(element), reinterpret_cast<char*>(element) + size - 1,
                               load<uint32_t>(cell));
      *end.ptr = '\0';
      return true;
    }
    default: break;
  }
  Bytes value = referenced(column, row);
  if (is_binary(column.type)) {
    // Binary elements start with a 32-bit byte count and the data follows at offset 4, the layout
    // db_ConvDBMSToKVA reads back.
    auto n = static_cast<int32_t>(std::min<size_t>(value.size, static_cast<size_t>(size) - 4));
    store(element, n);
    // An empty value may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n > 0) std::memcpy(element + 4, value.data, static_cast<size_t>(n));
    return true;
  }
  char* text = reinterpret_cast<char*>(element);
  if (is_wide(column.type)) {
    long consumed = 0;
    long written = utf8_FromWN(reinterpret_cast<const char16_t*>(value.data), text,
                               static_cast<long>(value.size / 2), size - 1, &consumed);
    // The conversion was limited to one byte less than the element, so the terminator always has a
    // place.
    text[written] = '\0';
    return true;
  }
  size_t n = std::min<size_t>(value.size, static_cast<size_t>(size) - 1);
  if (n > 0) std::memcpy(text, value.data, n);
  text[n] = '\0';
  return true;
}

// Sets one parameter entry's attributes (entries are numbered from 1).
int set_entry(DbCursor* cursor, uint32_t entry, int32_t type, int16_t direction, int16_t digits,
              int32_t element, void* data, int32_t* indicators) {
  // Stores the attributes in one chain that stops at the first failure, leaving that accessor's
  // messages for accessor_failed. Entries set before the failure stay set. The data and indicator
  // pointers are handed over as they are, so the caller keeps both alive and in place.
  DVZ_SQLDA* area = cursor->input.get();
  tpe_sqlca* sqlca = sqlca_of(cursor);
  uint32_t n = entry + 1;
  if (DVZ_SQLDA_Set_Col_Attribute_dh_i32_t(area, n, DVZ_COL_TYPE, type, sqlca) < 0 ||
      DVZ_SQLDA_Set_Col_Attribute_dh_i16_t(area, n, DVZ_COL_DIRECTION, direction, sqlca) < 0 ||
      DVZ_SQLDA_Set_Col_Attribute_dh_i16_t(area, n, DVZ_COL_SCALE, digits, sqlca) < 0 ||
      DVZ_SQLDA_Set_Col_Attribute_dh_i32_t(area, n, DVZ_COL_LENGTH, element, sqlca) < 0 ||
      DVZ_SQLDA_Set_Col_Attribute_void_p(area, n, DVZ_COL_DATA, data, sqlca) < 0 ||
      DVZ_SQLDA_Set_Col_Attribute_dh_i32_t_p(area, n, DVZ_COL_INDICATORS, indicators, sqlca) < 0)
    return accessor_failed(cursor);
  return 0;
}

// Binds rows first to first + rows - 1 as elements 0 to rows - 1: with first 3 and two rows,
// dataset rows 3 and 4 become elements 0 and 1. The type mapping decides whether the caller's
// cells can be used directly or must be converted.
int put_value(DbCursor* cursor, uint32_t entry, const DatasetColumn* column, int32_t first,
              int32_t rows, int16_t digits, int16_t direction) {
  // Entries count from 0 here, and the parameter list must already be sized for them.
  if (!cursor->input || entry >= cursor->params.size()) return kGeneral;
  bool convert = false;
  int32_t type = DB_IntermType(column->type, &convert);
  if (type == DB_NO_TYPE) {
    util_log(3, kModule, __LINE__, "No support for parameter value type %d", column->type);
    return kGeneral;
  }
  DbParamInfo& param = cursor->params[entry];
  param.sqlType = type;
  param.intermediate = convert ? 1 : 0;
  try {
    // Filled before its address is given to the area; a later assign may move the storage, so
    // rebinding an entry must also set the pointer again, as set_entry does.
    param.indicators.assign(static_cast<size_t>(rows), 0);
    for (int32_t r = 0; r < rows; ++r)
      param.indicators[r] = column->indicators && column->indicators[first + r] == DATASET_NULL ? -1 : 0;
    // Without conversion the area points straight into the caller's column and steps by its width.
    void* data = Dataset_Cell(*column, first);
    int32_t element = column->width;
    if (convert) {
      element = param_element(*column, first, rows);
      param.buffer.element = element;
      // Zeroing gives NULL rows, which the loop below skips, defined contents.
      param.buffer.bytes.assign(static_cast<size_t>(rows) * static_cast<size_t>(element), 0);
      for (int32_t r = 0; r < rows; ++r) {
        if (param.indicators[r] == -1) continue;
        uint8_t* at = param.buffer.bytes.data() + static_cast<size_t>(r) * static_cast<size_t>(element);
        // The value itself can turn out to mean NULL, such as a zero date, although the column's
        // indicator did not say so.
        if (!convert_param(*column, first + r, at, element)) param.indicators[r] = -1;
      }
      data = param.buffer.bytes.data();
    }
    return set_entry(cursor, entry, type, direction, digits, element, data, param.indicators.data());
  } catch (const std::bad_alloc&) {
    return kMemory;
  }
}

// Hands the cell's pointer back to the stock and clears the cell, so that the released address
// cannot be used or released again. The cell must have been initialised beforehand.
void free_long_cell(DatasetColumn* column, int32_t row) {
  auto* cell = reinterpret_cast<DatasetLongValue*>(Dataset_Cell(*column, row));
  CellStockRelease(cell->data);
  cell->data = nullptr;
  cell->length = 0;
}

// The bytes an esql92 long element points at.
Bytes long_element(const uint8_t* element) {
  auto value = load<esql92_long>(element);
  return {reinterpret_cast<const uint8_t*>(value.data), value.data ? static_cast<size_t>(std::max(value.length, 0)) : 0};
}

// Gives a long cell its own copy of the value: the bytes as they are
// (unit 1), or UTF-8 text decoded into UTF-16 units (unit 2).
int store_long_cell(DatasetColumn* column, int32_t row, Bytes value, size_t unit) {
  const auto* text = reinterpret_cast<const char*>(value.data);
  const auto bytes = static_cast<long>(value.size);
  // Counts the decoded units first so that the allocation fits the value exactly. Plain "abc" as
  // UTF-16 gives 3 units and 8 bytes, terminator included.
  const size_t units = unit == 2 ? static_cast<size_t>(utf8_CountChars(text, bytes)) : value.size;
  void* copy = CellStockTake(units * unit + unit);  // room for a terminator
  if (!copy) return kMemory;
  if (unit == 2) {
    long consumed = 0;
    utf8_ToWN<char16_t>(text, static_cast<char16_t*>(copy), bytes, static_cast<long>(units), &consumed);
  } else if (units > 0) {
    std::memcpy(copy, value.data, units);
  }
  std::memset(static_cast<uint8_t*>(copy) + units * unit, 0, unit);
  // The old value is released only after the new copy is complete, so a failed allocation leaves
  // the cell as it was.
  free_long_cell(column, row);
  // The cell now owns the copy. Its length counts units and leaves the terminator out.
  store(Dataset_Cell(*column, row), DatasetLongValue{static_cast<int32_t>(units), copy});
  return 0;
}

}  // namespace

// Gives the bytes one buffered element takes. Long types need only the size of the structure that
// points at their data, so the length argument matters for character types alone. Zero means the
// type cannot be buffered, and db_IntermBuffAlloc rejects it.
int32_t DB_IntermElement(int32_t esqlType, int32_t length) {
  switch (esqlType) {
    case ESQL92_CHAR:
    case ESQL92_VARCHAR: return length;
    case ESQL92_NUMERIC: return sizeof(esql92_numeric);
    case ESQL92_DATE: return sizeof(esql92_date);
    case ESQL92_TIME: return sizeof(esql92_time);
    case ESQL92_TIMESTAMP: return sizeof(esql92_timestamp);
    case ESQL92_BINARY:
    case ESQL92_VARBINARY: return ESQL92_BINARY_ELEMENT;
    case ESQL92_LONGVARCHAR:
    case ESQL92_LONGVARBINARY:
    case ESQL92_DECIMAL: return sizeof(esql92_long);
    default: return 0;
  }
}

int db_IntermBuffAlloc(DbBuffer* buffer, int32_t esqlType, int32_t length, uint32_t rows,
                       int32_t* elementLength) {
  int32_t element = DB_IntermElement(esqlType, length);
  if (element <= 0) {
    util_log(3, kModule, __LINE__, "db_IntermBuffAlloc: No support for type: %d", esqlType);
    return kGeneral;
  }
  // Every element of a fetched row is written before it is read (a NULL
  // one never is), so a buffer of the same size is kept as it is rather
  // than cleared for every block.
  try {
    buffer->bytes.resize(static_cast<size_t>(rows) * static_cast<size_t>(element));
  } catch (const std::bad_alloc&) {
    buffer->bytes.clear();
    return kMemory;
  }
  // Set only once the storage exists, so the stride is not changed by a failed resize.
  buffer->element = element;
  if (elementLength) *elementLength = element;
  return 0;
}

// Converts one buffered element, found by stepping elementLength bytes a row, into the column's
// cell. The column type picks the conversion and the esql92 type tells how the element is laid
// out. The truncation flag is written only on success, and NULL rows must be filtered out by the
// caller.
int db_ConvDBMSToKVA(DatasetColumn* column, const uint8_t* source, int32_t row,
                     int32_t elementLength, int32_t esqlType, bool* truncated) {
  const uint8_t* from = source + static_cast<size_t>(row) * static_cast<size_t>(elementLength);
  uint8_t* to = Dataset_Cell(*column, row);
  bool cut = false;
  switch (column->type) {
    case DST_CHAR:
    case DST_CSTRING:
      if (esqlType == ESQL92_NUMERIC) {
        cut = DVZ_ConvertValue(ESQL92_NUMERIC, sizeof(esql92_numeric), from, "", ESQL92_CHAR,
                               column->width, to) != 0;
      } else {
        // The text may fill the element without a terminator, so the search stops at the element's
        // end.
        size_t n = strnlen(reinterpret_cast<const char*>(from), static_cast<size_t>(elementLength));
        size_t room = static_cast<size_t>(std::max(column->width - 1, 0));
        // One byte is reserved for the terminator: a width of 5 turns "abcdef" into "abcd" and
        // reports a cut.
        cut = n > room;
        std::memcpy(to, from, std::min(n, room));
        to[std::min(n, room)] = '\0';
      }
      break;
    case DST_DATE: {
      auto d = load<esql92_date>(from);
      store(to, DATE_STRUCT{d.year, d.month, d.day});
      break;
    }
    case DST_TIME: {
      auto t = load<esql92_time>(from);
      // Clears the whole cell first, since TIME_STRUCT does not cover the fraction or any padding
      // of a wider cell.
      std::memset(to, 0, static_cast<size_t>(column->width));
      store(to, TIME_STRUCT{t.hour, t.minute, t.second});
      if (column->width >= DATASET_TIME_WIDTH)
        store(to + DATASET_TIME_FRACTION, (esql92_time_microsecond(t) % 1000000u) * 1000u);
      break;
    }
    case DST_TIMESTAMP: {
      auto t = load<esql92_timestamp>(from);
      store(to, TIMESTAMP_STRUCT{t.year, t.month, t.day, t.hour, t.minute, t.second,
                                 static_cast<SQLUINTEGER>(t.microsecond % 1000000u) * 1000u});
      break;
    }
    case DST_BINARY: {
      // The length prefix is held between zero and the room behind it, so the copy below stays
      // within the element.
      auto n = static_cast<size_t>(std::clamp(load<int32_t>(from), 0, elementLength - 4));
      size_t room = static_cast<size_t>(column->width);
      cut = n > room;
      std::memcpy(to, from + 4, std::min(n, room));
      break;
    }
    case DST_LONG_BINARY:
    case DST_LONG_CHAR: {
      // These esql92 types store a pointer and a length in the element; the others carry a length
      // prefix followed by the bytes themselves.
      Bytes value = esqlType == ESQL92_LONGVARBINARY || esqlType == ESQL92_LONGVARCHAR || esqlType == ESQL92_DECIMAL
                        ? long_element(from)
                        : Bytes{from + 4, static_cast<size_t>(std::clamp(load<int32_t>(from), 0, elementLength - 4))};
      // A long cell gets a copy of the full value, so nothing is ever cut here.
      if (int rc = store_long_cell(column, row, value, 1); rc != 0) return rc;
      break;
    }
    case DST_LONG_WCHAR:
      if (int rc = store_long_cell(column, row, long_element(from), 2); rc != 0) return rc;
      break;
    case DST_WCHAR:
    case DST_WSTRING: {
      char numeric[kNumericTextRoom];
      const char* text = reinterpret_cast<const char*>(from);
      size_t bytes;
      if (esqlType == ESQL92_NUMERIC) {
        cut = DVZ_ConvertValue(ESQL92_NUMERIC, sizeof(esql92_numeric), from, "", ESQL92_CHAR,
                               sizeof numeric, numeric) != 0;
        text = numeric;
        bytes = std::strlen(numeric);
      } else {
        bytes = strnlen(text, static_cast<size_t>(elementLength));
      }
      bool terminate = column->type == DST_WSTRING;
      // The decoding comes first in the expression on purpose: with the operands swapped, an
      // already cut number would skip it and leave the cell unwritten. The width is in bytes and
      // is halved to units.
      cut = decode_wide(text, bytes, to, column->width / 2, terminate) || cut;
      break;
    }
    default:
      util_log(3, kModule, __LINE__, "db_ConvDBMSToKVA: Unhandled conversion");
      return kGeneral;
  }
  if (truncated) *truncated = cut;
  return 0;
}

namespace {

// A NUMERIC without fraction digits (a 64-bit integer among them) is
// fetched as its text, which is what its dataset column holds: the
// server's digits are copied instead of packed into a decimal and printed
// again. The element must hold a sign, every digit and the terminator.
bool reads_numeric_as_text(const DVZ_SQLDA* area, uint32_t entry, int32_t element) {
  // Two more than the precision covers the sign and the terminator, so 18 digits need an element
  // of at least 20 bytes. The area's arrays count from 0, unlike its accessors.
  return area->types[entry] == ESQL92_NUMERIC && area->scales[entry] == 0 &&
         area->precisions[entry] + 2 <= element;
}

}  // namespace

// Prepares the output area for a block of rows and must run before the fetch, with DB_CopyRows
// after it. A column is either filled directly by the fetch or staged in a buffer when its type
// needs conversion.
int DB_SetFetchBuffers(DbCursor* cursor, Dataset* dataset, uint32_t rows) {
  DVZ_SQLDA* area = cursor->output.get();
  tpe_sqlca* sqlca = sqlca_of(cursor);
  if (!area || dataset->colCount < cursor->columnCount || cursor->columns.size() < cursor->columnCount)
    return kGeneral;
  try {
    // One allocation holds the indicators of all columns, column after column: with 100 rows,
    // column 2 starts at 200. It is sized before the loop so that the addresses handed out there
    // stay valid.
    cursor->fetchIndicators.assign(static_cast<size_t>(rows) * cursor->columnCount, 0);
  } catch (const std::bad_alloc&) {
    return kMemory;
  }
  if (DVZ_SQLDA_Set_DA_Attribute_dh_u32_t(area, DVZ_DA_ROWS, rows, sqlca) < 0) return accessor_failed(cursor);
  for (uint32_t c = 0; c < cursor->columnCount; ++c) {
    DbColumnInfo& info = cursor->columns[c];
    DatasetColumn& column = dataset->columns[c];
    void* data = column.values;
    int32_t element = column.width;
    if (info.intermediate) {
      if (int rc = db_IntermBuffAlloc(&info.buffer, info.nativeType, info.element, rows, &element); rc != 0)
        return rc;
      data = info.buffer.bytes.data();
    }
    int32_t* indicators = cursor->fetchIndicators.data() + static_cast<size_t>(c) * rows;
    // Uses the element length chosen above, whether of the column or its buffer, because that is
    // the room the text must fit.
    if (reads_numeric_as_text(area, c, element) &&
        DVZ_SQLDA_Set_Col_Attribute_dh_i32_t(area, c + 1, DVZ_COL_TYPE, ESQL92_VARCHAR, sqlca) < 0)
      return accessor_failed(cursor);
    if (DVZ_SQLDA_Set_Col_Attribute_void_p(area, c + 1, DVZ_COL_DATA, data, sqlca) < 0 ||
        DVZ_SQLDA_Set_Col_Attribute_dh_i32_t(area, c + 1, DVZ_COL_LENGTH, element, sqlca) < 0 ||
        DVZ_SQLDA_Set_Col_Attribute_dh_i32_t_p(area, c + 1, DVZ_COL_INDICATORS, indicators, sqlca) < 0)
      return accessor_failed(cursor);
  }
  return 0;
}

namespace {

// Reads back an entry's indicators, data, element length and type, maps
// the indicators into the column and converts intermediate values.
int copy_back(DbCursor* cursor, const DVZ_SQLDA* area, uint32_t entry, DatasetColumn* column,
              int32_t rows, bool intermediate) {
  tpe_sqlca* sqlca = sqlca_of(cursor);
  int32_t* indicators = nullptr;
  void* data = nullptr;
  int32_t element = 0, type = 0;
  // The type and length come from the area rather than from the column's description, since
  // DB_SetFetchBuffers may have switched a NUMERIC to text and the conversion must follow what was
  // really received.
  if (DVZ_SQLDA_Get_Col_Attribute_dh_i32_t_p(area, entry + 1, DVZ_COL_INDICATORS, &indicators, sqlca) < 0 ||
      DVZ_SQLDA_Get_Col_Attribute_void_p(area, entry + 1, DVZ_COL_DATA, &data, sqlca) < 0 ||
      DVZ_SQLDA_Get_Col_Attribute_dh_i32_t(area, entry + 1, DVZ_COL_LENGTH, &element, sqlca) < 0 ||
      DVZ_SQLDA_Get_Col_Attribute_dh_i32_t(area, entry + 1, DVZ_COL_TYPE, &type, sqlca) < 0)
    return accessor_failed(cursor);
  for (int32_t row = 0; row < rows; ++row) {
    int32_t indicator = indicators ? indicators[row] : 0;
    // An indicator of -1 is NULL and a positive one becomes 1, the same mark a cut during
    // conversion gets below. Zero and the remaining negative values mean an intact value.
    int16_t mapped = indicator == -1 ? DATASET_NULL : (indicator > 0 ? 1 : 0);
    // A NULL element was not written, so it must not be converted; its buffer may still hold an
    // earlier block's data.
    if (mapped != DATASET_NULL && intermediate) {
      bool cut = false;
      if (int rc = db_ConvDBMSToKVA(column, static_cast<const uint8_t*>(data), row, element, type, &cut); rc != 0)
        return rc;
      if (cut) mapped = 1;
    }
    column->indicators[row] = mapped;
  }
  return 0;
}

}  // namespace

int DB_CopyRows(DbCursor* cursor, Dataset* dataset) {
  DVZ_SQLDA* area = cursor->output.get();
  if (!area) return kGeneral;
  // The row count can exceed what the columns were allocated for, so the copy is limited to their
  // capacity.
  int32_t rows = std::min(dataset->rowCount, dataset->rowCapacity);
  for (uint32_t c = 0; c < cursor->columnCount && c < dataset->colCount; ++c)
    if (int rc = copy_back(cursor, area, c, &dataset->columns[c], rows, cursor->columns[c].intermediate != 0);
        rc != 0)
      return rc;
  return 0;
}

int DB_PutInputValue(DbCursor* cursor, uint32_t entry, const DatasetColumn* column,
                     int32_t firstRow, int32_t rows, int16_t decimalDigits) {
  return put_value(cursor, entry, column, firstRow, rows, decimalDigits, DB_PARAM_INPUT);
}

namespace {

// Bytes kept for a text value a procedure hands back: UTF-8 of up to four
// bytes a character of the parameter's declared size.
int32_t returned_text_room(int32_t characters) {
  // The 64-bit product keeps large sizes from overflowing before the clamp. A declared size of 10
  // gives 41 and is raised to 64, 100 gives 401, and 2147483647 ends at the upper limit.
  return static_cast<int32_t>(std::clamp<int64_t>(4 * int64_t{characters} + 1, 64, ESQL92_BINARY_ELEMENT));
}

// An entry without a description yields 0, which returned_text_room turns into its minimum of 64
// bytes.
int32_t declared_size(const DbCursor* cursor, uint32_t entry) {
  const DbStatement* st = cursor->statement;
  return st && st->paramDescs && entry < static_cast<uint32_t>(st->paramCount) ? st->paramDescs[entry].declaredSize
                                                                                : 0;
}

bool wide_connection(const DbCursor* cursor) {
  return cursor->session && cursor->session->connection && cursor->session->connection->wide;
}

// The esql92 type an output value is received as. A BIT is described as an
// unsigned byte, which esql92 writes as it stands.
int32_t output_type(int32_t internalType, bool* convert) {
  if (internalType == DST_UTINYINT) {
    *convert = false;
    return ESQL92_BIT;
  }
  return DB_IntermType(internalType, convert);
}

// Changes only the address and length of an entry; its type, direction, scale and indicators stay
// as set_entry left them, so it has to run after it.
int point_entry(DbCursor* cursor, uint32_t entry, void* data, int32_t element) {
  tpe_sqlca* sqlca = sqlca_of(cursor);
  if (DVZ_SQLDA_Set_Col_Attribute_void_p(cursor->input.get(), entry + 1, DVZ_COL_DATA, data, sqlca) < 0 ||
      DVZ_SQLDA_Set_Col_Attribute_dh_i32_t(cursor->input.get(), entry + 1, DVZ_COL_LENGTH, element, sqlca) < 0)
    return accessor_failed(cursor);
  return 0;
}

// Gives a bound input-output entry the room and the output column for the
// value coming back. The output column takes the form a fetched column of
// the entry's esql92 type has, so the value lands in it as a fetch would
// put it: straight into the column, or through the entry's buffer (whose
// elements grow to hold a longer returned text).
int prepare_return(DbCursor* cursor, uint32_t entry, const uint8_t* sent, int32_t element, int32_t rows,
                   DatasetColumn* out) {
  DbParamInfo& param = cursor->params[entry];
  bool intermediate = false;
  const int32_t type = DB_DescTypeMap(param.sqlType, wide_connection(cursor), &intermediate);
  if (type == DB_NO_TYPE) {
    util_log(3, kModule, __LINE__, "No support for returned parameter type %d", param.sqlType);
    return kGeneral;
  }
  const bool text = param.sqlType == ESQL92_CHAR || param.sqlType == ESQL92_VARCHAR;
  // A returned text can be longer than the one sent. Sending 5-byte elements for a parameter of 20
  // characters gives room for 81 bytes; other types keep their element length.
  const int32_t room = text ? std::max(element + 1, returned_text_room(declared_size(cursor, entry))) : element;
  // The old storage is released before the type and width change, while the column still describes
  // it.
  DatasetColFree(out, rows);
  out->type = type;
  out->width = type == DST_CSTRING ? room : DatasetTypeWidth(type, room);
  if (DatasetColAlloc(out, rows) != 0) return kMemory;
  const auto n = static_cast<size_t>(rows);
  if (!intermediate) {
    if (out->width < element) return kGeneral;
    // The area has a single data address for both directions, so the sent values must be moved to
    // where the result will land. Rows are copied one by one because the two strides can differ.
    for (size_t r = 0; r < n; ++r)
      std::memcpy(out->values + r * static_cast<size_t>(out->width), sent + r * static_cast<size_t>(element),
                  static_cast<size_t>(element));
    param.intermediate = 0;
    return point_entry(cursor, entry, out->values, out->width);
  }
  if (room > element) {
    try {
      std::vector<uint8_t> grown(n * static_cast<size_t>(room), 0);
      for (size_t r = 0; r < n; ++r)
        std::memcpy(grown.data() + r * static_cast<size_t>(room), sent + r * static_cast<size_t>(element),
                    static_cast<size_t>(element));
      // The sent bytes may lie in the very buffer replaced here, so they are copied into the new
      // one before this assignment releases the old.
      param.buffer.bytes = std::move(grown);
      param.buffer.element = room;
    } catch (const std::bad_alloc&) {
      return kMemory;
    }
  }
  // Tells DB_CopyOutParam to convert from the buffer, even if the value was sent without
  // conversion.
  param.intermediate = 1;
  return point_entry(cursor, entry, param.buffer.bytes.data(), std::max(room, element));
}

}  // namespace

int DB_PutInOutValue(DbCursor* cursor, uint32_t entry, const DatasetColumn* column,
                     DatasetColumn* outColumn, int32_t firstRow, int32_t rows,
                     int16_t decimalDigits) {
  if (int rc = put_value(cursor, entry, column, firstRow, rows, decimalDigits, DB_PARAM_INOUT); rc != 0)
    return rc;
  // Without an output column the entry keeps pointing at the sent value, and no room for a longer
  // result is set up.
  if (!outColumn) return 0;
  const DbParamInfo& param = cursor->params[entry];
  // Mirrors the choice put_value made: converted rows start at the buffer's first element,
  // unconverted ones at the first bound row of the column.
  const uint8_t* sent = param.intermediate ? param.buffer.bytes.data() : Dataset_Cell(*column, firstRow);
  const int32_t element = param.intermediate ? param.buffer.element : column->width;
  return prepare_return(cursor, entry, sent, element, rows, outColumn);
}

// Binds an entry that sends nothing. The output column must already be allocated for the rows, as
// it receives the value directly unless the type needs the entry's buffer.
int DB_PutOutputBuffer(DbCursor* cursor, uint32_t entry, DatasetColumn* outColumn, int32_t rows,
                       int16_t decimalDigits) {
  if (!cursor->input || entry >= cursor->params.size()) return kGeneral;
  bool convert = false;
  int32_t type = output_type(outColumn->type, &convert);
  if (type == DB_NO_TYPE) {
    util_log(3, kModule, __LINE__, "No support for parameter value type %d", outColumn->type);
    return kGeneral;
  }
  if (DVZ_SQLDA_Set_DA_Attribute_dh_u32_t(cursor->input.get(), DVZ_DA_ROWS, static_cast<uint32_t>(rows),
                                          sqlca_of(cursor)) < 0)
    return accessor_failed(cursor);
  DbParamInfo& param = cursor->params[entry];
  param.sqlType = type;
  param.intermediate = convert ? 1 : 0;
  void* data = outColumn->values;
  int32_t element = outColumn->width;
  if (convert) {
    int32_t textLength = returned_text_room(declared_size(cursor, entry));
    if (int rc = db_IntermBuffAlloc(&param.buffer, type, textLength, static_cast<uint32_t>(rows), &element); rc != 0)
      return rc;
    data = param.buffer.bytes.data();
  }
  try {
    // Starting at -1 makes a row read as NULL in copy_back unless its indicator is overwritten
    // when the value arrives.
    param.indicators.assign(static_cast<size_t>(rows), -1);
  } catch (const std::bad_alloc&) {
    return kMemory;
  }
  return set_entry(cursor, entry, type, DB_PARAM_OUTPUT, decimalDigits, element, data,
                   param.indicators.data());
}

// Reads from the input area, where output parameters are bound as well. It relies on the
// conversion flag left by DB_PutOutputBuffer or DB_PutInOutValue, so one of them must have bound
// the entry first.
int DB_CopyOutParam(DbCursor* cursor, uint32_t entry, DatasetColumn* outColumn, int32_t rows) {
  if (!cursor->input || entry >= cursor->params.size()) return kGeneral;
  return copy_back(cursor, cursor->input.get(), entry, outColumn, rows, cursor->params[entry].intermediate != 0);
}
