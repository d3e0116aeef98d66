// The evaluator's window on the r-code contract: the operand-count column
// and the ordinary cell's header size. Kept in a file of its own because
// the contract's data-type names and the value cells' are declared twice.
#include "devevoza/rcode/rcode_layout.h"

int exprOperandCount(int op) { return rcOperandCount(op); }

uint32_t exprHeadSize(int count) { return rcCellHeadSize(count); }

static_assert(kOpExtended == 255 && kOperatorCount == 260 && kCellNumericText == 112);
