// TRIM, replacements, plain compares, string attributes and the small
// number formatters.
#include <charconv>
#include <cstring>
#include <utility>

#include "devevoza/session/messages.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/text.h"
#include "devevoza/support/text_4gl.h"
#include "devevoza/support/text_chars.h"

using namespace dvztext;

namespace {

// The character [p, p + length) occurs whole in the set.
bool setHolds(const CpCharTable* table, const char* set, const uint8_t* p, size_t length) {
  for (const uint8_t* s = bytes(set); *s;) {
    size_t setLength = charLength(table, s);
    // Comparing lengths first keeps a single byte from matching part of a longer character in the
    // set.
    if (setLength == length && std::memcmp(s, p, length) == 0) return true;
    s += setLength;
  }
  return false;
}

// 1 when the character is in the set (upper-cased first when folding), 0
// when not, -1 after message 657 when a multi-byte character's scratch
// block cannot be had.
int inSet(const CpCharTable* table, const char* set, const uint8_t* p, size_t length, bool fold) {
  // Folding changes only the text's character, so the caller must pass a set that is already
  // upper-case; a lower-case letter in it would not match its own upper-cased form.
  if (!fold) return setHolds(table, set, p, length);
  if (length == 1) {
    const uint8_t upper = cpUpperMap[*p];
    return setHolds(table, set, &upper, 1);
  }
  const size_t size = length * 2 + 1;
  auto* scratch = static_cast<char*>(poolAllocBlkNoFail(&sessionPool, size));
  if (!scratch) {
    msgn(kMsgNoScratch);
    return -1;
  }
  // The upper-case form may differ in length from the original, so the lookup uses the written
  // length.
  size_t written = utStrNUpperCp(scratch, reinterpret_cast<const char*>(p), length);
  int found = setHolds(table, set, bytes(scratch), written);
  poolFree(&sessionPool, scratch);
  return found;
}

// Whether a set holds a byte that can begin or continue a multi-byte
// character: then trimming from the right must go character by character.
bool setIsMultiByte(const CpCharTable* table, const char* set) {
  if (!table) return false;
  for (const uint8_t* s = bytes(set); *s; ++s)
    if (follows(table, *s) || table->trail[*s]) return true;
  return false;
}

// strchr also finds the terminating NUL, so a zero byte has to be ruled out first.
bool byteInSet(const char* set, uint8_t b) { return b && std::strchr(set, b); }

template <typename Int>
int writeDecimal(Int value, char* out, size_t room) {
  // to_chars writes no NUL and fails rather than overrun the room; callers add the terminator
  // themselves if they need one.
  auto [end, error] = std::to_chars(out, out + room, value);
  if (error != std::errc()) return 0;
  return static_cast<int>(end - out);
}

}  // namespace

// Returns a pointer into the text itself, at the first character outside the set or at the NUL if
// all were trimmed. Null means the scratch block for folding could not be had.
const char* utStrTrimLeftSet(const char* text, const char* set, int fold) {
  const CpCharTable* table = mbTable();
  const uint8_t* p = bytes(text);
  while (*p) {
    size_t length = charLength(table, p);
    int found = inSet(table, set, p, length, fold != 0);
    if (found < 0) return nullptr;
    if (!found) break;
    p += length;
  }
  return reinterpret_cast<const char*>(p);
}

// Cuts the text in place and returns the new end, not the start. The byte at text + length is
// overwritten when nothing is trimmed, so it must be writable. On a null return the text is
// unchanged.
char* utStrTrimRightSet(char* text, size_t length, const char* set, int fold) {
  const CpCharTable* table = mbTable();
  const uint8_t* start = bytes(text);
  uint8_t* end = bytes(text) + length;
  // If no byte of the set can be part of a multi-byte character, single bytes can be compared from
  // the right without splitting one.
  if (!setIsMultiByte(table, set)) {
    while (end > start && byteInSet(set, fold ? cpUpperMap[end[-1]] : end[-1])) --end;
  } else {
    while (end > start) {
      // Backs up from the last byte to the start of its character, so that a trail byte is never
      // tested alone.
      uint8_t* last = end - 1;
      while (last > start && !isCharStart(table, last, start)) --last;
      int found = inSet(table, set, last, static_cast<size_t>(end - last), fold != 0);
      if (found < 0) return nullptr;
      if (!found) break;
      end = last;
    }
  }
  *end = 0;
  return reinterpret_cast<char*>(end);
}

size_t utStrTrimRight(char* text) {
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') --length;
  text[length] = 0;
  return length;
}

// Only single-byte characters are candidates, so a trail byte with the same value is left alone.
// Returns the number of replacements.
int utStrReplaceChar(char* text, char byte, char replacement) {
  const CpCharTable* table = mbTable();
  int count = 0;
  for (uint8_t* p = bytes(text); *p;) {
    size_t length = charLength(table, p);
    if (length == 1 && *p == static_cast<uint8_t>(byte)) {
      *p = static_cast<uint8_t>(replacement);
      ++count;
    }
    p += length;
  }
  return count;
}

