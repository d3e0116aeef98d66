// Rewriting ODBC SQL into the large client's dialect: one table of texts and
// what the session compiles, with the statement kind and the log line the
// rewrite writes; then the concurrency suffix and SQLNativeSql.
#include "drv_dvz/dvz_rewrite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "odbc/error_table.h"
#include "tests/support/log_capture.h"

namespace {

// One row of the table: text is translated without a connection, and the result must equal
// translated character for character, blanks included. Initialisation is positional, so a row that
// expects a log line must also spell out its kind, even when that is the default.
struct Case {
  const char* text;
  const char* translated;
  // Rows that leave this out expect a SELECT. A malformed escape does not change the kind: the
  // statement is still a SELECT although part of it stays as written.
  int kind = DVZ_SQL_SELECT;
  // Null is an expectation too: the test then requires that nothing at all was logged.
  const char* logged = nullptr;  // a log line the rewrite writes
};

// In the function rows two blanks follow SELECT, one from the source and one put in by the
// replacement; CONVERT puts in none, so its rows have a single blank. Doubled backslashes are C++
// escapes: the date row expects 12\/31\/1999 and the hyphen row a\-b.
const Case kCases[] = {
    // Every row of the function table: a blank, then the template with the
    // argument list as written ("%"), or the template alone.
    {"SELECT {fn abs(x)}", "SELECT  absolute(x)"},
    {"SELECT {fn ascii(s)}", "SELECT  asc(s)"},
    {"SELECT {fn char(65)}", "SELECT  chr(65)"},
    {"SELECT {fn curdate()}", "SELECT  today"},
    {"SELECT {fn curtime()}", "SELECT  string(time, \"HH:MM:SS\")"},
    {"SELECT {fn dayofmonth(d)}", "SELECT  day(d)"},
    {"SELECT {fn dayofweek(d)}", "SELECT  weekday(d)"},
    {"SELECT {fn dbname()}", "SELECT  dbname"},
    {"SELECT {fn exp(x)}", "SELECT  exp(x)"},
    {"SELECT {fn lcase(s)}", "SELECT  lc(s)"},
    {"SELECT {fn left(s, 2)}", "SELECT  left(s, 2)"},
    {"SELECT {fn length(s)}", "SELECT  length(s)"},
    {"SELECT {fn locate('a', s)}", "SELECT  index('a', s)"},
    {"SELECT {fn log(x)}", "SELECT  log(x)"},
    {"SELECT {fn ltrim(s)}", "SELECT  left-trim(s)"},
    {"SELECT {fn mod(a, 3)}", "SELECT  mod(a, 3)"},
    {"SELECT {fn month(d)}", "SELECT  month(d)"},
    {"SELECT {fn now()}", "SELECT  today"},
    {"SELECT {fn pi()}", "SELECT  3.14159265359879"},
    {"SELECT {fn rand()}", "SELECT  random"},
    {"SELECT {fn repeat('x', 3)}", "SELECT  fill('x', 3)"},
    {"SELECT {fn replace(s, 'a', 'b')}", "SELECT  replace(s, 'a', 'b')"},
    {"SELECT {fn rtrim(s)}", "SELECT  right-trim(s)"},
    {"SELECT {fn sqrt(x)}", "SELECT  sqrt(x)"},
    {"SELECT {fn substring(s, 1, 2)}", "SELECT  substring(s, 1, 2)"},
    {"SELECT {fn UCase(name)}", "SELECT  caps(name)"},
    {"SELECT {fn username()}", "SELECT  userid('dictdb')"},
    {"SELECT {fn year(d)}", "SELECT  year(d)"},
    // Unknown functions, before, between and after the table's rows, pass
    // through after a blank.
    {"SELECT {fn aaa(1)}", "SELECT  aaa(1)", DVZ_SQL_SELECT, "unknown escape function aaa called"},
    {"SELECT {fn lower(s)}", "SELECT  lower(s)", DVZ_SQL_SELECT, "unknown escape function lower called"},
    {"SELECT {fn zzz(1)}", "SELECT  zzz(1)", DVZ_SQL_SELECT, "unknown escape function zzz called"},
    // CONVERT to each type: a template, or the expression unchanged.
    {"SELECT {fn CONVERT(q, SQL_BIGINT)}", "SELECT integer(q)"},
    {"SELECT {fn CONVERT(q, SQL_BINARY)}", "SELECT q"},
    {"SELECT {fn CONVERT(q, SQL_BIT)}", "SELECT q"},
    {"SELECT {fn CONVERT(qty, SQL_CHAR)}", "SELECT string(qty)"},
    {"SELECT {fn CONVERT(q, SQL_DATE)}", "SELECT q"},
    {"SELECT {fn CONVERT(q, SQL_DECIMAL)}", "SELECT decimal(q)"},
    {"SELECT {fn CONVERT(q, SQL_DOUBLE)}", "SELECT decimal(q)"},
    {"SELECT {fn CONVERT(q, SQL_FLOAT)}", "SELECT decimal(q)"},
    {"SELECT {fn CONVERT(q, SQL_INTEGER)}", "SELECT integer(q)"},
    {"SELECT {fn CONVERT(q, SQL_LONGVARBINARY)}", "SELECT q"},
    {"SELECT {fn CONVERT(q, SQL_LONGVARCHAR)}", "SELECT string(q)"},
    {"SELECT {fn CONVERT(q, SQL_NUMERIC)}", "SELECT decimal(q)"},
    {"SELECT {fn CONVERT(q, SQL_REAL)}", "SELECT decimal(q)"},
    {"SELECT {fn CONVERT(q, SQL_SMALLINT)}", "SELECT integer(q)"},
    {"SELECT {fn CONVERT(q, SQL_TIME)}", "SELECT q"},
    {"SELECT {fn CONVERT(q, SQL_TIMESTAMP)}", "SELECT q"},
    {"SELECT {fn CONVERT(q, SQL_TINYINT)}", "SELECT integer(q)"},
    {"SELECT {fn CONVERT(q, SQL_VARBINARY)}", "SELECT q"},
    {"SELECT {fn convert(q, sql_varchar)}", "SELECT string(q)"},
    {"SELECT {fn CONVERT(q, SQL_GUID)}", "SELECT q"},
    {"SELECT {fn CONVERT({fn mod(a, 2)}, SQL_CHAR)}", "SELECT string( mod(a, 2))"},
    // Malformed CONVERTs stay as written and are logged.
    {"SELECT {fn CONVERT(q)}", "SELECT {fn CONVERT(q)}", DVZ_SQL_SELECT, "unknown escape sequence fn CONVERT(q)"},
    {"SELECT {fn CONVERT(q, )}", "SELECT {fn CONVERT(q, )}", DVZ_SQL_SELECT, "unknown escape sequence"},
    {"SELECT {fn CONVERT q, SQL_CHAR}", "SELECT {fn CONVERT q, SQL_CHAR}", DVZ_SQL_SELECT,
     "unknown escape sequence"},
    // Dates in month/day/year order; a time part is dropped.
    {"SELECT * FROM t WHERE d = {d '1999-12-31'}", "SELECT * FROM t WHERE d = 12\\/31\\/1999"},
    {"SELECT {d '2001/2/3'}, {dt '2001-02-03'}", "SELECT 02\\/03\\/2001, 02\\/03\\/2001"},
    {"SELECT {ts '2001-02-03 04:05:06.7'}", "SELECT 02\\/03\\/2001"},
    {"SELECT {d '2001'}", "SELECT 00\\/00\\/2001"},
    // A time escape has no form here: it stays and is logged.
    {"SELECT {t '10:00:00'} FROM t", "SELECT {t '10:00:00'} FROM t", DVZ_SQL_SELECT,
     "unknown escape sequence t '10:00:00'"},
    // LIKE escape characters.
    {"SELECT * FROM t WHERE a LIKE 'x\\_%' {escape '\\'}", "SELECT * FROM t WHERE a LIKE 'x\\_%' ESCAPE '\\'"},
    // Outer joins lose OUTER; every join form; malformed forms stay.
    {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.k = b.k}", "SELECT * FROM a LEFT JOIN b ON a.k = b.k"},
    {"SELECT * FROM {oj a right outer join b on a.k = b.k}", "SELECT * FROM a RIGHT JOIN b ON a.k = b.k"},
    {"SELECT * FROM {oj a FULL OUTER JOIN  b ON a.k = b.k}", "SELECT * FROM a FULL JOIN b ON a.k = b.k"},
    {"SELECT * FROM {oj a INNER JOIN b ON a.k = b.k}", "SELECT * FROM a INNER JOIN b ON a.k = b.k"},
    {"SELECT * FROM {oj a LEFT OUTER JOIN b ON a.k = 'OUTER JOIN x'}",
     "SELECT * FROM a LEFT JOIN b ON a.k = 'OUTER JOIN x'"},
    {"SELECT * FROM {oj a, b}", "SELECT * FROM {oj a, b}", DVZ_SQL_SELECT, "unknown escape sequence oj a, b"},
    {"SELECT * FROM {oj a LEFT JOIN b}", "SELECT * FROM {oj a LEFT JOIN b}", DVZ_SQL_SELECT,
     "unknown escape sequence"},
    // Nested escapes are translated inside out; the long form and its
    // vendor prefix.
    {"SELECT {fn ucase({fn lcase(x)})}", "SELECT  caps( lc(x))"},
    {"SELECT --*(fn ucase(x)--*) --*x", "SELECT  caps(x) --*x"},
    {"SELECT --*(vendor(a), product(b), fn ucase(x)--*)", "SELECT  caps(x)"},
    {"SELECT --*({fn lcase(x)} --*)", "SELECT --*({fn lcase(x)} --*)", DVZ_SQL_SELECT, "unknown escape sequence"},
    // Unknown and unterminated escapes stay as written.
    {"SELECT 1 {xyz}", "SELECT 1 {xyz}", DVZ_SQL_SELECT, "unknown escape sequence xyz"},
    {"SELECT {fn ucase(x) FROM t", "SELECT {fn ucase(x) FROM t", DVZ_SQL_SELECT,
     "unknown escape sequence {fn ucase(x) FROM t"},
    // Quoted text keeps its braces, hyphens, "@", "__" and ";", at the top
    // and inside an escape.
    {"SELECT 'a-b {d 1} @1 x__2 ;', \"c-d;\" FROM t", "SELECT 'a-b {d 1} @1 x__2 ;', \"c-d;\" FROM t"},
    {"SELECT 'it''s -' FROM t", "SELECT 'it''s -' FROM t"},
    {"SELECT {fn ucase('}-;')}", "SELECT  caps('}-;')"},
    {"SELECT {fn ucase(\"a}b\")}", "SELECT  caps(\"a}b\")"},
    // Hyphens, subscripts, control characters, separators.
    {"select a-b from t", "select a\\-b from t"},
    {"SELECT {fn mod(a-1, 2)}", "SELECT  mod(a\\-1, 2)"},
    {"SELECT f@3, f__3, a@b, a__b, a_1 FROM t", "SELECT f[3], f[3], a@b, a__b, a_1 FROM t"},
    {"  \tSELECT\t1\r\nFROM t", "SELECT 1\n\nFROM t"},
    {"SELECT 1 FROM t;  \n ", "SELECT 1 FROM t"},
    {"SELECT 1 FROM t;  SELECT 2 FROM u", "SELECT 1 FROM t;\nSELECT 2 FROM u"},
    // Kinds.
    {"insert INTO t VALUES (1)", "insert INTO t VALUES (1)", DVZ_SQL_DML},
    {"Update t SET a = 1", "Update t SET a = 1", DVZ_SQL_DML},
    {"DELETE FROM t", "DELETE FROM t", DVZ_SQL_DML},
    {"SELECTED", "SELECTED", DVZ_SQL_OTHER},
    {"CREATE TABLE t (a INTEGER)", "CREATE TABLE t (a INTEGER)", DVZ_SQL_OTHER},
    // ALTER TABLE column clauses get their COLUMN keyword.
    {"ALTER TABLE t DROP c", "ALTER TABLE t DROP COLUMN c", DVZ_SQL_OTHER},
    {"alter table t add c char", "alter table t add COLUMN c char", DVZ_SQL_OTHER},
    {"ALTER TABLE t ADD COLUMN c char", "ALTER TABLE t ADD COLUMN c char", DVZ_SQL_OTHER},
    {"ALTER TABLE t UPDATE c char", "ALTER TABLE t ALTER COLUMN c char", DVZ_SQL_OTHER},
    {"ALTER TABLE t RENAME c", "ALTER TABLE t RENAME c", DVZ_SQL_OTHER},
};

class Rewrite : public ::testing::Test {
 protected:
  // googletest builds a new fixture for each test, so captured lines do not cross tests; inside
  // one test they pile up until cleared.
  kv::test::LogCapture log;
};

TEST_F(Rewrite, EscapesAndDialectRewritesAndKinds) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // The capture is shared by all rows. Without this, the line logged for an unknown function
    // would fail the "nothing logged" check of the next row that expects silence.
    log.clear();
    // A new record per row keeps the text and kind of one row from passing as the result of the
    // next.
    DvzSqlText record;
    // The null connection supplies no concurrency suffix, so the SELECT rows end where their own
    // text ends. A nonzero code leaves the whole test, since the record would then have nothing
    // worth comparing.
    ASSERT_EQ(DVZ_TranslateSql(&record, c.text, nullptr), 0);
    EXPECT_EQ(record.translated, c.translated);
    EXPECT_EQ(record.kind, c.kind);
    if (c.logged) {
      // The failure message checks for an empty list first, because back() on an empty container
      // is undefined.
      EXPECT_TRUE(log.logged(c.logged)) << (log.lines().empty() ? "nothing logged" : log.lines().back());
    } else {
      // The streamed part is evaluated only when the check fails, and then there is at least one
      // line, so front() is valid.
      EXPECT_TRUE(log.lines().empty()) << log.lines().front();
    }
  }
}

