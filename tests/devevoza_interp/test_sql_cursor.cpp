// SQL cursors over a query read through its result list: the aggregates of
// a select list over empty and filled tables, groups broken on the list's
// key prefix, HAVING, DISTINCT rows, SELECT ... INTO and refused records.
// The select list reads the current row and the aggregates' NO-UNDO
// variables through a stand-in for the field references (operator 157
// below: a positive operand is a column of the row, a negative one a
// NO-UNDO variable).
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <optional>
#include <string>

#include "../devevoza_values/expr_trees.h"
#include "devevoza/esql/requests.h"
#include "devevoza/esql/runtime_steps.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/query_state.h"
#include "devevoza/runtime/sql_aggregates.h"
#include "devevoza/runtime/sql_cursor.h"
#include "devevoza/runtime/sql_statements.h"
#include "devevoza/runtime/value_list.h"
#include "result_list_fixture.h"
#include "sql_select_records.h"

namespace dvztest {

// The variable records of interp_stack.cpp (its header brings the r-code
// layouts along).
RecordBuffer* interpVariablesMake(const std::vector<uint8_t>& types);
void interpVariablesFree();
void interpTempStackStart();
// Gives the value and its type number in one string, such as "4 type 4", or "? type 4" when
// unknown.
std::string interpVariableShown(RecordBuffer* record, int v);
void interpVariableSetInt(RecordBuffer* record, int v, int32_t value);

namespace {

using exprtest::Bytes;
using Column = std::optional<int32_t>;
constexpr Column kNull = std::nullopt;

// The rows' columns by the key of the record the query's buffer holds.
std::map<int32_t, std::vector<Column>> g_columns;
// The buffer whose current record selects the row in g_columns. It is global because an operator
// routine gets no argument through which the fixture could pass it; openRows sets it and TearDown
// clears it.
BufferDesc* g_rowBuffer = nullptr;

// Copies the number out byte by byte, since an operand inside a code stream has no promised
// alignment.
int32_t operandNumber(const uint8_t* operand) {
  int32_t n = 0;
  std::memcpy(&n, operand + 4 + 8, sizeof n);  // a constant cell's value
  return n;
}

// Evaluates the operand without touching a real field reference. A negative number -v fetches
// variable v of whichever activation is current at that moment; a positive n takes the key from
// field 2 of the loaded record and returns column n of that row. With key 3 and operand 2 the
// value is g_columns[3][1], columns being counted from 1.
ValueCell* readStandIn(int, ValueCell* result, ValueCell*, const uint8_t* operand1, const uint8_t*, const uint8_t*,
                       const uint8_t*, const ExprContext&) {
  const int32_t n = operandNumber(operand1);
  // A failed variable read is passed on as null, the evaluator's sign of failure here.
  if (n < 0) return fldGetValueAt(result, bfDesc(rnActivationCurrent->noUndoVariables), -n, 0) == 0 ? result : nullptr;
  int32_t key = 0;
  int indicator = 0;
  recGetLONG(g_rowBuffer->image->data, 2, 0, &key, &indicator);
  // Both at() calls throw on a key or column that the test never set up, instead of reading a
  // made-up value.
  const Column value = g_columns.at(key).at(static_cast<size_t>(n - 1));
  cellSetScalar(result, kTypeInteger, value.value_or(0));
  // The cell first becomes an integer 0 and is then marked unknown, so an unknown column still
  // carries a type.
  if (!value) result->flags = kCellUnknown;
  return result;
}

// Column 1 is the group key in these tests and column 2 the value.
Bytes column(int n) { return exprtest::longForm(157, {exprtest::I(n)}); }
// The sign is what tells readStandIn that a variable is meant, so v has to be positive.
Bytes variable(int v) { return exprtest::longForm(157, {exprtest::I(-v)}); }
Bytes greater(const Bytes& left, const Bytes& right) { return exprtest::N(13, {left, right}, kTypeLogical); }

std::string shown(const ValueCell* value) {
  if (!valHasValue(value)) return "?";
  if (value->type == kTypeDecimal) {
    char text[kDecTextSize];
    decToString(value, text);
    return text;
  }
  return std::to_string(cellGet<int32_t>(value));
}

// Ties three things together: a result list whose records hold only keys, the g_columns map that
// gives those keys their columns, and variable records that receive the aggregates. A test calls
// openRows, then read, then fetches; several tests call TearDown and SetUp themselves to get a
// fresh state between cases, so the two must work as a repeatable pair.
class SqlCursor : public ResultListTest {
 protected:
  void SetUp() override {
    ResultListTest::SetUp();
    interpTempStackStart();
    // The routine in place is remembered before it is replaced, because the operator table
    // outlives the fixture.
    saved_ = opTableEntry(157).routine;
    opTableAddEsql(readStandIn);
    // The five types belong to variables 2 to 6: 3 is the decimal, 6 the logical, and 2, 4 and 5
    // are integers. The target numbers in the tests rely on this order.
    activation_.noUndoVariables = interpVariablesMake({kTypeInteger, kTypeDecimal, kTypeInteger, kTypeInteger, kTypeLogical});
    rnActivationCurrent = &activation_;
  }
  void TearDown() override {
    // Cleared ahead of the free below, so the global never points at an activation whose variables
    // are gone.
    rnActivationCurrent = nullptr;
    interpVariablesFree();
    opTableAddEsql(saved_);
    // DISTINCT values are kept by id outside the fixture; left in place, they would make the next
    // case's rows look like repeats.
    valListFreeById(kDistinctId);
    g_columns.clear();
    g_rowBuffer = nullptr;
    ResultListTest::TearDown();
  }
  // An open query over the rows, each {group key, columns...}: sorted by
  // the group key when the list has one key component.
  QueryState* openRows(const std::vector<std::vector<Column>>& rows, bool grouped = false) {
    // One buffer per entry, and one key component only when the list is to be grouped.
    ResultList* list = open(1, 1, 0, grouped ? 1 : 0);
    int32_t key = 0;
    for (const auto& row : rows) {
      // Keys count up from 1 in the order given, so the record alone is enough to find its row
      // again.
      g_columns[++key] = row;
      // An unknown group column sorts as 0. The key bytes are built for ungrouped lists too but
      // not handed over.
      const std::vector<uint8_t> by = byKey(row.at(0).value_or(0));
      EXPECT_EQ(add(list, {record(key)}, grouped ? &by : nullptr), 0);
    }
    // Sorting brings equal groups next to each other, which a cursor that breaks on a change of
    // key depends on.
    EXPECT_EQ(rlSort(list), 0);
    qryInit(&query_, "sqlq");
    query_.resultList = list;
    query_.bufferArray = pointers_.data();
    query_.bufferCount = 1;
    // The list is already filled, so the query is put by hand into the state of an open,
    // preselected, scrolling one, and no open is run.
    query_.navigation = kQnOpen;
    query_.state = kQsPreselected;
    query_.options = kQoScrolling;
    g_rowBuffer = &buffers_[0];
    return &query_;
  }
  // The bytes are kept in record_ and not in a local, because tests hand record_.data() to bound
  // cursors later. A failed ASSERT leaves only this helper; the calling test continues.
  void read(const SelectLayout& layout) {
    record_ = selectRecord(layout);
    ASSERT_EQ(rnSqlSelectRead(record_.data(), record_.size(), &shape_), 0);
  }
  // Every row the cursor gives, each "v1 v2 ...", then the final result.
  std::vector<std::string> fetchAll(int direction = kSqlFetchNext) {
    std::vector<std::string> rows;
    // The limit stops a cursor that never reports its end; it lies well above the 1000 rows of the
    // largest table here. When it is hit, no "end" entry is added and the comparison fails.
    for (int n = 0; n < 2000; ++n) {
      // A request for zero bytes yields the current top of the temporary stack, which serves as
      // the mark to return to.
      void* mark = tstkAlloc(0);
      ValueCell** values = nullptr;
      const int result = rnSqlFetchRow(&query_, &values, direction, nullptr, shape_);
      if (result != 0) {
        EXPECT_EQ(tstkAlloc(0), mark) << "the temporary stack is left as it was";
        rows.push_back("end " + std::to_string(result));
        break;
      }
      std::string row;
      // The value list ends with a null pointer.
      for (ValueCell** v = values; *v; ++v) row += (row.empty() ? "" : " ") + shown(*v);
      rows.push_back(row);
      // The row's values live above the mark, so they must be turned into text before this
      // release.
      tstkRelease(mark);
    }
    return rows;
  }

