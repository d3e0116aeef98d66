// The SET list of a searched UPDATE, assigned to each row of its query:
// every value sees the row as it was before any of the row's assignments.
#include <vector>

#include "devevoza/compiler/expr/aggregates.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/record/assignments.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sem/name_text.h"
#include "devevoza/compiler/sql/insert_statement.h"
#include "devevoza/compiler/sql/predicates.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/compiler/sql/select_services.h"
#include "devevoza/compiler/sql/select_statement.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/startup_params.h"

namespace {

constexpr const char* kOldValuePrefix = "_SQLvar";
constexpr int16_t kTokUnknownValueLeaf = 63;  // "?"
constexpr int16_t kTokLessLeaf = 60;          // "<"
constexpr const char* kOwnDatabaseType = "DEVEVOZA";
constexpr int kSetTarget = 0, kSetValue = 2;

// The node whose children are the SET list's assignments (20022), below
// the list's single-child levels; null when there is none.
ParseNode* setAssignments(ParseNode* node) {
  while (node && isInteriorNode(node) && node->count > 0) {
    const ParseNode* first = node->children[0];
    if (first && first->code == kNodeAssignItem) return node;
    if (node->count != 1) return nullptr;
    node = node->children[0];
  }
  return nullptr;
}

// One column of the target read by a SET value, and the variable that
// keeps the value it had before the row's assignments.
struct OldValue {
  ParseNode* column;    // a resolved copy of the column reference
  ParseNode* variable;  // the variable's name leaf
  int32_t fieldNumber;
  bool subscripted;
};

bool setValueHolds(const ParseNode* node, int16_t code) {
  if (!node || !isInteriorNode(node)) return false;
  if (node->code == code) return true;
  for (int16_t i = 0; i < node->count; ++i)
    if (setValueHolds(node->children[i], code)) return true;
  return false;
}

ParseNode* variableReference(const ParseNode* nameLeaf) {
  ParseNode* reference = cmpNewNode(kRefSubscript + 1, kNodeFieldReference);
  reference->children[kRefField] = cmpCopyTree(nameLeaf, cmpTreePool(), 0);
  return reference;
}

// Replaces every reference of the value to a column of the target buffer
// by a variable holding the column's old value (one variable per column;
// an element of an array column gets its own). 0, or -1 after a message.
int keepOldValues(ParseNode* node, int16_t targetBuffer, std::vector<OldValue>& olds) {
  if (!node || !isInteriorNode(node) || node->code == kNodeSubSelectQuery) return 0;
  if (node->code != kNodeFieldReference) {
    for (int16_t i = 0; i < node->count; ++i)
      if (keepOldValues(node->children[i], targetBuffer, olds) != 0) return -1;
    return 0;
  }
  const FieldRefRecord* record = cmpFieldRefRecord(node);
  if (!record || record->fieldNumber <= 0 || record->bufferNumber != targetBuffer) return 0;
  const bool subscripted = cmpChild(node, kRefSubscript) != nullptr;
  const OldValue* kept = nullptr;
  for (const OldValue& old : olds)
    if (!subscripted && !old.subscripted && old.fieldNumber == record->fieldNumber) kept = &old;
  if (!kept) {
    ParseNode* name = cmpNewTempNameLeaf(kOldValuePrefix);
    VariableEntry* variable = cgAddVariable2(record->dataType, cmpLeafText(name));
    variable->decimals = record->decimals;
    olds.push_back({cmpCopyTree(node, cmpTreePool(), kCopyKeepResolved), name, record->fieldNumber, subscripted});
    kept = &olds.back();
  }
  ParseNode* reference = variableReference(kept->variable);
  if (smidnm(reference, nullptr, 1) != 0) return -1;
  cmpResizeNode(reference->count, node);
  for (int16_t i = 0; i < node->count; ++i) node->children[i] = reference->children[i];
  return 0;
}

// A value written as a host variable with its indicator (an expression
// node with the indicator as its second child): IF indicator < 0 THEN ?
// ELSE the variable, so that a negative indicator assigns the unknown value.
ParseNode* indicatedValue(ParseNode* value) {
  ParseNode* negative = cmpNewNode(3, kNodeOperand);
  negative->children[0] = value->children[1];
  negative->children[1] = cmpNewLeaf(kTokLessLeaf, "<", nullptr);
  negative->children[2] = cmpNewLeaf(kTokInteger, "0", nullptr);
  ParseNode* variable = cmpNewNode(1, kNodeIndicatedTerm);
  variable->children[0] = value->children[0];
  ParseNode* unknown = cmpNewLeaf(kTokUnknownValueLeaf, "?", nullptr);
  return cmpWrapExpression(cmpMakeIfExpr(negative, unknown, variable));
}

bool isIndicatedValue(const ParseNode* value) {
  return value && isInteriorNode(value) && value->code == kNodeIndicatedTerm && value->count == 2 &&
         value->children[1];
}

// An ASSIGN statement over the list of assignments.
ParseNode* assignStatement(ParseNode* list) {
  ParseNode* assign = cmpNewNode(1, kNodeAssign);
  assign->children[0] = list;
  return assign;
}

// The assignments of the kept old values, before the SET list's own.
int assignOldValues(const std::vector<OldValue>& olds) {
  if (olds.empty()) return 0;
  ParseNode* list = cmpNewNode(static_cast<int16_t>(olds.size()), kDefaultNodeCode);
  for (size_t i = 0; i < olds.size(); ++i) {
    ParseNode* item = cmpNewNode(3, kNodeAssignItem);
    item->children[0] = variableReference(olds[i].variable);
    if (smidnm(item->children[0], nullptr, 1) != 0) return -1;
    item->children[1] = cmpNewLeaf(kTokEquals, "=", nullptr);
    item->children[2] = cmpWrapExpression(olds[i].column);
    list->children[i] = item;
  }
  ParseNode* assign = assignStatement(list);
  return smidnm(assign, nullptr, 1) == 0 ? cmpIoStatement(assign, false) : -1;
}

}  // namespace

