// The slot wrappers, every row of the row table run against a recording
// type: the entry reached and its arguments, enlistment, the update
// refusal on a read-only database, the value without a type, and the
// current database unchanged afterwards. Then the members with rules of
// their own, the type calls, the accessors and the walkers.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <optional>

#include "dbaccess_fixture.h"
#include "devevoza/dbaccess/layer_state.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/temp_stack.h"

namespace dvztest {
namespace {

// The arguments the cases pass.
struct Args {
  BufferDesc buffer{};
  ValueCell cell{};
  DbFindRequest find{};
  DbBracket bracket{};
  DbBracketNode node{};
  DbTransactionRecord transaction{};
  int cursor = 42;
  int out1 = 0;
  int64_t out2 = 0;
  int number = 0;
  int64_t stamp = 0;
  void* out = nullptr;
  const void* fieldList = nullptr;
  int16_t list[2] = {2, 1};
  int key = 0, index = 0, table = 0, request = 0;
  DbConnEntry* entry = reinterpret_cast<DbConnEntry*>(&table);
};
// The case table stores addresses inside this object once and keeps them. It therefore has to stay
// in place, and SetUp assigns fresh values into it instead of making a new one.
Args a;

using Arg = std::optional<Value>;  // nullopt: any value
Value p(const void* address) { return Value(address); }
Value i(int64_t value) { return Value(value); }
// Text is compared by content, through std::string, whereas p compares bare addresses.
Value t(const char* text) { return Value(std::string(text)); }

struct WrapperCase {
  const char* wrapper;
  std::function<int64_t(int slot)> call;
  std::vector<Arg> args;  // the entry's arguments after the database number
  // The default equals Recording::fallback as set in SetUp, which means the wrapper hands the
  // entry's result through. Rows that name another value have a wrapper with an answer of its own.
  int64_t connectedResult = 5;
  // Without an enlisted slot the wrapper returns 0 before selecting.
  bool onlyEnlisted = false;
};

template <typename T>
int64_t value(T result) {
  // The choice has to be made at compile time. With a plain if both branches would be compiled,
  // and a pointer does not convert to int64_t by return.
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<intptr_t>(result);
  else
    return result;
}
// The parameter must be called slot because the expressions in the table use that name. The lambda
// needs no capture, since the arguments live in a global.
#define CALL(expression) [](int slot) { return value(expression); }
// A wrapper without a result is reported as 0, so its row must give 0 as connectedResult.
#define CALL_VOID(expression) [](int slot) -> int64_t { expression; return 0; }

// The arguments are listed in the order the entry receives them, which can differ from the
// wrapper's. dbdSequenceByName takes the name first and the number 1 last, but its entry gets 1
// and then the name.
const std::vector<WrapperCase>& cases() {
  // The table is built once, on first use. An empty Arg stands where the wrapper passes something
  // a row cannot foretell. The cursor row puts 42 back on each call, because the wrapper
  // overwrites the caller's cursor with -1.
  static const std::vector<WrapperCase> table = {
      {"dbdBufferResetFlags", CALL_VOID(dbdBufferResetFlags(slot, &a.buffer)), {p(&a.buffer)}, 0},
      {"dbdRecordCreate", CALL(dbdRecordCreate(slot, &a.buffer)), {p(&a.buffer)}},
      {"dbdBufferKeysRefresh", CALL(dbdBufferKeysRefresh(slot, &a.buffer)), {p(&a.buffer)}},
      {"dbdRecordDelete", CALL(dbdRecordDelete(slot, &a.buffer)), {p(&a.buffer)}},
      {"dbdBufferClearChanges", CALL(dbdBufferClearChanges(slot, &a.buffer, 1, 2)),
       {p(&a.buffer), i(1), i(2)}, 0},
      {"dbdCursorDelete", CALL(dbdCursorDelete(slot, &(a.cursor = 42))), {i(42)}, 0},
      {"dbdFlushPending", CALL(dbdFlushPending(slot)), {}},
      {"dbdFindByNameKey", CALL(dbdFindByNameKey(slot, &a.request)), {Arg{}, p(&a.request)}},
      {"dbdFieldPut", CALL(dbdFieldPut(slot, &a.buffer, 3, &a.cell)),
       {p(&a.buffer), i(3), p(&a.cell)}},
      {"dbdBracketInfoLoad", CALL(dbdBracketInfoLoad(slot, &a.index)), {p(&a.index)}},
      {"dbdRecordFind", CALL(dbdRecordFind(slot, &a.find)), {p(&a.find)}},
      {"dbdBuildBracket", CALL(dbdBuildBracket(slot, &a.bracket, &a.node)),
       {p(&a.bracket), p(&a.node)}},
      {"dbdRecordFetch", CALL(dbdRecordFetch(slot, &a.buffer, 77, 0, &a.fieldList)),
       {p(&a.buffer), i(77), i(0), p(&a.fieldList)}},
      {"dbdKeyDelete", CALL(dbdKeyDelete(slot, &a.buffer, &a.key)), {p(&a.buffer), p(&a.key)}},
      {"dbdObjectCreate", CALL(dbdObjectCreate(slot, 1, 2, 3, &a.out1, &a.out2, 6)),
       {i(1), i(2), i(3), p(&a.out1), p(&a.out2), i(6)}},
      {"dbdKeyCreate", CALL(dbdKeyCreate(slot, &a.buffer, &a.key)), {p(&a.buffer), p(&a.key)}},
      {"dbdObjectDelete", CALL(dbdObjectDelete(slot, 4, 5)), {i(4), i(5)}},
      {"dbdStorageObjectCreate", CALL(dbdStorageObjectCreate(slot, 6, 7, &a.number)),
       {i(6), i(7), p(&a.number)}},
      {"dbdStorageObjectDelete", CALL(dbdStorageObjectDelete(slot, 8)), {i(8)}},
      {"dbdObjectUpdate", CALL(dbdObjectUpdate(slot, 1, 2, 3, 4)), {i(1), i(2), i(3), i(4)}},
      {"dbdObjectLock", CALL(dbdObjectLock(slot, &a.buffer, 4, "who")),
       {p(&a.buffer), i(4), t("who")}},
      {"dbdReleaseLocks", CALL(dbdReleaseLocks(slot, 17, a.entry)), {i(17), p(a.entry)}},
      {"dbdRecordCreateIfTemp", CALL(dbdRecordCreateIfTemp(slot, &a.buffer)), {p(&a.buffer)}},
      {"dbdDatabaseState", CALL(dbdDatabaseState(slot)), {Arg{}}},
      {"dbdObjectUnlock", CALL(dbdObjectUnlock(slot, &a.buffer, 9, 10)),
       {p(&a.buffer), i(9), i(10)}, 0},
      {"dbdMandatoryFields", CALL(dbdMandatoryFields(slot, &a.table)), {p(&a.table)}},
      {"dbdSetUserId", CALL(dbdSetUserId(slot, "u", "pw")), {t("u"), t("pw")}},
      {"dbdRecordWrite", CALL(dbdRecordWrite(slot, &a.buffer)), {p(&a.buffer)}},
      {"dbdRecordMessage", CALL(dbdRecordMessage(slot, "a", "b", "c", "d")),
       {t("a"), t("b"), t("c"), t("d")}},
      {"dbdUserName", CALL(dbdUserName(slot)), {}},
      {"dbdRecordCheckAvailable", CALL(dbdRecordCheckAvailable(slot, &a.buffer)),
       {p(&a.buffer)}},
      {"dbdRecordUpdate", CALL(dbdRecordUpdate(slot, &a.buffer)), {p(&a.buffer)}},
      {"dbdSequenceByName", CALL(dbdSequenceByName(slot, "seq", &a.cell, 1)),
       {i(1), t("seq"), Arg{}}},
      {"dbdSchemaStamp", CALL(dbdSchemaStamp(slot, &a.stamp)), {p(&a.stamp)}},
      {"dbdIndexFind", CALL(dbdIndexFind(slot, &a.table, "ix", &a.out)),
       {p(&a.table), t("ix"), p(&a.out)}},
      {"dbdPassThrough2", CALL(dbdPassThrough2(slot, &a.request)), {p(&a.request)}},
      {"dbdPassThrough3", CALL(dbdPassThrough3(slot, &a.request)), {p(&a.request)}},
      {"dbdPassThrough4", CALL(dbdPassThrough4(slot, &a.request)), {p(&a.request)}},
      {"dbdPassThrough5", CALL(dbdPassThrough5(slot, &a.request)), {p(&a.request)}},
      {"dbdRecordHasFields", CALL(dbdRecordHasFields(slot, a.list, &a.buffer)),
       {p(a.list), p(&a.buffer)}},
      {"dbdTransactionInfo", CALL(dbdTransactionInfo(slot, &a.transaction)), {Arg{}}, -1238,
       true},
      {"dbdClearPending", CALL_VOID(dbdClearPending(slot)), {}, 0},
      // A recording type named DEVEVOZA: the storage manager double gives
      // no number.
      {"dbdConnectionNumber", CALL(dbdConnectionNumber(slot)), {}, -1},
      {"dbdSpare59", CALL(dbdSpare59(slot)), {}},
      {"dbdSequenceTouch", CALL(dbdSequenceTouch(slot)), {}},
  };
  return table;
}

// A null result means the wrapper has no case. The loops below dereference the result without a
// check, so a new wrapper row needs a case here as well.
const WrapperCase* caseOf(const char* wrapper) {
  for (const WrapperCase& c : cases())
    if (std::strcmp(c.wrapper, wrapper) == 0) return &c;
  return nullptr;
}

// This is the value expected whenever no entry can be called, both for an unconnected slot and for
// an update refused on a read-only database. The default of 0 also stands for a null pointer,
// since value() turns pointers into integers.
int64_t noTypeValue(const DbWrapperRow& row) {
  switch (row.noType) {
    case DbNoType::kStop:
      return kDbStop;
    case DbNoType::kMinusOne:
      return -1;
    default:
      return 0;
  }
}

class WrapperTest : public DbAccessTest {
 protected:
  void SetUp() override {
    DbAccessTest::SetUp();
    ASSERT_EQ(connect("first"), 1);
    ASSERT_EQ(connect("readonly"), 2);
    // Slot 2 becomes read-only only after its connect, so slot 1 serves the passing cases and slot
    // 2 the refusals.
    dbSlotConnection(2)->readOnly = true;
    // A transaction must be open for the wrappers to have something to enlist a slot in.
    ASSERT_EQ(dbTransactionBegin(), 0);
    Recording::fallback = 5;
    a = Args{};
    // A current database the wrappers must leave as it is.
    dbPushCurrent(2);
    // Calls made by the connects and the begin are forgotten here, so that the tests count only
    // their own.
    dvzfake::reset();
  }
  void TearDown() override {
    // This undoes the push from SetUp and has to come before the base class takes its state down.
    dbPopCurrent();
    DbAccessTest::TearDown();
  }

