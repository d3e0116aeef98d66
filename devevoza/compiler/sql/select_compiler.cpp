// The query of a SELECT, a DECLARE CURSOR, a UNION term, a sub-select, an
// INSERT ... SELECT and a searched UPDATE or DELETE, compiled into a
// generated query of the procedure, the statement action that runs it,
// and the body each form gives its rows.
#include <cstring>

#include "devevoza/compiler/expr/aggregates.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/parse_text.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/front/scanner.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/temp_tables.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/compiler/sql/buffer_statements.h"
#include "devevoza/compiler/sql/generated_queries.h"
#include "devevoza/compiler/sql/predicates.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/compiler/sql/select_services.h"
#include "devevoza/compiler/sql/select_statement.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/compiler/sql/statement_checks.h"
#include "devevoza/compiler/sql/subqueries.h"
#include "devevoza/compiler/sql/work_table.h"
#include "devevoza/esql/markers.h"
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/session/messages.h"

namespace {

constexpr int16_t kNodeUnionResult = 20207;
constexpr int16_t kNodeWhereWrapper = 10000;
// Slots of the query specification.
constexpr int kSpecFrom = 0, kSpecSelectList = 4, kSpecSetList = 4, kSpecInto = 6;
constexpr const char* kOtherShape = "A query of this form";
// Slot of the WHERE clause in a FROM entry and in the target entry of a
// searched UPDATE or DELETE.
constexpr int kEntryWhere = 2;
// The lock a query of an updatable cursor asks for.
constexpr int16_t kLockForUpdate = 2;
// The second flag byte of a generated query: rows that change tables, or
// rows that are only read.
constexpr int16_t kQueryReadsRows = 0x0200;

enum class Form { Select, Update, Delete };

// One query compile: the statement, what the sort phrase made of it, and
// what the earlier parts of the compile leave for the later ones.
struct SelectRun {
  ParseNode* statement = nullptr;
  ParseNode* spec = nullptr;
  ParseNode* from = nullptr;
  ParseNode* parent = nullptr;
  SqlCursorDecl* cursor = nullptr;
  ParseNode* unionWorkFrom = nullptr;
  Form form = Form::Select;
  bool unionResult = false;
  bool insertQuery = false;
  uint16_t localFlags = 0;
  uint16_t* flags = &localFlags;
  SortPhraseParts parts{};
  SelectAggregate* aggregates = nullptr;
  int aggregateCount = 0;
  QueryEntry* query = nullptr;
  SqlStatementAction* action = nullptr;
  bool actionKept = false;  // the cursor keeps the statement action
  CorrelatedSubquery* correlatedWhere = nullptr;
  CorrelatedSubquery* correlatedHaving = nullptr;
  SelectDescriptor* record = nullptr;
  int16_t workBuffer = -1;
  int16_t targetBuffer = 0;

