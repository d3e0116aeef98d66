// BREAK group levels: the level a block's FIRST-OF and LAST-OF tests read.
// It is a hidden integer variable of the procedure's variable record; the
// block may name a second one that keeps the level of the row before. A
// repeating block computes the level from its group-level expression, a
// block reading a sorted result list from the sort-key components the
// current row shares with the next.
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/query_state.h"
#include "devevoza/session/messages.h"

namespace {

constexpr int32_t kLevelUnknown = -1;

RecordBuffer* variableRecord() {
  Activation* activation = rnActivationCurrent;
  return activation ? activation->undoVariables : nullptr;
}

// Stores the level: 0, or -1 after the fatal message a failed store shows.
int storeLevel(RecordBuffer* record, int16_t variable, int32_t level) {
  if (rnVariableStoreInt(record, variable, level) == 0) return 0;
  msgt("%GError updating field", {});
  return -1;
}

// Whether the list is one the current activation's queries read.
bool activationList(const ResultList* list) {
  const Activation* activation = rnActivationCurrent;
  if (!activation || !activation->queries) return false;
  for (const QueryTableEntry* entry = activation->queries; entry->name && *entry->name && entry->query; ++entry)
    if (entry->query->resultList == list) return true;
  return false;
}

// The group-level expression's value as an integer; unknown or failed give
// the unknown level.
int32_t expressionLevel(uint16_t handle) {
  int64_t value = 0;
  if (handle == 0 || rnEvalRecid(handle, &value) != kRecidValue) return kLevelUnknown;
  return static_cast<int32_t>(value);
}

}  // namespace

int rnBreakLevelReset(const void* blockBytes, ResultList* list) {
  const auto* block = static_cast<const BlockRecord*>(blockBytes);
  if (!block || block->lastOfVar == 0) return 0;
  if (list && !activationList(list)) return 0;
  return storeLevel(variableRecord(), block->lastOfVar, kLevelUnknown);
}

int rnBreakLevelStore(const void* blockBytes, ResultList* list) {
  const auto* block = static_cast<const BlockRecord*>(blockBytes);
  if (!block || block->lastOfVar == 0) return 0;
  RecordBuffer* record = variableRecord();
  // The level of the row before moves to the previous-level variable.
  if (block->firstOfVar != 0) {
    void* mark = rnTempMark();
    const ValueCell* old = record ? rnParamFetch(record, block->lastOfVar, kTypeInteger) : nullptr;
    const bool moved = old && fldSetValueArgs(record, block->firstOfVar, old, 0) == 0;
    rnTempRelease(mark);
    if (!moved) {
      msgt("%GError updating field", {});
      return -1;
    }
  }
  int32_t level = kLevelUnknown;
  if (block->optionFlags & kBlockRepeats) level = expressionLevel(block->groupLevelExpr);
  // The list's cursor stays on the current row: the next list step reads on
  // from it.
  else if (list) level = rlPeekKeyPrefix(list);
  return storeLevel(record, block->lastOfVar, level);
}
