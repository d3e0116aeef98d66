// Faults that applications written for other drivers met in the SQL-92
// drivers, through unixODBC's Driver Manager (libodbc loaded into the test)
// and through pyodbc, against the PostgreSQL test server, on both drivers:
// temporary tables under keyset-driven and updatable cursors, the table
// types SQLTables lists, routine calls, parameter types, the parameters
// processed with data at execution, generated cursor names, COPY, and
// integer attributes read into 4-byte variables.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/odbc_config.h"
#include "tests/support/pg_server_facts.h"
#include "tests/support/run_command.h"
#include "tests/drv_dvz9_odbc/dm_session.h"
#include "tests/drv_dvz9_odbc/sql92_fixture.h"

namespace {

using namespace kv::test::sql92;

using kv::test::IniKeys;
using kv::test::OdbcConfig;

constexpr const char* kSchema = "s92_apps";
constexpr const char* kDsns[] = {"S92A", "S92W"};

SQLPOINTER number(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(n); }

class Sql92AppFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kv::test::pg_server_facts()) << "no PostgreSQL test server: run through ctest";
    add_drivers(config);
    const IniKeys scratch = server_keys(facts().scratch_database);
    config.add_dsn("S92A", "KV SQL92 A", scratch);
    config.add_dsn("S92W", "KV SQL92 W", scratch);
    auto made = run_as_admin(schema_sql(kSchema));
    ASSERT_EQ(made.exit_code, 0) << made.output;
  }

  // Runs a pyodbc script with `conn` connected to `dsn` in autocommit mode.
  kv::test::CommandResult python(const std::string& dsn, const std::string& body) {
    const std::string script =
        "import pyodbc\n"
        "conn = pyodbc.connect('DSN=" + dsn + ";UID=" + facts().user + ";PWD=" + facts().password +
        "', autocommit=True)\n"
        "conn.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')\n"
        "cur = conn.cursor()\n" + body;
    kv::test::SanitizerRuntimeForPrograms settings;
    return kv::test::run_command({kv::test::kDebianPython, "-c", script});
  }

  OdbcConfig config;
};

SQLRETURN fetch(DmSession& s) { return s.call<decltype(SQLFetch)>("SQLFetch", s.stmt()); }

// Column `n` of the current row as text ("NULL" for a NULL).
std::string text_at(DmSession& s, SQLUSMALLINT n) {
  char value[256] = "";
  SQLLEN indicator = 0;
  SQLRETURN rc = s.call<decltype(SQLGetData)>("SQLGetData", s.stmt(), n, SQLSMALLINT{SQL_C_CHAR}, value,
                                              SQLLEN{sizeof value}, &indicator);
  if (!SQL_SUCCEEDED(rc)) return "error " + s.diagnostic();
  return indicator == SQL_NULL_DATA ? "NULL" : value;
}

// Every row of the open result, its columns joined by "|", rows by ",";
// the cursor is closed after them unless the next result is wanted.
std::string rows_of(DmSession& s, bool close = true) {
  SQLSMALLINT columns = 0;
  s.call<decltype(SQLNumResultCols)>("SQLNumResultCols", s.stmt(), &columns);
  std::string all;
  SQLRETURN rc;
  while (SQL_SUCCEEDED(rc = fetch(s))) {
    if (!all.empty()) all += ",";
    for (SQLUSMALLINT n = 1; n <= columns; ++n) all += (n > 1 ? "|" : "") + text_at(s, n);
  }
  if (rc != SQL_NO_DATA) all += " fetch failed: " + s.diagnostic();
  if (close) s.call<decltype(SQLFreeStmt)>("SQLFreeStmt", s.stmt(), SQL_CLOSE);
  return all;
}

void run(DmSession& s, const std::string& sql) {
  ASSERT_TRUE(SQL_SUCCEEDED(s.exec(sql))) << sql << ": " << s.diagnostic();
  s.call<decltype(SQLFreeStmt)>("SQLFreeStmt", s.stmt(), SQL_CLOSE);
}

// ---- Temporary tables and table types -----------------------------------------

