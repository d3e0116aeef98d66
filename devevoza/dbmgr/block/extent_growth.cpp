// Growing, truncating and creating extents.
#include "devevoza/dbmgr/block/extent_growth.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_buffer.h"
#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/block/block_messages.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/support/dbut_files.h"

namespace {

// Grows, resets and creates the extent files of an area, keeping each descriptor's `start` (header
// bytes) and `size` (bytes after the header) in step with the file. Growth takes the area's last
// extent, fills one shared scratch image with empty blocks and writes it repeatedly behind the
// current end. Truncation rewrites each log extent's header under the area's block size and
// releases that scratch image. Creation opens the file, checks or writes its leading blocks
// against the control area's header, and then uses the same growth path to reach the requested
// size.
constexpr int kScratchBytes = 16384;
constexpr int16_t kStepRise = 16;
constexpr int16_t kStepTop = 128;
constexpr int kFileMissing = 293;

// Process-wide and allocated on first use. It keeps the raw pool pointer, since that one, not the
// aligned address, must go back to stFree.
uint8_t* scratch = nullptr;

uint8_t* scratchBuffer(DsmContext* context) {
  if (!scratch) {
    auto* raw = static_cast<uint8_t*>(stGetZeroedEx(context, stGlobalPool(), kScratchBytes + 4, 0));
    if (!raw) dbFatalMessage(context, kMsgNoSharedMemory);
    scratch = raw;
  }
  const auto address = reinterpret_cast<uintptr_t>(scratch);
  // The 4 spare bytes allocated above cover this shift of at most 3: an address with remainder 1
  // moves up by 3, an aligned one by 0.
  uint8_t* aligned = scratch + ((4 - address % 4) % 4);
  // Cleared on every call because the previous growth may have left data-block header bytes in the
  // image.
  std::memset(aligned, 0, kScratchBytes);
  return aligned;
}

// A positive limit on the extent itself wins over the environment-wide limit, whatever the
// large-files setting is.
int64_t growthLimit(DsmContext* context, const ExtentDescriptor* extent) {
  if (extent->limitKb > 0) return int64_t{extent->limitKb} * 1024;
  return context->environment->control->largeFiles ? kExtentLimitLarge : kExtentLimitSmall;
}

ExtentDescriptor* areaExtents(DsmContext* context, int area) {
  ExtentDescriptor* extents = nullptr;
  const int result = bkAreaDescriptorGet(context, area, &extents);
  if (result != 0) dbFatalMessage(context, kMsgAreaNoExtents, {{area, result}});
  return extents;
}

// Block numbers count from the start of the file in units of the extent's current blockShift, so
// block 0 is the header and a changed shift moves every other block. Callers expect a result of 1,
// the one block transferred.
int blockIo(DsmContext* context, ExtentDescriptor* extent, int64_t block, uint8_t* image,
            int handle, bool write) {
  ExtentFile* file = bkExtentFileOf(context, extent);
  return write ? bkioWrite(context, file, extent->ioCounters, block, image, 1, extent->blockShift,
                           handle)
               : bkioRead(context, file, extent->ioCounters, block, image, 1, extent->blockShift,
                          handle);
}

int directHandle(DsmContext* context, const ExtentDescriptor* extent) {
  return bkExtentFileOf(context, extent)->directFd > 0 ? kHandleDirect : kHandleBuffered;
}

// The size and its shift must change together, because block I/O computes with the shift alone.
void setLogBlockSize(ExtentDescriptor* extent, int blockSize) {
  extent->blockSize = blockSize;
  extent->blockShift = bkLog2(blockSize);
}

}  // namespace

void bkScratchFree(DsmContext* context) {
  // Clearing the pointer afterwards lets a later growth allocate the buffer again, and makes a
  // second call harmless.
  if (scratch) stFree(context, stGlobalPool(), scratch);
  scratch = nullptr;
}

// The extent table ends at an entry whose flags are 0, so the walk stops on the last real extent,
// the only one that may grow.
int bkExtendArea(DsmContext* context, int area, int n) {
  ExtentDescriptor* last = areaExtents(context, area);
  while ((last + 1)->flags != 0) ++last;
  if (last->flags & kExtentFixed) return 0;
  if (n == 0) {
    // The present step is used before it is raised: an extent starting at 64 grows by 64, 80, 96,
    // 112 and then 128 each time.
    n = last->growthStep;
    if (last->growthStep < kStepTop) last->growthStep += kStepRise;
  }
  return bkExtentGrow(context, last, n);
}

