// The use-count operations of transaction start and end: what each counts,
// when it reaches the type's lock-release entry, what a stop undoes, and
// which entries the walks over the list reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbconn_fixture.h"
#include "devevoza/session/trans_levels.h"

namespace {

using dvztest::DbConnTest;
using Names = std::vector<std::string>;

// Connects a and then b before each test. Their slots are therefore 1 and 2, which is how
// dispatched() tells the two entries apart in the expected lists.
class UseCounts : public DbConnTest {
 public:
  void SetUp() override {
    DbConnTest::SetUp();
    for (const char* name : {"a", "b"}) {
      schema(name, {{name}});
      ASSERT_NE(connect(name), nullptr);
    }
    // Connecting may itself call the type, so the recorded calls are dropped here and dispatched()
    // starts out empty in each test.
    dvzfake::reset();
    scriptNeighbours();
  }
  // The operations that reached the type, as (slot, operation).
  static std::vector<std::pair<int64_t, int64_t>> dispatched() {
    // Keeps the first two arguments of each recorded call, in call order, so a comparison with a
    // list also checks the order in which the entries were reached.
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& call : dvzfake::calls_of("dbdReleaseLocks"))
      out.emplace_back(std::get<int64_t>(call.args[0]), std::get<int64_t>(call.args[1]));
    return out;
  }
};

// One row sets the three counters of an entry and the type's answer, runs one operation, and gives
// the result and the counters expected afterwards.
struct OpCase {
  const char* name;
  int operation;
  int16_t countBefore;
  uint16_t holdBefore;
  uint16_t op12Before;
  int64_t typeAnswer;  // what the lock-release entry answers
  // A first use counts 2 instead of 1 while this byte is set.
  bool stateByte;
  int result;
  bool dispatched;
  int16_t countAfter;
  uint16_t holdAfter;
  uint16_t op12After;
  std::vector<int64_t> messages;
};

// Operation 9 calls the type just on the step away from 0: 0 to 1 calls it, 1 to 2 does not. If
// the type answers -1218, the count goes back to 0 and -1218 is the result. Operation 17 mirrors
// this: 2 to 1 only counts, 1 to 0 calls the type, and at 0 it gives -1 with message 395 and
// leaves the count at 0.
const OpCase kOpCases[] = {
    // name                        op  cnt hold 12  type   byte  res    disp   cnt hold 12 msgs
    {"UseStepsFrom0To1",           9,  0, 0, 0, 0,     false, 0,     true,  1, 0, 0, {}},
    {"UseUnderTheStateByteIs2",    9,  0, 0, 0, 0,     true,  0,     true,  2, 0, 0, {}},
    {"LaterUsesOnlyCount",         9,  1, 0, 0, 0,     false, 0,     false, 2, 0, 0, {}},
    {"UseUndoneByAStop",           9,  0, 0, 0, -1218, false, -1218, true,  0, 0, 0, {}},
    {"HoldUsesAndHolds",           10, 0, 0, 0, 0,     false, 0,     true,  1, 1, 0, {}},
    {"HoldTwiceDoesNothing",       10, 1, 1, 0, 0,     false, 0,     false, 1, 1, 0, {}},
    {"HoldUndoneByAStop",          10, 0, 0, 0, -1218, false, -1218, true,  0, 0, 0, {}},
    {"Op12SetsItsFlag",            12, 0, 0, 0, 0,     false, 0,     true,  0, 0, 1, {}},
    {"Op12Once",                   12, 0, 0, 1, 0,     false, 0,     false, 0, 0, 1, {}},
    {"Op12UndoneByAStop",          12, 0, 0, 0, -1218, false, -1218, true,  0, 0, 0, {}},
    {"ReleaseAbove0OnlyCounts",    17, 2, 0, 0, 0,     false, 0,     false, 1, 0, 0, {}},
    {"ReleaseTo0GoesOn",           17, 1, 0, 0, 0,     false, 0,     true,  0, 0, 0, {}},
    {"ReleaseBelow0Reports",       17, 0, 0, 0, 0,     false, -1,    false, 0, 0, 0, {395}},
    {"UnholdReleases",             18, 1, 1, 0, 0,     false, 0,     true,  0, 0, 0, {}},
    {"UnholdWhenNotHeld",          18, 1, 0, 0, 0,     false, 0,     false, 1, 0, 0, {}},
    {"Op20ClearsTheFlag",          20, 0, 0, 1, 0,     false, 0,     true,  0, 0, 0, {}},
    {"Op20WithoutTheFlag",         20, 0, 0, 0, 0,     false, 0,     false, 0, 0, 0, {}},
};

TEST_F(UseCounts, OneEntry) {
  for (const OpCase& c : kOpCases) {
    SCOPED_TRACE(c.name);
    DbConnEntry* a = entry("a");
    // The rows share one entry, so all three counters are set again and nothing carries over from
    // the row before.
    a->transUseCount = c.countBefore;
    a->hold = c.holdBefore;
    a->op12 = c.op12Before;
    dvzfake::reset();
    dvzfake::script("dbdReleaseLocks", c.typeAnswer);
    dvzfake::script("dbTransactionStateByte", c.stateByte ? 1 : 0);
    EXPECT_EQ(dbUseCountOp(c.operation, a), c.result);
    EXPECT_EQ(!dispatched().empty(), c.dispatched);
    EXPECT_EQ(a->transUseCount, c.countAfter);
    EXPECT_EQ(a->hold, c.holdAfter);
    EXPECT_EQ(a->op12, c.op12After);
    EXPECT_EQ(messageNumbers(), c.messages);
  }
}

