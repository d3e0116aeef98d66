// The SQL cursor statements in builder-made procedures: binding a query
// to the embedded-SQL request's cursor (126), FETCH and SELECT ... INTO
// (130), run through the statement table inside a stand-in request across
// statements (bind, fetch until no row, close). The rows and the NO-UNDO
// variables come from the cursor tests' rig in test_sql_cursor.cpp.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../devevoza/runtime_fixture.h"
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/exec_buffer.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/query_state.h"
#include "devevoza/runtime/rcode_context.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/sql_cursor.h"
#include "devevoza/runtime/sql_statements.h"
#include "devevoza/session/session_services.h"
#include "devevoza/support/runtime_context.h"
#include "tests/devevoza/support/fake_request.h"
#include "tests/devevoza/support/procedure_builder.h"

namespace dvztest {

// In test_sql_cursor.cpp.
class SqlRowsRig;
SqlRowsRig* sqlRigStart();
void sqlRigStop(SqlRowsRig* rig);
QueryState* sqlRigRows(SqlRowsRig* rig, const std::vector<int32_t>& values);
Activation* sqlRigActivation(SqlRowsRig* rig);
std::vector<uint8_t> sqlRigSelectColumn(bool singleton);
std::string sqlRigVariable(SqlRowsRig* rig, int v);
RecordBuffer* sqlRigTarget(SqlRowsRig* rig);
std::vector<std::string> sqlRigTargetRows(SqlRowsRig* rig);

namespace {

// The numbers of the messages issued after the first `before`.
std::vector<int64_t> messagesSince(size_t before) {
  const std::vector<int64_t> numbers = dvzfake::message_numbers();
  return {numbers.begin() + static_cast<std::ptrdiff_t>(before), numbers.end()};
}

// ---- The cursor statements -----------------------------------------------------------

// Binding (126), FETCH and SELECT ... INTO (130) and INSERT ... SELECT (129)
// as statements of a builder-made procedure, run through the statement
// table inside a stand-in embedded-SQL request. The activation's query
// table holds the query as "c1".
class SqlCursorStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    rig_ = sqlRigStart();
    rcProcManagerInit();
    rcCompiling = true;
    rcSegLimitSet(false);
    rcSegPoolsInit();
    proc_ = std::make_unique<rcb::Proc>();
    table_ = StatementTable{};
    for (StatementHandler& handler : table_.handlers) handler = rnBadStatement;
    for (const StatementHandlerRow& row : rnBuiltinStatements) table_.handlers[row.code] = row.handler;
    rnStatementTable = &table_;
    activation_ = sqlRigActivation(rig_);
    activation_->queries = entries_;
    request_ = std::make_unique<FakeRequest>();
    rtSession->sessionError = 0;
  }
  void TearDown() override {
    request_.reset();
    proc_.reset();
    rnStatementTable = nullptr;
    rcSegPoolsRelease();
    rcCompiling = false;
    rcContext = RcodeContext{};
    rcProcDir.current = nullptr;
    rcProcManagerShutdown();
    xbShutdown();
    rtSession->sessionError = 0;
    sqlRigStop(rig_);
  }

  static SegHandle acodeBytes(const void* bytes, size_t size) {
    void* p = rcAcodeAlloc(size);
    std::memcpy(p, bytes, size);
    return rcAcodeHandle(p);
  }
  static SegHandle bind126(const char* name, const std::vector<uint8_t>& selectList) {
    const SegHandle nameHandle = acodeBytes(name, std::strlen(name) + 1);
    const SegHandle list = acodeBytes(selectList.data(), selectList.size());
    SegHandle handle = 0;
    auto* action = rcb::detail::newAction<SqlCursorAction>(kActSqlCursor, 1, &handle);
    action->cursorName = nameHandle;
    action->selectList = list;
    return handle;
  }
  static SegHandle fetch130(int16_t query, const std::vector<int16_t>& variables) {
    const SegHandle list = variables.empty() ? 0 : acodeBytes(variables.data(), 2 * variables.size());
    SegHandle handle = 0;
    auto* action = rcb::detail::newAction<AdvanceQueryAction>(kActAdvanceQuery, 1, &handle);
    action->query = query;
    action->variables = list;
    return handle;
  }
  static SegHandle insert129(int16_t query, int16_t buffer) {
    SegHandle handle = 0;
    auto* action = rcb::detail::newAction<InsertRowAction>(kActInsertRow, 1, &handle);
    action->query = query;
    action->workBuffer = buffer;
    return handle;
  }
  // Binds a procedure around the statements built so far.
  void bindProcedure() {
    proc_->main(0);
    proc_->bind("sqlstmts");
    rcCompiling = false;
  }
  static int32_t run(SegHandle statement) { return rnExecStatements(statement, true); }
  // An integer variable's value ("?" unknown), without its type.
  std::string variableShown(int v) {
    const std::string shown = sqlRigVariable(rig_, v);
    return shown.substr(0, shown.find(" type"));
  }
  // The query over rows of one column; its table entry is "c1".
  QueryState* openRows(const std::vector<int32_t>& values) {
    query_ = sqlRigRows(rig_, values);
    entries_[0] = QueryTableEntry{"c1", 0, 0, query_};
    return query_;
  }

