// The SQL-92 drivers keeping the work applications hand them, through
// pyodbc against the PostgreSQL test server: transactions (autocommit set
// before the connect, switched on and off, statements that refuse to run
// inside a transaction, BEGIN/COMMIT/ROLLBACK sent as text) and statements
// whose first word does not say whether they return rows.
//
// Each script prints one "name=value" line per check; the test compares
// the lines with a table of expected values.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/drv_dvz9_odbc/sql92_fixture.h"
#include "tests/support/odbc_config.h"
#include "tests/support/pg_server_facts.h"
#include "tests/support/run_command.h"

namespace KV_TEST_FILE_ID {

using namespace kv::test::sql92;

constexpr const char* kSchema = "s92_kept";

using Expected = std::vector<std::pair<std::string, std::string>>;

class Sql92WorkKept : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kv::test::pg_server_facts()) << "no PostgreSQL test server: run through ctest";
    add_drivers(config);
    config.add_dsn("S92A", "KV SQL92 A", server_keys(facts().scratch_database));
    auto made = run_as_admin(schema_sql(kSchema));
    ASSERT_EQ(made.exit_code, 0) << made.output;
  }

  // Runs `body` after a prelude: `cs` (the connection string), `admin` (a
  // cursor of an autocommit connection), `count(table)`, `fresh(table,
  // columns)` (drops and makes a table of the test schema) and
  // `check(name, f)`, which prints name=f() or name=<SQLSTATE> when f
  // raises. Answers the name=value lines printed.
  std::map<std::string, std::string> run(const std::string& body) {
    const std::string prelude =
        "import pyodbc\n"
        "cs = 'DSN=S92A;UID=" + facts().user + ";PWD=" + facts().password + "'\n"
        "S = '" + kSchema + "'\n"
        "admin_cs = 'DSN=S92ADMIN;UID=" + facts().admin_user + ";PWD=x'\n"
        "admin = pyodbc.connect(cs, autocommit=True).cursor()\n"
        "def count(t):\n"
        "    return admin.execute('SELECT count(*) FROM %s.%s' % (S, t)).fetchval()\n"
        "def fresh(t, columns):\n"
        "    admin.execute('DROP TABLE IF EXISTS %s.%s' % (S, t))\n"
        "    admin.execute('CREATE TABLE %s.%s (%s)' % (S, t, columns))\n"
        "def check(name, f):\n"
        "    try:\n"
        "        print('%s=%s' % (name, f()))\n"
        "    except pyodbc.Error as e:\n"
        "        print('%s=%s' % (name, e.args[0]))\n"
        // libodbc called directly, for what pyodbc does not reach.
        "import ctypes\n"
        "odbc = ctypes.CDLL('libodbc.so.2')\n"
        "def handle(kind, parent):\n"
        "    h = ctypes.c_void_p()\n"
        "    assert odbc.SQLAllocHandle(kind, parent, ctypes.byref(h)) == 0\n"
        "    return h\n"
        "def raw_connect():\n"
        "    env = handle(1, None)\n"
        "    odbc.SQLSetEnvAttr(env, 200, ctypes.c_void_p(3), 0)  # ODBC 3\n"
        "    dbc = handle(2, env)\n"
        "    assert odbc.SQLDriverConnect(dbc, None, cs.encode(), -3, None, 0, None, 0) in (0, 1)\n"
        // Disconnected before the process ends, as an application does.
        "    import atexit\n"
        "    atexit.register(lambda: odbc.SQLDisconnect(dbc))\n"
        "    return dbc\n"
        "def outcome(kind, h, rc):\n"
        "    '''The return code, and the first record's SQLSTATE when there is one.'''\n"
        "    state = ctypes.create_string_buffer(6)\n"
        "    text = ctypes.create_string_buffer(1024)\n"
        "    if odbc.SQLGetDiagRec(kind, h, 1, state, None, text, 1024, None) != 0:\n"
        "        return str(rc)\n"
        "    return '%d %s' % (rc, state.value.decode())\n";
    kv::test::SanitizerRuntimeForPrograms settings;
    auto result = kv::test::run_command({kv::test::kDebianPython, "-c", prelude + body});
    output = result.output;
    EXPECT_EQ(result.exit_code, 0) << output;
    std::map<std::string, std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
      if (auto eq = line.find('='); eq != std::string::npos) lines[line.substr(0, eq)] = line.substr(eq + 1);
    return lines;
  }

  void expect(const std::string& body, const Expected& expected) {
    auto lines = run(body);
    for (const auto& [name, value] : expected) EXPECT_EQ(lines[name], value) << name << "\n" << output;
  }

  kv::test::OdbcConfig config;
  std::string output;
};

