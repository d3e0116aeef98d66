/*
 * Checks the word breaking behind word indexes: cutting text into words by character classes,
 * reading search expressions as tokens, hashing words and spotting repeats in word lists. The
 * fixture builds small rule blocks from class tables, and the scanning and token cases run on
 * them. Words come back with their length in the first byte and their characters after it. Rules
 * recorded in `made_` and the word pool are released after each test, so cases start without lists
 * left by others.
 */
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/runtime/word_break.h"
#include "runtime_test_fixture.h"

namespace KV_TEST_FILE_ID {

// A class table with ASCII letters, optionally with the apostrophe joining
// letters and the point joining digits, and 0x81 / 0xE3 as lead bytes of 2-
// and 3-byte characters.
class WordBreakTest : public dvztest::ProcRuntimeTest {
 protected:
  // Rules and pool go before the base fixture is torn down, while the runtime it set up is still
  // there.
  void TearDown() override {
    for (WordBreakRules* rules : made_) wbRulesFree(rules);
    wbWordPoolFree();
    ProcRuntimeTest::TearDown();
  }
  // Bytes not set in the table keep class 0. Letters are passed separately, in both cases; digits
  // are not among them, yet the cases below still expect "3" and "14" as words. The block belongs
  // to the fixture, so callers do not free it.
  WordBreakRules* rules(bool joiners) {
    uint8_t table[kWbBareTable] = {};
    if (joiners) {
      table['\''] = kWbJoinLetters;
      table['.'] = kWbJoinDigits;
    }
    table[0x81] = kWbLead2;
    table[0xE3] = kWbLead3;
    WordBreakRules* made = wbRulesFromTable(table, 1, ' ', kWbBareTable, 0);
    uint8_t letters[256] = {};
    for (int c = 'a'; c <= 'z'; ++c) letters[c] = letters[c - 'a' + 'A'] = 1;
    wbBuildClasses(made, letters);
    made_.push_back(made);
    return made;
  }
  static std::vector<std::string> words(const WordBreakRules* rules, const std::string& text) {
    std::vector<std::string> found;
    const auto* at = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* end = at + text.size();
    uint8_t out[1 + kWbMaxWord];
    // Each call returns the place to go on from, which feeds the next call, and null once no word
    // is left. The result must stay within the text even when a multi-byte character is cut off.
    while ((at = wbScanWord(rules, false, at, end, out)) != nullptr) {
      found.emplace_back(reinterpret_cast<const char*>(out + 1), out[0]);
      EXPECT_LE(at, end);
    }
    return found;
  }
  std::vector<WordBreakRules*> made_;
};

TEST_F(WordBreakTest, WordsCutByClasses) {
  struct Case {
    bool joiners;
    std::string text;
    std::vector<std::string> words;
  };
  // The literals are split after "\x82" because a hex escape takes all hex digits that follow, and
  // "cd" would be read as part of it. A joiner counts only before a character of its own class: in
  // "3. " the point is followed by a blank, so the word is "3", while the apostrophe of "'tis"
  // stands before a letter and is kept.
  const Case cases[] = {
      {false, "don't stop 3.14", {"don", "t", "stop", "3", "14"}},
      {true, "don't stop 3.14", {"don't", "stop", "3.14"}},
      {true, "it' 3. a.b 5'6", {"it", "3", "a", "b", "5", "6"}},  // joiners before the wrong class
      {true, "'tis", {"'tis"}},
      {false, "  \t,; ", {}},
      {false, "ab\x81\x82" "cd \xE3\x01\x02x", {"ab\x81\x82" "cd", "\xE3\x01\x02", "x"}},
      {false, "ab\x81", {"ab"}},         // a 2-byte character cut off by the end
      {false, "\xE3\x01", {}},           // a 3-byte character cut off by the end
  };
  for (const Case& c : cases) EXPECT_EQ(words(rules(c.joiners), c.text), c.words) << c.text;
}

TEST_F(WordBreakTest, LongRunKeepsItsFirst184Letters) {
  const std::string run(200, 'q');
  const std::vector<std::string> found = words(rules(false), run + " xy");
  // Two words, not three: the 16 letters beyond the 184 kept are skipped, not returned as a word
  // of their own.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], run.substr(0, kWbMaxWord));
  EXPECT_EQ(found[1], "xy");
}

TEST_F(WordBreakTest, ContainsTokens) {
  struct Case {
    std::string text;
    int mode;
    std::vector<std::pair<int, std::string>> tokens;  // code and word or operator
  };
  // In mode 0 the operator characters stand for themselves; in mode 1 an operator is a zero byte
  // followed by its character, so "ab\0*" is a prefix word and "cd\0&" a word and an "&". Those
  // texts are built with explicit lengths, because a plain literal would end at its first zero
  // byte.
  const Case cases[] = {
      {"cat & (dog | bird)",
       0,
       {{127, "cat"}, {6, "&"}, {3, "("}, {127, "dog"}, {5, "|"}, {127, "bird"}, {4, ")"}, {2, ""}}},
      {"a^b!c", 0, {{127, "a"}, {5, "^"}, {127, "b"}, {5, "!"}, {127, "c"}, {2, ""}}},
      {"pre* post", 0, {{127, "pre"}, {127, "post"}, {2, ""}}},  // a prefix word
      {"pre*fix", 0, {{126, "pre"}, {127, "fix"}, {2, ""}}},     // "*" before a word character
      {"two words", 0, {{127, "two"}, {127, "words"}, {2, ""}}},
      {"*x", 0, {{126, "*"}, {127, "x"}, {2, ""}}},
      {std::string("ab\0*", 4) + std::string(",cd\0&", 5) + "ef", 1,
       {{127, "ab"}, {127, "cd"}, {6, "&"}, {127, "ef"}, {2, ""}}},
  };
  const WordBreakRules* r = rules(false);
  for (const Case& c : cases) {
    WbTokenReader reader;
    wbReaderStart(&reader, reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), c.mode);
    for (const auto& [code, text] : c.tokens) {
      uint8_t out[1 + kWbMaxWord] = {};
      // Stops at the first wrong code, since the reader's place would then be off for the tokens
      // that follow.
      ASSERT_EQ(wbNextToken(&reader, r, out), code) << c.text << " at " << text;
      if (code != kWbTokenEnd) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 1), out[0]), text) << c.text;
      }
    }
  }
}