  // The calls of the row's entry.
  static std::vector<dvzfake::Call> entryCallsOf(const DbWrapperRow& row) {
    // A negative entry number means the row has no entry in the type, so there are no calls to
    // look for.
    return row.slot < 0 ? std::vector<dvzfake::Call>{}
                        : dvzfake::calls_of(entryCall(dbTypeSlotName(row.slot)));
  }
};

TEST_F(WrapperTest, EveryRowHasACase) {
  for (const DbWrapperRow& row : dbWrapperRows()) EXPECT_NE(caseOf(row.wrapper), nullptr) << row.wrapper;
  // Together with the loop above, equal sizes also catch a case left over for a wrapper that is
  // gone and a wrapper listed twice.
  EXPECT_EQ(cases().size(), dbWrapperRows().size());
}

TEST_F(WrapperTest, ConnectedSlotReachesTheEntryWithItsArguments) {
  for (const DbWrapperRow& row : dbWrapperRows()) {
    SCOPED_TRACE(row.wrapper);
    const WrapperCase& c = *caseOf(row.wrapper);
    DbSlot* slot = dbSlotAt(1);
    // Writing the flags afresh clears kSlotUpdated, which an updating row before this one has set.
    slot->flags = kSlotInUse;
    // Such a wrapper would answer 0 without reaching its entry. The slot is enlisted before the
    // reset below, so the begin this causes is not counted.
    if (c.onlyEnlisted) dbSelectEnlist(1, 1);
    dvzfake::reset();
    const DbCurrentDb before = dbCurrent();
    const int64_t result = c.call(1);

    EXPECT_TRUE(sameCurrent(dbCurrent(), before));
    EXPECT_EQ(dbctxCurrent(), before.connection);
    EXPECT_TRUE(messages().empty());
    if (row.slot >= 0) {
      const auto calls = entryCallsOf(row);
      ASSERT_EQ(calls.size(), 1u);
      // The entry gets one argument more than the row lists, namely the database number in front.
      ASSERT_EQ(calls[0].args.size(), c.args.size() + 1);
      EXPECT_EQ(calls[0].args[0], i(1));  // made current for the call
      for (size_t k = 0; k < c.args.size(); ++k) {
        if (c.args[k]) {
          EXPECT_EQ(calls[0].args[k + 1], *c.args[k]) << "argument " << k;
        }
      }
    }
    if (row.noType != DbNoType::kNull) {
      EXPECT_EQ(result, c.connectedResult);
    }
    // Enlisted in the open transaction exactly when the row asks.
    const bool enlist = c.onlyEnlisted || dbRowEnlist(row, 0) == 1;
    EXPECT_EQ(dbSlotEnlisted(1), enlist);
    // Bit 0 of the mode marks an update. It has to leave kSlotUpdated on the slot, and it is the
    // same bit that leads to refusal on a read-only database.
    EXPECT_EQ((slot->flags & kSlotUpdated) != 0, (dbRowMode(row, 0) & 1) != 0);
    if (enlist && !c.onlyEnlisted) {
      // The transaction must begin on slot 1 before the row's own entry runs, or the entry would
      // work outside it.
      EXPECT_EQ(entryCalls().front(), "transactionBegin@1");
    }
    // Ending and reopening the transaction takes slot 1 out of it, so the next row's enlistment is
    // judged from a clean start.
    dbdTransactionEnd(1, 0);
    dbTransactionBegin();
  }
}

TEST_F(WrapperTest, ReadOnlyDatabaseRefusesUpdatesAndIsNeverEnlisted) {
  for (const DbWrapperRow& row : dbWrapperRows()) {
    SCOPED_TRACE(row.wrapper);
    const WrapperCase& c = *caseOf(row.wrapper);
    // Slot 2 is never enlisted here, so this wrapper would answer 0 before it looked at the
    // database at all.
    if (c.onlyEnlisted) continue;
    dbSlotAt(2)->flags = kSlotInUse;
    // A refusal raises kCondSoftInterrupt, and without this the bit from an earlier row could
    // satisfy the check for a later one.
    ConditionWord = 0;
    dvzfake::reset();
    const DbCurrentDb before = dbCurrent();
    const int64_t result = c.call(2);
    EXPECT_TRUE(sameCurrent(dbCurrent(), before));
    EXPECT_FALSE(dbSlotEnlisted(2));
    if (dbRowMode(row, 0) & 1) {
      EXPECT_EQ(result, noTypeValue(row));
      EXPECT_EQ(messages(), std::vector<int64_t>{kMsgUpdateRefused});
      EXPECT_TRUE(ConditionWord & kCondSoftInterrupt);
      EXPECT_TRUE(entryCallsOf(row).empty());
    } else {
      // A row that does not update passes on the read-only database as usual, with no message and
      // one call of its entry.
      EXPECT_TRUE(messages().empty());
      if (row.slot >= 0) {
        EXPECT_EQ(entryCallsOf(row).size(), 1u);
      }
    }
  }
}

TEST_F(WrapperTest, UnconnectedSlotGivesTheValueWithoutAType) {
  for (const DbWrapperRow& row : dbWrapperRows()) {
    SCOPED_TRACE(row.wrapper);
    const WrapperCase& c = *caseOf(row.wrapper);
    // Only slots 1 and 2 were connected. Slot 3 comes right after them, 40 lies far beyond and -2
    // is negative, and all three must be answered alike and without reaching an entry.
    for (int slot : {3, 40, -2}) {
      dvzfake::reset();
      const DbCurrentDb before = dbCurrent();
      const int64_t result = c.call(slot);
      EXPECT_TRUE(sameCurrent(dbCurrent(), before));
      EXPECT_TRUE(entryCalls().empty());
      if (c.onlyEnlisted) {
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(messages().empty());
      } else {
        EXPECT_EQ(result, noTypeValue(row));
        EXPECT_EQ(messages(), std::vector<int64_t>{kMsgSlotNotConnected});
      }
    }
  }
}

// The status bits change what the row asks for. With kBufferUpdate a record create goes from mode
// 3 to mode 2, losing the update bit, and no longer enlists. With kBufferEnlist
// dbdRecordCreateIfTemp drops both.
TEST_F(WrapperTest, BufferStatusChoosesEnlistmentAndMode) {
  struct Case {
    const char* wrapper;
    uint8_t status;
    int enlist, mode;
  } table[] = {
      {"dbdRecordCreate", 0, 1, 3},
      {"dbdRecordCreate", kBufferUpdate, 0, 2},
      {"dbdRecordCheckAvailable", kBufferUpdate, 0, 2},
      {"dbdRecordCheckAvailable", 0, 1, 2},
      {"dbdRecordCreateIfTemp", 0, 1, 1},
      {"dbdRecordCreateIfTemp", kBufferEnlist, 0, 0},
  };
  for (const Case& c : table) {
    const DbWrapperRow* row = dbWrapperRow(c.wrapper);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(dbRowEnlist(*row, c.status), c.enlist) << c.wrapper << int{c.status};
    EXPECT_EQ(dbRowMode(*row, c.status), c.mode) << c.wrapper << int{c.status};
  }
  // With the update bit a record create on the read-only database passes.
  a.buffer.status = kBufferUpdate;
  // Mode 2 has bit 0 clear, so the entry is reached and its 5 comes back. With status 0 the mode
  // is 3 and the same call is refused.
  EXPECT_EQ(dbdRecordCreate(2, &a.buffer), 5);
  a.buffer.status = 0;
  EXPECT_EQ(dbdRecordCreate(2, &a.buffer), kDbStop);
}

TEST_F(WrapperTest, BlockedDispatchAnswersBeforeSelecting) {
  // The reset blocks these calls until a flush. dbdFlushPending itself gets through and lifts the
  // block, which is why the last dbdSetUserId reaches its entry again.
  dbResetAll();
  dvzfake::reset();
  EXPECT_EQ(dbdReleaseLocks(1, 17, a.entry), 0);
  EXPECT_EQ(dbdSetUserId(1, "u", "p"), 0);
  EXPECT_EQ(dbdDatabaseState(1), 0);
  // The blocked answer is particular to each call: some report 0, as if done, and others kDbStop.
  // Callers must not take 0 here as proof that the entry ran.
  EXPECT_EQ(dbdMandatoryFields(1, &a.table), kDbStop);
  dbtypeSequenceCacheHook(RecordingTypes::devevoza.get(), &a.table);
  EXPECT_EQ(dbtypeUseIndexHook(RecordingTypes::devevoza.get(), &a.table), kDbStop);
  EXPECT_EQ(dbtypeFieldsRenumber("DEVEVOZA", &a.table), kDbStop);
  EXPECT_TRUE(entryCalls().empty());
  EXPECT_EQ(dbdFlushPending(1), 5);
  EXPECT_EQ(dbdSetUserId(1, "u", "p"), 5);
}

TEST_F(WrapperTest, CursorDeleteForgetsTheCallersCursorInEveryCase) {
  // Slot 1 is connected and slot 3 is not. The cursor becomes -1 either way, so the caller cannot
  // go on using a stale number.
  for (int slot : {1, 3}) {
    a.cursor = 42;
    dbdCursorDelete(slot, &a.cursor);
    EXPECT_EQ(a.cursor, -1) << slot;
  }
}

TEST_F(WrapperTest, FieldListIsHiddenForWholeRecordFinds) {
  // The list is hidden for lock mode 0x10, and for mode 2 once the FieldListDisable option is set.
  // Modes 4 and 2 without the option show it.
  struct Case {
    uint32_t lockMode;
    bool flDisable;
    bool hidden;
  } table[] = {{0x10, false, true}, {4, false, false}, {2, false, false}, {2, true, true}};
  int list = 0;
  for (const Case& c : table) {
    dvzfake::reset();
    if (c.flDisable) drargsSet(StartupKey::FieldListDisable, "");
    // The find carries 0x100 on top of the mode while the fetch below gets the bare mode. Both
    // must decide alike, so the extra bit may not count.
    a.find = DbFindRequest{c.lockMode | 0x100, {&list, &list}, nullptr};
    a.fieldList = &list;
    // The entry sees the list hidden or not; the caller gets it back.
    dvzfake::script_action("entry.recordFind", [&] {
      EXPECT_EQ(a.find.fieldList[0] == nullptr, c.hidden) << c.lockMode;
    });
    dvzfake::script_action("entry.recordFetch", [&] {
      EXPECT_EQ(a.fieldList == nullptr, c.hidden) << c.lockMode;
    });
    dbdRecordFind(1, &a.find);
    dbdRecordFetch(1, &a.buffer, 1, static_cast<int>(c.lockMode), &a.fieldList);
    EXPECT_EQ(a.find.fieldList[0], &list);
    EXPECT_EQ(a.fieldList, &list);
    // The options outlive this case and the test, so the setting is taken out again.
    drargs().others.erase(startupKeyRow(StartupKey::FieldListDisable).name);
  }
}

TEST_F(WrapperTest, BracketNodeTakesTheResultAndOneSerial) {
  int keys = 0, otherKeys = 0;
  // The bracket owns the list at &keys and has serial 900. A node with the same address takes over
  // 900, while one with a different list gets a new serial that is neither 900 nor 0.
  a.bracket = DbBracket{&keys, 900};
  a.node = DbBracketNode{0, &keys, 0};
  EXPECT_EQ(dbdBuildBracket(1, &a.bracket, &a.node), 5);
  EXPECT_EQ(a.node.result, 5);
  EXPECT_EQ(a.node.serial, 900u);  // the bracket's own list
  a.node = DbBracketNode{0, &otherKeys, 0};
  dbdBuildBracket(1, &a.bracket, &a.node);
  EXPECT_NE(a.node.serial, 0u);
  EXPECT_NE(a.node.serial, 900u);
}

TEST_F(WrapperTest, SequenceValuesReachTheCell) {
  // The entry answers 0 and leaves its value: the cell holds an integer.
  Recording::results[{"sequenceByName", 1}] = 0;
  EXPECT_EQ(dbdSequenceByName(1, "seq", &a.cell, 2), 0);
  EXPECT_EQ(a.cell.type, kTypeInteger);
  EXPECT_EQ(a.cell.flags & kCellUnknown, 0);
  // A status other than 0 means there is no value: it is returned as it is and the cell is marked
  // unknown.
  Recording::results[{"sequenceByName", 1}] = 3;
  EXPECT_EQ(dbdSequenceByName(1, "seq", &a.cell, 1), 3);
  EXPECT_NE(a.cell.flags & kCellUnknown, 0);
  // Next and set values on a no-update database are refused.
  userOf(1).noUpdate = 1;
  dvzfake::reset();
  EXPECT_EQ(dbdSequenceByName(1, "seq", &a.cell, 3), kDbStop);
  EXPECT_EQ(dbdSequenceTouch(1), kDbStop);
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgNoUpdateSequence, kMsgNoUpdateSequence}));
  EXPECT_TRUE(entryCalls().empty());
  EXPECT_EQ(dbdSequenceByName(1, "seq", &a.cell, 1), 3);
  // For 9 the answer is 0, not the 3 the entry is set to give.
  EXPECT_EQ(dbdSequenceByName(1, "seq", &a.cell, 9), 0);
}

