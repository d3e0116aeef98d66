/*
 * Keeps a session's local undo file and plays it back to roll back a transaction level. The
 * writers append entries at the current level's lbiPosition, each with its parts first and a
 * fixed-size descriptor last. lbiRollback reads from that end down to the previous level's
 * position, newest entry first, and LbiUndo handles each by kind, on the images in bfImageList or
 * through the database dispatcher. lbiUndo works on the images alone and reads no entries.
 * Buffers, work tables and table entries stand in the file as registry numbers, and
 * g_lbiRollingBack keeps the writers quiet during both.
 */
#include "devevoza/runtime/local_bi.h"

#include <unistd.h>

#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/record_pool.h"
#include "devevoza/runtime/work_tables.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/temp_file.h"

// The blocks some entries carry before their descriptor.
struct LbiBufferBlock {
  uint32_t buffer;
  int32_t createar;
  int32_t bufferLevel;
  int32_t imageLevel;
  int16_t lockMode;
  uint8_t reserved[2];
  uint32_t heldLock;
  uint8_t state;
  uint8_t reserved2[3];
};
// The blocks go to the file as raw bytes of their sizeof, so writer and reader both depend on this
// exact layout: four 4-byte fields, 2 + 2, 4, then 1 + 3 make 28.
static_assert(sizeof(LbiBufferBlock) == 28);

struct LbiDeleteBlock {
  // The image's localBiPosition when it was deleted. With 0, the record bytes in the entry are
  // also the ones to store again.
  int32_t biPosition;
  int32_t createar;
  uint8_t reserved[4];
  int32_t levelStamp;
  uint8_t state;
  uint8_t reserved2[3];
};
static_assert(sizeof(LbiDeleteBlock) == 20);

struct LbiWorkBlock {
  uint32_t workTable;
  // Recid of the record that stood before this one in the work table, or 0 when there was none.
  int32_t previousRecid;
  int32_t createar;
  int32_t levelStamp;
};
static_assert(sizeof(LbiWorkBlock) == 16);

struct LbiCopyBlock {
  int32_t createar;
  int32_t biPosition;
  int32_t recordId;
};
static_assert(sizeof(LbiCopyBlock) == 12);

// Kinds 4 and 12 carry an i32 and 4 reserved bytes after their locator.
struct LbiNumberBlock {
  // In a create entry this is the temporary recid the record had before it was stored; in a
  // record-update entry it is the before-image position, 0 when there was none.
  int32_t value;
  uint8_t reserved[4];
};
static_assert(sizeof(LbiNumberBlock) == 8);

namespace {

int g_lbiFd = -1;
char g_lbiName[16];
bool g_lbiRollingBack = false;
// Cleared at the start of each lbiRollback, so it speaks of the latest rollback only.
bool g_lbiFailed = false;
struct LbiRegistered {
  void* object;
  LbiObjectSort sort;
};
std::vector<LbiRegistered> g_lbiObjects;  // registry number - 1 -> object
std::unordered_map<void*, uint32_t> g_lbiNumbers;

TransLevel* lbiLevel() {
  return tmStack.entries && tmStack.current > 0 ? &tmStack.entries[tmStack.current] : nullptr;
}

bool lbiLocal(const picb* image) { return (image->firstFlags & (kImageWorkTable | kImageLocal)) != 0; }

const TableCacheEntry* lbiTableOf(const picb* image) { return image->tableEntry; }

bool lbiNoUndoTable(const picb* image) {
  const TableCacheEntry* entry = lbiTableOf(image);
  return entry && (entry->flags & kTableNoUndoFlag);
}

bool lbiDevevoza(int database) { return dbSlotIsDevevoza(database) != 0; }

// At the transaction level of a DEVEVOZA database its own log undoes the
// whole transaction.
bool lbiLeftToDatabase(int database) { return tmState() == kAtTransaction && lbiDevevoza(database); }

// The rollback test matters because putting records back can pass through the writers again, and
// new entries would then land in the level that is being read.
bool lbiWriting() { return !g_lbiRollingBack && tmState() != kNoTransaction && lbiLevel(); }

bool lbiEnsureOpen() {
  if (g_lbiFd >= 0) return true;
  return lbiOpen() == 0;
}

// An entry being built: its parts in file order, then the descriptor.
class LbiEntry {
 public:
  template <typename T>
  void put(const T& value) {
    bytes(&value, sizeof value);
  }
  void bytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    data_.insert(data_.end(), p, p + n);
  }
  void record(const picb* image) {
    // The length follows the bytes because entries are read backwards: the reader meets the u16
    // first and learns from it how far to step back.
    bytes(image->data, static_cast<size_t>(image->length));
    put(static_cast<uint16_t>(image->length));
  }
  size_t size() const { return data_.size(); }
  // Appends the entry at the level's end: the file position it started at,
  // or -1 when it could not be written.
  int64_t write(const LbiDescriptor& descriptor) {
    // The descriptor joins data_, so an LbiEntry can be written only once. It goes last because it
    // is the first thing the reader takes.
    put(descriptor);
    TransLevel* level = lbiLevel();
    if (!level || !lbiEnsureOpen()) return -1;
    const int64_t at = level->lbiPosition;
    size_t done = 0;
    while (done < data_.size()) {
      const ssize_t n = pwrite(g_lbiFd, data_.data() + done, data_.size() - done, at + static_cast<off_t>(done));
      if (n <= 0) return -1;
      done += static_cast<size_t>(n);
    }
    // Moves only when the last byte is written. After a failed write the next entry starts at the
    // same position and covers whatever was left there.
    level->lbiPosition = static_cast<int32_t>(at + static_cast<int64_t>(data_.size()));
    return at;
  }

