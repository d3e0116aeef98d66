// kvdb create: a new, cleanly closed database. Control area 1 (<db>.db),
// before-image area 3 (<db>.b1, header only), schema area 6 (<db>.d1) and
// the data areas from 7 on; one time serves as creation and open stamp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "db_model.h"
#include "devevoza/dbmgr/format/two_phase_block.h"
#include "devevoza/dbmgr/format/ai_blocks.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "kvdb.h"
#include "meta_records.h"
#include "meta_writer.h"
#include "schema_spec.h"

namespace {

constexpr int kFirstDataArea = 7;
constexpr int kClusterUnitKb = 16;
constexpr size_t kWriteChunk = 1 << 20;

bool validBlockSize(int size) { return size >= kBlockSizeMin && size <= kBlockSizeMax && (size & (size - 1)) == 0; }

// An area's extents' faults, one message; empty when they are sound. A
// fixed extent holds its header and at least one block, the first of a data
// area also the area and object blocks.
std::string extentsFault(const std::string& name, const std::vector<KvdbExtent>& extents, int blockSize,
                         int firstLeastBlocks) {
  if (extents.empty()) return name + ": no extents";
  for (size_t e = 0; e < extents.size(); ++e) {
    const KvdbExtent& extent = extents[e];
    if (!extent.fixed) {
      if (e + 1 != extents.size()) return name + ": only the last extent may be variable";
      continue;
    }
    const uint64_t bytes = uint64_t{extent.sizeKb} * 1024;
    const uint64_t least = uint64_t(e == 0 ? firstLeastBlocks : 2) * static_cast<uint64_t>(blockSize);
    if (bytes % static_cast<uint64_t>(blockSize) != 0 || bytes < least) {
      return name + ": fixed extent of " + std::to_string(extent.sizeKb) + " KB is not a whole number of " +
             std::to_string(blockSize) + "-byte blocks of at least " + std::to_string(least / 1024) + " KB";
    }
  }
  return {};
}

// The options' faults, one message; empty when they are sound.
std::string optionsFault(const KvdbCreateOptions& o) {
  if (o.db.empty()) return "no database name";
  if (!validBlockSize(o.blockSize)) {
    return "block size " + std::to_string(o.blockSize) + " is not one of 1024, 2048, 4096, 8192";
  }
  if (o.biBlockSize != 0 && !validBlockSize(o.biBlockSize)) {
    return "before-image block size " + std::to_string(o.biBlockSize) + " is not one of 1024, 2048, 4096, 8192";
  }
  if (o.clusterKb < kClusterUnitKb || o.clusterKb % kClusterUnitKb != 0 || o.clusterKb / kClusterUnitKb > 0xFFFF) {
    return "cluster size " + std::to_string(o.clusterKb) + " KB is not a multiple of 16 KB up to 1 GB";
  }
  const std::string biFault =
      extentsFault("before-image area", o.biExtents, o.biBlockSize != 0 ? o.biBlockSize : o.blockSize, 2);
  if (!biFault.empty()) return biFault;
  if (o.areas.size() + o.aiExtents.size() > static_cast<size_t>(kAreaMax - kFirstDataArea + 1)) return "too many areas";
  if (o.coordinator.size() >= static_cast<size_t>(kMbCoordinatorBytes)) return "coordinator nickname longer than 11";
  // The two-phase ring wraps at the end of its area: its extents are fixed.
  for (const KvdbExtent& extent : o.tlExtents) {
    if (!extent.fixed) return "two-phase area: only fixed extents";
  }
  if (!o.tlExtents.empty()) {
    const std::string fault = extentsFault("two-phase area", o.tlExtents, kTlBlockSize, 2);
    if (!fault.empty()) return fault;
  }
  const int logBlock = o.biBlockSize != 0 ? o.biBlockSize : o.blockSize;
  for (size_t i = 0; i < o.aiExtents.size(); ++i) {
    const KvdbExtent& extent = o.aiExtents[i];
    const uint64_t bytes = uint64_t{extent.sizeKb} * 1024;
    // A fixed after-image extent holds its header block and at least two
    // log blocks.
    if (extent.fixed && (bytes % static_cast<uint64_t>(logBlock) != 0 || bytes < 3u * static_cast<uint64_t>(logBlock))) {
      return "after-image extent " + std::to_string(i + 1) + ": fixed extent of " + std::to_string(extent.sizeKb) +
             " KB is not a whole number of at least three " + std::to_string(logBlock) + "-byte blocks";
    }
  }
  for (size_t i = 0; i < o.areas.size(); ++i) {
    const KvdbArea& area = o.areas[i];
    const std::string name = "area " + std::to_string(kFirstDataArea + static_cast<int>(i));
    if (area.recordBits < 0 || area.recordBits > kRecordBitsMax) {
      return name + ": record bits " + std::to_string(area.recordBits) + " are not 0 to 8";
    }
    const std::string fault = extentsFault(name, area.extents, o.blockSize, 3);
    if (!fault.empty()) return fault;
  }
  return {};
}

ExtentRecord extentOf(int area, const std::string& path, int number, uint8_t kind, const KvdbExtent& options) {
  ExtentRecord extent;
  extent.area = area;
  extent.number = number;
  extent.path = path;
  extent.flags = static_cast<uint8_t>(kind | (options.fixed ? kExtentFixed : 0));
  extent.sizeKb = options.sizeKb;
  return extent;
}

AreaModel areaOf(int number, int type, int bits, int blockSize, std::string name) {
  AreaModel area;
  area.number = number;
  area.type = type;
  area.recordBits = bits;
  area.blockSize = blockSize;
  area.name = std::move(name);
  return area;
}

// Blocks 1 and 2 of a data area: the given first block and the object block.
template <typename FormatFirst>
void formatFirstBlocks(AreaModel& area, FormatFirst formatFirst) {
  area.blocks.assign(2, std::vector<uint8_t>(static_cast<size_t>(area.blockSize), 0));
  formatFirst(area.block(kAreaFirstBlock));
  bkObjectBlockFormat(area.block(kObjectBlockNumber), area.recordBits, 0, 2);
}

std::vector<uint8_t> le32(uint32_t value) {
  std::vector<uint8_t> bytes(4);
  storeLE32(bytes.data(), value);
  return bytes;
}

// The database's contents, built in memory.
class DatabaseBuilder {
 public:
  DatabaseBuilder(const KvdbCreateOptions& options, std::string absolute, uint32_t now)
      : options_(options), db_(std::move(absolute)), now_(now) {}

