// kvdb check: reads the areas and extents from the control area's records,
// checks every extent header against the control file's, every block up to
// its area's high-water mark by its type, the chains of every object block,
// the indexes of the storage objects and the master block. Each problem is
// one line naming the file, area, block, dbkey and type and the check.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "devevoza/dbmgr/format/two_phase_block.h"
#include "devevoza/dbmgr/format/ai_blocks.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/index_block.h"
#include "devevoza/dbmgr/format/rm_block.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/support/byte_order.h"
#include "kvdb.h"
#include "meta_records.h"

namespace {

// Depth counts from 0 at the root, so walkBlock accepts 17 levels before it calls the index
// damaged.
constexpr int kMaxDepth = 16;
constexpr int kMaxFragments = 64;
// Limit on a record's bytes summed over its fragments, not on one fragment.
constexpr size_t kMaxRecord = 32000;

// Callers pass a check either as its positive constant or as the negative status a failed check
// returned.
std::string damaged(int check) { return std::string("damaged block (") + bkCheckName(check) + ")"; }

// Closes its descriptor when it goes out of scope, so early returns need no cleanup. It must not
// be copied, as both copies would close the same descriptor; AreaReader therefore holds it through
// a unique_ptr.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The blocks of one area over its extent files.
class AreaReader {
 public:
  // `bits` is the number of low dbkey bits that hold a record's slot: with 5 bits, block 3 has
  // dbkey 96 and its slots run from 96 to 127.
  AreaReader(int number, int type, int bits, int blockSize)
      : number_(number), type_(type), bits_(bits), blockSize_(blockSize) {}

  // Opens an extent; its usable blocks follow the ones before. Returns the
  // problem, empty when none. An extent whose stamps are not the control
  // file's is still added (`*added`): its blocks can be checked.
  std::string addExtent(const ExtentRecord& extent, const std::string& path, ConstBlockImage control,
                        bool* added) {
    *added = false;
    auto file = std::make_unique<Fd>();
    file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (file->fd < 0 || ::fstat(file->fd, &st) != 0) return path + ": cannot open: " + std::strerror(errno);
    const auto size = static_cast<uint64_t>(st.st_size);
    const auto block = static_cast<uint64_t>(blockSize_);
    if (size < block) return path + ": shorter than its header block";
    std::vector<uint8_t> header(block);
    if (::pread(file->fd, header.data(), block, 0) != static_cast<ssize_t>(block)) return path + ": cannot read";
    // Compared with the control file's header, so controlHeader_ must be filled before an extent
    // is added.
    const int check = bkExtentHeaderCheck(header, extent.flags & kExtentKindMask, control);
    // An after-image extent of another open (a backup put back in place
    // meets the extents of the database it replaces) is left out by the
    // open, not refused.
    const bool foreignLog = check == -kCheckStamp && type_ == kAreaTypeAfterImage;
    const std::string headerFault = check != 0 && !foreignLog
                                        ? path + ": area " + std::to_string(number_) + " extent header: " + damaged(check)
                                        : "";
    // Only a stamp mismatch lets the extent in. After another fault its layout cannot be relied
    // on, and it is left out with `*added` still false.
    if (check != 0 && check != -kCheckStamp) return headerFault;
    // The extent's header block is not counted as usable.
    uint64_t blocks = size / block - 1;
    // A fixed extent counts by its recorded size even if the file is longer: 512 KB in 8192-byte
    // blocks gives 63 usable blocks. A variable extent has only its file size to go by, so that
    // must be a whole number of blocks.
    if ((extent.flags & kExtentFixed) != 0) {
      const uint64_t recorded = uint64_t{extent.sizeKb} * 1024;
      if (size < recorded) return path + ": shorter than its recorded " + std::to_string(extent.sizeKb) + " KB";
      blocks = recorded / block - 1;
    } else if (size % block != 0) {
      return path + ": not a whole number of blocks";
    }
    // Block numbers start at 1 and run on across extents: after a first extent of 63 blocks the
    // second begins at 64. Extents must therefore be added in their order in the area.
    extents_.push_back({path, std::move(file), total_ + 1, blocks});
    total_ += blocks;
    *added = true;
    return headerFault;
  }

  // Returns false for a number outside the extents as well as for a short or failed read; it
  // reports nothing itself.
  bool read(uint32_t number, std::vector<uint8_t>* out) const {
    const Extent* extent = extentOf(number);
    if (extent == nullptr) return false;
    out->resize(static_cast<size_t>(blockSize_));
    // The added one skips the extent's header, so block 64 in an extent that begins at 64 lies one
    // block into the file. The sum is done in 64 bits, because `first` is 64 bits wide, and so
    // holds for files over 4 GB.
    const auto offset = static_cast<off_t>((number - extent->first + 1) * static_cast<uint64_t>(blockSize_));
    return ::pread(extent->file->fd, out->data(), out->size(), offset) == static_cast<ssize_t>(out->size());
  }

