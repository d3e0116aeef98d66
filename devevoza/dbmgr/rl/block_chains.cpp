/*
 * Moves blocks on and off an area's singly linked chains, takes new blocks from above the
 * high-water mark, grows areas and edits fields of the master block. Apart from the master flag,
 * which is set in place, changes go out through write() as recovery notes. When a second block is
 * needed, a function reads the object block, releases it, locks that second block, locks the
 * object block again and compares; a mismatch starts another pass or ends the work. A buffer
 * passed in by the caller is not released here, so the caller still holds it afterwards.
 */
#include "devevoza/dbmgr/rl/block_chains.h"

#include <ctime>
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/rl/area_growth.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/rl/rl_messages.h"
#include "devevoza/dbmgr/rl/txe_lock.h"

namespace {

constexpr int kSchemaArea = 6;
constexpr int kMasterBlock = 1;
constexpr uint8_t kMasterFlagChanged = 0x20;

// A lock and a view of the block's bytes in the buffer pool. Nothing is released by a destructor,
// so every path has to call release(); a null buffer means that no lock was obtained.
struct Locked {
  DsmContext* context;
  BufferControl* buffer;
  BlockImage image;
};

Locked lockBlock(DsmContext* context, int area, int32_t dbkey, int mode = kBmExclusive, int wait = 1) {
  BufferControl* buffer = bmLockBuffer(context, area, dbkey, mode, wait);
  if (buffer == nullptr) return {context, nullptr, {}};
  return {context, buffer, {bmBlockAddress(context, buffer), bkAreaDescriptor(context, area)->blockSize}};
}

// The image is a view, not a copy: a value needed after a note has changed the block must be read
// out first.
BlockImage imageOf(DsmContext* context, BufferControl* buffer) {
  return {bmBlockAddress(context, buffer), bkAreaDescriptor(context, bmBufferArea(context, buffer))->blockSize};
}

Locked lockObjectBlock(DsmContext* context, int area) {
  return lockBlock(context, area, bkBlockDbkey(context, area, kObjectBlockNumber));
}

// The master block under a share lock.
Locked lockMasterBlock(DsmContext* context) {
  return lockBlock(context, kSchemaArea, bkBlockDbkey(context, kSchemaArea, kMasterBlock), kBmShare);
}

void release(const Locked& locked) {
  if (locked.buffer != nullptr) bmReleaseBuffer(locked.context, locked.buffer);
}

uint32_t dbkeyOf(ConstBlockImage image) { return loadLE32(image.data() + kBhDbkey); }
uint32_t nextOf(ConstBlockImage image) { return loadLE32(image.data() + kBhNext); }
uint32_t obHighWater(ConstBlockImage object) { return loadLE32(object.data() + kObHwm); }
uint32_t obTotal(ConstBlockImage object) { return loadLE32(object.data() + kObTotal); }

// A user holding the transaction-end lock in share mode raises it before a
// chain's first note, so that no commit falls between the block's note and
// the object block's.
void raiseTxe(DsmContext* context) {
  // A user in any other mode keeps it unchanged, so a second call after the raise does nothing.
  if (context->user->txeMode == kTxeShare) rlTXElock(context, kTxeUpdate, kTxeMisc);
}

void write(DsmContext* context, Note note, BufferControl* buffer) { rlWriteNote(context, note, buffer); }

// Each pair is a byte offset in the note and the value stored there. The length counts the whole
// note: two fields at 20 and 24 end at 28.
Note noteU32s(uint8_t type, int length, std::initializer_list<std::pair<int, uint32_t>> fields) {
  Note note = noteMake(type, kNoteRedo, length);
  for (const auto& [offset, value] : fields) noteSetU32(note, offset, value);
  return note;
}

Note noteNext(uint32_t oldNext, uint32_t newNext) { return noteU32s(kRlBk2Eb, 28, {{20, oldNext}, {24, newNext}}); }

[[noreturn]] void readOnlyChange(DsmContext* context) { dbFatalMessage(context, kMsgReadOnlyChange); }

}  // namespace

