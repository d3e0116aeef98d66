// The SQL-92 drivers running statements against the PostgreSQL test
// server: through isql and iusql, through pyodbc (fetchone, fetchmany,
// fetchall, executemany with fast_executemany, text beyond ASCII), and
// through the loaded kvsql92a library (block fetch of 100 000 rows, the
// maximum row count, SQLNativeSql, a failing statement's diagnostic).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/pg_server_facts.h"
#include "tests/support/run_command.h"
#include "tests/drv_dvz9_odbc/sql92_fixture.h"

namespace KV_TEST_FILE_ID {

using namespace kv::test::sql92;

using kv::test::built_library;
using kv::test::IniKeys;
using kv::test::LoadedLibrary;
using kv::test::OdbcConfig;

// Tables created by these tests are named under this schema. SetUp runs schema_sql for it as
// administrator before each test, so a test can create its table without preparing anything
// itself.
constexpr const char* kSchema = "s92_stmt";

// Sets up the data sources and the schema for the tests below. The isql and Python tests drive the
// drivers from a separate process and judge them by exit code and printed output, while
// Sql92Library derives from this class to call the driver in-process. GoogleTest builds a new
// object per test, so each test starts with its own config.
class Sql92Statements : public ::testing::Test {
 protected:
  // The first assertion must stay ahead of facts(), which the rest relies on. A failed ASSERT
  // leaves SetUp at once, and GoogleTest then skips the test body.
  void SetUp() override {
    ASSERT_TRUE(kv::test::pg_server_facts()) << "no PostgreSQL test server: run through ctest";
    const auto& f = facts();
    add_drivers(config);
    const IniKeys scratch = server_keys(f.scratch_database);
    config.add_dsn("S92A", "KV SQL92 A", scratch);
    config.add_dsn("S92W", "KV SQL92 W", scratch);
    // A copy, so that the limit reaches S92MAX alone: a query there that would give 50 rows is
    // expected to give 7.
    IniKeys limited = scratch;
    limited.push_back({"MaxRows", "7"});
    config.add_dsn("S92MAX", "KV SQL92 A", limited);
    // Needed by the block fetch test, which asks for 1000 rows per fetch. The other data sources
    // are left without this key.
    IniKeys blocks = scratch;
    blocks.push_back({"NoRowsetSizeLimit", "TRUE"});
    config.add_dsn("S92BLOCK", "KV SQL92 A", blocks);
    // Points at f.database instead of the scratch database, because the describe test queries
    // kvtest.all_types there and creates nothing.
    config.add_dsn("S92FIXTURE", "KV SQL92 A", server_keys(f.database));
    auto made = run_as_admin(schema_sql(kSchema));
    ASSERT_EQ(made.exit_code, 0) << made.output;
  }

  // Feeds the statements to isql or iusql on standard input, one per line, so a statement in
  // `input` must not contain a line break. With -v the program prints the driver's diagnostics,
  // which the test looks for in the output. `settings` is a named local so that it lives until
  // run_command has returned.
  kv::test::CommandResult isql(const std::string& program, const std::string& dsn, const std::string& input) {
    kv::test::SanitizerRuntimeForPrograms settings;
    return kv::test::run_command({program, "-v", dsn, facts().user, facts().password}, input);
  }

  // Passes the whole script as the argument of -c. A Python exception that the script does not
  // catch ends the interpreter with a nonzero status, so the callers' exit code check covers each
  // pyodbc call that has no expectation of its own.
  kv::test::CommandResult python(const std::string& script) {
    kv::test::SanitizerRuntimeForPrograms settings;
    return kv::test::run_command({kv::test::kDebianPython, "-c", script});
  }

