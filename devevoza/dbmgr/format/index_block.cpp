/*
 * Checks, searches and edits prefix-compressed index blocks in place. An edit first decodes the
 * entries it touches, builds their new bytes in a separate vector and hands them to one splice, so
 * a refused change leaves the block as it was; the entry count is adjusted only after the splice
 * succeeded. A search reports the insertion point with the key bytes shared on both sides, from
 * which a caller gets the cs and shift that insertion takes. Pointers in a decoded entry lead into
 * the block and go stale with the next edit.
 */
#include "devevoza/dbmgr/format/index_block.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Negative for an image shorter than kIxEntries, so ixHeaderCheck tests the block size before it
// uses this.
int capacity(ConstBlockImage b) { return static_cast<int>(b.size()) - kIxEntries; }
uint8_t* entryArea(BlockImage b) { return b.data() + kIxEntries; }
void setUsed(BlockImage b, int used) { storeLE16(b.data() + kIxUsed, static_cast<uint32_t>(used)); }
void addCount(BlockImage b, int delta) {
  storeLE16(b.data() + kIxCount, static_cast<uint32_t>(ixCount(b) + delta));
}

bool isMap(std::span<const uint8_t> info) { return info.size() == kIxMapSize; }
// Byte 0 is the count, so the bits start at byte 1, lowest bit first: low byte 10 is bit 2 of
// info[2].
bool mapHas(std::span<const uint8_t> info, int low) { return (info[1 + low / 8] >> (low % 8)) & 1; }
int mapCount(std::span<const uint8_t> info) { return info[0] == 0 ? 256 : info[0]; }

// Replaces `oldLength` bytes at `start` of the entry area by `replacement`,
// moving what follows; the bytes given up at the end are cleared.
int splice(BlockImage b, int start, int oldLength, std::span<const uint8_t> replacement) {
  const int used = ixUsed(b);
  const int newUsed = used - oldLength + static_cast<int>(replacement.size());
  // Bounds are tested before the first write; a change that does not fit leaves the block
  // untouched.
  if (start < 0 || start + oldLength > used || newUsed > capacity(b)) return -kCheckNoteField;
  uint8_t* area = entryArea(b);
  // The tail moves before the replacement is written, or a longer replacement would overwrite it.
  // The replacement must therefore lie outside the block.
  std::memmove(area + start + replacement.size(), area + start + oldLength,
               static_cast<size_t>(used - start - oldLength));
  if (!replacement.empty()) std::memcpy(area + start, replacement.data(), replacement.size());
  // Shrinking from 40 used bytes to 36 clears bytes 36 to 39 of the entry area.
  if (newUsed < used) std::memset(area + newUsed, 0, static_cast<size_t>(used - newUsed));
  setUsed(b, newUsed);
  return 0;
}

// The three lengths are cut to one byte each, so callers keep cs, key and info within 255.
void appendEntry(std::vector<uint8_t>& out, int cs, std::span<const uint8_t> key, std::span<const uint8_t> info) {
  out.push_back(static_cast<uint8_t>(cs));
  out.push_back(static_cast<uint8_t>(key.size()));
  out.push_back(static_cast<uint8_t>(info.size()));
  out.insert(out.end(), key.begin(), key.end());
  out.insert(out.end(), info.begin(), info.end());
}

std::span<const uint8_t> keyOf(const IndexEntry& e) { return {e.key, static_cast<size_t>(e.ks)}; }
std::span<const uint8_t> infoOf(const IndexEntry& e) { return {e.info, static_cast<size_t>(e.is)}; }

// A leaf entry's low bytes as a sorted list, whatever its form.
std::vector<uint8_t> lowBytes(std::span<const uint8_t> info) {
  if (!isMap(info)) return {info.begin(), info.end()};
  std::vector<uint8_t> bytes;
  // Counting upwards makes the result sorted, which the binary searches on it need.
  for (int low = 0; low < 256; ++low) {
    if (mapHas(info, low)) bytes.push_back(static_cast<uint8_t>(low));
  }
  return bytes;
}

// The info form of a sorted low-byte list: a list up to 32, a map above.
std::vector<uint8_t> infoForm(const std::vector<uint8_t>& bytes) {
  // Readers tell the two forms apart by length alone, so a list must never reach 33 bytes, the
  // size of a map.
  if (bytes.size() <= kIxListMax) return bytes;
  std::vector<uint8_t> map(kIxMapSize, 0);
  map[0] = static_cast<uint8_t>(bytes.size());  // 256 wraps to 0
  for (uint8_t low : bytes) map[1 + low / 8] |= static_cast<uint8_t>(1 << (low % 8));
  return map;
}

