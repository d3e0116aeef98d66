// Search-condition predicates rewritten in place into forms the expression
// compiler knows: LIKE as BEGINS or a call of the LIKE function, BETWEEN as
// a GE ... AND ... LE pair, IS [NOT] NULL as a comparison with the unknown
// value, 1 and 0 against a logical field as yes and no, ALL/ANY/SOME as an
// IN form that carries its operator; sub-selects refused where a condition
// cannot hold them.
#pragma once

#include <cstdint>

#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/record/record_condition.h"

// Messages.
inline constexpr int kMsgSubqueryInJoinOn = 4710;

// Node codes of SQL conditions.
inline constexpr int16_t kNodeConditionGroup = 20042;
inline constexpr int16_t kNodeSubSelectQuery = 20057;
inline constexpr int16_t kNodeIndicatorPair = 20541;

// Leaf tokens of SQL predicates.
inline constexpr int16_t kTokEquals = 61;
inline constexpr int16_t kTokLogicalYes = 981;
inline constexpr int16_t kTokLogicalNo = 982;
inline constexpr int16_t kTokEq = 1030;
inline constexpr int16_t kTokAnd = 6002;
inline constexpr int16_t kTokNot = 6067;
inline constexpr int16_t kTokBegins = 6098;
inline constexpr int16_t kTokAnySome = 6372;
inline constexpr int16_t kTokBetween = 6374;
inline constexpr int16_t kTokExists = 6377;
inline constexpr int16_t kTokInList = 6378;
inline constexpr int16_t kTokIn = 6379;
inline constexpr int16_t kTokIs = 6381;
inline constexpr int16_t kTokNull = 6382;
inline constexpr int16_t kTokAll = 6392;

// Rewrites one node of a condition in place (leaves and empty slots are
// left alone). `queryAction` is the statement's 131 action, whose
// preparation chain receives generated actions; it may be null. 0 or -1.
int sqlsmRewritePredicate(ParseNode* node, void* queryAction);
// Walks the subtree and replaces each host variable with an indicator
// (20541) by a reference to a work variable that holds the unknown value
// when the indicator is negative; leaves and field references are not
// entered. 0 or -1.
int sqlsmRewriteIndicators(ParseNode* node, void* queryAction);
// The predicates of a condition that may hold no sub-select (a join's ON
// condition) rewritten; a sub-select or EXISTS in it gives 4710 and -1.
int sqlsmRewriteNoSubquery(ParseNode* condition, void* queryAction);
