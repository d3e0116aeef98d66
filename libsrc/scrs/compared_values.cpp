/*
 * Rereads, through auxiliary statement B, the current values of a rowset's compared columns and
 * keeps them in the context, one row per rowset row. The statement's own text is rebuilt so that
 * it selects the compared columns followed by the key columns, restricted to a fixed number of
 * keys. It is prepared once and run batch by batch with key parameters. The collected rows are
 * then put back into rowset order by comparing their trailing key columns with each key row. The
 * other functions tell whether the cursor compares values and which columns take part.
 */
#include "scrs/compared_values.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "odbc/error_table.h"
#include "scrs/catalog_lookup.h"
#include "scrs/cursor_context.h"
#include "scrs/dataset_rows.h"
#include "scrs/key_columns.h"
#include "scrs/key_rows.h"
#include "scrs/key_sql.h"
#include "scrs/keyset_cursor.h"
#include "scrs/sql_analyser.h"
#include "util/log.h"

namespace {

constexpr const char* kModule = "sc_cv";
constexpr size_t kKeyValueMax = 8192;

using Analysis = ScrScopedAnalysis;

int analyse(SqlAnalysis* a, const std::string& text) {
  int rc = SCR_AnalyseSQL(a, text.c_str(), 1, 0);
  if (rc != DRV_OK) {
    util_log(7, kModule, __LINE__, "SCR_AnalyseSQL failed: %s", text.c_str());
    util_log(7, kModule, __LINE__, "%s", a->errorMessage ? a->errorMessage : "");
  }
  return rc;
}

// An empty column list is reported as null, so callers need a single test for "nothing to
// compare".
const VArray* compared_columns(const CursorContext& context) {
  return context.tableColumns && context.tableColumns->count > 0 ? context.tableColumns : nullptr;
}

// SELECT <compared columns>, <keys> FROM ... WHERE ( key condition for
// `groups` rows ) AND (the statement's condition): the keys let each row
// be matched with its rowset row whatever order the rows come in.
int compared_text(CursorContext* context, int32_t groups, std::string* text) {
  // Used without a null check, as are the key columns below: scs_ComparesValues must have held for
  // this context. The keys go last because the reader finds them by counting back from the last
  // column.
  const VArray* columns = compared_columns(*context);
  std::string list;
  for (int32_t c = 0; c < columns->count; ++c)
    list += (c ? ", " : "") +
            scs_QualifiedName(VArray_Item<ScrColumnEntry>(columns, c).column, context->tables->count);
  const VArray* keys = context->keyset->keyColumns;
  for (int32_t k = 0; k < keys->count; ++k)
    list += ", " + scs_QualifiedName(VArray_Item<KeyColumn>(keys, k), context->tables->count);
  // Two passes are needed: the first adds the key condition and yields a derived text, which is
  // analysed again so that its select list can be marked. The marker in the rebuilt text is then
  // replaced by the column list.
  Analysis where;
  if (int rc = analyse(&where.a, context->statementText); rc != DRV_OK) return rc;
  if (int rc = SCR_KeyWhereBuild(&where.a, context->keyset, groups); rc != DRV_OK) return rc;
  Analysis select;
  if (int rc = analyse(&select.a, where.a.derivedText); rc != DRV_OK) return rc;
  if (int rc = SCR_SelectListMark(&select.a); rc != DRV_OK) return rc;
  std::string rebuilt = tree_Text(select.a.root);
  const size_t marker = rebuilt.find(SCR_SPLICE_MARKER);
  if (marker == std::string::npos) return DRVERR_GENERAL;
  *text = rebuilt.replace(marker, std::strlen(SCR_SPLICE_MARKER), list);
  return DRV_OK;
}

// The parameters of one statement: the keys of rows first .. first +
// batch - 1 (the last repeated to fill the groups), then the statement's
// own parameters.
int batch_params(CursorContext* context, const ScsKeyPlan& plan, int64_t first, int32_t batch,
                 int32_t groups, Dataset** out) {
  Dataset* row = nullptr;
  int rc = KS_ParamRowStart(*context, &row);
  // Runs backwards because each key is put in front of the row built so far. With first 10, batch
  // 2 and groups 4 the indexes taken are 11, 11, 11, 10, so the finished row reads 10, 11, 11, 11
  // and then the statement's own parameters.
  for (int32_t g = groups - 1; rc == DRV_OK && g >= 0; --g) {
    Dataset* key = nullptr;
    rc = scs_p_KeyRow(context, plan, first + std::min(g, batch - 1), &key);
    if (rc == DRV_OK) rc = KS_ParamRowPrepend(&row, key, 0, -1);
    DatasetDelete(key);
  }
  if (rc != DRV_OK) {
    DatasetDelete(row);
    return rc;
  }
  *out = row;
  return DRV_OK;
}

// Compares length and bytes as DatasetGetValue delivers them; a cell that can't be read counts as
// different, so its row is not matched.
bool cells_equal(const Dataset& a, int32_t rowA, int colA, const Dataset& b, int32_t rowB, int colB) {
  std::vector<char> x(kKeyValueMax), y(kKeyValueMax);
  int64_t lx = static_cast<int64_t>(x.size()), ly = static_cast<int64_t>(y.size());
  if (DatasetGetValue(&a, rowA, colA, x.data(), &lx) != DRV_OK) return false;
  if (DatasetGetValue(&b, rowB, colB, y.data(), &ly) != DRV_OK) return false;
  return lx == ly && std::memcmp(x.data(), y.data(), static_cast<size_t>(lx)) == 0;
}

// The row of `found` whose trailing key columns hold the key row, or -1.
int32_t row_of_key(const Dataset& found, int keyStart, const Dataset& key) {
  for (int32_t j = 0; j < found.rowCount; ++j) {
    bool equal = true;
    for (int k = 0; equal && k < key.colCount; ++k) equal = cells_equal(found, j, keyStart + k, key, 0, k);
    if (equal) return j;
  }
  return -1;
}

}  // namespace

