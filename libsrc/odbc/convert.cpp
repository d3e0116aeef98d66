/*
 * Converts one value from an internal column type to an ODBC C type, and parses text into numbers,
 * GUIDs and date or time structures. Conv_SourceOfCell finds the value inside a dataset cell;
 * Conv_Value looks up the source and target rows and calls the converter for the source's kind,
 * which branches on the target's kind. Text and bytes may be delivered in parts, so their copiers
 * report how much of the source they used. Conversions share one convention: 0 is done, 1 is done
 * with a warning, -1 is failure, with the code left in *pending.
 */
#include "odbc/convert.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include <sqlext.h>

#include "odbc/interval.h"
#include "odbc/trace.h"
#include "util/utf8.h"

namespace {

using u128 = unsigned __int128;

// ---------------------------------------------------------------------------
// Tables: what each internal type holds, and what each C type wants.

enum class SrcKind : uint8_t { None, Text, WText, Bytes, Signed, Unsigned, Float, Double, Date, Time, Timestamp };

// Says where a value sits in its cell. Fixed and Terminated start at the first byte, the Prefix
// layouts put a count of 1, 2 or 4 bytes in front of the data, and Long keeps the data outside the
// cell, reached through Dataset_GetLong. Conv_SourceOfCell is the one place that acts on it.
enum class Layout : uint8_t { Fixed, Long, Terminated, Prefix1, Prefix2, Prefix4 };

struct SourceRow {
  SrcKind kind;
  Layout layout;
};

// Indexed by the internal type code (0 to 27).
constexpr SourceRow kSources[] = {
    {SrcKind::None, Layout::Fixed},          // 0 byte, not convertible
    {SrcKind::Text, Layout::Fixed},          // 1
    {SrcKind::Unsigned, Layout::Fixed},      // 2
    {SrcKind::Signed, Layout::Fixed},        // 3
    {SrcKind::Signed, Layout::Fixed},        // 4
    {SrcKind::Signed, Layout::Fixed},        // 5
    {SrcKind::Unsigned, Layout::Fixed},      // 6
    {SrcKind::Unsigned, Layout::Fixed},      // 7
    {SrcKind::Unsigned, Layout::Fixed},      // 8
    {SrcKind::Float, Layout::Fixed},         // 9
    {SrcKind::Double, Layout::Fixed},        // 10
    {SrcKind::Date, Layout::Fixed},          // 11
    {SrcKind::Time, Layout::Fixed},          // 12
    {SrcKind::Timestamp, Layout::Fixed},     // 13
    {SrcKind::Bytes, Layout::Fixed},         // 14
    {SrcKind::Text, Layout::Long},           // 15
    {SrcKind::Bytes, Layout::Long},          // 16
    {SrcKind::Text, Layout::Terminated},     // 17
    {SrcKind::Text, Layout::Prefix1},        // 18
    {SrcKind::Text, Layout::Prefix2},        // 19
    {SrcKind::Text, Layout::Prefix4},        // 20
    {SrcKind::Bytes, Layout::Prefix1},       // 21
    {SrcKind::Bytes, Layout::Prefix2},       // 22
    {SrcKind::Bytes, Layout::Prefix4},       // 23
    {SrcKind::WText, Layout::Fixed},         // 24
    {SrcKind::WText, Layout::Terminated},    // 25
    {SrcKind::WText, Layout::Long},          // 26
    {SrcKind::WText, Layout::Prefix4},       // 27
};
constexpr int kSourceCount = static_cast<int>(sizeof kSources / sizeof kSources[0]);
// Rows are found by position, so a new type code needs its row at that very index. This catches a
// table of the wrong length, but not two rows in the wrong order.
static_assert(kSourceCount == DST_WCHAR_LEN4 + 1);

const SourceRow* SourceOf(int32_t type) {
  return type >= 0 && type < kSourceCount ? &kSources[type] : nullptr;
}

enum class TgtKind : uint8_t {
  Char, WChar, Numeric, Integer, Bit, Float, Double, Binary, Guid, Date, Time, Timestamp, Interval
};

// A size of 0 marks text and binary, whose length varies; the others are written whole, so
// Conv_Value insists on a buffer for them. The range has a signed low end and an unsigned high
// end, so that one pair of fields can hold both INT64_MIN and UINT64_MAX.
struct TargetRow {
  int16_t cType;
  const char* name;
  TgtKind kind;
  uint8_t size;  // bytes of a fixed-size target
  int64_t lo;    // integer targets: the range
  uint64_t hi;
};

constexpr int64_t kI64Min = INT64_MIN;
constexpr uint64_t kU64Max = UINT64_MAX;

constexpr TargetRow kTargets[] = {
    {SQL_C_CHAR, "SQL_C_CHAR", TgtKind::Char, 0, 0, 0},
    {SQL_C_NUMERIC, "SQL_C_NUMERIC", TgtKind::Numeric, 19, 0, 0},
    {SQL_C_LONG, "SQL_C_LONG", TgtKind::Integer, 4, INT32_MIN, INT32_MAX},
    {SQL_C_SHORT, "SQL_C_SHORT", TgtKind::Integer, 2, INT16_MIN, INT16_MAX},
    {SQL_C_FLOAT, "SQL_C_FLOAT", TgtKind::Float, 4, 0, 0},
    {SQL_C_DOUBLE, "SQL_C_DOUBLE", TgtKind::Double, 8, 0, 0},
    {SQL_C_DATE, "SQL_C_DATE", TgtKind::Date, 6, 0, 0},
    {SQL_C_TIME, "SQL_C_TIME", TgtKind::Time, 6, 0, 0},
    {SQL_C_TIMESTAMP, "SQL_C_TIMESTAMP", TgtKind::Timestamp, 16, 0, 0},
    {SQL_C_TYPE_DATE, "SQL_C_TYPE_DATE", TgtKind::Date, 6, 0, 0},
    {SQL_C_TYPE_TIME, "SQL_C_TYPE_TIME", TgtKind::Time, 6, 0, 0},
    {SQL_C_TYPE_TIMESTAMP, "SQL_C_TYPE_TIMESTAMP", TgtKind::Timestamp, 16, 0, 0},
    {SQL_C_UTINYINT, "SQL_C_UTINYINT", TgtKind::Integer, 1, 0, UINT8_MAX},
    {SQL_C_UBIGINT, "SQL_C_UBIGINT", TgtKind::Integer, 8, 0, kU64Max},
    {SQL_C_STINYINT, "SQL_C_STINYINT", TgtKind::Integer, 1, INT8_MIN, INT8_MAX},
    {SQL_C_SBIGINT, "SQL_C_SBIGINT", TgtKind::Integer, 8, kI64Min, INT64_MAX},
    {SQL_C_ULONG, "SQL_C_ULONG", TgtKind::Integer, 4, 0, UINT32_MAX},
    {SQL_C_USHORT, "SQL_C_USHORT", TgtKind::Integer, 2, 0, UINT16_MAX},
    {SQL_C_SLONG, "SQL_C_SLONG", TgtKind::Integer, 4, INT32_MIN, INT32_MAX},
    {SQL_C_SSHORT, "SQL_C_SSHORT", TgtKind::Integer, 2, INT16_MIN, INT16_MAX},
    {SQL_C_GUID, "SQL_C_GUID", TgtKind::Guid, 16, 0, 0},
    {SQL_C_WCHAR, "SQL_C_WCHAR", TgtKind::WChar, 0, 0, 0},
    {SQL_C_BIT, "SQL_C_BIT", TgtKind::Bit, 1, 0, 1},
    {SQL_C_TINYINT, "SQL_C_TINYINT", TgtKind::Integer, 1, INT8_MIN, INT8_MAX},
    {SQL_C_BINARY, "SQL_C_BINARY", TgtKind::Binary, 0, 0, 0},
    // Interval C types are read from text (an interval literal, the type's
    // own fields or the server's form).
    {SQL_C_INTERVAL_YEAR, "SQL_C_INTERVAL_YEAR", TgtKind::Interval, sizeof(SQL_INTERVAL_STRUCT), 0, 0},
    {SQL_C_INTERVAL_MONTH, "SQL_C_INTERVAL_MONTH", TgtKind::Interval, sizeof(SQL_INTERVAL_STRUCT), 0, 0},
    {SQL_C_INTERVAL_DAY, "SQL_C_INTERVAL_DAY", TgtKind::Interval, sizeof(SQL_INTERVAL_STRUCT), 0, 0},
    {SQL_C_INTERVAL_HOUR, "SQL_C_INTERVAL_HOUR", TgtKind::Interval, sizeof(SQL_INTERVAL_STRUCT), 0, 0},
    {SQL_C_INTERVAL_MINUTE, "SQL_C_INTERVAL_MINUTE", TgtKind::Interval, sizeof(SQL_INTERVAL_STRUCT), 0, 0},
    {SQL_C_INTERVAL_SECOND, "SQL_C_INTERVAL_SECOND", TgtKind::Interval, sizeof(SQL_INTERVAL_STRUCT), 0, 0},
    {SQL_C_INTERVAL_YEAR_TO_MONTH, "SQL_C_INTERVAL_YEAR_TO_MONTH", TgtKind::Interval, sizeof(SQL_INTERVAL_STRUCT), 0, 0},
    {SQL_C_INTERVAL_DAY_TO_HOUR, "SQL_C_INTERVAL_DAY_TO_HOUR", TgtKind::Interval, sizeof(SQL_INTERVAL_STRUCT), 0, 0},
    {SQL_C_INTERVAL_DAY_TO_MINUTE, "SQL_C_INTERVAL_DAY_TO_MINUTE", TgtKind::Interval, sizeof(SQL_INTERVAL_STRUCT), 0, 0},
    {SQL_C_INTERVAL_DAY_TO_SECOND, "SQL_C_INTERVAL_DAY_TO_SECOND", TgtKind::Interval, sizeof(SQL_INTERVAL_STRUCT), 0, 0},
    {SQL_C_INTERVAL_HOUR_TO_MINUTE, "SQL_C_INTERVAL_HOUR_TO_MINUTE", TgtKind::Interval, sizeof(SQL_INTERVAL_STRUCT), 0, 0},
    {SQL_C_INTERVAL_HOUR_TO_SECOND, "SQL_C_INTERVAL_HOUR_TO_SECOND", TgtKind::Interval, sizeof(SQL_INTERVAL_STRUCT), 0, 0},
    {SQL_C_INTERVAL_MINUTE_TO_SECOND, "SQL_C_INTERVAL_MINUTE_TO_SECOND", TgtKind::Interval, sizeof(SQL_INTERVAL_STRUCT), 0, 0},
};
static_assert(sizeof(SQL_INTERVAL_STRUCT) == 28);

// Every value converted looks its target row up, so the rows are reached
// through an index by C type rather than searched.
constexpr int kLowestCType = -32;
// The two bounds must enclose every cType in kTargets. They give 160 slots, and each slot is an
// int8_t row number, so the table can grow to 128 rows at most.
constexpr int kHighestCType = 127;

// This is worked out at compile time, where at() with a bad index cannot be evaluated, so a row
// outside the bounds stops the build. Slots without a row keep -1. SQL_C_CHAR has the code 1, so
// slot 33 leads to its row.
constexpr auto kTargetIndex = [] {
  std::array<int8_t, kHighestCType - kLowestCType + 1> index{};
  index.fill(-1);
  for (int r = static_cast<int>(std::size(kTargets)) - 1; r >= 0; --r)  // the first row of a type wins
    index.at(static_cast<size_t>(kTargets[r].cType - kLowestCType)) = static_cast<int8_t>(r);
  return index;
}();

const TargetRow* TargetOf(int16_t cType) {
  // Codes outside the span and gaps inside it both end as null, so callers have one test for an
  // unknown type.
  if (cType < kLowestCType || cType > kHighestCType) return nullptr;
  const int8_t r = kTargetIndex[static_cast<size_t>(cType - kLowestCType)];
  return r < 0 ? nullptr : &kTargets[r];
}

// ---------------------------------------------------------------------------
// Outcome helpers.

int Fail(int* pending, int code) {
  // The return value alone tells of the failure, so a caller that passes no pending loses just the
  // code.
  if (pending) *pending = code;
  return -1;
}
int Warn(int* pending, int code) {
  if (pending) *pending = code;
  return 1;
}
void SetLength(const ConvTarget& target, SQLLEN length) {
  if (target.lengthOut) *target.lengthOut = length;
}
// The set is fixed here and does not depend on the locale, unlike isspace.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// ---------------------------------------------------------------------------
// Copy-out of text and bytes with truncation. Each takes the piece at hand
// and the total remaining (SQL_NO_TOTAL when unknown), writes what fits,
// reports the consumed source count and answers 0 or 1 (19).

struct Piece {
  // Both counts are in source units: bytes for 8-bit text and binary, 16-bit units for wide text.
  // The total is counted from the start of this piece, so a value wholly at hand has a total no
  // greater than available.
  const void* data;
  SQLLEN available;
  SQLLEN total;
};

int Finish(int* pending, bool cut, const Piece& piece, SQLLEN consumed) {
  // A piece copied in full still warns when more is to come: 100 consumed of a total of 250 gives
  // 1. With an unknown total, the cut alone decides.
  bool more = piece.total != SQL_NO_TOTAL && piece.total > consumed;
  return cut || more ? Warn(pending, CONVERR_TRUNCATED) : 0;
}

// 8-bit to 8-bit with a terminator; never cuts inside a UTF-8 sequence.
int CopyText8(const Piece& piece, const ConvTarget& t, int* pending, SQLLEN* consumed) {
  std::string_view text(static_cast<const char*>(piece.data), static_cast<size_t>(piece.available));
  // The length is that of all that remains, not of what fits. For "hé" followed by "llo" (6 bytes)
  // and a buffer of 3, two bytes are free, é does not fit after h, so "h" is written, the length
  // is 6, one byte is consumed and the answer is 1.
  SetLength(t, piece.total != SQL_NO_TOTAL ? piece.total : piece.available);
  // With no room even for the terminator, the length is still reported, so a caller can ask for
  // the size first. Nothing is consumed, and the same value can be fetched again.
  if (!t.buffer || t.bufferLength <= 0) {
    *consumed = 0;
    return Warn(pending, CONVERR_TRUNCATED);
  }
  size_t n = utf8_FitPrefix(text, static_cast<size_t>(t.bufferLength) - 1);
  auto* out = static_cast<char*>(t.buffer);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  *consumed = static_cast<SQLLEN>(n);
  return Finish(pending, n < text.size(), piece, *consumed);
}

// 8-bit (UTF-8) to UTF-16 with a terminator; the length is in bytes of
// UTF-16 and is known only when the whole value is at hand.
int CopyText8ToWide(const Piece& piece, const ConvTarget& t, int* pending, SQLLEN* consumed) {
  auto* text = static_cast<const char*>(piece.data);
  bool whole = piece.total == SQL_NO_TOTAL ? false : piece.total <= piece.available;
  // The buffer length is in bytes, so an odd last byte is left unused. One of the units is kept
  // for the terminator in the copy below.
  SQLLEN units = t.buffer ? t.bufferLength / 2 : 0;
  if (units <= 0) {
    SetLength(t, whole ? 2 * utf8_CountChars(text, piece.available) : SQL_NO_TOTAL);
    *consumed = 0;
    return Warn(pending, CONVERR_TRUNCATED);
  }
  long used = 0;
  auto* out = static_cast<SQLWCHAR*>(t.buffer);
  // The two counts differ in unit: for "é", used is 2 source bytes and written is 1 UTF-16 unit.
  // The reported length comes from written, while used is what the caller moves on by.
  long written = utf8_ToWN(text, out, piece.available, units - 1, &used);
  out[written] = 0;
  // A value that fitted is measured by its copy; only a cut one is counted
  // again in full.
  SetLength(t, !whole ? SQL_NO_TOTAL : used == piece.available ? 2 * written : 2 * utf8_CountChars(text, piece.available));
  *consumed = used;
  return Finish(pending, used < piece.available, piece, *consumed);
}

// UTF-16 to 8-bit (UTF-8) with a terminator; a surrogate pair is written
// whole or not at all.
int CopyWideToText8(const Piece& piece, const ConvTarget& t, int* pending, SQLLEN* consumed) {
  auto* text = static_cast<const SQLWCHAR*>(piece.data);
  bool whole = piece.total != SQL_NO_TOTAL && piece.total <= piece.available;
  if (!t.buffer || t.bufferLength <= 0) {
    SetLength(t, whole ? utf8_LenW(text, piece.available) : SQL_NO_TOTAL);
    *consumed = 0;
    return Warn(pending, CONVERR_TRUNCATED);
  }
  long used = 0;
  auto* out = static_cast<char*>(t.buffer);
  // Here the limit is in bytes, with one held back for the terminator, and used counts 16-bit
  // units: "é" uses 1 and writes 2.
  long written = utf8_FromWN(text, out, piece.available, t.bufferLength - 1, &used);
  out[written] = '\0';
  // A value that fitted is measured by its copy; only a cut one is measured
  // again in full.
  SetLength(t, !whole ? SQL_NO_TOTAL : used == piece.available ? written : utf8_LenW(text, piece.available));
  *consumed = used;
  return Finish(pending, used < piece.available, piece, *consumed);
}

// UTF-16 to UTF-16 with a terminator.
int CopyWide(const Piece& piece, const ConvTarget& t, int* pending, SQLLEN* consumed) {
  auto* text = static_cast<const SQLWCHAR*>(piece.data);
  // The counts are in units but the reported length is in bytes, hence the doubling.
  SetLength(t, 2 * (piece.total != SQL_NO_TOTAL ? piece.total : piece.available));
  // A room of 0 is still valid: a 2-byte buffer gets the terminator alone. Just a null buffer or
  // one under 2 bytes falls below zero and returns without writing.
  SQLLEN room = t.buffer ? t.bufferLength / 2 - 1 : -1;
  if (room < 0) {
    *consumed = 0;
    return Warn(pending, CONVERR_TRUNCATED);
  }
  SQLLEN n = std::min(room, piece.available);
  // Keep a pair together: a high surrogate as the last unit waits.
  if (n > 0 && n < piece.available && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  auto* out = static_cast<SQLWCHAR*>(t.buffer);
  std::memcpy(out, text, static_cast<size_t>(n) * 2);
  out[n] = 0;
  *consumed = n;
  return Finish(pending, n < piece.available, piece, *consumed);
}

// Bytes as they are, no terminator.
int CopyBytes(const Piece& piece, const ConvTarget& t, int* pending, SQLLEN* consumed) {
  SetLength(t, piece.total != SQL_NO_TOTAL ? piece.total : piece.available);
  // No terminator is added, so an 8-byte buffer takes 8 bytes.
  SQLLEN room = t.buffer ? t.bufferLength : 0;
  if (room <= 0) {
    *consumed = 0;
    return Warn(pending, CONVERR_TRUNCATED);
  }
  SQLLEN n = std::min(room, piece.available);
  std::memcpy(t.buffer, piece.data, static_cast<size_t>(n));
  *consumed = n;
  return Finish(pending, n < piece.available, piece, *consumed);
}

// Bytes as upper-case hex digits, two per byte, with a terminator; only
// whole bytes are written.
int CopyHex(const Piece& piece, const ConvTarget& t, bool wide, int* pending, SQLLEN* consumed) {
  SQLLEN unit = wide ? 2 : 1;
  SQLLEN total = piece.total != SQL_NO_TOTAL ? piece.total : piece.available;
  SetLength(t, total * 2 * unit);
  // One character is set aside for the terminator. For the bytes AB CD and an 8-bit buffer of 4, 3
  // characters are free, which is one whole byte: "AB" is written, the length is 4, one byte is
  // consumed and the answer is 1.
  SQLLEN chars = t.buffer ? t.bufferLength / unit - 1 : -1;
  if (chars < 0) {
    *consumed = 0;
    return Warn(pending, CONVERR_TRUNCATED);
  }
  SQLLEN n = std::min(chars / 2, piece.available);
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto* bytes = static_cast<const uint8_t*>(piece.data);
  // The loop runs one step past the digits to write the terminator. Even positions take the high
  // half of a byte and odd ones the low half.
  for (SQLLEN i = 0; i <= 2 * n; ++i) {
    char c = i == 2 * n ? '\0' : kHex[i % 2 == 0 ? bytes[i / 2] >> 4 : bytes[i / 2] & 0xF];
    if (wide)
      static_cast<SQLWCHAR*>(t.buffer)[i] = static_cast<unsigned char>(c);
    else
      static_cast<char*>(t.buffer)[i] = c;
  }
  *consumed = n;
  return Finish(pending, n < piece.available, piece, *consumed);
}

// A whole formatted text (numbers, dates) into a text target; truncation
// allowed or not (then 58 when it does not fit whole).
int CopyFormatted(std::string_view text, const ConvTarget& t, bool truncationAllowed, int* pending) {
  Piece piece{text.data(), static_cast<SQLLEN>(text.size()), static_cast<SQLLEN>(text.size())};
  SQLLEN room = t.cType == SQL_C_WCHAR ? t.bufferLength / 2 : t.bufferLength;
  // The terminator counts too, so the 10 characters of "2024-01-05" need room for 11. The refusal
  // comes before any copy, so neither the buffer nor the length is changed.
  if (!truncationAllowed && room <= static_cast<SQLLEN>(text.size()))
    return Fail(pending, CONVERR_RANGE);
  SQLLEN consumed = 0;
  return t.cType == SQL_C_WCHAR ? CopyText8ToWide(piece, t, pending, &consumed)
                                : CopyText8(piece, t, pending, &consumed);
}

// ---------------------------------------------------------------------------
// Numbers: every numeric source is read into one of three forms, then the
// target's row decides.

struct Number {
  // The kind says which one of i, u and d holds the value; the other two stay 0.
  enum Kind : uint8_t { Int, UInt, Real } kind;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  bool isFloat = false;  // a float source: formatted with float precision
};

bool InRange(const Number& n, const TargetRow& row) {
  switch (n.kind) {
    case Number::Int:
      return n.i >= row.lo && (n.i < 0 || static_cast<uint64_t>(n.i) <= row.hi);
    case Number::UInt:
      return n.u <= row.hi;
    case Number::Real:
      return static_cast<long double>(n.d) >= static_cast<long double>(row.lo) &&
             static_cast<long double>(n.d) <= static_cast<long double>(row.hi);
  }
  return false;
}

// Gives the value as two's complement, from which StoreInteger keeps the low bytes. InRange has to
// be asked first, because casting a real that does not fit an integer is undefined. Reals that are
// not negative go straight to unsigned, since those above INT64_MAX would not fit the signed step.
// The fraction is dropped: 254.9 gives 254.
uint64_t Bits(const Number& n) {
  switch (n.kind) {
    case Number::Int:
      return static_cast<uint64_t>(n.i);
    case Number::UInt:
      return n.u;
    case Number::Real:
      return n.d < 0 ? static_cast<uint64_t>(static_cast<int64_t>(n.d))
                     : static_cast<uint64_t>(std::trunc(static_cast<long double>(n.d)));
  }
  return 0;
}

// The bytes are copied with memcpy because the application's buffer need not be aligned. Higher
// bytes are dropped without a check, so the range must be settled by the caller.
void StoreInteger(void* buffer, uint64_t bits, int size) {
  switch (size) {
    case 1: { uint8_t v = static_cast<uint8_t>(bits); std::memcpy(buffer, &v, 1); break; }
    case 2: { uint16_t v = static_cast<uint16_t>(bits); std::memcpy(buffer, &v, 2); break; }
    case 4: { uint32_t v = static_cast<uint32_t>(bits); std::memcpy(buffer, &v, 4); break; }
    default: std::memcpy(buffer, &bits, 8); break;
  }
}

// Integers beyond 2^53 may be rounded here, as a double has no more exact digits for them.
double AsDouble(const Number& n) {
  return n.kind == Number::Int ? static_cast<double>(n.i)
         : n.kind == Number::UInt ? static_cast<double>(n.u) : n.d;
}

// to_chars gives the shortest text that reads back to the same value, so the width of the source
// matters: 0.1 held as a float prints as "0.1", but the same bits widened to double would print as
// "0.10000000149011612".
std::string FormatNumber(const Number& n) {
  char text[64];
  std::to_chars_result r{};
  if (n.kind == Number::Int)
    r = std::to_chars(text, text + sizeof text, n.i);
  else if (n.kind == Number::UInt)
    r = std::to_chars(text, text + sizeof text, n.u);
  else if (n.isFloat)
    r = std::to_chars(text, text + sizeof text, static_cast<float>(n.d));
  else
    r = std::to_chars(text, text + sizeof text, n.d);
  return std::string(text, r.ptr);
}

// Fixed-point text of a real, the digits that read back to the value.
std::string FormatFixed(const Number& n) {
  // Fixed notation gets long: the largest double has 309 digits before the point and the smallest
  // needs 324 after it. Both fit in 400 with a sign.
  char text[400];
  auto r = n.isFloat ? std::to_chars(text, text + sizeof text, static_cast<float>(n.d), std::chars_format::fixed)
                     : std::to_chars(text, text + sizeof text, n.d, std::chars_format::fixed);
  return std::string(text, r.ptr);
}

int NumberToTarget(const Number& n, const TargetRow& row, const ConvTarget& t, int* pending,
                   std::string_view rawBytes) {
  switch (row.kind) {
    case TgtKind::Char:
    case TgtKind::WChar:
      return CopyFormatted(FormatNumber(n), t, true, pending);
    case TgtKind::Numeric: {
      // Infinity and NaN have no digits for CharToNumeric to read.
      if (n.kind == Number::Real && !std::isfinite(n.d)) return Fail(pending, CONVERR_RANGE);
      // Reals are written without an exponent, because CharToNumeric takes none: "1e+20" would be
      // refused as malformed.
      std::string text = n.kind == Number::Real ? FormatFixed(n) : FormatNumber(n);
      SQL_NUMERIC_STRUCT numeric{};
      int rc = CharToNumeric(text.data(), static_cast<SQLLEN>(text.size()), &numeric, t.scale,
                             t.precision, pending);
      // A result of 1 means that fraction digits were dropped, and the structure is still stored;
      // only a failure leaves the buffer as it was.
      if (rc < 0) return rc;
      std::memcpy(t.buffer, &numeric, sizeof numeric);
      SetLength(t, sizeof numeric);
      return rc;
    }
    case TgtKind::Integer:
    case TgtKind::Bit:
      // A bit takes exactly 0 or 1. The range test lets 0.5 through, so a fraction is refused
      // separately, while other integer targets cut it off.
      if (!InRange(n, row) || (row.kind == TgtKind::Bit && n.kind == Number::Real && n.d != std::trunc(n.d)))
        return Fail(pending, CONVERR_RANGE);
      StoreInteger(t.buffer, Bits(n), row.size);
      SetLength(t, row.size);
      return 0;
    case TgtKind::Float: {
      float v = static_cast<float>(AsDouble(n));
      std::memcpy(t.buffer, &v, sizeof v);
      SetLength(t, sizeof v);
      return 0;
    }
    case TgtKind::Double: {
      double v = AsDouble(n);
      std::memcpy(t.buffer, &v, sizeof v);
      SetLength(t, sizeof v);
      return 0;
    }
    case TgtKind::Binary:
      // The raw bytes of a number are useless in part, so a short buffer is an error here and not
      // a truncation.
      if (t.bufferLength < static_cast<SQLLEN>(rawBytes.size())) return Fail(pending, CONVERR_RANGE);
      std::memcpy(t.buffer, rawBytes.data(), rawBytes.size());
      SetLength(t, static_cast<SQLLEN>(rawBytes.size()));
      return 0;
    default:
      return Fail(pending, CONVERR_RESTRICTED);
  }
}

// ---------------------------------------------------------------------------
// Converters by source kind.

using Converter = int (*)(const ConvSource&, const TargetRow&, const ConvTarget&, int*, SQLLEN*);

int FromInteger(const ConvSource& s, const TargetRow& row, const ConvTarget& t, int* pending, SQLLEN*) {
  bool isSigned = kSources[s.type].kind == SrcKind::Signed;
  // The cell's width tells the size of the integer. It must be 1 to 8: more would overrun raw, and
  // 0 would make the shift below 64, which is undefined.
  size_t width = static_cast<size_t>(s.available);
  Number n{isSigned ? Number::Int : Number::UInt};
  uint64_t raw = 0;
  std::memcpy(&raw, s.data, width);  // little-endian host
  if (isSigned) {
    // Moving the value to the top and back copies its sign bit downwards. The two-byte value FFFE
    // is shifted by 48 each way and becomes -2, where raw alone would read 65534.
    int shift = 64 - 8 * static_cast<int>(width);
    n.i = static_cast<int64_t>(raw << shift) >> shift;
  } else {
    n.u = raw;
  }
  return NumberToTarget(n, row, t, pending, {static_cast<const char*>(s.data), width});
}

int FromReal(const ConvSource& s, const TargetRow& row, const ConvTarget& t, int* pending, SQLLEN*) {
  Number n{Number::Real};
  if (s.type == DST_FLOAT) {
    float f;
    std::memcpy(&f, s.data, sizeof f);
    n.d = f;
    // Remembered so that text output uses float precision, although the value is carried as a
    // double.
    n.isFloat = true;
  } else {
    std::memcpy(&n.d, s.data, sizeof n.d);
  }
  return NumberToTarget(n, row, t, pending,
                        {static_cast<const char*>(s.data), n.isFloat ? sizeof(float) : sizeof(double)});
}

// Declared ahead because TextToTarget stores intervals with it, while its body stands with the
// date and time code.
int StoreStruct(const ConvTarget& t, const void* value, size_t size);

// Text (already UTF-8) to a non-text target.
int TextToTarget(std::string_view text, bool fromWide, const TargetRow& row, const ConvTarget& t,
                 int* pending) {
  auto length = static_cast<SQLLEN>(text.size());
  switch (row.kind) {
    case TgtKind::Numeric: {
      SQL_NUMERIC_STRUCT numeric{};
      int rc = CharToNumeric(text.data(), length, &numeric, t.scale, t.precision, pending);
      if (rc < 0) return rc;
      std::memcpy(t.buffer, &numeric, sizeof numeric);
      SetLength(t, sizeof numeric);
      return rc;
    }
    case TgtKind::Integer:
    case TgtKind::Bit: {
      uint64_t magnitude = 0;
      bool negative = false;
      // The parser's code goes to a local first, since a bit target reports every failure as a
      // range error, even text that is no number.
      int scratch = 0;
      if (CharToNumber64(text.data(), length, row.lo, row.hi, &magnitude, &negative, &scratch) < 0)
        return Fail(pending, row.kind == TgtKind::Bit ? CONVERR_RANGE : scratch);
      // Subtracting from 0 forms the two's complement: "-5" for a two-byte target gives magnitude
      // 5 and stores FFFB.
      StoreInteger(t.buffer, negative ? 0 - magnitude : magnitude, row.size);
      SetLength(t, row.size);
      return 0;
    }
    case TgtKind::Float:
    case TgtKind::Double: {
      Number n{Number::Real};
      // Both widths are parsed as double; NumberToTarget then narrows the value for a float
      // target.
      if (CharToDecimal(text.data(), length, &n.d, pending) < 0) return -1;
      return NumberToTarget(n, row, t, pending, {});
    }
    case TgtKind::Guid: {
      if (fromWide) return Fail(pending, CONVERR_RESTRICTED);
      SQLGUID guid{};
      if (CharToGuid(text.data(), length, &guid, pending) < 0) return -1;
      std::memcpy(t.buffer, &guid, sizeof guid);
      SetLength(t, sizeof guid);
      return 0;
    }
    case TgtKind::Date:
    case TgtKind::Time:
    case TgtKind::Timestamp:
      // Text is not parsed into date and time structures on this road, whatever it holds.
      return Fail(pending, CONVERR_NOT_CAPABLE);
    case TgtKind::Interval: {
      SQL_INTERVAL_STRUCT interval{};
      int rc = Interval_FromText(text, t.cType, t.intervalPrecision, &interval, pending);
      // As with numerics, a warning still stores the interval, and just a failure returns without
      // touching the buffer.
      if (rc < 0) return rc;
      StoreStruct(t, &interval, sizeof interval);
      return rc;
    }
    default:
      return Fail(pending, CONVERR_RESTRICTED);
  }
}

int FromText(const ConvSource& s, const TargetRow& row, const ConvTarget& t, int* pending, SQLLEN* consumed) {
  // Text and binary targets may take the value piece by piece. For the rest the text is parsed in
  // one go and counted as consumed in full even if parsing fails, so the piece has to hold the
  // whole value.
  Piece piece{s.data, s.available, s.total};
  switch (row.kind) {
    case TgtKind::Char: return CopyText8(piece, t, pending, consumed);
    case TgtKind::WChar: return CopyText8ToWide(piece, t, pending, consumed);
    case TgtKind::Binary: return CopyBytes(piece, t, pending, consumed);
    default:
      *consumed = s.available;
      return TextToTarget({static_cast<const char*>(s.data), static_cast<size_t>(s.available)}, false,
                          row, t, pending);
  }
}

int FromWideText(const ConvSource& s, const TargetRow& row, const ConvTarget& t, int* pending,
                 SQLLEN* consumed) {
  Piece piece{s.data, s.available, s.total};
  switch (row.kind) {
    case TgtKind::Char: return CopyWideToText8(piece, t, pending, consumed);
    case TgtKind::WChar: return CopyWide(piece, t, pending, consumed);
    case TgtKind::Binary: {
      // CopyBytes counts bytes while this source counts 16-bit units, so both counts are doubled
      // going in and the consumed count is halved coming out.
      Piece bytes{s.data, 2 * s.available, s.total == SQL_NO_TOTAL ? SQL_NO_TOTAL : 2 * s.total};
      int rc = CopyBytes(bytes, t, pending, consumed);
      *consumed /= 2;
      return rc;
    }
    default: {
      *consumed = s.available;
      auto* text = static_cast<const SQLWCHAR*>(s.data);
      // A short text of ASCII units (a number's digits) narrows unit by unit.
      char ascii[64];
      // This spares an allocation for short values. The first unit of 0x80 or more stops the loop
      // early, n stays below available, and the text takes the general road through UTF-8 below.
      if (s.available <= SQLLEN{sizeof ascii}) {
        SQLLEN n = 0;
        for (; n < s.available && text[n] < 0x80; ++n) ascii[n] = static_cast<char>(text[n]);
        if (n == s.available) return TextToTarget({ascii, static_cast<size_t>(n)}, true, row, t, pending);
      }
      // The string is measured first and made exactly that long, as the parsers take a length and
      // need no terminator.
      std::string narrow(static_cast<size_t>(utf8_LenW(text, s.available)), '\0');
      long used = 0;
      utf8_FromWN(text, narrow.data(), s.available, static_cast<long>(narrow.size()), &used);
      return TextToTarget(narrow, true, row, t, pending);
    }
  }
}

int FromBytes(const ConvSource& s, const TargetRow& row, const ConvTarget& t, int* pending, SQLLEN* consumed) {
  Piece piece{s.data, s.available, s.total};
  switch (row.kind) {
    case TgtKind::Char: return CopyHex(piece, t, false, pending, consumed);
    case TgtKind::WChar: return CopyHex(piece, t, true, pending, consumed);
    case TgtKind::Binary: return CopyBytes(piece, t, pending, consumed);
    // Binary data has no numeric or date reading, so other targets are refused and nothing is
    // consumed.
    default: return Fail(pending, CONVERR_RESTRICTED);
  }
}

// Date, time and timestamp sources.
int Capped(int v, int cap) { return v >= cap ? cap - 1 : v; }

int StoreStruct(const ConvTarget& t, const void* value, size_t size) {
  std::memcpy(t.buffer, value, size);
  SetLength(t, static_cast<SQLLEN>(size));
  return 0;
}

// Nine digits of billionths with trailing zeros dropped, but never fewer
// than `scale`, after a point.
std::string FractionText(SQLUINTEGER fraction, int scale) {
  char digits[16];
  // For 120000000 a scale of 0 gives ".12" and a scale of 3 gives ".120". The remainder keeps the
  // number at nine digits whatever the source holds. A zero fraction with scale 0 would leave a
  // bare point, so callers test for that first.
  std::snprintf(digits, sizeof digits, "%09u", static_cast<unsigned>(fraction % 1000000000u));
  int keep = 9;
  while (keep > scale && digits[keep - 1] == '0') --keep;
  std::string text(1, '.');
  text.append(digits, static_cast<size_t>(keep));
  return text;
}

// A time read as a timestamp takes today's date.
void SetToday(SQL_TIMESTAMP_STRUCT* ts) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // The date is that of the local time zone, and localtime_r writes into the local structure, so
  // threads do not share a result.
  localtime_r(&now, &local);
  ts->year = static_cast<SQLSMALLINT>(local.tm_year + 1900);
  ts->month = static_cast<SQLUSMALLINT>(local.tm_mon + 1);
  ts->day = static_cast<SQLUSMALLINT>(local.tm_mday);
}

int FromDateTime(const ConvSource& s, const TargetRow& row, const ConvTarget& t, int* pending, SQLLEN*) {
  SQL_TIMESTAMP_STRUCT ts{};
  SrcKind kind = kSources[s.type].kind;
  size_t width = kind == SrcKind::Timestamp ? sizeof(SQL_TIMESTAMP_STRUCT) : 6;
  if (kind == SrcKind::Date) {
    // The timestamp begins with the same three fields as a date, so the 6 bytes land in year,
    // month and day, and the time stays at midnight.
    std::memcpy(&ts, s.data, 6);
  } else if (kind == SrcKind::Time) {
    SQL_TIME_STRUCT time;
    std::memcpy(&time, s.data, sizeof time);
    ts.hour = time.hour, ts.minute = time.minute, ts.second = time.second;
    // A time source carries a fraction only when its element is wide enough; a narrower one keeps
    // the zero set above.
    if (s.available >= DATASET_TIME_WIDTH)
      std::memcpy(&ts.fraction, static_cast<const char*>(s.data) + DATASET_TIME_FRACTION, sizeof ts.fraction);
  } else {
    std::memcpy(&ts, s.data, sizeof ts);
  }
  char text[64];
  // The year is kept to four digits, plus a sign when negative.
  int year = std::abs(ts.year) > 9999 ? (ts.year < 0 ? -9999 : 9999) : ts.year;
  switch (row.kind) {
    case TgtKind::Char:
    case TgtKind::WChar:
      if (kind == SrcKind::Date) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, Capped(ts.month, 100), Capped(ts.day, 100));
        // Dates refuse a short buffer, because a date cut in the middle could be taken for another
        // one.
        return CopyFormatted(text, t, false, pending);
      }
      if (kind == SrcKind::Time) {
        // A time shows its fraction only when it has one, as the server
        // prints it.
        int n = std::snprintf(text, sizeof text, "%02d:%02d:%02d", Capped(ts.hour, 100), Capped(ts.minute, 100),
                              Capped(ts.second, 100));
        if (ts.fraction % 1000000000u != 0)
          std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s", FractionText(ts.fraction, s.scale).c_str());
        // With a fraction the text may be cut, as its tail can be lost with a warning; without one
        // it must fit whole.
        return CopyFormatted(text, t, ts.fraction != 0, pending);
      } else {
        int n = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, Capped(ts.month, 100),
                              Capped(ts.day, 100), Capped(ts.hour, 100), Capped(ts.minute, 100),
                              Capped(ts.second, 100));
        // At scale 0 the fraction is left out even if it is not zero. Otherwise the scale is a
        // minimum: at scale 3, 123456000 still prints as ".123456".
        if (s.scale > 0)
          std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s", FractionText(ts.fraction, s.scale).c_str());
        // A timestamp may be cut: "2024-01-05 10:20:30.123" in a buffer of 20 keeps the 19
        // characters up to the seconds and returns 1.
        return CopyFormatted(text, t, true, pending);
      }
    case TgtKind::Date: {
      if (kind == SrcKind::Time) return Fail(pending, CONVERR_RESTRICTED);
      // The date is stored before the check on the time of day, so the warning comes with a usable
      // value.
      int rc = StoreStruct(t, &ts, sizeof(SQL_DATE_STRUCT));
      // The structure has no time of day: a time other than midnight is cut.
      bool timeCut = ts.hour != 0 || ts.minute != 0 || ts.second != 0 || ts.fraction != 0;
      return timeCut ? Warn(pending, CONVERR_FRACTION) : rc;
    }
    case TgtKind::Time: {
      if (kind == SrcKind::Date) return Fail(pending, CONVERR_RESTRICTED);
      SQL_TIME_STRUCT time{ts.hour, ts.minute, ts.second};
      int rc = StoreStruct(t, &time, sizeof time);
      // The structure has no fractional seconds: they are cut.
      return ts.fraction != 0 ? Warn(pending, CONVERR_FRACTION) : rc;
    }
    case TgtKind::Timestamp:
      if (kind == SrcKind::Time) SetToday(&ts);
      return StoreStruct(t, &ts, sizeof ts);
    case TgtKind::Binary: {
      SQLLEN consumed = 0;
      // The copier's count stays local, so the caller sees 0 consumed for dates and times.
      return CopyBytes({s.data, static_cast<SQLLEN>(width), static_cast<SQLLEN>(width)}, t, pending, &consumed);
    }
    default:
      return Fail(pending, CONVERR_RESTRICTED);
  }
}

