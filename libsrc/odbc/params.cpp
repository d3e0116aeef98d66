// Parameter bindings, parameter metadata, the shaping of parameter values
// for the back end and both data-at-execution designs.
#include "odbc/params.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>

#include "odbc/convert.h"
#include "odbc/descriptor.h"
#include "odbc/error_table.h"
#include "odbc/execute.h"
#include "odbc/interval.h"
#include "odbc/setpos.h"
#include "odbc/statement.h"
#include "odbc/trace.h"
#include "util/utf8.h"

namespace {

// A statement without a connection, or a connection without an environment, counts as ODBC 2, so
// the callers then use the older date and time codes.
bool odbc3(const Statement* stmt) {
  const Connection* conn = stmt->connection;
  return conn && conn->environment && Env_IsOdbc3(*conn->environment);
}

// These three C types take their length from the application. For the rest ParamCellOf ignores the
// given length and uses the size from value_size.
bool is_variable(int16_t cType) {
  return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
}

// -3 for the C types whose values carry their own length, else the octet
// size (0 for a C type parameters cannot have).
SQLLEN value_size(int16_t cType) { return is_variable(cType) ? -3 : CTypeOctetSize(cType); }

// Which IPD fields hold the column size and scale of a SQL type.
enum class SizeField { None, Length, Precision, PrecisionAndScale, LengthWithSecondsPrecision };

// store_binding and Stmt_ParamBinding both switch on this answer, one to write the IPD fields and
// the other to read them back. A type moved to another group must be handled alike in both, or a
// bound size comes back from the wrong field.
SizeField size_field(int16_t sqlType) {
  switch (sqlType) {
    case SQL_NUMERIC: case SQL_DECIMAL:
      return SizeField::PrecisionAndScale;
    case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE:
      return SizeField::Precision;
    case SQL_TYPE_TIME: case SQL_TYPE_TIMESTAMP: case 106: case 110: case 112: case 113:
      return SizeField::LengthWithSecondsPrecision;
    case SQL_CHAR: case SQL_VARCHAR: case SQL_TYPE_DATE:
      return SizeField::Length;
    default:
      // Codes -1 to -4 are the long text and the binary types, -8 to -11 the wide texts and the
      // GUID.
      if ((sqlType <= -1 && sqlType >= -4) || (sqlType <= -8 && sqlType >= -11)) return SizeField::Length;
      // These are the interval types that have no seconds field; those with one (106, 110, 112 and
      // 113) have returned above.
      if (sqlType >= 101 && sqlType <= 111 && sqlType != 106 && sqlType != 110) return SizeField::Length;
      return SizeField::None;
  }
}

// The verbose type and subcode of a concise type, as descriptor records keep them.
void set_types(DescRecord& r, int16_t concise) {
  r.conciseType = concise;
  r.type = concise;
  r.datetimeIntervalCode = 0;
  // The subcode is the distance from 90: 93 (a timestamp) is stored as type SQL_DATETIME with
  // subcode 3, while conciseType keeps 93.
  if (concise >= 91 && concise <= 93) {
    r.type = SQL_DATETIME;
    r.datetimeIntervalCode = static_cast<int16_t>(concise - 90);
  } else if (concise >= 101 && concise <= 113) {
    // Intervals work the same way from 100: 110 (day to second) becomes SQL_INTERVAL with subcode
    // 10.
    r.type = SQL_INTERVAL;
    r.datetimeIntervalCode = static_cast<int16_t>(concise - 100);
  }
}

// Stores a binding in the APD and IPD records and forgets the values that
// data-at-execution collected for the old one.
int store_binding(Statement* stmt, const ParamBinding& b) {
  // Stmt_SetParam relies on this range test alone. It must come before the number is used as an
  // index below.
  if (b.number < 1 || b.number > PARAM_MAX_NUMBER) return Stmt_Fail(stmt, DRVERR_INVALID_PARAM);
  // Both descriptors must reach the number before either record is written, since records is
  // indexed directly below.
  if (Desc_Grow(stmt->apd, b.number) != 0 || Desc_Grow(stmt->ipd, b.number) != 0)
    return Stmt_Fail(stmt, DRVERR_MEMORY);
  // The records are indexed from 1, the states from 0. The states only grow here: binding
  // parameter 5 first makes five of them, and described_inputs later takes this size as a limit.
  if (stmt->paramStates.size() < static_cast<size_t>(b.number)) stmt->paramStates.resize(b.number);
  // Values are collected in the ODBC layer only when the back end lacks its own data-at-execution,
  // so there is nothing to drop otherwise.
  if (!stmt->connection->caps.hasV2DAE) stmt->paramStates[b.number - 1].daeValues.clear();

  DescRecord& a = stmt->apd->records[b.number];
  set_types(a, b.cType);
  a.dataPtr = b.data;
  a.octetLength = b.bufferLength;
  a.octetLengthPtr = b.lengthPtr;
  a.indicatorPtr = b.indicatorPtr;

  DescRecord& i = stmt->ipd->records[b.number];
  set_types(i, b.sqlType);
  i.parameterType = b.paramType;
  // The descriptor keeps precision in 16 bits, so a column size of 40000 is stored as 32767
  // instead of wrapping to a negative number.
  auto precision = static_cast<int16_t>(std::min<SQLULEN>(b.columnSize, INT16_MAX));
  switch (size_field(b.sqlType)) {
    case SizeField::Length:
      i.length = b.columnSize;
      break;
    case SizeField::PrecisionAndScale:
      i.scale = b.scale;
      i.precision = precision;
      break;
    case SizeField::Precision:
      i.precision = precision;
      break;
    // For types with seconds the scale argument counts the fractional digits, which the descriptor
    // holds as precision. Stmt_ParamBinding turns it back into a scale.
    case SizeField::LengthWithSecondsPrecision:
      i.length = b.columnSize;
      i.precision = b.scale;
      break;
    case SizeField::None:
      break;
  }
  // The binding is already stored and the result stays 0: the code is left pending without failing
  // the call. ParamBindInfoOf later cuts the size to the same limit.
  if (b.columnSize > static_cast<SQLULEN>(INT32_MAX)) stmt->diag.pendingError = DRVERR_OPTION_CHANGED;
  return 0;
}

// The types whose scale is a number of fractional digits, which cannot be negative. The set equals
// the LengthWithSecondsPrecision group of size_field and should change together with it.
bool seconds_type(int16_t sqlType) {
  return sqlType == SQL_TYPE_TIME || sqlType == SQL_TYPE_TIMESTAMP || sqlType == 106 ||
         sqlType == 110 || sqlType == 112 || sqlType == 113;
}

// An ODBC 2 application gets narrow text as the default for the wide character types -8 to -10;
// other types go through the common table.
int16_t default_ctype(const Statement* stmt, int16_t sqlType) {
  if (!odbc3(stmt) && sqlType <= -8 && sqlType >= -10) return SQL_C_CHAR;
  return SqlTypeDefaultCType(sqlType, odbc3(stmt));
}

// Finds an element of a bound array: base plus offset plus row times stride, all in bytes. Base
// 1000, offset 16, row 2 and stride 8 give 1032. T only sets the result's type, not the step.
template <class T>
T* step(T* base, SQLLEN offset, SQLULEN row, SQLLEN stride) {
  // A null pointer must stay null even with an offset set, because the callers test the result for
  // "not bound".
  if (!base) return nullptr;
  using Byte = std::conditional_t<std::is_const_v<T>, const char, char>;
  return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + offset + static_cast<SQLLEN>(row) * stride);
}

