// Collations: loading (from the file, derived through a byte map, or built
// from given weights), comparing and sort forms.
#include "devevoza/session/collation.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "cp_file_read.h"
#include "cp_index.h"
#include "devevoza/session/cp_tables.h"
#include "devevoza/session/db_connect.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/session/utf8_codec.h"
#include "devevoza/support/text.h"

// Supplies collations and applies them: a load looks in a store of tables first, then in the
// code-page file, and last derives the table from the same collation of another code page.
// Comparing and building sort forms then branch on the table's kind into UTF-8, Thai and
// weight-table code, with a plain byte comparison when there is no collation. Callers hold
// pointers into the store, so these stay valid only until dblangReset empties it. The UTF-8 and
// SHIFT-JIS helper tables are looked up on first use and kept until that reset. A null collation
// argument means the session's collation.
const CollationTable* dblangSessionCollation = nullptr;
// True until the first database has had its chance to set the session collation; the chance is
// used up even when its collation is not adopted.
bool dblangFirstDatabase = true;

namespace {

// Record layout: four digits of length, the case-sensitive weights at 4, the case-insensitive ones
// at 516, and the kind at 1028. Each weight area is 512 bytes apart from the next, though at most
// 256 of them are read.
constexpr size_t kRecordSize = 1040;
constexpr size_t kWeights = 256;
constexpr size_t kMaxName = kCpNameSize - 1;
constexpr size_t kConvertedRoom = 200;  // a text converted before its sort form
constexpr uint8_t kBlank = ' ';

// The outcome of one lookup, kept even when it failed: done with available false means that the
// tables are missing and are not searched for again before dblangReset.
struct UtfSetup {
  bool done = false;
  bool available = false;
  bool internalIsUtf8 = false;
  const CpTable* toUtf8 = nullptr;  // internal to UTF-8; none when the internal code page is UTF-8
  const CpCharTable* chars = nullptr;
  const CpUtf8CaseTable* cases = nullptr;
};

// The SHIFT-JIS tables of the collations that compare double-byte
// characters through SHIFT-JIS, looked up once without messages.
struct SjisSetup {
  bool done = false;
  const CpCharTable* chars = nullptr;
  const CpTable* fromInternal = nullptr;
};

struct CollationStore {
  // A deque because adding at its front leaves the existing elements where they are, so pointers
  // already handed out survive later loads. A vector would move the tables when it grows.
  std::deque<CollationTable> loaded;  // never unloaded
  UtfSetup utf8;
  SjisSetup sjis;
};

CollationStore& collations() {
  static CollationStore s;
  return s;
}

std::string internalCodePage() { return cpInternalParameter(); }

// The 16-bit key is only a quick filter, as different names can share one; the two names decide.
// They are compared exactly, so callers pass them upper-cased.
CollationTable* findLoaded(uint16_t key, const std::string& codePage, const std::string& name) {
  for (CollationTable& c : collations().loaded)
    if (c.key == key && codePage == c.codePage && name == c.name) return &c;
  return nullptr;
}

// Clearing the field first and copying at most kMaxName bytes leaves a terminating NUL even when a
// longer name is cut.
void setName(char (&field)[kCpNameSize], const std::string& name) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, name.c_str(), std::min(name.size(), kMaxName));
}

CollationTable& newCollation(const std::string& codePage, const std::string& name) {
  CollationTable& c = collations().loaded.emplace_front();
  c = CollationTable{};
  c.length = kWeights;
  setName(c.codePage, codePage);
  setName(c.name, name);
  c.key = cpTableKey(c.codePage, kCpEntryCollation, c.name);
  return c;
}

bool holdsBasic(const uint8_t* weights) { return std::memcmp(weights, "BASIC", 5) == 0; }

// A UTF-8 collation carries "BASIC" in both weight areas instead of
// weights; any other is marked invalid, so that every later load fails.
int checkUtf8(CollationTable& c) {
  if (c.kind != kCollUtf8 || (holdsBasic(c.caseSensitive) && holdsBasic(c.caseInsensitive))) return 0;
  // The invalid table stays in the store, so this message appears once; later loads find the
  // marked table and return 1 without reading the record again.
  msgt(kCollInvalidUtf8Text);
  c.kind = kCollInvalidUtf8;
  return 1;
}

