/*
 * Keeps the XA transaction branches of a database in shared memory as entries that sit on a free
 * list or a reserved list, and moves them through their states as notes are applied or undone. The
 * table is built once with every entry free; a global XID note reserves an entry, the end, restart
 * and prepare routines shift the transaction's position between that entry and a user slot, and
 * the transaction's end returns the entry to the free list. Entry and transaction point at each
 * other, so both links have to be set and cleared together. List walks and moves run under the
 * latch in the table's control.
 */
#include "devevoza/dbmgr/rl/xa_table.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/ready_table.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/support/byte_order.h"

namespace xatable {
namespace {

// The area comes from the note's header and the block is given as 0, since it is the note and not
// a data block that failed the check.
[[noreturn]] void damagedNote(DsmContext* context, const Note& note) {
  rlDamagedBlock(context, static_cast<int>(getU32BE(note.bytes.data() + kNhArea)), 0, note.type(), kCheckNoteField);
}

// Runs before a routine reads or writes fixed offsets in the note, because the accessors below do
// no bounds checks of their own.
void requireLength(DsmContext* context, const Note& note, size_t length) {
  if (note.bytes.size() < length) damagedNote(context, note);
}

// Body fields are little-endian, while the header's area and transaction number are read with
// getU32BE; mixing the two readers gives a byte-swapped number.
uint32_t noteWord(const Note& note, int offset) { return loadLE32(note.bytes.data() + offset); }
void setU32(const Note& note, int offset, uint32_t value) {
  // The do routines keep what their undo needs in the note they apply.
  storeLE32(const_cast<uint8_t*>(note.bytes.data()) + offset, value);
}

// Holds the table's latch word for a scope.
class XaLatch {
 public:
  // No routine here takes a second XaLatch while it holds one: the helpers that walk a list inside
  // a latched scope, entryAt and unlinkReserved, leave latching to their caller.
  XaLatch(DsmContext* context, XaControl* control) : context_(context), control_(control) {
    latchLockWord(context_, &control_->latch);
  }
  // Unlocking in the destructor covers the early returns from inside the list walks. Copying is
  // deleted because a copy would unlock the same word twice.
  ~XaLatch() { latchUnlockWord(context_, &control_->latch); }
  XaLatch(const XaLatch&) = delete;
  XaLatch& operator=(const XaLatch&) = delete;