  bool topLevel() const { return parent == nullptr; }
};

// A text of the cursor record, in the compile arena: the cursor compiler
// moves the record's texts into the session's cursor pool once the
// DECLARE's query is compiled (sqlsmKeepCursorQuery).
char* cursorText(const char* text) { return sessCopyCompile(text); }

// The buffer number of the first table of the innermost FROM level.
int16_t firstBufferNumber() {
  const SortSpec* level = cmpContext()->sortSpecs;
  if (!level || level->count < 1 || !level->references[0]->buffer) return -1;
  return sqlsmBufferNumber(level->references[0]->buffer);
}

// The table list of a searched UPDATE or DELETE: the target alone, with
// the WHERE clause the statement check moved into its entry.
int compileTargetTable(SelectRun& run) {
  ParseNode* target = run.from->children[0];
  CompileContext* context = cmpContext();
  if (cmpBuildSortSpec(run.from, &context->sortSpecs, &context->tableRefs, 0, nullptr) != 0) return -1;
  // The markers are typed from the target's columns and become variables
  // before the condition's names are resolved.
  if ((cmpScanSettings().sqlCompileFlags & kSqlFlagMarkersNumbered) && esqlBindMarkers(run.statement) != 0)
    return -1;
  ParseNode* where = cmpChild(target, kEntryWhere);
  if (where) where->code = kNodeWhereWrapper;
  if (where && smidnm(where, nullptr, 1) != 0) return -1;
  run.parts.where = where;
  run.targetBuffer = firstBufferNumber();
  return 0;
}

// The FROM list made buffers and the clauses taken apart; the
// aggregates of the select list collected.
int takeApart(SelectRun& run) {
  if (run.form != Form::Select) return compileTargetTable(run);
  if (cmpCompileSortPhrase(run.spec, &run.from, run.cursor, &run.parts, 0, run.statement) != 0) return -1;
  if (run.parts.flags & kStatementDistinct) *run.flags |= kSqlFlagDistinct;
  // The sort phrase compiler may have replaced the FROM node by its
  // flattened copy: the query specification reads the new one.
  run.spec->children[kSpecFrom] = run.from;
  return cqCollectExprs(run.parts.selectList, &run.aggregateCount, &run.aggregates);
}

// The query already compiled for the table node, else a new one.
int findOrMakeQuery(SelectRun& run) {
  ParseNode* node = nullptr;
  sqlsmFindStmtQuery(run.spec, &node, &run.query);
  if (run.query) return 0;
  const int16_t lock = cmpSqlCompile() && run.cursor && (run.cursor->flags & kSqlFlagUpdatable) ? kLockForUpdate : 0;
  return sqlsmNewQuery(lock, *run.flags, &run.query, -1);
}

// The WHERE taken whole out of the statement leaves its FROM entry too.
void setWhere(SelectRun& run, ParseNode* where) {
  run.parts.where = where;
  ParseNode* last = run.from->count > 0 ? run.from->children[run.from->count - 1] : nullptr;
  if (last && isInteriorNode(last) && last->count > kEntryWhere) last->children[kEntryWhere] = where;
}

// The sub-selects of WHERE and HAVING compiled into the query's
// list; the ON conditions of joins rewritten, where no sub-select may be.
int compileConditions(SelectRun& run) {
  // These sub-selects are read once: the walk's flags carry the
  // correlation bit only for the detached correlated parts, never the
  // statement's own flags (a declared cursor's bit 0 would read as it).
  for (ParseNode* condition : {run.parts.where, run.parts.having})
    if (condition && sqlsmSubqueries(condition, run.statement, &run.query->conditionSubqueries, 0, run.action) != 0)
      return -1;
  if (run.form != Form::Select) return 0;
  for (int16_t i = 0; i < run.from->count; ++i)
    if (ParseNode* on = cmpChild(run.from->children[i], kFromOn); on && sqlsmRewriteNoSubquery(on, run.action) != 0)
      return -1;
  return 0;
}

// A sub-select compared as a value selects one column.
int checkSubselectColumns(const SelectRun& run) {
  if (!run.parent || run.form != Form::Select) return 0;
  for (int16_t i = 0; i < run.parent->count; ++i)
    if (const ParseNode* child = run.parent->children[i]; child && !isInteriorNode(child) && child->code == kTokExists)
      return 0;
  if (run.parts.selectList && run.parts.selectList->count == 1) return 0;
  cmpMarkSource(run.parts.selectList);
  msgn(kMsgSubselectColumns);
  return -1;
}

// The aggregates of HAVING, the select list expanded and
// resolved, the scalar functions rewritten, the select-list record.
int buildSelectRecord(SelectRun& run) {
  if (run.parts.having && cqCollectExprs(run.parts.having, &run.aggregateCount, &run.aggregates) != 0) return -1;
  for (const CorrelatedSubquery* c = run.correlatedHaving; c; c = c->next)
    for (const CorrelatedRef* ref = c->outerAggregates; ref; ref = ref->next)
      if (cqCollectExprs(ref->node, &run.aggregateCount, &run.aggregates) != 0) return -1;
  if (run.form != Form::Select) {
    sqlsmRewriteScalarFns(run.spec);
    return 0;
  }
  if (sqlsmExpandArrayItems(run.parts.selectList) != 0 || smidnm(run.parts.selectList, nullptr, 1) != 0) return -1;
  sqlsmRewriteScalarFns(run.parts.selectList);
  sqlsmRewriteScalarFns(run.parts.having);
  sqlsmRewriteScalarFns(run.spec);
  const int groupCount = run.parts.groupBy ? run.parts.groupBy->count : 0;
  run.record = sqlsmSelectRecord(run.parts.selectList, run.parts.having, groupCount, run.parent ? kSqlStmtSubquery : 0,
                                 run.aggregates, run.spec, run.parent);
  if (!run.record) return -1;
  run.query->selectList = run.record;
  return 0;
}

// Each correlated part compiled into the query's links.
int compileCorrelated(SelectRun& run) {
  for (CorrelatedSubquery* c = run.correlatedWhere; c; c = c->next)
    if (sqlsmCorrelationCode(c, run.cursor, &run.query->correlatedWhere, run.action) != 0) return -1;
  for (CorrelatedSubquery* c = run.correlatedHaving; c; c = c->next)
    if (sqlsmCorrelationCode(c, run.cursor, &run.query->correlatedHaving, run.action) != 0) return -1;
  return 0;
}

// Whether the rows go through a work table first: GROUP BY with ORDER BY
// always; under a materialised result, any grouping, aggregate, DISTINCT
// or correlated part.
bool needsWorkTable(const SelectRun& run) {
  if (!run.topLevel() || run.form != Form::Select) return false;
  if (run.parts.groupBy && run.parts.orderBy) return true;
  if (!(*run.flags & kSqlFlagMaterialised)) return false;
  return run.correlatedWhere || run.correlatedHaving || run.parts.groupBy || run.aggregateCount > 0 ||
         (*run.flags & kSqlFlagDistinct);
}

// The first query opened over the FROM tables into the work
// table; the statement goes on with a second query over the work table.
int throughWorkTable(SelectRun& run) {
  *run.flags &= static_cast<uint16_t>(~kSqlFlagUpdatable);
  if (sqlsmOpenQuery(run.from, nullptr, run.parts.groupBy, run.query, *run.flags) != 0) return -1;
  QueryEntry* first = run.query;
  ParseNode* define = sqlsmMakeWorkTable(&run.from, &run.parts.selectList, run.parts.orderBy, 0);
  if (!define) return -1;
  const int16_t lock = cmpSqlCompile() && run.cursor && (run.cursor->flags & kSqlFlagUpdatable) ? kLockForUpdate : 0;
  sqlsmNewQuery(lock, *run.flags, &run.query, -1);
  if (run.cursor) run.cursor->workTable = cursorText(cmpLeafText(cmpChild(define, kTtSlotName)));
  run.workBuffer = firstBufferNumber();
  if (run.workBuffer < 0) return -1;
  run.action->flags |= kStatementWorkTable;
  run.action->firstOpen = first->openAction ? rcAcodeHandle(first->openAction) : 0;
  run.action->firstQuery = first->number;
  run.action->workBuffer = run.workBuffer;
  run.parts.groupBy = nullptr;
  run.parts.orderBy = nullptr;
  run.parts.having = nullptr;
  run.aggregates = nullptr;
  run.aggregateCount = 0;
  run.record = sqlsmSelectRecord(run.parts.selectList, nullptr, 0, 0, nullptr, run.spec, nullptr);
  if (!run.record) return -1;
  run.query->selectList = run.record;
  return 0;
}

// The name the cursor's positioned statements update through: the first
// FROM table's correlation name, else its name.
void setUpdateTable(SelectRun& run, const ParseNode* from) {
  const ParseNode* name = cmpChild(cmpChild(from, 0), 0);
  const ParseNode* correlation = cmpChild(name, 2);
  const ParseNode* table = correlation ? correlation : cmpChild(name, 0);
  run.cursor->updateTable = cursorText(cmpLeafText(table));
}

// The INTO targets: the list node under the INTO part.
ParseNode* intoTargets(ParseNode* into) {
  ParseNode* list = cmpChild(into, 0);
  return list && isInteriorNode(list) ? list : into;
}

// What each row of the top-level statement does.
int compileBody(SelectRun& run) {
  if (run.unionWorkFrom) {
    CompileContext* context = cmpContext();
    if (cmpBuildSortSpec(run.unionWorkFrom, &context->sortSpecs, &context->tableRefs, 0, nullptr) != 0) return -1;
    return sqlsmStoreRow(run.query, cmpChild(cmpChild(run.unionWorkFrom, 0), 0));
  }
  if (run.cursor) {
    run.cursor->queryName = cursorText(run.query->name);
    if (!cmpSqlCompile() || run.unionResult) return 0;
    const int16_t kind = (*run.flags & kSqlFlagMaterialised) ? kCursorKindScrolling : kCursorKindPlain;
    return sqlsmCursorAction(run.cursor->name, kind, run.cursor->workTable, run.record);
  }
  if (run.insertQuery) {
    ParseNode* variables = nullptr;
    if (sqlsmRowBlock(nullptr, true) != 0 || sqlsmFetchVars(run.query, run.parts.selectList, &variables) != 0)
      return -1;
    // The INSERT closes the row block; the transaction block closes here.
    if (sqlsmInsert(cmpContext()->pendingInsert, variables) != 0) return -1;
    cmpEndBlock();
    return 0;
  }
  switch (run.form) {
    case Form::Update:
      if (sqlsmRowBlock(nullptr, true) != 0 || sqlsmUpdateSet(run.query, cmpChild(run.spec, kSpecSetList)) != 0)
        return -1;
      sqlsmEndUpdateRows(run.targetBuffer);
      return 0;
    case Form::Delete: return sqlsmDeleteRows(run.query, cmpChild(cmpChild(run.from, 0), 0));
    case Form::Select: break;
  }
  if (ParseNode* into = cmpChild(run.spec, kSpecInto)) {
    ParseNode* variables = nullptr;
    if (sqlsmFetchVars(run.query, run.parts.selectList, &variables) != 0) return -1;
    return sqlsmAssignInto(intoTargets(into), variables);
  }
  // The rows of a SELECT have nowhere to go without INTO or a cursor.
  cmpMarkSource(run.spec);
  msgn(kMsgSelectNeedsInto);
  return -1;
}

int compileSelect(SelectRun& run) {
  // The query specification and its table node.
  run.spec = cmpChild(run.statement, 0);
  run.from = cmpChild(run.spec, kSpecFrom);
  // The parser gives every query a table node with its tables and, but for
  // UPDATE and DELETE, a select list: no other shape is compiled.
  if (!run.from || !isInteriorNode(run.from) || run.from->count < 1 || !run.from->children[0]) {
    cmpStopNotBuilt(kOtherShape);
    return -1;
  }
  run.unionResult = run.statement->code == kNodeUnionResult;
  if (run.from->code == kNodeStmtUpdate) run.form = Form::Update;
  if (run.from->code == kNodeStmtDelete) run.form = Form::Delete;
  if (run.form == Form::Select && !cmpChild(run.spec, kSpecSelectList)) {
    cmpStopNotBuilt(kOtherShape);
    return -1;
  }
  run.insertQuery = run.topLevel() && !run.cursor && !run.unionWorkFrom && cmpContext()->pendingInsert;

  // The statement flags.
  if (run.parent)
    run.localFlags = static_cast<uint16_t>((run.cursor ? run.cursor->flags & kSqlFlagReadOnly : 0) | kSqlFlagSubselect);
  else if (run.cursor)
    run.flags = &run.cursor->flags;

  if (takeApart(run) != 0 || findOrMakeQuery(run) != 0) return -1;

  // The statement action of a top-level statement.
  if (run.topLevel()) {
    run.action = sqlsmNewStatementAction();
    if (run.cursor && !run.cursor->statementAction) {
      run.cursor->statementAction = run.action;
      run.actionKept = true;
    }
  }

  // Statements that change rows run in a transaction block.
  const bool changesRows = run.form != Form::Select || run.insertQuery;
  if (changesRows) {
    if (sqlsmOpenTransaction(true) != 0) return -1;
    if (run.form == Form::Update || run.insertQuery) *run.flags |= kSqlFlagUpdateOrInsert;
  }
  if (!run.cursor) run.query->flags |= changesRows ? kQueryChangesRows : kQueryReadsRows;

  // The table node remembers its query.
  ParseNode* tableNode = nullptr;
  QueryEntry* known = nullptr;
  sqlsmFindStmtQuery(run.spec, &tableNode, &known);
  if (tableNode && tableNode->marker < 1) tableNode->marker = static_cast<uint16_t>(run.query->number + 1);

  // The correlated parts of WHERE and HAVING split off.
  ParseNode* where = run.parts.where;
  if (sqlsmDetachCorrelated(run.statement, &run.correlatedWhere, &run.correlatedHaving, &where, &run.parts.having) != 0)
    return -1;
  if (where != run.parts.where) setWhere(run, where);

  // The combined query of a UNION is no sub-query of anything.
  if (run.unionResult) run.query->ownLink = nullptr;

  if (compileConditions(run) != 0 || checkSubselectColumns(run) != 0 || buildSelectRecord(run) != 0 ||
      compileCorrelated(run) != 0)
    return -1;

  // Join order and condition placement.
  if (sqlsmPlaceConditions(run.statement) != 0) return -1;

  // The statement action goes where the statement stands. A sub-select
  // holds its statement's action only to record its query in it: the
  // statement appends it once its conditions are compiled, and a second
  // append would link the chain into a loop.
  if (run.topLevel() && run.action && !run.actionKept)
    rcAcodeChainAppend(cmpBlockContext()->currentChain, run.action);

  const ParseNode* writtenFrom = run.from;
  if (needsWorkTable(run) && throughWorkTable(run) != 0) return -1;

  // The block of a top-level statement, and the cursor's table.
  if (run.topLevel() && !run.unionResult) {
    if (BlockRecord* block = cmpBlockContext()->currentBlock) block->optionFlags |= kBlockEndNoError;
    if (run.cursor && run.form == Form::Select) setUpdateTable(run, writtenFrom);
  }

  // The query opened, the action told which query it is.
  ParseNode* sort = run.parts.orderBy;
  if (sqlsmOpenQuery(run.from, sort, run.parts.groupBy, run.query, *run.flags) != 0) return -1;
  if (run.action) sqlsmStoreOpenedQuery(run.action, run.query);

  // The bodies of the statements that change rows close their blocks.
  if (run.topLevel() && compileBody(run) != 0) return -1;

  // A statement without a cursor closes its query at once.
  if (run.topLevel() && !run.cursor) {
    if (sqlsmCloseQuery(run.query->name) != 0) return -1;
    if (run.workBuffer >= 0)
      sqlsmEmitRuntimeAction(cmpBlockContext()->currentChain, kRuntimeReleaseWorkTable, run.workBuffer);
  }
  return 0;
}

}  // namespace

