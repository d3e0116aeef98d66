// Record buffers: attaching and detaching record images, every way a record
// gets into a buffer (find through an index bracket or a prefetch list, find
// by RECID, re-read with a stronger lock, refresh, merge with a cached
// copy), and creating, deleting, writing back and releasing records.
//
// The database work goes through the dispatch wrappers of the buffer's
// database. Every call about one image passes a buffer whose
// `requestImage` is that image: the type reads a fetched record into it,
// locks, unlocks, creates, updates or deletes its record. A find request
// carries its image in DbFindRequest::image.
#pragma once

#include <cstdint>

#include "devevoza/runtime/records.h"

struct ValueCell;

struct PrefetchList;

// Lock words.
inline constexpr uint32_t kLockModeMask = 0x1f;
inline constexpr uint32_t kLockUnlockedPrefetch = 0x40;

// Find flags.
inline constexpr uint32_t kFindNext = 0x08;
inline constexpr uint32_t kFindPrev = 0x10;
inline constexpr uint32_t kFindFirst = 0x20;
inline constexpr uint32_t kFindLast = 0x40;
inline constexpr uint32_t kFindNoNode = 0x80;
inline constexpr uint32_t kFindKeepKeys = 0x200;
inline constexpr uint32_t kFindPositioning = 0x78;

// Find statuses.
inline constexpr int kBfFound = 0;
inline constexpr int kBfNotFound = 1;
inline constexpr int kBfAmbiguous = 2;
inline constexpr int kBfInUse = 3;
inline constexpr int kBfLockConflict = 6;
inline constexpr int kBfStop = -1218;

// Statuses of the database types.
inline constexpr int kDbNotFound = -1214;
inline constexpr int kDbEndOfBracket = -1215;
inline constexpr int kDbLockConflict = -1217;
inline constexpr int kDbAmbiguous = -1213;
inline constexpr int kDbAmbiguousNone = -1212;
inline constexpr int kDbErrorCondition = -1231;
inline constexpr int kDbMissingRecord = -1230;
inline constexpr int kDbBadTable = -1228;
inline constexpr int kDbOldClient = -1227;
inline constexpr int kDbRecordChanged = -1401;
inline constexpr int kDbCursorGone = -2108;

// Buffer flags (BufferDesc::status).
inline constexpr uint16_t kBufferLogged = 0x01;
inline constexpr uint16_t kBufferRecidGiven = 0x02;
inline constexpr uint16_t kBufferFetching = 0x08;
inline constexpr uint16_t kBufferOptions = 0xF0;
inline constexpr uint16_t kBufferVariableRecord = 0x200;
inline constexpr uint16_t kBufferTemplateAccess = 0x800;
inline constexpr uint8_t kBufferBound = 0x04;  // scope flags
inline constexpr uint8_t kFindStatusChanged = 8;

// picb::fourthFlags bits of this layer.
inline constexpr uint8_t kImageTemplateAccess = 0x04;
inline constexpr uint8_t kImageFreshRead = 0x08;

// Virtual system tables and the two area tables.
inline constexpr int kVirtualTableBelow = -16384;
inline constexpr int kAreaTable = -71;
inline constexpr int kAreaExtentTable = -72;

// Messages.
inline constexpr int kMsgNoTemplate = 73;
inline constexpr int kMsgObjectRecord = 9;
inline constexpr int kMsgWorkTableObject = 678;
inline constexpr int kMsgDeleteFailed = 10;
inline constexpr int kMsgIndexMissingRecord = 18;
inline constexpr int kMsgUpdateFailed = 23;
inline constexpr int kMsgDeleteUnlocked = 335;
inline constexpr int kMsgNoRecordToDelete = 341;
inline constexpr int kMsgWrongTable = 438;
inline constexpr int kMsgWorkTableCreate = 677;
inline constexpr int kMsgWorkTableFind = 679;
inline constexpr int kMsgWorkTableWrite = 680;
inline constexpr int kMsgWorkTableNew = 681;
inline constexpr int kMsgOtherDatabase = 1398;
inline constexpr int kMsgRecordTooLong = 1399;
inline constexpr int kMsgFindStatus = 1410;
inline constexpr int kMsgFetchStatus = 1411;
inline constexpr int kMsgTemplateDelete = 1895;
inline constexpr int kMsgPrefetchDirection = 2844;
inline constexpr int kMsgReleaseInTrigger = 2869;
inline constexpr int kMsgDeleteBeforeCopy = 2870;
inline constexpr int kMsgDeleteInTrigger = 2871;
inline constexpr int kMsgFindBeforeCopy = 2872;
inline constexpr int kMsgFindInTrigger = 2873;
inline constexpr int kMsgIllegalTable = 4175;
inline constexpr int kMsgHoldersDetached = 4407;
inline constexpr int kMsgCursorGone = 4686;
inline constexpr int kMsgFindStatusHigh = 5196;
inline constexpr int kMsgFetchStatusHigh = 5197;
inline constexpr int kMsgVirtualCreate = 6248;
inline constexpr int kMsgVirtualDelete = 6311;
inline constexpr int kMsgAreaCreate = 9484;

// ---- Notes for the local before-image file and the index entries --------------

