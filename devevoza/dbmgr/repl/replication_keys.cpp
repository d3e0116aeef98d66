// The keys of the change records and queue records: built from a record's
// fields by an index block's components, and the index entries made or
// removed with them (the record calls leave index maintenance to their
// caller).
#include <algorithm>
#include <array>
#include <vector>

#include "devevoza/dbmgr/dsm/dsm_cursor.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/repl/replication_fields.h"

namespace {

// One byte more than the reads ask for, so the last byte of the buffer stays zero.
constexpr uint32_t kTextRoom = 201;
constexpr int kKeyTextMax = 200;
constexpr int32_t kIndexUniqueBit = 0x1;
constexpr int32_t kIndexWordBit = 0x2;

// One component's value with the room its text needs.
struct ComponentValue {
  // After componentOf the component may point into the arrays beside it, so a filled value must
  // not be copied or moved.
  DsmKeyComponent component{};
  std::array<uint8_t, kTextRoom> read{};
  std::array<uint8_t, kKeyTextMax> sortKey{};
};

// Reads the record's field for a component: 0, or -1 when it cannot be
// read or its text cannot be converted.
int componentOf(DsmContext* context, const DsmRecordDesc* record, const PdrComponent& c, ComponentValue* out) {
  RecFieldValue v{};
  v.type = c.dataType;
  if (c.dataType == kRecCharacter || c.dataType == kRecRaw) {
    v.value.bytes = {out->read.data(), kKeyTextMax, 0};
  }
  // The end of the image is passed along so that the read stays inside the record.
  const int status = recGetFieldLimit(record->image, c.position, 0, &v, record->image + record->length);
  // A cut text is accepted: the key then stands on its first 200 bytes, and longer texts that
  // agree in those give the same component.
  if (status != kRecOk && status != kRecCut) return -1;
  out->component.type = c.dataType;
  out->component.value = v.value;
  // A null field is marked by its flag alone, and its text never reaches the collation callback.
  if (v.indicator == kRecUnknown) {
    out->component.flags = kKeyCompUnknown;
    return 0;
  }
  if (c.dataType == kRecCharacter) {
    RecBytes& bytes = out->component.value.bytes;
    // A cut read can report more than it delivered: a length of 350 is brought down to the 200
    // bytes that are there.
    bytes.length = std::min<uint32_t>(bytes.length, kKeyTextMax);
    if (context->collationCallback) {
      // Character text is replaced by its sort key, so that entries order by the collation and not
      // by raw bytes. Raw fields skip this step and go in as stored.
      const int n = context->collationCallback(context->collationData, bytes.data, static_cast<int>(bytes.length),
                                               out->sortKey.data(), kKeyTextMax);
      if (n < 0) return -1;
      bytes = {out->sortKey.data(), kKeyTextMax, static_cast<uint32_t>(std::min(n, kKeyTextMax))};
    }
  }
  return 0;
}

}  // namespace

