// The test back end's catalog answers, from its table store.
//
// Every catalog function answers with the ODBC 3 column set of its result.
// The store knows tables and their columns, and one procedure, ECHO, with
// three VARCHAR(255) parameters ("*I" input, "*O" output, "*B" input and
// output); it has no catalogs, owners, keys, indexes or privileges, so those
// results are empty, and SQLStatistics gives only each table's row count.
//
// Names are matched without regard to case (the command language keeps
// them in upper case). Pattern arguments take "%" and "_" with "\" as the
// escape; the table name of SQLPrimaryKeys, SQLForeignKeys,
// SQLSpecialColumns and SQLStatistics is an ordinary name. The arguments
// are values: nothing here builds a command from them.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kvtest_store.h"
#include "odbc/catalog_args.h"
#include "odbc/dataset.h"

using namespace kvtest;

namespace {

// ---- matching names ---------------------------------------------------------

// One element of a search pattern: a character, or a wildcard.
struct PatternItem {
  // Char matches exactly the character in c, One any single character, and Any a run of any
  // length, the empty one included. For the two wildcards c is unused and set to 0.
  enum Kind { Char, One, Any } kind;
  char c;
};

// Resolves escapes once, so the matcher sees only finished items. The pattern A\_% becomes the
// character A, the character _ and then Any.
std::vector<PatternItem> compile(std::string_view pattern) {
  std::vector<PatternItem> items;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // The escape takes whatever character follows, wildcard or not, and the increment steps over
    // it. A backslash at the very end has nothing to escape and falls through to the last branch
    // as an ordinary character.
    if (c == '\\' && i + 1 < pattern.size())
      items.push_back({PatternItem::Char, pattern[++i]});
    else if (c == '%')
      items.push_back({PatternItem::Any, 0});
    else if (c == '_')
      items.push_back({PatternItem::One, 0});
    else
      items.push_back({PatternItem::Char, c});
  }
  return items;
}

// Whether the name matches the pattern, in time proportional to their
// lengths' product (patterns come from applications).
bool like(std::string_view pattern, std::string_view name) {
  std::vector<PatternItem> items = compile(upper(std::string(pattern)));
  std::string subject = upper(std::string(name));
  // matched[j]: the pattern so far matches the first j characters.
  std::vector<bool> matched(subject.size() + 1, false);
  // Before any item is applied, only the empty prefix is matched. An empty pattern therefore
  // matches the empty name and nothing else.
  matched[0] = true;
  for (const PatternItem& item : items) {
    std::vector<bool> next(subject.size() + 1, false);
    for (size_t j = 0; j <= subject.size(); ++j) {
      // Any either takes nothing (matched[j]) or extends its run by one character (next[j - 1]),
      // which is why j must run upwards. With E%O against ECHO the true positions are 1 after E,
      // then 1 to 4 after the wildcard, then only 4 after O, so the name matches.
      if (item.kind == PatternItem::Any)
        next[j] = matched[j] || (j > 0 && next[j - 1]);
      else if (j > 0 && matched[j - 1])
        next[j] = item.kind == PatternItem::One || item.c == subject[j - 1];
    }
    matched.swap(next);
  }
  // The last position stands for the whole name, so a pattern that covers only a beginning does
  // not match: EC fails against ECHO.
  return matched[subject.size()];
}

// Compares ordinary names, in which "%" and "_" stand for themselves.
bool same_name(std::string_view a, std::string_view b) {
  return upper(std::string(a)) == upper(std::string(b));
}

// The store has neither catalogs nor owners: a qualifier or owner argument
// matches when it would match an empty name.
bool unowned(const CatalogArgs& a) {
  // An empty argument and one made only of "%" pass; "_" or a real name fails, because each needs
  // at least one character. Both texts must be non-null here, which answer() has checked or
  // arranged.
  return like(a.texts[CAT_QUALIFIER], "") && like(a.texts[CAT_OWNER], "");
}

// ---- result columns ---------------------------------------------------------

enum class Kind { Text, Small, Int, Char1 };

struct ColumnSpec {
  const char* name;
  Kind kind;
  bool nullable;
};

