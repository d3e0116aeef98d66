// The checks of names and identifiers that schema and compiler code apply;
// each reports by message and returns 1.
#pragma once

inline constexpr int kMsgIdentLength = 1700;    // the longest length
inline constexpr int kMsgIdentFirstChar = 257;  // the identifier
inline constexpr int kMsgIdentBadChar = 274;    // the character, the name
inline constexpr int kMsgIdentReserved = 329;   // the identifier
inline constexpr int kIdentMaxLength = 32;

// Character-check flags of utCheckIdent.
inline constexpr int kIdentUnderscoreFirst = 0x01;  // "_" may begin it
inline constexpr int kIdentAsciiLetters = 0x02;     // only letters up to "~" count
inline constexpr int kIdentAllowDot = 0x04;         // "." may follow

// 0, or 1 after message 274 for a control character or one of "#*,!@".
int utCheckNameChars(const char* name);
// 0, or 1 after message 1700, 257, 274 or 329 (a reserved keyword).
int utCheckIdent(const char* ident, int flags);
