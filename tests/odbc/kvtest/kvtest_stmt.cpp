// The test back end's statements.
//
// A column declared "name TYPE KEY" is NOT NULL and the table's best row
// identifier (SQLSpecialColumns). With the data source's UpdatableCursors
// setting a statement keeps lock concurrency, so the cursor library's
// positioned statements can run over an updatable static cursor.
//
// A tiny command language (keywords and names in any case) over a
// process-wide table store:
//   CREATE TABLE t (a INTEGER, b VARCHAR(20), ...)
//       types: SMALLINT INTEGER BIGINT DOUBLE NUMERIC(p,s) CHAR(n)
//              VARCHAR(n) NVARCHAR(n) DATE TIMESTAMP VARBINARY(n)
//              LONGVARCHAR LONGVARBINARY
//   DROP TABLE t
//   INSERT INTO t VALUES (value, ...)
//   UPDATE t SET col = value [, col = value ...] [WHERE col = value]
//   DELETE FROM t [WHERE col = value]
//   SELECT * FROM t [WHERE col = value]      SELECT a, b FROM t [WHERE ...]
//   SELECT ALLTYPES            one column of each internal value type 0-27,
//                              a row of values and a row of NULLs
//   SELECT ALLTYPES AT SERVER  the same with the long values (types 15, 16,
//                              26) left at the server (-3): DRV_GetData
//                              hands them out in pieces
//   WAIT n                     holds the call n milliseconds, or until the
//                              statement is cancelled (then S1008)
//   CALL ECHO(?, ?, ?)         (also {call echo(?, ?, ?)}) parameters "*I",
//                              "*O", "*B": after execute the output one
//                              holds the first's value, the input/output
//                              one its own plus 1 (a number) or "!" (a
//                              text); DRV_Fetch(s, 0 rows) hands them out
//                              as a one-row block
//   CALL ECHOU(?, ?)           the same, parameters "*U": each takes its
//                              direction from its binding
//   FAIL 'sqlstate' 'text'     fails (68) with that message and SQLSTATE
// Names may be quoted ("name"). A value is a number, a 'text', NULL or a
// parameter marker "?"; markers
// are numbered left to right over the whole text. Commands separated by
// ";" are several results: execute runs the first, each DRV_MoreResults
// the next (73 when none is left).
//
// Parameters: the parameter dataset holds the input and input/output
// parameters in order. A dataset of n rows runs INSERT, UPDATE and DELETE
// once per row (the rows affected are summed; DRV_GetInfo 0x32010000
// answers them, -1 after other commands); SELECT and CALL use its first
// row. A cell marked -2 starts the shared data-at-execution exchange:
// execute answers 102 and the last DRV_ParamData executes. Parameters are
// described by the column they are stored in or compared with, else as
// VARCHAR(255). Each execute appends "execute rows=<n> <text>" to the
// connection's event file.
// SQLGetTypeInfo answers from a fixed type catalogue; asked for type 32000
// it holds the call like WAIT 5000 instead, first creating the file named
// by KVTEST_HOLD_MARK, so a test knows when to cancel the running call.
// KVTEST_HOLD_IN=prepare or getdata holds those operations the same way
// until a cancel, then lets them do their work.
//
// Statement options are kept per statement: a keyset-driven or dynamic
// cursor is substituted by a static one, a concurrency other than read
// only by read only, a rowset size above 10000 by 10000 (each answered
// 75, "Option Value Changed"); a query time-out above 3600 is refused as
// not capable.
//
// Every operation but cancel runs under the layer's driver lock; cancel
// comes from any thread, so the statements are found under a lock of
// their own and the cancel mark is atomic.
#include "kvtest_stmt.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <sqlext.h>

#include "drv_dvz/backend_records.h"
#include "drv_dvz/dae.h"
#include "drv_dvz/dvz_shared.h"
#include "kvtest.h"
#include "kvtest_store.h"
#include "odbc/dataset.h"
#include "odbc/drv_messages.h"
#include "odbc/error_table.h"
#include "scrs/cursor_context.h"
#include "scrs/wrap.h"
#include "util/utf8.h"

