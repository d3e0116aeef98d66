// The after-image log: its control and ring of buffers, the open of the
// current extent for writing (and of an extent file for reading), the byte
// writer that appends framed notes, the write-ahead write of its blocks,
// the extent switch with its stall or its turning after-imaging off, and
// the close that saves the position in the master block.
#include "devevoza/dbmgr/rl/ai_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_buffer.h"
#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/block/extent_growth.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/rl/ai_messages.h"
#include "devevoza/dbmgr/rl/bi_internal.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/rl/transaction_messages.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/support/byte_order.h"
#include "devevoza/support/dbut_files.h"
#include "devevoza/support/dbut_numbers.h"
#include "devevoza/support/process_hooks.h"

namespace ailog {
namespace {

// The control this process appends to, the environment it is the log of,
// and this process's staging of a run of blocks written at once.
AiControl* installed = nullptr;
DbEnvironment* installedEnvironment = nullptr;
std::vector<uint8_t> staging;
// Copied into the control's `flags` when createControl builds it, so a change made through
// rlaiOptionFlags reaches a log only at its next open; a control already built keeps the flags it
// has.
uint8_t optionFlags = 0;

// A read-mode extent: its file and first block.
struct ReadExtent {
  // -1 stands for no file; dropControl closes an open descriptor and puts the whole struct back to
  // this state.
  int fd = -1;
  std::string path;
  AiExtentHeader header;
};
ReadExtent reading;

// Blocks asked for at a time when rlaiExtentSwitch lets a growable extent grow instead of leaving
// it.
constexpr int kGrowBlocks = 64;
// Sleep between two looks at a next extent that is not empty yet; MTL_AIB is free during it.
constexpr uint32_t kStallMillis = 3000;
constexpr uint32_t kNapMillis = 500;
constexpr int kMinimumBuffers = 5;

uint32_t nowSeconds() { return static_cast<uint32_t>(rtHooks().clockSeconds()); }

AiControl& control() { return *installed; }

// The ring lives in shared memory and is kept as a shared pointer, so it is turned into this
// process's address at each use instead of being cached.
AiBuffer& bufferAt(DsmContext* context, AiControl& c, int index) {
  return static_cast<AiBuffer*>(stAddress(context, c.buffers))[index];
}
AiBuffer& currentBuffer(DsmContext* context, AiControl& c) { return bufferAt(context, c, c.current); }
BufferControl* controlOf(DsmContext* context, const AiBuffer& b) {
  return static_cast<BufferControl*>(stAddress(context, b.control));
}
uint8_t* imageOf(DsmContext* context, const AiBuffer& b) { return bmImageOf(context, controlOf(context, b)); }
BufferControl* spareOf(DsmContext* context, const AiControl& c) {
  return static_cast<BufferControl*>(stAddress(context, c.spare));
}
uint8_t* spareImage(DsmContext* context, const AiControl& c) { return bmImageOf(context, spareOf(context, c)); }

// Whether this process appends to the context's database's log.
bool writingFor(DsmContext* context) {
  return installed != nullptr && installed->state == kAiWriting && installedEnvironment == context->environment;
}

// Byte offset of the append point, counted from the start of block 0 of the extent with the block
// headers included. With 8192-byte blocks, block 3 and 100 bytes used, it is 3 * 8192 + 100 =
// 24676. rlaiPositionRestore takes the same number apart again.
uint64_t positionOf(const AiControl& c) { return static_cast<uint64_t>(c.block) * static_cast<uint64_t>(c.blockSize) + static_cast<uint64_t>(c.used); }

// The after-image areas that have extents, in area number order.
std::vector<int> aiAreas(DsmContext* context) {
  // An extent's number elsewhere (`extent`, kMbAiExtent, the RL_AIEXT note) is its place in this
  // list counted from 1, not its area number. table[0] is the exclusive upper bound of the
  // numbers, and area 0 is passed over.
  std::vector<int> out;
  const uint32_t* table = context->environment->areaTable;
  for (uint32_t number = 1; table != nullptr && number < table[0]; ++number) {
    const AreaDescriptor* d = bkAreaDescriptor(context, static_cast<int>(number));
    if (d != nullptr && d->type == kAreaTypeAfterImage && d->extentCount > 0) out.push_back(static_cast<int>(number));
  }
  return out;
}

// Only the first extent of the area counts: each after-image area is treated as one log extent.
// The shift turns the byte size into whole blocks.
int64_t extentBlocks(DsmContext* context, int area) {
  const AreaDescriptor* d = bkAreaDescriptor(context, area);
  const ExtentDescriptor* e = const_cast<AreaDescriptor*>(d)->extents();
  return e->size >> e->blockShift;
}

bool extentFixed(DsmContext* context, int area) {
  return (bkAreaDescriptor(context, area)->extents()->flags & kExtentFixed) != 0;
}

std::string extentName(DsmContext* context, int area) {
  const char* path = bkExtentPath(context, bkAreaDescriptor(context, area)->extents());
  return path ? path : "";
}

// Null when the shared pool has no room; createControl gives up then.
BufferControl* newBuffer(DsmContext* context, int blockSize) {
  auto* b = static_cast<BufferControl*>(stGetZeroedEx(context, bkSharedPool(context), sizeof(BufferControl), 0));
  if (b == nullptr) return nullptr;
  b->kind = kBlockKindAfterImage;
  bmLogBufferInit(context, b, blockSize);
  return b;
}

// Reads block `block` of `area` into the spare buffer.
uint8_t* readBlock(DsmContext* context, AiControl& c, int area, int64_t block) {
  BufferControl* spare = spareOf(context, c);
  spare->area = static_cast<uint16_t>(area);
  spare->number = static_cast<int32_t>(block);
  spare->flags = 0;
  bkRead(context, spare);
  return spareImage(context, c);
}

// Writes whatever the spare image holds at the moment, so the caller fills it first, by readBlock
// and a change in place or by copying a whole block into it.
void writeSpare(DsmContext* context, AiControl& c, int area, int64_t block) {
  BufferControl* spare = spareOf(context, c);
  spare->area = static_cast<uint16_t>(area);
  spare->number = static_cast<int32_t>(block);
  bkBlockToExtentOffset(context, spare);
  bkWrite(context, spare, 0);
  spare->flags = 0;
}

// Points every buffer of the ring at `area`.
void buffersToArea(DsmContext* context, AiControl& c, int area) {
  for (int i = 0; i < c.bufferCount; ++i) controlOf(context, bufferAt(context, c, i))->area = static_cast<uint16_t>(area);
}

// An empty block has its used count equal to its header length. The open time marks the block as
// belonging to the present use of the extent: extentStream stops at the first later block that
// carries another one. Block 0 has a longer header, which positionAt and switchInto put in
// themselves.
void formatBlock(AiControl& c, uint8_t* image) {
  std::memset(image, 0, static_cast<size_t>(c.blockSize));
  storeLE16(image + kAhHeaderLength, kAiBlockHeader);
  storeLE16(image + kAhUsed, kAiBlockHeader);
  storeLE32(image + kAhCounter, c.counter);
  storeLE32(image + kAhOpenTime, c.openTime);
}

// The dirty buffers, oldest first (with the current one when
// `withCurrent`), and the before-image sequence the last of their notes has.
struct DirtyRun {
  std::vector<int> indexes;
  std::vector<BufferControl*> run;
  uint64_t biSequence = 0;
};

DirtyRun dirtyRun(DsmContext* context, AiControl& c, bool withCurrent) {
  DirtyRun out;
  const int n = c.bufferCount;
  // The walk starts just after the current buffer, which is the oldest place of the ring, and ends
  // with the current one at k == n. With 5 buffers and current 2 the order is 3, 4, 0, 1, 2.
  for (int k = 1; k <= n; ++k) {
    const int index = (c.current + k) % n;
    const AiBuffer& b = bufferAt(context, c, index);
    if (!b.dirty || (index == c.current && !withCurrent)) continue;
    BufferControl* control = controlOf(context, b);
    // Dirty blocks are the ring's newest, one after another.
    if (!out.run.empty() && control->number != out.run.back()->number + 1) {
      bkAbnormalEndSet(context);
      dbFatalMessage(context, kMsgAiWriteOrder, {{out.run.back()->number, control->number}});
    }
    out.indexes.push_back(index);
    out.run.push_back(control);
    // The highest sequence of the run decides how far the before-image log must be forced before
    // any of these blocks may be written.
    out.biSequence = std::max(out.biSequence, b.biSequence);
  }
  return out;
}

// Whether the before-image log still lacks note `sequence` on disk.
bool biLacks(DsmContext* context, uint64_t sequence) {
  const BiControl* bi = rlBiControl();
  return sequence != 0 && context->environment->control->integrity != 0 && bi != nullptr && bi->onDisk < sequence;
}

// Writes the dirty buffers, oldest first (with the current one when
// `withCurrent`): the blocks follow one another in the extent, so they go
// in one transfer; the before-image log first holds every note in them.
// Latch 11 is left while the before-image log is forced, so another
// process may append meanwhile: the run is gathered again until the
// before-image log holds all of it.
void writeDirty(DsmContext* context, AiControl& c, bool withCurrent) {
  DirtyRun dirty = dirtyRun(context, c, withCurrent);
  while (!dirty.run.empty() && biLacks(context, dirty.biSequence)) {
    // MTL_AIB is given up before MTL_BIB is taken, so this path does not hold the two together.
    latchUnlock(context, MTL_AIB);
    latchLock(context, MTL_BIB);
    rlBiFlushTo(context, dirty.biSequence);
    latchUnlock(context, MTL_BIB);
    latchLock(context, MTL_AIB);
#ifndef NDEBUG
    if (biLacks(context, dirty.biSequence)) {
      bkAbnormalEndSet(context);
      dbFatalMessage(context, kMsgAiWriteOrder,
                     {{static_cast<int64_t>(dirty.biSequence), static_cast<int64_t>(rlBiControl()->onDisk)}});
    }
#endif
    dirty = dirtyRun(context, c, withCurrent);
  }
  const std::vector<int>& indexes = dirty.indexes;
  const std::vector<BufferControl*>& run = dirty.run;
  // Another process may have written the whole run while the latch was free.
  if (run.empty()) return;
  const size_t bytes = run.size() * static_cast<size_t>(c.blockSize);
  // The staging area only grows and is kept for later runs, so a flush seldom has to allocate.
  if (staging.size() < bytes) staging.resize(bytes);
  bkWriteRun(context, run.data(), static_cast<int>(run.size()), 0, staging.data());
  for (const int index : indexes) {
    AiBuffer& b = bufferAt(context, c, index);
    // A block written before it is full stays the current buffer and is written again once more
    // bytes arrive; such writes are counted apart.
    if (loadLE16(imageOf(context, b) + kAhUsed) < c.blockSize) ++c.partialWrites;
    controlOf(context, b)->flags &= ~kBufferModified;
    ++c.blockWrites;
    c.onDisk = std::max(c.onDisk, b.lastCounter);
    // `ok` is not looked at afterwards; the last argument tells the current block (1) from the
    // blocks left behind (2).
    int ok = 0;
    rlaiAIBlockToRepl(context, &b, &ok, index == c.current ? 1 : 2);
    b.dirty = 0;
    // The notes written so far no longer tie this block to the before-image log; only notes added
    // later set a sequence again.
    b.biSequence = 0;
  }
}

void flushAll(DsmContext* context, AiControl& c) { writeDirty(context, c, true); }

// The current block is full: the next buffer of the ring (written first
// when dirty) takes the next block.
void nextBlock(DsmContext* context, AiControl& c) {
  // Blocks run from 0 to endBlocks - 1. rlaiBeforeBiNote and rlRedoToAi make room for a whole note
  // before it is put, so reaching the end here, in the middle of one, is fatal.
  if (c.block + 1 >= c.endBlocks) {
    bkAbnormalEndSet(context);
    dbFatalMessage(context, kMsgAiNoRoom, {{extentName(context, c.area)}});
  }
  const int next = (c.current + 1) % c.bufferCount;
  // The next buffer is the oldest: when it still holds a block to write,
  // every full block waiting goes out with it.
  if (bufferAt(context, c, next).dirty) writeDirty(context, c, next == c.current);
  c.current = next;
  ++c.block;
  // The new block is built in memory without reading the old one, which wipes what an earlier use
  // of the extent left there. It is not dirty until putBytes copies something into it.
  AiBuffer& b = currentBuffer(context, c);
  controlOf(context, b)->number = static_cast<int32_t>(c.block);
  formatBlock(c, imageOf(context, b));
  c.used = kAiBlockHeader;
}

// A note may be split over blocks. With 8192-byte blocks and 8180 bytes used, a 60-byte note puts
// 12 bytes here and the other 48 behind the header of the next block; extentStream joins the parts
// again by leaving the headers out.
void putBytes(DsmContext* context, AiControl& c, std::span<const uint8_t> bytes, uint64_t biSequence) {
  size_t done = 0;
  bool first = true;
  while (done < bytes.size()) {
    if (c.used >= c.blockSize) nextBlock(context, c);
    AiBuffer& b = currentBuffer(context, c);
    // The caller has raised the counter for this note already, so the buffer still shows an
    // earlier one. Only the first piece is tested, which gives a split note one notice at most.
    if (first && b.lastCounter < c.counter) rlaiNotifyRepl(context, 0);
    first = false;
    uint8_t* image = imageOf(context, b);
    const auto piece = std::min<size_t>(bytes.size() - done, static_cast<size_t>(c.blockSize - c.used));
    std::memcpy(image + c.used, bytes.data() + done, piece);
    c.used += static_cast<int>(piece);
    done += piece;
    // The header follows each piece at once, so the image can be written at any flush without
    // further preparation.
    storeLE16(image + kAhUsed, static_cast<uint32_t>(c.used));
    storeLE32(image + kAhCounter, c.counter);
    b.lastCounter = c.counter;
    b.dirty = 1;
    // The maximum is kept because a note with sequence 0 must not lower what earlier notes in the
    // block require.
    b.biSequence = std::max(b.biSequence, biSequence);
  }
}

// Whether a framed note of `length` bytes fits the rest of the extent.
bool fits(const AiControl& c, int length) {
  const int left = c.blockSize - c.used;
  if (length <= left) return true;
  const int per = c.blockSize - kAiBlockHeader;
  const int64_t blocks = (length - left + per - 1) / per;
  return c.block + blocks < c.endBlocks;
}

// Makes the current buffer hold `block` (read from disk) with `used`
// bytes, blocks after it formatted as they are reached.
void positionAt(DsmContext* context, AiControl& c, int64_t block, int used) {
  AiBuffer& b = currentBuffer(context, c);
  uint8_t* own = imageOf(context, b);
  // readBlock fills the spare, so the image is copied into the ring's own buffer, where appending
  // goes on.
  std::memcpy(own, readBlock(context, c, c.area, block), static_cast<size_t>(c.blockSize));
  controlOf(context, b)->area = static_cast<uint16_t>(c.area);
  controlOf(context, b)->number = static_cast<int32_t>(block);
  // A header length of 0 marks a block that was never formatted. It gets an empty header, the
  // longer one for block 0, and `used` is raised so that new bytes cannot land on the header.
  if (loadLE16(own + kAhHeaderLength) == 0) {
    const int header = block == 0 ? kAiExtentHeader : kAiBlockHeader;
    formatBlock(c, own);
    storeLE16(own + kAhHeaderLength, static_cast<uint32_t>(header));
    storeLE16(own + kAhUsed, static_cast<uint32_t>(header));
    used = std::max(used, header);
  }
  // The caller's position overrides the count stored on disk: bytes beyond it are dropped from the
  // log and overwritten by the next notes.
  storeLE16(own + kAhUsed, static_cast<uint32_t>(used));
  c.block = block;
  c.used = used;
}

// The bytes of an extent's notes, block after block, while the blocks
// carry the extent's open time: `read(block)` gives a block's image, null
// past the extent.
struct ExtentStream {
  // Note bytes only, with the block headers left out, so a note split over two blocks lies in one
  // piece here.
  std::vector<uint8_t> bytes;
  std::vector<std::pair<int64_t, int64_t>> pieces;  // stream offset → file position (block, offset in it)
  // Last block that gave bytes; findEnd compares it with the block of the last whole note to see
  // whether remains of a cut note lie beyond.
  int64_t lastBlock = 0;
};

// `limit` is the recorded length of a full extent, or 0 when the length is not known and the block
// headers alone decide. With 8192-byte blocks and a limit of 20000, blocks 0 and 1 are taken whole
// and block 2 up to byte 20000 - 16384 = 3616.
template <typename Read>
ExtentStream extentStream(int blockSize, uint32_t openTime, uint64_t limit, Read read) {
  ExtentStream s;
  for (int64_t block = 0;; ++block) {
    const uint8_t* image = read(block);
    if (image == nullptr) break;
    const int header = loadLE16(image + kAhHeaderLength);
    const int used = loadLE16(image + kAhUsed);
    // Block 0 is exempt because its header has another length and is checked by the opener. A
    // later block with a different open time is left over from an earlier use of the extent.
    if (block > 0 && (header != kAiBlockHeader || loadLE32(image + kAhOpenTime) != openTime)) break;
    // A used count outside header..blockSize would make the copy below run backwards or past the
    // image, so the stream ends before such a block.
    if (used < header || used > blockSize) break;
    int end = used;
    if (limit != 0) {
      const uint64_t start = static_cast<uint64_t>(block) * static_cast<uint64_t>(blockSize);
      if (start >= limit) break;
      end = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(used), limit - start));
    }
    s.pieces.push_back({static_cast<int64_t>(s.bytes.size()), block * blockSize + header});
    // When the limit falls inside the header, `end` lies before it; the maximum makes the range
    // empty instead of reversed.
    s.bytes.insert(s.bytes.end(), image + header, image + std::max(end, header));
    s.lastBlock = block;
    // Writing leaves a block only once it is full, so a partly filled block is the last one.
    if (used < blockSize) break;
  }
  return s;
}

