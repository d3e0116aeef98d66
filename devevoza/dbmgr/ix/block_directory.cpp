#include "devevoza/dbmgr/ix/block_directory.h"

#include <algorithm>
#include <vector>

#include "devevoza/dbmgr/block/block_buffer.h"
#include "devevoza/dbmgr/format/block_bytes.h"

namespace {

constexpr size_t kSlots = 16384;
constexpr int kEvery = 8;

// The kept entries of one block image. The image is known by its buffer,
// the blocks that buffer has received, its changes and the block's own
// update counter: every change of a held block counts in the buffer, and a
// block read again gets a new load number.
struct Directory {
  const BufferControl* buffer = nullptr;
  uint32_t loads = 0;
  uint32_t modifications = 0;
  uint32_t updates = 0;
  int32_t dbkey = 0;
  bool built = false;
  std::vector<uint16_t> offsets;  // of the kept entries
  std::vector<uint16_t> ends;     // of each kept key in `keys`
  std::vector<uint8_t> keys;

  std::span<const uint8_t> key(size_t i) const {
    const size_t begin = i == 0 ? 0 : ends[i - 1];
    return {keys.data() + begin, ends[i] - begin};
  }
};

thread_local std::vector<Directory> directories;

bool sameImage(const Directory& d, const BufferControl* buffer, ConstBlockImage b) {
  return d.buffer == buffer && d.loads == buffer->loads && d.modifications == buffer->modifications &&
         d.dbkey == buffer->number && d.updates == loadLE32(b.data() + kBhUpdates);
}

void build(Directory& d, ConstBlockImage b) {
  d.offsets.clear();
  d.ends.clear();
  d.keys.clear();
  int n = 0;
  ixForEachEntry(b, [&](const IndexEntry& e, std::span<const uint8_t> full) {
    if (++n % kEvery == 0) {
      d.offsets.push_back(static_cast<uint16_t>(e.offset));
      d.keys.insert(d.keys.end(), full.begin(), full.end());
      d.ends.push_back(static_cast<uint16_t>(d.keys.size()));
    }
    return 0;
  });
  d.built = true;
}

}  // namespace

int cxDirectorySearch(const BufferControl* buffer, ConstBlockImage b, std::span<const uint8_t> key, BlockSearch* out) {
  if (directories.empty()) directories.resize(kSlots);
  const auto address = reinterpret_cast<uintptr_t>(buffer);
  Directory& d = directories[(address / sizeof(BufferControl)) % kSlots];
  if (!sameImage(d, buffer, b)) {
    // First sight of this image: a plain search, remembering the image.
    d.buffer = buffer;
    d.loads = buffer->loads;
    d.modifications = buffer->modifications;
    d.dbkey = buffer->number;
    d.updates = loadLE32(b.data() + kBhUpdates);
    d.built = false;
    return cxSearchBlock(b, key, out);
  }
  if (!d.built) build(d, b);
  // The last kept entry below the key.
  size_t low = 0, high = d.offsets.size();
  while (low < high) {
    const size_t middle = (low + high) / 2;
    const std::span<const uint8_t> kept = d.key(middle);
    if (std::lexicographical_compare(kept.begin(), kept.end(), key.begin(), key.end())) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == 0) return cxSearchBlock(b, key, out);
  const size_t at = low - 1;
  const std::span<const uint8_t> kept = d.key(at);
  IndexEntry e;
  if (const int status = ixEntryAt(b, d.offsets[at], &e); status != 0) return status;
  SearchStart start;
  start.offset = e.offset + e.size();
  start.matched = static_cast<int>(std::mismatch(kept.begin(), kept.end(), key.begin(), key.end()).first - kept.begin());
  start.previousLength = static_cast<int>(kept.size());
  start.previousOffset = e.offset;
  return cxSearchBlockFrom(b, key, start, out);
}
