// Block iteration over builder-made blocks: NEXT, RETRY and LEAVE, the
// transaction level of each pass, end of data and the embedded-SQL rule.
#include "devevoza/session/trans_levels.h"
#include "interp_fixture.h"

using namespace rcb;

namespace dvztest {
namespace {

class BlockIteration : public InterpTest {
 protected:
  // Probe 1 counts its runs; from run `leaveAt` on it raises LEAVE aimed
  // at block 0 (run 1 does what `first` says).
  static inline int runs = 0;
  static void countRuns(int leaveAt, std::function<int()> first = [] { return 0; }) {
    runs = 0;
    on(1, [leaveAt, first] {
      ++runs;
      if (runs >= leaveAt) return raise(kCondLeave, 0);
      return runs == 1 ? first() : 0;
    });
  }
};

struct BranchCase {
  const char* name;
  bool iterates;
  bool marked;  // the condition record's flag 8
  std::vector<int> trace;
};

// Probe 1, then NEXT aimed at the block; the step chain is probe 90. A
// block that takes NEXT runs its step chain and its next pass; one that
// does not leaves.
TEST_F(BlockIteration, ANextTheBlockDoesNotAllowBecomesLeave) {
  const BranchCase cases[] = {
      {"REPEAT", true, false, {1, 90, 1}},
      {"DO", false, false, {1}},
  };
  for (const BranchCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Proc proc;
    proc.main(Block({.step = Stmt::Expression(kProbe, 90),
                     .body = chain({Stmt::Expression(kProbe, 1), Stmt::Return(kCondNext, 0, 0)}),
                     .iterates = c.iterates}));
    if (c.iterates) expectListing("repeat_next", proc);
    countRuns(2);
    EXPECT_EQ(run(proc), 0);
    EXPECT_EQ(trace, c.trace);
    TearDown();
  }
}

// Probe 1, then RETRY aimed at the block: without the record's mark it is
// a NEXT (step chain, next pass); with it the pass restarts.
TEST_F(BlockIteration, ARetryWithoutMarksBecomesNext) {
  const BranchCase cases[] = {
      {"not marked", true, false, {1, 90, 1}},
      {"marked", true, true, {1, 1}},
  };
  for (const BranchCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Proc proc;
    proc.main(Block({.step = Stmt::Expression(kProbe, 90),
                     .body = chain({Stmt::Expression(kProbe, 1), Stmt::Return(kCondRetry, 0, 0)}),
                     .iterates = true}));
    if (!c.marked) expectListing("repeat_retry", proc);
    const bool marked = c.marked;
    countRuns(2, [marked] {
      if (marked) rnConditionCurrent->flags |= kCondRecordMarked;
      return 0;
    });
    EXPECT_EQ(run(proc), 0);
    EXPECT_EQ(trace, c.trace);
    TearDown();
  }
}

// REPEAT with probe 1 as its body and, as its step chain, IF condition 91
// THEN probe 92 ELSE LEAVE: the loop runs until the condition fails.
TEST_F(BlockIteration, AStepChainThatLeavesEndsTheLoop) {
  Proc proc;
  proc.main(Block({.step = Stmt::If(Stmt::Expression(kCondition, 91), Stmt::Expression(kProbe, 92),
                                    Stmt::Return(kCondLeave, -1, 0)),
                   .body = Stmt::Expression(kProbe, 1),
                   .iterates = true}));
  expectListing("repeat_while", proc);
  int tests = 0;
  on(91, [&] { return ++tests < 3 ? 0 : kStatusFalse; });
  EXPECT_EQ(run(proc), 0);
  EXPECT_EQ(trace, (std::vector<int>{1, 91, 92, 1, 91, 92, 1, 91}));
  EXPECT_EQ(rnConditionCurrent, &base_);
  EXPECT_EQ(base_.code, 0);
}

struct PreambleCase {
  const char* name;
  bool simple;    // option 0x20: the preamble runs as a plain chain
  int preamble;   // what probe 5 answers
  std::vector<int> trace;
};

// A query's record phrase (here a stand-in that pushes the iteration frame
// the way a FOR EACH does) gives the pass a preamble, probe 5: it runs once
// before the body (probe 1); a failing preamble leaves the block.
TEST_F(BlockIteration, APreambleRunsBeforeThePassAndAFailureLeaves) {
  const PreambleCase cases[] = {
      {"statement frame", false, 0, {5, 1}},
      {"plain chain", true, 0, {5, 1}},
      {"statement frame fails", false, kStatusError, {5}},
      {"plain chain fails", true, kStatusError, {5}},
  };
  static SegHandle preamble;
  const BlockHooks saved = rnBlockHooks;
  for (const PreambleCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    rnBlockHooks.pushRecordPhrase = [](const void* block, uint16_t, uint8_t*) {
      rnIterPush(static_cast<const uint8_t*>(block), preamble);
    };
    Proc proc;
    preamble = Stmt::Expression(kProbe, 5);
    auto* phrase = rcb::detail::place<RecordPhraseNode>(sizeof(RecordPhraseNode), rcAcodeAlloc);
    phrase->resultList = -1;
    const SegHandle block = Block({.body = Stmt::Expression(kProbe, 1), .options = static_cast<uint8_t>(c.simple ? kBlockSimpleInit : 0)});
    acode<BlockRecord>(block)->findList = rcAcodeHandle(phrase);
    proc.main(block);
    answer(5, c.preamble);
    EXPECT_EQ(run(proc), 0);
    EXPECT_EQ(trace, c.trace);
    rnBlockHooks = saved;
    TearDown();
  }
}

// ---- ON phrases ---------------------------------------------------------------------------

struct PhraseCase {
  const char* name;
  int status;           // what probe 1 answers in the first pass
  int16_t phraseCode;   // the phrase's condition (0: the block has none)
  std::vector<int> trace;
  int32_t result;
  uint8_t endkey;       // the flag the session's record received
};

// A REPEAT whose probe 1 fails in the first pass with `status`; the phrase
// for that status (ON ERROR, ON STOP, ON ENDKEY) is UNDO aimed at the block
// with NEXT or LEAVE. Without a phrase the failure ends the block.
TEST_F(BlockIteration, APhraseTurnsAFailureIntoItsAction) {
  const PhraseCase cases[] = {
      {"error, no phrase", kStatusError, 0, {1}, kStatusError, 0},
      {"error, ON ERROR NEXT", kStatusError, kCondNext, {1, 1}, 0, 0},
      {"stop, no phrase", kStatusStop, 0, {1}, kStatusStop, 0},
      {"stop, ON STOP NEXT", kStatusStop, kCondNext, {1, 1}, 0, 0},
      {"endkey, no phrase", kCondEndkey, 0, {1}, kCondEndkey, 1},
      {"endkey, ON ENDKEY LEAVE", kCondEndkey, kCondLeave, {1}, 0, 1},
  };
  for (const PhraseCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Proc proc;
    BlockShape shape{.body = Stmt::Expression(kProbe, 1), .iterates = true};
    if (c.phraseCode != 0) {
      const SegHandle phrase = Stmt::Return(c.phraseCode, 0, 0);
      if (c.status == kStatusError) shape.error = phrase;
      else if (c.status == kStatusStop) shape.stop = phrase;
      else shape.endkey = phrase;
    }
    proc.main(Block(shape));
    if (c.phraseCode != 0) expectListing(std::string("repeat_phrase_") + std::to_string(-c.status), proc);
    const int status = c.status;
    countRuns(2, [status] { return status; });
    EXPECT_EQ(run(proc), c.result);
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(base_.endkey, c.endkey);
    TearDown();
  }
}

// ---- Transaction levels ---------------------------------------------------------------------

struct CommitCase {
  const char* name;
  int blockEnd;  // what ending the level answers
  int32_t result;
  std::vector<std::string> calls;
};

// DO TRANSACTION with one probe: each pass opens a level and commits it; a
// commit that fails without an ON ERROR phrase fails the block and undoes
// the level.
TEST_F(BlockIteration, AFailedCommitUndoesTheLevel) {
  const CommitCase cases[] = {
      {"commit", 0, 0, {"tmPushLevel", "tmCollectDirtyBuffers", "tmBlockEnd"}},
      {"commit fails", kEndRecordInUse, kStatusError, {"tmPushLevel", "tmCollectDirtyBuffers", "tmBlockEnd", "bfrej"}},
  };
  for (const CommitCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Proc proc;
    proc.main(Block({.body = Stmt::Expression(kProbe, 1), .undoable = true, .transaction = true}));
    if (c.blockEnd == 0) expectListing("do_transaction", proc);
    dvzfake::script("tmBlockEnd", c.blockEnd);
    EXPECT_EQ(run(proc), c.result);
    std::vector<std::string> levelCalls;
    for (const std::string& name : dvzfake::call_names())
      if (name.rfind("tm", 0) == 0 || name == "bfrej") levelCalls.push_back(name);
    EXPECT_EQ(levelCalls, c.calls);
    EXPECT_EQ(dvzfake::calls_of("tmPushLevel")[0].args, (Args{int64_t{1}}));
    if (c.blockEnd != 0) {
      EXPECT_EQ(dvzfake::calls_of("bfrej")[0].args, (Args{int64_t{0}, int64_t{1}}));
    }
    EXPECT_EQ(dvzfake::trans_levels().depth, 0);
    TearDown();
  }
}

// At the commit the changed buffers the level collects are each offered
// to the write with its triggers (none is due: the default answer), then
// the level ends.
TEST_F(BlockIteration, TheCommitOffersEachChangedBufferToItsWrite) {
  static std::vector<RecordBuffer*> offered;
  offered.clear();
  RecordBuffer* buffers[] = {reinterpret_cast<RecordBuffer*>(0x1000), reinterpret_cast<RecordBuffer*>(0x2000),
                             nullptr};
  const BlockHooks saved = rnBlockHooks;
  rnBlockHooks.needsWrite = [](RecordBuffer* buffer) {
    offered.push_back(buffer);
    return true;
  };
  Proc proc;
  proc.main(Block({.body = Stmt::Expression(kProbe, 1), .undoable = true, .transaction = true}));
  dvzfake::script("tmCollectDirtyBuffers", static_cast<int64_t>(reinterpret_cast<intptr_t>(buffers)), 1);
  EXPECT_EQ(run(proc), 0);
  EXPECT_EQ(offered, (std::vector<RecordBuffer*>{buffers[0], buffers[1]}));
  EXPECT_EQ(dvzfake::calls_of("tmBlockEnd").size(), 1u);
  EXPECT_EQ(dvzfake::trans_levels().depth, 0);
  rnBlockHooks = saved;
}

// 1,000,000 passes of a transaction block: the level stack, the frame
// stack and the temporary stack end as they began.
TEST_F(BlockIteration, AMillionPassesLeaveNoTrace) {
  constexpr int kPasses = 1000000;
  Proc proc;
  proc.main(Block({.body = Stmt::Expression(kProbe, 1), .iterates = true, .undoable = true, .transaction = true}));
  expectListing("repeat_transaction", proc);
  dvzfake::trans_levels().recording = false;
  countRuns(kPasses);
  trace.reserve(kPasses);
  proc.bind("million.p");
  rcCompiling = false;
  const void* tempTop = interpTempTop();
  const uint8_t* frameTop = rnFrames.freeByte;
  const FrameChunk* frameChunk = rnFrames.chunk;
  EXPECT_EQ(rnRunBlockNested(proc.entry(), 0), 0);
  EXPECT_EQ(runs, kPasses);
  EXPECT_EQ(dvzfake::trans_levels().counter, kPasses);
  EXPECT_EQ(dvzfake::trans_levels().depth, 0);
  EXPECT_EQ(interpTempTop(), tempTop);
  EXPECT_EQ(rnFrames.freeByte, frameTop);
  EXPECT_EQ(rnFrames.chunk, frameChunk);
}

// ---- Session errors ---------------------------------------------------------------------------

struct EndOfDataCase {
  const char* name;
  uint8_t options;
  int32_t sessionError;
  std::vector<int> trace;
};

// Probe 1 leaves end of data (-3) behind in its first pass: with option 4
// it is no error (100, the block goes on); otherwise the block leaves.
TEST_F(BlockIteration, EndOfDataWithOptionFourBecomesNoData) {
  const EndOfDataCase cases[] = {
      {"option 4", kBlockEndNoError, kSessionErrorNoData, {1, 1}},
      {"no option", 0, kSessionErrorEndOfData, {1}},
  };
  for (const EndOfDataCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Proc proc;
    proc.main(Block({.body = Stmt::Expression(kProbe, 1), .iterates = true, .options = c.options}));
    if (c.options) expectListing("repeat_end_no_error", proc);
    countRuns(2, [] {
      rtSession->sessionError = kSessionErrorEndOfData;
      return 0;
    });
    EXPECT_EQ(run(proc), 0);
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(rtSession->sessionError, c.sessionError);
    TearDown();
  }
}

struct EsqlCase {
  const char* name;
  bool esql;
  std::vector<int> trace;
  int32_t sessionError;
  int32_t result;  // the block's status (1: ended by the embedded-SQL rule)
};

// Probe 1 fails in the first pass; the block's ON ERROR phrase is UNDO,
// RETRY. Outside embedded SQL the block goes on; in an embedded-SQL
// session the error leaves the block with the session error -1.
TEST_F(BlockIteration, AnErrorInEmbeddedSqlLeavesInsteadOfRetrying) {
  const EsqlCase cases[] = {
      {"4GL session", false, {1, 1}, 0, 0},
      {"embedded SQL", true, {1}, kSessionErrorFailed, 1},
  };
  for (const EsqlCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.esql) esqlModeWord.store(kEsqlModeStarted);
    Proc proc;
    proc.main(Block({.body = Stmt::Expression(kProbe, 1), .error = Stmt::Return(kCondRetry, 0, 0), .iterates = true}));
    if (c.esql) expectListing("repeat_on_error_retry", proc);
    countRuns(2, [] { return kStatusError; });
    EXPECT_EQ(run(proc), c.result);
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(rtSession->sessionError, c.sessionError);
    TearDown();
  }
}

}  // namespace
}  // namespace dvztest
