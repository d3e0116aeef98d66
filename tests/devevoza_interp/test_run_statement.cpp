// RUN over builder-made procedures: the caller is bound in memory, the
// callee is written as an r-code file into a temporary DVZPATH folder and
// found there by the locator; the forms that cannot run here fail with
// their messages and run nothing.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/proc_context.h"
#include "devevoza/runtime/proc_locate.h"
#include "devevoza/runtime/rcode_file.h"
#include "devevoza/runtime/run_statement.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/runtime_context.h"
#include "interp_fixture.h"

using namespace rcb;

namespace dvztest {
namespace {

namespace fs = std::filesystem;

// The trace reads as the order of events: probe 1 runs before the RUN, probe 2 inside the callee,
// probe 3 after the RUN. So {1, 2, 3} is a RUN that came back well, {1, 3} one that ran no callee,
// and {1} one that failed and ended the caller's block.
class RunStatement : public ProcedureFolderTest {
 protected:
  // The base goes first because writeCallee writes under dir_, which belongs to it.
  void SetUp() override {
    ProcedureFolderTest::SetUp();
    writeCallee("callee.r");
  }
  // rnHandlers is global, so entries left by a test that stopped halfway would be seen by the next
  // one; they are popped before the base takes its own state down.
  void TearDown() override {
    while (rnHandlers) rnHandlerPop();
    ProcedureFolderTest::TearDown();
  }

  // The callee runs probe 2 in its main block; its r-code goes to the
  // folder and the compile's lists start afresh.
  void writeCallee(const char* file) {
    writeProcedureFile(dir_ / file, "builder-callee",
                       [](Proc& callee) { callee.main(Block({.body = Stmt::Expression(kProbe, 2)})); });
    dvzfake::reset();
  }

