#include "odbc/execute.h"

#include <sqlext.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "odbc/error_table.h"
#include "odbc/fetch.h"
#include "odbc/info.h"
#include "odbc/params.h"
#include "odbc/prepare.h"
#include "odbc/statement.h"

namespace {

constexpr OptionId kRowCount = 0x32010000;

// Dataset rows keep text, wide text and bytes after a 32-bit length, so a
// shorter value in a parameter array arrives with its own length, never
// padded to the longest one.
int32_t column_type_of(int32_t cellType) {
  switch (cellType) {
    case DST_CHAR: return DST_CHAR_LEN4;
    case DST_WCHAR: return DST_WCHAR_LEN4;
    case DST_BINARY: return DST_BINARY_LEN4;
    default: return cellType;
  }
}

int32_t datetime_type_of(int16_t sqlType) {
  switch (sqlType) {
    case SQL_DATE: case SQL_TYPE_DATE: return DST_DATE;
    case SQL_TIME: case SQL_TYPE_TIME: return DST_TIME;
    case SQL_TIMESTAMP: case SQL_TYPE_TIMESTAMP: return DST_TIMESTAMP;
    default: return -1;
  }
}

// The column type when no row has a value to tell it: what an empty value
// of the binding becomes; text for a date or time parameter the structure.
int32_t natural_type(const Statement* stmt, const ParamBinding& b) {
  static const char zeros[32] = {};
  ParamCell cell;
  int32_t type = ParamCellOf(stmt, b, zeros, 0, &cell) == 0 ? cell.type : DST_CHAR;
  if ((type == DST_CHAR || type == DST_WCHAR) && datetime_type_of(b.sqlType) >= 0)
    return datetime_type_of(b.sqlType);
  return type;
}

// The value of one parameter for application row `row`.
int read_cell(Statement* stmt, const ParamBinding& b, int index, SQLULEN row, bool backendDae,
              ParamCell* cell, bool* atExec) {
  *atExec = false;
  SQLLEN length = ParamLengthAt(stmt, b, row, b.size);
  if (b.indicatorPtr && ParamIndicatorAt(stmt, b, row) == SQL_NULL_DATA) {
    cell->isNull = true;
    return 0;
  }
  if (IsDataAtExec(length)) {
    if (backendDae) {
      *atExec = true;
      return 0;
    }
    const auto& values = stmt->paramStates[static_cast<size_t>(index)].daeValues;
    const std::optional<std::string>* value = row < values.size() ? &values[row] : nullptr;
    if (value && !value->has_value()) {
      cell->isNull = true;
      return 0;
    }
    std::string collected = value ? **value : std::string{};
    // A fixed-size value never put reads as zeros, never beyond the buffer.
    if (b.size > 0 && collected.size() < static_cast<size_t>(b.size)) collected.resize(static_cast<size_t>(b.size));
    if (collected.size() > static_cast<size_t>(std::numeric_limits<SQLLEN>::max())) return DRVERR_MEMORY;
    return ParamCellOf(stmt, b, collected.data(), static_cast<SQLLEN>(collected.size()), cell);
  }
  const void* data = ParamDataAt(stmt, b, row);
  if (!data) {
    cell->isNull = true;
    return 0;
  }
  // A value with a length of its own never reads beyond the buffer the
  // application described (when it described one).
  if (b.size < 0 && b.bufferLength > 0 && length > b.bufferLength) return DRVERR_STRING_LENGTH;
  return ParamCellOf(stmt, b, data, length, cell);
}

// Writes a built column into dataset column `column`.
int fill_column(Statement* stmt, const ParamColumn& pc, bool backendDae, DatasetColumn* column) {
  int32_t cellType = -1;
  size_t longest = 0;
  for (size_t r = 0; r < pc.cells.size(); ++r) {
    const ParamCell& c = pc.cells[r];
    if (c.isNull || pc.atExec[r]) continue;
    if (cellType < 0) cellType = c.type;
    // One column holds one type: a parameter array cannot mix, say, date
    // escapes with plain text.
    if (c.type != cellType) return DRVERR_INVALID_CAST;
    longest = std::max(longest, c.bytes.size());
  }
  if (cellType < 0) cellType = natural_type(stmt, pc.binding);
  bool anyAtExec = std::find(pc.atExec.begin(), pc.atExec.end(), true) != pc.atExec.end();
  // Values the back end collects later are merged into the fixed forms.
  int32_t type = backendDae && anyAtExec ? cellType : column_type_of(cellType);
  bool wide = type == DST_WCHAR_LEN4 || type == DST_WCHAR;
  constexpr size_t kLimit = static_cast<size_t>(INT32_MAX) / 2 - 8;
  if (longest > kLimit) return DRVERR_MEMORY;
  auto declared = static_cast<int32_t>(wide ? longest / 2 : longest);
  column->type = type;
  column->width = DatasetTypeWidth(type, declared);
  if (static_cast<uint64_t>(column->width) * pc.cells.size() > kLimit) return DRVERR_MEMORY;
  if (int rc = DatasetColAlloc(column, static_cast<int32_t>(pc.cells.size())); rc != 0) return rc;
  bool prefixed = type == DST_CHAR_LEN4 || type == DST_WCHAR_LEN4 || type == DST_BINARY_LEN4;
  for (size_t r = 0; r < pc.cells.size(); ++r) {
    const ParamCell& c = pc.cells[r];
    auto row = static_cast<int32_t>(r);
    if (pc.atExec[r]) {
      column->indicators[r] = SQL_DATA_AT_EXEC;
      continue;
    }
    if (c.isNull) continue;  // indicators start at -1
    column->indicators[r] = 0;
    uint8_t* cell = Dataset_Cell(*column, row);
    if (prefixed) {
      auto count = static_cast<uint32_t>(wide ? c.bytes.size() / 2 : c.bytes.size());
      std::memcpy(cell, &count, sizeof count);
      cell += sizeof count;
    }
    std::memcpy(cell, c.bytes.data(), std::min(c.bytes.size(), static_cast<size_t>(column->width)));
  }
  return 0;
}

int build_dataset(Statement* stmt, const std::vector<ParamBinding>& bindings, bool backendDae) {
  stmt->paramRows.clear();
  for (SQLULEN r = 0; r < stmt->paramsetSize; ++r) {
    const SQLUSMALLINT* ops = stmt->apd->arrayStatusPtr;
    if (!ops || ops[r] != SQL_PARAM_IGNORE) stmt->paramRows.push_back(r);
  }
  if (stmt->paramRows.size() > static_cast<size_t>(INT32_MAX)) return Stmt_Fail(stmt, DRVERR_MEMORY);
  std::vector<ParamColumn> columns;
  for (size_t i = 0; i < bindings.size(); ++i) {
    if (Stmt_ParamDirection(stmt, static_cast<int>(i)) == ParamDirection::Output) continue;
    ParamColumn pc{bindings[i], std::vector<ParamCell>(stmt->paramRows.size()),
                   std::vector<bool>(stmt->paramRows.size())};
    for (size_t k = 0; k < stmt->paramRows.size(); ++k) {
      bool atExec = false;
      if (int rc = read_cell(stmt, pc.binding, static_cast<int>(i), stmt->paramRows[k], backendDae,
                             &pc.cells[k], &atExec);
          rc != 0)
        return Stmt_Fail(stmt, rc);
      pc.atExec[k] = atExec;
    }
    columns.push_back(std::move(pc));
  }
  Stmt_ReleaseParamData(stmt);
  // The record itself crosses to the back end, which frees it with free().
  auto* d = static_cast<Dataset*>(std::calloc(1, sizeof(Dataset)));
  if (!d || DatasetInit(d, static_cast<int>(columns.size())) != 0) {
    std::free(d);
    return Stmt_Fail(stmt, DRVERR_MEMORY);
  }
  auto rows = static_cast<int32_t>(stmt->paramRows.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    d->colCount = static_cast<uint16_t>(c + 1);
    if (int rc = fill_column(stmt, columns[c], backendDae, &d->columns[c]); rc != 0) {
      d->rowCapacity = rows;
      DatasetFree(d);
      std::free(d);
      return Stmt_Fail(stmt, rc);
    }
  }
  d->rowCapacity = d->rowCount = rows;
  stmt->paramData = d;
  return 0;
}

// Reads every described parameter's binding and refreshes the descriptions
// the back end gets; a changed one means they are sent again.
int gather_bindings(Statement* stmt, bool backendDae, std::vector<ParamBinding>* bindings,
                    std::vector<ParamBindInfo>* infos) {
  int n = stmt->paramCount;
  if (stmt->paramStates.size() < static_cast<size_t>(n)) stmt->paramStates.resize(static_cast<size_t>(n));
  bool narrow = stmt->connection->wideToAnsi;
  for (int i = 0; i < n; ++i) {
    ParamBinding b;
    bool bound = Stmt_ParamBinding(stmt, i + 1, &b) && (b.data || b.lengthPtr);
    bool output = Stmt_ParamDirection(stmt, i) == ParamDirection::Output;
    if (!bound && !(backendDae && output))
      return Stmt_Fail(stmt, backendDae ? DRVERR_INVALID_ARGUMENT : DRVERR_WRONG_PARAM_COUNT);
    ParamBindInfo info = ParamBindInfoOf(b);
    if (narrow) {
      // Wide values reach such a back end as UTF-8 text.
      if (info.sqlType <= -8 && info.sqlType >= -10) info.sqlType = info.sqlType == -8 ? 1 : info.sqlType == -9 ? 12 : -1;
      if (info.cType == SQL_C_WCHAR) info.cType = SQL_C_CHAR;
    }
    ParamState& state = stmt->paramStates[static_cast<size_t>(i)];
    if (!state.described || std::memcmp(&state.sent, &info, sizeof info) != 0) {
      state.sent = info;
      state.described = true;
      stmt->flags &= static_cast<uint16_t>(~STMT_PARAMS_SENT);
    }
    bindings->push_back(b);
    infos->push_back(info);
  }
  return 0;
}

// The back-end call of an execute.
int call_backend(Statement* stmt, Dataset* params, const std::vector<ParamBindInfo>& infos, bool outputs) {
  const DriverOps& ops = stmt->connection->ops;
  BackendHandle s = stmt->backendStatement;
  bool needBind = stmt->flags & STMT_NEED_BIND;
  auto count = static_cast<int32_t>(infos.size());
  if (stmt->connection->caps.hasExecute2) {
    bool send = needBind && !(stmt->flags & STMT_PARAMS_SENT) && (params || outputs);
    if (!params && !send) return ops.DRV_Execute(s);
    int64_t rows = 0;
    int rc = ops.DRV_ExecDirect(s, nullptr, params, send ? count : 0, send ? infos.data() : nullptr, &rows);
    if (send && (rc == 0 || rc == DRVERR_OUTPUT_PARAMS || rc == DRVERR_NEED_DATA)) stmt->flags |= STMT_PARAMS_SENT;
    return rc;
  }
  if (params)
    if (int rc = ops.DRV_SetParams(s, params); rc != 0) return rc;
  if (needBind && (params || outputs))
    if (int rc = ops.DRV_BindParams(s, count, infos.data()); rc != 0) return rc;
  return ops.DRV_Execute(s);
}

int execute(Statement* stmt, bool backendDae) {
  if (!(stmt->flags & STMT_PREPARED)) return Stmt_Fail(stmt, DRVERR_SEQUENCE);
  // A cancel that came during this call (its prepare, its close of the old
  // result) stops it before the statement runs.
  if (stmt->cancelRequested.exchange(false)) return Stmt_Fail(stmt, DRVERR_CANCELLED);
  if (stmt->paramUnknownDirection) Stmt_CountParamDirections(stmt);
  stmt->dataAtExecState = 0;
  std::vector<ParamBinding> bindings;
  std::vector<ParamBindInfo> infos;
  if (gather_bindings(stmt, backendDae, &bindings, &infos) != 0) return -1;
  if (backendDae && stmt->ipd->arrayStatusPtr)
    std::fill_n(stmt->ipd->arrayStatusPtr, stmt->paramsetSize, SQLUSMALLINT{SQL_PARAM_DIAG_UNAVAILABLE});
  bool inputs = stmt->paramInputs + stmt->paramInOuts > 0;
  bool outputs = stmt->paramOutputs + stmt->paramInOuts > 0;
  if (inputs) {
    if (build_dataset(stmt, bindings, backendDae) != 0) return -1;
  } else {
    stmt->paramRows.assign(1, 0);
  }
  stmt->cursor.position = SCS_BEFORE_START;
  stmt->cursor.firstRow = SCS_BEFORE_START;
  int rc = call_backend(stmt, inputs ? stmt->paramData : nullptr, infos, outputs);
  // A failure after a cancel request is the cancel's doing; a statement the
  // back end completed all the same keeps its outcome.
  if (rc != 0 && rc != DRVERR_NEED_DATA && rc != DRVERR_OUTPUT_PARAMS && rc != DRVERR_COMPLETED_WITH_WARNING &&
      stmt->cancelRequested.exchange(false))
    rc = DRVERR_CANCELLED;
  auto rows = static_cast<int32_t>(inputs ? stmt->paramRows.size() : 0);
  if (backendDae && rc == DRVERR_NEED_DATA) {
    stmt->dataAtExecState = 1;
    stmt->daeParam = -1;
    return SQL_NEED_DATA;
  }
  return Stmt_ExecuteFinish(stmt, rc, rows);
}

// Whether the back end runs a parameter array as one unit (it answers
// SQL_PARAM_ARRAY_ROW_COUNTS with SQL_PARC_NO_BATCH): a failed set then
// undoes the sets before it.
bool array_is_one_unit(Statement* stmt) {
  Connection* conn = stmt->connection;
  uint32_t answer = 0;
  int16_t length = 0;
  return conn->ops.DRV_GetInfo(conn->backendConnection, OPT_INFO_NUMBER + SQL_PARAM_ARRAY_ROW_COUNTS, &answer,
                               sizeof answer, &length) == 0 &&
         answer == SQL_PARC_NO_BATCH;
}

// The parameter status array: the failed set is in error, the ones after
// it and the ignored ones unused; the sets before it succeeded, unless the
// failure undid them (then their rows are not there, and the set that
// failed holds the diagnostics).
void write_param_status(Statement* stmt, size_t failed, bool undone = false) {
  SQLUSMALLINT* status = stmt->ipd->arrayStatusPtr;
  if (!status) return;
  std::fill_n(status, stmt->paramsetSize, SQLUSMALLINT{SQL_PARAM_UNUSED});
  const SQLUSMALLINT before = undone ? SQL_PARAM_DIAG_UNAVAILABLE : SQL_PARAM_SUCCESS;
  for (size_t k = 0; k < stmt->paramRows.size() && k <= failed; ++k)
    status[stmt->paramRows[k]] = k == failed ? SQL_PARAM_ERROR : before;
}

// Presents the output parameters' descriptions as the result columns while
// their values are read, so each converts by its parameter's SQL type.
class OutputColumns {
 public:
  explicit OutputColumns(Statement* stmt)
      : stmt_(stmt), columns_(stmt->columns), count_(stmt->columnCount), described_(stmt->columnsDescribed) {
    for (int i = 0; i < stmt->paramCount; ++i) {
      if (Stmt_ParamDirection(stmt, i) == ParamDirection::Input) continue;
      ColumnDesc d = stmt->params[i];
      d.catalogName = d.schemaName = d.tableName = d.label = nullptr;
      descs_.push_back(d);
    }
    stmt->columns = descs_.data();
    stmt->columnCount = static_cast<int16_t>(descs_.size());
    stmt->columnsDescribed = true;
  }
  ~OutputColumns() {
    stmt_->columns = columns_;
    stmt_->columnCount = count_;
    stmt_->columnsDescribed = described_;
  }
  OutputColumns(const OutputColumns&) = delete;
  OutputColumns& operator=(const OutputColumns&) = delete;

