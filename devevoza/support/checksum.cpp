/*
 * Builds a CRC-16 table at compile time, runs checksums over it byte by byte, and uses the same
 * loop to scramble a text into letters. A checksum can be continued by passing the last result as
 * the next seed.
 */
#include "devevoza/support/checksum.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> makeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = makeCrcTable();
static_assert(kCrcTable[1] == 0xC0C1 && kCrcTable[255] == 0x4040);

constexpr int kEncodeRounds = 5;
constexpr size_t kEncodeBuffer = 16;

}  // namespace

uint16_t crc16Arc(uint16_t seed, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint16_t crc = seed;
  for (size_t i = 0; i < length; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ p[i]) & 0xFF]);
  return crc;
}

uint16_t utCrc16(uint16_t seed, const void* data, int length) {
  if (length <= 0 || length > INT16_MAX) return seed;
  return crc16Arc(seed, data, static_cast<size_t>(length));
}

char* utEncode(const char* text, size_t length, char* out) {
  uint8_t buffer[kEncodeBuffer] = {};
  uint16_t h = kEncodeStart;
  for (int round = 0; round < kEncodeRounds; ++round) {
    // The text is folded in again each round; byte 16 lands on buffer[0], so any length fits the
    // 16 bytes.
    for (size_t i = 0; i < length; ++i) buffer[i % kEncodeBuffer] ^= static_cast<uint8_t>(text[i]);
    // Each CRC covers the buffer as the pairs before it left it.
    for (int k = 7; k >= 0; --k) {
      // h runs on through all pairs and rounds, so changing the order of either changes every
      // stored text's match.
      h = crc16Arc(h, buffer, kEncodeBuffer);
      buffer[2 * k] = static_cast<uint8_t>(h >> 8);
      buffer[2 * k + 1] = static_cast<uint8_t>(h);
    }
  }
  for (size_t i = 0; i < kEncodeBuffer; ++i) {
    const uint8_t byte = buffer[kEncodeBuffer - 1 - i];
    const uint8_t c = byte & 0x7F;
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // The buffer is read backwards. Byte 0xF3 masks to 's' and is kept; 0x90 masks to no letter,
    // so its high half 9 gives 'j'.
    out[i] = static_cast<char>(letter ? c : 'a' + (byte >> 4));
  }
  out[kEncodeBuffer] = 0;
  return out;
}
