#include "devevoza/runtime/function_calls.h"

#include "devevoza/runtime/activation.h"
#include "devevoza/session/messages.h"

namespace {

// The entry the call names: 0 with *entry, or -1 after its message.
int findFunction(const ExprFunctionCall& call, const RoutineEntry** entry) {
  const Activation* activation = rnActivationCurrent;
  const RoutineTable* table = activation ? &activation->functions : nullptr;
  if (call.index == kFunctionSuper) {
    // Super procedures are searched through procedure objects: none here.
    msgn(kMsgFunctionSuperNotFound, {activation && activation->name ? activation->name : ""});
    return -1;
  }
  if (call.index < 0) {
    const RoutineEntry* found = table && table->count > 0 ? rnRoutineFind(table, call.name, true) : nullptr;
    if (!found || !found->implementation) {
      msgn(kMsgFunctionNotFound, {call.name ? call.name : ""});
      return -1;
    }
    *entry = found;
    return 0;
  }
  const RoutineEntry* found = table && call.index < table->count ? &table->entries[call.index] : nullptr;
  if (!found || !found->implementation) {
    // A declaration without a body is looked for in the super procedures.
    msgn(kMsgFunctionNoBody, {found && found->name ? found->name : ""});
    return -1;
  }
  *entry = found;
  return 0;
}

const char* calledName(const ExprFunctionCall& call) {
  if (call.name) return call.name;
  const Activation* activation = rnActivationCurrent;
  if (activation && call.index >= 0 && call.index < activation->functions.count)
    return activation->functions.entries[call.index].name;
  return "";
}

}  // namespace

ValueCell* rnFuncCall(const ExprFunctionCall& call) {
  if (call.inHandle) {
    // No procedure object exists in this system for a handle to name.
    msgn(kMsgFunctionNotProcedureObject, {calledName(call)});
    return nullptr;
  }
  if (call.paramCount > 0) {
    msgt("%BFatal: %s is not built yet.", {"function parameter lists"});
    return nullptr;
  }
  const RoutineEntry* entry = nullptr;
  if (findFunction(call, &entry) != 0) return nullptr;
  msgt("%BFatal: %s is not built yet.", {"running a function's block"});
  return nullptr;
}

void rnInstallFunctionCallHook() { exprUserFunctionCall = rnFuncCall; }
