// The two character steps the file and keyword layers need: how many bytes
// the character at a position takes in the session code page, and the fixed
// upper-case fold of the keyword tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/session/codepage.h"
#include "devevoza/support/latin1_case.h"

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

// The fixed upper-case fold of the shared ISO 8859-1 table: a session code
// page does not change it.
inline uint8_t isoUpper(uint8_t c) { return kLatin1Upper[c]; }

}  // namespace dvzchar
