// The session's code-page set-up over the default file and fixtures, and
// the operating system's code page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cp_fixture.h"
#include "devevoza/session/collation.h"
#include "devevoza/session/startup_params.h"

namespace {

using cptest::messageNumbers;
using Numbers = std::vector<int64_t>;

// cpSessionInit opens the file itself (over the one the fixture opened).
class CpSessionTest : public cptest::CpSessionStateTest {
 protected:
  // Parameters must be stored before cpSessionInit runs, since the set-up reads them then; a later
  // set for the same key replaces the earlier value.
  static void set(StartupKey key, const std::string& value) { drargsSet(key, value); }
};

// Apart from the path of the conversion file no parameter is set, so the page names checked here
// are the defaults: ISO8859-1 inside and IBM850 for stream, log and terminal.
TEST_F(CpSessionTest, DefaultTreeWithoutParameters) {
  set(StartupKey::ConvMap, cptest::defaultFile());
  ASSERT_EQ(cpSessionInit(), 0);
  EXPECT_EQ(messageNumbers(), Numbers{});
  const CpSessionPages& p = cpSession();
  EXPECT_EQ(p.internal, "ISO8859-1");
  EXPECT_EQ(p.stream, "IBM850");
  EXPECT_EQ(p.log, "IBM850");
  EXPECT_EQ(p.terminal, "IBM850");
  EXPECT_EQ(cpTableKind(p.internalToStream), kCpKindByteMap);
  // The map is indexed by the internal byte and holds the stream byte. E9 is e-acute in ISO8859-1,
  // and IBM850 has that letter at 82.
  EXPECT_EQ(p.internalToStream->data[0xE9], 0x82);
  EXPECT_EQ(cpTableKind(p.streamToInternal), kCpKindByteMap);
  ASSERT_NE(cpSessionCharTable, nullptr);
  EXPECT_STREQ(cpSessionCharTable->name, "ISO8859-1");
  const CpCaseTable* cases = nullptr;
  // Loading the BASIC case table by name gives the reference the session's upper and lower maps
  // are compared with.
  ASSERT_EQ(cpLoadCaseTable("ISO8859-1", "BASIC", &cases), 0);
  EXPECT_EQ(cpUpperMap, cases->upper);
  EXPECT_EQ(cpLowerMap, cases->lower);
  // A single-byte internal code page works through the two byte maps, so the UTF-8 case table
  // stays null; the UTF-8 test below expects the opposite.
  EXPECT_EQ(cpSessionUtf8Case, nullptr);
  ASSERT_NE(dblangSessionCollation, nullptr);
  EXPECT_STREQ(dblangSessionCollation->name, "BASIC");
  EXPECT_STREQ(dblangSessionCollation->codePage, "ISO8859-1");
  EXPECT_TRUE(dblangFirstDatabase);
  // The fake records calls in order: option 4 must come first with the internal page, then option
  // 6 with the name that stream, log and terminal share here.
  const auto options = dvzfake::calls_of("msgSetOption");
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].args, (std::vector<dvzfake::Value>{int64_t{4}, std::string("ISO8859-1")}));
  EXPECT_EQ(options[1].args, (std::vector<dvzfake::Value>{int64_t{6}, std::string("IBM850")}));
}