// The two numbers after the DST code are the size in bytes and the precision: a SQL_SMALLINT takes
// 2 bytes and shows up to 5 digits, a SQL_INTEGER 4 bytes and 10 digits. Text columns are
// described as 128 wide whatever they hold.
Column make_column(const ColumnSpec& c) {
  switch (c.kind) {
    case Kind::Text:
      return {c.name, SQL_VARCHAR, DST_CSTRING, 128, 128, 0, c.nullable};
    case Kind::Small:
      return {c.name, SQL_SMALLINT, DST_INT16, 2, 5, 0, c.nullable};
    case Kind::Int:
      return {c.name, SQL_INTEGER, DST_INT32, 4, 10, 0, c.nullable};
    case Kind::Char1:
      return {c.name, SQL_CHAR, DST_CHAR, 1, 1, 0, c.nullable};
  }
  // Reached only with a value outside the enumeration, since each enumerator returns in the
  // switch.
  return {};
}

// Gives the columns without any rows. Rows are added later as plain lists of values matched to the
// columns by position alone, so a change to a column list must be made in the code that builds its
// rows too.
Result empty_result(std::initializer_list<ColumnSpec> specs) {
  Result r;
  for (const ColumnSpec& c : specs) r.columns.push_back(make_column(c));
  return r;
}

constexpr bool kNull = true, kNotNull = false;

// TABLE_NAME is nullable here, unlike in the other results about tables, because the list of table
// types is a row in which only TABLE_TYPE has a value.
Result tables_result() {
  return empty_result({{"TABLE_CAT", Kind::Text, kNull},
                       {"TABLE_SCHEM", Kind::Text, kNull},
                       {"TABLE_NAME", Kind::Text, kNull},
                       {"TABLE_TYPE", Kind::Text, kNull},
                       {"REMARKS", Kind::Text, kNull}});
}

// Its 18 columns are filled in this order by column_row().
Result columns_result() {
  return empty_result({{"TABLE_CAT", Kind::Text, kNull},
                       {"TABLE_SCHEM", Kind::Text, kNull},
                       {"TABLE_NAME", Kind::Text, kNotNull},
                       {"COLUMN_NAME", Kind::Text, kNotNull},
                       {"DATA_TYPE", Kind::Small, kNotNull},
                       {"TYPE_NAME", Kind::Text, kNotNull},
                       {"COLUMN_SIZE", Kind::Int, kNull},
                       {"BUFFER_LENGTH", Kind::Int, kNull},
                       {"DECIMAL_DIGITS", Kind::Small, kNull},
                       {"NUM_PREC_RADIX", Kind::Small, kNull},
                       {"NULLABLE", Kind::Small, kNotNull},
                       {"REMARKS", Kind::Text, kNull},
                       {"COLUMN_DEF", Kind::Text, kNull},
                       {"SQL_DATA_TYPE", Kind::Small, kNotNull},
                       {"SQL_DATETIME_SUB", Kind::Small, kNull},
                       {"CHAR_OCTET_LENGTH", Kind::Int, kNull},
                       {"ORDINAL_POSITION", Kind::Int, kNotNull},
                       {"IS_NULLABLE", Kind::Text, kNull}});
}

// The same as the SQLColumns list but for the procedure names in front and COLUMN_TYPE in fifth
// place, which moves the later columns on by one. echo_param_row() supplies the 19 values.
Result procedure_columns_result() {
  return empty_result({{"PROCEDURE_CAT", Kind::Text, kNull},
                       {"PROCEDURE_SCHEM", Kind::Text, kNull},
                       {"PROCEDURE_NAME", Kind::Text, kNotNull},
                       {"COLUMN_NAME", Kind::Text, kNotNull},
                       {"COLUMN_TYPE", Kind::Small, kNotNull},
                       {"DATA_TYPE", Kind::Small, kNotNull},
                       {"TYPE_NAME", Kind::Text, kNotNull},
                       {"COLUMN_SIZE", Kind::Int, kNull},
                       {"BUFFER_LENGTH", Kind::Int, kNull},
                       {"DECIMAL_DIGITS", Kind::Small, kNull},
                       {"NUM_PREC_RADIX", Kind::Small, kNull},
                       {"NULLABLE", Kind::Small, kNotNull},
                       {"REMARKS", Kind::Text, kNull},
                       {"COLUMN_DEF", Kind::Text, kNull},
                       {"SQL_DATA_TYPE", Kind::Small, kNotNull},
                       {"SQL_DATETIME_SUB", Kind::Small, kNull},
                       {"CHAR_OCTET_LENGTH", Kind::Int, kNull},
                       {"ORDINAL_POSITION", Kind::Int, kNotNull},
                       {"IS_NULLABLE", Kind::Text, kNull}});
}

