// What an execute of the SQL-92 drivers leaves on the server, through
// unixODBC's Driver Manager on both drivers: a query has run when the
// execute returns (whatever the commit and fetch modes), the server's
// notices and errors reach the application whole, and a session the server
// ends inside a text of several statements reads as a lost connection.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/drv_dvz9_odbc/dm_session.h"
#include "tests/drv_dvz9_odbc/sql92_fixture.h"
#include "tests/sql92_server/pg_session.h"
#include "tests/support/odbc_config.h"
#include "tests/support/pg_server_facts.h"
#include "tests/support/run_command.h"

namespace KV_TEST_FILE_ID {

using namespace kv::test::sql92;

using kv::test::OdbcConfig;
using kv::test::PgSession;

constexpr const char* kSchema = "s92_exec";
constexpr const char* kDsns[] = {"S92A", "S92W"};

// One diagnostic record as the application reads it.
struct Diag {
  SQLRETURN rc = SQL_ERROR;
  std::string state, text;
  SQLSMALLINT length = 0;
};

class Sql92Execution : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kv::test::pg_server_facts()) << "no PostgreSQL test server: run through ctest";
    add_drivers(config);
    config.add_dsn("S92A", "KV SQL92 A", server_keys(facts().scratch_database));
    config.add_dsn("S92W", "KV SQL92 W", server_keys(facts().scratch_database));
    auto made = run_as_admin(schema_sql(kSchema));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    kv::test::PgServerFacts scratch = facts();
    scratch.database = scratch.scratch_database;
    observer.emplace(PgSession::user(scratch));
    ASSERT_TRUE(observer->connected()) << observer->error();
  }

  // Runs `sql` as the test user; fails the test when the server refuses it.
  std::string observe(const std::string& sql) {
    auto r = observer->run(sql);
    EXPECT_TRUE(r.ok) << sql << ": " << r.error;
    return r.ok && !r.rows.empty() && r.rows[0][0] ? *r.rows[0][0] : "";
  }

  // Record n of a statement handle, read into a buffer of `room` characters.
  static Diag record(DmSession& s, SQLSMALLINT n, SQLSMALLINT room = 16000) {
    Diag d;
    std::vector<SQLCHAR> text(static_cast<size_t>(room) + 1, 0);
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    d.rc = s.call<decltype(SQLGetDiagRec)>("SQLGetDiagRec", SQLSMALLINT{SQL_HANDLE_STMT}, s.stmt(), n, state,
                                           &native, text.data(), room, &d.length);
    if (SQL_SUCCEEDED(d.rc)) {
      d.state = reinterpret_cast<char*>(state);
      d.text = reinterpret_cast<char*>(text.data());
    }
    return d;
  }
  // A role whose sessions have every parse, bind, execute and simple
  // query logged by the server, allowed to read the test's schema.
  void make_logged_role(const std::string& role, const std::string& password) {
    kv::test::PgServerFacts scratch = facts();
    scratch.database = scratch.scratch_database;
    PgSession admin = PgSession::admin(scratch);
    ASSERT_TRUE(admin.connected()) << admin.error();
    auto made = admin.run("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '" + role +
                          "') THEN CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'; END IF; END $$; " +
                          "ALTER ROLE " + role + " SET log_min_duration_statement = 0; " +
                          "GRANT USAGE ON SCHEMA " + kSchema + " TO " + role);
    ASSERT_TRUE(made.ok) << made.error;
  }

  static std::vector<Diag> records(DmSession& s) {
    std::vector<Diag> all;
    for (SQLSMALLINT n = 1; n < 20; ++n) {
      Diag d = record(s, n);
      if (!SQL_SUCCEEDED(d.rc)) break;
      all.push_back(d);
    }
    return all;
  }

  OdbcConfig config;
  std::optional<PgSession> observer;
};