  // Runs a caller whose main block is probe 1, the RUN, probe 3.
  int32_t runCaller(const Stmt::RunShape& shape) {
    // The status is the caller's, not the RUN's alone: 0 means the main block reached its end,
    // kStatusError that a statement failed on the way.
    Proc caller;
    caller.main(Block({.body = chain({Stmt::Expression(kProbe, 1), Stmt::Run(shape), Stmt::Expression(kProbe, 3)})}));
    return runByName(caller, "caller.p");
  }
};

TEST_F(RunStatement, AnExternalProcedureOnThePathRunsAndIsReusedFromTheCache) {
  Proc caller;
  // The statement names callee.p while the folder holds only callee.r. The locator has to get from
  // one to the other, and the lookups below find the descriptor under the r-code's name.
  caller.main(Block({.body = chain({Stmt::Expression(kProbe, 1), Stmt::Run({.names = {Expr::Text("callee.p")}}),
                                    Stmt::Expression(kProbe, 3)})}));
  // Binding is kept apart from running here, so that the same bound caller can be run twice by
  // name and the second run meets a filled cache.
  ProcDesc* callerDesc = caller.bind("caller.p");
  rcCompiling = false;
  // These three tops are taken before the run and compared after it: a RUN must give back its
  // temporaries, its frame and its call entry.
  const void* tempTop = interpTempTop();
  RunFrame* frame = rnFrames.current;
  CallStackEntry* callTop = rnCalls.top;
  EXPECT_EQ(runByName("caller.p"), 0);
  EXPECT_EQ(trace, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(messages().empty());
  ProcDesc* callee = rcProcLookup("callee.r");
  ASSERT_NE(callee, nullptr);
  // The descriptor stays in the cache with no use left on it. Compare the persistent run further
  // down, where one use remains.
  EXPECT_EQ(callee->cr_use_count, 0);
  EXPECT_EQ(rcContext.procedure, callerDesc) << "the caller's procedure is current again";
  EXPECT_EQ(interpTempTop(), tempTop);
  EXPECT_EQ(rnFrames.current, frame);
  EXPECT_EQ(rnCalls.top, callTop);

  // An unchanged count together with the same descriptor pointer shows that the second RUN loaded
  // nothing. The trace is cleared because probes append to it.
  const int loaded = rcProcDir.loadedCount;
  trace.clear();
  EXPECT_EQ(runByName("caller.p"), 0);
  EXPECT_EQ(trace, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(rcProcLookup("callee.r"), callee);
  EXPECT_EQ(rcProcDir.loadedCount, loaded);
}

struct RunFailure {
  // Shown by SCOPED_TRACE when a case fails.
  const char* label;
  Stmt::RunShape shape;
  // The one message expected; a second message from the same failure would fail the comparison
  // too.
  int64_t message;
};

TEST_F(RunStatement, FormsThatCannotRunFailTheStatementWithTheirMessage) {
  // The directory must exist, or its case would end as "not found" instead of reaching the
  // directory check.
  fs::create_directories(dir_ / "folder");
  // The ON SERVER and SUPER cases name callee.p, which is on the path, so their failure can only
  // come from the form of the RUN and not from the search for the file.
  const RunFailure cases[] = {
      {"not on the path", {.names = {Expr::Text("missing.p")}}, kMsgLocateNotFound},
      {"a directory", {.names = {Expr::Text("folder")}}, kMsgLocateIsDirectory},
      {"member not r-code", {.names = {Expr::Text("x.p<<y>>")}}, kMsgLocateMemberNotRcode},
      {"ON SERVER unknown",
       {.names = {Expr::Text("callee.p")}, .flags = kRunOnServer, .server = Expr::Unknown()},
       kMsgRunServerUnknown},
      {"ON SERVER another handle",
       {.names = {Expr::Text("callee.p")}, .flags = kRunOnServer, .server = Expr::Const(7)},
       kMsgRunServerUnusable},
      {"RUN SUPER", {.names = {Expr::Text("callee.p")}, .secondary = kRunSuper}, kMsgRunSuper},
  };
  for (const RunFailure& c : cases) {
    SCOPED_TRACE(c.label);
    dvzfake::reset();
    trace.clear();
    // Each case starts with no condition pending, whatever the failure before it raised.
    ConditionWord.store(0);
    const void* tempTop = interpTempTop();
    EXPECT_EQ(runCaller(c.shape), kStatusError);
    EXPECT_EQ(trace, (std::vector<int>{1})) << "neither the callee nor the next statement ran";
    EXPECT_EQ(messages(), (std::vector<int64_t>{c.message}));
    EXPECT_EQ(interpTempTop(), tempTop);
    rcSegPoolsRelease();
    rcSegPoolsInit();
  }
}

TEST_F(RunStatement, OnServerWithThisSessionsHandleRunsHere) {
  // The flag is the same as in the refused case with handle 7; only the value of the handle
  // decides between running here and failing.
  EXPECT_EQ(runCaller({.names = {Expr::Text("callee.p")}, .flags = kRunOnServer,
                       .server = Expr::Const(static_cast<int32_t>(kRunHereServerHandle))}),
            0);
  EXPECT_EQ(trace, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(messages().empty());
}

TEST_F(RunStatement, InHandleAndRemoteFormsRunNothingAndEndWell) {
  for (const Stmt::RunShape& shape : {Stmt::RunShape{.names = {Expr::Text("callee.p")}, .flags = kRunInHandle},
                                Stmt::RunShape{.names = {Expr::Text("callee.p")}, .secondary = kRunRemote}}) {
    trace.clear();
    EXPECT_EQ(runCaller(shape), 0);
    // callee.p could be found, so the absence of 2 shows that the form itself skipped it, while 3
    // shows that the statement still counted as done.
    EXPECT_EQ(trace, (std::vector<int>{1, 3}));
    rcSegPoolsRelease();
    rcSegPoolsInit();
  }
}

struct LevelCase {
  const char* label;
  // What probe 2 answers, and so how the callee's main block ends.
  int32_t calleeAnswer;
  const char* levelEnd;  // what ends the RUN's level
};

// Flag 0x01 gives the RUN its own message group and transaction level: the
// callee's failure undoes the level and is reported in the group, and the
// caller goes on with its next statement.
TEST_F(RunStatement, TheStatementsTransactionLevelIsCommittedOrUndoneWithTheCallee) {
  const LevelCase cases[] = {
      {"callee ends well", 0, "tmBlockEnd"},
      {"callee fails", kStatusError, "bfrej"},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.label);
    dvzfake::reset();
    trace.clear();
    answer(2, c.calleeAnswer);
    // The result is 0 in both cases: with the level flag, a failing callee does not fail the RUN.
    // Probe 2 is in the trace even when it answers kStatusError, since it did run.
    EXPECT_EQ(runCaller({.names = {Expr::Text("callee.p")}, .flags = kRunTransactionLevel}), 0);
    EXPECT_EQ(trace, (std::vector<int>{1, 2, 3}));
    const std::vector<dvzfake::Call> pushes = dvzfake::calls_of("tmPushLevel");
    ASSERT_EQ(pushes.size(), 1u);
    std::vector<std::string> afterPush;
    bool pushed = false;
    // Only level ends after the push are collected, because the flag is updated after the test on
    // each name. Calls tmBlockEnd, tmPushLevel, bfrej give {"bfrej"}; a tmBlockEnd following that
    // bfrej would give two names and fail the comparison.
    for (const std::string& name : dvzfake::call_names()) {
      if (pushed && (name == "tmBlockEnd" || name == "bfrej")) afterPush.push_back(name);
      pushed = pushed || name == "tmPushLevel";
    }
    EXPECT_EQ(afterPush, (std::vector<std::string>{c.levelEnd}));
    // Whichever way the level ended, it must be off the stack again.
    EXPECT_EQ(dvzfake::trans_levels().depth, 0);
    rcSegPoolsRelease();
    rcSegPoolsInit();
  }
}

// The caller's activation gets an internal procedure "inner" when probe 1
// runs, as its entry would have built it from the r-code.
TEST_F(RunStatement, InternalProceduresRefuseArgumentsAndPersistentRunsNeverLookThere) {
  // Static, so that the entry outlives the activations whose tables are built over it.
  static RoutineEntry inner[] = {{"inner", nullptr, 0, false}};
  // This has to run from probe 1: only then is rnActivationCurrent the caller's activation. The 0
  // it returns lets the block go on to the RUN.
  const auto withInner = [] {
    rnRoutineTableBuild(&rnActivationCurrent->procedures, inner, 1, kProcedureIndexAbove, nullptr);
    return 0;
  };
  struct InnerCase {
    const char* label;
    Stmt::RunShape shape;
    int64_t message;
  };
  // Both cases name the same existing internal procedure, and the message tells which way the RUN
  // went. The first is refused for its argument, so "inner" was found in the table; the second
  // ends in the locator's "not found", so the table was passed over.
  const InnerCase cases[] = {
      {"with a run-time argument", {.names = {Expr::Text("inner"), Expr::Text("arg")}}, kMsgRunArgumentsInternal},
      {"PERSISTENT goes to the locator", {.names = {Expr::Text("inner")}, .flags = kRunPersistent}, kMsgLocateNotFound},
  };
  for (const InnerCase& c : cases) {
    SCOPED_TRACE(c.label);
    dvzfake::reset();
    trace.clear();
    on(1, withInner);
    EXPECT_EQ(runCaller(c.shape), kStatusError);
    EXPECT_EQ(trace, (std::vector<int>{1}));
    EXPECT_EQ(messages(), (std::vector<int64_t>{c.message}));
    // Checked here because TearDown would pop a leftover entry without a word.
    EXPECT_EQ(rnHandlers, nullptr) << "the handler entry of the call is gone";
    rcSegPoolsRelease();
    rcSegPoolsInit();
  }
}

// The compile a test stands in for the compiler: a procedure whose main
// block runs probe 4, or a refusal with the compiler's message.
struct SourceCompile {
  int calls = 0;
  bool refuse = false;
};
// The hook receives only two strings, so its counter and its switch reach it through this pointer.
// It must be set before a RUN can call the hook.
SourceCompile* g_sourceCompile = nullptr;
constexpr int64_t kCompilerRefusal = 247;

// Both arguments are ignored: whatever source is asked for, the result is the same procedure. A
// refusal gives its message and returns before touching the pools; a success leaves the built code
// in the segment pools and returns only a status.
int compileProbeFour(const char*, const char*) {
  ++g_sourceCompile->calls;
  if (g_sourceCompile->refuse) {
    msgn(static_cast<int>(kCompilerRefusal), {"made.p"});
    return kCompileFailed;
  }
  // The flag is on only while the procedure is built and goes off before control returns to the
  // RUN that is under way.
  rcCompiling = true;
  rcSegPoolsRelease();
  rcSegPoolsInit();
  Proc made;
  made.main(Block({.body = Stmt::Expression(kProbe, 4)}));
  rcCompiling = false;
  return 0;
}

TEST_F(RunStatement, ASourceWithoutRcodeIsCompiledRunAndReused) {
  std::ofstream(dir_ / "made.p") << "/* source */";
  SourceCompile compile;
  g_sourceCompile = &compile;
  crCompileHook = compileProbeFour;
  Proc caller;
  caller.main(Block({.body = chain({Stmt::Expression(kProbe, 1), Stmt::Run({.names = {Expr::Text("made.p")}}),
                                    Stmt::Expression(kProbe, 3)})}));
  caller.bind("caller.p");
  rcCompiling = false;
  EXPECT_EQ(runByName("caller.p"), 0);
  EXPECT_EQ(runByName("caller.p"), 0);
  EXPECT_EQ(trace, (std::vector<int>{1, 4, 3, 1, 4, 3}));
  EXPECT_EQ(compile.calls, 1) << "the second RUN reuses the compiled descriptor";
  EXPECT_TRUE(messages().empty());

  std::ofstream(dir_ / "refused.p") << "?";
  // The hook sees this through g_sourceCompile, which still points at the same object.
  compile.refuse = true;
  trace.clear();
  Proc refusing;
  refusing.main(Block({.body = chain({Stmt::Expression(kProbe, 1), Stmt::Run({.names = {Expr::Text("refused.p")}}),
                                      Stmt::Expression(kProbe, 3)})}));
  EXPECT_EQ(runByName(refusing, "refusing.p"), kStatusError);
  EXPECT_EQ(trace, (std::vector<int>{1}));
  EXPECT_EQ(messages(), (std::vector<int64_t>{kCompilerRefusal}));
  // A refused compile must leave no descriptor behind, or a later RUN could take it for a compiled
  // procedure.
  EXPECT_EQ(rcProcLookup("refused.p"), nullptr);
  // `compile` is a local of this test, so the pointer would dangle once it ends, and a later
  // test's RUN could still reach the hook.
  crCompileHook = nullptr;
  g_sourceCompile = nullptr;
}

// The callee's block has ended and the caller has gone on, yet the procedure's instance lives.
// Nothing here deletes it, so its use of the descriptor remains.
TEST_F(RunStatement, APersistentRunKeepsItsProcedureInUseAfterItReturns) {
  EXPECT_EQ(runCaller({.names = {Expr::Text("callee.p")}, .flags = kRunPersistent}), 0);
  EXPECT_EQ(trace, (std::vector<int>{1, 2, 3}));
  ProcDesc* callee = rcProcLookup("callee.r");
  ASSERT_NE(callee, nullptr);
  EXPECT_EQ(callee->cr_use_count, 1) << "the instance's use";
  EXPECT_TRUE(messages().empty());
}

TEST_F(RunStatement, TheCallObjectFormIsAnUnknownStatement) {
  Proc caller;
  caller.main(Block({.body = chain({Stmt::Expression(kProbe, 1), Stmt::Bare(145, 0), Stmt::Expression(kProbe, 3)})}));
  EXPECT_EQ(runByName(caller, "caller.p"), kStatusError);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgBadStatement}));
}

// RUN with one INPUT parameter, whose value statement is `value` (none
// when 0): the list is built before the callee is looked for.
TEST_F(RunStatement, TheParameterListIsBuiltBeforeTheCallAndRefusedByACalleeWithoutParameters) {
  // A callee of its own: a persistent run of an earlier test in the same
  // process keeps callee.p in use.
  writeCallee("plain.r");
  struct Case {
    const char* label;
    bool withValue;
    int64_t message;
  };
  // The trace is {1} in both cases, so only the message shows how far the RUN came: the first
  // builds its list and is refused by the callee, the second already fails while fetching the
  // value.
  const Case cases[] = {
      {"a value the callee does not declare", true, kMsgParamsNotDeclared},
      {"a value that cannot be produced", false, kMsgOutputFetch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dvzfake::reset();
    trace.clear();
    Proc caller;
    const SegHandle value = c.withValue ? Stmt::Expression(kActExpr, 9, Expr::Const(5)) : 0;
    // The element is placed in the a-code segment because the action refers to it by handle, not
    // by pointer.
    auto* element = rcb::detail::place<RunParamElement>(sizeof(RunParamElement), rcAcodeAlloc);
    element->mode = kModeInput;
    element->valueStatement = value;
    const SegHandle run = Stmt::Run({.names = {Expr::Text("plain.p")}});
    // The parameter list is hung on the finished RUN action by hand, which must be done before the
    // caller is run.
    acode<RunAction>(run)->params = rcAcodeHandle(element);
    caller.main(Block({.body = chain({Stmt::Expression(kProbe, 1), run, Stmt::Expression(kProbe, 3)})}));
    const void* tempTop = interpTempTop();
    EXPECT_EQ(runByName(caller, "caller.p"), kStatusError);
    EXPECT_EQ(trace, (std::vector<int>{1})) << "the callee's block never runs";
    EXPECT_EQ(messages(), std::vector<int64_t>{c.message});
    EXPECT_EQ(interpTempTop(), tempTop);
    // The next case builds its caller and its element in fresh pools.
    rcSegPoolsRelease();
    rcSegPoolsInit();
  }
}

}  // namespace
}  // namespace dvztest
