// Running triggers. A record event's triggers run in a trigger frame (kind
// 25) whose routine pushes one procedure request per trigger, in the order
// rnTriggerPlan gives, and takes each one's status before the next; the
// ASSIGN triggers of assigned fields run item by item in an ASSIGN-trigger
// frame (kind 20). Around each trigger the record image counts one more
// running trigger, a trigger context names the record and the event, and
// the session's mode is switched to its trigger form. Triggers defined by
// a running procedure (session triggers) have no source in this system's
// r-code, so only the schema's procedures run.
#include <cstring>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/local_bi.h"
#include "devevoza/runtime/proc_locate.h"
#include "devevoza/runtime/records.h"
#include "devevoza/runtime/run_statement.h"
#include "devevoza/runtime/triggers.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/runtime_context.h"

namespace {

// Session mode bits a trigger runs without, and the bit that marks it.
constexpr uint8_t kModeOutsideTrigger = 0x01 | 0x02 | 0x10;
constexpr uint8_t kModeInTrigger = 0x08;

// Per-field flag byte: the field has a schema ASSIGN trigger.
constexpr uint8_t kFieldSchemaAssign = 0x04;

// What a trigger frame saves of the session and gives back at its end.
struct SavedSession {
  uint8_t mode;
  bool modeSaved;
  int32_t sessionError;
};

void sessionEnterTrigger(SavedSession* saved) {
  saved->sessionError = rtSession ? rtSession->sessionError : 0;
  uint8_t* mode = rtContext ? rtContext->sessionMode : nullptr;
  if (!mode || *mode == 0 || (*mode & kModeInTrigger)) return;
  saved->mode = *mode;
  saved->modeSaved = true;
  *mode = static_cast<uint8_t>((*mode & ~kModeOutsideTrigger) | kModeInTrigger);
}

void sessionLeaveTrigger(const SavedSession& saved) {
  if (saved.modeSaved && rtContext && rtContext->sessionMode) *rtContext->sessionMode = saved.mode;
  if (rtSession) rtSession->sessionError = saved.sessionError;
}

// An interrupt noted while a trigger ran fails the statement; a pending
// STOP or condition stops it.
int32_t statusAfterTrigger(int32_t status) {
  if (rtSession && rtSession->errorStatus == kErrorStatusInterrupt && status != kStatusStop) return kStatusError;
  if (ConditionWord.load() & kCondPending) return kStatusStop;
  return status;
}

TableCacheEntry* tableOf(const BufferDesc* buffer) {
  return buffer ? static_cast<TableCacheEntry*>(buffer->tableEntry) : nullptr;
}

const char* tableNameOf(const TableCacheEntry* table) { return table && table->name ? table->name : ""; }

// The calling frame takes a status at once, without a frame of ours.
void callerTakes(int32_t status) {
  RunFrame* caller = rnFrames.current;
  caller->result = status;
  caller->flags |= kFrameTakesResult;
}

// Pushes the request that runs a schema trigger procedure; the frame at
// `frame` takes its status when it returns.
void pushTriggerRequest(RunFrame* frame, const char* procedure, FrameStep done) {
  frame->step = done;
  frame->flags |= kFrameTakesResult;
  crRunFramePush(procedure, nullptr, nullptr, 0, kRequestRun);
}

int32_t takeFrameResult(RunFrame* frame) {
  const int32_t result = frame->result;
  frame->result = 0;
  frame->flags &= static_cast<uint16_t>(~kFrameTakesResult);
  return result;
}

// ---- A record event's triggers ----------------------------------------------------------

struct TriggerRunFrame {
  BufferDesc* buffer;
  BufferDesc oldBuffer;  // WRITE: holds the record's before-image copy
  picb* oldImage;
  void* mark;
  TriggerStep steps[3];
  int count;
  int next;
  int event;
  int level;  // WRITE: the trigger's transaction level, -1 none
  int32_t status;
  SavedSession saved;
  TriggerContext* context;
};

TriggerRunFrame* triggerRunOf(RunFrame* frame) { return static_cast<TriggerRunFrame*>(frame->body()); }

void triggerStepNext();

// The OLD buffer of a WRITE: the record's before-image copy, marked as
// inside the trigger, in a buffer on the same table and database.
void oldBufferAttach(TriggerRunFrame* run) {
  picb* copy = run->buffer->image->paired;
  if (!copy || !(copy->secondFlags & kImageBeforeCopy)) return;
  bfInitBuffer(&run->oldBuffer, run->buffer->table, nullptr, run->buffer->database);
  run->oldBuffer.tableEntry = run->buffer->tableEntry;
  run->oldBuffer.scope = run->buffer->scope;
  run->oldBuffer.name = run->buffer->name;
  copy->triggerCount = 1;
  bfLink(&run->oldBuffer, copy, run->buffer->levelStamp);
  run->oldImage = copy;
}

// The OLD copy goes to the local before-image file (so that undoing the
// trigger's level can bring the record back) and lets go of the record.
void oldBufferRelease(TriggerRunFrame* run) {
  picb* copy = run->oldImage;
  if (!copy) return;
  lbiWriteBuffer(copy);
  bfDetach(&run->oldBuffer);
  copy->triggerCount = 0;
  picb* image = run->buffer->image;
  if (image && image->paired == copy) image->paired = nullptr;
  copy->paired = nullptr;
  if (image) image->secondFlags &= static_cast<uint8_t>(~kImageWritePending);
  if (!copy->holder) bfFreeImage(copy);
  run->oldImage = nullptr;
}

void triggerRunEnd(RunFrame* frame) {
  TriggerRunFrame* run = triggerRunOf(frame);
  rnTempRelease(run->mark);
  oldBufferRelease(run);
  if (picb* image = run->buffer->image) --image->triggerCount;
  const int32_t status = statusAfterTrigger(run->status);
  if (run->level >= 0) {
    if (status != 0) bfrej(1, run->level);
    else tmBlockEnd(run->level);
  }
  rnTriggerContextPop();
  sessionLeaveTrigger(run->saved);
  rnFramePop(status);
}

void triggerStepDone() {
  RunFrame* frame = rnFrames.current;
  TriggerRunFrame* run = triggerRunOf(frame);
  run->status = takeFrameResult(frame);
  rnTempRelease(run->mark);
  ++run->next;
  if (run->status != 0) {
    triggerRunEnd(frame);
    return;
  }
  triggerStepNext();
}

// Runs the plan's next trigger, or ends the frame after the last.
void triggerStepNext() {
  RunFrame* frame = rnFrames.current;
  TriggerRunFrame* run = triggerRunOf(frame);
  if (run->next >= run->count) {
    triggerRunEnd(frame);
    return;
  }
  const TriggerStep& step = run->steps[run->next];
  TriggerContext* context = run->context;
  context->flags = 0;
  context->checksum = 0;
  if (step.entry->flags & kTriggerChecksum) {
    context->flags = kTriggerCheckChecksum;
    context->checksum = step.entry->checksum;
  }
  const bool write = step.event == kTriggerWrite || step.event == kTriggerReplicationWrite;
  RecordBuffer* oldBuffer = run->oldImage ? bfRecordBuffer(&run->oldBuffer) : nullptr;
  rnTriggerParamsBuild(write ? kCallTriggerWrite : kCallTriggerOneBuffer, bfRecordBuffer(run->buffer), oldBuffer,
                       nullptr, nullptr);
  pushTriggerRequest(frame, step.entry->procedure, triggerStepDone);
}

// ---- ASSIGN triggers ---------------------------------------------------------------------

struct AssignRunFrame {
  const AssignTriggerItem* items;
  int count;
  int next;
  int32_t status;
  void* mark;
  ParamList* list;
  const FieldTriggerEntry* entry;
  SavedSession saved;
};

AssignRunFrame* assignRunOf(RunFrame* frame) { return static_cast<AssignRunFrame*>(frame->body()); }

void assignItemNext();

// The schema ASSIGN trigger of the item's field: 0 with *entry (none when
// the field has no trigger to run), or -1111 after its message.
int32_t fieldTriggerOf(const AssignTriggerItem& item, const FieldTriggerEntry** entry) {
  *entry = nullptr;
  TableCacheEntry* table = tableOf(item.buffer);
  if (!table || !item.buffer->image || item.buffer->workTableBuffer || rnTriggersDisabled(table)) return 0;
  const int at = item.fieldNumber - 1;
  if (at < 1 || at >= table->fieldByteCount || !(table->fieldBytes[at] & kFieldSchemaAssign)) return 0;
  if (scFieldTriggersLoad(table) != 0) return kStatusError;
  for (const FieldTriggerEntry* e = table->fieldTriggers; e && e->fieldRecid != -1; ++e) {
    if (e->position != item.fieldNumber) continue;
    if (e->procedure && *e->procedure) *entry = e;
    return 0;
  }
  msgn(kMsgFieldTriggerMissing, {tableNameOf(table), item.fieldNumber});
  return kStatusError;
}

// The item's trigger is over: the counters and the context go back.
void assignItemEnd(AssignRunFrame* run, const AssignTriggerItem& item) {
  if (picb* image = item.buffer->image) --image->triggerCount;
  rnTriggerContextPop();
  rnTempRelease(run->mark);
  run->status = statusAfterTrigger(run->status);
  ++run->next;
}

void assignRunEnd(RunFrame* frame) {
  AssignRunFrame* run = assignRunOf(frame);
  sessionLeaveTrigger(run->saved);
  rnFramePop(run->status);
}

// The value the trigger left in its INPUT-OUTPUT parameter goes back into
// the field, and the session's pending validations run.
int32_t assignValueStore(const AssignTriggerItem& item, const ParamList& list, const char* procedure) {
  const ValueCell* value = list.entries[1].value;
  if (!value) return 0;
  if (fldSetValueArgs(bfRecordBuffer(item.buffer), item.fieldNumber, value, item.element) != 0) {
    msgn(kMsgAssignTriggerStore, {item.fieldNumber, tableNameOf(tableOf(item.buffer)), procedure});
    return -1;
  }
  return dbValidateAll(0);
}

void assignItemDone() {
  RunFrame* frame = rnFrames.current;
  AssignRunFrame* run = assignRunOf(frame);
  const AssignTriggerItem& item = run->items[run->next];
  run->status = takeFrameResult(frame);
  // The callee's exit clears the list's buffer flag once it has collected
  // the value it hands back.
  if (run->status == 0 && !(run->list->flags & kParamsHaveBuffers))
    run->status = assignValueStore(item, *run->list, run->entry->procedure);
  assignItemEnd(run, item);
  if (run->status != 0) {
    assignRunEnd(frame);
    return;
  }
  assignItemNext();
}

void assignItemNext() {
  RunFrame* frame = rnFrames.current;
  AssignRunFrame* run = assignRunOf(frame);
  for (; run->next < run->count; ++run->next) {
    const AssignTriggerItem& item = run->items[run->next];
    const FieldTriggerEntry* entry = nullptr;
    run->status = fieldTriggerOf(item, &entry);
    if (run->status != 0) break;
    if (!entry) continue;
    ++item.buffer->image->triggerCount;
    TriggerContext* context = rnTriggerContextPush(item.buffer, kTriggerAssign);
    if (!context) {
      --item.buffer->image->triggerCount;
      run->status = kStatusError;
      break;
    }
    context->fieldReference = item.fieldReference;
    context->fieldNumber = item.fieldNumber;
    if (entry->flags & 0x2) {
      context->flags = kTriggerCheckChecksum;
      context->checksum = entry->checksum;
    }
    run->mark = rnTempMark();
    int result = 0;
    ValueCell* current =
        rnFieldFetchElement(bfRecordBuffer(item.buffer), item.fieldNumber, item.element, entry->dataType, &result);
    if (!current) {
      msgn(kMsgFieldTriggerValue, {item.fieldNumber, tableNameOf(tableOf(item.buffer))});
      run->status = kStatusError;
      assignItemEnd(run, item);
      break;
    }
    run->entry = entry;
    run->list = rnTriggerParamsBuild(kCallTriggerAssign, bfRecordBuffer(item.buffer), nullptr, current, item.oldValue);
    pushTriggerRequest(frame, entry->procedure, assignItemDone);
    return;
  }
  assignRunEnd(frame);
}

}  // namespace

