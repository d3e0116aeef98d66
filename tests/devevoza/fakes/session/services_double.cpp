// The double of the session services that the frame reaches: the start of
// the interpreter session, the statement-table registration and the
// condition check. An object of its own, so that a test program of the
// real services links those instead and still takes the other doubles.
#include "devevoza/runtime/interpreter.h"
#include "devevoza/session/session_services.h"
#include "devevoza/session/startup.h"
#include "fake_calls.h"

using dvzfake::answer;

int rnSessionStart(Pool* pool) {
  return static_cast<int>(answer("rnSessionStart", 0, {static_cast<const void*>(pool)}));
}
void rnSetFunctionEntries(const StatementHandlerRow* rows, int count) {
  answer("rnSetFunctionEntries", 0, {static_cast<const void*>(rows), count});
}
void rnSessionInitFiles() { answer("rnSessionInitFiles", 0); }
int rnCheckConditions() { return static_cast<int>(answer("rnCheckConditions", 0, {})); }

// The statement table the executor dispatches through; a test fills it.
StatementTable* rnStatementTable = nullptr;
