/*
 * Edits a column-wise result set in memory: rows and columns are inserted, copied, merged,
 * reversed or dropped, and values are read out, cut to a maximum or turned from UTF-16 into UTF-8.
 * Each column owns one buffer of cells and one of indicators, and long values hang off their cells
 * as separate heap blocks, so an operation must either duplicate such a block or hand it over. Row
 * copying goes through one cell routine that makes this choice. Several operations build their
 * result in a separate record or column and swap it in only when complete. Bad arguments and
 * failed allocations are reported through different return codes.
 */
#include "scrs/dataset_rows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "odbc/error_table.h"
#include "util/utf8.h"

namespace {

constexpr int kOk = DRV_OK;
constexpr int kBad = DRVERR_GENERAL;
constexpr int kMemory = DRVERR_MEMORY;

// Tests against the rows in use, not the capacity, so a spare row does not count as present. A
// null dataset has no rows, which lets callers skip their own null check.
bool has_row(const Dataset* dataset, int32_t row) {
  return dataset && row >= 0 && row < dataset->rowCount;
}

bool has_column(const Dataset* dataset, int column) {
  return dataset && column >= 0 && column < dataset->colCount;
}

// The widths must match as well as the types, because copy_cell and DatasetRowsEqual take one
// column's width for both sides of a memcpy or memcmp.
bool same_layout(const Dataset* a, const Dataset* b) {
  if (!a || !b || a->colCount != b->colCount) return false;
  for (int c = 0; c < a->colCount; ++c)
    if (a->columns[c].type != b->columns[c].type || a->columns[c].width != b->columns[c].width)
      return false;
  return true;
}

// Bytes of a long value's data (type 26 counts UTF-16 units).
size_t long_bytes(int32_t type, int32_t length) {
  return static_cast<size_t>(length) * (type == DST_LONG_WCHAR ? 2 : 1);
}

// A heap copy of a long value (with room for a terminator), or {0, null}
// for an empty one. False when memory runs out.
bool dup_long(int32_t type, DatasetLongValue source, DatasetLongValue* copy) {
  *copy = DatasetLongValue{source.length, nullptr};
  if (!source.data) return true;
  size_t bytes = long_bytes(type, source.length);
  // The two extra zero bytes terminate both kinds of text: one byte would do for narrow data, a
  // UTF-16 unit needs two.
  void* data = std::calloc(bytes + 2, 1);
  if (!data) return false;
  std::memcpy(data, source.data, bytes);
  copy->data = data;
  return true;
}

// Copies row sourceRow of column s into row targetRow of column t (same
// type and width). Long values are duplicated or, with move, handed over.
bool copy_cell(const DatasetColumn& t, int32_t targetRow, const DatasetColumn& s,
               int32_t sourceRow, bool move) {
  const int16_t indicator = s.indicators[sourceRow];
  if (Dataset_IsLongType(t.type)) {
    // The target's old long value is freed before the new one is stored, so the slot must hold
    // either null or a block the target owns. This applies to spare rows beyond rowCount too,
    // since appending writes into them.
    std::free(Dataset_GetLong(t, targetRow).data);
    Dataset_SetLong(t, targetRow, DatasetLongValue{0, nullptr});
    DatasetLongValue value = Dataset_GetLong(s, sourceRow);
    if (move) {
      // Emptying the source slot leaves the block with a single owner; otherwise freeing both
      // datasets would free it twice. With move nothing is allocated, so the call cannot fail.
      Dataset_SetLong(s, sourceRow, DatasetLongValue{0, nullptr});
    } else if (indicator == DATASET_NULL) {
      value = DatasetLongValue{0, nullptr};
    } else if (!dup_long(t.type, value, &value)) {
      return false;
    }
    Dataset_SetLong(t, targetRow, value);
  } else {
    // The whole cell is copied, including a length prefix or the bytes after a terminator, so no
    // case per type is needed here.
    std::memcpy(Dataset_Cell(t, targetRow), Dataset_Cell(s, sourceRow), t.width);
  }
  t.indicators[targetRow] = indicator;
  return true;
}

// Sizes other than 1 and 2 are read as four bytes. memcpy is used because a cell may start at an
// address that is not aligned for the integer.
uint32_t read_prefix(const uint8_t* cell, int size) {
  switch (size) {
    case 1: return cell[0];
    case 2: { uint16_t v; std::memcpy(&v, cell, 2); return v; }
    default: { uint32_t v; std::memcpy(&v, cell, 4); return v; }
  }
}

// A value too large for a 1- or 2-byte prefix loses its high bits, so the caller must pass one
// that fits. truncate_column does so by writing only limits smaller than the prefix already there.
void write_prefix(uint8_t* cell, int size, uint32_t value) {
  switch (size) {
    case 1: cell[0] = static_cast<uint8_t>(value); break;
    case 2: { auto v = static_cast<uint16_t>(value); std::memcpy(cell, &v, 2); break; }
    default: std::memcpy(cell, &value, 4); break;
  }
}

// Size of a type's length prefix, 0 for the types without one.
int prefix_size(int32_t type) {
  switch (type) {
    case DST_CHAR_LEN1: case DST_BINARY_LEN1: return 1;
    case DST_CHAR_LEN2: case DST_BINARY_LEN2: return 2;
    case DST_CHAR_LEN4: case DST_BINARY_LEN4: case DST_WCHAR_LEN4: return 4;
    default: return 0;
  }
}

// Counts units, not bytes, and stops at the first zero unit or at maxUnits, so an element filled
// to its end without a terminator is not read past.
size_t wide_units(const uint8_t* text, size_t maxUnits) {
  size_t n = 0;
  for (; n < maxUnits; ++n) {
    char16_t unit;
    std::memcpy(&unit, text + 2 * n, 2);
    if (unit == 0) break;
  }
  return n;
}

// The bytes a value occupies (where it starts is *data).
size_t value_bytes(const DatasetColumn& column, int32_t row, const uint8_t** data) {
  const uint8_t* cell = Dataset_Cell(column, row);
  *data = cell;
  if (Dataset_IsLongType(column.type)) {
    DatasetLongValue value = Dataset_GetLong(column, row);
    *data = static_cast<const uint8_t*>(value.data);
    // A long value without a block counts as zero bytes whatever its length says, so no caller
    // copies from a null pointer.
    return value.data ? long_bytes(column.type, value.length) : 0;
  }
  if (int size = prefix_size(column.type)) {
    *data = cell + size;
    // The prefix of type 27 counts UTF-16 units, hence the doubling. The result is held to the
    // room behind the prefix: in a cell 24 bytes wide with a 4-byte prefix, a stored length of 30
    // yields 20 bytes.
    size_t bytes = read_prefix(cell, size) * (column.type == DST_WCHAR_LEN4 ? 2u : 1u);
    return std::min(bytes, static_cast<size_t>(column.width - size));
  }
  if (column.type == DST_CSTRING) return strnlen(reinterpret_cast<const char*>(cell), column.width);
  if (column.type == DST_WSTRING) return 2 * wide_units(cell, column.width / 2);
  return column.width;
}

// Frees every buffer of the dataset and moves other's contents in.
void replace_dataset(Dataset* dataset, Dataset* other) {
  // The record itself stays at its address, so pointers to it held by callers remain good.
  // Clearing other afterwards leaves the moved buffers with one owner.
  DatasetFree(dataset);
  *dataset = *other;
  *other = Dataset{};
}

// A dataset record with n empty column entries (copied type and width).
int make_columns(Dataset* dataset, const Dataset* layout) {
  // Only the column entries are set up here; the cell buffers come from the DatasetRowsAlloc call
  // that follows in the callers. On failure the caller frees the record.
  if (DatasetInit(dataset, layout->colCount) != kOk) return kMemory;
  dataset->colCount = layout->colCount;
  for (int c = 0; c < layout->colCount; ++c) {
    dataset->columns[c].type = layout->columns[c].type;
    dataset->columns[c].width = layout->columns[c].width;
  }
  return kOk;
}

// Widens a fixed column into its length-prefixed form (type 1 -> 20,
// 14 -> 23, 24 -> 27): prefix = the old length, the old bytes after it.
int widen_fixed(DatasetColumn* column, int32_t rows, int32_t newType) {
  const bool wide = column->type == DST_WCHAR;
  const int32_t oldWidth = column->width;
  const int32_t units = wide ? oldWidth / 2 : oldWidth;
  // The new width is asked for one unit more than the old column held. For type 24 with width 20,
  // units is 10 and the prefix written below is 10, although 20 bytes are copied.
  DatasetColumn widened{newType, DatasetTypeWidth(newType, units + 1), nullptr, nullptr};
  if (DatasetColAlloc(&widened, rows) != kOk) return kMemory;
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* cell = Dataset_Cell(widened, r);
    const bool isNull = column->indicators[r] == DATASET_NULL;
    // A NULL row gets length 0, while a value gets the full old length, padding included, since a
    // fixed column records no shorter one.
    write_prefix(cell, 4, isNull ? 0 : static_cast<uint32_t>(units));
    std::memcpy(cell + 4, Dataset_Cell(*column, r), oldWidth);
    widened.indicators[r] = column->indicators[r];
  }
  // The old column is released only after every row has been copied, so a failed allocation above
  // leaves it as it was.
  DatasetColFree(column, rows);
  *column = widened;
  return kOk;
}

