// Storage pools: block sizes, the session pool's heap threshold, best fit,
// splitting, first-fit chunks, exact-size chunks, coalescing, the walk of
// blocks in use, reset and discard, zeroed pools; exhaustion and oversized
// requests.
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "devevoza/support/pool.h"
#include "runtime_fixture.h"

namespace {

using dvztest::aligned8;
using dvztest::TestHeap;
using dvztest::unwind_status;

class Pools : public dvztest::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    poolInit(&pool_, 0);
  }
  void TearDown() override {
    poolReset(&pool_);
    RuntimeTest::TearDown();
  }

  // Every pointer handed out in a case goes through here.
  void* seen(void* p) {
    if (!aligned8(p)) misaligned_ = true;
    return p;
  }
  void* blk(size_t n) { return seen(poolAllocBlk(&pool_, n)); }
  void* raw(size_t n) { return seen(poolAllocRaw(&pool_, n)); }

  Pool pool_{};
  bool misaligned_ = false;
};

uint8_t* bytes(void* p) { return static_cast<uint8_t*>(p); }

TEST_F(Pools, BlockLengthsRoundTo8WithRoomForTheLink) {
  struct Case {
    size_t n;
    uint16_t length;
  };
  const Case cases[] = {{0, 16}, {1, 16}, {7, 16}, {8, 16}, {11, 16}, {12, 24},
                        {19, 24}, {20, 32}, {483, 488}, {971, 976}, {1000, 1008}};
  for (const Case& c : cases) {
    void* p = blk(c.n);
    EXPECT_EQ(poolBlockLength(p), c.length) << c.n;
    EXPECT_EQ(poolBlockTag(p), kPoolBlockInUse) << c.n;
    EXPECT_EQ(poolOfBlock(p), &pool_) << c.n;
  }
  EXPECT_FALSE(misaligned_);
}

