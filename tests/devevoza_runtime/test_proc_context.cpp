/*
 * Checks how the current action and expression bases in rcContext follow a change of procedure, an
 * internal procedure call or a segment switch, and which segments are pinned meanwhile.
 * Descriptors come from bound(), which compiles, registers and binds a sample. The activations are
 * built by hand and give the procedure, the saved action base and index, and the caller. Enter and
 * leave, or pin and unpin, are used in pairs, and the tests compare use counts and pins across
 * them.
 */
#include <cstring>

#include "devevoza/runtime/proc_context.h"
#include "devevoza/runtime/rcode_context.h"
#include "devevoza/runtime/segment_use.h"
#include "proc_cache_fixture.h"

namespace {

class ProcContextTest : public dvztest::ProcCacheTest {
 protected:
  ProcDesc* bound(const dvztest::SampleShape& shape, bool twoExpressions = false) {
    dvztest::compileSample(shape);
    // The second expression list must be added before the bind below, which copies the lists into
    // segments.
    if (twoExpressions) {
      rcSegListAdd(SegKind::Ecode);
      std::memset(rcEcodeAlloc(8), 0x77, 8);
    }
    ProcDesc* proc = rcProcNew();
    crEntrySetNames(proc, "p", "p.r");
    rcProcRegister(proc);
    // EXPECT and not ASSERT, since an ASSERT returns without a value and cannot stand in a
    // function that returns a pointer.
    EXPECT_EQ(rcProcBindSegments(proc, nullptr, 0), 0);
    return proc;
  }
  // Needs a real segment number; -1 for an empty slot would index before the table.
  static bool pinned(int32_t segment) { return xbRegs.table[segment].block.flags & kXbPinned; }
};

TEST_F(ProcContextTest, ProcedureWithoutExpressionsLeavesTheExpressionBaseNone) {
  ProcDesc* proc = rcProcNew();
  crEntrySetNames(proc, "bare", "bare.r");
  rcProcRegister(proc);
  proc->acodeSegs[0] = static_cast<int16_t>(xbSegmentAlloc(16));
  proc->curAcodeSeg = static_cast<uint16_t>(proc->acodeSegs[0]);
  RcActivation activation{proc, xbSegmentData(proc->curAcodeSeg), 0, nullptr};
  // An arbitrary non-null address, so that the null found afterwards must come from
  // rcSetCurrentProc.
  rcContext.expressionBase = reinterpret_cast<uint8_t*>(&activation);
  rcSetCurrentProc(&activation);
  EXPECT_EQ(rcContext.expressionBase, nullptr);
  EXPECT_EQ(rcContext.actionBase, activation.savedActionBase);
  EXPECT_EQ(rcCurrentProcGet(), proc);
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

TEST_F(ProcContextTest, InternalProcedureEnterAndLeaveKeepItsUseCount) {
  ProcDesc* proc = bound({false, false, false, true});
  rcSegTableLoad(proc, 0);
  RcActivation caller{proc, rcContext.actionBase, 0, nullptr};
  RcActivation inner{proc, nullptr, 0, &caller};
  const uint16_t segment = proc->iprocSegs[0].segment;
  // Taken after the table load, so it is the count that enter and leave together must restore.
  const int16_t before = xbRegs.table[segment].useCount;
  rcIprocEnter(&inner, 7);
  // While the internal procedure runs, the index is -1 and not a place in acodeSegs. Leaving takes
  // base and index from the caller's activation, whose saved index is 0.
  EXPECT_EQ(rcContext.actionIndex, -1);
  EXPECT_EQ(rcContext.actionBase, xbSegmentData(segment));
  EXPECT_EQ(inner.savedActionIndex, -1);
  EXPECT_TRUE(pinned(segment));
  rcIprocLeave(&inner, 7);
  EXPECT_EQ(xbRegs.table[segment].useCount, before);
  EXPECT_FALSE(pinned(segment));
  EXPECT_EQ(rcContext.actionBase, caller.savedActionBase);
  EXPECT_EQ(rcContext.actionIndex, 0);
  rcProcReleaseSegments(proc);
}

TEST_F(ProcContextTest, PinningExpressionsMarksOnlyThoseThisCallPinned) {
  ProcDesc* proc = bound({false, false, false, false}, true);
  ASSERT_GE(proc->ecodeSegs[1], 0);
  RcActivation activation{proc, nullptr, 0, nullptr};
  // The first expression segment is pinned beforehand, so its mark stays 0 and the unpin must pass
  // it over. The second is pinned by the call, marked 1 and unpinned again.
  ASSERT_TRUE(rcSegPin(static_cast<uint16_t>(proc->ecodeSegs[0])));
  uint8_t marks[4];
  rcProcPinExprSegments(&activation, marks);
  EXPECT_EQ(marks[0], 0);
  EXPECT_EQ(marks[1], 1);
  EXPECT_TRUE(pinned(proc->ecodeSegs[1]));
  rcProcUnpinExprSegments(&activation, marks);
  EXPECT_TRUE(pinned(proc->ecodeSegs[0]));
  EXPECT_FALSE(pinned(proc->ecodeSegs[1]));
}

TEST_F(ProcContextTest, SwitchMakesAnotherSegmentCurrentWithoutPinning) {
  ProcDesc* proc = bound({true, false, false, false}, true);
  // rcSegSwitch takes no procedure, so the one whose fields it updates has to be current first.
  rcCurrentProcSet(proc);
  const auto action1 = static_cast<uint16_t>(proc->acodeSegs[1]);
  rcSegSwitch(action1, 1, kSwitchAction);
  EXPECT_EQ(rcContext.actionBase, xbSegmentData(action1));
  EXPECT_EQ(rcContext.actionIndex, 1);
  EXPECT_EQ(proc->curAcodeSeg, action1);
  // Slot 4, behind the segment numbers, holds the index of the current segment; ecodeSegs is laid
  // out alike.
  EXPECT_EQ(proc->acodeSegs[4], 1);
  EXPECT_FALSE(pinned(action1));
  const auto expression1 = static_cast<uint16_t>(proc->ecodeSegs[1]);
  rcSegSwitch(expression1, 1, kSwitchExpression);
  EXPECT_EQ(rcContext.expressionBase, xbSegmentData(expression1));
  EXPECT_EQ(proc->ecodeSegs[4], 1);
}

TEST_F(ProcContextTest, FramePointerOfAFrameWithoutSegmentIsReported) {
  ProcDesc* proc = bound({false, false, true, false});
  rcSegTableLoad(proc, kLoadNoUse);
  EXPECT_EQ(rcFramePtr(1), xbSegmentData(proc->frameSegs[1].segment));
  // The sample has frame 1 only, so frame 2 gives null with the same message as a segment number
  // beyond the table.
  EXPECT_EQ(rcFramePtr(2), nullptr);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgSegBeyondTable}));
}

}  // namespace
