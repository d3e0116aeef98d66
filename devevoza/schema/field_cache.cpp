// The per-database field cache: FieldInfo records by "schema table field"
// key, in an open-addressing array allocated from the slot's pool.
#include <cstring>
#include <string>

#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/meta_query.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/support/checksum.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/text.h"

namespace {

constexpr uint16_t kFieldCacheSeed = 0xfff1;
constexpr int kFieldNamePosition = 3;

// The slot whose cache serves the table's schema: its own or the one it names.
DbConnEntry* cacheSlotOf(const TableCacheEntry* table) {
  if (!table || !table->schema || !table->schema->owner) return nullptr;
  DbConnEntry* slot = table->schema->owner;
  auto* anchor = static_cast<SchemaAnchor*>(slot->tables);
  // The redirection is followed once only. The anchor is then read again, because the slot may
  // have changed.
  if (anchor && anchor->fieldCacheSlot) slot = anchor->fieldCacheSlot;
  anchor = static_cast<SchemaAnchor*>(slot->tables);
  // The size test also protects the callers, which take the hash modulo this size.
  if (!anchor || !anchor->fieldCache || anchor->fieldCacheSize <= 0) return nullptr;
  return slot;
}

uint16_t keyHash(const char* key) {
  return utCrc16(kFieldCacheSeed, key, static_cast<int>(std::strlen(key)));
}

}  // namespace

void scFieldCacheInit(DbConnEntry* slot) {
  SchemaAnchor* anchor = scSlotAnchor(slot);
  // Cleared before the size test, so that a slot with size 0 reads as having no cache.
  anchor->fieldCache = nullptr;
  if (anchor->fieldCacheSize <= 0) return;
  // The array must start zeroed: a null pointer marks a free place and ends a probe.
  anchor->fieldCache = static_cast<FieldCacheSlot**>(
      poolAllocZ(&slot->pool, sizeof(FieldCacheSlot*) * static_cast<size_t>(anchor->fieldCacheSize)));
}

void scFieldCacheAdd(const char* key, const FieldInfo* info) {
  DbConnEntry* slot = cacheSlotOf(info->table);
  if (!slot) return;
  SchemaAnchor* anchor = static_cast<SchemaAnchor*>(slot->tables);
  const int size = anchor->fieldCacheSize;
  const uint16_t hash = keyHash(key);
  const int home = hash % size;
  int at = home;
  // Linear probing from the home place. With size 5 and hash 13 the order is 3, 4, 0, 1, 2. Keys
  // are not compared, so a key added twice takes two places while there is room, and the lookup
  // meets the first.
  for (int step = 0; step < size && anchor->fieldCache[at]; ++step) at = (at + 1) % size;
  FieldCacheSlot* entry = anchor->fieldCache[at];
  if (entry) {
    // Every slot is taken: the home slot's entry gives way.
    at = home;
    entry = anchor->fieldCache[at];
    // The old texts and key are pool copies owned by the entry, so they are freed before being
    // overwritten. The entry itself is reused and its place stays occupied, which keeps the probe
    // paths of other keys unbroken.
    for (const char* text : entry->info.texts) poolFree(&slot->pool, const_cast<char*>(text));
    poolFree(&slot->pool, entry->key);
  } else {
    entry = static_cast<FieldCacheSlot*>(poolAllocZ(&slot->pool, sizeof(FieldCacheSlot)));
    anchor->fieldCache[at] = entry;
  }
  entry->hash = hash;
  entry->key = scPoolText(&slot->pool, key);
  entry->info = *info;
  entry->recordId = info->recordId;
  // The structure copy above took the caller's text pointers. They are replaced by pool copies, so
  // that the entry owns what a later replacement frees.
  for (int i = 0; i < 4; ++i) entry->info.texts[i] = info->texts[i] ? scPoolText(&slot->pool, info->texts[i]) : nullptr;
  // Only a positive id names a _Field record; work and temp table fields carry a negative position
  // instead.
  if (info->recordId > 0) {
    MetaQuery* field = bufOpenRecidBuffer(kMetaField, info->table->schema->ownerSlot);
    if (scdbk(field, info->recordId, 0) == 0) {
      std::memset(entry->info.name, 0, sizeof entry->info.name);
      std::strncpy(entry->info.name, bufGetTextOrEmpty(field, kFieldNamePosition), sizeof entry->info.name - 1);
      // The name read from the record also goes back to the caller, through the const reference,
      // so both descriptions carry the same name.
      std::memcpy(const_cast<FieldInfo*>(info)->name, entry->info.name, sizeof entry->info.name);
    }
    bufRelease(field);
  }
}

int scFieldCacheFind(const char* key, FieldInfo* info, int64_t* recordId, TableCacheEntry* table) {
  DbConnEntry* slot = cacheSlotOf(table);
  if (!slot) return 0;
  SchemaAnchor* anchor = static_cast<SchemaAnchor*>(slot->tables);
  const int size = anchor->fieldCacheSize;
  const uint16_t hash = keyHash(key);
  int at = hash % size;
  // A free place ends the search, because an add would have used it. The visit count ends it when
  // the array is full.
  for (int visited = 0; visited < size && anchor->fieldCache[at]; ++visited, at = (at + 1) % size) {
    FieldCacheSlot* entry = anchor->fieldCache[at];
    // The hash is a quick filter and the key decides. On a match the caller's copy shares the
    // entry's text pointers, which last until the entry is replaced.
    if (entry->hash != hash || utStrCmpNoCaseTrim(entry->key, key) != 0) continue;
    *info = entry->info;
    if (recordId) *recordId = entry->recordId;
    return 1;
  }
  return 0;
}