 private:
  DsmContext* context_;
  XaControl* control_;
};

// An entry named by a list link: only a pointer that lies on an entry of
// one of the table's chunks is followed.
XaEntry* entryAt(DsmContext* context, const XaControl* control, ShmPtr pointer) {
  if (pointer == 0) return nullptr;
  // Chunks are filled from index 0 without gaps, so the first zero pointer ends the search.
  for (int c = 0; c < kXaChunks && control->chunks[c] != 0; ++c) {
    const ShmPtr first = control->chunks[c];
    // The last chunk may be short: with 20000 entries chunk 0 holds 16384 and chunk 1 holds 20000
    // - 16384 = 3616.
    const int32_t count = std::min(kXaChunkEntries, control->entries - c * kXaChunkEntries);
    if (pointer < first || pointer >= first + static_cast<ShmPtr>(count) * sizeof(XaEntry)) continue;
    // Inside a chunk but not on a multiple of the 188-byte entry size, the pointer is as bad as
    // one outside, and no other chunk needs trying.
    if ((pointer - first) % sizeof(XaEntry) != 0) break;
    return static_cast<XaEntry*>(stAddress(context, pointer));
  }
  dbLogMessage(context, "%GThe global transaction table links to %u, outside its entries.", {{int64_t{pointer}}});
  dsmThrowFatal(context, 2, 2);
}

// Null for a number outside 0 to totalSlots - 1 or when there is no user table; noteUser turns
// that into the damaged-note exit.
UserControl* userOf(DsmContext* context, int userNumber) {
  const DbEnvironment* environment = context->environment;
  if (environment->userTable == nullptr || userNumber < 0 || userNumber >= environment->control->totalSlots) {
    return nullptr;
  }
  return &environment->userTable[userNumber];
}

// The note's user, whose slot must exist.
UserControl* noteUser(DsmContext* context, const Note& note, int offset) {
  // The 16 bits are sign-extended, so a stored 0xFFFF becomes -1, which userOf refuses, instead of
  // slot 65535.
  UserControl* user = userOf(context, static_cast<int16_t>(loadLE16(note.bytes.data() + offset)));
  if (user == nullptr) damagedNote(context, note);
  return user;
}

// Parks the user's position in the transaction so that another user can take the branch up later.
// The transaction number is not copied, since the entry has held it in localTransaction since
// dbxaDoGlobalXid. Call it before clearBranchUser, or zeros are saved.
void saveBranch(XaEntry* entry, const UserControl* user) {
  entry->biBlock = user->biBlock;
  entry->biOffset = user->biOffset;
  entry->userValue = user->setting1000004;
  entry->aiCounter = user->aiNoteCounter;
  entry->lastSavepoint = user->lastSavepoint;
}

// Detaches the slot from its transaction. The entry is left alone, so the caller must also set its
// userNumber to -1 where the branch is to be free for another user.
void clearBranchUser(UserControl* user) {
  user->transaction = 0;
  user->biBlock = 0;
  user->biOffset = 0;
  user->aiNoteCounter = 0;
  user->lastSavepoint = 0;
}

// The reverse of saveBranch, and it also gives the user the transaction number, which comes from
// the entry's localTransaction.
void restoreUser(UserControl* user, const XaEntry* entry) {
  user->transaction = entry->localTransaction;
  user->biBlock = entry->biBlock;
  user->biOffset = entry->biOffset;
  user->setting1000004 = entry->userValue;
  user->aiNoteCounter = entry->aiCounter;
  user->lastSavepoint = entry->lastSavepoint;
}

// Unlinks the entry from the reserved list; false when it is not there.
bool unlinkReserved(DsmContext* context, XaControl* control, XaEntry* entry) {
  // Holding the address of the link, not the entry before it, lets the head and a middle entry be
  // removed by the same assignment. The caller holds the latch.
  ShmPtr* link = &control->reservedHead;
  // The count bounds the walk: a list that loops back on itself ends after entries + 1 steps
  // instead of spinning with the latch held.
  for (int32_t walked = 0; *link != 0 && walked <= control->entries; ++walked) {
    XaEntry* at = entryAt(context, control, *link);
    if (at == entry) {
      *link = at->link;
      return true;
    }
    link = &at->link;
  }
  return false;
}

// The entry of the note's XID and user; the message names the caller.
XaEntry* findForNote(DsmContext* context, const Note& note, const char* missing) {
  const XaXid xid = dbxaNoteXid(context, note, kGnXid, kGnData);
  // The lookup has a side effect: a branch without a user becomes the note's user's. Routines that
  // leave the branch detached therefore set userNumber back to -1 before they return.
  XaEntry* entry = dbxaGlobalTxnReserve(context, xid, static_cast<int16_t>(loadLE16(note.bytes.data() + kGnUser)));
  if (entry == nullptr) dbLogMessage(context, missing);
  return entry;
}

}  // namespace
}  // namespace xatable

using namespace xatable;

// A null result means there is no table; the lookups, the checkpoint and dbxaTableFree test for it
// before they touch the latch or a list.
XaControl* dbxaControl(DsmContext* context) {
  const DbSharedControl* control = context->environment->control;
  return control == nullptr ? nullptr : static_cast<XaControl*>(stAddress(context, control->xaTable));
}

// The clamp is written back to the shared control, so later readers see the cut value: a setting
// of 2000000 becomes 1000000 and gives 188000000 bytes. The XaControl itself is not counted.
uint64_t dbxaTableSize(DsmContext* context) {
  DbSharedControl* control = context->environment->control;
  control->globalTxnEntries = std::clamp(control->globalTxnEntries, 0, kXaMaxEntries);
  return uint64_t{sizeof(XaEntry)} * static_cast<uint64_t>(control->globalTxnEntries);
}

