// Index blocks (type 2): a prefix-compressed run of entries from byte 28,
// each {cs, ks, is, key bytes, info bytes}. A branch entry's info is its
// child's dbkey (4 bytes, big-endian); a leaf entry's key ends with the three
// high bytes of the record id and its info holds the low bytes of the
// record ids that share the key: a sorted list of up to 32 bytes or a
// 33-byte map (count byte, 0 standing for 256, then 256 bits).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "devevoza/dbmgr/format/block_layout.h"

inline constexpr int kIxRootFlag = 16;  // u8
inline constexpr int kIxLeafFlag = 17;  // u8
inline constexpr int kIxNumber = 18;    // u16: index number
inline constexpr int kIxCount = 24;     // u16: entries, every record id of a leaf counted
inline constexpr int kIxUsed = 26;      // u16: bytes of the entry area in use
inline constexpr int kIxEntries = 28;
inline constexpr int kIxEntryHead = 3;
inline constexpr int kIxListMax = 32;
inline constexpr int kIxMapSize = 33;
inline constexpr int kIxChildSize = 4;
// Entry full keys are at most 255 bytes (a key of 200 plus the record id).
inline constexpr int kIxKeyMax = 255;

inline int ixUsed(ConstBlockImage b) { return loadLE16(b.data() + kIxUsed); }
inline int ixCount(ConstBlockImage b) { return loadLE16(b.data() + kIxCount); }
inline bool ixIsLeaf(ConstBlockImage b) { return b[kIxLeafFlag] != 0; }
inline int ixIndexNumber(ConstBlockImage b) { return loadLE16(b.data() + kIxNumber); }

// One entry, at `offset` bytes into the entry area.
struct IndexEntry {
  int offset = 0;
  int cs = 0;
  int ks = 0;
  int is = 0;
  const uint8_t* key = nullptr;   // the ks stored key bytes
  const uint8_t* info = nullptr;  // the is info bytes
  int size() const { return kIxEntryHead + ks + is; }
};

// The used area fits the block: 0 or -kCheckIndexUsed.
int ixHeaderCheck(ConstBlockImage b);
// Decodes the entry at `offset`: 0, or -kCheckIndexEntry when it passes the
// used area.
int ixEntryAt(ConstBlockImage b, int offset, IndexEntry* out);

// Walks the entries in order, rebuilding each full key, and calls `visit`
// (returning 0 to go on, anything else to stop and return it). The walk
// checks every entry (bounds, prefix no longer than the previous key).
template <typename Visit>
int ixForEachEntry(ConstBlockImage b, Visit&& visit);

// Record ids an entry's info stands for (0 for empty info, the map's count).
int ixInfoIdCount(std::span<const uint8_t> info);
// Whole-block check: entries, key order, leaf info lists and maps, branch
// children, and the entry count.
int ixBlockCheck(ConstBlockImage b);

// Search modes of `cxDbkeyListSearch`.
inline constexpr int kListExact = 0;
inline constexpr int kListNext = 0x08;
inline constexpr int kListPrevious = 0x10;
inline constexpr int kListFirst = 0x20;
inline constexpr int kListLast = 0x40;
// Searches a leaf entry's low-byte list or map. Exact: 0 when `low` is
// present, -1 when not; the other modes: the low byte found, or -1.
int cxDbkeyListSearch(std::span<const uint8_t> info, int low, int mode);

// Where a full key stands in a block: the entry holding it (found) or the
// insertion point, the key bytes it shares with the entry before it
// (previous-shares, the new entry's cs) and with the entry after it
// (next-shares).
struct BlockSearch {
  bool found = false;
  int offset = 0;
  int previousShares = 0;
  int nextShares = 0;
  int previousOffset = -1;  // the entry before the one found or the insertion point
};
int cxSearchBlock(ConstBlockImage b, std::span<const uint8_t> key, BlockSearch* out);
// The same search resumed at the entry at `offset`, the entry before it
// (at `previousOffset`, `previousLength` bytes of full key, sharing
// `matched` bytes with the key) being known to sort below the key.
struct SearchStart {
  int offset = 0;
  int matched = 0;
  int previousLength = 0;
  int previousOffset = -1;
};
int cxSearchBlockFrom(ConstBlockImage b, std::span<const uint8_t> key, const SearchStart& start, BlockSearch* out);

// A new root: leaf or branch, one empty entry.
void ixRootFormat(BlockImage b, int indexNumber, bool leaf);

// Block changes of the entry notes; each checks first and changes nothing
// when it returns a negative check.
// Inserts an entry whose full key is `fullKey` at `offset`, sharing `cs`
// bytes with its predecessor; the entry that follows gives up its first
// `shift` stored key bytes.
int ixEntryInsert(BlockImage b, int offset, int cs, std::span<const uint8_t> fullKey,
                  std::span<const uint8_t> info, int shift);
// Removes the entry at `offset`; its first `shift` stored key bytes become
// the start of the following entry's stored key.
int ixEntryRemove(BlockImage b, int offset, int shift);
// Adds or removes one record-id low byte of the leaf entry at `offset`,
// turning a list of 33 into a map and a map of 32 back into a list.
int ixLowByteAdd(BlockImage b, int offset, uint8_t low);
int ixLowByteRemove(BlockImage b, int offset, uint8_t low);

// --- template definition

template <typename Visit>
int ixForEachEntry(ConstBlockImage b, Visit&& visit) {
  if (int status = ixHeaderCheck(b); status != 0) return status;
  uint8_t key[kIxKeyMax];
  int keyLength = 0;
  for (int offset = 0; offset < ixUsed(b);) {
    IndexEntry e;
    if (int status = ixEntryAt(b, offset, &e); status != 0) return status;
    if (e.cs > keyLength || e.cs + e.ks > kIxKeyMax) return -kCheckIndexEntry;
    for (int i = 0; i < e.ks; ++i) key[e.cs + i] = e.key[i];
    keyLength = e.cs + e.ks;
    if (int status = visit(e, std::span<const uint8_t>(key, static_cast<size_t>(keyLength))); status != 0) {
      return status;
    }
    offset += e.size();
  }
  return 0;
}
