// The 4GL's string functions: INDEX and R-INDEX, MATCHES, LIKE, LOOKUP,
// ENTRY, TRIM, replacements, "!" lists, string attributes and the number
// formatters; scratch memory running out.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "code_pages.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/text_4gl.h"
#include "runtime_fixture.h"

namespace KV_TEST_FILE_ID {

using dvztest::Cp;
using dvztest::SessionCodePage;
using dvztest::TestHeap;
using dvztest::utf8;

const std::string kWide = "\x82\xA0";      // a double-byte character
const std::string kPipeTrail = "\x82|";    // its trail byte is "|"
const std::string kLeadTrail = "\x82\x82"; // its trail byte looks like a lead

// Collects the first argument of each recorded "msgn" call, in call order. The tests compare the
// whole list, so a message raised twice fails as surely as one that is absent.
std::vector<int64_t> messages() {
  std::vector<int64_t> numbers;
  for (const auto& call : dvzfake::calls_of("msgn")) numbers.push_back(std::get<int64_t>(call.args.at(0)));
  return numbers;
}

// Tests may starve the session pool without undoing it themselves, because the tear-down gives it
// back its normal state even after a failed assertion.
class Text4gl : public dvztest::RuntimeTest {
 protected:
  // The session pool starts empty and gets nothing from the heap.
  void exhaustSessionPool() {
    poolReset(&sessionPool);
    poolInit(&sessionPool, 0);
    // Both halves are needed: an empty pool alone could still grow from the heap, and a refusing
    // heap alone would not stop a pool that already holds blocks.
    TestHeap::refuse = true;
  }
  void TearDown() override {
    // The refusal is lifted first, so that neither the pool set-up nor the base class's tear-down
    // runs against a refusing heap.
    TestHeap::refuse = false;
    poolReset(&sessionPool);
    poolInit(&sessionPool, 0);
    RuntimeTest::TearDown();
  }
};

// Positions are 1-based and 0 means not found, which is also the answer for an empty search text.
TEST_F(Text4gl, IndexAndRIndexCountCharacters) {
  struct Case {
    Cp cp;
    std::string text;
    std::string search;
    int caseSensitive;
    int index;
    int rindex;
  };
  // Positions count characters, not bytes: in kWide + "xA" + kWide + "x" the two "x" are bytes 3
  // and 7 but characters 2 and 5. With kLeadTrail twice, the four equal bytes also match across
  // the middle, yet only characters 1 and 2 count.
  const Case cases[] = {
      {Cp::None, "abc", "B", 0, 2, 2},
      {Cp::None, "abc", "B", 1, 0, 0},
      {Cp::None, "abc", "", 0, 0, 0},
      {Cp::None, "abc", "", 1, 0, 0},
      {Cp::None, "abcabc", "bc", 1, 2, 5},
      {Cp::None, "ab", "abc", 1, 0, 0},
      {Cp::Latin1, "x\xE9y", "\xC9", 0, 2, 2},
      {Cp::DoubleByte, kWide + "x", "x", 1, 2, 2},
      {Cp::DoubleByte, kWide + "xA" + kWide + "x", "X", 0, 2, 5},
      // Matches that start inside a character do not count.
      {Cp::DoubleByte, "\x82" "AA", "AA", 1, 0, 0},
      {Cp::DoubleByte, "\x82" "AA", "A", 1, 2, 2},
      {Cp::DoubleByte, kPipeTrail + "|", "|", 1, 2, 2},
      {Cp::DoubleByte, kLeadTrail + kLeadTrail, "\x82\x82", 1, 1, 2},
      {Cp::Utf8, utf8(0xE9) + "x" + utf8(0xE9), "X", 0, 2, 2},
      {Cp::Utf8, "a" + utf8(0xC9) + "b" + utf8(0xE9), utf8(0xE9), 0, 2, 4},
      {Cp::Utf8, "a" + utf8(0xC9) + "b" + utf8(0xE9), utf8(0xE9), 1, 4, 4},
      {Cp::Utf8, utf8(0xFF21) + utf8(0xFF41), utf8(0xFF41), 0, 1, 2},
  };
  for (const Case& c : cases) {
    SessionCodePage page(c.cp);
    // The functions get writable copies, since a search that ignores case may change both texts in
    // place.
    std::string text = c.text;
    std::string search = c.search;
    EXPECT_EQ(utStrIndex(text.data(), search.data(), c.caseSensitive), c.index)
        << cp_name(c.cp) << " " << c.text << " / " << c.search;
    // Copied afresh, or the reverse search would run on texts that the forward search had already
    // upper-cased.
    text = c.text;
    search = c.search;
    EXPECT_EQ(utStrRIndex(text.data(), search.data(), c.caseSensitive), c.rindex)
        << cp_name(c.cp) << " " << c.text << " / " << c.search;
  }
  EXPECT_TRUE(messages().empty());
}

// The change in place is part of the behaviour here: callers must pass writable memory and cannot
// count on the old spelling afterwards. The search text is "B" from then on, so the UTF-8 half
// still has to fold "abc" to find it.
TEST_F(Text4gl, CaseInsensitiveIndexUpperCasesTheCallersTexts) {
  char text[] = "abc";
  char search[] = "b";
  EXPECT_EQ(utStrIndex(text, search, 0), 2);
  EXPECT_STREQ(text, "ABC");
  EXPECT_STREQ(search, "B");
  // In UTF-8 the texts are searched through copies.
  SessionCodePage page(Cp::Utf8);
  char utf8Text[] = "abc";
  EXPECT_EQ(utStrIndex(utf8Text, search, 0), 2);
  EXPECT_STREQ(utf8Text, "abc");
}

TEST_F(Text4gl, Utf8IndexWithoutScratchMemory) {
  SessionCodePage page(Cp::Utf8);
  exhaustSessionPool();
  char text[] = "abc";
  char search[] = "B";
  // With memory the answer would be 2. Failure gives the same 0 as a search that finds nothing, so
  // only the message tells the two apart.
  EXPECT_EQ(utStrIndex(text, search, 0), 0);
  EXPECT_EQ(utStrRIndex(text, search, 0), 0);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgOutOfMemory, kMsgOutOfMemory}));
}

