// Cursor finds and steps over a virtual table's row numbers inside bounds,
// and the per-index statistics and activity counters an index workload
// leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/ix/block_directory.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/ix/index_statistics.h"
#include "devevoza/dbmgr/ix/virtual_steps.h"
#include "devevoza/support/byte_order.h"
#include "tests/devevoza_dbmgr_rl/rl_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The latch table's virtual table: 31 rows, whatever the database.
constexpr int kTable = -16417;
constexpr int kRows = 31;

// A bound key of a row: just before it, or with the high marker's tail just
// after it.
Bytes bound(int32_t row, bool after) {
  Bytes key = keyStoredIntegers(-16401, {row});
  if (after) key.insert(key.end(), {0xFF, 0xFF, 0x00});
  return key;
}

TEST(VirtualSteps, BoundsAndTableEnds) {
  ASSERT_EQ(keyComponentToLong(bound(4, false).data() + 7), 4);
  ASSERT_EQ(bound(4, true).size(), bound(4, false).size() + 3);
  struct Case {
    const char* what;
    Bytes low, high;
    int first, last;  // 0: none
  };
  const Case cases[] = {
      {"unbounded", {}, {}, 1, kRows},
      {"low bound includes its row", bound(3, false), {}, 3, kRows},
      {"low bound after its row excludes it", bound(3, true), {}, 4, kRows},
      {"high bound excludes its row", {}, bound(6, false), 1, 5},
      {"high bound after its row includes it", {}, bound(6, true), 1, 6},
      {"both", bound(2, true), bound(4, true), 3, 4},
      {"bounds past the table", bound(8, false), bound(40, false), 8, kRows},
      {"empty bracket", bound(5, true), bound(5, true), 0, 0},
      {"below the first row", {}, bound(1, false), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool forward : {true, false}) {
      VstCursor cursor{kTable, 0};
      int32_t row = 0;
      const int found = cxVstFind(nullptr, &cursor, &row, c.low, c.high, forward ? kVstFirst : kVstLast);
      if (c.first == 0) {
        EXPECT_EQ(found, kCxErrNotFound);
        continue;
      }
      ASSERT_EQ(found, 0);
      std::vector<int32_t> walked{row};
      while (cxVstStep(nullptr, &cursor, &row, c.low, c.high, forward ? kCxNext : kCxPrevious) == 0) {
        walked.push_back(row);
      }
      EXPECT_EQ(walked.front(), forward ? c.first : c.last);
      EXPECT_EQ(walked.back(), forward ? c.last : c.first);
      EXPECT_EQ(static_cast<int>(walked.size()), c.last - c.first + 1);
      // The failed step leaves the cursor at the bracket's edge.
      EXPECT_EQ(cursor.row, forward ? c.last : c.first);
    }
  }
  int32_t row = 0;
  VstCursor past{kTable, kRows + 1};
  EXPECT_EQ(cxVstStep(nullptr, &past, &row, {}, {}, kCxNext), kVstPastTable);
  VstCursor real{5, 1};
  EXPECT_EQ(cxVstStep(nullptr, &real, &row, {}, {}, kCxNext), kVstPastTable);
  VstCursor unknown{-16500, 0};
  EXPECT_EQ(cxVstFind(nullptr, &unknown, &row, {}, {}, kVstFirst), kCxErrNotFound);
  EXPECT_TRUE(vstIsVirtualTable(-16385));
  EXPECT_TRUE(vstIsVirtualTable(-28767));
  EXPECT_FALSE(vstIsVirtualTable(-16384));
  EXPECT_FALSE(vstIsVirtualTable(-28768));
}

TEST(VirtualSteps, AVirtualNumberWithoutAnEntryIsNoTable) {
  VstCursor cursor{-16414, 0};
  int32_t row = 0;
  EXPECT_EQ(cxVstFind(nullptr, &cursor, &row, {}, {}, kVstFirst), kCxErrNotFound);
}

// Area 8 lies on one variable extent and grows.
constexpr int kArea = 8;

Bytes numberKey(uint32_t n) {
  Bytes key(8, 0);
  key[0] = 8;
  putU32BE(key.data() + 4, n);
  return key;
}