  // "<file>: area A block N dbkey K type T"
  std::string place(uint32_t number, ConstBlockImage block = {}) const {
    const Extent* extent = extentOf(number);
    std::string text = (extent != nullptr ? extent->path : std::string("(no extent)")) + ": area " +
                       std::to_string(number_) + " block " + std::to_string(number) + " dbkey " +
                       std::to_string(number << bits_);
    if (!block.empty()) {
      const char* name = bkBlockTypeName(bkType(block));
      text += std::string(" type ") + (name != nullptr ? name : std::to_string(bkType(block)));
    }
    return text;
  }

  int number() const { return number_; }
  int type() const { return type_; }
  int bits() const { return bits_; }
  int blockSize() const { return blockSize_; }
  uint64_t total() const { return total_; }

 private:
  struct Extent {
    std::string path;
    std::unique_ptr<Fd> file;
    uint64_t first;   // its first block number
    uint64_t blocks;
  };
  // Null for block 0, since numbering starts at 1, and for numbers past the last extent.
  const Extent* extentOf(uint32_t number) const {
    for (const Extent& extent : extents_) {
      if (number >= extent.first && number < extent.first + extent.blocks) return &extent;
    }
    return nullptr;
  }

  int number_, type_, bits_, blockSize_;
  std::vector<Extent> extents_;
  uint64_t total_ = 0;
};

// Checks one database in a single run. The steps build on each other: openControl sets the block
// size, the control header and the two index roots, readAreaRecords uses them to fill the area and
// extent lists, and checkAreas opens the areas from those lists. Problems gather in result_
// instead of stopping the run, unless later steps need what could not be read.
class Checker {
 public:
  explicit Checker(std::string db) : db_(std::move(db)) {}

  KvdbCheckResult run() {
    if (openControl()) {
      readAreaRecords();
      checkAreas();
    }
    // The result is moved out, so a Checker serves for one run.
    return std::move(result_);
  }

 private:
  // A block met twice (through a record and in the scan) is reported once.
  void problem(const std::string& text) {
    // The whole line is compared, so two different faults of one block are both kept.
    if (std::find(result_.problems.begin(), result_.problems.end(), text) == result_.problems.end()) {
      result_.problems.push_back(text);
    }
  }

  // The control file's header and control block; false when nothing more
  // can be read.
  bool openControl() {
    controlPath_ = db_ + ".db";
    Fd file;
    file.fd = ::open(controlPath_.c_str(), O_RDONLY | O_CLOEXEC);
    // The block size is not known yet, so only the smallest possible block is read; its version
    // word then gives the real size.
    uint8_t first[kBlockSizeMin];
    if (file.fd < 0 || ::pread(file.fd, first, sizeof first, 0) != static_cast<ssize_t>(sizeof first)) {
      problem(controlPath_ + ": cannot read: " + std::strerror(errno));
      return false;
    }
    const uint16_t word = loadLE16(first + kEhVersion);
    if (!bkVersionWordValid(word)) {
      // The expected word keeps the high bits found in the file and replaces only the low ones
      // with this format's version.
      problem(controlPath_ + ": extent header: " + damaged(kCheckVersion) + ": version word " + std::to_string(word) +
              ", expected " + std::to_string((word & ~kVersionLowMask) | kFormatVersion));
      return false;
    }
    blockSize_ = bkVersionBlockSize(word);
    controlHeader_.resize(static_cast<size_t>(blockSize_));
    ::pread(file.fd, controlHeader_.data(), controlHeader_.size(), 0);
    // This area is opened from an extent record made here, because the stored area and extent
    // records lie inside it and cannot be read before it is open.
    control_ = std::make_unique<AreaReader>(kAreaControl, kAreaTypeData, bkDefaultRecordBits(blockSize_), blockSize_);
    bool added = false;
    const std::string fault = control_->addExtent({kAreaControl, 1, kExtentKindData, 0, controlPath_}, controlPath_,
                                                  controlHeader_, &added);
    // A fault can come with `added` set, when only the stamps differ; the run then goes on with
    // the problem noted.
    if (!fault.empty()) problem(fault);
    if (!added) return false;
    std::vector<uint8_t> block;
    // Block 1 holds the roots of the area and extent indexes, through which the other areas are
    // found.
    if (!readChecked(*control_, 1, kBlockControl, &block)) return false;
    areaRoot_ = loadLE32(block.data() + kCbAreaRoot);
    extentRoot_ = loadLE32(block.data() + kCbAreaExtentRoot);
    return true;
  }