// How a test sets a statement up before it executes.
struct RunMode {
  const char* name;
  bool autocommit;
  bool prepared;      // SQLPrepare + SQLExecute, else SQLExecDirect
  SQLULEN rowset;     // SQL_ATTR_ROW_ARRAY_SIZE
  SQLULEN cursorType;
};
constexpr RunMode kRunModes[] = {
    {"autocommit, direct", true, false, 1, SQL_CURSOR_FORWARD_ONLY},
    {"autocommit, prepared", true, true, 1, SQL_CURSOR_FORWARD_ONLY},
    {"autocommit, rowset 50", true, false, 50, SQL_CURSOR_FORWARD_ONLY},
    {"autocommit, static cursor", true, false, 1, SQL_CURSOR_STATIC},
    {"manual commit, direct", false, false, 1, SQL_CURSOR_FORWARD_ONLY},
    {"manual commit, prepared", false, true, 1, SQL_CURSOR_FORWARD_ONLY},
    {"manual commit, rowset 50", false, false, 50, SQL_CURSOR_FORWARD_ONLY},
    {"manual commit, static cursor", false, false, 1, SQL_CURSOR_STATIC},
};

SQLRETURN run_with(DmSession& s, const RunMode& mode, const std::string& sql) {
  if (!mode.autocommit)
    s.call<decltype(SQLSetConnectAttr)>("SQLSetConnectAttr", s.dbc(), SQLINTEGER{SQL_ATTR_AUTOCOMMIT},
                                        reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQLINTEGER{0});
  s.set_attr(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(mode.rowset));
  s.set_attr(SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(mode.cursorType));
  if (!mode.prepared) return s.exec(sql);
  SQLRETURN rc = s.prepare(sql);
  return SQL_SUCCEEDED(rc) ? s.execute() : rc;
}

// A query whose work is a side effect has done it when the execute returns,
// though no row was fetched.
TEST_F(Sql92Execution, AQueryHasRunWhenItsExecuteReturns) {
  struct Case {
    const char* name;
    std::string query;  // {n}: a number of this run
    std::string check;  // answers `expected` once the query has run
    std::string expected;
  };
  ASSERT_TRUE(observer->run(std::string("DROP SEQUENCE IF EXISTS ") + kSchema + ".seq; CREATE SEQUENCE " + kSchema +
                            ".seq")
                  .ok);
  const Case cases[] = {
      {"sequence set", std::string("SELECT setval('") + kSchema + ".seq', {n})",
       std::string("SELECT last_value FROM ") + kSchema + ".seq", "{n}"},
      {"advisory lock taken", "SELECT pg_advisory_lock(6100000 + {n})",
       "SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND granted AND objid = 6100000 + {n}", "1"},
  };
  auto numbered = [](std::string text, int n) {
    for (size_t at; (at = text.find("{n}")) != std::string::npos;) text.replace(at, 3, std::to_string(n));
    return text;
  };
  int n = 100;
  for (const char* dsn : kDsns)
    for (const RunMode& mode : kRunModes)
      for (const Case& c : cases) {
        ++n;
        SCOPED_TRACE(std::string(dsn) + ", " + mode.name + ", " + c.name);
        DmSession s(dsn);
        ASSERT_TRUE(s.connected());
        ASSERT_TRUE(SQL_SUCCEEDED(run_with(s, mode, numbered(c.query, n)))) << s.diagnostic();
        EXPECT_EQ(observe(numbered(c.check, n)), numbered(c.expected, n));
      }
}

// The fetch calls an application reads rows with: each meets a notice the
// same way.
enum class FetchCall { Fetch, FetchScroll, ExtendedFetch };
struct FetchWay {
  const char* name;
  FetchCall call;
};
constexpr FetchWay kFetchWays[] = {
    {"SQLFetch", FetchCall::Fetch},
    {"SQLFetchScroll", FetchCall::FetchScroll},
    {"SQLExtendedFetch", FetchCall::ExtendedFetch},
};

