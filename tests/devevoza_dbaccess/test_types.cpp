// The built-in database types: the type list, VUDURURER as DEVEVOZA with
// five entries of its own, the information records, the entries built so
// far over the storage-manager double, and the stand-in of every entry
// built later, which ends the request instead of answering.
#include <gtest/gtest.h>

#include <functional>
#include <cstring>
#include <set>

#include "dbaccess_fixture.h"
#include "tests/support/forked_child.h"
#include "devevoza/dbaccess/devevoza_entries.h"
#include "devevoza/dbaccess/local_connect.h"

namespace dvztest {
namespace {

// Every test starts from a freshly initialized slot table with both built-in types looked up by
// name. No connect runs in the fixture itself, so a test that needs a database calls
// placeConnection first.
class TypesTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    ConditionWord = 0;
    dbSlotsReset();
    dbTypeProvidersOverride(nullptr);
    ASSERT_EQ(dbSlotsInit(1), 0);
    devevoza = dbtypeFind("DEVEVOZA");
    temp = dbtypeFind("VUDURURER");
    // The double is reset last, so calls recorded while the slots were set up do not count in a
    // test's own call lists.
    dvzfake::reset();
  }
  void TearDown() override {
    // A placed slot points at record, dsm and user, which die with the fixture. The slots and the
    // current connection are cleared here so that no such pointer outlives them.
    dbSlotsReset();
    dbctxSetCurrent(nullptr);
    ConditionWord = 0;
    RuntimeTest::TearDown();
  }
  // A local DEVEVOZA connection in slot 1, as its connect leaves it.
  void placeConnection(int number = 1) {
    record.logicalName = "local";
    record.dbName = "local";
    record.user = "alice";
    // The user hangs on the storage-manager context and that on the record, so code starting from
    // the record finds the stopFlags a test sets on user.
    dsm.user = &user;
    record.dsm = &dsm;
    // The slot only borrows the fixture's single record. Changing record after this call, as the
    // remote test does, changes what the slot sees.
    DbSlot* slot = dbSlotAt(number);
    slot->flags = kSlotInUse;
    slot->type = devevoza;
    slot->connection = &record;
    slot->logicalName = "local";
    slot->state = devevozaState();
  }

  DbTypeRecord* devevoza = nullptr;
  DbTypeRecord* temp = nullptr;
  DbConnectRecord record;
  DsmContext dsm{};
  UserControl user{};
};

TEST_F(TypesTest, TypeListHoldsDevevozaThenVudururer) {
  ASSERT_NE(devevoza, nullptr);
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(dbTypeList(), devevoza);
  EXPECT_EQ(devevoza->next, temp);
  EXPECT_EQ(temp->next, nullptr);
  EXPECT_EQ(dbtypeDevevoza(), devevoza);
  EXPECT_EQ(dbTypeState().registered, 1);  // the init entry ran
  // Slot 0 carries the DEVEVOZA type straight after dbSlotsInit, before any connect.
  EXPECT_EQ(dbSlotAt(0)->type, devevoza);
}

TEST_F(TypesTest, VudururerDiffersFromDevevozaInFiveEntriesOnly) {
  std::set<int> differing;
  // The whole range of entries is compared and the set must match exactly, so one difference too
  // many fails just as one too few does.
  for (int k = 0; k < kTypeSlotCount; ++k)
    if (devevoza->slots[k].number != temp->slots[k].number) differing.insert(k);
  EXPECT_EQ(differing, (std::set<int>{kTypeRecordCreateIfTemp, kTypeTypeInfo, kTypeSequenceTouch,
                                      kTypeSequenceByName, kTypeSequenceCompile}));
  EXPECT_STREQ(temp->aliases, devevoza->aliases);
  EXPECT_EQ(temp->flags, devevoza->flags);
  // Two of the differing entries are called directly, with no slot and a null argument. VUDURURER
  // answers 0 to both.
  EXPECT_EQ(dbEntryOf<kTypeSequenceTouch>(temp)(), 0);
  EXPECT_EQ(dbEntryOf<kTypeSequenceCompile>(temp)(nullptr), 0);
}

