/*
 * Answers SQLGetTypeInfo from constant rows, without asking the server. QV_DDTypeInfo puts a
 * statement into the type-information mode and describes the result columns; QV_FetchTypeInfo then
 * picks the matching rows and copies them into blocks, with the statement's typeInfoRow as the
 * position between calls. Which rows appear depends on the requested type, on whether the
 * connection is wide and, for the full list, on the ODBC version. Column numbers in fill_row and
 * in the flags test are positions in kColumns, so those places must change together.
 */
#include "drv_dvz9/qv_typeinfo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "drv_dvz/dvz_shared.h"
#include "drv_dvz9/qv_conn.h"
#include "odbc/error_table.h"

namespace {

constexpr int16_t N = DVZ_NULL_MARK;  // a NULL cell
// Marks a NULL text cell, as opposed to an empty string: a numeric type has no literal prefix at
// all.
const char* const T = DVZ_NULL_TEXT;

// name; DATA_TYPE; COLUMN_SIZE; prefix; suffix; CREATE_PARAMS; NULLABLE;
// CASE_SENSITIVE; SEARCHABLE; UNSIGNED; FIXED_PREC_SCALE; AUTO_UNIQUE;
// LOCAL_TYPE_NAME; MINIMUM_SCALE; MAXIMUM_SCALE; SQL_DATA_TYPE; SUB; RADIX;
// INTERVAL_PRECISION.
const TypeInfoRow kCharacter{"character", 1, 2000, "'", "'", "maxlength", 1, 1, 3, N, 0, N, "CHARACTER", N, N, 1, N, N, N};
const TypeInfoRow kVarchar{"varchar", 12, 31982, "'", "'", "maxlength", 1, 1, 3, N, 0, N, "VARCHAR", N, N, 12, N, N, N};
// The wide twins differ from the narrow rows only in DATA_TYPE and SQL_DATA_TYPE, for example -9
// in place of 12. The type name stays the same, so a CREATE TABLE built from either row is the
// same.
const TypeInfoRow kWideCharacter{"character", -8, 2000, "'", "'", "maxlength", 1, 1, 3, N, 0, N, "CHARACTER", N, N, -8, N, N, N};
const TypeInfoRow kWideVarchar{"varchar", -9, 31982, "'", "'", "maxlength", 1, 1, 3, N, 0, N, "VARCHAR", N, N, -9, N, N, N};
// Every name makes a column that a result then describes as the row's
// type: the server's bit(n) is a bit string, read as text, and it has no
// tinyint, binary or varbinary (bytea is the long binary type below).
const TypeInfoRow kBit{"boolean", -7, 1, T, T, T, 1, 0, 2, N, 0, N, "BOOLEAN", 0, 0, -7, N, N, N};
const TypeInfoRow kSmallint{"smallint", 5, 5, T, T, T, 1, 0, 2, 0, 0, 0, "SMALLINT", 0, 0, 5, N, 10, N};
const TypeInfoRow kInteger{"integer", 4, 10, T, T, T, 1, 0, 2, 0, 0, 0, "INTEGER", 0, 0, 4, N, 10, N};
const TypeInfoRow kReal{"real", 7, 7, T, T, T, 1, 0, 2, 0, 0, 0, "REAL", 0, 0, 7, N, 2, N};
const TypeInfoRow kFloat{"float", 8, 15, T, T, T, 1, 0, 2, 0, 0, 0, "FLOAT", 0, 0, 8, N, 2, N};
const TypeInfoRow kDouble{"double precision", 8, 15, T, T, T, 1, 0, 2, 0, 0, 0, "DOUBLE PRECISION", 0, 0, 8, N, 2, N};
// ODBC 2 and ODBC 3 give date and time types different codes, 9 to 11 against 91 to 93, hence two
// sets of rows. SQL_DATA_TYPE is 9 in both sets, and the subcode 1, 2 or 3 tells date, time and
// timestamp apart.
const TypeInfoRow kDate2{"date", 9, 10, T, T, T, 1, 0, 2, 0, 0, 0, "DATE", N, N, 9, 1, N, N};
const TypeInfoRow kTime2{"time", 10, 8, T, T, T, 1, 0, 2, 0, 0, 0, "TIME", 0, 0, 9, 2, N, N};
// Size 26 is the 19 characters of a date and time to the second, a decimal point and the six
// fraction digits that the maximum scale allows.
const TypeInfoRow kTimestamp2{"timestamp", 11, 26, T, T, T, 1, 0, 2, 0, 0, 0, "TIMESTAMP", 0, 6, 9, 3, N, N};
const TypeInfoRow kDate3{"date", 91, 10, T, T, T, 1, 0, 2, 0, 0, 0, "DATE", 0, 0, 9, 1, N, N};
const TypeInfoRow kTime3{"time", 92, 8, T, T, T, 1, 0, 2, 0, 0, 0, "TIME", 0, 0, 9, 2, N, N};
const TypeInfoRow kTimestamp3{"timestamp", 93, 26, T, T, T, 1, 0, 2, 0, 0, 0, "TIMESTAMP", 0, 6, 9, 3, N, N};
// The long types, under the server's own names, so that a column made from
// a row is one whose values arrive whole.
const TypeInfoRow kLongVarchar{"text", -1, 1073741823, "'", "'", T, 1, 1, 3, N, 0, N, "TEXT", N, N, -1, N, N, N};
const TypeInfoRow kWideLongVarchar{"text", -10, 1073741823, "'", "'", T, 1, 1, 3, N, 0, N, "TEXT", N, N, -10, N, N, N};
// Prefix and suffix enclose hexadecimal digits: the bytes 41 42 are written as '\x4142'.
const TypeInfoRow kLongVarbinary{"bytea", -4, 1073741823, "'\\x", "'", T, 1, 0, 2, N, 0, N, "BYTEA", N, N, -4, N, N, N};
// A numeric column is described as SQL_DECIMAL.
const TypeInfoRow kNumeric{"numeric", 3, 50, T, T, "precision,scale", 1, 0, 2, 0, 0, 0, "NUMERIC", 0, 50, 3, N, 10, N};

// The row a single SQL type asks for.
struct TypeChoice {
  // The code an application asks for, which need not equal the DATA_TYPE of the row it gets: 2
  // leads to the numeric row, which reports 3.
  int16_t sqlType;
  const TypeInfoRow* row;
  // True for the codes that only a wide connection offers; on a narrow one they are answered as
  // unknown types.
  bool wideOnly;
};
const TypeChoice kChoices[] = {
    {1, &kCharacter, false},  {-5, &kCharacter, false}, {2, &kNumeric, false},      {3, &kNumeric, false},
    {4, &kInteger, false},    {5, &kSmallint, false},   {6, &kFloat, false},        {7, &kReal, false},
    {8, &kDouble, false},     {9, &kDate2, false},      {10, &kTime2, false},       {11, &kTimestamp2, false},
    {91, &kDate3, false},     {92, &kTime3, false},     {93, &kTimestamp3, false},  {12, &kVarchar, false},
    {-8, &kWideCharacter, true}, {-9, &kWideVarchar, true}, {-7, &kBit, false},
    {-1, &kLongVarchar, false}, {-4, &kLongVarbinary, false}, {-10, &kWideLongVarchar, true},
};

// The 19 result columns: name, SQL type, internal type, size.
struct ResultColumn {
  const char* name;
  int16_t sqlType;
  int32_t internalType;
  int32_t size;
};
// The position in this array is the column number, counted from 0, that fill_row writes to.
constexpr ResultColumn kColumns[] = {
    {"TYPE_NAME", 12, DST_CSTRING, 128},     {"DATA_TYPE", 5, DST_INT16, 5},
    {"COLUMN_SIZE", 4, DST_INT32, 10},       {"LITERAL_PREFIX", 12, DST_CSTRING, 128},
    {"LITERAL_SUFFIX", 12, DST_CSTRING, 128}, {"CREATE_PARAMS", 12, DST_CSTRING, 128},
    {"NULLABLE", 5, DST_INT16, 5},           {"CASE_SENSITIVE", 5, DST_INT16, 5},
    {"SEARCHABLE", 5, DST_INT16, 5},         {"UNSIGNED_ATTRIBUTE", 5, DST_INT16, 5},
    {"FIXED_PREC_SCALE", 5, DST_INT16, 5},   {"AUTO_UNIQUE_VALUE", 5, DST_INT16, 5},
    {"LOCAL_TYPE_NAME", 12, DST_CSTRING, 128}, {"MINIMUM_SCALE", 5, DST_INT16, 5},
    {"MAXIMUM_SCALE", 5, DST_INT16, 5},      {"SQL_DATA_TYPE", 5, DST_INT16, 5},
    {"SQL_DATETIME_SUB", 5, DST_INT16, 5},   {"NUM_PREC_RADIX", 4, DST_INT32, 10},
    {"INTERVAL_PRECISION", 5, DST_INT16, 5},
};
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));

