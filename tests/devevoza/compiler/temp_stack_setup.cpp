// The temporary stack of the compile tests, made once for the program.
#include "devevoza/support/temp_stack.h"

namespace dvztest {
void ensureTempStack() {
  if (!tstkBounds().bottom) tstkCreate();
}
}  // namespace dvztest
