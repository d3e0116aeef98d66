/*
 * Runs a keyset-driven cursor in two stages on the cursor's own statement: KS_GetKeySet_KSD
 * executes a query for the keys alone and stores them all, then prepares a re-select that reads
 * full rows by key. Each later fetch takes a range of stored keys, runs the re-select in batches
 * and puts the rows back in key order, marking a key without a row as deleted. A flag on the
 * context records that the statement no longer holds its own text, and KS_RestoreStatement uses it
 * to prepare that text again. KS_ForwardFetch walks the same keys for plain forward reading.
 */
#include "scrs/keyset_cursor.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "odbc/error_table.h"
#include "scrs/cursor_context.h"
#include "scrs/dataset_rows.h"
#include "scrs/key_columns.h"
#include "scrs/key_sql.h"
#include "scrs/sql_analyser.h"
#include "scrs/static_cursor.h"
#include "util/log.h"

namespace {

constexpr const char* kModule = "sc_ks";

using Analysis = ScrScopedAnalysis;

int analyse(SqlAnalysis* a, const std::string& text) {
  int rc = SCR_AnalyseSQL(a, text.c_str(), 1, 0);
  if (rc != DRV_OK) {
    util_log(7, kModule, __LINE__, "SCR_AnalyseSQL failed: %s", text.c_str());
    util_log(7, kModule, __LINE__, "%s", a->errorMessage ? a->errorMessage : "");
  }
  return rc;
}

// The statement's text sorted by its own ORDER BY and then the keys.
int ordered_text(CursorContext* context, std::string* text) {
  // Ending the sort with the keys gives rows with equal sort values a fixed order, which
  // place_rows relies on when it pairs two separate queries row by row.
  Analysis a;
  if (int rc = analyse(&a.a, context->statementText); rc != DRV_OK) return rc;
  if (int rc = SCR_KeyOrderByBuild(&a.a, context); rc != DRV_OK) return rc;
  *text = a.a.derivedText;
  return DRV_OK;
}

// The ordered text with its select list replaced by the keys, and the key
// condition for `groups` keys when groups > 0.
int key_text(CursorContext* context, const std::string& ordered, bool keysOnly, int32_t groups,
             std::string* text) {
  std::string current = ordered;
  if (keysOnly) {
    // Each rewrite gets a fresh analysis, since the builders leave their result as text and not in
    // the tree.
    Analysis a;
    if (int rc = analyse(&a.a, current); rc != DRV_OK) return rc;
    if (int rc = SCR_SelectListToColumns(&a.a, context->keyset); rc != DRV_OK) return rc;
    current = a.a.derivedText;
  }
  if (groups > 0) {
    Analysis a;
    if (int rc = analyse(&a.a, current); rc != DRV_OK) return rc;
    if (int rc = SCR_KeyWhereBuild(&a.a, context->keyset, groups); rc != DRV_OK) return rc;
    current = a.a.derivedText;
  }
  *text = current;
  return DRV_OK;
}

int32_t key_column_count(const CursorContext& context) {
  return context.keyset && context.keyset->keyColumns ? context.keyset->keyColumns->count : 0;
}

// Rows per re-select statement for the state's rowset size.
int groups_for(const CursorContext& context, int32_t* groups) {
  // The number follows the rowset size and not the rows of one fetch, so a short fetch near the
  // end can use the statement already prepared. With a limit of 100 and 2 key columns, a rowset of
  // 10 gives 10 groups and a rowset of 80 gives 50.
  ScrBatchPlan plan{};
  int rc = scs_p_BatchPlan(context.parameterLimit, context.keptBindingCount,
                           key_column_count(context),
                           std::max<int64_t>(context.state.rowsetSize, 1), &plan);
  if (rc != DRV_OK) {
    util_log(3, kModule, __LINE__, "no key fits the parameter limit %d", context.parameterLimit);
    return rc;
  }
  *groups = plan.rowsPerStatement;
  return DRV_OK;
}

// The parameter row of one statement: `groups` keys from row `first` of
// `keys` (the last of `rows` repeated to fill the groups), then the
// statement's own parameters.
int param_row(const CursorContext& context, Dataset* keys, int32_t first, int32_t rows,
              int32_t groups, Dataset** out) {
  Dataset* row = nullptr;
  int rc = KS_ParamRowStart(context, &row);
  // Each key goes to the front of the row, so counting down leaves group 0 first and the
  // statement's own parameters last. This matches SCR_KeyWhereBuild, which puts the key condition
  // ahead of the statement's own.
  for (int32_t g = groups - 1; rc == DRV_OK && g >= 0; --g)
    rc = KS_ParamRowPrepend(&row, keys, first + std::min(g, rows - 1), -1);
  *out = row;
  return rc;
}

// Runs a prepared key statement on `handle` for each group of keys and
// appends what it returns to `out`.
int run_batches(CursorContext* context, const DriverOps& ops, BackendHandle handle,
                Dataset* keys, int32_t rows, int32_t groups, Dataset* out) {
  // The prepared text has a fixed number of markers, so a short last batch is filled up. With 25
  // rows and 10 groups the batches are 10, 10 and 5, and in the last one row 24 (0-based) serves
  // groups 4 to 9.
  for (int32_t first = 0; first < rows; first += groups) {
    const int32_t batch = std::min(groups, rows - first);
    Dataset* params = nullptr;
    if (int rc = param_row(*context, keys, first, batch, groups, &params); rc != DRV_OK) return rc;
    int rc = ops.DRV_SetParams(handle, params);  // the back end keeps the row
    // Only a refused row is still ours to delete; after success it must not be touched.
    if (rc != DRV_OK) {
      DatasetDelete(params);
      return rc;
    }
    if ((rc = ops.DRV_Execute(handle)) != DRV_OK) return rc;
    Dataset block{};
    rc = scs_FetchOwnRows(ops, handle, groups, &block);
    if (rc == DRV_OK) {
      // A key named twice to fill the groups brings its row twice.
      block.rowCount = std::min(block.rowCount, batch);
      // The first block is swapped in and brings the column layout with it; later blocks are
      // appended. This expects out to be empty when the run starts.
      rc = out->colCount == 0 ? (std::swap(*out, block), DRV_OK) : DatasetAppendRows(out, &block);
    }
    DatasetFree(&block);
    // The cursor is closed after a failed fetch too, so that the handle can be executed or
    // prepared again.
    ops.DRV_CloseCursor(handle);
    if (rc != DRV_OK) return rc;
  }
  return DRV_OK;
}

int prepare_refetch(CursorContext* context, const DriverOps& ops, int32_t groups) {
  std::string ordered, text;
  if (int rc = ordered_text(context, &ordered); rc != DRV_OK) return rc;
  if (int rc = key_text(context, ordered, false, groups, &text); rc != DRV_OK) return rc;
  if (KS_LocksByForUpdate(*context)) text += " FOR UPDATE";
  if (int rc = ops.DRV_Prepare(context->state.statement, text.c_str()); rc != DRV_OK) return rc;
  // Recorded only after the prepare succeeded, because KS_KeysRowsetFetch compares this number to
  // decide whether the statement can be reused.
  context->keyset->refetchGroups = groups;
  context->flags |= SCX_REFETCH_ON_OWN;
  return DRV_OK;
}

// The keys of the rows that came back, in their order, from auxiliary
// statement B.
int reselect_keys(CursorContext* context, const DriverOps& ops, Dataset* keys, int32_t rows,
                  int32_t groups, Dataset* out) {
  // The auxiliary statement is allocated on first need and kept in the context. The cursor's own
  // statement cannot be used here, as it must keep the prepared re-select.
  if (context->auxB == 0) {
    int rc = ops.DRV_AllocStmt(context->state.connection, &context->auxB);
    if (rc != DRV_OK) {
      context->auxB = 0;
      return rc;
    }
  }
  std::string ordered, text;
  if (int rc = ordered_text(context, &ordered); rc != DRV_OK) return rc;
  if (int rc = key_text(context, ordered, true, groups, &text); rc != DRV_OK) return rc;
  if (int rc = ops.DRV_Prepare(context->auxB, text.c_str()); rc != DRV_OK) return rc;
  return run_batches(context, ops, context->auxB, keys, rows, groups, out);
}

// Puts each fetched row at its key's place; a key whose row did not come
// back gets an empty row and the status "deleted".
int place_rows(CursorContext* context, const DriverOps& ops, uint16_t* statuses, Dataset* keys,
               int32_t rows, int32_t groups, Dataset* fetched) {
  // With a full count every key found its row and the rows are already in place, so the second
  // query is spared.
  if (fetched->rowCount >= rows) return DRV_OK;
  Dataset found{};
  int rc = reselect_keys(context, ops, keys, rows, groups, &found);
  Dataset* placed = nullptr;
  if (rc == DRV_OK && fetched->colCount > 0) {
    rc = DatasetCloneLayout(&placed, fetched, rows);
  } else if (rc == DRV_OK) {
    // Every row is gone: the empty rows take the described layout.
    placed = static_cast<Dataset*>(std::calloc(1, sizeof(Dataset)));
    rc = placed ? DatasetInitFromColDescs(context->describedColumns, context->describedCount, rows, placed)
                : DRVERR_MEMORY;
  }
  if (rc == DRV_OK) placed->rowCount = rows;  // every row in place, empty until copied
  // Entry next of found is the key of row next of fetched, as both queries share one order. For
  // keys 10, 20, 30 with 20 gone, found holds 10 and 30: 10 matches, 20 differs from 30 and is
  // marked deleted without moving next, then 30 matches.
  int32_t next = 0;
  for (int32_t i = 0; rc == DRV_OK && i < rows; ++i) {
    bool equal = false;
    if (next < found.rowCount && next < fetched->rowCount &&
        DatasetRowsEqual(keys, i, &found, next, &equal) == DRV_OK && equal) {
      rc = DatasetCopyRow(placed, fetched, i, next++, true);
    } else {
      statuses[i] = ROW_DELETED;
    }
  }
  DatasetFree(&found);
  if (rc == DRV_OK) {
    DatasetFree(fetched);
    // After the swap placed holds the emptied dataset, so the delete below is right both on
    // success and on failure.
    std::swap(*fetched, *placed);
  }
  DatasetDelete(placed);
  return rc;
}

}  // namespace

