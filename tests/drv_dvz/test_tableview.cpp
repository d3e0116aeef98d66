// The TableView definition file: loading (patterns of owners, tables and
// fields; malformed records), SQLTables and SQLColumns filtered by owner,
// name, column and type patterns, and the qualification of table names.
#include "drv_dvz/dvz_tableview.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drv_dvz/dvz_rewrite.h"
#include "drv_dvz/dvz_shared.h"
#include "tests/drv_dvz/large_records.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using kv::test::LargeRecords;
using kv::test::ScopedEnv;
using kv::test::TempDir;

// Two owners; PUB has a table with every data type, a view and a system
// table; ACCT's group has lines the parser skips.
constexpr char kFile[] =
    "L PUB\n"
    "T|customer|Customers\n"
    "F|name|1|30|0|0|n|Customer name\n"
    "F|since|2|0|0|0|y|First order\n"
    "F|active|3|0|0|0|y|\n"
    "F|id|4|0|10|0|n|Key|0|1\n"
    "F|balance|5|0|12|2|y|Balance|0.00|5\n"
    "F|rec|7|0|10|0|y|\n"
    "F|blob|8|0|0|0|y|\n"
    "F|odd|9|0|0|0|y|\n"
    ".\n"
    "V|custview|Customer view\n"
    "F|name|1|30|0|0|y|\n"
    ".\n"
    "S|_sysfile|\n"
    ".\n"
    ".\n"
    "comment line between owners\n"
    "L ACCT\n"
    "T|invoice|Invoices\n"
    "# a comment among the fields\n"
    "F|num|4|0|10|0|n|\n"
    ".\n"
    ".\n";

// Runs catalog requests against a definition file written for the test. A request starts through
// the statement handle, leaves its state on the statement, and fetch() then drains the rows from
// there into strings that can be compared whole.
class TableView : public ::testing::Test {
 protected:
  // Writes the file and points the connection at it, but does not drop definitions already loaded.
  // A test that replaces a file which loaded well must call tableView.clear() as well.
  void use_file(const std::string& content) {
    records.connection.tableViewPath = dir.write("view.tv", content).string();
  }

  static bool logged(const std::string& text) { return kv::test::LogCapture::logged(text); }

  // One line per fetched row: its cells joined by "|" ("-" for NULL).
  std::vector<std::string> fetch(bool columns) {
    // Reads in blocks of two until a block comes back short. Three rows arrive as 2 + 1; two rows
    // take a second, empty fetch. The small block makes longer results span several calls, so the
    // position kept between fetches is tested too.
    std::vector<std::string> rows;
    for (;;) {
      Dataset d{};
      int rc = columns ? TV_FetchColumns(&records.statement, 2, &d) : TV_FetchTables(&records.statement, 2, &d);
      // EXPECT and not ASSERT, since ASSERT needs a function returning void. The zeroed dataset
      // ends the loop if a failed fetch leaves it untouched.
      EXPECT_EQ(rc, 0);
      for (int32_t r = 0; r < d.rowCount; ++r) {
        std::string line;
        for (int c = 0; c < d.colCount; ++c) {
          const DatasetColumn& col = d.columns[c];
          if (c) line += '|';
          // The indicator is tested before the cell is read, so NULL shows as "-" while an empty
          // string would show as nothing between the bars.
          if (col.indicators[r] == DATASET_NULL) {
            line += '-';
          } else if (col.type == DST_INT16) {
            int16_t v;
            // Cells are raw bytes, so the number is copied out and not read through a cast
            // pointer.
            std::memcpy(&v, Dataset_Cell(col, r), sizeof v);
            line += std::to_string(v);
          } else if (col.type == DST_INT32) {
            int32_t v;
            std::memcpy(&v, Dataset_Cell(col, r), sizeof v);
            line += std::to_string(v);
          } else {
            line += reinterpret_cast<const char*>(Dataset_Cell(col, r));
          }
        }
        rows.push_back(line);
      }
      // The row count is saved because the dataset is released before the count is needed.
      const int32_t n = d.rowCount;
      DatasetFree(&d);
      if (n < 2) return rows;
    }
  }

  std::vector<std::string> tables(const char* owner, const char* name, const char* types) {
    // The four arguments are catalog, owner, table name and type list; the catalog is left empty
    // throughout.
    CatalogArgs args{4, {"", owner, name, types}, {0, 0}, 0};
    EXPECT_EQ(TV_Tables(records.statementHandle, &args), 0);
    EXPECT_EQ(records.statement.columnCount, 5);
    return fetch(false);
  }

