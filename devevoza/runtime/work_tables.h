// Work tables: tables that live only in the session's memory. Their records
// are record images in a doubly linked list on the table instance, with
// negative temporary RECIDs; the buffers on the instance navigate the list
// (BufferDesc::workTable the instance, workRecord the navigation record).
// Unless the table is NO-UNDO every change is noted in the local
// before-image file.
#pragma once

#include <cstdint>

#include "devevoza/runtime/records.h"

// Table-instance flags.
inline constexpr uint8_t kWorkShared = 0x04;
inline constexpr uint8_t kWorkNoUndo = 0x10;

struct WorkTableInstance {
  picb* first;
  picb* last;
  BufferDesc* buffers;  // linked through BufferDesc::workBufferNext
  const char* name;
  uint8_t flags;
};

// Navigation flags (BufferDesc::workFlags).
inline constexpr uint8_t kWorkAfterDeleted = 0x01;  // the navigation record followed a deleted one
inline constexpr uint8_t kWorkBeforeFirst = 0x02;
inline constexpr uint8_t kWorkAfterLast = 0x08;
inline constexpr uint8_t kWorkInstanceGone = 0x10;

inline constexpr int kMsgWorkOtherTable = 5317;

// Puts the buffer on the instance (it becomes a work-table buffer).
void rnWorkAttach(BufferDesc* buffer, WorkTableInstance* instance);
// Lets the buffer's current record go (its before-image saved unless NO-UNDO): 0.
int rnWorkRelease(BufferDesc* buffer);
// Links the buffer to the record under the current level; the record becomes
// its navigation record.
void bfLinkCurrent(BufferDesc* buffer, picb* record);
// A new record of the bytes after the navigation record: 0, or -1218 when
// memory is short.
int rnWorkCreate(BufferDesc* buffer, const uint8_t* bytes, int length);
// 0, or 1 after message 341 when the buffer holds no record.
int rnWorkDelete(BufferDesc* buffer);
// 0, or -1 (after message 5317 when the RECID is another table's record).
int rnWorkFindByRecid(BufferDesc* buffer, int64_t recordId);
// 0 with a record, 1 without.
int rnWorkNext(BufferDesc* buffer, bool first);
int rnWorkPrev(BufferDesc* buffer, bool last);
void rnWorkReset(BufferDesc* buffer);
// Every buffer of the instance lets its record go and is marked gone; every
// record is freed.
void rnWorkDropAll(WorkTableInstance* instance);
// List upkeep: marks an image as a record of the instance, inserts it after
// `after` (null: at the head), unlinks it (moving the buffers whose
// navigation record it was to the following record).
void rnWorkMark(picb* record, void* instance);
void rnWorkInsertAfter(picb* record, picb* after, void* instance);
void rnWorkUnlink(picb* record);
// The instance's record of the RECID, or null.
picb* rnWorkRecordOf(void* instance, int64_t recordId);