// Nothing enters the store until the record has been read and its numbers checked, so a bad record
// leaves no half-filled table behind. File version 3 keeps the two kinds as single bytes at 1028
// and 1029; other versions have four digits at 1028 and no second kind.
int fromRecord(const CpIndexEntry& entry, const std::string& codePage, const std::string& name,
               CollationTable** out) {
  uint8_t record[kRecordSize];
  long length = 0;
  long kind = 0;
  const bool version3 = cpTableFileVersion() == 3;
  if (!cpIndexRead(entry, record, sizeof record) || !asciiNumber(record, 4, &length) ||
      length > static_cast<long>(kWeights) || (!version3 && !asciiNumber(record + 1028, 4, &kind))) {
    msgn(kMsgCollShort, {codePage, name, cpTableFileName()});
    return 1;
  }
  CollationTable& c = newCollation(codePage, name);
  // With a length under 256, the weights beyond it keep the values of the fresh table.
  c.length = static_cast<int32_t>(length);
  std::memcpy(c.caseSensitive, record + 4, static_cast<size_t>(length));
  std::memcpy(c.caseInsensitive, record + 516, static_cast<size_t>(length));
  c.kind = version3 ? record[1028] : static_cast<int32_t>(kind);
  c.secondKind = version3 ? record[1029] : 0;
  *out = &c;
  return 0;
}

// Moves each weight to the place of the converted byte: if the map turns 0x81 into 0xFC, the new
// weight of 0xFC is the old weight of 0x81. The copy is needed because writing in place would
// overwrite weights still to be read. Positions that no byte maps to keep their old weight.
void remap(uint8_t weights[256], const CpTable& map) {
  uint8_t old[256];
  std::memcpy(old, weights, sizeof old);
  for (size_t b = 0; b < 256; ++b) weights[map.data[b]] = old[b];
}

// The same collation of another code page, through that code page's byte
// map into this one.
int derive(const std::string& codePage, const std::string& name, CollationTable** out) {
  for (CpIndexEntry* source : cpIndexNamed(kCpEntryCollation, name)) {
    CpIndexEntry* mapEntry = cpIndexFind(kCpEntryConversion, source->first, codePage);
    // Only a plain byte map can rearrange 256 weights, so sources that reach this code page by
    // another kind of conversion are passed over.
    if (mapEntry == nullptr || mapEntry->attribute != kCpKindByteMap) continue;
    const CpTable* map = nullptr;
    if (cpIndexLoadConversion(*mapEntry, &map) != 0) {
      // A map that is listed but does not load ends the search; further sources are not tried.
      msgn(kMsgCollNoDeriveTable, {source->first, codePage});
      return 1;
    }
    const CollationTable* original = nullptr;
    if (dblangLoadCollation(source->first.c_str(), name.c_str(), &original) != 0) return 1;
    // The original is a pointer into the same store, and it stays valid here because adding a
    // table does not move the others.
    CollationTable& c = newCollation(codePage, name);
    const uint16_t key = c.key;
    // Copying the whole original also overwrites the code page and key just set, which is why both
    // are put back afterwards. Without that, findLoaded would never match the derived table under
    // its own code page.
    c = *original;
    setName(c.codePage, codePage);
    c.key = key;
    if (cpTableKind(map) == kCpKindByteMap && map->length == 256) {
      remap(c.caseSensitive, *map);
      remap(c.caseInsensitive, *map);
    }
    *out = &c;
    return 0;
  }
  return 1;
}

// Deriving is tried only when the index has no entry for the collation; an entry whose record
// cannot be read fails the load. An invalid UTF-8 table is still stored in the output, so callers
// must go by the return value.
int loadCollation(const std::string& codePage, const std::string& name, const CollationTable** out) {
  const uint16_t key = cpTableKey(codePage.c_str(), kCpEntryCollation, name.c_str());
  if (const CollationTable* c = findLoaded(key, codePage, name)) {
    *out = c;
    return c->kind == kCollInvalidUtf8 ? 1 : 0;
  }
  CollationTable* c = nullptr;
  if (const CpIndexEntry* entry = cpIndexFind(kCpEntryCollation, codePage, name)) {
    if (fromRecord(*entry, codePage, name, &c) != 0) return 1;
  } else if (derive(codePage, name, &c) != 0) {
    msgn(kMsgCollNone, {codePage, name, cpTableFileName()});
    return 1;
  }
  *out = c;
  return checkUtf8(*c);
}

// ---- UTF-8 collation -----------------------------------------------------------

const UtfSetup& utf8Setup() {
  UtfSetup& u = collations().utf8;
  if (u.done) return u;
  // Set before the lookups, so that an early return below also counts as finished and failed
  // lookups are not repeated on each comparison.
  u.done = true;
  const std::string internal = cpUpperName(internalCodePage().c_str());
  u.internalIsUtf8 = internal == "UTF-8";
  if (!u.internalIsUtf8 && (cpFindTable(internal.c_str(), "UTF-8", kCpQuiet, &u.toUtf8) != 0 || u.toUtf8 == nullptr))
    return u;
  // With UTF-8 as the internal code page, the session's character table already describes UTF-8
  // and saves the lookup.
  u.chars = u.internalIsUtf8 && cpSessionCharTable != nullptr ? cpSessionCharTable : nullptr;
  if (u.chars == nullptr && cpFindCharTable("UTF-8", &u.chars) != 0) return u;
  const CpCaseTable* cases = nullptr;
  if (cpLoadCaseTable("UTF-8", "BASIC", &cases) != 0 || cases->utf8 == nullptr) return u;
  u.cases = cases->utf8;
  u.available = true;
  return u;
}

