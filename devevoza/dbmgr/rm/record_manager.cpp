/*
 * Stores records as chains of fragments in the blocks of an area, and creates, reads, updates,
 * deletes and restores them by dbkey, which is the block's key plus a slot number. No block is
 * written directly here: each change is built as a note and passed to rlWriteNote with the locked
 * buffer, and later steps reread the block's counts through the same image. The calls that change
 * a record hold the txe lock while they do so. After a change checkChain may offer the block for
 * new data, and a fragment's block is released before the next fragment is visited.
 */
#include "devevoza/dbmgr/rm/record_manager.h"

#include <algorithm>
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/format/rm_block.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/rl/block_chains.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/rl/txe_lock.h"
#include "devevoza/dbmgr/rm/object_cache.h"
#include "devevoza/support/byte_order.h"

namespace {

constexpr int kMsgBrokenChain = 137;
constexpr int kMsgBrokenRecord = 2358;
constexpr int kMsgReadOnlyCreate = 1068;

// Activity counters: byte offsets in the shared control.
constexpr int kActSpaceSearches = 640;
constexpr int kActChainBlocks = 644;
constexpr int kActChainHits = 648;
constexpr int kActRecordsDeleted = 660;
constexpr int kActRecordsRead = 668;
constexpr int kActHoldsRemoved = 672;
constexpr int kActRecordsCreated = 676;
constexpr int kActRecordsUpdated = 684;
constexpr int kActBytesRead = 688;
constexpr int kActFragmentsRead = 772;
constexpr int kActBytesAsked = 788;

void count(DsmContext* context, int offset, uint32_t n = 1) { dbActivityAdd(context->environment->control, offset, n); }

// A slot of a locked block.
struct Slot {
  DsmContext* context = nullptr;
  int area = 0;
  const AreaDescriptor* descriptor = nullptr;
  RmGeometry g;
  BufferControl* buffer = nullptr;
  // A view into the buffer, to be used while the block is locked; blockKey is a copy and outlives
  // the release.
  BlockImage image;
  uint32_t blockKey = 0;
  RecordLocation loc;
  bool found = false;

