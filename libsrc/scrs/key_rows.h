// The key values of a cursor's result rows, as the generated positioned
// statements and the compared-value reads take them: below both, so that
// neither calls up into the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "odbc/dataset.h"

struct CursorContext;

// The key column names as the generated conditions use them, and for a
// static cursor the described columns that hold their values (its cached
// rows are the select list's, so every key column must be selected).
struct ScsKeyPlan {
  std::vector<std::string> names;
  std::vector<int> staticColumns;  // 0-based described columns, static cursors
};
int scs_p_KeyPlan(const CursorContext& context, ScsKeyPlan* plan);
// The key values of result row `index` (0-based) as a new one-row dataset
// (free with DatasetFree and free()).
int scs_p_KeyRow(CursorContext* context, const ScsKeyPlan& plan, int64_t index, Dataset** out);
// A dynamic or mixed cursor reads its rowset by the keys of a window, not
// from a keyset it read whole.
bool scs_p_ReadsByWindow(const CursorContext& context);
