// The runtime's keyword services: lookups with abbreviations, words
// switched off by a keyword file, and the -zgenkwlist listing.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <variant>

#include "devevoza/runtime/interpreter.h"
#include "runtime_test_fixture.h"

namespace {

class Keywords : public dvztest::ProcRuntimeTest {};

// Runs first among these tests: later ones switch ENTRY off.
TEST_F(Keywords, LookupTakesAbbreviationsDownToTheirMinimum) {
  // Token 0 means no keyword. "substr" is enough for SUBSTRING and "subst" for SUBSTITUTE, but
  // "subs" is too short for either. In "entry more" only the word before the blank counts.
  struct LookupCase {
    const char* word;
    int token;
  };
  const LookupCase cases[] = {
      {"substr", 1028}, {"SUBSTRING", 1028}, {"subst", 1029}, {"SUBSTITUTE", 1029}, {"subs", 0},
      {"abs", 3464},    {"ab", 0},           {"<=", 1033},    {"", 0},            {"entry more", 6750},
      {"nokeyword", 0},
  };
  for (const LookupCase& c : cases) EXPECT_EQ(kwLookup(c.word), c.token) << c.word;
}

TEST_F(Keywords, KeywordFileSwitchesWordsOff) {
  std::string path = ::testing::TempDir() + "kv_keywords_k.txt";
  {
    std::ofstream out(path);
    out << "ENTRY\nnokeyword\nMATCHES\n";
  }
  EXPECT_EQ(kwLookup("ENTRY"), 6750);
  // The unknown word in the second line gives message 721 but does not end the reading, so MATCHES
  // after it is still switched off. ENTRY must be on beforehand, because the switch outlasts the
  // test.
  kwLoadKeywordFile(path.c_str());
  EXPECT_EQ(kwLookup("ENTRY"), 0);
  EXPECT_EQ(kwLookup("MATCHES"), 0);  // read after the line that is no keyword
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{721});
  std::remove(path.c_str());
  dvzfake::reset();
  kwLoadKeywordFile((::testing::TempDir() + "kv_no_such_keyword_file").c_str());
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{720});
}

TEST_F(Keywords, ListingLinesStayWithin77Characters) {
  kwListGenerate();
  std::vector<dvzfake::Call> lines = dvzfake::calls_of("msgt");
  ASSERT_GT(lines.size(), 100u);
  std::string all;
  for (const dvzfake::Call& call : lines) {
    ASSERT_EQ(call.args.size(), 2u);
    const std::string& line = std::get<std::string>(call.args[1]);
    EXPECT_EQ(line.rfind("keywords=", 0), 0u) << line;
    EXPECT_LE(line.size(), 77u) << line;
    // Cuts the 9 characters of "keywords=" and adds blanks at both ends, so that a search for a
    // word between blanks also finds the first and last of a line.
    all += " " + line.substr(9) + " ";
  }
  // The parenthesis marks the shortest abbreviation: ABS(OLUTE can be cut down to ABS, while
  // ACCELERATOR without one is listed whole.
  EXPECT_NE(all.find(" ABS(OLUTE "), std::string::npos);
  EXPECT_NE(all.find(" MIN(IMUM "), std::string::npos);
  EXPECT_EQ(all.find(" MIN "), std::string::npos);
  EXPECT_NE(all.find(" ACCELERATOR "), std::string::npos);
}

}  // namespace
