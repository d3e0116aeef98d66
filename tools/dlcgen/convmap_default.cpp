// The content of the default code-page table file, derived from the Unicode
// value of each byte of ISO8859-1, IBM850 and 1252 and from Unicode's simple
// case mappings.
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "convmap.h"
#include "util/ucase.h"

namespace dlcgen {

namespace {

using ByteMap = std::array<uint8_t, 256>;

constexpr uint16_t kKindByteMap = 1;
constexpr uint16_t kKindSbToUtf8 = 19;
constexpr uint16_t kKindUtf8ToSb = 20;
constexpr uint16_t kKindUcs2ToUtf8 = 21;
constexpr uint16_t kKindUtf8ToUcs2 = 22;
constexpr uint8_t kCollationWeights = 1;
constexpr uint8_t kCollationUtf8 = 3;
constexpr uint16_t kSharpS = 0x00DF;
const std::string kUndefined = "UNDEFINED";

char32_t upperOf(uint16_t value) { return uc_toupper(static_cast<char16_t>(value)); }
char32_t lowerOf(uint16_t value) { return uc_tolower(static_cast<char16_t>(value)); }

int byteOf(const SbCodePage& page, char32_t value) {
  for (int b = 0; b < 256; ++b)
    if (page.values[static_cast<size_t>(b)] == value) return b;
  return -1;
}

// Each byte of `from` to the byte of `to` with the same character; the
// bytes left over on both sides are paired in order, so that the two
// directions are each other's inverse.
ByteMap byteMap(const SbCodePage& from, const SbCodePage& to) {
  ByteMap map{};
  std::vector<bool> taken(256, false);
  std::vector<int> unmatched;
  for (int b = 0; b < 256; ++b) {
    const int c = byteOf(to, from.values[static_cast<size_t>(b)]);
    if (c < 0) {
      unmatched.push_back(b);
      continue;
    }
    map[static_cast<size_t>(b)] = static_cast<uint8_t>(c);
    taken[static_cast<size_t>(c)] = true;
  }
  size_t next = 0;
  for (int c = 0; c < 256 && next < unmatched.size(); ++c)
    if (!taken[static_cast<size_t>(c)]) map[static_cast<size_t>(unmatched[next++])] = static_cast<uint8_t>(c);
  return map;
}

bool isLetter(uint16_t value) { return upperOf(value) != value || lowerOf(value) != value || value == kSharpS; }

// Upper- or lower-casing restricted to the code page: a byte whose mapped
// character the code page lacks stays itself.
ByteMap caseMap(const SbCodePage& page, char32_t (*map)(uint16_t)) {
  ByteMap out{};
  for (int b = 0; b < 256; ++b) {
    const int c = byteOf(page, map(page.values[static_cast<size_t>(b)]));
    out[static_cast<size_t>(b)] = static_cast<uint8_t>(c < 0 ? b : c);
  }
  return out;
}

// ---- Collations -----------------------------------------------------------

// The base letter of the accented Latin capitals, from U+00C0 (0: none).
constexpr char kLatin1Base[] = "AAAAAAACEEEEIIIIDNOOOOO\0OUUUUY";
const std::map<char32_t, char> kOtherBases = {
    {0x0160, 'S'}, {0x017D, 'Z'}, {0x0152, 'O'}, {0x0178, 'Y'}, {0x0191, 'F'}};

// Letters sorted after Z, in this order, by a national collation.
using AfterZ = std::vector<char32_t>;
const AfterZ kBasicAfterZ = {0x00DE};                      // thorn
const AfterZ kDanishAfterZ = {0x00DE, 0x00C6, 0x00D8, 0x00C5};
const AfterZ kSwedishAfterZ = {0x00DE, 0x00C5, 0x00C4, 0x00D6};

// The primary position of a character: ASCII order, a letter with the base
// letter, the national letters after Z, other characters after ASCII.
int primaryOf(uint16_t value, const AfterZ& afterZ) {
  const char32_t upper = upperOf(value);
  if (auto at = std::find(afterZ.begin(), afterZ.end(), upper); at != afterZ.end())
    return 4 * 'Z' + 1 + static_cast<int>(at - afterZ.begin());
  char base = 0;
  if (upper >= 'A' && upper <= 'Z') base = static_cast<char>(upper);
  if (upper >= 0xC0 && upper < 0xC0 + sizeof kLatin1Base - 1) base = kLatin1Base[upper - 0xC0];
  if (auto other = kOtherBases.find(upper); other != kOtherBases.end()) base = other->second;
  if (base != 0) return 4 * base;
  return value < 0x80 ? 4 * value : 4 * 0x100 + value;
}

struct Weights {
  ByteMap caseSensitive{};
  ByteMap caseInsensitive{};
};

// Weights from 1 up in the order of the keys; with `sharpSZero` the sharp s
// weighs 0, which sorts it as "ss".
Weights weightsOf(const SbCodePage& page, const AfterZ& afterZ, bool sharpSZero) {
  using Key = std::tuple<int, char32_t, bool, uint16_t>;
  std::vector<std::pair<Key, int>> keyed;
  for (int b = 0; b < 256; ++b) {
    const uint16_t value = page.values[static_cast<size_t>(b)];
    const char32_t upper = isLetter(value) ? upperOf(value) : value;
    keyed.push_back({{primaryOf(value, afterZ), upper, upper != value, value}, b});
  }
  std::sort(keyed.begin(), keyed.end());
  Weights w;
  int sensitive = 0;
  int insensitive = 0;
  std::pair<int, char32_t> lastGroup{-1, 0};
  for (const auto& [key, b] : keyed) {
    if (sharpSZero && std::get<3>(key) == kSharpS) continue;  // stays 0
    const std::pair<int, char32_t> group{std::get<0>(key), std::get<1>(key)};
    if (group != lastGroup) ++insensitive;
    lastGroup = group;
    w.caseSensitive[static_cast<size_t>(b)] = static_cast<uint8_t>(++sensitive);
    w.caseInsensitive[static_cast<size_t>(b)] = static_cast<uint8_t>(insensitive);
  }
  return w;
}

CpEntry collationEntry(const std::string& codePage, const std::string& name, const Weights& w) {
  return {codePage, name, kCpCollation, 0, '0',
          collationRecord(w.caseSensitive, w.caseInsensitive, kCollationWeights, 0), {}, -1};
}

// ---- UTF-8 ------------------------------------------------------------------

// The lead byte of a three-byte encoding, 0 for a shorter one.
unsigned leadOf3(char32_t value) { return value < 0x800 ? 0 : 0xE0 | (value >> 12); }

// The pairs of a Unicode case mapping the paged UTF-8 case table can hold:
// both ends one or two bytes long, or three bytes with one lead of E1, E2
// or EF; at most the list's room.
CasePairs utf8CasePairs(std::span<const uint32_t> table, char32_t (*map)(uint16_t)) {
  CasePairs pairs;
  for (uint32_t packed : table) {
    const char32_t from = packed & 0x1FFFF;
    if (from > 0xFFFF) continue;
    const char32_t to = map(static_cast<uint16_t>(from));
    if (to == from || to > 0xFFFF) continue;
    const unsigned lead = leadOf3(from);
    if (lead != leadOf3(to) || (lead != 0 && lead != 0xE1 && lead != 0xE2 && lead != 0xEF)) continue;
    if (pairs.size() == kCpUtf8CasePairs) break;
    pairs.emplace_back(static_cast<uint16_t>(from), static_cast<uint16_t>(to));
  }
  return pairs;
}

CpEntry utf8CharTables() {
  ByteMap letters{}, byteClass{}, trail{};
  for (int b = 0; b < 256; ++b) {
    const auto i = static_cast<size_t>(b);
    // Every byte of a multi-byte character counts as part of a letter.
    letters[i] = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b >= 0x80;
    byteClass[i] = b >= 0xFC ? 5 : b >= 0xF8 ? 4 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    trail[i] = b >= 0x80 && b <= 0xBF;
  }
  return {"UTF-8", "", kCpCharTables, kCpFlagMultiByte | kCpFlagUtf8, '0', charTablesRecord(letters, byteClass, trail),
          {}, -1};
}

std::string utf8CollationRecord() {
  ByteMap basic{};
  const std::string text = "BASIC";
  std::copy(text.begin(), text.end(), basic.begin());
  return collationRecord(basic, basic, kCollationUtf8, 0);
}

const SbCodePage* findPage(const std::vector<SbCodePage>& pages, const std::string& name) {
  for (const SbCodePage& p : pages)
    if (p.name == name) return &p;
  return nullptr;
}

CpEntry conversion(const std::string& from, const std::string& to, uint16_t kind, char databaseUse,
                   const std::string& record) {
  return {from, to, kCpConversion, static_cast<uint8_t>(kind), databaseUse, record, {}, -1};
}

}  // namespace

bool parseCodePage(const std::string& name, const std::string& text, SbCodePage* page, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int next = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    unsigned byte = 0, value = 0;
    if (std::sscanf(line.c_str(), "%2X %4X", &byte, &value) != 2 || byte != static_cast<unsigned>(next) ||
        next > 255) {
      *error = name + ": byte " + std::to_string(next) + " expected: \"" + line + "\"";
      return false;
    }
    page->values[static_cast<size_t>(next++)] = static_cast<uint16_t>(value);
  }
  if (next != 256) {
    *error = name + ": " + std::to_string(next) + " bytes instead of 256";
    return false;
  }
  page->name = name;
  return true;
}

