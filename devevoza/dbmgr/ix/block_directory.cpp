#include "devevoza/dbmgr/ix/block_directory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devevoza/dbmgr/block/block_buffer.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/format/block_bytes.h"

namespace {

constexpr int kSlotBits = 14;
constexpr size_t kSlots = size_t{1} << kSlotBits;
constexpr int kEvery = 8;

// The kept entries of one block image. The image is known by its buffer,
// the blocks that buffer has received, its changes and the block's own
// update counter: every change of a held block counts in the buffer, and a
// block read again gets a new load number.
struct Directory {
  const BufferControl* buffer = nullptr;
  uint32_t generation = 0;  // the pool's (bmPoolGeneration)
  uint32_t loads = 0;
  uint32_t modifications = 0;
  uint32_t updates = 0;
  int32_t dbkey = 0;
  bool built = false;
  uint16_t count = 0;
  int inserted = 0;  // entries inserted since the directory was made
  // Contiguous, so that a search touches few cache lines: `count` u16
  // positions of the kept entries' records, then the records, each the
  // entry's u16 offset, its key length and its full key.
  std::vector<uint8_t> kept;

  const uint8_t* record(size_t i) const {
    uint16_t at;
    std::memcpy(&at, kept.data() + 2 * i, 2);
    return kept.data() + at;
  }
  static int offsetOf(const uint8_t* record) {
    uint16_t offset;
    std::memcpy(&offset, record, 2);
    return offset;
  }
  static std::span<const uint8_t> keyOf(const uint8_t* record) { return {record + 3, record[2]}; }
};

thread_local std::vector<Directory> directories;

bool sameImage(const Directory& d, const BufferControl* buffer, ConstBlockImage b) {
  return d.buffer == buffer && d.generation == bmPoolGeneration() && d.loads == buffer->loads && d.modifications == buffer->modifications &&
         d.dbkey == buffer->number && d.updates == loadLE32(b.data() + kBhUpdates);
}

void build(Directory& d, ConstBlockImage b) {
  std::vector<uint16_t> offsets;
  std::vector<uint8_t> records;
  std::vector<uint16_t> starts;
  int n = 0;
  ixForEachEntry(b, [&](const IndexEntry& e, std::span<const uint8_t> full) {
    if (++n % kEvery == 0) {
      starts.push_back(static_cast<uint16_t>(records.size()));
      const auto offset = static_cast<uint16_t>(e.offset);
      records.insert(records.end(), {static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8)});
      records.push_back(static_cast<uint8_t>(full.size()));
      records.insert(records.end(), full.begin(), full.end());
    }
    return 0;
  });
  d.count = static_cast<uint16_t>(starts.size());
  const size_t head = 2 * starts.size();
  d.kept.assign(head + records.size(), 0);
  for (size_t i = 0; i < starts.size(); ++i) {
    const auto at = static_cast<uint16_t>(head + starts[i]);
    std::memcpy(d.kept.data() + 2 * i, &at, 2);
  }
  std::copy(records.begin(), records.end(), d.kept.begin() + static_cast<ptrdiff_t>(head));
  d.built = true;
  d.inserted = 0;
}


Directory& slotOf(const BufferControl* buffer) {
  if (directories.empty()) directories.resize(kSlots);
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer));
  return directories[((address >> 3) * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)];
}

void stamp(Directory& d, const BufferControl* buffer, ConstBlockImage b) {
  d.buffer = buffer;
  d.generation = bmPoolGeneration();
  d.loads = buffer->loads;
  d.modifications = buffer->modifications;
  d.dbkey = buffer->number;
  d.updates = loadLE32(b.data() + kBhUpdates);
}

}  // namespace

bool cxDirectoryCurrent(const BufferControl* buffer, ConstBlockImage b) { return sameImage(slotOf(buffer), buffer, b); }

void cxDirectoryInserted(const BufferControl* buffer, ConstBlockImage b, int offset, bool listByte, int usedBefore) {
  Directory& d = slotOf(buffer);
  if (d.buffer != buffer) return;
  IndexEntry e;
  if (ixEntryAt(b, offset, &e) != 0) {
    d.buffer = nullptr;
    return;
  }
  // Entries behind the changed one move by the growth of the entry area;
  // a new entry also pushes the one that stood at its place behind it.
  const int growth = ixUsed(b) - usedBefore;
  for (size_t i = 0; i < d.count && d.built; ++i) {
    auto* record = const_cast<uint8_t*>(d.record(i));
    const int at = Directory::offsetOf(record);
    int moved = at;
    if (at > offset) {
      moved = at + growth;
    } else if (at == offset && !listByte) {
      moved = at + e.size();
    }
    const auto value = static_cast<uint16_t>(moved);
    std::memcpy(record, &value, 2);
  }
  stamp(d, buffer, b);
  // Once the block has twice the entries it had, the next search makes the
  // directory again, so that walks between kept entries stay short.
  if (!listByte && ++d.inserted > std::max<int>(kEvery, d.count * kEvery)) d.built = false;
}

int cxDirectorySearch(const BufferControl* buffer, ConstBlockImage b, std::span<const uint8_t> key, BlockSearch* out) {
  Directory& d = slotOf(buffer);
  if (!sameImage(d, buffer, b)) {
    // First sight of this image: a plain search, remembering the image.
    stamp(d, buffer, b);
    d.built = false;
    return cxSearchBlock(b, key, out);
  }
  if (!d.built) build(d, b);
  // The last kept entry below the key.
  size_t low = 0, high = d.count;
  while (low < high) {
    const size_t middle = (low + high) / 2;
    const std::span<const uint8_t> kept = Directory::keyOf(d.record(middle));
    const size_t common = std::min(kept.size(), key.size());
    const int order = common == 0 ? 0 : std::memcmp(kept.data(), key.data(), common);
    if (order < 0 || (order == 0 && kept.size() < key.size())) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == 0) return cxSearchBlock(b, key, out);
  const uint8_t* record = d.record(low - 1);
  const std::span<const uint8_t> kept = Directory::keyOf(record);
  IndexEntry e;
  if (const int status = ixEntryAt(b, Directory::offsetOf(record), &e); status != 0) return status;
  SearchStart start;
  start.offset = e.offset + e.size();
  start.matched = static_cast<int>(std::mismatch(kept.begin(), kept.end(), key.begin(), key.end()).first - kept.begin());
  start.previousLength = static_cast<int>(kept.size());
  start.previousOffset = e.offset;
  return cxSearchBlockFrom(b, key, start, out);
}
