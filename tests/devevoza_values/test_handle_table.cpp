// The handle table: numbers from 1000 never reused, the reserved numbers,
// chains shared by numbers 1000 apart, and a table that cannot be made.
#include <gtest/gtest.h>

#include "devevoza/runtime/handle_table.h"
#include "devevoza/runtime/values.h"
#include "values_fixture.h"

namespace {

class HandleTable : public dvztest::ValuesTest {
 protected:
  void SetUp() override {
    ValuesTest::SetUp();
    ASSERT_EQ(hdlTableInit(), 0);
  }
  int objects[3000]{};
};

TEST_F(HandleTable, NumbersStartAt1000AndFollowObjectAndTag) {
  struct Step {
    int object;
    int tag;
    bool getOrAdd;
    uint32_t expected;
  };
  const Step steps[] = {
      {0, 1, true, 1000}, {1, 1, true, 1001}, {0, 1, true, 1000},  // the first again
      {0, 2, true, 1002},                                         // another tag
      {0, 1, false, 1003},                                        // hdlAdd always makes one
  };
  for (const Step& s : steps) {
    uint32_t number = s.getOrAdd ? hdlGetOrAdd(&objects[s.object], s.tag) : hdlAdd(&objects[s.object], s.tag);
    EXPECT_EQ(number, s.expected) << s.object << "/" << s.tag;
    EXPECT_EQ(hdlResolve(number), &objects[s.object]);
  }
}

TEST_F(HandleTable, ResolveAndValidity) {
  for (int i = 0; i < 1001; ++i) hdlAdd(&objects[i], 7);  // numbers 1000 to 2000
  struct Case {
    uint32_t number;
    const void* object;
    int valid;
  };
  const Case cases[] = {
      {20, reinterpret_cast<void*>(uintptr_t{20}), 0},  // reserved: itself, not looked up
      {15, reinterpret_cast<void*>(uintptr_t{15}), 0},
      {30, reinterpret_cast<void*>(uintptr_t{30}), 0},
      {31, nullptr, 0},
      {0, nullptr, 1},  // the null object's entry
      {999, nullptr, 0},
      {1000, &objects[0], 1},
      {2000, &objects[1000], 1},  // the same chain as 1000
      {2001, nullptr, 0},
      {3000, nullptr, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hdlResolve(c.number), c.object) << c.number;
    EXPECT_EQ(hdlIsValid(c.number), c.valid) << c.number;
  }
}

TEST_F(HandleTable, ATableThatCannotBeAllocatedIsReported) {
  dvztest::TestHeap::refuse = true;
  EXPECT_EQ(hdlTableInit(), -1);
  dvztest::TestHeap::refuse = false;
  EXPECT_EQ(hdlTableInit(), 0);
  EXPECT_EQ(hdlAdd(&objects[0], 0), 1000u);
}

TEST_F(HandleTable, MemptrSlotsHoldHandleNumbers) {
  ValueCell cell{};
  valSetHandle(&objects[5], &cell);
  EXPECT_EQ(cell.flags, 0);
  EXPECT_EQ(cellGet<int64_t>(&cell), 1000);  // a number, not the address
  EXPECT_EQ(valGetHandle(&cell), &objects[5]);
  valSetHandle(&objects[5], &cell);
  EXPECT_EQ(cellGet<int64_t>(&cell), 1000);  // the same descriptor keeps its number
  valSetHandle(nullptr, &cell);
  EXPECT_EQ(cell.flags, kCellUnknown);
  EXPECT_EQ(valGetHandle(&cell), nullptr);
  cell.flags = 0;
  cellSet<int64_t>(&cell, 20);  // a reserved number is no descriptor
  EXPECT_EQ(valGetHandle(&cell), nullptr);
}

}  // namespace