// The offset is read through the pointer at each call, so the application can move all its buffers
// between executions without binding again.
SQLLEN bind_offset(const Statement* stmt) {
  return stmt->apd->bindOffsetPtr ? *stmt->apd->bindOffsetPtr : 0;
}

// The element size of column-wise arrays of the binding.
SQLLEN element_size(const ParamBinding& b) {
  // Fixed types use their octet size and ignore the buffer length. The variable ones use the
  // buffer length or, when none is given, the column size: 10 wide characters make a stride of 20
  // bytes.
  if (!is_variable(b.cType)) return b.size;
  if (b.bufferLength > 0) return b.bufferLength;
  // The limit keeps the doubling for wide text from overflowing a 64-bit length.
  auto size = static_cast<SQLLEN>(std::min<SQLULEN>(b.columnSize, INT32_MAX));
  return b.cType == SQL_C_WCHAR ? size * 2 : size;
}

// Without a status array no row is ignored. The array is indexed by the application's row number,
// from 0.
bool row_ignored(const Statement* stmt, SQLULEN row) {
  const SQLUSMALLINT* ops = stmt->apd->arrayStatusPtr;
  return ops && ops[row] == SQL_PARAM_IGNORE;
}

// --- value shaping ---

struct FixedCell {
  // Pairs a C type with the back end's type for values whose bytes are passed on unchanged.
  int16_t cType;
  int32_t type;
};
// ParamCellOf searches this table after its own cases. A fixed C type found in neither place is
// refused with DRVERR_PARAM_TYPE, so a new type needs an entry here or a case there.
constexpr FixedCell kFixedCells[] = {
    {SQL_C_DOUBLE, DST_DOUBLE},      {SQL_C_LONG, DST_INT32},        {SQL_C_SLONG, DST_INT32},
    {SQL_C_SHORT, DST_INT16},        {SQL_C_SSHORT, DST_INT16},      {SQL_C_FLOAT, DST_FLOAT},
    {SQL_C_DATE, DST_DATE},          {SQL_C_TYPE_DATE, DST_DATE},    {SQL_C_TIME, DST_TIME},
    {SQL_C_TYPE_TIME, DST_TIME},     {SQL_C_TIMESTAMP, DST_TIMESTAMP},
    {SQL_C_TYPE_TIMESTAMP, DST_TIMESTAMP},                            {SQL_C_UTINYINT, DST_UTINYINT},
    {SQL_C_STINYINT, DST_INT8},      {SQL_C_TINYINT, DST_INT8},      {SQL_C_ULONG, DST_UINT32},
    {SQL_C_USHORT, DST_UINT16},      {SQL_C_BIT, DST_UINT8},
};

// The bytes of a terminated text value (SQL_NTS): UTF-16 units count two.
// Never reads beyond the application's buffer when the binding names its size.
SQLLEN terminated_length(const ParamBinding& b, const void* data) {
  // With no buffer length the search is unbounded, and the application must have terminated its
  // text.
  size_t limit = b.bufferLength > 0 ? static_cast<size_t>(b.bufferLength) : std::numeric_limits<size_t>::max();
  if (b.cType != SQL_C_WCHAR) return static_cast<SQLLEN>(strnlen(static_cast<const char*>(data), limit));
  const auto* w = static_cast<const SQLWCHAR*>(data);
  // A unit is read only if both its bytes lie within the limit. With a limit of 5 bytes units 0
  // and 1 are read, and text without a terminator gets a length of 4.
  size_t n = 0;
  while (n * 2 + 1 < limit && w[n]) ++n;
  return static_cast<SQLLEN>(n * 2);
}

// The fixed, variable and long binary types, for which character data is read as hexadecimal
// digits.
bool binary_sql_type(int16_t sqlType) { return sqlType <= -2 && sqlType >= -4; }

// SQL_NUMERIC_STRUCT as exact decimal text: the 128-bit magnitude keeps
// all 38 digits, which a double would not.
std::string numeric_to_text(const SQL_NUMERIC_STRUCT& n) {
  // The structure stores its lowest byte first, so the loop starts at the last byte and shifts:
  // val beginning 0x39, 0x30 and zero after that gives 0x3039, or 12345.
  unsigned __int128 magnitude = 0;
  for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) magnitude = magnitude << 8 | n.val[i];
  std::string digits;
  // The test comes last so that a zero magnitude still yields the digit "0".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  int scale = static_cast<signed char>(n.scale);
  if (scale < 0) {
    // A negative scale multiplies by a power of ten: 5 with scale -2 becomes "500".
    digits.append(static_cast<size_t>(-scale), '0');
  } else if (scale > 0) {
    // Zeros are put in front until one digit remains before the point. For "5" with scale 3 three
    // zeros are added, giving "0005", and the point then makes "0.005".
    if (digits.size() <= static_cast<size_t>(scale))
      digits.insert(0, static_cast<size_t>(scale) - digits.size() + 1, '0');
    digits.insert(digits.size() - static_cast<size_t>(scale), 1, '.');
  }
  // In SQL_NUMERIC_STRUCT a sign of 0 means negative and 1 positive.
  return n.sign == 0 ? "-" + digits : digits;
}

// Writes a 64-bit integer in decimal. The copy into a local avoids reading through a pointer that
// may not be aligned, as in row-wise binding. The longest result has 20 characters, so the 32
// bytes cannot run out.
template <class T>
std::string decimal_text(const void* data) {
  T v;
  std::memcpy(&v, data, sizeof v);
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return std::string(text, end);
}

