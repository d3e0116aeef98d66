/*
 * Checks names and identifiers, stopping at the first violation, which is reported by message and
 * answered with 1. utCheckNameChars only bans certain characters and accepts an empty name, while
 * utCheckIdent tests length, first character, remaining characters and finally the keyword table.
 */
#include "devevoza/support/ident_check.h"

#include <cstdint>
#include <cstring>

#include "devevoza/runtime/interpreter.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/latin1_case.h"

namespace {

constexpr const char* kNameRefused = "#*,!@";
// Pairs of the inclusive ranges a character after the first may lie in.
constexpr const char* kIdentRanges = "09#&--__~~";
constexpr int kReservedFirst = 6001;
constexpr int kReservedLast = 7000;

bool isLetter(unsigned char c, int flags) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  // Up to "~" only the ASCII letters count. Above it a byte is a letter when its Latin-1 upper and
  // lower forms differ.
  if (c <= '~' || (flags & kIdentAsciiLetters)) return false;
  return kLatin1Upper[c] != kLatin1Lower[c];
}

bool inRanges(unsigned char c) {
  // Each step takes one pair: 0 to 9, # to &, then "-", "_" and "~" alone.
  for (const char* r = kIdentRanges; *r; r += 2)
    if (c >= static_cast<unsigned char>(r[0]) && c <= static_cast<unsigned char>(r[1])) return true;
  return false;
}

int refuse(int message, std::initializer_list<MsgArg> args) {
  msgn(message, args);
  return 1;
}

}  // namespace

int utCheckNameChars(const char* name) {
  for (const char* p = name; *p; ++p) {
    // Unsigned, so that bytes above 127 are not taken for control characters.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 32 || std::strchr(kNameRefused, c)) return refuse(kMsgIdentBadChar, {*p, name});
  }
  return 0;
}

int utCheckIdent(const char* ident, int flags) {
  // A null identifier counts as empty and gets the length message.
  const size_t length = ident ? std::strlen(ident) : 0;
  if (length == 0 || length > kIdentMaxLength) return refuse(kMsgIdentLength, {kIdentMaxLength});
  const unsigned char first = static_cast<unsigned char>(ident[0]);
  if (!isLetter(first, flags) && !(first == '_' && (flags & kIdentUnderscoreFirst)))
    return refuse(kMsgIdentFirstChar, {ident});
  for (const char* p = ident + 1; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (isLetter(c, flags) || (c == '.' && (flags & kIdentAllowDot)) || inRanges(c)) continue;
    return refuse(kMsgIdentBadChar, {*p, ident});
  }
  const int code = kwLookup(ident);
  // Keywords whose code lies outside 6001 to 7000 remain usable as identifiers.
  if (code >= kReservedFirst && code <= kReservedLast) return refuse(kMsgIdentReserved, {ident});
  return 0;
}
