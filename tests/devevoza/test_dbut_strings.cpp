// The exported string and buffer utilities: copies, the fixed case tables,
// searches, wildcard matches, the comparison codes, overlapping copies and
// the word splitter.
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "devevoza/session/codepage.h"
#include "devevoza/support/dbut_strings.h"
#include "runtime_fixture.h"

namespace {

// Runs the exported string utilities on small literals and pins both the bytes they leave behind
// and the value they return. Calls within the copy test build on one another: a single 16-byte
// buffer goes from call to call, so moving a line there changes what later lines expect. Where
// several inputs go through the same call, they sit in a table of expected codes, and the trace
// names the row that failed.
class DbutStrings : public dvztest::RuntimeTest {};

TEST_F(DbutStrings, CopiesAndLengths) {
  char out[16];
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(dbut_stncop(out, "abcdef", 3), 3);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(dbut_stncop(out, "ab", 0), 0);
  EXPECT_STREQ(out, "");
  // The refill matters: the first copy left a 'c' at out[2], and the next check needs a '#' there
  // to show that the byte after "ab" was not touched.
  std::memset(out, '#', sizeof out);
  dbut_stnmov(out, "ab", 5);
  EXPECT_EQ(std::string(out, 3), "ab#") << "no NUL";
  EXPECT_EQ(dbut_p_stcopy(out, "xyz"), out + 3);
  EXPECT_STREQ(out, "xyz");
  // Two characters go over "xyz" without a terminator, so the old 'z' and its NUL stay and the
  // text reads "ABz". The result points just past the last character copied.
  EXPECT_EQ(dbut_stmove(out, "AB"), out + 2);
  EXPECT_STREQ(out, "ABz");
  EXPECT_EQ(dbut_term(out), out + 3);
  EXPECT_EQ(dbut_stlen(out), 3);
  // 0xFF has no single-byte capital in ISO8859-1 and becomes a plain Y, while 0xF7 is the division
  // sign and stays as it is.
  char caps[] = "a\xe9\xff\xf7z";
  EXPECT_EQ(dbut_caps(caps), 5);
  EXPECT_STREQ(caps, "A\xc9Y\xf7Z") << "the fixed table";
  EXPECT_EQ(dbut_capscop(out, "mixed Case"), 10);
  EXPECT_STREQ(out, "MIXED CASE");
  EXPECT_EQ(dbut_chrcop(out, '-', 3), out + 3);
  char blanks[] = "  ab  ";
  // Only the trailing blanks go here, which leaves two leading blanks plus "ab", hence 4. The next
  // call takes the leading ones.
  EXPECT_EQ(dbut_dblank(blanks), 4);
  dbut_dlblank(blanks);
  EXPECT_STREQ(blanks, "ab");
  dbut_stnclr(out, 4);
  EXPECT_EQ(std::string(out, 4), std::string(4, '\0'));
}

TEST_F(DbutStrings, Searches) {
  const char text[] = "hello world";
  EXPECT_EQ(dbut_scan(text, 'o'), text + 4);
  EXPECT_EQ(dbut_scan(text, 'z'), nullptr);
  // The 'w' is at index 6, so a limit of 6 stops just short of it and a limit of 7 reaches it.
  EXPECT_EQ(dbut_scann(text, 'w', 6), nullptr);
  EXPECT_EQ(dbut_scann(text, 'w', 7), text + 6);
  // The first argument is a set of characters. The result is the 1-based position of the first
  // text character in that set: 'w' at index 6 gives 7, and 0 means none was found.
  EXPECT_EQ(dbut_chsidx("wd", text), 7);
  EXPECT_EQ(dbut_chsidx("xyz", text), 0);
  EXPECT_EQ(dbut_chsidx("h", ""), 0);
  struct Case {
    const char* text;
    const char* part;
    int mode;
    int position;
  };
  // Mode 0 ignores case and mode 1 does not. Positions count from 1, so 0 is free to mean no
  // match, which is also the answer for an empty part or one longer than the text.
  for (const Case& c : {Case{"Hello World", "world", 0, 7}, Case{"Hello World", "world", 1, 0},
                        Case{"abc", "c", 1, 3}, Case{"abc", "", 1, 0}, Case{"ab", "abc", 0, 0}}) {
    SCOPED_TRACE(std::string(c.text) + "/" + c.part);
    std::string text = c.text;
    std::string part = c.part;
    EXPECT_EQ(dbut_stidx(text.data(), part.data(), c.mode), c.position);
  }
  struct Star {
    const char* text;
    const char* pattern;
    int exact;
    int match;
  };
  // A star takes a run of characters, a dot takes one, and a tilde makes the next pattern
  // character literal: "A~*C" matches "A*C" but not "ABC". Without the exact flag, case folding
  // covers accented letters too.
  for (const Star& c : {Star{"ABC", "a*", 0, 1}, Star{"ABC", "a*", 1, 0}, Star{"ABC", "A.C", 1, 1},
                        Star{"A*C", "A~*C", 1, 1}, Star{"ABC", "A~*C", 1, 0}, Star{"ABC", "**C", 1, 1},
                        Star{"\xe9t\xe9", "\xc9*", 0, 1}}) {
    SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
    EXPECT_EQ(dbut_ststar(c.text, c.pattern, c.exact), c.match);
  }
  EXPECT_EQ(dbut_stmatch(" \tYes\r\n", "yes"), 1);
  EXPECT_EQ(dbut_stmatch("yes please", "yes"), 0);
  CpCharTable table{};
  table.letters[static_cast<uint8_t>('q')] = 1;
  EXPECT_NE(dbut_IS_ALPHA('q', &table), 0);
  EXPECT_EQ(dbut_IS_ALPHA('1', &table), 0);
}

TEST_F(DbutStrings, ComparisonCodes) {
  struct Case {
    const char* a;
    const char* b;
    int prefix;   // dbut_stpcmp
    int blanks;   // dbut_stbcmp
    int exact;    // dbut_stcomp
  };
  // For dbut_stpcmp, 1 means a sorts first, 2 means a is greater at the first difference, and 3
  // means b ended first. "ab  " against "AB" gives 3 there but 0 from dbut_stbcmp, which ignores
  // trailing blanks. The 0x80 row needs unsigned comparison: as a signed char it would sort before
  // 'a'.
  const Case cases[] = {
      {"abc", "ABC", 0, 0, 1},  {"ab", "abc", 1, -1, -1}, {"abc", "ab", 3, 1, 1},
      {"abd", "abc", 2, 1, 1},  {"ab  ", "AB", 3, 0, 1},  {"\xe9", "\xc9", 0, 0, 1},
      {"a", "\x80", 1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " : " + c.b);
    EXPECT_EQ(dbut_stpcmp(c.a, c.b), c.prefix);
    EXPECT_EQ(dbut_stbcmp(c.a, c.b), c.blanks);
    EXPECT_EQ(dbut_stcomp(c.a, c.b), c.exact);
    EXPECT_EQ(dbut_sticmp(c.a, c.b), c.prefix == 0 ? 0 : 1);
  }
  EXPECT_EQ(dbut_stncmp("abcX", "abcY", 3), 0);
  EXPECT_EQ(dbut_stncmp("ab", "ab", 10), 0) << "stops after the NUL";
  EXPECT_EQ(dbut_stncmp("abcX", "abcY", 4), -1);
  EXPECT_EQ(dbut_stncmpc("ABCx", "abcY", 4), -1);
  EXPECT_EQ(dbut_stncmpc("ABC", "abc", 3), 0);
  EXPECT_EQ(dbut_rawbcmp("ab", 2, "abc", 3), -1);
  EXPECT_EQ(dbut_rawbcmp("abc", 3, "ab", 2), 1);
  // Bytes compare as unsigned, so 0x90 is above 0x10.
  EXPECT_EQ(dbut_rawbcmp("ab\x90", 3, "ab\x10", 3), 1);
  EXPECT_EQ(dbut_bufcmp("a\x01", "a\xff", 2), -1);
  EXPECT_EQ(dbut_bufcmp("a\x01", "a\xff", 1), 0);
}

TEST_F(DbutStrings, OverlappingCopiesBothWays) {
  constexpr size_t kLength = 70000;  // more than two 32767-byte pieces
  // The shift is smaller than one piece, so source and target overlap inside pieces as well as
  // across them. It is also no multiple of 256, the period of the test pattern, so data landing
  // 1000 bytes off would not compare equal.
  constexpr size_t kShift = 1000;
  std::vector<uint8_t> source(kLength);
  std::iota(source.begin(), source.end(), uint8_t{0});
  for (bool upwards : {true, false}) {
    SCOPED_TRACE(upwards ? "to a higher address" : "to a lower address");
    std::vector<uint8_t> area(kLength + kShift);
    uint8_t* from = area.data() + (upwards ? 0 : kShift);
    uint8_t* to = area.data() + (upwards ? kShift : 0);
    std::memcpy(from, source.data(), kLength);
    // Moving up, a plain ascending copy would overwrite source bytes before reading them; moving
    // down, a descending one would. The result is checked against the separate source because the
    // overlap destroys part of the original.
    dbut_bufcopl(to, from, kLength);
    EXPECT_EQ(std::memcmp(to, source.data(), kLength), 0);
  }
  std::vector<uint8_t> words(40);
  std::iota(words.begin(), words.end(), uint8_t{0});
  // The count is in four-byte units: 8 units move bytes 0 to 31 onto 4 to 35, so words[35] must be
  // 31. An ascending copy would repeat the first four bytes and leave 3 there.
  dbut_utblkcp(words.data() + 4, words.data(), 8);
  EXPECT_EQ(words[4], 0);
  EXPECT_EQ(words[35], 31);
  uint8_t gap[] = {1, 2, 3, 0, 0};
  // The first two pointers bound the range and the last argument is the distance: 1, 2, 3 move up
  // by two places, which puts 1 at index 2 and 3 at index 4.
  dbut_bufmov(gap, gap + 3, 2);
  EXPECT_EQ(gap[2], 1);
  EXPECT_EQ(gap[4], 3);
}

TEST_F(DbutStrings, TheWordSplitter) {
  char text[] = "one \"two three\" ~101 # rest";
  char* words[5] = {};
  // Quotes hold "two three" together, ~101 is an octal escape for 65, the letter A, and the # ends
  // the scan, so "rest" is not counted.
  ASSERT_EQ(dbut_utstrparse(text, static_cast<int>(std::strlen(text)), words, 4), 3);
  EXPECT_STREQ(words[0], "one");
  EXPECT_STREQ(words[1], "two three");
  EXPECT_STREQ(words[2], "A");
  EXPECT_EQ(words[3], nullptr);
  char many[] = "a b c";
  // Three words do not fit a limit of two, which gives -1; the unclosed quote below gives -2.
  EXPECT_EQ(dbut_utstparse(many, 5, words, 2, 0), -1);
  char open[] = "a \"b";
  EXPECT_EQ(dbut_utstparse(open, 4, words, 4, 0), -2);
  char tilde[] = "~101";
  ASSERT_EQ(dbut_utstparse(tilde, 4, words, 4, 0x80), 1);
  EXPECT_STREQ(words[0], "~101") << "no escapes with flag 0x80";
}

}  // namespace
