/*
 * Keeps a ring of blocks in the two-phase area that lists the numbers of committed transactions,
 * four bytes apiece. A control in shared memory holds the current block, the next free offset and
 * a single buffer; commits gather in that buffer's image under latch MTL_AIB. The image reaches
 * disk when the block is full, at a checkpoint or at the close, and the ring wraps to block 0
 * after its last block. tlOpen resumes at the place in the master block, which tlClose stores
 * there. Without a control, writing a commit, a checkpoint or a close does nothing.
 */
#include "devevoza/dbmgr/rl/tl_log.h"

#include <cstring>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_buffer.h"
#include "devevoza/dbmgr/block/block_messages.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/two_phase_block.h"
#include "devevoza/dbmgr/rl/ai_log.h"
#include "devevoza/dbmgr/rl/bi_internal.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/transaction_table.h"

namespace tllog {
namespace {

BufferControl* ringBuffer(DsmContext* context, const TlControl* c) {
  return static_cast<BufferControl*>(stAddress(context, c->buffer));
}

BlockImage ringImage(DsmContext* context, const TlControl* c) {
  return {static_cast<uint8_t*>(stAddress(context, ringBuffer(context, c)->image)), size_t{kTlBlockSize}};
}

// The ring has one image, so a read replaces what it held: commits not yet written out must be
// written before this is called.
void readRingBlock(DsmContext* context, TlControl* c, int32_t block) {
  BufferControl* buffer = ringBuffer(context, c);
  buffer->number = block;
  buffer->flags = 0;
  bkBlockToExtentOffset(context, buffer);
  bkRead(context, buffer);
}

// Image and offset are kept, so a partly filled block can be written at one checkpoint, filled
// further and written again in the same place.
void writeRingBlock(DsmContext* context, TlControl* c) {
  BufferControl* buffer = ringBuffer(context, c);
  buffer->number = c->block;
  bkBlockToExtentOffset(context, buffer);
  bkWrite(context, buffer, 0);
  buffer->flags = 0;
}

// The block the control stands in is started afresh.
void startRingBlock(DsmContext* context, TlControl* c, int32_t block) {
  c->block = block;
  c->offset = kTlHeader;
  const BlockImage image = ringImage(context, c);
  std::memset(image.data(), 0, image.size());
  tlBlockStart(image, static_cast<uint32_t>(block));
}

// Writes nothing. The image goes before the buffer, because its address is read from the buffer,
// and the shared pointer is cleared so that a later open starts anew.
void freeRingControl(DsmContext* context, TlControl* c) {
  StoragePool* pool = bkSharedPool(context);
  if (BufferControl* buffer = ringBuffer(context, c)) {
    stFree(context, pool, stAddress(context, buffer->image));
    stFree(context, pool, buffer);
  }
  stFree(context, pool, c);
  context->environment->control->tlControl = 0;
}

}  // namespace
}  // namespace tllog

using namespace tllog;

TlControl* tlControl(DsmContext* context) {
  const DbSharedControl* control = context->environment->control;
  return control == nullptr ? nullptr : static_cast<TlControl*>(stAddress(context, control->tlControl));
}

int tlOpen(DsmContext* context) {
  if (tlControl(context) != nullptr) return 0;
  return tlOpenAt(context, static_cast<int32_t>(bilog::masterU32(context, kMbTlBlock)),
                  static_cast<int32_t>(bilog::masterU32(context, kMbTlOffset)));
}

int tlOpenAt(DsmContext* context, int32_t block, int32_t offset) {
  if (tlControl(context) != nullptr) return 0;
  const AreaDescriptor* area = bkAreaDescriptor(context, kAreaTwoPhase);
  const int64_t blocks = area == nullptr || area->extentCount == 0 ? 0 : bkAreaExtentsSize(context, kAreaTwoPhase);
  if (blocks <= 0) return -1;
  // Offsets move in steps of 4, one number each. An offset equal to kTlBlockSize is valid and
  // means a full block: the next commit moves on. Offset 0 is also accepted and becomes kTlHeader
  // in tlPositionSet.
  if (block < 0 || block >= blocks || offset < 0 || offset > kTlBlockSize || offset % 4 != 0) return -1;
  StoragePool* pool = bkSharedPool(context);
  auto* c = static_cast<TlControl*>(stGetZeroedEx(context, pool, sizeof(TlControl), 0));
  auto* buffer = static_cast<BufferControl*>(stGetZeroedEx(context, pool, sizeof(BufferControl), 0));
  if (c == nullptr || buffer == nullptr) {
    stFree(context, pool, buffer);
    stFree(context, pool, c);
    return -1;
  }
  buffer->kind = kBlockKindTwoPhase;
  buffer->area = kAreaTwoPhase;
  bmLogBufferInit(context, buffer, kTlBlockSize);
  c->buffer = stSharedPointer(context, buffer);
  c->blocks = static_cast<int32_t>(blocks);
  // Must precede tlPositionSet, which finds the control through this pointer and would otherwise
  // return without reading the block.
  context->environment->control->tlControl = stSharedPointer(context, c);
  tlPositionSet(context, block, offset);
  // A written block must be the one asked for, in form.
  const BlockImage image = ringImage(context, c);
  // A zero first offset is taken as a block not yet written, and it passes without further checks.
  if (loadLE16(image.data() + kTlFirstOffset) != 0) {
    int fault = tlBlockHeaderFault(image);
    // Fault 3 is a header in good form that carries another block's number; it is tested only when
    // the form has no fault.
    if (fault == 0 && loadLE32(image.data() + kTlNumber) != static_cast<uint32_t>(block)) fault = 3;
    if (fault != 0) {
      dbMessageNumber(context, kMsgTlHeader, {{block, fault}});
      freeRingControl(context, c);
      return -1;
    }
  }
  return 0;
}