int KS_ParamRowStart(const CursorContext& context, Dataset** row) {
  *row = nullptr;
  // No parameters is a success with a null row; callers then bind nothing or start the row with
  // the first key.
  if (!(context.flags & SCX_HAS_PARAMS) || !context.keptParams) return DRV_OK;
  return DatasetCopy(row, context.keptParams) == DRV_OK ? DRV_OK : DRVERR_MEMORY;
}

int KS_ParamRowPrepend(Dataset** row, const Dataset* source, int32_t sourceRow, int column) {
  Dataset* one = nullptr;
  int rc = DatasetCloneLayout(&one, source, 1);
  if (rc == DRV_OK) rc = DatasetCopyRow(one, const_cast<Dataset*>(source), 0, sourceRow, false);
  if (rc == DRV_OK) one->rowCount = 1;
  // A column of -1 keeps the whole source row. Otherwise the rest is deleted from the end, so the
  // numbers still to be visited do not shift.
  for (int c = one && column >= 0 ? one->colCount - 1 : -1; rc == DRV_OK && c >= 0; --c)
    if (c != column) rc = DatasetDeleteColumn(one, c);
  // The merge puts the columns of one ahead of those already in the row, which is what makes this
  // a prepend.
  if (rc == DRV_OK && *row) rc = DatasetMergeColumns(*row, one);
  // A failure also frees the row built so far and sets it to null, so the caller has nothing to
  // clean up. Whatever the cause, the code returned is the memory error.
  if (rc != DRV_OK) {
    DatasetDelete(one);
    DatasetDelete(*row);
    *row = nullptr;
    return DRVERR_MEMORY;
  }
  if (*row) {
    DatasetDelete(one);
  } else {
    *row = one;
  }
  return DRV_OK;
}

