/*
 * Collects parameter values that are sent while a statement is being executed, and runs the
 * statement once they are complete. A start function looks for the first cell marked DAE_PENDING
 * and puts the exchange into a waiting state. DVZ_ParamData then makes one pending cell after
 * another current, and DVZ_PutData appends pieces to the entry of the current cell. The call of
 * DVZ_ParamData after the last cell merges the entries into the dataset and invokes the callback
 * given at the start. State and positions live in the statement's DaeExchange, shared by plain
 * execution and positioned operations.
 */
#include "drv_dvz/dae.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "drv_dvz/backend_records.h"
#include "odbc/error_table.h"
#include "scrs/cursor_context.h"
#include "util/log.h"

namespace {

constexpr const char* kModule = "dae";

// How a variable-length type keeps its value's length in a cell. Lengths
// are counted in the unit DatasetTypeWidth takes: bytes, or UTF-16 units
// for the wide types.
enum class LengthKind {
  FixedWidth,  // the whole element (14, 24)
  Blank,       // fixed text: the element for a single row, else up to its first NUL (1)
  Terminated,  // up to the first NUL (17, 25)
  Prefix,      // a 1-, 2- or 4-byte length before the value (18-23, 27)
  Long,        // {length, pointer} (15, 16, 26)
};

struct VarForm {
  int32_t type;
  LengthKind kind;
  int prefixBytes;
  int unit;  // bytes per length unit
};

constexpr VarForm kVarForms[] = {
    {DST_CHAR, LengthKind::Blank, 0, 1},
    {DST_BINARY, LengthKind::FixedWidth, 0, 1},
    {DST_LONG_CHAR, LengthKind::Long, 0, 1},
    {DST_LONG_BINARY, LengthKind::Long, 0, 1},
    {DST_CSTRING, LengthKind::Terminated, 0, 1},
    {DST_CHAR_LEN1, LengthKind::Prefix, 1, 1},
    {DST_CHAR_LEN2, LengthKind::Prefix, 2, 1},
    {DST_CHAR_LEN4, LengthKind::Prefix, 4, 1},
    {DST_BINARY_LEN1, LengthKind::Prefix, 1, 1},
    {DST_BINARY_LEN2, LengthKind::Prefix, 2, 1},
    {DST_BINARY_LEN4, LengthKind::Prefix, 4, 1},
    {DST_WCHAR, LengthKind::FixedWidth, 0, 2},
    {DST_WSTRING, LengthKind::Terminated, 0, 2},
    {DST_LONG_WCHAR, LengthKind::Long, 0, 2},
    {DST_WCHAR_LEN4, LengthKind::Prefix, 4, 2},
};

// A null result means that the type has a fixed size. Callers rely on this: such a value must
// arrive in one piece and is merged in place, while a type with a form may come in pieces and has
// its column rebuilt.
const VarForm* var_form(int32_t type) {
  for (const VarForm& form : kVarForms)
    if (form.type == type) return &form;
  return nullptr;
}

uint64_t prefix_limit(int bytes) {
  return bytes == 1 ? UINT8_MAX : bytes == 2 ? UINT16_MAX : UINT32_MAX;
}

uint32_t read_prefix(const uint8_t* cell, int bytes) {
  uint32_t n = 0;
  if (bytes == 1) n = cell[0];
  if (bytes == 2) {
    uint16_t v;
    // Prefixes are copied with memcpy because a cell inside a packed column need not be aligned
    // for the integer.
    std::memcpy(&v, cell, sizeof v);
    n = v;
  }
  if (bytes == 4) std::memcpy(&n, cell, sizeof n);
  return n;
}

void write_prefix(uint8_t* cell, int bytes, uint32_t n) {
  if (bytes == 1) cell[0] = static_cast<uint8_t>(n);
  if (bytes == 2) {
    uint16_t v = static_cast<uint16_t>(n);
    std::memcpy(cell, &v, sizeof v);
  }
  if (bytes == 4) std::memcpy(cell, &n, sizeof n);
}

// The length, in the form's unit, of a stored (not pending) value.
int64_t stored_length(const DatasetColumn& column, const VarForm& form, int32_t row,
                      int32_t rowCount) {
  const uint8_t* cell = Dataset_Cell(column, row);
  const int64_t width = column.width;
  switch (form.kind) {
    case LengthKind::FixedWidth:
      return width / form.unit;
    case LengthKind::Blank:
      return rowCount == 1 ? width : static_cast<int64_t>(strnlen(reinterpret_cast<const char*>(cell), width));
    case LengthKind::Terminated: {
      int64_t n = 0;
      // The scan is bounded by the element, so a value that fills it without a terminator has the
      // full length. For two-byte units both bytes must be zero to end the text.
      while (n < width / form.unit) {
        bool zero = true;
        for (int b = 0; b < form.unit; ++b) zero = zero && cell[n * form.unit + b] == 0;
        if (zero) break;
        ++n;
      }
      return n;
    }
    case LengthKind::Prefix:
      // The stored count is limited to what the cell can hold. With a width of 14, a 4-byte prefix
      // and 2-byte units, at most (14 - 4) / 2 = 5 units are reported, whatever the prefix says.
      return std::min<int64_t>(read_prefix(cell, form.prefixBytes),
                               (width - form.prefixBytes) / form.unit);
    case LengthKind::Long:
      return 0;  // the element's width does not depend on the value
  }
  return 0;
}

bool is_pending(const DatasetColumn& column, const DaeEntry& entry, int32_t row) {
  // Rows beyond the entry's own count have no collected value and are treated as stored ones. The
  // check matters because the merge passes the dataset's row capacity, not its row count, when it
  // rebuilds a column.
  return row < entry.rowCount && column.indicators[row] == DAE_PENDING;
}

// Writes a collected value into a cell of the rebuilt column; the long
// types take over the entry's buffer.
void write_collected(DatasetColumn& fresh, const VarForm& form, DaeEntry& entry, int32_t row) {
  const uint32_t bytes = entry.lengths[row];
  uint8_t* cell = Dataset_Cell(fresh, row);
  switch (form.kind) {
    case LengthKind::Long:
      Dataset_SetLong(fresh, row,
                      DatasetLongValue{static_cast<int32_t>(bytes / form.unit), entry.values[row]});
      // The cell now owns the buffer. Without clearing the pointer, DAEDatasetFree would free it a
      // second time.
      entry.values[row] = nullptr;
      entry.lengths[row] = 0;
      return;
    case LengthKind::Prefix:
      // Collected lengths are in bytes but prefixes count units: 10 bytes for DST_WCHAR_LEN4 store
      // a prefix of 5 and copy 10 bytes.
      write_prefix(cell, form.prefixBytes, bytes / form.unit);
      if (bytes) std::memcpy(cell + form.prefixBytes, entry.values[row], bytes);
      return;
    default:
      if (bytes)
        std::memcpy(cell, entry.values[row], std::min<size_t>(bytes, static_cast<size_t>(fresh.width)));
      return;
  }
}

// The dataset an exchange completes, with its entries.
struct Target {
  Dataset* dataset;
  DaeEntry* entries;
  int32_t params;
};

// The state alone selects the side. Both sets of entries can exist at once, since each start
// function frees just its own. An idle exchange yields null pointers and a count of 0.
Target target_of(BackendStatement* statement) {
  DaeExchange& x = statement->dae;
  if (x.state == DAE_EXECUTE_WAITING || x.state == DAE_EXECUTE_READY)
    return {statement->params, x.executeData, x.executeParams};
  if (x.state == DAE_POSITIONED_WAITING || x.state == DAE_POSITIONED_READY)
    return {statement->cursor ? statement->cursor->setPosValues : nullptr, x.positionedData,
            x.positionedParams};
  return {nullptr, nullptr, 0};
}

void free_execute_data(DaeExchange& x) {
  DAEDatasetFree(x.executeData, x.executeParams);
  x.executeData = nullptr;
  x.executeParams = x.executeRows = 0;
}

void free_positioned_data(DaeExchange& x) {
  DAEDatasetFree(x.positionedData, x.positionedParams);
  x.positionedData = nullptr;
  x.positionedParams = 0;
}

// Whether a run's answer means the statement ran: 0, a warning (SQLSTATE
// class 01) or "output values are ready".
bool ran(int rc) {
  // A warning such as 01004 counts as having run, because repeating the statement would apply its
  // effects twice. A code without a row in the error table counts as a failure.
  if (rc == DRV_OK || rc == DRVERR_OUTPUT_PARAMS) return true;
  const DrvErrorRow* row = DrvError_Row(rc);
  return row && std::strncmp(row->sqlstate, "01", 2) == 0;
}

// Common start: the first pending cell of the dataset, a fresh
// data-at-execution dataset for it and the waiting state.
int start(DaeExchange& x, const Dataset* dataset, DaeEntry** data, int32_t* params,
          int32_t waitingState) {
  int32_t row = -2, param = -2;
  // With nothing pending, DRV_OK tells the caller that no exchange is needed, and the state stays
  // idle as the caller set it beforehand.
  if (!dataset || !DAENextPending(dataset, -1, -1, &row, &param)) return DRV_OK;
  if (int rc = DAEDatasetAlloc(dataset->colCount, dataset->rowCount, data); rc != DRV_OK)
    return rc;
  *params = dataset->colCount;
  // No cell is current yet: the found one waits in nextParam and nextRow until DVZ_ParamData takes
  // it. A DVZ_PutData before that meets -1 and is answered as a sequence error.
  x.currentParam = x.currentRow = -1;
  x.nextParam = param;
  x.nextRow = row;
  x.putCount = 0;
  x.state = waitingState;
  return DAE_NEED_DATA;
}

}  // namespace