 private:
  std::vector<uint8_t> data_;
};

LbiDescriptor lbiDescribe(uint8_t kind, const picb* image, bool withReference) {
  LbiDescriptor d{};
  d.kind = kind;
  // Must be the flags at the time of writing: the reader decides from them which locator parts the
  // entry holds. The state field stays 0 unless the writer sets it afterwards.
  d.recordFlags = image->flags;
  d.database = image->database;
  // Table 0 stands for an image without a table entry, and lbiFindImage then leaves the table out
  // of its comparison.
  d.table = static_cast<int16_t>(image->tableEntry ? bfImageTable(image) : 0);
  d.recordId = static_cast<int32_t>(image->recordId);
  if (withReference && image->tableEntry) d.reference = lbiRegister(image->tableEntry, kLbiTableEntry);
  return d;
}

// The locator part. Records are found again by RECID: the record-image log
// and keyed locators are not kept by the types this runtime drives, so a
// logged record writes position 0 and a keyed one an empty locator.
void lbiPutLocator(LbiEntry& entry, const picb* image) {
  if (image->flags & kImageLogged) entry.put(int32_t{0});
  if (image->flags & kImageKeyed) entry.put(uint16_t{0});
}

// ---- Reading backwards -----------------------------------------------------

// Reads an entry's parts from its end towards its start; nothing is read
// below the level's start or outside the file.
class LbiReader {
 public:
  LbiReader(int64_t position, int64_t floor) : position_(position), floor_(floor) {}
  int64_t position() const { return position_; }
  // Steps back over n bytes and hands them out in file order. With position 1000 and floor 400,
  // taking a 28-byte block reads 972 to 999 and leaves the position at 972. On failure the
  // position does not move.
  bool take(void* out, int64_t n) {
    if (n < 0 || position_ - n < floor_) return false;
    if (!readAt(position_ - n, out, n)) return false;
    position_ -= n;
    return true;
  }
  template <typename T>
  bool take(T* out) {
    return take(out, static_cast<int64_t>(sizeof *out));
  }
  bool skip(int64_t n) {
    if (n < 0 || position_ - n < floor_) return false;
    position_ -= n;
    return true;
  }
  // A record: its u16 length, then its bytes.
  bool record(std::vector<uint8_t>* out) {
    uint16_t length = 0;
    if (!take(&length)) return false;
    out->resize(length);
    return take(out->data(), length);
  }
  // The locator's parts come in the opposite order to lbiPutLocator: the key length was written
  // last, so it is taken first.
  bool locator(const LbiDescriptor& d) {
    if (d.recordFlags & kImageKeyed) {
      uint16_t length = 0;
      if (!take(&length) || !skip(length)) return false;
    }
    if (d.recordFlags & kImageLogged) {
      int32_t logPosition = 0;
      if (!take(&logPosition)) return false;
    }
    return true;
  }
  // Has no floor, unlike take. lbiRecordAt needs that, since a before-image may lie among the
  // entries of an outer level.
  static bool readAt(int64_t at, void* out, int64_t n) {
    if (g_lbiFd < 0 || at < 0) return false;
    auto* p = static_cast<uint8_t*>(out);
    int64_t done = 0;
    while (done < n) {
      const ssize_t got = pread(g_lbiFd, p + done, static_cast<size_t>(n - done), at + done);
      if (got <= 0) return false;
      done += got;
    }
    return true;
  }

 private:
  int64_t position_;
  int64_t floor_;
};

// The record whose bytes end at a before-image position (its u16 length
// follows them there).
bool lbiRecordAt(int64_t biPosition, std::vector<uint8_t>* out) {
  uint16_t length = 0;
  // Length is still 0 in this first comparison, so it turns away negative positions. For a 50-byte
  // record with biPosition 1050, the u16 is read at 1050 and the bytes from 1000 to 1049.
  if (biPosition < length || !LbiReader::readAt(biPosition, &length, sizeof length)) return false;
  if (biPosition < length) return false;
  out->resize(length);
  return LbiReader::readAt(biPosition - length, out->data(), length);
}

// The image of the descriptor's record in the session list (old copies apart).
picb* lbiFindImage(const LbiDescriptor& d, bool local) {
  for (picb* image = bfImageList; image; image = image->next) {
    // Recid alone is not enough: local and database images are kept apart, and database images
    // must also agree on the database. The table is compared only when both sides have one.
    if (image->recordId != d.recordId || lbiLocal(image) != local) continue;
    if (image->secondFlags & kImageBeforeCopy) continue;
    if (!local && image->database != d.database) continue;
    if (d.table && image->tableEntry && bfImageTable(image) != d.table) continue;
    return image;
  }
  return nullptr;
}

// Gives an image the record bytes, growing its data block as needed.
bool lbiSetBytes(picb* image, const std::vector<uint8_t>& bytes) {
  const int length = static_cast<int>(bytes.size());
  // One byte more than the record is needed for the kRecLeadEnd mark, which sits behind the bytes
  // and is not counted in length. This is also why the callers ask bfget for size + 1: a 60-byte
  // record gets 61.
  if (bfCapacity(image) < length + 1 && !picbGrow(image, length + 1 - image->length)) return false;
  if (length) std::memcpy(image->data, bytes.data(), bytes.size());
  image->data[length] = kRecLeadEnd;
  image->length = static_cast<int16_t>(length);
  return true;
}

