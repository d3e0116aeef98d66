// The operator table and the evaluator: locate a cell's operands (checked
// against the segment the tree lives in), evaluate the ones the operator's
// row asks for, pass the unknown value through, call the routine and bring
// the result to the cell's type.
#include "devevoza/runtime/expr_eval.h"

#include <array>
#include <cstring>

#include "devevoza/esql/esql.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/condition.h"

namespace {

// Evaluates expression trees stored as packed byte cells and offers helpers to locate, measure and
// walk their operands. viewCell decodes either cell form into a CellView, and exprEval,
// exprOperandAt and exprWalk all start from it. exprEval recurses through evalOperand and leaves
// values on the temporary stack, with a null return meaning failure. The routines and flags come
// from this one shared table, which is built on first use and which opTableAddEsql can change
// afterwards.
std::array<OperatorEntry, kExprOperators> g_operators{};
bool g_operatorsBuilt = false;

ValueCell* opConstant(int, ValueCell*, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                      const ExprContext&);
ValueCell* opTextConstant(int, ValueCell*, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                          const uint8_t*, const ExprContext&);

// The leaves that give hand-built and compiled trees their operands.
constexpr OperatorRow kLeafRows[] = {
    {37, opConstant, 0x0020},
    {152, opTextConstant, 0x0021},
};

// Copies through memcpy because cell fields may lie at odd addresses; the bytes are taken in the
// host's order.
uint16_t readU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
int16_t readI16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// A cell's operator and its first three operands, or a malformed cell.
struct CellView {
  // Stays -1 when the cell is rejected before its operator is read, and exprEval then reports -1
  // in its message.
  int op = -1;
  int count = 0;
  uint8_t type = 0;
  const uint8_t* operands[4]{};  // the first four; routines locate the rest
  bool malformed = false;
};

bool within(const ExprContext& context, const uint8_t* p, size_t n) {
  if (!context.segment) return false;  // no cell is read without its segment's bounds
  const uint8_t* end = context.segment + context.segmentSize;
  // Compares n with the bytes left instead of forming p + n, so a large n cannot wrap. An empty
  // run exactly at the segment's end is accepted.
  return p >= context.segment && p <= end && n <= static_cast<size_t>(end - p);
}

CellView viewLongCell(const uint8_t* cell, const ExprContext& context) {
  CellView view;
  // Readable before the header check below because viewCell has already checked the cell's first
  // two bytes.
  view.type = cell[0];
  if (!within(context, cell, 8)) {
    view.malformed = true;
    return view;
  }
  view.op = readU16(cell + 4);
  view.count = cell[3];
  uint16_t length = readU16(cell + 6);
  // Both the offset table and the cell's declared length must lie in the segment. The operand
  // offsets below are then compared with the length alone.
  if (!within(context, cell, 8 + 2u * view.count) || !within(context, cell, length)) {
    view.malformed = true;
    return view;
  }
  for (int k = 0; k < view.count && k < 4; ++k) {
    uint16_t offset = readU16(cell + 8 + 2 * k);
    if (offset == 0) continue;
    // An operand must start after the offset table and leave two bytes for its own type and
    // operator. With 2 operands and length 20, offsets 12 to 18 pass.
    if (offset < 8 + 2 * view.count || offset + 2u > length) {
      view.malformed = true;
      return view;
    }
    view.operands[k] = cell + offset;
  }
  return view;
}

CellView viewCell(const uint8_t* cell, const ExprContext& context) {
  CellView view;
  if (!within(context, cell, 2)) {
    view.malformed = true;
    return view;
  }
  if (cell[1] == kExprLongForm) return viewLongCell(cell, context);
  view.type = cell[0];
  view.op = cell[1];
  view.count = exprOperandCount(view.op);
  // Operator 151 holds a list of lengths ended by -1, as exprNodeSize reads it, so no operands are
  // located here. A negative operand count is reported as 0.
  if (view.count <= 0 || view.op == 151) {
    view.count = view.count < 0 ? 0 : view.count;
    return view;
  }
  uint32_t head = exprHeadSize(view.count);
  if (!within(context, cell, head)) {
    view.malformed = true;
    return view;
  }
  // Operands lie back to back after the header, in the order of their lengths. Lengths 6, 0 and 10
  // put the first at head, leave the second null and put the third at head + 6.
  size_t position = head;
  for (int k = 0; k < view.count; ++k) {
    int16_t length = readI16(cell + 2 + 2 * k);
    // Only the first operand of operator 37 may have a negative length, whose magnitude is then
    // the size.
    if (length < 0 && !(view.op == 37 && k == 0)) {
      view.malformed = true;
      return view;
    }
    size_t n = static_cast<size_t>(length < 0 ? -length : length);
    if (!within(context, cell + position, n)) {
      view.malformed = true;
      return view;
    }
    // Operands after the fourth are checked but not kept; exprOperandAt finds them again from the
    // lengths.
    if (k < 4 && n != 0) view.operands[k] = cell + position;
    position += n;
  }
  return view;
}

// Decides whether an operand's mark ends the evaluation before the routine is called. For the
// accumulating operators, 118 to 120, a value marked kCellUnknown does not, so their routine still
// receives it.
bool carriesMark(const ValueCell* value, bool accumulating) {
  int16_t marks = value->flags & kFlagNoValueMask;
  if (accumulating) return marks != 0 && (marks & kCellUnknown) == 0;
  return marks != 0;
}

// Stands in for a routine that depends on run-time state while an expression is being
// pre-evaluated. It records that the expression is not constant and yields logical 1 or the
// unknown value, so the evaluation of the enclosing cells can continue. context.preEval must be
// set.
ValueCell* preEvalStub(ValueCell* result, uint8_t contextFlags, const ExprContext& context) {
  if (!result) result = tstkOpenItem();
  context.preEval->flags |= kPreEvalNotConstant;
  if (contextFlags & OPX_PREEVAL_TRUE) {
    cellSetScalar(result, kTypeLogical, 1);
  } else {
    result->flags = kCellUnknown;
  }
  return result;
}

// The result brought to the cell's type; the two cell codes 111 and 112 and
// a cell without a type leave it as it is.
bool settleType(ValueCell* result, uint8_t cellType, int op) {
  if (cellType == 0 || cellType == 111 || cellType == kExprDynamicType || op == 147) return true;
  if (result->type == cellType) return true;
  return valConvert(result, cellType) == 0;
}

// Operands typed only at run time: the result-type rules decide the types
// the operator needs, and the values are converted to them.
bool settleOperandTypes(int op, ValueCell* first, ValueCell* second) {
  // An absent operand counts as type 0. exprResultType receives the actual types and may replace
  // them with the ones the operator needs; only an operand whose type then differs is converted.
  int types[2] = {first ? first->type : 0, second ? second->type : 0};
  int resultType = 0;
  if (exprResultType(op, resultType, types, second ? 2 : 1) != 0) return false;
  if (first && first->type != types[0] && valConvert(first, types[0]) != 0) return false;
  if (second && second->type != types[1] && valConvert(second, types[1]) != 0) return false;
  return true;
}

// An operand value on the temporary stack, or null.
ValueCell* evalOperand(const uint8_t* operand, const ExprContext& context) {
  if (!operand) {
    msgn(kMsgOperatorUnsupported, {-1});
    return nullptr;
  }
  return exprEval(operand, context);
}

}  // namespace

