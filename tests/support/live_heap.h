// The heap a test process holds live, and the highest it reaches while
// some work runs: the sanitizer's count of allocated bytes when the test
// runs under it (freed blocks in its quarantine do not count), else
// glibc's count of bytes in use.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace kv::test {

inline size_t live_heap_bytes() {
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Samples the live heap every 100 microseconds from construction to
// peak(): a copy of a large value lives far longer than that.
class PeakHeap {
 public:
  PeakHeap() : peak_(live_heap_bytes()), sampler_([this] {
      while (!stop_.load()) {
        peak_.store(std::max(peak_.load(), live_heap_bytes()));
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    }) {}
  ~PeakHeap() { peak(); }
  PeakHeap(const PeakHeap&) = delete;
  PeakHeap& operator=(const PeakHeap&) = delete;

  size_t peak() {
    if (sampler_.joinable()) {
      stop_.store(true);
      sampler_.join();
      peak_.store(std::max(peak_.load(), live_heap_bytes()));
    }
    return peak_.load();
  }

 private:
  std::atomic<size_t> peak_;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

}  // namespace kv::test
