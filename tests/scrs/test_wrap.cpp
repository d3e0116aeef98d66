// The cursor library over a recording fake back end: what it forwards
// unchanged, and what its overrides add.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "drv_dvz/dvz_messages.h"
#include "fake_statement.h"
#include "recording_backend.h"
#include "scrs/cursor_context.h"
#include "scrs/rowset_fetch.h"
#include "scrs/wrap.h"

namespace {

using fake::arg;

// The slots the cursor library replaces (all others pass straight on).
const std::set<int> kOverridden = {0,  5,  6,  7,  8,  11, 12, 13, 18, 19, 20, 24, 25, 26, 27,
                                   28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 41, 42, 43, 44, 45,
                                   46, 47, 48, 49, 52, 54, 65};

// One connection and statement through the wrapped table.
using Wrapped = FakeStatement;

// A replaced slot must hold a function other than the back end's, while any other slot must hold
// the very same pointer. A new override therefore has to be added to kOverridden, or this test
// fails.
TEST(CursorLibraryInstall, ForwardsEveryOtherSlotUnchanged) {
  const DriverOps& wrapped = fake::wrapped();
  for (int slot = 0; slot < DRIVER_OPS_SLOTS; ++slot) {
    if (kOverridden.count(slot)) {
      EXPECT_NE(DriverOps_Slot(wrapped, slot), DriverOps_Slot(fake::table(), slot))
          << DriverOps_SlotName(slot);
      EXPECT_NE(DriverOps_Slot(wrapped, slot), nullptr) << DriverOps_SlotName(slot);
    } else {
      // The back end's own entry, empty ones included (14, 50, the XA slots).
      EXPECT_EQ(DriverOps_Slot(wrapped, slot), DriverOps_Slot(fake::table(), slot))
          << DriverOps_SlotName(slot);
    }
  }
  // The loop only compares the two tables with each other. These two checks pin down that an empty
  // back-end slot stays null in the wrapped table, so callers can still see that it is missing.
  EXPECT_EQ(wrapped.reserved14, nullptr);
  EXPECT_EQ(wrapped.DRV_XaStart, nullptr);
}

// The record comes in pointing at an empty table and leaves pointing at the one built for the
// first registration. The saved back-end record still leads to the first back end, not to the
// table passed in here.
TEST(CursorLibraryInstall, SecondRegistrationGetsTheSameTable) {
  const DriverOps& first = fake::wrapped();
  DriverOps other{};
  BackendRecord record{2, &other};
  SCR_WrapDriverOps(&record);
  EXPECT_EQ(record.ops, &first);
  EXPECT_EQ(record.flags, 2u);  // the back end's flags are left as they were
  // The cursor library calls the back end through the saved record, whose
  // empty slots answer "not capable".
  const DriverOps* saved = SCR_BackendOps()->ops;
  EXPECT_EQ(saved->DRV_Commit, fake::table().DRV_Commit);
  // The same slot is null in the wrapped table but callable in the saved one, where it returns 43.
  // The library can therefore call through the saved record without testing for null first.
  EXPECT_EQ(saved->reserved14(1), 43);
  EXPECT_EQ(first.DRV_Commit, fake::table().DRV_Commit);
}

TEST_F(Wrapped, UnknownHandlesGiveInvalidArgumentWithoutReachingTheBackEnd) {
  // The high 16 bits carry the statement tag and the low 16 bits the number 999, which no
  // statement here has. The tag alone must not be enough to get past the lookup.
  const BackendHandle bogus = (TAG_BACKEND_STATEMENT << 16) | 999;
  int32_t count = 0;
  BackendHandle out = 0;
  EXPECT_EQ(ops.DRV_GetInfo(bogus, 0x32010000, &count, 4, nullptr), 21);
  EXPECT_EQ(ops.DRV_GetInfo(bogus, 0x22010011, &count, 4, nullptr), 21);
  EXPECT_EQ(ops.DRV_Connect(bogus, nullptr, &out), 21);
  EXPECT_EQ(ops.DRV_Disconnect(bogus), 21);
  EXPECT_EQ(ops.DRV_AllocStmt(bogus, &out), 21);
  EXPECT_EQ(ops.DRV_FreeStmt(bogus), 21);
  EXPECT_EQ(ops.DRV_Prepare(bogus, "select 1"), 21);
  EXPECT_EQ(ops.DRV_SetParams(bogus, nullptr), 21);
  EXPECT_EQ(ops.DRV_Execute(bogus), 21);
  EXPECT_EQ(ops.DRV_BindParams(bogus, 0, nullptr), 21);
  EXPECT_EQ(ops.DRV_Fetch(bogus, 1, nullptr), 21);
  EXPECT_EQ(ops.DRV_CloseCursor(bogus), 21);
  EXPECT_EQ(ops.DRV_MoreResults(bogus), 21);
  EXPECT_EQ(ops.DRV_DDTables(bogus, nullptr), 21);
  EXPECT_EQ(ops.DRV_DDTypeInfo(bogus, 0), 21);
  EXPECT_EQ(ops.DRV_BlockFetch(bogus, nullptr, 0, nullptr, nullptr), 21);
  EXPECT_EQ(ops.DRV_ExecDescribe(bogus, nullptr), 21);
  EXPECT_EQ(ops.DRV_AllocPrepare(bogus, nullptr), 21);
  EXPECT_EQ(ops.DRV_ExecDirect(bogus, "x", nullptr, 0, nullptr, nullptr), 21);
  EXPECT_EQ(ops.DRV_ExecDirectBound(bogus, "x", nullptr, 0, nullptr, nullptr), 21);
  EXPECT_EQ(ops.DRV_BindCols(bogus, nullptr), 21);
  // Result 21 could also have come from the back end. The empty call list shows that the overrides
  // gave the answer themselves.
  EXPECT_TRUE(fake::calls().empty());
}

TEST_F(Wrapped, GetInfoForwardsWhatItDoesNotAnswer) {
  int32_t value = 0;
  int16_t length = 0;
  fake::script().numbers[0x22040008] = 0x7F;
  EXPECT_EQ(ops.DRV_GetInfo(connection, 0x22040008, &value, 4, &length), 0);
  EXPECT_EQ(value, 0x7F);
  ASSERT_EQ(fake::calls().size(), 1u);
  // The arguments are compared by address as well as value: the caller's own value and length
  // pointers reach the back end, with no buffer in between.
  EXPECT_EQ(fake::calls()[0].args,
            (std::vector<std::string>{arg(uint64_t{connection}), arg(uint64_t{0x22040008}),
                                      arg(&value), arg(int64_t{4}), arg(&length)}));
  // A server-level id is forwarded without a lookup.
  fake::calls().clear();
  // 0x12345 is no handle from the fixture, yet the call gets through, because for this id the
  // handle isn't looked up.
  ops.DRV_GetInfo(0x12345, 0x11010001, &value, 4, &length);
  EXPECT_EQ(fake::calls_of(0).size(), 1u);
}

TEST_F(Wrapped, CapabilityString) {
  struct Case {
    const char* name;
    std::map<OptionId, int32_t> numbers;
    const char* expected;
  };
  // The twelve digits after the colon are the places. Place 6 is 1 in each case. Place 9 is 1
  // where 0x22010015 is answered with a nonzero value, so 7 counts the same as 1. An answered word
  // of 0 still counts as an answer: in the second case 0x22010006 and 0x2201000E are 1, yet places
  // 1 and 2 stay 0.
  const Case cases[] = {
      {"every bit of the word",
       {{0x22010011, 0x0008 | 0x0080 | 0x0004 | 0x0010 | 0x0040 | 0x0400 | 0x2000 | 0x4000},
        {0x22040017, 2},
        {0x22010014, 1}},
       "001.005:111111210111"},
      {"word answered 0: the single ids are not asked",
       {{0x22010011, 0}, {0x22010006, 1}, {0x2201000E, 1}, {0x22010015, 7}},
       "001.005:000001001000"},
      {"no word: each flag asked by its id, places 10-12 stay 0",
       {{0x22010006, 1}, {0x2201000E, 0}, {0x22010004, 5}, {0x22010005, 1}, {0x22010015, 1}},
       "001.005:101011001000"},
      {"nothing answered", {}, "001.005:000001000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::calls().clear();
    fake::script().numbers = c.numbers;
    char text[64] = {};
    int16_t length = 0;
    ASSERT_EQ(ops.DRV_GetInfo(connection, 0x21010010, text, sizeof text, &length), 0);
    EXPECT_STREQ(text, c.expected);
    // The length leaves out the terminating zero: eight characters of "001.005:" and twelve places
    // make 20.
    EXPECT_EQ(length, 20);
    // The back end is first told option 0x2201000C = 3.
    ASSERT_FALSE(fake::calls().empty());
    EXPECT_EQ(fake::calls()[0].slot, 1);
    EXPECT_EQ(fake::calls()[0].args[1], arg(uint64_t{0x2201000C}));
  }
  // Cut to the buffer, full length reported.
  char small[10];
  // Ten bytes hold nine characters and the terminating zero. The length still says 20, which tells
  // the caller how much was cut.
  int16_t length = 0;
  fake::script().numbers = {};
  EXPECT_EQ(ops.DRV_GetInfo(connection, 0x21010010, small, sizeof small, &length), 0);
  EXPECT_STREQ(small, "001.005:0");
  EXPECT_EQ(length, 20);
}

TEST_F(Wrapped, RowsAffectedOfAnAnalysedSelectComesFromTheCursor) {
  struct Case {
    int32_t cursorType;
    int32_t analysisType;
    int64_t rowsAffected;
    int64_t rowCount;
    bool answeredHere;
    int32_t expected;
  };
  // The cursor answers only when it isn't forward-only and the statement was analysed as a SELECT.
  // It then gives rowsAffected, or rowCount when rowsAffected is -1: 4 stays 4, while -1 with 100
  // rows gives 100. In the other two cases the back end's 55 comes through.
  const Case cases[] = {
      {SCS_STATIC, SCA_SELECT, 4, 100, true, 4},
      {SCS_KEYSET_DRIVEN, SCA_SELECT, -1, 100, true, 100},
      {SCS_FORWARD_ONLY, SCA_SELECT, 4, 100, false, 55},
      {SCS_STATIC, 0, 4, 100, false, 55},
  };
  for (const Case& c : cases) {
    fake::calls().clear();
    fake::script().numbers[0x32010000] = 55;
    context().state.cursorType = c.cursorType;
    context().analysisType = c.analysisType;
    context().rowsAffected = c.rowsAffected;
    context().state.rowCount = c.rowCount;
    int32_t value = 0;
    int16_t length = 0;
    EXPECT_EQ(ops.DRV_GetInfo(statement, 0x32010000, &value, 4, &length), 0);
    EXPECT_EQ(value, c.expected);
    EXPECT_EQ(fake::calls_of(0).empty(), c.answeredHere);
  }
  context().state.cursorType = SCS_FORWARD_ONLY;
}

TEST_F(Wrapped, ConnectRecordsAnEntryAndDisconnectRemovesIt) {
  ConnectParams params{"host:1", "opts", "tv", "db", "dsn", "dbopts", 1, "ann", "secret", 99,
                       "tcp", 7, 8, "app"};
  BackendHandle second = 0;
  ASSERT_EQ(ops.DRV_Connect(server, &params, &second), 0);
  ASSERT_EQ(fake::calls_of(5).size(), 1u);
  // The back end gets the caller's parameter block itself. The copy checked below is for the
  // library's own entry.
  EXPECT_EQ(fake::calls_of(5)[0].args[1], arg(static_cast<const void*>(&params)));

  BackendConnection* record = Backend_Connection(second);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->scrServer, server);
  EXPECT_NE(record->scrKeyColumns, nullptr);
  // Entries form a linked list on the server record in the order of connecting. The fixture's
  // connection is first, so the new one must be its successor.
  ScrConnEntry* entry = Backend_Server(server)->scrConnections;
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->next, nullptr);  // appended after the fixture's connection
  entry = entry->next;
  EXPECT_EQ(entry->connection, second);
  EXPECT_STREQ(entry->params.host, "host:1");
  // A different address with equal text means the entry holds its own string, so it doesn't depend
  // on the caller's block after the connect.
  EXPECT_NE(entry->params.host, params.host);  // a copy
  EXPECT_STREQ(entry->params.protocol, "tcp");
  EXPECT_STREQ(entry->params.password, "secret");
  EXPECT_EQ(entry->params.readOnly, 1);
  EXPECT_EQ(entry->params.loginTimeoutMark, 99);
  // The two reserved fields and the application name are not taken over: the entry has zeros and
  // null although the call supplied 7, 8 and "app".
  EXPECT_EQ(entry->params.reserved1, 0);
  EXPECT_EQ(entry->params.reserved2, 0);
  EXPECT_EQ(entry->params.applicationName, nullptr);

