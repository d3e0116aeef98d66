// The record manager over a generated database (4096- and 1024-byte blocks)
// and the session's temporary database: records of every size created,
// read, updated and deleted, fragments, short reads, the in-place change
// note, hold placeholders, a model-based random workload with a space check
// of every block and chain, and the replay of that workload's notes.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "devevoza/dbmgr/format/rm_block.h"
#include "devevoza/dbmgr/rm/object_cache.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "devevoza/support/byte_order.h"
#include "tests/devevoza_dbmgr_rl/rl_fixture.h"

namespace {

using rltest::Engine;

// Area 8 lies on one variable extent and grows.
constexpr int kArea = 8;

// The object cache lists table n in area n, for the tables of the areas.
int tableIn(Engine& e, int area) {
  if (e.d.c.env()->objectCache == nullptr) {
    EXPECT_EQ(omCacheInit(e.a), 0);
  }
  ObjectDescriptor table;
  table.area = area;
  EXPECT_EQ(omCacheInsert(e.a, kOmTable, area, table), 0);
  return area;
}

std::vector<uint8_t> record(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>((seed * 131 + i * 7) >> (i % 3));
  return out;
}

std::vector<uint8_t> readAll(DsmContext* c, int area, int32_t dbkey, int* length) {
  std::vector<uint8_t> out(kRmRecordMax);
  *length = rmRecordRead(c, area, dbkey, out);
  out.resize(std::max(*length, 0));
  return out;
}

struct SmallBlocks {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  SmallBlocks() { options.blockSize = 1024; }
};

// Per block: the directory, free bytes, free slots and fragments agree;
// per chain: following the links from the head meets count blocks, each on
// that chain, and ends at the bottom; the descriptor agrees with the object
// block.
void checkSpace(Engine& e, int area) {
  DsmContext* c = e.a;
  const AreaDescriptor* d = bkAreaDescriptor(c, area);
  const RmGeometry g = rmGeometry(static_cast<int>(d->blockSize), d->recordBits);
  BufferControl* object = bmLockBuffer(c, area, bkBlockDbkey(c, area, 2), kBmShare, 1);
  const std::vector<uint8_t> ob(bmBlockAddress(c, object), bmBlockAddress(c, object) + d->blockSize);
  bmReleaseBuffer(c, object);
  const uint32_t hwm = loadLE32(ob.data() + kObHwm);
  EXPECT_EQ(static_cast<uint32_t>(d->highWater), hwm);
  std::map<uint32_t, std::pair<uint8_t, uint32_t>> blocks;  // dbkey: chain, next
  for (uint32_t n = 3; n <= hwm; ++n) {
    BufferControl* b = bmLockBuffer(c, area, bkBlockDbkey(c, area, n), kBmShare, 1);
    const ConstBlockImage image(bmBlockAddress(c, b), d->blockSize);
    if (image[kBhType] == kBlockRm) {
      EXPECT_EQ(rmBlockCheck(image, g), 0) << "block " << n;
    }
    blocks[loadLE32(image.data())] = {image[kBhChain], loadLE32(image.data() + kBhNext)};
    bmReleaseBuffer(c, b);
  }
  for (const int chain : {kFreeChain, kRecordChain}) {
    EXPECT_EQ(d->chainHeads[chain], obChainHead(ob, chain));
    EXPECT_EQ(d->chainCounts[chain], obChainCount(ob, chain));
    uint32_t at = obChainHead(ob, chain), last = 0, seen = 0;
    for (; at != 0 && seen <= blocks.size(); ++seen) {
      ASSERT_TRUE(blocks.count(at)) << "chain " << chain << " leaves the area at " << at;
      EXPECT_EQ(blocks[at].first, chain);
      last = at;
      at = blocks[at].second;
    }
    EXPECT_EQ(seen, obChainCount(ob, chain)) << "chain " << chain;
    EXPECT_EQ(last, obChainBottom(ob, chain)) << "chain " << chain;
  }
}

TEST(RecordManager, RecordsOfEverySizeLiveAndDie) {
  SmallBlocks small, structure;
  struct Variant {
    const char* name;
    const KvdbCreateOptions* options;
    int openFlags;
    int area;
  };
  const Variant variants[] = {{"4096-byte blocks", nullptr, 0, kArea},
                              {"1024-byte blocks", &small.options, 0, kArea},
                              {"structure-only, the schema area", &structure.options, kOpenStructureOnly, 6}};
  for (const Variant& v : variants) {
    Engine e(v.options, v.openFlags);
    const int area = v.area;
    for (const size_t size : {1u, 2u, 5u, 100u, 1000u, 1021u, 1024u, 4000u, 4096u, 9000u, 31999u, 32000u}) {
      SCOPED_TRACE(testing::Message() << v.name << ", " << size << " bytes");
      const std::vector<uint8_t> first = record(size, static_cast<uint32_t>(size));
      const int32_t dbkey = rmRecordCreate(e.a, area, 1, first, 0);
      ASSERT_GT(dbkey, 0);
      int length = 0;
      EXPECT_EQ(readAll(e.a, area, dbkey, &length), first);
      const std::vector<uint8_t> second = record(size * 3 / 4 + 1, 7);
      EXPECT_EQ(rmRecordUpdate(e.a, area, dbkey, second, 0), 0);
      EXPECT_EQ(readAll(e.a, area, dbkey, &length), second);
      EXPECT_EQ(rmRecordDelete(e.a, tableIn(e, area), dbkey, "r"), 0);
      EXPECT_EQ(rmRecordRead(e.a, area, dbkey, std::span<uint8_t>()), kRmNotFound);
    }
    EXPECT_EQ(rmRecordCreate(e.a, area, 1, record(kRmRecordMax + 1, 1), 0), kRmErrTooLong);
    checkSpace(e, area);
  }
}

TEST(RecordManager, ALargeRecordIsStoredAsFragmentsAndReadShortReturnsItsLength) {
  SmallBlocks small;
  Engine e(&small.options);
  const std::vector<uint8_t> big = record(5000, 3);
  const int32_t dbkey = rmRecordCreate(e.a, kArea, 1, big, 0);
  // The first fragment has a successor and is no continuation; reading a
  // continuation's dbkey directly fails.
  const int bits = bkAreaDescriptor(e.a, kArea)->recordBits;
  const int32_t slots = (1 << bits) - 1;
  BufferControl* b = bmLockBuffer(e.a, kArea, dbkey & ~slots, kBmShare, 1);
  RecordLocation loc;
  const ConstBlockImage image(bmBlockAddress(e.a, b), 1024);
  ASSERT_EQ(rmDirEntryDecode(image, rmGeometry(1024, bits), dbkey & slots, &loc), 0);
  const int firstLength = loc.length;
  const auto next = static_cast<int32_t>(loc.next);
  bmReleaseBuffer(e.a, b);
  EXPECT_NE(next, 0);
  EXPECT_LT(firstLength, 1024);
  EXPECT_EQ(rmRecordRead(e.a, kArea, next, std::span<uint8_t>()), kRmNotFound);

  std::vector<uint8_t> out(1500, 0xEE);
  EXPECT_EQ(rmRecordRead(e.a, kArea, dbkey, out), 5000);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + firstLength, big.begin()));
  // A dbkey in block 0 or above the high-water mark reads nothing.
  EXPECT_EQ(rmRecordRead(e.a, kArea, 5, out), kRmNotFound);
  EXPECT_EQ(rmRecordRead(e.a, kArea, bkBlockDbkey(e.a, kArea, bkAreaDescriptor(e.a, kArea)->highWater + 1), out), kRmNotFound);
}

