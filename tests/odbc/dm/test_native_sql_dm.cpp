// SQLNativeSql through unixODBC's Driver Manager with texts beyond 16-bit
// lengths: the translation arrives whole and its length is reported in full.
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

TEST(NativeSqlThroughDM, LongTextsKeepTheirFullLength) {
  kv::test::OdbcConfig config;
  config.add_driver("KV Test", kv::test::built_library("drivers/libkvtest.so"));
  config.add_dsn("KVNATIVE", "KV Test", {{"ServerUser", "user"}, {"ServerPassword", "pass"}});
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, number(SQL_OV_ODBC3), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  ASSERT_EQ(SQLConnect(dbc, text("KVNATIVE"), SQL_NTS, text("user"), SQL_NTS, text("pass"), SQL_NTS),
            SQL_SUCCESS);
  // Past the signed and the unsigned 16-bit limits.
  for (size_t size : {40000u, 70000u}) {
    SCOPED_TRACE(size);
    std::string sql = "SELECT '" + std::string(size - 10, 'x') + "' ";
    ASSERT_EQ(sql.size(), size);
    std::vector<char> out(size + 100, '\x7F');
    SQLINTEGER length = 0;
    ASSERT_EQ(SQLNativeSql(dbc, text(sql.c_str()), SQL_NTS, reinterpret_cast<SQLCHAR*>(out.data()),
                           static_cast<SQLINTEGER>(out.size()), &length),
              SQL_SUCCESS);
    EXPECT_EQ(length, static_cast<SQLINTEGER>(size));
    EXPECT_EQ(std::string(out.data()), sql);
    // Into a buffer one byte short: cut, with the full length.
    ASSERT_EQ(SQLNativeSql(dbc, text(sql.c_str()), SQL_NTS, reinterpret_cast<SQLCHAR*>(out.data()),
                           static_cast<SQLINTEGER>(size), &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, static_cast<SQLINTEGER>(size));
    EXPECT_EQ(std::string(out.data()), sql.substr(0, size - 1));
  }
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

}  // namespace