// Ends only because bfDetach takes the buffer off the image's holder list, so the head must be
// read anew each time round.
void lbiDetachAll(picb* image) {
  while (image->holder) bfDetach(bfDesc(image->holder));
}

// A buffer that speaks to the image's database about it.
BufferDesc lbiSpeaker(picb* image, int database, int table) {
  // Sets the image fields directly instead of calling bfLink, so this short-lived buffer never
  // enters the image's holder list and need not be detached.
  BufferDesc spare;
  bfInitBuffer(&spare, table, nullptr, database);
  spare.requestImage = image;
  spare.image = image;
  spare.recordId = image->recordId;
  spare.tableEntry = image->tableEntry;
  return spare;
}

// ---- Undo by kind ---------------------------------------------------------------

struct LbiUndo {
  LbiReader& in;
  const LbiDescriptor& d;
  int32_t level;  // the level being undone
  bool damaged = false;

  bool fail() {
    damaged = true;
    return false;
  }

  // A registry number that must name something.
  // A registry number of the sort: the object, or null when it is gone
  // since (the entry has nothing left to undo). A number never given out,
  // or given to another sort, is damage.
  template <typename T>
  bool named(uint32_t number, LbiObjectSort sort, T** out) {
    *out = nullptr;
    // A forgotten object keeps its slot and sort, so it passes this test and comes out as null;
    // the callers then treat the entry as having nothing to undo.
    if (number < 1 || number > g_lbiObjects.size() || g_lbiObjects[number - 1].sort != sort) return fail();
    *out = static_cast<T*>(g_lbiObjects[number - 1].object);
    return true;
  }

  // Null when the entry was written without a reference or the table entry has been forgotten
  // since.
  TableCacheEntry* tableEntry() { return static_cast<TableCacheEntry*>(lbiRegistered(d.reference, kLbiTableEntry)); }

  bool saveRecord(bool local) {
    LbiBufferBlock block{};
    if (!in.take(&block)) return fail();
    if (!local && !in.locator(d)) return fail();
    BufferDesc* buffer = nullptr;
    if (!named(block.buffer, kLbiBuffer, &buffer)) return false;
    // A record or buffer link made in the undone level had no state before it. When level 2 is
    // undone, an entry with createar 1 and bufferLevel 2 is passed over.
    if (!buffer || block.createar >= level || block.bufferLevel >= level) return true;
    if (local) {
      if (buffer->image) {
        msgn(kMsgLbiBufferHolds);
        return true;
      }
      picb* image = lbiFindImage(d, true);
      if (!image) return true;
      // The link gets its old level stamp back, so undoing an outer level later still judges it by
      // when it was really made.
      bfLink(buffer, image, block.bufferLevel);
      if (buffer->workTable) buffer->workRecord = image;
      image->levelStamp = block.imageLevel;
      image->flags = static_cast<uint8_t>((image->flags & ~kImagePendingWrite) | (d.recordFlags & kImagePendingWrite));
      return true;
    }
    picb* image = lbiFindImage(d, false);
    if (!image) {
      uint32_t lock = static_cast<uint32_t>(block.lockMode);
      // The database's own log undoes the change here, so the record is no longer this
      // transaction's to write and SHARE is enough.
      if (lbiLeftToDatabase(d.database) && lock == kLockExclusive) lock = kLockShare;
      const int status = bfFetch(buffer, lock, d.recordId, &image, nullptr);
      if (status != 0 || !image) {
        if (status != kBfStop) msgn(kMsgLbiRefetch, {d.recordId});
        return true;
      }
      if (image->flags & kImageCreatePending) msgn(kMsgLbiRecreatePending);
      image->flags = d.recordFlags;
      image->createar = block.createar;
      image->recordId = d.recordId;
    }
    if (buffer->image != image) {
      // The buffer may have moved on to another record during the level, and it has to leave that
      // one before it can be linked here.
      bfDetach(buffer);
      bfLink(buffer, image, block.bufferLevel);
    }
    buffer->heldLock = block.heldLock;
    bfMarkIndexes(image, 0);
    // Undone by the database itself, the record has no change of ours left to write, so the
    // pending marks go. Otherwise the image takes back its older stamp, which lets a new change at
    // this level save a before-image again.
    if (lbiLeftToDatabase(d.database)) {
      image->flags &= static_cast<uint8_t>(~(kImagePendingWrite | kImageCompacted));
    } else {
      image->levelStamp = block.imageLevel;
    }
    return true;
  }

  bool key(bool created) {
    uint16_t length = 0;
    if (!in.take(&length) || length < kLbiKeyHeader) return fail();
    std::vector<uint8_t> item(length);
    if (!in.take(item.data(), length)) return fail();
    // Tested only after the key is taken, so that the reader has passed the whole entry even when
    // there is nothing to do.
    if (lbiLeftToDatabase(d.database)) return true;
    picb* image = lbiFindImage(d, false);
    picb scratch{};
    scratch.recordId = d.recordId;
    BufferDesc speaker = lbiSpeaker(image ? image : &scratch, d.database, d.table);
    int16_t index = 0;
    std::memcpy(&index, item.data() + 8, sizeof index);
    // Each action is undone by its opposite: a created key is deleted, and a deleted one is
    // created from the saved bytes.
    if (created) {
      const int status = dbdKeyDelete(d.database, &speaker, item.data());
      if (status != 0 && status != kBfStop) msgn(kMsgLbiKeyDelete, {index, d.recordId});
    } else if (dbdKeyCreate(d.database, &speaker, item.data()) != 0) {
      msgn(kMsgLbiKeyCreate);
    }
    return true;
  }