// Looks up each function by its upper-cased name and compares addresses, so the lookup must return
// a pointer into the table itself and not an equal row elsewhere. A search that relies on order
// can miss a misplaced row, which is how the loop exercises the sorting.
TEST_F(Rewrite, TablesAreSortedAndFoundWithoutCase) {
  int count = 0;
  const DvzPair* functions = DVZ_EscapeFunctions(&count);
  // The count bounds the loop and the lookups below, so a wrong one stops the test. Adding a
  // function to the table means changing this number too.
  ASSERT_EQ(count, 28);
  for (int i = 0; i < count; ++i) {
    std::string upper(functions[i].name);
    // The cast to unsigned char comes first because toupper is undefined for negative values,
    // which a plain char may hold.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The first argument is the index of the last row and not the number of rows: 27 for 28 rows.
    EXPECT_EQ(DVZ_LookupPair(count - 1, functions, upper), &functions[i]) << upper;
  }
  // "abss" is "abs" with one letter more, and the next check uses an empty name: a shared
  // beginning must not count as a match.
  EXPECT_EQ(DVZ_LookupPair(count - 1, functions, "abss"), nullptr);
  EXPECT_EQ(DVZ_LookupPair(count - 1, functions, ""), nullptr);
  const DvzPair* types = DVZ_ConvertTypes(&count);
  ASSERT_EQ(count, 19);
  // Index 18 is the last of 19 rows, and count - 1 is also 18, so the upper bound has to be
  // inclusive for this row to be found.
  EXPECT_EQ(DVZ_LookupPair(count - 1, types, "sql_varchar"), &types[18]);
}

