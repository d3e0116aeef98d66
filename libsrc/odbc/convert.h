// Value conversion: one value of a dataset column (an internal value type)
// into the C type an application asked for, with its length or indicator,
// and the text parsers the conversions share.
//
// Result convention of every converter and parser: 0 success, 1 success
// with a warning, -1 failure; the DrvError code of a warning or failure is
// stored through `pending`. On failure the target buffer is untouched; a
// truncated copy (warning 19) writes what fits.
//
// Numbers are parsed and formatted without the C library's locale.
#pragma once

#include <cstdint>
#include <string_view>

#include <sqltypes.h>

#include "odbc/dataset.h"

// DrvError codes the conversions report.
inline constexpr int CONVERR_TRUNCATED = 19;        // 01004
inline constexpr int CONVERR_NOT_CAPABLE = 43;      // S1C00
inline constexpr int CONVERR_RESTRICTED = 49;       // 07006
inline constexpr int CONVERR_RANGE = 58;            // 22003
inline constexpr int CONVERR_ASSIGNMENT = 59;       // 22005 (22018 in ODBC 3)
inline constexpr int CONVERR_LENGTH_MISMATCH = 62;  // 22026
inline constexpr int CONVERR_FRACTION = 104;        // 01S07
inline constexpr int CONVERR_NULL_NO_INDICATOR = 118;  // 22002

// Where a converted value goes.
struct ConvTarget {
  int16_t cType = 1;           // SQL_C_*
  void* buffer = nullptr;
  SQLLEN bufferLength = 0;     // bytes
  SQLLEN* lengthOut = nullptr;  // bytes written or available
  int precision = 0;           // SQL_C_NUMERIC: 0 when the descriptor sets none
  int scale = 0;
  int intervalPrecision = 0;   // SQL_C_INTERVAL_*: the leading field's digits, 0 for the default (2)
};

// One value to convert. For text and byte sources `data` points at the
// first unread byte (UTF-16 text: unit), `available` counts what is at hand
// and `total` what the whole remaining value holds (SQL_NO_TOTAL when the
// source cannot tell); both are in bytes for 8-bit text and bytes, in UTF-16
// units for wide text. `scale` is the column's scale (timestamp fractions).
struct ConvSource {
  int32_t type = DST_CHAR;
  const void* data = nullptr;
  SQLLEN available = 0;
  SQLLEN total = 0;
  int scale = 0;
};

// Converts one value. `*consumed`, when given, receives how much of the
// source (bytes, or UTF-16 units for wide text) went into the target, so a
// value read in pieces continues from there; it never ends inside a UTF-8
// sequence or a surrogate pair.
int Conv_Value(const ConvSource& source, const ConvTarget& target, int* pending,
               SQLLEN* consumed = nullptr);

// The source description of a dataset cell (length prefixes read, {length,
// pointer} elements followed, fixed text trimmed of nothing). False for a
// type that holds no convertible value (0) or is unknown.
bool Conv_SourceOfCell(const DatasetColumn& column, int32_t row, int scale, ConvSource* source);

// True for the text and byte types, whose values a piecewise SQLGetData
// returns in parts.
bool Conv_IsPiecewise(int32_t type);

// Clears a bound buffer for a NULL value: the C type's size, else the
// buffer length when positive.
void ClearBoundValue(int16_t cType, void* buffer, SQLLEN bufferLength);

// Bytes a fixed-size C type occupies; 0 for text, bytes and unknown types.
SQLLEN Conv_CTypeSize(int16_t cType);
// Name of a C type for trace lines; "(unknown type)" for others.
const char* CTypeName(int16_t cType);

// --- Text parsers ---

// Integer within [lower, upper]: blanks, an optional sign, digits; at the
// first other character that character and blanks after it end the text.
// 58 on overflow, 59 for no digit or text left over.
int CharToNumber(const char* text, SQLLEN length, int64_t lower, int64_t upper, int64_t* value,
                 int* pending);
// The same for the full unsigned 64-bit range when lower is 0.
int CharToNumber64(const char* text, SQLLEN length, int64_t lower, uint64_t upper,
                   uint64_t* magnitude, bool* negative, int* pending);
// A decimal number with one optional leading "$" and "," separators; 59 for
// anything unread, 58 beyond 512 characters.
int CharToDecimal(const char* text, SQLLEN length, double* value, int* pending);
// Into SQL_NUMERIC_STRUCT with a 128-bit magnitude: 104 when fraction digits
// beyond the scale are dropped, 58 when the integer digits exceed the
// precision or the magnitude exceeds 128 bits, 59 for malformed text.
// precision 0: taken from the text.
int CharToNumeric(const char* text, SQLLEN length, SQL_NUMERIC_STRUCT* numeric, int scale,
                  int precision, int* pending);
int DoubleToNumeric(double value, int scale, int precision, SQL_NUMERIC_STRUCT* numeric,
                    int* pending);
// 36 characters with dashes at 8, 13, 18 and 23: 62 for another length, 59
// without the dashes.
int CharToGuid(const char* text, SQLLEN length, SQLGUID* guid, int* pending);
// Upper-case hex form, 36 characters, no terminator; returns 36.
int GuidToChar(char* target, const SQLGUID& guid);

// --- Parameter side ---

// A text parameter in escape form ({d '...'}, {t '...'}, {ts '...'}) for a
// date, time or timestamp parameter (or SQL type 0, which takes the kind
// from the text) becomes the structure in target: returns 1 with the
// internal type (11, 12, 13) and width (6, 6, 16). Anything else (another
// SQL type, SQL_VARCHAR, no escape, a target narrower than the structure)
// is copied unchanged, at most targetWidth bytes, and gives 0. A fraction
// is in billionths: ".789" is 789000000. An escape whose value is not a
// well-formed date, time or timestamp gives -1 with 119 (22007) pending, one
// naming an impossible moment (month 13, 30 February, 25 o'clock) -1 with
// 60 (22008); nothing is stored then.
int ParseDateTimeEscape(void* target, const char* text, SQLLEN length, int32_t targetWidth,
                        int16_t sqlType, int32_t* internalType, int32_t* width, int* pending);
