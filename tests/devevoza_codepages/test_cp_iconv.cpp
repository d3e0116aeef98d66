// Every conversion of the default code-page table file against the C
// library's iconv: each character of the source code page that iconv can
// convert to the target must convert to the same bytes, and completely.
// Where iconv refuses (a byte the code page leaves undefined, a character
// the target lacks) the tables differ on purpose: see docs/design.md.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "convmap.h"
#include "cp_fixture.h"
#include "devevoza/session/codepage.h"

namespace {

using cptest::CpTablesTest;
using cptest::messageNumbers;

// The iconv name of each code page the default file names.
const std::map<std::string, std::string> kIconvNames = {
    {"ISO8859-1", "ISO-8859-1"}, {"IBM850", "IBM850"}, {"1252", "CP1252"},
    {"UTF-8", "UTF-8"},          {"UCS2", "UCS-2LE"},  // UCS2 text is in the machine's byte order
};

// The conversion of one unit of text by iconv; false when iconv refuses it.
class Iconv {
 public:
  Iconv(const std::string& from, const std::string& to) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (valid()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  bool convert(const std::string& unit, std::string* out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    std::string in = unit;
    char buffer[16];
    char* from = in.data();
    size_t left = in.size();
    char* to = buffer;
    size_t room = sizeof buffer;
    if (iconv(cd_, &from, &left, &to, &room) == static_cast<size_t>(-1) || left != 0) return false;
    out->assign(buffer, sizeof buffer - room);
    return true;
  }

 private:
  iconv_t cd_;
};

std::vector<dlcgen::SbCodePage> defaultPages() {
  std::vector<dlcgen::SbCodePage> pages;
  std::string error;
  EXPECT_TRUE(dlcgen::readCodePages(KV_CODE_PAGE_SOURCES, &pages, &error)) << error;
  return pages;
}

// The units of text to try from a code page: every byte of a single-byte
// one; for UTF-8 and UCS2 every character iconv finds in the single-byte
// code pages.
std::vector<std::string> unitsOf(const std::string& codePage, const std::vector<dlcgen::SbCodePage>& pages) {
  std::vector<std::string> units;
  if (codePage != "UTF-8" && codePage != "UCS2") {
    for (int b = 0; b < 256; ++b) units.emplace_back(1, static_cast<char>(b));
    return units;
  }
  std::set<std::string> seen;
  for (const dlcgen::SbCodePage& page : pages) {
    Iconv toHub(kIconvNames.at(page.name), kIconvNames.at(codePage));
    EXPECT_TRUE(toHub.valid()) << page.name;
    for (int b = 0; b < 256; ++b) {
      std::string unit;
      if (toHub.convert(std::string(1, static_cast<char>(b)), &unit) && seen.insert(unit).second)
        units.push_back(unit);
    }
  }
  return units;
}

std::string hex(const std::string& bytes) {
  std::string text;
  char digits[4];
  for (unsigned char c : bytes) {
    std::snprintf(digits, sizeof digits, "%02X ", c);
    text += digits;
  }
  return text;
}

TEST_F(CpTablesTest, EveryConversionOfTheDefaultFileAgreesWithIconv) {
  openDefault();
  const std::vector<dlcgen::SbCodePage> pages = defaultPages();
  size_t pairs = 0;
  for (const dlcgen::CpEntry& entry : dlcgen::defaultConvmap(pages)) {
    if (entry.type != dlcgen::kCpConversion) continue;
    // The old databases' collation map is filed under a name no
    // conversion lookup answers.
    if (entry.first == "UNDEFINED") continue;
    SCOPED_TRACE(entry.first + " to " + entry.second);
    const CpTable* table = nullptr;
    ASSERT_EQ(cpFindTable(entry.first.c_str(), entry.second.c_str(), 0, &table), 0);
    Iconv reference(kIconvNames.at(entry.first), kIconvNames.at(entry.second));
    ASSERT_TRUE(reference.valid());
    size_t compared = 0;
    for (const std::string& unit : unitsOf(entry.first, pages)) {
      std::string expected;
      if (!reference.convert(unit, &expected)) continue;
      char out[8];
      size_t written = 0;
      const int result = cpConvert(out, sizeof out, unit.data(), unit.size(), table, &written);
      EXPECT_EQ(result, kCpDone) << hex(unit);
      EXPECT_EQ(hex(std::string(out, written)), hex(expected)) << "from " << hex(unit);
      ++compared;
    }
    EXPECT_GE(compared, 128u) << "too few characters compared";
    ++pairs;
  }
  // ISO8859-1, IBM850 and 1252 each way with UTF-8, the two byte-map pairs,
  // UCS2 each way with UTF-8.
  EXPECT_EQ(pairs, 12u);
  EXPECT_EQ(messageNumbers(), std::vector<int64_t>{});
}

// 1252's characters that ISO8859-1 lacks (0x80 to 0x9F) reach UTF-8 and
// come back.
TEST_F(CpTablesTest, Cp1252KeepsItsOwnCharactersThroughUtf8) {
  openDefault();
  const CpTable* to = nullptr;
  const CpTable* from = nullptr;
  ASSERT_EQ(cpFindTable("1252", "UTF-8", 0, &to), 0);
  ASSERT_EQ(cpFindTable("UTF-8", "1252", 0, &from), 0);
  const std::string text = "\x80\x82\x83\x84\x85\x8A\x8C\x91\x92\x93\x94\x96\x97\x99\x9A\x9C\x9F";
  char utf8[64];
  size_t written = 0;
  ASSERT_EQ(cpConvert(utf8, sizeof utf8, text.data(), text.size(), to, &written), kCpDone);
  EXPECT_EQ(std::string(utf8, 3), "\xE2\x82\xAC");  // the euro sign
  char back[64];
  size_t again = 0;
  EXPECT_EQ(cpConvert(back, sizeof back, utf8, written, from, &again), kCpDone);
  EXPECT_EQ(hex(std::string(back, again)), hex(text));
}

// A chain reports a replacement made by either of its steps: here the
// file has no direct 1252 tables, so UTF-8 reaches 1252 through ISO8859-1,
// whose step replaces the euro sign; and UCS2 reaches IBM850 through
// UTF-8, whose second step replaces it.
TEST_F(CpTablesTest, AChainReportsAReplacementOfEitherStep) {
  std::vector<dlcgen::CpEntry> entries;
  for (dlcgen::CpEntry& e : dlcgen::defaultConvmap(defaultPages()))
    if (!(e.type == dlcgen::kCpConversion && ((e.first == "1252" && e.second == "UTF-8") ||
                                             (e.first == "UTF-8" && e.second == "1252"))))
      entries.push_back(std::move(e));
  ASSERT_EQ(openImage(dlcgen::buildConvmap(entries)), 0);
  const std::u16string euro = u"a\u20AC";
  const struct {
    const char* source;
    const char* target;
    std::string text;
    int result;
    std::string converted;
  } cases[] = {
      {"UTF-8", "1252", "a\xE2\x82\xAC", kCpReplaced, "a?"},
      {"UTF-8", "1252", "a\xC3\xA9", kCpDone, "a\xE9"},
      {"UCS2", "IBM850", std::string(reinterpret_cast<const char*>(euro.data()), 4), kCpReplaced, "a?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " to " + c.target + ": " + hex(c.text));
    const CpTable* chain = nullptr;
    ASSERT_EQ(cpFindTable(c.source, c.target, 0, &chain), 0);
    ASSERT_EQ(cpTableKind(chain), kCpKindChain);
    char out[16];
    size_t written = 0;
    EXPECT_EQ(cpConvert(out, sizeof out, c.text.data(), c.text.size(), chain, &written), c.result);
    EXPECT_EQ(std::string(out, written), c.converted);
  }
}

}  // namespace
