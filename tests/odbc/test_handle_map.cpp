/*
 * Checks how the ODBC layer's handle map builds, resolves and recycles 32-bit handles. Each test
 * works on its own map, created with a tag and locked before use. The tag forms the high 16 bits
 * of a handle and the slot number the low 16, so the tests can predict exact values. Inserting
 * fills the lowest free slot and adds five slots when none is left, while lookup and removal must
 * ignore handles whose tag or slot does not fit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "odbc/handle_map.h"

namespace {

// A map created and locked as the ODBC layer creates its own.
struct Map {
  explicit Map(uint32_t tag) {
    EXPECT_EQ(HM_Create(&map, tag), 0);
    EXPECT_EQ(HM_EnableLock(&map), 0);
  }
  ~Map() { HM_Destroy(&map); }
  uint32_t insert(void* object) {
    // Starts as a value no test expects, so an insert that leaves the handle unwritten shows up in
    // the caller's comparison.
    uint32_t handle = 0xDEAD;
    EXPECT_EQ(HM_Insert(&map, &handle, object), 0);
    return handle;
  }
  HandleMap map;
};

int objects[16];

TEST(HandleMap, HandsOutTagAndLowestSlot) {
  struct Case {
    uint32_t tag;
    uint32_t first_handle;
  };
  // Tag 2 gives 2 << 16 = 0x20000 for slot 0. Tag 0 is replaced by 0xFFFF.
  for (Case c : {Case{2, 0x20000}, Case{0, 0xFFFF0000}, Case{0xCCCC, 0xCCCC0000}}) {
    SCOPED_TRACE(c.tag);
    Map m(c.tag);
    EXPECT_EQ(m.insert(&objects[0]), c.first_handle);
    EXPECT_EQ(m.insert(&objects[1]), c.first_handle + 1);
    EXPECT_EQ(m.insert(&objects[2]), c.first_handle + 2);
    EXPECT_EQ(HM_Remove(&m.map, c.first_handle), 0);
    EXPECT_EQ(HM_Remove(&m.map, c.first_handle + 2), 0);
    // The lowest free slot comes back first, with the same handle value.
    EXPECT_EQ(m.insert(&objects[3]), c.first_handle);
    EXPECT_EQ(m.insert(&objects[4]), c.first_handle + 2);
    EXPECT_EQ(HM_Lookup(&m.map, c.first_handle), &objects[3]);
  }
}

TEST(HandleMap, GrowsByFive) {
  Map m(2);
  EXPECT_EQ(m.map.count, 5);
  for (int i = 0; i < 5; ++i) m.insert(&objects[i]);
  EXPECT_EQ(m.map.count, 5);
  EXPECT_EQ(m.map.free, 0);
  // The sixth insert finds no free slot: the map grows from 5 to 10 and takes slot 5, leaving 10 -
  // 6 = 4 free.
  EXPECT_EQ(m.insert(&objects[5]), 0x20005u);
  EXPECT_EQ(m.map.count, 10);
  EXPECT_EQ(m.map.free, 4);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(HM_Lookup(&m.map, 0x20000u + i), &objects[i]);
}

TEST(HandleMap, LookupRejectsForeignAndStaleHandles) {
  Map m(2);
  uint32_t live = m.insert(&objects[0]);
  uint32_t freed = m.insert(&objects[1]);
  HM_Remove(&m.map, freed);
  struct Case {
    const char* what;
    uint32_t handle;
  };
  for (Case c :
       {Case{"other map's tag on a used slot", 0x30000}, Case{"freed slot", freed},
        Case{"slot beyond count", 0x20000 | 5}, Case{"zero", 0}, Case{"tag in low half", 0x2}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HM_Lookup(&m.map, c.handle), nullptr);
  }
  EXPECT_EQ(HM_Lookup(&m.map, live), &objects[0]);
  EXPECT_EQ(HM_Lookup(nullptr, live), nullptr);
}

TEST(HandleMap, RemoveOfForeignHandleChangesNothing) {
  Map m(2);
  uint32_t live = m.insert(&objects[0]);
  // In turn a foreign tag, a slot beyond the table and a slot that is already free. Counting the
  // last one again would raise the free count to 5.
  for (uint32_t bad : {0x30000u, 0x20000u | 4000u, 0x20000u | 3u}) {
    EXPECT_EQ(HM_Remove(&m.map, bad), 0);
    EXPECT_EQ(m.map.free, 4);
    EXPECT_EQ(HM_Lookup(&m.map, live), &objects[0]);
  }
}

TEST(HandleMap, RefusesThe65536thHandle) {
  Map m(1);
  uint32_t handle = 0;
  for (uint32_t i = 0; i < HM_MAX_SLOTS; ++i) {
    ASSERT_EQ(HM_Insert(&m.map, &handle, &objects[0]), 0) << i;
    ASSERT_EQ(handle, 0x10000u | i);
  }
  EXPECT_EQ(m.map.count, 65535);
  handle = 0xDEAD;
  EXPECT_EQ(HM_Insert(&m.map, &handle, &objects[1]), HM_FULL);
  // A refused insert overwrites the caller's variable with 0.
  EXPECT_EQ(handle, 0u);
  // A freed slot makes room again.
  HM_Remove(&m.map, 0x10000u | 40000u);
  EXPECT_EQ(HM_Insert(&m.map, &handle, &objects[1]), 0);
  EXPECT_EQ(handle, 0x10000u | 40000u);
}

TEST(HandleMap, SnapshotListsLiveHandles) {
  Map m(4);
  for (int i = 0; i < 7; ++i) m.insert(&objects[i]);
  HM_Remove(&m.map, 0x40001);
  HM_Remove(&m.map, 0x40005);
  EXPECT_EQ(HM_Handles(&m.map),
            (std::vector<uint32_t>{0x40000, 0x40002, 0x40003, 0x40004, 0x40006}));
}

TEST(HandleMap, RecreateStartsAfresh) {
  Map m(2);
  for (int i = 0; i < 7; ++i) m.insert(&objects[i]);
  ASSERT_EQ(HM_Create(&m.map, 3), 0);
  EXPECT_EQ(m.map.count, 5);
  // Creating the map anew also drops the lock that the constructor enabled.
  EXPECT_FALSE(m.map.locked);
  EXPECT_EQ(HM_Lookup(&m.map, 0x20000), nullptr);
  EXPECT_EQ(m.insert(&objects[0]), 0x30000u);
}

}  // namespace
