// COMPARE and COLLATE: two texts compared, or a text turned into a raw
// sort key, under a strength and an optional collation chosen at run time.
// Bad operator and strength words give their messages and the unknown
// value; neither operator fails.
#include <cstring>
#include <iterator>
#include <string>

#include "devevoza/runtime/expr/text_operands.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/collation.h"
#include "devevoza/session/cp_tables.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/text.h"
#include "devevoza/support/text_4gl.h"
#include "devevoza/support/text_chars.h"

using namespace exprtext;

namespace {

constexpr int kMsgCompareOperator = 9091;
constexpr int kMsgCompareStrength = 9092;
constexpr int kMsgCollateStrength = 9093;
// This caps the key bytes for all four strengths: raw and caps keys are cut here, while a
// collation key that is too long makes the result unknown.
constexpr size_t kSortKeyRoom = 200;
constexpr size_t kWeightsKeyTextLimit = 208;

// Each relation owns two neighbouring entries, sign then name, because opCompareTexts halves the
// position to get the Relation. A new word must keep that pairing.
constexpr const char* kOperatorWords = "=,eq,<>,ne,<,lt,<=,le,>,gt,>=,ge";
constexpr const char* kStrengthWords = "case-insensitive,case-sensitive,raw,caps";
// The values are the 1-based positions in kStrengthWords, so a looked-up position is compared with
// them directly; 0 is left for "no such word".
enum Strength { kStrengthNoCase = 1, kStrengthCase = 2, kStrengthRaw = 3, kStrengthCaps = 4 };
// The order follows the pairs in kOperatorWords and must change together with them.
enum Relation { kRelEq, kRelNe, kRelLt, kRelLe, kRelGt, kRelGe };

int lookupWord(const ValueCell* word, const char* list) {
  std::string text = copyOf(word);
  return utListLookupText(text.c_str(), list, 0, ',');
}

// The answer overwrites the operand's own cell, so callers must have finished reading that
// operand.
ValueCell* unknownLogical(ValueCell* cell) {
  cell->type = kTypeLogical;
  cell->flags = kCellUnknown;
  return cell;
}

// The named collation of the session's internal code page; the session's
// for an empty (or blank) name. False when the evaluation fails, the name
// is unknown or not found.
bool namedCollation(const uint8_t* operand, const ExprContext& context, const CollationTable** collation) {
  *collation = nullptr;
  // An absent operand succeeds with a null collation, which collationKey reads as the session's.
  if (!operand) return true;
  ValueCell* name = exprEval(operand, context);
  if (!name || hasNoValue(name)) return false;
  std::string text = copyOf(name);
  if (text.find_first_not_of(' ') == std::string::npos) return true;
  return dblangLoadCollation(cpSession().internal.c_str(), text.c_str(), collation) == 0;
}

// Upper-cased copy through the session code page (UTF-8 may grow).
std::string upperCopy(const std::string& text) {
  // The mapping may use twice the source length; the string is then cut to the length it reports.
  std::string out(2 * text.size() + 4, '\0');
  out.resize(utStrNUpperCp(out.data(), text.c_str(), 2 * text.size()));
  return out;
}

// COMPARE (241): left, operator word, right, strength, collation.
ValueCell* opCompareTexts(int, ValueCell* left, ValueCell* word, const uint8_t*, const uint8_t*,
                     const uint8_t* operand3, const uint8_t* cell, const ExprContext& context) {
  // An unknown operator word becomes position 0 and ends in a silent unknown; a known but unlisted
  // word gives the message first.
  int position = hasNoValue(word) ? 0 : lookupWord(word, kOperatorWords);
  if (position < 1 || position > 12) {
    if (!hasNoValue(word)) msgn(kMsgCompareOperator, {copyOf(word).c_str()});
    return unknownLogical(left);
  }
  // Positions 1 and 2 give 0 (kRelEq); "<=" at position 7 gives 3 (kRelLe); "ge" at 12 gives 5
  // (kRelGe).
  Relation relation = static_cast<Relation>((position - 1) / 2);
  ValueCell* right = exprEval(operand3, context);
  // The strength and the collation lie beyond the operands handed to the routine, so they are
  // fetched from the cell by the zero-based indexes 3 and 4.
  const uint8_t* strengthOperand = exprOperandAt(cell, 3, context);
  if (!right || !strengthOperand) return unknownLogical(left);
  ValueCell* strengthCell = exprEval(strengthOperand, context);
  if (!strengthCell) return unknownLogical(left);
  int strength = hasNoValue(strengthCell) ? 0 : lookupWord(strengthCell, kStrengthWords);
  if (strength == 0) {
    msgn(kMsgCompareStrength, {hasNoValue(strengthCell) ? "?" : copyOf(strengthCell).c_str()});
    return unknownLogical(left);
  }
  int unknowns = (hasNoValue(left) ? 1 : 0) + (hasNoValue(right) ? 1 : 0);
  // One unknown side settles equality only: "=" is false and "<>" is true, while the four ordering
  // relations are unknown.
  if (unknowns == 1) {
    if (relation == kRelEq || relation == kRelNe) return logicalResult(left, relation == kRelNe);
    return unknownLogical(left);
  }
  // Two unknowns count as equal, so "=", "<=" and ">=" are true and the other three false.
  if (unknowns == 2) return logicalResult(left, relation == kRelEq || relation == kRelLe || relation == kRelGe);
  std::string a = copyOf(left), b = copyOf(right);
  int c = 0;
  // Raw and caps compare without a collation, and the fifth operand is not even evaluated for
  // them; a bad collation name matters only to the two remaining strengths.
  if (strength == kStrengthRaw) {
    c = utStrCmp(a.c_str(), b.c_str());
  } else if (strength == kStrengthCaps) {
    c = utStrCmp(upperCopy(a).c_str(), upperCopy(b).c_str());
  } else {
    const CollationTable* collation = nullptr;
    if (!namedCollation(exprOperandAt(cell, 4, context), context, &collation)) return unknownLogical(left);
    c = dblangCompare(a.c_str(), b.c_str(), strength == kStrengthCase ? 1 : 0, collation);
  }
  bool answer = false;
  switch (relation) {
    case kRelEq: answer = c == 0; break;
    case kRelNe: answer = c != 0; break;
    case kRelLt: answer = c < 0; break;
    case kRelLe: answer = c <= 0; break;
    case kRelGt: answer = c > 0; break;
    case kRelGe: answer = c >= 0; break;
  }
  return logicalResult(left, answer);
}

size_t withoutTrailingBlanks(const char* text, size_t n) {
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

// The sort key of a collation into the key item: false for the unknown
// value.
bool collationKey(const std::string& text, int strength, const CollationTable* collation, ValueCell* key) {
  // The session's table is consulted only to choose the path; the calls below still receive the
  // original pointer, null included.
  const CollationTable* c = collation ? collation : dblangSessionCollation;
  char* out = reinterpret_cast<char*>(key->value);
  uint32_t flags = strength == kStrengthCase ? 1 : 0;
  if (c && c->kind == kCollWeights && !c->conversion) {
    // A text over the limit is refused rather than cut, and COLLATE then returns the unknown
    // value.
    if (text.size() > kWeightsKeyTextLimit) return false;
    dblangSortCopy(out, text.c_str(), kSortKeyRoom, collation, cpSessionCharTable, flags);
    // Here the blanks are dropped from the finished key; the path below drops them from the text
    // before it is mapped.
    key->length = static_cast<int16_t>(withoutTrailingBlanks(out, std::strlen(out)));
    return true;
  }
  std::string trimmed = text.substr(0, withoutTrailingBlanks(text.c_str(), text.size()));
  // One byte more than a key may take: a key that fills the room is refused.
  std::string room(kSortKeyRoom + 1, '\0');
  dblangSortCopy(room.data(), trimmed.c_str(), room.size(), collation, cpSessionCharTable, flags);
  size_t n = std::strlen(room.c_str());
  // A key of 199 bytes is the longest accepted on this path. The terminator is not copied, since
  // the item carries its length.
  if (n >= kSortKeyRoom) return false;
  std::memcpy(out, room.c_str(), n);
  key->length = static_cast<int16_t>(n);
  return true;
}

// COLLATE (242): text, strength, collation -> a raw sort key of at most
// 200 bytes.
ValueCell* opCollate(int, ValueCell* text, ValueCell* strengthCell, const uint8_t*, const uint8_t*,
                     const uint8_t* operand3, const uint8_t*, const ExprContext& context) {
  // An unknown text is answered before the strength is looked at, so a bad strength gives no
  // message in that case.
  if (hasNoValue(text)) return unknownOf(text, kTypeRaw);
  int strength = hasNoValue(strengthCell) ? 0 : lookupWord(strengthCell, kStrengthWords);
  if (strength == 0) {
    msgn(kMsgCollateStrength, {hasNoValue(strengthCell) ? "?" : copyOf(strengthCell).c_str()});
    return unknownOf(text, kTypeRaw);
  }
  const CollationTable* collation = nullptr;
  // The collation operand is evaluated for these two strengths only; raw and caps skip it.
  if ((strength == kStrengthNoCase || strength == kStrengthCase) &&
      !namedCollation(operand3, context, &collation))
    return unknownOf(text, kTypeRaw);
  std::string value = copyOf(text);
  // The key is built in an item of its own, so the text's cell stays free to carry the unknown
  // answer if the key is refused.
  ValueCell* key = tstkNewItem(kSortKeyRoom + 1);
  key->type = kTypeRaw;
  if (strength == kStrengthRaw || strength == kStrengthCaps) {
    std::string part = value.substr(0, kSortKeyRoom);
    // Upper-casing can lengthen a UTF-8 text, so the part is cut to the room a second time before
    // it is copied into the item.
    if (strength == kStrengthCaps) part = upperCopy(part).substr(0, kSortKeyRoom);
    std::memcpy(key->value, part.data(), part.size());
    // Trailing blanks do not count: "ab" and "ab  " get the same two-byte key.
    key->length = static_cast<int16_t>(withoutTrailingBlanks(part.c_str(), part.size()));
  } else if (!collationKey(value, strength, collation, key)) {
    return unknownOf(text, kTypeRaw);
  }
  return key;
}

}  // namespace

const OperatorRow kCompareRows[] = {
    {241, opCompareTexts, 0x000a},
    {242, opCollate, 0x000a},
};
const size_t kCompareRowCount = std::size(kCompareRows);
