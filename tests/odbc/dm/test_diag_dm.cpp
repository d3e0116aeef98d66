// Diagnostics an ODBC 3 application reads through unixODBC's Driver
// Manager: the row count of the diagnostic header after each kind of call,
// and the SQLSTATEs of invalid cursor states.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <string>

#include "tests/odbc/dm/dm_session.h"

namespace {

using kv::test::sql_text;

class DiagThroughDM : public ::testing::Test {
 protected:
  void SetUp() override {
    exec("DROP TABLE diag_rows");
    ASSERT_EQ(exec("CREATE TABLE diag_rows (a INTEGER)"), SQL_SUCCESS) << state();
    ASSERT_EQ(exec("INSERT INTO diag_rows VALUES (1)"), SQL_SUCCESS) << state();
    ASSERT_EQ(exec("INSERT INTO diag_rows VALUES (2)"), SQL_SUCCESS) << state();
  }
  SQLRETURN exec(const std::string& sql) { return session.exec(sql); }
  std::string state() const { return session.state(); }
  SQLLEN diag_row_count() {
    SQLLEN count = -99;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt, 0, SQL_DIAG_ROW_COUNT, &count, 0, nullptr), SQL_SUCCESS);
    return count;
  }

  kv::test::DmSession session{"KVDIAG"};
  SQLHSTMT& stmt = session.stmt;
};

// After an update of two rows, every call that opens a result answers the
// row count of its own result, never the insert's.
TEST_F(DiagThroughDM, RowCountBelongsToTheLastCall) {
  struct Case {
    const char* what;
    std::function<SQLRETURN(SQLHSTMT)> call;
  };
  const Case cases[] = {
      {"SQLGetTypeInfo", [](SQLHSTMT s) { return SQLGetTypeInfo(s, SQL_ALL_TYPES); }},
      {"SQLTables", [](SQLHSTMT s) { return SQLTables(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLColumns",
       [](SQLHSTMT s) { return SQLColumns(s, nullptr, 0, nullptr, 0, sql_text("diag_rows"), SQL_NTS, nullptr, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(exec("UPDATE diag_rows SET a = 3"), SQL_SUCCESS) << state();
    SQLLEN affected = 0;
    ASSERT_EQ(SQLRowCount(stmt, &affected), SQL_SUCCESS);
    ASSERT_EQ(affected, 2);
    EXPECT_EQ(diag_row_count(), 2);
    ASSERT_EQ(c.call(stmt), SQL_SUCCESS) << state();
    SQLLEN rows = 0;
    ASSERT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
    EXPECT_NE(rows, affected);
    EXPECT_EQ(diag_row_count(), rows);
  }
}

// The SQLSTATEs of calls in the wrong state, as the ODBC 3 state tables
// give them: a statement that has run but holds no result is in an
// invalid cursor state (24000); one that has not run yet, or whose cursor
// was closed, is out of sequence (HY010).
TEST_F(DiagThroughDM, CallsOutOfStateAnswerTheStateTablesSqlstate) {
  enum Setup { Allocated, Prepared, ExecutedWithoutResult, Closed, OpenBeforeFetch };
  enum Call { Fetch, FetchScroll, GetData, CloseCursor, DescribeCol, ColAttribute };
  struct Case {
    const char* what;
    Setup setup;
    Call call;
    const char* sqlstate;
  };
  const Case cases[] = {
      {"fetch, allocated", Allocated, Fetch, "HY010"},
      {"fetch, prepared", Prepared, Fetch, "HY010"},
      {"fetch, no result", ExecutedWithoutResult, Fetch, "24000"},
      {"fetch scroll, no result", ExecutedWithoutResult, FetchScroll, "24000"},
      {"fetch, closed", Closed, Fetch, "HY010"},
      {"get data, no result", ExecutedWithoutResult, GetData, "24000"},
      {"get data, before fetch", OpenBeforeFetch, GetData, "24000"},
      {"close cursor, allocated", Allocated, CloseCursor, "24000"},
      {"close cursor, no result", ExecutedWithoutResult, CloseCursor, "24000"},
      // Nothing to describe: not a cursor specification.
      {"describe column, no result", ExecutedWithoutResult, DescribeCol, "07005"},
      {"column attribute, no result", ExecutedWithoutResult, ColAttribute, "07005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, session.dbc, &stmt), SQL_SUCCESS);
    switch (c.setup) {
      case Allocated:
        break;
      case Prepared:
        ASSERT_EQ(SQLPrepare(stmt, sql_text("SELECT a FROM diag_rows"), SQL_NTS), SQL_SUCCESS);
        break;
      case ExecutedWithoutResult:
        ASSERT_EQ(exec("UPDATE diag_rows SET a = 4"), SQL_SUCCESS) << state();
        break;
      case Closed:
        ASSERT_EQ(exec("SELECT a FROM diag_rows"), SQL_SUCCESS) << state();
        ASSERT_EQ(SQLCloseCursor(stmt), SQL_SUCCESS);
        break;
      case OpenBeforeFetch:
        ASSERT_EQ(exec("SELECT a FROM diag_rows"), SQL_SUCCESS) << state();
        break;
    }
    SQLINTEGER value = 0;
    SQLSMALLINT type = 0;
    SQLLEN attribute = 0;
    SQLRETURN rc = c.call == Fetch         ? SQLFetch(stmt)
                   : c.call == FetchScroll ? SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0)
                   : c.call == GetData     ? SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, nullptr)
                   : c.call == DescribeCol
                       ? SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr)
                   : c.call == ColAttribute ? SQLColAttribute(stmt, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, &attribute)
                                            : SQLCloseCursor(stmt);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(state(), c.sqlstate);
  }
}

}  // namespace