Converter ConverterOf(SrcKind kind) {
  // The entries stand in the order of SrcKind, so a new kind needs its entry at the same place.
  // The first is null for None, which Conv_Value turns away before it calls.
  static constexpr Converter kConverters[] = {
      nullptr,       FromText,   FromWideText, FromBytes,    FromInteger, FromInteger,
      FromReal,      FromReal,   FromDateTime, FromDateTime, FromDateTime,
  };
  return kConverters[static_cast<int>(kind)];
}

// The digits of an unsigned 128-bit magnitude into the structure's bytes.
void StoreMagnitude(SQL_NUMERIC_STRUCT* numeric, u128 magnitude) {
  // The structure wants the lowest byte first: a magnitude of 0x0102 puts 02 in val[0] and 01 in
  // val[1], with zeros up to the sixteenth byte.
  for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) {
    numeric->val[i] = static_cast<SQLCHAR>(magnitude & 0xFF);
    magnitude >>= 8;
  }
}

// The trace line of one conversion, named for the source's type.
void TraceConversion(const ConvSource& source, const ConvTarget& target) {
  // Leaving here first keeps the cost of formatting out of every conversion while tracing is off.
  if (!Trace_On()) return;
  const char* to = CTypeName(target.cType);
  auto length = static_cast<long>(target.bufferLength);
  // The value is copied by memcpy, as it may lie unaligned in a row. Callers test source.data for
  // null beforehand, because this reads it at once.
  auto real = [&](int digits) {
    double v = 0;
    if (source.type == DST_FLOAT) {
      float f = 0;
      std::memcpy(&f, source.data, sizeof f);
      v = f;
    } else {
      std::memcpy(&v, source.data, sizeof v);
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return std::string(text);
  };
  const SourceRow* src = SourceOf(source.type);
  switch (src ? src->kind : SrcKind::None) {
    case SrcKind::Text:
      Trace_Printf("ConvertCHAR: retBufferLength(%ld) to %s", length, to);
      break;
    case SrcKind::WText:
      Trace_Printf("ConvertWCHAR: retBufferLength(%ld) to %s", length, to);
      break;
    case SrcKind::Bytes:
      Trace_Printf("ConvertBINARY: retBufferLength(%ld) to %s", length, to);
      break;
    case SrcKind::Signed:
    case SrcKind::Unsigned:
      if (source.type == DST_UTINYINT)
        Trace_Printf("ConvertBYTE: retBufferLength(%ld) to %s", length, to);
      else
        Trace_Printf("ConvertSHORT: value(%ld) to %s", length, to);
      break;
    case SrcKind::Float:
      if (source.data) Trace_Printf("ConvertFLOAT: value (%s) to %s", real(8).c_str(), to);
      break;
    case SrcKind::Double:
      if (source.data) Trace_Printf("ConvertDOUBLE: value (%s) to %s", real(17).c_str(), to);
      break;
    case SrcKind::Date:
      Trace_Printf("ConvertDATE: retBufferLength(%ld) to %s", length, to);
      break;
    case SrcKind::Time:
      Trace_Printf("ConvertTIME: retBufferLength(%ld) to %s", length, to);
      break;
    case SrcKind::Timestamp:
      Trace_Printf("ConvertTIMESTAMP: precision,scale (%ld,%ld) to %s", length,
                   static_cast<long>(target.scale), to);
      break;
    case SrcKind::None:
      break;
  }
}

}  // namespace

