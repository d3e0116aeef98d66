// Generated queries of the SQL statements and their select-list records.
#include "devevoza/compiler/sql/generated_queries.h"

#include <cstring>
#include <string>
#include <vector>

#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/expr/aggregates.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/front/scanner.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/record/record_condition.h"
#include "devevoza/compiler/record/record_phrase.h"
#include "devevoza/compiler/sql/predicates.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/compiler/sql/subqueries.h"
#include "devevoza/compiler/sql/select_services.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/compiler/sql/subqueries.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/session/messages.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/text_segment.h"

namespace {

constexpr const char* kGeneratedQueryPrefix = "_SQL-qry";
constexpr int16_t kNodeEachList = 20004;
constexpr int16_t kNodeEachRecord = 20001;
constexpr int16_t kNodeRecordOptionsPhrase = 10101;
// Slots of a FROM table reference: its name node, whose child 2 is a
// second name the table is read under; its WHERE part (where the join
// placement puts each table's conditions); the two options a long
// reference carries on to the record.
constexpr int kFromName = 0, kFromSecondName = 2, kFromWhere = 2;
constexpr int kFromOptionA = 6, kFromOptionB = 7;

// The name a FROM table is read under: the second name of its name node
// when it has one, else the name node (table and database) itself.
ParseNode* fromTableName(ParseNode* reference) {
  ParseNode* name = cmpChild(reference, kFromName);
  if (name && isInteriorNode(name))
    if (ParseNode* second = cmpChild(name, kFromSecondName)) return second;
  return name;
}

// One EACH record of the FROM table reference.
ParseNode* eachRecord(ParseNode* reference) {
  ParseNode* record = cmpNewNode(3, kNodeEachRecord);
  record->children[kRecordReference] = fromTableName(reference);
  record->children[kRecordKeyword] = cmpNewLeaf(kTokEach, "each", nullptr);
  if (reference && isInteriorNode(reference) && reference->count > 2) {
    ParseNode* options = cmpNewNode(reference->count, kNodeRecordOptionsPhrase);
    options->children[0] = cmpChild(reference, kFromWhere);
    if (reference->count > kFromOptionB) {
      options->children[kFromOptionA] = cmpChild(reference, kFromOptionA);
      options->children[kFromOptionB] = cmpChild(reference, kFromOptionB);
    }
    record->children[kRecordOptions] = options;
  }
  return record;
}

// The BY list of a grouped query: one entry wrapping each GROUP BY item.
ParseNode* groupByList(ParseNode* groupBy) {
  ParseNode* list = cmpNewNode(groupBy->count, kDefaultNodeCode);
  for (int i = 0; i < groupBy->count; ++i) {
    ParseNode* entry = cmpNewNode(1, kDefaultNodeCode);
    entry->children[0] = groupBy->children[i];
    list->children[i] = entry;
  }
  return list;
}


constexpr uint16_t kSelectSingleRow = 0x01;
constexpr uint16_t kSelectGrouped = 0x02;
constexpr size_t kHeadWords = sizeof(SelectDescriptor) / 2;
static_assert(sizeof(SelectDescriptor) == 40);
// Slots of the SELECT node and its option node the single-row rule reads.
constexpr int kSelectOptions = 1, kSelectInto = 6, kOptionDistinct = 8;

size_t roundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }
size_t wordsOf(size_t bytes) { return (bytes + 1) / 2; }

// Expression code compiled into the compile arena, copied into the record.
struct Code {
  const void* bytes = nullptr;
  size_t length = 0;
};
bool compileCode(ParseNode* expression, Code* code) {
  code->bytes = cmpGenExprCode(expression, 0, nullptr, kExprToArena, &code->length);
  return code->bytes != nullptr;
}

SelectDescriptor* refuseTooLarge() {
  msgn(kMsgSelectRecordTooLarge);
  return nullptr;
}

bool carriesDistinct(ParseNode* select) { return cmpChild(cmpChild(select, kSelectOptions), kOptionDistinct) != nullptr; }

// A predicate that compares one value with the sub-query, as opposed to
// IN and EXISTS, which take any number of rows.
bool comparesOneValue(const ParseNode* predicate) {
  for (int i = 0; i < predicate->count; ++i)
    if (const ParseNode* child = predicate->children[i]; child && !isInteriorNode(child) &&
                                                         (child->code == kTokIn || child->code == kTokExists))
      return false;
  return true;
}

// A row compared as one value, or fetched INTO host variables, is expected
// to be the only one; DISTINCT leaves the count to the rows.
bool singleRow(ParseNode* select, const ParseNode* subqueryPredicate) {
  if (carriesDistinct(select)) return false;
  if (subqueryPredicate) return comparesOneValue(subqueryPredicate);
  return cmpChild(select, kSelectInto) != nullptr;
}