// Indexes 2000 and 2001 are counted (base 2000, two indexes), 2002 is not.
TEST(IndexStatistics, CountedInsideTheRangeOnly) {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  options.blockSize = 1024;
  rltest::Engine e(&options);
  DbSharedControl* control = e.d.c.control();
  std::vector<uint32_t> stats(2 * kIxStatCounters, 0);
  control->statsRanges[2] = 2000;
  control->statsRanges[3] = 2;
  control->indexStats = stSharedPointer(e.a, stats.data());
  const uint32_t inserted0 = control->activity[(616 - 464) / 4];
  const uint32_t deleted0 = control->activity[(608 - 464) / 4];
  struct Run {
    int index;
    uint32_t keys;
  };
  for (const Run run : {Run{2001, 2000}, Run{2002, 50}}) {
    KeyRequest r;
    r.flags = kCxListEntry;
    r.area = kArea;
    r.root = cxNewRoot(e.a, kArea, run.index);
    for (uint32_t n = 0; n < run.keys; ++n) {
      r.flags = kCxListEntry | kCxInsert;
      r.key = numberKey(n);
      r.recordId = 0x100 + n;
      ASSERT_EQ(cxInsertEntry(e.a, &r, 0), 0);
    }
    r.flags = kCxListEntry;
    r.key = numberKey(7);
    r.recordId = 0x107;
    EXPECT_EQ(cxFindInBlock(e.a, &r), 0);
    r.flags = kCxListEntry | kCxFirst;
    EXPECT_EQ(cxFindKey(e.a, &r), 0);
    for (uint32_t n = 0; n < run.keys; ++n) {
      r.flags = kCxListEntry | kCxDelete;
      r.key = numberKey(n);
      r.recordId = 0x100 + n;
      ASSERT_EQ(cxDeleteEntry(e.a, &r), 0);
    }
  }
  const uint32_t* counted = stats.data() + kIxStatCounters;
  EXPECT_EQ(counted[kIxStatFind], 2u);
  EXPECT_EQ(counted[kIxStatInsert], 2000u);
  EXPECT_EQ(counted[kIxStatDelete], 2000u);
  EXPECT_GT(counted[kIxStatSplit], 5u);
  // The blocks splits made go again as the index empties (a root that
  // grows makes two blocks in one split).
  EXPECT_GE(counted[kIxStatBlockFreed], counted[kIxStatSplit]);
  for (int i = 0; i < kIxStatCounters; ++i) EXPECT_EQ(stats[static_cast<size_t>(i)], 0u) << "index 2000, counter " << i;
  EXPECT_EQ(control->activity[(616 - 464) / 4] - inserted0, 2050u);
  EXPECT_EQ(control->activity[(608 - 464) / 4] - deleted0, 2050u);
  // Nothing is counted while the ranges change.
  control->statsReset = 1;
  cxCountIndex(e.a, 2001, kIxStatFind);
  control->statsReset = 0;
  EXPECT_EQ(counted[kIxStatFind], 2u);
  control->indexStats = 0;
}

