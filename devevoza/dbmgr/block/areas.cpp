// The area table, area descriptors and this process's extent file table;
// opening an area from its extent records and stamping the extent headers.
#include "devevoza/dbmgr/block/areas.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/block/block_messages.h"
#include "devevoza/dbmgr/block/extent_growth.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/format/two_phase_block.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/support/dbut_files.h"

namespace {

// These codes are negative so that bkAreaExtentsSize can return them in the same value as a block
// count.
constexpr int kNoAreaTable = -20005;
constexpr int kNoSuchArea = -20006;
constexpr int kNoExtents = -20007;

constexpr size_t kObjectTotal = 16;
constexpr size_t kObjectWords = 20;  // 20 to 44 copy into descriptor 28 to 52

// The table ends in an array of pointers, so its size is the fixed part plus one pointer per slot,
// the unused slot 0 included.
size_t tableBytes(uint32_t capacity) {
  return offsetof(ExtentFileTable, files) + capacity * sizeof(ExtentFile*);
}

bool readOnlyOpen(DsmContext* context, int flags) {
  return (flags & kOpenReadOnly) || context->environment->readOnly;
}

}  // namespace

// The control block holds a shared pointer, which has to be turned into an address in this process
// before use.
StoragePool* bkSharedPool(DsmContext* context) {
  return static_cast<StoragePool*>(stAddress(context, context->environment->control->sharedPool));
}

// Word 0 holds the number of entries and area n sits in word 1 + n, so three entries take 4 + 4 *
// 3 = 16 bytes. The memory comes zeroed, which marks every area as not open until bkOpenArea fills
// its word.
int bkAreaTableNew(DsmContext* context, int entries) {
  auto* table = static_cast<uint32_t*>(
      stGetZeroedEx(context, bkSharedPool(context), 4u + 4u * entries, 0));
  if (!table) {
    dbMessageNumber(context, kMsgNoSharedMemory);
    return kMsgNoSharedMemory;
  }
  table[0] = static_cast<uint32_t>(entries);
  context->environment->areaTable = table;
  return 0;
}

// The output pointer is set only when the result is 0; the three negative codes tell a missing
// table, a missing area and an area without extents apart.
int bkAreaDescriptorGet(DsmContext* context, int area, ExtentDescriptor** extents) {
  if (!context->environment || !context->environment->areaTable) return kNoAreaTable;
  AreaDescriptor* descriptor = bkAreaDescriptor(context, area);
  if (!descriptor) return kNoSuchArea;
  if (descriptor->extentCount == 0) return kNoExtents;
  *extents = descriptor->extents();
  return 0;
}

// Counts usable blocks, since extentSizesInit has already taken the header block off each size:
// 36864 bytes with a shift of 12 give 9. A negative result is an error code from
// bkAreaDescriptorGet.
int64_t bkAreaExtentsSize(DsmContext* context, int area) {
  ExtentDescriptor* extent = nullptr;
  const int result = bkAreaDescriptorGet(context, area, &extent);
  if (result != 0) return result;
  int64_t blocks = 0;
  for (; extent->flags != 0; ++extent) blocks += extent->size >> extent->blockShift;
  return blocks;
}

// A missing extent or name gives an empty string rather than null, so the result can go straight
// into a message.
const char* bkExtentPath(DsmContext* context, const ExtentDescriptor* extent) {
  if (!extent || extent->name == 0) return "";
  return static_cast<const char*>(stAddress(context, extent->name));
}

// Slot 0 means that no file has been assigned. That, a missing table and a slot beyond this
// process's count all give null, which can happen because the slot number is shared while the
// table is private.
ExtentFile* bkExtentFileOf(DsmContext* context, const ExtentDescriptor* extent) {
  ExtentFileTable* table = context->environment ? context->environment->extentFiles : nullptr;
  if (!table || !extent || extent->fileSlot <= 0 ||
      static_cast<uint32_t>(extent->fileSlot) >= table->count) {
    return nullptr;
  }
  return table->files[extent->fileSlot];
}

// Adds n closed files and returns the first new slot, or 0 on failure; 0 is free for that because
// counting starts at 1. If a file cannot be made partway, those already added stay counted in the
// table.
int bkExtentTableGrow(DsmContext* context, int n) {
  DbEnvironment* env = context->environment;
  StoragePool* pool = env->pool;
  ExtentFileTable* table = env->extentFiles;
  const uint32_t count = table ? table->count : 1;
  if (!table || count + n >= table->capacity) {
    // Capacity goes up in steps of 50. A first call for one file gives 50; at count 49, one more
    // reaches 50 and the new capacity is (50 / 50 + 1) * 50 = 100.
    const uint32_t capacity =
        table ? ((count + n) / 50 + 1) * 50 : (static_cast<uint32_t>(n) / 50) * 50 + 50;
    // The new table is obtained before the old one is freed, so running out of memory here leaves
    // the existing slots intact.
    auto* grown = static_cast<ExtentFileTable*>(stGetZeroedEx(context, pool, tableBytes(capacity), 0));
    if (!grown) return 0;
    grown->capacity = capacity;
    grown->count = count;
    if (table) {
      // Only pointers move, so an ExtentFile held by a caller stays valid, but a saved pointer to
      // the table itself does not.
      std::memcpy(grown->files, table->files, count * sizeof(ExtentFile*));
      stFree(context, pool, table);
    }
    table = env->extentFiles = grown;
  }
  const uint32_t first = table->count;
  for (int i = 0; i < n; ++i) {
    ExtentFile* file = bkioMethodsNew(context, pool);
    if (!file) return 0;
    table->files[table->count++] = file;
  }
  return static_cast<int>(first);
}