// ---------------------------------------------------------------------------

int Conv_Value(const ConvSource& source, const ConvTarget& target, int* pending, SQLLEN* consumed) {
  // Gives the converters a place to write to even when the caller does not want the count. Just
  // text and binary sources move it; numbers and dates leave it at 0.
  SQLLEN scratch = 0;
  if (!consumed) consumed = &scratch;
  *consumed = 0;
  const SourceRow* src = SourceOf(source.type);
  const TargetRow* row = TargetOf(target.cType);
  // From here on the types are known to have rows, so the converters index kSources and call
  // through the table without a test of their own.
  if (!src || src->kind == SrcKind::None || !row) return Fail(pending, CONVERR_RESTRICTED);
  // Fixed-size targets need their whole size.
  if (row->size > 0 && !target.buffer) return Fail(pending, CONVERR_RESTRICTED);
  TraceConversion(source, target);
  return ConverterOf(src->kind)(source, *row, target, pending, consumed);
}

bool Conv_SourceOfCell(const DatasetColumn& column, int32_t row, int scale, ConvSource* source) {
  const SourceRow* src = SourceOf(column.type);
  if (!src || src->kind == SrcKind::None) return false;
  const uint8_t* cell = Dataset_Cell(column, row);
  bool wide = src->kind == SrcKind::WText;
  SQLLEN unit = wide ? 2 : 1;
  // For wide types the length is counted in 16-bit units from here on, as the copiers expect. For
  // numbers and dates it stays the full width of the element.
  SQLLEN length = column.width / unit;
  const void* data = cell;
  switch (src->layout) {
    case Layout::Fixed:
      // A text that fills its element has no terminator, so the search is bounded by the width.
      if (src->kind == SrcKind::Text) length = static_cast<SQLLEN>(strnlen(reinterpret_cast<const char*>(cell), column.width));
      if (wide) {
        SQLLEN n = 0;
        for (; n < length; ++n) {
          uint16_t u;
          // Units are copied out one at a time because the cell may start at an odd address.
          std::memcpy(&u, cell + 2 * n, 2);
          if (u == 0) break;
        }
        length = n;
      }
      break;
    case Layout::Long: {
      DatasetLongValue value = Dataset_GetLong(column, row);
      data = value.data;
      // A long value without data becomes an empty one.
      length = value.data ? value.length : 0;
      break;
    }
    case Layout::Terminated:
      length = static_cast<SQLLEN>(strnlen(reinterpret_cast<const char*>(cell), column.width));
      if (wide) {
        SQLLEN n = 0;
        for (; n < column.width / 2; ++n) {
          uint16_t u;
          std::memcpy(&u, cell + 2 * n, 2);
          if (u == 0) break;
        }
        // For wide text this replaces the byte count taken above, which would stop at the first
        // zero byte, as early as the upper half of an ASCII letter.
        length = n;
      }
      break;
    case Layout::Prefix1:
      length = cell[0];
      data = cell + 1;
      break;
    case Layout::Prefix2: {
      uint16_t n;
      std::memcpy(&n, cell, 2);
      length = n;
      data = cell + 2;
      break;
    }
    case Layout::Prefix4: {
      uint32_t n;
      std::memcpy(&n, cell, 4);
      length = n;
      data = cell + 4;
      break;
    }
  }
  // Never read past the element for values held in the cell.
  if (src->layout != Layout::Long) {
    SQLLEN prefix = static_cast<const uint8_t*>(data) - cell;
    // A stored count is not taken at its word: a two-byte prefix that says 20 in an element of 10
    // is held to 8. A wide text with a four-byte prefix in 12 bytes gets at most 4 units.
    length = std::min(length, (column.width - prefix) / unit);
  }
  *source = ConvSource{column.type, data, length, length, scale};
  return true;
}