// Finds the last piece that starts at or before `offset` and adds the distance into it. For pieces
// (0, 100) and (900, 1020), offset 950 gives 1020 + 50 = 1070. A stream without pieces returns the
// offset unchanged. The result counts from block 0 of the log, so rlaiReadExtent adds one block
// for the file.
int64_t filePositionOf(const ExtentStream& s, int64_t offset) {
  auto it = std::upper_bound(s.pieces.begin(), s.pieces.end(), std::make_pair(offset, INT64_MAX));
  if (it == s.pieces.begin()) return offset;
  --it;
  return it->second + (offset - it->first);
}

// The whole notes of a stream: their offsets; `damaged` when a frame does
// not hold together (an incomplete last note is the end, not damage).
std::vector<int64_t> wholeNotes(const ExtentStream& s, int64_t* end, bool* damaged) {
  std::vector<int64_t> out;
  int64_t at = 0;
  *damaged = false;
  const auto size = static_cast<int64_t>(s.bytes.size());
  while (at + 2 <= size) {
    const int length = getU16BE(s.bytes.data() + at);
    // The least length is a note header and the two length fields of 2 bytes each. A length of 0
    // is taken as the end of the notes, not as damage.
    if (length < kNoteHeaderSize + 4 || length > kFramedNoteMax) {
      *damaged = length != 0;
      break;
    }
    // The frame starts but its bytes run out: the note was cut off, and `end` stays at its start.
    if (at + length > size) break;
    if (getU16BE(s.bytes.data() + at + length - 2) != length) {
      *damaged = true;
      break;
    }
    out.push_back(at);
    at += length;
  }
  *end = at;
  return out;
}

