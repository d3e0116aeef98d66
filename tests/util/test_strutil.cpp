/*
 * Runs the string helpers of util/strutil.h against fixed inputs, covering searching, trimming,
 * bounded writing, list lookup, quoting, splitting into words and naming the application. Several
 * tests hold a local table of cases and run it through one loop that puts the input text into the
 * failure message. Heap results pass through take, which copies and frees them before the
 * comparison, so a failed expectation leaks nothing. Word vectors go through split, which does the
 * same with argv_free.
 */
#include "util/strutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

// Takes ownership of a heap text; nullopt for null.
std::optional<std::string> take(char* text) {
  // Null stays apart from empty text, so a helper that returns null fails the comparison instead
  // of crashing in the std::string constructor.
  if (!text) return std::nullopt;
  std::string copy(text);
  // The text is freed with std::free, so it must come from the malloc family, and the copy has to
  // be made first.
  std::free(text);
  return copy;
}

// A hit is returned as a pointer into the searched text. "FROM" is found at offset 9, after six
// letters, a blank, the star and another blank. An empty pattern matches at the start, and "t2"
// fails because the text ends after its final "t".
TEST(StrUtil, FindNocase) {
  const char* text = "select * From t";
  EXPECT_EQ(str_find_nocase(text, "FROM"), text + 9);
  EXPECT_EQ(str_find_nocase(text, ""), text);
  EXPECT_EQ(str_find_nocase(text, "t2"), nullptr);
  EXPECT_EQ(str_find_nocase(nullptr, "x"), nullptr);
}

// Both matchers skip leading white space and return the text after the keyword and the white space
// behind it. A keyword that ends the text gives "", which is a match, while null means none. The
// exact form also compares case, so "SELECT" does not match "select" there.
TEST(StrUtil, MatchKeyword) {
  struct Case {
    const char* keyword;
    const char* text;
    bool exact;
    const char* rest;  // null: no match
  } cases[] = {
      {"select", "  SELECT  a", false, "a"},
      {"select", "  SELECT  a", true, nullptr},
      {"select", "select", true, ""},
      {"select", "selection", false, nullptr},  // must end at white space
      {"select", "sel", false, nullptr},
      {"select", "\tselect\n", false, ""},
  };
  for (const Case& c : cases) {
    const char* rest = c.exact ? str_match_keyword_exact(c.keyword, c.text)
                               : str_match_keyword(c.keyword, c.text);
    if (!c.rest)
      EXPECT_EQ(rest, nullptr) << c.text;
    else
      EXPECT_STREQ(rest, c.rest) << c.text;
  }
}

TEST(StrUtil, Trim) {
  EXPECT_STREQ(str_ltrim(" \t x "), "x ");
  EXPECT_EQ(str_ltrim(static_cast<const char*>(nullptr)), nullptr);

  struct Case {
    const char* text;
    const char* trimmed;
    int last;  // index of the returned character, -1 for null
  } cases[] = {{"ab \t\n", "ab", 1}, {"ab", "ab", 1}, {"   ", "", -1}, {"", "", -1}};
  for (const Case& c : cases) {
    // str_rtrim cuts the text in place, so each case needs its own writable copy. The string's
    // size() does not follow the cut, which is why the comparison goes through c_str().
    std::string buffer = c.text;
    char* last = str_rtrim(buffer.data());
    EXPECT_STREQ(buffer.c_str(), c.trimmed);
    // The result points at the last character kept: "ab \t\n" becomes "ab" and gives index 1.
    // Blank or empty text has no such character and gives null.
    EXPECT_EQ(last, c.last < 0 ? nullptr : buffer.data() + c.last) << c.text;
  }
  EXPECT_EQ(str_rtrim(nullptr), nullptr);
}

TEST(StrUtil, InsertNeedsRoomForBothTexts) {
  char buffer[8] = "def";
  // The new text goes in front of the old. 3 + 3 characters and the terminator take 7 of the 8
  // bytes.
  EXPECT_EQ(str_insert(buffer, sizeof buffer, "abc"), 0);
  EXPECT_STREQ(buffer, "abcdef");
  EXPECT_EQ(str_insert(buffer, sizeof buffer, "xy"), -1);  // 9 bytes needed
  EXPECT_STREQ(buffer, "abcdef");
  // The refused insert left six characters, so one more and the terminator fill the 8 bytes
  // exactly.
  EXPECT_EQ(str_insert(buffer, sizeof buffer, "x"), 0);
  EXPECT_STREQ(buffer, "xabcdef");
}