// Each file is closed before its memory goes back to the private pool. The shared descriptors keep
// their slot numbers, but bkExtentFileOf gives null for them until a new table is built.
void bkCloseAllExtents(DsmContext* context) {
  DbEnvironment* env = context->environment;
  ExtentFileTable* table = env ? env->extentFiles : nullptr;
  if (!table) return;
  for (uint32_t slot = 1; slot < table->count; ++slot) {
    bkExtentClose(context, table->files[slot], 0);
    stFree(context, env->pool, table->files[slot]);
  }
  stFree(context, env->pool, table);
  env->extentFiles = nullptr;
}

// Before the pool and the schema area exist the flag cannot be read, and the answer is then false,
// so extentHeadersCheck skips the version test for areas opened that early.
bool tlEnabled(DsmContext* context) {
  if (!context->environment->bufferPool || !bkAreaDescriptor(context, kAreaSchema)) return false;
  BufferControl* master = nullptr;
  const uint8_t* image = bmMasterImage(context, kBmShare, &master);
  const bool enabled = image != nullptr && image[kMbTlEnabled] != 0;
  if (master != nullptr) bmReleaseBuffer(context, master);
  return enabled;
}

// Compares a word in the extent's block 1 with the number set in the environment. The caller must
// make sure the extent has a second block.
int bkTlVersionCheck(DsmContext* context, ExtentDescriptor* extent) {
  std::vector<uint8_t> block(static_cast<size_t>(extent->blockSize));
  const int read = bkioRead(context, bkExtentFileOf(context, extent), extent->ioCounters, 1, block.data(), 1,
                            extent->blockShift, kHandleBuffered);
  const std::string path = bkExtentPath(context, extent);
  if (read != 1) {
    dbMessageNumber(context, kMsgTlVersionRead, {{read, path}});
    return kMsgTlVersionRead;
  }
  // Two bytes hold one digit and its terminator; when the lookup fails, the expected version is 0.
  char setting[2] = {};
  const int64_t expected =
      dbut_utgetenvwithsize("BKTLVERSIONNUMBER", setting, sizeof setting) == 0 ? std::atoi(setting) : 0;
  const int64_t found = loadLE32(block.data() + kTlVersion);
  if (found == expected) return 0;
  dbMessageNumber(context, kMsgTlVersionExpected, {{path, expected}});
  dbMessageNumber(context, kMsgTlVersionFound, {{found}});
  return kMsgTlVersionFound;
}