// Resets the whole table before applying the rows, so a later call would also discard a routine
// installed by opTableAddEsql.
void opTableInit() {
  // Every operator without a row of its own keeps the default routine and
  // flag words of 0.
  for (int op = 0; op < kExprOperators; ++op)
    g_operators[static_cast<size_t>(op)] = {static_cast<uint32_t>(op), opUnsupported, 0, 0};
  auto apply = [](const OperatorRow& row) {
    // The low byte of a row's flags says how operands are evaluated, the high byte how the context
    // matters: 0x0926 becomes evalFlags 0x26 and contextFlags 0x09.
    g_operators[row.op] = {row.op, row.routine, static_cast<uint8_t>(row.flags & 0xFF),
                           static_cast<uint8_t>((row.flags >> 8) & 0xFF)};
  };
  for (const OperatorRow& row : kLeafRows) apply(row);
  for (size_t i = 0; i < kArithmeticRowCount; ++i) apply(kArithmeticRows[i]);
  for (size_t i = 0; i < kNumericRowCount; ++i) apply(kNumericRows[i]);
  for (size_t i = 0; i < kSubqueryRowCount; ++i) apply(kSubqueryRows[i]);
  for (size_t i = 0; i < kKeywordOperatorRowCount; ++i) apply(kKeywordRows[i]);
  for (size_t i = 0; i < kStringRowCount; ++i) apply(kStringRows[i]);
  for (size_t i = 0; i < kListRowCount; ++i) apply(kListRows[i]);
  for (size_t i = 0; i < kCaseRowCount; ++i) apply(kCaseRows[i]);
  for (size_t i = 0; i < kCompareRowCount; ++i) apply(kCompareRows[i]);
  for (size_t i = 0; i < kConvertRowCount; ++i) apply(kConvertRows[i]);
  for (size_t i = 0; i < kMemptrRowCount; ++i) apply(kMemptrRows[i]);
  for (size_t i = 0; i < kSessionRowCount; ++i) apply(kSessionRows[i]);
  for (size_t i = 0; i < kUserFunctionRowCount; ++i) apply(kUserFunctionRows[i]);
  g_operatorsBuilt = true;
}

