// Storage pools, private and shared over the same code: piece sizes, best
// fit, splitting, coalescing, pre-cleared pools, the global pool's heap
// thresholds, exhaustion and damaged pieces.
#include <gtest/gtest.h>

#include <cstring>

#include "env_fixture.h"

using namespace envtest;

namespace {

// Runs the same pool tests on the private pool of a new environment and on the shared pool of an
// opened database, then checks the global pool, an exhausted arena and growth by a segment. A
// piece consists of 8 bytes in front of the caller's address, the caller's bytes and a marker in
// its last byte, rounded up to a multiple of 8. Fresh pieces are cut from the top of the free
// space downwards, so expected addresses depend on the order of the requests. Small requests whose
// result is dropped keep freed pieces from merging with free space.
enum class Kind { Private, Shared };

class PoolTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::Private) {
      c.context->environment = dbEnvironmentNew();
      pool = c.env()->pool;
      marker = kMarkerPrivate;
    } else {
      path = uniquePath();
      ASSERT_EQ(openShared(c, path), 0);
      pool = c.env()->shm->poolHeader;
      marker = kMarkerShared;
    }
  }
  void TearDown() override {
    // The path is set for the shared kind alone, so an empty one means that there is nothing to
    // detach.
    if (!path.empty()) {
      semReleaseAll(c.context);
      dbShmDetach(c.context);
      EXPECT_EQ(leftoverObjects(path), 0);
    }
  }
  uint8_t* get(size_t n) { return static_cast<uint8_t*>(stGet(c.context, pool, n)); }
  void release(void* p) { stFree(c.context, pool, p); }

  Context c;
  std::string path;
  StoragePool* pool = nullptr;
  uint8_t marker = 0;
};

TEST_P(PoolTest, PieceSizeFollowsTheRequest) {
  for (size_t n = 0; n <= 16; ++n) {
    uint8_t* p = get(n);
    // The size is n + 9 rounded up to 8: 7 gives 16, 8 gives 17 and so 24, 16 gives 25 and so 32.
    const uint32_t want = n < 8 ? 16 : n < 16 ? 24 : 32;
    EXPECT_EQ(stPieceSize(p), want) << n;
    EXPECT_EQ(stPieceMarker(p), marker) << n;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << n;
  }
}

TEST_P(PoolTest, AFitEightBytesLargerIsWholeSixteenLargerIsSplit) {
  uint8_t* a = get(16);  // a 32-byte piece
  get(16);               // keeps a from meeting the area's free space
  release(a);
  uint8_t* whole = get(8);  // wants 24: 8 short of 32
  EXPECT_EQ(whole, a);
  // The 8 bytes over are less than the smallest piece of 16 and could not stand alone, so the
  // caller gets them too.
  EXPECT_EQ(stPieceSize(whole), 32u);
  release(whole);
  uint8_t* back = get(0);  // wants 16: the caller gets the back half
  // 32 - 16 leaves exactly one smallest piece; it stays free at the front and the caller's part
  // begins 16 bytes further on.
  EXPECT_EQ(back, a + 16);
  EXPECT_EQ(stPieceSize(back), 16u);
  uint8_t* rest = get(0);  // the 16 bytes left in place
  EXPECT_EQ(rest, a);
  EXPECT_EQ(stPieceSize(rest), 16u);
}

TEST_P(PoolTest, NeighboursFreedInEitherOrderBecomeOnePiece) {
  // The merged piece is not released, so the second round cuts new pieces instead of reusing those
  // of the first.
  for (bool upperFirst : {true, false}) {
    uint8_t* upper = get(40);  // 56 bytes
    uint8_t* lower = get(24);  // 40 bytes, directly below
    get(8);                    // a piece in use below both
    // The later request lies below the earlier one, and its 40 bytes end where the other begins.
    ASSERT_EQ(lower + 40, upper);
    release(upperFirst ? upper : lower);
    release(upperFirst ? lower : upper);
    // Only the merged piece holds 96 bytes: it starts at the lower one.
    uint8_t* merged = get(96 - 16);
    EXPECT_EQ(merged, lower) << upperFirst;
    // 56 + 40 = 96, and a request of 80 needs 89 bytes, rounded up to 96, so it takes the merged
    // piece whole.
    EXPECT_EQ(stPieceSize(merged), 96u) << upperFirst;
  }
}