namespace {

// Builds the descriptor and its names in the shared pool without touching a file. Later walks over
// the extents stop at the first entry with zero flags, so each spec must carry nonzero flags.
// Returns null, with both allocations released, if either one fails.
AreaDescriptor* descriptorNew(DsmContext* context, uint32_t type, int number, int recordBits,
                              uint32_t blockSize, const std::vector<AreaExtentSpec>& specs) {
  StoragePool* pool = bkSharedPool(context);
  const uint32_t n = static_cast<uint32_t>(specs.size());
  size_t namesBytes = 0;
  // All paths share one allocation, each with its terminator: "a.db" and "b" need 5 + 2 = 7 bytes.
  // The extra byte requested below keeps the size above zero when there are no specs.
  for (const AreaExtentSpec& spec : specs) namesBytes += spec.path.size() + 1;
  auto* descriptor =
      static_cast<AreaDescriptor*>(stGetZeroedEx(context, pool, areaDescriptorBytes(n), 0));
  auto* names = static_cast<char*>(stGetZeroedEx(context, pool, namesBytes + 1, 0));
  if (!descriptor || !names) {
    if (descriptor) stFree(context, pool, descriptor);
    if (names) stFree(context, pool, names);
    dbMessageNumber(context, kMsgAreaNoMemory, {{number}});
    return nullptr;
  }
  descriptor->number = static_cast<uint32_t>(number);
  descriptor->type = type;
  descriptor->blockSize = blockSize;
  descriptor->recordBits = static_cast<uint16_t>(recordBits);
  descriptor->extentCount = n;
  ExtentDescriptor* extent = descriptor->extents();
  for (const AreaExtentSpec& spec : specs) {
    std::memcpy(names, spec.path.c_str(), spec.path.size() + 1);
    // Stored as a shared pointer, not an address; bkExtentPath converts it back in whichever
    // process asks.
    extent->name = stSharedPointer(context, names);
    names += spec.path.size() + 1;
    extent->flags = spec.flags;
    // The same spec field has two meanings: for a fixed extent it is the size, so 32 becomes 32768
    // bytes, and for a variable one it is the limit, kept in kilobytes.
    if (spec.flags & kExtentFixed) {
      extent->size = int64_t{spec.sizeKb} * 1024;
    } else {
      extent->limitKb = static_cast<int32_t>(spec.sizeKb);
    }
    extent->self = stSharedPointer(context, extent);
    extent->fileSlot = spec.fileSlot;
    // The temporary database's file is already open and four blocks long.
    if (spec.fileSlot > 0) extent->size = 4 * int64_t{blockSize};
    ++extent;
  }
  return descriptor;
}

// Gives each extent a slot in this process's table and one open descriptor. On failure the files
// opened so far stay in the table, where bkCloseAllExtents finds them.
int extentsOpen(DsmContext* context, int flags, AreaDescriptor* descriptor) {
  const bool readOnly = readOnlyOpen(context, flags);
  const bool unbuffered = context->environment->control->unbufferedIo != 0;
  for (ExtentDescriptor* extent = descriptor->extents(); extent->flags != 0; ++extent) {
    // A slot set in advance means the file is already open, as dbTempDatabaseCreate arranges;
    // opening by path would fail there, since that file no longer has a directory entry.
    if (extent->fileSlot > 0) {
      extent->ioMode = kIoBuffered;
      continue;
    }
    extent->fileSlot = bkExtentTableGrow(context, 1);
    if (extent->fileSlot == 0) return kMsgAreaNoMemory;
    const int kind = extent->flags & kExtentKindMask;
    // Two-phase extents are opened buffered even when unbuffered I/O is on.
    const int openFlags =
        (unbuffered && kind != kExtentKindTwoPhase) ? kExtentOpenDirect : kExtentOpenBuffered;
    ExtentFile* file = bkExtentFileOf(context, extent);
    const char* path = bkExtentPath(context, extent);
    if (bkExtentOpenFile(context, file, 0, openFlags, path, readOnly ? 0x8000 : 0x8002, 0x80) != 0) {
      const int error = errno;
      dbMessageNumber(context, kMsgOpenFailed, {{path, error}});
      return kMsgOpenFailed;
    }
    // Sizing and the header reads go through the buffered handle, so a direct open has to fill
    // that field too.
    if (openFlags & kExtentOpenDirect) file->bufferedFd = file->directFd;
    if (file->bufferedFd <= 0) {
      dbMessageNumber(context, kMsgNoHandle, {{path}});
      return kMsgNoHandle;
    }
    // Recorded as buffered even after a direct open; on a writable open extentsReopenDirect may
    // replace the mode.
    extent->ioMode = kIoBuffered;
  }
  return 0;
}

// Sets each extent's geometry so that size leaves out the header block. A variable 40960-byte file
// with 4096-byte blocks ends with start 4096 and size 36864, which is 9 blocks. The files must be
// open already.
void extentSizesInit(DsmContext* context, AreaDescriptor* descriptor) {
  const int shift = bkLog2(descriptor->blockSize);
  for (ExtentDescriptor* extent = descriptor->extents(); extent->flags != 0; ++extent) {
    extent->start = 0;
    extent->blockSize = static_cast<int32_t>(descriptor->blockSize);
    extent->blockShift = shift;
    int64_t length = 0;
    dbut_utflen(bkExtentFileOf(context, extent)->bufferedFd, &length);
    const int kind = extent->flags & kExtentKindMask;
    // This test comes before the fixed one because an extent may carry both flags, and then the
    // file's length wins over the recorded size.
    if (extent->flags & kExtentSizeFromFile) {
      extent->size = length;
    } else if (extent->flags & kExtentFixed) {
      // A fixed extent may have a longer file than its recorded size, but a shorter one means that
      // space is missing, and the open ends fatally.
      if (extent->size > length) {
        bkAbnormalEndSet(context);
        dbFatalMessage(context, kMsgFixedExtentShort,
                       {{bkExtentPath(context, extent), extent->size}});
      }
    } else {
      // The temporary database's extent was sized when its file was made.
      if (context->environment->databaseKind != kDatabaseTemporary) extent->size = length;
      extent->growthStep =
          (kind == kExtentKindData || kind == kExtentKindTwoPhase) ? int16_t{16} : int16_t{64};
    }
    // A new or empty file has no room for its header block, so it is grown once; if it is still
    // below one block, the open cannot go on.
    if (extent->size < extent->blockSize) {
      bkExtentGrow(context, extent, 0);
      if (extent->size < extent->blockSize) {
        dbFatalMessage(context, kMsgExtentTooShort,
                       {{bkExtentPath(context, extent), extent->size, extent->blockSize}});
      }
    }
    // Until here size covered the whole file. Moving the header block from size to start keeps
    // their sum equal to the original length, which extentHeadersCheck relies on.
    extent->start = extent->blockSize;
    extent->size -= extent->blockSize;
  }
}

// Checks the object block's total against the extents, and copies its
// counts into the descriptor.
int objectBlockLoad(DsmContext* context, int flags, AreaDescriptor* descriptor) {
  ExtentDescriptor* first = descriptor->extents();
  ExtentFile* file = bkExtentFileOf(context, first);
  std::vector<uint8_t> block(descriptor->blockSize);
  // Block 2 is the object block; blocks 0 and 1 hold the extent header and the control or master
  // block.
  if (bkioRead(context, file, first->ioCounters, 2, block.data(), 1, first->blockShift,
               kHandleBuffered) != 1) {
    dbMessageNumber(context, kMsgReadFailed, {{bkExtentPath(context, first)}});
    return kMsgReadFailed;
  }
  uint32_t total = loadLE32(block.data() + kObjectTotal);
  // The recount needs the full list of extents and may write to the file, so structure-only and
  // read-only opens take the stored total as it is. The temporary database is left out as well.
  if (!(flags & kOpenStructureOnly) && !readOnlyOpen(context, flags) &&
      context->environment->databaseKind != kDatabaseTemporary) {
    int64_t blocks = 0;
    for (ExtentDescriptor* extent = first; extent->flags != 0; ++extent) {
      // A size of zero is looked up again from the file, less its header block: a length of 40960
      // with 4096-byte blocks gives 10 - 1 = 9.
      if (extent->size == 0) {
        int64_t length = 0;
        dbut_utflen(bkExtentFileOf(context, extent)->bufferedFd, &length);
        blocks += length / extent->blockSize - 1;
      } else {
        blocks += extent->size / extent->blockSize;
      }
    }
    // The extents decide, not the stored total. The corrected figure is written back at once, so
    // disk and descriptor agree.
    if (static_cast<uint32_t>(blocks) != total) {
      total = static_cast<uint32_t>(blocks);
      storeLE32(block.data() + kObjectTotal, total);
      const int result = bkioWrite(context, file, first->ioCounters, 2, block.data(), 1,
                                   first->blockShift, kHandleBuffered);
      if (result != 1) {
        dbLogMessage(context, "%BUnable to write object block to %s. %d",
                     {{bkExtentPath(context, first), result}});
        return 1;
      }
    }
  }
  // Block numbers start at 0, so the first key past the area is (total + 1) shifted by the record
  // bits. For the temporary database, total 2 and 5 bits give 3 << 5 = 96, just past object block
  // 2, whose keys start at 64.
  descriptor->firstDbkeyBeyond = static_cast<int32_t>((total + 1) << descriptor->recordBits);
  // Copies 28 bytes, seven words, in one go, so the descriptor fields from highWater onward must
  // keep the order and width of the words in the block.
  std::memcpy(&descriptor->highWater, block.data() + kObjectWords, 28);
  return 0;
}

// With only set, one direct descriptor replaces the buffered one and fills both fields; otherwise
// it is added beside it. The mode recorded in the shared descriptor tells bkExtentTableBuild how
// another process must open the same file.
int reopenDirect(DsmContext* context, ExtentDescriptor* extent, bool only) {
  ExtentFile* file = bkExtentFileOf(context, extent);
  const char* path = bkExtentPath(context, extent);
  if (only) bkExtentClose(context, file, 0);
  if (bkExtentOpenFile(context, file, 0, kExtentOpenDirect, path, 0x8002, 0x80) != 0) {
    dbMessageNumber(context, kMsgOpenFailed, {{path, errno}});
    return kMsgOpenFailed;
  }
  if (only) file->bufferedFd = file->directFd;
  extent->ioMode = only ? kIoDirectOnly : kIoBoth;
  return 0;
}

// After a writable open: write-through descriptors where writes must reach
// the disk before the call returns.
int extentsReopenDirect(DsmContext* context, AreaDescriptor* descriptor) {
  const DbSharedControl* control = context->environment->control;
  const bool data = descriptor->type == kAreaTypeData;
  const bool log = descriptor->type == kAreaTypeBeforeImage ||
                   descriptor->type == kAreaTypeAfterImage;
  // Areas of other types, two-phase ones among them, keep the descriptors extentsOpen gave them.
  if (!data && !log) return 0;
  ExtentDescriptor* first = descriptor->extents();
  ExtentDescriptor* last = first + descriptor->extentCount - 1;
  for (ExtentDescriptor* extent = first; extent->flags != 0; ++extent) {
    bool reopen = false;
    bool only = false;
    // Unbuffered I/O makes every extent direct only. Reliable writes do that for logs alone; a
    // data area gets a second, direct descriptor on its last extent, and the schema area on its
    // first as well. With three extents, an ordinary data area reopens the third and the schema
    // area the first and third.
    if (control->unbufferedIo) {
      reopen = only = true;
    } else if (control->reliableWrite) {
      reopen = log || (descriptor->extentCount == 1 && extent == first) ||
               (descriptor->extentCount > 1 && extent == last) ||
               (descriptor->number == kAreaSchema && extent == first);
      only = log;
    }
    if (reopen) {
      if (const int result = reopenDirect(context, extent, only); result != 0) return result;
    }
  }
  return 0;
}

// Formatted in UTC, so a stamp reads the same in every time zone; a stamp of 0 gives "Thu Jan 01
// 00:00:00 1970".
std::string stampText(uint32_t stamp) {
  const time_t seconds = stamp;
  struct tm parts {};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &parts);
  return text;
}

