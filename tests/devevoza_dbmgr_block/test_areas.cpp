// Areas opened from their extent records: the temporary database, the
// stamp slot that alternates between opens, and the extents that belong to
// another database, are too short or carry another format version.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <filesystem>

#include "block_fixture.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/format/block_bytes.h"

namespace {

using blocktest::Buffer;
using blocktest::Database;
namespace fs = std::filesystem;

// The area has three usable blocks behind one header block. The block at position p has dbkey (p +
// 1) << 5 and lies at offset (p + 1) * 4096, so dbkey 64 is position 1 at offset 8192.
TEST(Areas, TemporaryDatabaseHoldsItsMasterAndObjectBlocks) {
  kv::test::TempDir dir;
  envtest::Context c;
  ASSERT_EQ(dbPrivateEnvironmentOpen(c.context, 4096), 0);
  ASSERT_EQ(dbTempDatabaseCreate(c.context, dir.path().c_str()), 0);
  // Its file is open but no longer in the directory.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_EQ(bkAreaExtentsSize(c.context, kAreaSchema), 3);
  struct Case {
    int32_t dbkey;
    int64_t offset;
    uint8_t type;
  };
  for (const Case& k : {Case{32, 4096, kBlockMaster}, Case{64, 8192, kBlockObject}}) {
    Buffer b(c.context, kAreaSchema, kBlockKindDatabase, k.dbkey);
    bkRead(c.context, &b.control);
    EXPECT_EQ(b.control.offset, k.offset);
    EXPECT_EQ(b.image[kBhType], k.type);
  }
  // The third block is the last one that maps. Only the offset is worked out here, since the test
  // makes no claim about the block's content.
  Buffer third(c.context, kAreaSchema, kBlockKindDatabase, 3 << 5);
  bkBlockToExtentOffset(c.context, &third.control);
  EXPECT_EQ(third.control.offset, 3 * 4096);
  // Dbkey 128 is position 3, one past the last of the three blocks, and mapping it ends in the
  // fatal exit after two messages.
  Buffer beyond(c.context, kAreaSchema, kBlockKindDatabase, 4 << 5);
  EXPECT_TRUE(envtest::fatalStatus(c.context, [&] { bkBlockToExtentOffset(c.context, &beyond.control); }));
  EXPECT_EQ(c.log.numbers(), (std::vector<int>{2329, 612}));
  // A bare context, unlike Database, has no destructor here that closes the extents, so the test
  // closes them itself.
  bkCloseAllExtents(c.context);
}

// Each stamping writes its time into the slot not used last and records that slot in the control
// file. Time 2000 goes to slot 0 at kEhOpen, and time 3000 to slot 1, four bytes further on. All
// extents of an area must carry the same time in the same slot.
TEST(Areas, StampSlotAlternatesBetweenOpens) {
  Database d;
  for (const auto& [time, slot] : {std::pair{1000u, 1}, std::pair{2000u, 0}, std::pair{3000u, 1}}) {
    ASSERT_EQ(bkStampExtentHeaders(d.context(), time), 0);
    const std::vector<uint8_t> control = blocktest::readFile(d.db + ".db");
    EXPECT_EQ(loadLE16(control.data() + kEhSlot), slot);
    for (const auto& [area, paths] : d.paths) {
      for (const std::string& path : paths) {
        const std::vector<uint8_t> header = blocktest::readFile(path);
        EXPECT_EQ(loadLE32(header.data() + kEhOpen + 4 * slot), time) << path;
      }
    }
  }
}

TEST(Areas, AreaLookupErrors) {
  Database d;
  ExtentDescriptor* extents = nullptr;
  // A number in the table's range without an area gives the same result as the numbers 1001 and
  // -1, so callers can't tell these cases apart.
  const std::pair<int, int> cases[] = {{7, 0}, {2, -20006}, {1001, -20006}, {-1, -20006}};
  for (const auto& [area, result] : cases) {
    EXPECT_EQ(bkAreaDescriptorGet(d.context(), area, &extents), result) << area;
  }
  // This environment has no area table at all, which has a result of its own, -20005, even for an
  // area number that is valid elsewhere.
  envtest::Context bare;
  ASSERT_EQ(dbPrivateEnvironmentOpen(bare.context, 4096), 0);
  EXPECT_EQ(bkAreaDescriptorGet(bare.context, 7, &extents), -20005);
}

TEST(Areas, VersionWordsCarryTheFormatVersion) {
  envtest::Context c;
  struct Case {
    uint16_t word;
    int flags;
    int result;
    std::vector<int> messages;
  };
  // The word must equal 0x105B. Word 0 passes only with flag 0x40, and the flag doesn't excuse
  // other words: 0x205A with it still fails and adds message 1609 to 44.
  const Case cases[] = {
      {0x105B, 0, 0, {}}, {0x105A, 0, 1, {44}}, {0, 0x40, 0, {}}, {0, 0, 1, {44}}, {0x205A, 0x40, 1, {44, 1609}},
  };
  for (const Case& k : cases) {
    c.log.messages.clear();
    EXPECT_EQ(bkVersionCheck(c.context, k.word, k.flags), k.result) << k.word;
    EXPECT_EQ(c.log.numbers(), k.messages) << k.word;
  }
  // Message 44 carries the word found first and the expected word second.
  bkVersionCheck(c.context, 0x105A, 0);
  EXPECT_EQ(c.log.messages.back().numbers, (std::vector<int64_t>{0x105A, 0x105B}));
}

// The generated database opened after one damage: the messages, and
// whether the open ended in the fatal exit or failed with a result.
TEST(Areas, DamagedExtentsFailTheOpen) {
  struct Case {
    const char* name;
    std::function<void(const std::string& db)> damage;
    std::vector<int> messages;
    bool fatal;
  };
  // Rewrites the file at its old length with one little-endian field changed, so the open can
  // stumble over that field alone and not over the size.
  auto patchHeader = [](const std::string& path, int at, uint32_t value, int width) {
    std::vector<uint8_t> bytes = blocktest::readFile(path);
    if (width == 2) storeLE16(bytes.data() + at, value); else storeLE32(bytes.data() + at, value);
    blocktest::writeFile(path, bytes);
  };
  // The fixed extent is recorded with 256 KB and cut to 128 KB, which is the one fatal case. The
  // header mismatches come back as a failed result instead.
  const Case cases[] = {
      {"fixed extent shorter than its size",
       [](const std::string& db) { fs::resize_file(db + "_9.d1", 128 * 1024); }, {9444}, true},
      {"extent of another database",
       [&](const std::string& db) { patchHeader(db + "_8.d1", kEhCreation, 12345, 4); },
       {9214, 9212, 9216, 605}, false},
      {"extent left from another open",
       [&](const std::string& db) { patchHeader(db + "_8.d1", kEhOpen, 12345, 4); },
       {9215, 9213, 9217, 605, 1486}, false},
      {"control file of another format version",
       [&](const std::string& db) { patchHeader(db + ".db", kEhVersion, 0x105A, 2); }, {44}, false},
  };
  for (const Case& k : cases) {
    kv::test::TempDir dir;
    KvdbCreateOptions options = blocktest::threeAreas(dir.path());
    std::string error;
    ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
    // The records are read before the damage is done. They describe the sound database, and the
    // open has to find the difference between them and the files.
    const KvdbCheckResult check = kvdbCheck(options.db);
    k.damage(options.db);
    envtest::Context c;
    ASSERT_EQ(dbPrivateEnvironmentOpen(c.context, 4096), 0);
    ASSERT_EQ(bkAreaTableNew(c.context, kAreaTableEntries), 0);
    int failures = 0;
    // A fatal exit leaves the lambda before the counter is reached, so failures stays 0 there and
    // is 1 only when the open returned a result other than 0.
    const auto status = envtest::fatalStatus(c.context, [&] {
      if (blocktest::openAreas(c.context, check, 4096) != 0) ++failures;
    });
    EXPECT_EQ(status.has_value(), k.fatal) << k.name;
    EXPECT_EQ(failures, k.fatal ? 0 : 1) << k.name;
    EXPECT_EQ(c.log.numbers(), k.messages) << k.name;
    // Both ways of failing leave the environment marked as ended abnormally.
    EXPECT_EQ(c.control()->abnormalEnd, 1) << k.name;
    bkCloseAllExtents(c.context);
  }
}

}  // namespace

