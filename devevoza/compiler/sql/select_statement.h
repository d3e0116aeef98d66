// Pieces of the SELECT, searched UPDATE and DELETE compiler: the query
// already compiled for a statement, and the advance of a query's rows.
#pragma once

#include <cstdint>

struct ParseNode;
struct QueryEntry;

// Node codes of a statement's table node.
inline constexpr int16_t kNodeStmtFrom = 20058;
inline constexpr int16_t kNodeStmtUpdate = 20060;
inline constexpr int16_t kNodeStmtDelete = 20061;

// Descends the first children of the statement to its FROM, UPDATE or
// DELETE node and returns it with the query its marker names (its number
// plus one; null while the marker is 0). The node is null when the
// statement has none.
void sqlsmFindStmtQuery(ParseNode* statement, ParseNode** node, QueryEntry** query);

// Appends to the current chain the advance of the query's rows (action
// 130). Without a select list the rows are only advanced and `variables`
// is set to null. 0, or -1.
int sqlsmFetchVars(QueryEntry* query, ParseNode* selectList, ParseNode** variables);
