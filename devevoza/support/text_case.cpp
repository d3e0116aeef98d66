// Case mapping, the case-folding copies and the copies that cut at a
// character boundary.
#include <cstring>

#include "devevoza/support/latin1_case.h"
#include "devevoza/support/text.h"
#include "devevoza/support/text_chars.h"

using namespace dvztext;

namespace dvztext {

uint32_t utf8MapCase(const CpUtf8CaseTable* cases, uint32_t code, bool upper) {
  if (!cases) return code;
  // Three-byte characters of leads E1, E2 and EF fold into rows 0x01-0x40,
  // 0x41-0x80 and 0x81-0xC0; two-byte characters keep their lead as the row,
  // one-byte characters are row 0. Anything else has no case.
  const uint32_t prefix = code & 0xFF0000;
  const uint32_t second = (code >> 8) & 0xFF;
  const uint32_t last = code & 0xFF;
  uint32_t key = 0;
  if (prefix == 0) {
    if (code >= 0x80 && (code < 0x100 || !isUtf8Continuation(static_cast<uint8_t>(last)))) return code;
    key = code;
  } else {
    if (!isUtf8Continuation(static_cast<uint8_t>(second)) || !isUtf8Continuation(static_cast<uint8_t>(last)))
      return code;
    switch (prefix) {
      case 0xE10000: key = code - 0xE17F80; break;
      case 0xE20000: key = code - 0xE23F80; break;
      case 0xEF0000: key = code - 0xEEFF80; break;
      default: return code;
    }
  }
  const uint32_t row = (key >> 8) & 0xFF;
  uint32_t column = key & 0x7F;
  if (!upper) column += row == 0 ? kCpUtf8Page0Half : kCpUtf8PageHalf;
  const uint16_t* page = cases->pages[row];
  if (!page) return code;
  const uint16_t entry = page[column];
  return entry ? entry + prefix : code;
}

uint32_t foldedCode(const CpCharTable* table, const uint8_t* p, size_t length) {
  if (length == 1) return cpUpperMap[*p];
  uint32_t code = charCode(p, length);
  return isUtf8(table) ? utf8MapCase(cpSessionUtf8Case, code, true) : code;
}

bool isCharStart(const CpCharTable* table, const uint8_t* p, const uint8_t* start) {
  if (isUtf8(table)) return !isUtf8Continuation(*p);
  return cpIsTrailByte(table, reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(start)) != 0;
}

}  // namespace dvztext

namespace {

// Maps the single-byte characters of a text in place, skipping multi-byte
// characters whole.
size_t mapInPlace(char* text, const uint8_t* map) {
  const CpCharTable* table = mbTable();
  uint8_t* p = bytes(text);
  while (*p) {
    size_t length = charLength(table, p);
    if (length == 1) *p = map[*p];
    p += length;
  }
  return static_cast<size_t>(p - bytes(text));
}

// Copies at most size - 1 bytes, whole characters only, mapping the
// single-byte ones; returns the length.
size_t copyMapped(char* dest, size_t size, const char* src, const uint8_t* map) {
  if (size == 0) return 0;
  const CpCharTable* table = mbTable();
  uint8_t* d = bytes(dest);
  const uint8_t* s = bytes(src);
  size_t written = 0;
  while (*s) {
    size_t length = charLength(table, s);
    if (written + length > size - 1) break;
    if (length == 1) {
      d[written] = map[*s];
    } else {
      std::memcpy(d + written, s, length);
    }
    written += length;
    s += length;
  }
  d[written] = 0;
  return written;
}

// A character mapped through the UTF-8 case table: the original bytes when
// nothing changes (a longer sequence than the table knows stays whole).
size_t mappedLength(size_t length, uint32_t code, uint32_t mapped) {
  return mapped == code ? length : codeLength(mapped);
}
size_t writeMapped(uint8_t* d, const uint8_t* s, size_t length, uint32_t code, uint32_t mapped) {
  if (mapped == code) {
    std::memcpy(d, s, length);
    return length;
  }
  return writeCode(d, mapped);
}

// How a case-folding copy maps: single-byte characters through `map`, UTF-8
// characters through the paged table; whether a UTF-8 character that starts
// before n is written whole past it.
struct CaseRule {
  const uint8_t* map;
  const CpUtf8CaseTable* cases;
  bool upper;
  bool wholePastLimit;
};

size_t caseCopy(char* dest, const char* src, size_t n, const CpCharTable* table, CaseRule rule) {
  uint8_t* d = bytes(dest);
  const uint8_t* s = bytes(src);
  size_t written = 0;
  while (written < n && *s) {
    size_t length = charLength(table, s);
    if (isUtf8(table)) {
      uint32_t code = charCode(s, length);
      uint32_t mapped = utf8MapCase(rule.cases, code, rule.upper);
      if (!rule.wholePastLimit && written + mappedLength(length, code, mapped) > n) break;
      written += writeMapped(d + written, s, length, code, mapped);
    } else if (length == 1) {
      d[written++] = rule.map[*s];
    } else {
      if (written + length > n) break;  // a double-byte character stays whole
      std::memcpy(d + written, s, length);
      written += length;
    }
    s += length;
  }
  d[written] = 0;
  return written;
}

// Where a copy of `count` bytes must be cut so that it holds no part of a
// character: the index of the cut character's first byte, or count.
size_t cutPoint(const CpCharTable* table, const uint8_t* d, size_t count) {
  const size_t last = count - 1;
  const uint8_t b = d[last];
  const bool start = isCharStart(table, d + last, d);
  if (follows(table, b) && start) return last;  // a lead byte whose bytes were cut
  if (!table->trail[b] || start) return count;
  for (size_t q = last; q-- > 0;) {
    size_t need = follows(table, d[q]);
    if (need) return need > last - q ? q : count;
  }
  return count;
}

enum class CutMark { Terminate, Pad };

size_t cutCopy(char* dest, const char* src, size_t n, CutMark mark, uint8_t fill) {
  uint8_t* d = bytes(dest);
  const uint8_t* s = bytes(src);
  const bool terminate = mark == CutMark::Terminate;
  if (n == 0) {
    if (terminate) d[0] = 0;
    return 0;
  }
  size_t count = 0;
  while (count < n && s[count]) {
    d[count] = s[count];
    ++count;
  }
  if (terminate) d[count] = 0;
  const CpCharTable* table = mbTable();
  if (!table || count == 0) return count;
  const size_t cut = cutPoint(table, d, count);
  if (cut == count) return count;
  if (terminate && fill) {
    d[cut] = fill;
    d[cut + 1] = 0;
    return cut + 1;
  }
  d[cut] = 0;
  return cut;
}

}  // namespace