// After a crash: the end of the last whole note of the current extent,
// and the count of notes before it.
void findEnd(DsmContext* context, AiControl& c) {
  // The limit is 0 because the length of an extent is recorded only when it is left, in
  // switchInto. readBlock reuses the spare for each block, which is fine since extentStream copies
  // the bytes before it asks for the next.
  const ExtentStream s = extentStream(c.blockSize, c.openTime, 0, [&](int64_t block) -> const uint8_t* {
    return block < c.endBlocks ? readBlock(context, c, c.area, block) : nullptr;
  });
  int64_t end = 0;
  bool damaged = false;
  const std::vector<int64_t> notes = wholeNotes(s, &end, &damaged);
  // The notes found on disk are the ones the redo must not append again: rlRedoToAi passes over
  // counters up to `appended`.
  c.appended = static_cast<uint32_t>(notes.size());
  c.counter = c.onDisk = c.appended;
  // The position of the stream's `end`: a full block's end stays in it.
  int64_t block = 0;
  int used = kAiExtentHeader;
  // The last piece starting at or before `end` wins. With 1000-byte blocks and pieces (0, 100) and
  // (900, 1020), an end of 950 lies in block 1 with 20 + 50 = 70 bytes used. An empty stream
  // leaves the position right behind the header of block 0.
  for (size_t i = 0; i < s.pieces.size(); ++i) {
    const int64_t startBlock = s.pieces[i].second / c.blockSize;
    const int64_t pieceStart = s.pieces[i].first;
    const int64_t header = s.pieces[i].second % c.blockSize;
    if (end >= pieceStart) {
      block = startBlock;
      used = static_cast<int>(header + (end - pieceStart));
    }
  }
  positionAt(context, c, block, used);
  // Bytes of a note the crash cut off may lie in the next block: it is
  // cleared, so that a later reader never joins them to new notes.
  if (s.lastBlock > block && block + 1 < c.endBlocks) {
    std::memset(spareImage(context, c), 0, static_cast<size_t>(c.blockSize));
    writeSpare(context, c, c.area, block + 1);
  }
}

