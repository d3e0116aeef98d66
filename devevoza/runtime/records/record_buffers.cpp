/*
 * Keeps database records in pooled images that several buffers can hold at once, and moves them
 * between the buffers and the database types reached through the dbd calls. A find lets go of the
 * buffer's old record, takes an image from a prefetch list, the cached images or the database,
 * brings its lock up to the one asked for, and links the buffer into the image's chain of holders.
 * Release runs the other way: pending creates and updates are written while the buffer is still
 * linked, then it is unlinked and the lock and image are given up if nothing keeps them. Image and
 * holders point at each other, so both sides have to change together. Calls that take a picb** may
 * swap the image and free the old one, so a pointer saved earlier is stale once they succeed.
 */
#include "devevoza/runtime/record_buffers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "devevoza/dbaccess/db_types.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/runtime/local_bi.h"
#include "devevoza/runtime/record_edits.h"
#include "devevoza/runtime/record_pool.h"
#include "devevoza/runtime/work_tables.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/temp_stack.h"

namespace {

// Grows with each note until rnNotesReset empties it; the pointer that rnNotes hands out is good
// only until the next note is added.
std::vector<RecordNote> g_notes;
// The last temporary record id. bfNextTempRecid lowers it before use, so ids run -1, -2, -3 and
// cannot meet 0, which stands for no record.
int64_t g_tempRecid = 0;
// One value per process: a later set replaces it, so a reader must take it before then.
int g_procHandle = 0;
int g_procStatus = 0;

TableCacheEntry* entryOf(const BufferDesc* buffer) {
  return static_cast<TableCacheEntry*>(buffer->tableEntry);
}

// Falls back from the buffer's own name to its table's and then to an empty string, so the result
// can go into a message without a null check.
const char* nameOf(const BufferDesc* buffer) {
  if (buffer->name) return buffer->name;
  const TableCacheEntry* entry = entryOf(buffer);
  return entry && entry->name ? entry->name : "";
}

BufferDesc* firstHolder(const picb* image) { return bfDesc(image->holder); }

// Images that fail this test have no database lock to give back and no update to write, so the
// lock and write-back paths ask it first.
bool databaseImage(const picb* image) { return (image->firstFlags & (kImageWorkTable | kImageLocal)) == 0; }

// Whether a record read from a database lies whole within its length:
// every field's span ends inside it and the last one ends at its end.
bool recordIntact(const uint8_t* data, int length) {
  const uint8_t* p = data;
  const uint8_t* end = data + length;
  while (p < end) {
    const uint8_t lead = *p;
    // These leads need three bytes before their size can be read. The test below refuses a shorter
    // tail first, so that recFieldSize is not asked about a header that runs past the end.
    const bool lengthWord = lead == kRecLeadLong || lead == kRecLeadSkipTable || lead == kRecLeadArray ||
                            lead == kRecLeadAbsentRun;
    if (lengthWord && end - p < 3) return false;
    const int size = recFieldSize(p);
    // A size of 0 would keep the loop on one spot and a negative one would move it back. With 3
    // bytes left, a field of 4 is refused as well, because it would end outside the record.
    if (size <= 0 || size > end - p) return false;
    p += size;
  }
  // Reached only with p exactly at the end, since no step may pass it. A length of 0 comes here at
  // once and counts as intact.
  return true;
}

// A buffer that stands in for the holder of an image no buffer holds.
void tempHolder(BufferDesc* holder, picb* image) {
  // Fills in the holder but does not link it; a caller that needs the image to know its holder
  // must call bfLink too.
  bfInitBuffer(holder, bfImageTable(image), nullptr, image->database);
  holder->tableEntry = image->tableEntry;
  // The low four type flags go back to status bits 4 to 7, the reverse of the shift in bfAttach:
  // type flags 0x03 become status 0x30.
  holder->status = static_cast<uint16_t>((image->flags & kImageLogged ? kBufferLogged : 0) |
                                         (image->flags & kImageRecidGiven ? kBufferRecidGiven : 0) |
                                         (image->typeflags & 0x0F) << 4);
  const TableCacheEntry* entry = image->tableEntry;
  holder->requestName = holder->name = entry ? entry->name : nullptr;
  holder->requestImage = image;
}

// The buffer that speaks for an image: its first holder, else `spare`.
BufferDesc* speakerFor(picb* image, BufferDesc* spare) {
  // Either way the returned buffer's requestImage names the image, which is how the dbd calls
  // learn what to work on. The spare belongs to the caller and must live as long as the result is
  // used.
  BufferDesc* holder = firstHolder(image);
  if (!holder) {
    tempHolder(spare, image);
    return spare;
  }
  holder->requestImage = image;
  return holder;
}

void unlinkHolder(picb* image, BufferDesc* buffer) {
  // Walks the links instead of the holders, so the head of the chain and a later holder are
  // removed by the same assignment. A buffer that is not in the chain leaves it unchanged.
  for (RecordBuffer** link = &image->holder; *link; link = reinterpret_cast<RecordBuffer**>(&bfDesc(*link)->nextHolder)) {
    if (bfDesc(*link) == buffer) {
      *link = bfRecordBuffer(buffer->nextHolder);
      buffer->nextHolder = nullptr;
      return;
    }
  }
}

void enlist(int database) {
  // The push and pop put the caller's current database back after the selection.
  dbPushCurrent(database);
  dbSelectEnlist(database, 1);
  dbPopCurrent();
}

bool wantsFieldTrace() { return drargsHas(StartupKey::FieldListTrace); }

// The find statuses a database type answers, read for the caller.
struct FindStatusRow {
  int status;
  int message;  // 0: none; the buffer's name is its argument where shown
  int result;
  // 0 leaves the buffer's findStatus as it is.
  uint8_t findStatus;
};
constexpr FindStatusRow kFindStatusRows[] = {
    {kDbCursorGone, 4686, kBfNotFound, 0},
    {kDbEndOfBracket, 0, kBfNotFound, 0},
    {kDbNotFound, 0, kBfNotFound, 0},
    {-2107, 2879, kBfNotFound, 0},
    {-2106, 2878, kBfNotFound, 0},
    {-2105, 2877, kBfNotFound, 0},
    {-2104, 2876, kBfNotFound, 0},
    {-2103, 2875, kBfNotFound, 0},
    {-2102, 2874, kBfNotFound, 0},
    {kDbBadTable, kMsgIllegalTable, kBfNotFound, 0},
    {kDbLockConflict, 0, kBfLockConflict, 2},
    {kDbAmbiguous, 0, kBfAmbiguous, 1},
    {kDbAmbiguousNone, 0, kBfNotFound, 1},
};

// A find status without an image: its result, or 1 after the message of
// an unexpected status. -1230 is the caller's (skip on).
int mapFindStatus(BufferDesc* buffer, int status) {
  // Turns a database type's answer into a kBf result and gives its message here, so callers can
  // pass the result on without reporting it again.
  if (status == 0) return kBfFound;
  if (status == kBfStop) return kBfStop;
  if (status == kDbErrorCondition) {
    condSetBit10();
    return kBfStop;
  }
  for (const FindStatusRow& row : kFindStatusRows) {
    if (row.status != status) continue;
    if (row.message == kMsgIllegalTable) msgn(row.message, {nameOf(buffer)});
    else if (row.message) msgn(row.message);
    if (row.findStatus) buffer->findStatus = row.findStatus;
    return row.result;
  }
  // A positive status can be a record length that readThroughType refused, hence the
  // record-too-long message; the high range has to be tested first because it is positive too.
  const int message = status >= kFindStatusHigh ? kMsgFindStatusHigh
                      : status > 0              ? kMsgRecordTooLong
                                                : kMsgFindStatus;
  msgn(message, {status});
  return kBfNotFound;
}

int releaseFirst(BufferDesc* buffer) {
  // Any failure other than a stop becomes kBfInUse, so a caller can pass it on before it starts to
  // read or create.
  if (const int status = bfRelease(buffer); status != 0) return status == kBfStop ? kBfStop : kBfInUse;
  return 0;
}

// Re-reads a stale or differing image before it is used: 0 (the image may
// have been replaced), or the refresh's status (the image freed).
int refreshIfMarked(const FindBracket* bracket, picb** image, uint32_t lockWord, bool* marked) {
  // The caller learns through marked that the image was flagged, even when no read followed;
  // bfFind then leaves out its own lock upgrade.
  picb* p = *image;
  const bool stale = p->firstFlags & kImageStale;
  const bool differs = p->firstFlags & kImageDiffers;
  *marked = stale || differs;
  if (!*marked) return 0;
  // The marks are used up here whether or not the image is read again, so the next find does not
  // act on them a second time.
  p->firstFlags &= static_cast<uint8_t>(~(kImageStale | kImageDiffers));
  const bool unlocked = (p->lockMode & kLockModeMask) == 0;
  const bool partial = p->firstFlags & kImagePartial;
  // A stale image is read again only if it is unlocked. A differing one is read again if it is
  // partial and was read with another field list than the bracket's, or if it is unlocked and the
  // reread option is on.
  const bool reread = (stale && unlocked) ||
                      (differs && partial && bracket && p->fieldList != bracket->fieldList) ||
                      (differs && drargsHas(StartupKey::RereadNoLock) && unlocked);
  if (!reread) return 0;
  if (wantsFieldTrace()) msgn(kMsgTraceReread, {"bfFind"});
  const int status = bfrfsh(image, static_cast<int>(lockWord & ~kLockUnlockedPrefetch));
  // bfrfsh swaps the image only on success, so after a failure p is still the old one and can be
  // released.
  if (status != 0) bfReleaseIfUnused(p);
  return status;
}

// One record from the database through the bracket: its image, or none
// and the status.
picb* readThroughType(FindBracket* bracket, BufferDesc* buffer, uint32_t findFlags, uint32_t lockWord,
                      PrefetchList* list, int* status) {
  // The image is fetched from the pool before the call because the database type fills it in
  // place; it goes back to the pool if no usable record comes.
  picb* image = bfget(-1, -1);
  if (!image) {
    *status = kBfStop;
    return nullptr;
  }
  image->tableEntry = entryOf(buffer);
  if (buffer->status & kBufferTemplateAccess) image->fourthFlags |= kImageTemplateAccess;
  DbFindRequest request{lockWord, {buffer->fieldMap[0], buffer->fieldMap[1]}, buffer};
  // Without a bracket there is no key position, and bfFind has set kFindNoNode for that case.
  request.keyPosition = bracket ? bracket->keyPosition : nullptr;
  request.findFlags = findFlags;
  request.image = image;
  request.maxSize = kImageMaxSize;
  request.prefetch = list;
  const int result = dbdRecordFind(buffer->database, &request);
  // Taken back from the request, since the call may have put another image there; its table entry
  // is set again for the same reason.
  image = request.image;
  image->tableEntry = entryOf(buffer);
  // A length the image cannot hold is a status, never a record.
  if (result > 0 && result <= request.maxSize && result <= bfCapacity(image) &&
      recordIntact(image->data, result)) {
    // This may return an already cached image in place of the one just read, so the caller must go
    // on with the returned pointer.
    return bfAcceptRecord(image, result, buffer->database, buffer->table, static_cast<int>(lockWord),
                          buffer->status);
  }
  // A refused length ends up here as a positive status: with room for 1000 bytes, a result of 1200
  // frees the image and is reported by mapFindStatus.
  bfFreeImage(image);
  *status = result;
  return nullptr;
}

}  // namespace