// A keyset-driven cursor and every concurrency that is not read-only read
// a temporary table: the cursor library finds the session's own temporary
// table and its key. Another session's temporary tables stay invisible.
TEST_F(Sql92AppFaults, CursorsThatLookUpTheTableReadTemporaryTables) {
  struct Case {
    SQLULEN cursorType, concurrency;
  };
  const Case cases[] = {
      {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY}, {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_ROWVER},
      {SQL_CURSOR_STATIC, SQL_CONCUR_LOCK},             {SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_VALUES},
      {SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_VALUES},
  };
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn), other(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    ASSERT_TRUE(other.connected()) << other.diagnostic();
    run(s, "CREATE TEMPORARY TABLE apps_temp (id integer PRIMARY KEY, name varchar(10))");
    run(s, "INSERT INTO apps_temp VALUES (1, 'one'), (2, 'two')");
    for (const Case& c : cases) {
      SCOPED_TRACE("cursor type " + std::to_string(c.cursorType) + ", concurrency " + std::to_string(c.concurrency));
      s.set_attr(SQL_ATTR_CONCURRENCY, number(c.concurrency));
      s.set_attr(SQL_ATTR_CURSOR_TYPE, number(c.cursorType));
      ASSERT_TRUE(SQL_SUCCEEDED(s.exec("SELECT id, name FROM apps_temp ORDER BY id"))) << s.diagnostic();
      EXPECT_EQ(rows_of(s), "1|one,2|two");
    }
    s.set_attr(SQL_ATTR_CONCURRENCY, number(SQL_CONCUR_READ_ONLY));
    s.set_attr(SQL_ATTR_CURSOR_TYPE, number(SQL_CURSOR_FORWARD_ONLY));
    // The other session sees neither the table nor its name in SQLTables.
    for (const auto& [session, expected] : {std::pair<DmSession*, const char*>{&s, "1"}, {&other, "0"}}) {
      ASSERT_EQ(session->call<decltype(SQLTables)>("SQLTables", session->stmt(), nullptr, SQLSMALLINT{0}, nullptr,
                                                   SQLSMALLINT{0}, sql_text("apps_temp"), SQLSMALLINT{SQL_NTS},
                                                   nullptr, SQLSMALLINT{0}),
                SQL_SUCCESS)
          << session->diagnostic();
      int listed = 0;
      while (SQL_SUCCEEDED(fetch(*session))) ++listed;
      session->call<decltype(SQLFreeStmt)>("SQLFreeStmt", session->stmt(), SQL_CLOSE);
      EXPECT_EQ(std::to_string(listed), expected);
    }
    other.set_attr(SQL_ATTR_CURSOR_TYPE, number(SQL_CURSOR_KEYSET_DRIVEN));
    EXPECT_EQ(other.exec("SELECT id FROM apps_temp"), SQL_ERROR);
    EXPECT_TRUE(contains(other.diagnostic(), "42S02")) << other.diagnostic();
  }
}

TEST_F(Sql92AppFaults, PyodbcReadsATemporaryTable) {
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    auto result = python(dsn,
                         "cur.execute('CREATE TEMPORARY TABLE apps_py_temp (id integer PRIMARY KEY, v text)')\n"
                         "cur.execute('INSERT INTO apps_py_temp VALUES (?, ?)', 1, 'one')\n"
                         "print('rows', cur.execute('SELECT id, v FROM apps_py_temp').fetchall())\n"
                         "print('listed', [r.table_name for r in cur.tables(table='apps_py_temp')])\n");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    for (const char* expected : {"rows [(1, 'one')]", "listed ['apps_py_temp']"})
      EXPECT_TRUE(contains(result.output, expected)) << expected << "\n" << result.output;
  }
}