ColumnDesc* type_info_columns() {
  // The caller receives the array and has to deal with null, which means that memory ran out.
  ColumnDesc* descs = ColDescArrayAlloc(kColumnCount);
  if (!descs) return nullptr;
  for (int i = 0; i < kColumnCount; ++i) {
    const ResultColumn& c = kColumns[i];
    ColumnDesc& d = descs[i];
    std::snprintf(d.name, sizeof d.name, "%s", c.name);
    d.sqlType = c.sqlType;
    d.internalType = c.internalType;
    d.precision = c.size;
    // Numbers need one more place for the sign: a smallint has 5 digits, but -32768 takes 6
    // characters.
    d.displaySize = c.internalType == DST_CSTRING ? c.size : c.size + 1;
    d.declaredSize = c.size;
    d.scale = 0;
    // Bit 0 stays clear for the seven columns that hold no NULL in any row: name, both type codes,
    // NULLABLE, CASE_SENSITIVE, SEARCHABLE and FIXED_PREC_SCALE. A new row with a NULL in one of
    // them would contradict this description.
    d.flags = (i == 0 || i == 1 || i == 6 || i == 7 || i == 8 || i == 10 || i == 15 ? 0 : 1) | (1 << 4);
  }
  return descs;
}

int fill_row(Dataset* block, int32_t r, const TypeInfoRow& t) {
  const char* texts[] = {t.typeName, t.literalPrefix, t.literalSuffix, t.createParams, t.localTypeName};
  // Paired by index with the array above it, as numberColumns is with numbers. The 5 texts, 12
  // numbers and 2 type codes written at the end make up the 19 columns; the first failing write
  // stops the rest.
  const int textColumns[] = {0, 3, 4, 5, 12};
  int rc = 0;
  for (size_t i = 0; i < std::size(texts) && rc == 0; ++i) rc = DVZ_SetTextCell(block, textColumns[i], r, texts[i]);
  const int32_t numbers[] = {t.columnSize, t.nullable, t.caseSensitive, t.searchable,
                             t.unsignedAttribute, t.fixedPrecScale, t.autoUniqueValue, t.minimumScale, t.maximumScale,
                             t.sqlDatetimeSub, t.numPrecRadix, t.intervalPrecision};
  const int numberColumns[] = {2, 6, 7, 8, 9, 10, 11, 13, 14, 16, 17, 18};
  for (size_t i = 0; i < std::size(numbers) && rc == 0; ++i) rc = DVZ_SetIntCell(block, numberColumns[i], r, numbers[i]);
  // The two type columns always hold a type, SQL_WLONGVARCHAR (-10) too.
  if (rc == 0) rc = QV_SetIntValue(block, 1, r, t.dataType);
  if (rc == 0) rc = QV_SetIntValue(block, 15, r, t.sqlDataType);
  return rc;
}

}  // namespace

