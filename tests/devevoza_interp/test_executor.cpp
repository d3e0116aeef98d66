// The statement executor over builder-made procedures: plain chains, the
// action loop's statement end, IF and CASE branches, bad input.
#include "devevoza/runtime/query_state.h"
#include "devevoza/session/msg_groups.h"
#include "interp_fixture.h"

using namespace rcb;

namespace dvztest {
namespace {

class Executor : public InterpTest {};

// ---- Plain chains ----------------------------------------------------------------------

TEST_F(Executor, AnEmptyPlainChainReturnsZeroAtOnce) {
  EXPECT_EQ(rnExecStatements(0, true), 0);
  EXPECT_EQ(rnExecStatements(0, false), 0);
  EXPECT_TRUE(trace.empty());
}

struct PlainChainCase {
  const char* name;
  bool stop;
  std::vector<int> trace;
};

// Three probes, the second failing: without stop the chain goes on and
// answers the failure; with stop it ends there.
TEST_F(Executor, ASecondStatementsFailureIsTheChainsResult) {
  const PlainChainCase cases[] = {
      {"stop off", false, {1, 2, 3}},
      {"stop on", true, {1, 2}},
  };
  Proc proc;
  const SegHandle first = chain({Stmt::Expression(kProbe, 1), Stmt::Expression(kProbe, 2), Stmt::Expression(kProbe, 3)});
  proc.main(Block({.body = first}));
  proc.bind("plain.p");
  rcCompiling = false;
  answer(2, kStatusError);
  for (const PlainChainCase& c : cases) {
    trace.clear();
    EXPECT_EQ(rnExecStatements(first, c.stop), kStatusError) << c.name;
    EXPECT_EQ(trace, c.trace) << c.name;
  }
  expectListing("plain_chain", proc);
}

// Code 18 polls conditions but is no simple statement: a plain chain
// refuses it before running anything of it.
TEST_F(Executor, ANonSimpleStatementBlocksAPlainChain) {
  Proc proc;
  const SegHandle first = chain({Stmt::Expression(kProbe, 1), Stmt::Bare(18, 2), Stmt::Expression(kProbe, 3)});
  proc.main(Block({.body = first}));
  expectListing("non_simple_in_plain_chain", proc, "unhandled-action at a0:000c: code 18\n");
  proc.bind("plain.p");
  rcCompiling = false;
  EXPECT_EQ(rnExecStatements(first, false), kStatusChainBlocked);
  EXPECT_EQ(trace, std::vector<int>{1});
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgNotSimpleStatement});
  EXPECT_EQ(dvzfake::calls_of("msgn")[0].args, (Args{int64_t{kMsgNotSimpleStatement}, int64_t{18}}));
  EXPECT_EQ(ConditionWord.load() & kCondInterrupt, kCondInterrupt);
}

}  // namespace
}  // namespace dvztest

namespace dvztest {
namespace {

class Branches : public InterpTest {};

// ---- IF ------------------------------------------------------------------------------------

struct IfCase {
  const char* name;
  int condition;  // what the condition statement answers
  bool hasElse;
  std::vector<int> trace;
  int32_t result;
};

// Probe 1, IF (condition 2) THEN probe 3 [ELSE probe 5], probe 4: a branch
// runs in the same chain and the chain goes on after the IF; a failed
// condition fails the IF and leaves the block.
TEST_F(Branches, IfRunsItsBranchAndGoesOnAfterIt) {
  const IfCase cases[] = {
      {"true", 0, true, {1, 2, 3, 4}, 0},
      {"false with ELSE", kStatusFalse, true, {1, 2, 5, 4}, 0},
      {"false without ELSE", kStatusFalse, false, {1, 2, 4}, 0},
      {"condition failed", kStatusError, true, {1, 2}, kStatusError},
  };
  for (const IfCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Proc proc;
    const SegHandle elseChain = c.hasElse ? Stmt::Expression(kProbe, 5) : 0;
    const SegHandle body = chain({Stmt::Expression(kProbe, 1),
                                  Stmt::If(Stmt::Expression(kCondition, 2), Stmt::Expression(kProbe, 3), elseChain),
                                  Stmt::Expression(kProbe, 4)});
    proc.main(Block({.body = body}));
    if (c.hasElse && c.condition == 0) expectListing("if_then_else", proc);
    if (!c.hasElse) expectListing("if_without_else", proc);
    answer(2, c.condition);
    EXPECT_EQ(run(proc), c.result);
    EXPECT_EQ(trace, c.trace);
    TearDown();
  }
}

}  // namespace
}  // namespace dvztest

