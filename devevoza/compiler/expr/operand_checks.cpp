// The operand check every finished operator or function cell goes through
// (operand types, the unknown value's type taken from its partner, the
// opcode level, the result type from the evaluator's result-type rules),
// reading a cell as character, and the opcode lookups of operator and
// function tokens through the evaluator's operator table.
#include <strings.h>

#include <cstring>

#include "devevoza/compiler/expr/expr_internal.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/runtime/display_format.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"

namespace {

constexpr int kMaxOperands = 7;
constexpr uint8_t kOpFieldAsText = 82;
constexpr uint8_t kOpFrameField = 35;
constexpr uint8_t kOpFrameFieldCase = 132;

// An extended cell keeps a 16-bit opcode at byte 4, since byte 1 then holds only the marker; any
// other cell has its opcode in byte 1 itself.
int cellOpcode(const uint8_t* cell) { return cell[1] == kCellOpExtended ? cgGetU16(cell + 4) : cell[1]; }

// What an operand must be.
enum class Need : uint8_t { Any, Character, Integer, Handle, HandleOrComHandle, RawOrCharacter };
using N = Need;

// One set of needs shared by up to 20 opcodes. Needs a row leaves out are zero, which is
// Need::Any, so those operands pass whatever they are.
struct OperandRule {
  int ops[20];
  Need needs[5];
};
// ruleOf takes the first row that lists an opcode, so listing it again further down has no effect.
constexpr OperandRule kOperandRules[] = {
    {{23, 215}, {N::RawOrCharacter}},
    {{209, 210, 212, 240}, {N::Character}},
    {{24, 124}, {N::Character, N::Character, N::Integer}},
    {{65, 122, 164, 165, 202}, {N::Character, N::Character}},
    {{83}, {N::Character, N::Character, N::Character}},
    {{25, 56, 94, 116, 150}, {N::Character, N::Character}},
    {{84}, {N::Integer, N::Character, N::Character}},
    {{138}, {N::Character, N::Character}},
    {{22, 45, 46, 60, 64, 72, 78, 85, 93, 96, 108, 142, 143, 151, 156, 173, 198, 211, 214, 217}, {N::Character}},
    {{166}, {N::Character, N::Character, N::Character}},
    {{98, 99, 158}, {N::Character, N::Any, N::Character}},
    {{169, 170}, {N::Handle, N::RawOrCharacter}},
    {{171, 172}, {N::Handle}},
    {{196}, {N::HandleOrComHandle}},
    {{200}, {N::Handle, N::Character}},
    {{201}, {N::Handle, N::Character, N::Character}},
    {{241}, {N::Character, N::Character, N::Character, N::Character, N::Character}},
    {{242}, {N::Character, N::Character, N::Character, N::Character, N::Character}},
};

const OperandRule* ruleOf(int opcode) {
  // Opcode 0 has a rule of its own, so the zeros that fill a row end it.
  for (const OperandRule& rule : kOperandRules)
    for (int op : rule.ops) {
      if (op == 0) break;
      if (op == opcode) return &rule;
    }
  // No rule is not a refusal: checkByOpcode then returns 0 and the evaluator's result-type rules
  // decide alone.
  return nullptr;
}

// Not a pure test: the character needs go through cgCellAsCharacter, which may rewrite a frame
// field in place, and that rewrite stays even if a later operand is refused. An absent operand
// passes, so operand counts are not checked here.
bool meets(Need need, uint8_t* operand) {
  if (!operand) return true;
  switch (need) {
    case Need::Any: return true;
    case Need::Character: return cgCellAsCharacter(operand) == 0;
    case Need::Integer: return operand[0] == kTypeInteger;
    case Need::Handle: return operand[0] == kTypeHandle;
    case Need::HandleOrComHandle: return operand[0] == kTypeHandle || operand[0] == kTypeComHandle;
    // Raw is tested first, so a frame field of raw type keeps its type instead of being turned
    // into character.
    case Need::RawOrCharacter: return operand[0] == kTypeRaw || cgCellAsCharacter(operand) == 0;
  }
  return false;
}

// The unknown value takes its partner's type (the value's own type byte
// too); two unknown values cannot be typed.
bool unifyUnknown(uint8_t* a, uint8_t* b) {
  if (!a || !b) return true;
  if (a[0] == kCellUnknownCode && b[0] == kCellUnknownCode) return false;
  uint8_t* unknown = a[0] == kCellUnknownCode ? a : b[0] == kCellUnknownCode ? b : nullptr;
  if (!unknown) return true;
  uint8_t type = unknown == a ? b[0] : a[0];
  unknown[0] = type;
  if (unknown[1] == kCellOpConstant) unknown[7] = type;
  return true;
}

// If one side is character, the other must be readable as character. Pairs with no kTypeCharacter
// side pass here and are left to exprResultType.
bool plusOperands(uint8_t* a, uint8_t* b) {
  if (!a || !b) return true;
  if (a[0] == kTypeCharacter) return cgCellAsCharacter(b) == 0;
  if (b[0] == kTypeCharacter) return cgCellAsCharacter(a) == 0;
  return true;
}

// The format of STRING: a constant format held inline is checked against
// the value's type, except the time format.
bool stringFormat(uint8_t* value, uint8_t* format) {
  if (!format) return true;
  if (format[0] != kTypeCharacter && format[0] != kCellDynamicCharacter) return false;
  // A format computed at run time, or one without a value cell, has nothing to compare yet and is
  // accepted.
  if (format[1] != kCellOpConstant || !value) return true;
  const char* text = reinterpret_cast<const char*>(format + 4 + 8);
  // Only the first five characters count, in either case: "HH:MM:SS" passes for a value of any
  // type.
  if (strncasecmp(text, "hh:mm", 5) == 0) return true;
  return fmValidate(value[0], text) == 0;
}

// 0 when the operands pass the opcode's rule, 1 when the check ends with
// the cell accepted as it is, -1 when they do not pass.
int checkByOpcode(int opcode, uint8_t** operands) {
  if (opcode >= 13 && opcode <= 18) {
    // Unifying comes before the COM handle test: an unknown value compared with a COM handle first
    // becomes a COM handle itself, and the cell is then accepted with 1.
    if (!unifyUnknown(operands[0], operands[1])) return -1;
    if ((operands[0] && operands[0][0] == kTypeComHandle) || (operands[1] && operands[1][0] == kTypeComHandle))
      return 1;
    return plusOperands(operands[0], operands[1]) ? 0 : -1;
  }
  if (opcode == 0) return plusOperands(operands[0], operands[1]) ? 0 : -1;
  // Operands 1 and 2 must agree in type with each other; operand 0 takes no part.
  if (opcode == 40) return unifyUnknown(operands[1], operands[2]) ? 0 : -1;
  if (opcode == 31) return stringFormat(operands[0], operands[1]) ? 0 : -1;
  const OperandRule* rule = ruleOf(opcode);
  if (!rule) return 0;
  for (int k = 0; k < 5; ++k)
    if (!meets(rule->needs[k], operands[k])) return -1;
  return 0;
}

int refuseOperands() {
  msgn(kMsgExprTypeMismatch);
  sqlSetState(kSqlStateTypeMismatch, 0);
  return -1;
}

}  // namespace

