// Result lists: the rows of a query kept so that they can be read again in
// any order (a PRESELECT, the rows collected for a BY sort, the rows of a
// SCROLLING query as it navigates). A row is a sort key followed by one
// record locator per buffer of the query. Rows live in blocks of the sort
// work file's block size B; one block is in memory, the others are in the
// sort work file, chained both ways. A BY list sorts each block in memory
// when it fills and merges the sorted blocks at the end of the collection.
//
// Block layout (B bytes, integers in machine order): i32 next block offset
// (-1 last), i32 previous (-1 first), i16 entry count n, n i16 entry
// offsets in row order, i16 free-space boundary (0 unknown; also the end
// mark of a sorted block), free space, then the entries packed downward
// from the end of the block. An entry is the key (a length byte k counting
// itself, k - 1 bytes) and per buffer an i16 length m and m locator bytes
// (m = 0: no record for that buffer; m < 0: a 4-byte record-image log
// position, then -m locator bytes). A locator is the record's RECID as 8
// bytes in machine order.
#pragma once

#include <cstdint>

struct BufferDesc;
struct PrefetchList;

// List flags.
inline constexpr uint16_t kRlBackwardResets = 0x0001;
inline constexpr uint16_t kRlRowidMissResets = 0x0002;
inline constexpr uint16_t kRlNoSort = 0x0004;
inline constexpr uint16_t kRlSortPending = 0x0008;
inline constexpr uint16_t kRlBeforeSlot = 0x0010;
inline constexpr uint16_t kRlBlockChanged = 0x0020;
inline constexpr uint16_t kRlBeginComplete = 0x0040;
inline constexpr uint16_t kRlEndComplete = 0x0080;
inline constexpr uint16_t kRlGrowsBackward = 0x0100;
inline constexpr uint16_t kRlCommonLock = 0x0200;
inline constexpr uint16_t kRlNoWait = 0x0400;
inline constexpr uint16_t kRlMakePrefetch = 0x0800;
inline constexpr uint16_t kRlOuterJoin = 0x1000;
inline constexpr uint16_t kRlAddedAtEnd = 0x2000;
inline constexpr uint16_t kRlAddedAtFront = 0x4000;
inline constexpr uint16_t kRlMergeOutput = 0x8000;

// Results of the list operations.
inline constexpr int kRlOk = 0;
inline constexpr int kRlNoMore = 1;          // nothing that way; complete there
inline constexpr int kRlMoreToRead = -1;     // the query may still give rows that way
inline constexpr int kRlWasReset = -2;       // reset; fill again
inline constexpr int kRlRowidFrontMiss = -3;
inline constexpr int kRlRowLimit = -4;
inline constexpr int kRlPositionLost = -5;
inline constexpr int kRlRowidMiss = -6;
inline constexpr int kRlStop = -1218;

// Step options.
inline constexpr int kRlOptReportMissing = 1;
inline constexpr int kRlOptKeepBuffers = 2;

// Messages.
inline constexpr int kMsgRlInternal = 491;     // the internal code
inline constexpr int kMsgRlStalePosition = 493;
inline constexpr int kMsgRlNoMemory = 538;
inline constexpr int kMsgRlRunTable = 1727;
inline constexpr int kMsgRlNoCurrentRow = 4114;
inline constexpr int kMsgRlRowReplaced = 4108;
inline constexpr int kMsgRlRowTooLarge = 4219;
inline constexpr int kMsgRlNotOpen = 4437;

// The find-status bit of a buffer that has no record in the current row of
// an outer join.
inline constexpr uint8_t kFindStatusNoRecordInRow = 4;

// Block header sizes.
inline constexpr int kRlBlockHeader = 10;  // links and entry count
inline constexpr int kRlLocatorBytes = 8;

struct ResultList {
  uint8_t* block;        // B bytes while the list is open
  int32_t firstBlock;    // -1 while the list has never spilled
  int32_t lastBlock;
  int32_t blockOffset;   // the file block the block in memory belongs to
  int32_t fileBlocks;
  int32_t rowBase;       // rows before the block in memory
  int32_t anchorBlock;
  int32_t rowsBeforeAnchor;
  int16_t frontRows;
  int16_t* cursor;       // the offset slot of the current row; none without a position
  int16_t keyComponents; // 0 or less: no sort
  uint16_t flags;
  int16_t bufferCount;
  int16_t commonLock;
  int16_t lastResult;
  BufferDesc** buffers;  // ends with none
  int16_t* lockWords;
  void* owner;           // the owning query or block; with its option flag 2 BREAK levels stay
  int32_t rows;          // NUM-RESULTS
  int16_t mergeFanIn;    // 0: the session's -TM
  int16_t prefetchSize;
  PrefetchList* prefetch;
  int32_t generation;
  int32_t rowLimit;      // MAX-ROWS; 0 none
  const void* fieldList;
  uint8_t damaged;       // a block or row read back was unsound: the list kept nothing (491)
};

// What CURRENT-RESULT-ROW and REPOSITION exchange.
inline constexpr uint8_t kRowPosEndComplete = 1;
inline constexpr uint8_t kRowPosNoCurrent = 2;
inline constexpr uint8_t kRowPosNoPosition = 4;
inline constexpr uint8_t kRowPosBeginComplete = 8;
struct RowPosition {
  int32_t generation;
  int32_t blockOffset;
  int32_t index;
  int32_t rowNumber;      // from 1
  int32_t anchoredRow;    // -1 when the beginning is not complete
  int32_t rows;
  uint8_t flags;
  int16_t lastResult;
};

// The session's merge fan-in: -TM when it gives 2 to 32, else 8.
int rlMergeFanIn();

int rlOpen(ResultList* list);
void rlReset(ResultList* list, uint16_t mode);
void rlNewGeneration(ResultList* list);
void rlFree(ResultList* list);
int rlAdd(ResultList* list, const uint8_t* key);
int rlAddRow(ResultList* list, const uint8_t* key, int direct);
int rlInsertRow(ResultList* list, int step);
int rlDeleteRow(ResultList* list);
int rlNext(ResultList* list, int restart, int options);
int rlPrev(ResultList* list, int restart, int options);
int rlGetNext(ResultList* list, int restart, int options);
int rlGetPrev(ResultList* list, int restart, int options);
int rlFetchRow(ResultList* list);
int rlRefetchCurrent(ResultList* list, const char* messageText, const char* selection);
int rlMarkEnd(ResultList* list);
int rlSkip(ResultList* list, int n, int* rest);
int rlTurn(ResultList* list, int reset);
int rlFindRow(ResultList* list, const uint8_t* key, int keyLength, int compareLength);
int rlCurrentRow(ResultList* list, RowPosition* out);
int rlReposition(ResultList* list, const RowPosition* position, int step);
int rlNextKeyPrefix(ResultList* list);
// The same count for the entry after the current one, the cursor left on
// the current row (-1 when there is no current row or none after it).
int rlPeekKeyPrefix(ResultList* list);
int rlSort(ResultList* list);
int rlIsEmpty(const ResultList* list);

// The locator bytes of the current row's part for a buffer (null when the
// row has none for it); *length gets their count. For tests and REPOSITION.
const uint8_t* rlCurrentLocator(ResultList* list, int buffer, int* length);
// The current row's sort key (length byte first), or none.
const uint8_t* rlCurrentKey(ResultList* list);
