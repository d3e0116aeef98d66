#include "scrs/positioned.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drv_dvz/dae.h"
#include "drv_dvz/dvz_messages.h"
#include "odbc/error_table.h"
#include "scrs/compared_values.h"
#include "scrs/cursor_context.h"
#include "scrs/dataset_rows.h"
#include "scrs/dynamic_cursor.h"
#include "scrs/identifiers.h"
#include "scrs/key_columns.h"
#include "scrs/keyset_cursor.h"
#include "scrs/row_versions.h"
#include "scrs/sql_analyser.h"
#include "scrs/static_cursor.h"
#include "scrs/varray.h"
#include "scrs/wrap.h"
#include "util/log.h"

namespace {

constexpr const char* kModule = "sc_pos";
constexpr int kNotCapable = 43;          // S1C00
constexpr int kInvalidArgument = 21;     // S1009
constexpr int kInvalidCursorState = 64;  // 24000
constexpr int kNoRowsChanged = 91;       // 01S03
constexpr int kSomeRowsChanged = 92;     // 01S04
constexpr int kFewerRowsAdded = 81;      // 01S01
constexpr OptionId kRowsAffected = 0x32010000;
constexpr int32_t kPosition = 0, kRefresh = 1, kUpdate = 2, kDelete = 3, kAdd = 4;
constexpr int64_t kAllRows = -2;

const DriverOps& ops(const CursorContext& context) { return *context.state.operations->ops; }

void drop_setpos_data(CursorContext* context) {
  DatasetDelete(context->setPosValues);
  context->setPosValues = nullptr;
  std::free(context->setPosColumns);
  context->setPosColumns = nullptr;
}

std::string quoted(const CursorContext& context, const char* name) {
  if (!context.quoteChar) return name;
  std::string text(1, context.quoteChar);
  for (const char* p = name; *p; ++p) {
    text += *p;
    if (*p == context.quoteChar) text += *p;  // an embedded quote is doubled
  }
  return text + context.quoteChar;
}

// The table the statement changes: the first table of the FROM list.
std::string table_text(const CursorContext& context) {
  const auto& table = VArray_Item<SqlTableRef>(context.tables, 0);
  std::string text;
  if (table.owner && *table.owner) text = std::string(table.owner) + ".";
  return text + (table.name ? table.name : "");
}

bool is_static(const CursorContext& context) { return context.state.cursorType == SCS_STATIC; }


std::string key_conditions(const ScsKeyPlan& plan) {
  std::string text;
  for (size_t k = 0; k < plan.names.size(); ++k) {
    if (k) text += " AND ";
    text += plan.names[k] + " = ?";
  }
  return text;
}

// The column numbers a positioned UPDATE or INSERT writes (the list ends
// at the first number below 1), but those a row leaves alone (`leftOut`,
// one flag per listed column).
std::vector<int> chosen_columns(const CursorContext& context, const std::vector<bool>* leftOut = nullptr) {
  std::vector<int> chosen;
  size_t i = 0;
  for (const int16_t* c = context.setPosColumns; c && *c >= 1; ++c, ++i)
    if (*c <= context.describedCount && !(leftOut && i < leftOut->size() && (*leftOut)[i])) chosen.push_back(*c);
  return chosen;
}

// The columns of a values row the application left alone in that row.
std::vector<bool> cells_left_out(const Dataset* values, int32_t row) {
  std::vector<bool> out;
  for (int c = 0; values && row < values->rowCount && c < values->colCount; ++c)
    out.push_back(values->columns[c].indicators[row] == DATASET_CELL_IGNORED);
  return out;
}

// Row `row` of the values dataset as a dataset of its own.
int values_row(const Dataset* values, int32_t row, Dataset** out) {
  Dataset* one = nullptr;
  int rc = DatasetCloneLayout(&one, values, 1);
  if (rc == DRV_OK) rc = DatasetCopyRow(one, const_cast<Dataset*>(values), 0, row, false);
  if (rc == DRV_OK) one->rowCount = 1;
  if (rc != DRV_OK) {
    DatasetDelete(one);
    return rc;
  }
  *out = one;
  return DRV_OK;
}

// A row left alone: marked so, or every column of it left out.
bool row_ignored(const Dataset* values, int32_t row) {
  if (!values || values->colCount == 0 || row >= values->rowCount) return false;
  if (values->columns[0].indicators[row] == DATASET_ROW_IGNORED) return true;
  const std::vector<bool> leftOut = cells_left_out(values, row);
  return std::all_of(leftOut.begin(), leftOut.end(), [](bool out) { return out; });
}

// Row `row` of `values` as a dataset of its own, without the columns
// `dropped(c)` names.
template <class Dropped>
int row_without(const Dataset* values, int32_t row, Dropped dropped, Dataset** out) {
  if (int rc = values_row(values, row, out); rc != DRV_OK) return rc;
  for (int c = (*out)->colCount - 1; c >= 0; --c)
    if (dropped(static_cast<size_t>(c)))
      if (int rc = DatasetDeleteColumn(*out, c); rc != DRV_OK) {
        DatasetDelete(*out);
        *out = nullptr;
        return rc;
      }
  return DRV_OK;
}

// Row `row` of the values dataset without the columns it leaves alone.
int written_values(const Dataset* values, int32_t row, const std::vector<bool>& leftOut, Dataset** out) {
  return row_without(values, row, [&](size_t c) { return c < leftOut.size() && leftOut[c]; }, out);
}

// The application value type a generated statement's parameter is bound
// with, by its SQL type.
int32_t bound_c_type(int32_t sqlType) {
  switch (sqlType) {
    case 4: case 5: case 7: case 9: case 10: case 11: case 91: case 92: case 93: case -7: case -6:
      return sqlType;
    case 6: case 8: return 8;
    case -10: case -9: case -8: return -8;
    case -4: case -3: case -2: return -2;
    default: return 1;
  }
}

ParamBindInfo input_record(int32_t sqlType, int32_t size, int32_t digits) {
  return ParamBindInfo{sqlType, bound_c_type(sqlType), size, static_cast<int16_t>(digits), 1};
}

// The binding records of a generated statement's parameters, in their
// order: the written columns (UPDATE, INSERT), the key columns (twice for
// the row lock), then the compared columns whose value is not NULL.
// Empty when the back end takes none.
std::vector<ParamBindInfo> binding_records(const CursorContext& context, ScsPositioned kind,
                                           const std::vector<bool>* nulls,
                                           const std::vector<bool>* leftOut = nullptr) {
  std::vector<ParamBindInfo> records;
  if (!context.bindingRequired) return records;
  if (kind == ScsPositioned::Update || kind == ScsPositioned::Insert)
    for (int n : chosen_columns(context, leftOut)) {
      const ColumnDesc& d = context.describedColumns[n - 1];
      records.push_back(input_record(d.sqlType, d.precision, d.scale));
    }
  if (kind == ScsPositioned::Insert) return records;
  const VArray* keys = context.keyset ? context.keyset->keyColumns : nullptr;
  for (int pass = 0; keys && pass < (kind == ScsPositioned::RowLock ? 2 : 1); ++pass)
    for (int32_t k = 0; k < keys->count; ++k) {
      const KeyColumn& key = VArray_Item<KeyColumn>(keys, k);
      records.push_back(input_record(key.sqlType, key.columnSize, key.decimalDigits));
    }
  const VArray* compared = nulls ? scs_ComparedColumns(context) : nullptr;
  for (int32_t c = 0; compared && c < compared->count; ++c) {
    if (static_cast<size_t>(c) < nulls->size() && (*nulls)[static_cast<size_t>(c)]) continue;
    const KeyColumn& column = VArray_Item<ScrColumnEntry>(compared, c).column;
    records.push_back(input_record(column.sqlType, column.columnSize, column.decimalDigits));
  }
  return records;
}

// Sends one row's parameters (and their binding records, when the back end
// takes them) to auxiliary statement A and runs it; for a DELETE or UPDATE
// the row must have been found.
int run_row(CursorContext* context, Dataset* params, bool mustAffect, const std::vector<ParamBindInfo>& records) {
  const BackendHandle aux = context->auxA;
  int rc = ops(*context).DRV_SetParams(aux, params);  // the back end keeps the row
  if (rc != DRV_OK) {
    DatasetDelete(params);
    return rc;
  }
  if (!records.empty() &&
      (rc = ops(*context).DRV_BindParams(aux, static_cast<int32_t>(records.size()), records.data())) != DRV_OK)
    return rc;
  if ((rc = ops(*context).DRV_Execute(aux)) != DRV_OK) return rc;
  if (!mustAffect) return DRV_OK;
  int32_t rows = 0;
  int16_t length = 0;
  rc = ops(*context).DRV_GetInfo(aux, kRowsAffected, &rows, sizeof rows, &length);
  if (rc != DRV_OK) return rc;
  return rows > 0 ? DRV_OK : kNoRowsChanged;
}

// The rows a positioned statement concerns: keyset indexes (0-based) and
// their places in the returned status array.
struct RowRange {
  int64_t firstIndex = 0;
  int32_t count = 0;
  int32_t statusCount = 1;
  bool all = false;
};

RowRange rows_concerned(const CursorContext& context, int64_t row) {
  const CursorState& s = context.state;
  RowRange range;
  const int64_t first = std::max<int64_t>(s.firstRow, 1);
  const int64_t rowsetSize = std::max<int64_t>(
      context.setPosValues ? context.setPosValues->rowCount : s.rowsetSize, 1);
  // Without a row count (a dynamic cursor) the rowset bounds the rows: a
  // single row's values dataset holds that one row only.
  const int64_t known = s.rowCount >= 0 ? s.rowCount : first - 1 + std::max<int64_t>(rowsetSize, s.rowsetSize);
  if (row == kAllRows) {
    range.all = true;
    range.firstIndex = first - 1;
    range.count = static_cast<int32_t>(std::clamp<int64_t>(known - first + 1, 0, rowsetSize));
    range.statusCount = static_cast<int32_t>(rowsetSize);
  } else {
    range.firstIndex = first - 1 + row - 1;
    range.count = range.firstIndex < known ? 1 : 0;
  }
  return range;
}

int new_statuses(int32_t count, uint16_t** statuses, int32_t* statusCount) {
  *statuses = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * std::max(count, 1)));
  if (!*statuses) return DRVERR_MEMORY;
  std::fill(*statuses, *statuses + count, ROW_NOROW);
  *statusCount = count;
  return DRV_OK;
}

