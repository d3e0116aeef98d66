/*
 * Builds and writes the recovery notes for splitting an index block and for freeing one, moving
 * the block off or onto the area's free chain as part of the same operation. Both functions build
 * their note from the block's image before any note is written.
 */
#include "devevoza/dbmgr/ix/index_notes.h"

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/format/block_notes.h"
#include "devevoza/dbmgr/format/index_block.h"
#include "devevoza/dbmgr/ix/index_statistics.h"
#include "devevoza/dbmgr/rl/block_chains.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/support/byte_order.h"

namespace {

ConstBlockImage imageOf(DsmContext* context, int area, BufferControl* buffer) {
  return {bmBlockAddress(context, buffer), static_cast<size_t>(bkAreaDescriptor(context, area)->blockSize)};
}

}  // namespace

int32_t cxSplitNote(DsmContext* context, int area, BufferControl* old, int offset, BufferControl** made) {
  Note split;
  // A negative status returns before anything is logged or a block is taken, leaving `made` unset.
  if (const int status = noteCxSplit(imageOf(context, area, old), offset, &split); status < 0) return status;
  // Both halves carry the same split data and differ only in type: the first goes to the old
  // block, the second to the new one.
  Note second = split;
  second.bytes[kNhType] = kRlCxSp2;
  rlWriteNote(context, split, old);
  *made = bkFreeChainRemove(context, area, kBlockIndex, kFreeChain);
  rlWriteNote(context, second, *made);
  return static_cast<int32_t>(bkDbkey(imageOf(context, area, *made)));
}

int cxDeleteBlockNote(DsmContext* context, BufferControl* buffer, int flags, int32_t dbkey) {
  const int area = buffer->area;
  const ConstBlockImage b = imageOf(context, area, buffer);
  // A block on the index-delete chain is not freed here, yet the caller still gets 0.
  if (b[kBhChain] == kIndexDeleteChain) return 0;
  cxCountIndex(context, ixIndexNumber(b), kIxStatBlockFreed);
  Note image = noteIxBlockImage(kRlIxDblk, b);
  putU16BE(image.bytes.data() + kNhFlags, static_cast<uint16_t>(flags));
  // With dbkey 0 the field keeps what the note builder put there.
  if (dbkey != 0) noteSetU32(image, 20, static_cast<uint32_t>(dbkey));
  rlWriteNote(context, image, buffer);
  bkFreeChainAdd(context, buffer, kFreeChain);
  return 0;
}