bool restIsBlank(const uint8_t* p) {
  while (*p == kBlank) ++p;
  // An empty rest counts as blank, which makes two texts that end together equal in the callers.
  return *p == 0;
}

// Compares two texts element by element (weights, Thai elements): the first
// difference decides; where one text ends, the other's rest must be blanks.
template <typename Elements>
int compareElements(Elements& a, Elements& b) {
  for (;;) {
    if (a.atEnd() || b.atEnd()) {
      if (a.atEnd() && b.atEnd()) return 0;
      // The text that ends first is the lower one whatever the other's rest weighs: "a" equals "a
      // ", but is below "a" followed by a tab, although a tab is a smaller byte than a blank.
      return a.atEnd() ? (b.restIsBlank() ? 0 : -1) : (a.restIsBlank() ? 0 : 1);
    }
    const auto x = a.next(), y = b.next();
    if (x != y) return x < y ? -1 : 1;
  }
}

// The byte comparison with the trailing-blank rule.
int compareBytes(const uint8_t* a, const uint8_t* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  // Both texts may have ended here; the empty rest of b then gives 0.
  if (*a == 0) return restIsBlank(b) ? 0 : -1;
  if (*b == 0) return restIsBlank(a) ? 0 : 1;
  return *a < *b ? -1 : 1;
}

// The bytes of the character at p (stopping at a NUL) by a character
// table's byte classes; one byte without a multi-byte table.
size_t charLength(const uint8_t* p, const CpCharTable* chars) {
  // The low three bits of the byte class give the number of trail bytes. A character cut off by
  // the end of the text yields only the bytes present, so callers do not step over the NUL.
  size_t n = 1;
  if (chars != nullptr && (chars->flags & kCpMultiByte) != 0)
    for (int trail = chars->byteClass[*p] & 0x07; trail > 0 && p[n] != 0; --trail) ++n;
  return n;
}

// The first byte ends up highest: E2 82 AC becomes 0xE282AC. Numeric order of packed characters is
// thus their byte order.
uint32_t packBytes(const uint8_t* p, size_t n) {
  uint32_t code = 0;
  for (size_t i = 0; i < n; ++i) code = code << 8 | p[i];
  return code;
}

// A UTF-8 character lower-cased through the second list of the case table;
// a character without an entry stays itself.
uint32_t foldUtf8(uint32_t code, const CpUtf8CaseTable& cases) {
  // The lead byte of a three-byte character; 0 for shorter ones.
  const uint32_t lead = code >> 16 & 0xFF;
  uint32_t key = code & 0xFFFF;
  // Three-byte characters are moved onto pages numbered by the high byte of the key: E1 80 80
  // gives 0x0100 and so page 0x01, E2 80 80 gives 0x4100 and page 0x41, EF 80 80 gives 0x8100 and
  // page 0x81. A two-byte character keeps its lead byte as page, so C3 89 uses page 0xC3, slot 9.
  if (lead == 0xE1) key = code - 0xE17F80;
  if (lead == 0xE2) key = code - 0xE23F80;
  if (lead == 0xEF) key = code - 0xEEFF80;
  const uint32_t page = key >> 8 & 0xFF;
  const uint32_t half = page == 0 ? kCpUtf8Page0Half : kCpUtf8PageHalf;
  const uint32_t slot = key & 0x7F;
  if (slot >= half) return code;
  // A page holds two lists of equal size one after the other; adding half selects the second.
  const uint16_t entry = cases.pages[page][half + slot];
  // An entry holds only the low 16 bits, so the lead byte of a three-byte character is taken over
  // from the original.
  return entry != 0 ? (code & 0xFF0000) | entry : code;
}

