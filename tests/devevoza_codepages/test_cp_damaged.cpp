// Damaged code-page table files: each fault gives its numbered messages and
// a failure, never a crash or a table read from the wrong bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cp_fixture.h"
#include "devevoza/session/sb_utf8.h"

namespace {

using cptest::CpTablesTest;
using cptest::messageNumbers;
using Numbers = std::vector<int64_t>;

std::array<uint8_t, 256> identity() {
  std::array<uint8_t, 256> map{};
  for (size_t b = 0; b < 256; ++b) map[b] = static_cast<uint8_t>(b);
  return map;
}

// A small file: a byte map, character tables, a single-byte case table, a
// double-byte code page to UTF-8 (one plane of three codes) and, last, a
// UTF-8 case table.
struct SmallFile {
  std::vector<dlcgen::CpEntry> entries;
  dlcgen::CpFileHeader header;

  SmallFile() {
    const auto map = identity();
    const std::array<uint8_t, 256> none{};
    entries.push_back({"ISO8859-1", "IBM850", dlcgen::kCpConversion, 1, '1', dlcgen::conversionRecord(1, dlcgen::bytesOf(map)), {}, -1});
    entries.push_back({"ISO8859-1", "", dlcgen::kCpCharTables, 0, '0', dlcgen::charTablesRecord(map, none, none), {}, -1});
    entries.push_back({"ISO8859-1", "BASIC", dlcgen::kCpCaseTable, 0, '0', dlcgen::caseRecord(map, map), {}, -1});
    dlcgen::CpPlane plane;
    plane.indexToUcs = {0, 0x3000, 0x3001};
    plane.firstLead = plane.lastLead1 = 0x81;
    plane.firstTrail = 0x40, plane.lastTrail1 = 0x7E;
    plane.positionsPerLead = 63;
    entries.push_back(dlcgen::dbcsUtf8Entry("DBCS", 17, {plane, {}, {}}));
    entries.push_back({"UTF-8", "BASIC", dlcgen::kCpCaseTable, dlcgen::kCpCaseUtf8, '0',
                       dlcgen::utf8CaseRecord({{'a', 'A'}}, {{'A', 'a'}}), {}, -1});
  }
  std::string image() const { return dlcgen::buildConvmap(entries, header); }
  // The byte of the image where entry i's index entry starts.
  static size_t entryAt(size_t i) { return dlcgen::kCpHeaderSize + i * dlcgen::kCpEntrySize; }
};

enum class Lookup { None, Conversion, Chars, Case, Utf8Case, Dbcs };

int lookup(Lookup what) {
  const CpTable* table = nullptr;
  const CpCharTable* chars = nullptr;
  const CpCaseTable* cases = nullptr;
  switch (what) {
    case Lookup::None: return 0;
    case Lookup::Conversion: return cpFindTable("ISO8859-1", "IBM850", 0, &table);
    case Lookup::Chars: return cpFindCharTable("ISO8859-1", &chars);
    case Lookup::Case: return cpLoadCaseTable("ISO8859-1", "BASIC", &cases);
    case Lookup::Utf8Case: return cpLoadCaseTable("UTF-8", "BASIC", &cases);
    case Lookup::Dbcs: return cpFindTable("DBCS", "UTF-8", 0, &table);
  }
  return -1;
}

struct DamageCase {
  const char* name;
  std::function<std::string(SmallFile&)> damage;  // the damaged image
  int openResult;
  Lookup lookup;
  int lookupResult;
  Numbers messages;
};

std::string patched(std::string image, size_t at, const std::string& bytes) {
  return image.replace(at, bytes.size(), bytes);
}

// The byte of the image where entry i's record starts.
size_t recordAt(const SmallFile& f, size_t i) {
  size_t at = SmallFile::entryAt(f.entries.size());
  for (size_t e = 0; e < i; ++e) at += f.entries[e].record.size();
  return at;
}

TEST_F(CpTablesTest, DamagedFiles) {
  const DamageCase cases[] = {
      {"sound", [](SmallFile& f) { return f.image(); }, 0, Lookup::Utf8Case, 0, {}},
      {"version 02", [](SmallFile& f) { f.header.version = "02"; return f.image(); }, 0, Lookup::Conversion, 0, {}},
      {"short header", [](SmallFile& f) { return f.image().substr(0, 10); }, 1, Lookup::None, 0,
       {kMsgCpBadHeader}},
      {"bad magic", [](SmallFile& f) { f.header.magic = "4243"; return f.image(); }, 1, Lookup::None, 0,
       {kMsgCpBadHeader}},
      {"version 04", [](SmallFile& f) { f.header.version = "04"; return f.image(); }, 1, Lookup::None, 0,
       {kMsgCpBadVersion, kMsgCpBadHeader}},
      {"letters in the index count", [](SmallFile& f) { f.header.count = "0x5"; return f.image(); }, 1,
       Lookup::None, 0, {kMsgCpBadHeader}},
      {"short index", [](SmallFile& f) { return f.image().substr(0, SmallFile::entryAt(2) + 10); }, 1,
       Lookup::None, 0, {kMsgCpShortIndex}},
      {"offset 0", [](SmallFile& f) { f.entries[1].offsetOverride = 0; return f.image(); }, 1, Lookup::None, 0,
       {kMsgCpZeroOffset, kMsgCpShortIndex}},
      {"letters in an offset",
       [](SmallFile& f) { return patched(f.image(), SmallFile::entryAt(0) + 40, "00x0100"); }, 1, Lookup::None,
       0, {kMsgCpShortIndex}},
      {"data length 9999", [](SmallFile& f) { return patched(f.image(), recordAt(f, 0), "9999"); }, 0,
       Lookup::Conversion, 1, {kMsgCpShortRecord}},
      {"letters in a data length", [](SmallFile& f) { return patched(f.image(), recordAt(f, 0), "02a6"); }, 0,
       Lookup::Conversion, 1, {kMsgCpShortRecord}},
      {"map length 300", [](SmallFile& f) { return patched(f.image(), recordAt(f, 1), "0300"); }, 0,
       Lookup::Chars, 1, {kMsgCpShortCharTables}},
      {"case map length 300", [](SmallFile& f) { return patched(f.image(), recordAt(f, 2), "0300"); }, 0,
       Lookup::Case, 1, {kMsgCpShortCaseTable}},
      {"short case record", [](SmallFile& f) { std::string i = f.image(); return i.substr(0, i.size() - 1); }, 0,
       Lookup::Utf8Case, 1, {kMsgCpShortCaseTable}},
      {"plane array beyond the file",
       [](SmallFile& f) {
         std::string& record = f.entries[3].record;
         record[8 + 28 + 3] = 0x40;  // the first plane's array, a gigabyte further
         return f.image();
       },
       0, Lookup::Dbcs, 1, {kMsgCpShortIndex}},
      {"names without NUL",
       [](SmallFile& f) {
         f.entries[1].first = "ABCDEFGHIJKLMNOPQRST";  // 20 characters: cut at 19
         return f.image();
       },
       0, Lookup::None, 0, {}},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    cpTablesReset();
    dvzfake::reset();
    SmallFile file;
    EXPECT_EQ(openImage(c.damage(file)), c.openResult);
    EXPECT_EQ(lookup(c.lookup), c.lookupResult);
    EXPECT_EQ(messageNumbers(), c.messages);
  }
  // The name cut at 19 characters is found by those 19.
  const CpCharTable* chars = nullptr;
  EXPECT_EQ(cpFindCharTable("abcdefghijklmnopqrs", &chars), 0);
}

// A pair refused when it is built leaves its entry without a table, so that
// the next lookup tries again.
TEST_F(CpTablesTest, RefusedUtf8PairIsTriedAgain) {
  std::array<uint16_t, 256> values{};
  for (size_t b = 0; b < 256; ++b) values[b] = static_cast<uint16_t>(b);
  values[0x80] = values[0x81] = 0x20AC;
  const std::vector<dlcgen::CpEntry> entries = {
      {"LATIN-X", "UTF-8", dlcgen::kCpConversion, 19, '1', dlcgen::sbUtf8Record(19, values), {}, -1},
      {"UTF-8", "LATIN-X", dlcgen::kCpConversion, 20, '1', dlcgen::conversionRecord(20, ""), {}, -1},
  };
  ASSERT_EQ(openImage(dlcgen::buildConvmap(entries)), 0);
  const CpTable* table = nullptr;
  EXPECT_EQ(cpFindTable("LATIN-X", "UTF-8", 0, &table), 1);
  EXPECT_EQ(cpFindTable("UTF-8", "LATIN-X", 0, &table), 1);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(messageNumbers(), (Numbers{kMsgUtf8TableConflict, kMsgUtf8TableConflict}));
}

}  // namespace

