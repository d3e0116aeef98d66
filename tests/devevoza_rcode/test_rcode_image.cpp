// The segment image: handle decoding, bounded reads, texts and expression
// cells read from any bytes.
#include <gtest/gtest.h>

#include "rcode_builder.h"

TEST(RcodeImage, HandlesResolveOnlyInsideTheirSegment) {
  ImageBuilder b;
  // The sizes set the limits used below: 0x40 for the action segment and 0x80 for the initial
  // values.
  b.acode.resize(64, 0);
  b.iv.resize(128, 0);
  RcodeImage image = b.image();
  struct Case {
    RcSeg kind;
    SegHandle handle;
    uint32_t size;
    RcResolve expected;
  };
  // In the action segment the low bits of a handle choose the segment, so 0x0011 asks for segment
  // 1. Initial-value handles have no such bits, so 0x0062 is merely misaligned.
  const Case cases[] = {
      {RcSeg::Acode, 0x0010, 8, RcResolve::Ok},
      {RcSeg::Acode, 0x003c, 4, RcResolve::Ok},          // the last 4 bytes
      {RcSeg::Acode, 0x003c, 8, RcResolve::OutOfRange},  // passes the end
      {RcSeg::Acode, 0x0040, 1, RcResolve::OutOfRange},
      {RcSeg::Acode, 0x0011, 4, RcResolve::NoSegment},   // segment 1 is absent
      {RcSeg::Ecode, 0x0004, 4, RcResolve::OutOfRange},  // Ecode has 4 bytes
      {RcSeg::InitVal, 0x0060, 12, RcResolve::Ok},
      {RcSeg::InitVal, 0x0062, 2, RcResolve::Misaligned},
      {RcSeg::InitVal, 0xfffc, 4, RcResolve::OutOfRange},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rcResolve(image, rcPlace(c.kind, c.handle), c.size), c.expected)
        << rcPlaceName(rcPlace(c.kind, c.handle)) << " size " << c.size;
  // A read that passes the end gives nothing at all, not the 4 bytes that are there.
  EXPECT_TRUE(rcBytes(image, rcPlace(RcSeg::Acode, 0x003c), 8).empty());
  // From offset 8 there are 56 bytes left, too few for a BlockRecord; from offset 4 there are 60,
  // which is enough.
  EXPECT_FALSE(rcRead<BlockRecord>(image, rcPlace(RcSeg::Acode, 0x0008)).has_value());
  EXPECT_TRUE(rcRead<BlockRecord>(image, rcPlace(RcSeg::Acode, 0x0004)).has_value());
}

TEST(RcodeImage, TextsEndInsideTheSegment) {
  ImageBuilder b;
  SegHandle name = b.textAdd("customer");
  EXPECT_EQ(rcText(b.image(), name), "customer");
  // Handle 0 reads as an empty text, while a handle at the segment's size is a failure.
  EXPECT_EQ(rcText(b.image(), 0), "");
  EXPECT_FALSE(rcText(b.image(), static_cast<SegHandle>(b.text.size())).has_value());
  b.text.back() = 'x';  // the last string loses its end
  EXPECT_FALSE(rcText(b.image(), name).has_value());
}

TEST(RcodeImage, CellsParseByTheOperandTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> cell;
    uint32_t room;
    RcCellFault fault;
    uint32_t size;
    size_t operands;
    // How many operands are plain data and not cells of their own. A subscripted field has 1, its
    // field data, followed by the subscript's cell.
    int dataOperands = 0;
  };
  // 255 in the second byte says that the opcode is in the word at 4, here 0x0101 = 257.
  std::vector<uint8_t> extended = {1, 255, 0, 1, 0x01, 0x01, 12, 0, 12, 0, 0, 0};  // opcode 257
  std::vector<uint8_t> extendedOperand = cellParameter(3);
  // The word at 6 holds the length of the whole cell: a 12-byte head and the 8-byte parameter cell
  // make 20.
  extended[6] = static_cast<uint8_t>(12 + extendedOperand.size());
  extended.insert(extended.end(), extendedOperand.begin(), extendedOperand.end());
  // A list gives one length word for each operand, here 8, then 0xffff as its end and padding up
  // to a multiple of 4. With the operand the cell takes 16 bytes.
  std::vector<uint8_t> list = {1, 151, 8, 0, 0xff, 0xff, 0, 0};
  std::vector<uint8_t> listOperand = cellParameter(2);
  list.insert(list.end(), listOperand.begin(), listOperand.end());
  // A room of 64 is more than any of these cells needs. The constant takes 20 bytes, so a room of
  // 16 cuts it off.
  const Case cases[] = {
      {"constant", cellInteger(7), 64, RcCellFault::None, 20, 1, kOperatorAllData},
      {"operator over two cells", cellOp(3, 0, {cellParameter(1), cellInteger(5)}), 64, RcCellFault::None, 36, 2},
      {"no operands (43)", {4, 43, 0, 0}, 64, RcCellFault::None, 4, 0},
      {"extended 257", extended, 64, RcCellFault::None, 20, 1},
      {"list 151", list, 64, RcCellFault::None, 16, 1},
      {"field reference: data", cellField(0, 2, 4), 64, RcCellFault::None, 12, 1, kOperatorAllData},
      {"subscripted field: data, then the subscript's cell",
       cellOp(4, 52, {{0, 0, 2, 0, 4, 0, 0, 0}, cellInteger(1)}), 64, RcCellFault::None, 36, 2, 1},
      {"operator 57 does not exist", {1, 57, 0, 0}, 64, RcCellFault::BadOpcode, 0, 0},
      {"extended opcode below 256", {1, 255, 0, 0, 0x10, 0, 8, 0}, 64, RcCellFault::BadOpcode, 0, 0},
      {"operand passes the room", cellInteger(7), 16, RcCellFault::Truncated, 0, 0},
      {"16-bit data padded to its piece", {1, 38, 2, 0, 1, 0, 0, 0}, 64, RcCellFault::None, 8, 1, kOperatorAllData},
      {"odd cell operand length", {1, 3, 2, 0, 0, 0, 0, 0, 4, 43, 0, 0}, 64, RcCellFault::NotAligned, 0, 0},
      {"extended length disagrees", {1, 255, 0, 0, 0x01, 0x01, 12, 0, 0, 0, 0, 0}, 64, RcCellFault::LengthOff, 0, 0},
      {"list without its end", {1, 151, 4, 0}, 4, RcCellFault::Truncated, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RcCellFault fault = RcCellFault::None;
    RcCell cell = rcCellParse(c.cell, 0, c.room, &fault);
    EXPECT_EQ(fault, c.fault);
    // After a fault the cell's contents aren't looked at, so the zeros in those rows are only
    // fillers.
    if (c.fault != RcCellFault::None) continue;
    EXPECT_EQ(cell.size, c.size);
    EXPECT_EQ(cell.operands.size(), c.operands);
    EXPECT_EQ(cell.dataOperands, c.dataOperands);
  }
}
