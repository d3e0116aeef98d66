// The message-file generator: catalogue checks, the record layout of short
// and chained texts, the header forms, and the shipped catalogue.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "dlcgen.h"

using dlcgen::buildFile;
using dlcgen::Message;
using dlcgen::recordOffset;

namespace {

std::string record(const std::string& file, size_t n) {
  return file.substr(recordOffset(n), dlcgen::kRecordSize);
}

TEST(DlcgenCheck, RefusesWhatTheReaderCannotUse) {
  struct Case {
    Message message;
    std::string fault;  // a part of the fault text, "" when accepted
  };
  const Case cases[] = {
      {{290, "%BErrno %i during %s: %i bytes on descriptor %n at offset %i (290)"}, ""},
      {{999999, std::string(371, 'a') + " (999999)"}, ""},
      {{1000000, "x (1000000)"}, "outside"},
      {{0, "x (0)"}, "outside"},
      {{7, std::string(380 - 4, 'a') + " (7)"}, ""},
      {{7, std::string(381 - 4, 'a') + " (7)"}, "more than 380"},
      {{7, "%q here (7)"}, "unknown directive %q"},
      {{7, "100% (7)"}, "unknown directive % "},
      {{7, "ends in %"}, "lone %"},
      {{7, "no number"}, "does not end with (7)"},
      {{7, "other number (8)"}, "does not end with (7)"},
      {{7, "a\nb (7)"}, "line feed"},
  };
  for (const Case& c : cases) {
    std::string fault = dlcgen::checkMessage(c.message);
    if (c.fault.empty())
      EXPECT_EQ(fault, "") << c.message.text;
    else
      EXPECT_NE(fault.find(c.fault), std::string::npos) << c.message.text << " -> " << fault;
  }
}

TEST(DlcgenCatalogue, ParsesLinesAndNamesTheFaultyOne) {
  std::vector<Message> messages;
  std::string error;
  ASSERT_TRUE(dlcgen::parseCatalogue("# comment\n\n12|twelve (12)\r\n3|three (3)", &messages,
                                     &error));
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].number, 12);
  EXPECT_EQ(messages[0].text, "twelve (12)");
  EXPECT_EQ(messages[1].text, "three (3)");

  const std::pair<const char*, const char*> faults[] = {
      {"1|a (1)\n1|b (1)\n", "line 2: number 1 given twice"},
      {"1 a (1)\n", "line 1: no '|'"},
      {"x1|a (1)\n", "line 1: the number is not decimal"},
      {"|a (1)\n", "line 1: the number is not decimal"},
      {"# c\n2|%Z (2)\n", "line 2: unknown directive %Z"},
  };
  for (auto [text, fault] : faults) {
    messages.clear();
    EXPECT_FALSE(dlcgen::parseCatalogue(text, &messages, &error)) << text;
    EXPECT_NE(error.find(fault), std::string::npos) << text << " -> " << error;
  }
}

TEST(DlcgenFile, HeaderForms) {
  std::string binary = buildFile({});
  ASSERT_EQ(binary.size(), dlcgen::kRecordSize);
  EXPECT_EQ(binary.substr(0, 4), std::string("\0\0\0\x3e", 4));
  EXPECT_EQ(binary.substr(9, 20), std::string("ISO8859-1") + std::string(11, '\0'));

  dlcgen::Header digits;
  digits.versionAsDigits = true;
  digits.codePage = "";
  std::string ascii = buildFile({}, digits);
  EXPECT_EQ(ascii.substr(0, 9), std::string("\0\0\0\0" "62\0\0\0", 9));
  EXPECT_EQ(ascii[9], '\0');
}

TEST(DlcgenFile, ShortTextSitsInItsOwnRecord) {
  std::string file = buildFile({{3, "three (3)"}, {1, std::string(80, 'x')}});
  ASSERT_EQ(file.size(), recordOffset(4));
  EXPECT_EQ(record(file, 3), "three (3)" + std::string(72, '\0'));
  EXPECT_EQ(record(file, 1), std::string(80, 'x') + '\0');  // 80 bytes still end the message
  EXPECT_EQ(record(file, 2), std::string(81, '\0'));
}