// Replaces in place within a buffer of size bytes, NUL included. The lists run in parallel, from
// ends with a null pointer, and the first matching entry wins. Only matches that lie wholly before
// end are replaced; text behind it is moved along. The result is the adjusted end.
char* utStrReplaceList(char* text, char* end, size_t size, const char* const* from, const char* const* to) {
  const CpCharTable* table = mbTable();
  size_t total = std::strlen(text);
  char* p = text;
  while (p < end && *p) {
    size_t length = charLength(table, bytes(p));
    size_t step = length;
    // A multi-byte character skips the list, so a search text can match only where a single-byte
    // character starts.
    for (size_t i = 0; length == 1 && from[i]; ++i) {
      const size_t fromLength = std::strlen(from[i]);
      // An empty search text would match everywhere and replace forever.
      if (!fromLength || p + fromLength > end || std::memcmp(p, from[i], fromLength) != 0) continue;
      const size_t toLength = std::strlen(to[i]);
      const size_t newTotal = total - fromLength + toLength;
      if (newTotal + 1 > size) return end;  // no room: the text stays as far as it got
      const size_t rest = total - static_cast<size_t>(p - text) - fromLength;
      // Replacing "b" by "XY" in "abcd" makes the total 5 and needs a size of 6. The rest is 2, so
      // "cd" and its NUL move from offset 2 to 3 before "XY" is written over the gap.
      std::memmove(p + toLength, p + fromLength, rest + 1);
      std::memcpy(p, to[i], toLength);
      end += static_cast<ptrdiff_t>(toLength) - static_cast<ptrdiff_t>(fromLength);
      total = newTotal;
      // Stepping over the replacement keeps it from being searched again. An empty replacement
      // gives step 0, so the text that moved up is tested at the same place.
      step = toLength;
      break;
    }
    p += step;
  }
  return end;
}

int utStrCmp(const char* a, const char* b) {
  int order = std::strcmp(a, b);
  return order == 0 ? 0 : order > 0 ? 1 : -1;
}

// Returns 0 for equal texts and 1 for different ones, like a compare and unlike what the name
// suggests. Only single-byte characters are folded; multi-byte ones must match exactly.
int utStrEqNoCase(const char* a, const char* b) {
  auto code = [](const uint8_t* p, size_t length) { return length == 1 ? cpUpperMap[*p] : charCode(p, length); };
  const CharDifference d = firstDifference(mbTable(), bytes(a), bytes(b), code);
  return *d.a || *d.b ? 1 : 0;
}

int utCountLeading(char byte, const char* text) {
  int count = 0;
  while (text[count] && text[count] == byte) ++count;
  return count;
}

// The mapping goes one way: '(' gives '{', but '{' gives 0, because the loop looks only at the
// first character of each pair.
int utBracketPair(int ch) {
  // Nine pairs: a character, then its partner.
  static constexpr char kPairs[] = "&@({)}*^'`<[%|>]?~";
  for (size_t i = 0; i + 1 < sizeof kPairs - 1; i += 2)
    if (kPairs[i] == ch) return kPairs[i + 1];
  return 0;
}

// Accepts one justification letter, one U and one unbroken number, in any order and either case.
// "10R" gives length 10 and justification 2; "10R5" is refused because digits resume after a
// letter. The record is written only on success.
int utParseStringAttr(StringAttr* attr, const char* text) {
  int justify = 0;
  bool upper = false;
  bool digits = false;
  bool letterAfterDigits = false;
  uint32_t length = 0;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= '0' && c <= '9') {
      if (letterAfterDigits) return -1;
      digits = true;
      length = length * 10 + static_cast<uint32_t>(c - '0');
      // Checked after each digit, so the 32-bit sum stays far from overflow.
      if (length > UINT16_MAX) return -1;  // the record's length fields are 16 bits
      continue;
    }
    const char* letters = "LRCT";
    const char* found = c ? std::strchr(letters, c) : nullptr;
    if (found) {
      if (justify) return -1;
      justify = static_cast<int>(found - letters) + 1;
    } else if (c == 'U') {
      if (upper) return -1;
      upper = true;
    } else {
      return -1;
    }
    if (digits) letterAfterDigits = true;
  }
  // An empty text is valid but leaves kAttrSet off, which tells it apart from a text that named
  // attributes.
  if (!*text) {
    *attr = {kAttrNoUpper, 0, 0};
    return 0;
  }
  attr->flags = static_cast<uint16_t>((justify << kAttrJustifyShift) | (upper ? 0 : kAttrNoUpper) |
                                      (digits ? kAttrHasLength : 0) | kAttrSet);
  attr->length = static_cast<uint16_t>(length);
  attr->width = static_cast<uint16_t>(length);
  return 0;
}

// The buffer needs 7 bytes: "-32768" takes 6, then the NUL.
int utItoaShort(int16_t value, char* out) {
  int length = writeDecimal(value, out, 6);
  out[length] = 0;
  return length;
}

// The buffer needs 12 bytes: "-2147483648" takes 11, then the NUL.
int utLtoa(int32_t value, char* out) {
  int length = writeDecimal(value, out, 11);
  out[length] = 0;
  return length;
}

// Writes no NUL. A result of 0 means the digits did not fit in n and nothing was written; the
// value 0 itself gives length 1.
int utUtoaN(uint32_t value, char* out, size_t n) {
  char digits[10];
  int length = writeDecimal(value, digits, sizeof digits);
  if (static_cast<size_t>(length) > n) return 0;
  std::memcpy(out, digits, static_cast<size_t>(length));
  return length;
}

void utStrReverse(char* text) { utMemReverse(text, std::strlen(text)); }

// Reverses bytes, not characters. The indexes stop at the middle, so an empty area or a single
// byte is left as it is.
void utMemReverse(void* area, size_t length) {
  auto* p = static_cast<uint8_t*>(area);
  for (size_t i = 0, j = length; i + 1 < j; ++i, --j) std::swap(p[i], p[j - 1]);
}

void utNopStartup() {}
