// The result rows of SQL cursors: the query's rows grouped by the result
// list's key prefix and reduced by the select list's aggregates, HAVING
// and DISTINCT applied, and the select-list values handed back as cells on
// the temporary stack. Compiled on its own: the value cells and the r-code
// layouts both name the data types.
#include <cstring>
#include <vector>

#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/query_state.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/sql_aggregates.h"
#include "devevoza/runtime/sql_cursor.h"
#include "devevoza/runtime/sorted_value_list.h"
#include "devevoza/runtime/sql_statements.h"
#include "devevoza/runtime/value_list.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/support/temp_stack.h"

namespace {

// The row is read with the SQL treatment of the unknown value, and the
// unknown value ordering above every other.
constexpr uint16_t kFetchSqlMode = 0x11;
constexpr int kEmptyAggregateRow = 64;

// An SQL cursor's direction as the query engine's GET direction.
struct DirectionRow {
  int sql;
  int get;
};
constexpr DirectionRow kDirections[] = {
    {kSqlFetchNext, kGetNext},
    {kSqlFetchLast, kGetLast},
    {kSqlFetchPrior, kGetPrev},
    {kSqlFetchAbsolute, kGetFirst},
};

int getDirectionOf(int sqlDirection) {
  for (const DirectionRow& row : kDirections)
    if (row.sql == sqlDirection) return row.get;
  return kGetNext;
}

struct SqlModeScope {
  uint16_t saved = sqlModeFlags;
  SqlModeScope() { sqlModeFlags = kFetchSqlMode; }
  ~SqlModeScope() { sqlModeFlags = saved; }
};

// The next row of the query (the row at `position` when one is given):
// 0, 999 or -1111.
int queryRow(QueryState* query, int direction, const ValueCell* position) {
  SqlModeScope mode;
  if (position) {
    if (!valHasValue(position)) return kQryNoMoreRows;
    return rnSqlQueryScroll(query, kRepositionToRow, cellGet<int32_t>(position));
  }
  return rnSqlQueryNext(query, getDirectionOf(direction));
}

ValueCell* evalIn(const SqlSelectShape& select, const uint8_t* code) {
  ExprContext context;
  context.segment = select.record;
  context.segmentSize = select.size;
  return exprEval(code, context);
}

BufferDesc* noUndoRecord() {
  if (!rnActivationCurrent || !rnActivationCurrent->noUndoVariables) return nullptr;
  return bfDesc(rnActivationCurrent->noUndoVariables);
}

// The aggregates of one group.
class Aggregates {
 public:
  explicit Aggregates(const SqlSelectShape& select) : select_(select), work_(select.aggregates.size()) {
    for (size_t i = 0; i < work_.size(); ++i) {
      work_[i].kind = select.aggregates[i].kind;
      work_[i].type = select.aggregates[i].type;
    }
  }
  ~Aggregates() {
    for (AggWork& item : work_)
      if (item.valueList >= 0) valListFree(item.valueList);
  }
  bool any() const { return !work_.empty(); }
  void reset() {
    for (AggWork& item : work_) rnSqlAggReset(&item);
  }
  // Takes the buffers' current row into every aggregate.
  int accumulate() {
    for (size_t i = 0; i < work_.size(); ++i) {
      void* mark = tstkAlloc(0);
      const uint8_t* code = select_.aggregates[i].code;
      ValueCell* value = nullptr;
      if (work_[i].kind != kAggCountStar) {
        value = evalIn(select_, code);
        if (!value) return kSqlFetchFailed;
      }
      const int status = rnSqlAggAccumulate(&work_[i], value);
      tstkRelease(mark);
      if (status != 0) return status;
    }
    return 0;
  }
  // Finishes the group and stores each result into its NO-UNDO variable.
  int finish() {
    BufferDesc* record = noUndoRecord();
    for (size_t i = 0; i < work_.size(); ++i) {
      if (rnSqlAggFinish(&work_[i]) != 0) return kSqlFetchFailed;
      if (!record) {
        msgt("%BFatal: %s is not built yet.", {"an SQL aggregate outside a procedure"});
        return kSqlFetchFailed;
      }
      if (fldSetValueAt(work_[i].value(), record, select_.aggregates[i].variable, 0) != 0) return kSqlFetchFailed;
    }
    return 0;
  }

