// Text comparison and the character-boundary test.
#include <cstring>

#include "devevoza/support/text.h"
#include "devevoza/support/text_chars.h"

using namespace dvztext;

namespace {

// The code a case-insensitive compare uses: single-byte characters through
// the upper-case map, multi-byte characters as their 16-bit code.
uint32_t compareCode(const uint8_t* p, size_t length) {
  return length == 1 ? cpUpperMap[*p] : charCode(p, length) & 0xFFFF;
}

bool onlyBlanks(const uint8_t* p) {
  while (*p == ' ') ++p;
  return *p == 0;
}

bool isWhite(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Number of lead-class bytes right before p: p is a boundary when it is even.
int backwardBoundary(const CpCharTable* table, const uint8_t* p, const uint8_t* start) {
  // Nothing before start is examined, so a position at or before it counts as a boundary, as does
  // every position without a table.
  if (!table || p <= start) return 1;
  size_t leads = 0;
  // Adjacent lead-class bytes pair up as lead and trail: two before p form one whole character and
  // p begins the next, while a single one claims p as its trail byte.
  for (const uint8_t* q = p; q > start && follows(table, q[-1]); --q) ++leads;
  return leads % 2 == 0 ? 1 : 0;
}

}  // namespace

int utStrCmpNoCase(const char* a, const char* b) {
  const CharDifference d = firstDifference(mbTable(), bytes(a), bytes(b), compareCode);
  // The ends are tested before the codes, which are both 0 once a text has ended: "AB" against
  // "ABC" gives kCmpFirst, the reverse kCmpBEnds.
  if (!*d.a) return *d.b ? kCmpFirst : kCmpEqual;
  if (!*d.b) return kCmpBEnds;
  return d.codeA < d.codeB ? kCmpFirst : kCmpLater;
}

int utStrCmpNoCaseTrim(const char* a, const char* b) {
  const CharDifference d = firstDifference(mbTable(), bytes(a), bytes(b), compareCode);
  if (*d.a && *d.b) return d.codeA > d.codeB ? 1 : -1;
  // An empty rest counts as blank, so texts that end together are equal here; "AB" against "AB C"
  // gives -1.
  if (!*d.a) return onlyBlanks(d.b) ? 0 : -1;
  return onlyBlanks(d.a) ? 0 : 1;
}

int utStrCollateN(const char* a, const char* b, size_t n) {
  const CpCharTable* table = mbTable();
  const uint8_t* pa = bytes(a);
  const uint8_t* pb = bytes(b);
  // One upper-cased character: at most three bytes, whole, and a NUL.
  auto upperCode = [](const uint8_t* p, size_t length) {
    char folded[8];
    size_t written = utStrNUpperCp(folded, reinterpret_cast<const char*>(p), length);
    // A NUL yields code 0, so when only one text has ended, that one is the smaller.
    return *p ? charCode(bytes(folded), written) : 0;
  };
  size_t left = n;
  while (left > 0) {
    size_t la = charLength(table, pa);
    size_t lb = charLength(table, pb);
    uint32_t ca = upperCode(pa, la);
    uint32_t cb = upperCode(pb, lb);
    if (ca != cb) return cb < ca ? 1 : -1;
    if (ca == 0) return 0;
    // Only a's bytes are counted, and a character that begins within n is compared whole: with n =
    // 3 and two double-byte characters, left goes 3, 1, 0 instead of wrapping below zero.
    left = la < left ? left - la : 0;
    pa += la;
    pb += lb;
  }
  return 0;
}

int utMemCmpSigned(const void* a, const void* b, size_t n) {
  const uint8_t* pa = static_cast<const uint8_t*>(a);
  const uint8_t* pb = static_cast<const uint8_t*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (pa[i] != pb[i]) return pb[i] < pa[i] ? 1 : -1;
    if (pa[i] == 0) break;
  }
  return 0;
}

int utMemCmpLen(const void* a, size_t aLength, const void* b, size_t bLength) {
  size_t common = aLength < bLength ? aLength : bLength;
  // With no common bytes memcmp is skipped, and the lengths alone decide.
  int order = common ? std::memcmp(a, b, common) : 0;
  if (order != 0) return order < 0 ? -1 : 1;
  return aLength == bLength ? 0 : aLength < bLength ? -1 : 1;
}

int utWordEqNoCase(const char* text, const char* word) {
  const uint8_t* t = bytes(text);
  const uint8_t* w = bytes(word);
  while (isWhite(*t)) ++t;
  for (;; ++t, ++w) {
    uint8_t mapped = cpLowerMap[*t];
    if (mapped == 0) return *w == 0 ? 1 : 0;
    // Only the text is mapped, so the word must already be lower-case. A finished word also stops
    // here, and what remains of the text must then be white space.
    if (mapped != *w) break;
  }
  if (*w != 0) return 0;
  while (isWhite(*t)) ++t;
  return *t == 0 ? 1 : 0;
}

int utMbBoundary(const char* p, const char* start) {
  return backwardBoundary(mbTable(), bytes(p), bytes(start));
}

int cpIsTrailByte(const CpCharTable* table, const char* p, const char* start) {
  // The result is 1 on a boundary and 0 on a trail byte, the reverse of what the name suggests;
  // isCharStart relies on this.
  return backwardBoundary(multiByte(table), bytes(p), bytes(start));
}

int cpByteLength(uint8_t byte) {
  const CpCharTable* table = cpSessionCharTable;
  return table ? table->byteClass[byte] & 0x07 : 0;
}
int cpByteType(uint8_t byte) {
  const CpCharTable* table = cpSessionCharTable;
  return table ? table->trail[byte] : 0;
}
int cpByteAttr(uint8_t byte) {
  const CpCharTable* table = cpSessionCharTable;
  return table ? table->letters[byte] : 1;
}
int utIsOdd(uint16_t value) { return value & 1; }
