// The scalar functions that the ODBC escape rewriting and the catalog
// queries call, as an ordinary user sees them (unqualified, through the
// database's search_path), with the results ODBC gives them.
#include <gtest/gtest.h>

#include <string>

#include "pg_session.h"

namespace kv::test {
namespace {

// The expression goes straight after SELECT, so it must yield a single column, and the expected
// text is compared exactly as row_text renders it, with a boolean as "t".
struct FunctionCase {
  const char* expression;
  const char* expected;  // the value as text, "~" for NULL
};

// Rows that depend on the clock or on chance compare two calls within one SELECT, or test a range,
// so they hold at whatever moment the test runs. The locate rows show that a start position moves
// the search but not the counting: from 3 in 'abcabc' the next b is still reported as 5. Weeks
// begin on Sunday and week 1 holds January 1: 2024-01-06 is a Saturday in week 1, the next day
// opens week 2, and 2023, which began on a Sunday, reaches week 53 on its last day.
const FunctionCase kCases[] = {
    // Strings.
    {"ucase('MiXed 1')", "MIXED 1"},
    {"lcase('MiXed 1')", "mixed 1"},
    {"insert('abcdef', 2, 3, 'XY')", "aXYef"},
    {"insert('abc', 4, 0, 'Z')", "abcZ"},
    {"locate('b', 'abcabc')", "2"},
    {"locate('b', 'abcabc', 3)", "5"},
    {"locate('b', 'abcabc', 6)", "0"},
    {"locate('z', 'abc')", "0"},
    {"ifnull(NULL, 'x')", "x"},
    {"ifnull('a', 'x')", "a"},
    {"ifnull(CAST(NULL AS integer), 2.5)", "2.5"},
    {"round(CAST(2.567 AS double precision), 2)", "2.57"},
    // Dates, as typed values and as the date literals the rewriting writes.
    {"dayname('2024-03-03')", "Sunday"},
    {"dayname(DATE '2024-03-09')", "Saturday"},
    {"monthname('2001/02/03')", "February"},
    {"dayofmonth('2001/02/03')", "3"},
    {"dayofweek('2024-03-03')", "1"},
    {"dayofweek(TIMESTAMP '2024-03-09 23:59:59')", "7"},
    {"dayofyear('2024-12-31')", "366"},
    {"month('2001/02/03')", "2"},
    {"quarter('2001-11-30')", "4"},
    {"quarter(DATE '2001-03-31')", "1"},
    {"year(DATE '1999-12-31')", "1999"},
    {"year(TIMESTAMPTZ '2000-06-15 12:00:00')", "2000"},
    {"week('2024-01-01')", "1"},
    {"week('2024-01-06')", "1"},
    {"week('2024-01-07')", "2"},
    {"week('2023-01-01')", "1"},
    {"week('2023-12-31')", "53"},
    // Times.
    {"hour('13:14:15')", "13"},
    {"minute('13:14:15')", "14"},
    {"second('13:14:15.9')", "15"},
    {"hour('2001/02/03 04:05:06')", "4"},
    {"hour(TIMESTAMP '2001-02-03 04:05:06')", "4"},
    {"minute(TIME '23:59:00')", "59"},
    {"hour(now()) BETWEEN 0 AND 23", "t"},
    // decode with the argument counts the catalog queries use.
    {"decode(CAST('b' AS varchar), 'a', 1, 'b', 2, 0)", "2"},
    {"decode(CAST('z' AS text), 'a', 1, 0)", "0"},
    {"decode(CAST('z' AS text), 'a', 1)", "~"},
    {"decode(2, 1, 'one', 2, 'two', 3, 'three')", "two"},
    {"decode(CAST(NULL AS text), NULL, 'none', 'some')", "none"},
    {"decode(CAST('T' AS citext), 't', 'yes', 'no')", "yes"},
    {"decode(1, 0, CAST(7 AS smallint), 1)", "1"},
    // The current date and time, fixed for the transaction.
    {"curdate() = current_date AND sysdate() = current_date", "t"},
    {"pg_typeof(curdate())", "date"},
    {"pg_typeof(curtime())", "time without time zone"},
    {"curtime() = systime() AND systime(0) = systime()", "t"},
    {"extract(microseconds FROM systime(0))::bigint % 1000000", "0"},
    {"systime(6) = localtime", "t"},
    {"pg_typeof(systimestamp())", "timestamp without time zone"},
    {"systimestamp() = localtimestamp", "t"},
    {"systimestamp(0) = date_trunc('second', localtimestamp)", "t"},
    {"extract(microseconds FROM systimestamp(2))::bigint % 10000", "0"},
    {"rand() >= 0 AND rand() < 1", "t"},
    {"rand(7) = rand(7) AND rand(7) <> rand(8)", "t"},
};

// All cases share one session but run as separate statements. A wrong value is recorded and the
// loop goes on, while an SQL error or a wrong row count ends the test at that case.
TEST(ScalarFunctions, GiveTheOdbcResults) {
  auto facts = load_pg_server_facts();
  ASSERT_TRUE(facts);
  PgSession session = PgSession::user(*facts);
  ASSERT_TRUE(session.connected()) << session.error();
  for (const FunctionCase& c : kCases) {
    PgResult result = session.run(std::string("SELECT ") + c.expression);
    ASSERT_TRUE(result.ok) << c.expression << ": " << result.error;
    // The next check indexes the first row, so this must stop the test when there is none.
    ASSERT_EQ(result.rows.size(), 1u) << c.expression;
    EXPECT_EQ(row_text(result.rows[0]), c.expected) << c.expression;
  }
}

// The expected name comes from the same facts that open the session, so the test is not tied to
// one database name.
TEST(ScalarFunctions, DbNameIsTheDatabase) {
  auto facts = load_pg_server_facts();
  ASSERT_TRUE(facts);
  PgSession session = PgSession::user(*facts);
  PgResult result = session.run("SELECT db_name()");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(row_text(result.rows.at(0)), facts->database);
}

}  // namespace
}  // namespace kv::test