// The maximum counts bytes for narrow and binary types and UTF-16 units for wide ones. Fixed types
// 1, 14 and 24 have no length to shorten, so DatasetTruncate widens them first when they exceed
// the maximum.
void truncate_column(DatasetColumn* column, int32_t rows, int64_t maximum) {
  const int32_t type = column->type;
  // Besides saving work, this keeps the terminator written below inside the cell. With width 11 at
  // most 10 characters fit, so a maximum of 10 returns here, while a maximum of 4 goes on to write
  // a zero at index 4.
  if (type == DST_CSTRING && maximum >= column->width - 1) return;
  if (type == DST_WSTRING && maximum >= column->width / 2 - 1) return;
  // Lengths are compared as unsigned 32-bit numbers, so a larger maximum is capped first; a plain
  // cast could wrap it round to a small limit.
  const uint32_t limit = static_cast<uint32_t>(std::min<int64_t>(maximum, UINT32_MAX));
  for (int32_t r = 0; r < rows; ++r) {
    if (column->indicators[r] < 0) continue;  // NULL or left at the server
    uint8_t* cell = Dataset_Cell(*column, r);
    if (Dataset_IsLongType(type)) {
      DatasetLongValue value = Dataset_GetLong(*column, r);
      // Only the recorded length shrinks. The block keeps its size and its pointer, so it is still
      // freed in the usual way.
      if (static_cast<uint32_t>(value.length) > limit) value.length = static_cast<int32_t>(limit);
      Dataset_SetLong(*column, r, value);
    } else if (int size = prefix_size(type)) {
      if (read_prefix(cell, size) > limit) write_prefix(cell, size, limit);
    } else if (type == DST_CSTRING) {
      // Written without looking at the present length: a string shorter than the maximum already
      // ends earlier, so the extra zero changes nothing.
      cell[maximum] = 0;
    } else if (type == DST_WSTRING) {
      cell[2 * maximum] = 0;
      cell[2 * maximum + 1] = 0;
    }
  }
}