// The kept-entry search of an unchanged block gives what the plain search
// gives, for keys of the block, keys between and around them and prefixes,
// on first sight (plain), second sight (kept entries made) and after.
TEST(BlockDirectory, SameResultsAsThePlainSearch) {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  options.blockSize = 8192;
  rltest::Engine e(&options);
  KeyRequest r;
  r.area = kArea;
  r.root = cxNewRoot(e.a, kArea, 2000);
  for (uint32_t n = 0; n < 300; ++n) {
    r.flags = kCxListEntry | kCxInsert;
    r.key = numberKey(n * 7 % 1000 * 3);
    r.recordId = 0x100 + n * 5;
    ASSERT_EQ(cxInsertEntry(e.a, &r, 0), 0);
  }
  std::vector<Bytes> probes{{}, {0}, {8}, {9}, {0xFF}};
  for (uint32_t v = 0; v < 3000; v += 1) {
    const Bytes key = numberKey(v);
    Bytes full = key;
    full.insert(full.end(), {0, 1, 0});
    probes.push_back(full);
    if (v % 97 == 0) probes.push_back(Bytes(key.begin(), key.begin() + 6));
  }
  // Passes 3 and on follow inserts of new keys and of record ids joining
  // entries, which move the kept entries without a new directory.
  for (int pass = 0; pass < 6; ++pass) {
    if (pass >= 3) {
      for (uint32_t n = 0; n < 40; ++n) {
        r.flags = kCxListEntry | kCxInsert;
        r.key = numberKey((n * 13 + pass * 5) % 3000);
        r.recordId = 0x100 + n * 5 + (n % 2 == 0 ? 1 : 0x200);
        ASSERT_GE(cxInsertEntry(e.a, &r, 0), 0);
      }
    }
    BufferControl* b = bmLockBuffer(e.a, kArea, r.root, kBmShare, 1);
    const ConstBlockImage image(bmBlockAddress(e.a, b), 8192);
    ASSERT_TRUE(ixIsLeaf(image)) << "one leaf holds the keys";
    for (const Bytes& probe : probes) {
      BlockSearch plain, kept;
      ASSERT_EQ(cxSearchBlock(image, probe, &plain), 0);
      ASSERT_EQ(cxDirectorySearch(b, image, probe, &kept), 0);
      EXPECT_EQ(kept.found, plain.found);
      EXPECT_EQ(kept.offset, plain.offset);
      EXPECT_EQ(kept.previousShares, plain.previousShares);
      EXPECT_EQ(kept.nextShares, plain.nextShares);
      EXPECT_EQ(kept.previousOffset, plain.previousOffset);
    }
    bmReleaseBuffer(e.a, b);
  }
}

}  // namespace

namespace {

// A cursor walk through the position cache: each step resumes in the leaf
// the last one ended in while nobody changed it. Another user's insert (or
// delete) in that leaf changes its update counter, so the next step
// descends again and sees the change in order.
TEST(PositionCache, AStepAfterAnotherUsersChangeInTheCachedLeafDescendsAgain) {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  options.blockSize = 1024;
  rltest::Engine e(&options);
  const int32_t root = cxNewRoot(e.a, kArea, 2000);
  const auto request = [&](int kind, uint32_t n, uint32_t id) {
    KeyRequest r;
    r.flags = kind | kCxListEntry;
    r.key = numberKey(n);
    r.recordId = id;
    r.area = kArea;
    r.root = root;
    return r;
  };
  for (uint32_t n = 0; n < 400; n += 2) {
    KeyRequest r = request(kCxInsert, n, n + 1);
    ASSERT_EQ(cxInsertEntry(e.a, &r, 0), 0);
  }
  PositionCache cache;
  KeyRequest step = request(kCxFirst, 0, 0);
  step.cache = &cache;
  ASSERT_EQ(cxFindKey(e.a, &step), 0);
  std::vector<uint32_t> walked{step.recordId};
  int resumed = 0;
  for (;;) {
    const PositionCache before = cache;
    step.flags = kCxNext | kCxListEntry;
    if (cxFindKey(e.a, &step) != 0) break;
    walked.push_back(step.recordId);
    if (cache.leaf == before.leaf && cache.updates == before.updates) ++resumed;
    if (step.recordId == 101) {
      // The other user adds 101's neighbour and removes the entry after it,
      // both in the leaf this cursor stands in.
      KeyRequest add = request(kCxInsert, 101, 102);
      ASSERT_EQ(cxInsertEntry(e.b, &add, 0), 0);
      KeyRequest drop = request(kCxDelete, 102, 103);
      ASSERT_EQ(cxDeleteEntry(e.b, &drop), 0);
      ASSERT_EQ(add.leaf == 0 || add.leaf == cache.leaf, true);
    }
  }
  std::vector<uint32_t> expected;
  for (uint32_t n = 0; n < 400; n += 2) {
    if (n == 102) continue;
    expected.push_back(n + 1);
    if (n == 100) expected.push_back(102);
  }
  EXPECT_EQ(walked, expected);
  EXPECT_GT(resumed, 150) << "steps inside a leaf resume there";
  // Backward from the end the same way.
  step = request(kCxLast, 0, 0);
  step.cache = &cache;
  ASSERT_EQ(cxFindKey(e.a, &step), 0);
  std::vector<uint32_t> back{step.recordId};
  step.flags = kCxPrevious | kCxListEntry;
  while (cxFindKey(e.a, &step) == 0) back.push_back(step.recordId);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(back, expected);
}

}  // namespace
