// The process hooks: outside an embedded-SQL call the end of the session
// goes through the process-exit hook and then unwinds; the runtime never
// ends its host process itself.
#include <gtest/gtest.h>

#include "devevoza/esql/esql.h"
#include "devevoza/session/session_exit.h"
#include "devevoza/support/process_hooks.h"
#include "fake_calls.h"
#include "tests/support/forked_child.h"

namespace KV_TEST_FILE_ID {

using kv::test::run_in_child;

// The hook runs in the child, so the status it stores here reaches the parent only as the value
// that the child's function returns. Starting at -1 keeps a hook that was not called from passing
// as kExitError.
int g_exit_status = -1;
void record_exit(int status) { g_exit_status = status; }

TEST(ProcessHooks, DrexitOutsideACallReportsItsStatusThroughTheExitHook) {
  auto outcome = run_in_child([](std::string& report) {
    rtSetHooks({record_exit, nullptr, nullptr, nullptr, nullptr, nullptr});
    try {
      // record_exit returns instead of ending the process, so drexit still has to throw; the
      // report after it is set only when it comes back normally.
      drexit(kDrexitStartup, kExitError);
      report = "drexit returned";
    } catch (const RuntimeUnwind& unwind) {
      report = "unwound " + std::to_string(unwind.status);
    }
    if (!rtRuntimeEnded()) report += ", runtime not marked ended";
    return g_exit_status;
  });
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.status, kExitError);
  EXPECT_EQ(outcome.report, "unwound 2");
}

TEST(ProcessHooks, DefaultExitOnlyMarksTheRuntimeEndedAndUnwinds) {
  auto outcome = run_in_child([](std::string& report) {
    try {
      rtProcessExit(kExitError);
    } catch (const RuntimeUnwind& unwind) {
      report = "unwound " + std::to_string(unwind.status);
    }
    return rtRuntimeEnded() ? 0 : 1;
  });
  EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.report;
  EXPECT_EQ(outcome.report, "unwound 2");
}

int64_t fixed_clock() { return 1234; }
uint32_t g_slept = 0;
void record_sleep(uint32_t ms) { g_slept += ms; }
const char* fixed_env(const char*) { return "from hook"; }

TEST(ProcessHooks, ReplacedHooksAnswerAndResetRestoresTheDefaults) {
  // Set in the test process itself, not in a child, so the reset below is what keeps these hooks
  // from later tests.
  rtSetHooks({nullptr, fixed_clock, record_sleep, fixed_env, nullptr, nullptr});
  EXPECT_EQ(rtHooks().clockSeconds(), 1234);
  rtHooks().sleepMillis(1500);
  EXPECT_EQ(g_slept, 1500u);
  EXPECT_STREQ(rtHooks().getEnv("HOME"), "from hook");
  rtResetHooks();
  // Real epoch seconds lie far above this bound and fixed_clock's 1234 far below, so a clock hook
  // left in place fails here.
  EXPECT_GT(rtHooks().clockSeconds(), 1700000000);
  EXPECT_EQ(rtHooks().getEnv("KV_SURELY_NOT_SET_ANYWHERE"), nullptr);
}

}  // namespace
