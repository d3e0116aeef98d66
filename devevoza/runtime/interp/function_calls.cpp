// A user-defined function call runs the function's block as a nested run
// of the frame machine: a boundary frame, the internal call frame (kind
// 18) whose routine gives the function an activation of its own over the
// running procedure's tables, and the block frame. RETURN in the function
// moves its value into the call's result cell, kept on the heap while the
// function's temporaries go; the call hands it back on the caller's
// temporary stack.
#include "devevoza/runtime/function_calls.h"

#include <cstdlib>
#include <cstring>

#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/pool.h"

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
    if (!found || found->block == 0) {
      msgn(kMsgFunctionNotFound, {call.name ? call.name : ""});
      return -1;
    }
    *entry = found;
    return 0;
  }
  const RoutineEntry* found = table && call.index < table->count ? &table->entries[call.index] : nullptr;
  if (!found || found->block == 0) {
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

// ---- The function's run ------------------------------------------------------------------

struct RoutineCallFrame {
  const RoutineEntry* entry;
  ParamList* list;
  Activation* activation;
  void* mark;
};

RoutineCallFrame* routineCallOf(RunFrame* frame) { return static_cast<RoutineCallFrame*>(frame->body()); }

void funcExit() {
  RunFrame* frame = rnFrames.current;
  RoutineCallFrame* call = routineCallOf(frame);
  const int32_t status = rnProcStatus(frame);
  if (call->mark) rnTempRelease(call->mark);
  if (Activation* activation = call->activation) {
    rnActivationCurrent = activation->caller;
    if (activation->callEntry) activation->callEntry->activation = nullptr;
  }
  rnProcPop();
  rnFramePop(status);
}

// The function's entry: an activation that shares the running one's
// buffers, tables and routines, then its block.
void funcEnter() {
  RunFrame* frame = rnFrames.current;
  RoutineCallFrame* call = routineCallOf(frame);
  if ((rnConditionCurrent && rnConditionCurrent->code != 0) || (ConditionWord.load() & kCondPending)) {
    rnProcPop();
    rnFramePop(kStatusError);
    return;
  }
  Activation* caller = rnActivationCurrent;
  CallStackEntry* entry = rnCalls.top;
  auto* activation = static_cast<Activation*>(poolAllocZ(entry->pool, sizeof(Activation)));
  if (caller) *activation = *caller;
  activation->caller = caller;
  activation->owner = caller && caller->owner ? caller->owner : caller;
  activation->kindFlags = kActFunction;
  activation->name = entry->text;
  activation->callEntry = entry;
  activation->callDescription = call->list;
  activation->frame = nullptr;
  activation->useCount = 0;
  activation->pool = entry->pool;
  entry->activation = activation;
  call->activation = activation;
  rnActivationCurrent = activation;
  call->mark = rnTempMark();
  frame->step = funcExit;
  BlockFrame* block = rnBlockFramePush(call->entry->block, kBlockFrameProcedureMain);
  if (!block) {
    // A block record outside the procedure's segments.
    msgn(kMsgBadStatement, {-1, rnProcedureName(), static_cast<int>(call->entry->block)});
    frame->result = kStatusError;
    return;
  }
  activation->mainBlock = block->block;
}

// Runs the function under a boundary frame until it returns: 0, or -1
// when it failed or stopped.
int rnFuncInvoke(const RoutineEntry* entry, ParamList* list) {
  auto* boundary = RunFrame::ofBody(rnFrameAlloc(kRunBoundaryFrameSize));
  boundary->flags |= kFrameTakesResult | kFrameBoundary;
  auto* call = static_cast<RoutineCallFrame*>(rnFrameAlloc(sizeof(RunFrame) + sizeof(RoutineCallFrame)));
  RunFrame* frame = RunFrame::ofBody(call);
  frame->kind = kFrameKindRoutineCall;
  frame->step = funcEnter;
  frame->flags |= kFrameTakesResult;
  call->entry = entry;
  call->list = list;
  const Activation* running = rnActivationCurrent;
  const CallRoutine routine{entry->name, 0, running && running->name ? running->name : "",
                            running && running->callEntry ? running->callEntry->handleObject : nullptr};
  rnProcPush(entry->name, &routine, nullptr);
  int32_t status = 0;
  if (rnRunUntilReturn()) {
    // A STOP in the function: its frames unwind, and the call fails.
    msgn(kMsgFunctionStopped, {entry->name ? entry->name : ""});
    boundary->flags &= static_cast<uint16_t>(~kFrameStopped);
    condSetBit10();
    ++rnNestedStopDepth;
    rnRunUntilReturn();
    --rnNestedStopDepth;
    if (ConditionRecord* record = rnConditionCurrent) {
      record->code = 0;
      record->errorMark = 0;
      record->status = 0;
    }
    status = kStatusError;
  } else {
    status = boundary->result;
    if (ConditionRecord* record = rnConditionCurrent; record && record->errorMark == kStatusError) {
      record->errorMark = 0;
      status = kStatusError;
    }
  }
  boundary->result = 0;
  rnFramePop(0);
  return status == 0 ? 0 : -1;
}

// The call's result on the caller's temporary stack: the RETURN value in
// place of the unknown value of the result type the call started with, or
// that unknown value. The list and everything above it go.
ValueCell* rnFuncResult(ParamList* list, void* resultMark, void* listMark) {
  ValueCell* result = list->result;
  if (!(list->flags & kParamsResultOnHeap)) {
    rnTempRelease(listMark);
    return result;
  }
  rnTempRelease(resultMark);
  return rnValueFromHeap(result);
}

void funcResultDrop(ParamList* list) {
  if (list->flags & kParamsResultOnHeap) std::free(list->result);
  list->flags &= static_cast<uint8_t>(~kParamsResultOnHeap);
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
  // The result cell lies below the list, so that it outlives the list.
  void* resultMark = rnTempMark();
  ValueCell* unknown = rnUnknownValue(call.resultType);
  void* listMark = rnTempMark();
  ParamList* list = rnParamListPush(0, kCallOrdinary);
  list->flags |= kParamsFunction;
  list->result = unknown;
  if (rnFuncInvoke(entry, list) != 0) {
    funcResultDrop(list);
    rnTempRelease(resultMark);
    return nullptr;
  }
  return rnFuncResult(list, resultMark, listMark);
}

bool rnFuncReturnValue(const ValueCell* value) {
  Activation* activation = rnActivationCurrent;
  if (!activation || !(activation->kindFlags & kActFunction)) return false;
  ParamList* list = activation->callDescription;
  if (!list || !(list->flags & kParamsFunction) || !list->result) return false;
  ValueCell* copy = nullptr;
  const int copied = rnValueHeapCopyAs(value, list->result, &copy);
  if (copied != 0) {
    // The value stays unknown; a value of another type is reported.
    if (copied > 0) msgn(kMsgParamType, {activation->name ? activation->name : "", activation->name ? activation->name : ""});
    return true;
  }
  funcResultDrop(list);
  list->result = copy;
  list->flags |= kParamsResultOnHeap;
  return true;
}

void rnInstallFunctionCallHook() { exprUserFunctionCall = rnFuncCall; }