 private:
  const SqlSelectShape& select_;
  std::vector<AggWork> work_;
};

// Reads the rest of the group the current row starts (with GROUP BY: while
// the next list entry shares every grouping key) into the aggregates.
int readGroup(QueryState* query, const SqlSelectShape& select, Aggregates& aggregates) {
  int result = aggregates.accumulate();
  while (result == 0) {
    if (select.groupCount > 0) {
      if (!query->resultList || rlPeekKeyPrefix(query->resultList) != select.groupCount) break;
      result = queryRow(query, kSqlFetchNext, nullptr);
    } else {
      result = queryRow(query, kSqlFetchNext, nullptr);
      // The single group of a query without grouping ends with its rows.
      if (result == kQryNoMoreRows) return 0;
    }
    if (result == 0) result = aggregates.accumulate();
  }
  return result;
}

bool isTrue(const ValueCell* value) {
  return value && valHasValue(value) && value->type == kTypeLogical && cellGet<int32_t>(value) != 0;
}

// 1 when the group or row qualifies under HAVING, 0 when not, -1111.
int havingHolds(const SqlSelectShape& select) {
  if (!select.having) return 1;
  void* mark = tstkAlloc(0);
  ValueCell* value = evalIn(select, select.having);
  const int holds = value ? (isTrue(value) ? 1 : 0) : kSqlFetchFailed;
  tstkRelease(mark);
  return holds;
}

// The select-list values of the accepted row into `values`: 0, or -1111.
int evaluateRow(const SqlSelectShape& select, ValueCell** values) {
  for (size_t i = 0; i < select.items.size(); ++i) {
    values[i] = evalIn(select, select.items[i]);
    if (!values[i]) return kSqlFetchFailed;
  }
  values[select.items.size()] = nullptr;
  return 0;
}

// ---- Sub-queries -------------------------------------------------------------------

constexpr int kUndecided = 2;
constexpr int kCompareValues = 15;

// A comparison token's answer from the comparison code (-1, 0, 1).
struct ComparisonRow {
  int16_t token;
  bool less, equal, greater;
};
constexpr ComparisonRow kComparisons[] = {
    {60, true, false, false},  {61, false, true, false}, {62, false, false, true},
    {1031, false, true, true}, {1033, true, true, false}, {1035, true, false, true},
};

// 1 true, 0 false, 2 unknown, -1 failed.
int compareBy(int16_t token, const ValueCell* left, const ValueCell* right) {
  int c = 0;
  if (valCompareTyped(left, right, kCompareValues, &c) != 0) return -1;
  if (c >= 2) return kUndecided;
  for (const ComparisonRow& row : kComparisons)
    if (row.token == token) return (c < 0 ? row.less : c == 0 ? row.equal : row.greater) ? 1 : 0;
  return -1;
}

ValueCell* evalSubqueryCode(const SqlSubquery& sub, const uint8_t* code) {
  ExprContext context;
  context.segment = sub.code;
  context.segmentSize = sub.codeSize;
  return exprEval(code, context);
}

int storeVariable(int16_t variable, const ValueCell* value) {
  BufferDesc* record = noUndoRecord();
  if (!record) return kSqlFetchFailed;
  return fldSetValueAt(value, record, variable, 0) == 0 ? 0 : kSqlFetchFailed;
}

int storeLogical(int16_t variable, int value) {
  alignas(8) uint8_t bytes[sizeof(ValueCell) + 8]{};
  auto* cell = reinterpret_cast<ValueCell*>(bytes);
  cellSetScalar(cell, kTypeLogical, value == 1 ? 1 : 0);
  if (value == kUndecided) cell->flags = kCellUnknown;
  return storeVariable(variable, cell);
}

// Reads the sub-query's rows until they decide it: 0, 1, 2 (undecided) or
// negative.
int decideRows(SqlSubquery& sub, const ValueCell* outer) {
  int state = kUndecided;
  bool rowSeen = false;
  bool unknownSeen = false;
  while (state == kUndecided) {
    void* mark = tstkAlloc(0);
    ValueCell** row = nullptr;
    const int fetched = rnSqlFetchRow(sub.query, &row, kSqlFetchNext, nullptr, sub.select);
    if (fetched == kSqlNoMoreRows) {
      if (!unknownSeen) {
        if (sub.flags & kSubExists) state = 0;
        else if (sub.flags & kSubAll) state = 1;
        else if (sub.flags & kSubAny) state = 0;
        else if ((sub.flags & kSubScalar) && rowSeen) state = 1;
      }
      break;
    }
    if (fetched != 0) return fetched < 0 ? fetched : kSqlFetchFailed;
    const ValueCell* value = row[0];
    int status = 0;
    if (rowSeen && sub.select.singleton) {
      msgn(kMsgSqlSecondRow);
      sqlSetState(kSqlStateCardinality, 0);
      status = kSqlFetchFailed;
    } else if (sub.flags & kSubExists) {
      state = 1;
    } else if (sub.flags & kSubScalar) {
      status = value ? storeVariable(sub.variable, value) : kSqlFetchFailed;
    } else if (sub.flags & kSubInList) {
      status = value && sortedListAdd(sub.listNumber, const_cast<ValueCell*>(value)) == 0 ? 0 : kSqlFetchFailed;
    } else if ((sub.flags & kSubCompare) && value && outer) {
      const int holds = compareBy(sub.comparison, outer, value);
      if (holds < 0) status = kSqlFetchFailed;
      else if (holds == kUndecided && (sub.flags & kSubAll)) state = 0;
      else if (holds == kUndecided) unknownSeen = true;
      else if ((sub.flags & kSubAny) && holds == 1) state = 1;
      else if ((sub.flags & kSubAll) && holds == 0) state = 0;
      else if (!(sub.flags & (kSubAny | kSubAll))) state = holds;
    } else {
      status = kSqlFetchFailed;
    }
    rowSeen = true;
    tstkRelease(mark);
    if (status != 0) return status;
  }
  return state;
}

// One sub-query's logical result for the current row: 0, 1 or negative.
int decideSubquery(SqlSubquery& sub) {
  void* mark = tstkAlloc(0);
  const ValueCell* outer = nullptr;
  if (sub.outer && !(outer = evalSubqueryCode(sub, sub.outer))) return kSqlFetchFailed;
  if (sub.openChain != 0 && rnRunChainNested(sub.openChain) != 0) {
    tstkRelease(mark);
    return kSqlFetchFailed;
  }
  int state = decideRows(sub, outer);
  tstkRelease(mark);
  const int closed = rnSqlQueryClose(sub.query);
  if (state < 0) return state;
  if (closed != 0) return kSqlFetchFailed;
  if (state == kUndecided) {
    if (sub.variable > 0 && storeLogical(sub.variable, kUndecided) != 0) return kSqlFetchFailed;
    return 0;
  }
  if (sub.flags & kSubNot) state = 1 - state;
  if (!(sub.flags & kSubScalar) && sub.variable > 0 && storeLogical(sub.variable, state) != 0)
    return kSqlFetchFailed;
  if (sub.postCondition) {
    ValueCell* condition = evalSubqueryCode(sub, sub.postCondition);
    if (!condition) return kSqlFetchFailed;
    state = isTrue(condition) ? 1 : 0;
    tstkRelease(condition);
  }
  return state;
}

}  // namespace