  int numdir() const { return image[kRmNumDir]; }
  int freedir() const { return image[kRmFreeDir]; }
  int free() const { return loadLE16s(image.data() + kRmFree); }
  bool hold() const { return (loc.flags & g.holdFlag) != 0; }
  std::span<const uint8_t> bytes() const { return {loc.data, static_cast<size_t>(loc.length)}; }
  // Does nothing when no buffer is held, so error paths may call it after a failed rmLocate. There
  // is no destructor, so each path has to release the block itself.
  void release() {
    if (buffer != nullptr) bmReleaseBuffer(context, buffer);
    buffer = nullptr;
  }
};

RmGeometry geometryOf(const AreaDescriptor* d) { return rmGeometry(static_cast<int>(d->blockSize), d->recordBits); }

// The high-water mark is read at each call: a change may raise it.
bool insideArea(const AreaDescriptor* d, int64_t dbkey) {
  // With 5 record bits and a high-water mark of 10, dbkeys 32 to 351 pass: the first 32 belong to
  // no usable block, and 11 << 5 is 352. The 64-bit arithmetic keeps the shift from overflowing.
  return d != nullptr && dbkey >= (int64_t{1} << d->recordBits) &&
         dbkey < (int64_t{d->highWater} + 1) << d->recordBits;
}

// The area's descriptor is looked up once per record operation and handed
// down with its block geometry.
Slot lockedSlot(DsmContext* context, int area, const AreaDescriptor* descriptor, BufferControl* buffer) {
  Slot s;
  s.context = context;
  s.area = area;
  s.descriptor = descriptor;
  s.g = geometryOf(descriptor);
  s.buffer = buffer;
  s.image = {bmBlockAddress(context, buffer), static_cast<size_t>(s.g.blockSize)};
  s.blockKey = loadLE32(s.image.data() + kBhDbkey);
  if (s.image[kBhType] == kBlockRm) {
    if (const int check = rmHeaderCheck(s.image, s.g); check < 0) {
      rlDamagedBlock(context, area, s.blockKey, kBlockRm, -check);
    }
  }
  return s;
}

// An empty slot, or one past the directory, is no error: found stays false, while loc.slot keeps
// the number so that rmRecordRestore can fill that slot.
void decode(Slot& s, int slot) {
  s.loc = {};
  s.loc.slot = slot;
  s.found = false;
  if (s.image[kBhType] != kBlockRm || slot >= s.numdir()) return;
  const int status = rmDirEntryDecode(s.image, s.g, slot, &s.loc);
  if (status < 0) rlDamagedBlock(s.context, s.area, s.blockKey, kBlockRm, -status);
  s.found = status == 0;
}

// Finds the slot of a dbkey: false, with nothing locked, for a dbkey
// outside the area's used blocks; otherwise the block is locked and `found`
// tells whether the slot holds a fragment.
bool rmLocate(DsmContext* context, int area, int32_t dbkey, int mode, Slot* out) {
  const AreaDescriptor* descriptor = bkAreaDescriptor(context, area);
  if (!insideArea(descriptor, dbkey)) return false;
  const int bits = descriptor->recordBits;
  // The low bits are the slot, the rest the block: with 5 bits, dbkey 1234 is slot 18 of block
  // 1216.
  const uint32_t blockKey = static_cast<uint32_t>(dbkey) & ~((1u << bits) - 1);
  BufferControl* buffer = bmLocateBlock(context, area, static_cast<int32_t>(blockKey), mode);
  *out = lockedSlot(context, area, descriptor, buffer);
  if (out->blockKey != blockKey) {
    dbLogMessage(context, "%G Wrong db-Block %l vs. %l (DbKey: %l)(rmFTL014)",
                 {{int64_t{out->blockKey}, int64_t{blockKey}, int64_t{dbkey}}});
  }
  decode(*out, static_cast<int>(static_cast<uint32_t>(dbkey) - blockKey));
  return true;
}

// A successor is followed only when it lies inside the area.
void checkSuccessor(const Slot& s) {
  if (s.loc.next != 0 && !insideArea(s.descriptor, s.loc.next)) {
    rlDamagedBlock(s.context, s.area, s.blockKey, kBlockRm, kCheckNoteField);
  }
}

// Starts a new operation for the user. The notes written afterwards take the same number from
// operation(), so this is called once per record change, not once per fragment.
uint8_t nextOperation(DsmContext* context) { return ++context->user->recordOps; }
uint8_t operation(DsmContext* context) { return context->user->recordOps; }

// The transaction table knows every running transaction; without one only
// the calling user's own is known to be running.
bool transactionEnded(DsmContext* context, int32_t transaction) {
  if (tmControl(context) != nullptr) return transaction == 0 || tmIsDone(context, transaction);
  return transaction == 0 || transaction != context->user->transaction;
}

void setFlags(Note& note, uint16_t flags) { putU16BE(note.bytes.data() + kNhFlags, flags); }

// How many of `length` bytes can go into this slot. A slot past the directory's end also costs two
// bytes for each directory entry that has to be added up to it.
int fragmentSpace(const Slot& s, int length, int slot) {
  const int overhead = slot < s.numdir() ? 2 : 2 * (slot - s.numdir()) + 4;
  // A fragment never takes less than its minimum size.
  if (overhead - 2 + rmFragmentSize(length, false) <= s.free()) return length;
  // The fragment must be split. With 200 bytes free and a slot just past the directory the
  // overhead is 4, so 200 - 33 = 167 bytes stay here; the result may also be 0.
  return overhead + 29 < s.free() ? s.free() - (overhead + 29) : 0;
}

int chooseSlot(const Slot& s) {
  // Here the directory has no holes, so a new entry goes at its end. With 32 records per block, 10
  // entries and 22 free slots mean no hole, while 23 free slots mean one to search for. The caller
  // must know that a slot is free.
  if (s.numdir() + s.freedir() == s.g.recordsPerBlock) return s.numdir();
  for (int slot = 0; slot < s.numdir(); ++slot) {
    if (loadLE16(s.image.data() + kRmDirectory + 2 * slot) == 0) return slot;
  }
  return s.numdir();
}

// Leaves s.loc as it was: callers still read the slot, the old successor and the hold flag from it
// after the fragment is gone.
void deleteFragment(Slot& s) {
  Note note = noteRmDelete(s.loc.flags, s.loc.slot, s.loc.next, s.loc.length, s.bytes());
  if (s.hold()) setFlags(note, kNoteRedo);
  noteSetU8(note, 30, operation(s.context));
  rlWriteNote(s.context, note, s.buffer);
  s.found = false;
}

// Removes the placeholders of ended transactions: whether the block has a
// free slot or a placeholder that is still live.
bool reclaimHolds(Slot& s) {
  // The loop decodes into s.loc, so whatever a caller still needs from it must be copied before
  // this or checkChain runs.
  bool live = false;
  for (int slot = s.numdir() - 1; slot >= 0; --slot) {
    // Only an entry with the hold flag can be a placeholder.
    if ((loadLE16(s.image.data() + kRmDirectory + 2 * slot) & s.g.holdFlag) == 0) continue;
    decode(s, slot);
    if (!s.found || !s.hold() || s.loc.length != kRmHoldLength) continue;
    const int32_t transaction = getU32BE(s.loc.data);
    // A negative number is neither removed nor counted as live.
    if (transaction < 0) continue;
    if (!transactionEnded(s.context, transaction)) {
      live = true;
      continue;
    }
    deleteFragment(s);
    count(s.context, kActHoldsRemoved);
  }
  return s.freedir() > 0 || live;
}

void checkChain(Slot& s) {
  const RmChainThresholds t = rmChainThresholds(s.g.blockSize);
  // reclaimHolds is tested first, so ended placeholders are removed even when the block is already
  // on a chain or too full to join one.
  if (!reclaimHolds(s) || s.image[kBhChain] != kChainNone || s.free() <= t.addFree) return;
  if (s.freedir() > 4) {
    bkFreeChainAdd(s.context, s.buffer, kRecordChain);
  } else {
    bkChainToBottom(s.context, s.buffer);
  }
}

// A locked block with room for `asked` bytes: from the record chain, or a
// new one.
BufferControl* findSpace(DsmContext* context, int area, int asked) {
  count(context, kActSpaceSearches);
  count(context, kActBytesAsked, static_cast<uint32_t>(asked));
  const AreaDescriptor* d = bkAreaDescriptor(context, area);
  const RmGeometry g = geometryOf(d);
  const RmChainThresholds t = rmChainThresholds(g.blockSize);
  // Only the piece left over after full blocks has to fit. With 4096-byte blocks each full one
  // takes 4045, so asking for 10000 bytes gives 10002 - 2 * 4045 = 1912.
  int need = asked + 2;
  while (need > g.blockSize - 51) need -= g.blockSize - 51;
  // Separate budgets for rotated, unlinked and unexpected blocks bound the search; when one runs
  // out, a block is taken by bkFreeChainRemove instead.
  int moves = 3, removals = 100, strays = 20;
  while (d->chainHeads[kRecordChain] != 0 && d->chainCounts[kRecordChain] != 0) {
    Slot s = lockedSlot(context, area, d,
                        bmLockBuffer(context, area, static_cast<int32_t>(d->chainHeads[kRecordChain]), kBmExclusive, 1));
    count(context, kActChainBlocks);
    bool taken = false, moved = false;
    // The chain head was read before the block was locked, so the block may have left the chain by
    // now. It is skipped, and the head is read again.
    if (s.image[kBhType] != kBlockRm || s.image[kBhChain] != kRecordChain) {
      --strays;
    } else if (!reclaimHolds(s)) {
      bkRmChainUnlink(context, s.buffer);
      --removals;
    } else if (s.freedir() > 0) {
      // A block with exactly blockSize - 22 bytes free is accepted whatever the need; another must
      // keep keepFree bytes spare after the insert.
      if (s.free() == g.blockSize - 22 || need <= s.free() - t.keepFree) {
        taken = true;
      } else if (s.free() < t.keepFree || s.free() <= t.addFree) {
        // Too little space for a later, smaller request either. checkChain applies the same
        // addFree limit, so it will not put the block straight back.
        bkRmChainUnlink(context, s.buffer);
        --removals;
      } else {
        bkChainHeadToBottom(context, s.buffer);
        moved = true;
      }
    } else {
      // No slot is free yet, but a live placeholder may give one up when its transaction ends, so
      // the block stays on the chain.
      bkChainHeadToBottom(context, s.buffer);
      moved = true;
    }
    // Capped by the chain's length so that the search does not circle. On a chain of two, moves
    // goes from 3 to 1 and then to 0, one rotation for each block.
    if (moved) moves = std::min<int>(moves, static_cast<int>(d->chainCounts[kRecordChain])) - 1;
    if (taken) {
      count(context, kActChainHits);
      // Returned still locked; the caller takes over the release.
      return s.buffer;
    }
    s.release();
    if (strays <= 0 || moves <= 0 || removals <= 0) break;
  }
  return bkFreeChainRemove(context, area, kBlockRm, kFreeChain);
}

void writeNextPointer(DsmContext* context, int area, uint32_t blockKey, int slot, uint32_t next, uint32_t oldNext) {
  BufferControl* buffer = bmLockBuffer(context, area, static_cast<int32_t>(blockKey), kBmExclusive, 1);
  Note note = noteRmNextFragment(slot, next, oldNext);
  noteSetU8(note, 29, operation(context));
  rlWriteNote(context, note, buffer);
  bmReleaseBuffer(context, buffer);
}

// Writes the data as one fragment, or as much as fits and the rest by recursion, and returns the
// dbkey of the first piece. A zero continuation marks the start of a record, which also starts the
// operation number.
int32_t insertFragment(DsmContext* context, int area, std::span<const uint8_t> data, uint16_t continuation) {
  const int length = static_cast<int>(data.size());
  BufferControl* buffer = findSpace(context, area, length + 2);
  Slot s = lockedSlot(context, area, bkAreaDescriptor(context, area), buffer);
  const int slot = chooseSlot(s);
  const auto dbkey = static_cast<int32_t>(s.blockKey + static_cast<uint32_t>(slot));
  const int fit = fragmentSpace(s, length, slot);
  if (continuation == 0) {
    // A split record touches several blocks, so the txe lock goes to update mode before the first
    // note. The continuation calls run under the mode already held.
    if (fit < length && context->user->txeMode == kTxeShare) rlTXElock(context, kTxeUpdate, kTxeRecordCreate);
    nextOperation(context);
  }
  const uint16_t flags = continuation | (fit < length ? kRmHasNext : 0);
  // The successor is not known yet and is noted as 0; writeNextPointer fills it in once the rest
  // is stored.
  Note note = noteRmCreate(flags, slot, 0, length, data.first(static_cast<size_t>(fit)));
  noteSetU8(note, 30, operation(context));
  rlWriteNote(context, note, s.buffer);
  checkChain(s);
  // Released before the recursion, which locks blocks of its own, possibly this one again.
  s.release();
  if (fit < length) {
    const int32_t next = insertFragment(context, area, data.subspan(static_cast<size_t>(fit)), kRmContinuation);
    writeNextPointer(context, area, s.blockKey, slot, static_cast<uint32_t>(next), 0);
  }
  return dbkey;
}

// Removes a fragment and all its successors. At a missing fragment it reports the chain and
// returns -1; the fragments before it are already deleted.
int deleteChain(DsmContext* context, int area, uint32_t dbkey) {
  while (dbkey != 0) {
    Slot s;
    if (!rmLocate(context, area, static_cast<int32_t>(dbkey), kBmExclusive, &s) || !s.found) {
      s.release();
      dbMessageNumber(context, kMsgBrokenChain, {{dbkey}});
      return -1;
    }
    checkSuccessor(s);
    // Copied now, because checkChain overwrites s.loc.
    const uint32_t next = s.loc.next;
    deleteFragment(s);
    checkChain(s);
    s.release();
    dbkey = next;
  }
  return 0;
}

int32_t rewriteChain(DsmContext* context, int area, uint32_t oldKey, std::span<const uint8_t> data);

// New content for the slot that deleteFragment has just emptied; `s.loc`
// still names the old successor.
void writeFragment(Slot& s, std::span<const uint8_t> data, uint16_t entryFlags) {
  const int length = static_cast<int>(data.size());
  const int fit = fragmentSpace(s, length, s.loc.slot);
  const uint32_t oldNext = s.loc.next;
  const bool rest = fit < length;
  Note note = noteRmCreate(static_cast<uint16_t>(entryFlags | (rest ? kRmHasNext : 0)), s.loc.slot,
                           rest ? oldNext : 0, length, data.first(static_cast<size_t>(fit)));
  setFlags(note, kNoteRedo);
  noteSetU8(note, 30, operation(s.context));
  rlWriteNote(s.context, note, s.buffer);
  if (rest) {
    // The rest may need any block, so this one is given up and locked again afterwards to correct
    // the pointer.
    s.release();
    const auto next =
        static_cast<uint32_t>(rewriteChain(s.context, s.area, oldNext, data.subspan(static_cast<size_t>(fit))));
    s.buffer = bmLockBuffer(s.context, s.area, static_cast<int32_t>(s.blockKey), kBmExclusive, 1);
    // No second note is needed when the rest begins at the same dbkey as before.
    if (next != oldNext) {
      Note pointer = noteRmNextFragment(s.loc.slot, next, oldNext);
      noteSetU8(pointer, 29, operation(s.context));
      rlWriteNote(s.context, pointer, s.buffer);
    }
  }
  checkChain(s);
  s.release();
  // The old tail goes last, after the new content is in place and this block is released.
  if (!rest && oldNext != 0) deleteChain(s.context, s.area, oldNext);
}

// Stores the rest of a record in the blocks its old fragments occupied, deleting those fragments
// on the way, and returns where the new rest begins. Once a block has room, writeFragment gets the
// remaining old chain through s.loc.next and either reuses it or deletes it.
int32_t rewriteChain(DsmContext* context, int area, uint32_t oldKey, std::span<const uint8_t> data) {
  const RmChainThresholds t = rmChainThresholds(static_cast<int>(bkAreaDescriptor(context, area)->blockSize));
  while (oldKey != 0) {
    Slot s;
    if (!rmLocate(context, area, static_cast<int32_t>(oldKey), kBmExclusive, &s) || !s.found) {
      s.release();
      dbMessageNumber(context, kMsgBrokenChain, {{oldKey}});
      // A broken old chain ends the reuse, not the write: the data is still inserted below.
      break;
    }
    checkSuccessor(s);
    const uint32_t next = s.loc.next;
    deleteFragment(s);
    // The count is reread after the deletion, so it includes the space just given back.
    if (s.free() > t.keepFree) {
      const int slot = chooseSlot(s);
      s.loc.slot = slot;
      s.loc.next = next;
      // Worked out before writeFragment, which releases the block and may overwrite s.loc. The
      // slot can differ from the old one, as chooseSlot takes the first hole.
      const uint32_t dbkey = s.blockKey + static_cast<uint32_t>(slot);
      writeFragment(s, data, kRmContinuation);
      return static_cast<int32_t>(dbkey);
    }
    checkChain(s);
    s.release();
    oldKey = next;
  }
  return insertFragment(context, area, data, kRmContinuation);
}

// A slot a change may start from: a record's first fragment.
bool firstFragment(const Slot& s) { return s.found && !s.hold() && s.loc.continuation == 0; }

// For callers that hold the txe lock: gives up both the block, if one was locked, and that lock.
int notFound(DsmContext* context, Slot& s, int32_t dbkey) {
  s.release();
  rlTXEunlock(context);
  dbMessageNumber(context, kMsgBrokenChain, {{dbkey}});
  return kRmNotFound;
}

// Returns the record's full length even when `out` is too small, so the caller can tell that bytes
// are missing. `room` is what is left of `out` and may go negative.
int readFrom(DsmContext* context, int area, int32_t dbkey, std::span<uint8_t> out, int64_t room, uint16_t continuation) {
  Slot s;
  if (!rmLocate(context, area, dbkey, kBmShare, &s)) return kRmNotFound;
  // The expected continuation value must match, so the dbkey of a later fragment cannot be read as
  // a record, nor can a chain run into another record's start.
  if (!s.found || s.hold() || s.loc.continuation != continuation || s.loc.length < 0) {
    s.release();
    return kRmNotFound;
  }
  const int length = s.loc.length;
  // A fragment is copied whole or not at all. With 100 bytes of room and fragments of 60 and 70,
  // the first is copied, the second finds 40 left and is skipped, and the result is 130.
  if (room >= length) {
    std::copy_n(s.loc.data, length, out.end() - room);
    if (continuation == 0) count(context, kActRecordsRead);
    count(context, kActBytesRead, static_cast<uint32_t>(length));
    count(context, kActFragmentsRead);
  }
  checkSuccessor(s);
  const uint32_t next = s.loc.next;
  s.release();
  if (next == 0) return length;
  const int rest = readFrom(context, area, static_cast<int32_t>(next), out, room - length, kRmContinuation);
  if (rest < 0) {
    dbMessageNumber(context, kMsgBrokenChain, {{next}});
    // Each level of the recursion reports its own broken link; the outermost one also names the
    // record.
    if (continuation == 0) dbMessageNumber(context, kMsgBrokenRecord, {{dbkey}});
    return kRmNotFound;
  }
  return length + rest;
}

}  // namespace