  ASSERT_EQ(ops.DRV_Disconnect(second), 0);
  EXPECT_EQ(fake::calls_of(6).size(), 1u);
  // Only the entry of the closed connection leaves the list; the fixture's entry stays at the
  // head.
  EXPECT_EQ(Backend_Server(server)->scrConnections->next, nullptr);
}

TEST_F(Wrapped, FailedConnectIsReturnedUnchangedAndLeavesNoEntry) {
  // The scripted result 53 stands in slot 5, the connect. The list must still end after the
  // fixture's entry, so a failed connect leaves nothing to be undone later.
  fake::script().results[5] = 53;
  BackendHandle out = 0;
  EXPECT_EQ(ops.DRV_Connect(server, nullptr, &out), 53);
  EXPECT_EQ(Backend_Server(server)->scrConnections->next, nullptr);
}

TEST_F(Wrapped, AllocStmtAsksTheBackEndsCapabilities) {
  struct Case {
    const char* name;
    std::map<OptionId, int32_t> numbers;
    std::map<OptionId, std::string> texts;
    CursorContext expected;
  };
  CursorContext defaults;
  // These values go with the answers of the second case. Flags are stored as 0 or 1, so the answer
  // 3 to 0x22010002 still gives 1, while limits and case settings keep their number. noCatalogs is
  // the reverse of its answer: 0x2204005C answered 0 sets it.
  CursorContext full;
  full.paramTerminatorRoom = 1;
  full.bindingRequired = 1;
  full.nativeRowLocks = 1;
  full.rowVersionsCapable = 1;
  full.utf8Identifiers = 1;
  full.parameterLimit = 32;
  full.quoteChar = '"';
  full.quotedIdentifierCase = 3;
  full.identifierCase = 2;
  full.orderByLimit = 16;
  full.nullCollation = 1;
  full.noCatalogs = 1;
  // A blank as the quote string means there is no quote character, so quoteChar keeps its default,
  // as do the flags that were answered 0.
  CursorContext blankQuote;
  blankQuote.parameterLimit = 0;  // answered, so it counts even as 0
  const Case cases[] = {
      {"nothing answered", {}, {}, defaults},
      {"everything answered",
       {{0x22010004, 1}, {0x22010002, 3}, {0x22010007, 1}, {0x2201000B, 1}, {0x22010013, 1},
        {0x22010009, 32}, {0x2204005D, 3}, {0x2204001C, 2}, {0x22040063, 16}, {0x22040055, 1},
        {0x2204005C, 0}},
       {{0x2104001D, "\""}, {0x2104002F, "ann"}, {0x21040011, "Devevoza"}},
       full},
      {"flags answered 0, quote blank",
       {{0x22010004, 0}, {0x22010002, 0}, {0x22010009, 0}, {0x2204005C, 1}},
       {{0x2104001D, " "}},
       blankQuote},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::script().numbers = c.numbers;
    fake::script().texts = c.texts;
    // The capabilities are read while the statement is allocated. The script must therefore be
    // filled in first, and each case needs a new statement.
    BackendHandle s = fake::alloc_statement(ops, connection);
    ASSERT_NE(s, 0u);
    const CursorContext& got = *Backend_Statement(s)->cursor;
    EXPECT_EQ(got.paramTerminatorRoom, c.expected.paramTerminatorRoom);
    EXPECT_EQ(got.bindingRequired, c.expected.bindingRequired);
    EXPECT_EQ(got.nativeRowLocks, c.expected.nativeRowLocks);
    EXPECT_EQ(got.rowVersionsCapable, c.expected.rowVersionsCapable);
    EXPECT_EQ(got.utf8Identifiers, c.expected.utf8Identifiers);
    EXPECT_EQ(got.parameterLimit, c.expected.parameterLimit);
    EXPECT_EQ(got.quoteChar, c.expected.quoteChar);
    EXPECT_EQ(got.quotedIdentifierCase, c.expected.quotedIdentifierCase);
    EXPECT_EQ(got.identifierCase, c.expected.identifierCase);
    EXPECT_EQ(got.orderByLimit, c.expected.orderByLimit);
    EXPECT_EQ(got.nullCollation, c.expected.nullCollation);
    EXPECT_EQ(got.noCatalogs, c.expected.noCatalogs);
    // From here to the concurrency check the values don't depend on the back end's answers, so
    // they are the same in each case. A count of -1 means that it isn't known yet.
    EXPECT_EQ(got.mixedWindow, -6);
    EXPECT_EQ(got.rowsAffected, -1);
    EXPECT_EQ(got.state.statement, s);
    EXPECT_EQ(got.state.connection, connection);
    EXPECT_EQ(got.state.rowsetSize, 1);
    EXPECT_EQ(got.state.rowCount, -1);
    EXPECT_EQ(got.state.concurrency, SCS_READ_ONLY);
    if (c.texts.count(0x2104002F)) {
      EXPECT_STREQ(got.userName, "ann");
      EXPECT_STREQ(got.dbmsName, "Devevoza");
    }
    ops.DRV_FreeStmt(s);
  }
}

