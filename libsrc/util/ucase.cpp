/*
 * Looks up case mappings by binary search in packed tables and applies them as signed offsets; a
 * code point without an entry gets offset 0 and so maps to itself.
 */
#include "util/ucase.h"

#include <algorithm>

namespace {

#include "util/case_tables.inc"

constexpr uint32_t kCodePointMask = (1u << kCaseCodePointBits) - 1;
constexpr uint32_t kSignBit = 1u << 31;

constexpr char32_t entry_code_point(uint32_t entry) { return entry & kCodePointMask; }

constexpr int entry_delta(uint32_t entry) {
  // The top bit is the sign and the bits between it and the code point hold the magnitude, so the
  // entry is not a two's complement number.
  const int magnitude = static_cast<int>((entry & ~kSignBit) >> kCaseCodePointBits);
  return (entry & kSignBit) ? -magnitude : magnitude;
}

}  // namespace

const std::span<const uint32_t> uc_upper_table{kUpperCaseTable};
const std::span<const uint32_t> uc_lower_table{kLowerCaseTable};

int uc_delta(std::span<const uint32_t> table, char32_t code_point) {
  const auto it = std::lower_bound(
      table.begin(), table.end(), code_point,
      [](uint32_t entry, char32_t wanted) { return entry_code_point(entry) < wanted; });
  if (it == table.end() || entry_code_point(*it) != code_point) return 0;
  return entry_delta(*it);
}

char16_t uc_toupper(char16_t unit) {
  return static_cast<char16_t>(unit + uc_delta(uc_upper_table, unit));
}

char16_t uc_tolower(char16_t unit) {
  return static_cast<char16_t>(unit + uc_delta(uc_lower_table, unit));
}
