// Static queries: OPEN QUERY, GET, REPOSITION and CLOSE QUERY over a
// compiled record phrase, and the entries the SQL cursor runtime drives
// its cursors through.
//
// A query read through its result list (a preselected or SCROLLING query)
// is navigated here: GET steps the list, REPOSITION moves it, and the rows
// are read back into the query's buffers. Reading on through the record
// phrase itself runs the query's join levels (the FOR EACH levels' runtime).
#include <cstring>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/frame_stack.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/query_state.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/text.h"

namespace {

constexpr int kKindIteration = 39;
constexpr int kKindResultList = 42;
constexpr uint8_t kStatementGet = 117;
constexpr uint8_t kStatementReposition = 118;
constexpr uint16_t kKeepOnDirectionChange = 0x6ff0;
constexpr uint8_t kFrameKindGetBoundary = 39;
// rnBufferFinish's mode: WRITE triggers of an only holder, then the release.
constexpr int kFinishReleaseAfterTriggers = 5;

int queryNotBuilt(const char* what) {
  msgt("%BFatal: %s is not built yet.", {what});
  return kQryFailed;
}

const char* queryName(const QueryState* query) { return query->name ? query->name : ""; }

int refuseQuery(int message, const QueryState* query) {
  msgn(message, {queryName(query)});
  return kQryFailed;
}

int queryBufferCount(const QueryState* query) {
  if (query->bufferCount > 0 || !query->bufferArray) return query->bufferCount;
  int n = 0;
  while (query->bufferArray[n]) ++n;
  return n;
}

// Buffers holding a changed record pass their due WRITE triggers and the
// pre-write check before the query moves them to other records.
int finishChangedBuffers(QueryState* query) {
  for (int b = 0; b < queryBufferCount(query); ++b) {
    BufferDesc* buffer = query->bufferArray[b];
    if (!buffer || !buffer->image || buffer->workTableBuffer || buffer->image->recordId == 0) continue;
    if (!(buffer->image->flags & (kImagePendingWrite | kImageChanged))) continue;
    if (rnBufferCheckWritten(buffer) != 0) return kQryFailed;
  }
  return 0;
}

void setDirection(QueryState* query, uint8_t operand) {
  uint16_t direction = kQnCurrent;
  for (uint16_t bit : {kQnNext, kQnPrev, kQnFirst, kQnLast})
    if (operand & bit) {
      direction = bit;
      break;
    }
  query->navigation = static_cast<uint16_t>((query->navigation & kKeepOnDirectionChange) | direction);
}

void releaseListBuffers(QueryState* query) {
  for (int b = 0; b < queryBufferCount(query); ++b)
    if (query->bufferArray[b]) bfRelease(query->bufferArray[b]);
}

// One GET through the result list: the list's answer (0 a row is in the
// buffers; the other results of the list steps).
int listNavigation(QueryState* query, ResultList* list) {
  const uint16_t navigation = query->navigation;
  if (navigation & kQnCurrent) return rlRefetchCurrent(list, queryName(query), nullptr);
  const int restart = (navigation & (kQnFirst | kQnLast)) ? 1 : 0;
  const int options = ((query->options & kQoLinkedOrSql) ? kRlOptKeepBuffers : 0) |
                      ((query->state & kQsKeepMissingInner) ? kRlOptReportMissing : 0);
  const int result = (navigation & (kQnNext | kQnFirst)) ? rlGetNext(list, restart, options)
                                                         : rlGetPrev(list, restart, options);
  if (result == kRlRowLimit) {
    rlMarkEnd(list);
    releaseListBuffers(query);
  }
  if (result == kRlStop) rnCheckConditions();
  return result;
}

// REPOSITION's refusals: a busy or closed query, or one not SCROLLING.
int repositionRefused(const QueryState* query) {
  if (query->state & kQsBusy) return refuseQuery(kMsgQryRepositionBusy, query);
  if (query->navigation & kQnClosed) return refuseQuery(kMsgQryRepositionClosed, query);
  if (!(query->options & kQoScrolling)) return refuseQuery(kMsgQryNotScrolling, query);
  return 0;
}

int readOnThroughQuery(QueryState* query) { return rnQueryGet(query, nullptr, kKindIteration); }

// The row count of TO ROW, FORWARDS and BACKWARDS: an integer value; the
// unknown value or a failed evaluation is a bad row (3165).
int evaluateRow(const QueryRepositionStatement* reposition, QueryState* query, int* row) {
  int64_t value = 0;
  if (rnEvalRecid(static_cast<uint16_t>(reposition->rowExpr), &value) != kRecidValue)
    return refuseQuery(kMsgQryBadRow, query);
  *row = static_cast<int>(value);
  return 0;
}

// A TO ROWID key string as the list's locator: a 4-byte RECID is widened
// to the 8 bytes the list keeps.
int keyLocator(const uint8_t* keys, uint8_t* out) {
  uint16_t length;
  std::memcpy(&length, keys, sizeof length);
  if (length == 4) {
    int32_t narrow;
    std::memcpy(&narrow, keys + 2, sizeof narrow);
    const int64_t wide = narrow;
    std::memcpy(out, &wide, sizeof wide);
    return kRlLocatorBytes;
  }
  if (length > kRlLocatorBytes) return -1;
  std::memcpy(out, keys + 2, length);
  return length;
}

constexpr uint8_t kNodeOuterJoin = 0x40;

const RecordPhraseNode* firstNodeOf(const QueryOpenStatement* statement) {
  if (statement->nodeChain == 0) return nullptr;
  return reinterpret_cast<const RecordPhraseNode*>(rnAcodeRecord(statement->nodeChain, sizeof(RecordPhraseNode)));
}

const RecordPhraseNode* nextNode(const RecordPhraseNode* node) {
  if (node->next == 0) return nullptr;
  return reinterpret_cast<const RecordPhraseNode*>(rnAcodeRecord(node->next, sizeof(RecordPhraseNode)));
}

// MAX-ROWS: an integer value, a negative one counting as none.
int evaluateMaxRows(QueryState* query, uint16_t handle) {
  query->maxRows = 0;
  if (handle == 0) return 0;
  int64_t value = 0;
  if (rnEvalRecid(handle, &value) != kRecidValue) return refuseQuery(kMsgQryMaxRows, query);
  query->maxRows = value < 0 ? 0 : static_cast<int32_t>(value);
  return 0;
}

void openQueryDone() { rnStatementEnd(); }

// REPOSITION beyond the rows the list holds: the query reads the rows still
// to be read through its levels (forward for a count of 0 or more, else
// backward), stopping off its end; after reading backward the list steps
// back one row, so that the next GET reads the row reached. 0 or -1111.
int readRowsOn(QueryState* query, ResultList* list, int rest) {
  const uint16_t direction = rest >= 0 ? kQnNext : kQnPrev;
  query->navigation = static_cast<uint16_t>((query->navigation & ~(kQnDirections | kQnRefind)) | direction);
  for (int n = rest >= 0 ? rest : -rest; n > 0 && !(query->navigation & kQnOffEnd); --n)
    if (rnQueryGet(query, nullptr, kKindIteration) < 0) return kQryFailed;
  int unused = 0;
  if (direction == kQnPrev) rlSkip(list, -1, &unused);
  return 0;
}

// Whether a level would read with EXCLUSIVE-LOCK while no transaction is
// open: a lock that could not be held past the statement.
bool exclusiveOutsideTransaction(const QueryState* query) {
  constexpr int16_t kExclusiveBit = 0x10;
  if (tmState() != kNoTransaction) return false;
  for (const RecordPhraseNode* node = query->firstNode; node; node = nextNode(node)) {
    const auto* fetch = node->fetchChain
                            ? reinterpret_cast<const FetchSpec*>(rnAcodeRecord(node->fetchChain, sizeof(FetchSpec)))
                            : nullptr;
    if (!fetch) continue;
    const int16_t lock = rnQueryLevelLock(query, *fetch);
    if ((lock < 0 ? fetch->lock : lock) & kExclusiveBit) return true;
  }
  return false;
}

}  // namespace