TEST_F(TypesTest, InformationRecordsAnswerTheAccessors) {
  // Accessors taking a type record are listed as they are. Those taking an information record are
  // wrapped in a lambda that first looks the record up by the type's name.
  struct Case {
    const char* name;
    std::function<int(const DbTypeRecord*)> read;
    int devevozaValue, tempValue;
  } table[] = {
      {"byte 12", dbtypeInfoWord12, 0, 0},
      {"byte 20", dbtypeInfoWord20, 1, 0},
      {"byte 21", dbtypeInfoByte21, 0, 0},
      {"byte 22", dbtypeInfoByte22, 0, 0},
      {"byte 15", [](const DbTypeRecord* t) { return dbtypeInfoByte15(dbtypeInfoByName(t->name)); }, 0, 0},
      {"byte 17", [](const DbTypeRecord* t) { return dbtypeInfoFlag17(dbtypeInfoByName(t->name)); }, 1, 0},
      {"byte 18", [](const DbTypeRecord* t) { return dbtypeInfoFlag18(dbtypeInfoByName(t->name)); }, 1, 0},
      {"capability 0", [](const DbTypeRecord* t) { return dbtypeCapability(t, 0); }, 0, 0},
  };
  for (const Case& c : table) {
    EXPECT_EQ(c.read(devevoza), c.devevozaValue) << c.name;
    EXPECT_EQ(c.read(temp), c.tempValue) << c.name;
  }
  // A null argument is answered with 0 by these accessors, so callers may pass on a failed lookup
  // to them.
  EXPECT_EQ(dbtypeInfoByte22(nullptr), 0);
  EXPECT_EQ(dbtypeInfoFlag17(nullptr), 0);
  EXPECT_STREQ(dbtypeNameQuote("devevoza", "a", "b"), " ");
  const char* name = nullptr;
  placeConnection();
  EXPECT_EQ(dbSlotTypeName(1, &name), 0);
  EXPECT_STREQ(name, "DEVEVOZA");
  EXPECT_EQ(dbSlotFieldFlag(1), 0);  // every local DEVEVOZA connection
  EXPECT_EQ(dbSlotIsDevevoza(1), 1);
}

// Each entry built later ends the request with status 2 after a message
// naming it; the current database is put back on the way out.
TEST_F(TypesTest, EntriesBuiltLaterEndTheRequest) {
  placeConnection();
  DbFindRequest find{};
  int number = 0;
  struct Case {
    const char* slot;
    std::function<void()> call;
  } table[] = {
      {"recordFind", [&] { dbdRecordFind(1, &find); }},
      {"storageObjectCreate", [&] { dbdStorageObjectCreate(1, 6, 0, &number); }},
      {"buildBracket", [&] {
         DbBracket bracket{};
         DbBracketNode node{};
         dbdBuildBracket(1, &bracket, &node);
       }},
      {"queryPrepare", [&] { dbtypeQueryPrepare(devevoza, nullptr); }},
  };
  // Slot 0 is current while each call works on slot 1. A call that unwound without restoring the
  // current database would therefore show up in the comparison with before.
  dbPushCurrent(0);
  const DbCurrentDb before = dbCurrent();
  for (const Case& c : table) {
    dvzfake::reset();
    // unwind_status gives the status the request ended with, or -1 when the call returned
    // normally.
    EXPECT_EQ(unwind_status(c.call), 2) << c.slot;
    const auto texts = dvzfake::calls_of("msgt");
    ASSERT_EQ(texts.size(), 1u) << c.slot;
    EXPECT_EQ(texts[0].args.at(2), Value(std::string(c.slot)));
    EXPECT_TRUE(sameCurrent(dbCurrent(), before)) << c.slot;
  }
  // A refused connect through the built-in type (no database name) leaves
  // the slot free.
  DbConnectRecord other;
  other.logicalName = "other";
  other.dbType = "DEVEVOZA";
  dvzfake::reset();
  EXPECT_EQ(dbConnectSlot(&other, &other.block, nullptr, 0, 0), kDbStop);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgNoDbName});
  // Slot 1 is occupied, so slot 2 is where a half-made connection would be left behind.
  EXPECT_EQ(dbSlotFlags(2), 0);
  EXPECT_EQ(dbSlotConnection(2), nullptr);
  dbPopCurrent();
}

