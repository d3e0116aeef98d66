/*
 * Checks the two session stacks: run frames, which carry a step routine and a result, and call
 * stack entries, which name the running procedure and own or borrow a pool. Both grow through
 * chunks that are kept after a pop and used again by a later push. The run loop calls the top
 * frame's step until a pop hands its result to a boundary frame, and a nested run also turns a
 * stopped frame into a message. The stacks are globals that the base fixture sets up fresh, so a
 * test starts with only the bottom frame.
 */
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/support/runtime_context.h"
#include "runtime_test_fixture.h"

namespace {

using dvztest::ProcRuntimeTest;

// Room left in the current chunk. The size passed to rnFrameAlloc includes the RunFrame header, so
// the two can be compared directly.
size_t freeBytes() { return static_cast<size_t>(rnFrames.areaEnd - rnFrames.freeByte); }

TEST_F(ProcRuntimeTest, FrameOfExactlyTheFreeBytesFitsAndOneMoreChangesChunk) {
  FrameChunk* first = rnFrames.chunk;
  RunFrame* bottom = rnFrames.current;
  void* body = rnFrameAlloc(freeBytes());
  EXPECT_EQ(rnFrames.chunk, first);
  EXPECT_EQ(freeBytes(), 0u);
  EXPECT_EQ(RunFrame::ofBody(body)->previous, bottom);
  rnFramePop(0);

  // One byte more (8 with the alignment) does not fit: the frame below is
  // marked and the frame goes to a new chunk.
  rnFrameAlloc(freeBytes() + 1);
  FrameChunk* second = rnFrames.chunk;
  EXPECT_NE(second, first);
  EXPECT_TRUE(bottom->flags & kFrameNextInNewChunk);
  EXPECT_EQ(rnFrames.current->previous, bottom);

  // The mark on the frame below tells the pop that it has to go back to the previous chunk, and
  // the pop clears it again.
  rnFramePop(0);
  EXPECT_FALSE(bottom->flags & kFrameNextInNewChunk);
  EXPECT_EQ(rnFrames.chunk, first);
  EXPECT_EQ(freeBytes(), 0u);  // the old chunk counts as full now

  // The next push goes to the kept chunk, no new heap block.
  const int allocations = dvztest::TestHeap::allocations;
  rnFrameAlloc(64);
  EXPECT_EQ(rnFrames.chunk, second);
  EXPECT_EQ(dvztest::TestHeap::allocations, allocations);
}

TEST_F(ProcRuntimeTest, FrameSizesAgainstTheChunkArea) {
  struct Case {
    size_t bytes;
    int message;  // 0: placed
  };
  // The bottom frame already takes part of the first chunk, so a frame of the whole area fits only
  // in an empty chunk. One byte more would fit in none and must be refused before the stack
  // changes.
  const Case cases[] = {{kFrameChunkArea, 0}, {kFrameChunkArea + 1, kMsgFrameTooLarge}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    dvzfake::reset();
    RunFrame* before = rnFrames.current;
    // unwind_status gives -1 when the call returns normally and another value when it was left by
    // an unwind.
    const int status = dvztest::unwind_status([&] { rnFrameAlloc(c.bytes); });
    if (c.message == 0) {
      EXPECT_EQ(status, -1);
      EXPECT_NE(rnFrames.current, before);
      rnFramePop(0);
    } else {
      EXPECT_NE(status, -1);
      EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{c.message});
      EXPECT_EQ(rnFrames.current, before);  // nothing placed
    }
  }
}

TEST_F(ProcRuntimeTest, NewFrameIsZeroedAndLinked) {
  auto* body = static_cast<uint8_t*>(rnFrameAlloc(sizeof(RunFrame) + 40));
  std::memset(body, 0xAB, 40);
  rnFramePop(0);
  // This frame lands on the bytes just filled with 0xAB, so zeros here show that the allocation
  // clears them and does not rely on fresh memory.
  body = static_cast<uint8_t*>(rnFrameAlloc(sizeof(RunFrame) + 40));
  for (int i = 0; i < 40; ++i) ASSERT_EQ(body[i], 0) << i;
}

