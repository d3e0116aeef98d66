// What the expression compiler's files share: cell writing in the code
// buffer, keyword tokens by name, and the node walks of the tree.
#pragma once

#include <cstdint>
#include <cstring>

#include "devevoza/compiler/expr/code_buffer.h"
#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/rcode/tree_access.h"

// Cell opcodes the compiler writes by number. The r-code layout names them
// too, but its data-type names clash with the value cells' in the files
// that build values, so both sides use these (checked against the layout
// in compile_to_cells.cpp).
inline constexpr uint8_t kCellOpConstant = 37;
inline constexpr uint8_t kCellOpParameter = 38;
inline constexpr uint8_t kCellOpList = 151;
inline constexpr uint8_t kCellOpText = 152;
inline constexpr uint8_t kCellOpExtended = 255;
inline constexpr uint8_t kCellUnknownCode = 111;
inline constexpr uint8_t kCellDynamicCharacter = 112;
inline constexpr size_t kValueCellBytes = 16;
inline constexpr int32_t kSqlStateTypeMismatch = 3452549;  // "22005"


// The result type the evaluator's rules give the opcode over the operand
// types (rewritten as the rules take them), or -1 after message 223.
int cgResultType(int opcode, int* types, int count);

// The token the keyword table gives a keyword (0 when it has none).
int cgKeywordToken(const char* name);
// Whether a leaf's code is the keyword's token.
bool cgIsKeyword(const ParseNode* node, const char* name);

// A node's marker as the signed number a parked expression stores there.
inline int cgMarker(const ParseNode* node) {
  return isInteriorNode(node) ? static_cast<int16_t>(node->marker) : 0;
}
// Steps down one-child nonterminals with a marker of 0 or more.
ParseNode* cgSkipWrappers(ParseNode* node);

// Compiles an operand and stores its length in the slot: 0 or -1.
int cgOperand(ParseNode* operand, size_t slotOffset, int stable);

// The cell of a field-reference node (20025) or of a variable's flag
// function (20020, 20066) over its reference.
int cgFieldReference(ParseNode* node);
// Appends an integer constant cell.
void cgIntegerConstant(int32_t value);
// Compiles the tree and copies its cells into the expression segment: the
// copy, or null (the code buffer is released either way).
void* cgCompileToEcode(ParseNode* tree);
// The function-call step of cgExpr; the implicit database operand.
int cgFunctionCall(ParseNode* call, int stable);
int cgImplicitDatabase(size_t cellOffset, int slot, int stable);
