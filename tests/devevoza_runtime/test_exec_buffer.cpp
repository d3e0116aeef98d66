/*
 * Checks the execution buffer, which holds segments in memory up to a limit and moves older ones
 * out to blocks of the sort work file. A segment is known by its number in xbRegs.table; its data
 * pointer is null while it is out, and xbSegmentLoad brings the bytes back. The tests fill
 * segments with a known pattern, push them out with a small limit or an oversized request, then
 * compare bytes, swap positions, file size and messages. The buffer's registers are global, so the
 * fixture starts the buffer before a test and shuts it down after.
 */
#include <cstring>
#include <set>
#include <vector>

#include "devevoza/runtime/exec_buffer.h"
#include "sort_file_fixture.h"

namespace {

using Args = std::vector<dvzfake::Value>;

class ExecBufferTest : public dvztest::SortFileTest {
 protected:
  void SetUp() override {
    SortFileTest::SetUp();
    xbSetLimitKb(0);
    xbInit();
  }
  void TearDown() override {
    // The buffer shuts down before the base class closes the sort file and checks that its folder
    // is empty. The eviction hook is global too and would otherwise carry over into the next test.
    xbShutdown();
    xbSetLimitKb(0);
    xbEvictOldestProcedure = nullptr;
    SortFileTest::TearDown();
  }

  // The term i * 31 alone repeats after 256 bytes, so blocks of 8192 bytes would look alike.
  // Adding i / 251 shifts the pattern, so a block read back in the wrong place shows up in the
  // comparison.
  static uint16_t filled(size_t size, uint8_t seed) {
    const uint16_t segment = xbSegmentAlloc(size);
    uint8_t* data = xbSegmentData(segment);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(seed + i * 31 + i / 251);
    return segment;
  }
  static std::vector<uint8_t> bytesOf(uint16_t segment) {
    const uint8_t* data = xbSegmentData(segment);
    return std::vector<uint8_t>(data, data + xbRegs.table[segment].size);
  }
  static void drop(uint16_t segment) {
    // Everything else pinned, then a drop of everything unpinned.
    std::vector<uint16_t> pinned;
    // Only segments not yet pinned are collected, so a pin set by the test itself survives the
    // unpinning below.
    for (uint16_t at = xbRegs.newest; at != kXbNoSegment; at = xbRegs.table[at].block.older)
      if (at != segment && !(xbRegs.table[at].block.flags & kXbPinned)) pinned.push_back(at);
    for (uint16_t at : pinned) xbSegmentPin(at, true);
    xbSwapOut(uint64_t{1} << 40);
    for (uint16_t at : pinned) xbSegmentPin(at, false);
  }
};

TEST_F(ExecBufferTest, LimitBelowTheBlockIsRaisedWithItsMessage) {
  xbSetLimitKb(1);
  xbSegmentAlloc(3000);
  EXPECT_EQ(xbRegs.limitKb, 4);
  const auto messages = dvzfake::calls_of("msgn");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].args, (Args{int64_t{kMsgLimitRaised}, int64_t{1}, int64_t{4}}));
}

TEST_F(ExecBufferTest, HardLimitAlsoRaisesTheInterrupt) {
  drargsSet(StartupKey::HardLimit, "1");
  xbSetLimitKb(1);
  xbSegmentAlloc(3000);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgLimitRaised, kMsgHardLimit}));
  EXPECT_TRUE(ConditionWord.load() & kCondInterrupt);
}

TEST_F(ExecBufferTest, SwapTakesChainedBlocksOfTheBlockSizeLessTheLink) {
  const uint16_t segment = filled(20000, 3);
  const std::vector<uint8_t> original = bytesOf(segment);
  ASSERT_EQ(xbSegmentSwapOut(segment), 0);
  const int32_t first = xbRegs.table[segment].swapPosition;
  EXPECT_EQ(first, 0);
  // 8188 + 8188 + 3624 bytes in three blocks, linked through the last 4
  // bytes of the first two.
  std::vector<uint8_t> block(8192);
  int32_t at = first;
  size_t done = 0;
  for (size_t part : {8188u, 8188u}) {
    ASSERT_EQ(srtPageRead(block.data(), at, 8192), 0);
    EXPECT_EQ(std::memcmp(block.data(), original.data() + done, part), 0);
    done += part;
    // The link is the file position of the next block. The last block carries none, so the loop
    // covers just the first two.
    std::memcpy(&at, block.data() + 8188, 4);
  }
  ASSERT_EQ(srtPageRead(block.data(), at, 3624), 0);
  EXPECT_EQ(std::memcmp(block.data(), original.data() + done, 3624), 0);
  EXPECT_EQ(srtFileEnd(), 3 * 8192);

  drop(segment);
  EXPECT_EQ(xbSegmentData(segment), nullptr);
  ASSERT_NE(xbSegmentLoad(segment), nullptr);
  EXPECT_EQ(bytesOf(segment), original);
  EXPECT_EQ(xbRegs.newest, segment);
}

