// Decimal digit strings: rounding, addition through ten's complements,
// schoolbook multiplication and long division. Every routine works on
// digits copied out of the cells into work areas and writes its result back
// only when it fits, so that a refused operation leaves its cell unchanged.
#include "devevoza/runtime/decimal.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "devevoza/esql/esql.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/session/startup_params.h"

namespace {

// Room for any digit string a cell can hold (a u8 count) and for the
// product of two of them.
constexpr int kDecScratchDigits = 2 * 255;

void reportTooLong() {
  msgn(kMsgDecimalTooLong);
  sqlSetState(kSqlState22003, 0);
}

// Writes the digits into the cell, dropping leading zeros in front of the
// decimal point while they keep it from fitting. Message 536 when even the
// significant digits do not fit.
bool storeDigits(ValueCell* cell, uint8_t sign, const uint8_t* digits, int count, int scale) {
  int lead = 0;
  while (count - lead > decRoom(cell) && count - lead > scale && digits[lead] == 0) ++lead;
  if (count - lead > decRoom(cell) || count - lead > 255 || scale > 255) {
    reportTooLong();
    return false;
  }
  decSign(cell) = sign;
  decCount(cell) = static_cast<uint8_t>(count - lead);
  decScale(cell) = static_cast<uint8_t>(scale);
  std::memmove(decDigits(cell), digits + lead, count - lead);
  return true;
}

int integerDigits(const ValueCell* cell) {
  return std::max(0, static_cast<int>(cell->value[1]) - cell->value[2]);
}

}  // namespace

int decPrecision() { return drargs().sqlWord; }

bool decSet(ValueCell* cell, bool negative, const uint8_t* digits, int count, int scale) {
  if (count > decRoom(cell) || count > 255 || scale > 255 || count < 0 || scale < 0) return false;
  cell->type = kTypeDecimal;
  cell->flags = 0;
  decSign(cell) = negative ? 0 : 1;
  decCount(cell) = static_cast<uint8_t>(count);
  decScale(cell) = static_cast<uint8_t>(scale);
  std::memmove(decDigits(cell), digits, count);
  return true;
}

int decRound(ValueCell* cell, int n) {
  if (!cellHasValue(cell)) return 0;
  int count = decCount(cell);
  int scale = decScale(cell);
  // Digits at offset 1: room in front for a carry out of the first digit.
  std::array<uint8_t, 257> work{};
  uint8_t* digits = work.data() + 1;
  std::memcpy(digits, decDigits(cell), count);
  if (n < scale) {
    int kept = count - (scale - n);
    // A first dropped digit in front of the string is an implicit zero.
    bool up = kept >= 0 && digits[kept] >= 5;
    count = std::max(kept, 0);
    if (up) {
      int i = count - 1;
      while (i >= 0 && digits[i] == 9) digits[i--] = 0;
      if (i >= 0) {
        ++digits[i];
      } else {
        *--digits = 1;
        ++count;
      }
    }
  } else {
    n = scale;
  }
  while (n > 0 && count > 0 && digits[count - 1] == 0) --count, --n;
  while (count > n && digits[0] == 0) ++digits, --count;
  int pad = std::max(0, n - count);  // a string shorter than its scale gets its zeros
  if (count == 0) n = pad = 0;
  if (count + pad > kDecMaxDigits || count + pad > decRoom(cell)) {
    reportTooLong();
    return kDecFailed;
  }
  uint8_t* out = decDigits(cell);
  std::memmove(out + pad, digits, count);
  std::memset(out, 0, pad);
  decCount(cell) = static_cast<uint8_t>(count + pad);
  decScale(cell) = static_cast<uint8_t>(n);
  if (count == 0) decSign(cell) = 1;
  return 0;
}

void decComplement(uint8_t* digits, int n) {
  for (int i = 0; i < n; ++i) digits[i] = static_cast<uint8_t>(9 - digits[i]);
  for (int i = n - 1; i >= 0; --i) {
    if (digits[i] < 9) {
      ++digits[i];
      return;
    }
    digits[i] = 0;
  }
}

int decAlign(uint8_t* work, const ValueCell* value, int length, int scale) {
  if (length > kDecAddWorkDigits) {
    msgn(kMsgDecimalAlignTooLong);
    return kDecFailed;
  }
  std::memset(work, 0, length);
  int count = value->value[1];
  int last = length - 1 - (scale - value->value[2]);  // where the value's last digit goes
  const uint8_t* digits = decDigits(value);
  for (int i = 0; i < count; ++i) {
    int at = last - (count - 1 - i);
    if (at >= 0 && at < length) work[at] = digits[i];
  }
  if (value->value[0] == 0) decComplement(work, length);
  return 0;
}

void decSubDigits(uint8_t* aEnd, const uint8_t* bEnd, int n) {
  int borrow = 0;
  for (int i = 0; i < n || borrow; ++i) {
    int d = aEnd[-i] - (i < n ? bEnd[-i] : 0) - borrow;
    borrow = d < 0;
    aEnd[-i] = static_cast<uint8_t>(d < 0 ? d + 10 : d);
  }
}

