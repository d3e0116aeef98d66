// Extent growth: the rounding to 16 blocks, the rising growth step, the
// size limits, fixed extents, log truncation and new extent files.
#include <gtest/gtest.h>

#include <filesystem>

#include "block_fixture.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "devevoza/support/dbut_files.h"

namespace {

using blocktest::Database;
namespace fs = std::filesystem;

// Area 8's single variable extent, with its file cut to `blocks` blocks.
ExtentDescriptor* variableExtent(Database& d, int64_t blocks) {
  // Cuts the file behind the descriptor's back, so start and size are then set by hand to agree
  // with it. The header block is left out of size: 5 blocks give start 4096 and size 16384, which
  // add up to the 20480 bytes of the file. With 0 blocks there is no header yet and both stay 0.
  ExtentDescriptor* extent = d.extent(8, 0);
  int error = 0;
  dbut_utTruncateFile(bkExtentFileOf(d.context(), extent)->bufferedFd,
                      static_cast<uint32_t>(blocks * 4096), 0, &error);
  extent->start = blocks > 0 ? 4096 : 0;
  extent->size = blocks * 4096 - extent->start;
  return extent;
}

// The total is rounded, not the number asked for: 5 + 1 = 6 blocks round up to 16, so 11 are
// added, and 1 + 20 = 21 round up to 32, so 31 are added.
TEST(ExtentGrowth, GrowthRoundsTheFileUpTo16Blocks) {
  struct Case {
    int64_t fileBlocks;
    int n;
    int added;
    int64_t fileBlocksAfter;
  };
  const Case cases[] = {
      {0, 1, 1, 1},     // an empty file gets exactly its header block
      {5, 1, 11, 16},
      {16, 1, 16, 32},
      {1, 20, 31, 32},
      {0, 2, 16, 16},
  };
  for (const Case& c : cases) {
    // A fresh database for each case keeps timesGrown at one growth and the file at the length set
    // for the case.
    Database d;
    ExtentDescriptor* extent = variableExtent(d, c.fileBlocks);
    EXPECT_EQ(bkExtentGrow(d.context(), extent, c.n), c.added) << c.fileBlocks << "+" << c.n;
    EXPECT_EQ(fs::file_size(d.paths[8][0]), static_cast<uintmax_t>(c.fileBlocksAfter * 4096));
    EXPECT_EQ(extent->size + extent->start, c.fileBlocksAfter * 4096);
    EXPECT_EQ(extent->timesGrown, 1u);
  }
}

TEST(ExtentGrowth, NewDataBlocksAreEmptyAndOnNoChain) {
  Database d;
  ExtentDescriptor* extent = variableExtent(d, 1);
  // The header plus 1 block rounds up to 16, so blocks 1 to 15 are new; the loop below leaves out
  // the header.
  ASSERT_EQ(bkExtentGrow(d.context(), extent, 1), 15);
  const std::vector<uint8_t> file = blocktest::readFile(d.paths[8][0]);
  for (int block = 1; block < 16; ++block) {
    EXPECT_EQ(file[block * 4096 + kBhType], kBlockEmpty) << block;
    EXPECT_EQ(file[block * 4096 + kBhChain], kChainNone) << block;
    // The dbkey in the first four bytes is still 0 after growth.
    EXPECT_EQ(loadLE32(file.data() + block * 4096), 0u) << block;
  }
}

TEST(ExtentGrowth, PartialBlockIsPaddedFirst) {
  Database d;
  ExtentDescriptor* extent = variableExtent(d, 2);
  int error = 0;
  // Here the call lengthens the file, from 8192 to 8292 bytes, and size follows by the same 100.
  // Growing by 0 then only pads to 12288, and the completed block is not counted in the result.
  dbut_utTruncateFile(bkExtentFileOf(d.context(), extent)->bufferedFd, 2 * 4096 + 100, 0, &error);
  extent->size += 100;
  EXPECT_EQ(bkExtentGrow(d.context(), extent, 0), 0);
  EXPECT_EQ(fs::file_size(d.paths[8][0]), 3u * 4096);
  EXPECT_EQ(extent->size + extent->start, 3 * 4096);
}

TEST(ExtentGrowth, StepsRiseBy16UpTo128) {
  Database d;
  // Area 7's last extent, first brought to a whole 16 blocks.
  ExtentDescriptor* extent = d.extent(7, 2);
  ASSERT_EQ(bkExtendArea(d.context(), 7, 1), 15);
  const int64_t before = extent->size;
  // A request of 0 blocks grows by the extent's own step. The explicit request above did not use
  // up a step, so the first is still 16; the nine steps add 704 blocks in all.
  const int steps[] = {16, 32, 48, 64, 80, 96, 112, 128, 128};
  int64_t total = 0;
  for (int step : steps) {
    EXPECT_EQ(bkExtendArea(d.context(), 7, 0), step);
    total += step;
  }
  EXPECT_EQ(extent->growthStep, 128);
  EXPECT_EQ(extent->size, before + total * 4096);
}

TEST(ExtentGrowth, NoGrowthPastTheLimitOrOfAFixedExtent) {
  struct Case {
    const char* name;
    int32_t limitKb;
    uint8_t largeFiles;
    int64_t end;  // the extent's end before the growth
  };
  // Each end leaves less room than the 16 blocks asked for. With the own limit, 112 KB plus 64 KB
  // passes 128 KB; the 4 blocks that would still fit are not added either. A limitKb of 0 leaves
  // only the limit chosen by largeFiles.
  const Case cases[] = {
      {"own limit", 128, 0, 112 * 1024},
      {"2 GB - 1", 0, 0, kExtentLimitSmall - 8 * 4096},
      {"1 TB - 1024", 0, 1, kExtentLimitLarge - 8 * 4096},
  };
  for (const Case& c : cases) {
    Database d;
    ExtentDescriptor* extent = d.extent(8, 0);
    extent->limitKb = c.limitKb;
    d.c.control()->largeFiles = c.largeFiles;
    // Only the descriptor is moved near the limit, so no file of that size has to exist.
    extent->size = c.end - extent->start;
    d.c.log.messages.clear();
    EXPECT_EQ(bkExtentGrow(d.context(), extent, 16), 0) << c.name;
    EXPECT_EQ(extent->size + extent->start, c.end) << c.name;
    EXPECT_EQ(d.c.log.numbers(), std::vector<int>{9452}) << c.name;
  }
  Database d;
  const uintmax_t fixedSize = fs::file_size(d.paths[9][0]);
  // A fixed extent refuses both the step growth (0) and an explicit count.
  EXPECT_EQ(bkExtendArea(d.context(), 9, 0), 0);
  EXPECT_EQ(bkExtendArea(d.context(), 9, 40), 0);
  EXPECT_EQ(fs::file_size(d.paths[9][0]), fixedSize);
}

TEST(ExtentGrowth, FailedWriteMarksTheDatabaseDamaged) {
  Database d;
  ExtentDescriptor* extent = d.extent(8, 0);
  ExtentFile* file = bkExtentFileOf(d.context(), extent);
  file->bufferedWrite = [](DsmContext*, ExtentFile*, uint32_t*, int64_t, void*, int, int) {
    errno = EBADF;
    return -1;
  };
  // Both write routes fail, so the outcome does not depend on which one growth uses.
  file->directWrite = file->bufferedWrite;
  // The failure is not told by a negative result: the call reports 0 blocks added, and the damage
  // shows in abnormalEnd and the two messages.
  EXPECT_EQ(bkExtentGrow(d.context(), extent, 16), 0);
  EXPECT_EQ(d.c.control()->abnormalEnd, 1);
  EXPECT_EQ(d.c.log.numbers(), (std::vector<int>{9446, 3646}));
  // Puts the regular methods back before the database is torn down.
  bkioMethodsFill(d.context(), file);
}

TEST(ExtentGrowth, TruncatedBeforeImageAreaKeepsOnlyHeaderBlocks) {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  Database d(0, &options);
  // The area is grown first so that truncation has blocks to remove.
  ASSERT_GT(bkExtendArea(d.context(), 3, 40), 0);
  const std::string path = d.paths[3][0];
  const std::vector<uint8_t> header = blocktest::readFile(path);
  ASSERT_GT(fs::file_size(path), 4096u);
  bkExtentTruncate(d.context(), 3);
  ExtentDescriptor* extent = d.extent(3, 0);
  EXPECT_EQ(fs::file_size(path), 4096u);
  EXPECT_EQ(extent->size, 0);
  EXPECT_EQ(extent->start, 4096);
  const std::vector<uint8_t> after = blocktest::readFile(path);
  // The range is that of the shortened file, so this compares the one block kept with the first
  // block of the earlier, longer image.
  EXPECT_TRUE(std::equal(after.begin(), after.end(), header.begin()));
}

TEST(ExtentGrowth, NewExtentFileGetsTheControlHeaderAndItsFirstBlocks) {
  Database d;
  // A scratch descriptor for a second extent of area 8, its file not made yet.
  const std::string path = (d.dir.path() / "sales_8.d2").string();
  AreaDescriptor* area = bkAreaDescriptor(d.context(), 8);
  ExtentDescriptor extent = *area->extents();
  // The copy must not keep the first extent's file slot, sizes or growth count.
  extent.fileSlot = -1;
  extent.size = extent.start = 0;
  extent.timesGrown = 0;
  // The name is held as a shared pointer, so it needs shared memory; the extra zeroed byte ends
  // the string.
  char* name = static_cast<char*>(stGetZeroed(d.context(), bkSharedPool(d.context()), path.size() + 1));
  std::memcpy(name, path.c_str(), path.size());
  extent.name = stSharedPointer(d.context(), name);
  // The first extent of an area also gets its area and object blocks; the
  // file then grows to what was asked, rounded to 16 blocks.
  uint32_t blocks = 20;
  // The block count goes both ways: 20 are asked for, and the file's total of 32 comes back.
  ASSERT_EQ(bkExtentCreateFile(d.context(), &extent, &blocks, 1, 6), 0);
  EXPECT_EQ(blocks, 32u);
  const std::vector<uint8_t> file = blocktest::readFile(path);
  const std::vector<uint8_t> control = blocktest::readFile(d.db + ".db");
  EXPECT_EQ(loadLE16(file.data() + kEhKind), 64);
  EXPECT_EQ(loadLE32(file.data() + kEhCreation), loadLE32(control.data() + kEhCreation));
  // With 6 record bits block n has dbkey n << 6: 64 for the area block and 128 for the object
  // block.
  EXPECT_EQ(loadLE32(file.data() + 4096), 1u << 6);
  EXPECT_EQ(file[4096 + kBhType], kBlockArea);
  EXPECT_EQ(loadLE32(file.data() + 2 * 4096), 2u << 6);
  EXPECT_EQ(file[2 * 4096 + kBhType], kBlockObject);
  EXPECT_EQ(loadLE32(file.data() + 2 * 4096 + 16), 2u);
  // Made again, an existing file is only checked.
  blocks = 0;
  ASSERT_EQ(bkExtentCreateFile(d.context(), &extent, &blocks, 1, 6), 0);
  EXPECT_EQ(blocks, 32u);
  EXPECT_EQ(blocktest::readFile(path), file);
}

}  // namespace
