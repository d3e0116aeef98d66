// The growable array the SQL analyser's queries fill: items of one fixed
// size, copied in on append, optionally destroyed one by one on removal and
// on free.
#pragma once

#include <cstdint>

struct VArray {
  int32_t count;
  int32_t capacity;
  void* items;
  int32_t itemSize;
};

// Called on an item before it is dropped (frees what the item points to).
using VArrayItemFree = void (*)(void* item);

// A new array with room for 10 zeroed items; null when memory runs out.
VArray* VArray_New(int32_t itemSize);
// Copies one item of the array's item size to the end: 0, or 16 when
// memory runs out (the array is unchanged then).
int VArray_Append(VArray* array, const void* item);
// Appends every item of source: 0; 15 when the item sizes differ; 16.
int VArray_AppendAll(VArray* target, const VArray* source);
// Destroys the item at index and closes the gap: 0; 15 out of range.
int VArray_Remove(VArray* array, int32_t index, VArrayItemFree destructor);
// Destroys every item (when a destructor is given), frees the array and
// clears the caller's pointer.
void VArray_Free(VArray** slot, VArrayItemFree destructor);

inline void* VArray_At(const VArray* array, int32_t index) {
  return static_cast<char*>(array->items) + static_cast<int64_t>(index) * array->itemSize;
}
template <typename T>
T& VArray_Item(const VArray* array, int32_t index) {
  return *static_cast<T*>(VArray_At(array, index));
}