bool Conv_IsPiecewise(int32_t type) {
  const SourceRow* src = SourceOf(type);
  // These are the kinds whose copiers report a consumed count, which a caller needs to fetch a
  // value in parts.
  return src && (src->kind == SrcKind::Text || src->kind == SrcKind::WText || src->kind == SrcKind::Bytes);
}

void ClearBoundValue(int16_t cType, void* buffer, SQLLEN bufferLength) {
  if (!buffer) return;
  // A fixed-size type clears its own size whatever bufferLength says, so the buffer must hold the
  // full type. Text, binary and unknown types go by bufferLength, and a negative one clears
  // nothing.
  SQLLEN size = Conv_CTypeSize(cType);
  if (size == 0) size = bufferLength > 0 ? bufferLength : 0;
  std::memset(buffer, 0, static_cast<size_t>(size));
}

SQLLEN Conv_CTypeSize(int16_t cType) {
  const TargetRow* row = TargetOf(cType);
  // The 0 has two meanings: a type of varying length, or one that is unknown.
  return row ? row->size : 0;
}

const char* CTypeName(int16_t cType) {
  const TargetRow* row = TargetOf(cType);
  return row ? row->name : "(unknown type)";
}

// ---------------------------------------------------------------------------
// Parsers.

// The trace line of a text-to-number routine: its name and (at most 512
// bytes of) the text.
static void TraceText(const char* name, const char* text, SQLLEN length) {
  // The text need not be terminated, so its length goes in as the precision, which also has to be
  // an int.
  if (Trace_On())
    Trace_Printf("%s: %.*s", name, static_cast<int>(std::clamp<SQLLEN>(length, 0, 512)), text);
}