int sqlsmSelect(ParseNode* statement, ParseNode* parentPredicate, int childIndex, SqlCursorDecl* cursor,
                ParseNode* workFields, QueryEntry** outQuery, SqlStatementAction* statementAction) {
  (void)childIndex;
  if (outQuery) *outQuery = nullptr;
  if (!statement || !isInteriorNode(statement)) {
    cmpStopNotBuilt(kOtherShape);
    return -1;
  }
  SelectRun run;
  run.statement = statement;
  run.parent = parentPredicate;
  run.cursor = cursor;
  run.unionWorkFrom = workFields;
  run.action = parentPredicate ? statementAction : nullptr;
  // The FROM levels this query adds are gone once it is compiled.
  CompileContext* context = cmpContext();
  SortSpec* const enclosing = context->sortSpecs;
  const int result = compileSelect(run);
  context->sortSpecs = enclosing;
  if (outQuery) *outQuery = run.query;
  return result;
}

int sqlsmExists(ParseNode* predicate, SqlCursorDecl* cursor, QueryEntry** outQuery,
                SqlStatementAction* statementAction) {
  if (outQuery) *outQuery = nullptr;
  ParseNode* sub = cmpChild(predicate, 1);
  ParseNode* selectList = cmpChild(cmpChild(cmpChild(cmpChild(sub, 0), kSpecSelectList), 0), 0);
  if (!selectList || !isInteriorNode(selectList)) {
    cmpStopNotBuilt(kOtherShape);
    return -1;
  }
  // EXISTS asks only whether a row comes: its select list is "*", whatever
  // was written.
  ParseNode* star = cmpNewNode(kRefSubscript + 1, kNodeFieldReference);
  star->children[kRefField] = cmpNewLeaf(kTokWord, "*", nullptr);
  cmpResizeNode(1, selectList);
  selectList->children[0] = star;
  QueryEntry* query = nullptr;
  if (sqlsmSelect(sub, predicate, 1, cursor, nullptr, &query, statementAction) != 0) return -1;
  if (outQuery) *outQuery = query;
  ParseNode* reference = sqlsmSubqueryRef(predicate, 1, query->ownLink, 0, statementAction);
  if (!reference) return -1;
  predicate->children[0] = reference;
  cmpResizeNode(1, predicate);
  return 0;
}
