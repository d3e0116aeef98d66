// The evaluator over compiled cells for the expression compiler's tests.
#include "expr_eval_probe.h"

#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/values.h"

namespace dvztest {

// Runs exprEval over the cells with a context that points straight into the two vectors, then
// copies the type, the unknown flag and the text out of the result before the temporary stack goes
// back to its mark.
EvalOutcome evalCells(const std::vector<uint8_t>& cells, const std::vector<uint8_t>& text) {
  EvalOutcome out;
  ExprContext context;
  context.segment = cells.data();
  context.segmentSize = cells.size();
  context.text = reinterpret_cast<const char*>(text.data());
  context.textSize = text.size();
  void* mark = tstkAlloc(0);
  ValueCell* value = exprEval(cells.data(), context);
  if (value) {
    out.evaluated = true;
    out.type = value->type;
    out.unknown = (value->flags & kCellUnknown) != 0;
    char buffer[256] = {};
    if (out.unknown) {
      // no value to show
    } else if (value->type == kTypeCharacter) {
      // Copied by length rather than through the buffer, so a character value may exceed 256
      // bytes.
      out.text.assign(reinterpret_cast<const char*>(value->value), static_cast<size_t>(value->length));
    } else if (valToCharDefault(value, buffer, sizeof buffer) == 0) {
      out.text = buffer;
    }
  }
  tstkRelease(mark);
  return out;
}

}  // namespace dvztest
