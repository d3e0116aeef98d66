// The logical undo of record, index-entry and storage-object notes: each
// is taken back through the manager that made the change, which writes new
// notes of its own, so the block the change lies in may have moved or
// split since.
#include <vector>

#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/format/rm_block.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/transaction_messages.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/rm/object_cache.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "devevoza/dbmgr/rm/recovery_cache.h"
#include "devevoza/support/byte_order.h"

namespace {

int undoArea(const Note& note) { return getU32BE(note.bytes.data() + kNhArea); }

// The record id of a record note: the block's dbkey and the slot.
int32_t recordIdOf(const Note& note) {
  // The sum is made unsigned and cast back afterwards; dbkey 512 with slot byte 3 gives record id
  // 515.
  return static_cast<int32_t>(static_cast<uint32_t>(getU32BE(note.bytes.data() + kNhDbkey)) + note.bytes[26]);
}

// Ends in the fatal damaged-block exit when the note is shorter than the caller needs. The
// routines below call it before they read their own fixed offsets, so reading a field further
// along needs a larger length in that call.
void requireUndoLength(DsmContext* context, const Note& note, size_t length) {
  if (note.bytes.size() < length) {
    rlDamagedBlock(context, undoArea(note), static_cast<uint32_t>(getU32BE(note.bytes.data() + kNhDbkey)),
                   note.type(), kCheckNoteField);
  }
}

// The key request of an index-entry note: the stored key is the entry's
// full key less the record id's three high bytes.
KeyRequest entryRequest(DsmContext* context, const Note& note, int kind) {
  requireUndoLength(context, note, 36);
  const std::vector<uint8_t>& data = note.data;
  // data[1] counts the stored key bytes plus three, and must leave at least one of them. With
  // data[1] at 10 the data must hold 13 bytes, of which bytes 3 to 9 become the key, seven in all.
  if (data.size() < 3 || data[1] < 4 || data.size() < size_t{3} + data[1]) {
    rlDamagedBlock(context, undoArea(note), 0, note.type(), kCheckNoteField);
  }
  KeyRequest request;
  const bool unique = note.bytes[kEntryNoteKeyKind] == kEntryKeyUnique;
  request.flags = kind | kCxListEntry | (unique ? kCxUnique : 0);
  request.key.assign(data.begin() + 3, data.begin() + 3 + data[1] - 3);
  request.recordId = static_cast<uint32_t>(getU32BE(note.bytes.data() + 20));
  request.area = undoArea(note);
  request.root = static_cast<int32_t>(loadLE32(note.bytes.data() + 24));
  return request;
}

}  // namespace

// A removed entry is inserted again and an inserted one is deleted. An entry that already stands
// as the undo would leave it is only reported; any other nonzero status ends in a fatal message.
void cxNoteUndo(DsmContext* context, const Note& note) {
  switch (note.type()) {
    case kRlIxDel:
    case kRlCxRem: {
      KeyRequest request = entryRequest(context, note, kCxInsert);
      const int status = cxInsertEntry(context, &request, 0);
      if (status == 1) {
        dbMessageNumber(context, kMsgKeyAlreadyBack, {{int64_t{request.recordId}}});
      } else if (status == kCxErrPlaceholderLive || status == kCxErrPlaceholderWait) {
        dbFatalMessage(context, kMsgIndexUndoLock, {{int64_t{request.recordId}}});
      } else if (status != 0) {
        dbFatalMessage(context, kMsgIndexUndoDelete, {{status}});
      }
      return;
    }
    case kRlCxIns: {
      KeyRequest request = entryRequest(context, note, kCxDelete);
      const int status = cxDeleteEntry(context, &request);
      if (status == kCxErrNotFound) {
        dbMessageNumber(context, kMsgKeyAlreadyGone, {{int64_t{request.recordId}}});
      } else if (status != 0) {
        dbFatalMessage(context, kMsgIndexUndoInsert, {{status}});
      }
      return;
    }
    default:
      rlUndoNotAvailable(context, note.type());
  }
}

// Takes back the creation of a record by deleting it; any nonzero status is fatal.
void rmNoteUndoDelete(DsmContext* context, const Note& note) {
  requireUndoLength(context, note, 32);
  const int32_t recordId = recordIdOf(note);
  const int area = undoArea(note);
  if (rmDeleteLocked(context, area, recordId) != 0) {
    dbFatalMessage(context, kMsgUndoCreate, {{int64_t{recordId}, area}});
  }
}

