// The index manager: every index is a B-tree of index blocks in its area.
// A descent locks blocks from the root down; an insert that finds its leaf
// full splits the block (a new right block from the free chain) and, when
// the parent has no room for the separator, splits the parent first and
// starts over; the root splits in place so that its dbkey never changes.
// A delete that empties a block frees it, removes its entry from the
// parent, and a root left with a single child absorbs that child. Every
// change is a recovery note written through the log.
#pragma once

#include <cstdint>
#include <vector>

struct DsmContext;

// Operation kinds (low byte of the request's flags) and request flags.
inline constexpr int kCxInsert = 0x02;
inline constexpr int kCxDelete = 0x04;
inline constexpr int kCxNext = 0x08;
inline constexpr int kCxPrevious = 0x10;
inline constexpr int kCxFirst = 0x20;
inline constexpr int kCxLast = 0x40;
inline constexpr int kCxKeepPath = 0x80;
inline constexpr int kCxBracket = 0x200;
inline constexpr int kCxListEntry = 0x400;
inline constexpr int kCxUnique = 0x800;
// A delete in a unique index inside a transaction leaves a placeholder.
inline constexpr int kCxUniqueDelete = 0x1000;

inline constexpr int kCxKeyMax = 200;
inline constexpr int kCxInfoMax = 255;
inline constexpr int kCxMaxDepth = 16;
inline constexpr int kCxErrNotFound = -1214;
inline constexpr int kCxErrEnd = -1215;
// An insert met the placeholder of a transaction that is still running:
// -1217 when the user may not wait for it (or cannot: a single user), -1216
// when the user now waits for that transaction's end (wait code 3).
inline constexpr int kCxErrPlaceholderLive = -1217;
inline constexpr int kCxErrPlaceholderWait = -1216;

inline constexpr int kMsgCxKeyLength = 2669;
inline constexpr int kMsgCxInfoLength = 2670;
inline constexpr int kMsgCxEmptyRoot = 2671;
inline constexpr int kMsgCxParentEntry = 2672;

// Where a cursor's last step or find ended: a next or previous step from
// that entry resumes in this leaf while the leaf's update counter, index
// number and type are unchanged, and descends from the root otherwise
// (and when the step runs off the leaf). leaf 0: nothing cached.
struct PositionCache {
  int32_t leaf = 0;
  uint32_t updates = 0;
  int index = -1;
};

// One key operation: the stored key (without the record id; it begins with
// its own length, so that no key is a proper prefix of another), the record id
// whose high three bytes end the leaf entry's key and whose low byte is its
// info, and the index's area and root.
struct KeyRequest {
  int flags = 0;
  std::vector<uint8_t> key;
  uint32_t recordId = 0;
  int infoLength = 1;
  int area = 0;
  int32_t root = 0;
  int result = 0;     // 1 for a duplicate
  int32_t holder = 0; // the transaction of a live placeholder met
  // A cursor step stays among the entries whose key begins with these bytes
  // (with kCxBracket).
  std::vector<uint8_t> bracket;
  int32_t leaf = 0;   // the leaf block last reached
  // A step's position cache (null: none), filled by cxFindKey; its leaf
  // must hold the request's key and record id when the step starts.
  PositionCache* cache = nullptr;
};

// 0 inserted, 1 duplicate (the same key and record id, or in a unique index
// the same key), kCxErrPlaceholderWait or kCxErrPlaceholderLive. A unique
// key's placeholder whose transaction has ended (or is the caller's) gives
// way to the new entry; one of a running transaction of another user of a
// shared database queues the user behind it (the caller waits and tries
// again), after the index blocks are released.
int cxInsertEntry(DsmContext* context, KeyRequest* request, int alternateIndex);
// 0 deleted, kCxErrNotFound. With kCxUniqueDelete in a unique index inside
// a transaction the entry becomes that transaction's placeholder.
int cxDeleteEntry(DsmContext* context, KeyRequest* request);
// 0 when the key and record id are in the index, 1 when not; nothing stays
// locked.
int cxFindInBlock(DsmContext* context, KeyRequest* request);
// In a unique index: the record id of the key's entry in `recordId`; 0, or
// 1 when the key is not there.
int cxFindUnique(DsmContext* context, KeyRequest* request);
// The record id of the last entry whose key is below `key` (record id 0
// on), in `recordId`: 0, or 1 when no entry is below it.
int cxFindLastBelow(DsmContext* context, KeyRequest* request);
// One step of an index cursor: first (kCxFirst) or last (kCxLast) entry,
// or the entry after (kCxNext) or before (kCxPrevious) the request's key and
// record id. With kCxBracket only keys beginning with `bracket` count. 0
// with the entry's key, record id and leaf in the request; kCxErrEnd when
// the step leaves the index or the bracket.
int cxFindKey(DsmContext* context, KeyRequest* request);
// Purge the ended placeholders of the head block of the area's
// index-delete chain, or of every block the chain holds.
void cxPurgeChainHead(DsmContext* context, int area);
void cxPurgeDeleteChain(DsmContext* context, int area);
// A new index of the area: a root leaf with the empty entry; its dbkey.
int32_t cxNewRoot(DsmContext* context, int area, int indexNumber);
