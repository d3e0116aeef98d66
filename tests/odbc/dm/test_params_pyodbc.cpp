// pyodbc, through Debian's own python3 and unixODBC, sending parameters to
// the test driver: the script next to this file checks the round trips,
// the parameter arrays (counting the back end's executes in its event
// file), data at execution in both designs, rowcount and nextset.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(PyodbcParams, ValuesArraysAndDataAtExecutionRoundTrip) {
  kv::test::TempDir files;
  const std::string events = (files.path() / "events.txt").string();
  kv::test::OdbcConfig config;
  config.add_driver("KV Test", kv::test::built_library("drivers/libkvtest.so"));
  // Both answer several results (0x2); only the second has the back end
  // gather data at execution (0x20).
  const kv::test::IniKeys common{{"ServerUser", "u"}, {"ServerPassword", "p"}, {"EventFile", events}};
  kv::test::IniKeys layer = common, backend = common;
  layer.emplace_back("CapabilityWord", "0x159E");
  backend.emplace_back("CapabilityWord", "0x15BE");
  config.add_dsn("KVPARAMPY", "KV Test", layer);
  config.add_dsn("KVPARAMPYDAE", "KV Test", backend);
  const fs::path script = fs::path(__FILE__).parent_path() / "test_params_pyodbc.py";
  kv::test::SanitizerRuntimeForPrograms sanitizer;
  kv::test::CommandResult result = kv::test::run_command(
      {kv::test::kDebianPython, script.string(), "KVPARAMPY", "KVPARAMPYDAE", "u", "p", events});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output, "ok\n");
}

}  // namespace