// Fetches the next rowset the way `way` names; *rows gets its row count.
SQLRETURN fetch_next(DmSession& s, const FetchWay& way, SQLULEN* rows) {
  static SQLUSMALLINT statuses[64];
  *rows = 0;
  switch (way.call) {
    case FetchCall::Fetch:
      s.set_attr(SQL_ATTR_ROWS_FETCHED_PTR, rows);
      return s.call<decltype(SQLFetch)>("SQLFetch", s.stmt());
    case FetchCall::FetchScroll:
      s.set_attr(SQL_ATTR_ROWS_FETCHED_PTR, rows);
      return s.call<decltype(SQLFetchScroll)>("SQLFetchScroll", s.stmt(), SQLSMALLINT{SQL_FETCH_NEXT}, SQLLEN{0});
    case FetchCall::ExtendedFetch:
      s.set_attr(SQL_ATTR_ROWS_FETCHED_PTR, nullptr);
      return s.call<decltype(SQLExtendedFetch)>("SQLExtendedFetch", s.stmt(), SQLUSMALLINT{SQL_FETCH_NEXT},
                                                SQLLEN{0}, rows, statuses);
  }
  return SQL_ERROR;
}

// A notice the server raises while a query runs reaches the application as
// 01000 with SQL_SUCCESS_WITH_INFO: at the execute, or at the fetch that
// meets it (a later row of a server cursor, a row after the first block of
// a long result read in autocommit, a static cursor's cache filled at the
// execute), through every fetch call.
TEST_F(Sql92Execution, NoticesOfAQueryReachTheApplication) {
  const std::string noisy = std::string(kSchema) + ".noisy";
  ASSERT_TRUE(observer->run("CREATE OR REPLACE FUNCTION " + noisy +
                            "(i integer) RETURNS integer LANGUAGE plpgsql AS $$ BEGIN "
                            "IF i = 3 THEN RAISE NOTICE 'noisy row %', i; END IF; RETURN i; END $$")
                  .ok);
  struct Case {
    const char* name;
    std::string query;
    int rows;
  };
  const Case cases[] = {
      {"one row", "SELECT " + noisy + "(3)", 1},
      {"third of five rows", "SELECT " + noisy + "(i) FROM generate_series(1, 5) i", 5},
      {"row 4000 of 5000", "SELECT " + noisy + "(i - 3997) FROM generate_series(1, 5000) i", 5000},
  };
  // Beside the common modes: cursors the cursor library re-selects.
  std::vector<RunMode> modes(std::begin(kRunModes), std::end(kRunModes));
  modes.push_back({"autocommit, keyset cursor", true, false, 1, SQL_CURSOR_KEYSET_DRIVEN});
  modes.push_back({"manual commit, dynamic cursor, rowset 50", false, false, 50, SQL_CURSOR_DYNAMIC});
  for (const char* dsn : kDsns)
    for (const RunMode& mode : modes)
      for (const FetchWay& way : kFetchWays)
        for (const Case& c : cases) {
          SCOPED_TRACE(std::string(dsn) + ", " + mode.name + ", " + way.name + ", " + c.name);
          DmSession s(dsn);
          ASSERT_TRUE(s.connected());
          // SQLExtendedFetch reads rowsets of SQL_ROWSET_SIZE.
          s.set_attr(SQL_ROWSET_SIZE, reinterpret_cast<SQLPOINTER>(mode.rowset));
          // Every record of every call (a call that returns SQL_SUCCESS
          // has none), and whether a call that has records says so.
          std::vector<Diag> all;
          auto take = [&](SQLRETURN rc) {
            const std::vector<Diag> got = records(s);
            EXPECT_EQ(rc == SQL_SUCCESS_WITH_INFO, !got.empty()) << rc;
            all.insert(all.end(), got.begin(), got.end());
          };
          SQLRETURN rc = run_with(s, mode, c.query);
          ASSERT_TRUE(SQL_SUCCEEDED(rc)) << s.diagnostic();
          take(rc);
          int rows = 0;
          for (;;) {
            SQLULEN fetched = 0;
            rc = fetch_next(s, way, &fetched);
            if (!SQL_SUCCEEDED(rc)) break;
            take(rc);
            rows += static_cast<int>(fetched);
          }
          EXPECT_EQ(rc, SQL_NO_DATA) << s.diagnostic();
          EXPECT_EQ(rows, c.rows);
          // The one notice, and nothing else.
          std::string listed;
          for (const Diag& d : all) listed += d.state + " " + d.text + "\n";
          ASSERT_EQ(all.size(), 1u) << listed;
          EXPECT_EQ(all[0].state, "01000");
          EXPECT_TRUE(contains(all[0].text, "noisy row 3")) << all[0].text;
        }
}

