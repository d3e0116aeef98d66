// Collations of the default file and of generated ones: loading, deriving,
// building from given weights, comparing and sort forms (weights, sharp s,
// UTF-8, the absent user routines) and the key callback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cp_fixture.h"
#include "devevoza/session/collation.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/startup_params.h"

namespace {

using cptest::messageNumbers;
using Numbers = std::vector<int64_t>;

class CollationTest : public cptest::CpSessionStateTest {
 protected:
  const CollationTable* load(const char* codePage, const char* name) {
    const CollationTable* c = nullptr;
    EXPECT_EQ(dblangLoadCollation(codePage, name, &c), 0) << codePage << " " << name;
    return c;
  }
  static std::string sortForm(const char* text, const CollationTable* c, size_t size = 32, uint32_t flags = 0) {
    std::string target(size, '#');
    dblangSortCopy(target.data(), text, size, c, nullptr, flags);
    return target.substr(0, std::strlen(target.c_str()));
  }
};

TEST_F(CollationTest, LoadedOnceDerivedThroughAByteMapOrMissing) {
  const CollationTable* latin1 = load("iso8859-1", "basic");
  ASSERT_NE(latin1, nullptr);
  EXPECT_EQ(latin1->kind, kCollWeights);
  EXPECT_EQ(latin1->secondKind, 0);
  EXPECT_STREQ(latin1->name, "BASIC");
  EXPECT_EQ(load("ISO8859-1", "BASIC"), latin1);
  // The old databases' collation, filed for IBM850 bytes, derived for
  // ISO8859-1: e acute weighs what IBM850's 0x82 weighs.
  const CollationTable* old = load("UNDEFINED", "V6-Basic");
  const CollationTable* derived = load("ISO8859-1", "V6-Basic");
  ASSERT_NE(derived, old);
  EXPECT_STREQ(derived->codePage, "ISO8859-1");
  EXPECT_EQ(derived->caseInsensitive[0xE9], old->caseInsensitive[0x82]);
  EXPECT_EQ(derived->caseSensitive['a'], old->caseSensitive['a']);
  EXPECT_EQ(messageNumbers(), Numbers{});
  const CollationTable* none = nullptr;
  EXPECT_EQ(dblangLoadCollation("KOI8-R", "BASIC", &none), 1);
  EXPECT_EQ(messageNumbers(), Numbers{kMsgCollNone});
}

TEST_F(CollationTest, ComparesByWeightsWithoutTrailingBlanks) {
  const CollationTable* c = load("ISO8859-1", "BASIC");
  const struct {
    const char* a;
    const char* b;
    int caseSensitive;
    int result;
  } cases[] = {
      {"abc", "abc   ", 0, 0},   {"abc", "abcd", 0, -1},  {"abcd", "abc", 1, 1},
      {"ABC", "abc", 0, 0},      {"ABC", "abc", 1, -1},   {"", "  ", 1, 0},
      {"\xE9t\xE9", "ete", 0, 1}, {"\xE9t\xE9", "f", 0, -1},   // e acute sorts with e, after it
      {"stra\xDF" "e", "strasse", 0, 0},                     // sharp s weighs like "ss"
      {"\xDF", "sr", 0, 1},      {"\xDF", "st", 0, -1},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(dblangCompare(k.a, k.b, k.caseSensitive, c), k.result) << k.a << " : " << k.b;
    EXPECT_EQ(dblangCompare(k.b, k.a, k.caseSensitive, c), -k.result) << k.b << " : " << k.a;
  }
}

TEST_F(CollationTest, SortFormsOfWeights) {
  const CollationTable* c = load("ISO8859-1", "BASIC");
  const std::string a(1, static_cast<char>(c->caseInsensitive['a']));
  EXPECT_EQ(sortForm("a\xDF", c), a + "SS");  // sharp s: two bytes
  EXPECT_EQ(sortForm("A", c), a);
  EXPECT_EQ(sortForm("A", c, 32, 1), std::string(1, static_cast<char>(c->caseSensitive['A'])));
  EXPECT_EQ(sortForm("aaaa", c, 3), a + a);  // one byte before the end, then the NUL
  EXPECT_EQ(sortForm("aaaa", c, 1), "");
}

TEST_F(CollationTest, Utf8CollationFoldsThroughTheCaseTable) {
  const struct {
    const char* internal;
    const char* a;
    const char* b;
    int caseSensitive;
    int result;
  } cases[] = {
      {"iso8859-1", "\xE9", "\xC9", 0, 0},         {"iso8859-1", "\xE9", "\xC9", 1, 1},
      {"iso8859-1", "a", "b  ", 0, -1},            {"utf-8", "\xC3\xA9", "\xC3\x89", 0, 0},
      {"utf-8", "\xD0\xB0", "\xD0\x90", 0, 0},     {"utf-8", "\xD0\xB0", "\xD0\x90", 1, 1},
      {"utf-8", "\xE1\xBC\x80", "\xE1\xBC\x88", 0, 0}, {"utf-8", "ab", "ab ", 1, 0},
  };
  for (const auto& k : cases) {
    dblangReset();  // the UTF-8 set-up follows the internal code page
    drargsSet(StartupKey::CpInternal, k.internal);
    const CollationTable* c = load("UTF-8", "BASIC");
    ASSERT_EQ(c->kind, kCollUtf8);
    EXPECT_EQ(dblangCompare(k.a, k.b, k.caseSensitive, c), k.result) << k.internal << " " << k.a << " : " << k.b;
  }
  dblangReset();
  drargsSet(StartupKey::CpInternal, "utf-8");
  const CollationTable* c = load("UTF-8", "BASIC");
  EXPECT_EQ(sortForm("A\xC3\x89", c), "a\xC3\xA9");
  EXPECT_EQ(sortForm("A\xC3\x89", c, 32, 1), "A\xC3\x89");
  dblangReset();
  drargsSet(StartupKey::CpInternal, "iso8859-1");
  EXPECT_EQ(sortForm("A\xC9", load("UTF-8", "BASIC")), "a\xC3\xA9");
  EXPECT_EQ(messageNumbers(), Numbers{});
}

// Without a table from the internal code page to UTF-8 a UTF-8 comparison
// still answers, by bytes; the sort form is empty.
TEST_F(CollationTest, Utf8CollationWithoutTablesComparesBytes) {
  drargsSet(StartupKey::CpInternal, "koi8-r");
  const CollationTable* c = load("UTF-8", "BASIC");
  EXPECT_EQ(dblangCompare("a", "B", 0, c), 1);
  EXPECT_EQ(dblangCompare("ab", "ab  ", 0, c), 0);
  EXPECT_EQ(sortForm("abc", c), "");
}

TEST_F(CollationTest, InvalidUtf8CollationFailsEveryLoad) {
  std::array<uint8_t, 256> weights{};
  weights[0] = 'X';
  const std::vector<dlcgen::CpEntry> entries = {
      {"UTF-8", "BROKEN", dlcgen::kCpCollation, 0, '0', dlcgen::collationRecord(weights, weights, 3, 0), {}, -1},
      {"UTF-8", "SHORT", dlcgen::kCpCollation, 0, '0', dlcgen::collationRecord(weights, weights, 1, 0).substr(0, 900),
       {}, -1}};
  ASSERT_EQ(openImage(dlcgen::buildConvmap(entries)), 0);
  const CollationTable* c = nullptr;
  EXPECT_EQ(dblangLoadCollation("UTF-8", "BROKEN", &c), 1);
  EXPECT_EQ(dblangLoadCollation("UTF-8", "BROKEN", &c), 1);
  const auto shown = dvzfake::calls_of("msgt");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(std::get<std::string>(shown[0].args[0]), kCollInvalidUtf8Text);
  EXPECT_EQ(dblangLoadCollation("UTF-8", "SHORT", &c), 1);
  EXPECT_EQ(messageNumbers(), Numbers{kMsgCollShort});
}

TEST_F(CollationTest, OwnWeightsGetANameOfTheirOwn) {
  const CollationTable* file = load("ISO8859-1", "BASIC");
  std::array<uint8_t, 256> other{}, third{};
  for (size_t b = 0; b < 256; ++b) other[b] = static_cast<uint8_t>(b), third[b] = static_cast<uint8_t>(255 - b);
  const uint8_t plain[] = {1, 0};
  const struct {
    const uint8_t* ci;
    const uint8_t* cs;
    const char* name;
  } cases[] = {
      {file->caseInsensitive, file->caseSensitive, "BASIC"},
      {other.data(), other.data(), "BASIC-1"},
      {third.data(), third.data(), "BASIC-1-1"},
      {other.data(), other.data(), "BASIC-1"},  // found again
  };
  for (const auto& k : cases) {
    const CollationTable* c = nullptr;
    ASSERT_EQ(dblangLoadCollationFrom(k.ci, k.cs, plain, "iso8859-1", "basic", &c), 0) << k.name;
    EXPECT_STREQ(c->name, k.name);
  }
  // "-1" no longer fits a 19-character name: the load fails.
  const CollationTable* c = nullptr;
  EXPECT_EQ(dblangLoadCollationFrom(other.data(), other.data(), plain, "ISO8859-1", "ABCDEFGHIJKLMNOPQR", &c), 0);
  EXPECT_EQ(dblangLoadCollationFrom(third.data(), third.data(), plain, "ISO8859-1", "ABCDEFGHIJKLMNOPQR", &c), 1);
  EXPECT_EQ(messageNumbers(), Numbers{kMsgCollNone});
}

TEST_F(CollationTest, UserRoutinesAreAbsent) {
  std::array<uint8_t, 256> weights{};
  const uint8_t user[] = {kCollUser, 0};
  const CollationTable* c = nullptr;
  ASSERT_EQ(dblangLoadCollationFrom(weights.data(), weights.data(), user, "ISO8859-1", "SITE", &c), 0);
  EXPECT_EQ(dblangCompare("a", "b", 0, c), 0);
  EXPECT_EQ(sortForm("abc", c), "");
  EXPECT_EQ(messageNumbers(), (Numbers{kMsgCollUserRoutine, kMsgCollUserRoutine}));
}

TEST_F(CollationTest, KeyCallbackReportsTheFormWithoutTrailingBlanks) {
  const CollationTable* plain = load("ISO8859-1", "BASIC");
  std::array<uint8_t, 256> weights{};
  std::memcpy(weights.data(), plain->caseInsensitive, 256);
  const uint8_t flagged[] = {kCollWeights, 1};
  const CollationTable* other = nullptr;
  ASSERT_EQ(dblangLoadCollationFrom(weights.data(), weights.data(), flagged, "ISO8859-1", "OTHER", &other), 0);
  for (const CollationTable* c : {plain, other}) {
    dblangSessionCollation = c;
    char text[] = "ab  ";
    char key[16];
    int length = sizeof key;
    dblangKeyCallback(key, text, &length, 0);
    EXPECT_EQ(length, 2) << c->name;
    EXPECT_STREQ(text, "ab  ") << c->name;
  }
  // The current database's collation comes before the session's.
  DbConnectRecord* current = dbctxNew();
  current->collation = other;
  dblangSessionCollation = nullptr;
  char text[] = "a";
  char key[4];
  int length = sizeof key;
  dblangKeyCallback(key, text, &length, 0);
  EXPECT_EQ(std::string(key, 1), std::string(1, static_cast<char>(other->caseInsensitive['a'])));
  dbctxReset();
}

TEST(CollationShorts, SortAscending) {
  int16_t values[] = {5, -3, 32767, 0, -32768};
  std::qsort(values, 5, sizeof values[0], dblangCompareShort);
  EXPECT_EQ(std::vector<int16_t>(values, values + 5), (std::vector<int16_t>{-32768, -3, 0, 5, 32767}));
}

}  // namespace

