// Searching and counting characters, and display widths.
#include <algorithm>
#include <cstring>

#include "devevoza/support/text.h"
#include "devevoza/support/text_chars.h"

using namespace dvztext;

namespace {

int position(const uint8_t* found, const uint8_t* start) {
  return found ? static_cast<int>(found - start) + 1 : 0;
}

// A byte that can be neither a lead nor a trail byte is found by a plain
// byte search.
bool plainByte(const CpCharTable* table, uint8_t b) { return !table || (!follows(table, b) && !table->trail[b]); }

// The first single-byte character equal to b within n bytes.
const uint8_t* findByte(const uint8_t* p, uint8_t b, size_t n) {
  const CpCharTable* table = mbTable();
  // Unlike strchr, a search for NUL finds nothing, not the terminator.
  if (b == 0) return nullptr;
  // strnlen keeps memchr from running past the text's NUL, since callers with no limit pass
  // SIZE_MAX as n.
  if (plainByte(table, b))
    return static_cast<const uint8_t*>(std::memchr(p, b, strnlen(reinterpret_cast<const char*>(p), n)));
  for (size_t offset = 0; offset < n && p[offset];) {
    size_t length = charLength(table, p + offset, n - offset);
    // The length test keeps a trail byte from matching: where 83 is a lead byte, a search for 5C
    // steps over the pair 83 5C.
    if (length == 1 && p[offset] == b) return p + offset;
    offset += length;
  }
  return nullptr;
}

// The first character of the text for which `match` (character, length)
// holds, or null.
template <typename Match>
const uint8_t* firstChar(const char* text, Match match) {
  const CpCharTable* table = mbTable();
  for (const uint8_t* p = bytes(text); *p;) {
    size_t length = charLength(table, p);
    if (match(p, length)) return p;
    p += length;
  }
  return nullptr;
}

// The text from a byte offset (its end when the offset is past it).
struct Tail {
  const uint8_t* p;
  size_t remaining;
};
Tail tailFrom(const char* text, size_t start) {
  const size_t total = std::strlen(text);
  // A start past the end is moved to the terminator, which leaves an empty tail instead of a
  // pointer outside the text.
  const size_t at = std::min(start, total);
  return {bytes(text) + at, total - at};
}

// Display width of one UTF-8 character: East Asian wide forms take two
// columns, the half-width forms of the EF block one.
size_t utf8Width(const uint8_t* p, size_t length) {
  const uint8_t lead = p[0];
  // Bytes missing because the text ended inside the character read as 0, so EF BC with nothing
  // after it matches no wide range and takes one column.
  const uint8_t second = length > 1 ? p[1] : 0;
  const uint8_t third = length > 2 ? p[2] : 0;
  if (lead < 0xE3) return 1;
  if (lead <= 0xEE || (lead == 0xEF && second <= 0xAB)) return 2;
  if (second < 0xBA) return 2;
  // Of the EF forms only those with a second byte from BA up get here, and just these ranges are
  // wide: EF BD 9F takes two columns, EF BD B1 one.
  const bool wide = (second == 0xBC && third >= 0x80 && third <= 0xBF) ||
                    (second == 0xBD && third >= 0x80 && third <= 0x9F) ||
                    (second == 0xBF && third >= 0x9D && third <= 0xA7);
  return wide ? 2 : 1;
}

size_t charWidth(const CpCharTable* table, const uint8_t* p, size_t length) {
  // Without a table every length is 1, so this return also keeps the null table from being read
  // below.
  if (length == 1) return 1;
  if (isUtf8(table)) return utf8Width(p, length);
  // Bit 0x08 of the byte class, outside the three bits that hold the length, marks a multi-byte
  // character that takes a single column.
  return table->byteClass[*p] & 0x08 ? 1 : 2;
}

}  // namespace

const char* utStrChrMb(const char* text, char byte) {
  return reinterpret_cast<const char*>(findByte(bytes(text), static_cast<uint8_t>(byte), SIZE_MAX));
}

const char* utMemChrMb(const char* area, char byte, size_t n) {
  return reinterpret_cast<const char*>(findByte(bytes(area), static_cast<uint8_t>(byte), n));
}

int utStrChrIdx(char byte, const char* text) {
  return position(findByte(bytes(text), static_cast<uint8_t>(byte), SIZE_MAX), bytes(text));
}

int utStrPBrkMb(const char* set, const char* text) {
  return position(firstChar(text, [set](const uint8_t* p, size_t length) {
                    // strchr would also find the set's terminator, but firstChar stops at the
                    // text's NUL and never passes it on.
                    return length == 1 && std::strchr(set, *p);
                  }),
                  bytes(text));
}

int utStrFindChar(const char* ch, const char* text) {
  const uint8_t* c = bytes(ch);
  if (!*c) return 0;
  const size_t wanted = charLength(mbTable(), c);
  return position(firstChar(text, [c, wanted](const uint8_t* p, size_t length) {
                    // Comparing lengths first keeps memcmp inside both characters; the match is
                    // exact, without case folding.
                    return length == wanted && std::memcmp(p, c, length) == 0;
                  }),
                  bytes(text));
}