// Errors and notices longer than any fixed buffer come back whole; a short
// buffer gets SQL_SUCCESS_WITH_INFO and the whole length.
TEST_F(Sql92Execution, LongServerMessagesComeBackWhole) {
  const std::string body(5000, 'm');
  struct Case {
    const char* name;
    std::string sql;
    SQLRETURN rc;
    const char* state;
  };
  const Case cases[] = {
      {"error", "DO $$ BEGIN RAISE EXCEPTION 'begin %end', repeat('m', 5000); END $$", SQL_ERROR, "P0001"},
      {"notice", "DO $$ BEGIN RAISE NOTICE 'begin %end', repeat('m', 5000); END $$", SQL_SUCCESS_WITH_INFO, "01000"},
      {"notice of a query", "SELECT 1 FROM (SELECT " + std::string(kSchema) + ".shout()) s", SQL_SUCCESS_WITH_INFO,
       "01000"},
  };
  ASSERT_TRUE(observer->run("CREATE OR REPLACE FUNCTION " + std::string(kSchema) +
                            ".shout() RETURNS integer LANGUAGE plpgsql AS $$ BEGIN "
                            "RAISE NOTICE 'begin %end', repeat('m', 5000); RETURN 1; END $$")
                  .ok);
  for (const char* dsn : kDsns)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(dsn) + ", " + c.name);
      DmSession s(dsn);
      ASSERT_TRUE(s.connected());
      ASSERT_EQ(s.exec(c.sql), c.rc) << s.diagnostic();
      Diag whole = record(s, 1);
      ASSERT_EQ(whole.rc, SQL_SUCCESS) << whole.text.size();
      EXPECT_EQ(whole.state, c.state);
      EXPECT_TRUE(contains(whole.text, "begin " + body + "end")) << whole.text.size();
      EXPECT_EQ(static_cast<size_t>(whole.length), whole.text.size());
      Diag cut = record(s, 1, 100);
      EXPECT_EQ(cut.rc, SQL_SUCCESS_WITH_INFO);
      EXPECT_EQ(cut.length, whole.length);
      EXPECT_EQ(cut.text, whole.text.substr(0, 99));
      // SQLGetDiagField counts bytes; the same text and length.
      std::vector<char> field(static_cast<size_t>(whole.length) + 1, 0);
      SQLSMALLINT fieldLength = 0;
      EXPECT_EQ(s.call<decltype(SQLGetDiagField)>("SQLGetDiagField", SQLSMALLINT{SQL_HANDLE_STMT}, s.stmt(),
                                                  SQLSMALLINT{1}, SQLSMALLINT{SQL_DIAG_MESSAGE_TEXT}, field.data(),
                                                  static_cast<SQLSMALLINT>(field.size()), &fieldLength),
                SQL_SUCCESS);
      EXPECT_EQ(std::string(field.data()), whole.text);
    }
}