// ---- Notes ------------------------------------------------------------------------

void rnNoteBeforeImage(RecordNoteKind kind, BufferDesc* buffer, int field, int element) {
  picb* image = buffer ? buffer->image : nullptr;
  // Without a buffer or image the note is still recorded, with record id 0, but nothing goes to
  // the before-image file. Callers therefore have to note a record before they detach it.
  g_notes.push_back({kind, image ? image->recordId : 0, field, element});
  if (!image) return;
  // The local before-image file keeps what an undone level needs.
  if (kind == kNoteFieldUpdate) lbiNoteFieldUpdate(image);
  if (kind == kNoteSaveRecord) lbiSaveRecord(buffer, image);
}

const RecordNote* rnNotes(int* count) {
  *count = static_cast<int>(g_notes.size());
  return g_notes.data();
}

void rnNotesReset() { g_notes.clear(); }

// ---- Buffers -------------------------------------------------------------------------

int32_t bfCurrentLevel() {
  // Level 0 stands for no open level; entry 0 of the stack is not read even when the stack exists.
  return tmStack.entries && tmStack.current > 0 ? tmStack.entries[tmStack.current].level : 0;
}

void bfInitBuffer(BufferDesc* buffer, int table, void* queryNodes, int database) {
  *buffer = BufferDesc{};
  buffer->table = static_cast<int16_t>(table);
  buffer->queryNodes = queryNodes;
  buffer->database = static_cast<int16_t>(database);
  // Set after the reset has cleared the whole buffer: it is the value from which std::min in
  // bfLink and bfRelock works down to the lowest level seen.
  buffer->lowestLevelStamp = kLevelNone;
}

uint8_t* bfRecordData(const BufferDesc* buffer) { return buffer->image ? buffer->image->data : nullptr; }

int bfRecordLength(const BufferDesc* buffer) { return buffer->image ? buffer->image->length : 0; }

// Adds the buffer at the end of the chain, so the first holder stays first; bfAttach, bfRelease
// and speakerFor treat that one specially. The buffer must not be linked elsewhere, because its
// nextHolder is overwritten.
void bfLink(BufferDesc* buffer, picb* image, int32_t level) {
  buffer->image = image;
  buffer->nextHolder = nullptr;
  buffer->recordId = image->recordId;
  buffer->levelStamp = level;
  buffer->lowestLevelStamp = std::min(buffer->lowestLevelStamp, level);
  RecordBuffer** link = &image->holder;
  while (*link) link = reinterpret_cast<RecordBuffer**>(&bfDesc(*link)->nextHolder);
  *link = bfRecordBuffer(buffer);
}

// Returns 1, with nothing linked, when the record belongs to another table. The image then still
// belongs to the caller, which has to release it.
int bfAttach(BufferDesc* buffer, picb* image, uint32_t lockWord) {
  if (buffer->workTableBuffer) {
    buffer->workRecord = image;
    return 0;
  }
  if (image->database != buffer->database) msgn(kMsgOtherDatabase, {buffer->database, image->database});
  if (bfImageCarriesTable(image) && recGetTableNum(image->data) != buffer->table) return 1;
  bfLink(buffer, image, bfCurrentLevel());
  // Only the first holder resets the buffer flags and sets the image's level; a later one joins an
  // image that is already in use.
  if (firstHolder(image) == buffer) {
    dbdBufferResetFlags(buffer->database, buffer);
    if (image->createar == kLevelNone) image->createar = bfCurrentLevel();
  }
  if (buffer->status & kBufferLogged) image->flags |= kImageLogged;
  // Moves the option bits from status bits 4 to 7 down into the type flags, where bfFindCached and
  // tempHolder read them.
  image->typeflags = static_cast<uint8_t>((buffer->status & kBufferOptions) >> 4);
  // The lock this buffer asked for, kept apart from the image's lockMode, which may be stronger on
  // account of another holder. bfReleaseLock compares the two kinds.
  buffer->heldLock = lockWord & kLockModeMask;
  return 0;
}

