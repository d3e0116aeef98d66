// The large-client catalog functions: search patterns, the meta-schema
// qualifier, display widths from formats, and the query text of each
// catalog function with its arguments quoted.
#include <gtest/gtest.h>

#include <string>

#include "drv_dvz/dvz_catalog.h"
#include "large_records.h"
#include "odbc/error_table.h"

namespace {

// The pattern is rewritten in place and the return value classifies it. A bare % or an empty
// pattern matches all names and becomes *, while % and _ inside a name become * and the
// one-character dot. A backslash makes the next wildcard literal, so 100\% ends as the exact name
// 100%. A comma alone already makes a pattern, because it separates entries in a can-do list.
TEST(DvzCatalog, PatternsBecomeCanDoLists) {
  struct Case {
    const char* pattern;
    const char* canDo;
    int kind;
  } cases[] = {
      {"", "*", DVZ_NAME_ALL},          {"%", "*", DVZ_NAME_ALL},
      {"CUST%", "CUST*", DVZ_NAME_PATTERN}, {"c_st", "c.st", DVZ_NAME_PATTERN},
      {"a\\_b", "a_b", DVZ_NAME_EXACT},  {"100\\%", "100%", DVZ_NAME_EXACT},
      {"a,b", "a,b", DVZ_NAME_PATTERN},  {"customer", "customer", DVZ_NAME_EXACT},
  };
  for (const Case& c : cases) {
    // Converted on a copy, since the function overwrites its argument; the case keeps the original
    // for the failure message.
    std::string pattern = c.pattern;
    EXPECT_EQ(DVZ_LikeToCanDo(pattern), c.kind) << c.pattern;
    EXPECT_EQ(pattern, c.canDo) << c.pattern;
  }
}

// The catalog wins over the schema, so sales with acct gives sales. An empty catalog, or a bare %
// with no schema, falls back to the connection's logical name dvz1. A real pattern such as sa%
// cannot name one database: the qualifier comes back empty and the separator is a blank instead of
// a dot.
TEST(DvzCatalog, QualifierFromCatalogSchemaOrDatabase) {
  struct Case {
    const char* catalog;
    const char* schema;
    const char* qualifier;
    char separator;
  } cases[] = {
      {"", "", "dvz1", '.'},      {"sales", "", "sales", '.'}, {"", "acct", "acct", '.'},
      {"%", "", "dvz1", '.'},     {"sa%", "", "", ' '},        {"sales", "acct", "sales", '.'},
  };
  for (const Case& c : cases) {
    // Zero is no expected separator, so a call that leaves the output unwritten fails the
    // comparison.
    char separator = 0;
    EXPECT_EQ(DVZ_SchemaPrefix(c.catalog, c.schema, "dvz1", &separator), c.qualifier) << c.catalog << "/" << c.schema;
    EXPECT_EQ(separator, c.separator) << c.catalog << "/" << c.schema;
  }
}

// Character formats add up their parts: !(5)-x(3) is 5 + 1 + 3 = 9, a tilde makes the next
// character literal, and widths stop at 255. Logical formats take the longer word. For ->>9.9 with
// 4 declared decimals the width is the 6 format characters, the digits are 3 integer places plus
// 4, and the scale is the 1 decimal the format shows.
TEST(DvzCatalog, DisplayWidthsFromFormats) {
  struct Case {
    const char* format;
    int type, decimals;
    int rc, width, digits, scale;
  } cases[] = {
      {"x(30)", 1, 0, 0, 30, 30, 0},
      {"X(8)", 1, 0, 0, 8, 8, 0},
      {"!(5)-x(3)", 1, 0, 0, 9, 9, 0},
      {"~(x", 1, 0, 0, 2, 2, 0},
      {"x(999)", 1, 0, 0, 255, 255, 0},
      {"x(12", 1, 0, -1, 0, 0, 0},
      {"yes/no", 3, 0, 0, 3, 0, 0},
      {"true/false", 3, 0, 0, 5, 0, 0},
      {"->,>>>,>>9", 4, 0, 0, 10, 7, 0},
      {"->>,>>9.99", 5, 2, 0, 10, 7, 2},
      {"->>9.9", 5, 4, 0, 6, 7, 1},
      {"99/99/9999", 2, 0, 0, 10, 0, 0},
  };
  for (const Case& c : cases) {
    int width = -1, digits = -1, scale = -1;
    EXPECT_EQ(DVZ_FormatWidth(c.format, c.type, c.decimals, &width, &digits, &scale), c.rc) << c.format;
    // A refused format promises nothing about the three outputs, so they are not compared.
    if (c.rc != 0) continue;
    EXPECT_EQ(width, c.width) << c.format;
    EXPECT_EQ(digits, c.digits) << c.format;
    EXPECT_EQ(scale, c.scale) << c.format;
  }
}

// Puts the arguments in the slots that the query builders read. The fourth text and the number
// depend on the query: the fourth text is the field name for columns, and the number selects row
// id (1) or row version (2) for special columns and unique indexes (0) for statistics.
CatalogArgs args_of(const char* catalog, const char* schema, const char* name, const char* fourth = "",
                    uint16_t number = 0) {
  CatalogArgs a{};
  a.textCount = 4;
  a.texts[CAT_QUALIFIER] = catalog;
  a.texts[CAT_OWNER] = schema;
  a.texts[CAT_NAME] = name;
  a.texts[3] = fourth;
  a.numbers[0] = number;
  return a;
}

// A single quote inside an argument is doubled, so O'B% arrives as 'O''B*'. An exact name is
// compared with =, a pattern goes through can-do, and a name that matches all adds no condition.
TEST(DvzCatalog, QueryTextsQuoteTheirArguments) {
  struct Case {
    const char* what;
    std::string query;
    const char* expected;
  } cases[] = {
      {"tables, all", DVZ_TablesQuery(args_of("", "", "%"), "dvz1"),
       "select ' ', 'dvz1', _File-Name, 'TABLE', _Desc from dvz1._File where _File-Number > 0 order by _File-Name"},
      {"tables, pattern with a quote", DVZ_TablesQuery(args_of("", "", "O'B%"), "dvz1"),
       "select ' ', 'dvz1', _File-Name, 'TABLE', _Desc from dvz1._File where _File-Number > 0 and "
       "can-do('O''B*', _File-Name) order by _File-Name"},
      {"columns of one table", DVZ_ColumnsQuery(args_of("", "", "cust'x", "name"), "dvz1"),
       "select ' ', 'dvz1', _File-Name, _Field-Name, _dtype, _Data-type, 0, 32, _Decimals, 10, not _Mandatory, "
       "_Field._Desc, _Initial, _Dtype, 0, 0, _Order, 'YES', _Format from dvz1._File, dvz1._Field where "
       "_Field._File-Recid = recid(_File) and _File-name = 'cust''x' and _Field-Name = 'name' order by 1, 2, 3, 17"},
      {"primary keys", DVZ_PrimaryKeysQuery(args_of("", "", "it's"), "dvz1"),
       "SELECT ' ', 'dvz1', _File-Name, _Field-Name, _Index-Seq, string(_Prime-Index) from dvz1._File, "
       "dvz1._Index-Field, dvz1._Field where _File-name = 'it''s' and _Index-field._Index-Recid = "
       "_File._Prime-Index and recid(_Field) = _Index-field._Field-Recid and length(_Field._Field-Name) > 0 "
       "order by _File-name, _Index-seq"},
      {"special columns, best row id", DVZ_SpecialColumnsQuery(args_of("", "", "t'1", "", 1), "dvz1"),
       "select 1, _Field-name, _Dtype, _Data-Type, 0, 32, _Decimals, 1, _Index-seq from dvz1._File, dvz1._Field, "
       "dvz1._Index, dvz1._Index-Field where _File-name = 't''1' and _Field._File-Recid = recid(_File) and "
       "_Index._File-Recid = recid(_File) and _Index-Field._Index-Recid = recid(_Index) and "
       "_Index-Field._Field-Recid = recid(_Field) and _Unique order by _num-comp, _idx-num, _index-seq"},
      {"special columns, row version", DVZ_SpecialColumnsQuery(args_of("", "", "t", "", 2), "dvz1"),
       "select 1, ' ', 0, ' ', 0, 0, 0, 0, 0  from _User where 0 = 1"},
      {"statistics, unique only", DVZ_StatisticsQuery(args_of("", "", "t'1", "", 0), ""),
       "SELECT ' ', '', _File-Name, _Unique, ' ', _Index-Name, 1, _Index-Seq, _Field-Name, _Ascending, "
       "_num-comp, 1, '', _file._Prime-Index = recid (_Index) from  _File,  _Field,  _Index,  _Index-Field "
       "where _File._File-name = 't''1' and _Field._File-Recid = recid(_File) and _Index._File-Recid = "
       "recid(_File) and _Index-Field._Index-Recid = recid(_Index) and _Index-Field._Field-Recid = "
       "recid(_Field) and _Index._Unique = true order by _Unique descending, 14 descending, _num-comp, "
       "_idx-num, _index-seq"},
  };
  // The texts are compared character by character, so letter case and doubled blanks count too.
  for (const Case& c : cases) EXPECT_EQ(c.query, c.expected) << c.what;
}

// The functions look up the statement by its handle and reach the logical name through its
// connection, so both records must be registered first.
TEST(DvzCatalog, RefusedArguments) {
  kv::test::LargeRecords records;
  records.connection.logicalName = "dvz1";
  // Catalog enumeration is not offered.
  CatalogArgs catalogs = args_of("%", "", "", "");
  catalogs.texts[CAT_TABLE_TYPES] = nullptr;
  EXPECT_EQ(DVZ_DDTables(records.statementHandle, &catalogs), DRVERR_NOT_CAPABLE);
  // A qualifier stands unquoted before the table names: only a plain name.
  CatalogArgs injected = args_of("x.File where 1 = 1 or", "", "t");
  // The table name t is acceptable by itself, so the qualifier is what causes the refusal in all
  // three functions.
  EXPECT_EQ(DVZ_DDTables(records.statementHandle, &injected), DRVERR_INVALID_ARGUMENT);
  EXPECT_EQ(DVZ_DDColumns(records.statementHandle, &injected), DRVERR_INVALID_ARGUMENT);
  EXPECT_EQ(DVZ_DDStatistics(records.statementHandle, &injected), DRVERR_INVALID_ARGUMENT);
  // The same arguments gave not capable above; with an unknown handle the handle error comes
  // first.
  EXPECT_EQ(DVZ_DDTables(9999, &catalogs), DRVERR_INVALID_ARGUMENT);
}

}  // namespace
