// UTF-8 encoding and decoding of UCS-2 text.
#include "devevoza/session/utf8_codec.h"

#include "devevoza/session/codepage.h"

namespace {

// What decoding accumulates beyond the value itself, by trail-byte count:
// the marks of the first byte and of each trail byte, shifted into place.
constexpr uint32_t kDecodeOffset[] = {0, 0x3080, 0xE2080};
// The first byte's marks of an encoding, by its length.
constexpr uint8_t kFirstByteMark[] = {0, 0x00, 0xC0, 0xE0};

}  // namespace

int cpUtf8TrailCount(uint8_t lead) {
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  if (lead < 0xFC) return 4;
  return 5;
}

int cpUtf8Length(uint16_t value) {
  if (value < 0x80) return 1;
  if (value < 0x800) return 2;
  return 3;
}

int cpUcs2ToUtf8(const uint16_t** in, const uint16_t* inEnd, uint8_t** out, const uint8_t* outLimit) {
  while (*in < inEnd) {
    uint32_t value = **in;
    const int length = cpUtf8Length(static_cast<uint16_t>(value));
    if (outLimit - *out < length) return kCpTargetTooSmall;
    for (int i = length - 1; i > 0; --i) {
      (*out)[i] = static_cast<uint8_t>(0x80 | (value & 0x3F));
      value >>= 6;
    }
    (*out)[0] = static_cast<uint8_t>(value | kFirstByteMark[length]);
    *out += length;
    ++*in;
  }
  return kCpDone;
}

int cpUtf8ToUcs2(const uint8_t** in, const uint8_t* inEnd, uint16_t** out, const uint16_t* outLimit) {
  while (*in < inEnd) {
    const int trail = cpUtf8TrailCount(**in);
    if (trail > 2 || inEnd - *in <= trail) return kCpIncomplete;
    if (*out >= outLimit) return kCpTargetTooSmall;
    uint32_t value = **in;
    for (int i = 1; i <= trail; ++i) value = (value << 6) + (*in)[i];
    **out = static_cast<uint16_t>(value - kDecodeOffset[trail]);
    ++*out;
    *in += trail + 1;
  }
  return kCpDone;
}
