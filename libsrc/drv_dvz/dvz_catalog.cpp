/*
 * Answers ODBC catalog requests by querying the database's own meta-schema tables, such as _File,
 * _Field and _Index. An entry function checks its input, builds the query text and passes it to
 * open_catalog, which opens it with a row callback and then names and retypes the result columns.
 * The callbacks turn meta-schema values into ODBC ones in place and address cells by select-list
 * position, so a query, its callback's enum and its name and retype lists must change together.
 * Tables and columns requests go to the TV_ functions when the connection has a table view path.
 * Privileges, foreign keys and procedures get results without rows.
 */
#include "drv_dvz/dvz_catalog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "drv_dvz/dvz_shared.h"
#include "drv_dvz/dvz_tableview.h"
#include "odbc/dataset.h"
#include "odbc/error_table.h"

namespace {

// An argument beyond textCount and a null pointer both read as empty text, so the query builders
// need no checks of their own.
const char* text_arg(const CatalogArgs& args, int at) {
  return at < args.textCount && args.texts[at] ? args.texts[at] : "";
}

// The qualifier goes before the meta-schema table names unquoted, so it
// must be a plain name: letters, digits and the name characters - _ $ # &.
bool plain_name(const std::string& name) {
  // An empty name passes, because DVZ_SchemaPrefix yields one when the tables are to stay
  // unqualified. A blank, dot or quote makes the request fail before its query is built.
  return std::all_of(name.begin(), name.end(), [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || std::strchr("-_$#&", ch) != nullptr;
  });
}

// The qualifier and the character that joins it to a table name. With "demo" and '.', table()
// gives "demo._File"; with an empty q and ' ' it gives " _File", an unqualified name.
struct Prefix {
  std::string q;
  char c;
};

// The plain-name check and the query builders both derive the prefix here from the same arguments,
// so the text that was checked is the text that enters the query.
Prefix prefix_of(const CatalogArgs& args, const std::string& logicalName) {
  Prefix p;
  p.q = DVZ_SchemaPrefix(text_arg(args, CAT_QUALIFIER), text_arg(args, CAT_OWNER), logicalName, &p.c);
  return p;
}

// "q" followed by the separator and the table name.
std::string table(const Prefix& p, const char* name) { return p.q + p.c + name; }

// ---- result shapes -------------------------------------------------------------

void name_columns(DvzStatement* st, std::initializer_list<const char*> names) {
  // Names go to columns by position. Surplus names are dropped, columns beyond the list keep the
  // name they had, and a name too long for its field is truncated.
  int i = 0;
  for (const char* name : names) {
    if (i >= st->columnCount) break;
    std::snprintf(st->columns[i].name, sizeof st->columns[i].name, "%s", name);
    ++i;
  }
}

// The display sizes leave room for a sign: -32768 takes 6 characters for 5 digits, -2147483648
// takes 11 for 10. A type code outside the switch still changes type, scale and flags but leaves
// the sizes and the internal type as they were.
void set_column_type(ColumnDesc& d, int16_t sqlType) {
  d.sqlType = sqlType;
  d.scale = 0;
  d.flags = 2;
  switch (sqlType) {
    case 5: d.precision = 5; d.displaySize = 6; d.internalType = DST_INT16; d.declaredSize = 2; break;
    case 4: d.precision = 10; d.displaySize = 11; d.internalType = DST_INT32; d.declaredSize = 4; break;
    case 12: d.precision = 1; d.displaySize = 1; d.internalType = DST_CHAR; d.declaredSize = 1; break;
    default: break;
  }
}

// The row callbacks depend on this step: cell_set_number stores only into 16-bit and 32-bit cells,
// so a column written through it must be retyped to 5 or 4.
void retype_columns(DvzStatement* st, int16_t sqlType, std::initializer_list<int> columns) {
  for (int i : columns)
    if (i < st->columnCount) set_column_type(st->columns[i], sqlType);
}

// ---- row cells -----------------------------------------------------------------

void cell_set_null(Dataset* block, int column, int32_t row) {
  if (column < block->colCount) block->columns[column].indicators[row] = DATASET_NULL;
}
// A column past the end of the block counts as NULL, so reading it yields 0 or empty text. The
// setters ignore such a column.
bool cell_is_null(const Dataset* block, int column, int32_t row) {
  return column >= block->colCount || block->columns[column].indicators[row] < 0;
}
// NULL reads as 0. Text is parsed up to the first character that is not part of a whole number, so
// "12.5" gives 12. Other types give their first raw byte, which is enough for the callbacks' zero
// or nonzero tests.
int64_t cell_number(const Dataset* block, int column, int32_t row) {
  if (cell_is_null(block, column, row)) return 0;
  const DatasetColumn& col = block->columns[column];
  const uint8_t* cell = Dataset_Cell(col, row);
  switch (col.type) {
    case DST_INT16: { int16_t v; std::memcpy(&v, cell, 2); return v; }
    case DST_INT32: { int32_t v; std::memcpy(&v, cell, 4); return v; }
    case DST_CSTRING: return std::strtoll(reinterpret_cast<const char*>(cell), nullptr, 10);
    default: return cell[0];
  }
}
// The length is bounded by the column width, so a cell filled to its last byte without a
// terminator is not read past its end.
std::string cell_text(const Dataset* block, int column, int32_t row) {
  if (cell_is_null(block, column, row)) return {};
  const DatasetColumn& col = block->columns[column];
  const char* cell = reinterpret_cast<const char*>(Dataset_Cell(col, row));
  return std::string(cell, strnlen(cell, static_cast<size_t>(col.width)));
}
// Storing also removes a NULL mark. A value outside the range of the cell is narrowed by the cast,
// and in a column of another type the bytes stay unchanged.
void cell_set_number(Dataset* block, int column, int32_t row, int64_t value) {
  if (column >= block->colCount) return;
  const DatasetColumn& col = block->columns[column];
  col.indicators[row] = 0;
  uint8_t* cell = Dataset_Cell(col, row);
  switch (col.type) {
    case DST_INT16: { const auto v = static_cast<int16_t>(value); std::memcpy(cell, &v, 2); break; }
    case DST_INT32: { const auto v = static_cast<int32_t>(value); std::memcpy(cell, &v, 4); break; }
    default: break;
  }
}
// The cell is zeroed first so that nothing of a longer earlier text remains. A DST_CHAR cell may
// be filled completely, so "A" fits a width of 1; other cells keep their last byte as terminator,
// so "YES" needs a width of 4. Longer text is cut.
void cell_set_text(Dataset* block, int column, int32_t row, const char* text) {
  if (column >= block->colCount) return;
  const DatasetColumn& col = block->columns[column];
  col.indicators[row] = 0;
  uint8_t* cell = Dataset_Cell(col, row);
  const size_t width = static_cast<size_t>(col.width);
  std::memset(cell, 0, width);
  std::memcpy(cell, text, std::min(std::strlen(text), col.type == DST_CHAR ? width : width - 1));
}

// Devevoza data types of the meta-schema.
enum : int { DT_CHARACTER = 1, DT_DATE = 2, DT_LOGICAL = 3, DT_INTEGER = 4, DT_DECIMAL = 5, DT_RECID = 7 };

// The query selects a blank as placeholder for the catalog column, which is reported as NULL. The
// primary key result starts with the same placeholder and shares this callback.
bool tables_row(DvzStatement*, Dataset* block, int32_t row) {
  cell_set_null(block, 0, row);
  return true;
}

// Derives the ODBC type and sizes from the meta-schema type and the display format. FORMAT is a
// nineteenth column selected just for this calculation. A character field with format "x(20)" gets
// type 12, buffer length 20 and size 20.
bool columns_row(DvzStatement* st, Dataset* block, int32_t row) {
  enum { CAT = 0, DATA_TYPE = 4, SIZE = 6, BUFFER = 7, DIGITS = 8, NULLABLE = 10, SQL_TYPE = 13, SUB = 14,
         OCTETS = 15, IS_NULLABLE = 17, FORMAT = 18 };
  cell_set_null(block, CAT, row);
  if (cell_is_null(block, DIGITS, row)) cell_set_number(block, DIGITS, row, 0);
  // The query supplies 'YES' for each row, so a new text is needed only when the field is not
  // nullable.
  if (cell_number(block, NULLABLE, row) == 0) cell_set_text(block, IS_NULLABLE, row, "NO");
  cell_set_number(block, NULLABLE, row, cell_number(block, NULLABLE, row) != 0 ? 1 : 0);
  // Trailing blanks would count as display positions: "x(20)" followed by three blanks would
  // measure 23.
  std::string format = cell_text(block, FORMAT, row);
  while (!format.empty() && format.back() == ' ') format.pop_back();
  // Must be read before DATA_TYPE is overwritten below, since both the format measurement and the
  // switch need the meta-schema number.
  const int type = static_cast<int>(cell_number(block, DATA_TYPE, row));
  int width = 0, digits = 0, scale = 0;
  // An unmeasurable format does not cost the row: its width and digits are taken as 0 and the
  // column is still described.
  if (DVZ_FormatWidth(format.c_str(), type, static_cast<int>(cell_number(block, DIGITS, row)), &width, &digits,
                      &scale) != 0)
    width = digits = 0;
  // The connection setting decides whether a decimal field is announced as type 8 with an 8-byte
  // buffer or as type 3; its size comes from the format either way.
  const bool decAsDouble = static_cast<DvzConnection*>(st->connection)->settings.decAsDouble != 0;
  struct Shape {
    int dataType, buffer, size, sub;
  } shape{};
  // Dates and logicals have a fixed shape whatever their format. For numbers the buffer is fixed
  // and the size follows the format; for characters both follow it. A negative sub stands for "no
  // subcode" and is written as NULL.
  switch (type) {
    case DT_CHARACTER: shape = {12, width, width, -1}; break;
    case DT_DATE: shape = {9, 6, 10, 1}; break;
    case DT_LOGICAL: shape = {-7, 1, 1, -1}; break;
    case DT_INTEGER:
    case DT_RECID: shape = {4, 4, digits, -1}; break;
    case DT_DECIMAL: shape = decAsDouble ? Shape{8, 8, digits, -1} : Shape{3, 53, digits, -1}; break;
    // A type outside the list keeps its meta-schema number and the query's placeholder sizes, and
    // the row is still accepted.
    default: return true;
  }
  cell_set_number(block, DATA_TYPE, row, shape.dataType);
  cell_set_number(block, BUFFER, row, shape.buffer);
  cell_set_number(block, SIZE, row, shape.size);
  cell_set_number(block, SQL_TYPE, row, shape.dataType);
  if (shape.sub < 0) cell_set_null(block, SUB, row);
  else cell_set_number(block, SUB, row, shape.sub);
  cell_set_null(block, OCTETS, row);
  return true;
}

bool special_columns_row(DvzStatement* st, Dataset* block, int32_t row) {
  enum { DATA_TYPE = 2, SIZE = 4, BUFFER = 5, SEQ = 8 };
  // The fields of the first unique index only: its sequence numbers run 1, 2, ...
  if (cell_number(block, SEQ, row) != ++st->callbackRows) return false;
  // No format is selected here, so dates, logicals and numbers get fixed sizes in place of the
  // query's constants.
  switch (cell_number(block, DATA_TYPE, row)) {
    case DT_DATE: cell_set_number(block, DATA_TYPE, row, 9); cell_set_number(block, BUFFER, row, 6); cell_set_number(block, SIZE, row, 10); break;
    case DT_LOGICAL: cell_set_number(block, DATA_TYPE, row, -7); cell_set_number(block, BUFFER, row, 1); cell_set_number(block, SIZE, row, 1); break;
    case DT_INTEGER:
    case DT_RECID: cell_set_number(block, DATA_TYPE, row, 4); cell_set_number(block, BUFFER, row, 4); cell_set_number(block, SIZE, row, 10); break;
    case DT_DECIMAL: cell_set_number(block, DATA_TYPE, row, 8); cell_set_number(block, BUFFER, row, 8); cell_set_number(block, SIZE, row, 15); break;
    case DT_CHARACTER: cell_set_number(block, DATA_TYPE, row, 12); break;
    default: break;
  }
  return true;
}

bool statistics_row(DvzStatement*, Dataset* block, int32_t row) {
  enum { CAT = 0, NON_UNIQUE = 3, QUALIFIER = 4, ASC = 9, PAGES = 11, FILTER = 12 };
  for (int column : {CAT, QUALIFIER, PAGES, FILTER}) cell_set_null(block, column, row);
  // The flag is read as an argument before cell_set_text zeroes the same cell to store the letter.
  cell_set_text(block, ASC, row, cell_number(block, ASC, row) != 0 ? "A" : "D");
  // The query delivers _Unique in this column, but ODBC asks for the opposite, so nonzero becomes
  // 0 and 0 becomes 1.
  cell_set_number(block, NON_UNIQUE, row, cell_number(block, NON_UNIQUE, row) != 0 ? 0 : 1);
  return true;
}

// Opens a catalog query on the statement and shapes its result.
template <typename Shape>
int open_catalog(BackendHandle handle, const std::string& query, DvzRowCallback callback, Shape shape) {
  DvzStatement* st = DVZ_Statement(handle);
  if (!st) return DRVERR_INVALID_ARGUMENT;
  // The shape function may run only after a successful open, because the column descriptions and
  // the column count it works on belong to the opened query.
  if (int rc = DVZ_OpenCatalogQuery(st, query, callback); rc != 0) return rc;
  shape(st);
  return 0;
}

// Returning a reference requires an object that outlives the call, hence the static empty string
// for an unknown statement. Otherwise the reference is to the connection's own string and lasts no
// longer than the connection.
const std::string& logical_name(BackendHandle handle) {
  static const std::string none;
  DvzStatement* st = DVZ_Statement(handle);
  return st ? static_cast<DvzConnection*>(st->connection)->logicalName : none;
}

bool tableview_connection(BackendHandle handle) {
  DvzStatement* st = DVZ_Statement(handle);
  return st && !static_cast<DvzConnection*>(st->connection)->tableViewPath.empty();
}

bool plain_prefix(const CatalogArgs& args, const std::string& logicalName) {
  return plain_name(prefix_of(args, logicalName).q);
}

}  // namespace

