/*
 * Keeps work table records in memory, chained both ways per table instance, and lets buffers
 * create, delete, find and walk them. A buffer's workRecord and workFlags form its navigation
 * position, kept apart from the attached image so that releasing the image does not lose the
 * place. Moving calls first release the current record, noting it for undo unless the record is
 * marked no-undo. The instance also chains its buffers, so that unlinking a record can correct the
 * positions that point to it.
 */
#include "devevoza/runtime/work_tables.h"

#include <cstring>

#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/runtime/local_bi.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/record_pool.h"
#include "devevoza/session/messages.h"

namespace {

WorkTableInstance* workInstanceOf(const BufferDesc* buffer) {
  return static_cast<WorkTableInstance*>(buffer->workTable);
}

bool workNoUndo(const picb* record) { return (record->firstFlags & kImageNoUndo) != 0; }

const char* workBufferName(const BufferDesc* buffer) {
  if (buffer->name) return buffer->name;
  const WorkTableInstance* instance = workInstanceOf(buffer);
  return instance && instance->name ? instance->name : "";
}

// Takes the record as the buffer's current and navigation record.
int workTake(BufferDesc* buffer, picb* record) {
  bfLinkCurrent(buffer, record);
  buffer->workFlags = 0;
  return 0;
}

}  // namespace

// Puts the buffer at the head of the instance's chain. Attach a buffer once: repeating it while it
// is the head would make workBufferNext point to itself.
void rnWorkAttach(BufferDesc* buffer, WorkTableInstance* instance) {
  buffer->workTable = instance;
  buffer->workTableBuffer = 1;
  buffer->workRecord = nullptr;
  buffer->workFlags = 0;
  buffer->workBufferNext = instance->buffers;
  instance->buffers = buffer;
}

int rnWorkRelease(BufferDesc* buffer) {
  picb* record = buffer->image;
  if (!record) return 0;
  // The save needs the record while the buffer still holds it, so it comes before the detach.
  if (!workNoUndo(record)) lbiSaveRecord(buffer, record);
  bfDetach(buffer);
  return 0;
}

void bfLinkCurrent(BufferDesc* buffer, picb* record) {
  bfLink(buffer, record, bfCurrentLevel());
  buffer->workRecord = record;
}

int rnWorkCreate(BufferDesc* buffer, const uint8_t* bytes, int length) {
  rnWorkRelease(buffer);
  WorkTableInstance* instance = workInstanceOf(buffer);
  if (!instance) return kBfNotFound;
  const int32_t level = bfCurrentLevel();
  // The extra byte holds the end mark: a length of 10 asks for 11 bytes and puts the mark at
  // data[10].
  picb* record = bfget(length + 1, level);
  if (!record) return kBfStop;
  if (length > 0) std::memcpy(record->data, bytes, static_cast<size_t>(length));
  record->data[length] = kRecLeadEnd;
  record->length = static_cast<int16_t>(length);
  record->flags |= kImageChanged;
  bfLink(buffer, record, level);
  record->levelStamp = level;
  bfNextTempRecid(&record->recordId);
  buffer->recordId = record->recordId;
  record->database = static_cast<uint8_t>(buffer->database);
  record->typeInfo = bfLocalTypeInfo();
  recConvertFields(record);
  // Marking copies the table's no-undo setting to the record, so it has to precede the workNoUndo
  // test below.
  rnWorkMark(record, instance);
  if (!workNoUndo(record)) {
    buffer->requestImage = record;
    lbiNoteCreate(bfRecordBuffer(buffer), record->recordId);
  }
  // The new record goes after the buffer's position. Without one it becomes the first record if
  // the buffer stands before the first, otherwise the last.
  picb* after = buffer->workRecord;
  if (!after) after = (buffer->workFlags & kWorkBeforeFirst) ? nullptr : instance->last;
  rnWorkInsertAfter(record, after, instance);
  buffer->workRecord = record;
  buffer->workFlags = 0;
  return 0;
}

int rnWorkDelete(BufferDesc* buffer) {
  picb* record = buffer->image;
  if (!record) {
    msgn(kMsgNoRecordToDelete, {workBufferName(buffer)});
    return 1;
  }
  // Other buffers may hold the same record, so each holder is detached before the image is freed.
  // The loop relies on bfDetach to move record->holder on.
  while (record->holder) {
    BufferDesc* holder = bfDesc(record->holder);
    if (!workNoUndo(record)) lbiSaveRecord(holder, record);
    bfDetach(holder);
  }
  if (!workNoUndo(record)) lbiNoteDelete(record);
  rnWorkUnlink(record);
  bfFreeImage(record);
  return 0;
}

int rnWorkFindByRecid(BufferDesc* buffer, int64_t recordId) {
  rnWorkRelease(buffer);
  // Searches the shared image list instead of the instance's chain, so a RECID that belongs to
  // another work table can be told apart and reported.
  picb* record = bfImageList;
  while (record && !(record->recordId == recordId && (record->firstFlags & kImageWorkTable) &&
                     record->database == buffer->database))
    record = record->next;
  if (!record) return -1;
  if (record->workTable != buffer->workTable) {
    msgn(kMsgWorkOtherTable, {recordId});
    return -1;
  }
  return workTake(buffer, record);
}