bool readCodePages(const std::string& directory, std::vector<SbCodePage>* pages, std::string* error) {
  for (const char* name : {"ISO8859-1", "IBM850", "1252"}) {
    const std::string path = directory + "/" + name + ".txt";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      *error = "cannot read " + path;
      return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    SbCodePage page;
    if (!parseCodePage(name, text.str(), &page, error)) return false;
    pages->push_back(page);
  }
  return true;
}

std::vector<CpEntry> defaultConvmap(const std::vector<SbCodePage>& pages) {
  const SbCodePage* latin1 = findPage(pages, "ISO8859-1");
  const SbCodePage* ibm850 = findPage(pages, "IBM850");
  const SbCodePage* cp1252 = findPage(pages, "1252");
  if (latin1 == nullptr || ibm850 == nullptr || cp1252 == nullptr) return {};
  std::vector<CpEntry> entries;
  auto bytePair = [&](const SbCodePage& a, const SbCodePage& b, char databaseUse) {
    entries.push_back(conversion(a.name, b.name, kKindByteMap, databaseUse,
                                 conversionRecord(kKindByteMap, bytesOf(byteMap(a, b)))));
    entries.push_back(conversion(b.name, a.name, kKindByteMap, databaseUse,
                                 conversionRecord(kKindByteMap, bytesOf(byteMap(b, a)))));
  };
  bytePair(*latin1, *ibm850, '1');
  bytePair(*latin1, *cp1252, '0');
  // Each single-byte code page converts to and from UTF-8 directly: a chain
  // through another single-byte code page would lose the characters that
  // page lacks.
  for (const SbCodePage* page : {latin1, ibm850, cp1252}) {
    entries.push_back(conversion(page->name, "UTF-8", kKindSbToUtf8, '1', sbUtf8Record(kKindSbToUtf8, page->values)));
    entries.push_back(conversion("UTF-8", page->name, kKindUtf8ToSb, '1', conversionRecord(kKindUtf8ToSb, "")));
  }
  entries.push_back(conversion("UCS2", "UTF-8", kKindUcs2ToUtf8, '1', conversionRecord(kKindUcs2ToUtf8, "")));
  entries.push_back(conversion("UTF-8", "UCS2", kKindUtf8ToUcs2, '1', conversionRecord(kKindUtf8ToUcs2, "")));

  const SbCodePage* singleByte[] = {latin1, ibm850, cp1252};
  for (const SbCodePage* page : singleByte) {
    ByteMap letters{}, none{};
    for (size_t b = 0; b < 256; ++b) letters[b] = isLetter(page->values[b]);
    entries.push_back({page->name, "", kCpCharTables, 0, '0', charTablesRecord(letters, none, none), {}, -1});
  }
  entries.push_back(utf8CharTables());

  for (const SbCodePage* page : singleByte)
    entries.push_back({page->name, "BASIC", kCpCaseTable, 0, '0',
                       caseRecord(caseMap(*page, upperOf), caseMap(*page, lowerOf)), {}, -1});
  entries.push_back({"UTF-8", "BASIC", kCpCaseTable, kCpCaseUtf8, '0',
                     utf8CaseRecord(utf8CasePairs(uc_upper_table, upperOf), utf8CasePairs(uc_lower_table, lowerOf)),
                     {}, -1});

  for (const SbCodePage* page : singleByte)
    entries.push_back(collationEntry(page->name, "BASIC", weightsOf(*page, kBasicAfterZ, true)));
  entries.push_back({"UTF-8", "BASIC", kCpCollation, 0, '0', utf8CollationRecord(), {}, -1});
  // The collations of old databases weigh IBM850 bytes and are filed under
  // "UNDEFINED", the name a session with an IBM850 internal code page looks
  // them up by; other sessions derive them through the byte map filed as
  // UNDEFINED to ISO8859-1 (a lookup by name never asks for it).
  entries.push_back(collationEntry(kUndefined, "V6-Basic", weightsOf(*ibm850, kBasicAfterZ, false)));
  entries.push_back(collationEntry(kUndefined, "V6-Danish", weightsOf(*ibm850, kDanishAfterZ, false)));
  entries.push_back(collationEntry(kUndefined, "V6-Swedish", weightsOf(*ibm850, kSwedishAfterZ, false)));
  entries.push_back(conversion(kUndefined, latin1->name, kKindByteMap, '1',
                               conversionRecord(kKindByteMap, bytesOf(byteMap(*ibm850, *latin1)))));
  return entries;
}

}  // namespace dlcgen