  // A member instead of a local of SetUp, so that it is still alive while the test body connects.
  OdbcConfig config;
};

// The expected strings follow from the rows: the INSERT reports 3, the UPDATE and the DELETE
// report 1 each, and the SELECT then finds ids 1 and 2, hence "2 rows fetched". The failing query
// comes last, so its error cannot disturb the earlier results.
TEST_F(Sql92Statements, IsqlAndIusqlRunStatementsAndShowServerErrors) {
  struct Case {
    const char* program;
    const char* dsn;
  };
  for (const Case& c : {Case{"isql", "S92A"}, Case{"iusql", "S92W"}}) {
    SCOPED_TRACE(c.program);
    // One table per program, for example s92_stmt.isql_rows, so the second round does not depend
    // on what the first one left.
    const std::string t = std::string(kSchema) + "." + c.program + "_rows";
    auto result = isql(c.program, c.dsn,
                       "DROP TABLE IF EXISTS " + t + "\n" +
                       "CREATE TABLE " + t + " (id integer, name varchar(20))\n" +
                       "INSERT INTO " + t + " VALUES (1, 'one'), (2, 'two'), (3, 'three')\n" +
                       "UPDATE " + t + " SET name = 'zwei' WHERE id = 2\n" +
                       "DELETE FROM " + t + " WHERE id = 3\n" +
                       "SELECT id, name FROM " + t + " ORDER BY id\n" +
                       "SELECT {fn ucase(name)} FROM " + t + " WHERE id = 1\n" +
                       "SELECT * FROM no_such_table_s92\n");
    const std::string& out = result.output;
    // The exit code is 0 even though the last statement fails, so the failure has to be recognised
    // by its message below.
    EXPECT_EQ(result.exit_code, 0) << out;
    // The server's message; its SQLSTATE is the record's state (isql shows
    // it in its ODBC 2 form S0002, iusql not at all).
    for (const char* expected : {"SQLRowCount returns 3", "SQLRowCount returns 1", "| zwei", "| ONE",
                                 "[Kestrova][ODBC][Devevoza Server]relation \"no_such_table_s92\" does not exist",
                                 "2 rows fetched"})
      EXPECT_TRUE(contains(out, expected)) << expected << "\n" << out;
    // The leading bar matches a cell of the result table. The bare word would also match the
    // INSERT text if the program echoes its input.
    EXPECT_FALSE(contains(out, "| three")) << out;
  }
}

// Traced with the seven inserted rows: fetchone takes id 1, fetchmany(2) takes 2 and 3, and
// fetchall takes the remaining 4 to 7. The UPDATE with id > 5 touches ids 6 and 7, so rowcount is
// 2. Id 6 then reads back the new text, while id 1 still holds the text sent by executemany, so
// both parameter paths are checked.
TEST_F(Sql92Statements, PyodbcFetchesExecutesManyAndRoundTripsText) {
  for (const char* dsn : {"S92A", "S92W"}) {
    SCOPED_TRACE(dsn);
    const std::string t = std::string(kSchema) + ".py_" + dsn;
    // setdecoding makes pyodbc read narrow character data as UTF-8; the comparisons with 'é🙂'
    // depend on it. The scripts print one labelled line per step, and those labels are what the
    // expectations search for.
    std::string script =
        "import pyodbc\n"
        "c = pyodbc.connect('DSN=" + std::string(dsn) + ";UID=" + facts().user + ";PWD=" + facts().password +
        "', autocommit=True)\n"
        "c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')\n"
        "cur = c.cursor()\n"
        "cur.execute('DROP TABLE IF EXISTS " + t + "')\n"
        "cur.execute('CREATE TABLE " + t + " (id integer, name varchar(40))')\n"
        "cur.fast_executemany = True\n"
        "cur.executemany('INSERT INTO " + t + " VALUES (?, ?)', [(i, 'n%d é🙂' % i) for i in range(1, 8)])\n"

        "cur.execute('SELECT id, name FROM " + t + " ORDER BY id')\n"
        "print('one', cur.fetchone()[0])\n"
        "print('many', [r[0] for r in cur.fetchmany(2)])\n"
        "print('all', [r[0] for r in cur.fetchall()])\n"
        "cur.execute('UPDATE " + t + " SET name = ? WHERE id > ?', 'x é🙂', 5)\n"
        "print('updated', cur.rowcount)\n"
        "cur.execute('SELECT name FROM " + t + " WHERE id = ?', 6)\n"
        "print('text', cur.fetchone()[0] == 'x é🙂', cur.execute('SELECT name FROM " + t +
        " WHERE id = 1').fetchval() == 'n1 é🙂')\n"
        "print('count', cur.execute('SELECT count(*) FROM " + t + "').fetchval())\n"
        "cur.execute(\"SELECT {fn CONVERT({d '2001-02-03'}, SQL_DATE)}, "
        "{fn CONVERT({ts '2001-02-03 04:05:06.5'}, SQL_TIMESTAMP)}, {fn user()}\")\n"
        "print('escapes', tuple(str(v) for v in cur.fetchone()))\n"
        "cur.execute('DELETE FROM " + t + "')\n"
        "print('deleted', cur.rowcount)\n";
    auto result = python(script);
    const std::string& out = result.output;
    EXPECT_EQ(result.exit_code, 0) << out;
    // Python prints a fraction of a second with six digits, so the literal's .5 appears as
    // .500000. The expected user is the one the script connected as.
    for (std::string expected :
         {std::string("count 7"), std::string("one 1"), std::string("many [2, 3]"),
          std::string("all [4, 5, 6, 7]"), std::string("updated 2"), std::string("text True True"),
          "escapes ('2001-02-03', '2001-02-03 04:05:06.500000', '" + facts().user + "')",
          std::string("deleted 7")})
      EXPECT_TRUE(contains(out, expected)) << expected << "\n" << out;
  }
}

// Two serializable transactions that each write what the other read: the
// server refuses the second commit, and the application hears of it.
TEST_F(Sql92Statements, PyodbcRaisesWhenTheServerRefusesACommit) {
  const std::string t = std::string(kSchema) + ".py_serial";
  // The closing parenthesis is left off on purpose: each use below appends its own autocommit
  // argument and closes the call.
  const std::string connect = "pyodbc.connect('DSN=S92A;UID=" + facts().user + ";PWD=" + facts().password + "'";
  // Each UPDATE changes one row and reads the other through its subquery; the sums are 10 and 20,
  // so both conditions hold. The two write different rows and therefore never wait for each other.
  // Both must run before a.commit(), or the transactions would not overlap and nothing would be
  // refused. The isolation level is set before the first statement, and s stays in autocommit so
  // that its final SELECT sees only committed values.
  std::string script =
      "import pyodbc\n"
      "s = " + connect + ", autocommit=True)\n"
      "s.execute('DROP TABLE IF EXISTS " + t + "')\n"
      "s.execute('CREATE TABLE " + t + " (g integer, v integer)')\n"
      "s.execute('INSERT INTO " + t + " VALUES (1, 10), (2, 20)')\n"
      "def serializable():\n"
      "    c = " + connect + ", autocommit=False)\n"
      "    c.set_attr(108, 8)  # SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE\n"
      "    return c\n"
      "a, b = serializable(), serializable()\n"
      "a.execute('UPDATE " + t + " SET v = v + 1 WHERE g = 2 AND (SELECT sum(v) FROM " + t + " WHERE g = 1) > 0')\n"
      "b.execute('UPDATE " + t + " SET v = v + 1 WHERE g = 1 AND (SELECT sum(v) FROM " + t + " WHERE g = 2) > 0')\n"
      "a.commit()\n"
      "try:\n"
      "    b.commit()\n"
      "    print('second commit succeeded')\n"
      "except pyodbc.Error as e:\n"
      "    print('second commit refused', e.args[0])\n"
      "b.rollback()\n"
      "print('values', sorted(tuple(r) for r in s.execute('SELECT g, v FROM " + t + "').fetchall()))\n";
  auto result = python(script);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  // pyodbc puts the SQLSTATE in args[0]; 40001 is the serialization failure.
  EXPECT_TRUE(contains(result.output, "second commit refused 40001")) << result.output;
  // Only the first transaction's work is there.
  EXPECT_TRUE(contains(result.output, "values [(1, 10), (2, 21)]")) << result.output;
}

// Calls on the loaded kvsql92a library.
class Sql92Library : public Sql92Statements {
 protected:
  // An ASSERT that fails in the base SetUp returns only from that function, so the outcome is
  // tested before going on. Leaving early keeps lib null, which TearDown takes to mean that there
  // is nothing to release. The ODBC version has to be set on the environment before a connection
  // handle is allocated from it.
  void SetUp() override {
    Sql92Statements::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    lib = std::make_unique<LoadedLibrary>(built_library("drivers/libkvsql92a.so"));
    auto alloc = lib->function<decltype(SQLAllocHandle)>("SQLAllocHandle");
    auto set_env = lib->function<decltype(SQLSetEnvAttr)>("SQLSetEnvAttr");
    ASSERT_EQ(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(set_env(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  }
  // GoogleTest calls this even after a fatal failure in SetUp. Handles go in reverse order of
  // creation: statement, connection, then environment, with the disconnect before the connection
  // handle is freed. lib itself is destroyed later, with the test object, so the functions stay
  // loaded for these calls.
  void TearDown() override {
    if (!lib) return;
    auto free_handle = lib->function<decltype(SQLFreeHandle)>("SQLFreeHandle");
    auto disconnect = lib->function<decltype(SQLDisconnect)>("SQLDisconnect");
    if (stmt) free_handle(SQL_HANDLE_STMT, stmt);
    if (connected) disconnect(dbc);
    free_handle(SQL_HANDLE_DBC, dbc);
    free_handle(SQL_HANDLE_ENV, env);
  }

  // Opens the connection and the single statement handle that exec() and integers() use, so a test
  // calls it first and once.
  void connect(const std::string& dsn) {
    auto driver_connect = lib->function<decltype(SQLDriverConnect)>("SQLDriverConnect");
    auto alloc = lib->function<decltype(SQLAllocHandle)>("SQLAllocHandle");
    std::string in = "DSN=" + dsn + ";UID=" + facts().user + ";PWD=" + facts().password;
    SQLSMALLINT length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(
        driver_connect(dbc, nullptr, sql_text(in), SQL_NTS, nullptr, 0, &length, SQL_DRIVER_NOPROMPT)))
        << diagnostic(SQL_HANDLE_DBC, dbc);
    // Set before the statement is allocated, so that TearDown still disconnects if that allocation
    // fails.
    connected = true;
    ASSERT_EQ(alloc(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  }

  // Returns the first record only, as state, space and message, for example "42S02 " followed by
  // the server's text. The result is empty unless SQLGetDiagRec returns plain SQL_SUCCESS, so an
  // empty string also stands for "no record".
  std::string diagnostic(SQLSMALLINT kind, SQLHANDLE handle) {
    auto diag = lib->function<decltype(SQLGetDiagRec)>("SQLGetDiagRec");
    SQLCHAR state[6] = "", message[1024] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (diag(kind, handle, 1, state, &native, message, sizeof message, &length) != SQL_SUCCESS) return "";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
  }

  // Hands back the raw return code, so a test can expect SQL_ERROR as well as success. The
  // statement must have no open cursor when this is called.
  SQLRETURN exec(const std::string& sql) {
    return lib->function<decltype(SQLExecDirect)>("SQLExecDirect")(stmt, sql_text(sql), SQL_NTS);
  }

  // Rows of a one-integer-column query fetched one at a time.
  std::vector<SQLINTEGER> integers(const std::string& sql) {
    auto bind = lib->function<decltype(SQLBindCol)>("SQLBindCol");
    auto fetch = lib->function<decltype(SQLFetch)>("SQLFetch");
    auto close = lib->function<decltype(SQLCloseCursor)>("SQLCloseCursor");
    std::vector<SQLINTEGER> values;
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(exec(sql), SQL_SUCCESS) << diagnostic(SQL_HANDLE_STMT, stmt);
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    EXPECT_EQ(bind(stmt, 1, SQL_C_SLONG, &value, 0, &indicator), SQL_SUCCESS);
    while (fetch(stmt) == SQL_SUCCESS) values.push_back(value);
    // Closing the cursor lets the same handle execute again; the maximum row test calls this
    // method twice in a row.
    close(stmt);
    return values;
  }

  // Null until SetUp has passed the base checks.
  std::unique_ptr<LoadedLibrary> lib;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  // Stays null until connect() allocates it, and TearDown frees it only if it is set.
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  bool connected = false;
};

// Binds column-wise arrays of 1000 rows and reads 100,000 rows, which makes 100 full blocks before
// SQL_NO_DATA.
TEST_F(Sql92Library, BlockFetchReturnsEveryRowOnceInOrder) {
  connect("S92BLOCK");  // rowsets above 100 rows
  auto set_attr = lib->function<decltype(SQLSetStmtAttr)>("SQLSetStmtAttr");
  auto bind = lib->function<decltype(SQLBindCol)>("SQLBindCol");
  auto fetch = lib->function<decltype(SQLFetch)>("SQLFetch");
  constexpr SQLULEN kBlock = 1000;
  constexpr SQLINTEGER kRows = 100000;
  std::vector<SQLINTEGER> ids(kBlock);
  std::vector<SQLLEN> indicators(kBlock);
  // 16 bytes per row: the longest label, "r100000", needs 8 with its terminator. The same 16 is
  // the buffer length given to SQLBindCol and the stride used to find row i's label, so the three
  // must change together.
  std::vector<SQLCHAR> labels(kBlock * 16);
  std::vector<SQLLEN> labelLengths(kBlock);
  SQLULEN fetched = 0;
  // The block size travels in the pointer argument itself, whereas the next call passes a real
  // address, into which the driver writes the row count of each fetch.
  ASSERT_EQ(set_attr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kBlock), 0), SQL_SUCCESS)
      << diagnostic(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(set_attr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(exec("SELECT g, 'r' || g FROM generate_series(1, " + std::to_string(kRows) + ") g ORDER BY g"),
            SQL_SUCCESS)
      << diagnostic(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(bind(stmt, 1, SQL_C_SLONG, ids.data(), 0, indicators.data()), SQL_SUCCESS);
  ASSERT_EQ(bind(stmt, 2, SQL_C_CHAR, labels.data(), 16, labelLengths.data()), SQL_SUCCESS);
  // Runs on across blocks: after the first block it is 1001, which must be the first id of the
  // second. A missing, repeated or misplaced row therefore fails at the row where it occurs.
  SQLINTEGER next = 1;
  SQLRETURN rc;
  while ((rc = fetch(stmt)) == SQL_SUCCESS) {
    // A fetch that succeeded with no rows would leave `next` unchanged and could keep the loop
    // going forever.
    ASSERT_GE(fetched, 1u);
    for (SQLULEN i = 0; i < fetched; ++i, ++next) {
      ASSERT_EQ(ids[i], next);
      ASSERT_EQ(std::string(reinterpret_cast<char*>(&labels[i * 16])), "r" + std::to_string(next));
    }
  }
  // The loop ends on any code other than SQL_SUCCESS, so this tells the real end of the result
  // from an error.
  EXPECT_EQ(rc, SQL_NO_DATA) << diagnostic(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(next, kRows + 1);
}

// The same 50-row query runs twice on one handle: first under the data source's limit of 7, then
// under the statement attribute's 3, which takes the place of the 7. The ORDER BY makes the second
// check exact: the rows kept are the first three.
TEST_F(Sql92Library, MaxRowsCutsAResult) {
  const std::string series = "SELECT g FROM generate_series(1, 50) g ORDER BY g";
  connect("S92MAX");  // the data source says 7
  EXPECT_EQ(integers(series).size(), 7u);
  auto set_attr = lib->function<decltype(SQLSetStmtAttr)>("SQLSetStmtAttr");
  ASSERT_TRUE(SQL_SUCCEEDED(set_attr(stmt, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(3), 0)));
  std::vector<SQLINTEGER> rows = integers(series);
  EXPECT_EQ(rows, (std::vector<SQLINTEGER>{1, 2, 3}));
}

// SQLNativeSql only translates, on the connection handle, so the tables a and b need not exist.
// The second half checks that a failed execute leaves a readable diagnostic on the statement
// handle.
TEST_F(Sql92Library, NativeSqlAndAFailingStatement) {
  connect("S92A");
  auto native = lib->function<decltype(SQLNativeSql)>("SQLNativeSql");
  SQLCHAR out[256] = "";
  SQLINTEGER length = 0;
  const std::string in = "SELECT {fn ucase(x)}, {ts '2001-02-03 04:05:06.5'} FROM {oj a RIGHT OUTER JOIN b ON a.k = b.k}";
  ASSERT_EQ(native(dbc, sql_text(in), SQL_NTS, out, sizeof out, &length), SQL_SUCCESS)
      << diagnostic(SQL_HANDLE_DBC, dbc);
  // Three escapes are rewritten: the function gets the sysdevevoza prefix, the timestamp gets
  // slashes and its .5 becomes .500000, and the outer join merely loses its braces. The two spaces
  // after SELECT belong to the exact match.
  const std::string expected = "SELECT  sysdevevoza.ucase(x), '2001/02/03 04:05:06.500000' FROM a RIGHT OUTER JOIN b ON a.k = b.k";
  EXPECT_EQ(reinterpret_cast<char*>(out), expected);
  // The reported length leaves out the terminating null, as std::string::size() does.
  EXPECT_EQ(length, static_cast<SQLINTEGER>(expected.size()));

  EXPECT_EQ(exec("SELECT * FROM no_such_table_s92"), SQL_ERROR);
  std::string message = diagnostic(SQL_HANDLE_STMT, stmt);
  // Six characters: the five of the SQLSTATE for a table not found, and the space that
  // diagnostic() puts after it.
  EXPECT_EQ(message.substr(0, 6), "42S02 ") << message;
  EXPECT_TRUE(contains(message, "[Devevoza Server]")) << message;
  // The statement is usable afterwards.
  EXPECT_EQ(integers("SELECT 5"), (std::vector<SQLINTEGER>{5}));
}

// A prepared query is described before it runs: the ODBC types, sizes,
// digits and nullability of the fixture's columns.
TEST_F(Sql92Library, APreparedQueryIsDescribedBeforeItRuns) {
  connect("S92FIXTURE");
  auto prepare = lib->function<decltype(SQLPrepare)>("SQLPrepare");
  auto num_cols = lib->function<decltype(SQLNumResultCols)>("SQLNumResultCols");
  auto describe = lib->function<decltype(SQLDescribeCol)>("SQLDescribeCol");
  auto attribute = lib->function<decltype(SQLColAttribute)>("SQLColAttribute");
  // There is no execute in this test, so each description below has to come from the prepare
  // alone.
  ASSERT_EQ(prepare(stmt, sql_text("SELECT id, c_varchar, c_numeric, c_bigint, c_double, c_varbinary, c_date, "
                                   "c_timestamp FROM kvtest.all_types"),
                    SQL_NTS),
            SQL_SUCCESS)
      << diagnostic(SQL_HANDLE_STMT, stmt);
  SQLSMALLINT count = 0;
  ASSERT_EQ(num_cols(stmt, &count), SQL_SUCCESS);
  // Has to be an ASSERT: the loop runs to count and indexes expected[], which has eight entries.
  ASSERT_EQ(count, 8);
  struct Expected {
    const char* name;
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT digits;
    SQLSMALLINT nullable;
  };
  // In the order of the select list. Sizes are decimal digits for the exact numbers and characters
  // for dates: the largest 64-bit integer has 19 digits, a date such as 2001-02-03 has 10
  // characters, and a timestamp has 19 up to the seconds plus a point and six digits, which makes
  // 26.
  const Expected expected[] = {
      {"id", SQL_INTEGER, 10, 0, SQL_NO_NULLS},
      {"c_varchar", SQL_VARCHAR, 20, 0, SQL_NULLABLE},
      {"c_numeric", SQL_DECIMAL, 10, 2, SQL_NULLABLE},
      {"c_bigint", SQL_DECIMAL, 19, 0, SQL_NULLABLE},  // 64-bit integers arrive whole
      {"c_double", SQL_DOUBLE, 15, 0, SQL_NULLABLE},
      {"c_varbinary", SQL_LONGVARBINARY, 1073741823, 0, SQL_NULLABLE},
      {"c_date", SQL_TYPE_DATE, 10, 0, SQL_NULLABLE},
      {"c_timestamp", SQL_TYPE_TIMESTAMP, 26, 6, SQL_NULLABLE},
  };
  // ODBC numbers result columns from 1, hence the i - 1 into the table.
  for (SQLUSMALLINT i = 1; i <= count; ++i) {
    const Expected& e = expected[i - 1];
    SCOPED_TRACE(e.name);
    SQLCHAR name[64] = "";
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(describe(stmt, i, name, sizeof name, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), e.name);
    EXPECT_EQ(type, e.type);
    EXPECT_EQ(size, e.size);
    EXPECT_EQ(digits, e.digits);
    EXPECT_EQ(nullable, e.nullable);
    // A numeric attribute comes back through the last argument, as an SQLLEN, so the character
    // buffer arguments are left null. The concise type must agree with SQLDescribeCol, also for
    // the date and the timestamp.
    SQLLEN conciseType = 0;
    ASSERT_EQ(attribute(stmt, i, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &conciseType), SQL_SUCCESS);
    EXPECT_EQ(conciseType, e.type);
  }
}

}  // namespace