void tlPositionSet(DsmContext* context, int32_t block, int32_t offset) {
  TlControl* c = tlControl(context);
  if (c == nullptr) return;
  latchLock(context, MTL_AIB);
  readRingBlock(context, c, block);
  c->block = block;
  c->offset = offset == 0 ? kTlHeader : offset;
  latchUnlock(context, MTL_AIB);
}

void tlCheckpoint(DsmContext* context) {
  TlControl* c = tlControl(context);
  if (c == nullptr) return;
  latchLock(context, MTL_AIB);
  writeRingBlock(context, c);
  latchUnlock(context, MTL_AIB);
}

void tlClose(DsmContext* context) {
  TlControl* c = tlControl(context);
  if (c == nullptr) return;
  // The block goes out before the master block is changed to name the place in it, and both come
  // before the control is freed.
  writeRingBlock(context, c);
  const uint32_t block = static_cast<uint32_t>(c->block);
  const uint32_t offset = static_cast<uint32_t>(c->offset);
  bilog::masterChange(context, [&](uint8_t* m) {
    storeLE32(m + kMbTlBlock, block);
    storeLE32(m + kMbTlOffset, offset);
  });
  freeRingControl(context, c);
}

// Lets the ring go without writing: commits held only in the image are lost, and the master block
// keeps the place it had.
void tlDrop(DsmContext* context) {
  if (TlControl* c = tlControl(context)) freeRingControl(context, c);
}

void tlWriteCommit(DsmContext* context, uint32_t transaction) {
  TlControl* c = tlControl(context);
  if (c == nullptr) return;
  latchLock(context, MTL_AIB);
  if (c->offset >= kTlBlockSize) {
    // The full block names commits whose end notes must be on disk before
    // it is: the logs go first, with latch 11 let go meanwhile.
    latchUnlock(context, MTL_AIB);
    if (const BiLogMethods* log = rlBiLog(); log != nullptr && log->flushTo != nullptr) {
      latchLock(context, MTL_BIB);
      // The highest possible sequence asks for the whole log, since the block does not record
      // which notes its commits belong to.
      log->flushTo(context, UINT64_MAX);
      latchUnlock(context, MTL_BIB);
    }
    rlaiFlushAll(context);
    latchLock(context, MTL_AIB);
    // Tested again because another user may have moved the ring on while the latch was free;
    // without this, a freshly started block would be written and passed over.
    if (c->offset >= kTlBlockSize) {
      writeRingBlock(context, c);
      // In a ring of 8 blocks, block 7 is followed by block 0.
      startRingBlock(context, c, c->block + 1 >= c->blocks ? 0 : c->block + 1);
    }
  }
  const BlockImage image = ringImage(context, c);
  // With the offset at 100, the number fills bytes 100 to 103, and both the control's offset and
  // the block's used field become 104. The number is only in the image until the block is next
  // written.
  storeLE32(image.data() + c->offset, transaction);
  c->offset += 4;
  storeLE16(image.data() + kTlUsed, static_cast<uint16_t>(c->offset));
  latchUnlock(context, MTL_AIB);
}

// Enabling starts the ring at block 0. The master block is the note's own
// block: its fields are set in the image the note applies to.
void rlTlOnApply(DsmContext* context, const Note& note, BlockImage block) {
  if (note.bytes.size() < static_cast<size_t>(kTlOnNoteBytes) ||
      block.size() < static_cast<size_t>(kMbTlOffset + 4)) {
    rlDamagedBlock(context, kAreaSchema, 0, note.type(), kCheckNoteField);
  }
  if (note.bytes[kTlOnEnable] != 0) {
    const AreaDescriptor* area = bkAreaDescriptor(context, kAreaTwoPhase);
    if (area == nullptr || area->extentCount == 0) {
      dbMessageNumber(context, kMsgTlNoArea);
      dbLogMessage(context, "%g2phase commit not enabled");
    } else {
      // The open reads the place the master block names: the ring's start.
      storeLE32(block.data() + kMbTlBlock, 0);
      storeLE32(block.data() + kMbTlOffset, kTlHeader);
      // The place is passed in, not read back through tlOpen, as it has only just been set in the
      // note's image. A ring that is already open is kept and restarted at block 0.
      if (tlControl(context) == nullptr && tlOpenAt(context, 0, kTlHeader) != 0) {
        dbLogMessage(context, "%BCould not open tl sub-system");
        dbLogMessage(context, "%g2phase commit not enabled");
      } else {
        TlControl* c = tlControl(context);
        latchLock(context, MTL_AIB);
        startRingBlock(context, c, 0);
        writeRingBlock(context, c);
        latchUnlock(context, MTL_AIB);
        // Set only once block 0 is started and written; when the area is missing or the open
        // fails, this byte stays as it was.
        block[kMbTlEnabled] = 1;
      }
    }
  }
  // Mode and coordinator name are taken from the note whatever its enable byte says; with that
  // byte zero they are the only changes.
  block[kMbTlMode] = note.bytes[kTlOnMode];
  std::memcpy(block.data() + kMbCoordinator, note.bytes.data() + kTlOnNickname, kMbCoordinatorBytes);
}

void tmNoteCoordinatorEndRedo(DsmContext* context, const Note& note, BlockImage block) {
  tmNoteEndRedo(context, note, block);
  // The action is byte 40, so a note of 40 bytes or fewer has none and records nothing. Only a
  // commit enters the ring, after the transaction's end has been redone.
  if (note.bytes.size() > 40 && note.bytes[40] == kTmCommit) tlWriteCommit(context, loadLE32(note.bytes.data() + 20));
}