int CharToNumber64(const char* text, SQLLEN length, int64_t lower, uint64_t upper, uint64_t* magnitude,
                   bool* negative, int* pending) {
  TraceText("CharToNumber64", text, length);
  SQLLEN i = 0;
  while (i < length && IsBlank(text[i])) ++i;
  // After "-" the limit comes from the lower bound: INT64_MIN allows a magnitude of
  // 9223372036854775808, one more than the positive side. With a lower bound of 0 the limit is 0,
  // so "-0" is read as 0 and "-1" is out of range.
  bool minus = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) minus = text[i++] == '-';
  // The magnitude limit: the upper bound, or after "-" that of the lower.
  uint64_t limit = minus ? (lower < 0 ? 0 - static_cast<uint64_t>(lower) : 0) : upper;
  auto is_digit = [&](SQLLEN at) { return text[at] >= '0' && text[at] <= '9'; };
  // Marked before the zeros are skipped, so that "0" and "000" count as having digits.
  const SQLLEN first = i;
  // Leading zeros and the next 19 digits cannot pass 64 bits: they are
  // summed without a check per digit and compared with the limit once.
  while (i < length && text[i] == '0') ++i;
  // The largest 19-digit number, 9999999999999999999, is below 2^64, so the sum cannot wrap.
  // Numbers with more digits go on in the checked loop.
  const SQLLEN unchecked = std::min(length, i + 19);
  uint64_t value = 0;
  for (; i < unchecked && is_digit(i); ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
  bool overflow = value > limit;
  for (; i < length && is_digit(i); ++i) {
    unsigned d = static_cast<unsigned>(text[i] - '0');
    // Tests the next step before taking it. With the limit 18446744073709551615 and the text
    // 18446744073709551616, the first 19 digits equal limit / 10 and the last digit 6 exceeds 5,
    // so it overflows. After that the digits are still walked over, to find where the number ends.
    if (overflow || value > limit / 10 || (value == limit / 10 && d > limit % 10))
      overflow = true;
    else
      value = value * 10 + d;
  }
  const bool digits = i > first;
  // One character after the digits ("12." or "12x") and blanks end the text.
  if (i < length && digits && !(text[i] >= '0' && text[i] <= '9')) {
    ++i;
    while (i < length && IsBlank(text[i])) ++i;
  }
  // The form is judged before the size: "999x9" for a range up to 255 is malformed, not out of
  // range. "12.5" is refused too, as just one character may follow the digits.
  if (!digits || i < length) return Fail(pending, CONVERR_ASSIGNMENT);
  if (overflow) return Fail(pending, CONVERR_RANGE);
  *magnitude = value;
  *negative = minus && value != 0;
  return 0;
}

