// The size of the blocks a server cursor asks for ahead: the caller's block
// first, then doubling within the byte budget and the row cap, always whole
// blocks of the caller's.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/esql92/fetch_ahead.h"

namespace {

using esql92::kAheadBytes;
using esql92::kAheadRowsMax;
using esql92::next_ahead_rows;

TEST(Esql92FetchAhead, BlocksGrowWithinTheBudgetInWholeCallerBlocks) {
  struct Case {
    const char* what;
    int wanted, previous;
    int64_t row_bytes;
    int expect;
  };
  const Case cases[] = {
      {"the first block is the caller's", 60, 0, 100, 60},
      {"then it doubles", 60, 60, 100, 120},
      {"up to the row cap, in whole blocks", 60, 4080, 10, kAheadRowsMax / 60 * 60},
      {"wide rows: as many as fit the budget", 10, 640, 4096, static_cast<int>(kAheadBytes / 4096 / 10 * 10)},
      {"rows wider than the budget: the caller's block", 60, 60, kAheadBytes * 2, 60},
      {"a caller's block above the cap stays whole", 5000, 5000, 10, 5000},
      {"a smaller block of the caller's divides the doubled one", 7, 60, 100, 119},
      {"a larger one starts over", 100, 60, 100, 100},
      {"an empty sample counts as small rows", 60, 120, 0, 240},
  };
  for (const Case& c : cases) EXPECT_EQ(next_ahead_rows(c.wanted, c.previous, c.row_bytes), c.expect) << c.what;
}

}  // namespace
