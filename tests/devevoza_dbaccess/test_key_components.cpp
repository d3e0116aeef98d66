// Bracket key components: integers, dates, decimals and characters in the
// index keys' sortable form, whose bytes sort as the values do.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "dbaccess_fixture.h"
#include "devevoza/dbaccess/key_components.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/runtime/decimal.h"
#include "devevoza/session/collation.h"

namespace dvztest {
namespace KV_TEST_FILE_ID {

using Bytes = std::vector<uint8_t>;

class KeyComponentsTest : public RuntimeTest {};

// A cell and its data in one object, so returning or copying a Value takes the bytes behind the
// cell along.
struct Value {
  ValueCell cell{};
  uint8_t room[256]{};
  // Serves the types whose value is one 32-bit number: integers, dates and logicals.
  Value(int type, int32_t scalar) {
    cell.type = static_cast<uint8_t>(type);
    cell.capacity = 256;
    cellSet(&cell, scalar);
  }
  // The flags and attributes choose how the text is encoded: kCellKeepBlanks keeps trailing
  // blanks, attribute 1 makes case count. The copy takes the ending zero too, which the length
  // leaves out.
  Value(const char* text, int16_t flags = 0, uint8_t attributes = 0) {
    cell.type = kTypeCharacter;
    cell.capacity = 256;
    cell.flags = flags;
    cell.attributes = attributes;
    cell.length = static_cast<int16_t>(std::strlen(text));
    std::memcpy(cell.value, text, cell.length + 1);
  }
  // A decimal from its digits and scale.
  static Value decimal(bool negative, const Bytes& digits, int scale) {
    // The scalar 0 is written first and then overlaid by sign, count, scale and digits; in the
    // other order it would wipe them. One digit goes into each byte, so {1, 5} with scale 1 is
    // 1.5.
    Value v(kTypeDecimal, 0);
    decSign(&v.cell) = negative ? 0 : 1;
    decCount(&v.cell) = static_cast<uint8_t>(digits.size());
    decScale(&v.cell) = static_cast<uint8_t>(scale);
    std::copy(digits.begin(), digits.end(), decDigits(&v.cell));
    return v;
  }
};

Bytes encode(const Value& value, const CollationTable* collation = nullptr) {
  BracketComponent component;
  // A failed encoding fails the test here, so cases that expect an error call keyEncodeComponent
  // themselves.
  EXPECT_EQ(keyEncodeComponent(&component, &value.cell, collation, nullptr), 0);
  return Bytes(component.bytes, component.bytes + component.length);
}

bool sortsBefore(const Bytes& a, const Bytes& b) {
  return keyCompareBytes(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size())) < 0;
}

// The first byte settles the order between lengths: it rises with the size of positive values
// (0x50, 0x60, 0x90) and falls with that of negative ones (0x4F, 0x0F). So 16 as 0x60, 0x10 sorts
// after 1 as 0x51, although its key is longer.
TEST_F(KeyComponentsTest, IntegersInTheirSortableBytes) {
  struct Case {
    int32_t value;
    Bytes bytes;
  } cases[] = {
      {INT32_MIN, {0x0F, 0x80, 0x00, 0x00, 0x00}},
      {-2, {0x4E}},
      {-1, {0x4F}},
      {0, {0x50}},
      {1, {0x51}},
      {16, {0x60, 0x10}},
      {INT32_MAX, {0x90, 0x7F, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(Value(kTypeInteger, c.value)), c.bytes) << c.value;
  // Compares neighbours, which proves the order as long as the cases stay listed in ascending
  // order.
  for (size_t i = 1; i < std::size(cases); ++i)
    EXPECT_TRUE(sortsBefore(encode(Value(kTypeInteger, cases[i - 1].value)),
                            encode(Value(kTypeInteger, cases[i].value))))
        << cases[i].value;
  // Dates are encoded as the distance from day 2433405, so this one has the same bytes as the
  // integer 16.
  EXPECT_EQ(encode(Value(kTypeDate, 2433405 + 16)), (Bytes{0x60, 0x10}));
  // A logical is its plain byte, 1 and not the 0x51 of the integer 1.
  EXPECT_EQ(encode(Value(kTypeLogical, 1)), (Bytes{1}));
}

TEST_F(KeyComponentsTest, DecimalsWithZeroAsOneByteAndNegativesFirst) {
  // 0.0 and a decimal without digits must share one key, or equal values would be found under
  // different keys.
  EXPECT_EQ(encode(Value::decimal(false, {0, 0}, 1)), (Bytes{0x80}));
  EXPECT_EQ(encode(Value::decimal(false, {}, 0)), (Bytes{0x80}));
  // Listed in ascending order for the comparison of neighbours. The pairs mix digit counts and
  // scales: 12.1 has as many digits as 125 but must sort before it, and -125 must sort before the
  // shorter -12.
  const Value ordered[] = {
      Value::decimal(true, {1, 2, 5}, 0),  // -125
      Value::decimal(true, {1, 2}, 0),     // -12
      Value::decimal(true, {1, 5}, 1),     // -1.5
      Value::decimal(false, {0}, 0),       // 0
      Value::decimal(false, {0, 5}, 1),    // 0.5
      Value::decimal(false, {1, 2}, 0),    // 12
      Value::decimal(false, {1, 2, 1}, 1), // 12.1
      Value::decimal(false, {1, 2, 5}, 0), // 125
  };
  for (size_t i = 1; i < std::size(ordered); ++i)
    EXPECT_TRUE(sortsBefore(encode(ordered[i - 1]), encode(ordered[i]))) << i;
  // 51 digits are too many for a key, and the encoder answers -1.
  Value tooLong = Value::decimal(false, Bytes(51, 1), 0);
  BracketComponent component;
  EXPECT_EQ(keyEncodeComponent(&component, &tooLong.cell, nullptr, nullptr), -1);
}

// Weights: the identity, or one that sorts 'b' before 'a'.
CollationTable weights(bool swapped) {
  CollationTable table{};
  table.length = 256;
  table.kind = kCollWeights;
  for (int i = 0; i < 256; ++i) table.caseSensitive[i] = table.caseInsensitive[i] = static_cast<uint8_t>(i);
  // Lower case letters take the weight of their capitals, 'a' 97 - 32 = 65, so both cases weigh
  // the same.
  for (int c = 'a'; c <= 'z'; ++c) table.caseInsensitive[c] = static_cast<uint8_t>(c - 32);
  if (swapped) {
    std::swap(table.caseSensitive['a'], table.caseSensitive['b']);
    std::swap(table.caseInsensitive['a'], table.caseInsensitive['b']);
    // The capitals have to follow the swap: 'a' now weighs 66, and with 'A' left at 65 the keys of
    // "ab" and "AB" would differ.
    table.caseInsensitive['A'] = table.caseInsensitive['a'];
    table.caseInsensitive['B'] = table.caseInsensitive['b'];
  }
  return table;
}

TEST_F(KeyComponentsTest, CharactersThroughTheCollation) {
  // The order of "a" and "b" has to turn round with the swapped weights, which shows that the
  // bytes come from the collation and not from the characters.
  for (bool swapped : {false, true}) {
    const CollationTable collation = weights(swapped);
    EXPECT_EQ(encode(Value("ab"), &collation), encode(Value("ab  "), &collation)) << swapped;
    EXPECT_EQ(encode(Value("ab"), &collation), encode(Value("AB"), &collation)) << swapped;
    EXPECT_NE(encode(Value("ab  ", kCellKeepBlanks), &collation), encode(Value("ab"), &collation));
    EXPECT_NE(encode(Value("ab", 0, 1), &collation), encode(Value("AB", 0, 1), &collation));
    EXPECT_EQ(sortsBefore(encode(Value("a"), &collation), encode(Value("b"), &collation)), !swapped);
  }
  const CollationTable collation = weights(false);
  BracketComponent component;
  Value text("abc");
  // Cleared first, so that the value bit checked below can come from the encoder alone.
  component.flags = 0;
  ASSERT_EQ(keyEncodeComponent(&component, &text.cell, &collation, nullptr), 0);
  EXPECT_TRUE(component.flags & kKeyCompHasValue);
}

TEST_F(KeyComponentsTest, SpecialValuesAndUnsupportedTypes) {
  Value unknown(kTypeInteger, 5);
  unknown.cell.flags = kCellUnknown;
  BracketComponent component;
  // Set beforehand to show that an unknown value empties the component; its special bits in the
  // flags then carry the meaning.
  component.length = 3;
  EXPECT_EQ(keyEncodeComponent(&component, &unknown.cell, nullptr, nullptr), 0);
  EXPECT_EQ(component.length, 0);
  EXPECT_EQ(component.flags & kKeyCompSpecialBits, kCellUnknown);
  Value memptr(kTypeMemptr, 0);
  BracketComponent untouched;
  // An unsupported type leaves the component as it was and still answers 0; the message is the one
  // sign of it.
  untouched.length = 2;
  EXPECT_EQ(keyEncodeComponent(&untouched, &memptr.cell, nullptr, nullptr), 0);
  EXPECT_EQ(untouched.length, 2);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgKeyBadType}));
}