// Where the cursor keeps a row's status: the keyset (keyset-driven), none
// for a static cursor (the caller's rowset keeps it).
uint16_t* kept_status(CursorContext* context, int64_t index) {
  ScrKeysetData* keyset = context->keyset;
  if (is_static(*context) || !keyset || !keyset->statuses || index >= keyset->keyCount) return nullptr;
  return &keyset->statuses[index];
}

// Under values concurrency: the compared values of rowset row `place`,
// and which of them are NULL; false when the row was not found again at
// the fetch.
bool compared_row(const CursorContext& context, int64_t place, std::vector<bool>* nulls) {
  const Dataset* values = context.comparedValues;
  const size_t count = scs_ComparedNames(context).size();
  if (!values || place < 0 || place >= values->rowCount || values->colCount < count) return false;
  const auto row = static_cast<int32_t>(place);
  if (values->columns[0].indicators[row] == SCS_COMPARED_MISSING) return false;
  nulls->assign(count, false);
  for (size_t c = 0; c < count; ++c) (*nulls)[c] = values->columns[c].indicators[row] == DATASET_NULL;
  return true;
}

// The text with one comparison per compared column: IS NULL for a NULL
// value, else a parameter.
std::string compared_text(const CursorContext& context, const std::string& base, const std::vector<bool>& nulls) {
  std::string text = base;
  const std::vector<std::string> names = scs_ComparedNames(context);
  for (size_t c = 0; c < names.size(); ++c) text += " AND " + names[c] + (nulls[c] ? " IS NULL" : " = ?");
  return text;
}