void qryInit(QueryState* query, const char* name) {
  std::memset(static_cast<void*>(query), 0, sizeof(QueryState));
  query->name = name;
  poolInit(&query->pool, 0);
  query->navigation = kQnClosed;
  query->lockOverride = -1;
}

QueryTableEntry* rnQueryEntry(int index) {
  Activation* activation = rnActivationCurrent;
  if (!activation || !activation->queries || index < 0) return nullptr;
  // The table carries no count: its end is the first entry without a name.
  for (int i = 0; i <= index; ++i) {
    const QueryTableEntry& entry = activation->queries[i];
    if (!entry.name || !*entry.name || !entry.query) return nullptr;
  }
  return &activation->queries[index];
}

namespace {

constexpr uint16_t kActRoutineKinds = 0x1fe0;

QueryState* queryNamedIn(const Activation* activation, const char* name) {
  if (!activation || !activation->queries) return nullptr;
  for (const QueryTableEntry* entry = activation->queries; entry->name && *entry->name && entry->query; ++entry)
    if (utStrCmpNoCaseTrim(entry->name, name) == 0) return entry->query;
  return nullptr;
}

}  // namespace

QueryState* rnFindQuery(const char* name) {
  if (!name) return nullptr;
  for (const CallStackEntry* call = rnCalls.top; call; call = call->previous) {
    const auto* activation = static_cast<const Activation*>(call->activation);
    if (QueryState* query = queryNamedIn(activation, name)) return query;
    // An internal routine sees the queries of the persistent instances it
    // runs in.
    if (!activation || !(activation->kindFlags & kActRoutineKinds)) continue;
    for (const Activation* owner = activation->owner; owner && owner != activation &&
                                                      (owner->kindFlags & kActPersistent);
         owner = owner->owner == owner ? nullptr : owner->owner)
      if (QueryState* query = queryNamedIn(owner, name)) return query;
  }
  return nullptr;
}

