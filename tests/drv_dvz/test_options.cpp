// Option capability rows: value maps, the fallback walk, and settling a
// requested cursor type or concurrency against what is offered.
#include <gtest/gtest.h>

#include <cstring>

#include "drv_dvz/dvz_shared.h"

namespace {

// The last argument of DVZ_MapValue picks the direction: 1 turns value 4 into bit 8, 0 turns bit 4
// into value 3. The answer -999 stands for a value without a pair or a missing map.
TEST(OptionCapRows, RowsAndMaps) {
  const int32_t* fallback = nullptr;
  const int32_t* bitmap = nullptr;
  EXPECT_EQ(DVZ_OptionCapRow(7, &fallback, &bitmap), 43);
  EXPECT_EQ(fallback[0], 2);
  EXPECT_EQ(DVZ_MapValue(4, bitmap, 1), 8);   // value -> bit
  EXPECT_EQ(DVZ_MapValue(4, bitmap, 0), 3);   // bit -> value
  EXPECT_EQ(DVZ_MapValue(5, bitmap, 1), -999);
  EXPECT_EQ(DVZ_OptionCapRow(6, &fallback, &bitmap), 44);
  EXPECT_EQ(DVZ_MapValue(3, bitmap, 1), 16);
  EXPECT_EQ(DVZ_MapValue(0, bitmap, 1), 1);
  EXPECT_EQ(DVZ_OptionCapRow(9, &fallback, &bitmap), 0);
  EXPECT_EQ(fallback, nullptr);
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_EQ(DVZ_MapValue(1, nullptr, 1), -999);
}

// The position remembers where the walk stands, which matters because 1 occurs twice. From index 1
// it leads to 3, from index 3 to the end; a search from the start would go round between 1 and 3
// for ever.
TEST(OptionCapRows, FallbackWalkKeepsItsPosition) {
  const int32_t list[] = {2, 1, 3, 1, -999};
  int position = 0;
  EXPECT_EQ(DVZ_NextFallback(2, list, &position), 1);
  EXPECT_EQ(position, 1);
  EXPECT_EQ(DVZ_NextFallback(1, list, &position), 3);
  EXPECT_EQ(position, 2);
  EXPECT_EQ(DVZ_NextFallback(3, list, &position), 1);
  EXPECT_EQ(DVZ_NextFallback(1, list, &position), -999);  // the walk ends
  position = 0;
  EXPECT_EQ(DVZ_NextFallback(7, list, &position), -999);
}

// Globals, because the operations table takes a plain function that cannot carry the case's
// values.
uint32_t concurrency_mask = 0;
uint32_t scroll_mask = 0;
bool answer = true;

int get_info(BackendHandle, OptionId id, void* value, int32_t, int16_t*) {
  if (!answer) return 43;
  uint32_t mask = id == 0x2204002B ? concurrency_mask : id == 0x2204002C ? scroll_mask : 0;
  std::memcpy(value, &mask, 4);
  return 0;
}

// Result 0 keeps the request, 75 replaces it by a fallback, and 43 finds none and leaves the value
// alone. For concurrency 4 with mask 1 | 4, bit 8 is not offered, so the walk goes on to value 3,
// whose bit 4 is.
TEST(OptionCapRows, ChooseOption) {
  DriverOps ops{};
  ops.DRV_GetInfo = &get_info;
  BackendRecord record{0, &ops};
  struct Case {
    const char* name;
    int32_t option;
    uint32_t mask;
    bool answered;
    int32_t requested;
    int result;
    int32_t chosen;
  };
  const Case cases[] = {
      {"dynamic from static only", 6, 16, true, 2, 75, 3},
      {"dynamic offered", 6, 1 | 4 | 16, true, 2, 0, 2},
      {"keyset falls to static", 6, 1 | 16, true, 1, 75, 3},
      {"nothing scrollable", 6, 1, true, 2, 43, 2},
      {"forward-only has no fallback", 6, 16, true, 0, 43, 0},
      {"values from read-only and row versions", 7, 1 | 4, true, 4, 75, 3},
      {"lock falls to row versions", 7, 1 | 4, true, 2, 75, 3},
      {"read-only offered", 7, 1, true, 1, 0, 1},
      {"no answer takes the request", 7, 1, false, 4, 0, 4},
      {"no row takes the request", 9, 0, true, 5, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both masks get the same value, so a case need not say which of the two the option asks for.
    concurrency_mask = scroll_mask = c.mask;
    answer = c.answered;
    int32_t value = c.requested;
    EXPECT_EQ(DVZ_ChooseOption(&record, 1, c.option, &value), c.result);
    EXPECT_EQ(value, c.chosen);
  }
}

}  // namespace
