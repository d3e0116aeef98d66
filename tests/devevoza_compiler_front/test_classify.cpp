// Keyword classification: the generated table's shape, every abbreviation of
// every keyword, synonyms, reserved numbers, punctuation and dates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devevoza/compiler/front/classify.h"
#include "devevoza/support/keyword_table.h"
#include "front_fixture.h"

namespace dvztest {
namespace {

using ClassifyTest = FrontTest;

// The comparison is strict, so it rules out equal names as well as a wrong order.
TEST_F(ClassifyTest, TheTableHasItsRowsSortedByText) {
  ASSERT_EQ(kKeywordTable.count, kKeywordRowCount);
  int kinds[4] = {0, 0, 0, 0};
  for (int i = 0; i < kKeywordTable.count; ++i) {
    const KeywordRow& row = kKeywordTable.rows[i];
    // The kind is used as an index and must lie between 0 and 3. The three counts below add up to
    // 1506 rows.
    ++kinds[row.kind];
    if (i > 0) {
      EXPECT_LT(std::strcmp(kKeywordTable.rows[i - 1].name, row.name), 0) << row.name;
    }
  }
  EXPECT_EQ(kinds[kKeywordKindKeyword], 1456);
  EXPECT_EQ(kinds[kKeywordKindInternal], 32);
  EXPECT_EQ(kinds[kKeywordKindPunctuation], 18);
}

// Every prefix from the shortest abbreviation to the whole text finds the
// row's number, in either case; one character less never does.
TEST_F(ClassifyTest, EveryAbbreviationOfEveryRowFindsItsNumber) {
  for (int i = 0; i < kKeywordTable.count; ++i) {
    const KeywordRow& row = kKeywordTable.rows[i];
    std::string name = row.name;
    for (size_t n = row.minLength; n <= name.size(); ++n) {
      std::string word = name.substr(0, n);
      // A prefix that is another row's whole name is that row (FULL-WIDTH).
      const KeywordRow* found = kwTableFind(word.c_str(), kKeywordTable.rows, kKeywordTable.count, 0);
      // Rows are compared by address, and the skip applies just when the other row's name equals
      // the word in full; a mere abbreviation of another row still has to give this row's number.
      if (found != nullptr && found != &row && word == found->name) continue;
      EXPECT_EQ(cmpKeywordCode(word.c_str()), row.code) << word;
      // The cast to unsigned char matters because tolower is undefined for negative values other
      // than EOF.
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(cmpKeywordCode(word.c_str()), row.code) << word;
    }
    if (row.minLength > 1) {
      std::string shorter = name.substr(0, row.minLength - 1u);
      // The shorter word may well find some other row, so the test is that it does not find this
      // one: "subst" gives 1029 while "substr" gives 1028.
      EXPECT_NE(kwTableFind(shorter.c_str(), kKeywordTable.rows, kKeywordTable.count, 0), &row)
          << shorter << " of " << name;
    }
  }
}

// Synonyms share a number, as "sum" and "total" do with 1160; one-character punctuation has its
// ASCII code, such as 43 for the plus sign; and a word that is unknown or too short gives 0, as
// "ab" does beside "abs".
TEST_F(ClassifyTest, KeywordCases) {
  struct Case {
    const char* word;
    int code;
  } cases[] = {
      {"subst", 1029},   {"substi", 1029},   {"substr", 1028},  {"substring", 1028},
      {"SUM", 1160},     {"total", 1160},    {"max", 1162},     {"maximum", 1162},
      {"form", 6075},    {"forma", 6075},    {"user", 6093},    {"userid", 6093},
      {"length", 1025},  {"character_length", 1025},            {"ge", 1031},
      {"yes", 981},      {"true", 981},      {"no", 982},       {"false", 982},
      {"abs", 3464},     {"ab", 0},         {"attr", cmpKeywordCode("attr-space")},          {"no-undo", 6311}, {"each", 6003},
      {"raw", 1197},     {"keyword-all", 3166},                 {"_trace", 6058},
      {"+", 43},         {"<=", 1033},       {"^", 94},         {"zzz", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(cmpKeywordCode(c.word), c.code) << c.word;
  EXPECT_EQ(cmpKeywordCode("def"), cmpKeywordCode("define"));
  EXPECT_EQ(cmpKeywordCode("de"), 0);
}

// A reserved keyword can never be a name; an unreserved one can.
TEST_F(ClassifyTest, ReservedWordsLieAboveTheNameRange) {
  struct Case {
    const char* word;
    bool reserved;
  } cases[] = {{"format", true}, {"for", true}, {"select", true}, {"absolute", false},
               {"count", false}, {"date", false}};
  for (const Case& c : cases) {
    int code = cmpKeywordCode(c.word);
    EXPECT_EQ(code >= kFirstReservedToken && code <= kLastReservedToken, c.reserved) << c.word;
    // Lying outside the reserved range is not enough for a name: its code must also reach the
    // first unreserved number.
    if (!c.reserved) {
      EXPECT_GE(code, kFirstUnreservedToken) << c.word;
    }
  }
}

// Slashes, or two dots, make a date (984), while dashes or a single dot leave a number (991). With
// 12345.1.1 the five-digit first part keeps it a number despite its two dots.
TEST_F(ClassifyTest, ScannedTokensTakeKeywordAndDateCodes) {
  struct Case {
    const char* text;
    const char* codes;
  } cases[] = {
      {"DISPLAY cust", "6083:DISPLAY 1000:cust"},
      {"12/31/99 1.1.99 12-31-99 1.5 123.4.5", "984:12/31/99 984:1.1.99 991:12-31-99 991:1.5 991:123.4.5"},
      {"/a 1/2 12345.1.1 - +", "1000:/a 984:1/2 991:12345.1.1 45:- 43:+"},
      {"yes no", "981:yes 982:no"},
  };
  for (const Case& c : cases) {
    reset_front();
    Scan out = scan(c.text);
    // Classification changes tokens in place, so the record points at the fixture's buffers and
    // not at the copies in the scan result. Those copies are refreshed afterwards, up to the count
    // the record then holds.
    TokenRecord record{tokens_.data(), attrs_.data(), static_cast<int>(out.tokens.size())};
    cmpClassifyTokens(&record);
    out.tokens.assign(tokens_.begin(), tokens_.begin() + record.count);
    EXPECT_EQ(dump(out), c.codes) << c.text;
  }
}

}  // namespace
}  // namespace dvztest
