/*
 * Keeps fixed-size items in one block of memory that grows by realloc. The append functions go
 * through reserve before they write, so pointers to items may become stale after an append. Slots
 * past count are kept zeroed, by reserve when it grows the block and by VArray_Remove when it
 * shortens the list.
 */
#include "scrs/varray.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t kInitialItems = 10;

// Grows by half the capacity (at least 10 items), so that appending n items
// costs O(n) copies also for the long lists of a big statement.
bool reserve(VArray* array, int64_t wanted) {
  if (wanted <= array->capacity) return true;
  // The capacities run 10, 20, 30, 45, 67: the fixed step of 10 holds until half the capacity
  // exceeds it.
  int64_t capacity = array->capacity + std::max<int64_t>(kInitialItems, array->capacity / 2);
  if (capacity < wanted) capacity = wanted;
  if (capacity > INT32_MAX) return false;
  const size_t bytes = static_cast<size_t>(capacity) * static_cast<size_t>(array->itemSize);
  void* items = std::realloc(array->items, bytes);
  if (!items) return false;
  const size_t used = static_cast<size_t>(array->capacity) * static_cast<size_t>(array->itemSize);
  std::memset(static_cast<char*>(items) + used, 0, bytes - used);
  // The array's fields change only after realloc succeeded; on failure the old block and its items
  // stay valid.
  array->items = items;
  array->capacity = static_cast<int32_t>(capacity);
  return true;
}

}  // namespace

VArray* VArray_New(int32_t itemSize) {
  if (itemSize <= 0) return nullptr;
  auto* array = static_cast<VArray*>(std::calloc(1, sizeof(VArray)));
  if (!array) return nullptr;
  array->itemSize = itemSize;
  if (!reserve(array, kInitialItems)) {
    std::free(array);
    return nullptr;
  }
  return array;
}

int VArray_Append(VArray* array, const void* item) {
  if (!reserve(array, static_cast<int64_t>(array->count) + 1)) return 16;
  // The item must not lie in this array, because reserve may just have moved the block.
  std::memcpy(VArray_At(array, array->count), item, static_cast<size_t>(array->itemSize));
  ++array->count;
  return 0;
}

int VArray_AppendAll(VArray* target, const VArray* source) {
  if (target->itemSize != source->itemSize) return 15;
  if (!reserve(target, static_cast<int64_t>(target->count) + source->count)) return 16;
  // The source's pointer is read after reserve, so an array can also be appended to itself.
  std::memcpy(VArray_At(target, target->count), source->items,
              static_cast<size_t>(source->count) * static_cast<size_t>(source->itemSize));
  target->count += source->count;
  return 0;
}

int VArray_Remove(VArray* array, int32_t index, VArrayItemFree destructor) {
  if (index < 0 || index >= array->count) return 15;
  if (destructor) destructor(VArray_At(array, index));
  const size_t tail = static_cast<size_t>(array->count - index - 1) *
                      static_cast<size_t>(array->itemSize);
  // Removing index 1 of 5 moves 3 items down; for the last item the tail is 0 bytes.
  std::memmove(VArray_At(array, index), VArray_At(array, index + 1), tail);
  --array->count;
  std::memset(VArray_At(array, array->count), 0, static_cast<size_t>(array->itemSize));
  return 0;
}

void VArray_Free(VArray** slot, VArrayItemFree destructor) {
  if (!slot || !*slot) return;
  VArray* array = *slot;
  if (destructor)
    for (int32_t i = 0; i < array->count; ++i) destructor(VArray_At(array, i));
  std::free(array->items);
  std::free(array);
  *slot = nullptr;
}
