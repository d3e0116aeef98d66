// The two character steps the file and keyword layers need: how many bytes
// the character at a position takes in the session code page, and the fixed
// upper-case fold of the keyword tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/session/codepage.h"

namespace dvzchar {

// Bytes of the character that starts at `p`: 1 without a session code-page
// table, else the lead byte's class; never steps over a NUL.
inline size_t charBytes(const char* p) {
  const CpCharTable* table = cpSessionCharTable;
  if (!table) return 1;
  size_t n = 1 + (table->byteClass[static_cast<uint8_t>(*p)] & 0x07);
  for (size_t i = 1; i < n; ++i)
    if (p[i] == '\0') return i;
  return n;
}

// Folds with the shared ISO 8859-1 table: a-z and 224-254 except 247 go 32
// lower, 255 becomes 'Y'. Fixed: a session code page does not change it.
inline uint8_t isoUpper(uint8_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<uint8_t>(c - 32);
  return c == 0xFF ? static_cast<uint8_t>('Y') : c;
}

}  // namespace dvzchar
