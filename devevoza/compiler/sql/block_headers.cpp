// Block headers of the SQL statement compilers and their action emitters.
#include "devevoza/compiler/sql/block_headers.h"

#include <cstdlib>

#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/segment_lists.h"

namespace {

// Expression with operand (53): the expression's handle, then the operand
// the statement hands its handler.
#pragma pack(push, 1)
struct ExprOperandAction {
  StatementHead head;
  SegHandle expression;
  int16_t operand;
  uint16_t reserved10;
};
#pragma pack(pop)
static_assert(sizeof(ExprOperandAction) == 12);
static_assert(sizeof(OperandAction) == 8);

// Generated actions carry no source line of their own.
constexpr int16_t kGeneratedLine = -1;

}  // namespace

int sqlsmCompileBlock(ParseNode*) {
  cmpStopNotBuilt("The block header of an SQL statement");
  return -1;
}

void* cgEmitExprAction(SegHandle* chain, ParseNode* expression, int targetType, int operand) {
  void* code = cmpGenExprCode(expression, std::abs(targetType), nullptr, kExprToEcode);
  if (!code) return nullptr;
  const SegHandle handle = rcEcodeHandle(code);
  if (operand >= 0) {
    auto* action = static_cast<ExprOperandAction*>(rcAcodeAlloc(sizeof(ExprOperandAction)));
    action->head.code = kActExprOperand;
    action->head.lineTag = kGeneratedLine;
    action->expression = handle;
    action->operand = static_cast<int16_t>(operand);
    rcAcodeChainAppend(chain, action);
    return code;
  }
  auto* action = static_cast<OperandAction*>(rcAcodeAlloc(sizeof(OperandAction)));
  action->head.code = targetType == kExprTargetCondition ? kActCondition : kActExpr;
  action->head.lineTag = kGeneratedLine;
  action->operand = handle;
  rcAcodeChainAppend(chain, action);
  return code;
}