bool KS_Serves(const CursorContext& context) {
  // A keyset size of 0 means in ODBC that the keyset covers the whole result. The key columns must
  // already have been chosen, or the answer is false.
  return context.state.cursorType == SCS_KEYSET_DRIVEN && context.state.keysetSize == 0 &&
         context.analysisType == SCA_SELECT && key_column_count(context) > 0;
}

int KS_GetKeySet_KSD(CursorContext* context, const DriverOps& ops) {
  ScrKeysetData* keyset = context->keyset;
  const BackendHandle handle = context->state.statement;
  KS_KeysReset(keyset);
  int32_t groups = 0;
  // Worked out before anything is prepared, so a key that cannot fit the parameter limit fails
  // without touching the statement.
  if (int rc = groups_for(*context, &groups); rc != DRV_OK) return rc;
  std::string ordered, keysQuery;
  if (int rc = ordered_text(context, &ordered); rc != DRV_OK) return rc;
  if (int rc = key_text(context, ordered, true, 0, &keysQuery); rc != DRV_OK) return rc;
  if (int rc = ops.DRV_Prepare(handle, keysQuery.c_str()); rc != DRV_OK) return rc;
  // Set as soon as the key query has replaced the statement's text, so that KS_RestoreStatement
  // also works after a failure further down.
  context->flags |= SCX_REFETCH_ON_OWN;
  Dataset* params = nullptr;
  if (int rc = KS_ParamRowStart(*context, &params); rc != DRV_OK) return rc;
  if (params)
    if (int rc = ops.DRV_SetParams(handle, params); rc != DRV_OK) {
      DatasetDelete(params);
      return rc;
    }
  if (int rc = ops.DRV_Execute(handle); rc != DRV_OK) return rc;
  int rc = SS_DataNew(&keyset->keyRows);
  // All keys are read before the cursor closes, because prepare_refetch then puts another text on
  // the same handle.
  if (rc == DRV_OK) rc = SS_GetRsltSet(keyset->keyRows, ops, handle, &keyset->keyCount);
  ops.DRV_CloseCursor(handle);
  if (rc != DRV_OK) {
    util_log(3, kModule, __LINE__, "KS_GetKeySet_KSD: Could not fill dataset cache");
    KS_KeysReset(keyset);
    return rc;
  }
  // At least one element is requested, so that a null pointer means lack of memory even for an
  // empty result. The zeroed entries equal SQL_ROW_SUCCESS.
  keyset->statuses = static_cast<uint16_t*>(
      std::calloc(static_cast<size_t>(std::max<int64_t>(keyset->keyCount, 1)), sizeof(uint16_t)));
  if (!keyset->statuses) {
    KS_KeysReset(keyset);
    return DRVERR_MEMORY;
  }
  context->state.rowCount = keyset->keyCount;
  return prepare_refetch(context, ops, groups);
}