int bkExtentGrow(DsmContext* context, ExtentDescriptor* extent, int n) {
  const int shift = extent->blockShift;
  const int64_t blockSize = int64_t{1} << shift;
  // With 4096-byte blocks one write carries 4 blocks; a block larger than the scratch image would
  // give 0 and the write loop could not advance.
  const int perWrite = kScratchBytes >> shift;
  if (perWrite < 1) dbFatalMessage(context, kMsgScratchTooSmall, {{kScratchBytes, blockSize}});
  uint8_t* image = scratchBuffer(context);
  // Only data blocks get a type and an empty chain here; blocks of other kinds are written as
  // plain zeros.
  if ((extent->flags & kExtentKindMask) == kExtentKindData) {
    for (int64_t at = 0; at < kScratchBytes; at += blockSize) {
      image[at + 4] = kBlockEmpty;
      image[at + 5] = kChainNone;
    }
  }
  const int64_t end = extent->size + extent->start;
  if (end + (int64_t{n} << shift) > growthLimit(context, extent)) {
    dbMessageNumber(context, kMsgGrowthLimit, {{bkExtentPath(context, extent)}});
    return 0;
  }
  // A file that ends inside a block is first filled up to the block boundary. With 4096-byte
  // blocks and an end of 10000, the pad is 2288 and the first new block is 3.
  const int64_t pad = (end % blockSize) ? blockSize - end % blockSize : 0;
  const int64_t first = (end + pad) >> shift;
  if (n != 0 && !(first == 0 && n == 1)) {
    // Rounds the file's total up to a multiple of 16 blocks: first 3 and n 10 give a total of 16,
    // so n becomes 13. The result can thus exceed the request. A single block for an empty file is
    // left as asked.
    n = static_cast<int>(((first + n + 15) & ~int64_t{15}) - first);
  }
  if (n <= 0 && pad == 0) return 0;
  bool complete = true;
  if (pad > 0) {
    std::vector<uint8_t> zeros(pad);
    // Shift 0 makes position and count plain bytes, which is needed because the old end is not on
    // a block boundary.
    if (bkxtnwrite(context, extent, end, zeros.data(), static_cast<int>(pad), 0) == pad) {
      extent->size += pad;
    } else {
      complete = false;
    }
  }
  for (int64_t done = 0; complete && done < n;) {
    const int count = static_cast<int>(std::min<int64_t>(perWrite, n - done));
    if (bkxtnwrite(context, extent, first + done, image, count, shift) != count) {
      complete = false;
      break;
    }
    // The size advances after each successful write, so after a failure it still covers the blocks
    // that did reach the file.
    extent->size += int64_t{count} << shift;
    done += count;
  }
  // The new blocks were written through the page cache: one sync brings
  // them and the file's new length to the disk (a part written before a
  // failure as well). A failed sync fails the growth as a failed write does.
  int error = errno;
  ExtentFile* file = bkExtentFileOf(context, extent);
  // The sync's error is taken only when the writes succeeded; otherwise the earlier write error is
  // the one reported.
  if (file && file->sync(context, file, true) != 0 && complete) {
    error = errno;
    complete = false;
  }
  if (complete) {
    ++extent->timesGrown;
    return n;
  }
  // A failed after-image growth returns 0 without a message or the abnormal-end mark, leaving the
  // reaction to the caller.
  if ((extent->flags & kExtentKindMask) != kExtentKindAfterImage) {
    bkAbnormalEndSet(context);
    dbMessageNumber(context, kMsgGrowthFailed, {{bkExtentPath(context, extent), error}});
  }
  return 0;
}