TEST_F(Text4gl, Utf8IndexOfATextThatFillsItsCopy) {
  SessionCodePage page(Cp::Utf8);
  // 40000 bytes upper-case into the largest copy, which they fill: the
  // search goes on in what the copy holds.
  std::string text(40000, 'a');
  // The two marks lie at either side of the cut: "b" is character 11, well inside the copy, and
  // "c" is character 39991, beyond what the copy holds.
  text[10] = 'b';
  text[39990] = 'c';
  std::string search = "B";
  EXPECT_EQ(utStrIndex(text.data(), search.data(), 0), 11);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgTextTooLong}));
  // Clears the recorded calls, so that the next check sees the message of the second search alone.
  dvzfake::reset();
  search = "c";
  // The "c" is in the text but not in the copy, so a 0 that comes with this message does not prove
  // that the character is absent.
  EXPECT_EQ(utStrIndex(text.data(), search.data(), 0), 0);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgTextTooLong}));
}

// In a pattern "*" stands for any run of characters, even an empty one, "." for exactly one, and
// "~" makes the next character literal. The pattern must cover the whole text, so "a." fails on
// "abc".
TEST_F(Text4gl, Matches) {
  struct Case {
    Cp cp;
    std::string text;
    std::string pattern;
    int caseSensitive;
    int result;
  };
  // "*ab" on "aab" needs a second try: with an empty run for "*", the "a" fits but "b" meets the
  // second "a", so the run must grow to one character. "?" has no special meaning, which is why
  // "*b?d" fails on "abcbd". "~" before kWide covers both of its bytes.
  const Case cases[] = {
      {Cp::None, "abc", "a*", 0, 1},   {Cp::None, "abc", "*c", 0, 1},    {Cp::None, "abc", "a.c", 0, 1},
      {Cp::None, "abc", "*", 0, 1},    {Cp::None, "abc", "***", 0, 1},   {Cp::None, "abc", "a.", 0, 0},
      {Cp::None, "ac", "a*c", 0, 1},   {Cp::None, "", "*", 0, 1},        {Cp::None, "", ".", 0, 0},
      {Cp::None, "*", "~*", 0, 1},     {Cp::None, "a", "~*", 0, 0},      {Cp::None, "a.c", "a~.c", 0, 1},
      {Cp::None, "abc", "a~.c", 0, 0}, {Cp::None, "ABC", "abc", 0, 1},   {Cp::None, "ABC", "abc", 1, 0},
      {Cp::None, "abcbd", "*b?d", 0, 0}, {Cp::None, "abcd", "*b.d", 0, 1}, {Cp::None, "aXbXc", "a*X*c", 1, 1},
      {Cp::None, "aab", "*ab", 0, 1},  {Cp::None, "abc", "abcd", 0, 0},
      {Cp::DoubleByte, kWide + "x", ".x", 0, 1},
      {Cp::DoubleByte, kPipeTrail, "*|", 0, 0},
      {Cp::DoubleByte, kWide + kWide, "~" + kWide + "*", 0, 1},
      // Multi-byte characters fold even when single-byte ones may not.
      {Cp::Utf8, utf8(0xE9) + "b", utf8(0xC9) + "b", 1, 1},
      {Cp::Utf8, utf8(0xE9) + "b", utf8(0xC9) + "B", 1, 0},
      {Cp::Utf8, utf8(0x3042) + utf8(0xFF41), ".*" + utf8(0xFF21), 0, 1},
  };
  for (const Case& c : cases) {
    SessionCodePage page(c.cp);
    EXPECT_EQ(utStrMatches(c.text.c_str(), c.pattern.c_str(), c.caseSensitive), c.result)
        << cp_name(c.cp) << " " << c.text << " / " << c.pattern;
  }
  // With a last argument of 1 the "#" that opens the pattern is not looked for in the text; with 0
  // it is an ordinary character that the text must contain.
  EXPECT_EQ(utStrMatchesNoCase("ABC", "#a*", 1), 1);
  EXPECT_EQ(utStrMatchesNoCase("ABC", "#a*", 0), 0);
  EXPECT_EQ(utStrMatchesNoCase("#ABC", "#a*", 0), 1);
}

