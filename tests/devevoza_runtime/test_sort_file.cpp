/*
 * Exercises the sort work file and the in-memory sort. Blocks are handed out by offset from a free
 * table that works as a stack. When the table fills it is saved into a block of the file and
 * linked, and it is read back once the newer entries are used up. The tests drive that cycle with
 * exact counts, with small blocks, with a damaged saved table and with random operations checked
 * against a model. The file opens on first use, so its state can be read only after something has
 * opened it.
 */
#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "devevoza/runtime/records.h"
#include "sort_file_fixture.h"

namespace {

using dvztest::SortFileTest;

TEST_F(SortFileTest, BlockSizeFromTheOption) {
  struct Case {
    int kilobytes;
    int32_t bytes;
  };
  // Zero selects the default of 8 KB, and 64 is cut to the same 31 KB, or 31744 bytes, that an
  // explicit 31 gives.
  const Case cases[] = {{0, 8192}, {8, 8192}, {2, 2048}, {31, 31744}, {64, 31744}};
  for (const Case& c : cases) {
    srtSetBlockKb(c.kilobytes);
    EXPECT_EQ(srtBlockSize(), c.bytes) << c.kilobytes;
  }
}

TEST_F(SortFileTest, FirstAllocationsAreInFileOrder) {
  EXPECT_FALSE(srtFileIsOpen());
  // The first allocation opens the file, which is why it is closed before the loop and open after
  // it.
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(srtPageAlloc(), i * 8192);
  EXPECT_TRUE(srtFileIsOpen());
}

TEST_F(SortFileTest, FreedBlocksComeBackLastInFirstOut) {
  const int32_t a = srtPageAlloc(), b = srtPageAlloc();
  srtPageAlloc();
  srtPageFree(a);
  srtPageFree(b);
  EXPECT_EQ(srtPageAlloc(), b);
  EXPECT_EQ(srtPageAlloc(), a);
  EXPECT_EQ(srtPageAlloc(), 3 * 8192);
}

TEST_F(SortFileTest, FullTableSpillsIntoTheFileAndComesBack) {
  const int32_t B = srtBlockSize();
  std::vector<int32_t> blocks;
  // One table entry stands for the never-used block at the end of the file, here block 1022. With
  // it, 1020 frees fill the 1021 entries, and the 1021st free forces the spill.
  for (int i = 0; i < 1022; ++i) blocks.push_back(srtPageAlloc());
  for (int i = 0; i < 1021; ++i) srtPageFree(blocks[i]);
  // The 1021st free spilled the fresh table into its never-used block.
  const SrtFreeTable* table = srtFreeTable();
  EXPECT_EQ(table->count, 1);
  EXPECT_EQ(table->fresh, 0u);
  EXPECT_EQ(table->link, 1022 * B);
  srtPageFree(blocks[1021]);
  // This entry was added after the spill, so it comes out first and leaves a single entry in the
  // table.
  EXPECT_EQ(srtPageAlloc(), blocks[1021]);
  // Taking the last entry reads the saved table back.
  EXPECT_EQ(srtPageAlloc(), blocks[1020]);
  // The saved table returns complete: 1020 freed blocks above the entry for the never-used block,
  // which is the block the table was saved in. That is why the loop below runs from 1019 down to 0
  // before block 1022 appears.
  EXPECT_EQ(table->count, 1021);
  EXPECT_EQ(table->fresh, 1u);
  for (int i = 1019; i >= 0; --i) ASSERT_EQ(srtPageAlloc(), blocks[i]) << i;
  // Then the block that held the table, then never-used blocks.
  EXPECT_EQ(srtPageAlloc(), 1022 * B);
  EXPECT_EQ(srtPageAlloc(), 1023 * B);
}

TEST_F(SortFileTest, SmallBlocksDropTheFreeThatOverflowsASecondTable) {
  srtSetBlockKb(2);
  std::vector<int32_t> blocks;
  // The first spill uses up the never-used block after 1021 frees and leaves one entry. Another
  // 1020 frees fill the second table, which makes 2041 in all.
  for (int i = 0; i < 2042; ++i) blocks.push_back(srtPageAlloc());
  for (int i = 0; i < 2041; ++i) srtPageFree(blocks[i]);
  const SrtFreeTable* table = srtFreeTable();
  ASSERT_EQ(table->count, 1021);
  ASSERT_EQ(table->fresh, 0u);
  // The second table is full and has no never-used block to be saved into, so this free is
  // dropped. The count stays at 1021, and the next allocation returns the block freed before it.
  srtPageFree(blocks[2041]);
  EXPECT_EQ(table->count, 1021);
  EXPECT_EQ(srtPageAlloc(), blocks[2040]);
}

TEST_F(SortFileTest, DamagedSavedTableIsNotUsed) {
  const int32_t B = srtBlockSize();
  std::vector<int32_t> blocks;
  for (int i = 0; i < 1022; ++i) blocks.push_back(srtPageAlloc());
  for (int i = 0; i < 1021; ++i) srtPageFree(blocks[i]);
  // The saved table now names a block far outside the file.
  const int32_t outside = 5000 * B;
  // A saved table has 12 bytes of header followed by 4-byte offsets, so this overwrites entry 7
  // alone. One bad offset is enough for the whole table to be refused.
  ASSERT_EQ(srtPageWrite(&outside, 1022 * B + 12 + 4 * 7, 4), 0);
  // This block comes from the table in memory. Taking it empties that table and triggers the read
  // of the damaged one.
  EXPECT_EQ(srtPageAlloc(), blocks[1020]);
  // The table starts afresh at the end of the file instead.
  const int32_t next = srtPageAlloc();
  EXPECT_EQ(next, srtFileEnd() - B);
  EXPECT_NE(next, outside);
}

TEST_F(SortFileTest, ReadsAndWritesAndAShortReadIsReported) {
  const int32_t at = srtPageAlloc();
  std::vector<uint8_t> out(8192), in(8192);
  // Multiplying by 7 gives a sequence that repeats only after 256 bytes, so data shifted by a
  // smaller distance would not compare equal.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(srtPageWrite(out.data(), at, out.size()), 0);
  ASSERT_EQ(srtPageReadFree(in.data(), at), 0);
  EXPECT_EQ(in, out);
  EXPECT_EQ(srtPageAlloc(), at);  // freed by the read
  dvzfake::reset();
  // Block 40 lies past the end of the one-block file, so the read comes up short and returns -1.
  EXPECT_EQ(srtPageRead(in.data(), 40 * 8192, in.size()), -1);
  // One report of the short read, not a second one with half its arguments.
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{290});
}

