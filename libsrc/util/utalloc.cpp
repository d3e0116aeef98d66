/*
 * Wraps the C allocator so that a failure is logged and thrown instead of returned.
 */
#include "util/utalloc.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "util/log.h"

void* s_alloc(size_t count, size_t size) {
  if (count == 0 || size == 0) count = size = 1;
  void* block = std::calloc(count, size);
  if (!block) {
    util_log(3, __FILE__, __LINE__, "s_alloc: out of memory");
    throw std::bad_alloc();
  }
  return block;
}

void* s_realloc(void* block, size_t size) {
  // realloc with size 0 may free the block and return null; keep one byte.
  void* resized = std::realloc(block, size ? size : 1);
  // A failed realloc leaves the old block allocated, so the caller still owns it after the throw.
  if (!resized) {
    util_log(3, __FILE__, __LINE__, "s_realloc: out of memory");
    throw std::bad_alloc();
  }
  return resized;
}

char* s_strdup(const char* text) {
  size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(s_alloc(length + 1, 1));
  // The terminator is the zero that s_alloc left in the last byte.
  std::memcpy(copy, text, length);
  return copy;
}
