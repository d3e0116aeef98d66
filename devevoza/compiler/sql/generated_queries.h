// The query every SQL query specification runs as: its entry ("_SQL-qry"
// plus a generated number), its OPEN over the FROM tables as EACH record
// phrases, its CLOSE, the cursor action over it, and the select-list record
// the query runtime evaluates each row's items, HAVING and aggregates from.
#pragma once

#include <cstdint>

#include "devevoza/rcode/rcode_layout.h"

struct CorrelatedSubquery;
struct ParseNode;
struct QueryEntry;
struct SqlCursorDecl;
struct SelectAggregate;
struct SubqueryLink;

// Statement flags the SQL statement compilers hand these routines.
inline constexpr int kSqlStmtQueryFlag200 = 0x0008;  // the query gets flag 0x200
inline constexpr int kSqlStmtSubquery = 0x0100;      // the record gets a sub-query number
inline constexpr int kSqlStmtScrolling = 0x0200;     // the query scrolls
inline constexpr int kSqlStmtSorted = 0x0400;        // the query is opened sorted

// Query flags set by sqlsmNewQuery beside the ones of queries.h.
inline constexpr int16_t kQueryGenerated = 0x0100;
inline constexpr int16_t kQueryFlag200 = 0x0200;     // the rows are read without locks
inline constexpr int16_t kQueryChangesRows = 0x0400;  // the rows are changed: read them locked

// Cursor kinds of action 126.
inline constexpr int16_t kCursorKindPlain = 5;
inline constexpr int16_t kCursorKindScrolling = 13;

// The largest select-list record and item code, in bytes.
inline constexpr int kSelectRecordMax = 0xEFFF;

inline constexpr int kMsgSelectRecordTooLarge = 4200;
inline constexpr int kMsgAggregateUnknown = 7;

// The name a FROM table reference is read under: the second (correlation)
// name of its name node when it has one, else the name node (table and
// database) itself.
ParseNode* sqlsmFromTableName(ParseNode* reference);

// The EACH record phrase (20001) a query opens a FROM table reference
// with: its name, and the options carrying its WHERE and, for a member of
// a joined group, its join kind and ON condition.
ParseNode* sqlsmEachRecord(ParseNode* reference);

// A new query entry named "_SQL-qry<n>" of the kind, flagged as the
// statement flags ask, with its own sub-query link; a value of -1 is none,
// any other value makes the query scrolling and is kept as its cache size.
// Always 0.
int sqlsmNewQuery(int16_t kind, int statementFlags, QueryEntry** out, int16_t value);

// Appends the cursor action (126) to the current chain: the kind, the
// cursor's name, and with a select-list record also that record and, when
// the cursor reads a work table, a cell holding that table's name. 0, or -1.
int sqlsmCursorAction(const char* cursorName, int16_t kind, const char* workTableName, SelectDescriptor* record);

// Opens the query over the FROM list (node of table references) as EACH
// record phrases, sorted by the GROUP BY list when given, else by the sort
// list: 0, or -1 after the messages of the record phrase.
int sqlsmOpenQuery(ParseNode* from, ParseNode* sort, ParseNode* groupBy, QueryEntry* query, int statementFlags);

// CLOSE of the query of that name (action 116): 0, or -1.
int sqlsmCloseQuery(const char* queryName);

// The select-list record in the action segment, or null after a message
// (4200 for a record over kSelectRecordMax, 7 for an unknown aggregate).
// `subqueryPredicate` is the predicate node comparing a sub-query, or null
// for an outer query.
SelectDescriptor* sqlsmSelectRecord(ParseNode* selectList, ParseNode* having, int groupCount, int statementFlags,
                                    SelectAggregate* aggregates, ParseNode* statement, ParseNode* subqueryPredicate);

// The aggregate entries of the list (compile arena), each aggregate node
// turned into a reference to its "_sqlvar" variable; their argument codes
// in `codes` (count entries, null for COUNT(*)) and the aggregate part's
// size. Null after a message.
AggregateEntry* sqlsmAggregateTable(SelectAggregate* aggregates, int count, void** codes, int* partBytes);

// Compiles the condition taken out for a correlated sub-query into the
// last link of the list: 0, or -1.
int sqlsmCorrelationCode(CorrelatedSubquery* record, SqlCursorDecl* cursor, SubqueryLink** links, void* queryAction);