TEST_F(ProcRuntimeTest, PopStoresTheResultOnlyInAFrameThatTakesIt) {
  struct Case {
    uint16_t flags;
    int32_t expected;
  };
  // The 7 is the value already in the lower frame and 42 the popped result, so 7 means that the
  // pop left the result alone.
  const Case cases[] = {{0, 7}, {kFrameTakesResult, 42}, {kFrameBoundary, 42}, {kFrameStopped, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    rnFrameAlloc(sizeof(RunFrame) + 8);
    RunFrame* below = rnFrames.current;
    below->flags = c.flags;
    below->result = 7;
    rnFrameAlloc(sizeof(RunFrame) + 8);
    EXPECT_EQ(rnFramePop(42), below);
    EXPECT_EQ(below->result, c.expected);
    rnFramePop(0);
  }
}

// A routine that counts its steps and pops its frame with 5 on the third.
int g_steps = 0;
void countThenReturn() {
  if (++g_steps == 3) rnFramePop(5);
}
// A routine that stops at its frame the first time and returns -1 after.
void stopOnce() {
  // The depth is above zero while a nested run unwinds a stop. The second call therefore pops the
  // frame instead of stopping again, and passes on the result the frame was given.
  if (rnNestedStopDepth == 0) {
    rnFrames.current->flags |= kFrameStopped;
    return;
  }
  rnFramePop(rnFrames.current->result);
}

TEST_F(ProcRuntimeTest, RunLoopRunsUntilTheBoundaryTakesTheResult) {
  rnFrameAlloc(sizeof(RunFrame) + 8);
  RunFrame* boundary = rnFrames.current;
  boundary->flags = kFrameBoundary;
  boundary->step = rnStackOverflow;
  rnFrameAlloc(sizeof(RunFrame) + 16);
  rnFrames.current->step = countThenReturn;
  g_steps = 0;
  // The third step pops the work frame with 5. The boundary takes that result and the loop ends
  // with 0, leaving the boundary on the stack for its owner to pop.
  EXPECT_EQ(rnRunUntilReturn(), 0);
  EXPECT_EQ(g_steps, 3);
  EXPECT_EQ(rnFrames.current, boundary);
  EXPECT_EQ(boundary->result, 5);
}

TEST_F(ProcRuntimeTest, NestedRunTurnsAStopIntoItsMessage) {
  rnFrameAlloc(sizeof(RunFrame) + 8);
  RunFrame* boundary = rnFrames.current;
  boundary->flags = kFrameBoundary;
  rnFrameAlloc(sizeof(RunFrame) + 8);
  RunFrame* work = rnFrames.current;
  work->step = stopOnce;
  // The first step marks the frame stopped, which ends the loop. The nested run then gives message
  // 5034, raises the soft interrupt and steps the frame once more so that it can pop; 1 reports
  // the stop.
  EXPECT_EQ(rnRunNested(5034), 1);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{5034});
  EXPECT_TRUE(ConditionWord.load() & kCondSoftInterrupt);
  EXPECT_EQ(rnNestedStopDepth, 0);
  // The stopped frame unwound with -1111; the boundary ends with -6666.
  EXPECT_EQ(rnFrames.current, boundary);
  EXPECT_EQ(boundary->result, kNestedStopResult);
}

TEST_F(ProcRuntimeTest, NestedRunWithoutStopReturnsZero) {
  rnFrameAlloc(sizeof(RunFrame) + 8);
  rnFrames.current->flags = kFrameBoundary;
  // The boundary is already on top and has no step set here, so the run must end before calling
  // one.
  EXPECT_EQ(rnRunNested(5034), 0);
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

TEST_F(ProcRuntimeTest, RunningTheBottomFrameReports3221) {
  RunFrame* bottom = rnFrames.current;
  EXPECT_EQ(bottom->kind, kFrameKindBottom);
  EXPECT_EQ(bottom->flags, kFrameBoundary);
  // The bottom frame's step is there to catch a run that goes past the last boundary; it reports
  // and unwinds instead of returning.
  EXPECT_NE(dvztest::unwind_status([&] { bottom->step(); }), -1);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgRanPastBoundary});
}