TEST_F(WordBreakTest, PrefixWordSetsTheFlag) {
  const std::string text = "pre* x";
  WbTokenReader reader;
  wbReaderStart(&reader, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0);
  uint8_t out[1 + kWbMaxWord];
  ASSERT_EQ(wbNextToken(&reader, rules(false), out), kWbTokenWord);
  EXPECT_EQ(reader.prefix, 1);
  ASSERT_EQ(wbNextToken(&reader, rules(false), out), kWbTokenWord);
  // The reader is reused, so the flag set by "pre*" has to be cleared again by the plain word
  // after it.
  EXPECT_EQ(reader.prefix, 0);
}

TEST_F(WordBreakTest, WordHash) {
  struct Case {
    std::string word;
    uint8_t hash;
  };
  // The last two words differ only in their sixth byte and share the hash 0x11, so equal hashes do
  // not mean equal words.
  const Case cases[] = {{"a", 0x60}, {"ab", 0x48}, {"abcdef", 0x11}, {"abcdeZ", 0x11}};
  for (const Case& c : cases)
    EXPECT_EQ(wbWordHash(reinterpret_cast<const uint8_t*>(c.word.data()), static_cast<int>(c.word.size())), c.hash)
        << c.word;
}

TEST_F(WordBreakTest, WordListsFindRepeatsAndMergeFlags) {
  uint8_t buffer[256] = {};
  uint16_t next = 4;
  // Lays out one entry and returns its offset: two bytes left at zero, the flags at 2, the length
  // at 3 and the characters from 4. "abc" at offset 4 takes seven bytes, so the next entry starts
  // at 11.
  auto entry = [&](const std::string& word) {
    const uint16_t at = next;
    buffer[at + 3] = static_cast<uint8_t>(word.size());
    std::memcpy(buffer + at + 4, word.data(), word.size());
    next = static_cast<uint16_t>(next + 4 + word.size());
    return at;
  };
  const int list = wbWordPoolAlloc();
  EXPECT_EQ(list, 1);
  const uint16_t first = entry("abc");
  EXPECT_EQ(wbWordListAdd(list, buffer, first, 1), 0);
  EXPECT_EQ(wbWordListAdd(list, buffer, entry("abd"), 1), 0);
  EXPECT_EQ(wbWordListAdd(list, buffer, entry("abc"), 2), 1);
  EXPECT_EQ(buffer[first + 2], 3) << "the repeat's flags go to the first";
  // "ab" is the beginning of a word in the list but not a repeat, so the length counts as well.
  EXPECT_EQ(wbWordListAdd(list, buffer, entry("ab"), 4), 0);

  const int other = wbWordPoolAlloc();
  EXPECT_EQ(other, 2);
  EXPECT_EQ(wbWordListAdd(other, buffer, entry("abc"), 1), 0) << "lists are separate";
  // After the reset, numbers are handed out from 1 again, and the "abc" added before must not be
  // found in the new list 1.
  wbWordPoolReset();
  EXPECT_EQ(wbWordPoolAlloc(), 1);
  EXPECT_EQ(wbWordListAdd(1, buffer, entry("abc"), 1), 0) << "a reused node starts empty";
}

TEST_F(WordBreakTest, RulesBlockFromWholeTable) {
  // Numbers in the table are stored high byte first: 0x01, 0x02 becomes 0x0102, and the four bytes
  // from 320 become the values 0x1234 and 0xABCD.
  std::vector<uint8_t> table(330, 0);
  table[kWbVersionAt] = 0x01;
  table[kWbVersionAt + 1] = 0x02;
  table[kWbClassesAt + '-'] = kWbJoinEither;
  table[kWbTrailerAt + 1] = 2;  // two entries: 2 values
  table[320] = 0x12, table[321] = 0x34, table[322] = 0xAB, table[323] = 0xCD;
  WordBreakRules* rules = wbRulesFromTable(table.data(), 9, ',', 330, kWbEncodeKeys);
  ASSERT_NE(rules, nullptr);
  made_.push_back(rules);
  EXPECT_EQ(wbVersion(rules), 0x0102);
  EXPECT_EQ(wbClasses(rules)['-'], kWbJoinEither);
  EXPECT_EQ(wbTrailerCount(rules), 2);
  EXPECT_EQ(wbTrailer(rules)[0], 0x1234);
  EXPECT_EQ(wbTrailer(rules)[1], 0xABCD);

  struct Bad {
    int length;
    uint8_t trailerCount;
  };
  // Both tables are too short for what they declare. 300 bytes end before the values at 320; ten
  // two-byte values from 320 would reach 340, past the 330 given.
  for (const Bad& bad : {Bad{300, 0}, Bad{330, 10}}) {
    table[kWbTrailerAt + 1] = bad.trailerCount;
    EXPECT_EQ(wbRulesFromTable(table.data(), 9, ',', bad.length, 0), nullptr) << bad.length;
  }
}

}  // namespace KV_TEST_FILE_ID
