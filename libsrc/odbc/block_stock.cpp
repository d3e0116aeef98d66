/*
 * Recycles malloc'ed arrays through 16 slots guarded by one mutex. Release puts an array into the
 * first empty slot, and take empties the first slot whose array fits the request closely. Both
 * fall back to the allocator, also when StockInstance gives no stock.
 */
#include "odbc/block_stock.h"

#include <malloc.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "odbc/stock_support.h"

namespace {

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
        StockPoison(k.buffer, k.size, false);
        std::free(k.buffer);
      }
  }
};

}  // namespace

void* BlockStockTake(size_t bytes) {
  // malloc(0) may return null, which a caller would read as lack of memory.
  if (bytes == 0) bytes = 1;
  if (bytes <= kBlockStockLargest) {
    if (ArrayStock* s = StockInstance<ArrayStock>()) {
      std::lock_guard guard(s->lock);
      for (KeptArray& k : s->kept) {
        if (!k.buffer || !array_fits(k.size, bytes)) continue;
        void* buffer = k.buffer;
        StockPoison(buffer, k.size, false);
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
  // The stock counts and matches by the allocator's usable size, which can exceed what was first
  // requested, so the caller need not remember a size.
  const size_t size = malloc_usable_size(buffer);
  if (size <= kBlockStockLargest) {
    if (ArrayStock* s = StockInstance<ArrayStock>()) {
      std::lock_guard guard(s->lock);
      if (s->bytes + size <= kBlockStockBytes) {
        for (KeptArray& k : s->kept) {
          if (k.buffer) continue;
          k = KeptArray{buffer, size};
          s->bytes += size;
          StockPoison(buffer, size, true);
          return;
        }
      }
    }
  }
  std::free(buffer);
}