TEST_P(PoolTest, ThreeFreedPiecesMergeAcrossTheMiddle) {
  uint8_t* top = get(8);
  uint8_t* middle = get(8);
  uint8_t* bottom = get(8);
  get(8);
  release(top);
  release(bottom);
  // The outer two do not touch each other; freeing the middle one last has to join it on both
  // sides at once.
  release(middle);
  // Three pieces of 24 make 72, and a request of 56 needs 65 bytes, rounded up to 72.
  EXPECT_EQ(get(72 - 16), bottom);
}

TEST_P(PoolTest, BestFitTakesTheSmallestPieceThatFits) {
  uint8_t* big = get(200);
  get(8);
  uint8_t* small = get(40);
  get(8);
  // The piece starts 8 bytes before the caller's address, so this is the address just past its
  // end.
  uint8_t* smallEnd = small - 8 + stPieceSize(small);
  release(big);
  release(small);
  uint8_t* got = get(30);  // split from the back of the small piece
  // 30 bytes need a piece of 40. Both the 216 and the 56 byte piece would do; a result that ends
  // where the small one ended shows that the closer fit was split.
  EXPECT_EQ(got - 8 + stPieceSize(got), smallEnd);
}

TEST_P(PoolTest, ZeroedRequestsAreClearedAndPreClearedPoolsClearReusedPieces) {
  uint8_t* p = get(64);
  std::memset(p, 0xFF, 64);
  release(p);
  auto* zeroed = static_cast<uint8_t*>(stGetZeroed(c.context, pool, 64));
  // The clearing proves something only if this is the piece just filled with 0xFF.
  ASSERT_EQ(zeroed, p);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(zeroed[i], 0) << i;

  pool->flags |= kPoolPreCleared;
  std::memset(zeroed, 0xAB, 64);
  release(zeroed);
  uint8_t* reused = get(64);  // plain stGet: the pool clears a reused piece
  ASSERT_EQ(reused, p);
  // Checks all the caller can use, 80 - 9 = 71 bytes rather than the 64 requested, and stops
  // before the marker, which clearing must not wipe out.
  for (uint32_t i = 0; i < stPieceSize(reused) - 9; ++i) ASSERT_EQ(reused[i], 0) << i;
  EXPECT_EQ(stPieceMarker(reused), marker);
}

TEST_P(PoolTest, CarvingAndPiecesShareAnAreaWithoutOverlap) {
  auto* carved = static_cast<uint8_t*>(stCarveZeroed(c.context, pool, 100));
  uint8_t* piece = get(100);
  // The 100 carved bytes take up 104. Either block may lie above the other, so both orders are
  // accepted.
  EXPECT_TRUE(piece >= carved + 104 || piece + 120 <= carved);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(carved) % 8, 0u);
}

TEST_P(PoolTest, FreeingAPieceTwiceOrOverwrittenIsFatal) {
  uint8_t* p = get(32);
  get(8);
  release(p);
  auto twice = fatalStatus(c.context, [&] { release(p); });
  ASSERT_TRUE(twice.has_value());
  EXPECT_NE(c.log.findFormat("%Gstorage piece"), nullptr);

  // Without this the search below would find the message of the first failure again.
  c.log.messages.clear();
  uint8_t* q = get(32);
  q[stPieceSize(q) - 9] = 'x';  // the marker, the piece's last byte
  EXPECT_TRUE(fatalStatus(c.context, [&] { release(q); }).has_value());
  EXPECT_NE(c.log.findFormat("%Gstorage piece"), nullptr);
}

TEST_P(PoolTest, RequestAboveTheLargestIsFatal) {
  auto status = fatalStatus(c.context, [&] { get(size_t{0x7FFFFFF0}); });
  EXPECT_EQ(status, 2);
  EXPECT_NE(c.log.find(kMsgRequestTooLarge), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PoolTest, ::testing::Values(Kind::Private, Kind::Shared),
                         [](const auto& info) {
                           return info.param == Kind::Private ? "Private" : "Shared";
                         });

}  // namespace

