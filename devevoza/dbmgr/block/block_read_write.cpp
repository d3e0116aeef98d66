// Reading and writing one buffer's block: where the block lies, the
// identity checks on both sides of the transfer, and the abnormal-end flag
// that stops every write once damage is seen.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_buffer.h"
#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/block/block_messages.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/format/two_phase_block.h"

namespace {

// A database block whose stored dbkey does not match is read ten times in all: the first read,
// then nine more, each after a sleep of kDbkeyRetryMillis. That is about nine seconds before
// bkRead ends in the fatal.
constexpr int kDbkeyReadTries = 10;
constexpr uint32_t kDbkeyRetryMillis = 1000;

// Lock-request counters of the activity table.
constexpr int kCountDbRead = 6;
constexpr int kCountDbWrite = 7;
constexpr int kCountBiRead = 13;
constexpr int kCountBiWrite = 14;
constexpr int kCountAiRead = 15;
constexpr int kCountAiWrite = 16;

// Skipped while there is no environment or latch table, so a transfer never depends on the
// counters being there.
void count(DsmContext* context, int counter) {
  if (context->environment && context->environment->latches) {
    dbActivityCount(context, 1, counter, 1);
  }
}

// The block's position counted from the start of its area. A database number is a dbkey, so its
// record bits are shifted out and 1 is taken off: with 6 record bits, dbkey 64 gives 0 and dbkey
// 192 gives 2. A dbkey below 64 would give -1, which bkBlockToExtentOffset refuses. Log blocks
// carry their position as their number.
int64_t blockPosition(DsmContext* context, const BufferControl* buffer, int recordBits) {
  switch (buffer->kind) {
    case kBlockKindDatabase: return (int64_t{buffer->number} >> recordBits) - 1;
    case kBlockKindAfterImage:
    case kBlockKindBeforeImage:
    case kBlockKindTwoPhase: return buffer->number;
    default: dbFatalMessage(context, kMsgBlockKind, {{int{buffer->kind}}});
  }
}

// Messages 10560 and 10561 and the dump, before an identity fatal.
void reportBlock(DsmContext* context, const BufferControl* buffer, const char* routine) {
  // The path comes from the buffer's extent, so bkBlockToExtentOffset must have placed the buffer
  // before this is called.
  const int64_t position = bmBufferBlockNumber(context, buffer);
  const char* path = bkExtentPath(context, bmExtentOf(context, buffer));
  dbMessageNumber(context, kMsgBlockRoutine, {{routine, buffer->area, position, path}});
  dbMessageNumber(context, kMsgBlockPosition, {{position}});
  bmDumpBuffer(context, buffer);
}

ExtentFile* fileOf(DsmContext* context, const BufferControl* buffer) {
  return bkExtentFileOf(context, bmExtentOf(context, buffer));
}

// The identity checks of a written image (kinds 1 and 2).
void checkWrittenIdentity(DsmContext* context, BufferControl* buffer) {
  // Runs before a transfer, to keep a wrong block off the disk, and again after it. Other kinds
  // pass through unchecked; their headers are handled by prepareAfterImage and tlBlockCheck.
  const uint8_t* image = bmImageOf(context, buffer);
  if (buffer->kind == kBlockKindDatabase) {
    const uint32_t stored = loadLE32(image + 0);
    if (buffer->number != 0 && static_cast<uint32_t>(buffer->number) != stored) {
      // Set ahead of the messages and the dump, so that writes are already refused in writeBlocks
      // while the report is being logged.
      bkAbnormalEndSet(context);
      dbMessageNumber(context, kMsgIdentityWrite, {{buffer->number, stored}});
      reportBlock(context, buffer, "bkWrite");
      dbFatalMessage(context, kMsgDbkeyWrite, {{buffer->number}});
    }
  } else if (buffer->kind == kBlockKindBeforeImage) {
    const uint32_t stored = loadLE32(image + 8);
    if (stored != static_cast<uint32_t>(buffer->number)) {
      bkAbnormalEndSet(context);
      dbMessageNumber(context, kMsgIdentityWrite, {{buffer->number, stored}});
      reportBlock(context, buffer, "bkWrite");
      dbFatalMessage(context, kMsgBiIdentityWrite, {{stored}});
    }
  }
}

void prepareAfterImage(DsmContext* context, BufferControl* buffer) {
  const uint16_t headerLength = loadLE16(bmImageOf(context, buffer) + 0);
  const uint16_t used = loadLE16(bmImageOf(context, buffer) + 2);
  // Block 0 of an after-image extent needs a header of 56 bytes, the others 16, or 0 when no
  // header has been set. The used count must lie between the header length and the block size:
  // block 5 with header 16 and used 10 is refused, while header 0 and used 0 passes.
  const bool headerOk = buffer->number == 0 ? headerLength == 56
                                            : (headerLength == 0 || headerLength == 16);
  if (!headerOk || used < headerLength || used > bmExtentOf(context, buffer)->blockSize) {
    bkAbnormalEndSet(context);
    dbFatalMessage(context, kMsgAiHeader, {{buffer->number}});
  }
  storeLE32(bmImageOf(context, buffer) + 8, static_cast<uint32_t>(buffer->number));
  count(context, kCountAiWrite);
}

}  // namespace