  bool create() {
    LbiNumberBlock temp{};
    if (!in.take(&temp) || !in.locator(d)) return fail();
    picb* image = lbiFindImage(d, false);
    // Asks for the state at the time of the undo, not of the writing. Only at the transaction
    // level of a DEVEVOZA database is the stored record left to the database's own log.
    if (tmState() == kInSubTransaction || !lbiDevevoza(d.database)) {
      picb scratch{};
      scratch.recordId = d.recordId;
      scratch.tableEntry = tableEntry();
      BufferDesc speaker = lbiSpeaker(image ? image : &scratch, d.database, d.table);
      const int status = dbdRecordDelete(d.database, &speaker);
      if (status != 0 && status != kBfStop) msgn(kMsgLbiRecordDelete, {status});
    }
    if (!image) return true;
    image->localBiPosition = 0;
    image->flags = static_cast<uint8_t>(d.recordFlags & ~kImageFieldList);
    image->lockMode = 0;
    image->secondFlags = static_cast<uint8_t>(
        (image->secondFlags & ~(kImageLocatorRestored | kImageStoredSinceChange | kImageWritePending)) |
        (d.state & kImageWritePending));
    // The record is unstored again, so the image and each buffer on it go back to the temporary
    // recid. If temporary recid 7 was stored as 812, the entry is found by 812 and everything
    // returns to 7.
    image->recordId = temp.value;
    for (BufferDesc* holder = bfDesc(image->holder); holder; holder = holder->nextHolder)
      holder->recordId = temp.value;
    return true;
  }

  bool remove(bool local) {
    if (local) {
      LbiWorkBlock block{};
      std::vector<uint8_t> bytes;
      if (!in.take(&block) || !in.record(&bytes)) return fail();
      void* table = nullptr;
      if (!named(block.workTable, kLbiWorkTable, &table)) return false;
      if (!table || block.createar >= level) return true;
      // The deleted image is gone, so a new one is built from the saved bytes. No buffer is linked
      // to it here; that is the work of the save entries.
      picb* image = bfget(static_cast<int>(bytes.size()) + 1, block.createar);
      if (!image || !lbiSetBytes(image, bytes)) return true;
      image->recordId = d.recordId;
      image->database = d.database;
      image->flags = d.recordFlags;
      image->levelStamp = block.levelStamp;
      image->tableEntry = tableEntry();
      image->typeInfo = bfLocalTypeInfo();
      rnWorkMark(image, table);
      // Needs the previous record to be in the table already. Reading newest first gives that,
      // because a neighbour deleted later is put back earlier.
      rnWorkInsertAfter(image, rnWorkRecordOf(table, block.previousRecid), table);
      return true;
    }
    LbiDeleteBlock block{};
    std::vector<uint8_t> bytes;
    if (!in.take(&block) || !in.locator(d) || !in.record(&bytes)) return fail();
    if (lbiLeftToDatabase(d.database)) return true;
    const bool wasPending = d.recordFlags & kImageCreatePending;
    // Never stored and created within the undone level, so neither the database nor the session
    // had this record before.
    if (wasPending && block.createar >= level) return true;
    picb* image = bfget(static_cast<int>(bytes.size()) + 1, block.createar);
    if (!image) return true;
    std::vector<uint8_t> stored = bytes;
    // Two versions can matter: the one the database held and the one in the image with changes not
    // yet written. If the database held A and the image B when it was deleted, A is written first
    // and B is put in the image further down.
    if (block.biPosition && !lbiRecordAt(block.biPosition, &stored)) stored = bytes;
    if (!lbiSetBytes(image, stored)) {
      bfFreeImage(image);
      return true;
    }
    image->recordId = d.recordId;
    image->database = d.database;
    image->tableEntry = tableEntry();
    image->flags = d.recordFlags;
    if (!wasPending) {
      BufferDesc speaker = lbiSpeaker(image, d.database, d.table);
      const int status = dbdRecordWrite(d.database, &speaker);
      if (status != 0 && status != kBfStop) {
        msgn(kMsgLbiRecordWrite, {d.recordId});
        bfFreeImage(image);
        return true;
      }
      // The image itself belongs to the undone level, so it was needed only to carry the record to
      // the database.
      if (block.createar >= level) {
        bfImageUnlock(image);
        bfFreeImage(image);
        return true;
      }
    }
    lbiSetBytes(image, bytes);
    image->createar = block.createar;
    image->localBiPosition = block.biPosition;
    image->levelStamp = block.levelStamp;
    image->lockMode = kLockExclusive;
    // Without a before-image the bytes just stored and those in the image are the same, so nothing
    // is left to write.
    if (!block.biPosition && !wasPending) {
      image->flags = static_cast<uint8_t>((image->flags | kImageCompacted) & ~kImagePendingWrite);
    }
    image->secondFlags |= static_cast<uint8_t>(block.state & (kImageLocatorRestored | kImageWritePending));
    return true;
  }

