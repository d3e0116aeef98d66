// UNION query expressions: the walk over their query specifications, the
// checks every member passes before anything is compiled, and the chain of
// work tables the terms are combined through.
#include "devevoza/compiler/sql/union_query.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devevoza/compiler/expr/expr_internal.h"
#include "devevoza/compiler/front/grammar_parser.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/temp_tables.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sem/name_text.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/compiler/sql/buffer_statements.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/compiler/sql/select_services.h"
#include "devevoza/compiler/sql/select_statement.h"
#include "devevoza/compiler/sql/work_table.h"
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"

namespace {

constexpr int16_t kUnionSpecNode = 20038;
constexpr int16_t kUnionSelectNode = 20011;
constexpr int16_t kUnionItemsNode = 20013;
constexpr int16_t kUnionSortItemNode = 10138;
constexpr int16_t kUnionDescending = 6396;
constexpr char kUnionWorkFieldPrefix[] = "sqlfld";

// Slots of a specification: the tail, the select list, and (DISTINCT form,
// where the tail is the options node) the ORDER BY list, its word and the
// WITH clause.
constexpr int kUnionSpecTail = 1, kUnionSpecSelect = 4, kUnionSpecWith = 5, kUnionSpecOrderBy = 7,
              kUnionSpecOrderText = 9;
// Slots of a tail: the WITH clause, the ORDER BY list and its word.
constexpr int kUnionTailWith = 3, kUnionTailOrderBy = 4, kUnionTailOrderText = 9;
constexpr int kUnionSpecSlots = 5;

bool isUnionExpression(const ParseNode* node) {
  return node && isInteriorNode(node) && node->code == kNodeQueryExpression;
}

// A specification node that wraps another specification or a query
// expression (the statement's outer 20038, a parenthesised specification)
// rather than holding a query itself.
bool isSpecWrapper(const ParseNode* node) {
  const ParseNode* first = cmpChild(node, 0);
  return node->code == kUnionSpecNode && first && isInteriorNode(first) &&
         (first->code == kUnionSpecNode || first->code == kNodeQueryExpression);
}

bool isQuerySpec(const ParseNode* node) {
  return node && isInteriorNode(node) && node->code == kUnionSpecNode && !isSpecWrapper(node);
}

// The query specifications of the expression, depth first and left to
// right, nested expressions and wrapped specifications entered.
void collectSpecs(ParseNode* expression, std::vector<ParseNode*>* specs) {
  struct Frame {
    ParseNode* node;
    int next;
  };
  std::vector<Frame> stack{{expression, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.node->count) {
      stack.pop_back();
      continue;
    }
    ParseNode* child = top.node->children[top.next++];
    if (!child || !isInteriorNode(child)) continue;
    if (isQuerySpec(child)) specs->push_back(child);
    else if (isUnionExpression(child) || (child->code == kUnionSpecNode && isSpecWrapper(child)))
      stack.push_back({child, 0});
  }
}

// The query specification after `current` in the walk of the expression, or null.
ParseNode* specAfter(ParseNode* expression, const ParseNode* current) {
  std::vector<ParseNode*> specs;
  collectSpecs(expression, &specs);
  for (size_t i = 0; i + 1 < specs.size(); ++i)
    if (specs[i] == current) return specs[i + 1];
  return nullptr;
}

ParseNode* firstSpecOf(ParseNode* expression) {
  std::vector<ParseNode*> specs;
  collectSpecs(expression, &specs);
  return specs.empty() ? nullptr : specs.front();
}

// The node reached from `node` by first children where a query expression
// or a specification holding a query begins; null when neither does.
ParseNode* descendToQuery(ParseNode* node) {
  while (node && isInteriorNode(node) && !isUnionExpression(node) && !isQuerySpec(node)) node = cmpChild(node, 0);
  return node && isInteriorNode(node) ? node : nullptr;
}

// The select list (20125) of a specification: under 20011 and 20013.
ParseNode* specSelectList(ParseNode* spec) {
  ParseNode* node = cmpChild(spec, kUnionSpecSelect);
  while (node && isInteriorNode(node) && node->code != kNodeSelectList) node = cmpChild(node, 0);
  return node && isInteriorNode(node) ? node : nullptr;
}

bool readsOrder(const ParseNode* word) { return word && cmpSameName(cmpLeafText(word), "order"); }

// Where a specification keeps its ORDER BY list and the word before BY:
// in its tail, or in itself after DISTINCT.
struct OrderPlace {
  ParseNode* holder;
  int listSlot;
  int textSlot;
};
OrderPlace orderPlaceOf(ParseNode* spec) {
  ParseNode* tail = cmpChild(spec, kUnionSpecTail);
  if (tail && tail->code == kNodeQueryTail) return {tail, kUnionTailOrderBy, kUnionTailOrderText};
  return {spec, kUnionSpecOrderBy, kUnionSpecOrderText};
}

// Takes the ORDER BY list out of its place; 968 when the word before BY is
// not ORDER.
int takeOrderBy(const OrderPlace& place, bool remove, ParseNode** orderBy) {
  ParseNode* list = cmpChild(place.holder, place.listSlot);
  if (!list) return 0;
  if (!readsOrder(cmpChild(place.holder, place.textSlot))) {
    cmpMarkSource(list);
    msgn(kMsgOrderWithoutOrder);
    return -1;
  }
  *orderBy = list;
  if (remove) place.holder->children[place.listSlot] = nullptr;
  return 0;
}

// The WITH CHECK OPTION of a specification: in its tail, or in itself
// after DISTINCT.
const ParseNode* checkOptionOf(const ParseNode* spec) {
  const ParseNode* tail = cmpChild(spec, kUnionSpecTail);
  if (tail && tail->code == kNodeQueryTail) return cmpChild(tail, kUnionTailWith);
  return cmpChild(spec, kUnionSpecWith);
}

bool isTail(const ParseNode* node) { return node && isInteriorNode(node) && node->code == kNodeQueryTail; }

// The children of the expression that are terms or ALL markers: all of
// them but a trailing tail.
int termEnd(const ParseNode* expression) {
  const int count = expression->count;
  return count > 0 && isTail(expression->children[count - 1]) ? count - 1 : count;
}

// The table list of a specification's FROM, as its compile builds it.
int buildSpecTables(ParseNode* spec) {
  ParseNode* from = cmpChild(spec, 0);
  if (!from) return -1;
  if (cmpValidateSortPhrase(from) != 0) return -1;
  CompileContext* context = cmpContext();
  return cmpBuildSortSpec(from, &context->sortSpecs, &context->tableRefs, 0, nullptr);
}

void popSpecTables() {
  CompileContext* context = cmpContext();
  if (context->sortSpecs) context->sortSpecs = context->sortSpecs->enclosing;
}

// One member's checks before anything is compiled: its "*" expanded, no
// WITH CHECK OPTION, whole arrays expanded, and as many items as the first.
int checkMember(ParseNode* spec, UnionIter* iter, bool first) {
  if (buildSpecTables(spec) != 0) return -1;
  int result = 0;
  ParseNode* selectList = specSelectList(spec);
  const ParseNode* star = selectList && selectList->count > 0 ? selectList->children[0] : nullptr;
  if (star && isInteriorNode(star) && star->code == kNodeFieldReference &&
      std::strcmp(cmpLeafText(cmpChild(star, kRefField)), "*") == 0) {
    ParseNode* fields = cmpBuildSortFields(cmpChild(spec, 0));
    if (fields) *selectList = *fields;
    else result = -1;
  }
  if (result == 0 && checkOptionOf(spec)) {
    cmpMarkSource(checkOptionOf(spec));
    msgn(kMsgUnionCheckOption);
    result = -1;
  }
  if (result == 0 && (!selectList || sqlsmExpandArrayItems(selectList) != 0)) result = -1;
  if (result == 0) {
    if (first) {
      iter->firstItems = selectList->count;
    } else if (selectList->count != iter->firstItems) {
      cmpMarkSource(selectList);
      msgn(kMsgUnionColumnCount);
      result = -1;
    }
  }
  popSpecTables();
  return result;
}

// The column number a work-field name leaf ("sqlfld<n>") stands for.
int workFieldNumber(const ParseNode* leaf) {
  const char* text = cmpLeafText(leaf);
  const size_t prefix = sizeof kUnionWorkFieldPrefix - 1;
  return std::strncmp(text, kUnionWorkFieldPrefix, prefix) == 0 ? std::atoi(text + prefix) : 0;
}

// The ORDER BY as column positions, taken from the index the first term's
// select list gives it. Every work table of the chain has the first term's
// columns under other names, so positions sort any of them alike.
ParseNode* orderByPositions(const ParseNode* index) {
  const ParseNode* definition = cmpChild(index, 0);
  const int keys = definition ? definition->count - 2 : 0;
  ParseNode* list = cmpNewNode(static_cast<int16_t>(keys > 0 ? keys : 0), kDefaultNodeCode);
  for (int i = 0; i < keys; ++i) {
    const ParseNode* key = definition->children[2 + i];
    const bool descending = cmpChild(cmpChild(key, 1), 1) != nullptr;
    ParseNode* item = cmpNewNode(descending ? 2 : 1, kUnionSortItemNode);
    item->children[0] = cmpNewLeaf(kTokInteger, std::to_string(workFieldNumber(cmpChild(key, 0))).c_str(), nullptr);
    if (descending) item->children[1] = cmpNewLeaf(kUnionDescending, "DESC", nullptr);
    list->children[i] = item;
  }
  return list;
}

// A term as the member compile takes it: a node whose first child is the
// specification.
ParseNode* asTerm(ParseNode* spec) {
  ParseNode* term = cmpNewNode(1, kNodeQueryExpression);
  term->children[0] = spec;
  return term;
}

// The reference naming a work table's buffer, as a record statement holds it.
ParseNode* workTableReference(const char* name) {
  ParseNode* reference = cmpNewNode(1, kDefaultNodeCode);
  reference->children[0] = cmpNewLeaf(kTokWord, name, nullptr);
  return reference;
}

// The buffer a work table was first read through: the oldest of the
// statement's table references naming it. The table lists that read it
// are taken off once each combination is compiled, so a lookup in scope
// no longer finds it.
const BufferEntry* workTableBuffer(const char* name) {
  if (const BufferEntry* buffer = cmpFindRecordBuffer(nullptr, workTableReference(name), kFindLookup)) return buffer;
  const BufferEntry* oldest = nullptr;
  for (const TableReference* r = cmpContext()->tableRefs; r; r = r->nextInStatement)
    if (r->buffer && r->named && r->named->table && cmpSameName(r->named->table->name, name)) oldest = r->buffer;
  return oldest;
}

// Releases a work table once nothing reads it any more (125, value 32):
// its buffer's number, -1 when it has none.
void releaseWorkTable(const char* name) {
  if (!name) return;
  const BufferEntry* buffer = workTableBuffer(name);
  sqlsmEmitRuntimeAction(cmpBlockContext()->currentChain, kRuntimeReleaseWorkTable,
                         buffer ? sqlsmBufferNumber(buffer) : int16_t{-1});
}

// A term as the member compile takes it: the parser's plain term is a
// 20207 over its specification already.
ParseNode* termOf(ParseNode* child) { return child->code == kUnionSpecNode ? asTerm(child) : child; }

// One operand's tree and the work table it reads, for an earlier
// combination; the tree alone for a term.
struct CombinedRows {
  ParseNode* tree;
  const char* workTable;
};

const CombinedRows& rowsOf(const std::vector<CombinedRows>& done, const UnionOperand& operand,
                           const CombinedRows& term) {
  return operand.step >= 0 ? done[static_cast<size_t>(operand.step)] : term;
}

// Runs the combinations in order; each releases the work tables it read to
// the end. The rows of the last one (or the one term) in `last`.
int runCombinations(const std::vector<UnionStep>& steps, UnionIter* iter, ParseNode* orderBy, CombinedRows* last) {
  std::vector<CombinedRows> done;
  for (const UnionStep& step : steps) {
    const CombinedRows leftTerm{step.left.term ? termOf(step.left.term) : nullptr, nullptr};
    const CombinedRows rightTerm{step.right.term ? termOf(step.right.term) : nullptr, nullptr};
    const CombinedRows& left = rowsOf(done, step.left, leftTerm);
    const CombinedRows& right = rowsOf(done, step.right, rightTerm);
    ParseNode* tree = sqlsmUnionPair(left.tree, right.tree, iter, step.ordered ? orderBy : nullptr, step.all);
    if (!tree) return -1;
    releaseWorkTable(left.workTable);
    releaseWorkTable(right.workTable);
    done.push_back({tree, iter->workTable});
  }
  if (!done.empty()) *last = done.back();
  return 0;
}

// The member checks, the ORDER BY, the chain of combinations and the
// compile of the last work table (its tree in `final`).
int compileUnion(ParseNode* expression, SqlCursorDecl* cursor, UnionIter* iter, ParseNode** final) {
  bool first = true;
  ParseNode* referenceList = nullptr;
  for (ParseNode* spec = sqlsmNextQuerySpec(expression, iter); spec; spec = sqlsmNextQuerySpec(nullptr, iter)) {
    if (!isQuerySpec(spec) || checkMember(spec, iter, first) != 0) return -1;
    if (first) referenceList = specSelectList(spec);
    first = false;
  }
  if (first) return -1;

  ParseNode* orderBy = nullptr;
  if (sqlsmUnionOrderBy(expression, &orderBy) != 0) return -1;
  if (orderBy) {
    iter->flags |= kUnionOrdered;
    ParseNode* index = nullptr;
    if (sqlsmWorkIndex(&index, orderBy, referenceList) != 1) return -1;
    orderBy = orderByPositions(index);
  }

  std::vector<UnionStep> steps;
  if (sqlsmUnionPlan(expression, orderBy != nullptr, &steps) != 0) return -1;
  // Without a combination the one term is the query.
  const int end = termEnd(expression);
  CombinedRows last{end > 0 && expression->children[0] ? termOf(expression->children[0]) : nullptr, nullptr};
  if (runCombinations(steps, iter, orderBy, &last) != 0 || !last.tree) return -1;

  if (sqlsmSelect(last.tree, nullptr, 0, cursor, nullptr, nullptr, nullptr) != 0) return -1;
  *final = last.tree;
  if (cursor) cursor->workTable = last.workTable ? sessCopyCompile(last.workTable) : nullptr;
  else releaseWorkTable(last.workTable);
  return 0;
}

bool typesAlign(int item, int field) {
  if (item == field || item == kCellUnknownCode) return true;
  if (item == kCellDynamicCharacter) return field == kTypeCharacter;
  const bool integerItem = item == kTypeInteger && (field == kTypeDecimal || field == kTypeRecid);
  const bool integerField = field == kTypeInteger && (item == kTypeDecimal || item == kTypeRecid);
  return integerItem || integerField;
}

}  // namespace