int compareUtf8(const uint8_t* a, const uint8_t* b, bool caseSensitive) {
  const UtfSetup& u = utf8Setup();
  // Without the UTF-8 tables every comparison still has a result: bytes.
  if (!u.available || (caseSensitive && u.internalIsUtf8)) return compareBytes(a, b);
  const CpCharTable* chars = u.internalIsUtf8 ? u.chars : cpSessionCharTable;
  while (*a != 0 && *b != 0) {
    const size_t na = charLength(a, chars), nb = charLength(b, chars);
    uint32_t ca = packBytes(a, na), cb = packBytes(b, nb);
    // Identical characters skip conversion and folding, which could not make them differ.
    if (ca != cb) {
      if (u.toUtf8 != nullptr) {
        cpConvertChar(&ca, ca, u.toUtf8);
        cpConvertChar(&cb, cb, u.toUtf8);
      }
      if (!caseSensitive) {
        ca = foldUtf8(ca, *u.cases);
        cb = foldUtf8(cb, *u.cases);
      }
      // Compares packed UTF-8 values; a longer sequence is a larger number, so one-byte characters
      // come before two-byte and these before three-byte ones.
      if (ca != cb) return ca < cb ? -1 : 1;
    }
    // Each text advances by its own length, as two characters may match after conversion or
    // folding without having the same number of bytes.
    a += na;
    b += nb;
  }
  if (*a == 0) return restIsBlank(b) ? 0 : -1;
  return restIsBlank(a) ? 0 : 1;
}

// Needs a size of at least 1, which dblangSortCopy ensures. The target stays empty when the UTF-8
// tables are missing or the conversion fails; a conversion that had to replace characters is
// accepted.
void sortFormUtf8(char* target, const char* text, size_t size, bool caseSensitive, uint32_t flags) {
  target[0] = '\0';
  const UtfSetup& u = utf8Setup();
  if (!u.available) return;
  std::string converted = text;
  if (!u.internalIsUtf8 && (flags & kCollTextIsUtf8) == 0) {
    // Room for three UTF-8 bytes for each source byte, plus one that the conversion is not
    // offered.
    converted.assign(3 * std::strlen(text) + 1, '\0');
    size_t written = 0;
    const int result = cpConvert(converted.data(), converted.size() - 1, text, std::strlen(text), u.toUtf8, &written);
    if (result != kCpDone && result != kCpReplaced) return;
    converted.resize(written);
  }
  if (caseSensitive) {
    const size_t n = std::min(converted.size(), size - 1);
    std::memcpy(target, converted.data(), n);
    target[n] = '\0';
    return;
  }
  const size_t n = cpConvertStr(target, converted.c_str(), size - 1, u.chars, u.cases);
  target[n] = '\0';
}

// ---- Weight tables ---------------------------------------------------------------

// The bytes of a character of the comparing code page, which a conversion
// takes: by the session's character table, or, without a multi-byte one,
// as UTF-8 when the conversion reads UTF-8.
size_t sourceLength(const uint8_t* p, const CpTable* conversion) {
  if (cpSessionCharTable != nullptr && (cpSessionCharTable->flags & kCpMultiByte) != 0)
    return charLength(p, cpSessionCharTable);
  const int kind = cpTableKind(conversion);
  const bool fromUtf8 = kind == kCpKindUtf8ToSb || kind == kCpKindUtf8ToDbcs || kind == kCpKindUtf8ToDbcsShort ||
                        kind == kCpKindUtf8ToUcs2;
  if (!fromUtf8) return 1;
  size_t n = 1;
  // At most two trail bytes are taken, so a character read this way has three bytes or fewer.
  for (int trail = std::min(cpUtf8TrailCount(*p), 2); trail > 0 && p[n] != 0; --trail) ++n;
  return n;
}

// The weights of a text, character by character: a character of weight 0
// weighs like "ss"; a double-byte character weighs its lead byte and then
// its raw trail bytes.
class Weigher {
 public:
  Weigher(const char* text, const uint8_t* weights, const CpCharTable* chars, const CpTable* conversion)
      : p_(reinterpret_cast<const uint8_t*>(text)), weights_(weights), chars_(chars), conversion_(conversion) {}

  // One character can give several weights, so the text has ended only when the queue is used up
  // as well. The same holds for restIsBlank.
  bool atEnd() const { return next_ == count_ && *p_ == 0; }
  bool restIsBlank() const { return next_ == count_ && ::restIsBlank(p_); }
  // Call only while atEnd is false: at the end, fill would take the NUL for a character and move
  // past it.
  int next() {
    if (next_ == count_) fill();
    return queue_[next_++];
  }

 private:
  void fill() {
    next_ = count_ = 0;
    size_t n = conversion_ != nullptr ? sourceLength(p_, conversion_) : charLength(p_, chars_);
    uint8_t bytes[4];
    std::memcpy(bytes, p_, n);
    p_ += n;
    if (conversion_ != nullptr) {
      uint32_t code = 0;
      cpConvertChar(&code, packBytes(bytes, n), conversion_);
      // Splits the converted code into bytes again, highest first: 0x8140 gives n = 2 and the
      // bytes 0x81, 0x40.
      n = code > 0xFFFF ? 3 : code > 0xFF ? 2 : 1;
      for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(code >> (8 * (n - 1 - i)));
      if (charLength(bytes, chars_) < n) n = 1;  // one character by the collation's code page
    }
    if (n > 1) {
      queue_[count_++] = weights_[bytes[0]];
      for (size_t i = 1; i < n; ++i) queue_[count_++] = bytes[i];
      return;
    }
    const uint8_t w = weights_[bytes[0]];
    if (w == 0) {
      // Two queued weights let a single character of weight 0 compare equal to the two letters
      // "ss" in the other text.
      queue_[count_++] = weights_['s'];
      queue_[count_++] = weights_['s'];
    } else {
      queue_[count_++] = w;
    }
  }