  // The numbers of the messages issued after the first `before`.
  static std::vector<int64_t> messagesSince(size_t before) {
    const std::vector<int64_t> numbers = dvzfake::message_numbers();
    // `before` must be a size taken from the same message log; after a reset it could lie past the
    // end.
    return {numbers.begin() + static_cast<std::ptrdiff_t>(before), numbers.end()};
  }

  // Shared by the tests with DISTINCT rows, so that TearDown has a single list to free.
  static constexpr int16_t kDistinctId = 7;
  Activation activation_{};
  OperatorRoutine saved_ = nullptr;
  QueryState query_{};
  std::vector<uint8_t> record_;
  SqlSelectShape shape_;
};

struct AggregateCase {
  const char* name;
  uint8_t kind;
  int16_t type;
  // Each value lands in column 2; column 1 is 0 for all of them.
  std::vector<Column> values;  // one row each
  std::vector<std::string> rows;
};

TEST_F(SqlCursor, AggregatesGiveOneRowOverTheirRowsThen100) {
  const AggregateCase cases[] = {
      {"COUNT(*) of an empty table", kAggCountStar, kTypeInteger, {}, {"0", "end 100"}},
      {"SUM of an empty table is unknown", kAggSum, kTypeInteger, {}, {"?", "end 100"}},
      {"COUNT(*) counts unknown values", kAggCountStar, kTypeInteger, {1, kNull, 2}, {"3", "end 100"}},
      {"COUNT passes unknown values over", kAggCount, kTypeInteger, {1, kNull, 2}, {"2", "end 100"}},
      {"SUM DISTINCT", kAggSumDistinct, kTypeInteger, {1, 1, 2}, {"3", "end 100"}},
      {"COUNT DISTINCT", kAggCountDistinct, kTypeInteger, {1, 1, 2}, {"2", "end 100"}},
      {"AVG of integers as a decimal", kAggAvg, kTypeDecimal, {1, 2}, {"1.5", "end 100"}},
      {"MAX", kAggMax, kTypeInteger, {3, kNull, 9, 4}, {"9", "end 100"}},
      {"MIN", kAggMin, kTypeInteger, {3, kNull, 9, 4}, {"3", "end 100"}},
  };
  for (const AggregateCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<Column>> rows;
    for (Column v : c.values) rows.push_back({0, v});
    openRows(rows);
    // An AVG needs the decimal variable 3; the integer kinds use variable 2.
    const int16_t target = c.type == kTypeDecimal ? 3 : 2;
    // The select list does not name the aggregate itself: the aggregate stores into the target
    // variable and the list item reads that variable back. COUNT(*) has no argument, hence its
    // empty code.
    read({{variable(target)}, 0, {}, 0, {{c.kind, target, c.type, c.kind == kAggCountStar ? Bytes{} : column(2)}}});
    EXPECT_EQ(fetchAll(), c.rows);
    // The list, the variables and the stored columns all carry state from one case to the next, so
    // the fixture is rebuilt. The framework's own TearDown then matches the last SetUp.
    TearDown();
    SetUp();
  }
}

TEST_F(SqlCursor, GroupsBreakOnTheKeyPrefixAndHavingDropsGroups) {
  // Groups 1 (3 rows), 2 (1 row), 5 (2 rows), added out of order.
  const std::vector<std::vector<Column>> rows = {{5, 10}, {1, 1}, {2, 7}, {1, 2}, {5, 20}, {1, 3}};
  // Added as 5, 1, 2, 1, 5, 1; only the sort makes the three rows of group 1 neighbours, giving 1
  // + 2 + 3 = 6 in one row.
  openRows(rows, true);
  read({{column(1), variable(2)}, 1, {}, 0, {{kAggSum, 2, kTypeInteger, column(2)}}});
  EXPECT_EQ(fetchAll(), (std::vector<std::string>{"1 6", "2 7", "5 30", "end 100"}));

  TearDown();
  SetUp();
  openRows(rows, true);
  // HAVING COUNT(*) > 1.
  read({{column(1), variable(4)}, 1, greater(variable(4), exprtest::I(1)), 0,
        {{kAggCountStar, 4, kTypeInteger, {}}}});
  // The counts are 3, 1 and 2, so group 2 fails "> 1" and vanishes. The condition reads variable
  // 4, hence it must be evaluated after the group's count was stored.
  EXPECT_EQ(fetchAll(), (std::vector<std::string>{"1 3", "5 2", "end 100"}));
}

TEST_F(SqlCursor, DistinctRowsComeOnceAndHavingFiltersPlainRows) {
  // Two rows are unknown, and they count as one value for DISTINCT: six rows give three.
  openRows({{0, 1}, {0, 2}, {0, 1}, {0, kNull}, {0, 2}, {0, kNull}});
  read({{column(2)}, 0, {}, kDistinctId, {}});
  EXPECT_EQ(fetchAll(), (std::vector<std::string>{"1", "2", "?", "end 100"}));
  // Closed, the cursor forgets the rows it gave.
  EsqlBoundCursor bound{&query_, record_.data(), kEsqlBoundByStatement, true, nullptr};
  // The close has to drop the DISTINCT list along with closing the query.
  ASSERT_EQ(esqlRuntimeSteps().closeBoundCursor(&bound, "sqlcur2"), 0);
  alignas(8) uint8_t bytes[sizeof(ValueCell) + 8]{};
  auto* one = reinterpret_cast<ValueCell*>(bytes);
  cellSetScalar(one, kTypeInteger, 1);
  ValueCell* key[2] = {one, nullptr};
  // The result 1 stands for a value not seen before. Had the list survived, the 1 delivered by the
  // first fetch would have been found in it.
  EXPECT_EQ(valListHashFind(kDistinctId, key), 1) << "a row given before the close is new again";

  TearDown();
  SetUp();
  openRows({{0, 1}, {0, 5}, {0, kNull}, {0, 9}});
  // With no group keys and no aggregates, the condition is tested on each row. Unknown > 4 is not
  // true, so that row is dropped together with the 1.
  read({{column(2)}, 0, greater(column(2), exprtest::I(4)), 0, {}});
  EXPECT_EQ(fetchAll(), (std::vector<std::string>{"5", "9", "end 100"}));
}

TEST_F(SqlCursor, PriorReadsBackwardsAndAPositionReadsItsRow) {
  openRows({{0, 1}, {0, 2}, {0, 3}});
  read({{column(2)}, 0, {}, 0, {}});
  EXPECT_EQ(fetchAll(), (std::vector<std::string>{"1", "2", "3", "end 100"}));
  // The cursor stands behind its last row after the 100, so reading backwards begins with 3 and
  // reports 100 again in front of the first row.
  EXPECT_EQ(fetchAll(kSqlFetchPrior), (std::vector<std::string>{"3", "2", "1", "end 100"}));
  // An absolute fetch with a position reads that row.
  alignas(8) uint8_t bytes[sizeof(ValueCell) + 8]{};
  auto* position = reinterpret_cast<ValueCell*>(bytes);
  cellSetScalar(position, kTypeInteger, 2);
  void* mark = tstkAlloc(0);
  ValueCell** values = nullptr;
  ASSERT_EQ(rnSqlFetchRow(&query_, &values, kSqlFetchAbsolute, position, shape_), 0);
  EXPECT_EQ(shown(values[0]), "2");
  tstkRelease(mark);
  // The absolute fetch moved the cursor to row 2, so the next row is the third and not the first.
  EXPECT_EQ(fetchAll(), (std::vector<std::string>{"3", "end 100"}));
}

TEST_F(SqlCursor, SelectIntoStoresItsRowAndReportsASecondOne) {
  struct IntoCase {
    const char* name;
    std::vector<Column> values;
    // Tells SELECT INTO, which expects a single row, from FETCH; the same rows give different
    // results under the two.
    bool singleton;
    int result;
    std::string stored;
    bool reported;
  };
  const IntoCase cases[] = {
      {"one row", {4}, true, 0, "4 type 4", false},
      {"two rows", {4, 5}, true, kSqlIntoSecondRow, "4 type 4", true},
      {"no row for SELECT INTO", {}, true, 0, "? type 4", false},
      {"no row for FETCH", {}, false, kSqlNoRowFetched, "? type 4", false},
      {"FETCH reads one of many", {4, 5}, false, 0, "4 type 4", false},
  };
  for (const IntoCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<Column>> rows;
    for (Column v : c.values) rows.push_back({0, v});
    openRows(rows);
    read({{column(2)}, 0, {}, 0, {}, c.singleton});
    // The log is measured and not reset, so earlier messages do not disturb the check.
    const size_t before = dvzfake::message_numbers().size();
    // The list {5} names the receiving variable. With two rows the first is stored before the
    // second is noticed, so variable 5 holds 4 even though the call reports kSqlIntoSecondRow.
    EXPECT_EQ(rnSqlFetchInto(&query_, shape_, {5}), c.result);
    EXPECT_EQ(interpVariableShown(activation_.noUndoVariables, 5), c.stored);
    EXPECT_EQ(messagesSince(before), c.reported ? std::vector<int64_t>{kMsgSqlSecondRow} : std::vector<int64_t>{});
    TearDown();
    SetUp();
  }
}

TEST_F(SqlCursor, ARecordWhoseOffsetsPassItsEndIsRefused) {
  SelectLayout layout{{column(2)}, 0, greater(column(2), exprtest::I(4)), 0,
                  {{kAggSum, 2, kTypeInteger, column(2)}}};
  const std::vector<uint8_t> good = selectRecord(layout);
  // The undamaged record has to pass first, otherwise the refusals below would prove nothing about
  // the damage.
  ASSERT_EQ(rnSqlSelectRead(good.data(), good.size(), &shape_), 0);
  struct Damage {
    const char* name;
    // Byte offset of a 16-bit number in the record; `value` overwrites exactly that number.
    size_t at;
    int16_t value;
  };
  const Damage damages[] = {
      {"item count past the table", 6, 40},
      {"item table past the end", 8, 4000},
      {"having past the end", 18, 4000},
      {"aggregate count past the table", 22, 30},
      {"size past the bytes given", 4, 4000},
      {"not a select-list record", 2, 0},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    // A fresh copy per case, so one damage is present at a time.
    std::vector<uint8_t> bad = good;
    std::memcpy(bad.data() + d.at, &d.value, 2);
    const size_t before = dvzfake::message_numbers().size();
    EXPECT_EQ(rnSqlSelectRead(bad.data(), bad.size(), &shape_), kSqlFetchFailed);
    EXPECT_EQ(messagesSince(before), std::vector<int64_t>{1987});
  }
  // A bound cursor with a damaged select list fails its fetch and closes.
  openRows({{0, 1}});
  std::vector<uint8_t> bad = good;
  const int16_t pastEnd = 40;
  std::memcpy(bad.data() + 6, &pastEnd, 2);
  // The bound cursor carries only the raw bytes, so the damage comes to light at the fetch and not
  // before.
  EsqlBoundCursor bound{&query_, bad.data(), kEsqlBoundByStatement, true, nullptr};
  EsqlCursor cursor{};
  ValueCell* values[1] = {nullptr};
  EXPECT_EQ(esqlRuntimeSteps().fetchRow(&bound, &cursor, values, 1, kSqlFetchNext), kSqlFetchFailed);
  // The query was open when the fetch began; the failure path itself has to close it.
  EXPECT_TRUE(query_.navigation & kQnClosed);
}

struct SubqueryCase {
  const char* name;
  std::vector<Column> values;  // the sub-query's rows
  int16_t flags;
  int16_t comparison;
  bool singleton;
  // 1 when the condition holds, 0 when it is false or unknown, or the failure code.
  int result;
  std::string stored;  // variable 6 (a logical), or 5 for a scalar
};

TEST_F(SqlCursor, SubqueriesDecideOnTheirRows) {
  // The comparison code used by sub-queries is not the operator number that greater() puts into an
  // expression tree.
  constexpr int16_t kGt = 62;
  // ALL over no rows is true and ANY over no rows is false. For ANY (9, unknown), 5 > 9 is false
  // and the second comparison unknown, so the variable becomes unknown while the call still
  // returns 0. ALL (1, unknown) stores a plain false instead.
  const SubqueryCase cases[] = {
      {"x > ALL (empty) is true", {}, kSubCompare | kSubAll, kGt, false, 1, "1 type 3"},
      {"EXISTS (empty) is false", {}, kSubExists, 0, false, 0, "0 type 3"},
      {"NOT EXISTS (empty) is true", {}, kSubExists | kSubNot, 0, false, 1, "1 type 3"},
      {"EXISTS with a row", {7}, kSubExists, 0, false, 1, "1 type 3"},
      {"5 > ALL (1, 2)", {1, 2}, kSubCompare | kSubAll, kGt, false, 1, "1 type 3"},
      {"5 > ALL (1, 9)", {1, 9}, kSubCompare | kSubAll, kGt, false, 0, "0 type 3"},
      {"5 > ALL (1, unknown) is false", {1, kNull}, kSubCompare | kSubAll, kGt, false, 0, "0 type 3"},
      {"5 > ANY (9, 1)", {9, 1}, kSubCompare | kSubAny, kGt, false, 1, "1 type 3"},
      {"5 > ANY (9, unknown) stays unknown", {9, kNull}, kSubCompare | kSubAny, kGt, false, 0, "? type 3"},
      {"x > ANY (empty) is false", {}, kSubCompare | kSubAny, kGt, false, 0, "0 type 3"},
      {"a scalar of one row", {8}, kSubScalar, 0, true, 1, "8 type 4"},
      {"a scalar of two rows", {8, 9}, kSubScalar, 0, true, kSqlFetchFailed, "8 type 4"},
  };
  // The left side of the comparisons, the constant 5. It must outlive the sub-query, which keeps
  // pointers into these bytes.
  const Bytes outer = exprtest::I(5);
  for (const SubqueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<Column>> rows;
    for (Column v : c.values) rows.push_back({0, v});
    openRows(rows);
    read({{column(2)}, 0, {}, 0, {}, c.singleton});
    std::vector<SqlSubquery> subqueries(1);
    SqlSubquery& sub = subqueries[0];
    sub.query = &query_;
    sub.select = shape_;
    sub.code = outer.data();
    sub.codeSize = outer.size();
    // EXISTS and scalar sub-queries have no left side, so the pointer stays null for them.
    sub.outer = (c.flags & kSubCompare) ? outer.data() : nullptr;
    // A scalar goes to the integer variable 5, a truth value to the logical variable 6.
    sub.variable = (c.flags & kSubScalar) ? 5 : 6;
    sub.flags = c.flags;
    sub.comparison = c.comparison;
    const size_t before = dvzfake::message_numbers().size();
    EXPECT_EQ(rnSqlSubqueries(&query_, subqueries), c.result);
    // Also checked after a failure: the scalar of two rows has stored its first value, 8, by the
    // time the second row is found.
    EXPECT_EQ(interpVariableShown(activation_.noUndoVariables, sub.variable), c.stored);
    EXPECT_EQ(messagesSince(before), c.result == kSqlFetchFailed ? std::vector<int64_t>{kMsgSqlSecondRow} : std::vector<int64_t>{});
    EXPECT_TRUE(query_.navigation & kQnClosed) << "the sub-query is closed after its decision";
    TearDown();
    SetUp();
  }
}

// INSERT ... SELECT: every selected row becomes a record of the target
// table; a failed store stops the statement.
TEST_F(SqlCursor, InsertSelectMakesARecordOfEachRow) {
  constexpr int kTarget = 6;
  BufferDesc target{};
  // A lambda because the second half needs the table again after the fixture was rebuilt.
  const auto targetTable = [&]() {
    FakeDbType::addTable(kTarget, "target", 4);
    target = BufferDesc{};
    bfInitBuffer(&target, kTarget, nullptr, slot_);
    // Points into the fake database's table map, so the table has to be added before this.
    target.tableEntry = &fakeDb().tables.at(kTarget).entry;
  };
  targetTable();
  openRows({{0, 31}, {0, 32}, {0, 33}});
  read({{column(2)}, 0, {}, 0, {}});
  EXPECT_EQ(rnSqlInsertSelect(&query_, shape_, &target), 0);
  std::vector<std::string> stored;
  for (const auto& [recid, bytes] : fakeDb().tables.at(kTarget).records) {
    // The table's template record sits among the others and is no inserted row.
    if (recid == fakeDb().tables.at(kTarget).entry.templateRecid) continue;
    // The fake keeps a field's cell bytes as they came (little-endian).
    std::string row;
    for (int field = 2; field <= 2; ++field) {
      // The end of the record is passed along, so the search for the field cannot run beyond its
      // bytes.
      const uint8_t* at = recFieldFindLimit(bytes.data(), field, bytes.data() + bytes.size());
      ASSERT_NE(at, nullptr);
      int64_t value = 0;
      // Starts at the highest byte: the bytes 44, 1 would give 1 and then 1 * 256 + 44 = 300.
      for (int b = recFieldLength(at) - 1; b >= 0; --b) value = value * 256 + at[recFieldPrefixLength(at) + b];
      row += (row.empty() ? "" : " ") + std::to_string(value);
    }
    stored.push_back(row);
  }
  EXPECT_EQ(stored, (std::vector<std::string>{"31", "32", "33"}));

  TearDown();
  SetUp();
  targetTable();
  openRows({{0, 1}, {0, 2}});
  read({{column(2)}, 0, {}, 0, {}});
  // Makes a field store answer 7, a failure, so that the statement has to stop and clean up.
  fakeDb().nextAnswer["fieldPut"] = 7;
  EXPECT_EQ(rnSqlInsertSelect(&query_, shape_, &target), kSqlFetchFailed);
  EXPECT_EQ(target.image, nullptr) << "the failed record's buffer is released";
}

// ---- Against SQLite ----------------------------------------------------------------------

// A real as the cursor shows a decimal of the session precision: rounded
// to kAvgDecimals places, trailing zeros dropped, no zero before the point.
constexpr int kAvgDecimals = 10;
std::string decimalShown(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", kAvgDecimals, value);
  std::string shown = text;
  if (shown.find('.') != std::string::npos) {
    // The search stops at the point at the latest, so zeros before it survive: "100.0000000000"
    // becomes "100." and then "100".
    shown.erase(shown.find_last_not_of('0') + 1);
    if (shown.back() == '.') shown.pop_back();
  }
  // A tiny negative value rounds to "-0.0000000000" and is trimmed to "-0". This check comes
  // before the two prefix rules, which look for a point.
  if (shown == "-0") return "0";
  if (shown.rfind("0.", 0) == 0) shown.erase(0, 1);
  // Removes only the zero after the sign: "-0.5" becomes "-.5".
  if (shown.rfind("-0.", 0) == 0) shown.erase(1, 1);
  return shown;
}

// SQLite's rows for the query, each "v1 v2 ..." ("?" for NULL).
std::vector<std::string> sqliteRows(sqlite3* db, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3_stmt* query = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr), SQLITE_OK) << sql;
  // Any result other than a row ends the loop, an error included; the comparison with the cursor's
  // rows then shows the gap.
  while (sqlite3_step(query) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(query); ++i) {
      // The storage type is asked for before the value is read, as reading may convert it.
      const int type = sqlite3_column_type(query, i);
      const std::string value = type == SQLITE_NULL    ? "?"
                                : type == SQLITE_FLOAT ? decimalShown(sqlite3_column_double(query, i))
                                                       : std::to_string(sqlite3_column_int64(query, i));
      row += (row.empty() ? "" : " ") + value;
    }
    rows.push_back(row);
  }
  sqlite3_finalize(query);
  // The same closing entry that fetchAll adds, so both lists compare as they are.
  rows.push_back("end 100");
  return rows;
}