// The fragments of a deleted record come last first; the record goes back
// once its first fragment has been seen.
void rmNoteUndoUpdate(DsmContext* context, const Note& note) {
  requireUndoLength(context, note, 32);
  RecordWork& work = rmRecordWork(context);
  const uint16_t flags = loadLE16(note.bytes.data() + 24);
  const bool hasNext = (flags & kRmHasNext) != 0;
  // State 0 means no record is being gathered, so the note must carry the final fragment, the one
  // without a next. State 1 means later fragments are already held, so this one must have a next.
  if (work.state == 0) {
    if (hasNext) {
      rmRecordWorkDone(context);
      dbFatalMessage(context, kMsgFragmentLast, {{recordIdOf(note)}});
    }
    work.bytes.clear();
    work.bytes.reserve(note.bytes.size() >= 30 ? loadLE16(note.bytes.data() + 28) : 2048);
    work.state = 1;
  } else if (work.state == 1) {
    if (!hasNext) {
      rmRecordWorkDone(context);
      dbFatalMessage(context, kMsgFragmentOrder, {{recordIdOf(note)}});
    }
  } else {
    rmRecordWorkDone(context);
    dbFatalMessage(context, kMsgFragmentState, {{work.state}});
  }
  // Each fragment goes in front of those gathered before it: notes for C, B and A build C, then
  // BC, then ABC. A fragment that continues an earlier one returns just after this, with state 1
  // kept for the next note.
  work.bytes.insert(work.bytes.begin(), note.data.begin(), note.data.end());
  if ((flags & kRmContinuation) != 0) return;
  const std::vector<uint8_t> record = std::move(work.bytes);
  // The gathered bytes have been moved out by now, so the work is closed before the restore and a
  // failing restore does not leave it open.
  rmRecordWorkDone(context);
  const int32_t recordId = recordIdOf(note);
  const int area = undoArea(note);
  if (const int status = rmRecordRestore(context, area, recordId, record); status != 0) {
    dbFatalMessage(context, kMsgUndoRewrite, {{int64_t{recordId}, area, status}});
  }
}

// Rebuilds the earlier version from the current record and the note's list of differences, then
// writes it back whole. For a change from 40 to 52 bytes, the read must return 52 and the rebuilt
// record must be 40 long, or the undo stops before anything is written.
void rmNoteUndoChange(DsmContext* context, const Note& note) {
  requireUndoLength(context, note, 32);
  const int32_t recordId = recordIdOf(note);
  const int area = undoArea(note);
  const int oldLength = loadLE16(note.bytes.data() + 28);
  const int newLength = loadLE16(note.bytes.data() + 30);
  std::vector<uint8_t> current(static_cast<size_t>(newLength));
  const int length = rmRecordRead(context, area, recordId, current);
  if (length != newLength) dbFatalMessage(context, kMsgChangeUndoLength, {{int64_t{recordId}, length, newLength}});
  std::vector<uint8_t> old(static_cast<size_t>(oldLength));
  const ChangeResult built = rmApplyChanges(0, current, note.data, old);
  if (built.status != 0 || built.overflow || built.length != oldLength) {
    dbFatalMessage(context, kMsgChangeUndoList, {{int64_t{recordId}, built.length, oldLength}});
  }
  if (const int status = rmRecordUpdate(context, area, recordId, old, 0); status != 0) {
    dbFatalMessage(context, kMsgUndoRewrite, {{int64_t{recordId}, area, status}});
  }
}

// No stored bytes are restored here: the object named by the two numbers at offsets 20 and 24 is
// only dropped from the cache.
void rlObjectNoteApply(DsmContext* context, const Note& note) {
  if (note.type() != kRlOmCreate && note.type() != kRlOmUpdate) {
    dbFatalMessage(context, kMsgObjectUndoType, {{int{note.type()}}});
  }
  requireUndoLength(context, note, 28);
  omObjectUncache(context, static_cast<int>(loadLE32(note.bytes.data() + 20)),
                  static_cast<int>(loadLE32(note.bytes.data() + 24)));
}
