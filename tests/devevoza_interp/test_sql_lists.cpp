// The sorted value lists read through the comparisons' chain of result
// sets, and what the SQL statement tests need of value cells (whose
// headers cannot sit beside the r-code layouts: both name the data types).
#include <gtest/gtest.h>

#include <string>

#include "devevoza/runtime/decimal.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/sorted_value_list.h"
#include "devevoza/runtime/values.h"

namespace dvztest {

std::string interpSortedListShown(int16_t number) {
  for (SubqueryResultSet* set = sqlSubqueryResults; set; set = set->next) {
    if (set->number != number) continue;
    std::string out = (set->first->value->flags & kCellUnknown) ? "?" : "";
    for (SubqueryElement* e = set->first->next; e; e = e->next)
      out += (out.empty() || out == "?" ? "" : ",") + std::to_string(cellGet<int32_t>(e->value));
    return out;
  }
  return "none";
}

uint16_t& interpSqlMode() { return sqlModeFlags; }

std::string interpDecimalShown(RecordBuffer* record, int position) {
  void* mark = tstkAlloc(0);
  ValueCell* cell = tstkOpenItem();
  cell->type = kTypeDecimal;
  std::string shown = "fetch failed";
  if (fldGetValue(cell, record, position) == 0) {
    char text[kDecTextSize];
    shown = valHasValue(cell) ? (decToString(cell, text), std::string(text)) : "?";
  }
  tstkCloseItem(cell);
  tstkRelease(mark);
  return shown;
}

namespace {

struct SortedLists : ::testing::Test {
  void TearDown() override { sortedListsReset(); }
  static void add(int16_t number, int32_t value) {
    ValueCell cell{};
    cellSetScalar(&cell, kTypeInteger, value);
    EXPECT_EQ(sortedListAdd(number, &cell), 0);
  }
};

// The comparisons take the largest value from the set's last element:
// it stays right after insertions in front, in the middle and at the end.
TEST_F(SortedLists, TheLargestValueStaysLast) {
  for (int32_t v : {4, 9, 6, 1, 9}) add(8, v);
  EXPECT_EQ(interpSortedListShown(8), "1,4,6,9");
  EXPECT_EQ(cellGet<int32_t>(sqlSubqueryResults->last->value), 9);
  sortedListEmpty(8);
  EXPECT_EQ(interpSortedListShown(8), "");
  EXPECT_EQ(sqlSubqueryResults->last, sqlSubqueryResults->first);
}

// Releasing a number frees its list for reuse: the next list of another
// number takes it over instead of growing the chain.
TEST_F(SortedLists, AReleasedListIsTakenOverByTheNextNumber) {
  add(1, 5);
  add(2, 6);
  sortedListRelease(1);
  EXPECT_EQ(interpSortedListShown(1), "none");
  add(3, 7);
  int count = 0;
  for (SubqueryResultSet* set = sqlSubqueryResults; set; set = set->next) ++count;
  EXPECT_EQ(count, 2);
  EXPECT_EQ(interpSortedListShown(3), "7");
  EXPECT_EQ(interpSortedListShown(2), "6");
}

// The unknown value has no place among the ordered values.
TEST_F(SortedLists, AnUnknownValueOnlyMarksTheList) {
  ValueCell unknown{};
  unknown.type = kTypeInteger;
  unknown.flags = kCellUnknown;
  EXPECT_EQ(sortedListAdd(4, &unknown), 0);
  add(4, 5);
  EXPECT_EQ(interpSortedListShown(4), "?5");
}

}  // namespace
}  // namespace dvztest
