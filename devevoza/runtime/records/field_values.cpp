/*
 * Reads and assigns one field of the record a buffer holds, either through the variable record
 * behind the buffer or through the database dispatcher. The RecordBuffer entry points turn their
 * handle into a descriptor and end in the two At functions. Before a database field is assigned, a
 * SHARE lock is upgraded, and a record without a lock is refused unless it awaits its create or
 * lives in a temp-table database.
 */
#include <cstring>

#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/var_record.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/temp_stack.h"

namespace {

bool g_noRecordQuiet = false;

const char* bufferName(const BufferDesc* buffer) {
  if (buffer->name) return buffer->name;
  const auto* entry = static_cast<const TableCacheEntry*>(buffer->tableEntry);
  return entry && entry->name ? entry->name : "";
}

VariableRecord* variablesOf(const BufferDesc* buffer) {
  return static_cast<VariableRecord*>(buffer->variables);
}

bool tempTableDatabase(int database) {
  const DbSlot* slot = dbSlotAt(database);
  return slot && slot->state.typeCode == kDbTypeCodeTemp;
}

// Upgrades a SHARE-locked record to EXCLUSIVE before its first change: 0,
// or the assignment's result.
int upgradeShareLock(BufferDesc* buffer) {
  picb* image = buffer->image;
  if (buffer->table < kVirtualTableBelow) return bfrfsh(&buffer->image, kLockExclusive);
  buffer->requestImage = image;
  const int status = dbdObjectLock(buffer->database, buffer, kLockExclusive, buffer->requestName);
  if (status == 0) {
    image->lockMode = kLockExclusive;
    // With kImagePartial set, the record is reread once the lock is held. The reread asks for
    // SHARE, so the mode is set back to EXCLUSIVE afterwards, on buffer->image because bfrfsh gets
    // its address and may leave another image there.
    if (!(image->firstFlags & kImagePartial)) return 0;
    const int reread = bfrfsh(&buffer->image, kLockShare);
    buffer->image->lockMode = kLockExclusive;
    return reread;
  }
  // The record changed before the lock came. The buffer is refreshed and a conflict returned, so
  // the caller's value is not laid over data it has not seen.
  if (status == kDbRecordChanged) {
    msgn(kMsgUpgradeChanged, {bufferName(buffer)});
    bfrfsh(&buffer->image, kLockShare);
    buffer->image->lockMode = kLockExclusive;
    return kBfLockConflict;
  }
  if (status == -1398 || status == -1) {
    msgn(kMsgUpgradeFailed, {bufferName(buffer)});
    return kBfLockConflict;
  }
  return kBfStop;
}

}  // namespace

void fldSetNoRecordQuiet(bool quiet) { g_noRecordQuiet = quiet; }

int fldGetValueAt(ValueCell* cell, BufferDesc* buffer, int field, int index) {
  if (buffer->image) {
    if (buffer->status & kBufferVariableRecord) return varGetValue(variablesOf(buffer), cell, field, index);
    buffer->requestImage = buffer->image;
    return dbdFieldGet(buffer->database, buffer, field, cell);
  }
  if (buffer->outerJoin) {
    cell->flags = 2;
    return 0;
  }
  if (!g_noRecordQuiet) msgn(kMsgNoRecord, {bufferName(buffer)});
  return 4;
}

int fldSetValueAt(const ValueCell* cell, BufferDesc* buffer, int field, int index) {
  picb* image = buffer->image;
  if (!image) return 4;
  if (buffer->status & kBufferVariableRecord)
    return varSetElement(variablesOf(buffer), const_cast<ValueCell*>(cell), field, index);
  if (image->secondFlags & kImageBeforeCopy) {
    const auto* entry = static_cast<const TableCacheEntry*>(buffer->tableEntry);
    msgn(kMsgBeforeCopyAssign, {entry && entry->name ? entry->name : ""});
    return 1;
  }
  // Only the low five bits are compared; the |= further down leaves the other bits as they were.
  const int mode = image->lockMode & 0x1f;
  if (mode == kLockShare) {
    if (const int status = upgradeShareLock(buffer); status != 0) return status;
  } else if (mode == 0 && !(image->flags & kImageCreatePending)) {
    if (!tempTableDatabase(buffer->database)) {
      msgn(kMsgNoLockUpdate, {bufferName(buffer)});
      return 1;
    }
    image->lockMode |= kLockExclusive;
  }
  // Taken from the buffer again, because the lock upgrade may have replaced the image read at the
  // top.
  buffer->requestImage = buffer->image;
  (void)index;
  return dbdFieldPut(buffer->database, buffer, field, cell);
}

int fldGetValue(ValueCell* cell, RecordBuffer* buffer, int position) {
  return fldGetValueAt(cell, bfDesc(buffer), position, 0);
}

int fldSetValueArgs(RecordBuffer* buffer, int position, const ValueCell* value, int element) {
  return fldSetValueAt(value, bfDesc(buffer), position, element);
}
