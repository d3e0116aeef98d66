// A fixture for the prepare, parameter and execute tests: the test driver
// loaded with dlopen, data sources with and without back-end
// data-at-execution, and small helpers to run statements and read rows back.
#pragma once

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "tests/odbc/kvtest_driver.h"

namespace kv::test {

inline SQLPOINTER attr_value(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(n)); }

class ParamDriver : public KvTestDriver {
 protected:
  ParamDriver() : KvTestDriver("params.log") {
    // Parameter descriptions sent before execute (0x1), several results
    // (0x2) and parameter arrays (0x4).
    add_source("PARAMS", {{"CapabilityWord", "0x7"}});
    // The same, and the back end asks for data-at-execution values (0x20).
    add_source("PARAMSV2", {{"CapabilityWord", "0x27"}});
    // Nothing declared.
    add_source("PLAIN", {});
  }

  // A statement on a new connection to the data source.
  SQLHSTMT statement(const char* dsn = "PARAMS") {
    dbc = connection(dsn);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(AllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    return stmt;
  }

  // Runs a text that must succeed.
  void exec(SQLHSTMT stmt, const char* text) {
    ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(stmt, sql_text(text), SQL_NTS))) << text << ": " << diag(stmt);
    FreeStmt(stmt, SQL_CLOSE);
  }

  // Every row of the open result, each column read as text ("NULL" for a
  // NULL), columns separated by "|".
  std::vector<std::string> rows(SQLHSTMT stmt) {
    std::vector<std::string> out;
    SQLSMALLINT columns = 0;
    EXPECT_EQ(NumResultCols(stmt, &columns), SQL_SUCCESS) << diag(stmt);
    while (Fetch(stmt) == SQL_SUCCESS) {
      std::string row;
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        char value[256] = "";
        SQLLEN indicator = 0;
        EXPECT_TRUE(SQL_SUCCEEDED(GetData(stmt, c, SQL_C_CHAR, value, sizeof value, &indicator))) << diag(stmt);
        row += (c > 1 ? "|" : "") + std::string(indicator == SQL_NULL_DATA ? "NULL" : value);
      }
      out.push_back(row);
    }
    FreeStmt(stmt, SQL_CLOSE);
    return out;
  }
  std::vector<std::string> query(SQLHSTMT stmt, const char* text) {
    EXPECT_TRUE(SQL_SUCCEEDED(ExecDirect(stmt, sql_text(text), SQL_NTS))) << text << ": " << diag(stmt);
    return rows(stmt);
  }

  // "SQLSTATE message" of a handle's first diagnostic record, or "none".
  std::string diag(SQLHANDLE handle, SQLSMALLINT type = SQL_HANDLE_STMT) {
    SQLCHAR sqlstate[6] = "", message[512] = "";
    SQLRETURN rc = GetDiagRec(type, handle, 1, sqlstate, nullptr, message, sizeof message, nullptr);
    if (!SQL_SUCCEEDED(rc)) return "none";
    return std::string(reinterpret_cast<char*>(sqlstate)) + " " + reinterpret_cast<char*>(message);
  }
  std::string sqlstate(SQLHANDLE handle, SQLSMALLINT type = SQL_HANDLE_STMT) {
    return diag(handle, type).substr(0, 5);
  }

  SQLHDBC dbc = SQL_NULL_HDBC;
  KV_DRIVER_FN(ExecDirect);
  KV_DRIVER_FN(ExecDirectW);
  KV_DRIVER_FN(Prepare);
  KV_DRIVER_FN(PrepareW);
  KV_DRIVER_FN(Execute);
  KV_DRIVER_FN(BindParameter);
  KV_DRIVER_FN(DescribeParam);
  KV_DRIVER_FN(NumParams);
  KV_DRIVER_FN(ParamData);
  KV_DRIVER_FN(PutData);
  KV_DRIVER_FN(Fetch);
  KV_DRIVER_FN(GetData);
  KV_DRIVER_FN(NumResultCols);
  KV_DRIVER_FN(RowCount);
  KV_DRIVER_FN(MoreResults);
  KV_DRIVER_FN(NativeSql);
  KV_DRIVER_FN(NativeSqlW);
  KV_DRIVER_FN(SetStmtAttr);
  KV_DRIVER_FN(GetStmtAttr);
  KV_DRIVER_FN(FreeStmt);
  KV_DRIVER_FN(SetCursorName);
  KV_DRIVER_FN(GetCursorName);
  KV_DRIVER_FN(GetCursorNameW);
};

}  // namespace kv::test
