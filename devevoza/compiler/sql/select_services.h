// Small services of the SQL statement compilers: the aggregates of a
// select list, and the generated label numbers with their label actions.
#pragma once

#include <cstdint>

#include "devevoza/compiler/front/parse_tree.h"

// The keyword an aggregate carries in its DISTINCT slot.
inline constexpr int16_t kTokDistinct = 6375;

// Messages.
inline constexpr int kMsgCountNeedsDistinct = 1988;
inline constexpr int kMsgAggregateInAggregate = 3606;

// One aggregate of a select list (compile arena).
struct SelectAggregate {
  SelectAggregate* next;
  ParseNode* aggregate;  // node 20027
  int16_t function;      // its function token
};

// Collects the aggregates of an expression (sub-selects not entered) at
// the end of the list, counting them: 0, or -1 (after 1988 for COUNT of
// an expression without DISTINCT, 3606 for an aggregate inside another).
int cqCollectExprs(ParseNode* expression, int* count, SelectAggregate** list);
// Whether an aggregate's argument is "*" (under single-child wrappers).
bool sqlsmCountsRows(const ParseNode* argument);
// The first aggregate in the tree (sub-selects not entered), or null.
ParseNode* sqlsmFindAggregate(ParseNode* tree);
// The next label number: the generated-name counter plus one, 1 after 32767.
int16_t cmpNextLabelNo();
// Appends the label action (125, operand 64) of the number to the current chain.
void cmpEmitLabelAction(int16_t label);
