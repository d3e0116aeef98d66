// The session's record-image pool: allocation and growth of record images
// within the local-buffer budget, the session list of live images, the free
// chain that recycles released images, the cached list of images kept for
// pending prefetch references, use counts and the prefetch lists.
#pragma once

#include <cstdint>

#include "devevoza/runtime/records.h"

// The largest data block an image gets, and the largest record the edits
// let it hold.
inline constexpr int kImageMaxSize = 32648;
inline constexpr int kRecordMaxLength = 32000;
inline constexpr int kImageFreeLimit = 3;
inline constexpr int kImageDefaultSize = 1012;
inline constexpr int kLocalBufferDefaultKb = 200;
inline constexpr int kLocalBufferMaxKb = 2097151;
inline constexpr int kFreeChainSearch = 20;  // entries searched for a second free
inline constexpr int16_t kUseCountMax = 32766;

// Which list holds a header (picb::list).
inline constexpr uint8_t kOnNoList = 0;
inline constexpr uint8_t kOnSessionList = 1;
inline constexpr uint8_t kOnCachedList = 2;
inline constexpr uint8_t kOnFreeChain = 3;

// Messages.
inline constexpr int kMsgImageOutOfMemory = 4;  // named apart from the session pool's 1450
inline constexpr int kMsgRecordTooLarge = 444;
inline constexpr int kMsgImageSize = 1101;
inline constexpr int kMsgUseCountUnderflow = 4401;
inline constexpr int kMsgUseCountOverflow = 4402;
inline constexpr int kMsgCachedLeak = 4403;
inline constexpr int kMsgCountedLeak = 4405;
inline constexpr int kMsgLocalBufferRaised = 5408;
inline constexpr int kMsgLocalBufferHardLimit = 5411;

// The pool's books, one per session.
struct RecordImagePool {
  picb* freeHead;       // linked through `previous`, most recent first
  int16_t freeCount;
  int16_t freeLimit;
  picb* cachedList;
  int64_t bytesInUse;   // data-block capacities
  int64_t bytesHighWater;
  int64_t limitBytes;   // 0: not read from the startup setting yet
  int32_t openLists;    // prefetch and row lists
};
RecordImagePool& bfPool();
// Frees every image of every list and forgets the books (a session that
// starts over, and tests).
void bfPoolReset();
// The default record size (-Mr) and the local-buffer limit in bytes (-l).
int bfDefaultRecordSize();
int64_t bfLocalBufferLimit();

// The number of the current transaction level (0 outside every level).
int32_t bfCurrentLevel();

// Capacity for a record of s bytes: s rounded up to a multiple of 32.
inline int bfCapacityFor(int s) { return (s + 31) / 32 * 32; }
inline int bfCapacity(const picb* image) { return image->size - kImageHeaderSize; }

// Low level: an image of `size` bytes (-1 the default, from the free chain
// when it holds one) pushed on the session list; null for a size outside
// -1..32648 or when memory is short.
picb* picbAlloc(int size);
// Room for n more record bytes (reserves 128, 256 or 512): null when the
// data block cannot be had, the image then unchanged.
picb* picbGrow(picb* image, int n);
// Off the session list and onto the free chain (keep 0) or freed.
void picbRelease(picb* image, int keep);
// Frees the data block, the attached block and the header.
void picbFree(picb* image);

// bfReserve gives message 444 beyond 32000 bytes, then grows (message 4
// and null when memory is short); bfReserveTry gives null beyond 32000.
picb* bfReserve(picb* image, int n);
picb* bfReserveTry(picb* image, int n);
// Gives back unused capacity (never below the default record size).
void bfTrim(picb* image);
// Frees the image unless a buffer holds it or lists still count it.
void bfReleaseIfUnused(picb* image);
picb* bfNextPendingImage(int kind, picb* after);

