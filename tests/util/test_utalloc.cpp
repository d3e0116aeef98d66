/*
 * Checks that the allocation wrappers return zeroed, non-null blocks even for zero sizes, keep
 * content when resizing, and log before throwing std::bad_alloc. The exhaustion test points the
 * log at capture, which stores the latest line in last_line, and resets the log before each case
 * and after the loop. Blocks are released with std::free.
 */
#include "util/utalloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "util/log.h"

#include "tests/support/sanitizer.h"

namespace KV_TEST_FILE_ID {

bool all_zero(const void* block, size_t size) {
  auto* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < size; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

TEST(Utalloc, AllocGivesZeroedBlocks) {
  struct Case {
    size_t count, size, bytes;
  };
  // The third number is how many bytes are read back: the product, or 1 when a factor is zero,
  // since such a request still yields a usable byte.
  const Case cases[] = {{0, 0, 1}, {0, 8, 1}, {8, 0, 1}, {1, 1, 1}, {10, 24, 240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.size));
    void* block = s_alloc(c.count, c.size);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(all_zero(block, c.bytes));
    std::free(block);
  }
}

TEST(Utalloc, ReallocKeepsContentAndNeverReturnsNull) {
  auto* block = static_cast<char*>(s_alloc(4, 1));
  // Four bytes take the terminator along, so the text can be compared after each move.
  std::memcpy(block, "abc", 4);
  block = static_cast<char*>(s_realloc(block, 4096));
  EXPECT_STREQ(block, "abc");
  block = static_cast<char*>(s_realloc(block, 0));
  EXPECT_NE(block, nullptr);
  std::free(block);
  void* fresh = s_realloc(nullptr, 16);
  EXPECT_NE(fresh, nullptr);
  std::free(fresh);
}

TEST(Utalloc, StrdupCopies) {
  const char* texts[] = {"", "a", "some longer text"};
  for (const char* text : texts) {
    char* copy = s_strdup(text);
    EXPECT_STREQ(copy, text);
    EXPECT_NE(copy, text);
    std::free(copy);
  }
}

using kv::test::allocator_returns_null;

std::string last_line;
void capture(LogChannel*, int, const char* line) { last_line = line; }

// Exhaustion must not end the process: it is logged at level 3 and thrown.
TEST(Utalloc, ExhaustionLogsAndThrows) {
  if (!allocator_returns_null()) GTEST_SKIP() << "the sanitizer's allocator would abort";
  struct Case {
    const char* name;
    void (*call)();
    const char* message;
  };
  // SIZE_MAX / 2 times 4 does not fit in size_t, and SIZE_MAX bytes cannot be served, so both
  // calls fail without using up memory.
  const Case cases[] = {
      {"s_alloc", [] { s_alloc(SIZE_MAX / 2, 4); }, "s_alloc: out of memory\n"},
      {"s_realloc", [] { std::free(s_realloc(nullptr, SIZE_MAX)); }, "s_realloc: out of memory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_reset_for_tests();
    last_line.clear();
    log_channel_callbacks(capture, nullptr, 3, 1, 0);
    EXPECT_THROW(c.call(), std::bad_alloc);
    EXPECT_EQ(last_line, c.message);
  }
  log_reset_for_tests();
}

}  // namespace
