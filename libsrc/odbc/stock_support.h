// What the block stock and the cell stock share: sanitizer poisoning of the
// buffers they keep and the one stock per driver library that outlives
// late frees.
#pragma once

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

// A kept buffer is poisoned under the address sanitizer, so a holder that
// still uses a released buffer is caught as it would be after free().
inline void StockPoison(void* buffer, size_t size, bool poisoned) {
#if defined(__SANITIZE_ADDRESS__)
  if (poisoned) ASAN_POISON_MEMORY_REGION(buffer, size);
  else ASAN_UNPOISON_MEMORY_REGION(buffer, size);
#else
  (void)buffer;
  (void)size;
  (void)poisoned;
#endif
}

// The library's one Stock, or null once it is gone: a dataset may be freed
// while the library's statics are torn down, and its buffers then go
// straight back to the allocator.
template <class Stock>
Stock* StockInstance() {
  static constinit std::atomic<bool> closed{false};
  struct Owner {
    Stock stock;
    ~Owner() { closed.store(true, std::memory_order_relaxed); }
  };
  static Owner owner;
  return closed.load(std::memory_order_relaxed) ? nullptr : &owner.stock;
}
