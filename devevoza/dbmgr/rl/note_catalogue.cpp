#include "devevoza/dbmgr/rl/note_catalogue.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/block/extent_growth.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/support/byte_order.h"
#include "devevoza/support/dbut_files.h"
#include "devevoza/dbmgr/rl/area_growth.h"
#include "devevoza/dbmgr/rl/ready_table.h"
#include "devevoza/dbmgr/rl/rl_messages.h"
#include "devevoza/dbmgr/rl/tl_log.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/rl/xa_table.h"
#include "devevoza/dbmgr/seq/sequence_manager.h"

namespace {

uint32_t headerArea(const Note& note) { return static_cast<uint32_t>(getU32BE(note.bytes.data() + kNhArea)); }
uint32_t headerDbkey(const Note& note) { return static_cast<uint32_t>(getU32BE(note.bytes.data() + kNhDbkey)); }

AreaDescriptor* noteArea(DsmContext* context, const Note& note) {
  return bkAreaDescriptor(context, static_cast<int>(headerArea(note)));
}

// A note that does not fit the block it names: the block (or the note) is
// damaged, and going on would spread the damage.
[[noreturn]] void damaged(DsmContext* context, const Note& note, int check) {
  rlDamagedBlock(context, static_cast<int>(headerArea(note)), headerDbkey(note), note.type(), check);
}

// The area descriptor mirrors the object block's chain heads and counts and
// its high-water mark; every note applied to the object block refreshes it.
void mirrorObjectBlock(AreaDescriptor* area, ConstBlockImage block) {
  if (area == nullptr || block[kBhType] != kBlockObject) return;
  for (int c = 0; c < 3; ++c) {
    area->chainHeads[c] = obChainHead(block, c);
    area->chainCounts[c] = obChainCount(block, c);
  }
  area->highWater = static_cast<int32_t>(loadLE32(block.data() + kObHwm));
}

void blockRoutine(DsmContext* context, const Note& note, BlockImage block, bool redo) {
  if (block.empty()) damaged(context, note, kCheckNoteField);
  AreaDescriptor* area = noteArea(context, note);
  const int bits = area ? area->recordBits : 0;
  const int status = redo ? noteRedo(note, block, bits) : noteUndo(note, block, bits);
  if (status < 0) damaged(context, note, -status);
  mirrorObjectBlock(area, block);
}

void blockRedo(DsmContext* context, const Note& note, BlockImage block) { blockRoutine(context, note, block, true); }
void blockUndo(DsmContext* context, const Note& note, BlockImage block) { blockRoutine(context, note, block, false); }

// RL_BKMAKE is written without a block: its redo reads the block without its
// old contents, makes it an empty block and marks it changed by no note.
void bkMakeRedo(DsmContext* context, const Note& note, BlockImage) {
  const int area = static_cast<int>(loadLE32(note.bytes.data() + 20));
  const auto dbkey = static_cast<int32_t>(loadLE32(note.bytes.data() + 24));
  const AreaDescriptor* descriptor = bkAreaDescriptor(context, area);
  if (descriptor == nullptr) damaged(context, note, kCheckNoteField);
  BufferControl* buffer = bmLockBuffer(context, area, dbkey, kBmMake, 1);
  const BlockImage image(bmBlockAddress(context, buffer), descriptor->blockSize);
  if (const int status = noteRedo(note, image, descriptor->recordBits); status < 0) damaged(context, note, -status);
  bmMarkModified(context, buffer, 0);
  bmReleaseBuffer(context, buffer);
}

// RL_XTDB on the object block: the area holds at least the note's total.
void extendRedo(DsmContext* context, const Note& note, BlockImage block) {
  if (block.size() < static_cast<size_t>(kObHwm) || note.bytes.size() < 24) damaged(context, note, kCheckNoteField);
  const int area = static_cast<int>(headerArea(note));
  const int64_t wanted = loadLE32(note.bytes.data() + 20);
  const int64_t held = bkAreaExtentsSize(context, area);
  if (wanted > held && rlAreaGrow(context, area, static_cast<int>(wanted - held)) < wanted - held) {
    dbFatalMessage(context, kMsgAreaCannotGrow, {{area}});
  }
  const int64_t total = bkAreaExtentsSize(context, area);
  storeLE32(block.data() + kObTotal, static_cast<uint32_t>(total));
  if (AreaDescriptor* descriptor = noteArea(context, note)) {
    descriptor->firstDbkeyBeyond = static_cast<int32_t>((total + 1) << descriptor->recordBits);
  }
}

// RL_BKWRITE_OBJECT_BLOCK on the area's object block: its total and its
// high-water mark as the note gives them, mirrored in the descriptor.
void bkWriteObjectBlockDo(DsmContext* context, const Note& note, BlockImage block) {
  if (block.size() < static_cast<size_t>(kObHwm) + 4 || note.bytes.size() < 32) damaged(context, note, kCheckNoteField);
  const uint32_t total = loadLE32(note.bytes.data() + 24);
  const uint32_t highWater = loadLE32(note.bytes.data() + 28);
  storeLE32(block.data() + kObTotal, total);
  storeLE32(block.data() + kObHwm, highWater);
  if (AreaDescriptor* descriptor = noteArea(context, note)) {
    descriptor->firstDbkeyBeyond = static_cast<int32_t>((int64_t{total} + 1) << descriptor->recordBits);
    descriptor->highWater = static_cast<int32_t>(highWater);
  }
}

// RL_BKAREA_ADD: a descriptor for the area, room for one extent, entered
// in the area table unless the area has one already; its extents come with
// RL_BKEXTENT_CREATE.
void bkAreaAddDo(DsmContext* context, const Note& note, BlockImage) {
  if (note.bytes.size() < 34) damaged(context, note, kCheckNoteField);
  const uint32_t number = loadLE32(note.bytes.data() + 20);
  if (bkAreaDescriptor(context, static_cast<int>(number)) != nullptr) return;
  uint32_t* table = context->environment->areaTable;
  auto* descriptor = table == nullptr || number >= table[0]
                         ? nullptr
                         : static_cast<AreaDescriptor*>(
                               stGetZeroedEx(context, bkSharedPool(context), areaDescriptorBytes(1), 0));
  if (descriptor == nullptr) dbFatalMessage(context, kMsgAreaNoDescriptor, {{int64_t{number}}});
  descriptor->number = number;
  descriptor->blockSize = loadLE32(note.bytes.data() + 24);
  descriptor->type = loadLE32(note.bytes.data() + 28);
  descriptor->recordBits = loadLE16(note.bytes.data() + 32);
  descriptor->extentCount = 0;
  table[1 + number] = stSharedPointer(context, descriptor);
}

// RL_BKAREA_DELETE: the area's descriptor freed and its entry cleared.
void bkAreaRemoveDo(DsmContext* context, const Note& note, BlockImage) {
  if (note.bytes.size() < 24) damaged(context, note, kCheckNoteField);
  const uint32_t number = loadLE32(note.bytes.data() + 20);
  AreaDescriptor* descriptor = bkAreaDescriptor(context, static_cast<int>(number));
  if (descriptor == nullptr) return;
  context->environment->areaTable[1 + number] = 0;
  stFree(context, bkSharedPool(context), descriptor);
}

// A descriptor of the area with room for one more extent and a names block
// holding every path, the new one last; the old descriptor and names freed
// and the new descriptor entered in the area table. Null when the pool is
// exhausted (after the fatal message's log line).
AreaDescriptor* descriptorWithNewExtent(DsmContext* context, AreaDescriptor* old, const std::string& path) {
  StoragePool* pool = bkSharedPool(context);
  const uint32_t n = old->extentCount;
  auto* grown = static_cast<AreaDescriptor*>(stGetZeroedEx(context, pool, areaDescriptorBytes(n + 1), 0));
  if (grown == nullptr) dbFatalMessage(context, kMsgExtentNoDescriptor, {{int64_t{old->number}}});
  size_t namesBytes = path.size() + 1;
  for (uint32_t i = 0; i < n; ++i) namesBytes += std::strlen(bkExtentPath(context, old->extents() + i)) + 1;
  auto* names = static_cast<char*>(stGetZeroedEx(context, pool, namesBytes, 0));
  if (names == nullptr) {
    stFree(context, pool, grown);
    dbFatalMessage(context, kMsgExtentNoNames, {{int64_t{old->number}}});
  }
  // The names of an area's extents share one block, the first extent's.
  void* oldNames = n > 0 && old->extents()->name != 0 ? stAddress(context, old->extents()->name) : nullptr;
  std::memcpy(grown, old, areaDescriptorBytes(n));
  for (uint32_t i = 0; i <= n; ++i) {
    ExtentDescriptor* extent = grown->extents() + i;
    const char* name = i < n ? bkExtentPath(context, old->extents() + i) : path.c_str();
    const size_t bytes = std::strlen(name) + 1;
    std::memcpy(names, name, bytes);
    extent->name = stSharedPointer(context, names);
    extent->self = stSharedPointer(context, extent);
    names += bytes;
  }
  if (oldNames != nullptr) stFree(context, pool, oldNames);
  stFree(context, pool, old);
  context->environment->areaTable[1 + grown->number] = stSharedPointer(context, grown);
  return grown;
}

// RL_BKEXTENT_CREATE: extent k of the area, made when the area has fewer
// (its record added to a grown descriptor, buffers of the area mapped
// again), then its file created or checked and grown to the note's size.
void bkExtentCreateDo(DsmContext* context, const Note& note, BlockImage) {
  if (note.bytes.size() < 37) damaged(context, note, kCheckNoteField);
  const int number = static_cast<int>(loadLE32(note.bytes.data() + 20));
  const uint32_t k = loadLE32(note.bytes.data() + 28);
  const uint8_t flags = note.bytes[36];
  AreaDescriptor* area = bkAreaDescriptor(context, number);
  if (area == nullptr || k == 0 || k > area->extentCount + 1 || flags == 0) damaged(context, note, kCheckNoteField);
  const bool isNew = k > area->extentCount;
  if (isNew) {
    const std::string path(note.data.begin(), std::find(note.data.begin(), note.data.end(), uint8_t{0}));
    if (path.empty()) damaged(context, note, kCheckNoteField);
    area = descriptorWithNewExtent(context, area, path);
    ExtentDescriptor* extent = area->extents() + area->extentCount;
    extent->flags = flags;
    extent->blockSize = static_cast<int32_t>(area->blockSize);
    extent->blockShift = bkLog2(area->blockSize);
    extent->size = 0;
    extent->start = 0;
    extent->fileSlot = bkExtentTableGrow(context, 1);
    if (extent->fileSlot == 0) dbFatalMessage(context, kMsgExtentNoDescriptor, {{int64_t{area->number}}});
    ++area->extentCount;
    bmRemapAreaBuffers(context, number);
  }
  ExtentDescriptor* extent = area->extents() + (k - 1);
  // The file is opened again to be checked: an extent already open here
  // gives up its buffered handle first rather than leaking it.
  if (ExtentFile* file = bkExtentFileOf(context, extent);
      file != nullptr && file->bufferedFd > 0 && file->bufferedFd != file->directFd) {
    dbut_utOsClose(file->bufferedFd);
    file->bufferedFd = 0;
  }
  uint32_t blocks = loadLE32(note.bytes.data() + 24);
  if (const int result = bkExtentCreateFile(context, extent, &blocks, static_cast<int>(k), area->recordBits);
      result != 0) {
    dbLogMessage(context, "%GThe extent %s of area %i cannot be opened to replay its creation (%i).",
                 {{bkExtentPath(context, extent), number, result}});
    dsmThrowFatal(context, 2, 2);
  }
  if (isNew) area->firstDbkeyBeyond += static_cast<int32_t>((int64_t{blocks} - 1) << area->recordBits);
}

// RL_BKWRITE_AREA_BLOCK carries no image of the area block to write.
void bkWriteAreaBlockDo(DsmContext* context, const Note&, BlockImage) {
  dbLogMessage(context, "%GbkWriteAreaBlockDo: Note not implemented.");
  dsmThrowFatal(context, 2, 2);
}

void obsolete(DsmContext* context, const Note& note, BlockImage) {
  dbFatalMessage(context, kMsgObsoleteNote, {{int{note.type()}}});
}

// The transaction, sequence, area, two-phase and XA notes are applied by
// their own managers; until a manager is part of the engine, a note of its
// kind stops the call rather than being passed over.
void notAvailable(DsmContext* context, const Note& note, BlockImage) {
  const std::string name = rlNoteCatalogue()[note.type()].name;
  dbLogMessage(context, "%GNote %s (type %d) has no routine in this engine.", {{name, int{note.type()}}});
  dsmThrowFatal(context, 2, 2);
}

constexpr NoteRoutine kNone = rlNoteNothing;
constexpr NoteRoutine kLater = notAvailable;

constexpr NoteCatalogueRow kRows[kNoteTypes] = {
    {"RL_NULL", kNone, kNone},
    {"RL_IXMSTR", blockRedo, blockUndo},
    {"RL_IXINS", obsolete, obsolete},
    {"RL_IXREM", obsolete, obsolete},
    {"RL_IXSP1", obsolete, obsolete},
    {"RL_IXSP2", obsolete, obsolete},
    {"RL_IXDBLK", blockRedo, blockUndo},
    {"RL_IXIBLK", blockRedo, blockUndo},
    {"RL_BKREPL", blockRedo, blockUndo},
    {"RL_BKFRM", blockRedo, blockUndo},
    {"RL_BKFRB", blockRedo, blockUndo},
    {"RL_BKFAM", blockRedo, blockUndo},
    {"RL_BKFAB", blockRedo, blockUndo},
    {"RL_INMEM", tmNoteInmemRedo, kNone},
    {"RL_TBGN", tmNoteBeginRedo, tmNoteEndRedo},
    {"RL_TEND", tmNoteEndRedo, tmNoteBeginRedo},
    {"RL_PUNDO", kNone, kNone},
    {"RL_PBKOUT", kNone, kNone},
    {"RL_PBKEND", kNone, kNone},
    {"RL_LRA", kNone, kNone},
    {"RL_IXGEN", kNone, kNone},
    {"RL_IXDEL", kNone, kNone},
    {"RL_IXFILC", kNone, kNone},
    {"RL_IXKIL", kNone, kNone},
    {"RL_IXUKL", kNone, kNone},
    {"RL_RMCR", blockRedo, blockUndo},
    {"RL_RMDEL", blockRedo, blockUndo},
    {"RL_JMP", kNone, kNone},
    {"RL_XTDB", extendRedo, kNone},
    {"RL_FILC", kNone, kNone},
    {"RL_LSTMOD", tmNoteLastModRedo, kNone},
    {"", kNone, kNone},
    {"RL_RMNXTF", blockRedo, blockUndo},
    {"RL_BK2EM", blockRedo, blockUndo},
    {"RL_BK2EB", blockRedo, blockUndo},
    {"RL_BKMBOT", blockRedo, blockUndo},
    {"RL_BKBBOT", blockRedo, blockUndo},
    {"RL_RMCHG", blockRedo, blockUndo},
    {"RL_RCOMM", tmNoteReadyRedo, kNone},
    {"RL_TABRT", tmNoteAbortRedo, kNone},
    {"RL_CTEND", tmNoteCoordinatorEndRedo, tmNoteBeginRedo},
    {"RL_RTEND", tmNoteEndRedo, tmNoteBeginRedo},
    {"RL_CXINS", blockRedo, blockUndo},
    {"RL_CXREM", blockRedo, blockUndo},
    {"RL_CXSP1", blockRedo, blockUndo},
    {"RL_CXSP2", blockRedo, blockUndo},
    {"RL_CXROOT", obsolete, obsolete},
    {"RL_AIEXT", kNone, kNone},
    {"RL_SEASN", seqNoteRedo, seqNoteUndoBlock},
    {"RL_SEINC", seqNoteRedo, kNone},
    {"RL_SESET", seqNoteRedo, seqNoteUndoBlock},
    {"RL_SEADD", seqNoteRedo, seqNoteUndoBlock},
    {"RL_SEDEL", seqNoteRedo, seqNoteUndoBlock},
    {"RL_SEUPD", seqNoteRedo, seqNoteUndoBlock},
    {"RL_RCTAB", tmNoteRctabRedo, kNone},
    {"RL_BKFORMAT", blockRedo, blockUndo},
    {"RL_BKMAKE", bkMakeRedo, kNone},
    {"RL_BKHWM", blockRedo, kNone},
    {"RL_BKAREA_ADD", bkAreaAddDo, bkAreaRemoveDo},
    {"RL_BKEXTENT_CREATE", bkExtentCreateDo, kNone},
    {"RL_BKWRITE_AREA_BLOCK", bkWriteAreaBlockDo, kNone},
    {"RL_BKWRITE_OBJECT_BLOCK", bkWriteObjectBlockDo, kNone},
    {"RL_TMSAVE", kNone, kNone},
    {"RL_OMCREATE", kNone, kNone},
    {"RL_OMUPDATE", kNone, kNone},
    {"RL_BKAREA_DELETE", bkAreaRemoveDo, bkAreaAddDo},
    {"RL_BKEXTENT_DELETE", kNone, kNone},
    {"RL_IDXBLOCK_COPY", blockRedo, blockUndo},
    {"RL_IDXBLOCK_UNCOPY", blockRedo, blockUndo},
    {"RL_CXCOMPACT_LEFT", kLater, kLater},
    {"RL_CXCOMPACT_RIGHT", kLater, kLater},
    {"RL_CXTEMPROOT", kNone, kNone},
    {"RL_TL_ON", rlTlOnApply, kNone},
    {"RL_GTBGN", tmNoteBeginRedo, tmNoteGlobalBeginUndo},
    {"RL_GXID", dbxaDoGlobalXid, dbxaUndoGlobalXid},
    {"RL_GEND", dbDoGlobalEnd, dbxaUndoEnd},
    {"RL_GJOIN", dbxaDoRestart, dbxaUndoRestart},
    {"RL_GRESUME", dbxaDoRestart, dbxaUndoRestart},
    {"RL_GSUSPEND", dbDoGlobalEnd, dbxaUndoEnd},
    {"RL_GPREP", dbxaDoGlobalPrep, dbxaUndoPrepare},
    {"RL_GTEND", tmNoteGlobalEndRedo, tmNoteGlobalEndUndo},
    {"RL_GTAB", dbxaTableRedo, kNone},
};

}  // namespace

