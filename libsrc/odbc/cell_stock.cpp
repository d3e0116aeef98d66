#include "odbc/cell_stock.h"

#include <malloc.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "odbc/stock_support.h"

namespace {

void set_poisoned(void* buffer, bool poisoned) { StockPoison(buffer, malloc_usable_size(buffer), poisoned); }

// Classes of 16 bytes: class k holds buffers of at least 16 * k bytes, and
// a new buffer of class k is allocated with exactly that size so that it
// returns to the same class.
constexpr size_t kGrain = 16;
constexpr size_t kClasses = kCellStockLargest / kGrain + 1;

size_t class_for_request(size_t bytes) { return bytes == 0 ? 1 : (bytes + kGrain - 1) / kGrain; }

// Class of a buffer from its usable size: the largest class it fills.
size_t class_for_buffer(void* buffer) { return malloc_usable_size(buffer) / kGrain; }

// The critical sections are a few instructions long: a spin lock that
// yields when taken costs far less than a mutex on the fetch path.
class SpinLock {
 public:
  void lock() {
    while (taken_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  }
  void unlock() { taken_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> taken_{false};
};

struct Stock {
  SpinLock lock;
  std::array<std::vector<void*>, kClasses> kept{};
  size_t bytes = 0;

  // True when kept; called with the lock held.
  bool keep(void* buffer) {
    const size_t k = class_for_buffer(buffer);
    if (k == 0 || k >= kClasses || bytes + k * kGrain > kCellStockBytes) return false;
    try {
      kept[k].push_back(buffer);
    } catch (const std::bad_alloc&) {
      return false;
    }
    bytes += k * kGrain;
    set_poisoned(buffer, true);
    return true;
  }

  ~Stock() {
    for (auto& buffers : kept)
      for (void* buffer : buffers) {
        set_poisoned(buffer, false);
        std::free(buffer);
      }
  }
};

}  // namespace

void* CellStockTake(size_t bytes) {
  if (bytes > kCellStockLargest) return std::malloc(bytes);
  const size_t k = class_for_request(bytes);
  if (Stock* s = StockInstance<Stock>()) {
    std::lock_guard guard(s->lock);
    if (auto& buffers = s->kept[k]; !buffers.empty()) {
      void* buffer = buffers.back();
      buffers.pop_back();
      s->bytes -= k * kGrain;
      set_poisoned(buffer, false);
      return buffer;
    }
  }
  return std::malloc(k * kGrain);
}

void CellStockReleaseMany(void* const* buffers, size_t n) {
  if (n == 0 || (n == 1 && !buffers[0])) return;
  Stock* s = StockInstance<Stock>();
  std::unique_lock<SpinLock> guard;
  if (s) guard = std::unique_lock(s->lock);
  for (size_t i = 0; i < n; ++i)
    if (buffers[i] && !(s && s->keep(buffers[i]))) std::free(buffers[i]);
}

void CellStockRelease(void* buffer) { CellStockReleaseMany(&buffer, 1); }