// The control and its ring, in the shared pool where every process of the
// database finds them through the shared control: false when the pool has
// no room.
bool createControl(DsmContext* context) {
  StoragePool* pool = bkSharedPool(context);
  void* memory = stGetZeroedEx(context, pool, sizeof(AiControl), 0);
  if (memory == nullptr) return false;
  auto* c = new (memory) AiControl{};
  // Installed and published before the ring exists, so that a failure further down can be answered
  // by refuse: its dropControl finds the control through `installed` and frees what was obtained.
  installed = c;
  installedEnvironment = context->environment;
  context->environment->control->aiControl = stSharedPointer(context, c);
  c->blockSize = bilog::masterU16(context, kMbAiBlockSize);
  c->flags = optionFlags;
  // The block size comes from the master block; a value below 512 is refused before any buffer is
  // made with it.
  if (c->blockSize < 512) return false;
  // At least as many buffers as the before-image log's default, so that
  // full blocks go out several at a time.
  const int count = std::max<int>(kMinimumBuffers, context->environment->control->aiBuffers);
  auto* ring = static_cast<AiBuffer*>(stGetZeroedEx(context, pool, sizeof(AiBuffer) * static_cast<size_t>(count), 0));
  if (ring == nullptr) return false;
  c->buffers = stSharedPointer(context, ring);
  c->bufferCount = count;
  for (int i = 0; i < count; ++i) {
    BufferControl* b = newBuffer(context, c->blockSize);
    if (b == nullptr) return false;
    ring[i].control = stSharedPointer(context, b);
  }
  BufferControl* spare = newBuffer(context, c->blockSize);
  if (spare == nullptr) return false;
  c->spare = stSharedPointer(context, spare);
  return true;
}

// Frees the control and its ring (the buffers' blocks stay with the pool)
// and unpublishes it; a control of another database open in this process
// is only forgotten.
void dropControl(DsmContext* context) {
  if (installed != nullptr && installedEnvironment == context->environment) {
    StoragePool* pool = bkSharedPool(context);
    if (installed->buffers != 0) stFree(context, pool, stAddress(context, installed->buffers));
    stFree(context, pool, installed);
    // With the shared pointer cleared, a process that calls rlaiAttach afterwards finds no log
    // instead of freed memory.
    context->environment->control->aiControl = 0;
  }
  installed = nullptr;
  installedEnvironment = nullptr;
  // The file of a read-mode extent belongs to this process, so it is closed whichever database the
  // control was of.
  if (reading.fd >= 0) ::close(reading.fd);
  reading = {};
}

// Returns -1 so that an open can report, clean up and fail in a single return statement.
int refuse(DsmContext* context) {
  dbMessageNumber(context, kMsgAiOpenFailed);
  dropControl(context);
  return -1;
}

std::string timeText(uint32_t value) {
  char text[64] = {};
  dbut_uttime(static_cast<time_t>(value), text, sizeof text);
  return text;
}

// The checks every open makes of an extent's first block: -1 refused,
// 1 shorter than recorded, 0 fine.
int headerChecks(DsmContext* context, const AiControl& c, std::span<const uint8_t> first, int64_t blocks) {
  if (rlaiVersionCheck(context, first) != 0) return -1;
  const AiExtentHeader h = aiExtentHeaderLoad(first);
  if (h.blockSize != static_cast<uint32_t>(c.blockSize)) {
    dbMessageNumber(context, kMsgAiBlockSize, {{int64_t{h.blockSize}, int64_t{c.blockSize}}});
    return -1;
  }
  // The recorded length is rounded up to blocks: 20000 bytes of 8192-byte blocks are (20000 +
  // 8191) / 8192 = 3. An extent that is shorter is reported, but the open goes on and hands the 1
  // to its caller.
  const uint64_t recorded = (h.length + static_cast<uint64_t>(c.blockSize) - 1) / static_cast<uint64_t>(c.blockSize);
  if (recorded > static_cast<uint64_t>(blocks)) {
    dbMessageNumber(context, kMsgAiShortExtent, {{static_cast<int64_t>(recorded), blocks}});
    return 1;
  }
  return 0;
}

int openForWriting(DsmContext* context, AiControl& c, int checks) {
  const std::vector<int> areas = aiAreas(context);
  if (areas.empty()) {
    dbMessageNumber(context, kMsgAiNoExtents);
    return refuse(context);
  }
  const int number = bilog::masterU8(context, kMbAiExtent);
  // The stored number counts from 1; a value outside the list, such as 0 when none was recorded,
  // falls back to the first extent.
  c.extent = number >= 1 && number <= static_cast<int>(areas.size()) ? number : 1;
  c.area = areas[static_cast<size_t>(c.extent - 1)];
  c.endBlocks = extentBlocks(context, c.area);
  buffersToArea(context, c, c.area);
  const uint8_t* firstImage = readBlock(context, c, c.area, 0);
  std::vector<uint8_t> first(firstImage, firstImage + c.blockSize);
  const int checked = headerChecks(context, c, first, c.endBlocks);
  if (checked < 0) return refuse(context);
  AiExtentHeader h = aiExtentHeaderLoad(first);
  // Each open for writing puts the same time into the extent's header and the master block. A
  // difference means the two were not last opened together, and appending would mix logs, so the
  // open is refused.
  if (h.lastOpen != bilog::masterU32(context, kMbAiLastOpen)) {
    dbMessageNumber(context, kMsgAiOtherOpen, {{extentName(context, c.area)}});
    return refuse(context);
  }
  c.openTime = h.openTime;
  // The time does not go back when the clock is behind the last open recorded.
  const uint32_t now = std::max(nowSeconds(), h.lastOpen);
  h.lastOpen = now;
  // The spare still holds block 0 from the readBlock above, so the header is changed in place and
  // written back with the rest of the block as it was.
  aiExtentHeaderStore(std::span<uint8_t>(spareImage(context, c), static_cast<size_t>(c.blockSize)), h);
  writeSpare(context, c, c.area, 0);
  bilog::masterChange(context, [&](uint8_t* m) { storeLE32(m + kMbAiLastOpen, now); });
  c.state = kAiWriting;
  // The position in the master block is saved by a regular close, so after a crash it cannot be
  // relied on and the end is looked for in the extent itself.
  if ((checks & kAiCheckCrashed) != 0) {
    findEnd(context, c);
  } else {
    rlaiPositionRestore(context);
  }
  return checked;
}