int DAEDatasetAlloc(int32_t paramCount, int32_t rowCount, DaeEntry** dataset) {
  *dataset = nullptr;
  if (paramCount < 0 || rowCount < 0) return DRVERR_INVALID_ARGUMENT;
  // At least one element is requested, here and for the row arrays, because calloc may return null
  // for a size of zero and that would be mistaken for lack of memory.
  auto* entries = static_cast<DaeEntry*>(std::calloc(std::max(paramCount, 1), sizeof(DaeEntry)));
  if (!entries) return DRVERR_MEMORY;
  const size_t rows = static_cast<size_t>(std::max(rowCount, 1));
  for (int32_t p = 0; p < paramCount; ++p) {
    DaeEntry& e = entries[p];
    e.type = DAE_NO_TYPE;
    e.rowCount = rowCount;
    e.values = static_cast<void**>(std::calloc(rows, sizeof(void*)));
    e.lengths = static_cast<uint32_t*>(std::calloc(rows, sizeof(uint32_t)));
    e.indicators = static_cast<int32_t*>(std::calloc(rows, sizeof(int32_t)));
    if (!e.values || !e.lengths || !e.indicators) {
      // The count p + 1 includes the entry that is only partly allocated; its missing arrays are
      // null, which the free routine accepts.
      DAEDatasetFree(entries, p + 1);
      return DRVERR_MEMORY;
    }
  }
  *dataset = entries;
  return DRV_OK;
}

