// The test back end's statements.
//
// A tiny command language (keywords in any case) over a process-wide table
// store, enough to create a table, insert with parameters and select back:
//   CREATE TABLE t (a INTEGER, b VARCHAR(20), ...)
//       types: SMALLINT INTEGER DOUBLE NUMERIC(p,s) CHAR(n) VARCHAR(n)
//              NVARCHAR(n) DATE TIMESTAMP VARBINARY(n) LONGVARCHAR
//              LONGVARBINARY
//   DROP TABLE t
//   INSERT INTO t VALUES (1, 'text', NULL, ?)
//   DELETE FROM t
//   SELECT * FROM t            SELECT a, b FROM t
//   SELECT ALLTYPES            one column of each internal value type 0-27,
//                              a row of values and a row of NULLs
//   SELECT ALLTYPES AT SERVER  the same with the long values (types 15, 16,
//                              26) left at the server (-3): DRV_GetData
//                              hands them out in pieces
//   WAIT n                     holds the call n milliseconds, or until the
//                              statement is cancelled (then S1008)
// SQLGetTypeInfo answers from a fixed type catalogue; asked for type 32000
// it holds the call like WAIT 5000 instead, first creating the file named
// by KVTEST_HOLD_MARK, so a test knows when to cancel the running call.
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
#include "kvtest.h"
#include "kvtest_store.h"
#include "odbc/dataset.h"
#include "odbc/drv_messages.h"
#include "odbc/error_table.h"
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

// "YYYY-MM-DD[ hh:mm:ss[.fffffffff]]" into its numbers.
std::vector<int> datetime_parts(const std::string& s) {
  std::vector<int> parts;
  const char* p = s.data();
  const char* end = s.data() + s.size();
  while (p < end) {
    // Separators ('-' included) are skipped, never read as signs.
    int value = 0;
    auto [next, ec] = std::isdigit(static_cast<unsigned char>(*p))
                          ? std::from_chars(p, end, value)
                          : std::from_chars_result{p, std::errc::invalid_argument};
    if (ec == std::errc()) {
      parts.push_back(value);
      p = next;
    } else {
      ++p;
    }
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

// Reads a parameter cell back into a value (the types parameters arrive in).
Value read_cell(const DatasetColumn& column, int32_t row) {
  if (column.indicators && column.indicators[row] == DATASET_NULL) return null_value();
  const uint8_t* cell = Dataset_Cell(column, row);
  auto get = [&](auto zero) {
    decltype(zero) v;
    std::memcpy(&v, cell, sizeof v);
    return v;
  };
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
    case DST_CHAR:
      return text_value(std::string(reinterpret_cast<const char*>(cell), column.width));
    case DST_BINARY:
      return bytes_value(std::string(reinterpret_cast<const char*>(cell), column.width));
    case DST_CSTRING:
      return text_value(std::string(reinterpret_cast<const char*>(cell),
                                    strnlen(reinterpret_cast<const char*>(cell), column.width)));
    case DST_LONG_CHAR:
    case DST_LONG_BINARY: {
      DatasetLongValue l = Dataset_GetLong(column, row);
      std::string s(static_cast<const char*>(l.data), l.data ? static_cast<size_t>(l.length) : 0);
      return column.type == DST_LONG_CHAR ? text_value(s) : bytes_value(s);
    }
    case DST_CHAR_LEN2:
    case DST_BINARY_LEN2: {
      uint16_t n = get(uint16_t{});
      std::string s(reinterpret_cast<const char*>(cell + 2), n);
      return column.type == DST_CHAR_LEN2 ? text_value(s) : bytes_value(s);
    }
    case DST_CHAR_LEN4:
    case DST_BINARY_LEN4: {
      uint32_t n = get(uint32_t{});
      std::string s(reinterpret_cast<const char*>(cell + 4), n);
      return column.type == DST_CHAR_LEN4 ? text_value(s) : bytes_value(s);
    }
    case DST_WSTRING: {
      const auto* w = reinterpret_cast<const char16_t*>(cell);
      char* s = utf8_DupW<char16_t>(w);
      Value v = text_value(s ? s : "");
      std::free(s);
      return v;
    }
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
};

std::vector<Token> tokenize(const std::string& s) {
  std::vector<Token> out;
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
      out.push_back({Token::Symbol, std::string(1, s[i])});
      ++i;
    }
  }
  out.push_back({Token::End, {}});
  return out;
}