TEST_F(Sql92WorkKept, AutocommitSetBeforeTheConnectTakesEffect) {
  // pyodbc leaves autocommit alone when told autocommit=True, so the
  // attribute given before the connect is the only one the driver sees.
  expect(
      "fresh('before', 'id integer')\n"
      "c = pyodbc.connect(cs, autocommit=True, attrs_before={102: 0})  # SQL_ATTR_AUTOCOMMIT off\n"
      "c.execute('INSERT INTO %s.before VALUES (1)' % S)\n"
      "print('seen_by_others=%d' % count('before'))\n"
      "c.rollback()\n"
      "print('after_rollback=%d' % count('before'))\n"
      "c.close()\n",
      {{"seen_by_others", "0"}, {"after_rollback", "0"}});
}

TEST_F(Sql92WorkKept, SwitchingAutocommitCommitsTheOpenTransaction) {
  expect(
      "fresh('switch', 'id integer')\n"
      "fresh('deferred', 'id integer UNIQUE DEFERRABLE INITIALLY DEFERRED')\n"
      "c = pyodbc.connect(cs, autocommit=False)\n"
      "c.execute('INSERT INTO %s.switch VALUES (1)' % S)\n"
      "c.autocommit = True\n"
      "c.close()\n"
      "print('switched_on=%d' % count('switch'))\n"
      // A commit the server refuses (a deferred unique check) is reported.
      "c = pyodbc.connect(cs, autocommit=False)\n"
      "c.execute('INSERT INTO %s.deferred VALUES (1), (1)' % S)\n"
      "def switch_on():\n"
      "    c.autocommit = True\n"
      "    return 'no error'\n"
      "check('refused_commit', switch_on)\n"
      "c.close()\n"
      "print('refused_rows=%d' % count('deferred'))\n"
      // Autocommit on, a query still reading holds the transaction open;
      // a statement run meanwhile was done in autocommit and is kept when
      // autocommit is switched off.
      "c = pyodbc.connect(cs, autocommit=True)\n"
      "reader = c.cursor()\n"
      "reader.execute('SELECT g FROM generate_series(1, 500) g')\n"
      "reader.fetchone()\n"
      "c.cursor().execute('INSERT INTO %s.switch VALUES (2)' % S)\n"
      "c.autocommit = False\n"
      "c.rollback()\n"
      "c.close()\n"
      "print('switched_off=%d' % count('switch'))\n",
      {{"switched_on", "1"}, {"refused_commit", "23000"}, {"refused_rows", "0"}, {"switched_off", "2"}});
}

TEST_F(Sql92WorkKept, AutocommitRunsStatementsAsTheServerRunsThem) {
  expect(
      "fresh('solo', 'id integer')\n"
      "c = pyodbc.connect(cs, autocommit=True)\n"
      "cur = c.cursor()\n"
      "for name, sql in [('vacuum', 'VACUUM %s.solo'),\n"
      "                  ('create_concurrently', 'CREATE INDEX CONCURRENTLY solo_i ON %s.solo (id)'),\n"
      "                  ('drop_concurrently', 'DROP INDEX CONCURRENTLY %s.solo_i')]:\n"
      "    check(name, lambda: cur.execute(sql % S) and 'ran')\n"
      // BEGIN, COMMIT and ROLLBACK as text: the server's transaction is the
      // one the statements after them see.
      "cur.execute('BEGIN')\n"
      "cur.execute('INSERT INTO %s.solo VALUES (1)' % S)\n"
      "cur.execute('ROLLBACK')\n"
      "print('text_rollback=%d' % count('solo'))\n"
      "cur.execute('BEGIN')\n"
      "cur.execute('INSERT INTO %s.solo VALUES (2)' % S)\n"
      "print('inside_text_transaction=%d' % count('solo'))\n"
      "cur.execute('COMMIT')\n"
      "cur.execute('INSERT INTO %s.solo VALUES (3)' % S)\n"
      "print('text_commit=%d' % count('solo'))\n"
      "c.close()\n"
      // Without autocommit: a COMMIT sent as text ends the transaction, the
      // next statement begins another.
      "m = pyodbc.connect(cs, autocommit=False)\n"
      "m.execute('INSERT INTO %s.solo VALUES (4)' % S)\n"
      "m.execute('COMMIT')\n"
      "check('after_text_commit', lambda: m.execute('INSERT INTO %s.solo VALUES (5)' % S).rowcount)\n"
      "m.rollback()\n"
      "m.close()\n"
      "print('manual=%d' % count('solo'))\n",
      {{"vacuum", "ran"},
       {"create_concurrently", "ran"},
       {"drop_concurrently", "ran"},
       {"text_rollback", "0"},
       {"inside_text_transaction", "0"},
       {"text_commit", "2"},
       {"after_text_commit", "1"},
       {"manual", "3"}});
}