ParseNode* sqlsmNextQuerySpec(ParseNode* node, UnionIter* iter) {
  if (!iter) {
    while (node && isInteriorNode(node) && !isQuerySpec(node)) node = cmpChild(node, 0);
    return node && isInteriorNode(node) ? node : nullptr;
  }
  if (!node) {
    ParseNode* next = iter->expression ? specAfter(iter->expression, iter->current) : nullptr;
    iter->current = next;
    return next;
  }
  ParseNode* at = descendToQuery(node);
  if (at && isQuerySpec(at) && at->count > 1) {
    iter->expression = nullptr;
    iter->current = at;
    return at;
  }
  if (!isUnionExpression(at)) {
    iter->expression = nullptr;
    iter->current = node;
    return node;
  }
  iter->expression = at;
  iter->current = firstSpecOf(at);
  return iter->current;
}

int sqlsmUnionPlan(ParseNode* expression, bool ordered, std::vector<UnionStep>* steps) {
  steps->clear();
  const int end = termEnd(expression);
  UnionOperand running{nullptr, -1};
  bool all = false;
  for (int i = 0; i < end; ++i) {
    ParseNode* child = expression->children[i];
    if (!child) continue;
    if (child->code == kNodeUnionAll) {
      all = true;
      continue;
    }
    UnionOperand term{child, -1};
    if (child->code == kNodeQueryExpression && child->count > 1) {
      // A parenthesised pair is combined on its own first.
      UnionStep pair{};
      for (int k = 0; k < child->count; ++k) {
        ParseNode* part = child->children[k];
        if (!part) continue;
        if (part->code == kNodeUnionAll) pair.all = true;
        else if (!pair.left.term) pair.left.term = part;
        else pair.right.term = part;
      }
      if (!pair.left.term || !pair.right.term) return -1;
      steps->push_back(pair);
      term = {nullptr, static_cast<int>(steps->size()) - 1};
    }
    if (running.term || running.step >= 0) {
      steps->push_back({running, term, all, false});
      running = {nullptr, static_cast<int>(steps->size()) - 1};
    } else {
      running = term;
    }
    all = false;
  }
  if (!running.term && running.step < 0) return -1;
  // Only the last work table delivers the rows: it alone is sorted.
  if (ordered && !steps->empty()) steps->back().ordered = true;
  return 0;
}