// UTF-8 of n UTF-16 units held at text (unaligned-safe).
std::string units_to_utf8(const uint8_t* text, size_t n) {
  // Copying into a char16_t vector gives the converter aligned units, and the additional zero unit
  // means there is a valid pointer even when n is 0.
  std::vector<char16_t> units(n + 1, 0);
  if (n) std::memcpy(units.data(), text, 2 * n);
  // The first call measures and the second converts, so the output string has its exact size
  // before anything is written to it.
  long bytes = utf8_LenW(units.data(), static_cast<long>(n));
  std::string out(static_cast<size_t>(bytes), '\0');
  long consumed = 0;
  utf8_FromWN(units.data(), out.data(), static_cast<long>(n), bytes, &consumed);
  return out;
}

// The UTF-8 text of one row of a fixed-size wide column (types 24, 25, 27).
std::string fixed_wide_text(const DatasetColumn& column, int32_t row) {
  const uint8_t* cell = Dataset_Cell(column, row);
  switch (column.type) {
    case DST_WCHAR: return units_to_utf8(cell, column.width / 2);
    case DST_WSTRING: return units_to_utf8(cell, wide_units(cell, column.width / 2));
    default: return units_to_utf8(cell + 4, std::min<size_t>(read_prefix(cell, 4), (column.width - 4) / 2));
  }
}