TEST_F(Wrapped, FreeStmtFreesTheAuxiliaryStatementsThenTheStatement) {
  // Allocating through the back end's own table bypasses the library's override. The call list is
  // cleared afterwards so that only the frees are counted.
  BackendHandle aux = fake::alloc_statement(fake::table(), connection);  // straight from the back end
  context().auxA = aux;
  fake::calls().clear();
  ASSERT_EQ(ops.DRV_FreeStmt(statement), 0);
  auto frees = fake::calls_of(8);
  ASSERT_EQ(frees.size(), 2u);
  // The auxiliary statement has to go first, because the context that holds its handle belongs to
  // the statement freed after it.
  EXPECT_EQ(frees[0].args[0], arg(uint64_t{aux}));
  EXPECT_EQ(frees[1].args[0], arg(uint64_t{statement}));
  statement = fake::alloc_statement(ops, connection);  // for TearDown
}

TEST_F(Wrapped, ParametersAndBindingsAreKeptForScrollableCursors) {
  Dataset params{};
  ASSERT_EQ(DatasetInit(&params, 1), 0);
  params.colCount = 1;
  params.columns[0].type = DST_INT32;
  params.columns[0].width = 4;
  ASSERT_EQ(DatasetRowsAlloc(&params, 1), 0);
  params.rowCount = 1;

  // Forward-only: nothing kept.
  EXPECT_EQ(ops.DRV_SetParams(statement, &params), 0);
  // The forward-only call still reaches the back end, which is why two calls of slot 12 are
  // counted below although only the second one leaves a copy.
  EXPECT_EQ(context().keptParams, nullptr);
  context().state.cursorType = SCS_STATIC;
  EXPECT_EQ(ops.DRV_SetParams(statement, &params), 0);
  ASSERT_NE(context().keptParams, nullptr);
  // The library keeps a dataset of its own, so the caller may change or free params after the
  // call.
  EXPECT_NE(context().keptParams, &params);
  EXPECT_EQ(context().keptParams->rowCount, 1);
  EXPECT_TRUE(context().flags & SCX_HAS_PARAMS);
  EXPECT_EQ(fake::calls_of(12).size(), 2u);

  ParamBindInfo info[2] = {{4, 4, 10, 0, 1}, {12, 1, 30, 0, 1}};
  // 0x10002 & 0xFFFF is 2, so two bindings are kept. The back end gets the whole value, with the
  // upper bits still in it.
  EXPECT_EQ(ops.DRV_BindParams(statement, 0x10002, info), 0);  // the low 16 bits count
  ASSERT_EQ(context().keptBindingCount, 2);
  EXPECT_EQ(context().keptBindings[1].columnSize, 30);
  ASSERT_EQ(fake::calls_of(18).size(), 1u);
  EXPECT_EQ(fake::calls_of(18)[0].args[1], arg(int64_t{0x10002}));

  // The binding sits inside a named record here, and only that inner part is compared. The new
  // list replaces the two bindings kept before, so the count falls to 1 instead of rising to 3.
  ParamBindNamed named[1] = {{{5, 4, 10, 2, 1}, "p1"}};
  ScrBindColsArgs args{1, named};
  EXPECT_EQ(ops.DRV_BindCols(statement, &args), 0);
  ASSERT_EQ(context().keptBindingCount, 1);
  EXPECT_EQ(context().keptBindings[0].sqlType, 5);
  EXPECT_EQ(context().keptBindings[0].scale, 2);
  EXPECT_EQ(fake::calls_of(65).size(), 1u);
  context().state.cursorType = SCS_FORWARD_ONLY;
  DatasetFree(&params);
}