// The text has no "b", so the match must fail, but a matcher that retried every earlier "*" would
// try a huge number of ways to share 2000 letters among the stars. No time is measured: such a
// matcher would show up as a test that hangs.
TEST_F(Text4gl, MatchesDoesNotBlowUpOnManyStars) {
  std::string text(2000, 'a');
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "*a";
  pattern += "*b";
  EXPECT_EQ(utStrMatches(text.c_str(), pattern.c_str(), 0), 0);
}

// "%" stands for any run and "_" for one character. The result has three values: 1 for a match, 0
// for none and -1 for a pattern in error, so callers must not test it as a plain truth value.
TEST_F(Text4gl, Like) {
  struct Case {
    Cp cp;
    std::string text;
    std::string pattern;
    char escape;
    int caseSensitive;
    int result;
  };
  // An escape of 0 means that there is none, so the backslash in "a\b" is then plain text. With an
  // escape set, it may precede "%", "_" or itself.
  const Case cases[] = {
      {Cp::None, "abc", "a%", 0, 0, 1},       {Cp::None, "abc", "_b_", 0, 0, 1},
      {Cp::None, "abc", "%", 0, 0, 1},        {Cp::None, "", "%", 0, 0, 1},
      {Cp::None, "abc", "a_", 0, 0, 0},       {Cp::None, "abc", "%c", 0, 0, 1},
      {Cp::None, "ABC", "a%", 0, 0, 1},       {Cp::None, "ABC", "a%", 0, 1, 0},
      {Cp::None, "a%", "a\\%", '\\', 0, 1},   {Cp::None, "ab", "a\\%", '\\', 0, 0},
      {Cp::None, "a%x", "a\\%", '\\', 0, 0},  {Cp::None, "a_", "a\\_", '\\', 0, 1},
      {Cp::None, "a\\", "a\\\\", '\\', 0, 1}, {Cp::None, "a\\b", "a\\b", 0, 0, 1},
      {Cp::DoubleByte, kWide + "b", "_b", 0, 0, 1},
      // A case-sensitive LIKE leaves multi-byte characters unfolded too.
      {Cp::Utf8, utf8(0xE9), utf8(0xC9), 0, 0, 1},
      {Cp::Utf8, utf8(0xE9), utf8(0xC9), 0, 1, 0},
  };
  for (const Case& c : cases) {
    SessionCodePage page(c.cp);
    EXPECT_EQ(utStrLike(c.text.c_str(), c.pattern.c_str(), c.escape, c.caseSensitive), c.result)
        << cp_name(c.cp) << " " << c.text << " / " << c.pattern;
  }
  EXPECT_TRUE(messages().empty());
  // An escape before anything else is an error wherever the match reaches it.
  const char* misused[] = {"a\\b", "%\\b", "a\\"};
  for (const char* pattern : misused) {
    // Each pattern must raise its own single message, so the calls of the one before are dropped.
    dvzfake::reset();
    EXPECT_EQ(utStrLike("ab", pattern, '\\', 0), -1) << pattern;
    EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgLikeEscape})) << pattern;
  }
}