TEST_F(Sql92WorkKept, StatementsRunAndReturnTheirRowsWhateverTheirFirstWord) {
  for (const char* autocommit : {"True", "False"}) {
    SCOPED_TRACE(autocommit);
    expect(
        "fresh('rows', 'id integer')\n"
        "admin.execute('DROP TABLE IF EXISTS %s.rows_into' % S)\n"
        "admin.execute('DROP SEQUENCE IF EXISTS %s.rows_seq' % S)\n"
        "admin.execute('CREATE SEQUENCE %s.rows_seq' % S)\n"
        "c = pyodbc.connect(cs, autocommit=" + std::string(autocommit) + ")\n"
        "cur = c.cursor()\n"
        "def ints(sql):\n"
        "    return [r[0] for r in cur.execute(sql % S).fetchall()]\n"
        "check('with_insert', lambda: cur.execute('WITH v AS (SELECT 1 AS id) INSERT INTO %s.rows SELECT id FROM v' % S).rowcount)\n"
        "check('select_into', lambda: cur.execute('SELECT 2 AS id INTO %s.rows_into' % S).rowcount)\n"
        "check('returning', lambda: ints('INSERT INTO %s.rows VALUES (3), (4) RETURNING id'))\n"
        "check('update_returning', lambda: ints('UPDATE %s.rows SET id = id * 10 WHERE id >= 3 RETURNING id'))\n"
        "check('with_delete_returning', lambda: sorted(ints('WITH d AS (DELETE FROM %s.rows WHERE id >= 30 RETURNING id) SELECT id FROM d')))\n"
        "check('show', lambda: cur.execute('SHOW DateStyle').fetchval())\n"
        "check('explain', lambda: len(cur.execute('EXPLAIN SELECT 1').fetchall()) > 0)\n"
        "check('table', lambda: ints('TABLE %s.rows'))\n"
        "check('block_comment_first', lambda: cur.execute('/* first */ SELECT 5').fetchval())\n"
        "check('line_comment_first', lambda: cur.execute('-- first\\nSELECT 6').fetchval())\n"
        "check('several_selects', lambda: cur.execute(\"SELECT nextval('%s.rows_seq'); SELECT 1\" % S) and 'ran')\n"
        "c.commit()\n"
        "c.close()\n"
        "print('rows=%d' % count('rows'))\n"
        "print('rows_into=%d' % count('rows_into'))\n"
        "print('sequence_used=%s' % admin.execute('SELECT is_called FROM %s.rows_seq' % S).fetchval())\n",
        {{"with_insert", "1"},
         {"select_into", "1"},
         {"returning", "[3, 4]"},
         {"update_returning", "[30, 40]"},
         {"with_delete_returning", "[30, 40]"},
         {"show", "ISO, YMD"},
         {"explain", "True"},
         {"table", "[1]"},
         {"block_comment_first", "5"},
         {"line_comment_first", "6"},
         {"several_selects", "ran"},
         {"rows", "1"},
         {"rows_into", "1"},
         {"sequence_used", "True"}});
  }
}