// The non-NULL compared values of rowset row `place` after `params`.
int append_compared(const CursorContext& context, int64_t place, const std::vector<bool>& nulls, Dataset** params) {
  Dataset* compared = nullptr;
  int rc = row_without(context.comparedValues, static_cast<int32_t>(place),
                       [&](size_t c) { return c >= nulls.size() || nulls[c]; }, &compared);
  if (rc == DRV_OK && compared->colCount > 0) {
    rc = DatasetMergeColumns(compared, *params);  // params' columns first
    if (rc == DRV_OK) std::swap(compared, *params);
  }
  DatasetDelete(compared);
  return rc;
}

// What follows an UPDATE that changed rows (defined below).
void after_own_update(CursorContext* context, const std::vector<ScsRowTarget>& targets, uint16_t* statuses);

}  // namespace

int scs_p_RunPositioned(BackendStatement* statement, bool update, const std::vector<ScsRowTarget>& targets,
                        uint16_t* statuses, int64_t* changed) {
  CursorContext* context = statement->cursor;
  *changed = 0;
  if (context->state.concurrency == SCS_READ_ONLY) return kInvalidArgument;
  if (update && (!context->setPosValues || chosen_columns(*context).empty())) return kInvalidArgument;
  ScsKeyPlan plan;
  if (int rc = scs_p_KeyPlan(*context, &plan); rc != DRV_OK) return rc;
  const ScsPositioned kind = update ? ScsPositioned::Update : ScsPositioned::Delete;
  std::string base;
  if (int rc = scs_p_PositionedText(*context, kind, &base); rc != DRV_OK) return rc;
  if (int rc = scs_AuxReady(context); rc != DRV_OK) return rc;
  const bool compares = scs_ComparesValues(*context);
  DvzDiagList* auxList = DVZ_ListOf(context->auxA);
  if (auxList) auxList->keep = 1;  // every row's diagnostics stay
  int rc = DRV_OK;
  // The text (and its binding records) is prepared again when a row's
  // pattern of NULL compared values or of columns it leaves alone differs
  // from the last one's.
  std::vector<bool> prepared, nulls, preparedLeftOut, leftOut;
  std::vector<ParamBindInfo> records;
  bool anyPrepared = false;
  for (size_t i = 0; rc == DRV_OK && i < targets.size(); ++i) {
    const ScsRowTarget& t = targets[i];
    uint16_t* kept = kept_status(context, t.index);
    uint16_t status = kept ? *kept : ROW_SUCCESS;
    if (!row_ignored(context->setPosValues, t.valuesRow)) {
      bool ok = false;
      if (update) leftOut = cells_left_out(context->setPosValues, t.valuesRow);
      if (!compares || compared_row(*context, t.place, &nulls)) {
        if (!anyPrepared || nulls != prepared || leftOut != preparedLeftOut) {
          std::string text;
          rc = scs_p_PositionedText(*context, kind, &text, &leftOut);
          if (rc == DRV_OK && compares) text = compared_text(*context, text, nulls);
          if (rc == DRV_OK) rc = ops(*context).DRV_Prepare(context->auxA, text.c_str());
          if (rc != DRV_OK) break;
          prepared = nulls;
          preparedLeftOut = leftOut;
          records = binding_records(*context, kind, compares ? &nulls : nullptr, &leftOut);
          anyPrepared = true;
        }
        Dataset* params = nullptr;
        rc = scs_p_KeyRow(context, plan, t.index, &params);
        Dataset* values = nullptr;
        if (rc == DRV_OK && update) rc = written_values(context->setPosValues, t.valuesRow, leftOut, &values);
        if (rc == DRV_OK && values) rc = DatasetMergeColumns(params, values);  // values first
        DatasetDelete(values);
        if (rc == DRV_OK && compares) rc = append_compared(*context, t.place, nulls, &params);
        if (rc != DRV_OK) {
          DatasetDelete(params);
          break;
        }
        ok = run_row(context, params, true, records) == DRV_OK;
      }
      status = ok ? (update ? ROW_UPDATED : ROW_DELETED) : ROW_ERROR;
      if (ok) ++*changed;
      if (kept) *kept = status;
    }
    statuses[i] = status;
  }
  scs_TakeAuxDiagnostics(statement);
  context->rowsAffected = *changed;
  if (rc == DRV_OK && update && *changed > 0) after_own_update(context, targets, statuses);
  return rc;
}