  bool fieldUpdate(bool local) {
    int32_t stamp = 0;
    std::vector<uint8_t> bytes;
    if (!in.take(&stamp) || !in.record(&bytes)) return fail();
    if (!local && lbiLeftToDatabase(d.database)) return true;
    picb* image = lbiFindImage(d, local);
    if (!image) return true;
    if (!lbiSetBytes(image, bytes)) return true;
    // The saved stamp lies below the undone level, so the next change at that level writes a fresh
    // before-image.
    image->levelStamp = stamp;
    if (local) {
      image->flags = static_cast<uint8_t>((image->flags & ~kImagePendingWrite) | (d.recordFlags & kImagePendingWrite));
      return true;
    }
    image->flags = static_cast<uint8_t>(d.recordFlags & ~kImageFieldList);
    image->secondFlags = static_cast<uint8_t>((image->secondFlags & ~kImageWritePending) | (d.state & kImageWritePending));
    // recordUpdate sets this flag when it had no before-image to store, so the database still
    // holds the later bytes. The older ones put back here must therefore be marked for writing.
    if (image->secondFlags & kImageStoredSinceChange) image->flags |= kImagePendingWrite | kImageCompacted;
    // With no change pending, the image equals the stored record and an old before-image position
    // would mislead the next store.
    if (!(image->flags & kImagePendingWrite)) image->localBiPosition = 0;
    // No write was pending when the entry was made, so the paired copy came later and goes too,
    // unless a buffer holds it. Both links are cut first, so that neither image points to a freed
    // one.
    if (!(d.state & kImageWritePending) && image->paired && !image->paired->holder) {
      picb* copy = image->paired;
      image->paired = nullptr;
      copy->paired = nullptr;
      bfFreeImage(copy);
    }
    return true;
  }

  bool localCreate() {
    picb* image = lbiFindImage(d, true);
    if (!image) return true;
    // Taken out of the work table and away from its buffers before it is freed, or both would keep
    // pointers to it.
    if (image->workTable) rnWorkUnlink(image);
    lbiDetachAll(image);
    bfFreeImage(image);
    return true;
  }

  bool recordUpdate() {
    LbiNumberBlock bi{};
    if (!in.take(&bi) || !in.locator(d)) return fail();
    if (lbiLeftToDatabase(d.database)) return true;
    picb* image = lbiFindImage(d, false);
    if (bi.value) {
      std::vector<uint8_t> old;
      if (!lbiRecordAt(bi.value, &old)) return fail();
      // The old bytes go to the database in an image of their own, because the session's image may
      // hold newer bytes that older entries have still to put back.
      picb* loaded = bfget(static_cast<int>(old.size()) + 1, level);
      if (loaded && lbiSetBytes(loaded, old)) {
        loaded->recordId = d.recordId;
        loaded->database = d.database;
        loaded->tableEntry = tableEntry();
        BufferDesc speaker = lbiSpeaker(loaded, d.database, d.table);
        const int status = dbdRecordUpdate(d.database, &speaker);
        if (status != 0 && status != kBfStop) msgn(kMsgLbiRecordUpdate, {status});
        // With no session image of the record, nothing is left that needs its lock.
        if (!image) bfImageUnlock(loaded);
      }
      if (loaded) bfFreeImage(loaded);
      if (image) {
        image->flags = d.recordFlags;
        image->secondFlags = static_cast<uint8_t>(
            (image->secondFlags & ~(kImageStoredSinceChange | kImageWritePending)) | (d.state & kImageWritePending));
        image->localBiPosition = bi.value;
      }
    } else if (image) {
      // No before-image to store from: the pending marks stay, and kImageStoredSinceChange tells
      // an older fieldUpdate entry that the bytes it restores must be written again.
      const uint8_t keep = image->flags & (kImagePendingWrite | kImageCompacted);
      image->flags = static_cast<uint8_t>(keep | (d.recordFlags & ~(kImagePendingWrite | kImageCompacted)));
      image->secondFlags |= kImageStoredSinceChange;
      if (!image->paired) image->secondFlags &= static_cast<uint8_t>(~kImageWritePending);
      image->localBiPosition = 0;
    }
    return true;
  }

  bool oldCopy() {
    LbiCopyBlock block{};
    if (!in.take(&block)) return fail();
    std::vector<uint8_t> bytes;
    // The bytes are in the entry only when the copy had no before-image position; otherwise they
    // are read from that place in the file.
    if (block.biPosition == 0 && !in.record(&bytes)) return fail();
    if (block.biPosition && !lbiRecordAt(block.biPosition, &bytes)) return fail();
    if (block.createar >= level) return true;
    // The descriptor's recid is the copy's own, so the owning record is looked up by the recid in
    // the block.
    LbiDescriptor owner = d;
    owner.recordId = block.recordId;
    picb* image = lbiFindImage(owner, false);
    if (!image || image->paired) return true;
    picb* copy = bfget(static_cast<int>(bytes.size()) + 1, block.createar);
    if (!copy) return true;
    if (!lbiSetBytes(copy, bytes)) {
      bfFreeImage(copy);
      return true;
    }
    copy->database = image->database;
    copy->tableEntry = image->tableEntry;
    copy->typeInfo = image->typeInfo;
    bfNextTempRecid(&copy->recordId);
    copy->secondFlags = kImageBeforeCopy | kImageNotReusable;
    copy->localBiPosition = block.biPosition;
    // The pairing runs both ways, and the code that frees a copy relies on clearing both ends.
    copy->paired = image;
    image->paired = copy;
    return true;
  }

  bool writePending() {
    if (lbiLeftToDatabase(d.database)) return true;
    picb* image = lbiFindImage(d, false);
    if (!image) return true;
    if (image->paired)
      image->secondFlags |= kImageWritePending;
    else
      image->secondFlags &= static_cast<uint8_t>(~kImageWritePending);
    return true;
  }

  // A database type's own entry: u16 length, then that many bytes before it.
  bool typeOwn() {
    // Nothing is undone here; the entry is only stepped over so that the ones before it can be
    // read.
    uint16_t length = 0;
    return (in.take(&length) && in.skip(length)) || fail();
  }

