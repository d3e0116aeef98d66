// Keyset-driven and dynamic cursors over the recording fake back end: the
// statements a rowset takes and what happens when rows change between the
// key window and the re-select.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_catalog.h"
#include "recording_backend.h"
#include "scrs/cursor_context.h"
#include "scrs/key_columns.h"

namespace {

using fake::Row;

// n rows of (a, b) = (i, 100 + i) from `first` on: the fake's keys.
fake::Result keys(int first, int n) {
  std::vector<Row> rows;
  for (int i = first; i < first + n; ++i) rows.push_back({std::to_string(i), std::to_string(100 + i)});
  return fake::make({1, 1}, rows);
}

// n rows of the statement's one text column.
fake::Result values(int n) { return fake::make({0}, std::vector<Row>(static_cast<size_t>(n), Row{"v"})); }

class ScrollCursors : public ::testing::Test {
 protected:
  // A table t(a, b, v) keyed by (a, b), on a back end taking 8 parameters
  // in a statement.
  void SetUp() override {
    fake::reset();
    fake::script().numbers[0x22010009] = 8;
    fake::script().numbers[0x2204001C] = 2;  // identifier case: lower
    fake::script().numbers[0x2204005D] = 3;  // quoted identifier case: sensitive
    fake::script().texts[0x2104001D] = "\"";
    fake::script().takesParams = true;
    fake::script().catalog = fake::catalog_of({{"t", {{"a", "b"}, {}, {}, {}, {"a", "b", "v"}}}});
    connection = fake::connect(ops, fake::open_server());
    statement = fake::alloc_statement(ops, connection);
    ASSERT_NE(statement, 0u);
  }
  void TearDown() override {
    RowsetFree(&rowset);
    fake::script() = fake::Script{};
    ops.DRV_FreeStmt(statement);
    ops.DRV_Disconnect(connection);
  }
  CursorContext& context() { return *Backend_Statement(statement)->cursor; }
  void open(int32_t type, int64_t rowsetSize, std::vector<fake::Result> executed) {
    context().state.cursorType = type;
    context().state.rowsetSize = rowsetSize;
    ASSERT_EQ(ops.DRV_Prepare(statement, "SELECT v FROM t"), 0);
    fake::script().executed = std::move(executed);
    fake::prepared().clear();
    ASSERT_EQ(ops.DRV_Execute(statement), 0);
  }
  int fetch(int32_t orientation, int64_t offset) {
    int64_t fetched = 0, count = 0;
    return ops.DRV_ScrollFetch(statement, &rowset, offset, &fetched, &count, orientation);
  }

  const DriverOps& ops = fake::wrapped();
  BackendHandle connection = 0, statement = 0;
  Rowset* rowset = nullptr;
};

// With 8 parameters and 2 key columns a statement re-selects 4 rows: a
// 10-row rowset takes statements of 4, 4 and 2 keys (the last key repeated
// to fill the groups).
TEST_F(ScrollCursors, KeysetRowsetTakesStatementsOfTheParameterLimit) {
  open(SCS_KEYSET_DRIVEN, 10, {keys(1, 25), values(4), values(4), values(2)});
  ASSERT_EQ(fake::prepared().size(), 2u);
  EXPECT_EQ(fake::prepared()[0], "SELECT  \"a\", \"b\" FROM t     ORDER BY \"a\" , \"b\"  ");
  EXPECT_EQ(fake::prepared()[1],
            "SELECT  v FROM t  WHERE ( \"a\" = ? AND \"b\" = ? OR \"a\" = ? AND \"b\" = ? OR \"a\" = ? AND \"b\" = ? "
            "OR \"a\" = ? AND \"b\" = ? )    ORDER BY \"a\" , \"b\"  ");
  ASSERT_EQ(fetch(SCS_FETCH_ABSOLUTE, 1), 0);
  EXPECT_EQ(rowset->data.rowCount, 10);
  const std::vector<std::vector<std::string>> sent = {
      {"1", "101", "2", "102", "3", "103", "4", "104"},
      {"5", "105", "6", "106", "7", "107", "8", "108"},
      {"9", "109", "10", "110", "10", "110", "10", "110"},
  };
  EXPECT_EQ(fake::sent_params(), sent);
}

// Rows that change between the key window and the re-select are read
// again; the third time running is IM920.
TEST_F(ScrollCursors, DynamicRowsetReadsChangedRowsAgainThreeTimes) {
  struct Case {
    const char* name;
    std::vector<fake::Result> reads;  // per attempt: the key window, the re-selected rows
    int rc;
  };
  const Case cases[] = {
      {"the third read agrees", {keys(1, 3), values(2), keys(1, 3), values(2), keys(1, 3), values(3)}, 0},
      {"three reads disagree", {keys(1, 3), values(2), keys(1, 3), values(1), keys(1, 3), values(2)}, 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<fake::Result> executed{values(0)};  // the statement's own execute
    executed.insert(executed.end(), c.reads.begin(), c.reads.end());
    open(SCS_DYNAMIC, 3, executed);
    EXPECT_EQ(fetch(SCS_FETCH_FIRST, 0), c.rc);
    EXPECT_EQ(fake::calls_of(13).size(), 7u);  // the open, then three windows and re-selects
    if (c.rc == 0) {
      EXPECT_EQ(rowset->data.rowCount, 3);
    }
    fake::calls().clear();
  }
}

}  // namespace