// The results point into the cell, so a change made through them changes the parent cell. Unused
// slots are null, which lets the checks index a fixed slot without looking at the count.
int cgCellOperands(uint8_t* cell, uint8_t* operands[kMaxOperands]) {
  for (int k = 0; k < kMaxOperands; ++k) operands[k] = nullptr;
  if (cell[1] == kCellOpExtended) {
    int count = cell[3] < 4 ? cell[3] : 4;
    for (int k = 0; k < count; ++k) {
      uint16_t offset = cgGetU16(cell + 8 + 2 * k);
      if (offset == 0) return k;
      operands[k] = cell + offset;
    }
    return count;
  }
  if (cell[1] == kCellOpList) {
    size_t k = 0;
    while (cgGetU16(cell + 2 + 2 * k) != 0xFFFF) ++k;
    // Only the first list item is returned. It starts after the words and their 0xFFFF end mark,
    // rounded up to 4 bytes: 2 items give (2 + 6 + 3) & ~3 = 8, 3 items give (2 + 8 + 3) & ~3 =
    // 12.
    operands[0] = k > 0 ? cell + ((2 + 2 * (k + 1) + 3) & ~size_t{3}) : nullptr;
    return operands[0] ? 1 : 0;
  }
  int count = exprOperandCount(cell[1]);
  if (count <= 0) return 0;
  size_t position = exprHeadSize(count);
  int found = 0;
  // Operands lie back to back after the head, each found by adding the lengths before it: with
  // lengths 16 and 24 the second begins 16 bytes after the first. A zero length ends the list
  // early.
  for (int k = 0; k < count && k < kMaxOperands; ++k) {
    uint16_t length = cgGetU16(cell + 2 + 2 * k);
    if (length == 0) break;
    operands[found++] = cell + position;
    position += length;
  }
  return found;
}