  const uint8_t* p_;
  const uint8_t* weights_;
  const CpCharTable* chars_;
  const CpTable* conversion_;
  // Holds the output of one character: a weight, two weights of 's', or a lead weight with raw
  // trail bytes. It is empty when next_ equals count_.
  int queue_[4] = {};
  size_t next_ = 0, count_ = 0;
};

// The character table that decides which characters are double-byte.
const CpCharTable* collationChars(const CollationTable& c) {
  // Without a conversion the text is in the session's code page. With one, the converted bytes
  // belong to the collation's own code page, whose table must then be used; if that is not found,
  // null makes every character one byte.
  if (c.conversion == nullptr) return cpSessionCharTable;
  const CpCharTable* chars = nullptr;
  return cpFindCharTable(c.codePage, &chars) == 0 ? chars : nullptr;
}

const SjisSetup& sjisSetup() {
  SjisSetup& s = collations().sjis;
  if (s.done) return s;
  s.done = true;
  // The index is asked first, so that a file without SHIFT-JIS tables ends the setup before the
  // character table is requested.
  if (cpIndexFind(kCpEntryCharTables, "SHIFT-JIS", "") == nullptr || cpFindCharTable("SHIFT-JIS", &s.chars) != 0)
    return s;
  if (cpFindTable(internalCodePage().c_str(), "SHIFT-JIS", kCpQuiet, &s.fromInternal) != 0) s.fromInternal = nullptr;
  return s;
}

// Kinds with bit 0x4, Thai apart, weigh SHIFT-JIS characters.
bool throughSjis(const CollationTable& c) { return (c.kind & 0x4) != 0 && c.kind != kCollThai; }

int compareWeights(const char* a, const char* b, const uint8_t* weights, const CollationTable& c) {
  const CpCharTable* chars = collationChars(c);
  const CpTable* conversion = c.conversion;
  if (throughSjis(c)) {
    // Both are replaced together, since the character table must describe the bytes that the
    // conversion produces. With no conversion to SHIFT-JIS, the text is read as it stands.
    chars = sjisSetup().chars;
    conversion = sjisSetup().fromInternal;
  }
  Weigher wa(a, weights, chars, conversion), wb(b, weights, chars, conversion);
  return compareElements(wa, wb);
}

void sortFormWeights(char* target, const char* text, size_t size, const uint8_t* weights,
                     const CollationTable& c, const CpCharTable* chars) {
  // A plain collation writes the byte 'S' itself twice for a character of weight 0; other kinds
  // write the weight of 's'.
  const bool plain = c.kind == kCollWeights && c.secondKind == 0;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  size_t out = 0;
  auto put = [&](uint8_t b) {
    // Keeps the last byte of the target for the NUL: with a size of 4, three bytes are written and
    // further ones dropped.
    if (out + 1 < size) target[out++] = static_cast<char>(b);
  };
  while (*p != 0 && out + 1 < size) {
    const size_t n = charLength(p, chars);
    if (n > 1) {
      put(weights[*p]);
      for (size_t i = 1; i < n; ++i) put(p[i]);
    } else if (weights[*p] != 0) {
      put(weights[*p]);
    } else {
      const uint8_t s = plain ? 'S' : weights['s'];
      put(s);
      put(s);
    }
    p += n;
  }
  target[out] = '\0';
}


// ---- Thai collation ---------------------------------------------------------------

// Roles of TIS-620 characters: 0 other, 1 base, 2 vowel above or below,
// 3 leading vowel, 4 tone mark or diacritic.
int thaiClass(uint8_t b) {
  if ((b >= 0xA1 && b <= 0xCE) || b == 0xD0 || b == 0xD2 || b == 0xD3 || b == 0xDA || b == 0xDB ||
      (b >= 0xDD && b <= 0xDF) || b == 0xE5 || b == 0xEE || b >= 0xFC)
    return 1;
  if (b == 0xD1 || (b >= 0xD4 && b <= 0xD9) || b == 0xED) return 2;
  if (b >= 0xE0 && b <= 0xE4) return 3;
  if (b >= 0xE7 && b <= 0xEC) return 4;
  return 0;
}

