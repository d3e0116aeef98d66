// The runtime's character layer: text in the session's code page (single
// byte, double byte with lead and trail bytes, or UTF-8 of up to three
// bytes). Every routine steps character by character, never splits a
// multi-byte character when it copies or cuts, and folds case only through
// the session's case maps. Without a loaded multi-byte table every byte is a
// character.
#pragma once

#include <cstddef>
#include <cstdint>

struct CpCharTable;
struct CpUtf8CaseTable;

// ---- Compare and test -------------------------------------------------------

// utStrCmpNoCase results.
inline constexpr int kCmpEqual = 0;
inline constexpr int kCmpFirst = 1;     // a sorts first, or a ends first
inline constexpr int kCmpLater = 2;     // a sorts later
inline constexpr int kCmpBEnds = 3;     // b ends first

// Case-insensitive compare: single-byte characters through the upper-case
// map, multi-byte characters by their 16-bit code.
int utStrCmpNoCase(const char* a, const char* b);
// The same, trailing blanks not counting: 0 equal, -1 a smaller, 1 a greater.
int utStrCmpNoCaseTrim(const char* a, const char* b);
// Compares the characters within the first n bytes of a with b's, each
// upper-cased (UTF-8 characters too): 0 equal, 1 a greater, -1 a smaller.
int utStrCollateN(const char* a, const char* b, size_t n);
// At most n bytes, stopping after a NUL in a: 0, 1 when b's byte is the
// smaller, else -1.
int utMemCmpSigned(const void* a, const void* b, size_t n);
// Unsigned bytes; a proper prefix sorts first: -1, 0, 1.
int utMemCmpLen(const void* a, size_t aLength, const void* b, size_t bLength);
// 1 when the text, white space around it ignored, is the lower-case word.
int utWordEqNoCase(const char* text, const char* word);
// 1 when p is on a character boundary of the text that begins at start, 0
// inside a character. A trail byte may have a lead byte's value, so the test
// looks backwards from p.
int utMbBoundary(const char* p, const char* start);
// The same test against the given table.
int cpIsTrailByte(const CpCharTable* table, const char* p, const char* start);
// A byte's length class (bytes that follow it), trail-map entry and
// letter-map entry in the session's table (0, 0 and 1 without one).
int cpByteLength(uint8_t byte);
int cpByteType(uint8_t byte);
int cpByteAttr(uint8_t byte);
int utIsOdd(uint16_t value);

// ---- Case mapping and copying -----------------------------------------------
// Copies terminate the destination unless said otherwise. A size is the
// whole destination, terminator included.

// Upper-cases (lower-cases) the single-byte characters in place; returns the
// length.
size_t utStrUpperMb(char* text);
size_t utStrMapInPlace(char* text);
// Copies, upper-casing single-byte characters, at most size - 1 bytes and
// never part of a character; returns the length.
size_t utStrCpyUpperMb(char* dest, size_t size, const char* src);
// The same through the built-in ISO 8859-1 map whatever the code page;
// returns the end of the copy.
char* utStrUpperFixed(char* dest, size_t size, const char* src);
// Copies at most n bytes upper-casing. In UTF-8 a character is written
// whole even when it passes n, so dest must hold n + 3 bytes; returns the
// length written.
size_t utStrNUpperCp(char* dest, const char* src, size_t n);
// Copies at most n bytes lower-casing, stopping before a character that
// would pass n (dest holds n + 1). Null tables mean the session's.
size_t cpConvertStr(char* dest, const char* src, size_t n, const CpCharTable* chars,
                    const CpUtf8CaseTable* cases);
// Copies at most n bytes (dest holds n + 1) and drops a character the limit
// cut; returns the bytes kept.
size_t utStrNCpyMb(char* dest, const char* src, size_t n);
// The same, with the cut character's first byte replaced by the fill byte
// (0 drops it) and the copy terminated after it.
size_t utStrNCpyMbFill(char* dest, const char* src, size_t n, char fill);
// Copies at most n bytes without a terminator; a character the limit cut
// has its first byte overwritten with NUL. Returns the bytes kept.
size_t utStrNCpyPad(char* dest, const char* src, size_t n);
// utStrNCpyMb, then blanks up to n bytes and a terminator at n.
size_t utStrPadCpy(char* dest, const char* src, size_t n);
// Copies until the source's NUL or end; no terminator; returns the end.
char* utStrCpyBounded(char* dest, const char* src, const char* end);
// Copies a text into size bytes, cut at a character boundary when it is
// longer; returns the address of the terminator.
char* utStrCpyEnd(char* dest, size_t size, const char* src);
// The same without the terminator (at most size bytes); returns the end.
char* utStrCpyRetEnd(char* dest, size_t size, const char* src);
size_t utStrLen(const char* text);
char* utStrEnd(char* text);
void utMemZero(void* area, size_t n);
void* utMemFill(void* area, size_t n, uint8_t fill);

// ---- Search and count -------------------------------------------------------
// Positions are 1-based byte positions, 0 when absent.

const char* utStrChrMb(const char* text, char byte);
const char* utMemChrMb(const char* area, char byte, size_t n);
int utStrChrIdx(char byte, const char* text);
// The first single-byte character of the text that occurs in the set.
int utStrPBrkMb(const char* set, const char* text);
// The first occurrence of the whole character ch (its first character).
int utStrFindChar(const char* ch, const char* text);
int utStrCountChar(const char* ch, const char* text);
// The first of n bytes that differs from the byte; null when none does.
const char* utSkipChar(const char* area, char byte, size_t n);
// The last character within the first n bytes that is not the byte; null
// when there is none.
const char* utSkipTrailingCharMb(const char* text, char byte, size_t n);
// Display width in columns (a double-byte or East Asian UTF-8 character
// may take two); 0 for a null text.
size_t utMbStrLen(const char* text);
size_t utCharCount(const char* text);
// Bytes of the first count characters (count when the text is null).
size_t utCharsToBytesZ(const char* text, size_t count);
// Characters in the first n bytes (n when the area is null).
size_t utBytesToChars(const char* area, size_t n);
// 0-based index of the character that holds the byte at offset.
size_t utMbAdjust(const char* area, size_t offset);
// Bytes of count characters from start; a character past the text's end
// counts one byte.
size_t utMbCharsToBytes(const char* text, size_t start, size_t count);
// Bytes of the characters from start that fit in the given columns.
size_t utMbCharsToBytes2(const char* text, size_t start, size_t columns);
