#include "odbc/block_stock.h"

#include <malloc.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// A kept array is poisoned under the address sanitizer, so a holder that
// still uses a released block is caught as it would be after free().
void poison_array(void* buffer, size_t size, bool poisoned) {
#if defined(__SANITIZE_ADDRESS__)
  if (poisoned) ASAN_POISON_MEMORY_REGION(buffer, size);
  else ASAN_UNPOISON_MEMORY_REGION(buffer, size);
#else
  (void)buffer;
  (void)size;
  (void)poisoned;
#endif
}

// A request takes a kept array no more than a quarter (and 64 bytes)
// larger than itself: a small request never holds on to a large array.
bool array_fits(size_t kept, size_t bytes) { return kept >= bytes && kept - bytes <= bytes / 4 + 64; }

struct KeptArray {
  void* buffer = nullptr;
  size_t size = 0;  // usable bytes
};

struct ArrayStock {
  std::mutex lock;
  std::array<KeptArray, 16> kept{};
  size_t bytes = 0;

  ~ArrayStock() {
    for (KeptArray& k : kept)
      if (k.buffer) {
        poison_array(k.buffer, k.size, false);
        std::free(k.buffer);
      }
  }
};

// A dataset may be freed while the library's statics are torn down, after
// the stock is gone; such arrays go straight back to the allocator.
constinit std::atomic<bool> g_arrayStockClosed{false};

struct ArrayStockOwner {
  ArrayStock stock;
  ~ArrayStockOwner() { g_arrayStockClosed.store(true, std::memory_order_relaxed); }
};

ArrayStock* array_stock() {
  static ArrayStockOwner owner;
  return g_arrayStockClosed.load(std::memory_order_relaxed) ? nullptr : &owner.stock;
}

}  // namespace

void* BlockStockTake(size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes <= kBlockStockLargest) {
    if (ArrayStock* s = array_stock()) {
      std::lock_guard guard(s->lock);
      for (KeptArray& k : s->kept) {
        if (!k.buffer || !array_fits(k.size, bytes)) continue;
        void* buffer = k.buffer;
        poison_array(buffer, k.size, false);
        s->bytes -= k.size;
        k = KeptArray{};
        return buffer;
      }
    }
  }
  return std::malloc(bytes);
}

void BlockStockRelease(void* buffer) {
  if (!buffer) return;
  const size_t size = malloc_usable_size(buffer);
  if (size <= kBlockStockLargest) {
    if (ArrayStock* s = array_stock()) {
      std::lock_guard guard(s->lock);
      if (s->bytes + size <= kBlockStockBytes) {
        for (KeptArray& k : s->kept) {
          if (k.buffer) continue;
          k = KeptArray{buffer, size};
          s->bytes += size;
          poison_array(buffer, size, true);
          return;
        }
      }
    }
  }
  std::free(buffer);
}