  // Reads block `number`, checks its dbkey and (when given) its type.
  bool readChecked(const AreaReader& area, uint32_t number, int type, std::vector<uint8_t>* block) {
    // On false the problem is already reported, so callers simply stop or move on. A type of -1
    // accepts any type.
    if (!area.read(number, block)) {
      problem(area.place(number) + ": block outside the area's extents");
      return false;
    }
    // A block stores its own dbkey, so one written to the wrong place is caught here: with 5 bits,
    // block 3 must hold 96.
    if (bkDbkey(*block) != number << area.bits()) {
      problem(area.place(number, *block) + ": " + damaged(kCheckDbkey) + ": found " + std::to_string(bkDbkey(*block)));
      return false;
    }
    if (type >= 0 && bkType(*block) != type) {
      problem(area.place(number, *block) + ": " + damaged(kCheckBlockType));
      return false;
    }
    return true;
  }

  // Visits every leaf entry of the index under `root` in key order with the
  // entry's key less the record id's high bytes and the record id.
  using LeafVisit = std::function<void(std::span<const uint8_t>, uint32_t)>;
  void walkIndex(const AreaReader& area, uint32_t root, int indexNumber, const LeafVisit& visit) {
    // A root is walked once per run. A later call for the same area and root returns at once
    // without calling its visitor, so a visitor that needs the entries must come first.
    if (!walked_.insert({area.number(), root}).second) return;
    std::set<uint32_t> seen;
    walkBlock(area, root, indexNumber, 0, seen, visit);
  }

  void walkBlock(const AreaReader& area, uint32_t dbkey, int indexNumber, int depth, std::set<uint32_t>& seen,
                 const LeafVisit& visit) {
    const uint32_t number = dbkey >> area.bits();
    std::vector<uint8_t> block;
    // A damaged child pointer can lead back up the tree or into another branch. The set of dbkeys
    // seen and the depth limit together make sure the recursion ends.
    if (depth > kMaxDepth || !seen.insert(dbkey).second) {
      problem(area.place(number) + ": index " + std::to_string(indexNumber) + ": " + damaged(kCheckIndexEntry) +
              ": a child met twice or too deep");
      return;
    }
    if (!readChecked(area, number, kBlockIndex, &block)) return;
    // The root flag is asked for only at depth 0; blocks below need just the right index number.
    if (ixIndexNumber(block) != indexNumber || (depth == 0 && block[kIxRootFlag] != 1)) {
      problem(area.place(number, block) + ": " + damaged(kCheckBlockType) + ": not a block of index " +
              std::to_string(indexNumber));
      return;
    }
    // The block's own check must pass before its entries are walked and their pointers followed.
    if (int check = ixBlockCheck(block); check != 0) {
      problem(area.place(number, block) + ": " + damaged(check));
      return;
    }
    const bool leaf = ixIsLeaf(block);
    ixForEachEntry(block, [&](const IndexEntry& e, std::span<const uint8_t> key) {
      if (!leaf) {
        // In a block above the leaves the entry's info holds the child's dbkey, high byte first.
        walkBlock(area, static_cast<uint32_t>(getU32BE(e.info)), indexNumber, depth + 1, seen, visit);
        return 0;
      }
      if (key.size() < 3) return 0;  // the leftmost empty entry
      // The key's last three bytes are the upper 24 bits of the record id, and the entry's info
      // lists the low bytes. Key bytes 00 01 02 with low byte 05 give 0x00010205, which is 66053.
      const uint32_t high = (uint32_t{key[key.size() - 3]} << 24) | (uint32_t{key[key.size() - 2]} << 16) |
                            (uint32_t{key[key.size() - 1]} << 8);
      const std::span<const uint8_t> info(e.info, static_cast<size_t>(e.is));
      // One entry can stand for several records that share the upper 24 bits, so the list is
      // searched on until the result is negative.
      for (int low = cxDbkeyListSearch(info, 0, kListFirst); low >= 0; low = cxDbkeyListSearch(info, low, kListNext)) {
        visit(key.first(key.size() - 3), high | static_cast<uint32_t>(low));
      }
      return 0;
    });
  }

  // A record's bytes through its fragments; false with a problem reported.
  bool readRecord(const AreaReader& area, uint32_t recid, std::vector<uint8_t>* out) {
    out->clear();
    const RmGeometry g = rmGeometry(area.blockSize(), area.bits());
    // With 5 bits the mask is 31, so record id 100 is slot 4 of block 3.
    const uint32_t slotMask = (1u << area.bits()) - 1;
    // The first fragment must not be marked as a continuation and each later one must be, so an
    // index entry that points into the middle of a record is refused.
    uint16_t continuation = 0;
    // The bound ends a chain of fragments that loops.
    for (int fragment = 0; fragment < kMaxFragments; ++fragment) {
      const uint32_t number = recid >> area.bits();
      std::vector<uint8_t> block;
      if (!readChecked(area, number, kBlockRm, &block)) return false;
      RecordLocation loc;
      const int status = rmDirEntryDecode(block, g, static_cast<int>(recid & slotMask), &loc);
      if (status < 0) {
        problem(area.place(number, block) + ": " + damaged(-status));
        return false;
      }
      // The length is tested before the bytes are added, so `out` does not grow past kMaxRecord.
      if (status == 1 || loc.hold != 0 || loc.continuation != continuation ||
          out->size() + static_cast<size_t>(loc.length) > kMaxRecord) {
        problem(area.place(number, block) + ": record " + std::to_string(recid) + ": " + damaged(kCheckRecord));
        return false;
      }
      out->insert(out->end(), loc.data, loc.data + loc.length);
      if (loc.next == 0) return true;
      // The next fragment is named by a record id and may lie in another block of the same area.
      recid = loc.next;
      continuation = kRmContinuation;
    }
    problem(area.place(recid >> area.bits()) + ": record fragments do not end");
    return false;
  }