TEST(RecordManager, AnUpdateToIdenticalBytesWritesOneEmptyChange) {
  Engine e;
  const std::vector<uint8_t> bytes = record(300, 5);
  const int32_t dbkey = rmRecordCreate(e.a, kArea, 1, bytes, 0);
  const size_t before = e.log.notes.size();
  EXPECT_EQ(rmRecordUpdate(e.a, kArea, dbkey, bytes, 0), 0);
  const std::vector<Note> notes = e.log.unframed();
  ASSERT_EQ(notes.size(), before + 1);
  EXPECT_EQ(notes.back().type(), kRlRmChg);
  // One item, at the end of the common bytes, of zero lengths.
  const std::vector<uint8_t>& changes = notes.back().data;
  ASSERT_EQ(changes.size(), 10u);
  EXPECT_EQ(loadLE16(changes.data()), 1);
  EXPECT_EQ(loadLE16(changes.data() + 6), 0);
  EXPECT_EQ(loadLE16(changes.data() + 8), 0);
}

TEST(RecordManager, ADeletedRecordKeepsItsSlotUntilItsTransactionEnds) {
  Engine e;
  e.a->user->transaction = 41;
  const int32_t dbkey = rmRecordCreate(e.a, kArea, 1, record(50, 1), 0);
  EXPECT_EQ(rmRecordDelete(e.a, 77, dbkey, "r"), kOmErrNotFound);  // a table the cache does not know
  ASSERT_EQ(rmRecordDelete(e.a, tableIn(e, kArea), dbkey, "r"), 0);
  EXPECT_EQ(rmRecordRead(e.a, kArea, dbkey, std::span<uint8_t>()), kRmNotFound);
  EXPECT_EQ(rmRecordUpdate(e.a, kArea, dbkey, record(5, 1), 0), kRmNotFound);
  // The slot still holds the placeholder: the next record takes another.
  const int32_t other = rmRecordCreate(e.a, kArea, 1, record(50, 2), 0);
  EXPECT_NE(other, dbkey);
  // Once the transaction has ended the next space search in that block
  // removes it, and the slot is free again.
  e.a->user->transaction = 42;
  const int32_t reused = rmRecordCreate(e.a, kArea, 1, record(50, 3), 0);
  EXPECT_EQ(reused, dbkey);
}

