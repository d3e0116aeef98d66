// Conversion between a single-byte code page and UTF-8 through the Unicode
// value of each of its 256 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

inline constexpr int kMsgUtf8TableConflict = 891;

// Both directions of one single-byte code page's conversion.
struct CpSbUtf8Pair {
  // Single-byte to UTF-8: each byte's encoding, padded with zero bytes.
  uint8_t slots[256][4];
  // UTF-8 to single-byte: 256 page pointers. Page 0 holds 256 entries indexed
  // by a one-byte sequence; another page, 64 entries indexed by the low six
  // bits of the last byte. A two-byte sequence L T uses page L, a three-byte
  // sequence L S T page S. An entry is the single-byte code, 0 when none.
  std::array<const uint8_t*, 256> pages;
  std::vector<std::unique_ptr<uint8_t[]>> ownPages;
};

// Builds both directions from the Unicode value of each byte. 0 with the
// pair; 1 after message 891 when two bytes claim one reverse slot (the pair
// is refused, so that a later lookup tries again).
int cpBuildSbUtf8Pair(const uint16_t values[256], std::unique_ptr<CpSbUtf8Pair>* pair);

// Single-byte text to UTF-8. A source ending in NUL keeps the target's last
// byte for it. 0, or kCpTargetTooSmall with the target blank-padded up to its
// last byte, that byte NUL and `written` the target size.
int cpSbToUtf8(char* target, size_t size, const char* source, size_t length, const CpSbUtf8Pair& pair,
               size_t* written);

// UTF-8 text to single-byte. 0; kCpReplaced when some characters had no code
// and became '?'; kCpIncomplete when a two-byte sequence is cut off by the
// end; kCpTargetTooSmall when the target is full.
int cpUtf8ToSb(char* target, size_t size, const char* source, size_t length, const CpSbUtf8Pair& pair,
               size_t* written);
