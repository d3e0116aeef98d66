// The test driver under unixODBC's Driver Manager, through isql.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/run_command.h"
#include "tests/support/text_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kv::test::built_library;
using kv::test::OdbcConfig;
using kv::test::ScopedEnv;
using kv::test::TempDir;

// Feeds "quit" on standard input so that the program ends by itself after connecting. The settings
// object is a local declared first, so it stays in place until the command has finished.
kv::test::CommandResult run(const char* program, const char* password) {
  kv::test::SanitizerRuntimeForPrograms settings;
  return kv::test::run_command({program, "-v", "KVTEST", "user", password}, "quit\n");
}

using kv::test::read_file;

class Isql : public ::testing::Test {
 protected:
  Isql() : trace_name("KVA_DEBUGFILE", (traces.path() / "isql-$P.log").string()) {
    config.add_driver("KV Test", built_library("drivers/libkvtest.so"));
    config.add_dsn(
        "KVTEST", "KV Test",
        {{"ServerUser", "user"}, {"ServerPassword", "pass"}, {"CapabilityWord", "5566"}});
  }

  // Joins whatever trace files the directory holds. Directory order is unspecified, so tests may
  // search the result for texts but not rely on their order across files.
  std::string trace() const {
    std::string all;
    for (const auto& entry : fs::directory_iterator(traces.path()))
      all += read_file(entry.path().string());
    return all;
  }

  // Must stay declared before trace_name, whose initializer uses its path. Members are destroyed
  // in reverse, so the variable's guard goes before the directory does.
  TempDir traces;
  ScopedEnv trace_name;
  OdbcConfig config;
};

TEST_F(Isql, ConnectsAndQuits) {
  auto result = run("isql", "pass");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("Connected!"), std::string::npos) << result.output;

  std::string log = trace();
  // Without this check, the search for the password below would pass on an empty trace.
  ASSERT_FALSE(log.empty()) << "no trace file";
  for (const char* expected :
       {"** Kestrova ODBC Trace file for ISQL **", "] SQLConnect hDbc=20000\n",
        "DSN=KVTEST;UID=user;PWD=***", "cn_needbind=0", "cn_hasMoreRes=1", "cn_hasExecute2=1",
        "autocommit=1", "] SQLConnect: returning SQL_SUCCESS",
        "] SQLDisconnect: returning SQL_SUCCESS", "] SQLFreeConnect: returning SQL_SUCCESS",
        "** normal end **"})
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
  // No lower-case "pass" may occur anywhere, even inside another word, so new trace texts must
  // avoid it.
  EXPECT_EQ(log.find("pass"), std::string::npos) << log;
}

TEST_F(Isql, WrongPasswordShowsOurMessage) {
  auto result = run("isql", "secret");
  EXPECT_NE(result.exit_code, 0);
  // The Driver Manager puts its own [unixODBC] tag in front of the driver's; the whole chain has
  // to appear unbroken.
  EXPECT_NE(
      result.output.find("[28000][unixODBC][Kestrova][ODBC][KvTest]Login failed for user 'user'"),
      std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("secret"), std::string::npos) << result.output;
  EXPECT_EQ(trace().find("secret"), std::string::npos);
}

TEST_F(Isql, IusqlConnectsThroughTheWideEntryPoints) {
  auto result = run("iusql", "pass");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("Connected!"), std::string::npos) << result.output;
  std::string log = trace();
  // Proves that the connection came in through the wide export and not through SQLConnect, as it
  // does with isql.
  EXPECT_NE(log.find("] SQLDriverConnectW: returning SQL_SUCCESS"), std::string::npos) << log;
  EXPECT_EQ(log.find("pass"), std::string::npos) << log;
}

}  // namespace
