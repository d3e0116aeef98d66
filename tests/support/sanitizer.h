// What the tests need to know about the sanitizer build they run in.
#pragma once

#include <cstdlib>
#include <cstring>

namespace kv::test {

// AddressSanitizer aborts on an impossible allocation size unless told to
// return null as the C library does (ASAN_OPTIONS=allocator_may_return_null=1);
// tests of allocation failure run only where the allocator can fail.
inline bool allocator_returns_null() {
#if defined(__SANITIZE_ADDRESS__)
  const char* options = std::getenv("ASAN_OPTIONS");
  return options && std::strstr(options, "allocator_may_return_null=1");
#else
  return true;
#endif
}

}  // namespace kv::test