Result procedures_result() {
  return empty_result({{"PROCEDURE_CAT", Kind::Text, kNull},
                       {"PROCEDURE_SCHEM", Kind::Text, kNull},
                       {"PROCEDURE_NAME", Kind::Text, kNotNull},
                       {"NUM_INPUT_PARAMS", Kind::Int, kNull},
                       {"NUM_OUTPUT_PARAMS", Kind::Int, kNull},
                       {"NUM_RESULT_SETS", Kind::Int, kNull},
                       {"REMARKS", Kind::Text, kNull},
                       {"PROCEDURE_TYPE", Kind::Small, kNull}});
}

// The index columns are nullable because the rows given here describe a whole table and no index.
Result statistics_result() {
  return empty_result({{"TABLE_CAT", Kind::Text, kNull},
                       {"TABLE_SCHEM", Kind::Text, kNull},
                       {"TABLE_NAME", Kind::Text, kNotNull},
                       {"NON_UNIQUE", Kind::Small, kNull},
                       {"INDEX_QUALIFIER", Kind::Text, kNull},
                       {"INDEX_NAME", Kind::Text, kNull},
                       {"TYPE", Kind::Small, kNotNull},
                       {"ORDINAL_POSITION", Kind::Small, kNull},
                       {"COLUMN_NAME", Kind::Text, kNull},
                       {"ASC_OR_DESC", Kind::Char1, kNull},
                       {"CARDINALITY", Kind::Int, kNull},
                       {"PAGES", Kind::Int, kNull},
                       {"FILTER_CONDITION", Kind::Text, kNull}});
}

// Used only through nothing<>, so no row is ever added; an application can still describe the
// columns of the empty result.
Result primary_keys_result() {
  return empty_result({{"TABLE_CAT", Kind::Text, kNull},
                       {"TABLE_SCHEM", Kind::Text, kNull},
                       {"TABLE_NAME", Kind::Text, kNotNull},
                       {"COLUMN_NAME", Kind::Text, kNotNull},
                       {"KEY_SEQ", Kind::Small, kNotNull},
                       {"PK_NAME", Kind::Text, kNull}});
}

Result foreign_keys_result() {
  return empty_result({{"PKTABLE_CAT", Kind::Text, kNull},
                       {"PKTABLE_SCHEM", Kind::Text, kNull},
                       {"PKTABLE_NAME", Kind::Text, kNotNull},
                       {"PKCOLUMN_NAME", Kind::Text, kNotNull},
                       {"FKTABLE_CAT", Kind::Text, kNull},
                       {"FKTABLE_SCHEM", Kind::Text, kNull},
                       {"FKTABLE_NAME", Kind::Text, kNotNull},
                       {"FKCOLUMN_NAME", Kind::Text, kNotNull},
                       {"KEY_SEQ", Kind::Small, kNotNull},
                       {"UPDATE_RULE", Kind::Small, kNull},
                       {"DELETE_RULE", Kind::Small, kNull},
                       {"FK_NAME", Kind::Text, kNull},
                       {"PK_NAME", Kind::Text, kNull},
                       {"DEFERRABILITY", Kind::Small, kNull}});
}

// The four columns from TYPE_NAME to DECIMAL_DIGITS stand in the same order as in SQLColumns, so
// list_special_columns() can take their values from a column_row().
Result special_columns_result() {
  return empty_result({{"SCOPE", Kind::Small, kNull},
                       {"COLUMN_NAME", Kind::Text, kNotNull},
                       {"DATA_TYPE", Kind::Small, kNotNull},
                       {"TYPE_NAME", Kind::Text, kNotNull},
                       {"COLUMN_SIZE", Kind::Int, kNull},
                       {"BUFFER_LENGTH", Kind::Int, kNull},
                       {"DECIMAL_DIGITS", Kind::Small, kNull},
                       {"PSEUDO_COLUMN", Kind::Small, kNull}});
}