int32_t rmRecordCreate(DsmContext* context, int area, int, std::span<const uint8_t> record, int) {
  if (record.size() > kRmRecordMax) return kRmErrTooLong;
  if (context->environment->readOnly) dbFatalMessage(context, kMsgReadOnlyCreate);
  count(context, kActRecordsCreated);
  // Share mode is enough for a record that stays in one block; insertFragment moves to update mode
  // when it has to split.
  rlTXElock(context, kTxeShare, kTxeRecordCreate);
  const int32_t dbkey = insertFragment(context, area, record, 0);
  rlTXEunlock(context);
  return dbkey;
}

int rmRecordRead(DsmContext* context, int area, int32_t dbkey, std::span<uint8_t> out) {
  return readFrom(context, area, dbkey, out, static_cast<int64_t>(out.size()), 0);
}

namespace {

// The short exclusive RGET lock {area, dbkey} that keeps readers off a
// record while its bytes change; released at the end of the scope.
class RgetExclusive {
 public:
  RgetExclusive(DsmContext* context, int area, int32_t dbkey) : context_(context), key_{area, dbkey} {
    status_ = lkLockAndWait(context, &key_, kLockX);
  }
  ~RgetExclusive() {
    // Released only if the constructor obtained the lock.
    if (status_ == 0) lkReleaseKind3(context_, &key_);
  }
  int status() const { return status_; }
  RgetExclusive(const RgetExclusive&) = delete;
  RgetExclusive& operator=(const RgetExclusive&) = delete;

