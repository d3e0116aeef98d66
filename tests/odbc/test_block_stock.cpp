#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "odbc/block_stock.h"
#include "odbc/dataset.h"

namespace {

// Takes every kept array out of the stock, so each case starts empty
// whatever ran before in the process. Requests a fifth apart, from one
// byte up, reach every array a request takes.
void drain() {
  for (size_t size = 1; size <= kBlockStockLargest; size += size / 5 + 1)
    for (int i = 0; i < 16; ++i) std::free(BlockStockTake(size));
}

}  // namespace

TEST(BlockStock, ReusesAnArrayOnlyForARequestItFitsClosely) {
  struct Case {
    size_t released;
    size_t requested;
    bool reused;
  };
  const Case cases[] = {
      {4000, 4000, true},
      {4000, 3800, true},    // a little larger than asked for
      {4000, 1000, false},   // a small request leaves a large array alone
      {4000, 4100, false},   // too small
      {kBlockStockLargest + 1, kBlockStockLargest + 1, false},  // too large to keep
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.released << " -> " << c.requested);
    drain();
    void* released = std::malloc(c.released);
    ASSERT_NE(released, nullptr);
    BlockStockRelease(released);
    void* taken = BlockStockTake(c.requested);
    ASSERT_NE(taken, nullptr);
    ASSERT_GE(malloc_usable_size(taken), c.requested);
    std::memset(taken, 0x5A, c.requested);  // the sanitizer checks the whole request is held
    if (c.reused) {
      EXPECT_EQ(taken, released);
    }
    std::free(taken);
  }
  BlockStockRelease(nullptr);
  drain();
}

// The next fetch block of the same shape gets the last block's arrays, its
// text column cleared again and every indicator reset.
TEST(BlockStock, TheNextFetchBlockReusesTheLastOnesArraysCleared) {
  drain();
  ColumnDesc descs[2]{};
  descs[0].internalType = DST_INT32;
  descs[1].internalType = DST_CSTRING;
  descs[1].declaredSize = 40;
  Dataset first{};
  ASSERT_EQ(DatasetInitFetchBlock(descs, 2, 60, &first), 0);
  uint8_t* textValues = first.columns[1].values;
  std::memset(textValues, 'x', static_cast<size_t>(first.columns[1].width) * 60);
  for (int32_t row = 0; row < 60; ++row) first.columns[1].indicators[row] = 0;
  DatasetFree(&first);

  Dataset next{};
  ASSERT_EQ(DatasetInitFetchBlock(descs, 2, 60, &next), 0);
  const uint8_t* values[] = {next.columns[0].values, next.columns[1].values};
  EXPECT_TRUE(values[0] == textValues || values[1] == textValues);
  for (int32_t row = 0; row < 60; ++row) {
    EXPECT_EQ(next.columns[1].indicators[row], DATASET_NULL);
    EXPECT_EQ(Dataset_Cell(next.columns[1], row)[0], 0);
  }
  DatasetFree(&next);
  drain();
}