int openForReading(DsmContext* context, AiControl& c, const char* fileName, int checks) {
  reading.path = fileName ? fileName : "";
  reading.fd = ::open(reading.path.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<uint8_t> first(static_cast<size_t>(c.blockSize));
  // The log's block 0 is the second block of the file, hence the offset of one block. A failed
  // open gives -1 here and ends in the same message as a short read.
  const ssize_t got = reading.fd < 0 ? -1 : ::pread(reading.fd, first.data(), first.size(), c.blockSize);
  if (got != static_cast<ssize_t>(first.size())) {
    dbMessageNumber(context, kMsgAiHeaderRead, {{static_cast<int64_t>(got), reading.path}});
    return refuse(context);
  }
  const off_t size = ::lseek(reading.fd, 0, SEEK_END);
  // The block in front of the log is not counted: a file of 81920 bytes with 8192-byte blocks
  // holds 81920 / 8192 - 1 = 9 log blocks.
  c.endBlocks = size / c.blockSize - 1;
  const int checked = headerChecks(context, c, first, c.endBlocks);
  if (checked < 0) return refuse(context);
  const AiExtentHeader h = aiExtentHeaderLoad(first);
  if ((checks & kAiCheckNotEmpty) != 0 && h.state == kAiStateEmpty) {
    dbMessageNumber(context, kMsgAiEmptyExtent, {{reading.path}});
    return refuse(context);
  }
  if ((checks & kAiCheckSequence) != 0) {
    // An expected number of 0 in the master block counts as 1, so the first extent read must have
    // sequence 1.
    const uint32_t expected = std::max<uint32_t>(1, bilog::masterU32(context, kMbAiExpected));
    if (h.sequence != expected) {
      dbMessageNumber(context, kMsgAiSequence, {{int64_t{h.sequence}, int64_t{expected}}});
      return refuse(context);
    }
  }
  if ((checks & kAiCheckReference) != 0 && h.reference != bilog::masterU32(context, kMbAiReference)) {
    dbMessageNumber(context, kMsgAiReferenceExtent, {{timeText(h.reference)}});
    dbMessageNumber(context, kMsgAiReferenceDatabase, {{timeText(bilog::masterU32(context, kMbAiReference))}});
    dbMessageNumber(context, kMsgAiReferenceDiffers);
    return refuse(context);
  }
  reading.header = h;
  c.openTime = h.openTime;
  c.block = 0;
  c.used = kAiExtentHeader;
  c.state = kAiReading;
  return checked;
}

// Marks the current extent full and makes `area` current with `openTime`;
// RL_AIEXT is its first note (also in the before-image log unless the
// redo, which has it there, switches).
void switchInto(DsmContext* context, AiControl& c, int area, int ordinal, uint32_t openTime, bool redo) {
  // Taken before the control moves to the new extent; it becomes the recorded length at which
  // later readers of the old extent stop.
  const uint64_t length = positionOf(c);
  const int oldArea = c.area;
  const uint8_t* oldImage = readBlock(context, c, oldArea, 0);
  // A copy, because the changed header goes to disk only further down, after the before-image log
  // has been forced.
  std::vector<uint8_t> oldFirst(oldImage, oldImage + c.blockSize);
  AiExtentHeader old = aiExtentHeaderLoad(oldFirst);
  old.state = kAiStateFull;
  old.length = length;
  aiExtentHeaderStore(oldFirst, old);

  AiExtentHeader fresh;
  fresh.begun = openTime;
  fresh.startDate = bilog::masterU32(context, kMbAiStartDate);
  fresh.openTime = openTime;
  fresh.sequence = bilog::masterU32(context, kMbAiSequence) + 1;
  fresh.lastOpen = openTime;
  fresh.reference = bilog::masterU32(context, kMbAiReference);
  fresh.blockSize = static_cast<uint32_t>(c.blockSize);
  fresh.state = kAiStateBusy;
  c.area = area;
  c.extent = ordinal;
  c.openTime = openTime;
  c.block = 0;
  c.used = kAiExtentHeader;
  // Counters start again with each extent, so RL_AIEXT becomes its note 1, and rlRedoToAi counts
  // from the same point.
  c.counter = c.onDisk = c.appended = 0;
  c.endBlocks = extentBlocks(context, area);
  c.redoInExtent = 1;
  for (int i = 0; i < c.bufferCount; ++i) {
    AiBuffer& b = bufferAt(context, c, i);
    controlOf(context, b)->area = static_cast<uint16_t>(area);
    b.dirty = 0;
    b.lastCounter = 0;
    b.biSequence = 0;
  }
  AiBuffer& first = currentBuffer(context, c);
  controlOf(context, first)->number = 0;
  uint8_t* firstImage = imageOf(context, first);
  std::memset(firstImage, 0, static_cast<size_t>(c.blockSize));
  aiExtentHeaderStore(std::span<uint8_t>(firstImage, static_cast<size_t>(c.blockSize)), fresh);
  // Marked dirty by hand, since the header did not go through putBytes; flushAll writes it
  // together with RL_AIEXT.
  first.dirty = 1;
  bilog::masterChange(
      context,
      [&](uint8_t* m) {
        // The identifier of the log is the open time of its current extent. Checkpoints carry it,
        // so that their values are applied to this extent only.
        storeLE32(m + kMbAiIdentifier, openTime);
        storeLE32(m + kMbAiSequence, fresh.sequence);
        storeLE32(m + kMbAiLastOpen, openTime);
        storeLE32(m + kMbAiCounter, 0);
        m[kMbAiExtent] = static_cast<uint8_t>(ordinal);
      },
      false);
  rlAiExtentNote(context, !redo);
  if (!redo) {
    latchUnlock(context, MTL_AIB);
    latchLock(context, MTL_BIB);
    // UINT64_MAX asks for everything: the RL_AIEXT note must be on disk in the before-image log
    // before the old extent is marked full and the new one written, or a redo could not follow the
    // switch.
    rlBiFlushTo(context, UINT64_MAX);
    latchUnlock(context, MTL_BIB);
    latchLock(context, MTL_AIB);
  }
  // writeSpare writes only from the spare, so the old header block is put back into it.
  std::memcpy(spareImage(context, c), oldFirst.data(), oldFirst.size());
  writeSpare(context, c, oldArea, 0);
  flushAll(context, c);
  if (TmControl* tm = tmControl(context)) tm->modified = 0;
  bilog::masterChange(context, [](uint8_t*) {});
  dbMessageNumber(context, kMsgAiSwitched, {{extentName(context, area)}});
  dbMessageNumber(context, kMsgAiSequenceNow, {{int64_t{fresh.sequence}}});
  ++c.switches;
}

// A new extent's open time differs from the current one's: the writer
// naps until the clock has moved.
uint32_t freshOpenTime(const AiControl& c) {
  uint32_t now = nowSeconds();
  // Blocks are told apart by this time in whole seconds, and the redo orders extents by it. If the
  // current extent was opened at second 1000 and the clock still shows 1000, the wait lasts until
  // 1001.
  while (now <= c.openTime) {
    rtHooks().sleepMillis(kNapMillis);
    now = nowSeconds();
  }
  return now;
}

}  // namespace
}  // namespace ailog


// Gives the control whichever database it belongs to; rlaiControlOf gives it only when it is the
// context's own.
AiControl* rlaiControl() { return ailog::installed; }

AiControl* rlaiControlOf(DsmContext* context) {
  return ailog::installedEnvironment == context->environment ? ailog::installed : nullptr;
}

AiBuffer& rlaiBuffer(DsmContext* context, AiControl& c, int index) { return ailog::bufferAt(context, c, index); }

uint8_t* rlaiImage(DsmContext* context, const AiBuffer& buffer) { return ailog::imageOf(context, buffer); }

// Takes over the control another process has published; a shared pointer of 0 means there is no
// log, and both variables are cleared together.
void rlaiAttach(DsmContext* context) {
  const ShmPtr shared = context->environment->control->aiControl;
  ailog::installed = shared != 0 ? static_cast<AiControl*>(stAddress(context, shared)) : nullptr;
  ailog::installedEnvironment = ailog::installed != nullptr ? context->environment : nullptr;
}

// Only forgets the control. The shared memory stays for the other processes, unlike dropControl,
// which frees it.
void rlaiDetach(DsmContext* context) {
  if (ailog::installedEnvironment != context->environment) return;
  ailog::installed = nullptr;
  ailog::installedEnvironment = nullptr;
}

uint8_t& rlaiOptionFlags() { return ailog::optionFlags; }