void DAEDatasetFree(DaeEntry* dataset, int32_t paramCount) {
  if (!dataset) return;
  for (int32_t p = 0; p < paramCount; ++p) {
    DaeEntry& e = dataset[p];
    if (e.values)
      for (int32_t row = 0; row < e.rowCount; ++row) std::free(e.values[row]);
    std::free(e.values);
    std::free(e.lengths);
    std::free(e.indicators);
  }
  std::free(dataset);
}

int DAEDataAppend(DaeEntry* entry, int32_t row, int32_t type, int32_t indicator, const void* data,
                  int64_t size) {
  if (!entry || row < 0 || row >= entry->rowCount) return DRVERR_INVALID_ARGUMENT;
  void*& value = entry->values[row];
  uint32_t& length = entry->lengths[row];
  // A null value discards the pieces collected so far for this row. It leaves the entry's type
  // alone, so a column given just nulls keeps DAE_NO_TYPE.
  if (indicator == DATASET_NULL) {
    std::free(value);
    value = nullptr;
    length = 0;
    entry->indicators[row] = DATASET_NULL;
    return DRV_OK;
  }
  if (size < 0 || (size > 0 && !data)) return DRVERR_INVALID_ARGUMENT;
  // A buffer exists once a piece with at least one byte has arrived, so this is the continuation
  // path. An empty first piece leaves no buffer, and the piece after it is handled as a first one
  // again.
  if (value) {
    if (type != entry->type) return DRVERR_GENERAL;
    // The sum is formed in 64 bits and checked before the buffer grows: 2000000000 + 200000000
    // bytes exceeds INT32_MAX and is refused with the earlier pieces intact.
    if (static_cast<uint64_t>(length) + static_cast<uint64_t>(size) > INT32_MAX)
      return DRVERR_MEMORY;
    void* grown = std::realloc(value, length + static_cast<size_t>(size));
    // After a failed realloc the old block is still valid and still owned by the entry, which is
    // why its result goes into a separate variable first.
    if (!grown) return DRVERR_MEMORY;
    std::memcpy(static_cast<uint8_t*>(grown) + length, data, static_cast<size_t>(size));
    value = grown;
    length += static_cast<uint32_t>(size);
    return DRV_OK;
  }
  if (size > INT32_MAX) return DRVERR_MEMORY;
  if (size > 0) {
    value = std::malloc(static_cast<size_t>(size));
    if (!value) return DRVERR_MEMORY;
    std::memcpy(value, data, static_cast<size_t>(size));
  }
  entry->type = type;
  length = static_cast<uint32_t>(size);
  entry->indicators[row] = indicator;
  return DRV_OK;
}