// Key and cs stay the same, so the prefix of the following entry remains valid. The key is copied
// out of the block before the splice moves anything.
int replaceInfo(BlockImage b, const IndexEntry& e, const std::vector<uint8_t>& info) {
  std::vector<uint8_t> bytes;
  appendEntry(bytes, e.cs, keyOf(e), info);
  return splice(b, e.offset, e.size(), bytes);
}

}  // namespace

int ixHeaderCheck(ConstBlockImage b) {
  // The size comes first because the used count is itself read from inside the block.
  if (b.size() < static_cast<size_t>(kBlockSizeMin)) return -kCheckBlockSize;
  return ixUsed(b) > capacity(b) ? -kCheckIndexUsed : 0;
}

int ixEntryAt(ConstBlockImage b, int offset, IndexEntry* out) {
  const int used = ixUsed(b);
  // The three length bytes are read only once they are known to lie in the used area; the whole
  // entry is tested after that. Callers run ixHeaderCheck first, as the used count is taken on
  // trust here.
  if (offset < 0 || offset + kIxEntryHead > used) return -kCheckIndexEntry;
  const uint8_t* at = b.data() + kIxEntries + offset;
  IndexEntry e;
  e.offset = offset;
  e.cs = at[0];
  e.ks = at[1];
  e.is = at[2];
  if (offset + e.size() > used) return -kCheckIndexEntry;
  e.key = at + kIxEntryHead;
  e.info = e.key + e.ks;
  *out = e;
  return 0;
}

int ixInfoIdCount(std::span<const uint8_t> info) {
  if (info.size() <= kIxListMax) return static_cast<int>(info.size());
  return isMap(info) ? mapCount(info) : -1;
}

namespace {

int leafInfoCheck(std::span<const uint8_t> info, bool emptyKey) {
  // Empty info goes only with the empty key, as in the single entry of a new leaf root.
  if (info.empty()) return emptyKey ? 0 : -kCheckIndexInfo;
  if (isMap(info)) {
    int bits = 0;
    for (size_t i = 1; i < info.size(); ++i) bits += std::popcount(static_cast<unsigned>(info[i]));
    // The count byte must agree with the bits set, and 32 ids or fewer must be a list, so a set of
    // ids has just one valid form.
    return bits == mapCount(info) && bits > kIxListMax ? 0 : -kCheckIndexInfo;
  }
  if (info.size() > kIxListMax) return -kCheckIndexInfo;
  // Looks for a neighbouring pair that does not rise, so a duplicate such as 5, 5 fails as well as
  // a wrong order.
  return std::adjacent_find(info.begin(), info.end(), std::greater_equal<uint8_t>()) == info.end()
             ? 0
             : -kCheckIndexInfo;
}

}  // namespace

int ixBlockCheck(ConstBlockImage b) {
  const bool leaf = ixIsLeaf(b);
  // A copy is kept because ixForEachEntry rebuilds the next key in the same buffer.
  std::vector<uint8_t> previous;
  bool first = true;
  int count = 0;
  const int status = ixForEachEntry(b, [&](const IndexEntry& e, std::span<const uint8_t> key) {
    // Keys must rise strictly. The first entry is exempt, since its key may be empty and would not
    // sort above the empty start value.
    if (!first && !std::lexicographical_compare(previous.begin(), previous.end(), key.begin(), key.end())) {
      return -kCheckIndexOrder;
    }
    first = false;
    previous.assign(key.begin(), key.end());
    if (leaf) {
      if (int info = leafInfoCheck(infoOf(e), key.empty()); info != 0) return info;
      // An entry with empty info still counts as one, matching the count of 1 that ixRootFormat
      // writes.
      count += std::max(1, ixInfoIdCount(infoOf(e)));
    } else {
      if (e.is != kIxChildSize) return -kCheckIndexInfo;
      ++count;
    }
    return 0;
  });
  if (status != 0) return status;
  return count == ixCount(b) ? 0 : -kCheckIndexCount;
}