namespace {

// DELETE or UPDATE of the rows concerned, row by row; a failed row reports
// SQL_ROW_ERROR and the next one runs. Under values concurrency the text
// compares every compared column and is prepared again whenever the
// pattern of NULL values changes.
int delete_or_update(BackendStatement* statement, bool update, int64_t row, uint16_t** statuses,
                     int32_t* statusCount) {
  CursorContext* context = statement->cursor;
  const RowRange range = rows_concerned(*context, row);
  std::vector<ScsRowTarget> targets;
  for (int32_t i = 0; i < range.count; ++i)
    targets.push_back({range.firstIndex + i, range.all ? i : row - 1, i});
  if (int rc = new_statuses(range.statusCount, statuses, statusCount); rc != DRV_OK) return rc;
  std::vector<uint16_t> done(targets.size(), ROW_NOROW);
  int64_t changed = 0;
  int rc = scs_p_RunPositioned(statement, update, targets, done.data(), &changed);
  std::copy(done.begin(), done.end(), *statuses);
  if (rc != DRV_OK) return rc;
  // Rows the application left alone, and those beyond the last row of a
  // short rowset, were not asked for: only a row asked for and not
  // changed makes the warning.
  int64_t asked = 0;
  for (const ScsRowTarget& t : targets) asked += row_ignored(context->setPosValues, t.valuesRow) ? 0 : 1;
  if (changed == 0 && asked > 0) return kNoRowsChanged;
  if (range.all && changed < asked) return kSomeRowsChanged;
  return DRV_OK;
}

// INSERT of the values rows (one for a single row, every row for -2).
int insert_rows(BackendStatement* statement, int64_t row, uint16_t** statuses, int32_t* statusCount) {
  CursorContext* context = statement->cursor;
  if (context->state.concurrency == SCS_READ_ONLY) return kInvalidArgument;
  const Dataset* values = context->setPosValues;
  if (!values || chosen_columns(*context).empty()) return kInvalidArgument;
  std::string text;
  if (int rc = scs_p_PositionedText(*context, ScsPositioned::Insert, &text); rc != DRV_OK) return rc;
  if (int rc = scs_AuxReady(context); rc != DRV_OK) return rc;
  const int32_t rows = row == kAllRows ? values->rowCount : std::min(values->rowCount, 1);
  if (int rc = new_statuses(row == kAllRows ? rows : 1, statuses, statusCount); rc != DRV_OK) return rc;
  DvzDiagList* auxList = DVZ_ListOf(context->auxA);
  if (auxList) auxList->keep = 1;
  int64_t asked = 0, added = 0;
  int rc = DRV_OK;
  // A column a row leaves alone is not named in its INSERT (it takes the
  // column's default); the text and its binding records are prepared again
  // when that changes.
  std::vector<bool> preparedLeftOut;
  std::vector<ParamBindInfo> records;
  bool anyPrepared = false;
  for (int32_t i = 0; rc == DRV_OK && i < rows; ++i) {
    if (row_ignored(values, i)) continue;
    ++asked;
    const std::vector<bool> leftOut = cells_left_out(values, i);
    if (!anyPrepared || leftOut != preparedLeftOut) {
      rc = scs_p_PositionedText(*context, ScsPositioned::Insert, &text, &leftOut);
      if (rc == DRV_OK) rc = ops(*context).DRV_Prepare(context->auxA, text.c_str());
      if (rc != DRV_OK) break;
      preparedLeftOut = leftOut;
      records = binding_records(*context, ScsPositioned::Insert, nullptr, &leftOut);
      anyPrepared = true;
    }
    Dataset* params = nullptr;
    if ((rc = written_values(values, i, leftOut, &params)) != DRV_OK) break;
    const bool ok = run_row(context, params, false, records) == DRV_OK;
    (*statuses)[i] = ok ? ROW_ADDED : ROW_ERROR;
    if (ok) ++added;
  }
  scs_TakeAuxDiagnostics(statement);
  context->rowsAffected = added;
  if (rc != DRV_OK) return rc;
  return added < asked ? kFewerRowsAdded : DRV_OK;
}

}  // namespace

