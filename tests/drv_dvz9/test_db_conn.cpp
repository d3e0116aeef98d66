// The esql92 session layer against the scripted esql92 stand-in: call
// orders, retries, messages and the answers of each routine.
#include "drv_dvz9/db_conn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "drv_dvz9/cursor_id.h"
#include "tests/esql92_fake/esql92_fake.h"
#include "util/log.h"

namespace {

namespace fake = esql92_fake;
using Names = std::vector<std::string>;

// Filled by the channel callback that SetUp installs. It sits at namespace scope because that
// lambda captures nothing and so cannot reach a fixture member; SetUp empties it so one test does
// not count another's lines.
std::vector<std::string> g_log;

// The functions called since the mark (a count of calls). Resetting the
// stand-in instead would free the cursors a DbCursor still points at.
Names names_since(size_t mark) {
  // With a mark of 5 and seven recorded calls the result is the last two names. The clamp covers a
  // mark larger than the list, as after a reset: the range is then empty instead of starting past
  // the end.
  Names all = fake::call_names();
  return Names(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end());
}

// A copy of one diagnostic record that owns its strings, so a whole list can be compared with ==
// and the copy outlives DVZ_ClearErrors.
struct Record {
  int32_t native;
  std::string text, sqlstate;
  bool operator==(const Record&) const = default;
};

// Follows the next pointers from head, so the vector has the order of the list. A null sqlstate
// becomes "", because a std::string cannot be built from a null pointer.
std::vector<Record> records(const DvzDiagList& list) {
  std::vector<Record> out;
  for (const DvzDiagRecord* r = list.head; r; r = r->next)
    out.push_back({r->native, r->text, r->sqlstate ? r->sqlstate : ""});
  return out;
}

// Holds the server, connection and statement records as plain members and wires them together by
// pointer in SetUp. session_ and cursor_ stay null until a test calls DB_Create or connect(), so a
// test picks how far the set-up goes, and TearDown has to cope with either state.
class DbConn : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    g_log.clear();
    channel_ = log_channel_callbacks([](LogChannel*, int, const char* line) { g_log.emplace_back(line); },
                                     nullptr, 7, ~0u, 0);
    env_.server = &server_;
    // The isolation bit DB_GetIsolation falls back on: IsolationBitsAndLevels expects 4 for the
    // unmapped levels 7 and -1.
    conn_.defaultIsolation = 4;
    statement_.connection = &conn_;
    statement_.cursorName = cursor_name_;
    statement_.sqlText = "SELECT a FROM t";
    statement_.kind = DB_STMT_SELECT;
  }
  void TearDown() override {
    // The cursor goes first, while the session it points to still exists. In tests that never
    // connect, both pointers are null here.
    DB_CursorFree(cursor_);
    DB_Free(session_);
    for (DvzDiagList* list : {&server_.diag, &conn_.diag, &statement_.diag}) DVZ_ClearErrors(list);
    // The describe calls leave their descriptor arrays on the statement, so the fixture frees
    // them; without a describe the counts are 0.
    ColDescArrayFree(statement_.columns, statement_.columnCount);
    ColDescArrayFree(statement_.paramDescs, statement_.paramCount);
    // The name is the fixture's own array and no heap block, so the statement lets go of it before
    // it is destroyed.
    statement_.cursorName = nullptr;
    // Closed after the frees above, so that a line they log still finds an open channel.
    log_channel_close(channel_);
    fake::reset();
  }

  // A session connected through the stand-in, with a cursor for the statement.
  void connect(const char* options = "") {
    // ASSERT_EQ returns from the function it stands in, which is why this helper returns void.
    ASSERT_EQ(DB_Create(&env_, &conn_, &session_, "u", "secret", "db", options), 0);
    ASSERT_EQ(DB_Connect(session_), 0);
    ASSERT_EQ(DB_CursorNew(session_, &statement_, &cursor_), 0);
    // Drops the calls made by the connect itself, so a test can compare the complete call list
    // with what its own routine did.
    fake::reset();
  }

  // Counts matching lines, not matches: the comparison adds 0 or 1 per line, even where the text
  // occurs twice in it.
  size_t log_count(const std::string& text) const {
    size_t n = 0;
    for (const std::string& line : g_log) n += line.find(text) != std::string::npos;
    return n;
  }

  LogChannel* channel_ = nullptr;
  BackendServer server_;
  DbEnv env_;
  DbConnection conn_;
  DbStatement statement_;
  char cursor_name_[8] = "CN1";
  DbSession* session_ = nullptr;
  DbCursor* cursor_ = nullptr;
};