// Reads block 0 and returns bkioRead's count, where 1 is success. It depends on the block size and
// shift that extentSizesInit sets.
int readHeader(DsmContext* context, ExtentDescriptor* extent, std::vector<uint8_t>& header) {
  header.assign(extent->blockSize, 0);
  return bkioRead(context, bkExtentFileOf(context, extent), extent->ioCounters, 0, header.data(),
                  1, extent->blockShift, kHandleBuffered);
}

// The master block's before-image state says the log is in use (not
// truncated); false before the master block is loaded.
bool biLogInUse(DsmContext* context) {
  // The buffer pool is what gives access to the master block, so both conditions must hold before
  // the image is asked for.
  if (!context->environment->bufferPool || !bkAreaDescriptor(context, kAreaSchema)) return false;
  BufferControl* master = nullptr;
  const uint8_t state = bmMasterImage(context, kBmShare, &master)[kMbBiState];
  bmReleaseBuffer(context, master);
  return state != kBiStateTruncated;
}

// The format version word of a before-image log's first block (the log's
// own header layout lives with the log).
constexpr int kBiFormatVersion = 12;

// The before-image log's format version: the word at 12 of the extent's
// first log block must be the one BKBIVERSIONNUMBER names (read into two
// bytes: one digit; none, or a longer value, means 0).
int bkBiVersionCheck(DsmContext* context, ExtentDescriptor* extent) {
  std::vector<uint8_t> block(static_cast<size_t>(extent->blockSize));
  const int read = bkioRead(context, bkExtentFileOf(context, extent), extent->ioCounters, 1, block.data(), 1,
                            extent->blockShift, kHandleBuffered);
  const std::string path = bkExtentPath(context, extent);
  if (read != 1) {
    dbMessageNumber(context, kMsgBiVersionRead, {{read, path}});
    return kMsgBiVersionRead;
  }
  char setting[2] = {};
  const int64_t expected =
      dbut_utgetenvwithsize("BKBIVERSIONNUMBER", setting, sizeof setting) == 0 ? std::atoi(setting) : 0;
  const int64_t found = loadLE32(block.data() + kBiFormatVersion);
  if (found == expected) return 0;
  dbMessageNumber(context, kMsgBiVersionExpected, {{path, expected}});
  dbMessageNumber(context, kMsgBiVersionFound, {{found}});
  return kMsgBiVersionFound;
}

