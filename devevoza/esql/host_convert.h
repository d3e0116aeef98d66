// Host-variable conversions of the embedded-SQL layer: the converters that
// write a runtime value cell into a host variable and its indicator, and
// those that build a value cell from a host variable, with their range
// checks. Every converter returns 0 or -1; a failure has issued its message,
// set the sqlcode through esqlSetSqlcode and the SQLSTATE.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/support/temp_stack.h"

// Host types.
inline constexpr int kHostChar = 1;
inline constexpr int kHostNumText = 2;   // 3 too: numeric text
inline constexpr int kHostNumText3 = 3;
inline constexpr int kHostInt = 4;       // 4 and 5 convert by the host length
inline constexpr int kHostSmallInt = 5;
inline constexpr int kHostFloat = 6;     // 6, 7 and 8 convert by the host length
inline constexpr int kHostFloat7 = 7;
inline constexpr int kHostDouble = 8;
inline constexpr int kHostDate = -1;     // date text, host length 13
inline constexpr int kHostLogical = -2;  // one byte 0 or 1, host length 1

inline constexpr int kHostDateLength = 13;

// Sqlcodes of the conversions.
inline constexpr int kSqlcodeInputRefused = -40;
inline constexpr int kSqlcodeHostUnusable = -41;
inline constexpr int kSqlcodeIncompatible = -42;
inline constexpr int kSqlcodeUnknownNoIndicator = -43;
inline constexpr int kSqlcodeOutOfRange = -44;
inline constexpr int kSqlcodeInvalidValue = -45;

// Messages of the conversions.
inline constexpr int kMsgHostIncompatible = 986;
inline constexpr int kMsgHostIndicatorType = 1128;
inline constexpr int kMsgHostCharLength = 1631;
inline constexpr int kMsgHostIntOutLength = 1096;
inline constexpr int kMsgHostFloatOutLength = 2925;
inline constexpr int kMsgHostIntInLength = 1490;
inline constexpr int kMsgHostFloatInLength = 2926;
inline constexpr int kMsgHostOutOfRange = 2924;
inline constexpr int kMsgHostNoTerminator = 2231;
inline constexpr int kMsgHostBadFloat = 2626;
inline constexpr int kMsgHostBadInteger = 2627;
inline constexpr int kMsgHostBadLogical = 2628;
inline constexpr int kMsgHostBadDate = 2629;

// A host variable: its buffer, type and host length; precision and scale
// for numeric text (the scale also for decimal input).
struct HostVar {
  void* data = nullptr;
  int type = kHostChar;
  int length = 0;
  int precision = 0;
  int scale = 0;
};

// An indicator: a plain 32-bit variable, or a host variable of numeric
// text, integer or float type; neither means the host has none.
struct HostIndicator {
  int32_t* plain = nullptr;
  const HostVar* var = nullptr;
  bool present() const { return plain || var; }
};

// Stores the value into whichever indicator is given (none: nothing).
// -1 after message 1128 (07006) for an indicator of another host type.
int esqlSetIndicator(const HostIndicator& indicator, int32_t value);

// ---- Output: value cell to host -------------------------------------------------

// The converter the value's type and the host type select; an unknown value
// sets the indicator to -1, or fails with sqlcode -43 without one.
int esqlValueToHost(const ValueCell* value, const HostVar& host, const HostIndicator& indicator);

// A character value into a character host (cut with 01004, or copied; padded
// with blanks in SQL compliance mode) or a numeric-text host.
int esqlValToHostChar(const ValueCell* value, const HostVar& host, const HostIndicator& indicator);
// A decimal as text of `width` integer and `scale` fraction columns (a
// character host of length L: both L - 2). `charHost` selects the rules of a
// character host, whose buffer holds `width + 2` characters and a NUL.
int esqlDecToHostChar(const ValueCell* decimal, char* out, int width, int scale, bool charHost,
                      const HostIndicator& indicator);
// A decimal's integer part, rounded half away from zero, into 4 or 2 bytes.
int esqlDecToHostInt(const ValueCell* decimal, void* out, int bytes);
// A date as text into a character or date host.
int esqlDateToHostChar(int32_t day, const HostVar& host, const HostIndicator& indicator);

// ---- Numbers ----------------------------------------------------------------------

// What esqlParseNumber is to produce; any of them.
struct NumberWanted {
  ValueCell* decimal = nullptr;  // a digit record (capacity for 50 digits)
  double* real = nullptr;
  bool single = false;           // the real is a float: at most 3.4028235e38
  void* integer = nullptr;
  int integerBytes = 4;          // 4 or 2
};
// Parses a number text (blanks around, sign, digits, fraction, exponent):
// the number of integer digits, or -1 after `badMessage` (-45, 22005) or
// 2924 (-44, 22003).
int esqlParseNumber(const char* text, size_t length, const NumberWanted& wanted, int badMessage);
// A float or double to a 32-bit integer, rounded half away from zero.
int esqlHostRealToLong(double value, int32_t* out);
// A 2- or 4-byte host integer.
int esqlHostIntToLong(const void* data, int length, int32_t* out);
// A float or double to a decimal (15 fraction digits in SQL compliance mode,
// else 10).
int esqlDoubleToDec(double value, ValueCell* cell);
// The 32-bit value as a decimal.
void esqlLongToDec(int32_t value, ValueCell* cell);
// A float or double as decimal text ("-", digits or "0", ".", digits or
// "0") into `size` bytes.
int esqlDoubleToText(double value, char* out, size_t size);

// ---- Input: host to value cell ---------------------------------------------------

// Builds the cell (of its own type: character, date, logical, integer,
// recid, decimal) from the host variable.
int esqlHostToValue(ValueCell* cell, const HostVar& host);
// A character or numeric-text host's text to an integer.
int esqlStrToLong(const HostVar& host, int32_t* out);
