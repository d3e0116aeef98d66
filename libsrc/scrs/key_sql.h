// The statement texts a keyset cursor generates from an analysed SELECT:
// its keyset query (the key columns in the statement's order), the key
// condition of its re-select statements, and the key columns appended to
// the ORDER BY. Each builder rewrites the analysis's tree and leaves the new
// text in the analysis's derived text; 0, 15 (a node or the splice marker
// missing, no keys, no rows) or 16.
#pragma once

#include <cstdint>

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
