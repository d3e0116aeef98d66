// The statement texts a keyset cursor generates from an analysed SELECT:
// its keyset query (the key columns in the statement's order), the key
// condition of its re-select statements, and the key columns appended to
// the ORDER BY. Each builder rewrites the analysis's tree and leaves the new
// text in the analysis's derived text; 0, 15 (a node or the splice marker
// missing, no keys, no rows) or 16.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "odbc/dataset.h"
#include "scrs/sql_analyser.h"

struct CursorContext;
struct ScrKeysetData;

// The select list becomes the key columns.
int SCR_SelectListToColumns(SqlAnalysis* analysis, const ScrKeysetData* keyset);
// WHERE ( k1 = ? AND k2 = ? OR ... ) for `rows` keys, before any condition
// the statement had: ... WHERE ( ... ) AND (its condition).
int SCR_KeyWhereBuild(SqlAnalysis* analysis, const ScrKeysetData* keyset, int32_t rows);
// The key columns the ORDER BY does not name yet go at its end (up to the
// context's limit of sort items, when it has one).
int SCR_KeyOrderByBuild(SqlAnalysis* analysis, const CursorContext* context);

// How a rowset is re-selected: rows per statement (the parameter limit
// less the kept binding records, over the key columns), the statements and
// the rows of the last one. 15 when no key fits (the statement's own
// parameters fill the limit).
struct ScrBatchPlan {
  int32_t rowsPerStatement;
  int32_t statements;
  int32_t lastRows;
};
int scs_p_BatchPlan(int32_t parameterLimit, int32_t keptBindings, int32_t keyColumns,
                    int64_t rows, ScrBatchPlan* plan);

// The seek query of a dynamic or mixed cursor reads a window of keys: the
// key columns and the sorted columns that are not keys (the window rows),
// from the statement's FROM and WHERE, sorted by its ORDER BY and then the
// keys, and, moving from a reference row, only the rows beyond it in that
// order. PRIOR and LAST read in reverse order.
struct ScrSeekRequest {
  int32_t direction;         // NEXT or PRIOR from the reference; FIRST, LAST from an end
  bool inclusive;            // the reference row itself belongs to the window
  const Dataset* reference;  // window rows (null from an end)
  int32_t row;               // the reference row among them
};
// NULL collation: 0 high, 1 low, 2 at the start, any other at the end.
// For a NULL reference value: 1 no row follows at this level (the level is
// dropped), 2 every non-NULL value follows.
int SS_NullSeekCase(int16_t collation, bool descending, bool prior);
// Whether NULLs come after a non-NULL reference value in the direction.
bool SS_NullsFollow(int16_t collation, bool descending, bool prior);
// The query text and, per parameter marker in text order, the window
// column whose reference value it takes. An empty text: no row can follow.
int KS_SeekQueryBuild(const CursorContext* context, const ScrSeekRequest& request, std::string* text,
                      std::vector<int>* markers);
