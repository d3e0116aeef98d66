// Conversion between a double-byte code page and UTF-8 through its planes.
#pragma once

#include <cstddef>

#include "devevoza/session/codepage.h"
#include "devevoza/session/dbcs_plane.h"

// One table serves both directions: the three planes (tried third, first,
// second) and the code page's character tables, which say how many bytes
// each character takes.
struct CpDbcsUtf8Table {
  DbcsPlane planes[3];
  const CpCharTable* chars;
};

// Double-byte text to UTF-8. 0; kCpReplaced when some characters had no
// mapping and became U+FFFD; kCpTargetTooSmall when the target is full.
int cpDbcsToUtf8(char* target, size_t size, const char* source, size_t length, const CpDbcsUtf8Table& table,
                 size_t* written);

// UTF-8 text to double-byte. 0; kCpReplaced when some characters had no
// mapping and became the first plane's replacement code; kCpIncomplete for
// a bad or cut-off sequence; kCpTargetTooSmall when the target is full.
int cpUtf8ToDbcs(char* target, size_t size, const char* source, size_t length, const CpDbcsUtf8Table& table,
                 size_t* written);