  // Walks an index of the control area and appends each decoded record to `out` in key order. A
  // record that cannot be read or decoded is reported and passed over, so the list may be
  // incomplete.
  template <typename Decoded, typename Decode>
  void readIndexedRecords(uint32_t root, int indexNumber, Decode decode, std::vector<Decoded>* out) {
    walkIndex(*control_, root, indexNumber, [&](std::span<const uint8_t>, uint32_t recid) {
      std::vector<uint8_t> image;
      if (!readRecord(*control_, recid, &image)) return;
      if (auto record = decode(image)) {
        out->push_back(*record);
      } else {
        problem(control_->place(recid >> control_->bits()) + ": record " + std::to_string(recid) + ": " +
                damaged(kCheckRecord));
      }
    });
  }

  // Both lists go straight into the result, where areaInfo and openArea look them up later; the
  // caller receives the same lists.
  void readAreaRecords() {
    readIndexedRecords(areaRoot_, kIndexArea, metaAreaDecode, &result_.areas);
    readIndexedRecords(extentRoot_, kIndexAreaExtent, metaExtentDecode, &result_.extents);
  }

  // A leading dot stands for the database's directory: for database /data/shop, "./shop.d1"
  // becomes /data/shop.d1. Other paths are used as stored.
  std::string resolve(const std::string& path) const {
    if (!path.empty() && path[0] == '.') {
      return std::filesystem::path(db_).parent_path().string() + path.substr(1);
    }
    return path;
  }

  const AreaRecord* areaInfo(int number) const {
    for (const AreaRecord& area : result_.areas) {
      if (area.number == number) return &area;
    }
    return nullptr;
  }

  // Extents are added in the order the index gave them, which fixes their block numbers. If one
  // cannot be added the whole area is given up, because the blocks after it would be numbered
  // wrongly.
  std::unique_ptr<AreaReader> openArea(const AreaRecord& info, int blockSize) {
    auto area = std::make_unique<AreaReader>(info.number, info.type, info.recordBits, blockSize);
    for (const ExtentRecord& extent : result_.extents) {
      if (extent.area != info.number) continue;
      bool added = false;
      const std::string fault = area->addExtent(extent, resolve(extent.path), controlHeader_, &added);
      if (!fault.empty()) problem(fault);
      if (!added) return nullptr;
    }
    return area;
  }

  void checkAreas() {
    // The schema area is opened first because its master block tells whether the database was
    // closed cleanly, and each data area check, the control area's included, depends on crashed_.
    const AreaRecord* schema = areaInfo(kAreaSchema);
    std::unique_ptr<AreaReader> schemaArea = schema != nullptr ? openArea(*schema, blockSize_) : nullptr;
    std::vector<uint8_t> master;
    const bool haveMaster = schemaArea != nullptr && readChecked(*schemaArea, 1, kBlockMaster, &master);
    // Until crash recovery has run, blocks on disk come from different
    // moments (a block is written when its buffer is needed or at a
    // checkpoint): only each block on its own is checked, not the links
    // between them. Not damage.
    crashed_ = haveMaster && loadLE32(master.data() + kMbDbState) == kDbStateInUse;
    if (crashed_) {
      problem(schemaArea->place(1, master) +
              ": not closed cleanly: the database needs crash recovery (links between blocks not checked)");
    }
    checkDataArea(*control_);
    // Records that could not be read are absent from the list too, so a damaged record can also
    // lead to this problem.
    for (int number : {kAreaControl, kAreaBeforeImage, kAreaSchema}) {
      if (areaInfo(number) == nullptr) problem(controlPath_ + ": no `_Area` record of area " + std::to_string(number));
    }
    // The control area was opened by name, not from its record, so the record is compared with the
    // real path here.
    for (const ExtentRecord& extent : result_.extents) {
      if (extent.area == kAreaControl && extent.number == 1 && resolve(extent.path) != controlPath_) {
        problem(controlPath_ + ": area 1's first extent is " + extent.path);
      }
    }
    if (schemaArea == nullptr) return;
    checkDataArea(*schemaArea);
    // The master block gives the block sizes of the logs, so without it the other areas are not
    // opened.
    if (!haveMaster) return;
    const int biBlockSize = loadLE16(master.data() + kMbBiBlockSize);
    const int aiBlockSize = loadLE16(master.data() + kMbAiBlockSize);
    // A power of two shares no bit with the number below it: 8192 & 8191 is 0, while 12288 & 12287
    // is 8192 and is refused.
    auto validLogBlock = [](int size) { return size >= kBlockSizeMin && size <= kBlockSizeMax && (size & (size - 1)) == 0; };
    if (loadLE16(master.data() + kMbVersion) != bkVersionWord(blockSize_) || !validLogBlock(biBlockSize) ||
        !validLogBlock(aiBlockSize)) {
      problem(schemaArea->place(1, master) + ": " + damaged(kCheckVersion));
      return;
    }
    // Ordered by area number; checkAfterImage relies on this order to number the after-image
    // extents.
    std::map<int, std::unique_ptr<AreaReader>> opened;
    for (const AreaRecord& info : result_.areas) {
      if (info.number == kAreaControl || info.number == kAreaSchema) continue;
      auto area = openArea(info, areaBlockSize(info.type, biBlockSize, aiBlockSize));
      if (area == nullptr) continue;
      // Log areas have no object block or block types to scan; they are only opened here and
      // checked by their own methods below.
      if (info.type == kAreaTypeData) checkDataArea(*area);
      opened[info.number] = std::move(area);
    }
    // Index walks follow links between blocks, which may disagree after a crash.
    if (!crashed_) checkStorageObjects(*schemaArea, master, opened);
    const auto log = opened.find(kAreaBeforeImage);
    if (log != opened.end()) checkLog(*log->second, master);
    checkAfterImage(opened, master, aiBlockSize);
    const auto tl = opened.find(kAreaTypeTwoPhase);
    if (tl != opened.end()) checkTwoPhase(*tl->second);
  }

