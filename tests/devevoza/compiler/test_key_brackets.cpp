// Key brackets over a meta-schema index: which index entries fall between
// the low and the high key, and the bracket record around them.
#include <cstring>
#include <initializer_list>
#include <iterator>

#include <gtest/gtest.h>

#include "devevoza/compiler/compiler.h"
#include "devevoza/compiler/sql/schema_lookup.h"
#include "devevoza/dbmgr/format/key_values.h"
#include "devevoza/support/key_value.h"
#include "devevoza/support/temp_stack.h"

namespace dvztest {
void ensureTempStack();  // temp_stack_setup.cpp
}

namespace dvztest::key_bracket_tests {
namespace {

constexpr int kFieldTable = -2;
constexpr int kFieldByTable = 2;

// An index entry: record ids (the first the owning table's) and a name.
struct Entry {
  KeyValue key{};
  uint8_t numbers[4][8]{};

  Entry(std::initializer_list<int32_t> ids, const char* name) {
    key.capacity = kKeyValueMax;
    const int count = static_cast<int>(ids.size()) + (name ? 1 : 0);
    EXPECT_EQ(keyStructInit(&key, kFieldByTable, count, 0), 0);
    int n = 1;
    for (int32_t id : ids) {
      const int length = keySortableLong(id, numbers[n - 1]);
      const KeyComponent c{static_cast<uint16_t>(length), kKeyAscending, kKeyCompTerminator, numbers[n - 1]};
      EXPECT_EQ(keyStructAppend(&key, &c, n++), 0);
    }
    if (name) {
      const KeyComponent c{static_cast<uint16_t>(std::strlen(name)), kKeyAscending, kKeyCompTerminator,
                           reinterpret_cast<const uint8_t*>(name)};
      EXPECT_EQ(keyStructAppend(&key, &c, n), 0);
    }
  }
};

// The range is inclusive: an entry that stops where a key's marker starts
// compares equal to that key.
bool inside(const KeyBracket& b, const Entry& e) {
  const int fromLow = keyCompare(e.key.key, b.low->key);
  const int toHigh = keyCompare(e.key.key, b.high->key);
  return (fromLow == kKeyGreater || fromLow == kKeyEqual) && toHigh != kKeyGreater;
}

ValueCell recidCell(int32_t id) {
  ValueCell cell{};
  cell.type = kTypeRecid;
  cellSet(&cell, id);
  return cell;
}

class KeyBracketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureTempStack();
    mark_ = tstkAlloc(8);
  }
  void TearDown() override { tstkRelease(mark_); }
  void* mark_ = nullptr;
};

TEST_F(KeyBracketTest, LeadingRecidCoversExactlyTheEntriesOfThatRecid) {
  const ValueCell owner = recidCell(300);
  const KeyBracket* b = smNewKeyBracket(kFieldTable, kFieldByTable, &owner);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->table, kFieldTable);
  EXPECT_EQ(b->index, kFieldByTable);
  EXPECT_EQ(b->low->componentCount, 2);
  EXPECT_EQ(b->high->componentCount, 2);

  struct Case {
    Entry entry;
    bool inside;
  } cases[] = {
      {Entry({300}, "a"), true},
      {Entry({300}, "zzzz"), true},
      {Entry({300}, nullptr), true},
      {Entry({299}, "zzzz"), false},
      {Entry({301}, "a"), false},      // the next record id is outside
      {Entry({-300}, "a"), false},
      {Entry({30000}, "a"), false},    // same leading digits, longer form
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(inside(*b, cases[i].entry), cases[i].inside) << "case " << i;
}

TEST_F(KeyBracketTest, NoKeyValueBracketsTheWholeIndex) {
  const KeyBracket* b = smNewKeyBracket(kFieldTable, kFieldByTable, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->low->componentCount, 1);
  for (int32_t id : {-5, 0, 1, 2147483647}) EXPECT_TRUE(inside(*b, Entry({id}, "x"))) << id;
}

TEST_F(KeyBracketTest, BracketRecordClearsEveryWordItDoesNotName) {
  // Dirty the stack first: the bracket must not inherit old bytes.
  void* probe = tstkAlloc(sizeof(KeyBracket));
  std::memset(probe, 0xAB, sizeof(KeyBracket));
  tstkRelease(probe);
  const ValueCell owner = recidCell(7);
  const KeyBracket* b = smNewKeyBracket(-1, 4, &owner);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->reserved, 0);
  for (int16_t w : b->cleared) EXPECT_EQ(w, 0);
  for (int32_t w : b->trailing) EXPECT_EQ(w, 0);
}

TEST_F(KeyBracketTest, ModesOtherThanLeadingRecidTakeTheMarkerAlone) {
  for (int mode : {kBracketWholeIndex, 2, -1}) {
    KeyValue* low = nullptr;
    KeyValue* high = nullptr;
    ASSERT_EQ(smKeyBracketForName(3, 42, &low, &high, mode), 0);
    EXPECT_EQ(low->componentCount, 1) << mode;
    EXPECT_EQ(high->index, 3) << mode;
    EXPECT_EQ(keyCompare(low->key, high->key), kKeyLess) << mode;
  }
}

}  // namespace
}  // namespace dvztest::key_bracket_tests
