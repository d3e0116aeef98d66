/*
 * Connects the block hooks to the runtime's write check and write-trigger runner, then installs
 * the function-call hook.
 */
#include "devevoza/runtime/session_hooks.h"

#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/function_calls.h"
#include "devevoza/runtime/triggers.h"

void rnInstallSessionHooks() {
  rnBlockHooks.needsWrite = rnRecordWriteDue;
  rnBlockHooks.runWriteTriggers = rnWriteTriggersRun;
  rnInstallFunctionCallHook();
}