int tlBlockCheck(DsmContext* context, BufferControl* buffer) {
  const BlockImage image(bmImageOf(context, buffer), kTlBlockSize);
  if (const int fault = tlBlockHeaderFault(image); fault != 0) {
    bkAbnormalEndSet(context);
    dbFatalMessage(context, kMsgTlHeader, {{buffer->number, fault}});
  }
  // The number is stamped only after the header has passed, so a faulty image is left as it was
  // found.
  storeLE32(image.data() + kTlNumber, static_cast<uint32_t>(buffer->number));
  return 0;
}

ExtentDescriptor* bmExtentOf(DsmContext* context, const BufferControl* buffer) {
  // Set only by bkBlockToExtentOffset: resolved without a bounds check.
  return static_cast<ExtentDescriptor*>(shmAddress(context->environment->segments, buffer->extent));
}

// Walks the area's extents, taking off the blocks of those passed, and leaves the extent and byte
// offset in the buffer. With extents of 100 and 50 blocks, position 120 becomes block 20 of the
// second. bmExtentOf, bkRead and the write routines depend on the result, so this must come first
// for a buffer given a new block.
void bkBlockToExtentOffset(DsmContext* context, BufferControl* buffer) {
  AreaDescriptor* area = bkAreaDescriptor(context, buffer->area);
  if (!area || area->extentCount == 0) dbFatalMessage(context, kMsgAreaNoExtents, {{buffer->area}});
  ExtentDescriptor* extent = area->extents();
  int64_t position = blockPosition(context, buffer, area->recordBits & 0x1F);
  if (position < 0) dbFatalMessage(context, kMsgNegativePosition, {{position}});
  while (position >= (extent->size >> extent->blockShift)) {
    ExtentDescriptor* next = extent + 1;
    // A slot with zero flags ends the extent array, so the descriptor must keep one after its last
    // extent; the walk reads that slot before deciding that the position is too high.
    if (next->flags == 0) {
      const int64_t blocks = extent->size >> extent->blockShift;
      dbMessageNumber(context, kMsgPositionBeyond,
                      {{position, bkExtentPath(context, extent), blocks}});
      dbFatalMessage(context, kMsgBeyondLastExtent, {{position}});
    }
    position -= extent->size >> extent->blockShift;
    extent = next;
  }
  // The extent lies inside its area's descriptor, so its pointer is the
  // descriptor's plus the distance: no search of the segment table.
  const ShmPtr descriptor = context->environment->areaTable[1 + buffer->area];
  const auto* base = reinterpret_cast<const uint8_t*>(area);
  buffer->extent = descriptor + static_cast<ShmPtr>(reinterpret_cast<const uint8_t*>(extent) - base);
  // In bytes, with the extent's own start included. Block 20 at shift 13 with start 0 gives
  // 163840; the transfers shift it down again to a block offset.
  buffer->offset = (position << extent->blockShift) + extent->start;
  buffer->mapped = -1;
}

