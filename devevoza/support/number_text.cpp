/*
 * Converts between numbers and text in caller-supplied buffers. The decimal readers share one scan
 * over blanks and sign but differ on bad input: one clamps and stops quietly, the other refuses.
 * The writers either use std::to_chars or collect digits lowest first and reverse them at the end.
 * Output sizes are not checked, so the caller must provide enough room.
 */
#include "devevoza/support/number_text.h"

#include <charconv>
#include <cstring>

#include "devevoza/session/codepage.h"
#include "devevoza/support/text_4gl.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Where the digits begin after white space and a sign, within n characters.
struct Sign {
  int at;
  bool negative;
};
Sign skipToDigits(const char* text, int n) {
  int i = 0;
  while (i < n && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  return {i, negative};
}

template <typename Int>
int decimal(Int value, char* out) {
  // The longest text, -2147483648, takes 11 characters, which leaves the twelfth byte for the NUL.
  auto [end, error] = std::to_chars(out, out + 12, value);
  (void)error;  // 12 bytes hold every 32-bit value
  *end = 0;
  return static_cast<int>(end - out);
}

int hexDigit(uint8_t c) {
  // Case folding goes through the session's current map, so the result for a byte depends on the
  // code page in force.
  c = cpUpperMap[c];
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kDigits36[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kSqlStateLength = 5;

}  // namespace

int32_t utAtoiN(const char* text, int n) {
  Sign sign = skipToDigits(text, n);
  // Gathered in 64 bits and stopped once past the limits.
  int64_t value = 0;
  for (int i = sign.at; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // The limit is 2147483648, one past INT32_MAX, so that the magnitude of INT32_MIN still gets
    // through; stopping here also keeps a long digit string from overflowing the 64-bit value.
    if (value > int64_t{INT32_MAX} + 1) break;
  }
  if (sign.negative) return value > int64_t{INT32_MAX} ? INT32_MIN : static_cast<int32_t>(-value);
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

int utAtoShortN(int16_t* result, const char* text, int n) {
  Sign sign = skipToDigits(text, n);
  int32_t value = 0;
  int digits = 0;
  for (int i = sign.at; i < n && text[i]; ++i, ++digits) {
    if (text[i] < '0' || text[i] > '9') return 1;
    value = value * 10 + (text[i] - '0');
    // 32768 passes here because the sign is applied later: "-32768" is stored, while "32768" is
    // refused by the INT16_MAX test below.
    if (value > 32768) return 1;
  }
  if (digits == 0) return 1;
  if (sign.negative) value = -value;
  if (value > INT16_MAX) return 1;
  *result = static_cast<int16_t>(value);
  return 0;
}

uint32_t utAtoiStr(const char* text, int n) {
  if (!text) return 0;
  int i = 0;
  while (i < n && isBlank(text[i])) ++i;
  // The prefix is skipped only when both characters lie within n; a lone "0" is left to be read as
  // a digit.
  if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  uint32_t value = 0;
  // Digits beyond eight push the earliest ones out at the top: "123456789" gives 0x23456789.
  for (int digit; i < n && (digit = hexDigit(static_cast<uint8_t>(text[i]))) >= 0; ++i)
    value = (value << 4) | static_cast<uint32_t>(digit);
  return value;
}

void utHexEncode(char* out, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits36[bytes[i] >> 4];
    out[2 * i + 1] = kDigits36[bytes[i] & 0x0F];
  }
  out[2 * n] = 0;
}

int utFormatHex(uint32_t value, char* out) {
  out[0] = '0';
  out[1] = 'x';
  auto [end, error] = std::to_chars(out + 2, out + 10, value, 16);
  (void)error;
  *end = 0;
  return static_cast<int>(end - out);
}

int utItoaHex(int32_t value, char* out) {
  out[0] = '0';
  out[1] = 'x';
  int length = 2;
  // The digit is written before the test for a repeating value, which yields the extra sign digit.
  // For 26 the loop stores A, 1, 0 and the reversal gives 0x01A; for -2 it stores E, F and gives
  // 0xFE.
  for (;;) {
    out[length++] = kDigits36[value & 0x0F];
    int32_t next = value >> 4;  // arithmetic: the sign repeats
    if (next == value) break;
    value = next;
  }
  out[length] = 0;
  utMemReverse(out + 2, static_cast<size_t>(length - 2));
  return length;
}

int utItoa(int32_t value, char* out) { return decimal(value, out); }
int utItoa16(int16_t value, char* out) { return decimal(value, out); }
int utUtoa(uint32_t value, char* out) { return decimal(value, out); }
// Keeps the low 16 bits without clamping: 40000 becomes -25536.
int16_t utToShort(int32_t value) { return static_cast<int16_t>(value); }

int32_t sqlStateToCode(const char* state) {
  int32_t code = 0;
  for (int i = 0; i < kSqlStateLength; ++i) {
    const int c = static_cast<uint8_t>(state[i]);
    // Digits count 0 to 9 and capitals 10 to 35, so "02000" is 2 * 36^3 = 93312.
    code = code * 36 + (c <= 64 ? c - 48 : c - 55);
  }
  return code;
}

int sqlStateFromCode(char* out, int32_t code) {
  if (code < 0) {
    std::memcpy(out, "55000", kSqlStateLength + 1);
    return -1;
  }
  // The loop runs at least once, so code 0 still gets a digit. 93312 yields 0, 0, 0, 2, is padded
  // with one 0 and reversed to "02000". Codes from 36^5 = 60466176 up need more than five digits.
  int length = 0;
  do {
    out[length++] = kDigits36[code % 36];
    code /= 36;
  } while (code > 0);
  while (length < kSqlStateLength) out[length++] = '0';
  out[length] = 0;
  utMemReverse(out, static_cast<size_t>(length));
  return length;
}
