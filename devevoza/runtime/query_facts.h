// What the expression functions NUM-RESULTS, CURRENT-RESULT-ROW and
// QUERY-OFF-END read of a query named along the call stack.
#pragma once

#include <cstdint>

struct QueryState;

// The query of that name (compared without case, trailing blanks not
// counting) in the query tables along the call stack, the newest first; an
// internal routine's activation goes on to the persistent instances of its
// chain. None when no activation has one.
QueryState* rnFindQuery(const char* name);

// What NUM-RESULTS, CURRENT-RESULT-ROW and QUERY-OFF-END read of a named
// query: whether it is open, has a result list and stands off its end, the
// list's row count and the current row number (currentRow 0: none).
struct QueryFacts {
  uint8_t open;
  uint8_t hasList;
  uint8_t offEnd;
  int32_t rows;
  int32_t currentRow;
};
inline constexpr int kMsgQryNoSuchQuery = 6030;
// 0 with the facts, or -1 after message 6030 when no query has the name.
int rnQueryFacts(const char* name, QueryFacts* facts);