namespace kvtest {

std::mutex stmt_mutex;
std::map<BackendHandle, std::unique_ptr<Stmt>> statements;
std::map<std::string, Table> tables;

Stmt* find(BackendHandle h) {
  std::lock_guard guard(stmt_mutex);
  auto it = statements.find(h);
  return it == statements.end() ? nullptr : it->second.get();
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace kvtest

using namespace kvtest;

namespace {

constexpr OptionId kCursorType = 0x32030006;
constexpr OptionId kConcurrency = 0x32030007;
constexpr OptionId kKeysetSize = 0x32030008;
constexpr OptionId kRowsetSize = 0x32030009;
constexpr OptionId kQueryTimeout = 0x32030000;
constexpr OptionId kRetrieveData = 0x3203000B;
constexpr OptionId kUseBookmarks = 0x3203000C;
constexpr OptionId kEnableAutoIpd = 0x3203000F;
constexpr OptionId kRowsAffected = 0x32010000;

// ---- writing cells ----------------------------------------------------------

// Numbers are read independently of the application's locale.
template <typename T>
T parse(const std::string& text) {
  T value{};
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

std::u16string to_utf16(const std::string& s) {
  std::u16string w(s.size() + 1, u'\0');
  long n = utf8_ToW<char16_t>(s.c_str(), w.data(), static_cast<long>(s.size()));
  w.resize(static_cast<size_t>(n));
  return w;
}

std::string as_text(const Value& v) {
  switch (v.kind) {
    case Value::Int:
      return std::to_string(v.i);
    case Value::Real: {
      char buffer[64];
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v.d);
      return ec == std::errc() ? std::string(buffer, end) : std::string();
    }
    case Value::Text:
    case Value::Bytes:
      return v.s;
    default:
      return {};
  }
}

int64_t as_int(const Value& v) {
  if (v.kind == Value::Int) return v.i;
  if (v.kind == Value::Real) return static_cast<int64_t>(v.d);
  return parse<int64_t>(v.s);
}

double as_real(const Value& v) {
  if (v.kind == Value::Real) return v.d;
  if (v.kind == Value::Int) return static_cast<double>(v.i);
  return parse<double>(v.s);
}

template <typename T>
void put(uint8_t* cell, T value) {
  std::memcpy(cell, &value, sizeof value);
}

// "YYYY-MM-DD[ hh:mm:ss[.fffffffff]]" into its numbers; the fraction is
// in billionths however many digits it was written with.
std::vector<int> datetime_parts(const std::string& s) {
  std::vector<int> parts;
  const char* p = s.data();
  const char* end = s.data() + s.size();
  while (p < end && parts.size() < 7) {
    // Separators ('-' included) are skipped, never read as signs.
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
      ++p;
      continue;
    }
    const bool fraction = parts.size() == 6;
    const char* stop = fraction ? std::min(end, p + 9) : end;
    int value = 0;
    auto [next, ec] = std::from_chars(p, stop, value);
    if (fraction)
      for (auto digits = next - p; digits < 9; ++digits) value *= 10;
    parts.push_back(value);
    p = next;
    while (fraction && p < end && std::isdigit(static_cast<unsigned char>(*p))) ++p;
  }
  parts.resize(7, 0);
  return parts;
}

void put_length(uint8_t* cell, int bytes, size_t n) {
  if (bytes == 1) put<uint8_t>(cell, static_cast<uint8_t>(n));
  if (bytes == 2) put<uint16_t>(cell, static_cast<uint16_t>(n));
  if (bytes == 4) put<uint32_t>(cell, static_cast<uint32_t>(n));
}

// Writes a value into a row of a column of its internal type; 0 or 16.
int write_cell(const DatasetColumn& column, int32_t row, const Column& desc, const Value& v) {
  if (v.kind == Value::Null) {
    column.indicators[row] = DATASET_NULL;
    return 0;
  }
  column.indicators[row] = 0;
  uint8_t* cell = Dataset_Cell(column, row);
  const size_t width = static_cast<size_t>(column.width);
  std::string text = as_text(v);
  switch (column.type) {
    case DST_BYTE: case DST_UINT8: case DST_INT8: case DST_UTINYINT:
      put<uint8_t>(cell, static_cast<uint8_t>(as_int(v)));
      return 0;
    case DST_INT16: case DST_UINT16:
      put<uint16_t>(cell, static_cast<uint16_t>(as_int(v)));
      return 0;
    case DST_INT32: case DST_UINT32:
      put<uint32_t>(cell, static_cast<uint32_t>(as_int(v)));
      return 0;
    case DST_FLOAT:
      put<float>(cell, static_cast<float>(as_real(v)));
      return 0;
    case DST_DOUBLE:
      put<double>(cell, as_real(v));
      return 0;
    case DST_DATE: {
      auto p = datetime_parts(text);
      SQL_DATE_STRUCT d{static_cast<SQLSMALLINT>(p[0]), static_cast<SQLUSMALLINT>(p[1]),
                        static_cast<SQLUSMALLINT>(p[2])};
      put(cell, d);
      return 0;
    }
    case DST_TIME: {
      auto p = datetime_parts(text);
      SQL_TIME_STRUCT t{static_cast<SQLUSMALLINT>(p[0]), static_cast<SQLUSMALLINT>(p[1]),
                        static_cast<SQLUSMALLINT>(p[2])};
      put(cell, t);
      return 0;
    }
    case DST_TIMESTAMP: {
      auto p = datetime_parts(text);
      SQL_TIMESTAMP_STRUCT t{static_cast<SQLSMALLINT>(p[0]), static_cast<SQLUSMALLINT>(p[1]),
                             static_cast<SQLUSMALLINT>(p[2]), static_cast<SQLUSMALLINT>(p[3]),
                             static_cast<SQLUSMALLINT>(p[4]), static_cast<SQLUSMALLINT>(p[5]),
                             static_cast<SQLUINTEGER>(p[6])};
      put(cell, t);
      return 0;
    }
    case DST_CHAR:
    case DST_BINARY:
      std::memset(cell, column.type == DST_CHAR ? ' ' : 0, width);
      std::memcpy(cell, text.data(), std::min(text.size(), width));
      return 0;
    case DST_LONG_CHAR:
    case DST_LONG_BINARY:
    case DST_LONG_WCHAR: {
      std::u16string wide;
      const void* source = text.data();
      size_t bytes = text.size();
      int32_t length = static_cast<int32_t>(text.size());
      if (column.type == DST_LONG_WCHAR) {
        wide = to_utf16(text);
        source = wide.data();
        bytes = wide.size() * 2;
        length = static_cast<int32_t>(wide.size());
      }
      void* data = std::malloc(bytes + 2);
      if (!data) return DRVERR_MEMORY;
      std::memset(data, 0, bytes + 2);
      std::memcpy(data, source, bytes);
      Dataset_SetLong(column, row, DatasetLongValue{length, data});
      return 0;
    }
    case DST_CSTRING: {
      size_t n = std::min(text.size(), width - 1);
      std::memcpy(cell, text.data(), n);
      cell[n] = 0;
      return 0;
    }
    case DST_CHAR_LEN1: case DST_BINARY_LEN1:
    case DST_CHAR_LEN2: case DST_BINARY_LEN2:
    case DST_CHAR_LEN4: case DST_BINARY_LEN4: {
      int prefix = column.type == DST_CHAR_LEN1 || column.type == DST_BINARY_LEN1   ? 1
                   : column.type == DST_CHAR_LEN2 || column.type == DST_BINARY_LEN2 ? 2
                                                                                    : 4;
      size_t n = std::min({text.size(), width - static_cast<size_t>(prefix),
                           static_cast<size_t>(desc.size)});
      put_length(cell, prefix, n);
      std::memcpy(cell + prefix, text.data(), n);
      return 0;
    }
    case DST_WCHAR:
    case DST_WSTRING:
    case DST_WCHAR_LEN4: {
      std::u16string wide = to_utf16(text);
      size_t units = static_cast<size_t>(desc.size);
      size_t n = std::min(wide.size(), units);
      if (column.type == DST_WCHAR) {
        for (size_t k = 0; k < units; ++k) put<char16_t>(cell + 2 * k, k < n ? wide[k] : u' ');
      } else if (column.type == DST_WSTRING) {
        std::memcpy(cell, wide.data(), n * 2);
        put<char16_t>(cell + 2 * n, u'\0');
      } else {
        put_length(cell, 4, n);
        std::memcpy(cell + 4, wide.data(), n * 2);
      }
      return 0;
    }
    default:
      return DRVERR_GENERAL;
  }
}

std::string from_utf16(const uint8_t* data, size_t units) {
  std::u16string wide(units, u'\0');
  if (units) std::memcpy(wide.data(), data, units * 2);
  wide.resize(std::char_traits<char16_t>::length(wide.c_str()));
  char* narrow = utf8_DupWN<char16_t>(wide.c_str(), static_cast<long>(wide.size()));
  std::string out = narrow ? narrow : "";
  std::free(narrow);
  return out;
}

size_t read_length(const uint8_t* cell, int bytes) {
  if (bytes == 1) return cell[0];
  uint32_t n = 0;
  if (bytes == 2) {
    uint16_t v;
    std::memcpy(&v, cell, sizeof v);
    n = v;
  } else {
    std::memcpy(&n, cell, sizeof n);
  }
  return n;
}

// The length prefix of types 18-23 and 27 in bytes; 0 for other types.
int prefix_bytes(int32_t type) {
  switch (type) {
    case DST_CHAR_LEN1: case DST_BINARY_LEN1: return 1;
    case DST_CHAR_LEN2: case DST_BINARY_LEN2: return 2;
    case DST_CHAR_LEN4: case DST_BINARY_LEN4: case DST_WCHAR_LEN4: return 4;
    default: return 0;
  }
}

bool is_binary_type(int32_t type) {
  return type == DST_BINARY || type == DST_LONG_BINARY || type == DST_BINARY_LEN1 ||
         type == DST_BINARY_LEN2 || type == DST_BINARY_LEN4;
}

// Reads a parameter cell back into a value: numbers, date and time texts
// ("YYYY-MM-DD hh:mm:ss.fffffffff"), UTF-8 texts and bytes.
Value read_cell(const DatasetColumn& column, int32_t row) {
  if (column.indicators && column.indicators[row] == DATASET_NULL) return null_value();
  const uint8_t* cell = Dataset_Cell(column, row);
  const size_t width = static_cast<size_t>(column.width);
  auto get = [&](auto zero) {
    decltype(zero) v;
    std::memcpy(&v, cell, sizeof v);
    return v;
  };
  auto text_or_bytes = [&](std::string s) {
    return is_binary_type(column.type) ? bytes_value(std::move(s)) : text_value(std::move(s));
  };
  const char* chars = reinterpret_cast<const char*>(cell);
  char buffer[64];
  switch (column.type) {
    case DST_UINT8: case DST_UTINYINT: case DST_BYTE:
      return int_value(get(uint8_t{}));
    case DST_INT8:
      return int_value(get(int8_t{}));
    case DST_INT16:
      return int_value(get(int16_t{}));
    case DST_UINT16:
      return int_value(get(uint16_t{}));
    case DST_INT32:
      return int_value(get(int32_t{}));
    case DST_UINT32:
      return int_value(get(uint32_t{}));
    case DST_FLOAT:
      return real_value(get(float{}));
    case DST_DOUBLE:
      return real_value(get(double{}));
    case DST_DATE: {
      auto d = get(SQL_DATE_STRUCT{});
      std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", d.year, d.month, d.day);
      return text_value(buffer);
    }
    case DST_TIME: {
      auto t = get(SQL_TIME_STRUCT{});
      std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", t.hour, t.minute, t.second);
      return text_value(buffer);
    }
    case DST_TIMESTAMP: {
      auto t = get(SQL_TIMESTAMP_STRUCT{});
      std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02u:%02u:%02u.%09u", t.year, t.month,
                    t.day, t.hour, t.minute, t.second, static_cast<unsigned>(t.fraction));
      return text_value(buffer);
    }
    case DST_CHAR:  // padded with NULs when the rows differ in length
    case DST_CSTRING:
      return text_value(std::string(chars, strnlen(chars, width)));
    case DST_BINARY:
      return bytes_value(std::string(chars, width));
    case DST_LONG_CHAR:
    case DST_LONG_BINARY:
    case DST_LONG_WCHAR: {
      DatasetLongValue l = Dataset_GetLong(column, row);
      const size_t n = l.data && l.length > 0 ? static_cast<size_t>(l.length) : 0;
      if (column.type == DST_LONG_WCHAR)
        return text_value(from_utf16(static_cast<const uint8_t*>(l.data), n));
      return text_or_bytes(std::string(static_cast<const char*>(l.data), n));
    }
    case DST_CHAR_LEN1: case DST_BINARY_LEN1:
    case DST_CHAR_LEN2: case DST_BINARY_LEN2:
    case DST_CHAR_LEN4: case DST_BINARY_LEN4: {
      const int prefix = prefix_bytes(column.type);
      size_t n = std::min(read_length(cell, prefix), width - static_cast<size_t>(prefix));
      return text_or_bytes(std::string(chars + prefix, n));
    }
    case DST_WCHAR:
    case DST_WSTRING:
      return text_value(from_utf16(cell, width / 2));
    case DST_WCHAR_LEN4:
      return text_value(from_utf16(cell + 4, std::min(read_length(cell, 4), (width - 4) / 2)));
    default:
      return null_value();
  }
}

// ---- the type catalogue -----------------------------------------------------

Column info_column(const char* name, int32_t sqlType, bool nullable = true) {
  if (sqlType == SQL_VARCHAR) return {name, SQL_VARCHAR, DST_CSTRING, 128, 128, 0, nullable};
  if (sqlType == SQL_INTEGER) return {name, SQL_INTEGER, DST_INT32, 4, 10, 0, nullable};
  return {name, SQL_SMALLINT, DST_INT16, 2, 5, 0, nullable};
}

std::vector<Column> type_info_columns() {
  return {info_column("TYPE_NAME", SQL_VARCHAR, false),
          info_column("DATA_TYPE", SQL_SMALLINT, false),
          info_column("COLUMN_SIZE", SQL_INTEGER),
          info_column("LITERAL_PREFIX", SQL_VARCHAR),
          info_column("LITERAL_SUFFIX", SQL_VARCHAR),
          info_column("CREATE_PARAMS", SQL_VARCHAR),
          info_column("NULLABLE", SQL_SMALLINT, false),
          info_column("CASE_SENSITIVE", SQL_SMALLINT, false),
          info_column("SEARCHABLE", SQL_SMALLINT, false),
          info_column("UNSIGNED_ATTRIBUTE", SQL_SMALLINT),
          info_column("FIXED_PREC_SCALE", SQL_SMALLINT, false),
          info_column("AUTO_UNIQUE_VALUE", SQL_SMALLINT),
          info_column("LOCAL_TYPE_NAME", SQL_VARCHAR),
          info_column("MINIMUM_SCALE", SQL_SMALLINT),
          info_column("MAXIMUM_SCALE", SQL_SMALLINT),
          info_column("SQL_DATA_TYPE", SQL_SMALLINT, false),
          info_column("SQL_DATETIME_SUB", SQL_SMALLINT),
          info_column("NUM_PREC_RADIX", SQL_INTEGER),
          info_column("INTERVAL_PRECISION", SQL_SMALLINT)};
}

struct TypeRow {
  const char* name;
  int type;
  int size;
  const char* prefix;
  const char* suffix;
  const char* params;
  int caseSensitive;
  int searchable;
  int isUnsigned;  // -1 NULL
  int minScale;    // -1 NULL
  int maxScale;
  int sqlDataType;
  int datetimeSub;  // -1 NULL
  int radix;        // -1 NULL
};

// Ordered by DATA_TYPE, as SQLGetTypeInfo answers.
constexpr TypeRow kTypes[] = {
    {"NVARCHAR", SQL_WVARCHAR, 4000, "N'", "'", "max length", 1, 3, -1, -1, -1, SQL_WVARCHAR, -1,
     -1},
    {"LONGVARBINARY", SQL_LONGVARBINARY, 2147483647, "0x", nullptr, nullptr, 0, 0, -1, -1, -1,
     SQL_LONGVARBINARY, -1, -1},
    {"VARBINARY", SQL_VARBINARY, 8000, "0x", nullptr, "max length", 0, 2, -1, -1, -1,
     SQL_VARBINARY, -1, -1},
    {"BINARY", SQL_BINARY, 8000, "0x", nullptr, "length", 0, 2, -1, -1, -1, SQL_BINARY, -1, -1},
    {"LONGVARCHAR", SQL_LONGVARCHAR, 2147483647, "'", "'", nullptr, 1, 0, -1, -1, -1,
     SQL_LONGVARCHAR, -1, -1},
    {"CHAR", SQL_CHAR, 8000, "'", "'", "length", 1, 3, -1, -1, -1, SQL_CHAR, -1, -1},
    {"NUMERIC", SQL_NUMERIC, 38, nullptr, nullptr, "precision,scale", 0, 2, 0, 0, 38, SQL_NUMERIC,
     -1, 10},
    {"INTEGER", SQL_INTEGER, 10, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0, SQL_INTEGER, -1, 10},
    {"SMALLINT", SQL_SMALLINT, 5, nullptr, nullptr, nullptr, 0, 2, 0, 0, 0, SQL_SMALLINT, -1, 10},
    {"DOUBLE", SQL_DOUBLE, 15, nullptr, nullptr, nullptr, 0, 2, 0, -1, -1, SQL_DOUBLE, -1, 2},
    {"VARCHAR", SQL_VARCHAR, 8000, "'", "'", "max length", 1, 3, -1, -1, -1, SQL_VARCHAR, -1, -1},
    {"DATE", SQL_TYPE_DATE, 10, "{d '", "'}", nullptr, 0, 2, -1, -1, -1, SQL_DATETIME, 1, -1},
    {"TIMESTAMP", SQL_TYPE_TIMESTAMP, 26, "{ts '", "'}", nullptr, 0, 2, -1, 0, 6, SQL_DATETIME, 3,
     -1},
};

Value text_or_null(const char* s) { return s ? text_value(s) : null_value(); }
Value int_or_null(int i) { return i < 0 ? null_value() : int_value(i); }

Result type_info(int16_t sqlType) {
  // ODBC 2 date and time codes ask for their ODBC 3 rows.
  if (sqlType == SQL_DATE) sqlType = SQL_TYPE_DATE;
  if (sqlType == SQL_TIMESTAMP) sqlType = SQL_TYPE_TIMESTAMP;
  Result r;
  r.columns = type_info_columns();
  for (const TypeRow& t : kTypes) {
    if (sqlType != SQL_ALL_TYPES && sqlType != t.type) continue;
    r.rows.push_back({text_value(t.name), int_value(t.type), int_value(t.size),
                      text_or_null(t.prefix), text_or_null(t.suffix), text_or_null(t.params),
                      int_value(SQL_NULLABLE), int_value(t.caseSensitive), int_value(t.searchable),
                      int_or_null(t.isUnsigned), int_value(0), int_or_null(t.isUnsigned),
                      text_value(t.name), int_or_null(t.minScale), int_or_null(t.maxScale),
                      int_value(t.sqlDataType), int_or_null(t.datetimeSub), int_or_null(t.radix),
                      null_value()});
  }
  return r;
}

// ---- SELECT ALLTYPES --------------------------------------------------------

Result all_types() {
  struct Sample {
    int32_t internal;
    int32_t sqlType;
    int32_t size;
    Value value;
  };
  const Sample samples[] = {
      {DST_BYTE, SQL_TINYINT, 1, int_value(0x7F)},
      {DST_CHAR, SQL_CHAR, 5, text_value("abc")},
      {DST_UINT8, SQL_TINYINT, 1, int_value(200)},
      {DST_INT8, SQL_TINYINT, 1, int_value(-5)},
      {DST_INT16, SQL_SMALLINT, 2, int_value(-1234)},
      {DST_INT32, SQL_INTEGER, 4, int_value(-123456)},
      {DST_UTINYINT, SQL_TINYINT, 1, int_value(7)},
      {DST_UINT16, SQL_SMALLINT, 2, int_value(65000)},
      {DST_UINT32, SQL_INTEGER, 4, int_value(4000000000LL)},
      {DST_FLOAT, SQL_REAL, 4, real_value(1.5)},
      {DST_DOUBLE, SQL_DOUBLE, 8, real_value(-2.25)},
      {DST_DATE, SQL_TYPE_DATE, 6, text_value("2024-02-29")},
      {DST_TIME, SQL_TYPE_TIME, 6, text_value("23:59:58")},
      {DST_TIMESTAMP, SQL_TYPE_TIMESTAMP, 16, text_value("2024-02-29 23:59:58.123456789")},
      {DST_BINARY, SQL_BINARY, 4, bytes_value(std::string("\x01\x02\x03\x04", 4))},
      {DST_LONG_CHAR, SQL_LONGVARCHAR, 0, text_value(std::string(70000, 'x'))},
      {DST_LONG_BINARY, SQL_LONGVARBINARY, 0, bytes_value(std::string(300, '\xAB'))},
      {DST_CSTRING, SQL_VARCHAR, 20, text_value("cstring")},
      {DST_CHAR_LEN1, SQL_VARCHAR, 20, text_value("len1")},
      {DST_CHAR_LEN2, SQL_VARCHAR, 20, text_value("len2")},
      {DST_CHAR_LEN4, SQL_VARCHAR, 20, text_value("len4")},
      {DST_BINARY_LEN1, SQL_VARBINARY, 8, bytes_value(std::string("\x00\x01", 2))},
      {DST_BINARY_LEN2, SQL_VARBINARY, 8, bytes_value(std::string("\xFF\xFE\xFD", 3))},
      {DST_BINARY_LEN4, SQL_VARBINARY, 8, bytes_value("bin4")},
      {DST_WCHAR, SQL_WCHAR, 4, text_value("\xC3\xA9t\xC3\xA9")},
      {DST_WSTRING, SQL_WVARCHAR, 10, text_value("wide \xE2\x82\xAC")},
      {DST_LONG_WCHAR, SQL_WLONGVARCHAR, 0, text_value("long wide \xF0\x9F\x98\x80")},
      {DST_WCHAR_LEN4, SQL_WVARCHAR, 10, text_value("w4")},
  };
  Result r;
  std::vector<Value> values, nulls;
  for (const Sample& s : samples) {
    int32_t size = s.size ? s.size : 2147483647;
    r.columns.push_back({"T" + std::to_string(s.internal), s.sqlType, s.internal, s.size, size, 0,
                         true});
    values.push_back(s.value);
    nulls.push_back(null_value());
  }
  r.rows = {values, nulls};
  return r;
}

// ---- the command language ---------------------------------------------------

struct Token {
  enum Kind { Word, Number, String, Symbol, End } kind;
  std::string text;
  int marker = -1;  // a "?": its number over the whole text, from 0
};

std::vector<Token> tokenize(const std::string& s) {
  std::vector<Token> out;
  int markers = 0;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (std::isalpha(c) || c == '_') {
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      out.push_back({Token::Word, upper(s.substr(i, j - i))});
      i = j;
    } else if (std::isdigit(c) || ((c == '-' || c == '.') && i + 1 < s.size() &&
                                   std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t j = i + 1;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      out.push_back({Token::Number, s.substr(i, j - i)});
      i = j;
    } else if (c == '"') {
      // A quoted name (a doubled quote stands for one) is a name like any.
      std::string text;
      size_t j = i + 1;
      for (; j < s.size() && (s[j] != '"' || (j + 1 < s.size() && s[j + 1] == '"')); ++j) {
        if (s[j] == '"') ++j;
        text += s[j];
      }
      out.push_back({Token::Word, upper(text)});
      i = j + 1;
    } else if (c == '\'') {
      std::string text;
      size_t j = i + 1;
      for (; j < s.size(); ++j) {
        if (s[j] == '\'') {
          if (j + 1 < s.size() && s[j + 1] == '\'') {
            text += '\'';
            ++j;
            continue;
          }
          break;
        }
        text += s[j];
      }
      out.push_back({Token::String, text});
      i = j + 1;
    } else {
      out.push_back({Token::Symbol, std::string(1, s[i]), c == '?' ? markers++ : -1});
      ++i;
    }
  }
  return out;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {
    tokens_.push_back({Token::End, {}});
  }
  const Token& peek() const { return tokens_[pos_]; }
  Token take() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }
  bool accept(const char* text) {
    if (peek().kind == Token::End || peek().text != text) return false;
    ++pos_;
    return true;
  }
  bool at_end() const { return peek().kind == Token::End; }

