// Session and database information through the evaluator, with no database
// connected: the names give the unknown value, the counts 0; the runtime's
// version, operating system and environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "devevoza/runtime/expr_eval.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/process_hooks.h"
#include "expr_trees.h"

namespace {

using namespace exprtest;

class SessionFunctions : public ExprEval {};

TEST_F(SessionFunctions, DatabaseNamesWithoutDatabases) {
  runCases({
      {"NUM-DBS", N(125, {}), "0"},
      {"DBNAME", N(54, {}), "?"},
      {"LDBNAME(1)", N(109, {I(1)}), "?"},
      {"PDBNAME of a name", N(110, {C("sports")}), "?"},
      {"DBTYPE(2)", N(111, {I(2)}), "?"},
      {"USERID of a database not connected", N(53, {C("sports")}), "''"},
      {"NUM-ALIASES", N(127, {}), "0"},
      {"ALIAS(1)", N(139, {I(1)}), "?"},
      {"DAVEREDOZOS", N(128, {}), "'DEVEVOZA'"},
      {"NUM-ENTRIES(DAVEREDOZOS)", N(138, {N(128, {})}), "1"},
      {"TRANSACTION", N(203, {}), "no"},
  });
}

TEST_F(SessionFunctions, TheRuntimeAndItsSystem) {
  runCases({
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

TEST_F(SessionFunctions, QueryResultsAreNotBuiltYet) {
  EXPECT_EQ(eval(N(209, {C("q")})), "fail");
  ASSERT_EQ(dvzfake::calls_of("msgt").size(), 1u);
}

}  // namespace