// Breaks the link in both directions but neither unlocks nor frees, so the caller decides what
// becomes of an image left without holders.
void bfDetach(BufferDesc* buffer) {
  picb* image = buffer->image;
  if (!image) return;
  buffer->image = nullptr;
  buffer->recordId = 0;
  unlinkHolder(image, buffer);
}

void bfImageUnlock(picb* image) {
  // The unlock call needs a buffer. An image without holders gets a spare one, which is dropped on
  // return without having been linked.
  BufferDesc spare;
  BufferDesc* speaker = speakerFor(image, &spare);
  dbdObjectUnlock(image->database, speaker, 0, image->recordId);
}

// Drops the record without writing it, for use after a failed check or write. Unlike bfRelease it
// asks neither for a transaction nor for the startup option before it unlocks.
void bfDetachAndFree(BufferDesc* buffer) {
  picb* image = buffer->image;
  if (!image) return;
  bfDetach(buffer);
  // Tested after the detach, so that holder is null only if this buffer was the last one; others
  // may still rely on the lock.
  if (databaseImage(image) && !image->holder && image->lockMode) {
    bfImageUnlock(image);
    image->lockMode = 0;
  }
  bfReleaseIfUnused(image);
}

int bfFindCheck(BufferDesc* buffer) {
  // A find begins by releasing the current record, so it is refused while that record is a
  // before-copy or a trigger is still working with the buffer.
  if (buffer->image && (buffer->image->secondFlags & kImageBeforeCopy)) {
    msgn(kMsgFindBeforeCopy, {nameOf(buffer)});
    return kBfInUse;
  }
  if (buffer->busyCount) {
    msgn(kMsgFindInTrigger, {nameOf(buffer)});
    return kBfInUse;
  }
  return 0;
}

int bfPreWriteCheck(BufferDesc* buffer) {
  if (buffer->workTableBuffer) {
    msgn(kMsgWorkTableWrite, {nameOf(buffer)});
    return 1;
  }
  // A new or changed record passes its database type's checks (mandatory
  // fields, index entries) before it is stored: a record stored without
  // them would break its table's unique indexes.
  picb* image = buffer->image;
  // Nothing is checked for template access, for a buffer without a table entry or image, or for an
  // image with neither a pending write nor a change; the answer is then 0, go on.
  if ((buffer->status & kBufferTemplateAccess) || !buffer->tableEntry || !image ||
      !(image->flags & (kImagePendingWrite | kImageChanged)))
    return 0;
  buffer->requestImage = image;
  return dbdRecordCheckAvailable(buffer->database, buffer);
}

int64_t bfNextTempRecid(int64_t* out) {
  *out = --g_tempRecid;
  return *out;
}

// Returns the first image in the pool's list that fits. The caller passes as except an image it is
// about to merge, which could otherwise be found as its own copy.
picb* bfFindCached(int database, int table, int64_t recordId, const picb* except) {
  if (recordId == 0) return nullptr;
  for (picb* p = bfImageList; p; p = p->next) {
    // Type flags 0x03 are the status bits 0x30 shifted down; bfAcceptRecord skips the lookup for
    // buffers with those bits, and here their images are passed over too.
    if (p == except || (p->secondFlags & kImageNotReusable) || (p->typeflags & 0x03)) continue;
    // An image whose data carries no table number matches on database and record id alone.
    if (p->database == database && p->recordId == recordId &&
        (!bfImageCarriesTable(p) || bfImageTable(p) == table))
      return p;
  }
  return nullptr;
}

// ---- Reading records -----------------------------------------------------------------

int bfFetch(BufferDesc* buffer, uint32_t lockWord, int64_t recordId, picb** out, const void* fieldList) {
  *out = nullptr;
  // Reads one record by its id into a new image without a holder, which the caller then owns. On
  // failure *out stays null and the image has been freed.
  picb* image = bfget(-1, -1);
  if (!image) return kBfStop;
  image->tableEntry = entryOf(buffer);
  if (buffer->status & kBufferTemplateAccess) image->fourthFlags |= kImageTemplateAccess;
  // The fetching bit is down during the call and is put back only if it was set before.
  const uint16_t fetching = buffer->status & kBufferFetching;
  buffer->status &= static_cast<uint16_t>(~kBufferFetching);
  buffer->requestImage = image;
  const void* list = fieldList;
  const int result = dbdRecordFetch(buffer->database, buffer, recordId, static_cast<int>(lockWord), &list);
  buffer->status |= fetching;
  // The call may have exchanged the image through requestImage, so the earlier pointer is not used
  // again.
  image = buffer->requestImage;
  // Length 0 is accepted here as a record, so failures have to come as negative values or as
  // lengths that do not fit.
  if (result >= 0 && result <= bfCapacity(image) && recordIntact(image->data, result)) {
    image->length = static_cast<int16_t>(result);
    // The end mark lies one byte past the length and is not counted in it.
    image->data[result] = kRecLeadEnd;
    image->lockMode = static_cast<int16_t>(lockWord & kLockModeMask);
    image->database = static_cast<uint8_t>(buffer->database);
    image->recordId = recordId;
    // A null list means the whole record was read; with a list the image is marked partial, so
    // that later users know that fields may be missing.
    image->fieldList = fieldList;
    if (fieldList) image->firstFlags |= kImagePartial;
    bfTrim(image);
    *out = image;
    return kBfFound;
  }
  bfFreeImage(image);
  switch (result) {
    case kDbErrorCondition: condSetBit10(); return kBfStop;
    case kBfStop: return kBfStop;
    case kDbBadTable:
      msgt("Message sent by client for illegal table number 0", {});
      condSetBit10();
      return kBfStop;
    case kDbOldClient:
      msgt("Incompatible message received from pre v7.3 Client associated with non-Rarud ora DB", {});
      condSetBit10();
      return kBfStop;
    case kDbLockConflict: buffer->findStatus = 2; return kBfLockConflict;
    case kDbMissingRecord:
    case kDbNotFound: return kBfNotFound;
    default: break;
  }
  // Has to come before the general test for positive results, which would take such a status for a
  // record length.
  if (result >= 32000) {
    msgn(kMsgFetchStatusHigh, {result});
    return kBfNotFound;
  }
  if (result > 0) {
    msgn(kMsgRecordTooLong, {result});
    return kBfNotFound;
  }
  msgn(kMsgFetchStatus, {result});
  condSetBit10();
  return kBfStop;
}