// A final block needs no link, so 8192 bytes fit in one block. Cutting at 8188 would spend a
// second block on 4 bytes.
TEST_F(ExecBufferTest, SegmentOfExactlyOneBlockTakesOneBlock) {
  const uint16_t segment = filled(8192, 9);
  const std::vector<uint8_t> original = bytesOf(segment);
  drop(segment);
  EXPECT_EQ(srtFileEnd(), 8192);
  ASSERT_NE(xbSegmentLoad(segment), nullptr);
  EXPECT_EQ(bytesOf(segment), original);
  // Written once: dropping it again writes nothing new.
  drop(segment);
  EXPECT_EQ(srtFileEnd(), 8192);
}

TEST_F(ExecBufferTest, OldestUnpinnedBlocksAreDroppedFirst) {
  xbSetLimitKb(64);
  // With 12 bytes added per block, three blocks make 60036 bytes, under the 65536 allowed. The
  // fourth makes 80048, and dropping b alone brings that back to 60036.
  const uint16_t a = filled(20000, 1), b = filled(20000, 2), c = filled(20000, 3);
  xbSegmentPin(a, true);
  const uint16_t d = filled(20000, 4);  // over 64 KB: b, the oldest unpinned, goes
  EXPECT_NE(xbSegmentData(a), nullptr);
  EXPECT_EQ(xbSegmentData(b), nullptr);
  EXPECT_NE(xbSegmentData(c), nullptr);
  EXPECT_NE(xbSegmentData(d), nullptr);
  EXPECT_EQ(xbRegs.limitKb, 64);
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

TEST_F(ExecBufferTest, WithEveryBlockPinnedNothingIsDropped) {
  xbSetLimitKb(32);
  const uint16_t a = filled(20000, 1);
  xbSegmentPin(a, true);
  // Two blocks of 20012 bytes exceed 32768 and a cannot go, so the limit has to grow.
  const uint16_t b = filled(20000, 2);
  EXPECT_NE(xbSegmentData(a), nullptr);
  EXPECT_NE(xbSegmentData(b), nullptr);
  EXPECT_GT(xbRegs.limitKb, 32);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgLimitRaised});
  EXPECT_EQ(srtFileEnd(), 0);  // nothing written to the swap file
}

TEST_F(ExecBufferTest, CleanSegmentsAreNeverWrittenToTheSwapFile) {
  const uint16_t segment = filled(1000, 1);
  xbSegmentSetClean(segment);
  drop(segment);
  EXPECT_EQ(xbSegmentData(segment), nullptr);
  // -1 stands for no place in the swap file, since 0 is a valid position.
  EXPECT_EQ(xbRegs.table[segment].swapPosition, -1);
  EXPECT_EQ(srtFileEnd(), 0);
}

TEST_F(ExecBufferTest, DroppingStopsOnceEnoughWasFreed) {
  std::vector<uint16_t> segments;
  for (int i = 0; i < 8; ++i) segments.push_back(filled(30000, static_cast<uint8_t>(i)));
  EXPECT_TRUE(xbSwapOut(uint64_t{1} << 40));  // never fits: only the 96 KB rule stops it
  int dropped = 0;
  for (uint16_t at : segments) dropped += xbSegmentData(at) == nullptr;
  EXPECT_EQ(dropped, 4);  // 4 x 30012 is the first sum over 98304
  EXPECT_EQ(xbSegmentData(segments[0]), nullptr);
  EXPECT_NE(xbSegmentData(segments[4]), nullptr);
}

TEST_F(ExecBufferTest, FreedEntryMovesTheSearchHintDown) {
  for (int i = 0; i < 51; ++i) xbSegmentAlloc(16);
  // Numbers start at 0, so 51 allocations take 0 to 50. Unless the free lowers the hint, the next
  // search starts above the freed entry 10.
  EXPECT_EQ(xbRegs.searchHint, 51u);
  xbSegmentFree(10);
  EXPECT_EQ(xbRegs.searchHint, 10u);
  EXPECT_EQ(xbSegmentAlloc(16), 10);
}

