// Include references and brace references: argument splitting, the search
// along DVZPATH, the arguments seen from inside the include file, built-in
// names, nesting limits and failures that drop the reference.
#include <gtest/gtest.h>

#include "devevoza/compiler/front/include_file.h"
#include "devevoza/compiler/front/source_reading.h"
#include "devevoza/support/checksum.h"
#include "devevoza/support/md5_digest.h"
#include "front_fixture.h"

namespace dvztest {
namespace {

// Scans short texts that hold include references and compares the outcome with the tokens, the
// messages and the result code expected. Tests write include files into the fixture's temporary
// directory, which SetUp makes the whole DVZPATH, so a bare name such as inc.i is found there.
// Most go through scan(); some open a source or expand a reference directly and read the
// characters back. Sources form a stack shared by these calls, so a test that runs several cases
// resets or closes it between them.
class IncludeTest : public FrontTest {
 protected:
  void SetUp() override {
    FrontTest::SetUp();
    dvzpath_ = dir_.path().string();
    // The context gets a bare pointer into dvzpath_, so the string must outlive the context's use
    // of it and must not be reassigned meanwhile.
    context_.dvzpath = dvzpath_.data();
  }
  std::string dvzpath_;
};

TEST_F(IncludeTest, ReferencesSplitIntoPositionalOrNamedArguments) {
  // values[0] is the file name. names stays empty for positional arguments, otherwise it runs
  // parallel to values with "" for the file name. The first argument decides the mode: after a
  // plain a, the text &x=1 is just a second value. In named mode, blanks around = are allowed and
  // a word without & is skipped.
  struct Case {
    const char* reference;
    std::vector<std::string> values;
    std::vector<std::string> names;
  } cases[] = {
      {"inc.i a \"b c\" d", {"inc.i", "a", "b c", "d"}, {}},
      {"  inc.i &x=1 &y=\"a b\"", {"inc.i", "1", "a b"}, {"", "x", "y"}},
      {"inc.i a\"\"b", {"inc.i", "a\"b"}, {}},
      {"inc.i &x = 1 dropped &y=2", {"inc.i", "1", "2"}, {"", "x", "y"}},
      {"inc.i a &x=1", {"inc.i", "a", "&x=1"}, {}},
      {"inc.i", {"inc.i"}, {}},
  };
  for (const Case& c : cases) {
    IncludeReference ref = cmpParseIncludeRef(c.reference);
    EXPECT_EQ(ref.values, c.values) << c.reference;
    EXPECT_EQ(ref.names, c.names) << c.reference;
  }
}

TEST_F(IncludeTest, AnIncludeFileIsFoundAlongDvzpathAndSeesItsArguments) {
  dir_.write("inc.i", "{1}+{2} {*} {3}");
  Scan out = scan("a {inc.i p q} b");
  EXPECT_EQ(out.result, -5);
  // {*} gives both arguments separated by a blank, and {3}, past the last argument, expands to
  // nothing.
  EXPECT_EQ(dump(out), "1000:a 1000:p+q 1000:p 1000:q 1000:b");
  EXPECT_TRUE(messages().empty());

  reset_front();
  dir_.write("named.i", "{&x}-{&y}");
  out = scan("{named.i &x=1 &y=\"a b\"} z");
  // Arguments are pasted as text before tokens are formed: 1-a b splits at the blank, so the
  // quotes around the value do not keep it one token.
  EXPECT_EQ(dump(out), "1000:1-a 1000:b 1000:z");
}

TEST_F(IncludeTest, AllNamedArgumentsExpandWithTheirQuotesDoubled) {
  std::string file = dir_.write("n.i", "").string();
  // Opened directly, the arguments arrive already split. The file is empty, so whatever read_all
  // returns comes from the expansion alone.
  ASSERT_EQ(cmpsrcOpenFile({"n.i", "1", "a \"b\""}, {"", "x", "y"}, file.c_str()), 0);
  ASSERT_EQ(cmpExpandBraceRef("&*"), 0);
  EXPECT_EQ(read_all(), "&x=\"1\" &y=\"a \"\"b\"\"\"");
}

TEST_F(IncludeTest, BuiltInNamesExpand) {
  std::string file = dir_.write("b.i", "\"{&FILE-NAME}\" {&LINE-NUMBER} {&OPSYS} {&SEQUENCE} {&SEQUENCE}\n")
                         .string();
  Scan out = scan("{b.i}");
  // Quotes in the include file make the path a single string token. {&SEQUENCE} yields its value
  // before advancing, hence 0 and then 1.
  EXPECT_EQ(dump(out), "980:" + file + " 990:1 1000:UNIX 990:0 990:1");
  reset_front();
  // Text handed straight to scan has no file name, so the name expands to ?.
  EXPECT_EQ(dump(scan("{&FILE-NAME} {&BATCH-MODE}")), "63:? 1000:no");
}

// Failures drop the reference, report 193 at the token and go on.
TEST_F(IncludeTest, FailingReferencesAreDroppedWithMessage193) {
  // Messages come in order: first the cause, then 193. The name is one character over its limit,
  // and a stray } is dropped just like a failed reference.
  struct Case {
    std::string text;
    std::vector<int64_t> messages;
  } cases[] = {
      {"a {missing.i} b", {293, 193}},
      {"a {" + std::string(kMaxIncludeNameLength + 1, 'n') + "} b", {496, 193}},
      {"a " + std::string(129, '{') + std::string(129, '}') + " b", {2940, 193}},
      {"a } b", {374, 193}},
  };
  for (const Case& c : cases) {
    reset_front();
    dvzfake::reset();
    Scan out = scan(c.text);
    EXPECT_EQ(out.result, -5) << c.text.substr(0, 20);
    EXPECT_EQ(dump(out), "1000:a 1000:b") << c.text.substr(0, 20);
    EXPECT_EQ(messages(), c.messages) << c.text.substr(0, 20);
    // Two messages, but one counted error per dropped reference.
    EXPECT_EQ(cmpErrorState().errorCount, 1);
  }
  reset_front();
  dvzfake::reset();
  // The five characters of 12345 exceed an input buffer of 4, so the reference fails with 2939
  // before a missing file could give 293.
  drargs().inputBuffer = 4;  // -inp
  Scan out = scan("a {12345} b");
  EXPECT_EQ(dump(out), "1000:a 1000:b");
  EXPECT_EQ(messages(), (std::vector<int64_t>{2939, 193}));
}

TEST_F(IncludeTest, Message193NamesTheLineOfTheTokenBeingScanned) {
  scan("a\nb\n  {missing.i} c");
  auto reports = dvzfake::calls_of("msgn");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(std::get<int64_t>(reports[1].args[0]), 193);
  // reports[0] is the 293 for the missing file; the reference stands on the third line of the
  // text.
  EXPECT_EQ(std::get<int64_t>(reports[1].args[2]), 3);
}

TEST_F(IncludeTest, AnIncludeOfItselfIsDroppedAtTheDepthLimit) {
  dir_.write("self.i", "x {self.i}");
  // A limit of 1000 tokens and 64000 bytes of text keeps the scanner's own limits from ending the
  // recursion first.
  Scan out = scan("{self.i}", 1000, 64000);
  EXPECT_EQ(out.result, -5);
  EXPECT_EQ(messages(), (std::vector<int64_t>{2936, 193}));
  // Each opened level yields one x before its own reference, so the token count equals the number
  // of levels opened.
  EXPECT_EQ(out.tokens.size(), static_cast<size_t>(kMaxExpansionDepth));
  EXPECT_EQ(cmpsrcTop(), nullptr);
}

TEST_F(IncludeTest, TheRawSourceFeedsTheDigestAndTheCrcTableIsArc) {
  std::string file = dir_.write("d.p", "abc").string();
  Md5Context digest;
  md5Init(&digest);
  cmpSourceDigest = &digest;
  ASSERT_EQ(cmpsrcOpenFile({file}, {""}, file.c_str()), 0);
  read_all();
  // Cleared before digest leaves scope, since a later read would otherwise update a dead stack
  // object.
  cmpSourceDigest = nullptr;
  Md5Context expected;
  md5Init(&expected);
  md5Update(&expected, "abc", 3);
  // Both contexts are compared unfinished, which also covers the byte count and not just a final
  // hash.
  EXPECT_EQ(std::memcmp(&digest, &expected, sizeof digest), 0);
  EXPECT_EQ(crc16Arc(0, "abc", 3), 0x9738);
}

}  // namespace
}  // namespace dvztest

