// Areas opened from their extent records: the temporary database, the
// stamp slot that alternates between opens, and the extents that belong to
// another database, are too short or carry another format version.
#include <gtest/gtest.h>

#include <filesystem>

#include "block_fixture.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/format/block_bytes.h"

namespace {

using blocktest::Buffer;
using blocktest::Database;
namespace fs = std::filesystem;

TEST(Areas, TemporaryDatabaseHoldsItsMasterAndObjectBlocks) {
  kv::test::TempDir dir;
  envtest::Context c;
  ASSERT_EQ(dbPrivateEnvironmentOpen(c.context, 4096), 0);
  ASSERT_EQ(dbTempDatabaseCreate(c.context, dir.path().c_str()), 0);
  EXPECT_EQ(fs::file_size(c.env()->path), 3u * 4096);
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
  Buffer third(c.context, kAreaSchema, kBlockKindDatabase, 3 << 5);
  bkBlockToExtentOffset(c.context, &third.control);
  EXPECT_EQ(third.control.offset, 3 * 4096);
  Buffer beyond(c.context, kAreaSchema, kBlockKindDatabase, 4 << 5);
  EXPECT_TRUE(envtest::fatalStatus(c.context, [&] { bkBlockToExtentOffset(c.context, &beyond.control); }));
  EXPECT_EQ(c.log.numbers(), (std::vector<int>{2329, 612}));
  bkCloseAllExtents(c.context);
}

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
  const std::pair<int, int> cases[] = {{7, 0}, {2, -20006}, {1001, -20006}, {-1, -20006}};
  for (const auto& [area, result] : cases) {
    EXPECT_EQ(bkAreaDescriptorGet(d.context(), area, &extents), result) << area;
  }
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
  const Case cases[] = {
      {0x105B, 0, 0, {}}, {0x105A, 0, 1, {44}}, {0, 0x40, 0, {}}, {0, 0, 1, {44}}, {0x205A, 0x40, 1, {44, 1609}},
  };
  for (const Case& k : cases) {
    c.log.messages.clear();
    EXPECT_EQ(bkVersionCheck(c.context, k.word, k.flags), k.result) << k.word;
    EXPECT_EQ(c.log.numbers(), k.messages) << k.word;
  }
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
  auto patchHeader = [](const std::string& path, int at, uint32_t value, int width) {
    std::vector<uint8_t> bytes = blocktest::readFile(path);
    if (width == 2) storeLE16(bytes.data() + at, value); else storeLE32(bytes.data() + at, value);
    blocktest::writeFile(path, bytes);
  };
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
    const KvdbCheckResult check = kvdbCheck(options.db);
    k.damage(options.db);
    envtest::Context c;
    ASSERT_EQ(dbPrivateEnvironmentOpen(c.context, 4096), 0);
    ASSERT_EQ(bkAreaTableNew(c.context, kAreaTableEntries), 0);
    int failures = 0;
    const auto status = envtest::fatalStatus(c.context, [&] {
      for (const AreaRecord& area : check.areas) {
        std::vector<AreaExtentSpec> extents;
        for (const ExtentRecord& extent : check.extents) {
          if (extent.area == area.number) {
            extents.push_back({static_cast<uint8_t>(extent.flags), extent.sizeKb, extent.path});
          }
        }
        if (bkOpenArea(c.context, 0, static_cast<uint32_t>(area.type), area.number, area.recordBits,
                       4096, extents) != 0) {
          ++failures;
          break;
        }
      }
    });
    EXPECT_EQ(status.has_value(), k.fatal) << k.name;
    EXPECT_EQ(failures, k.fatal ? 0 : 1) << k.name;
    EXPECT_EQ(c.log.numbers(), k.messages) << k.name;
    bkCloseAllExtents(c.context);
  }
}

}  // namespace