// Both functions number entries from 1. A lookup answers 0 for an item that is not in the list,
// and fetching an entry number outside the list gives -1, which keeps it apart from an empty entry
// of length 0.
TEST_F(Text4gl, LookupAndEntry) {
  struct Lookup {
    Cp cp;
    std::string item;
    std::string list;
    int caseSensitive;
    std::string delimiter;
    int result;
  };
  // Whole entries are compared, so "b" in "ab,b" is entry 2, and an empty item finds the empty
  // entry of "a,,c". With an empty delimiter the list is one entry, commas included.
  const Lookup lookups[] = {
      {Cp::None, "b", "a,b,c", 0, ",", 2},   {Cp::None, "B", "a,b,c", 0, ",", 2},
      {Cp::None, "B", "a,b,c", 1, ",", 0},   {Cp::None, "", "a,,c", 0, ",", 2},
      {Cp::None, "x", "a,b,c", 0, ",", 0},   {Cp::None, "b", "ab,b", 0, ",", 2},
      {Cp::None, "a,b", "a,b", 0, "", 1},
      {Cp::DoubleByte, "x", kPipeTrail + "|x", 0, "|", 2},
      {Cp::Utf8, utf8(0xC9), "a;" + utf8(0xE9), 0, ";", 2},
      {Cp::Utf8, "b", "a" + utf8(0x3042) + "b", 0, utf8(0x3042), 2},
  };
  for (const Lookup& c : lookups) {
    SessionCodePage page(c.cp);
    EXPECT_EQ(utListLookupV(c.item.c_str(), c.item.size(), c.list.c_str(), c.caseSensitive, c.delimiter.c_str()),
              c.result)
        << cp_name(c.cp) << " " << c.item << " in " << c.list;
  }
  EXPECT_EQ(utListLookupText("c", "a.b.c", 0, '.'), 3);

  struct Entry {
    Cp cp;
    int n;
    std::string list;
    std::string delimiter;
    size_t size;
    int length;
    std::string entry;
  };
  // The size includes the terminator: 4 bytes take "abc" of "abcdef". In 3 bytes, "a" and kWide
  // would need 4 with the terminator, so the double-byte character is dropped whole and the length
  // is 1.
  const Entry entries[] = {
      {Cp::None, 3, "a,b", ",", 8, -1, ""},
      {Cp::None, 0, "a,b", ",", 8, -1, ""},
      {Cp::None, 2, "a,,c", ",", 8, 0, ""},
      {Cp::None, 2, "a,bc,d", ",", 8, 2, "bc"},
      {Cp::None, 1, "abcdef", ",", 4, 3, "abc"},  // cut to the output
      {Cp::DoubleByte, 2, kPipeTrail + "|y", "|", 8, 1, "y"},
      {Cp::DoubleByte, 1, kPipeTrail + "|y", "|", 8, 2, kPipeTrail},
      {Cp::DoubleByte, 1, "a" + kWide + ",", ",", 3, 1, "a"},  // never half a character
      {Cp::Utf8, 3, "a" + utf8(0xE9) + "b" + utf8(0xE9) + "c", utf8(0xE9), 8, 1, "c"},
      {Cp::Utf8, 1, "a" + utf8(0x3042), ",", 4, 1, "a"},
  };
  for (const Entry& c : entries) {
    SessionCodePage page(c.cp);
    // The block has exactly the size passed on, so a write past it leaves the allocation, where a
    // memory checker can see it.
    auto out = std::make_unique<char[]>(c.size);
    EXPECT_EQ(utEntryGetMb(out.get(), c.size, c.n, c.list.c_str(), c.delimiter.c_str()), c.length)
        << cp_name(c.cp) << " " << c.n << " of " << c.list;
    if (c.length >= 0) {
      EXPECT_EQ(std::string(out.get()), c.entry);
    }
    // utEntryGet takes a single char as its delimiter, so it can repeat only the cases whose
    // delimiter is one byte, and must then agree with utEntryGetMb.
    if (c.delimiter.size() == 1) {
      EXPECT_EQ(utEntryGet(out.get(), c.size, c.n, c.list.c_str(), c.delimiter[0]), c.length);
      if (c.length >= 0) {
        EXPECT_EQ(std::string(out.get()), c.entry);
      }
    }
  }
}