TEST_F(WrapperTest, TransactionInfoIsAskedOncePerEnlistment) {
  // The slot has to be enlisted first, because otherwise the wrapper answers 0 without asking the
  // entry.
  dbSelectEnlist(1, 1);
  Recording::results[{"transactionInfo", 1}] = 0;
  dvzfake::reset();
  EXPECT_EQ(dbdTransactionInfo(1, &a.transaction), 0);
  // The recording entry leaves the record as it was: -1 asks again.
  EXPECT_EQ(dvzfake::calls_of("entry.transactionInfo").size(), 1u);
  // The entry's own status is not handed on: 7 reaches the caller as kDbTooOld.
  Recording::results[{"transactionInfo", 1}] = 7;
  EXPECT_EQ(dbdTransactionInfo(1, &a.transaction), kDbTooOld);
}

TEST_F(WrapperTest, TypeCallsReachTheTypeWithoutSelecting) {
  DbTypeRecord* type = RecordingTypes::devevoza.get();
  const DbCurrentDb before = dbCurrent();
  uint16_t flags = 0;
  uint8_t wire[2];
  EXPECT_EQ(dbtypeQueryPrepare(type, &a.table), 5);
  EXPECT_EQ(dbtypeCursorFlags(type, &a.table, &flags), 5);
  EXPECT_EQ(dbtypeFieldsRenumber("devevoza", &a.table), 5);
  // These hooks do not simply pass on what the entry returns. The entry answers 5 here and the
  // caller sees 0, and the same holds for dbtypeCallPost below, although kDbStop does come through
  // it.
  EXPECT_EQ(dbtypeUseIndexHook(type, &a.table), 0);
  EXPECT_EQ(dbdIndexUsable(type, &a.table), 5);
  EXPECT_EQ(dbtypeCallPost(type, &a.table), 0);
  EXPECT_EQ(dbtypeShortToWire(type, wire, 2), 5);
  EXPECT_TRUE(sameCurrent(dbCurrent(), before));
  // The number after each name is the slot that was current during the call. It is 2, pushed in
  // SetUp, which shows that the type calls select nothing.
  EXPECT_EQ(entryCalls(), (std::vector<std::string>{"queryPrepare@2", "cursorFlags@2",
                                                    "fieldsRenumber@2", "useIndexHook@2",
                                                    "indexUsable@2", "callPost@2",
                                                    "shortToWire@2"}));
  // The result is filed under -1 instead of slot 2, where the call runs, and still applies to it.
  Recording::results[{"callPost", -1}] = kDbStop;
  EXPECT_EQ(dbtypeCallPost(type, &a.table), kDbStop);
  dvzfake::reset();
  EXPECT_EQ(dbtypeFieldsRenumber("nosuch", &a.table), kDbUnknownType);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgUnknownDbType});
  EXPECT_EQ(dbtypeNameQuote("nosuch", "a", "b"), nullptr);
  EXPECT_STREQ(dbtypeNameQuote("DEVEVOZA", "a", nullptr), " ");
}

