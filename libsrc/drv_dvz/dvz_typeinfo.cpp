/*
 * Answers type questions from fixed tables: which type rows a catalog request returns, how
 * internal, host and SQL type numbers map to one another, and which attributes a described column
 * has. DVZ_DDTypeInfo only prepares the statement; DVZ_FetchTypeInfo then pulls rows through
 * DVZ_TypeInfoNext, which keeps its place in the statement, so the preparing call must come first.
 * The decimals-as-doubles setting is read again for each row, not stored with the result.
 * DVZ_DescribeAttribs works apart from this: it builds a full table of defaults and column values
 * and has it compacted.
 */
#include "drv_dvz/dvz_typeinfo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "drv_dvz/dvz_shared.h"
#include "odbc/error_table.h"
#include "util/log.h"

namespace {

constexpr char kModule[] = "p-debug";

constexpr int16_t N = DVZ_NULL_MARK;
const char* const T = DVZ_NULL_TEXT;

// TYPE_NAME; DATA_TYPE; COLUMN_SIZE; prefix; suffix; CREATE_PARAMS;
// NULLABLE; CASE_SENSITIVE; SEARCHABLE; UNSIGNED; FIXED_PREC_SCALE;
// AUTO_UNIQUE; LOCAL_TYPE_NAME; MINIMUM_SCALE; MAXIMUM_SCALE; SQL_DATA_TYPE;
// SQL_DATETIME_SUB; NUM_PREC_RADIX; INTERVAL_PRECISION.
const TypeInfoRow kRows[] = {
    {"CHARACTER", 1, 255, "'", "'", "maxlength", 1, 1, 2, N, 0, N, "CHAR", N, N, 1, N, N, N},
    {"CHARACTER", 12, 255, "'", "'", "maxlength", 1, 1, 2, N, 0, N, "CHARACTER", N, N, 12, N, N, N},
    {"CHARACTER", -1, 31000, "'", "'", "maxlength", 1, 1, 2, N, 0, N, "CHARACTER", N, N, -1, N, N, N},
    {"LOGICAL", -7, 1, T, T, T, 1, 0, 2, 1, 0, 0, "LOGICAL", 0, 0, -7, N, N, N},
    {"SMALLINT", -6, 3, T, T, T, 1, 0, 2, 0, 0, 0, "SMALLINT", 0, 0, -6, N, 10, N},
    {"SMALLINT", 5, 5, T, T, T, 1, 0, 2, 0, 0, 0, "SMALLINT", 0, 0, 5, N, 10, N},
    {"INTEGER", 4, 10, T, T, T, 1, 0, 2, 0, 0, 0, "INTEGER", 0, 0, 4, N, 10, N},
    {"DECIMAL", 7, 7, T, T, T, 1, 0, 2, 0, 0, 0, "DECIMAL", 0, 0, 7, N, 2, N},
    {"DECIMAL", 8, 15, T, T, "precision,scale", 1, 0, 2, 0, 0, 0, "DECIMAL", 0, 10, 8, N, 10, N},
    {"REAL", 7, 7, T, T, T, 1, 0, 2, 0, 0, 0, "REAL", 0, 10, 7, N, 10, N},
    {"DOUBLE PRECISION", 8, 15, T, T, T, 1, 0, 2, 0, 0, 0, "DOUBLE PRECISION", 0, 10, 8, N, 10, N},
    {"FLOAT", 6, 15, T, T, T, 1, 0, 2, 0, 0, 0, "FLOAT", 0, 0, 6, N, 2, N},
    {"DATE", 9, 10, T, T, T, 1, 0, 2, 0, 0, 0, "DATE", N, N, 9, 1, N, N},
    {"DATE", 91, 10, T, T, T, 1, 0, 2, N, 0, N, "DATE", 0, 0, 91, 1, N, N},
};

// The row a single SQL type asks for; REAL and DOUBLE answer with the
// DECIMAL rows when decimals travel as doubles.
int row_for_type(int32_t sqlType, bool decAsDouble) {
  // The results are positions in kRows, so inserting or moving a row there means renumbering here
  // and in row_for_position. An unlisted type gives -1, which ends as an empty result and not as
  // an error.
  switch (sqlType) {
    case 1: return 0;
    case 12: return 1;
    case -1: return 2;
    case -7: return 3;
    case -6: return 4;
    case 5: return 5;
    case 4: return 6;
    case 7: return decAsDouble ? 7 : 9;
    case 8: return decAsDouble ? 8 : 10;
    case 6: return 11;
    case 9: return 12;
    case 91: return 13;
    default: return -1;
  }
}

// The answer to SQL_ALL_TYPES, by position.
int row_for_position(int32_t position, bool decAsDouble) {
  // -7 and -8 are placeholders, neither rows nor SQL types; the lines below replace them. Position
  // 7, for example, gives row 9 (REAL), or row 7 (DECIMAL) with decAsDouble. Row 13 is not in the
  // list, so the DATE row for type 91 appears only when that type is asked for by number.
  static constexpr int kAll[] = {0, 1, 2, 3, 4, 5, 6, -7, -8, 11, 12};
  if (position < 0 || position >= static_cast<int32_t>(std::size(kAll))) return -1;
  const int row = kAll[position];
  if (row == -7) return decAsDouble ? 7 : 9;
  if (row == -8) return decAsDouble ? 8 : 10;
  return row;
}

// The 19 result columns.
constexpr DvzResultColumn kColumns[] = {
    DVZ_TextColumn("TYPE_NAME", 16),
    DVZ_SmallIntColumn("DATA_TYPE"),
    DVZ_IntegerColumn("COLUMN_SIZE"),
    DVZ_TextColumn("LITERAL_PREFIX", 2),
    DVZ_TextColumn("LITERAL_SUFFIX", 2),
    DVZ_TextColumn("CREATE_PARAMS", 32),
    DVZ_SmallIntColumn("NULLABLE"),
    DVZ_SmallIntColumn("CASE_SENSITIVE"),
    DVZ_SmallIntColumn("SEARCHABLE"),
    DVZ_SmallIntColumn("UNSIGNED_ATTRIBUTE"),
    DVZ_SmallIntColumn("FIXED_PREC_SCALE"),
    DVZ_SmallIntColumn("AUTO_UNIQUE_VALUE"),
    DVZ_TextColumn("LOCAL_TYPE_NAME", 16),
    DVZ_SmallIntColumn("MINIMUM_SCALE"),
    DVZ_SmallIntColumn("MAXIMUM_SCALE"),
    DVZ_SmallIntColumn("SQL_DATA_TYPE"),
    DVZ_SmallIntColumn("SQL_DATETIME_SUB"),
    DVZ_IntegerColumn("SQL_NUM_PREC_RADIX"),
    DVZ_SmallIntColumn("INTERVAL_PRECISION"),
};

// Values and column numbers are paired by array index, so both arrays of a pair must change
// together. Five texts and fourteen numbers cover the 19 columns of kColumns, counted from 0. The
// first failure stops the filling and leaves a partial row; the caller frees the dataset.
int fill_row(Dataset* dataset, int32_t r, const TypeInfoRow& t) {
  const char* texts[] = {t.typeName, t.literalPrefix, t.literalSuffix, t.createParams, t.localTypeName};
  const int textColumns[] = {0, 3, 4, 5, 12};
  int rc = 0;
  for (size_t i = 0; i < std::size(texts) && rc == 0; ++i)
    rc = DVZ_SetTextCell(dataset, textColumns[i], r, texts[i]);
  const int32_t numbers[] = {t.dataType,       t.columnSize,       t.nullable,     t.caseSensitive,
                             t.searchable,     t.unsignedAttribute, t.fixedPrecScale, t.autoUniqueValue,
                             t.minimumScale,   t.maximumScale,     t.sqlDataType,  t.sqlDatetimeSub,
                             t.numPrecRadix,   t.intervalPrecision};
  const int numberColumns[] = {1, 2, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18};
  for (size_t i = 0; i < std::size(numbers) && rc == 0; ++i)
    rc = DVZ_SetIntCell(dataset, numberColumns[i], r, numbers[i]);
  return rc;
}

// A statement without a connection counts as not keeping decimals as doubles.
bool dec_as_double(const DvzStatement* statement) {
  const auto* c = static_cast<const DvzConnection*>(statement->connection);
  return c && c->settings.decAsDouble != 0;
}

// The values of the kind-1 operation table, which the ODBC layer keeps.
constexpr int32_t kTypeList[] = {1, 256, 8192, -7, 0, 1, 5};

}  // namespace