TEST_F(ProcRuntimeTest, CallStackEntryTexts) {
  struct Case {
    const char* name;
    char letter;  // 0: procedure entry
    const char* text;
    uint8_t flags;
  };
  const Case cases[] = {
      {"upd.p", 0, "upd.p", kCallProcedure},
      {"trg", 'e', "WRITE-TRIGGER upd.p", kCallRoutine},
      {"calc", 'x', "calc upd.p", kCallRoutine},
      {"t", 'b', "CREATE-TRIGGER upd.p", kCallRoutine},
      {"t", 'g', "USER-INTERFACE-TRIGGER upd.p", kCallRoutine},
      {"t", 'l', "SYSTEM-TRIGGER upd.p", kCallRoutine},
  };
  int handleObject = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CallRoutine routine{c.name, c.letter, "upd.p", &handleObject};
    // With no routine the text is the plain name. Letter x puts the name before the file, while
    // the trigger letters put the kind of trigger there and leave the name out. The null pool
    // makes the entry take a pool node of its own.
    CallStackEntry* entry = rnProcPush(c.name, c.letter ? &routine : nullptr, nullptr);
    EXPECT_STREQ(entry->text, c.text);
    EXPECT_EQ(entry->flags, c.flags);
    EXPECT_EQ(entry->handleObject, c.letter ? &handleObject : nullptr);
    EXPECT_NE(entry->poolNode, nullptr);
    EXPECT_EQ(entry->pool, &entry->poolNode->pool);
    EXPECT_TRUE(dvztest::aligned8(entry));
    rnProcPop();
  }
}

TEST_F(ProcRuntimeTest, CallStackEntriesChangeChunkAndComeBack) {
  CallStackChunk* first = rnCalls.chunk;
  const std::string longName(300, 'p');
  std::vector<CallStackEntry*> entries;
  Pool pool{};
  while (rnCalls.chunk == first) entries.push_back(rnProcPush(longName.c_str(), nullptr, &pool));
  // The loop ends with the push that changed the chunk, so the top entry is the first in the new
  // chunk and the one before it the last in the old.
  CallStackEntry* top = rnCalls.top;
  EXPECT_TRUE(top->flags & kCallNewChunk);
  EXPECT_EQ(top->previous, entries[entries.size() - 2]);
  EXPECT_EQ(std::string(top->text), longName);
  rnProcPop();
  EXPECT_EQ(rnCalls.chunk, first);
  // The next entry that does not fit goes to the kept chunk.
  CallStackChunk* second = first->next;
  rnProcPush(longName.c_str(), nullptr, &pool);
  EXPECT_EQ(rnCalls.chunk, second);
  while (rnCalls.top) rnProcPop();
  // Popping has to give back the whole area, or the chunk would lose room with use.
  EXPECT_EQ(first->freeCount, kCallChunkArea);
}

TEST_F(ProcRuntimeTest, EmbeddedSessionReturnsTheCallPoolAtPop) {
  struct Case {
    uint8_t mode;
    int keptAfterPop;
  };
  const Case cases[] = {{0, 0}, {4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.mode});
    // Starts the count of kept nodes from zero for this case.
    rnStackInit();
    uint8_t mode = c.mode;
    RuntimeContext context{};
    context.sessionMode = &mode;
    RuntimeContext* was = rtContext;
    rtContext = &context;
    CallStackEntry* entry = rnProcPush("p.p", nullptr, nullptr);
    EXPECT_EQ(entry->flags & kCallRoutine, c.mode ? kCallRoutine : 0);
    rnProcPop();
    // The context is a local of this pass, so the global must be set back before it goes out of
    // scope.
    rtContext = was;
    EXPECT_EQ(rnCallPoolKeptCount(), c.keptAfterPop);
  }
}

TEST_F(ProcRuntimeTest, TwentyPoolNodesAreKeptTheRestGoBare) {
  std::vector<CallPoolNode*> nodes;
  for (int i = 0; i < 21; ++i) nodes.push_back(rnCallPoolGet());
  // Gives the pools a chunk, so that keeping and losing chunks can be told apart below.
  for (CallPoolNode* node : nodes) poolAllocRaw(&node->pool, 100);
  for (CallPoolNode* node : nodes) rnCallPoolPut(node);
  EXPECT_EQ(rnCallPoolKeptCount(), kCallPoolKept);
  EXPECT_EQ(rnCallPoolBareCount(), 1);
  EXPECT_EQ(nodes[20]->pool.openFirst, nullptr);  // lost its chunks
  EXPECT_NE(nodes[19]->pool.openFirst, nullptr);  // kept them
  CallPoolNode* again = rnCallPoolGet();
  // Nodes 0 to 19 fill the kept list and node 20 goes bare. The last node kept comes back first,
  // with its chunks ready for use.
  EXPECT_EQ(again, nodes[19]);  // a kept node first
  EXPECT_EQ(rnCallPoolKeptCount(), kCallPoolKept - 1);
  rnCallPoolPut(again);
}

}  // namespace