int DAENextPending(const Dataset* dataset, int32_t startRow, int32_t startParam, int32_t* row,
                   int32_t* param) {
  *row = *param = -2;
  if (!dataset) return 0;
  int32_t r = startRow < 0 ? 0 : startRow;
  // The search begins just after the given cell and runs through the parameters of a row before
  // the next row. With three columns, starting from row 0, parameter 2 gives p = 3, so the inner
  // loop ends at once and the search goes on at row 1, parameter 0. A negative start row begins at
  // the first cell.
  int32_t p = startRow < 0 || startParam < 0 ? 0 : startParam + 1;
  for (; r < dataset->rowCount; ++r, p = 0)
    for (; p < dataset->colCount; ++p)
      if (dataset->columns[p].indicators[r] == DAE_PENDING) {
        *row = r;
        *param = p;
        return 1;
      }
  return 0;
}

namespace {

// A fixed-width form keeps no length of its own, so a column that receives
// collected values becomes the length-prefixed form of its kind: each row
// then keeps the length it was given (a shorter value is not padded).
int32_t counted_type(int32_t type) {
  switch (type) {
    case DST_BINARY: return DST_BINARY_LEN4;
    case DST_WCHAR: return DST_WCHAR_LEN4;
    default: return type;
  }
}

}  // namespace

// Works in two passes: the first measures the longest value, collected or stored, and the second
// builds a new column of that width and moves the values over. The checks and the allocation that
// can fail come before the old column is touched, so an error leaves it as it was.
int DAEDatasetColReplace(DatasetColumn* column, DaeEntry* entry, int32_t rowCount) {
  const VarForm* stored = var_form(column->type);
  const VarForm* form = var_form(counted_type(column->type));
  if (!stored || !form) return DRVERR_GENERAL;
  int64_t longest = 0;
  for (int32_t row = 0; row < rowCount; ++row) {
    int64_t n = 0;
    if (is_pending(*column, *entry, row)) {
      if (entry->indicators[row] != 0) continue;
      // Long text is never collected at execution: the parameter dataset
      // carries such values in the counted forms.
      if (column->type == DST_LONG_CHAR) {
        util_log(3, kModule, __LINE__, "DAEDatasetColReplace: Unexpected Kestrova C type.");
        return DRVERR_GENERAL;
      }
      n = entry->lengths[row] / form->unit;
      // A value must be countable by its prefix: 300 bytes for DST_CHAR_LEN1 are refused, since
      // one byte counts to 255.
      if (form->kind == LengthKind::Prefix && static_cast<uint64_t>(n) > prefix_limit(form->prefixBytes)) {
        util_log(3, kModule, __LINE__, "DAEDatasetColReplace: value too long for its column.");
        return DRVERR_GENERAL;
      }
    } else if (column->indicators[row] == 0) {
      n = stored_length(*column, *stored, row, rowCount);
    }
    longest = std::max(longest, n);
  }
  // The limit leaves room in an int32_t for two-byte units plus a prefix or terminator: 1073741815
  // units are 2147483630 bytes, 17 below INT32_MAX.
  if (longest > INT32_MAX / 2 - 8) return DRVERR_MEMORY;
  DatasetColumn fresh{form->type, DatasetTypeWidth(form->type, static_cast<int32_t>(longest)), nullptr, nullptr};
  if (DatasetColAlloc(&fresh, rowCount) != DRV_OK) return DRVERR_MEMORY;
  for (int32_t row = 0; row < rowCount; ++row) {
    if (is_pending(*column, *entry, row)) {
      fresh.indicators[row] = static_cast<int16_t>(entry->indicators[row]);
      if (fresh.indicators[row] == 0) write_collected(fresh, *form, *entry, row);
      continue;
    }
    fresh.indicators[row] = column->indicators[row];
    if (form->kind == LengthKind::Long) {
      // The value's buffer passes to the new cell whatever the indicator,
      // so that freeing the old column cannot free it.
      Dataset_SetLong(fresh, row, Dataset_GetLong(*column, row));
      Dataset_SetLong(*column, row, DatasetLongValue{0, nullptr});
    } else if (column->indicators[row] == 0 && stored != form) {
      // A fixed-width value becomes a counted one of the same bytes.
      const auto units = static_cast<uint32_t>(stored_length(*column, *stored, row, rowCount));
      uint8_t* cell = Dataset_Cell(fresh, row);
      write_prefix(cell, form->prefixBytes, units);
      std::memcpy(cell + form->prefixBytes, Dataset_Cell(*column, row), static_cast<size_t>(units) * form->unit);
    } else if (column->indicators[row] == 0) {
      // The new element is sized for the longest value and may be narrower or wider than the old
      // one, so the copy takes the smaller width.
      std::memcpy(Dataset_Cell(fresh, row), Dataset_Cell(*column, row),
                  static_cast<size_t>(std::min(column->width, fresh.width)));
    }
  }
  // The old arrays go only after the values have been moved. The column structure itself is then
  // updated in place, so the dataset keeps its column array.
  DatasetColFree(column, rowCount);
  column->type = fresh.type;
  column->width = fresh.width;
  column->values = fresh.values;
  column->indicators = fresh.indicators;
  return DRV_OK;
}

