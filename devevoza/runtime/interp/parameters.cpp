// Parameter passing. The caller's side builds a RUN statement's parameter
// list and, after a call that ended well, assigns the OUTPUT values back
// through the copy-back frame; the callee's side binds the list to the
// formal parameters at entry and collects the OUTPUT values at exit. A
// buffer parameter takes the caller's buffer (buffer_params.cpp); TABLE
// parameters end the binding with a fatal message until they are built.
#include <strings.h>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"

namespace {

constexpr uint8_t kMemptrType = 11;

// The name of the call-stack entry that made the call ("" for none).
const char* callerName() {
  const CallStackEntry* callee = rnCalls.top;
  return callee && callee->previous ? callee->previous->text : "";
}

// Stores an input-side value into the callee's variable.
bool storeInput(Activation* callee, ParamEntry& entry, bool function) {
  ValueCell* value = entry.value;
  if (rnParamConvert(&value, entry.calleeType) != 0) {
    msgn(kMsgParamType, {callerName(), callee->name});
    return false;
  }
  RecordBuffer* variables = rnVarRecordOf(callee, entry.calleeVariable);
  if (!variables || fldSetValueArgs(variables, entry.calleeExtent, value, 0) != 0) {
    msgn(function ? kMsgFunctionParamStore : kMsgParamStore, {callee->name});
    return false;
  }
  entry.value = value;
  return true;
}

// An OUTPUT-only entry: an empty value of the formal's type must convert
// to the type of the caller's target.
bool outputConverts(Activation* callee, const ParamEntry& entry) {
  if (entry.callerType == 0 || rnParamConvertsEmpty(entry.calleeType, entry.callerType) == 0) return true;
  msgn(kMsgParamType, {callerName(), callee->name});
  return false;
}


// Fills a value entry from its formal's variable and stores an input-side
// value (or checks that an OUTPUT-only one will convert back).
bool bindValueFormal(Activation* callee, const ParamRecord& formal, ParamEntry& entry, bool function) {
  const auto* variable = reinterpret_cast<const ParamVarRecord*>(rnInitValRecord(formal.variable, sizeof(ParamVarRecord)));
  if (!variable) {
    msgn(function ? kMsgFunctionParamMode : kMsgParameterBinding, {callee->name});
    return false;
  }
  entry.calleeVariable = variable->scopeId;
  entry.calleeExtent = variable->position;
  entry.calleeType = variable->dataType;
  if ((entry.mode & kModeInputSide) || entry.calleeType == kMemptrType) {
    if (!entry.value) {
      msgn(function ? kMsgFunctionParamMode : kMsgParameterBinding, {callee->name});
      return false;
    }
    return storeInput(callee, entry, function);
  }
  return outputConverts(callee, entry);
}

const ParamRecord* formalAt(uint16_t handle) {
  return handle ? reinterpret_cast<const ParamRecord*>(rnInitValRecord(handle, sizeof(ParamRecord))) : nullptr;
}

// A trigger procedure's binding by the list's kind: a CREATE, FIND or
// DELETE trigger takes its one buffer as its first buffer parameter; a
// WRITE trigger the new buffer and, when it declares one, the old buffer
// as its second; an ASSIGN trigger the buffer when its first formal has a
// mode, then the new and the old value into the next two formals that
// have one. A trigger procedure that declares no parameters binds nothing; a
// first formal that is not the buffer the kind needs, or a list without
// the kind's entries, refuses the call with 3230.
int bindTriggerParams(Activation* callee, uint16_t formals, ParamList* list) {
  if (formals == 0) return 0;
  const ParamRecord* formal = formalAt(formals);
  auto refuse = [&] {
    msgn(kMsgParameterBinding, {callee->name});
    return -1;
  };
  const int needed = list->kind == kCallTriggerAssign ? 3 : list->kind == kCallTriggerWrite ? 2 : 1;
  if (list->count < needed) return refuse();
  if (list->kind == kCallTriggerAssign) {
    // The first formal stands for the buffer, declared or not.
    if (formal && formal->mode != 0) {
      if (formal->mode != kModeBuffer) return refuse();
      if (rnBindBufferParam(callee, *formal, 1, list->entries[0], list, true) != 0) return -1;
    }
    formal = formal ? formalAt(formal->next) : nullptr;
    for (int i = 1; i < 3; ++i) {
      ParamEntry& entry = list->entries[i];
      entry.mode = formal ? formal->mode : 0;
      if (!formal) continue;
      if (formal->mode != 0 && entry.value && !bindValueFormal(callee, *formal, entry, false)) return -1;
      formal = formalAt(formal->next);
    }
    return 0;
  }
  if (!formal || formal->mode != kModeBuffer) return refuse();
  if (rnBindBufferParam(callee, *formal, 1, list->entries[0], list, true) != 0) return -1;
  if (list->kind != kCallTriggerWrite) return 0;
  const ParamRecord* old = formalAt(formal->next);
  if (!old || old->mode == 0 || !list->entries[1].buffer) {
    list->entries[1].mode = 0;
    return 0;
  }
  if (old->mode != kModeBuffer) return refuse();
  return rnBindBufferParam(callee, *old, 2, list->entries[1], list, true);
}

}  // namespace

