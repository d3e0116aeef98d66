// The SQL-92 drivers under stress through unixODBC's Driver Manager against
// the PostgreSQL test server, each run in a process of its own
// (kv_odbc_stress), since the faults looked for end the process: an exit
// with a cursor and a transaction left open, threads sharing a connection,
// a cancel of a running statement. The cancel loops run a sample of their
// rounds; KV_STRESS_SWEEP set runs every round (the target stress_sweep).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/drv_dvz9_odbc/sql92_fixture.h"
#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/pg_server_facts.h"
#include "tests/support/run_command.h"
#include "tests/support/stress_checks.h"

namespace KV_TEST_FILE_ID {

using namespace kv::test::sql92;

using kv::test::expect_only_cancels;
using kv::test::CommandResult;
using kv::test::OdbcConfig;
using kv::test::run_command;
using kv::test::ScopedEnv;

constexpr const char* kSchema = "s92_stress";

// The rounds of a cancel loop: CI's sample, or the full sweep when
// KV_STRESS_SWEEP is set.
int rounds(int sample, int sweep) { return std::getenv("KV_STRESS_SWEEP") != nullptr ? sweep : sample; }

class Sql92Stress : public ::testing::Test {
 protected:
  // Freed memory is filled, so a read of a destroyed object shows in a
  // release build too.
  Sql92Stress() : perturb("MALLOC_PERTURB_", "165") {}

  void SetUp() override {
    ASSERT_TRUE(kv::test::pg_server_facts()) << "no PostgreSQL test server";
    add_drivers(config);
    config.add_dsn("S92A", "KV SQL92 A", server_keys(facts().scratch_database));
    config.add_dsn("S92W", "KV SQL92 W", server_keys(facts().scratch_database));
    auto made = run_as_admin(schema_sql(kSchema));
    ASSERT_EQ(made.exit_code, 0) << made.output;
  }

  static std::string connection(const std::string& dsn) {
    return "DSN=" + dsn + ";UID=" + facts().user + ";PWD=" + facts().password;
  }

  // Through the Driver Manager, or with `direct` linked to kvsql92a.
  static CommandResult stress(std::vector<std::string> args, int timeout = 60,
                              bool direct = false) {
    return kv::test::run_stress(direct ? "kv_odbc_stress_kvsql92a" : "kv_odbc_stress", args,
                                timeout);
  }

  // The administrator's answer to one query of a single value, which the
  // query marks with "value=" so it can be found in isql's table.
  static std::string admin_value(const std::string& expression) {
    CommandResult r = run_as_admin("SELECT 'value=' || (" + expression + ")\n");
    size_t at = r.output.rfind("value=");  // after the echoed query
    if (at == std::string::npos) return r.output;
    size_t end = r.output.find_first_of(" |\n", at);
    return r.output.substr(at + 6, end - at - 6);
  }

