/*
 * Implements the small operations that work directly on a statement's record: its cursor name,
 * parameter dataset and descriptor copies, plus the cell writers that fill result rows and the
 * classification of SQLTables arguments. Statement operations look the handle up through
 * Backend_Statement first and answer DRVERR_INVALID_ARGUMENT for an unknown one before touching
 * any output. The cell writers share one bounds check, and their TableView variants turn empty
 * values into the null marks before calling the plain writers. Strings and descriptors are
 * duplicated, while a parameter dataset changes owner.
 */
#include "drv_dvz/dvz_shared.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "drv_dvz/dae.h"
#include "odbc/error_table.h"
#include "scrs/wrap.h"

namespace {

char* dup_text(const char* text) { return text ? strdup(text) : nullptr; }

// A copy of n descriptors, each with its own copies of the four names.
int copy_descs(const ColumnDesc* source, int32_t n, ColumnDesc** copy) {
  ColumnDesc* made = ColDescArrayAlloc(n);
  if (!made) return DRVERR_MEMORY;
  for (int32_t i = 0; i < n; ++i) {
    made[i] = source[i];
    // The structure copy above leaves these four pointers aimed at the source's strings. They are
    // cleared before any duplication, so that freeing a half-made copy cannot release names the
    // statement still owns.
    made[i].catalogName = made[i].schemaName = made[i].tableName = made[i].label = nullptr;
    struct Name {
      char** to;
      const char* from;
    };
    for (Name name : {Name{&made[i].catalogName, source[i].catalogName},
                      Name{&made[i].schemaName, source[i].schemaName},
                      Name{&made[i].tableName, source[i].tableName},
                      Name{&made[i].label, source[i].label}}) {
      if (!name.from) continue;
      *name.to = dup_text(name.from);
      if (!*name.to) {
        // Counting i + 1 takes in the descriptor being filled, whose earlier names may already be
        // allocated.
        ColDescArrayFree(made, i + 1);
        return DRVERR_MEMORY;
      }
    }
  }
  *copy = made;
  return DRV_OK;
}

// Serves both column and parameter descriptors. The count is set to 0 and the output pointer to
// null before copying, and the real count is written last, so a failed copy leaves the caller with
// an empty answer and nothing to free.
int describe(BackendHandle handle, bool params, int32_t* count, ColumnDesc** out) {
  BackendStatement* statement = Backend_Statement(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  if (count) *count = 0;
  const ColumnDesc* source = params ? statement->paramDescs : statement->columns;
  const int32_t n = params ? statement->paramCount : statement->columnCount;
  if (out) {
    *out = nullptr;
    if (int rc = copy_descs(source, source ? n : 0, out); rc != DRV_OK) return rc;
  }
  if (count) *count = n;
  return DRV_OK;
}

// The row is checked against rowCapacity, not rowCount, because a fetch writes its cells first and
// sets rowCount once the rows are filled.
DatasetColumn* cell_column(Dataset* dataset, int column, int32_t row) {
  if (!dataset || column < 0 || column >= dataset->colCount || row < 0 ||
      row >= dataset->rowCapacity)
    return nullptr;
  return &dataset->columns[column];
}

bool empty(const char* text) { return !text || !*text; }
bool percent_alone(const char* text) { return text && std::strcmp(text, "%") == 0; }

}  // namespace

int DVZ_RegisterBackEnd(BackendRecord* record, const DriverOps* ops) {
  record->flags = 0;
  record->ops = ops;
  SCR_WrapDriverOps(record);
  return DRV_OK;
}

int DVZ_GetCursorName(BackendHandle handle, char* buffer, int16_t bufferLength,
                      int16_t* outLength) {
  BackendStatement* statement = Backend_Statement(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  const char* name = statement->cursorName ? statement->cursorName : "";
  // The value -1 marks a length that StrCopyOut did not set; in that case the caller's outLength
  // is left alone.
  int32_t length = -1;
  int rc = StrCopyOut(name, buffer, bufferLength, &length);
  if (outLength && length >= 0) *outLength = static_cast<int16_t>(length);
  return rc == 0 ? DRV_OK : DRVERR_TRUNCATED;
}

int DVZ_SetCursorName(BackendHandle handle, const char* name) {
  BackendStatement* statement = Backend_Statement(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  // Copying before freeing keeps the old name when memory runs out, and also allows the caller to
  // pass the current name itself. A null name is stored as an empty string.
  char* copy = dup_text(name ? name : "");
  if (!copy) return DRVERR_MEMORY;
  std::free(statement->cursorName);
  statement->cursorName = copy;
  return DRV_OK;
}

int DVZ_SetParams(BackendHandle handle, Dataset* params) {
  BackendStatement* statement = Backend_Statement(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  // Setting the same dataset again must not free it. For a different one, DatasetFree releases the
  // buffers and free releases the record, so the record has to come from malloc.
  if (statement->params && statement->params != params) {
    // An exchange kept ready after a failed run belongs to the old values.
    if (statement->dae.state == DAE_EXECUTE_READY) DVZ_DAEReset(&statement->dae);
    DatasetFree(statement->params);
    std::free(statement->params);
  }
  statement->params = params;
  return DRV_OK;
}

int DVZ_DescribeCols(BackendHandle handle, int32_t* count, ColumnDesc** columns) {
  return describe(handle, false, count, columns);
}

int DVZ_DescribeParams(BackendHandle handle, int32_t* count, ColumnDesc** params) {
  return describe(handle, true, count, params);
}

int DVZ_Reserved14(BackendHandle handle) {
  return Backend_Statement(handle) ? DRVERR_NOT_CAPABLE : DRVERR_INVALID_ARGUMENT;
}

int DVZ_BindParamsNothing(BackendHandle handle, int32_t, const ParamBindInfo*) {
  return Backend_Statement(handle) ? DRV_OK : DRVERR_INVALID_ARGUMENT;
}

int DVZ_CancelNothing(BackendHandle handle) {
  return Backend_Statement(handle) ? DRV_OK : DRVERR_INVALID_ARGUMENT;
}

int DVZ_GetDataNotCapable(BackendHandle statement, int32_t, int64_t, int64_t, void** data, int64_t* length,
                          int32_t* internalType, int64_t* total) {
  if (!Backend_Statement(statement) || !data || !length || !internalType || !total) return DRVERR_INVALID_ARGUMENT;
  return DRVERR_NOT_CAPABLE;
}

uint32_t DVZ_CapabilityWord(bool noAutoCommit) { return noAutoCommit ? 0x14BE : 0x15BE; }

int DVZ_SetTextCell(Dataset* dataset, int column, int32_t row, const char* text) {
  DatasetColumn* c = cell_column(dataset, column, row);
  if (!c) return DRVERR_INVALID_ARGUMENT;
  uint8_t* cell = Dataset_Cell(*c, row);
  // Clearing the whole element supplies the terminator and wipes old bytes. With width 5, "ABCDEF"
  // is cut to "ABCD" and the fifth byte stays 0.
  std::memset(cell, 0, c->width);
  // The mark is compared by address and not read as a string. A plain null pointer differs from
  // it: that gives an empty text with indicator 0.
  if (text == DVZ_NULL_TEXT) {
    c->indicators[row] = DATASET_NULL;
    return DRV_OK;
  }
  c->indicators[row] = 0;
  if (text && c->width > 0) {
    size_t n = std::min(std::strlen(text), static_cast<size_t>(c->width - 1));
    std::memcpy(cell, text, n);
  }
  return DRV_OK;
}

int DVZ_SetIntCell(Dataset* dataset, int column, int32_t row, int32_t value) {
  DatasetColumn* c = cell_column(dataset, column, row);
  if (!c) return DRVERR_INVALID_ARGUMENT;
  uint8_t* cell = Dataset_Cell(*c, row);
  if (value == DVZ_NULL_MARK) {
    std::memset(cell, 0, c->width);
    c->indicators[row] = DATASET_NULL;
    return DRV_OK;
  }
  c->indicators[row] = 0;
  if (c->type == DST_INT16 && c->width >= 2) {
    auto v = static_cast<int16_t>(value);
    std::memcpy(cell, &v, sizeof v);
  } else if (c->type == DST_INT32 && c->width >= 4) {
    std::memcpy(cell, &value, sizeof value);
  }
  return DRV_OK;
}

int DVZ_SetTextCellTV(Dataset* dataset, int column, int32_t row, const char* text) {
  return DVZ_SetTextCell(dataset, column, row, empty(text) ? DVZ_NULL_TEXT : text);
}

int DVZ_SetIntCellTV(Dataset* dataset, int column, int32_t row, int32_t value) {
  return DVZ_SetIntCell(dataset, column, row, value == 0 ? DVZ_NULL_MARK : value);
}

// A "%" in one argument counts only when the arguments that must be empty are null or "", so the
// result is 0 or a single bit. Schema "SALES" with table "%" gives 4; catalog "%" with table "%"
// first collects 1 and 4, then fails the catalog test and gives 0, an ordinary search.
int DVZ_TablesPatternKind(const char* catalog, const char* schema, const char* table,
                          const char* type) {
  int kind = (percent_alone(catalog) ? DVZ_TABLES_CATALOGS : 0) |
             (percent_alone(schema) ? DVZ_TABLES_SCHEMAS : 0) |
             (percent_alone(table) ? DVZ_TABLES_ALL : 0) |
             (percent_alone(type) ? DVZ_TABLES_TYPES : 0);
  if ((kind & DVZ_TABLES_CATALOGS) && !(empty(schema) && empty(table))) return 0;
  if ((kind & DVZ_TABLES_SCHEMAS) && !(empty(catalog) && empty(table))) return 0;
  if ((kind & DVZ_TABLES_TYPES) && !(empty(catalog) && empty(schema) && empty(table))) return 0;
  return kind;
}

int32_t DVZ_ScrollOptions(int32_t sensitivity) { return sensitivity == 2 ? 17 : 31; }

int32_t DVZ_ParseSensitivity(const char* text) {
  if (!text) return 0;
  switch (std::toupper(static_cast<unsigned char>(text[0]))) {
    case 'D': return 2;
    case 'H': return 1;
    default: return 0;
  }
}

const char* DVZ_SensitivityName(int32_t value) {
  switch (value) {
    case 1: return "HIGH";
    case 2: return "DISABLED";
    default: return "LOW";
  }
}