class Parser {
 public:
  explicit Parser(const std::string& text) : tokens_(tokenize(text)) {}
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
  const char* sqlstate;
  std::string text;
};

int post(Stmt* s, const Failure& f) {
  s->messages.post(f.text, f.sqlstate);
  return f.code;
}

Failure syntax(const std::string& near) {
  return {68, "37000", "Syntax error near '" + near + "'"};
}

std::optional<Column> parse_type(Parser& p, const std::string& name, Failure* error) {
  Token t = p.take();
  auto size_arg = [&](int fallback, int* second = nullptr) {
    int n = fallback;
    if (p.accept("(")) {
      n = parse<int>(p.take().text);
      if (second && p.accept(",")) *second = parse<int>(p.take().text);
      p.accept(")");
    }
    return n;
  };
  if (t.text == "INTEGER" || t.text == "INT") return Column{name, SQL_INTEGER, DST_INT32, 4, 10, 0};
  if (t.text == "SMALLINT") return Column{name, SQL_SMALLINT, DST_INT16, 2, 5, 0};
  if (t.text == "DOUBLE") return Column{name, SQL_DOUBLE, DST_DOUBLE, 8, 15, 0};
  if (t.text == "DATE") return Column{name, SQL_TYPE_DATE, DST_DATE, 6, 10, 0};
  if (t.text == "TIMESTAMP") return Column{name, SQL_TYPE_TIMESTAMP, DST_TIMESTAMP, 16, 26, 6};
  if (t.text == "LONGVARCHAR")
    return Column{name, SQL_LONGVARCHAR, DST_LONG_CHAR, 0, 2147483647, 0};
  if (t.text == "LONGVARBINARY")
    return Column{name, SQL_LONGVARBINARY, DST_LONG_BINARY, 0, 2147483647, 0};
  if (t.text == "NUMERIC") {
    int scale = 0;
    int precision = size_arg(18, &scale);
    return Column{name, SQL_NUMERIC, DST_CSTRING, precision + 2, precision, scale};
  }
  if (t.text == "CHAR") {
    int n = size_arg(1);
    return Column{name, SQL_CHAR, DST_CHAR, n, n, 0};
  }
  if (t.text == "VARCHAR") {
    int n = size_arg(255);
    return Column{name, SQL_VARCHAR, DST_CSTRING, n, n, 0};
  }
  if (t.text == "NVARCHAR") {
    int n = size_arg(255);
    return Column{name, SQL_WVARCHAR, DST_WSTRING, n, n, 0};
  }
  if (t.text == "VARBINARY") {
    int n = size_arg(255);
    return Column{name, SQL_VARBINARY, DST_BINARY_LEN2, n, n, 0};
  }
  *error = {68, "37000", "Unknown type '" + t.text + "'"};
  return std::nullopt;
}

int run_create(Stmt* s, Parser& p) {
  std::string name = p.take().text;
  if (!p.accept("(")) return post(s, syntax(p.peek().text));
  Table table;
  do {
    std::string column = p.take().text;
    Failure error{};
    auto type = parse_type(p, column, &error);
    if (!type) return post(s, error);
    table.columns.push_back(*type);
  } while (p.accept(","));
  if (!p.accept(")")) return post(s, syntax(p.peek().text));
  std::lock_guard guard(stmt_mutex);
  if (tables.count(name)) return post(s, {9, "42S01", "Table " + name + " already exists"});
  tables[name] = std::move(table);
  return 0;
}

Value number_value(const std::string& text) {
  if (text.find('.') != std::string::npos) return real_value(parse<double>(text));
  return int_value(parse<int64_t>(text));
}

