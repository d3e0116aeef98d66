// Conversion, character and case tables looked up in the default code-page
// table file that the build writes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "cp_fixture.h"
#include "devevoza/session/sb_utf8.h"
#include "devevoza/support/checksum.h"

namespace {

using cptest::CpTablesTest;
using cptest::messageNumbers;
using Numbers = std::vector<int64_t>;

TEST_F(CpTablesTest, KeysAreTheCrcOfBothNamesAndTheType) {
  // The type goes between the two names as a raw byte of value 1, not as the digit, so the same
  // names under another type give another key.
  const std::string text = std::string("ISO8859-1") + '\1' + "IBM850";
  EXPECT_EQ(cpTableKey("ISO8859-1", 1, "IBM850"), crc16Arc(0, text.data(), text.size()));
  EXPECT_NE(cpTableKey("ISO8859-1", 1, "IBM850"), cpTableKey("ISO8859-1", 3, "IBM850"));
}

TEST_F(CpTablesTest, ByteMapConvertsAndIsLoadedOnce) {
  openDefault();
  const CpTable* table = nullptr;
  // Lower-case names with the database flag here, and capitals with no flag below, must reach the
  // same table object: neither letter case nor flags may cause a second load.
  ASSERT_EQ(cpFindTable("iso8859-1", "ibm850", kCpForDatabase, &table), 0);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(cpTableKind(table), kCpKindByteMap);
  ASSERT_EQ(table->length, 256u);
  EXPECT_EQ(table->data[0xE9], 0x82);  // e acute
  EXPECT_EQ(table->data['A'], 'A');
  const CpTable* again = nullptr;
  ASSERT_EQ(cpFindTable("ISO8859-1", "IBM850", 0, &again), 0);
  EXPECT_EQ(again, table);
  // The reverse map is its inverse.
  const CpTable* back = nullptr;
  ASSERT_EQ(cpFindTable("IBM850", "ISO8859-1", 0, &back), 0);
  // Going through all 256 bytes also proves that no two of them share a target, because only one
  // could then come back. For example 0xE9 goes to 0x82 and 0x82 must return to 0xE9.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(back->data[table->data[b]], b) << b;
  EXPECT_EQ(messageNumbers(), Numbers{});
}

TEST_F(CpTablesTest, NamesThatNeedNoTable) {
  openDefault();
  // Either the names are equal apart from case, or one of them is UNDEFINED; the latter is settled
  // before the other name matters, as NO-SUCH-PAGE shows.
  const std::pair<const char*, const char*> pairs[] = {
      {"ibm850", "IBM850"}, {"Utf-8", "UTF-8"}, {"UNDEFINED", "IBM850"}, {"ISO8859-1", "undefined"},
      {"UNDEFINED", "NO-SUCH-PAGE"}};
  for (const auto& [source, target] : pairs) {
    // The pointer starts at an unrelated non-null address, so finding null afterwards proves that
    // the lookup cleared it. It is never followed.
    const CpTable* table = reinterpret_cast<const CpTable*>(&pairs);
    EXPECT_EQ(cpFindTable(source, target, 0, &table), 0) << source << " " << target;
    EXPECT_EQ(table, nullptr) << source << " " << target;
    EXPECT_EQ(cpTableKind(table), kCpKindNone);
  }
  EXPECT_EQ(messageNumbers(), Numbers{});
}

TEST_F(CpTablesTest, PairNotMarkedForDatabaseTextIsRefusedForIt) {
  openDefault();
  const CpTable* table = nullptr;
  // Result 2 means that the pair exists but is refused for this use, while 1 means that no
  // conversion was found.
  EXPECT_EQ(cpFindTable("ISO8859-1", "1252", kCpForDatabase, &table), 2);
  EXPECT_EQ(messageNumbers(), Numbers{kMsgCpNotForDatabase});
  EXPECT_EQ(cpFindTable("ISO8859-1", "1252", kCpForDatabase | kCpQuiet, &table), 2);
  // The list still holds just the first call's message: the quiet flag drops the message but
  // leaves the result at 2.
  EXPECT_EQ(messageNumbers(), Numbers{kMsgCpNotForDatabase});
  // Loaded for other text, it is still refused for database text.
  ASSERT_EQ(cpFindTable("ISO8859-1", "1252", 0, &table), 0);
  EXPECT_NE(table, nullptr);
  // The database mark is checked on each lookup, not just at loading, and a refusal resets the
  // caller's pointer, which still held the table from the call above.
  EXPECT_EQ(cpFindTable("ISO8859-1", "1252", kCpForDatabase, &table), 2);
  EXPECT_EQ(table, nullptr);
}

TEST_F(CpTablesTest, ChainThroughAHubIsBuiltOnce) {
  openDefault();
  const CpTable* chain = nullptr;
  ASSERT_EQ(cpFindTable("1252", "UCS2", 0, &chain), 0);
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(cpTableKind(chain), kCpKindChain);
  EXPECT_EQ(cpTableKind(chain->first), kCpKindSbToUtf8);
  EXPECT_EQ(cpTableKind(chain->second), kCpKindUtf8ToUcs2);
  const CpTable* direct = nullptr;
  ASSERT_EQ(cpFindTable("1252", "UTF-8", 0, &direct), 0);
  EXPECT_EQ(cpTableKind(direct), kCpKindSbToUtf8);
  // The direct lookup comes after the chain was built and still yields the chain's own first step,
  // so chains borrow the shared tables instead of holding private copies.
  EXPECT_EQ(chain->first, direct);
  const CpTable* again = nullptr;
  ASSERT_EQ(cpFindTable("1252", "UCS2", 0, &again), 0);
  EXPECT_EQ(again, chain);
  // From the hub: UCS2 to UTF-8, then on to 1252.
  const CpTable* fromHub = nullptr;
  ASSERT_EQ(cpFindTable("UCS2", "1252", 0, &fromHub), 0);
  EXPECT_EQ(cpTableKind(fromHub), kCpKindChain);
  EXPECT_EQ(cpTableKind(fromHub->first), kCpKindUcs2ToUtf8);
  EXPECT_EQ(messageNumbers(), Numbers{});
}

// Run by hand, without the build tree in the environment, the tests still
// find the default file.
TEST_F(CpTablesTest, TheDefaultFileIsFoundWithoutTheEnvironment) {
  // This has to be a named object declared before the first use of defaultFile: an unnamed
  // temporary would end with its own statement, and the calls below would run with the variable as
  // it was.
  kv::test::ScopedEnv noTree("KV_TEST_BUILD_DIR", "");
  EXPECT_TRUE(std::filesystem::is_regular_file(cptest::defaultFile())) << cptest::defaultFile();
  openDefault();
}

TEST_F(CpTablesTest, NoTableAndNoChain) {
  openDefault();
  const CpTable* table = nullptr;
  EXPECT_EQ(cpFindTable("ISO8859-1", "KOI8-R", 0, &table), 1);
  EXPECT_EQ(messageNumbers(), Numbers{kMsgCpNoConversion});
  EXPECT_EQ(cpFindTable("KOI8-R", "UTF-8", kCpQuiet, &table), 1);
  EXPECT_EQ(messageNumbers(), Numbers{kMsgCpNoConversion});
}

// Both directions of a single-byte code page and UTF-8 come from one record.
TEST_F(CpTablesTest, SingleByteAndUtf8ShareOnePair) {
  openDefault();
  const CpTable* reverse = nullptr;
  // Asking for the UTF-8 to IBM850 direction first makes this lookup build the shared pair, which
  // the forward lookup must then reuse.
  ASSERT_EQ(cpFindTable("UTF-8", "IBM850", 0, &reverse), 0);
  ASSERT_EQ(cpTableKind(reverse), kCpKindUtf8ToSb);
  const CpTable* forward = nullptr;
  ASSERT_EQ(cpFindTable("IBM850", "UTF-8", 0, &forward), 0);
  ASSERT_EQ(cpTableKind(forward), kCpKindSbToUtf8);
  EXPECT_EQ(forward->sbUtf8, reverse->sbUtf8);
  char out[8];
  size_t written = 0;
  // C3 A9 is U+00E9, which IBM850 holds at 0x82, the same byte that the ISO8859-1 to IBM850 map
  // gives for 0xE9.
  ASSERT_EQ(cpUtf8ToSb(out, sizeof out, "\xC3\xA9", 2, *reverse->sbUtf8, &written), kCpDone);
  EXPECT_EQ(std::string(out, written), "\x82");
  const struct {
    const char* source;
    const char* target;
    int kind;
  } hubs[] = {{"UCS2", "UTF-8", kCpKindUcs2ToUtf8}, {"UTF-8", "UCS2", kCpKindUtf8ToUcs2},
              {"ISO8859-1", "UTF-8", kCpKindSbToUtf8}};
  for (const auto& h : hubs) {
    const CpTable* table = nullptr;
    ASSERT_EQ(cpFindTable(h.source, h.target, 0, &table), 0) << h.source;
    EXPECT_EQ(cpTableKind(table), h.kind) << h.source;
  }
}

TEST_F(CpTablesTest, CharacterTables) {
  openDefault();
  const CpCharTable* utf8 = nullptr;
  ASSERT_EQ(cpFindCharTable("utf-8", &utf8), 0);
  EXPECT_EQ(utf8->flags, kCpMultiByte | kCpUtf8);
  EXPECT_STREQ(utf8->name, "UTF-8");
  EXPECT_EQ(utf8->mapLength, 256);
  const struct {
    uint8_t byte;
    int byteClass;
    bool trail;
  } utf8Bytes[] = {{'a', 0, false}, {0x80, 0, true}, {0xBF, 0, true}, {0xC3, 1, false}, {0xE2, 2, false},
                   {0xF0, 3, false}};
  for (const auto& b : utf8Bytes) {
    // The low three bits of the class count the bytes that follow a lead byte: 1 for 0xC3, 2 for
    // 0xE2, 3 for 0xF0. A continuation byte such as 0x80 has 0 just like 'a', so only the trail
    // table tells them apart.
    EXPECT_EQ(utf8->byteClass[b.byte] & 0x07, b.byteClass) << int{b.byte};
    EXPECT_EQ(utf8->trail[b.byte] != 0, b.trail) << int{b.byte};
  }
  const CpCharTable* latin1 = nullptr;
  ASSERT_EQ(cpFindCharTable("ISO8859-1", &latin1), 0);
  EXPECT_EQ(latin1->flags, 0);
  const struct {
    uint8_t byte;
    bool letter;
  } letters[] = {{'a', true}, {'Z', true}, {'1', false}, {0xE9, true}, {0xDF, true}, {0xD7, false}, {0xA0, false}};
  for (const auto& l : letters) EXPECT_EQ(latin1->letters[l.byte] != 0, l.letter) << int{l.byte};
  for (int b = 0; b < 256; ++b) EXPECT_EQ(latin1->byteClass[b], 0) << b;
  const CpCharTable* again = nullptr;
  ASSERT_EQ(cpFindCharTable("ISO8859-1", &again), 0);
  EXPECT_EQ(again, latin1);
  EXPECT_EQ(messageNumbers(), Numbers{});
  EXPECT_EQ(cpFindCharTable("KOI8-R", &again), 1);
  EXPECT_EQ(messageNumbers(), Numbers{kMsgCpNoCharTables});
}

TEST_F(CpTablesTest, SingleByteCaseTables) {
  openDefault();
  const CpCaseTable* latin1 = nullptr;
  ASSERT_EQ(cpLoadCaseTable("iso8859-1", "basic", &latin1), 0);
  // A null utf8 member means that the mapping is in the plain upper and lower byte arrays; a UTF-8
  // table is read through its pages instead.
  ASSERT_EQ(latin1->utf8, nullptr);
  const CpCaseTable* cp1252 = nullptr;
  ASSERT_EQ(cpLoadCaseTable("1252", "BASIC", &cp1252), 0);
  // 0xF7 is the division sign and 0xDF the sharp s: neither has a capital in these code pages, so
  // both map to themselves. 1252 does hold the capital of 0xFF, at 0x9F, outside the usual
  // distance of 0x20.
  const struct {
    const CpCaseTable* table;
    uint8_t byte, upper, lower;
  } cases[] = {
      {latin1, 'a', 'A', 'a'},    {latin1, 'A', 'A', 'a'},    {latin1, 0xE9, 0xC9, 0xE9},
      {latin1, 0xC9, 0xC9, 0xE9}, {latin1, 0xFF, 0xFF, 0xFF},  // y diaeresis has no capital here
      {latin1, 0xDF, 0xDF, 0xDF}, {latin1, 0xF7, 0xF7, 0xF7}, {cp1252, 0xFF, 0x9F, 0xFF},
      {cp1252, 0x9A, 0x8A, 0x9A},  // s caron
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.table->upper[c.byte], c.upper) << int{c.byte};
    EXPECT_EQ(c.table->lower[c.byte], c.lower) << int{c.byte};
  }
  const CpCaseTable* again = nullptr;
  ASSERT_EQ(cpLoadCaseTable("ISO8859-1", "BASIC", &again), 0);
  EXPECT_EQ(again, latin1);
  EXPECT_EQ(cpLoadCaseTable("ISO8859-1", "TURKISH", &again), 1);
  EXPECT_EQ(messageNumbers(), Numbers{kMsgCpNoCaseTable});
}