  ScopedEnv perturb;
  OdbcConfig config;
};

// An application that leaves a transaction and an open cursor behind and
// ends: it exits promptly with its own status, the server sees the session
// end and nothing of the transaction is committed.
TEST_F(Sql92Stress, ExitWithOpenCursorAndTransaction) {
  const std::string table = std::string(kSchema) + ".exit_rows";
  ASSERT_EQ(run_as_admin("DROP TABLE IF EXISTS " + table + "\nCREATE TABLE " + table +
                         " (n integer)\nGRANT ALL ON " + table + " TO \"" + facts().user + "\"\n")
                .exit_code,
            0);
  struct Case {
    const char* dsn;
    const char* how;
  };
  for (Case c : {Case{"S92A", "exit"}, Case{"S92W", "exit"}, Case{"S92A", "return"},
                 Case{"S92W", "return"}}) {
    SCOPED_TRACE(std::string(c.dsn) + " " + c.how);
    auto started = std::chrono::steady_clock::now();
    CommandResult result =
        stress({"exit", c.how, connection(c.dsn), "manual", "SELECT pg_backend_pid()",
                "INSERT INTO " + table + " VALUES (1)",
                "SELECT n FROM generate_series(1, 100000) AS g(n)"},
               30);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::steady_clock::now() - started)
                       .count();
    EXPECT_EQ(result.exit_code, 7) << result.output;
    EXPECT_LT(seconds, 20);
    for (const char* report : {"AddressSanitizer", "runtime error", "double free"})
      EXPECT_FALSE(contains(result.output, report)) << result.output;
    size_t at = result.output.find("row=");
    ASSERT_NE(at, std::string::npos) << result.output;
    std::string pid = result.output.substr(at + 4, result.output.find('\n', at) - at - 4);
    std::string alive;
    for (int i = 0; i < 50; ++i) {
      alive = admin_value("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid);
      if (alive == "0") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(alive, "0") << "session " << pid << " still open";
    EXPECT_EQ(admin_value("SELECT count(*) FROM " + table), "0");
  }
}

// Eight threads share one connection through unixODBC, each with
// statements of its own: no crash, no lost row; allocations and frees wait
// for the connection, and a statement call meeting another one running is
// refused (HY010), nothing else. pyodbc's cursors in threads likewise.
TEST_F(Sql92Stress, ThreadsSharingAConnection) {
  for (const char* dsn : {"S92A", "S92W"}) {
    SCOPED_TRACE(dsn);
    CommandResult result =
        stress({"threads", connection(dsn), "8", "25", std::string(kSchema) + ".threads_" + dsn}, 120);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_TRUE(contains(result.output, "lost=0\n")) << result.output;
    kv::test::expect_only_refusals(result.output);
  }
  kv::test::SanitizerRuntimeForPrograms settings;
  CommandResult py = run_command(
      {kv::test::kDebianPython, "-c",
       "import pyodbc, threading, sys\n"
       "conn = pyodbc.connect(sys.argv[1])\n"
       "failures = []\n"
       "def work():\n"
       "    for _ in range(20):\n"
       "        try:\n"
       "            cur = conn.cursor()\n"
       "        except pyodbc.Error as e:\n"
       "            failures.append(str(e)); continue\n"
       "        try:\n"
       "            cur.execute('SELECT 1').fetchall()\n"
       "        except pyodbc.Error as e:\n"
       "            if 'HY010' not in str(e): failures.append(str(e))\n"
       "        cur.close()\n"
       "threads = [threading.Thread(target=work) for _ in range(8)]\n"
       "[t.start() for t in threads]\n"
       "[t.join() for t in threads]\n"
       "print('failures=%d' % len(failures), failures[:3])\n",
       connection("S92A")},
      "", 120);
  EXPECT_EQ(py.exit_code, 0) << py.output;
  EXPECT_TRUE(contains(py.output, "failures=0 ")) << py.output;
}

// A cancel from another thread stops a long query and a long fetch at the
// server, promptly, with HY008; the statement then runs the next query.
TEST_F(Sql92Stress, CancelStopsARunningQueryAndAFetch) {
  struct Case {
    const char* dsn;
    const char* sql;
    const char* repeat;    // ms between cancels while the call runs ("0": once)
    const char* outcome;   // where the cancel shows
  };
  for (Case c : {Case{"S92A", "SELECT pg_sleep(10)", "0", "HY008"},
                 Case{"S92W", "SELECT pg_sleep(10)", "0", "HY008"},
                 Case{"S92A", "SELECT n FROM generate_series(1, 1000000) AS g(n)", "1", "fetch=HY008"},
                 Case{"S92W", "SELECT n FROM generate_series(1, 1000000) AS g(n)", "1", "fetch=HY008"}}) {
    SCOPED_TRACE(std::string(c.dsn) + " " + c.sql);
    CommandResult result = stress({"cancel-once", connection(c.dsn), "300", c.repeat, c.sql}, 60);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // Cancels sent every millisecond during a read may also land between
    // two fetches, where unixODBC takes the statement for closed and
    // refuses the next fetch itself.
    const bool refusedByDm = c.repeat[0] != '0' && contains(result.output, "fetch=HY010 [unixODBC][Driver Manager]");
    EXPECT_TRUE(contains(result.output, c.outcome) || refusedByDm) << result.output;
    EXPECT_FALSE(contains(result.output, "rows=1000000")) << result.output;
    EXPECT_TRUE(contains(result.output, "after=OK")) << result.output;
    size_t at = result.output.find("ms=");
    ASSERT_NE(at, std::string::npos) << result.output;
    EXPECT_LT(std::stol(result.output.substr(at + 3)), 5000) << result.output;
  }
}

// A cancel every 200 microseconds against a statement that runs, fetches
// and closes round after round: no crash, no SQL_STILL_EXECUTING, no wedged
// statement or session, and the free racing the cancels frees it. The
// program calls kvsql92a itself (unixODBC's SQLCancel frees the
// statement's records unlocked: such a loop crashes inside it).
TEST_F(Sql92Stress, CancelLoopAgainstARunningStatement) {
  for (int run = 0, runs = rounds(1, 3); run < runs; ++run) {
    SCOPED_TRACE(run);
    CommandResult result = stress({"cancel-loop", connection("S92A"), "200",
                                   "SELECT n FROM generate_series(1, 2000) AS g(n)",
                                   "SELECT pg_sleep(0.002)"},
                                  60, true);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    for (const char* line : {"still=0\n", "wedged=0\n", "freed=0\n"})
      EXPECT_TRUE(contains(result.output, line)) << result.output;
    expect_only_cancels(result.output);
  }
}

// Single cancels at random moments of a million-row read (execute, then
// SQLFetch and SQLGetData row by row) through the Driver Manager; the
// server pauses at the first row and every 50,000th, so that fetches wait
// for its next block. A cancel that met a call (one that had run for 20 ms
// when SQLCancel was called: the execute or a fetch waiting for the server)
// stops it, or the next call when it had already
// done its work, with HY008 well before the read would end (the bound is
// the one the other cancel test uses: a loaded machine delays the cancel's
// round trip, not its effect); otherwise the read goes on
// (the program stops it two seconds after the cancel), or stops with
// HY008, or the Driver Manager refuses the next fetch or read (unixODBC takes a
// statement that a cancel between calls met for closed). The next statement on the handle runs. unixODBC's SQLCancel
// clears the statement's records without its lock: one cancel per trial,
// whose failure the reader reads only after the cancel returned, keeps
// clear of that race.
TEST_F(Sql92Stress, SingleCancelsAtRandomMomentsOfALongFetch) {
  // A new seed each run: CI's few trials fall on other moments every time.
  const int trialsAsked = rounds(6, 20);
  for (const char* dsn : {"S92A", "S92W"}) {
    const std::string seed = std::to_string(std::random_device{}());
    SCOPED_TRACE(std::string(dsn) + " seed " + seed);
    CommandResult result = stress({"cancel-random", connection(dsn), std::to_string(trialsAsked), seed, "1000",
                                   "SELECT n FROM generate_series(1, 1000000) AS g(n) "
                                   "WHERE n % 50000 <> 1 OR pg_sleep(0.5)::text = ''"},
                                  900);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    std::istringstream lines(result.output);
    int trials = 0;
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("trial=")) continue;
      ++trials;
      auto field = [&](const std::string& name) {
        size_t at = line.find(" " + name + "=");
        if (at == std::string::npos) return std::string();
        at += name.size() + 2;
        size_t end = name == "stopped" ? line.find(" late=", at) : line.find(' ', at);
        return line.substr(at, end == std::string::npos ? end : end - at);
      };
      const std::string stopped = field("stopped");
      const bool cancelled = stopped.ends_with(": HY008");
      // The cancel may land between the fetch and the read of its column:
      // the Driver Manager then refuses either call.
      const bool closedByDm = stopped == "fetch: HY010 [unixODBC][Driver Manager]" ||
                              stopped == "getdata: HY010 [unixODBC][Driver Manager]";
      EXPECT_TRUE(cancelled || closedByDm || stopped == "END" || stopped == "READING") << line;
      EXPECT_EQ(field("after"), "OK") << line;
      if (cancelled) {
        EXPECT_LT(std::stol(field("ms")), 5000) << line;
      }
      if (field("landed") == "between") continue;
      EXPECT_TRUE(cancelled) << "a cancel during a call was lost: " << line;
      if (cancelled) {
        EXPECT_LE(std::stol(field("late")), 1) << line;
      }
    }
    EXPECT_EQ(trials, trialsAsked) << result.output;
  }
}

}  // namespace