// Turns a fixed-size wide column into UTF-8 text: NUL-terminated, or after
// a 4-byte length for type 27. A character may take more bytes in UTF-8
// than in UTF-16 (three for two), so the elements grow to the longest text
// rather than cut it.
int fixed_wide_to_utf8(DatasetColumn* column, int32_t rows, int32_t capacity) {
  const bool prefixed = column->type == DST_WCHAR_LEN4;
  const size_t extra = prefixed ? 4 : 1;
  std::vector<std::string> texts(static_cast<size_t>(rows));
  // Starting from the old width means elements never get narrower. Two units that take three bytes
  // each need 6 + 1 = 7 bytes as NUL-terminated text, so a type 24 column of width 4 grows to 7.
  size_t width = static_cast<size_t>(column->width);
  for (int32_t r = 0; r < rows; ++r) {
    if (column->indicators[r] == DATASET_NULL) continue;
    texts[r] = fixed_wide_text(*column, r);
    width = std::max(width, texts[r].size() + extra);
  }
  if (width > static_cast<size_t>(INT32_MAX)) return kMemory;
  // Room is made for the full capacity, not just the rows in use, so that rows can still be added
  // later. The zeroed memory also supplies the terminators and the content of NULL cells.
  auto* values = static_cast<uint8_t*>(std::calloc(std::max<size_t>(capacity, 1), width));
  if (!values) return kMemory;
  for (int32_t r = 0; r < rows; ++r) {
    if (column->indicators[r] == DATASET_NULL) continue;
    uint8_t* cell = values + static_cast<size_t>(r) * width;
    if (prefixed) write_prefix(cell, 4, static_cast<uint32_t>(texts[r].size()));
    std::memcpy(cell + (prefixed ? 4 : 0), texts[r].data(), texts[r].size());
  }
  // The indicators are left alone because the rows keep their places. The type is changed by
  // DatasetWideToAnsi, after this function has read it to choose the cell layout.
  std::free(column->values);
  column->values = values;
  column->width = static_cast<int32_t>(width);
  return kOk;
}

// Long cells hold a block and a length, so the column's width does not change; only the block is
// replaced, and its length then counts UTF-8 bytes instead of UTF-16 units.
int long_wide_to_utf8(DatasetColumn* column, int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) {
    if (column->indicators[r] == DATASET_NULL) continue;
    DatasetLongValue value = Dataset_GetLong(*column, r);
    if (!value.data) continue;
    std::string text =
        units_to_utf8(static_cast<const uint8_t*>(value.data), static_cast<size_t>(value.length));
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) return kMemory;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    std::free(value.data);
    Dataset_SetLong(*column, r, DatasetLongValue{static_cast<int32_t>(text.size()), copy});
  }
  return kOk;
}

}  // namespace

