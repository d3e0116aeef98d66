// The statement compilers the SQL dispatcher hands a statement to, the
// compile-time cursor records they share, and the record that walks the
// query specifications of a UNION.
#pragma once

#include <cstdint>

struct ParseNode;
struct QueryEntry;
struct SqlStatementAction;

// One table reference of a declared cursor's FROM list.
struct SqlCursorTable {
  SqlCursorTable* next = nullptr;
  char* name = nullptr;
  char* qualifier = nullptr;    // the database written before the table, or null
  char* correlation = nullptr;  // null when it has none or it reads "order"
};

// Statement flags of one query compile (a cursor keeps its own word).
inline constexpr uint16_t kSqlFlagDeclared = 0x0001;
inline constexpr uint16_t kSqlFlagUpdatable = 0x0002;
inline constexpr uint16_t kSqlFlagReadOnly = 0x0008;
inline constexpr uint16_t kSqlFlagForUpdate = 0x0020;
inline constexpr uint16_t kSqlFlagUnion = 0x0040;
inline constexpr uint16_t kSqlFlagDistinct = 0x0100;
inline constexpr uint16_t kSqlFlagMaterialised = 0x0200;
inline constexpr uint16_t kSqlFlagUpdateOrInsert = 0x0400;
inline constexpr uint16_t kSqlFlagSubselect = 0x1000;

// The compile-time record of one declared cursor. It lives in the
// embedded-SQL session's cursor pool and list, so that the OPEN, FETCH,
// CLOSE and positioned statements compiled later find what its DECLARE
// compiled.
struct SqlCursorDecl {
  SqlCursorDecl* next = nullptr;
  char name[33] = {};              // at most 32 characters
  char* updateTable = nullptr;     // correlation name (or name) of the first FROM table
  ParseNode* selectList = nullptr; // a copy of the query's select list, for FETCH
  char* workTable = nullptr;       // the "sql-tt" work table's name, when one is used
  char* declaredTable = nullptr;   // the view named by the DECLARE, else null
  char* checkText = nullptr;       // the pending view check condition at DECLARE
  SqlCursorTable* tables = nullptr;
  int32_t word = 0;                // cleared at each DECLARE
  SqlStatementAction* statementAction = nullptr;
  uint16_t flags = 0;              // kSqlFlag* above
  char* queryName = nullptr;       // the cursor's generated query
  int blockId = 0;                 // the block current at the DECLARE
};

// The walk over the query specifications of a UNION, handed in zeroed by
// the dispatcher or the cursor compiler.
struct UnionIter {
  ParseNode* current = nullptr;     // the current query specification
  ParseNode* expression = nullptr;  // the query-expression node being walked
  ParseNode* fieldList = nullptr;   // field definitions of the current work table
  char* workTable = nullptr;        // the current work table's name
  int16_t firstItems = 0;           // select items of the first term
  uint16_t flags = 0;               // kUnionOrdered
};
inline constexpr uint16_t kUnionOrdered = 0x0004;  // the union has an ORDER BY

// SELECT, searched UPDATE and DELETE. Forms: top-level statement (all
// optional arguments null); DECLARE CURSOR (cursor); UNION member (work
// fields and out query); UNION result; sub-select (parent predicate, child
// index, cursor, out query, statement action). 0 or -1.
int sqlsmSelect(ParseNode* statement, ParseNode* parentPredicate, int childIndex, SqlCursorDecl* cursor,
                ParseNode* workFields, QueryEntry** outQuery, SqlStatementAction* statementAction);

// A query expression of UNION terms. 0 or -1.
int sqlsmUnion(ParseNode* statement, SqlCursorDecl* cursor, UnionIter* iter);
// The query specifications of a node, one at a time (see the walk's rules
// where it is defined); null at the end.
ParseNode* sqlsmNextQuerySpec(ParseNode* node, UnionIter* iter);

// INSERT: the VALUES form (values null) or, row by row, the SELECT form
// with the generated variables holding the row. 0 or -1.
int sqlsmInsert(ParseNode* root, ParseNode* values);

// DECLARE, OPEN, FETCH, CLOSE and positioned UPDATE and DELETE. 0 or -1.
int sqlsmCursorStmt(ParseNode* root);

// The tree to compile with every view named in it expanded (the root itself
// when none is), or null after a reported failure.
ParseNode* sqlsmExpandView(ParseNode* root, UnionIter* iter, int cursorFlag);

// Schema statements. Each 0 or -1.
int sqlsmcrt(ParseNode* statement);          // CREATE TABLE, CREATE INDEX
int sqlsmAlterTable(ParseNode* statement);   // ALTER TABLE
int sqlsmCreateView(ParseNode* statement);   // CREATE VIEW
int sqlsmDrop(ParseNode* statement);         // DROP
int sqlsmGrant(ParseNode* statement);        // GRANT, REVOKE

// Join order and condition placement over the statement's FROM list. 0 or -1.
int sqlsmPlaceConditions(ParseNode* statement);

// A field reference or aggregate call of a sub-query that names an outer
// table.
struct CorrelatedRef {
  CorrelatedRef* next = nullptr;
  ParseNode* node = nullptr;
};
// One correlated sub-query found in a WHERE part or a HAVING condition.
struct CorrelatedSubquery {
  CorrelatedSubquery* next = nullptr;
  ParseNode* statement = nullptr;  // the query specification (or UPDATE/DELETE) holding it
  ParseNode* subquery = nullptr;   // the sub-query node
  CorrelatedRef* outerRefs = nullptr;
  CorrelatedRef* outerAggregates = nullptr;
  ParseNode* condition = nullptr;  // the condition taken out of the outer query
  QueryEntry* query = nullptr;     // the sub-query's query entry
};
// Takes the correlated parts out of the statement's WHERE and HAVING
// conditions into the two lists; a condition taken whole is cleared. 0 or -1.
int sqlsmDetachCorrelated(ParseNode* statement, CorrelatedSubquery** whereList, CorrelatedSubquery** havingList,
                          ParseNode** where, ParseNode** having);