// A session the server ends while it runs the statement (here the session
// ends itself) is a lost connection, in a text of one statement or several:
// at the execute, or at the fetch that meets the end.
TEST_F(Sql92Execution, ASessionEndedDuringAStatementReadsAsALostConnection) {
  const char* texts[] = {
      "SELECT pg_terminate_backend(pg_backend_pid())",
      "SELECT 1; SELECT pg_terminate_backend(pg_backend_pid()); SELECT 2",
      "CREATE TEMPORARY TABLE gone_soon (x integer); SELECT pg_terminate_backend(pg_backend_pid())",
  };
  for (const char* dsn : kDsns)
    for (const char* text : texts) {
      SCOPED_TRACE(std::string(dsn) + ", " + text);
      DmSession s(dsn);
      ASSERT_TRUE(s.connected());
      SQLRETURN rc = s.exec(text);
      for (int fetches = 0; SQL_SUCCEEDED(rc) && fetches < 3; ++fetches)
        rc = s.call<decltype(SQLFetch)>("SQLFetch", s.stmt());
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(record(s, 1).state, "08S01") << record(s, 1).text;
      SQLUINTEGER dead = 7;
      EXPECT_EQ(s.call<decltype(SQLGetConnectAttr)>("SQLGetConnectAttr", s.dbc(), SQLINTEGER{SQL_ATTR_CONNECTION_DEAD},
                                                    &dead, SQLINTEGER{SQL_IS_UINTEGER}, nullptr),
                SQL_SUCCESS);
      EXPECT_EQ(dead, SQLUINTEGER{SQL_CD_TRUE});
      s.reset();
      EXPECT_EQ(s.exec("SELECT 1"), SQL_ERROR);
      EXPECT_EQ(record(s, 1).state, "08S01") << record(s, 1).text;
    }
}

// A text executed directly again is not described again, yet its result
// follows a change of its table: made on the same connection at once; made
// by another session, the execute that meets it is refused and the next
// one sees the new columns.
TEST_F(Sql92Execution, ATextExecutedAgainFollowsAChangeOfItsTable) {
  const std::string table = std::string(kSchema) + ".changing";
  struct Case {
    const char* name;
    bool sameConnection;
  };
  for (const char* dsn : kDsns)
    for (const Case& c : {Case{"same connection", true}, Case{"another session", false}}) {
      SCOPED_TRACE(std::string(dsn) + ", " + c.name);
      ASSERT_TRUE(observer->run("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                                " (a integer); INSERT INTO " + table + " VALUES (1)")
                      .ok);
      DmSession s(dsn);
      ASSERT_TRUE(s.connected());
      auto columns = [&] {
        SQLSMALLINT n = -1;
        if (!SQL_SUCCEEDED(s.exec("SELECT * FROM " + table))) return -1;
        s.call<decltype(SQLNumResultCols)>("SQLNumResultCols", s.stmt(), &n);
        s.reset();
        return static_cast<int>(n);
      };
      EXPECT_EQ(columns(), 1);
      EXPECT_EQ(columns(), 1);
      const std::string change = "ALTER TABLE " + table + " ADD COLUMN b text";
      if (c.sameConnection) {
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec(change))) << s.diagnostic();
        s.reset();
        EXPECT_EQ(columns(), 2);
      } else {
        ASSERT_TRUE(observer->run(change).ok);
        const int first = columns();
        EXPECT_TRUE(first == 2 || first == -1) << first;
        EXPECT_EQ(columns(), 2);
      }
    }
}