  SqlRowsRig* rig_ = nullptr;
  Activation* activation_ = nullptr;
  QueryState* query_ = nullptr;
  StatementTable table_{};
  QueryTableEntry entries_[2]{};  // the second ends the table
  std::unique_ptr<FakeRequest> request_;
  std::unique_ptr<rcb::Proc> proc_;
};

// Declare, open, fetch until 100, close: each fetch stores its row into the
// NO-UNDO variable and a row read clears a session error of 100.
TEST_F(SqlCursorStatements, ABoundCursorFetchesIntoItsVariablesUntilNoRow) {
  openRows({11, 12, 13});
  const std::vector<uint8_t> selectList = sqlRigSelectColumn(false);
  const SegHandle bind = bind126("c1", selectList);
  const SegHandle fetch = fetch130(0, {5});
  bindProcedure();
  rtSession->sessionError = kSessionErrorNoData;
  ASSERT_EQ(run(bind), 0);
  EXPECT_EQ(rtSession->sessionError, 0) << "binding clears the session error";
  const CursorBinding* binding = request_->view().boundCursor;
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(binding->query, query_);
  EXPECT_STREQ(binding->name, "c1");
  std::vector<std::string> rows;
  for (int n = 0; n < 4; ++n) {
    rtSession->sessionError = kSessionErrorNoData;
    const int32_t result = run(fetch);
    rows.push_back(result == 0 ? variableShown(5) : "end " + std::to_string(result));
    if (result == 0) {
      EXPECT_EQ(rtSession->sessionError, 0);
    }
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"11", "12", "13", "end " + std::to_string(kSqlNoRowFetched)}));
  EXPECT_EQ(rnSqlCursorClose("c1", query_, nullptr), 0);
  EXPECT_TRUE(query_->navigation & kQnClosed);
}

// SELECT ... INTO reads on once: a second row is message 1010; no row leaves
// the session error of 100 for the caller to report as no data.
TEST_F(SqlCursorStatements, SelectIntoReadsOnceMoreForASecondRow) {
  struct IntoStatementCase {
    const char* name;
    std::vector<int32_t> rows;
    int32_t result;
    bool messages1010;
    int32_t sessionErrorAfter;
  };
  const IntoStatementCase cases[] = {
      {"one row", {7}, 0, false, 0},
      {"two rows", {7, 8}, kSqlIntoSecondRow, true, 0},
      {"no row", {}, 0, false, kSessionErrorNoData},
  };
  for (const IntoStatementCase& c : cases) {
    SCOPED_TRACE(c.name);
    openRows(c.rows);
    const std::vector<uint8_t> selectList = sqlRigSelectColumn(true);
    const SegHandle bind = bind126("c1", selectList);
    const SegHandle into = fetch130(0, {5});
    bindProcedure();
    ASSERT_EQ(run(bind), 0);
    rtSession->sessionError = kSessionErrorNoData;
    const size_t before = dvzfake::message_numbers().size();
    EXPECT_EQ(run(into), c.result);
    EXPECT_EQ(messagesSince(before), c.messages1010 ? std::vector<int64_t>{kMsgSqlSecondRow} : std::vector<int64_t>{});
    EXPECT_EQ(rtSession->sessionError, c.sessionErrorAfter);
    if (!c.rows.empty()) {
      EXPECT_EQ(variableShown(5), "7");
    }
    TearDown();
    SetUp();
  }
}