int dbxaTableInit(DsmContext* context, bool force) {
  DbSharedControl* shared = context->environment->control;
  // Called for its clamp alone; without it the count could need more chunks than the chunks array
  // has places for.
  dbxaTableSize(context);
  const int32_t count = shared->globalTxnEntries;
  // With `force` and a count of 0 a control without entries is still made: lookups then find
  // nothing and dbxaGlobalTxnReserveNew reports that no entry is available.
  if (count == 0 && !force) return 0;
  // An earlier table goes first, which also zeroes xaTable, so a failed allocation below leaves
  // the database with no table and not with a stale pointer.
  dbxaTableFree(context);
  StoragePool* pool = bkSharedPool(context);
  auto* control = static_cast<XaControl*>(stGetZeroedEx(context, pool, sizeof(XaControl), 0));
  bool made = control != nullptr;
  // One chunk per 16384 entries, stopping at the first failure. At the maximum of 1000000 that is
  // 62 chunks, the last with 1000000 - 61 * 16384 = 576 entries.
  for (int c = 0; made && c * kXaChunkEntries < count; ++c) {
    const size_t entries = static_cast<size_t>(std::min(kXaChunkEntries, count - c * kXaChunkEntries));
    void* chunk = stGetZeroedEx(context, pool, entries * sizeof(XaEntry), 0);
    made = chunk != nullptr;
    if (made) control->chunks[c] = stSharedPointer(context, chunk);
  }
  if (!made) {
    if (control != nullptr) {
      for (ShmPtr chunk : control->chunks) stFree(context, pool, stAddress(context, chunk));
      stFree(context, pool, control);
    }
    dbLogMessage(context, "%gInsuffient storage to allocate global transaction table.");
    return kMsgXaNoStorage;
  }
  // The zeroed memory does part of the setup: unused chunk pointers stay 0 and end entryAt's
  // search, and the last entry's link stays 0 and ends the free list.
  control->entries = count;
  // Every entry on the free list, in table order.
  ShmPtr* tail = &control->freeHead;
  for (int32_t i = 0; i < count; ++i) {
    const ShmPtr chunk = control->chunks[i / kXaChunkEntries];
    // Entry 17000, for example, is in chunk 1 at slot 616, so 616 * 188 = 115808 bytes past the
    // chunk's start.
    const ShmPtr self = chunk + static_cast<ShmPtr>((i % kXaChunkEntries) * sizeof(XaEntry));
    auto* entry = static_cast<XaEntry*>(stAddress(context, self));
    entry->self = self;
    entry->userNumber = -1;
    entry->association = kAssocFree;
    *tail = self;
    // The tail now points at this entry's own link, so the next round appends behind it.
    tail = &entry->link;
  }
  // Published last, once all entries are linked, so that dbxaControl cannot hand out a half-built
  // table.
  shared->xaTable = stSharedPointer(context, control);
  return 0;
}

void dbxaTableFree(DsmContext* context) {
  XaControl* control = dbxaControl(context);
  if (control == nullptr) return;
  StoragePool* pool = bkSharedPool(context);
  // Most tables leave places unused: 20000 entries fill 2 of the 62.
  for (ShmPtr chunk : control->chunks) {
    if (chunk != 0) stFree(context, pool, stAddress(context, chunk));
  }
  stFree(context, pool, control);
  context->environment->control->xaTable = 0;
}

// A negative format id marks an absent XID and matches nothing, not even another absent one. The
// lengths are compared one by one because the bytes are stored joined: "ab" with "c" and "a" with
// "bc" have the same data but are different branches. The lengths must already be within 0 to 64.
bool dbxaSameXid(const XaXid& x, const XaXid& y) {
  if (x.formatId < 0 || y.formatId < 0 || x.formatId != y.formatId) return false;
  if (x.gtridLength != y.gtridLength || x.bqualLength != y.bqualLength) return false;
  return std::memcmp(x.data, y.data, static_cast<size_t>(x.gtridLength + x.bqualLength)) == 0;
}

// The length check on the end of the XID bytes also covers the three numbers, which lie before the
// bytes in each note layout used here.
XaXid dbxaNoteXid(DsmContext* context, const Note& note, int offset, int data) {
  requireLength(context, note, static_cast<size_t>(data + kXidDataBytes));
  XaXid xid{};
  xid.formatId = static_cast<int32_t>(noteWord(note, offset));
  xid.gtridLength = static_cast<int32_t>(noteWord(note, offset + 4));
  xid.bqualLength = static_cast<int32_t>(noteWord(note, offset + 8));
  // Bounding each part at 64 keeps their sum within the 128 data bytes, which dbxaSameXid relies
  // on when it compares that many.
  if (xid.gtridLength < 0 || xid.gtridLength > kXidPartMax || xid.bqualLength < 0 || xid.bqualLength > kXidPartMax) {
    damagedNote(context, note);
  }
  std::memcpy(xid.data, note.bytes.data() + data, kXidDataBytes);
  return xid;
}