// A remote connection's transaction, log, record and key entries go to
// the network client, never to the storage manager (here the client is not
// started: nothing is sent and nothing unwinds).
TEST_F(TypesTest, RemoteRequestsEndTheRequest) {
  placeConnection();
  // The slot already points at record, so setting the flag here turns the placed connection remote
  // without another connect.
  record.remote = true;
  dbTransactionBegin();
  EXPECT_EQ(unwind_status([] { dbSelectEnlist(1, 1); }), -1);  // no unwind
  EXPECT_TRUE(dvzfake::calls_of("tmBeginTransaction").empty());
  EXPECT_EQ(unwind_status([] { dbdLogWriteAll("line"); }), -1);
  EXPECT_TRUE(dvzfake::calls_of("dbLogWrite").empty());
  BufferDesc buffer{};
  struct Case {
    const char* slot;
    std::function<void()> call;
  } table[] = {
      {"recordCreate", [&] { dbdRecordCreate(1, &buffer); }},
      {"recordDelete", [&] { dbdRecordDelete(1, &buffer); }},
      {"recordWrite", [&] { dbdRecordWrite(1, &buffer); }},
      {"keyCreate", [&] { dbdKeyCreate(1, &buffer, nullptr); }},
  };
  for (const Case& c : table) {
    dvzfake::reset();
    EXPECT_EQ(unwind_status(c.call), -1) << c.slot;
    // All four storage calls are checked for each entry, so an entry that reached the wrong one of
    // them fails too.
    for (const char* call : {"dsmRecordCreate", "dsmRecordDelete", "dsmRecordUpdate", "dsmKeyCreate"})
      EXPECT_TRUE(dvzfake::calls_of(call).empty()) << c.slot << " " << call;
  }
}

TEST_F(TypesTest, LocalTransactionStepsCallTheStorageManager) {
  placeConnection();
  ASSERT_EQ(dbTransactionBegin(), 0);
  // Beginning opens the transaction for the session and enlisting brings slot 1 into it. After
  // both there must be exactly one storage-manager begin, and no call still counted as active.
  dbSelectEnlist(1, 1);
  EXPECT_EQ(dbSlotAt(1)->state.mode & kConnInTransaction, kConnInTransaction);
  EXPECT_EQ(dbSlotAt(1)->state.activeCalls, 0);
  EXPECT_EQ(dvzfake::calls_of("tmBeginTransaction").size(), 1u);
  EXPECT_EQ(dbTransactionEndAll(), 0);
  const auto ends = dvzfake::calls_of("dsmTransaction");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].args.at(0), Value(static_cast<const void*>(&dsm)));
  // A successful commit is sent with code 65. The two-step and undo paths in the next test use
  // other codes, so the number shows which path ran.
  EXPECT_EQ(ends[0].args.at(2), Value(int64_t{65}));
  EXPECT_EQ(dbSlotAt(1)->state.mode & kConnInTransaction, 0);
}

