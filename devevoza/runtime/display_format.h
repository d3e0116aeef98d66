// Display formats: checking a format against its data type, its display
// width, the parts of a numeric format, character templates, and the
// session's numeric separators. Formats are written with "," and "."; the
// session's separators replace them in displayed text.
#pragma once

#include <cctype>
#include <cstdint>

// Numeric format states.
enum NumberState : int {
  kNumPrefix = 0,
  kNumLeadingSign = 1,
  kNumFloatRun = 2,      // ">" positions
  kNumInteger = 3,
  kNumPoint = 4,
  kNumFraction = 5,
  kNumFractionRun = 6,   // "<" positions
  kNumTrailingSign = 7,
  kNumSuffix = 8,
};
inline constexpr int kFormatInvalid = 127;

// True when `text` starts with a credit or debit sign of a numeric format:
// "CR", "DR" or "DB", in either case.
inline bool fmIsCreditDebitSign(const char* text) {
  char a = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (a != 'C' && a != 'D') return false;
  char b = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
  return b == 'R' || (a == 'D' && b == 'B');
}

// Fill codes of a character template.
inline constexpr uint8_t kFillAny = 255;
inline constexpr uint8_t kFillDigit = 254;
inline constexpr uint8_t kFillLetter = 253;
inline constexpr uint8_t kFillAlnum = 252;
inline constexpr uint8_t kFillUpper = 251;

inline constexpr int kMsgSeparatorInvalid = 8903;
inline constexpr int kMsgSeparatorsEqual = 8904;
inline constexpr int kMsgCharFormatEmpty = 164;
inline constexpr int kMsgDateFormatInvalid = 154;
inline constexpr int kMsgNoDigitPositions = 148;
inline constexpr int kMsgFormatCharacter = 22;
inline constexpr int kMsgFormatTooNarrow = 74;

// 1 when both separators were set, 0 after message 8903 or 8904.
int numFormatSet(const char* thousands, const char* decimal);
// 0 valid, 1 invalid (a message was given).
int fmValidate(int type, const char* format);
// 0 when the character format is only X positions with repeat counts.
int fmCheckCharFormat(const char* format);
// The display width in character positions.
int fmFormatLength(int type, const char* format);
// The worst-case bytes of the displayed text with 3-byte characters.
int fmFormatBytes(int type, const char* format);
// One step of the numeric format machine: the state after character c.
int fmNumberStep(int state, char c);
// The position of the first character at which the numeric machine
// reaches `state` or a higher one; the format's length when it never does.
int fmNumberPart(const char* format, int state);
// The template of a character format into `out` (w + 1 bytes), or null
// for a format of width 0. Without `out` the template is taken from the
// temporary stack.
uint8_t* fmCompileCharFormat(const char* format, uint8_t* out);
