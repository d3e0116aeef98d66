// The scanner: token dumps for a table of statements, string attributes,
// tildes, semicolon pairs, nested comments, brace references and every
// result code, and a seeded random input that always ends in tokens or a
// numbered result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "devevoza/compiler/front/classify.h"
#include "front_fixture.h"

namespace dvztest {
namespace {

using ScannerTest = FrontTest;

// Scans texts from a fresh state and checks the result code, the tokens as code:text pairs, their
// positions and attributes, and the messages given. A positive result is the number of tokens in a
// statement closed by a period or colon, including that closing token; -5 means the text ran out
// first, and other negative results name a failure. The fixture owns the token and attribute
// arrays that the scanner fills, and some tests pass them on to be joined or classified.
struct DumpCase {
  const char* text;
  int result;
  const char* tokens;  // "code:text ..."
};

class ScannerCases : public ScannerTest {
 protected:
  void check_dumps(const std::vector<DumpCase>& cases) {
    for (const DumpCase& c : cases) {
      reset_front();
      // The local variable hides the method of the same name, hence the call through this.
      Scan scan = this->scan(c.text);
      EXPECT_EQ(scan.result, c.result) << c.text;
      EXPECT_EQ(dump(scan), c.tokens) << c.text;
    }
  }
};

TEST_F(ScannerCases, TokenDumps) {
  // A period closes the statement only before a separator or the end of the text: a.b goes on,
  // while x. y stops with y unread. Operators must be adjacent to combine, so < > stays two
  // tokens. A signed -3 gets 991 like a decimal, unlike the plain 12. Inside a string, a line feed
  // is dropped with any carriage return before it, but a lone carriage return is kept.
  check_dumps({
                  {"a.b", -5, "1000:a 46:. 1000:b"},
                  {"a-b", -5, "1000:a-b"},
                  {"x. y", 2, "1000:x 46:."},
                  {"x.", 2, "1000:x 46:."},
                  {"1.5 .5 12 -3", -5, "991:1.5 991:.5 990:12 991:-3"},
                  {"a <> b < > c <= d >= e", -5,
                   "1000:a 1035:<> 1000:b 60:< 62:> 1000:c 1033:<= 1000:d 1031:>= 1000:e"},
                  {"f(x, ?) = [1]", -5, "1000:f 40:( 1000:x 44:, 63:? 41:) 61:= 91:[ 990:1 93:]"},
                  {"DISPLAY \"it\"\"s\" 'a''b'. ", 4, "1000:DISPLAY 980:it\"s 980:a'b 46:."},
                  {"a /* one /* two */ still */ b", -5, "1000:a 1000:b"},
                  {"a\t\n  b", -5, "1000:a 1000:b"},
                  {"x: y", 2, "1000:x 58::"},
                  {"12/31/99", -5, "1000:12/31/99"},
                  {"\"a\nb\r\nc\rd\"", -5, "980:abc\rd"},
              });
}

TEST_F(ScannerCases, TildeEscapesAndSemicolonPairs) {
  // Octal escapes take exactly three digits: ~0777 is character 63, the question mark, followed by
  // 7. Escaped characters lose their special role, so a~{b is one word, and a tilde before a line
  // break joins the lines. A semicolon followed by a character that forms no pair, as in ;x, stays
  // as it is.
  check_dumps({
                  {"\"a~nb\"", -5, "980:a\nb"},
                  {"\"a~012b\"", -5, "980:a\nb"},
                  {"\"~t~r~f~b~E\"", -5, "980:\t\r\f\b\x1b"},
                  {"\"~\"~'~&~~~q\"", -5, "980:\"'&~q"},
                  {"\"x~\ny\"", -5, "980:xy"},
                  {"a~{b", -5, "1000:a{b"},
                  {";< ;> ;% ;* ;' ;& ;?", -5, "91:[ 93:] 124:| 1000:^ 1000:` 1000:@ 1000:~"},
                  {";x", -5, "1000:;x"},
                  {"~;<", -5, "1000:; 60:<"},  // an escaped semicolon pairs with nothing
                  {"~0777", -5, "1000:\x3f" "7"},
              });
}

TEST_F(ScannerCases, WhileSqlCompilingTildeAndAmpersandAreOrdinary) {
  cmpScanSettings().sqlCompileFlags = 1;
  Scan scan = this->scan("a~n &b {c}");
  EXPECT_EQ(scan.result, -5);
  // The braces come out as tokens 123 and 125, so {c} is not looked up as an include file.
  EXPECT_EQ(dump(scan), "1000:a~n 1000:&b 123:{ 1000:c 125:}");
}

// In a double-byte code page a trail byte is never a special character.
TEST_F(ScannerCases, TheBytesOfADoubleByteCharacterStayInTheirToken) {
  use_double_byte_code_page();
  // 0x81 is a lead byte here, so the {, the . and the ~ after it belong to characters. Read
  // singly, they would open a reference, split the word or escape the next byte.
  Scan scan = this->scan("a\x81{b \x81\x2e\x81~ c");
  EXPECT_EQ(scan.result, -5);
  EXPECT_EQ(dump(scan), "1000:a\x81{b 1000:\x81.\x81~ 1000:c");
}

TEST_F(ScannerCases, ABlankAfterTheNulTellsSeparatedTokensFromAdjacentOnes) {
  Scan scan = this->scan("x.y x , y");
  ASSERT_EQ(scan.tokens.size(), 6u);
  // These texts have one letter, so text[1] is the NUL and text[2] the byte behind it.
  EXPECT_NE(scan.tokens[0].text[2], ' ');  // x.y
  EXPECT_EQ(scan.tokens[3].text[2], ' ');  // x ,
}

TEST_F(ScannerCases, TokensCarryLineColumnAndOffset) {
  Scan scan = this->scan("ab\n  cd \"e\"");
  ASSERT_EQ(scan.tokens.size(), 3u);
  struct Where {
    int line, column, offset;
  } where[] = {{1, 1, 1}, {2, 3, 6}, {2, 6, 9}};
  // All three positions start at 1. The offset also counts the line feed and blanks, which puts cd
  // at 6, and a string is placed at its opening quote, at 9.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(scan.tokens[i].line, where[i].line) << i;
    EXPECT_EQ(scan.tokens[i].column, where[i].column) << i;
    EXPECT_EQ(scan.tokens[i].offset, where[i].offset) << i;
  }
}

TEST_F(ScannerCases, StringAttributes) {
  // The justification is stored shifted left by one: L is 1, R 2, C 3 and T 4. Letters may be in
  // either case. U removes the translatable flag and changes the code from 980 to 983. Without an
  // explicit number, length is that of the text, here 3; 5120 is the largest number accepted.
  struct Case {
    const char* text;
    int code;
    uint16_t flags;
    uint16_t length;
  } cases[] = {
      {"\"abc\"", 980, kAttrTranslatable, 3},
      {"\"abc\":U", 983, 0, 3},
      {"\"abc\":X", 980, kAttrTranslatable, 3},
      {"\"abc\":R10", 980, kAttrTranslatable | 2 << 1 | kAttrExplicitLength, 10},
      {"\"abc\":l", 980, kAttrTranslatable | 1 << 1, 3},
      {"\"abc\":C", 980, kAttrTranslatable | 3 << 1, 3},
      {"\"abc\":t20u", 983, 4 << 1 | kAttrExplicitLength, 20},
      {"\"abc\":5120", 980, kAttrTranslatable | kAttrExplicitLength, 5120},
  };
  for (const Case& c : cases) {
    reset_front();
    Scan scan = this->scan(c.text);
    ASSERT_EQ(scan.result, -5) << c.text;
    ASSERT_EQ(scan.tokens.size(), 1u) << c.text;
    EXPECT_EQ(scan.tokens[0].code, c.code) << c.text;
    EXPECT_STREQ(scan.tokens[0].text, "abc") << c.text;
    EXPECT_EQ(scan.attrs[0].flags, c.flags) << c.text;
    EXPECT_EQ(scan.attrs[0].length, c.length) << c.text;
    // The token refers to its entry in the fixture's own array, so the pointer holds only until
    // that array is filled again.
    EXPECT_EQ(scan.tokens[0].attr, &attrs_[0]) << c.text;
    EXPECT_NE(scan.attrs[0].extra, nullptr) << c.text;
  }
  reset_front();
  cmpScanSettings().untranslatableDefault = true;
  EXPECT_EQ(this->scan("\"a\"").attrs[0].flags, 0);
}

TEST_F(ScannerCases, AColonFollowedByASeparatorIsAToken) {
  Scan scan = this->scan("\"abc\": x");
  // A blank after the colon means that no attributes follow, and the colon then closes the
  // statement as its second token.
  EXPECT_EQ(scan.result, 2);
  EXPECT_EQ(dump(scan), "980:abc 58::");
}

// Every numbered result, with its message and the tokens scanned before.
TEST_F(ScannerCases, ResultsAndTheirMessages) {
  // limit is the number of tokens allowed and capacity the bytes for their texts: 4 bytes hold a
  // but not b as well. Result -11 covers every attribute failure, and the message tells them
  // apart: 2937 for two justifications, 4700 for a length above 5120, 2938 for the other cases
  // here. The string whose attributes fail is not among the tokens.
  struct Case {
    const char* text;
    int limit;
    int capacity;
    int result;
    std::vector<int64_t> messages;
    const char* tokens;
  } cases[] = {
      {"a {b", 200, 8192, -2, {374}, "1000:a"},
      {"a b c", 200, 4, -4, {135}, "1000:a"},
      {"a b c d", 3, 8192, -6, {136}, "1000:a 1000:b 1000:c"},
      {"a \"bc", 200, 8192, -7, {133}, "1000:a"},
      {"a /* b /* c */", 200, 8192, -8, {134}, "1000:a"},
      {"a \"b\":LR", 200, 8192, -11, {2937}, "1000:a"},
      {"a \"b\":UX", 200, 8192, -11, {2938}, "1000:a"},
      {"a \"b\":Q", 200, 8192, -11, {2938}, "1000:a"},
      {"a \"b\":10L5", 200, 8192, -11, {2938}, "1000:a"},
      {"a \"b\":5121", 200, 8192, -11, {4700}, "1000:a"},
  };
  for (const Case& c : cases) {
    reset_front();
    dvzfake::reset();
    Scan scan = this->scan(c.text, c.limit, c.capacity);
    EXPECT_EQ(scan.result, c.result) << c.text;
    EXPECT_EQ(messages(), c.messages) << c.text;
    EXPECT_EQ(dump(scan), c.tokens) << c.text;
  }
}

TEST_F(ScannerCases, JoinedTokenTextsBecomeOneWord) {
  Scan scan = this->scan("a , b");
  ASSERT_EQ(scan.tokens.size(), 3u);
  // Both ends are included, and the blanks that stood between the tokens do not reach the joined
  // text.
  cmpJoinTokenTexts(&tokens_[0], &tokens_[2]);
  EXPECT_EQ(tokens_[0].code, kTokWord);
  EXPECT_STREQ(tokens_[0].text, "a,b");
}

// A seeded mix of random bytes and token fragments: every input ends in
// tokens or a numbered result, never a crash (the sanitizers watch).
TEST_F(ScannerCases, ScannerFuzzRandomInputsEndInTokensOrAResult) {
  const char* env = std::getenv("KV_SCANNER_FUZZ_RUNS");
  // The environment variable changes the number of runs; without it there are 10000.
  const int runs = env != nullptr ? std::atoi(env) : 10000;
  static const char* const kFragments[] = {"\"", "'", "/*", "*/", "~", ";", "{", "}", "{1}", "{&x}", ":",
                                           ". ", "<>", "~0", "\"x\":", "R9", "\n", "\r", "\t", "a", "1.2"};
  // A fixed seed makes each run number stand for the same input, so the number printed on failure
  // is enough to repeat it.
  std::mt19937 random(20261217);
  ::testing::FLAGS_gtest_break_on_failure = false;
  for (int run = 0; run < runs; ++run) {
    std::string text;
    int pieces = static_cast<int>(random() % 24);
    for (int i = 0; i < pieces; ++i) {
      if (random() % 2 == 0) text += kFragments[random() % std::size(kFragments)];
      else text.push_back(static_cast<char>(random() % 256));
    }
    reset_front();
    // Small limits, 1 to 40 tokens and 1 to 200 bytes, make running out of room common rather than
    // rare.
    int limit = 1 + static_cast<int>(random() % 40);
    int capacity = 1 + static_cast<int>(random() % 200);
    Scan scan = this->scan(text, limit, capacity);
    // A positive result counts tokens, so it cannot exceed limit; -11 is the lowest failure code.
    ASSERT_TRUE(scan.result >= -11 && scan.result <= limit) << run;
    ASSERT_LE(static_cast<int>(scan.tokens.size()), limit) << run;
    // Classification gets whatever was scanned, including the partial statement left by a failure
    // and an empty list.
    TokenRecord record{tokens_.data(), attrs_.data(), static_cast<int>(scan.tokens.size())};
    cmpClassifyTokens(&record);
  }
}

}  // namespace
}  // namespace dvztest