// Every extent's creation and open stamps must be the control file's: an
// extent of another database, or one left from an earlier open, fails the
// open (an after-image area is dropped instead).
int extentHeadersCheck(DsmContext* context, AreaDescriptor* descriptor) {
  ExtentDescriptor* first = descriptor->extents();
  AreaDescriptor* controlArea = bkAreaDescriptor(context, kAreaControl);
  // The control area is the reference, so it is not checked against itself. While it is being
  // opened it is not in the table yet, which is why a missing control area also passes.
  if ((first->flags & kExtentNoStamps) || !controlArea || controlArea == descriptor) return 0;
  std::vector<uint8_t> control;
  if (readHeader(context, controlArea->extents(), control) != 1) return kMsgNoSharedMemory;
  // Each header keeps two sets of stamps, and the control file's slot word says which is current.
  // The low bit selects it: slot 1 reads 4 bytes further on than slot 0. That same slot is then
  // used for every extent.
  const int slot = loadLE16(control.data() + kEhSlot) & 1;
  const uint32_t creation = loadLE32(control.data() + kEhCreation + 4 * slot);
  const uint32_t open = loadLE32(control.data() + kEhOpen + 4 * slot);
  const bool afterImage = descriptor->type == kAreaTypeAfterImage;
  const bool biVersion = descriptor->type == kAreaTypeBeforeImage && biLogInUse(context);
  const bool tlVersion = descriptor->type == kAreaTypeTwoPhase && tlEnabled(context);
  for (ExtentDescriptor* extent = first; extent->flags != 0; ++extent) {
    // Start plus size is the length with the header block. The version word is in block 1, so an
    // extent shorter than two blocks has none to check.
    if (biVersion && extent->start + extent->size >= 2 * int64_t{extent->blockSize}) {
      if (const int result = bkBiVersionCheck(context, extent); result != 0) return result;
    }
    if (tlVersion && extent == first && extent->start + extent->size >= 2 * int64_t{extent->blockSize}) {
      if (const int result = bkTlVersionCheck(context, extent); result != 0) return result;
    }
    std::vector<uint8_t> header;
    const int read = readHeader(context, extent, header);
    if (read != 1) {
      dbMessageNumber(context, kMsgHeaderReadFailed, {{read, bkExtentPath(context, extent)}});
      return kMsgHeaderReadFailed;
    }
    const uint32_t ownCreation = loadLE32(header.data() + kEhCreation + 4 * slot);
    const uint32_t ownOpen = loadLE32(header.data() + kEhOpen + 4 * slot);
    if (ownCreation == creation && ownOpen == open) continue;
    // When both stamps differ, the creation stamp is the one reported, since it marks an extent of
    // another database.
    const bool created = ownCreation != creation;
    // A mismatch in an after-image area does not stop the open, so it must not mark the session as
    // ending abnormally.
    if (!afterImage) bkAbnormalEndSet(context);
    const std::string own = stampText(created ? ownCreation : ownOpen);
    const std::string expected = stampText(created ? creation : open);
    dbMessageNumber(context, created ? kMsgCreationStamp : kMsgOpenStamp);
    dbMessageNumber(context, created ? kMsgStampFound : kMsgOpenStampFound,
                    {{bkExtentPath(context, extent), own}});
    dbMessageNumber(context, created ? kMsgStampExpected : kMsgOpenStampExpected, {{expected}});
    dbMessageNumber(context, kMsgStampMismatchEnd);
    if (!created) dbMessageNumber(context, kMsgOpenStampEnd);
    if (afterImage) {
      // A count of zero drops the area without failing the open: bkAreaDescriptorGet then reports
      // no extents, and bkStampExtentHeaders passes over it.
      descriptor->extentCount = 0;
      return 0;
    }
    return kMsgStampMismatchEnd;
  }
  return 0;
}

