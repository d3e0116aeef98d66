#include <algorithm>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <map>
#include <random>
#include <vector>

#include "devevoza/runtime/recid_set.h"
#include "sort_file_fixture.h"

namespace KV_TEST_FILE_ID {

// Sets over 1 KB blocks (252 words a page), so a few hundred keys split
// pages and a few thousand fill the 32-buffer cache.
class RecidSetTest : public dvztest::SortFileTest {
 protected:
  void SetUp() override {
    SortFileTest::SetUp();
    srtSetBlockKb(1);
  }
  void TearDown() override {
    for (RecidSet& set : sets_) qrSetClose(&set);
    qrCacheShutdown();
    SortFileTest::TearDown();
  }
  RecidSet* open(int valueWidth) {
    sets_.emplace_back();
    qrSetOpen(&sets_.back(), valueWidth);
    return &sets_.back();
  }
  static int capacityWords() { return (srtBlockSize() - 16) / 4; }
  std::deque<RecidSet> sets_;
};

TEST_F(RecidSetTest, KeysOnlyInsertTwiceAndFind) {
  RecidSet* set = open(0);
  EXPECT_EQ(qrSetFind(set, 7, 0), 0) << "empty set";
  EXPECT_EQ(qrSetInsert(set, 7, 0, 0), 0);
  EXPECT_EQ(qrSetInsert(set, 7, 0, 0), kQrSetPresent);
  EXPECT_EQ(qrSetFind(set, 7, 0), -1);
  EXPECT_EQ(qrSetFind(set, 8, 0), 0);
  EXPECT_EQ(qrSetReplace(set, 7, 5), kQrSetPresent);
  EXPECT_EQ(qrSetReplace(set, 8, 5), 0);
  EXPECT_FALSE(qrSetFailed());
}

TEST_F(RecidSetTest, ValuesMergeByMask) {
  struct Case {
    int32_t first, second, mask, answer, stored;
  };
  const Case cases[] = {
      {0x1ffff, 0x4, 3, 0x1ffff, 0x1ffff},            // every mask bit present: unchanged
      {0x10001, 0x10002, 2, 0x10001, 0x10003},        // a mask bit missing: or-ed in
      {0x10001, 0x20000, 0, 0x10001, 0x10001},        // no mask: nothing merges
  };
  for (const Case& c : cases) {
    RecidSet* set = open(1);
    EXPECT_EQ(qrSetInsert(set, 42, c.first, 0), 0);
    EXPECT_EQ(qrSetInsert(set, 42, c.second, c.mask), c.answer) << std::hex << c.first;
    EXPECT_EQ(qrSetFind(set, 42, 0), c.stored) << std::hex << c.first;
  }
}

TEST_F(RecidSetTest, FindInEachDirection) {
  RecidSet* set = open(1);
  for (int32_t key : {10, 20, 30}) qrSetInsert(set, key, key + 1000, 0);
  struct Case {
    int32_t key;
    int direction;
    int32_t answer;
    int32_t cursorKey;
  };
  const Case cases[] = {
      {20, 0, 1020, 20}, {25, 0, 0, 25},   {15, 1, 1020, 20}, {15, -1, 1010, 10},
      {20, 1, 1020, 20}, {35, 1, 0, 35},   {5, -1, 0, 5},     {5, 1, 1010, 10}, {35, -1, 1030, 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qrSetFind(set, c.key, c.direction), c.answer) << c.key << " " << c.direction;
    EXPECT_EQ(set->cursorKey, c.cursorKey) << c.key << " " << c.direction;
    EXPECT_EQ(set->cursorPosition == -1, c.answer == 0) << c.key << " " << c.direction;
  }
}

// One key more than a leaf holds makes the root interior, with two children
// and a first key that is 0 unless a key lies below it.
TEST_F(RecidSetTest, OverfullLeafMakesInteriorRoot) {
  for (int32_t base : {100, -100}) {
    RecidSet* set = open(0);
    const int c = capacityWords();
    for (int i = 0; i <= c; ++i) ASSERT_EQ(qrSetInsert(set, base + i, 0, 0), 0);
    QrPageHeader* root = qrPageGet(set->root);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->flags & (kQrPageRoot | kQrPageLeaf), kQrPageRoot);
    ASSERT_EQ(root->count, 2);
    EXPECT_EQ(qrPageEntries(root)[0], std::min(base, 0));
    EXPECT_EQ(qrPageEntries(root)[2], base + c / 2) << "the upper half moved to the new page";
    for (int i = 0; i <= c; ++i) EXPECT_EQ(qrSetFind(set, base + i, 0), -1) << base + i;
  }
}