void bkRead(DsmContext* context, BufferControl* buffer) {
  // Reading would replace changes that have not reached the disk, so a modified buffer must be
  // written first.
  if (buffer->flags & kBufferModified) {
    dbFatalMessage(context, kMsgReadOverModified, {{buffer->number}});
  }
  bkBlockToExtentOffset(context, buffer);
  ExtentDescriptor* extent = bmExtentOf(context, buffer);
  ExtentFile* file = fileOf(context, buffer);
  const int shift = extent->blockShift;
  auto readOnce = [&] {
    if (bkioRead(context, file, extent->ioCounters, buffer->offset >> shift, bmImageOf(context, buffer), 1,
                 shift, kHandleBuffered) < 0) {
      dbFatalMessage(context, kMsgReadError, {{bkExtentPath(context, extent)}});
    }
  };
  readOnce();
  switch (buffer->kind) {
    case kBlockKindAfterImage:
    case kBlockKindTwoPhase: count(context, kCountAiRead); break;
    case kBlockKindBeforeImage: {
      const uint32_t stored = loadLE32(bmImageOf(context, buffer) + 8);
      // Zero is accepted as a block that has not been stamped yet; prepareWrite fills in the
      // number when such a block is written.
      if (stored != 0 && stored != static_cast<uint32_t>(buffer->number)) {
        bkAbnormalEndSet(context);
        reportBlock(context, buffer, "bkRead");
        dbFatalMessage(context, kMsgBiIdentityRead, {{stored}});
      }
      count(context, kCountBiRead);
      break;
    }
    default: {
      uint32_t found = loadLE32(bmImageOf(context, buffer) + 0);
      for (int tries = 1; found != static_cast<uint32_t>(buffer->number); ++tries) {
        // Reported on the first mismatch only, so the retries do not repeat the message.
        if (tries == 1) {
          const std::string at = std::to_string(buffer->offset);
          dbMessageNumber(context, kMsgDbkeyMismatch,
                          {{at, bkExtentPath(context, extent), found, buffer->number}});
        }
        if (tries == kDbkeyReadTries) {
          bkAbnormalEndSet(context);
          dbMessageNumber(context, kMsgDbkeyReadGaveUp, {{found, buffer->number}});
          reportBlock(context, buffer, "bkRead");
          dbFatalMessage(context, kMsgDbkeyRead, {{found}});
        }
        // bpGetFreeBuffer calls bkRead with the buffer reserved but its lock released, so this
        // sleep does not hold up users taking that lock.
        dbSleepMs(context, kDbkeyRetryMillis);
        readOnce();
        found = loadLE32(bmImageOf(context, buffer) + 0);
      }
      count(context, kCountDbRead);
      break;
    }
  }
  // Counts blocks brought in, not transfers: rereads after a mismatch add nothing.
  ++extent->reads;
}

namespace {

// The checks and counts made before a buffer's block is written.
void prepareWrite(DsmContext* context, BufferControl* buffer) {
  switch (buffer->kind) {
    case kBlockKindAfterImage: prepareAfterImage(context, buffer); break;
    case kBlockKindTwoPhase:
      tlBlockCheck(context, buffer);
      count(context, kCountAiWrite);
      break;
    case kBlockKindDatabase:
      checkWrittenIdentity(context, buffer);
      count(context, kCountDbWrite);
      break;
    case kBlockKindBeforeImage:
      if (buffer->number < 0) dbFatalMessage(context, kMsgNegativeBiBlock, {{buffer->number}});
      // A block without a number gets its own here, so the identity check below passes. A
      // different nonzero number is left alone and ends in the fatal.
      if (loadLE32(bmImageOf(context, buffer) + 8) == 0) {
        storeLE32(bmImageOf(context, buffer) + 8, static_cast<uint32_t>(buffer->number));
      }
      checkWrittenIdentity(context, buffer);
      count(context, kCountBiWrite);
      break;
    default: dbFatalMessage(context, kMsgBlockKind, {{int{buffer->kind}}});
  }
}

// Writes `count` blocks from `image` at the extent offset of `first`
// (those of the following buffers lie right after it).
void writeBlocks(DsmContext* context, BufferControl* first, void* image, int count, int buffered) {
  DbSharedControl* control = context->environment->control;
  // Tested before anything is transferred, so once the flag is up no block goes out through
  // bkWrite or bkWriteRun.
  if (control->abnormalEnd) dsmThrowFatal(context, 2, 2);
  ExtentDescriptor* extent = bmExtentOf(context, first);
  const int shift = extent->blockShift;
  ExtentFile* file = fileOf(context, first);
  // An extent without a write-through descriptor writes through its only one.
  const bool direct = buffered == 0 && control->reliableWrite && file && file->directFd > 0;
  const int handle = direct ? kHandleDirect : kHandleBuffered;
  const int written = bkioWrite(context, file, extent->ioCounters, first->offset >> shift, image, count, shift, handle);
  if (written < 0) dbFatalMessage(context, kMsgWriteError, {{bkExtentPath(context, extent)}});
  // Part of the run may already be on the disk and part not, so this counts as damage, unlike a
  // transfer that failed outright.
  if (written != count) {
    bkAbnormalEndSet(context);
    dbFatalMessage(context, kMsgShortWrite, {{errno}});
  }
  extent->writes += count;
}

}  // namespace