// Aggregate node slots and the kinds of the aggregate table.
constexpr int kAggregateArgument = 0, kAggregateDistinct = 3;
constexpr uint8_t kKindCountRows = 8;
struct AggregateKindRow {
  int16_t function;
  uint8_t kind;
};
constexpr AggregateKindRow kAggregateKinds[] = {
    {kTokSum, 2}, {kTokCount, 4}, {kTokMax, 22}, {kTokMin, 50}, {kTokAvg, 100},
};
const uint8_t* aggregateKind(int16_t function) {
  for (const AggregateKindRow& row : kAggregateKinds)
    if (row.function == function) return &row.kind;
  return nullptr;
}

}  // namespace

ParseNode* sqlsmFromTableName(ParseNode* reference) { return fromTableName(reference); }
ParseNode* sqlsmEachRecord(ParseNode* reference) { return eachRecord(reference); }

int sqlsmNewQuery(int16_t kind, int statementFlags, QueryEntry** out, int16_t value) {
  QueryEntry* query = nullptr;
  cmpNewQuery(&query);
  query->name = sessCopyCompile((kGeneratedQueryPrefix + std::to_string(cmpNextGeneratedNumber())).c_str());
  query->kind = kind;
  if ((statementFlags & kSqlStmtScrolling) || value != -1) query->flags |= kQueryScrolling;
  if (value != -1) query->cacheSize = value;
  if (statementFlags & kSqlStmtQueryFlag200) query->flags |= kQueryFlag200;
  query->flags |= kQueryGenerated;
  // A generated query may be a sub-query: its link is made with it, so that
  // an enclosing query can list it.
  auto* link = static_cast<SubqueryLink*>(sessAllocCompile(sizeof(SubqueryLink)));
  *link = SubqueryLink{};
  link->query = query;
  query->ownLink = link;
  *out = query;
  return 0;
}

int sqlsmCursorAction(const char* cursorName, int16_t kind, const char* workTableName, SelectDescriptor* record) {
  auto* action = static_cast<SqlCursorAction*>(rcAcodeAlloc(sizeof(SqlCursorAction)));
  if (!action) return -1;
  action->head.code = kActSqlCursor;
  action->kind = kind;
  action->cursorName = rcTextHandle(rcTextAdd(nullptr, cursorName));
  if (record) {
    if (workTableName) {
      auto* cell = static_cast<SegHandle*>(rcAcodeAlloc(sizeof(SegHandle)));
      *cell = rcTextHandle(rcTextAdd(nullptr, workTableName));
      action->workTableName = rcAcodeHandle(cell);
    }
    action->selectList = rcAcodeHandle(record);
  }
  rcAcodeChainAppend(cmpBlockContext()->currentChain, action);
  return 0;
}

int sqlsmOpenQuery(ParseNode* from, ParseNode* sort, ParseNode* groupBy, QueryEntry* query, int statementFlags) {
  const bool grouped = groupBy && groupBy->count > 0;
  ParseNode* by = grouped ? groupByList(groupBy) : sort;
  const int count = from ? from->count : 0;
  ParseNode* each = cmpNewNode(static_cast<int16_t>(count), kNodeEachList);
  for (int i = 0; i < count; ++i) each->children[i] = eachRecord(from->children[i]);
  const int sorted = grouped || (statementFlags & kSqlStmtSorted) ? 1 : 0;
  if (cmpEmitOpenQuery(query, each, by, sorted) != 0) return -1;
  rcAcodeChainAppend(cmpBlockContext()->currentChain, query->openAction);
  return 0;
}

int sqlsmCloseQuery(const char* queryName) {
  ParseNode* close = cmpNewNode(1, kNodeCloseQuery);
  close->children[0] = cmpNewLeaf(kTokWord, queryName, nullptr);
  ParseNode* statement = cmpNewNode(1, kNodeQueryStatement);
  statement->children[0] = close;
  return cmpCompileQueryStmt(statement);
}

