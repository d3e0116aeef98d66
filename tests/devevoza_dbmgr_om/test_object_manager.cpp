// Reading storage objects of a generated database from `_StorageObject`:
// the three indexes of the schema, their roots (the `_Area` and
// `_AreaExtent` roots from block 1 of area 1), and objects without a record.
#include <gtest/gtest.h>

#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/om/object_manager.h"
#include "tests/devevoza_dbmgr_rl/rl_fixture.h"

namespace {

using rltest::Engine;

uint32_t blockU32(Engine& e, int area, int offset) {
  BufferControl* b = bmLockBuffer(e.a, area, bkBlockDbkey(e.a, area, 1), kBmShare, 1);
  const uint32_t value = loadLE32(bmBlockAddress(e.a, b) + offset);
  bmReleaseBuffer(e.a, b);
  return value;
}

TEST(ObjectManager, ReadsTheSchemaIndexes) {
  Engine e;
  struct Case {
    int number;
    int area;
    int rootArea;
    int rootAt;
  };
  for (const Case c : {Case{kIndexStorageObject, 6, 6, kMbStorageObjectRoot}, Case{kIndexArea, 1, 1, 16},
                       Case{kIndexAreaExtent, 1, 1, 24}}) {
    SCOPED_TRACE(c.number);
    ObjectDescriptor d;
    ASSERT_EQ(omObjectRead(e.a, kOmIndex, c.number, &d), 0);
    EXPECT_EQ(d.area, c.area);
    EXPECT_EQ(static_cast<uint32_t>(d.root), blockU32(e, c.rootArea, c.rootAt));
    EXPECT_NE(d.root, 0);
    EXPECT_EQ(d.attributes & 1, 1) << "unique";
    int32_t dbkey = 0;
    EXPECT_EQ(omStorageObjectKey(e.a, kOmIndex, c.number, &dbkey), 0);
    EXPECT_GT(dbkey, 0);
  }
  ObjectDescriptor d;
  for (const auto& [type, number] : {std::pair{kOmIndex, 1029}, std::pair{kOmIndex, 1}, std::pair{kOmTable, 1026}}) {
    EXPECT_EQ(omObjectRead(e.a, type, number, &d), kOmErrNotFound) << type << "/" << number;
  }
}

}  // namespace

namespace {

// A cache miss reads the record and caches it; after the entry is dropped
// the next lookup reads it again; virtual objects are neither read nor
// cached.
TEST(ObjectManager, CacheMissesReadTheRecord) {
  Engine e;
  omObjectManagerInstall();
  ASSERT_EQ(omCacheInit(e.a), 0);
  const ObjectCache* cache = e.d.c.env()->objectCache;
  ObjectDescriptor direct;
  ASSERT_EQ(omObjectRead(e.a, kOmIndex, kIndexArea, &direct), 0);
  for (int round = 0; round < 2; ++round) {
    const uint32_t inserts = cache->inserts;
    ObjectDescriptor d;
    ASSERT_EQ(omObjectLookup(e.a, kOmIndex, kIndexArea, &d), 0);
    EXPECT_EQ(cache->inserts, inserts + 1) << "read and cached";
    EXPECT_EQ(d.root, direct.root);
    EXPECT_EQ(d.area, direct.area);
    ASSERT_EQ(omObjectLookup(e.a, kOmIndex, kIndexArea, &d), 0);
    EXPECT_EQ(cache->inserts, inserts + 1) << "a hit";
    omObjectUncache(e.a, kOmIndex, kIndexArea);
  }
  const uint32_t inserts = cache->inserts;
  ObjectDescriptor d;
  EXPECT_EQ(omObjectLookup(e.a, kOmTable, -20000, &d), 0);
  EXPECT_EQ(omObjectLookup(e.a, kOmIndex, 1029, &d), kOmErrNotFound);
  EXPECT_EQ(cache->inserts, inserts);
  omSetObjectReader(nullptr);
}

}  // namespace