int rnBufferParamMatch(RecordBuffer* caller, const BufferFormal& formal, const char* procedure, bool trigger) {
  const BufferDesc* buffer = bfDesc(caller);
  const auto* entry = static_cast<const TableCacheEntry*>(buffer->tableEntry);
  const bool callerTemp = entry && (entry->flags & kTableTemp);
  const char* callerTable = entry && entry->name ? entry->name : "";
  if (!trigger && callerTemp != formal.tempTable) {
    msgn(formal.tempTable ? kMsgTableForTempTable : kMsgTempTableForTable, {formal.parameter, procedure});
    return -1;
  }
  const bool sameDatabase = buffer->database == formal.database;
  if (sameDatabase && callerTemp == formal.tempTable && strcasecmp(callerTable, formal.table) == 0) return 0;
  if (!trigger) msgn(kMsgBufferParamTable, {formal.parameter, procedure});
  else if (sameDatabase) msgn(kMsgTriggerBufferTable, {callerTable, procedure, formal.table});
  else msgn(kMsgTriggerBufferDatabase, {callerTable, procedure});
  return -1;
}

int rnBindParameters(Activation* callee, uint16_t formals, ParamList* list) {
  if (list->kind != kCallOrdinary) return bindTriggerParams(callee, formals, list);
  const bool function = list->flags & kParamsFunction;
  if (formals == 0) {
    if (list->count == 0) return 0;
    msgn(kMsgParamsNotDeclared, {callerName(), callee->name});
    return -1;
  }
  if (list->count == 0) {
    msgn(kMsgParamsMissing, {callerName(), callee->name});
    return -1;
  }
  // Formals and entries are walked together; the walk is bounded by the
  // list, so a chain that loops ends it too.
  int bound = 0;
  int buffers = 0;
  uint16_t handle = formals;
  for (; handle != 0 && bound < list->count; ++bound) {
    const auto* formal = reinterpret_cast<const ParamRecord*>(rnInitValRecord(handle, sizeof(ParamRecord)));
    ParamEntry& entry = list->entries[bound];
    if (!formal || (formal->mode & kModeCompared) != (entry.mode & kModeCompared)) {
      msgn(function ? kMsgFunctionParamMode : kMsgParameterBinding, {callee->name});
      return -1;
    }
    if (formal->mode == kModeBuffer) {
      if (rnBindBufferParam(callee, *formal, ++buffers, entry, list, false) != 0) return -1;
    } else if (formal->mode & kModeTable) {
      msgt("%BFatal: %s is not built yet.", {"TABLE parameters"});
      return -1;
    } else if (!bindValueFormal(callee, *formal, entry, function)) {
      return -1;
    }
    handle = formal->next;
  }
  // A chain that runs past the list's entries, or stops short of them.
  if (handle != 0 || bound != list->count) {
    msgn(function ? kMsgFunctionParamCount : kMsgParamCount, {callee->name});
    return -1;
  }
  return 0;
}