// ---- Connect -------------------------------------------------------------------

TEST_F(DbConn, ConnectRetriesANameInUseWithTheNextCounterValue) {
  // Two refusals are queued for the same function. The third attempt finds the script used up and
  // succeeds, which is why three calls are expected.
  fake::script("tpe_sqlconnect", fake::failure(TPE_NAME_IN_USE, "08002", "name in use"));
  fake::script("tpe_sqlconnect", fake::failure(TPE_NAME_IN_USE, "08002", "name in use"));
  ASSERT_EQ(DB_Create(&env_, &conn_, &session_, "u", "p", "db", ""), 0);
  ASSERT_EQ(DB_Connect(session_), 0);
  auto calls = fake::calls();
  ASSERT_EQ(calls.size(), 3u);
  // "KVAConn-" is eight characters, so the hexadecimal counter starts at offset 8. Its start value
  // is read from the first call and not assumed, since other tests in the same process may already
  // have advanced it. If the first name ends in 0000000A, the next two must end in 0000000B and
  // 0000000C.
  unsigned first = std::stoul(calls[0].text.substr(8), nullptr, 16);
  for (unsigned i = 0; i < 3; ++i) {
    char expected[24];
    std::snprintf(expected, sizeof expected, "KVAConn-%08X", first + i);
    EXPECT_EQ(calls[i].text, expected);
  }
  // The session has to keep the name that was accepted, not the first one tried: later calls pass
  // it to tpe_sql_setconnection.
  EXPECT_EQ(session_->connectionName, calls[2].text);
  EXPECT_EQ(session_->connected, 1);
  EXPECT_NE(session_->db, nullptr);
  // Refusals that a later attempt overcomes leave no record behind.
  EXPECT_TRUE(records(server_.diag).empty());
}

TEST_F(DbConn, ConnectGivesUpANameInUseAfterABoundedNumberOfTries) {
  // Five more failures than the limit are scripted, so the loop can end only through its own bound
  // and not because the script ran dry and a connect succeeded.
  for (int i = 0; i < DB_CONNECT_NAME_TRIES + 5; ++i)
    fake::script("tpe_sqlconnect", fake::failure(TPE_NAME_IN_USE, "08002", "name in use"));
  ASSERT_EQ(DB_Create(&env_, &conn_, &session_, "u", "p", "db", ""), 0);
  EXPECT_EQ(DB_Connect(session_), 53);
  EXPECT_EQ(fake::calls().size(), static_cast<size_t>(DB_CONNECT_NAME_TRIES));
  // One record is expected although each attempt failed with the same message; the retries must
  // not pile up duplicates.
  EXPECT_EQ(records(server_.diag), (std::vector<Record>{{TPE_NAME_IN_USE, "name in use", "08002"}}));
  EXPECT_EQ(session_->connected, 0);
}