void opTableAddEsql(OperatorRoutine routine) {
  // The table must exist before the entry is changed; otherwise the first lookup would build it
  // and overwrite the new routine.
  if (!g_operatorsBuilt) opTableInit();
  OperatorEntry& entry = g_operators[157];
  entry.routine = routine;
  // With this flag alone exprEval opens a result item and evaluates no operand, so the routine
  // must handle the operands itself.
  entry.evalFlags = OPF_NEW_RESULT;
}

// Does not check op, so callers must keep it from 0 to kExprOperators - 1. The reference is to the
// live entry and shows later changes.
const OperatorEntry& opTableEntry(int op) {
  if (!g_operatorsBuilt) opTableInit();
  return g_operators[static_cast<size_t>(op)];
}

uint8_t exprOperatorEvalFlags(int op) {
  return op < 0 || op >= kExprOperators ? 0 : opTableEntry(op).evalFlags;
}
uint8_t exprOperatorContextFlags(int op) {
  return op < 0 || op >= kExprOperators ? 0 : opTableEntry(op).contextFlags;
}

ValueCell* opUnsupported(int op, ValueCell* result, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                         const uint8_t*, const ExprContext& context) {
  // During pre-evaluation an operator without a routine is no error: the expression is marked as
  // not constant and the value is unknown.
  if (context.preEval) {
    context.preEval->flags |= kPreEvalNotConstant;
    if (!result) result = tstkOpenItem();
    result->flags = kCellUnknown;
    return result;
  }
  msgn(kMsgOperatorUnsupported, {op});
  condSetBit02();
  return nullptr;
}

