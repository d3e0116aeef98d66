// DECIMAL values: exact decimal digit strings kept in a value cell, and the
// digit-string routines the operators, the conversions and the display and
// input routines share. A decimal cell's data is {sign, digit count, scale}
// then one digit (0-9, not a character) per byte, most significant first.
// Sign 1 means zero or positive. The operators round every result to the
// session's decimal precision (10 places, 15 under -Q) with decRound.
#pragma once

#include <cstdint>

#include "devevoza/support/temp_stack.h"

inline constexpr int kDecMaxDigits = 50;        // of a normalised value
inline constexpr int kDecAddWorkDigits = 77;    // aligned operands of an addition
inline constexpr int kDecDivisorDigits = 52;    // the division's divisor work area
inline constexpr int kDecDividendDigits = 100;  // the division's dividend work area
inline constexpr int kDecHeaderBytes = 3;       // sign, count, scale
// The data runs 8 + capacity bytes: capacity + 5 digits after the header.
inline constexpr int kDecCellSlack = 5;

inline constexpr int kMsgDecimalTooLong = 536;   // SQLSTATE 22003
inline constexpr int kMsgDivideByZero = 2843;    // SQLSTATE 22012
inline constexpr int kMsgDecimalAlignTooLong = 69;
inline constexpr int32_t kSqlState22003 = 3452547;  // "22003" as base-36 digits
inline constexpr int32_t kSqlState22012 = 3452582;  // "22012"

// Status of a decimal routine that gave its message.
inline constexpr int kDecFailed = 2;

// The three header bytes and the digits of a decimal cell.
inline uint8_t& decSign(ValueCell* cell) { return cell->value[0]; }
inline uint8_t& decCount(ValueCell* cell) { return cell->value[1]; }
inline uint8_t& decScale(ValueCell* cell) { return cell->value[2]; }
inline uint8_t* decDigits(ValueCell* cell) { return cell->value + kDecHeaderBytes; }
inline const uint8_t* decDigits(const ValueCell* cell) { return cell->value + kDecHeaderBytes; }
// The most digits the cell can hold.
inline int decRoom(const ValueCell* cell) { return cell->capacity + kDecCellSlack; }
// True when the cell holds an ordinary value (no unknown or special flag).
inline bool cellHasValue(const ValueCell* cell) { return (cell->flags & 0x7F) == 0; }

// The session's decimal precision: 10, or 15 under -Q.
int decPrecision();

// Rounds to at most n places (half away from zero) and normalises. A cell
// without an ordinary value is left alone. 2 after message 536 (more than
// 50 digits), the cell unchanged.
int decRound(ValueCell* cell, int n);
// cell = cell + other, not normalised. Subtraction flips the sign byte of
// the right operand first. 2 after message 69 (aligned operands past 77
// digits) or 536 (the sum does not fit the cell); the cell unchanged then.
int decAdd(ValueCell* cell, const ValueCell* other);
// cell = cell x other, not normalised. 2 after message 536 when the product
// does not fit the cell; the cell unchanged then.
int decMultiply(ValueCell* cell, const ValueCell* other);
// cell = cell / other, truncated at p + 1 places. -1 after message 2843 (a
// division by zero in SQL mode); outside SQL mode a division by zero makes
// the cell unknown (0). 2 after message 536 when the quotient passes the
// work areas or the cell; the cell unchanged then.
int decDivide(ValueCell* cell, const ValueCell* other);
// True when a division by zero fails (message 2843, SQLSTATE 22012): under
// -Q inside an embedded-SQL statement, or while the mode word asks for the
// SQL states of existing objects.
bool sqlModeDivision();
// Strips leading and trailing zeros of the digit string, leaving the scale
// byte, and returns the power of ten of the last remaining digit: the value
// is the remaining digits read as an integer times 10^e.
int decNormalize(ValueCell* cell);

// Digit-string helpers over work areas of single digits.
// Ten's complement of n digits in place.
void decComplement(uint8_t* digits, int n);
// Places the cell's value into `length` zero-filled work digits of the given
// scale, aligned at the decimal point; a negative value is complemented.
// 2 after message 69 when length passes 77 digits (the work untouched).
int decAlign(uint8_t* work, const ValueCell* value, int length, int scale);
// Subtracts the n digits ending at bEnd from the digits ending at aEnd; the
// borrow runs on into a's higher digits.
void decSubDigits(uint8_t* aEnd, const uint8_t* bEnd, int n);

// Makes the cell a known decimal of these digits (not normalised). False,
// the cell unchanged, when they do not fit it.
bool decSet(ValueCell* cell, bool negative, const uint8_t* digits, int count, int scale);
