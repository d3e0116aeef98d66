// The blocks the SQL statement compilers wrap their generated code in (DO,
// REPEAT, FOR and a SELECT's own block), and small action emitters shared
// by them: expression actions 51, 52 and 53 and the buffer cell.
#pragma once

#include <cstdint>

#include "devevoza/rcode/rcode_layout.h"

struct ParseNode;
struct ScopeRecord;


// A logical condition as the target type of cgEmitExprAction: action 52.
inline constexpr int kExprTargetCondition = -3;

// 1 when one of the option node's condition phrases is an UNDO of this
// block (no label, or the scope's own), else 0.
int sqlsmBlockUndoTarget(ParseNode* options, const ScopeRecord* scope);

// Compiles the header of the block whose node is child 0 of `statement`:
// opens the block, compiles its record phrase, its TRANSACTION option and
// condition phrases, takes the frame its frame phrase or frame name names
// as its default frame, and gives an undo target its default actions. 0,
// or -1 after a message (WHILE and the counting loop are not built yet).
int sqlsmCompileBlock(ParseNode* statement);

// Compiles the expression into the expression segment as the absolute
// value of the target type (0: its own) and appends to the chain action 51
// (operand below 0), 52 (operand below 0, target kExprTargetCondition) or
// 53 carrying the operand. The compiled cell, or null after a message.
void* cgEmitExprAction(SegHandle* chain, ParseNode* expression, int targetType, int operand);