ValueCell* exprEval(const uint8_t* cell, const ExprContext& context) {
  if (!cell) return nullptr;
  // Remembers the stack position before any operand is evaluated, for the release after a failed
  // routine.
  void* mark = tstkAlloc(0);
  CellView view = viewCell(cell, context);
  if (view.malformed) {
    msgn(kMsgOperatorUnsupported, {view.op});
    return nullptr;
  }
  if (view.op < 0 || view.op >= kExprOperators) {
    // The empty context keeps opUnsupported off its pre-evaluation path, so an operator number
    // outside the table is an error there too.
    return opUnsupported(view.op, nullptr, nullptr, nullptr, nullptr, nullptr, cell, ExprContext{});
  }
  const OperatorEntry& entry = opTableEntry(view.op);
  if (esqlModeWord.load() != 0 && (entry.evalFlags & OPF_NOT_IN_SQL)) {
    msgn(kMsgOperatorNotInSql, {view.op, context.procedureName ? context.procedureName : ""});
    return nullptr;
  }
  if (context.restricted && !(entry.evalFlags & OPF_RESTRICTED_OK)) {
    const char* keyword = exprOperatorKeyword(view.op);
    msgn(kMsgRestrictedEvaluation, {keyword ? keyword : "<unknown>"});
    return nullptr;
  }
  // The reverse of the test above: operator 173 is refused unless the evaluation is restricted.
  if (view.op == 173 && !context.restricted) {
    msgn(kMsgOnlyRestricted);
    return nullptr;
  }
  bool accumulating = view.op >= 118 && view.op <= 120;
  ValueCell* result = nullptr;
  ValueCell* second = nullptr;
  if (entry.evalFlags & OPF_NEW_RESULT) result = tstkOpenItem();
  bool skipped = false;
  if (entry.evalFlags & OPF_EVAL_ARG1) {
    // The first operand's value becomes the result item, which the routine may overwrite with its
    // answer.
    result = evalOperand(view.operands[0], context);
    if (!result) return nullptr;
    skipped = (entry.evalFlags & OPF_PASS_UNKNOWN1) && carriesMark(result, accumulating);
  }
  // When the first operand's mark is passed through, the second is not evaluated at all, so
  // neither its effects nor its errors occur.
  if (!skipped && view.count >= 2 && (entry.evalFlags & OPF_EVAL_ARG2)) {
    second = evalOperand(view.operands[1], context);
    if (!second) return nullptr;
    if ((entry.evalFlags & OPF_PASS_UNKNOWN2) && carriesMark(second, accumulating)) {
      if (!result) result = tstkOpenItem();
      // Only the flags are taken over; the result keeps its own type until settleType adjusts it.
      result->flags = second->flags;
      skipped = true;
    }
  }
  if (skipped) {
    if (!settleType(result, view.type, view.op)) return nullptr;
    return result;
  }
  if (context.preEval && (entry.contextFlags & OPX_RUNTIME_STATE)) {
    result = preEvalStub(result, entry.contextFlags, context);
  } else {
    // Looks at the type byte in the operand's cell, not at the value, and only for operands
    // evaluated here.
    if ((entry.contextFlags & OPX_DYNAMIC_TYPE) &&
        ((view.operands[0] && (entry.evalFlags & OPF_EVAL_ARG1) && view.operands[0][0] == kExprDynamicType) ||
         (view.operands[1] && second && view.operands[1][0] == kExprDynamicType))) {
      if (!settleOperandTypes(view.op, result, second)) return nullptr;
    }
    // Only three operands are handed over; a routine that needs a later one passes cell to
    // exprOperandAt, as opEntryAssign does.
    ValueCell* returned = entry.routine(view.op, result, second, view.operands[0], view.operands[1],
                                        view.operands[2], cell, context);
    if (!returned) {
      if (entry.contextFlags & OPX_RELEASE_ON_FAIL) tstkRelease(mark);
      return nullptr;
    }
    result = returned;
  }
  if (!settleType(result, view.type, view.op)) return nullptr;
  if (entry.evalFlags & OPF_NEW_RESULT) tstkTrimItem(result, 8);
  // A result that has a value leaves with flags 0; one with a no-value mark keeps its flag bits.
  if ((result->flags & kFlagNoValueMask) == 0) result->flags = 0;
  return result;
}

