// The sortable value forms of index key components: byte strings that
// compare, unsigned and shorter first, in the order of their values.
#pragma once

#include <cstdint>

#include "devevoza/dbmgr/format/record_format.h"

// A 32-bit integer in its fewest bytes with a length nibble: 0 is 0x50, 1
// 0x51, 16 0x60 0x10, -1 0x4F. At most 5 bytes.
int keySortableLong(int32_t value, uint8_t* out);
// The same for 64-bit values (at most 9 bytes).
int keySortableBig(int64_t value, uint8_t* out);
// An exponent byte (0x80 set) and the significant digits + 1, two per
// byte; negative values complemented, with a closing 00 unless the last
// nibble is cleared; *stringLike when a non-negative value sorts as a
// string. -1 when the value is not a decimal a key holds.
int keySortableDecimal(const RecDecimal& value, uint8_t* out, bool* stringLike);