// Each case runs on a fresh pool and answers true when the pool behaved.
TEST_F(Pools, AllocationCases) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"best fit: 48, 32, 24 free and a need of 24 takes the 32",
       [&] {
         void* c24 = blk(19);
         blk(0);
         void* b32 = blk(27);
         blk(0);
         void* a48 = blk(43);
         blk(0);
         for (void* p : {a48, b32, c24}) poolFree(&pool_, p);
         void* got = blk(19);
         EXPECT_EQ(got, b32);
         EXPECT_EQ(poolBlockLength(got), 32);  // 8 longer than the need: taken whole
         EXPECT_EQ(blk(19), c24);              // the 24 is still free, never looked at
       }},
      {"an entry 16 longer than the need is split, the rest stays free",
       [&] {
         void* e40 = blk(35);
         blk(0);
         poolFree(&pool_, e40);
         void* got = blk(19);
         EXPECT_EQ(got, e40);
         EXPECT_EQ(poolBlockLength(got), 24);
         void* rest = blk(0);
         EXPECT_EQ(rest, bytes(e40) + 24);
         EXPECT_EQ(poolBlockLength(rest), 16);
       }},
      {"first fit over the open chunks",
       [&] {
         uint8_t* first = bytes(raw(900));  // 76 bytes left in the first chunk
         raw(100);                          // a second chunk
         EXPECT_EQ(TestHeap::allocations, 2);
         EXPECT_EQ(raw(64), first + 904);
         EXPECT_EQ(TestHeap::allocations, 2);
       }},
      {"the room left in any earlier chunk is found before a new chunk is made",
       [&] {
         std::vector<uint8_t*> firsts;
         for (int i = 0; i < 40; ++i) firsts.push_back(bytes(raw(968)));  // 8 bytes left in each
         raw(24);  // 952 left in a 41st chunk
         EXPECT_EQ(TestHeap::allocations, 41);
         std::set<uint8_t*> holes;
         for (int i = 0; i < 40; ++i) holes.insert(bytes(raw(8)));
         EXPECT_EQ(TestHeap::allocations, 41);
         std::set<uint8_t*> expected;
         for (uint8_t* first : firsts) expected.insert(first + 968);
         EXPECT_EQ(holes, expected);
       }},
      {"a chunk too long for blocks' 16-bit offsets serves raw requests only",
       [&] {
         raw(70000);  // an exact-size chunk
         poolDiscard(&pool_);
         void* block = blk(100);
         EXPECT_EQ(TestHeap::allocations, 2);
         EXPECT_EQ(poolOfBlock(block), &pool_);
         raw(2000);  // only the long chunk has room
         EXPECT_EQ(TestHeap::allocations, 2);
       }},
      {"a first block in a chunk also needs the 4-byte pad",
       [&] {
         raw(952);     // 24 bytes left: a 24-byte block and its pad do not fit
         blk(19);      // a new chunk
         EXPECT_EQ(TestHeap::allocations, 2);
         raw(24);      // the first chunk's last 24 bytes
         EXPECT_EQ(TestHeap::allocations, 2);
       }},
      {"a raw request of 0 bytes is the free-area start and consumes nothing",
       [&] {
         uint8_t* p = bytes(raw(8));
         EXPECT_EQ(raw(0), p + 8);
         EXPECT_EQ(raw(8), p + 8);
       }},
      {"976 bytes and more get exact-size chunks, searched only after a discard",
       [&] {
         raw(976);
         EXPECT_EQ(TestHeap::allocations, 1);
         raw(8);  // not served from the exact-size chunk
         EXPECT_EQ(TestHeap::allocations, 2);
         poolDiscard(&pool_);
         raw(976);  // the emptied ordinary chunk
         raw(976);  // the former exact-size chunk, now on the open list
         EXPECT_EQ(TestHeap::allocations, 2);
       }},
      {"freeing first, third, second leaves one entry covering all three",
       [&] {
         void* x1 = blk(19);
         void* x2 = blk(19);
         void* x3 = blk(19);
         blk(0);
         poolFree(&pool_, x1);
         poolFree(&pool_, x3);
         poolFree(&pool_, x2);
         void* merged = blk(67);  // 72 bytes
         EXPECT_EQ(merged, x3);   // the lowest of the three (blocks grow downwards)
         EXPECT_EQ(poolBlockLength(merged), 72);
         EXPECT_EQ(TestHeap::allocations, 1);
       }},
      {"freed space never returns to the middle area",
       [&] {
         void* only = blk(11);  // 16 bytes and the 4-byte pad: 956 bytes left
         poolFree(&pool_, only);
         raw(952);  // 4 bytes left in the middle area
         EXPECT_EQ(TestHeap::allocations, 1);
         raw(8);  // the freed block's bytes are not raw memory again
         EXPECT_EQ(TestHeap::allocations, 2);
       }},
      {"a block freed twice changes nothing",
       [&] {
         void* a = blk(19);
         void* guard = blk(19);
         poolFree(&pool_, a);
         poolFree(&pool_, a);
         EXPECT_EQ(blk(19), a);
         EXPECT_NE(blk(19), a);
         EXPECT_EQ(poolBlockTag(guard), kPoolBlockInUse);
       }},
      {"the walk visits blocks in use only, in address order",
       [&] {
         std::vector<void*> made;
         for (int i = 0; i < 4; ++i) made.push_back(blk(19));
         raw(40);
         void* big = blk(2000);  // an exact-size chunk, after the open list
         poolFree(&pool_, made[1]);
         std::vector<void*> walked;
         PoolChunk* chunk = nullptr;
         void* block = nullptr;
         while (poolNextBlock(&pool_, &chunk, &block)) walked.push_back(block);
         EXPECT_EQ(walked, (std::vector<void*>{made[3], made[2], made[0], big}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    poolReset(&pool_);
    TestHeap::allocations = 0;
    c.run();
  }
  EXPECT_FALSE(misaligned_);
}

// A seeded run of raw requests, blocks and frees of every size class, with
// discards between rounds: no two live allocations overlap, and every byte
// handed out can be written (ASan checks the chunks' bounds).
TEST_F(Pools, RandomRequestsNeverOverlap) {
  std::mt19937 random(84);
  for (int round = 0; round < 4; ++round) {
    std::map<uint8_t*, size_t> live;  // start -> length
    std::vector<void*> blocks;
    for (int step = 0; step < 3000; ++step) {
      int kind = static_cast<int>(random() % 10);
      size_t n = random() % 4 == 0 ? random() % 3000 : random() % 300;
      uint8_t* p = nullptr;
      size_t writable = n;
      if (kind < 5) {
        p = bytes(raw(n));
        n = (n + 7) / 8 * 8;
      } else if (kind < 9 || blocks.empty()) {
        p = bytes(blk(n));
        blocks.push_back(p);
        n = poolBlockLength(p) - 4u;  // the data and the tag after the header
        writable = n - 1;
      } else {
        size_t at = random() % blocks.size();
        live.erase(bytes(blocks[at]));
        poolFree(&pool_, blocks[at]);
        blocks.erase(blocks.begin() + static_cast<long>(at));
        continue;
      }
      if (n == 0) continue;
      auto next = live.lower_bound(p);
      ASSERT_TRUE(next == live.end() || p + n <= next->first) << "step " << step;
      if (next != live.begin()) {
        auto before = std::prev(next);
        ASSERT_LE(before->first + before->second, p) << "step " << step;
      }
      std::memset(p, 0xA5, writable);
      live[p] = n;
    }
    poolDiscard(&pool_);
  }
  EXPECT_FALSE(misaligned_);
}

TEST_F(Pools, SessionPoolSendsLongRequestsToTheHeap) {
  struct Case {
    bool block;
    size_t n;
    bool fromHeap;
  };
  const Case cases[] = {{true, 483, false}, {true, 484, true}, {false, 488, false}, {false, 489, true}};
  std::vector<void*> heapRaw;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + (c.block ? " block" : " raw"));
    poolReset(&sessionPool);
    poolInit(&sessionPool, 0);
    poolAllocRaw(&sessionPool, 8);  // the first chunk, with room for the case
    int before = TestHeap::allocations;
    void* p = c.block ? poolAllocBlk(&sessionPool, c.n) : poolAllocRaw(&sessionPool, c.n);
    EXPECT_TRUE(aligned8(p));
    EXPECT_EQ(TestHeap::allocations - before, c.fromHeap ? 1 : 0);
    if (c.block) {
      EXPECT_EQ(poolBlockTag(p), c.fromHeap ? kPoolBlockHeap : kPoolBlockInUse);
      EXPECT_EQ(poolOfBlock(p), c.fromHeap ? nullptr : &sessionPool);
      if (c.fromHeap) poolFree(&sessionPool, p);
    } else if (c.fromHeap) {
      heapRaw.push_back(p);
    }
  }
  // A reset leaves heap blocks alone: they go back through poolFree.
  void* heapBlock = poolAllocBlk(&sessionPool, 600);
  poolReset(&sessionPool);
  EXPECT_EQ(poolBlockTag(heapBlock), kPoolBlockHeap);
  poolFree(&sessionPool, heapBlock);
  for (void* p : heapRaw) utHeapFree(p);  // raw heap memory is never the pool's
}