Result table_privileges_result() {
  return empty_result({{"TABLE_CAT", Kind::Text, kNull},
                       {"TABLE_SCHEM", Kind::Text, kNull},
                       {"TABLE_NAME", Kind::Text, kNotNull},
                       {"GRANTOR", Kind::Text, kNull},
                       {"GRANTEE", Kind::Text, kNotNull},
                       {"PRIVILEGE", Kind::Text, kNotNull},
                       {"IS_GRANTABLE", Kind::Text, kNull}});
}

Result column_privileges_result() {
  return empty_result({{"TABLE_CAT", Kind::Text, kNull},
                       {"TABLE_SCHEM", Kind::Text, kNull},
                       {"TABLE_NAME", Kind::Text, kNotNull},
                       {"COLUMN_NAME", Kind::Text, kNotNull},
                       {"GRANTOR", Kind::Text, kNull},
                       {"GRANTEE", Kind::Text, kNotNull},
                       {"PRIVILEGE", Kind::Text, kNotNull},
                       {"IS_GRANTABLE", Kind::Text, kNull}});
}

// ---- what the store describes -----------------------------------------------

// The SQLColumns facts of each SQL type the store's columns can have.
struct TypeFacts {
  // The key facts_of() searches by: the concise type code, which for dates and timestamps is not
  // the code in sqlDataType.
  int32_t sqlType;
  const char* name;
  int radix;         // 0: not numeric
  bool digits;       // DECIMAL_DIGITS applies
  // The value 0 also tells column_row() to take the buffer length from the column's stored size
  // and to leave CHAR_OCTET_LENGTH null.
  int octetsPerChar;  // character and binary types: CHAR_OCTET_LENGTH
  int sqlDataType;
  // Tells date and timestamp apart, as both have SQL_DATETIME as their sqlDataType.
  int datetimeSub;  // 0: none
};

// DOUBLE counts its precision in bits, hence radix 2 and no decimal digits. TIMESTAMP has digits
// without a radix: its scale is that of the fractional seconds. NVARCHAR counts two octets for
// each character.
constexpr TypeFacts kTypeFacts[] = {
    {SQL_SMALLINT, "SMALLINT", 10, true, 0, SQL_SMALLINT, 0},
    {SQL_INTEGER, "INTEGER", 10, true, 0, SQL_INTEGER, 0},
    {SQL_DOUBLE, "DOUBLE", 2, false, 0, SQL_DOUBLE, 0},
    {SQL_NUMERIC, "NUMERIC", 10, true, 0, SQL_NUMERIC, 0},
    {SQL_CHAR, "CHAR", 0, false, 1, SQL_CHAR, 0},
    {SQL_VARCHAR, "VARCHAR", 0, false, 1, SQL_VARCHAR, 0},
    {SQL_WVARCHAR, "NVARCHAR", 0, false, 2, SQL_WVARCHAR, 0},
    {SQL_LONGVARCHAR, "LONGVARCHAR", 0, false, 1, SQL_LONGVARCHAR, 0},
    {SQL_VARBINARY, "VARBINARY", 0, false, 1, SQL_VARBINARY, 0},
    {SQL_LONGVARBINARY, "LONGVARBINARY", 0, false, 1, SQL_LONGVARBINARY, 0},
    {SQL_TYPE_DATE, "DATE", 0, false, 0, SQL_DATETIME, SQL_CODE_DATE},
    {SQL_TYPE_TIMESTAMP, "TIMESTAMP", 0, true, 0, SQL_DATETIME, SQL_CODE_TIMESTAMP},
};

TypeFacts facts_of(int32_t sqlType) {
  for (const TypeFacts& f : kTypeFacts)
    if (f.sqlType == sqlType) return f;
  // A type missing from the table still gets a row: it is named UNKNOWN, keeps its own code as
  // SQL_DATA_TYPE, and has null for the facts that do not apply.
  return {sqlType, "UNKNOWN", 0, false, 0, static_cast<int>(sqlType), 0};
}