TEST_F(Wrapped, FetchAppliesTheMaximumLength) {
  Dataset block{};
  ASSERT_EQ(DatasetInit(&block, 1), 0);
  block.colCount = 1;
  block.columns[0] = DatasetColumn{DST_CSTRING, 21, nullptr, nullptr};
  // The column starts with null pointers. This call gives it the value and indicator arrays that
  // the next lines write to, so it can't be moved below them.
  ASSERT_EQ(DatasetRowsAlloc(&block, 1), 0);
  std::strcpy(reinterpret_cast<char*>(block.columns[0].values), "abcdefghijklmnop");
  block.columns[0].indicators[0] = 0;
  block.rowCount = 1;

  // The limit of 5 is applied to the caller's block after the back end's fetch has succeeded: the
  // 16 characters are cut to "abcde" in place.
  Backend_Statement(statement)->maxLength = 5;
  EXPECT_EQ(ops.DRV_Fetch(statement, 1, &block), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(block.columns[0].values), "abcde");
  ASSERT_EQ(fake::calls_of(19).size(), 1u);
  EXPECT_EQ(fake::calls_of(19)[0].args[2], arg(static_cast<const void*>(&block)));

  fake::script().results[19] = 15;  // a failure is returned, nothing cut
  std::strcpy(reinterpret_cast<char*>(block.columns[0].values), "abcdefghij");
  EXPECT_EQ(ops.DRV_Fetch(statement, 1, &block), 15);
  EXPECT_STREQ(reinterpret_cast<char*>(block.columns[0].values), "abcdefghij");
  DatasetFree(&block);
}

