// Values kept in a scrambled form: "1" followed by pairs of uppercase
// hexadecimal digits, the bytes of the value's UTF-8 form each XORed with
// the next byte of a fixed pseudo-random sequence.
//
// This is an obfuscation that keeps a value from being read at a glance,
// never a protection: the sequence is fixed and anyone with the code can
// undo it. No password or other secret is stored or traced through it.
#pragma once

#include <cstddef>

// Each pair of hexadecimal digits (either case; any other character counts
// as 0) becomes one byte; `digits` holds `count` digits.
void DVZ_HexDecode(size_t count, unsigned char* out, const char* digits);

// Heap results (free()); null when memory runs out or, for the unscramblers,
// when the text is not in the scrambled form.
char* DVZ_ScrambleValue(const char* text);
char* DVZ_UnscrambleValue(const char* stored);
unsigned short* DVZ_UnscrambleValueW(const unsigned short* stored);
