#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "odbc/cell_stock.h"
#include "odbc/dataset.h"

namespace {

// A buffer handed out must hold the whole request: writing it all lets the
// sanitizer catch a kept buffer that is too small for the request it serves.
void* take_and_fill(size_t bytes, unsigned char fill) {
  void* buffer = CellStockTake(bytes);
  EXPECT_NE(buffer, nullptr);
  if (buffer) std::memset(buffer, fill, bytes);
  return buffer;
}

TEST(CellStock, ReusesAReleasedBufferOnlyForARequestItHolds) {
  struct Case {
    size_t released;  // from the allocator directly, as any layer may release
    size_t requested;
    bool reused;
  };
  const Case cases[] = {
      {48, 48, true},  {48, 33, true},  {48, 17, false},  // a smaller request is served by its own class
      {32, 33, false}, {16, 0, true},   {512, 512, true}, {96, 200, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.released << " -> " << c.requested);
    void* released = std::malloc(c.released);
    ASSERT_NE(released, nullptr);
    CellStockRelease(released);
    void* taken = take_and_fill(c.requested, 0x5A);
    // A buffer not reused stays in the stock, so the allocator cannot hand it out either.
    if (c.reused) {
      EXPECT_EQ(taken, released);
    }
    else EXPECT_NE(taken, released);
    std::free(taken);
    // Empty the class again for the next case.
    if (!c.reused) std::free(CellStockTake(c.released));
  }
}

TEST(CellStock, IgnoresNullAndKeepsWhatADatasetFrees) {
  CellStockRelease(nullptr);
  void* const none[] = {nullptr, nullptr};
  CellStockReleaseMany(none, 2);

  ColumnDesc desc{};
  desc.internalType = DST_LONG_CHAR;
  Dataset block{};
  ASSERT_EQ(DatasetInitFromColDescs(&desc, 1, 3, &block), 0);
  std::vector<void*> values;
  for (int32_t row = 0; row < 2; ++row) {  // row 2 stays empty
    values.push_back(take_and_fill(24, 'a'));
    Dataset_SetLong(block.columns[0], row, DatasetLongValue{24, values.back()});
  }
  DatasetFree(&block);
  // Most recent first: the block's values serve the next block.
  EXPECT_EQ(CellStockTake(20), values[1]);
  EXPECT_EQ(CellStockTake(24), values[0]);
  for (void* value : values) std::free(value);
}

// Each thread stamps its buffers and checks the stamp before releasing them:
// a buffer handed to two holders at once shows up as a changed stamp.
TEST(CellStockConcurrent, NeverHandsOneBufferToTwoHolders) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  std::vector<int> faults(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &faults] {
      const auto stamp = static_cast<unsigned char>('A' + t);
      for (int round = 0; round < kRounds; ++round) {
        void* held[8];
        for (int i = 0; i < 8; ++i) {
          held[i] = CellStockTake(16 + 8 * static_cast<size_t>(i));
          std::memset(held[i], stamp, 16 + 8 * static_cast<size_t>(i));
        }
        std::this_thread::yield();
        for (int i = 0; i < 8; ++i)
          for (size_t b = 0; b < 16 + 8 * static_cast<size_t>(i); ++b)
            if (static_cast<unsigned char*>(held[i])[b] != stamp) ++faults[t];
        CellStockReleaseMany(held, 8);
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;
}

}  // namespace
