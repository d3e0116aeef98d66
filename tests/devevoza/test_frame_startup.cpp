// The runtime's frame at start-up and exit: the embedded-SQL start-up
// sequence over the neighbour doubles, the recovery point it unwinds to,
// and the process-exit hook. The session starts once per process, so every
// case runs in a forked child and reports what it saw.
#include <gtest/gtest.h>

#include <sstream>

#include "devevoza/esql/esql.h"
#include "devevoza/session/session_exit.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/process_hooks.h"
#include "fake_calls.h"
#include "tests/support/forked_child.h"

namespace {

using kv::test::run_in_child;

// The recorded calls as "name(a,b,...)" lines, for a report.
std::string calls_text() {
  std::ostringstream text;
  for (const dvzfake::Call& call : dvzfake::calls()) {
    text << call.name << '(';
    for (size_t i = 0; i < call.args.size(); ++i) {
      if (i) text << ',';
      std::visit(
          [&](const auto& v) {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, const void*>)
              text << (v ? "ptr" : "null");
            else
              text << v;
          },
          call.args[i]);
    }
    text << ")\n";
  }
  return text.str();
}

// Runs esqlStartup with the option text after `prepare` scripted the doubles;
// the report is the result, the session status and the calls.
std::string start_up(const char* options, const std::function<void()>& prepare) {
  auto outcome = run_in_child([&](std::string& report) {
    prepare();
    int result = esqlStartup(0, nullptr, options, "app", 0);
    report = "result " + std::to_string(result) + " status " +
             std::to_string(esqlSession()->status) + "\n" + calls_text();
    return 0;
  });
  EXPECT_TRUE(outcome.exited && outcome.status == 0) << outcome.report;
  return outcome.report;
}

TEST(FrameStartup, SequenceRunsTheStepsInOrder) {
  std::string report = start_up("-db sales -s 50", [] {});
  EXPECT_EQ(report,
            "result 0 status 0\n"
            "esqlStartup(0,-db sales -s 50,app,0)\n"
            "rtCtxInit(ptr,0,0)\n"
            "rtSetCallbacks(0)\n"
            "rtStartup(0,-db sales -s 50,0)\n"
            "rtStartupArgs(4,ptr)\n"
            "drargsParseString(-db sales -s 50,8)\n"
            "drargsParse(ptr,2)\n"
            "drargsCheck(0)\n"
            "rtStartupEnv()\n"
            "rnSessionStart(null)\n"
            "rnSetFunctionEntries(ptr,1)\n"
            "dbSlotsInit(1)\n"
            "ncsInit(null,7,1024)\n"
            "drConnectStartupDbs(,-1,1)\n");
}

TEST(FrameStartup, EmptyOptionTextParsesTheVectorWithTheStartupFile) {
  std::string report = start_up("", [] {});
  EXPECT_NE(report.find("drargsParse(ptr,10)\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("drargsParseString"), std::string::npos) << report;
}

// A parameter step that fails still starts the session, then ends it with
// drexit(8, 2); inside the start-up call that unwinds to the embedded-SQL
// recovery point, which reports -3 and status -99.
TEST(FrameStartup, FailedParameterStepUnwindsToTheRecoveryPointWithStatus2) {
  struct Case {
    const char* failing;
    int64_t result;
  };
  const Case cases[] = {{"drargsParseString", 1}, {"drargsParse", 1}, {"drargsCheck", 1},
                        {"rtStartupEnv", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    std::string report = start_up("-db x", [&] { dvzfake::script(c.failing, c.result); });
    EXPECT_EQ(report.rfind("result -3 status -99\n", 0), 0u) << report;
    std::string tail = "rnSessionStart(null)\ndrexit(8,2)\nrecovery(2)\n";
    EXPECT_EQ(report.substr(report.size() - std::min(report.size(), tail.size())), tail) << report;
  }
}

TEST(FrameStartup, LaterStepFailuresReturnWithoutUnwinding) {
  struct Case {
    const char* failing;
    const char* last;
    int result;
  };
  const Case cases[] = {{"rtStartupArgs", "rtStartupArgs(2,ptr)\n", 1},
                        {"dbSlotsInit", "dbSlotsInit(1)\n", -1},
                        {"drConnectStartupDbs", "drConnectStartupDbs(,-1,1)\n", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    std::string report = start_up("-db x", [&] { dvzfake::script(c.failing, 1); });
    EXPECT_EQ(report.rfind("result " + std::to_string(c.result) + " status -1\n", 0), 0u) << report;
    std::string last = c.last;
    EXPECT_EQ(report.substr(report.size() - last.size()), last) << report;
  }
}

// drexit inside a busy embedded-SQL call: status 0 returns to the caller,
// any other status unwinds with that status.
TEST(FrameStartup, DrexitInsideACallReturnsOnStatus0AndUnwindsOtherwise) {
  std::string report = start_up("-db x", [] {
    dvzfake::script_action("dbSlotsInit", [] {
      drexit(0, kExitNormal);
      dvzfake::record("returned");
    });
    dvzfake::script_action("drConnectStartupDbs", [] { drexit(0, kExitError); });
  });
  std::string tail =
      "dbSlotsInit(1)\ndrexit(0,0)\nreturned()\nncsInit(null,7,1024)\n"
      "drConnectStartupDbs(,-1,1)\ndrexit(0,2)\nrecovery(2)\n";
  EXPECT_EQ(report.rfind("result -3 status -99\n", 0), 0u) << report;
  EXPECT_EQ(report.substr(report.size() - std::min(report.size(), tail.size())), tail) << report;
}

// The network table and the slot table follow -h: two entries more.
TEST(FrameStartup, NetworkTableIsSizedFromDatabasesPlusTwo) {
  std::string report = start_up("", [] { drargs().databases = 12; });
  EXPECT_NE(report.find("ncsInit(null,14,1024)\n"), std::string::npos) << report;
}

}  // namespace
