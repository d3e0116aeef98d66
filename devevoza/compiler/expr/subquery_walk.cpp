// The walk that hands each sub-select of a SQL condition to the query
// compilers, and the generated variables that stand for select-list items.
#include <cstring>

#include "devevoza/compiler/expr/aggregates.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/support/text.h"

namespace {

constexpr int16_t kNodeSubselect = 20057;
constexpr int16_t kTokExists = 6377;
constexpr const char* kSqlVarPrefix = "_sqlvar";

int rewriteNotBuilt(ParseNode*, void*) { return cmpStopNotBuilt("The rewriting of SQL predicates"); }
SubqueryLink* subselectNotBuilt(ParseNode*, int, void*, int, void*) {
  cmpStopNotBuilt("Sub-queries");
  return nullptr;
}
SubqueryLink* existsNotBuilt(ParseNode*, void*, int, void*) {
  cmpStopNotBuilt("EXISTS sub-queries");
  return nullptr;
}
void appendNotBuilt(SubqueryLink**, SubqueryLink*) { cmpStopNotBuilt("Sub-query lists"); }

bool isLeafCode(const ParseNode* node, int16_t code) { return node && !isInteriorNode(node) && node->code == code; }

}  // namespace

SubqueryCompilers& sqlsmSubqueryCompilers() {
  static SubqueryCompilers compilers{rewriteNotBuilt, subselectNotBuilt, existsNotBuilt, appendNotBuilt};
  return compilers;
}

int sqlsmSubqueries(ParseNode* condition, void* statement, SubqueryLink** list, int flags, void* queryAction) {
  SubqueryCompilers& compilers = sqlsmSubqueryCompilers();
  ParseNode* node = condition;
  while (node && isInteriorNode(node)) {
    if (compilers.rewritePredicate(node, queryAction) != 0) return -1;
    // A sub-select that is the only child is compiled with this node as its
    // parent, never descended into as a level of the condition.
    if (node->count != 1 || (node->children[0] && node->children[0]->code == kNodeSubselect)) break;
    node = node->children[0];
  }
  if (!node || !isInteriorNode(node)) return 0;
  for (int i = 0; i < node->count; ++i) {
    ParseNode* child = node->children[i];
    if (!child) continue;
    if (child->code == kNodeSubselect) {
      SubqueryLink* link = compilers.subselect(node, i, statement, flags, queryAction);
      if (!link) return -1;
      compilers.append(list, link);
      return 0;
    }
    if (isLeafCode(child, kTokExists)) {
      // The EXISTS predicate is replaced by its reference: nothing is left
      // under it to walk.
      SubqueryLink* link = compilers.exists(node, statement, flags, queryAction);
      if (!link) return -1;
      compilers.append(list, link);
      return 0;
    }
    if (isInteriorNode(child) && sqlsmSubqueries(child, statement, list, flags, queryAction) != 0) return -1;
  }
  return 0;
}

int sqlsmNewExprVar(VariableEntry** entry, ParseNode** nameLeaf, ParseNode* expression, int initial) {
  int dataType = 0;
  const char* label = nullptr;
  const char* format = nullptr;
  const char* columnLabel = nullptr;
  if (cmpExprColumnInfo(expression, &dataType, &label, &format, &columnLabel) != 0) return -1;
  ParseNode* leaf = cmpNewTempNameLeaf(kSqlVarPrefix);
  VariableEntry* variable = cgAddVariable2(dataType, cmpLeafText(leaf));
  if (format) variable->format.text = format;
  variable->label.text = label;
  variable->columnLabel.text = columnLabel;
  const char* shown = variable->format.text;
  if (shown) {
    // The position is 1-based, 0 when the format has no point.
    const int point = utStrPBrkMb(".", shown);
    if (point > 0) variable->decimals = static_cast<int16_t>(std::strlen(shown) - static_cast<size_t>(point));
  }
  if (initial) {
    const char* text = fmDefaultInitial(dataType);
    if (cmpSetFieldInitial(text ? text : "", variable, nullptr, shown) != 0) return -1;
  }
  if (entry) *entry = variable;
  if (nameLeaf) *nameLeaf = leaf;
  return 0;
}