// A text value for a date, time or timestamp parameter in escape form
// becomes the structure; anything else stays text. 0, or the DrvError code
// of an escape that holds no valid date, time or timestamp.
int shape_escape(std::string_view text, int16_t sqlType, ParamCell* cell) {
  // Sixteen bytes hold the largest of the three structures, the timestamp.
  char target[16] = {};
  int32_t type = 0, width = 0;
  int error = 0;
  int rc = ParseDateTimeEscape(target, text.data(), static_cast<SQLLEN>(text.size()), sizeof target, sqlType,
                               &type, &width, &error);
  if (rc < 0) return error;
  // With a result of 0 the cell is left untouched, so callers must have put the plain text into it
  // beforehand.
  if (rc == 1) {
    cell->type = type;
    cell->bytes.assign(target, static_cast<size_t>(width));
  }
  return 0;
}

// Covers the ODBC 2 codes (9 to 11) as well as the ODBC 3 ones (91 to 93), because a binding may
// carry either.
bool datetime_sql_type(int16_t t) { return (t >= 9 && t <= 11) || (t >= 91 && t <= 93); }

// Text for an interval SQL type is read by the type's fields ("3" for
// SQL_INTERVAL_DAY is three days, which the server would take for three
// seconds) and sent naming its units; text that is no interval of the
// type's class is 22018.
int interval_text_cell(std::string_view text, int16_t sqlType, ParamCell* cell) {
  // Nine digits is the most Interval_FromText accepts. Passing 0 instead would apply its default
  // of two and refuse a value such as 100 days.
  constexpr int kWidestLeadingField = 9;
  SQL_INTERVAL_STRUCT value{};
  int pending = 0;
  // The SQL type is passed where a C type is expected, which works because the interval codes are
  // the same for both. Each call sets pending when it fails, and that code becomes the result.
  if (Interval_FromText(text, sqlType, kWidestLeadingField, &value, &pending) < 0 ||
      Interval_ToServerText(value, sqlType, &cell->bytes, &pending) < 0)
    return pending;
  cell->type = DST_CHAR;
  return 0;
}

// Shapes narrow text by the SQL type of the parameter. The cell is first filled as plain text,
// which is what remains for types without a rule of their own and for date or time text that is no
// escape.
int text_cell(const ParamBinding& b, std::string_view text, ParamCell* cell) {
  cell->type = DST_CHAR;
  cell->bytes.assign(text);
  if (binary_sql_type(b.sqlType)) {
    // Two hexadecimal digits make one byte: "0A1f" becomes the bytes 0x0A and 0x1F. An odd number
    // of digits or any other character is refused by HexToBytes.
    std::string bytes(text.size() / 2, '\0');
    if (!HexToBytes(reinterpret_cast<uint8_t*>(bytes.data()), text.data(), text.size()))
      return DRVERR_INVALID_CAST;
    cell->type = DST_BINARY;
    cell->bytes = std::move(bytes);
  } else if (datetime_sql_type(b.sqlType)) {
    return shape_escape(text, b.sqlType, cell);
  } else if (Interval_IsCType(b.sqlType)) {
    return interval_text_cell(text, b.sqlType, cell);
  }
  return 0;
}

