// Opening a database's areas without their records: the probe that reads
// the master block before the pool exists, the structure-only open of the
// control and schema areas, the extent files of an attaching process, and
// the master block's readers.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/block/block_messages.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/support/dbut_files.h"

namespace {

// The probe reads this fixed prefix first, because the block size is not known until the version
// word inside it has been decoded.
constexpr int kProbeHeaderBytes = 40;
constexpr int kMasterCopyBytes = kProbeMasterBytes;
constexpr int kMasterLargeFiles = 34;
constexpr int kMasterBiBlockSize = 224;
constexpr int kMasterAiBlockSize = 226;
constexpr int kMasterCluster = 128;
constexpr int kMasterVersion = 16;
constexpr int kMasterControlValue = 20;
constexpr int kObjectTotalBlocks = 16;
constexpr int kSchemaExtentKb = 32;

// True only when the full count arrives; a short read, such as one past the end of a truncated
// file, counts as a failure.
bool readAt(int fd, int64_t offset, void* buffer, int64_t count) {
  int64_t done = 0;
  int error = 0;
  return dbut_utReadFromFile(fd, offset, buffer, count, &done, &error) == 0 && done == count;
}

// Cutting three characters is sound because bkControlPath always ends its result in ".db"; "sales"
// and "sales.db" both give "sales".
std::string baseName(const std::string& db) {
  const std::string path = bkControlPath(db);
  return path.substr(0, path.size() - 3);
}

// The schema area's first extent as the control block names it.
std::string schemaPath(const std::string& db, const uint8_t* controlBlock) {
  // The name is bounded by its field, so one that fills the field without a terminator still ends
  // at kCbSchemaNameEnd.
  const char* name = reinterpret_cast<const char*>(controlBlock + kCbSchemaName);
  const std::string text(name, strnlen(name, kCbSchemaNameEnd - kCbSchemaName));
  // A stored name that begins with a dot is replaced as a whole by the database's own base name:
  // for "sales.db" the result is "sales.d1". An empty name is returned empty.
  if (!text.empty() && text[0] == '.') return baseName(db) + ".d1";
  return text;
}

// Fills zero fields in the caller's copy only; nothing goes back to disk. The word at 224 alone
// decides for the pair: when it is zero, both it and the word at 226 become 4096.
void masterDefaults(uint8_t* master) {
  if (loadLE16(master + kMasterBiBlockSize) == 0) {
    storeLE16(master + kMasterBiBlockSize, 4096);
    storeLE16(master + kMasterAiBlockSize, 4096);
  }
  if (loadLE16(master + kMasterCluster) == 0) storeLE16(master + kMasterCluster, 1);
}

}  // namespace

// Applying it twice changes nothing: "sales" becomes "sales.db", and "sales.db" is stripped and
// given the same suffix again.
std::string bkControlPath(const std::string& db) {
  std::string path = db;
  if (path.size() >= 3 && path.compare(path.size() - 3, 3, ".db") == 0) path.resize(path.size() - 3);
  return path + ".db";
}

int bkControlBlockSize(DsmContext* context, const std::string& control) {
  const int blockSize = bkReadBlockSize(context, -1, control.c_str());
  if (blockSize <= 0) dbMessageNumber(context, kMsgReadHeader, {{control, errno}});
  return blockSize;
}

// A handle of zero or more belongs to the caller and stays open; otherwise the path is opened and
// closed here. A failed open or a short header gives 0, which callers must treat as no block size.
int bkReadBlockSize(DsmContext*, int handle, const char* path) {
  const int fd = handle >= 0 ? handle : ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  uint8_t header[kProbeHeaderBytes];
  const bool read = readAt(fd, 0, header, sizeof header);
  if (handle < 0) ::close(fd);
  return read ? bkVersionBlockSize(loadLE16(header + kEhVersion)) : 0;
}