TEST_F(WrapperTest, UnselectedSlotCallsLeaveTheCurrentDatabase) {
  const DbCurrentDb before = dbCurrent();
  int out = 0;
  // Slot 1 is used only to find the type. The entries run with slot 2 still current, as the list
  // below shows, so they cannot rely on the current database being the one asked for.
  EXPECT_EQ(dbdFieldGet(1, &a.buffer, 2, &a.cell), 5);
  EXPECT_EQ(dbdBufferAlloc(1, &a.buffer, 1), 5);
  EXPECT_EQ(dbdRecordHook(1, &a.buffer), 5);
  EXPECT_EQ(dbdFieldToHost(1, nullptr, nullptr, 4, 4), 5);
  EXPECT_EQ(value(dbdRecordBody(1, nullptr, &out)), 5);
  EXPECT_EQ(entryCalls(), (std::vector<std::string>{"fieldGet@2", "bufferAlloc@2",
                                                    "recordHook@2", "fieldToHost@2",
                                                    "recordBody@2"}));
  EXPECT_TRUE(sameCurrent(dbCurrent(), before));
  // A type without the entry answers the defaults.
  dbSetEntry<kTypeRecordHook>(RecordingTypes::devevoza.get(), nullptr);
  dbSetEntry<kTypeFieldToHost>(RecordingTypes::devevoza.get(), nullptr);
  EXPECT_EQ(dbdRecordHook(1, &a.buffer), 0);
  EXPECT_EQ(dbdFieldToHost(1, nullptr, nullptr, 4, 4), 4);
  dvzfake::reset();
  EXPECT_EQ(dbdFieldGet(5, &a.buffer, 2, &a.cell), kDbStop);
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgSlotNotConnected});
}

