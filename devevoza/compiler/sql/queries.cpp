// Queries of the block context. A query's number is its row in the query
// table, so numbers are handed out in creation order and never reused.
#include "devevoza/compiler/sql/queries.h"

#include <cstring>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/record/record_phrase.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/compiler/sql/subqueries.h"
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/text.h"

namespace {

constexpr uint8_t kRowKindTwo = 0x04;
constexpr uint8_t kRowKindOther = 0x08;
constexpr uint8_t kRowScrolling = 0x10;
// The list a relation record's link came from.
constexpr uint8_t kRelationCondition = 0x01;
constexpr uint8_t kRelationCorrelatedWhere = 0x02;
constexpr uint8_t kRelationCorrelatedHaving = 0x04;

// The query's table ids, one i16 per buffer in order, in the action
// segment: their handle.
SegHandle writeTableIds(const QueryEntry* query) {
  if (query->bufferCount <= 0) return 0;
  auto* ids = static_cast<int16_t*>(rcAcodeAlloc(sizeof(int16_t) * static_cast<size_t>(query->bufferCount)));
  int i = 0;
  for (const QueryBuffer* b = query->buffers; b && i < query->bufferCount; b = b->next) ids[i++] = b->tableId;
  return rcAcodeHandle(ids);
}

// The buffer list item of one record; a temp-table or work-table buffer
// whose table has no index list marks the query.
int appendBuffer(QueryEntry* query, ParseNode* record, QueryBuffer*** tail) {
  BufferEntry* buffer = cmpFindRecordBuffer(nullptr, cmpChild(record, kRecordReference), kFindFree);
  if (!buffer) return -1;
  auto* item = static_cast<QueryBuffer*>(sessAllocCompile(sizeof(QueryBuffer)));
  *item = QueryBuffer{nullptr, buffer->tableEntry, buffer->tableId};
  **tail = item;
  *tail = &item->next;
  if (buffer->namedEntry && (!buffer->table || !buffer->table->indexes)) query->flags |= kQueryUnindexedTemp;
  return 0;
}

// The relation records of the links of one list, appended at *tail.
void appendRelations(const SubqueryLink* link, uint8_t listBit, SegHandle** tail) {
  for (; link; link = link->next) {
    auto* relation = static_cast<QueryRelation*>(rcAcodeAlloc(sizeof(QueryRelation)));
    std::memset(relation, 0, sizeof *relation);
    relation->openAction = link->openAction ? rcAcodeHandle(link->openAction) : 0;
    const char* name = link->query ? link->query->name : nullptr;
    relation->name = name ? rcTextHandle(rcTextAdd(nullptr, name)) : 0;
    relation->listBits = listBit;
    relation->condition = static_cast<SegHandle>(link->condition);
    relation->subquery = link->number;
    relation->leftOperand = static_cast<SegHandle>(link->leftOperand);
    relation->variable = link->variableSlot;
    relation->comparison = link->comparison;
    relation->flags = static_cast<int16_t>(link->flags);
    **tail = rcAcodeHandle(relation);
    *tail = &relation->next;
  }
}

// One relation record per sub-query of the query, in list order: those of
// WHERE and HAVING, then the correlated WHERE parts, then the correlated
// HAVING parts. The chain's handle, 0 when there are none.
SegHandle writeRelations(const QueryEntry* query) {
  SegHandle first = 0;
  SegHandle* tail = &first;
  appendRelations(query->conditionSubqueries, kRelationCondition, &tail);
  appendRelations(query->correlatedWhere, kRelationCorrelatedWhere, &tail);
  appendRelations(query->correlatedHaving, kRelationCorrelatedHaving, &tail);
  return first;
}

}  // namespace

int cmpEmitOpenQuery(QueryEntry* query, ParseNode* records, ParseNode* sort, int flag) {
  auto* action = static_cast<OpenQueryAction*>(rcAcodeAlloc(sizeof(OpenQueryAction)));
  action->head.code = kActOpenQuery;
  action->query = query->number;
  query->openAction = action;
  // The relation record of a sub-query names the action that opens it.
  if (query->ownLink) query->ownLink->openAction = action;
  query->bufferCount = static_cast<int16_t>(records ? records->count : 0);
  QueryBuffer** tail = &query->buffers;
  for (int i = 0; i < query->bufferCount; ++i)
    if (appendBuffer(query, records->children[i], &tail) != 0) return -1;
  if (flag) query->flags |= kQueryOpenFlag;
  if (cmpRecordPhrase(records, sort, nullptr, query, nullptr) != 0) return -1;
  if (query->flags & kQueryPhraseCompiled) action->flags |= kOpenPhraseCompiled;
  if (query->flags & kQueryOpenFlag) action->flags |= kOpenFromFlag;
  return 0;
}

int cmpNewQuery(QueryEntry** out) {
  BlockContext* routine = cmpBlockContext();
  auto* query = static_cast<QueryEntry*>(sessAllocCompile(sizeof(QueryEntry)));
  std::memset(query, 0, sizeof *query);
  query->number = routine->queryCount++;
  query->cacheSize = -1;
  query->next = routine->queries;
  routine->queries = query;
  *out = query;
  return 0;
}

QueryEntry* cmpFindQuery(const char* name) {
  for (QueryEntry* q = cmpBlockContext()->queries; q; q = q->next)
    if (q->name && name && utStrCmpNoCaseTrim(q->name, name) == 0) return q;
  return nullptr;
}

int cmpFindQueryById(int number, QueryEntry** out) {
  for (QueryEntry* q = cmpBlockContext()->queries; q; q = q->next)
    if (q->number == number) {
      *out = q;
      return 0;
    }
  return -1;
}

int cmpCompileQueryStmt(ParseNode* statement) {
  const char* name = cmpLeafText(cmpChild(cmpChild(statement, 0), 0));
  QueryEntry* query = cmpFindQuery(name);
  if (!query) {
    msgn(kMsgQueryUnknown, {name});
    return -1;
  }
  auto* action = static_cast<CloseQueryAction*>(rcAcodeAlloc(sizeof(CloseQueryAction)));
  action->head.code = kActCloseQuery;
  action->query = query->number;
  rcAcodeChainAppend(cmpBlockContext()->currentChain, action);
  return 0;
}

int cmpIndexPosition(const QueryEntry* query, int16_t* tableId) {
  int16_t position = 0;
  for (const QueryBuffer* b = query->buffers; b; b = b->next, ++position)
    if (b->tableId == *tableId) {
      *tableId = position;
      break;
    }
  return 0;
}

int cmpWriteQueryTable(QueryRow* rows) {
  for (const QueryEntry* q = cmpBlockContext()->queries; q; q = q->next) {
    QueryRow& row = rows[q->number];
    std::memset(&row, 0, sizeof row);
    row.query = q->number;
    row.name = q->name ? rcTextHandle(rcTextAdd(nullptr, q->name)) : 0;
    row.flags = static_cast<uint8_t>((q->kind == 2 ? kRowKindTwo : kRowKindOther) |
                                     ((q->flags & kQueryScrolling) ? kRowScrolling : 0));
    row.bufferCount = static_cast<uint8_t>(q->bufferCount & 0xFF);
    if (q->cacheSize != -1) row.cacheSize = q->cacheSize;
    row.tableIds = writeTableIds(q);
    row.relations = writeRelations(q);
    if (q->selectList) row.selectList = rcAcodeHandle(q->selectList);
  }
  return 0;
}