  // Every block of the two-phase log's ring (block n at area block n + 1)
  // that was written: its header's offsets, its number and its format.
  void checkTwoPhase(const AreaReader& area) {
    std::vector<uint8_t> block;
    for (uint64_t n = 0; n < area.total(); ++n) {
      const auto number = static_cast<uint32_t>(n + 1);
      if (!area.read(number, &block)) {
        problem(area.place(number) + ": cannot read");
        continue;
      }
      // A block with neither a first offset nor used bytes was not written yet.
      if (loadLE16(block.data() + kTlFirstOffset) == 0 && tlBlockUsed(block) == 0) continue;
      const std::string place = area.place(number) + ": two-phase log block " + std::to_string(n) + ": ";
      // The offsets are checked first, as the test on used bytes further down needs a value inside
      // the block.
      if (const int fault = tlBlockHeaderFault(block); fault != 0) {
        problem(place + (fault == 1 ? "first offset" : "used bytes") + " outside the block");
      } else if (loadLE32(block.data() + kTlNumber) != n) {
        problem(place + "holds the number " + std::to_string(loadLE32(block.data() + kTlNumber)));
      } else if (loadLE32(block.data() + kTlVersion) != 0) {
        problem(place + "format version " + std::to_string(loadLE32(block.data() + kTlVersion)));
      } else if ((tlBlockUsed(block) - kTlHeader) % 4 != 0) {
        problem(place + "used bytes do not end a transaction number");
      }
    }
  }

  // Every after-image extent's first block (after-image block 0): its
  // header's form and, while after-imaging is on, that the master block's
  // current extent is the one busy extent, of this database's generation.
  void checkAfterImage(const std::map<int, std::unique_ptr<AreaReader>>& opened, ConstBlockImage master,
                       int aiBlockSize) {
    const bool on = loadLE32(master.data() + kMbAiIdentifier) != 0;
    int ordinal = 0, busy = 0;
    std::vector<uint8_t> block;
    for (const auto& [number, area] : opened) {
      if (area->type() != kAreaTypeAfterImage) continue;
      // Counts from 1 in area-number order, to be compared with the master block's extent number.
      // It is raised before the read, so an unreadable extent keeps its place and those after it
      // do not shift.
      ++ordinal;
      if (!area->read(1, &block)) {
        problem(area->place(1) + ": after-image extent without its first block");
        continue;
      }
      const std::string place = area->place(1) + ": after-image extent header: ";
      const AiExtentHeader h = aiExtentHeaderLoad(block);
      const bool states = h.state == kAiStateBusy || h.state == kAiStateEmpty || h.state == kAiStateFull;
      if (loadLE16(block.data() + kAhHeaderLength) != kAiExtentHeader ||
          loadLE32(block.data() + kAiExtentHeader - kAeVersionEnd) != kAiVersion || !states ||
          h.blockSize != static_cast<uint32_t>(aiBlockSize)) {
        problem(place + "length, version, state or block size not this format's");
        continue;
      }
      // With after-imaging off, or for an empty extent, only the header's form is checked; its
      // stamps need not match the master block.
      if (!on || h.state == kAiStateEmpty) continue;
      if (h.reference != loadLE32(master.data() + kMbAiReference) ||
          h.startDate != loadLE32(master.data() + kMbAiStartDate)) {
        problem(place + "of another database or after-imaging generation");
      }
      // A full extent belongs to the same generation but is no longer current, so it is not
      // compared further.
      if (h.state != kAiStateBusy) continue;
      ++busy;
      if (ordinal != master[kMbAiExtent] || h.openTime != loadLE32(master.data() + kMbAiIdentifier) ||
          h.sequence != loadLE32(master.data() + kMbAiSequence) ||
          h.lastOpen != loadLE32(master.data() + kMbAiLastOpen)) {
        problem(place + "busy, but not the master block's current extent");
      }
    }
    if (on && busy != 1) problem(controlPath_ + ": after-imaging is on with " + std::to_string(busy) + " busy extents");
  }

