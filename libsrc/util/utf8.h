// UTF-8 <-> UTF-16 conversion for the wide entry points, the 8-bit ("ANSI")
// conversions, which on this platform are UTF-8 as well, wide buffer copies
// and case mapping of UTF-8 text.
//
// Conventions:
// - Counts on the 8-bit side are bytes, on the wide side UTF-16 units; a count
//   may be UTIL_NTS for text that ends at its NUL (other negative counts mean
//   an empty text). Every length reported for a wide buffer is in UTF-16
//   units, which is what ODBC counts as characters; a character outside the
//   BMP takes two of them.
// - Surrogate pairs encode as one 4-byte sequence and 4-byte sequences decode
//   into pairs. A lone surrogate encodes as U+FFFD; invalid UTF-8 (bad lead or
//   continuation byte, overlong form, encoded surrogate, value above U+10FFFF)
//   decodes as one U+FFFD per maximal invalid subpart, and decoding goes on.
// - Writers never split a character: a UTF-8 sequence or a surrogate pair is
//   written whole or not at all, so a cut output may be shorter than its room.
// - Routines returning int give 0 when the whole text fitted, -1 when it was
//   cut or nothing could be written.
// - Heap results come from malloc/calloc, are released with free(), and are
//   null when memory runs out or the text is null. Elsewhere a null text
//   counts as empty.
// - Every wide routine exists for char16_t and for unsigned short, the ODBC
//   wide character type on this platform. Where the wide type appears only in
//   the result, name it: utf8_DupToW<SQLWCHAR>(text).
#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

#include "util/strutil.h"

template <class U>
concept WideUnit = std::same_as<U, char16_t> || std::same_as<U, unsigned short>;

// The length of the longest prefix of a UTF-8 text that is at most limit
// bytes long and does not split a character.
inline size_t utf8_FitPrefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// UTF-16 -> UTF-8.

// Bytes the UTF-8 form of the units needs (no terminator); 0 for a null text.
template <WideUnit U>
long utf8_LenW(const U* text, long units);
// Encodes a NUL-terminated text into at most n bytes; returns the bytes
// written. No terminator.
template <WideUnit U>
long utf8_FromW(const U* text, char* buffer, long n);
// Encodes the given units (NUL units included) into at most n bytes; returns
// the bytes written and stores the units consumed. A high surrogate that is
// the last of the units is left unconsumed: its partner may follow in the
// next piece.
template <WideUnit U>
long utf8_FromWN(const U* text, char* buffer, long units, long n, long* consumed);
// Heap UTF-8 copy with terminator; a null text gives null.
template <WideUnit U>
char* utf8_DupW(const U* text);
template <WideUnit U>
char* utf8_DupWN(const U* text, long units);
// The same as a std::string (units may be UTIL_NTS); a null text gives an
// empty string; std::bad_alloc when memory runs out.
template <WideUnit U>
std::string utf8_StringWN(const U* text, long units);
// Encodes a NUL-terminated text with a terminator into n bytes; when it does
// not fit, at most n-1 bytes and the terminator. *length = bytes written.
template <WideUnit U>
int utf8_CopyW(const U* text, char* buffer, long n, long* length);

// UTF-8 -> UTF-16.

// UTF-16 units the text decodes to (a character outside the BMP counts 2).
long utf8_CountChars(const char* text, long bytes);
// Decodes a NUL-terminated text into at most n units; returns the units
// written. No terminator.
template <WideUnit U>
long utf8_ToW(const char* text, U* buffer, long n);
// Decodes at most n units from the given bytes; returns the units written and
// stores the bytes consumed. A sequence cut by the end of the bytes is left
// unconsumed: its rest may follow in the next piece.
template <WideUnit U>
long utf8_ToWN(const char* text, U* buffer, long bytes, long n, long* consumed);
// Heap UTF-16 copy with terminator; a null text gives null.
template <WideUnit U = char16_t>
U* utf8_DupToW(const char* text);
template <WideUnit U = char16_t>
U* utf8_DupToWN(const char* text, long bytes);
// Decodes with a terminator into n units; when short, at most n-1 units and
// the terminator. *length = units written.
template <WideUnit U>
int utf8_CopyToW(const char* text, U* buffer, long n, long* length);
// As utf8_CopyToW, but *length = the full length in units, which is all a
// null buffer gets (result 0 then). For wide output arguments.
template <WideUnit U>
int utf8_CopyToWLen(const char* text, U* buffer, long n, long* length);
// Decodes at most n-1 units and a terminator; returns the buffer.
template <WideUnit U>
U* utf8_ToWBuf(U* buffer, const char* text, long n);

// 8-bit text (UTF-8) re-encoded into n bytes with a terminator: invalid
// sequences become U+FFFD, as a round trip through UTF-16 would make them.
int ansi_ToUtf8Buf(char* buffer, const char* text, long n);

// Case mapping in place of the NUL-terminated UTF-8 text in a buffer of size
// bytes, with the simple mappings of Unicode 3.2. The result, cut to size-1
// bytes, replaces the text; it stays unchanged when no memory is left.
int utf8_StrUpper(char* buffer, long size);
int utf8_StrLower(char* buffer, long size);

// The 8-bit side of the ANSI routines is UTF-8: converted lengths differ from
// source lengths.

// Heap 8-bit copy with terminator; a null text gives null.
template <WideUnit U>
char* ansi_DupFromWN(const U* text, long units);
template <WideUnit U>
char* ansi_DupFromW(const U* text);
// Heap UTF-16 copy with terminator; a null text gives null.
template <WideUnit U = char16_t>
U* ansi_DupToWN(const char* text, long bytes);
// Decodes into a buffer of size bytes. *length = 2 x the full length in
// units. Whole text and terminator when they fit, else at most size/2 - 1
// units and the terminator and -1. A null buffer gives 0.
template <WideUnit U>
int ansi_ToWBytes(const char* text, U* buffer, long size, long* length);
// Whole text and terminator when n units hold both (result 0), else at most n
// units of it without terminator (result -1).
template <WideUnit U>
int ansi_ToWBuf(U* buffer, const char* text, long n);
// The same in the other direction, n in bytes.
template <WideUnit U>
int ansi_FromWBuf(char* buffer, const U* text, long n);

// Wide copies.

// Copies a NUL-terminated text with a terminator into n units; when short, at
// most n-1 units and the terminator. *length = units written.
template <WideUnit U>
int wstr_CopyBuf(const U* text, U* buffer, long n, long* length);
// As wstr_CopyBuf, but *length = the full length in units, which is all a
// null buffer gets (result 0 then).
template <WideUnit U>
int wstr_CopyBufLen(const U* text, U* buffer, long n, long* length);