void bkExtentTruncate(DsmContext* context, int area) {
  ExtentDescriptor* extents = areaExtents(context, area);
  const int kind = extents->flags & kExtentKindMask;
  if (kind != kExtentKindAfterImage && kind != kExtentKindBeforeImage) {
    dbFatalMessage(context, kMsgBlockKind, {{kind}});
  }
  // The area's block size is the log block size of its kind.
  const int logBlockSize = static_cast<int>(bkAreaDescriptor(context, area)->blockSize);
  for (ExtentDescriptor* extent = extents; extent->flags != 0; ++extent) {
    // Sized for the larger block size because the header is read with the extent's old size and
    // written with the log's; bytes beyond the old block stay zero.
    std::vector<uint8_t> header(std::max(logBlockSize, extent->blockSize));
    ExtentFile* file = bkExtentFileOf(context, extent);
    const int read = blockIo(context, extent, 0, header.data(), kHandleBuffered, false);
    if (read != 1) dbFatalMessage(context, kMsgHeaderRead, {{bkExtentPath(context, extent), read}});
    if (extent->flags & kExtentFixed) {
      // A fixed extent keeps its file length, and only the split moves: start 8192 and size
      // 1040384 become 16384 and 1032192 for a 16384-byte log block.
      const int64_t end = extent->size + extent->start;
      setLogBlockSize(extent, logBlockSize);
      extent->size = end - logBlockSize;
      extent->start = logBlockSize;
      rlCrashTest(context, "bktrunc");
      if (blockIo(context, extent, 0, header.data(), directHandle(context, extent), true) != 1) {
        dbFatalMessage(context, kMsgHeaderWrite, {{bkExtentPath(context, extent)}});
      }
      // The first block after the header is zeroed in the first before-image extent only, so old
      // log content no longer stands there.
      if (extent == extents && kind == kExtentKindBeforeImage) {
        std::vector<uint8_t> cleared(logBlockSize);
        if (blockIo(context, extent, 1, cleared.data(), directHandle(context, extent), true) != 1) {
          dbFatalMessage(context, kMsgWriteError, {{bkExtentPath(context, extent)}});
        }
      }
      continue;
    }
    // The header is written in its place first and the file then cut after
    // it: a crash between the two leaves a file that still opens (the
    // master block says the log is truncated, so the next open cuts it
    // again), never one without its header.
    extent->start = 0;
    setLogBlockSize(extent, logBlockSize);
    extent->size = logBlockSize;
    if (blockIo(context, extent, 0, header.data(), directHandle(context, extent), true) != 1) {
      dbFatalMessage(context, kMsgHeaderWrite, {{bkExtentPath(context, extent)}});
    }
    int error = 0;
    if (dbut_utTruncateFile(file->bufferedFd, logBlockSize, 0, &error) != 0) {
      dbFatalMessage(context, kMsgTruncateFailed, {{bkExtentPath(context, extent), error}});
    }
    // The header now counts in `start` and no longer in `size`, so the next growth begins directly
    // behind it.
    extent->start = logBlockSize;
    extent->size = 0;
  }
  bkScratchFree(context);
}

void bkBlockHeaderFormat(uint8_t* block, uint32_t dbkey, uint8_t type) {
  storeLE32(block + kBhDbkey, dbkey);
  block[kBhType] = type;
  block[kBhChain] = kChainNone;
  storeLE16(block + kBhBackup, 1);
}

namespace {

// Clears the whole block first, as the caller reuses one vector for several blocks and the header
// format leaves the other bytes alone.
void formatBlock(std::vector<uint8_t>& block, uint32_t dbkey, uint8_t type) {
  std::fill(block.begin(), block.end(), 0);
  bkBlockHeaderFormat(block.data(), dbkey, type);
}

bool writeDirect(DsmContext* context, ExtentDescriptor* extent, int64_t block,
                 std::vector<uint8_t>& image) {
  return blockIo(context, extent, block, image.data(), directHandle(context, extent), true) == 1;
}

}  // namespace

