// drexit after a start over the default tree: how it ends (return, the
// recovery point, the process-exit hook), the nesting limit and the order
// of its clean-up.
#include <algorithm>
#include <csignal>
#include <fstream>

#include "devevoza/session/messages.h"
#include "devevoza/session/msg_groups.h"
#include "devevoza/session/session_exit.h"
#include "devevoza/session/session_state.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/crash_trace.h"
#include "devevoza/support/platform_names.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/temp_stack.h"
#include "startup_fixture.h"

namespace {

using namespace starttest;

int g_exitStatus = -1;
void recordExit(int status) { g_exitStatus = status; }

TEST(SessionExit, StatusZeroInsideACallReturnsAndTheSessionCountsAsEnded) {
  Tree tree;
  std::string report = startUp(tree, "-s 12", [](std::string& r) {
    esqlSession()->flags |= kEsqlInCall;
    drexit(0, kExitNormal);
    r += "returned nesting " + std::to_string(rtExitNesting()) + "\n";
    esqlSession()->messages.clear();
    int connect = esqlConnect("-db sales");
    r += "connect " + std::to_string(connect) + "\n" + queued();
  });
  EXPECT_TRUE(has(report, "returned nesting 0\n")) << report;
  EXPECT_TRUE(has(report, "connect -1\n** The session has ended")) << report;
}

TEST(SessionExit, ErrorStatusInsideACallResumesAtTheRecoveryPoint) {
  Tree tree;
  std::string report = startUp(tree, "-s 12", [](std::string& r) {
    for (const dvzfake::Call& call : dvzfake::calls_of("recovery"))
      r += "recovery " + std::to_string(std::get<int64_t>(call.args[0])) + "\n";
  }, [] { dvzfake::script_action("drConnectStartupDbs", [] { drexit(kDrexitStartup, kExitError); }); });
  EXPECT_EQ(report, "result -3 status -99\nrecovery 2\n");
}

// A clean-up step that fails calls drexit again; the eleventh nested call
// outside embedded-SQL mode raises the fatal trace (unless -nocore) and
// ends through the process-exit hook with status 2.
TEST(SessionExit, ElevenNestedCallsEndTheProcessWithStatus2) {
  for (bool noCore : {false, true}) {
    SCOPED_TRACE(noCore ? "-nocore" : "core");
    kv::test::TempDir traceDir;
    auto outcome = kv::test::run_in_child([&](std::string& r) {
      drargs().noCore = noCore;
      rtCrashTraceInstall(traceDir.path().c_str());
      rtSetHooks(ProcessHooks{recordExit, nullptr, nullptr, nullptr, nullptr, nullptr});
      dvzfake::script_action("crCloseMappedLibs", [] { drexit(0, kExitError); });
      try {
        drexit(0, kExitNormal);
      } catch (const RuntimeUnwind& unwind) {
        r = "unwound " + std::to_string(unwind.status) + " exit " + std::to_string(g_exitStatus) +
            " nesting " + std::to_string(rtExitNesting()) + " closes " +
            std::to_string(dvzfake::calls_of("crCloseMappedLibs").size());
      }
      return 0;
    });
    EXPECT_EQ(outcome.report, "unwound 2 exit 2 nesting 11 closes 10");
    bool reported = false;
    for (const auto& entry : std::filesystem::directory_iterator(traceDir.path())) {
      std::ifstream in(entry.path());
      std::string text((std::istreambuf_iterator<char>(in)), {});
      reported = reported || has(text, "E0000003");
    }
    EXPECT_EQ(reported, !noCore);
  }
}

// The clean-up runs in its fixed order; the doubles record the steps they
// stand for, and the message file and the temporary stack are gone after.
TEST(SessionExit, CleanUpRunsInItsOrder) {
  Tree tree;
  std::string report = startUp(tree, "-s 12", [](std::string& r) {
    dvzfake::reset();
    dvzfake::script("dbCommitInProgress", 1);
    // The current message group holds a line: it is written out first.
    msgGroupNew();
    msgGroupAddLine("held line", 9, 0, 0);
    osSetStdoutSink([](const char* data, size_t length) {
      dvzfake::record("groupWritten", {std::string(data, length)});
    });
    rtSetHooks(ProcessHooks{recordExit, nullptr, nullptr, nullptr, nullptr, nullptr});
    esqlModeWord = 0;  // outside embedded-SQL mode: the process ends
    try {
      drexit(0, kExitNormal);
    } catch (const RuntimeUnwind&) {
    }
    const char* steps[] = {"groupWritten", "crCloseMappedLibs", "dbCommitInProgress", "dbdLogWriteAll",
                           "dbExitAllTypes",    "ncsShutdown",        "srtFileClose",
                           "qrFreeSlots",       "wbPoolsFree"};
    std::vector<std::string> names;
    for (const dvzfake::Call& call : dvzfake::calls()) names.push_back(call.name);
    size_t at = 0;
    for (const char* step : steps) {
      auto found = std::find(names.begin() + static_cast<long>(at), names.end(), step);
      r += std::string(step) + (found == names.end() ? " missing\n" : "\n");
      if (found != names.end()) at = static_cast<size_t>(found - names.begin());
    }
    const auto logged = dvzfake::calls_of("dbdLogWriteAll");
    bool issued = !logged.empty() && has(std::get<std::string>(logged[0].args[0]), "(2022)");
    r += std::string("2022 ") + (issued ? "issued" : "missing") + "\n";
    r += "msgfile [" + std::string(msgCtxText(1)) + "] stack " +
         (tstkBounds().bottom ? "kept" : "freed") + " exit " + std::to_string(g_exitStatus) + "\n";
  });
  EXPECT_FALSE(has(report, "missing")) << report;
  EXPECT_TRUE(has(report, "msgfile [] stack freed exit 0\n")) << report;
}

}  // namespace