// The set is a list of characters, each of which may be trimmed in any order: "xy" empties "xyx".
// The left trim takes a constant text and returns where the rest starts, while the right trim
// shortens the text itself and returns its new end.
TEST_F(Text4gl, Trim) {
  struct Case {
    Cp cp;
    std::string text;
    std::string set;
    int fold;
    std::string left;   // what the left trim leaves
    std::string right;  // what the right trim leaves
  };
  // Trimming on the right must know where characters start: in "||" + kPipeTrail + "||" the last
  // two bars go, but the third from the end is a trail byte and stays.
  const Case cases[] = {
      {Cp::None, "  ab  ", " ", 0, "ab  ", "  ab"},
      {Cp::None, "aAbaA", "A", 1, "baA", "aAb"},
      {Cp::None, "aAbaA", "A", 0, "aAbaA", "aAba"},
      {Cp::None, "xyx", "xy", 0, "", ""},
      {Cp::Latin1, "\xE9" "b\xC9", "\xC9", 1, "b\xC9", "\xE9" "b"},
      {Cp::DoubleByte, "||" + kPipeTrail + "||", "|", 0, kPipeTrail + "||", "||" + kPipeTrail},
      {Cp::DoubleByte, kWide + "a" + kWide, kWide, 0, "a" + kWide, kWide + "a"},
      {Cp::Utf8, utf8(0xE9) + "x" + utf8(0xE9), utf8(0xC9), 1, "x" + utf8(0xE9), utf8(0xE9) + "x"},
      {Cp::Utf8, utf8(0xE9) + "x" + utf8(0xE9), utf8(0xE9), 0, "x" + utf8(0xE9), utf8(0xE9) + "x"},
      {Cp::Utf8, utf8(0x3042) + "a", utf8(0x3042) + "A", 1, "", ""},
      {Cp::Utf8, utf8(0x3042) + "ab", "A", 1, utf8(0x3042) + "ab", utf8(0x3042) + "ab"},
  };
  for (const Case& c : cases) {
    SessionCodePage page(c.cp);
    const char* left = utStrTrimLeftSet(c.text.c_str(), c.set.c_str(), c.fold);
    // Null reports a failure, and building a string from it would be undefined, so the test stops
    // here.
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(std::string(left), c.left) << cp_name(c.cp) << " " << c.text;
    std::string text = c.text;
    char* end = utStrTrimRightSet(text.data(), text.size(), c.set.c_str(), c.fold);
    ASSERT_NE(end, nullptr);
    // Read through c_str() because the trim only puts a terminator into the buffer; the string
    // object still has its old size.
    EXPECT_EQ(std::string(text.c_str()), c.right) << cp_name(c.cp) << " " << c.text;
    EXPECT_EQ(end, text.data() + c.right.size());
  }
  char blanks[] = "ab  ";
  EXPECT_EQ(utStrTrimRight(blanks), 2u);
  EXPECT_STREQ(blanks, "ab");
  EXPECT_TRUE(messages().empty());
}

// Folding a multi-byte character needs scratch memory. Without it both trims return null, not an
// untrimmed text, so callers must check before they use the result.
TEST_F(Text4gl, TrimWithoutScratchMemory) {
  SessionCodePage page(Cp::Utf8);
  exhaustSessionPool();
  const std::string text = utf8(0xE9) + "x";
  EXPECT_EQ(utStrTrimLeftSet(text.c_str(), utf8(0xC9).c_str(), 1), nullptr);
  std::string right = "x" + utf8(0xE9);
  EXPECT_EQ(utStrTrimRightSet(right.data(), right.size(), utf8(0xC9).c_str(), 1), nullptr);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgNoScratch, kMsgNoScratch}));
  // Single-byte characters need no scratch memory.
  EXPECT_STREQ(utStrTrimLeftSet("aab", "A", 1), "b");
}

