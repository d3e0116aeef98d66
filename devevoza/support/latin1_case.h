// The built-in ISO 8859-1 case maps: the session's case maps until a code
// page replaces them, the fixed upper-case map that nothing replaces, and
// the map of the keyword and identifier lookups. One table, shared by all.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace latin1_detail {

constexpr std::array<uint8_t, 256> makeCaseMap(bool upper) {
  std::array<uint8_t, 256> map{};
  for (int c = 0; c < 256; ++c) {
    int mapped = c;
    if (upper) {
      // a-z and the accented small letters; 0xF7 is the division sign and
      // y with diaeresis has no capital in this code page.
      if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) mapped = c - 32;
      if (c == 0xFF) mapped = 'Y';
    } else if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
      mapped = c + 32;  // 0xD7 is the multiplication sign
    }
    map[static_cast<size_t>(c)] = static_cast<uint8_t>(mapped);
  }
  return map;
}

}  // namespace latin1_detail

inline constexpr std::array<uint8_t, 256> kLatin1Upper = latin1_detail::makeCaseMap(true);
inline constexpr std::array<uint8_t, 256> kLatin1Lower = latin1_detail::makeCaseMap(false);