// Finds and claims under one latch, so two users cannot both take the same unassociated branch. An
// entry of the same XID held by a different user is reported and passed over, and the search goes
// on.
XaEntry* dbxaGlobalTxnReserve(DsmContext* context, const XaXid& xid, int userNumber) {
  XaControl* control = dbxaControl(context);
  if (control == nullptr) return nullptr;
  XaLatch latch(context, control);
  ShmPtr next = control->reservedHead;
  for (int32_t walked = 0; next != 0 && walked <= control->entries; ++walked) {
    XaEntry* entry = entryAt(context, control, next);
    next = entry->link;
    if (!dbxaSameXid(entry->xid, xid)) continue;
    if (entry->userNumber == userNumber) return entry;
    if (entry->userNumber == -1) {
      entry->userNumber = static_cast<int16_t>(userNumber);
      return entry;
    }
    dbLogMessage(context, "%LdbxaGlobalTxnReserve: your usernum %d doesn't match global txn's %d",
                 {{userNumber, int{entry->userNumber}}});
  }
  return nullptr;
}

XaEntry* dbxaGlobalTxnReserveNew(DsmContext* context, int userNumber) {
  XaControl* control = dbxaControl(context);
  if (control == nullptr) {
    dbLogMessage(context, "%LNo global txns available");
    return nullptr;
  }
  // Taking the head off the free list and pushing it on the reserved list happen under one latch
  // hold, so no walk meets an entry that is on neither list. The XID, transaction, state and
  // association are for the caller to fill in.
  XaLatch latch(context, control);
  XaEntry* entry = entryAt(context, control, control->freeHead);
  if (entry == nullptr) {
    dbLogMessage(context, "%LNo global txns available");
    return nullptr;
  }
  control->freeHead = entry->link;
  entry->link = control->reservedHead;
  control->reservedHead = entry->self;
  entry->userNumber = static_cast<int16_t>(userNumber);
  return entry;
}

// Follows the transaction's globalEntry link instead of walking the reserved list, and does not
// change who owns the branch.
XaEntry* dbxaXIDget(DsmContext* context) {
  const UserControl* user = context->user;
  const TranEntry* tran = user->transaction == 0 ? nullptr : tmEntry(context, user->transaction);
  // The slot tmEntry returns counts only if it carries the user's own transaction number;
  // otherwise its global link would belong to a different transaction.
  if (tran == nullptr || tran->number != user->transaction) {
    dbLogMessage(context, "%LdbxaXIDget: couldn't find local tran for uc_task %d", {{int{user->userNumber}}});
    return nullptr;
  }
  XaControl* control = dbxaControl(context);
  XaEntry* entry = control == nullptr ? nullptr : entryAt(context, control, tran->globalEntry);
  if (entry == nullptr) {
    dbLogMessage(context, "%LdbxaXIDget: couldn't get global tran from uc_task %d", {{int{user->userNumber}}});
  }
  return entry;
}

// Unlike dbxaGlobalTxnReserve, this ignores userNumber and claims nothing, so it also finds a
// branch held by some other user. Transaction 0 is refused because it is the value of an entry not
// yet tied to a transaction.
XaEntry* dbxaFindByTransaction(DsmContext* context, int32_t transaction, const XaXid* xid) {
  XaControl* control = dbxaControl(context);
  if (control == nullptr || transaction == 0) return nullptr;
  XaLatch latch(context, control);
  ShmPtr next = control->reservedHead;
  for (int32_t walked = 0; next != 0 && walked <= control->entries; ++walked) {
    XaEntry* entry = entryAt(context, control, next);
    next = entry->link;
    if (entry->localTransaction == transaction && (xid == nullptr || dbxaSameXid(entry->xid, *xid))) return entry;
  }
  return nullptr;
}