TEST_F(Wrapped, CloseCursorMarksTheCursorClosed) {
  context().flags = SCX_THROUGH_LIBRARY | SCX_CACHE_COMPLETE | SCX_HAS_PARAMS;
  EXPECT_EQ(ops.DRV_CloseCursor(statement), 0);
  // Closing clears the two flags that describe the open cursor and sets the closed one. The
  // parameter flag survives, so the kept parameters still count after the close.
  EXPECT_EQ(context().flags, SCX_CLOSED | SCX_HAS_PARAMS);
  EXPECT_EQ(fake::calls_of(20).size(), 1u);
}

TEST_F(Wrapped, MoreResultsOnlyForReadOnlyForwardOnlyOrStatic) {
  struct Case {
    int32_t cursorType;
    int32_t concurrency;
    bool cacheComplete;
    int32_t analysisType;
    bool forwarded;
  };
  // A call is forwarded when the concurrency is read-only and the cursor is forward-only or
  // static. The exception is a static cursor whose cache already holds the complete result of an
  // analysed SELECT. The same full cache with SCA_ESCAPE is forwarded. Where nothing is forwarded
  // the result is 73.
  const Case cases[] = {
      {SCS_FORWARD_ONLY, SCS_READ_ONLY, false, 0, true},
      {SCS_FORWARD_ONLY, SCS_LOCK, false, 0, false},
      {SCS_STATIC, SCS_READ_ONLY, false, SCA_SELECT, true},
      {SCS_STATIC, SCS_READ_ONLY, true, SCA_SELECT, false},
      {SCS_STATIC, SCS_READ_ONLY, true, SCA_ESCAPE, true},
      {SCS_STATIC, SCS_VALUES, false, 0, false},
      {SCS_KEYSET_DRIVEN, SCS_READ_ONLY, false, 0, false},
      {SCS_DYNAMIC, SCS_READ_ONLY, false, 0, false},
  };
  for (const Case& c : cases) {
    fake::calls().clear();
    CursorContext& cx = context();
    cx.state.cursorType = c.cursorType;
    cx.state.concurrency = c.concurrency;
    cx.flags = c.cacheComplete ? SCX_CACHE_COMPLETE : 0;
    cx.analysisType = c.analysisType;
    // These start away from their reset values, so the checks below can tell that they were reset.
    // The reset happens whether or not the call was forwarded.
    cx.state.rowCount = 10;
    cx.state.firstRow = cx.state.position = 4;
    EXPECT_EQ(ops.DRV_MoreResults(statement), c.forwarded ? 0 : 73);
    EXPECT_EQ(fake::calls_of(24).size(), c.forwarded ? 1u : 0u);
    EXPECT_EQ(cx.state.rowCount, -1);
    EXPECT_EQ(cx.state.position, 0);
    EXPECT_EQ(cx.state.firstRow, 0);
    EXPECT_FALSE(cx.flags & SCX_CACHE_COMPLETE);
  }
  context().state.cursorType = SCS_FORWARD_ONLY;
  context().state.concurrency = SCS_READ_ONLY;
}