 private:
  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

struct Failure {
  int code;
  std::string sqlstate;
  std::string text;
};

int post(Stmt* s, const Failure& f) {
  s->messages.post(f.text, f.sqlstate);
  return f.code;
}

Failure syntax(const std::string& near) {
  return {68, "37000", "Syntax error near '" + near + "'"};
}

Failure table_not_found(const std::string& name) {
  return {10, "42S02", "Table " + name + " not found"};
}

// CREATE TABLE's types: SQL type, internal type, element size, precision
// and scale; a size argument (default given) sets the size and precision.
struct TypeSpec {
  const char* name;
  int32_t sqlType;
  int32_t internalType;
  int32_t size;
  int32_t precision;
  int32_t scale;
  int32_t defaultArgument;  // 0: takes no argument
};
constexpr TypeSpec kColumnTypes[] = {
    {"INTEGER", SQL_INTEGER, DST_INT32, 4, 10, 0, 0},
    {"INT", SQL_INTEGER, DST_INT32, 4, 10, 0, 0},
    {"SMALLINT", SQL_SMALLINT, DST_INT16, 2, 5, 0, 0},
    // No internal type holds 64 bits: BIGINT travels as decimal text.
    {"BIGINT", SQL_BIGINT, DST_CSTRING, 20, 19, 0, 0},
    {"DOUBLE", SQL_DOUBLE, DST_DOUBLE, 8, 15, 0, 0},
    {"DATE", SQL_TYPE_DATE, DST_DATE, 6, 10, 0, 0},
    {"TIMESTAMP", SQL_TYPE_TIMESTAMP, DST_TIMESTAMP, 16, 26, 6, 0},
    {"LONGVARCHAR", SQL_LONGVARCHAR, DST_LONG_CHAR, 0, 2147483647, 0, 0},
    {"LONGVARBINARY", SQL_LONGVARBINARY, DST_LONG_BINARY, 0, 2147483647, 0, 0},
    {"NUMERIC", SQL_NUMERIC, DST_CSTRING, 0, 0, 0, 18},
    {"CHAR", SQL_CHAR, DST_CHAR, 0, 0, 0, 1},
    {"VARCHAR", SQL_VARCHAR, DST_CSTRING, 0, 0, 0, 255},
    {"NVARCHAR", SQL_WVARCHAR, DST_WSTRING, 0, 0, 0, 255},
    {"VARBINARY", SQL_VARBINARY, DST_BINARY_LEN2, 0, 0, 0, 255},
};

std::optional<Column> parse_type(Parser& p, const std::string& name, Failure* error) {
  Token t = p.take();
  auto spec = std::find_if(std::begin(kColumnTypes), std::end(kColumnTypes),
                           [&](const TypeSpec& s) { return t.text == s.name; });
  if (spec == std::end(kColumnTypes)) {
    *error = {68, "37000", "Unknown type '" + t.text + "'"};
    return std::nullopt;
  }
  Column c{name, spec->sqlType, spec->internalType, spec->size, spec->precision, spec->scale};
  if (spec->defaultArgument == 0) return c;
  int n = spec->defaultArgument, scale = 0;
  if (p.accept("(")) {
    n = parse<int>(p.take().text);
    if (p.accept(",")) scale = parse<int>(p.take().text);
    p.accept(")");
  }
  c.precision = n;
  c.size = n;
  if (spec->sqlType == SQL_NUMERIC) {
    c.scale = scale;
    c.size = n + 2;  // sign and point
  }
  return c;
}

// A value in a command: a literal, or a parameter marker.
struct Operand {
  Value literal;
  int marker = -1;
};

struct Condition {
  std::string column;
  Operand value;
};

struct Command {
  enum Verb { Create, Drop, Insert, Delete, Update, Select, AllTypes, Wait, Call, Fail } verb;
  std::string table;                // also the procedure of CALL
  std::vector<Column> columns;      // CREATE
  std::vector<Operand> values;      // INSERT values, CALL arguments
  std::vector<std::string> names;   // SELECT's columns; empty for *
  std::vector<Condition> sets;      // UPDATE
  std::optional<Condition> where;
  bool atServer = false;  // SELECT ALLTYPES AT SERVER
  int waitMs = 0;
  Failure failure{};  // FAIL
};

enum class Direction { In, Out, InOut };

// What a marker stands for: the column it is compared with or stored in
// (by name, or by position for INSERT), or a procedure argument.
struct Marker {
  std::string table;
  std::string column;
  int position = -1;
  std::string name;  // "*I", "*O", "*B", "*U" for CALL
  Direction direction = Direction::In;
  bool byBinding = false;  // "*U": the direction is the binding's
};

struct Program {
  std::vector<Command> commands;
  std::vector<Marker> markers;
};

bool parse_operand(Parser& p, Program& program, Marker target, Operand* out) {
  Token t = p.take();
  if (t.kind == Token::Number)
    out->literal = t.text.find('.') != std::string::npos ? real_value(parse<double>(t.text))
                                                        : int_value(parse<int64_t>(t.text));
  else if (t.kind == Token::String)
    out->literal = text_value(t.text);
  else if (t.kind == Token::Word && t.text == "NULL")
    out->literal = null_value();
  else if (t.marker >= 0) {
    out->marker = t.marker;
    program.markers[static_cast<size_t>(t.marker)] = std::move(target);
  } else
    return false;
  return true;
}

bool parse_condition(Parser& p, Program& program, const std::string& table, Condition* out) {
  out->column = p.take().text;
  Marker target;
  target.table = table;
  target.column = out->column;
  return p.accept("=") && parse_operand(p, program, target, &out->value);
}

bool parse_where(Parser& p, Program& program, Command& c) {
  if (!p.accept("WHERE")) return true;
  c.where.emplace();
  return parse_condition(p, program, c.table, &*c.where);
}

// The procedures: ECHO's arguments are input, output, input/output; ECHOU's
// take their direction from the binding.
bool parse_call(Parser& p, Program& program, Command& c) {
  c.verb = Command::Call;
  c.table = p.take().text;
  if (c.table != "ECHO" && c.table != "ECHOU") return false;
  if (!p.accept("(")) return false;
  static const Marker kEcho[] = {{{}, {}, -1, "*I", Direction::In},
                                 {{}, {}, -1, "*O", Direction::Out},
                                 {{}, {}, -1, "*B", Direction::InOut}};
  const Marker kEchoU{{}, {}, -1, "*U", Direction::In, true};
  do {
    const size_t k = c.values.size();
    Marker m = c.table == "ECHOU" ? kEchoU : kEcho[std::min<size_t>(k, 2)];
    c.values.emplace_back();
    if (!parse_operand(p, program, m, &c.values.back())) return false;
  } while (p.accept(","));
  return p.accept(")");
}

bool parse_select(Parser& p, Program& program, Command& c) {
  if (p.accept("ALLTYPES")) {
    c.verb = Command::AllTypes;
    c.atServer = p.accept("AT") && p.accept("SERVER");
    return true;
  }
  c.verb = Command::Select;
  if (!p.accept("*")) {
    do c.names.push_back(p.take().text);
    while (p.accept(","));
  }
  if (!p.accept("FROM")) return false;
  c.table = p.take().text;
  return parse_where(p, program, c);
}

bool parse_insert(Parser& p, Program& program, Command& c) {
  c.verb = Command::Insert;
  if (!p.accept("INTO")) return false;
  c.table = p.take().text;
  if (!p.accept("VALUES") || !p.accept("(")) return false;
  do {
    Marker target;
    target.table = c.table;
    target.position = static_cast<int>(c.values.size());
    c.values.emplace_back();
    if (!parse_operand(p, program, target, &c.values.back())) return false;
  } while (p.accept(","));
  return p.accept(")");
}

bool parse_update(Parser& p, Program& program, Command& c) {
  c.verb = Command::Update;
  c.table = p.take().text;
  if (!p.accept("SET")) return false;
  do {
    c.sets.emplace_back();
    if (!parse_condition(p, program, c.table, &c.sets.back())) return false;
  } while (p.accept(","));
  return parse_where(p, program, c);
}

// One command (the tokens between two ";"); false with the failure.
bool parse_command(Parser& p, Program& program, Command& c, Failure* error) {
  const bool braced = p.accept("{");
  Token verb = p.take();
  bool ok = true;
  if (verb.text == "CREATE" && p.accept("TABLE")) {
    c.verb = Command::Create;
    c.table = p.take().text;
    ok = p.accept("(");
    while (ok) {
      std::string column = p.take().text;
      auto type = parse_type(p, column, error);
      if (!type) return false;
      if (p.accept("KEY")) {
        type->key = true;
        type->nullable = false;
      }
      c.columns.push_back(*type);
      if (!p.accept(",")) break;
    }
    ok = ok && p.accept(")");
  } else if (verb.text == "DROP" && p.accept("TABLE")) {
    c.verb = Command::Drop;
    c.table = p.take().text;
  } else if (verb.text == "INSERT") {
    ok = parse_insert(p, program, c);
  } else if (verb.text == "DELETE" && p.accept("FROM")) {
    c.verb = Command::Delete;
    c.table = p.take().text;
    ok = parse_where(p, program, c);
  } else if (verb.text == "UPDATE") {
    ok = parse_update(p, program, c);
  } else if (verb.text == "SELECT") {
    ok = parse_select(p, program, c);
  } else if (verb.text == "WAIT") {
    c.verb = Command::Wait;
    c.waitMs = parse<int>(p.take().text);
  } else if (verb.text == "CALL") {
    ok = parse_call(p, program, c);
  } else if (verb.text == "FAIL") {
    c.verb = Command::Fail;
    Token state = p.take(), text = p.take();
    c.failure = {68, state.text, text.text};
    ok = state.kind == Token::String && text.kind == Token::String;
  } else {
    *error = syntax(verb.text);
    return false;
  }
  if (ok && braced) ok = p.accept("}");
  if (!ok || !p.at_end()) {
    *error = syntax(p.peek().text);
    return false;
  }
  return true;
}

// The commands of a text separated by ";", with its markers numbered over
// the whole text.
bool parse_program(const std::string& text, Program* program, Failure* error) {
  std::vector<Token> tokens = tokenize(text);
  program->markers.assign(static_cast<size_t>(std::count_if(
                              tokens.begin(), tokens.end(), [](const Token& t) { return t.marker >= 0; })),
                          Marker{});
  std::vector<Token> current;
  auto flush = [&] {
    if (current.empty()) return true;
    Parser p(std::move(current));
    current.clear();
    program->commands.emplace_back();
    return parse_command(p, *program, program->commands.back(), error);
  };
  for (Token& t : tokens) {
    if (t.kind == Token::Symbol && t.text == ";") {
      if (!flush()) return false;
    } else {
      current.push_back(std::move(t));
    }
  }
  if (!flush()) return false;
  if (program->commands.empty()) {
    *error = syntax("");
    return false;
  }
  return true;
}

// ---- parameters ---------------------------------------------------------------

Direction binding_direction(const Stmt* s, int marker) {
  if (marker >= static_cast<int>(s->bindings.size())) return Direction::In;
  switch (s->bindings[static_cast<size_t>(marker)].paramType) {
    case SQL_PARAM_OUTPUT:
    case SQL_PARAM_OUTPUT_STREAM:
      return Direction::Out;
    case SQL_PARAM_INPUT_OUTPUT:
    case SQL_PARAM_INPUT_OUTPUT_STREAM:
      return Direction::InOut;
    default:
      return Direction::In;
  }
}

Direction direction_of(const Stmt* s, const Program& program, int marker) {
  const Marker& m = program.markers[static_cast<size_t>(marker)];
  return m.byBinding ? binding_direction(s, marker) : m.direction;
}

// The parameter dataset's column of a marker: the dataset holds the input
// and input/output parameters in order (or every parameter, when it has a
// column for each). -1 for an output parameter.
int param_column(const Stmt* s, const Program& program, int marker) {
  if (direction_of(s, program, marker) == Direction::Out) return -1;
  if (s->params && s->params->colCount >= static_cast<int>(program.markers.size())) return marker;
  int column = 0;
  for (int j = 0; j < marker; ++j)
    if (direction_of(s, program, j) != Direction::Out) ++column;
  return column;
}

int32_t param_rows(const Stmt* s) { return s->params ? std::max(s->params->rowCount, 1) : 1; }

// Every input marker of the command has a value in the parameter dataset.
bool params_complete(const Stmt* s, const Program& program, const Command& c) {
  auto given = [&](const Operand& o) {
    if (o.marker < 0) return true;
    int column = param_column(s, program, o.marker);
    return column < 0 || (s->params && s->params->rowCount > 0 && column < s->params->colCount);
  };
  bool ok = std::all_of(c.values.begin(), c.values.end(), given);
  for (const Condition& set : c.sets) ok = ok && given(set.value);
  return ok && (!c.where || given(c.where->value));
}

Value resolve(const Stmt* s, const Program& program, const Operand& o, int32_t row) {
  if (o.marker < 0) return o.literal;
  int column = param_column(s, program, o.marker);
  if (column < 0) return null_value();
  return read_cell(s->params->columns[column], row);
}

// ---- running commands ---------------------------------------------------------

// A value in the form its column keeps.
Value coerce(const Value& v, const Column& c) {
  if (v.kind == Value::Null) return v;
  switch (c.internalType) {
    case DST_INT16:
    case DST_INT32:
      return int_value(as_int(v));
    case DST_DOUBLE:
      return real_value(as_real(v));
    case DST_BINARY_LEN2:
    case DST_LONG_BINARY:
      return bytes_value(as_text(v));
    default:
      return c.sqlType == SQL_BIGINT ? int_value(as_int(v)) : text_value(as_text(v));
  }
}

bool same(const Value& a, const Value& b) {
  if (a.kind == Value::Null || b.kind == Value::Null || a.kind != b.kind) return false;
  if (a.kind == Value::Int) return a.i == b.i;
  if (a.kind == Value::Real) return a.d == b.d;
  return a.s == b.s;
}

std::optional<size_t> column_index(const Table& t, const std::string& name) {
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (upper(t.columns[i].name) == name) return i;
  return std::nullopt;
}

Failure column_not_found(const std::string& name) {
  return {14, "42S22", "Column " + name + " not found"};
}

// The rows of a table a WHERE picks (all without one).
struct RowFilter {
  std::optional<size_t> column;
  Value value;
  bool matches(const std::vector<Value>& row) const {
    return !column || same(row[*column], value);
  }
};

std::optional<RowFilter> make_filter(const Stmt* s, const Program& program, const Command& c,
                                     const Table& t, int32_t row, Failure* error) {
  RowFilter filter;
  if (!c.where) return filter;
  filter.column = column_index(t, c.where->column);
  if (!filter.column) {
    *error = column_not_found(c.where->column);
    return std::nullopt;
  }
  filter.value = coerce(resolve(s, program, c.where->value, row), t.columns[*filter.column]);
  return filter;
}

// INSERT, UPDATE and DELETE for one parameter row (the store locked):
// the rows affected, or a failure.
std::optional<int32_t> change_rows(const Stmt* s, const Program& program, const Command& c,
                                   Table& t, int32_t row, Failure* error) {
  if (c.verb == Command::Insert) {
    if (c.values.size() != t.columns.size()) {
      *error = {55, "21S01", "Insert value list does not match column list"};
      return std::nullopt;
    }
    std::vector<Value> values;
    for (size_t i = 0; i < c.values.size(); ++i)
      values.push_back(coerce(resolve(s, program, c.values[i], row), t.columns[i]));
    t.rows.push_back(std::move(values));
    return 1;
  }
  auto filter = make_filter(s, program, c, t, row, error);
  if (!filter) return std::nullopt;
  if (c.verb == Command::Delete) {
    auto kept = std::remove_if(t.rows.begin(), t.rows.end(),
                               [&](const auto& r) { return filter->matches(r); });
    auto removed = static_cast<int32_t>(t.rows.end() - kept);
    t.rows.erase(kept, t.rows.end());
    return removed;
  }
  std::vector<std::pair<size_t, Value>> sets;
  for (const Condition& set : c.sets) {
    auto index = column_index(t, set.column);
    if (!index) {
      *error = column_not_found(set.column);
      return std::nullopt;
    }
    sets.emplace_back(*index, coerce(resolve(s, program, set.value, row), t.columns[*index]));
  }
  int32_t updated = 0;
  for (auto& r : t.rows) {
    if (!filter->matches(r)) continue;
    for (const auto& [index, value] : sets) r[index] = value;
    ++updated;
  }
  return updated;
}

// Runs a data-changing command once per parameter row, stopping at the
// first failure; the rows affected are summed.
int run_change(Stmt* s, const Program& program, const Command& c) {
  std::lock_guard guard(stmt_mutex);
  auto it = tables.find(c.table);
  if (it == tables.end()) return post(s, table_not_found(c.table));
  int32_t total = 0;
  for (int32_t row = 0; row < param_rows(s); ++row) {
    Failure error{};
    auto affected = change_rows(s, program, c, it->second, row, &error);
    if (!affected) return post(s, error);
    total += *affected;
    s->rowsAffected = total;
  }
  return 0;
}

int run_create(Stmt* s, const Command& c) {
  std::lock_guard guard(stmt_mutex);
  if (tables.count(c.table)) return post(s, {9, "42S01", "Table " + c.table + " already exists"});
  tables[c.table] = Table{c.columns, {}};
  return 0;
}

int run_drop(Stmt* s, const Command& c) {
  std::lock_guard guard(stmt_mutex);
  if (!tables.erase(c.table)) return post(s, table_not_found(c.table));
  return 0;
}

// A SELECT with a parameter array uses the first row.
int run_select(Stmt* s, const Program& program, const Command& c) {
  std::lock_guard guard(stmt_mutex);
  auto it = tables.find(c.table);
  if (it == tables.end()) return post(s, table_not_found(c.table));
  const Table& t = it->second;
  std::vector<size_t> picks;
  for (size_t i = 0; c.names.empty() && i < t.columns.size(); ++i) picks.push_back(i);
  for (const std::string& n : c.names) {
    auto index = column_index(t, n);
    if (!index) return post(s, column_not_found(n));
    picks.push_back(*index);
  }
  Failure error{};
  auto filter = make_filter(s, program, c, t, 0, &error);
  if (!filter) return post(s, error);
  Result r;
  for (size_t i : picks) r.columns.push_back(t.columns[i]);
  for (const auto& row : t.rows) {
    if (!filter->matches(row)) continue;
    std::vector<Value> out;
    for (size_t i : picks) out.push_back(row[i]);
    r.rows.push_back(std::move(out));
  }
  s->result = std::move(r);
  return 0;
}

Value plus_one(const Value& v) {
  switch (v.kind) {
    case Value::Int:
      return int_value(v.i + 1);
    case Value::Real:
      return real_value(v.d + 1);
    case Value::Text:
      return text_value(v.s + "!");
    case Value::Bytes:
      return bytes_value(v.s + "!");
    default:
      return v;
  }
}

// CALL ECHO / ECHOU: each output parameter takes the value of the first
// argument, each input/output one its own value plus one (or "!"). The
// values wait for DRV_Fetch(s, 0, block).
int run_call(Stmt* s, const Program& program, const Command& c) {
  std::vector<Value> outputs;
  for (const Operand& arg : c.values) {
    if (arg.marker < 0) continue;
    Direction d = direction_of(s, program, arg.marker);
    if (d == Direction::Out) outputs.push_back(resolve(s, program, c.values.front(), 0));
    if (d == Direction::InOut) outputs.push_back(plus_one(resolve(s, program, arg, 0)));
  }
  s->outputs = std::move(outputs);
  return 0;
}

int run_wait(Stmt* s, const Command& c) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.waitMs);
  while (std::chrono::steady_clock::now() < until) {
    if (s->cancelled.exchange(false)) return post(s, {20, "S1008", "Operation cancelled"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

int run_command(Stmt* s, const Program& program, const Command& c) {
  s->result.reset();
  s->outputs.reset();
  s->rowsAffected = -1;
  if (!params_complete(s, program, c)) return post(s, {48, "07001", "Wrong number of parameters"});
  switch (c.verb) {
    case Command::Create:
      return run_create(s, c);
    case Command::Drop:
      return run_drop(s, c);
    case Command::Insert:
    case Command::Delete:
    case Command::Update:
      s->rowsAffected = 0;
      return run_change(s, program, c);
    case Command::Select:
      return run_select(s, program, c);
    case Command::AllTypes:
      s->result = all_types();
      s->result->longAtServer = c.atServer;
      return 0;
    case Command::Wait:
      return run_wait(s, c);
    case Command::Call:
      return run_call(s, program, c);
    case Command::Fail:
      return post(s, c.failure);
  }
  return 0;
}

// Runs command `index` of the statement's text. A cancel mark set before
// the command got here belongs to this call (the layer only cancels in the
// back end while a call runs): it is cleared when the command ends, not
// when it starts.
int run(Stmt* s, size_t index) {
  Program program;
  Failure error{};
  int rc = 0;
  if (!parse_program(s->text, &program, &error))
    rc = post(s, error);
  else if (index < program.commands.size())
    rc = run_command(s, program, program.commands[index]);
  s->cancelled.store(false);
  return rc;
}

// When KVTEST_HOLD_IN names the operation ("prepare", "getdata"), holds it
// until the statement is cancelled (at most five seconds), first creating
// the file KVTEST_HOLD_MARK names; the operation then does its work all the
// same, as one does that a cancel reached too late to stop.
void hold_if_asked(Stmt* s, const char* operation) {
  const char* in = std::getenv("KVTEST_HOLD_IN");
  if (!in || std::strcmp(in, operation) != 0) return;
  if (const char* mark = std::getenv("KVTEST_HOLD_MARK"); mark && *mark)
    if (FILE* f = std::fopen(mark, "we")) std::fclose(f);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until && !s->cancelled.exchange(false))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// ---- operations -------------------------------------------------------------

int alloc_stmt(BackendHandle conn, BackendHandle* out) {
  auto record = std::make_unique<Stmt>();
  record->connection = Backend_Connection(conn);
  if (!record->connection) return 21;
  if (int rc = Backend_AddStatement(record.get(), out); rc != 0) return rc;
  std::lock_guard guard(stmt_mutex);
  statements[*out] = std::move(record);
  return 0;
}

int free_stmt(BackendHandle h) {
  std::unique_ptr<Stmt> record;
  {
    std::lock_guard guard(stmt_mutex);
    auto it = statements.find(h);
    if (it == statements.end()) return 21;
    record = std::move(it->second);
    statements.erase(it);
  }
  BackendStatement_FreeShared(record.get());
  Backend_Remove(h);
  return 0;
}

int prepare(BackendHandle h, const char* text) {
  Stmt* s = find(h);
  if (!s || !text) return 21;
  hold_if_asked(s, "prepare");
  s->text = text;
  s->result.reset();
  s->outputs.reset();
  s->commandIndex = 0;
  DVZ_DAEReset(&s->dae);  // an abandoned exchange ends with a new statement
  return 0;
}

// The dataset (record and buffers) becomes the statement's; the previous
// one is freed.
int set_params(BackendHandle h, Dataset* params) {
  if (!find(h)) return 21;
  return DVZ_SetParams(h, params);
}

int bind_params(BackendHandle h, int32_t count, const ParamBindInfo* info) {
  Stmt* s = find(h);
  if (!s) return 21;
  const int32_t n = count & 0xFFFF;
  s->bindings.assign(info ? info : nullptr, info ? info + n : nullptr);
  return 0;
}

// Executes the first command once per parameter row (the end of a
// data-at-execution exchange comes here too).
int execute_rows(BackendStatement* statement) {
  auto* s = static_cast<Stmt*>(statement);
  connection_event(s->connection,
                   "execute rows=" + std::to_string(param_rows(s)) + " " + s->text);
  s->commandIndex = 0;
  return run(s, 0);
}

// Parameters beyond the text's input markers are not used: their values
// are never asked for at execution.
void drop_unused_pending(Stmt* s) {
  Program program;
  Failure ignored{};
  if (!s->params || !parse_program(s->text, &program, &ignored)) return;
  int inputs = 0;
  for (int m = 0; m < static_cast<int>(program.markers.size()); ++m)
    if (direction_of(s, program, m) != Direction::Out) ++inputs;
  for (int c = inputs; c < s->params->colCount; ++c)
    for (int32_t r = 0; r < s->params->rowCount; ++r)
      if (s->params->columns[c].indicators[r] == DAE_PENDING)
        s->params->columns[c].indicators[r] = DATASET_NULL;
}

int execute(BackendHandle h) {
  Stmt* s = find(h);
  if (!s) return 21;
  s->result.reset();
  s->outputs.reset();
  s->rowsAffected = -1;
  drop_unused_pending(s);
  if (int rc = DVZ_DAEStartExecute(s, &execute_rows); rc != 0) return rc;
  return execute_rows(s);
}

int exec_direct_with(BackendHandle h, const char* text, Dataset* params, int64_t* rowCount) {
  if (text)
    if (int rc = prepare(h, text); rc != 0) return rc;
  if (params)
    if (int rc = set_params(h, params); rc != 0) return rc;
  int rc = execute(h);
  if (rowCount) *rowCount = rc == 0 ? find(h)->rowsAffected : -1;
  return rc;
}

int exec_direct(BackendHandle h, const char* text, Dataset* params, int32_t count,
                const ParamBindInfo* info, int64_t* rowCount) {
  if (count & 0xFFFF)
    if (int rc = bind_params(h, count, info); rc != 0) return rc;
  return exec_direct_with(h, text, params, rowCount);
}

int exec_direct_bound(BackendHandle h, const char* text, Dataset* params, int32_t count,
                      const void* namedRecords, int64_t* rowCount) {
  Stmt* s = find(h);
  if (!s) return 21;
  if (const auto* named = static_cast<const ParamBindNamed*>(namedRecords)) {
    s->bindings.clear();
    for (int32_t i = 0; i < (count & 0xFFFF); ++i) s->bindings.push_back(named[i].info);
  }
  return exec_direct_with(h, text, params, rowCount);
}

// Each command of the text in turn; 73 when none is left.
int more_results(BackendHandle h) {
  Stmt* s = find(h);
  if (!s) return 21;
  Program program;
  Failure error{};
  if (!parse_program(s->text, &program, &error) ||
      s->commandIndex + 1 >= program.commands.size()) {
    s->result.reset();
    return DRVERR_NO_MORE_RESULTS;
  }
  return run(s, ++s->commandIndex);
}

// `writable`: the columns of a result read with lock concurrency.
void fill_desc(const Column& c, ColumnDesc& d, bool writable) {
  std::snprintf(d.name, sizeof d.name, "%s", c.name.c_str());
  d.sqlType = c.sqlType;
  d.flags = (c.nullable ? SQL_NULLABLE : SQL_NO_NULLS) | ((writable ? SQL_ATTR_WRITE : SQL_ATTR_READONLY) + 1) << 4;
  d.precision = c.precision;
  d.scale = c.scale;
  d.displaySize = c.precision;
  d.internalType = c.internalType;
  d.declaredSize = c.size;
}

int hand_out_descs(const std::vector<Column>& columns, int32_t* count, ColumnDesc** out, bool writable = false) {
  ColumnDesc* descs = ColDescArrayAlloc(static_cast<int>(columns.size()));
  if (!descs) return DRVERR_MEMORY;
  for (size_t i = 0; i < columns.size(); ++i) fill_desc(columns[i], descs[i], writable);
  *count = static_cast<int32_t>(columns.size());
  if (out)
    *out = descs;
  else
    std::free(descs);
  return 0;
}

int describe_cols(BackendHandle h, int32_t* count, ColumnDesc** out) {
  Stmt* s = find(h);
  if (!s || !count || !out) return 21;
  *count = 0;
  *out = nullptr;
  if (!s->result) return 0;
  const auto concurrency = s->options.find(kConcurrency);
  const bool writable = concurrency != s->options.end() && concurrency->second == SQL_CONCUR_LOCK;
  return hand_out_descs(s->result->columns, count, out, writable);
}

// A marker's column: the one it is stored in or compared with, else
// VARCHAR(255) (procedure arguments and literals' places alike).
Column marker_column(const Marker& m) {
  const Column fallback{m.name, SQL_VARCHAR, DST_CSTRING, 255, 255, 0, true};
  std::lock_guard guard(stmt_mutex);
  auto it = tables.find(m.table);
  if (m.table.empty() || it == tables.end()) return fallback;
  const Table& t = it->second;
  std::optional<size_t> index =
      m.position >= 0 ? std::optional<size_t>(static_cast<size_t>(m.position)) : column_index(t, m.column);
  if (!index || *index >= t.columns.size()) return fallback;
  Column c = t.columns[*index];
  c.name = m.name;
  return c;
}

int describe_params(BackendHandle h, int32_t* count, ColumnDesc** out) {
  Stmt* s = find(h);
  if (!s || !count) return 21;
  *count = 0;
  if (out) *out = nullptr;
  Program program;
  Failure error{};
  if (!parse_program(s->text, &program, &error)) return post(s, error);
  std::vector<Column> columns;
  for (const Marker& m : program.markers) columns.push_back(marker_column(m));
  return hand_out_descs(columns, count, out);
}

// The output values of a CALL as a one-row block, a column per output and
// input/output parameter in parameter order.
int fetch_outputs(Stmt* s, Dataset* block) {
  const std::vector<Value> values = std::move(*s->outputs);
  s->outputs.reset();
  std::vector<Column> columns;
  std::vector<ColumnDesc> descs(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const Value& v = values[i];
    Column c{"", SQL_VARCHAR, DST_CSTRING, static_cast<int32_t>(as_text(v).size()) + 1, 0, 0};
    if (v.kind == Value::Int && v.i >= INT32_MIN && v.i <= INT32_MAX)
      c = Column{"", SQL_INTEGER, DST_INT32, 4, 10, 0};
    else if (v.kind == Value::Real)
      c = Column{"", SQL_DOUBLE, DST_DOUBLE, 8, 15, 0};
    else if (v.kind == Value::Bytes)
      c = Column{"", SQL_VARBINARY, DST_BINARY_LEN4, static_cast<int32_t>(v.s.size()), 0, 0};
    columns.push_back(c);
    descs[i].internalType = c.internalType;
    descs[i].declaredSize = c.size;
  }
  if (DatasetInitFromColDescs(descs.data(), static_cast<int>(descs.size()), 1, block) != 0)
    return DRVERR_MEMORY;
  block->rowCount = 1;
  for (size_t i = 0; i < values.size(); ++i)
    if (int rc = write_cell(block->columns[i], 0, columns[i], values[i]); rc) return rc;
  return 0;
}

// The next rows of the result into a dataset made here (the caller frees
// it); an exhausted result gives 0 rows. Asked for 0 rows after a CALL, the
// output parameters' values.
int fetch(BackendHandle h, int32_t rows, Dataset* block) {
  Stmt* s = find(h);
  if (!s || !block) return 21;
  if (rows == 0 && s->outputs) return fetch_outputs(s, block);
  if (!s->result) return DRVERR_INVALID_CURSOR_STATE;
  Result& r = *s->result;
  int32_t n = static_cast<int32_t>(std::min<size_t>(std::max(rows, 1), r.rows.size() - r.next));
  std::vector<ColumnDesc> descs(r.columns.size());
  for (size_t c = 0; c < r.columns.size(); ++c) {
    descs[c].internalType = r.columns[c].internalType;
    descs[c].declaredSize = r.columns[c].size;
  }
  if (DatasetInitFromColDescs(descs.data(), static_cast<int>(descs.size()), std::max(n, 1),
                              block) != 0)
    return DRVERR_MEMORY;
  for (int32_t row = 0; row < n; ++row)
    for (size_t c = 0; c < r.columns.size(); ++c)
      if (int rc = write_cell(block->columns[c], row, r.columns[c], r.rows[r.next + row][c]); rc)
        return rc;
  block->rowCount = n;
  r.blockStart = r.next;
  r.pieceOffsets.clear();
  r.next += static_cast<size_t>(n);
  if (r.longAtServer)
    for (DatasetColumn& column : std::span(block->columns, block->colCount))
      if (Dataset_IsLongType(column.type))
        for (int32_t row = 0; row < n; ++row)
          if (column.indicators[row] != DATASET_NULL) {
            std::free(Dataset_GetLong(column, row).data);
            Dataset_SetLong(column, row, DatasetLongValue{0, nullptr});
            column.indicators[row] = DATASET_AT_SERVER;
          }
  return 0;
}

// The next piece of a long value of the last block's row (1-based): at most
// maxLength bytes (UTF-16 units for wide text), malloc'd for the caller;
// *total is what remained before this piece, -1 for NULL. A length of 0
// means nothing is left.
int get_data(BackendHandle h, int32_t column, int64_t row, int64_t maxLength, void** data,
             int64_t* length, int32_t* internalType, int64_t* total) {
  Stmt* s = find(h);
  if (!s || !data || !length || !internalType || !total) return 21;
  if (!s->result) return DRVERR_INVALID_CURSOR_STATE;
  hold_if_asked(s, "getdata");
  Result& r = *s->result;
  size_t index = r.blockStart + static_cast<size_t>(row) - 1;
  if (column < 1 || static_cast<size_t>(column) > r.columns.size() || row < 1 || index >= r.next)
    return 21;
  const Column& desc = r.columns[static_cast<size_t>(column) - 1];
  const Value& value = r.rows[index][static_cast<size_t>(column) - 1];
  *internalType = desc.internalType;
  *data = nullptr;
  *length = 0;
  if (value.kind == Value::Null) {
    *total = -1;
    return 0;
  }
  std::u16string wide;
  const char* source = value.s.data();
  size_t units = value.s.size(), unit = 1;
  if (desc.internalType == DST_LONG_WCHAR) {
    wide = to_utf16(value.s);
    source = reinterpret_cast<const char*>(wide.data());
    units = wide.size();
    unit = 2;
  }
  size_t& offset = r.pieceOffsets[{column, row}];
  size_t remaining = units - std::min(offset, units);
  size_t n = std::min<size_t>(remaining, static_cast<size_t>(std::max<int64_t>(maxLength, 0)));
  *total = static_cast<int64_t>(remaining);
  if (n > 0) {
    *data = std::malloc(n * unit);
    if (!*data) return DRVERR_MEMORY;
    std::memcpy(*data, source + offset * unit, n * unit);
  }
  *length = static_cast<int64_t>(n);
  offset += n;
  return 0;
}

int close_cursor(BackendHandle h) {
  Stmt* s = find(h);
  if (!s) return 21;
  s->result.reset();
  DVZ_DAEReset(&s->dae);  // closing abandons an exchange still waiting for data
  return 0;
}

constexpr int16_t kHoldingType = 32000;

int type_info_op(BackendHandle h, int16_t sqlType) {
  Stmt* s = find(h);
  if (!s) return 21;
  if (sqlType == kHoldingType) {
    if (const char* mark = std::getenv("KVTEST_HOLD_MARK"); mark && *mark)
      if (FILE* f = std::fopen(mark, "we")) std::fclose(f);
    s->text = "WAIT 5000";
    return run(s, 0);
  }
  s->result = type_info(sqlType);
  s->rowsAffected = -1;
  return 0;
}

// Any thread: only the atomic mark is touched.
int cancel(BackendHandle h) {
  std::lock_guard guard(stmt_mutex);
  auto it = statements.find(h);
  if (it == statements.end()) return 21;
  it->second->cancelled.store(true);
  return 0;
}

int32_t option_default(OptionId option) {
  switch (option) {
    case kConcurrency:
    case kRowsetSize:
    case kRetrieveData:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

namespace kvtest {

void add_statement_ops(DriverOps& t) {
  t.DRV_AllocStmt = &alloc_stmt;
  t.DRV_FreeStmt = &free_stmt;
  t.DRV_Prepare = &prepare;
  t.DRV_SetParams = &set_params;
  t.DRV_Execute = &execute;
  t.DRV_ExecDirect = &exec_direct;
  t.DRV_DescribeCols = &describe_cols;
  add_describe_all(t);
  t.DRV_Fetch = &fetch;
  t.DRV_GetData = &get_data;
  t.DRV_CloseCursor = &close_cursor;
  t.DRV_DDTypeInfo = &type_info_op;
  t.DRV_Cancel = &cancel;
  t.DRV_DescribeParams = &describe_params;
  t.DRV_BindParams = &bind_params;
  t.DRV_ExecDirectBound = &exec_direct_bound;
  t.DRV_MoreResults = &more_results;
  t.DRV_ParamData = &DVZ_ParamData;
  t.DRV_PutData = &DVZ_PutData;
  t.DRV_GetCursorName = &DVZ_GetCursorName;
  t.DRV_SetCursorName = &DVZ_SetCursorName;
}

bool is_statement(BackendHandle h) { return find(h) != nullptr; }

int statement_get_info(BackendHandle h, OptionId option, void* value, int32_t bufferLength,
                       int16_t* outLength) {
  Stmt* s = find(h);
  if (!s) return 21;
  if ((option >> 28) != OPT_LEVEL_STATEMENT) return DRVERR_NOT_CAPABLE;
  auto it = s->options.find(option);
  int32_t answer = option == kRowsAffected       ? s->rowsAffected
                   : it == s->options.end() ? option_default(option)
                                            : it->second;
  if (value && bufferLength >= 4) std::memcpy(value, &answer, sizeof answer);
  if (outLength) *outLength = 4;
  return 0;
}

int statement_set_option(BackendHandle h, OptionId option, const void* value, bool updatable) {
  Stmt* s = find(h);
  if (!s || !value) return 21;
  int32_t v;
  std::memcpy(&v, value, sizeof v);
  int rc = 0;
  if (option == kCursorType && (v == SQL_CURSOR_KEYSET_DRIVEN || v == SQL_CURSOR_DYNAMIC)) {
    v = SQL_CURSOR_STATIC;
    rc = DRVERR_OPTION_CHANGED;
  } else if (option == kConcurrency && v != SQL_CONCUR_READ_ONLY && !(updatable && v == SQL_CONCUR_LOCK)) {
    v = SQL_CONCUR_READ_ONLY;
    rc = DRVERR_OPTION_CHANGED;
  } else if (option == kRowsetSize && v > 10000) {
    v = 10000;
    rc = DRVERR_OPTION_CHANGED;
  } else if (option == kQueryTimeout && v > 3600) {
    return DRVERR_NOT_CAPABLE;
  } else if (option == kEnableAutoIpd) {
    return DRVERR_NOT_CAPABLE;  // describes its parameters only one way
  }
  s->options[option] = v;
  // Updatable cursors: the cursor library serves the statement with the
  // settings it keeps, so they are kept there too.
  if (CursorContext* context = updatable ? s->cursor : nullptr) {
    CursorState& state = context->state;
    if (option == kCursorType) state.cursorType = v;
    if (option == kConcurrency) state.concurrency = v;
    if (option == kRowsetSize) state.rowsetSize = v;
    if (option == kKeysetSize) state.keysetSize = v;
    if (option == kUseBookmarks) state.useBookmarks = v;
  }
  return rc;
}

BackendConnection* statement_connection(BackendHandle h) {
  Stmt* s = find(h);
  return s ? s->connection : nullptr;
}

int statement_get_errors(BackendHandle h, DrvMessages* out) {
  Stmt* s = find(h);
  if (!s) return 21;
  return s->messages.hand_over(out);
}

}  // namespace kvtest