// Relies on the place already stored in the buffer and does not work it out again, unlike
// bkWriteRun.
void bkWrite(DsmContext* context, BufferControl* buffer, int buffered) {
  rlCrashTest(context, "bkWrite");
  prepareWrite(context, buffer);
  writeBlocks(context, buffer, bmImageOf(context, buffer), 1, buffered);
  // bpWriteBuffer lets go of the buffer's lock before calling, so the image is checked again in
  // case it was overwritten during the transfer.
  checkWrittenIdentity(context, buffer);
}

// Joins neighbouring buffers that lie side by side in one extent into a single transfer. With
// 8192-byte blocks, offsets 0, 8192, 16384 and 40960 make a run of three and a run of one. Buffers
// are taken in the order given, so unsorted ones are still written but join less. `staging` must
// have room for the longest run.
void bkWriteRun(DsmContext* context, BufferControl* const* buffers, int count, int buffered, uint8_t* staging) {
  // Each buffer's place is found once: a run's first buffer got its place
  // as the one that ended the run before.
  if (count > 0) bkBlockToExtentOffset(context, buffers[0]);
  int start = 0;
  while (start < count) {
    rlCrashTest(context, "bkWrite");
    BufferControl* first = buffers[start];
    const ExtentDescriptor* extent = bmExtentOf(context, first);
    const int64_t blockBytes = int64_t{1} << extent->blockShift;
    int end = start + 1;
    while (end < count) {
      bkBlockToExtentOffset(context, buffers[end]);
      if (buffers[end]->extent != first->extent ||
          buffers[end]->offset != first->offset + (end - start) * blockBytes) {
        break;
      }
      ++end;
    }
    for (int i = start; i < end; ++i) {
      // Must come before the copy: it may stamp the block number into the image, and the staged
      // copy has to carry that header.
      prepareWrite(context, buffers[i]);
      if (end - start > 1) {
        std::memcpy(staging + (i - start) * blockBytes, bmImageOf(context, buffers[i]), static_cast<size_t>(blockBytes));
      }
    }
    // A run of one goes straight from its own image, without a copy.
    writeBlocks(context, first, end - start > 1 ? staging : bmImageOf(context, first), end - start, buffered);
    for (int i = start; i < end; ++i) checkWrittenIdentity(context, buffers[i]);
    start = end;
  }
}

int bkxtnwrite(DsmContext* context, ExtentDescriptor* extent, int64_t offset, void* image,
               int count, int shift) {
  rlCrashTest(context, "bkxtnwrite");
  ExtentFile* file = bkExtentFileOf(context, extent);
  // A transfer that moves fewer bytes than asked sets no errno itself, so the value is put in
  // place beforehand for the caller to find.
  errno = ENOSPC;
  return bkioWrite(context, file, extent->ioCounters, offset, image, count, shift, kHandleBuffered);
}

void bmDumpBuffer(DsmContext* context, const BufferControl* buffer) {
  dbLogMessage(context, "%LSYSTEM DEBUG: Database buffer block");
  dbLogMessage(context, "%LBlock dbkey = %x   Offset = %x",
               {{buffer->number, static_cast<uint64_t>(buffer->offset)}});
  const ExtentDescriptor* extent = bmExtentOf(context, buffer);
  dbLogMessage(context, "%LFile: %s", {{bkExtentPath(context, extent)}});
  const uint8_t* b = bmImageOf(context, buffer);
  if (!extent || !b) return;
  dbLogMessage(context, "%LBlock buffer dump follows, from address %#04x:", {{static_cast<const void*>(b)}});
  // Every line reads 16 bytes, so the block size must be a multiple of 16; a block of 8192 bytes
  // gives 512 lines.
  for (int at = 0; at < extent->blockSize; at += 16) {
    char line[80];
    std::snprintf(line, sizeof line,
                  "%04x:  %02x%02x %02x%02x %02x%02x %02x%02x  %02x%02x %02x%02x %02x%02x %02x%02x",
                  at, b[at], b[at + 1], b[at + 2], b[at + 3], b[at + 4], b[at + 5], b[at + 6],
                  b[at + 7], b[at + 8], b[at + 9], b[at + 10], b[at + 11], b[at + 12], b[at + 13],
                  b[at + 14], b[at + 15]);
    dbLogMessage(context, "%L%s", {{static_cast<const char*>(line)}});
  }
  dbLogMessage(context, "%LEnd of buffer");
}
