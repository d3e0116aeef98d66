// Allocation routines that never return a null pointer. When memory runs out
// they log the failure at level 3 and throw std::bad_alloc, which the ODBC
// entry points turn into an error for the application; the host process is
// never ended. Blocks come from calloc/realloc and are released with free().
#pragma once

#include <cstddef>

// A zeroed block of count x size bytes; a zero count or size allocates one byte.
void* s_alloc(size_t count, size_t size);
// The block resized to size bytes (at least one); a null block allocates.
void* s_realloc(void* block, size_t size);
// A copy of a NUL-terminated text (which must not be null).
char* s_strdup(const char* text);