TEST_F(DbConn, RejectedConnectQueuesTheServerMessagesOnTheServerList) {
  fake::Reply reply;
  // The second message has no text of its own, so its record gets one built from the code:
  // "unknown devevoza error -2".
  reply.messages = {{-1, "28P01", "password authentication failed for user \"u\""}, {-2, "08001", ""}};
  fake::script("tpe_sqlconnect", reply);
  ASSERT_EQ(DB_Create(&env_, &conn_, &session_, "u", "secret", "db", ""), 0);
  EXPECT_EQ(DB_Connect(session_), 53);
  EXPECT_EQ(records(server_.diag),
            (std::vector<Record>{{-1, "password authentication failed for user \"u\"", "28P01"},
                                 {-2, "unknown devevoza error -2", "08001"}}));
  // A connect failure is reported on the server's list; the connection's list is used by later
  // steps such as DB_EndTran.
  EXPECT_TRUE(records(conn_.diag).empty());
  EXPECT_EQ(log_count("Devevoza server rejected connection"), 1u);
  // The password given to DB_Create must not turn up in a log line, including the one about the
  // rejection.
  for (const std::string& line : g_log) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(DbConn, AColonInTheHostOrPortIsRefusedAndInTheDatabaseNameCarried) {
  struct Case {
    const char* options;
    const char* database;
    bool refused;
  } cases[] = {
      {"-H ::1", "db", true},
      {"-H db.example -S 5432:1", "db", true},
      {"-H db.example -S 5432", "a:b", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    fake::reset();
    DVZ_ClearErrors(&server_.diag);
    // Each pass creates a new session in the same pointer, so the previous one is freed before
    // DB_Create overwrites it.
    DB_Free(session_);
    ASSERT_EQ(DB_Create(&env_, &conn_, &session_, "u", "p", c.database, c.options), 0);
    EXPECT_EQ(DB_Connect(session_), c.refused ? 53 : 0);
    // A refusal happens before the client library is reached, so no call at all is recorded for
    // it.
    EXPECT_EQ(fake::calls().size(), c.refused ? 0u : 1u);
    auto queued = records(server_.diag);
    ASSERT_EQ(queued.size(), c.refused ? 1u : 0u);
    if (c.refused) {
      EXPECT_EQ(queued[0].sqlstate, "08001");
      EXPECT_NE(queued[0].text.find("holds ':'"), std::string::npos);
    }
  }
}

TEST_F(DbConn, ConnectOptionsSetHostAndPortAndLogOthers) {
  // The rows cover a value set apart from its letter, a value joined to it, and a quoted value
  // whose space survives. In the third row -X 1 -Y gives two log lines, so the value 1 is not
  // reported as a further option.
  struct Case {
    const char* options;
    std::string host, port;
    size_t invalid;
  } cases[] = {
      {"-H h -S p -N x -Q", "h", "p", 1},
      {"-Hh -Sservice", "h", "service", 0},
      {"-H 'my host' -X 1 -Y", "my host", "", 2},
      {"", "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    g_log.clear();
    DB_Free(session_);
    // The options are parsed in DB_Create, so host, port and log lines can be checked without a
    // connect.
    ASSERT_EQ(DB_Create(&env_, &conn_, &session_, "u", "p", "db", c.options), 0);
    EXPECT_EQ(session_->host, c.host);
    EXPECT_EQ(session_->port, c.port);
    EXPECT_EQ(log_count("invalid connect option specified"), c.invalid);
  }
}

// ---- Messages ------------------------------------------------------------------

TEST_F(DbConn, MessagesBecomeRecordsAndReplaceOrJoinTheListByItsKeepWord) {
  tpe_sqlca sqlca{};
  fake::Reply reply;
  reply.messages = {{-5, "HY000", ""}, {-6, "42S02", "relation \"t\" does not exist"}};
  fake::script("tpe_sqlexecute", reply);
  fake::script("tpe_sqlexecute", fake::failure(-7, "22012", "division by zero"));
  // Puts a record on the list beforehand. With keep at 0, DB_TakeMessages must replace it, so it
  // is missing from the two records expected below.
  DVZ_PostError(&statement_.diag, 15);

  tpe_sqlexecute(nullptr, nullptr, nullptr, nullptr, &sqlca);
  DB_TakeMessages(&statement_.diag, &sqlca);
  // Taking the messages drains the queue: after -5 and -6 have been read, the status is back at 0.
  EXPECT_EQ(sqlca.sqlcode, 0);
  EXPECT_EQ(records(statement_.diag),
            (std::vector<Record>{{-5, "unknown devevoza error -5", "HY000"},
                                 {-6, "relation \"t\" does not exist", "42S02"}}));

  // With keep set, new messages join the list at its end: the two records already there plus one
  // make three, and -7 is the last.
  statement_.diag.keep = 1;
  tpe_sqlexecute(nullptr, nullptr, nullptr, nullptr, &sqlca);
  DB_TakeMessages(&statement_.diag, &sqlca);
  EXPECT_EQ(records(statement_.diag).size(), 3u);
  EXPECT_EQ(records(statement_.diag).back(), (Record{-7, "division by zero", "22012"}));
}

TEST_F(DbConn, NoMessageWhenTheStatusIsZero) {
  // A zeroed area has sqlcode 0, the state in which no message is pending.
  tpe_sqlca sqlca{};
  EXPECT_EQ(DB_NextMessage(&sqlca), nullptr);
  // Just the first five characters count, the length of an SQLSTATE, so "40001xyz" gives the text
  // "40001".
  EXPECT_STREQ(DB_InternState("40001"), DB_InternState("40001xyz"));
  // Compares the two pointers, not the texts: asking twice for one state must give the same stored
  // string.
  EXPECT_EQ(DB_InternState("40001"), DB_InternState("40001"));
}

// ---- Transactions and isolation ------------------------------------------------

TEST_F(DbConn, EndOfTransactionCallsPerAction) {
  // Actions 2 and 3 both finish through tpe_tm_end_trans; action 3 marks the transaction for abort
  // first, and that order is what turns the end into a rollback. Actions 1 and 9 merely make the
  // session current.
  struct Case {
    int action;
    Names calls;
  } cases[] = {
      {1, {"tpe_sql_setconnection"}},
      {2, {"tpe_sql_setconnection", "tpe_tm_end_trans"}},
      {3, {"tpe_sql_setconnection", "tpe_tm_mark_abort", "tpe_tm_end_trans"}},
      {9, {"tpe_sql_setconnection"}},
  };
  connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    fake::reset();
    // An ended transaction in the case before has cleared connected and set needsReprepare, so
    // both go back to their starting values here.
    session_->connected = 1;
    statement_.needsReprepare = 0;
    EXPECT_EQ(DB_EndTran(session_, c.action), 0);
    EXPECT_EQ(fake::call_names(), c.calls);
    // Ending the transaction marks the statement that connect() tied to the session, so that its
    // next use prepares it again.
    bool ended = c.action == 2 || c.action == 3;
    EXPECT_EQ(statement_.needsReprepare, ended ? 1 : 0);
    EXPECT_EQ(session_->connected, ended ? 0 : 1);
  }
}

TEST_F(DbConn, AFailedCommitAnswersAnErrorWithTheServersSqlstate) {
  connect();
  fake::script("tpe_tm_end_trans",
               fake::failure(-40001, "40001", "could not serialize access due to concurrent update"));
  EXPECT_EQ(DB_EndTran(session_, 2), 15);
  EXPECT_EQ(records(conn_.diag),
            (std::vector<Record>{{-40001, "could not serialize access due to concurrent update", "40001"}}));
  // The mark is set although the commit failed: the statement must be prepared again in either
  // outcome.
  EXPECT_EQ(statement_.needsReprepare, 1);
}

TEST_F(DbConn, IsolationBitsAndLevels) {
  connect();
  // A valid bit is 1 shifted left by the level, so bit 4 stands for level 2. A value with two bits
  // (3) or beyond the four levels (16) answers 21; the level -1 in a row means that no call may be
  // made.
  struct Set {
    int bit, answer, level;
  } sets[] = {{1, 0, 0}, {2, 0, 1}, {4, 0, 2}, {8, 0, 3}, {3, 21, -1}, {16, 21, -1}};
  for (const Set& s : sets) {
    SCOPED_TRACE(s.bit);
    fake::reset();
    EXPECT_EQ(DB_SetIsolation(session_, s.bit), s.answer);
    auto calls = fake::calls();
    if (s.level < 0) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[1].function, "tpe_tm_set_level");
      EXPECT_EQ(calls[1].number, s.level);
    }
  }
  // The way back from level to bit, where level 3 gives 8. Levels 7 and -1 have no bit and give
  // the connection's default, 4.
  struct Get {
    int level, bit;
  } gets[] = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {7, 4}, {-1, 4}};
  for (const Get& g : gets) {
    SCOPED_TRACE(g.level);
    fake::set_level(g.level);
    EXPECT_EQ(DB_GetIsolation(session_), g.bit);
  }
}