int scs_p_LockRows(CursorContext* context, int64_t firstIndex, int32_t rows, std::vector<bool>* locked) {
  locked->assign(static_cast<size_t>(std::max(rows, 0)), true);
  std::vector<int32_t> wanted;
  for (int32_t i = 0; i < rows; ++i) {
    const uint16_t* kept = kept_status(context, firstIndex + i);
    const uint16_t status = kept ? *kept : ROW_SUCCESS;
    if (status == ROW_SUCCESS || status == ROW_UPDATED) wanted.push_back(i);
  }
  if (wanted.empty()) return DRV_OK;
  ScsKeyPlan plan;
  if (int rc = scs_p_KeyPlan(*context, &plan); rc != DRV_OK) return rc;
  std::string text;
  if (int rc = scs_p_PositionedText(*context, ScsPositioned::RowLock, &text); rc != DRV_OK) return rc;
  if (int rc = scs_AuxReady(context); rc != DRV_OK) return rc;
  if (int rc = ops(*context).DRV_Prepare(context->auxA, text.c_str()); rc != DRV_OK) return rc;
  const auto records = binding_records(*context, ScsPositioned::RowLock, nullptr);
  size_t done = 0;
  for (; done < wanted.size(); ++done) {
    // The key values are both what the row is set to and how it is found.
    Dataset* params = nullptr;
    Dataset* again = nullptr;
    int rc = scs_p_KeyRow(context, plan, firstIndex + wanted[done], &params);
    if (rc == DRV_OK) rc = DatasetCopy(&again, params);
    if (rc == DRV_OK) rc = DatasetMergeColumns(params, again);
    DatasetDelete(again);
    if (rc != DRV_OK) {
      DatasetDelete(params);
      return rc;
    }
    if (run_row(context, params, true, records) != DRV_OK) break;
  }
  if (done == wanted.size()) return DRV_OK;
  for (size_t i = done; i < wanted.size(); ++i) (*locked)[static_cast<size_t>(wanted[i])] = false;
  util_log(3, kModule, __LINE__, "scs_p_LockRows: Couldn't acquire row lock(s).");
  return kFewerRowsAdded;  // 01S01, error in row
}

