// OS-COMMAND: running operating-system commands is absent from this
// runtime, so the action always fails with its two messages.
#include "devevoza/runtime/interpreter.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/stand_ins.h"

int osCommandRun(const char* const* arguments, int count) {
  msgn(kMsgNoOsCommand);
  msgn(kMsgOsCommandFailed, {count > 0 && arguments[0] ? arguments[0] : ""});
  return 1;
}

int utOsCommand(const char* const* arguments, int count) {
  osCommandRun(arguments, count);
  ConditionWord.fetch_or(kCondErrorMark);
  return rnCheckConditions();
}