  // The before-image log, when it is in use: its first block must belong to
  // this database (as the open checks); its cluster ring and, when the
  // database was closed cleanly, every note. A cleanly closed database does
  // not need its notes (its next open starts a new log), so damage there
  // is reported as such.
  void checkLog(const AreaReader& log, ConstBlockImage master) {
    if (master[kMbBiState] != kBiStateOpened) return;
    // A cluster size of 0 in the master block counts as one unit, which also keeps the division
    // below from dividing by zero.
    const int units = std::max<int>(1, loadLE16(master.data() + kMbClusterSize));
    const int clusterBlocks = units * kBiClusterUnitBytes / log.blockSize();
    // Blocks after the last whole cluster are not part of the ring.
    const auto clusters = static_cast<int32_t>(log.total() / static_cast<uint64_t>(clusterBlocks));
    std::vector<uint8_t> block;
    if (clusters == 0 || !log.read(1, &block)) {
      problem(log.place(1) + ": the log holds no cluster while the master block says it is open");
      return;
    }
    uint32_t stored = loadLE32(block.data() + kBiUnits);
    // A stored value equal to the unit's byte count also means one unit, so it is brought to 1
    // before the comparison.
    if (stored == static_cast<uint32_t>(kBiClusterUnitBytes)) stored = 1;
    if (stored != static_cast<uint32_t>(units)) {
      problem(log.place(1) + ": log block 0: cluster size " + std::to_string(stored) + " units, the master block says " +
              std::to_string(units));
    }
    // The log may carry the stamp of the last open or of the one before it; only a log that
    // matches neither is reported.
    if (loadLE32(block.data() + kBiOpenTime) != loadLE32(master.data() + kMbLastOpen) &&
        loadLE32(master.data() + kMbPreviousOpen) != loadLE32(block.data() + kBiOpenTime)) {
      problem(log.place(1) + ": log block 0: the open stamp is not the master block's (another database's log)");
    }
    const std::string unneeded = crashed_ ? "" : " (the database was closed cleanly: its next open starts a new log)";
    int32_t cluster = 0;
    // A sound ring returns to cluster 0 within as many steps as there are clusters. One that runs
    // 0, 1, 2, 1 does not come back, and the bound ends it.
    for (int32_t steps = 0; steps <= clusters; ++steps) {
      // A cluster is named by its first log block, counted from 0, while area blocks count from 1.
      if (!log.read(static_cast<uint32_t>(cluster) + 1, &block)) return;
      if (!crashed_) checkLogNotes(log, cluster, clusterBlocks, block, unneeded);
      const auto next = static_cast<int32_t>(loadLE32(block.data() + kBiNext));
      // The next cluster must be the first block of a cluster inside the log: with 4 clusters of
      // 64 blocks, only 0, 64, 128 and 192 pass.
      if (next < 0 || next >= clusters * clusterBlocks || next % clusterBlocks != 0) {
        problem(log.place(static_cast<uint32_t>(cluster) + 1) + ": log cluster " + std::to_string(cluster) +
                ": next cluster " + std::to_string(next) + " outside the log" + unneeded);
        return;
      }
      if (next == 0) return;
      cluster = next;
    }
    problem(log.place(1) + ": the log's cluster ring does not come back to its first cluster" + unneeded);
  }

