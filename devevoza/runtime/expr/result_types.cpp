// The result types of operators: the arithmetic and comparison rules and a
// table of the operators with fixed operand and result types. The compiler
// types expressions with it; the evaluator settles run-time typed operands.
#include <iterator>

#include "devevoza/esql/esql.h"
#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"

namespace {

// The code of an unknown constant, which has no type of its own and usually takes the type that
// the other operand or the table row asks for.
constexpr int kUnknownConst = kTypeUnknownConstant;
// A type not known yet. The two-operand rules may borrow the other side's type for it; a table row
// refuses it, even where any type is accepted.
constexpr int kUndetermined = kTypeUndetermined;
// Fits whatever stands opposite it in a comparison, and in IF takes over the type of the other
// branch.
constexpr int kAnyAccepted = kTypeAnyAccepted;

// Operand kinds of a table row, as a mask of type bits.
constexpr uint32_t bit(int type) { return 1u << type; }
// One bit for each data type, so that a row can accept several types and the test is a single AND.
// Bits 30 and 31 are flags, so a data type has to be numbered below 30 to be usable in a mask.
constexpr uint32_t kChr = bit(kTypeCharacter), kDat = bit(kTypeDate), kLog = bit(kTypeLogical),
                   kInt = bit(kTypeInteger), kDec = bit(kTypeDecimal), kRec = bit(kTypeRecid),
                   kRaw = bit(kTypeRaw), kHdl = bit(kTypeHandle), kMem = bit(kTypeMemptr),
                   kCom = bit(kTypeComHandle);
constexpr uint32_t kNum = kInt | kDec;
// Unlike kAnyType this carries neither flag, so an operand described by it must be present. Row 30
// takes the rowid bit out of it.
constexpr uint32_t kEvery = kChr | kDat | kLog | kInt | kDec | kRec | kRaw | kHdl | kMem | bit(kTypeRowid) | kCom;
// All bits are set, the two flags included, so an absent operand passes too: operator 31 is
// accepted with one operand although its row describes two.
constexpr uint32_t kAnyType = 0xFFFFFFFFu;
// The caller marks an operand by passing its type code negated; exprResultType remembers the sign
// and removes it.
constexpr uint32_t kMarked = 1u << 31;    // a marked operand is taken as character
constexpr uint32_t kOptional = 1u << 30;  // the operand may be absent

// An operand: the kinds it accepts and the type an accepted operand is
// rewritten to (0: kept).
struct OperandSpec {
  // Type bits together with the two flags. 0 means there is no such operand and ends the row's
  // list.
  uint32_t kinds;
  // It should be one of the accepted kinds, since an unknown constant is first given this type and
  // then tested against them.
  int rewrite;
};
// Result codes besides the data types.
constexpr int kResultOfFirst = -1;

// One typing rule, shared by up to four operators that take the same operands and give the same
// result.
struct TypeRow {
  // Unused slots are 0, so operator 0 cannot be described here; exprResultType handles it before
  // the table is searched.
  int ops[4];
  int result;
  OperandSpec operands[4];
};

// Only operators without a branch of their own in exprResultType get here, so a row for 0 to 3, 6,
// 7, 13 to 18, 20, 21, 40 or 118 to 120 would have no effect. The first row that lists an operator
// is used. As an example, row 47 with two integers rewrites both to decimal and gives decimal.
constexpr TypeRow kTypeRows[] = {
    {{10}, kTypeDecimal, {{kNum, kTypeDecimal}}},
    {{11, 12}, kTypeDecimal, {{kDec, 0}, {kInt, 0}}},
    {{19}, kTypeLogical, {{kLog, 0}}},
    {{39, 44}, kTypeInteger, {{kNum, kTypeInteger}, {kNum, kTypeInteger}}},
    {{47}, kTypeDecimal, {{kNum, kTypeDecimal}, {kNum, kTypeDecimal}}},
    {{51}, kTypeDecimal, {{kNum, kTypeDecimal}, {kNum | kOptional, kTypeDecimal}}},
    {{236}, kTypeInteger, {{kInt, 0}, {kInt, 0}, {kInt, 0}}},
    {{23, 72, 78}, kTypeInteger, {{kChr | kRaw | kMarked, 0}}},
    {{25, 56, 150}, kTypeLogical, {{kChr | kMarked, 0}, {kChr | kMarked, 0}}},
    {{26, 27, 28, 29}, kTypeInteger, {{kDat, 0}}},
    {{45, 46, 53, 60}, kTypeCharacter, {{kChr | kMarked | kOptional, 0}}},
    {{64, 93, 96, 142}, kTypeCharacter, {{kChr | kMarked | kOptional, 0}}},
    {{143, 156, 198, 223}, kTypeCharacter, {{kChr | kMarked | kOptional, 0}}},
    {{22, 214}, kTypeCharacter,
     {{kChr | kMarked, 0}, {kInt, 0}, {kInt | kOptional, 0}, {kChr | kOptional, 0}}},
    {{71, 79, 80, 135}, kTypeCharacter, {{kInt, 0}}},
    {{139}, kTypeCharacter, {{kInt, 0}}},
    {{85}, kTypeCharacter, {{kChr | kMarked, 0}, {kInt, 0}}},
    {{149}, kTypeInteger, {{kLog | kOptional, 0}}},
    {{189, 194, 244}, kTypeInteger, {{kMem, 0}}},
    {{196}, kTypeLogical, {{kHdl | kCom, 0}}},
    {{245}, kTypeInteger, {{kInt, 0}, {kInt, 0}, {kInt, 0}, {kInt, 0}}},
    {{246}, kTypeInteger, {{kInt, 0}, {kInt, 0}, {kInt, 0}}},
    {{4, 5, 8}, kResultOfFirst, {{kNum | kRec, 0}}},
    {{30}, kTypeInteger, {{kEvery & ~bit(kTypeRowid), 0}}},
    {{31}, kTypeCharacter, {{kAnyType, 0}, {kAnyType, 0}}},
    {{33}, kTypeDecimal, {{kAnyType, 0}}},
    {{32}, kTypeDate, {{kInt | kChr | kMarked, 0}, {kInt | kOptional, 0}, {kInt | kOptional, 0}}},
    {{59}, kTypeInteger, {{kInt, 0}}},
    {{65, 94}, kTypeLogical, {{kChr | kMarked, 0}, {kChr | kMarked | kOptional, 0}, {kChr | kMarked | kOptional, 0}}},
    {{122, 164, 165, 166}, kTypeCharacter,
     {{kChr | kMarked, 0}, {kChr | kMarked | kOptional, 0}, {kChr | kMarked | kOptional, 0}}},
    {{24, 124}, kTypeInteger, {{kChr | kMarked, 0}, {kChr | kMarked, 0}, {kInt | kOptional, 0}}},
    {{83}, kTypeInteger, {{kChr | kMarked, 0}, {kChr | kMarked, 0}, {kChr | kMarked | kOptional, 0}}},
    {{84}, kTypeCharacter, {{kInt, 0}, {kChr | kMarked, 0}, {kChr | kMarked | kOptional, 0}}},
    {{98, 99}, kTypeCharacter, {{kChr | kMarked, 0}, {kInt, 0}, {kChr | kMarked, 0}, {kInt | kChr | kOptional, 0}}},
    {{158}, kTypeCharacter,
     {{kChr | kMarked, 0}, {kInt, 0}, {kChr | kMarked, 0}, {kChr | kMarked | kOptional, 0}}},
    {{109, 110, 111, 134}, kTypeCharacter, {{kInt | kChr | kMarked, 0}}},
    {{136, 220, 221, 234}, kTypeCharacter, {{kInt | kChr | kMarked, 0}}},
    {{108}, kTypeLogical, {{kChr | kMarked | kOptional, 0}}},
    {{116}, kTypeLogical, {{kChr | kMarked, 0}, {kChr | kMarked, 0}, {kChr | kMarked | kOptional, 0}}},
    {{126}, kTypeCharacter, {{kInt | kChr, 0}, {kChr | kOptional, 0}}},
    {{138}, kTypeInteger, {{kChr | kRaw | kMarked, 0}, {kChr | kMarked | kOptional, 0}}},
    {{151, 202}, kTypeCharacter, {{kChr | kMarked, 0}, {kChr | kOptional, 0}}},
    {{211}, kTypeCharacter, {{kChr, 0}, {kChr | kOptional, 0}, {kChr | kOptional, 0}}},
    {{215, 217}, kTypeInteger, {{kChr | kRaw | kMarked, 0}, {kChr | kOptional, 0}, {kChr | kOptional, 0}}},
    {{216}, kTypeCharacter, {{kInt, 0}, {kChr | kOptional, 0}, {kChr | kOptional, 0}}},
    {{208}, kTypeLogical, {{kChr, 0}}},
    {{209, 210}, kTypeInteger, {{kChr | kMarked, 0}}},
    {{212}, kTypeLogical, {{kChr | kMarked, 0}}},
    {{213}, kTypeHandle, {{kChr, 0}}},
    {{219}, kTypeRowid, {{kChr | kMarked, 0}}},
    {{229}, kTypeInteger, {{kInt | kChr | kMarked, 0}}},
    {{240}, kTypeComHandle, {{kChr | kMarked, 0}}},
    {{140}, kTypeLogical, {{kChr, 0}, {kInt, 0}}},
    {{169, 170}, kTypeLogical, {{kHdl, 0}, {kChr | kMarked, 0}}},
    {{171, 172}, kTypeCharacter, {{kHdl, 0}}},
    {{173}, kTypeInteger, {{kChr, 0}}},
    {{200}, kTypeCharacter, {{kHdl, 0}, {kChr | kOptional, 0}}},
    {{201}, kTypeLogical, {{kHdl, 0}, {kChr | kMarked, 0}, {kChr | kOptional, 0}}},
    {{144, 176, 178, 227}, kTypeInteger, {{kRaw | kMem, 0}, {kInt, 0}}},
    {{145, 177, 179, 228}, kResultOfFirst, {{kRaw | kMem, 0}, {kInt, 0}, {kInt, 0}}},
    {{174, 190}, kTypeDecimal, {{kRaw | kMem, 0}, {kInt, 0}}},
    {{175, 191}, kResultOfFirst, {{kRaw | kMem, 0}, {kInt, 0}, {kDec, 0}}},
    {{192, 250}, kTypeCharacter, {{kRaw | kMem, 0}, {kInt, 0}, {kInt | kOptional, 0}}},
    {{193, 249}, kResultOfFirst, {{kRaw | kMem, 0}, {kInt, 0}, {kChr, 0}, {kInt | kOptional, 0}}},
    {{188, 226, 243}, kTypeMemptr, {{kMem, 0}, {kInt, 0}}},
    {{146}, kTypeRaw, {{kRaw, 0}, {kInt, 0}}},
    {{147}, kTypeRaw, {{kAnyType, 0}, {kInt | kOptional, 0}, {kInt | kOptional, 0}}},
    {{148}, kTypeRaw, {{kAnyType, 0}, {kRaw, 0}, {kInt | kOptional, 0}, {kInt | kOptional, 0}}},
    {{241}, kTypeLogical, {{kChr | kMarked, 0}, {kChr, 0}, {kChr | kMarked, 0}, {kChr, 0}}},
    {{242}, kTypeRaw, {{kChr | kMarked, 0}, {kChr, 0}, {kChr | kOptional, 0}, {kChr | kOptional, 0}}},
    {{257}, kTypeCharacter, {{kAnyType, 0}, {kChr | kOptional, 0}, {kChr | kOptional, 0}}},
    {{259}, kTypeLogical, {{kAnyType, 0}, {kChr | kOptional, 0}}},
};

const TypeRow* findRow(int op) {
  for (const TypeRow& row : kTypeRows)
    for (int candidate : row.ops)
      if (candidate == op && op != 0) return &row;  // 0 fills the unused slots
  return nullptr;
}

// Reports the misfit as a message and as an SQL state, and returns the failure code so that
// callers can leave with one statement. The helpers that only return -1 stay silent, which keeps
// it to one report for each refusal.
int refuse() {
  msgn(kMsgTypesDoNotFit);
  sqlSetState(kSqlState22005, 0);
  return -1;
}

// The first type of a mask, the one an unknown constant is taken as.
int firstTypeOf(uint32_t kinds) {
  // Stops before bit 30, so the optional and marked flags are not mistaken for types.
  for (int type = 1; type < 30; ++type)
    if (kinds & bit(type)) return type;
  return 0;
}

// Tests one operand against its row entry and may rewrite the code through the reference, which
// tells the caller what type the operand is to have. The order matters: absence and missing types
// are settled first, then unknown and marked operands receive a type, and only that type is
// tested.
bool checkOperand(const OperandSpec& spec, int& code, bool marked) {
  // 0 stands for an operand that was not given.
  if (code == 0) return (spec.kinds & kOptional) != 0;
  if (code == kUndetermined) return false;
  // Without a rewrite type the lowest numbered accepted type is chosen. For operator 10 an unknown
  // constant becomes decimal, as its row rewrites to decimal.
  if (code == kUnknownConst) code = spec.rewrite ? spec.rewrite : firstTypeOf(spec.kinds);
  // The mark helps only where the operand's own type is not accepted. A marked integer becomes
  // character for operator 25, but stays integer for the first operand of operator 32, which takes
  // both.
  if (marked && (spec.kinds & kMarked) && !(spec.kinds & bit(code) & ~kMarked)) code = kTypeCharacter;
  if (spec.kinds == kAnyType) return true;
  // A code of 30 or more would meet a flag bit or shift too far, so it is turned away before the
  // mask is tested.
  if (code >= 30 || !(spec.kinds & bit(code))) return false;
  if (spec.rewrite) code = spec.rewrite;
  return true;
}

// Types + - * / and the second plus, 120, rewriting a and b to the types the operation works on.
// The special cases come first: missing types, unknown constants, text and dates, and then plain
// numbers. It returns -1 without a message; exprResultType reports.
int arithmeticType(int op, int& result, int& a, int& b) {
  bool plus = op == 0 || op == 120;
  if (a == kUndetermined && b == kUndetermined) return -1;
  // A side without a type borrows the other's, so the rules below see two settled codes.
  if (a == kUndetermined) a = b;
  if (b == kUndetermined) b = a;
  if (a == kUnknownConst && b == kUnknownConst) return result = kUnknownConst, 0;
  // Plus on text gives text. An unknown constant joins in as character, but any other type beside
  // text is refused, with no conversion of numbers.
  if (plus && (b == kTypeCharacter || a == kTypeCharacter)) {
    if (a == kUnknownConst) a = kTypeCharacter;
    if (b == kUnknownConst) b = kTypeCharacter;
    if (a != kTypeCharacter || b != kTypeCharacter) return -1;
    return result = kTypeCharacter, 0;
  }
  // Two dates can only be subtracted, which gives an integer.
  if (a == kTypeDate && b == kTypeDate) return op == 1 ? (result = kTypeInteger, 0) : -1;
  if (a == kTypeDate) {
    if (!(op == 0 || op == 1 || op == 120) || !(b == kTypeInteger || b == kTypeDecimal || b == kUnknownConst))
      return -1;
    // The amount added to or taken from a date is rewritten to integer, even when it was given as
    // decimal.
    b = kTypeInteger;
    return result = kTypeDate, 0;
  }
  if (b == kTypeDate) {
    // With the date on the right only plus makes sense: 5 + date is a date, 5 - date is refused.
    if (!plus || !(a == kTypeInteger || a == kTypeDecimal || a == kUnknownConst)) return -1;
    a = kTypeInteger;
    return result = kTypeDate, 0;
  }
  if (a == kUnknownConst && (b == kTypeInteger || b == kTypeDecimal)) {
    if (b == kTypeDecimal) return a = kTypeDecimal, result = kTypeDecimal, 0;
    // Reuses the rule for an integer on the left. For ? / 4 the swapped call sees an integer and
    // an unknown constant and makes both decimal. It cannot recurse again, as the left side is now
    // an integer, and the second swap puts the codes back under their own operands.
    std::swap(a, b);
    int status = arithmeticType(op, result, a, b);
    std::swap(a, b);
    return status;
  }
  if (a == kTypeInteger && (b == kTypeInteger || b == kUnknownConst)) {
    // Division of integers is typed decimal, so 7 / 2 keeps its fraction.
    if (op == 3) return a = kTypeDecimal, b = kTypeDecimal, result = kTypeDecimal, 0;
    // Two integers give an integer; an integer with an unknown constant gives the unknown
    // constant's code.
    return result = b, 0;
  }
  if ((a == kTypeInteger || a == kTypeDecimal) && (b == kTypeInteger || b == kTypeDecimal))
    return a = kTypeDecimal, b = kTypeDecimal, result = kTypeDecimal, 0;
  if (a == kTypeDecimal && b == kUnknownConst) {
    if (plus) return result = kUnknownConst, 0;
    return b = kTypeDecimal, result = kTypeDecimal, 0;
  }
  return -1;
}

// Brings both sides to a comparable type; the result is logical in any case and is set by the
// caller. Particular pairs are settled here, and what remains goes to exprTypePair.
int comparisonType(int& a, int& b, bool aMarked, bool bMarked) {
  if (a == kUndetermined && b == kUndetermined) return -1;
  if (a == kUndetermined) a = b;
  if (b == kUndetermined) b = a;
  if (a == b || a == kAnyAccepted || b == kAnyAccepted) return 0;
  if (a == kTypeCharacter || b == kTypeCharacter) {
    // Beside text, an unknown constant or a marked operand turns into character; an unmarked
    // integer against text is refused.
    if (a == kUnknownConst || aMarked) a = kTypeCharacter;
    if (b == kUnknownConst || bMarked) b = kTypeCharacter;
    return a == b ? 0 : -1;
  }
  // A logical can be compared with an integer only while this mode word is not zero. Otherwise the
  // pair reaches exprTypePair, which refuses it.
  if (esqlModeWord.load() != 0) {
    if (a == kTypeLogical && b == kTypeInteger) return a = kTypeInteger, 0;
    if (b == kTypeLogical && a == kTypeInteger) return b = kTypeInteger, 0;
  }
  if (a == kTypeRecid && b == kTypeInteger) return b = kTypeRecid, 0;
  if (b == kTypeRecid && a == kTypeInteger) return a = kTypeRecid, 0;
  if (a == kTypeComHandle) return 0;
  return exprTypePair(a, b);
}

}  // namespace

