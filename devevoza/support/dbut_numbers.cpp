/*
 * Converts numbers to and from big-endian bytes and decimal or hexadecimal text, and adds
 * byte-count scaling, time text and clock readings behind a C interface. The fixed-width integer
 * and real functions go through one pair of templates, reals as their bit patterns. The text
 * functions write into the caller's buffer, which must be large enough, and no state is kept
 * between calls.
 */
#include "devevoza/support/dbut_numbers.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "devevoza/support/byte_order.h"
#include "devevoza/support/checksum.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/small_utils.h"

namespace {

template <typename T>
void storeBigEndian(uint8_t* buffer, T value) {
  // Shifting an unsigned copy keeps negative values well defined: the 16-bit value -2 becomes FF
  // FE.
  auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (size_t i = sizeof(T); i-- > 0; bits >>= 8) buffer[i] = static_cast<uint8_t>(bits);
}

template <typename T>
T loadBigEndian(const uint8_t* buffer) {
  std::make_unsigned_t<T> bits = 0;
  // The first byte ends up in the highest position, so 01 02 gives 1 * 256 + 2 = 258.
  for (size_t i = 0; i < sizeof(T); ++i) bits = static_cast<std::make_unsigned_t<T>>(bits << 8 | buffer[i]);
  return static_cast<T>(bits);
}

char* decimal(int64_t value, char* out) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so 21 bytes hold any
  // result with its NUL.
  auto result = std::to_chars(out, out + 21, value);
  *result.ptr = '\0';
  return out;
}

}  // namespace

extern "C" {

void dbut_sct(uint8_t* buffer, int16_t value) { storeBigEndian(buffer, value); }
int16_t dbut_xct(const uint8_t* buffer) { return loadBigEndian<int16_t>(buffer); }
void dbut_slng(uint8_t* buffer, int32_t value) { storeBigEndian(buffer, value); }
int32_t dbut_xlng(const uint8_t* buffer) { return loadBigEndian<int32_t>(buffer); }
void dbut_slng64(uint8_t* buffer, int64_t value) { storeBigEndian(buffer, value); }
int64_t dbut_xlng64(const uint8_t* buffer) { return loadBigEndian<int64_t>(buffer); }
int dbut_slngv(uint8_t* buffer, int32_t value) { return utPackInt(buffer, value); }
int32_t dbut_xlngv(const uint8_t* buffer, int length) { return utVarIntGet(buffer, length); }
void dbut_sdbl(uint8_t* buffer, double value) { storeBigEndian(buffer, std::bit_cast<int64_t>(value)); }
double dbut_xdbl(const uint8_t* buffer) { return std::bit_cast<double>(loadBigEndian<int64_t>(buffer)); }
void dbut_sflt(uint8_t* buffer, double value) {
  // The value is narrowed before its bits are taken, so four bytes are stored and digits beyond
  // single precision are lost.
  storeBigEndian(buffer, std::bit_cast<int32_t>(static_cast<float>(value)));
}
float dbut_xflt(const uint8_t* buffer) { return std::bit_cast<float>(loadBigEndian<int32_t>(buffer)); }

// Keeps the low 16 bits: 65537 gives 1.
uint16_t dbut_countl(int32_t count) { return static_cast<uint16_t>(count); }

// The buffer needs 2 * count + 1 bytes; a count of 0 or less writes just the NUL.
char* dbut_hextoa(char* out, const uint8_t* bytes, int count) {
  char* p = out;
  for (int i = 0; i < count; ++i) {
    *p++ = "0123456789ABCDEF"[bytes[i] >> 4];
    *p++ = "0123456789ABCDEF"[bytes[i] & 0xF];
  }
  *p = '\0';
  return out;
}

// Expects a value that is not negative; hundreds are dropped, so 123 gives "23".
char* dbut_utintnn(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

char* dbut_utintbbn(char* out, int value) {
  // Blanks depend on the whole value, not on the digit: 7 gives two blanks and "7", while 1005
  // gives "005".
  out[0] = value < 100 ? ' ' : static_cast<char>('0' + value / 100 % 10);
  out[1] = value < 10 ? ' ' : static_cast<char>('0' + value / 10 % 10);
  out[2] = static_cast<char>('0' + value % 10);
  return out + 3;
}

char* dbut_utitoa(int32_t value, char* out) { return decimal(value, out); }
char* dbut_utlltoa(int64_t value, char* out) { return decimal(value, out); }
int dbut_intoal(int32_t value, char* out) { return static_cast<int>(std::strlen(decimal(value, out))); }

void dbut_reversen(char* text, int count) {
  // The test also keeps a negative count from forming an end before the start.
  if (count > 1) std::reverse(text, text + count);
}

int32_t dbut_atoin(const char* text, int count, const char** reached) {
  const char* p = text;
  const char* end = text + std::max(count, 0);
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n')) ++p;
  bool negative = false;
  // The sign is consumed even when no digit follows; the result is then 0 and *reached points
  // after the sign.
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int64_t value = 0;
  // Capping at 2^32 stops the sum from overflowing however many digits follow, yet stays above the
  // 32-bit range so the final clamp still sees an excess. All digits are consumed.
  for (; p < end && *p >= '0' && *p <= '9'; ++p) value = std::min<int64_t>(value * 10 + (*p - '0'), INT64_C(1) << 32);
  if (reached) *reached = p;
  value = negative ? -value : value;
  // 3000000000 comes back as 2147483647.
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

int dbut_utConvertBytes(int64_t value, double* scaled, char* unit) {
  static const char kUnits[] = "BKMGT";
  // Each step is a factor of 1024, ending at T: 1536 gives 1.5 and K. Negative values stay in
  // bytes.
  int step = 0;
  while (step < 4 && value >= (INT64_C(1) << (10 * (step + 1)))) ++step;
  *scaled = static_cast<double>(value) / static_cast<double>(INT64_C(1) << (10 * step));
  *unit = kUnits[step];
  return 0;
}

uint16_t dbut_calc_crc(uint16_t start, const void* data, size_t count) { return crc16Arc(start, data, count); }

char* dbut_utend(const void* data, size_t count, char* out) {
  return utEncode(static_cast<const char*>(data), count, out);
}

char* dbut_uttime(time_t value, char* out, size_t size) {
  if (size == 0) return out;
  char text[64] = {};
  struct tm local {};
  // A failed conversion leaves an empty text rather than a partial one.
  if (!localtime_r(&value, &local) || !asctime_r(&local, text)) text[0] = '\0';
  text[std::strcspn(text, "\n")] = '\0';
  // Relies on the size 0 return above, since size - 1 would otherwise wrap to a huge length.
  const size_t length = std::min(std::strlen(text), size - 1);
  std::memcpy(out, text, length);
  out[length] = '\0';
  return out;
}

int32_t dbut_uthms(char* out) { return utTimeText(out); }

int64_t dbut_utSysTime(int64_t addend, int64_t* out) {
  const int64_t now = rtHooks().clockSeconds() + addend;
  if (out) *out = now;
  return now;
}

int dbut_utMilliTime(uint32_t* out) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  *out = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec / 1000000));
  return 0;
}

}  // extern "C"
