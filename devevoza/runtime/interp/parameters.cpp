// The callee's side of parameter passing: binding a call's parameter list
// to the formal parameters at entry, and collecting the OUTPUT values at
// exit. Buffer and table parameters are matched by the buffer table, which
// does not build buffers yet: they end the binding with a fatal message.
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
  if (!callee->undoVariables) {
    msgt("%BFatal: %s is not built yet.", {"the procedure's variable records"});
    return false;
  }
  if (fldSetValueArgs(callee->undoVariables, entry.calleeExtent, value, 0) != 0) {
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
  uint16_t handle = formals;
  for (; handle != 0 && bound < list->count; ++bound) {
    const auto* formal = reinterpret_cast<const ParamRecord*>(rnInitValRecord(handle, sizeof(ParamRecord)));
    ParamEntry& entry = list->entries[bound];
    if (!formal || (formal->mode & kModeCompared) != (entry.mode & kModeCompared)) {
      msgn(function ? kMsgFunctionParamMode : kMsgParameterBinding, {callee->name});
      return -1;
    }
    if (formal->mode == kModeBuffer || (formal->mode & kModeTable)) {
      msgt("%BFatal: %s is not built yet.", {"buffer and table parameters"});
      return -1;
    }
    const auto* variable = reinterpret_cast<const ParamVarRecord*>(rnInitValRecord(formal->variable, sizeof(ParamVarRecord)));
    if (!variable) {
      msgn(function ? kMsgFunctionParamMode : kMsgParameterBinding, {callee->name});
      return -1;
    }
    entry.calleeVariable = variable->scopeId;
    entry.calleeExtent = variable->position;
    entry.calleeType = variable->dataType;
    if ((entry.mode & kModeInputSide) || entry.calleeType == kMemptrType) {
      if (!entry.value) {
        msgn(function ? kMsgFunctionParamMode : kMsgParameterBinding, {callee->name});
        return -1;
      }
      if (!storeInput(callee, entry, function)) return -1;
    } else if (!outputConverts(callee, entry)) {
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
    ValueCell* cell = rnParamFetch(callee->undoVariables, entry.calleeExtent, entry.calleeType);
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