// Doubles each apostrophe so that the text can stand between single quotes in a query: O'Neil
// becomes O''Neil. The caller adds the enclosing quotes.
std::string DVZ_QuoteText(const std::string& text) {
  std::string out;
  for (char ch : text) {
    out += ch;
    if (ch == '\'') out += '\'';
  }
  return out;
}

// Rewrites an ODBC search pattern in place into can-do wildcards and tells the caller how to
// compare. "cust%" becomes "cust*" and "a_c" becomes "a.c", both DVZ_NAME_PATTERN, while "ab"
// stays as it is and is DVZ_NAME_EXACT. Empty text and a lone "%" ask for all names.
int DVZ_LikeToCanDo(std::string& pattern) {
  if (pattern.empty()) {
    pattern = "*";
    return DVZ_NAME_ALL;
  }
  if (pattern == "%") {
    pattern = "*";
    return DVZ_NAME_ALL;
  }
  int kind = DVZ_NAME_EXACT;
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char ch = pattern[i];
    // An escaped wildcard loses its backslash and does not by itself make the name a pattern:
    // "a\_b" becomes "a_b" and remains exact. A backslash before another character, or at the end,
    // is copied.
    if (ch == '\\' && i + 1 < pattern.size() && (pattern[i + 1] == '%' || pattern[i + 1] == '_')) {
      out += pattern[++i];
    } else if (ch == '_') {
      out += '.';
      kind = DVZ_NAME_PATTERN;
    } else if (ch == '%') {
      out += '*';
      kind = DVZ_NAME_PATTERN;
    } else {
      // can-do reads a comma as a list separator, so text with a comma goes to it as a list
      // instead of being compared as one name.
      if (ch == ',') kind = DVZ_NAME_PATTERN;
      out += ch;
    }
  }
  pattern = out;
  return kind;
}

