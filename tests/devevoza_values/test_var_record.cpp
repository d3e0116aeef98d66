// Program variables in hand-built variable records: reading, assigning with
// conversion, arrays and their indexes, and cells that move into blocks of
// their own as their values grow.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devevoza/runtime/values.h"
#include "devevoza/runtime/var_record.h"
#include "values_fixture.h"

namespace {

using dvztest::BigCell;
using dvztest::putDecimal;

// A variable record laid out as the compiler lays it out: descriptors, then
// each variable's cell (an array: its element table, then its cells).
class RecordBuilder {
 public:
  // `count` includes the header, which takes the first descriptor, so a record with one variable
  // needs a count of 2. Cells start at the first multiple of 8 after the descriptors: a count of 3
  // takes 12 bytes and the cells start at 16.
  explicit RecordBuilder(int count) : count_(count) {
    next_ = align(4 * count);
    VarDescriptor header{0, static_cast<int16_t>(count)};
    std::memcpy(bytes_, &header, sizeof header);
  }
  // Cells may have moved into blocks of their own by now, so the record is cleared while its bytes
  // still exist.
  ~RecordBuilder() { varRecordClear(record()); }

  int scalar(int type, uint16_t capacity) { return add(type, capacity, 0); }
  int array(int type, uint16_t capacity, int extent) { return add(type, capacity, extent); }
  VariableRecord* record() { return reinterpret_cast<VariableRecord*>(bytes_); }
  // The descriptor's or element's offset word.
  uint16_t offsetWord(int v, int index = 0) {
    VarDescriptor d;
    std::memcpy(&d, bytes_ + 4 * (v - 1), sizeof d);
    if (d.extent == 0) return d.offset;
    uint16_t word;
    std::memcpy(&word, bytes_ + d.offset + 2 * (index - 1), sizeof word);
    return word;
  }

 private:
  // Rounds up to a multiple of 8: 74 becomes 80, and 80 stays 80.
  static int align(int n) { return (n + 7) & ~7; }
  uint16_t newCell(int type, uint16_t capacity) {
    uint16_t at = static_cast<uint16_t>(next_);
    auto* cell = reinterpret_cast<ValueCell*>(bytes_ + at);
    cell->type = static_cast<uint8_t>(type);
    cell->capacity = capacity;
    cell->flags = kCellUnknown;
    // A cell takes 16 bytes before its data. With capacity 50 at offset 8 it ends at 74, so the
    // next one starts at 80.
    next_ = align(next_ + 16 + capacity);
    return at;
  }
  int add(int type, uint16_t capacity, int extent) {
    // The first variable gets number 2, because number 1 would be the header's descriptor.
    int v = ++added_ + 1;
    VarDescriptor d{0, static_cast<int16_t>(extent)};
    if (extent == 0) {
      d.offset = newCell(type, capacity);
    } else {
      d.offset = static_cast<uint16_t>(next_);
      // The element table is reserved before any cell is placed; otherwise the first cell would
      // overlap it.
      next_ = align(next_ + 2 * extent);
      for (int i = 0; i < extent; ++i) {
        uint16_t at = newCell(type, capacity);
        std::memcpy(bytes_ + d.offset + 2 * i, &at, sizeof at);
      }
    }
    std::memcpy(bytes_ + 4 * (v - 1), &d, sizeof d);
    return v;
  }
  // Descriptors, element tables and cells share these bytes, so the variables of one test must fit
  // in them together. The alignment lets cells be used in place.
  alignas(8) uint8_t bytes_[8192]{};
  int count_;
  int next_;
  int added_ = 0;
};

// A character cell holding `length` letters, with room for them.
struct TextCell {
  std::unique_ptr<uint8_t[]> storage;
  ValueCell* cell;
  // `capacity` is only a minimum: the cell gets at least length + 1 bytes, which leaves room for
  // the closing zero.
  explicit TextCell(size_t length, uint16_t capacity = 0) {
    size_t room = std::max<size_t>(capacity, length + 1);
    storage.reset(new uint8_t[16 + room + 8]());
    cell = reinterpret_cast<ValueCell*>(storage.get());
    cell->capacity = static_cast<uint16_t>(room);
    std::string text(length, 'q');
    // A first letter that differs from the rest makes a copy from a shifted position show up in a
    // comparison.
    if (length) text[0] = 'a';
    EXPECT_TRUE(valPutText(cell, text.c_str(), text.size()));
  }
};

class VarRecord : public dvztest::ValuesTest {};

TEST_F(VarRecord, CharacterCellsGrowIntoBlocksOfTheirOwn) {
  struct Case {
    uint16_t capacity;   // of the variable's cell in the record
    size_t length;       // of the text assigned
    bool ownBlock;
  };
  // The item size is the length plus 9, so 100 letters need 109. A cell of capacity 93 has 16 + 93
  // = 109 bytes and takes them in place; capacity 92 gives 108, and the text moves out.
  const Case cases[] = {
      {50, 100, true},   // item size 109
      {93, 100, false},  // takes it in place
      {92, 100, true},
      {50, 20000, true},
      {50, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.capacity) + " <- " + std::to_string(c.length));
    RecordBuilder builder(2);
    int v = builder.scalar(kTypeCharacter, c.capacity);
    TextCell text(c.length);
    text.cell->attributes = kAttrCaseSensitive;
    ASSERT_EQ(varSetElement(builder.record(), text.cell, v, 0), 0);
    EXPECT_EQ((builder.offsetWord(v) & kVarOwnBlock) != 0, c.ownBlock);
    TextCell back(0, 32000);
    back.cell->attributes = 0x02;
    ASSERT_EQ(varGetValue(builder.record(), back.cell, v, 0), 0);
    EXPECT_EQ(back.cell->length, static_cast<int16_t>(c.length));
    // The extra byte compares the closing zero too.
    EXPECT_EQ(std::memcmp(cellBytes(back.cell), cellBytes(text.cell), c.length + 1), 0);
    EXPECT_EQ(back.cell->attributes, 0x02);  // the reader keeps its holder bits
    EXPECT_EQ(back.cell->capacity, 32000);   // and its capacity
    // A reading cell too small for the value.
    TextCell small(0, 0);
    // The shortest text here has 10 letters, so each of these reads returns 4 and leaves the
    // message.
    bool fits = c.length + 1 <= 8;
    EXPECT_EQ(varGetValue(builder.record(), small.cell, v, 0), fits ? 0 : 4);
    if (!fits) {
      EXPECT_EQ(dvzfake::message_numbers().back(), kMsgVariableTooLong);
    }
  }
}