int CharToNumber(const char* text, SQLLEN length, int64_t lower, int64_t upper, int64_t* value, int* pending) {
  TraceText("CharToNumber", text, length);
  uint64_t magnitude = 0;
  bool negative = false;
  // The shared parser does the work with the bounds split into its signed and unsigned form, and
  // *value is written just on success.
  int rc = CharToNumber64(text, length, lower, upper < 0 ? 0 : static_cast<uint64_t>(upper), &magnitude,
                          &negative, pending);
  if (rc < 0) return rc;
  *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return 0;
}

int CharToDecimal(const char* text, SQLLEN length, double* value, int* pending) {
  TraceText("CharToDecimal", text, length);
  // Bounds the copy made below; a longer text is reported as out of range without being read.
  if (length > 512) return Fail(pending, CONVERR_RANGE);
  std::string clean;
  SQLLEN i = 0;
  while (i < length && IsBlank(text[i])) ++i;
  if (i < length && text[i] == '$') ++i;
  // Commas are dropped wherever they stand, without a check of the grouping: "$1,234.50" is read
  // as 1234.5.
  for (; i < length; ++i)
    if (text[i] != ',') clean += text[i];
  const char* first = clean.data();
  const char* last = first + clean.size();
  // from_chars accepts a minus sign but no plus, so the plus is stepped over.
  if (first != last && *first == '+') ++first;
  double v = 0;
  auto [ptr, ec] = std::from_chars(first, last, v);
  // A number too large or too small for a double is told apart from text that is no number, so
  // this test comes before the general one.
  if (ec == std::errc::result_out_of_range) return Fail(pending, CONVERR_RANGE);
  if (ec != std::errc() || ptr != last) return Fail(pending, CONVERR_ASSIGNMENT);
  *value = v;
  return 0;
}