// The index counts from 0. Null stands for an absent operand, an index out of range and a
// malformed cell alike.
const uint8_t* exprOperandAt(const uint8_t* cell, int index, const ExprContext& context) {
  if (!cell) return nullptr;
  CellView view = viewCell(cell, context);
  if (view.malformed || index < 0 || index >= view.count) return nullptr;
  if (index < 4) return view.operands[index];
  if (cell[1] == kExprLongForm) {
    uint16_t offset = readU16(cell + 8 + 2 * index);
    uint16_t length = readU16(cell + 6);
    // viewLongCell checked only the first four offsets, so the same limits are applied here to the
    // later ones.
    if (offset == 0 || offset < 8 + 2 * view.count || offset + 2u > length) return nullptr;
    return cell + offset;
  }
  // viewCell has checked every operand's run against the segment.
  size_t position = exprHeadSize(view.count);
  // Lengths 4, 0, 6, 2 and 8 put operand 4 at head + 12.
  for (int k = 0; k < index; ++k) {
    int16_t n = readI16(cell + 2 + 2 * k);
    position += static_cast<size_t>(n < 0 ? -n : n);
  }
  return readI16(cell + 2 + 2 * index) != 0 ? cell + position : nullptr;
}

// Takes no segment bounds and trusts the stored lengths, so the caller must pass a complete cell.
// An operator without a known count gives 0.
size_t exprNodeSize(const uint8_t* cell) {
  if (cell[1] == kExprLongForm) return readU16(cell + 6);
  int count = exprOperandCount(cell[1]);
  if (count < 0) return 0;
  if (cell[1] == 151) {
    size_t k = 0;
    size_t total = 0;
    for (int16_t n; (n = readI16(cell + 2 + 2 * k)) != -1; ++k) total += static_cast<size_t>(n < 0 ? -n : n);
    // The header is two leading bytes, k lengths and the closing -1, rounded up to a multiple of
    // 4. Lengths 6 and 10 give k = 2, a header of 8 and a size of 24.
    return ((2 * k + 7) & ~size_t{3}) + total;
  }
  size_t total = exprHeadSize(count);
  for (int k = 0; k < count; ++k) {
    int16_t n = readI16(cell + 2 + 2 * k);
    total += static_cast<size_t>(n < 0 ? -n : n);
  }
  return total;
}

namespace {

// Constant: a copy of the stored cell image, with 16 bytes more room than
// it was stored with so that arithmetic can grow it in place.
ValueCell* opConstant(int, ValueCell*, ValueCell*, const uint8_t* operand1, const uint8_t*, const uint8_t*,
                      const uint8_t* cell, const ExprContext&) {
  int16_t stored = readI16(cell + 2);
  size_t length = static_cast<size_t>(stored < 0 ? -stored : stored);
  if (!operand1 || length < sizeof(ValueCell)) {
    msgn(kMsgOperatorUnsupported, {37});
    return nullptr;
  }
  ValueCell image;
  std::memcpy(&image, operand1, sizeof image);
  size_t room = image.capacity + 16u;
  // The stored bytes may exceed the recorded capacity. Capacity 8 with 40 value bytes gives room
  // 40, not 24.
  if (length - sizeof(ValueCell) > room) room = length - sizeof(ValueCell);
  ValueCell* item = tstkNewItem(room);
  // The copy overwrites the new item's header, so its real capacity is saved first and put back
  // afterwards.
  uint16_t capacity = item->capacity;
  std::memcpy(item, operand1, length);
  item->capacity = capacity;
  if (item->attributes & kAttrSavedForm) valNormalize(item);
  return item;
}

// Text constant: {u16 text-segment offset, i16 maximum length}; the text
// up to its NUL, at most the maximum, never past the segment.
ValueCell* opTextConstant(int, ValueCell* result, ValueCell*, const uint8_t* operand1, const uint8_t*,
                          const uint8_t*, const uint8_t*, const ExprContext& context) {
  if (!operand1 || !context.text) {
    msgn(kMsgOperatorUnsupported, {152});
    return nullptr;
  }
  size_t offset = readU16(operand1);
  int16_t maximum = readI16(operand1 + 2);
  if (offset >= context.textSize || maximum < 0) {
    msgn(kMsgOperatorUnsupported, {152});
    return nullptr;
  }
  size_t limit = context.textSize - offset;
  // With 100 bytes of text, offset 90 and maximum 30, at most 10 bytes are searched for the NUL.
  if (static_cast<size_t>(maximum) < limit) limit = static_cast<size_t>(maximum);
  const char* text = context.text + offset;
  size_t n = strnlen(text, limit);
  // The value area holds capacity + 8 bytes including the NUL, so longer text is cut: capacity 8
  // leaves 15 characters.
  if (n + 1 > result->capacity + 8u) n = result->capacity + 7u;
  result->type = kTypeCharacter;
  result->flags = 0;
  result->length = static_cast<int16_t>(n);
  std::memcpy(result->value, text, n);
  result->value[n] = 0;
  return result;
}

}  // namespace

