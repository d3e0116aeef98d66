// OPEN QUERY, CLOSE QUERY, GET and REPOSITION run as statements of a
// procedure: each finds its query in the running activation's query table
// by its operand, refuses what the query's state forbids, and OPEN takes
// its MAX-ROWS value and the record phrase's join marks.
#include <deque>
#include <climits>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/query_state.h"
#include "interp_fixture.h"

using namespace rcb;

namespace dvztest {
namespace {

constexpr int16_t kInstallTable = 1;
constexpr int16_t kStatementLine = 2;
constexpr int16_t kAfterLine = 3;
constexpr uint8_t kOuterJoinNode = 0x40;

template <typename T>
SegHandle placeStatement(const T& record) {
  auto* placed = detail::place<T>(sizeof(T), rcAcodeAlloc);
  *placed = record;
  return rcAcodeHandle(placed);
}

// A record phrase of `levels` nodes without a result list, each with the
// given flags.
SegHandle nodeChain(const std::vector<uint8_t>& flags) {
  SegHandle next = 0;
  for (auto it = flags.rbegin(); it != flags.rend(); ++it) {
    auto* node = detail::place<RecordPhraseNode>(sizeof(RecordPhraseNode), rcAcodeAlloc);
    node->next = next;
    node->level = static_cast<int16_t>(it - flags.rbegin());
    node->resultList = -1;
    node->flags = *it;
    next = rcAcodeHandle(node);
  }
  return next;
}

struct OpenShape {
  int16_t queryIndex = 0;
  uint8_t openFlags = 0;
  const Cell* maxRows = nullptr;
  std::vector<uint8_t> levels = {0};
};
SegHandle openStatement(const OpenShape& shape) {
  QueryOpenStatement open{};
  open.code = 115;
  open.lineTag = kStatementLine;
  open.queryIndex = shape.queryIndex;
  open.nodeChain = nodeChain(shape.levels);
  open.openFlags = shape.openFlags;
  open.maxRows = shape.maxRows ? place(*shape.maxRows) : 0;
  return placeStatement(open);
}
SegHandle closeStatement(int16_t queryIndex) {
  QueryCloseStatement close{};
  close.code = 116;
  close.lineTag = kStatementLine;
  close.queryIndex = queryIndex;
  return placeStatement(close);
}
SegHandle getStatement(uint8_t direction, int16_t queryIndex = 0) {
  QueryGetStatement get{};
  get.code = 117;
  get.lineTag = kStatementLine;
  get.queryIndex = queryIndex;
  get.direction = direction;
  return placeStatement(get);
}
SegHandle repositionStatement(uint8_t how, const Cell* row = nullptr) {
  QueryRepositionStatement reposition{};
  reposition.rowExpr = row ? static_cast<int16_t>(place(*row)) : 0;
  reposition.code = 118;
  reposition.lineTag = kStatementLine;
  reposition.how = how;
  return placeStatement(reposition);
}

class QueryStatements : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    qryInit(&query_, "custq");
    table_[0] = {"custq", 0, 0, &query_};
    table_[1] = {nullptr, 0, 0, nullptr};
  }
  void TearDown() override {
    query_.state &= ~kQsBusy;
    qryClose(&query_, 0);
    poolReset(&query_.pool);
    InterpTest::TearDown();
  }
  // Runs the statements `build` places (once the procedure is begun) after
  // a probe that installs the query table in the running activation (and
  // runs `before`, when given, on the query); a probe after them notes
  // that the block went on.
  int32_t runStatements(const std::function<std::vector<SegHandle>()>& build,
                        const std::function<void(QueryState&)>& before = nullptr) {
    Proc proc;
    const std::vector<SegHandle> statements = build();
    on(kInstallTable, [this, before] {
      rnActivationCurrent->queries = table_;
      if (before) before(query_);
      navigationBefore_ = query_.navigation;
      return 0;
    });
    SegHandle first = Stmt::Expression(kProbe, kInstallTable);
    SegHandle last = first;
    for (SegHandle statement : statements) {
      acode<StatementHead>(last)->next = statement;
      last = statement;
    }
    acode<StatementHead>(last)->next = Stmt::Expression(kProbe, kAfterLine);
    proc.main(Block({.body = first}));
    // A name of its own per run: the procedure cache keeps what a name ran.
    names_.push_back("queries" + std::to_string(names_.size()) + ".p");
    return runByName(proc, names_.back().c_str());
  }

  QueryState query_{};
  QueryTableEntry table_[2]{};
  uint16_t navigationBefore_ = 0;
  std::deque<std::string> names_;
};

struct Refusal {
  const char* name;
  std::function<SegHandle()> statement;
  std::function<void(QueryState&)> setUp;
  int64_t message;
};
void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

const Cell& unknownValue() {
  static const Cell unknown = Expr::Unknown(kTypeInteger);
  return unknown;
}
void busy(QueryState& q) { q.state |= kQsBusy; }
void opened(QueryState& q) { q.navigation = kQnOpen; }
void openAndBusy(QueryState& q) {
  opened(q);
  busy(q);
}
void openAndScrolling(QueryState& q) {
  opened(q);
  q.options |= kQoScrolling;
}
void keysEvaluated(QueryState&) { rnQueryIterationFlags |= kQueryIterationLock; }

