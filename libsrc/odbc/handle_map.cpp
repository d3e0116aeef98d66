/*
 * Keeps records in a growing array of tagged slots and translates handles to records and back. The
 * tag decides whether a slot is taken: inserting writes the map's tag, removing sets it to 0, and
 * a lookup succeeds only when tag and handle agree. The free count tells an insert whether to
 * search or to grow, and the hint tells it where the search starts, so both must change together
 * with the slots. Creating a map drops its lock, so locking has to be enabled after creation.
 */
#include "odbc/handle_map.h"

#include <mutex>
#include <new>

namespace {

// Scoped HM_Lock/HM_Unlock.
class MapGuard {
 public:
  explicit MapGuard(HandleMap* map) : map_(map) { HM_Lock(map_); }
  ~MapGuard() { HM_Unlock(map_); }
  MapGuard(const MapGuard&) = delete;
  MapGuard& operator=(const MapGuard&) = delete;

 private:
  HandleMap* map_;
};

uint16_t handle_tag(uint32_t handle) { return static_cast<uint16_t>(handle >> 16); }
uint16_t handle_index(uint32_t handle) { return static_cast<uint16_t>(handle & 0xFFFF); }

// Index of the lowest free slot; the map must have one.
uint16_t lowest_free_slot(HandleMap* map) {
  // Starting at the hint still finds the lowest free slot, because no slot below the hint is free.
  uint32_t i = map->first_free_hint;
  while (i < map->count && map->slots[i].tag != 0) ++i;
  return static_cast<uint16_t>(i);
}

}  // namespace

int HM_Create(HandleMap* map, uint32_t tag) {
  HM_Destroy(map);
  try {
    map->slots.assign(HM_GROWTH, HandleMapSlot{0, nullptr});
  } catch (const std::bad_alloc&) {
    return HM_OUT_OF_MEMORY;
  }
  map->count = HM_GROWTH;
  map->free = HM_GROWTH;
  // A tag whose low half is 0 would make used slots look free, so it is replaced.
  map->tag = (tag & 0xFFFF) == 0 ? 0xFFFF : tag;
  return HM_OK;
}

int HM_EnableLock(HandleMap* map) {
  if (!map->lock)
    map->lock = std::make_unique<kv::platform::RankedMutex>(kv::platform::LockRank::HandleMap,
                                                            "handle map");
  // Enable locking before other threads use the map: a guard that entered while this was false
  // would otherwise unlock a mutex it never locked.
  map->locked = true;
  return HM_OK;
}

int HM_Insert(HandleMap* map, uint32_t* handle, void* object) {
  *handle = 0;
  MapGuard guard(map);
  uint16_t index;
  if (map->free != 0) {
    index = lowest_free_slot(map);
  } else {
    // The last growth allowed is from 65530 to 65535 slots, so the 16-bit count cannot wrap.
    if (map->count > HM_MAX_SLOTS - HM_GROWTH) return HM_FULL;
    try {
      // If the resize throws, count and free are still unchanged and the map remains usable.
      map->slots.resize(map->count + HM_GROWTH, HandleMapSlot{0, nullptr});
    } catch (const std::bad_alloc&) {
      return HM_OUT_OF_MEMORY;
    }
    index = map->count;
    map->count = static_cast<uint16_t>(map->count + HM_GROWTH);
    map->free = HM_GROWTH;
  }
  map->slots[index] = HandleMapSlot{static_cast<uint16_t>(map->tag), object};
  --map->free;
  // The slot just filled was the lowest free one, so the next search can begin after it. With tag
  // 2 and slot 5 the handle becomes 0x00020005.
  map->first_free_hint = static_cast<uint16_t>(index + 1);
  *handle = (map->tag & 0xFFFF) << 16 | index;
  return HM_OK;
}

void* HM_Lookup(HandleMap* map, uint32_t handle) {
  if (map == nullptr) return nullptr;
  MapGuard guard(map);
  return HM_LookupHeld(map, handle);
}

void* HM_LookupHeld(const HandleMap* map, uint32_t handle) {
  if (map == nullptr) return nullptr;
  uint16_t index = handle_index(handle);
  // The index is checked first because a garbage handle can carry an index beyond the array.
  if (index >= map->count || map->slots[index].tag != handle_tag(handle)) return nullptr;
  return map->slots[index].object;
}

int HM_Remove(HandleMap* map, uint32_t handle) {
  // The whole removal runs under the lock: the slot count changes when
  // another thread grows the map.
  MapGuard guard(map);
  uint16_t index = handle_index(handle);
  if (index >= map->count) return HM_OK;
  HandleMapSlot& slot = map->slots[index];
  if (slot.tag != handle_tag(handle)) return HM_OK;
  slot = HandleMapSlot{0, nullptr};
  ++map->free;
  // Moves the hint back only for a lower slot; raising it could hide a free slot from later
  // inserts.
  if (index < map->first_free_hint) map->first_free_hint = index;
  return HM_OK;
}

// Takes no lock, since it destroys the map's own mutex; no other thread may be using the map.
void HM_Destroy(HandleMap* map) {
  map->slots.clear();
  map->slots.shrink_to_fit();
  map->lock.reset();
  map->locked = false;
  map->tag = 0;
  map->count = 0;
  map->free = 0;
  map->first_free_hint = 0;
}

void HM_Lock(HandleMap* map) {
  if (map->locked) map->lock->lock();
}

void HM_Unlock(HandleMap* map) {
  if (map->locked) map->lock->unlock();
}

std::vector<uint32_t> HM_Handles(HandleMap* map) {
  MapGuard guard(map);
  std::vector<uint32_t> handles;
  for (uint32_t i = 0; i < map->count; ++i)
    if (map->slots[i].tag != 0) handles.push_back(uint32_t{map->slots[i].tag} << 16 | i);
  return handles;
}
