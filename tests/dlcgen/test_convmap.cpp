// The code-page table generator: the committed byte values it reads, and
// the collations and UTF-8 case lists of the default file, which the
// reader takes as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "convmap.h"

namespace {

std::vector<dlcgen::CpEntry> defaultEntries() {
  std::vector<dlcgen::SbCodePage> pages;
  std::string error;
  EXPECT_TRUE(dlcgen::readCodePages(KV_CODE_PAGE_SOURCES, &pages, &error)) << error;
  return dlcgen::defaultConvmap(pages);
}

const dlcgen::CpEntry* entryOf(const std::vector<dlcgen::CpEntry>& entries, int type, const std::string& first,
                               const std::string& second) {
  for (const dlcgen::CpEntry& e : entries)
    if (e.type == type && e.first == first && e.second == second) return &e;
  return nullptr;
}

TEST(ConvmapSources, CodePageTextsGiveEveryByteOnceInOrder) {
  std::string lines;
  for (int b = 0; b < 256; ++b) {
    char line[16];
    std::snprintf(line, sizeof line, "%02X %04X\n", b, b);
    lines += line;
  }
  const struct {
    const char* name;
    std::string text;
    bool good;
  } cases[] = {
      {"all bytes", "# comment\n" + lines, true},
      {"one missing", lines.substr(0, lines.size() - 8), false},
      {"one extra", lines + "00 0000\n", false},
      {"out of order", "01 0001\n" + lines.substr(8), false},
      {"not hexadecimal", "zz 0000\n" + lines.substr(8), false},
  };
  for (const auto& c : cases) {
    dlcgen::SbCodePage page;
    std::string error;
    EXPECT_EQ(dlcgen::parseCodePage("X", c.text, &page, &error), c.good) << c.name << ": " << error;
  }
}

// Collation weights as the reader finds them in a record.
struct Weights {
  std::string sensitive, insensitive;
  explicit Weights(const dlcgen::CpEntry* e)
      : sensitive(e->record.substr(4, 256)), insensitive(e->record.substr(516, 256)) {}
  int cs(int byte) const { return static_cast<uint8_t>(sensitive[static_cast<size_t>(byte)]); }
  int ci(int byte) const { return static_cast<uint8_t>(insensitive[static_cast<size_t>(byte)]); }
};

TEST(ConvmapDefault, CollationsSortLettersWithTheirBaseLetter) {
  const auto entries = defaultEntries();
  const Weights latin1(entryOf(entries, dlcgen::kCpCollation, "ISO8859-1", "BASIC"));
  EXPECT_EQ(latin1.cs(0xDF), 0);  // sharp s: sorted as "ss"
  EXPECT_EQ(latin1.ci(0xDF), 0);
  EXPECT_EQ(latin1.ci('a'), latin1.ci('A'));
  EXPECT_EQ(latin1.ci(0xE9), latin1.ci(0xC9));
  EXPECT_NE(latin1.cs('a'), latin1.cs('A'));
  // In ascending order, case-insensitive and case-sensitive.
  const int order[] = {' ', '0', '9', 'A', 0xC0, 'E', 0xE9, 'F', 'Z', 0xFE, 0xD7};
  for (size_t i = 1; i < std::size(order); ++i) {
    EXPECT_LT(latin1.ci(order[i - 1]), latin1.ci(order[i])) << std::hex << order[i];
    EXPECT_LT(latin1.cs(order[i - 1]), latin1.cs(order[i])) << std::hex << order[i];
  }
  // Every byte but sharp s has a case-sensitive weight of its own.
  std::string distinct = latin1.sensitive;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());

  // The old databases' collations weigh IBM850 bytes: A ring 0x8F, AE 0x92,
  // O diaeresis 0x99, O stroke 0x9D, A diaeresis 0x8E.
  const Weights basic(entryOf(entries, dlcgen::kCpCollation, "UNDEFINED", "V6-Basic"));
  const Weights danish(entryOf(entries, dlcgen::kCpCollation, "UNDEFINED", "V6-Danish"));
  const Weights swedish(entryOf(entries, dlcgen::kCpCollation, "UNDEFINED", "V6-Swedish"));
  EXPECT_NE(basic.ci(0xE1), 0);  // sharp s keeps a weight in the old collations
  EXPECT_LT(basic.ci(0x8F), basic.ci('B'));
  const struct {
    const Weights& w;
    std::vector<int> afterZ;
  } national[] = {{danish, {'Z', 0x92, 0x9D, 0x8F}}, {swedish, {'Z', 0x8F, 0x8E, 0x99}}};
  for (const auto& n : national)
    for (size_t i = 1; i < n.afterZ.size(); ++i) EXPECT_LT(n.w.ci(n.afterZ[i - 1]), n.w.ci(n.afterZ[i]));

  const dlcgen::CpEntry* utf8 = entryOf(entries, dlcgen::kCpCollation, "UTF-8", "BASIC");
  ASSERT_NE(utf8, nullptr);
  EXPECT_EQ(utf8->record.substr(4, 6), std::string("BASIC\0", 6));
  EXPECT_EQ(utf8->record.substr(516, 6), std::string("BASIC\0", 6));
  EXPECT_EQ(utf8->record[1028], 3);
}

std::vector<std::pair<uint16_t, uint16_t>> caseList(const std::string& record, size_t at) {
  std::vector<std::pair<uint16_t, uint16_t>> pairs;
  auto word = [&](size_t w) {
    return static_cast<uint16_t>(static_cast<uint8_t>(record[at + 2 * w]) |
                                 static_cast<uint8_t>(record[at + 2 * w + 1]) << 8);
  };
  for (size_t w = 0; w + 1 < dlcgen::kCpUtf8CaseWords && word(w) != 0; w += 2)
    pairs.emplace_back(word(w), word(w + 1));
  return pairs;
}

// A pair the paged table can hold: both ends below U+0800, or three bytes
// with one lead of E1, E2 or EF.
bool holdable(uint16_t from, uint16_t to) {
  auto lead = [](uint16_t v) { return v < 0x800 ? 0 : 0xE0 | v >> 12; };
  return lead(from) == lead(to) && (lead(from) == 0 || lead(from) == 0xE1 || lead(from) == 0xE2 ||
                                    lead(from) == 0xEF);
}

TEST(ConvmapDefault, Utf8CaseListsHoldWhatThePagesCanHold) {
  const auto entries = defaultEntries();
  const dlcgen::CpEntry* table = entryOf(entries, dlcgen::kCpCaseTable, "UTF-8", "BASIC");
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->attribute, dlcgen::kCpCaseUtf8);
  const auto upper = caseList(table->record, 6);
  const auto lower = caseList(table->record, 6 + 2 * dlcgen::kCpUtf8CaseWords);
  for (const auto* list : {&upper, &lower}) {
    EXPECT_LE(list->size(), dlcgen::kCpUtf8CasePairs);
    for (const auto& [from, to] : *list) EXPECT_TRUE(holdable(from, to)) << std::hex << from;
  }
  const std::pair<uint16_t, uint16_t> wanted[] = {{'a', 'A'}, {0xE9, 0xC9}, {0x430, 0x410}, {0x1F00, 0x1F08}};
  for (const auto& w : wanted) EXPECT_NE(std::find(upper.begin(), upper.end(), w), upper.end()) << w.first;
  // The Kelvin sign lower-cases to a one-byte k: its ends differ in length class.
  EXPECT_EQ(std::find(lower.begin(), lower.end(), std::pair<uint16_t, uint16_t>{0x212A, 'k'}), lower.end());
}

}  // namespace
