// The query and record runtime's entries the lower layers call: record
// images and buffers, queries and their slots, word indexes, the local
// before-image file and the sort file.
#pragma once

#include <cstdint>

struct ValueCell;
struct QueryNode;

// ---- Record images and buffers ---------------------------------------------

// Record flags (picb::flags).
inline constexpr uint8_t kImageKeyed = 0x01;         // a session-temporary RECID; the locator names it
inline constexpr uint8_t kImageCreatePending = 0x02;
inline constexpr uint8_t kImageLogged = 0x04;
inline constexpr uint8_t kImagePendingWrite = 0x08;  // changed
inline constexpr uint8_t kImageChanged = 0x10;       // new
inline constexpr uint8_t kImageFieldList = 0x20;     // index updates pending
inline constexpr uint8_t kImageCompacted = 0x40;     // stored
inline constexpr uint8_t kImageRecidGiven = 0x80;
// Image flags (picb::firstFlags).
inline constexpr uint8_t kImageWorkTable = 0x01;     // never counted by use counts
inline constexpr uint8_t kImageLocal = 0x02;
inline constexpr uint8_t kImageNoUndo = 0x04;
inline constexpr uint8_t kImagePrefetched = 0x08;    // a cached copy kept with its data
inline constexpr uint8_t kImagePartial = 0x20;
inline constexpr uint8_t kImageStale = 0x40;
inline constexpr uint8_t kImageDiffers = 0x80;
// State flags (picb::secondFlags).
inline constexpr uint8_t kImageWritePending = 0x10;
inline constexpr uint8_t kImageBeforeCopy = 0x20;
inline constexpr uint8_t kImageNotReusable = 0x40;
inline constexpr uint8_t kLockExclusive = 16;
inline constexpr uint8_t kLockShare = 4;
// The header's share of an image's size: size = capacity + 88.
inline constexpr int kImageHeaderSize = 88;
inline constexpr int32_t kLevelNone = 2147483647;   // createar of a cached copy without a holder

struct RecordBuffer;
struct TableCacheEntry;
struct DbTypeInfo;

// A record image: a header and a separately allocated data block holding
// the record in its stored form (capacity + 8 bytes).
struct picb {
  picb* next;       // the session list or the cached list
  picb* previous;   // the session list; the next image on the free chain
  int32_t size;     // the data block's capacity + kImageHeaderSize
  int16_t length;   // record bytes; the end byte 255 follows them
  uint8_t firstFlags;  // image flags kImageWorkTable...kImageDiffers
  uint8_t database;    // 255 in a fresh header
  picb* workNext;
  picb* workPrevious;
  const void* fieldList;  // the FIELDS list of a partial record
  void* attached;         // a heap block owned by the image, kept when the header is reused
  int64_t recordId;
  int32_t levelStamp;     // the transaction level of the last change
  int64_t localBiPosition;
  picb* paired;           // the before-copy or after-copy
  int32_t createar;       // the level at creation; kLevelNone while cached without a holder
  RecordBuffer* holder;   // the first buffer of the holder chain
  void* workTable;
  TableCacheEntry* tableEntry;
  uint8_t flags;          // record flags kImageKeyed...kImageRecidGiven
  uint8_t secondFlags;    // state flags kImageWritePending...
  uint8_t typeflags;      // the four record options
  uint8_t fourthFlags;    // 0x01 changed at this level, 0x02 deleted, 0x04 template access, 0x08 fresh read
  uint8_t parameterBytes[2];
  int16_t useCount;       // references held by prefetch and row lists
  int16_t lockMode;       // 0, kLockShare or kLockExclusive (low 5 bits)
  int16_t triggerCount;
  uint8_t list;           // which list holds the header (record_pool.h)
  const DbTypeInfo* typeInfo;
  uint8_t* data;
};

// RecordBuffer status bits.
inline constexpr uint16_t kBufferEnlist = 0x01;
inline constexpr uint16_t kBufferUpdate = 0x08;

struct QueryNode;

// One record buffer. `status` is the buffer-flags word the dispatch layer
// reads (0x01 logged, 0x02 RECID given, 0x08 cleared while a fetch runs,
// 0x10-0x80 the four record options, 0x200 variable record, 0x800 template
// access).
struct BufferDesc {
  int16_t table;
  int16_t database;
  int scope;
  void* tableEntry;
  uint16_t status;
  const void* fieldMap[2];
  int32_t levelStamp;
  int32_t lowestLevelStamp;
  int64_t recordId;
  uint8_t findStatus;     // 1 ambiguous, 2 lock conflict, 8 changed on re-read
  uint8_t workTableBuffer;
  uint8_t scopeFlags;     // 4: bound buffer
  int16_t busyCount;
  uint32_t heldLock;
  uint32_t transactionContext;
  void* queryNodes;
  picb* image;
  BufferDesc* nextHolder;
  const char* requestName;
  const char* name;
  void* query;
  void* workTable;
  picb* workRecord;
  picb* requestImage;  // the image a database-type call on this buffer is about
  void* variables;     // a variable-record buffer's VariableRecord
  uint8_t outerJoin;   // no record in the current row of an outer join
  uint8_t workFlags;   // navigation of a work table (work_tables.h)
  BufferDesc* workBufferNext;  // the next buffer on the same work table
  // The index maintenance's books (index_entries.h), none until allocated:
  // one mark byte per index of the table, and per field three key-pool
  // offsets (old component, new component, word list).
  uint8_t* indexMarks;
  uint16_t* fieldTracking;
};