int DVZ_DDTypeInfo(BackendHandle handle, int16_t sqlType) {
  DvzStatement* statement = DVZ_Statement(handle);
  if (!statement) return DRVERR_INVALID_ARGUMENT;
  DVZ_ResetStatement(statement);
  if (int rc = DVZ_SetResultColumns(statement, kColumns, static_cast<int>(std::size(kColumns))); rc != 0)
    return rc;
  // Reached only once the columns are in place, so a failure returns before the statement is
  // marked as a type-info result. The requested type is not checked here: an unknown one shows up
  // as zero rows at fetch time.
  statement->fetchSource = DVZ_FETCH_TYPE_INFO;
  statement->fetchArgument = sqlType;
  statement->position = 0;
  return 0;
}

// Type 0 walks the whole list; another type has a row at position 0 only. Asking for 8 without
// decAsDouble gives row 10 (DOUBLE PRECISION) and then null. The result points into the static
// table and must not be freed.
const TypeInfoRow* DVZ_TypeInfoNext(DvzStatement* statement) {
  const bool decAsDouble = dec_as_double(statement);
  const int32_t position = statement->position++;
  int row = -1;
  if (statement->fetchArgument == 0) row = row_for_position(position, decAsDouble);
  else if (position == 0) row = row_for_type(statement->fetchArgument, decAsDouble);
  return row < 0 ? nullptr : &kRows[row];
}

