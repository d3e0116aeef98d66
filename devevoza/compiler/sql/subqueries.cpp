// The condition walk's routines that belong to the SQL compilers: each
// sub-select compiled as a query of its own and replaced in its predicate
// by a reference to the generated variable (or the in-list call) that the
// enclosing query reads its result through.
#include "devevoza/compiler/sql/subqueries.h"

#include "devevoza/compiler/expr/aggregates.h"
#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sql/predicates.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/compiler/sql/select_statement.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/compiler/sql/work_table.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/schema/data_types.h"

namespace {

constexpr const char* kSubqueryVarPrefix = "_sqlsub";
constexpr int16_t kInListChildren = 5;
// Slots of a predicate: the left operand, the IN leaf, the sub-select, the
// NOT or quantifier leaf, the comparison operator of a quantified form.
constexpr int kPredLeft = 0, kPredIn = 1, kPredQualifier = 3, kPredOperator = 4;
// Slots of a sub-select down to its first select item: the query
// specification, its select list (wrapped twice).
constexpr int kSubSpec = 0, kSubSelectList = 4;

bool isLeafToken(const ParseNode* node, int16_t token) { return node && !isInteriorNode(node) && node->code == token; }

// The predicate's slot, or null past its end.
ParseNode* slotOf(ParseNode* predicate, int slot) { return slot < predicate->count ? predicate->children[slot] : nullptr; }

// A field reference over its resolved field, with the flags of the field.
const FieldRefRecord* resolvedField(ParseNode* node) {
  while (node && isInteriorNode(node) && node->count == 1 && node->code != kNodeFieldReference &&
         node->code != kNodeSubSelectQuery)
    node = node->children[0];
  if (!node || !isInteriorNode(node) || node->code != kNodeFieldReference) return nullptr;
  return reinterpret_cast<const FieldRefRecord*>(cmpChild(node, kRefRecord));
}

bool isCaseSensitiveField(ParseNode* node) {
  const FieldRefRecord* field = resolvedField(node);
  return field && (field->flags & kFieldRefCaseSensitive);
}

// The reference the condition reads the generated variable through; the
// link learns the variable's slot. Null when the name does not resolve.
ParseNode* variableReference(SubqueryLink* link, const VariableEntry* variable, ParseNode* nameLeaf) {
  if (link) link->variableSlot = variable->position;
  ParseNode* reference = cmpNewNode(2, kNodeFieldReference);
  reference->children[kRefField] = nameLeaf;
  FieldRefRecord* field = sqlsmResolveLocalField(reference);
  if (!field) return nullptr;
  reference->children[kRefRecord] = reinterpret_cast<ParseNode*>(field);
  return reference;
}

// A logical variable named by the leaf, starting as "no" when asked.
VariableEntry* logicalVariable(ParseNode* nameLeaf, bool startsNo) {
  VariableEntry* variable = cgAddVariable2(kTypeLogical, cmpLeafText(nameLeaf));
  if (startsNo && cmpSetFieldInitial("no", variable, nullptr, nullptr) != 0) return nullptr;
  return variable;
}

// The quantifier or NOT of an IN form, as the link's flag.
uint16_t qualifierFlag(const ParseNode* qualifier) {
  if (isLeafToken(qualifier, kTokAll)) return kSubqueryAll;
  if (isLeafToken(qualifier, kTokAnySome)) return kSubqueryAny;
  if (isLeafToken(qualifier, kTokNot)) return kSubqueryNotIn;
  return 0;
}

// A correlated IN, ANY or ALL: evaluated again for each outer row, it sets
// a logical variable; the link carries the compiled left operand and the
// operator it compares with.
ParseNode* correlatedInRef(ParseNode* predicate, SubqueryLink* link, ParseNode* nameLeaf) {
  link->flags |= kSubquerySetsLogical;
  VariableEntry* variable = logicalVariable(nameLeaf, false);
  if (!variable) return nullptr;
  void* left = cmpGenExprCode(predicate->children[kPredLeft], 0, nullptr, kExprToEcode);
  if (!left) return nullptr;
  link->leftOperand = static_cast<int16_t>(rcEcodeHandle(left));
  if (const ParseNode* op = slotOf(predicate, kPredOperator)) {
    link->comparison = op->code;
  } else {
    link->comparison = kTokEquals;
    link->flags |= kSubqueryAny;
  }
  link->flags |= qualifierFlag(slotOf(predicate, kPredQualifier));
  return variableReference(link, variable, nameLeaf);
}

// An IN over a sub-select read once: a call of the in-list function over
// the left operand and the sub-query's number, with the NOT or quantifier
// and the operator of the predicate.
ParseNode* inListCall(ParseNode* predicate, SubqueryLink* link, ParseNode* nameLeaf) {
  link->flags |= kSubqueryInList;
  ParseNode* op = slotOf(predicate, kPredOperator);
  ParseNode* call = cmpNewNode(op ? kInListChildren + 1 : kInListChildren, kNodeFunctionCall);
  call->children[0] = cmpNewLeaf(kTokInList, "in-list", nullptr);
  call->children[1] = predicate->children[kPredLeft];
  call->children[2] = nameLeaf;
  call->children[3] = slotOf(predicate, kPredQualifier);
  if (op) call->children[kInListChildren] = op;
  // The leaf carries the sub-query's number, which the call passes on. It
  // is kept beside the leaf's code, never in it: a number past 9999 would
  // read as an interior node's code.
  const uint16_t number = cmpGeneratedCounter();
  reinterpret_cast<GeneratedLeaf*>(nameLeaf)->generatedNumber = number;
  link->number = static_cast<int16_t>(number);
  return call;
}

// The first item of the sub-select's select list: what a scalar
// comparison's variable is typed like.
ParseNode* firstSelectItem(ParseNode* subselect) {
  ParseNode* list = cmpChild(cmpChild(cmpChild(cmpChild(subselect, kSubSpec), kSubSelectList), 0), 0);
  ParseNode* item = cmpChild(list, 0);
  return item && item->code == kNodeSelectItem ? cmpChild(item, 0) : item;
}

}  // namespace