int decAdd(ValueCell* cell, const ValueCell* other) {
  int scale = std::max(decScale(cell), other->value[2]);
  int length = std::max(integerDigits(cell), integerDigits(other)) + scale + 2;
  std::array<uint8_t, kDecAddWorkDigits> a{}, b{};
  if (length > kDecAddWorkDigits) {
    msgn(kMsgDecimalAlignTooLong);
    return kDecFailed;
  }
  decAlign(a.data(), cell, length, scale);
  decAlign(b.data(), other, length, scale);
  int carry = 0;
  for (int i = length - 1; i >= 0; --i) {
    int d = a[i] + b[i] + carry;
    carry = d >= 10;
    a[i] = static_cast<uint8_t>(d % 10);
  }
  uint8_t sign = 1;
  if (a[0] == 9) {
    sign = 0;
    decComplement(a.data(), length);
  }
  return storeDigits(cell, sign, a.data(), length, scale) ? 0 : kDecFailed;
}

int decMultiply(ValueCell* cell, const ValueCell* other) {
  int ca = decCount(cell), cb = other->value[1];
  const uint8_t* da = decDigits(cell);
  const uint8_t* db = decDigits(other);
  std::array<uint8_t, kDecScratchDigits> product{};
  int count = ca + cb;
  // Row by row from a's last digit; a row adds b x digit ending one place
  // further left each time.
  for (int i = ca - 1; i >= 0; --i) {
    int digit = da[i];
    if (digit == 0) continue;
    int carry = 0;
    int at = i + cb;  // the product position of this row's last digit
    for (int j = cb - 1; j >= 0; --j, --at) {
      int d = product[at] + digit * db[j] + carry;
      product[at] = static_cast<uint8_t>(d % 10);
      carry = d / 10;
    }
    for (; carry; --at) {
      int d = product[at] + carry;
      product[at] = static_cast<uint8_t>(d % 10);
      carry = d / 10;
    }
  }
  uint8_t sign = decSign(cell) == other->value[0] ? 1 : 0;
  int scale = decScale(cell) + other->value[2];
  return storeDigits(cell, sign, product.data(), count, scale) ? 0 : kDecFailed;
}

int decNormalize(ValueCell* cell) {
  int count = decCount(cell);
  uint8_t* digits = decDigits(cell);
  int trailing = 0;
  while (count > 0 && digits[count - 1] == 0) --count, ++trailing;
  int lead = 0;
  while (lead < count && digits[lead] == 0) ++lead;
  std::memmove(digits, digits + lead, count - lead);
  decCount(cell) = static_cast<uint8_t>(count - lead);
  return trailing - decScale(cell);
}

namespace {

// A digit string with the power of ten of its last digit: the value is
// the digits read as an integer times 10^exponent.
struct ScaledDigits {
  std::array<uint8_t, 256> digits{};
  int count = 0;
  int exponent = 0;
};

ScaledDigits normalizedCopy(const ValueCell* cell) {
  ScaledDigits out;
  alignas(8) uint8_t copy[sizeof(ValueCell) + 256];
  std::memcpy(copy, cell, sizeof(ValueCell) + std::max(0, cell->value[1] - 5));
  auto* work = reinterpret_cast<ValueCell*>(copy);
  out.exponent = decNormalize(work);
  out.count = decCount(work);
  std::memcpy(out.digits.data(), decDigits(work), out.count);
  return out;
}

}  // namespace

bool sqlModeDivision() {
  uint32_t mode = esqlModeWord.load();
  return (drargs().sqlCompliance != 0 && mode != 0) || (mode & kEsqlModeExistsStates) != 0;
}

namespace {

// True when the window of the dividend ending at `end` and starting at its
// first non-zero digit is not smaller than the divisor.
bool windowAtLeast(const uint8_t* dividend, int start, int end, const uint8_t* divisor, int n) {
  int length = end - start + 1;
  if (length != n) return length > n;
  return std::memcmp(dividend + start, divisor, n) >= 0;
}

}  // namespace

int decDivide(ValueCell* cell, const ValueCell* other) {
  ScaledDigits a = normalizedCopy(cell);
  ScaledDigits b = normalizedCopy(other);
  if (b.count == 0) {
    if (sqlModeDivision()) {
      msgn(kMsgDivideByZero);
      sqlSetState(kSqlState22012, 0);
      return -1;
    }
    cell->flags = kCellUnknown;
    return 0;
  }
  int places = decPrecision() + 1;
  int q = a.exponent - b.exponent + a.count - b.count + places + 1;
  if (q <= 0 || a.count == 0) {
    decSign(cell) = 1;
    decCount(cell) = 0;
    decScale(cell) = 0;
    return 0;
  }
  int dividendLength = q + b.count - 1;
  if (b.count > kDecDivisorDigits || dividendLength > kDecDividendDigits) {
    reportTooLong();
    return kDecFailed;
  }
  std::array<uint8_t, kDecDividendDigits> dividend{};
  std::memcpy(dividend.data(), a.digits.data(), std::min(a.count, dividendLength));
  std::array<uint8_t, kDecDividendDigits + kDecDivisorDigits> quotient{};
  int start = 0;
  for (int i = 0; i < q; ++i) {
    int end = b.count - 1 + i;
    while (start < end && dividend[start] == 0) ++start;
    uint8_t digit = 0;
    while (windowAtLeast(dividend.data(), start, end, b.digits.data(), b.count)) {
      decSubDigits(dividend.data() + end, b.digits.data() + b.count - 1, b.count);
      ++digit;
      while (start < end && dividend[start] == 0) ++start;
    }
    quotient[i] = digit;
  }
  int count = q;
  uint8_t* digits = quotient.data();
  if (count < places) {
    int k = places - count;
    std::memmove(digits + k, digits, count);
    std::memset(digits, 0, k);
    count = places;
  }
  uint8_t sign = decSign(cell) == other->value[0] ? 1 : 0;
  return storeDigits(cell, sign, digits, count, places) ? 0 : kDecFailed;
}
