/*
 * Decides whether a record event has triggers to run, in which order they run, and which triggers
 * are running now. The due predicates combine the event bits in the table's first field byte with
 * its disable counters, and rnTriggerPlan then turns a due event into at most three ordered steps.
 * Running triggers form a stack of contexts, which the predicates search to recognise a trigger
 * already active on the same record image. Pushes and pops must pair up, because a pop simply
 * steps back to the previous context. The WRITE predicate also has an effect: when no trigger is
 * due, it commits the pending change locally.
 */
#include "devevoza/runtime/triggers.h"

#include <new>

#include "devevoza/runtime/local_bi.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema_cache.h"

// Null while no trigger context is pushed; otherwise the innermost one, linked outward through
// previous.
TriggerContext* rnTriggerContextTop = nullptr;

namespace {

// The bottom record of the reused stack; the records above it hang from
// their `above` slots for the whole session.
TriggerContext g_triggerBottom{};

// Element 0 of the field bytes carries the table's event bits. A table without field bytes yields
// 0, so hasTrigger is false for every event.
uint8_t triggerByte(const TableCacheEntry* table) {
  return table && table->fieldBytes && table->fieldByteCount > 0 ? table->fieldBytes[0] : 0;
}

bool hasTrigger(const TableCacheEntry* table, int event) { return triggerByte(table) & kTriggerEventBits[event]; }

// Work-table buffers and buffers without a record yield null, which the callers treat as no
// trigger due.
const TableCacheEntry* tableOfBuffer(const BufferDesc* buffer) {
  if (!buffer || !buffer->image || buffer->workTableBuffer) return nullptr;
  return static_cast<const TableCacheEntry*>(buffer->tableEntry);
}

// CREATE and DELETE: the event's own trigger or its replication form,
// unless triggers are disabled (replication-only keeps the replication
// form).
bool recordTriggerDue(const BufferDesc* buffer, int event, int replication) {
  const TableCacheEntry* table = tableOfBuffer(buffer);
  if (!table || (!hasTrigger(table, event) && !hasTrigger(table, replication))) return false;
  if (!rnTriggersDisabled(table)) return true;
  return rnTriggersReplicationOnly(table) && hasTrigger(table, replication);
}

// The schema procedure of a slot, when the slot holds one.
const TriggerEntry* schemaEntry(const TableCacheEntry* table, int event) {
  // The slots are indexed by event and may be absent, so rnRunTriggers loads the table's triggers
  // before it asks for a plan.
  if (!table->triggers) return nullptr;
  const TriggerEntry& entry = table->triggers[event];
  return (entry.flags & kTriggerSchema) && entry.procedure && *entry.procedure ? &entry : nullptr;
}

// Answers -1 for events without a replication form, such as FIND, and rnTriggerPlan tests for that
// before using the result as an index.
int replicationOf(int event) {
  switch (event) {
    case kTriggerCreate: return kTriggerReplicationCreate;
    case kTriggerDelete: return kTriggerReplicationDelete;
    case kTriggerWrite: return kTriggerReplicationWrite;
    default: return -1;
  }
}

}  // namespace

// ---- Trigger contexts ----------------------------------------------------------------

TriggerContext* rnTriggerContextPush(BufferDesc* buffer, int event) {
  // The first push uses the static bottom record; deeper ones allocate a record once and find it
  // again through above. A failed allocation returns null with the stack unchanged, so the caller
  // must not pop.
  TriggerContext* context = &g_triggerBottom;
  if (rnTriggerContextTop) {
    if (!rnTriggerContextTop->above) {
      rnTriggerContextTop->above = new (std::nothrow) TriggerContext{};
      if (!rnTriggerContextTop->above) return nullptr;
    }
    context = rnTriggerContextTop->above;
  }
  // The link upward is saved across the reset; otherwise the records already allocated above would
  // be lost and allocated anew.
  TriggerContext* above = context->above;
  *context = TriggerContext{};
  context->above = above;
  context->previous = rnTriggerContextTop;
  context->buffer = buffer;
  context->event = static_cast<uint8_t>(event);
  rnTriggerContextTop = context;
  return context;
}

// Only the top moves. The record stays linked for the next push, which clears it, and popping an
// empty stack does nothing.
void rnTriggerContextPop() {
  if (rnTriggerContextTop) rnTriggerContextTop = rnTriggerContextTop->previous;
}

// Searches the whole stack, not just its top, and compares images rather than buffers, so another
// buffer holding the same record matches too.
bool rnAssignTriggerRunning(const picb* image, int32_t field) {
  for (const TriggerContext* c = rnTriggerContextTop; c; c = c->previous)
    if (c->event == kTriggerAssign && c->fieldNumber == field && c->buffer && c->buffer->image == image) return true;
  return false;
}