int rnSqlSubqueries(QueryState*, std::vector<SqlSubquery>& subqueries) {
  int result = 1;
  for (SqlSubquery& sub : subqueries) {
    result = decideSubquery(sub);
    if (result < 0) return result;
    if (result == 0 && (sub.flags & kSubStopOnFalse)) break;
  }
  return result;
}

namespace {

// 1 when the row passes its sub-queries (or has none), 0, or -1111.
int subqueriesHold(QueryState* query, const SqlSelectShape& select) {
  if (!select.subqueries || select.subqueries->empty()) return 1;
  const int result = rnSqlSubqueries(query, *select.subqueries);
  return result < 0 ? kSqlFetchFailed : result;
}

}  // namespace

int rnSqlFetchRow(QueryState* query, ValueCell*** values, int direction, const ValueCell* position,
                  const SqlSelectShape& select) {
  void* entry = tstkAlloc(0);
  ValueCell** row = nullptr;
  if (values) row = static_cast<ValueCell**>(tstkAllocZ((select.items.size() + 1) * sizeof(ValueCell*)));
  Aggregates aggregates(select);
  const bool grouped = select.groupCount > 0 || aggregates.any();
  int result = 0;
  for (;;) {
    const bool firstCall = !(query->state & kQsSqlStarted);
    query->state |= kQsSqlStarted;
    aggregates.reset();
    result = queryRow(query, direction, position);
    // After the first row a positioned fetch reads on from where it went.
    position = nullptr;
    if (direction == kSqlFetchAbsolute) direction = kSqlFetchNext;
    if (result == kQryNoMoreRows) {
      // Aggregates without grouping give one row over an empty set.
      result = firstCall && aggregates.any() && select.groupCount == 0 ? kEmptyAggregateRow : kSqlNoMoreRows;
    } else if (result == 0 && grouped) {
      result = readGroup(query, select, aggregates);
    }
    if (result == kEmptyAggregateRow) result = 0;
    if (result == 0 && aggregates.any()) result = aggregates.finish();
    if (result != 0) break;
    int holds = havingHolds(select);
    if (holds == 1) holds = subqueriesHold(query, select);
    if (holds < 0) {
      result = holds;
      break;
    }
    if (holds == 0) continue;
    if (!row) break;
    void* rowMark = tstkAlloc(0);
    result = evaluateRow(select, row);
    if (result != 0) break;
    // A DISTINCT row seen before is passed over.
    if (select.distinctId == 0 || valListHashFind(select.distinctId, row) != 0) break;
    tstkRelease(rowMark);
  }
  if (result != 0) {
    tstkRelease(entry);
    return result;
  }
  if (values) *values = row;
  return 0;
}