TEST_F(SortFileTest, RandomAllocationsAndFreesAgainstAModel) {
  std::mt19937 random(81);
  const int32_t B = srtBlockSize();
  std::vector<int32_t> live;
  std::set<int32_t> liveSet;
  int spills = 0, reloads = 0;
  for (int op = 0; op < 100000; ++op) {
    // Phases that grow and shrink the live set, so the table spills and
    // reloads many times.
    const bool growing = (op / 4000) % 2 == 0;
    // Allocation has a 70% chance while growing and 30% while shrinking. A phase of 4000 steps
    // thus moves the live set by about 1600 blocks, more than the 1021 entries of a table, so
    // spills and reloads do occur.
    const bool allocate = live.empty() || (random() % 10) < (growing ? 7u : 3u);
    // The free table is read just below, before the first allocation would have opened the file.
    ASSERT_EQ(srtFileOpenOnce(), 0);
    const int16_t countBefore = srtFreeTable()->count;
    const uint32_t freshBefore = srtFreeTable()->fresh;
    if (allocate) {
      const int32_t at = srtPageAlloc();
      ASSERT_GE(at, 0);
      ASSERT_EQ(at % B, 0);
      ASSERT_TRUE(liveSet.insert(at).second) << "offset handed out twice: " << at;
      live.push_back(at);
      // A lone entry with no never-used block means that this allocation emptied the table. A
      // higher count afterwards can only have come from a saved one.
      if (countBefore == 1 && !freshBefore && srtFreeTable()->count > 1) ++reloads;
    } else {
      const size_t pick = random() % live.size();
      const int32_t at = live[pick];
      // Moving the last element into the gap removes the pick without shifting the rest, and order
      // in live does not matter.
      live[pick] = live.back();
      live.pop_back();
      liveSet.erase(at);
      srtPageFree(at);
      // A full table that holds a single entry after a free has just been saved and started again.
      if (countBefore == kSrtTableEntries && srtFreeTable()->count == 1) ++spills;
    }
  }
  EXPECT_GT(spills, 0);
  EXPECT_GT(reloads, 0);
  // Everything given back is handed out again before the file grows much.
  for (int32_t at : live) srtPageFree(at);
  const int32_t end = srtFileEnd();
  const size_t blocks = static_cast<size_t>(end / B);
  std::set<int32_t> again;
  // As many blocks as the file holds are allocated, and a repeated offset would make insert fail.
  // The file may grow by one block for each spill counted above plus two, so a larger loss of
  // freed blocks is caught.
  for (size_t i = 0; i < blocks; ++i) ASSERT_TRUE(again.insert(srtPageAlloc()).second);
  EXPECT_LE(srtFileEnd(), end + (spills + 2) * B);
}