int rlaiVersionCheck(DsmContext* context, std::span<const uint8_t> header) {
  const int length = loadLE16(header.data() + kAhHeaderLength);
  // The length is checked before it is used as an offset: the version is found by counting back
  // from the header's end, so a shorter header can be read as well.
  if (length >= kAiExtentHeader + 1 || length < kAeVersionEnd || static_cast<size_t>(length) > header.size()) {
    dbMessageNumber(context, kMsgAiHeaderLength, {{length}});
    return -1;
  }
  const uint32_t version = loadLE32(header.data() + length - kAeVersionEnd);
  uint32_t expected = kAiVersion;
  // Only a one-digit setting counts: a longer one does not fit the buffer.
  char text[2] = {};
  if (dbut_utgetenvwithsize("BKAIVERSIONNUMBER", text, sizeof text) == 0 && text[0] != '\0') {
    expected = static_cast<uint32_t>(dbut_atoin(text, 1, nullptr));
  }
  if (version == expected) return 0;
  dbMessageNumber(context, kMsgAiVersion, {{int64_t{version}, int64_t{expected}}});
  // A header of the full length with another version number is reported but accepted; only a
  // header of another length is refused for it.
  if (length == kAiExtentHeader) return 0;
  if (length == 48) {
    dbMessageNumber(context, kMsgAiOldFormat1);
    dbMessageNumber(context, kMsgAiOldFormat2);
    dbMessageNumber(context, kMsgAiOldFormat3);
    return -1;
  }
  dbMessageNumber(context, kMsgAiHeaderLength, {{length}});
  return -1;
}

// Works without an open log: it reads the extent files directly and returns 1 at the first one
// that cannot be read or has a version that is not accepted.
int bkAiVersionCheck(DsmContext* context) {
  if (!rlaiEnabled(context)) return 0;
  for (const int area : ailog::aiAreas(context)) {
    const ExtentDescriptor* e = bkAreaDescriptor(context, area)->extents();
    if ((e->size >> e->blockShift) < 1) continue;
    std::vector<uint8_t> first(static_cast<size_t>(e->blockSize));
    const char* path = bkExtentPath(context, e);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    // The header is behind the file's first block. Only 60 bytes are read; the rest of the buffer
    // stays zero.
    const ssize_t got = fd < 0 ? -1 : ::pread(fd, first.data(), 60, e->blockSize);
    if (fd >= 0) ::close(fd);
    if (got != 60) {
      dbMessageNumber(context, kMsgAiHeaderRead, {{static_cast<int64_t>(got), std::string(path)}});
      return 1;
    }
    const uint32_t state = loadLE32(first.data() + kAeState);
    // Only busy and full extents hold notes that matter, so the headers of the others are not
    // judged.
    if ((state == kAiStateBusy || state == kAiStateFull) && rlaiVersionCheck(context, first) != 0) {
      dbMessageNumber(context, kMsgAiOpenFailed);
      return 1;
    }
  }
  return 0;
}

int rlaiOpen(DsmContext* context, int mode, const char* fileName, int checks) {
  // An earlier control is dropped without a flush; writing its notes and saving its position is
  // the work of rlaiClose.
  if (ailog::installed != nullptr) ailog::dropControl(context);
  if (!ailog::createControl(context)) return ailog::refuse(context);
  AiControl& c = ailog::control();
  return mode == kAiReading ? ailog::openForReading(context, c, fileName, checks)
                            : ailog::openForWriting(context, c, checks);
}

// The caller holds MTL_AIB and has made sure that the note fits. kAiTurnedOff means that nothing
// was appended.
int rlaiWriteNote(DsmContext* context, std::span<const uint8_t> framed, uint64_t biSequence) {
  if (ailog::installed == nullptr || ailog::control().state != kAiWriting) return kAiTurnedOff;
  AiControl& c = ailog::control();
  // Raised before the bytes are put, so that each block the note touches is stamped with the
  // note's own number.
  ++c.counter;
  ailog::putBytes(context, c, framed, biSequence);
  return 0;
}

// For callers that already hold MTL_AIB; the others use rlaiFlushAllLocked.
void rlaiFlushAll(DsmContext* context) {
  if (ailog::installed == nullptr || ailog::control().state != kAiWriting) return;
  ailog::flushAll(context, ailog::control());
}

void rlaiFlushAllLocked(DsmContext* context) {
  latchLock(context, MTL_AIB);
  rlaiFlushAll(context);
  latchUnlock(context, MTL_AIB);
}

// Called with MTL_AIB held, which is left during a stall. A 0 means there is room again, by growth
// or by a new extent, so callers test the fit once more; kAiTurnedOff means the log has ended.
int rlaiExtentSwitch(DsmContext* context, bool forced) {
  AiControl& c = ailog::control();
  const size_t extents = ailog::aiAreas(context).size();
  if (!forced && !ailog::extentFixed(context, c.area)) {
    // Growth is tried first unless the switch is forced or the extent is fixed; the extent then
    // stays current and only its end moves.
    if (bkExtendArea(context, c.area, ailog::kGrowBlocks) > 0) {
      c.endBlocks = ailog::extentBlocks(context, c.area);
      return 0;
    }
    if (extents < 2) {
      bkAbnormalEndSet(context);
      dbMessageNumber(context, kMsgAiNoRoom, {{ailog::extentName(context, c.area)}});
      dsmThrowFatal(context, 8, 2);
    }
    dbMessageNumber(context, kMsgAiCannotGrow, {{ailog::extentName(context, c.area)}});
  } else if (extents < 2) {
    bkAbnormalEndSet(context);
    dbMessageNumber(context, kMsgAiNoRoom, {{ailog::extentName(context, c.area)}});
    dsmThrowFatal(context, 8, 2);
  }
  // `first` lets rlaiSwitchTo report the stall once and stay silent on the later rounds.
  for (bool first = true;; first = false) {
    const int result = rlaiSwitchTo(context, forced ? 1 : 0, first);
    if (result != 1) return result;
    // No empty extent: wait for one to be emptied (latch 11 left meanwhile).
    latchUnlock(context, MTL_AIB);
    rtHooks().sleepMillis(ailog::kStallMillis);
    latchLock(context, MTL_AIB);
  }
}

// One attempt: 0 when switched, 1 when the next extent is not empty and the caller should wait,
// kAiTurnedOff when after-imaging was ended instead.
int rlaiSwitchTo(DsmContext* context, int mode, bool firstTry) {
  AiControl& c = ailog::control();
  BiControl* bi = rlBiControl();
  // RL_AIEXT also goes into the before-image log, so a cluster too full for it is left before the
  // switch begins.
  if (bi != nullptr && bi->clusterCapacity - bi->clusterUsed < kAiExtFramed) rlBiNextCluster(context);
  ailog::flushAll(context, c);
  const std::vector<int> areas = ailog::aiAreas(context);
  const auto at = std::find(areas.begin(), areas.end(), c.area);
  // The place of the next extent, from 0 and in a circle: with three extents and the third
  // current, (2 + 1) % 3 = 0, the first. switchInto receives it plus 1 as its number.
  const size_t index = at == areas.end() ? 0 : static_cast<size_t>(at - areas.begin() + 1) % areas.size();
  const int next = areas[index];
  if (next == c.area) dbFatalMessage(context, kMsgAiNoNextExtent);
  const AiExtentHeader h = aiExtentHeaderLoad(
      std::span<const uint8_t>(ailog::readBlock(context, c, next, 0), static_cast<size_t>(c.blockSize)));
  if (h.state != kAiStateEmpty) {
    const bool recovering = bi != nullptr && bi->recoveryState != 0;
    // A forced switch may always wait. An ordinary one may not during recovery or an abnormal end,
    // and stops the database with a fatal message instead.
    const bool stallAllowed = mode == 1 || (!recovering && context->environment->control->abnormalEnd == 0);
    const std::string name = ailog::extentName(context, next);
    if (!stallAllowed) {
      bkAbnormalEndSet(context);
      dbMessageNumber(context, kMsgAiNotEmptyEnd, {{name}});
      dbMessageNumber(context, kMsgAiNotEmptyAdvice);
      dbFatalMessage(context, kMsgAiNoEmptyExtent);
    }
    if (firstTry) {
      dbMessageNumber(context, kMsgAiNotEmpty, {{name}});
      dbMessageNumber(context, kMsgAiStalled);
    }
    if ((c.flags & kAiDisableWhenFull) == 0) return 1;
    if (rlaiDisable(context) != 0) {
      dbMessageNumber(context, kMsgAiDisableFailed);
      dbFatalMessage(context, kMsgAiNoEmptyExtent);
    }
    dbMessageNumber(context, kMsgAiTurnedOff);
    return kAiTurnedOff;
  }
  ailog::switchInto(context, c, next, static_cast<int>(index) + 1, ailog::freshOpenTime(c), false);
  return 0;
}