// SQLTables lists a materialized view as a VIEW and a foreign table as a
// TABLE, as the server has them.
TEST_F(Sql92AppFaults, TablesListsMaterializedViewsAndForeignTables) {
  const std::string schema = kSchema;
  auto made = run_as_admin(
      "DROP FOREIGN DATA WRAPPER IF EXISTS apps_fdw CASCADE\n"
      "CREATE FOREIGN DATA WRAPPER apps_fdw\n"
      "CREATE SERVER apps_server FOREIGN DATA WRAPPER apps_fdw\n"
      "CREATE FOREIGN TABLE " + schema + ".apps_foreign (id integer) SERVER apps_server\n"
      "DROP MATERIALIZED VIEW IF EXISTS " + schema + ".apps_matview\n"
      "CREATE MATERIALIZED VIEW " + schema + ".apps_matview AS SELECT 1 AS one\n"
      "GRANT SELECT ON " + schema + ".apps_matview TO PUBLIC\n");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    struct Case {
      const char* types;  // the table-type argument (null: every type)
      const char* listed;
    };
    const Case cases[] = {
        {nullptr, "apps_foreign|TABLE,apps_matview|VIEW"},
        {"VIEW", "apps_matview|VIEW"},
        {"'TABLE'", "apps_foreign|TABLE"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.types ? c.types : "every type");
      ASSERT_EQ(s.call<decltype(SQLTables)>("SQLTables", s.stmt(), nullptr, SQLSMALLINT{0}, sql_text(schema),
                                            SQLSMALLINT{SQL_NTS}, sql_text("apps\\_%"), SQLSMALLINT{SQL_NTS},
                                            c.types ? sql_text(c.types) : nullptr,
                                            static_cast<SQLSMALLINT>(c.types ? SQL_NTS : 0)),
                SQL_SUCCESS)
          << s.diagnostic();
      std::string listed;
      while (SQL_SUCCEEDED(fetch(s))) listed += (listed.empty() ? "" : ",") + text_at(s, 3) + "|" + text_at(s, 4);
      s.call<decltype(SQLFreeStmt)>("SQLFreeStmt", s.stmt(), SQL_CLOSE);
      EXPECT_EQ(listed, c.listed);
    }
  }
}

// ---- Routine calls -----------------------------------------------------------

// The functions and the procedure the call tests use.
// Every test of this program makes the same routines, and ctest runs them
// side by side: two CREATE OR REPLACE of one routine at once fail with
// "tuple concurrently updated", so the test that makes them holds a lock of
// the server's while it does.
void make_routines(DmSession& s) {
  const std::string schema = kSchema;
  run(s, "SELECT pg_advisory_lock(9201)");
  run(s, "CREATE OR REPLACE FUNCTION " + schema + ".add_one(n integer) RETURNS integer "
         "LANGUAGE sql AS 'SELECT n + 1'");
  run(s, "CREATE OR REPLACE FUNCTION " + schema + ".count_to(n integer) RETURNS SETOF integer "
         "LANGUAGE sql AS 'SELECT generate_series(1, n)'");
  run(s, "CREATE OR REPLACE FUNCTION " + schema + ".split(n integer, OUT half integer, OUT rest text) "
         "LANGUAGE sql AS 'SELECT n / 2, (n % 2)::text'");
  run(s, "CREATE OR REPLACE PROCEDURE " + schema + ".bump(INOUT n integer, OUT label varchar) "
         "LANGUAGE plpgsql AS $$ BEGIN n := n + 10; label := 'was ' || (n - 10); END $$");
  run(s, "SELECT pg_advisory_unlock(9201)");
}

// A function called through the call escape returns its rows as a result
// set, whatever its shape.
TEST_F(Sql92AppFaults, FunctionCallsReturnTheirRows) {
  const std::string schema = kSchema;
  struct Case {
    std::string call;
    const char* rows;
  };
  const Case cases[] = {
      {"{call " + schema + ".add_one(?)}", "42"},
      {"{ CALL " + schema + ".count_to(?) }", "1,2,3"},
      {"{call " + schema + ".split(?)}", "20|1"},
  };
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    make_routines(s);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.call);
      SQLINTEGER argument = c.call.find("count_to") != std::string::npos ? 3 : 41;
      ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &argument, 0, nullptr), SQL_SUCCESS);
      // Executed directly and prepared.
      ASSERT_TRUE(SQL_SUCCEEDED(s.exec(c.call))) << s.diagnostic();
      EXPECT_EQ(rows_of(s), c.rows);
      ASSERT_TRUE(SQL_SUCCEEDED(s.prepare(c.call))) << s.diagnostic();
      ASSERT_TRUE(SQL_SUCCEEDED(s.execute())) << s.diagnostic();
      EXPECT_EQ(rows_of(s), c.rows);
      s.reset();
    }
    // The function runs once per execute.
    run(s, "DROP SEQUENCE IF EXISTS " + schema + ".ticks");
    run(s, "CREATE SEQUENCE " + schema + ".ticks");
    run(s, "CREATE OR REPLACE FUNCTION " + schema + ".tick() RETURNS bigint LANGUAGE sql AS "
           "$$SELECT nextval('" + schema + ".ticks')$$");
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("{call " + schema + ".tick}"))) << s.diagnostic();
    EXPECT_EQ(rows_of(s), "1");
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("{call " + schema + ".tick()}"))) << s.diagnostic();
    EXPECT_EQ(rows_of(s), "2");
  }
}