TEST_F(Wrapped, CatalogCallsRunWithAStaticReadOnlyCursor) {
  struct Case {
    int32_t cursorType;
    int32_t concurrency;
    int32_t expectedType;
    int32_t expectedConcurrency;
  };
  // Keyset and dynamic cursors are turned into static read-only ones before the catalog call.
  // Static and forward-only cursors are left alone, with their concurrency: the static one keeps
  // SCS_ROWVER.
  const Case cases[] = {
      {SCS_KEYSET_DRIVEN, SCS_LOCK, SCS_STATIC, SCS_READ_ONLY},
      {SCS_DYNAMIC, SCS_VALUES, SCS_STATIC, SCS_READ_ONLY},
      {SCS_STATIC, SCS_ROWVER, SCS_STATIC, SCS_ROWVER},
      {SCS_FORWARD_ONLY, SCS_LOCK, SCS_FORWARD_ONLY, SCS_LOCK},
  };
  for (const Case& c : cases) {
    context().state.cursorType = c.cursorType;
    context().state.concurrency = c.concurrency;
    fake::calls().clear();
    EXPECT_EQ(ops.DRV_DDTables(statement, nullptr), 0);
    EXPECT_EQ(context().state.cursorType, c.expectedType);
    EXPECT_EQ(context().state.concurrency, c.expectedConcurrency);
    ASSERT_EQ(fake::calls().size(), 1u);
    EXPECT_EQ(fake::calls()[0].slot, 34);
  }
  context().state.cursorType = SCS_KEYSET_DRIVEN;
  // The type information call changes the cursor in the same way, and its argument -9 reaches the
  // back end as it is.
  EXPECT_EQ(ops.DRV_DDTypeInfo(statement, -9), 0);
  EXPECT_EQ(context().state.cursorType, SCS_STATIC);
  EXPECT_EQ(fake::calls_of(35).back().args[1], arg(int64_t{-9}));
  context().state.cursorType = SCS_FORWARD_ONLY;
  context().state.concurrency = SCS_READ_ONLY;
}