// Brings a held image up to the lock and fields asked for, by upgrading its lock or by reading it
// again. On failure *image is still the old image, and the caller has to deal with it.
int bfDbkey(BufferDesc* buffer, uint32_t lockWord, int64_t recordId, picb** image, const void* fieldList) {
  picb* held = *image;
  const int have = held->lockMode & kLockModeMask;
  const int want = static_cast<int>(lockWord & kLockModeMask);
  const bool partial = held->firstFlags & kImagePartial;
  // The copy may be used without a new fetch if it is already locked or if no lock is wanted. An
  // unlocked copy for which a lock is wanted must be read again, since the record may have changed
  // in the meantime.
  if (have != 0 || want == 0) {
    bool upgraded = false;
    if (have == kLockShare && want == kLockExclusive) {
      buffer->requestImage = held;
      const int status = dbdObjectLock(buffer->database, buffer, static_cast<int>(lockWord), buffer->requestName);
      if (status == kBfStop) return kBfStop;
      // The record changed before the exclusive lock was obtained, so the old bytes are replaced
      // and findStatus tells the caller about it.
      if (status == kDbRecordChanged) {
        if (const int refreshed = bfrfsh(image, static_cast<int>(lockWord)); refreshed != 0) return refreshed;
        buffer->findStatus |= kFindStatusChanged;
        (*image)->lockMode = static_cast<int16_t>(want);
        return kBfFound;
      }
      if (status != 0) {
        buffer->findStatus = 2;
        return kBfLockConflict;
      }
      held->lockMode = static_cast<int16_t>(want);
      upgraded = true;
    }
    if (!partial) {
      // A lock upgrade has already gone to the database; without one, this call enlists it.
      if (!upgraded) enlist(buffer->database);
      return kBfFound;
    }
    // A partial image will do for a share lock or none if its field list is the same. With a
    // different list the whole record is read, which covers both.
    if (want != kLockExclusive) {
      if (fieldList == held->fieldList) {
        if (!upgraded) enlist(buffer->database);
        return kBfFound;
      }
      fieldList = nullptr;
    }
    if (wantsFieldTrace()) msgn(kMsgTraceReread, {"bfDbkey"});
  }
  const int16_t uses = held->useCount;
  // The field list is kept only if the held image was partial with that same list; otherwise the
  // new image gets all fields, because its holders may need more than this request names.
  if (!partial || fieldList != held->fieldList) fieldList = nullptr;
  picb* fresh = nullptr;
  // Record id 0 means the held image's own, as bfFind passes it.
  if (const int status = bfFetch(buffer, lockWord, recordId ? recordId : held->recordId, &fresh, fieldList);
      status != 0)
    return status;
  *image = bfImageReplace(held, fresh);
  (*image)->useCount = uses;
  return kBfFound;
}

// Reads the whole record again and moves holders, use count and paired image to the new copy. The
// old pending-write and changed flags are not carried over, so changes that must survive have to
// be written first.
int bfrfsh(picb** image, int lockWord) {
  picb* old = *image;
  BufferDesc spare;
  const bool temporary = old->holder == nullptr;
  // The fetch goes through a buffer, so an image without holders gets one for the length of the
  // call.
  if (temporary) {
    tempHolder(&spare, old);
    bfLink(&spare, old, bfCurrentLevel());
  }
  BufferDesc* holder = firstHolder(old);
  const uint8_t logged = old->flags & kImageLogged;
  const int32_t createar = old->createar;
  picb* fresh = nullptr;
  const int status = bfFetch(holder, static_cast<uint32_t>(lockWord), old->recordId, &fresh, nullptr);
  // The old image is left in place, with its holders, and the caller still owns it.
  if (status != 0) {
    if (temporary) bfDetach(&spare);
    return status;
  }
  fresh->recordId = old->recordId;
  // The pair is joined in both directions, so both pointers move, and the old image lets go before
  // it is freed.
  if (!fresh->paired && old->paired) {
    fresh->paired = old->paired;
    fresh->paired->paired = fresh;
    old->paired = nullptr;
  }
  fresh->useCount = old->useCount;
  fresh->tableEntry = old->tableEntry;
  old->useCount = 0;
  // The spare holder lives on the stack and must leave the old image; real holders are moved as a
  // whole chain instead.
  if (temporary) {
    bfDetach(&spare);
  } else {
    fresh->holder = old->holder;
    old->holder = nullptr;
    // Without this the holders would go on pointing at the image freed below.
    for (BufferDesc* h = firstHolder(fresh); h; h = h->nextHolder) h->image = fresh;
  }
  bfFreeImage(old);
  fresh->flags = static_cast<uint8_t>((fresh->flags & ~kImageLogged) | logged);
  fresh->createar = createar;
  *image = fresh;
  return kBfFound;
}

// Finishes an image just read and merges it with a cached copy of the same record, so that buffers
// share one image. The one passed in may be freed, so only the returned image may be used.
picb* bfAcceptRecord(picb* image, int length, int database, int table, int lockWord, int bufferFlags) {
  image->length = static_cast<int16_t>(length);
  image->data[length] = kRecLeadEnd;
  image->lockMode = static_cast<int16_t>(lockWord & 0x5f);
  image->database = static_cast<uint8_t>(database);
  // Buffers with these option bits keep an image of their own and are not merged.
  picb* copy = bufferFlags & 0x30 ? nullptr : bfFindCached(database, table, image->recordId, image);
  if (copy) image = bfMergeCached(copy, image);
  else if (bfPool().cachedList) bfMergeUseCount(image);
  // The prefetch mark has to last until bfMergeCached has used it; after that the image counts as
  // unlocked.
  if (image->lockMode & kLockUnlockedPrefetch) image->lockMode = 0;
  bfTrim(image);
  return image;
}

// Chooses which of two images of one record survives and frees the other. The result may be
// either, so both arguments are stale afterwards.
picb* bfMergeCached(picb* cached, picb* fresh) {
  const int c = cached->lockMode;
  const int f = fresh->lockMode;
  bool keepCached = false;
  // A locked read normally replaces an unlocked copy. If the field lists differ, the cached image
  // stays and is marked stale; its lock remains 0, which is what makes refreshIfMarked read it
  // again with the lock asked for.
  if (c == 0 && f != 0) {
    if (fresh->fieldList != cached->fieldList) {
      cached->firstFlags = kImageStale;
      keepCached = true;
    } else {
      return bfImageReplace(cached, fresh);
    }
  }
  if (!keepCached) {
    // A whole record takes the place of a partial one, since it can serve the holders of both.
    if ((cached->firstFlags & kImagePartial) && !(fresh->firstFlags & kImagePartial))
      return bfImageReplace(cached, fresh);
    // With the reread option and no lock on either side the newer bytes win; the mark set below
    // says that they cover other fields than the old copy did.
    if (drargsHas(StartupKey::RereadNoLock) && c == 0 && (f & kLockModeMask) == 0) {
      if (fresh->fieldList && fresh->fieldList != cached->fieldList) fresh->firstFlags |= kImageDiffers;
      return bfImageReplace(cached, fresh);
    }
    // The cached bytes stay, but a stronger lock gained by the new read must not be lost: share on
    // the cached image and exclusive on the new one leaves exclusive. A prefetch read brings no
    // lock and changes nothing.
    if ((c & kLockModeMask) < (f & kLockModeMask) && !(f & kLockUnlockedPrefetch))
      cached->lockMode = static_cast<int16_t>(f);
  }
  // The kept copy lacks fields that the new read may have had, so the next find compares its list
  // with the bracket's.
  if ((cached->firstFlags & kImagePartial) && cached->fieldList != fresh->fieldList)
    cached->firstFlags |= kImageDiffers;
  if (fresh->paired && !cached->paired) {
    cached->paired = fresh->paired;
    cached->paired->paired = cached;
    fresh->paired = nullptr;
  }
  fresh->useCount = 0;
  bfFreeImage(fresh);
  cached->fourthFlags &= static_cast<uint8_t>(~kImageFreshRead);
  return cached;
}

