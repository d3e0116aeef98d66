// The back-end helpers both back ends share: registration (which installs
// the cursor library), the small statement operations (cursor names,
// parameter datasets, descriptor copies, the slots that answer without
// work), dataset cell writers, the classification of SQLTables arguments,
// the catalog query-template expander and the option capability rows that
// settle a requested cursor type or concurrency.
//
// Every operation returns 0 or a DrvError code; a handle that is not in the
// back end's maps gives 21.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "drv_dvz/backend_records.h"
#include "odbc/dataset.h"
#include "odbc/driver_ops.h"
#include "odbc/error_table.h"
#include "util/mpl.h"

// ---- option items ------------------------------------------------------------

// The four parts of an OptionId: level, answer kind, class and item.
struct OptionRequest {
  uint32_t level, kind, cls, item;
};

inline OptionRequest DVZ_SplitOption(OptionId option) {
  return {option >> 28, (option >> 24) & 0xF, (option >> 16) & 0xFF, option & 0xFFFF};
}

// Writes an answer in the form the OptionId asks for; a number asked as a
// text (or the reverse) is not answered.
class OptionAnswer {
 public:
  OptionAnswer(uint32_t kind, void* value, int32_t bufferLength, int16_t* outLength)
      : kind_(kind), value_(value), bufferLength_(bufferLength), outLength_(outLength) {}

  int number(int32_t n) const {
    if (kind_ != OPT_KIND_NUMBER) return DRVERR_NOT_SUPPORTED;
    if (value_) std::memcpy(value_, &n, sizeof n);
    if (outLength_) *outLength_ = sizeof n;
    return 0;
  }
  // A cut text still answers 0, as StrCopyOut leaves it.
  int text(const char* t) const {
    if (kind_ != OPT_KIND_TEXT) return DRVERR_NOT_SUPPORTED;
    auto length = static_cast<int32_t>(std::min<size_t>(std::strlen(t), INT16_MAX));
    if (value_) StrCopyOut(t, static_cast<char*>(value_), bufferLength_, &length);
    if (outLength_) *outLength_ = static_cast<int16_t>(std::min<int32_t>(length, INT16_MAX));
    return 0;
  }
  // The empty answer of the kind asked: 0 or "".
  int empty() const { return kind_ == OPT_KIND_TEXT ? text("") : number(0); }

 private:
  uint32_t kind_;
  void* value_;
  int32_t bufferLength_;
  int16_t* outLength_;
};

// ---- registration ----------------------------------------------------------

// Stores the back end's table with flags 0 in the record and lets the
// cursor library wrap it. Returns 0.
int DVZ_RegisterBackEnd(BackendRecord* record, const DriverOps* ops);

// ---- statement operations --------------------------------------------------

int DVZ_GetCursorName(BackendHandle statement, char* buffer, int16_t bufferLength,
                      int16_t* outLength);
int DVZ_SetCursorName(BackendHandle statement, const char* name);
// Takes over the dataset (buffers and record); the previous one is freed.
int DVZ_SetParams(BackendHandle statement, Dataset* params);
// Copies of the result and parameter descriptors; the caller frees them
// with ColDescArrayFree.
int DVZ_DescribeCols(BackendHandle statement, int32_t* count, ColumnDesc** columns);
int DVZ_DescribeParams(BackendHandle statement, int32_t* count, ColumnDesc** params);
// Slot 14: 43 for a known statement.
int DVZ_Reserved14(BackendHandle statement);
// DRV_BindParams and DRV_Cancel: nothing to do for a known statement.
int DVZ_BindParamsNothing(BackendHandle statement, int32_t count, const ParamBindInfo* info);
int DVZ_CancelNothing(BackendHandle statement);
// DRV_GetData: always 43.
// DRV_GetData of a back end that never leaves long values at the server:
// 43 for a known statement with every out pointer, else 21.
int DVZ_GetDataNotCapable(BackendHandle statement, int32_t column, int64_t row, int64_t maxLength,
                          void** data, int64_t* length, int32_t* internalType, int64_t* total);

// The capability word a connection reports: 0x14BE with NOAC set, else
// 0x15BE (bit 0x100 is the autocommit default).
uint32_t DVZ_CapabilityWord(bool noAutoCommit);

// ---- dataset cells ---------------------------------------------------------

// The null mark of this back end's static result rows.
inline constexpr int32_t DVZ_NULL_MARK = -10;
inline const char* const DVZ_NULL_TEXT = reinterpret_cast<const char*>(intptr_t{DVZ_NULL_MARK});

