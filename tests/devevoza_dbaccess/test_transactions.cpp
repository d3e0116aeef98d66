// The transaction across databases over recording types: which databases
// enlist, the order of the commit steps with one, two and three databases,
// with and without nicknames and -ntp, the failures of each phase and the
// undo passes.
#include <gtest/gtest.h>

#include "dbaccess_fixture.h"
#include "devevoza/dbaccess/layer_state.h"

namespace dvztest {
namespace {

// Drives a transaction over several recording databases and compares the order of the entry calls,
// the messages and the flags left behind. A list of these descriptions goes to enlistAll, which
// connects each one, opens the transaction and enlists those that are not read-only. The test then
// commits or undoes, and steps() gives the calls as "entry@slot". Slots follow list order from 1,
// so the numbers in the expected steps are positions in the list. The tables fill these fields by
// position, so their order matters.
struct Db {
  const char* name;
  const char* nickname = "";
  bool readOnly = false;
  bool preferCoordinator = false;
  const char* type = "DEVEVOZA";
};

class TransactionTest : public DbAccessTest {
 protected:
  // Connects the databases (slots 1, 2, ...), opens a transaction and
  // enlists each by an update.
  void enlistAll(const std::vector<Db>& dbs) {
    int slot = 1;
    for (const Db& db : dbs) {
      DbSlotConnection state = devevozaState(db.nickname);
      state.preferCoordinator = db.preferCoordinator;
      // A failed ASSERT leaves only this helper, and the calling test goes on. The later slot
      // numbers depend on this check.
      ASSERT_EQ(connect(db.name, db.type, state), slot);
      EXPECT_STREQ(dbSlotAt(slot)->type->name, db.type);
      // The connection record exists only after the connect, and the flag must be set before the
      // check below, or the database would enlist.
      dbSlotConnection(slot)->readOnly = db.readOnly;
      ++slot;
    }
    ASSERT_EQ(dbTransactionBegin(), 0);
    BufferDesc buffer{};  // a check that enlists without asking for an update
    for (int k = 1; k < slot; ++k) dbdRecordCheckAvailable(k, &buffer);
    // Drops the connects and transaction begins from the log, so that a test sees only the steps
    // of its own commit or undo.
    dvzfake::reset();
  }
  // The recorded entry calls other than the one the check made.
  static std::vector<std::string> steps() {
    std::vector<std::string> out;
    for (const std::string& call : entryCalls())
      if (call.rfind("recordCheckAvailable", 0) != 0) out.push_back(call);
    return out;
  }
};

TEST_F(TransactionTest, CommitWithoutEnlistedDatabasesOnlyEndsTheTransaction) {
  // With an empty list nothing is connected, but the transaction is still opened: the state byte
  // is 1 while it is open and 0 after it.
  enlistAll({});
  EXPECT_EQ(dbTransactionStateByte(), 1);
  EXPECT_EQ(dbTransactionEndAll(), 0);
  EXPECT_EQ(dbTransactionStateByte(), 0);
  EXPECT_TRUE(steps().empty());
}

TEST_F(TransactionTest, EnlistmentBeginsEachDatabasesTransactionOnce) {
  ASSERT_EQ(connect("first"), 1);
  ASSERT_EQ(connect("readonly"), 2);
  dbSlotConnection(2)->readOnly = true;
  BufferDesc buffer{};
  dbdRecordDelete(1, &buffer);  // no transaction open: nothing enlists
  EXPECT_FALSE(dbSlotEnlisted(1));
  dbTransactionBegin();
  dvzfake::reset();
  dbdRecordDelete(1, &buffer);
  // The repeated delete must not begin the database's transaction again: two deletes are expected
  // after a single transactionBegin.
  dbdRecordDelete(1, &buffer);
  dbdRecordCheckAvailable(2, &buffer);  // a -RO database never enlists
  EXPECT_TRUE(dbSlotEnlisted(1));
  EXPECT_FALSE(dbSlotEnlisted(2));
  EXPECT_EQ(steps(), (std::vector<std::string>{"transactionBegin@1", "recordDelete@1",
                                               "recordDelete@1"}));
  // The layer's own count must agree with the slot flags: slot 1 has enlisted, slot 2 has not.
  EXPECT_EQ(dbaccess::layer().transaction.enlisted, 1);
}

struct OrderCase {
  const char* name;
  std::vector<Db> dbs;
  bool ntp;
  std::vector<std::string> steps;
};

TEST_F(TransactionTest, CommitStepsComeInTheirOrder) {
  // Without a coordinator, each phase sends to the databases in slot order and then finishes them
  // in that order. A coordinator is sent and finished alone, ahead of the others, in both phases.
  // In the three-type row slot 1 has no nickname, so slot 2 coordinates and its calls come first.
  // A single database skips phase 1.
  const std::vector<OrderCase> table = {
      {"one database", {{"a"}}, false, {"phase2Send@1", "phase2Finish@1"}},
      {"two without nicknames",
       {{"a"}, {"b"}},
       false,
       {"phase1Send@1", "phase1Send@2", "phase1Finish@1", "phase1Finish@2", "phase2Send@1",
        "phase2Send@2", "phase2Finish@1", "phase2Finish@2"}},
      {"three with nicknames: the first is the coordinator",
       {{"a", "na"}, {"b", "nb"}, {"c"}},
       false,
       {"phase1Send@1", "phase1Finish@1", "phase1Send@2", "phase1Send@3", "phase1Finish@2",
        "phase1Finish@3", "phase2Send@1", "phase2Finish@1", "phase2Send@2", "phase2Send@3",
        "phase2Finish@2", "phase2Finish@3"}},
      {"a database that prefers to coordinate",
       {{"a", "na"}, {"b", "nb", false, true}},
       false,
       {"phase1Send@2", "phase1Finish@2", "phase1Send@1", "phase1Finish@1", "phase2Send@2",
        "phase2Finish@2", "phase2Send@1", "phase2Finish@1"}},
      {"-ntp: nicknames make no coordinator",
       {{"a", "na"}, {"b", "nb"}},
       true,
       {"phase1Send@1", "phase1Send@2", "phase1Finish@1", "phase1Finish@2", "phase2Send@1",
        "phase2Send@2", "phase2Finish@1", "phase2Finish@2"}},
      {"three types, two with nicknames",
       {{"a", "", false, false, "THIRD"}, {"b", "nb", false, false, "SECOND"}, {"c", "nc"}},
       false,
       {"phase1Send@2", "phase1Finish@2", "phase1Send@1", "phase1Send@3", "phase1Finish@1",
        "phase1Finish@3", "phase2Send@2", "phase2Finish@2", "phase2Send@1", "phase2Send@3",
        "phase2Finish@1", "phase2Finish@3"}},
      {"two types without nicknames",
       {{"a", "", false, false, "SECOND"}, {"b"}},
       false,
       {"phase1Send@1", "phase1Send@2", "phase1Finish@1", "phase1Finish@2", "phase2Send@1",
        "phase2Send@2", "phase2Finish@1", "phase2Finish@2"}},
      {"a -RO database takes no part",
       {{"a"}, {"ro", "", true}, {"b"}},
       false,
       {"phase1Send@1", "phase1Send@3", "phase1Finish@1", "phase1Finish@3", "phase2Send@1",
        "phase2Send@3", "phase2Finish@1", "phase2Finish@3"}},
  };
  for (const OrderCase& c : table) {
    SCOPED_TRACE(c.name);
    // gtest has already run SetUp once. The fixture is taken down and built again so that `ntp`
    // and `moreTypes` are set before SetUp runs, and the last SetUp is matched by gtest's own
    // TearDown.
    TearDown();
    ntp = c.ntp;
    moreTypes = true;
    SetUp();
    enlistAll(c.dbs);
    EXPECT_EQ(dbTransactionEndAll(), 0);
    EXPECT_EQ(steps(), c.steps);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(dbTransactionStateByte(), 0);
    for (int slot = 1; slot <= static_cast<int>(c.dbs.size()); ++slot)
      EXPECT_EQ(dbSlotFlags(slot) & kSlotEnlisted, 0) << slot;
  }
}

struct FailureCase {
  const char* name;
  std::vector<Db> dbs;
  const char* failing;  // entry name
  // The slot whose entry fails, or -1 to make the entry fail for every database.
  int failingDb;
  std::vector<int64_t> messages;
  // Whether the failure must raise the soft interrupt in the condition word.
  bool condition;
  std::vector<std::string> undo;  // the transactionEnd calls that follow
  // True where the commit must stay marked as in progress after the failure.
  bool stillCommitting = false;
};

TEST_F(TransactionTest, FailuresAtEachPhaseGiveTheirMessages) {
  // A phase 1 failure undoes everybody in two passes, so slots 1 and 2 each appear twice. Phase 2
  // failures run no undo, and the message depends on who failed: with two equal databases, one
  // failure means partly committed and two mean undone. When the coordinator fails in phase 2,
  // participants stay prepared, the commit stays in progress and no interrupt is raised.
  const std::vector<FailureCase> table = {
      {"one database fails its commit", {{"a"}}, "phase2Finish", 1,
       {kMsgTransactionUndone}, true, {}},
      {"a prepare fails: both undo passes", {{"a"}, {"b"}}, "phase1Finish", 2,
       {kMsgTransactionUndone}, true,
       {"transactionEnd@1", "transactionEnd@2", "transactionEnd@1", "transactionEnd@2"}},
      {"one of two commits fails", {{"a"}, {"b"}}, "phase2Finish", 2, {kMsgPartlyCommitted},
       true, {}},
      {"every commit fails", {{"a"}, {"b"}}, "phase2Finish", -1, {kMsgTransactionUndone}, true,
       {}},
      {"the coordinator fails to prepare", {{"a", "na"}, {"b", "nb"}}, "phase1Send", 1,
       {kMsgTransactionUndone}, true,
       {"transactionEnd@1", "transactionEnd@2", "transactionEnd@1", "transactionEnd@2"}},
      {"a participant fails to prepare", {{"a", "na"}, {"b", "nb"}}, "phase1Finish", 2,
       {kMsgTransactionUndone}, true,
       {"transactionEnd@1", "transactionEnd@2", "transactionEnd@1", "transactionEnd@2"}},
      {"the coordinator fails to commit: participants stay prepared",
       {{"a", "na"}, {"b", "nb"}}, "phase2Finish", 1, {kMsgCoordinatorFailed}, false, {}, true},
      {"a participant fails to commit", {{"a", "na"}, {"b", "nb"}}, "phase2Finish", 2,
       {kMsgParticipantsFailed}, true, {}},
  };
  for (const FailureCase& c : table) {
    SCOPED_TRACE(c.name);
    TearDown();
    // The rebuild must also drop the previous row's scripted failure. Otherwise phase2Finish at
    // slot 1, from the first row, would still fail in the row where only slot 2 should.
    SetUp();
    enlistAll(c.dbs);
    // Set after enlistAll, so that the failure can only strike during the commit.
    Recording::results[{c.failing, c.failingDb}] = -5;
    // Cleared so that the interrupt bit tested below can only come from this commit.
    ConditionWord = 0;
    EXPECT_EQ(dbTransactionEndAll(), kDbStop);
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ((ConditionWord & kCondSoftInterrupt) != 0, c.condition);
    std::vector<std::string> undo;
    for (const std::string& step : steps())
      if (step.rfind("transactionEnd", 0) == 0) undo.push_back(step);
    EXPECT_EQ(undo, c.undo);
    EXPECT_EQ(dbCommitInProgress(), c.stillCommitting ? 1 : 0);
  }
}

TEST_F(TransactionTest, UndoPassesEndEveryEnlistedDatabaseButTheReadOnly) {
  enlistAll({{"a", "na"}, {"b"}});
  dbSlotConnection(2)->readOnly = true;  // became read-only after enlisting
  // The first argument marks the final pass. The first pass moves the state byte to 2 and keeps
  // slot 1 enlisted; only the final one sets the byte to 0 and ends the enlistment.
  dbdTransactionEnd(0, 1);
  EXPECT_EQ(dbTransactionStateByte(), 2);
  EXPECT_TRUE(dbSlotEnlisted(1));
  dbdTransactionEnd(1, 1);
  EXPECT_EQ(dbTransactionStateByte(), 0);
  EXPECT_FALSE(dbSlotEnlisted(1));
  // The read-only database loses its enlistment too, although its type's transactionEnd was not
  // called.
  EXPECT_FALSE(dbSlotEnlisted(2));
  const auto ends = dvzfake::calls_of("entry.transactionEnd");
  // Two passes over one database give two calls; slot 2 would have made it four.
  ASSERT_EQ(ends.size(), 2u);
  // (database, final, two-phase): the nicknamed database passes two-phase.
  EXPECT_EQ(ends[0].args, (std::vector<Value>{int64_t{1}, int64_t{0}, int64_t{1}}));
  EXPECT_EQ(ends[1].args, (std::vector<Value>{int64_t{1}, int64_t{1}, int64_t{1}}));
}

TEST_F(TransactionTest, UndoWithoutATransactionDoesNothing) {
  ASSERT_EQ(connect("a"), 1);
  dvzfake::reset();
  // Neither the first nor the final pass treats a missing transaction as an error.
  EXPECT_EQ(dbdTransactionEnd(0, 0), 0);
  EXPECT_EQ(dbdTransactionEnd(1, 0), 0);
  EXPECT_TRUE(steps().empty());
  EXPECT_EQ(dbTransactionStateByte(), 0);
}

// The stop reset ends the transaction: a commit after it, when dispatch is
// unblocked again, finds no database to commit, even one disconnected since.
TEST_F(TransactionTest, CommitAfterTheStopResetFindsNothingToCommit) {
  enlistAll({{"a"}});
  dbResetAll();
  // The reset leaves dispatch blocked. Without this flush the commit below would return `kDbStop`
  // and never look for databases.
  dbdFlushPending(0);
  dbdDisconnect(1);
  dvzfake::reset();
  EXPECT_EQ(dbTransactionEndAll(), 0);
  EXPECT_TRUE(steps().empty());
}

TEST_F(TransactionTest, BlockedDispatchRefusesTheTransaction) {
  enlistAll({{"a"}});
  dbResetAll();
  // The reset itself has ended the transaction and the enlistment, so the refusals below come from
  // the block alone.
  EXPECT_EQ(dbTransactionStateByte(), 0);
  EXPECT_FALSE(dbSlotEnlisted(1));
  EXPECT_EQ(dbTransactionBegin(), kDbStop);
  EXPECT_EQ(dbTransactionEndAll(), kDbStop);
}

}  // namespace
}  // namespace dvztest