namespace {

// Thai: an element's base character decides before its leading vowel, and
// vowels and tone marks come after it in the sort form.
TEST_F(CollationTest, ThaiSortsByTheBaseCharacterFirst) {
  std::array<uint8_t, 256> weights{};
  for (size_t b = 0; b < 256; ++b) weights[b] = static_cast<uint8_t>(b);
  const uint8_t thai[] = {kCollThai, 0};
  const CollationTable* c = nullptr;
  ASSERT_EQ(dblangLoadCollationFrom(weights.data(), weights.data(), thai, "620-2533", "THAI", &c), 0);
  const struct {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"\xE0\xA1", "\xA2", -1},          // leading vowel + ko before kho: by the consonant
      {"\xE0\xA1", "\xA1", 1},           // the same consonant: the leading vowel counts
      {"\xA1\xE8", "\xA1\xE9", -1},      // tone marks
      {"\xA1\xD4", "\xA1\xD4\xE8", -1},  // a tone mark after the vowel
      {"\xA1 ", "\xA1", 0},              // trailing blanks
      {"a", "\xA1", -1},                 // a class-0 character weighs alone
  };
  for (const auto& k : cases) {
    EXPECT_EQ(dblangCompare(k.a, k.b, 0, c), k.result) << k.a << " : " << k.b;
    EXPECT_EQ(dblangCompare(k.b, k.a, 0, c), -k.result) << k.b << " : " << k.a;
  }
  const struct {
    const char* text;
    std::string form;
  } forms[] = {
      {"\xE0\xA1", "\xA1\x80\xE0\x02"},       // swapped behind the consonant
      {"\xA1\xD4\xE8", "\xA1\xD6\x80\xE8"},   // vowel merged into the marker; the tone after it
      {"\xA1\xE8", "\xA1\xE8"},               // the tone replaces the marker's 2
      {"a\xD4", "a\x80\xD6"},                 // a vowel after a class-0 character opens an element
  };
  for (const auto& f : forms) EXPECT_EQ(sortForm(f.text, c), f.form) << f.text;
}

}  // namespace

