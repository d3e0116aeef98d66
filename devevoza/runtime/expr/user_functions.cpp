// The user-defined function-call operators. Their cells have a layout of
// their own: {u8 result type, u8 operator, i16 function index (237) or
// offset of the function-name expression from the cell (238), u16
// parameter count, i16 offset of the IN-handle expression (238; 0 none),
// the parameters from offset 8}.
#include <cstring>
#include <iterator>
#include <string>

#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/function_calls.h"
#include "devevoza/session/messages.h"

ValueCell* (*exprUserFunctionCall)(const ExprFunctionCall& call) = nullptr;

namespace {

constexpr size_t kFunctionCellHead = 8;

int16_t functionCellI16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool functionCellWithin(const ExprContext& context, const uint8_t* p, size_t n) {
  return context.segment && p >= context.segment && p <= context.segment + context.segmentSize &&
         n <= static_cast<size_t>(context.segment + context.segmentSize - p);
}

// A sub-expression of the call's cell at a positive offset inside the
// segment; none otherwise.
const uint8_t* functionOperand(const uint8_t* cell, int16_t offset, const ExprContext& context) {
  if (offset <= 0 || !functionCellWithin(context, cell + offset, 2)) return nullptr;
  return cell + offset;
}

ValueCell* unknownOf(uint8_t type) {
  ValueCell* result = tstkNewItem(0);
  result->type = type;
  result->flags = kCellUnknown;
  return result;
}

// The evaluated value, or none when it failed or is unknown.
ValueCell* knownValue(const uint8_t* cell, const ExprContext& context) {
  ValueCell* value = cell ? exprEval(cell, context) : nullptr;
  if (value && (value->flags & kCellUnknown)) return nullptr;
  return value;
}

ValueCell* opUserFunction(int op, ValueCell*, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                          const uint8_t* cell, const ExprContext& context) {
  if (!functionCellWithin(context, cell, kFunctionCellHead)) {
    msgn(kMsgOperatorUnsupported, {op});
    return nullptr;
  }
  ExprFunctionCall call{};
  call.resultType = cell[0];
  std::memcpy(&call.paramCount, cell + 4, sizeof call.paramCount);
  call.params = cell + kFunctionCellHead;
  call.index = functionCellI16(cell + 2);
  std::string name;
  if (op == 238) {
    call.index = -1;
    const int16_t inOffset = functionCellI16(cell + 6);
    if (inOffset != 0) {
      if (!knownValue(functionOperand(cell, inOffset, context), context)) {
        msgn(kMsgFunctionInHandle);
        return unknownOf(call.resultType);
      }
      call.inHandle = true;
    }
    const ValueCell* value = knownValue(functionOperand(cell, functionCellI16(cell + 2), context), context);
    if (!value || value->type != kTypeCharacter) {
      msgn(kMsgFunctionName);
      return unknownOf(call.resultType);
    }
    name.assign(reinterpret_cast<const char*>(value->value), static_cast<size_t>(value->length > 0 ? value->length : 0));
    call.name = name.c_str();
  }
  if (!exprUserFunctionCall) {
    msgt("%BFatal: %s is not built yet.", {"user-defined function calls"});
    return unknownOf(call.resultType);
  }
  ValueCell* result = exprUserFunctionCall(call);
  return result ? result : unknownOf(call.resultType);
}

}  // namespace

const OperatorRow kUserFunctionRows[] = {
    {237, opUserFunction, 0x0900},
    {238, opUserFunction, 0x0900},
};
const size_t kUserFunctionRowCount = std::size(kUserFunctionRows);
