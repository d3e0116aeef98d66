// The runtime's formatted output (its own sign and padding rules, typed
// arguments, the unknown directive) and the identifier checks.
#include <string>
#include <vector>

#include "devevoza/support/format.h"
#include "devevoza/support/ident_check.h"
#include "devevoza/support/platform_names.h"
#include "io_fixture.h"

namespace {

using dvzfake::Value;

// Compares formatted text, return values and reported messages with fixed expectations. Standard
// output is diverted through a sink into this string, which is global because the sink routine
// receives nothing but data and a length. The fixture installs the sink and removes it again, and
// a test that formats more than once empties the string in between. Stream output is read back
// from a file instead, and the identifier checks are judged by the messages the doubles recorded.
std::string g_out;
// Appends, so output delivered in several pieces still adds up to one text.
void capture(const char* data, size_t length) { g_out.append(data, length); }

class FormatTest : public dvztest::IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    g_out.clear();
    osSetStdoutSink(capture);
  }
  void TearDown() override {
    // The sink goes before the base teardown, so later output no longer lands in g_out.
    osSetStdoutSink(nullptr);
    IoTest::TearDown();
  }
};

TEST_F(FormatTest, DirectivesProduceTheRuntimesFields) {
  struct Case {
    const char* format;
    std::vector<MsgArg> args;
    const char* expected;
  };
  // For strings a precision sets the exact field: "%5.8s" pads "abc" on the right to 8, and
  // "%*.*s" with 6 and 2 gives "ab" with no padding to 6. A mismatched argument is still used up,
  // so the directive after it takes the next one. %d prints the full 64 bits even without an l.
  const Case cases[] = {
      {"%5d", {-3}, "-    3"},  // the sign comes first and is not counted
      {"%05d", {42}, "00042"},
      {"%+d|% d|%d", {5, 5, 5}, "+5| 5|5"},
      {"%.3d|%-4d|", {7, 7}, "007|7   |"},
      {"%-4s|", {"ab"}, "ab  |"},
      {"%4s|", {"ab"}, "  ab|"},
      {"%.1s", {"abc"}, "a"},
      {"%5.8s|", {"abc"}, "abc     |"},
      {"%*.*s|", {6, 2, "abcdef"}, "ab|"},
      {"%u", {0}, "0"},
      {"%#x %#X %x", {255, 255, 0}, "0xff 0XFF 0"},
      {"%#o %#o %o", {8, 0, 8}, "010 0 10"},
      {"%ld %d", {int64_t{-9000000000}, INT64_MIN}, "-9000000000 -9223372036854775808"},
      {"%u", {uint64_t{18446744073709551615u}}, "18446744073709551615"},
      {"%c%c%%", {'o', 'k'}, "ok%"},
      {"%d|%s|%c", {"text", 3, 2.5}, "<?>|<?>|<?>"},  // every mismatch reads nothing
      {"%d %s", {}, "<?> <?>"},
      {"%s", {static_cast<const char*>(nullptr)}, "(null)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    g_out.clear();
    EXPECT_EQ(utSprintfAllocPack(c.format, MsgArgs(c.args.data(), c.args.size())),
              static_cast<int>(std::string(c.expected).size()));
    EXPECT_EQ(g_out, c.expected);
  }
}

TEST_F(FormatTest, AnUnknownDirectiveEndsTheCallAfterWhatCameBefore) {
  // Text before the unknown directive has already gone out and stays, while the 'z' after it is
  // dropped. A lone percent sign at the end counts as unknown too.
  EXPECT_EQ(utSprintfAlloc("ab%dc%qz", {1}), -1);
  EXPECT_EQ(g_out, "ab1c");
  g_out.clear();
  EXPECT_EQ(utSprintfAlloc("end%"), -1);
  EXPECT_EQ(g_out, "end");
}

TEST_F(FormatTest, StreamOutputGoesIntoTheStream) {
  const std::string name = path("out.txt");
  Stream* stream = strmOpen(name.c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  const std::string long_text(600, 'x');  // more than one buffer
  // 600 characters of text plus "=007" and the newline make 605.
  EXPECT_EQ(utFprintf(stream, "%s=%03d\n", {long_text, 7}), 605);
  // Closed before reading back, so that nothing is still held in the stream.
  ASSERT_EQ(strmClose(stream), 0);
  EXPECT_EQ(read_file(name), long_text + "=007\n");
}

TEST_F(FormatTest, IdentifierChecks) {
  struct Case {
    std::string ident;
    int flags;
    std::vector<Value> report;  // empty: accepted
  };
  const std::string longest(32, 'a');
  const std::string too_long(33, 'a');
  // Message 1700 covers length, both empty and over 32; 257 a bad first character; 274 a bad later
  // one, which is reported with its code; 329 a keyword. The same accented name passes without
  // flags and fails with 257 under kIdentAsciiLetters.
  const Case cases[] = {
      {longest, 0, {}},
      {"cust-no#1.x", kIdentAllowDot, {}},
      {"a~b&c$d%e", 0, {}},
      {"_x", kIdentUnderscoreFirst, {}},
      {"\xe9t\xe9", 0, {}},
      {too_long, 0, {int64_t{1700}, int64_t{32}}},
      {"", 0, {int64_t{1700}, int64_t{32}}},
      {"1abc", 0, {int64_t{257}, std::string("1abc")}},
      {"_x", 0, {int64_t{257}, std::string("_x")}},
      {"\xe9t\xe9", kIdentAsciiLetters, {int64_t{257}, std::string("\xe9t\xe9")}},
      {"a b", 0, {int64_t{274}, int64_t{' '}, std::string("a b")}},
      {"a.b", 0, {int64_t{274}, int64_t{'.'}, std::string("a.b")}},
      {"for", 0, {int64_t{329}, std::string("for")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ident);
    // Has to come before the script call, because a reset afterwards would discard the scripted
    // answer.
    dvzfake::reset();
    // The keyword lookup is a double, so "for" is refused because of this nonzero answer and not
    // because of a real keyword list.
    dvzfake::script("kwLookup", c.ident == "for" ? 6100 : 0);
    EXPECT_EQ(utCheckIdent(c.ident.c_str(), c.flags), c.report.empty() ? 0 : 1);
    const auto reports = dvzfake::calls_of("msgn");
    if (c.report.empty()) {
      EXPECT_TRUE(reports.empty());
    } else {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].args, c.report);
    }
  }
}

TEST_F(FormatTest, NameCharacterCheck) {
  EXPECT_EQ(utCheckNameChars("plain-name_1"), 0);
  // The offending character is at index 1 in each text, which is where the expected message takes
  // it from. '#' is refused here although utCheckIdent accepts it.
  for (const char* bad : {"a#b", "a*b", "a,b", "a!b", "a@b", "a\tb"}) {
    SCOPED_TRACE(bad);
    dvzfake::reset();
    EXPECT_EQ(utCheckNameChars(bad), 1);
    ASSERT_EQ(dvzfake::calls_of("msgn").size(), 1u);
    EXPECT_EQ(dvzfake::calls_of("msgn")[0].args,
              (std::vector<Value>{int64_t{274}, int64_t{static_cast<unsigned char>(bad[1])}, std::string(bad)}));
  }
}

}  // namespace