int sqlsmUpdateSet(QueryEntry* query, ParseNode* setList) {
  if (sqlsmFetchVars(query, nullptr, nullptr) != 0) return -1;
  ParseNode* items = setAssignments(setList);
  if (!items) {
    cmpStopNotBuilt("A SET list of this form");
    return -1;
  }
  for (int16_t i = 0; i < items->count; ++i) {
    ParseNode* item = items->children[i];
    ParseNode* value = cmpChild(item, kSetValue);
    if (value && !isInteriorNode(value) && value->code == kTokNull) leafToken(value)->code = kTokUnknownValueLeaf;
    if (isIndicatedValue(value)) item->children[kSetValue] = indicatedValue(value);
  }
  // The target buffer is the one the first assignment names.
  ParseNode* firstTarget = cmpChild(items->children[0], kSetTarget);
  if (!firstTarget || smidnm(firstTarget, nullptr, 1) != 0) return -1;
  const FieldRefRecord* target = cmpFieldRefRecord(firstTarget);
  if (!target) return -1;
  std::vector<OldValue> olds;
  for (int16_t i = 0; i < items->count; ++i) {
    ParseNode* value = cmpChild(items->children[i], kSetValue);
    if (ParseNode* aggregate = sqlsmFindAggregate(value)) {
      cmpMarkSource(aggregate);
      msgn(kMsgAggregateInSet);
      return -1;
    }
    if (value && isInteriorNode(value) && setValueHolds(value, kNodeIndicatorPair)) {
      cmpStopNotBuilt("The null indicator of a SET value");
      return -1;
    }
    if (smidnm(value, nullptr, 1) != 0 || keepOldValues(value, target->bufferNumber, olds) != 0) return -1;
  }
  if (assignOldValues(olds) != 0) return -1;
  ParseNode* assign = assignStatement(items);
  if (smidnm(assign, nullptr, 1) != 0 || cmpIoStatement(assign, false) != 0) return -1;
  // Under -Q or -Q2 a table of a foreign data server is told which of its
  // indexes the assignments touch (action 68); the database's own tables
  // keep their indexes themselves.
  if (drargs().sqlCompliance != 0 && target->table && target->table->schema &&
      !cmpSameName(target->table->schema->typeName, kOwnDatabaseType)) {
    cmpStopNotBuilt("The index list of an UPDATE of a foreign table");
    return -1;
  }
  // The check condition of an updatable view, when one is pending.
  return cmpSqlVarAssign(nullptr, nullptr);
}