namespace dvztest {
namespace {

class CaseStatement : public InterpTest {};

struct CaseCase {
  const char* name;
  int32_t selector;
  bool otherwise;
  std::vector<int> trace;
};

// CASE 1: WHEN 1 OR 2 THEN probe 10; WHEN 3 THEN probe 30; [OTHERWISE
// probe 90]; then probe 4.
TEST_F(CaseStatement, TheMatchingBranchOrOtherwiseRunsThenTheStatementAfter) {
  const CaseCase cases[] = {
      {"first list, second value", 2, true, {10, 4}},
      {"second list", 3, true, {30, 4}},
      {"no match, OTHERWISE", 7, true, {90, 4}},
      {"no match, no OTHERWISE", 7, false, {4}},
  };
  for (const CaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Proc proc;
    const SegHandle otherwise = c.otherwise ? Stmt::Expression(kProbe, 90) : 0;
    const SegHandle body = chain({Stmt::Case(Expr::Const(c.selector),
                                             {{{Expr::Const(1), Expr::Const(2)}, Stmt::Expression(kProbe, 10)},
                                              {{Expr::Const(3)}, Stmt::Expression(kProbe, 30)}},
                                             otherwise),
                                  Stmt::Expression(kProbe, 4)});
    proc.main(Block({.body = body}));
    if (c.otherwise && c.selector == 2) expectListing("case_when_otherwise", proc);
    EXPECT_EQ(run(proc), 0);
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(messages(), std::vector<int64_t>{});
    TearDown();
  }
}

}  // namespace
}  // namespace dvztest

namespace dvztest {
namespace {

class ActionLoop : public InterpTest {};

struct CodeCase {
  const char* name;
  uint8_t code;
  int64_t message;
  int32_t result;  // with the double's condition check, which answers 0
  const char* findings;
};

// A statement whose code has no handler, an unsupported code and a code
// past the table, in a block's chain between probes 1 and 3: its message,
// and the rest of the chain does not run. A code without a handler fails
// the block; the unsupported ones raise the interrupt condition instead
// (what it becomes is the session's condition check).
TEST_F(ActionLoop, CodesWithoutAHandlerFailTheChain) {
  const CodeCase cases[] = {
      {"no handler", 3, kMsgBadStatement, kStatusError, "unhandled-action at a0:000c: code 3\n"},
      {"unsupported", 38, kMsgUnsupportedStatement, 0, ""},
      {"past the table", 200, kMsgUnsupportedStatement, 0, "unhandled-action at a0:000c: code 200\n"},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Proc proc;
    proc.main(Block({.body = chain({Stmt::Expression(kProbe, 1), Stmt::Bare(c.code, 2), Stmt::Expression(kProbe, 3)})}));
    expectListing(std::string("code_") + std::to_string(c.code), proc, c.findings);
    EXPECT_EQ(run(proc), c.result);
    EXPECT_EQ(trace, std::vector<int>{1});
    EXPECT_EQ(messages(), std::vector<int64_t>{c.message});
    EXPECT_EQ((ConditionWord.load() & kCondInterrupt) != 0, c.message == kMsgUnsupportedStatement);
    const Args first = dvzfake::calls_of("msgn")[0].args;
    EXPECT_EQ(first[1], dvzfake::Value{int64_t{c.code}});
    if (c.message == kMsgBadStatement) {
      EXPECT_EQ(first, (Args{int64_t{kMsgBadStatement}, int64_t{3}, std::string("probe.p"), int64_t{2}}));
    }
    TearDown();
  }
}

// A statement that opens its own message group and fails with -1111: the
// failure was reported through the group, so the chain's status stays 0 and
// the chain goes on.
TEST_F(ActionLoop, AFailureReportedThroughItsOwnGroupLeavesTheStatusAtZero) {
  Proc proc;
  const SegHandle failing = Stmt::Expression(kProbe, 2);
  acode<StatementHead>(failing)->flags = kHeadOpensGroup;
  proc.main(Block({.body = chain({Stmt::Expression(kProbe, 1), failing, Stmt::Expression(kProbe, 3)})}));
  expectListing("statement_opens_group", proc);
  answer(2, kStatusError);
  EXPECT_EQ(run(proc), 0);
  EXPECT_EQ(trace, (std::vector<int>{1, 2, 3}));
}

// A statement that opens its own message group and stops: the lines queued
// in its group are shown as message 147, and the block ends.
TEST_F(ActionLoop, AStopShowsTheLinesItsGroupQueued) {
  Proc proc;
  const SegHandle stopping = Stmt::Expression(kProbe, 2);
  acode<StatementHead>(stopping)->flags = kHeadOpensGroup;
  proc.main(Block({.body = chain({stopping, Stmt::Expression(kProbe, 3)})}));
  on(2, [] {
    msgGroupAddLine("queued line", 11, 42, 0);
    return static_cast<int>(kStatusStop);
  });
  EXPECT_EQ(run(proc), kStatusStop);
  EXPECT_EQ(trace, std::vector<int>{2});
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgQueuedLine});
  EXPECT_EQ(dvzfake::calls_of("msgn")[0].args, (Args{int64_t{kMsgQueuedLine}, std::string("queued line")}));
}