// The control file's version word, read from its extent header.
int controlHeaderCheck(DsmContext* context, int flags, AreaDescriptor* descriptor) {
  ExtentDescriptor* extent = descriptor->extents();
  std::vector<uint8_t> header;
  if (readHeader(context, extent, header) != 1) {
    dbMessageNumber(context, kMsgReadHeader, {{bkExtentPath(context, extent), errno}});
    return kMsgReadHeader;
  }
  // The open flags go along so that a version word of zero is accepted where kOpenVersionZero
  // allows it.
  if (bkVersionCheck(context, loadLE16(header.data() + kEhVersion), flags) == 0) return 0;
  bkAbnormalEndSet(context);
  return kMsgVersionMismatch;
}

}  // namespace

// Bit 1 of checks tests that start plus size of a fixed extent is a whole number of blocks; bit 2
// tests that start is zero or exactly one block and that size alone is whole. With 8192-byte
// blocks, start 4096 and size 12288 pass the first (16384) and fail the second. Each bad extent is
// reported before 1 is returned.
int bkExtentListCheck(DsmContext* context, int blockSize, int checks, ExtentDescriptor* extents,
                      const char* path) {
  if (blockSize < 1) {
    dbMessageNumber(context, kMsgBadBlockSize, {{path}});
    return 1;
  }
  int failed = 0;
  for (ExtentDescriptor* extent = extents; extent->flags != 0; ++extent) {
    bool bad = false;
    if (checks & 1) {
      bad |= (extent->flags & kExtentFixed) && extent->size > 0 &&
             (extent->size + extent->start) % blockSize != 0;
    }
    if (checks & 2) {
      bad |= extent->start > 0 && extent->start != blockSize;
      bad |= extent->size > 0 && extent->size % blockSize != 0;
    }
    if (bad) {
      dbMessageNumber(context, kMsgExtentMisaligned, {{path, blockSize}});
      failed = 1;
    }
  }
  return failed;
}

// Rounds sizes down in the descriptor only; the file is not shortened. With 8192-byte blocks,
// 20000 becomes 20000 / 8192 * 8192 = 16384, and a message gives both sizes. The list check then
// still covers the start and a block size below 1.
int bkBiExtentsCheck(DsmContext* context, AreaDescriptor* descriptor) {
  const int64_t blockSize = descriptor->blockSize;
  for (ExtentDescriptor* extent = descriptor->extents(); extent->flags != 0; ++extent) {
    if (blockSize < 1 || extent->size % blockSize == 0) continue;
    const int64_t cut = extent->size / blockSize * blockSize;
    const std::string size = std::to_string(extent->size);
    const std::string rounded = std::to_string(cut);
    const std::string block = std::to_string(blockSize);
    dbMessageNumber(context, kMsgBiExtentCut, {{bkExtentPath(context, extent), block, size, rounded}});
    extent->size = cut;
  }
  return bkExtentListCheck(context, static_cast<int>(blockSize), 2, descriptor->extents(),
                           context->environment->path.c_str());
}

