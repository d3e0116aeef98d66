// SQL cursors over their generated queries: the select-list record a query
// carries (read and checked once, `SqlSelectShape`), the next result row
// with its aggregates, groups, HAVING and DISTINCT (`rnSqlFetchRow`), the
// FETCH and SELECT ... INTO row (`rnSqlFetchInto`) and the cursor's close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Activation;
struct BufferDesc;
struct CompiledStatement;
struct QueryState;
struct ValueCell;

inline constexpr int kMsgSqlSecondRow = 1010;
inline constexpr int kMsgSqlForeignRoutine = 4215;

// Results of a fetch besides 0 (a row), 100 (no more rows) and a
// condition code.
inline constexpr int kSqlNoMoreRows = 100;
inline constexpr int kSqlGroupCutShort = 999;
inline constexpr int kSqlFetchFailed = -1111;
inline constexpr int kSqlNoRowFetched = -3333;
// FETCH INTO's bit for a singleton select that found a second row.
inline constexpr int kSqlIntoSecondRow = 0x02;

// The directions an SQL cursor hands in; the query engine's own GET
// directions differ (4 is FIRST there, PRIOR here).
inline constexpr int kSqlFetchNext = 1;
inline constexpr int kSqlFetchLast = 2;
inline constexpr int kSqlFetchPrior = 4;
inline constexpr int kSqlFetchAbsolute = 8;

// One aggregate of a select list: its kind, the NO-UNDO variable that
// receives its result, the declared type and its expression (none for
// COUNT(*)).
struct SqlAggregateItem {
  int16_t kind;
  int16_t variable;
  uint8_t type;
  const uint8_t* code;
};

struct SqlSubquery;

// A select-list record read: every expression lies inside the record.
struct SqlSelectShape {
  const uint8_t* record = nullptr;
  size_t size = 0;
  std::vector<const uint8_t*> items;  // the select-list expressions
  int groupCount = 0;                 // GROUP BY keys, 0 without grouping
  const uint8_t* having = nullptr;
  int16_t distinctId = 0;             // the DISTINCT value list, 0 none
  std::vector<SqlAggregateItem> aggregates;
  bool singleton = false;             // SELECT ... INTO
  int16_t owner = 0;                  // the routine that owns the query
  // The query's sub-queries (from its relations), tried on every row that
  // passed HAVING; none when empty.
  std::vector<SqlSubquery>* subqueries = nullptr;
};

// Sub-query kinds.
inline constexpr int16_t kSubNot = 0x01;
inline constexpr int16_t kSubExists = 0x02;
inline constexpr int16_t kSubAny = 0x04;
inline constexpr int16_t kSubAll = 0x08;
inline constexpr int16_t kSubInList = 0x10;
inline constexpr int16_t kSubStopOnFalse = 0x20;
inline constexpr int16_t kSubScalar = 0x40;
inline constexpr int16_t kSubCompare = 0x80;
// The SQLSTATE of a singleton sub-query with a second row.
inline constexpr int32_t kSqlStateCardinality = 3405888;  // "21000"

// One sub-query of a query's rows: its query and select list, the chain
// that opens it (0 when it is open already), the outer operand and the
// post-condition (expressions inside `code`), the NO-UNDO variable that
// takes its result (0 none), the IN list's number, its kind and its
// comparison (token: 60 <, 61 =, 62 >, 1031 >=, 1033 <=, 1035 <>).
struct SqlSubquery {
  QueryState* query = nullptr;
  SqlSelectShape select;
  uint16_t openChain = 0;
  const uint8_t* code = nullptr;
  size_t codeSize = 0;
  const uint8_t* outer = nullptr;
  const uint8_t* postCondition = nullptr;
  int16_t variable = 0;
  int16_t listNumber = 0;
  int16_t flags = 0;
  int16_t comparison = 0;
};

// Decides each sub-query in turn for the current row: 1 the row
// qualifies, 0 it does not, negative on failure (-1111, after message 1010
// and SQLSTATE 21000 for a second row of a singleton sub-query). A false
// result of a sub-query with kSubStopOnFalse ends the list.
int rnSqlSubqueries(QueryState* query, std::vector<SqlSubquery>& subqueries);

// Reads the select-list record at `record` of `room` bytes (its own size
// word must fit in them): 0, or -1111 after message 1987 when a count, an
// offset or an expression passes the record's end.
int rnSqlSelectRead(const uint8_t* record, size_t room, SqlSelectShape* out);

// The next result row of the query. `values` (may be none: only the row
// selection runs) receives an array of the select-list values ended by
// none, on the temporary stack, which the caller releases. `position`, an
// integer value, asks for that row of the query. 0, 100, 999, -1111, -1
// (an aggregate of no known kind) or a condition code; the temporary stack
// is left as it was on anything but a row.
int rnSqlFetchRow(QueryState* query, ValueCell*** values, int direction, const ValueCell* position,
                  const SqlSelectShape& select);

// FETCH and SELECT ... INTO: one row into the NO-UNDO variables listed (by
// number, in select-list order). A singleton select reads on once and
// reports message 1010 for a second row (bit 0x02 of the result); a fetch
// without a row gives 0 for a singleton select and -3333 otherwise.
// `found` (may be none) tells whether a row was stored.
int rnSqlFetchInto(QueryState* query, const SqlSelectShape& select, const std::vector<int16_t>& variables,
                   bool* found = nullptr);

// INSERT ... SELECT: each row of the query becomes a new record of the
// buffer, its values stored into the fields from number 2 on in select-list
// order, and is released (written) at once. 0 once the rows end with 100,
// else -1111.
int rnSqlInsertSelect(QueryState* query, const SqlSelectShape& select, BufferDesc* buffer);

// Closes the cursor: its name leaves the session's open cursors, the
// buffer (when given) is released and the query is closed.
int rnSqlCursorClose(const char* name, QueryState* query, BufferDesc* buffer);

// ---- Statements ------------------------------------------------------------------

// The query of that number in the current activation's query table; none.
QueryState* rnSqlQueryAt(int16_t number);
// The query of that name (case-insensitive) in the query table of the
// current activation, then of each caller's; none.
QueryState* rnSqlQueryNamed(const char* name);

// Runs a fetch in the routine that owns the query: nothing to do for the
// running routine's own queries; for a query of the procedure that owns
// the running routine, the owner's activation becomes current (the
// procedure's first action segment pinned meanwhile). Any other routine:
// message 4215 and -1111. `previous` and `pinned` go to rnSqlRoutineLeave.
int rnSqlRoutineEnter(int16_t routineId, Activation** previous, bool* pinned);
void rnSqlRoutineLeave(Activation* previous, bool pinned);

// Code 126: binds the query named by the statement, with the statement's
// select list, to the embedded-SQL request's cursor and clears the session
// error. A query that is missing or not open, or a damaged select list,
// fails the statement (message 1987) and closes the cursor.
int rnSqlCursorBind(CompiledStatement* statement);
// Code 129: the rows of the query of the statement's number go into the
// buffer of its number (INSERT ... SELECT).
int rnSqlInsertSelectStmt(CompiledStatement* statement);
// Code 130: FETCH and SELECT ... INTO the statement's variables through the
// select list bound to the query, or the query's plain next row without
// one. A row stored turns a session error of 100 back to 0.
int rnSqlFetchIntoStmt(CompiledStatement* statement);
