#include "drv_dvz/dvz_scramble.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/utf8.h"

namespace {

// The fixed sequence: a linear congruential generator started afresh for
// every value.
class Sequence {
 public:
  unsigned char next() {
    const auto byte = static_cast<unsigned char>(state_ & 0xFF);
    state_ = (state_ * 1103515245u + 12345u) % 2147483629u;
    return byte;
  }

 private:
  uint32_t state_ = 0x5A3C96E1u;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A text in the scrambled form: "1", then an even number of hex digits.
bool scrambled_form(const char* stored) {
  if (!stored || stored[0] != '1') return false;
  const size_t digits = std::strlen(stored + 1);
  if (digits == 0 || digits % 2 != 0) return false;
  for (size_t i = 1; i <= digits; ++i)
    if (hex_value(stored[i]) < 0) return false;
  return true;
}

// The UTF-8 bytes of a scrambled text; false when it is not in the form.
bool unscramble(const char* stored, std::string& bytes) {
  if (!scrambled_form(stored)) return false;
  const size_t count = std::strlen(stored + 1);
  bytes.resize(count / 2);
  DVZ_HexDecode(count, reinterpret_cast<unsigned char*>(bytes.data()), stored + 1);
  Sequence sequence;
  for (char& c : bytes) c = static_cast<char>(static_cast<unsigned char>(c) ^ sequence.next());
  return true;
}

}  // namespace

void DVZ_HexDecode(size_t count, unsigned char* out, const char* digits) {
  for (size_t i = 0; i + 1 < count; i += 2) {
    const int high = hex_value(digits[i]), low = hex_value(digits[i + 1]);
    *out++ = static_cast<unsigned char>((high < 0 ? 0 : high) << 4 | (low < 0 ? 0 : low));
  }
}

char* DVZ_ScrambleValue(const char* text) {
  if (!text) return nullptr;
  // Through UTF-16 and back, so that what is stored is valid UTF-8.
  char16_t* wide = utf8_DupToW<char16_t>(text);
  if (!wide) return nullptr;
  char* utf8 = utf8_DupW(wide);
  std::free(wide);
  if (!utf8) return nullptr;
  const size_t n = std::strlen(utf8);
  auto* out = static_cast<char*>(std::malloc(2 * n + 2));
  if (out) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    Sequence sequence;
    out[0] = '1';
    for (size_t i = 0; i < n; ++i) {
      const unsigned char byte = static_cast<unsigned char>(utf8[i]) ^ sequence.next();
      out[1 + 2 * i] = kDigits[byte >> 4];
      out[2 + 2 * i] = kDigits[byte & 0xF];
    }
    out[2 * n + 1] = '\0';
  }
  std::memset(utf8, 0, n);
  std::free(utf8);
  return out;
}

char* DVZ_UnscrambleValue(const char* stored) {
  std::string bytes;
  if (!unscramble(stored, bytes)) return nullptr;
  // Through UTF-16, so that a damaged value still gives valid text.
  char16_t* wide = utf8_DupToWN<char16_t>(bytes.data(), static_cast<long>(bytes.size()));
  std::fill(bytes.begin(), bytes.end(), '\0');
  if (!wide) return nullptr;
  char* text = utf8_DupW(wide);
  std::free(wide);
  return text;
}

unsigned short* DVZ_UnscrambleValueW(const unsigned short* stored) {
  if (!stored) return nullptr;
  char* digits = utf8_DupW(stored);
  if (!digits) return nullptr;
  std::string bytes;
  const bool ok = unscramble(digits, bytes);
  std::free(digits);
  if (!ok) return nullptr;
  unsigned short* wide = utf8_DupToWN<unsigned short>(bytes.data(), static_cast<long>(bytes.size()));
  std::fill(bytes.begin(), bytes.end(), '\0');
  return wide;
}