int DVZ_FetchTypeInfo(DvzStatement* statement, int32_t rows, Dataset* dataset) {
  *dataset = Dataset{};
  // Returns before the position moves, so a fetch of zero rows skips nothing.
  if (rows <= 0) return 0;
  if (DatasetInitFromColDescs(statement->columns, statement->columnCount, rows, dataset) != 0) {
    DatasetFree(dataset);
    return DRVERR_MEMORY;
  }
  int32_t filled = 0;
  while (filled < rows) {
    const TypeInfoRow* row = DVZ_TypeInfoNext(statement);
    if (!row) break;
    if (int rc = fill_row(dataset, filled, *row); rc != 0) {
      DatasetFree(dataset);
      return rc;
    }
    ++filled;
  }
  // May be less than the rows allocated. Fetching all types 8 at a time gives counts of 8, 3 and
  // then 0, which marks the end.
  dataset->rowCount = filled;
  return 0;
}

int DVZ_GetTypeList(BackendHandle connection, TypeTable* request) {
  if (!DVZ_Connection(connection) || !request) return DRVERR_INVALID_ARGUMENT;
  if (request->type != 1) return DRVERR_NOT_CAPABLE;
  request->count = static_cast<int32_t>(std::size(kTypeList));
  // The caller gets a pointer to the static table itself, so it must not free it.
  request->rows = kTypeList;
  return 0;
}

// Unmapped types give DVZ_HOST_NONE. Callers must compare with that value and not test for a
// negative number, since DATE (-1) and LOGICAL (-2) are negative too.
int32_t DVZ_InternalToHostType(int32_t internalType) {
  switch (internalType) {
    // Text with a length prefix of any width: the ODBC layer keeps
    // character parameters after a 4-byte length.
    case DST_CHAR: case DST_LONG_CHAR: case DST_CSTRING:
    case DST_CHAR_LEN1: case DST_CHAR_LEN2: case DST_CHAR_LEN4:
      return DVZ_HOST_CHAR;
    case DST_UINT8:
      return DVZ_HOST_LOGICAL;
    case DST_INT16: case DST_UINT16:
      return DVZ_HOST_SMALLINT;
    case DST_INT32: case DST_UINT32:
      return DVZ_HOST_INTEGER;
    case DST_FLOAT:
      return DVZ_HOST_FLOAT;
    case DST_DOUBLE:
      return DVZ_HOST_DOUBLE;
    case DST_DATE: case DST_TIMESTAMP:
      return DVZ_HOST_DATE;
    default:
      return DVZ_HOST_NONE;
  }
}

// Not reversible: CHAR and VARCHAR both become 12, and the decimal, float and double types all
// become 8. An unknown type is logged and answered with -2, here an SQL type number and not
// DVZ_HOST_LOGICAL.
int16_t DbTypeToSQLtype(int32_t hostType) {
  switch (hostType) {
    case DVZ_HOST_CHAR: case DVZ_HOST_VARCHAR:
      return 12;
    case DVZ_HOST_DECIMAL: case DVZ_HOST_NUMERIC: case DVZ_HOST_FLOAT: case DVZ_HOST_DOUBLE:
      return 8;
    case DVZ_HOST_INTEGER:
      return 4;
    case DVZ_HOST_SMALLINT:
      return 5;
    case DVZ_HOST_REAL:
      return 7;
    case DVZ_HOST_LOGICAL:
      return -7;
    case DVZ_HOST_DATE:
      return 9;
    default:
      util_log(3, kModule, __LINE__, "DbTypeToSQLtype: unimplemented type encountered (%d)", hostType);
      return -2;
  }
}