TEST_F(DbConn, IsolationFallsBackToTheDefaultWhenTheSessionCannotBeMadeCurrent) {
  connect();
  // Differs from the 4 that SetUp stores, so the answer below can only come from this field.
  conn_.defaultIsolation = 8;
  fake::script("tpe_sql_setconnection", fake::failure(-1, "08003", "connection does not exist"));
  EXPECT_EQ(DB_GetIsolation(session_), 8);
  // The level is not asked for once the session could not be made current, since the answer could
  // belong to another connection.
  EXPECT_EQ(fake::call_names(), Names{"tpe_sql_setconnection"});
  EXPECT_EQ(records(conn_.diag), (std::vector<Record>{{-1, "connection does not exist", "08003"}}));
}

TEST_F(DbConn, OptionsAndFormatsHaveFixedAnswers) {
  connect();
  // Type 1 takes items 1 and 109 and refuses item 2, type 2 takes item 77, and type 3 is refused.
  struct Option {
    int type, item, answer;
  } options[] = {{1, 1, 0}, {1, 109, 0}, {1, 2, 15}, {2, 77, 0}, {3, 1, 15}};
  for (const Option& o : options) EXPECT_EQ(DB_SetOption(session_, o.type, o.item, 5), o.answer);
  // An answer holds either a number or a printf pattern that already includes the SQL quotes.
  // Refused rows, and type 3, leave the fresh DbFormat at 0 and null.
  struct Format {
    int type, kind, answer, number;
    const char* text;
  } formats[] = {
      {1, 1, 15, 0, nullptr},
      {2, 1, 0, 1, nullptr},
      {2, 5, 0, 1, nullptr},
      {2, 2, 0, 0, "'%02u:%02u:%02u.%06u'"},
      {2, 3, 0, 0, "'%04u/%02u/%02u'"},
      {2, 4, 0, 0, "'%04u/%02u/%02u %02u:%02u:%02u.%06u'"},
      {2, 6, 15, 0, nullptr},
      {3, 1, 0, 0, nullptr},
  };
  for (const Format& f : formats) {
    DbFormat out;
    EXPECT_EQ(DB_QueryFormat(session_, f.type, f.kind, &out), f.answer);
    EXPECT_EQ(out.number, f.number);
    EXPECT_STREQ(out.text, f.text);
  }
  EXPECT_TRUE(fake::calls().empty());
}