  // The notes of one cluster's pass, read forward: each must be whole
  // (length in range, inside the blocks' used bytes, suffix equal to prefix).
  void checkLogNotes(const AreaReader& log, int32_t cluster, int clusterBlocks, ConstBlockImage head,
                     const std::string& unneeded) {
    const uint32_t counter = loadLE32(head.data() + kBiCounter);
    // These two counter values mean the cluster holds no pass of notes to read.
    if (counter == 0 || counter == kBiCounterSettingUp) return;
    // The pass's bytes in order, block by block, up to the first block not
    // full or not of the pass.
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> block;
    for (int32_t b = cluster; b < cluster + clusterBlocks; ++b) {
      if (!log.read(static_cast<uint32_t>(b) + 1, &block)) break;
      // A block with another counter was left by a different pass, so the notes of this pass end
      // before it.
      if (b != cluster && loadLE32(block.data() + kBiCounter) != counter) break;
      const int first = b == cluster ? kBiClusterHeader : kBiBlockHeader;
      // The used count is capped at the block size, so a damaged value cannot make the copy below
      // run past the buffer.
      const int used = std::min<int>(loadLE16(block.data() + kBiUsed), log.blockSize());
      // A used count below the header's end would give the copy a range that ends before it
      // starts.
      if (loadLE32(block.data() + kBiNumber) != static_cast<uint32_t>(b) || used < first) {
        problem(log.place(static_cast<uint32_t>(b) + 1) + ": log block " + std::to_string(b) +
                ": header not of this block" + unneeded);
        return;
      }
      // The blocks' contents are joined without their headers, so a note that runs over a block's
      // end can be read in one piece.
      bytes.insert(bytes.end(), block.begin() + first, block.begin() + used);
      if (used < log.blockSize()) break;
    }
    // Note lengths are big-endian.
    auto lengthAt = [&](size_t at) { return size_t{getU16BE(bytes.data() + at)}; };
    for (size_t at = 0; at < bytes.size();) {
      // A single leftover byte cannot hold a length; it is taken as length 0 and fails the minimum
      // below.
      const size_t length = bytes.size() - at >= 2 ? lengthAt(at) : 0;
      // The order of the tests matters: the closing length is read only once the note is known to
      // lie inside the bytes. A note of 40 bytes at 0 must have 40 again in bytes 38 and 39.
      if (length < static_cast<size_t>(kNoteHeaderSize) || length > static_cast<size_t>(kFramedNoteMax) ||
          at + length > bytes.size() || lengthAt(at + length - 2) != length) {
        problem(log.place(static_cast<uint32_t>(cluster) + 1) + ": log cluster " + std::to_string(cluster) +
                ": damaged note at byte " + std::to_string(at) + " of the cluster's notes" + unneeded);
        return;
      }
      at += length;
    }
  }

  // Log areas have block sizes of their own: before-image and after-image
  // from the master block, two-phase 16384.
  int areaBlockSize(int type, int biBlockSize, int aiBlockSize) const {
    switch (type) {
      case kAreaTypeBeforeImage:
        return biBlockSize;
      case kAreaTypeAfterImage:
        return aiBlockSize;
      case kAreaTypeTwoPhase:
        return 16384;
      default:
        return blockSize_;
    }
  }

  // The object block's counts and chains, then every block up to the
  // high-water mark.
  void checkDataArea(const AreaReader& area) {
    std::vector<uint8_t> object;
    // Block 2 is the object block; without it there is no high-water mark, so the area is not
    // scanned.
    if (!readChecked(area, 2, kBlockObject, &object)) return;
    const uint32_t total = loadLE32(object.data() + kObTotal);
    const uint32_t highWater = loadLE32(object.data() + kObHwm);
    // After a crash the extents may have grown before the object block
    // that counts the growth was written.
    const bool totalAgrees = crashed_ ? total <= area.total() : total == area.total();
    // The mark is at least 2 because blocks 1 and 2 are part of a data area. If the counts
    // disagree the scan is skipped, since its limit comes from them.
    if (!totalAgrees || highWater > total || highWater < 2) {
      problem(area.place(2, object) + ": " + damaged(kCheckObjectBlock) + ": total " + std::to_string(total) +
              " high-water mark " + std::to_string(highWater) + ", the extents hold " + std::to_string(area.total()));
      return;
    }
    for (int c = 0; c < kChainCount && !crashed_; ++c) checkChain(area, object, c);
    std::vector<uint8_t> block;
    for (uint32_t number = 1; number <= highWater; ++number) {
      // Counted before the read, so the figure includes blocks that turn out to be unreadable or
      // damaged.
      ++result_.blocksChecked;
      // Blocks of zeros are accepted only after a crash; otherwise such a block goes on to
      // readChecked and fails on its dbkey.
      if (crashed_ && neverWritten(area, number)) continue;
      if (!readChecked(area, number, -1, &block)) continue;
      const int check = blockCheck(area, number, block);
      if (check != 0) problem(area.place(number, block) + ": " + damaged(check));
    }
  }

