// RECID sets: ordered sets of 32-bit keys, each optionally carrying a 32-bit
// value, kept as B-trees whose pages are blocks of the session's sort work
// file. One session-wide cache of at most 32 page buffers stands between the
// trees and the file, so small sets never touch the disk and large ones grow
// past memory. The query engine uses sets to remove duplicate RECIDs, to
// intersect brackets and to remember which word conditions a RECID met.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kQrCacheSlots = 32;
inline constexpr int kQrCacheFirstBuffers = 4;
inline constexpr size_t kQrPageListBytes = 4096;
inline constexpr int kQrPageListEntries = 1021;
inline constexpr int kQrPathDepth = 10;
// The answer for a key already present in a set without values.
inline constexpr int32_t kQrSetPresent = 0x10000;

inline constexpr uint8_t kQrPageRoot = 1;
inline constexpr uint8_t kQrPageLeaf = 2;
inline constexpr uint8_t kQrPageDirty = 4;

#pragma pack(push, 1)
// The head of a page as it is written to its block; the entries follow.
struct QrPageHeader {
  int32_t offset;  // the page's own block offset; -1 for a fresh buffer
  int32_t owner;   // the id of the set; 0 for a buffer holding no page
  int16_t count;   // entries
  int16_t stamp;   // last use; -1 while pinned during a split
  uint8_t flags;   // kQrPageRoot | kQrPageLeaf | kQrPageDirty
  uint8_t unused[3];
};

// The block offsets of every page of a set, so they can be given back at
// close; a full block is written to the sort work file and linked.
struct QrPageList {
  uint16_t count;
  uint16_t unused;
  uint32_t zero;
  int32_t link;  // the previously spilled list block; 0 none
  int32_t offsets[kQrPageListEntries];
};
#pragma pack(pop)
static_assert(sizeof(QrPageHeader) == 16);
static_assert(sizeof(QrPageList) == kQrPageListBytes);

struct RecidSet {
  int32_t id;
  int32_t root;  // -1 while empty or closed
  QrPageList* pageList;
  int32_t cursorKey;
  int32_t cursorLeaf;
  int16_t cursorCount;
  int16_t cursorPosition;  // -1 none
  int16_t valueWidth;      // 0 keys only, 1 a value per key
};

// The interior pages from the root down to the leaf last reached.
struct QrSearchPath {
  int32_t count;
  int32_t offsets[kQrPathDepth];
};
static_assert(sizeof(QrSearchPath) == 44);

void qrSetOpen(RecidSet* set, int valueWidth);
void qrSetClose(RecidSet* set);
// 0 for a new key (stored, with value in a set with values). A present key:
// kQrSetPresent without values; else the old value, which becomes
// old | value when it lacks a bit of mergeMask.
int32_t qrSetInsert(RecidSet* set, int32_t key, int32_t value, int32_t mergeMask);
// Direction 0: the key's value, -1 (present, no values) or 0 (absent).
// Direction 1 / -1 for an absent key: the next key above / below it (its
// value or -1; 0 when there is none). The cursor is left on the entry.
int32_t qrSetFind(RecidSet* set, int32_t key, int direction);
// The old value of a present key, replaced by value (kQrSetPresent and
// nothing replaced without values); 0 when absent.
int32_t qrSetReplace(RecidSet* set, int32_t key, int32_t value);

// True once after an operation failed (a page that could not be read or
// was damaged, a damaged tree, no buffer): the operation's answer is 0 and
// the query that asked must fail.
bool qrSetFailed();

// The cache: the page at a block offset (-1: a fresh buffer with a zeroed
// head), stamped; null after a reported failure.
QrPageHeader* qrPageGet(int32_t offset);
void qrPageStamp(QrPageHeader* page);
QrPageHeader* qrPageNew(RecidSet* set, int32_t* offset);
inline int32_t* qrPageEntries(QrPageHeader* page) { return reinterpret_cast<int32_t*>(page + 1); }

// Cache figures (tests and diagnostics).
int qrCacheAllocated();
int qrCacheInUse();
int16_t qrCacheCounter();
// Frees every buffer; the sort work file's close calls it, since the
// buffers hold that file's blocks at its block size.
void qrCacheShutdown();