// Use counts of prefetch and row lists.
void bfUseCntInc(picb* image);
void bfUseCntDec(int database, int table, int64_t recordId);
picb* bfCacheHeaderCopy(picb* image);
picb* bfTakeCached(int database, int64_t recordId, int table);
void bfCheckLeaks();
// Whether the image's database type stores the table number in its records.
bool bfImageCarriesTable(const picb* image);
// The table number of an image's record: its table entry's, else the one
// stored in the record.
int bfImageTable(const picb* image);

// ---- Prefetch lists -----------------------------------------------------------

inline constexpr int kPrefetchBlockEntries = 12;
struct PrefetchEntry {
  uint32_t recordId;
  uint8_t flags;  // 1 lock bit, 2 stale mark, 4 differ mark
  int16_t value;
};
struct PrefetchBlock {
  PrefetchBlock* next;  // the ring
  PrefetchEntry entries[kPrefetchBlockEntries];
};
inline constexpr uint8_t kPrefetchForward = 0x08;
inline constexpr uint8_t kPrefetchBackward = 0x10;
inline constexpr uint8_t kPrefetchLocked = 0x04;
struct PrefetchList {
  BufferDesc* owner;
  PrefetchBlock* readBlock;
  PrefetchBlock* writeBlock;
  PrefetchBlock* firstBlock;
  int16_t readIndex;
  int16_t writeIndex;
  int16_t tag;
  uint8_t flags;
};

PrefetchList* bfPrefCreate(BufferDesc* owner, int flags);
void bfPrefAdd(PrefetchList* list, picb* image, int lockBit, int value);
void bfPrefSetTag(PrefetchList* list, int tag);
// The record length of the next image (*image set), or the tag (reset to
// 0) when no entry is left.
int bfPrefNext(PrefetchList* list, picb** image, int* value);
void bfPrefDrain(PrefetchList* list);
void bfPrefDestroy(PrefetchList* list);
// The lock bit of the entry bfPrefNext took last.
int bfPrefLastLock();

// ---- Row lists ------------------------------------------------------------------

// A scrollable list of rows of RECIDs, one per buffer of a multi-buffer
// result: doubly linked blocks of up to 12 rows.
inline constexpr int kRowBlockRows = 12;
struct RowBlock {
  RowBlock* next;
  RowBlock* previous;
  int16_t rows;
  uint8_t valid[kRowBlockRows];  // bit 0: the row holds a result
  // Then, per buffer, kRowBlockRows RECIDs (rowBlockRecids).
};
inline int32_t* rowBlockRecids(RowBlock* block, int buffer) {
  return reinterpret_cast<int32_t*>(block + 1) + buffer * kRowBlockRows;
}
inline constexpr uint8_t kRowsPastEnd = 0x01;
inline constexpr uint8_t kRowsBeforeStart = 0x02;
struct RowList {
  int16_t buffers;
  int16_t limit;
  BufferDesc** bufferArray;  // null-terminated
  uint32_t* lockWords;
  RowBlock* current;
  RowBlock* last;
  RowBlock* first;
  int16_t position;  // in the current block; -1 before its first row
  int16_t validRows;
  uint8_t flags;
};

RowList* rlRowListCreate(BufferDesc** buffers, uint32_t* lockWords, int n, int limit);
void rlRowListReset(RowList* list);
void bfPrefListDestroy(RowList* list);
// Steps n rows forward (n > 0) or -n back: the steps not made (n + 1 when
// the list is already past its end in that direction).
int rlRowListStep(RowList* list, int n);
void bfPrefInsertRow(RowList* list);
void bfPrefStore(RowList* list, picb* image, int buffer, int extra);
void rlRowListReleaseAll(RowList* list);
void bfPrefDeleteRow(RowList* list);
// 0, 8 when a buffer has no record in the row, or a find status.
int bfPrefFetchRow(RowList* list, const uint32_t* lockWords, uint32_t lockWord, int exclusive);

// ---- Local before-image positions -----------------------------------------------

// The image side of cutting the local before-image file back: every image
// of the session list whose position is at or past the cut forgets it.
void bfForgetBiPositions(int64_t position);