  // A handler must take every part of its entry before it returns true, even if it finds nothing
  // to do, because lbiRollback starts the next entry where the reader stands.
  bool run() {
    switch (d.kind) {
      case kLbiSaveRecord: return saveRecord(false);
      case kLbiSaveLocal: return saveRecord(true);
      case kLbiKeyCreate: return key(true);
      case kLbiKeyDelete: return key(false);
      case kLbiCreate: return create();
      case kLbiDelete: return remove(false);
      case kLbiLocalDelete: return remove(true);
      case kLbiFieldUpdate: return fieldUpdate(false);
      case kLbiLocalFieldUpdate: return fieldUpdate(true);
      case kLbiLocalCreate: return localCreate();
      case kLbiRecordUpdate: return recordUpdate();
      case kLbiOldCopy: return oldCopy();
      case kLbiWritePending: return writePending();
      default:
        if (d.kind >= kLbiTypeOwnFirst) return typeOwn();
        msgn(kMsgLbiUnknownKind, {static_cast<int>(d.kind)});
        return true;
    }
  }
};

// Frees what a rollback left behind: database images nothing holds or counts.
void lbiFreeUnheld() {
  // Gathered first, since freeing images while walking bfImageList would pull the next pointer
  // from under the loop.
  std::vector<picb*> unheld;
  for (picb* image = bfImageList; image; image = image->next)
    if (!image->holder && image->useCount == 0 && !lbiLocal(image) && !(image->secondFlags & kImageBeforeCopy))
      unheld.push_back(image);
  for (picb* image : unheld) {
    if (image->lockMode) bfImageUnlock(image);
    bfFreeImage(image);
  }
}

bool lbiVariableImage(const picb* image) {
  const BufferDesc* holder = bfDesc(image->holder);
  return holder && (holder->status & kBufferVariableRecord);
}

}  // namespace

// ---- The file ------------------------------------------------------------------

int lbiOpen() {
  if (g_lbiFd >= 0) return 0;
  // The name buffer is writable and set afresh on each open, and lbiClose hands the same buffer to
  // utTempClose.
  std::strcpy(g_lbiName, "lbiXXXXXX");
  g_lbiFd = utTempOpen(g_lbiName);
  return g_lbiFd >= 0 ? 0 : -1;
}

void lbiClose() {
  if (g_lbiFd >= 0) utTempClose(g_lbiFd, g_lbiName);
  g_lbiFd = -1;
  // The numbers have meaning only for entries in the closed file, so the registry starts again
  // from 1 with the next one.
  g_lbiObjects.clear();
  g_lbiNumbers.clear();
}

int lbiFileDescriptor() { return g_lbiFd; }
bool lbiRollbackFailed() { return g_lbiFailed; }

void lbiTruncate(int64_t position) {
  if (g_lbiFd >= 0 && position >= 0) (void)ftruncate(g_lbiFd, position);
  // The images' localBiPosition values are offsets into this file, so a cut concerns them too.
  // This call is made even when no file is open.
  bfForgetBiPositions(position);
}

uint32_t lbiRegister(void* object, LbiObjectSort sort) {
  if (!object) return 0;
  // An object keeps one number however often it is named, as long as the sort is the same. The
  // first object registered gets number 1, leaving 0 free for none.
  if (auto at = g_lbiNumbers.find(object); at != g_lbiNumbers.end() && g_lbiObjects[at->second - 1].sort == sort)
    return at->second;
  g_lbiObjects.push_back({object, sort});
  const auto number = static_cast<uint32_t>(g_lbiObjects.size());
  g_lbiNumbers[object] = number;
  return number;
}

void* lbiRegistered(uint32_t number, LbiObjectSort sort) {
  if (number < 1 || number > g_lbiObjects.size()) return nullptr;
  const LbiRegistered& entry = g_lbiObjects[number - 1];
  return entry.sort == sort ? entry.object : nullptr;
}

void lbiForget(void* object) {
  auto at = g_lbiNumbers.find(object);
  if (at == g_lbiNumbers.end()) return;
  // The slot is emptied but not removed, because later numbers are positions in the vector. An
  // object that later gets the same address receives a new number, so old entries cannot reach it.
  g_lbiObjects[at->second - 1].object = nullptr;
  g_lbiNumbers.erase(at);
}

// ---- Writers -------------------------------------------------------------------

void lbiSaveRecord(BufferDesc* buffer, picb* image) {
  if (!image || !lbiWriting() || lbiNoUndoTable(image) || (image->firstFlags & kImageNoUndo)) return;
  if (buffer->status & 0x30) return;
  const int32_t level = bfCurrentLevel();
  const bool local = lbiLocal(image);
  // A record created in this level has no earlier state to return to, nor has a local record's
  // buffer link made in it.
  if (image->createar >= level || (local && buffer->levelStamp >= level)) return;
  LbiEntry entry;
  if (!local) lbiPutLocator(entry, image);
  LbiBufferBlock block{};
  block.buffer = lbiRegister(buffer, kLbiBuffer);
  block.createar = image->createar;
  block.bufferLevel = buffer->levelStamp;
  block.imageLevel = image->levelStamp;
  block.lockMode = image->lockMode;
  block.heldLock = buffer->heldLock;
  block.state = image->secondFlags;
  entry.put(block);
  entry.write(lbiDescribe(local ? kLbiSaveLocal : kLbiSaveRecord, image, false));
}

