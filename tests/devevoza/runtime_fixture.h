// What the runtime's unit tests share: a fixture that forgets the doubles'
// records, puts the startup parameters and the heap back, and a heap that
// counts its allocations or refuses them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "devevoza/session/startup_params.h"
#include "devevoza/support/heap.h"
#include "devevoza/support/process_hooks.h"
#include "fake_calls.h"

namespace dvztest {

struct TestHeap {
  static inline int allocations = 0;
  static inline bool refuse = false;

  static void* alloc(size_t size) {
    if (refuse) return nullptr;
    ++allocations;
    return std::malloc(size);
  }
  static void release(void* block) { std::free(block); }
  static void* resize(void* block, size_t size) { return refuse ? nullptr : std::realloc(block, size); }
  static inline const HeapOps ops{alloc, release, resize};
};

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dvzfake::reset();
    drargsReset();
    utHeapReset();
    TestHeap::allocations = 0;
    TestHeap::refuse = false;
    utHeapInstall(&TestHeap::ops);
  }
  void TearDown() override {
    utHeapReset();
    drargsReset();
    dvzfake::reset();
  }
};

// The status a call unwound with, or -1 when it returned.
template <typename Call>
int unwind_status(Call call) {
  try {
    call();
  } catch (const RuntimeUnwind& unwind) {
    return unwind.status;
  }
  return -1;
}

inline bool aligned8(const void* p) { return reinterpret_cast<uintptr_t>(p) % 8 == 0; }

}  // namespace dvztest
