#include "devevoza/dbmgr/om/database_open.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_messages.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/om/object_manager.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/block_chains.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "devevoza/dbmgr/seq/sequence_manager.h"

namespace {

constexpr int kMetaRecordMax = 333;
// A stored key's header (3 bytes), two zero bytes and the index number.
constexpr size_t kKeyIndexBytes = 7;
constexpr int kPathMax = 301;
constexpr int kAreaNumberMax = 1000;
constexpr int kTwoPhaseBlockSize = 16384;
constexpr int kLogBlockSizeDefault = 4096;

// `_Area` and `_AreaExtent` fields.
constexpr int kAreaFieldNumber = 3;
constexpr int kAreaFieldType = 5;
constexpr int kAreaFieldRecordBits = 10;
constexpr int kExtentFieldFlags = 6;
constexpr int kExtentFieldSize = 9;
constexpr int kExtentFieldPath = 10;

struct AreaRecordRead {
  int number = 0;
  uint32_t type = 0;
  int recordBits = 0;
};

// A path beginning with "." is relative to the database's directory.
std::string resolvePath(const std::string& db, const std::string& path) {
  if (path.empty() || path[0] != '.') return path;
  const size_t slash = db.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string(".") : db.substr(0, slash);
  return directory + path.substr(1);
}

// The areas' indexes are in the control area; their roots are in its block 1.
struct AreaIndexes {
  int32_t areaRoot = 0;
  int32_t extentRoot = 0;
};

AreaIndexes areaIndexes(DsmContext* context) {
  BufferControl* b = bmLockBuffer(context, kAreaControl, bkBlockDbkey(context, kAreaControl, 1), kBmShare, 1);
  const uint8_t* block = bmBlockAddress(context, b);
  const AreaIndexes roots{static_cast<int32_t>(loadLE32(block + kCbAreaRoot)),
                          static_cast<int32_t>(loadLE32(block + kCbAreaExtentRoot))};
  bmReleaseBuffer(context, b);
  return roots;
}

// The records of a unique index of the control area whose keys begin with
// the components `prefix`, in key order, read by a cursor walk: first entry
// inside the bracket, then next steps. 0, or -1 after the message for a
// record too long or unreadable.
int walkMetaRecords(DsmContext* context, int index, int32_t root, std::initializer_list<int32_t> prefix,
                    int tooLongMessage, std::vector<std::vector<uint8_t>>* out) {
  // The stored key of the prefix, without its 3-byte header: the leading
  // bytes of every entry's key inside the bracket (each component is
  // closed by its own end byte).
  // Without components the bracket is the 4 bytes before them (two zero
  // bytes and the index number), taken from a key of one component.
  const bool whole = prefix.size() == 0;
  const std::vector<uint8_t> stored = keyStoredIntegers(index, whole ? std::initializer_list<int32_t>{0} : prefix);
  if (stored.size() <= kKeyIndexBytes) return -1;
  KeyRequest step;
  step.area = kAreaControl;
  step.root = root;
  step.bracket.assign(stored.begin() + 3, whole ? stored.begin() + kKeyIndexBytes : stored.end());
  for (int kind = kCxFirst;; kind = kCxNext) {
    step.flags = kCxUnique | kCxListEntry | kCxBracket | kind;
    if (cxFindKey(context, &step) != 0) return 0;
    std::vector<uint8_t> record(kMetaRecordMax, 0);
    const int length = rmRecordRead(context, kAreaControl, static_cast<int32_t>(step.recordId), record);
    if (length > kMetaRecordMax) {
      dbMessageNumber(context, tooLongMessage, {{int64_t{length}}});
      return -1;
    }
    if (length <= 0) return -1;
    record.resize(static_cast<size_t>(length));
    out->push_back(std::move(record));
  }
}

bool knownInteger(const std::vector<uint8_t>& record, int length, int field, int32_t* out) {
  return omRecordInteger(record.data(), length, field, out) == kRecValue;
}

bool knownText(const std::vector<uint8_t>& record, int length, int field, std::string* out) {
  uint8_t buffer[kPathMax + 1];
  RecFieldValue value{};
  value.type = kRecCharacter;
  value.value.bytes = {buffer, sizeof buffer, 0};
  if (recGetFieldLimit(record.data(), field, 0, &value, record.data() + length) != kRecOk ||
      value.indicator != kRecValue || value.value.bytes.length > kPathMax) {
    return false;
  }
  out->assign(buffer, buffer + value.value.bytes.length);
  return true;
}

// One `_Area` record: its number is -1 when a field is unknown.
AreaRecordRead decodeArea(const std::vector<uint8_t>& record) {
  const int length = static_cast<int>(record.size());
  int32_t number = 0, type = 0, bits = 0;
  if (!knownInteger(record, length, kAreaFieldNumber, &number) ||
      !knownInteger(record, length, kAreaFieldType, &type) ||
      !knownInteger(record, length, kAreaFieldRecordBits, &bits) || number < 0) {
    return AreaRecordRead{-1};
  }
  return AreaRecordRead{number, static_cast<uint32_t>(type), bits};
}

// An area's record and its extents.
struct CataloguedArea {
  AreaRecordRead record;
  std::vector<AreaExtentSpec> extents;
};

// The area's extents in extent-number order: 0, or 1 when a record cannot
// be read or has an unknown field.
int readExtents(DsmContext* context, const AreaIndexes& roots, int area, std::vector<AreaExtentSpec>* out) {
  const std::string& db = context->environment->path;
  std::vector<std::vector<uint8_t>> records;
  if (walkMetaRecords(context, kIndexAreaExtent, roots.extentRoot, {area}, kMsgExtentRecordLength, &records) != 0) {
    return 1;
  }
  for (const std::vector<uint8_t>& record : records) {
    const int length = static_cast<int>(record.size());
    int32_t flags = 0, size = 0;
    std::string path;
    if (!knownInteger(record, length, kExtentFieldFlags, &flags) ||
        !knownInteger(record, length, kExtentFieldSize, &size) ||
        !knownText(record, length, kExtentFieldPath, &path)) {
      return 1;
    }
    out->push_back({static_cast<uint8_t>(flags), static_cast<uint32_t>(size), resolvePath(db, path)});
  }
  return 0;
}

// The `_Area` records of areas 2 to 1000 and their extents, in area-number
// order, from one walk of each index: 0, or 1 when a record cannot be read
// or has an unknown field.
int readCatalogue(DsmContext* context, const AreaIndexes& roots, std::vector<CataloguedArea>* out) {
  std::vector<std::vector<uint8_t>> records;
  // The bracket is the index number alone: every `_Area` entry.
  if (walkMetaRecords(context, kIndexArea, roots.areaRoot, {}, kMsgAreaRecordLength, &records) != 0) return 1;
  for (const std::vector<uint8_t>& record : records) {
    const AreaRecordRead area = decodeArea(record);
    if (area.number < 0) return 1;
    if (area.number <= kAreaControl || area.number > kAreaNumberMax) continue;
    out->push_back({area, {}});
    if (readExtents(context, roots, area.number, &out->back().extents) != 0) return 1;
  }
  return 0;
}

int blockSizeOf(DsmContext* context, uint32_t type, int databaseBlockSize) {
  auto masterU16 = [&](int offset) {
    BufferControl* held = nullptr;
    const int value = loadLE16(bmMasterImage(context, kBmShare, &held) + offset);
    bmReleaseBuffer(context, held);
    return value == 0 ? kLogBlockSizeDefault : value;
  };
  switch (type) {
    case kAreaTypeBeforeImage: return masterU16(kMbBiBlockSize);
    case kAreaTypeAfterImage: return masterU16(kMbAiBlockSize);
    case kAreaTypeTwoPhase: return kTwoPhaseBlockSize;
    default: return databaseBlockSize;
  }
}

int unreadableRecords(DsmContext* context) {
  dbMessageNumber(context, kMsgStructureOpen, {{context->environment->path}});
  return kMsgStructureOpen;
}

// Opens a catalogued area with its extents.
int openFromRecords(DsmContext* context, int flags, const CataloguedArea& area, int blockSize) {
  const AreaRecordRead& r = area.record;
  return bkOpenArea(context, flags, r.type, r.number, r.recordBits, blockSizeOf(context, r.type, blockSize),
                    area.extents);
}

// The control area's first extent must be the file this open began from.
int controlExtentCheck(DsmContext* context, const AreaIndexes& roots, const std::string& control) {
  std::vector<AreaExtentSpec> extents;
  if (readExtents(context, roots, kAreaControl, &extents) != 0) return unreadableRecords(context);
  const std::string found = extents.empty() ? std::string() : extents.front().path;
  if (found == control) return 0;
  dbMessageNumber(context, kMsgControlExtentPath, {{control, found}});
  return kMsgControlExtentPath;
}

// Now, or one past the last open's time when the clock has not moved
// beyond it, so that every open has its own stamp.
uint32_t nextOpenTime(DsmContext* context) {
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  BufferControl* master = nullptr;
  const uint32_t last = loadLE32(bmMasterImage(context, kBmShare, &master) + kMbLastOpen);
  bmReleaseBuffer(context, master);
  return last >= now ? last + 1 : now;
}

void writeOpenTime(DsmContext* context, uint32_t openTime) {
  BufferControl* master = nullptr;
  uint8_t* block = bmMasterImage(context, kBmExclusive, &master);
  storeLE32(block + kMbPreviousOpen, openTime);
  storeLE32(block + kMbLastOpen, openTime);
  bmMarkModified(context, master, 0);
  bmReleaseBuffer(context, master);
  bmFlushMasterBlock(context);
}

}  // namespace