// The value is computed by the caller even when it is not given, so it has to be harmless to
// compute; octets() with 0 per character, for example, simply yields 0.
Value int_or_null(bool given, int64_t value) { return given ? int_value(value) : null_value(); }

// Multiplies in 64 bits and then caps the product, because the result column is a 32-bit integer.
// 2147483647 characters of 2 octets would be 4294967294 and are reported as 2147483647.
int64_t octets(int32_t characters, int perChar) {
  return std::min<int64_t>(int64_t{characters} * perChar, INT_MAX);
}

std::vector<Value> column_row(const std::string& table, const Column& c, int position) {
  TypeFacts f = facts_of(c.sqlType);
  // Character and binary types derive the length from their precision: 10 characters give 10 for
  // VARCHAR and 20 for NVARCHAR. Other types use their stored size, or the precision when no
  // positive size is set.
  int64_t bufferLength = f.octetsPerChar ? octets(c.precision, f.octetsPerChar)
                                         : (c.size > 0 ? c.size : c.precision);
  // The order is that of columns_result(). list_special_columns() also picks entries 5 to 8 by
  // index, so moving a value here changes that result as well.
  return {null_value(),
          null_value(),
          text_value(table),
          text_value(c.name),
          int_value(c.sqlType),
          text_value(f.name),
          int_value(c.precision),
          int_value(bufferLength),
          int_or_null(f.digits, c.scale),
          int_or_null(f.radix != 0, f.radix),
          int_value(c.nullable ? SQL_NULLABLE : SQL_NO_NULLS),
          null_value(),
          null_value(),
          int_value(f.sqlDataType),
          int_or_null(f.datetimeSub != 0, f.datetimeSub),
          int_or_null(f.octetsPerChar != 0, octets(c.precision, f.octetsPerChar)),
          int_value(position),
          text_value(c.nullable ? "YES" : "NO")};
}

struct ProcedureParam {
  const char* name;
  int columnType;
};

constexpr const char kEchoName[] = "ECHO";
// The order matters: list_procedure_columns() numbers the parameters from 1 as they stand here.
constexpr ProcedureParam kEchoParams[] = {
    {"*I", SQL_PARAM_INPUT}, {"*O", SQL_PARAM_OUTPUT}, {"*B", SQL_PARAM_INPUT_OUTPUT}};
constexpr int kEchoSize = 255;

// The 255 appears three times, as column size, buffer length and octet length, which agree because
// a VARCHAR character counts as one octet. Decimal digits and radix are null, as the type is not
// numeric.
std::vector<Value> echo_param_row(const ProcedureParam& p, int position) {
  return {null_value(),         null_value(),           text_value(kEchoName),
          text_value(p.name),   int_value(p.columnType), int_value(SQL_VARCHAR),
          text_value("VARCHAR"), int_value(kEchoSize),   int_value(kEchoSize),
          null_value(),         null_value(),           int_value(SQL_NULLABLE),
          null_value(),         null_value(),           int_value(SQL_VARCHAR),
          null_value(),         int_value(kEchoSize),   int_value(position),
          text_value("YES")};
}

// ---- the operations -----------------------------------------------------------

// Runs an answer on the statement: its result replaces any other. The
// answer reads the store under the store's lock.
// Every text but the optional one must be there.
template <typename Answer>
int answer(BackendHandle h, const CatalogArgs* args, int textCount, Answer&& build,
           int optionalText = -1) {
  // Checks come before any change: an unknown handle, missing arguments or a wrong number of texts
  // returns 21 and leaves the statement's earlier result as it was.
  Stmt* s = find(h);
  if (!s) return 21;
  if (!args || args->textCount != textCount) return 21;
  // The cursor library names no qualifier (null) where the server has none.
  CatalogArgs given = *args;
  // Works on a copy, so the caller's arguments keep their null. After this the builders can read
  // the qualifier like any other text.
  if (!given.texts[CAT_QUALIFIER]) given.texts[CAT_QUALIFIER] = "";
  // Every builder makes string views of its texts or reads their first character, which a null
  // pointer does not allow. Only the text named as optional may arrive null, and its builder has
  // to test for that.
  for (int i = 0; i < textCount; ++i)
    if (!given.texts[i] && i != optionalText) return 21;
  // Held while the answer is built and stored, so the tables cannot change under the loops of a
  // builder as long as their writers take the same lock.
  std::lock_guard guard(stmt_mutex);
  s->result = build(given);
  // ODBC's value for a row count that is not available; a catalog answer changes no rows.
  s->rowsAffected = -1;
  return 0;
}