namespace {

// Row versions: a keyset-driven, mixed or dynamic cursor under values
// concurrency on a back end that keeps row versions records each rowset's
// rows in KVARVC, and a row whose values changed since the cursor last saw
// it reads "updated" once. The cursor's old rows go at its first fetch
// after each execute.
//
// The rowset's keys come from where the fetch read the rows by: the
// keyset, or the key window of a dynamic or mixed cursor.
int rowset_keys(const CursorContext& context, int32_t rows, Dataset* keys) {
  if (scs_p_ReadsByWindow(context)) return DYN_RowsetKeys(context, 0, rows, keys);
  return SS_RowsetGet(context.keyset->keyRows, std::max<int64_t>(context.state.firstRow, 1) - 1, rows, keys);
}

bool keeps_row_versions(const CursorContext& context) {
  if (!context.rowVersionsCapable || !scs_ComparesValues(context) || !context.keyset) return false;
  return scs_p_ReadsByWindow(context) || (KS_Serves(context) && context.keyset->keyRows);
}

int check_row_versions(CursorContext* context, Rowset* rowset) {
  if (!keeps_row_versions(*context)) return DRV_OK;
  BackendStatement* statement = Backend_Statement(context->state.statement);
  if (!context->rowVersionTable) {
    if (int rc = RVC_Open(&context->rowVersionTable, SCR_BackendOps(), context->state.connection,
                          context->state.statement, context->bindingRequired != 0);
        rc != DRV_OK)
      return rc;
    context->flags |= SCX_ROWVERSION_PENDING;
  }
  if (context->flags & SCX_ROWVERSION_PENDING) {
    if (int rc = RVC_DeleteAll(context->rowVersionTable, statement); rc != DRV_OK) return rc;
    context->flags &= ~SCX_ROWVERSION_PENDING;
  }
  const int32_t rows = std::min(rowset->data.rowCount, rowset->rowCount);
  Dataset keys{};
  int rc = rowset_keys(*context, rows, &keys);
  std::vector<uint16_t> statuses(static_cast<size_t>(std::max(rows, 1)), ROW_SUCCESS);
  if (rc == DRV_OK && keys.rowCount < rows) rc = DRVERR_GENERAL;
  if (rc == DRV_OK) rc = RVC_Verify(context->rowVersionTable, &keys, &rowset->data, statuses.data());
  DatasetFree(&keys);
  if (rc != DRV_OK) return rc;
  for (int32_t i = 0; i < rows; ++i)
    if (rowset->statuses[i] == ROW_SUCCESS) rowset->statuses[i] = statuses[static_cast<size_t>(i)];
  return DRV_OK;
}

// The key row of a row the cursor changed: from the key window (dynamic,
// mixed) or the keyset.
int target_key(const CursorContext& context, const ScsRowTarget& t, Dataset* key) {
  if (scs_p_ReadsByWindow(context)) return DYN_RowsetKeys(context, static_cast<int32_t>(t.place), 1, key);
  return SS_RowsetGet(context.keyset->keyRows, t.index, 1, key);
}

// The key rows of the targets at `which`, one dataset row each.
int targets_keys(const CursorContext& context, const std::vector<ScsRowTarget>& targets,
                 const std::vector<size_t>& which, Dataset** keys) {
  int rc = DRV_OK;
  for (size_t n = 0; rc == DRV_OK && n < which.size(); ++n) {
    Dataset one{};
    rc = target_key(context, targets[which[n]], &one);
    if (rc == DRV_OK && one.rowCount != 1) rc = DRVERR_GENERAL;
    if (rc == DRV_OK && n == 0) rc = DatasetCloneLayout(keys, &one, static_cast<int32_t>(which.size()));
    if (rc == DRV_OK) rc = DatasetCopyRow(*keys, &one, static_cast<int32_t>(n), 0, true);
    DatasetFree(&one);
  }
  return rc;
}

// Row versions: the rows the cursor changed get the digests of their new
// values, read back as a fetch reads them, so the next fetch does not
// report the cursor's own change as another user's. A row whose digest
// cannot be recorded reports SQL_ROW_ERROR.
void record_own_versions(CursorContext* context, const std::vector<ScsRowTarget>& targets, uint16_t* statuses) {
  if (!keeps_row_versions(*context) || !context->rowVersionTable) return;
  std::vector<size_t> which;
  for (size_t i = 0; i < targets.size(); ++i)
    if (statuses[i] == ROW_UPDATED) which.push_back(i);
  if (which.empty()) return;
  const auto count = static_cast<int32_t>(which.size());
  Dataset* keys = nullptr;
  Rowset* rows = nullptr;
  std::vector<uint16_t> found(which.size(), ROW_SUCCESS), versions(which.size(), ROW_UPDATED);
  int rc = targets_keys(*context, targets, which, &keys);
  if (rc == DRV_OK) rc = RowsetAlloc(&rows, count);
  if (rc == DRV_OK) rc = KS_KeysRowsetFetch(context, ops(*context), keys, count, found.data(), rows);
  for (size_t n = 0; rc == DRV_OK && n < which.size(); ++n)
    if (found[n] == ROW_DELETED) versions[n] = ROW_SUCCESS;  // gone since: nothing to record
  if (rc == DRV_OK) rc = RVC_Update(context->rowVersionTable, keys, &rows->data, versions.data());
  for (size_t n = 0; n < which.size(); ++n) {
    if (rc == DRV_OK && versions[n] != ROW_ERROR) continue;
    statuses[which[n]] = ROW_ERROR;
    if (uint16_t* kept = kept_status(context, targets[which[n]].index)) *kept = ROW_ERROR;
  }
  RowsetFree(&rows);
  DatasetDelete(keys);
}

void after_own_update(CursorContext* context, const std::vector<ScsRowTarget>& targets, uint16_t* statuses) {
  // The rows this cursor changed compare with the values it wrote: the
  // compared values are read again, so a second UPDATE of the same rowset
  // finds them. When that fails there are none, and such an UPDATE reports
  // its rows in error rather than overwrite a change unseen.
  if (scs_ComparesValues(*context) && context->comparedValues)
    (void)scs_p_GetOptConcColVals(context, ops(*context), context->comparedValues->rowCount);
  record_own_versions(context, targets, statuses);
}

}  // namespace

