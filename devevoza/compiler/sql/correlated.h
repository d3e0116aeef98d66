// Correlated sub-queries: a sub-query that names a table of its enclosing
// query is evaluated again for each outer row. The smallest condition
// around it that can be removed as a whole (a conjunct of an AND list, or a
// whole OR list) is taken out of the outer WHERE or HAVING condition and
// later compiled as the correlation condition of the sub-query's link; the
// rest of the outer condition stays for the WHERE analysis and index
// selection. sqlsmDetachCorrelated itself is declared in sql_compilers.h.
#pragma once

#include <cstdint>

#include "devevoza/compiler/sql/sql_compilers.h"

struct ParseNode;

// Node-code lists of the enclosing nodes looked for, each ending with 0.
inline constexpr int16_t kEnclosingPredicate[] = {20045, 0};
inline constexpr int16_t kEnclosingConditionList[] = {20039, 20043, 0};
inline constexpr int16_t kEnclosingFactor[] = {20044, 0};

// Builds the lists of the correlated sub-queries in the WHERE parts and in
// the HAVING conditions of every query specification of the statement:
// 0 or -1.
int sqlsmFindCorrelated(ParseNode* statement, CorrelatedSubquery** whereList, CorrelatedSubquery** havingList);

// The innermost node with several children whose code is in the list, on
// the path from the root to the target; the root when there is none; null
// when the target is not under the root.
ParseNode* sqlsmEnclosingNode(ParseNode* root, const ParseNode* target, const int16_t* codes);

// The node of the subtree that has `node` as a direct child, or null.
ParseNode* sqlsmFindParent(ParseNode* subtree, const ParseNode* node);

// Cuts the smallest removable condition around the predicate out of the
// condition rooted at `root` into the record: 1 when the whole condition is
// to be taken (nothing is cut), else 0.
int sqlsmDetachPredicate(CorrelatedSubquery* record, ParseNode* root, ParseNode* predicate);