int KS_RowsetFetch(CursorContext* context, const DriverOps& ops, int64_t first, int32_t rows,
                   Rowset* rowset) {
  ScrKeysetData* keyset = context->keyset;
  if (!keyset || !keyset->keyRows) return DRVERR_INVALID_CURSOR_STATE;
  Dataset keys{};
  int rc = SS_RowsetGet(keyset->keyRows, first - 1, rows, &keys);
  // The caller has to keep the range within keyCount; a range reaching past the last key is an
  // error and is not shortened.
  if (rc == DRV_OK && keys.rowCount < rows) rc = DRVERR_GENERAL;
  // first counts from 1. The statuses are passed as a pointer into the keyset's own array, so a
  // row found deleted stays marked for later fetches.
  if (rc == DRV_OK) rc = KS_KeysRowsetFetch(context, ops, &keys, rows, keyset->statuses + (first - 1), rowset);
  DatasetFree(&keys);
  return rc;
}

int KS_KeysRowsetFetch(CursorContext* context, const DriverOps& ops, Dataset* keys, int32_t rows,
                       uint16_t* statuses, Rowset* rowset) {
  int32_t groups = 0;
  if (int rc = groups_for(*context, &groups); rc != DRV_OK) return rc;
  // A changed rowset size can change the number of key groups, and the prepared text then no
  // longer has the right number of markers.
  if (groups != context->keyset->refetchGroups)
    if (int rc = prepare_refetch(context, ops, groups); rc != DRV_OK) return rc;
  int rc = run_batches(context, ops, context->state.statement, keys, rows, groups, &rowset->data);
  if (rc != DRV_OK) return rc;
  // Without a status array there is nowhere to record single missing rows, so a differing count is
  // reported as a change of the whole block and no row is moved.
  if (!statuses) {
    if (rowset->data.rowCount != rows) return KS_ROWS_CHANGED;
    for (int32_t i = 0; i < rows && i < rowset->rowCount; ++i) rowset->statuses[i] = ROW_SUCCESS;
    return DRV_OK;
  }
  if ((rc = place_rows(context, ops, statuses, keys, rows, groups, &rowset->data)) != DRV_OK) return rc;
  for (int32_t i = 0; i < rows && i < rowset->rowCount; ++i) {
    // An error left from an earlier fetch is cleared in the caller's array as well, now that the
    // row has been read; a deleted status stays.
    if (statuses[i] == ROW_ERROR) statuses[i] = ROW_SUCCESS;
    rowset->statuses[i] = statuses[i];
  }
  return DRV_OK;
}