int scs_p_AfterRowsetFetch(CursorContext* context, const DriverOps& backend, Rowset* rowset) {
  const CursorState& s = context->state;
  const int32_t rows = rowset->data.rowCount;
  if (s.concurrency == SCS_LOCK && context->nativeRowLocks && context->analysisType == SCA_SELECT &&
      scs_PositionedRefusal(context->statementKind) == DRV_OK) {
    // A row that could not be locked is reported in error.
    std::vector<bool> locked;
    const int rc = scs_p_LockRows(context, std::max<int64_t>(s.firstRow, 1) - 1, rows, &locked);
    if (rc != DRV_OK && rc != kFewerRowsAdded) return rc;
    for (int32_t i = 0; i < rows && i < rowset->rowCount; ++i)
      if (!locked[static_cast<size_t>(i)]) rowset->statuses[i] = ROW_ERROR;
  }
  if (int rc = scs_p_GetOptConcColVals(context, backend, rows); rc != DRV_OK) return rc;
  return check_row_versions(context, rowset);
}

int scs_p_PositionedText(const CursorContext& context, ScsPositioned kind, std::string* text,
                         const std::vector<bool>* leftOut) {
  if (!context.tables || context.tables->count == 0) return DRVERR_GENERAL;
  const std::string table = table_text(context);
  std::vector<std::string> columns;
  for (int n : chosen_columns(context, leftOut)) columns.push_back(quoted(context, context.describedColumns[n - 1].name));
  if (kind == ScsPositioned::Insert) {
    if (columns.empty()) return DRVERR_GENERAL;
    std::string names, marks;
    for (size_t c = 0; c < columns.size(); ++c) {
      names += (c ? ", " : "") + columns[c];
      marks += c ? ", ?" : "?";
    }
    *text = "INSERT INTO " + table + " ( " + names + " ) VALUES ( " + marks + " )";
    return DRV_OK;
  }
  ScsKeyPlan plan;
  if (int rc = scs_p_KeyPlan(context, &plan); rc != DRV_OK) return rc;
  if (kind == ScsPositioned::Delete) {
    *text = "DELETE FROM " + table + " WHERE " + key_conditions(plan);
    return DRV_OK;
  }
  if (kind == ScsPositioned::RowLock) {
    std::string set;
    for (size_t k = 0; k < plan.names.size(); ++k) set += (k ? ", " : "") + plan.names[k] + " = ?";
    *text = "UPDATE " + table + " SET " + set + " WHERE " + key_conditions(plan);
    return DRV_OK;
  }
  if (columns.empty()) return DRVERR_GENERAL;
  std::string set;
  for (size_t c = 0; c < columns.size(); ++c) set += (c ? ", " : "") + columns[c] + " = ?";
  *text = "UPDATE " + table + " SET " + set + " WHERE " + key_conditions(plan);
  return DRV_OK;
}