int run_insert(Stmt* s, Parser& p) {
  if (!p.accept("INTO")) return post(s, syntax(p.peek().text));
  std::string name = p.take().text;
  if (!p.accept("VALUES") || !p.accept("(")) return post(s, syntax(p.peek().text));
  std::vector<Value> row;
  size_t param = 0;
  do {
    Token t = p.take();
    if (t.kind == Token::Number)
      row.push_back(number_value(t.text));
    else if (t.kind == Token::String)
      row.push_back(text_value(t.text));
    else if (t.text == "NULL")
      row.push_back(null_value());
    else if (t.text == "?") {
      if (param >= s->params.size()) return post(s, {48, "07001", "Wrong number of parameters"});
      row.push_back(s->params[param++]);
    } else
      return post(s, syntax(t.text));
  } while (p.accept(","));
  if (!p.accept(")")) return post(s, syntax(p.peek().text));
  std::lock_guard guard(stmt_mutex);
  auto it = tables.find(name);
  if (it == tables.end()) return post(s, {10, "42S02", "Table " + name + " not found"});
  if (row.size() != it->second.columns.size())
    return post(s, {55, "21S01", "Insert value list does not match column list"});
  it->second.rows.push_back(std::move(row));
  return 0;
}

int run_select(Stmt* s, Parser& p) {
  if (p.accept("ALLTYPES")) {
    s->result = all_types();
    s->result->longAtServer = p.accept("AT") && p.accept("SERVER");
    return 0;
  }
  std::vector<std::string> names;
  bool all = p.accept("*");
  if (!all) {
    do names.push_back(p.take().text);
    while (p.accept(","));
  }
  if (!p.accept("FROM")) return post(s, syntax(p.peek().text));
  std::string name = p.take().text;
  std::lock_guard guard(stmt_mutex);
  auto it = tables.find(name);
  if (it == tables.end()) return post(s, {10, "42S02", "Table " + name + " not found"});
  const Table& t = it->second;
  std::vector<size_t> picks;
  if (all) {
    for (size_t i = 0; i < t.columns.size(); ++i) picks.push_back(i);
  } else {
    for (const std::string& n : names) {
      auto c = std::find_if(t.columns.begin(), t.columns.end(),
                            [&](const Column& col) { return upper(col.name) == n; });
      if (c == t.columns.end()) return post(s, {14, "42S22", "Column " + n + " not found"});
      picks.push_back(static_cast<size_t>(c - t.columns.begin()));
    }
  }
  Result r;
  for (size_t i : picks) r.columns.push_back(t.columns[i]);
  for (const auto& row : t.rows) {
    std::vector<Value> out;
    for (size_t i : picks) out.push_back(row[i]);
    r.rows.push_back(std::move(out));
  }
  s->result = std::move(r);
  return 0;
}