size_t utStrUpperMb(char* text) { return mapInPlace(text, cpUpperMap); }
size_t utStrMapInPlace(char* text) { return mapInPlace(text, cpLowerMap); }

size_t utStrCpyUpperMb(char* dest, size_t size, const char* src) {
  return copyMapped(dest, size, src, cpUpperMap);
}

char* utStrUpperFixed(char* dest, size_t size, const char* src) {
  return dest + copyMapped(dest, size, src, kLatin1Upper.data());
}

size_t utStrNUpperCp(char* dest, const char* src, size_t n) {
  return caseCopy(dest, src, n, mbTable(), {cpUpperMap, cpSessionUtf8Case, true, true});
}

size_t cpConvertStr(char* dest, const char* src, size_t n, const CpCharTable* chars,
                    const CpUtf8CaseTable* cases) {
  return caseCopy(dest, src, n, multiByte(chars ? chars : cpSessionCharTable),
                  {cpLowerMap, cases ? cases : cpSessionUtf8Case, false, false});
}

size_t utStrNCpyMb(char* dest, const char* src, size_t n) {
  return cutCopy(dest, src, n, CutMark::Terminate, 0);
}
size_t utStrNCpyMbFill(char* dest, const char* src, size_t n, char fill) {
  return cutCopy(dest, src, n, CutMark::Terminate, static_cast<uint8_t>(fill));
}
size_t utStrNCpyPad(char* dest, const char* src, size_t n) { return cutCopy(dest, src, n, CutMark::Pad, 0); }

size_t utStrPadCpy(char* dest, const char* src, size_t n) {
  size_t kept = utStrNCpyMb(dest, src, n);
  std::memset(dest + kept, ' ', n - kept);
  dest[n] = 0;
  return kept;
}

char* utStrCpyBounded(char* dest, const char* src, const char* end) {
  while (*src && dest < end) *dest++ = *src++;
  return dest;
}

char* utStrCpyEnd(char* dest, size_t size, const char* src) {
  if (size == 0) return dest;
  size_t length = std::strlen(src);
  if (length < size) {
    std::memcpy(dest, src, length + 1);
    return dest + length;
  }
  return dest + utStrNCpyMb(dest, src, size - 1);
}

char* utStrCpyRetEnd(char* dest, size_t size, const char* src) {
  size_t length = std::strlen(src);
  if (length <= size) {
    std::memcpy(dest, src, length);
    return dest + length;
  }
  return dest + utStrNCpyPad(dest, src, size);
}

size_t utStrLen(const char* text) { return std::strlen(text); }
char* utStrEnd(char* text) { return text + std::strlen(text); }
void utMemZero(void* area, size_t n) { std::memset(area, 0, n); }
void* utMemFill(void* area, size_t n, uint8_t fill) {
  std::memset(area, fill, n);
  return static_cast<uint8_t*>(area) + n;
}