SelectDescriptor* sqlsmSelectRecord(ParseNode* selectList, ParseNode* having, int groupCount, int statementFlags,
                                    SelectAggregate* aggregates, ParseNode* statement, ParseNode* subqueryPredicate) {
  int aggregateCount = 0;
  for (const SelectAggregate* a = aggregates; a; a = a->next) ++aggregateCount;
  std::vector<void*> aggregateCodes(static_cast<size_t>(aggregateCount));
  AggregateEntry* entries = nullptr;
  int aggregateBytes = 0;
  if (aggregateCount > 0) {
    entries = sqlsmAggregateTable(aggregates, aggregateCount, aggregateCodes.data(), &aggregateBytes);
    if (!entries) return nullptr;
  }
  Code havingCode;
  if (having && !compileCode(having, &havingCode)) return nullptr;
  int16_t subquery = 0;
  if (statementFlags & kSqlStmtSubquery) subquery = cmpNextLabelNo();

  const int itemCount = selectList ? selectList->count : 0;
  std::vector<Code> items(static_cast<size_t>(itemCount));
  size_t itemBytes = 0;
  for (int i = 0; i < itemCount; ++i) {
    ParseNode* item = selectList->children[i];
    if (item && item->code == kNodeSelectItem) item = cmpChild(item, 0);
    if (!compileCode(item, &items[static_cast<size_t>(i)])) return nullptr;
    itemBytes += items[static_cast<size_t>(i)].length;
    if (itemBytes > static_cast<size_t>(kSelectRecordMax)) return refuseTooLarge();
  }

  // Word offsets, each part starting on a 4-word boundary.
  size_t codeWords = 0;
  std::vector<size_t> itemWords;
  for (const Code& code : items) {
    itemWords.push_back(codeWords);
    codeWords += roundUp(wordsOf(code.length), 4);
  }
  const size_t itemTable = kHeadWords;
  const size_t codeArea = itemTable + roundUp(static_cast<size_t>(itemCount), 4);
  const size_t havingAt = codeArea + roundUp(codeWords, 4);
  const size_t havingWords = wordsOf(havingCode.length);
  // The aggregate table takes as many words as it has bytes, and so does
  // each argument code after it.
  const size_t aggregatesAt = havingAt + roundUp(havingWords, 4);
  size_t aggregateWords = aggregateCount ? roundUp(sizeof(AggregateEntry) * static_cast<size_t>(aggregateCount), 4) : 0;
  for (int i = 0; i < aggregateCount; ++i) {
    entries[i].code = entries[i].codeLength ? static_cast<int16_t>(aggregatesAt + aggregateWords) : 0;
    aggregateWords += roundUp(static_cast<size_t>(entries[i].codeLength), 4);
  }
  const size_t totalWords = aggregatesAt + aggregateWords;
  if (totalWords * 2 > static_cast<size_t>(kSelectRecordMax)) return refuseTooLarge();

  auto* record = static_cast<SelectDescriptor*>(rcAcodeAlloc(totalWords * 2));
  if (!record) return nullptr;
  auto* words = reinterpret_cast<uint8_t*>(record);
  std::memset(words, 0, totalWords * 2);
  record->tag = kSelectTag;
  record->mark = kSelectMark;
  record->size = static_cast<int16_t>(totalWords * 2);
  record->itemCount = static_cast<int16_t>(itemCount);
  record->itemTable = static_cast<int16_t>(itemTable);
  record->codeWords = static_cast<int16_t>(roundUp(codeWords, 4));
  record->codeArea = static_cast<int16_t>(codeArea);
  record->groupCount = static_cast<int16_t>(groupCount);
  if (havingCode.bytes) {
    record->having = static_cast<int16_t>(havingAt);
    record->havingWords = static_cast<int16_t>(havingWords);
    std::memcpy(words + havingAt * 2, havingCode.bytes, havingCode.length);
  }
  record->subquery = subquery;
  if (aggregateCount > 0) {
    record->aggregateCount = static_cast<int16_t>(aggregateCount);
    record->aggregates = static_cast<int16_t>(aggregatesAt);
    record->aggregateBytes = static_cast<int16_t>(aggregateBytes);
    std::memcpy(words + aggregatesAt * 2, entries, sizeof(AggregateEntry) * static_cast<size_t>(aggregateCount));
    for (int i = 0; i < aggregateCount; ++i)
      if (aggregateCodes[static_cast<size_t>(i)])
        std::memcpy(words + static_cast<size_t>(entries[i].code) * 2, aggregateCodes[static_cast<size_t>(i)],
                    static_cast<size_t>(entries[i].codeLength));
  }
  record->owner = cmpContext()->routineCounter;
  if (singleRow(statement, subqueryPredicate)) record->flags |= kSelectSingleRow;
  if (groupCount > 0) record->flags |= kSelectGrouped;
  for (int i = 0; i < itemCount; ++i) {
    const size_t at = codeArea + itemWords[static_cast<size_t>(i)];
    const auto word = static_cast<int16_t>(at);
    std::memcpy(words + (itemTable + static_cast<size_t>(i)) * 2, &word, sizeof word);
    std::memcpy(words + at * 2, items[static_cast<size_t>(i)].bytes, items[static_cast<size_t>(i)].length);
  }
  return record;
}

