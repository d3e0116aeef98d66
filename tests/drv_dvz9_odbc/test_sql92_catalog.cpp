// The SQL-92 drivers' catalog functions, type information, information
// answers, option clamps and initial-SQL file against the PostgreSQL test
// server: pyodbc through both drivers over the fixture schema, a table
// whose name holds a quote, isql's help listings, SQLSetStmtAttr on the
// loaded library, and a data source that names an initial-SQL file.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/pg_server_facts.h"
#include "tests/support/run_command.h"
#include "tests/drv_dvz9_odbc/sql92_fixture.h"
#include "tests/support/temp_dir.h"

namespace KV_TEST_FILE_ID {

using namespace kv::test::sql92;

using kv::test::built_library;
using kv::test::IniKeys;
using kv::test::OdbcConfig;

// Names the schema that SetUp fills and that the tests reach through SCRA and SCRW. It is spliced
// unquoted into SQL and into a quoted Python string, so it has to stay a plain lower-case
// identifier.
constexpr const char* kSchema = "s92_cat";

// Gives every test five freshly written data sources. Names starting with CAT point at the fixture
// database and those starting with SCR at the scratch one. The ending A or W picks the narrow or
// the wide driver, and INITA is SCRA's setup plus an initial-SQL file.
class Sql92Catalog : public ::testing::Test {
 protected:
  // libodbc stays loaded for the whole process: its configuration cache
  // lives as long as the library.
  static const kv::test::LoadedLibrary& driver_manager() {
    // Created on the first call, so a test that just starts programs does not load the library
    // into this process. The object is held by pointer and not deleted, so no destructor runs for
    // it at exit.
    static const auto* dm = new kv::test::LoadedLibrary("libodbc.so.2");
    return *dm;
  }

  // Runs before each test, against a database that keeps its tables between tests. That is why the
  // tables are made with IF NOT EXISTS: a second run has to succeed on what the first one left.
  void SetUp() override {
    // A fatal failure here ends SetUp, and gtest then skips the test body, so neither goes on to
    // use facts() without a server.
    ASSERT_TRUE(kv::test::pg_server_facts()) << "no PostgreSQL test server: run through ctest";
    const auto& f = facts();
    add_drivers(config);
    const IniKeys fixture = server_keys(f.database);
    const IniKeys scratch = server_keys(f.scratch_database);
    config.add_dsn("CATA", "KV SQL92 A", fixture);
    config.add_dsn("CATW", "KV SQL92 W", fixture);
    config.add_dsn("SCRA", "KV SQL92 A", scratch);
    config.add_dsn("SCRW", "KV SQL92 W", scratch);
    // Copied from the scratch keys, so that INITA differs from SCRA in the InitialSQL key alone.
    IniKeys init = scratch;
    // The key gives the path without an extension, while the file written below is setup.sql. The
    // initial-SQL test passes only if the driver gets from the one name to the other.
    init.push_back({"InitialSQL", (initDir.path() / "setup").string()});
    config.add_dsn("INITA", "KV SQL92 A", init);
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before any test connects.
    std::ofstream(initDir.path() / "setup.sql")
        << "SET application_name = 'kv initial';\n"
           "CREATE TEMP TABLE init_marker (x integer);\n"
           "INSERT INTO init_marker VALUES (42);\n";
    // A table whose name holds a quote, and a two-column unique key.
    auto made = run_as_admin(schema_sql(kSchema) +
                        "CREATE TABLE IF NOT EXISTS " + kSchema + ".\"o'hara\" (k1 integer NOT NULL, "
                        "k2 integer NOT NULL, note varchar(10), UNIQUE (k1, k2))\n"
                        "GRANT SELECT ON " + kSchema + ".\"o'hara\" TO \"" + f.user + "\"\n"
                        "CREATE TABLE IF NOT EXISTS " + kSchema + ".long_types (t text, v20 varchar(20), "
                        "vu varchar, b bytea)\n"
                        "GRANT SELECT ON " + kSchema + ".long_types TO \"" + f.user + "\"\n");
    ASSERT_EQ(made.exit_code, 0) << made.output;
  }

