// Numbers read from and written as text: decimal and hexadecimal numbers of
// messages and generated names, and SQLSTATEs as base-36 numbers.
#pragma once

#include <cstddef>
#include <cstdint>

// The decimal number of at most n characters (leading blanks, tabs and
// newlines and a sign count); stops at the first non-digit. A value past
// the 32-bit limits gives the limit.
int32_t utAtoiN(const char* text, int n);
// 0 with the 16-bit value stored; 1 when the text is empty, holds a
// non-digit or leaves -32768…32767 (nothing is stored then).
int utAtoShortN(int16_t* result, const char* text, int n);
// The hexadecimal number (an optional 0x) of at most n characters; 0 for a
// null text.
uint32_t utAtoiStr(const char* text, int n);

// Two upper-case digits per byte and a NUL (out holds 2n + 1).
void utHexEncode(char* out, const uint8_t* bytes, size_t n);
// "0x" and lower-case digits; returns the length (out holds 11).
int utFormatHex(uint32_t value, char* out);
// "0x" and upper-case digits down to where the sign repeats: a
// non-negative value keeps one leading 0 (26 is 0x01A), a negative one
// stops after its first F (-2 is 0xFE). Cursor and procedure names are made
// of it. Returns the length (out holds 12).
int utItoaHex(int32_t value, char* out);
// Decimal texts with a NUL; they return the length.
int utItoa(int32_t value, char* out);
int utItoa16(int16_t value, char* out);
int utUtoa(uint32_t value, char* out);
int16_t utToShort(int32_t value);

// An SQLSTATE's five characters as a base-36 number.
int32_t sqlStateToCode(const char* state);
// The SQLSTATE of a code, at least five digits and a NUL; returns the
// length, or -1 after writing "55000" for a negative code.
int sqlStateFromCode(char* out, int32_t code);