  int build(std::string* error) {
    makeAreas();
    AreaModel& control = areas_[0];
    AreaModel& schema = areas_[2];
    const uint32_t dbRecid = buildRecord(schema, metaDbRecord(std::filesystem::path(db_).filename().string()), error);
    if (dbRecid == 0) return 1;
    dbRecid_ = dbRecid;
    roots_.storageObject = buildIndexRoot(schema, kIndexStorageObject, error);
    roots_.objectZero = buildIndexRoot(schema, 0, error);
    roots_.area = buildIndexRoot(control, kIndexArea, error);
    roots_.extent = buildIndexRoot(control, kIndexAreaExtent, error);
    if (roots_.storageObject == 0 || roots_.objectZero == 0 || roots_.area == 0 || roots_.extent == 0) return 1;
    if (buildReplace(control, kAreaFirstBlock, kCbAreaRoot, le32(roots_.area), error) != 0 ||
        buildReplace(control, kAreaFirstBlock, kCbAreaExtentRoot, le32(roots_.extent), error) != 0 ||
        buildReplace(schema, kAreaFirstBlock, kMbDbRecid, le32(dbRecid), error) != 0 ||
        buildReplace(schema, kAreaFirstBlock, kMbStorageObjectRoot, le32(roots_.storageObject), error) != 0) {
      return 1;
    }
    // Release 9.0 left its databases before the schema fix-up of this one.
    if (options_.release == 90 && buildReplace(schema, kAreaFirstBlock, kMbControlValue, le32(0), error) != 0) return 1;
    if (addAreaRecords(error) != 0 || addStorageObjects(dbRecid, error) != 0) return 1;
    for (AreaModel& area : areas_) {
      if (area.blocks.empty() || area.type != kAreaTypeData) continue;
      if (buildRmChain(area, error) != 0 || setTotal(area, error) != 0) return 1;
    }
    return 0;
  }