// Runs of keys each below all before it: the leftmost leaf's first key
// drops without a split, and later split keys must still land after the
// parent's first entry.
TEST_F(RecidSetTest, RunsBelowTheFirstKeyStayOrdered) {
  RecidSet* set = open(0);
  const int32_t run = capacityWords() / 4;
  std::vector<int32_t> keys;
  for (int32_t base = 0; base > -60 * run; base -= run)
    for (int32_t k = 0; k < run - 1; ++k) {
      keys.push_back(base + k);
      ASSERT_EQ(qrSetInsert(set, base + k, 0, 0), 0);
    }
  std::sort(keys.begin(), keys.end());
  int32_t previous = keys.front() - 1;
  for (int32_t key : keys) {
    ASSERT_EQ(qrSetFind(set, previous + 1, 1), -1) << "after " << previous;
    ASSERT_EQ(set->cursorKey, key);
    previous = key;
  }
  EXPECT_EQ(qrSetFind(set, previous + 1, 1), 0);
}

// More pages than buffers: dirty pages are written out and read back.
TEST_F(RecidSetTest, EvictedPagesComeBack) {
  RecidSet* a = open(1);
  RecidSet* b = open(0);
  const int32_t n = 40 * capacityWords();
  for (int32_t k = 0; k < n; ++k) {
    qrSetInsert(a, k, k * 3, 0);
    qrSetInsert(b, -k, 0, 0);
  }
  EXPECT_EQ(qrCacheAllocated(), kQrCacheSlots);
  EXPECT_GT(srtFileEnd(), kQrCacheSlots * srtBlockSize());
  for (int32_t k = 0; k < n; ++k) {
    ASSERT_EQ(qrSetFind(a, k, 0), k * 3) << k;
    ASSERT_EQ(qrSetFind(b, -k, 0), -1) << k;
  }
  EXPECT_FALSE(qrSetFailed());
  qrSetClose(a);
  qrSetClose(b);
  EXPECT_EQ(qrCacheInUse(), 0);
  EXPECT_LE(qrCacheAllocated(), 6) << "spare buffers go back once the sets close";
}

TEST_F(RecidSetTest, StampsRestartPast32766) {
  RecidSet* set = open(0);
  qrSetInsert(set, 1, 0, 0);
  QrPageHeader* other = nullptr;
  int32_t otherOffset = -1;
  other = qrPageNew(set, &otherOffset);
  ASSERT_NE(other, nullptr);
  QrPageHeader* root = nullptr;
  while (qrCacheCounter() < 32767) root = qrPageGet(set->root);
  EXPECT_EQ(root->stamp, 32767);
  EXPECT_NE(other->stamp, 0);
  root = qrPageGet(set->root);
  EXPECT_EQ(root->stamp, 11);
  EXPECT_EQ(other->stamp, 0);
}

// A set with more pages than one list block records gives every block back
// at close: filling it again needs no block past the end of the file.
TEST_F(RecidSetTest, SpilledPageListIsFreed) {
  for (int kilobytes : {1, 4}) {
    srtFileClose();
    srtSetBlockKb(kilobytes);
    const int32_t keys = (kQrPageListEntries + 8) * (capacityWords() / 2 + 1);
    auto fill = [&] {
      RecidSet set;
      qrSetOpen(&set, 0);
      for (int32_t k = 0; k < keys; ++k) qrSetInsert(&set, k, 0, 0);
      EXPECT_NE(set.pageList->link, 0) << kilobytes << " KB: the list spilled";
      qrSetClose(&set);
    };
    fill();
    const int32_t end = srtFileEnd();
    fill();
    EXPECT_LE(srtFileEnd(), end + 2 * srtBlockSize()) << kilobytes << " KB";
    EXPECT_FALSE(qrSetFailed());
  }
}

