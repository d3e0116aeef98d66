// Block chains and area growth over a generated database and the session's
// temporary database: the object block's heads, bottoms and counts and the
// area descriptor's copies through additions, removals and moves, a block
// cleared on the free chain, and the growth of a full area.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "devevoza/dbmgr/format/rm_block.h"
#include "devevoza/dbmgr/rl/area_growth.h"
#include "devevoza/dbmgr/rl/rl_messages.h"
#include "devevoza/support/byte_order.h"
#include "rl_fixture.h"

namespace {

using rltest::Engine;
using rltest::kArea;
using rltest::key;

struct ChainState {
  uint32_t head, bottom, count;
  bool operator==(const ChainState&) const = default;
};

ChainState chainOf(Engine& e, int area, int chain) {
  BufferControl* object = bmLockBuffer(e.a, area, bkBlockDbkey(e.a, area, 2), kBmShare, 1);
  const ConstBlockImage image = e.image(object);
  const ChainState state{obChainHead(image, chain), obChainBottom(image, chain), obChainCount(image, chain)};
  bmReleaseBuffer(e.a, object);
  const AreaDescriptor* descriptor = bkAreaDescriptor(e.a, area);
  EXPECT_EQ(descriptor->chainHeads[chain], state.head);
  EXPECT_EQ(descriptor->chainCounts[chain], state.count);
  return state;
}

uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }

TEST(BlockChains, FreeChainAddAndRemoveKeepHeadBottomAndCount) {
  Engine e;
  BufferControl* b1 = e.makeRecordBlock();
  BufferControl* b2 = e.makeRecordBlock();
  const uint32_t k1 = loadLE32(e.image(b1).data()), k2 = loadLE32(e.image(b2).data());
  bkFreeChainAdd(e.a, b1, kFreeChain);
  EXPECT_EQ(chainOf(e, kArea, kFreeChain), (ChainState{k1, k1, 1}));
  bkFreeChainAdd(e.a, b2, kFreeChain);
  EXPECT_EQ(chainOf(e, kArea, kFreeChain), (ChainState{k2, k1, 2}));
  // On the free chain a record block is cleared and typed free.
  EXPECT_EQ(e.image(b2)[kBhType], kBlockFree);
  EXPECT_EQ(e.image(b2)[kRmNumDir], 0);
  EXPECT_EQ(loadLE32(e.image(b2).data() + kBhNext), k1);
  bmReleaseBuffer(e.a, b1);
  bmReleaseBuffer(e.a, b2);

  // Removal takes the head and makes it an empty record block again.
  BufferControl* again = e.makeRecordBlock();
  EXPECT_EQ(loadLE32(e.image(again).data()), k2);
  EXPECT_EQ(e.image(again)[kBhType], kBlockRm);
  EXPECT_EQ(e.image(again)[kBhChain], kChainNone);
  EXPECT_EQ(e.image(again)[kRmFreeDir], rmGeometry(rltest::kBlockSize, 8).recordsPerBlock);
  EXPECT_EQ(chainOf(e, kArea, kFreeChain), (ChainState{k1, k1, 1}));
  bmReleaseBuffer(e.a, again);
  bmReleaseBuffer(e.a, e.makeRecordBlock());
  EXPECT_EQ(chainOf(e, kArea, kFreeChain), (ChainState{0, 0, 0}));
}

TEST(BlockChains, RecordChainAppendMoveAndUnlink) {
  Engine e;
  BufferControl* blocks[3];
  uint32_t keys[3];
  for (int i = 0; i < 3; ++i) {
    blocks[i] = e.makeRecordBlock();
    keys[i] = loadLE32(e.image(blocks[i]).data());
    bkChainToBottom(e.a, blocks[i]);
  }
  EXPECT_EQ(chainOf(e, kArea, kRecordChain), (ChainState{keys[0], keys[2], 3}));
  EXPECT_EQ(loadLE32(e.image(blocks[1]).data() + kBhNext), keys[2]);
  EXPECT_EQ(e.fatalMessage(e.a, [&] { bkChainToBottom(e.a, blocks[0]); }), kMsgAlreadyOnChain);

  // The head moves to the bottom; only the head moves.
  bkChainHeadToBottom(e.a, blocks[1]);
  EXPECT_EQ(chainOf(e, kArea, kRecordChain), (ChainState{keys[0], keys[2], 3}));
  bkChainHeadToBottom(e.a, blocks[0]);
  EXPECT_EQ(chainOf(e, kArea, kRecordChain), (ChainState{keys[1], keys[0], 3}));
  EXPECT_EQ(loadLE32(e.image(blocks[2]).data() + kBhNext), keys[0]);
  EXPECT_EQ(loadLE32(e.image(blocks[0]).data() + kBhNext), 0u);

  // Unlinking does nothing but to the head.
  bkRmChainUnlink(e.a, blocks[2]);
  EXPECT_EQ(chainOf(e, kArea, kRecordChain).count, 3u);
  bkRmChainUnlink(e.a, blocks[1]);
  EXPECT_EQ(chainOf(e, kArea, kRecordChain), (ChainState{keys[2], keys[0], 2}));
  EXPECT_EQ(e.image(blocks[1])[kBhChain], kChainNone);
  for (BufferControl* b : blocks) bmReleaseBuffer(e.a, b);
}