constexpr int kThaiBase = 1, kThaiVowel = 2, kThaiLead = 3, kThaiTone = 4;
// The marker of an element without tone mark. The low three bits of a marker byte carry the tone,
// and the bits of kThaiVowelBits the vowel; when those are zero, no vowel has been merged yet.
constexpr uint8_t kThaiMarker = 2;
constexpr uint8_t kThaiSeparator = 128;
constexpr uint8_t kThaiVowelBits = 0x78;

// The Thai elements of a text: a leading vowel, a base character, a vowel
// and a tone mark at most, each role once, in text order.
class ThaiElements {
 public:
  ThaiElements(const char* text, const uint8_t* weights, const CpTable* conversion)
      : p_(reinterpret_cast<const uint8_t*>(text)), weights_(weights), conversion_(conversion) {}
  bool atEnd() const { return *p_ == 0; }
  bool restIsBlank() const { return ::restIsBlank(p_); }
  uint32_t next() {
    uint32_t part[5] = {};  // by role
    bool filled[5] = {};
    // The weight goes into the top byte, where other elements have their base weight, so both
    // sorts of element compare directly.
    if (thaiClass(byteAt(p_)) == 0) return uint32_t{weights_[byteAt(p_++)]} << 24;
    while (*p_ != 0) {
      const uint8_t b = byteAt(p_);
      const int role = thaiClass(b);
      // A role met twice, or a leading vowel after the base, begins the next element. The first
      // character always passes this test, so each call moves forward.
      if (role == 0 || filled[role] || (role == kThaiLead && filled[kThaiBase])) break;
      filled[role] = true;
      part[role] = weights_[b];
      ++p_;
    }
    // The packing sets the priority: base character, then leading vowel, then vowel, then tone. A
    // leading vowel stands before its base in the text but is weighed after it, so words sort by
    // their consonant first. A missing tone counts as 2, as in the sort form.
    return part[kThaiBase] << 24 | part[kThaiLead] << 16 | part[kThaiVowel] << 8 |
           (filled[kThaiTone] ? part[kThaiTone] : kThaiMarker);
  }

 private:
  // A character converted into the collation's code page before its role
  // is looked up.
  uint8_t byteAt(const uint8_t* p) const {
    if (conversion_ == nullptr) return *p;
    uint32_t code = *p;
    cpConvertChar(&code, *p, conversion_);
    return static_cast<uint8_t>(code);
  }

  const uint8_t* p_;
  const uint8_t* weights_;
  const CpTable* conversion_;
};

int compareThai(const char* a, const char* b, const uint8_t* weights, const CpTable* conversion) {
  ThaiElements ea(a, weights, conversion), eb(b, weights, conversion);
  return compareElements(ea, eb);
}

// The Thai sort form: a base character (a leading vowel before it swapped
// behind it) then a marker byte into which the vowel and tone that follow
// are merged.
void sortFormThai(char* target, const char* text, size_t size, const uint8_t* weights) {
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  size_t out = 0;
  size_t marker = SIZE_MAX;  // the element's marker byte, none yet
  // The position written, or SIZE_MAX when the target is full.
  auto put = [&](uint8_t b) {
    if (out + 1 >= size) return SIZE_MAX;
    target[out] = static_cast<char>(b);
    return out++;
  };
  int previous = -1;  // the role of the character before, -1 none
  for (; *p != 0 && out + 1 < size; ++p) {
    const uint8_t b = *p;
    const int role = thaiClass(b);
    if (role == 0) {
      put(weights[b]);
      // Forgetting the marker keeps a later vowel or tone from being merged into an element before
      // this character.
      marker = SIZE_MAX;
    } else if (role == kThaiLead && thaiClass(p[1]) == kThaiBase) {
      // The pair becomes four bytes: base weight, separator, leading vowel's weight, marker. The
      // extra step of p takes in the base character, which then also counts as the previous one.
      put(weights[p[1]]);
      put(kThaiSeparator);
      put(weights[b]);
      marker = put(kThaiMarker);
      ++p;
    } else if (role == kThaiBase || role == kThaiLead) {
      put(weights[b]);
      marker = put(kThaiMarker);
    } else {
      // A vowel or tone with no element to belong to, at the start or after a character of role 0,
      // gets a separator and a marker of its own.
      if (previous <= 0 || marker == SIZE_MAX) {
        put(kThaiSeparator);
        marker = put(kThaiMarker);
        // No room was left for the marker, so there is no byte to merge into.
        if (marker == SIZE_MAX) break;
      }
      uint8_t& m = reinterpret_cast<uint8_t&>(target[marker]);
      if (role == kThaiVowel && (m & kThaiVowelBits) == 0) {
        m = static_cast<uint8_t>(m | weights[b]);
      } else if (role == kThaiVowel) {
        // The marker already holds a vowel, so a second one opens a new marker, with its own
        // weight and no tone.
        put(kThaiSeparator);
        marker = put(static_cast<uint8_t>(weights[b] | kThaiMarker));
      } else if ((m & 0x07) == kThaiMarker) {
        // The tone's weight takes the place of the 2 and leaves the vowel bits alone: a marker of
        // 0x0A with a tone of weight 3 becomes 0x0B.
        m = static_cast<uint8_t>(m - kThaiMarker + weights[b]);
      } else {
        put(kThaiSeparator);
        marker = put(weights[b]);
      }
    }
    previous = thaiClass(*p);
  }
  target[out] = '\0';
}
}  // namespace