void dbxaRelease(DsmContext* context, XaEntry* entry) {
  XaControl* control = dbxaControl(context);
  // The transaction's link is cleared only while it still names this entry, and before
  // localTransaction is zeroed, which is needed to find it. The old XID stays in place, since
  // lookups by XID see reserved entries only.
  if (TranEntry* tran = entry->localTransaction == 0 ? nullptr : tmEntry(context, entry->localTransaction);
      tran != nullptr && tran->globalEntry == entry->self) {
    tran->globalEntry = 0;
  }
  entry->localTransaction = 0;
  entry->biBlock = 0;
  entry->biOffset = 0;
  entry->flags = 0;
  entry->userValue = 0;
  entry->aiCounter = 0;
  entry->lastSavepoint = 0;
  entry->state = kBranchNone;
  entry->association = kAssocFree;
  XaLatch latch(context, control);
  entry->userNumber = -1;
  // The entry goes on the free list only if it was really on the reserved one. Releasing it a
  // second time thus cannot link it in twice, which would make the free list circular.
  if (unlinkReserved(context, control, entry)) {
    entry->link = control->freeHead;
    control->freeHead = entry->self;
  }
}

// ---- Checkpoint ------------------------------------------------------------

void dbxaTableWrite(DsmContext* context) {
  XaControl* control = dbxaControl(context);
  if (control == nullptr) return;
  std::vector<uint8_t> branches;
  {
    // The branches are copied out under the latch and the notes put after it is released, so all
    // parts describe one moment and the latch is not held while logging.
    XaLatch latch(context, control);
    ShmPtr next = control->reservedHead;
    for (int32_t walked = 0; next != 0 && walked <= control->entries; ++walked) {
      const XaEntry* entry = entryAt(context, control, next);
      next = entry->link;
      const auto* bytes = reinterpret_cast<const uint8_t*>(&entry->xid);
      // Copies the 180 bytes from the XID up to, but not including, `self`. The two shared
      // pointers, `link` and `self`, are left out because they hold only for this table in memory.
      branches.insert(branches.end(), bytes, bytes + kGtabEntryBytes);
    }
  }
  const size_t count = branches.size() / kGtabEntryBytes;
  // Rounds up: 130 branches give (130 + 63) / 64 = 3 parts of 64, 64 and 2 entries, and none give
  // 0 parts, so no note is written.
  const size_t parts = (count + kGtabPartEntries - 1) / kGtabPartEntries;
  for (size_t part = 0; part < parts; ++part) {
    const size_t first = part * kGtabPartEntries;
    const size_t n = std::min<size_t>(kGtabPartEntries, count - first);
    Note note = noteMake(kRlGtab, kNoteRedo, kGtabNoteBytes);
    noteSetU16(note, 20, static_cast<uint32_t>(parts));
    noteSetU16(note, 22, static_cast<uint32_t>(part + 1));
    noteSetU16(note, 24, static_cast<uint32_t>(n));
    const auto begin = branches.begin() + static_cast<std::ptrdiff_t>(first * kGtabEntryBytes);
    note.data.assign(begin, begin + static_cast<std::ptrdiff_t>(n * kGtabEntryBytes));
    rlCheckpointNotePut(context, note);
  }
}

void dbxaTableRedo(DsmContext* context, const Note& note, BlockImage) {
  requireLength(context, note, kGtabNoteBytes);
  const int parts = loadLE16(note.bytes.data() + 20);
  const int part = loadLE16(note.bytes.data() + 22);
  const int entries = loadLE16(note.bytes.data() + 24);
  // The data must be exactly the announced number of entries, as the loop below copies by that
  // count without looking at the size again.
  if (part < 1 || part > parts || note.data.size() != static_cast<size_t>(entries) * kGtabEntryBytes) {
    damagedNote(context, note);
  }
  XaControl* control = dbxaControl(context);
  if (control == nullptr) {
    dbLogMessage(context, "%LdbxaTableRedo: no global transaction table for %d branches", {{entries}});
    return;
  }
  if (control->checkpointLoaded != 0) return;
  for (int i = 0; i < entries; ++i) {
    XaEntry logged{};
    std::memcpy(&logged.xid, note.data.data() + static_cast<size_t>(i) * kGtabEntryBytes, kGtabEntryBytes);
    const XaXid& xid = logged.xid;
    // The lengths come straight from the log as part of a raw copy, so they are checked before
    // dbxaSameXid uses them as a compare size.
    if (xid.gtridLength < 0 || xid.gtridLength > kXidPartMax || xid.bqualLength < 0 || xid.bqualLength > kXidPartMax) {
      damagedNote(context, note);
    }
    // A branch the table holds already (a roll-forward that applied its
    // notes before meeting the checkpoint) takes the checkpoint's state.
    XaEntry* entry = dbxaFindByTransaction(context, logged.localTransaction, &logged.xid);
    if (entry == nullptr) entry = dbxaGlobalTxnReserveNew(context, logged.userNumber);
    if (entry == nullptr) {
      dbLogMessage(context, "%LdbxaTableRedo: after dbxaGlobalTxnReserveNew call");
      return;
    }
    // The copy stops before `self` and starts after `link`, so the entry keeps its place in the
    // reserved list while everything else, userNumber included, becomes what was logged.
    std::memcpy(&entry->xid, &logged.xid, kGtabEntryBytes);
    // The transaction table's checkpoint does not carry the link.
    if (TranEntry* tran = tmEntry(context, entry->localTransaction);
        tran != nullptr && tran->number == entry->localTransaction) {
      tran->globalEntry = entry->self;
    }
  }
  // Set on the last part only: setting it earlier would make the remaining parts of the same
  // checkpoint be skipped.
  if (part >= parts) control->checkpointLoaded = 1;
}