  std::vector<AreaModel>& areas() { return areas_; }
  uint32_t dbRecid() const { return dbRecid_; }
  // The object block dbkey of every data area.
  std::map<int, uint32_t> objectBlocks() const {
    std::map<int, uint32_t> out;
    for (const AreaModel& area : areas_) {
      if (!area.blocks.empty() && area.type == kAreaTypeData) out[area.number] = area.dbkeyOf(kObjectBlockNumber);
    }
    return out;
  }

 private:
  struct Roots {
    uint32_t storageObject = 0, objectZero = 0, area = 0, extent = 0;
  };

  void makeAreas() {
    const int bits = bkDefaultRecordBits(options_.blockSize);
    const int biBlockSize = options_.biBlockSize != 0 ? options_.biBlockSize : options_.blockSize;
    AreaModel control = areaOf(kAreaControl, kAreaTypeData, bits, options_.blockSize, "Control Area");
    control.extents.push_back(extentOf(kAreaControl, db_ + ".db", 1, kExtentKindData, {}));
    formatFirstBlocks(control, [&](BlockImage b) { bkControlBlockFormat(b, bits, ".d1"); });

    AreaModel bi = areaOf(kAreaBeforeImage, kAreaTypeBeforeImage, 0, biBlockSize, "Primary Recovery Area");
    for (size_t e = 0; e < options_.biExtents.size(); ++e) {
      const std::string path = db_ + ".b" + std::to_string(e + 1);
      bi.extents.push_back(
          extentOf(kAreaBeforeImage, path, static_cast<int>(e) + 1, kExtentKindBeforeImage, options_.biExtents[e]));
    }

    AreaModel schema = areaOf(kAreaSchema, kAreaTypeData, bits, options_.blockSize, "Schema Area");
    schema.extents.push_back(extentOf(kAreaSchema, db_ + ".d1", 1, kExtentKindData, {}));
    MasterValues master;
    master.recordBits = bits;
    master.biBlockSize = biBlockSize;
    master.clusterUnits = options_.clusterKb / kClusterUnitKb;
    master.createTime = now_;
    formatFirstBlocks(schema, [&](BlockImage b) {
      bkMasterBlockFormat(b, master);
      if (!options_.aiExtents.empty()) afterImagingOn(b.data());
      std::memcpy(b.data() + kMbCoordinator, options_.coordinator.c_str(), options_.coordinator.size());
    });

    areas_ = {std::move(control), std::move(bi), std::move(schema)};
    if (!options_.tlExtents.empty()) {
      AreaModel tl = areaOf(kAreaTypeTwoPhase, kAreaTypeTwoPhase, 0, kTlBlockSize, "Two-Phase Recovery Area");
      for (size_t e = 0; e < options_.tlExtents.size(); ++e) {
        tl.extents.push_back(extentOf(tl.number, db_ + ".t" + std::to_string(e + 1), static_cast<int>(e) + 1,
                                      kExtentKindTwoPhase, options_.tlExtents[e]));
      }
      areas_.push_back(std::move(tl));
    }
    for (size_t i = 0; i < options_.areas.size(); ++i) {
      const int number = kFirstDataArea + static_cast<int>(i);
      const KvdbArea& spec = options_.areas[i];
      AreaModel data = areaOf(number, kAreaTypeData, spec.recordBits, options_.blockSize,
                              "Data Area " + std::to_string(number));
      for (size_t e = 0; e < spec.extents.size(); ++e) {
        const std::string path = db_ + "_" + std::to_string(number) + ".d" + std::to_string(e + 1);
        data.extents.push_back(extentOf(number, path, static_cast<int>(e) + 1, kExtentKindData, spec.extents[e]));
      }
      formatFirstBlocks(data, [&](BlockImage b) { bkAreaBlockFormat(b, spec.recordBits); });
      areas_.push_back(std::move(data));
    }
    for (size_t i = 0; i < options_.aiExtents.size(); ++i) {
      const int number = kFirstDataArea + static_cast<int>(options_.areas.size() + i);
      AreaModel ai = areaOf(number, kAreaTypeAfterImage, 0, biBlockSize, "After Image Area " + std::to_string(i + 1));
      ai.extents.push_back(extentOf(number, db_ + ".a" + std::to_string(i + 1), 1,
                                    kExtentKindAfterImage | kExtentAfterImageMark, options_.aiExtents[i]));
      // After-image block 0 (file block 1): the extent's header; the
      // first extent is the current one.
      ai.blocks.assign(1, std::vector<uint8_t>(static_cast<size_t>(biBlockSize), 0));
      AiExtentHeader header;
      header.blockSize = static_cast<uint32_t>(biBlockSize);
      if (i == 0) {
        header = {now_, now_, now_, 1, now_, now_, static_cast<uint32_t>(biBlockSize), kAiStateBusy, 0};
      }
      aiExtentHeaderStore(ai.blocks[0], header);
      areas_.push_back(std::move(ai));
    }
  }