// The case mapping of a character through the paged table, as the text
// functions read it: the UTF-8 encoding packed first byte highest.
uint32_t packed(uint32_t cp) {
  if (cp < 0x80) return cp;
  // Shifts bind tighter than the bitwise operators here. For 0xE9, 0xE9 >> 6 is 3, giving C3, and
  // the low six bits 0x29 give A9, so the result is 0xC3A9.
  if (cp < 0x800) return (0xC0 | cp >> 6) << 8 | (0x80 | (cp & 0x3F));
  // Three bytes are the longest form built, so cp must not exceed 0xFFFF. The euro sign 0x20AC
  // becomes 0xE282AC.
  return (0xE0 | cp >> 12) << 16 | (0x80 | (cp >> 6 & 0x3F)) << 8 | (0x80 | (cp & 0x3F));
}

uint16_t mapped(const CpUtf8CaseTable& table, uint32_t cp, bool upper) {
  const uint32_t f = packed(cp);
  uint32_t key = f & 0xFF00FFFF;
  // Each subtraction moves one lead byte's characters to a page range of its own: E1 to pages
  // 0x01-0x40, E2 to 0x41-0x80 and EF to 0x81-0xC0. Two-byte characters use their lead byte, 0xC2
  // or higher, as the page, and ASCII uses page 0, so none of these overlap. U+1F00 is E1 BC 80,
  // and 0xE1BC80 - 0xE17F80 = 0x3D00: page 0x3D, entry 0. Characters with other three-byte leads
  // get no range here, so the cases must keep to these.
  if ((f >> 16) == 0xE1) key = f - 0xE17F80;
  if ((f >> 16) == 0xE2) key = f - 0xE23F80;
  if ((f >> 16) == 0xEF) key = f - 0xEEFF80;
  const uint32_t page = key >> 8 & 0xFF;
  // A page holds its upper-casing entries first and its lower-casing ones after them. Page 0 has a
  // half size of its own because ASCII offsets run to 0x7F, while the other pages' offsets stop at
  // 0x3F.
  const uint32_t half = page == 0 ? kCpUtf8Page0Half : kCpUtf8PageHalf;
  return table.pages[page][(key & 0x7F) + (upper ? 0 : half)];
}

