// The test driver under unixODBC's Driver Manager, through isql.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/odbc/command.h"
#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kv::test::built_library;
using kv::test::OdbcConfig;
using kv::test::read_file;
using kv::test::run_command;
using kv::test::ScopedEnv;
using kv::test::shell_quote;
using kv::test::TempDir;

// isql is not built with the sanitizers; under them it runs with the
// sanitizer runtime preloaded (its own leaks are not ours to report).
std::string sanitizer_prefix() {
#ifdef __SANITIZE_ADDRESS__
  auto runtime = run_command("gcc -print-file-name=libasan.so");
  std::string path = runtime.output.substr(0, runtime.output.find('\n'));
  return "LD_PRELOAD=" + shell_quote(path) + " ASAN_OPTIONS=detect_leaks=0 ";
#else
  return "";
#endif
}

TEST(Isql, LoadsTheDriverAndReportsMissingConnections) {
  OdbcConfig config;
  config.add_driver("KV Test", built_library("drivers/libkvtest.so"));
  config.add_dsn("kvtest_dsn", "KV Test");
  TempDir traces;
  ScopedEnv trace_name("KVA_DEBUGFILE", (traces.path() / "isql-$P.log").string());

  auto result = run_command(sanitizer_prefix() + "isql -v kvtest_dsn < /dev/null");
  // The driver loaded and its environment calls worked; the Driver Manager
  // reports that the connection functions are not there yet.
  EXPECT_NE(result.output.find("Driver's SQLAllocHandle on SQL_HANDLE_DBC failed"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("[ISQL]ERROR: Could not SQLConnect"), std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Can't open lib"), std::string::npos) << result.output;

  std::string trace;
  for (const auto& entry : fs::directory_iterator(traces.path()))
    trace += read_file(entry.path().string());
  ASSERT_FALSE(trace.empty()) << "no trace file";
  for (const char* expected :
       {"** Kestrova ODBC Trace file for ISQL **", "] SQLAllocHandle\nhandleType=1\n",
        "] SQLAllocHandle: returning SQL_SUCCESS", "] SQLSetEnvAttr hEnv=10000\nAttribute=200 ",
        "] SQLSetEnvAttr: returning SQL_SUCCESS", "] SQLAllocConnect: returning SQL_ERROR",
        "** normal end **"})
    EXPECT_NE(trace.find(expected), std::string::npos) << expected << "\n" << trace;
}

}  // namespace