// ---- The in-memory sort ------------------------------------------------------

// Entries of 4 bytes, each a key of one one-byte component.
struct KeyBlock {
  std::vector<uint8_t> bytes;
  std::vector<int16_t> offsets;
  explicit KeyBlock(const std::vector<uint8_t>& values) {
    for (uint8_t v : values) {
      offsets.push_back(static_cast<int16_t>(bytes.size()));
      // The value is the third byte of the entry, which is where key() looks. The sort moves only
      // the offsets, and these bytes stay in place.
      bytes.insert(bytes.end(), {4, 1, v, 0});
    }
  }
  uint8_t key(int16_t offset) const { return bytes[static_cast<size_t>(offset) + 2]; }
};

TEST_F(SortFileTest, QuickSortAgreesWithAStableSort) {
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    // The first 40 rounds cover lengths 0 to 11, including the empty input, and later ones go up
    // to 299. Every third round draws from three letters only, to force many equal keys.
    const size_t n = round < 40 ? static_cast<size_t>(round % 12) : random() % 300;
    std::vector<uint8_t> values(n);
    for (uint8_t& v : values) v = static_cast<uint8_t>('a' + random() % (round % 3 == 0 ? 3 : 26));
    KeyBlock block(values);
    std::vector<int16_t> expected = block.offsets;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](int16_t a, int16_t b) { return block.key(a) < block.key(b); });
    std::vector<int16_t> sorted = block.offsets;
    // The second pointer addresses the last element, not one past it, so an empty input has no
    // valid range and is skipped.
    if (n > 0) srtQuickSort(sorted.data(), sorted.data() + n - 1, block.bytes.data(), 1);
    // Short ranges must match the stable order exactly. Longer ones may reorder equal keys, so
    // only the sequence of keys is compared.
    if (n <= static_cast<size_t>(kSrtInsertionRange)) {
      ASSERT_EQ(sorted, expected) << "round " << round;  // ties keep their order
    } else {
      std::vector<uint8_t> keys, expectedKeys;
      for (int16_t at : sorted) keys.push_back(block.key(at));
      for (int16_t at : expected) expectedKeys.push_back(block.key(at));
      ASSERT_EQ(keys, expectedKeys) << "round " << round;
      // Equal keys alone would not reveal an offset that was lost or duplicated. The offsets were
      // built in ascending order, so sorting the result must restore exactly that list.
      std::vector<int16_t> members = sorted;
      std::sort(members.begin(), members.end());
      ASSERT_EQ(members, block.offsets);
    }
  }
}

TEST_F(SortFileTest, SessionStartOpensTheFileOnceAndCloseRemovesIt) {
  const char* name = srtFileName();
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name).substr(0, 3), "srt");
  EXPECT_TRUE(srtFileIsOpen());
  // This compares pointers, not text: a second call must return the same name and not start
  // another file.
  EXPECT_EQ(srtFileName(), name);
  srtFileClose();
  EXPECT_FALSE(srtFileIsOpen());
  srtFileClose();  // closing twice is harmless
}

}  // namespace