// Shapes UTF-16 text. It is sent unchanged unless the connection narrows wide text or the SQL type
// is a date, time or interval, whose parsers read narrow text and so need a UTF-8 copy.
int wide_cell(const Statement* stmt, const ParamBinding& b, const void* data, SQLLEN bytes, ParamCell* cell) {
  const auto* units = static_cast<const SQLWCHAR*>(data);
  // The count is in 16-bit units, so an odd last byte is dropped.
  long count = static_cast<long>(bytes / 2);
  bool narrow = stmt->connection->wideToAnsi;
  if (narrow || datetime_sql_type(b.sqlType) || Interval_IsCType(b.sqlType)) {
    // The copy is released with free on each of the return paths below.
    std::unique_ptr<char, decltype(&std::free)> utf8(utf8_DupWN(units, count), &std::free);
    if (!utf8) return DRVERR_MEMORY;
    // Intervals leave here as narrow text whether or not the connection narrows, since the text
    // sent is newly written by Interval_ToServerText.
    if (Interval_IsCType(b.sqlType)) return interval_text_cell(utf8.get(), b.sqlType, cell);
    if (narrow) {
      // The length comes from the conversion: a character may take 1 to 4 bytes.
      cell->type = DST_CHAR;
      cell->bytes.assign(utf8.get());
    } else {
      // Here the UTF-8 copy serves only to look for an escape; text that holds none still goes out
      // in its UTF-16 form.
      cell->type = DST_WCHAR;
      cell->bytes.assign(static_cast<const char*>(data), static_cast<size_t>(count) * 2);
    }
    return shape_escape(utf8.get(), b.sqlType, cell);
  }
  cell->type = DST_WCHAR;
  cell->bytes.assign(static_cast<const char*>(data), static_cast<size_t>(count) * 2);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Bindings.

bool Stmt_ParamBinding(const Statement* stmt, int number, ParamBinding* out) {
  // Rebuilds the binding from the two descriptors at each call, so a change made to a descriptor
  // record is seen without binding again. False means not bound, and *out is then left as it was.
  const Descriptor* apd = stmt->apd;
  if (!apd || number < 1 || number > Desc_Count(apd)) return false;
  const DescRecord& a = apd->records[number];
  // A record counts as unbound only while all three pointers are null and its type is still
  // SQL_C_DEFAULT. Null data with a length pointer is therefore a binding, as data at execution
  // may use it.
  if (!a.dataPtr && !a.octetLengthPtr && !a.indicatorPtr && a.conciseType == SQL_C_DEFAULT) return false;
  ParamBinding b;
  b.number = static_cast<int16_t>(number);
  const Descriptor* ipd = stmt->ipd;
  if (ipd && number <= Desc_Count(ipd)) {
    const DescRecord& i = ipd->records[number];
    b.sqlType = i.conciseType;
    // A parameter type of 0 in the record means that none was set and is read as input.
    b.paramType = i.parameterType ? i.parameterType : SQL_PARAM_INPUT;
    // The reverse of the switch in store_binding.
    switch (size_field(b.sqlType)) {
      case SizeField::Length:
        b.columnSize = i.length;
        break;
      case SizeField::PrecisionAndScale:
        // A negative precision would turn into a huge unsigned size, so it becomes 0.
        b.columnSize = static_cast<SQLULEN>(std::max<int16_t>(i.precision, 0));
        b.scale = i.scale;
        break;
      case SizeField::Precision:
        b.columnSize = static_cast<SQLULEN>(std::max<int16_t>(i.precision, 0));
        break;
      case SizeField::LengthWithSecondsPrecision:
        b.columnSize = i.length;
        b.scale = i.precision;
        break;
      case SizeField::None:
        b.columnSize = i.length;
        b.scale = i.scale;
        break;
    }
  }
  // Stmt_BindParameter resolves the default type before it stores it, but a record may still hold
  // SQL_C_DEFAULT. It is resolved here from the SQL type, so that the size below can be found.
  b.cType = a.conciseType == SQL_C_DEFAULT ? default_ctype(stmt, b.sqlType) : a.conciseType;
  b.size = value_size(b.cType);
  b.data = a.dataPtr;
  b.lengthPtr = a.octetLengthPtr;
  b.indicatorPtr = a.indicatorPtr;
  b.bufferLength = a.octetLength;
  *out = b;
  return true;
}

// Checks the arguments, resolves the default C type and hands the binding to store_binding.
// Nothing is stored until the tests have passed, so a refused call leaves the earlier binding in
// place.
int Stmt_BindParameter(Statement* stmt, int number, int16_t paramType, int16_t cType, int16_t sqlType,
                       SQLULEN columnSize, int16_t scale, SQLPOINTER data, SQLLEN bufferLength,
                       SQLLEN* lengthPtr, SQLLEN* indicatorPtr) {
  stmt->diag.pendingError = 0;
  // Only a pure output parameter may have neither a buffer nor an indicator. The test uses the
  // parameter type as passed, before a buffer length of -1 changes it below.
  if (!data && !indicatorPtr && paramType != SQL_PARAM_OUTPUT) return Stmt_Fail(stmt, DRVERR_INVALID_ARGUMENT);
  if (scale < 0 && seconds_type(sqlType)) return Stmt_Fail(stmt, DRVERR_SCALE);
  if (cType == SQL_C_DEFAULT) cType = default_ctype(stmt, sqlType);
  SQLLEN size = value_size(cType);
  // Zero marks a C type parameters cannot have; the -3 of the variable types passes.
  if (size == 0) return Stmt_Fail(stmt, DRVERR_PARAM_TYPE);
  // A buffer length of -1 makes the parameter an input one, whatever type was passed.
  if (bufferLength == -1) paramType = SQL_PARAM_INPUT;
  if (Trace_On())
    Trace_Printf("Par#%d c_type=%d sql_type=%d prec=%lu scale=%d size=%ld cbValueMax=%ld", number, cType,
                 sqlType, static_cast<unsigned long>(columnSize), scale, static_cast<long>(size),
                 static_cast<long>(bufferLength));
  ParamBinding b{static_cast<int16_t>(number), cType, size, sqlType, columnSize, scale, data,
                 lengthPtr, indicatorPtr, bufferLength, paramType};
  // The test uses the full number, as the binding already holds it narrowed to 16 bits, where
  // 65537 would pass for 1.
  if (number < 1 || number > PARAM_MAX_NUMBER) return Stmt_Fail(stmt, DRVERR_INVALID_PARAM);
  return store_binding(stmt, b);
}

// The older call binds input parameters only. One pointer serves as both length and indicator, and
// the buffer length is 0, so terminated text is measured without a limit and column-wise arrays
// step by the column size.
int Stmt_SetParam(Statement* stmt, int number, int16_t cType, int16_t sqlType, SQLULEN columnSize,
                  int16_t scale, SQLPOINTER data, SQLLEN* lengthPtr) {
  stmt->diag.pendingError = 0;
  if (!data && !lengthPtr) return Stmt_Fail(stmt, DRVERR_INVALID_ARGUMENT);
  // Refused for all SQL types here, whereas Stmt_BindParameter refuses a negative scale only for
  // types with seconds.
  if (scale < 0) return Stmt_Fail(stmt, DRVERR_SCALE);
  if (cType == SQL_C_DEFAULT) cType = SqlTypeDefaultCType(sqlType, odbc3(stmt));
  SQLLEN size = value_size(cType);
  if (size == 0 || cType == SQL_C_NUMERIC) return Stmt_Fail(stmt, DRVERR_PARAM_TYPE);
  if (Trace_On())
    Trace_Printf("Par#%d c_type=%d sql_type=%d prec=%lu scale=%d size=%ld", number, cType, sqlType,
                 static_cast<unsigned long>(columnSize), scale, static_cast<long>(size));
  ParamBinding b{static_cast<int16_t>(number), cType, size, sqlType, columnSize, scale, data,
                 lengthPtr, lengthPtr, 0, SQL_PARAM_INPUT};
  return store_binding(stmt, b);
}

// Puts the binding into the form with a 32-bit column size. A size of 3000000000 becomes
// 2147483647 and sets *clamped, which may be null when the caller does not care.
ParamBindInfo ParamBindInfoOf(const ParamBinding& b, bool* clamped) {
  bool over = b.columnSize > static_cast<SQLULEN>(INT32_MAX);
  if (clamped) *clamped = over;
  return ParamBindInfo{b.sqlType, b.cType,
                       over ? INT32_MAX : static_cast<int32_t>(b.columnSize), b.scale, b.paramType};
}

// ---------------------------------------------------------------------------
// Parameter metadata and directions.

ParamDirection Stmt_ParamDirection(const Statement* stmt, int index) {
  // The direction is encoded in the parameter's name: "*O" is output, "*B" both ways, and "*U"
  // leaves it to the binding. Any other name means input. The index starts at 0 and must be below
  // paramCount, which is not checked here.
  const char* name = stmt->params[index].name;
  if (name[0] != '*') return ParamDirection::Input;
  switch (name[1]) {
    case 'O':
      return ParamDirection::Output;
    case 'B':
      return ParamDirection::InOut;
    case 'U': {
      ParamBinding b;
      // Binding numbers start at 1, hence the added one. While the parameter is unbound it counts
      // as input.
      if (!Stmt_ParamBinding(stmt, index + 1, &b)) return ParamDirection::Input;
      if (b.paramType == SQL_PARAM_OUTPUT) return ParamDirection::Output;
      return b.paramType == SQL_PARAM_INPUT_OUTPUT ? ParamDirection::InOut : ParamDirection::Input;
    }
    default:
      return ParamDirection::Input;
  }
}

// Counts the directions afresh. A "*U" parameter sets the flag and is also counted by its present
// binding, so the totals can become outdated when such a parameter is bound again.
void Stmt_CountParamDirections(Statement* stmt) {
  stmt->paramInputs = stmt->paramOutputs = stmt->paramInOuts = 0;
  stmt->paramUnknownDirection = false;
  for (int i = 0; i < stmt->paramCount; ++i) {
    if (std::strncmp(stmt->params[i].name, "*U", 2) == 0) stmt->paramUnknownDirection = true;
    switch (Stmt_ParamDirection(stmt, i)) {
      case ParamDirection::Input: ++stmt->paramInputs; break;
      case ParamDirection::Output: ++stmt->paramOutputs; break;
      case ParamDirection::InOut: ++stmt->paramInOuts; break;
    }
  }
}

int Stmt_NumParams(Statement* stmt, int16_t* count) {
  *count = 0;
  // Answered in state 2 only. The count has been set to 0 by then, so a failing call does not
  // leave an old number behind.
  if (stmt->state != 2) return Stmt_Fail(stmt, DRVERR_SEQUENCE);
  *count = stmt->paramCount;
  return 0;
}

// The result points into the statement's own parameter list and must not be kept or freed by the
// caller. A null result comes with the code in *error, which the caller still has to report.
const ColumnDesc* Stmt_ParamDesc(Statement* stmt, int number, int* error) {
  *error = 0;
  // The back end describes the parameters better only when the application
  // asked for it (SQL_ATTR_ENABLE_AUTO_IPD, odbc/auto_ipd.h), never by itself.
  if ((stmt->flags & STMT_PREPARED) && !(stmt->flags & STMT_EXECUTED)) stmt->paramsDescribed = true;
  if (number < 1 || number > stmt->paramCount) {
    *error = DRVERR_INVALID_PARAM;
    return nullptr;
  }
  return &stmt->params[number - 1];
}

// Any of the four output pointers may be null, and none is written when the call fails.
int Stmt_DescribeParam(Statement* stmt, int number, SQLSMALLINT* sqlType, SQLULEN* columnSize,
                       SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  if (stmt->state != 2) return Stmt_Fail(stmt, DRVERR_SEQUENCE);
  int error = 0;
  const ColumnDesc* d = Stmt_ParamDesc(stmt, number, &error);
  if (!d) return Stmt_Fail(stmt, error);
  auto type = static_cast<SQLSMALLINT>(d->sqlType);
  // Each ODBC version sees its own codes of the date and time types.
  if (odbc3(stmt) && type >= 9 && type <= 11) type = static_cast<SQLSMALLINT>(type + 82);
  // The ODBC 3 codes lie 82 above the older ones: an ODBC 2 application sees 93 as 11.
  if (!odbc3(stmt) && type >= 91 && type <= 93) type = static_cast<SQLSMALLINT>(type - 82);
  if (sqlType) *sqlType = type;
  if (columnSize) *columnSize = static_cast<SQLULEN>(std::max(d->precision, 0));
  if (scale) *scale = static_cast<SQLSMALLINT>(d->scale);
  if (nullable) {
    // The low four bits of the flags hold the nullability. Values 0 to 2 match ODBC's codes, and
    // larger ones are reported as unknown.
    int n = d->flags & 0xF;
    *nullable = static_cast<SQLSMALLINT>(n <= 2 ? n : SQL_NULLABLE_UNKNOWN);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Values of a binding, row by row.

SQLLEN ParamLengthAt(const Statement* stmt, const ParamBinding& b, SQLULEN row, SQLLEN fallback) {
  // A bind type of 0 means column-wise arrays with lengths packed one after another; otherwise it
  // is the size of the application's row structure, which is then the step for lengths, indicators
  // and data alike.
  const SQLLEN* p = step(b.lengthPtr, bind_offset(stmt), row,
                         stmt->apd->bindType ? stmt->apd->bindType : SQLLEN{sizeof(SQLLEN)});
  return p ? *p : fallback;
}

SQLLEN ParamIndicatorAt(const Statement* stmt, const ParamBinding& b, SQLULEN row) {
  const SQLLEN* p = step(b.indicatorPtr, bind_offset(stmt), row,
                         stmt->apd->bindType ? stmt->apd->bindType : SQLLEN{sizeof(SQLLEN)});
  // Without an indicator the answer is 0, which is not SQL_NULL_DATA, so the value counts as
  // present.
  return p ? *p : 0;
}

// In column-wise arrays the step is the element size: with a buffer length of 21, row 2 starts 42
// bytes after the first. The bind offset is added in both layouts.
const void* ParamDataAt(const Statement* stmt, const ParamBinding& b, SQLULEN row) {
  return step(static_cast<const char*>(b.data), bind_offset(stmt), row,
              stmt->apd->bindType ? stmt->apd->bindType : element_size(b));
}

// The target must have room for length / 2 bytes. When a wrong digit is met the bytes before it
// have already been written, so the target is of no use after a false result.
bool HexToBytes(uint8_t* target, const char* text, size_t length) {
  if (length % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < length; i += 2) {
    int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    // The first digit of a pair is the high half: '1' and 'f' give 0x1F.
    target[i / 2] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

// An interval structure is sent as text that names every unit, which the
// server reads alike whatever the column's qualifier ("3" alone would be
// seconds).
static int interval_struct_cell(const ParamBinding& b, const void* data, ParamCell* cell) {
  // Copied first, because the structure may lie unaligned in a row-wise buffer.
  SQL_INTERVAL_STRUCT v;
  std::memcpy(&v, data, sizeof v);
  int pending = 0;
  if (Interval_ToServerText(v, b.cType, &cell->bytes, &pending) < 0) return pending;
  cell->type = DST_CHAR;
  return 0;
}

// Turns one application value into the type and bytes the back end takes. Null must be dealt with
// by the caller beforehand, as Param_PutToBackend does: for a fixed C type the length is replaced
// at once and a null mark in it would go unnoticed.
int ParamCellOf(const Statement* stmt, const ParamBinding& b, const void* data, SQLLEN length,
                ParamCell* cell) {
  *cell = ParamCell{};
  if (!is_variable(b.cType)) length = b.size;
  if (length < 0 && length != SQL_NTS) {
    // ODBC's other special values are not values; anything else negative
    // is not a length at all.
    bool special = length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM ||
                   length == SQL_COLUMN_IGNORE || IsDataAtExec(length);
    return special ? DRVERR_INVALID_ARGUMENT : DRVERR_STRING_LENGTH;
  }
  // From here on the length is a real byte count, which the cases below rely on.
  if (length == SQL_NTS) length = terminated_length(b, data);
  auto bytes = static_cast<size_t>(length);
  // The thirteen interval C types share one form, so they are taken out before the switch.
  if (Interval_IsCType(b.cType)) return interval_struct_cell(b, data, cell);
  switch (b.cType) {
    case SQL_C_CHAR:
      return text_cell(b, std::string_view(static_cast<const char*>(data), bytes), cell);
    case SQL_C_WCHAR:
      return wide_cell(stmt, b, data, length, cell);
    case SQL_C_BINARY:
      cell->type = DST_BINARY;
      cell->bytes.assign(static_cast<const char*>(data), bytes);
      return 0;
    case SQL_C_NUMERIC: {
      SQL_NUMERIC_STRUCT n;
      std::memcpy(&n, data, sizeof n);
      cell->type = DST_CHAR;
      cell->bytes = numeric_to_text(n);
      return 0;
    }
    // The 64-bit integers travel as decimal text. No type is set here, so the cell keeps the one
    // ParamCell starts with, as it does for a GUID.
    case SQL_C_SBIGINT:
      cell->bytes = decimal_text<int64_t>(data);
      return 0;
    case SQL_C_UBIGINT:
      cell->bytes = decimal_text<uint64_t>(data);
      return 0;
    case SQL_C_GUID: {
      SQLGUID g;
      std::memcpy(&g, data, sizeof g);
      // The text form of a GUID has exactly 36 characters. There is no room for a terminator, so
      // the length comes from the result of GuidToChar.
      char text[36];
      cell->bytes.assign(text, static_cast<size_t>(GuidToChar(text, g)));
      return 0;
    }
    default:
      for (const FixedCell& f : kFixedCells)
        if (f.cType == b.cType) {
          cell->type = f.type;
          cell->bytes.assign(static_cast<const char*>(data), bytes);
          return 0;
        }
      return DRVERR_PARAM_TYPE;
  }
}

// ---------------------------------------------------------------------------
// Data-at-execution collected by the ODBC layer.

namespace {

// A parameter beyond the highest one ever bound has no state to collect into, so the scan stops at
// the smaller of the two counts.
int described_inputs(const Statement* stmt) {
  return std::min<int>(stmt->paramCount, static_cast<int>(stmt->paramStates.size()));
}

// Moves the scan to the next value marked for data at execution, row by
// row and, within a row, parameter by parameter. False when none is left.
bool find_marked(Statement* stmt) {
  // The position lives in the statement, so the scan resumes where it stopped. It stays on the
  // value it found: a caller must advance daeScanParam before searching again or it gets the same
  // value. Moving to another row sets the parameter back to 0.
  int n = described_inputs(stmt);
  for (; stmt->daeScanRow < stmt->paramsetSize; ++stmt->daeScanRow, stmt->daeScanParam = 0) {
    // The continue still runs the loop's step, which moves to the next row and starts again at its
    // first parameter.
    if (row_ignored(stmt, stmt->daeScanRow)) continue;
    for (; stmt->daeScanParam < n; ++stmt->daeScanParam) {
      ParamBinding b;
      if (Stmt_ParamDirection(stmt, stmt->daeScanParam) == ParamDirection::Output) continue;
      if (!Stmt_ParamBinding(stmt, stmt->daeScanParam + 1, &b) || !b.lengthPtr) continue;
      if (IsDataAtExec(ParamLengthAt(stmt, b, stmt->daeScanRow, 0))) return true;
    }
  }
  return false;
}

// A daeParam of -1 says that no parameter has been handed out yet, which the functions taking data
// treat as a sequence error.
void clear_dae(Statement* stmt) {
  stmt->daeScanParam = 0;
  stmt->daeScanRow = 0;
  stmt->daeParam = -1;
  stmt->daeRow = 0;
  stmt->daePieces = 0;
  stmt->daeWideCarry.clear();
}

// Appends one piece to a collected value: sizes are checked before they grow.
int append_piece(std::optional<std::string>& value, const void* data, size_t length) {
  // An empty optional stands for null, unlike an empty string, which is a value without bytes.
  if (!value) return 136;  // S1020: attempt to concatenate a NULL value
  // Written as a subtraction because the sum of the two sizes could overflow.
  if (length > value->max_size() - value->size()) return DRVERR_MEMORY;
  value->append(static_cast<const char*>(data), length);
  return 0;
}

void write_processed(Statement* stmt, SQLULEN row) {
  if (stmt->paramsProcessedPtr) *stmt->paramsProcessedPtr = row + 1;
}

}  // namespace

// Starts the collection in the ODBC layer. The result is 0 when no value is marked, so execution
// can go on at once, and SQL_NEED_DATA otherwise. State 0 is required, as a collection under way
// would lose its values.
int Stmt_ParamDaeStart(Statement* stmt) {
  if (stmt->dataAtExecState != 0) return Stmt_Fail(stmt, DRVERR_SEQUENCE);
  // Each state gets one empty slot per row before the scan, because Stmt_ParamData and
  // Stmt_PutData index daeValues by row without a check.
  for (ParamState& p : stmt->paramStates)
    p.daeValues.assign(static_cast<size_t>(stmt->paramsetSize), std::string{});
  clear_dae(stmt);
  if (!find_marked(stmt)) return 0;
  stmt->dataAtExecState = 1;
  return SQL_NEED_DATA;
}

// Hands out the marked values one by one and executes after the last. State 1 means that more are
// waiting, state 7 that the last is being filled. With two marked values the first call returns
// one and stays in state 1, the second returns the other and moves to 7, and the third executes.
int Stmt_ParamData(Statement* stmt, SQLPOINTER* value) {
  if (stmt->dataAtExecState != 1 && stmt->dataAtExecState != 7) return Stmt_Fail(stmt, DRVERR_SEQUENCE);
  write_processed(stmt, stmt->daeScanRow);
  if (stmt->dataAtExecState == 7) {
    // The state returns to 0 before Stmt_Execute runs, while the collected values are dropped only
    // after it has returned.
    stmt->dataAtExecState = 0;
    Stmt_NewCancelScope(stmt);
    int rc = Stmt_Execute(stmt);
    clear_dae(stmt);
    for (ParamState& p : stmt->paramStates) p.daeValues.clear();
    return rc;
  }
  ParamBinding b;
  Stmt_ParamBinding(stmt, stmt->daeScanParam + 1, &b);
  // The place is remembered for Stmt_PutData, because the scan position moves ahead to the next
  // marked value below.
  stmt->daeParam = stmt->daeScanParam;
  stmt->daeRow = stmt->daeScanRow;
  stmt->daePieces = 0;
  // The slot starts as an empty string, so a value for which no data is put ends up empty and not
  // null.
  stmt->paramStates[stmt->daeParam].daeValues[stmt->daeRow] = std::string{};
  // The application gets back the pointer it bound, without row or offset added, to recognise the
  // parameter by.
  if (value) *value = b.data;
  // Looking ahead now is what tells the last value apart, so that the next call knows it must
  // execute.
  ++stmt->daeScanParam;
  if (!find_marked(stmt)) stmt->dataAtExecState = 7;
  return SQL_NEED_DATA;
}

int Stmt_PutData(Statement* stmt, const void* data, SQLLEN length) {
  // State 7 is accepted too, since the last value is filled in that state. A negative daeParam
  // means that Stmt_ParamData has not handed out a parameter yet.
  if ((stmt->dataAtExecState != 1 && stmt->dataAtExecState != 7) || stmt->daeParam < 0)
    return Stmt_Fail(stmt, DRVERR_SEQUENCE);
  if (length < 0 && length != SQL_NTS && length != SQL_NULL_DATA) return Stmt_Fail(stmt, DRVERR_INVALID_ARGUMENT);
  if (!data && length != SQL_NULL_DATA && length != 0) return Stmt_Fail(stmt, DRVERR_INVALID_ARGUMENT);
  ParamBinding b;
  Stmt_ParamBinding(stmt, stmt->daeParam + 1, &b);
  // A fixed-size value comes in one piece.
  if (!is_variable(b.cType) && stmt->daePieces > 0) return Stmt_Fail(stmt, DRVERR_SEQUENCE);
  ++stmt->daePieces;
  std::optional<std::string>& value = stmt->paramStates[stmt->daeParam].daeValues[stmt->daeRow];
  // Null discards the pieces put so far, and append_piece refuses further bytes for this value.
  if (length == SQL_NULL_DATA) {
    value.reset();
    return 0;
  }
  size_t bytes;
  if (!is_variable(b.cType))
    bytes = static_cast<size_t>(b.size);
  else if (length == SQL_NTS)
    bytes = static_cast<size_t>(terminated_length(b, data));
  else
    bytes = static_cast<size_t>(length);
  // An empty piece changes nothing but has been counted above.
  if (bytes == 0) return 0;
  if (int rc = append_piece(value, data, bytes); rc != 0) return Stmt_Fail(stmt, rc);
  return 0;
}

// ---------------------------------------------------------------------------
// Data-at-execution asked for by the back end.

namespace {

// One piece to the back end in the form the binding's types give it; the
// back end's code, or -1 with a conversion failure pending.
int put_piece(Statement* stmt, const ParamBinding& b, const void* data, SQLLEN length) {
  // Each piece is shaped by itself through ParamCellOf, with the same rules as a whole value. A
  // negative result means the error is already pending; a positive one is the back end's code,
  // which put_result still has to report.
  ParamCell cell;
  if (int code = ParamCellOf(stmt, b, data, length, &cell); code != 0) return Stmt_Fail(stmt, code);
  return stmt->connection->ops.DRV_PutData(stmt->backendStatement, cell.type, 0, cell.bytes.data(),
                                           static_cast<int64_t>(cell.bytes.size()));
}

// Makes the back end's code the statement's error and then adds its messages. It expects only
// codes from the back end, so callers return early on a negative result.
int put_result(Statement* stmt, int rc) {
  if (rc == 0) return 0;
  Stmt_Fail(stmt, rc);
  Stmt_CopyDrvMessages(stmt);
  return -1;
}

// Looks at the last 16-bit unit; D800 to DBFF is the first half of a pair whose second half must
// follow.
bool is_high_surrogate(const std::string& units) {
  if (units.size() < 2) return false;
  uint16_t last;
  std::memcpy(&last, units.data() + units.size() - 2, sizeof last);
  return last >= 0xD800 && last <= 0xDBFF;
}

// Wide text narrowed piece by piece: a surrogate pair split between two
// pieces is joined again before it is converted.
int put_wide_piece(Statement* stmt, const ParamBinding& b, const void* data, SQLLEN length) {
  size_t bytes = 0;
  if (data && length == SQL_NTS)
    for (auto* p = static_cast<const SQLWCHAR*>(data); *p; ++p) bytes += sizeof(SQLWCHAR);
  else if (data)
    bytes = static_cast<size_t>(length) & ~size_t{1};
  std::string units = std::move(stmt->daeWideCarry);
  // A string that was moved from has no defined content, so it is cleared explicitly.
  stmt->daeWideCarry.clear();
  units.append(static_cast<const char*>(data ? data : ""), data ? bytes : 0);
  if (is_high_surrogate(units)) {
    // The half is kept for the next piece. If one piece ends in D83D and the next begins with
    // DE00, both go out together with the second as U+1F600. Param_FlushWidePiece sends a half
    // that is never completed.
    stmt->daeWideCarry = units.substr(units.size() - 2);
    units.resize(units.size() - 2);
  }
  return put_piece(stmt, b, units.data(), static_cast<SQLLEN>(units.size()));
}

}  // namespace

// Asks the back end which value it wants next. Any answer other than DRVERR_NEED_DATA ends the
// exchange, and Stmt_ExecuteFinish turns it into the result of the execution.
int Stmt_ParamDataV2(Statement* stmt, SQLPOINTER* value) {
  if (stmt->dataAtExecState != 1) return Stmt_Fail(stmt, DRVERR_SEQUENCE);
  // A kept half belongs to the previous parameter, which daeParam still names. It has to be sent
  // before DRV_ParamData moves the back end on to another value.
  if (!stmt->daeWideCarry.empty()) {
    ParamBinding b;
    Stmt_ParamBinding(stmt, stmt->daeParam + 1, &b);
    if (Param_FlushWidePiece(stmt, b) != 0) return -1;
  }
  int32_t column = 0, extra = 0;
  int64_t row = 0;
  uint16_t* rowStatus = nullptr;
  int rc = stmt->connection->ops.DRV_ParamData(stmt->backendStatement, &column, &row, &rowStatus, &extra);
  if (rc != DRVERR_NEED_DATA) {
    stmt->dataAtExecState = 0;
    clear_dae(stmt);
    return Stmt_ExecuteFinish(stmt, rc, static_cast<int32_t>(stmt->paramRows.size()));
  }
  // The back end names a column of the parameter dataset: the input and
  // input/output parameters in order.
  int param = -1;
  // Counts the parameters that are not pure output until the column is reached. With the
  // directions output, input and input/output, column 1 is the parameter at index 2.
  for (int i = 0, seen = 0; i < stmt->paramCount; ++i) {
    if (Stmt_ParamDirection(stmt, i) == ParamDirection::Output) continue;
    if (seen++ == column) {
      param = i;
      break;
    }
  }
  // Both numbers come from the back end and are checked before they are used as indexes.
  if (param < 0 || row < 0 || static_cast<size_t>(row) >= stmt->paramRows.size())
    return Stmt_Fail(stmt, DRVERR_GENERAL);
  stmt->daeParam = param;
  // The back end counts the rows sent to it, and paramRows gives the application's row for each.
  // If it holds 0 and 2, the back end's row 1 is the application's row 2.
  stmt->daeRow = stmt->paramRows[static_cast<size_t>(row)];
  stmt->daePieces = 0;
  write_processed(stmt, stmt->daeRow);
  ParamBinding b;
  Stmt_ParamBinding(stmt, param + 1, &b);
  if (value) *value = b.data;
  return SQL_NEED_DATA;
}

int Stmt_PutDataV2(Statement* stmt, const void* data, SQLLEN length) {
  if (stmt->dataAtExecState == 0 || stmt->daeParam < 0) return Stmt_Fail(stmt, DRVERR_SEQUENCE);
  // In any other state that is not 0 the data is accepted and dropped without a call to the back
  // end.
  if (stmt->dataAtExecState != 1) return 0;
  // Tested before the general check, which would report this negative value as an invalid
  // argument.
  if (length == SQL_DEFAULT_PARAM) return Stmt_Fail(stmt, DRVERR_NOT_CAPABLE);
  if (length < 0 && length != SQL_NTS && length != SQL_NULL_DATA) return Stmt_Fail(stmt, DRVERR_INVALID_ARGUMENT);
  if (!data && length != SQL_NULL_DATA && length != 0) return Stmt_Fail(stmt, DRVERR_INVALID_ARGUMENT);
  ParamBinding b;
  Stmt_ParamBinding(stmt, stmt->daeParam + 1, &b);
  return Param_PutToBackend(stmt, b, data, length);
}

// Called before the back end is asked for its next value. When nothing is kept it does nothing and
// returns 0.
int Param_FlushWidePiece(Statement* stmt, const ParamBinding& b) {
  if (stmt->daeWideCarry.empty()) return 0;
  // The value ended on half a surrogate pair: it goes as it is (the
  // conversion makes it U+FFFD) rather than being dropped.
  std::string half = std::move(stmt->daeWideCarry);
  stmt->daeWideCarry.clear();
  // Goes directly to put_piece, since put_wide_piece would recognise the high surrogate and keep
  // it back again.
  int rc = put_piece(stmt, b, half.data(), static_cast<SQLLEN>(half.size()));
  if (rc < 0 || put_result(stmt, rc) != 0) return -1;
  return 0;
}

int Param_PutToBackend(Statement* stmt, const ParamBinding& b, const void* data, SQLLEN length) {
  const DriverOps& ops = stmt->connection->ops;
  int rc;
  if (length == SQL_NULL_DATA) {
    // Null replaces the whole value, so a kept half character must not reach the next one.
    stmt->daeWideCarry.clear();
    rc = ops.DRV_PutData(stmt->backendStatement, DST_CHAR, -1, nullptr, 0);
  } else if (b.cType == SQL_C_WCHAR && stmt->connection->wideToAnsi) {
    // Only narrowed text needs the joining of split pairs, because each piece is converted by
    // itself.
    rc = put_wide_piece(stmt, b, data, length);
    if (rc < 0) return -1;
  } else {
    static const char empty[1] = {};
    rc = put_piece(stmt, b, data ? data : empty, length);
    if (rc < 0) return -1;
  }
  return put_result(stmt, rc);
}

// ---------------------------------------------------------------------------
// Handlers.

SQLRETURN Stmt_HandleBindParameter(Statement* stmt, SQLUSMALLINT number, SQLSMALLINT paramType,
                                   SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                                   SQLSMALLINT scale, SQLPOINTER data, SQLLEN bufferLength,
                                   SQLLEN* lengthPtr) {
  // ODBC passes a single pointer here, which is stored as both the length and the indicator
  // pointer.
  return Stmt_Outcome(stmt, Stmt_BindParameter(stmt, number, paramType, cType, sqlType, columnSize, scale, data,
                                          bufferLength, lengthPtr, lengthPtr));
}

SQLRETURN Stmt_HandleSetParam(Statement* stmt, SQLUSMALLINT number, SQLSMALLINT cType, SQLSMALLINT sqlType,
                              SQLULEN columnSize, SQLSMALLINT scale, SQLPOINTER data, SQLLEN* lengthPtr) {
  return Stmt_Outcome(stmt, Stmt_SetParam(stmt, number, cType, sqlType, columnSize, scale, data, lengthPtr));
}

SQLRETURN Stmt_HandleDescribeParam(Statement* stmt, SQLUSMALLINT number, SQLSMALLINT* sqlType,
                                   SQLULEN* columnSize, SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  return Stmt_Outcome(stmt, Stmt_DescribeParam(stmt, number, sqlType, columnSize, scale, nullable));
}

SQLRETURN Stmt_HandleNumParams(Statement* stmt, SQLSMALLINT* count) {
  int16_t n = 0;
  int rc = Stmt_NumParams(stmt, &n);
  // Written on failure as well, where it is 0.
  if (count) *count = n;
  return Stmt_Outcome(stmt, rc);
}

SQLRETURN Stmt_HandleParamData(Statement* stmt, SQLPOINTER* value) {
  // A data-at-execution run begun by SetPos uses the same two ODBC calls, so its ownership is
  // tested before the statement's parameters are looked at.
  if (SetPos_OwnsDataAtExec(stmt)) return Stmt_Outcome(stmt, SetPos_ParamData(stmt, value));
  // The same capability must pick the design here and in Stmt_HandlePutData: the two keep
  // different states and send the data to different places.
  bool v2 = stmt->connection->caps.hasV2DAE;
  return Stmt_Outcome(stmt, v2 ? Stmt_ParamDataV2(stmt, value) : Stmt_ParamData(stmt, value));
}

SQLRETURN Stmt_HandlePutData(Statement* stmt, SQLPOINTER data, SQLLEN length) {
  if (SetPos_OwnsDataAtExec(stmt)) return Stmt_Outcome(stmt, SetPos_PutData(stmt, data, length));
  bool v2 = stmt->connection->caps.hasV2DAE;
  return Stmt_Outcome(stmt, v2 ? Stmt_PutDataV2(stmt, data, length) : Stmt_PutData(stmt, data, length));
}