// The suffix is added to a SELECT unless the text already ends with it in any case of letters, or
// the server has q2 set. For "SELECT a FROM t;" the separator goes first, so the suffix follows t
// directly. An UPDATE gets none.
TEST_F(Rewrite, SelectGetsTheConcurrencySuffixOnce) {
  DvzServer server;
  DvzConnection connection;
  connection.server = &server;
  // The leading blank belongs to the suffix and separates it from the statement.
  connection.concurrencySuffix = " FOR READ ONLY";
  struct {
    const char* text;
    bool q2;
    const char* translated;
  } cases[] = {
      {"SELECT a FROM t", false, "SELECT a FROM t FOR READ ONLY"},
      {"  select a from t for read only", false, "select a from t for read only"},
      {"SELECT a FROM t;", false, "SELECT a FROM t FOR READ ONLY"},
      {"UPDATE t SET a = 1", false, "UPDATE t SET a = 1"},
      {"SELECT a FROM t", true, "SELECT a FROM t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The connection holds a pointer to this server, so the change reaches the translation without
    // touching the connection.
    server.q2 = c.q2;
    DvzSqlText record;
    ASSERT_EQ(DVZ_TranslateSql(&record, c.text, &connection), 0);
    EXPECT_EQ(record.translated, c.translated);
    // The expected kind is worked out from the source text kept in the record; the UPDATE row is
    // the one that is not a SELECT.
    EXPECT_EQ(record.kind, record.source.starts_with("UPDATE") ? DVZ_SQL_DML : DVZ_SQL_SELECT);
  }
}

TEST_F(Rewrite, NativeSqlReturnsTheTranslation) {
  auto* connection = new DvzConnection;
  connection->concurrencySuffix = " FOR UPDATE";
  BackendHandle handle = 0;
  // The native call below takes a handle, so the connection must be registered first.
  ASSERT_EQ(Backend_AddConnection(connection, &handle), 0);

  char out[64] = {};
  int32_t length = -1;
  EXPECT_EQ(DVZ_NativeSql(handle, "SELECT {fn ucase(a)} FROM t", out, sizeof out, &length), 0);
  EXPECT_STREQ(out, "SELECT  caps(a) FROM t FOR UPDATE");
  // The length leaves out the terminator: 22 characters up to the table name and 11 for the suffix
  // make 33.
  EXPECT_EQ(length, 33);

  // Eight bytes hold seven characters and the terminator, which gives "SELECT " below.
  char small[8] = {};
  EXPECT_EQ(DVZ_NativeSql(handle, "SELECT a-b FROM t", small, sizeof small, &length), DRVERR_TRUNCATED);
  EXPECT_STREQ(small, "SELECT ");
  // On truncation the length is that of the full translation: 18 characters for the statement with
  // its escaped hyphen, plus 11 for the suffix.
  EXPECT_EQ(length, 29);

  // Reset to a value the call would not leave, so that the zero checked below must have been
  // written by the failing call.
  length = -1;
  EXPECT_EQ(DVZ_NativeSql(handle + 999, "SELECT 1", out, sizeof out, &length), DRVERR_INVALID_ARGUMENT);
  EXPECT_EQ(length, 0);
  // The handle is removed before the object is deleted, so it is not left referring to freed
  // memory.
  Backend_Remove(handle);
  delete connection;
}

}  // namespace