// ---- Note routines ---------------------------------------------------------

void dbxaDoGlobalXid(DsmContext* context, const Note& note, BlockImage) {
  requireLength(context, note, kGxNoteBytes);
  const XaXid xid = dbxaNoteXid(context, note, kGxXid, kGxData);
  UserControl* user = noteUser(context, note, kGxUser);
  // Claims a new entry without looking for one with the same XID. The user's fields are then saved
  // at once, so the entry has a position from its start.
  XaEntry* entry = dbxaGlobalTxnReserveNew(context, user->userNumber);
  if (entry == nullptr) {
    dbLogMessage(context, "%LdbxaDoGlobalXid: after dbxaGlobalTxnReserveNew call");
    return;
  }
  entry->xid = xid;
  saveBranch(entry, user);
  entry->state = kBranchStarted;
  entry->association = kAssocAssociated;
  const auto number = static_cast<int32_t>(getU32BE(note.bytes.data() + kNhTrans));
  // The forward link serves dbxaXIDget and localTransaction below serves dbxaFindByTransaction;
  // dbxaRelease undoes both.
  if (TranEntry* tran = tmEntry(context, number)) tran->globalEntry = entry->self;
  entry->localTransaction = number;
}

// The branch is found by the note's transaction (its entry keeps it), the
// XID compared too: a miss never releases another branch's entry.
void dbxaUndoGlobalXid(DsmContext* context, const Note& note, BlockImage) {
  requireLength(context, note, kGxNoteBytes);
  const XaXid xid = dbxaNoteXid(context, note, kGxXid, kGxData);
  const auto number = static_cast<int32_t>(getU32BE(note.bytes.data() + kNhTrans));
  XaEntry* entry = dbxaFindByTransaction(context, number, &xid);
  if (entry == nullptr) {
    dbLogMessage(context, "%GThe global transaction of transaction %d is not in the table to release.", {{number}});
    return;
  }
  dbxaRelease(context, entry);
}

// Every valid end keeps the branch's state and association in the note,
// since its undo puts both back whatever the flags were.
void dbDoGlobalEnd(DsmContext* context, const Note& note, BlockImage) {
  requireLength(context, note, kGnNoteBytes);
  UserControl* user = noteUser(context, note, kGnUser);
  const uint32_t flags = noteWord(note, kGnFlags);
  // The flags are compared as whole values, so a combination such as suspend with success is
  // refused before the entry or the user is touched.
  if (flags != kTmSuspend && flags != kTmSuccess && flags != kTmFail) {
    dbLogMessage(context, "%LdbDoGlobalEnd: note contained invalid flags %i", {{int64_t{flags}}});
    return;
  }
  XaEntry* entry = findForNote(context, note, "%LdbDoGlobalEnd: after dbxaGlobalTxnReserve call");
  if (entry == nullptr) return;
  // Must come before the state changes. Suspending a freshly started branch stores state 1 and
  // association 2 in the note and leaves 6 and 3 in the entry; dbxaUndoEnd reads 1 and 2 back.
  setU32(note, kGnSavedState, entry->state);
  setU32(note, kGnSavedAssoc, entry->association);
  // A failed end leaves the entry's position, state and association as they were, yet it still
  // detaches the user below.
  if (flags != kTmFail) {
    saveBranch(entry, user);
    entry->state = flags == kTmSuspend ? kBranchSuspended : kBranchEnded;
    entry->association = kAssocNotAssociated;
  }
  clearBranchUser(user);
  entry->userNumber = -1;
}

