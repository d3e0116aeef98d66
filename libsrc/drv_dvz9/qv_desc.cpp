#include "drv_dvz9/qv_desc.h"

#include <cstdio>
#include <cstring>

#include "odbc/error_table.h"
#include "util/log.h"

namespace {

constexpr char kModule[] = "qv-desc";

struct DescTypeRow {
  int32_t esqlType;
  int32_t narrow, wide;
  bool narrowIntermediate, wideIntermediate;
};

// Text arrives as NUL-terminated 8-bit text on narrow connections and as
// UTF-16 decoded from UTF-8 on wide ones; NUMERIC always goes through text.
// Long text (and a DECIMAL's text) stays UTF-8 on both: the ODBC layer
// converts it once, straight into the application's buffer, and not at
// all for a narrow one (the column is still described as wide).
constexpr DescTypeRow kDescTypes[] = {
    {ESQL92_CHAR, DST_CSTRING, DST_WSTRING, false, true},
    {ESQL92_NUMERIC, DST_CSTRING, DST_WSTRING, true, true},
    {ESQL92_SMALLINT, DST_INT16, DST_INT16, false, false},
    {ESQL92_INTEGER, DST_INT32, DST_INT32, false, false},
    {ESQL92_REAL, DST_FLOAT, DST_FLOAT, false, false},
    {ESQL92_DOUBLE, DST_DOUBLE, DST_DOUBLE, false, false},
    {ESQL92_DATE, DST_DATE, DST_DATE, true, true},
    {ESQL92_TIME, DST_TIME, DST_TIME, true, true},
    {ESQL92_TIMESTAMP, DST_TIMESTAMP, DST_TIMESTAMP, true, true},
    {ESQL92_TINYINT, DST_INT8, DST_INT8, false, false},
    {ESQL92_BINARY, DST_LONG_BINARY, DST_LONG_BINARY, true, true},
    {ESQL92_BIT, DST_UTINYINT, DST_UTINYINT, false, false},
    {ESQL92_VARCHAR, DST_CSTRING, DST_WSTRING, false, true},
    {ESQL92_VARBINARY, DST_LONG_BINARY, DST_LONG_BINARY, true, true},
    {ESQL92_LONGVARCHAR, DST_LONG_CHAR, DST_LONG_CHAR, true, true},
    {ESQL92_DECIMAL, DST_LONG_CHAR, DST_LONG_CHAR, true, true},
    // A GUID's text is ASCII: narrow text on both kinds of connection, which
    // the ODBC layer reads into SQL_C_GUID as well as into text.
    {ESQL92_GUID, DST_CSTRING, DST_CSTRING, false, false},
    {ESQL92_LONGVARBINARY, DST_LONG_BINARY, DST_LONG_BINARY, true, true},
};

struct IntermTypeRow {
  int32_t internalType;
  int32_t esqlType;
  bool convert;
};

// Unsigned values are widened so that they never wrap: 16-bit unsigned
// values go as INTEGER, 32-bit ones as decimal text, 8-bit ones as SMALLINT.
constexpr IntermTypeRow kIntermTypes[] = {
    {DST_CHAR, ESQL92_CHAR, false},         {DST_UINT8, ESQL92_BIT, false},
    {DST_INT8, ESQL92_TINYINT, false},      {DST_INT16, ESQL92_SMALLINT, false},
    {DST_INT32, ESQL92_INTEGER, false},     {DST_UTINYINT, ESQL92_SMALLINT, true},
    {DST_UINT16, ESQL92_INTEGER, true},     {DST_UINT32, ESQL92_VARCHAR, true},
    {DST_FLOAT, ESQL92_REAL, false},        {DST_DOUBLE, ESQL92_DOUBLE, false},
    {DST_DATE, ESQL92_DATE, true},          {DST_TIME, ESQL92_TIME, true},
    {DST_TIMESTAMP, ESQL92_TIMESTAMP, true}, {DST_BINARY, ESQL92_BINARY, true},
    {DST_LONG_CHAR, ESQL92_VARCHAR, true},  {DST_LONG_BINARY, ESQL92_VARBINARY, true},
    {DST_CSTRING, ESQL92_VARCHAR, false},   {DST_CHAR_LEN1, ESQL92_VARCHAR, true},
    {DST_CHAR_LEN2, ESQL92_VARCHAR, true},  {DST_CHAR_LEN4, ESQL92_VARCHAR, true},
    {DST_BINARY_LEN1, ESQL92_VARBINARY, true}, {DST_BINARY_LEN2, ESQL92_VARBINARY, true},
    {DST_BINARY_LEN4, ESQL92_VARBINARY, true}, {DST_WCHAR, ESQL92_CHAR, true},
    {DST_WSTRING, ESQL92_VARCHAR, true},    {DST_LONG_WCHAR, ESQL92_VARCHAR, true},
    {DST_WCHAR_LEN4, ESQL92_VARCHAR, true},
};

// The entry name, or EXPR_<n> for an unnamed one. A name longer than the
// descriptor's inline room is kept whole as the label.
bool set_name(ColumnDesc* desc, const char* name, uint32_t entry) {
  if (desc->name[0] == '*') return true;
  char made[24];
  if (!name || !*name) {
    std::snprintf(made, sizeof made, "EXPR_%u", entry);
    name = made;
  }
  std::snprintf(desc->name, sizeof desc->name, "%s", name);
  if (std::strlen(name) >= sizeof desc->name) {
    std::free(desc->label);
    desc->label = strdup(name);
    if (!desc->label) return false;
  }
  return true;
}

int16_t updatability(int16_t code) { return code == 0 || code == 1 ? code : 2; }

char* dup_or_null(const char* text) { return text ? strdup(text) : nullptr; }

}  // namespace