// The block number is shifted past the record bits: block 3 with 5 record bits gives 96. With no
// descriptor the shift is 0 and the block number itself comes back.
int32_t bkBlockDbkey(DsmContext* context, int area, int64_t block) {
  const AreaDescriptor* descriptor = bkAreaDescriptor(context, area);
  return static_cast<int32_t>(block << (descriptor ? descriptor->recordBits : 0));
}

void bkFreeChainAdd(DsmContext* context, BufferControl* buffer, int chain) {
  const int area = bmBufferArea(context, buffer);
  const BlockImage block = imageOf(context, buffer);
  const Locked object = lockObjectBlock(context, area);
  raiseTxe(context);
  const uint8_t type = block[kBhType];
  // The old head goes into both notes: it becomes the block's successor while the block becomes
  // the new head.
  const uint32_t oldHead = obChainHead(object.image, chain);
  write(context, noteBkFab(oldHead, static_cast<uint8_t>(chain), chain == kFreeChain ? kBlockFree : type, type),
        buffer);
  write(context, noteBkFam(chain, dbkeyOf(block), oldHead), object.buffer);
  release(object);
}

// The returned buffer is still locked and the caller must release it. An empty record chain is
// fatal here, not a null result, so callers ask for that chain only when it has a block.
BufferControl* bkFreeChainRemove(DsmContext* context, int area, uint8_t newType, int chain) {
  const AreaDescriptor* descriptor = bkAreaDescriptor(context, area);
  Locked head{};
  Locked object{};
  for (;;) {
    // The descriptor's copy of the head answers the empty case without locking the object block.
    if (chain == kIndexDeleteChain && descriptor->chainHeads[kIndexDeleteChain] == 0) return nullptr;
    object = lockObjectBlock(context, area);
    const uint32_t first = obChainHead(object.image, chain);
    if (chain == kFreeChain && first == 0) {
      // The object block stays locked from reading the mark until bkMakeBlock has raised it, so
      // two users cannot be given the same new block. With mark and total both 64, the area grows
      // first and block 65 is made.
      if (obHighWater(object.image) == obTotal(object.image)) bkAreaExtend(context, area, object.buffer);
      raiseTxe(context);
      const int32_t made = bkBlockDbkey(context, area, obHighWater(object.image) + 1);
      BufferControl* block = bkMakeBlock(context, area, made, object.buffer, newType);
      release(object);
      return block;
    }
    const uint32_t count = obChainCount(object.image, chain);
    // Released before the head is locked, because the order is chain block first, object block
    // second; holding it here could deadlock with a user coming the other way.
    release(object);
    if (first == 0) {
      // A head of 0 is acceptable only for the index-delete chain, and only if its count is 0 as
      // well.
      if (count != 0 || chain != kIndexDeleteChain) dbFatalMessage(context, kMsgChainHeadMissing, {{chain}});
      return nullptr;
    }
    // The wait argument is 0 for the index-delete chain, so a busy head gives null at once; the
    // other chains wait.
    head = lockBlock(context, area, static_cast<int32_t>(first), kBmExclusive, chain != kIndexDeleteChain);
    if (head.buffer == nullptr) return nullptr;
    object = lockObjectBlock(context, area);
    // Another user may have taken or replaced the head while the object block was unlocked; then
    // both locks go and the search starts over.
    if (obChainHead(object.image, chain) == first) break;
    release(object);
    release(head);
  }
  raiseTxe(context);
  const uint32_t next = nextOf(head.image);
  write(context, noteBkFrm(chain, dbkeyOf(head.image), next), object.buffer);
  write(context, noteBkFrb(next, head.image[kBhChain], head.image[kBhType], newType), head.buffer);
  release(object);
  return head.buffer;
}