// Opens a NULL row at the given place without growing the buffers, so spare capacity is required.
// A row equal to rowCount appends.
int DatasetInsertRow(Dataset* dataset, int32_t row) {
  if (!dataset || dataset->colCount == 0 || dataset->rowCount >= dataset->rowCapacity ||
      row < 0 || row > dataset->rowCount)
    return kBad;
  for (int c = 0; c < dataset->colCount; ++c) {
    DatasetColumn& column = dataset->columns[c];
    const size_t width = column.width;
    // With 5 rows and an insertion at row 2, later is 3: rows 2 to 4 move to 3 to 5. The ranges
    // overlap, which is why memmove is used.
    const size_t later = dataset->rowCount - row;
    std::memmove(Dataset_Cell(column, row + 1), Dataset_Cell(column, row), later * width);
    std::memmove(column.indicators + row + 1, column.indicators + row, later * sizeof(int16_t));
    std::memset(Dataset_Cell(column, row), 0, width);
    column.indicators[row] = DATASET_NULL;
  }
  ++dataset->rowCount;
  return kOk;
}

// The return code only says whether the comparison could be made; the answer is in equal. Both
// datasets need the same layout, and the loop ends at the first differing column.
int DatasetRowsEqual(const Dataset* a, int32_t rowA, const Dataset* b, int32_t rowB, bool* equal) {
  if (!equal || !has_row(a, rowA) || !has_row(b, rowB) || !same_layout(a, b)) return kBad;
  *equal = true;
  for (int c = 0; c < a->colCount && *equal; ++c) {
    const DatasetColumn& ca = a->columns[c];
    const DatasetColumn& cb = b->columns[c];
    if (Dataset_IsLongType(ca.type)) {
      DatasetLongValue va = Dataset_GetLong(ca, rowA);
      DatasetLongValue vb = Dataset_GetLong(cb, rowB);
      size_t bytes = long_bytes(ca.type, va.length);
      *equal = va.length == vb.length &&
               (bytes == 0 || (va.data && vb.data && std::memcmp(va.data, vb.data, bytes) == 0));
    } else {
      // A NULL cell's bytes are whatever the fetch left there: two NULLs are
      // equal, a NULL and a value are not, only values compare their bytes.
      const bool nullA = ca.indicators[rowA] == DATASET_NULL, nullB = cb.indicators[rowB] == DATASET_NULL;
      *equal = nullA || nullB ? nullA == nullB
                              : std::memcmp(Dataset_Cell(ca, rowA), Dataset_Cell(cb, rowB), ca.width) == 0;
    }
  }
  return kOk;
}

int DatasetCopy(Dataset** copy, const Dataset* source) {
  if (!copy || !source) return kBad;
  auto* made = static_cast<Dataset*>(std::calloc(1, sizeof(Dataset)));
  if (!made) return kMemory;
  // A source without rows produces an empty record, without its columns. DatasetCloneLayout is the
  // call that carries over a layout by itself.
  if (source->rowCount > 0) {
    int rc = make_columns(made, source);
    // The copy has capacity for exactly the source's rows, so DatasetInsertRow refuses to add to
    // it. The caller's pointer is set only on success.
    if (rc == kOk) rc = DatasetRowsAlloc(made, source->rowCount);
    for (int32_t r = 0; rc == kOk && r < source->rowCount; ++r)
      for (int c = 0; rc == kOk && c < source->colCount; ++c)
        if (!copy_cell(made->columns[c], r, source->columns[c], r, false)) rc = kMemory;
    made->rowCount = source->rowCount;
    if (rc != kOk) {
      DatasetFree(made);
      std::free(made);
      return rc;
    }
  }
  *copy = made;
  return kOk;
}

int DatasetCopyRow(Dataset* target, Dataset* source, int32_t targetRow, int32_t sourceRow,
                   bool move) {
  if (!same_layout(target, source) || !has_row(source, sourceRow) || targetRow < 0) return kBad;
  // Any target row at or past the end, but within the capacity, means append, and lands directly
  // after the last row. With 3 rows and a capacity of 10, targetRow 7 becomes row 3.
  const bool append = targetRow >= target->rowCount;
  if (append) {
    if (targetRow >= target->rowCapacity) return kBad;
    targetRow = target->rowCount;
  }
  for (int c = 0; c < target->colCount; ++c)
    if (!copy_cell(target->columns[c], targetRow, source->columns[c], sourceRow, move))
      return kMemory;
  // Counted only after all columns are copied, so a row that failed halfway does not become
  // visible.
  if (append) ++target->rowCount;
  return kOk;
}