void lbiNoteFieldUpdate(picb* image) {
  // Must run before the field changes, because the entry copies the image's bytes as they are now.
  if (!image || !lbiWriting() || lbiNoUndoTable(image) || (image->firstFlags & kImageNoUndo)) return;
  const int32_t level = bfCurrentLevel();
  const bool local = lbiLocal(image);
  // Undoing the level frees a local image created in it, so it needs no before-image.
  if (local && image->createar >= level) return;
  // Without write triggers the before-image is kept once per level.
  const bool undoneHere = local || tmState() == kInSubTransaction || !lbiDevevoza(image->database);
  // The stamp limits this to one entry per level. At level 2 an image stamped 1 is saved with that
  // 1 and then stamped 2, so further changes at level 2 write nothing.
  if (image->levelStamp < level && undoneHere) {
    LbiEntry entry;
    entry.record(image);
    // The bytes open the entry, so they end at its start plus their length, where the u16 follows.
    // An entry at 1000 with 50 bytes gives localBiPosition 1050, the form lbiRecordAt expects.
    const int64_t recordEnd = static_cast<int64_t>(image->length);
    entry.put(static_cast<int32_t>(image->levelStamp));
    LbiDescriptor d = lbiDescribe(local ? kLbiLocalFieldUpdate : kLbiFieldUpdate, image, true);
    d.state = image->secondFlags & kImageWritePending;
    const int64_t at = entry.write(d);
    // True only for the first change since the record was last stored, so the kept position shows
    // the bytes the database still has. With lbiMode 2 each new entry moves it.
    const bool fresh = !(image->flags & (kImageCreatePending | kImagePendingWrite));
    if (at >= 0 && !local && (drargs().lbiMode == 2 || (image->localBiPosition == 0 && fresh)))
      image->localBiPosition = at + recordEnd;
  }
  image->levelStamp = level;
  image->flags |= kImagePendingWrite;
}

void lbiNoteRecordUpdate(RecordBuffer* handle, int mode) {
  BufferDesc* buffer = bfDesc(handle);
  // A set requestImage goes before the buffer's current image, here and in lbiNoteCreate.
  picb* image = buffer->requestImage ? buffer->requestImage : buffer->image;
  if (!image || g_lbiRollingBack) return;
  if (image->flags & kImageCreatePending) {
    msgn(kMsgLbiCreatePending, {image->recordId});
    return;
  }
  if (!lbiWriting() || lbiNoUndoTable(image)) return;
  if (mode == 1 && (tmState() == kInSubTransaction || !lbiDevevoza(image->database))) {
    LbiEntry entry;
    lbiPutLocator(entry, image);
    // The position has to be saved now, as it is cleared at the end of this function.
    entry.put(LbiNumberBlock{static_cast<int32_t>(image->localBiPosition), {}});
    LbiDescriptor d = lbiDescribe(kLbiRecordUpdate, image, true);
    d.state = image->secondFlags;
    entry.write(d);
  }
  // Done for any mode: the image counts as stored, and clearing the position lets a later field
  // entry set a new one.
  image->flags = static_cast<uint8_t>((image->flags & ~kImagePendingWrite) | kImageCompacted);
  image->secondFlags &= static_cast<uint8_t>(~kImageStoredSinceChange);
  image->localBiPosition = 0;
}

void lbiNoteCreate(RecordBuffer* handle, int64_t tempRecid) {
  BufferDesc* buffer = bfDesc(handle);
  picb* image = buffer->requestImage ? buffer->requestImage : buffer->image;
  if (!image || !lbiWriting()) return;
  if (lbiLocal(image)) {
    // Carries no parts, only the descriptor: the recid in it is all that localCreate needs to find
    // the image.
    LbiEntry().write(lbiDescribe(kLbiLocalCreate, image, false));
    return;
  }
  if (lbiLeftToDatabase(image->database) || lbiNoUndoTable(image)) return;
  LbiEntry entry;
  lbiPutLocator(entry, image);
  entry.put(LbiNumberBlock{static_cast<int32_t>(tempRecid), {}});
  LbiDescriptor d = lbiDescribe(kLbiCreate, image, true);
  d.state = image->secondFlags & kImageWritePending;
  entry.write(d);
}

void lbiNoteDelete(picb* image) {
  // Must run while the image still has its bytes and its place in the work table, as both are
  // copied into the entry.
  if (!image || !lbiWriting() || lbiNoUndoTable(image) || (image->firstFlags & kImageNoUndo)) return;
  const bool local = lbiLocal(image);
  if (!local && lbiLeftToDatabase(image->database)) return;
  LbiEntry entry;
  entry.record(image);
  if (local) {
    LbiWorkBlock block{};
    block.workTable = lbiRegister(image->workTable, kLbiWorkTable);
    block.previousRecid = image->workPrevious ? static_cast<int32_t>(image->workPrevious->recordId) : 0;
    block.createar = image->createar;
    block.levelStamp = image->levelStamp;
    entry.put(block);
  } else {
    lbiPutLocator(entry, image);
    LbiDeleteBlock block{};
    block.biPosition = static_cast<int32_t>(image->localBiPosition);
    block.createar = image->createar;
    block.levelStamp = image->levelStamp;
    block.state = image->secondFlags;
    entry.put(block);
  }
  entry.write(lbiDescribe(local ? kLbiLocalDelete : kLbiDelete, image, true));
}

void lbiWriteBuffer(picb* copy) {
  if (!copy || !lbiWriting()) return;
  LbiEntry entry;
  // With a before-image position the bytes are already in the file, so the entry carries the
  // position alone.
  if (copy->localBiPosition == 0) entry.record(copy);
  LbiCopyBlock block{};
  block.createar = copy->createar;
  block.biPosition = static_cast<int32_t>(copy->localBiPosition);
  block.recordId = copy->paired ? static_cast<int32_t>(copy->paired->recordId) : 0;
  entry.put(block);
  entry.write(lbiDescribe(kLbiOldCopy, copy, true));
}

