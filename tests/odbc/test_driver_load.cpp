// Load-time services in-process: the driver settings and the detach steps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "odbc/driver_load.h"
#include "odbc/environment.h"
#include "tests/support/temp_dir.h"

namespace {

using kv::test::ScopedEnv;
using kv::test::TempDir;

TEST(DriverSettings, ValueOrDefaultAlwaysTerminated) {
  TempDir dir;
  ScopedEnv user("KV_REGISTRY_USER", (dir.path() / "user.ini").string());
  ScopedEnv machine("KV_REGISTRY_MACHINE", (dir.path() / "machine.ini").string());
  dir.write("user.ini",
            "[SOFTWARE\\Kestrova Software\\Kestrova Vexa Test Driver\\ODBC]\n"
            "DebugFile=/tmp/trace.log\n"
            "Empty=\n");
  struct Case {
    const char* value_name;
    const char* fallback;
    size_t out_length;
    const char* expected;
  };
  const Case cases[] = {
      {"DebugFile", "", 1024, "/tmp/trace.log"},
      {"debugfile", "", 1024, "/tmp/trace.log"},  // names compare without case
      {"DebugFile", "", 5, "/tmp"},               // cut, and terminated
      {"Empty", "fallback", 64, ""},
      {"Missing", "fallback", 64, "fallback"},
      {"Missing", "fallback", 4, "fal"},
      {"Missing", "", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.value_name) + " into " + std::to_string(c.out_length));
    char out[1024];
    std::memset(out, 'x', sizeof out);
    size_t n = ReadDriverRegistry("ODBC", c.value_name, c.fallback, out, c.out_length);
    EXPECT_STREQ(out, c.expected);
    EXPECT_EQ(n, std::strlen(c.expected));  // the same convention for value and default
  }
}

// Detach frees the environments from the head of the process list (newest
// first) and stops at the first one with a connection inside a call, whose
// handles stay in the maps. It ends the layer for the process, so it runs
// in a child.
TEST(DriverLoadDeathTest, DetachStopsAtEnvironmentWithBusyConnection) {
  auto detach_and_check = [] {
    OdbcLayer& layer = odbc_layer();
    if (!OdbcLayer_Attach()) std::_Exit(10);
    Environment* older;
    Environment* busy;
    Environment* newer;
    {
      std::lock_guard guard(layer.globalHandleLock);
      older = Env_New();
      busy = Env_New();
      newer = Env_New();
      for (Environment* env : {older, busy, newer}) {
        Env_Open(env);
        HM_Insert(&layer.environments, &env->handle, env);
      }
      Connection* conn = Conn_New(busy);
      conn->busyHandle.store(conn);
    }
    OdbcLayer_Detach();
    // newer is freed; busy and older are left as they are.
    if (layer.environmentList != busy || busy->next != older || older->next != nullptr)
      std::_Exit(11);
    if (layer.initialised.load()) std::_Exit(12);
    // The call still running goes on finding its handles.
    if (HM_Lookup(&layer.environments, busy->handle) != busy) std::_Exit(13);
    std::_Exit(0);
  };
  EXPECT_EXIT(detach_and_check(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
