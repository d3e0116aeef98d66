// Runs a program of the machine (isql, iusql, Debian's python3) the way a
// user would, feeding it standard input and collecting what it prints.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kv::test {

// Debian's python3-pyodbc is installed for Debian's own interpreter; another
// python3 may come first on PATH, so tests name it in full.
inline constexpr const char* kDebianPython = "/usr/bin/python3";

struct CommandResult {
  int exit_code = -1;  // -1 when the program could not be run or was killed
  std::string output;  // standard output and standard error, interleaved
};

// Runs argv[0] (looked up on PATH) with the given standard input. The child
// inherits the environment, so ScopedEnv and OdbcConfig settings apply. It is
// killed after the time-out.
CommandResult run_command(const std::vector<std::string>& argv, const std::string& input = "",
                          int timeout_seconds = 60);

// Quotes a text for /bin/sh, for the few tests that need a shell line.
inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Programs of the machine (isql, python) are not built with the sanitizers:
// in a sanitizer build, while this object lives, programs a test runs get
// the sanitizer runtime preloaded (their own leaks are not ours to report).
// Elsewhere it does nothing.
class SanitizerRuntimeForPrograms {
 public:
  SanitizerRuntimeForPrograms();

 private:
  std::vector<std::unique_ptr<ScopedEnv>> settings_;
};

}  // namespace kv::test