void lbiNoteWritePending(picb* image) {
  if (!image || !lbiWriting()) return;
  LbiDescriptor d = lbiDescribe(kLbiWritePending, image, false);
  d.state = image->secondFlags & kImageWritePending;
  LbiEntry().write(d);
}

namespace {
void lbiNoteKey(uint8_t kind, const uint8_t* key, int table, int64_t recordId, int database) {
  if (!key || !lbiWriting() || lbiLeftToDatabase(database)) return;
  LbiEntry entry;
  // The last byte of the key header counts the bytes behind it: a value of 5 gives kLbiKeyHeader +
  // 5 in all.
  const int length = kLbiKeyHeader + key[kLbiKeyHeader - 1];
  entry.bytes(key, static_cast<size_t>(length));
  entry.put(static_cast<uint16_t>(length));
  LbiDescriptor d{};
  d.kind = kind;
  d.database = static_cast<uint8_t>(database);
  d.table = static_cast<int16_t>(table);
  d.recordId = static_cast<int32_t>(recordId);
  entry.write(d);
}
}  // namespace

void lbiNoteKeyCreate(const uint8_t* key, int table, int64_t recordId, int database) {
  lbiNoteKey(kLbiKeyCreate, key, table, recordId, database);
}

// Takes recordId before table, the other way round from lbiNoteKeyCreate. Both are integers, so
// swapped arguments would still compile.
void lbiNoteKeyDelete(const uint8_t* key, int64_t recordId, int table, int database) {
  lbiNoteKey(kLbiKeyDelete, key, table, recordId, database);
}

// ---- Undo and rollback ---------------------------------------------------------

void lbiUndo(TransLevel* level) {
  const int32_t undone = level->level;
  const int state = tmState();
  // Writers stay quiet while images are put back.
  g_lbiRollingBack = true;
  // The walk uses a copy of the list because images are freed on the way. The freed set then keeps
  // it from touching a paired copy that went together with its owner.
  std::vector<picb*> images;
  for (picb* image = bfImageList; image; image = image->next) images.push_back(image);
  std::unordered_set<picb*> freed;
  for (picb* image : images) {
    if (freed.count(image) || lbiVariableImage(image)) continue;
    const bool work = (image->firstFlags & kImageWorkTable) != 0;
    if (lbiNoUndoTable(image) || (work && (image->firstFlags & kImageNoUndo))) continue;
    if (image->secondFlags & kImageBeforeCopy) continue;
    const bool local = lbiLocal(image);
    if (!local && image->createar < undone && state == kAtTransaction && lbiDevevoza(image->database)) {
      // Lowered before the refresh, so that the refresh asks for SHARE. It may change the image
      // pointer, and the lines after it work on whatever it leaves.
      if (image->lockMode == kLockExclusive) image->lockMode = kLockShare;
      if (image->flags & (kImagePendingWrite | kImageCompacted)) bfrfsh(&image, image->lockMode);
      image->secondFlags &= static_cast<uint8_t>(~(kImageLocatorRestored | kImageStoredSinceChange));
    }
    for (BufferDesc* holder = bfDesc(image->holder); holder;) {
      // Read before bfDetach, which takes the holder off the list.
      BufferDesc* next = holder->nextHolder;
      if (holder->levelStamp >= undone) bfDetach(holder);
      holder = next;
    }
    if (state == kNoTransaction && work) continue;
    // Older than the undone level, so the image survives. At the transaction level its stamp
    // returns to 0, and the next change saves a before-image again.
    if (image->createar < undone) {
      if (state == kAtTransaction) image->levelStamp = 0;
      image->flags &= static_cast<uint8_t>(~kImageFieldList);
      continue;
    }
    if (!local && image->lockMode) bfImageUnlock(image);
    if (work && image->workTable) rnWorkUnlink(image);
    lbiDetachAll(image);
    // The copy has no use without its owner. It may come later in the list walk, so it is noted as
    // freed.
    if (image->paired) {
      picb* copy = image->paired;
      copy->paired = nullptr;
      image->paired = nullptr;
      freed.insert(copy);
      bfFreeImage(copy);
    }
    freed.insert(image);
    bfFreeImage(image);
  }
  g_lbiRollingBack = false;
}

void lbiRollback(TransLevel* level) {
  g_lbiRollingBack = true;
  g_lbiFailed = false;
  // The level's entries begin where the previous level's end. With ends at 400 and 1000, entries
  // are read from 1000 down to 400; the lowest slot of the stack goes down to 0.
  const int64_t floor = level > tmStack.entries ? (level - 1)->lbiPosition : 0;
  int64_t position = level->lbiPosition;
  while (position > floor) {
    LbiDescriptor descriptor{};
    LbiReader in(position, floor);
    bool ok = in.take(&descriptor);
    if (ok) {
      LbiUndo undo{in, descriptor, level->level};
      ok = undo.run();
    }
    if (!ok) {
      // Damage: nothing past the level's entries is read; the transaction fails.
      msgn(kMsgLbiRead, {position});
      g_lbiFailed = true;
      break;
    }
    // The reader has stepped over the whole entry, so it now stands at the end of the one before.
    position = in.position();
  }
  // Waits until the loop is done, because an image rebuilt by remove has no buffer until an older
  // save entry links one. It also runs after damage.
  lbiFreeUnheld();
  g_lbiRollingBack = false;
}