TEST_F(Sql92WorkKept, SeveralResultsComeBackOneByOne) {
  expect(
      "fresh('multi', 'id integer')\n"
      "def results(cur):\n"
      "    out = []\n"
      "    while True:\n"
      "        try:\n"
      "            out.append([tuple(r) for r in cur.fetchall()])\n"
      "        except pyodbc.ProgrammingError:\n"
      "            out.append('rowcount %d' % cur.rowcount)\n"
      "        if not cur.nextset():\n"
      "            return out\n"
      "c = pyodbc.connect(cs, autocommit=True)\n"
      "cur = c.cursor()\n"
      "cur.execute(\"SELECT 1; SELECT 'a', 'b'; INSERT INTO %s.multi VALUES (1), (2)\" % S)\n"
      "print('selects_first=%s' % results(cur))\n"
      "cur.execute('INSERT INTO %s.multi VALUES (3); SELECT count(*)::integer FROM %s.multi' % (S, S))\n"
      "print('command_first=%s' % results(cur))\n"
      "check('failing_middle', lambda: cur.execute('SELECT 1; SELECT * FROM no_such_table_s92; SELECT 2'))\n"
      // A parameter array of a statement with rows: one result per set
      // (pyodbc does not read the first after executemany).
      "cur.fast_executemany = True\n"
      "cur.executemany('INSERT INTO %s.multi VALUES (?) RETURNING id * 2' % S, [(10,), (20,), (30,)])\n"
      "print('array=%s' % results(cur)[1:])\n"
      "print('rows=%d' % count('multi'))\n"
      "m = pyodbc.connect(cs, autocommit=False)\n"
      "mc = m.cursor()\n"
      "mc.execute('INSERT INTO %s.multi VALUES (4); SELECT id FROM %s.multi WHERE id = 4' % (S, S))\n"
      "print('in_transaction=%s' % results(mc))\n"
      "m.rollback()\n"
      "print('rolled_back=%d' % count('multi'))\n",
      {{"selects_first", "[[(1,)], [('a', 'b')], 'rowcount 2']"},
       {"command_first", "['rowcount 1', [(3,)]]"},
       {"failing_middle", "42S02"},
       {"array", "[[(40,)], [(60,)]]"},
       {"rows", "6"},
       {"in_transaction", "['rowcount 1', [(4,)]]"},
       {"rolled_back", "6"}});
}

// A cursor name belongs to one statement of a connection: the server knows
// cursors by name, and a second statement under the same name would take
// the first one's cursor away.
TEST_F(Sql92WorkKept, CursorNamesAreUniqueAndBounded) {
  expect(
      "dbc = raw_connect()\n"
      "a, b = handle(3, dbc), handle(3, dbc)\n"
      "print('first=%s' % outcome(3, a, odbc.SQLSetCursorName(a, b'shared', -3)))\n"
      "print('same_again=%s' % outcome(3, a, odbc.SQLSetCursorName(a, b'shared', -3)))\n"
      "print('taken=%s' % outcome(3, b, odbc.SQLSetCursorName(b, b'SHARED', -3)))\n"
      "print('too_long=%s' % outcome(3, b, odbc.SQLSetCursorName(b, b'x' * 33, -3)))\n"
      "print('longest=%s' % outcome(3, b, odbc.SQLSetCursorName(b, b'x' * 32, -3)))\n"
      "for h in (a, b):\n"
      "    odbc.SQLExecDirect(h, b'SELECT g FROM generate_series(1, 3) g', -3)\n"
      "print('fetch_first=%s' % outcome(3, a, odbc.SQLFetch(a)))\n"
      "print('fetch_second=%s' % outcome(3, b, odbc.SQLFetch(b)))\n",
      {{"first", "0"},
       {"same_again", "0"},
       {"taken", "-1 3C000"},
       {"too_long", "-1 34000"},
       {"longest", "0"},
       {"fetch_first", "0"},
       {"fetch_second", "0"}});
}

