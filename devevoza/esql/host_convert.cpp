// Conversions between the runtime's value cells and host variables. Nothing
// here depends on the C locale: numbers are read digit by digit and written
// with std::to_chars and the runtime's decimal routines.
#include "devevoza/esql/host_convert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "devevoza/esql/sqlcode.h"
#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/dbut_numbers.h"
#include "devevoza/support/number_text.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/release.h"
#include "devevoza/support/text.h"

namespace {

// Compared as a double, so a double beyond the float range is refused before the narrowing cast,
// whose result would be undefined there.
constexpr float kFloatMax = 3.4028235e38f;

// A decimal cell on the stack with room for any digit record of the layer.
struct alignas(8) HostDecimal {
  // The capacity is given as the 64 bytes of `more`, so that array has to stay directly behind the
  // cell; reordering the two members or putting one between them would break the digit storage.
  ValueCell cell{};
  uint8_t more[64]{};
  HostDecimal() {
    cell.type = kTypeDecimal;
    cell.capacity = sizeof more;
  }
};

SqlStateCode stateOf(const char* text) { return sqlStateToCode(text); }

// Issues the message, sets the sqlcode and the SQLSTATE; -1.
int hostFail(int message, int sqlcode, const char* state) {
  msgn(message);
  esqlSetSqlcode(sqlcode);
  // A null state skips this call and leaves whatever SQLSTATE stands once the sqlcode has been
  // set.
  if (state) sqlSetState(stateOf(state), kSqlStateForce);
  return -1;
}

// These three return hostFail's -1, so a caller can report and leave in one statement. A caller
// that already got -1 from a converter must pass it on without reporting again, or the message
// would be issued twice.
int outOfRange() { return hostFail(kMsgHostOutOfRange, kSqlcodeOutOfRange, "22003"); }
int incompatible() { return hostFail(kMsgHostIncompatible, kSqlcodeIncompatible, "07006"); }
int invalidText(int message) { return hostFail(message, kSqlcodeInvalidValue, "22005"); }

// A warning, not a failure: it sets only the SQLSTATE, and the caller goes on to store the cut
// value and its indicator.
void truncated() { sqlSetState(stateOf("01004"), kSqlStateForce); }

bool isNumericText(int type) { return type == kHostNumText || type == kHostNumText3; }
bool isIntegerHost(int type) { return type == kHostInt || type == kHostSmallInt; }
// Tests a range of type codes, so the float host types must stay contiguous. Whether the variable
// is a float or a double is decided by its length, not by its type.
bool isFloatHost(int type) { return type >= kHostFloat && type <= kHostDouble; }

bool sqlCompliant() { return drargs().sqlCompliance != 0; }

int32_t cellInt(const ValueCell* cell) { return cellGet<int32_t>(cell); }

// Writes a text (length n) into a character host of length L: cut with
// 01004 and the full length as indicator, or copied with the indicator 0.
int putHostText(const char* text, size_t n, const HostVar& host, const HostIndicator& indicator,
                bool pad) {
  // The host length excludes the terminator, so the buffer holds length + 1 bytes. With length 5,
  // the text ABCDEFG is stored as ABCDE plus a terminator at offset 5, and the indicator receives
  // 7.
  if (host.length <= 0) return outOfRange();
  char* out = static_cast<char*>(host.data);
  size_t room = static_cast<size_t>(host.length);
  if (n > room) {
    std::memcpy(out, text, room);
    out[room] = '\0';
    truncated();
    return esqlSetIndicator(indicator, static_cast<int32_t>(n));
  }
  std::memcpy(out, text, n);
  out[n] = '\0';
  // Blanks overwrite the terminator just written at n, so a new one goes behind the full width.
  if (pad) {
    std::memset(out + n, ' ', room - n);
    out[room] = '\0';
  }
  return esqlSetIndicator(indicator, 0);
}

// Stores a 32-bit value into a host integer of 4 or 2 bytes.
int putHostInt(int64_t value, void* out, int bytes) {
  // The value arrives in 64 bits so that the range test sees it before any narrowing. Widths other
  // than 2 take the 4-byte path, so callers check the length first. The copy goes through memcpy
  // because host data need not be aligned.
  if (bytes == 2) {
    if (value < INT16_MIN || value > INT16_MAX) return outOfRange();
    int16_t small = static_cast<int16_t>(value);
    std::memcpy(out, &small, sizeof small);
    return 0;
  }
  if (value < INT32_MIN || value > INT32_MAX) return outOfRange();
  int32_t word = static_cast<int32_t>(value);
  std::memcpy(out, &word, sizeof word);
  return 0;
}

int putHostReal(double value, void* out, int bytes) {
  if (bytes == 4) {
    if (std::fabs(value) > kFloatMax) return outOfRange();
    float single = static_cast<float>(value);
    std::memcpy(out, &single, sizeof single);
    return 0;
  }
  std::memcpy(out, &value, sizeof value);
  return 0;
}

double readHostReal(const HostVar& host) {
  // Anything but 4 is read as 8 bytes; the caller has to have admitted only those two lengths.
  if (host.length == 4) {
    float single;
    std::memcpy(&single, host.data, sizeof single);
    return single;
  }
  double value;
  std::memcpy(&value, host.data, sizeof value);
  return value;
}

// The host lengths each host type takes, checked before a conversion.
int checkOutputHost(const HostVar& host) {
  auto refuse = [](int message) { return hostFail(message, kSqlcodeHostUnusable, nullptr); };
  // Length 0 passes here and is refused later, by the writers, as out of range.
  if (host.type == kHostChar) return host.length < 0 ? refuse(kMsgHostCharLength) : 0;
  // The three extra bytes are for the sign, the point and the terminator: with precision 5 and
  // scale 2, "-123.45" takes seven characters and its terminator, so the length must be at least
  // 8.
  if (isNumericText(host.type))
    return host.precision < 1 || host.scale < 0 || host.scale > host.precision ||
                   host.length < host.precision + 3
               ? refuse(kMsgHostCharLength)
               : 0;
  if (isIntegerHost(host.type))
    return host.length == 2 || host.length == 4 ? 0 : refuse(kMsgHostIntOutLength);
  if (isFloatHost(host.type))
    return host.length == 4 || host.length == 8 ? 0 : refuse(kMsgHostFloatOutLength);
  if (host.type == kHostLogical) return host.length == 1 ? 0 : refuse(kMsgHostCharLength);
  if (host.type == kHostDate) return host.length == kHostDateLength ? 0 : refuse(kMsgHostCharLength);
  return incompatible();
}

// ---- Digit strings ---------------------------------------------------------------

// A parsed number as a digit string with the point after `integerDigits`.
struct Digits {
  // Zero is an empty digit string, though the sign may still be set. "12.5" becomes 125 with two
  // integer digits; "5e-3" becomes 005 with none, so after reading, integerDigits is not negative
  // and not above the number of digits.
  bool negative = false;
  std::string digits;  // '0'..'9'
  int integerDigits = 0;
  bool tiny = false;  // below 1e-400: zero for a real or an integer
};

// The integer part of a digit string (count digits, scale of them fraction
// digits), rounded half away from zero; -1 outside -limit-1 .. limit.
int decIntegerPart(const uint8_t* digits, int count, int scale, bool negative, int64_t limit,
                   int64_t* out) {
  int64_t value = 0;
  // Negative when a decimal has dropped the zeros behind its point: the digit 5 with scale 2 gives
  // -1, so the loop does not run and the rounding digit below counts as 0, which makes 0.05 zero.
  int integerDigits = count - scale;
  for (int i = 0; i < integerDigits; ++i) {
    value = value * 10 + digits[i];
    // Stopping here keeps the 64-bit value from overflowing on long digit strings. One above the
    // limit is let through because it is valid when negative: for two bytes, 32768 passes here and
    // becomes -32768, while the positive number fails the final test.
    if (value > limit + 1) return -1;
  }
  int first = integerDigits >= 0 && integerDigits < count ? digits[integerDigits] : 0;
  // Only the first fraction digit decides, and the sign is applied afterwards, so 12.5 gives 13
  // and -12.5 gives -13. Rounding comes before the last range test because 32767.5 rounds out of a
  // two-byte integer.
  if (first >= 5) ++value;
  if (negative) value = -value;
  if (value > limit || value < -limit - 1) return -1;
  *out = value;
  return 0;
}

// The header bytes of a decimal the converters only read.
bool decNegative(const ValueCell* decimal) { return decimal->value[0] == 0; }
int decDigitCount(const ValueCell* decimal) { return decimal->value[1]; }
int decFractionDigits(const ValueCell* decimal) { return decimal->value[2]; }

// The nearest double of a decimal, read from its digits (exactly rounded,
// whatever the digit count).
double decimalAsDouble(const ValueCell* decimal) {
  // Builds a text such as 12345e-2 for 123.45 and lets from_chars round once; dividing by a power
  // of ten would round a second time.
  std::string text = decNegative(decimal) ? "-" : "";
  for (int i = 0; i < decDigitCount(decimal); ++i) text += static_cast<char>('0' + decDigits(decimal)[i]);
  // A zero decimal may hold no digits, and from_chars needs at least one before the exponent.
  if (decDigitCount(decimal) == 0) text += '0';
  text += "e-" + std::to_string(decFractionDigits(decimal));
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

int decToInt(const ValueCell* decimal, int64_t* out, int bytes) {
  // The result is limited to the target's width here, but nothing is reported; the caller turns -1
  // into the message.
  int64_t limit = bytes == 2 ? INT16_MAX : INT32_MAX;
  return decIntegerPart(decDigits(decimal), decDigitCount(decimal), decFractionDigits(decimal),
                        decNegative(decimal), limit, out);
}

bool decIsZeroOrOne(const ValueCell* decimal, int32_t* out) {
  int64_t value = 0;
  const uint8_t* digits = decDigits(decimal);
  int count = decDigitCount(decimal), scale = decFractionDigits(decimal);
  // A fraction is refused, not rounded: 1.00 passes, while 0.6 and 1.01 fail. The lower bound of 0
  // covers decimals whose scale exceeds their digit count.
  for (int i = std::max(0, count - scale); i < count; ++i)
    if (digits[i] != 0) return false;
  // Passes the integer digits alone with scale 0, so no rounding takes place.
  if (decIntegerPart(digits, std::max(0, count - scale), 0, decNegative(decimal),
                     INT32_MAX, &value) != 0)
    return false;
  if (value != 0 && value != 1) return false;
  *out = static_cast<int32_t>(value);
  return true;
}

// A fixed set instead of isspace, which would follow the C locale. A carriage return is not in it
// and makes a number text bad.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Reads the number text into a digit string; 0, 1 bad text, 2 out of range.
int readNumber(const char* text, size_t length, Digits* number) {
  size_t i = 0;
  while (i < length && isBlank(text[i])) ++i;
  if (i < length && (text[i] == '+' || text[i] == '-')) number->negative = text[i++] == '-';
  std::string integer, fraction;
  while (i < length && text[i] >= '0' && text[i] <= '9') integer += text[i++];
  bool point = i < length && text[i] == '.';
  if (point) {
    ++i;
    while (i < length && text[i] >= '0' && text[i] <= '9') fraction += text[i++];
  }
  // One digit on either side of the point is enough: "5." and ".5" are numbers, while a lone
  // point, a lone sign and a blank text are bad text.
  if (integer.empty() && fraction.empty()) return 1;
  long exponent = 0;
  if (i < length && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    size_t start = i;
    while (i < length && text[i] >= '0' && text[i] <= '9') {
      // The exponent stops growing at six digits so that it cannot overflow, but the remaining
      // digits are still consumed; otherwise they would be taken for trailing garbage.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (i == start) return 1;
    if (negativeExponent) exponent = -exponent;
  }
  while (i < length && isBlank(text[i])) ++i;
  // A terminator inside the length ends the number, and what follows it is ignored.
  if (i < length && text[i] != '\0') return 1;
  // Drop the leading zeros of the integer part; a shift beyond any result's
  // reach is out of range rather than a string of a hundred thousand zeros.
  size_t lead = integer.find_first_not_of('0');
  integer.erase(0, lead == std::string::npos ? integer.size() : lead);
  std::string all = integer + fraction;
  // The exponent only moves the point: "0012.5e1" has the digits 125 and 2 + 1 = 3 integer digits,
  // which is 125.
  long integerDigits = static_cast<long>(integer.size()) + exponent;
  // Tested before the range checks so that a zero with a huge exponent, such as 0e99999, reads as
  // zero and not as out of range.
  if (all.find_first_not_of('0') == std::string::npos) {
    number->digits.clear();
    number->integerDigits = 0;
    return 0;
  }
  if (integerDigits > 400) return 2;
  if (integerDigits < -400) {
    number->digits.clear();
    number->integerDigits = 0;
    number->tiny = true;
    return 0;
  }
  // A point to the left of the digits is expressed with zeros: "5e-3" has -2 integer digits, so
  // two zeros go in front and the count becomes 0.
  if (integerDigits < 0) {
    all.insert(0, static_cast<size_t>(-integerDigits), '0');
    integerDigits = 0;
  }
  // Makes the digits reach the point: "12e3" becomes 12000 with five integer digits.
  if (static_cast<long>(all.size()) < integerDigits) all.append(integerDigits - all.size(), '0');
  // Leading zeros moved in front of the point by a negative exponent.
  while (integerDigits > 0 && !all.empty() && all[0] == '0') {
    // "0.05e2" arrives as 05 with two integer digits and leaves as 5 with one. Left in place, such
    // zeros would inflate integerDigits, by which esqlParseNumber refuses numbers too long for an
    // integer.
    all.erase(0, 1);
    --integerDigits;
  }
  number->digits = all;
  number->integerDigits = static_cast<int>(integerDigits);
  return 0;
}

}  // namespace

int esqlSetIndicator(const HostIndicator& indicator, int32_t value) {
  // The plain pointer takes precedence over the host variable, and having neither counts as
  // success. The value is -1 for an unknown value, 0 for a complete one and the full length for a
  // cut one.
  if (indicator.plain) {
    *indicator.plain = value;
    return 0;
  }
  const HostVar* var = indicator.var;
  if (!var) return 0;
  if (isIntegerHost(var->type) && (var->length == 2 || var->length == 4))
    return putHostInt(value, var->data, var->length);
  if (isFloatHost(var->type) && (var->length == 4 || var->length == 8))
    return putHostReal(value, var->data, var->length);
  if (isNumericText(var->type)) {
    HostDecimal decimal;
    esqlLongToDec(value, &decimal.cell);
    // The empty indicator ends the recursion, since esqlDecToHostChar sets an indicator itself.
    return esqlDecToHostChar(&decimal.cell, static_cast<char*>(var->data), var->precision,
                             var->scale, false, HostIndicator{});
  }
  return hostFail(kMsgHostIndicatorType, kSqlcodeHostUnusable, "07006");
}

int esqlParseNumber(const char* text, size_t length, const NumberWanted& wanted, int badMessage) {
  Digits number;
  int read = readNumber(text, length, &number);
  // The caller's message is used only for malformed text; a well-formed number that does not fit
  // reports out of range instead.
  if (read == 1) return invalidText(badMessage);
  if (read == 2) return outOfRange();
  int count = static_cast<int>(number.digits.size());
  int fractionDigits = count - number.integerDigits;
  // The targets are independent: each non-null pointer in `wanted` is filled from the same digits,
  // in the order decimal, real, integer. A failure in a later one leaves the earlier ones already
  // written.
  if (wanted.decimal) {
    if (number.tiny) return outOfRange();
    // Trailing zeros of the fraction carry nothing.
    while (fractionDigits > 0 && number.digits[count - 1] == '0') {
      --count;
      --fractionDigits;
    }
    // Checked after the trimming, so 1.500 counts as two digits with one fraction digit, and zeros
    // at the end of a long fraction do not cause a refusal.
    if (count > kDecMaxDigits || fractionDigits > 15) return outOfRange();
    uint8_t digits[kDecMaxDigits];
    for (int i = 0; i < count; ++i) digits[i] = static_cast<uint8_t>(number.digits[i] - '0');
    // A zero has no digits left and is stored without its minus sign.
    if (!decSet(wanted.decimal, number.negative && count > 0, digits, count, fractionDigits))
      return outOfRange();
    // Undoes the trimming so that the other targets see the full digit string.
    count = static_cast<int>(number.digits.size());
    fractionDigits = count - number.integerDigits;
  }
  if (wanted.real) {
    // Rewritten as digits and exponent, -12.5 becoming "-125e-1", because from_chars accepts
    // neither leading blanks nor a plus sign.
    std::string canonical = (number.negative ? "-" : "") + (count ? number.digits : "0") + "e" +
                            std::to_string(-fractionDigits);
    double value = 0;
    auto [end, error] = std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
    // The same error stands for too large and too small, and the integer digits tell them apart:
    // 1e350 has some and is refused, 1e-350 has none and becomes zero.
    if (error == std::errc::result_out_of_range) {
      if (number.integerDigits > 0) return outOfRange();
      value = 0;  // below the smallest double: zero
    }
    if (wanted.single && std::fabs(value) > kFloatMax) return outOfRange();
    *wanted.real = value;
  }
  if (wanted.integer) {
    uint8_t digits[512];
    for (int i = 0; i < count && i < 512; ++i) digits[i] = static_cast<uint8_t>(number.digits[i] - '0');
    int64_t value = 0;
    int64_t limit = wanted.integerBytes == 2 ? INT16_MAX : INT32_MAX;
    // The integer digits and at most one fraction digit are enough for rounding: "2.49" passes the
    // digits 24 with scale 1 and gives 2.
    int used = std::min(count, number.integerDigits + 1);
    if (number.integerDigits > 11 ||
        decIntegerPart(digits, used, used - number.integerDigits, number.negative, limit, &value) != 0)
      return outOfRange();
    // The result can be ignored because the value was already held to the same limit.
    putHostInt(value, wanted.integer, wanted.integerBytes);
  }
  // Success returns the number of integer digits, which is 0 for 0.5 or zero, so callers must test
  // for a negative result and not for nonzero.
  return number.integerDigits;
}

int esqlDecToHostChar(const ValueCell* decimal, char* out, int width, int scale, bool charHost,
                      const HostIndicator& indicator) {
  const bool negative = decNegative(decimal);
  const int fraction = decFractionDigits(decimal);
  // A stored decimal may drop the zeros between its point and its first
  // digit (0.05 as the digit 5 with two fraction digits): put them back.
  const int stored = decDigitCount(decimal);
  const int total = std::max(stored, fraction);
  if (total > kDecMaxDigits) return outOfRange();
  uint8_t digits[kDecMaxDigits];
  std::memset(digits, 0, total - stored);
  std::memcpy(digits + (total - stored), decDigits(decimal), stored);
  const int integer = total - fraction;
  // w is the number of digits that may be written and s the number of fraction digits; both grow
  // below when the sign or the point turns out not to be needed.
  int w = width, s = scale;
  bool extra = false;
  // A character host passes its length less two, for sign and point. Without a sign that place can
  // hold a digit: length 5 allows three digits for a negative number and four for others.
  if (charHost && !negative) {
    ++w;
    ++s;
  }
  // An integer part that is one digit too long may use the place of the point: with length 5,
  // 12345 has w = 4 and fits once w is 5. The second condition lets a zero into a character host
  // of length 1 as "0".
  if (integer > w || (total == 0 && w == 0)) {
    ++w;
    ++s;
    extra = true;
  }
  if (w < 0 || s < 0 || (w == 0 && !(charHost && !extra))) return outOfRange();

  int drop = 0;
  // Only fraction digits may be dropped. If that would not be enough, nothing is dropped here and
  // the integer part is refused further down.
  if (total > w) drop = total - w > fraction ? 0 : total - w;
  if (fraction > s) drop = std::max(drop, fraction - s);

  uint8_t kept[kDecMaxDigits + 2];
  int keptCount = total - drop, keptFraction = fraction - drop;
  std::memcpy(kept, digits, keptCount);
  if (drop > 0) {
    int first = digits[keptCount];
    // Runs also when no digit is kept, so that one digit remains to print: with scale 0, 0.3
    // becomes 0 and 0.5 becomes 1.
    if (first >= 5 || keptCount == 0) {
      int i = keptCount - 1;
      while (i >= 0 && kept[i] == 9) kept[i--] = 0;
      if (i >= 0) {
        ++kept[i];
      } else {
        // A carry out of the first digit: a new leading digit.
        bool filled = keptCount == w;
        std::memmove(kept + 1, kept, keptCount);
        kept[0] = keptCount == 0 && first < 5 ? 0 : 1;
        ++keptCount;
        // The rounded number has no fraction and so no point, whose place takes the new digit:
        // 99.6 in a character host of length 3 becomes 100.
        if (charHost && !extra && keptFraction == 0 && filled) {
          ++w;
          ++s;
        } else if (keptFraction > 0 && filled) {
          // The new leading digit pushes out the last fraction digit, which is 0 after the carry:
          // 99.996 with precision 4 and scale 2 becomes 100.0.
          --keptCount;
          --keptFraction;
        }
      }
    }
  }
  const int keptInteger = keptCount - keptFraction;
  if (keptInteger > w) return outOfRange();

  std::string text = negative ? "-" : "";
  int room = w - keptCount;
  for (int i = 0; i < keptInteger; ++i) text += static_cast<char>('0' + kept[i]);
  // The leading zero and the added ".0" are written only when digit places are left: with
  // precision 5 and scale 2, 12 becomes "12.0", while 0.5 with precision 1 and scale 1 becomes
  // ".5".
  if (keptInteger == 0 && room > 0) {
    text += '0';
    --room;
  }
  if (s > 0 && (keptFraction > 0 || room > 0)) {
    text += '.';
    for (int i = keptInteger; i < keptCount; ++i) text += static_cast<char>('0' + kept[i]);
    if (keptFraction == 0) text += '0';
  }
  // A character host holds width + 2 characters, a numeric-text host
  // width + 2 and its terminator.
  if (static_cast<int>(text.size()) > width + 2) return outOfRange();
  std::memcpy(out, text.c_str(), text.size() + 1);
  // A character host reports lost digits: 123.456 at length 5 is stored as 123.5 with 01004 and
  // the indicator 7, the length with all digits and the point. In a numeric-text host the rounding
  // is silent and the indicator is 0.
  if (charHost && drop > 0) {
    truncated();
    return esqlSetIndicator(indicator, (negative ? 1 : 0) + total + (fraction > 0 ? 1 : 0));
  }
  return esqlSetIndicator(indicator, 0);
}

int esqlDecToHostInt(const ValueCell* decimal, void* out, int bytes) {
  int64_t value = 0;
  if (decToInt(decimal, &value, bytes) != 0) return outOfRange();
  return putHostInt(value, out, bytes);
}

int esqlHostRealToLong(double value, int32_t* out) {
  // Written as a negated range test so that a NaN, which fails both comparisons, is refused too.
  // It comes before rounding, so 2147483647.2 is out of range although it would round down to a
  // valid integer.
  if (!(value <= 2147483647.0 && value >= -2147483648.0)) return outOfRange();
  double whole = std::trunc(value);
  // Half goes away from zero, as in decIntegerPart: 2.5 gives 3 and -2.5 gives -3.
  if (std::fabs(value - whole) >= 0.5) whole += value < 0 ? -1 : 1;
  if (whole > 2147483647.0 || whole < -2147483648.0) return outOfRange();
  *out = static_cast<int32_t>(whole);
  return 0;
}

int esqlHostIntToLong(const void* data, int length, int32_t* out) {
  if (length == 2) {
    int16_t small;
    std::memcpy(&small, data, sizeof small);
    *out = small;
    return 0;
  }
  if (length == 4) {
    std::memcpy(out, data, sizeof *out);
    return 0;
  }
  return hostFail(kMsgHostIntInLength, kSqlcodeInputRefused, nullptr);
}

void esqlLongToDec(int32_t value, ValueCell* cell) {
  uint8_t digits[10];
  int count = 0;
  // Negated in unsigned arithmetic because the smallest 32-bit integer has no positive counterpart
  // and negating it as signed would overflow.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  char text[12];
  auto end = std::to_chars(text, text + sizeof text, magnitude).ptr;
  // Zero is stored with no digits, the same form esqlParseNumber gives it.
  if (magnitude != 0)
    for (const char* p = text; p < end; ++p) digits[count++] = static_cast<uint8_t>(*p - '0');
  decSet(cell, value < 0, digits, count, 0);
}

int esqlDoubleToDec(double value, ValueCell* cell) {
  if (!std::isfinite(value)) return outOfRange();
  double magnitude = std::fabs(value);
  char text[400];
  auto whole = std::to_chars(text, text + sizeof text, std::floor(magnitude), std::chars_format::fixed, 0);
  // Below one, the floor prints as a single "0", which is not counted as an integer digit.
  int integerDigits = magnitude < 1 ? 0 : static_cast<int>(whole.ptr - text);
  if (integerDigits > 51) return outOfRange();
  int fraction = sqlCompliant() ? 15 : 10;
  // Large values give up fraction digits so that integer and fraction together stay within the
  // decimal's digit limit.
  fraction = std::max(0, std::min(fraction, kDecMaxDigits - integerDigits));
  // One digit more than kept, so that decRound rounds half away from zero.
  auto written = std::to_chars(text, text + sizeof text, magnitude, std::chars_format::fixed, fraction + 1);
  uint8_t digits[kDecMaxDigits + 64];
  int count = 0;
  for (const char* p = text; p < written.ptr; ++p)
    if (*p >= '0' && *p <= '9' && count < static_cast<int>(sizeof digits))
      digits[count++] = static_cast<uint8_t>(*p - '0');
  // Drops zeros in front of the point only. 0.05 prints as 0.05 followed by zeros: its leading 0
  // goes, but the zero behind the point has to stay, as the scale counts it.
  int skip = 0;
  while (skip < count - (fraction + 1) && digits[skip] == 0) ++skip;
  // Checked before decSet because the cell belongs to the caller and may have less room than the
  // digits need, the extra rounding digit included.
  if (count - skip > decRoom(cell)) {
    msgn(kMsgFloatDigitsTooMany);
    esqlSetSqlcode(kSqlcodeOutOfRange);
    return -1;
  }
  decSet(cell, value < 0, digits + skip, count - skip, fraction + 1);
  if (decRound(cell, fraction) != 0) return outOfRange();
  return 0;
}

int esqlDoubleToText(double value, char* out, size_t size) {
  HostDecimal decimal;
  if (esqlDoubleToDec(value, &decimal.cell) != 0) return -1;
  ValueCell* cell = &decimal.cell;
  int total = decCount(cell), fraction = decScale(cell);
  std::string text = decSign(cell) == 0 ? "-" : "";
  for (int i = 0; i < total - fraction; ++i) text += static_cast<char>('0' + decDigits(cell)[i]);
  // There is at least one digit on each side of the point, so a value without an integer part
  // starts with "0." and one without a fraction ends in ".0".
  if (total - fraction <= 0) text += '0';
  text += '.';
  for (int i = std::max(0, total - fraction); i < total; ++i) text += static_cast<char>('0' + decDigits(cell)[i]);
  if (fraction == 0) text += '0';
  if (text.size() + 1 > size) return outOfRange();
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}

// ---- Dates ----------------------------------------------------------------------

namespace {

// The date text in the session's order, formatted with the century setting
// at 1500 (the releases from 9.1A on; 9.0B keeps the setting as it stands).
// A text with a two-digit year is rebuilt with the date's own four-digit
// year: widening it with the current century would move a date of another
// century (1581 shown as 2081), so the year is taken from the date itself.
std::string dateHostText(int32_t day) {
  char text[16];
  // A reference into the session's shared parameters: the change is visible everywhere until it is
  // put back, so the restore directly follows the formatting and precedes every return.
  int& century = drargs().centuryYear;
  bool widen = std::strcmp(rtRelease().version, "9.0B") != 0;
  int saved = century;
  if (widen) century = 1500;
  valFormatDate(day, text);
  century = saved;
  std::string out = text;
  DbutDate date{0, 0, 0, 'g'};
  // Eight characters mean two-digit fields throughout, as in 12/31/81. Any other length, or a day
  // that cannot be split into a date, returns the text as formatted.
  if (out.size() != 8 || dbut_utLongToDate(day, &date) != 0) return out;
  std::string rebuilt;
  size_t field = 0;
  for (char part : drargs().dateOrder) {
    if (part == 'y') {
      char year[8];
      char* end = utFormatNum(year, date.year, 4);
      rebuilt.append(year, end ? end : year);
    } else {
      // Each field is two characters and a separator, so field k starts at 3k. With the order m,
      // d, y, the text 12/31/81 for a date in 1581 becomes 12/31/1581.
      rebuilt += out.substr(field * 3, 2);
    }
    rebuilt += '/';
    ++field;
  }
  rebuilt.pop_back();
  return rebuilt;
}

}  // namespace

int esqlDateToHostChar(int32_t day, const HostVar& host, const HostIndicator& indicator) {
  std::string text = dateHostText(day);
  if (text.size() >= kHostDateLength) return invalidText(kMsgHostBadDate);
  HostVar target = host;
  // A date host's length includes the terminator, while putHostText expects it without; passing it
  // unchanged would let the terminator land one byte past the variable.
  if (host.type == kHostDate) target.length = kHostDateLength - 1;
  return putHostText(text.data(), text.size(), target, indicator, false);
}

// ---- Output -------------------------------------------------------------------------

int esqlValToHostChar(const ValueCell* value, const HostVar& host, const HostIndicator& indicator) {
  const char* text = reinterpret_cast<const char*>(value->value);
  // A negative length is treated as an empty text, since the conversion to size_t would turn it
  // into a huge one.
  size_t n = static_cast<size_t>(std::max<int16_t>(value->length, 0));
  if (isNumericText(host.type)) {
    HostDecimal decimal;
    NumberWanted wanted;
    wanted.decimal = &decimal.cell;
    // The text goes through a decimal so that the host receives normal form: " 12.50" with
    // precision 5 and scale 2 is stored as "12.5".
    if (esqlParseNumber(text, n, wanted, kMsgHostBadInteger) < 0) return -1;
    return esqlDecToHostChar(&decimal.cell, static_cast<char*>(host.data), host.precision,
                             host.scale, false, indicator);
  }
  // Only under SQL compliance is a short text blank-padded to the host length.
  return putHostText(text, n, host, indicator, sqlCompliant());
}

namespace {

// The character value's text and length.
const char* cellText(const ValueCell* value, size_t* n) {
  *n = static_cast<size_t>(std::max<int16_t>(value->length, 0));
  return reinterpret_cast<const char*>(value->value);
}

int charToHost(const ValueCell* value, const HostVar& host, const HostIndicator& indicator) {
  size_t n;
  const char* text = cellText(value, &n);
  if (host.type == kHostChar || isNumericText(host.type)) return esqlValToHostChar(value, host, indicator);
  NumberWanted wanted;
  if (isIntegerHost(host.type)) {
    wanted.integer = host.data;
    wanted.integerBytes = host.length;
    return esqlParseNumber(text, n, wanted, kMsgHostBadInteger) < 0 ? -1 : esqlSetIndicator(indicator, 0);
  }
  if (isFloatHost(host.type)) {
    // Parsed into a double first, as the host may be four bytes wide; `single` makes the parser
    // apply the float range.
    double real = 0;
    wanted.real = &real;
    wanted.single = host.length == 4;
    if (esqlParseNumber(text, n, wanted, kMsgHostBadFloat) < 0) return -1;
    return putHostReal(real, host.data, host.length) != 0 ? -1 : esqlSetIndicator(indicator, 0);
  }
  if (host.type == kHostLogical) {
    int32_t flag = 0;
    // Read as an integer and therefore rounded before the test, so the text "0.6" counts as 1,
    // unlike a decimal cell of 0.6, which decimalToHost refuses.
    wanted.integer = &flag;
    if (esqlParseNumber(text, n, wanted, kMsgHostBadLogical) < 0) return -1;
    if (flag != 0 && flag != 1) return outOfRange();
    *static_cast<uint8_t*>(host.data) = static_cast<uint8_t>(flag);
    return esqlSetIndicator(indicator, 0);
  }
  // A date host: the text must read as a date.
  alignas(8) ValueCell date{};
  date.type = kTypeDate;
  // The date reader takes a terminated string, while the cell's text is given by its length. A
  // text that reads without error but yields no value is refused as well.
  std::string copy(text, n);
  if (valDateFromString(&date, copy.c_str()) != 0 || !valHasValue(&date))
    return invalidText(kMsgHostBadDate);
  return esqlDateToHostChar(cellInt(&date), host, indicator);
}

int dateToHost(const ValueCell* value, const HostVar& host, const HostIndicator& indicator) {
  if (host.type != kHostChar && host.type != kHostDate) return incompatible();
  return esqlDateToHostChar(cellInt(value), host, indicator);
}

// A 32-bit value (logical, integer, recid) to any host but a date host.
int intToHost(int32_t number, bool logical, const HostVar& host, const HostIndicator& indicator) {
  if (host.type == kHostDate) return incompatible();
  if (host.type == kHostChar) {
    char text[12];
    size_t n = static_cast<size_t>(std::to_chars(text, text + sizeof text, number).ptr - text);
    // A number is refused where a text would be cut: 1234 in a host of length 3 would otherwise
    // read as 123.
    if (host.length <= 0 || n > static_cast<size_t>(host.length)) return outOfRange();
    return putHostText(text, n, host, indicator, false);
  }
  if (isNumericText(host.type)) {
    if (logical) {
      // Copies the digit with its terminator; precision and scale play no part for a logical.
      std::memcpy(host.data, number ? "1" : "0", 2);
      return esqlSetIndicator(indicator, 0);
    }
    HostDecimal decimal;
    esqlLongToDec(number, &decimal.cell);
    return esqlDecToHostChar(&decimal.cell, static_cast<char*>(host.data), host.precision,
                             host.scale, false, indicator);
  }
  int status = 0;
  if (isIntegerHost(host.type)) status = putHostInt(number, host.data, host.length);
  if (isFloatHost(host.type)) status = putHostReal(number, host.data, host.length);
  if (host.type == kHostLogical) {
    if (number != 0 && number != 1) return outOfRange();
    *static_cast<uint8_t*>(host.data) = static_cast<uint8_t>(number);
  }
  return status != 0 ? -1 : esqlSetIndicator(indicator, 0);
}

int decimalToHost(const ValueCell* value, const HostVar& host, const HostIndicator& indicator) {
  char* out = static_cast<char*>(host.data);
  if (host.type == kHostDate) return incompatible();
  // Two places are held back for sign and point, and esqlDecToHostChar gives them back when they
  // are not needed. The scale equals the width, so only the room limits the fraction.
  if (host.type == kHostChar) return esqlDecToHostChar(value, out, host.length - 2, host.length - 2, true, indicator);
  if (isNumericText(host.type))
    return esqlDecToHostChar(value, out, host.precision, host.scale, false, indicator);
  if (isIntegerHost(host.type))
    return esqlDecToHostInt(value, host.data, host.length) != 0 ? -1 : esqlSetIndicator(indicator, 0);
  if (isFloatHost(host.type))
    return putHostReal(decimalAsDouble(value), host.data, host.length) != 0 ? -1 : esqlSetIndicator(indicator, 0);
  // Only a logical host is left here, because checkOutputHost has turned away unknown types.
  int32_t flag = 0;
  if (!decIsZeroOrOne(value, &flag)) return outOfRange();
  *static_cast<uint8_t*>(host.data) = static_cast<uint8_t>(flag);
  return esqlSetIndicator(indicator, 0);
}

}  // namespace

int esqlValueToHost(const ValueCell* value, const HostVar& host, const HostIndicator& indicator) {
  // Handled before the host is checked, so an unknown value needs only an indicator and leaves the
  // host data untouched. Without an indicator the sqlcode is set but no message is issued.
  if (!valHasValue(value)) {
    if (!indicator.present()) {
      esqlSetSqlcode(kSqlcodeUnknownNoIndicator);
      return -1;
    }
    return esqlSetIndicator(indicator, -1);
  }
  if (checkOutputHost(host) != 0) return -1;
  switch (value->type) {
    case kTypeCharacter:
      return charToHost(value, host, indicator);
    case kTypeDate:
      return dateToHost(value, host, indicator);
    case kTypeLogical:
      if (host.type == kHostChar && host.length < 1) return outOfRange();
      return intToHost(cellInt(value) != 0, true, host, indicator);
    case kTypeInteger:
    case kTypeRecid:
      return intToHost(cellInt(value), false, host, indicator);
    case kTypeDecimal:
      return decimalToHost(value, host, indicator);
    default:
      return incompatible();
  }
}

// ---- Input -------------------------------------------------------------------------

namespace {

// The host text up to its terminator, which must lie within the host
// length; -1 after 2231 (22024).
int hostText(const HostVar& host, std::string* text) {
  if (host.length <= 0) return hostFail(kMsgHostCharLength, kSqlcodeInputRefused, nullptr);
  const char* data = static_cast<const char*>(host.data);
  // The search is bounded by the host length, so an unterminated variable is reported and not read
  // past its end. A terminator in the first byte gives an empty text, which is accepted.
  const void* end = std::memchr(data, '\0', static_cast<size_t>(host.length));
  if (!end) return hostFail(kMsgHostNoTerminator, kSqlcodeInputRefused, "22024");
  text->assign(data, static_cast<const char*>(end));
  return 0;
}

int putText(ValueCell* cell, const std::string& text) {
  if (!valPutText(cell, text.data(), text.size())) return outOfRange();
  return 0;
}

int putFlag(ValueCell* cell, int64_t flag) {
  if (flag != 0 && flag != 1) return outOfRange();
  cellSetScalar(cell, kTypeLogical, static_cast<int32_t>(flag));
  return 0;
}

// Builds the cell from a text of a character, numeric-text or date host.
int textToValue(ValueCell* cell, const std::string& text, const HostVar& host) {
  NumberWanted wanted;
  switch (cell->type) {
    case kTypeCharacter:
      return putText(cell, text);
    case kTypeDate: {
      if (isNumericText(host.type)) return incompatible();
      if (valDateFromString(cell, text.c_str()) != 0 || !valHasValue(cell))
        return invalidText(kMsgHostBadDate);
      return 0;
    }
    case kTypeLogical: {
      int32_t flag = 0;
      wanted.integer = &flag;
      if (esqlParseNumber(text.data(), text.size(), wanted, kMsgHostBadLogical) < 0) return -1;
      return putFlag(cell, flag);
    }
    case kTypeInteger:
    case kTypeRecid: {
      int32_t number = 0;
      wanted.integer = &number;
      if (esqlParseNumber(text.data(), text.size(), wanted, kMsgHostBadInteger) < 0) return -1;
      cellSetScalar(cell, static_cast<ValueType>(cell->type), number);
      return 0;
    }
    case kTypeDecimal:
      wanted.decimal = cell;
      if (esqlParseNumber(text.data(), text.size(), wanted, kMsgHostBadInteger) < 0) return -1;
      // The scale comes from the host description, for character hosts as well, so the parsed
      // fraction is rounded to that many digits.
      return decRound(cell, host.scale) != 0 ? outOfRange() : 0;
    default:
      return incompatible();
  }
}

int numberToValue(ValueCell* cell, int32_t number) {
  switch (cell->type) {
    case kTypeCharacter: {
      char text[12];
      return putText(cell, std::string(text, std::to_chars(text, text + sizeof text, number).ptr));
    }
    case kTypeLogical:
      return putFlag(cell, number);
    case kTypeInteger:
    case kTypeRecid:
      cellSetScalar(cell, static_cast<ValueType>(cell->type), number);
      return 0;
    case kTypeDecimal:
      esqlLongToDec(number, cell);
      return 0;
    default:
      return incompatible();
  }
}

int realToValue(ValueCell* cell, double real) {
  switch (cell->type) {
    case kTypeCharacter: {
      char text[kDecTextSize];
      if (esqlDoubleToText(real, text, sizeof text) != 0) return -1;
      return putText(cell, text);
    }
    case kTypeLogical:
      // Compared exactly, without rounding: 0.9999 is refused, and so is a NaN.
      return real == 0.0 || real == 1.0 ? putFlag(cell, real == 1.0) : outOfRange();
    case kTypeInteger:
    case kTypeRecid: {
      int32_t number = 0;
      if (esqlHostRealToLong(real, &number) != 0) return -1;
      cellSetScalar(cell, static_cast<ValueType>(cell->type), number);
      return 0;
    }
    case kTypeDecimal:
      return esqlDoubleToDec(real, cell);
    default:
      return incompatible();
  }
}

}  // namespace

int esqlStrToLong(const HostVar& host, int32_t* out) {
  std::string text;
  if (hostText(host, &text) != 0) return -1;
  NumberWanted wanted;
  // The target is written only after all checks, so it keeps its old value when the text is
  // refused.
  wanted.integer = out;
  return esqlParseNumber(text.data(), text.size(), wanted, kMsgHostBadInteger) < 0 ? -1 : 0;
}

int esqlHostToValue(ValueCell* cell, const HostVar& host) {
  auto refuse = [](int message) { return hostFail(message, kSqlcodeInputRefused, nullptr); };
  if (host.type == kHostChar || isNumericText(host.type)) {
    std::string text;
    if (hostText(host, &text) != 0) return -1;
    return textToValue(cell, text, host);
  }
  if (isIntegerHost(host.type)) {
    int32_t number = 0;
    // Tested before the integer is read, so a date cell reports the incompatible types even when
    // the host length is wrong too; the float branch below checks the length first.
    if (cell->type == kTypeDate) return incompatible();
    if (esqlHostIntToLong(host.data, host.length, &number) != 0) return -1;
    return numberToValue(cell, number);
  }
  if (isFloatHost(host.type)) {
    if (host.length != 4 && host.length != 8) return refuse(kMsgHostFloatInLength);
    if (cell->type == kTypeDate) return incompatible();
    return realToValue(cell, readHostReal(host));
  }
  if (host.type == kHostLogical) {
    if (host.length != 1) return refuse(kMsgHostCharLength);
    uint8_t flag = *static_cast<const uint8_t*>(host.data);
    if (cell->type == kTypeDate) return incompatible();
    // Bytes other than 0 and 1 are refused, not taken as true.
    if (flag > 1) return outOfRange();
    if (cell->type == kTypeCharacter) return putText(cell, flag ? "1" : "0");
    return numberToValue(cell, flag);
  }
  if (host.type == kHostDate) {
    if (host.length != kHostDateLength) return refuse(kMsgHostCharLength);
    if (cell->type != kTypeCharacter && cell->type != kTypeDate) return incompatible();
    std::string text;
    if (hostText(host, &text) != 0) return -1;
    if (cell->type == kTypeCharacter) return putText(cell, text.substr(0, kHostDateLength - 1));
    // Only a date cell gets here, so the text is parsed in the session's date handling and must
    // yield a value.
    return textToValue(cell, text, host);
  }
  return incompatible();
}
