// The numeric functions of the arithmetic family (SQRT, EXP, LOG, RANDOM,
// RGB-VALUE) and the session's pseudo-random generators.
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/dbut_files.h"

namespace {

// Computes square roots, powers, logarithms, random integers in a range and packed colours. Each
// operator first brings its operands to the needed type in place with numericOperand, and a null
// result stops the expression. The first three compute in double and return a new decimal, while
// the random and colour results overwrite the first operand. The generator state is shared by the
// whole process: rndSessionStart resets it and rndNext advances it with each number.
RandomState g_random;

// An operand that already has the type is left alone; an integer, decimal or date is converted in
// its own cell, and other types are refused.
bool numericOperand(int op, ValueCell* value, int type) {
  if (value->type == type) return true;
  if (value->type != kTypeInteger && value->type != kTypeDecimal && value->type != kTypeDate) {
    msgn(kMsgOperatorType, {op});
    return false;
  }
  return valConvert(value, type) == 0;
}

// A new decimal item on top of the stack holding x, or null after the
// conversion's message.
ValueCell* decimalOfDouble(double x) {
  // The item is opened before its size is known and trimmed once the digits are in; on failure it
  // is released so that nothing stays on the stack.
  ValueCell* item = tstkOpenItem();
  item->type = kTypeDecimal;
  if (decFromDouble(item, x) != 0) {
    tstkRelease(item);
    return nullptr;
  }
  tstkTrimItem(item, 8);
  return item;
}

bool positiveDecimal(int op, ValueCell* value) {
  if (!numericOperand(op, value, kTypeDecimal)) return false;
  if (decSign(value) == 0) return false;
  // The sign alone does not rule out zero, so a digit other than 0 has to be found.
  for (int i = 0; i < decCount(value); ++i)
    if (decDigits(value)[i] != 0) return true;
  return false;
}

ValueCell* opSqrt(int op, ValueCell* value, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                  const uint8_t*, const ExprContext&) {
  if (!numericOperand(op, value, kTypeDecimal)) return nullptr;
  double x = decToDouble(value);
  // A negative operand gives the unknown value without a message, unlike the errors of EXP.
  if (x < 0) {
    value->flags = kCellUnknown;
    return value;
  }
  return decimalOfDouble(std::sqrt(x));
}

ValueCell* opExp(int op, ValueCell* base, ValueCell* power, const uint8_t*, const uint8_t*, const uint8_t*,
                 const uint8_t*, const ExprContext&) {
  if (!numericOperand(op, base, kTypeDecimal) || !numericOperand(op, power, kTypeDecimal)) return nullptr;
  // Both records are sticky, so an earlier calculation could otherwise be taken for an error of
  // pow. Raising -8 to 0.5, for example, is invalid and is caught below.
  errno = 0;
  std::feclearexcept(FE_ALL_EXCEPT);
  double x = std::pow(decToDouble(base), decToDouble(power));
  if (errno != 0 || std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW) || !std::isfinite(x)) {
    msgn(kMsgMathError);
    return nullptr;
  }
  return decimalOfDouble(x);
}

ValueCell* opLog(int op, ValueCell* value, ValueCell*, const uint8_t*, const uint8_t* operand2, const uint8_t*,
                 const uint8_t*, const ExprContext& context) {
  if (!numericOperand(op, value, kTypeDecimal)) return nullptr;
  if (!positiveDecimal(op, value)) {
    value->flags = kCellUnknown;
    return value;
  }
  double x = std::log(decToDouble(value));
  // The base is optional and arrives unevaluated; without it the result is the natural logarithm.
  if (operand2) {
    ValueCell* base = exprEval(operand2, context);
    if (!base) return nullptr;
    if ((base->flags & kCellUnknown) || !positiveDecimal(op, base)) {
      value->flags = kCellUnknown;
      return value;
    }
    // Change of base: for 8 with base 2, 2.079 / 0.693 gives 3.
    x /= std::log(decToDouble(base));
  }
  return decimalOfDouble(x);
}