TEST_F(VarRecord, BlockCapacityFollowsTheItemSize) {
  // A new block is twice the item size, up to 32000 bytes, and its capacity is 16 less. 100
  // letters give 2 * 109 - 16 = 202; 20000 letters would need 40018 bytes and stop at 32000 - 16 =
  // 31984.
  const std::pair<size_t, uint16_t> cases[] = {{100, 202}, {20000, 31984}, {15990, 2 * 15999 - 16}};
  for (const auto& [length, capacity] : cases) {
    RecordBuilder builder(2);
    int v = builder.scalar(kTypeCharacter, 50);
    TextCell text(length);
    ASSERT_EQ(varSetElement(builder.record(), text.cell, v, 0), 0);
    uint16_t word = builder.offsetWord(v);
    ASSERT_TRUE(word & kVarOwnBlock);
    ValueCell* block;
    // Once a value has its own block, the variable's old place in the record holds a pointer to
    // it. The flag bit must be masked off to get the offset of that place.
    std::memcpy(&block, reinterpret_cast<uint8_t*>(builder.record()) + (word & kVarOffsetMask), sizeof block);
    EXPECT_EQ(block->capacity, capacity) << length;
    // A second, longer value reallocates the same place.
    TextCell longer(length + 300);
    ASSERT_EQ(varSetElement(builder.record(), longer.cell, v, 0), 0);
  }
}

TEST_F(VarRecord, RefusalsAndMessages) {
  RecordBuilder builder(3);
  int v = builder.scalar(kTypeCharacter, 20);
  int list = builder.array(kTypeInteger, 0, 3);
  TextCell huge(32000);  // item size 32009
  EXPECT_EQ(varSetElement(builder.record(), huge.cell, v, 0), 2);
  ASSERT_EQ(dvzfake::calls_of("msgt").size(), 1u);
  BigCell number(60);
  cellSetScalar(number.get(), kTypeInteger, 4);
  struct Case {
    int v;
    int index;
    int64_t message;
  };
  // The record has variables 2 and 3, so 4 is past the end and 1 is the header. For an array of
  // three, -2 is refused although -3 is valid and means the whole array.
  const Case cases[] = {{4, 0, kMsgVariableNumber}, {1, 0, kMsgVariableNumber},
                        {list, 0, kMsgArrayIndex}, {list, 4, kMsgArrayIndex}, {list, -2, kMsgArrayIndex}};
  for (const Case& c : cases) {
    dvzfake::reset();
    EXPECT_EQ(varSetElement(builder.record(), number.get(), c.v, c.index), 2) << c.v << "/" << c.index;
    EXPECT_EQ(varGetValue(builder.record(), number.get(), c.v, c.index), 2);
    EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{c.message, c.message}));
  }
  dvzfake::reset();
  // 100 letters do not fit the capacity of 20, so the assignment has to ask the heap for a block
  // and meets the refusal.
  dvztest::TestHeap::refuse = true;
  TextCell text(100);
  EXPECT_EQ(varSetElement(builder.record(), text.cell, v, 0), 2);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgVariableBlock});
  // The switch is static and would otherwise stay on for whatever runs next.
  dvztest::TestHeap::refuse = false;
}