void dbxaUndoEnd(DsmContext* context, const Note& note, BlockImage) {
  requireLength(context, note, kGnNoteBytes);
  UserControl* user = noteUser(context, note, kGnUser);
  const uint32_t flags = noteWord(note, kGnFlags);
  if (flags != kTmSuspend && flags != kTmSuccess && flags != kTmFail) {
    dbLogMessage(context, "%LdbxaUndoEnd: note contained invalid flags %i", {{int64_t{flags}}});
    return;
  }
  XaEntry* entry = findForNote(context, note, "%LdbxaGlobalTxnReserve: after dbxaUndoEnd call");
  if (entry == nullptr) return;
  // After a suspend or a success the entry holds what saveBranch put there, so the user gets its
  // transaction and last note position back.
  restoreUser(user, entry);
  entry->userNumber = user->userNumber;
  entry->state = noteWord(note, kGnSavedState);
  entry->association = noteWord(note, kGnSavedAssoc);
}

void dbxaDoRestart(DsmContext* context, const Note& note, BlockImage) {
  requireLength(context, note, kGnNoteBytes);
  UserControl* user = noteUser(context, note, kGnUser);
  XaEntry* entry = findForNote(context, note, "%LdbxaGlobalTxnReserve: after dbxaDoRestart call");
  if (entry == nullptr) return;
  // Both values are overwritten a few lines down, so this is the last chance to keep them for
  // dbxaUndoRestart. A suspended branch stores association 3 and state 6.
  setU32(note, kGnSavedAssoc, entry->association);
  setU32(note, kGnSavedState, entry->state);
  restoreUser(user, entry);
  // The XA flags at offset 28 are still intact here, as the two saved values go to offsets 20 and
  // 24.
  entry->state = noteWord(note, kGnFlags) == kTmNoMigrate ? kBranchAssociatedNoMigrate : kBranchAssociated;
  entry->association = kAssocAssociated;
}

void dbxaUndoRestart(DsmContext* context, const Note& note, BlockImage) {
  requireLength(context, note, kGnNoteBytes);
  UserControl* user = noteUser(context, note, kGnUser);
  XaEntry* entry = findForNote(context, note, "%LdbxaGlobalTxnReserve: after dbxaUndoRestart call");
  if (entry == nullptr) return;
  // The user's fields are dropped without saveBranch, so the entry still has the position it held
  // when the restart handed it out.
  clearBranchUser(user);
  entry->state = noteWord(note, kGnSavedState);
  entry->userNumber = -1;
  entry->association = noteWord(note, kGnSavedAssoc);
}

// The undo reads back the entry's flags, association and state and the
// transaction's state: the do routine keeps all four in the note.
void dbxaDoGlobalPrep(DsmContext* context, const Note& note, BlockImage) {
  requireLength(context, note, kGnNoteBytes);
  UserControl* user = noteUser(context, note, kGnUser);
  XaEntry* entry = findForNote(context, note, "%LdbxaGlobalTxnReserve: after dbxaDoGlobalPrep call");
  if (entry == nullptr) return;
  // Prepare has its own layout: flags at 20, association at 24, state at 28. Reading these with
  // the offsets of the end note would swap association for flags and state for association.
  setU32(note, kGnPrepSavedFlags, entry->flags);
  setU32(note, kGnPrepSavedAssoc, entry->association);
  setU32(note, kGnPrepSavedState, entry->state);
  entry->flags |= kXaPrepared;
  if (TranEntry* tran = tmEntry(context, entry->localTransaction);
      tran != nullptr && tran->number == entry->localTransaction) {
    // The XID bytes fill offsets 46 to 173, so this single byte at 174 is the first one behind
    // them. It is written only when the transaction is found, as the undo reads it under the same
    // test.
    const_cast<uint8_t*>(note.bytes.data())[kGnPrepTranState] = tran->state;
    tran->state = kTranPrepared;
  }
  // Saved before clearBranchUser empties the slot; the prepared branch then belongs to no user,
  // and whoever finishes it can claim it by XID.
  saveBranch(entry, user);
  entry->state = kBranchPrepared;
  entry->association = kAssocPrepared;
  clearBranchUser(user);
  entry->userNumber = -1;
}