TEST_F(Wrapped, ExecDirectPreparesSetsBindsAndExecutesThroughTheOverrides) {
  Dataset params{};
  ParamBindInfo info[1] = {{4, 4, 10, 0, 1}};
  int64_t rows = 0;
  fake::script().numbers[0x32010000] = 3;
  ASSERT_EQ(ops.DRV_ExecDirect(statement, "update t set a = ?", &params, 1, info, &rows), 0);
  std::vector<int> slots;
  for (const fake::Call& c : fake::calls()) slots.push_back(c.slot);
  // The order is prepare, set parameters, bind, execute, and last the row count by way of slot 0.
  // That count is where the 3 in rows comes from.
  EXPECT_EQ(slots, (std::vector<int>{11, 12, 18, 13, 0}));
  EXPECT_EQ(rows, 3);
  // The text and the flag are set by the library's own prepare and execute, so the steps went
  // through the overrides and not straight to the back end.
  EXPECT_STREQ(context().statementText, "update t set a = ?");
  EXPECT_TRUE(context().flags & SCX_THROUGH_LIBRARY);

  // No text, no dataset, no bindings: only the execute; the first failure stops.
  fake::calls().clear();
  fake::script().results[13] = 15;
  // The low 16 bits of 0x10000 are 0, so nothing is bound even though info isn't null. The execute
  // fails with 15, and the row count is then not asked for.
  EXPECT_EQ(ops.DRV_ExecDirect(statement, nullptr, nullptr, 0x10000, info, &rows), 15);
  ASSERT_EQ(fake::calls().size(), 1u);
  EXPECT_EQ(fake::calls()[0].slot, 13);

  fake::calls().clear();
  // Now the first step fails with 10, so neither the binding nor the execute is reached. Slot 13
  // is still scripted to fail, but its 15 never shows.
  fake::script().results[11] = 10;
  ParamBindNamed named[1] = {{{4, 4, 10, 0, 1}, "p"}};
  EXPECT_EQ(ops.DRV_ExecDirectBound(statement, "select", nullptr, 1, named, nullptr), 10);
  ASSERT_EQ(fake::calls().size(), 1u);
  EXPECT_EQ(fake::calls()[0].slot, 11);
}

// A forward-only statement fetched through the scrolling slots reads the
// next rowset-size rows from the back end, every status 0, then no data.
TEST_F(Wrapped, ScrollFetchOfAForwardOnlyCursorReadsTheNextRows) {
  fake::Result result{{true}, {}};
  for (int k = 1; k <= 5; ++k) result.rows.push_back({std::to_string(k)});
  fake::script().executed = {result};
  ASSERT_EQ(ops.DRV_Prepare(statement, "SELECT k FROM t"), 0);
  ASSERT_EQ(ops.DRV_Execute(statement), 0);
  context().state.rowsetSize = 3;
  struct Expected {
    int rc;
    int64_t rows;
  };
  // Five rows with a rowset size of 3 come as 3, then 2, then none with result 82.
  for (const Expected& e : {Expected{0, 3}, Expected{0, 2}, Expected{82, 0}}) {
    int64_t fetched = -1, count = 0;
    Rowset* rowset = nullptr;
    // The middle fetch uses the other slot, which shows that both read on from the same position
    // in the result.
    const int rc = e.rows == 2 ? ops.DRV_BlockFetch(statement, &rowset, 0, &fetched, &count)
                               : ops.DRV_ScrollFetch(statement, &rowset, 0, &fetched, &count, 1);
    EXPECT_EQ(rc, e.rc);
    EXPECT_EQ(fetched, e.rows);
    ASSERT_EQ(rowset != nullptr, e.rows > 0);
    // Row numbers in a rowset start at 1, hence i + 1. In the second fetch rows 1 and 2 are
    // ROW_SUCCESS and row 3 is ROW_NOROW.
    for (int64_t i = 0; i < 3 && rowset; ++i)
      EXPECT_EQ(RowsetStatusGet(rowset, i + 1), i < e.rows ? ROW_SUCCESS : ROW_NOROW) << i;
    // The caller owns the rowset it was given, so each round frees its own before the next fetch
    // hands out another.
    RowsetFree(&rowset);
  }
  int marker = 0;
  EXPECT_EQ(ops.DRV_AllocPrepare(connection, &marker), 0);
  EXPECT_EQ(fake::calls_of(45).size(), 1u);
}