// Area 8 lies on one variable extent; its object block is made full.
TEST(BlockChains, AFullAreaGrowsByItsStepBeforeTheNextBlockIsMade) {
  Engine e;
  constexpr int kGrowing = 8;
  BufferControl* object = bmLockBuffer(e.a, kGrowing, bkBlockDbkey(e.a, kGrowing, 2), kBmExclusive, 1);
  const uint32_t total = loadLE32(e.image(object).data() + kObTotal);
  Note full = noteBkHwm(total);
  rlWriteNote(e.a, full, object);
  bmReleaseBuffer(e.a, object);
  const size_t before = e.log.notes.size();

  BufferControl* made = bkFreeChainRemove(e.a, kGrowing, kBlockRm, kFreeChain);
  const std::vector<Note> notes = e.log.unframed();
  ASSERT_EQ(notes.size(), before + 4);
  EXPECT_EQ(notes[before].type(), kRlXtdb);
  // The made block's note names it in its header although it has no block.
  EXPECT_EQ(notes[before + 1].type(), kRlBkMake);
  EXPECT_EQ(getU32BE(notes[before + 1].bytes.data() + kNhArea), kGrowing);
  EXPECT_EQ(getU32BE(notes[before + 1].bytes.data() + kNhDbkey), bkBlockDbkey(e.a, kGrowing, total + 1));
  const uint32_t grown = loadLE32(notes[before].bytes.data() + 20);
  EXPECT_GT(grown, total);
  EXPECT_EQ(bkAreaExtentsSize(e.a, kGrowing), grown);
  EXPECT_EQ(bkAreaDescriptor(e.a, kGrowing)->firstDbkeyBeyond, bkBlockDbkey(e.a, kGrowing, grown + 1));
  EXPECT_EQ(loadLE32(e.image(made).data()), u(bkBlockDbkey(e.a, kGrowing, total + 1)));
  EXPECT_EQ(e.image(made)[kBhType], kBlockRm);
  EXPECT_EQ(bkAreaDescriptor(e.a, kGrowing)->highWater, static_cast<int32_t>(total + 1));
  bmReleaseBuffer(e.a, made);
  // An area that cannot grow (area 9 has one fixed extent).
  object = bmLockBuffer(e.a, kArea, key(2), kBmExclusive, 1);
  EXPECT_EQ(e.fatalMessage(e.a, [&] { bkAreaExtend(e.a, kArea, object); }), kMsgAreaCannotGrow);
}

// The size of the open file that was made at `path`: a temporary database's
// file leaves its directory as soon as it is open, so it is found through
// this process's descriptors.
uintmax_t openFileSize(const std::string& path) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    struct stat st {};
    if (!error && target.string().rfind(path, 0) == 0 && ::stat(entry.path().c_str(), &st) == 0)
      return static_cast<uintmax_t>(st.st_size);
  }
  ADD_FAILURE() << "no open file was made at " << path;
  return 0;
}

TEST(BlockChains, TheTemporaryDatabaseGrowsWithoutAFileWrite) {
  rltest::TempEngine t;
  DsmContext* c = t.a;
  constexpr int kSchema = 6;
  const auto fileSize = openFileSize(t.c.env()->path);
  const int64_t extents = bkAreaExtentsSize(c, kSchema);
  BufferControl* object = bmLockBuffer(c, kSchema, bkBlockDbkey(c, kSchema, 2), kBmExclusive, 1);
  const uint32_t total = loadLE32(bmBlockAddress(c, object) + kObTotal);
  Note full = noteBkHwm(total);
  rlWriteNote(c, full, object);
  bmReleaseBuffer(c, object);
  BufferControl* made = bkFreeChainRemove(c, kSchema, kBlockRm, kFreeChain);
  EXPECT_EQ(bkAreaExtentsSize(c, kSchema), extents + kTempAreaGrowth);
  EXPECT_EQ(loadLE32(bmBlockAddress(c, made)), u(bkBlockDbkey(c, kSchema, total + 1)));
  EXPECT_EQ(openFileSize(t.c.env()->path), fileSize);
  bmReleaseBuffer(c, made);
}

}  // namespace
