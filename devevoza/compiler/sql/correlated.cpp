// Correlated sub-queries: finding them and taking their conditions out of
// the outer WHERE and HAVING conditions.
#include "devevoza/compiler/sql/correlated.h"

#include <vector>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sem/name_text.h"
#include "devevoza/compiler/sql/generated_queries.h"
#include "devevoza/compiler/sql/predicates.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/compiler/sql/select_statement.h"
#include "devevoza/compiler/sql/statement_checks.h"
#include "devevoza/session/messages.h"

namespace {

constexpr int16_t kNodeCorrNamePart = 10116;
constexpr int16_t kNodeCorrJoinedGroup = 20552;
constexpr int16_t kNodeCorrJoinMember = 20554;
constexpr int16_t kNodeCorrTail = 10120;
constexpr int16_t kNodeCorrSubTail = 10223;
constexpr int16_t kNodeCorrUnionOrder = 20218;
constexpr int16_t kNodeCorrAndList = 20043;
constexpr int16_t kNodeCorrFactor = 20044;
// Slots: a query specification's table node and tail; the HAVING of a
// tail, or of a DISTINCT specification itself; a statement's own WHERE
// (a searched UPDATE or DELETE before its WHERE moves to the target); a
// FROM entry's name node and WHERE; the correlation name of a name node; a
// field reference's table qualifier.
constexpr int kCorrSpecTables = 0, kCorrSpecTail = 1, kCorrSpecWhere = 1, kCorrTailHaving = 7, kCorrSpecHaving = 11;
constexpr int kCorrEntryName = 0, kCorrEntryWhere = 2, kNameCorrelation = 2;

bool isQuerySpecification(const ParseNode* node) {
  const ParseNode* tables = cmpChild(node, kCorrSpecTables);
  return node->code == kNodeQuerySpec && tables && isInteriorNode(tables) &&
         (tables->code == kNodeStmtFrom || tables->code == kNodeStmtUpdate || tables->code == kNodeStmtDelete);
}

// The query specifications of a statement, UNION branches in order.
void collectQuerySpecs(ParseNode* node, std::vector<ParseNode*>& out) {
  if (!node || !isInteriorNode(node) || node->code == kNodeSubSelectQuery || node->code == kNodeCorrUnionOrder) return;
  if (isQuerySpecification(node)) {
    out.push_back(node);
    return;
  }
  for (int i = 0; i < node->count; ++i) collectQuerySpecs(node->children[i], out);
}

// The name a table reference is known by in the query: its correlation
// name when it has one, else its table name.
const char* correlationRefName(const ParseNode* entry) {
  const ParseNode* name = cmpChild(entry, kCorrEntryName);
  if (name && isInteriorNode(name) && name->code == kNodeCorrNamePart)
    if (const ParseNode* correlation = cmpChild(name, kNameCorrelation))
      if (!cmpSameName(cmpLeafText(correlation), "order")) return cmpLeafText(correlation);
  while (name && isInteriorNode(name)) name = cmpChild(name, 0);
  return cmpLeafText(name);
}

// The names of the tables of a FROM, UPDATE or DELETE node (the members
// of a joined group one by one).
void correlationTableNames(const ParseNode* tables, std::vector<const char*>& out) {
  for (int i = 0; tables && i < tables->count; ++i) {
    const ParseNode* entry = tables->children[i];
    if (!entry || !isInteriorNode(entry)) continue;
    const ParseNode* group = cmpChild(entry, kCorrEntryName);
    if (group && group->code == kNodeCorrJoinedGroup) {
      for (int m = 0; m < group->count; ++m)
        if (group->children[m] && group->children[m]->code == kNodeCorrJoinMember) out.push_back(correlationRefName(group->children[m]));
    } else {
      out.push_back(correlationRefName(entry));
    }
  }
}

bool nameAmong(const char* name, const std::vector<const char*>& names) {
  for (const char* candidate : names)
    if (cmpSameName(name, candidate)) return true;
  return false;
}

// The slot holding the HAVING condition of a specification, or null.
ParseNode** correlatedHavingSlot(ParseNode* spec) {
  ParseNode* tail = cmpChild(spec, kCorrSpecTail);
  if (tail && isInteriorNode(tail) && (tail->code == kNodeCorrTail || tail->code == kNodeCorrSubTail) &&
      cmpChild(tail, kCorrTailHaving))
    return &tail->children[kCorrTailHaving];
  if (cmpChild(spec, kCorrSpecHaving)) return &spec->children[kCorrSpecHaving];
  return nullptr;
}

// The condition under a WHERE or HAVING node.
ParseNode* clauseCondition(ParseNode* clause) {
  if (!clause || !isInteriorNode(clause)) return nullptr;
  return clause->code == kNodeExpression ? clause : cmpChild(clause, 0);
}

void appendCorrelatedRef(CorrelatedRef** list, ParseNode* node) {
  auto* cell = static_cast<CorrelatedRef*>(sessAllocCompile(sizeof(CorrelatedRef)));
  cell->node = node;
  while (*list) list = &(*list)->next;
  *list = cell;
}

// The search of one sub-query for references to the outer tables. `own`
// holds the tables of the sub-query and of the sub-queries nested in it
// on the way down, which hide outer tables of the same name.
struct OuterRefSearch {
  const std::vector<const char*>& outer;
  std::vector<const char*> own;
  CorrelatedRef* refs = nullptr;
  CorrelatedRef* aggregates = nullptr;

