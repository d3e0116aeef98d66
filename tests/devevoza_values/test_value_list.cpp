// DISTINCT value lists: the key layout, the hash, case folding of
// character keys, unknown values and hash chains.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devevoza/runtime/value_list.h"
#include "devevoza/runtime/values.h"
#include "values_fixture.h"

namespace {

using dvztest::BigCell;
using dvztest::putDecimal;

class ValueList : public dvztest::ValuesTest {};

BigCell text(const char* value, uint8_t attributes = 0) {
  BigCell cell(60);
  valPutText(cell.get(), value, std::strlen(value));
  cell->attributes = attributes;
  return cell;
}

TEST_F(ValueList, KeyLayout) {
  BigCell name = text("ab");
  BigCell number(60), decimal(60), unknown(60);
  cellSetScalar(number.get(), kTypeInteger, -2);
  putDecimal(decimal.get(), "-1.5");
  unknown->type = kTypeDate;
  unknown->flags = kCellUnknown;
  ValueCell* cells[] = {name.get(), number.get(), decimal.get(), unknown.get(), nullptr};
  const std::vector<uint8_t> expected = {
      0, 27,                                     // total length
      1, 0, 0, 0, 2, 'A', 'B',                   // character, upper-cased
      4, 0, 0, 0xFF, 0xFF, 0xFF, 0xFE,           // integer, big-endian
      5, 0, 0, 0, 2, 0x81, 1, 5,                 // decimal: count, scale + 0x80, digits
      2, 0, 2,                                   // an unknown date: type and flags only
  };
  EXPECT_EQ(valListKey(cells), expected);
}

TEST_F(ValueList, HashRotatesWordsAndShiftsTheTail) {
  struct Case {
    std::vector<uint8_t> key;
    uint32_t hash;
  };
  const uint32_t word = 0x04030201;  // the bytes 1 2 3 4 read in machine order
  const Case cases[] = {
      {{}, 0},
      {{1, 2, 3, 4}, word << 1},
      {{1, 2, 3, 4, 9}, (word << 1) ^ (9u << 7)},
      {{1, 2, 3, 4, 9, 8}, (word << 1) ^ (9u << 15) ^ (8u << 7)},
      {{1, 2, 3, 4, 9, 8, 7}, (word << 1) ^ (9u << 23) ^ (8u << 15) ^ (7u << 7)},
      {{0, 0, 0, 0x80, 0, 0, 0, 0}, 2},  // the top bit rotates round twice
  };
  for (const Case& c : cases) EXPECT_EQ(valListHash(c.key.data(), c.key.size()), c.hash) << c.key.size();
}

TEST_F(ValueList, InsertTellsNewKeysFromKnownOnes) {
  struct Step {
    const char* value;
    uint8_t attributes;
    int isNew;
  };
  const Step insensitive[] = {{"abc", 0, 1}, {"ABC", 0, 0}, {"abd", 0, 1}, {"abc", 0, 0}};
  const Step sensitive[] = {{"abc", 1, 1}, {"ABC", 1, 1}, {"ABC", 1, 0}};
  for (const auto& steps : {std::vector<Step>(std::begin(insensitive), std::end(insensitive)),
                            std::vector<Step>(std::begin(sensitive), std::end(sensitive))}) {
    int slot = valListNew();
    for (const Step& s : steps) {
      BigCell cell = text(s.value, s.attributes);
      ValueCell* cells[] = {cell.get(), nullptr};
      EXPECT_EQ(valListInsert(slot, cells), s.isNew) << s.value;
    }
    valListFree(slot);
  }
}

TEST_F(ValueList, EqualHashesChainTheirKeys) {
  // Integer keys are 9 bytes: flipping bit 0 of the value's first byte (in
  // the second word, rotated once) and bit 2 of its last (the tail, shifted
  // by 7) changes the same bit of the hash twice.
  const int32_t values[] = {0, 0x01000004, 0x02000008, 0x03000000};
  std::vector<BigCell> cells;
  for (int32_t v : values) {
    cells.emplace_back(60);
    cellSetScalar(cells.back().get(), kTypeInteger, v);
  }
  auto keyOf = [&](size_t i) {
    ValueCell* list[] = {cells[i].get(), nullptr};
    return valListKey(list);
  };
  std::vector<uint8_t> k0 = keyOf(0), k1 = keyOf(1), k2 = keyOf(2);
  ASSERT_EQ(valListHash(k0.data(), k0.size()), valListHash(k1.data(), k1.size()));
  ASSERT_EQ(valListHash(k0.data(), k0.size()), valListHash(k2.data(), k2.size()));
  int slot = valListNew();
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < cells.size(); ++i) {
      ValueCell* list[] = {cells[i].get(), nullptr};
      EXPECT_EQ(valListInsert(slot, list), pass == 0 ? 1 : 0) << pass << "/" << i;
    }
  }
  valListFree(slot);
}

TEST_F(ValueList, SlotsByIdentifier) {
  BigCell cell = text("x");
  ValueCell* cells[] = {cell.get(), nullptr};
  EXPECT_EQ(valListHashFind(7, cells), 1);
  EXPECT_EQ(valListHashFind(7, cells), 0);
  EXPECT_EQ(valListHashFind(8, cells), 1);  // another list
  valListFreeById(7);
  EXPECT_EQ(valListHashFind(7, cells), 1);  // a fresh list
  valListFreeById(7);
  valListFreeById(8);
  std::vector<int> taken;
  for (int i = 0; i < 9; ++i) taken.push_back(valListNew());  // grows past the first 8
  EXPECT_EQ(taken.back(), 8);
  for (int slot : taken) valListFree(slot);
}

}  // namespace