// Takes the block off only when it is the head. Links run forward only and no predecessor is
// searched for, so a block further down stays on the chain.
void bkRmChainUnlink(DsmContext* context, BufferControl* buffer) {
  const BlockImage block = imageOf(context, buffer);
  if (block[kBhChain] != kRecordChain) return;
  const Locked object = lockObjectBlock(context, bmBufferArea(context, buffer));
  if (obChainHead(object.image, kRecordChain) == dbkeyOf(block)) {
    raiseTxe(context);
    write(context, noteBkFrm(kRecordChain, dbkeyOf(block), nextOf(block)), object.buffer);
    write(context, noteBkFrb(nextOf(block), kRecordChain, kBlockRm, kBlockRm), buffer);
  }
  release(object);
}

// For a chain A, B, C with A passed in, the head becomes B, C points to A, and A ends the chain
// with next 0. Nothing happens if the block is not the head or is already the bottom.
void bkChainHeadToBottom(DsmContext* context, BufferControl* buffer) {
  const int area = bmBufferArea(context, buffer);
  const BlockImage block = imageOf(context, buffer);
  const uint32_t me = dbkeyOf(block);
  Locked bottom{};
  Locked object{};
  for (;;) {
    object = lockObjectBlock(context, area);
    const uint32_t last = obChainBottom(object.image, kRecordChain);
    const bool moves = obChainHead(object.image, kRecordChain) == me && last != me;
    release(object);
    if (!moves) return;
    bottom = lockBlock(context, area, static_cast<int32_t>(last));
    object = lockObjectBlock(context, area);
    // Losing the head position ends the work, while a changed bottom alone only calls for another
    // pass with the new one.
    const bool headKept = obChainHead(object.image, kRecordChain) == me;
    if (headKept && obChainBottom(object.image, kRecordChain) == last) break;
    release(object);
    release(bottom);
    if (!headKept) return;
  }
  raiseTxe(context);
  // Read before the notes, since the block's own note sets its next to 0.
  const uint32_t next = nextOf(block);
  write(context, noteU32s(kRlBk2Em, 32, {{20, me}, {24, next}, {28, dbkeyOf(bottom.image)}}), object.buffer);
  write(context, noteNext(next, 0), buffer);
  write(context, noteNext(0, me), bottom.buffer);
  release(bottom);
  release(object);
}

void bkChainToBottom(DsmContext* context, BufferControl* buffer) {
  const int area = bmBufferArea(context, buffer);
  const BlockImage block = imageOf(context, buffer);
  if (block[kBhChain] != kChainNone) dbFatalMessage(context, kMsgAlreadyOnChain, {{int{block[kBhChain]}}});
  // Index blocks go to the index-delete chain, and blocks of any other type to the record chain.
  const int chain = block[kBhType] == kBlockIndex ? kIndexDeleteChain : kRecordChain;
  Locked bottom{};
  Locked object{};
  for (;;) {
    object = lockObjectBlock(context, area);
    const uint32_t last = obChainBottom(object.image, chain);
    // On an empty chain the loop ends with the object block locked and no bottom, so no
    // predecessor is linked and the old bottom is logged as 0.
    if (last == 0) break;
    release(object);
    bottom = lockBlock(context, area, static_cast<int32_t>(last));
    object = lockObjectBlock(context, area);
    if (obChainBottom(object.image, chain) == last) break;
    release(object);
    release(bottom);
    // Cleared because the next pass may find the chain empty; a stale buffer would then be written
    // to and released a second time.
    bottom = {};
  }
  raiseTxe(context);
  const uint32_t me = dbkeyOf(block);
  Note appended = noteMake(kRlBkBbot, kNoteRedo, 24);
  noteSetU8(appended, 20, block[kBhType]);
  write(context, appended, buffer);
  const uint32_t oldBottom = bottom.buffer ? dbkeyOf(bottom.image) : 0;
  write(context, noteU32s(kRlBkMbot, 32, {{20, me}, {24, oldBottom}, {28, static_cast<uint32_t>(chain)}}),
        object.buffer);
  if (bottom.buffer != nullptr) write(context, noteNext(0, me), bottom.buffer);
  release(bottom);
  release(object);
}

