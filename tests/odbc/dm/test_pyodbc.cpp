// pyodbc, through Debian's own python3 and unixODBC, on the test driver:
// the script next to this file connects, reads information items and
// works the autocommit switch, commit and rollback.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

namespace {

namespace fs = std::filesystem;

TEST(Pyodbc, ConnectsAndReadsInformation) {
  kv::test::TempDir files;
  const std::string log = (files.path() / "info.log").string();
  kv::test::OdbcConfig config;
  config.add_driver("KV Test", kv::test::built_library("drivers/libkvtest.so"));
  config.add_dsn("KVTEST", "KV Test",
                 {{"ServerUser", "u"}, {"ServerPassword", "p"}, {"InfoLog", log}});
  const fs::path script = fs::path(__FILE__).parent_path() / "test_pyodbc_info.py";

  kv::test::SanitizerRuntimeForPrograms sanitizer;
  kv::test::CommandResult result =
      kv::test::run_command({kv::test::kDebianPython, script.string(), "KVTEST", "u", "p"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output, "ok\n");

  // Autocommit off at connect, on, then off again: each reached the back end.
  std::string sets;
  for (const std::string& line : kv::test::lines_of(kv::test::read_file(log)))
    if (line.starts_with("set 22030000 ")) sets += line + "\n";
  EXPECT_EQ(sets, "set 22030000 0\nset 22030000 1\nset 22030000 0\n");
}

}  // namespace