TEST_F(DbConn, DisconnectAnswersAnErrorWithoutQueueing) {
  connect();
  fake::script("tpe_sql_disconnect", fake::failure(-1, "08003", "gone"));
  EXPECT_EQ(DB_Disconnect(session_), 15);
  // The failed status is cleared although nothing was queued, so it cannot be taken for the result
  // of a later call.
  EXPECT_EQ(session_->sqlca.sqlcode, 0);
  EXPECT_TRUE(records(conn_.diag).empty());
  EXPECT_EQ(DB_Disconnect(session_), 0);
}

// ---- Cursors ---------------------------------------------------------------------

TEST_F(DbConn, PrepareGivesANewIdentifierTextAndCursorName) {
  connect();
  ASSERT_EQ(DB_Prepare(cursor_), 0);
  auto first = fake::calls();
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(fake::call_names(),
            (Names{"tpe_sql_setconnection", "tpe_set_cursor", "tpe_set_cursorname", "tpe_sqlprepare"}));
  EXPECT_EQ(first[0].text, session_->connectionName);
  EXPECT_EQ(first[1].text, "SELECT a FROM t");
  EXPECT_EQ(first[2].text, "CN1");
  EXPECT_EQ(first[1].id, cursor_->id);
  // The identifier is kept as raw bytes, so they are copied into a Uuid before its fields are
  // read; the version is the top four bits of time_hi_and_version.
  Uuid uuid;
  std::memcpy(&uuid, first[1].id.data(), sizeof uuid);
  EXPECT_EQ(uuid.time_hi_and_version >> 12, 1);  // a version-1 identifier
  // A copy is needed, because the second DB_Prepare writes a new identifier into the cursor.
  auto id = cursor_->id;
  ASSERT_EQ(DB_Prepare(cursor_), 0);
  EXPECT_NE(cursor_->id, id);
}

TEST_F(DbConn, ARefusedPrepareAnswers68WithTheMessageOnTheStatement) {
  connect();
  fake::script("tpe_sqlprepare", fake::failure(-42601, "42000", "syntax error at or near \"FRM\""));
  // A statement the server refuses answers 68, while trouble in making the session current answers
  // 15, as the next test shows.
  EXPECT_EQ(DB_Prepare(cursor_), 68);
  EXPECT_EQ(records(statement_.diag),
            (std::vector<Record>{{-42601, "syntax error at or near \"FRM\"", "42000"}}));
}