TEST_F(Sql92WorkKept, AConnectionTheServerEndedReadsDead) {
  expect(
      "dbc = raw_connect()\n"
      "def dead():\n"
      "    value = ctypes.c_uint(7)\n"
      "    rc = odbc.SQLGetConnectAttr(dbc, 1209, ctypes.byref(value), 4, None)  # SQL_ATTR_CONNECTION_DEAD\n"
      "    return '%d %d' % (rc, value.value)\n"
      "st = handle(3, dbc)\n"
      "odbc.SQLExecDirect(st, b'SELECT pg_backend_pid()', -3)\n"
      "pid = ctypes.c_int()\n"
      "odbc.SQLFetch(st)\n"
      "odbc.SQLGetData(st, 1, 4, ctypes.byref(pid), 4, None)  # SQL_C_LONG\n"
      "odbc.SQLCloseCursor(st)\n"
      "print('before=%s' % dead())\n"
      "print('terminated=%s' % pyodbc.connect(admin_cs, autocommit=True).execute('SELECT pg_terminate_backend(?)', pid.value).fetchval())\n"
      "import time\n"
      "time.sleep(0.2)\n"
      "print('after=%s' % dead())\n"
      "fresh('gone', 'x integer')\n"
      // Every later call says the connection is gone, also after a
      // parameter array sent in one round trip broke off.
      "value, indicator = ctypes.c_int(1), ctypes.c_long(0)\n"
      "st = handle(3, dbc)\n"
      "odbc.SQLBindParameter(st, 1, 1, 4, 4, ctypes.c_ulong(0), 0, ctypes.byref(value), ctypes.c_long(4),\n"
      "                      ctypes.byref(indicator))\n"
      "for attempt in ('first', 'second'):\n"
      "    sql = ('INSERT INTO %s.gone VALUES (?)' % S).encode()\n"
      "    print('%s_call=%s' % (attempt, outcome(3, st, odbc.SQLExecDirect(st, sql, -3))))\n"
      "",
      {{"before", "0 0"},
       {"terminated", "True"},
       {"after", "0 1"},
       {"first_call", "-1 08S01"},
       {"second_call", "-1 08S01"}});
}

// Freed statements take their server statements with them.
TEST_F(Sql92WorkKept, FreedStatementsLeaveNoServerStatement) {
  expect(
      "c = pyodbc.connect(cs, autocommit=True)\n"
      "cursors = [c.cursor() for i in range(20)]\n"
      "for i, cur in enumerate(cursors):\n"
      "    cur.execute('SELECT ?::integer', i).fetchall()\n"
      "for cur in cursors:\n"
      "    cur.close()\n"
      "print('server_statements=%d' % c.execute('SELECT count(*)::integer FROM pg_prepared_statements').fetchval())\n",
      // Not even the counting statement: a text executed directly leaves none.
      {{"server_statements", "0"}});
}

// The server's notices and warnings reach the application as 01000
// records of a call that succeeded with information.
TEST_F(Sql92WorkKept, ServerNoticesAreWarningsOfTheStatement) {
  for (const char* autocommit : {"True", "False"}) {
    SCOPED_TRACE(autocommit);
    expect(
        "c = pyodbc.connect(cs, autocommit=" + std::string(autocommit) + ")\n"
        "cur = c.cursor()\n"
        "def messages(sql):\n"
        "    cur.execute(sql)\n"
        "    return [(state.split(']')[0][1:], text.split(']')[-1]) for state, text in cur.messages]\n"
        "check('drop_if_exists', lambda: messages('DROP TABLE IF EXISTS %s.never_made' % S))\n"
        "check('raise', lambda: messages(\"DO $$ BEGIN RAISE NOTICE 'n1'; RAISE WARNING 'w1'; RAISE INFO 'i1'; END $$\"))\n"
        "check('quiet', lambda: messages('SELECT 1'))\n",
        {{"drop_if_exists", "[('01000', 'table \"never_made\" does not exist, skipping')]"},
         {"raise", "[('01000', 'n1'), ('01000', 'w1'), ('01000', 'i1')]"},
         {"quiet", "[]"}});
  }
}

// SQLRowCount of a query: -1 (not known) while its rows come from a server
// cursor, never 0 for rows that came back; the count of a result read whole.
TEST_F(Sql92WorkKept, RowCountOfAQueryIsUnknownOrItsRows) {
  expect(
      "fresh('counted', 'id integer')\n"
      "c = pyodbc.connect(cs, autocommit=True)\n"
      "cur = c.cursor()\n"
      "def rowcount(sql):\n"
      "    cur.execute(sql.replace('%s', S))\n"
      "    return cur.rowcount\n"
      "check('server_cursor', lambda: rowcount('SELECT g FROM generate_series(1, 5) g'))\n"
      "check('returning', lambda: rowcount('INSERT INTO %s.counted VALUES (1), (2) RETURNING id'))\n"
      "check('show', lambda: rowcount('SHOW DateStyle'))\n"
      "check('insert', lambda: rowcount('INSERT INTO %s.counted VALUES (3)'))\n",
      {{"server_cursor", "-1"}, {"returning", "2"}, {"show", "1"}, {"insert", "1"}});
}

