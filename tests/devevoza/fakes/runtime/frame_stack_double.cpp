// The call-stack registers for programs without the procedure runtime, in a
// file of their own so that a program linking the real frame stack never
// takes them.
#include "devevoza/runtime/frame_stack.h"

CallStackRegs rnCalls{};