// Moves everything attached to the old image to the replacement and frees the old one. The result
// can be a third image, because the last branch may read the record again; callers must use what
// is returned.
picb* bfImageReplace(picb* old, picb* replacement) {
  replacement->recordId = old->recordId;
  replacement->useCount = static_cast<int16_t>(replacement->useCount + old->useCount);
  old->useCount = 0;
  BufferDesc* first = firstHolder(old);
  const bool newHeldAndNew = replacement->holder && (replacement->flags & kImageChanged);
  const bool otherTable = first && replacement->tableEntry && replacement->tableEntry->number != first->table;
  // Holders cannot move to an image that is held and changed already, or that belongs to another
  // table. They are detached instead, each bfDetach taking the head off the chain until it is
  // empty.
  if (first && (newHeldAndNew || otherTable)) {
    const TableCacheEntry* entry = entryOf(first);
    if (!entry || !(entry->flags & 0x600)) msgn(kMsgHoldersDetached, {first->requestName ? first->requestName : "", replacement->recordId});
    while (BufferDesc* holder = firstHolder(old)) bfDetach(holder);
    old->firstFlags |= 0x10;
    bfFreeImage(old);
    return replacement;
  }
  bfTrim(replacement);
  // The stronger lock is kept: if the old image held exclusive and the new one was read with
  // share, the result is exclusive.
  if ((replacement->lockMode & kLockUnlockedPrefetch) ||
      (replacement->lockMode & kLockModeMask) < (old->lockMode & kLockModeMask))
    replacement->lockMode = old->lockMode;
  // The old chain is hung behind the replacement's own holders. Only the moved ones need their
  // image pointer changed, so the loop starts at the old first holder.
  if (first) {
    RecordBuffer** link = &replacement->holder;
    while (*link) link = reinterpret_cast<RecordBuffer**>(&bfDesc(*link)->nextHolder);
    *link = old->holder;
    for (BufferDesc* h = first; h; h = h->nextHolder) h->image = replacement;
    old->holder = nullptr;
  }
  replacement->createar = std::min(replacement->createar, old->createar);
  if (!replacement->paired && old->paired) {
    replacement->paired = old->paired;
    replacement->paired->paired = replacement;
    old->paired = nullptr;
  }
  if ((old->flags & kImagePendingWrite) && old->lockMode == 0 && databaseImage(old)) {
    // The old copy's change is written back through a holder of its own,
    // then the kept image is read again.
    BufferDesc spare;
    // By now the old image has no holders, so the spare becomes its only one, which is the
    // condition under which bfWriteBack sends the update. bfRelease then also disposes of the
    // image, which is why it is not freed here.
    tempHolder(&spare, old);
    bfLink(&spare, old, bfCurrentLevel());
    bfRelease(&spare);
    // Makes the kept image show what was just written; the refresh may exchange it once more.
    bfrfsh(&replacement, replacement->lockMode);
    return replacement;
  }
  bfFreeImage(old);
  return replacement;
}

// Compares only fields used by indexes. It answers 0 if the table's index fields are not loaded,
// so bfRelock loads them first.
int bfIndexFieldsDiffer(const picb* old, const picb* fresh) {
  const TableCacheEntry* entry = old->tableEntry ? old->tableEntry : fresh->tableEntry;
  if (!entry || !entry->indexFields) return 0;
  for (int i = 0; i < entry->indexFieldCount; ++i) {
    const int field = entry->indexFields[i].position;
    // The limit is one past the length, so the end mark falls inside the search.
    const uint8_t* a = recFieldFindLimit(old->data, field, old->data + old->length + 1);
    const uint8_t* b = recFieldFindLimit(fresh->data, field, fresh->data + fresh->length + 1);
    if (!a || !b) {
      // A field missing from one record is a difference; missing from both it is not.
      if (a != b) return 1;
      continue;
    }
    // An array's elements and a field's value alike: the stored bytes.
    const int size = recFieldSize(a);
    // Sizes are compared first, so memcmp does not read past the shorter field.
    if (size != recFieldSize(b) || std::memcmp(a, b, static_cast<size_t>(size)) != 0) return 1;
  }
  return 0;
}

// Changes the lock on the buffer's current record. Up to a share lock the record is found again by
// its id; a stronger lock is kept or lowered in place.
int bfRelock(BufferDesc* buffer, uint32_t lockWord, int keep) {
  // bfFindRecid takes bit 2 as leave the keys alone; the other value has neither bit it tests, so
  // the keys are refreshed.
  const int flags = keep ? 0x100 : 2;
  buffer->findStatus &= static_cast<uint8_t>(~kFindStatusChanged);
  if (buffer->workTableBuffer) return 0;
  auto* entry = entryOf(buffer);
  if (entry && !entry->indexFields && scTableFieldsLoad(entry) != 0) return 0;
  picb* image = buffer->image;
  if (!image) return kBfNotFound;
  const int have = image->lockMode & 0x1f;
  const int want = static_cast<int>(lockWord & kLockModeMask);
  if (have == 0 || have == kLockShare) {
    // A holder of its own keeps the image alive while the buffer reads again.
    BufferDesc keeper;
    // The find releases the buffer's record first. If the buffer were the only holder, that would
    // give up the lock and could free the image still needed for the comparison below.
    const bool alone = firstHolder(image) == buffer && !buffer->nextHolder;
    if (alone) {
      bfInitBuffer(&keeper, buffer->table, nullptr, buffer->database);
      keeper.tableEntry = buffer->tableEntry;
      keeper.recordId = buffer->recordId;
      keeper.status = 0x100;
      if (bfAttach(&keeper, image, buffer->heldLock) != 0) msgn(kMsgWrongTable, {image->recordId, buffer->table});
    }
    const int64_t key = image->recordId;
    int status = 0;
    // The upgrade may use the cached image and lets bfDbkey raise its lock. Otherwise bit 1 forces
    // a new read, so there are old and new bytes to compare.
    if (have == kLockShare && want == kLockExclusive) {
      status = bfFindRecid(buffer, key, lockWord, flags, nullptr);
    } else {
      status = bfFindRecid(buffer, key, lockWord, flags | 1, nullptr);
      if (status == 0 && buffer->image != image) {
        if (bfIndexFieldsDiffer(image, buffer->image)) buffer->findStatus |= kFindStatusChanged;
        // Gathers the holders of the old copy, the keeper among them, on the image just read, so
        // one record does not stay in two images.
        bfImageReplace(image, buffer->image);
      }
    }
    if (alone) bfRelease(&keeper);
    return status;
  }
  if (const int status = bfFindCheck(buffer)) return status;
  // Changes are written while the stronger lock is still held.
  if (const int status = bfWriteBack(buffer)) return status;
  image = buffer->image;
  const int32_t level = bfCurrentLevel();
  buffer->levelStamp = level;
  buffer->lowestLevelStamp = std::min(buffer->lowestLevelStamp, level);
  buffer->heldLock = static_cast<uint32_t>(want);
  const bool alone = firstHolder(image) == buffer && !buffer->nextHolder;
  if (alone) image->createar = level;
  if (want < have) {
    // Other holders may need the lock, so bfReleaseLock decides from what each of them asked for.
    if (!alone) {
      bfReleaseLock(image);
    } else {
      // The database is told only when the lock goes to none; from exclusive to share, just the
      // image's mode changes.
      if (want == 0) bfImageUnlock(image);
      image->lockMode = static_cast<int16_t>(want);
    }
  }
  return 0;
}