int KS_ForwardFetch(CursorContext* context, const DriverOps& ops, int32_t rows, Dataset* block) {
  ScrKeysetData* keyset = context->keyset;
  DatasetFree(block);
  if (!keyset || !keyset->keyRows) return DRVERR_INVALID_CURSOR_STATE;
  const int64_t first = std::max<int64_t>(keyset->forwardNext, 1);
  // With 25 keys, forwardNext 21 and 10 rows asked for, 5 remain. Past the last key the count is
  // 0, and the end is reported as success with an empty block.
  const auto count = static_cast<int32_t>(std::clamp<int64_t>(keyset->keyCount - first + 1, 0, rows));
  if (count == 0) return DRV_OK;
  Rowset* rowset = nullptr;
  if (int rc = RowsetAlloc(&rowset, count); rc != DRV_OK) return rc;
  int rc = KS_RowsetFetch(context, ops, first, count, rowset);
  if (rc == DRV_OK) {
    std::swap(*block, rowset->data);
    // The position moves only after a successful fetch, so a failed call can be repeated for the
    // same keys.
    keyset->forwardNext = first + count;
  }
  RowsetFree(&rowset);
  return rc;
}

int KS_RestoreStatement(CursorContext* context, const DriverOps& ops) {
  if (!(context->flags & SCX_REFETCH_ON_OWN)) return DRV_OK;
  context->flags &= ~SCX_REFETCH_ON_OWN;
  // Zero matches no group count, so the next fetch by key prepares the re-select again.
  if (context->keyset) context->keyset->refetchGroups = 0;
  return ops.DRV_Prepare(context->state.statement, context->statementText);
}

bool KS_KeysFit(const CursorContext& context) {
  ScrBatchPlan plan{};
  // Planning a single row succeeds exactly when one complete key fits beside the kept bindings. A
  // context without key columns gives false.
  return scs_p_BatchPlan(context.parameterLimit, context.keptBindingCount, key_column_count(context), 1,
                         &plan) == DRV_OK;
}

bool KS_LocksByForUpdate(const CursorContext& context) {
  return context.state.concurrency == SCS_LOCK && !context.nativeRowLocks;
}

int KS_PrepareLockingStatic(CursorContext* context, const DriverOps& ops) {
  if (context->state.cursorType != SCS_STATIC || !KS_LocksByForUpdate(*context) ||
      context->analysisType != SCA_SELECT)
    return DRV_OK;
  const std::string text = std::string(context->statementText) + " FOR UPDATE";
  if (int rc = ops.DRV_Prepare(context->state.statement, text.c_str()); rc != DRV_OK) return rc;
  // The handle now holds the locking text; the flag lets KS_RestoreStatement put the plain
  // statement back.
  context->flags |= SCX_REFETCH_ON_OWN;
  return DRV_OK;
}