int DAEDatasetMerge(Dataset* dataset, DaeEntry* entries) {
  if (!dataset || !entries) return DRVERR_INVALID_ARGUMENT;
  for (int32_t c = 0; c < dataset->colCount; ++c) {
    DatasetColumn& column = dataset->columns[c];
    DaeEntry& entry = entries[c];
    const int32_t rows = std::min(entry.rowCount, dataset->rowCount);
    bool pending = false;
    // A column without pending cells is skipped. This also makes a repeated merge after a failed
    // run harmless, because the first merge replaced the pending marks with the collected
    // indicators.
    for (int32_t row = 0; row < rows && !pending; ++row) pending = is_pending(column, entry, row);
    if (!pending) continue;
    // DST_BINARY is accepted for a column of another type and its bytes are taken unchanged.
    // DAE_NO_TYPE means that no value with a type was collected.
    if (entry.type != DAE_NO_TYPE && entry.type != column.type && entry.type != DST_BINARY) {
      util_log(3, kModule, __LINE__, "DAEDatasetMerge: Type mismatch.");
      return DRVERR_GENERAL;
    }
    if (var_form(column.type)) {
      // The row capacity is passed so that the rebuilt column has as many rows as the dataset has
      // room for, not just those in use.
      if (int rc = DAEDatasetColReplace(&column, &entry, dataset->rowCapacity); rc != DRV_OK)
        return rc;
      continue;
    }
    for (int32_t row = 0; row < rows; ++row) {
      if (!is_pending(column, entry, row)) continue;
      // Entries start zeroed, so a pending cell that was never sent data gets indicator 0 and
      // keeps the bytes already in the cell.
      column.indicators[row] = static_cast<int16_t>(entry.indicators[row]);
      if (column.indicators[row] == 0 && entry.lengths[row] > 0)
        std::memcpy(Dataset_Cell(column, row), entry.values[row],
                    std::min<size_t>(entry.lengths[row], static_cast<size_t>(column.width)));
    }
  }
  return DRV_OK;
}

int DVZ_DAEStartExecute(BackendStatement* statement, DaeExecuteRows executeAll) {
  DaeExchange& x = statement->dae;
  // Entries left by an exchange that was abandoned halfway are dropped first, and the state goes
  // to idle so that a start which finds nothing pending, or fails, leaves no exchange open.
  free_execute_data(x);
  x.state = DAE_IDLE;
  x.executeAll = executeAll;
  int rc = start(x, statement->params, &x.executeData, &x.executeParams, DAE_EXECUTE_WAITING);
  if (rc == DAE_NEED_DATA) x.executeRows = statement->params->rowCount;
  return rc;
}

