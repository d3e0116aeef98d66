// The statement executor over builder-made procedures: plain chains, the
// action loop's statement end, IF and CASE branches, bad input.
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