int scs_SetPosPerform(BackendStatement* statement, uint16_t** statuses, int32_t* statusCount) {
  CursorContext* context = statement->cursor;
  if (!context || !statuses || !statusCount) return DRVERR_INVALID_ARGUMENT;
  *statuses = nullptr;
  *statusCount = 0;
  CursorState& s = context->state;
  const int64_t row = s.setPosRow;
  const int32_t operation = s.setPosOperation;
  if (operation != kAdd)
    if (int rc = scs_CurRowSet(&s, row == kAllRows ? SCS_POSITION_UNKNOWN : row); rc != DRV_OK) return rc;
  if (s.cursorType != SCS_STATIC && s.cursorType != SCS_KEYSET_DRIVEN && s.cursorType != SCS_DYNAMIC)
    return kNotCapable;
  if (operation == kPosition) return DRV_OK;
  if (operation == kRefresh) return kNotCapable;
  if (operation != kUpdate && operation != kDelete && operation != kAdd) return kNotCapable;
  if (int rc = scs_PositionedRefusal(context->statementKind); rc != DRV_OK) return rc;
  int rc = operation == kAdd ? insert_rows(statement, row, statuses, statusCount)
                             : delete_or_update(statement, operation == kUpdate, row, statuses, statusCount);
  drop_setpos_data(context);
  return rc;
}

int scs_DrvSetPos(BackendHandle handle, int64_t row, int32_t operation, int32_t lock,
                  uint16_t** statuses, int32_t* statusCount, Dataset* values,
                  const int16_t* columns, int32_t columnCount) {
  (void)lock;  // the ODBC layer accepts SQL_LOCK_NO_CHANGE only
  BackendStatement* statement = Backend_Statement(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  CursorContext* context = statement->cursor;
  if (!context || !(context->flags & SCX_THROUGH_LIBRARY)) return kInvalidCursorState;
  uint16_t* scratch = nullptr;
  int32_t scratchCount = 0;
  if (!statuses) statuses = &scratch;
  if (!statusCount) statusCount = &scratchCount;
  *statuses = nullptr;
  *statusCount = 0;
  drop_setpos_data(context);
  context->state.setPosRow = row;
  context->state.setPosOperation = operation;
  if (values && DatasetCopy(&context->setPosValues, values) != DRV_OK) return DRVERR_MEMORY;
  if (columns && columnCount > 0) {
    context->setPosColumns = static_cast<int16_t*>(std::calloc(static_cast<size_t>(columnCount) + 1, sizeof(int16_t)));
    if (!context->setPosColumns) return DRVERR_MEMORY;
    std::copy_n(columns, columnCount, context->setPosColumns);
  }
  context->rowsAffected = 0;
  int rc = DVZ_DAEStart(statement, [](BackendStatement* s, uint16_t** out, int32_t* count) {
    return scs_SetPosPerform(s, out, count);
  });
  if (rc == DAE_NEED_DATA) return rc;
  if (rc == DRV_OK) rc = scs_SetPosPerform(statement, statuses, statusCount);
  if (rc != DRV_OK) scs_CollectAuxDiagnostics(statement);
  std::free(scratch);
  return rc;
}
