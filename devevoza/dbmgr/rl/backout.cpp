// Backout: the user's notes are read backward from its last one, other
// users' notes passed over (a jump note skips them at once), and each note
// of the transaction is undone logically through the manager that wrote
// it, down to the begin note or to the savepoint asked for. A savepoint
// passed on the way leaves a note that names it, so that a later backout
// skips the work undone once already and goes on from the savepoint.
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/ix/index_drop.h"
#include "devevoza/dbmgr/rl/crash_test.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/transaction_messages.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/seq/sequence_manager.h"
#include "devevoza/support/byte_order.h"

namespace {

// The last field, a lock word at offset 52, ends here.
constexpr int kSavepointLength = 56;
constexpr uint32_t kMarkedSavepoints = 0xFF000000;

// For the fields written with noteSetU32; those written with putU32BE are read with getU32BE.
uint32_t savedU32(const Note& note, int offset) { return loadLE32(note.bytes.data() + offset); }

// Fills what all savepoint kinds share: kind at 20, user at 28, transaction at 32. The caller adds
// the field at 24 and those of its kind.
Note savepointNote(DsmContext* context, uint32_t kind) {
  Note note = noteMake(kRlTmSave, kNoteRedo | kNoteTransaction, kSavepointLength);
  noteSetU32(note, 20, kind);
  noteSetU16(note, 28, static_cast<uint32_t>(context->user->userNumber));
  noteSetU32(note, 32, static_cast<uint32_t>(context->user->transaction));
  return note;
}

// Wants the address from before the failed read, since readPrev moves the position it is given.
[[noreturn]] void unreadable(DsmContext* context, int32_t number, BiAddress at) {
  dbLogMessage(context, "%GThe backout of transaction %l cannot read the note ending at block %l offset %l.",
               {{int64_t{number}, int64_t{at.block}, int64_t{at.offset}}});
  dsmThrowFatal(context, 2, 2);
}

}  // namespace

// Must not return: its case in rlUndoDispatch has no return of its own and would run on into the
// notes that need no undo. The type indexes the catalogue directly.
void rlUndoNotAvailable(DsmContext* context, int type) {
  const std::string name = rlNoteCatalogue()[type].name;
  dbLogMessage(context, "%GNote %s (type %d) cannot be undone by this engine.", {{name, type}});
  dsmThrowFatal(context, 2, 2);
}

int tmSavePoint(DsmContext* context, int number, int value, int mode, int mark, uint32_t lock1, uint32_t lock2) {
  UserControl* user = context->user;
  if (user->transaction == 0) return kTmErrNoTransaction;
  const TranEntry* entry = tmEntry(context, user->transaction);
  if (mode == 0) {
    // Numbers leave no gaps: after savepoint 3 only 4 is accepted. A transaction whose entry is
    // still kTranAllocated may also start at 2.
    const bool nothingLogged = entry != nullptr && entry->state == kTranAllocated;
    if (number != user->lastSavepoint + 1 && !(nothingLogged && number == 2)) return kTmErrBadSavepoint;
  }
  Note note = savepointNote(context, mode == 0 ? kSaveSet : kSaveMarked);
  if (mode == 0) {
    noteSetU32(note, 24, static_cast<uint32_t>(number));
  } else {
    // A marked savepoint takes no number of its own: mark 5 is stored as 0xFF000005, and
    // lastSavepoint stays as it was.
    putU32BE(note.bytes.data() + 24, kMarkedSavepoints + static_cast<uint32_t>(mark & 0xFF));
    noteSetU8(note, 44, static_cast<uint32_t>(mode));
  }
  noteSetU8(note, 45, static_cast<uint32_t>(mark));
  noteSetU8(note, 46, static_cast<uint32_t>(value & 0xFF));
  putU32BE(note.bytes.data() + 48, lock1);
  putU32BE(note.bytes.data() + 52, lock2);
  rlWriteNote(context, note, nullptr);
  if (mode == 0) user->lastSavepoint = number;
  return 0;
}

