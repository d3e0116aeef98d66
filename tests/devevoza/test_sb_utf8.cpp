// Single-byte code pages to and from UTF-8 through a pair of tables built
// from each byte's Unicode value.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "conversion_cases.h"
#include "devevoza/session/codepage.h"
#include "devevoza/session/sb_utf8.h"
#include "fakes/fake_calls.h"

namespace {

// Latin-1 with byte 0x80 as the euro sign (U+20AC).
std::unique_ptr<CpSbUtf8Pair> latin1WithEuro() {
  uint16_t values[256];
  for (int b = 0; b < 256; ++b) values[b] = static_cast<uint16_t>(b);
  values[0x80] = 0x20AC;
  std::unique_ptr<CpSbUtf8Pair> pair;
  EXPECT_EQ(cpBuildSbUtf8Pair(values, &pair), 0);
  return pair;
}

struct Converted {
  int result;
  std::string text;
  size_t written;
};

template <typename Convert>
Converted run(Convert convert, const std::string& source, size_t size, const CpSbUtf8Pair& pair) {
  std::string target(size + 1, '#');
  size_t written = 12345;
  const int result = convert(target.data(), size, source.data(), source.size(), pair, &written);
  EXPECT_EQ(target[size], '#') << "wrote past the target";
  return {result, target.substr(0, written), written};
}

TEST(SbUtf8, SingleByteToUtf8) {
  const auto pair = latin1WithEuro();
  const ConversionCase cases[] = {
      {"fits", "a\xE9\x80", 6, kCpDone, "a\xC3\xA9\xE2\x82\xAC"},
      {"with its NUL", std::string("\xE9", 1) + '\0', 3, kCpDone, std::string("\xC3\xA9", 2) + '\0'},
      {"too small", "ab\xE9\x80", 5, kCpTargetTooSmall, std::string("ab\xC3\xA9", 4) + '\0'},
      {"padded", "a\x80", 3, kCpTargetTooSmall, std::string("a ") + '\0'},
      // A two-byte sequence may not take the byte the NUL needs.
      {"NUL needs the last byte", std::string("a\xE9", 2) + '\0', 3, kCpTargetTooSmall,
       std::string("a ") + '\0'},
      {"no room for the NUL", std::string("ab", 2) + '\0', 2, kCpTargetTooSmall, std::string("a") + '\0'},
  };
  checkConversions(cpSbToUtf8, cases, *pair);
}

TEST(SbUtf8, Utf8ToSingleByte) {
  const auto pair = latin1WithEuro();
  const ConversionCase cases[] = {
      // U+20AC is found through page 0x82, slot 0x2C.
      {"mapped", "a\xC3\xA9\xE2\x82\xAC", 8, kCpDone, "a\xE9\x80"},
      {"with its NUL", std::string("a", 1) + '\0', 4, kCpDone, std::string("a", 1) + '\0'},
      {"no code", "\xE2\x82\xAD" "b", 8, kCpReplaced, "?b"},
      // Sequences that reach a mapped slot but are not its character: the
      // key leaves out the lead byte of three and the top bits of the last.
      {"another lead byte", "\xE1\x82\xAC" "b", 8, kCpReplaced, "?b"},  // U+10AC, not the euro sign
      {"bad last byte", "\xC3\x29", 8, kCpReplaced, "?"},
      {"two-byte sequence in a three-byte slot", "\x82\xAC", 8, kCpReplaced, "?"},
      {"cut two-byte", "a\xC3", 8, kCpIncomplete, "a"},
      {"target full", "abc", 2, kCpTargetTooSmall, "ab"},
  };
  checkConversions(cpUtf8ToSb, cases, *pair);
}

TEST(SbUtf8, EveryByteComesBackThroughUtf8) {
  const auto pair = latin1WithEuro();
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const Converted utf8 = run(cpSbToUtf8, all, all.size() * 3, *pair);
  ASSERT_EQ(utf8.result, kCpDone);
  const Converted back = run(cpUtf8ToSb, utf8.text, all.size(), *pair);
  EXPECT_EQ(back.result, kCpDone);
  EXPECT_EQ(back.text, all);
}

TEST(SbUtf8, TwoBytesClaimingOneSequenceRefuseTheTable) {
  struct Case {
    const char* name;
    uint16_t first, second;  // values given to bytes 0x41 and 0x42
  };
  const Case cases[] = {
      {"same value", 0x00E9, 0x00E9},
      // Three-byte sequences are keyed by their second and last bytes only.
      {"same page and slot", 0x20AC, 0x10AC},
  };
  for (const Case& c : cases) {
    uint16_t values[256];
    for (int b = 0; b < 256; ++b) values[b] = static_cast<uint16_t>(b);
    values[0x41] = c.first;
    values[0x42] = c.second;
    dvzfake::reset();
    std::unique_ptr<CpSbUtf8Pair> pair;
    EXPECT_EQ(cpBuildSbUtf8Pair(values, &pair), 1) << c.name;
    EXPECT_EQ(pair, nullptr) << c.name;
    const auto messages = dvzfake::calls_of("msgn");
    ASSERT_EQ(messages.size(), 1u) << c.name;
    EXPECT_EQ(messages[0].args[0], dvzfake::Value(int64_t{kMsgUtf8TableConflict})) << c.name;
  }
}

}  // namespace

namespace {

// The committed byte values of a code page ("byte value" lines in hex).
std::unique_ptr<CpSbUtf8Pair> committedCodePage(const std::string& name) {
  std::ifstream in(std::string(KV_CODE_PAGE_SOURCES) + "/" + name + ".txt");
  EXPECT_TRUE(in) << name;
  uint16_t values[256] = {};
  int seen = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    unsigned byte = 0, value = 0;
    EXPECT_EQ(std::sscanf(line.c_str(), "%2X %4X", &byte, &value), 2) << name << ": " << line;
    EXPECT_EQ(byte, static_cast<unsigned>(seen)) << name;
    if (byte < 256) values[byte] = static_cast<uint16_t>(value);
    ++seen;
  }
  EXPECT_EQ(seen, 256) << name;
  std::unique_ptr<CpSbUtf8Pair> pair;
  EXPECT_EQ(cpBuildSbUtf8Pair(values, &pair), 0) << name;
  return pair;
}

// Every committed code page builds a pair (no two bytes share a character)
// and converts text between the code pages through UTF-8.
TEST(SbUtf8, CommittedCodePagesConvertThroughUtf8) {
  const auto latin1 = committedCodePage("ISO8859-1");
  const auto ibm850 = committedCodePage("IBM850");
  const auto cp1252 = committedCodePage("1252");
  ASSERT_TRUE(latin1 && ibm850 && cp1252);
  struct Case {
    const CpSbUtf8Pair& from;
    const CpSbUtf8Pair& to;
    std::string source;
    std::string expected;
  };
  const Case cases[] = {
      {*latin1, *ibm850, "caf\xE9", "caf\x82"},
      {*ibm850, *latin1, "\x82\x9A", "\xE9\xDC"},
      {*cp1252, *latin1, "\x80", "?"},  // the euro sign has no Latin-1 byte
      {*cp1252, *ibm850, "\xE9", "\x82"},
  };
  for (const Case& c : cases) {
    const Converted utf8 = run(cpSbToUtf8, c.source, c.source.size() * 3, c.from);
    ASSERT_EQ(utf8.result, kCpDone) << c.source;
    const Converted back = run(cpUtf8ToSb, utf8.text, 8, c.to);
    EXPECT_EQ(back.text, c.expected) << c.source;
  }
}

}  // namespace