// The descriptor behind the name the lower layers pass around.
inline BufferDesc* bfDesc(RecordBuffer* buffer) { return reinterpret_cast<BufferDesc*>(buffer); }
inline RecordBuffer* bfRecordBuffer(BufferDesc* buffer) { return reinterpret_cast<RecordBuffer*>(buffer); }

// The session's record images, linked through `next`.
extern picb* bfImageList;

// A new image from the record-image pool: size -1 (the default record
// size) or 0 to 32648 (else message 1101); level -1 the current level.
picb* bfget(int size, int level);
// The image with a new, larger and empty data block.
picb* bfgetlarger(picb* image, int size);
void bfFreeImage(picb* image);
// Completes a record a find read into `image`: the image to use.
picb* bfAcceptRecord(picb* image, int length, int database, int table, int lockWord,
                     int bufferFlags);
picb* bfFindImage(int database, int table, int64_t recordId);
// The image to keep of the two.
picb* bfImageReplace(picb* old, picb* replacement);
// A cached copy of the same record gives its use count to the image.
void bfMergeUseCount(picb* image);
int bfMaxRecordSize();
// Non-zero (after message 680) when the record is in use elsewhere.
int bfCheckAvailable(RecordBuffer* buffer);
// 0, or the error of storing it (message 23).
int bfFlushRecord(picb* image);
void bfReleaseLock(picb* image);
// 0, -1218, -1, 1 or another error.
int bfrfsh(picb** image, int lockMode);
void rnMarkFieldsChanged(RecordBuffer* buffer, int mode);
// The number of the first field stored as 254, now 253; minus (field
// count + 1) when none is.
int recMarkFieldEnd(RecordBuffer* buffer);
void recAppendFields(RecordBuffer* buffer, int count);
// 0, 2 (no such field or element) or 4 (the record would pass 32000 bytes).
int recFieldUpdateInPlace(RecordBuffer* buffer, int field, const ValueCell* value, int element);
// Fills every "today" placeholder of the image's record.
void recConvertFields(picb* image);
void recFieldWriteInPlace(picb* image, const char* text, int length, int field, int element);
void rnFieldTrackAlloc(RecordBuffer* buffer, int kind);
void rnSessionBuffersInit();
// Non-zero refuses.
int recRecordCheck(RecordBuffer* buffer);
void keyEncodeComponentCp(void* component, const ValueCell* value, const void* collation,
                          const void* codePage);

// ---- Queries ------------------------------------------------------------------

inline constexpr int kQuerySlotCursor = 0x4000;  // a cursor id naming a query slot

// The query engine's entries (slots, moves, key positions) are declared
// in query_engine.h.

// ---- Word indexes, local before-image file and sort file -------------------

void wbSetRules(const uint8_t* buffer, int bytes, int length, int byte);
void wbNoteFieldUpdate(RecordBuffer* buffer, int position);
int wbNoteRecordUpdate(RecordBuffer* buffer);  // non-zero refuses
int wbNoteRecordDelete(RecordBuffer* buffer);  // non-zero refuses
int wbUpdatePendingRecords();
// Rebuilds the saved key values of the buffer's query nodes (-1: all): 0.
int wbBufferKeysRefresh(RecordBuffer* buffer, int node);
// Sets every index mark of the image's first holder (clear = 0) or zeroes
// them, and resets that holder's field tracking.
void bfMarkIndexes(picb* image, int clear);
void wbInitConnection(int codePage);
void wbPoolsInit();
void wbWordListsReset();
void wbPoolsFree();

struct TransLevel;
// Opens the local before-image file at session start.
int lbiOpen();
void lbiClose();
// After a record was created: the temporary RECID it had before.
void lbiNoteCreate(RecordBuffer* buffer, int64_t tempRecid);
void lbiNoteRecordUpdate(RecordBuffer* buffer, int flag);
void lbiUndo(TransLevel* level);
void lbiRollback(TransLevel* level);
void lbiTruncate(int64_t position);

// Builds the sort file name ("srtXXXXXX").
const char* srtFileName();
void srtFileClose();
