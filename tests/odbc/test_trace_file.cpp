// The trace file as an application sees it: a probe program loads the test
// driver, makes a few calls and exits, so the trace's header, call lines and
// trailer all appear.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/run_command.h"
#include "tests/support/text_files.h"
#include "tests/support/driver_loader.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kv::test::built_library;
using kv::test::lines_of;
using kv::test::read_file;
using kv::test::run_command;
using kv::test::ScopedEnv;
using kv::test::shell_quote;
using kv::test::TempDir;

constexpr char kRegistryKey[] = "SOFTWARE\\Kestrova Software\\Kestrova Vexa Test Driver\\ODBC";

// Each test runs the probe in a temporary directory of its own, with that
// directory as home and registry files there that are empty unless the test
// writes them.
class TraceFile : public ::testing::Test {
 protected:
  // The variables are set before the probe starts, because it is a separate process that inherits
  // them. KVA_DEBUGFILE is among them so that a value from the shell running the tests can't name
  // the trace; a test that wants one sets it again in its own body.
  TraceFile()
      : home_("HOME", dir.path().string()),
        user_registry_("KV_REGISTRY_USER", (dir.path() / "user.ini").string()),
        machine_registry_("KV_REGISTRY_MACHINE", (dir.path() / "machine.ini").string()),
        debug_file_("KVA_DEBUGFILE", ""),
        detach_mark_("KVTEST_DETACH_MARK", (dir.path() / "detached.mark").string()) {}

  // Runs the probe; returns its output. The probe's process id is `pid`.
  std::string run_probe() {
    // The shell is there for the `cd`: a file the probe opens by a relative name then lands in the
    // test's directory, where files() sees it. With `&&` the probe does not run at all if the `cd`
    // fails.
    auto result = run_command({"sh", "-c",
                               "cd " + shell_quote(dir.path().string()) + " && " +
                                   shell_quote(built_library("tests/kv_odbc_probe")) + " " +
                                   shell_quote(built_library("drivers/libkvtest.so"))});
    // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that returns
    // a value. A failed run therefore carries on to the checks below.
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::smatch m;
    // Without a match `pid` keeps its earlier value, and a second run in the same test replaces
    // it, so file names must be built from it after the run they belong to.
    if (std::regex_search(result.output, m, std::regex("pid=(\\d+)"))) pid = m[1];
    for (const char* call : {"AllocHandle=0", "SetEnvAttr=0", "FreeHandle=0", "AllocEnv=0"})
      EXPECT_NE(result.output.find(call), std::string::npos) << result.output;
    return result.output;
  }

  // The names of the files in the directory, apart from the registry files
  // and the detach mark.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      std::string name = entry.path().filename().string();
      if (name != "user.ini" && name != "machine.ini" && name != "detached.mark")
        names.push_back(name);
    }
    // Directory iteration has no defined order; sorting lets tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay declared before the ScopedEnv members: members are built in declaration order, and
  // the constructor takes their paths from `dir`.
  TempDir dir;
  std::string pid;

 private:
  ScopedEnv home_, user_registry_, machine_registry_, debug_file_, detach_mark_;
};

// The lines the probe's calls leave, in order.
void expect_calls_traced(const std::vector<std::string>& lines) {
  // Both patterns must match a whole line. "[1A] SQLAllocEnv" is an entry; "[1A] SQLAllocEnv:
  // returning SQL_SUCCESS" is an exit and is kept as "AllocEnv SUCCESS". The colon keeps an exit
  // line from passing as an entry.
  const std::regex entry_line(R"(\[[0-9A-F]+\] SQL(\w+)( hEnv=[0-9A-F]+)?)");
  const std::regex exit_line(R"(\[[0-9A-F]+\] SQL(\w+): returning SQL_(\w+))");
  std::vector<std::string> entries, exits;
  // Lines that fit neither pattern are skipped, so the caller may pass a full trace with header
  // and trailer, or the probe's output with the trace mixed in.
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, exit_line))
      exits.push_back(m[1].str() + " " + m[2].str());
    else if (std::regex_match(line, m, entry_line))
      entries.push_back(m[1]);
  }
  EXPECT_EQ(entries,
            (std::vector<std::string>{"AllocHandle", "SetEnvAttr", "FreeHandle", "AllocEnv"}));
  EXPECT_EQ(exits, (std::vector<std::string>{"AllocHandle SUCCESS", "SetEnvAttr SUCCESS",
                                             "FreeHandle SUCCESS", "AllocEnv SUCCESS"}));
  // The argument line has no bracketed prefix, so neither list holds it and it is looked up by
  // itself.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Attribute=200 ValuePtr=3 StringLength=0"),
            lines.end());
}

