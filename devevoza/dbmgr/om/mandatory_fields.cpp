/*
 * Keeps a hash table of mandatory-field entries in shared memory and copies field lists into and
 * out of it. The table and its links are shared pointers, which stAddress turns into addresses for
 * this process. Put looks for the key first, then allocates, fills and links a new entry at the
 * head of its table's chain; Get searches by table or by key. Both hold the MTL_SCC latch across
 * the search and the copy or change that follows.
 */
#include "devevoza/dbmgr/om/mandatory_fields.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"

namespace {

StoragePool* mandatoryPool(DsmContext* context) {
  return static_cast<StoragePool*>(stAddress(context, context->environment->control->sharedPool));
}

// The caller holds MTL_SCC, so two processes cannot both find the table missing and make it twice.
// With `create` false a missing table stays missing, and Get treats null heads as nothing found.
ShmPtr* chains(DsmContext* context, bool create) {
  DbSharedControl* control = context->environment->control;
  if (control->mandatoryFields == 0 && create) {
    void* table = stGetZeroed(context, mandatoryPool(context), sizeof(ShmPtr) * kMandatoryChains);
    control->mandatoryFields = stSharedPointer(context, table);
  }
  return static_cast<ShmPtr*>(stAddress(context, control->mandatoryFields));
}

// The sign is dropped because a negative remainder would index before the array: tables 60 and -60
// both go to chain 7.
int chainOf(int table) { return std::abs(table) % kMandatoryChains; }

MandatoryEntry* entryAt(DsmContext* context, ShmPtr pointer) {
  return static_cast<MandatoryEntry*>(stAddress(context, pointer));
}

MandatoryEntry* findByTable(DsmContext* context, ShmPtr* heads, int table) {
  for (MandatoryEntry* e = entryAt(context, heads[chainOf(table)]); e; e = entryAt(context, e->next)) {
    if (e->table == table) return e;
  }
  return nullptr;
}

// Entries are chained by table number, so a key does not tell its chain and the search may have to
// walk all of them.
MandatoryEntry* findByKey(DsmContext* context, ShmPtr* heads, int32_t key) {
  for (int chain = 0; chain < kMandatoryChains; ++chain) {
    for (MandatoryEntry* e = entryAt(context, heads[chain]); e; e = entryAt(context, e->next)) {
      if (e->key == key) return e;
    }
  }
  return nullptr;
}

size_t fieldBytes(const MandatoryEntry* entry) {
  // A count of 3 gives 32 bytes; a count of 0 or below gives the last 8 alone.
  return 8u * static_cast<size_t>(std::max<int16_t>(entry->count, 0)) + 8u;
}

}  // namespace

int dsmMandatoryFieldsGet(DsmContext* context, MandatoryEntry** entry, int32_t key, int table,
                          int search, int copy, void* destination) {
  return dsmOperation(context, "dsmMandatoryFieldsGet", [&]() -> int {
    latchLock(context, MTL_SCC);
    ShmPtr* heads = chains(context, false);
    MandatoryEntry* found = nullptr;
    if (heads) {
      found = search == kMandatoryByTable ? findByTable(context, heads, table) : findByKey(context, heads, key);
    }
    // No size is passed, so `destination` must have room for the list of whichever entry is found.
    if (found && copy && destination) std::memcpy(destination, found->fields(), fieldBytes(found));
    latchUnlock(context, MTL_SCC);
    if (entry) *entry = found;
    return 0;
  });
}

int dsmMandatoryFieldsPut(DsmContext* context, const MandatoryTemplate* entryTemplate,
                          uint32_t* clearRecord, int, int, int, int byteCount, int mode,
                          const void* fields) {
  return dsmOperation(context, "dsmMandatoryFieldsPut", [&]() -> int {
    latchLock(context, MTL_SCC);
    ShmPtr* heads = chains(context, true);
    // A key already present keeps its old entry even when the template differs, and `clearRecord`
    // is then left as it was.
    if (!findByKey(context, heads, entryTemplate->key)) {
      const size_t listBytes = byteCount > 0 ? static_cast<size_t>(byteCount) : 0;
      // Room for the list a copy reads back (8 × count + 8), whatever the
      // byte count said: a copy never reads past the entry.
      const size_t countBytes = 8u * static_cast<size_t>(std::max<int16_t>(entryTemplate->count, 0)) + 8u;
      // With a count of 3 and a byte count of 10 this asks for 24 + 32 = 56 bytes, and the 22
      // bytes after the given list stay zero.
      auto* made = static_cast<MandatoryEntry*>(stGetZeroed(
          context, mandatoryPool(context), sizeof(MandatoryEntry) + std::max(listBytes, countBytes)));
      made->key = entryTemplate->key;
      made->table = entryTemplate->table;
      made->count = entryTemplate->count;
      made->value = entryTemplate->value;
      if (mode != 0 && fields) std::memcpy(made->fields(), fields, listBytes);
      if (mode == kMandatoryClearTwoWords && clearRecord) clearRecord[0] = clearRecord[1] = 0;
      const int chain = chainOf(made->table);
      // The new entry goes in front, so a search by table finds the latest one when two keys share
      // a table number.
      made->next = heads[chain];
      heads[chain] = stSharedPointer(context, made);
    }
    latchUnlock(context, MTL_SCC);
    return 0;
  });
}