  bool isOuter(const ParseNode* reference) const {
    const char* qualifier = cmpLeafText(cmpChild(reference, kRefTable));
    return *qualifier && !nameAmong(qualifier, own) && nameAmong(qualifier, outer);
  }
  void searchQuery(ParseNode* subquery) {
    ParseNode* spec = cmpChild(subquery, 0);
    ParseNode* tables = cmpChild(spec, kCorrSpecTables);
    const size_t before = own.size();
    correlationTableNames(tables, own);
    for (int i = 0; tables && i < tables->count; ++i) search(cmpChild(tables->children[i], kCorrEntryWhere));
    if (ParseNode** having = spec ? correlatedHavingSlot(spec) : nullptr) search(*having);
    own.resize(before);
  }
  void search(ParseNode* node) {
    if (!node || !isInteriorNode(node)) return;
    if (node->code == kNodeFieldReference) {
      if (isOuter(node)) appendCorrelatedRef(&refs, node);
      return;
    }
    if (node->code == kNodeAggregate) {
      ParseNode* argument = cmpChild(node, 0);
      while (argument && isInteriorNode(argument) && argument->code != kNodeFieldReference) argument = cmpChild(argument, 0);
      if (argument && isInteriorNode(argument) && isOuter(argument)) {
        appendCorrelatedRef(&refs, argument);
        appendCorrelatedRef(&aggregates, node);
      }
      return;
    }
    if (node->code == kNodeSubSelectQuery) {
      searchQuery(node);
      return;
    }
    for (int i = 0; i < node->count; ++i) search(node->children[i]);
  }
};

void appendCorrelatedRecord(CorrelatedSubquery** list, CorrelatedSubquery* record) {
  while (*list) list = &(*list)->next;
  *list = record;
}

// The record of a sub-query that names an outer table, or null.
CorrelatedSubquery* examineForOuterRefs(ParseNode* spec, ParseNode* subquery, const std::vector<const char*>& outer) {
  OuterRefSearch search{outer, {}};
  search.searchQuery(subquery);
  if (!search.refs) return nullptr;
  auto* record = static_cast<CorrelatedSubquery*>(sessAllocCompile(sizeof(CorrelatedSubquery)));
  record->statement = spec;
  record->subquery = subquery;
  record->outerRefs = search.refs;
  record->outerAggregates = search.aggregates;
  ParseNode* from = nullptr;
  sqlsmFindStmtQuery(subquery, &from, &record->query);
  if (!record->query) {
    sqlsmNewQuery(0, 0, &record->query, -1);
    if (from) from->marker = static_cast<uint16_t>(record->query->number + 1);
  }
  return record;
}

// Every sub-query of the condition that names an outer table, appended.
void scanForCorrelated(ParseNode* spec, ParseNode* node, const std::vector<const char*>& outer, CorrelatedSubquery** list) {
  if (!node || !isInteriorNode(node) || node->code == kNodeFieldReference) return;
  if (node->code == kNodeSubSelectQuery) {
    if (CorrelatedSubquery* record = examineForOuterRefs(spec, node, outer)) appendCorrelatedRecord(list, record);
    return;
  }
  for (int i = 0; i < node->count; ++i) scanForCorrelated(spec, node->children[i], outer, list);
}

bool subtreeHolds(const ParseNode* tree, const ParseNode* target) {
  if (tree == target) return true;
  if (!tree || !isInteriorNode(tree) || tree->code == kNodeFieldReference) return false;
  for (int i = 0; i < tree->count; ++i)
    if (subtreeHolds(tree->children[i], target)) return true;
  return false;
}

bool codeListed(int16_t code, const int16_t* codes) {
  for (; *codes; ++codes)
    if (*codes == code) return true;
  return false;
}

// Depth-first search for the target, `candidate` the innermost listed node
// on the way; true when found.
bool enclosingSearch(ParseNode* node, const ParseNode* target, const int16_t* codes, ParseNode** candidate) {
  if (node == target) return true;
  if (!node || !isInteriorNode(node) || node->code == kNodeFieldReference) return false;
  ParseNode* outer = *candidate;
  if (node->count > 1 && codeListed(node->code, codes)) *candidate = node;
  for (int i = 0; i < node->count; ++i)
    if (enclosingSearch(node->children[i], target, codes, candidate)) return true;
  *candidate = outer;
  return false;
}

// The boolean factor the list hangs under through single-child nodes, or
// null: a list inside a factor (perhaps under its NOT) is taken only with
// the factor.
ParseNode* factorAboveList(ParseNode* root, ParseNode* list) {
  ParseNode* at = list;
  while (ParseNode* parent = sqlsmFindParent(root, at)) {
    if (parent->code == kNodeCorrFactor) return parent;
    if (parent->count != 1) return nullptr;
    at = parent;
  }
  return nullptr;
}

// Removes child `index` and the AND leaf beside it from the list.
void removeAndConjunct(ParseNode* list, int index) {
  const int first = index + 1 < list->count ? index : index - 1;
  for (int i = first; i + 2 < list->count; ++i) list->children[i] = list->children[i + 2];
  list->count = static_cast<int16_t>(list->count - 2);
}

// Takes the correlated conditions of one list out of their WHERE or HAVING
// conditions; records with no predicate around their sub-query leave the
// list. 0, or -1 after a message.
int detachCorrelatedList(CorrelatedSubquery** list, bool having, ParseNode** callerCondition) {
  for (CorrelatedSubquery** at = list; *at;) {
    CorrelatedSubquery* record = *at;
    ParseNode* spec = record->statement;
    ParseNode* predicate = sqlsmEnclosingNode(spec, record->subquery, kEnclosingPredicate);
    if (!predicate || predicate == spec) {
      *at = record->next;
      continue;
    }
    // The slot of the clause that holds the predicate: a table's WHERE,
    // the statement's own WHERE, or its HAVING.
    ParseNode** clause = nullptr;
    if (having) {
      clause = correlatedHavingSlot(spec);
    } else {
      ParseNode* tables = cmpChild(spec, kCorrSpecTables);
      for (int i = 0; tables && i < tables->count && !clause; ++i) {
        ParseNode* where = cmpChild(tables->children[i], kCorrEntryWhere);
        if (sqlsmFindParent(clauseCondition(where), predicate)) clause = &tables->children[i]->children[kCorrEntryWhere];
      }
      if (!clause && tables && tables->code != kNodeStmtFrom && sqlsmFindParent(clauseCondition(cmpChild(spec, kCorrSpecWhere)), predicate))
        clause = &spec->children[kCorrSpecWhere];
    }
    ParseNode* root = clause ? clauseCondition(*clause) : nullptr;
    if (!root || !sqlsmFindParent(root, predicate)) {
      // The sub-query's outer table is in no clause this statement
      // evaluates: refused rather than compiled against nothing.
      ParseNode* reference = record->outerRefs->node;
      cmpMarkSource(reference);
      msgn(kMsgColumnNoBuffer, {cmpLeafText(cmpChild(reference, kRefField))});
      return -1;
    }
    if (sqlsmDetachPredicate(record, root, predicate) == 1) {
      if (callerCondition && (*callerCondition == *clause || *callerCondition == root)) *callerCondition = nullptr;
      *clause = nullptr;
      record->condition = root;
    }
    at = &record->next;
  }
  return 0;
}

}  // namespace