TEST(DlcgenFile, LongTextChainsAfterTheHighestNumber) {
  std::string text;
  for (int i = 0; text.size() < 370; ++i) text += static_cast<char>('a' + i % 26);
  text.resize(370);
  std::string file = buildFile({{2, text}, {5, "five (5)"}});
  // 370 bytes: four continued records of 75 and a last one of 70.
  ASSERT_EQ(file.size(), recordOffset(10));
  EXPECT_EQ(record(file, 2), "000006" + text.substr(0, 75));
  EXPECT_EQ(record(file, 6), "000007" + text.substr(75, 75));
  EXPECT_EQ(record(file, 7), "000008" + text.substr(150, 75));
  EXPECT_EQ(record(file, 8), "000009" + text.substr(225, 75));
  EXPECT_EQ(record(file, 9), text.substr(300) + std::string(11, '\0'));
  EXPECT_EQ(record(file, 5), "five (5)" + std::string(73, '\0'));
}

std::string shippedCatalogue() {
  std::ifstream in(KV_MESSAGE_CATALOGUE);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The message numbers the runtime issues, read from its sources: every
// named message constant and every number written straight into a call of
// a numbered-message routine. A new number is caught without a list here.
std::set<int> numbersTheRuntimeIssues() {
  // Named like messages, but sizes and versions of the message layer.
  static const std::set<std::string> kNotMessages = {"kMsgGroupBlockLines", "kMsgRingSize",
                                                      "kMsgFileVersion"};
  static const std::regex kConstant(R"(constexpr\s+int\s+(k(?:Msg|Warn)\w*)\s*=\s*(\d+)\s*;)");
  // The call's leading arguments, up to its argument list or its end.
  static const std::regex kCall(
      R"(\b(?:msgn|msgnPack|msgnDsm|dbMessageNumber|dbFatalMessage)\(([^{;]*))");
  static const std::regex kLiteral(R"((?:^|[^\w."%])(\d{2,5})(?![\w.]))");
  // A match that starts where the search starts; \b sees the character
  // before, when there is one.
  const auto here = [](size_t at) {
    return at ? std::regex_constants::match_continuous | std::regex_constants::match_prev_avail
              : std::regex_constants::match_continuous;
  };
  std::set<int> numbers;
  for (const char* part : {"esql", "session", "support", "dbmgr", "dbaccess", "compiler", "runtime", "rcode"}) {
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::filesystem::path(KV_DEVEVOZA_SOURCES) / part)) {
      const std::string extension = entry.path().extension().string();
      if (extension != ".h" && extension != ".cpp") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string source = text.str();
      // The patterns are tried only where their first word stands: a
      // regular expression searched over every position of the whole tree
      // makes the test slow.
      std::smatch m;
      for (size_t at = source.find("constexpr"); at != std::string::npos; at = source.find("constexpr", at + 1))
        if (std::regex_search(source.cbegin() + at, source.cend(), m, kConstant, here(at)) &&
            !kNotMessages.count(m[1].str()))
          numbers.insert(std::stoi(m[2].str()));
      for (const char* name : {"msgn", "dbMessageNumber", "dbFatalMessage"}) {
        for (size_t at = source.find(name); at != std::string::npos; at = source.find(name, at + 1)) {
          if (!std::regex_search(source.cbegin() + at, source.cend(), m, kCall, here(at))) continue;
          const std::string head = m[1].str();
          for (std::sregex_iterator literal(head.begin(), head.end(), kLiteral), e; literal != e; ++literal)
            numbers.insert(std::stoi((*literal)[1].str()));
        }
      }
    }
  }
  return numbers;
}

// Every message number the runtime issues is in the catalogue, so the
// built message file never answers one of them with a read error.
TEST(DlcgenCatalogue, HoldsEveryMessageTheRuntimeIssues) {
  std::vector<Message> messages;
  std::string error;
  ASSERT_TRUE(dlcgen::parseCatalogue(shippedCatalogue(), &messages, &error)) << error;
  std::set<int> numbers;
  for (const Message& m : messages) numbers.insert(m.number);
  const std::set<int> issued = numbersTheRuntimeIssues();
  // The scan must have found the sources: a moved tree fails here instead
  // of passing with nothing to check.
  ASSERT_GT(issued.size(), 250u);
  for (int number : issued) EXPECT_TRUE(numbers.count(number)) << number;
}

}  // namespace
