// Date, time and timestamp parameters given as escape texts through
// unixODBC's Driver Manager: a well-formed value is stored, a malformed or
// impossible one is refused with its SQLSTATE and stores nothing.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "tests/odbc/dm/dm_session.h"

namespace {

// Runs each value through prepare, bind and execute on one statement and counts the values that
// should be stored. The SELECT at the end must return exactly those rows, so a refused value that
// still left a row behind fails the test too.
TEST(EscapeParamsThroughDM, MalformedValuesAreRefused) {
  kv::test::DmSession s("KVESCAPE");
  SQLHSTMT stmt = s.stmt;
  struct Case {
    const char* value;
    SQLSMALLINT sqlType;
    const char* sqlstate;  // "none": stored
  };
  // 22007 goes with text that lacks the shape of its type, 22008 with a well-formed value that
  // cannot exist: 2023 has no 29 February, no day has an hour 24, and year 0 is refused.
  const Case cases[] = {
      {"{d '2024-02-29'}", SQL_TYPE_DATE, "none"},
      {"{ts '2024-03-01 23:59:59.5'}", SQL_TYPE_TIMESTAMP, "none"},
      {"{d 'ab-cd'}", SQL_TYPE_DATE, "22007"},
      {"{d '2024-02'}", SQL_TYPE_DATE, "22007"},
      {"{d '2024-02-03x'}", SQL_TYPE_DATE, "22007"},
      {"{ts '2024-02-03'}", SQL_TYPE_TIMESTAMP, "22007"},
      {"{t '10:xx:00'}", SQL_TYPE_TIME, "22007"},
      {"{d '2024-13-45'}", SQL_TYPE_DATE, "22008"},
      {"{d '2023-02-29'}", SQL_TYPE_DATE, "22008"},
      {"{ts '2024-01-01 24:00:00'}", SQL_TYPE_TIMESTAMP, "22008"},
      {"{d '0-01-01'}", SQL_TYPE_DATE, "22008"},
  };
  ASSERT_EQ(s.exec("CREATE TABLE escape_params (id INTEGER, d DATE, ts TIMESTAMP)"), SQL_SUCCESS) << s.state();
  int stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // SQL_CLOSE succeeds even when no cursor is open, as in the first round, where SQLCloseCursor
    // would answer 24000.
    SQLFreeStmt(stmt, SQL_CLOSE);
    // The SQL_TYPE_TIME case also takes this path, as the table has no TIME column. The column not
    // under test gets NULL, which later tells the reading loop which buffer holds the value.
    bool timestamp = c.sqlType != SQL_TYPE_DATE;
    std::string sql = timestamp ? "INSERT INTO escape_params VALUES (1, NULL, ?)"
                                : "INSERT INTO escape_params VALUES (1, ?, NULL)";
    ASSERT_EQ(SQLPrepare(stmt, kv::test::sql_text(sql.c_str()), SQL_NTS), SQL_SUCCESS) << s.state();
    // Bound by address and read only when SQLExecute runs, so it has to outlive the bind call.
    SQLLEN length = SQL_NTS;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, c.sqlType, 0, 0,
                               const_cast<char*>(c.value), 0, &length),
              SQL_SUCCESS);
    SQLRETURN rc = SQLExecute(stmt);
    if (std::string(c.sqlstate) == "none") {
      EXPECT_EQ(rc, SQL_SUCCESS) << s.state();
      ++stored;
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(s.state(), c.sqlstate);
    }
  }
  ASSERT_EQ(s.exec("SELECT d, ts FROM escape_params"), SQL_SUCCESS) << s.state();
  std::vector<std::string> values;
  char d[32], ts[32];
  SQLLEN dLength = 0, tsLength = 0;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, d, sizeof d, &dLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, ts, sizeof ts, &tsLength), SQL_SUCCESS);
  while (SQLFetch(stmt) == SQL_SUCCESS) values.push_back(dLength == SQL_NULL_DATA ? ts : d);
  // The fraction .5 reads back padded to six digits.
  EXPECT_EQ(values, (std::vector<std::string>{"2024-02-29", "2024-03-01 23:59:59.500000"}));
  EXPECT_EQ(static_cast<int>(values.size()), stored);
}

}  // namespace
