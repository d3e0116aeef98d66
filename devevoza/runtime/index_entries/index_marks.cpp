// The index maintenance's per-buffer books: each buffer's index marks (which
// indexes hold an entry of its record) and field tracking (the key
// components of changed fields), and their reset when a record comes into
// a buffer. The key and word work itself is not built yet: a buffer whose
// query nodes need their saved keys rebuilt stops the session with the
// fatal "not built yet" message rather than leave the nodes' keys stale.
#include <cstring>

#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/record_pool.h"
#include "devevoza/runtime/records.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/process_hooks.h"

namespace {

// Bit 1 of an index mark: the record has its entry in that index.
constexpr uint8_t kMarkHasEntry = 0x01;
// A buffer flag: a temporary holder standing in for an image's holder.
constexpr uint16_t kBufferTemporaryHolder = 0x100;
// Three key-pool offsets per field.
constexpr int kTrackingWords = 3;

const TableCacheEntry* tableOf(const BufferDesc* buffer) {
  return static_cast<const TableCacheEntry*>(buffer->tableEntry);
}

void resetTracking(BufferDesc* buffer) {
  const TableCacheEntry* table = tableOf(buffer);
  if (!buffer->fieldTracking || !table || table->fieldCount <= 0) return;
  std::memset(buffer->fieldTracking, 0,
              sizeof(uint16_t) * kTrackingWords * static_cast<size_t>(table->fieldCount));
}

[[noreturn]] void keyWorkNotBuilt(const char* routine) {
  msgt("%BFatal: %s is not built yet.", {routine});
  rtUnwind(2);
}

}  // namespace

void bfMarkIndexes(picb* image, int clear) {
  image->flags &= static_cast<uint8_t>(~kImageFieldList);
  BufferDesc* holder = bfDesc(image->holder);
  if (!holder || !holder->tableEntry || (holder->status & kBufferTemplateAccess)) return;
  const TableCacheEntry* table = tableOf(holder);
  // Every index may hold an entry of the record now (a mark's other bits
  // stay), or, for a record not yet created, none does.
  for (int i = 0; holder->indexMarks && i < table->indexCount; ++i)
    holder->indexMarks[i] = clear ? 0 : static_cast<uint8_t>(holder->indexMarks[i] | kMarkHasEntry);
  resetTracking(holder);
}

int wbBufferKeysRefresh(RecordBuffer* buffer, int /*node*/) {
  BufferDesc* desc = bfDesc(buffer);
  if (!desc->tableEntry || (desc->status & kBufferTemplateAccess) || !desc->image) return 0;
  BufferDesc* holder = bfDesc(desc->image->holder);
  while (holder && (holder->status & kBufferTemporaryHolder)) holder = holder->nextHolder;
  // Only the saved keys of query nodes need the record's key: a buffer
  // without nodes has nothing to refresh.
  if (!holder || !holder->queryNodes) return 0;
  keyWorkNotBuilt("wbBufferKeysRefresh");
}

// ---- Pending index work ------------------------------------------------------------

namespace {

// The kind byte of the DEVEVOZA type's information record: its images are
// the ones whose index entries the client maintains.
constexpr int kDevevozaTypeKind = 1;

}  // namespace

int wbUpdatePendingRecords() {
  // A record whose index entries are still to be written needs the key
  // work; with none pending there is nothing to write.
  if (bfNextPendingImage(kDevevozaTypeKind, nullptr)) keyWorkNotBuilt("wbUpdatePendingRecords");
  wbWordListsReset();
  return 0;
}