// The catalog takes precedence over the schema, and the connection's logical name stands in when
// both are empty or the chosen one is "%". A pattern such as "d%" does not name one database, so
// the qualifier is dropped and the separator becomes a blank.
std::string DVZ_SchemaPrefix(const char* catalog, const char* schema, const std::string& logicalName,
                             char* separator) {
  std::string q = catalog && *catalog ? catalog : schema && *schema ? schema : logicalName;
  switch (DVZ_LikeToCanDo(q)) {
    case DVZ_NAME_ALL: q = logicalName; break;
    case DVZ_NAME_PATTERN: q.clear(); break;
    default: break;
  }
  *separator = q.empty() ? ' ' : '.';
  return q;
}

// Appends to a query that already ends in "where ". Patterns and requests for all tables are
// limited to a positive _File-Number; an exact name has no such limit, so a table numbered 0 or
// below is found only by its exact name.
void DVZ_TableCondition(std::string& query, const char* table) {
  std::string pattern = table ? table : "";
  const std::string name = pattern;
  switch (DVZ_LikeToCanDo(pattern)) {
    case DVZ_NAME_EXACT: query += "_File-name = '" + DVZ_QuoteText(name) + "'"; break;
    case DVZ_NAME_PATTERN: query += "_File-Number > 0 and can-do('" + DVZ_QuoteText(pattern) + "', _File-Name)"; break;
    default: query += "_File-Number > 0"; break;
  }
}

