/*
 * Checks the table of driver operations, a struct of function pointers that can also be reached by
 * slot number. Each test starts from a zeroed table, sets a slot or two, then fills or copies the
 * table and looks at the result through the named members. The two fills differ:
 * DriverOps_FillEmpty replaces only null slots, with an answer of 43, while
 * DriverOps_FillUnsupported also replaces slots already set, with an answer of 1.
 */
#include <gtest/gtest.h>

#include <string>

#include "odbc/driver_ops.h"

namespace {

// Answers 7, which neither fill gives, so a kept slot can be told from a filled one.
int fetch_answer(BackendHandle, int32_t, Dataset*) { return 7; }
int cancel_answer(BackendHandle) { return 9; }

TEST(DriverOps, EmptySlotsAnswerNotCapable) {
  DriverOps ops{};
  ops.DRV_Fetch = &fetch_answer;
  DriverOps_FillEmpty(ops);
  EXPECT_EQ(ops.DRV_Fetch(1, 1, nullptr), 7);  // a filled slot is kept
  EXPECT_EQ(ops.DRV_GetInfo(1, 0x22010011, nullptr, 4, nullptr), 43);
  EXPECT_EQ(ops.reserved14(1), 43);
  EXPECT_EQ(ops.DRV_XaStart(1, nullptr, 0, 0), 43);
  for (int slot = 0; slot < DRIVER_OPS_SLOTS; ++slot)
    EXPECT_NE(DriverOps_Slot(ops, slot), nullptr) << DriverOps_SlotName(slot);
}

TEST(DriverOps, UnsupportedBackEndAnswersOneEverywhere) {
  DriverOps ops{};
  ops.DRV_Fetch = &fetch_answer;
  DriverOps_FillUnsupported(ops);
  EXPECT_EQ(ops.DRV_Fetch(1, 1, nullptr), 1);
  EXPECT_EQ(ops.DRV_Connect(1, nullptr, nullptr), 1);
  EXPECT_EQ(ops.DRV_BindCols(1, nullptr), 1);
}

TEST(DriverOps, IndexedViewMatchesNamedSlots) {
  struct Case {
    int slot;
    std::string name;
  };
  for (const Case& c : {Case{0, "DRV_GetInfo"}, Case{14, "reserved14"}, Case{19, "DRV_Fetch"},
                        Case{23, "GetOpTable"}, Case{50, "reserved50"}, Case{53, "DRV_Cancel"},
                        Case{64, "DRV_XaStart"}, Case{65, "DRV_BindCols"}})
    EXPECT_EQ(DriverOps_SlotName(c.slot), c.name);
  // The last slot is 65; a number past the end gives a placeholder name.
  EXPECT_STREQ(DriverOps_SlotName(66), "?");

  DriverOps ops{};
  DriverOps_SetSlot(ops, 53, reinterpret_cast<DriverOpAny>(&cancel_answer));
  EXPECT_EQ(ops.DRV_Cancel(3), 9);
  ops.DRV_Fetch = &fetch_answer;
  DriverOps copy{};
  // Null slots are copied as null, so DRV_Prepare stays empty in the copy.
  for (int slot = 0; slot < DRIVER_OPS_SLOTS; ++slot)
    DriverOps_SetSlot(copy, slot, DriverOps_Slot(ops, slot));
  EXPECT_EQ(copy.DRV_Fetch, &fetch_answer);
  EXPECT_EQ(copy.DRV_Cancel, &cancel_answer);
  EXPECT_EQ(copy.DRV_Prepare, nullptr);
}

}  // namespace