TEST_F(Text4gl, Replacements) {
  {
    SessionCodePage page(Cp::DoubleByte);
    char text[] = "\x82|a|";
    EXPECT_EQ(utStrReplaceChar(text, '|', '/'), 1);
    EXPECT_STREQ(text, "\x82|a/");
  }
  struct Case {
    Cp cp;
    std::string text;
    size_t size;
    std::string result;
  };
  // The two lists run in parallel and end with a null pointer. In "a-b--c" the pair "--" becomes
  // "=" and not two "+-", and the "-" inside an inserted "+-" is not replaced again.
  const char* from[] = {"--", "-", "ab", nullptr};
  const char* to[] = {"=", "+-", "", nullptr};
  // The size counts the terminator. "a-b-c" takes 6 bytes and one replacement makes it 7, which
  // just fits; the next would need 8. A lone "-" in 2 bytes stays, as "+-" needs 3.
  const Case cases[] = {
      {Cp::None, "a-b--c", 16, "a+-b=c"},
      {Cp::None, "a-b-c", 7, "a+-b-c"},  // the second would pass the size: replacing stops
      {Cp::None, "xaby", 8, "xy"},
      {Cp::None, "-", 2, "-"},
      {Cp::DoubleByte, "\x82-a-", 8, "\x82-a+-"},  // "-" as a trail byte stays
  };
  for (const Case& c : cases) {
    SessionCodePage page(c.cp);
    std::vector<char> buffer(c.size, '#');
    std::memcpy(buffer.data(), c.text.c_str(), c.text.size() + 1);
    // The second argument is the end of the present text, where its terminator stands, and the
    // result is the end after replacing.
    char* end = utStrReplaceList(buffer.data(), buffer.data() + c.text.size(), c.size, from, to);
    EXPECT_EQ(std::string(buffer.data()), c.result) << c.text;
    EXPECT_EQ(end, buffer.data() + c.result.size()) << c.text;
  }
}

TEST_F(Text4gl, PlainComparesAndSmallTests) {
  EXPECT_EQ(utStrCmp("a", "a"), 0);
  // Bytes compare as unsigned: as a signed char 0xE9 would be negative and sort before "z".
  EXPECT_EQ(utStrCmp("\xE9", "z"), 1);
  EXPECT_EQ(utStrCmp("a", "ab"), -1);
  // Despite the name, 0 means equal and 1 different, as with a compare.
  EXPECT_EQ(utStrEqNoCase("abc", "ABC"), 0);
  EXPECT_EQ(utStrEqNoCase("abc", "ABCD"), 1);
  {
    SessionCodePage page(Cp::Utf8);
    EXPECT_EQ(utStrEqNoCase(utf8(0xE9).c_str(), utf8(0xC9).c_str()), 1);  // codes, unfolded
  }
  EXPECT_EQ(utCountLeading('0', "007"), 2);
  EXPECT_EQ(utCountLeading('0', ""), 0);
  struct Pair {
    int ch;
    int partner;
  };
  // The mapping goes one way: "&" leads to "@", but "@" itself has no partner and gives 0, as does
  // any other character without one.
  const Pair pairs[] = {{'&', '@'}, {'(', '{'}, {')', '}'}, {'*', '^'}, {'\'', '`'}, {'<', '['},
                        {'%', '|'}, {'>', ']'}, {'?', '~'}, {'@', 0},   {'a', 0},   {0, 0}};
  for (const Pair& p : pairs) EXPECT_EQ(utBracketPair(p.ch), p.partner) << static_cast<char>(p.ch);
}