int cxDbkeyListSearch(std::span<const uint8_t> info, int low, int mode) {
  const std::vector<uint8_t> bytes = lowBytes(info);
  // In the list 3, 7, 9 a low of 8 gives 9 as next and 7 as previous, and exact fails. A byte
  // found may be 0, so callers test for -1.
  const auto at = std::lower_bound(bytes.begin(), bytes.end(), low);
  switch (mode) {
    case kListExact:
      return at != bytes.end() && *at == low ? 0 : -1;
    case kListNext: {
      const auto above = std::upper_bound(bytes.begin(), bytes.end(), low);
      return above == bytes.end() ? -1 : *above;
    }
    case kListPrevious:
      return at == bytes.begin() ? -1 : *(at - 1);
    case kListFirst:
      return bytes.empty() ? -1 : bytes.front();
    case kListLast:
      return bytes.empty() ? -1 : bytes.back();
    default:
      return -1;
  }
}

int cxSearchBlock(ConstBlockImage b, std::span<const uint8_t> key, BlockSearch* out) {
  return cxSearchBlockFrom(b, key, SearchStart{}, out);
}

// One pass over the entries that keeps `matched`, the key bytes shared with
// the last entry below the key, and never rebuilds a full key: an entry
// that shares more than `matched` bytes with its predecessor sorts below the
// key as that one does, one that shares fewer sorts above it, and only an
// entry sharing exactly `matched` bytes needs its suffix compared.
int cxSearchBlockFrom(ConstBlockImage b, std::span<const uint8_t> key, const SearchStart& start, BlockSearch* out) {
  if (int status = ixHeaderCheck(b); status != 0) return status;
  const int used = ixUsed(b);
  const uint8_t* area = b.data() + kIxEntries;
  const int keyLength = static_cast<int>(key.size());
  BlockSearch result;
  // Carried over so that a search stopping at its first entry still names the entry before it.
  result.previousOffset = start.previousOffset;
  int matched = start.matched;
  int previousLength = start.previousLength;
  for (int offset = start.offset; offset < used;) {
    if (offset + kIxEntryHead > used) return -kCheckIndexEntry;
    const uint8_t* at = area + offset;
    const int cs = at[0];
    const int ks = at[1];
    const int size = kIxEntryHead + ks + at[2];
    if (offset + size > used || cs > previousLength || cs + ks > kIxKeyMax) return -kCheckIndexEntry;
    // The entry leaves its predecessor at a byte where the key still agrees with it. With 3 bytes
    // matched, an entry with cs 1 is already above the key and shares just 1 byte with it.
    if (cs < matched) {
      result.offset = offset;
      result.previousShares = matched;
      result.nextShares = cs;
      *out = result;
      return 0;
    }
    if (cs == matched) {
      const uint8_t* suffix = at + kIxEntryHead;
      // Most entries differ from the key at their first stored byte.
      if (ks > 0 && matched < keyLength && suffix[0] < key[static_cast<size_t>(matched)]) {
        result.previousOffset = offset;
        previousLength = cs + ks;
        offset += size;
        continue;
      }
      const int room = std::min(ks, keyLength - matched);
      int j = 0;
      while (j < room && suffix[j] == key[static_cast<size_t>(matched + j)]) ++j;
      const bool entryEnds = j == ks;
      const bool keyEnds = matched + j == keyLength;
      if (entryEnds && keyEnds) {
        // The key itself: next-shares is the following entry's prefix.
        result.found = true;
        result.offset = offset;
        result.previousShares = matched;
        const int next = offset + size;
        // For the last entry next-shares stays 0. Otherwise the following entry is checked in full
        // before its prefix length is used.
        if (next < used) {
          const uint8_t* following = area + next;
          if (next + kIxEntryHead > used || next + kIxEntryHead + following[1] + following[2] > used ||
              following[0] > cs + ks) {
            return -kCheckIndexEntry;
          }
          result.nextShares = following[0];
        }
        *out = result;
        return 0;
      }
      // The entry sorts above the key, so the key belongs before it. With 2 bytes matched and 1
      // more agreeing, next-shares is 3, and an insertion here shifts 3 - 2 = 1 byte out of this
      // entry.
      if (!entryEnds && (keyEnds || suffix[j] > key[static_cast<size_t>(matched + j)])) {
        result.offset = offset;
        result.previousShares = matched;
        result.nextShares = matched + j;
        *out = result;
        return 0;
      }
      matched += j;
    }
    result.previousOffset = offset;
    previousLength = cs + ks;
    offset += size;
  }
  // The key sorts above what was walked, so it goes at the end; no entry follows, and next-shares
  // merely repeats previous-shares.
  result.offset = used;
  result.previousShares = matched;
  result.nextShares = matched;
  *out = result;
  return 0;
}

