// The console handler: with the ConsoleSignals setting the signals that
// stand for console events set the condition bits; without it nothing is
// installed.
#include <csignal>

#include "devevoza/session/session_state.h"
#include "devevoza/support/condition.h"
#include "startup_fixture.h"

namespace {

using namespace starttest;

// Each case starts the session in a child, raises its signal there and reads the state back. An
// interrupt or hang-up puts 16 in the condition word; SIGTERM under -yc leaves the word at 0 and
// shows as deferred instead.
TEST(ConsoleEvents, SignalsSetTheConditionBitsTheSettingAsks) {
  struct Case {
    const char* name;
    bool setting;
    const char* options;
    // Zero raises nothing: without an installed handler the default action would end the child.
    int signal;
    const char* expected;
  };
  const Case cases[] = {
      {"SIGINT", true, "-s 12", SIGINT, "word 16 deferred 0 default 0"},
      {"SIGTERM with -yc", true, "-s 12 -yc", SIGTERM, "word 0 deferred 1 default 0"},
      {"SIGHUP", true, "-s 12", SIGHUP, "word 16 deferred 0 default 0"},
      {"no setting", false, "-s 12", 0, "word 0 deferred 0 default 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    if (c.setting) tree.setting(std::string(kConsoleSignalsSetting) + "=1");
    std::string report = startUp(tree, c.options, [&](std::string& r) {
      // raise returns only after the handler has run, so the values read below already include its
      // effect.
      if (c.signal) std::raise(c.signal);
      struct sigaction current {};
      bool allDefault = true;
      for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(s, nullptr, &current);
        // One installed handler among the three is enough to report 0.
        allDefault = allDefault && current.sa_handler == SIG_DFL;
      }
      r += "word " + std::to_string(ConditionWord.load()) + " deferred " +
           std::to_string(condDeferred()) + " default " + std::to_string(allDefault);
    });
    EXPECT_TRUE(has(report, c.expected)) << report;
  }
}

// A close event after a log-off only clears the log-off mark.
TEST(ConsoleEvents, CloseAfterLogoffOnlyClearsTheMark) {
  // The handler is called directly. The report "10 0" reads as mark 1 after the log-off, mark 0
  // after the close, and an untouched condition word.
  auto outcome = kv::test::run_in_child([](std::string& r) {
    consoleCtrlHandler(kCtrlLogoff);
    r += std::to_string(rtLogoffMark());
    consoleCtrlHandler(kCtrlClose);
    r += std::to_string(rtLogoffMark()) + " " + std::to_string(ConditionWord.load());
    return 0;
  });
  EXPECT_EQ(outcome.report, "10 0");
}

}  // namespace
