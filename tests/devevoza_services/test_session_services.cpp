// The interpreter's session services: the statement table after start-up,
// the SQLSTATE rules, the condition check and reset, RETURN-VALUE.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "devevoza/runtime/interpreter.h"
#include "devevoza/session/msg_groups.h"
#include "devevoza/session/session_services.h"
#include "devevoza/support/number_text.h"
#include "devevoza/support/pool.h"
#include "services_fixture.h"

namespace {

using dvztest::ServicesTest;

class SessionStart : public ServicesTest {
 protected:
  // The pool is a member of the test object, so what start-up took from it is given back while the
  // object still exists.
  void TearDown() override {
    poolReset(&pool);
    ServicesTest::TearDown();
  }
  Pool pool{};
  // Brings up the session and then adds the one row that the built-in table does not hold, code
  // 127. A failed ASSERT here leaves only this method; the calling test carries on.
  void start() {
    ASSERT_EQ(rnSessionStart(&pool), 0);
    // Static, so the row stays in place after this method returns.
    static const StatementHandlerRow kEsqlRow{esqlStatementHandler, kEsqlStatementCode};
    rnSetFunctionEntries(&kEsqlRow, 1);
    // Drops the calls recorded during start-up, so that tests see only what they cause themselves.
    dvzfake::reset();
  }
  // The name of the double a statement code runs.
  std::string runs(int code) {
    dvzfake::reset();
    // Calls the table entry directly with a null argument. The first recorded name identifies the
    // handler, and an empty answer means that no double was reached.
    rnStatementTable->handlers[code](nullptr);
    auto names = dvzfake::call_names();
    return names.empty() ? "" : names.front();
  }
};

// One code for each kind of entry: 127 was added by start, 3 has no row and falls to the default,
// 38 has a row that refuses the statement, and 148 reaches an ordinary handler.
TEST_F(SessionStart, CodesDispatchToTheirHandlers) {
  start();
  EXPECT_EQ(runs(127), "esqlStatementHandler");
  EXPECT_EQ(runs(3), "rnBadStatement");
  EXPECT_EQ(runs(38), "rnUnsupportedStatement");
  EXPECT_EQ(runs(148), "statement");
}

TEST_F(SessionStart, BuiltInRowsFillExactlyTheirCodesAndSharedRowsHoldOneHandler) {
  start();
  // Starts with 127 because that row comes from start and not from rnBuiltinStatements. A total of
  // 72 therefore means 71 different built-in codes.
  std::set<int> filled{127};
  for (const StatementHandlerRow& row : rnBuiltinStatements) filled.insert(row.code);
  ASSERT_EQ(filled.size(), 72u);
  // Checks both directions: a listed code must not have the default handler, and a code without a
  // row must have it.
  for (int code = 0; code < kStatementCodes; ++code)
    EXPECT_EQ(rnStatementTable->handlers[code] != rnBadStatement, filled.count(code) == 1) << code;
  auto handler = [](int code) { return rnStatementTable->handlers[code]; };
  EXPECT_EQ(handler(51), handler(52));
  EXPECT_EQ(handler(51), handler(53));
  EXPECT_NE(handler(51), handler(50));
  EXPECT_NE(handler(51), handler(55));
}

TEST_F(SessionStart, ReturnValueStartsUnknownWithRoomFor200) {
  // A leftover count from an earlier session, to show that start-up sets it back to 0.
  rtSession->returnValueCount = 7;
  start();
  ASSERT_NE(rtSession->returnValue, nullptr);
  EXPECT_EQ(rtSession->returnValue->capacity, 200);
  EXPECT_EQ(rtSession->returnValue->flags, kReturnValueUnknown);
  EXPECT_EQ(rtSession->returnValue->length, 0);
  EXPECT_EQ(rtSession->returnValueCount, 0);
}

TEST_F(SessionStart, RefusedStartEndsThroughDrexit) {
  // An answer of 1 from this check refuses the start. The fixture makes drexit throw
  // RuntimeUnwind{-2}, so the -2 below proves that control left rnSessionStart that way.
  dvzfake::script("uiStartCheck1", 1);
  EXPECT_EQ(dvztest::unwind_status([&] { rnSessionStart(&pool); }), -2);
  auto exits = dvzfake::calls_of("drexit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].args, (std::vector<dvzfake::Value>{int64_t{8}, int64_t{2}}));
}

// A RETURN-VALUE text of exactly the capacity does not fit with its NUL:
// the setter asks for a new buffer of length + 1 and the text fits there.
TEST_F(SessionStart, ReturnValueOfExactlyTheCapacityGetsANewBuffer) {
  start();
  ReturnValueBuffer* old = rtSession->returnValue;
  // With a capacity of 200 this text needs 201 bytes including its NUL, one more than the old
  // buffer has.
  std::string text(old->capacity, 'r');
  rnAllocWorkArea(static_cast<int>(text.size()) + 1);
  ReturnValueBuffer* grown = rtSession->returnValue;
  EXPECT_EQ(grown->capacity, text.size() + 1);
  EXPECT_EQ(grown->flags, 0);
  std::memcpy(grown->text(), text.c_str(), text.size() + 1);  // all its room
  EXPECT_EQ(std::string(grown->text()), text);
}

// ---- SQLSTATE ------------------------------------------------------------------

struct StateCase {
  // The text in the area before the call; the loop copies it with its NUL, so it must be five
  // characters long.
  const char* stored;
  const char* code;
  int mode;
  uint32_t layer;  // embedded-SQL mode bits
  const char* expected;
};

class SqlState : public ServicesTest {};

// In mode 1 a state already stored is kept, including 02000 and 01004, and only UNSET and 00000
// give way. Mode 2 overwrites whatever is there. While a statement is being prepared 42000 is
// stored as 37000, unless the kEsqlModeExistsStates bit is set too.
TEST_F(SqlState, StoresAccordingToModeAndKeepsFailures) {
  const StateCase cases[] = {
      {"42000", "23000", 1, 0, "42000"},
      {"02000", "23000", 1, 0, "02000"},
      {"01004", "23000", 1, 0, "01004"},
      {"UNSET", "23000", 1, 0, "23000"},
      {"00000", "23000", 1, 0, "23000"},
      {"42000", "23000", 2, 0, "23000"},
      {"UNSET", "42000", 2, kEsqlModePreparing, "37000"},
      {"UNSET", "42000", 1, kEsqlModePreparing | kEsqlModeExistsStates, "42000"},
      {"UNSET", "42000", 1, 0, "42000"},
  };
  for (const StateCase& c : cases) {
    // Five characters and the NUL, exactly the size of a state.
    char area[6];
    std::memcpy(area, c.stored, 6);
    rtSession->sqlState = area;
    esqlModeWord.store(c.layer);
    sqlSetState(sqlStateToCode(c.code), c.mode);
    EXPECT_STREQ(area, c.expected) << c.stored << " " << c.code << " mode " << c.mode;
  }
}

TEST_F(SqlState, NothingHappensWithoutAnArea) {
  rtSession->sqlState = nullptr;
  sqlSetState(kSqlStateUnset, kSqlStateForce);  // no area: nothing to write
  EXPECT_EQ(sqlStateToCode("42000"), kSqlState42000);
  EXPECT_EQ(sqlStateToCode("37000"), kSqlState37000);
  EXPECT_EQ(sqlStateToCode("UNSET"), kSqlStateUnset);
}

// The area is longer than a state needs, so a write beyond its sixth byte would change the marker
// x and not unrelated memory.
TEST_F(SqlState, ACodePastFiveDigitsNeverWritesPastTheArea) {
  char area[8] = "UNSET";
  area[6] = 'x';
  rtSession->sqlState = area;
  // The value would be 100000 in base 36, one digit too long. The area receives the five-character
  // state 55000 instead.
  sqlSetState(60466176, kSqlStateForce);  // 36^5: six base-36 digits
  EXPECT_STREQ(area, "55000");
  EXPECT_EQ(area[6], 'x');
}

// ---- Conditions ------------------------------------------------------------------

struct CheckCase {
  uint16_t bits;
  int16_t result;
  bool resetAll;  // the databases' stop reset ran
};

class Conditions : public ServicesTest {};

// The soft interrupt wins over both other bits and gives a stop. An interrupt gives a leave and
// resets the databases, but not when the soft interrupt is set with it. Every check empties the
// whole word, including the bits that lost.
TEST_F(Conditions, PendingBitsBecomeTheConditionCode) {
  const CheckCase cases[] = {
      {kCondSoftInterrupt | kCondInterrupt, kCondStop, false},
      {kCondInterrupt, kCondLeave, true},
      {kCondErrorMark, kCondError, false},
      {kCondErrorMark | kCondSoftInterrupt, kCondStop, false},
  };
  for (const CheckCase& c : cases) {
    dvzfake::reset();
    // The code from the last case has to go, because a check with nothing pending would return it.
    // The record keeps its address, so rnConditionCurrent still points to it.
    condition = ConditionRecord{};
    ConditionWord.store(c.bits);
    EXPECT_EQ(rnCheckConditions(), c.result) << c.bits;
    EXPECT_EQ(condition.status, c.result) << c.bits;
    EXPECT_EQ(ConditionWord.load(), 0) << c.bits;
    EXPECT_EQ(dvzfake::calls_of("dbResetAll").size(), c.resetAll ? 1u : 0u) << c.bits;
  }
}

TEST_F(Conditions, InterruptAimsALeaveAtTheOutermostBlock) {
  // Targets of -1 mean that no block is aimed at. The interrupt changes both to 0, the outermost
  // block, and overwrites the 5 stored as the session error.
  condition.actionTarget = condition.undoTarget = -1;
  rtSession->sessionError = 5;
  ConditionWord.store(kCondInterrupt);
  EXPECT_EQ(rnCheckConditions(), kCondLeave);
  EXPECT_EQ(condition.code, kCondLeave);
  EXPECT_EQ(condition.actionTarget, 0);
  EXPECT_EQ(condition.undoTarget, 0);
  EXPECT_EQ(rtSession->errorStatus, -20);
  EXPECT_EQ(rtSession->sessionError, -1);
}

// The stored status comes back unchanged and no other routine is called, so a check without
// pending bits has no side effects.
TEST_F(Conditions, NothingPendingReturnsTheStoredCode) {
  condition.status = -2222;
  EXPECT_EQ(rnCheckConditions(), -2222);
  EXPECT_TRUE(dvzfake::calls().empty());
}

// An interrupt must survive the reset between statements, or it would be lost before the next
// check could turn it into a leave. The error mark and the soft interrupt are dropped.
TEST_F(Conditions, StatementResetKeepsOnlyTheInterruptBit) {
  condition = ConditionRecord{nullptr, nullptr, kCondLeave, 3, 4, 0, 0, 0, kCondError, nullptr, 0, -7};
  rtSession->errorStatus = -20;
  ConditionWord.store(kCondInterrupt | kCondErrorMark | kCondSoftInterrupt);
  rnResetConditions(0);
  EXPECT_EQ(condition.code, 0);
  EXPECT_EQ(condition.status, 0);
  EXPECT_EQ(condition.errorMark, 0);
  EXPECT_EQ(condition.actionTarget, -1);
  EXPECT_EQ(condition.undoTarget, -1);
  EXPECT_EQ(rtSession->errorStatus, 0);
  EXPECT_EQ(ConditionWord.load(), kCondInterrupt);
}

// Unlike the reset after a statement, this one also discards message groups: the old ERROR-STATUS
// group gives way to an empty one, and the group left open is closed. The databases are reset as
// well.
TEST_F(Conditions, RequestResetStartsAFreshErrorStatusGroup) {
  MsgGroup* stale = msgGroupNew();
  msgGroupAddLine("old", 3, 1, 0);
  msgGroupPopTo(true, stale);
  msgGroupNew();  // an open group of the earlier request
  ConditionWord.store(kCondSoftInterrupt);
  condition.flags = kCondRecordMarked;
  rnResetConditions(kResetRequest);
  auto* fresh = static_cast<MsgGroup*>(rtSession->errorStatusGroup);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->lineCount, 0);
  EXPECT_EQ(fresh->errorWord, 0);
  EXPECT_EQ(rtSession->messageGroup, nullptr);
  EXPECT_EQ(dvzfake::calls_of("dbResetAll").size(), 1u);
  EXPECT_EQ(ConditionWord.load(), 0);
  EXPECT_EQ(condition.flags, 0);
  EXPECT_EQ(condition.actionTarget, -1);
  // Marking works again after the reset, since the flag was cleared and not locked.
  rnMarkCondition();
  EXPECT_EQ(condition.flags, kCondRecordMarked);
}

// Without a request the call does nothing at all. With one, the message has to come before drexit,
// which does not return.
TEST_F(Conditions, ShutdownRequestEndsTheSessionBeforeTheStatement) {
  rnAbortIfShutdown();
  EXPECT_TRUE(dvzfake::calls().empty());
  rtSession->shutdownRequest = 1;
  EXPECT_EQ(dvztest::unwind_status([] { rnAbortIfShutdown(); }), -2);
  EXPECT_EQ(dvzfake::call_names(), (std::vector<std::string>{"msgn", "drexit"}));
}

// ---- Initial texts -------------------------------------------------------------

struct InitialCase {
  InitialTextEntry entry;
  bool check;
  const char* inPlace;  // the text written in place, or null when the field is replaced
};

class InitialTexts : public ServicesTest {};

// A text is written in place when its length equals the entry's, or when the length is not
// checked. The text abc has 3 characters, so an entry with length 5 is written in place with check
// off, and sent to a field search with check on. The row ending in two zeros writes an empty text
// although rcTextPtr would answer abc.
TEST_F(InitialTexts, WrittenInPlaceUnlessTheCheckedLengthDiffers) {
  const InitialCase cases[] = {
      {{3, 0, 7, 3}, true, "abc"},
      {{3, 2, 7, 3}, true, "abc"},
      {{3, 0, 7, 5}, false, "abc"},
      {{4, 0, 0, 0}, true, ""},
      {{3, 0, 7, 5}, true, nullptr},
  };
  for (const InitialCase& c : cases) {
    dvzfake::reset();
    dvzfake::script_text("rcTextPtr", "abc");
    picb record{};
    int length = 40;
    rnInitSharedEntries(&record, &c.entry, 1, c.check, &length);
    auto writes = dvzfake::calls_of("recFieldWriteInPlace");
    auto finds = dvzfake::calls_of("recFieldFind");
    std::string label = std::to_string(c.entry.field) + "/" + std::to_string(c.entry.length);
    if (c.inPlace) {
      ASSERT_EQ(writes.size(), 1u) << label;
      EXPECT_EQ(writes[0].args[1], dvzfake::Value{std::string(c.inPlace)}) << label;
      // The length passed on is that of the text and not of the entry: the unchecked entry says 5,
      // but 3 is written.
      EXPECT_EQ(writes[0].args[2], dvzfake::Value{int64_t(std::strlen(c.inPlace))}) << label;
      EXPECT_EQ(writes[0].args[3], dvzfake::Value{int64_t{c.entry.field}}) << label;
      EXPECT_EQ(writes[0].args[4], dvzfake::Value{int64_t{c.entry.element}}) << label;
      EXPECT_TRUE(finds.empty()) << label;
    } else {
      EXPECT_TRUE(writes.empty()) << label;
      EXPECT_EQ(finds.size(), 1u) << label;  // the field is looked for; the double has none
      // The caller's record length must not change when no field was found to replace.
      EXPECT_EQ(length, 40) << label;
    }
  }
}

}  // namespace
