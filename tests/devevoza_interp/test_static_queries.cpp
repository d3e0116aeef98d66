// GET, REPOSITION and CLOSE of a query read through its result list, and
// the SQL cursor runtime's entries over it: the refusals of busy, closed
// and non-scrolling queries, the rows each navigation leaves in the buffer
// and the end of the rows.
#include <functional>

#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/frame_stack.h"
#include "devevoza/runtime/query_state.h"
#include "result_list_fixture.h"

namespace dvztest {
uint16_t& interpSqlMode();
namespace {

class StaticQueries : public ResultListTest {
 protected:
  // An open, preselected query whose list holds the records with keys
  // 1..rows, complete at both ends.
  QueryState* openQuery(int rows, uint16_t options = kQoScrolling) {
    ResultList* list = open(1, 1);
    for (int32_t key = 1; key <= rows; ++key) EXPECT_EQ(add(list, {record(key)}), 0);
    EXPECT_EQ(rlSort(list), 0);
    qryInit(&query_, "custq");
    query_.resultList = list;
    query_.bufferArray = pointers_.data();
    query_.bufferCount = 1;
    query_.navigation = kQnOpen;
    query_.state = kQsPreselected;
    query_.options = options;
    return &query_;
  }
  int get(uint8_t direction) {
    QueryGetStatement statement{};
    statement.code = 117;
    statement.direction = direction;
    return rnQueryGetRun(&statement, &query_);
  }
  int reposition(uint8_t how, int row, const uint8_t* keys = nullptr) {
    QueryRepositionStatement statement{};
    statement.code = 118;
    statement.how = static_cast<uint8_t>(how | kQueryInternal);
    return rnQueryRepositionRun(&statement, &query_, row, keys);
  }
  // The key GET NEXT reads, -1 when the query is then off end.
  int32_t nextKey() {
    EXPECT_EQ(get(kGetNext), 0);
    return (query_.navigation & kQnOffEnd) ? -1 : keyIn(0);
  }
  bool offEnd() const { return query_.navigation & kQnOffEnd; }

  QueryState query_{};
};

struct Refusal {
  const char* name;
  std::function<void(QueryState&)> setUp;
  bool reposition;
  uint8_t direction;
  int message;
};

TEST_F(StaticQueries, NavigationOfAQueryThatCannotMoveIsRefused) {
  const Refusal cases[] = {
      {"GET of a closed query", [](QueryState& q) { q.navigation = kQnClosed; }, false, kGetNext, kMsgQryGetClosed},
      {"GET of a busy query", [](QueryState& q) { q.state |= kQsBusy; }, false, kGetNext, kMsgQryGetBusy},
      {"GET PREV refusing backward navigation",
       [](QueryState& q) {
         q.resultList = nullptr;
         q.state = kQsNoBackward;
       },
       false, kGetPrev, kMsgQryBackwardRefused},
      {"GET FIRST of a linked query with a conversion list",
       [](QueryState& q) {
         static int object;
         static void* conversions[1];
         q.linkedObject = &object;
         q.conversions = conversions;
       },
       false, kGetFirst, kMsgQryLinkedFirstLast},
      {"REPOSITION of a busy query", [](QueryState& q) { q.state |= kQsBusy; }, true, 0, kMsgQryRepositionBusy},
      {"REPOSITION of a closed query", [](QueryState& q) { q.navigation = kQnClosed; }, true, 0,
       kMsgQryRepositionClosed},
      {"REPOSITION without SCROLLING", [](QueryState& q) { q.options = 0; }, true, 0, kMsgQryNotScrolling},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    dvzfake::reset();
    openQuery(3);
    c.setUp(query_);
    EXPECT_EQ(c.reposition ? reposition(kRepositionToRow, 2) : get(c.direction), kQryFailed);
    EXPECT_EQ(messageNumbers(), std::vector<int64_t>{c.message});
    EXPECT_EQ(buffers_[0].image, nullptr);
  }
}

TEST_F(StaticQueries, GetsWalkThePreselectedRowsBothWays) {
  openQuery(5);
  struct Step {
    uint8_t direction;
    int32_t key;  // -1: off end
  } steps[] = {{kGetFirst, 1}, {kGetNext, 2}, {kGetLast, 5}, {kGetPrev, 4}, {kGetNext, 5},
               {kGetNext, -1}, {kGetPrev, 5}, {kGetFirst, 1}, {kGetPrev, -1}, {kGetNext, 1}};
  for (const Step& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.direction));
    ASSERT_EQ(get(step.direction), 0);
    EXPECT_EQ(offEnd() ? -1 : keyIn(0), step.key);
  }
}