// What the record changes note for undo and for index maintenance; until
// those layers exist the notes are kept in a list the tests read.
enum RecordNoteKind : int {
  kNoteFieldUpdate,
  kNoteCreate,
  kNoteSaveRecord,
  kNoteDelete,
  kNoteWriteBuffer,
  kNoteRecordUpdate,
  kNoteRecordDelete,
};
struct RecordNote {
  RecordNoteKind kind;
  int64_t recordId;
  int field;
  int element;
};
void rnNoteBeforeImage(RecordNoteKind kind, BufferDesc* buffer, int field = 0, int element = 0);
// The notes made since the last reset.
const RecordNote* rnNotes(int* count);
void rnNotesReset();

// ---- The caller's bracket of a find --------------------------------------------

struct FindBracket {
  int indexNumber;          // shown by message 18
  int prefetchCount;
  uint8_t status;           // 0x10: a prefetch list was thrown away
  const void* fieldList;    // the query's FIELDS list
  const void* keyPosition;  // the database type's bracket area
  PrefetchList* prefetch;
  uint8_t nodeFlags;        // 8: leave the saved key values alone
};

// ---- Buffers ---------------------------------------------------------------------

void bfInitBuffer(BufferDesc* buffer, int table, void* queryNodes, int database);
// The current image's data and length, or none.
uint8_t* bfRecordData(const BufferDesc* buffer);
int bfRecordLength(const BufferDesc* buffer);
// 0, or 1 when the record belongs to another table (nothing attached).
int bfAttach(BufferDesc* buffer, picb* image, uint32_t lockWord);
void bfLink(BufferDesc* buffer, picb* image, int32_t level);
void bfDetach(BufferDesc* buffer);
void bfDetachAndFree(BufferDesc* buffer);
// 0, or 3 after message 2872 or 2873.
int bfFindCheck(BufferDesc* buffer);
int bfPreWriteCheck(BufferDesc* buffer);

// The find statuses above.
int bfFind(FindBracket* bracket, BufferDesc* buffer, uint32_t* findFlags, uint32_t* lockWord);
// Flags: 1 no cached copy, 2 leave the saved key values alone.
int bfFindRecid(BufferDesc* buffer, int64_t recordId, uint32_t lockWord, int flags,
                const void* fieldList);
int bfFindByRecid(BufferDesc* buffer, int64_t recordId, uint32_t lockWord);
int bfFetch(BufferDesc* buffer, uint32_t lockWord, int64_t recordId, picb** out,
            const void* fieldList);
int bfDbkey(BufferDesc* buffer, uint32_t lockWord, int64_t recordId, picb** image,
            const void* fieldList);
picb* bfMergeCached(picb* cached, picb* fresh);
// The lock change of FIND CURRENT and GET CURRENT: a find status.
int bfRelock(BufferDesc* buffer, uint32_t lockWord, int keep);
// 1 when a field that is an index component differs between the images'
// records (every element of an array field), else 0.
int bfIndexFieldsDiffer(const picb* old, const picb* fresh);
// A cached copy of the record in the session list, or none.
picb* bfFindCached(int database, int table, int64_t recordId, const picb* except);
// The next temporary RECID: -1, -2, ... through the process.
int64_t bfNextTempRecid(int64_t* out);
// Unlocks an image's record through its database type.
void bfImageUnlock(picb* image);

// ---- Field values -----------------------------------------------------------------

inline constexpr int kMsgNoRecord = 91;
inline constexpr int kMsgUpgradeFailed = 1069;
inline constexpr int kMsgUpgradeChanged = 1071;
inline constexpr int kMsgNoLockUpdate = 396;
inline constexpr int kMsgBeforeCopyAssign = 2665;

// Field `field` (element `index` of an array) of the buffer's record, or a
// variable of a variable-record buffer, into the cell: the database type's
// status; 4 after message 91 when the buffer has no record.
int fldGetValueAt(ValueCell* cell, BufferDesc* buffer, int field, int index);
// Assigns the cell to the field, upgrading a SHARE lock first: the type's
// status; 1 (messages 2665, 396), 4 without a record, 6 (messages 1069,
// 1071) or -1218.
int fldSetValueAt(const ValueCell* cell, BufferDesc* buffer, int field, int index);
// The session's quiet flag for reads of empty buffers.
void fldSetNoRecordQuiet(bool quiet);

// ---- Create, delete, write-back and release --------------------------------------

int bfCreate(BufferDesc* buffer, int64_t givenRecid);
int bfCreateWithData(BufferDesc* buffer, const uint8_t* bytes, int length, int64_t givenRecid);
void bfNewRecord(BufferDesc* buffer, const uint8_t* bytes, int length, int keepUndo);
// A schema record that receives a new storage-object number (kind 0: 6):
// 0, 1 after message 9, or -1218.
int bfCreateObjectRecord(BufferDesc* buffer, int kind, int area, int* number);
int bfDelete(BufferDesc* buffer);
int bfWriteBack(BufferDesc* buffer);
int bfRelease(BufferDesc* buffer);
int bfReleaseByTable(int table, int database);
int bfFlushTable(int table, int database, int force);

// PROC-HANDLE and PROC-STATUS: nothing stores them, so both give 0.
int rnProcHandleValue();
int rnProcStatusValue();
int rnSetProcHandle(int value);
int rnSetProcStatus(int value);

// The type-information record of the local record type (bfNewRecord).
const DbTypeInfo* bfLocalTypeInfo();