void rlaiSavePosition(DsmContext* context) {
  AiControl& c = ailog::control();
  const uint64_t position = ailog::positionOf(c);
  bilog::masterChange(
      context,
      [&](uint8_t* m) {
        // Stored low byte first. The 32-bit field gets 0 once the position reaches 0x80000000;
        // rlaiPositionRestore reads the 64-bit one first and turns to the other only when that is
        // 0.
        for (int i = 0; i < 8; ++i) m[kMbAiPosition64 + i] = static_cast<uint8_t>(position >> (8 * i));
        storeLE32(m + kMbAiPosition32, position < 0x80000000u ? static_cast<uint32_t>(position) : 0);
        storeLE32(m + kMbAiCounter, c.counter);
      },
      false);
}

void rlaiPositionRestore(DsmContext* context) {
  AiControl& c = ailog::control();
  uint64_t position = 0;
  for (int i = 7; i >= 0; --i) position = position << 8 | bilog::masterU8(context, kMbAiPosition64 + i);
  if (position == 0) position = bilog::masterU32(context, kMbAiPosition32);
  if (static_cast<int64_t>(position) < 0) dbFatalMessage(context, kMsgAiNegativePosition, {{static_cast<int64_t>(position)}});
  if (position < static_cast<uint64_t>(kAiExtentHeader)) position = kAiExtentHeader;
  const auto size = static_cast<uint64_t>(c.blockSize);
  int64_t block = static_cast<int64_t>(position / size);
  int used = static_cast<int>(position % size);
  // putBytes leaves a full block current, so a position on a block boundary is the end of the
  // block before. With 8192-byte blocks 16384 gives block 2 with 0 used, which becomes block 1
  // with 8192 used.
  if (used == 0) {
    --block;
    used = c.blockSize;
  }
  c.counter = c.onDisk = c.appended = bilog::masterU32(context, kMbAiCounter);
  ailog::positionAt(context, c, block, used);
}

void rlaiClose(DsmContext* context) {
  if (ailog::installed == nullptr) return;
  AiControl& c = ailog::control();
  if (c.state == kAiWriting) {
    latchLock(context, MTL_AIB);
    // Flushed before the position is saved, so that the master block does not point past what is
    // in the extent.
    ailog::flushAll(context, c);
    latchUnlock(context, MTL_AIB);
    rlaiSavePosition(context);
    bilog::masterChange(context, [](uint8_t*) {});
  }
  c.state = kAiClosed;
  ailog::dropControl(context);
}

void rlaiDrop(DsmContext* context) { ailog::dropControl(context); }

int rlaiDisable(DsmContext* context) {
  if (ailog::installed == nullptr || ailog::control().state == kAiClosed || !rlaiEnabled(context)) return kAiRefused;
  AiControl& c = ailog::control();
  if (c.state == kAiWriting) ailog::flushAll(context, c);
  // The control is closed but not freed, since other code still holds it; the calls that append or
  // flush test the state and then do nothing.
  c.state = kAiClosed;
  bilog::masterChange(context, [](uint8_t* m) { rlAiMasterClear(m); });
  return 0;
}

int rlaiAIBlockToRepl(DsmContext*, AiBuffer*, int* ok, int) {
  // Plug-in 20 is reported absent: no block notice is asked for.
  if (ok != nullptr) *ok = 1;
  return 0;
}

// Sets bit 2 for recovery and bit 1 otherwise; the bits add up and are not cleared here.
void rlaiNotifyRepl(DsmContext*, int recovery) {
  // Plug-in 20 is reported absent: the change is only remembered.
  if (ailog::installed != nullptr) ailog::control().notified |= recovery != 0 ? 2 : 1;
}

int rlAiMasterClear(uint8_t* m) {
  for (const int offset : {kMbAiReference, kMbAiCounter, kMbAiPosition32, kMbAiExpected}) storeLE32(m + offset, 0);
  m[kMbAiExtent] = 0;
  m[kMbAiKeepBuffered] = 0;
  storeLE16(m + 614, 0);
  std::memset(m + kMbAiPosition64, 0, 8);
  // Without an identifier there was no log to end: 1 is returned and the fields from
  // kMbAiStartDate on are left alone.
  if (loadLE32(m + kMbAiIdentifier) == 0) return 1;
  std::memset(m + kMbAiStartDate, 0, 16);
  return 0;
}

// Returns whether the log is being written after the note. The extent number at byte 36 and the
// open time at byte 40 are what rlRedoToAi reads back to repeat the switch, so the control must
// already describe the new extent.
bool rlAiExtentNote(DsmContext* context, bool beforeImageToo) {
  Note note = noteMake(kRlAiext, kNoteRedo, kAiExtNoteBytes);
  uint8_t* b = note.bytes.data();
  const TranTable* table = tmTable(context);
  putU32BE(b + kNhTrans, 0);
  storeLE32(b + 20, tmClusterCounter(context));
  storeLE32(b + 24, tmMasterLastTransactionRead(context));
  storeLE32(b + 28, 0);
  storeLE16(b + 32, table != nullptr ? table->live : 0);
  storeLE16(b + 34, 0);
  b[36] = ailog::installed != nullptr ? static_cast<uint8_t>(ailog::control().extent) : 0;
  storeLE32(b + 40, ailog::installed != nullptr ? ailog::control().openTime : 0);
  const std::vector<uint8_t> framed = rlFrameNote(context, note);
  if (beforeImageToo && rlBiControl() != nullptr) {
    // The before-image log hands the note on to this log.
    BiAddress end;
    rlBiPutFramed(context, framed, &end);
    return ailog::installed != nullptr && ailog::control().state == kAiWriting;
  }
  // The redo's way: the before-image log has the note already, so it goes straight into this log
  // with sequence 0.
  return rlaiWriteNote(context, framed, 0) == 0;
}

// Any note may force an extent switch, so each asks for room for an RL_AIEXT in its cluster as
// well. RL_AIEXT itself asks for none, or the reserve would need a reserve.
int rlaiClusterReserve(DsmContext* context, uint8_t noteType) {
  if (!ailog::writingFor(context)) return 0;
  return noteType == kRlAiext ? 0 : kAiExtFramed;
}

void rlaiBeforeBiNote(DsmContext* context, int length) {
  if (!ailog::writingFor(context)) return;
  latchLock(context, MTL_AIB);
  // Tested again after each round, because one growth need not give enough blocks for the note.
  // Doing this before the note is put places RL_AIEXT ahead of it in both logs.
  while (ailog::installed != nullptr && ailog::control().state == kAiWriting && !ailog::fits(ailog::control(), length)) {
    if (rlaiExtentSwitch(context, false) == kAiTurnedOff) break;
  }
  latchUnlock(context, MTL_AIB);
}