int rnQueryFacts(const char* name, QueryFacts* facts) {
  *facts = QueryFacts{};
  QueryState* query = rnFindQuery(name);
  if (!query) {
    msgn(kMsgQryNoSuchQuery, {name ? name : ""});
    return -1;
  }
  if (query->navigation & kQnClosed) return 0;
  facts->open = 1;
  facts->offEnd = (query->navigation & kQnOffEnd) ? 1 : 0;
  ResultList* list = query->resultList;
  RowPosition position;
  if (!list || rlCurrentRow(list, &position) != 0) return 0;
  facts->hasList = 1;
  facts->rows = list->rows;
  // A list the query has not moved in stands on no row; one that has no
  // rows yet has no row 1 to stand on.
  if (list->cursor && !(position.flags & kRowPosNoCurrent) && (list->rows > 0 || position.rowNumber != 1))
    facts->currentRow = position.rowNumber;
  return 0;
}

int rnQueryOpenRun(const QueryOpenStatement* statement, QueryTableEntry* entry) {
  QueryState* query = entry->query;
  if (statement->openFlags & kOpenDynamic) return queryNotBuilt("OPEN QUERY of a dynamic query");
  if (rnQueryIterationFlags & kQueryIterationLock) {
    // OPEN while the query's own bracket keys are evaluated.
    msgn(kMsgQryNestedKeys, {rnProcedureName()});
    rnQueryIterationFlags |= kQueryIterationRefused;
    query->state |= kQsFailurePending;
    qryClose(query, 0);
    return kQryFailed;
  }
  query->queryNumber = statement->queryIndex;
  if (query->state & kQsBusy) return refuseQuery(kMsgQryBusy, query);
  if (finishChangedBuffers(query) != 0) return kQryFailed;
  if (!(query->navigation & kQnClosed)) qryClose(query, 1);
  query->state &= ~kQsDynamic;
  if (entry->flags & kQteScrolling) query->options |= kQoScrolling;
  if (query->linkedObject) query->options |= kQoLinkedOrSql;
  if (statement->openFlags & kOpenKeepMissingInner) query->state |= kQsKeepMissingInner;
  if (statement->openFlags & kOpenNoBackward) query->state |= kQsNoBackward;
  const auto* first = firstNodeOf(statement);
  query->firstNode = const_cast<RecordPhraseNode*>(first);
  query->lineTag = statement->lineTag;
  if (entry->cacheValue != 0) query->cacheValue = entry->cacheValue;
  if (evaluateMaxRows(query, statement->maxRows) != 0) return kQryFailed;
  if (statement->conversions != 0) return queryNotBuilt("the conversion list of OPEN QUERY");
  for (const RecordPhraseNode* node = first; node; node = nextNode(node))
    if (node->flags & kNodeOuterJoin) query->state |= kQsOuterJoin;
  if (first && first->resultList != -1) return queryNotBuilt("the preselect fill of OPEN QUERY");
  query->lockOverride = -1;
  const size_t values = static_cast<size_t>(statement->valueArraySize > 0 ? statement->valueArraySize : 0) + 1;
  query->expressionValues = static_cast<void**>(poolAllocZ(&query->pool, values * sizeof(void*)));
  if (statement->bufferOperandCount > 0) return queryNotBuilt("the buffer operands of OPEN QUERY");
  if (ResultList* list = query->resultList) {
    list->rowLimit = query->maxRows;
    list->owner = query;
    if (rlOpen(list) != 0) return kQryFailed;
  }
  query->navigation = static_cast<uint16_t>((query->navigation & ~kQnClosed) | kQnOpen);
  return 0;
}