 private:
  Statement* stmt_;
  ColumnDesc* columns_;
  int16_t count_;
  bool described_;
  std::vector<ColumnDesc> descs_;
};

template <class T>
T* offset_by(T* p, SQLLEN offset) {
  return p ? reinterpret_cast<T*>(reinterpret_cast<char*>(p) + offset) : nullptr;
}

}  // namespace

int Stmt_Execute(Statement* stmt) { return execute(stmt, false); }

int Stmt_ExecuteV2(Statement* stmt) { return execute(stmt, true); }

int Stmt_Run(Statement* stmt) {
  if (Stmt_HasOpenResult(*stmt)) Stmt_Close(stmt);
  if (stmt->connection->caps.hasV2DAE) return Stmt_ExecuteV2(stmt);
  if (int rc = Stmt_ParamDaeStart(stmt); rc != 0) return rc;
  return Stmt_Execute(stmt);
}

int Stmt_ExecuteFinish(Statement* stmt, int code, int32_t rows) {
  Stmt_FreeColDescs(stmt);
  Stmt_ReleaseParamData(stmt);
  SQLLEN affected = -1;
  if (Stmt_RowCount(stmt, &affected) == 0) stmt->rowCount = affected;
  if (code != 0 && code != DRVERR_OUTPUT_PARAMS && code != DRVERR_COMPLETED_WITH_WARNING) {
    Stmt_Fail(stmt, code);
    Stmt_CopyDrvMessages(stmt);
    // The set that failed follows the ones whose rows the back end counted.
    auto failed = static_cast<size_t>(std::clamp<SQLLEN>(affected, 0, std::max(rows - 1, 0)));
    if (stmt->paramsProcessedPtr) *stmt->paramsProcessedPtr = static_cast<SQLULEN>(std::max<SQLLEN>(affected, 0) + 1);
    const bool undone = failed > 0 && array_is_one_unit(stmt);
    write_param_status(stmt, failed, undone);
    // The rows of the sets before the failed one were undone with it.
    if (undone) stmt->rowCount = 0;
    return -1;
  }
  if (code == DRVERR_COMPLETED_WITH_WARNING) {
    // Done, with a warning (01S02 when the cursor was downgraded, which
    // the statement's attributes then show): the statement holds its
    // result like any other.
    Stmt_RereadCursorSettings(stmt);
    stmt->diag.pendingError = code;
    Stmt_CopyDrvMessages(stmt);
  }
  // Every set counts, also those of a query whose results SQLMoreResults
  // hands out one by one.
  if (stmt->paramsProcessedPtr) *stmt->paramsProcessedPtr = static_cast<SQLULEN>(rows);
  write_param_status(stmt, std::numeric_limits<size_t>::max());
  stmt->flags |= STMT_EXECUTED;
  stmt->state = 2;
  stmt->rowIndex = 0;
  stmt->rowsFetched = 0;
  int result = code == DRVERR_COMPLETED_WITH_WARNING ? 1 : 0;
  bool outputs = stmt->paramOutputs + stmt->paramInOuts > 0;
  if (outputs && (!stmt->connection->caps.spOutDeferFetch || code == DRVERR_OUTPUT_PARAMS)) {
    int rc = Stmt_FetchOutputParams(stmt);
    if (rc != 0) return rc;
  }
  return result;
}

