// Keyword tables: abbreviations down to a row's minimum length, byte and
// folded comparison, codes and names; the longest-prefix lookup of option
// words written together behind one dash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "devevoza/support/keyword.h"

namespace {

// Sorted by folded name.
const KeywordRow kWords[] = {
    {"BUFFER", 0, 3, 1},
    {"BY", 0, 2, 2},
    {"CASE", 0, 4, 3},
    {"DEFINE", 0, 3, 4},
    {"DELETE", 0, 3, 5},
    {"DELIMITER", 0, 3, 5},
    {"\xC9T\xC9", 0, 2, 6},  // ÉTÉ
};
constexpr int kWordCount = static_cast<int>(std::size(kWords));

TEST(KeywordTable, FindsAbbreviationsDownToTheMinimumLength) {
  struct Case {
    const char* word;
    int mode;
    int code;  // 0: no row
  };
  const Case cases[] = {
      {"buf", 0, 1},         {"BUFF", 0, 1},      {"buffer", 0, 1},   {"bu", 0, 0},
      {"buffers", 0, 0},     {"buf more", 0, 1},  {"buf\tx", 0, 1},   {"", 0, 0},
      {" buf", 0, 0},        {"by", 0, 2},        {"cas", 0, 0},      {"case", 0, 3},
      {"def", 0, 4},         {"de", 0, 0},        {"dele", 0, 5},     {"zzz", 0, 0},
      {"\xE9t", 0, 6},       // folded through the ISO 8859-1 table
      {"BUF", kKwExactBytes, 1}, {"buf", kKwExactBytes, 0}, {"\xE9t", kKwExactBytes, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " mode " + std::to_string(c.mode));
    const KeywordRow* row = kwTableFind(c.word, kWords, kWordCount, c.mode);
    EXPECT_EQ(row ? row->code : 0, c.code);
  }
}

// A whole name wins over a longer name that may be abbreviated to it,
// wherever the halving first meets one of them: every slice of these rows
// that holds -W and -Wb (-Wb may be shortened to -W).
TEST(KeywordTable, AWholeNameIsNeverReadAsALongerOnesAbbreviation) {
  const KeywordRow rows[] = {
      {"-V", 0, 2, 1}, {"-W", 0, 2, 2}, {"-Wa", 0, 3, 3}, {"-Wb", 0, 2, 4}, {"-X", 0, 2, 5}, {"-Y", 0, 2, 6},
  };
  const int count = static_cast<int>(std::size(rows));
  for (int first : {0, 1}) {
    for (int end = 4; end <= count; ++end) {
      SCOPED_TRACE(std::to_string(first) + ".." + std::to_string(end));
      const KeywordRow* row = kwTableFind("-W", rows + first, end - first, kKwExactBytes);
      EXPECT_EQ(row ? row->code : 0, 2);
    }
  }
}

TEST(KeywordTable, CodesAndNames) {
  EXPECT_EQ(kwTableCode("Def", kWords, kWordCount), 4);
  EXPECT_EQ(kwTableCode("d", kWords, kWordCount), 0);
  EXPECT_STREQ(kwTableName(5, kWords, kWordCount), "DELETE");
  EXPECT_STREQ(kwTableName(99, kWords, kWordCount), "");
  EXPECT_STREQ(kwTableFindOp(5, "del", kWords, kWordCount), "DELIMITER");  // the last of the code
  EXPECT_STREQ(kwTableFindOp(5, "delete", kWords, kWordCount), "DELETE");
  EXPECT_STREQ(kwTableFindOp(5, "x", kWords, kWordCount), "");
}

// Exact option names, sorted as bytes.
const KeywordRow kOptions[] = {
    {"-1", 1, 2, 10},
    {"-R", 1, 2, 11},
    {"-RO", 1, 3, 12},
    {"-db", 2, 3, 13},
};
const KeywordTable kOptionTable{kOptions, static_cast<int>(std::size(kOptions))};

TEST(OptPrefixLookup, TakesTheLongestKnownPrefixAndLeavesTheRestBehindTheDash) {
  struct Case {
    const char* word;
    bool keep;
    int code;  // 0: no row
    const char* left;
  };
  const Case cases[] = {
      {"-1RO", false, 10, "-RO"},
      {"-RO", false, 12, ""},
      {"-R1", false, 11, "-1"},
      {"-1", false, 10, ""},
      {"-dbx", false, 13, "-x"},
      {"-1RO", true, 10, "-1RO"},
      {"-Db", false, 0, "-Db"},  // names compare as bytes
      {"-", false, 0, "-"},
      {"-zz", false, 0, "-zz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    char word[32];
    std::strcpy(word, c.word);
    char buffer[17];
    const KeywordRow* row = optPrefixLookup(word, buffer, &kOptionTable, c.keep);
    EXPECT_EQ(row ? row->code : 0, c.code);
    EXPECT_STREQ(word, c.left);
  }
}

TEST(OptPrefixLookup, AbbreviationLookupUsesTheStartupParameterTable) {
  char word[] = "-1RO";
  char buffer[17];
  startupParamTable = nullptr;
  EXPECT_EQ(utAbbrevLookup(word, buffer), nullptr);
  startupParamTable = &kOptionTable;
  const KeywordRow* first = utAbbrevLookup(word, buffer);
  const KeywordRow* second = utAbbrevLookup(word, buffer);
  startupParamTable = nullptr;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->code, 10);
  EXPECT_EQ(second->code, 12);
  EXPECT_STREQ(word, "");
}

}  // namespace