// Finds one record by the flags and attaches it. The flags and lock word are changed in place, so
// the caller sees, for example, that a find-first has gone on as a find-next.
int bfFind(FindBracket* bracket, BufferDesc* buffer, uint32_t* findFlags, uint32_t* lockWord) {
  if (buffer->workTableBuffer) {
    if (*findFlags & (kFindNext | kFindFirst)) return rnWorkNext(buffer, *findFlags & kFindFirst) ? kBfNotFound : kBfFound;
    if (*findFlags & (kFindPrev | kFindLast)) return rnWorkPrev(buffer, *findFlags & kFindLast) ? kBfNotFound : kBfFound;
    msgn(kMsgWorkTableFind, {nameOf(buffer)});
    return kBfNotFound;
  }
  if (const int status = bfFindCheck(buffer)) return status;
  // From here the old record is gone, so a find that fails leaves the buffer without one.
  if (const int status = releaseFirst(buffer)) return status;
  *lockWord &= ~kLockUnlockedPrefetch;
  PrefetchList* list = bracket ? bracket->prefetch : nullptr;
  if (list && (list->flags & kPrefetchLocked)) *lockWord |= kLockUnlockedPrefetch;
  if (!bracket || !bracket->keyPosition) *findFlags |= kFindNoNode;

  for (;;) {
    buffer->findStatus = 0;
    picb* image = nullptr;
    int status = 0;
    bool listInUse = false;
    const uint32_t wanted = *lockWord & kLockModeMask;
    if (list && (list->flags & (kPrefetchForward | kPrefetchBackward))) {
      const bool forward = list->flags & kPrefetchForward;
      // A prefetch list is filled in one direction, so its records cannot answer a find that goes
      // the other way.
      if ((forward && (*findFlags & kFindPrev)) || (!forward && (*findFlags & kFindNext))) {
        msgn(kMsgPrefetchDirection, {*findFlags, list->flags & (kPrefetchForward | kPrefetchBackward)});
        return kBfStop;
      }
      // A jump to either end makes the prefetched records useless. They are drained and the
      // direction forgotten, and this find reads without the list; bit 0x10 stays set for just
      // that read.
      if (*findFlags & (kFindFirst | kFindLast)) {
        bfPrefDrain(list);
        list->flags &= static_cast<uint8_t>(~(kPrefetchForward | kPrefetchBackward));
        bracket->status |= 0x10;
      } else {
        const int result = bfPrefNext(list, &image, nullptr);
        // Without an image and with status 0 the list has simply run out, and the read below goes
        // on.
        if (!image) status = result;
        listInUse = true;
      }
    } else if (list && !(wanted && !(*lockWord & kLockUnlockedPrefetch))) {
      // A find that only asks for the first or last record sets no direction and is read singly.
      // The next or previous one after it turns the list on.
      if (*findFlags & kFindPrev) list->flags |= kPrefetchBackward;
      else if (*findFlags & kFindNext) list->flags |= kPrefetchForward;
      listInUse = list->flags & (kPrefetchForward | kPrefetchBackward);
    }
    if (!image && status == 0) {
      uint32_t readLock = *lockWord;
      // A read through the list takes no lock unless it is a prefetch one; bfDbkey raises it below
      // for the one record that is really used.
      if (listInUse && wanted && !(readLock & kLockUnlockedPrefetch)) readLock = 0;
      image = readThroughType(bracket, buffer, *findFlags, readLock, listInUse ? list : nullptr, &status);
    }
    if (bracket) bracket->status &= static_cast<uint8_t>(~0x10);

    if (image) {
      bool marked = false;
      if (const int refreshed = refreshIfMarked(bracket, &image, *lockWord, &marked); refreshed != 0) {
        // The record disappeared after it was read ahead, so the loop looks for another.
        if (refreshed == kBfNotFound) continue;
        return refreshed;
      }
      // A record that came with less than the wanted lock is locked here, before any buffer holds
      // it.
      if (!marked && !(*lockWord & kLockUnlockedPrefetch) && static_cast<uint32_t>(image->lockMode & 0x1f) < wanted) {
        picb* before = image;
        if (const int upgraded = bfDbkey(buffer, *lockWord, 0, &image, nullptr); upgraded != 0) {
          // After a failure the image has not been exchanged, so the pointer saved before the call
          // is the one to release.
          bfReleaseIfUnused(before);
          if (upgraded == kBfNotFound) continue;
          return upgraded;
        }
      }
      if (bfAttach(buffer, image, *lockWord) == 0) {
        // Refreshing the keys is left out when the bracket or the caller asks to keep them.
        if ((bracket && (bracket->nodeFlags & 8)) || (*findFlags & kFindKeepKeys)) return kBfFound;
        return dbdBufferKeysRefresh(buffer->database, buffer);
      }
      msgn(kMsgWrongTable, {image->recordId, buffer->table});
      bfReleaseIfUnused(image);
    } else if (status == kDbMissingRecord) {
      // The index led to a record that is not there; it is reported and then passed over like one
      // of the wrong table.
      msgn(kMsgIndexMissingRecord, {bracket ? bracket->indexNumber : -1, buffer->table});
    } else {
      return mapFindStatus(buffer, status);
    }
    // Skip on: a positioning find goes on with the next record.
    if (!(*findFlags & kFindPositioning)) return kBfNotFound;
    // Without this change a find-first would meet the same unusable record again and again; as a
    // find-next it moves past it.
    if (*findFlags & kFindFirst) *findFlags = (*findFlags & ~kFindFirst) | kFindNext;
    if (*findFlags & kFindLast) *findFlags = (*findFlags & ~kFindLast) | kFindPrev;
  }
}

int bfFindRecid(BufferDesc* buffer, int64_t recordId, uint32_t lockWord, int flags, const void* fieldList) {
  if (buffer->workTableBuffer) return rnWorkFindByRecid(buffer, recordId) ? kBfNotFound : kBfFound;
  if (const int status = bfFindCheck(buffer)) return status;
  if (const int status = releaseFirst(buffer)) return status;
  // Looked up after the release above, which can free the very image the buffer held. Bit 1 of
  // flags skips the lookup and forces a read.
  picb* image = (flags & 1) ? nullptr : bfFindCached(buffer->database, buffer->table, recordId, nullptr);
  if (image) {
    image->fourthFlags &= static_cast<uint8_t>(~kImageFreshRead);
    // On failure a cached image is left alone, since it was not obtained here and others may hold
    // it.
    if (const int status = bfDbkey(buffer, lockWord, recordId, &image, fieldList)) return status;
  } else {
    if (const int status = bfFetch(buffer, lockWord, recordId, &image, fieldList)) return status;
    if (bfPool().cachedList) bfMergeUseCount(image);
    // Marks an image that came straight from the database; the mark is removed when the cached
    // copy is used again.
    image->fourthFlags |= kImageFreshRead;
  }
  if (bfAttach(buffer, image, lockWord) != 0) {
    buffer->recordId = 0;
    bfReleaseIfUnused(image);
    return kBfNotFound;
  }
  return (flags & 2) ? kBfFound : dbdBufferKeysRefresh(buffer->database, buffer);
}

int bfFindByRecid(BufferDesc* buffer, int64_t recordId, uint32_t lockWord) {
  return bfFindRecid(buffer, recordId, lockWord, 0, nullptr);
}

// ---- Create, delete, write-back, release ------------------------------------------------

int bfCreate(BufferDesc* buffer, int64_t givenRecid) {
  // Makes a new record from the table's template. Tables that cannot be created in are refused
  // before anything is read, so the buffer keeps its current record in those cases.
  if (buffer->table < kVirtualTableBelow) {
    msgn(kMsgVirtualCreate);
    return kBfStop;
  }
  if (buffer->table == kAreaTable || buffer->table == kAreaExtentTable) {
    msgn(kMsgAreaCreate, {buffer->table == kAreaTable ? "_Area" : "_AreaExtent"});
    return kBfStop;
  }
  const TableCacheEntry* entry = entryOf(buffer);
  if (!entry || entry->templateRecid == 0) {
    msgn(kMsgNoTemplate);
    return kBfNotFound;
  }
  // The template is the table's record at its RECID, read without a lock.
  picb* templ = nullptr;
  // The old state of the bit is saved because the caller may have set it; it is put back whether
  // or not the read succeeded.
  const uint16_t access = buffer->status & kBufferTemplateAccess;
  buffer->status |= kBufferTemplateAccess;
  const int read = bfFetch(buffer, 0, entry->templateRecid, &templ, nullptr);
  buffer->status = static_cast<uint16_t>((buffer->status & ~kBufferTemplateAccess) | access);
  if (read != 0) return read;
  // The bytes are copied so that the template's image can go back to the pool before the new
  // record takes one.
  std::vector<uint8_t> bytes(templ->data, templ->data + templ->length);
  bfFreeImage(templ);
  // A work table's record starts from its table's template too.
  if (buffer->workTableBuffer) return rnWorkCreate(buffer, bytes.data(), static_cast<int>(bytes.size()));
  return bfCreateWithData(buffer, bytes.data(), static_cast<int>(bytes.size()), givenRecid);
}