  // The settings object stays in scope until the program has finished, because the return value is
  // computed before locals are destroyed.
  kv::test::CommandResult run(const std::vector<std::string>& argv, const std::string& input = "") {
    kv::test::SanitizerRuntimeForPrograms settings;
    return kv::test::run_command(argv, input);
  }

  // Runs a pyodbc script with `dsn` and `conn` defined; prints what it prints.
  std::string python(const std::string& dsn, const std::string& body) {
    // The user and password go unescaped into a single-quoted Python string that is also a
    // connection string, so a quote, backslash or semicolon in them would break the script. The
    // body follows at top level and must start unindented.
    const std::string script = "import pyodbc\nconn = pyodbc.connect('DSN=" + dsn + ";UID=" + facts().user +
                               ";PWD=" + facts().password + "', autocommit=True)\ncur = conn.cursor()\n" + body;
    auto result = run({kv::test::kDebianPython, "-c", script});
    // An uncaught Python exception gives a non-zero exit code and fails here. ASSERT cannot be
    // used in a function that returns a value, so the output is still handed back and the caller's
    // own checks run on it.
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
  }

  kv::test::TempDir initDir;
  OdbcConfig config;
};

// One line of rows per catalog call; the same through both drivers.
TEST_F(Sql92Catalog, PyodbcCatalogCallsAnswerTheFixture) {
  // show cuts each row to its first n columns, or keeps them all when n is None. The backslashes
  // shrink twice: four in C++ are two in Python and one at the driver. So 'escaped' asks for a
  // literal underscore and finds staff_view, while the bare underscore in 'pattern' matches any
  // one character and finds staffXview too.
  const std::string script =
      "def show(name, rows, n=None):\n"
      "    print(name, [tuple(r)[:n] for r in rows])\n"
      "show('tables', cur.tables(schema='kvtest'), 4)\n"
      "show('views', cur.tables(schema='kvtest', tableType='VIEW'), 4)\n"
      "show('escaped', cur.tables(table='staff\\\\_view', schema='kvtest'), 3)\n"
      "show('pattern', cur.tables(table='staff_view', schema='kvtest'), 3)\n"
      "show('columns', [(r.column_name, r.data_type, r.column_size, r.nullable, r.ordinal_position) "
      "for r in cur.columns(table='region_office', schema='kvtest')])\n"
      "show('pk', cur.primaryKeys('region_office', schema='kvtest'))\n"
      "show('fk', [(r.pkcolumn_name, r.fkcolumn_name, r.key_seq, r.fk_name) "
      "for r in cur.foreignKeys(table='region_office', schema='kvtest')])\n"
      "show('stats', [(r.index_name, r.non_unique, r.column_name, r.asc_or_desc) "
      "for r in cur.statistics('staff', schema='kvtest', unique=False)])\n"
      "print('unique', [r.index_name for r in cur.statistics('staff', schema='kvtest', unique=True)])\n"
      "show('rowid', [(r.column_name, r.data_type) for r in cur.rowIdColumns('staff', schema='kvtest')])\n"
      "show('rowver', cur.rowVerColumns('staff', schema='kvtest'))\n"
      "show('procs', cur.procedures(schema='kvtest'), 3)\n"
      "show('proccols', [(r.procedure_name, r.column_name, r.column_type, r.data_type) "
      "for r in cur.procedureColumns(schema='kvtest', procedure='raise_salary')])\n"
      "show('types', [(r.type_name, r.data_type) for r in cur.getTypeInfo(pyodbc.SQL_TYPE_DATE)])\n"
      "print('typecount', len(cur.getTypeInfo().fetchall()))\n"
      "print('info', conn.getinfo(pyodbc.SQL_IDENTIFIER_QUOTE_CHAR), conn.getinfo(pyodbc.SQL_SEARCH_PATTERN_ESCAPE),"
      " conn.getinfo(pyodbc.SQL_MAX_TABLE_NAME_LEN), conn.getinfo(pyodbc.SQL_DEFAULT_TXN_ISOLATION),"
      " conn.getinfo(pyodbc.SQL_TXN_ISOLATION_OPTION), conn.getinfo(pyodbc.SQL_NULL_COLLATION),"
      " conn.getinfo(pyodbc.SQL_DATABASE_NAME), conn.getinfo(pyodbc.SQL_DRIVER_NAME))\n";
  // Holds what differs between the two drivers; the rest of the expected output is shared.
  struct Case {
    const char* dsn;
    const char* nameType;  // how a varchar column is typed
    const char* library;
    // The number of rows SQLGetTypeInfo returns when asked for all types.
    int typeCount;
  };
  // 12 is SQL_VARCHAR and -9 is SQL_WVARCHAR, the type codes the narrow and the wide driver give
  // for the same varchar column.
  for (const Case& c : {Case{"CATA", "12", "libkvsql92a.so", 14}, Case{"CATW", "-9", "libkvsql92w.so", 14}}) {
    SCOPED_TRACE(c.dsn);
    const std::string out = python(c.dsn, script);
    // The leading None is the catalog column, which comes back null. For 'country' the code
    // follows nameType: 12 goes with 1 (SQL_CHAR), -9 with -8 (SQL_WCHAR). In 'stats' a 0 marks a
    // unique index and D a descending column. In 'proccols' 1 is an input and 4 an output
    // parameter. In 'info' 2 is read committed, and 15 is 1+2+4+8, the bits of all four isolation
    // levels.
    const std::string expected[] = {
        "tables [(None, 'kvtest', 'all_types', 'TABLE'), (None, 'kvtest', 'region_office', 'TABLE'), "
        "(None, 'kvtest', 'staff', 'TABLE'), (None, 'kvtest', 'staffXview', 'TABLE'), "
        "(None, 'kvtest', 'staff_view', 'VIEW')]",
        "views [(None, 'kvtest', 'staff_view', 'VIEW')]",
        "escaped [(None, 'kvtest', 'staff_view')]",
        "pattern [(None, 'kvtest', 'staffXview'), (None, 'kvtest', 'staff_view')]",
        "columns [('country', " + std::string(c.nameType == std::string("12") ? "1" : "-8") +
            ", 2, 0, 1), ('office_no', 5, 5, 0, 2), ('city', " + c.nameType + ", 30, 1, 3)]",
        "pk [(None, 'kvtest', 'region_office', 'country', 1, 'region_office_pkey'), "
        "(None, 'kvtest', 'region_office', 'office_no', 2, 'region_office_pkey')]",
        "fk [('country', 'country', 1, 'staff_office_fk'), ('office_no', 'office_no', 2, 'staff_office_fk')]",
        "stats [('staff_badge_ux', 0, 'badge', 'A'), ('staff_pkey', 0, 'staff_id', 'A'), "
        "('staff_name_ix', 1, 'name', 'D')]",
        "unique ['staff_badge_ux', 'staff_pkey']",
        "rowid [('staff_id', 4)]",
        "rowver []",
        "procs [(None, 'kvtest', 'raise_salary'), (None, 'kvtest', 'staff_count')]",
        "proccols [('raise_salary', 'p_staff', 1, 4), ('raise_salary', 'p_percent', 1, 3), "
        "('raise_salary', 'p_new_salary', 4, 3)]",
        "types [('date', 91)]",
        "typecount " + std::to_string(c.typeCount),
        std::string("info \" \\ 63 2 15 0 kvdb ") + c.library,
    };
    // The added newline ties the match to the end of a printed line, so an extra row at the end of
    // a list fails. The checks are not fatal, so one run reports every line that differs.
    for (const std::string& line : expected) EXPECT_TRUE(contains(out, line + "\n")) << line << "\n---\n" << out;
  }
}

// Passes names that would end a quoted SQL literal early if they were pasted in as they stand. The
// real table has to be found, and the two made-up names have to match nothing.
TEST_F(Sql92Catalog, ANameHoldingAQuoteIsFoundAndNeverBreaksTheQuery) {
  // In 'id', r[8] is the ninth column, one past the eight that ODBC defines for SQLSpecialColumns;
  // here it is expected to number the key's columns from 0. The last name reaches the driver as
  // x\' OR 1=1 --, a backslash right before the quote, which tests pattern escaping and quoting
  // together. The last two calls give no schema, so a condition that became true would list tables
  // from anywhere.
  const std::string script = std::string("s = '") + kSchema + "'\n" +
                             "print('t', [r.table_name for r in cur.tables(table=\"o'hara\", schema=s)])\n"
                             "print('c', [r.column_name for r in cur.columns(table=\"o'hara\", schema=s)])\n"
                             "print('id', [(r.column_name, r[8]) for r in cur.rowIdColumns(\"o'hara\", schema=s)])\n"
                             "print('inj', cur.tables(table=\"x' OR '1'='1\").fetchall())\n"
                             "print('bs', cur.tables(table=\"x\\\\' OR 1=1 --\").fetchall())\n";
  // The table with the quote is in the scratch database, hence these two data sources.
  for (const char* dsn : {"SCRA", "SCRW"}) {
    SCOPED_TRACE(dsn);
    const std::string out = python(dsn, script);
    // Python prints a string in double quotes when it holds a single quote, so this name looks
    // different from those in the next line.
    EXPECT_TRUE(contains(out, "t [\"o'hara\"]\n")) << out;
    EXPECT_TRUE(contains(out, "c ['k1', 'k2', 'note']\n")) << out;
    // The unique key over two columns is the best row identifier.
    EXPECT_TRUE(contains(out, "id [('k1', 0), ('k2', 1)]\n")) << out;
    // Had the quote closed the literal, '1'='1' would hold for every row and the list would not be
    // empty.
    EXPECT_TRUE(contains(out, "inj []\n")) << out;
    EXPECT_TRUE(contains(out, "bs []\n")) << out;
  }
}

TEST_F(Sql92Catalog, IsqlHelpListsTablesAndColumns) {
  // isql calls the narrow functions and iusql the wide ones, so each is paired with the data
  // source of the matching driver.
  for (const char* program : {"isql", "iusql"}) {
    SCOPED_TRACE(program);
    // The program name is compared as a std::string, by content; comparing two const char pointers
    // would compare addresses.
    auto tables = run({program, "-v", program == std::string("isql") ? "CATA" : "CATW", facts().user,
                       facts().password},
                      "help\nhelp staff\n");
    EXPECT_EQ(tables.exit_code, 0) << tables.output;
    // The table names come from the plain help, while badge, salary and varchar need the column
    // listing of help staff. One list therefore covers both commands.
    for (const char* part : {"region_office", "staff_view", "staffXview", "badge", "salary", "varchar"})
      EXPECT_TRUE(contains(tables.output, part)) << part << "\n" << tables.output;
  }
}

TEST_F(Sql92Catalog, TheInitialSqlFileRunsAfterConnect) {
  // A temporary table and a session setting are both visible only in the session that made them.
  // Finding them shows that the file ran on this very connection and not on another one.
  const std::string out = python("INITA",
                                 "print('marker', cur.execute('SELECT x FROM init_marker').fetchall())\n"
                                 "print('name', cur.execute(\"SELECT current_setting('application_name')\").fetchone()[0])\n");
  // pyodbc prints its own Row type with a space after the comma, as (42, ), unlike the plain
  // tuples that the catalog script prints.
  EXPECT_TRUE(contains(out, "marker [(42, )]\n")) << out;
  EXPECT_TRUE(contains(out, "name kv initial\n")) << out;
}

// SQLColumns types text, varchar without a limit and bytea as a query's
// result describes them (long types of the server's largest size), and
// SQLGetTypeInfo offers those types under names a column can be made with.
// Through the Driver Manager, so that the wide driver answers too.
TEST_F(Sql92Catalog, ColumnsAndTypeInfoTellTheTypesResultsDescribe) {
  const kv::test::LoadedLibrary& dm = driver_manager();
  // decltype takes the signature from the ODBC headers without using the function itself, so the
  // address comes from the loaded library and not from one linked into the test.
  auto alloc = dm.function<decltype(SQLAllocHandle)>("SQLAllocHandle");
  auto set_env = dm.function<decltype(SQLSetEnvAttr)>("SQLSetEnvAttr");
  auto driver_connect = dm.function<decltype(SQLDriverConnect)>("SQLDriverConnect");
  auto exec = dm.function<decltype(SQLExecDirect)>("SQLExecDirect");
  auto describe = dm.function<decltype(SQLDescribeCol)>("SQLDescribeCol");
  auto columns = dm.function<decltype(SQLColumns)>("SQLColumns");
  auto type_info = dm.function<decltype(SQLGetTypeInfo)>("SQLGetTypeInfo");
  auto fetch = dm.function<decltype(SQLFetch)>("SQLFetch");
  auto get_data = dm.function<decltype(SQLGetData)>("SQLGetData");
  auto close = dm.function<decltype(SQLFreeStmt)>("SQLFreeStmt");
  auto free_handle = dm.function<decltype(SQLFreeHandle)>("SQLFreeHandle");
  auto disconnect = dm.function<decltype(SQLDisconnect)>("SQLDisconnect");
  // This is 2 to the power 30 less one, which still fits the 32-bit SQLINTEGER that the sizes are
  // read into below.
  constexpr SQLLEN kLong = 1073741823;
  // One entry per column of long_types, in the order the table declares them. Both loops below
  // match rows to entries by position, so a column added in SetUp needs its entry at the same
  // place.
  struct Column {
    const char* name;
    // The type expected from SCRA and from SCRW. Binary data has no wide form, so bytea has the
    // same type in both.
    SQLSMALLINT narrowType, wideType;
    SQLLEN size;
    // False for v20: its size must be 20 in SQLColumns, but it is not compared with the size the
    // query reports.
    bool sizeAsDescribed;  // COLUMN_SIZE equals the described size
    const char* typeName;
  };
  const Column expected[] = {
      {"t", SQL_LONGVARCHAR, SQL_WLONGVARCHAR, kLong, true, "text"},
      {"v20", SQL_VARCHAR, SQL_WVARCHAR, 20, false, "varchar"},
      {"vu", SQL_LONGVARCHAR, SQL_WLONGVARCHAR, kLong, true, "text"},
      {"b", SQL_LONGVARBINARY, SQL_LONGVARBINARY, kLong, true, "bytea"},
  };
  struct TypeRow {
    SQLSMALLINT type;
    const char* name;  // nullptr: no row
  };
  struct Driver {
    const char* dsn;
    bool wide;
    std::vector<TypeRow> types;
  };
  // The wide driver lists text under the narrow and the wide long type. The narrow driver has no
  // row for the wide one.
  const Driver drivers[] = {
      {"SCRA", false, {{SQL_LONGVARCHAR, "text"}, {SQL_LONGVARBINARY, "bytea"}, {SQL_WLONGVARCHAR, nullptr}}},
      {"SCRW", true,
       {{SQL_LONGVARCHAR, "text"}, {SQL_LONGVARBINARY, "bytea"}, {SQL_WLONGVARCHAR, "text"}}},
  };
  for (const Driver& d : drivers) {
    SCOPED_TRACE(d.dsn);
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ASSERT_EQ(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    // The version has to be set before a connection handle is allocated; the Driver Manager
    // refuses the allocation otherwise. The number travels in the pointer argument itself.
    ASSERT_EQ(set_env(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
    ASSERT_EQ(alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    const std::string in = std::string("DSN=") + d.dsn + ";UID=" + facts().user + ";PWD=" + facts().password;
    SQLSMALLINT length = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(
        driver_connect(dbc, nullptr, sql_text(in), SQL_NTS, nullptr, 0, &length, SQL_DRIVER_NOPROMPT)));
    ASSERT_EQ(alloc(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);

    // What a query's result says of each column.
    ASSERT_TRUE(SQL_SUCCEEDED(exec(stmt, sql_text(std::string("SELECT * FROM ") + kSchema + ".long_types"), SQL_NTS)));
    // Entry 0 belongs to column 1. The SELECT * lists columns in table order, so these entries
    // line up with expected and with the rows SQLColumns returns. The table needs no rows for
    // this.
    std::vector<std::pair<SQLSMALLINT, SQLULEN>> described;
    for (SQLUSMALLINT i = 1; i <= std::size(expected); ++i) {
      SQLCHAR name[64] = "";
      SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      ASSERT_EQ(describe(stmt, i, name, sizeof name, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
      described.emplace_back(type, size);
    }
    // The cursor has to be closed before the same statement can run a catalog function; an open
    // one gives an invalid cursor state.
    close(stmt, SQL_CLOSE);

    // What SQLColumns says of them.
    ASSERT_EQ(columns(stmt, nullptr, 0, sql_text(kSchema), SQL_NTS, sql_text("long_types"), SQL_NTS, nullptr, 0),
              SQL_SUCCESS);
    // The null catalog and column arguments above set no restriction. Schema and table are search
    // patterns in which an underscore matches any character, so the row checks also guard against
    // a second table that happens to fit.
    size_t row = 0;
    while (SQL_SUCCEEDED(fetch(stmt))) {
      // Fatal, because the next line indexes expected: a fifth row must stop the test before it
      // reads past the end.
      ASSERT_LT(row, std::size(expected));
      const Column& e = expected[row];
      SCOPED_TRACE(e.name);
      char name[64] = "", typeName[64] = "";
      SQLSMALLINT dataType = 0;
      SQLINTEGER columnSize = 0;
      SQLLEN indicator = 0;
      // Columns 4 to 7 are the name, the data type, the type name and the size. They are read in
      // rising order, since ODBC does not oblige a driver to go back to an earlier column.
      get_data(stmt, 4, SQL_C_CHAR, name, sizeof name, &indicator);
      get_data(stmt, 5, SQL_C_SSHORT, &dataType, 0, &indicator);
      // Checked at once, because the next SQLGetData call overwrites the indicator.
      EXPECT_NE(indicator, SQL_NULL_DATA);
      get_data(stmt, 6, SQL_C_CHAR, typeName, sizeof typeName, &indicator);
      get_data(stmt, 7, SQL_C_SLONG, &columnSize, 0, &indicator);
      EXPECT_STREQ(name, e.name);
      EXPECT_EQ(dataType, d.wide ? e.wideType : e.narrowType);
      // Compares the catalog with the query's own description, so the two cannot drift apart even
      // if both expected types were edited.
      EXPECT_EQ(dataType, described[row].first);
      EXPECT_EQ(columnSize, e.size);
      if (e.sizeAsDescribed) {
        EXPECT_EQ(static_cast<SQLULEN>(columnSize), described[row].second);
      }
      EXPECT_STREQ(typeName, e.typeName);
      ++row;
    }
    // Catches missing rows, including an empty result for which the loop body above did not run at
    // all.
    EXPECT_EQ(row, std::size(expected));
    close(stmt, SQL_CLOSE);

    // SQLGetTypeInfo of each long type: the name a column of it is made with.
    for (const TypeRow& t : d.types) {
      SCOPED_TRACE(t.type);
      ASSERT_EQ(type_info(stmt, t.type), SQL_SUCCESS);
      struct Listed {
        std::string name;
        SQLSMALLINT dataType, sqlDataType;
        SQLINTEGER size;
      };
      // The rows are collected first and judged after the cursor is closed, so the early continue
      // below leaves the statement ready for the next type.
      std::vector<Listed> rows;
      while (SQL_SUCCEEDED(fetch(stmt))) {
        char name[64] = "";
        SQLSMALLINT dataType = 0, sqlDataType = 0;
        SQLINTEGER size = 0;
        // The two type columns have their own indicators, because the shared one is overwritten by
        // later reads before the checks run.
        SQLLEN indicator = 0, typeIndicator = 0, sqlTypeIndicator = 0;
        get_data(stmt, 1, SQL_C_CHAR, name, sizeof name, &indicator);
        get_data(stmt, 2, SQL_C_SSHORT, &dataType, 0, &typeIndicator);
        get_data(stmt, 3, SQL_C_SLONG, &size, 0, &indicator);
        // Column 16 is SQL_DATA_TYPE. It differs from DATA_TYPE for date and time types, so for
        // these long types both must be equal.
        get_data(stmt, 16, SQL_C_SSHORT, &sqlDataType, 0, &sqlTypeIndicator);
        EXPECT_NE(typeIndicator, SQL_NULL_DATA);
        EXPECT_NE(sqlTypeIndicator, SQL_NULL_DATA);
        rows.push_back({name, dataType, sqlDataType, size});
      }
      close(stmt, SQL_CLOSE);
      // A type the driver does not offer is still a successful call, with an empty result.
      if (!t.name) {
        EXPECT_TRUE(rows.empty());
        continue;
      }
      // Fatal because rows[0] is read next. A second row would leave an application unsure which
      // name to create a column with.
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].name, t.name);
      EXPECT_EQ(rows[0].dataType, t.type);
      EXPECT_EQ(rows[0].sqlDataType, t.type);
      EXPECT_EQ(rows[0].size, kLong);
    }
    // Handles go from the inside out: a connection must be disconnected before it can be freed,
    // and the environment goes after its connections.
    free_handle(SQL_HANDLE_STMT, stmt);
    disconnect(dbc);
    free_handle(SQL_HANDLE_DBC, dbc);
    free_handle(SQL_HANDLE_ENV, env);
  }
}

// Values above a ceiling come back at the ceiling with 01S02.
TEST_F(Sql92Catalog, OptionClampsAnswerOptionValueChanged) {
  // Loads the driver itself instead of the Driver Manager, so return codes and diagnostics come
  // straight from it.
  kv::test::LoadedLibrary lib(built_library("drivers/libkvsql92a.so"));
  auto alloc = lib.function<decltype(SQLAllocHandle)>("SQLAllocHandle");
  auto set_env = lib.function<decltype(SQLSetEnvAttr)>("SQLSetEnvAttr");
  auto driver_connect = lib.function<decltype(SQLDriverConnect)>("SQLDriverConnect");
  auto set_attr = lib.function<decltype(SQLSetStmtAttr)>("SQLSetStmtAttr");
  auto get_attr = lib.function<decltype(SQLGetStmtAttr)>("SQLGetStmtAttr");
  auto diag = lib.function<decltype(SQLGetDiagRec)>("SQLGetDiagRec");
  auto free_handle = lib.function<decltype(SQLFreeHandle)>("SQLFreeHandle");
  auto disconnect = lib.function<decltype(SQLDisconnect)>("SQLDisconnect");
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  ASSERT_EQ(set_env(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);
  ASSERT_EQ(alloc(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  // A non-const string, because SQLDriverConnect takes a mutable pointer; data() ends in a null
  // character, as SQL_NTS requires.
  std::string in = "DSN=CATA;UID=" + facts().user + ";PWD=" + facts().password;
  SQLSMALLINT length = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(driver_connect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, nullptr,
                                           0, &length, SQL_DRIVER_NOPROMPT)));
  ASSERT_EQ(alloc(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  struct Case {
    SQLINTEGER attribute;
    SQLULEN requested, granted;
  };
  // Asking for 500 rows must yield 100 with a warning. Asking for 50 on the same statement must
  // then yield 50 with plain success, which also shows that the earlier clamp does not stick.
  for (const Case& c : {Case{SQL_ATTR_ROW_ARRAY_SIZE, 500, 100}, Case{SQL_ATTR_ROW_ARRAY_SIZE, 50, 50}}) {
    SCOPED_TRACE(c.requested);
    SQLRETURN rc = set_attr(stmt, c.attribute, reinterpret_cast<SQLPOINTER>(c.requested), 0);
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    SQLCHAR message[256];
    SQLSMALLINT ml = 0;
    if (c.requested != c.granted) {
      EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
      // Read before SQLGetStmtAttr is called, since another call on the handle discards the
      // diagnostics of the previous one.
      diag(SQL_HANDLE_STMT, stmt, 1, state, &native, message, sizeof message, &ml);
      EXPECT_STREQ(reinterpret_cast<char*>(state), "01S02");
    } else {
      EXPECT_EQ(rc, SQL_SUCCESS);
    }
    // This attribute is written as a full SQLULEN; a narrower variable would be overrun.
    SQLULEN value = 0;
    EXPECT_EQ(get_attr(stmt, c.attribute, &value, sizeof value, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, c.granted);
  }
  free_handle(SQL_HANDLE_STMT, stmt);
  disconnect(dbc);
  free_handle(SQL_HANDLE_DBC, dbc);
  free_handle(SQL_HANDLE_ENV, env);
}

}  // namespace
