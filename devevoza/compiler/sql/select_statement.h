// Pieces of the SELECT, searched UPDATE and DELETE compiler: the query
// already compiled for a statement, and the advance of a query's rows.
#pragma once

#include <cstdint>

#include "devevoza/rcode/rcode_layout.h"

struct ParseNode;
struct QueryEntry;
struct SqlStatementAction;

// Messages.
inline constexpr int kMsgSubselectColumns = 971;
inline constexpr int kMsgAggregateInSet = 4759;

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
// 130). With a select list each row's items are copied into generated
// variables, one per item and typed like it, and `variables` is set to a
// node of resolved references to them; without one the rows are only
// advanced and `variables` is set to null. 0, or -1.
int sqlsmFetchVars(QueryEntry* query, ParseNode* selectList, ParseNode** variables);

// Bit of the statement action: the rows go through the work table, whose
// query then delivers them.
inline constexpr uint8_t kStatementWorkTable = 0x01;
// Values of the SQL runtime action that ends a searched UPDATE or DELETE.
inline constexpr int16_t kRuntimeUpdateRecord = 256;
inline constexpr int16_t kRuntimeUpdateRow = 512;
inline constexpr int16_t kRuntimeUpdateEnd = 128;
inline constexpr int16_t kRuntimeReleaseWorkTable = 32;

// A new statement action (131) of the block current at the statement; not
// chained: a cursor keeps it, any other statement appends it itself.
SqlStatementAction* sqlsmNewStatementAction();
// Records the opened query in the statement action: as the work table's
// query when the rows go through the work table, else as the first query;
// either way it is the query that delivers the rows.
void sqlsmStoreOpenedQuery(SqlStatementAction* action, const QueryEntry* query);
// Appends the SQL runtime action (125) of the value and its buffer or label
// operand to the chain.
void sqlsmEmitRuntimeAction(SegHandle* chain, int16_t value, int16_t operand);

// The generated blocks a searched UPDATE or DELETE runs in: a DO
// TRANSACTION block around the whole statement, and a block per row whose
// error undoes the row (or, labelled, the whole statement) and leaves.
inline constexpr const char* kSqlUndoLabel = "sql-undo";
// The trees of the two blocks, as the block-header compiler takes them.
ParseNode* sqlsmTransactionBlockTree();
ParseNode* sqlsmRowBlockTree(ParseNode* framePhrase, bool labelled);
// Opens the block: 0, or -1 after the block compiler's message. A labelled
// transaction block takes the undo label its row blocks name.
int sqlsmOpenTransaction(bool labelled);
int sqlsmRowBlock(ParseNode* framePhrase, bool labelled);

// The end of a searched UPDATE once its row block assigned the SET list:
// the row's record update of the target buffer, the row block closed, the
// statement's end of update in the transaction block and, on its end
// chain, the end of the update run; then the transaction block closed.
void sqlsmEndUpdateRows(int16_t targetBuffer);
// The body of a searched DELETE: each row of the query, inside a labelled
// row block, advanced and deleted from the target table (node 20019 over
// the target); then the row and transaction blocks closed. 0, or -1.
int sqlsmDeleteRows(QueryEntry* query, ParseNode* target);

// Appends the copy of the query's current row into the work table's buffer
// (action 129): 0, or -1 after the buffer lookup's message.
int sqlsmStoreRow(QueryEntry* query, ParseNode* workTableReference);

struct SqlCursorDecl;
// The EXISTS predicate whose second child is its sub-select: the sub-select
// compiled as a query of its own with "*" for its select list (any columns
// written are allowed), then the predicate reduced to the reference that
// stands for the sub-query. 0, or -1.
int sqlsmExists(ParseNode* predicate, SqlCursorDecl* cursor, QueryEntry** outQuery,
                SqlStatementAction* statementAction);

// The SET list of a searched UPDATE, inside the row block: the row
// advanced, each column of the target that a value reads kept in a
// "_SQLvar" variable first (so that every value sees the row as it was),
// NULL assigned as the unknown value, then the assignments. 0, or -1
// (after 4759 for an aggregate among the values).
int sqlsmUpdateSet(QueryEntry* query, ParseNode* setList);