int rnSqlFetchInto(QueryState* query, const SqlSelectShape& select, const std::vector<int16_t>& variables,
                   bool* found) {
  void* mark = tstkAlloc(0);
  ValueCell** row = nullptr;
  int result = rnSqlFetchRow(query, &row, kSqlFetchNext, nullptr, select);
  if (result == 0) {
    BufferDesc* record = noUndoRecord();
    for (size_t i = 0; row[i] && i < variables.size(); ++i)
      if (!record || fldSetValueAt(row[i], record, variables[i], 0) != 0) result = kSqlFetchFailed;
  }
  tstkRelease(mark);
  if (found) *found = result == 0;
  if (result == kSqlNoMoreRows || result == kSqlGroupCutShort) return select.singleton ? 0 : kSqlNoRowFetched;
  if (result != 0 || !select.singleton) return result;
  // A singleton select must have found its only row.
  const int more = rnSqlFetchRow(query, nullptr, kSqlFetchNext, nullptr, select);
  if (more == 0) {
    msgn(kMsgSqlSecondRow);
    return kSqlIntoSecondRow;
  }
  return more == kSqlNoMoreRows || more == kSqlGroupCutShort ? 0 : more;
}

int rnSqlInsertSelect(QueryState* query, const SqlSelectShape& select, BufferDesc* buffer) {
  constexpr int kFirstField = 2;
  for (;;) {
    void* mark = tstkAlloc(0);
    ValueCell** row = nullptr;
    const int fetched = rnSqlFetchRow(query, &row, kSqlFetchNext, nullptr, select);
    if (fetched != 0) {
      tstkRelease(mark);
      return fetched == kSqlNoMoreRows ? 0 : kSqlFetchFailed;
    }
    int result = bfCreate(buffer, 0) == kBfFound ? 0 : kSqlFetchFailed;
    for (int i = 0; result == 0 && row[i]; ++i)
      if (fldSetValueAt(row[i], buffer, kFirstField + i, 0) != 0) result = kSqlFetchFailed;
    tstkRelease(mark);
    // The release writes the record and runs its validation.
    if (bfRelease(buffer) != 0) result = kSqlFetchFailed;
    if (result != 0) return result;
  }
}

int rnSqlCursorClose(const char* name, QueryState* query, BufferDesc* buffer) {
  if (buffer) bfRelease(buffer);
  if (name) rnCursorStateRemove(name);
  return rnSqlQueryClose(query);
}
