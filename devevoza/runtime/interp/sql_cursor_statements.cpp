// The statements of SQL cursors: binding a query to the embedded-SQL
// request's cursor (126), INSERT ... SELECT (129) and FETCH or SELECT ...
// INTO (130); the query lookups they need and the switch into the routine
// that owns a query.
#include <cstring>
#include <vector>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/exec_buffer.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/query_state.h"
#include "devevoza/runtime/rcode_context.h"
#include "devevoza/runtime/segment_use.h"
#include "devevoza/runtime/sql_cursor.h"
#include "devevoza/runtime/sql_statements.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/runtime_context.h"
#include "devevoza/support/text.h"

namespace {

// A statement whose operands name nothing usable: message 1987 with the
// statement's code, and the statement fails.
int refuseCursorStatement(const CompiledStatement* statement) {
  const auto* head = reinterpret_cast<const StatementHead*>(statement);
  msgn(kMsgUnsupportedStatement, {static_cast<int>(head->code)});
  return kStatusError;
}

const QueryTableEntry* queryEntries(const Activation* activation, int* count) {
  // The table carries no count: its end is the first entry without a name.
  *count = 0;
  if (!activation || !activation->queries) return nullptr;
  while (activation->queries[*count].name && *activation->queries[*count].name) ++*count;
  return *count > 0 ? activation->queries : nullptr;
}

// The record size a select-list record's head gives.
int16_t selectSizeOf(const uint8_t* record) {
  int16_t size = 0;
  std::memcpy(&size, record + offsetof(SelectDescriptor, size), sizeof size);
  return size;
}

// The select-list record at an Acode handle, checked against its own size
// (which must lie in the segment) and read into `shape`: 0 or -1111.
int boundSelectRead(SegHandle handle, SqlSelectShape* shape) {
  const uint8_t* head = rnAcodeRecord(handle, sizeof(SelectDescriptor));
  const int16_t size = head ? selectSizeOf(head) : 0;
  const uint8_t* record = size > 0 ? rnAcodeRecord(handle, static_cast<size_t>(size)) : nullptr;
  return rnSqlSelectRead(record, record ? static_cast<size_t>(size) : 0, shape);
}

// The select list the request's cursor binding holds for this query.
bool boundShapeOf(const QueryState* query, SqlSelectShape* shape) {
  const CursorBinding* binding = rnEsqlRequest ? rnEsqlRequest->boundCursor : nullptr;
  if (!binding || binding->query != query || !binding->selectList) return false;
  const auto* record = static_cast<const uint8_t*>(binding->selectList);
  const int16_t size = selectSizeOf(record);
  return size > 0 && rnSqlSelectRead(record, static_cast<size_t>(size), shape) == 0;
}

// The first action segment of the running procedure: the one a fetch in
// the owning routine keeps in memory while it runs.
uint16_t runningSegment() {
  if (!rcContext.actionSegs) return kXbNoSegment;
  return rcContext.actionSegs[0];
}

char* poolText(Pool* pool, const char* text) {
  const size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(poolAllocZ(pool, size));
  std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

QueryState* rnSqlQueryAt(int16_t number) {
  int count = 0;
  const QueryTableEntry* entries = queryEntries(rnActivationCurrent, &count);
  if (!entries || number < 0 || number >= count) return nullptr;
  return entries[number].query;
}

QueryState* rnSqlQueryNamed(const char* name) {
  for (const Activation* activation = rnActivationCurrent; activation; activation = activation->caller) {
    int count = 0;
    const QueryTableEntry* entries = queryEntries(activation, &count);
    for (int i = 0; i < count; ++i)
      if (entries[i].name && entries[i].query && utStrCmpNoCaseTrim(entries[i].name, name) == 0)
        return entries[i].query;
  }
  return nullptr;
}

int rnSqlRoutineEnter(int16_t routineId, Activation** previous, bool* pinned) {
  Activation* running = rnActivationCurrent;
  *previous = running;
  *pinned = false;
  if (!running || routineId == running->routineId) return 0;
  if (running->owner && running->owner->routineId == routineId) {
    const uint16_t segment = runningSegment();
    if (segment != kXbNoSegment) *pinned = rcSegPin(segment);
    rnActivationCurrent = running->owner;
    return 0;
  }
  msgn(kMsgSqlForeignRoutine, {static_cast<int>(routineId)});
  return kSqlFetchFailed;
}

void rnSqlRoutineLeave(Activation* previous, bool pinned) {
  rnActivationCurrent = previous;
  if (pinned) rcSegUnpin(runningSegment());
}

int rnSqlCursorBind(CompiledStatement* statement) {
  const auto* action = reinterpret_cast<const SqlCursorAction*>(rnStatementBytes(statement, sizeof(SqlCursorAction)));
  if (!action) return rnBadStatement(statement);
  const char* name = rnAcodeText(action->cursorName);
  if (!name) return rnBadStatement(statement);
  QueryState* query = rnSqlQueryNamed(name);
  SqlSelectShape shape;
  // A query that is not open, or a select list that does not hold
  // together, leaves nothing to fetch from: the cursor is closed with it.
  const bool open = query && (query->navigation & kQnOpen) && !(query->navigation & kQnClosed);
  const bool bindable = open && rnEsqlRequest && rnEsqlRequest->pool;
  if (!bindable || boundSelectRead(action->selectList, &shape) != 0) {
    if (query) rnSqlCursorClose(name, query, nullptr);
    else rnCursorStateRemove(name);
    // A select list that does not hold together has given its own 1987.
    return bindable ? kStatusError : refuseCursorStatement(statement);
  }
  auto* binding = static_cast<CursorBinding*>(poolAllocZ(rnEsqlRequest->pool, sizeof(CursorBinding)));
  binding->query = query;
  binding->selectList = shape.record;
  binding->flags = kCursorBoundByStatement;
  binding->active = true;
  binding->name = poolText(rnEsqlRequest->pool, name);
  rnEsqlRequest->boundCursor = binding;
  rtSession->sessionError = 0;
  return 0;
}

int rnSqlInsertSelectStmt(CompiledStatement* statement) {
  const auto* action = reinterpret_cast<const InsertRowAction*>(rnStatementBytes(statement, sizeof(InsertRowAction)));
  if (!action) return rnBadStatement(statement);
  QueryState* query = rnSqlQueryAt(action->query);
  BufferDesc* buffer = rnBufferAt(action->workBuffer);
  SqlSelectShape shape;
  if (!query || !buffer || !boundShapeOf(query, &shape)) return refuseCursorStatement(statement);
  Activation* previous = nullptr;
  bool pinned = false;
  if (rnSqlRoutineEnter(shape.owner, &previous, &pinned) != 0) return kSqlFetchFailed;
  const int result = rnSqlInsertSelect(query, shape, buffer);
  rnSqlRoutineLeave(previous, pinned);
  return result;
}

int rnSqlFetchIntoStmt(CompiledStatement* statement) {
  const auto* action =
      reinterpret_cast<const AdvanceQueryAction*>(rnStatementBytes(statement, sizeof(AdvanceQueryAction)));
  if (!action) return rnBadStatement(statement);
  QueryState* query = rnSqlQueryAt(action->query);
  if (!query) return refuseCursorStatement(statement);
  SqlSelectShape shape;
  if (!boundShapeOf(query, &shape)) {
    // Without a select list the query's plain next row is read.
    const int next = rnSqlQueryNext(query, kGetNext);
    return next == kQryNoMoreRows ? kSqlNoRowFetched : next;
  }
  // One variable number per select-list value, all inside the segment.
  std::vector<int16_t> variables(shape.items.size());
  if (action->variables != 0 && !variables.empty()) {
    const uint8_t* numbers = rnAcodeRecord(action->variables, 2 * variables.size());
    if (!numbers) return refuseCursorStatement(statement);
    std::memcpy(variables.data(), numbers, 2 * variables.size());
  } else {
    variables.clear();
  }
  Activation* previous = nullptr;
  bool pinned = false;
  if (rnSqlRoutineEnter(shape.owner, &previous, &pinned) != 0) return kSqlFetchFailed;
  bool found = false;
  const int result = rnSqlFetchInto(query, shape, variables, &found);
  rnSqlRoutineLeave(previous, pinned);
  // A row read means the end met by a singleton select's look-ahead is not
  // the statement's: the session error of 100 it left goes back to 0.
  if (found && result >= 0 && rtSession->sessionError == kSessionErrorNoData) rtSession->sessionError = 0;
  return result;
}
