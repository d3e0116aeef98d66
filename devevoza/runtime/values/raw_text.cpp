// Raw values as text: the string form with its byte count and base64, and
// the hexadecimal form.
#include <cstring>
#include <string_view>
#include <vector>

#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
  // strchr also matches the terminator, so without this test '\0' would get the value 64.
  const char* at = c ? std::strchr(kBase64, c) : nullptr;
  return at ? static_cast<int>(at - kBase64) : -1;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int rawFormInvalid(ValueCell* cell) {
  msgn(kMsgRawFormInvalid);
  cell->flags = kCellUnknown;
  return 2;
}

}  // namespace

// Returns the text length without the terminator, or -1 when out cannot hold both. Four bytes give
// 4 * ((4 + 2) / 3) = 8 characters and need a size of 9.
int base64Encode(const uint8_t* bytes, size_t n, char* out, size_t size) {
  size_t length = 4 * ((n + 2) / 3);
  if (length + 1 > size) return -1;
  char* p = out;
  for (size_t i = 0; i < n; i += 3) {
    // Bytes missing from the last group stay zero. The single byte 0xFF gives the indexes 63 and
    // 48 and then two pads: "/w==".
    uint32_t group = uint32_t{bytes[i]} << 16;
    if (i + 1 < n) group |= uint32_t{bytes[i + 1]} << 8;
    if (i + 2 < n) group |= bytes[i + 2];
    *p++ = kBase64[group >> 18 & 63];
    *p++ = kBase64[group >> 12 & 63];
    *p++ = i + 1 < n ? kBase64[group >> 6 & 63] : '=';
    *p++ = i + 2 < n ? kBase64[group & 63] : '=';
  }
  *p = '\0';
  return static_cast<int>(length);
}

// With a negative n this only counts the decoded bytes and writes nothing. Otherwise it returns 0
// once at least n bytes came out; further bytes are dropped. Decoding stops at the first '='.
int base64Decode(const char* text, uint8_t* out, int n) {
  int written = 0;
  int values[4];
  int have = 0;
  bool ended = false;
  for (const char* p = text; *p && !ended; ++p) {
    char c = *p;
    if (c == ' ' || c == '\t' || c == '\n') continue;
    if (c == '=') {
      ended = true;
      break;
    }
    int v = base64Value(c);
    if (v < 0) return kMsgRawFormInvalid;
    values[have++] = v;
    if (have == 4) {
      uint32_t group = values[0] << 18 | values[1] << 12 | values[2] << 6 | values[3];
      for (int k = 0; k < 3; ++k, ++written)
        if (n >= 0 && written < n) out[written] = static_cast<uint8_t>(group >> (16 - 8 * k));
      have = 0;
    }
  }
  // One leftover character carries 6 bits, too few for a byte; two give one byte and three give
  // two.
  if (have == 1) return kMsgRawFormInvalid;
  if (have > 1) {
    uint32_t group = values[0] << 18 | values[1] << 12 | (have > 2 ? values[2] << 6 : 0);
    for (int k = 0; k < have - 1; ++k, ++written)
      if (n >= 0 && written < n) out[written] = static_cast<uint8_t>(group >> (16 - 8 * k));
  }
  if (n < 0) return written;
  return written < n ? kMsgRawFormInvalid : 0;
}

// Writes "02", the count as four hex digits, high byte first, then the base64. Five bytes give
// "020005" and 8 characters, so 14 is returned. Four hex digits limit n to 0xFFFF.
int valRawToString(const uint8_t* bytes, size_t n, char* out, size_t size) {
  if (n > 0xFFFF || size < 7) return -1;
  static constexpr char kHex[] = "0123456789ABCDEF";
  out[0] = '0';
  out[1] = '2';
  for (int i = 0; i < 4; ++i) out[2 + i] = kHex[n >> (12 - 4 * i) & 15];
  int encoded = base64Encode(bytes, n, out + 6, size - 6);
  return encoded < 0 ? -1 : 6 + encoded;
}

// The caller provides 2 * length + 3 bytes: the prefix, two digits a byte and the terminator. An
// unknown or empty value gives empty text.
void valRawToHexText(const ValueCell* cell, char* out) {
  if (!valHasValue(cell) || cell->length <= 0) {
    out[0] = '\0';
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  char* p = out;
  *p++ = '0';
  *p++ = 'x';
  for (int i = 0; i < cell->length; ++i) {
    uint8_t b = cell->value[i];
    *p++ = kHex[b >> 4];
    *p++ = kHex[b & 15];
  }
  *p = '\0';
}

int valRawFromString(const char* text, ValueCell* cell) {
  size_t length = std::strlen(text);
  if (length == 0) {
    cell->flags = 0;
    cell->length = 0;
    return 0;
  }
  // Estimates the bytes from the text length: 14 characters give (42 - 18) / 4 = 6. The test for 6
  // comes first because the unsigned subtraction would wrap on shorter text.
  if (length >= 6 && (length * 3 - 18) / 4 >= static_cast<size_t>(cell->capacity) + 8) {
    msgn(kMsgRawFormTooLong);
    cell->flags = kCellUnknown;
    return 2;
  }
  if (length < 6 || (length - 6) % 4 != 0 || text[0] != '0' || (text[1] != '1' && text[1] != '2'))
    return rawFormInvalid(cell);
  int digits[4];
  for (int i = 0; i < 4; ++i)
    if ((digits[i] = hexValue(text[2 + i])) < 0) return rawFormInvalid(cell);
  // After "02" the count has its high byte first, after "01" its low byte first: "020005" and
  // "010500" both mean 5.
  int high = digits[0] << 4 | digits[1], low = digits[2] << 4 | digits[3];
  size_t count = text[1] == '2' ? static_cast<size_t>(high << 8 | low) : static_cast<size_t>(low << 8 | high);
  if (length != 6 + 4 * ((count + 2) / 3)) return rawFormInvalid(cell);
  // Decoding goes to a temporary buffer, so malformed base64 never overwrites the cell's bytes.
  std::vector<uint8_t> bytes(count);
  if (base64Decode(text + 6, bytes.data(), static_cast<int>(count)) != 0) return rawFormInvalid(cell);
  if (count) std::memcpy(cell->value, bytes.data(), count);
  cell->length = static_cast<int16_t>(count);
  cell->flags = 0;
  return 0;
}
