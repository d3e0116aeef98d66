// Column attributes as isql reads them through unixODBC: it sizes each
// column of its table from SQLColAttribute's display size and label, so
// the numbers must arrive at their full width.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/run_command.h"

namespace {

TEST(DescDm, IsqlSizesColumnsFromTheirAttributes) {
  kv::test::OdbcConfig config;
  kv::test::SanitizerRuntimeForPrograms sanitizer;
  config.add_driver("KV Test", kv::test::built_library("drivers/libkvtest.so"));
  config.add_dsn("KVDESC", "KV Test", {{"ServerUser", "u"}, {"ServerPassword", "p"}});
  kv::test::CommandResult result = kv::test::run_command(
      {"isql", "-b", "KVDESC", "u", "p"},
      "CREATE TABLE widths (a INTEGER, b VARCHAR(5), c NUMERIC(6,2))\n"
      "INSERT INTO widths VALUES (7, 'xy', 1.5)\n"
      "SELECT a, b, c FROM widths\n");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  // Display sizes 10, 5 and 6: each column as wide as its size.
  size_t table = result.output.find('+');
  ASSERT_NE(table, std::string::npos) << result.output;
  EXPECT_EQ(result.output.substr(table, result.output.rfind("+\n") + 2 - table),
            "+-----------+------+-------+\n"
            "| A         | B    | C     |\n"
            "+-----------+------+-------+\n"
            "| 7         | xy   | 1.5   |\n"
            "+-----------+------+-------+\n");
}

}  // namespace