TEST_F(CpSessionTest, FailuresGiveTheirPairOfMessages) {
  const struct {
    const char* name;
    std::vector<std::pair<StartupKey, std::string>> parameters;
    int result;
    Numbers messages;
    // The stream name expected after the set-up, also where it fails: koi8-r is kept, in upper
    // case, although the result is 1.
    const char* stream;
  } cases[] = {
      {"no file", {{StartupKey::ConvMap, "/nonexistent/convmap.cp"}}, 1, {kMsgCpFileNotOpened}, "IBM850"},
      {"7-bit stream", {{StartupKey::CpStream, "7-bit"}}, 0, {kMsgCp7BitStream, kMsgCp7BitReplaced}, "ISO8859-1"},
      {"internal and stream", {{StartupKey::CpStream, "koi8-r"}}, 1, {kMsgCpNoStreamTable, kMsgCpNoInternalToStream},
       "KOI8-R"},
      {"terminal", {{StartupKey::CpTerm, "koi8-r"}}, 1, {kMsgCpNoTerminalTable, kMsgCpNoTerminalTableFile}, "IBM850"},
      {"print", {{StartupKey::CpPrint, "koi8-r"}}, 1, {kMsgCpNoPrintTable, kMsgCpNoPrintTableFile}, "IBM850"},
      {"case table", {{StartupKey::CpCase, "turkish"}}, 1, {kMsgCpNoCaseTable}, "IBM850"},
      {"collation", {{StartupKey::CpColl, "klingon"}}, 1, {kMsgCollNone}, "IBM850"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture object, so the session, the loaded tables and the recorded
    // messages of the row before must go first, or they would count for this one.
    forget();
    cpTablesReset();
    dvzfake::reset();
    set(StartupKey::ConvMap, cptest::defaultFile());
    // These come after the default path, so the "no file" row can replace that path with its own.
    for (const auto& [name, value] : c.parameters) set(name, value);
    EXPECT_EQ(cpSessionInit(), c.result);
    EXPECT_EQ(messageNumbers(), c.messages);
    EXPECT_EQ(cpSession().stream, c.stream);
    // Of these rows just the one that names a collation leaves the flag false; the others leave it
    // true, even where the set-up returned 1.
    EXPECT_EQ(dblangFirstDatabase, c.parameters[0].first != StartupKey::CpColl) << "-cpcoll keeps its collation";
  }
}

// A double-byte internal code page other than the stream and print code
// pages is warned about; the set-up goes on.
TEST_F(CpSessionTest, DoubleByteInternalCodePageIsWarnedAbout) {
  std::array<uint8_t, 256> identity{};
  for (size_t b = 0; b < 256; ++b) identity[b] = static_cast<uint8_t>(b);
  std::vector<dlcgen::CpEntry> entries = dlcgen::shiftJisFixture();
  const std::string map = dlcgen::conversionRecord(1, dlcgen::bytesOf(identity));
  entries.push_back({"SHIFT-JIS", "IBM850", dlcgen::kCpConversion, 1, '1', map, {}, -1});
  entries.push_back({"IBM850", "SHIFT-JIS", dlcgen::kCpConversion, 1, '1', map, {}, -1});
  // The default case table and collation are both called BASIC, and a missing one makes the set-up
  // return 1, so the image must hold them for SHIFT-JIS too.
  entries.push_back({"SHIFT-JIS", "BASIC", dlcgen::kCpCaseTable, 0, '0', dlcgen::caseRecord(identity, identity), {}, -1});
  entries.push_back({"SHIFT-JIS", "BASIC", dlcgen::kCpCollation, 0, '0',
                     dlcgen::collationRecord(identity, identity, 1, 0), {}, -1});
  ASSERT_EQ(openImage(dlcgen::buildConvmap(entries)), 0);
  set(StartupKey::ConvMap, path());
  set(StartupKey::CpInternal, "shift-jis");
  EXPECT_EQ(cpSessionInit(), 0);
  // One pair is for the stream and one for print. In the table above the same first message is
  // followed by another second one and the result is 1; here it stays 0.
  EXPECT_EQ(messageNumbers(),
            (Numbers{kMsgCpNoStreamTable, kMsgCpMultiByteInternal, kMsgCpNoPrintTable, kMsgCpMultiByteInternal}));
  EXPECT_EQ(cpSessionCharTable->flags, kCpMultiByte | kCpShiftJisStyle);
}

TEST_F(CpSessionTest, Utf8InternalCodePageUnderAUtf8LocaleNeedsNoSystemTable) {
  // The locale decides the system's code page, so it must be in place before the set-up and stay
  // until the checks are done.
  kv::test::ScopedEnv locale("LC_ALL", "C.UTF-8");
  set(StartupKey::ConvMap, cptest::defaultFile());
  set(StartupKey::CpInternal, "utf-8");
  drargs().tempDir = "/tmp/t\xC3\xA9";
  ASSERT_EQ(cpSessionInit(), 0);
  EXPECT_EQ(messageNumbers(), Numbers{});
  EXPECT_EQ(cpSession().os, "UTF-8");
  // System and internal page are both UTF-8, so no table is kept, and the two-byte e-acute in the
  // temporary directory's name must come through unchanged.
  EXPECT_EQ(cpSession().osToInternal, nullptr);
  EXPECT_EQ(drargs().tempDir, "/tmp/t\xC3\xA9");
  EXPECT_EQ(cpTableKind(cpSession().internalToStream), kCpKindUtf8ToSb);
  EXPECT_NE(cpSessionUtf8Case, nullptr);
  EXPECT_EQ(dblangSessionCollation->kind, kCollUtf8);
}

TEST(CpOsCodePage, NamesOfTheSystemsCodePages) {
  const struct {
    const char* number;
    int result;
    const char* name;
  } cases[] = {{"1252", 0, "1252"},        {"932", 0, "SHIFT-JIS"}, {"874", 0, "620-2533"},
               {"KOI8-R", 0, "KOI8-R"},    {"UTF-8", 0, "UTF-8"},   {"999", 3, ""}};
  for (const auto& c : cases) {
    // Room for 20 characters and the terminator. It starts empty, which is what the failing rows
    // expect to find afterwards.
    char name[21] = "";
    EXPECT_EQ(cpOsCodePageName(c.number, name), c.result) << c.number;
    EXPECT_STREQ(name, c.name) << c.number;
  }
  EXPECT_EQ(cpOsCodePageName(nullptr, nullptr), 1);
  const struct {
    const char* locale;
    int result;
    const char* name;
  } locales[] = {{"C.UTF-8", 0, "UTF-8"}, {"C", 2, ""}};
  for (const auto& l : locales) {
    kv::test::ScopedEnv locale("LC_ALL", l.locale);
    char name[21] = "";
    EXPECT_EQ(cpOsAnsiCodePage(name), l.result) << l.locale;
    EXPECT_STREQ(name, l.name) << l.locale;
  }
  EXPECT_EQ(cpOsAnsiCodePage(nullptr), 1);
}

}  // namespace