// Builds the record in memory only. It is marked as create pending and sent to the database by
// bfWriteBack, bfFlushRecord or bfCreateObjectRecord.
int bfCreateWithData(BufferDesc* buffer, const uint8_t* bytes, int length, int64_t givenRecid) {
  if (buffer->workTableBuffer) {
    msgn(kMsgWorkTableCreate, {nameOf(buffer)});
    return kBfNotFound;
  }
  if (const int status = releaseFirst(buffer)) return status;
  picb* image = bfget(length, -1);
  if (!image) return kBfStop;
  const int32_t level = bfCurrentLevel();
  bfLink(buffer, image, level);
  image->database = static_cast<uint8_t>(buffer->database);
  image->tableEntry = entryOf(buffer);
  if (length > 0) std::memcpy(image->data, bytes, static_cast<size_t>(length));
  image->data[length] = kRecLeadEnd;
  image->length = static_cast<int16_t>(length);
  image->typeflags = static_cast<uint8_t>((buffer->status & kBufferOptions) >> 4);
  image->flags |= kImageChanged | kImageCreatePending;
  image->levelStamp = level;
  if (buffer->status & kBufferRecidGiven) {
    image->flags |= kImageRecidGiven;
    image->recordId = givenRecid;
  } else {
    // A temporary negative id serves until the record is stored; bfWriteBack then copies the
    // image's id to the buffer.
    bfNextTempRecid(&image->recordId);
    buffer->recordId = image->recordId;
  }
  buffer->requestImage = image;
  // On failure the buffer is detached before the image is freed, so it does not keep a pointer to
  // it.
  if (const int status = dbdRecordCreateIfTemp(buffer->database, buffer); status != 0) {
    bfDetach(buffer);
    bfFreeImage(image);
    return status;
  }
  // The creator holds its new record exclusively, so that its release
  // gives the lock up like any other.
  buffer->heldLock = kLockExclusive;
  image->lockMode = kLockExclusive;
  return kBfFound;
}

const DbTypeInfo* bfLocalTypeInfo() {
  // One static object shared by all local images, so its address stays good for the whole run and
  // must not be freed.
  static const DbTypeInfo info{{0, 0, 0, 0}, " ", {}};
  return &info;
}

void bfNewRecord(BufferDesc* buffer, const uint8_t* bytes, int length, int keepUndo) {
  if (buffer->workTableBuffer) {
    msgn(kMsgWorkTableNew, {nameOf(buffer)});
    return;
  }
  if (!bytes) length = 1;
  picb* image = bfget(length, -1);
  if (!image) return;
  image->flags |= kImageChanged;
  // The local flag makes databaseImage false, so this image is neither locked nor updated in a
  // database.
  image->firstFlags |= kImageLocal | (keepUndo ? 0 : kImageNoUndo);
  image->database = static_cast<uint8_t>(buffer->database);
  // Set before bfLink, which copies the id into the buffer.
  bfNextTempRecid(&image->recordId);
  image->length = static_cast<int16_t>(length);
  image->data[length] = kRecLeadEnd;
  image->lockMode = kLockExclusive;
  image->typeInfo = bfLocalTypeInfo();
  bfLink(buffer, image, bfCurrentLevel());
  buffer->workTableBuffer = 0;
  if (buffer->status & kBufferVariableRecord) {
    image->typeflags |= 0x10;
    return;
  }
  if (bytes) {
    std::memcpy(image->data, bytes, static_cast<size_t>(length));
    image->data[length] = kRecLeadEnd;
    recConvertFields(image);
  }
}

int bfCreateObjectRecord(BufferDesc* buffer, int kind, int area, int* number) {
  if (buffer->workTableBuffer) {
    msgn(kMsgWorkTableObject, {nameOf(buffer)});
    return kBfNotFound;
  }
  // A single zero byte serves as the record until its number is known.
  static const uint8_t empty[1] = {0};
  if (bfCreateWithData(buffer, empty, 1, 0) != 0) {
    msgn(kMsgObjectRecord);
    return kBfNotFound;
  }
  // The number has to exist before the record is stored, because it becomes both the buffer's
  // table and the value of field 1.
  if (dbdStorageObjectCreate(buffer->database, area, kind ? kind : 6, number) != 0) return kBfStop;
  buffer->table = static_cast<int16_t>(*number);
  // The number is the record's field 1, in its stored form.
  uint8_t packed[8];
  // The encoder returns the end of what it wrote. The cell takes the value without its lead byte:
  // 3 bytes written give a cell length of 2, copied from packed + 1.
  const int length = static_cast<int>(recEncodeLong(packed, *number) - packed);
  std::vector<uint8_t> cellBytes(sizeof(ValueCell) + 8);
  auto* cell = reinterpret_cast<ValueCell*>(cellBytes.data());
  *cell = ValueCell{};
  cell->length = static_cast<int16_t>(length - 1);
  std::memcpy(cell->value, packed + 1, static_cast<size_t>(length - 1));
  recFieldUpdateInPlace(bfRecordBuffer(buffer), 1, cell, 0);
  picb* image = buffer->image;
  if (image && (image->flags & kImageCreatePending)) {
    buffer->requestImage = image;
    if (dbdRecordCreate(buffer->database, buffer) != 0) {
      msgn(kMsgObjectRecord);
      return kBfNotFound;
    }
    // Cleared once the record is stored, so the later write-back does not create it a second time.
    image->flags &= static_cast<uint8_t>(~kImageCreatePending);
    buffer->recordId = image->recordId;
  }
  return kBfFound;
}

// Removes the record from the database if it is there, then from every buffer that holds it, and
// leaves notes from which the delete can be undone.
int bfDelete(BufferDesc* buffer) {
  if (buffer->table < kVirtualTableBelow) {
    msgn(kMsgVirtualDelete);
    return kBfStop;
  }
  if (buffer->workTableBuffer) return rnWorkDelete(buffer) ? kBfNotFound : kBfFound;
  picb* image = buffer->image;
  if (!image) {
    msgn(kMsgNoRecordToDelete, {nameOf(buffer)});
    return kBfNotFound;
  }
  if (image->secondFlags & kImageBeforeCopy) {
    msgn(kMsgDeleteBeforeCopy, {nameOf(buffer)});
    return kBfInUse;
  }
  if (image->triggerCount) {
    msgn(kMsgDeleteInTrigger, {nameOf(buffer)});
    condSetBit10();
    return kBfInUse;
  }
  // A record still waiting to be created is not in the database yet, so the checks and the delete
  // call are skipped and just its image is dropped.
  if (!(image->flags & kImageCreatePending)) {
    // The schema cache vets the delete of a meta-schema record.
    if (buffer->table < 0) {
      if (const int status = scMetaRemoveCheck(bfRecordBuffer(buffer)); status != 0)
        return status == kBfStop ? kBfStop : kBfAmbiguous;
    }
    if (image->lockMode == 0 && !(buffer->scopeFlags & kBufferBound)) {
      msgn(kMsgDeleteUnlocked, {nameOf(buffer)});
      return kBfNotFound;
    }
    const TableCacheEntry* entry = entryOf(buffer);
    // bfCreate copies the template for each new record, so it can be deleted only with template
    // access.
    if (!(buffer->status & kBufferTemplateAccess) && entry && buffer->recordId == entry->templateRecid) {
      msgn(kMsgTemplateDelete, {nameOf(buffer)});
      condSetBit10();
      return kBfStop;
    }
    int status = 0;
    // The before-image notes below need every field, so a partial image is first read whole under
    // an exclusive lock. The refresh exchanges the image.
    if (image->firstFlags & kImagePartial) {
      status = bfrfsh(&image, kLockExclusive);
      image = buffer->image;
    }
    if (status == 0) {
      buffer->requestImage = image;
      status = dbdRecordDelete(buffer->database, buffer);
    }
    if (status == kBfInUse) return kBfInUse;
    if (status == -1) return kBfNotFound;
    if (status == kBfStop) return kBfStop;
    if (status != 0) msgn(kMsgDeleteFailed);
  }
  // Each holder is noted before its image pointer is cleared, because the note reads the record
  // through it. The next holder is saved first, since the link is cleared as well.
  for (BufferDesc* holder = firstHolder(image); holder;) {
    BufferDesc* next = holder->nextHolder;
    rnNoteBeforeImage(kNoteSaveRecord, holder);
    holder->image = nullptr;
    holder->recordId = 0;
    holder->nextHolder = nullptr;
    holder = next;
  }
  image->holder = nullptr;
  // The paired image is written out before the deleted one is freed.
  if (image->paired) {
    g_notes.push_back({kNoteWriteBuffer, image->paired->recordId, 0, 0});
    lbiWriteBuffer(image->paired);
  }
  g_notes.push_back({kNoteDelete, image->recordId, 0, 0});
  lbiNoteDelete(image);
  bfFreeImage(image);
  return kBfFound;
}