int dblangLoadCollation(const char* codePage, const char* name, const CollationTable** collation) {
  // Upper-casing both names here gives the store and the index one spelling to match, whatever the
  // caller's case.
  return cpGuarded(1, [&] { return loadCollation(cpUpperName(codePage), cpUpperName(name), collation); });
}

// Reuses a collation of the same name, kinds and weights, whether in the store or in the file;
// otherwise the weights are stored under a name not yet taken. The final name can therefore differ
// from the one asked for, and callers should read it from the result.
int dblangLoadCollationFrom(const uint8_t caseInsensitive[256], const uint8_t caseSensitive[256],
                            const uint8_t* kinds, const char* codePage, const char* name,
                            const CollationTable** collation) {
  const std::string cp = cpUpperName(codePage);
  std::string wanted = cpUpperName(name);
  const int kind = kinds != nullptr ? kinds[0] : 1;
  const int secondKind = kinds != nullptr ? kinds[1] : 1;
  auto sameWeights = [](const uint8_t* x, const uint8_t* y) {
    // Weights count as equal when cpUpperMap sends them to the same value, so tables that differ
    // only in that way share one collation.
    for (size_t i = 0; i < kWeights; ++i)
      if (cpUpperMap[x[i]] != cpUpperMap[y[i]]) return false;
    return true;
  };
  return cpGuarded(1, [&] {
    for (;;) {
      const uint16_t key = cpTableKey(cp.c_str(), kCpEntryCollation, wanted.c_str());
      const CollationTable* existing = findLoaded(key, cp, wanted);
      if (existing == nullptr && cpIndexFind(kCpEntryCollation, cp, wanted) != nullptr) {
        // The result is not needed: the second findLoaded shows whether a table reached the store.
        // If the record could not be read, there is none and the name counts as free.
        loadCollation(cp, wanted, &existing);
        existing = findLoaded(key, cp, wanted);
      }
      if (existing == nullptr) break;
      if (existing->kind == kind && existing->secondKind == secondKind &&
          sameWeights(existing->caseInsensitive, caseInsensitive) &&
          sameWeights(existing->caseSensitive, caseSensitive)) {
        *collation = existing;
        return existing->kind == kCollInvalidUtf8 ? 1 : 0;
      }
      // Another collation holds the name: a distinct one, while it fits.
      if (wanted.size() + 2 > kMaxName) {
        msgn(kMsgCollNone, {cp, wanted, cpTableFileName()});
        return 1;
      }
      // The loop then checks the longer name too: LATIN is followed by LATIN-1 and LATIN-1-1 until
      // a match or a free name turns up.
      wanted += "-1";
    }
    CollationTable& c = newCollation(cp, wanted);
    c.kind = kind;
    c.secondKind = secondKind;
    std::memcpy(c.caseInsensitive, caseInsensitive, kWeights);
    std::memcpy(c.caseSensitive, caseSensitive, kWeights);
    *collation = &c;
    return checkUtf8(c);
  });
}

// Only the value 1 selects the case-sensitive weights; other values compare without regard to
// case.
int dblangCompare(const char* a, const char* b, int caseSensitive, const CollationTable* collation) {
  const CollationTable* c = collation != nullptr ? collation : dblangSessionCollation;
  const auto* ua = reinterpret_cast<const uint8_t*>(a);
  const auto* ub = reinterpret_cast<const uint8_t*>(b);
  if (c == nullptr) return compareBytes(ua, ub);
  switch (c->kind) {
    case kCollUtf8: return compareUtf8(ua, ub, caseSensitive == 1);
    case kCollUser: msgn(kMsgCollUserRoutine, {"usr_stbcmpl()"}); return 0;
    case kCollThai:
      return compareThai(a, b, caseSensitive == 1 ? c->caseSensitive : c->caseInsensitive, c->conversion);
    default: return compareWeights(a, b, caseSensitive == 1 ? c->caseSensitive : c->caseInsensitive, *c);
  }
}