// {? = call f(?)} puts the function's value into the first parameter at
// the execute.
TEST_F(Sql92AppFaults, ReturnValueOfAFunctionCall) {
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    make_routines(s);
    SQLINTEGER result = 0, argument = 41;
    SQLLEN resultLength = 0;
    ASSERT_EQ(s.bind(1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &result, 0, &resultLength), SQL_SUCCESS);
    ASSERT_EQ(s.bind(2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &argument, 0, nullptr), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("{? = call " + std::string(kSchema) + ".add_one(?)}"))) << s.diagnostic();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(resultLength, SQLLEN{sizeof result});
    s.reset();
  }
}

// CALL of a procedure, written as the server's statement or as the escape,
// writes its INOUT and OUT values into the bound variables at the execute.
TEST_F(Sql92AppFaults, ProcedureCallWritesOutputParametersBack) {
  const std::string schema = kSchema;
  struct Case {
    std::string call;
    SQLSMALLINT direction;  // of the INOUT parameter
    bool prepared;
  };
  const Case cases[] = {
      {"CALL " + schema + ".bump(?, ?)", SQL_PARAM_INPUT_OUTPUT, false},
      {"call " + schema + ".bump(?, ?)", SQL_PARAM_INPUT_OUTPUT, true},
      {"{call " + schema + ".bump(?, ?)}", SQL_PARAM_INPUT_OUTPUT, true},
  };
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    make_routines(s);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.call + (c.prepared ? " prepared" : " direct"));
      SQLINTEGER n = 5;
      char label[20] = "unchanged";
      SQLLEN nLength = 0, labelLength = 0;
      ASSERT_EQ(s.bind(1, c.direction, SQL_C_SLONG, SQL_INTEGER, 10, 0, &n, 0, &nLength), SQL_SUCCESS);
      ASSERT_EQ(s.bind(2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 19, 0, label, sizeof label, &labelLength),
                SQL_SUCCESS);
      if (c.prepared) {
        ASSERT_TRUE(SQL_SUCCEEDED(s.prepare(c.call))) << s.diagnostic();
        ASSERT_TRUE(SQL_SUCCEEDED(s.execute())) << s.diagnostic();
      } else {
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec(c.call))) << s.diagnostic();
      }
      EXPECT_EQ(n, 15);
      EXPECT_STREQ(label, "was 5");
      EXPECT_EQ(labelLength, 5);
      s.reset();
    }
  }
}

TEST_F(Sql92AppFaults, PyodbcCallsAFunction) {
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    make_routines(s);
    const std::string schema = kSchema;
    auto result = python(dsn, "print('one', cur.execute('{call " + schema + ".add_one(?)}', 41).fetchone()[0])\n"
                              "print('set', [r[0] for r in cur.execute('{call " + schema +
                              ".count_to(?)}', 3).fetchall()])\n");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    for (const char* expected : {"one 42", "set [1, 2, 3]"})
      EXPECT_TRUE(contains(result.output, expected)) << expected << "\n" << result.output;
  }
}

// ---- Parameter types ---------------------------------------------------------