  std::vector<std::string> columns(const char* owner, const char* table, const char* column) {
    // Same layout as for tables, except that the fourth argument is a column pattern.
    CatalogArgs args{4, {"", owner, table, column}, {0, 0}, 0};
    EXPECT_EQ(TV_Columns(records.statementHandle, &args), 0);
    EXPECT_EQ(records.statement.columnCount, 18);
    return fetch(true);
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  kv::test::LogCapture log;
  TempDir dir;
  LargeRecords records;
};

using Rows = std::vector<std::string>;

// Null, "" and "%" all leave an argument unrestricted, and rows keep the order of the file. Type
// names may be quoted or bare and separated by commas. A list with no known type, such as 'GLOBAL
// TEMPORARY', does not filter at all.
TEST_F(TableView, TablesByOwnerNameAndTypePatterns) {
  use_file(kFile);
  // Patterns ignore case and must cover the whole name: "ac_t" finds ACCT, but "_sysfil" misses
  // _sysfile because of the last letter. In "\\_sysfile" the pattern itself holds one backslash,
  // which makes the underscore literal.
  struct Case {
    const char* owner;
    const char* name;
    const char* types;
    Rows rows;
  } cases[] = {
      {"", "cust%", nullptr, {"-|PUB|customer|TABLE|Customers", "-|PUB|custview|VIEW|Customer view"}},
      {"", "cust%", "'TABLE'", {"-|PUB|customer|TABLE|Customers"}},
      // Views only: no tables.
      {"", "%", "'VIEW'", {"-|PUB|custview|VIEW|Customer view"}},
      {"%", "", "'SYSTEM TABLE'", {"-|PUB|_sysfile|SYSTEM TABLE|-"}},
      {"", "", "'VIEW', 'SYSTEM TABLE'", {"-|PUB|custview|VIEW|Customer view", "-|PUB|_sysfile|SYSTEM TABLE|-"}},
      {"", "", "VIEW", {"-|PUB|custview|VIEW|Customer view"}},
      {"acct", "", "", {"-|ACCT|invoice|TABLE|Invoices"}},
      {"ac_t", "%o%", "%", {"-|ACCT|invoice|TABLE|Invoices"}},
      {"", "\\_sysfile", "", {"-|PUB|_sysfile|SYSTEM TABLE|-"}},
      {"", "_sysfil", "", {}},
      {"", "CUSTOMER", "'TABLE','VIEW'", {"-|PUB|customer|TABLE|Customers"}},
      {"nobody", "", "", {}},
      {"", "", "'GLOBAL TEMPORARY'",
       {"-|PUB|customer|TABLE|Customers", "-|PUB|custview|VIEW|Customer view", "-|PUB|_sysfile|SYSTEM TABLE|-",
        "-|ACCT|invoice|TABLE|Invoices"}},
  };
  for (const Case& c : cases) {
    // types is null in one case, and adding a null pointer to a string is undefined, so a
    // placeholder is printed.
    SCOPED_TRACE(std::string(c.owner) + " / " + c.name + " / " + (c.types ? c.types : "<null>"));
    EXPECT_EQ(tables(c.owner, c.name, c.types), c.rows);
  }
}

// Traces field records into result rows. "F|balance|5|0|12|2|y|Balance|0.00|5" becomes DECIMAL
// with size 12, 2 digits, nullable 1, remark "Balance", default 0.00 and position 5. For
// "F|name|1|30|..." the size is the 30 that follows the type code. Trailing parts missing from a
// record come back as NULL.
TEST_F(TableView, ColumnsWithTheirTypeValues) {
  use_file(kFile);
  // TABLE_CAT|SCHEM|TABLE|COLUMN|DATA_TYPE|TYPE_NAME|SIZE|BUFFER|DIGITS|RADIX|NULLABLE|REMARKS|DEF|
  // SQL_DATA_TYPE|SUB|OCTETS|POSITION|IS_NULLABLE
  EXPECT_EQ(columns("PUB", "customer", "%"),
            (Rows{"-|PUB|customer|name|12|CHARACTER|30|30|-|-|0|Customer name|-|12|-|30|-|NO",
                  "-|PUB|customer|since|9|DATE|10|6|-|-|1|First order|-|9|1|-|-|YES",
                  "-|PUB|customer|active|-7|LOGICAL|1|1|-|-|1|-|-|-7|-|-|-|YES",
                  "-|PUB|customer|id|4|INTEGER|10|4|-|10|0|Key|0|4|-|-|1|NO",
                  "-|PUB|customer|balance|3|DECIMAL|12|53|2|10|1|Balance|0.00|3|-|-|5|YES",
                  "-|PUB|customer|rec|4|RECID|10|4|-|10|1|-|-|4|-|-|-|YES",
                  "-|PUB|customer|blob|-3|RAW|-|1|-|-|1|-|-|-3|-|-|-|YES",
                  "-|PUB|customer|odd|-3|UNKNOWN|-|-|-|-|1|-|-|-3|-|-|-|YES"}));
  // Type code 9 in the field "odd" is not known. The load goes on, the field is still listed as
  // UNKNOWN, and the log line is the other trace of it.
  EXPECT_TRUE(logged("** TableView: unknown datatype"));
  // An empty owner and "%" for the table search across owners, so the three matches come from
  // customer, custview and invoice. _sysfile has no fields and adds no row.
  EXPECT_EQ(columns("", "%", "n%"),
            (Rows{"-|PUB|customer|name|12|CHARACTER|30|30|-|-|0|Customer name|-|12|-|30|-|NO",
                  "-|PUB|custview|name|12|CHARACTER|30|30|-|-|1|-|-|12|-|30|-|YES",
                  "-|ACCT|invoice|num|4|INTEGER|10|4|-|10|0|-|-|4|-|-|-|NO"}));
  // The "#" line in front of this field is skipped without ending the table's group, so num is
  // still found.
  EXPECT_EQ(columns("", "invoice", "num").size(), 1u);
  // Other tables have a field called name, but invoice does not: the table and column patterns
  // must both match.
  EXPECT_TRUE(columns("", "invoice", "name").empty());
}

TEST_F(TableView, DecimalsAsDoubles) {
  // Set before the request. It moves DATA_TYPE and SQL_DATA_TYPE from 3 to 8 and the buffer length
  // from 53 to 8, while the type name, size 12, digits and radix stay as they were.
  records.connection.settings.decAsDouble = 1;
  use_file(kFile);
  EXPECT_EQ(columns("", "customer", "balance"),
            (Rows{"-|PUB|customer|balance|8|DECIMAL|12|8|2|10|1|Balance|0.00|8|-|-|5|YES"}));
}

// A malformed record discards the whole load, including tables read before it, but the request
// itself still returns 0 and gives no rows. An empty file also gives no rows, without one of these
// log lines being expected.
TEST_F(TableView, FilesThatLoadAndFilesThatDoNot) {
  struct Case {
    // The complete text of the definition file for the case.
    std::string content;
    size_t tables;      // rows of SQLTables with no patterns
    const char* logged;  // a log line the load writes
  } cases[] = {
      // The file's own end mark; text after it is not read.
      {"L O\nT|a|\n.\n.\n@\nL P\nT|b|\n.\n.\n", 1, nullptr},
      // A last line without its line feed.
      {"L O\nT|a|\n.\n.", 0, "** TableView: error on read"},
      // Missing field separators.
      {"L O\nT a\n.\n.\n", 0, "** TableView: error on read"},
      {"L O\nT|a|\nF|x|1|10\n.\n.\n", 0, "** TableView: error on read"},
      // An unknown table type letter.
      {"L O\nX|a|\n.\n.\n", 0, "** TableView: unknown record type"},
      // An owner whose groups are not closed ends with the file.
      {"L O\nT|a|\nF|x|1|10|0|0|y|\n", 1, nullptr},
      {"", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    // Both the log and the loaded definitions are cleared, otherwise an earlier case could supply
    // the expected message or its tables.
    log.clear();
    records.connection.tableView.clear();
    use_file(c.content);
    EXPECT_EQ(tables("", "", nullptr).size(), c.tables);
    if (c.logged) {
      EXPECT_TRUE(logged(c.logged));
      EXPECT_TRUE(logged("** TableView: information not present"));
      EXPECT_FALSE(records.connection.tableView.loaded());
    }
  }
  records.connection.tableView.clear();
  // A missing file behaves like a broken one: the request succeeds with no rows, and the reason is
  // in the log.
  records.connection.tableViewPath = (dir.path() / "missing.tv").string();
  EXPECT_TRUE(tables("", "", nullptr).empty());
  EXPECT_TRUE(logged("could not be opened for reading"));

  CatalogArgs args{4, {"", "", "", ""}, {0, 0}, 0};
  // The arguments are valid, so 21 comes from a handle that belongs to no statement.
  EXPECT_EQ(TV_Tables(records.statementHandle + 999, &args), 21);
  EXPECT_EQ(TV_Columns(records.statementHandle + 999, &args), 21);
}

// A failed load is not remembered as the final answer. The first text lacks its last line feed and
// is refused; the second has it and loads on the next request, with no clear() in between.
TEST_F(TableView, AFailedLoadIsTriedAgain) {
  use_file("L O\nT|a|\n.\n.");
  EXPECT_TRUE(tables("", "", nullptr).empty());
  use_file("L O\nT|a|\n.\n.\n");
  EXPECT_EQ(tables("", "", nullptr).size(), 1u);
}

// Characters special to regular expressions are taken literally, so "a.b" does not match "axb" and
// "(a|b)*" matches just itself. A backslash makes "%" or "_" literal, and one at the end of the
// pattern is dropped. An empty or null value passes even against "x".
TEST(TableViewPatterns, SearchPatternsMatchWithoutCase) {
  struct Case {
    const char* pattern;
    const char* value;
    int matches;
  } cases[] = {
      {"cust%", "customer", 1},   {"cust%", "CUSTOMER", 1},  {"cust%", "acustomer", 0},
      {"c_st", "cost", 1},        {"c_st", "coast", 0},      {"c\\_st", "c_st", 1},
      {"c\\_st", "cost", 0},      {"a.b", "a.b", 1},         {"a.b", "axb", 0},
      {"a+b", "a+b", 1},          {"a\\%", "a%", 1},         {"a\\%", "ab", 0},
      {"ab\\", "ab", 1},          {"x", "", 1},              {"x", nullptr, 1},
      {"(a|b)*", "(a|b)*", 1},    {"(a|b)*", "a", 0},
  };
  for (const Case& c : cases) {
    RegProgram* expression = TV_PatternToRegex(c.pattern);
    ASSERT_NE(expression, nullptr) << c.pattern;
    EXPECT_EQ(TV_MatchUpper(c.value, expression), c.matches) << c.pattern << " ~ " << (c.value ? c.value : "<null>");
    // The compiled expression is one block owned by the caller and released with free().
    std::free(expression);
  }
  // An empty or null pattern gives a null expression, and a null expression matches. Callers can
  // therefore pass an omitted argument straight through and get no restriction.
  EXPECT_EQ(TV_PatternToRegex(""), nullptr);
  EXPECT_EQ(TV_PatternToRegex(nullptr), nullptr);
  EXPECT_EQ(TV_MatchUpper("anything", nullptr), 1);
}

// Table names in a SELECT that the definition file knows get their owner in front, in the spelling
// of the statement: "Customer" becomes "PUB.Customer". Unknown tables, names already qualified,
// text inside quotes and an UPDATE are left alone. Both halves of a UNION are handled.
TEST_F(TableView, SelectTablesAreQualifiedWithTheirOwners) {
  // In place before the first statement is qualified, and held for the whole test by its scope.
  ScopedEnv qualifier("TABLEVIEW_QUALIFIER", "yes");
  use_file(kFile);
  struct Case {
    const char* text;
    const char* qualified;
  } cases[] = {
      {"select * from customer where x = 1", "select * from PUB.customer where x = 1"},
      {"SELECT * FROM Customer, invoice ORDER BY 1", "SELECT * FROM PUB.Customer, ACCT.invoice ORDER BY 1"},
      {"select * from customer   c, invoice", "select * from PUB.customer c, invoice"},
      {"select * from other, customer", "select * from other, PUB.customer"},
      {"select a from customer where b = 1 union select c from invoice",
       "select a from PUB.customer where b = 1 union select c from ACCT.invoice"},
      {"select 'x from customer' from customer", "select 'x from customer' from PUB.customer"},
      {"select * from PUB.customer", "select * from PUB.customer"},
      {"update customer set a = 1", "update customer set a = 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The same statement record serves all cases, so it is reset before the next text goes in.
    DVZ_ResetStatement(&records.statement);
    ASSERT_EQ(DVZ_TranslateSql(&records.statement.text, c.text, nullptr), 0);
    // Works on the translated text, so DVZ_TranslateSql has to run first; the result replaces
    // text.translated. No catalog request comes before it here, so the owners have to come from a
    // load these calls bring about.
    DVZ_QualifyTables(&records.statement);
    EXPECT_EQ(records.statement.text.translated, c.qualified);
  }
}

}  // namespace