// Also the guard for the lookup below, which relies on a non-empty column list and non-empty key
// columns without testing them again.
bool scs_ComparesValues(const CursorContext& context) {
  return context.state.concurrency == SCS_VALUES && context.state.cursorType != SCS_FORWARD_ONLY &&
         context.analysisType == SCA_SELECT && scs_PositionedRefusal(context.statementKind) == DRV_OK &&
         compared_columns(context) && context.keyset && context.keyset->keyColumns &&
         context.keyset->keyColumns->count > 0;
}

const VArray* scs_ComparedColumns(const CursorContext& context) { return compared_columns(context); }

std::vector<std::string> scs_ComparedNames(const CursorContext& context) {
  std::vector<std::string> names;
  if (const VArray* columns = compared_columns(context))
    for (int32_t c = 0; c < columns->count; ++c)
      names.emplace_back(VArray_Item<ScrColumnEntry>(columns, c).column.names[KEY_COLUMN]);
  return names;
}

int scs_p_GetOptConcColVals(CursorContext* context, const DriverOps& ops, int32_t rows) {
  // The old values go first, so every early return, refusal or failure leaves the context without
  // values rather than with those of an earlier rowset.
  DatasetDelete(context->comparedValues);
  context->comparedValues = nullptr;
  if (!scs_ComparesValues(*context) || rows <= 0) return DRV_OK;
  ScsKeyPlan plan;
  if (int rc = scs_p_KeyPlan(*context, &plan); rc != DRV_OK) return rc;
  ScrBatchPlan batches{};
  if (int rc = scs_p_BatchPlan(context->parameterLimit, context->keptBindingCount,
                               static_cast<int32_t>(plan.names.size()), rows, &batches);
      rc != DRV_OK)
    return rc;
  // The prepared text has this many key conditions for each run. With 10 of them and 25 rows the
  // loop starts at 0, 10 and 20, and the last batch of 5 keys is padded to 10.
  const int32_t groups = batches.rowsPerStatement;
  std::string text;
  if (int rc = compared_text(context, groups, &text); rc != DRV_OK) return rc;
  // The handle stays in the context and is reused for later rowsets; it is put back to 0 on
  // failure so that the next call allocates again.
  if (context->auxB == 0 && ops.DRV_AllocStmt(context->state.connection, &context->auxB) != DRV_OK) {
    context->auxB = 0;
    return DRVERR_GENERAL;
  }
  if (int rc = ops.DRV_Prepare(context->auxB, text.c_str()); rc != DRV_OK) return rc;
  // The state counts rows from 1, key rows are indexed from 0; an unset first row (0) also gives
  // index 0.
  const int64_t firstIndex = std::max<int64_t>(context->state.firstRow, 1) - 1;
  Dataset found{};
  int rc = DRV_OK;
  for (int32_t first = 0; rc == DRV_OK && first < rows; first += groups) {
    Dataset* params = nullptr;
    rc = batch_params(context, plan, firstIndex + first, std::min(groups, rows - first), groups, &params);
    // The parameter row is freed here just when the back end refuses it; after a success this
    // function no longer owns it.
    if (rc == DRV_OK && (rc = ops.DRV_SetParams(context->auxB, params)) != DRV_OK) DatasetDelete(params);
    if (rc == DRV_OK) rc = ops.DRV_Execute(context->auxB);
    Dataset block{};
    if (rc == DRV_OK) rc = scs_FetchOwnRows(ops, context->auxB, groups, &block);
    // The first block with columns becomes the collection by a swap, which leaves an empty dataset
    // in its place for the DatasetFree below; later blocks are appended.
    if (rc == DRV_OK && block.colCount > 0)
      rc = found.colCount == 0 ? (std::swap(found, block), DRV_OK) : DatasetAppendRows(&found, &block);
    DatasetFree(&block);
    ops.DRV_CloseCursor(context->auxB);
  }
  // Each rowset row takes the values of its key's row; a row not found
  // again is marked missing.
  Dataset* values = nullptr;
  if (rc == DRV_OK && found.colCount > 0) rc = DatasetCloneLayout(&values, &found, rows);
  if (rc == DRV_OK && values) {
    values->rowCount = rows;
    // With 5 compared columns and 2 keys the result has 7 columns and the keys start at 5. The
    // copied rows keep these key columns behind the compared ones.
    const int keyStart = found.colCount - static_cast<int>(plan.names.size());
    for (int32_t i = 0; rc == DRV_OK && i < rows; ++i) {
      Dataset* key = nullptr;
      rc = scs_p_KeyRow(context, plan, firstIndex + i, &key);
      const int32_t j = rc == DRV_OK ? row_of_key(found, keyStart, *key) : -1;
      DatasetDelete(key);
      if (rc != DRV_OK) break;
      if (j >= 0) rc = DatasetCopyRow(values, &found, i, j, false);
      else values->columns[0].indicators[i] = SCS_COMPARED_MISSING;
    }
  }
  DatasetFree(&found);
  if (rc != DRV_OK) {
    DatasetDelete(values);
    return rc;
  }
  context->comparedValues = values;  // null: no row was found again
  return DRV_OK;
}