TEST_F(DbConn, ASessionThatCannotBeMadeCurrentStillRunsButAnswers15) {
  connect();
  // The failure is remembered and does not stop the sequence: the remaining three calls still run,
  // succeed, and leave the answer at 15.
  fake::script("tpe_sql_setconnection", fake::failure(-1, "08003", "connection does not exist"));
  EXPECT_EQ(DB_Prepare(cursor_), 15);
  EXPECT_EQ(fake::call_names(),
            (Names{"tpe_sql_setconnection", "tpe_set_cursor", "tpe_set_cursorname", "tpe_sqlprepare"}));
  EXPECT_EQ(records(statement_.diag).size(), 1u);
}

TEST_F(DbConn, DescribeReallocatesOnceToTheReportedCount) {
  connect();
  // Three columns against a first area of one entry. The describe is therefore made with 1, learns
  // the real count, and is repeated once with 3. The column without a name is listed as EXPR_1.
  fake::set_columns({{"a", ESQL92_INTEGER, 4, 10}, {"", ESQL92_VARCHAR, 21, 20}, {"c", ESQL92_DATE, 4, 10}});
  ASSERT_EQ(DB_DescribeOutput(cursor_), 0);
  auto calls = fake::calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].function, "tpe_sqldescribe");
  EXPECT_EQ(calls[1].number, 1);
  EXPECT_EQ(calls[2].number, 3);
  EXPECT_EQ(cursor_->columnCount, 3u);
  ASSERT_EQ(statement_.columnCount, 3);
  EXPECT_STREQ(statement_.columns[0].name, "a");
  EXPECT_STREQ(statement_.columns[1].name, "EXPR_1");
  EXPECT_EQ(statement_.columns[2].internalType, DST_DATE);
}

TEST_F(DbConn, DescribeParametersNamesEveryParameterStarI) {
  connect();
  // One parameter comes without a name and one as "x"; both must end up as "*I", so a described
  // name is ignored.
  fake::set_params({{"", ESQL92_INTEGER, 4, 10}, {"x", ESQL92_VARCHAR, 41, 40}});
  ASSERT_EQ(DB_DescribeInput(cursor_), 0);
  ASSERT_EQ(statement_.paramCount, 2);
  EXPECT_STREQ(statement_.paramDescs[0].name, "*I");
  EXPECT_STREQ(statement_.paramDescs[1].name, "*I");
  EXPECT_EQ(statement_.paramDescs[1].sqlType, 12);
  EXPECT_EQ(cursor_->paramCount, 2u);
}

TEST_F(DbConn, AnUnsupportedDescribedTypeFailsTheDescribe) {
  connect();
  fake::set_columns({{"big", ESQL92_BIGINT, 8, 19}});
  EXPECT_EQ(DB_DescribeOutput(cursor_), 15);
  EXPECT_EQ(log_count("Unsupported database type -5"), 1u);
  // No half-filled column list is left on the statement after the failure.
  EXPECT_EQ(statement_.columnCount, 0);
}

TEST_F(DbConn, AfterACommitAQueryIsPreparedAgainUnderTheSameIdentifier) {
  connect();
  ASSERT_EQ(DB_Prepare(cursor_), 0);
  auto id = cursor_->id;
  ASSERT_EQ(DB_EndTran(session_, 2), 0);
  ASSERT_EQ(statement_.needsReprepare, 1);
  size_t mark = fake::calls().size();
  EXPECT_EQ(DB_CursorClose(cursor_), 0);  // a marked statement has no cursor to close
  EXPECT_EQ(names_since(mark), Names{"tpe_sql_setconnection"});
  mark = fake::calls().size();
  ASSERT_EQ(DB_CursorDeclare(cursor_), 0);
  ASSERT_EQ(DB_CursorOpen(cursor_), 0);
  // DB_CursorDeclare sees the mark and runs the whole prepare sequence before its own call, under
  // the one tpe_sql_setconnection it has already made. DB_CursorOpen then makes the session
  // current again for itself.
  EXPECT_EQ(names_since(mark), (Names{"tpe_sql_setconnection", "tpe_set_cursor", "tpe_set_cursorname",
                                      "tpe_sqlprepare", "tpe_sqldeclare", "tpe_sql_setconnection",
                                      "tpe_sqlopen"}));
  auto calls = fake::calls();
  for (size_t i = mark; i < calls.size(); ++i) {
    // Making a session current carries a connection name and no cursor identifier.
    if (calls[i].function == "tpe_sql_setconnection") continue;
    EXPECT_EQ(calls[i].id, id) << calls[i].function;
  }
  EXPECT_EQ(statement_.needsReprepare, 0);
  mark = fake::calls().size();
  EXPECT_EQ(DB_CursorClose(cursor_), 0);
  // With the mark cleared and the cursor open, the same close now reaches tpe_sqlclose.
  EXPECT_EQ(names_since(mark), (Names{"tpe_sql_setconnection", "tpe_sqlclose"}));
}