TEST_F(TypesTest, LocalPrepareAndUndoUseTheirEndSteps) {
  placeConnection();
  dbTransactionBegin();
  dbSelectEnlist(1, 1);
  int32_t transaction = -1;
  // The begin calls made by the enlistment are dropped here, leaving only the end steps to be
  // counted.
  dvzfake::reset();
  // The phase entries are called straight from the type and take no slot number, so slot 1 has to
  // be made current by hand and popped afterwards.
  dbPushCurrent(1);
  EXPECT_EQ(dbEntryOf<kTypePhase1Send>(devevoza)(&transaction), 0);
  EXPECT_EQ(dbEntryOf<kTypePhase1Finish>(devevoza)(&transaction), 0);
  dbPopCurrent();
  const auto steps = dvzfake::calls_of("tmEndTransaction");
  ASSERT_EQ(steps.size(), 2u);
  // Sending the first phase gives code 22 and finishing it gives 23. The order matters, because
  // the steps are read back by position.
  EXPECT_EQ(steps[0].args.at(1), Value(int64_t{22}));
  EXPECT_EQ(steps[1].args.at(1), Value(int64_t{23}));
  // The undo passes: level 1 code 82, then the final end code 83 at level 0.
  dbdTransactionEnd(0, 0);
  dbdTransactionEnd(1, 0);
  const auto ends = dvzfake::calls_of("dsmTransaction");
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].args.at(2), Value(int64_t{82}));
  EXPECT_EQ(ends[1].args.at(2), Value(int64_t{83}));
}

// -z1 ends the session before the commit is sent, -z2 after it finished.
// Ending the session is for good, so each runs in a child.
TEST_F(TypesTest, FatalAfterCommitSettingsEndTheSession) {
  for (const char* flag : {"-z1", "-z2"}) {
    auto outcome = kv::test::run_in_child([&](std::string& report) {
      // The connection is placed inside the child, so the parent's slots stay as SetUp left them
      // and the second flag does not inherit anything from the first.
      placeConnection();
      record.options[flag] = "";
      dbTransactionBegin();
      dbSelectEnlist(1, 1);
      dvzfake::reset();
      report = std::to_string(unwind_status([] { dbTransactionEndAll(); }));
      for (const auto& call : dvzfake::calls_of("drexit"))
        report += " drexit " + std::to_string(std::get<int64_t>(call.args.at(0))) + " " +
                  std::to_string(std::get<int64_t>(call.args.at(1)));
      report += " commits " + std::to_string(dvzfake::calls_of("dsmTransaction").size());
      return 0;
    });
    ASSERT_TRUE(outcome.exited) << flag;
    // For -z1 the expected report is "2 drexit 2 2 commits 0", since the session ends before
    // dsmTransaction is called. For -z2 it ends in 1, as that call was already made. The third
    // character of the flag picks the count.
    EXPECT_EQ(outcome.report, std::string("2 drexit 2 2 commits ") + (flag[2] == '1' ? "0" : "1"))
        << flag;
  }
}

TEST_F(TypesTest, FailedLocalCommitIsReportedAndUndone) {
  placeConnection();
  dbTransactionBegin();
  dbSelectEnlist(1, 1);
  // The storage manager's own status, -3, does not reach the caller. The commit returns kDbStop,
  // and the failure and the undo are reported as two messages in that order.
  dvzfake::script("dsmTransaction", -3, 1);
  EXPECT_EQ(dbTransactionEndAll(), kDbStop);
  EXPECT_EQ(dvzfake::message_numbers(),
            (std::vector<int64_t>{kMsgCommitFailed, kMsgTransactionUndone}));
}