TEST_F(ExecBufferTest, TableGrowsByTwoHundredFiftySix) {
  for (uint32_t i = 0; i < kXbTableInitial; ++i) ASSERT_NE(xbSegRegister(16, nullptr, 0), kXbNoSegment);
  EXPECT_EQ(xbRegs.capacity, 480u);
  EXPECT_EQ(xbSegRegister(16, nullptr, 0), 480);
  EXPECT_EQ(xbRegs.capacity, 736u);
}

TEST_F(ExecBufferTest, FullTableAsksTheProcedureCacheToEvict) {
  // Static because the lambda captures nothing and could not use an automatic local; reset below
  // so that a repeated run counts from zero.
  static int asked = 0;
  asked = 0;
  xbEvictOldestProcedure = [] {
    ++asked;
    return 0;
  };
  for (uint32_t i = 0; i < kXbTableMax; ++i) ASSERT_NE(xbSegRegister(16, nullptr, 0), kXbNoSegment) << i;
  // The hook returns 0 and frees no entry, so the registration gives up after asking once.
  EXPECT_EQ(xbSegRegister(16, nullptr, 0), kXbNoSegment);
  EXPECT_EQ(asked, 1);
}

TEST_F(ExecBufferTest, FreeingASegmentGivesItsSwapBlocksBack) {
  const uint16_t segment = filled(20000, 6);
  drop(segment);
  const int32_t first = xbRegs.table[segment].swapPosition;
  xbSegmentFree(segment);
  EXPECT_EQ(xbSegmentData(segment), nullptr);
  // A set, because the order in which freed blocks are handed out again does not matter. A block
  // not given back would show as a position at or past the old file end, 24576.
  std::set<int32_t> again;
  for (int i = 0; i < 3; ++i) again.insert(srtPageAlloc());
  EXPECT_EQ(again, (std::set<int32_t>{first, 8192, 2 * 8192}));
}

TEST_F(ExecBufferTest, SegmentsInPlaceAreNeverDroppedOrFreed) {
  std::vector<uint8_t> mapped(5000, 0x5A);
  const uint16_t segment = xbSegRegister(mapped.size(), mapped.data(), kXbInPlace);
  EXPECT_EQ(xbRegs.bytesInUse, 0u);
  EXPECT_FALSE(xbSwapOut(uint64_t{1} << 40));
  EXPECT_EQ(xbSegmentLoad(segment), mapped.data());
  xbSegmentFree(segment);  // the bytes are the library's: nothing is freed
  EXPECT_EQ(mapped[0], 0x5A);
}

TEST_F(ExecBufferTest, SegmentThatCannotBeSavedStaysResident) {
  // This folder is not created, so a cannot be written when the second segment passes 32 KB.
  // Dropping it would lose its bytes; it stays and the limit grows.
  drargs().tempDir = dir_ + "/missing";
  xbSetLimitKb(32);
  const uint16_t a = filled(20000, 1);
  const std::vector<uint8_t> original = bytesOf(a);
  filled(20000, 2);
  ASSERT_NE(xbSegmentData(a), nullptr);
  EXPECT_EQ(bytesOf(a), original);
  EXPECT_GT(xbRegs.limitKb, 32);
}

TEST_F(ExecBufferTest, DamagedSwapChainFailsTheLoadOnly) {
  const uint16_t segment = filled(20000, 5);
  drop(segment);
  const int32_t first = xbRegs.table[segment].swapPosition;
  // Position 8192000 lies far past the file end of 24576. It replaces the link in the first block,
  // so the chain breaks on the way to the second.
  const uint32_t outside = 1000 * 8192;
  ASSERT_EQ(srtPageWrite(&outside, first + 8188, 4), 0);
  dvzfake::reset();
  EXPECT_EQ(xbSegmentLoad(segment), nullptr);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgBlockDamaged});
  EXPECT_TRUE(dvzfake::calls_of("drexit").empty());
  EXPECT_EQ(xbSegmentData(segment), nullptr);
  // A block whose check byte is neither value is refused the same way.
  xbRegs.table[segment].block.check = 7;
  dvzfake::reset();
  EXPECT_EQ(xbSegmentLoad(segment), nullptr);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgBlockDamaged});
}

}  // namespace