TEST(RecordManager, TheTemporaryDatabaseStoresRecords) {
  rltest::TempEngine t;
  DsmContext* c = t.a;
  std::map<int32_t, std::vector<uint8_t>> stored;
  for (const size_t size : {10u, 3000u, 9000u, 32000u}) {
    const std::vector<uint8_t> bytes = record(size, 9);
    const int32_t dbkey = rmRecordCreate(c, 6, 1, bytes, 0);
    ASSERT_GT(dbkey, 0);
    stored[dbkey] = bytes;
  }
  for (const auto& [dbkey, bytes] : stored) {
    int length = 0;
    EXPECT_EQ(readAll(c, 6, dbkey, &length), bytes);
  }
}

// Creates, growing and shrinking updates and deletes at random against a
// map of the expected records; then every record reads back, the space
// check holds, and the workload's notes replay backward to the first
// images and forward to the last.
TEST(RecordManager, RandomWorkloadAgainstAModel) {
  SmallBlocks small;
  Engine e(&small.options);
  const AreaDescriptor* d = bkAreaDescriptor(e.a, kArea);
  const auto snapshot = [&] {
    std::map<uint32_t, std::vector<uint8_t>> images;
    for (int32_t n = 1; n <= d->highWater; ++n) {
      BufferControl* b = bmLockBuffer(e.a, kArea, bkBlockDbkey(e.a, kArea, n), kBmShare, 1);
      images[static_cast<uint32_t>(bkBlockDbkey(e.a, kArea, n))].assign(bmBlockAddress(e.a, b),
                                                                          bmBlockAddress(e.a, b) + d->blockSize);
      bmReleaseBuffer(e.a, b);
    }
    return images;
  };
  const auto first = snapshot();
  const size_t start = e.log.notes.size();

  const int table = tableIn(e, kArea);
  std::mt19937 random(20261217);
  std::map<int32_t, std::vector<uint8_t>> model;
  const auto size = [&] {
    const uint32_t kind = random() % 10;
    return kind < 6 ? 1 + random() % 200 : kind < 9 ? 200 + random() % 1500 : 2000 + random() % 6000;
  };
  for (int step = 0; step < 1500; ++step) {
    const uint32_t what = random() % 10;
    if (model.empty() || what < 4) {
      std::vector<uint8_t> bytes = record(size(), random());
      const int32_t dbkey = rmRecordCreate(e.a, kArea, 1, bytes, 0);
      ASSERT_GT(dbkey, 0);
      ASSERT_FALSE(model.count(dbkey)) << dbkey;
      model[dbkey] = std::move(bytes);
      continue;
    }
    auto it = model.begin();
    std::advance(it, random() % model.size());
    if (what < 8) {
      std::vector<uint8_t> bytes = record(size(), random());
      if (what == 7 && !it->second.empty()) {
        bytes = it->second;
        bytes[random() % bytes.size()] ^= 0x5A;
      }
      ASSERT_EQ(rmRecordUpdate(e.a, kArea, it->first, bytes, 0), 0);
      it->second = std::move(bytes);
    } else {
      ASSERT_EQ(rmRecordDelete(e.a, table, it->first, "r"), 0);
      model.erase(it);
    }
  }
  for (const auto& [dbkey, bytes] : model) {
    int length = 0;
    EXPECT_EQ(readAll(e.a, kArea, dbkey, &length), bytes) << dbkey;
  }
  checkSpace(e, kArea);

  // Replay on copies. A block made by the workload starts as the empty
  // block its RL_BKMAKE left; the update counters are the writer's, and
  // the object block's total and high-water mark only grow (no undo).
  const auto last = snapshot();
  const std::vector<Note> notes = e.log.unframed();
  std::map<uint32_t, std::vector<uint8_t>> images = last;
  const auto imageOf = [&](const Note& note) -> std::vector<uint8_t>& {
    return images[static_cast<uint32_t>(getU32BE(note.bytes.data() + kNhDbkey))];
  };
  const auto masked = [&](std::map<uint32_t, std::vector<uint8_t>> all) {
    for (auto& [dbkey, image] : all) {
      std::fill_n(image.begin() + kBhUpdates, 4, 0);
      if (image[kBhType] == kBlockObject) std::fill_n(image.begin() + kObTotal, 8, 0);
    }
    return all;
  };
  for (size_t i = notes.size(); i-- > start;) {
    if (notes[i].type() != kRlBkMake && notes[i].type() != kRlXtdb) rlNoteUndo(e.a, notes[i], imageOf(notes[i]));
  }
  std::map<uint32_t, std::vector<uint8_t>> undone = images;
  for (const auto& [dbkey, image] : first) EXPECT_EQ(masked({{dbkey, undone[dbkey]}}), masked({{dbkey, image}})) << dbkey;
  for (size_t i = start; i < notes.size(); ++i) {
    if (notes[i].type() != kRlBkMake && notes[i].type() != kRlXtdb) rlNoteRedo(e.a, notes[i], imageOf(notes[i]));
  }
  EXPECT_TRUE(masked(images) == masked(last));
}

}  // namespace