int32_t DB_DescTypeMap(int32_t esqlType, bool wide, bool* intermediate) {
  for (const DescTypeRow& row : kDescTypes) {
    if (row.esqlType != esqlType) continue;
    if (intermediate) *intermediate = wide ? row.wideIntermediate : row.narrowIntermediate;
    return wide ? row.wide : row.narrow;
  }
  if (intermediate) *intermediate = false;
  return DB_NO_TYPE;
}

int32_t DB_IntermType(int32_t internalType, bool* convert) {
  for (const IntermTypeRow& row : kIntermTypes) {
    if (row.internalType != internalType) continue;
    if (convert) *convert = row.convert;
    return row.esqlType;
  }
  if (convert) *convert = false;
  return DB_NO_TYPE;
}

void DB_InitParamDesc(ColumnDesc* desc) {
  std::snprintf(desc->name, sizeof desc->name, "*I");
  desc->sqlType = 12;  // SQL_VARCHAR
  desc->internalType = DST_CSTRING;
  desc->flags = 2;
  desc->precision = desc->scale = desc->displaySize = desc->declaredSize = 0;
}

int DB_FillColDesc(const DVZ_SQLDA* sqlda, uint32_t entry, const DbDescStyle& style,
                   ColumnDesc* desc, DbColumnInfo* info) {
  const int32_t type = sqlda->types[entry];
  const int32_t length = sqlda->lengths[entry];
  bool intermediate = false;
  const int32_t internal = DB_DescTypeMap(type, style.wide, &intermediate);
  if (internal == DB_NO_TYPE) {
    util_log(3, kModule, __LINE__, "Unsupported database type %d", type);
    return DRVERR_GENERAL;
  }
  if (!set_name(desc, sqlda->names ? sqlda->names[entry] : nullptr, entry)) return DRVERR_MEMORY;
  const bool odbc3 = style.odbcVersion >= 3;
  int32_t size = sqlda->precisions[entry];
  int32_t digits = sqlda->scales[entry];
  int32_t display = 0;
  int32_t octets = length;
  int32_t sqlType = type;
  int32_t declared = size;
  switch (type) {
    case ESQL92_CHAR:
    case ESQL92_VARCHAR:
      // The size is in characters, as the server declares it; the element
      // (and the dataset column) holds their UTF-8 bytes.
      sqlType = type == ESQL92_CHAR ? (style.wide ? -8 : 1) : (style.wide ? -9 : 12);
      size = sqlda->precisions[entry] > 0 ? sqlda->precisions[entry] : length - 1;
      display = size + 1;
      digits = 0;
      declared = length - 1;
      break;
    case ESQL92_NUMERIC:
      sqlType = 3;
      display = size + 3;
      declared = display;  // sign, point and a leading zero around the digits
      break;
    case ESQL92_DECIMAL:  // its text arrives whole, however many digits it has
      sqlType = 3;
      display = octets = declared = size + 3;
      break;
    case ESQL92_INTEGER: display = 11; break;
    case ESQL92_SMALLINT: display = 6; break;
    case ESQL92_REAL: display = 13; break;
    case ESQL92_DOUBLE: display = 22; break;
    case ESQL92_DATE:
      sqlType = odbc3 ? 91 : 9;
      size = display = 10;
      octets = 16;
      break;
    case ESQL92_TIME:
      sqlType = odbc3 ? 92 : 10;
      size = display = digits > 0 ? 9 + digits : 8;  // hh:mm:ss, and a point and the fraction digits
      octets = 16;
      break;
    case ESQL92_TIMESTAMP:
      sqlType = odbc3 ? 93 : 11;
      display = size;  // 19, and a point and the fraction digits when there are any
      octets = 16;
      break;
    case ESQL92_BIT: display = 1; break;
    case ESQL92_GUID:
      sqlType = -11;  // SQL_GUID
      display = declared = size;
      octets = 16;
      break;
    case ESQL92_TINYINT: display = 4; break;
    case ESQL92_BIGINT: display = 20; break;
    case ESQL92_BINARY:
    case ESQL92_VARBINARY:
      size = display = 2 * length;
      digits = 0;
      declared = length;
      break;
    case ESQL92_LONGVARCHAR:
      sqlType = style.wide ? -10 : -1;  // SQL_WLONGVARCHAR, SQL_LONGVARCHAR
      display = octets = declared = size;
      digits = 0;
      break;
    case ESQL92_LONGVARBINARY:
      sqlType = -4;  // SQL_LONGVARBINARY
      display = octets = declared = size;
      digits = 0;
      break;
    default: break;
  }
  const int16_t updatable = updatability(sqlda->updatable ? sqlda->updatable[entry] : 2);
  const int32_t nullable = sqlda->nullable && sqlda->nullable[entry] == 1 ? 1 : 0;
  desc->sqlType = sqlType;
  desc->precision = size;
  desc->scale = digits;
  desc->displaySize = display;
  desc->internalType = internal;
  desc->declaredSize = declared;
  desc->flags = nullable | ((updatable + 1) << 4);
  if (info) {
    info->nativeType = type;
    info->octetLength = octets;
    info->element = length;
    info->intermediate = intermediate ? 1 : 0;
    info->updatable = updatable;
  }
  return 0;
}

