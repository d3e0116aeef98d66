// The sortable forms of integers and decimals that index keys hold; the
// key functions and the access layer's key components share them.
#include "devevoza/dbmgr/format/key_values.h"

#include <cstring>

#include "devevoza/support/byte_order.h"

namespace {

// The fewest-bytes form of a sortable integer with its length nibble. `wide`
// gives the 64-bit rules (a front byte for long non-negative values and the
// first bytes F0 to F2 for 7 to 9 bytes).
int finishSortable(uint8_t* bytes, int count, bool negative, bool wide, uint8_t* out) {
  uint8_t work[10] = {};
  int k = 0;
  if (negative && count > 0 && bytes[0] >= 0xF0) bytes[0] &= 0x0F;
  if (count == 0 || bytes[0] > 15 || (wide && !negative && count > 6)) work[k++] = negative ? 0x0F : 0x00;
  std::memcpy(work + k, bytes, static_cast<size_t>(count));
  k += count;
  if (negative) {
    work[0] = static_cast<uint8_t>(work[0] | ((wide ? 9 - k : 5 - k) << 4));
  } else if (wide && k >= 7) {
    work[0] = static_cast<uint8_t>(0xF0 + (k - 7));
  } else {
    work[0] = static_cast<uint8_t>(work[0] | ((wide ? k + 8 : k + 4) << 4));
  }
  std::memcpy(out, work, static_cast<size_t>(k));
  return k;
}

}  // namespace

int keySortableLong(int32_t value, uint8_t* out) {
  uint8_t bytes[kPackedIntMax];
  const int count = utPackInt(bytes, value);
  return finishSortable(bytes, count, value < 0, false, out);
}

int keySortableBig(int64_t value, uint8_t* out) {
  uint8_t bytes[8];
  int count = 0;
  if (value >= INT32_MIN && value <= INT32_MAX) {
    count = utPackInt(bytes, static_cast<int32_t>(value));
  } else {
    count = utPackInt(bytes, static_cast<int32_t>(value >> 32));
    putU32BE(bytes + count, static_cast<uint32_t>(value));
    count += 4;
  }
  return finishSortable(bytes, count, value < 0, true, out);
}

// Decimals: an exponent byte (the integer digits + 32, 0x80 set), the
// significant digits + 1 two per nibble pair. A trailing 0 digit or pad is
// cleared to 0; otherwise a negative value takes a byte 00 and a
// non-negative one sorts as a string. Negative values are inverted. -1 when
// the value is not a decimal or its exponent leaves the byte.
int keySortableDecimal(const RecDecimal& value, uint8_t* out, bool* stringLike) {
  *stringLike = false;
  if (value.digitCount > kRecDecimalDigitsMax || (value.digitCount && !value.digits)) return -1;
  int first = 0;
  while (first < value.digitCount && value.digits[first] == 0) ++first;
  for (int i = first; i < value.digitCount; ++i) {
    if (value.digits[i] > 9) return -1;
  }
  int last = value.digitCount;
  while (last > first && value.digits[last - 1] == 0) --last;
  // Zero has one form, whatever its sign, so that equal values give equal keys.
  const bool negative = value.sign == 0 && last > first;
  int length = 1;
  if (last == first) {
    out[0] = 0x80;
  } else {
    const int exponent = value.digitCount - value.scale + 32 - first;
    if (exponent < 1 || exponent > 0x7F) return -1;
    out[0] = static_cast<uint8_t>(0x80 | exponent);
    for (int i = first; i < last; i += 2) {
      const int high = value.digits[i] + 1;
      const int low = i + 1 < last ? value.digits[i + 1] + 1 : 1;
      out[length++] = static_cast<uint8_t>(high << 4 | low);
    }
  }
  if (length > 1 && (out[length - 1] & 0x0F) == 1) {
    out[length - 1] &= 0xF0;
  } else if (negative) {
    out[length++] = 0;
  } else {
    *stringLike = true;
  }
  if (negative) {
    for (int i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(~out[i]);
  }
  return length;
}