void rlNoteNothing(DsmContext*, const Note&, BlockImage) {}

void rlDamagedBlock(DsmContext* context, int area, uint32_t dbkey, int type, int check) {
  ExtentDescriptor* extents = nullptr;
  const char* file = bkAreaDescriptorGet(context, area, &extents) == 0 ? bkExtentPath(context, extents) : "";
  dbFatalMessage(context, kMsgDamagedBlock, {{file, area, dbkey, type, bkCheckName(check)}});
}

std::span<const NoteCatalogueRow, kNoteTypes> rlNoteCatalogue() { return std::span<const NoteCatalogueRow, kNoteTypes>(kRows); }

const NoteCatalogueRow& rlNoteRow(DsmContext* context, int type) {
  if (type < 0 || type >= kNoteTypes) {
    dbLogMessage(context, "%GNote type %d is outside the catalogue.", {{type}});
    dsmThrowFatal(context, 2, 2);
  }
  return kRows[type];
}

void rlNoteRedo(DsmContext* context, const Note& note, BlockImage block) {
  if (note.bytes.size() < kNoteHeaderSize) damaged(context, note, kCheckNoteField);
  rlNoteRow(context, note.type()).redo(context, note, block);
}

void rlNoteUndo(DsmContext* context, const Note& note, BlockImage block) {
  if (note.bytes.size() < kNoteHeaderSize) damaged(context, note, kCheckNoteField);
  rlNoteRow(context, note.type()).undo(context, note, block);
}
