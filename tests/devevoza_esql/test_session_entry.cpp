// The entry protocol of the embedded-SQL operations over the embedded-SQL
// double's session record: the states a call meets, the pointers and busy
// mark put back on every way out, the messages of one operation, the
// application name, the end of a transaction, the interrupt check and the
// disconnect.
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/esql/message_queue.h"
#include "devevoza/esql/session_entry.h"
#include "devevoza/esql/sqlcode.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/pool.h"
#include "esql_fixture.h"

namespace {

class SessionEntry : public dvztest::EsqlTest {
 protected:
  void SetUp() override {
    EsqlTest::SetUp();
    poolInit(&sessionPool, 0);
    esqlErrorWord = 0;
    ConditionWord.store(0);
    // The outer level a start opens.
    tmStackDiscard();
    session->transactionLevel = tmPushLevel(true);
  }
  void TearDown() override {
    tmStackDiscard();
    ConditionWord.store(0);
    esqlFreeMsgQueue();
    poolReset(&sessionPool);
    EsqlTest::TearDown();
  }
  // Registers the test's status word and SQLSTATE area for the next call.
  void registerAreas() {
    status = 12345;
    std::memcpy(sqlState, "00000", 6);
    esqlSetStatusArea(&status, sqlState);
  }
  int status = 0;
};

enum class State { None, Idle, Busy, Dead, Ended };

struct StateCase {
  const char* name;
  State state;
  int rc, status;
  std::string sqlState;
  int message;
};

const std::vector<StateCase> kStates = {
  {"NoSession", State::None, -2, -1, "50000", 0},
  {"Idle", State::Idle, 0, 0, "", 0},
  {"Busy", State::Busy, -1, -1, "50000", 4362},
  {"Dead", State::Dead, -1, -99, "50000", 0},
  {"Ended", State::Ended, -1, -1, "50000", 2605},
};

class SessionStates : public SessionEntry, public ::testing::WithParamInterface<StateCase> {};

TEST_P(SessionStates, CallMeetsTheState) {
  const StateCase& c = GetParam();
  if (c.state == State::None) dvzfake::esql_session(false);
  if (c.state == State::Busy) session->flags |= kEsqlInCall;
  if (c.state == State::Dead) session->status = kEsqlStatusDead;
  if (c.state == State::Ended) session->flags |= kEsqlEnded;
  registerAreas();
  EXPECT_EQ(esqlSetAppName("app", 3), c.rc);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(lastState(), c.sqlState);
  EXPECT_EQ(lastMessage(), c.message);
  if (c.state == State::Busy) {
    // The running call keeps its busy mark and its areas.
    EXPECT_TRUE(session->flags & kEsqlInCall);
    EXPECT_EQ(rtSession->sqlState, sqlState);
  } else {
    EXPECT_EQ(rtSession->sqlState, rtSession->defaultSqlState);
    if (c.state != State::None) {
      EXPECT_FALSE(session->flags & kEsqlInCall);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SessionStates, ::testing::ValuesIn(kStates),
                         [](const auto& info) { return std::string(info.param.name); });

// A fatal error inside an operation leaves the session dead, with the busy
// mark cleared and the areas put back; every later call fails at once.
TEST_F(SessionEntry, FatalErrorLeavesTheSessionDead) {
  registerAreas();
  EXPECT_EQ(esqlOperation([]() -> int { rtUnwind(2); }), -1);
  EXPECT_EQ(status, -99);
  EXPECT_EQ(lastState(), "50000");
  EXPECT_FALSE(session->flags & kEsqlInCall);
  EXPECT_EQ(rtSession->sqlState, rtSession->defaultSqlState);
  registerAreas();
  EXPECT_EQ(esqlSetAppName("app", 3), -1);
  EXPECT_EQ(status, -99);
}

// The status area serves one operation: afterwards the code goes to the
// session's own word.
TEST_F(SessionEntry, StatusAreaServesOneOperation) {
  registerAreas();
  ASSERT_EQ(esqlSetAppName("app", 3), 0);
  EXPECT_EQ(status, 0);
  esqlSetSqlcode(-5);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(session->status, -5);
}

// An operation frees the texts the previous one queued; one without a
// message leaves nothing to read.
TEST_F(SessionEntry, OperationsNeverSeeEachOthersMessages) {
  esqlQueueAppend("from the last call", 18);
  registerAreas();
  ASSERT_EQ(esqlSetAppName("app", 3), 0);
  EXPECT_EQ(esqlNextMessage(), nullptr);
}

TEST_F(SessionEntry, ApplicationNameOfElevenKeptLowerCased) {
  registerAreas();
  ASSERT_EQ(esqlSetAppName("ABCDEFGHIJK", 11), 0);
  EXPECT_STREQ(session->applicationName, "abcdefghijk");
  registerAreas();
  EXPECT_EQ(esqlSetAppName("ABCDEFGHIJKL", 12), -1);
  EXPECT_EQ(lastMessage(), 4360);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(lastState(), "50000");
  EXPECT_STREQ(session->applicationName, "abcdefghijk");
  // A terminator within the length ends the name.
  registerAreas();
  ASSERT_EQ(esqlSetAppName("Ab\0cd", 5), 0);
  EXPECT_STREQ(session->applicationName, "ab");
}

// Every end of transaction ends the outer level and opens the next one, and
// leaves the caller's status word as it was.
TEST_F(SessionEntry, EndOfTransactionOpensANewLevel) {
  for (int mode : {1, 2, 3, 4}) {
    SCOPED_TRACE(mode);
    registerAreas();
    status = 7;
    EXPECT_EQ(esqlEndTrans(mode), 0);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(lastState(), "");
    EXPECT_EQ(tmStack.current, 1);
    EXPECT_EQ(tmState(), kAtTransaction);
    EXPECT_FALSE(session->flags & kEsqlInCall);
  }
}

// An interrupt pending when an operation enters rolls the transaction back
// (the outer level undone and opened again, the databases reset) and fails
// the operation; the condition word stays for the runtime to see.
TEST_F(SessionEntry, InterruptFailsTheOperationAfterRollback) {
  struct Raise {
    uint16_t bit;
    void (*raise)();
  };
  for (Raise r : {Raise{kCondInterrupt, [] { condSetBit02(); }}, Raise{kCondSoftInterrupt, [] { condSetBit10(); }}}) {
    const uint16_t bit = r.bit;
    SCOPED_TRACE(bit);
    dvzfake::reset();
    r.raise();
    registerAreas();
    EXPECT_EQ(esqlSetAppName("app", 3), -1);
    EXPECT_EQ(status, 12345);  // the check writes no status
    EXPECT_EQ(dvzfake::calls_of("dbResetAll").size(), 1u);
    EXPECT_EQ(tmStack.current, 1);
    EXPECT_EQ(ConditionWord.load() & kCondPending, bit);
    EXPECT_FALSE(session->flags & kEsqlInCall);
    EXPECT_FALSE(esqlModeWord.load() & kEsqlModeChecking);
    ConditionWord.store(0);
  }
}

int holdOn(int, const char*, const char*) { return -2; }

// Options 1 and 2 configure the lock-wait callback for later requests (the
// callback resets the value), 1001 and 1002 the cursor mark; another
// option is refused.
TEST_F(SessionEntry, Options) {
  registerAreas();
  ASSERT_EQ(esqlSetOption(2, 5), 0);
  registerAreas();
  ASSERT_EQ(esqlSetOption(1, reinterpret_cast<intptr_t>(&holdOn)), 0);
  EXPECT_EQ(session->configuredLockWait, &holdOn);
  EXPECT_EQ(session->configuredLockWaitValue, 0);
  EXPECT_EQ(session->lockWait, nullptr);  // active only while a request runs
  registerAreas();
  ASSERT_EQ(esqlSetOption(2, 2), 0);
  EXPECT_EQ(session->configuredLockWaitValue, 2);
  registerAreas();
  ASSERT_EQ(esqlSetOption(1001, 0), 0);
  EXPECT_EQ(session->optionFlags, kEsqlOptionMarkCursors);
  registerAreas();
  ASSERT_EQ(esqlSetOption(1002, 0), 0);
  EXPECT_EQ(session->optionFlags, 0);
  EXPECT_EQ(status, 0);
  registerAreas();
  EXPECT_EQ(esqlSetOption(3, 0), -1);
  EXPECT_EQ(lastMessage(), 4359);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(lastState(), "50000");
}

// An unknown database gives 08003 with status -1, even when an earlier call
// left the runtime error word set.
TEST_F(SessionEntry, DisconnectOfUnknownName) {
  esqlErrorWord = kEsqlErrorConversion;
  registerAreas();
  EXPECT_EQ(esqlDisconnect("nosuchdb"), -1);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(lastState(), "08003");
}

}  // namespace