void rnRunTriggers(BufferDesc* buffer, int event) {
  TableCacheEntry* table = tableOf(buffer);
  if (!table || !buffer->image) {
    callerTakes(0);
    return;
  }
  if (scTableTriggersLoad(table) != 0) {
    buffer->image->secondFlags &= static_cast<uint8_t>(~kImageWritePending);
    callerTakes(kStatusError);
    return;
  }
  TriggerContext* context = rnTriggerContextPush(buffer, event);
  if (!context) {
    callerTakes(kStatusError);
    return;
  }
  callerTakes(0);
  auto* run = static_cast<TriggerRunFrame*>(rnFrameAlloc(sizeof(RunFrame) + sizeof(TriggerRunFrame)));
  RunFrame* frame = RunFrame::ofBody(run);
  frame->kind = kFrameKindTriggers;
  frame->step = triggerStepNext;
  run->buffer = buffer;
  run->event = event;
  run->level = -1;
  run->context = context;
  sessionEnterTrigger(&run->saved);
  ++buffer->image->triggerCount;
  if (event == kTriggerWrite) {
    // The trigger's changes form a sub-transaction; the record's pending
    // modification is committed to the local before-image file first.
    run->level = tmPushLevel(false);
    lbiNoteWritePending(buffer->image);
    buffer->image->secondFlags &= static_cast<uint8_t>(~kImageWritePending);
    oldBufferAttach(run);
  }
  run->count = rnTriggerPlan(table, event, SessionTriggers{false, false}, run->steps);
  run->mark = rnTempMark();
}

void rnAssignTriggersRun(const AssignTriggerItem* items, int count) {
  callerTakes(0);
  auto* run = static_cast<AssignRunFrame*>(rnFrameAlloc(sizeof(RunFrame) + sizeof(AssignRunFrame)));
  RunFrame* frame = RunFrame::ofBody(run);
  frame->kind = kFrameKindAssignTriggers;
  frame->step = assignItemNext;
  run->items = items;
  run->count = count > 0 && items ? count : 0;
  sessionEnterTrigger(&run->saved);
}

bool rnRecordWriteDue(RecordBuffer* record) {
  // The block hands over the buffers its level changed.
  BufferDesc* buffer = bfDesc(record);
  return buffer && buffer->image && rnWriteTriggerDueElseCommitLocally(buffer);
}

int rnWriteTriggersRun(RecordBuffer* record) {
  rnRunTriggers(bfDesc(record), kTriggerWrite);
  return 1;
}