// Measures a display format by counting its positions. The decimal format "->>,>>9.99" on a field
// with 2 decimals gives width 10, scale 2 and digits 7, five places before the point and two after
// it. Returns -1 when a repeat count lacks its closing parenthesis.
int DVZ_FormatWidth(const char* format, int type, int decimals, int* width, int* digits, int* scale) {
  const std::string f = format ? format : "";
  *width = *digits = *scale = 0;
  if (type == DT_LOGICAL) {
    // The wider of the two texts decides: "yes/no" has 3 and 2 characters around the slash and
    // gives 3. Without a slash the whole format counts.
    const size_t slash = f.find('/');
    *width = static_cast<int>(slash == std::string::npos ? f.size() : std::max(slash, f.size() - slash - 1));
    return 0;
  }
  long count = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(f[i])));
    // A tilde makes the next character literal, so the pair takes one display position.
    if (f[i] == '~' && i + 1 < f.size()) {
      ++i;
      ++count;
    } else if (std::strchr("!9ANX", up) && i + 1 < f.size() && f[i + 1] == '(') {
      size_t end = i + 2;
      // The repeat count is held at 100000 while its digits are read, so a long run of digits
      // cannot overflow. The total width is limited to 255 afterwards.
      long n = 0;
      while (end < f.size() && std::isdigit(static_cast<unsigned char>(f[end]))) n = std::min(n * 10 + (f[end++] - '0'), 100000L);
      // The outputs are still 0 at this point, since the width is stored only after the whole
      // format has been read.
      if (end >= f.size() || f[end] != ')') return -1;
      count += n;
      // Leaves i on the closing parenthesis, which the loop's increment then passes over.
      i = end;
    } else {
      ++count;
    }
  }
  *width = static_cast<int>(std::min(count, 255L));
  if (type == DT_INTEGER || type == DT_DECIMAL || type == DT_RECID) {
    // The last dot separates the places from the scale. Decimals beyond the format's scale enlarge
    // the digits: "->>,>>9.99" on a field with 4 decimals gives 5 + 2 + 2 = 9. Fewer decimals than
    // the format shows do not reduce them.
    const size_t dot = f.rfind('.');
    const std::string before = dot == std::string::npos ? f : f.substr(0, dot);
    *scale = dot == std::string::npos ? 0 : static_cast<int>(f.size() - dot - 1);
    const int places = static_cast<int>(std::count_if(before.begin(), before.end(), [](char ch) {
      return std::strchr("><9Zz", ch) != nullptr;
    }));
    *digits = places + *scale + std::max(decimals - *scale, 0);
  } else if (type == DT_CHARACTER) {
    *digits = *width;
  }
  return 0;
}

