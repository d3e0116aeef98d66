// The aggregates of a select list and the generated labels of the SQL
// statement compilers.
#include "devevoza/compiler/sql/select_services.h"
#include "devevoza/compiler/sql/select_statement.h"

#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/session/messages.h"

namespace {

// Gathers the aggregates of a select expression and issues generated label numbers. The collector
// walks an expression recursively, checks each aggregate it meets for a COUNT without DISTINCT and
// for nesting, and appends those that pass to the caller's list while raising the caller's count.
// A label number is drawn from a shared counter by one call and written to the current chain by
// another.
constexpr int16_t kTokStar = 42;
constexpr int16_t kLabelLast = 32767;
constexpr int16_t kLabelOperand = 64;

// Stops at a field reference even with one child, so that callers can recognise it. A single slot
// that is empty gives null.
ParseNode* belowSingleChildren(ParseNode* node) {
  while (node && isInteriorNode(node) && node->count == 1 && node->code != kNodeFieldReference) node = node->children[0];
  return node;
}

}  // namespace

bool sqlsmCountsRows(const ParseNode* argument) {
  const ParseNode* end = belowSingleChildren(const_cast<ParseNode*>(argument));
  return end && !isInteriorNode(end) && end->code == kTokStar;
}

ParseNode* sqlsmFindAggregate(ParseNode* tree) {
  if (!tree || !isInteriorNode(tree) || tree->code == kNodeSubSelect) return nullptr;
  if (tree->code == kNodeAggregate) return tree;
  for (int i = 0; i < tree->count; ++i)
    if (ParseNode* found = sqlsmFindAggregate(tree->children[i])) return found;
  return nullptr;
}

int cqCollectExprs(ParseNode* expression, int* count, SelectAggregate** list) {
  ParseNode* node = belowSingleChildren(expression);
  if (!node || !isInteriorNode(node) || node->code == kNodeFieldReference) return 0;
  if (node->code != kNodeAggregate) {
    for (int i = 0; i < node->count; ++i) {
      ParseNode* child = node->children[i];
      if (child && child->code != kNodeSubSelect && cqCollectExprs(child, count, list) != 0) return -1;
    }
    return 0;
  }
  // A null count means that no aggregate is accepted: the first one found fails without a message.
  if (!count) return -1;
  ParseNode* argument = cmpChild(node, 0);
  const ParseNode* function = cmpChild(node, 2);
  const ParseNode* distinct = cmpChild(node, 3);
  const int16_t token = function ? function->code : 0;
  if (token == kTokCount && !sqlsmCountsRows(argument) && !(distinct && distinct->code == kTokDistinct)) {
    msgn(kMsgCountNeedsDistinct);
    return -1;
  }
  // Tested before the count and list change, so a rejected aggregate enters neither; ones
  // collected earlier stay.
  if (sqlsmFindAggregate(argument)) {
    msgn(kMsgAggregateInAggregate);
    return -1;
  }
  ++*count;
  node->children[1] = node->children[2];
  auto* entry = static_cast<SelectAggregate*>(sessAllocCompile(sizeof(SelectAggregate)));
  entry->aggregate = node;
  entry->function = token;
  cmpAppendNode(list, entry);
  return 0;
}

int16_t cmpNextLabelNo() {
  uint16_t& counter = cmpGeneratedCounter();
  // Steps from 32766 to 32767 and then to 1, so the number is never 0 and always fits the signed
  // result.
  counter = counter >= static_cast<uint16_t>(kLabelLast) ? 1 : static_cast<uint16_t>(counter + 1);
  return static_cast<int16_t>(counter);
}

void cmpEmitLabelAction(int16_t label) {
  sqlsmEmitRuntimeAction(cmpBlockContext()->currentChain, kLabelOperand, label);
}