namespace {

// The default file's entries but one.
std::vector<dlcgen::CpEntry> defaultEntriesWithout(int type, const std::string& first, const std::string& second) {
  std::vector<dlcgen::SbCodePage> pages;
  std::string error;
  EXPECT_TRUE(dlcgen::readCodePages(KV_CODE_PAGE_SOURCES, &pages, &error)) << error;
  std::vector<dlcgen::CpEntry> entries = dlcgen::defaultConvmap(pages);
  std::erase_if(entries, [&](const dlcgen::CpEntry& e) {
    return e.type == type && e.first == first && e.second == second;
  });
  return entries;
}

TEST_F(CollationTest, MissingCollationIsDerivedThroughTheByteMap) {
  ASSERT_EQ(openImage(dlcgen::buildConvmap(defaultEntriesWithout(dlcgen::kCpCollation, "IBM850", "BASIC"))), 0);
  const CollationTable* latin1 = load("ISO8859-1", "BASIC");
  const CollationTable* derived = load("IBM850", "BASIC");
  ASSERT_NE(derived, nullptr);
  EXPECT_STREQ(derived->codePage, "IBM850");
  // IBM850's 0x82 is ISO8859-1's e acute; 'a' is 'a' in both.
  EXPECT_EQ(derived->caseInsensitive[0x82], latin1->caseInsensitive[0xE9]);
  EXPECT_EQ(derived->caseSensitive['a'], latin1->caseSensitive['a']);
  EXPECT_EQ(messageNumbers(), Numbers{});
}

}  // namespace