// The qualifier occurs twice, as a quoted literal for the schema column and unquoted before _File.
// For "demo" and "cust%" the query reads demo._File and filters with can-do('cust*', _File-Name).
std::string DVZ_TablesQuery(const CatalogArgs& args, const std::string& logicalName) {
  const Prefix p = prefix_of(args, logicalName);
  std::string query = "select ' ', '" + DVZ_QuoteText(p.q) + "', _File-Name, 'TABLE', _Desc from " +
                      table(p, "_File") + " where ";
  DVZ_TableCondition(query, text_arg(args, CAT_NAME));
  return query + " order by _File-Name";
}

// The constants 0 and 32 hold the places of size and buffer length until columns_row computes
// them. _Dtype is selected twice because it feeds both DATA_TYPE and SQL_DATA_TYPE.
std::string DVZ_ColumnsQuery(const CatalogArgs& args, const std::string& logicalName) {
  const Prefix p = prefix_of(args, logicalName);
  std::string query = "select ' ', '" + DVZ_QuoteText(p.q) +
                      "', _File-Name, _Field-Name, _dtype, _Data-type, 0, 32, _Decimals, 10, not _Mandatory, "
                      "_Field._Desc, _Initial, _Dtype, 0, 0, _Order, 'YES', _Format from " +
                      table(p, "_File") + ", " + table(p, "_Field") + " where _Field._File-Recid = recid(_File) and ";
  DVZ_TableCondition(query, text_arg(args, CAT_NAME));
  query += " and ";
  std::string column = text_arg(args, CAT_COLUMN);
  const std::string name = column;
  // Patterns and an empty column name are limited to fields whose _Extent is 0; an exact name also
  // finds the others.
  switch (DVZ_LikeToCanDo(column)) {
    case DVZ_NAME_EXACT: query += "_Field-Name = '" + DVZ_QuoteText(name) + "'"; break;
    case DVZ_NAME_PATTERN: query += "_Extent = 0 and can-do('" + DVZ_QuoteText(column) + "', _Field-Name)"; break;
    default: query += "_Extent = 0"; break;
  }
  // Sort positions count from 1, so 17 is _Order, which has index 16 in the zero-based numbering
  // of the callbacks. Inserting a column before it would shift both.
  return query + " order by 1, 2, 3, 17";
}