int sqlsmUnionOrderBy(ParseNode* expression, ParseNode** orderBy) {
  *orderBy = nullptr;
  if (isQuerySpec(expression)) return takeOrderBy(orderPlaceOf(expression), false, orderBy);
  if (!isUnionExpression(expression) || expression->count == 0) return 0;
  ParseNode* last = expression->children[expression->count - 1];
  if (isTail(last) && cmpChild(last, kUnionTailOrderBy))
    return takeOrderBy({last, kUnionTailOrderBy, kUnionTailOrderText}, false, orderBy);
  // The clause written after the last plain term is parsed into that term.
  const int end = termEnd(expression);
  ParseNode* term = end > 0 ? expression->children[end - 1] : nullptr;
  if (isUnionExpression(term) && term->count == 1 && isQuerySpec(term->children[0]))
    return takeOrderBy(orderPlaceOf(term->children[0]), true, orderBy);
  return 0;
}

ParseNode* sqlsmUnionWorkSelect(ParseNode* left, UnionIter* iter, ParseNode* orderBy) {
  ParseNode* spec = sqlsmNextQuerySpec(left, nullptr);
  ParseNode* from = cmpChild(spec, 0);
  ParseNode* selectList = specSelectList(spec);
  if (!from || !selectList || buildSpecTables(spec) != 0) return nullptr;
  // The work table takes the place of the term's tables on the stack of
  // table lists, and leaves it with them.
  ParseNode* define =
      smidnm(selectList, nullptr, 1) == 0 ? sqlsmMakeWorkTable(&from, &selectList, orderBy, 0) : nullptr;
  popSpecTables();
  if (!define) return nullptr;
  iter->workTable = sessCopyCompile(cmpLeafText(cmpChild(define, kTtSlotName)));
  iter->fieldList = cmpChild(define, kTtSlotFields);

  ParseNode* items = cmpNewNode(1, kUnionItemsNode);
  items->children[0] = selectList;
  ParseNode* select = cmpNewNode(1, kUnionSelectNode);
  select->children[0] = items;
  ParseNode* query = cmpNewNode(kUnionSpecSlots, kUnionSpecNode);
  query->children[0] = from;
  query->children[kUnionSpecSelect] = select;
  ParseNode* statement = cmpNewNode(1, kRootDataManipulation);
  statement->children[0] = query;
  return statement;
}