namespace {

TEST(Areas, StructureOnlyOpenReadsTheControlAndSchemaAreas) {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  struct Case {
    int flags;
    bool schema;
  };
  // With the read-only flag just the control area is opened. Without it the schema area is opened
  // too, and then the master block can be read.
  for (const Case& k : {Case{0, true}, Case{kOpenReadOnly, false}}) {
    envtest::Context c;
    ASSERT_EQ(dbPrivateEnvironmentOpen(c.context, 4096), 0);
    // bkOpenStructure takes no path, so the user and the database path are put into the context
    // and environment before the call. The path has no extension.
    c.context->user = c.env()->ownUser;
    c.env()->path = options.db;
    ASSERT_EQ(bkOpenStructure(c.context, k.flags), 0) << c.log.numbers().size();
    ExtentDescriptor* extents = nullptr;
    EXPECT_EQ(bkAreaDescriptorGet(c.context, kAreaControl, &extents), 0);
    EXPECT_EQ(bkAreaDescriptorGet(c.context, kAreaSchema, &extents), k.schema ? 0 : -20006);
    // Data areas stay closed in both cases. The failed lookup must also leave the pointer alone,
    // because the path check below still uses the schema extent from the lookup before.
    EXPECT_EQ(bkAreaDescriptorGet(c.context, 7, &extents), -20006);
    if (k.schema) {
      uint16_t version = 0;
      uint32_t value = 0;
      bkMasterBlockShort(c.context, &version);
      bkMasterBlockLong(c.context, &value);
      EXPECT_EQ(version, 0x105B);
      EXPECT_EQ(value, 3u);
      EXPECT_EQ(bkExtentPath(c.context, extents), options.db + ".d1");
    }
    EXPECT_TRUE(c.log.messages.empty());
    bkCloseAllExtents(c.context);
  }
}

TEST(Areas, ProbeReadsTheMasterBlockBeforeThePool) {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  envtest::Context c;
  ASSERT_EQ(dbPrivateEnvironmentOpen(c.context, 4096), 0);
  // The probe fills this plain buffer, so no buffer pool is needed. The dbkey lies at byte 0, the
  // format version at 16 and the block size at 224.
  uint8_t master[672] = {};
  EXPECT_EQ(bkReadBlockSize(c.context, -1, (options.db + ".db").c_str()), 4096);
  EXPECT_EQ(bkProbeDbFiles(c.context, (options.db + ".db").c_str(), master, -1), 0);
  EXPECT_EQ(loadLE32(master), 32u);
  EXPECT_EQ(loadLE16(master + 16), 0x105B);
  EXPECT_EQ(loadLE16(master + 224), 4096);
  // A missing file gives -1 and message 43. As that is the whole log, the successful calls before
  // it logged nothing.
  EXPECT_EQ(bkProbeDbFiles(c.context, (dir.path() / "missing").c_str(), master, -1), -1);
  EXPECT_EQ(c.log.numbers(), std::vector<int>{43});
}

// A control area cut short or a file of another kind in its place fails the
// probe with its message, and the probe writes nothing.
TEST(Areas, ProbeRefusesACutOrForeignControlArea) {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  const std::string control = options.db + ".db";
  struct Case {
    const char* name;
    std::string bytes;  // the control area's new content
    int result;
    int message;
  };
  // The cut content is the true start of the control area, so only its length is wrong. The
  // foreign content is two full blocks long and fails by what it holds.
  std::string cut(1000, '\0');
  {
    std::ifstream in(control, std::ios::binary);
    in.read(cut.data(), static_cast<std::streamsize>(cut.size()));
  }
  const Case cases[] = {
      {"cut", cut, 1, 3543},
      {"foreign", std::string(8192, 'x'), -2, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the probe opens it.
    std::ofstream(control, std::ios::binary | std::ios::trunc) << c.bytes;
    envtest::Context e;
    ASSERT_EQ(dbPrivateEnvironmentOpen(e.context, 4096), 0);
    uint8_t master[672] = {};
    EXPECT_EQ(bkProbeDbFiles(e.context, control.c_str(), master, -1), c.result);
    // The first message is read by index below, which is undefined on an empty list, so the test
    // has to stop here if nothing was logged.
    ASSERT_FALSE(e.log.numbers().empty());
    EXPECT_EQ(e.log.numbers()[0], c.message);
    EXPECT_EQ(std::filesystem::file_size(control), c.bytes.size());
  }
}

TEST(Areas, DataAreaTotalsComeFromTheObjectBlocks) {
  Database d;
  d.c.context->user = d.c.env()->ownUser;
  // The pool is set up after the areas are open and before the total is asked for.
  ASSERT_EQ(bmInitPool(d.context()), 0);
  int64_t expected = 0;
  // The before-image area, number 3, is not part of the total.
  for (int area : {1, 6, 7, 8, 9}) expected += bkAreaExtentsSize(d.context(), area);
  EXPECT_EQ(bkDataAreaBlocksTotal(d.context()), expected);
}

}  // namespace

namespace {

TEST(Areas, BeforeImageExtentsAreCutToWholeLogBlocks) {
  Database d;
  AreaDescriptor* bi = bkAreaDescriptor(d.context(), kAreaBeforeImage);
  ExtentDescriptor* extent = bi->extents();
  // Only the size in the descriptor changes, not the file. The check rounds 12388 down to 12288,
  // three whole blocks, and reports this with 9443 but still succeeds.
  extent->size = 3 * 4096 + 100;
  EXPECT_EQ(bkBiExtentsCheck(d.context(), bi), 0);
  EXPECT_EQ(extent->size, 3 * 4096);
  EXPECT_EQ(d.c.log.numbers(), std::vector<int>{9443});
  struct Case {
    int64_t start;
    int64_t size;
    uint8_t flags;
    int checks;
    int result;
  };
  // Start and size must both be multiples of 4096. A start of 100 fails, and so does a size of
  // 8000, which is less than two blocks. Zero for both passes.
  const Case cases[] = {
      {4096, 8192, kExtentKindBeforeImage, 2, 0}, {0, 0, kExtentKindBeforeImage, 2, 0},
      {100, 8192, kExtentKindBeforeImage, 2, 1},  {4096, 100, kExtentKindBeforeImage, 2, 1},
      {4096, 8192, kExtentFixed | 1, 1, 0},       {4096, 8000, kExtentFixed | 1, 1, 1},
  };
  for (const Case& c : cases) {
    // The call gets no entry count, so the zeroed second element marks the end of the list.
    ExtentDescriptor list[2] = {};
    list[0].start = c.start;
    list[0].size = c.size;
    list[0].flags = c.flags;
    d.c.log.messages.clear();
    EXPECT_EQ(bkExtentListCheck(d.context(), 4096, c.checks, list, "db"), c.result) << c.start << " " << c.size;
    // Each refused entry logs exactly one message and an accepted one logs none, so the result
    // doubles as the message count.
    EXPECT_EQ(d.c.log.numbers().size(), static_cast<size_t>(c.result));
  }
  ExtentDescriptor none[1] = {};
  // A block size of 0 is refused even for an empty list.
  EXPECT_EQ(bkExtentListCheck(d.context(), 0, 2, none, "db"), 1);
}

}  // namespace