// The primary key is the index that _File._Prime-Index refers to, with its fields in _Index-Seq
// order. The key name reported is that reference converted to text.
std::string DVZ_PrimaryKeysQuery(const CatalogArgs& args, const std::string& logicalName) {
  const Prefix p = prefix_of(args, logicalName);
  return "SELECT ' ', '" + DVZ_QuoteText(p.q) + "', _File-Name, _Field-Name, _Index-Seq, string(_Prime-Index) from " +
         table(p, "_File") + ", " + table(p, "_Index-Field") + ", " + table(p, "_Field") + " where _File-name = '" +
         DVZ_QuoteText(text_arg(args, CAT_NAME)) +
         "' and _Index-field._Index-Recid = _File._Prime-Index and recid(_Field) = _Index-field._Field-Recid and "
         "length(_Field._Field-Name) > 0 order by _File-name, _Index-seq";
}

std::string DVZ_SpecialColumnsQuery(const CatalogArgs& args, const std::string& logicalName) {
  // Another identifier type gets a result without rows but with nine columns, as many as the real
  // query has, so the same naming and retyping applies.
  if (args.numbers[CAT_IDENTIFIER_TYPE] != 1) return "select 1, ' ', 0, ' ', 0, 0, 0, 0, 0  from _User where 0 = 1";
  const Prefix p = prefix_of(args, logicalName);
  const std::string name = *text_arg(args, CAT_NAME) ? text_arg(args, CAT_NAME) : " ";
  // The sort order chooses the index: the one with the fewest components comes first, with
  // _idx-num deciding between equals, and special_columns_row accepts the fields of that first
  // one.
  return "select 1, _Field-name, _Dtype, _Data-Type, 0, 32, _Decimals, 1, _Index-seq from " + table(p, "_File") +
         ", " + table(p, "_Field") + ", " + table(p, "_Index") + ", " + table(p, "_Index-Field") +
         " where _File-name = '" + DVZ_QuoteText(name) +
         "' and _Field._File-Recid = recid(_File) and _Index._File-Recid = recid(_File) and "
         "_Index-Field._Index-Recid = recid(_Index) and _Index-Field._Field-Recid = recid(_Field) and _Unique "
         "order by _num-comp, _idx-num, _index-seq";
}

std::string DVZ_StatisticsQuery(const CatalogArgs& args, const std::string& logicalName) {
  const Prefix p = prefix_of(args, logicalName);
  // With "true" only unique indexes remain. Otherwise the condition compares _Index._Unique with
  // itself and so does not filter by uniqueness.
  const char* unique = args.numbers[CAT_UNIQUE] == 0 ? "true" : "_Index._Unique";
  // The fourteenth column tells whether the index is the prime one and serves the sort alone: "14
  // descending" puts that index first among those with the same _Unique value. It gets no ODBC
  // name.
  return "SELECT ' ', '" + DVZ_QuoteText(p.q) +
         "', _File-Name, _Unique, ' ', _Index-Name, 1, _Index-Seq, _Field-Name, _Ascending, _num-comp, 1, '', "
         "_file._Prime-Index = recid (_Index) from " +
         table(p, "_File") + ", " + table(p, "_Field") + ", " + table(p, "_Index") + ", " + table(p, "_Index-Field") +
         " where _File._File-name = '" + DVZ_QuoteText(text_arg(args, CAT_NAME)) +
         "' and _Field._File-Recid = recid(_File) and _Index._File-Recid = recid(_File) and "
         "_Index-Field._Index-Recid = recid(_Index) and _Index-Field._Field-Recid = recid(_Field) and "
         "_Index._Unique = " + unique +
         " order by _Unique descending, 14 descending, _num-comp, _idx-num, _index-seq";
}

