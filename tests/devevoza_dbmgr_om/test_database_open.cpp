// The normal open over generated databases of 1, 4 and 8 KB blocks: every
// area and extent as the area records list them, the extent headers
// stamped in the slot that alternates from one open to the next, the open
// time in the master block, and databases whose control file, records or
// extents do not agree.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "devevoza/dbmgr/block/block_messages.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/om/database_open.h"
#include "devevoza/dbmgr/om/object_manager.h"
#include "tests/devevoza_dbmgr_rl/rl_fixture.h"

namespace {

namespace fs = std::filesystem;
using blocktest::readFile;
using blocktest::writeFile;

// Areas 7, 8 and 9: fixed, variable and mixed extents.
KvdbCreateOptions severalAreas(const fs::path& dir, int blockSize) {
  KvdbCreateOptions options;
  options.db = (dir / "stock").string();
  options.blockSize = blockSize;
  options.areas = {{5, {{true, 64}, {false, 0}}}, {6, {{false, 512}}}, {4, {{true, 128}, {true, 128}}}};
  return options;
}

// One open of the database in a fresh private environment, closed at the
// end of its scope.
struct Open {
  envtest::Context c;
  int result;
  Open(const std::string& db, int blockSize, int flags = 0) {
    EXPECT_EQ(dbPrivateEnvironmentOpen(c.context, blockSize), 0);
    c.context->user = c.env()->ownUser;
    c.env()->path = db;
    result = bkOpenAreas(c.context, flags);
  }
  ~Open() {
    bkCloseAllExtents(c.context);
    bkScratchFree(c.context);
    omSetObjectReader(nullptr);
  }
};

struct Header {
  uint16_t slot;
  uint32_t creation[2];
  uint32_t open[2];
};

Header header(const std::string& path) {
  const std::vector<uint8_t> file = readFile(path);
  Header h{};
  h.slot = loadLE16(file.data() + kEhSlot);
  for (int i = 0; i < 2; ++i) {
    h.creation[i] = loadLE32(file.data() + kEhCreation + 4 * i);
    h.open[i] = loadLE32(file.data() + kEhOpen + 4 * i);
  }
  return h;
}

uint32_t masterU32(const std::string& db, int blockSize, int offset) {
  return loadLE32(readFile(db + ".d1").data() + blockSize + offset);
}

TEST(DatabaseOpen, OpensEveryAreaFromItsRecordsAndStampsTheHeaders) {
  for (int blockSize : {1024, 4096, 8192}) {
    SCOPED_TRACE(blockSize);
    kv::test::TempDir dir;
    const KvdbCreateOptions options = severalAreas(dir.path(), blockSize);
    std::string error;
    ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
    const KvdbCheckResult listed = kvdbCheck(options.db);
    ASSERT_TRUE(listed.problems.empty());
    uint16_t slot = header(options.db + ".db").slot;
    uint32_t lastOpen = 0;
    for (int round = 0; round < 2; ++round) {
      Open o(options.db, blockSize);
      ASSERT_EQ(o.result, 0) << ::testing::PrintToString(o.c.log.numbers());
      EXPECT_TRUE(o.c.log.messages.empty());
      for (const AreaRecord& area : listed.areas) {
        SCOPED_TRACE(area.number);
        const AreaDescriptor* descriptor = bkAreaDescriptor(o.c.context, area.number);
        ASSERT_NE(descriptor, nullptr);
        EXPECT_EQ(descriptor->type, static_cast<uint32_t>(area.type));
        EXPECT_EQ(descriptor->recordBits, area.recordBits);
        std::vector<std::string> paths;
        for (const ExtentRecord& extent : listed.extents) {
          if (extent.area == area.number) paths.push_back(extent.path);
        }
        ASSERT_EQ(descriptor->extentCount, paths.size());
        ExtentDescriptor* extents = nullptr;
        ASSERT_EQ(bkAreaDescriptorGet(o.c.context, area.number, &extents), 0);
        for (size_t i = 0; i < paths.size(); ++i) {
          EXPECT_EQ(bkExtentPath(o.c.context, extents + i), paths[i]);
        }
      }
      EXPECT_EQ(bkAreaDescriptor(o.c.context, 10), nullptr);
      // The open stamps reach the files when the headers are written; the
      // master block's open times when it is flushed.
      const uint32_t openTime = masterU32(options.db, blockSize, kMbLastOpen);
      EXPECT_EQ(masterU32(options.db, blockSize, kMbPreviousOpen), openTime);
      EXPECT_GT(openTime, lastOpen) << "each open has its own time";
      lastOpen = openTime;
      slot = slot == 0 ? 1 : 0;
      for (const ExtentRecord& extent : listed.extents) {
        EXPECT_EQ(header(extent.path).open[slot], openTime) << extent.path;
      }
      EXPECT_EQ(header(options.db + ".db").slot, slot) << "the slot alternates";
    }
  }
}

// A copy of the database's control file under another name.
void copyControl(const std::string& db) { fs::copy_file(db + ".db", db + "-copy.db"); }

// Makes the database and removes area 3's entry from its `_Area` index
// through the engine.
void dropBiAreaRecord(const KvdbCreateOptions& options) {
  rltest::Engine e(&options);
  BufferControl* b = bmLockBuffer(e.a, kAreaControl, bkBlockDbkey(e.a, kAreaControl, 1), kBmShare, 1);
  const auto root = static_cast<int32_t>(loadLE32(bmBlockAddress(e.a, b) + kCbAreaRoot));
  bmReleaseBuffer(e.a, b);
  int32_t recordId = 0;
  ASSERT_EQ(omFindIntegerKey(e.a, kIndexArea, kAreaControl, root, {kAreaBeforeImage}, &recordId), 0);
  const std::vector<uint8_t> stored = keyStoredIntegers(kIndexArea, {kAreaBeforeImage});
  KeyRequest r;
  r.flags = kCxDelete | kCxListEntry | kCxUnique;
  r.key.assign(stored.begin() + 3, stored.end());
  r.recordId = static_cast<uint32_t>(recordId);
  r.area = kAreaControl;
  r.root = root;
  ASSERT_EQ(cxDeleteEntry(e.a, &r), 0);
  bmFlushAll(e.a, 1);
}

// Gives the first extent of area 7 an open stamp of another open.
void staleOpenStamp(const std::string& db) {
  const std::string path = db + "_7.d1";
  ASSERT_TRUE(fs::exists(path)) << path;
  std::vector<uint8_t> file = readFile(path);
  const int slot = loadLE16(file.data() + kEhSlot) & 1;
  storeLE32(file.data() + kEhOpen + 4 * slot, loadLE32(file.data() + kEhOpen + 4 * slot) + 7);
  writeFile(path, file);
}

TEST(DatabaseOpen, RefusesDatabasesWhoseFilesDisagree) {
  struct Case {
    const char* name;
    std::function<void(const KvdbCreateOptions&)> damage;  // of a generated database
    std::function<void(const KvdbCreateOptions&)> make;    // in place of the generator
    std::string suffix;  // of the name the open is given
    int result;
    int lastMessage;
  };
  const Case cases[] = {
      {"control file under another name", [](const KvdbCreateOptions& o) { copyControl(o.db); }, {}, "-copy",
       kMsgControlExtentPath, kMsgControlExtentPath},
      {"no before-image area", [](const KvdbCreateOptions&) {}, dropBiAreaRecord, "", kMsgBiAreaMissing, kMsgBiAreaMissing},
      {"an extent file missing", [](const KvdbCreateOptions& o) { fs::remove(o.db + "_8.d1"); }, {}, "",
       kMsgOpenFailed, kMsgOpenFailed},
      {"an extent left from another open", [](const KvdbCreateOptions& o) { staleOpenStamp(o.db); }, {}, "",
       kMsgStampMismatchEnd, kMsgOpenStampEnd},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    kv::test::TempDir dir;
    const KvdbCreateOptions options = severalAreas(dir.path(), 4096);
    std::string error;
    if (k.make) {
      k.make(options);
    } else {
      ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
    }
    k.damage(options);
    Open o(options.db + k.suffix, 4096);
    EXPECT_EQ(o.result, k.result);
    ASSERT_FALSE(o.c.log.messages.empty());
    EXPECT_EQ(o.c.log.messages.back().number, k.lastMessage) << ::testing::PrintToString(o.c.log.numbers());
  }
}

TEST(DatabaseOpen, ReadOnlyOpenLeavesTheFilesAlone) {
  kv::test::TempDir dir;
  const KvdbCreateOptions options = severalAreas(dir.path(), 4096);
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  const std::vector<uint8_t> control = readFile(options.db + ".db");
  const std::vector<uint8_t> schema = readFile(options.db + ".d1");
  {
    Open o(options.db, 4096, kOpenReadOnly);
    ASSERT_EQ(o.result, 0);
    EXPECT_NE(bkAreaDescriptor(o.c.context, 9), nullptr);
  }
  EXPECT_EQ(readFile(options.db + ".db"), control);
  EXPECT_EQ(readFile(options.db + ".d1"), schema);
}

}  // namespace