TEST_F(UseCounts, NolkctrQuietsTheBelow0Report) {
  // The setting takes away message 395 but not the result, which stays -1.
  drargsSet(StartupKey::NoLockCounter, "");
  EXPECT_EQ(dbUseCountOp(kUseOpRelease, entry("a")), -1);
  EXPECT_TRUE(messages().empty());
  // The count starts again from 0: the next transaction takes the database.
  EXPECT_EQ(dbUseCountOp(kUseOpTransactionStart, entry("a")), 0);
  EXPECT_EQ(dispatched().size(), 1u);
}

TEST_F(UseCounts, DatabaseTheTypeReportsGoneIsFreed) {
  // This answer frees the entry inside the operation, so a pointer to it must not be used after
  // the call. The other entry stays connected.
  dvzfake::script("dbdReleaseLocks", kReleaseDbGone);
  EXPECT_EQ(dbUseCountOp(kUseOpTransactionStart, entry("a")), kReleaseDbGone);
  EXPECT_EQ(connected(), Names{"b"});
}

TEST_F(UseCounts, OnlyManagedEntriesTakePart) {
  // An entry without the flag is passed over with result 0, so a caller can't tell it from a
  // counted use by the result.
  entry("a")->flags &= ~kConnManaged;
  EXPECT_EQ(dbUseCountOp(kUseOpTransactionStart, entry("a")), 0);
  EXPECT_EQ(entry("a")->transUseCount, 0);
  EXPECT_TRUE(dispatched().empty());
}

TEST_F(UseCounts, WalkWithoutAnEntryFreesDroppedOnesAndStopsAtAStop) {
  schema("c", {{"c"}});
  ASSERT_NE(connect("c"), nullptr);
  // The dead entry a is freed without a call to the type. The walk then reaches b in slot 2, gets
  // -1218 and ends, so c has no call although it is still connected.
  entry("a")->flags |= kConnDead;
  dvzfake::reset();
  dvzfake::script("dbdReleaseLocks", -1218);
  EXPECT_EQ(dbUseCountOp(kUseOpQ2Start, nullptr), -1218);
  EXPECT_EQ(connected(), (Names{"b", "c"}));
  EXPECT_EQ(dispatched(), (std::vector<std::pair<int64_t, int64_t>>{{2, 12}}));
}

TEST_F(UseCounts, OpAllReachesEveryEntryFor12AndCountedOnesOtherwise) {
  // Only b has a count. Operation 12 still reaches both slots, while operation 17 passes over a,
  // whose count is 0, and so reports no release below 0.
  entry("b")->transUseCount = 1;
  EXPECT_EQ(dbUseOpAll(kUseOpQ2Start), 0);
  EXPECT_EQ(dispatched(), (std::vector<std::pair<int64_t, int64_t>>{{1, 12}, {2, 12}}));
  dvzfake::reset();
  EXPECT_EQ(dbUseOpAll(kUseOpRelease), 0);
  EXPECT_EQ(dispatched(), (std::vector<std::pair<int64_t, int64_t>>{{2, 17}}));
}

TEST_F(UseCounts, OpAllFreesADeferredEntryOnceUnused) {
  entry("a")->transUseCount = 1;
  // A deferred entry stays in the list while its count is above 0. The release takes a from 1 to
  // 0, and that frees it.
  entry("a")->flags |= kConnDeferred;
  EXPECT_EQ(dbUseOpAll(kUseOpQ2Start), 0);
  EXPECT_EQ(connected(), (Names{"a", "b"}));  // not after operation 12
  EXPECT_EQ(dbUseOpAll(kUseOpRelease), 0);
  EXPECT_EQ(connected(), Names{"b"});
  dvzfake::script("dbdReleaseLocks", -1218);
  entry("b")->transUseCount = 1;
  EXPECT_EQ(dbUseOpAll(kUseOpRelease), -1218);
}

// The transaction levels reach the real operations: the end of a
// transaction releases each database the transaction used.
TEST_F(UseCounts, TransactionEndReleasesTheDatabasesItUsed) {
  // The level stack is not part of the fixture, so it is emptied before and after the test to keep
  // levels from reaching other tests.
  tmStackDiscard();
  tmPushLevel(true);
  EXPECT_EQ(dbUseCountOp(kUseOpTransactionStart, entry("b")), 0);  // a record of b was read
  dvzfake::reset();
  // Ending the only level runs operation 17 on b, whose count goes from 1 to 0. The unused a gets
  // no call.
  EXPECT_EQ(tmBlockEnd(-1), 0);
  EXPECT_EQ(dispatched(), (std::vector<std::pair<int64_t, int64_t>>{{2, 17}}));
  EXPECT_EQ(entry("b")->transUseCount, 0);
  EXPECT_EQ(tmState(), kNoTransaction);
  tmStackDiscard();
}

}  // namespace
