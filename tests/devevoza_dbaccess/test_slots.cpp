// The slot table: connect, select, disconnect, the current database and
// its stack, the stop reset and the session exit.
#include <gtest/gtest.h>

#include <cstring>

#include "dbaccess_fixture.h"
#include "devevoza/dbaccess/layer_state.h"
#include "devevoza/dbaccess/net/ncs.h"
#include "devevoza/session/session_state.h"

// The session's terminal name, which the start-up library sets; these tests
// link the layer without it.
const char* rtTerminalName() { return "batch"; }

namespace dvztest {
namespace {

// Runs with the base fixture's own settings; OneDatabaseTest below is the variant with a smaller
// table.
class SlotTest : public DbAccessTest {};

TEST_F(SlotTest, TableHoldsHPlusTwoSlotsAndTheSessionSlot) {
  // Five databases plus two gives seven slots, so the valid indexes are 0 to 6.
  EXPECT_EQ(dbSlotCount(), 7);
  DbSlot* session = dbSlotAt(0);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->flags, kSlotInUse | kSlotSession);
  EXPECT_EQ(session->type, RecordingTypes::devevoza.get());
  EXPECT_EQ(dbSlotAt(7), nullptr);  // the terminator is no usable slot
  EXPECT_EQ(dbSlotAt(-1), nullptr);
  EXPECT_EQ(dbSlotTypeInfo(0), dbTypeInfoUseIndex());
  // The session slot's information record is the third one.
  EXPECT_STREQ(dbSlotTypeInfo(0)->quote, "USE-INDEX");
}

TEST_F(SlotTest, ConnectTakesTheFirstFreeSlotAndCallsTheTypesConnect) {
  DbConnectRecord* r = record("sports");
  // The result is the slot number. Slot 0 belongs to the session, so the first database gets 1.
  EXPECT_EQ(dbConnectSlot(r, &r->block, nullptr, 7, 3), 1);
  DbSlot* slot = dbSlotAt(1);
  EXPECT_EQ(slot->flags, kSlotInUse);
  EXPECT_EQ(slot->connection, r);
  EXPECT_STREQ(slot->logicalName, "sports");
  const auto connects = dvzfake::calls_of("entry.connect");
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].args[0], Value(int64_t{1}));  // made current for the call
  EXPECT_EQ(connects[0].args[3], Value(std::string("batch")));
  EXPECT_EQ(connects[0].args[4], Value(int64_t{7}));
  EXPECT_EQ(connects[0].args[5], Value(int64_t{3}));
  // The current database is the one before the connect.
  EXPECT_EQ(dbCurrent().connection, nullptr);
  EXPECT_EQ(dbctxCurrent(), nullptr);
}

TEST_F(SlotTest, SlotKeepsItsOwnCopyOfTheLogicalName) {
  DbConnectRecord* r = record("ignored");
  DbConnEntry entry{};
  std::strcpy(entry.logicalName, "sports");
  std::strcpy(entry.typeName, "DEVEVOZA");
  ASSERT_EQ(dbConnectSlot(r, &r->block, &entry, 0, 0), 1);
  std::strcpy(entry.logicalName, "gone");  // the manager's entry may go first
  EXPECT_STREQ(dbSlotAt(1)->logicalName, "sports");
  // The name still collides although the entry now says "gone", so the duplicate test goes by the
  // slot's copy.
  EXPECT_EQ(connect("sports"), kDbAlreadyConnected);
}

class OneDatabaseTest : public DbAccessTest {
 public:
  // Set in the constructor because gtest runs it before SetUp, so the value is in place when the
  // fixture is built.
  OneDatabaseTest() { databases = 1; }
};

// -h 1: slot 0 is the session's, slot 1 the first database, slot 2 is kept
// for the temp-table database.
TEST_F(OneDatabaseTest, LastSlotIsKeptForTheTempTableDatabase) {
  EXPECT_EQ(dbSlotCount(), 3);
  EXPECT_EQ(connect("first"), 1);
  // Slot 2 is still free here, yet an ordinary type may not have it; the VUDURURER connect below
  // then gets it.
  EXPECT_EQ(connect("second"), kDbNoFreeSlot);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgNoFreeSlot});
  EXPECT_EQ(connect("temps", "VUDURURER"), 2);
  EXPECT_EQ(dbSlotAt(2)->type, RecordingTypes::temp.get());
}

