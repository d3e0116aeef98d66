/*
 * Routes allocation, resizing and release through one process-wide pointer to a set of heap
 * routines, using the C library while none is installed.
 */
#include "devevoza/support/heap.h"

#include <cstdlib>
#include <cstring>

namespace {
const HeapOps* g_installed = nullptr;
}

void* utHeapAlloc(size_t size) {
  return g_installed ? g_installed->alloc(size) : std::malloc(size);
}

void utHeapFree(void* block) {
  if (!block) return;
  if (g_installed)
    g_installed->release(block);
  else
    std::free(block);
}

void* utCallocTracked(size_t count, size_t size) {
  // Dividing finds the overflow before the product is formed; the size is tested first to avoid
  // dividing by zero.
  if (size != 0 && count > static_cast<size_t>(-1) / size) return nullptr;
  void* block = utHeapAlloc(count * size);
  if (block) std::memset(block, 0, count * size);
  return block;
}

void* utHeapRealloc(void* block, size_t size) {
  return g_installed ? g_installed->resize(block, size) : std::realloc(block, size);
}

bool utHeapInstall(const HeapOps* heap) {
  if (g_installed) return false;
  // Only the pointer is kept, so the HeapOps must outlive its installation.
  g_installed = heap;
  return true;
}

void utHeapReset() { g_installed = nullptr; }
