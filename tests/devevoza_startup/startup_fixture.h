// What the start-up tests share: a copy of the default installation tree
// per case (altered by the case), a settings file naming it in the current
// directory, empty registry files, and the embedded-SQL start run in a
// forked child that reports what it saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "devevoza/esql/esql.h"
#include "fake_calls.h"
#include "tests/support/forked_child.h"
#include "tests/support/temp_dir.h"

namespace starttest {

namespace fs = std::filesystem;

// A copy of the built tree in a directory of its own, the current
// directory of the child; DLC is named by the settings file there.
struct Tree {
  kv::test::TempDir dir;
  fs::path dlc = dir.path() / "dlc";

  Tree() {
    fs::copy(KV_DLC_DIR, dlc, fs::copy_options::recursive);
    dir.write("DEVEVOZA.INI", "[Startup]\nDLC=" + dlc.string() + "\n");
    dir.write("registry-user.ini", "");
    dir.write("registry-machine.ini", "");
  }
  // Adds a [Startup] line to the settings file.
  void setting(const std::string& line) {
    std::string text = "[Startup]\nDLC=" + dlc.string() + "\n" + extra_ + line + "\n";
    extra_ += line + "\n";
    dir.write("DEVEVOZA.INI", text);
  }
  void remove(const std::string& name) { fs::remove(dir.path() / name); }

 private:
  std::string extra_;
};

// Inside the child: the tree's directory is current, the registry files are
// empty, and no environment variable of the session is set.
inline void enterTree(const Tree& tree) {
  ::setenv("KV_REGISTRY_USER", (tree.dir.path() / "registry-user.ini").c_str(), 1);
  ::setenv("KV_REGISTRY_MACHINE", (tree.dir.path() / "registry-machine.ini").c_str(), 1);
  for (const char* name : {"DLC", "DLCDB", "DVZPATH", "VIVOZAVIVU", "ZORUZEZ", "DVZCONV", "DVZCOLL"})
    ::unsetenv(name);
  if (::chdir(tree.dir.path().c_str()) != 0) std::abort();
}

// The queued message texts, one a line.
inline std::string queued() {
  std::string text;
  if (EsqlSession* session = esqlSession())
    for (const std::string& m : session->messages) text += m + "\n";
  return text;
}

// The names of the recorded calls, one a line.
inline std::string callNames() {
  std::string text;
  for (const dvzfake::Call& call : dvzfake::calls()) text += call.name + "\n";
  return text;
}

// Runs the embedded-SQL start with the option text in a child inside the
// tree; `after` adds to the report. The report starts "result R status S".
inline std::string startUp(const Tree& tree, const char* options,
                           const std::function<void(std::string&)>& after = {},
                           const std::function<void()>& before = {}) {
  auto outcome = kv::test::run_in_child([&](std::string& report) {
    enterTree(tree);
    if (before) before();
    int result = esqlStartup(0, nullptr, options, "app", 0);
    report = "result " + std::to_string(result) + " status " +
             std::to_string(esqlSession()->status) + "\n";
    if (after) after(report);
    return 0;
  });
  EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.report;
  return outcome.report;
}

inline bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace starttest
