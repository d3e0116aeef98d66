// Sequences of a connected generated database read and set by name through
// the dispatch wrapper: the name is compared in upper case.
#include <gtest/gtest.h>

#include <cstring>

#include "local_fixture.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/dbmgr/om/dsm_database.h"
#include "devevoza/support/temp_stack.h"

namespace dvztest {
namespace {

// The storage manager's transaction begin and commit codes.
constexpr int kTxnBegin = 1;
constexpr int kTxnCommit = kDsmTxnPhase2;

TEST_F(LocalConnectTest, SequencesByName) {
  MadeDb made;
  Connection sales("sales", made.db);
  sales.record.singleUser = true;
  const int slot = sales.connect();
  ASSERT_GT(slot, 0);
  DsmContext* context = sales.record.dsm;
  int level = 0;
  DsmSequence sequence{};
  sequence.initial = 100;
  sequence.minimum = 1;
  sequence.maximum = 100000;
  sequence.increment = 5;
  sequence.number = -1;
  std::strcpy(sequence.name, "NEXT-CUST");
  ASSERT_EQ(dsmTransaction(context, &level, kTxnBegin, nullptr, nullptr), 0);
  ASSERT_EQ(dsmSeqCreate(context, &sequence), 0);
  ASSERT_EQ(dsmTransaction(context, &level, kTxnCommit, nullptr, nullptr), 0);

  struct Case {
    const char* name;
    int operation;
    int32_t given;
    int status;
    int32_t value;  // the cell's value after a read
  } table[] = {
      {"next-cust", 1, 0, 0, 100},
      {"Next-Cust", 2, 0, 0, 105},
      {"NEXT-CUST", 1, 0, 0, 105},
      {"next-cust", 3, 400, 0, 400},
      {"next-cust", 1, 0, 0, 400},
  };
  ASSERT_EQ(dsmTransaction(context, &level, kTxnBegin, nullptr, nullptr), 0);
  for (const Case& c : table) {
    ValueCell cell{};
    cellSet(&cell, c.given);
    EXPECT_EQ(dbdSequenceByName(slot, c.name, &cell, c.operation), c.status) << c.name << " " << c.operation;
    EXPECT_EQ(cellGet<int32_t>(&cell), c.value) << c.name << " " << c.operation;
  }
  ASSERT_EQ(dsmTransaction(context, &level, kTxnCommit, nullptr, nullptr), 0);
  // A name no sequence has.
  ValueCell cell{};
  EXPECT_NE(dbdSequenceByName(slot, "none", &cell, 1), 0);
  dbPushCurrent(slot);
  int32_t value = 0;
  EXPECT_EQ(dvzentry::dbSequenceByName(4, "next-cust", &value), -1214);
  dbPopCurrent();
}

}  // namespace
}  // namespace dvztest