// A marker or an escape inside a literal, a quoted name or a comment is
// text: the statement has the one parameter outside them.
TEST_F(Sql92WorkKept, MarkersInsideLiteralsAndCommentsAreText) {
  expect(
      "c = pyodbc.connect(cs, autocommit=True)\n"
      "cur = c.cursor()\n"
      "cases = [\n"
      "    ('escape_literal', r\"SELECT E'it\\'s ?', ?::integer\"),\n"
      "    ('dollar', \"SELECT $$a ? 'b$$, ?::integer\"),\n"
      "    ('tagged', \"SELECT $tag$ '? $$ $tag$, ?::integer\"),\n"
      "    ('comments', \"SELECT 'x' /* ? { */, ?::integer -- ? '\\n\"),\n"
      "    ('quoted_name', 'SELECT \\'q\\' AS \"what?\", ?::integer'),\n"
      "    ('escape_in_dollar', \"SELECT $${fn ucase(x)}$$, ?::integer\"),\n"
      "]\n"
      "for name, sql in cases:\n"
      "    check(name, lambda: tuple(cur.execute(sql, 5).fetchone()))\n"
      // Plain literals take backslash escapes once the session says so.
      "cur.execute('SET standard_conforming_strings = off')\n"
      "check('backslash_plain', lambda: tuple(cur.execute(r\"SELECT 'a\\'?', ?::integer\", 5).fetchone()))\n",
      {{"escape_literal", "(\"it's ?\", 5)"},
       {"dollar", "(\"a ? 'b\", 5)"},
       {"tagged", "(\" '? $$ \", 5)"},
       {"comments", "('x', 5)"},
       {"quoted_name", "('q', 5)"},
       {"escape_in_dollar", "('{fn ucase(x)}', 5)"},
       {"backslash_plain", "(\"a'?\", 5)"}});
}

// The call escape reaches functions (which the server calls with SELECT)
// as well as procedures; the return value of {? = call ...} is parameter 1.
TEST_F(Sql92WorkKept, CallsReachFunctionsAndProcedures) {
  expect(
      "fresh('notes', 'x integer')\n"
      "admin.execute(\"CREATE OR REPLACE FUNCTION %s.twice(x integer) RETURNS integer LANGUAGE sql AS 'SELECT x * 2'\" % S)\n"
      "admin.execute(\"CREATE OR REPLACE PROCEDURE %s.note(x integer) LANGUAGE sql AS 'INSERT INTO %s.notes VALUES (x)'\" % (S, S))\n"
      "dbc = raw_connect()\n"
      "def bind(st, number, direction, value):\n"
      "    indicator = ctypes.c_long(0)\n"
      "    odbc.SQLBindParameter(st, number, direction, 4, 4, ctypes.c_ulong(0), 0, ctypes.byref(value),\n"
      "                          ctypes.c_long(4), ctypes.byref(indicator))  # SQL_C_LONG, SQL_INTEGER\n"
      "    return indicator\n"
      "argument, returned = ctypes.c_int(21), ctypes.c_int(0)\n"
      "def call(text, returns):\n"
      "    st = handle(3, dbc)\n"
      "    kept = [bind(st, 1, 4, returned)] if returns else []  # SQL_PARAM_OUTPUT\n"
      "    kept.append(bind(st, len(kept) + 1, 1, argument))  # SQL_PARAM_INPUT\n"
      "    return outcome(3, st, odbc.SQLExecDirect(st, text.replace('%s', S).encode(), -3))\n"
      "print('return_value=%s %d' % (call('{? = call %s.twice(?)}', True), returned.value))\n"
      "print('call_function=%s' % call('{call %s.twice(?)}', False))\n"
      "print('call_procedure=%s' % call('{call %s.note(?)}', False))\n"
      "print('noted=%d' % count('notes'))\n"
      // A procedure's notice is a warning of the call; its INOUT value
      // still comes back.
      "admin.execute(\"CREATE OR REPLACE PROCEDURE %s.noisy(INOUT x integer) LANGUAGE plpgsql AS \"\n"
      "              \"$$ BEGIN RAISE NOTICE 'doubling'; x := x * 2; END $$\" % S)\n"
      "st = handle(3, dbc)\n"
      "kept = bind(st, 1, 2, argument)  # SQL_PARAM_INPUT_OUTPUT\n"
      "rc = odbc.SQLExecDirect(st, ('{call %s.noisy(?)}' % S).encode(), -3)\n"
      "print('noisy=%s %d' % (outcome(3, st, rc), argument.value))\n",
      {{"return_value", "0 42"},
       {"call_function", "0"},
       {"call_procedure", "0"},
       {"noted", "1"},
       {"noisy", "1 01000 42"}});
}