int run_wait(Stmt* s, Parser& p) {
  auto until = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(parse<int>(p.take().text));
  while (std::chrono::steady_clock::now() < until) {
    if (s->cancelled.exchange(false)) return post(s, {20, "S1008", "Operation cancelled"});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

// A cancel mark set before the command got here belongs to this call (the
// layer only cancels in the back end while a call runs): it is cleared when
// the command ends, not when it starts.
int run_command(Stmt* s) {
  s->result.reset();
  Parser p(s->text);
  Token verb = p.take();
  if (verb.text == "CREATE" && p.accept("TABLE")) return run_create(s, p);
  if (verb.text == "DROP" && p.accept("TABLE")) {
    std::string name = p.take().text;
    std::lock_guard guard(stmt_mutex);
    if (!tables.erase(name)) return post(s, {10, "42S02", "Table " + name + " not found"});
    return 0;
  }
  if (verb.text == "INSERT") return run_insert(s, p);
  if (verb.text == "DELETE" && p.accept("FROM")) {
    std::string name = p.take().text;
    std::lock_guard guard(stmt_mutex);
    auto it = tables.find(name);
    if (it == tables.end()) return post(s, {10, "42S02", "Table " + name + " not found"});
    it->second.rows.clear();
    return 0;
  }
  if (verb.text == "SELECT") return run_select(s, p);
  if (verb.text == "WAIT") return run_wait(s, p);
  return post(s, syntax(verb.text));
}

int run(Stmt* s) {
  int rc = run_command(s);
  s->cancelled.store(false);
  return rc;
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
  s->text = text;
  s->result.reset();
  return 0;
}

// The parameters are copied out; the dataset is the back end's to free.
int set_params(BackendHandle h, Dataset* params) {
  Stmt* s = find(h);
  if (!s) return 21;
  s->params.clear();
  if (params) {
    for (int c = 0; c < params->colCount; ++c)
      s->params.push_back(params->rowCount > 0 ? read_cell(params->columns[c], 0) : null_value());
    DatasetFree(params);
  }
  return 0;
}

int execute(BackendHandle h) {
  Stmt* s = find(h);
  if (!s) return 21;
  return run(s);
}

int exec_direct(BackendHandle h, const char* text, Dataset* params, int32_t, const ParamBindInfo*,
                int64_t* rowCount) {
  if (int rc = prepare(h, text); rc != 0) return rc;
  if (int rc = set_params(h, params); rc != 0) return rc;
  Stmt* s = find(h);
  int rc = run(s);
  if (rowCount) *rowCount = rc == 0 && s->result ? static_cast<int64_t>(s->result->rows.size()) : 0;
  return rc;
}

int describe_cols(BackendHandle h, int32_t* count, ColumnDesc** out) {
  Stmt* s = find(h);
  if (!s || !count || !out) return 21;
  *count = 0;
  *out = nullptr;
  if (!s->result) return 0;
  const auto& columns = s->result->columns;
  ColumnDesc* descs = ColDescArrayAlloc(static_cast<int>(columns.size()));
  if (!descs) return DRVERR_MEMORY;
  for (size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    ColumnDesc& d = descs[i];
    std::snprintf(d.name, sizeof d.name, "%s", c.name.c_str());
    d.sqlType = c.sqlType;
    d.flags = (c.nullable ? SQL_NULLABLE : SQL_NO_NULLS) | (SQL_ATTR_READONLY + 1) << 4;
    d.precision = c.precision;
    d.scale = c.scale;
    d.displaySize = c.precision;
    d.internalType = c.internalType;
    d.declaredSize = c.size;
  }
  *count = static_cast<int32_t>(columns.size());
  *out = descs;
  return 0;
}

// The next rows of the result into a dataset made here (the caller frees
// it); an exhausted result gives 0 rows.
int fetch(BackendHandle h, int32_t rows, Dataset* block) {
  Stmt* s = find(h);
  if (!s || !block) return 21;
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
    return run(s);
  }
  s->result = type_info(sqlType);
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

constexpr OptionId kCursorType = 0x32030006;
constexpr OptionId kConcurrency = 0x32030007;
constexpr OptionId kRowsetSize = 0x32030009;
constexpr OptionId kQueryTimeout = 0x32030000;
constexpr OptionId kRetrieveData = 0x3203000B;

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
  t.DRV_Fetch = &fetch;
  t.DRV_GetData = &get_data;
  t.DRV_CloseCursor = &close_cursor;
  t.DRV_DDTypeInfo = &type_info_op;
  t.DRV_Cancel = &cancel;
}

bool is_statement(BackendHandle h) { return find(h) != nullptr; }

int statement_get_info(BackendHandle h, OptionId option, void* value, int32_t bufferLength,
                       int16_t* outLength) {
  Stmt* s = find(h);
  if (!s) return 21;
  if ((option >> 28) != OPT_LEVEL_STATEMENT) return DRVERR_NOT_CAPABLE;
  auto it = s->options.find(option);
  int32_t answer = it == s->options.end() ? option_default(option) : it->second;
  if (value && bufferLength >= 4) std::memcpy(value, &answer, sizeof answer);
  if (outLength) *outLength = 4;
  return 0;
}

int statement_set_option(BackendHandle h, OptionId option, const void* value) {
  Stmt* s = find(h);
  if (!s || !value) return 21;
  int32_t v;
  std::memcpy(&v, value, sizeof v);
  int rc = 0;
  if (option == kCursorType && (v == SQL_CURSOR_KEYSET_DRIVEN || v == SQL_CURSOR_DYNAMIC)) {
    v = SQL_CURSOR_STATIC;
    rc = DRVERR_OPTION_CHANGED;
  } else if (option == kConcurrency && v != SQL_CONCUR_READ_ONLY) {
    v = SQL_CONCUR_READ_ONLY;
    rc = DRVERR_OPTION_CHANGED;
  } else if (option == kRowsetSize && v > 10000) {
    v = 10000;
    rc = DRVERR_OPTION_CHANGED;
  } else if (option == kQueryTimeout && v > 3600) {
    return DRVERR_NOT_CAPABLE;
  }
  s->options[option] = v;
  return rc;
}

int statement_get_errors(BackendHandle h, DrvMessages* out) {
  Stmt* s = find(h);
  if (!s) return 21;
  return s->messages.hand_over(out);
}

}  // namespace kvtest