int rnQueryCloseRun(QueryState* query) {
  if (query->state & kQsBusy) return refuseQuery(kMsgQryBusy, query);
  if (query->navigation & kQnClosed) return 0;
  return qryClose(query, 0);
}

int rnQueryOpen(CompiledStatement* statement) {
  const auto* open =
      reinterpret_cast<const QueryOpenStatement*>(rnStatementBytes(statement, sizeof(QueryOpenStatement)));
  QueryTableEntry* entry = open ? rnQueryEntry(open->queryIndex) : nullptr;
  if (!entry || (open->nodeChain != 0 && !firstNodeOf(open))) return rnBadStatement(statement);
  // The statement ends in the frame's next step, which takes the result
  // the executor stores.
  rnFrames.current->step = openQueryDone;
  return rnQueryOpenRun(open, entry);
}

int rnQueryCloseStmt(CompiledStatement* statement) {
  const auto* close =
      reinterpret_cast<const QueryCloseStatement*>(rnStatementBytes(statement, sizeof(QueryCloseStatement)));
  QueryTableEntry* entry = close ? rnQueryEntry(close->queryIndex) : nullptr;
  if (!entry) return rnBadStatement(statement);
  return rnQueryCloseRun(entry->query);
}

int rnQueryGetStmt(CompiledStatement* statement) {
  const auto* get =
      reinterpret_cast<const QueryGetStatement*>(rnStatementBytes(statement, sizeof(QueryGetStatement)));
  QueryTableEntry* entry = get ? rnQueryEntry(get->queryIndex) : nullptr;
  if (!entry) return rnBadStatement(statement);
  return rnQueryGetRun(get, entry->query);
}

int rnQueryReposition(CompiledStatement* statement) {
  const auto* reposition = reinterpret_cast<const QueryRepositionStatement*>(
      rnStatementBytes(statement, sizeof(QueryRepositionStatement)));
  QueryTableEntry* entry = reposition ? rnQueryEntry(reposition->queryIndex) : nullptr;
  if (!entry) return rnBadStatement(statement);
  if (reposition->how & kRepositionToRowid) {
    // The refusals come before the keys are evaluated.
    if (repositionRefused(entry->query) != 0) return kQryFailed;
    return queryNotBuilt("the key values of REPOSITION TO ROWID");
  }
  return rnQueryRepositionRun(reposition, entry->query, 0, nullptr);
}

int rnQueryGet(QueryState* query, ResultList* list, int kind) {
  if (kind == kKindIteration) return rnQueryNavigate(query);
  if (!list) return rnQueryRefindCurrent(query);
  query->state |= kQsBusy;
  const int result = listNavigation(query, list);
  query->state &= ~kQsBusy;
  return result;
}

void rnQueryLocks(QueryState* query, int noWait, int lock) {
  if (noWait) query->navigation |= kQnNoWait;
  else query->navigation &= ~kQnNoWait;
  // The levels' fetch statements take the override when the record phrase
  // is read; a result list takes it as its common lock word.
  if (lock != -2) query->lockOverride = static_cast<int16_t>(lock);
}

int rnQueryRefind(QueryState*, int) { return queryNotBuilt("the re-find of a query's current row"); }