ParseNode* sqlsmSubqueryRef(ParseNode* predicate, int position, SubqueryLink* link, int correlated,
                            void* /*queryAction*/) {
  if (!predicate || !isInteriorNode(predicate)) return nullptr;
  if (!link) {
    // An IN over a value list: its items are compiled into the in-list
    // action of the statement's preparation chain.
    cmpStopNotBuilt("The IN value list of a SQL condition");
    return nullptr;
  }
  if (correlated & kSubqueryWalkCorrelated) link->flags |= kSubqueryCorrelated;
  ParseNode* nameLeaf = cmpNewTempNameLeaf(kSubqueryVarPrefix);
  if (isLeafToken(slotOf(predicate, kPredIn), kTokIn)) {
    if (isCaseSensitiveField(predicate->children[kPredLeft])) link->flags |= kSubqueryCaseSensitive;
    return (correlated & 1) ? correlatedInRef(predicate, link, nameLeaf) : inListCall(predicate, link, nameLeaf);
  }
  if (isLeafToken(predicate->children[0], kTokExists)) {
    link->flags |= kSubqueryExists;
    VariableEntry* variable = logicalVariable(nameLeaf, true);
    return variable ? variableReference(link, variable, nameLeaf) : nullptr;
  }
  // A scalar comparison reads the sub-query's one value from a variable
  // typed like its select item.
  link->flags |= kSubqueryScalar;
  VariableEntry* variable = nullptr;
  ParseNode* valueLeaf = nullptr;
  if (sqlsmNewExprVar(&variable, &valueLeaf, firstSelectItem(slotOf(predicate, position)), 0) != 0) return nullptr;
  return variableReference(link, variable, valueLeaf);
}

void sqlsmAppendSubquery(SubqueryLink** list, SubqueryLink* link) {
  if (!list || !link) return;
  SubqueryLink** at = list;
  while (*at) at = &(*at)->next;
  *at = link;
}

namespace {

// The sub-select at the predicate's child `index`, compiled as a query of
// its own and replaced by its reference; an IN form keeps the reference as
// its only child.
SubqueryLink* compileSubselect(ParseNode* parent, int index, void* statement, int flags, void* queryAction) {
  (void)statement;
  auto* action = static_cast<SqlStatementAction*>(queryAction);
  QueryEntry* query = nullptr;
  if (sqlsmSelect(parent->children[index], parent, index, nullptr, nullptr, &query, action) != 0) return nullptr;
  SubqueryLink* link = query ? query->ownLink : nullptr;
  if (!link) {
    cmpStopNotBuilt("A sub-query without its link");
    return nullptr;
  }
  ParseNode* reference = sqlsmSubqueryRef(parent, index, link, flags, queryAction);
  if (!reference) return nullptr;
  if (isLeafToken(slotOf(parent, kPredIn), kTokIn)) {
    parent->children[0] = reference;
    cmpResizeNode(1, parent);
  } else {
    parent->children[index] = reference;
  }
  return link;
}

// The EXISTS predicate compiled with its sub-select; one evaluated again
// for each outer row is marked so.
SubqueryLink* compileExists(ParseNode* predicate, void* /*statement*/, int flags, void* queryAction) {
  QueryEntry* query = nullptr;
  if (sqlsmExists(predicate, nullptr, &query, static_cast<SqlStatementAction*>(queryAction)) != 0) return nullptr;
  SubqueryLink* link = query->ownLink;
  if (flags & kSubqueryWalkCorrelated) link->flags |= kSubqueryCorrelated;
  return link;
}

}  // namespace

void sqlsmInstallSubqueryCompilers() {
  SubqueryCompilers& compilers = sqlsmSubqueryCompilers();
  compilers.rewritePredicate = sqlsmRewritePredicate;
  compilers.subselect = compileSubselect;
  compilers.exists = compileExists;
  compilers.append = sqlsmAppendSubquery;
}