TEST(GlobalPool, HeadedAndCarvedRequestsGoToTheHeapPastTheirThresholds) {
  StoragePool* global = stGlobalPool();
  const SegmentTable* table = globalSegmentTable();
  void* kept = stGet(nullptr, global, 479);
  // 479 + 9 = 488 is the largest piece that still comes from the pool; one byte more rounds up to
  // 496 and goes to the heap.
  EXPECT_EQ(stPieceSize(kept), 488u);
  EXPECT_EQ(stPieceMarker(kept), kMarkerPrivate);
  EXPECT_NE(shmPointerOf(table, kept), 0u);
  void* heap = stGet(nullptr, global, 480);
  EXPECT_EQ(stPieceSize(heap), 496u);
  EXPECT_EQ(stPieceMarker(heap), kMarkerHeap);
  // Heap memory belongs to no region of the segment table, so it has no ShmPtr and the lookup
  // gives 0.
  EXPECT_EQ(shmPointerOf(table, heap), 0u);
  stFree(nullptr, global, kept);
  stFree(nullptr, global, heap);

  // Carved memory has no header or marker, so its threshold of 488 applies to the requested bytes
  // themselves.
  EXPECT_NE(shmPointerOf(table, stCarve(nullptr, global, 488)), 0u);
  EXPECT_EQ(shmPointerOf(table, stCarve(nullptr, global, 489)), 0u);
}

TEST(PrivatePool, ExhaustionIsFatalOrNullOnRequest) {
  Context c;
  c.context->environment = dbEnvironmentNew();
  PrivateArena* arena = arenaNew(c.env()->segments, 4096);
  StoragePool pool;
  stPoolInitPrivate(&pool, 0, c.env()->segments, arena);

  EXPECT_NE(stGet(c.context, &pool, 2000), nullptr);
  // The first piece takes 2016 of the 4096 bytes, so 3000 more cannot fit. With 0 as the last
  // argument the caller gets null and no message is logged.
  EXPECT_EQ(stGetZeroedEx(c.context, &pool, 3000, 0), nullptr);
  EXPECT_TRUE(c.log.messages.empty());

  EXPECT_EQ(fatalStatus(c.context, [&] { stGet(c.context, &pool, 3000); }), 2);
  // No pool name is set yet, which selects the message without one; the carve below runs with a
  // name and logs the other.
  EXPECT_NE(c.log.find(kMsgPoolExhaustedNoName), nullptr);

  c.env()->poolName = "sales";
  EXPECT_EQ(fatalStatus(c.context, [&] { stCarve(c.context, &pool, 3000); }), 2);
  ASSERT_NE(c.log.find(kMsgPoolExhausted), nullptr);
  EXPECT_EQ(c.log.find(kMsgPoolExhausted)->texts.at(0), "sales");

  // Freeing the whole pool gives its arena back for new areas.
  stPoolFreeAll(c.context, &pool);
  EXPECT_NE(stGet(c.context, &pool, 3000), nullptr);
  // The arena was made by the test, which frees it after the last use of the pool.
  arenaFree(arena);
}

TEST(SharedPool, TheCreatorGrowsByASegmentAnAttachedProcessCannot) {
  const std::string path = uniquePath();
  {
    Context creator;
    ASSERT_EQ(openShared(creator, path), 0);
    // Read before the large request, so the check below needs no fixed number of segments.
    const int16_t before = creator.env()->shm->count;
    StoragePool* pool = creator.env()->shm->poolHeader;
    void* big = stGet(creator.context, pool, 4u << 20);  // more than the segments hold
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(creator.env()->shm->count, before + 1);
    // Puts the 4 MiB back into the shared pool, where the attached process can find them.
    stFree(creator.context, pool, big);

    Context attached;
    ASSERT_EQ(attachShared(attached, path, 1), 0);
    StoragePool* seen = attached.env()->shm->poolHeader;
    // The attached process reuses the freed space through its own mapping.
    void* again = stGet(attached.context, seen, 4u << 20);
    EXPECT_NE(again, nullptr);
    // 8 MiB exceed the freed piece and would need a new segment, which an attached process cannot
    // add.
    auto status = fatalStatus(attached.context, [&] { stGet(attached.context, seen, 8u << 20); });
    EXPECT_EQ(status, 2);
    EXPECT_NE(attached.log.find(kMsgPoolNoSegment), nullptr);
  }
  EXPECT_EQ(leftoverObjects(path), 0);
}
