// Column attributes of the SQL-92 driver against the PostgreSQL test
// server: through the loaded kvsql92a library, SQLColAttribute answers from
// the attribute values the back end gives with the described columns.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/pg_server_facts.h"
#include "tests/drv_dvz9_odbc/sql92_fixture.h"

namespace {

using namespace kv::test::sql92;

using kv::test::built_library;
using kv::test::LoadedLibrary;

class Sql92ColAttrs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kv::test::pg_server_facts()) << "no PostgreSQL test server: run through ctest";
    const kv::test::PgServerFacts* f = &facts();
    add_drivers(config);
    config.add_dsn("S92A", "KV SQL92 A", server_keys(f->scratch_database));
    lib = std::make_unique<LoadedLibrary>(built_library("drivers/libkvsql92a.so"));
    auto alloc = lib->function<decltype(SQLAllocHandle)>("SQLAllocHandle");
    auto set_env = lib->function<decltype(SQLSetEnvAttr)>("SQLSetEnvAttr");
    auto driver_connect = lib->function<decltype(SQLDriverConnect)>("SQLDriverConnect");
    ASSERT_EQ(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(set_env(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    std::string in = "DSN=S92A;UID=" + f->user + ";PWD=" + f->password;
    SQLSMALLINT length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(
        driver_connect(dbc, nullptr, sql_text(in), SQL_NTS, nullptr, 0, &length, SQL_DRIVER_NOPROMPT)));
    connected = true;
    ASSERT_EQ(alloc(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  void TearDown() override {
    if (!lib) return;
    auto free_handle = lib->function<decltype(SQLFreeHandle)>("SQLFreeHandle");
    if (stmt) free_handle(SQL_HANDLE_STMT, stmt);
    if (connected) lib->function<decltype(SQLDisconnect)>("SQLDisconnect")(dbc);
    free_handle(SQL_HANDLE_DBC, dbc);
    free_handle(SQL_HANDLE_ENV, env);
  }

  SQLLEN number(SQLUSMALLINT column, SQLUSMALLINT field) {
    SQLLEN v = -99;
    EXPECT_EQ(col_attribute()(stmt, column, field, nullptr, 0, nullptr, &v), SQL_SUCCESS) << field;
    return v;
  }
  std::string text(SQLUSMALLINT column, SQLUSMALLINT field) {
    char buffer[64] = "?";
    EXPECT_EQ(col_attribute()(stmt, column, field, buffer, sizeof buffer, nullptr, nullptr), SQL_SUCCESS)
        << field;
    return buffer;
  }
  decltype(SQLColAttribute)* col_attribute() { return lib->function<decltype(SQLColAttribute)>("SQLColAttribute"); }

  kv::test::OdbcConfig config;
  std::unique_ptr<LoadedLibrary> lib;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  bool connected = false;
};

TEST_F(Sql92ColAttrs, VarcharAndIntegerColumnsAnswerPerTheirAttributeValues) {
  const std::string sql = "SELECT CAST('abc' AS varchar(10)) AS v, CAST(42 AS integer) AS i";
  ASSERT_EQ(lib->function<decltype(SQLExecDirect)>("SQLExecDirect")(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS);
  struct Case {
    SQLUSMALLINT column;
    SQLLEN caseSensitive, searchable;
    const char *typeName, *prefix;
  };
  const Case cases[] = {
      {1, SQL_TRUE, SQL_PRED_SEARCHABLE, "varchar", "'"},
      {2, SQL_FALSE, SQL_PRED_BASIC, "integer", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    EXPECT_EQ(number(c.column, SQL_DESC_CASE_SENSITIVE), c.caseSensitive);
    EXPECT_EQ(number(c.column, SQL_DESC_SEARCHABLE), c.searchable);
    EXPECT_EQ(text(c.column, SQL_DESC_TYPE_NAME), c.typeName);
    EXPECT_EQ(text(c.column, SQL_DESC_LITERAL_PREFIX), c.prefix);
    EXPECT_EQ(text(c.column, SQL_DESC_LITERAL_SUFFIX), c.prefix);
    EXPECT_EQ(number(c.column, SQL_DESC_AUTO_UNIQUE_VALUE), SQL_FALSE);
  }
}

}  // namespace