// A binding or a fetch that names nothing usable fails with 1987; a cursor
// whose query is not open is closed, and nothing is bound.
TEST_F(SqlCursorStatements, StatementsOverNoUsableQueryAreRefused) {
  struct RefusalCase {
    const char* name;
    const char* cursor;
    bool queryOpen;
    bool damagedList;
    int16_t fetchQuery;  // -1: the binding is what fails
  };
  const RefusalCase cases[] = {
      {"a cursor with no query of its name", "c9", true, false, -1},
      {"a query that is not open", "c1", false, false, -1},
      {"a select list whose size passes the segment", "c1", true, true, -1},
      {"a fetch of a query number past the table", "c1", true, false, 4},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    openRows({1});
    if (!c.queryOpen) query_->navigation = 0;
    const std::vector<uint8_t> selectList = sqlRigSelectColumn(false);
    ASSERT_EQ(rnCursorState(c.cursor, kCursorOpen), 0);
    std::vector<uint8_t> list = selectList;
    if (c.damagedList) {
      const int16_t size = 0x4000;
      std::memcpy(list.data() + offsetof(SelectDescriptor, size), &size, sizeof size);
    }
    const SegHandle bind = bind126(c.cursor, list);
    const SegHandle fetch = fetch130(c.fetchQuery, {5});
    bindProcedure();
    const size_t before = dvzfake::message_numbers().size();
    if (c.fetchQuery < 0) {
      EXPECT_EQ(run(bind), kStatusError);
      EXPECT_EQ(messagesSince(before), std::vector<int64_t>{kMsgUnsupportedStatement});
      EXPECT_EQ(request_->view().boundCursor, nullptr);
      EXPECT_NE(rnCursorState(c.cursor, kCursorUse), 0) << "the cursor is closed";
    } else {
      ASSERT_EQ(run(bind), 0);
      EXPECT_EQ(run(fetch), kStatusError);
      EXPECT_EQ(messagesSince(before), std::vector<int64_t>{kMsgUnsupportedStatement});
    }
    rnCursorStatesReset();
    TearDown();
    SetUp();
  }
}

// A fetch runs in the routine that owns the query: the owning procedure's
// activation while it runs, then the running one's again; a query of an
// unrelated routine is message 4215.
TEST_F(SqlCursorStatements, AFetchRunsInTheRoutineThatOwnsTheQuery) {
  openRows({21, 22});
  const std::vector<uint8_t> selectList = sqlRigSelectColumn(false);
  const SegHandle bind = bind126("c1", selectList);
  const SegHandle fetch = fetch130(0, {5});
  bindProcedure();
  Activation routine{};
  routine.routineId = 4;
  routine.owner = activation_;
  routine.caller = activation_;
  routine.queries = entries_;
  rnActivationCurrent = &routine;
  ASSERT_EQ(run(bind), 0);
  EXPECT_EQ(run(fetch), 0);
  EXPECT_EQ(variableShown(5), "21") << "stored into the owner's NO-UNDO record";
  EXPECT_EQ(rnActivationCurrent, &routine);

  routine.owner = nullptr;
  const size_t before = dvzfake::message_numbers().size();
  EXPECT_EQ(run(fetch), kSqlFetchFailed);
  EXPECT_EQ(messagesSince(before), std::vector<int64_t>{kMsgSqlForeignRoutine});
  EXPECT_EQ(rnActivationCurrent, &routine);
  EXPECT_EQ(variableShown(5), "21");
}

// INSERT ... SELECT writes a record of each row into the buffer of the
// statement's number; a buffer number the activation lacks is refused.
TEST_F(SqlCursorStatements, InsertSelectFillsTheBufferOfItsNumber) {
  openRows({31, 32, 33});
  const std::vector<uint8_t> selectList = sqlRigSelectColumn(false);
  const SegHandle bind = bind126("c1", selectList);
  const SegHandle insert = insert129(0, 0);
  const SegHandle noBuffer = insert129(0, 1);
  bindProcedure();
  BufferSlot slots[2]{};
  slots[0].buffer = sqlRigTarget(rig_);
  slots[1].end = 1;
  activation_->buffers = slots;
  ASSERT_EQ(run(bind), 0);
  const size_t before = dvzfake::message_numbers().size();
  EXPECT_EQ(run(noBuffer), kStatusError);
  EXPECT_EQ(messagesSince(before), std::vector<int64_t>{kMsgUnsupportedStatement});
  EXPECT_EQ(run(insert), 0);
  EXPECT_EQ(sqlRigTargetRows(rig_), (std::vector<std::string>{"31", "32", "33"}));
  activation_->buffers = nullptr;
}

}  // namespace
}  // namespace dvztest