int DVZ_DDTables(BackendHandle statement, const CatalogArgs* args) {
  if (!DVZ_Statement(statement) || !args) return DRVERR_INVALID_ARGUMENT;
  // A request that asks for the list of catalogs is refused here rather than answered with a list
  // of tables.
  if (DVZ_TablesPatternKind(text_arg(*args, CAT_QUALIFIER), text_arg(*args, CAT_OWNER), text_arg(*args, CAT_NAME),
                            args->texts[CAT_TABLE_TYPES]) & DVZ_TABLES_CATALOGS)
    return DRVERR_NOT_CAPABLE;
  // Taken before the prefix check, which concerns only the meta-schema query built below.
  if (tableview_connection(statement)) return TV_Tables(statement, args);
  if (!plain_prefix(*args, logical_name(statement))) return DRVERR_INVALID_ARGUMENT;
  return open_catalog(statement, DVZ_TablesQuery(*args, logical_name(statement)), tables_row, [](DvzStatement* st) {
    name_columns(st, {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"});
  });
}

int DVZ_DDColumns(BackendHandle statement, const CatalogArgs* args) {
  if (!DVZ_Statement(statement) || !args) return DRVERR_INVALID_ARGUMENT;
  if (tableview_connection(statement)) return TV_Columns(statement, args);
  if (!plain_prefix(*args, logical_name(statement))) return DRVERR_INVALID_ARGUMENT;
  return open_catalog(statement, DVZ_ColumnsQuery(*args, logical_name(statement)), columns_row, [](DvzStatement* st) {
    // These are eighteen names for nineteen columns; the last one, _Format, is left out because it
    // serves columns_row.
    name_columns(st, {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE",
                "BUFFER_LENGTH", "DECIMAL_DIGITS", "NUM_PREC_RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF",
                "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE"});
    retype_columns(st, 5, {4, 8, 9, 10, 13, 14});
    retype_columns(st, 4, {6, 7});
  });
}

int DVZ_DDPrimaryKeys(BackendHandle statement, const CatalogArgs* args) {
  if (!DVZ_Statement(statement) || !args) return DRVERR_INVALID_ARGUMENT;
  if (!plain_prefix(*args, logical_name(statement))) return DRVERR_INVALID_ARGUMENT;
  return open_catalog(statement, DVZ_PrimaryKeysQuery(*args, logical_name(statement)), tables_row,
                      [](DvzStatement* st) {
                        name_columns(st, {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "KEY_SEQ", "PK_NAME"});
                        retype_columns(st, 5, {4});
                      });
}

int DVZ_DDSpecialColumns(BackendHandle statement, const CatalogArgs* args) {
  DvzStatement* st = DVZ_Statement(statement);
  if (!st || !args) return DRVERR_INVALID_ARGUMENT;
  if (!plain_prefix(*args, logical_name(statement))) return DRVERR_INVALID_ARGUMENT;
  return open_catalog(statement, DVZ_SpecialColumnsQuery(*args, logical_name(statement)), special_columns_row,
                      [](DvzStatement* s) {
                        name_columns(s, {"SCOPE", "COLUMN_NAME", "DATA_TYPE", "TYPE_NAME", "COLUMN_SIZE", "BUFFER_LENGTH",
                                   "DECIMAL_DIGITS", "PSEUDO_COLUMN", "SEQ_IN_INDEX"});
                        retype_columns(s, 5, {0, 2, 6, 7, 8});
                        retype_columns(s, 4, {4, 5});
                      });
}

int DVZ_DDStatistics(BackendHandle statement, const CatalogArgs* args) {
  if (!DVZ_Statement(statement) || !args) return DRVERR_INVALID_ARGUMENT;
  if (!plain_prefix(*args, logical_name(statement))) return DRVERR_INVALID_ARGUMENT;
  return open_catalog(statement, DVZ_StatisticsQuery(*args, logical_name(statement)), statistics_row,
                      [](DvzStatement* st) {
                        name_columns(st, {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "NON_UNIQUE", "INDEX_QUALIFIER",
                                    "INDEX_NAME", "TYPE", "ORDINAL_POSITION", "COLUMN_NAME", "ASC_OR_DESC",
                                    "CARDINALITY", "PAGES", "FILTER_CONDITION"});
                        retype_columns(st, 5, {3, 6, 7, 10});
                        // Column 9 arrives as the _Ascending flag and is described as one
                        // character, matching the "A" or "D" that statistics_row writes.
                        retype_columns(st, 12, {9});
                      });
}

namespace {

// An initializer_list does not own its elements, so an instance is usable only within the call
// expression that creates it and must not be stored.
struct EmptyResult {
  const char* query;
  std::initializer_list<const char*> names;
  std::initializer_list<int> smallints;
};

// No callback is needed, since the queries select no rows. Capturing r by reference works because
// open_catalog runs the lambda before it returns.
int open_empty(BackendHandle statement, const EmptyResult& r) {
  return open_catalog(statement, r.query, nullptr, [&r](DvzStatement* st) {
    name_columns(st, r.names);
    retype_columns(st, 5, r.smallints);
  });
}

}  // namespace

// The arguments are ignored, so the answer is the same for any table. An unknown statement is
// refused in open_catalog.
int DVZ_DDColumnPrivileges(BackendHandle statement, const CatalogArgs*) {
  return open_empty(statement, {"select ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ' from _User where false",
                                {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME", "GRANTOR", "GRANTEE",
                                 "PRIVILEGE", "IS_GRANTABLE"},
                                {}});
}

int DVZ_DDTablePrivileges(BackendHandle statement, const CatalogArgs*) {
  return open_empty(statement, {"select ' ', ' ', ' ', ' ', ' ', ' ', ' ' from _User where false",
                                {"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "GRANTOR", "GRANTEE", "PRIVILEGE",
                                 "IS_GRANTABLE"},
                                {}});
}

// The constants fix the number and kind of the columns, blanks for text and 0 for numbers. The
// last list then describes the numeric positions 8, 9, 10 and 13 as 16-bit integers.
int DVZ_DDForeignKeys(BackendHandle statement, const CatalogArgs*) {
  return open_empty(statement,
                    {"select ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0, 0, 0, ' ', ' ', 0 from _User where false",
                     {"PKTABLE_CAT", "PKTABLE_SCHEM", "PKTABLE_NAME", "PKCOLUMN_NAME", "FKTABLE_CAT", "FKTABLE_SCHEM",
                      "FKTABLE_NAME", "FKCOLUMN_NAME", "KEY_SEQ", "UPDATE_RULE", "DELETE_RULE", "FK_NAME", "PK_NAME",
                      "DEFERRABILITY"},
                     {8, 9, 10, 13}});
}

int DVZ_DDProcedures(BackendHandle statement, const CatalogArgs*) {
  return open_empty(statement, {"select ' ', ' ', ' ', 0, 0, 0, ' ', 0 from _User where false",
                                {"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME", "NUM_INPUT_PARAMS",
                                 "NUM_OUTPUT_PARAMS", "NUM_RESULT_SETS", "REMARKS", "PROCEDURE_TYPE"},
                                {3, 4, 5, 7}});
}

// The nineteen constants must stay in step with the nineteen names. Positions 7, 8, 16 and 17 are
// numeric too but are not in the 16-bit list, so they keep the type they had when the query was
// opened.
int DVZ_DDProcedureColumns(BackendHandle statement, const CatalogArgs*) {
  return open_empty(
      statement,
      {"select ' ', ' ', ' ', ' ', 0, 0, ' ', 0, 0, 0, 0, 0, ' ', ' ', 0, 0, 0, 0, ' ' from _User where false",
       {"PROCEDURE_CAT", "PROCEDURE_SCHEM", "PROCEDURE_NAME", "COLUMN_NAME", "COLUMN_TYPE", "DATA_TYPE", "TYPE_NAME",
        "COLUMN_SIZE", "BUFFER_LENGTH", "DECIMAL_DIGITS", "NUM_PREC_RADIX", "NULLABLE", "REMARKS", "COLUMN_DEF",
        "SQL_DATA_TYPE", "SQL_DATETIME_SUB", "CHAR_OCTET_LENGTH", "ORDINAL_POSITION", "IS_NULLABLE"},
       {4, 5, 9, 10, 11, 14, 15}});
}