// A table-type list asks for tables when it is missing, empty, "%", or
// names TABLE among its quoted items.
bool wants_tables(const char* types) {
  if (!types || !*types || std::string_view(types) == "%") return true;
  // The quotes are part of the search text, so 'VIEW','TABLE' is accepted while 'SYSTEM TABLE' is
  // not: there the quote does not stand directly before TABLE. The list is put in upper case
  // first, so 'table' counts too.
  return upper(types).find("'TABLE'") != std::string::npos;
}

// True only for the empty string; the text must not be null.
bool blank(const char* text) { return !*text; }

int list_tables(BackendHandle h, const CatalogArgs* args) {
  return answer(h, args, 4, [](const CatalogArgs& a) {
    Result r = tables_result();
    // The one text that may be null here, since it is named as optional at the end of the call. It
    // is tested before it is used below.
    const char* types = a.texts[CAT_TABLE_TYPES];
    // A null qualifier counts as blank too, because answer() has already made it an empty string.
    bool namesBlank = blank(a.texts[CAT_QUALIFIER]) && blank(a.texts[CAT_OWNER]) &&
                      blank(a.texts[CAT_NAME]);
    // The list of table types: the store has one.
    if (namesBlank && types && std::string_view(types) == "%") {
      // Only TABLE_TYPE is filled in. The request needs all three names blank, so "%" as the type
      // list together with a table name goes on to the ordinary search.
      r.rows.push_back({null_value(), null_value(), null_value(), text_value("TABLE"),
                        null_value()});
      return r;
    }
    // The lists of catalogs and of owners are empty.
    if (std::string_view(a.texts[CAT_QUALIFIER]) == "%" && blank(a.texts[CAT_OWNER]) &&
        blank(a.texts[CAT_NAME]))
      return r;
    if (std::string_view(a.texts[CAT_OWNER]) == "%" && blank(a.texts[CAT_QUALIFIER]) &&
        blank(a.texts[CAT_NAME]))
      return r;
    // A qualifier or owner that asks for a real name rules out every table, and so does a type
    // list without tables. Both give an empty result, not an error.
    if (!unowned(a) || !wants_tables(types)) return r;
    for (const auto& [name, table] : tables)
      if (like(a.texts[CAT_NAME], name))
        r.rows.push_back(
            {null_value(), null_value(), text_value(name), text_value("TABLE"), null_value()});
    return r;
  }, CAT_TABLE_TYPES);
}

int list_columns(BackendHandle h, const CatalogArgs* args) {
  return answer(h, args, 4, [](const CatalogArgs& a) {
    Result r = columns_result();
    if (!unowned(a)) return r;
    for (const auto& [name, table] : tables) {
      if (!like(a.texts[CAT_NAME], name)) continue;
      // The position comes from the column's place in the table and not from the rows found: in a
      // table of columns A, B and C the pattern B gives one row with ordinal position 2.
      for (size_t i = 0; i < table.columns.size(); ++i)
        if (like(a.texts[CAT_COLUMN], table.columns[i].name))
          r.rows.push_back(column_row(name, table.columns[i], static_cast<int>(i) + 1));
    }
    return r;
  });
}

int list_statistics(BackendHandle h, const CatalogArgs* args) {
  return answer(h, args, 3, [](const CatalogArgs& a) {
    Result r = statistics_result();
    if (!unowned(a)) return r;
    // Exact comparison, so "%" does not list all tables here. The one row has type SQL_TABLE_STAT
    // and carries the number of rows the table has while the lock is held; a table that does not
    // exist gives an empty result.
    for (const auto& [name, table] : tables)
      if (same_name(a.texts[CAT_NAME], name))
        r.rows.push_back({null_value(), null_value(), text_value(name), null_value(),
                          null_value(), null_value(), int_value(SQL_TABLE_STAT), null_value(),
                          null_value(), null_value(),
                          int_value(static_cast<int64_t>(table.rows.size())), null_value(),
                          null_value()});
    return r;
  });
}

