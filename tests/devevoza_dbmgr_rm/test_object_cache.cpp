// The object cache: sizes from the setting, hits, misses, virtual objects,
// the reuse of the least recently used entry when full, dropping an entry,
// and the area of an object.
#include <gtest/gtest.h>

#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/rm/object_cache.h"
#include "tests/devevoza_dbmgr_rl/rl_fixture.h"

namespace {

using rltest::Engine;

TEST(ObjectCache, SizeFollowsTheSetting) {
  struct Case {
    int32_t setting;
    int32_t entries;
  };
  for (const Case c : {Case{0, 512}, Case{100000, 65535}, Case{40, 40}, Case{2, 2}}) {
    Engine e;
    e.d.c.control()->objectCacheEntries = c.setting;
    const size_t bytes = omCacheSize(e.a);
    const int32_t buckets = utNextPrime(c.entries / 4);
    const int32_t entries = std::max(c.entries, buckets);
    EXPECT_EQ(e.d.c.control()->objectCacheEntries, entries) << c.setting;
    EXPECT_EQ(e.d.c.control()->objectCacheHash, buckets) << c.setting;
    EXPECT_EQ(bytes, (static_cast<size_t>(buckets) + 14 * static_cast<size_t>(entries) + 14) * 4) << c.setting;
  }
}

ObjectDescriptor inArea(int area) {
  ObjectDescriptor d;
  d.area = area;
  d.root = area * 100;
  return d;
}

TEST(ObjectCache, LookupsHitMissAndReuseTheLeastRecentlyUsed) {
  Engine e;
  e.d.c.control()->objectCacheEntries = 8;
  ASSERT_EQ(omCacheInit(e.a), 0);
  // At least as many entries as buckets.
  const int tables = e.d.c.control()->objectCacheEntries - 1;
  ObjectDescriptor found;
  EXPECT_EQ(omObjectLookup(e.a, kOmTable, 3, &found), kOmErrNotFound);
  // Tables and an index of the same number as the first fill the cache.
  for (int n = 1; n <= tables; ++n) ASSERT_EQ(omCacheInsert(e.a, kOmTable, n, inArea(n + 6)), 0);
  ASSERT_EQ(omCacheInsert(e.a, kOmIndex, 1, inArea(20)), 0);
  EXPECT_EQ(omCacheInsert(e.a, kOmTable, 1, inArea(99)), 0);  // present: kept as it was
  for (int n = 1; n <= tables; ++n) {
    ASSERT_EQ(omObjectLookup(e.a, kOmTable, n, &found), 0) << n;
    EXPECT_EQ(found.area, n + 6);
  }
  ASSERT_EQ(omObjectLookup(e.a, kOmIndex, 1, &found), 0);
  EXPECT_EQ(found.root, 2000);
  // Table 1 is now the least recently used: it makes room for another.
  ASSERT_EQ(omCacheInsert(e.a, kOmTable, 100, inArea(15)), 0);
  EXPECT_EQ(omObjectLookup(e.a, kOmTable, 1, &found), kOmErrNotFound);
  EXPECT_EQ(omObjectLookup(e.a, kOmTable, 100, &found), 0);
  EXPECT_EQ(omObjectLookup(e.a, kOmTable, 2, &found), 0);
  // A dropped entry is free again.
  omObjectUncache(e.a, kOmTable, 5);
  EXPECT_EQ(omObjectLookup(e.a, kOmTable, 5, &found), kOmErrNotFound);
  ASSERT_EQ(omCacheInsert(e.a, kOmTable, 101, inArea(16)), 0);
  EXPECT_EQ(omObjectLookup(e.a, kOmTable, 3, &found), 0);
  EXPECT_EQ(omObjectLookup(e.a, kOmTable, 101, &found), 0);
}

TEST(ObjectCache, VirtualObjectsAndAreas) {
  Engine e;
  ASSERT_EQ(omCacheInit(e.a), 0);
  struct Case {
    int type;
    int number;
    int32_t value32;
    int32_t attributes;
  };
  for (const Case c : {Case{kOmTable, -16385, 2, 0}, Case{kOmIndex, -20000, 1, 1}}) {
    ObjectDescriptor found;
    ASSERT_EQ(omObjectLookup(e.a, c.type, c.number, &found), 0);
    EXPECT_EQ(found.area, 0);
    EXPECT_EQ(found.value16, c.number);
    EXPECT_EQ(found.value32, c.value32);
    EXPECT_EQ(found.attributes, c.attributes);
  }
  ObjectDescriptor found;
  EXPECT_EQ(omObjectLookup(e.a, kOmTable, -16384, &found), kOmErrNotFound);

  ASSERT_EQ(omCacheInsert(e.a, kOmTable, 12, inArea(9)), 0);
  int32_t area = 0;
  EXPECT_EQ(omIdToArea(e.a, kOmTable, 12, &area), 0);
  EXPECT_EQ(area, 9);
  EXPECT_EQ(omIdToArea(e.a, kOmTable, 13, &area), kOmErrNotFound);
  EXPECT_TRUE(envtest::fatalStatus(e.a, [&] { omIdToArea(e.a, kOmTable, 0, &area); }));
  // The temporary database keeps every object in the schema area.
  e.d.c.env()->databaseKind = kDatabaseTemporary;
  EXPECT_EQ(omIdToArea(e.a, kOmTable, 13, &area), 0);
  EXPECT_EQ(area, 6);
}

}  // namespace