const Refusal kRefusals[] = {
    {"OPEN_of_a_busy_query", [] { return openStatement({}); }, busy, kMsgQryBusy},
    {"CLOSE_of_a_busy_query", [] { return closeStatement(0); }, openAndBusy, kMsgQryBusy},
    {"OPEN_with_an_unknown_MAX_ROWS", [] { return openStatement({.maxRows = &unknownValue()}); }, nullptr,
     kMsgQryMaxRows},
    {"OPEN_while_the_querys_own_keys_are_evaluated", [] { return openStatement({}); }, keysEvaluated,
     kMsgQryNestedKeys},
    {"GET_of_a_closed_query", [] { return getStatement(kGetNext); }, nullptr, kMsgQryGetClosed},
    {"GET_of_a_busy_query", [] { return getStatement(kGetNext); }, openAndBusy, kMsgQryGetBusy},
    {"REPOSITION_of_a_closed_query", [] { return repositionStatement(kRepositionToRow); }, nullptr,
     kMsgQryRepositionClosed},
    {"REPOSITION_without_SCROLLING", [] { return repositionStatement(kRepositionToRow); }, opened,
     kMsgQryNotScrolling},
    {"REPOSITION_TO_ROWID_without_SCROLLING", [] { return repositionStatement(kRepositionToRowid); }, opened,
     kMsgQryNotScrolling},
    {"REPOSITION_TO_ROW_with_an_unknown_row",
     [] { return repositionStatement(kRepositionToRow, &unknownValue()); }, openAndScrolling, kMsgQryBadRow},
    {"GET_of_a_query_past_the_tables_end", [] { return getStatement(kGetNext, 1); }, nullptr, kMsgBadStatement},
    {"CLOSE_of_a_negative_query_index", [] { return closeStatement(-1); }, nullptr, kMsgBadStatement},
};

class QueryRefusals : public QueryStatements, public ::testing::WithParamInterface<Refusal> {};

// Each refusal issues its message and leaves the query open or closed as
// it was.
TEST_P(QueryRefusals, IssueTheirMessageAndLeaveTheQueryAsItWas) {
  const Refusal& c = GetParam();
  runStatements([&] { return std::vector<SegHandle>{c.statement()}; }, c.setUp);
  rnQueryIterationFlags = 0;
  EXPECT_EQ(messages(), std::vector<int64_t>{c.message});
  EXPECT_EQ(query_.navigation, navigationBefore_);
}
INSTANTIATE_TEST_SUITE_P(Statements, QueryRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

struct OpenCase {
  const char* name;
  int32_t maxRows;  // INT32_MIN: none given
  std::vector<uint8_t> levels;
  int32_t maxRowsKept;
  bool outerJoin;
};
void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

class QueryOpens : public QueryStatements, public ::testing::WithParamInterface<OpenCase> {};

// OPEN takes MAX-ROWS (a negative value counting as none), marks an
// OUTER-JOIN level in the query's state and leaves the query open.
TEST_P(QueryOpens, TakeMaxRowsAndTheJoinMarks) {
  const OpenCase& c = GetParam();
  const Cell maxRows = Expr::Const(c.maxRows, kTypeInteger);
  uint16_t navigationAfterOpen = 0;
  on(kAfterLine + 1, [&] {
    navigationAfterOpen = query_.navigation;
    return 0;
  });
  runStatements([&] {
    return std::vector<SegHandle>{
        openStatement({.maxRows = c.maxRows == INT32_MIN ? nullptr : &maxRows, .levels = c.levels}),
        Stmt::Expression(kProbe, kAfterLine + 1)};
  });
  EXPECT_TRUE(messages().empty()) << ::testing::PrintToString(messages());
  EXPECT_EQ(trace, (std::vector<int>{kInstallTable, kAfterLine + 1, kAfterLine}));
  EXPECT_TRUE(navigationAfterOpen & kQnOpen);
  EXPECT_FALSE(navigationAfterOpen & kQnClosed);
  EXPECT_EQ(query_.maxRows, c.maxRowsKept);
  EXPECT_EQ(static_cast<bool>(query_.state & kQsOuterJoin), c.outerJoin);
}
INSTANTIATE_TEST_SUITE_P(
    Statements, QueryOpens,
    ::testing::Values(OpenCase{"no_MAX_ROWS", INT32_MIN, {0}, 0, false}, OpenCase{"MAX_ROWS_7", 7, {0}, 7, false},
                      OpenCase{"MAX_ROWS_minus_5", -5, {0}, 0, false},
                      OpenCase{"an_OUTER_JOIN_inner_level", INT32_MIN, {0, kOuterJoinNode}, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A second OPEN of an open query closes it first; CLOSE closes it.
TEST_F(QueryStatements, OpenOfAnOpenQueryReopensItAndCloseClosesIt) {
  const Cell seven = Expr::Const(int32_t{7}, kTypeInteger);
  runStatements([&] {
    return std::vector<SegHandle>{openStatement({.maxRows = &seven}), openStatement({}), closeStatement(0)};
  });
  EXPECT_TRUE(messages().empty()) << ::testing::PrintToString(messages());
  EXPECT_EQ(trace, (std::vector<int>{kInstallTable, kAfterLine}));
  EXPECT_TRUE(query_.navigation & kQnClosed);
  EXPECT_EQ(query_.firstNode, nullptr);
}

// OPEN flag 2 refuses backward navigation: GET PREV and GET LAST of the
// open query give 3160.
class BackwardRefusals : public QueryStatements, public ::testing::WithParamInterface<uint8_t> {};
TEST_P(BackwardRefusals, OfAQueryOpenedWithoutBackwardNavigation) {
  const uint8_t direction = GetParam();
  runStatements([&] {
    return std::vector<SegHandle>{openStatement({.openFlags = kOpenNoBackward}), getStatement(direction)};
  });
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgQryBackwardRefused});
  EXPECT_TRUE(query_.navigation & kQnOpen);
}
INSTANTIATE_TEST_SUITE_P(Statements, BackwardRefusals, ::testing::Values(kGetPrev, kGetLast));

}  // namespace
}  // namespace dvztest