// Only the bits under kVersionLowMask are compared. The rest of the word is kept in the expected
// value, so the message differs from the word found only in the version part. Returns 0 for an
// accepted word and 1 otherwise.
int bkVersionCheck(DsmContext* context, uint16_t word, int flags) {
  if ((word & kVersionLowMask) == kFormatVersion) return 0;
  if ((flags & kOpenVersionZero) && word == 0) return 0;
  const unsigned expected = (word & ~kVersionLowMask) | kFormatVersion;
  dbMessageNumber(context, kMsgVersionMismatch, {{unsigned{word}, expected}});
  if (flags & kOpenVersionZero) dbMessageNumber(context, kMsgVersionFollowUp);
  return 1;
}

// Opens the files, sets their sizes, checks them, and enters the area in the table last. The area
// table must exist already, and the control area must be opened first if the stamps of the others
// are to be checked. Returns 0 or a nonzero error code.
int bkOpenArea(DsmContext* context, int flags, uint32_t type, int number, int recordBits,
               int blockSize, const std::vector<AreaExtentSpec>& extents) {
  AreaDescriptor* descriptor = descriptorNew(context, type, number, recordBits,
                                             static_cast<uint32_t>(blockSize), extents);
  if (!descriptor) return kMsgAreaNoMemory;
  if (const int result = extentsOpen(context, flags, descriptor); result != 0) return result;
  extentSizesInit(context, descriptor);
  // The stamps are checked before the direct reopen, so a foreign extent is rejected while it has
  // only its first descriptor. Read-only opens and the temporary database skip both steps.
  if (!readOnlyOpen(context, flags) && context->environment->databaseKind != kDatabaseTemporary) {
    if (const int result = extentHeadersCheck(context, descriptor); result != 0) return result;
    if (const int result = extentsReopenDirect(context, descriptor); result != 0) return result;
  }
  if (number == kAreaControl) {
    if (const int result = controlHeaderCheck(context, flags, descriptor); result != 0) {
      return result;
    }
  }
  // The object block is in the first extent, so a data area without extents has none to load.
  if (type == kAreaTypeData && !extents.empty()) {
    if (const int result = objectBlockLoad(context, flags, descriptor); result != 0) return result;
  }
  if (type == kAreaTypeBeforeImage && bkBiExtentsCheck(context, descriptor) != 0) {
    return kMsgExtentMisaligned;
  }
  uint32_t* table = context->environment->areaTable;
  if (!table || static_cast<uint32_t>(number) >= table[0]) return kMsgAreaNoMemory;
  // Entered only after all checks have passed, so a lookup through the table does not find a
  // half-opened area. The number is checked against word 0 first, as the entry goes to word 1 +
  // number.
  table[1 + number] = stSharedPointer(context, descriptor);
  return 0;
}

// Writes the new open time into the stamp slot not in use and makes that slot current through the
// control header. Until the control header is rewritten, extentHeadersCheck still compares the old
// slot, which this pass leaves alone. Returns 1 at the first failed read or write, without undoing
// earlier ones.
int bkStampExtentHeaders(DsmContext* context, uint32_t openTime) {
  const uint32_t* table = context->environment->areaTable;
  AreaDescriptor* control = bkAreaDescriptor(context, kAreaControl);
  if (!table || !control) return 1;
  ExtentDescriptor* controlExtent = control->extents();
  std::vector<uint8_t> header;
  if (readHeader(context, controlExtent, header) != 1) {
    dbMessageNumber(context, kMsgStampRead, {{errno, bkExtentPath(context, controlExtent)}});
    return 1;
  }
  // The slot alternates: a stored 0 gives 1, and any other value gives 0.
  const uint16_t newSlot = loadLE16(header.data() + kEhSlot) == 0 ? 1 : 0;
  for (int area = static_cast<int>(table[0]) - 1; area >= 1; --area) {
    AreaDescriptor* descriptor = bkAreaDescriptor(context, area);
    if (!descriptor || descriptor->extentCount == 0) continue;
    ExtentDescriptor* extent = descriptor->extents();
    // A shift of zero means the extents have no geometry to read with. The first extent's flags
    // decide for the whole area whether it carries stamps.
    if (extent->blockShift == 0 || (extent->flags & kExtentNoStamps)) continue;
    for (; extent->flags != 0; ++extent) {
      // The whole block is read and written back, so the creation stamps, the version word and the
      // other open stamp are kept.
      std::vector<uint8_t> block;
      if (readHeader(context, extent, block) != 1) {
        dbMessageNumber(context, kMsgStampRead, {{errno, bkExtentPath(context, extent)}});
        return 1;
      }
      if (area == kAreaControl) storeLE16(block.data() + kEhSlot, newSlot);
      storeLE32(block.data() + kEhOpen + 4 * newSlot, openTime);
      if (bkioWrite(context, bkExtentFileOf(context, extent), extent->ioCounters, 0, block.data(), 1,
                    extent->blockShift, kHandleBuffered) != 1) {
        dbMessageNumber(context, kMsgStampWrite, {{errno, bkExtentPath(context, extent)}});
        return 1;
      }
    }
  }
  return 0;
}

