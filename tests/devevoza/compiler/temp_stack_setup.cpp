// The temporary stack of the compile tests, made once for the program.
#include "devevoza/support/temp_stack.h"

namespace dvztest {
void ensureTempStack() {
  if (!tstkBounds().bottom) tstkCreate();
}

void* exhaustTempStack() {
  void* mark = tstkAlloc(0);
  for (size_t size = size_t{1} << 20; size >= 8; size /= 2)
    while (tstkTryAlloc(size)) {
    }
  return mark;
}

void releaseTempStack(void* mark) { tstkRelease(mark); }
}  // namespace dvztest