namespace dvztest {
namespace {

// A snippet file: count, padding to byte 16, then count + 1 big-endian offsets
// and the snippets' bytes.
std::string snippet_file(const std::vector<std::string>& snippets, int count) {
  std::string header(16, '\0');
  header[0] = static_cast<char>(count >> 8);
  header[1] = static_cast<char>(count & 0xFF);
  // The body starts after the table. Two snippets need three entries of two bytes, so the first
  // offset is 16 + 6 = 22; alpha then ends at 27 and beta gamma at 37.
  size_t offset = 16 + 2 * (snippets.size() + 1);
  std::string table;
  std::string body;
  // Runs one step past the last snippet, because the extra entry marks where that snippet ends.
  for (size_t i = 0; i <= snippets.size(); ++i) {
    table.push_back(static_cast<char>(offset >> 8));
    table.push_back(static_cast<char>(offset & 0xFF));
    if (i < snippets.size()) {
      body += snippets[i];
      offset += snippets[i].size();
    }
  }
  return header + table + body;
}

class SnippetTest : public IncludeTest {
 protected:
  void TearDown() override {
    // The snippet file is set outside the fixture's members, so it is cleared here to keep it from
    // reaching the next test.
    cmpsrcSetSnippetFile(nullptr);
    IncludeTest::TearDown();
  }
};

TEST_F(SnippetTest, NumberedSnippetsExpandUpToTheLastOffset) {
  std::string file = dir_.write("snip.bin", snippet_file({"alpha", "beta gamma"}, 2)).string();
  cmpsrcSetSnippetFile(file.c_str());
  Scan out = scan("{!1} {!2} z");
  EXPECT_EQ(out.result, -5);
  EXPECT_EQ(dump(out), "1000:alpha 1000:beta 1000:gamma 1000:z");
  EXPECT_TRUE(messages().empty());
}

TEST_F(SnippetTest, SnippetFailuresReportTheirMessages) {
  std::string good = dir_.write("snip.bin", snippet_file({"a"}, 1)).string();
  std::string reversed = snippet_file({"abc"}, 1);
  // Exchanges the two big-endian offsets, 20 and 23, so that snippet 1 seems to end before it
  // starts.
  std::swap(reversed[16], reversed[18]);
  std::swap(reversed[17], reversed[19]);
  std::string bad = dir_.write("bad.bin", reversed).string();
  struct Case {
    std::string file;
    const char* reference;
    // Numbers start at 1: with one snippet, both !2 and !0 are out of range. Reversed offsets and
    // a file that cannot be opened have messages of their own.
    int64_t message;
  } cases[] = {{good, "!2", 1723}, {good, "!0", 1723}, {bad, "!1", 1724}, {path("none.bin"), "!1", 1722}};
  for (const Case& c : cases) {
    dvzfake::reset();
    cmpsrcCloseAll();
    cmpsrcSetSnippetFile(c.file.c_str());
    // Called without the scanner, a failure returns 2 and reports only its cause; no 193 follows
    // here.
    EXPECT_EQ(cmpIncludeFile(c.reference), 2) << c.reference;
    EXPECT_EQ(messages(), std::vector<int64_t>{c.message}) << c.reference;
    EXPECT_EQ(cmpsrcTop(), nullptr);
  }
  cmpsrcSetSnippetFile(nullptr);
  EXPECT_EQ(cmpIncludeFile("!1"), 2);  // without a snippet file "!1" is a file name
  EXPECT_EQ(messages().back(), 293);
}

}  // namespace
}  // namespace dvztest