 private:
  DsmContext* context_;
  LockKey key_;
  int status_ = 0;
};

}  // namespace

int rmRecordUpdate(DsmContext* context, int area, int32_t dbkey, std::span<const uint8_t> record, int noteFlag) {
  count(context, kActRecordsUpdated);
  // Taken before the txe lock and the block, so that a wait for it holds neither.
  const RgetExclusive rget(context, area, dbkey);
  if (rget.status() != 0) return rget.status();
  if (record.size() > kRmRecordMax) return kRmErrTooLong;
  rlTXElock(context, kTxeShare, kTxeRecordUpdate);
  Slot s;
  if (!rmLocate(context, area, dbkey, kBmExclusive, &s) || !firstFragment(s)) return notFound(context, s, dbkey);
  checkSuccessor(s);
  nextOperation(context);
  const int length = static_cast<int>(record.size());
  // An unsplit record may change in place if its new length fits in the free space plus its own:
  // with 50 bytes free and 120 occupied, up to 168 bytes.
  if (s.loc.next == 0 && length + 2 <= s.free() + s.loc.space) {
    // The change list moves into the note rather than being copied.
    Note note = noteRmChange(s.loc.slot, s.loc.length, length, {});
    note.data = rmDiff(s.bytes(), record);
    noteSetU8(note, 27, operation(context));
    if (noteFlag != 0) setFlags(note, kNoteRedo);
    rlWriteNote(context, note, s.buffer);
    checkChain(s);
    s.release();
  } else {
    if (context->user->txeMode == kTxeShare) rlTXElock(context, kTxeUpdate, kTxeRecordUpdate);
    // The new first fragment goes into the same slot, so the record keeps its dbkey however far
    // the rest moves.
    deleteFragment(s);
    writeFragment(s, record, 0);
  }
  rlTXEunlock(context);
  return 0;
}