// Logs that the backout has passed a savepoint. The two words are the block and offset where a
// later backout resumes reading; lastSavepoint must already be lowered, as its value goes into the
// note.
int tmSavePointUndone(DsmContext* context, uint32_t first, uint32_t second) {
  UserControl* user = context->user;
  if (user->transaction == 0) return kTmErrBadSavepoint;
  Note note = savepointNote(context, kSavePassed);
  noteSetU32(note, 24, static_cast<uint32_t>(user->lastSavepoint));
  putU32BE(note.bytes.data() + 36, first);
  putU32BE(note.bytes.data() + 40, second);
  rlNoteLogAndApply(context, note, nullptr);
  return 0;
}

// Backs out the user's current transaction, wholly when savepoint is 0, else down to that
// savepoint. Calling it without a transaction is fatal once the early exits are passed.
void tmrej(DsmContext* context, int preparedOk, int savepoint) {
  UserControl* user = context->user;
  TmControl* tm = tmControl(context);
  if (tm == nullptr || tm->table == 0) return;
  if ((user->userKind >> 8) == kReplicationAgentKind) {
    dbLogMessage(context, "%Ltmrej: was called by the replagent");
    return;
  }
  if (tmUntracked(context) || tmStopping(context)) return;
  if (user->transaction == 0) dbFatalMessage(context, kMsgBackoutWithout, {{int{user->userNumber}}});
  TranEntry* entry = tmEntry(context, user->transaction);
  // An entry in either state has nothing to back out, so no flag is set and the log is not read.
  if (entry->state == kTranFree || entry->state == kTranAllocated) return;
  user->overflowFlags |= 0x01;
  entry->flags |= kTranBackingOut;
  // The address of the user's last note: block 0 holds notes too (from
  // offset 64 on), so only both words at 0 mean none.
  if (user->biBlock != 0 || user->biOffset != 0) {
    rlCrashTestBackout(context);
    rlUndoTransaction(context, user->transaction, savepoint, preparedOk);
  }
  // Clears the whole field, not just the bit set above. Both marks last until the undo returns, so
  // a fatal exit skips this.
  user->overflowFlags = 0;
  entry->flags &= static_cast<uint8_t>(~kTranBackingOut);
}

// Starts at the user's last note and takes that address once, so notes the backout itself appends
// are not met by this loop. It ends at the begin note, at the savepoint asked for, or fatally when
// a note cannot be read.
void rlUndoTransaction(DsmContext* context, int32_t number, int savepoint, int preparedOk) {
  UserControl* user = context->user;
  if (number <= 0) {
    dbMessageNumber(context, kMsgBackoutNumber, {{int64_t{number}}});
    return;
  }
  if (user->biBlock < 0) {
    dbMessageNumber(context, kMsgBackoutAddress, {{int64_t{number}, int64_t{user->biBlock}}});
    return;
  }
  if (user->txeMode != 0) {
    context->environment->control->abnormalEnd = 1;
    dbFatalMessage(context, kMsgBackoutHoldingTxe, {{int{user->userNumber}}});
  }
  const BiLogMethods* log = rlBiLog();
  BiAddress position{user->biBlock, user->biOffset};
  std::vector<uint8_t> framed;
  framed.reserve(kFramedNoteMax);
  Note note;
  for (;;) {
    // Kept because readPrev moves position: this is the end of the note about to be read, needed
    // for the error message and the savepoint note.
    const BiAddress at = position;
    // Both latches cover a single read and are released before the undo, which logs notes of its
    // own.
    latchLock(context, MTL_MTX);
    latchLock(context, MTL_BIB);
    const bool read = log != nullptr && log->readPrev(context, &position, &framed);
    latchUnlock(context, MTL_BIB);
    latchUnlock(context, MTL_MTX);
    if (!read || !rlUnframeNote(framed, &note)) unreadable(context, number, at);
    const uint16_t flags = getU16BE(note.bytes.data() + kNhFlags);
    // A jump note is also followed only if it carries this transaction's number.
    if ((flags & kNoteTransaction) == 0 || getU32BE(note.bytes.data() + kNhTrans) != number) continue;
    switch (note.type()) {
      case kRlTbgn:
      case kRlGtbgn:
        return;
      case kRlJmp:
        position = {static_cast<int32_t>(getU32BE(note.bytes.data() + 24)),
                    static_cast<int32_t>(getU32BE(note.bytes.data() + 28))};
        break;
      case kRlRcomm:
        if (preparedOk != 0) break;
        // Set before the fatal message, which does not come back; control never reaches the
        // savepoint case from here.
        user->transactionFlags |= kTxPreparedMet;
        dbFatalMessage(context, kMsgPreparedBackout, {{int{user->userNumber}, ""}});
      case kRlTmSave: {
        const uint32_t kind = savedU32(note, 20);
        if (kind == kSavePassed) {
          // Continue from the savepoint that an earlier backout stopped at.
          position = {static_cast<int32_t>(getU32BE(note.bytes.data() + 36)),
                      static_cast<int32_t>(getU32BE(note.bytes.data() + 40))};
          break;
        }
        const uint32_t passed = savedU32(note, 24);
        if (kind != kSaveSet || passed >= kMarkedSavepoints) break;
        // Passing savepoint 3 leaves 2, so tmSavePoint will accept 3 again. This comes before the
        // call below, which logs the lowered number.
        user->lastSavepoint = static_cast<int32_t>(passed) - 1;
        // The address is the end of the savepoint's own note, not of the one before it. A second
        // backout to savepoint 3 therefore jumps back there, reads that note again and still finds
        // its stop.
        tmSavePointUndone(context, static_cast<uint32_t>(at.block), static_cast<uint32_t>(at.offset));
        // Tested after the note is logged, so the savepoint stopped at is recorded too. With
        // savepoint 0 this never holds and the loop goes on to the begin note.
        if (savepoint > 0 && passed == static_cast<uint32_t>(savepoint)) return;
        break;
      }
      default:
        rlUndoDispatch(context, note);
        break;
    }
  }
}

