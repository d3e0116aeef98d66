// BUFFER-COPY (132): the compiler has resolved the field pairs (EXCEPT and
// USING lists, matching names) into the statement's pair table, so the
// statement walks the pairs and copies each source field into its target
// field. A target buffer without a record gets a new one first, and its
// CREATE trigger runs before anything is copied; the elements of an array
// field are copied last to first. A target field with an ASSIGN trigger
// keeps its value from before the copy, and once the copy is done the
// triggers of the fields whose value changed run. The statement runs in a
// frame of its own (kind 45) whose routine goes on after each trigger run.
#include <cstring>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/records.h"
#include "devevoza/runtime/run_statement.h"
#include "devevoza/runtime/triggers.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/trans_levels.h"

namespace {

constexpr uint8_t kCopyOwnLevel = 0x01;
constexpr uint8_t kFrameKindBufferCopy = 45;
// A field's flag byte: it has a schema or a session ASSIGN trigger.
constexpr uint8_t kCopyFieldAssignTriggers = 0x04 | 0x08;
constexpr uint8_t kCopyTableFieldTriggers = 0x10;
constexpr int kMsgCopyOldValue = 5366;

void copyNotBuilt(const char* what) { msgt("%BFatal: %s is not built yet.", {what}); }

int copyStatusOf(int result) {
  if (result == kBfStop) return kBfStop;
  return result == 0 ? 0 : kStatusError;
}

struct CopyFrame {
  const BufferCopyAction* node;
  const BufferCopyPair* pairs;
  void* mark;
  int level;  // -1: the statement has no level of its own
  int32_t status;
  AssignTriggerItem* items;  // room for one item per copied element
  int itemCount;
  bool triggersPossible;     // the target's fields may have ASSIGN triggers
};

CopyFrame* copyFrameOf(RunFrame* frame) { return static_cast<CopyFrame*>(frame->body()); }

// Whether the target field's ASSIGN trigger is to run after the copy.
bool copyFieldHasTrigger(const CopyFrame& copy, const BufferDesc* target, int field) {
  if (!copy.triggersPossible) return false;
  const auto* table = static_cast<const TableCacheEntry*>(target->tableEntry);
  const int at = field - 1;
  if (at < 1 || at >= table->fieldByteCount || !(table->fieldBytes[at] & kCopyFieldAssignTriggers)) return false;
  return !rnAssignTriggerRunning(target->image, field);
}

// One field (element `element`, 0 for a scalar) from source to target; an
// element whose field has an ASSIGN trigger becomes an item when the copy
// changed its value.
int copyField(CopyFrame& copy, BufferDesc* source, BufferDesc* target, const BufferCopyPair& pair, int element) {
  int result = 0;
  ValueCell* old = nullptr;
  if (copyFieldHasTrigger(copy, target, pair.targetField)) {
    old = rnFieldFetchElement(bfRecordBuffer(target), pair.targetField, element, pair.dataType, &result);
    if (!old) {
      msgn(kMsgCopyOldValue, {pair.targetField});
      return kStatusError;
    }
  }
  void* mark = rnTempMark();
  const ValueCell* cell =
      rnFieldFetchElement(bfRecordBuffer(source), pair.sourceField, element, pair.dataType, &result);
  if (cell) result = fldSetValueArgs(bfRecordBuffer(target), pair.targetField, cell, element);
  bool changed = false;
  if (result == 0 && old) {
    int fetched = 0;
    ValueCell* now = rnFieldFetchElement(bfRecordBuffer(target), pair.targetField, element, pair.dataType, &fetched);
    changed = !now || !rnValuesMatch(now, old, true, false);
  }
  rnTempRelease(mark);
  if (changed) copy.items[copy.itemCount++] = {target, old, pair.targetField, pair.targetField, element};
  return copyStatusOf(result);
}

int copyPairs(CopyFrame& copy, BufferDesc* source, BufferDesc* target) {
  if (source->image == target->image) return 0;  // the same record: nothing to copy
  for (int i = 0; i < copy.node->pairCount; ++i) {
    const BufferCopyPair& pair = copy.pairs[i];
    if (pair.sourceField < 0 || pair.targetField < 0) {
      copyNotBuilt("BUFFER-COPY of a field named by a reference record");
      return kStatusError;
    }
    if (pair.extent == 0) {
      if (const int status = copyField(copy, source, target, pair, 0); status != 0) return status;
      continue;
    }
    for (int element = pair.extent; element >= 1; --element)
      if (const int status = copyField(copy, source, target, pair, element); status != 0) return status;
  }
  return 0;
}

// The end: the statement's level is undone after a failure, else ended.
void copyEnd(RunFrame* frame) {
  CopyFrame* copy = copyFrameOf(frame);
  int32_t status = copy->status;
  if (copy->level >= 0) {
    if (status != 0) {
      bfrej(0, copy->level);
    } else if (const int ended = tmBlockEnd(copy->level); ended != 0) {
      status = ended == kBfStop ? kBfStop : kStatusError;
    }
  }
  rnTempRelease(copy->mark);
  rnFramePop(status);
}

int32_t copyTakeResult(RunFrame* frame) {
  const int32_t result = frame->result;
  frame->result = 0;
  frame->flags &= static_cast<uint16_t>(~kFrameTakesResult);
  return result;
}

void copyAfterAssignTriggers() {
  RunFrame* frame = rnFrames.current;
  copyFrameOf(frame)->status = copyTakeResult(frame);
  copyEnd(frame);
}

// The copy itself, once the target holds a record (and its CREATE trigger
// has run); then the ASSIGN triggers of the changed fields.
void copyAfterCreate() {
  RunFrame* frame = rnFrames.current;
  CopyFrame* copy = copyFrameOf(frame);
  if (frame->flags & kFrameTakesResult) copy->status = copyTakeResult(frame);
  if (copy->status == 0) {
    BufferDesc* source = rnBufferAt(copy->node->source);
    BufferDesc* target = rnBufferAt(copy->node->target);
    copy->status = copyPairs(*copy, source, target);
  }
  if (copy->status == 0 && copy->itemCount > 0) {
    frame->step = copyAfterAssignTriggers;
    rnAssignTriggersRun(copy->items, copy->itemCount);
    return;
  }
  copyEnd(frame);
}

// Room for one ASSIGN-trigger item per copied element, when the target's
// table has field triggers that may run.
void copyPrepareItems(CopyFrame* copy, const BufferDesc* target) {
  const auto* table = static_cast<const TableCacheEntry*>(target->tableEntry);
  if (!table || target->workTableBuffer || !table->fieldBytes || table->fieldByteCount < 1 ||
      !(table->fieldBytes[0] & kCopyTableFieldTriggers) || rnTriggersDisabled(table))
    return;
  int elements = 0;
  for (int i = 0; i < copy->node->pairCount; ++i) elements += copy->pairs[i].extent > 0 ? copy->pairs[i].extent : 1;
  copy->items = static_cast<AssignTriggerItem*>(rnTempAlloc(sizeof(AssignTriggerItem) * static_cast<size_t>(elements)));
  copy->triggersPossible = true;
}

}  // namespace

