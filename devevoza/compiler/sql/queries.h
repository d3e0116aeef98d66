// Queries of a procedure: the compile-time entry of each generated query,
// CLOSE QUERY, and the query table the procedure's r-code carries.
#pragma once

#include <cstdint>

struct ParseNode;
struct TableEntry;
struct SubqueryLink;
struct QueryRow;

// Query flags.
inline constexpr int16_t kQueryScrolling = 0x0002;
inline constexpr int16_t kQueryPhraseCompiled = 0x0004;
inline constexpr int16_t kQueryOpenFlag = 0x0008;
inline constexpr int16_t kQueryIndexList = 0x0010;  // the records' USE-INDEX indexes are listed
inline constexpr int16_t kQuerySortNeeded = 0x0020;  // the BY order is not served by index order
inline constexpr int16_t kQueryUnindexedTemp = 0x0080;

inline constexpr int kMsgQueryUnknown = 3328;

// Nodes of CLOSE QUERY: the statement over the close node over the name.
inline constexpr int16_t kNodeQueryStatement = 20216;
inline constexpr int16_t kNodeCloseQuery = 20213;

struct QueryBuffer {
  QueryBuffer* next;
  TableEntry* table;
  int16_t tableId;
};

// One query of the block context (compile arena, zero-filled).
struct QueryEntry {
  QueryEntry* next;
  int16_t number;  // its row in the query table
  int16_t flags;   // kQuery*
  const char* name;
  void* openAction;  // action 115 once emitted
  int16_t cacheSize;  // -1 when not given
  int16_t kind;       // 0 or 2
  QueryBuffer* buffers;
  int16_t bufferCount;
  SubqueryLink* ownLink;
  SubqueryLink* conditionSubqueries;
  SubqueryLink* correlatedWhere;
  SubqueryLink* correlatedHaving;
  void* selectList;  // the select-list record in the action segment
  // What the record phrase leaves: an outer join among the records, and
  // the USE-INDEX index of each record (one per buffer; -1 none) while
  // kQueryIndexList is set.
  uint8_t outerJoin;
  int16_t* indexList;
};

// OPEN option bits of action 115.
inline constexpr uint8_t kOpenFromFlag = 0x01;
inline constexpr uint8_t kOpenPhraseCompiled = 0x02;
inline constexpr uint8_t kOpenSortNeeded = 0x08;

// Opens a generated query over its records: action 115 (not chained; the
// caller places it), the query's buffers and its record phrase. 0, or -1
// after the messages of the buffer lookup or the record phrase.
int cmpEmitOpenQuery(QueryEntry* query, ParseNode* records, ParseNode* sort, int flag);
// A new query of the block context, numbered by its counter.
int cmpNewQuery(QueryEntry** out);
// The query of that name (case and trailing blanks ignored), or null.
QueryEntry* cmpFindQuery(const char* name);
// 0 with the query of that number, or -1.
int cmpFindQueryById(int number, QueryEntry** out);
// CLOSE QUERY: 0, or -1 after message 3328 for an unknown query.
int cmpCompileQueryStmt(ParseNode* statement);
// Replaces the table id by its 0-based position among the query's buffers
// when the query has it.
int cmpIndexPosition(const QueryEntry* query, int16_t* tableId);
// Fills one 20-byte row per query (row n for query n): 0, or -1.
int cmpWriteQueryTable(QueryRow* rows);