TEST_F(RecidSetTest, DamagedPageFailsTheLookup) {
  RecidSet* set = open(0);
  const int32_t n = 40 * capacityWords();
  for (int32_t k = 0; k < n; ++k) qrSetInsert(set, k, 0, 0);
  // The first leaf was written out long ago; give it a count past C.
  std::vector<uint8_t> block(static_cast<size_t>(srtBlockSize()));
  const int32_t firstLeaf = set->pageList->offsets[0];
  ASSERT_EQ(srtPageRead(block.data(), firstLeaf, block.size()), 0);
  reinterpret_cast<QrPageHeader*>(block.data())->count = static_cast<int16_t>(capacityWords() + 1);
  ASSERT_EQ(srtPageWrite(block.data(), firstLeaf, block.size()), 0);
  EXPECT_EQ(qrSetFind(set, 0, 0), 0);
  EXPECT_TRUE(qrSetFailed());
  EXPECT_FALSE(qrSetFailed()) << "reported once";
}

// The cache goes with the sort work file: a file reopened with larger
// blocks gets buffers of its own size.
TEST_F(RecidSetTest, CacheFollowsTheFileBlockSize) {
  RecidSet* small = open(0);
  for (int32_t k = 0; k < 3 * capacityWords(); ++k) qrSetInsert(small, k, 0, 0);
  srtFileClose();
  EXPECT_EQ(qrCacheAllocated(), 0);
  srtSetBlockKb(8);
  RecidSet* large = open(1);
  const int32_t n = 3 * capacityWords();
  for (int32_t k = 0; k < n; ++k) ASSERT_EQ(qrSetInsert(large, k, k + 1, 0), 0);
  for (int32_t k = 0; k < n; ++k) ASSERT_EQ(qrSetFind(large, k, 0), k + 1);
  EXPECT_FALSE(qrSetFailed());
}

// Random inserts, finds and replaces over several sets agree with std::map;
// KV_RECID_MODEL_OPS sets the count (1,000,000 for a full run).
TEST_F(RecidSetTest, AgreesWithMapModel) {
  const char* env = std::getenv("KV_RECID_MODEL_OPS");
  const long ops = env ? std::atol(env) : 200000;
  std::mt19937 random(99);
  struct Modelled {
    RecidSet* set;
    std::map<int32_t, int32_t> model;
    int32_t range;
  };
  std::vector<Modelled> all = {{open(1), {}, 60000}, {open(0), {}, 20000}, {open(1), {}, 4000}};
  for (long i = 0; i < ops; ++i) {
    Modelled& m = all[random() % all.size()];
    const bool values = m.set->valueWidth != 0;
    const int32_t key = static_cast<int32_t>(random() % m.range) - m.range / 4;
    const int32_t value = static_cast<int32_t>(random() & 0xffff) | 0x10000;
    switch (random() % 4) {
      case 0: {
        auto [it, added] = m.model.emplace(key, values ? value : -1);
        const int32_t expected = added ? 0 : (values ? it->second : kQrSetPresent);
        if (!added && values && (it->second & 3) != 3) it->second |= value;
        ASSERT_EQ(qrSetInsert(m.set, key, value, 3), expected) << i;
        break;
      }
      case 1: {
        auto it = m.model.find(key);
        int32_t expected = 0;
        if (it != m.model.end()) {
          expected = values ? it->second : kQrSetPresent;
          if (values) it->second = value;
        }
        ASSERT_EQ(qrSetReplace(m.set, key, value), expected) << i;
        break;
      }
      default: {
        const int direction = static_cast<int>(random() % 3) - 1;
        auto it = m.model.lower_bound(key);
        int32_t expected = 0;
        if (it != m.model.end() && it->first == key)
          expected = it->second;
        else if (direction == 1 && it != m.model.end())
          expected = it->second;
        else if (direction == -1 && it != m.model.begin())
          expected = std::prev(it)->second;
        ASSERT_EQ(qrSetFind(m.set, key, direction), expected) << i << " key " << key << " dir " << direction;
      }
    }
  }
  EXPECT_FALSE(qrSetFailed());
  EXPECT_EQ(qrCacheAllocated(), kQrCacheSlots) << "the run should have evicted pages";
}

}  // namespace KV_TEST_FILE_ID
