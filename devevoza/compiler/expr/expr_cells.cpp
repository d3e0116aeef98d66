// The walk that turns an expression tree into cells: parameter references,
// ready-made constants, argument-less built-ins, system handles, constant
// leaves, unary and comparison cells, left-associative operator chains and
// keyword constants. Function calls are compiled by function_calls.cpp.
#include <cstring>

#include "devevoza/compiler/expr/expr_internal.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/keyword_table.h"

// Turns an expression tree into a run of cells at the end of the shared code buffer. cgExpr peels
// off single-child wrappers and sends what remains to a parameter, leaf or interior-node routine.
// Operators are written before their operands: the header is taken first, then cgOperand compiles
// each operand behind it through cgExpr and records its length in a header slot. cgCheckOperands
// runs once the operands are in place. A status of -1 means failure and may leave partial cells,
// which the caller that took the buffer mark releases.
int cgKeywordToken(const char* name) { return kwTableCode(name, kKeywordTable.rows, kKeywordTable.count); }

// Compares token codes, not spelling. A null or interior node is simply not the keyword, so
// callers may pass either.
bool cgIsKeyword(const ParseNode* node, const char* name) {
  return node && !isInteriorNode(node) && node->code == cgKeywordToken(name);
}

// Stops at a node with a negative marker, because that node stands for a parameter and its child
// must not be compiled in its place. A wrapper whose only child is null is returned itself.
ParseNode* cgSkipWrappers(ParseNode* node) {
  while (node && isInteriorNode(node) && node->count == 1 && cgMarker(node) >= 0 && node->children[0])
    node = node->children[0];
  return node;
}

