// Handle maps: 32-bit handles (tag << 16 | slot) that stand for records.
//
// A handle is never a pointer: a stale handle of another map or garbage is
// caught by comparing the slot's tag with the handle's high half instead of
// being dereferenced. A freed slot is reused by the next insert, lowest
// first, and then yields the same handle value again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/lock.h"

struct HandleMapSlot {
  uint16_t tag;  // 0 = free, else the map's tag
  void* object;
};

struct HandleMap {
  uint32_t tag = 0;    // only the low 16 bits are used
  uint16_t count = 0;  // slots allocated
  uint16_t free = 0;   // free slots
  std::vector<HandleMapSlot> slots;
  bool locked = false;
  std::unique_ptr<kv::platform::RankedMutex> lock;
  // Lowest index that may be free; every slot below it is in use. Keeps
  // inserts cheap in a map with many live handles.
  uint16_t first_free_hint = 0;
};

// Results (DrvError codes).
inline constexpr int HM_OK = 0;
inline constexpr int HM_OUT_OF_MEMORY = 16;
inline constexpr int HM_FULL = 131;

// Growth step and the largest number of slots a map can hold.
inline constexpr uint16_t HM_GROWTH = 5;
inline constexpr uint32_t HM_MAX_SLOTS = 65535;

// (Re)creates the map with 5 free slots and no lock; tag 0 becomes 0xFFFF.
// Returns 0 or 16.
int HM_Create(HandleMap* map, uint32_t tag);
// Makes every later operation run under the map's own lock. Returns 0.
int HM_EnableLock(HandleMap* map);
// Stores object and writes its handle; the handle is 0 on every failure.
// Returns 0, 131 when the map is full, 16 when memory runs out.
int HM_Insert(HandleMap* map, uint32_t* handle, void* object);
// The object behind handle, or null (also for a null map).
void* HM_Lookup(HandleMap* map, uint32_t handle);
// The same without the map's lock, for a caller holding a lock that every
// insert and remove of this map runs under (the ODBC layer's four maps
// change only under its global handle lock, which the dispatcher holds
// while it looks a handle up).
void* HM_LookupHeld(const HandleMap* map, uint32_t handle);
// Frees the handle's slot when its tag matches; always returns 0.
int HM_Remove(HandleMap* map, uint32_t handle);
// Frees the slots and the lock and clears the record.
void HM_Destroy(HandleMap* map);
// Enter and leave the map's lock (nothing when the map has none).
void HM_Lock(HandleMap* map);
void HM_Unlock(HandleMap* map);
// The handles in use, lowest slot first, taken under the lock. A walk that
// calls out (freeing records, say) works on this snapshot with the lock
// released, so it never holds a map lock while taking another lock.
std::vector<uint32_t> HM_Handles(HandleMap* map);