TEST_F(SlotTest, ConnectRefusals) {
  ASSERT_EQ(connect("sports"), 1);
  dvzfake::reset();
  // The same name, in another case and with a trailing blank.
  EXPECT_EQ(connect("SPORTS "), kDbAlreadyConnected);
  EXPECT_EQ(connect("other", "NOSUCHTYPE"), kDbUnknownType);
  // The list holds one message for two refusals: the duplicate name is reported through its return
  // value alone.
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgUnknownDbType});
  EXPECT_EQ(dbSlotAt(2)->flags, 0);  // the refused connects left nothing behind
  EXPECT_TRUE(dvzfake::calls_of("entry.connect").empty());
}

TEST_F(SlotTest, FailedConnectFreesTheSlotAndKeepsTheCurrentDatabase) {
  ASSERT_EQ(connect("sports"), 1);
  dbPushCurrent(1);
  const DbCurrentDb before = dbCurrent();
  // Results are keyed by entry name and slot, and -1 stands for whatever slot makes the call. The
  // value is -1334, which the connect must hand back unchanged.
  Recording::results[{"connect", -1}] = -1234 - 100;
  EXPECT_EQ(connect("broken"), -1334);
  EXPECT_EQ(dbSlotAt(2)->flags, 0);
  EXPECT_EQ(dbSlotAt(2)->connection, nullptr);
  // The number is the slot's own index, so freeing the slot must not clear it.
  EXPECT_EQ(dbSlotAt(2)->number, 2);
  EXPECT_TRUE(sameCurrent(dbCurrent(), before));
  dbPopCurrent();
}

TEST_F(SlotTest, NicknameUsedTwiceDisconnectsTheNewDatabase) {
  ASSERT_EQ(connect("first", "DEVEVOZA", devevozaState("nick")), 1);
  // The clash is noticed only after the type has connected, so the new connection has to be closed
  // again. The status is the same as for an unknown type; the message tells the two apart.
  EXPECT_EQ(connect("second", "DEVEVOZA", devevozaState("nick")), kDbUnknownType);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgNicknameUsed});
  EXPECT_EQ(dbSlotAt(2)->flags, 0);
  EXPECT_EQ(entryCalls().back(), "disconnect@2");
}

TEST_F(SlotTest, EnlistedDisconnectWaitsForTheTransactionEnd) {
  ASSERT_EQ(connect("sports"), 1);
  ASSERT_EQ(dbTransactionBegin(), 0);
  BufferDesc buffer{};
  // The delete runs inside the open transaction, and that is what enlists slot 1. A zeroed buffer
  // description is enough for the recording type.
  dbdRecordDelete(1, &buffer);
  ASSERT_TRUE(dbSlotEnlisted(1));
  // An enlisted slot is only marked: it stays in use and the type's disconnect is not called,
  // because the commit below still needs the connection.
  dbdDisconnect(1);
  EXPECT_EQ(dbSlotFlags(1) & (kSlotInUse | kSlotDisconnectPending),
            kSlotInUse | kSlotDisconnectPending);
  EXPECT_TRUE(dvzfake::calls_of("entry.disconnect").empty());
  // Ending the transaction carries out the waiting disconnect, after which the slot's flags are
  // all clear.
  EXPECT_EQ(dbTransactionEndAll(), 0);
  EXPECT_EQ(dbSlotFlags(1), 0);
  EXPECT_EQ(entryCalls().back(), "disconnect@1");
}

TEST_F(SlotTest, ReconnectOfANameWhoseDisconnectIsPendingGetsThatSlotBack) {
  ASSERT_EQ(connect("sports"), 1);
  dbTransactionBegin();
  BufferDesc buffer{};
  dbdRecordDelete(1, &buffer);
  dbdDisconnect(1);
  // Remembered so that the reconnect can be shown to reuse this record and not the new one it was
  // given.
  DbConnectRecord* kept = dbSlotConnection(1);
  dvzfake::reset();
  EXPECT_EQ(connect("sports"), 1);
  EXPECT_EQ(dbSlotConnection(1), kept);  // the open connection serves it again
  EXPECT_EQ(dbSlotFlags(1) & kSlotDisconnectPending, 0);
  EXPECT_TRUE(dvzfake::calls_of("entry.connect").empty());
  dbTransactionEndAll();
  // With the pending mark gone, the end of the transaction must leave the slot connected.
  EXPECT_EQ(dbSlotFlags(1) & kSlotInUse, kSlotInUse);
}