int rnQueryGetRun(const void* statement, QueryState* query) {
  const auto* get = static_cast<const QueryGetStatement*>(statement);
  const uint8_t direction = get->direction;
  if (query->linkedObject && query->conversions && (direction & (kGetFirst | kGetLast)))
    return refuseQuery(kMsgQryLinkedFirstLast, query);
  if (query->state & kQsBusy) return refuseQuery(kMsgQryGetBusy, query);
  if (finishChangedBuffers(query) != 0) return kQryFailed;
  query->lineTag = get->lineTag;
  if (query->navigation & kQnClosed) return refuseQuery(kMsgQryGetClosed, query);
  setDirection(query, direction);
  const int lock = (direction & kGetLockGiven) ? get->lock : -1;
  const bool noWait = direction & kGetNoWait;
  if (lock != query->lockOverride || noWait != static_cast<bool>(query->navigation & kQnNoWait))
    rnQueryLocks(query, noWait, lock != query->lockOverride ? lock : -2);
  if (exclusiveOutsideTransaction(query)) {
    msgn(kMsgQryExclusiveOutside, {});
    return kQryFailed;
  }
  ResultList* list = query->resultList;
  const bool backward = query->navigation & (kQnPrev | kQnLast);
  if (!list || !list->block || !(query->options & kQoScrolling || query->state & kQsPreselected)) {
    if (backward && (query->state & kQsNoBackward)) return refuseQuery(kMsgQryBackwardRefused, query);
    const int result = rnQueryGet(query, nullptr, (query->navigation & kQnCurrent) ? kKindResultList : kKindIteration);
    return result < 0 ? kQryFailed : 0;
  }
  if (!list->cursor && (query->navigation & kQnPrev))
    query->navigation = static_cast<uint16_t>((query->navigation & ~kQnPrev) | kQnLast);
  if (noWait) list->flags |= kRlNoWait;
  else list->flags &= ~kRlNoWait;
  if (direction & kGetLockGiven) {
    list->flags |= kRlCommonLock;
    list->commonLock = get->lock;
  } else {
    list->flags &= ~kRlCommonLock;
  }
  const int result = rnQueryGet(query, list, kKindResultList);
  if (list->damaged) {
    // The list's rows are lost: the query closes rather than read on.
    qryClose(query, 0);
    return kQryFailed;
  }
  if (query->navigation & kQnCurrent) return result < 0 ? kQryFailed : 0;
  switch (result) {
    case kRlOk:
      query->navigation &= ~kQnOffEnd;
      return 0;
    case kRlRowLimit:
      // listNavigation has marked the list's end already.
      query->state |= kQsListAbandoned;
      query->navigation |= kQnOffEnd;
      return 0;
    case kRlWasReset:
    case kRlPositionLost:
    case kRlMoreToRead:
      return readOnThroughQuery(query) < 0 ? kQryFailed : 0;
    case kRlStop:
      return kQryFailed;
    default:
      query->navigation |= kQnOffEnd;
      return 0;
  }
}

int rnQueryRepositionRun(const void* statement, QueryState* query, int row, const uint8_t* keys) {
  const auto* reposition = static_cast<const QueryRepositionStatement*>(statement);
  if (repositionRefused(query) != 0) return kQryFailed;
  if (finishChangedBuffers(query) != 0) return kQryFailed;
  query->lineTag = reposition->lineTag;
  query->state |= kQsNavigated | kQsRepositioned;
  const uint8_t how = reposition->how;
  const bool toRowid = how & kRepositionToRowid;
  if (!toRowid && !(how & kQueryInternal)) {
    if (evaluateRow(reposition, query, &row) != 0) return kQryFailed;
  }
  if (query->lockOverride != 0) rnQueryLocks(query, 0, 0);
  ResultList* list = query->resultList;
  if (!list || !list->block) return queryNotBuilt("REPOSITION of a query without its result list");
  list->flags |= kRlCommonLock;
  list->commonLock = 0;
  int result;
  int rest = 0;
  if (toRowid) {
    uint8_t locator[kRlLocatorBytes] = {};
    const int length = keys ? keyLocator(keys, locator) : -1;
    if (length < 0) return refuseQuery(kMsgQryBadRow, query);
    result = rlFindRow(list, locator, length, 0);
    if (result == 0) query->navigation &= ~kQnOffEnd;
  } else if (how & kRepositionToRow) {
    RowPosition position;
    rlCurrentRow(list, &position);
    if (!(position.flags & kRowPosBeginComplete)) {
      if (query->conversions) return refuseQuery(kMsgQryConversionRow, query);
      return queryNotBuilt("REPOSITION TO ROW before the start of a result list");
    }
    const int move = row - position.rowNumber - ((position.flags & kRowPosNoPosition) ? 0 : 1);
    result = rlSkip(list, move, &rest);
  } else {
    result = rlSkip(list, (how & kRepositionBackwards) ? -row : row, &rest);
    if (result != 1 && result != kRlPositionLost && result != kRlRowidMiss) query->navigation &= ~kQnOffEnd;
  }
  switch (result) {
    case kRlOk:
      break;
    case kRlNoMore:
      if (!toRowid) return 1;
      msgn(kMsgQryRowNotFound, {queryName(query)});
      return kQryFailed;
    case kRlStop:
      return kQryFailed;
    case kRlMoreToRead:
    case kRlRowidFrontMiss:
      if (toRowid) return queryNotBuilt("REPOSITION TO ROWID past the rows of a result list");
      if (list->bufferCount > 1 && rlTurn(list, 0) != 0) return kQryFailed;
      if (readRowsOn(query, list, rest) != 0) return kQryFailed;
      break;
    default:
      return queryNotBuilt("re-finding a query's row after its result list lost its position");
  }
  BufferDesc* first = queryBufferCount(query) > 0 ? query->bufferArray[0] : nullptr;
  if (first && first->image) query->navigation &= ~kQnOffEnd;
  return 0;
}

