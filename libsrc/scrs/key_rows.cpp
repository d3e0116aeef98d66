/*
 * Takes the key values of one result row from wherever the cursor holds them and returns them as a
 * one-row dataset that the caller owns. scs_p_KeyPlan goes first: it lists the key names and, for
 * a static cursor, finds the described column behind each. scs_p_KeyRow then reads the row from
 * the key window, the static cache or the executed keyset, and uses the plan to cut a static row
 * down to its keys.
 */
#include "scrs/key_rows.h"

#include <algorithm>
#include <cstdlib>

#include "odbc/error_table.h"
#include "scrs/cursor_context.h"
#include "scrs/dataset_rows.h"
#include "scrs/dynamic_cursor.h"
#include "scrs/identifiers.h"
#include "scrs/key_columns.h"
#include "scrs/keyset_cursor.h"
#include "scrs/static_cursor.h"
#include "scrs/varray.h"
#include "util/log.h"

namespace {

constexpr const char* kModule = "sc_pos";

bool is_static(const CursorContext& context) { return context.state.cursorType == SCS_STATIC; }

}  // namespace

bool scs_p_ReadsByWindow(const CursorContext& context) {
  // Once an executed keyset holds the keys, rows are found by their place in the whole result, so
  // a window that also exists is passed over.
  return scs_IsDynamicOrMixed(context.state) && context.keyWindow && context.analysisType == SCA_SELECT &&
         !(KS_Serves(context) && context.keyset && context.keyset->keyRows);
}

int scs_p_KeyPlan(const CursorContext& context, ScsKeyPlan* plan) {
  const VArray* keys = context.keyset ? context.keyset->keyColumns : nullptr;
  if (!keys || keys->count == 0) return DRVERR_GENERAL;
  const ScrIdentRules rules = scs_IdentRules(context);
  for (int32_t k = 0; k < keys->count; ++k) {
    const KeyColumn& key = VArray_Item<KeyColumn>(keys, k);
    plan->names.push_back(key.names[KEY_COLUMN]);
    // Keyset rows consist of the key columns alone, so only a static row needs its columns
    // located.
    if (!is_static(context)) continue;
    int found = -1;
    for (int c = 0; c < context.describedCount && found < 0; ++c)
      if (scs_IdentEqual(rules, context.describedColumns[c].name, key.names[KEY_COLUMN])) found = c;
    if (found < 0) {
      util_log(3, kModule, __LINE__, "key column %s is not selected", key.names[KEY_COLUMN]);
      return DRVERR_GENERAL;
    }
    plan->staticColumns.push_back(found);
  }
  return DRV_OK;
}

int scs_p_KeyRow(CursorContext* context, const ScsKeyPlan& plan, int64_t index, Dataset** out) {
  // A dynamic or mixed cursor holds the keys of its rowset only, in the
  // window it read them from.
  if (scs_p_ReadsByWindow(*context)) {
    auto* row = static_cast<Dataset*>(std::calloc(1, sizeof(Dataset)));
    if (!row) return DRVERR_MEMORY;
    // firstRow counts from 1 and index from 0: with firstRow 11, index 12 is window position 2. An
    // index before the rowset fails, and so does a distance too large for the int32_t cast.
    const int64_t first = std::max<int64_t>(context->state.firstRow, 1) - 1;
    int rc = index < first || index - first >= INT32_MAX ? DRVERR_GENERAL
                                                          : DYN_RowsetKeys(*context, static_cast<int32_t>(index - first), 1, row);
    if (rc != DRV_OK) {
      DatasetDelete(row);
      return rc;
    }
    *out = row;
    return DRV_OK;
  }
  // Otherwise a static cache or an executed keyset holds the rows' keys.
  ScrStaticData* source = is_static(*context) ? context->staticCache : context->keyset->keyRows;
  if (!source || index < 0) return DRVERR_GENERAL;
  auto* row = static_cast<Dataset*>(std::calloc(1, sizeof(Dataset)));
  if (!row) return DRVERR_MEMORY;
  int rc = SS_RowsetGet(source, index, 1, row);
  // Success promises exactly one row, so a read that yields none becomes an error.
  if (rc == DRV_OK && row->rowCount != 1) rc = DRVERR_GENERAL;
  if (rc == DRV_OK && is_static(*context)) {
    // Only the key columns stay, in the keys' order.
    Dataset* keys = nullptr;
    for (size_t k = 0; rc == DRV_OK && k < plan.staticColumns.size(); ++k) {
      Dataset* one = nullptr;
      rc = DatasetCopy(&one, row);
      // Deleting from the last column to the first keeps the remaining numbers valid: to keep
      // column 1 of 3, columns 2 and 0 go.
      for (int c = one ? one->colCount - 1 : -1; rc == DRV_OK && c >= 0; --c)
        if (c != plan.staticColumns[k]) rc = DatasetDeleteColumn(one, c);
      // MergeColumns puts its source's columns first.
      if (rc == DRV_OK && keys) rc = DatasetMergeColumns(one, keys);
      DatasetDelete(keys);
      keys = one;
    }
    DatasetDelete(row);
    row = keys;
  }
  if (rc != DRV_OK) {
    DatasetDelete(row);
    return rc;
  }
  *out = row;
  return DRV_OK;
}