void ixRootFormat(BlockImage b, int indexNumber, bool leaf) {
  bkClearBody(b);
  b[kIxRootFlag] = 1;
  b[kIxLeafFlag] = leaf ? 1 : 0;
  storeLE16(b.data() + kIxNumber, static_cast<uint32_t>(indexNumber));
  storeLE16(b.data() + kIxCount, 1);
  // The one entry is just a head with cs, ks and is at 0, which depends on the body being cleared
  // first.
  setUsed(b, kIxEntryHead);
}

int ixEntryInsert(BlockImage b, int offset, int cs, std::span<const uint8_t> fullKey,
                  std::span<const uint8_t> info, int shift) {
  if (int status = ixHeaderCheck(b); status != 0) return status;
  if (offset < 0 || offset > ixUsed(b) || cs > static_cast<int>(fullKey.size()) ||
      fullKey.size() - cs > 255 || info.size() > 255) {
    return -kCheckNoteField;
  }
  std::vector<uint8_t> bytes;
  appendEntry(bytes, cs, fullKey.subspan(static_cast<size_t>(cs)), info);
  int replaced = 0;
  if (offset < ixUsed(b) && shift > 0) {
    IndexEntry next;
    if (int status = ixEntryAt(b, offset, &next); status != 0) return status;
    if (shift > next.ks || next.cs + shift > 255) return -kCheckNoteField;
    // The full key of the follower does not change: cs 2 and ks 5 with a shift of 1 become cs 3
    // and ks 4. Both entries go into one splice, so lack of room cannot leave half a change.
    appendEntry(bytes, next.cs + shift, keyOf(next).subspan(static_cast<size_t>(shift)), infoOf(next));
    replaced = next.size();
  }
  if (int status = splice(b, offset, replaced, bytes); status != 0) return status;
  // One more matches ixBlockCheck when the info holds one child or one low byte.
  addCount(b, 1);
  return 0;
}

int ixEntryRemove(BlockImage b, int offset, int shift) {
  if (int status = ixHeaderCheck(b); status != 0) return status;
  IndexEntry e;
  if (int status = ixEntryAt(b, offset, &e); status != 0) return status;
  std::vector<uint8_t> bytes;
  int replaced = e.size();
  if (e.offset + e.size() < ixUsed(b) && shift > 0) {
    IndexEntry next;
    if (int status = ixEntryAt(b, offset + e.size(), &next); status != 0) return status;
    // The follower may rely on bytes that only the removed entry stored. Removing cs 2, ks 4
    // before an entry with cs 5, ks 1 takes a shift of 3, and the follower becomes cs 2, ks 4.
    if (shift > e.ks || shift > next.cs || next.ks + shift > 255) return -kCheckNoteField;
    std::vector<uint8_t> key(e.key, e.key + shift);
    key.insert(key.end(), next.key, next.key + next.ks);
    appendEntry(bytes, next.cs - shift, key, infoOf(next));
    replaced += next.size();
  }
  if (int status = splice(b, offset, replaced, bytes); status != 0) return status;
  addCount(b, -1);
  return 0;
}

namespace {

// Adds (`add`) or removes one low byte of a leaf entry's list or map; the
// byte must be absent for an add and present for a removal.
int changeLowByte(BlockImage b, int offset, uint8_t low, bool add) {
  if (int status = ixHeaderCheck(b); status != 0) return status;
  IndexEntry e;
  if (int status = ixEntryAt(b, offset, &e); status != 0) return status;
  // A removal needs at least two info bytes, so the last id of an entry cannot go this way;
  // ixEntryRemove takes the whole entry.
  if (!ixIsLeaf(b) || e.is < (add ? 1 : 2) || leafInfoCheck(infoOf(e), false) != 0) return -kCheckIndexInfo;
  std::vector<uint8_t> bytes = lowBytes(infoOf(e));
  const auto at = std::lower_bound(bytes.begin(), bytes.end(), low);
  // Refuses to add a byte that is present or to remove one that is absent, which keeps the count
  // exact.
  if ((at != bytes.end() && *at == low) == add) return -kCheckIndexInfo;
  if (add) {
    bytes.insert(at, low);
  } else {
    bytes.erase(at);
  }
  if (int status = replaceInfo(b, e, infoForm(bytes)); status != 0) return status;
  addCount(b, add ? 1 : -1);
  return 0;
}

}  // namespace

int ixLowByteAdd(BlockImage b, int offset, uint8_t low) { return changeLowByte(b, offset, low, true); }

int ixLowByteRemove(BlockImage b, int offset, uint8_t low) { return changeLowByte(b, offset, low, false); }