  // After-imaging on from the start, into the first extent: start date,
  // reference date and the extent's open and last-open times are the
  // creation time; sequence 1.
  void afterImagingOn(uint8_t* m) const {
    storeLE32(m + kMbAiStartDate, now_);
    storeLE32(m + kMbAiIdentifier, now_);
    storeLE32(m + kMbAiSequence, 1);
    storeLE32(m + kMbAiLastOpen, now_);
    storeLE32(m + kMbAiReference, now_);
    storeLE32(m + kMbAiCounter, 0);
    m[kMbAiExtent] = 1;
  }

  int addAreaRecords(std::string* error) {
    AreaModel& control = areas_[0];
    for (const AreaModel& area : areas_) {
      const uint32_t recid =
          buildRecord(control, metaAreaRecord({area.number, area.type, area.recordBits, area.name}), error);
      if (recid == 0 || buildIndexInsert(control, roots_.area, metaAreaKey(area.number), recid, error) != 0) {
        return 1;
      }
      for (const ExtentRecord& extent : area.extents) {
        const uint32_t extentRecid = buildRecord(control, metaExtentRecord(extent), error);
        if (extentRecid == 0 || buildIndexInsert(control, roots_.extent, metaExtentKey(area.number, extent.number),
                                                 extentRecid, error) != 0) {
          return 1;
        }
      }
    }
    return 0;
  }

  int addStorageObjects(uint32_t dbRecid, std::string* error) {
    AreaModel& schema = areas_[2];
    const uint32_t controlObject = areas_[0].dbkeyOf(kObjectBlockNumber);
    const uint32_t schemaObject = schema.dbkeyOf(kObjectBlockNumber);
    std::vector<StorageObjectRecord> objects = {
        {dbRecid, kObjectTable, kTableDb, kAreaSchema, schemaObject, 0, 0},
        {dbRecid, kObjectTable, kTableStorageObject, kAreaSchema, schemaObject, 0, 0},
        {dbRecid, kObjectTable, kTableArea, kAreaControl, controlObject, 0, 0},
        {dbRecid, kObjectTable, kTableAreaExtent, kAreaControl, controlObject, 0, 0},
        {dbRecid, kObjectIndex, 0, kAreaSchema, schemaObject, roots_.objectZero, 0},
        {dbRecid, kObjectIndex, kIndexStorageObject, kAreaSchema, schemaObject, roots_.storageObject, 1},
        {dbRecid, kObjectIndex, kIndexArea, kAreaControl, controlObject, roots_.area, 1},
        {dbRecid, kObjectIndex, kIndexAreaExtent, kAreaControl, controlObject, roots_.extent, 1},
    };
    // The other meta tables, in the schema area; their indexes are made
    // with the meta-schema.
    std::vector<meta::TableDef> tables(std::begin(meta::kTables), std::end(meta::kTables));
    if (options_.sql92 || options_.release == 90) tables.insert(tables.end(), std::begin(meta::kSql92Tables), std::end(meta::kSql92Tables));
    if (options_.release == 90) tables.insert(tables.end(), std::begin(meta::kRelease90Tables), std::end(meta::kRelease90Tables));
    for (const meta::TableDef& table : tables) {
      const bool listed = std::any_of(objects.begin(), objects.end(), [&](const StorageObjectRecord& o) {
        return o.type == kObjectTable && o.number == table.number;
      });
      if (!listed) objects.push_back({dbRecid, kObjectTable, table.number, kAreaSchema, schemaObject, 0, 0});
    }
    for (const StorageObjectRecord& object : objects) {
      const uint32_t recid = buildRecord(schema, metaStorageObjectRecord(object), error);
      if (recid == 0 || buildIndexInsert(schema, roots_.storageObject,
                                         metaStorageObjectKey(dbRecid, object.type, object.number), recid,
                                         error) != 0) {
        return 1;
      }
    }
    return 0;
  }