TEST(StrUtil, FormatReportsCuts) {
  char buffer[6];
  EXPECT_EQ(str_format(buffer, sizeof buffer, "%d-%s", 12, "ab"), 5);
  EXPECT_STREQ(buffer, "12-ab");
  // "12-abc" needs 7 bytes. The first five characters stay, terminated, and the result is -1
  // rather than the needed length that snprintf would give.
  EXPECT_EQ(str_format(buffer, sizeof buffer, "%d-%s", 12, "abc"), -1);
  EXPECT_STREQ(buffer, "12-ab");
  EXPECT_EQ(str_format(buffer, 0, "x"), -1);
}

TEST(StrUtil, AppendChainsAndStopsWhenFull) {
  char buffer[8];
  // The limit is one past the buffer, and the returned pointer stands on the terminator, so the
  // next append overwrites it and continues the text.
  char* end = buffer + sizeof buffer;
  char* p = str_append(buffer, end, "abc");
  p = str_append(p, end, "defg");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p, buffer + 7);
  EXPECT_STREQ(buffer, "abcdefg");
  EXPECT_EQ(str_append(p, end, "h"), nullptr);  // the terminator has no room
  EXPECT_STREQ(buffer, "abcdefg");
  // A null position passes through, so a chain of appends can be checked once, at its end.
  EXPECT_EQ(str_append(nullptr, end, "h"), nullptr);
}