// The catalog functions and the scalar-function escapes name the
// catalogue's functions with their schema: a session whose search_path
// leaves the catalogue schema out still gets its answers.
TEST_F(Sql92WorkKept, CatalogAndEscapesDoNotDependOnTheSearchPath) {
  expect(
      "fresh('listed', 'id integer PRIMARY KEY, name varchar(10)')\n"
      "c = pyodbc.connect(cs, autocommit=True)\n"
      "cur = c.cursor()\n"
      "cur.execute('SET search_path = public')\n"
      "check('tables', lambda: [r.table_name for r in cur.tables(table='listed', schema=S)])\n"
      "check('columns', lambda: [(r.column_name, r.nullable) for r in cur.columns(table='listed', schema=S)])\n"
      "check('statistics', lambda: len(cur.statistics('listed', schema=S).fetchall()) > 0)\n"
      "check('escapes', lambda: tuple(cur.execute(\"SELECT {fn ucase('a')}, {fn ifnull(NULL, 1)}, \"\n"
      "                                          \"{fn year({d '2001-02-03'})}, {fn dbname()} = current_database()\").fetchone()))\n",
      {{"tables", "['listed']"},
       {"columns", "[('id', 0), ('name', 1)]"},
       {"statistics", "True"},
       {"escapes", "('A', 1, 2001, True)"}});
}

// A parameter array with a failing row: the status array marks that row,
// the rows before it as undone with it (the array is one unit), the rows
// after it as not used.
TEST_F(Sql92WorkKept, AFailedParameterArrayMarksTheRowThatFailed) {
  expect(
      "fresh('keyed', 'id integer PRIMARY KEY')\n"
      "dbc = raw_connect()\n"
      "st = handle(3, dbc)\n"
      "values = (ctypes.c_int * 4)(1, 2, 1, 3)  # the third row repeats the key\n"
      "indicators = (ctypes.c_long * 4)(0, 0, 0, 0)\n"
      "status = (ctypes.c_ushort * 4)(99, 99, 99, 99)\n"
      "processed = ctypes.c_ulong(99)\n"
      "odbc.SQLSetStmtAttr(st, 22, ctypes.c_void_p(4), 0)  # SQL_ATTR_PARAMSET_SIZE\n"
      "odbc.SQLSetStmtAttr(st, 20, status, 0)  # SQL_ATTR_PARAM_STATUS_PTR\n"
      "odbc.SQLSetStmtAttr(st, 21, ctypes.byref(processed), 0)  # SQL_ATTR_PARAMS_PROCESSED_PTR\n"
      "odbc.SQLBindParameter(st, 1, 1, 4, 4, ctypes.c_ulong(0), 0, values, ctypes.c_long(4), indicators)\n"
      "sql = ('INSERT INTO %s.keyed VALUES (?)' % S).encode()\n"
      "print('execute=%s' % outcome(3, st, odbc.SQLExecDirect(st, sql, -3)))\n"
      "print('status=%s' % list(status))\n"
      "print('processed=%d' % processed.value)\n"
      "print('rows=%d' % count('keyed'))\n",
      // SQL_PARAM_DIAG_UNAVAILABLE 1, SQL_PARAM_ERROR 5, SQL_PARAM_UNUSED
      // 7; the array runs as one, so its failure leaves no row.
      {{"execute", "-1 23000"}, {"status", "[1, 1, 5, 7]"}, {"processed", "3"}, {"rows", "0"}});
}

}  // namespace