// Finds one common type for two operands and writes it to both. Comparison, minimum and maximum,
// and the branches of IF share it. Integer with decimal becomes decimal, an unknown constant takes
// the other's type, and two equal codes, even two unknown constants, stay as they are.
int exprTypePair(int& a, int& b) {
  if (a == b) return 0;
  if ((a == kTypeInteger && b == kTypeDecimal) || (a == kTypeDecimal && b == kTypeInteger)) {
    a = b = kTypeDecimal;
    return 0;
  }
  if (a == kUnknownConst) return a = b, 0;
  if (b == kUnknownConst) return b = a, 0;
  return -1;
}

// Returns 0 with result set, or -1 after a report. The operand array is input and output: signs
// are removed and codes rewritten in place, and a refusal can leave some of them already changed.
// At least one element must exist, since the first is bound whatever count says.
int exprResultType(int op, int& result, int* operands, int count) {
  bool marked[7]{};
  for (int k = 0; k < count && k < 7; ++k) {
    // The mark has to be saved before the sign is removed, because the rules below compare plain
    // positive codes.
    marked[k] = operands[k] < 0;
    if (operands[k] < 0) operands[k] = -operands[k];
  }
  int& a = operands[0];
  int none = 0;
  // A missing second operand is bound to a local 0, so the rules can read and write it without
  // touching memory past the array.
  int& b = count >= 2 ? operands[1] : none;
  if (op <= 3 || op == 120) return arithmeticType(op, result, a, b) == 0 ? 0 : refuse();
  if (op >= 13 && op <= 18) {
    if (comparisonType(a, b, marked[0], marked[1]) != 0) return refuse();
    return result = kTypeLogical, 0;
  }
  if (op == 20 || op == 21) {
    if (a == kUndetermined && b != kUndetermined) a = b;
    if (b == kUndetermined && a != kUndetermined) b = a;
    // Both sides must end up logical. Two undetermined operands could not borrow from each other
    // above and are refused here.
    for (int* code : {&a, &b}) {
      if (*code == kUnknownConst) *code = kTypeLogical;
      if (*code != kTypeLogical) return refuse();
    }
    return result = kTypeLogical, 0;
  }
  if (op == 6 || op == 7 || op == 118 || op == 119) {
    // The result is the common type: an integer and a decimal give decimal, and both operands are
    // rewritten to it.
    if (a == kUndetermined || b == kUndetermined || exprTypePair(a, b) != 0) return refuse();
    return result = a, 0;
  }
  if (op == 40) {
    int& thenType = b;
    int& elseType = count >= 3 ? operands[2] : none;
    if (a == kUnknownConst) a = kTypeLogical;
    if (a != kTypeLogical) return refuse();
    // With both branches open there is nothing to take a type from; with one open, it copies the
    // other.
    if (thenType == kAnyAccepted && elseType == kAnyAccepted) return refuse();
    if (thenType == kAnyAccepted) thenType = elseType;
    if (elseType == kAnyAccepted) elseType = thenType;
    if (thenType == kUndetermined || elseType == kUndetermined || exprTypePair(thenType, elseType) != 0)
      return refuse();
    return result = thenType, 0;
  }
  const TypeRow* row = findRow(op);
  if (!row) {
    msgn(kMsgUnknownOperatorType, {op});
    // An operator without a row is reported twice, first by its number and then by the general
    // message.
    return refuse();
  }
  for (int k = 0; k < 4; ++k) {
    if (row->operands[k].kinds == 0) break;
    int absent = 0;
    // A row may describe more operands than were given. The missing ones read as 0 and pass only
    // if optional: operator 22 with a character and an integer passes, its third and fourth
    // entries being optional.
    int& code = k < count ? operands[k] : absent;
    if (!checkOperand(row->operands[k], code, marked[k])) return refuse();
  }
  // Read after the checks, so a result that follows the first operand uses its rewritten type: an
  // unknown constant given to operator 8 has become a concrete type by now.
  result = row->result == kResultOfFirst ? a : row->result;
  return 0;
}