namespace {

// A collation kind with bit 0x4 weighs a double-byte character by its
// SHIFT-JIS lead byte and raw trail byte, whatever the internal code page.
TEST_F(CollationTest, ShiftJisKindsCompareThroughShiftJis) {
  ASSERT_EQ(openImage(dlcgen::buildConvmap(dlcgen::shiftJisFixture())), 0);
  drargsSet(StartupKey::CpInternal, "utf-8");
  std::array<uint8_t, 256> reversed{};
  for (size_t b = 0; b < 256; ++b) reversed[b] = static_cast<uint8_t>(255 - b);
  const uint8_t throughSjis[] = {5, 0};
  const uint8_t plain[] = {kCollWeights, 0};
  const CollationTable* sjis = nullptr;
  const CollationTable* bytes = nullptr;
  ASSERT_EQ(dblangLoadCollationFrom(reversed.data(), reversed.data(), throughSjis, "UTF-8", "SJIS", &sjis), 0);
  ASSERT_EQ(dblangLoadCollationFrom(reversed.data(), reversed.data(), plain, "UTF-8", "BYTES", &bytes), 0);
  // U+4E03 is 0x8140 and U+4E06 0x8141: the raw trail bytes decide, where
  // the reversed weights of the UTF-8 bytes would say the opposite.
  EXPECT_EQ(dblangCompare("\xE4\xB8\x83", "\xE4\xB8\x86", 0, sjis), -1);
  EXPECT_EQ(dblangCompare("\xE4\xB8\x83", "\xE4\xB8\x86", 0, bytes), 1);
  EXPECT_EQ(dblangCompare("a", "b", 0, sjis), 1);  // single bytes weigh as ever
}

}  // namespace