int DVZ_DAEStart(BackendStatement* statement, DaePositionedPerform perform) {
  const CursorContext* context = statement->cursor;
  // Without a cursor context or a set of positioned values there is nothing to ask for, and the
  // caller may perform the operation directly.
  if (!context || !context->setPosValues) return DRV_OK;
  const int32_t operation = context->state.setPosOperation;
  if (operation != 2 && operation != 4) return DRV_OK;  // update, add
  DaeExchange& x = statement->dae;
  free_positioned_data(x);
  x.state = DAE_IDLE;
  x.positionedPerform = perform;
  return start(x, context->setPosValues, &x.positionedData, &x.positionedParams,
               DAE_POSITIONED_WAITING);
}

void DVZ_DAEReset(DaeExchange* exchange) {
  free_execute_data(*exchange);
  free_positioned_data(*exchange);
  exchange->state = DAE_IDLE;
  exchange->currentParam = exchange->currentRow = -1;
  exchange->nextParam = exchange->nextRow = -1;
  exchange->putCount = 0;
}

int DVZ_ParamData(BackendHandle handle, int32_t* index, int64_t* row, uint16_t** rowStatus,
                  int32_t* argument) {
  BackendStatement* statement = Backend_Statement(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  DaeExchange& x = statement->dae;
  // The cell found by the previous search becomes current before anything is returned, and the
  // piece count restarts for it. On the call that runs the statement the search has already ended,
  // so index and row report -2.
  x.currentParam = x.nextParam;
  x.currentRow = x.nextRow;
  x.putCount = 0;
  if (index) *index = x.currentParam;
  if (row) *row = x.currentRow;
  const Target target = target_of(statement);
  switch (x.state) {
    case DAE_IDLE:
      return DRVERR_SEQUENCE;
    case DAE_EXECUTE_WAITING:
    case DAE_POSITIONED_WAITING:
      // Looking one cell ahead decides the state. With parameters 0 and 3 pending in a single row,
      // the first call returns 0 and finds 3, the second returns 3 and finds none, which makes the
      // exchange ready, and the third merges and runs.
      if (!DAENextPending(target.dataset, x.currentRow, x.currentParam, &x.nextRow, &x.nextParam))
        x.state = x.state == DAE_EXECUTE_WAITING ? DAE_EXECUTE_READY : DAE_POSITIONED_READY;
      return DAE_NEED_DATA;
    case DAE_EXECUTE_READY:
    case DAE_POSITIONED_READY: {
      // If the merge fails, the exchange stays ready and keeps its entries; columns merged before
      // the failing one remain merged.
      if (int rc = DAEDatasetMerge(target.dataset, target.entries); rc != DRV_OK) return rc;
      // The exchange ends once the statement ran: a further DRV_ParamData
      // is then a sequence error, never a second execution. A failed run
      // leaves it ready, its values merged, so that it can run again.
      const bool execute = x.state == DAE_EXECUTE_READY;
      const int rc = execute ? (x.executeAll ? x.executeAll(statement) : DRVERR_GENERAL)
                             : (x.positionedPerform ? x.positionedPerform(statement, rowStatus, argument)
                                                    : DRVERR_GENERAL);
      if (!ran(rc)) return rc;
      if (execute)
        free_execute_data(x);
      else
        free_positioned_data(x);
      x.state = DAE_IDLE;
      return rc;
    }
    default:
      return DRV_OK;
  }
}

int DVZ_PutData(BackendHandle handle, int32_t internalType, int32_t indicator, const void* value,
                int64_t length) {
  BackendStatement* statement = Backend_Statement(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  DaeExchange& x = statement->dae;
  // The count covers the pieces sent since the last DVZ_ParamData. It is raised even for a call
  // that is then refused, so a second piece of a fixed-size type fails whatever became of the
  // first.
  if (++x.putCount > 1 && !var_form(internalType)) {
    util_log(3, kModule, __LINE__, "DVZ_PutData: Called more than once for a fixed length type.");
    return DRVERR_SEQUENCE;
  }
  if (x.state == DAE_IDLE) return DRVERR_SEQUENCE;
  const Target target = target_of(statement);
  if (!target.entries) return DRV_OK;
  // The current parameter is -1 before the first DVZ_ParamData and -2 once the cells are used up;
  // both are refused here before they can index the entries.
  if (x.currentParam < 0 || x.currentParam >= target.params) return DRVERR_SEQUENCE;
  return DAEDataAppend(&target.entries[x.currentParam], x.currentRow, internalType, indicator,
                       value, length);
}