TEST_F(WrapperTest, LogLineGoesToEveryDatabaseAndOneTakerIsEnough) {
  struct Case {
    int64_t first, second, expected;
  } table[] = {{0, -1, 0}, {-1, 0, 0}, {-1, -1, -1}};
  // One database taking the line is enough for 0, and only two failures give -1. The line still
  // goes to slot 2 after slot 1 has taken it.
  for (const Case& c : table) {
    Recording::results[{"logWrite", 1}] = c.first;
    Recording::results[{"logWrite", 2}] = c.second;
    dvzfake::reset();
    EXPECT_EQ(dbdLogWrite("line", 3), c.expected);
    // The session's own slot is not written to.
    EXPECT_EQ(entryCalls(), (std::vector<std::string>{"logWrite@1", "logWrite@2"}));
  }
  dbExitAllTypes(0);
  EXPECT_EQ(dbdLogWrite("line", 3), -1);  // the slots are no longer ready
}

TEST_F(WrapperTest, TimeComesFromTheLocalClock) {
  ProcessHooks hooks{};
  // The clock is fixed at 365 days after the epoch. The expected fields come from localtime_r on
  // the same moment, so the test holds in any time zone.
  hooks.clockSeconds = [] { return int64_t{86400 * 365}; };
  rtSetHooks(hooks);
  int16_t out[6] = {};
  EXPECT_EQ(dbdGetTime(out), 0);
  const std::time_t when = 86400 * 365;
  std::tm local{};
  localtime_r(&when, &local);
  // The array follows the order of std::tm, with seconds at 0, the day of the month at 3 and the
  // years since 1900 at 5.
  EXPECT_EQ(out[0], local.tm_sec);
  EXPECT_EQ(out[3], local.tm_mday);
  EXPECT_EQ(out[5], local.tm_year);
  // The hooks are shared by the process, so the fixed clock must not stay behind for later tests.
  rtResetHooks();
}

