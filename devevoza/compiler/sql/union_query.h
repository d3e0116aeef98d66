// A query expression of UNION terms compiled into a chain of "sql-tt" work
// tables: the rows of the first two terms go into a work table defined from
// the first term's select list, the union so far is read back as a SELECT
// over that table and stored with the next term into a new one, and the
// last table is compiled as an ordinary query. UNION without ALL gives both
// sides of a step one set number, by which the row store drops duplicates.
// sqlsmUnion and sqlsmNextQuerySpec are declared with the other statement
// compilers in sql_compilers.h.
#pragma once

#include <cstdint>
#include <vector>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/sql/sql_compilers.h"
#include "devevoza/rcode/rcode_layout.h"

// Messages.
inline constexpr int kMsgUnionCheckOption = 1826;
inline constexpr int kMsgUnionColumnCount = 3608;
inline constexpr int kMsgUnionColumnTypes = 223;

// Node codes of a query expression besides its specifications.
inline constexpr int16_t kNodeUnionAll = 20209;  // ALL before the term it joins
inline constexpr int16_t kNodeQueryTail = 10120;  // the tail of a specification or of the union

// Bit of the statement action (131): the UNION member chain runs as a block.
inline constexpr uint8_t kStatementUnionChain = 0x02;
// Bit of a select-list record: the query stores the rows of a union member.
inline constexpr uint16_t kSelectUnionMember = 0x04;

// The union's ORDER BY list into `orderBy` (null when it has none): the
// union's own trailing clause, or the last plain term's, which is taken out
// of that term so that the member is not sorted; a lone specification's own.
// 0, or -1 after 968 for a clause not introduced by ORDER.
int sqlsmUnionOrderBy(ParseNode* expression, ParseNode** orderBy);

// One operand of a combination: a term of the expression (its 20207 or
// 20038 node), or the work table an earlier combination filled.
struct UnionOperand {
  ParseNode* term = nullptr;  // null for an earlier combination
  int step = -1;              // that combination's index, -1 for a term
};
// One combination of the chain, in the order they run.
struct UnionStep {
  UnionOperand left;
  UnionOperand right;
  bool all = false;      // UNION ALL: no set number
  bool ordered = false;  // its work table gets the ORDER BY's index
};
// The combinations of the expression's terms from the left: a
// parenthesised pair is combined first, each later term with the union so
// far; a work table is read by the one combination that names it, and only
// the last one is sorted. 0, or -1 for an expression without a term.
int sqlsmUnionPlan(ParseNode* expression, bool ordered, std::vector<UnionStep>* steps);

// Combines two terms: a new work table defined from the left term's select
// list (its index from the ORDER BY list when given), both terms compiled
// as members storing their rows into it, their item types aligned with the
// work fields and, without ALL, both marked with one new set number. A term
// is a node whose first child is its query specification. The SELECT over
// the new work table (20012 over 20038), or null after a message.
ParseNode* sqlsmUnionPair(ParseNode* left, ParseNode* right, UnionIter* iter, ParseNode* orderBy, bool all);

// The first step of a combination: the work table defined from the left
// term's select list, its name and field definitions put in the iteration
// record, and the SELECT over it (20012 over 20038: child 0 the work
// table's FROM list, child 4 20011 over 20013 over the references to its
// fields). Null after a message.
ParseNode* sqlsmUnionWorkSelect(ParseNode* left, UnionIter* iter, ParseNode* orderBy);

// Aligns the item types of a member's select-list record with the work
// table's field definitions (20523): INTEGER against DECIMAL or RECID takes
// the field's type, the unknown value fits every field, a character constant
// a CHARACTER field; then marks the record as a union member with the set
// number (0 for UNION ALL). 0, or -1 after 223 for types that do not fit.
int sqlsmUnionAlignTypes(SelectDescriptor* record, const ParseNode* fieldList, int16_t setNumber);
