/*
 * Exercises an arena that builds one object at a time at the end of its newest chunk: growing,
 * blanking and aligning extend the open object, finishing or allocating closes it, and freeing to
 * an object rolls the arena back. Each arena test owns its arena through a small wrapper that
 * releases it on scope exit. Checks cover returned pointers and the raw fields too, so they depend
 * on 16-byte rounding and on the link kept at the start of each chunk. The last two tests cover
 * zeroed blocks that live outside any arena.
 */
#include "util/mpl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/sanitizer.h"

namespace {

// An arena released at the end of the test.
struct Arena {
  MplArena a;
  Arena() { mpl_init(&a); }
  ~Arena() { mpl_free(&a); }
  // A copy would hold the same chunk pointers, and both destructors would free them.
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  size_t chunk_size() const { return static_cast<size_t>(a.end - a.chunk); }
  // Chunks from the newest back along the previous links.
  size_t chunk_count() const {
    size_t n = 0;
    // The first bytes of a chunk hold the pointer to the previous one; the oldest holds null,
    // which ends the walk. An empty arena counts 0.
    for (char* c = a.chunk; c; c = *reinterpret_cast<char**>(c)) ++n;
    return n;
  }
};

using kv::test::allocator_returns_null;

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(MplArena, FirstGrowthAllocatesChunkOfTheRoundedSize) {
  struct Case {
    size_t grow;
    size_t chunk;
  };
  // The new chunk holds the object, an eighth more, the growth and 100
  // bytes of slack, rounded up to 4096.
  const Case cases[] = {{0, 4096}, {10, 4096}, {3996, 4096}, {3997, 8192}, {8092, 8192},
                        {8093, 12288}};
  // With no object yet, only growth and slack count: 3996 + 100 is exactly 4096, while 3997 + 100
  // spills into a second 4096. Growing by 0 must still allocate a chunk.
  for (const Case& c : cases) {
    SCOPED_TRACE("grow " + std::to_string(c.grow));
    Arena arena;
    std::vector<char> bytes(c.grow, 'x');
    mpl_grow(&arena.a, bytes.data(), bytes.size());
    EXPECT_EQ(arena.chunk_size(), c.chunk);
    EXPECT_EQ(arena.chunk_count(), 1u);
    EXPECT_EQ(mpl_object_size(&arena.a), c.grow);
    EXPECT_EQ(address(arena.a.object) % 16, 0u);
  }
}

TEST(MplArena, ObjectMovesIntactToALargerChunk) {
  Arena arena;
  std::string text;
  // Gives 20 + 270 + 3600 + 5000 = 8890 characters, more than a 4096-byte chunk or its 8192-byte
  // successor can hold.
  for (int i = 0; i < 2000; ++i) text += std::to_string(i) + ",";
  // Grown in small steps the object overflows several chunks; it was the
  // only thing in each, so the old chunks are freed as it moves.
  for (char c : text) mpl_grow(&arena.a, &c, 1);
  // The terminator has to be part of the object, because std::string(object) below reads up to it.
  mpl_grow(&arena.a, "", 1);
  auto* object = static_cast<char*>(mpl_finish(&arena.a));
  EXPECT_EQ(std::string(object), text);
  EXPECT_EQ(arena.chunk_count(), 1u);
}

TEST(MplArena, NewChunkKeepsTheOneHoldingFinishedObjects) {
  Arena arena;
  auto* first = static_cast<char*>(mpl_alloc(&arena.a, 16));
  std::memcpy(first, "kept", 5);
  std::vector<char> big(5000, 'y');
  mpl_grow(&arena.a, big.data(), big.size());
  EXPECT_EQ(arena.chunk_count(), 2u);
  EXPECT_STREQ(first, "kept");
}

TEST(MplArena, ObjectsStartOn16ByteBoundaries) {
  Arena arena;
  const size_t sizes[] = {5, 1, 16, 17, 0, 31, 100, 3000, 7};
  char* previous = nullptr;
  size_t previous_size = 0;
  for (size_t size : sizes) {
    SCOPED_TRACE("size " + std::to_string(size));
    // Taken before growing, since growth may switch chunks and a distance between pointers into
    // different chunks means nothing.
    char* chunk_before = arena.a.chunk;
    std::vector<char> bytes(size, 'z');
    mpl_grow(&arena.a, bytes.data(), bytes.size());
    size_t finished_size = 0;
    auto* object = static_cast<char*>(mpl_finish_size(&arena.a, &finished_size));
    EXPECT_EQ(finished_size, size);
    EXPECT_EQ(address(object) % 16, 0u);
    // Within one chunk each object follows its predecessor's rounded size.
    if (previous && arena.a.chunk == chunk_before) {
      // A size of 17 advances by 32, and a size of 0 by nothing, so the object after an empty one
      // has the same address.
      EXPECT_EQ(object - previous, static_cast<ptrdiff_t>((previous_size + 15) / 16 * 16));
    }
    previous = object;
    previous_size = size;
  }
}

TEST(MplArena, FiveByteObjectThenNextStarts16BytesLater) {
  Arena arena;
  mpl_grow(&arena.a, "abcde", 5);
  auto* first = static_cast<char*>(mpl_finish(&arena.a));
  mpl_grow(&arena.a, "f", 1);
  auto* second = static_cast<char*>(mpl_finish(&arena.a));
  EXPECT_EQ(second - first, 16);
  EXPECT_EQ(std::memcmp(first, "abcde", 5), 0);
}

TEST(MplArena, BlankAlignAndAllocMoveTheGrowthPosition) {
  Arena arena;
  mpl_grow(&arena.a, "ab", 2);
  char* blank = static_cast<char*>(mpl_blank(&arena.a, 3));
  // The blank starts right after "ab", unaligned; only the end of the growth is rounded, from 5 to
  // 16.
  EXPECT_EQ(blank, arena.a.object + 2);
  EXPECT_EQ(mpl_object_size(&arena.a), 16u);  // 2 + 3 bytes, then the boundary

  mpl_grow(&arena.a, "c", 1);
  mpl_align(&arena.a);
  EXPECT_EQ(mpl_object_size(&arena.a), 32u);
  mpl_align(&arena.a);  // already on a boundary
  EXPECT_EQ(mpl_object_size(&arena.a), 32u);

  char* object = arena.a.object;
  // The result is the start of the open object, not of the 8 new bytes: 32 + 8 = 40 rounds up to
  // 48.
  EXPECT_EQ(mpl_alloc(&arena.a, 8), object);  // closes the object grown so far
  EXPECT_EQ(arena.a.object, object + 48);
  EXPECT_EQ(mpl_object_size(&arena.a), 0u);
}

TEST(MplArena, FinishOnAnEmptyArenaIsNotNull) {
  Arena arena;
  // Starts nonzero so that the check proves the call stored the 0.
  size_t size = 99;
  EXPECT_NE(mpl_finish_size(&arena.a, &size), nullptr);
  EXPECT_EQ(size, 0u);
}

TEST(MplArena, FreeToNullDiscardsTheObjectUnderConstruction) {
  Arena arena;
  auto* kept = static_cast<char*>(mpl_alloc(&arena.a, 16));
  mpl_grow(&arena.a, "discard me", 10);
  char* chunk = arena.a.chunk;
  mpl_free_to(&arena.a, nullptr);
  EXPECT_EQ(mpl_object_size(&arena.a), 0u);
  EXPECT_EQ(arena.a.chunk, chunk);
  EXPECT_EQ(arena.a.object, kept + 16);
}

TEST(MplArena, FreeToAnOlderObjectFreesNewerChunks) {
  Arena arena;
  auto* old = static_cast<char*>(mpl_alloc(&arena.a, 32));
  char* old_chunk = arena.a.chunk;
  // Each object needs 6000 + 100 bytes, hence an 8192-byte chunk whose remainder cannot take the
  // next one; three objects add three chunks.
  std::vector<char> big(6000, 'b');
  for (int i = 0; i < 3; ++i) {
    mpl_grow(&arena.a, big.data(), big.size());
    mpl_finish(&arena.a);
  }
  ASSERT_EQ(arena.chunk_count(), 4u);

  mpl_free_to(&arena.a, old);
  EXPECT_EQ(arena.chunk_count(), 1u);
  EXPECT_EQ(arena.a.chunk, old_chunk);
  EXPECT_EQ(arena.chunk_size(), 4096u);
  mpl_grow(&arena.a, "new", 3);
  // The named object is released too, so its address is handed out again and the old contents are
  // overwritten.
  EXPECT_EQ(arena.a.object, old);
  EXPECT_EQ(static_cast<char*>(mpl_finish(&arena.a)), old);
}

TEST(MplArena, FreeToAnUnknownObjectEmptiesTheArena) {
  Arena arena;
  std::vector<char> big(6000, 'b');
  mpl_grow(&arena.a, big.data(), big.size());
  mpl_finish(&arena.a);
  mpl_alloc(&arena.a, 10);
  // Its address lies in no chunk, so the search for the owner frees every chunk on the way.
  int elsewhere = 0;
  mpl_free_to(&arena.a, &elsewhere);
  EXPECT_EQ(arena.a.chunk, nullptr);
  EXPECT_EQ(arena.a.grow, nullptr);
  EXPECT_EQ(arena.a.end, nullptr);
}

TEST(MplArena, FreeEmptiesAndArenaIsReusable) {
  Arena arena;
  mpl_alloc(&arena.a, 100);
  mpl_free(&arena.a);
  EXPECT_EQ(arena.a.chunk, nullptr);
  mpl_free(&arena.a);  // freeing an empty arena is harmless
  EXPECT_EQ(address(mpl_alloc(&arena.a, 1)) % 16, 0u);
}

TEST(MplArena, ExhaustionThrowsAndLeavesTheArenaUsable) {
  Arena arena;
  mpl_grow(&arena.a, "abc", 3);
  MplArena before = arena.a;
  // Unchecked, 3 + (SIZE_MAX - 64) + 100 would wrap around to 38 and look like a small request.
  EXPECT_THROW(mpl_blank(&arena.a, SIZE_MAX - 64), std::bad_alloc);
  EXPECT_EQ(std::memcmp(&before, &arena.a, sizeof before), 0);
  mpl_grow(&arena.a, "d", 1);
  EXPECT_EQ(mpl_object_size(&arena.a), 4u);
}

TEST(MplArena, CallocExhaustionThrows) {
  if (!allocator_returns_null()) GTEST_SKIP() << "the sanitizer's allocator would abort";
  EXPECT_THROW(mpl_calloc(SIZE_MAX), std::bad_alloc);
}

TEST(MplArena, CallocGivesZeroedFreeableBlocks) {
  auto* block = static_cast<unsigned char*>(mpl_calloc(64));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0);
  mpl_freemem(block);
}

}  // namespace