ColumnDesc* DB_CopyColDescs(const ColumnDesc* descs, int32_t n) {
  ColumnDesc* copy = ColDescArrayAlloc(n);
  if (!copy) return nullptr;
  for (int32_t i = 0; i < n; ++i) {
    copy[i] = descs[i];
    copy[i].catalogName = dup_or_null(descs[i].catalogName);
    copy[i].schemaName = dup_or_null(descs[i].schemaName);
    copy[i].tableName = dup_or_null(descs[i].tableName);
    copy[i].label = dup_or_null(descs[i].label);
    if ((descs[i].catalogName && !copy[i].catalogName) || (descs[i].schemaName && !copy[i].schemaName) ||
        (descs[i].tableName && !copy[i].tableName) || (descs[i].label && !copy[i].label)) {
      ColDescArrayFree(copy, i + 1);
      return nullptr;
    }
  }
  return copy;
}

namespace {

int describe_copy(BackendHandle handle, int32_t* count, ColumnDesc** out, bool params) {
  BackendStatement* statement = Backend_Statement(handle);
  if (!statement || !count || !out) return DRVERR_INVALID_ARGUMENT;
  const ColumnDesc* descs = params ? statement->paramDescs : statement->columns;
  int32_t n = params ? statement->paramCount : statement->columnCount;
  ColumnDesc* copy = DB_CopyColDescs(descs, n);
  if (!copy) return DRVERR_MEMORY;
  *count = n;
  *out = copy;
  return 0;
}

}  // namespace

int QV_DescribeCols(BackendHandle statement, int32_t* count, ColumnDesc** columns) {
  return describe_copy(statement, count, columns, false);
}

int QV_DescribeParams(BackendHandle statement, int32_t* count, ColumnDesc** params) {
  return describe_copy(statement, count, params, true);
}
