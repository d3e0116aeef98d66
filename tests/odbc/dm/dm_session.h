// A session with the test driver through unixODBC's Driver Manager, opened
// as an application opens one: a temporary data source, an environment of
// the chosen ODBC version, a connection and one statement, all freed at the
// end.
#pragma once

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"

namespace kv::test {

inline SQLCHAR* sql_text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }
inline SQLPOINTER sql_number(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(n)); }

struct DmSession {
  explicit DmSession(const char* dsn, SQLULEN version = SQL_OV_ODBC3) {
    config.add_driver("KV Test", built_library("drivers/libkvtest.so"));
    config.add_dsn(dsn, "KV Test", {{"ServerUser", "user"}, {"ServerPassword", "pass"}});
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, sql_number(version), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLConnect(dbc, sql_text(dsn), SQL_NTS, sql_text("user"), SQL_NTS, sql_text("pass"), SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  ~DmSession() {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  DmSession(const DmSession&) = delete;
  DmSession& operator=(const DmSession&) = delete;

  // Runs a text on the statement, closing its cursor first.
  SQLRETURN exec(const std::string& sql) {
    SQLFreeStmt(stmt, SQL_CLOSE);
    return SQLExecDirect(stmt, sql_text(sql.c_str()), SQL_NTS);
  }
  // The SQLSTATE of the first record of a handle, "none" without one.
  static std::string state(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR sqlstate[6] = "";
    SQLRETURN rc = SQLGetDiagRec(type, handle, 1, sqlstate, nullptr, nullptr, 0, nullptr);
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? reinterpret_cast<char*>(sqlstate) : "none";
  }
  std::string state() const { return state(SQL_HANDLE_STMT, stmt); }

  OdbcConfig config;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
};

}  // namespace kv::test
