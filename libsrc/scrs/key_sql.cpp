/*
 * Builds SQL texts by rewriting an analysed SELECT: a mark function puts a splice marker into the
 * tree, and splice swaps the marker for generated text and stores the result as derivedText. One
 * group of functions yields the select list, WHERE and ORDER BY of a keyset cursor, and
 * scs_p_BatchPlan works out how many keys one statement can carry. KS_SeekQueryBuild chains
 * several rewrites into the window query of a dynamic or mixed cursor, analysing the derived text
 * anew between steps. The key columns must have been chosen into the keyset beforehand.
 */
#include "scrs/key_sql.h"

#include <algorithm>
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
  // The replacement is made in the text only. The tree still holds the marker afterwards, so a
  // further rewrite has to analyse derivedText again first.
  std::string rebuilt = tree_Text(analysis->root);
  const size_t marker = rebuilt.find(SCR_SPLICE_MARKER);
  if (marker == std::string::npos) return DRVERR_GENERAL;
  rebuilt.replace(marker, std::strlen(SCR_SPLICE_MARKER), text);
  // Copying before the old text is freed leaves derivedText intact when memory runs out.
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
  // For keys a and b and two rows the condition is ( a = ? AND b = ? OR a = ? AND b = ? ). AND
  // binds tighter than OR, so the groups need no brackets of their own; the outer pair keeps the
  // ORs apart from the statement's own condition.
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
  // items counts the sort items already there, so the limit covers old and new together: with a
  // limit of 3, two existing items and two unnamed keys, only the first key is added.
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
  // The splice runs even when no key was added, because the marker must leave the text.
  return splice(analysis, added);
}

int scs_p_BatchPlan(int32_t parameterLimit, int32_t keptBindings, int32_t keyColumns,
                    int64_t rows, ScrBatchPlan* plan) {
  if (keyColumns <= 0 || rows <= 0) return DRVERR_GENERAL;
  // The integer division drops a key that would fit only in part. With a limit of 100, 10 kept
  // bindings and 2 key columns, 45 rows fit one statement.
  const int32_t perStatement = (parameterLimit - keptBindings) / keyColumns;
  if (perStatement <= 0) return DRVERR_GENERAL;
  if (rows <= perStatement) {
    *plan = {static_cast<int32_t>(rows), 1, static_cast<int32_t>(rows)};
    return DRV_OK;
  }
  // Rounds up: 100 rows at 45 per statement make (100 + 44) / 45 = 3 statements, and the last one
  // takes 100 - 90 = 10 rows.
  const auto statements = static_cast<int32_t>((rows + perStatement - 1) / perStatement);
  const auto last = static_cast<int32_t>(rows - int64_t{perStatement} * (statements - 1));
  *plan = {perStatement, statements, last};
  return DRV_OK;
}

namespace {

// One sort position of a seek: an ORDER BY item, or a key column the
// ORDER BY does not name; `reference` is its column in the window rows.
struct SeekPosition {
  std::string column;
  bool descending;
  bool key;
  int reference;
};

// The ORDER BY items the ordering continues on, then the keys it does not
// name. Window rows hold the keys in list order, then the items that are
// not keys in item order.
std::vector<SeekPosition> seek_positions(const CursorContext& context) {
  const ScrKeysetData* keyset = context.keyset;
  const VArray* keys = keyset->keyColumns;
  std::vector<SeekPosition> positions;
  int32_t items = context.orderBy ? context.orderBy->count : 0;
  if (context.orderingColumns > 0) items = std::min(items, context.orderingColumns);
  // Columns that are not keys are numbered after the keys. With keys k1 and k2 and ORDER BY name,
  // k2 DESC, the positions are name at reference 2, k2 descending at reference 1, then k1
  // ascending at reference 0. KS_SeekQueryBuild has to build its select list in this same layout.
  int nextOther = keys->count;
  for (int32_t i = 0; i < items; ++i) {
    const SqlOrderItem& item = VArray_Item<SqlOrderItem>(context.orderBy, i);
    int key = -1;
    for (int32_t k = 0; item.isKey && key < 0 && k < keys->count; ++k)
      if (VArray_Item<KeyColumn>(keys, k).orderByPosition == i + 1) key = k;
    if (key >= 0)
      positions.push_back({key_name(keyset, key), item.descending != 0, true, key});
    else
      positions.push_back({item.text ? item.text : "", item.descending != 0, false, nextOther++});
  }
  for (int32_t k = 0; k < keys->count; ++k)
    if (VArray_Item<KeyColumn>(keys, k).orderByPosition == 0)
      positions.push_back({key_name(keyset, k), false, true, k});
  return positions;
}

bool reference_null(const ScrSeekRequest& request, int column) {
  const Dataset* d = request.reference;
  return column < d->colCount && d->columns[column].indicators[request.row] == DATASET_NULL;
}

// Level `level` (1-based) of the seek condition: equal to the reference
// on the positions before it, beyond it on its own. Only the last level
// takes the reference row itself when the seek is inclusive (an earlier
// one would take rows before it). Empty when no row can follow there.
std::string seek_level(const CursorContext& context, const std::vector<SeekPosition>& positions,
                       const ScrSeekRequest& request, size_t level, std::vector<int>* markers) {
  const bool prior = request.direction == SCS_FETCH_PRIOR;
  std::string text;
  // For ORDER BY name with the key id, moving forward, level 1 gives name > ? and level 2 gives
  // name = ? AND id > ?. The marker columns are then 1, 1 and 0, since id is window column 0 and
  // name is column 1.
  for (size_t p = 0; p < level; ++p) {
    const SeekPosition& pos = positions[p];
    // Keys are taken as NOT NULL and skip the check; a NULL in another column cannot be compared
    // with = or < and needs its own wording.
    const int nullCase = !pos.key && reference_null(request, pos.reference)
                             ? SS_NullSeekCase(context.nullCollation, pos.descending, prior)
                             : 0;
    if (p + 1 < level) {
      if (nullCase != 0) {
        text += pos.column + " IS NULL AND ";
      } else {
        text += pos.column + " = ? AND ";
        markers->push_back(pos.reference);
      }
      continue;
    }
    if (nullCase == 1) return "";
    if (nullCase == 2) return text + pos.column + " IS NOT NULL";
    // Moving back through an ascending column asks for smaller values and through a descending one
    // for larger values; moving forward is the opposite.
    std::string op = pos.descending == prior ? ">" : "<";
    if (request.inclusive && level == positions.size()) op += "=";
    markers->push_back(pos.reference);
    // A comparison is never true for NULL, so rows with NULL that lie ahead must be named
    // explicitly. The brackets keep this OR inside the equalities that precede it.
    if (!pos.key && SS_NullsFollow(context.nullCollation, pos.descending, prior))
      return text + "(" + pos.column + " " + op + " ? OR " + pos.column + " IS NULL)";
    return text + pos.column + " " + op + " ?";
  }
  return text;
}

int analyse_text(SqlAnalysis* analysis, const std::string& text) {
  SCR_AnalysisClear(analysis);
  SCR_AnalysisInit(analysis);
  return SCR_AnalyseSQL(analysis, text.c_str(), 1, 0);
}

}  // namespace