// Undoes one note by its type. The caller has already checked that the note belongs to the
// transaction and handled begin, jump and savepoint notes.
void rlUndoDispatch(DsmContext* context, const Note& note) {
  switch (note.type()) {
    case kRlIxDel:
    case kRlCxIns:
    case kRlCxRem:
      cxNoteUndo(context, note);
      return;
    case kRlIxDblk:
    case kRlIxIblk:
    case kRlIxKil:
    case kRlIxUkl:
      cxIndexNoteUndo(context, note);
      return;
    case kRlIxFilc:
    case kRlCxTempRoot:
    case kRlIdxBlockCopy:
    case kRlIdxBlockUncopy:
      rlUndoNotAvailable(context, note.type());
    // Nothing is undone for these; the backout just moves on to the note before.
    case kRlTbgn:
    case kRlRcomm:
    case kRlTabrt:
    case kRlBkAreaAdd:
    case kRlBkExtentCreate:
    case kRlBkAreaDelete:
    case kRlBkExtentDelete:
      return;
    case kRlSeAsn:
    case kRlSeAdd:
    case kRlSeDel:
    case kRlSeUpd:
      seqNoteUndo(context, note);
      return;
    case kRlRmCr:
      rmNoteUndoDelete(context, note);
      return;
    case kRlRmDel:
      rmNoteUndoUpdate(context, note);
      return;
    case kRlRmChg:
      rmNoteUndoChange(context, note);
      return;
    case kRlOmCreate:
    case kRlOmUpdate:
      rlObjectNoteApply(context, note);
      return;
    // An unlisted type is reported with its header fields and passed over, and the backout
    // continues, unlike the types sent to rlUndoNotAvailable, which end it.
    default: {
      const uint8_t* h = note.bytes.data();
      dbMessageNumber(context, kMsgUndoType,
                      {{int{note.type()}, int{getU16BE(h + kNhFlags)}, int64_t{getU32BE(h + kNhTrans)},
                        int64_t{getU32BE(h + kNhArea)}, int64_t{getU32BE(h + kNhDbkey)},
                        int64_t{getU32BE(h + kNhCounter)}}});
      return;
    }
  }
}
