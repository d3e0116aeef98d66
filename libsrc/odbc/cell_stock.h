// Buffers for the values of long dataset cells (types 15, 16 and 26).
//
// Every such buffer is a plain malloc block: whoever holds a cell may free()
// it or move it to another dataset. A fetch fills each block with one buffer
// per text value and the next block frees them all at once, which overruns
// the allocator's per-thread cache and sends the next block's allocations
// down its slow path. The stock keeps recently released buffers of up to
// kCellStockLargest bytes (at most kCellStockBytes in all, per driver
// library) and hands them out again, so the steady fetch path neither
// allocates nor frees a buffer per value.
#pragma once

#include <cstddef>

inline constexpr size_t kCellStockLargest = 512;
inline constexpr size_t kCellStockBytes = size_t{1} << 20;

// A buffer of at least `bytes` bytes (never null for 0), or null without
// memory. Release it with CellStockRelease or free().
void* CellStockTake(size_t bytes);
// Keeps the buffer for reuse, or frees it when the stock is full or the
// buffer does not fit a class; null is ignored.
void CellStockRelease(void* buffer);
// The same for n buffers at once (one lock); null entries are ignored.
void CellStockReleaseMany(void* const* buffers, size_t n);