int DatasetAppendRows(Dataset* target, Dataset* source) {
  if (!same_layout(target, source)) return kBad;
  if (source->rowCount == 0) return kOk;
  const int32_t total = target->rowCount + source->rowCount;
  Dataset grown{};
  // All the memory is obtained before the first cell moves, so on failure both datasets still hold
  // their long values. The moves below cannot fail, and their result is therefore not checked.
  if (make_columns(&grown, target) != kOk || DatasetRowsAlloc(&grown, total) != kOk) {
    DatasetFree(&grown);
    return kMemory;
  }
  for (int c = 0; c < target->colCount; ++c) {
    for (int32_t r = 0; r < target->rowCount; ++r)
      copy_cell(grown.columns[c], r, target->columns[c], r, true);
    // Source rows follow the target's: with 3 and 2 rows they become rows 3 and 4. The source
    // keeps its row count, but its long values are empty afterwards.
    for (int32_t r = 0; r < source->rowCount; ++r)
      copy_cell(grown.columns[c], target->rowCount + r, source->columns[c], r, true);
  }
  grown.rowCount = total;
  replace_dataset(target, &grown);
  return kOk;
}

int DatasetMergeColumns(Dataset* target, Dataset* source) {
  if (!target || !source || target->colCount == 0 || source->colCount == 0 ||
      target->rowCount != source->rowCount)
    return kBad;
  const int total = target->colCount + source->colCount;
  auto* columns = static_cast<DatasetColumn*>(std::calloc(total, sizeof(DatasetColumn)));
  if (!columns) return kMemory;
  // The source's columns go in front. Merging a source of 3 columns into a target of 2 turns the
  // target's column 0 into column 3. Only the entries are copied, so the cell buffers change owner
  // without being moved.
  std::copy_n(source->columns, source->colCount, columns);
  std::copy_n(target->columns, target->colCount, columns + source->colCount);
  for (int c = 0; c < source->colCount; ++c) {
    // The buffers now belong to the target, so the source must forget them. It keeps its column
    // entries, without any cells behind them.
    source->columns[c].values = nullptr;
    source->columns[c].indicators = nullptr;
  }
  // The target's buffers now live in the new array; columns beyond colCount
  // in the old array hold none that are in use.
  for (int c = target->colCount; c < target->colCapacity; ++c)
    DatasetColFree(&target->columns[c], target->rowCapacity);
  std::free(target->columns);
  target->columns = columns;
  target->colCount = target->colCapacity = static_cast<uint16_t>(total);
  // Every column must hold rowCapacity rows (freeing walks that many).
  target->rowCapacity = std::min(target->rowCapacity, source->rowCapacity);
  return kOk;
}

int DatasetCloneLayout(Dataset** dataset, const Dataset* source, int32_t rows) {
  if (!dataset || !source) return kBad;
  const bool made = *dataset == nullptr;
  if (made) {
    *dataset = static_cast<Dataset*>(std::calloc(1, sizeof(Dataset)));
    if (!*dataset) return kMemory;
  } else {
    // An existing record is emptied before the layout is read, so source must not be the same
    // record as *dataset.
    DatasetFree(*dataset);
  }
  int rc = make_columns(*dataset, source);
  if (rc == kOk) rc = DatasetRowsAlloc(*dataset, rows);
  if (rc != kOk) {
    DatasetFree(*dataset);
    // Only a record allocated here is released and its pointer reset. A record the caller passed
    // in stays allocated, but empty.
    if (made) {
      std::free(*dataset);
      *dataset = nullptr;
    }
  }
  return rc;
}