int qryClose(QueryState* query, int) {
  if (query->navigation & kQnClosed) return 0;
  // Under an SQL statement the query's buffers let their records go, after
  // the WRITE triggers still due for them.
  int failures = 0;
  if (rnSqlModeActive())
    for (int b = 0; b < queryBufferCount(query); ++b)
      if (BufferDesc* buffer = query->bufferArray[b]; buffer && rnBufferFinish(buffer, kFinishReleaseAfterTriggers) != 0)
        ++failures;
  if (ResultList* list = query->resultList) {
    rlFree(list);
    BufferDesc** buffers = list->buffers;
    int16_t* lockWords = list->lockWords;
    *list = ResultList{};
    list->buffers = buffers;
    list->lockWords = lockWords;
    list->bufferCount = static_cast<int16_t>(queryBufferCount(query));
  }
  for (int b = 0; b < queryBufferCount(query); ++b)
    if (query->bufferArray[b] && query->bufferArray[b]->query == query) query->bufferArray[b]->query = nullptr;
  rnQueryLevelsDrop(query);
  poolReset(&query->pool);
  if (!(query->state & kQsDynamic)) query->firstNode = nullptr;
  query->state = 0;
  query->navigation = kQnClosed;
  query->savedFrames = nullptr;
  query->expressionValues = nullptr;
  query->joinInfo = nullptr;
  query->lockOverride = -1;
  query->keyStrings = nullptr;
  query->keyStringsLength = 0;
  return failures ? kQryFailed : 0;
}

int rnSqlQueryNext(QueryState* query, int direction) {
  QueryGetStatement get{};
  get.code = kStatementGet;
  get.lineTag = query->lineTag ? query->lineTag : 1;
  get.direction = static_cast<uint8_t>(direction | kQueryInternal);
  if (rnQueryGetRun(&get, query) != 0) return kQryFailed;
  if (query->state & kQsFailurePending) {
    query->state &= ~kQsFailurePending;
    const int status = rnCheckConditions();
    return status ? status : kQryFailed;
  }
  return (query->navigation & kQnOffEnd) ? kQryNoMoreRows : 0;
}

int rnSqlQueryClose(QueryState* query) {
  if (query->state & kQsBusy) msgn(kMsgQryBusy, {queryName(query)});
  if (query->navigation & kQnClosed) return 0;
  return qryClose(query, 0);
}

int rnSqlQueryScroll(QueryState* query, int direction, int row) {
  QueryRepositionStatement reposition{};
  reposition.code = kStatementReposition;
  reposition.lineTag = query->lineTag ? query->lineTag : 1;
  reposition.how = static_cast<uint8_t>(direction | kQueryInternal);
  const int result = rnQueryRepositionRun(&reposition, query, direction == 1 ? row - 1 : row, nullptr);
  if (result < 0) return kQryFailed;
  if (!(result == 1 && (query->state & kQsSqlScroll))) {
    const int next = rnSqlQueryNext(query, kGetNext);
    if (next != 0) return next;
  }
  if (result == 1) query->navigation |= kQnOffEnd;
  return (query->navigation & kQnOffEnd) ? kQryNoMoreRows : 0;
}

int rnRunChainNested(uint16_t chain) {
  RunFrame* below = rnFrames.current;
  const int32_t kept = below ? below->result : 0;
  rnFrameAlloc(kNestedRunFrameSize < sizeof(RunFrame) ? sizeof(RunFrame) : kNestedRunFrameSize);
  RunFrame* boundary = rnFrames.current;
  boundary->kind = kFrameKindGetBoundary;
  boundary->flags |= kFrameTakesResult | kFrameBoundary;
  ChainFrame* frame = rnChainPush(chain, false);
  frame->nestedMarker = 1;
  // A stop inside is shown (3161) and its frames unwound down to the
  // boundary; the run then answers -1111.
  const bool stopped = rnRunNested(kMsgQryStopNested) != 0;
  const int32_t result = stopped ? kQryFailed : boundary->result;
  while (rnFrames.current && rnFrames.current != below) rnFramePop(0);
  if (below) below->result = kept;
  return result;
}