int rnWorkNext(BufferDesc* buffer, bool first) {
  rnWorkRelease(buffer);
  WorkTableInstance* instance = workInstanceOf(buffer);
  if (!instance || !instance->first || (!first && (buffer->workFlags & kWorkAfterLast))) return 1;
  picb* record;
  // After a delete, workRecord is already the following record, so it is taken without stepping:
  // with A, B, C and B deleted, next gives C.
  if (first || (buffer->workFlags & kWorkBeforeFirst) || !buffer->workRecord)
    record = instance->first;
  else if (buffer->workFlags & kWorkAfterDeleted)
    record = buffer->workRecord;
  else
    record = buffer->workRecord->workNext;
  // The flag keeps a repeated next at the end, while a prev from here starts at the last record.
  if (!record) {
    buffer->workFlags = kWorkAfterLast;
    buffer->workRecord = nullptr;
    return 1;
  }
  return workTake(buffer, record);
}

int rnWorkPrev(BufferDesc* buffer, bool last) {
  rnWorkRelease(buffer);
  WorkTableInstance* instance = workInstanceOf(buffer);
  if (!instance || !instance->last || (!last && (buffer->workFlags & kWorkBeforeFirst))) return 1;
  picb* record;
  // A position left by a delete needs no case of its own: with B deleted from A, B, C, workRecord
  // is C, whose workPrevious is now A.
  if (last || (buffer->workFlags & kWorkAfterLast) || !buffer->workRecord)
    record = instance->last;
  else
    record = buffer->workRecord->workPrevious;
  if (!record) {
    buffer->workFlags = kWorkBeforeFirst;
    buffer->workRecord = nullptr;
    return 1;
  }
  return workTake(buffer, record);
}

// With position and flags cleared, next starts at the first record and prev at the last.
void rnWorkReset(BufferDesc* buffer) {
  if (!buffer->workTable) return;
  buffer->workRecord = nullptr;
  buffer->workFlags = 0;
}

void rnWorkDropAll(WorkTableInstance* instance) {
  for (BufferDesc* buffer = instance->buffers; buffer; buffer = buffer->workBufferNext) {
    bfDetach(buffer);
    // Cleared before the records go, so that rnWorkUnlink finds no match and leaves
    // kWorkInstanceGone in place.
    buffer->workRecord = nullptr;
    buffer->workFlags = kWorkInstanceGone;
  }
  // Unlinking moves instance->first on, which ends the loop. The instance itself is not freed
  // here.
  while (picb* record = instance->first) {
    while (record->holder) bfDetach(bfDesc(record->holder));
    rnWorkUnlink(record);
    bfFreeImage(record);
  }
  lbiForget(instance);
}

void rnWorkMark(picb* record, void* instance) {
  auto* table = static_cast<WorkTableInstance*>(instance);
  record->workTable = instance;
  record->firstFlags |= kImageWorkTable;
  if (table && (table->flags & kWorkNoUndo)) record->firstFlags |= kImageNoUndo;
}

void rnWorkInsertAfter(picb* record, picb* after, void* instance) {
  auto* table = static_cast<WorkTableInstance*>(instance);
  record->workPrevious = after;
  // The neighbour is read before after->workNext or table->first is overwritten. A null `after`
  // puts the record at the head, and in an empty table it becomes both first and last.
  record->workNext = after ? after->workNext : table->first;
  if (record->workNext)
    record->workNext->workPrevious = record;
  else
    table->last = record;
  if (after)
    after->workNext = record;
  else
    table->first = record;
}

void rnWorkUnlink(picb* record) {
  auto* table = static_cast<WorkTableInstance*>(record->workTable);
  // A record already unlinked has no table, so a second call does nothing.
  if (!table) return;
  // Positions are corrected while record->workNext is still set. If the last record goes, its
  // buffers end up after the last with no workRecord.
  for (BufferDesc* buffer = table->buffers; buffer; buffer = buffer->workBufferNext) {
    if (buffer->workRecord != record) continue;
    buffer->workRecord = record->workNext;
    buffer->workFlags = record->workNext ? kWorkAfterDeleted : kWorkAfterLast;
  }
  if (record->workPrevious)
    record->workPrevious->workNext = record->workNext;
  else
    table->first = record->workNext;
  if (record->workNext)
    record->workNext->workPrevious = record->workPrevious;
  else
    table->last = record->workPrevious;
  record->workNext = record->workPrevious = nullptr;
  record->workTable = nullptr;
}

picb* rnWorkRecordOf(void* instance, int64_t recordId) {
  // RECID 0 means no record, so it is never looked up.
  if (recordId == 0 || !instance) return nullptr;
  for (picb* record = static_cast<WorkTableInstance*>(instance)->first; record; record = record->workNext)
    if (record->recordId == recordId) return record;
  return nullptr;
}
