// The arithmetic, comparison and logical operators of the operator table:
// integer, date and decimal arithmetic, concatenation, the comparisons with
// their treatment of the unknown value, three-valued AND, OR and NOT, IF,
// MODULO and the accumulators of aggregates.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"

// Zero selects the ordinary treatment of the unknown value. The bits kSqlModeUnknown and
// kSqlModeUnknownHigh change the result codes of compareMarked, and through them every comparison,
// minimum and maximum here.
uint16_t sqlModeFlags = 0;

namespace {

using Routine = OperatorRoutine;

bool isUnknown(const ValueCell* v) { return (v->flags & kCellUnknown) != 0; }
// An unknown cell is neither known true nor known false, so callers must test both ways and may
// not take the negation of one for the other.
bool isKnownTrue(const ValueCell* v) { return (v->flags & kFlagNoValueMask) == 0 && cellGet<int32_t>(v) != 0; }
bool isKnownFalse(const ValueCell* v) { return (v->flags & kFlagNoValueMask) == 0 && cellGet<int32_t>(v) == 0; }

void setLogical(ValueCell* cell, bool value) { cellSetScalar(cell, kTypeLogical, value ? 1 : 0); }
// The flags are set after cellSetScalar, so the cell ends as a logical with the unknown mark
// alone.
void setUnknownLogical(ValueCell* cell) {
  cellSetScalar(cell, kTypeLogical, 0);
  cell->flags = kCellUnknown;
}

bool isIntegral(int type) { return type == kTypeInteger || type == kTypeDate; }

// A decimal cell of a scalar's value in a local buffer, for mixed
// comparisons that must not touch the operands.
struct alignas(8) ScratchDecimal {
  // The digits of the converted value run on from the cell into the bytes that follow it, so the
  // two members must stay adjacent and in this order.
  ValueCell cell{};
  uint8_t more[72]{};
};
// Returns the operand itself when it is already decimal, otherwise a pointer into scratch, which
// must outlive the use of the result. Null means the conversion failed.
const ValueCell* asDecimal(const ValueCell* value, ScratchDecimal& scratch) {
  if (value->type == kTypeDecimal) return value;
  std::memcpy(&scratch.cell, value, sizeof(ValueCell));
  // The copied header still describes the operand's own storage; the capacity has to name the room
  // in the scratch buffer before valConvert writes there.
  scratch.cell.capacity = sizeof scratch.more;
  scratch.cell.flags = 0;
  if (valConvert(&scratch.cell, kTypeDecimal) != 0) return nullptr;
  return &scratch.cell;
}

// -1, 0, 1 over the absolute values of two decimals.
int compareMagnitude(const ValueCell* a, const ValueCell* b) {
  // Counts the digits before the decimal point without leading zeros and leaves in lead the index
  // of the first one that counts. The digits 0012.5 give lead 2 and a result of 2.
  auto integerDigits = [](const ValueCell* v, int& lead) {
    int whole = decCount(const_cast<ValueCell*>(v)) - decScale(const_cast<ValueCell*>(v));
    lead = 0;
    while (lead < whole && decDigits(v)[lead] == 0) ++lead;
    return whole - lead;
  };
  int leadA, leadB;
  int wholeA = integerDigits(a, leadA), wholeB = integerDigits(b, leadB);
  // With leading zeros gone, more integer digits means a larger number, whatever the digits are:
  // 100 is above 99.9 because 3 exceeds 2.
  if (wholeA != wholeB) return wholeA < wholeB ? -1 : 1;
  int fracA = decScale(const_cast<ValueCell*>(a)), fracB = decScale(const_cast<ValueCell*>(b));
  // Equal integer lengths put the decimal points in line, so the digits can be compared pairwise
  // over the longer fraction. Positions past the end of a number read as 0: 12.5 and 12.50 span
  // four digits and compare equal.
  int span = wholeA + std::max(fracA, fracB);
  for (int i = 0; i < span; ++i) {
    int posA = leadA + i, posB = leadB + i;
    int da = posA < decCount(const_cast<ValueCell*>(a)) ? decDigits(a)[posA] : 0;
    int db = posB < decCount(const_cast<ValueCell*>(b)) ? decDigits(b)[posB] : 0;
    if (da != db) return da < db ? -1 : 1;
  }
  return 0;
}

bool decIsZero(const ValueCell* v) {
  for (int i = 0; i < decCount(const_cast<ValueCell*>(v)); ++i)
    if (decDigits(v)[i] != 0) return false;
  return true;
}

int compareDecimals(const ValueCell* a, const ValueCell* b) {
  // A zero is never taken as negative, whatever its sign byte says, so that zeros of either sign
  // compare equal.
  bool negA = decSign(const_cast<ValueCell*>(a)) == 0 && !decIsZero(a);
  bool negB = decSign(const_cast<ValueCell*>(b)) == 0 && !decIsZero(b);
  if (negA != negB) return negA ? -1 : 1;
  int c = compareMagnitude(a, b);
  // Between two negatives the larger magnitude is the smaller number: for -2 and -3 the magnitudes
  // give -1, which is turned into 1.
  return negA ? -c : c;
}

int compareBytes(const uint8_t* a, size_t na, const uint8_t* b, size_t nb) {
  int c = std::memcmp(a, b, std::min(na, nb));
  if (c != 0) return c < 0 ? -1 : 1;
  // When one value is a prefix of the other, the shorter one sorts first.
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

int compareText(const ValueCell* a, const ValueCell* b) {
  // One case-sensitive operand is enough to make the whole comparison case-sensitive. Otherwise
  // bytes are compared in upper case, so "ab " equals "AB".
  bool caseSensitive = ((a->attributes | b->attributes) & kAttrCaseSensitive) != 0;
  size_t na = static_cast<size_t>(std::max<int16_t>(a->length, 0));
  size_t nb = static_cast<size_t>(std::max<int16_t>(b->length, 0));
  // Trailing blanks do not count in a character comparison.
  while (na > 0 && a->value[na - 1] == ' ') --na;
  while (nb > 0 && b->value[nb - 1] == ' ') --nb;
  if (caseSensitive) return compareBytes(a->value, na, b->value, nb);
  for (size_t i = 0; i < std::min(na, nb); ++i) {
    int ca = std::toupper(a->value[i]), cb = std::toupper(b->value[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

// The comparison of two operands one of which carries a bound mark or the
// unknown value.
int compareMarked(int op, int16_t left, int16_t right) {
  // The result is -1, 0 or 1 where an order exists, 2 when exactly one side is unknown under the
  // ordinary rules, and 3 when the comparison is undecided. The lowest and highest marks are
  // tested first and so win over everything else; two equal marks compare equal.
  bool leftUnknown = left & kCellUnknown, rightUnknown = right & kCellUnknown;
  if (left & kCellLowest) return (right & kCellLowest) ? 0 : -1;
  if (left & kCellHighest) return (right & kCellHighest) ? 0 : 1;
  if (right & kCellLowest) return 1;
  if (right & kCellHighest) return -1;
  // This bound lies just above the unknown value: an unknown left side matches it, and a known
  // left side is greater.
  if (right & kCellAboveUnknown) return leftUnknown ? 0 : 1;
  // A left bound above an unknown value, the mirror image of the rule above.
  if (!leftUnknown && !rightUnknown) return (left & kCellAboveUnknown) ? (rightUnknown ? 0 : -1) : 0;
  if (sqlModeFlags & kSqlModeUnknown) {
    if (leftUnknown && rightUnknown) return (sqlModeFlags & kSqlModeUnknownHigh) ? 0 : 3;
    // With unknown sorting high, a lone unknown is above any known value. The aggregates 118 and
    // 119 are excepted and get 3, which lets opAccumulateMinMax pass over unknown values instead
    // of taking one as the maximum.
    if ((sqlModeFlags & kSqlModeUnknownHigh) && op != 118 && op != 119) return leftUnknown ? 1 : -1;
    return 3;
  }
  return leftUnknown && rightUnknown ? 0 : 2;
}

// When either operand has one of these bits, valCompare decides from the flags alone and never
// reads the values.
constexpr int16_t kComparisonMarks = kCellUnknown | kCellLowest | kCellHighest | kCellAboveUnknown;

// Always returns false, so a check can report the error and fail in one statement.
bool failType(int op) {
  msgn(kMsgOperatorType, {op});
  return false;
}

// Both operands of an arithmetic operator brought to a common kind: both
// integral, both decimal, or both character (for "+").
bool commonKind(int op, ValueCell* left, ValueCell* right) {
  // Conversions happen in place, so the caller's cells may change type. Integer and date count as
  // one kind and are left alone; a character operand is accepted only for operator 0, and only
  // with another character operand.
  bool leftOk = isIntegral(left->type) || left->type == kTypeDecimal || (op == 0 && left->type == kTypeCharacter);
  bool rightOk =
      isIntegral(right->type) || right->type == kTypeDecimal || (op == 0 && right->type == kTypeCharacter);
  if (!leftOk || !rightOk) return failType(op);
  if ((left->type == kTypeCharacter) != (right->type == kTypeCharacter)) return failType(op);
  if (left->type == kTypeDecimal && isIntegral(right->type)) return valConvert(right, kTypeDecimal) == 0;
  if (right->type == kTypeDecimal && isIntegral(left->type)) return valConvert(left, kTypeDecimal) == 0;
  return true;
}

// Either raises the error with its SQL state and returns null, or yields the unknown value in the
// cell given, depending on sqlModeDivision. Null makes the whole operation fail, while the unknown
// value is an ordinary result.
ValueCell* divideByZero(ValueCell* result) {
  if (sqlModeDivision()) {
    msgn(kMsgDivideByZero);
    sqlSetState(kSqlState22012, 0);
    return nullptr;
  }
  result->flags = kCellUnknown;
  return result;
}

ValueCell* concatenate(ValueCell* left, const ValueCell* right) {
  size_t na = static_cast<size_t>(std::max<int16_t>(left->length, 0));
  size_t nb = static_cast<size_t>(std::max<int16_t>(right->length, 0));
  // The sum is checked before anything is written, because the length is kept in a signed 16-bit
  // field.
  if (na + nb > kConcatLimit) {
    msgt("REPLACE/CONCAT may not result in data > 32000 bytes");
    return nullptr;
  }
  ValueCell* out = left;
  // The text is appended in place when the left cell has room for it and the closing zero byte.
  // The 8 is the room a cell has beyond its capacity: with capacity 0, lengths 3 and 4 need 8
  // bytes and still fit, 4 and 4 need 9 and go to a new item.
  if (na + nb + 1 > left->capacity + 8u) {
    out = tstkNewItem(na + nb + 1);
    // Copying the header of left overwrites the new item's capacity, so it is saved first and put
    // back; otherwise the item would claim the smaller room of the old cell.
    uint16_t capacity = out->capacity;
    std::memcpy(out, left, sizeof(ValueCell));
    out->capacity = capacity;
    std::memcpy(out->value, left->value, na);
  }
  std::memmove(out->value + na, right->value, nb);
  out->value[na + nb] = 0;
  out->length = static_cast<int16_t>(na + nb);
  // Case sensitivity spreads to the result from either operand; that of left is already in the
  // cell.
  if (right->attributes & kAttrCaseSensitive) out->attributes |= kAttrCaseSensitive;
  return out;
}

ValueCell* integralArithmetic(int op, ValueCell* left, const ValueCell* right) {
  // The sums are done unsigned so that overflow wraps instead of being undefined: 2147483647 + 1
  // becomes -2147483648.
  uint32_t a = static_cast<uint32_t>(cellGet<int32_t>(left));
  uint32_t b = static_cast<uint32_t>(cellGet<int32_t>(right));
  uint32_t r = 0;
  switch (op) {
    case 0: r = a + b; break;
    case 1: r = a - b; break;
    case 2: r = a * b; break;
    default: {
      if (b == 0) return divideByZero(left);
      // The 64-bit quotient keeps -2147483648 / -1 from overflowing; cut to 32 bits it is
      // -2147483648 again. Division cuts toward zero, so -7 / 2 gives -3.
      int64_t q = static_cast<int64_t>(static_cast<int32_t>(a)) / static_cast<int32_t>(b);
      r = static_cast<uint32_t>(q);
    }
  }
  // Two operands of the same type give an integer, thus date minus date is a number of days. A
  // date with an integer gives a date.
  ValueType type = left->type == right->type ? kTypeInteger : kTypeDate;
  cellSetScalar(left, type, static_cast<int32_t>(r));
  return left;
}

ValueCell* decimalArithmetic(int op, ValueCell* left, ValueCell* right) {
  int status = 0;
  switch (op) {
    case 0: status = decAdd(left, right); break;
    case 1:
      // Subtraction is addition of the negated right operand. The sign is flipped in the operand's
      // own cell, so right must not be used afterwards as the original value.
      decSign(right) = decSign(right) ? 0 : 1;
      status = decAdd(left, right);
      break;
    case 2: status = decMultiply(left, right); break;
    default:
      if (decIsZero(right)) return divideByZero(left);
      status = decDivide(left, right);
  }
  if (status != 0) return nullptr;
  // Results are brought to the session's number of decimals here, after the operation. The unknown
  // result of a division by zero has returned earlier and is not rounded.
  if (decRound(left, decPrecision()) != 0) return nullptr;
  return left;
}

ValueCell* opArithmetic(int op, ValueCell* left, ValueCell* right, const uint8_t*, const uint8_t*,
                        const uint8_t*, const uint8_t*, const ExprContext&) {
  if (!commonKind(op, left, right)) return nullptr;
  // After commonKind the left type stands for both operands, so it alone picks the routine. The
  // result is built in left, except for a concatenation that needs a new item.
  if (left->type == kTypeCharacter) return concatenate(left, right);
  if (left->type == kTypeDecimal) return decimalArithmetic(op, left, right);
  return integralArithmetic(op, left, right);
}

ValueCell* opUnaryPlus(int, ValueCell* value, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                       const uint8_t*, const ExprContext&) {
  return value;
}

ValueCell* opNegate(int op, ValueCell* value, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                    const uint8_t*, const ExprContext&) {
  if (isIntegral(value->type)) {
    // Negating in unsigned arithmetic leaves -2147483648 as it is instead of overflowing.
    cellSet(value, static_cast<int32_t>(0u - static_cast<uint32_t>(cellGet<int32_t>(value))));
  } else if (value->type == kTypeDecimal) {
    // Zero keeps its sign, so that no negative zero arises.
    if (!decIsZero(value)) decSign(value) = decSign(value) ? 0 : 1;
  } else {
    failType(op);
    return nullptr;
  }
  return value;
}

ValueCell* opAbsolute(int op, ValueCell* value, ValueCell* second, const uint8_t* o1, const uint8_t* o2,
                      const uint8_t* o3, const uint8_t* cell, const ExprContext& context) {
  if (isIntegral(value->type) && cellGet<int32_t>(value) >= 0) return value;
  if (value->type == kTypeDecimal && decSign(value) == 1) return value;
  // Reached by negative numbers and by types without a sign; opNegate rejects the latter and
  // reports them under this operator's number.
  return opNegate(op, value, second, o1, o2, o3, cell, context);
}

ValueCell* opMinMax(int op, ValueCell* left, ValueCell* right, const uint8_t*, const uint8_t*, const uint8_t*,
                    const uint8_t*, const ExprContext&) {
  int c = valCompare(op, left, right);
  // Codes 2 and 3 have no order to choose by, so the result is unknown. On a tie the left operand
  // is kept.
  if (c > 1) {
    left->flags = kCellUnknown;
    return left;
  }
  bool takeRight = op == 6 ? c > 0 : c < 0;
  return takeRight ? right : left;
}

ValueCell* opAccumulateMinMax(int op, ValueCell* accumulator, ValueCell* right, const uint8_t*, const uint8_t*,
                              const uint8_t*, const uint8_t*, const ExprContext&) {
  int c = valCompare(op, accumulator, right);
  // Code 3 is what unknown values give in SQL mode: the known side survives. An accumulator that
  // starts unknown is replaced by the first known value, and later unknown values leave it
  // unchanged.
  if (c == 3) return isUnknown(accumulator) ? right : accumulator;
  // Under the ordinary rules a single unknown value makes the result unknown, and comparing it
  // with later known values gives 2 again, so it stays so.
  if (c == 2) {
    accumulator->flags = kCellUnknown;
    return accumulator;
  }
  bool takeRight = op == 119 ? c == 1 : c == -1;
  return takeRight ? right : accumulator;
}

ValueCell* opAccumulateSum(int, ValueCell* accumulator, ValueCell* right, const uint8_t* o1, const uint8_t* o2,
                           const uint8_t* o3, const uint8_t* cell, const ExprContext& context) {
  // Unknown values are skipped in a sum, and the first known value takes the place of an unknown
  // accumulator. The sum is therefore unknown only if no known value came.
  if (isUnknown(right)) return accumulator;
  if (isUnknown(accumulator)) return right;
  return opArithmetic(0, accumulator, right, o1, o2, o3, cell, context);
}

ValueCell* opCompare(int op, ValueCell* left, ValueCell* right, const uint8_t*, const uint8_t*, const uint8_t*,
                     const uint8_t*, const ExprContext&) {
  return exprCompareOp(op, left, right);
}

ValueCell* opNot(int, ValueCell* value, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                 const uint8_t*, const ExprContext&) {
  cellSet(value, cellGet<int32_t>(value) ? 0 : 1);
  value->type = kTypeLogical;
  return value;
}

// AND (20) and OR (21): the right side is evaluated only when the left one
// does not decide.
ValueCell* opAndOr(int op, ValueCell* left, ValueCell*, const uint8_t*, const uint8_t* operand2, const uint8_t*,
                   const uint8_t*, const ExprContext& context) {
  bool isAnd = op == 20;
  bool decided = isAnd ? isKnownFalse(left) : isKnownTrue(left);
  if (decided) {
    // Some pre-evaluations need the right side visited even when its value cannot matter. The
    // value is dropped, but a failure in it still fails the operator.
    if (context.preEval && (context.preEval->flags & kPreEvalBothSides) && !exprEval(operand2, context))
      return nullptr;
    setLogical(left, !isAnd);
    return left;
  }
  ValueCell* right = exprEval(operand2, context);
  if (!right) return nullptr;
  // The left side is true or unknown for AND, false or unknown for OR. An unknown right side makes
  // the result unknown, and a deciding one overrides even an unknown left: unknown AND false is
  // false. Otherwise the result is the left value as it stands.
  if (isUnknown(right)) {
    setUnknownLogical(left);
  } else if (isAnd ? isKnownFalse(right) : isKnownTrue(right)) {
    setLogical(left, !isAnd);
  }
  return left;
}

ValueCell* opIf(int, ValueCell* condition, ValueCell*, const uint8_t*, const uint8_t* operand2,
                const uint8_t* operand3, const uint8_t*, const ExprContext& context) {
  // An unknown condition counts as not true and selects the third operand. The answer is read out
  // before the cell is released, and only the chosen branch is evaluated.
  bool chosen = isKnownTrue(condition);
  tstkRelease(condition);
  return exprEval(chosen ? operand2 : operand3, context);
}

ValueCell* opModulo(int, ValueCell* left, ValueCell* right, const uint8_t*, const uint8_t*, const uint8_t*,
                    const uint8_t*, const ExprContext&) {
  if ((!isIntegral(left->type) && valConvert(left, kTypeInteger) != 0) ||
      (!isIntegral(right->type) && valConvert(right, kTypeInteger) != 0))
    return nullptr;
  int64_t divisor = cellGet<int32_t>(right);
  // Rejecting zero along with negative divisors also rules out a division by zero below.
  if (divisor <= 0) {
    msgn(kMsgModuloDivisor, {divisor});
    return nullptr;
  }
  int64_t r = cellGet<int32_t>(left) % divisor;
  // The remainder of C++ takes the sign of the dividend; the shift brings it into the range 0 to
  // divisor - 1. For -7 and 3 it is -1, which becomes 2.
  if (r < 0) r += divisor;
  cellSetScalar(left, kTypeInteger, static_cast<int32_t>(r));
  return left;
}

// ROUND (11) and TRUNCATE (12): the decimal to at most n places; TRUNCATE
// zeroes the first dropped digit so that the rounding cuts.
ValueCell* opRoundTruncate(int op, ValueCell* value, ValueCell* places, const uint8_t*, const uint8_t*,
                           const uint8_t*, const uint8_t*, const ExprContext&) {
  if (value->type != kTypeDecimal && valConvert(value, kTypeDecimal) != 0) return nullptr;
  if (!isIntegral(places->type) && valConvert(places, kTypeInteger) != 0) return nullptr;
  int32_t n = cellGet<int32_t>(places);
  if (n < 0) {
    msgn(kMsgNegativePlaces);
    return nullptr;
  }
  // With no digit to drop the value is returned unchanged. This also guarantees that the digit
  // indexed below exists.
  if (n >= decScale(value)) return value;
  // For 12.349 and n = 1 there are 5 digits with 3 decimals, so index 5 - 3 + 1 = 3 holds the 4.
  // Set to 0 it cannot round the 3 before it up, and 12.3 results.
  if (op == 12) decDigits(value)[decCount(value) - decScale(value) + n] = 0;
  return decRound(value, n) == 0 ? value : nullptr;
}

}  // namespace

// Returns -1, 0 or 1, or the codes 2 and 3 of compareMarked. Apart from the mix of integral and
// decimal, the left type alone decides how both cells are read, so callers must pass operands of
// matching types.
int valCompare(int op, const ValueCell* left, const ValueCell* right) {
  if ((left->flags | right->flags) & kComparisonMarks) return compareMarked(op, left->flags, right->flags);
  int type = left->type;
  if ((type == kTypeDecimal && isIntegral(right->type)) || (isIntegral(type) && right->type == kTypeDecimal)) {
    // The operands are const and may be used again, so the conversion works on local copies. A
    // failed conversion counts as undecided.
    ScratchDecimal a, b;
    const ValueCell* da = asDecimal(left, a);
    const ValueCell* db = asDecimal(right, b);
    return da && db ? compareDecimals(da, db) : 3;
  }
  switch (type) {
    case kTypeCharacter: return compareText(left, right);
    case kTypeDate:
    case kTypeInteger:
    case kTypeRecid:
    case kTypeHandle:
    case kTypeComHandle:
    case kTypeLogical: {
      int32_t a = cellGet<int32_t>(left), b = cellGet<int32_t>(right);
      return a == b ? 0 : (a < b ? -1 : 1);
    }
    case kTypeDecimal: return compareDecimals(left, right);
    case kTypeRaw:
    case kTypeRowid:
      // Raw values and rowids compare byte by byte; unlike in text, trailing blanks and case
      // count.
      return compareBytes(left->value, static_cast<size_t>(std::max<int16_t>(left->length, 0)), right->value,
                          static_cast<size_t>(std::max<int16_t>(right->length, 0)));
    case kTypeMemptr:
    case kTypeLvarbinary:
    case kTypeLvarchar:
    case kTypeInt64Slot: return 3;
    default: msgn(kMsgOperatorType, {op}); return 0;
  }
}

// The operator number matters only to the aggregate exception in compareMarked and to the type
// message, so 15 gives the ordinary comparison.
int valCompareValues(const ValueCell* left, const ValueCell* right) { return valCompare(15, left, right); }

ValueCell* exprCompareOp(int op, ValueCell* left, const ValueCell* right) {
  int c = valCompare(op, left, right);
  // Equality can be answered when just one side is unknown: code 2 makes = false and <> true. The
  // ordering operators have no answer for 2 or 3 and become unknown.
  bool unknown = op == 15 || op == 16 ? c == 3 : c >= 2;
  bool value = false;
  switch (op) {
    case 13: value = c > 0; break;
    case 14: value = c < 0; break;
    case 15: value = c == 0; break;
    case 16: value = c != 0; break;
    case 17: value = c >= 0; break;
    default: value = c < 1; break;
  }
  if (unknown) {
    // The result overwrites the left operand, which is why the comparison is finished before this
    // point.
    setUnknownLogical(left);
  } else {
    setLogical(left, value);
  }
  return left;
}

// Several operators share one routine, which tells them apart by the number in the first column.
// The numbers must agree with those tested in the routines, such as 6 for the minimum, 12 for
// TRUNCATE, 20 for AND and 119 for the aggregate minimum.
const OperatorRow kArithmeticRows[] = {
    {0, opArithmetic, 0x203e},   {1, opArithmetic, 0x203e},   {2, opArithmetic, 0x203e},
    {3, opArithmetic, 0x203e},   {4, opUnaryPlus, 0x2026},    {5, opNegate, 0x2026},
    {6, opMinMax, 0x202a},       {7, opMinMax, 0x202a},       {8, opAbsolute, 0x2026},       {11, opRoundTruncate, 0x003e}, {12, opRoundTruncate, 0x003e},
    {13, opCompare, 0x202a},     {14, opCompare, 0x202a},     {15, opCompare, 0x202a},
    {16, opCompare, 0x202a},     {17, opCompare, 0x202a},     {18, opCompare, 0x202a},
    {19, opNot, 0x0022},         {20, opAndOr, 0x0022},       {21, opAndOr, 0x0022},
    {39, opModulo, 0x003e},      {40, opIf, 0x0002},          {118, opAccumulateMinMax, 0x200a},
    {119, opAccumulateMinMax, 0x200a}, {120, opAccumulateSum, 0x001e},
};
const size_t kArithmeticRowCount = std::size(kArithmeticRows);
