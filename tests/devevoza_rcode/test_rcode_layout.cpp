// The contract header's tables: the operator table's operand-count column
// and the action codes the runtime has a handler for.
#include <gtest/gtest.h>

#include "devevoza/rcode/rcode_layout.h"

// An opcode passes the sweep when its count is zero or more, so operators without operands still
// count and -1 alone means no count. The two gaps are 57 and 205; -1 also answers an index below 0
// or at kOperatorCount, one past the last.
TEST(RcodeLayout, EveryOperatorButTwoHasAnOperandCount) {
  int operators = 0;
  for (int op = 0; op < kOperatorCount; ++op)
    if (rcOperandCount(op) >= 0) ++operators;
  EXPECT_EQ(operators, kOperatorCount - 2);
  EXPECT_EQ(rcOperandCount(57), -1);
  EXPECT_EQ(rcOperandCount(205), -1);
  EXPECT_EQ(rcOperandCount(-1), -1);
  EXPECT_EQ(rcOperandCount(kOperatorCount), -1);
}

TEST(RcodeLayout, OperandCountsAtTheRangeEdges) {
  struct Case { int opcode, count; };
  // Rows 56 and 58, and 204 and 206, stand on both sides of an opcode without a count, so a column
  // shifted by one entry would show here.
  const Case cases[] = {{0, 2}, {3, 2}, {4, 1}, {22, 3}, {43, 0}, {56, 2}, {58, 0},
                        {98, 5}, {151, 10}, {204, 0}, {206, 1}, {241, 7}, {249, 8},
                        {250, 9}, {256, 0}, {258, 3}, {259, 1}};
  for (const Case& c : cases) EXPECT_EQ(rcOperandCount(c.opcode), c.count) << c.opcode;
}

TEST(RcodeLayout, CellHeadsArePaddedToFourBytes) {
  // The sizes fit two bytes plus two per unit of the argument, rounded up to four: 10 gives 22,
  // then 24.
  EXPECT_EQ(rcCellHeadSize(0), 4u);
  EXPECT_EQ(rcCellHeadSize(1), 4u);
  EXPECT_EQ(rcCellHeadSize(2), 8u);
  EXPECT_EQ(rcCellHeadSize(3), 8u);
  EXPECT_EQ(rcCellHeadSize(10), 24u);
}

TEST(RcodeLayout, CodesWithoutARuntimeHandlerAreNotListed) {
  const int unhandled[] = {26, 27, 54, 82, 83, 84, 87, 88, 89, 90, 91, 92, 93, 94,
                           95, 96, 97, 104, 105, 146, 147, 148};
  for (int code : unhandled) EXPECT_FALSE(rcActionHandled(code)) << code;
  const int handled[] = {1, 2, 42, 50, 55, 56, 60, 61, 64, 65, 66, 70, 74, 79,
                         115, 116, 125, 126, 129, 130, 131, 135};
  for (int code : handled) EXPECT_TRUE(rcActionHandled(code)) << code;
}

TEST(RcodeLayout, HandlesCarryTheSegmentInTheirLowBits) {
  EXPECT_EQ(rcMakeHandle(1, 0x40), 0x41);
  // 0x43 splits into segment 3 and offset 0x40, so an offset must keep those low bits clear.
  EXPECT_EQ(rcHandleSegment(0x43), 3);
  EXPECT_EQ(rcHandleOffset(0x43), 0x40u);
  EXPECT_EQ(exprResultTypeClass(kCellUnknownValue), RcOperandClass::UnknownValueConstant);
  EXPECT_EQ(exprResultTypeClass(kCellNumericText), RcOperandClass::AnyType);
}
