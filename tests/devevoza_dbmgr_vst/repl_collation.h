// The collation the replication tests install: keys of upper-cased text,
// as the generator keeps names in the meta-schema's keys.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace repltest {

inline int upperCase(void*, const uint8_t* text, int length, uint8_t* key, int size) {
  const int n = std::min(length, size);
  for (int i = 0; i < n; ++i) key[i] = static_cast<uint8_t>(std::toupper(text[i]));
  return n;
}

}  // namespace repltest