// ---- Due predicates ------------------------------------------------------------------

bool rnTriggersDisabled(const TableCacheEntry* table) {
  return table->loadDisabled > 0 || table->replicationLoadDisabled > 0;
}

// A single full disable outweighs the replication form: counters 1 and 2 mean everything is
// disabled, 0 and 2 mean replication-only.
bool rnTriggersReplicationOnly(const TableCacheEntry* table) {
  return table->loadDisabled == 0 && table->replicationLoadDisabled > 0;
}

bool rnFindTriggersDisabled(const TableCacheEntry* table) { return table->dumpDisabled > 0; }

bool rnCreateTriggerDue(const BufferDesc* buffer) {
  return recordTriggerDue(buffer, kTriggerCreate, kTriggerReplicationCreate);
}

bool rnDeleteTriggerDue(const BufferDesc* buffer) {
  return recordTriggerDue(buffer, kTriggerDelete, kTriggerReplicationDelete);
}

// True leaves the image untouched for the trigger run to handle. False means no trigger is due,
// and a pending write has then been noted in the local before-image file.
bool rnWriteTriggerDueElseCommitLocally(BufferDesc* buffer) {
  if (recordTriggerDue(buffer, kTriggerWrite, kTriggerReplicationWrite)) return true;
  picb* image = buffer && !buffer->workTableBuffer ? buffer->image : nullptr;
  if (!image || !(image->secondFlags & kImageWritePending)) return false;
  if (picb* copy = image->paired; copy && (copy->secondFlags & kImageBeforeCopy)) {
    // The before-image copy is written out before it is unlinked, since it may be freed right
    // after; a copy that still has a holder is kept.
    lbiWriteBuffer(copy);
    image->paired = nullptr;
    copy->paired = nullptr;
    if (!copy->holder) bfFreeImage(copy);
  }
  lbiNoteWritePending(image);
  // With the bit cleared, a second call for the same change returns early and notes nothing twice.
  image->secondFlags &= static_cast<uint8_t>(~kImageWritePending);
  return false;
}

bool rnFindTriggerDue(const BufferDesc* buffer) {
  const TableCacheEntry* table = tableOfBuffer(buffer);
  if (!table || !hasTrigger(table, kTriggerFind) || rnFindTriggersDisabled(table)) return false;
  // tableOfBuffer has already ruled out a null image. A count of 0 means no trigger runs on this
  // record, which spares the stack search.
  if (buffer->image->triggerCount == 0) return true;
  // A FIND inside a FIND trigger of the same record does not fire again.
  for (const TriggerContext* c = rnTriggerContextTop; c; c = c->previous)
    if (c->event == kTriggerFind && c->buffer && c->buffer->image == buffer->image) return false;
  return true;
}

// ---- The order of one event's triggers -------------------------------------------------

int rnTriggerPlan(const TableCacheEntry* table, int event, SessionTriggers session, TriggerStep steps[3]) {
  // Three slots suffice: at most one session step, one schema step and one replication step. A
  // step with a null entry stands for the session trigger, so a caller that reports one as present
  // must expect it.
  int count = 0;
  const int replication = replicationOf(event);
  const bool ownAbsent = !hasTrigger(table, event) && !session.present;
  // DELETE is exempt from the replication-only cut and keeps the full order below, unless it has
  // no trigger of its own.
  if (replication >= 0 && (ownAbsent || (event != kTriggerDelete && rnTriggersReplicationOnly(table)))) {
    // Only the replication form runs; it has no further stage.
    if (const TriggerEntry* entry = schemaEntry(table, replication)) steps[count++] = {entry, replication};
    return count;
  }
  // An overriding session trigger drops the schema step only; the replication step is still added
  // at the end.
  const TriggerEntry* schema = session.present && session.overrides ? nullptr : schemaEntry(table, event);
  // FIND runs the schema trigger before the session one, the other events the reverse. A WRITE
  // with a session trigger that does not override, a schema trigger and a replication trigger
  // gives three steps in that order.
  if (event == kTriggerFind) {
    if (schema) steps[count++] = {schema, event};
    if (session.present) steps[count++] = {nullptr, event};
  } else {
    if (session.present) steps[count++] = {nullptr, event};
    if (schema) steps[count++] = {schema, event};
  }
  if (replication >= 0 && hasTrigger(table, replication))
    if (const TriggerEntry* entry = schemaEntry(table, replication)) steps[count++] = {entry, replication};
  return count;
}