void rlaiAfterBiNote(DsmContext* context, std::span<const uint8_t> framed, uint64_t sequence) {
  if (!ailog::writingFor(context)) return;
  const BiControl* bi = rlBiControl();
  if (bi != nullptr && bi->recoveryState == 1) return;  // the redo gives its notes itself
  latchLock(context, MTL_AIB);
  // The sequence goes with the bytes into the buffer, which makes writeDirty force the
  // before-image log that far first.
  rlaiWriteNote(context, framed, sequence);
  latchUnlock(context, MTL_AIB);
}

void rlaiCommitFlush(DsmContext* context) {
  if (!ailog::writingFor(context)) return;
  if (ailog::control().counter > ailog::control().onDisk) rlaiFlushAllLocked(context);
}

AiCheckpoint rlaiCheckpointValues(DsmContext* context) {
  if (!ailog::writingFor(context)) return {};
  return {ailog::control().counter, ailog::positionOf(ailog::control()), ailog::control().openTime};
}

// The 32-bit position at byte 36 is 0 when the value does not fit; the full one at byte 56 is
// stored high byte first, unlike the one in the master block. rlaiCheckpointOf must keep to the
// same layout.
void rlaiCheckpointStore(Note& note, const AiCheckpoint& values) {
  uint8_t* b = note.bytes.data();
  storeLE32(b + 36, values.position < 0x80000000u ? static_cast<uint32_t>(values.position) : 0);
  storeLE32(b + 40, values.counter);
  storeLE32(b + 44, values.identifier);
  for (int i = 0; i < 8; ++i) b[56 + i] = static_cast<uint8_t>(values.position >> (56 - 8 * i));
}

AiCheckpoint rlaiCheckpointOf(const Note& note) {
  const uint8_t* b = note.bytes.data();
  AiCheckpoint values;
  for (int i = 0; i < 8; ++i) values.position = values.position << 8 | b[56 + i];
  // A note without the 64-bit position leaves it 0, and the 32-bit one is used instead.
  if (values.position == 0) values.position = loadLE32(b + 36);
  values.counter = loadLE32(b + 40);
  values.identifier = loadLE32(b + 44);
  return values;
}

void rlaiCheckpointLoad(DsmContext*, const AiCheckpoint& values) {
  if (ailog::installed == nullptr || ailog::control().state != kAiWriting) return;
  AiControl& c = ailog::control();
  // A checkpoint of an earlier extent says nothing of the current one.
  if (values.identifier != c.openTime) return;
  c.counter = values.counter;
  // From this checkpoint on the redo is inside the current extent, so rlRedoToAi begins to count
  // its notes.
  c.redoInExtent = true;
}

void rlaiRedoCheckpointCheck(DsmContext* context, const AiCheckpoint& values) {
  if (ailog::installed == nullptr || ailog::control().state != kAiWriting) return;
  AiControl& c = ailog::control();
  // A checkpoint with a counter below `appended` lies before the end found on disk, so its
  // position cannot match the append point and is not compared. The same holds for another extent,
  // or before the redo has entered this one.
  if (values.identifier != c.openTime || !c.redoInExtent || values.counter < c.appended) return;
  if (values.counter != c.counter) {
    dbFatalMessage(context, kMsgAiRedoCounter, {{int64_t{values.counter}, int64_t{c.counter}}});
  }
  if (values.position != ailog::positionOf(c)) {
    dbFatalMessage(context, kMsgAiRedoPosition,
                   {{static_cast<int64_t>(values.position), static_cast<int64_t>(ailog::positionOf(c))}});
  }
}

// True when the note led to a switch or went to the append step, false when there was nothing to
// do: the log is not being written, the note belongs to an earlier extent, or it is in the extent
// already.
bool rlRedoToAi(DsmContext* context, const Note& note, std::span<const uint8_t> framed) {
  if (ailog::installed == nullptr || ailog::control().state != kAiWriting) return false;
  AiControl& c = ailog::control();
  if (note.type() == kRlAiext && note.bytes.size() >= static_cast<size_t>(kAiExtNoteBytes)) {
    const uint32_t openTime = loadLE32(note.bytes.data() + 40);
    const int number = note.bytes[36];
    if (openTime < c.openTime) return false;
    // The note that began the current extent: it is note 1, and the ones after it are counted from
    // here.
    if (openTime == c.openTime) {
      c.counter = 1;
      c.redoInExtent = true;
      return false;
    }
    const std::vector<int> areas = ailog::aiAreas(context);
    // The number after the current one, in a circle: with three extents, 3 % 3 + 1 = 1. Number 1
    // is accepted in any case; another number means that the log and the extents do not belong
    // together.
    const int next = c.extent % static_cast<int>(areas.size()) + 1;
    if (number != next && number != 1) {
      dbFatalMessage(context, kMsgAiRedoExtent, {{number, c.extent}});
    }
    latchLock(context, MTL_AIB);
    ailog::flushAll(context, c);
    ailog::switchInto(context, c, areas[static_cast<size_t>(number - 1)], number, openTime, true);
    latchUnlock(context, MTL_AIB);
    return true;
  }
  // The redo has not reached the current extent yet, so this note belongs to an earlier one.
  if (!c.redoInExtent) return false;
  ++c.counter;
  // With 12 notes found on disk, the redo's notes up to 12 are passed over and the thirteenth is
  // the first that needs appending.
  if (c.counter <= c.appended) return false;
  latchLock(context, MTL_AIB);
  // Room is made as the writer would have made it; the note is then
  // appended with the counter it had.
  const uint32_t counter = c.counter - 1;
  while (!ailog::fits(c, static_cast<int>(framed.size()))) {
    if (rlaiExtentSwitch(context, false) == kAiTurnedOff) break;
  }
  if (c.state == kAiWriting) {
    c.counter = std::max(counter, c.counter);
    rlaiWriteNote(context, framed, 0);
  }
  latchUnlock(context, MTL_AIB);
  return true;
}

// Gives the whole notes of the extent opened for reading, each with its frame and its offset in
// the file. A note cut off at the end is left out without an error.
AiExtentNotes rlaiReadExtent(DsmContext*) {
  AiExtentNotes out;
  if (ailog::installed == nullptr || ailog::control().state != kAiReading) return out;
  const AiControl& c = ailog::control();
  const ailog::ReadExtent& r = ailog::reading;
  std::vector<uint8_t> image(static_cast<size_t>(c.blockSize));
  // The recorded length is used only for a full extent; for the others the block headers show
  // where the notes end.
  const uint64_t limit = r.header.state == kAiStateFull ? r.header.length : 0;
  const ailog::ExtentStream s =
      ailog::extentStream(c.blockSize, r.header.openTime, limit, [&](int64_t block) -> const uint8_t* {
        if (block >= c.endBlocks) return nullptr;
        // One block further than the log's own count, because of the block in front of the log. A
        // short read ends the stream like the end of the extent.
        const auto at = static_cast<off_t>((block + 1) * c.blockSize);
        return ::pread(r.fd, image.data(), image.size(), at) == static_cast<ssize_t>(image.size()) ? image.data()
                                                                                                 : nullptr;
      });
  int64_t end = 0;
  const std::vector<int64_t> notes = ailog::wholeNotes(s, &end, &out.framingError);
  for (const int64_t at : notes) {
    const int length = getU16BE(s.bytes.data() + at);
    out.framed.emplace_back(s.bytes.begin() + at, s.bytes.begin() + at + length);
    out.offsets.push_back(ailog::filePositionOf(s, at) + c.blockSize);
  }
  // `end` is where the walk stopped, so this is the file offset of the first frame that does not
  // hold together.
  if (out.framingError) out.errorOffset = ailog::filePositionOf(s, end) + c.blockSize;
  return out;
}