TEST_F(SlotTest, PushAndPopRestoreAllSevenValues) {
  ASSERT_EQ(connect("first"), 1);
  ASSERT_EQ(connect("second"), 2);
  dbPushCurrent(1);
  const DbCurrentDb first = dbCurrent();
  EXPECT_EQ(first.connection, dbSlotConnection(1));
  EXPECT_EQ(first.dsm, dbSlotConnection(1)->dsm);
  EXPECT_EQ(first.user, dbSlotConnection(1)->dsm->user);
  EXPECT_EQ(first.options, &dbSlotConnection(1)->block);
  EXPECT_EQ(first.number, 1);
  // The context's current connection moves together with the layer's current database.
  EXPECT_EQ(dbctxCurrent(), dbSlotConnection(1));
  dbPushCurrent(2);
  EXPECT_EQ(dbCurrent().number, 2);
  dbPopCurrent();
  EXPECT_TRUE(sameCurrent(dbCurrent(), first));
  dbPopCurrent();
  // Nothing was current before the first push, so the last pop must bring back the empty state.
  EXPECT_TRUE(sameCurrent(dbCurrent(), DbCurrentDb{}));
}

TEST_F(SlotTest, StackRefusesPastItsDepthAndBelowZero) {
  ASSERT_EQ(connect("first"), 1);
  for (int k = 0; k < kDbCurrentDepth; ++k) dbPushCurrent(1);
  EXPECT_TRUE(messages().empty());
  // Slot 0 is a valid slot, so the full stack is the only reason to refuse it.
  dbPushCurrent(0);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgStackOverflow});
  EXPECT_EQ(dbCurrent().number, 1);  // unchanged by the refused push
  // The refused push took no stack entry, so exactly `kDbCurrentDepth` pops succeed and the next
  // one underflows.
  for (int k = 0; k < kDbCurrentDepth; ++k) dbPopCurrent();
  dbPopCurrent();
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgStackOverflow, kMsgStackUnderflow}));
}

TEST_F(SlotTest, SelectingASlotOutsideTheTableOrNotInUseGives1414) {
  ASSERT_EQ(connect("first"), 1);
  dbPushCurrent(1);
  const DbCurrentDb before = dbCurrent();
  // -1 lies below the table, 3 is inside it but free, 7 is the terminator's index and 200 is far
  // beyond the end.
  for (int slot : {-1, 3, 7, 200}) {
    dvzfake::reset();
    EXPECT_EQ(dbSlotSelect(slot, 0, 0), nullptr) << slot;
    EXPECT_EQ(messages(), std::vector<int64_t>{kMsgSlotNotConnected}) << slot;
    EXPECT_TRUE(sameCurrent(dbCurrent(), before)) << slot;
  }
  dbPopCurrent();
}

TEST_F(SlotTest, SlotInUseWithoutATypeIsReportedNotCalled) {
  ASSERT_EQ(connect("first"), 1);
  // Leaves the slot marked in use but without a type, so a test of the flags alone would go on to
  // call through a null pointer.
  dbSlotAt(1)->type = nullptr;
  dvzfake::reset();
  BufferDesc buffer{};
  EXPECT_EQ(dbdRecordDelete(1, &buffer), kDbStop);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgSlotNotConnected});
  EXPECT_TRUE(entryCalls().empty());
}

TEST_F(SlotTest, PushOfASlotOutsideTheTableIsReportedAndStillPairsWithItsPop) {
  ASSERT_EQ(connect("first"), 1);
  dbPushCurrent(1);
  // Unlike a push onto a full stack, this one does take an entry and makes an empty database
  // current. Callers can therefore pop after it without checking, and slot 1 comes back.
  dbPushCurrent(99);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgSlotNotConnected});
  EXPECT_EQ(dbCurrent().connection, nullptr);
  dbPopCurrent();
  EXPECT_EQ(dbCurrent().number, 1);
  dbPopCurrent();
}

TEST_F(SlotTest, NoUpdateUserRefusesUpdatesLikeReadOnly) {
  ASSERT_EQ(connect("first"), 1);
  userOf(1).noUpdate = 1;
  // The third argument asks for update access. The refusal also raises the soft interrupt, while
  // the same select without update still returns the type.
  EXPECT_EQ(dbSlotSelect(1, 0, 1), nullptr);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgUpdateRefused});
  EXPECT_TRUE(ConditionWord & kCondSoftInterrupt);
  EXPECT_EQ(dbSlotSelect(1, 0, 0), RecordingTypes::devevoza.get());
  EXPECT_EQ(dbNoUpdateFlag(), 1);
}