TEST_F(VarRecord, ArraysConversionsAndUnknownValues) {
  RecordBuilder builder(3);
  int list = builder.array(kTypeInteger, 0, 3);
  int flag = builder.scalar(kTypeLogical, 0);
  BigCell value(60);
  putDecimal(value.get(), "2.5");
  ASSERT_EQ(varSetElement(builder.record(), value.get(), list, -3), 0);  // every element, converted
  for (int i = 1; i <= 3; ++i) {
    BigCell out(60);
    // The reading cell starts as text, which shows that the read replaces its type as well as its
    // value.
    valPutText(out.get(), "x", 1);
    ASSERT_EQ(varGetValue(builder.record(), out.get(), list, i), 0);
    EXPECT_EQ(out->type, kTypeInteger);
    // 2.5 is rounded to 3 on its way into an integer element, not cut to 2.
    EXPECT_EQ(cellGet<int32_t>(out.get()), 3) << i;
  }
  BigCell unknown(60);
  unknown->type = kTypeInteger;
  unknown->flags = kCellUnknown;
  ASSERT_EQ(varSetElement(builder.record(), unknown.get(), list, 2), 0);
  BigCell out(60);
  out->type = kTypeInteger;
  ASSERT_EQ(varGetValue(builder.record(), out.get(), list, 2), 0);
  EXPECT_EQ(out->flags, kCellUnknown);
  // A fresh variable of the builder is unknown; a saved logical is widened.
  ASSERT_EQ(varGetValue(builder.record(), out.get(), flag, 0), 0);
  EXPECT_EQ(out->flags, kCellUnknown);
  cellSetScalar(value.get(), kTypeInteger, 7);
  ASSERT_EQ(varSetElement(builder.record(), value.get(), flag, 0), 0);
  ASSERT_EQ(varGetValue(builder.record(), out.get(), flag, 0), 0);
  EXPECT_EQ(out->type, kTypeLogical);
  // Any nonzero number would do as input; 7 is stored as the logical 1, not as 7.
  EXPECT_EQ(cellGet<int32_t>(out.get()), 1);
}

TEST_F(VarRecord, TextsInPlaceOrThroughACell) {
  RecordBuilder builder(3);
  int name = builder.scalar(kTypeCharacter, 20);
  int codes = builder.array(kTypeCharacter, 20, 2);
  TextCell start(5);  // "aqqqq"
  ASSERT_EQ(varSetElement(builder.record(), start.cell, name, 0), 0);
  ASSERT_EQ(varSetElement(builder.record(), start.cell, codes, 1), 0);
  struct Step {
    const char* text;
    int length;
    int v;
    int index;
    bool exact;
    const char* after;  // the element's text afterwards
  };
  // The steps share one record and run in order, so each expected text builds on the steps before
  // it. "hi" in the last row, for example, was written by the third.
  const Step steps[] = {
      {"hello", 5, name, 0, true, "hello"},         // same length: in place
      {"hi", 5, name, 0, true, "hello"},            // exact, a shorter text: nothing, nothing read past it
      {"hi", 5, name, 0, false, "hi"},              // through a cell
      {"world", 5, codes, 1, true, "world"},
      {"xxxxx", 5, codes, 0, true, "world"},        // index 0 of an array: nothing
      {"xxxxx", 5, codes, 3, true, "world"},        // beyond the extent: nothing
      {"xx", 2, name, 1, true, "hi"},               // a nonzero index of a scalar: nothing
  };
  for (const Step& s : steps) {
    // The result is 0 even for the steps that change nothing, so only reading the element back
    // shows what happened.
    EXPECT_EQ(varSetText(builder.record(), s.text, s.length, s.v, s.index, s.exact), 0) << s.text;
    TextCell back(0, 64);
    // The read uses a valid index of its own, since some steps pass one that varGetValue would
    // refuse.
    ASSERT_EQ(varGetValue(builder.record(), back.cell, s.v, s.v == codes ? 1 : 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(cellBytes(back.cell)), back.cell->length), s.after) << s.text;
  }
}

}  // namespace
