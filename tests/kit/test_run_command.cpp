/*
 * Runs real programs through run_command and compares exit code and captured text, covering mixed
 * output streams, fed input, a missing program, large data and a time limit.
 */
#include <gtest/gtest.h>

#include "tests/support/run_command.h"

using kv::test::run_command;

TEST(RunCommand, CollectsOutputAndExitCode) {
  struct Case {
    std::vector<std::string> argv;
    std::string input;
    int exit_code;
    std::string output;
  } cases[] = {
      {{"sh", "-c", "echo out; echo err >&2; exit 3"}, "", 3, "out\nerr\n"},
      {{"cat"}, "fed through standard input\n", 0, "fed through standard input\n"},
      {{"/nonexistent/program"}, "", 127, ""},
  };
  for (const Case& c : cases) {
    auto r = run_command(c.argv, c.input);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.argv[0];
    EXPECT_EQ(r.output, c.output) << c.argv[0];
  }
}

TEST(RunCommand, LargeInputAndOutputDoNotDeadlock) {
  // One megabyte is more than a pipe holds by default, so run_command has to read while it writes,
  // or it and cat would wait for each other.
  std::string big(1 << 20, 'x');
  auto r = run_command({"cat"}, big);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output.size(), big.size());
}

TEST(RunCommand, KillsAProgramThatHangs) {
  auto r = run_command({"sleep", "30"}, "", 1);
  EXPECT_EQ(r.exit_code, -1);
}

TEST(RunCommand, DebianPythonHasPyodbc) {
  auto r = run_command({kv::test::kDebianPython, "-c", "import pyodbc; print('ok')"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output, "ok\n");
}
