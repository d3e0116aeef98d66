// Arrays of fetch blocks kept for the next block.
//
// A forward fetch frees a block's value and indicator arrays and at once
// allocates arrays of the same sizes for the next block. The stock keeps a
// few recently released arrays (each at most kBlockStockLargest bytes, at
// most kBlockStockBytes in all, per driver library) and hands one out again
// for a request it fits closely, so the steady fetch path reuses its block
// instead of asking the allocator for it anew. Every array is a plain
// malloc block: a holder may still free() it or realloc() it.
#pragma once

#include <cstddef>

inline constexpr size_t kBlockStockLargest = size_t{1} << 20;
inline constexpr size_t kBlockStockBytes = size_t{4} << 20;

// An array of at least `bytes` bytes (contents undefined), or null without
// memory. Release it with BlockStockRelease or free().
void* BlockStockTake(size_t bytes);
// Keeps the array for reuse, or frees it when it is too large or the stock
// is full; null is ignored.
void BlockStockRelease(void* buffer);
