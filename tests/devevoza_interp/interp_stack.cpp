// The temporary stack for the fixture, whose header cannot sit beside the
// r-code layouts (both name the data types).
#include "devevoza/support/temp_stack.h"
// Declared in interp_fixture.h, which reads the r-code layouts.

namespace dvztest {

void interpTempStackStart() {
  if (!tstkBounds().bottom) tstkCreate();
}

const void* interpTempTop() {
  void* top = tstkAlloc(0);
  tstkRelease(top);
  return top;
}

}  // namespace dvztest

// The session's terminal name, which the start-up sets: the database
// access layer reads it when a database type connects.
const char* rtTerminalName() { return "batch"; }