  // The object block's total: the blocks the extents will hold.
  int setTotal(AreaModel& area, std::string* error) {
    uint32_t total = 0;
    for (uint32_t held : areaExtentBlocks(area, static_cast<uint32_t>(area.blocks.size()))) total += held;
    return buildReplace(area, kObjectBlockNumber, kObTotal, le32(total), error);
  }

  const KvdbCreateOptions& options_;
  std::string db_;
  uint32_t now_;
  std::vector<AreaModel> areas_;
  Roots roots_;
  uint32_t dbRecid_ = 0;
};

// One file written whole, then flushed to disk.
class FileSink {
 public:
  int open(const std::string& path, std::string* error) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) return failed(path, "create", error);
    path_ = path;
    return 0;
  }
  int append(std::span<const uint8_t> bytes, std::string* error) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return failed(path_, "write", error);
      bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return 0;
  }
  int appendZeros(uint64_t count, std::string* error) {
    static const std::vector<uint8_t> zeros(kWriteChunk, 0);
    for (; count > 0; count -= std::min<uint64_t>(count, kWriteChunk)) {
      if (append(std::span(zeros).first(std::min<uint64_t>(count, kWriteChunk)), error) != 0) return 1;
    }
    return 0;
  }
  int finish(std::string* error) {
    const int synced = ::fsync(fd_);
    const int closed = ::close(fd_);
    fd_ = -1;
    return synced != 0 || closed != 0 ? failed(path_, "flush", error) : 0;
  }
  ~FileSink() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  static int failed(const std::string& path, const char* what, std::string* error) {
    *error = path + ": cannot " + what + ": " + std::strerror(errno);
    return 1;
  }
  int fd_ = -1;
  std::string path_;
};

int writeExtent(AreaModel& area, const ExtentRecord& extent, uint32_t first, uint32_t held, uint32_t now,
                std::vector<std::string>* created, std::string* error) {
  FileSink sink;
  if (sink.open(extent.path, error) != 0) return 1;
  created->push_back(extent.path);
  std::vector<uint8_t> header(static_cast<size_t>(area.blockSize));
  bkExtentHeaderFormat(header, extent.flags & kExtentKindMask, {now, now});
  if (sink.append(header, error) != 0) return 1;
  const auto built = static_cast<uint32_t>(area.blocks.size());
  const uint32_t written = first > built ? 0 : std::min<uint32_t>(held, built + 1 - first);
  for (uint32_t n = first; n < first + written; ++n) {
    if (sink.append(area.block(n), error) != 0) return 1;
  }
  if (sink.appendZeros(uint64_t{held - written} * static_cast<uint64_t>(area.blockSize), error) != 0) return 1;
  return sink.finish(error);
}

int syncDirectory(const std::string& dir, std::string* error) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int synced = fd < 0 ? -1 : ::fsync(fd);
  if (fd >= 0) ::close(fd);
  if (synced == 0) return 0;
  *error = dir + ": cannot flush the directory: " + std::strerror(errno);
  return 1;
}

int writeDatabase(std::vector<AreaModel>& areas, const std::string& dir, uint32_t now, std::string* error) {
  std::vector<std::string> created;
  int status = 0;
  for (AreaModel& area : areas) {
    uint32_t first = kAreaFirstBlock;
    const auto held = areaExtentBlocks(area, static_cast<uint32_t>(area.blocks.size()));
    for (size_t e = 0; e < area.extents.size() && status == 0; ++e) {
      status = writeExtent(area, area.extents[e], first, held[e], now, &created, error);
      first += held[e];
    }
    if (status != 0) break;
  }
  if (status == 0) status = syncDirectory(dir, error);
  if (status != 0) {
    for (const std::string& path : created) ::unlink(path.c_str());
  }
  return status;
}