TEST_F(Pools, ZeroedPoolsHandOutZeros) {
  Pool zeroed{};
  poolInit(&zeroed, kPoolZeroed);
  auto all_zero = [](void* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (bytes(p)[i]) return false;
    return true;
  };
  void* block = poolAllocBlk(&zeroed, 100);
  void* rawPart = poolAllocRaw(&zeroed, 100);
  EXPECT_TRUE(all_zero(block, 100));
  EXPECT_TRUE(all_zero(rawPart, 100));
  std::memset(block, 0xFF, 100);
  std::memset(rawPart, 0xFF, 100);
  poolFree(&zeroed, block);
  EXPECT_TRUE(all_zero(poolAllocBlk(&zeroed, 100), 100));  // reused from the free list
  poolDiscard(&zeroed);
  EXPECT_TRUE(all_zero(poolAllocRaw(&zeroed, 100), 100));  // a chunk set up again
  poolReset(&zeroed);
}

// Exhaustion: the plain forms report (1129 with the -hs value, 1450
// without) and end the request through drexit(0, 2); NoFail forms return
// null and report nothing.
TEST_F(Pools, HeapFailureEndsTheRequestOrReturnsNull) {
  struct Case {
    int hs;
    std::function<void*()> alloc;
    bool raising;
    std::vector<dvzfake::Value> message;
  };
  const Case cases[] = {
      {64, [&] { return poolAllocRaw(&pool_, 10); }, true, {int64_t{1129}, int64_t{64}}},
      {0, [&] { return poolAllocBlk(&pool_, 10); }, true, {int64_t{1450}}},
      {0, [&] { return poolAllocZ(&pool_, 10); }, true, {int64_t{1450}}},
      {64, [&] { return poolAllocRawNoFail(&pool_, 10); }, false, {}},
      {64, [&] { return poolAllocBlkZNoFail(&pool_, 10); }, false, {}},
  };
  TestHeap::refuse = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hs);
    dvzfake::reset();
    drargs().heapLimitKb = c.hs;
    void* got = reinterpret_cast<void*>(1);
    int status = unwind_status([&] { got = c.alloc(); });
    if (c.raising) {
      EXPECT_EQ(status, 2);
      ASSERT_EQ(dvzfake::calls_of("msgn").size(), 1u);
      EXPECT_EQ(dvzfake::calls_of("msgn")[0].args, c.message);
      ASSERT_EQ(dvzfake::calls_of("drexit").size(), 1u);
      EXPECT_EQ(dvzfake::calls_of("drexit")[0].args, (std::vector<dvzfake::Value>{int64_t{0}, int64_t{2}}));
    } else {
      EXPECT_EQ(status, -1);
      EXPECT_EQ(got, nullptr);
      EXPECT_TRUE(dvzfake::calls().empty());
    }
    EXPECT_EQ(poolRaiseOnFail, 1);
  }
}

// A block length is 16 bits: a request whose block would not fit gets
// message 9874 and no block, whatever its form.
TEST_F(Pools, OversizedBlockRequestsMakeNoBlock) {
  for (size_t n : {size_t{65527}, size_t{65524}, size_t{1} << 20}) {
    SCOPED_TRACE(n);
    dvzfake::reset();
    EXPECT_EQ(unwind_status([&] { poolAllocBlk(&pool_, n); }), 2);
    EXPECT_EQ(dvzfake::calls_of("msgn")[0].args, (std::vector<dvzfake::Value>{int64_t{9874}}));
    dvzfake::reset();
    EXPECT_EQ(poolAllocBlkNoFail(&pool_, n), nullptr);
    EXPECT_EQ(dvzfake::call_names(), (std::vector<std::string>{"msgn"}));
  }
  EXPECT_EQ(TestHeap::allocations, 0);
  void* largest = poolAllocBlk(&pool_, 65523);
  EXPECT_EQ(poolBlockLength(largest), kMaxBlockLength);
}

}  // namespace