int rnCollectOutput(Activation* callee, ParamList* list) {
  for (int i = 0; i < list->count; ++i) {
    ParamEntry& entry = list->entries[i];
    if (!(entry.mode & kModeOutputSide)) continue;
    if (list->kind == kCallTriggerAssign) list->flags &= static_cast<uint8_t>(~kParamsHaveBuffers);
    if (entry.calleeType == 0) continue;
    ValueCell* cell = rnParamFetch(rnVarRecordOf(callee, entry.calleeVariable), entry.calleeExtent, entry.calleeType);
    if (!cell) {
      msgn(kMsgOutputFetch, {callee->name});
      return -1;
    }
    entry.value = cell;
  }
  auto* link = static_cast<ParamList**>(rnTempAlloc(sizeof(ParamList*)));
  *link = list;
  return 0;
}

// ---- The caller's side ----------------------------------------------------------------------

namespace {

constexpr uint8_t kValueStatementFirst = 51;
constexpr uint8_t kValueStatementLast = 53;
// Chains longer than a parameter list may be are taken as damaged.
constexpr int kMostParams = 0x7fff;

const RunParamElement* paramElement(uint16_t handle) {
  return reinterpret_cast<const RunParamElement*>(rnAcodeRecord(handle, sizeof(RunParamElement)));
}

// The value a value statement leaves on the temporary stack; none
// when there is no such statement or it produces nothing.
ValueCell* runValueStatement(uint16_t handle) {
  const auto* node = handle ? reinterpret_cast<const OperandAction*>(rnAcodeRecord(handle, sizeof(OperandAction))) : nullptr;
  if (!node || node->head.code < kValueStatementFirst || node->head.code > kValueStatementLast) return nullptr;
  return rnEvalSelector(node->operand);
}

// The data type of the OUTPUT statement's first assignment entry, the
// target the copy-back converts to; 0 when the statement names none.
uint8_t outputTargetType(uint16_t handle) {
  const auto* node = handle ? reinterpret_cast<const IoAction*>(rnAcodeRecord(handle, sizeof(IoAction))) : nullptr;
  if (!node) return 0;
  const uint8_t* item = rnAcodeRecord(node->items, offsetof(AssignmentItem, dataType) + 1);
  return item ? item[offsetof(AssignmentItem, dataType)] : 0;
}

RecordBuffer* callerBuffer(int16_t variable) {
  BufferDesc* buffer = rnBufferAt(variable);
  return buffer ? bfRecordBuffer(buffer) : nullptr;
}

int buildFailed(void* mark) {
  msgn(kMsgOutputFetch, {rnProcedureName()});
  rnTempRelease(mark);
  if (rnConditionCurrent) rnConditionCurrent->pendingValue = nullptr;
  return kStatusError;
}

struct CopyBackFrame {
  ParamList* list;
  int16_t next;  // the entry the routine looks at next
};

}  // namespace