// Here -1 is DATE and -2 is LOGICAL, as in the host types, whereas row_for_type takes -1 for a
// character row. The names are static strings; column_value copies them before storing them.
const char* DVZ_SqlTypeName(int32_t type) {
  switch (type) {
    case 1: case 12: return "CHARACTER";
    case 2: return "NUMERIC";
    case 3: return "DECIMAL";
    case 4: return "INTEGER";
    case 5: return "SMALLINT";
    case 6: return "FLOAT";
    case 7: return "REAL";
    case 8: return "DOUBLE";
    case -2: return "LOGICAL";
    case -1: return "DATE";
    default: return "VARCHAR";
  }
}

namespace {

// The attribute templates: the default row of each and what a column's own
// row starts from.
struct AttrTemplate {
  int16_t field;
  uint16_t kind;
  int32_t value;
};
constexpr AttrTemplate kTemplates[] = {
    {11, ATTR_INT, 0},   {12, ATTR_INT, 0},  {-13, ATTR_INT, 0}, {10, ATTR_INT, 2},
    {14, ATTR_TEXT, 0},  {27, ATTR_TEXT, 0}, {28, ATTR_TEXT, 0}, {1053, ATTR_INT, 0},
    {35, ATTR_INT, 0},   {1055, ATTR_INT, 0},
};

bool is_character(int16_t hostType) { return hostType == DVZ_HOST_CHAR || hostType == DVZ_HOST_VARCHAR; }

// Throws instead of returning null, so column_value needs no error path; the catch in
// DVZ_DescribeAttribs turns it into DRVERR_MEMORY.
char* heap_text(const char* text) {
  char* copy = strdup(text);
  if (!copy) throw std::bad_alloc();
  return copy;
}

// A column's own value of an attribute.
void column_value(ColumnAttrValue& entry, int16_t hostType) {
  const bool character = is_character(hostType);
  // The sign is dropped for the choice only, so the template field -13 lands in case 13 and stays
  // -13 in the entry. In contrast, 1053 and 1055 become negative in column entries and keep the
  // template's value.
  switch (entry.field < 0 ? -entry.field : entry.field) {
    case 10: entry.value.integer = 2; break;
    case 11: case 35: entry.value.integer = 0; break;
    case 12: entry.value.integer = character ? 1 : 0; break;
    case 13: entry.value.integer = character ? 3 : 2; break;
    case 14: entry.value.text = heap_text(DVZ_SqlTypeName(hostType)); break;
    case 27: case 28: entry.value.text = heap_text(character ? "'" : ""); break;
    case 1053: case 1055: entry.field = static_cast<int16_t>(-entry.field); break;
    default: break;
  }
}

}  // namespace

int DVZ_DescribeAttribs(const int16_t* hostTypes, int32_t count, int32_t* attrCount,
                        ColumnAttrValue** attrs) {
  *attrCount = 0;
  *attrs = nullptr;
  // One entry per attribute for column 0, which holds the default, and one for each real column:
  // two columns give 10 * 3 = 30 entries, grouped by attribute.
  const size_t rows = std::size(kTemplates) * static_cast<size_t>(count + 1);
  // Zeroed memory matters: default texts stay null, and if a text copy fails midway, the entries
  // not yet reached are still empty when the whole table is freed.
  auto* all = static_cast<ColumnAttrValue*>(std::calloc(rows, sizeof(ColumnAttrValue)));
  if (!all) return DRVERR_MEMORY;
  size_t n = 0;
  int rc = 0;
  try {
    for (const AttrTemplate& t : kTemplates) {
      for (int32_t column = 0; column <= count; ++column, ++n) {
        ColumnAttrValue& entry = all[n];
        entry.column = static_cast<uint16_t>(column);
        entry.field = t.field;
        entry.kind = t.kind;
        if (t.kind != ATTR_TEXT) entry.value.integer = t.value;
        // Overrides the template's value. Field 12, for example, defaults to 0 and becomes 1 for a
        // character column.
        if (column > 0) column_value(entry, hostTypes[column - 1]);
      }
    }
    rc = AttrSet_Compact(static_cast<int32_t>(rows), all, attrCount, attrs, ATTR_COPY_DUP);
  } catch (const std::bad_alloc&) {
    rc = DRVERR_MEMORY;
  }
  // Runs on success and failure alike, so the compacted result must not point into this table.
  AttrSet_Free(all, static_cast<int32_t>(rows));
  return rc;
}