int bkOpenAreas(DsmContext* context, int flags) {
  if (flags & kOpenStructureOnly) return bkOpenStructure(context, flags);
  DbEnvironment* env = context->environment;
  const std::string control = bkControlPath(env->path);
  const int blockSize = bkControlBlockSize(context, control);
  if (blockSize <= 0) return kMsgReadHeader;
  if (const int result = bkAreaTableNew(context, kAreaTableEntries); result != 0) return result;
  const int bits = bkDefaultRecordBits(blockSize);
  if (const int result = bkOpenArea(context, flags, kAreaTypeData, kAreaControl, bits, blockSize,
                                    {{kExtentKindData, 0, control}});
      result != 0) {
    return result;
  }
  if (!env->bufferPool) {
    if (const int result = bmInitPool(context); result != 0) return result;
  }
  const AreaIndexes roots = areaIndexes(context);
  if (const int result = controlExtentCheck(context, roots, control); result != 0) return result;
  std::vector<CataloguedArea> catalogue;
  if (readCatalogue(context, roots, &catalogue) != 0) return unreadableRecords(context);
  // The schema area first: the log areas' block sizes are in its master block.
  const auto isSchema = [](const CataloguedArea& a) { return a.record.number == kAreaSchema; };
  const auto schema = std::find_if(catalogue.begin(), catalogue.end(), isSchema);
  if (schema == catalogue.end()) {
    dbMessageNumber(context, kMsgExtentRecordMissing);
    return kMsgExtentRecordMissing;
  }
  if (const int result = openFromRecords(context, flags, *schema, blockSize); result != 0) return result;
  bmLoadMasterBlock(context);
  // A crashed database is refused before any header is stamped, and read
  // only too: its blocks on disk may hold unfinished changes and miss
  // committed ones until crash recovery has run.
  if (rlCrashRecoveryRefusal(context, flags) != 0) return -1;
  const bool readOnly = (flags & kOpenReadOnly) || env->readOnly;
  for (const CataloguedArea& area : catalogue) {
    if (isSchema(area)) continue;
    if (const int result = openFromRecords(context, flags, area, blockSize); result != 0) return result;
  }
  const AreaDescriptor* bi = bkAreaDescriptor(context, kAreaBeforeImage);
  if (!bi) {
    dbMessageNumber(context, kMsgBiAreaMissing);
    return kMsgBiAreaMissing;
  }
  if (bi->extentCount == 0 && !(flags & kOpenBiWithoutExtents)) {
    dbMessageNumber(context, kMsgNoExtents);
    return kMsgNoExtents;
  }
  // With the times left to the log, the headers are stamped once the log's
  // checks have passed (bkOpenStampExtents), so that an open the log
  // refuses writes nothing.
  if (!readOnly && !(flags & kOpenTimesByLog)) {
    const uint32_t openTime = nextOpenTime(context);
    if (bkStampExtentHeaders(context, openTime) != 0) return kMsgStampWrite;
    writeOpenTime(context, openTime);
  }
  // The object cache: without it every object lookup reads its record
  // again and no object can be entered (dsmObjectCreate, cursors, records).
  if (!env->objectCache) {
    if (const int result = omCacheInit(context); result != 0) return result;
  }
  // Segment 0 of the sequence cache, which every process searches.
  if (seqCacheInit(context) != 0) return -1;
  omObjectManagerInstall();
  return 0;
}

int bkOpenStampExtents(DsmContext* context) {
  return bkStampExtentHeaders(context, nextOpenTime(context)) == 0 ? 0 : kMsgStampWrite;
}
