// Sub-queries of a SQL condition: the link record that ties a compiled
// sub-query to its enclosing query, and the routines the condition walk of
// the expression compiler calls for each predicate and sub-select.
#pragma once

#include <cstdint>

struct QueryEntry;
struct ParseNode;

// One compiled sub-query (compile arena, zero-filled), kept in a list of its
// enclosing query; the query-table writer turns each into a relation record.
struct SubqueryLink {
  SubqueryLink* next;
  QueryEntry* query;   // the sub-query's own entry
  void* openAction;    // its OPEN QUERY action once emitted
  uint16_t flags;      // kSubquery*
  int16_t number;      // the number of its generated "_sqlsub" name
  int16_t leftOperand; // expression code of the left operand (correlated IN, ANY, ALL)
  int16_t variableSlot;
  int16_t comparison;  // operator token of a correlated IN, ANY or ALL
  int16_t condition;   // code of the correlation condition
};

// Link flags.
inline constexpr uint16_t kSubqueryNotIn = 0x0001;
inline constexpr uint16_t kSubqueryExists = 0x0002;
inline constexpr uint16_t kSubqueryAny = 0x0004;
inline constexpr uint16_t kSubqueryAll = 0x0008;
inline constexpr uint16_t kSubqueryInList = 0x0010;
inline constexpr uint16_t kSubqueryCorrelated = 0x0020;
inline constexpr uint16_t kSubqueryScalar = 0x0040;
inline constexpr uint16_t kSubquerySetsLogical = 0x0080;
inline constexpr uint16_t kSubqueryCaseSensitive = 0x0100;

// The node that takes the place of the sub-select at child `position` of
// the predicate once it is compiled (its query's link given): for an IN,
// ANY or ALL the in-list call, or with the correlation bit (bit 0 of
// `correlated`) a logical variable the sub-query sets; for EXISTS a logical
// variable starting as "no"; for a scalar comparison a variable typed like
// the sub-query's select item. An IN form's caller makes the node the
// predicate's only child. Null after a message.
ParseNode* sqlsmSubqueryRef(ParseNode* predicate, int position, SubqueryLink* link, int correlated,
                            void* queryAction);

// Appends the link at the end of the list: the relation records are written
// in the order the sub-queries were found.
void sqlsmAppendSubquery(SubqueryLink** list, SubqueryLink* link);

// Hands the condition walk its predicate rewrite, its sub-select and
// EXISTS compilers and its list append.
void sqlsmInstallSubqueryCompilers();