namespace {

constexpr uint8_t kOpSystemHandle = 159;
constexpr uint8_t kOpContainsTerm = 168;
constexpr int16_t kNodeVariableFlag = 20020;
constexpr int16_t kNodeVariableFlag2 = 20066;
constexpr int16_t kNodeAggregateValue = 20542;
// Compilation of such a node fails with no message issued here.
constexpr int16_t kNodeRefused = 20128;

// What follows an argument-less built-in's 4-byte cell.
enum class LeafExtra : uint8_t { None, Database, CurrentFrame };
struct LeafBuiltin {
  const char* name;
  uint8_t type;
  uint8_t opcode;
  LeafExtra extra;
};
// Type and opcode go into the cell exactly as listed. The first matching row wins, and an alias is
// a second row with the same numbers, as USER and USERID share opcode 53.
constexpr LeafBuiltin kLeafBuiltins[] = {
    {"PAGE-SIZE", 4, 62, LeafExtra::None},       {"LINE-COUNTER", 4, 61, LeafExtra::None},
    {"PAGE-NUMBER", 4, 66, LeafExtra::None},     {"SEEK", 4, 121, LeafExtra::None},
    {"FRAME-VALUE", 1, 77, LeafExtra::None},     {"DVZVERSION", 1, 199, LeafExtra::None},
    {"RETRY", 3, 58, LeafExtra::None},           {"USER", 1, 53, LeafExtra::Database},
    {"USERID", 1, 53, LeafExtra::Database},      {"DBNAME", 1, 54, LeafExtra::None},
    {"DEVEVOZA", 1, 97, LeafExtra::None},        {"MESSAGE-LINES", 4, 73, LeafExtra::None},
    {"SCREEN-LINES", 5, 74, LeafExtra::None},    {"TERMINAL", 1, 70, LeafExtra::None},
    {"TERM", 1, 70, LeafExtra::None},            {"DVZPATH", 1, 137, LeafExtra::None},
    {"LASTKEY", 4, 69, LeafExtra::None},         {"LAST-KEY", 4, 69, LeafExtra::None},
    {"COM-SELF", 14, 239, LeafExtra::None},      {"COMPONENT-SELF", 14, 239, LeafExtra::None},
    {"OPSYS", 1, 68, LeafExtra::None},           {"TIME", 4, 67, LeafExtra::None},
    {"FRAME-FIELD", 1, 75, LeafExtra::None},     {"FRAME-FILE", 1, 76, LeafExtra::None},
    {"GO-PENDING", 3, 81, LeafExtra::None},      {"CURSOR", 4, 154, LeafExtra::None},
    {"PROC-HANDLE", 4, 154, LeafExtra::None},    {"NUM-DBS", 4, 125, LeafExtra::None},
    {"IS-ATTR-SPACE", 3, 123, LeafExtra::None},  {"NUM-ALIASES", 4, 127, LeafExtra::None},
    {"DAVEREDOZOS", 1, 128, LeafExtra::None},    {"ETIME", 4, 149, LeafExtra::None},
    {"CURRENT-LANGUAGE", 1, 153, LeafExtra::None}, {"PROC-STATUS", 4, 155, LeafExtra::None},
    {"FRAME-INDEX", 4, 113, LeafExtra::None},    {"FRAME-DB", 1, 112, LeafExtra::None},
    {"FRAME-NAME", 1, 114, LeafExtra::None},     {"_CONTROL", 1, 141, LeafExtra::None},
    {"ZORUZEZ", 1, 160, LeafExtra::None},        {"TRANSACTION", 3, 203, LeafExtra::None},
    {"MACHINE-CLASS", 1, 204, LeafExtra::None},  {"_PCONTROL", 1, 207, LeafExtra::None},
    {"DBCODEPAGE", 1, 220, LeafExtra::Database}, {"DBCOLLATION", 1, 221, LeafExtra::Database},
    {"GET-CODEPAGES", 1, 222, LeafExtra::None},  {"GET-COLLATIONS", 1, 223, LeafExtra::None},
    {"RETURN-VALUE", 1, 195, LeafExtra::None},   {"OS-DRIVES", 1, 197, LeafExtra::None},
    {"TODAY", 2, 43, LeafExtra::None},           {"OS-ERROR", 4, 180, LeafExtra::None},
    {"FRAME-COL", 5, 89, LeafExtra::CurrentFrame}, {"FRAME-DOWN", 4, 90, LeafExtra::CurrentFrame},
    {"FRAME-LINE", 4, 91, LeafExtra::CurrentFrame}, {"FRAME-ROW", 5, 92, LeafExtra::CurrentFrame},
};
// FRAME-VALUE of a date, decimal, integer or logical frame field: internal
// tokens with cells of their own.
struct TypedFrameValue {
  int16_t token;
  uint8_t type;
  uint8_t opcode;
};
// These rows are matched on the leaf's raw code, without a keyword lookup. The types in order are
// date 2, decimal 5, integer 4 and logical 3.
constexpr TypedFrameValue kTypedFrameValues[] = {{4146, 2, 251}, {4147, 5, 252}, {4148, 4, 253}, {4149, 3, 254}};

struct SystemHandle {
  const char* name;
  uint16_t number;
};
// The number itself is written into the compiled cell, so it has to stay in step with whatever
// evaluates that cell.
constexpr SystemHandle kSystemHandles[] = {
    {"SELF", 1},             {"FOCUS", 2},              {"CURRENT-WINDOW", 3},   {"DEFAULT-WINDOW", 4},
    {"THIS-PROCEDURE", 5},   {"ACTIVE-WINDOW", 6},      {"TARGET-PROCEDURE", 7}, {"SOURCE-PROCEDURE", 8},
    {"DEBUGGER", 15},        {"MOUSE", 16},             {"LAST-EVENT", 17},      {"TEXT-CURSOR", 18},
    {"COMPILER", 19},        {"SESSION", 20},           {"CLIPBOARD", 21},       {"ERROR-STATUS", 22},
    {"COLOR-TABLE", 23},     {"FONT-TABLE", 24},        {"RCODE-INFORMATION", 25}, {"FILE-INFORMATION", 26},
    {"_MEMORY", 27},         {"WEB-CONTEXT", 28},       {"PROFILER", 29},        {"CODEBASE-LOCATOR", 30},
};

// Keyword constants: a keyword that stands for an integer. A value of -1
// means the keyword's own token code.
struct KeywordValue {
  const char* name;
  int32_t value;
};
// The FIND- values are separate bits from 1 to 32, so they can be added together: 1 + 4 asks for
// the next occurrence, case-sensitive. The other numbered families count up from 1.
constexpr KeywordValue kKeywordValues[] = {
    {"NO-WAIT", -1}, {"EXCLUSIVE-LOCK", -1}, {"SHARE-LOCK", -1}, {"NO-LOCK", -1},
    {"FIND-NEXT-OCCURRENCE", 1}, {"FIND-PREV-OCCURRENCE", 2}, {"FIND-CASE-SENSITIVE", 4}, {"FIND-GLOBAL", 8},
    {"FIND-WRAP-AROUND", 16}, {"FIND-SELECT", 32},
    {"WINDOW-MAXIMIZED", 1}, {"WINDOW-MINIMIZED", 2}, {"WINDOW-NORMAL", 3}, {"WINDOW-DELAYED-MINIMIZE", 4},
    {"SEARCH-SELF", 1}, {"SEARCH-TARGET", 2}, {"READ-AVAILABLE", 1}, {"READ-EXACT-NUM", 2},
    {"HOST-BYTE-ORDER", 1}, {"BIG-ENDIAN", 2}, {"LITTLE-ENDIAN", 3},
    {"PROCEDURE-CALL-TYPE", 1}, {"FUNCTION-CALL-TYPE", 2}, {"GET-ATTR-CALL-TYPE", 3}, {"SET-ATTR-CALL-TYPE", 4},
    {"SAX-UNINITIALIZED", 1}, {"SAX-RUNNING", 2}, {"SAX-COMPLETE", 3}, {"SAX-PARSER-ERROR", 4},
};

// The opcodes an operator chain's operator may have.
constexpr int kChainOpcodes[] = {0, 1, 2, 3, 39, 7, 6, 20, 21};
// The opcodes of a comparison cell besides CONTAINS.
constexpr int kComparisonOpcodes[] = {13, 14, 15, 16, 17, 18, 25, 56};

template <size_t N>
bool oneOf(int value, const int (&set)[N]) {
  for (int candidate : set)
    if (candidate == value) return true;
  return false;
}

// The marker holds the parameter number negated, so a marker of -3 writes 3. The node's start
// pointer is read here as the address of the type byte, and a null start leaves the type 0.
int parameterCell(const ParseNode* node) {
  const auto* code = reinterpret_cast<const uint8_t*>(node->start);
  size_t cell = cgTakeCell(4, code ? code[0] : 0, kOpParameter);
  cgPutU16(cell + 2, 2);
  size_t data = cgCodeTake(2);
  cgPutU16(data, -cgMarker(node));
  return 0;
}

// The leaf carries a finished value cell: its text points at the raw bytes and its line field
// holds their count. A count below one value cell is refused before byte 3, the value's type, is
// read.
int readyConstantCell(const ParseNode* node) {
  const SourceToken* token = leafToken(node);
  size_t n = token->line > 0 ? static_cast<size_t>(token->line) : 0;
  if (!token->text || n < kValueCellBytes) {
    msgn(kMsgExprBadConstant, {""});
    return -1;
  }
  size_t cell = cgTakeCell(4, static_cast<uint8_t>(token->text[3]), kOpConstant);
  size_t data = cgCodeTake(n);
  std::memcpy(cgCodeAt(data), token->text, n);
  cgPutU16(cell + 2, static_cast<int>((n + 3) & ~size_t{3}));
  return 0;
}

// Gives -1 when there is no frame, which makes builtinLeafCell fail before it takes a cell.
int currentFrameNumber() {
  FrameEntry* frame = cmpFindFrame(nullptr, nullptr, 5);
  return frame ? frame->number : -1;
}

// Three shapes come out of here: a bare 4-byte cell, a cell followed by the 2-byte number of the
// current frame, and a cell that cgImplicitDatabase completes with a database.
int builtinLeafCell(const LeafBuiltin& builtin, int stable) {
  if (builtin.extra == LeafExtra::CurrentFrame) {
    int frame = currentFrameNumber();
    if (frame < 0) return -1;
    size_t cell = cgTakeCell(4, builtin.type, builtin.opcode);
    cgPutU16(cell + 2, 2);
    cgPutU16(cgCodeTake(2), frame);
    return 0;
  }
  size_t cell = cgTakeCell(4, builtin.type, builtin.opcode);
  if (builtin.extra == LeafExtra::Database) return cgImplicitDatabase(cell, 0, stable);
  return 0;
}

// Keywords with cells of their own are tried before the function call and the constant, because
// both of those would otherwise accept the same leaf and compile it differently.
int leafCell(ParseNode* leaf, ParseNode* parent, int stable) {
  for (const LeafBuiltin& builtin : kLeafBuiltins)
    if (leaf->code == cgKeywordToken(builtin.name)) return builtinLeafCell(builtin, stable);
  for (const TypedFrameValue& typed : kTypedFrameValues)
    if (leaf->code == typed.token) {
      cgTakeCell(4, typed.type, typed.opcode);
      return 0;
    }
  for (const SystemHandle& handle : kSystemHandles)
    if (leaf->code == cgKeywordToken(handle.name)) {
      size_t cell = cgTakeCell(4, kTypeHandle, kOpSystemHandle);
      cgPutU16(cell + 2, 4);
      // Four data bytes are taken and the handle number fills the first two.
      cgPutU16(cgCodeTake(4), handle.number);
      return 0;
    }
  // The parent is the last wrapper cgExpr peeled off. If that was a function call, the leaf is a
  // function name without arguments, and the call has to be compiled from the parent node.
  if (parent && parent->code == kNodeFunctionCall) return cgFunctionCall(parent, stable);
  return cgConstCell(leaf, stable);
}

// The operand is child 0 and the sign child 1. Plus gives opcode 4, minus 5 and NOT 19; any other
// sign goes to cmpRelOpOfChar, whose result becomes the status.
int unaryCell(ParseNode* node, int stable) {
  const ParseNode* sign = cmpChild(node, 1);
  int opcode = sign && sign->code == '+' ? 4 : sign && sign->code == '-' ? 5 : cgIsKeyword(sign, "NOT") ? 19 : -1;
  if (opcode < 0) return cmpRelOpOfChar(sign ? sign->code : 0);
  // The type byte starts as 0, and the header has to exist before the operand because the
  // operand's length goes into its slot at byte 2.
  size_t cell = cgTakeCell(4, 0, opcode);
  if (cgOperand(cmpChild(node, 0), cell + 2, stable) != 0) return -1;
  return cgCheckOperands(cgCodeAt(cell));
}

// The operator leaf's line field carries the term's ordinal negated, so -2 is written as 2. Zero
// or above means no ordinal was assigned, and the term is refused.
int containsTermCell(const ParseNode* operatorLeaf) {
  int ordinal = leafToken(operatorLeaf)->line;
  if (ordinal >= 0) {
    msgn(kMsgExprContainsOrdinal);
    return -1;
  }
  size_t cell = cgTakeCell(4, kTypeLogical, kOpContainsTerm);
  cgPutU16(cell + 2, 2);
  cgPutU16(cgCodeTake(2), -ordinal);
  // Four more bytes follow the ordinal; the data length of 2 above does not count them.
  cgCodeTake(4);
  return 0;
}

// Children are left operand, operator and right operand. The 6-byte header has two length slots,
// at byte 2 for the left and byte 4 for the right.
int comparisonCell(ParseNode* node, int stable) {
  ParseNode* operatorLeaf = cgSkipWrappers(cmpChild(node, 1));
  if (!operatorLeaf || isInteriorNode(operatorLeaf)) return cmpRelOpOfChar(0);
  // CONTAINS has to be caught before the opcode check, since its opcode is not in that list. Its
  // cell carries only an ordinal, so the two operands are not compiled here.
  if (cgIsKeyword(operatorLeaf, "CONTAINS")) return containsTermCell(operatorLeaf);
  int opcode = cmpOpcodeOfToken(operatorLeaf->code);
  if (!oneOf(opcode, kComparisonOpcodes)) return cmpRelOpOfChar(operatorLeaf->code);
  size_t cell = cgTakeCell(6, 0, opcode);
  if (cgOperand(cmpChild(node, 0), cell + 2, stable) != 0) return -1;
  if (cgOperand(cmpChild(node, 2), cell + 4, stable) != 0) return -1;
  return cgCheckOperands(cgCodeAt(cell));
}

// Code 981 is the token that constant compilation types as logical, so this leaf becomes an
// ordinary logical constant read from "t".
ParseNode* trueLeaf() { return cmpNewLeaf(981, "t", nullptr); }

// The children are a flat list of terms with operators between them. The last operator becomes the
// outer cell, and everything before it is its left operand, which gives left association. For a -
// b - c the count is 5: the outer minus takes child 3 as operator and child 4 as right operand,
// then the same node with count 3 gives a - b. The cells come out as minus, minus, a, b, c.
int chainCell(ParseNode* node, int stable) {
  if (node->count < 3) return cgExpr(node->count == 1 ? node->children[0] : nullptr, stable);
  ParseNode* operatorLeaf = cgSkipWrappers(node->children[node->count - 2]);
  if (cgIsKeyword(operatorLeaf, "WHEN")) {
    msgn(kMsgExprWhen);
    return -1;
  }
  int opcode = operatorLeaf && !isInteriorNode(operatorLeaf) ? cmpOpcodeOfToken(operatorLeaf->code) : -1;
  if (!oneOf(opcode, kChainOpcodes)) return cmpRelOpOfChar(operatorLeaf ? operatorLeaf->code : 0);
  // Terms sit at the even indexes. Without the substitute, cgExpr would succeed for an absent term
  // and write no cells, leaving the AND an empty operand. The new leaves stay in the tree.
  if (opcode == 20) {
    // An absent term of an AND reads as true.
    for (int k = 0; k < node->count; k += 2)
      if (!node->children[k] || node->children[k]->code == kNodeEmptyOperand) node->children[k] = trueLeaf();
  }
  size_t cell = cgTakeCell(6, 0, opcode);
  // Hiding the last operator and term lets cgOperand compile this same node as the shorter chain.
  // At a count of 1 cgExpr treats it as a wrapper and goes straight to the first term.
  node->count = static_cast<int16_t>(node->count - 2);
  int left = cgOperand(node, cell + 2, stable);
  // Restored before the status is looked at, so the tree has its full length again even when the
  // left side failed.
  node->count = static_cast<int16_t>(node->count + 2);
  if (left != 0) return -1;
  if (cgOperand(node->children[node->count - 1], cell + 4, stable) != 0) return -1;
  return cgCheckOperands(cgCodeAt(cell));
}

// Each later comma takes over the code of the first operator, child 1, and the chain then compiles
// like any other. With 7 children, the slots 5 and 3 are rewritten if they are commas. The change
// stays in the tree, so the recursive passes find nothing left to replace.
int commaChainCell(ParseNode* node, int stable) {
  ParseNode* first = node->count > 1 ? node->children[1] : nullptr;
  for (int k = node->count - 2; k > 1; k -= 2) {
    ParseNode* slot = node->children[k];
    if (slot && first && !isInteriorNode(slot) && slot->code == ',') slot->code = first->code;
  }
  return chainCell(node, stable);
}

// A keyword without a row compiles as 0. A row value of -1 is replaced by the keyword's own token
// code, so NO-LOCK yields its code and not -1.
int keywordConstantCell(ParseNode* node) {
  const ParseNode* keyword = cmpChild(node, 1);
  int32_t value = 0;
  for (const KeywordValue& row : kKeywordValues)
    if (keyword && keyword->code == cgKeywordToken(row.name)) value = row.value < 0 ? keyword->code : row.value;
  // Class 1 is one of the two classes cgFoldConstant accepts, so once compiled the node counts as
  // a constant.
  node->evalClass = 1;
  cgIntegerConstant(value);
  return 0;
}

int nonterminalCell(ParseNode* node, int stable) {
  switch (node->code) {
    case kNodeFieldReference:
    case kNodeVariableFlag:
    case kNodeVariableFlag2:
      return cgFieldReference(node);
    case kNodeAggregate:
    case kNodeAggregateValue:
      // Aggregates succeed without writing cells, so the caller sees a zero length and not an
      // error.
      return 0;
    case kNodeUnaryLevel:
    case kNodeUnaryTerm:
      return unaryCell(node, stable);
    case kNodeComparison:
      return comparisonCell(node, stable);
    case kNodeFunctionCall:
      return cgFunctionCall(node, stable);
    case kNodeSumChain:
    case kNodeOrChain:
    case kNodeAndChain:
    case kNodeProductChain:
    case kNodeProductChain2:
      return chainCell(node, stable);
    case kNodeCommaChain:
      return commaChainCell(node, stable);
    case kNodeRefused:
      return -1;
    case kNodeHandleAttribute:
      cmpStopNotBuilt("Handle attribute and method references");
      return -1;
    case kNodeSequenceFunction:
      cmpStopNotBuilt("Sequence functions");
      return -1;
    case kNodeKeywordConstant:
      return keywordConstantCell(node);
    default:
      if (node->count > 0) msgn(kMsgExprNodeUnknown, {static_cast<int>(node->code)});
      return 0;
  }
}

}  // namespace