// A parameter goes in as a literal of its SQL type would: a floating-point
// value is assigned to a money column as the server assigns a numeric
// literal, whatever C type holds it.
TEST_F(Sql92AppFaults, FloatingPointParametersGoIntoMoneyColumns) {
  struct Case {
    SQLSMALLINT cType, sqlType;
    double value;
    const char* stored;
  };
  const Case cases[] = {
      {SQL_C_DOUBLE, SQL_DOUBLE, 12.5, "$12.50"},
      {SQL_C_DOUBLE, SQL_FLOAT, -3.25, "-$3.25"},
      {SQL_C_FLOAT, SQL_REAL, 0.5, "$0.50"},
      {SQL_C_DOUBLE, SQL_NUMERIC, 7, "$7.00"},
  };
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    const std::string table = std::string(kSchema) + ".money_" + dsn;
    run(s, "DROP TABLE IF EXISTS " + table);
    run(s, "CREATE TABLE " + table + " (id serial, m money)");
    run(s, "SET lc_monetary = 'C'");
    std::string expected;
    for (const Case& c : cases) {
      SCOPED_TRACE("C type " + std::to_string(c.cType) + " as SQL type " + std::to_string(c.sqlType));
      SQLDOUBLE asDouble = c.value;
      SQLREAL asFloat = static_cast<SQLREAL>(c.value);
      void* value = c.cType == SQL_C_FLOAT ? static_cast<void*>(&asFloat) : &asDouble;
      ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, c.cType, c.sqlType, 15, 2, value, 0, nullptr), SQL_SUCCESS);
      EXPECT_TRUE(SQL_SUCCEEDED(s.exec("INSERT INTO " + table + " (m) VALUES (?)"))) << s.diagnostic();
      s.reset();
      expected += (expected.empty() ? "" : ",") + std::string(c.stored);
    }
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("SELECT m FROM " + table + " ORDER BY id"))) << s.diagnostic();
    EXPECT_EQ(rows_of(s), expected);
  }
}

// A binary parameter is bytea to the server: SELECT ? gives back the bytes,
// described as binary, executed directly and prepared.
TEST_F(Sql92AppFaults, BinaryParametersAreBytea) {
  const SQLSMALLINT types[] = {SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY};
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    for (SQLSMALLINT type : types) {
      for (bool prepared : {false, true}) {
        SCOPED_TRACE("SQL type " + std::to_string(type) + (prepared ? " prepared" : " direct"));
        unsigned char bytes[] = {0x00, 0x5c, 0xff};
        SQLLEN length = sizeof bytes;
        ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, SQL_C_BINARY, type, sizeof bytes, 0, bytes, sizeof bytes, &length),
                  SQL_SUCCESS);
        const std::string sql = "SELECT ?, length(?)";
        ASSERT_EQ(s.bind(2, SQL_PARAM_INPUT, SQL_C_BINARY, type, sizeof bytes, 0, bytes, sizeof bytes, &length),
                  SQL_SUCCESS);
        if (prepared) {
          ASSERT_TRUE(SQL_SUCCEEDED(s.prepare(sql))) << s.diagnostic();
          ASSERT_TRUE(SQL_SUCCEEDED(s.execute())) << s.diagnostic();
        } else {
          ASSERT_TRUE(SQL_SUCCEEDED(s.exec(sql))) << s.diagnostic();
        }
        SQLSMALLINT described = 0;
        s.call<decltype(SQLDescribeCol)>("SQLDescribeCol", s.stmt(), SQLUSMALLINT{1}, nullptr, SQLSMALLINT{0},
                                         nullptr, &described, nullptr, nullptr, nullptr);
        EXPECT_TRUE(described == SQL_LONGVARBINARY || described == SQL_VARBINARY || described == SQL_BINARY)
            << described;
        ASSERT_TRUE(SQL_SUCCEEDED(fetch(s))) << s.diagnostic();
        unsigned char back[16] = {};
        SQLLEN backLength = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(s.call<decltype(SQLGetData)>("SQLGetData", s.stmt(), SQLUSMALLINT{1},
                                                               SQLSMALLINT{SQL_C_BINARY}, back, SQLLEN{sizeof back},
                                                               &backLength)))
            << s.diagnostic();
        EXPECT_EQ(backLength, SQLLEN{sizeof bytes});
        EXPECT_EQ(std::memcmp(back, bytes, sizeof bytes), 0);
        EXPECT_EQ(text_at(s, 2), "3");
        s.reset();
      }
    }
  }
}