int sqlsmUnionAlignTypes(SelectDescriptor* record, const ParseNode* fieldList, int16_t setNumber) {
  auto* words = reinterpret_cast<uint8_t*>(record);
  const int fields = fieldList ? fieldList->count : 0;
  for (int i = 0; i < record->itemCount && i < fields; ++i) {
    int16_t offset = 0;
    std::memcpy(&offset, words + (static_cast<size_t>(record->itemTable) + static_cast<size_t>(i)) * 2, sizeof offset);
    uint8_t* type = words + static_cast<size_t>(offset) * 2;
    const ParseNode* typeLeaf = cmpChild(fieldList->children[i], kSlotType);
    const int fieldType = typeLeaf ? typeLeaf->code : 0;
    if (*type == fieldType) continue;
    if (!typesAlign(*type, fieldType)) {
      msgn(kMsgUnionColumnTypes);
      sqlSetState(kSqlStateTypeMismatch, 0);
      return -1;
    }
    *type = static_cast<uint8_t>(fieldType);
  }
  record->subquery = setNumber;
  record->flags |= kSelectUnionMember;
  return 0;
}

ParseNode* sqlsmUnionPair(ParseNode* left, ParseNode* right, UnionIter* iter, ParseNode* orderBy, bool all) {
  ParseNode* statement = sqlsmUnionWorkSelect(left, iter, orderBy);
  if (!statement) return nullptr;
  const int16_t setNumber = all ? int16_t{0} : cmpNextLabelNo();
  ParseNode* workFrom = cmpChild(cmpChild(statement, 0), 0);
  for (ParseNode* term : {left, right}) {
    QueryEntry* query = nullptr;
    if (sqlsmSelect(term, nullptr, 0, nullptr, workFrom, &query, nullptr) != 0) return nullptr;
    auto* record = query ? static_cast<SelectDescriptor*>(query->selectList) : nullptr;
    if (record && sqlsmUnionAlignTypes(record, iter->fieldList, setNumber) != 0) return nullptr;
  }
  if (setNumber) cmpEmitLabelAction(setNumber);
  return statement;
}