TEST_F(DbConn, ExecuteKeepsTheRowsProcessedAndRepreparesWhenMarked) {
  connect();
  statement_.kind = DB_STMT_DML;
  statement_.sqlText = "DELETE FROM t";
  ASSERT_EQ(DB_Prepare(cursor_), 0);
  // Set by hand in place of a commit, so the test sees the effect of the mark alone.
  statement_.needsReprepare = 1;
  size_t mark = fake::calls().size();
  fake::Reply done;
  done.rows_processed = 3;
  fake::script("tpe_sqlexecute", done);
  ASSERT_EQ(DB_Execute(cursor_), 0);
  EXPECT_EQ(statement_.rowCount, 3);
  EXPECT_EQ(names_since(mark), (Names{"tpe_sql_setconnection", "tpe_set_cursor", "tpe_set_cursorname",
                                      "tpe_sqlprepare", "tpe_sqlexecute"}));
  mark = fake::calls().size();
  EXPECT_EQ(DB_CursorClose(cursor_), 0);  // not a query: nothing to close
  EXPECT_EQ(names_since(mark), Names{"tpe_sql_setconnection"});
}

TEST_F(DbConn, FailuresOfExecuteAndImmediateGoToTheirLists) {
  connect();
  ASSERT_EQ(DB_Prepare(cursor_), 0);
  // The two replies are used in order: the first by DB_Execute, whose message belongs to the
  // statement, the second by DB_ExecImmediate, whose message goes to the connection.
  fake::script("tpe_sqlexecute", fake::failure(-23505, "23000", "duplicate key"));
  fake::script("tpe_sqlexecute", fake::failure(-42501, "42000", "permission denied"));
  statement_.kind = DB_STMT_DML;
  EXPECT_EQ(DB_Execute(cursor_), 15);
  EXPECT_EQ(records(statement_.diag), (std::vector<Record>{{-23505, "duplicate key", "23000"}}));
  EXPECT_EQ(DB_ExecImmediate(session_, cursor_), 15);
  EXPECT_EQ(records(conn_.diag), (std::vector<Record>{{-42501, "permission denied", "42000"}}));
}

TEST_F(DbConn, CallRunsExecuteDeclareOpenAndStopsAtTheFirstFailure) {
  connect();
  statement_.kind = DB_STMT_OTHER;
  statement_.isCall = 1;
  // The execute before it succeeds, so the sequence breaks at the declare, and tpe_sqlopen must be
  // missing from the calls.
  fake::script("tpe_sqldeclare", fake::failure(-1, "HY000", "no"));
  EXPECT_EQ(DB_ExecuteCall(cursor_), 15);
  EXPECT_EQ(fake::call_names(), (Names{"tpe_sql_setconnection", "tpe_sqlexecute", "tpe_sql_setconnection",
                                       "tpe_sqldeclare"}));
}

TEST_F(DbConn, FixedAnswers) {
  // Null is enough as an argument, since these answers do not depend on a cursor.
  EXPECT_EQ(DB_MoreResultsFirst(nullptr), 0);
  EXPECT_EQ(DB_MoreResultsNext(nullptr), 73);
  EXPECT_EQ(DB_GetDataPiecewise(nullptr), 43);
  for (int32_t type : {ESQL92_CHAR, ESQL92_VARBINARY, ESQL92_NUMERIC}) EXPECT_EQ(DB_NeedsPiecewise(type), 0);
}

TEST_F(DbConn, FreeingASessionDetachesItsCursors) {
  connect();
  DB_Free(session_);
  // Keeps TearDown from freeing the session a second time.
  session_ = nullptr;
  EXPECT_EQ(cursor_->session, nullptr);
  EXPECT_EQ(DB_Prepare(cursor_), 15);
  // Covers both steps: neither freeing the connected session nor the prepare without a session
  // reaches the client library.
  EXPECT_TRUE(fake::calls().empty());
}

}  // namespace