// Where a static or keyset rowset starts: a positive offset is its first
// row, a negative one counts from the end, 0 is the last rowset.
TEST(RowsetStart, FromTheOffset) {
  struct Case {
    int64_t offset, rowCount, rowsetSize;
    int rc;
    int64_t start;
  };
  // With 10 rows, -3 starts at 10 - 3 + 1 = 8, and 0 with a rowset of 4 at 10 - 4 + 1 = 7, or at 1
  // if there are fewer rows than the rowset holds. Offset -12 lies before the first row: it gives
  // 85 for a rowset of 4, but starts at 1 for one of 15, which is large enough to reach into the
  // rows. Past the end, or with no rows, the result is 86.
  const Case cases[] = {
      {3, 10, 4, 0, 3},    {10, 10, 4, 0, 10}, {11, 10, 4, 86, 0}, {-3, 10, 4, 0, 8},
      {-10, 10, 4, 0, 1},  {-12, 10, 4, 85, 0}, {-12, 10, 15, 0, 1}, {0, 10, 4, 0, 7},
      {0, 2, 4, 0, 1},     {0, 0, 4, 86, 0},
  };
  for (const Case& c : cases) {
    int64_t start = 0;
    EXPECT_EQ(scs_p_RowsetStart(c.offset, c.rowCount, c.rowsetSize, &start), c.rc) << c.offset;
    if (c.rc == 0) {
      EXPECT_EQ(start, c.start) << c.offset;
    }
  }
}

TEST_F(Wrapped, FailuresCollectTheAuxiliaryStatementsDiagnostics) {
  ASSERT_EQ(ops.DRV_Prepare(statement, "SELECT 1"), 0);
  BackendHandle a = fake::alloc_statement(fake::table(), connection);
  BackendHandle b = fake::alloc_statement(fake::table(), connection);
  context().auxA = a;
  context().auxB = b;
  DVZ_PostError(&Backend_Statement(a)->diag, 10);
  DVZ_PostError(&Backend_Statement(b)->diag, 14);
  DVZ_PostError(&Backend_Statement(statement)->diag, 15);

  // The collecting is set off by a failing call, so the execute is scripted to fail.
  fake::script().results[13] = 15;
  EXPECT_EQ(ops.DRV_Execute(statement), 15);
  std::vector<std::string> states;
  for (DvzDiagRecord* r = Backend_Statement(statement)->diag.head; r; r = r->next)
    states.push_back(r->sqlstate);
  // The statement's own record stays first, followed by those of auxA and then auxB. The records
  // are moved, not copied, so both auxiliary lists must be empty afterwards.
  EXPECT_EQ(states, (std::vector<std::string>{"S1000", "42S02", "42S22"}));
  EXPECT_EQ(Backend_Statement(a)->diag.head, nullptr);
  EXPECT_EQ(Backend_Statement(b)->diag.head, nullptr);
}

TEST_F(Wrapped, KeptDiagnosticsOfAuxiliaryStatementAReplaceTheStatements) {
  BackendHandle a = fake::alloc_statement(fake::table(), connection);
  context().auxA = a;
  DvzDiagList& aux = Backend_Statement(a)->diag;
  // The keep flag changes what the take does: the auxiliary records replace the statement's list
  // instead of following it. The S1000 record posted below is therefore gone at the end.
  aux.keep = 1;
  DVZ_PostError(&aux, 10);
  DVZ_PostError(&aux, 11);  // appended while the keep flag is set
  DVZ_PostError(&Backend_Statement(statement)->diag, 15);
  scs_TakeAuxDiagnostics(Backend_Statement(statement));
  // The flag holds for one take only. It is cleared together with the list, so later diagnostics
  // of that statement are appended in the usual way.
  EXPECT_EQ(aux.keep, 0);
  EXPECT_EQ(aux.head, nullptr);
  DvzDiagRecord* head = Backend_Statement(statement)->diag.head;
  ASSERT_NE(head, nullptr);
  EXPECT_STREQ(head->sqlstate, "42S02");
  ASSERT_NE(head->next, nullptr);
  EXPECT_STREQ(head->next->sqlstate, "42S11");
  EXPECT_EQ(head->next->next, nullptr);
}

}  // namespace