// RETURN "7" LEAVE: the value's text becomes the RETURN-VALUE; the rest of
// the chain does not run.
TEST_F(ActionLoop, ReturnSetsTheReturnValueAndLeaves) {
  Proc proc;
  proc.main(Block({.body = chain({Stmt::Return(kCondLeave, -1, 0, Expr::Const(7)), Stmt::Expression(kProbe, 3)})}));
  expectListing("return_value", proc);
  EXPECT_EQ(run(proc), 0);
  EXPECT_TRUE(trace.empty());
  ASSERT_NE(rtSession->returnValue, nullptr);
  EXPECT_STREQ(rtSession->returnValue->text(), "7");
  EXPECT_EQ(rtSession->returnValue->flags, 0);
}

}  // namespace
}  // namespace dvztest

namespace dvztest {
namespace {

class FailingValues : public InterpTest {};

// An expression cell of a number that is no operator: the evaluator refuses
// it with 1987.
Cell noOperator() { return Cell{{kTypeInteger, 57, 0, 0}}; }

// A CASE whose selector or WHEN value cannot be evaluated, a RETURN whose
// value cannot: the statement fails once (it is not run again) and the
// block fails. The evaluator's refusal raises the interrupt condition too;
// the session's check (scripted here) makes it the statement's status.
TEST_F(FailingValues, AStatementWhoseValueFailsEndsOnce) {
  struct ValueCase {
    const char* name;
    std::function<SegHandle()> statement;
    const char* listing;
    const char* findings;
  };
  const ValueCase cases[] = {
      {"CASE selector", [] { return Stmt::Case(noOperator(), {}, 0); }, "failing_case_selector",
       "cell-bad-opcode at e0:0018: opcode 57\n"},
      {"WHEN value", [] { return Stmt::Case(Expr::Const(1), {{{noOperator()}, Stmt::Expression(kProbe, 9)}}, 0); },
       "failing_when_value", "cell-bad-opcode at e0:0040: opcode 57\n"},
      {"RETURN value", [] { return Stmt::Return(kCondLeave, -1, 0, noOperator()); }, "failing_return_value",
       "cell-bad-opcode at e0:0018: opcode 57\n"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Proc proc;
    proc.main(Block({.body = chain({Stmt::Expression(kProbe, 1), c.statement(), Stmt::Expression(kProbe, 3)})}));
    expectListing(c.listing, proc, c.findings);
    dvzfake::script("rnCheckConditions", kStatusError);
    EXPECT_EQ(run(proc), kStatusError);
    EXPECT_EQ(trace, std::vector<int>{1});
    EXPECT_EQ(messages(), std::vector<int64_t>{kMsgUnsupportedStatement});
    TearDown();
  }
}

}  // namespace
}  // namespace dvztest

namespace dvztest {
namespace {

class NestedRun : public InterpTest {};

// A nested run raises a non-zero nesting counter for its duration, returns
// its chain's result and leaves the frame it started from as it was.
TEST_F(NestedRun, RaisesTheNestingCounterOnlyWhenItIsSet) {
  for (int counter : {0, 1}) {
    SCOPED_TRACE(counter);
    SetUp();
    Proc proc;
    proc.main(Block({.body = Stmt::Expression(kProbe, 1)}));
    int seen = -1;
    on(1, [&] {
      seen = rnNestingCounter;
      return 0;
    });
    rnNestingCounter = counter;
    RunFrame* below = rnFrames.current;
    below->result = 77;
    EXPECT_EQ(run(proc), 0);
    EXPECT_EQ(seen, counter == 0 ? 0 : counter + 1);
    EXPECT_EQ(rnNestingCounter, counter);
    EXPECT_EQ(rnFrames.current, below);
    EXPECT_EQ(below->result, 77);
    rnNestingCounter = 0;
    TearDown();
  }
}

}  // namespace
}  // namespace dvztest

namespace dvztest {
namespace {

class NestedChains : public InterpTest {};

// A chain run nested from outside any block: its statements run, its
// result comes back and the frame stack is as it was.
TEST_F(NestedChains, AChainRunsToItsEndAndLeavesTheStackAsItWas) {
  struct Case {
    const char* name;
    int32_t secondAnswers;
    std::vector<int> trace;
  } cases[] = {{"both run", 0, {1, 2}}, {"the second stops", kStatusStop, {1, 2}}};
  Proc proc;
  const SegHandle first = chain({Stmt::Expression(kProbe, 1), Stmt::Expression(kProbe, 2)});
  proc.main(Block({.body = first}));
  proc.bind("nested.p");
  rcCompiling = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace.clear();
    answer(2, c.secondAnswers);
    RunFrame* before = rnFrames.current;
    EXPECT_EQ(rnRunChainNested(first), c.secondAnswers);
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(rnFrames.current, before);
  }
}

}  // namespace
}  // namespace dvztest