AggregateEntry* sqlsmAggregateTable(SelectAggregate* aggregates, int count, void** codes, int* partBytes) {
  auto* entries = static_cast<AggregateEntry*>(sessAllocCompile(sizeof(AggregateEntry) * static_cast<size_t>(count)));
  std::memset(entries, 0, sizeof(AggregateEntry) * static_cast<size_t>(count));
  size_t bytes = roundUp(sizeof(AggregateEntry) * static_cast<size_t>(count), 4);
  int i = 0;
  for (SelectAggregate* a = aggregates; a && i < count; a = a->next, ++i) {
    ParseNode* node = a->aggregate;
    AggregateEntry& entry = entries[i];
    // A function of no kind is refused before it is typed, which would
    // name it less plainly.
    const uint8_t* kind = aggregateKind(a->function);
    if (!kind) {
      msgn(kMsgAggregateUnknown);
      return nullptr;
    }
    int dataType = 0;
    if (cmpExprColumnInfo(node, &dataType, nullptr, nullptr, nullptr) != 0) return nullptr;
    ParseNode* argument = cmpChild(node, kAggregateArgument);
    const int16_t function = a->function;
    codes[i] = nullptr;
    if (function == kTokCount && sqlsmCountsRows(argument)) {
      entry.kind = kKindCountRows;
    } else {
      size_t length = 0;
      codes[i] = cmpGenExprCode(argument, 0, nullptr, kExprToArena, &length);
      if (!codes[i]) return nullptr;
      entry.codeLength = static_cast<int16_t>(length);
      bytes += length;
      const ParseNode* distinct = cmpChild(node, kAggregateDistinct);
      entry.kind = distinct && distinct->code == kTokDistinct ? 1 : 0;
    }
    if (entry.kind != kKindCountRows) entry.kind = static_cast<uint8_t>(entry.kind + *kind);
    // The select list reads the aggregate's value from its variable.
    VariableEntry* variable = nullptr;
    ParseNode* name = nullptr;
    if (sqlsmNewExprVar(&variable, &name, node, 0) != 0) return nullptr;
    cmpResizeNode(kRefSubscript + 1, node);
    for (int slot = 0; slot < node->count; ++slot) node->children[slot] = nullptr;
    node->code = kNodeFieldReference;
    node->children[kRefField] = name;
    if (smidnm(node, nullptr, 1) != 0) return nullptr;
    entry.variable = variable->position;
    entry.dataType = static_cast<int16_t>(dataType);
  }
  *partBytes = static_cast<int>(bytes);
  return entries;
}

namespace {

// Whether the condition comes down, through nodes of one child, to what a
// correlated sub-query alone leaves in it: the reference to its result
// variable, or a call of the in-list function. The run time then reads the
// sub-query's result itself and needs no condition code.
bool isSubqueryResultAlone(const ParseNode* condition) {
  const ParseNode* node = condition;
  while (node && isInteriorNode(node) && node->count == 1 && node->code != kNodeFieldReference)
    node = node->children[0];
  if (!node || !isInteriorNode(node)) return false;
  if (node->code == kNodeFieldReference) return true;
  const ParseNode* function = cmpChild(node, 0);
  return node->code == kNodeFunctionCall && function && !isInteriorNode(function) && function->code == kTokInList;
}

SubqueryLink* lastLink(SubqueryLink* list) {
  while (list && list->next) list = list->next;
  return list;
}

}  // namespace

int sqlsmCorrelationCode(CorrelatedSubquery* record, SqlCursorDecl* cursor, SubqueryLink** links, void* queryAction) {
  if (!record || !record->condition || !links) return -1;
  ParseNode* condition = record->condition;
  if (!isInteriorNode(condition) || condition->code != kNodeSearchCondition) {
    ParseNode* wrapper = cmpNewNode(1, kNodeSearchCondition);
    wrapper->children[0] = condition;
    condition = wrapper;
    record->condition = wrapper;
  }
  // The sub-queries of the condition are compiled as correlated ones: each
  // runs again for every row of the outer query.
  (void)cursor;
  if (sqlsmSubqueries(condition, record->statement, links, kSubqueryWalkCorrelated, queryAction) != 0) return -1;
  SubqueryLink* link = lastLink(*links);
  if (!link) return -1;
  if (isSubqueryResultAlone(condition)) {
    link->condition = 0;
    return 0;
  }
  if (smidnm(condition, nullptr, 1) != 0) return -1;
  void* code = cmpGenExprCode(condition, kTypeLogical, nullptr, kExprToEcode);
  if (!code) return -1;
  link->condition = static_cast<int16_t>(rcEcodeHandle(code));
  return 0;
}