int rmRecordDelete(DsmContext* context, int table, int32_t dbkey, const char* lockName) {
  int32_t area = 0;
  if (const int status = omIdToArea(context, kOmTable, table, &area); status != 0) return status;
  if (context->environment->readOnly) return kRmErrStop;
  // This lock is keyed by table and dbkey, the RGET lock below by area and dbkey, so the two do
  // not stand in for each other.
  const LockKey record{table, dbkey};
  if (const int status = lkRequestAndWait(context, &record, kLockX, lockName); status != 0) return status;
  int result = 0;
  {
    const RgetExclusive rget(context, area, dbkey);
    if (rget.status() != 0) return rget.status();
    count(context, kActRecordsDeleted);
    result = rmDeleteLocked(context, area, dbkey);
  }
  // The record's locks stay as purge locks; the own one until the
  // transaction's end.
  lkPurgeLock(context, &record);
  lkRecordRelease(context, &record);
  return result;
}

// Expects the caller to hold the record's locks. The slot is refilled with a placeholder, so the
// dbkey is not reused while the deleting transaction runs; writeFragment also deletes the old
// tail, which s.loc.next still names.
int rmDeleteLocked(DsmContext* context, int area, int32_t dbkey) {
  rlTXElock(context, kTxeUpdate, kTxeRecordDelete);
  Slot s;
  if (!rmLocate(context, area, dbkey, kBmExclusive, &s) || !firstFragment(s)) return notFound(context, s, dbkey);
  checkSuccessor(s);
  nextOperation(context);
  deleteFragment(s);
  uint8_t placeholder[kRmHoldLength];
  // reclaimHolds reads this number back, in the same byte order, to learn whether the transaction
  // has ended.
  putU32BE(placeholder, static_cast<uint32_t>(context->user->transaction));
  writeFragment(s, placeholder, s.g.holdFlag);
  rlTXEunlock(context);
  return 0;
}

// Puts a record back at a given dbkey, whether the slot is empty, holds a placeholder or holds a
// record's first fragment. A continuation fragment is refused, since overwriting it would cut
// another record's chain.
int rmRecordRestore(DsmContext* context, int area, int32_t dbkey, std::span<const uint8_t> record) {
  if (record.size() > kRmRecordMax) return kRmErrTooLong;
  rlTXElock(context, kTxeUpdate, kTxeRecordUpdate);
  Slot s;
  if (!rmLocate(context, area, dbkey, kBmExclusive, &s) || s.image[kBhType] != kBlockRm ||
      (s.found && s.loc.continuation != 0)) {
    s.release();
    rlTXEunlock(context);
    return kRmNotFound;
  }
  nextOperation(context);
  if (s.found) {
    checkSuccessor(s);
    deleteFragment(s);
    // A placeholder has no successor of its own.
    if (s.hold()) s.loc.next = 0;
  }
  writeFragment(s, record, 0);
  rlTXEunlock(context);
  return 0;
}