// Returns 0 with the master copy filled, -1 when a file cannot be opened or the control header
// cannot be read, -2 on a version mismatch, and 1 when the control block or master block cannot be
// read in full. masterCopy must have room for kMasterCopyBytes and is written only on success.
int bkProbeDbFiles(DsmContext* context, const char* dbName, uint8_t* masterCopy, int handle) {
  const std::string path = bkControlPath(dbName);
  const int fd = handle >= 0 ? handle : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    dbMessageNumber(context, kMsgOpenFailed, {{path, errno}});
    return -1;
  }
  // Closes the control file only if this function opened it, so each exit taken while it is in use
  // has to go through here.
  auto finish = [&](int result) {
    if (handle < 0) ::close(fd);
    return result;
  };
  uint8_t header[kProbeHeaderBytes];
  if (!readAt(fd, 0, header, sizeof header)) {
    dbMessageNumber(context, kMsgReadHeader, {{path, errno}});
    return finish(-1);
  }
  const uint16_t word = loadLE16(header + kEhVersion);
  if (bkVersionCheck(context, word, 1)) return finish(-2);
  const int blockSize = bkVersionBlockSize(word);
  std::vector<uint8_t> control(kCbSchemaNameEnd);
  // The control block is the file's second block, after the extent header, so its offset equals
  // the block size: 4096 for 4096-byte blocks. Only the bytes up to the end of the schema name are
  // needed.
  if (!readAt(fd, blockSize, control.data(), kCbSchemaNameEnd)) {
    // A control area cut short: the open reports it like an unreadable header.
    dbMessageNumber(context, kMsgReadHeader, {{path, errno}});
    return finish(1);
  }
  finish(0);
  const std::string schema = schemaPath(dbName, control.data());
  const int schemaFd = ::open(schema.c_str(), O_RDONLY | O_CLOEXEC);
  if (schemaFd < 0) {
    dbMessageNumber(context, kMsgOpenFailed, {{schema, errno}});
    return -1;
  }
  const int schemaBlockSize = bkReadBlockSize(context, schemaFd, schema.c_str());
  // The buffer is at least kMasterCopyBytes long, which keeps the later copy in bounds even when
  // the schema file's blocks are smaller than that.
  std::vector<uint8_t> master(std::max(schemaBlockSize, kMasterCopyBytes));
  const bool read = schemaBlockSize > 0 && readAt(schemaFd, schemaBlockSize, master.data(), schemaBlockSize);
  ::close(schemaFd);
  if (!read) return 1;
  std::memcpy(masterCopy, master.data(), kMasterCopyBytes);
  masterDefaults(masterCopy);
  // A zero byte leaves the shared setting as it was, and a context without an environment can
  // still be probed.
  if (masterCopy[kMasterLargeFiles] && context->environment) {
    context->environment->control->largeFiles = masterCopy[kMasterLargeFiles];
  }
  return 0;
}

// Each step feeds the next: the block size shapes the control area, the control block names the
// schema extent, and the schema area must be open before the pool loads the master block. Returns
// 0 or a message number.
int bkOpenStructure(DsmContext* context, int flags) {
  DbEnvironment* env = context->environment;
  const std::string control = bkControlPath(env->path);
  const int blockSize = bkControlBlockSize(context, control);
  if (blockSize <= 0) return kMsgReadHeader;
  const int bits = bkDefaultRecordBits(blockSize);
  if (int result = bkAreaTableNew(context, kAreaTableStructureOnly); result != 0) return result;
  // The structure-only flag stops objectBlockLoad from recounting the blocks. Only one extent per
  // area is listed here, so a recount would miss any further extents and store too small a total.
  const int areaFlags = flags | kOpenStructureOnly;
  int result = bkOpenArea(context, areaFlags, kAreaTypeData, kAreaControl, bits, blockSize,
                          {{kExtentKindData, 0, control}});
  if (result != 0) {
    dbMessageNumber(context, kMsgStructureOpen, {{env->path}});
    return result;
  }
  std::vector<uint8_t> block(blockSize);
  ExtentDescriptor* controlExtent = bkAreaDescriptor(context, kAreaControl)->extents();
  // The extent's block shift and counters are usable only because bkOpenArea has already run
  // extentSizesInit on it.
  if (bkioRead(context, bkExtentFileOf(context, controlExtent), controlExtent->ioCounters, 1,
               block.data(), 1, controlExtent->blockShift, kHandleBuffered) != 1) {
    dbMessageNumber(context, kMsgStructureOpen, {{env->path}});
    return kMsgStructureOpen;
  }
  const std::string schema = schemaPath(env->path, block.data());
  // A read-only open ends with the control area alone: no schema area, pool or master block is set
  // up by this call.
  if (flags & kOpenReadOnly) return 0;
  AreaExtentSpec extent{kExtentKindData, 0, schema};
  if (schema.size() >= 3 && schema.compare(schema.size() - 3, 3, ".d1") == 0) {
    // With the size taken from the file, extentSizesInit replaces the 32 KB given here by the
    // file's length before anything uses it.
    extent.flags |= kExtentFixed | kExtentSizeFromFile;
    extent.sizeKb = kSchemaExtentKb;
  }
  result = bkOpenArea(context, areaFlags, kAreaTypeData, kAreaSchema, bits, blockSize, {extent});
  if (result != 0) {
    dbMessageNumber(context, kMsgStructureOpen, {{env->path}});
    return result;
  }
  // The master block is loaded through the pool, so one must exist first; a pool that is already
  // there is kept.
  if (!env->bufferPool) {
    if ((result = bmInitPool(context)) != 0) return result;
  }
  bmLoadMasterBlock(context);
  return 0;
}

