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

// Connects the narrow driver, loaded directly without the Driver Manager, to the scratch database
// and leaves one statement open for the test. A test runs a query on that statement and then asks
// for column attributes through number and text, which both go through col_attribute. TearDown
// releases whatever SetUp managed to create, so the handles and the connected flag have to be kept
// up to date as the connection is built.
class Sql92ColAttrs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kv::test::pg_server_facts()) << "no PostgreSQL test server: run through ctest";
    const kv::test::PgServerFacts* f = &facts();
    add_drivers(config);
    // Written before the library is loaded and connects, so that the driver finds the data source.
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
    // Set only after a successful connect, so TearDown does not disconnect a connection that was
    // not made.
    connected = true;
    ASSERT_EQ(alloc(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }
  // gtest calls this even when SetUp stopped at a fatal failure, hence the tests on what exists.
  // The order is statement, connection, environment, since a parent handle is freed after its
  // children.
  void TearDown() override {
    // Without a library no handle was allocated, and there is no function to free one with.
    if (!lib) return;
    auto free_handle = lib->function<decltype(SQLFreeHandle)>("SQLFreeHandle");
    if (stmt) free_handle(SQL_HANDLE_STMT, stmt);
    if (connected) lib->function<decltype(SQLDisconnect)>("SQLDisconnect")(dbc);
    free_handle(SQL_HANDLE_DBC, dbc);
    free_handle(SQL_HANDLE_ENV, env);
  }

  SQLLEN number(SQLUSMALLINT column, SQLUSMALLINT field) {
    // A value that no test expects. If the driver reports success without writing a result, the
    // caller's comparison still fails.
    SQLLEN v = -99;
    EXPECT_EQ(col_attribute()(stmt, column, field, nullptr, 0, nullptr, &v), SQL_SUCCESS) << field;
    return v;
  }
  std::string text(SQLUSMALLINT column, SQLUSMALLINT field) {
    char buffer[64] = "?";
    // Character attributes arrive in the buffer, so the numeric pointer is null; number does the
    // opposite. The "?" in the buffer plays the same part as -99 there.
    EXPECT_EQ(col_attribute()(stmt, column, field, buffer, sizeof buffer, nullptr, nullptr), SQL_SUCCESS)
        << field;
    return buffer;
  }
  decltype(SQLColAttribute)* col_attribute() { return lib->function<decltype(SQLColAttribute)>("SQLColAttribute"); }

  kv::test::OdbcConfig config;
  // Destroyed after TearDown has run, so the driver's code is still loaded while the handles are
  // freed.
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
  // A varchar can be used in all comparisons including LIKE, and its literals stand in quotes. An
  // integer is limited to the comparisons other than LIKE, and its literals have no quotes.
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
    // The closing quote is the same as the opening one, so prefix serves for both attributes.
    EXPECT_EQ(text(c.column, SQL_DESC_LITERAL_SUFFIX), c.prefix);
    EXPECT_EQ(number(c.column, SQL_DESC_AUTO_UNIQUE_VALUE), SQL_FALSE);
  }
}

// A statement run again, or its text prepared again, answers for the
// columns it returns now: a column another statement retyped or added in
// between is described anew, with its own attribute values.
TEST_F(Sql92ColAttrs, RepeatedStatementsAnswerForTheColumnsTheyReturnNow) {
  auto alloc = lib->function<decltype(SQLAllocHandle)>("SQLAllocHandle");
  auto free_handle = lib->function<decltype(SQLFreeHandle)>("SQLFreeHandle");
  auto exec_direct = lib->function<decltype(SQLExecDirect)>("SQLExecDirect");
  auto prepare = lib->function<decltype(SQLPrepare)>("SQLPrepare");
  auto execute = lib->function<decltype(SQLExecute)>("SQLExecute");
  auto num_result_cols = lib->function<decltype(SQLNumResultCols)>("SQLNumResultCols");
  auto free_stmt = lib->function<decltype(SQLFreeStmt)>("SQLFreeStmt");
  // Both are allocated on the fixture's connection, because the temporary table made below is
  // visible only in its own session.
  SQLHSTMT prepared = SQL_NULL_HSTMT, changer = SQL_NULL_HSTMT;
  ASSERT_EQ(alloc(SQL_HANDLE_STMT, dbc, &prepared), SQL_SUCCESS);
  ASSERT_EQ(alloc(SQL_HANDLE_STMT, dbc, &changer), SQL_SUCCESS);
  ASSERT_EQ(exec_direct(changer, sql_text("CREATE TEMP TABLE kv_again (c varchar(10))"), SQL_NTS), SQL_SUCCESS);
  const std::string query = "SELECT * FROM kv_again";
  struct Step {
    const char* change;  // run on another statement first; "" for none
    SQLSMALLINT columns;
    const char* typeName;  // of column 1
    SQLLEN caseSensitive;
  };
  // The steps build on each other, so their order matters. Column c goes from varchar to integer
  // and back, and an empty change repeats the query on an unaltered table. Adding d raises the
  // count from 1 to 2 while column 1 stays integer, which separates a changed count from a changed
  // type.
  const Step steps[] = {
      {"", 1, "varchar", SQL_TRUE},
      {"", 1, "varchar", SQL_TRUE},
      {"ALTER TABLE kv_again ALTER COLUMN c TYPE integer USING 0", 1, "integer", SQL_FALSE},
      {"", 1, "integer", SQL_FALSE},
      {"ALTER TABLE kv_again ADD COLUMN d varchar(5)", 2, "integer", SQL_FALSE},
      {"ALTER TABLE kv_again ALTER COLUMN c TYPE varchar(10)", 2, "varchar", SQL_TRUE},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.change);
    if (*step.change) {
      ASSERT_EQ(exec_direct(changer, sql_text(step.change), SQL_NTS), SQL_SUCCESS);
    }
    // The fixture's statement runs the text directly each time; the other
    // prepares it again and executes it.
    ASSERT_EQ(exec_direct(stmt, sql_text(query), SQL_NTS), SQL_SUCCESS);
    // The same text is prepared again on the same handle, so an answer remembered from the earlier
    // prepare would show up as the old type or count.
    ASSERT_EQ(prepare(prepared, sql_text(query), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(execute(prepared), SQL_SUCCESS);
    // Both ways of running the query must give the same answers.
    for (SQLHSTMT h : {stmt, prepared}) {
      SQLSMALLINT columns = 0;
      EXPECT_EQ(num_result_cols(h, &columns), SQL_SUCCESS);
      EXPECT_EQ(columns, step.columns);
      char type[64] = "?";
      SQLLEN caseSensitive = -99;
      EXPECT_EQ(col_attribute()(h, 1, SQL_DESC_TYPE_NAME, type, sizeof type, nullptr, nullptr), SQL_SUCCESS);
      EXPECT_EQ(col_attribute()(h, 1, SQL_DESC_CASE_SENSITIVE, nullptr, 0, nullptr, &caseSensitive), SQL_SUCCESS);
      EXPECT_STREQ(type, step.typeName);
      EXPECT_EQ(caseSensitive, step.caseSensitive);
      // Closes the cursor so that the next step can run this statement again, and so that no open
      // query on kv_again stands in the way of its ALTER TABLE.
      EXPECT_EQ(free_stmt(h, SQL_CLOSE), SQL_SUCCESS);
    }
  }
  // These two are unknown to TearDown, so they are freed here, before it disconnects.
  free_handle(SQL_HANDLE_STMT, changer);
  free_handle(SQL_HANDLE_STMT, prepared);
}

}  // namespace