// Row r of column c: DVZ_NULL_TEXT / DVZ_NULL_MARK make it NULL, anything
// else is stored with indicator 0 (text with its terminator, cut to the
// element; integers as 16 bits for type 4, 32 bits for type 5).
int DVZ_SetTextCell(Dataset* dataset, int column, int32_t row, const char* text);
int DVZ_SetIntCell(Dataset* dataset, int column, int32_t row, int32_t value);
// The TableView variants: a null or empty text, and the integer 0, are NULL.
int DVZ_SetTextCellTV(Dataset* dataset, int column, int32_t row, const char* text);
int DVZ_SetIntCellTV(Dataset* dataset, int column, int32_t row, int32_t value);

// One row of a back end's SQLGetTypeInfo result; DVZ_NULL_MARK (pointer
// or number) is NULL.
struct TypeInfoRow {
  const char* typeName;
  int16_t dataType;
  int32_t columnSize;
  const char* literalPrefix;
  const char* literalSuffix;
  const char* createParams;
  int16_t nullable, caseSensitive, searchable, unsignedAttribute, fixedPrecScale, autoUniqueValue;
  const char* localTypeName;
  int16_t minimumScale, maximumScale, sqlDataType, sqlDatetimeSub;
  int32_t numPrecRadix;
  int16_t intervalPrecision;
};

// ---- SQLTables shapes ------------------------------------------------------

enum : int {
  DVZ_TABLES_CATALOGS = 1,  // catalog "%", schema and table empty
  DVZ_TABLES_SCHEMAS = 2,   // schema "%", catalog and table empty
  DVZ_TABLES_ALL = 4,       // table "%"
  DVZ_TABLES_TYPES = 8,     // type "%", catalog, schema and table empty
};
int DVZ_TablesPatternKind(const char* catalog, const char* schema, const char* table,
                          const char* type);

// ---- catalog query templates -----------------------------------------------

// Template codes: 0xFF 1 n inserts argument n; 0xFF 2 id kind n opens
// conditional section id with a test of argument n; 0xFF 3 id kind n is a
// further test of the section, 0xFF 4 id its else, 0xFF 5 id its end.
inline constexpr char TPL_MARK = '\xFF';
enum : int {
  TPL_ARG = 1,
  TPL_IF = 2,
  TPL_ELSE_IF = 3,
  TPL_ELSE = 4,
  TPL_END = 5,
};
enum : int {
  TPL_TEST_BLANK = 1,      // absent, "%" alone or blank
  TPL_TEST_NOT_BLANK = 2,
  TPL_TEST_WILDCARD = 3,   // holds an unescaped "_" or "%"
  TPL_TEST_NO_WILDCARD = 4,
};
// Appends the expanded text and a NUL to the arena's object under
// construction. Arguments are numbered from 1; an argument holding only
// escaped wildcards is unescaped in place by a wildcard test. Returns 0.
int SQL_ExpandTemplate(MplArena* arena, std::string_view tmpl, char** arguments, int count);

// ---- option capability rows -------------------------------------------------

inline constexpr int32_t DVZ_LIST_END = -999;

struct OptionCapRow {
  int32_t option;    // SQL_CONCURRENCY (7), SQL_CURSOR_TYPE (6); 0 ends the table
  int32_t infoType;  // the SQLGetInfo type that reports the supported bits
  const int32_t* fallback;  // values ending with -999
  const int32_t* bitmap;    // pairs {bit, value} ending with {-999, -999}
};

// The information type of the option's row and its two lists; the
// terminating row's values (0, null, null) for an option without a row.
int32_t DVZ_OptionCapRow(int32_t option, const int32_t** fallback, const int32_t** bitmap);
// direction != 0: value -> bit; direction == 0: bit -> value; -999 when absent.
int32_t DVZ_MapValue(int32_t value, const int32_t* map, int direction);
// From *position, finds value in the list and answers the element after it;
// *position moves past the match. -999 when the walk ends.
int32_t DVZ_NextFallback(int32_t value, const int32_t* list, int* position);
// Settles a requested cursor type (6) or concurrency (7) against what the
// cursor library offers (asked through scs_GetInfo on the connection): 0
// when granted, 75 with *value changed to the fallback, 43 when none fits.
int DVZ_ChooseOption(const BackendRecord* operations, BackendHandle connection, int32_t option,
                     int32_t* value);

// ---- dynamic-cursor sensitivity ---------------------------------------------

// SQL_SCROLL_OPTIONS: 17 (forward-only, static) when sensitivity is
// DISABLED (2), else 31.
int32_t DVZ_ScrollOptions(int32_t sensitivity);
// 2 for a text starting with D, 1 with H, else 0 (case-insensitive).
int32_t DVZ_ParseSensitivity(const char* text);
const char* DVZ_SensitivityName(int32_t value);