// A single "!" separates entries and "!!" stands for one "!" inside an entry, so "a!b!!c" holds
// "a" and "b!c". Pairs are taken from the left: "a!!!b" is "a!" and "b".
TEST_F(Text4gl, BangSeparatedTexts) {
  const char* text = "a!b!!c";
  EXPECT_EQ(txtEntryCount(text), 2);
  EXPECT_EQ(txtEntryCount(""), 1);
  EXPECT_EQ(txtEntryCount("a!"), 2);
  EXPECT_EQ(txtEntryCount("a!!!b"), 2);
  const char* second = txtEntryFind(text, 2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(txtEntryFind(text, 3), nullptr);
  EXPECT_EQ(txtEntryFind(text, 1), text);
  EXPECT_EQ(txtEntryLength(second, 1), 3u);
  char out[8] = "#######";
  EXPECT_EQ(txtEntryCopy(out, second, 1), 3u);
  // The "#" left behind the three characters shows that the copy adds no terminator; callers must
  // use the returned length.
  EXPECT_EQ(std::string(out, 4), "b!c#");
  EXPECT_EQ(txtEntryLength(text, 1), 1u);
  // With 0 the function does not stop at a separator and counts all six bytes, the doubled "!"
  // included, while the copy below writes only five. The length is thus enough room, but not the
  // exact count.
  EXPECT_EQ(txtEntryLength(text, 0), 6u);
  EXPECT_EQ(txtEntryCopy(out, text, 0), 5u);
  EXPECT_EQ(std::string(out, 5), "a!b!c");
}

// A text may hold one letter for the kind, one number and one "U", in either case and in varying
// order; repeating a part, splitting the number or adding other characters gives -1.
TEST_F(Text4gl, StringAttributes) {
  struct Case {
    const char* text;
    int result;
    uint16_t flags;
    uint16_t length;
  };
  const uint16_t set = kAttrSet;
  // The kind sits above the lowest bit: L, R, C and T give 1 to 4, shifted by one. "R20U" is
  // therefore 2 << 1 with a length of 20, and kAttrNoUpper is present whenever "U" is absent. An
  // empty text does not even get kAttrSet.
  const Case cases[] = {
      {"R20U", 0, set | (2 << 1) | kAttrHasLength, 20},
      {"20R", 0, set | (2 << 1) | kAttrHasLength | kAttrNoUpper, 20},
      {"r2u", 0, set | (2 << 1) | kAttrHasLength, 2},
      {"c", 0, set | (3 << 1) | kAttrNoUpper, 0},
      {"L", 0, set | (1 << 1) | kAttrNoUpper, 0},
      {"T5", 0, set | (4 << 1) | kAttrHasLength | kAttrNoUpper, 5},
      {"U", 0, set, 0},
      {"", 0, kAttrNoUpper, 0},
      {"R2R", -1, 0, 0},
      {"UU", -1, 0, 0},
      {"2U0", -1, 0, 0},
      {"R x", -1, 0, 0},
      {"99999", -1, 0, 0},  // longer than the record's 16-bit length
  };
  for (const Case& c : cases) {
    // Filled with a pattern, so that a field the parser forgets to write cannot pass for a zero.
    StringAttr attr{0xEEEE, 0xEEEE, 0xEEEE};
    EXPECT_EQ(utParseStringAttr(&attr, c.text), c.result) << c.text;
    if (c.result == 0) {
      EXPECT_EQ(attr.flags, c.flags) << c.text;
      EXPECT_EQ(attr.length, c.length) << c.text;
      EXPECT_EQ(attr.width, c.length) << c.text;
    }
  }
}

TEST_F(Text4gl, NumberTextsAndReversal) {
  char out[16];
  // The lowest value has no positive counterpart in 32 bits, so a formatter that simply negates it
  // would overflow. The result counts the sign: 1 + 10 digits.
  EXPECT_EQ(utLtoa(-2147483648, out), 11);
  EXPECT_STREQ(out, "-2147483648");
  EXPECT_EQ(utLtoa(0, out), 1);
  EXPECT_STREQ(out, "0");
  EXPECT_EQ(utItoaShort(-32768, out), 6);
  EXPECT_STREQ(out, "-32768");
  EXPECT_EQ(utItoaShort(32767, out), 5);
  EXPECT_STREQ(out, "32767");
  std::memset(out, '#', sizeof out);
  // Exactly ten digits fill the room of ten, and the "#" after them shows that no terminator is
  // written.
  EXPECT_EQ(utUtoaN(4294967295u, out, 10), 10);
  EXPECT_EQ(std::string(out, 11), "4294967295#");
  // Five digits do not fit into four, and the answer is 0 instead of a shortened number.
  EXPECT_EQ(utUtoaN(12345, out, 4), 0);
  char text[] = "abc";
  utStrReverse(text);
  EXPECT_STREQ(text, "cba");
  // The zero byte in the middle shows that the reversal goes by the length it is given and does
  // not stop there as it would for a text.
  char area[] = {1, 2, 0, 4};
  utMemReverse(area, 4);
  EXPECT_EQ(std::string(area, 4), std::string("\x04\0\x02\x01", 4));
  utNopStartup();
}

}  // namespace