int pdrCreateGenericKeyEntry(DsmContext* context, const DsmRecordDesc* record, const PdrIndexBlock* block,
                             int index, DsmKey* key, int mode) {
  const int count = std::min<int>(block->componentCount, kPdrMaxComponents);
  // Sized once, with a spare slot for the bracket. The list holds pointers into this vector, which
  // therefore must not grow while the key is being built.
  std::vector<ComponentValue> values(static_cast<size_t>(count) + 1);
  std::vector<DsmKeyComponent*> list;
  for (int i = 0; i < count; ++i) {
    if (componentOf(context, record, block->components[i], &values[static_cast<size_t>(i)]) != 0) {
      dbMessageNumber(context, kMsgReplFieldRead, {{"pdrCreateGenericKeyEntry", 1, block->components[i].position}});
      return -1;
    }
    list.push_back(&values[static_cast<size_t>(i)].component);
  }
  // The bracket follows the last field and sorts below or above whatever comes after the same
  // leading fields. A low and a high key of one record thus enclose every entry with its values,
  // which is how a cursor range is made. Low wins if both bits are set.
  if (mode & (kPdrKeyLow | kPdrKeyHigh)) {
    DsmKeyComponent& bracket = values.back().component;
    bracket.type = kRecLong;
    bracket.flags = (mode & kPdrKeyLow) ? kKeyCompLow : kKeyCompHigh;
    list.push_back(&bracket);
  }
  keyInitStructure(0, index, static_cast<int>(list.size()), -1, 0, 0, key);
  // The component count given above includes the bracket: three fields and a bracket make 4.
  if (const int status = keyBuild(kKeyFormStored, 0, list.data(), -1, key); status != kKeyOk) {
    dbMessageNumber(context, kMsgReplKeyBuild, {{"pdrCreateGenericKeyEntry", 2, status}});
    return -1;
  }
  int32_t area = 0;
  int32_t root = 0;
  int32_t flags = 0;
  if (omIndexInfoGet(context, index, &area, &root, &flags) == 0) {
    if (flags & kIndexWordBit) {
      dbMessageNumber(context, kMsgReplWordIndex, {{index}});
      return -1;
    }
    // Set only when the index information could be read; otherwise the key keeps what
    // keyInitStructure gave it.
    key->unique = (flags & kIndexUniqueBit) ? 1 : 0;
  }
  // Create is tested first and returns, so a mode with both bits would never delete.
  if (mode & kPdrKeyCreate) {
    const int status = dsmKeyCreate(context, key, record->table, record->recordId, nullptr);
    // The quiet bit holds back the message for any failed create, not just a duplicate. The status
    // is returned either way.
    if (status != 0 && !(mode & kPdrKeyQuietDuplicate)) {
      dbMessageNumber(context, kMsgReplKeyCreate, {{"pdrCreateGenericKeyEntry", 3, status}});
    }
    return status;
  }
  if (mode & kPdrKeyDelete) {
    const int status = dsmKeyDelete(context, key, record->table, record->recordId, 0, nullptr);
    if (status != 0) dbMessageNumber(context, kMsgReplKeyDelete, {{"pdrCreateGenericKeyEntry", 4, status}});
    return status;
  }
  // Without a create or delete bit the built key itself is the result, as findChange uses it.
  return 0;
}

namespace {

int entryOf(DsmContext* context, const DsmRecordDesc* record, const PdrIndexBlock* block, int mode) {
  DsmKey key{};
  return pdrCreateGenericKeyEntry(context, record, block, block->indexNumber, &key, mode);
}

// Puts the entries of blocks [0, done) back as they were.
void undoBlocks(DsmContext* context, const PdrIndexBlock* const* blocks, int done, const DsmRecordDesc* newRecord,
                const DsmRecordDesc* oldRecord) {
  // Goes backwards, so the block done last is undone first. The statuses are not looked at,
  // because the caller returns the failure that led here.
  for (int i = done - 1; i >= 0; --i) {
    if (blocks[i]->indexNumber == 0) continue;
    // The new key goes before the old one comes back: when the block's fields did not change the
    // two are equal, and a unique index would refuse the second.
    entryOf(context, newRecord, blocks[i], kPdrKeyDelete);
    if (oldRecord) entryOf(context, oldRecord, blocks[i], kPdrKeyCreate);
  }
}

}  // namespace

int pdrBuildIndexes(DsmContext* context, const PdrIndexBlock* const* blocks, int count,
                    const DsmRecordDesc* newRecord, const DsmRecordDesc* oldRecord, int mode) {
  for (int i = 0; i < count; ++i) {
    const PdrIndexBlock* block = blocks[i];
    // A zero index number is the default of an empty block: the table has no such index.
    if (block->indexNumber == 0) continue;
    // The old entry is removed first, so that an unchanged key does not collide with itself in a
    // unique index.
    int status = oldRecord ? entryOf(context, oldRecord, block, kPdrKeyDelete) : 0;
    if (status == 0) {
      status = entryOf(context, newRecord, block, kPdrKeyCreate | (mode & kPdrKeyQuietDuplicate));
      // undoBlocks covers only the blocks before this one, so the old key of block i is put back
      // here. After a failure at block 2, this line restores 2 and undoBlocks handles 1 and then
      // 0.
      if (status != 0 && oldRecord) entryOf(context, oldRecord, block, kPdrKeyCreate);
    }
    if (status == 0) continue;
    undoBlocks(context, blocks, i, newRecord, oldRecord);
    if (status == kPdrDuplicateKey) return status;
    dbMessageNumber(context, kMsgReplIndexEntries, {{"pdrBuildIndexes", 1, status}});
    return status;
  }
  return 0;
}
