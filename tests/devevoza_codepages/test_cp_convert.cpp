// Text and value conversion through the tables of the default file and the
// computed SHIFT-JIS/EUCJIS kinds: the dispatch on the kind, the in-place
// and one-character forms, the worst-case length and values that grow,
// shrink or pass the longest value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cp_fixture.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/temp_stack.h"
#include "tests/devevoza/conversion_cases.h"
#include "tests/devevoza/runtime_fixture.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/pool.h"

namespace {

using cptest::messageNumbers;
using Numbers = std::vector<int64_t>;

// Bytes run through conversion tables as whole texts, as single characters and as value cells,
// whose contents cpConvertValue resizes while it reports the change in length. Tables come from
// the default file through the fixture's lookup or are built by hand for computed kinds. The
// result code tells a finished conversion from a full target, an incomplete character or a
// replaced one. The stack and heap tests change process-wide state and put it back themselves.
const CpTable kSjisToEuc{kCpKindSjisToEuc, nullptr, 0, nullptr, nullptr, nullptr, nullptr};
// The kind alone drives these two: the bytes are computed, so the data pointers stay null and no
// table file has to be open.
const CpTable kEucToSjis{kCpKindEucToSjis, nullptr, 0, nullptr, nullptr, nullptr, nullptr};

class CpConvertTest : public cptest::CpTablesTest {
 protected:
  void SetUp() override {
    CpTablesTest::SetUp();
    // Comes after the base set-up, whose reset of the table store would otherwise drop the file
    // just opened.
    openDefault();
  }
  // Result 0 with a null table is a valid answer: no conversion is needed, as between IBM850 and
  // ibm850.
  const CpTable* table(const char* source, const char* target) {
    const CpTable* t = nullptr;
    EXPECT_EQ(cpFindTable(source, target, 0, &t), 0) << source << " " << target;
    return t;
  }
};

// Values are laid down in the machine's own byte order; on a little-endian one 0x20AC becomes AC
// 20.
std::string ucs2(std::initializer_list<uint16_t> values) {
  std::string bytes;
  for (uint16_t v : values) bytes.append(reinterpret_cast<const char*>(&v), 2);
  return bytes;
}

TEST_F(CpConvertTest, EachKindConverts) {
  // The number in each case is the room in the target. Copies and byte maps leave no output when
  // it is short, while the UCS-2 and UTF-8 kinds keep the whole characters that fit: of 3 bytes
  // 'A' takes one, and the euro sign's three no longer fit.
  const struct {
    const char* source;
    const char* target;
    std::vector<ConversionCase> cases;
  } tables[] = {
      {"UNDEFINED", "IBM850",
       {{"copied", "abc", 3, kCpDone, "abc"}, {"no room", "abc", 2, kCpTargetTooSmall, ""}}},
      {"ISO8859-1", "IBM850",
       {{"byte map", "a\xE9", 2, kCpDone, "a\x82"}, {"one byte short", "a\xE9", 1, kCpTargetTooSmall, ""},
        {"empty", "", 0, kCpDone, ""}}},
      {"1252", "UTF-8", {{"direct", "a\xE9\x80", 8, kCpDone, "a\xC3\xA9\xE2\x82\xAC"}}},
      {"UCS2", "IBM850", {{"chain", ucs2({'a', 0xE9}), 8, kCpDone, "a\x82"}}},
      {"UTF-8", "IBM850", {{"to single byte", "\xC3\xA9", 4, kCpDone, "\x82"}}},
      {"UCS2", "UTF-8",
       {{"from UCS-2", ucs2({'A', 0x20AC}), 8, kCpDone, "A\xE2\x82\xAC"},
        {"odd byte left out", ucs2({'A'}) + "x", 8, kCpDone, "A"},
        {"room for one", ucs2({'A', 0x20AC}), 3, kCpTargetTooSmall, "A"}}},
      {"UTF-8", "UCS2",
       {{"to UCS-2", "A\xE2\x82\xAC", 8, kCpDone, ucs2({'A', 0x20AC})},
        {"four-byte lead", "A\xF0\x9F\x98\x80", 8, kCpIncomplete, ucs2({'A'})},
        {"room for one", "AB", 3, kCpTargetTooSmall, ucs2({'A'})}}},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(std::string(t.source) + " to " + t.target);
    const CpTable* found = table(t.source, t.target);
    for (const ConversionCase& c : t.cases) {
      const ConversionCase one[] = {c};
      checkConversions(cpConvert, one, found);
    }
  }
}

TEST(CpConvertJapanese, ShiftJisAndEucJis) {
  // 0x889F is 0x3021 in JIS X 0208, and EUC sets the top bit of both bytes: 0xB0A1. Half-width
  // katakana need the prefix 0x8E and so grow by a byte. In the last case 'a' leaves one byte, and
  // the pair is not split.
  const ConversionCase toEuc[] = {
      {"double-byte", "\x88\x9F", 4, kCpDone, "\xB0\xA1"},
      {"half-width katakana", "a\xB1", 4, kCpDone, "a\x8E\xB1"},
      {"lead before a non-trail byte", "\x82\x20", 4, kCpDone, "\x82\x20"},
      {"lone lead at the end", "a\x82", 4, kCpIncomplete, "a"},
      {"no room for the pair", "a\x88\x9F", 2, kCpTargetTooSmall, "a"},
  };
  checkConversions(cpConvert, toEuc, &kSjisToEuc);
  // A lead byte whose follower cannot be a trail byte passes through with it, but one at the end
  // of the text stops the conversion, with the output so far kept.
  const ConversionCase toSjis[] = {
      {"double-byte", "\xB0\xA1", 4, kCpDone, "\x88\x9F"},
      {"half-width katakana", "\x8E\xB1" "a", 4, kCpDone, "\xB1" "a"},
      {"followed by a low byte", "\xA4\x41", 4, kCpDone, "\xA4\x41"},
      {"lone 0x8E", "a\x8E", 4, kCpIncomplete, "a"},
      {"lone lead", "\xB0", 4, kCpIncomplete, ""},
  };
  checkConversions(cpConvert, toSjis, &kEucToSjis);
}

TEST_F(CpConvertTest, InPlaceKeepsToTheTextsOwnLength) {
  char grows[] = "a\xE9";
  // UTF-8 needs three bytes where the text has two. The second character is left out whole and a
  // blank fills its place, so the length and the closing NUL stay.
  EXPECT_EQ(cpConvertInPlace(grows, table("ISO8859-1", "UTF-8")), kCpTargetTooSmall);
  EXPECT_EQ(std::string(grows, 3), std::string("a \0", 3));
  char shrinks[] = "\xC3\xA9x";
  EXPECT_EQ(cpConvertInPlace(shrinks, table("UTF-8", "ISO8859-1")), kCpDone);
  EXPECT_STREQ(shrinks, "\xE9x");
  char mapped[] = "\xE9";
  EXPECT_EQ(cpConvertInPlace(mapped, nullptr), kCpDone);
  EXPECT_STREQ(mapped, "\xE9");
}

TEST_F(CpConvertTest, OneCharacter) {
  // A character code holds the character's bytes with the first one highest: 0xC3A9 is C3 then A9.
  // The euro sign has no place in ISO8859-1 and turns into '?' with a result of its own.
  const struct {
    const char* source;
    const char* target;
    uint32_t code;
    int result;
    uint32_t converted;
  } cases[] = {
      {"ISO8859-1", "IBM850", 0xE9, kCpDone, 0x82},
      {"ISO8859-1", "UTF-8", 0xE9, kCpDone, 0xC3A9},
      {"UTF-8", "ISO8859-1", 0xC3A9, kCpDone, 0xE9},
      {"UTF-8", "ISO8859-1", 0xE282AC, kCpReplaced, '?'},
      {"IBM850", "ibm850", 0x1234, kCpDone, 0x1234},  // no table
  };
  for (const auto& c : cases) {
    uint32_t converted = 0;
    EXPECT_EQ(cpConvertChar(&converted, c.code, table(c.source, c.target)), c.result) << std::hex << c.code;
    EXPECT_EQ(converted, c.converted) << std::hex << c.code;
  }
  // An output of four bytes is no character code.
  const CpTable widening{kCpKindSjisToEuc, nullptr, 0, nullptr, nullptr, nullptr, nullptr};
  uint32_t converted = 0;
  // Each 0xB1 is a half-width katakana and becomes 8E B1, so two bytes turn into four.
  EXPECT_EQ(cpConvertChar(&converted, 0xB1B1, &widening), kCpIncomplete);
}

TEST_F(CpConvertTest, WorstCaseLengths) {
  const CpTable dbcs{kCpKindDbcsToUtf8, nullptr, 0, nullptr, nullptr, nullptr, nullptr};
  // Odd UCS-2 input rounds up: 101 * 3 / 2 is 151.5, hence 152. UTF-8 to UCS-2 doubles because an
  // ASCII byte becomes two, SHIFT-JIS to EUCJIS because of katakana. A chain applies its steps in
  // turn: 100 to 150, then one for one.
  const struct {
    const char* name;
    const CpTable* table;
    size_t n, length;
  } cases[] = {
      {"kind 17, capped", &dbcs, 20000, 31999},
      {"table not known", cpUnknownTable(), 100, 300},
      {"no table", nullptr, 100, 100},
      {"byte map", table("ISO8859-1", "IBM850"), 100, 100},
      {"single byte to UTF-8", table("ISO8859-1", "UTF-8"), 100, 300},
      {"UTF-8 to single byte", table("UTF-8", "ISO8859-1"), 100, 100},
      {"UCS2 to UTF-8", table("UCS2", "UTF-8"), 101, 152},
      {"UTF-8 to UCS2", table("UTF-8", "UCS2"), 100, 200},
      {"SHIFT-JIS to EUCJIS", &kSjisToEuc, 100, 200},
      {"chain: UCS2 to UTF-8, then to single byte", table("UCS2", "IBM850"), 100, 150},
  };
  for (const auto& c : cases) EXPECT_EQ(cpMaxLength(c.n, c.table), c.length) << c.name;
}

// A character value in a cell of a given capacity, outside the temporary
// stack.
struct Cell {
  // Eight-byte units keep the cell aligned. The size allows 16 bytes ahead of the text plus the
  // capacity, and one more unit leaves room for the closing NUL: capacity 8 takes 4 units, 32
  // bytes.
  std::vector<uint64_t> storage;
  ValueCell* cell;
  Cell(const std::string& text, uint16_t capacity) : storage((16 + capacity) / 8 + 1, 0) {
    cell = reinterpret_cast<ValueCell*>(storage.data());
    cell->type = kTypeCharacter;
    // This is what the cell claims, not what storage holds: with 0 a two-byte text still fits in
    // the spare unit, but the cell offers no room to grow.
    cell->capacity = capacity;
    cell->length = static_cast<int16_t>(text.size());
    std::memcpy(cellBytes(cell), text.data(), text.size());
  }
  std::string text() const { return std::string(reinterpret_cast<const char*>(cellBytes(cell)), cell->length); }
  char behind() const { return static_cast<char>(cellBytes(cell)[cell->length]); }
};

TEST_F(CpConvertTest, ValuesGrowAndShrinkInTheirCell) {
  // The change is the new length minus the old: "AB" becomes four UCS-2 bytes and a counted NUL, 5
  // - 2 = 3. With capacity 0 the value cannot grow and comes back untouched with result 1.
  const struct {
    const char* name;
    const CpTable* table;
    std::string before;
    uint16_t capacity;
    int result;
    std::string after;
    int change;
  } cases[] = {
      {"byte map", table("ISO8859-1", "IBM850"), "\xE9", 8, kCpDone, "\x82", 0},
      {"to UTF-8", table("ISO8859-1", "UTF-8"), "a\xE9", 16, kCpDone, "a\xC3\xA9", 1},
      {"to UTF-8 without room", table("ISO8859-1", "UTF-8"), "a\xE9", 0, 1, "a\xE9", 0},
      {"from UTF-8", table("UTF-8", "ISO8859-1"), "\xC3\xA9", 8, kCpDone, "\xE9", -1},
      {"SHIFT-JIS katakana grows", &kSjisToEuc, "\xB1\x88\x9F", 16, kCpDone, "\x8E\xB1\xB0\xA1", 1},
      {"EUCJIS katakana shrinks", &kEucToSjis, "\x8E\xB1\xB0\xA1", 8, kCpDone, "\xB1\x88\x9F", -1},
      {"to UCS2 counts a NUL", table("UTF-8", "UCS2"), "AB", 16, kCpDone, ucs2({'A', 'B'}) + '\0', 3},
  };
  for (const auto& c : cases) {
    Cell value(c.before, c.capacity);
    // A start value that no case expects exposes a call that leaves the change unset.
    int change = 99;
    EXPECT_EQ(cpConvertValue(value.cell, c.table, kCpGrowCell, &change), c.result) << c.name;
    EXPECT_EQ(value.text(), c.after) << c.name;
    EXPECT_EQ(change, c.change) << c.name;
    if (c.result == kCpDone) {
      EXPECT_EQ(value.behind(), '\0') << c.name;
    }
  }
  EXPECT_EQ(messageNumbers(), Numbers{});
}

TEST_F(CpConvertTest, ValueThatWouldPassTheLongestBecomesUnknown) {
  // 20000 characters of two bytes make 40000, more than the signed 16-bit length can hold.
  Cell value(std::string(20000, '\xE9'), 32000);
  int change = 99;
  EXPECT_EQ(cpConvertValue(value.cell, table("ISO8859-1", "UTF-8"), kCpGrowCell, &change), kCpValueTooLong);
  EXPECT_EQ(value.cell->flags, kCellUnknown);
  EXPECT_EQ(change, 0);
  EXPECT_EQ(messageNumbers(), Numbers{kMsgCpValueTooLong});
}

// The open item of the temporary stack grows into the stack's free room,
// and fails with 2 past it.
TEST_F(CpConvertTest, OpenItemGrowsIntoTheStack) {
  // Set before tstkCreate so that the stack gets this size. 100 bytes grow to 200 and fit; 6000
  // fit as they are, but the 12000 they would become exceed 9 KB, or 9216 bytes.
  drargs().tempStackKb = 9;
  tstkCreate();
  const CpTable* toUtf8 = table("ISO8859-1", "UTF-8");
  const struct {
    size_t length;
    int result;
  } cases[] = {{100, kCpDone}, {6000, 2}};
  for (const auto& c : cases) {
    ValueCell* item = tstkOpenItem();
    item->type = kTypeCharacter;
    item->length = static_cast<int16_t>(c.length);
    std::memset(cellBytes(item), 0xE9, c.length);
    int change = 0;
    EXPECT_EQ(cpConvertValue(item, toUtf8, kCpGrowOpenItem, &change), c.result) << c.length;
    if (c.result == kCpDone) {
      EXPECT_EQ(item->length, static_cast<int16_t>(2 * c.length));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(cellBytes(item)), 2), "\xC3\xA9");
      // The top has to move along with the grown item, or the next one would be laid over its end.
      EXPECT_GE(tstkBounds().top, cellBytes(item) + item->length);
    }
    tstkRelease(item);
  }
  tstkDestroy();
  // This fixture does not restore the startup parameters, so the stack size is put back here.
  drargsReset();
}

}  // namespace

namespace {

// A scratch buffer of 32768 bytes or more comes from the heap; when the
// heap refuses, the value is left alone after messages 6058 and 1450.
TEST_F(CpConvertTest, NoScratchMemoryLeavesTheValue) {
  dvztest::TestHeap::refuse = true;
  utHeapInstall(&dvztest::TestHeap::ops);
  // At up to three bytes for each input byte the worst case is 60000, past the 32768 limit, so the
  // heap is asked even though plain letters would not grow at all.
  Cell value(std::string(20000, 'a'), 32000);
  int change = 99;
  EXPECT_EQ(cpConvertValue(value.cell, table("ISO8859-1", "UTF-8"), kCpGrowCell, &change), kCpExhausted);
  // Done right after the call, so that the checks and later tests run on the normal heap.
  utHeapReset();
  EXPECT_EQ(change, 0);
  EXPECT_EQ(value.text(), std::string(20000, 'a'));
  EXPECT_EQ(messageNumbers(), (Numbers{kMsgCpNoTableMemory, kMsgOutOfMemory}));
}

}  // namespace
