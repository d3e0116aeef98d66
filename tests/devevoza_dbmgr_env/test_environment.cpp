// Contexts, messages and the fatal exit.
#include <gtest/gtest.h>

#include <type_traits>

#include "env_fixture.h"
#include "tests/support/forked_child.h"

using namespace envtest;

namespace {

// A global, because the callback is a plain function with nowhere else to keep its calls; it must
// be cleared before each case.
std::vector<std::pair<int, int>> g_exits;
void recordExit(int flags, int status) { g_exits.emplace_back(flags, status); }

}  // namespace

TEST(Contexts, JoinTheProcessListInCreationOrderAndLeaveIt) {
  DsmContext* a = dbContextNew();
  DsmContext* b = dbContextNew();
  DsmContext* c = dbContextNew();
  std::vector<DsmContext*> listed;
  for (DsmContext* it = dsmContextListHead(); it; it = it->next) listed.push_back(it);
  ASSERT_GE(listed.size(), 3u);
  // Only the tail is compared, since contexts created earlier may stand in front; the size check
  // above keeps end() - 3 inside the vector.
  EXPECT_EQ(std::vector<DsmContext*>(listed.end() - 3, listed.end()),
            (std::vector<DsmContext*>{a, b, c}));
  // Making b current first shows that freeing a context also stops it from being the current one.
  dsmSetCurrentContext(b);
  dbContextFree(b);
  EXPECT_NE(dsmCurrentContext(), b);
  listed.clear();
  for (DsmContext* it = dsmContextListHead(); it; it = it->next) listed.push_back(it);
  EXPECT_EQ(std::vector<DsmContext*>(listed.end() - 2, listed.end()),
            (std::vector<DsmContext*>{a, c}));
  dbContextFree(a);
  dbContextFree(c);
}

// The callers above the environment declare the routine with this type too.
static_assert(std::is_same_v<decltype(&dbMessageNumber), int (*)(DsmContext*, int, MsgArgs)>);

TEST(Messages, GoThroughTheCallbackWithTheirKind) {
  EXPECT_EQ(dbMessageNumber(nullptr, 1234), -1);
  Context c;
  c.context->messageCallback = nullptr;
  EXPECT_EQ(dbMessageNumber(c.context, 1234), -1);
  c.context->messageCallback = recordMessage;
  EXPECT_EQ(dbMessageNumber(c.context, 1234, {{7, "x"}}), 0);
  EXPECT_EQ(dbLogMessage(c.context, "%Lline %i", {{5}}), 0);
  ASSERT_EQ(c.log.messages.size(), 2u);
  EXPECT_EQ(c.log.messages[0].kind, kMessageNumbered);
  EXPECT_EQ(c.log.messages[0].number, 1234);
  EXPECT_EQ(c.log.messages[0].numbers, std::vector<int64_t>{7});
  EXPECT_EQ(c.log.messages[0].texts, std::vector<std::string>{"x"});
  EXPECT_EQ(c.log.messages[1].kind, kMessageFormat);
  EXPECT_EQ(c.log.messages[1].number, 0);
  EXPECT_EQ(c.log.messages[1].format, "%Lline %i");
  EXPECT_EQ(c.log.messages[1].numbers, std::vector<int64_t>{5});
}

// The callback sees the status as raised, while the unwind turns 0 into 2: the third row expects
// {0, 0} from the callback but 2 from fatalStatus.
TEST(FatalExit, UnwindsACallAfterTheExitCallback) {
  struct Case {
    const char* name;
    std::function<void(DsmContext*)> raise;
    std::pair<int, int> exit;  // flags and status the callback sees
    int unwound;
  };
  const Case cases[] = {
      {"fatal message", [](DsmContext* c) { dbFatalMessage(c, 3712); }, {2, 2}, 2},
      {"%G format", [](DsmContext* c) { dbLogMessage(c, "%Gbroken"); }, {2, 2}, 2},
      {"status 0 unwinds as 2", [](DsmContext* c) { dsmThrowFatal(c, 0, 0); }, {0, 0}, 2},
      {"status 8", [](DsmContext* c) { dsmThrowFatal(c, 0, 8); }, {0, 8}, 8},
  };
  for (const Case& k : cases) {
    Context c;
    // Opening the environment gives the context a user, without which the last check of the loop
    // could not show a disconnect.
    ASSERT_EQ(dbPrivateEnvironmentOpen(c.context, 1024), 0);
    c.context->exitCallback = recordExit;
    g_exits.clear();
    EXPECT_EQ(fatalStatus(c.context, [&] { k.raise(c.context); }), k.unwound) << k.name;
    const std::vector<std::pair<int, int>> wantExits{k.exit};
    EXPECT_EQ(g_exits, wantExits) << k.name;
    EXPECT_EQ(c.context->inCall, 0) << k.name;
    // Any status but 2 disconnects the user.
    EXPECT_EQ(c.context->user == nullptr, k.exit.second != 2) << k.name;
  }
}

TEST(FatalExit, OutsideACallEndsTheSession) {
  auto outcome = kv::test::run_in_child([](std::string& report) {
    // Static, so that the hook's lambda can store into it without a capture.
    static int ended = -1;
    ProcessHooks hooks{};
    hooks.processExit = [](int status) { ended = status; };
    rtSetHooks(hooks);
    Context c;
    try {
      // Called directly, not through fatalStatus. The hook returns instead of ending the process,
      // which lets the unwind reach the catch below.
      dbFatalMessage(c.context, 1007);
    } catch (const RuntimeUnwind& unwind) {
      report = std::to_string(ended) + " " + std::to_string(unwind.status) + " " +
               std::to_string(rtRuntimeEnded());
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(outcome.status, 0);
  // The hook's status, the unwind's status, and 1 for a runtime that has ended.
  EXPECT_EQ(outcome.report, "2 2 1");
}