// The best row identifier: the columns declared KEY.
int list_special_columns(BackendHandle h, const CatalogArgs* args) {
  return answer(h, args, 3, [](const CatalogArgs& a) {
    Result r = special_columns_result();
    if (!unowned(a)) return r;
    for (const auto& [name, table] : tables) {
      if (!same_name(a.texts[CAT_NAME], name)) continue;
      for (const Column& c : table.columns) {
        // A table without a KEY column gives an empty result, which tells the application that no
        // column set identifies a row.
        if (!c.key) continue;
        // Reuses the SQLColumns description for the type facts. The position is passed as 0
        // because the ordinal column is not among the values copied below.
        const std::vector<Value> described = column_row(name, c, 0);
        // Entries 5 to 8 are TYPE_NAME, COLUMN_SIZE, BUFFER_LENGTH and DECIMAL_DIGITS.
        r.rows.push_back({int_value(SQL_SCOPE_SESSION), text_value(c.name), int_value(c.sqlType), described[5],
                          described[6], described[7], described[8], int_value(SQL_PC_NOT_PSEUDO)});
      }
    }
    return r;
  });
}

int list_procedures(BackendHandle h, const CatalogArgs* args) {
  return answer(h, args, 3, [](const CatalogArgs& a) {
    Result r = procedures_result();
    // The name is a pattern, so both E% and echo find the procedure. The parameter and result set
    // counts are left null although the parameters themselves can be listed.
    if (unowned(a) && like(a.texts[CAT_NAME], kEchoName))
      r.rows.push_back({null_value(), null_value(), text_value(kEchoName), null_value(),
                        null_value(), null_value(), null_value(), int_value(SQL_PT_PROCEDURE)});
    return r;
  });
}

int list_procedure_columns(BackendHandle h, const CatalogArgs* args) {
  return answer(h, args, 4, [](const CatalogArgs& a) {
    Result r = procedure_columns_result();
    if (!unowned(a) || !like(a.texts[CAT_NAME], kEchoName)) return r;
    int position = 1;
    for (const ProcedureParam& p : kEchoParams) {
      if (like(a.texts[CAT_COLUMN], p.name)) r.rows.push_back(echo_param_row(p, position));
      // Counts skipped parameters as well, so the pattern *O returns its single row with position
      // 2.
      ++position;
    }
    return r;
  });
}

// The results the store has nothing to put in.
template <Result (*Columns)(), int TextCount>
int nothing(BackendHandle h, const CatalogArgs* args) {
  // The column list and the text count are template arguments, so each use is an ordinary function
  // whose address fits the operation table. The arguments still pass through the checks in
  // answer(), so a bad call gets 21 and not an empty result.
  return answer(h, args, TextCount, [](const CatalogArgs&) { return Columns(); });
}

}  // namespace

namespace kvtest {

// Fills only the catalog entries and leaves the others as they are. The counts given to nothing<>
// must equal the number of texts the layer passes for that function, or each call would be
// refused.
void add_catalog_ops(DriverOps& ops) {
  ops.DRV_DDTables = &list_tables;
  ops.DRV_DDColumns = &list_columns;
  ops.DRV_DDStatistics = &list_statistics;
  ops.DRV_DDProcedures = &list_procedures;
  ops.DRV_DDProcedureColumns = &list_procedure_columns;
  ops.DRV_DDPrimaryKeys = &nothing<primary_keys_result, 3>;
  // SQLForeignKeys names two tables, each by qualifier, owner and name, hence six texts.
  ops.DRV_DDForeignKeys = &nothing<foreign_keys_result, 6>;
  ops.DRV_DDSpecialColumns = &list_special_columns;
  ops.DRV_DDTablePrivileges = &nothing<table_privileges_result, 3>;
  ops.DRV_DDColumnPrivileges = &nothing<column_privileges_result, 4>;
}

}  // namespace kvtest