TEST_F(StaticQueries, RepositionPlacesTheQueryBeforeTheRowToRead) {
  openQuery(20);
  EXPECT_EQ(reposition(kRepositionToRow, 5), 0);
  EXPECT_EQ(nextKey(), 5);
  EXPECT_EQ(reposition(0, 2), 0);  // FORWARDS 2: rows 6 and 7 passed over
  EXPECT_EQ(nextKey(), 8);
  EXPECT_EQ(reposition(kRepositionBackwards, 4), 0);
  EXPECT_EQ(nextKey(), 5);
  // TO ROWID with the RECID as a 4-byte key string.
  const int32_t recid = static_cast<int32_t>(fakeDb().tables.at(kListTable).records.rbegin()->first) - 8;
  uint8_t keys[6] = {4, 0};
  std::memcpy(keys + 2, &recid, sizeof recid);
  EXPECT_EQ(reposition(kRepositionToRowid, 0, keys), 0);
  EXPECT_EQ(nextKey(), 12);
  EXPECT_EQ(reposition(kRepositionToRow, 50), 1);
  EXPECT_EQ(nextKey(), -1);
  const int32_t absent = 1;
  std::memcpy(keys + 2, &absent, sizeof absent);
  EXPECT_EQ(reposition(kRepositionToRowid, 0, keys), kQryFailed);
  EXPECT_EQ(messageNumbers(), std::vector<int64_t>{kMsgQryRowNotFound});
}

// GET CURRENT reads the current row again: into a buffer released since,
// and not at all before the first row (a message, the buffer left empty).
TEST_F(StaticQueries, GetCurrentReadsTheCurrentRowAgain) {
  openQuery(3);
  EXPECT_EQ(get(kGetCurrent), 0);
  EXPECT_EQ(messageNumbers(), std::vector<int64_t>{kMsgRlNoCurrentRow});
  EXPECT_EQ(buffers_[0].image, nullptr);
  ASSERT_EQ(get(kGetNext), 0);
  ASSERT_EQ(get(kGetNext), 0);
  ASSERT_EQ(bfRelease(&buffers_[0]), 0);
  ASSERT_EQ(buffers_[0].image, nullptr);
  EXPECT_EQ(get(kGetCurrent), 0);
  EXPECT_EQ(keyIn(0), 2);
  EXPECT_EQ(messageNumbers(), (std::vector<int64_t>{kMsgRlNoCurrentRow, kMsgRlRowReplaced}));
  EXPECT_EQ(nextKey(), 3);
}

TEST_F(StaticQueries, SqlCursorsReadUntil999AndScrollByRow) {
  openQuery(4);
  for (int32_t key = 1; key <= 4; ++key) {
    ASSERT_EQ(rnSqlQueryNext(&query_, kGetNext), 0);
    EXPECT_EQ(keyIn(0), key);
  }
  EXPECT_EQ(rnSqlQueryNext(&query_, kGetNext), kQryNoMoreRows);
  EXPECT_EQ(rnSqlQueryNext(&query_, kGetNext), kQryNoMoreRows);
  EXPECT_EQ(rnSqlQueryScroll(&query_, kRepositionToRow, 3), 0);
  EXPECT_EQ(keyIn(0), 3);
  EXPECT_EQ(rnSqlQueryScroll(&query_, kRepositionToRow, 9), kQryNoMoreRows);
}

// A list row whose entry runs past its block: message 491, no row reaches
// the buffer and the query is closed.
TEST_F(StaticQueries, ADamagedListBlockClosesTheQuery) {
  openQuery(200);
  ResultList* list = query_.resultList;
  ASSERT_GT(list->fileBlocks, 1);
  std::vector<uint8_t> block(static_cast<size_t>(srtBlockSize()));
  ASSERT_EQ(srtPageRead(block.data(), list->lastBlock, block.size()), 0);
  // The last row's entry starts in the block's last byte and runs past it.
  int16_t rows = 0;
  std::memcpy(&rows, block.data() + 8, sizeof rows);
  ASSERT_GT(rows, 0);
  const int16_t outside = static_cast<int16_t>(srtBlockSize() - 1);
  std::memcpy(block.data() + 10 + 2 * (rows - 1), &outside, sizeof outside);
  ASSERT_EQ(srtPageWrite(block.data(), list->lastBlock, block.size()), 0);
  EXPECT_EQ(get(kGetLast), kQryFailed);
  EXPECT_EQ(messageNumbers(), std::vector<int64_t>{kMsgRlInternal});
  EXPECT_EQ(buffers_[0].image, nullptr);
  EXPECT_TRUE(query_.navigation & kQnClosed);
  EXPECT_EQ(list->block, nullptr);
}