// Random values: the encoded keys sort as the values, ascending, and in
// reverse for descending components (the complemented bytes).
TEST_F(KeyComponentsTest, RandomValuesSortAsTheirKeys) {
  // The fixed seed gives the same values on every run.
  std::mt19937 random(67);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  std::vector<int32_t> values(500);
  // Shifting by 0 to 30 bits spreads the values over all sizes. Without it nearly all would need
  // four bytes, and the short keys would hardly be tested.
  for (int32_t& v : values) v = any(random) >> (random() % 31);
  std::vector<Bytes> keys;
  for (int32_t v : values) keys.push_back(encode(Value(kTypeInteger, v)));
  std::vector<size_t> byValue(values.size()), byKey(values.size());
  for (size_t i = 0; i < values.size(); ++i) byValue[i] = byKey[i] = i;
  // Both sorts are stable, so equal values, which have equal keys, keep their index order in both
  // lists and the lists can be compared directly.
  std::stable_sort(byValue.begin(), byValue.end(), [&](size_t a, size_t b) { return values[a] < values[b]; });
  std::stable_sort(byKey.begin(), byKey.end(), [&](size_t a, size_t b) { return sortsBefore(keys[a], keys[b]); });
  EXPECT_EQ(byValue, byKey);
  auto complement = [](Bytes b) {
    for (uint8_t& x : b) x = static_cast<uint8_t>(~x);
    return b;
  };
  // Starts from the ascending order of the sorts above. Equal keys stay in index order here as
  // well, so they match the equal values of the descending sort.
  std::stable_sort(byKey.begin(), byKey.end(),
                   [&](size_t a, size_t b) { return sortsBefore(complement(keys[a]), complement(keys[b])); });
  std::stable_sort(byValue.begin(), byValue.end(), [&](size_t a, size_t b) { return values[a] > values[b]; });
  EXPECT_EQ(byValue, byKey);
}

}  // namespace
}  // namespace dvztest