namespace {

// Operators whose second operand is an expression their routine evaluates.
bool routineEvaluatesOperand2(int op) {
  // Includes 65 and 138, whose routines call exprEval on operand 2 themselves. An operator missing
  // here and without OPF_EVAL_ARG2 has that subtree left out of exprWalk.
  constexpr int kOps[] = {20, 21, 31, 32, 40, 51, 65, 71, 72, 122, 126, 138, 164, 165, 200, 202, 211, 216, 217};
  for (int candidate : kOps)
    if (candidate == op) return true;
  return false;
}

}  // namespace

// Returns 0 after a complete walk, -1 for a cell it refuses, or the visitor's first nonzero
// status, which stops the walk. The caller sets the counter's starting value; it rises before each
// visit.
int exprWalk(const uint8_t* cell, ExprVisitor visitor, void* argument, int order, int depth, int* counter,
             const ExprContext& context) {
  if (!cell) return -1;
  CellView view = viewCell(cell, context);
  if (view.malformed || cell[1] == kExprLongForm) {
    msgn(kMsgLongFormNotWalked);
    return -1;
  }
  if (view.op >= kExprOperators) return -1;
  const OperatorEntry* entry = &opTableEntry(view.op);
  if (esqlModeWord.load() != 0 && (entry->evalFlags & OPF_NOT_IN_SQL)) return -1;
  // These two cells are not shown to the visitor themselves. Their operands from the second on are
  // walked first, then the first one at the cell's own depth.
  if (view.op == 147 || view.op == 148) {
    int last = view.op == 148 ? 3 : 2;
    for (int k = 1; k <= last; ++k) {
      if (!view.operands[k]) continue;
      int status = exprWalk(view.operands[k], visitor, argument, order, depth + 1, counter, context);
      if (status != 0) return status;
    }
    return exprWalk(view.operands[0], visitor, argument, order, depth, counter, context);
  }
  const uint8_t* walked[4]{};
  if ((entry->evalFlags & OPF_EVAL_ARG1) || view.op == 149) walked[0] = view.operands[0];
  if (view.count >= 2 && ((entry->evalFlags & OPF_EVAL_ARG2) || routineEvaluatesOperand2(view.op)))
    walked[1] = view.operands[1];
  if (view.count >= 3) walked[2] = view.operands[2];
  if (view.count >= 4) walked[3] = view.operands[3];
  // A leaf is a cell with nothing to walk; the visitor still receives its operand pointers, which
  // need not be null.
  bool leaf = !walked[0] && !walked[1] && !walked[2] && !walked[3];
  auto visit = [&]() {
    ++*counter;
    return visitor(cell, argument, *counter, leaf, view.operands[0], view.operands[1], view.operands[2]);
  };
  if (order == kWalkBefore) {
    if (int status = visit()) return status;
  }
  for (const uint8_t* operand : walked) {
    if (!operand) continue;
    // In this order the cell is visited ahead of each walked operand, so a cell with two of them
    // is counted twice.
    if (order == kWalkBetween) {
      if (int status = visit()) return status;
    }
    int status = exprWalk(operand, visitor, argument, order, depth + 1, counter, context);
    if (status != 0) return status;
  }
  if (order == kWalkAfter) {
    if (int status = visit()) return status;
  }
  return 0;
}