// Opens this process's own files for extents that already have shared descriptors. Returns 0, or 1
// at the first failure, and files opened before it stay in the table.
int bkExtentTableBuild(DsmContext* context) {
  const uint32_t* table = context->environment->areaTable;
  const bool readOnly = context->environment->readOnly;
  for (uint32_t area = 0; table && area < table[0]; ++area) {
    AreaDescriptor* descriptor = bkAreaDescriptor(context, static_cast<int>(area));
    if (!descriptor) continue;
    for (ExtentDescriptor* extent = descriptor->extents(); extent->flags != 0; ++extent) {
      const char* path = bkExtentPath(context, extent);
      // The descriptor is shared: an extent the opener numbered keeps its
      // number, and this process's table gets a file at that slot.
      if (extent->fileSlot > 0) {
        // Slots are added until the recorded number exists. With no table yet and fileSlot 3,
        // three calls take the count to 2, 3 and 4, after which slot 3 is valid.
        while (!context->environment->extentFiles ||
               context->environment->extentFiles->count <= static_cast<uint32_t>(extent->fileSlot)) {
          if (bkExtentTableGrow(context, 1) == 0) return 1;
        }
      } else {
        const int slot = bkExtentTableGrow(context, 1);
        if (slot == 0) return 1;
        extent->fileSlot = slot;
      }
      ExtentFile* file = bkExtentFileOf(context, extent);
      // A read-only process ignores the mode the opener recorded and uses a buffered descriptor
      // alone.
      const int mode = readOnly ? kIoBuffered : extent->ioMode;
      if (mode != kIoBuffered && mode != kIoBoth && mode != kIoDirectOnly) {
        dbMessageNumber(context, kMsgBadIoMode, {{path, mode}});
        return 1;
      }
      const int openFlags = readOnly ? 0x8000 : 0x8002;
      int result = 0;
      if (mode != kIoDirectOnly) {
        result = bkExtentOpenFile(context, file, 0, kExtentOpenBuffered, path, openFlags, 0x80);
      }
      if (result == 0 && mode != kIoBuffered) {
        result = bkExtentOpenFile(context, file, 0, kExtentOpenDirect, path, openFlags, 0x80);
        // With no buffered descriptor open, the field takes the direct one, so code that asks for
        // the buffered handle still reaches the file.
        if (mode == kIoDirectOnly) file->bufferedFd = file->directFd;
      }
      if (result != 0) {
        dbMessageNumber(context, kMsgOpenFailed, {{path, errno}});
        return 1;
      }
    }
  }
  return 0;
}

// The image belongs to a shared buffer, so the value is copied out before the buffer is released.
// The return value is always 0.
int bkMasterBlockShort(DsmContext* context, uint16_t* out) {
  BufferControl* held = nullptr;
  *out = loadLE16(bmMasterImage(context, kBmShare, &held) + kMasterVersion);
  bmReleaseBuffer(context, held);
  return 0;
}

int bkMasterBlockLong(DsmContext* context, uint32_t* out) {
  BufferControl* held = nullptr;
  *out = loadLE32(bmMasterImage(context, kBmShare, &held) + kMasterControlValue);
  bmReleaseBuffer(context, held);
  return 0;
}

// Sums the totals kept in the object blocks, not the file lengths. Area 0, areas of other types
// and areas without extents are left out.
int64_t bkDataAreaBlocksTotal(DsmContext* context) {
  const uint32_t* table = context->environment->areaTable;
  int64_t total = 0;
  for (uint32_t area = 1; table && area < table[0]; ++area) {
    AreaDescriptor* descriptor = bkAreaDescriptor(context, static_cast<int>(area));
    if (!descriptor || descriptor->type != kAreaTypeData || descriptor->extentCount == 0) continue;
    // The object block is block 2, and its key is that number shifted by the record bits: with 5
    // bits, 2 << 5 = 64, the key dbTempDatabaseCreate gives its own object block. One buffer is
    // held at a time.
    BufferControl* object = bmLockBuffer(context, static_cast<int>(area),
                                         2 << (descriptor->recordBits & 0x1F), kBmShare, 1);
    total += loadLE32(bmBlockAddress(context, object) + kObjectTotalBlocks);
    bmReleaseBuffer(context, object);
  }
  return total;
}