// Reuses the extent's slot if it has one and otherwise takes a new one, returning -4 when none can
// be made. The file is opened buffered, whatever ioMode says.
int bkExtentOpen(DsmContext* context, ExtentDescriptor* extent) {
  if (extent->fileSlot <= 0) {
    extent->fileSlot = bkExtentTableGrow(context, 1);
    if (extent->fileSlot == 0) return -4;
  }
  ExtentFile* file = bkExtentFileOf(context, extent);
  const char* path = bkExtentPath(context, extent);
  return bkExtentOpenFile(context, file, 0, kExtentOpenBuffered | kExtentOpenMessage, path,
                          0x8002, 0x80);
}

namespace {

constexpr int kTempBlockSize = 4096;
constexpr uint16_t kTempVersionWord = 4187;  // 4096 | 91

}  // namespace

// Builds a minimal database in a temporary file and opens it as the schema area. Nothing is opened
// by path again: the slot passed in the spec leads bkOpenArea to the descriptor made here. Returns
// 0 or an error code, but failure to create the file is fatal.
int dbTempDatabaseCreate(DsmContext* context, const char* directory) {
  DbEnvironment* env = context->environment;
  char name[16] = "DBIXXXXXX";
  int error = 0;
  // The file goes from the directory at once: the open descriptor keeps
  // it, and a session that never closes (or a killed process) leaves
  // nothing behind.
  const int fd = dbut_utOsOpenTemp(name, directory, 1, 0, &error);
  if (fd < 0) dbFatalMessage(context, kMsgExtentCreateFailed, {{directory, error}});
  const int slot = bkExtentTableGrow(context, 1);
  if (slot == 0) {
    // No ExtentFile owns the descriptor yet, so it has to be closed here; once it is stored below,
    // bkCloseAllExtents takes care of it.
    dbut_utOsClose(fd);
    return kMsgAreaNoMemory;
  }
  ExtentFile* file = env->extentFiles->files[slot];
  file->bufferedFd = fd;
  std::string path = std::string(directory) + "/" + name;
  std::strncpy(file->path, path.c_str(), sizeof file->path - 1);
  env->path = path;
  // Must be set before bkOpenArea, which tests it to skip the stamp check, the direct reopen,
  // sizing from the file's length and the block recount.
  env->databaseKind = kDatabaseTemporary;

  // Three blocks are laid out in memory and written together: extent header, master block and
  // object block. Their keys 0, 32 and 64 are the block numbers shifted by 5, which must match the
  // record bits given to bkOpenArea.
  std::vector<uint8_t> blocks(3 * kTempBlockSize, 0);
  uint8_t* header = blocks.data();
  bkBlockHeaderFormat(header, 0, kBlockExtentHeader);
  storeLE16(header + 16, kTempVersionWord);
  storeLE16(header + 18, 32);
  uint8_t* master = header + kTempBlockSize;
  bkBlockHeaderFormat(master, 32, kBlockMaster);
  storeLE16(master + 16, kTempVersionWord);
  storeLE32(master + 20, 3);
  master[28] = 2;
  storeLE32(master + 36, 2);
  storeLE32(master + 68, 2);
  master[134] = 19;
  uint8_t* object = master + kTempBlockSize;
  bkBlockHeaderFormat(object, 64, kBlockObject);
  // This total of 2 is what objectBlockLoad reads back from offset 16 to work out the first key
  // beyond the area.
  storeLE32(object + 16, 2);
  storeLE32(object + 20, 2);
  int64_t done = 0;
  if (dbut_utWriteToFile(fd, 0, blocks.data(), static_cast<int64_t>(blocks.size()), &done,
                         &error) != 0) {
    dbMessageNumber(context, kMsgWriteFailed, {{error, fd, "0", static_cast<const void*>(file)}});
    return kMsgWriteFailed;
  }
  if (const int result = bkAreaTableNew(context, kAreaTableEntries); result != 0) return result;
  // The slot in the spec makes descriptorNew set the size itself and extentsOpen leave the file
  // alone.
  AreaExtentSpec extent{kExtentKindData, 0, path, slot};
  return bkOpenArea(context, 0, kAreaTypeData, kAreaSchema, 5, kTempBlockSize, {extent});
}