TEST_F(WrapperTest, TransactionSerialSkipsZero) {
  EXPECT_EQ(dbNextTransactionSerial(), 1u);
  // The step after UINT32_MAX wraps to 0, which is passed over, so the next serial is 1 again.
  dbaccess::layer().serial = UINT32_MAX;
  EXPECT_EQ(dbNextTransactionSerial(), 1u);
}

}  // namespace
}  // namespace dvztest

namespace dvztest {
namespace {

TEST_F(WrapperTest, NoticeSkipsCutOffDatabasesAndCountsAnswers) {
  Recording::results[{"eventNotify", 1}] = 0;
  Recording::results[{"eventNotify", 2}] = 3;
  // An answer of 0 is counted and the 3 from slot 2 is not, which makes 1. Once slot 2 is
  // disconnecting it is not asked at all, and the count stays the same.
  EXPECT_EQ(dbNotifyAll(9), 1);
  EXPECT_EQ(entryCalls(), (std::vector<std::string>{"eventNotify@1", "eventNotify@2"}));
  dbSlotAt(2)->flags |= kSlotDisconnecting;
  dvzfake::reset();
  EXPECT_EQ(dbNotifyAll(9), 1);
  EXPECT_EQ(entryCalls(), std::vector<std::string>{"eventNotify@1"});
}

TEST_F(WrapperTest, SpareStepReachesTheEnlistedUpdatableDatabases) {
  dbSelectEnlist(1, 1);
  dvzfake::reset();
  // Only slot 1 was enlisted. Slot 2 is connected too, but it is read-only and outside the
  // transaction, so its entry must not be called.
  dbTransactionSpare82All(0);
  EXPECT_EQ(dbTransactionStateByte(), 2);
  EXPECT_EQ(entryCalls(), std::vector<std::string>{"spare82@1"});
}

TEST_F(WrapperTest, RawRecordReadGivesTheLengthOrTheStatus) {
  uint8_t buffer[16];
  EXPECT_EQ(dbdRecordGetRaw(1, 7, buffer, sizeof buffer), 0);
  // A negative status from the storage manager comes back unchanged in place of a length, so
  // callers have to check the sign before using the result.
  dvzfake::script("dsmRecordGet", -1215, 1);
  EXPECT_EQ(dbdRecordGetRaw(1, 7, buffer, sizeof buffer), -1215);
  EXPECT_EQ(dbdRecordGetRaw(4, 7, buffer, sizeof buffer), kDbStop);
}

TEST_F(WrapperTest, TimeSourceIsLocalOrAConnectedDatabase) {
  EXPECT_STREQ(dbGetTimeSource(nullptr), "LOCAL");
  EXPECT_EQ(dbSetTimeSource("nosuch"), kDbReconnectClash);
  dbSlotConnection(1)->remote = true;
  // Version 43 of a remote connection is refused as a time source and 44 is accepted, so the limit
  // lies exactly between them.
  dbSlotConnection(1)->protocolVersion = 43;
  EXPECT_EQ(dbSetTimeSource("first"), kDbTooOld);
  dbSlotConnection(1)->protocolVersion = 44;
  // The name is matched without regard to case, and the source is then reported under the
  // connection's own spelling, "first".
  EXPECT_EQ(dbSetTimeSource("FIRST"), 0);
  const char* name = nullptr;
  EXPECT_STREQ(dbGetTimeSource(&name), "first");
  dbdDisconnect(1);  // the time source becomes local again
  EXPECT_STREQ(dbGetTimeSource(nullptr), "LOCAL");
}

}  // namespace
}  // namespace dvztest
