// Session and database information through the evaluator, with no database
// connected: the names give the unknown value, the counts 0; the runtime's
// version, operating system and environment.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <string>
#include <vector>

#include "../devevoza/code_pages.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/frame_stack.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/process_hooks.h"
#include "expr_trees.h"

namespace {

using namespace exprtest;

class SessionFunctions : public ExprEval {};

TEST_F(SessionFunctions, DatabaseNamesWithoutDatabases) {
  runInBothSessions({
      {"NUM-DBS", N(125, {}), "0"},
      {"DBNAME", N(54, {}), "?"},
      {"LDBNAME(1)", N(109, {I(1)}), "?"},
      {"PDBNAME of a name", N(110, {C("sports")}), "?"},
      {"DBTYPE(2)", N(111, {I(2)}), "?"},
      {"DBPARAM(1)", N(234, {I(1)}), "?"},
      {"USERID of a database not connected", N(53, {C("sports")}), "''"},
      {"NUM-ALIASES", N(127, {}), "0"},
      {"ALIAS(1)", N(139, {I(1)}), "?"},
      {"DAVEREDOZOS", N(128, {}), "'DEVEVOZA'"},
      {"NUM-ENTRIES(DAVEREDOZOS)", N(138, {N(128, {})}), "1"},
      {"TRANSACTION", N(203, {}), "no"},
  });
}

TEST_F(SessionFunctions, TheRuntimeAndItsSystem) {
  runInBothSessions({
      {"DVZVERSION", N(199, {}), "'9.1D'"},
      {"OPSYS", N(68, {}), "'UNIX'"},
      {"OS-DRIVES", N(197, {}), "''"},
      {"MACHINE-CLASS", N(204, {}), "''"},
  });
  drargs().web = true;
  EXPECT_EQ(eval(N(199, {})), "'9.1D (VazIziru)'");
  drargs().web = false;
}

TEST_F(SessionFunctions, OsGetenvTriesTheExactNameFirst) {
  ProcessHooks hooks{};
  hooks.getEnv = [](const char* name) -> const char* { return std::strcmp(name, "Kv_Exact") == 0 ? "exact" : nullptr; };
  rtSetHooks(hooks);
  const char* path = std::getenv("PATH");
  ASSERT_NE(path, nullptr);
  runCases({
      {"the exact name", N(198, {C("Kv_Exact")}), "'exact'"},
      {"a name of another case", N(198, {C("path")}), ("'" + std::string(path) + "'").c_str()},
      {"no such variable", N(198, {C("KV_NO_SUCH_VARIABLE_108")}), "?"},
  });
  rtResetHooks();
}

TEST_F(SessionFunctions, ProgramNameWalksTheCallStack) {
  // Two entries: a procedure, and an internal routine it runs (shown with
  // its owner).
  alignas(CallStackEntry) char outer[sizeof(CallStackEntry) + 16] = {};
  alignas(CallStackEntry) char inner[sizeof(CallStackEntry) + 16] = {};
  auto* caller = reinterpret_cast<CallStackEntry*>(outer);
  auto* running = reinterpret_cast<CallStackEntry*>(inner);
  std::strcpy(caller->text, "main.p");
  std::strcpy(running->text, "work main.p");
  running->previous = caller;
  CallStackRegs saved = rnCalls;
  rnCalls.top = running;
  runCases({
      {"the running entry", N(135, {I(1)}), "'work main.p'"},
      {"its caller", N(135, {I(2)}), "'main.p'"},
      {"below the stack", N(135, {I(3)}), "?"},
      {"0", N(135, {I(0)}), "?"},
  });
  rnCalls = saved;
}

TEST_F(SessionFunctions, SearchFollowsTheSearchPath) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kv_search_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "found.p") << "x";
  std::string list = dir.string();
  RuntimeContext context{};
  context.dvzpath = list.data();
  RuntimeContext* saved = rtContext;
  rtContext = &context;
  runCases({
      {"a file on the path", N(60, {C("found.p")}), ("'" + (dir / "found.p").string() + "'").c_str()},
      {"a file nowhere", N(60, {C("lost.p")}), "?"},
  });
  rtContext = saved;
  fs::remove_all(dir);
}

TEST_F(SessionFunctions, QueryResultsAreNotBuiltYet) {
  EXPECT_EQ(eval(N(209, {C("q")})), "fail");
  ASSERT_EQ(dvzfake::calls_of("msgt").size(), 1u);
}

}  // namespace