TEST_F(StaticQueries, ClosingABusyQueryReportsItAndClosesItAllTheSame) {
  openQuery(2);
  ResultList* list = query_.resultList;
  query_.state |= kQsBusy;
  EXPECT_EQ(rnSqlQueryClose(&query_), 0);
  EXPECT_EQ(messageNumbers(), std::vector<int64_t>{kMsgQryBusy});
  EXPECT_TRUE(query_.navigation & kQnClosed);
  EXPECT_EQ(query_.state, 0);
  EXPECT_EQ(list->block, nullptr);
  EXPECT_EQ(list->buffers, pointers_.data());
  EXPECT_EQ(rnSqlQueryClose(&query_), 0);
  EXPECT_EQ(get(kGetNext), kQryFailed);
  EXPECT_EQ(messageNumbers(), (std::vector<int64_t>{kMsgQryBusy, kMsgQryGetClosed}));
}

// NUM-RESULTS, CURRENT-RESULT-ROW and QUERY-OFF-END find the query by name
// along the call stack (the caller's query when the running procedure has
// none of that name) and read its list: the row count, the row the query
// stands on, and whether it ran off the end.
TEST_F(StaticQueries, QueryFactsFollowTheCallStackAndTheList) {
  openQuery(3);
  QueryState own{};
  qryInit(&own, "other");
  QueryTableEntry callerTable[] = {{"CustQ", 0, 0, &query_}, {nullptr, 0, 0, nullptr}};
  QueryTableEntry runningTable[] = {{"other", 0, 0, &own}, {nullptr, 0, 0, nullptr}};
  Activation caller{};
  Activation running{};
  caller.queries = callerTable;
  running.queries = runningTable;
  alignas(CallStackEntry) char callerBytes[sizeof(CallStackEntry) + 8] = {};
  alignas(CallStackEntry) char runningBytes[sizeof(CallStackEntry) + 8] = {};
  auto* callerEntry = reinterpret_cast<CallStackEntry*>(callerBytes);
  auto* runningEntry = reinterpret_cast<CallStackEntry*>(runningBytes);
  callerEntry->activation = &caller;
  runningEntry->activation = &running;
  runningEntry->previous = callerEntry;
  const CallStackRegs saved = rnCalls;
  rnCalls.top = runningEntry;

  EXPECT_EQ(rnFindQuery("custq  "), &query_);
  EXPECT_EQ(rnFindQuery("OTHER"), &own);
  QueryFacts facts{};
  ASSERT_EQ(rnQueryFacts("custq", &facts), 0);
  EXPECT_EQ(facts.open, 1);
  EXPECT_EQ(facts.hasList, 1);
  EXPECT_EQ(facts.rows, 3);
  EXPECT_EQ(facts.currentRow, 0) << "no row read yet";
  EXPECT_EQ(nextKey(), 1);
  EXPECT_EQ(nextKey(), 2);
  ASSERT_EQ(rnQueryFacts("custq", &facts), 0);
  EXPECT_EQ(facts.currentRow, 2);
  EXPECT_EQ(facts.offEnd, 0);
  EXPECT_EQ(nextKey(), 3);
  EXPECT_EQ(nextKey(), -1);
  ASSERT_EQ(rnQueryFacts("custq", &facts), 0);
  EXPECT_EQ(facts.offEnd, 1);

  ASSERT_EQ(rnQueryFacts("other", &facts), 0);
  EXPECT_EQ(facts.open, 0) << "a closed query tells nothing more";
  EXPECT_TRUE(messageNumbers().empty());
  EXPECT_EQ(rnQueryFacts("nosuchquery", &facts), -1);
  EXPECT_EQ(messageNumbers(), std::vector<int64_t>{kMsgQryNoSuchQuery});
  rnCalls = saved;
}

// A close under an SQL statement lets the query's buffers go (none of
// their WRITE triggers is due here); any other close leaves their records.
TEST_F(StaticQueries, ACloseUnderAnSqlStatementReleasesTheBuffers) {
  for (const bool sqlMode : {false, true}) {
    SCOPED_TRACE(sqlMode ? "SQL mode" : "no SQL mode");
    openQuery(2);
    EXPECT_EQ(nextKey(), 1);
    interpSqlMode() = sqlMode ? 1 : 0;
    EXPECT_EQ(qryClose(&query_, 0), 0);
    interpSqlMode() = 0;
    EXPECT_EQ(buffers_[0].image == nullptr, sqlMode);
    bfRelease(&buffers_[0]);
  }
}

// Standing on the list's last row, a move counts from the row after it as
// from any other row: TO ROW 2 reads row 2 next, FORWARDS 0 finds no row.
TEST_F(StaticQueries, RepositionFromTheLastRowCountsLikeFromAnyRow) {
  openQuery(3);
  ASSERT_EQ(get(kGetLast), 0);
  EXPECT_EQ(keyIn(0), 3);
  EXPECT_EQ(reposition(kRepositionToRow, 2), 0);
  EXPECT_EQ(nextKey(), 2);
  ASSERT_EQ(get(kGetLast), 0);
  EXPECT_EQ(reposition(0, 0), 1);
  EXPECT_EQ(nextKey(), -1);
}

}  // namespace
}  // namespace dvztest