void bkAreaExtend(DsmContext* context, int area, BufferControl* objectBlock) {
  const int added = rlAreaGrow(context, area, 0);
  if (added <= 0) dbFatalMessage(context, kMsgAreaCannotGrow, {{area}});
  // The note carries the new total, not the increase: 1000 blocks grown by 64 are logged as 1064.
  const uint32_t total = obTotal(imageOf(context, objectBlock)) + static_cast<uint32_t>(added);
  write(context, noteU32s(kRlXtdb, 24, {{20, total}}), objectBlock);
}

// The caller must hold the object block locked, as its mark is raised here. The new block comes
// back locked.
BufferControl* bkMakeBlock(DsmContext* context, int area, int32_t dbkey, BufferControl* objectBlock, uint8_t type) {
  BufferControl* block = bmLockBuffer(context, area, dbkey, kBmMake, 1);
  write(context, noteBkMake(static_cast<uint32_t>(area), static_cast<uint32_t>(dbkey)), nullptr);
  write(context, noteBkFormat(type), block);
  const AreaDescriptor* descriptor = bkAreaDescriptor(context, area);
  // Shifting the dbkey back down undoes bkBlockDbkey and gives the block number, which becomes the
  // new mark.
  write(context, noteBkHwm(static_cast<uint32_t>(dbkey) >> descriptor->recordBits), objectBlock);
  return block;
}

void bkReplaceBytes(DsmContext* context, BufferControl* buffer, int offset, std::span<const uint8_t> bytes) {
  // 22 bytes are counted on top of the data, so 233 bytes is the longest replacement and 234 is
  // fatal.
  if (bytes.size() + 22 > 255) dbFatalMessage(context, kMsgReplaceTooLong, {{static_cast<int>(bytes.size() + 22)}});
  const BlockImage block = imageOf(context, buffer);
  if (offset < 0 || offset + bytes.size() > block.size()) dbFatalMessage(context, kMsgReplaceTooLong, {{offset}});
  write(context, noteBkReplace(offset, block.subspan(static_cast<size_t>(offset), bytes.size()), bytes), buffer);
}

void bkMasterBlockUpdate(DsmContext* context, uint32_t value) {
  if (context->environment->readOnly) readOnlyChange(context);
  const Locked master = lockMasterBlock(context);
  uint8_t bytes[4];
  storeLE32(bytes, value);
  bkReplaceBytes(context, master.buffer, kMbControlValue, bytes);
  release(master);
  bmFlushAll(context, 1);
}

int bkMasterFlagSet(DsmContext* context) {
  if (!context->environment->singleUser) return 1;
  const Locked master = lockMasterBlock(context);
  const bool set = (master.image[kMbFlags] & kMasterFlagChanged) != 0;
  if (!set) master.image[kMbFlags] |= kMasterFlagChanged;
  release(master);
  // An already set flag needs no flush; only a newly set one is written out, after the lock is
  // released.
  if (set) return 2;
  bmFlushMasterBlock(context);
  return 0;
}

int dbSchemaStampGet(DsmContext* context, uint32_t* stamp) {
  if (context->environment->readOnly) readOnlyChange(context);
  const Locked master = lockMasterBlock(context);
  *stamp = loadLE32(master.image.data() + kMbSchemaStamp);
  release(master);
  return 0;
}

void dbSchemaStampPut(DsmContext* context) {
  if (context->environment->readOnly) readOnlyChange(context);
  const Locked master = lockMasterBlock(context);
  const uint32_t stored = loadLE32(master.image.data() + kMbSchemaStamp);
  uint32_t stamp = static_cast<uint32_t>(std::time(nullptr));
  // Keeps the stamp rising even when two changes fall in one second or the clock was set back:
  // stored 1000 with the clock at 990 gives 1001.
  if (stored >= stamp) stamp = stored + 1;
  uint8_t bytes[4];
  storeLE32(bytes, stamp);
  bkReplaceBytes(context, master.buffer, kMbSchemaStamp, bytes);
  release(master);
}
