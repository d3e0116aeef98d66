// The query and record runtime's entries the lower layers call: record
// images and buffers, queries and their slots, word indexes, the local
// before-image file and the sort file.
#pragma once

#include <cstdint>

struct ValueCell;
struct QueryNode;

// ---- Record images and buffers ---------------------------------------------

// picb flags.
inline constexpr uint8_t kImagePendingWrite = 0x08;
inline constexpr uint8_t kImageChanged = 0x10;
inline constexpr uint8_t kImageFieldList = 0x20;  // with 0x40: compacted to a field list
inline constexpr uint8_t kImageCompacted = 0x40;
inline constexpr uint8_t kLockExclusive = 16;
inline constexpr uint8_t kLockShare = 4;
inline constexpr int kImageHeaderSize = 88;

struct RecordBuffer;

// A record image: the fields the lower layers read and write.
struct picb {
  picb* next;  // the session's list of images
  int32_t size;  // including the header
  uint8_t* data;
  int64_t recordId;
  RecordBuffer* holder;
  int connection;
  uint8_t flags;
  uint8_t lockMark;
  uint8_t firstFlags;   // 0x01, 0x02: skipped by the transaction end
  uint8_t database;
  int64_t localBiPosition;
  uint8_t secondFlags;  // 0x10 changed and not yet written
  uint8_t fourthFlags;  // 0x01 changed at this level, 0x02 deleted
  uint8_t lockMode;
  const void* fieldList;
};

// RecordBuffer status bits.
inline constexpr uint8_t kBufferEnlist = 0x01;
inline constexpr uint8_t kBufferUpdate = 0x08;

struct BufferDesc {
  int16_t table;
  int16_t database;
  int scope;
  void* tableEntry;
  uint8_t status;
  const void* fieldMap[2];
};

// The session's record images, linked through `next`.
extern picb* bfImageList;

// A new image from the record-image pool (-1 to 32648 bytes; message 1101).
picb* bfget(int length, int buffer);
picb* bfgetlarger(picb* image, int size);
void bfFreeImage(picb* image);
picb* bfAcceptRecord(picb* image, int length, int connection, int table, int callerValue,
                     int flags);
picb* bfFindImage(int database, int table, int64_t recordId);
void bfImageReplace(picb* old, picb* replacement);
void bfMergeUseCount(picb* into, picb* from);
int bfMaxRecordSize();
void bfPrefAdd(void* list, picb* image);
void bfPrefSetTag(void* list, int status);
// Non-zero (after message 680) when the record is in use elsewhere.
int bfCheckAvailable(RecordBuffer* buffer);
// 0, or the error of storing it (message 23).
int bfFlushRecord(picb* image);
void bfReleaseLock(picb* image);
// 0, -1218, -1, 1 or another error.
int bfrfsh(picb** image, int lockMode);
void rnMarkFieldsChanged(RecordBuffer* buffer, int mode);
int recMarkFieldEnd(int table);
void recAppendFields(RecordBuffer* buffer, int count);
int recFieldUpdateInPlace(int table, int position, const ValueCell* value, int subscript);
int recConvertFields(const void* recordTemplate);
void recFieldWriteInPlace(picb* image, const char* text, int length, int field, int element);
void rnFieldTrackAlloc(RecordBuffer* buffer, int kind);
void rnSessionBuffersInit();
// Non-zero refuses.
int recRecordCheck(RecordBuffer* buffer);
void keyEncodeComponentCp(void* component, const ValueCell* value, const void* collation,
                          const void* codePage);

// ---- Queries ------------------------------------------------------------------

inline constexpr int kQuerySlotCursor = 0x4000;  // a cursor id naming a query slot

struct QuerySlot;
int qrQueryOpen(QuerySlot* slot);
// 0, -1220, -1239 or a find status.
int qrQueryPosition(QuerySlot* slot, int mode);
QueryNode* qrQueryRoot(QuerySlot* slot);
int qrQueryKeyPos(QuerySlot* slot);
void qrCloseUserQueries();
void qrSlotFree(int cursorId);
void qrFreeSlots();

// ---- Word indexes, local before-image file and sort file -------------------

void wbSetRules(const uint8_t* buffer, int bytes, int length, int byte);
void wbNoteFieldUpdate(RecordBuffer* buffer, int position);
int wbNoteRecordUpdate(RecordBuffer* buffer);  // non-zero refuses
int wbNoteRecordDelete(RecordBuffer* buffer);  // non-zero refuses
int wbUpdatePendingRecords();
void wbInitConnection(int codePage);
void wbPoolsInit();
void wbWordListsReset();
void wbPoolsFree();

struct TransLevel;
// Opens the local before-image file at session start.
int lbiOpen();
void lbiClose();
void lbiNoteCreate(RecordBuffer* buffer);
void lbiNoteRecordUpdate(RecordBuffer* buffer, int flag);
void lbiUndo(TransLevel* level);
void lbiRollback(TransLevel* level);
void lbiTruncate(int64_t position);

// Builds the sort file name ("srtXXXXXX").
const char* srtFileName();
void srtFileClose();