// What the server did for each statement of a loop, read from its log:
// a role of this test has every parse, bind, execute and simple query
// logged, and the loops run through pyodbc in autocommit. A statement
// costs one execution and nothing else: no transaction, no server cursor,
// no statement prepared and deallocated for it.
TEST_F(Sql92Execution, EachStatementOfALoopIsOneExecutionAtTheServer) {
  const std::string role = "s92_exec_trips", password = "trips-pw";
  const std::string table = std::string(kSchema) + ".keyed";
  ASSERT_NO_FATAL_FAILURE(make_logged_role(role, password));
  ASSERT_TRUE(observer->run("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                            " (id integer PRIMARY KEY, v text); INSERT INTO " + table +
                            " SELECT i, 'v' || i FROM generate_series(1, 10) i; GRANT SELECT ON " + table + " TO " +
                            role)
                  .ok);
  constexpr int kLoop = 20;
  // Each loop runs between two markers, statements the log names.
  struct Loop {
    std::string name, sql, python;
  };
  const std::string byKey = "SELECT v FROM " + table + " WHERE id = ?";
  const std::vector<Loop> loops = {
      {"select 1", "SELECT 1", "cur.execute('SELECT 1').fetchall()"},
      {"by key", byKey, "keyed.execute('" + byKey + "', i % 10 + 1).fetchall()"},
  };
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    std::string script = "import pyodbc\n"
                         "c = pyodbc.connect('DSN=" + std::string(dsn) + ";UID=" + role + ";PWD=" + password +
                         "', autocommit=True)\n"
                         "cur, keyed, mark = c.cursor(), c.cursor(), c.cursor()\n"
                         "print('pid=%d' % cur.execute('SELECT pg_backend_pid()').fetchval())\n"
                         // pyodbc prepares a statement with parameters once
                         // per cursor; the first one on a table also reads
                         // the table's facts (once per connection).
                         "keyed.execute('SELECT v FROM " + table + " WHERE id = ?', 1).fetchall()\n";
    for (size_t n = 0; n <= loops.size(); ++n) {
      script += "mark.execute(\"SELECT 'marker " + std::to_string(n) + "'\").fetchall()\n";
      if (n < loops.size()) script += "for i in range(" + std::to_string(kLoop) + "):\n    " + loops[n].python + "\n";
    }
    kv::test::SanitizerRuntimeForPrograms settings;
    auto result = kv::test::run_command({kv::test::kDebianPython, "-c", script});
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const size_t at = result.output.find("pid=");
    ASSERT_NE(at, std::string::npos) << result.output;
    const std::string pid = result.output.substr(at + 4, result.output.find('\n', at) - at - 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server's log lines reach the file

    // The kinds of operation logged for the session, per loop.
    std::ifstream log(facts().socket_dir + "/server.log");
    ASSERT_TRUE(log) << facts().socket_dir;
    const std::regex operation(R"(duration: [0-9.]+ ms  (statement|parse|bind|execute)( [^:]*)?: (.*))");
    std::vector<std::map<std::string, int>> counts(loops.size());
    std::vector<std::vector<std::string>> seen(loops.size());
    int loop = -1;
    for (std::string line; std::getline(log, line);) {
      if (!contains(line, "[" + pid + "]")) continue;
      std::smatch m;
      if (!std::regex_search(line, m, operation)) continue;
      const std::string kind = m[1], text = m[3];
      for (size_t n = 0; n <= loops.size(); ++n)
        if (contains(text, "'marker " + std::to_string(n) + "'")) {
          if (kind == "execute" || kind == "statement") loop = n < loops.size() ? static_cast<int>(n) : -1;
          else if (loop >= 0 && n == static_cast<size_t>(loop) + 1) loop = -1;
        }
      if (loop < 0 || contains(text, "'marker ")) continue;
      const bool named = kind != "statement" && !contains(m[2].str(), "<unnamed>");
      // A statement of the server's own making (BEGIN, COMMIT, FETCH,
      // DEALLOCATE) is counted apart from the loop's text sent whole.
      const bool own = kind == "statement" && !contains(text, loops[static_cast<size_t>(loop)].sql);
      ++counts[static_cast<size_t>(loop)][own ? "control" : kind + (named ? " named" : "")];
      seen[static_cast<size_t>(loop)].push_back(m[1].str() + m[2].str() + ": " + text.substr(0, 60));
    }
    for (size_t n = 0; n < loops.size(); ++n) {
      SCOPED_TRACE(loops[n].name);
      std::string all;
      for (const std::string& s : seen[n]) all += s + "\n";
      auto& c = counts[n];
      // Each execution is one message at the server: the text sent whole
      // (a query without parameters) or the execute of its parsed form.
      EXPECT_EQ(c["execute"] + c["execute named"] + c["statement"], kLoop) << all;
      EXPECT_EQ(c["control"], 0) << all;  // BEGIN, COMMIT, FETCH, DEALLOCATE
      // A text with parameters executed directly is parsed as the unnamed
      // statement with its execution (and once more to be described the
      // first time); a prepared one is not parsed again.
      EXPECT_EQ(c["parse named"], 0) << all;
      EXPECT_LE(c["parse"], n == 0 ? kLoop + 1 : 0) << all;
    }
  }
}