int Stmt_FetchOutputParams(Statement* stmt) {
  DatasetFree(&stmt->fetched);
  stmt->rowIndex = 0;
  stmt->getDataRow = -1;
  if (int rc = stmt->connection->ops.DRV_Fetch(stmt->backendStatement, 0, &stmt->fetched); rc != 0) {
    Stmt_Fail(stmt, rc);
    Stmt_CopyDrvMessages(stmt);
    return -1;
  }
  SQLLEN offset = stmt->apd->bindOffsetPtr ? *stmt->apd->bindOffsetPtr : 0;
  stmt->getData = GetDataState{};
  int result = 0;
  {
    OutputColumns presented(stmt);
    int column = 0;
    for (int i = 0; i < stmt->paramCount; ++i) {
      if (Stmt_ParamDirection(stmt, i) == ParamDirection::Input) continue;
      ++column;
      ParamBinding b;
      if (!Stmt_ParamBinding(stmt, i + 1, &b) || !b.data) continue;
      const DescRecord& record = stmt->apd->records[static_cast<size_t>(i + 1)];
      ColumnTarget t;
      t.column = column;
      t.cType = b.cType;
      t.data = offset_by(b.data, offset);
      t.bufferLength = b.size < 0 ? b.bufferLength : b.size;
      t.indicator = offset_by(b.indicatorPtr, offset);
      t.length = offset_by(b.lengthPtr, offset);
      t.precision = record.precision;
      t.scale = record.scale;
      int rc = GetColumn(stmt, stmt->fetched, 0, t, false);
      if (rc < 0) {
        result = -1;
        break;
      }
      if (rc == 1) result = 1;
    }
  }
  // The values are delivered; the block is no result row.
  DatasetFree(&stmt->fetched);
  stmt->rowIndex = 0;
  stmt->getData = GetDataState{};
  return result;
}

