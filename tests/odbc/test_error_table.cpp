/*
 * Checks the table that maps a driver error code to its row of SQLSTATE and message text. A sample
 * of rows is compared literally, codes without a row must give null, and a walk from 1 to
 * DRVERR_LAST checks the form and the number of rows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "odbc/error_table.h"

namespace {

TEST(ErrorTable, RowsByCode) {
  struct Case {
    int code;
    const char* sqlstate;
    const char* text;
  };
  const Case cases[] = {
      {1, "IM001", "Driver does not support this function"},
      {8, "IM009", "Unable to load translation DLL"},
      {16, "S1001", "Memory allocation failure"},
      {22, "S1010", "Function sequence error"},
      {43, "S1C00", "Driver not capable"},
      {76, "IM903", "Client Installation Problem Detected. ReInstall."},
      {79, "01S05", "SQLCancel closed the statement"},
      {109, "01004", "String data, right truncated"},
      {131, "S1014", "Limit on the number of handles exceeded"},
      {151, "IM926", "Check that the table KVARVC exists (HCONN and HCURS of 16 characters)"},
      {162, "S1000", "Only DDL and DML command can be executed"},
      {170, "IM932", "Enlistment in DTC transaction failed "},  // the blank belongs to it
      {183, "IM500", "Failover completed."},
      {184, "IM501", "Failover aborted."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const DrvErrorRow* row = DrvError_Row(c.code);
    // Ends the test on a missing row, because the lines below dereference it.
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->sqlstate, c.sqlstate);
    EXPECT_STREQ(row->text, c.text);
  }
}

TEST(ErrorTable, CodesWithoutRow) {
  // Zero, a negative code and gaps between rows, such as 182 just below 183, must give null.
  for (int code : {0, -1, 78, 152, 154, 159, 168, 169, 173, 182, 185, 1000})
    EXPECT_EQ(DrvError_Row(code), nullptr) << code;
}

TEST(ErrorTable, EveryRowIsWellFormed) {
  int rows = 0;
  for (int code = 1; code <= DRVERR_LAST; ++code) {
    const DrvErrorRow* row = DrvError_Row(code);
    if (!row) continue;
    ++rows;
    EXPECT_EQ(std::strlen(row->sqlstate), 5u) << code;
    EXPECT_GT(std::strlen(row->text), 0u) << code;
  }
  // The walk skips gaps silently, so this count is what notices a row lost or added.
  EXPECT_EQ(rows, 164);
}

}  // namespace