TEST_F(Sql92AppFaults, PyodbcSendsFloatsToMoneyAndBytesAsBytea) {
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    const std::string t = std::string(kSchema) + ".py_money_" + dsn;
    auto result = python(dsn,
                         "cur.execute('SET lc_monetary = \\'C\\'')\n"
                         "cur.execute('DROP TABLE IF EXISTS " + t + "')\n"
                         "cur.execute('CREATE TABLE " + t + " (id integer, m money)')\n"
                         "cur.execute('INSERT INTO " + t + " VALUES (?, ?)', 1, 1234.5)\n"
                         "print('money', cur.execute('SELECT m::text FROM " + t + "').fetchval())\n"
                         "print('bytes', cur.execute('SELECT ?', b'\\x00\\x01\\xff').fetchval() == b'\\x00\\x01\\xff')\n");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    for (const char* expected : {"money $1,234.50", "bytes True"})
      EXPECT_TRUE(contains(result.output, expected)) << expected << "\n" << result.output;
  }
}

// ---- Parameter arrays with data at execution ---------------------------------

// Every row of a parameter array whose values are sent at execution counts
// as processed, and each row's value is stored.
TEST_F(Sql92AppFaults, ParamsProcessedCountsEveryRowSentAtExecution) {
  struct Case {
    SQLULEN rows;
    bool prepared;
  };
  const Case cases[] = {{2, false}, {1, true}, {3, true}};
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    const std::string table = std::string(kSchema) + ".dae_rows_" + dsn;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.rows) + (c.prepared ? " rows prepared" : " rows direct"));
      run(s, "DROP TABLE IF EXISTS " + table);
      run(s, "CREATE TABLE " + table + " (id integer, t text)");
      std::vector<SQLINTEGER> ids(c.rows);
      std::vector<SQLLEN> atExec(c.rows, SQL_LEN_DATA_AT_EXEC(0));
      std::vector<SQLUSMALLINT> status(c.rows, 99);
      for (SQLULEN r = 0; r < c.rows; ++r) ids[r] = static_cast<SQLINTEGER>(r + 1);
      SQLULEN processed = 99;
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAMSET_SIZE, number(c.rows)), SQL_SUCCESS);
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAM_STATUS_PTR, status.data()), SQL_SUCCESS);
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed), SQL_SUCCESS);
      char token = 't';
      ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids.data(), 0, nullptr), SQL_SUCCESS);
      ASSERT_EQ(s.bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0, &token, 0, atExec.data()),
                SQL_SUCCESS);
      const std::string sql = "INSERT INTO " + table + " VALUES (?, ?)";
      SQLRETURN rc;
      if (c.prepared) {
        ASSERT_EQ(s.prepare(sql), SQL_SUCCESS) << s.diagnostic();
        rc = s.execute();
      } else {
        rc = s.exec(sql);
      }
      ASSERT_EQ(rc, SQL_NEED_DATA) << s.diagnostic();
      SQLPOINTER got = nullptr;
      for (SQLULEN r = 0; r < c.rows; ++r) {
        ASSERT_EQ(s.call<decltype(SQLParamData)>("SQLParamData", s.stmt(), &got), SQL_NEED_DATA) << s.diagnostic();
        const std::string value = "row " + std::to_string(r + 1);
        ASSERT_EQ(s.call<decltype(SQLPutData)>("SQLPutData", s.stmt(), const_cast<char*>(value.c_str()),
                                               SQLLEN{SQL_NTS}),
                  SQL_SUCCESS)
            << s.diagnostic();
      }
      ASSERT_TRUE(SQL_SUCCEEDED(s.call<decltype(SQLParamData)>("SQLParamData", s.stmt(), &got))) << s.diagnostic();
      EXPECT_EQ(processed, c.rows);
      for (SQLUSMALLINT st : status) EXPECT_EQ(st, SQL_PARAM_SUCCESS);
      s.reset();
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAMSET_SIZE, number(1)), SQL_SUCCESS);
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAM_STATUS_PTR, nullptr), SQL_SUCCESS);
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr), SQL_SUCCESS);
      std::string expected;
      for (SQLULEN r = 1; r <= c.rows; ++r)
        expected += (r > 1 ? "," : "") + std::to_string(r) + "|row " + std::to_string(r);
      ASSERT_TRUE(SQL_SUCCEEDED(s.exec("SELECT id, t FROM " + table + " ORDER BY id"))) << s.diagnostic();
      EXPECT_EQ(rows_of(s), expected);
    }
    // A query with a two-row array, its values sent at execution or bound:
    // a result per row.
    for (bool atExecution : {true, false}) {
      SCOPED_TRACE(atExecution ? "query, values at execution" : "query, values bound");
      SQLULEN processed = 99;
      char values[2][8] = {"row 1", "row 3"};
      SQLLEN lengths[2] = {SQL_NTS, SQL_NTS};
      if (atExecution) lengths[0] = lengths[1] = SQL_LEN_DATA_AT_EXEC(0);
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAMSET_SIZE, number(2)), SQL_SUCCESS);
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed), SQL_SUCCESS);
      ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, values, 8, lengths), SQL_SUCCESS);
      SQLRETURN rc = s.exec("SELECT id FROM " + table + " WHERE t = ?");
      SQLPOINTER got = nullptr;
      for (int row = 0; atExecution && row < 2; ++row) {
        ASSERT_EQ(rc, SQL_NEED_DATA) << s.diagnostic();
        ASSERT_EQ(s.call<decltype(SQLParamData)>("SQLParamData", s.stmt(), &got), SQL_NEED_DATA) << s.diagnostic();
        ASSERT_EQ(s.call<decltype(SQLPutData)>("SQLPutData", s.stmt(), values[row], SQLLEN{SQL_NTS}), SQL_SUCCESS);
        if (row == 1) rc = s.call<decltype(SQLParamData)>("SQLParamData", s.stmt(), &got);
      }
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << s.diagnostic();
      EXPECT_EQ(processed, SQLULEN{2});
      std::string results;
      do {
        results += "[" + rows_of(s, false) + "]";
      } while (SQL_SUCCEEDED(s.call<decltype(SQLMoreResults)>("SQLMoreResults", s.stmt())));
      EXPECT_EQ(results, "[1][3]");
      EXPECT_EQ(processed, SQLULEN{2});
      s.reset();
    }
  }
}

