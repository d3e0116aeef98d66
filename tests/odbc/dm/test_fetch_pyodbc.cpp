// pyodbc, through Debian's own python3 and unixODBC, fetching rows from the
// test driver: the script next to this file reads the type catalogue and
// checks the Python values.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(PyodbcFetch, TypeCatalogueComesBackAsPythonValues) {
  kv::test::TempDir files;
  kv::test::OdbcConfig config;
  config.add_driver("KV Test", kv::test::built_library("drivers/libkvtest.so"));
  config.add_dsn("KVFETCHPY", "KV Test", {{"ServerUser", "u"}, {"ServerPassword", "p"}});
  const fs::path script = fs::path(__FILE__).parent_path() / "test_fetch_pyodbc.py";
  kv::test::SanitizerRuntimeForPrograms sanitizer;
  kv::test::CommandResult result =
      kv::test::run_command({kv::test::kDebianPython, script.string(), "KVFETCHPY", "u", "p"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output, "ok\n");
}

}  // namespace
