#include "scrs/key_sql.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "odbc/error_table.h"
#include "scrs/cursor_context.h"
#include "scrs/key_columns.h"

namespace {

const VArray* key_columns(const ScrKeysetData* keyset) {
  return keyset && keyset->keyColumns && keyset->keyColumns->count > 0 ? keyset->keyColumns
                                                                        : nullptr;
}

std::string key_name(const ScrKeysetData* keyset, int32_t k) {
  return scs_QualifiedName(VArray_Item<KeyColumn>(keyset->keyColumns, k), keyset->tableCount);
}

// Puts `text` where the rewrite left the splice marker and keeps the result
// as the derived text.
int splice(SqlAnalysis* analysis, const std::string& text) {
  std::string rebuilt = tree_Text(analysis->root);
  const size_t marker = rebuilt.find(SCR_SPLICE_MARKER);
  if (marker == std::string::npos) return DRVERR_GENERAL;
  rebuilt.replace(marker, std::strlen(SCR_SPLICE_MARKER), text);
  char* copy = strdup(rebuilt.c_str());
  if (!copy) return DRVERR_MEMORY;
  std::free(analysis->derivedText);
  analysis->derivedText = copy;
  return DRV_OK;
}

}  // namespace

int SCR_SelectListToColumns(SqlAnalysis* analysis, const ScrKeysetData* keyset) {
  const VArray* keys = key_columns(keyset);
  if (!analysis || !keys) return DRVERR_GENERAL;
  if (int rc = SCR_SelectListMark(analysis); rc != DRV_OK) return rc;
  std::string list;
  for (int32_t k = 0; k < keys->count; ++k) list += (k ? ", " : "") + key_name(keyset, k);
  return splice(analysis, list);
}

int SCR_KeyWhereBuild(SqlAnalysis* analysis, const ScrKeysetData* keyset, int32_t rows) {
  const VArray* keys = key_columns(keyset);
  if (!analysis || !keys || rows <= 0) return DRVERR_GENERAL;
  if (int rc = SCR_WhereMark(analysis); rc != DRV_OK) return rc;
  std::string group;
  for (int32_t k = 0; k < keys->count; ++k) group += (k ? " AND " : "") + key_name(keyset, k) + " = ?";
  std::string condition = "( ";
  for (int32_t r = 0; r < rows; ++r) condition += (r ? " OR " : "") + group;
  condition += " )";
  return splice(analysis, (analysis->flags & SQLF_WHERE) ? condition : " WHERE " + condition);
}

int SCR_KeyOrderByBuild(SqlAnalysis* analysis, const CursorContext* context) {
  const VArray* keys = context ? key_columns(context->keyset) : nullptr;
  if (!analysis || !keys) return DRVERR_GENERAL;
  if (int rc = SCR_OrderByMark(analysis); rc != DRV_OK) return rc;
  const bool existing = analysis->flags & SQLF_ORDER_BY;
  int32_t items = existing && context->orderBy ? context->orderBy->count : 0;
  std::string added = existing ? "" : " ORDER BY ";
  bool first = !existing;
  for (int32_t k = 0; k < keys->count; ++k) {
    if (context->orderByLimit > 0 && items >= context->orderByLimit) break;
    if (VArray_Item<KeyColumn>(keys, k).orderByPosition != 0) continue;
    added += (first ? "" : ", ") + key_name(context->keyset, k);
    first = false;
    ++items;
  }
  return splice(analysis, added);
}

int scs_p_BatchPlan(int32_t parameterLimit, int32_t keptBindings, int32_t keyColumns,
                    int64_t rows, ScrBatchPlan* plan) {
  if (keyColumns <= 0 || rows <= 0) return DRVERR_GENERAL;
  const int32_t perStatement = (parameterLimit - keptBindings) / keyColumns;
  if (perStatement <= 0) return DRVERR_GENERAL;
  if (rows <= perStatement) {
    *plan = {static_cast<int32_t>(rows), 1, static_cast<int32_t>(rows)};
    return DRV_OK;
  }
  const auto statements = static_cast<int32_t>((rows + perStatement - 1) / perStatement);
  const auto last = static_cast<int32_t>(rows - int64_t{perStatement} * (statements - 1));
  *plan = {perStatement, statements, last};
  return DRV_OK;
}