// ---- Generated cursor names ----------------------------------------------------

// A statement's generated cursor name begins with "SQL_CUR", differs from
// every other statement's, and names the server cursor of its query.
TEST_F(Sql92AppFaults, GeneratedCursorNamesBeginWithSqlCur) {
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    SQLHSTMT other = SQL_NULL_HSTMT;
    ASSERT_EQ(s.call<decltype(SQLAllocHandle)>("SQLAllocHandle", SQL_HANDLE_STMT, s.dbc(), &other), SQL_SUCCESS);
    std::string names[2];
    for (int i = 0; i < 2; ++i) {
      SQLCHAR name[64] = "";
      SQLSMALLINT length = 0;
      ASSERT_EQ(s.call<decltype(SQLGetCursorName)>("SQLGetCursorName", i == 0 ? s.stmt() : other, name,
                                                   SQLSMALLINT{sizeof name}, &length),
                SQL_SUCCESS);
      names[i] = reinterpret_cast<char*>(name);
      EXPECT_EQ(names[i].rfind("SQL_CUR", 0), 0u) << names[i];
      EXPECT_EQ(length, static_cast<SQLSMALLINT>(names[i].size()));
      EXPECT_LE(names[i].size(), 32u);
    }
    EXPECT_NE(names[0], names[1]);
    s.call<decltype(SQLFreeHandle)>("SQLFreeHandle", SQL_HANDLE_STMT, other);
  }
}

// ---- COPY through the client ----------------------------------------------------