TEST_F(SlotTest, StopResetBlocksValidationUntilTheFlush) {
  ASSERT_EQ(connect("first"), 1);
  // Marks validation work on the type; without it the later dbValidateAll would have nothing to
  // call.
  dbSlotMarkPending(1);
  dvzfake::reset();
  dbResetAll();
  EXPECT_TRUE(dbDispatchBlocked());
  EXPECT_EQ(dbSlotFlags(1) & kSlotDisconnecting, kSlotDisconnecting);
  // While dispatch is blocked, validation returns at once, so the call list below holds only
  // resets.
  EXPECT_EQ(dbValidateAll(0), kDbStop);
  // Each type's reset ran once.
  EXPECT_EQ(entryCalls(), (std::vector<std::string>{"reset@0", "reset@0"}));
  // A second reset while one runs does nothing; the flag is only set
  // inside the reset, so a reset after it runs again.
  dbaccess::layer().resetRunning = true;
  dvzfake::reset();
  dbResetAll();
  EXPECT_TRUE(entryCalls().empty());
  dbaccess::layer().resetRunning = false;
  // The flush lifts the block and clears the disconnecting flag. The validation mark outlives both
  // the reset and the flush, which is why validate runs once below.
  EXPECT_EQ(dbdFlushPending(1), 0);
  EXPECT_FALSE(dbDispatchBlocked());
  EXPECT_EQ(dbSlotFlags(1) & kSlotDisconnecting, 0);
  dvzfake::reset();
  EXPECT_EQ(dbValidateAll(0), 0);
  EXPECT_EQ(entryCalls(), std::vector<std::string>{"validate@0"});
  EXPECT_EQ(RecordingTypes::devevoza->flags & kDbTypeValidate, 0u);
}

TEST_F(SlotTest, ValidationStopsAtTheFirstFailureAndKeepsItsMark) {
  ASSERT_EQ(connect("first"), 1);
  dbSlotMarkPending(1);
  Recording::results[{"validate", -1}] = 9;
  EXPECT_EQ(dbValidateAll(0), 9);
  EXPECT_EQ(RecordingTypes::devevoza->flags & kDbTypeValidate, kDbTypeValidate);
  // The type's validate still answers 9 here; the undo form returns 0 all the same and clears the
  // mark that the failure had kept.
  EXPECT_EQ(dbValidateAll(1), 0);  // the undo form ignores the result
  EXPECT_EQ(RecordingTypes::devevoza->flags & kDbTypeValidate, 0u);
}

TEST_F(SlotTest, SessionExitCallsEveryTypesExitOnce) {
  ASSERT_EQ(connect("first"), 1);
  ASSERT_EQ(connect("second"), 2);
  ASSERT_EQ(connect("temps", "VUDURURER"), 3);
  dvzfake::reset();
  // The exit goes by type and not by slot: the session, "first" and "second" share DEVEVOZA and
  // get one call between them.
  dbExitAllTypes(4);
  // DEVEVOZA at its first slot (the session's), VUDURURER at its slot.
  EXPECT_EQ(entryCalls(), (std::vector<std::string>{"exit@0", "exit@3"}));
  EXPECT_EQ(dvzfake::calls_of("entry.exit")[0].args[1], Value(int64_t{4}));
  dbExitAllTypes(4);  // the slots are no longer ready
  EXPECT_EQ(entryCalls().size(), 2u);
}

TEST_F(SlotTest, ALostRemoteConnectionClearsItsSlotsPendingWork) {
  ASSERT_EQ(ncsInit(nullptr, 7, 1024), 0);
  ASSERT_EQ(connect("remote"), 1);
  dvzfake::reset();
  nclConnectionLost(1, kNclTransportError, kNcsDatabaseProbe);  // a probe's failure marks nothing
  EXPECT_TRUE(entryCalls().empty());
  // An ended connection, unlike a failed probe, has the slot's pending work cleared, marks the
  // connection lost and raises the soft interrupt.
  nclConnectionLost(1, kNclConnectionEnded, 0);
  EXPECT_EQ(entryCalls(), (std::vector<std::string>{"clearPending@1"}));
  EXPECT_TRUE(ncsConnection(1)->net.lost);
  EXPECT_NE(ConditionWord.load() & kCondSoftInterrupt, 0);
  // The condition word is global, so the bit raised above would otherwise still be set for later
  // tests.
  condClearBits();
  ncsShutdown();
}

TEST_F(SlotTest, TypeNamesAreFoundWithoutCaseOrTrailingBlanks) {
  EXPECT_EQ(dbtypeFind("devevoza "), RecordingTypes::devevoza.get());
  EXPECT_EQ(dbtypeFind("Vudururer"), RecordingTypes::temp.get());
  EXPECT_EQ(dbtypeFind("DEVEVOZA5"), nullptr);  // the alias list is data only
  EXPECT_EQ(dbtypeFind(nullptr), nullptr);
}

}  // namespace
}  // namespace dvztest
