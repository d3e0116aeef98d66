// Code pages for the text tests, built here until the code-page module
// loads them from the table file: ISO 8859-1 (no multi-byte characters), a
// double-byte code page whose trail bytes overlap its lead bytes and
// include "|" and "\", and UTF-8 with a paged case table. A SessionCodePage
// makes one of them the session's for a scope.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "devevoza/session/codepage.h"

namespace dvztest {

enum class Cp { None, Latin1, DoubleByte, Utf8 };

inline const char* cp_name(Cp cp) {
  switch (cp) {
    case Cp::None: return "no table";
    case Cp::Latin1: return "ISO 8859-1";
    case Cp::DoubleByte: return "double-byte";
    case Cp::Utf8: return "UTF-8";
  }
  return "?";
}

inline CpCharTable latin1_table() {
  CpCharTable t{};
  for (int c = 0; c < 256; ++c) t.letters[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0;
  return t;
}

// Leads 0x81-0x9F and 0xE0-0xFC; trails 0x40-0x7E and 0x80-0xFC, so a trail
// byte may have a lead byte's value, "|" or "\". Characters of lead 0x8E
// take one display column.
inline constexpr uint8_t kDbLead = 0x82;
inline constexpr uint8_t kDbNarrowLead = 0x8E;
inline CpCharTable double_byte_table() {
  CpCharTable t = latin1_table();
  t.flags = kCpMultiByte;
  for (int c = 0; c < 256; ++c) {
    bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    t.byteClass[c] = lead ? 1 : 0;
    t.trail[c] = (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
  }
  t.byteClass[kDbNarrowLead] |= 0x08;
  return t;
}

// Leads C2-DF (one byte follows), E0-EF (two), F0-F4 (three: longer than
// the runtime's characters, read however the map says).
inline CpCharTable utf8_table() {
  CpCharTable t = latin1_table();
  t.flags = kCpMultiByte | kCpUtf8;
  for (int c = 0; c < 256; ++c) {
    t.byteClass[c] = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    t.trail[c] = c >= 0x80 && c <= 0xBF;
  }
  return t;
}

// The UTF-8 encoding of a code point below 0x10000, its bytes packed first
// byte highest.
inline uint32_t utf8_packed(uint32_t cp) {
  if (cp < 0x80) return cp;
  if (cp < 0x800) return ((0xC0 | (cp >> 6)) << 8) | (0x80 | (cp & 0x3F));
  return ((0xE0 | (cp >> 12)) << 16) | ((0x80 | ((cp >> 6) & 0x3F)) << 8) | (0x80 | (cp & 0x3F));
}
inline std::string utf8(uint32_t cp) {
  uint32_t packed = utf8_packed(cp);
  std::string s;
  for (int shift = 16; shift >= 0; shift -= 8)
    if (packed >> shift || shift == 0) s += static_cast<char>((packed >> shift) & 0xFF);
  return s;
}

// A paged UTF-8 case table built as the code-page loader builds it from its
// two lists of (from, to) pairs: upper-casing, then lower-casing.
class Utf8CaseTable {
 public:
  Utf8CaseTable() {
    for (uint32_t c = 'a'; c <= 'z'; ++c) pair(c, c - 32);
    pair(0xE9, 0xC9);        // two bytes: e acute
    pair(0x1E01, 0x1E00);    // lead E1: a with ring below
    pair(0x2170, 0x2160);    // lead E2: small roman numeral one
    pair(0xFF41, 0xFF21);    // lead EF: full-width a
    for (size_t i = 0; i < 256; ++i) table_.pages[i] = pages_[i].empty() ? zeros_.data() : pages_[i].data();
  }
  Utf8CaseTable(const Utf8CaseTable&) = delete;
  const CpUtf8CaseTable* get() const { return &table_; }

 private:
  void pair(uint32_t lower, uint32_t upper) {
    store(lower, upper, 0);
    store(upper, lower, 1);
  }
  void store(uint32_t from, uint32_t to, int list) {
    uint32_t f = utf8_packed(from);
    uint32_t t = utf8_packed(to);
    uint32_t key;
    switch (f >> 16) {
      case 0xE1: key = f - 0xE17F80; break;
      case 0xE2: key = f - 0xE23F80; break;
      case 0xEF: key = f - 0xEEFF80; break;
      default: key = f & 0xFF00FFFF;
    }
    size_t page = (key >> 8) & 0xFF;
    size_t half = page == 0 ? kCpUtf8Page0Half : kCpUtf8PageHalf;
    if (pages_[page].empty()) pages_[page].assign(half * 2, 0);
    pages_[page][(key & 0x7F) + (list ? half : 0)] = static_cast<uint16_t>(t & 0xFFFF);
  }

  std::array<std::vector<uint16_t>, 256> pages_;
  std::array<uint16_t, 128> zeros_{};
  CpUtf8CaseTable table_{};
};

// Makes a code page the session's for the life of the object.
class SessionCodePage {
 public:
  explicit SessionCodePage(Cp cp) : chars_(cpSessionCharTable), cases_(cpSessionUtf8Case) {
    static const CpCharTable latin1 = latin1_table();
    static const CpCharTable doubleByte = double_byte_table();
    static const CpCharTable utf8Chars = utf8_table();
    static const Utf8CaseTable utf8Cases;
    switch (cp) {
      case Cp::None: cpSessionCharTable = nullptr; break;
      case Cp::Latin1: cpSessionCharTable = &latin1; break;
      case Cp::DoubleByte: cpSessionCharTable = &doubleByte; break;
      case Cp::Utf8: cpSessionCharTable = &utf8Chars; break;
    }
    cpSessionUtf8Case = cp == Cp::Utf8 ? utf8Cases.get() : nullptr;
  }
  ~SessionCodePage() {
    cpSessionCharTable = chars_;
    cpSessionUtf8Case = cases_;
  }
  SessionCodePage(const SessionCodePage&) = delete;

 private:
  const CpCharTable* chars_;
  const CpUtf8CaseTable* cases_;
};

inline constexpr Cp kAllCodePages[] = {Cp::None, Cp::Latin1, Cp::DoubleByte, Cp::Utf8};

}  // namespace dvztest