int Exec_FillColumn(Statement* stmt, const ParamColumn& column, bool backendDae, DatasetColumn* out) {
  return fill_column(stmt, column, backendDae, out);
}

void Stmt_ReleaseParamData(Statement* stmt) {
  if (stmt->paramData && (stmt->connection->backend.flags & BACKEND_FREES_DATASETS)) {
    DatasetFree(stmt->paramData);
    std::free(stmt->paramData);
  }
  stmt->paramData = nullptr;
}

void Stmt_FreeColDescs(Statement* stmt) {
  if (stmt->connection->caps.describeAll && stmt->columnsDescribed) {
    Stmt_FreeRetiredColDescs(stmt);
    stmt->retiredColumns = stmt->columns;
    stmt->retiredCount = stmt->columnCount;
  } else {
    ColDescArrayFree(stmt->columns, stmt->columnCount);
  }
  stmt->columns = nullptr;
  stmt->columnCount = 0;
  stmt->columnsDescribed = false;
}

void Stmt_FreeRetiredColDescs(Statement* stmt) {
  ColDescArrayFree(stmt->retiredColumns, stmt->retiredCount);
  stmt->retiredColumns = nullptr;
  stmt->retiredCount = 0;
}

int Stmt_RowCount(Statement* stmt, SQLLEN* count) {
  int32_t value = -1;
  int16_t length = 0;
  int rc = stmt->connection->ops.DRV_GetInfo(stmt->backendStatement, kRowCount, &value, sizeof value, &length);
  if (rc != 0) return rc;
  *count = value;  // 32 bits from the back end; -1 stays -1
  return 0;
}

SQLRETURN Stmt_Outcome(const Statement* stmt, int rc) {
  if (rc == SQL_NEED_DATA) return SQL_NEED_DATA;
  if (rc < 0) return SQL_ERROR;
  return rc > 0 || stmt->diag.pendingError ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN Stmt_HandleExecute(Statement* stmt) {
  Stmt_NewCancelScope(stmt);
  return Stmt_Outcome(stmt, Stmt_Run(stmt));
}

SQLRETURN Stmt_HandleRowCount(Statement* stmt, SQLLEN* count) {
  SQLLEN n = -1;
  if (int rc = Stmt_RowCount(stmt, &n); rc != 0) return Stmt_Outcome(stmt, Stmt_Fail(stmt, rc));
  if (count) *count = n;
  return SQL_SUCCESS;
}