void dbxaUndoPrepare(DsmContext* context, const Note& note, BlockImage) {
  requireLength(context, note, kGnNoteBytes);
  UserControl* user = noteUser(context, note, kGnUser);
  XaEntry* entry = findForNote(context, note, "%LdbxaGlobalTxnReserve: after dbxaUndoPrepare call");
  if (entry == nullptr) return;
  entry->flags = noteWord(note, kGnPrepSavedFlags);
  entry->state = noteWord(note, kGnPrepSavedState);
  entry->association = noteWord(note, kGnPrepSavedAssoc);
  // Finding the entry made it the user's; a branch prepared after its end
  // had no user.
  if (entry->association != kAssocAssociated) entry->userNumber = -1;
  clearBranchUser(user);
  if (TranEntry* tran = tmEntry(context, entry->localTransaction);
      tran != nullptr && tran->number == entry->localTransaction) {
    tran->state = note.bytes[kGnPrepTranState];
  }
}

// Does nothing for a transaction without a branch, or for one whose branch was already released,
// since the release zeroes localTransaction.
void dbxaTransactionEnded(DsmContext* context, int32_t transaction) {
  if (XaEntry* entry = dbxaFindByTransaction(context, transaction, nullptr); entry != nullptr) {
    dbxaRelease(context, entry);
  }
}

// The branch named by the note's XID goes first, so that the end of its
// transaction finds no branch left to release.
void tmNoteGlobalEndRedo(DsmContext* context, const Note& note, BlockImage block) {
  requireLength(context, note, kGtNoteBytes);
  const XaXid xid = dbxaNoteXid(context, note, kGtXid, kGtData);
  XaEntry* entry = dbxaGlobalTxnReserve(context, xid, static_cast<int16_t>(loadLE16(note.bytes.data() + kGtUser)));
  if (entry != nullptr) dbxaRelease(context, entry);
  // The transaction ends even if no branch was found; that case is only reported afterwards.
  // `entry` is then just tested for null, because a released entry may already be back in use.
  tmNoteEndRedo(context, note, block);
  if (entry == nullptr) dbLogMessage(context, "%LtmRemoveGlobalXid: after dbxaGlobalTxnReserve call");
}

// The begin note carries no XID: the branch is the one whose local
// transaction is the note's; a linked branch not found is a damaged log,
// never a release of another branch.
void tmNoteGlobalBeginUndo(DsmContext* context, const Note& note, BlockImage block) {
  requireLength(context, note, kTxNoteBytes);
  const auto number = static_cast<int32_t>(noteWord(note, 20));
  const TranEntry* tran = tmEntry(context, number);
  // A crash between the begin note and RL_GXID leaves no branch to release.
  const bool linked = tran != nullptr && tran->number == number && tran->globalEntry != 0;
  XaEntry* entry = linked ? dbxaFindByTransaction(context, number, nullptr) : nullptr;
  tmNoteEndRedo(context, note, block);
  if (!linked) return;
  if (entry == nullptr) {
    dbLogMessage(context, "%GThe global transaction of transaction %d is not in the table to release.", {{number}});
    return;
  }
  dbxaRelease(context, entry);
}

// The transaction enters the table again; its user number and last
// transaction number are the global end note's own fields.
void tmNoteGlobalEndUndo(DsmContext* context, const Note& note, BlockImage block) {
  requireLength(context, note, kGtNoteBytes);
  // Works on a copy, so the logged note keeps its contents while the copy is given the begin
  // note's layout.
  Note begin = note;
  storeLE16(begin.bytes.data() + 32, loadLE16(note.bytes.data() + kGtUser));
  // Read from `note`, not from `begin`: the line above has already overwritten the first two bytes
  // at offset 32 of the copy with the user number.
  storeLE32(begin.bytes.data() + 36, noteWord(note, 32));
  tmNoteBeginRedo(context, begin, block);
}