int bkExtentCreateFile(DsmContext* context, ExtentDescriptor* extent, uint32_t* blocks, int number,
                       int recordBits) {
  const std::string path = bkExtentPath(context, extent);
  if (dbut_utfchk(path.c_str(), nullptr) == kFileMissing) {
    int error = 0;
    const int fd = dbut_utOsOpen(path.c_str(), kOpenFlagsWrite | kOpenFlagsCreate, 0600, 0, &error);
    if (fd < 0) {
      dbMessageNumber(context, kMsgExtentCreateFailed, {{path, error}});
      return -4;
    }
    ::fsync(fd);
    dbut_utOsClose(fd);
    // Keeps the trailing slash: "/db/x" gives "/db/". Without a slash, npos + 1 wraps to 0 and the
    // empty result selects the current directory. Syncing the directory makes the new file's entry
    // durable.
    const std::string directory = path.substr(0, path.find_last_of('/') + 1);
    const int dirFd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
  }
  extent->ioMode = kIoBuffered;
  if (const int result = bkExtentOpen(context, extent); result != 0) return result;
  int64_t length = 0;
  if (dbut_utflen(bkExtentFileOf(context, extent)->bufferedFd, &length) != 0) {
    dbFatalMessage(context, kMsgCreateLength, {{path}});
  }
  ExtentDescriptor* controlExtent = nullptr;
  if (bkAreaDescriptorGet(context, kAreaControl, &controlExtent) != 0) {
    dbFatalMessage(context, kMsgCreateNoControl);
  }
  const int blockSize = extent->blockSize;
  std::vector<uint8_t> control(std::max(blockSize, controlExtent->blockSize));
  if (blockIo(context, controlExtent, 0, control.data(), kHandleBuffered, false) != 1) {
    dbFatalMessage(context, kMsgCreateControlHeader);
  }
  // The low bit picks one of two stamp slots: slot 1 compares the words at offsets 28 and 36, slot
  // 0 those at 24 and 32.
  const uint16_t slot = loadLE16(control.data() + kEhSlot) & 1;
  if (length != 0 && length < blockSize) {
    dbFatalMessage(context, kMsgCreateBadLength, {{length, path}});
  }
  const int kind = extent->flags & kExtentKindMask;
  if (length != 0) {
    std::vector<uint8_t> own(blockSize);
    if (blockIo(context, extent, 0, own.data(), kHandleBuffered, false) != 1) {
      dbFatalMessage(context, kMsgCreateHeaderRead, {{path}});
    }
    for (size_t at : {size_t{24} + 4 * slot, size_t{32} + 4 * slot}) {
      if (loadLE32(own.data() + at) != loadLE32(control.data() + at)) {
        dbFatalMessage(context, kMsgCreateStamps, {{path}});
      }
    }
  } else {
    // A new header is a copy of the control area's with only the kind replaced, so it carries the
    // same stamps that the branch above demands of an existing file.
    std::vector<uint8_t> header(control.begin(), control.begin() + blockSize);
    storeLE16(header.data() + kEhKind, kExtentKindCodes[kind]);
    if (!writeDirect(context, extent, 0, header)) dbFatalMessage(context, kMsgCreateHeaderWrite, {{path}});
    length += blockSize;
    std::vector<uint8_t> block(blockSize);
    if (kind == kExtentKindData && number == 1) {
      // The dbkey is the block number shifted by the record bits: with 5 bits, blocks 1 and 2 get
      // 32 and 64.
      formatBlock(block, 1u << recordBits, kBlockArea);
      if (!writeDirect(context, extent, 1, block)) dbFatalMessage(context, kMsgCreateAreaBlock, {{path}});
      formatBlock(block, 2u << recordBits, kBlockObject);
      storeLE32(block.data() + 16, 2);
      storeLE32(block.data() + 20, 2);
      if (!writeDirect(context, extent, 2, block)) dbFatalMessage(context, kMsgCreateObjectBlock, {{path}});
      length += 2 * blockSize;
    } else if (kind == kExtentKindAfterImage) {
      std::fill(block.begin(), block.end(), 0);
      storeLE16(block.data(), 56);
      storeLE16(block.data() + 2, 56);
      storeLE32(block.data() + 40, 2);
      storeLE32(block.data() + 52, 1);
      if (!writeDirect(context, extent, 1, block)) dbFatalMessage(context, kMsgCreateAiBlock, {{path}});
      length += blockSize;
    }
  }
  extent->start = blockSize;
  extent->size = length - blockSize;
  extent->growthStep = 64;
  // Counts the header block too. A new first data extent has 3 blocks; asked for 20, it wants 17,
  // growth rounds the total to 32 and adds 29, and the caller receives 32.
  const int64_t have = length / blockSize;
  int64_t grown = 0;
  if (have < *blocks) {
    const int64_t wanted = *blocks - have;
    grown = bkExtentGrow(context, extent, static_cast<int>(wanted));
    if (grown < wanted) {
      bkExtentClose(context, bkExtentFileOf(context, extent), 0);
      if (std::remove(path.c_str()) != 0) {
        dbMessageNumber(context, kMsgExtentNotRemoved, {{path}});
      } else {
        dbLogMessage(context, "%gExtent %s removed", {{path}});
      }
    }
  }
  *blocks = static_cast<uint32_t>(have + grown);
  return 0;
}
