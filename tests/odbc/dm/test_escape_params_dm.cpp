// Date, time and timestamp parameters given as escape texts through
// unixODBC's Driver Manager: a well-formed value is stored, a malformed or
// impossible one is refused with its SQLSTATE and stores nothing.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"

namespace {

SQLCHAR* text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }
SQLPOINTER number(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(n)); }

class EscapeParamsThroughDM : public ::testing::Test {
 protected:
  void SetUp() override {
    config.add_driver("KV Test", kv::test::built_library("drivers/libkvtest.so"));
    config.add_dsn("KVESCAPE", "KV Test", {{"ServerUser", "user"}, {"ServerPassword", "pass"}});
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, number(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_EQ(SQLConnect(dbc, text("KVESCAPE"), SQL_NTS, text("user"), SQL_NTS, text("pass"), SQL_NTS),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  void TearDown() override {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  SQLRETURN exec(const std::string& sql) {
    SQLFreeStmt(stmt, SQL_CLOSE);
    return SQLExecDirect(stmt, text(sql.c_str()), SQL_NTS);
  }
  std::string state() {
    SQLCHAR sqlstate[6] = "";
    SQLRETURN rc = SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, sqlstate, nullptr, nullptr, 0, nullptr);
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? reinterpret_cast<char*>(sqlstate) : "none";
  }

  kv::test::OdbcConfig config;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
};

TEST_F(EscapeParamsThroughDM, MalformedValuesAreRefused) {
  struct Case {
    const char* value;
    SQLSMALLINT sqlType;
    const char* sqlstate;  // "none": stored
  };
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
  ASSERT_EQ(exec("CREATE TABLE escape_params (id INTEGER, d DATE, ts TIMESTAMP)"), SQL_SUCCESS) << state();
  int stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    SQLFreeStmt(stmt, SQL_CLOSE);
    bool timestamp = c.sqlType != SQL_TYPE_DATE;
    std::string sql = timestamp ? "INSERT INTO escape_params VALUES (1, NULL, ?)"
                                : "INSERT INTO escape_params VALUES (1, ?, NULL)";
    ASSERT_EQ(SQLPrepare(stmt, text(sql.c_str()), SQL_NTS), SQL_SUCCESS) << state();
    SQLLEN length = SQL_NTS;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, c.sqlType, 0, 0,
                               const_cast<char*>(c.value), 0, &length),
              SQL_SUCCESS);
    SQLRETURN rc = SQLExecute(stmt);
    if (std::string(c.sqlstate) == "none") {
      EXPECT_EQ(rc, SQL_SUCCESS) << state();
      ++stored;
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(state(), c.sqlstate);
    }
  }
  ASSERT_EQ(exec("SELECT d, ts FROM escape_params"), SQL_SUCCESS) << state();
  std::vector<std::string> values;
  char d[32], ts[32];
  SQLLEN dLength = 0, tsLength = 0;
  ASSERT_EQ(SQLBindCol(stmt, 1, SQL_C_CHAR, d, sizeof d, &dLength), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt, 2, SQL_C_CHAR, ts, sizeof ts, &tsLength), SQL_SUCCESS);
  while (SQLFetch(stmt) == SQL_SUCCESS) values.push_back(dLength == SQL_NULL_DATA ? ts : d);
  EXPECT_EQ(values, (std::vector<std::string>{"2024-02-29", "2024-03-01 23:59:59.500000"}));
  EXPECT_EQ(static_cast<int>(values.size()), stored);
}

}  // namespace
