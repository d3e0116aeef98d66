// The runtime's heap entry points: memory the runtime does not take from a
// pool. Every entry answers null on failure; the callers decide whether that
// is fatal. An alternative heap can be installed once (tests use it to make
// the heap refuse).
#pragma once

#include <cstddef>

struct HeapOps {
  void* (*alloc)(size_t size);
  void (*release)(void* block);
  void* (*resize)(void* block, size_t size);
};

void* utHeapAlloc(size_t size);
void utHeapFree(void* block);
// count × size zeroed bytes, or null (also when the product overflows).
void* utCallocTracked(size_t count, size_t size);
void* utHeapRealloc(void* block, size_t size);
// Installs an alternative heap unless one is installed already; true when
// this call installed it.
bool utHeapInstall(const HeapOps* heap);
// Goes back to the process heap (tests).
void utHeapReset();