void dblangSortCopy(char* target, const char* text, size_t size, const CollationTable* collation,
                    const CpCharTable* chars, uint32_t flags) {
  // With no room, not even the NUL may be written.
  if (size == 0) return;
  target[0] = '\0';
  const CollationTable* c = collation != nullptr ? collation : dblangSessionCollation;
  // Any flag other than kCollTextIsUtf8 asks for the case-sensitive form.
  const bool caseSensitive = (flags & ~kCollTextIsUtf8) != 0;
  if (c == nullptr) return;
  // A text of another code page is converted first, at most 200 bytes.
  char converted[kConvertedRoom + 1];
  // UTF-8 collations are left out because sortFormUtf8 does its own conversion, without this
  // length limit.
  if (c->conversion != nullptr && c->kind != kCollUtf8) {
    size_t written = 0;
    cpConvert(converted, kConvertedRoom, text, std::strlen(text), c->conversion, &written);
    converted[written] = '\0';
    text = converted;
  }
  // A SHIFT-JIS-style session code page sorts in SHIFT-JIS when it can.
  const CpCharTable* sessionChars = cpSessionCharTable;
  // Declared outside the block because text may point to it until the sort form is built below.
  char sjisText[kConvertedRoom + 1];
  if (c->kind != kCollUtf8 && sessionChars != nullptr && (sessionChars->flags & kCpShiftJisStyle) != 0 &&
      sjisSetup().fromInternal != nullptr) {
    size_t written = 0;
    cpConvert(sjisText, kConvertedRoom, text, std::strlen(text), sjisSetup().fromInternal, &written);
    sjisText[written] = '\0';
    text = sjisText;
    chars = sjisSetup().chars;
  }
  switch (c->kind) {
    case kCollUtf8: sortFormUtf8(target, text, size, caseSensitive, flags); return;
    case kCollUser: msgn(kMsgCollUserRoutine, {"usr_sortcop()"}); return;
    case kCollThai: sortFormThai(target, text, size, caseSensitive ? c->caseSensitive : c->caseInsensitive); return;
    default:
      sortFormWeights(target, text, size, caseSensitive ? c->caseSensitive : c->caseInsensitive, *c,
                      chars != nullptr ? chars : cpSessionCharTable);
  }
}

// On entry *length is the room in the target, on return the length of the key without the text's
// trailing blanks. The text must be writable, as one byte of it may be replaced for a moment.
void dblangKeyCallback(char* target, char* text, int* length, int caseSensitive) {
  // The current database's collation and character table, else the session's.
  const DbConnectRecord* current = dbctxCurrent();
  const CollationTable* c = current != nullptr && current->collation != nullptr ? current->collation
                                                                                : dblangSessionCollation;
  const CpCharTable* chars = current != nullptr && current->chars != nullptr ? current->chars : cpSessionCharTable;
  const size_t room = *length > 0 ? static_cast<size_t>(*length) : 0;
  const size_t textLength = std::strlen(text);
  size_t kept = textLength;
  while (kept > 0 && text[kept - 1] == ' ') --kept;
  if (c != nullptr && c->kind == kCollWeights && c->secondKind == 0) {
    // A plain collation weighs every blank as one byte.
    dblangSortCopy(target, text, room, c, chars, caseSensitive ? 1 : 0);
    // The blanks are formed along with the text and then left out of the length: "ab" with two
    // blanks forms four bytes, and 4 - 2 gives 2. The target itself still holds them.
    const size_t formed = std::strlen(target);
    *length = static_cast<int>(formed - std::min(formed, textLength - kept));
    return;
  }
  // Other kinds may not give one byte for each blank, so the blanks are cut off before forming by
  // a temporary NUL, and the byte is put back afterwards.
  const char removed = text[kept];
  text[kept] = '\0';
  dblangSortCopy(target, text, room, c, chars, caseSensitive ? 1 : 0);
  text[kept] = removed;
  *length = static_cast<int>(std::strlen(target));
}

int dblangCompareShort(const void* a, const void* b) {
  int16_t x, y;
  // Copying avoids reading a 16-bit value through a pointer that may not be aligned for it.
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Clearing the store ends the life of every table handed out, so the session pointer is dropped
// with it, and other holders must not use theirs afterwards. The helper tables are looked up
// afresh on next use.
void dblangReset() {
  collations().loaded.clear();
  collations().utf8 = UtfSetup{};
  collations().sjis = SjisSetup{};
  dblangSessionCollation = nullptr;
  dblangFirstDatabase = true;
}

// Callers hold collations as const, so the table is found again in the store to be changed. The
// change reaches everyone who shares the table; a pointer from elsewhere has no effect, and a null
// conversion removes the one set before.
void dblangSetConversion(const CollationTable* collation, const CpTable* conversion) {
  for (CollationTable& c : collations().loaded)
    if (&c == collation) c.conversion = conversion;
}

std::string dblangInternalCodePage() { return cpUpperName(internalCodePage().c_str()); }