  // A block made before the crash whose buffer was never written: zeros.
  static bool neverWritten(const AreaReader& area, uint32_t number) {
    std::vector<uint8_t> block;
    // A failed read gives false, so the block goes on to readChecked, which reports it.
    return area.read(number, &block) && std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; });
  }

  // Returns 0 or the negative check. The first two blocks have fixed roles, and block 1's expected
  // type depends on the area.
  int blockCheck(const AreaReader& area, uint32_t number, ConstBlockImage block) const {
    const int type = bkType(block);
    if (number == 1) {
      const int expected = area.number() == kAreaControl  ? kBlockControl
                           : area.number() == kAreaSchema ? kBlockMaster
                                                          : kBlockArea;
      return type == expected ? 0 : -kCheckBlockType;
    }
    if (number == 2) return type == kBlockObject ? 0 : -kCheckBlockType;
    switch (type) {
      case kBlockRm:
        return rmBlockCheck(block, rmGeometry(area.blockSize(), area.bits()));
      case kBlockIndex:
        return ixBlockCheck(block);
      // For these types nothing beyond the dbkey and the type is checked.
      case kBlockFree:
      case kBlockEmpty:
      case kBlockSequence:
        return 0;
      // Control, master, area and object blocks are refused here too, because they belong only in
      // blocks 1 and 2.
      default:
        return -kCheckBlockType;
    }
  }

  void checkChain(const AreaReader& area, ConstBlockImage object, int c) {
    const uint32_t count = obChainCount(object, c);
    uint32_t dbkey = obChainHead(object, c);
    uint32_t last = 0;
    uint32_t steps = 0;
    std::vector<uint8_t> block;
    // Allows one step more than the count, so a chain that is too long or loops is seen without
    // following it forever: with a count of 3 it stops at 4 steps and the numbers differ.
    for (; dbkey != 0 && steps <= count; ++steps) {
      if (!readChecked(area, dbkey >> area.bits(), -1, &block)) return;
      if (bkChain(block) != c) {
        problem(area.place(dbkey >> area.bits(), block) + ": " + damaged(kCheckChain) + ": not on chain " +
                std::to_string(c));
        return;
      }
      last = dbkey;
      dbkey = bkNext(block);
    }
    // An empty chain passes only if its count and its bottom are both 0, as `last` is still 0.
    if (steps != count || last != obChainBottom(object, c)) {
      problem(area.place(2, object) + ": " + damaged(kCheckChain) + ": chain " + std::to_string(c) + " holds " +
              std::to_string(steps) + " blocks, count " + std::to_string(count));
    }
  }

  // Every `_StorageObject` record through index 1026; each index's root.
  void checkStorageObjects(const AreaReader& schema, ConstBlockImage master,
                           const std::map<int, std::unique_ptr<AreaReader>>& areas) {
    std::vector<uint8_t> image;
    // The database record is read only to see that it can be; if it cannot, the storage objects
    // are not walked.
    if (!readRecord(schema, loadLE32(master.data() + kMbDbRecid), &image)) return;
    std::vector<StorageObjectRecord> objects;
    walkIndex(schema, loadLE32(master.data() + kMbStorageObjectRoot), kIndexStorageObject,
              [&](std::span<const uint8_t>, uint32_t recid) {
                if (!readRecord(schema, recid, &image)) return;
                if (auto object = metaStorageObjectDecode(image)) {
                  objects.push_back(*object);
                } else {
                  problem(schema.place(recid >> schema.bits()) + ": record " + std::to_string(recid) + ": " +
                          damaged(kCheckRecord));
                }
              });
    // The records are collected first and the indexes walked afterwards, so no index walk runs
    // inside the visitor of another.
    for (const StorageObjectRecord& object : objects) {
      if (object.type != kObjectIndex) continue;
      // The control and schema areas are not in the map, which holds just the areas opened after
      // them.
      const AreaReader* area = object.area == kAreaControl  ? control_.get()
                               : object.area == kAreaSchema ? &schema
                                                            : nullptr;
      if (area == nullptr) {
        const auto found = areas.find(object.area);
        // An object in an area that was not opened is passed over.
        if (found == areas.end()) continue;
        area = found->second.get();
      }
      uint32_t root = object.root;
      // The roots of these two indexes come from the control block instead of their storage
      // records. In the control area they were walked while the area records were read, so
      // walkIndex returns at once.
      if (object.number == kIndexArea) root = areaRoot_;
      if (object.number == kIndexAreaExtent) root = extentRoot_;
      // The visitor is empty because the walk itself checks the blocks and reports what it finds.
      walkIndex(*area, root, object.number, [](std::span<const uint8_t>, uint32_t) {});
    }
  }

  // The database name without ".db", absolute where it could be resolved.
  std::string db_;
  std::string controlPath_;
  // Block size of the control file and the data areas; the logs have their own.
  int blockSize_ = 0;
  // The control file's header block, against which each extent header is checked.
  std::vector<uint8_t> controlHeader_;
  std::unique_ptr<AreaReader> control_;
  uint32_t areaRoot_ = 0;
  uint32_t extentRoot_ = 0;
  std::set<std::pair<int, uint32_t>> walked_;  // index roots already walked
  bool crashed_ = false;                        // the master block says "in use"
  KvdbCheckResult result_;
};

}  // namespace

KvdbCheckResult kvdbCheck(const std::string& db) {
  std::error_code ec;
  // Made absolute so that resolve has a directory to put in place of a leading dot: with a bare
  // "shop" the directory would be empty and "./shop.d1" would turn into "/shop.d1". If that fails
  // the name is used as given.
  const auto absolute = std::filesystem::absolute(db, ec);
  return Checker(ec ? db : absolute.string()).run();
}
