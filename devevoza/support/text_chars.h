// How the text routines read one character: the session table consulted
// once, a character's length and code. A multi-byte character is a lead
// byte whose byte class says how many bytes follow; reading stops early at a
// NUL, so a lead byte just before the end of a text is a character of its
// own and nothing is read past the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/session/codepage.h"

namespace dvztext {

inline const uint8_t* bytes(const char* p) { return reinterpret_cast<const uint8_t*>(p); }
inline uint8_t* bytes(char* p) { return reinterpret_cast<uint8_t*>(p); }

// The table when it has multi-byte characters, else null.
inline const CpCharTable* multiByte(const CpCharTable* table) {
  return table && (table->flags & kCpMultiByte) ? table : nullptr;
}
// The session's table when it has multi-byte characters, else null.
inline const CpCharTable* mbTable() { return multiByte(cpSessionCharTable); }
inline bool isUtf8(const CpCharTable* table) { return table && (table->flags & kCpUtf8); }

// Bytes that follow a lead byte (0 for a single-byte character).
inline size_t follows(const CpCharTable* table, uint8_t b) {
  return table ? table->byteClass[b] & 0x07 : 0;
}
inline bool isUtf8Continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the character at p, at most `room` bytes and never past a NUL.
inline size_t charLength(const CpCharTable* table, const uint8_t* p, size_t room = SIZE_MAX) {
  size_t n = 1 + follows(table, *p);
  if (n > room) n = room;
  for (size_t i = 1; i < n; ++i)
    if (p[i] == 0) return i;
  return n;
}

// The code of `length` bytes, high byte first; the last three are kept.
inline uint32_t charCode(const uint8_t* p, size_t length) {
  uint32_t code = 0;
  for (size_t i = 0; i < length; ++i) code = ((code << 8) | p[i]) & 0xFFFFFF;
  return code;
}

// Bytes a code takes when written back: 3 from 0x10000, 1 below 256.
inline size_t codeLength(uint32_t code) { return code >= 0x10000 ? 3 : code >= 0x100 ? 2 : 1; }
inline size_t writeCode(uint8_t* out, uint32_t code) {
  size_t n = codeLength(code);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(code >> (8 * (n - 1 - i)));
  return n;
}

// Where two texts first differ by their characters' codes: the positions
// reached (either may be at its NUL) and the two codes there.
struct CharDifference {
  const uint8_t* a;
  const uint8_t* b;
  uint32_t codeA;
  uint32_t codeB;
};
template <typename Code>
CharDifference firstDifference(const CpCharTable* table, const uint8_t* a, const uint8_t* b, Code code) {
  while (*a && *b) {
    size_t la = charLength(table, a);
    size_t lb = charLength(table, b);
    uint32_t ca = code(a, la);
    uint32_t cb = code(b, lb);
    if (ca != cb) return {a, b, ca, cb};
    a += la;
    b += lb;
  }
  return {a, b, 0, 0};
}

// The UTF-8 case mapping of one character code through a paged case table.
uint32_t utf8MapCase(const CpUtf8CaseTable* cases, uint32_t code, bool upper);

// A character of a text, upper-cased the way the 4GL compares: single-byte
// characters through the session's upper-case map, multi-byte characters
// through the UTF-8 case table (unchanged in other code pages).
uint32_t foldedCode(const CpCharTable* table, const uint8_t* p, size_t length);

// True when p starts a character of the text beginning at start: in UTF-8
// when it is not a continuation byte, otherwise by the backward test.
bool isCharStart(const CpCharTable* table, const uint8_t* p, const uint8_t* start);

}  // namespace dvztext
