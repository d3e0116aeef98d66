// The comparison of a value with a sub-query's result list (operators 115
// and 133): ALL and ANY over the ascending, duplicate-free values that the
// SQL runtime collected.
#include <cstring>
#include <iterator>

#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"

// Head of a list searched by `number`; a number that is not found counts as an empty result, not
// as an error.
SubqueryResultSet* sqlSubqueryResults = nullptr;

namespace {

constexpr int kTokenLess = 60, kTokenEqual = 61, kTokenGreater = 62;
constexpr int kTokenGreaterEqual = 1031, kTokenLessEqual = 1033, kTokenNotEqual = 1035;

enum class Outcome { False, True, Unknown, Failed };

// The sign of c places the value relative to the element: for 4 against 9 it is negative, so `<`,
// `<=` and `<>` give True. Codes 2 and 3 of valCompare carry no order and become Unknown before
// the token is looked at.
Outcome compareWith(const ValueCell* value, const ValueCell* element, int token) {
  int c = 0;
  if (valCompareTyped(value, element, 15, &c) != 0) return Outcome::Failed;
  if (c >= 2) return Outcome::Unknown;
  bool r = false;
  switch (token) {
    case kTokenLess: r = c < 0; break;
    case kTokenLessEqual: r = c <= 0; break;
    case kTokenGreater: r = c > 0; break;
    case kTokenGreaterEqual: r = c >= 0; break;
    case kTokenEqual: r = c == 0; break;
    default: r = c != 0; break;
  }
  return r ? Outcome::True : Outcome::False;
}

// True when the value is among the ascending values from `first` on.
Outcome isMember(const ValueCell* value, const SubqueryElement* first) {
  for (const SubqueryElement* e = first; e; e = e->next) {
    int c = 0;
    if (valCompareTyped(value, e->value, 15, &c) != 0) return Outcome::Failed;
    if (c >= 2) return Outcome::Unknown;
    if (c == 0) return Outcome::True;
    // Looking for 5 in 3, 7, 9 gives c = 1, then c = -1, so the search ends at 7.
    if (c < 0) break;  // every later value is larger
  }
  return Outcome::False;
}

// Unknown and Failed pass through unchanged, since negating them decides nothing.
Outcome negate(Outcome o) {
  return o == Outcome::True ? Outcome::False : o == Outcome::False ? Outcome::True : o;
}

// One end of the ascending list settles an ordering test: 4 < ALL (5, 9) needs just 4 < 5, as 9 is
// larger still. `smallest` must not be null, so the caller deals with lists without real values
// first.
Outcome compareAll(const ValueCell* value, const SubqueryElement* smallest, const SubqueryElement* largest,
                   int token) {
  switch (token) {
    case kTokenLess:
    case kTokenLessEqual: return compareWith(value, smallest->value, token);
    case kTokenGreater:
    case kTokenGreaterEqual: return compareWith(value, largest->value, token);
    case kTokenEqual: {
      Outcome o = compareWith(value, smallest->value, token);
      // The list has no duplicates, so a value cannot equal two or more elements at once.
      return o == Outcome::True && smallest->next ? Outcome::False : o;
    }
    default: return negate(isMember(value, smallest));
  }
}

// The ends swap roles compared with compareAll: 6 < ANY (5, 9) is tested against 9, because one
// fitting element is enough.
Outcome compareAny(const ValueCell* value, const SubqueryElement* smallest, const SubqueryElement* largest,
                   int token) {
  switch (token) {
    case kTokenLess:
    case kTokenLessEqual: return compareWith(value, largest->value, token);
    case kTokenGreater:
    case kTokenGreaterEqual: return compareWith(value, smallest->value, token);
    case kTokenNotEqual: {
      if (smallest->next) return Outcome::True;
      return compareWith(value, smallest->value, token);
    }
    default: return isMember(value, smallest);
  }
}

ValueCell* opSubqueryCompare(int op, ValueCell* result, ValueCell*, const uint8_t* operand1,
                             const uint8_t* operand2, const uint8_t*, const uint8_t* cell,
                             const ExprContext& context) {
  int16_t descriptorLength;
  std::memcpy(&descriptorLength, cell + 2, 2);
  // The reads below reach byte 5 of operand 1: the ANY marker at 0, the set number at 2 and the
  // comparison token at 4.
  if (!operand1 || !operand2 || descriptorLength < 6) {
    msgn(kMsgOperatorUnsupported, {op});
    return nullptr;
  }
  bool any = operand1[0] == 1;
  int16_t number, token;
  std::memcpy(&number, operand1 + 2, 2);
  std::memcpy(&token, operand1 + 4, 2);
  // Evaluated before the set is looked up, so a failing operand fails the operator even when the
  // list is empty.
  ValueCell* value = exprEval(operand2, context);
  if (!value) return nullptr;
  const SubqueryResultSet* set = sqlSubqueryResults;
  while (set && set->number != number) set = set->next;
  Outcome outcome;
  if (!set || !set->first) {
    outcome = any ? Outcome::False : Outcome::True;
  } else {
    bool unknownMarker = (set->first->value->flags & kCellUnknown) != 0;
    const SubqueryElement* smallest = set->first->next;
    if (unknownMarker && !any) {
      outcome = Outcome::False;
    } else if (!smallest) {
      outcome = unknownMarker ? Outcome::Unknown : Outcome::True;
    } else {
      outcome = any ? compareAny(value, smallest, set->last, token) : compareAll(value, smallest, set->last, token);
      if (outcome == Outcome::Failed) return nullptr;
      // An unknown member might have matched: 5 = ANY (3, 7, unknown) turns from False into
      // Unknown, while 3 = ANY of the same list stays True.
      if (any && unknownMarker && outcome != Outcome::True) outcome = Outcome::Unknown;
    }
  }
  cellSetScalar(result, kTypeLogical, outcome == Outcome::True ? 1 : 0);
  if (outcome == Outcome::Unknown) result->flags = kCellUnknown;
  return result;
}

}  // namespace

// A side carrying a no-value flag skips the type check, so an unknown value can be compared with a
// value of another type. On -2 *result is left unwritten.
int valCompareTyped(const ValueCell* left, const ValueCell* right, int op, int* result) {
  bool numeric = (left->type == kTypeInteger || left->type == kTypeDecimal) &&
                 (right->type == kTypeInteger || right->type == kTypeDecimal);
  bool marked = ((left->flags | right->flags) & kFlagNoValueMask) != 0;
  if (left->type != right->type && !numeric && !marked) {
    msgn(kMsgCompareTypes);
    return -2;
  }
  *result = valCompare(op, left, right);
  return 0;
}

// The low byte is OPF_NEW_RESULT without the evaluate-operand bits, which is why the routine calls
// exprEval on operand 2 itself.
const OperatorRow kSubqueryRows[] = {
    {115, opSubqueryCompare, 0x0d01},
    {133, opSubqueryCompare, 0x0d01},
};
const size_t kSubqueryRowCount = std::size(kSubqueryRows);