namespace {

// A damaged block met by a read: the damaged-block message and the fatal
// exit, never a crash or a read outside the block.
TEST(RecordManager, DamagedBlocksEndTheCall) {
  struct Case {
    const char* name;
    void (*damage)(BlockImage block, const RecordLocation& first, uint16_t entry);
  };
  const Case cases[] = {
      {"directory entry past the block",
       [](BlockImage b, const RecordLocation& loc, uint16_t entry) {
         storeLE16(b.data() + kRmDirectory + 2 * loc.slot, (entry & ~0x0FFF) | 0x0FFF);
       }},
      {"numdir above the slots", [](BlockImage b, const RecordLocation&, uint16_t) { b[kRmNumDir] = 255; }},
      {"free past the block", [](BlockImage b, const RecordLocation&, uint16_t) { storeLE16(b.data() + kRmFree, 5000); }},
      {"fragment longer than the block",
       [](BlockImage b, const RecordLocation& loc, uint16_t) { putU16BE(b.data() + loc.offset + 4, 0x7FF0); }},
      {"successor beyond the area",
       [](BlockImage b, const RecordLocation& loc, uint16_t) { putU32BE(b.data() + loc.offset, 0x7FFFFF00); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    const int32_t dbkey = rmRecordCreate(e.a, kArea, 1, record(9000, 1), 0);
    const int bits = bkAreaDescriptor(e.a, kArea)->recordBits;
    const int32_t slots = (1 << bits) - 1;
    BufferControl* b = bmLockBuffer(e.a, kArea, dbkey & ~slots, kBmExclusive, 1);
    const BlockImage image(bmBlockAddress(e.a, b), 4096);
    RecordLocation loc;
    ASSERT_EQ(rmDirEntryDecode(image, rmGeometry(4096, bits), dbkey & slots, &loc), 0);
    ASSERT_NE(loc.next, 0u);
    c.damage(image, loc, loadLE16(image.data() + kRmDirectory + 2 * loc.slot));
    bmReleaseBuffer(e.a, b);
    std::vector<uint8_t> out(kRmRecordMax);
    EXPECT_EQ(e.fatalMessage(e.a, [&] { rmRecordRead(e.a, kArea, dbkey, out); }), kMsgDamagedBlock);
  }
}

}  // namespace