// The digits are carried as a 128-bit magnitude, so values of up to 38
// digits come out exact.
int CharToNumeric(const char* text, SQLLEN length, SQL_NUMERIC_STRUCT* numeric, int scale, int precision,
                  int* pending) {
  TraceText("CharToNumeric", text, length);
  if (scale < 0) scale = 0;
  SQLLEN i = 0;
  while (i < length && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Take "-0012.345" with scale 2 and precision 5. The parts are "0012" and "345"; the zeros go,
  // the fraction is cut to "34" with a warning, and 2 integer digits fit the 3 allowed. The
  // magnitude is 1234 and the sign byte 0 for negative.
  std::string integer, fraction;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) integer += text[i];
  if (i < length && text[i] == '.')
    for (++i; i < length && text[i] >= '0' && text[i] <= '9'; ++i) fraction += text[i];
  while (i < length && IsBlank(text[i])) ++i;
  if (i < length || (integer.empty() && fraction.empty())) return Fail(pending, CONVERR_ASSIGNMENT);
  // For "000" the search finds nothing and the minimum falls to the full size, so the part becomes
  // empty and counts as no digits.
  integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
  // A dropped fraction is just a warning. A failure further down overwrites the pending code and
  // returns -1, so the worse outcome wins.
  int result = 0;
  if (static_cast<int>(fraction.size()) > scale) {
    // The digits are cut, not rounded, and dropping zeros alone is no loss: at scale 2, "1.500"
    // gives no warning and "1.259" becomes 1.25 with one.
    if (fraction.find_first_not_of('0', static_cast<size_t>(scale)) != std::string::npos) result = Warn(pending, CONVERR_FRACTION);
    fraction.resize(static_cast<size_t>(scale));
  }
  // Padding puts the point in its place: "1.5" at scale 3 becomes the digits 1500.
  fraction.append(static_cast<size_t>(scale) - fraction.size(), '0');
  int integerDigits = static_cast<int>(integer.size());
  // With no precision given, the value's own digits set it, so the check below cannot refuse it.
  if (precision <= 0) precision = std::max(1, integerDigits + scale);
  if (integerDigits > std::max(0, precision - scale)) return Fail(pending, CONVERR_RANGE);
  u128 magnitude = 0;
  const u128 limit = ~static_cast<u128>(0);
  for (char c : integer + fraction) {
    unsigned d = static_cast<unsigned>(c - '0');
    // Compares before multiplying, since a wrapped 128-bit sum could not be noticed afterwards.
    if (magnitude > (limit - d) / 10) return Fail(pending, CONVERR_RANGE);
    magnitude = magnitude * 10 + d;
  }
  numeric->precision = static_cast<SQLCHAR>(std::min(precision, 255));
  numeric->scale = static_cast<SQLSCHAR>(scale);
  // The structure uses 1 for positive and 0 for negative. A value that is zero, or was cut to
  // zero, is stored as positive.
  numeric->sign = negative && magnitude != 0 ? 0 : 1;
  StoreMagnitude(numeric, magnitude);
  return result;
}

int DoubleToNumeric(double value, int scale, int precision, SQL_NUMERIC_STRUCT* numeric, int* pending) {
  if (Trace_On()) Trace_Printf("DoubleToNumeric: %e", value);
  if (!std::isfinite(value)) return Fail(pending, CONVERR_RANGE);
  char text[400];
  // Written without an exponent for the same reason as in NumberToTarget, and with the shortest
  // digits, so 0.1 is read as exactly 0.1.
  auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return CharToNumeric(text, r.ptr - text, numeric, scale, precision, pending);
}

int CharToGuid(const char* text, SQLLEN length, SQLGUID* guid, int* pending) {
  // Only the bare form of 36 characters is taken; one in braces has 38 and is refused.
  if (length != 36) return Fail(pending, CONVERR_LENGTH_MISMATCH);
  for (int dash : {8, 13, 18, 23})
    if (text[dash] != '-') return Fail(pending, CONVERR_ASSIGNMENT);
  auto hex = [&](int from, int count) {
    uint64_t v = 0;
    for (int k = from; k < from + count; ++k) {
      char c = text[k];
      unsigned d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0;
      v = v << 4 | d;
    }
    return v;
  };
  guid->Data1 = static_cast<uint32_t>(hex(0, 8));
  guid->Data2 = static_cast<uint16_t>(hex(9, 4));
  guid->Data3 = static_cast<uint16_t>(hex(14, 4));
  guid->Data4[0] = static_cast<uint8_t>(hex(19, 2));
  guid->Data4[1] = static_cast<uint8_t>(hex(21, 2));
  // The last eight bytes come from two groups of the text: two from position 19 and these six from
  // position 24, after the dash at 23.
  for (int k = 0; k < 6; ++k) guid->Data4[2 + k] = static_cast<uint8_t>(hex(24 + 2 * k, 2));
  return 0;
}