int QV_SetIntValue(Dataset* block, int column, int32_t row, int32_t value) {
  if (value != DVZ_NULL_MARK) return DVZ_SetIntCell(block, column, row, value);
  // Writing 0 first makes the shared writer treat the cell as a real value. The wanted number,
  // which it would have taken for NULL, is then copied over the stored bytes.
  const int rc = DVZ_SetIntCell(block, column, row, 0);
  if (rc != 0) return rc;
  DatasetColumn& c = block->columns[column];
  // The copy has to match the width of the column's cells. A column of another type would keep the
  // 0.
  if (c.type == DST_INT16) {
    const auto v = static_cast<int16_t>(value);
    std::memcpy(Dataset_Cell(c, row), &v, sizeof v);
  } else if (c.type == DST_INT32) {
    std::memcpy(Dataset_Cell(c, row), &value, sizeof value);
  }
  return 0;
}

std::vector<const TypeInfoRow*> QV_TypeRows(int16_t sqlType, bool wide, bool odbc3) {
  // The ODBC version matters only for this full list. A single request already says which set it
  // means, since 9 and 91 are separate codes.
  if (sqlType == 0) {
    // A wide connection describes its text columns as the wide types, so
    // it lists the text types so.
    return {wide ? &kWideCharacter : &kCharacter,
            wide ? &kWideVarchar : &kVarchar,
            &kBit,
            &kSmallint,
            &kInteger,
            &kReal,
            &kFloat,
            &kDouble,
            odbc3 ? &kDate3 : &kDate2,
            odbc3 ? &kTime3 : &kTime2,
            odbc3 ? &kTimestamp3 : &kTimestamp2,
            &kNumeric,
            wide ? &kWideLongVarchar : &kLongVarchar,
            &kLongVarbinary};
  }
  // An unknown type gives an empty list, which the fetch reports as a result without rows, not as
  // an error.
  if (const TypeInfoRow* row = QV_TypeRowOf(sqlType, wide)) return {row};
  return {};
}

