// The test driver under stress through unixODBC's Driver Manager, each run
// in a process of its own (kv_odbc_stress), since the faults looked for end
// the process: an exit with connections left open, threads sharing one
// connection, a cancel loop against a running statement.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/run_command.h"
#include "tests/support/stress_checks.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kv::test::built_library;
using kv::test::expect_only_cancels;
using kv::test::expect_only_refusals;
using kv::test::CommandResult;
using kv::test::OdbcConfig;
using kv::test::ScopedEnv;
using kv::test::TempDir;

constexpr char kConnect[] = "DSN=KVTEST;UID=user;PWD=secret";

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class StressDM : public ::testing::Test {
 protected:
  // Freed memory is filled, so a read of a destroyed object shows in a
  // release build too.
  StressDM() : perturb("MALLOC_PERTURB_", "165") {}

  void add_driver(const std::string& threading) {
    kv::test::IniKeys extra;
    if (!threading.empty()) extra.push_back({"Threading", threading});
    config.add_driver("KV Test", built_library("drivers/libkvtest.so"), extra);
    config.add_dsn("KVTEST", "KV Test",
                   {{"ServerUser", "user"},
                    {"ServerPassword", "secret"},
                    {"EventFile", events().string()}});
  }

  fs::path events() const { return files.path() / "events.log"; }

  // Through the Driver Manager, or with `direct` linked to the driver.
  static CommandResult stress(std::vector<std::string> args, int timeout = 60,
                              bool direct = false) {
    return kv::test::run_stress(direct ? "kv_odbc_stress_kvtest" : "kv_odbc_stress", args, timeout);
  }

  TempDir files;
  ScopedEnv perturb;
  OdbcConfig config;
};

// Many applications end without disconnecting: the driver's unload then
// closes what is open, and must neither crash nor hang doing so.
TEST_F(StressDM, ExitWithOpenConnectionsEndsPromptly) {
  add_driver("");
  struct Case {
    const char* how;
    bool manual;
  };
  for (Case c : {Case{"exit", false}, Case{"return", false}, Case{"exit", true},
                 Case{"return", true}}) {
    SCOPED_TRACE(std::string(c.how) + (c.manual ? " manual" : ""));
    fs::remove(events());
    std::vector<std::string> args{"exit", c.how, kConnect};
    if (c.manual) args.push_back("manual");
    for (const char* sql : {"CREATE TABLE t (n INTEGER)", "INSERT INTO t VALUES (1)",
                            "INSERT INTO t VALUES (2)", "SELECT * FROM t"})
      args.push_back(sql);
    auto started = std::chrono::steady_clock::now();
    CommandResult result = stress(args, 30);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::steady_clock::now() - started)
                       .count();
    EXPECT_EQ(result.exit_code, 7) << result.output;
    EXPECT_TRUE(contains(result.output, "row=1\n")) << result.output;
    EXPECT_LT(seconds, 20);
    for (const char* report : {"AddressSanitizer", "runtime error", "double free"})
      EXPECT_FALSE(contains(result.output, report)) << result.output;
    // The back end saw the connection end.
    EXPECT_TRUE(read_all(events()).ends_with("disconnect\n")) << read_all(events());
  }
}

// Eight threads share one connection, each with statements of its own:
// no crash, no wedged handle, no lost row, whatever the Driver Manager's
// own serialisation. Allocations and frees wait for the connection; a
// statement call meeting another one running on the connection is refused
// (HY010), and only that.
TEST_F(StressDM, ThreadsSharingAConnection) {
  for (const char* threading : {"0", ""}) {
    SCOPED_TRACE(std::string("Threading=") + threading);
    TempDir dir;
    OdbcConfig own;  // a configuration per case: unixODBC reads it per process
    kv::test::IniKeys extra;
    if (*threading) extra.push_back({"Threading", threading});
    own.add_driver("KV Test", built_library("drivers/libkvtest.so"), extra);
    own.add_dsn("KVTEST", "KV Test", {{"ServerUser", "user"}, {"ServerPassword", "secret"}});
    CommandResult result = stress({"threads", kConnect, "8", "40", "t"}, 120);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_TRUE(contains(result.output, "lost=0\n")) << result.output;
    expect_only_refusals(result.output);
  }
}

// A cancel every 200 microseconds against a statement that runs, fetches
// and closes round after round, and a free racing the cancels: no crash, no
// SQL_STILL_EXECUTING (the application never asked for asynchronous
// execution), no wedged statement; the only failures are cancels. The
// program calls the driver itself: unixODBC's SQLCancel frees the
// statement's records unlocked, which such a loop turns into a double free
// inside the Driver Manager.
TEST_F(StressDM, CancelLoopAgainstARunningStatement) {
  add_driver("0");
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    CommandResult result = stress({"cancel-loop", kConnect, "400", "once:CREATE TABLE t (n INTEGER)",
                                   "once:INSERT INTO t VALUES (1)", "once:INSERT INTO t VALUES (2)",
                                   "SELECT * FROM t", "WAIT 1"},
                                  60, true);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    for (const char* line : {"still=0\n", "wedged=0\n", "freed=0\n"})
      EXPECT_TRUE(contains(result.output, line)) << result.output;
    expect_only_cancels(result.output);
  }
}

// A cancel from another thread ends a running call promptly with HY008,
// and the statement can run the next one.
TEST_F(StressDM, CancelEndsARunningCall) {
  add_driver("0");
  CommandResult result = stress({"cancel-once", kConnect, "200", "0", "WAIT 20000", "WAIT 1"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(contains(result.output, "execute=HY008")) << result.output;
  EXPECT_TRUE(contains(result.output, "after=OK")) << result.output;
  size_t at = result.output.find("ms=");
  ASSERT_NE(at, std::string::npos) << result.output;
  EXPECT_LT(std::stol(result.output.substr(at + 3)), 10000) << result.output;
}

}  // namespace
