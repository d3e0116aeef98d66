// The small expression statements between the others: the test of a
// condition (52) and an expression evaluated for its effects (135). Both
// run in place and return their status.
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"

namespace {

const OperandAction* operandNode(CompiledStatement* statement) {
  return reinterpret_cast<const OperandAction*>(rnStatementBytes(statement, sizeof(OperandAction)));
}

}  // namespace

int rnTestStmt(CompiledStatement* statement) {
  const OperandAction* node = operandNode(statement);
  if (!node) return rnBadStatement(statement);
  return rnEvalCondition(node->operand);
}

int rnExprStmt(CompiledStatement* statement) {
  const OperandAction* node = operandNode(statement);
  if (!node) return rnBadStatement(statement);
  void* mark = rnTempMark();
  const bool evaluated = rnEvalSelector(node->operand) != nullptr;
  rnTempRelease(mark);
  return evaluated ? 0 : kStatusError;
}