ValueCell* opRandom(int op, ValueCell* low, ValueCell* high, const uint8_t*, const uint8_t*, const uint8_t*,
                    const uint8_t*, const ExprContext&) {
  if (!numericOperand(op, low, kTypeInteger) || !numericOperand(op, high, kTypeInteger)) return nullptr;
  // Taken in 64 bits, as the distance between two 32-bit numbers may not fit in 32.
  int64_t d = static_cast<int64_t>(cellGet<int32_t>(high)) - cellGet<int32_t>(low);
  cellSet(high, static_cast<int32_t>(d));
  if (d <= 0) {
    msgn(kMsgRandomRange);
    return nullptr;
  }
  // Both ends are included: 1 and 6 give d = 5, a remainder from 0 to 5 and a result from 1 to 6.
  int64_t r = cellGet<int32_t>(low) + rndNext() % (d + 1);
  cellSetScalar(low, kTypeInteger, static_cast<int32_t>(r));
  return low;
}

// RGB-VALUE: an unknown blue makes the colour unknown.
ValueCell* opRgbValue(int op, ValueCell* red, ValueCell* green, const uint8_t*, const uint8_t*,
                      const uint8_t* operand3, const uint8_t*, const ExprContext& context) {
  ValueCell* blue = exprEval(operand3, context);
  if (!blue) return nullptr;
  // An unknown blue skips its conversion, but red and green must still be of a numeric type.
  if (!numericOperand(op, red, kTypeInteger) || !numericOperand(op, green, kTypeInteger) ||
      ((blue->flags & kCellUnknown) == 0 && !numericOperand(op, blue, kTypeInteger)))
    return nullptr;
  if (blue->flags & kCellUnknown) {
    red->flags = kCellUnknown;
    return red;
  }
  // Red is the lowest byte: 255, 128, 0 gives 255 + 32768 = 33023. The parts are not limited to
  // 255, so a larger one carries into the next colour.
  uint32_t colour = static_cast<uint32_t>(cellGet<int32_t>(red)) +
                    static_cast<uint32_t>(cellGet<int32_t>(green)) * 256u +
                    static_cast<uint32_t>(cellGet<int32_t>(blue)) * 65536u;
  cellSetScalar(red, kTypeInteger, static_cast<int32_t>(colour));
  return red;
}

}  // namespace

RandomState& rndState() { return g_random; }

void rndSessionStart(int generator) {
  // The reset also drops the seed, so the next number starts the sequence again.
  g_random = RandomState{};
  if (generator > 2) msgn(kMsgRandomGenerator, {generator});
  g_random.generator = generator;
}

int32_t rndNext() {
  RandomState& s = g_random;
  if (s.generator == 2) {
    // Seeded from the process id on first use, not at session start.
    if (!s.parkMillerStarted) {
      s.parkMiller = std::abs(dbut_utgetpid());
      s.parkMillerStarted = true;
    }
    int32_t state = s.parkMiller;
    // Multiplies by 16807 modulo 2147483647 without leaving 32 bits, by splitting the state at
    // 127773. State 127773 gives 0 - 2836, and adding the modulus makes 2147480811, the same as
    // the direct product.
    state = (state % 127773) * 16807 - (state / 127773) * 2836;
    if (state <= 0) state += 2147483647;
    s.parkMiller = state;
    return state;
  }
  // A 48-bit congruential step in three 16-bit words, in wrapping 32-bit
  // arithmetic: a carry lost by the wrapping stays lost.
  uint32_t x0 = s.x0, x1 = s.x1, x2 = s.x2;
  uint32_t t = x0 * 58989u + 11u;
  uint32_t newX0 = t & 0xFFFFu;
  t = (t >> 16) + x1 * 58989u + x0 * 57068u;
  uint32_t newX1 = t & 0xFFFFu;
  uint32_t u = (t >> 16) + x2 * 58989u + x1 * 57068u + x0 * 5u;
  s.x0 = static_cast<uint16_t>(newX0);
  s.x1 = static_cast<uint16_t>(newX1);
  s.x2 = static_cast<uint16_t>(u & 0xFFFFu);
  // The result comes from the two upper words and leaves out x0; the mask clears the sign bit, so
  // opRandom's remainder is never negative.
  return static_cast<int32_t>(((u << 16) + newX1) & 0x7FFFFFFFu);
}

const OperatorRow kNumericRows[] = {
    {10, opSqrt, 0x0826}, {44, opRandom, 0x003e},     {47, opExp, 0x083e},
    {51, opLog, 0x0826},  {236, opRgbValue, 0x001e},
};
const size_t kNumericRowCount = std::size(kNumericRows);
