// The local before-image file: the client's own undo log for what the
// databases cannot undo by themselves (images held in buffers, work-table
// and variable records, changes inside sub-transactions, databases without
// an undo of their own). Every change that may have to be undone appends
// an entry: its parts, then a 16-byte descriptor, so that the file reads
// backwards from any position. The current transaction level keeps the
// file's end for its level; undoing a level reads its entries back in
// reverse order.
//
// The file is private to the process: integers in host byte order. Table
// entries, buffers and work tables are stored as 32-bit numbers of the
// file's own registry, never as addresses.
#pragma once

#include <cstdint>

#include "devevoza/runtime/records.h"

// Entry kinds (the descriptor's first byte).
enum LbiKind : uint8_t {
  kLbiSaveRecord = 1,      // a database record let go by a buffer of an earlier level
  kLbiKeyCreate = 2,
  kLbiKeyDelete = 3,
  kLbiCreate = 4,          // a database record created
  kLbiDelete = 5,          // a database record deleted
  kLbiFieldUpdate = 6,     // a database record's before-image
  kLbiSaveLocal = 7,       // a local record let go by a buffer of an earlier level
  kLbiLocalCreate = 9,
  kLbiLocalDelete = 10,
  kLbiLocalFieldUpdate = 11,
  kLbiRecordUpdate = 12,   // a changed record stored in its database
  kLbiOldCopy = 13,        // the old copy a write trigger sees
  kLbiWritePending = 14,
  kLbiTypeOwnFirst = 128,  // kinds of a database type's own: u16 length, then the bytes
};

// The descriptor ending every entry.
struct LbiDescriptor {
  uint8_t kind;
  uint8_t recordFlags;  // the image's record flags when written
  uint8_t database;
  uint8_t state;        // the write-pending bit, or (kind 12) the state flags
  int16_t table;
  uint8_t reserved[2];
  int32_t recordId;
  uint32_t reference;   // registry number of the table entry
};
static_assert(sizeof(LbiDescriptor) == 16);

// The file's own data kept on an image (picb::secondFlags).
inline constexpr uint8_t kImageLocatorRestored = 0x01;
inline constexpr uint8_t kImageStoredSinceChange = 0x02;
// A table entry's no-undo flag (TableCacheEntry::flags).
inline constexpr uint32_t kTableNoUndoFlag = 0x4000;

// Messages.
inline constexpr int kMsgLbiBufferHolds = 12;
inline constexpr int kMsgLbiKeyCreate = 14;
inline constexpr int kMsgLbiRecordUpdate = 17;
inline constexpr int kMsgLbiRecordDelete = 19;
inline constexpr int kMsgLbiKeyDelete = 559;
inline constexpr int kMsgLbiCreatePending = 1392;
inline constexpr int kMsgLbiRecreatePending = 1396;
inline constexpr int kMsgLbiRecordWrite = 1397;
inline constexpr int kMsgLbiRefetch = 1750;
inline constexpr int kMsgLbiRead = 2610;
inline constexpr int kMsgLbiUnknownKind = 5174;

// Writers. Each does nothing outside a transaction, for a no-undo table or
// image, and while a rollback runs.
void lbiSaveRecord(BufferDesc* buffer, picb* image);
void lbiNoteFieldUpdate(picb* image);
void lbiNoteDelete(picb* image);
void lbiWriteBuffer(picb* copy);
void lbiNoteWritePending(picb* image);
// `key` is the key header (its last byte the key length, the index number
// the i16 at 8) and the key.
inline constexpr int kLbiKeyHeader = 15;
void lbiNoteKeyCreate(const uint8_t* key, int table, int64_t recordId, int database);
void lbiNoteKeyDelete(const uint8_t* key, int64_t recordId, int table, int database);

// The registry: a number (from 1) for a table entry, buffer or work table;
// the same object keeps its number. A number that names nothing, or an
// object of another sort, gives null.
enum LbiObjectSort : uint8_t { kLbiTableEntry = 1, kLbiBuffer, kLbiWorkTable };
uint32_t lbiRegister(void* object, LbiObjectSort sort);
void* lbiRegistered(uint32_t number, LbiObjectSort sort);
// An object about to go away names nothing from now on.
void lbiForget(void* object);

// The file's descriptor (-1 while closed) and the outcome of the last
// rollback: true when damage stopped it.
int lbiFileDescriptor();
bool lbiRollbackFailed();