// Stores what is pending for the buffer's record: checks first, then the create, then the update.
// On failure the record is detached without being stored, so callers find the buffer empty.
int bfWriteBack(BufferDesc* buffer) {
  buffer->findStatus = 0;
  picb* image = buffer->image;
  if (!image) return 0;
  if (buffer->recordId && (image->flags & (kImagePendingWrite | kImageChanged)) && bfPreWriteCheck(buffer)) {
    bfDetachAndFree(buffer);
    return kBfInUse;
  }
  if (image->flags & kImageCreatePending) {
    buffer->requestImage = image;
    if (const int status = dbdRecordCreate(buffer->database, buffer); status != 0) {
      bfDetachAndFree(buffer);
      return status;
    }
    // The create must run once; afterwards the buffer takes over the record's id, which was
    // temporary until now.
    image->flags &= static_cast<uint8_t>(~kImageCreatePending);
    buffer->recordId = image->recordId;
  }
  if (!databaseImage(image)) return 0;
  // Only the last holder writes the update. With two buffers on one image, the first release
  // writes nothing and the second sends the changes of both.
  if (firstHolder(image) == buffer && !buffer->nextHolder && (image->flags & kImagePendingWrite)) {
    buffer->requestImage = image;
    if (const int status = dbdRecordUpdate(buffer->database, buffer); status != 0) {
      if (status != kBfStop) msgn(kMsgUpdateFailed, {status});
      bfDetachAndFree(buffer);
      return status;
    }
    if (image->paired) {
      g_notes.push_back({kNoteWriteBuffer, image->paired->recordId, 0, 0});
      lbiWriteBuffer(image->paired);
    }
  }
  rnNoteBeforeImage(kNoteSaveRecord, buffer);
  return 0;
}

// Gives up an image's lock while it still has holders, provided that none of them wants it and
// there is no transaction, bound first holder or startup option to keep it.
void bfReleaseLock(picb* image) {
  BufferDesc* first = firstHolder(image);
  if (!first || tmState() != kNoTransaction || !databaseImage(image) || (first->scopeFlags & kBufferBound) ||
      image->lockMode == 0 || drargsHas(StartupKey::BufferReleaseLocks))
    return;
  // One holder with a lock of its own is enough to keep it: with held locks of 0 and share, the
  // image stays locked.
  for (BufferDesc* h = first; h; h = h->nextHolder)
    if (h->heldLock > 0) return;
  bfImageUnlock(image);
  image->lockMode = 0;
}

int bfRelease(BufferDesc* buffer) {
  buffer->findStatus = 0;
  if (!buffer->image) return 0;
  if (buffer->workTableBuffer) return rnWorkRelease(buffer);
  if (buffer->busyCount) {
    msgn(kMsgReleaseInTrigger, {nameOf(buffer)});
    // The record is let go without a write, since a trigger is still using the buffer.
    bfDetachAndFree(buffer);
    return kBfInUse;
  }
  // No WRITE trigger is due yet, so a record waiting for one is written
  // back like any other.
  if (const int status = bfWriteBack(buffer)) return status;
  picb* image = buffer->image;
  // Has to be read before the detach, which takes the buffer out of the chain.
  const bool wasFirst = firstHolder(image) == buffer;
  bfDetach(buffer);
  if (databaseImage(image)) {
    // The buffer no longer points at the image, so the call is given it through requestImage.
    buffer->requestImage = image;
    dbdBufferClearChanges(buffer->database, buffer, 0, wasFirst ? 1 : 0);
  }
  // The last holder gives up the lock unless a transaction or -brl keeps it.
  if (!image->holder && image->lockMode) {
    if (databaseImage(image) && tmState() == kNoTransaction && buffer->table >= kVirtualTableBelow &&
        !drargsHas(StartupKey::BufferReleaseLocks)) {
      bfImageUnlock(image);
      image->lockMode = 0;
    }
  } else {
    // Other holders remain, and their own held locks decide.
    bfReleaseLock(image);
  }
  bfReleaseIfUnused(image);
  return 0;
}

int bfReleaseByTable(int table, int database) {
  for (picb* image = bfImageList; image; image = image->next) {
    BufferDesc* holder = firstHolder(image);
    if (!(image->flags & kImageChanged) || !holder || !(holder->scopeFlags & kBufferBound) ||
        holder->table != table || holder->database != database)
      continue;
    image->flags &= static_cast<uint8_t>(~kImageChanged);
    if (bfPreWriteCheck(holder) != 0) {
      // The release can free the image the loop stands on, so the function returns without going
      // to the next one.
      bfRelease(holder);
      return 1;
    }
  }
  return 0;
}

// Writes an image whatever the number of its holders, unlike bfWriteBack, which leaves the update
// to the last one. The buffers stay linked.
int bfFlushRecord(picb* image) {
  BufferDesc spare;
  BufferDesc* speaker = speakerFor(image, &spare);
  if (image->flags & kImageCreatePending) {
    if (const int status = dbdRecordCreate(image->database, speaker); status != 0) return status;
    image->flags &= static_cast<uint8_t>(~kImageCreatePending);
  }
  const int status = dbdRecordUpdate(image->database, speaker);
  if (status == 0 || status == kBfStop) return status;
  // For this one database type, status 1 is passed on without a message.
  if (status == 1) {
    const DbSlot* slot = dbSlotAt(image->database);
    if (slot && slot->type && slot->type == dbtypeFind("AS400")) return 1;
  }
  msgn(kMsgUpdateFailed, {status});
  return status;
}

int bfFlushTable(int table, int database, int force) {
  // Outside a transaction nothing is flushed unless the caller forces it.
  if (tmState() == kNoTransaction && !force) return 0;
  for (picb* image = bfImageList; image; image = image->next) {
    if (!(image->flags & kImagePendingWrite) || !databaseImage(image) || !image->holder ||
        image->database != database)
      continue;
    const int number = bfImageTable(image);
    // A negative table means every table numbered 0 or higher: with -1, table 5 is written and
    // table -3 is passed over. Otherwise only the exact number matches.
    if (table < 0 ? number >= 0 : number != table) continue;
    // The first failure ends the flush; images written before it stay written.
    if (const int status = bfFlushRecord(image)) return status;
  }
  return 0;
}

int rnProcHandleValue() { return g_procHandle; }
int rnProcStatusValue() { return g_procStatus; }
int rnSetProcHandle(int value) {
  g_procHandle = value;
  return 0;
}
int rnSetProcStatus(int value) {
  g_procStatus = value;
  return 0;
}