const TypeInfoRow* QV_TypeRowOf(int16_t sqlType, bool wide) {
  if (sqlType == 0) return wide ? &kWideCharacter : &kCharacter;  // the first of all types
  // The narrow codes stay available on a wide connection: 12 still finds the narrow varchar row
  // there, while -9 finds the wide one.
  for (const TypeChoice& choice : kChoices)
    if (choice.sqlType == sqlType && (wide || !choice.wideOnly)) return choice.row;
  return nullptr;
}

int QV_DDTypeInfo(BackendHandle statement, int16_t sqlType) {
  QvStatement* st = QV_Statement(statement);
  if (!st) return DRVERR_INVALID_ARGUMENT;
  // Comes before the assignments below, so that the new result is set up on a statement that has
  // been reset.
  QV_StmtReset(st);
  st->columns = type_info_columns();
  if (!st->columns) return DRVERR_MEMORY;
  st->columnCount = kColumnCount;
  st->kind = DB_STMT_SELECT;
  // Nothing was sent to the server, yet the fetch refuses a statement that is not marked as
  // executed.
  st->executed = 1;
  st->fetchMode = QV_FETCH_TYPE_INFO;
  // Stored without a check; the rows are looked up at fetch time.
  st->typeInfoType = sqlType;
  st->typeInfoRow = 0;
  return 0;
}

int QV_FetchTypeInfo(QvStatement* st, int32_t rows, Dataset* block) {
  *block = Dataset{};
  if (!st->executed) return DRVERR_SEQUENCE;
  const auto* c = static_cast<const QvConnection*>(st->connection);
  // The list is built again on every fetch. typeInfoRow stays a valid position because the same
  // type, width and version give the same rows in the same order.
  std::vector<const TypeInfoRow*> all;
  try {
    all = QV_TypeRows(st->typeInfoType, c->wide != 0, c->odbcVersion >= 3);
  } catch (const std::bad_alloc&) {
    return DRVERR_MEMORY;
  }
  // With 14 rows and blocks of 10, the fetches return 10, then 4, then 0. The clamps turn a
  // negative request or an exhausted list into 0 rows, with the block left empty.
  const int32_t left = std::max<int32_t>(static_cast<int32_t>(all.size()) - st->typeInfoRow, 0);
  const int32_t n = std::min(std::max(rows, 0), left);
  if (n == 0) return 0;
  if (DatasetInitFromColDescs(st->columns, st->columnCount, n, block) != 0) {
    DatasetFree(block);
    return DRVERR_MEMORY;
  }
  for (int32_t r = 0; r < n; ++r)
    if (int rc = fill_row(block, r, *all[static_cast<size_t>(st->typeInfoRow + r)]); rc != 0) {
      // A block that is only partly filled is released, so the caller gets either complete rows or
      // an error.
      DatasetFree(block);
      return rc;
    }
  block->rowCount = n;
  // Advances only after the whole block is filled, so a failed fetch does not skip rows.
  st->typeInfoRow += n;
  return 0;
}