// COPY FROM STDIN and TO STDOUT are refused before they reach the server,
// with a message naming the statement; the connection stays usable and the
// table unchanged. A COPY between server files is the server's to judge.
TEST_F(Sql92AppFaults, CopyThroughTheClientIsRefusedByName) {
  const std::string table = std::string(kSchema) + ".copied";
  const std::string texts[] = {
      "COPY " + table + " FROM STDIN",
      "copy " + table + " (id) from stdin with (format csv)",
      "COPY " + table + " TO STDOUT",
      "COPY (SELECT 'stdin' AS word) TO stdout",
      "INSERT INTO " + table + " VALUES (9); COPY " + table + " FROM STDIN",
  };
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    run(s, "DROP TABLE IF EXISTS " + table);
    run(s, "CREATE TABLE " + table + " (id integer)");
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      EXPECT_EQ(s.exec(text), SQL_ERROR);
      const std::string diagnostic = s.diagnostic();
      EXPECT_TRUE(contains(diagnostic, "HYC00")) << diagnostic;
      EXPECT_TRUE(contains(diagnostic, "COPY FROM STDIN and COPY TO STDOUT are not supported")) << diagnostic;
      EXPECT_TRUE(contains(diagnostic, text.substr(0, 20))) << diagnostic;
      s.reset();
      EXPECT_EQ(s.texts("SELECT count(*) FROM " + table), std::vector<std::string>{"0"});
    }
    // Words in literals and names are no COPY.
    EXPECT_EQ(s.texts("SELECT 'copy t from stdin' AS stdin"), std::vector<std::string>{"copy t from stdin"});
  }
}

// ---- Integer attributes read into 4-byte variables ------------------------------

// An SQLULEN attribute read with SQL_IS_UINTEGER or SQL_IS_INTEGER fills 4
// bytes and leaves the variable next to it alone; read without either it
// fills its own width. (A value beyond 32 bits: tests/odbc.)
TEST_F(Sql92AppFaults, IntegerAttributesFitTheVariableTheCallerNames) {
  struct Case {
    bool connection;
    SQLINTEGER attribute;
    SQLULEN set;  // the value set first (0: none)
  };
  const Case cases[] = {
      {false, SQL_ATTR_ASYNC_ENABLE, 0},   {false, SQL_ATTR_MAX_ROWS, 1234},
      {false, SQL_ATTR_QUERY_TIMEOUT, 0},  {false, SQL_ATTR_KEYSET_SIZE, 0},
      {false, SQL_ATTR_PARAMSET_SIZE, 7},  {false, SQL_ATTR_MAX_LENGTH, 0},
      {false, SQL_ATTR_CURSOR_TYPE, 0},    {true, SQL_ATTR_ASYNC_ENABLE, 0},
      {true, SQL_ATTR_AUTOCOMMIT, 0},
  };
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    auto get = [&](const Case& c, void* into, SQLINTEGER bufferLength) {
      return c.connection ? s.call<decltype(SQLGetConnectAttr)>("SQLGetConnectAttr", s.dbc(), c.attribute, into,
                                                                bufferLength, static_cast<SQLINTEGER*>(nullptr))
                          : s.call<decltype(SQLGetStmtAttr)>("SQLGetStmtAttr", s.stmt(), c.attribute, into,
                                                             bufferLength, static_cast<SQLINTEGER*>(nullptr));
    };
    for (const Case& c : cases) {
      SCOPED_TRACE("attribute " + std::to_string(c.attribute) + (c.connection ? " of the connection" : ""));
      if (c.set) {
        ASSERT_TRUE(SQL_SUCCEEDED(s.set_attr(c.attribute, number(c.set)))) << s.diagnostic();
      }
      SQLULEN wide = 0;  // an SQLUINTEGER attribute fills its lower half
      ASSERT_EQ(get(c, &wide, 0), SQL_SUCCESS) << s.diagnostic();
      for (SQLINTEGER kind : {SQLINTEGER{SQL_IS_UINTEGER}, SQLINTEGER{SQL_IS_INTEGER}}) {
        struct {
          SQLUINTEGER value;
          SQLUINTEGER neighbour;
        } pair{0xa5a5a5a5u, 0xa5a5a5a5u};
        ASSERT_EQ(get(c, &pair.value, kind), SQL_SUCCESS) << s.diagnostic();
        EXPECT_EQ(pair.value, wide);
        EXPECT_EQ(pair.neighbour, 0xa5a5a5a5u);
      }
    }
  }
}

}  // namespace