TEST_F(TraceFile, NamedByEnvironmentWithProcessId) {
  ScopedEnv name("KVA_DEBUGFILE", (dir.path() / "trace-$P.log").string());
  std::string output = run_probe();
  // Fatal, because the file names below are built from the process id.
  ASSERT_FALSE(pid.empty());
  EXPECT_EQ(files(), std::vector<std::string>{"trace-" + pid + ".log"});
  auto lines = lines_of(read_file((dir.path() / ("trace-" + pid + ".log")).string()));
  // Guards the indexing below, which reaches from the first two lines to the third from the end.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "** Kestrova ODBC Trace file for KV_ODBC_PROBE **");
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(R"(\*\* started on \w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4} \*\*)")))
      << lines[1];
  expect_calls_traced(lines);
  EXPECT_EQ(lines[lines.size() - 3], "");
  // `rfind` with position 0 tests for a prefix; the time after it varies from run to run.
  EXPECT_EQ(lines[lines.size() - 2].rfind("** finished on ", 0), 0u);
  EXPECT_EQ(lines.back(), "** normal end **");
  // The unload reached the back end's detach hook.
  EXPECT_EQ(read_file((dir.path() / "detached.mark").string()), "detached\n");
}

TEST_F(TraceFile, NothingConfiguredOpensNothing) {
  std::string output = run_probe();
  EXPECT_EQ(output.find("new-fd="), std::string::npos) << output;
  EXPECT_TRUE(files().empty());
}

TEST_F(TraceFile, NamedByRegistrySettingUnlessEnvironmentIsSet) {
  dir.write("user.ini", std::string("[") + kRegistryKey +
                            "]\nDebugFile=" + (dir.path() / "reg-$P.log").string() + "\n");
  run_probe();
  EXPECT_EQ(files(), std::vector<std::string>{"reg-" + pid + ".log"});
  expect_calls_traced(lines_of(read_file((dir.path() / ("reg-" + pid + ".log")).string())));

  // The first log is removed so that the second list shows only what the second run made. The
  // registry setting stays in force, so a new "reg-" file beside env.log would fail the
  // comparison.
  fs::remove(dir.path() / ("reg-" + pid + ".log"));
  ScopedEnv name("KVA_DEBUGFILE", (dir.path() / "env.log").string());
  run_probe();
  EXPECT_EQ(files(), std::vector<std::string>{"env.log"});
}

// Here the trace arrives within the probe's captured output, so its lines are searched for rather
// than taken by position. The empty file list shows that "stderr" was not used as a file name.
TEST_F(TraceFile, StandardError) {
  ScopedEnv name("KVA_DEBUGFILE", "stderr");
  std::string output = run_probe();
  auto lines = lines_of(output);
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "** Kestrova ODBC Trace file for KV_ODBC_PROBE **"),
      lines.end());
  expect_calls_traced(lines);
  EXPECT_NE(output.find("** normal end **"), std::string::npos);
  EXPECT_TRUE(files().empty());
}

TEST_F(TraceFile, UnusableNamesLeaveTracingOff) {
  fs::create_directory(dir.path() / "elsewhere");
  dir.write("elsewhere/target.log", "untouched");
  // The link's target exists and its directory is present, so the link itself is the only reason
  // left for refusing the name.
  fs::create_symlink(dir.path() / "elsewhere" / "target.log", dir.path() / "link.log");
  struct Case {
    const char* what;
    std::string name;
  };
  const Case cases[] = {
      {"missing directory", (dir.path() / "no" / "such" / "dir.log").string()},
      {"symbolic link", (dir.path() / "link.log").string()},
  };
  // run_probe() also expects the ODBC calls to succeed, so a trace that can't be opened must not
  // disturb them. files() is no use here, as the directory already holds the link and "elsewhere".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv name("KVA_DEBUGFILE", c.name);
    std::string output = run_probe();
    EXPECT_EQ(output.find("new-fd="), std::string::npos) << output;
  }
  EXPECT_EQ(read_file((dir.path() / "elsewhere" / "target.log").string()), "untouched");
}

}  // namespace