// A text executed directly with a parameter is parsed once per execute
// (once more to be described the first time); a declared type other than
// the one the server inferred describes it once more, after which the
// connection's kept descriptions serve both.
TEST_F(Sql92Execution, ADirectTextWithParametersIsDescribedOnlyWhenItsTypesAreNew) {
  const std::string role = "s92_exec_direct", password = "direct-pw";
  const std::string table = std::string(kSchema) + ".direct_keyed";
  ASSERT_NO_FATAL_FAILURE(make_logged_role(role, password));
  ASSERT_TRUE(observer->run("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                            " (id integer PRIMARY KEY, v text); INSERT INTO " + table +
                            " SELECT i, 'v' || i FROM generate_series(1, 10) i; GRANT SELECT ON " + table + " TO " +
                            role)
                  .ok);
  struct Case {
    const char* name;
    SQLSMALLINT sqlType;
    int parsesBeyondExecutes;
  };
  const Case cases[] = {
      {"the inferred type", SQL_INTEGER, 1},
      {"another type", SQL_BIGINT, 2},
  };
  constexpr int kLoop = 10;
  for (const char* dsn : kDsns) {
    DmSession s(dsn, role, password);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    const std::vector<std::string> pid = s.texts("SELECT pg_backend_pid()");
    ASSERT_EQ(pid.size(), 1u);
    s.texts("SELECT v FROM " + table + " WHERE id = 0");  // its table's facts are read once per connection
    for (size_t n = 0; n < std::size(cases); ++n) {
      const Case& c = cases[n];
      SCOPED_TRACE(std::string(dsn) + ", " + c.name);
      const std::string from = "'direct from " + std::to_string(n) + "'", to = "'direct to " + std::to_string(n) + "'";
      s.texts("SELECT " + from);
      for (int i = 0; i < kLoop; ++i) {
        SQLINTEGER id = i % 10 + 1;
        ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, c.sqlType, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
        ASSERT_EQ(s.texts("SELECT v FROM " + table + " WHERE id = ?"), std::vector<std::string>{"v" + std::to_string(id)});
        s.reset();
      }
      s.texts("SELECT " + to);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server's log lines reach the file

      std::ifstream log(facts().socket_dir + "/server.log");
      ASSERT_TRUE(log) << facts().socket_dir;
      const std::regex operation(R"(duration: [0-9.]+ ms  (statement|parse|bind|execute)( [^:]*)?: (.*))");
      std::map<std::string, int> counts;
      std::string all;
      bool inside = false;
      for (std::string line; std::getline(log, line);) {
        std::smatch m;
        if (!contains(line, "[" + pid[0] + "]") || !std::regex_search(line, m, operation)) continue;
        const std::string kind = m[1], text = m[3];
        if (contains(text, to)) inside = false;
        if (inside) {
          ++counts[kind];
          all += kind + ": " + text.substr(0, 60) + "\n";
        }
        if (contains(text, from) && (kind == "execute" || kind == "statement")) inside = true;
      }
      EXPECT_EQ(counts["execute"], kLoop) << all;
      EXPECT_EQ(counts["statement"], 0) << all;
      EXPECT_LE(counts["parse"], kLoop + c.parsesBeyondExecutes) << all;
    }
  }
}

}  // namespace
