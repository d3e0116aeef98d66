// The catalog functions as applications reach them through unixODBC: isql's
// "help" (SQLTables) and "help <table>" (SQLColumns), and pyodbc's catalog
// calls (the script next to this file).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Checks the catalog functions from outside the process: each test starts a program, isql or a
// Python script, that connects through a data source set up here, and compares its exit code and
// whole printed output. The constructor registers the driver and then the data source that names
// it, so both are in place before a test body runs. Because the output is compared exactly, an
// extra line of any kind fails the test.
class CatalogDm : public ::testing::Test {
 protected:
  CatalogDm() {
    config.add_driver("KV Test", kv::test::built_library("drivers/libkvtest.so"));
    config.add_dsn("KVCATALOG", "KV Test", {{"ServerUser", "u"}, {"ServerPassword", "p"}});
  }

  kv::test::TempDir files;
  kv::test::OdbcConfig config;
  kv::test::SanitizerRuntimeForPrograms sanitizer;
};

// Unquoted names come back in upper case, so helpme is listed as HELPME. VARCHAR(10) yields 10 for
// both COLUMN_SIZE and CHAR_OCTET_LENGTH, while INTEGER leaves the latter empty. An unknown table
// is no error: its result is the heading row alone.
TEST_F(CatalogDm, IsqlHelpListsTablesAndColumns) {
  // Batch mode, '|' between columns, a heading row per result.
  kv::test::CommandResult result = kv::test::run_command(
      {"isql", "-b", "-d|", "-c", "KVCATALOG", "u", "p"},
      "CREATE TABLE helpme (a INTEGER, b VARCHAR(10))\nhelp\nhelp helpme\nhelp nosuch\n");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output,
            "TABLE_CAT|TABLE_SCHEM|TABLE_NAME|TABLE_TYPE|REMARKS\n"
            "||HELPME|TABLE|\n"
            "TABLE_CAT|TABLE_SCHEM|TABLE_NAME|COLUMN_NAME|DATA_TYPE|TYPE_NAME|COLUMN_SIZE|"
            "BUFFER_LENGTH|DECIMAL_DIGITS|NUM_PREC_RADIX|NULLABLE|REMARKS|COLUMN_DEF|"
            "SQL_DATA_TYPE|SQL_DATETIME_SUB|CHAR_OCTET_LENGTH|ORDINAL_POSITION|IS_NULLABLE\n"
            "||HELPME|A|4|INTEGER|10|4|0|10|1|||4|||1|YES\n"
            "||HELPME|B|12|VARCHAR|10|10|||1|||12||10|2|YES\n"
            "TABLE_CAT|TABLE_SCHEM|TABLE_NAME|COLUMN_NAME|DATA_TYPE|TYPE_NAME|COLUMN_SIZE|"
            "BUFFER_LENGTH|DECIMAL_DIGITS|NUM_PREC_RADIX|NULLABLE|REMARKS|COLUMN_DEF|"
            "SQL_DATA_TYPE|SQL_DATETIME_SUB|CHAR_OCTET_LENGTH|ORDINAL_POSITION|IS_NULLABLE\n");
}

TEST_F(CatalogDm, PyodbcCatalogCalls) {
  // The script is located from this source file's compiled-in path, so the source tree must still
  // be there when the test runs.
  const fs::path script = fs::path(__FILE__).parent_path() / "test_catalog_pyodbc.py";
  kv::test::CommandResult result =
      kv::test::run_command({kv::test::kDebianPython, script.string(), "KVCATALOG", "u", "p"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(result.output, "ok\n");
}

}  // namespace