struct ReferenceShape {
  const char* sql;
  SelectLayout select;
  // Must be true for a shape with group keys, since the cursor notices only changes between
  // neighbouring rows.
  bool grouped;   // the list is sorted on the group column
  bool ordered;   // the rows compare in order (else as sorted sets)
};

// Random tables of (group, value) rows, value unknown now and then: each
// cursor shape gives SQLite's rows for the same table.
TEST_F(SqlCursor, CursorsAgreeWithSqliteOverRandomTables) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(g INTEGER, v INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
  // Covers the integer kinds; AVG and the MAX into variable 3 are written out in the table.
  const auto aggregateOf = [](uint8_t kind, int16_t variable) {
    return SelectAggregateLayout{kind, variable, kTypeInteger, kind == kAggCountStar ? Bytes{} : column(2)};
  };
  // The layouts say the same as the SQL beside them, with WHERE expressed as a condition on
  // ungrouped rows. A MAX stored in the decimal variable 3 still prints like SQLite's integer,
  // because a decimal without places shows none.
  const ReferenceShape shapes[] = {
      {"SELECT g, COUNT(*) FROM t GROUP BY g ORDER BY g",
       {{column(1), variable(2)}, 1, {}, 0, {aggregateOf(kAggCountStar, 2)}}, true, true},
      {"SELECT g, SUM(v) FROM t GROUP BY g ORDER BY g",
       {{column(1), variable(2)}, 1, {}, 0, {aggregateOf(kAggSum, 2)}}, true, true},
      {"SELECT g, MIN(v), MAX(v) FROM t GROUP BY g ORDER BY g",
       {{column(1), variable(2), variable(4)}, 1, {}, 0, {aggregateOf(kAggMin, 2), aggregateOf(kAggMax, 4)}}, true,
       true},
      {"SELECT g, COUNT(DISTINCT v), SUM(DISTINCT v) FROM t GROUP BY g ORDER BY g",
       {{column(1), variable(2), variable(4)}, 1, {}, 0,
        {aggregateOf(kAggCountDistinct, 2), aggregateOf(kAggSumDistinct, 4)}}, true, true},
      {"SELECT g, SUM(v) FROM t GROUP BY g HAVING COUNT(*) > 100 ORDER BY g",
       {{column(1), variable(2)}, 1, greater(variable(4), exprtest::I(100)), 0,
        {aggregateOf(kAggSum, 2), aggregateOf(kAggCountStar, 4)}}, true, true},
      {"SELECT COUNT(*), COUNT(v), SUM(v), MAX(v) FROM t",
       {{variable(2), variable(4), variable(5), variable(3)}, 0, {}, 0,
        {aggregateOf(kAggCountStar, 2), aggregateOf(kAggCount, 4), aggregateOf(kAggSum, 5),
         {kAggMax, 3, kTypeInteger, column(2)}}}, false, true},
      {"SELECT g, AVG(v) FROM t GROUP BY g ORDER BY g",
       {{column(1), variable(3)}, 1, {}, 0, {{kAggAvg, 3, kTypeDecimal, column(2)}}}, true, true},
      {"SELECT DISTINCT v FROM t", {{column(2)}, 0, {}, kDistinctId, {}}, false, false},
      {"SELECT DISTINCT g, v FROM t WHERE v > 40", {{column(1), column(2)}, 0, greater(column(2), exprtest::I(40)), kDistinctId, {}},
       false, false},
  };
  // A fixed seed repeats the same tables on every run, so a mismatch can be reproduced.
  std::mt19937 random(1218);
  std::uniform_int_distribution<int> group(0, 5), value(-60, 60), unknown(0, 6);
  for (int table = 0; table < 10; ++table) {
    std::vector<std::vector<Column>> rows(1000);
    for (auto& row : rows) {
      // Drawn even when the row turns out unknown, so each row uses up the same number of draws.
      // Unknown comes up for one in seven values.
      const int v = value(random);
      row = {group(random), unknown(random) == 0 ? kNull : Column(v)};
    }
    ASSERT_EQ(sqlite3_exec(db, "DELETE FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr), SQLITE_OK);
    for (const auto& row : rows) {
      // SQLite counts parameters from 1. The group is set in every row, so it is read without a
      // check.
      sqlite3_bind_int(insert, 1, *row[0]);
      if (row[1]) sqlite3_bind_int(insert, 2, *row[1]);
      else sqlite3_bind_null(insert, 2);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
      // A reset keeps the old bindings, which does no harm as both parameters are bound again for
      // each row.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    for (const ReferenceShape& shape : shapes) {
      SCOPED_TRACE(std::string(shape.sql) + " over table " + std::to_string(table));
      openRows(rows, shape.grouped);
      read(shape.select);
      std::vector<std::string> ours = fetchAll();
      std::vector<std::string> theirs = sqliteRows(db, shape.sql);
      // SQL promises no order for DISTINCT without ORDER BY, so both sides are sorted; the "end
      // 100" entry is sorted along in each.
      if (!shape.ordered) {
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
      }
      EXPECT_EQ(ours, theirs);
      TearDown();
      SetUp();
    }
  }
  sqlite3_close(db);
}

// The embedded-SQL layer reads a declared cursor's rows in the activation
// its DECLARE handed over, whatever runs in between, and closes it by name.
TEST_F(SqlCursor, ABoundCursorReadsOnAcrossOtherStatementsAndClosesByName) {
  openRows({{0, 11}, {0, 12}, {0, 13}});
  // The second value is a variable of the cursor's own activation.
  interpVariableSetInt(activation_.noUndoVariables, 5, 42);
  read({{column(2), variable(5)}, 0, {}, 0, {}});
  char fullName[] = "sqlcur1";
  ASSERT_EQ(rnCursorState(fullName, kCursorOpen), 0);
  EsqlBoundCursor bound{&query_, record_.data(), kEsqlBoundByStatement, true, nullptr};
  EsqlCursor cursor{};
  cursor.view.activation = &activation_;
  cursor.fullName = fullName;
  Activation caller{};
  // An activation without variables is made current; evaluating variable 5 against it could not
  // give 42, so fetchRow has to switch to the cursor's activation and back.
  rnActivationCurrent = &caller;
  const EsqlProcSteps& steps = esqlRuntimeSteps();
  auto fetch = [&]() {
    void* mark = tstkAlloc(0);
    ValueCell* values[2] = {nullptr, nullptr};
    const int result = steps.fetchRow(&bound, &cursor, values, 2, kSqlFetchNext);
    // Turned into text before the release below gives up the values' memory.
    std::string row = result == 0 ? shown(values[0]) + " " + shown(values[1]) : "end " + std::to_string(result);
    tstkRelease(mark);
    EXPECT_EQ(rnActivationCurrent, &caller) << "the caller's activation is current again";
    return row;
  };
  EXPECT_EQ(fetch(), "11 42");
  void* level = tstkAlloc(0);
  const Bytes otherItem = column(2);
  // Seven names are opened and closed in turn. The closing matters, because each name comes round
  // again seven rounds later.
  for (int n = 0; n < 1000; ++n) {
    const std::string other = "other" + std::to_string(n % 7);
    ASSERT_EQ(rnCursorState(other.c_str(), kCursorOpen), 0);
    // A positive operand needs only the current row, so this works under the empty caller
    // activation.
    ValueCell* value = exprEval(otherItem.data(), ExprContext{otherItem.data(), otherItem.size()});
    ASSERT_NE(value, nullptr);
    tstkRelease(value);
    ASSERT_EQ(rnCursorState(other.c_str(), kCursorClose), 0);
  }
  // A thousand evaluations must leave the temporary stack at the level they found it.
  EXPECT_EQ(tstkAlloc(0), level);
  // The cursor goes on with its second row; the statements in between neither moved nor restarted
  // it.
  EXPECT_EQ(fetch(), "12 42");
  EXPECT_EQ(fetch(), "13 42");
  EXPECT_EQ(fetch(), "end 100");
  EXPECT_EQ(steps.closeBoundCursor(&bound, fullName), 0);
  EXPECT_TRUE(query_.navigation & kQnClosed);
  const size_t before = dvzfake::message_numbers().size();
  // The close has to retire the name as well as the query, so using the name is refused now.
  EXPECT_NE(rnCursorState(fullName, kCursorUse), 0);
  EXPECT_EQ(messagesSince(before), std::vector<int64_t>{kMsgCursorNotOpen});
}

}  // namespace

// ---- A rig for the statement tests ----------------------------------------------------

// The cursor fixture's rows and variables for test_sql_cursor_statements.cpp,
// which reads the r-code layouts and so cannot see the value cells.
class SqlRowsRig : public SqlCursor {
 public:
  // The test framework declares this pure virtual; the empty body lets the rig be created as an
  // ordinary object.
  void TestBody() override {}
  // SetUp and TearDown are protected in the fixture, so these two open them to the functions
  // below.
  void start() { SetUp(); }
  void stop() { TearDown(); }
  QueryState* rows(const std::vector<int32_t>& values) {
    std::vector<std::vector<Column>> rows;
    for (int32_t v : values) rows.push_back({0, v});
    return openRows(rows);
  }
  Activation* activation() { return &activation_; }
  // A buffer over an empty table "target" of the fake type.
  BufferDesc* target() {
    FakeDbType::addTable(kTarget, "target", 4);
    // Starts from an empty descriptor, so nothing from an earlier call is carried into the new
    // table.
    target_ = BufferDesc{};
    bfInitBuffer(&target_, kTarget, nullptr, slot_);
    target_.tableEntry = &fakeDb().tables.at(kTarget).entry;
    return &target_;
  }
  // The target table's records, each its field 2.
  std::vector<std::string> targetRows() {
    std::vector<std::string> stored;
    const auto& table = fakeDb().tables.at(kTarget);
    for (const auto& [recid, bytes] : table.records) {
      if (recid == table.entry.templateRecid) continue;
      const uint8_t* at = recFieldFindLimit(bytes.data(), 2, bytes.data() + bytes.size());
      // An ASSERT cannot be used in a function that returns a value, so a missing field shows up
      // as text in the caller's comparison.
      if (!at) return {"no field 2"};
      int64_t value = 0;
      for (int b = recFieldLength(at) - 1; b >= 0; --b) value = value * 256 + at[recFieldPrefixLength(at) + b];
      stored.push_back(std::to_string(value));
    }
    return stored;
  }

 private:
  static constexpr int kTarget = 6;
  BufferDesc target_{};
};

// The caller owns the rig and must end it with sqlRigStop. Only one may run at a time, since the
// rows, the operator routine and the current activation are global.
SqlRowsRig* sqlRigStart() {
  auto* rig = new SqlRowsRig;
  rig->start();
  return rig;
}
void sqlRigStop(SqlRowsRig* rig) {
  // Deleting alone would leave the globals pointing into freed memory, so the teardown has to run
  // first.
  rig->stop();
  delete rig;
}
QueryState* sqlRigRows(SqlRowsRig* rig, const std::vector<int32_t>& values) { return rig->rows(values); }
Activation* sqlRigActivation(SqlRowsRig* rig) { return rig->activation(); }
// Needs no rig: the record only describes a read of column 2, the column that sqlRigRows fills.
std::vector<uint8_t> sqlRigSelectColumn(bool singleton) {
  SelectLayout layout{{column(2)}, 0, {}, 0, {}};
  layout.singleton = singleton;
  return selectRecord(layout);
}
// The pointer really leads to a BufferDesc owned by the rig; the caller sees it as a plain handle
// and must not free it.
RecordBuffer* sqlRigTarget(SqlRowsRig* rig) { return reinterpret_cast<RecordBuffer*>(rig->target()); }
std::vector<std::string> sqlRigTargetRows(SqlRowsRig* rig) { return rig->targetRows(); }
std::string sqlRigVariable(SqlRowsRig* rig, int v) { return interpVariableShown(rig->activation()->noUndoVariables, v); }

}  // namespace dvztest