int sqlsmFindCorrelated(ParseNode* statement, CorrelatedSubquery** whereList, CorrelatedSubquery** havingList) {
  *whereList = *havingList = nullptr;
  std::vector<ParseNode*> specs;
  // A sub-select compiled on its own is handed over as its sub-query node.
  if (statement && isInteriorNode(statement) && statement->code == kNodeSubSelectQuery)
    for (int i = 0; i < statement->count; ++i) collectQuerySpecs(statement->children[i], specs);
  else
    collectQuerySpecs(statement, specs);
  for (ParseNode* spec : specs) {
    ParseNode* tables = spec->children[kCorrSpecTables];
    std::vector<const char*> outer;
    correlationTableNames(tables, outer);
    for (int i = 0; i < tables->count; ++i) scanForCorrelated(spec, cmpChild(tables->children[i], kCorrEntryWhere), outer, whereList);
    if (tables->code != kNodeStmtFrom) scanForCorrelated(spec, cmpChild(spec, kCorrSpecWhere), outer, whereList);
    if (ParseNode** having = correlatedHavingSlot(spec)) scanForCorrelated(spec, *having, outer, havingList);
  }
  return 0;
}

ParseNode* sqlsmEnclosingNode(ParseNode* root, const ParseNode* target, const int16_t* codes) {
  ParseNode* candidate = root;
  return enclosingSearch(root, target, codes, &candidate) ? candidate : nullptr;
}