TEST_F(TypesTest, StockEntriesAnswerAsTheyShould) {
  placeConnection();
  int request = 0;
  EXPECT_EQ(dbdPassThrough3(1, &request), -1);
  EXPECT_EQ(dbtypePassThrough1(devevoza, &request), -1);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgNotSupported, kMsgNotSupported}));
  // The bytes start as 9 so that the zeros below prove the entry wrote both of them. Size 2 is
  // accepted and returned, while size 1 is refused with -1002.
  uint8_t wire[2] = {9, 9};
  EXPECT_EQ(dbtypeShortToWire(devevoza, wire, 2), 2);
  EXPECT_EQ(wire[0], 0);
  EXPECT_EQ(wire[1], 0);
  EXPECT_EQ(dbtypeShortToWire(devevoza, wire, 1), -1002);
  // The bytes are in big-endian order and are converted in place. Reading them back through memcpy
  // must give 0x01020304 whatever the byte order of the host.
  uint8_t data[4] = {0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(dbdFieldToHost(1, nullptr, data, 4, 4), 4);
  uint32_t host = 0;
  std::memcpy(&host, data, 4);
  EXPECT_EQ(host, 0x01020304u);
  // The last two arguments are judged together: 4 with 4 and 7 with 2 both give 4, but 4 with 2 is
  // refused with -1.
  EXPECT_EQ(dbdFieldToHost(1, nullptr, data, 7, 2), 4);
  EXPECT_EQ(dbdFieldToHost(1, nullptr, data, 4, 2), -1);
  int out = 0;
  uint8_t image[40] = {};
  // The body starts 32 bytes into the image, and the entry also stores 4 through out.
  EXPECT_EQ(dbdRecordBody(1, image, &out), image + 32);
  EXPECT_EQ(out, 4);
  EXPECT_STREQ(dbdUserName(1), "alice");
  EXPECT_EQ(dbdSpare59(1), 0);
  EXPECT_EQ(dbdRecordHook(1, nullptr), 0);
}

TEST_F(TypesTest, LogLinesGoToTheLocalDatabaseLog) {
  placeConnection();
  EXPECT_EQ(dbdLogWriteAll("a line"), 0);
  const auto lines = dvzfake::calls_of("dbLogWrite");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].args.at(1), Value(std::string("a line")));
  // Slot 1 is the only placed connection, so when its log refuses the line nobody has taken it and
  // -1 comes back.
  dvzfake::script("dbLogWrite", -1);
  EXPECT_EQ(dbdLogWriteAll("a line"), -1);
}

TEST_F(TypesTest, UsersAskedToStopAreMarkedStopped) {
  placeConnection();
  user.stopFlags = kUserStopRequest;
  // placeConnection fills only the slot, so the record is put on the connection list by hand.
  dbTypeState().connections = &record;
  dbMarkUsersStop();
  // The request bit stays set and the stopped bit is added to it.
  EXPECT_EQ(user.stopFlags, kUserStopRequest | kUserStopped);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{kMsgUsersStopped});
  // The list must let go of record before the fixture is destroyed, or it would hold a dangling
  // pointer.
  dbTypeState().connections = nullptr;
}

TEST_F(TypesTest, FlushRunsThePendingWordIndexUpdatesFirst) {
  placeConnection();
  dbTypeState().resetPending = 1;
  EXPECT_EQ(dbdFlushPending(1), 0);
  EXPECT_EQ(dbTypeState().resetPending, 0);
  EXPECT_EQ(dvzfake::calls_of("wbUpdatePendingRecords").size(), 1u);
  // The pending flag is already 0 at this point, yet the flush still calls the word-index update
  // and hands its failure back unchanged.
  dvzfake::script("wbUpdatePendingRecords", -1218, 1);
  EXPECT_EQ(dbdFlushPending(1), -1218);
}

TEST_F(TypesTest, ResetFlushAndExitWithoutConnectionsAreQuiet) {
  // The reset only marks the work as pending. The flush clears the mark, even on slot 0 with
  // nothing connected.
  dbResetAll();
  EXPECT_EQ(dbTypeState().resetPending, 1);
  EXPECT_EQ(dbdFlushPending(0), 0);
  EXPECT_EQ(dbTypeState().resetPending, 0);
  dbExitAllTypes(0);
  EXPECT_EQ(dbTypeState().registered, 0);
  EXPECT_TRUE(dvzfake::calls_of("msgt").empty());
}

}  // namespace
}  // namespace dvztest
