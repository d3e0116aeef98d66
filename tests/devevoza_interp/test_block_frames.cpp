// Block frames and condition records: what a popped record hands to the
// enclosing one, nested DO blocks, a LEAVE aimed outward, bad block records.
#include "interp_fixture.h"

using namespace rcb;

namespace dvztest {
namespace {

class BlockFrames : public InterpTest {};

// ---- Condition records ---------------------------------------------------------------

struct PopCase {
  const char* name;
  int16_t innerCode, innerStatus, innerMark;
  int16_t outerMarkBefore;
  int16_t outerStatus, outerMark;
};

// What rnBlockCtxPop hands outward: a stop sets the enclosing status and
// error mark whatever they held; otherwise the status travels and the mark
// only where the enclosing one holds no error, stop or quit.
TEST_F(BlockFrames, APoppedRecordHandsItsStatusAndMarkOutward) {
  const PopCase cases[] = {
      {"plain status", 0, -1111, 0, 0, -1111, 0},
      {"mark travels", 0, 0, -1111, 0, 0, -1111},
      {"stop over nothing", kCondStop, 0, 0, 0, kCondStop, kCondStop},
      {"stop over an error mark", kCondStop, 0, 0, -1111, kCondStop, kCondStop},
      {"error mark kept", 0, 0, -1, -1111, 0, -1111},
      {"stop mark kept", 0, 0, -1111, kCondStop, 0, kCondStop},
      {"quit mark kept", 0, 0, -1111, -7777, 0, -7777},
  };
  BlockRecord outerBlock{}, innerBlock{};
  outerBlock.blockId = 0;
  innerBlock.blockId = 1;
  for (const PopCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConditionRecord outer{}, inner{};
    rnConditionCurrent = nullptr;
    rnBlockCtxPush(&outer, &outerBlock);
    outer.errorMark = c.outerMarkBefore;
    rnBlockCtxPush(&inner, &innerBlock);
    EXPECT_EQ(inner.outer, &outer);
    EXPECT_EQ(inner.actionTarget, -1);
    EXPECT_EQ(inner.undoTarget, -1);
    inner.code = c.innerCode;
    inner.status = c.innerStatus;
    inner.errorMark = c.innerMark;
    rnBlockExitCode = kCondLeave;
    rnBlockCtxPop();
    EXPECT_EQ(rnConditionCurrent, &outer);
    EXPECT_EQ(outer.status, c.outerStatus);
    EXPECT_EQ(outer.errorMark, c.outerMark);
    EXPECT_EQ(outer.code, 0) << "a condition aimed at no other block stays inside";
    EXPECT_EQ(rnBlockExitCode, 0);
  }
}

// ---- Nested blocks -------------------------------------------------------------------

// Three nested DO blocks, 0 > 1 > 2; block 2 raises LEAVE aimed at block 0:
// nothing after the inner DOs runs, block 1's record holds the LEAVE when
// its end chain (probe 15) runs, and block 0 took it as its own (the
// session's record sees nothing).
TEST_F(BlockFrames, ALeaveAimedOutwardPassesEveryInnerRecord) {
  Proc proc;
  const SegHandle inner = Block({.id = 2, .depth = 2,
                                 .body = chain({Stmt::Expression(kProbe, 20), Stmt::Return(kCondLeave, -1, 0),
                                                Stmt::Expression(kProbe, 21)})});
  const SegHandle middle = Block({.id = 1, .depth = 1, .lastNested = 2,
                                  .body = chain({Stmt::Do(inner), Stmt::Expression(kProbe, 11)}),
                                  .atEnd = Stmt::Expression(kProbe, 15)});
  proc.main(Block({.id = 0, .lastNested = 2, .body = chain({Stmt::Do(middle), Stmt::Expression(kProbe, 1)})}));
  expectListing("leave_outward", proc);
  ConditionRecord middleSeen{};
  on(15, [&] {
    middleSeen = *rnConditionCurrent;
    return 0;
  });
  EXPECT_EQ(run(proc), 0);
  EXPECT_EQ(trace, (std::vector<int>{20, 15}));
  EXPECT_EQ(middleSeen.code, kCondLeave);
  EXPECT_EQ(middleSeen.actionTarget, 0);
  EXPECT_EQ(middleSeen.undoTarget, -1);
  EXPECT_EQ(rnConditionCurrent, &base_);
  EXPECT_EQ(base_.code, 0);
  EXPECT_EQ(base_.actionTarget, -1);
  EXPECT_EQ(rnBlockExitCode, 0);
}

// A block's buffer scope (table 7, index 3) is open while the block runs
// and dropped at its end, also for a block without statements.
TEST_F(BlockFrames, ABlocksBufferScopesLiveAsLongAsTheBlock) {
  static BufferScopeList list;
  static int lookups;
  for (bool statements : {true, false}) {
    SCOPED_TRACE(statements ? "with statements" : "without statements");
    SetUp();
    list = {};
    lookups = 0;
    rnBlockHooks.scopeList = [](int16_t table) -> BufferScopeList* {
      ++lookups;
      return table == 7 ? &list : nullptr;
    };
    Proc proc;
    proc.tables(8);
    proc.main(Block({.body = statements ? Stmt::Expression(kProbe, 1) : SegHandle{0}, .scopes = {{0, 7, 3}}}));
    if (statements) expectListing("block_scope", proc);
    BufferScopeNode seen{};
    on(1, [&] {
      if (BufferScopeNode* node = bufFindNode(&list, 3)) seen = *node;
      return 0;
    });
    EXPECT_EQ(run(proc), 0);
    if (statements) {
      EXPECT_EQ(seen.count, 1);
      EXPECT_EQ(seen.scopeSerial, rnBufferScopeSerial);
      EXPECT_EQ(seen.cursor, -1);
    }
    EXPECT_EQ(lookups, 2) << "opened at the start, closed at the end";
    EXPECT_EQ(list.first, nullptr);
    EXPECT_EQ(rnConditionCurrent, &base_);
    rnBlockHooks.scopeList = nullptr;
    TearDown();
  }
}

// The main block of a persistent procedure keeps its buffer scope past its
// end (the procedure's exit closes it).
TEST_F(BlockFrames, APersistentMainBlocksScopesSurviveItsEnd) {
  static BufferScopeList list;
  list = {};
  rnBlockHooks.scopeList = [](int16_t table) -> BufferScopeList* { return table == 7 ? &list : nullptr; };
  Proc proc;
  proc.tables(8);
  const SegHandle main = Block({.body = Stmt::Expression(kProbe, 1), .scopes = {{0, 7, 3}}});
  proc.main(main);
  proc.bind("persistent.p");
  rcCompiling = false;
  rnProcPush("persistent.p", nullptr, nullptr);
  RunFrame* below = rnFrames.current;
  rnFrameAlloc(sizeof(RunFrame));
  rnFrames.current->flags |= kFrameTakesResult | kFrameBoundary;
  ASSERT_NE(rnBlockFramePush(main, kBlockFramePersistentMain), nullptr);
  rnRunUntilReturn();
  rnFramePop(0);
  EXPECT_EQ(rnFrames.current, below);
  EXPECT_EQ(trace, std::vector<int>{1});
  // The temporary stack above the block's mark is reused: the node is not
  // there.
  void* mark = rnTempMark();
  std::memset(rnTempAlloc(1024), 0xA5, 1024);
  rnTempRelease(mark);
  const BufferScopeNode* node = bufFindNode(&list, 3);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->count, 1);
  EXPECT_EQ(rnConditionCurrent, &base_);
  rnProcPop();
  rnBlockHooks.scopeList = nullptr;
}

// A block with a query (its start chain is probe 1): while a query
// evaluates its own expressions the block may not iterate (7254; the
// failure travels outward as the error mark, the enclosing chain goes on);
// otherwise the record-phrase frame takes over: a level without fetch
// statements has no records, so the block ends without a pass.
TEST_F(BlockFrames, ABlockWithAQueryIteratesOnlyOutsideAQuerysEvaluation) {
  for (bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked" : "free");
    SetUp();
    Proc proc;
    auto* phrase = rcb::detail::place<RecordPhraseNode>(sizeof(RecordPhraseNode), rcAcodeAlloc);
    phrase->resultList = -1;
    const SegHandle block = Block({.id = 1, .depth = 1, .init = Stmt::Expression(kProbe, 1)});
    acode<BlockRecord>(block)->findList = rcAcodeHandle(phrase);
    proc.main(Block({.lastNested = 1, .body = chain({Stmt::Do(block), Stmt::Expression(kProbe, 2)})}));
    if (locked) expectListing("block_with_query", proc);
    rnQueryIterationFlags = locked ? kQueryIterationLock : 0;
    const int32_t result = run(proc);
    EXPECT_EQ(trace, (std::vector<int>{1, 2}));
    EXPECT_EQ(result, 0);
    if (locked) {
      EXPECT_EQ(messages(), std::vector<int64_t>{kMsgQueryIterationLocked});
      EXPECT_EQ(dvzfake::calls_of("msgn")[0].args, (Args{int64_t{kMsgQueryIterationLocked}, std::string("probe.p")}));
      EXPECT_EQ(rnQueryIterationFlags, kQueryIterationLock | kQueryIterationRefused);
      EXPECT_EQ(base_.errorMark, kStatusError);
    } else {
      EXPECT_TRUE(messages().empty());
    }
    TearDown();
  }
}

// ---- Bad input -------------------------------------------------------------------------

// A DO naming a block record outside the Acode segment, a block whose
// chain starts outside it, a chain whose next statement lies outside it:
// message 3170 and the procedure fails; nothing past the segment is read.
TEST_F(BlockFrames, HandlesOutsideTheSegmentFailTheStatement) {
  const SegHandle outside = rcMakeHandle(0, 0xFFF0);
  struct BadCase {
    const char* name;
    std::function<SegHandle()> second;  // the statement after probe 1
    std::vector<int> trace;
    int16_t lastNested;
    const char* listing;
    const char* findings;
  };
  const BadCase cases[] = {
      {"block record", [&] { return Stmt::Do(outside); }, {1}, 0, "block_record", "out-of-range at a0:fff0: BlockRecord (60 bytes)\n"},
      {"block chain", [&] { return Stmt::Do(Block({.id = 1, .depth = 1, .body = outside})); }, {1}, 1, "block_chain",
       "out-of-range at a0:fff0: bodyChain link (2 bytes)\n"},
      {"next statement",
       [&] {
         const SegHandle probe = Stmt::Expression(kProbe, 2);
         acode<StatementHead>(probe)->next = outside;
         return probe;
       },
       {1, 2},
       0,
       "next_statement",
       "out-of-range at a0:fff0: bodyChain link (2 bytes)\n"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Proc proc;
    const SegHandle second = c.second();
    proc.main(Block({.lastNested = c.lastNested, .body = chain({Stmt::Expression(kProbe, 1), second})}));
    expectListing(std::string("outside_") + c.listing, proc, c.findings);
    EXPECT_EQ(run(proc), kStatusError);
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(messages(), std::vector<int64_t>{kMsgBadStatement});
    TearDown();
  }
}

}  // namespace
}  // namespace dvztest