// The user tables of the schema file, after the meta tables.
int readSchema(const KvdbCreateOptions& options, kvspec::SchemaSpec* schema, std::string* error) {
  if (options.schemaFile.empty()) return 0;
  std::ifstream in(options.schemaFile, std::ios::binary);
  if (!in) {
    *error = options.schemaFile + ": cannot read the schema file";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  const int firstArea = options.areas.empty() ? kAreaSchema : kFirstDataArea;
  kvspec::SchemaSpec user;
  std::string fault;
  if (kvspec::schemaParse(text.str(), firstArea, &user, &fault) != 0) {
    *error = options.schemaFile + ": " + fault;
    return 1;
  }
  const int lastArea = kFirstDataArea + static_cast<int>(options.areas.size()) - 1;
  for (const kvspec::TableSpec& table : user.tables) {
    std::vector<int> areas = {table.area};
    for (const kvspec::IndexSpec& index : table.indexes) areas.push_back(index.area);
    for (const int area : areas) {
      if (area != 0 && area != kAreaSchema && (area < kFirstDataArea || area > lastArea)) {
        *error = options.schemaFile + ": table " + table.name + ": no area " + std::to_string(area);
        return 1;
      }
    }
  }
  schema->tables.insert(schema->tables.end(), user.tables.begin(), user.tables.end());
  schema->databases = std::move(user.databases);
  schema->views = std::move(user.views);
  return 0;
}

// A database whose meta-schema could not be written: its files go.
void removeDatabase(const std::vector<AreaModel>& areas, const std::string& db) {
  for (const AreaModel& area : areas) {
    for (const ExtentRecord& extent : area.extents) ::unlink(extent.path.c_str());
  }
  for (const char* suffix : {".lk", ".lg"}) ::unlink((db + suffix).c_str());
}

}  // namespace

int kvdbCreate(const KvdbCreateOptions& options, std::string* error) {
  if (std::string fault = optionsFault(options); !fault.empty()) {
    *error = fault;
    return 1;
  }
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(options.db, ec);
  if (ec) {
    *error = options.db + ": " + ec.message();
    return 1;
  }
  if (!options.metaSchema && !options.schemaFile.empty()) {
    *error = "a schema file needs the meta-schema";
    return 1;
  }
  kvspec::SchemaSpec schema;
  schema.tables = kvspec::metaTableSpecs();
  schema.release = options.release;
  schema.sql92 = options.sql92 || options.release == 90;
  if (schema.sql92) {
    for (kvspec::TableSpec& t : kvspec::catalogueTableSpecs(meta::kSql92Tables)) schema.tables.push_back(std::move(t));
  }
  if (schema.release == 90) {
    for (kvspec::TableSpec& t : kvspec::catalogueTableSpecs(meta::kRelease90Tables))
      schema.tables.push_back(std::move(t));
  }
  if (readSchema(options, &schema, error) != 0) return 1;
  const auto now = static_cast<uint32_t>(std::time(nullptr));
  DatabaseBuilder builder(options, absolute.string(), now);
  if (builder.build(error) != 0) return 1;
  // An existing file of the database is never overwritten: refuse before
  // writing anything (the exclusive creates catch a file made meanwhile).
  for (const AreaModel& area : builder.areas()) {
    for (const ExtentRecord& extent : area.extents) {
      struct stat st;
      if (::lstat(extent.path.c_str(), &st) == 0) {
        *error = "database " + options.db + " exists: " + extent.path;
        return 1;
      }
    }
  }
  if (writeDatabase(builder.areas(), absolute.parent_path().string(), now, error) != 0) return 1;
  if (!options.metaSchema) return 0;
  if (kvdbWriteMetaSchema(absolute.string(), builder.dbRecid(), schema, builder.objectBlocks(), options.metaHook,
                          options.sortForm, error) != 0) {
    removeDatabase(builder.areas(), absolute.string());
    return 1;
  }
  // The storage manager's log of that one open says nothing yet.
  std::error_code ignored;
  if (std::filesystem::file_size(absolute.string() + ".lg", ignored) == 0) ::unlink((absolute.string() + ".lg").c_str());
  return 0;
}