TEST_F(CpTablesTest, Utf8CaseTableMapsThroughItsPages) {
  openDefault();
  const CpCaseTable* table = nullptr;
  ASSERT_EQ(cpLoadCaseTable("UTF-8", "BASIC", &table), 0);
  ASSERT_NE(table->utf8, nullptr);
  const struct {
    uint32_t from, to;
    bool upper;
  } cases[] = {
      {'a', 'A', true},     {0xE9, 0xC9, true},  {0x430, 0x410, true}, {0x1F00, 0x1F08, true},
      {0xFF41, 0xFF21, true}, {0x2170, 0x2160, true}, {'A', 'a', false}, {0xC9, 0xE9, false},
      {0x410, 0x430, false}, {0x1F08, 0x1F00, false}, {'1', 0, true},   {0x20AC, 0, true},
  };
  for (const auto& c : cases) {
    // An entry has 16 bits, so for a three-byte character it keeps just the last two bytes: U+1F08
    // is E1 BC 88 and is stored as 0xBC88. Zero stands for a character without a mapping, such as
    // '1'.
    const uint16_t expected = c.to == 0 ? 0 : static_cast<uint16_t>(packed(c.to) & 0xFFFF);
    EXPECT_EQ(mapped(*table->utf8, c.from, c.upper), expected) << std::hex << c.from;
  }
  EXPECT_EQ(messageNumbers(), Numbers{});
}

TEST_F(CpTablesTest, TheIndexListsItsCodePagesAndEachOnesCollations) {
  openDefault();
  // The added commas let the first and last names match like those in the middle, and make each
  // search match a whole name, not part of a longer one.
  const std::string pages = "," + cpIndexNameList(nullptr) + ",";
  EXPECT_NE(pages.find(",ISO8859-1,"), std::string::npos) << pages;
  EXPECT_NE(pages.find(",IBM850,"), std::string::npos) << pages;
  const std::string collations = cpIndexNameList("iso8859-1");
  EXPECT_NE(("," + collations + ",").find(",BASIC,"), std::string::npos) << collations;
  EXPECT_EQ(collations, cpIndexNameList("ISO8859-1")) << "the code page is named without case";
  EXPECT_EQ(cpIndexNameList("NO-SUCH-PAGE"), "");
}

}  // namespace