int DatasetReverseRows(Dataset* dataset) {
  if (!dataset) return kBad;
  Dataset reversed{};
  int rc = make_columns(&reversed, dataset);
  if (rc == kOk) rc = DatasetRowsAlloc(&reversed, dataset->rowCount);
  const int32_t rows = dataset->rowCount;
  // Row r goes to rows - 1 - r, so of 3 rows, row 0 becomes row 2 and row 1 stays. Long values are
  // duplicated rather than moved, which leaves the dataset intact if memory runs out midway.
  for (int32_t r = 0; rc == kOk && r < rows; ++r)
    for (int c = 0; rc == kOk && c < dataset->colCount; ++c)
      if (!copy_cell(reversed.columns[c], rows - 1 - r, dataset->columns[c], r, false))
        rc = kMemory;
  if (rc != kOk) {
    DatasetFree(&reversed);
    return rc;
  }
  reversed.rowCount = rows;
  replace_dataset(dataset, &reversed);
  return kOk;
}

int DatasetDeleteColumn(Dataset* dataset, int column) {
  if (!has_column(dataset, column)) return kBad;
  DatasetColFree(&dataset->columns[column], dataset->rowCapacity);
  std::copy(dataset->columns + column + 1, dataset->columns + dataset->colCount,
            dataset->columns + column);
  --dataset->colCount;
  // After the shift the last entry still names the same buffers as its left neighbour, or the
  // freed ones if the last column was deleted. Clearing it prevents a second free.
  dataset->columns[dataset->colCount] = DatasetColumn{};
  return kOk;
}

int DatasetColumnType(const Dataset* dataset, int column, int32_t* type, int32_t* width) {
  if (!has_column(dataset, column)) return kBad;
  if (type) *type = dataset->columns[column].type;
  if (width) *width = dataset->columns[column].width;
  return kOk;
}

int DatasetInsertColumn(Dataset* dataset, int column, int32_t type, int32_t width) {
  if (!dataset || column < 0 || column > dataset->colCount) return kBad;
  DatasetColumn added{type, width, nullptr, nullptr};
  // The new column gets the dataset's full row capacity, like its neighbours, because freeing and
  // inserting rows rely on one capacity for all columns.
  if (DatasetColAlloc(&added, dataset->rowCapacity) != kOk) return kMemory;
  const int count = dataset->colCount + 1;
  auto* columns = static_cast<DatasetColumn*>(std::calloc(count, sizeof(DatasetColumn)));
  if (!columns) {
    DatasetColFree(&added, dataset->rowCapacity);
    return kMemory;
  }
  std::copy_n(dataset->columns, column, columns);
  columns[column] = added;
  std::copy(dataset->columns + column, dataset->columns + dataset->colCount, columns + column + 1);
  // Only the old array of entries is freed; the cell buffers they pointed to live on through the
  // new array.
  std::free(dataset->columns);
  dataset->columns = columns;
  dataset->colCount = dataset->colCapacity = static_cast<uint16_t>(count);
  return kOk;
}

int DatasetCopyColumn(Dataset* target, const Dataset* source, int targetColumn, int sourceColumn) {
  if (!has_column(target, targetColumn) || !has_column(source, sourceColumn)) return kBad;
  const DatasetColumn& s = source->columns[sourceColumn];
  DatasetColumn& t = target->columns[targetColumn];
  if (&s == &t || s.type != t.type || s.width != t.width) return kBad;
  // One row count serves all columns, so the source must have as many rows as the target, unless
  // the target has none yet and takes over the source's count.
  if (target->rowCount != 0 && target->rowCount != source->rowCount) return kBad;
  if (source->rowCount == 0) return kOk;
  // The target's other columns must have room for the rows.
  if (target->colCount > 1 && target->rowCapacity < source->rowCount) return kBad;
  // The capacity never shrinks. A target with room for 10 rows keeps 10 when 4 are copied, while a
  // single-column target with room for 2 grows to 5 for a source of 5 rows.
  const int32_t capacity = std::max(target->rowCapacity, source->rowCount);
  DatasetColumn copy{s.type, s.width, nullptr, nullptr};
  if (DatasetColAlloc(&copy, capacity) != kOk) return kMemory;
  for (int32_t r = 0; r < source->rowCount; ++r)
    if (!copy_cell(copy, r, s, r, false)) {
      DatasetColFree(&copy, capacity);
      return kMemory;
    }
  // The old buffers are freed with the old capacity, before rowCapacity is updated below.
  DatasetColFree(&t, target->rowCapacity);
  t = copy;
  target->rowCount = source->rowCount;
  target->rowCapacity = capacity;
  return kOk;
}