// The type is stored twice, in the cell header and at byte 3 of the value cell. cgCoerceCell
// relies on that layout when it retypes an unknown constant.
void cgIntegerConstant(int32_t value) {
  // An integer value cell: length 4, type integer, the value at byte 8.
  size_t cell = cgTakeCell(4, kTypeInteger, kOpConstant);
  cgPutU16(cell + 2, kValueCellBytes);
  size_t data = cgCodeTake(kValueCellBytes);
  cgPutU16(data, sizeof value);
  cgCodeAt(data)[3] = kTypeInteger;
  std::memcpy(cgCodeAt(data + 8), &value, sizeof value);
}

// A null tree or an empty operand is a success with no cells, so a caller that needs a value must
// compare the buffer top before and after, as cgCompileToEcode does.
int cgExpr(ParseNode* tree, int stable) {
  if (!tree || tree->code == kNodeEmptyOperand) return 0;
  ParseNode* parent = nullptr;
  ParseNode* node = tree;
  // Peels the same wrappers as cgSkipWrappers but keeps the last one as parent, which leafCell
  // needs to recognise a function name without arguments.
  while (isInteriorNode(node) && node->count == 1 && cgMarker(node) >= 0) {
    parent = node;
    node = node->children[0];
    if (!node || node->code == kNodeEmptyOperand) return 0;
  }
  // The marker is tested first because it overrides the node's own kind: a marked leaf or subtree
  // becomes a parameter reference and its contents are not compiled.
  if (cgMarker(node) < 0) return parameterCell(node);
  // Has to precede the leaf test, or a ready-made value would be taken for source text and parsed
  // again.
  if (node->code == kNodeValueConstant) return readyConstantCell(node);
  if (!isInteriorNode(node)) return leafCell(node, parent, stable);
  return nonterminalCell(node, stable);
}