namespace {

using cptest::CpTablesTest;
using cptest::messageNumbers;

// The upper- or lower-casing entry of a page key (a one- or two-byte
// character's encoding).
uint16_t caseEntry(const CpCaseTable& table, uint16_t packed, bool upper) {
  const size_t page = packed >> 8;
  const size_t half = page == 0 ? kCpUtf8Page0Half : kCpUtf8PageHalf;
  return table.utf8->pages[page][(packed & 0x7F) + (upper ? 0 : half)];
}

TEST_F(CpTablesTest, Utf8CaseListsStopAtTheirEndAndLeaveOutPairsThePagesCannotHold) {
  // The first list fills its room without a zero "from": reading it must not
  // run on into the second list.
  const dlcgen::CasePairs full(dlcgen::kCpUtf8CaseWords / 2, {'b', 'B'});
  const dlcgen::CasePairs lower = {{'A', 'a'}, {0x212A, 'k'}, {0xC9, 0xE9}};
  const std::vector<dlcgen::CpEntry> entries = {
      {"UTF-8", "BASIC", dlcgen::kCpCaseTable, dlcgen::kCpCaseUtf8, '0', dlcgen::utf8CaseRecord(full, lower), {}, -1}};
  ASSERT_EQ(openImage(dlcgen::buildConvmap(entries)), 0);
  const CpCaseTable* table = nullptr;
  ASSERT_EQ(cpLoadCaseTable("UTF-8", "BASIC", &table), 0);
  EXPECT_EQ(messageNumbers(), std::vector<int64_t>{kMsgUtf8TableConflict});  // the Kelvin sign
  const struct {
    uint16_t packed;
    bool upper;
    uint16_t entry;
  } cases[] = {{'b', true, 'B'},
               {'A', true, 0},
               {'A', false, 'a'},
               {0xC389, false, 0xC3A9},
               {0x452A, false, 0}};  // where the Kelvin sign (E2 84 AA) would go
  for (const auto& c : cases) EXPECT_EQ(caseEntry(*table, c.packed, c.upper), c.entry) << std::hex << c.packed;
}

}  // namespace