ParseNode* sqlsmFindParent(ParseNode* subtree, const ParseNode* node) {
  if (!subtree || !isInteriorNode(subtree) || subtree->code == kNodeFieldReference) return nullptr;
  for (int i = 0; i < subtree->count; ++i)
    if (subtree->children[i] == node) return subtree;
  for (int i = 0; i < subtree->count; ++i)
    if (ParseNode* found = sqlsmFindParent(subtree->children[i], node)) return found;
  return nullptr;
}

int sqlsmDetachPredicate(CorrelatedSubquery* record, ParseNode* root, ParseNode* predicate) {
  for (;;) {
    ParseNode* list = sqlsmEnclosingNode(root, predicate, kEnclosingConditionList);
    if (!list || list == root) return 1;
    if (ParseNode* factor = factorAboveList(root, list)) {
      predicate = factor;
      continue;
    }
    if (list->code != kNodeCorrAndList) {
      predicate = list;
      continue;
    }
    int index = 0;
    while (index < list->count && !subtreeHolds(list->children[index], predicate)) index += 2;
    record->condition = list->children[index];
    if (list->count == 3) {
      list->children[0] = list->children[2 - index];
      list->count = 1;
    } else {
      removeAndConjunct(list, index);
    }
    return 0;
  }
}

int sqlsmDetachCorrelated(ParseNode* statement, CorrelatedSubquery** whereList, CorrelatedSubquery** havingList,
                          ParseNode** where, ParseNode** having) {
  if (sqlsmFindCorrelated(statement, whereList, havingList) != 0) return -1;
  if (detachCorrelatedList(whereList, false, where) != 0) return -1;
  return detachCorrelatedList(havingList, true, having);
}