int rnRunParamsBuild(uint16_t chain) {
  int count = 0;
  for (uint16_t handle = chain; handle != 0; ++count) {
    const RunParamElement* element = paramElement(handle);
    if (!element || count == kMostParams) {
      msgn(kMsgBadStatement, {-1, rnProcedureName(), static_cast<int>(chain)});
      return kStatusError;
    }
    handle = element->next;
  }
  void* mark = rnTempMark();
  ParamList* list = rnParamListPush(count, kCallOrdinary);
  uint16_t handle = chain;
  for (int i = 0; i < count; ++i) {
    const RunParamElement* element = paramElement(handle);
    ParamEntry& entry = list->entries[i];
    entry.mode = element->mode;
    entry.valueStatement = element->valueStatement;
    entry.outputStatement = element->outputStatement;
    entry.calleeVariable = -1;
    if (entry.mode & kModeOutputSide) list->flags |= kParamsHaveOutput;
    if (entry.mode == kModeBuffer) list->flags |= kParamsHaveBuffers;
    handle = element->next;
  }
  handle = chain;
  for (int i = 0; i < count; ++i) {
    const RunParamElement* element = paramElement(handle);
    handle = element->next;
    ParamEntry& entry = list->entries[i];
    if (entry.mode & kModeTable) {
      msgt("%BFatal: %s is not built yet.", {"TABLE parameters"});
      rnTempRelease(mark);
      return kStatusError;
    }
    if (entry.mode == kModeBuffer) {
      entry.buffer = callerBuffer(element->variable);
      if (!entry.buffer) return buildFailed(mark);
      continue;
    }
    if (entry.mode & kModeOutputSide) entry.callerType = outputTargetType(entry.outputStatement);
    if (!(entry.mode & kModeOutput) || entry.callerType == kMemptrType) {
      entry.value = runValueStatement(entry.valueStatement);
      if (!entry.value) return buildFailed(mark);
    }
  }
  // The values lie above the list: a new back-link cell on top lets the
  // callee find it.
  auto* link = static_cast<ParamList**>(rnTempAlloc(sizeof(ParamList*)));
  *link = list;
  if (rnConditionCurrent) rnConditionCurrent->pendingValue = nullptr;
  return 0;
}

void rnOutputCopyBackPush(ParamList* list) {
  auto* body = static_cast<CopyBackFrame*>(rnFrameAlloc(sizeof(RunFrame) + sizeof(CopyBackFrame)));
  RunFrame* frame = RunFrame::ofBody(body);
  frame->kind = kFrameKindCopyBack;
  frame->step = rnOutputCopyBack;
  body->list = list;
  body->next = 0;
}

// One OUTPUT entry per turn: its assignment statement runs in a chain
// frame of its own, and the routine runs again with the chain's result
// once that statement has finished.
void rnOutputCopyBack() {
  RunFrame* frame = rnFrames.current;
  auto* body = static_cast<CopyBackFrame*>(frame->body());
  ConditionRecord* record = rnConditionCurrent;
  if (frame->flags & kFrameTakesResult) {
    frame->flags &= static_cast<uint16_t>(~kFrameTakesResult);
    // The value belongs to the list, which the RUN statement gives back.
    if (record) record->pendingValue = nullptr;
    const int32_t result = frame->result;
    frame->result = 0;
    if (result != 0) {
      rnFramePop(kStatusError);
      return;
    }
  }
  ParamList* list = body->list;
  while (body->next < list->count) {
    const ParamEntry& entry = list->entries[body->next++];
    if (!(entry.mode & kModeOutputSide) || !entry.value) continue;
    if (record) record->pendingValue = entry.value;
    frame->flags |= kFrameTakesResult;
    rnChainPush(entry.outputStatement, false);
    return;
  }
  rnFramePop(0);
}

ParamList* rnTriggerParamsBuild(uint8_t kind, RecordBuffer* buffer, RecordBuffer* oldBuffer, ValueCell* newValue,
                                ValueCell* oldValue) {
  int count = 0;
  if (kind == kCallTriggerOneBuffer) count = 1;
  else if (kind == kCallTriggerWrite) count = 2;
  else if (kind == kCallTriggerAssign) count = 3;
  else return nullptr;
  ParamList* list = rnParamListPush(count, kind);
  list->flags = kParamsHaveBuffers;
  list->entries[0].mode = kModeBuffer;
  list->entries[0].buffer = buffer;
  if (kind == kCallTriggerWrite) {
    list->entries[1].mode = kModeBuffer;
    list->entries[1].buffer = oldBuffer;
  } else if (kind == kCallTriggerAssign) {
    list->entries[1].value = newValue;
    list->entries[2].value = oldValue;
  }
  return list;
}