int sqlsmUnion(ParseNode* statement, SqlCursorDecl* cursor, UnionIter* iter) {
  UnionIter local{};
  if (!iter) iter = &local;
  if (cursor) cursor->flags |= kSqlFlagUnion;

  // Every action of the members hangs under the statement action.
  SqlStatementAction* action = sqlsmNewStatementAction();
  action->flags |= kStatementUnionChain;
  BlockContext* routine = cmpBlockContext();
  if (cursor && !cursor->statementAction) cursor->statementAction = action;
  else rcAcodeChainAppend(routine->currentChain, action);
  SegHandle* chain = routine->currentChain;
  routine->currentChain = &action->unionChain;

  ParseNode* expression = statement;
  while (expression && isInteriorNode(expression) && !isUnionExpression(expression))
    expression = cmpChild(expression, 0);
  ParseNode* final = nullptr;
  const int result = isUnionExpression(expression) ? compileUnion(expression, cursor, iter, &final) : -1;
  routine->currentChain = chain;
  if (result != 0) return -1;

  // The rows come from the query of the last work table.
  ParseNode* tableNode = nullptr;
  QueryEntry* query = nullptr;
  sqlsmFindStmtQuery(final, &tableNode, &query);
  if (query) action->rowQuery = query->number;
  return 0;
}