int rnBufferCopyStmt(CompiledStatement* statement) {
  const auto* node =
      reinterpret_cast<const BufferCopyAction*>(rnStatementBytes(statement, sizeof(BufferCopyAction)));
  if (!node || !rnBufferAt(node->source) || !rnBufferAt(node->target) || node->pairCount < 0)
    return rnBadStatement(statement);
  const size_t tableBytes = sizeof(BufferCopyPair) * static_cast<size_t>(node->pairCount);
  const uint8_t* table = node->pairCount > 0 ? rnAcodeRecord(node->pairs, tableBytes) : nullptr;
  if (node->pairCount > 0 && !table) return rnBadStatement(statement);

  // The statement ends when the copy frame hands back its status.
  RunFrame* chain = rnFrames.current;
  chain->step = rnRunResume;
  chain->flags |= kFrameTakesResult;
  auto* copy = static_cast<CopyFrame*>(rnFrameAlloc(sizeof(RunFrame) + sizeof(CopyFrame)));
  RunFrame* frame = RunFrame::ofBody(copy);
  frame->kind = kFrameKindBufferCopy;
  frame->step = copyAfterCreate;
  copy->node = node;
  copy->pairs = reinterpret_cast<const BufferCopyPair*>(table);
  copy->mark = rnTempMark();
  copy->level = -1;
  if (node->assignChain != 0) {
    copyNotBuilt("the ASSIGN phrase of BUFFER-COPY");
    copy->status = kStatusError;
    return 0;
  }
  BufferDesc* source = rnBufferAt(node->source);
  BufferDesc* target = rnBufferAt(node->target);
  if (!source->image) {
    msgn(kMsgNoRecord, {source->name ? source->name : ""});
    copy->status = kStatusError;
    return 0;
  }
  if (node->head.flags & kCopyOwnLevel) copy->level = tmPushLevel(false);
  if (!target->image) {
    copy->status = copyStatusOf(bfCreate(target, 0));
    if (copy->status == 0 && rnCreateTriggerDue(target)) {
      copyPrepareItems(copy, target);
      rnRunTriggers(target, kTriggerCreate);
      return 0;
    }
  }
  copyPrepareItems(copy, target);
  return 0;
}