// length holds the buffer size on entry and the number of bytes copied on return. A 12-byte value
// read with a length of 8 returns 8. NULL and empty values both return 0, and no terminator is
// added.
int DatasetGetValue(const Dataset* dataset, int32_t row, int column, void* buffer,
                    int64_t* length) {
  if (!length || !has_row(dataset, row) || !has_column(dataset, column)) return kBad;
  const DatasetColumn& c = dataset->columns[column];
  size_t bytes = 0;
  const uint8_t* data = nullptr;
  if (c.indicators[row] != DATASET_NULL) bytes = value_bytes(c, row, &data);
  size_t copied = std::min(bytes, static_cast<size_t>(std::max<int64_t>(*length, 0)));
  if (copied && buffer && data) std::memcpy(buffer, data, copied);
  *length = static_cast<int64_t>(copied);
  return kOk;
}

int DatasetTruncate(Dataset* dataset, int64_t maximum) {
  if (!dataset) return kBad;
  // A negative maximum means no limit.
  if (maximum < 0) return kOk;
  const int32_t rows = dataset->rowCount;
  for (int c = 0; c < dataset->colCount; ++c) {
    DatasetColumn* column = &dataset->columns[c];
    int rc = kOk;
    // Fixed text has no shorter length to record, so it is given a prefix first. With width 10 and
    // a maximum of 4, the prefix starts as 10 and truncate_column then lowers it to 4, leaving the
    // bytes in place. The whole capacity is converted because the column is later freed by that
    // count.
    if (column->type == DST_CHAR && column->width > maximum)
      rc = widen_fixed(column, dataset->rowCapacity, DST_CHAR_LEN4);
    else if (column->type == DST_BINARY && column->width > maximum)
      rc = widen_fixed(column, dataset->rowCapacity, DST_BINARY_LEN4);
    else if (column->type == DST_WCHAR && column->width / 2 > maximum)
      rc = widen_fixed(column, dataset->rowCapacity, DST_WCHAR_LEN4);
    if (rc != kOk) return rc;
    truncate_column(column, rows, maximum);
  }
  return kOk;
}

int DatasetWideToAnsi(Dataset* dataset) {
  if (!dataset) return kBad;
  for (int c = 0; c < dataset->colCount; ++c) {
    DatasetColumn* column = &dataset->columns[c];
    int32_t narrow;
    switch (column->type) {
      case DST_WCHAR: case DST_WSTRING: narrow = DST_CSTRING; break;
      case DST_LONG_WCHAR: narrow = DST_LONG_CHAR; break;
      case DST_WCHAR_LEN4: narrow = DST_CHAR_LEN4; break;
      // This continues the column loop, so columns that are not wide keep their type and data.
      default: continue;
    }
    int rc = column->type == DST_LONG_WCHAR ? long_wide_to_utf8(column, dataset->rowCount)
                                            : fixed_wide_to_utf8(column, dataset->rowCount, dataset->rowCapacity);
    if (rc != kOk) return rc;
    // Set only after the conversion, which still needs the wide type to find the text in each
    // cell.
    column->type = narrow;
  }
  return kOk;
}

// These wrappers give code outside this file the same prefix and unit counting rules that the
// functions above use.
int DatasetPrefixSize(int32_t type) { return prefix_size(type); }
uint32_t DatasetPrefixRead(const uint8_t* cell, int size) { return read_prefix(cell, size); }
void DatasetPrefixWrite(uint8_t* cell, int size, uint32_t value) { write_prefix(cell, size, value); }
size_t DatasetWideUnits(const uint8_t* text, size_t maxUnits) { return wide_units(text, maxUnits); }