int GuidToChar(char* target, const SQLGUID& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  // Just the 36 characters are copied, without the terminator, so the target needs 36 bytes and
  // the caller goes by the returned count.
  std::memcpy(target, text, 36);
  return 36;
}

// ---------------------------------------------------------------------------
// Escape texts of parameters.

namespace {

enum class EscapeKind { None, Date, Time, Timestamp };

constexpr int kInvalidDatetimeFormat = 119;  // 22007
constexpr int kDatetimeOverflow = 60;        // 22008

// Reads an unsigned field of one or more digits; false when there is none.
bool ReadField(std::string_view text, size_t* at, int* value) {
  size_t first = *at;
  int64_t v = 0;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
    // A long run of digits sticks at INT32_MAX instead of overflowing. All digits are still
    // consumed, so such a field later fails its range check and not the format check.
    v = std::min<int64_t>(v * 10 + (text[(*at)++] - '0'), INT32_MAX);
  }
  *value = static_cast<int>(v);
  return *at > first;
}
bool Skip(std::string_view text, size_t* at, std::string_view separators) {
  // Takes one separator at most, so "2024--01" fails at the next field.
  if (*at < text.size() && separators.find(text[*at]) != std::string_view::npos) {
    ++*at;
    return true;
  }
  return false;
}
void SkipBlanks(std::string_view text, size_t* at) {
  while (*at < text.size() && text[*at] == ' ') ++*at;
}

// The fields of a date: 0, or the DrvError code of a malformed or
// impossible one.
int ReadDate(std::string_view text, size_t* at, SQL_TIMESTAMP_STRUCT* ts) {
  int year = 0, month = 0, day = 0;
  // The position moves on with each part that is read, and the chain stops at the first one that
  // is missing. The two separators need not be the same.
  if (!ReadField(text, at, &year) || !Skip(text, at, "-/") || !ReadField(text, at, &month) ||
      !Skip(text, at, "-/") || !ReadField(text, at, &day))
    return kInvalidDatetimeFormat;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is checked before it indexes kDays, so the order of these tests matters. February is
  // allowed 29 days in the table and the leap rule then sorts out the rest: 2000-02-29 passes,
  // 1900-02-29 and 2023-02-29 do not.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
      (month == 2 && day == 29 && !leap))
    return kDatetimeOverflow;
  ts->year = static_cast<SQLSMALLINT>(year);
  ts->month = static_cast<SQLUSMALLINT>(month);
  ts->day = static_cast<SQLUSMALLINT>(day);
  return 0;
}
int ReadTime(std::string_view text, size_t* at, SQL_TIMESTAMP_STRUCT* ts) {
  int hour = 0, minute = 0, second = 0;
  if (!ReadField(text, at, &hour) || !Skip(text, at, ":") || !ReadField(text, at, &minute) ||
      !Skip(text, at, ":") || !ReadField(text, at, &second))
    return kInvalidDatetimeFormat;
  // A leap second, written as 60, is refused.
  if (hour > 23 || minute > 59 || second > 59) return kDatetimeOverflow;
  ts->hour = static_cast<SQLUSMALLINT>(hour);
  ts->minute = static_cast<SQLUSMALLINT>(minute);
  ts->second = static_cast<SQLUSMALLINT>(second);
  if (Skip(text, at, ".")) {
    // Billionths: the digits are scaled by their count, nine at most.
    uint32_t fraction = 0;
    int digits = 0;
    // Digits past the ninth are read over and dropped, since the value must still end where the
    // closing quote stands. ".5" becomes 500000000.
    for (; *at < text.size() && text[*at] >= '0' && text[*at] <= '9'; ++*at)
      if (digits < 9) fraction = fraction * 10 + static_cast<uint32_t>(text[*at] - '0'), ++digits;
    for (; digits < 9; ++digits) fraction *= 10;
    ts->fraction = fraction;
  }
  return 0;
}

// The kind of escape the text holds, its fields in *ts. A date, time or
// timestamp escape whose value is malformed or impossible sets *error.
EscapeKind ParseEscape(std::string_view text, SQL_TIMESTAMP_STRUCT* ts, int* error) {
  size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  if (at >= text.size() || text[at] != '{') return EscapeKind::None;
  // The cut also bounds the search for the quote, so a long ordinary text that starts with a brace
  // is not scanned to its end.
  text = text.substr(at + 1, 49);  // at most 49 characters after the brace
  auto starts = [&](std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
      if ((text[i] | 0x20) != prefix[i] && text[i] != prefix[i]) return false;
    return true;
  };
  // The blank is part of the keyword, so "{ts'...'}" is no escape and its text is later copied as
  // it stands.
  EscapeKind kind = starts("ts ") ? EscapeKind::Timestamp
                    : starts("d ") ? EscapeKind::Date
                    : starts("t ") ? EscapeKind::Time : EscapeKind::None;
  if (kind == EscapeKind::None) return kind;
  size_t quote = text.find('\'');
  if (quote == std::string_view::npos) return EscapeKind::None;
  at = quote + 1;
  *ts = SQL_TIMESTAMP_STRUCT{};
  SkipBlanks(text, &at);
  // A time escape skips this step, so *error must be 0 on entry: the following steps go ahead only
  // while it is.
  if (kind != EscapeKind::Time) *error = ReadDate(text, &at, ts);
  if (kind == EscapeKind::Timestamp) SkipBlanks(text, &at);
  if (kind != EscapeKind::Date && *error == 0) *error = ReadTime(text, &at, ts);
  // The value ends at its closing quote (unless the examined text ends first).
  SkipBlanks(text, &at);
  if (*error == 0 && at < text.size() && text[at] != '\'') *error = kInvalidDatetimeFormat;
  return kind;
}

}  // namespace

int ParseDateTimeEscape(void* target, const char* text, SQLLEN length, int32_t targetWidth, int16_t sqlType,
                        int32_t* internalType, int32_t* width, int* pending) {
  std::string_view value(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
  auto copyUnchanged = [&] {
    // The copy is cut to the target's width without a terminator, and a negative width copies
    // nothing. The 0 tells the caller that *internalType and *width were not set.
    std::memcpy(target, value.data(), std::min(value.size(), static_cast<size_t>(std::max(targetWidth, 0))));
    return 0;
  };
  EscapeKind wanted;
  // Type 0 leaves the choice to the escape itself. Types other than dates and times are copied
  // without being examined, so text that merely looks like an escape passes through.
  switch (sqlType) {
    case 0: wanted = EscapeKind::None; break;
    case SQL_DATE: case SQL_TYPE_DATE: wanted = EscapeKind::Date; break;
    case SQL_TIME: case SQL_TYPE_TIME: wanted = EscapeKind::Time; break;
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: wanted = EscapeKind::Timestamp; break;
    default: return copyUnchanged();  // SQL_VARCHAR and every other type
  }
  SQL_TIMESTAMP_STRUCT ts{};
  int error = 0;
  EscapeKind found = ParseEscape(value, &ts, &error);
  if (found == EscapeKind::None) return copyUnchanged();
  if (error != 0) return Fail(pending, error);  // nothing is stored
  // The declared type wins over the keyword: {d '2024-01-05'} for a timestamp parameter is stored
  // as that date at midnight, and a timestamp escape for a date parameter loses its time.
  EscapeKind kind = wanted == EscapeKind::None ? found : wanted;
  int32_t size = kind == EscapeKind::Timestamp ? 16 : 6;
  // A target too small for the structure gets the text instead, cut to its width.
  if (targetWidth < size) return copyUnchanged();
  if (kind == EscapeKind::Date) {
    SQL_DATE_STRUCT date{ts.year, ts.month, ts.day};
    std::memcpy(target, &date, sizeof date);
  } else if (kind == EscapeKind::Time) {
    SQL_TIME_STRUCT time{ts.hour, ts.minute, ts.second};
    std::memcpy(target, &time, sizeof time);
  } else {
    std::memcpy(target, &ts, sizeof ts);
  }
  *internalType = kind == EscapeKind::Date ? DST_DATE : kind == EscapeKind::Time ? DST_TIME : DST_TIMESTAMP;
  *width = size;
  return 1;
}