int SS_NullSeekCase(int16_t collation, bool descending, bool prior) {
  // Here high means that NULLs stand first in forward order, so every non-NULL value follows them
  // (2). Otherwise they stand last and nothing follows (1). Reading backwards swaps the two, which
  // 3 - base does.
  const bool high = (collation == 0 && descending) || (collation == 1 && !descending) || collation == 2;
  const int base = high ? 2 : 1;
  return prior ? 3 - base : base;
}

bool SS_NullsFollow(int16_t collation, bool descending, bool prior) {
  // True when the values grow in the direction of travel: ascending forwards or descending
  // backwards. NULLs that sort high then lie ahead, and NULLs that sort low lie behind.
  const bool r = !descending != prior;
  switch (collation) {
    case 0: return r;
    case 1: return !r;
    case 2: return prior;
    default: return !prior;
  }
}

int KS_SeekQueryBuild(const CursorContext* context, const ScrSeekRequest& request, std::string* text,
                      std::vector<int>* markers) {
  if (!context || !key_columns(context->keyset) || !context->statementText) return DRVERR_GENERAL;
  markers->clear();
  const std::vector<SeekPosition> positions = seek_positions(*context);
  ScrScopedAnalysis a;
  if (int rc = analyse_text(&a.a, context->statementText); rc != DRV_OK) return rc;
  if (int rc = SCR_KeyOrderByBuild(&a.a, context); rc != DRV_OK) return rc;
  std::string list;
  for (int32_t k = 0; k < context->keyset->keyColumns->count; ++k) list += (k ? ", " : "") + key_name(context->keyset, k);
  for (const SeekPosition& pos : positions)
    if (!pos.key) list += ", " + pos.column;
  // Copied out because analyse_text clears the analysis that holds derivedText before it reads the
  // new text.
  const std::string ordered = a.a.derivedText;
  if (int rc = analyse_text(&a.a, ordered); rc != DRV_OK) return rc;
  if (int rc = SCR_SelectListMark(&a.a); rc != DRV_OK) return rc;
  if (int rc = splice(&a.a, list); rc != DRV_OK) return rc;
  const bool seeking = request.reference &&
                       (request.direction == SCS_FETCH_NEXT || request.direction == SCS_FETCH_PRIOR);
  if (seeking) {
    std::string condition;
    // The levels are joined with OR, so a row qualifies if it passes the reference at the first
    // position where the two differ.
    for (size_t level = 1; level <= positions.size(); ++level) {
      const std::string one = seek_level(*context, positions, request, level, markers);
      if (!one.empty()) condition += (condition.empty() ? "" : " OR ") + one;
    }
    if (condition.empty()) {
      text->clear();
      markers->clear();
      return DRV_OK;
    }
    condition = "( " + condition + " )";
    const std::string derived = a.a.derivedText;
    if (int rc = analyse_text(&a.a, derived); rc != DRV_OK) return rc;
    if (int rc = SCR_WhereMark(&a.a); rc != DRV_OK) return rc;
    if (int rc = splice(&a.a, (a.a.flags & SQLF_WHERE) ? condition : " WHERE " + condition); rc != DRV_OK)
      return rc;
  }
  *text = a.a.derivedText;
  // The reversed order puts the rows nearest the reference, or nearest the end for LAST, at the
  // front of the window. The caller therefore receives them back to front.
  if (request.direction == SCS_FETCH_PRIOR || request.direction == SCS_FETCH_LAST) {
    if (int rc = analyse_text(&a.a, *text); rc != DRV_OK) return rc;
    if (int rc = SCR_OrderByReverse(&a.a); rc != DRV_OK) return rc;
    *text = tree_Text(a.a.root);
  }
  return DRV_OK;
}