// Positions count from 1, and 0 means not found. Blanks before an item are skipped but those after
// it belong to it, so "bc" does not equal the item "bc ". Empty items count too: "" is item 2 of
// "a,,b".
TEST(StrUtil, ListIndex) {
  struct Case {
    const char* list;
    const char* word;
    int index;
  } cases[] = {
      {" a, bc ,c", "a", 1},  {" a, bc ,c", "bc", 0},  // trailing blank
      {" a, bc ,c", "c", 3},  {" a, bc ,c", "b", 0},
      {"a,,b", "", 2},        {"a,b", "B", 0},          // exact comparison
      {nullptr, "a", 0},      {"a", nullptr, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(list_index(c.list, c.word), c.index)
        << (c.list ? c.list : "(null)") << " / " << (c.word ? c.word : "(null)");
}

// The length is applied before the quotes are looked at: with length 5, "abc" in quotes followed
// by x loses the x and then counts as quoted. A pair is removed when both ends hold the same quote
// and there are at least two characters.
TEST(StrUtil, DuplicatesWithOdbcLengths) {
  struct Case {
    const char* text;
    long length;
    const char* plain;     // StrDupLen
    const char* unquoted;  // StrDupLenUnquoted
  } cases[] = {
      {"abcdef", 3, "abc", "abc"},
      {"'abc'", UTIL_NTS, "'abc'", "abc"},
      {"\"abc\"x", 5, "\"abc\"", "abc"},
      {"'abc\"", UTIL_NTS, "'abc\"", "'abc\""},  // different quotes
      {"'", UTIL_NTS, "'", "'"},                 // one character
      {"''", UTIL_NTS, "''", ""},
      {"abc", -1, "", ""},                       // negative, not NTS: empty
      {nullptr, 5, "", ""},
  };
  for (const Case& c : cases) {
    char* result = nullptr;
    EXPECT_EQ(StrDupLen(&result, c.text, c.length), 0);
    EXPECT_EQ(take(result), c.plain) << (c.text ? c.text : "(null)");
    EXPECT_EQ(StrDupLenUnquoted(&result, c.text, c.length), 0);
    EXPECT_EQ(take(result), c.unquoted) << (c.text ? c.text : "(null)");
  }
}

TEST(StrUtil, AddQuotesAndUnquote) {
  EXPECT_EQ(take(str_addquotes("ab", UTIL_NTS, '"')), "\"ab\"");
  EXPECT_EQ(take(str_addquotes("abc", 2, '\'')), "'ab'");
  // A blank as the quote character means no quoting. Null text still gets its pair of quotes, as
  // if it were empty.
  EXPECT_EQ(take(str_addquotes("ab", UTIL_NTS, ' ')), "ab");
  EXPECT_EQ(take(str_addquotes(nullptr, UTIL_NTS, '"')), "\"\"");

  struct Case {
    const char* text;
    long length;
    char quote;
    const char* result;
  } cases[] = {
      {"'x'", UTIL_NTS, '\'', "x"},  {"'", UTIL_NTS, '\'', "'"},
      {"'x'", UTIL_NTS, '"', "'x'"}, {"'x'", UTIL_NTS, ' ', "'x'"},
      {"'x'y", 3, '\'', "x"},        {"'x", UTIL_NTS, '\'', "'x"},
      {nullptr, UTIL_NTS, '\'', ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(take(str_unquote(c.text, c.length, c.quote)), c.result)
        << (c.text ? c.text : "(null)") << " quote " << c.quote;
}

std::vector<std::string> split(const char* text) {
  int count = -1;
  char** argv = nullptr;
  EXPECT_EQ(str_to_argv(text, &count, &argv), 0);
  std::vector<std::string> words;
  for (int i = 0; i < count; ++i) words.emplace_back(argv[i]);
  // The vector ends with a null slot after its count words, as argv does in main. The words are
  // copied out before argv_free, since the vector must not be read after it.
  EXPECT_EQ(argv[count], nullptr);
  argv_free(argv);
  return words;
}

TEST(StrUtil, ToArgvQuoting) {
  using Words = std::vector<std::string>;
  struct Case {
    const char* text;
    Words words;
  } cases[] = {
      {R"(a "b c" 'd\'e')", {"a", "b c", "d'e"}},
      {"  \tx\t y  ", {"x", "y"}},
      {"", {}},
      {"   ", {}},
      {R"('' "")", {"", ""}},                 // empty quoted stretches are words
      {R"(a"b c"d)", {"ab cd"}},              // quotes join into the word
      {R"("it's" 'say "hi"')", {"it's", "say \"hi\""}},
      {R"(a\\b c\d e\ f)", {"a\\b", "c\\d", "e\\", "f"}},
      {R"(\"a b\")", {"\"a", "b\""}},
      {R"("open quote)", {"open quote"}},
      {"end\\", {"end\\"}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.text), c.words) << c.text;
}

TEST(StrUtil, ToArgvGrowsAndKeepsLongWords) {
  std::string many;  // more words than the array's first slots and one growth
  for (int i = 0; i < 23; ++i) many += "w" + std::to_string(i) + " ";
  const std::vector<std::string> words = split(many.c_str());
  ASSERT_EQ(words.size(), 23u);
  // The last word is checked as well as the count, so words lost or mixed up while the array grows
  // would show.
  EXPECT_EQ(words[22], "w22");

  const std::string long_word(5000, 'q');
  const std::string text = "x '" + long_word + "' y";
  EXPECT_EQ(split(text.c_str()), (std::vector<std::string>{"x", long_word, "y"}));
}

TEST(StrUtil, ToArgvNullText) {
  int count = 7;
  // Both outputs start with values that are neither zero nor null, so the checks below prove that
  // the failing call resets them.
  char** argv = reinterpret_cast<char**>(&count);
  EXPECT_EQ(str_to_argv(nullptr, &count, &argv), -1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(argv, nullptr);
}

// The name is the part after the last slash, cut at its last dot or, without a dot, at the first
// blank, and then put in upper case. An empty part gives "Unknown".
TEST(StrUtil, AppNameFromProgram) {
  struct Case {
    const char* program;
    const char* name;
  } cases[] = {
      {"/usr/bin/isql", "ISQL"},
      {"/opt/app/report.bin", "REPORT"},
      {"myapp", "MYAPP"},
      {"./tool.v2.exe", "TOOL.V2"},  // to the last dot
      {"/opt/my app/run job", "RUN"},  // no dot: to the first blank
      {"/usr/bin/", "Unknown"},
      {"", "Unknown"},
      {"/bin/stra\xC3\x9F" "e", "STRA\xC3\x9F" "E"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(app_name_from_program(c.program), c.name) << c.program;

  // At most 254 bytes, cut between characters.
  EXPECT_EQ(app_name_from_program(std::string(300, 'a')), std::string(254, 'A'));
  const std::string accented = "a" + [] {
    std::string s;
    for (int i = 0; i < 200; ++i) s += "\xC3\xA9";  // é
    return s;
  }();
  // The 401 bytes are one "a" and 200 two-byte letters. 1 + 126 * 2 = 253 bytes fit, and one more
  // letter would end at 255, past the limit, so byte 254 stays unused.
  const std::string name = app_name_from_program(accented);
  EXPECT_EQ(name.size(), 253u);
  EXPECT_EQ(name.substr(0, 3), "A\xC3\x89");  // É
}

TEST(StrUtil, GetAppNameIsComputedOnce) {
  const char* first = GetAppName();
  ASSERT_NE(first, nullptr);
  EXPECT_STRNE(first, "");
  // This compares pointers, not text: the second call must return the very same string.
  EXPECT_EQ(GetAppName(), first);
  // The program alone names the application, whatever its arguments.
  EXPECT_STREQ(first, "TEST_UTIL");
}

}  // namespace
