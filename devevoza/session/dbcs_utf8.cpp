// Conversion between a double-byte code page and UTF-8.
#include "devevoza/session/dbcs_utf8.h"

#include "devevoza/session/utf8_codec.h"

namespace {

constexpr uint16_t kReplacementChar = 0xFFFD;
constexpr int kPlaneOrder[] = {2, 0, 1};

// The UCS-2 value of a code through the first plane that maps it.
uint16_t ucsOfCode(const CpDbcsUtf8Table& table, uint16_t code) {
  for (int p : kPlaneOrder) {
    const DbcsPlane& plane = table.planes[p];
    if (plane.indexToUcs == nullptr) continue;
    const int index = dbcsPlaneIndex(plane, code);
    if (index < 0) continue;
    const uint16_t ucs = dbcsPlaneUcs(plane, index);
    if (ucs != kDbcsNoMapping) return ucs;
  }
  return kDbcsNoMapping;
}

// The code of a UCS-2 value: the third plane's direct array, then the other
// planes' compressed maps; index 0 is no character.
int codeOfUcs(const CpDbcsUtf8Table& table, uint16_t ucs) {
  for (int p : kPlaneOrder) {
    const DbcsPlane& plane = table.planes[p];
    if (plane.entries == nullptr) continue;
    const uint16_t index = p == 2 ? dbcsPlaneDirectIndex(plane, ucs) : dbcsPlaneIndexOfUcs(plane, ucs);
    if (index != kDbcsNoMapping && index != 0) return dbcsPlaneCode(plane, index);
  }
  return -1;
}

}  // namespace

int cpDbcsToUtf8(char* target, size_t size, const char* source, size_t length, const CpDbcsUtf8Table& table,
                 size_t* written) {
  const auto* in = reinterpret_cast<const uint8_t*>(source);
  const uint8_t* end = in + length;
  auto* out = reinterpret_cast<uint8_t*>(target);
  const uint8_t* limit = out + size;
  int result = kCpDone;
  while (in < end) {
    // A character's trail bytes stop at a NUL or at the end of the text.
    int trail = table.chars != nullptr ? table.chars->byteClass[*in] & 0x07 : 0;
    uint16_t code = *in;
    const uint8_t* next = in + 1;
    for (; trail > 0 && next < end && *next != 0; --trail, ++next) {
      code = static_cast<uint16_t>(code << 8 | *next);
    }
    uint16_t ucs = code == 0 ? 0 : ucsOfCode(table, code);
    if (ucs == kDbcsNoMapping) ucs = code < 0x80 ? code : kReplacementChar;
    const int replaced = ucs == kReplacementChar ? kCpReplaced : kCpDone;
    const uint16_t* value = &ucs;
    if (cpUcs2ToUtf8(&value, value + 1, &out, limit) != kCpDone) {
      result = kCpTargetTooSmall;
      break;
    }
    if (replaced != kCpDone) result = replaced;
    in = next;
  }
  *written = static_cast<size_t>(out - reinterpret_cast<uint8_t*>(target));
  return result;
}

int cpUtf8ToDbcs(char* target, size_t size, const char* source, size_t length, const CpDbcsUtf8Table& table,
                 size_t* written) {
  const auto* in = reinterpret_cast<const uint8_t*>(source);
  const uint8_t* end = in + length;
  size_t out = 0;
  int result = kCpDone;
  while (in < end) {
    uint16_t ucs = 0;
    uint16_t* value = &ucs;
    // One sequence at a time: its result is the only one that counts.
    const uint8_t* sequenceEnd = in + 1 + cpUtf8TrailCount(*in);
    if (sequenceEnd > end) sequenceEnd = end;
    if (cpUtf8ToUcs2(&in, sequenceEnd, &value, value + 1) == kCpIncomplete) {
      result = kCpIncomplete;
      break;
    }
    int code = ucs == 0 ? 0 : codeOfUcs(table, ucs);
    if (code < 0 && ucs < 0x80) code = ucs;
    if (code < 0) {
      code = table.planes[0].replacement;
      result = kCpReplaced;
    }
    const size_t bytes = code >= 0x100 ? 2 : 1;
    if (out + bytes > size) {
      result = kCpTargetTooSmall;
      break;
    }
    if (bytes == 2) target[out++] = static_cast<char>(code >> 8);
    target[out++] = static_cast<char>(code & 0xFF);
  }
  *written = out;
  return result;
}