// Returns 0 when the cell is, or has just been made, character, and -1 for any other cell. Only
// the two frame field opcodes can be converted; a second call finds the type already character and
// changes nothing.
int cgCellAsCharacter(uint8_t* cell) {
  if (!cell || cell[0] == kTypeCharacter || cell[0] == kCellDynamicCharacter) return 0;
  if (cell[1] != kOpFrameField && cell[1] != kOpFrameFieldCase) return -1;
  cell[0] = kTypeCharacter;
  if (cell[8] != 1) {
    cell[1] = kOpFieldAsText;
    cell[8] = 1;
  }
  return 0;
}

int cgCheckOperands(uint8_t* cell) {
  int opcode = cellOpcode(cell);
  uint8_t* operands[kMaxOperands];
  int count = cgCellOperands(cell, operands);
  // Levels are raised before the check, so they stay raised even when the operands are refused.
  cgRaiseOpcodeLevel(opcode);
  for (int k = 0; k < count; ++k) cgRaiseOpcodeLevel(cellOpcode(operands[k]));
  int checked = checkByOpcode(opcode, operands);
  if (checked < 0) return refuseOperands();
  if (checked > 0) {
    // A comparison with a COM handle is typed logical here, without asking exprResultType.
    cell[0] = kTypeLogical;
    return 0;
  }
  int types[kMaxOperands] = {};
  // The types are read only now because checkByOpcode may have retyped operands.
  for (int k = 0; k < count; ++k) types[k] = operands[k][0];
  int result = 0;
  if (exprResultType(opcode, result, types, count) != 0) return -1;
  cell[0] = static_cast<uint8_t>(result);
  // exprResultType works on the types array, so types it changed are written back into the operand
  // cells.
  for (int k = 0; k < count; ++k) {
    if (types[k] == operands[k][0]) continue;
    // This must precede the assignment of byte 0 below, which would erase the unknown code being
    // tested.
    if (operands[k][0] == kCellUnknownCode && operands[k][1] == kCellOpConstant)
      operands[k][7] = static_cast<uint8_t>(types[k]);
    operands[k][0] = static_cast<uint8_t>(types[k]);
  }
  return 0;
}

int cgResultType(int opcode, int* types, int count) {
  int result = 0;
  return exprResultType(opcode, result, types, count) == 0 ? result : -1;
}

// The relational tokens handled here map into 13 to 18, the range in which checkByOpcode unifies
// unknown values.
int cmpOpcodeOfToken(int token) {
  switch (token) {
    case '<': return 14;
    case '=':
    case kTokKeyEquality: return 15;
    case '>': return 13;
    default: return exprOperatorOfToken(token);
  }
}

int cmpRelOpOfNode(const ParseNode* node) {
  int opcode = node ? cmpOpcodeOfToken(node->code) : -1;
  if (opcode < 0) {
    // Only a leaf has a token whose position can be marked; for an interior or null node the
    // message goes out with the earlier mark left as it was.
    if (node && !isInteriorNode(node)) {
      const SourceToken* token = leafToken(node);
      cmpMarkErrorToken(token->line, token->column, token->offset);
    }
    msgn(kMsgExprNoFunction, {cmpLeafText(node)});
  }
  return opcode;
}

// For callers with a bare token number and no node: the message carries the number, and no error
// position is marked.
int cmpRelOpOfChar(int token) {
  int opcode = cmpOpcodeOfToken(token);
  if (opcode < 0) msgn(kMsgExprOperatorCode, {token});
  return opcode;
}