int utStrCountChar(const char* ch, const char* text) {
  const uint8_t* c = bytes(ch);
  if (!*c) return 0;
  const uint32_t wanted = charCode(c, charLength(mbTable(), c)) & 0xFFFF;
  int count = 0;
  firstChar(text, [wanted, &count](const uint8_t* p, size_t length) {
    if ((charCode(p, length) & 0xFFFF) == wanted) ++count;
    // Never reporting a match makes firstChar walk the whole text, so every character is counted.
    return false;
  });
  return count;
}

const char* utSkipChar(const char* area, char byte, size_t n) {
  // A NUL does not end this scan; it is a differing byte like any other unless it is the byte
  // being skipped.
  for (size_t i = 0; i < n; ++i)
    if (area[i] != byte) return area + i;
  return nullptr;
}

const char* utSkipTrailingCharMb(const char* text, char byte, size_t n) {
  const CpCharTable* table = mbTable();
  const uint8_t* start = bytes(text);
  const uint8_t* last = nullptr;
  for (size_t offset = 0; offset < n && start[offset];) {
    const uint8_t* p = start + offset;
    // The walk runs forwards because a trail byte cannot be told from a single byte when read
    // alone. The length is taken without a room limit, so that a character reaching past n shows
    // its full size in the next test.
    size_t length = charLength(table, p);
    if (offset + length > n) break;  // a character the limit cuts is not within it
    // A multi-byte character counts as different whatever its first byte is. For "AB" and two
    // blanks with n = 4, last ends on the B.
    if (length != 1 || *p != static_cast<uint8_t>(byte)) last = p;
    offset += length;
  }
  return reinterpret_cast<const char*>(last);
}

size_t utMbStrLen(const char* text) {
  if (!text) return 0;
  const CpCharTable* table = mbTable();
  if (!table) return std::strlen(text);
  size_t columns = 0;
  for (const uint8_t* p = bytes(text); *p;) {
    size_t length = charLength(table, p);
    columns += charWidth(table, p, length);
    p += length;
  }
  return columns;
}

size_t utCharCount(const char* text) {
  const CpCharTable* table = mbTable();
  size_t count = 0;
  for (const uint8_t* p = bytes(text); *p; ++count) p += charLength(table, p);
  return count;
}

size_t utCharsToBytesZ(const char* text, size_t count) {
  if (!text) return count;
  const CpCharTable* table = mbTable();
  const uint8_t* p = bytes(text);
  // The walk stops at the terminator, so asking for 10 characters of "ABC" gives 3 bytes.
  for (; count > 0 && *p; --count) p += charLength(table, p);
  return static_cast<size_t>(p - bytes(text));
}

size_t utBytesToChars(const char* area, size_t n) {
  if (!area) return n;
  const CpCharTable* table = mbTable();
  size_t count = 0;
  // The area may hold NULs, which do not end the count. The room limit makes offset land exactly
  // on n, and a character cut there still counts as one.
  for (size_t offset = 0; offset < n; ++count) offset += charLength(table, bytes(area) + offset, n - offset);
  return count;
}

size_t utMbAdjust(const char* area, size_t offset) {
  const CpCharTable* table = mbTable();
  if (!table) return offset;
  size_t index = 0;
  for (size_t at = 0;; ++index) {
    // The room ends just after the wanted byte, so the character holding it brings at to offset +
    // 1. With "A" before a double-byte character and offset 2, at goes 1, 3 and the index is 1.
    at += charLength(table, bytes(area) + at, offset + 1 - at);
    if (offset < at) return index;
  }
}

size_t utMbCharsToBytes(const char* text, size_t start, size_t count) {
  const Tail tail = tailFrom(text, start);
  const CpCharTable* table = mbTable();
  if (!table) return std::min(count, tail.remaining);
  const uint8_t* p = tail.p;
  size_t taken = 0;
  for (; count > 0; --count) {
    // With three single-byte characters left and a count of 5, taken is 3 and count 2 here, giving
    // 5.
    if (!p[taken]) return taken + count;  // past the end each counts one byte
    taken += charLength(table, p + taken);
  }
  return taken;
}

size_t utMbCharsToBytes2(const char* text, size_t start, size_t columns) {
  const Tail tail = tailFrom(text, start);
  const CpCharTable* table = mbTable();
  if (!table) return std::min(columns, tail.remaining);
  const uint8_t* p = tail.p;
  size_t taken = 0;
  size_t used = 0;
  while (p[taken]) {
    size_t length = charLength(table, p + taken);
    size_t width = charWidth(table, p + taken, length);
    // A wide character that would pass the limit ends the walk, even if a narrower one follows:
    // two double-width characters in 3 columns give the bytes of the first, with one column
    // unused.
    if (used + width > columns) break;
    used += width;
    taken += length;
  }
  return taken;
}
