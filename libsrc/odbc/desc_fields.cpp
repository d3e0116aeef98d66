/*
 * Answers and stores descriptor fields, serves column attributes from the same values, and copies
 * one descriptor into another. A table gives every record field a width, a reader for each kind of
 * descriptor and a writer; a read first builds a View of the record and hands it to the reader,
 * while a write grows the record list, stores the value and binds when a data pointer arrives.
 * Internal functions leave an error code pending in the diagnostics and return a negative value,
 * which the handlers at the end turn into an SQLRETURN. On an application descriptor in use,
 * writing a field that is not a pointer clears the data pointer, so callers set that pointer last.
 */
#include "odbc/desc_fields.h"

#include <sqlext.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "odbc/attr_values.h"
#include "odbc/copy_out.h"
#include "odbc/descriptor.h"
#include "odbc/dispatcher.h"
#include "odbc/driver_load.h"
#include "odbc/error_table.h"
#include "odbc/fetch.h"
#include "odbc/params.h"
#include "odbc/statement.h"
#include "odbc/trace.h"
#include "util/utf8.h"

namespace {

constexpr int kOutOfRange = 26;        // S1091 Descriptor type out of range
constexpr int kCannotModifyIrd = 132;  // S1016
constexpr SQLSMALLINT kRowVersion2 = 1053;  // the second row-version field, answered 0
// A record past the count. Not SQL_NO_DATA, which is also the code of
// "Invalid descriptor index".
constexpr int kNoRecord = -1;

// Leaves the code pending on the descriptor, replacing an earlier one, and returns -1 so that a
// caller can end with it in one statement. Writers and make_view return plain codes instead, and
// their callers pass them through here.
int fail(Descriptor* desc, int code) {
  desc->diag.pendingError = code;
  return -1;
}

// ---- Type classes. SQL and C type codes share these numbers. ----

struct Range {
  int lo, hi;
};
// Both ends of a range belong to it, so a single type is written as {t, t}. The order of the
// ranges does not matter.
bool in_ranges(int t, std::initializer_list<Range> ranges) {
  return std::any_of(ranges.begin(), ranges.end(), [t](Range r) { return t >= r.lo && t <= r.hi; });
}

// Both numberings count, 9 to 11 and 91 to 93, because Stmt_ReportedType turns one into the other
// to suit the environment.
bool is_datetime(int t) { return in_ranges(t, {{9, 11}, {91, 93}}); }
bool is_interval(int t) { return in_ranges(t, {{101, 113}}); }
bool is_character(int t) { return in_ranges(t, {{1, 1}, {12, 12}, {-1, -1}, {-10, -8}}); }
// The ranges below -14 take in the signed and unsigned C integer codes, so a C type in an
// application record is classed by the same test. The bit type -7 lies in no range and is
// therefore not numeric.
bool is_exact(int t) { return in_ranges(t, {{2, 5}, {-6, -5}, {-18, -15}, {-28, -25}}); }
bool is_approximate(int t) { return in_ranges(t, {{6, 8}}); }
bool is_numeric(int t) { return is_exact(t) || is_approximate(t); }

// SQL_DESC_TYPE: the datetime and interval types reduced to their kind.
int16_t verbose_of(int t) {
  // Types 11 and 93 both give SQL_DATETIME and 103 gives SQL_INTERVAL, while a type such as 12 is
  // its own verbose type.
  if (is_datetime(t)) return SQL_DATETIME;
  if (is_interval(t)) return SQL_INTERVAL;
  return static_cast<int16_t>(t);
}
// The inverse of the additions in write_type and write_interval_code: 93 gives 3 and 106 gives 6.
// A type that is neither datetime nor interval gives 0.
int16_t interval_code_of(int t) {
  if (t == 9 || t == 91) return SQL_CODE_DATE;
  if (t == 10 || t == 92) return SQL_CODE_TIME;
  if (t == 11 || t == 93) return SQL_CODE_TIMESTAMP;
  return static_cast<int16_t>(is_interval(t) ? t - 100 : 0);
}

// A size that a type gives as factor x its precision + fixed.
struct SizeRule {
  Range types;
  // A factor of 0 makes the size fixed. Decimals use factor 1 and fixed 2, the digits plus a sign
  // and a decimal point, so precision 10 gives 12.
  int factor;
  int fixed;
};
// The first rule holding the type wins. A type outside all the rules gets the caller's fallback,
// which is 0 for the octet length and SQL_NO_TOTAL for the ODBC 2 length.
SQLLEN size_by_type(std::initializer_list<SizeRule> rules, int t, SQLLEN precision, SQLLEN other) {
  for (const SizeRule& r : rules)
    if (t >= r.types.lo && t <= r.types.hi) return r.factor * precision + r.fixed;
  return other;
}
// Bytes of a value of an SQL type of the precision (wide texts: 2 a
// character).
SQLLEN octet_length_of(int t, SQLLEN precision) {
  // With precision 30 a type 12 column takes 30 bytes and a type -9 column 60. Type 4 takes 4
  // whatever its precision, and a type not listed gives 0.
  return size_by_type({{{1, 1}, 1, 0},     {{12, 12}, 1, 0},   {{-4, -1}, 1, 0},  {{-10, -8}, 2, 0},
                       {{2, 3}, 1, 2},     {{4, 4}, 0, 4},     {{7, 7}, 0, 4},    {{-16, -16}, 0, 4},
                       {{-18, -18}, 0, 4}, {{5, 5}, 0, 2},     {{-15, -15}, 0, 2}, {{-17, -17}, 0, 2},
                       {{6, 6}, 0, 8},     {{8, 8}, 0, 8},     {{9, 10}, 0, 6},   {{91, 92}, 0, 6},
                       {{11, 11}, 0, 16},  {{93, 93}, 0, 16},  {{101, 113}, 0, 34}, {{-7, -6}, 0, 1},
                       {{-26, -26}, 0, 1}, {{-28, -28}, 0, 1}, {{-5, -5}, 0, 20}, {{-25, -25}, 0, 20},
                       {{-27, -27}, 0, 20}},
                      t, precision, 0);
}
// ODBC 2 SQL_COLUMN_LENGTH: bytes transferred in the default C form.
SQLLEN column_length_of(int t, SQLLEN precision) {
  // Not interchangeable with octet_length_of: intervals take 28 bytes here and 34 there, type -11
  // has a size of 16 only here, and the C integer codes are listed only there.
  return size_by_type({{{1, 1}, 1, 0},    {{12, 12}, 1, 0},   {{-4, -1}, 1, 0},   {{2, 3}, 1, 2},
                       {{4, 4}, 0, 4},    {{7, 7}, 0, 4},     {{5, 5}, 0, 2},     {{6, 6}, 0, 8},
                       {{8, 8}, 0, 8},    {{9, 10}, 0, 6},    {{91, 92}, 0, 6},   {{11, 11}, 0, 16},
                       {{93, 93}, 0, 16}, {{-11, -11}, 0, 16}, {{101, 113}, 0, 28}, {{-10, -8}, 2, 0},
                       {{-7, -6}, 0, 1},  {{-5, -5}, 0, 20}},
                      t, precision, SQL_NO_TOTAL);
}
// SQL_DESC_LENGTH: the column size of the types that have one.
SQLLEN length_of(int t, SQLLEN precision) {
  // The long types -1, -4 and -10 are absent from the list and so report a length of 0 even when
  // the column has a precision.
  bool sized = in_ranges(t, {{1, 1}, {12, 12}, {-9, -8}, {2, 11}, {91, 93}, {101, 113}, {-3, -2},
                             {-7, -5}, {-18, -15}, {-28, -25}});
  return sized ? precision : 0;
}
// Types with fractional seconds answer the number of fraction digits, which the column keeps in
// its scale: a type 93 column with precision 23 and scale 3 answers 3. Character, binary and date
// types answer 0.
int64_t precision_of(int t, int precision, int scale) {
  if (is_numeric(t)) return precision;
  return in_ranges(t, {{10, 11}, {92, 93}, {106, 106}}) ? scale : 0;
}
// The scale of a time or timestamp is not reported here, since precision_of already gives it as
// the precision.
int64_t scale_of(int t, int scale) { return t == SQL_NUMERIC || t == SQL_DECIMAL ? scale : 0; }
int64_t radix_of(int t) { return is_exact(t) ? 10 : is_approximate(t) ? 2 : 0; }
// Types 1, 12, -8 and -9 allow every predicate and the binary types -4 to -2 none. Whatever is
// left, the long texts -1 and -10 included, gets SQL_PRED_BASIC.
int64_t searchable_of(int t) {
  if (in_ranges(t, {{1, 1}, {12, 12}, {-9, -8}})) return SQL_PRED_SEARCHABLE;
  return in_ranges(t, {{-4, -2}}) ? SQL_PRED_NONE : SQL_PRED_BASIC;
}
// The ODBC 2 searchability of a type: long text is searched with LIKE only.
int64_t odbc2_searchable_of(int t) {
  if (in_ranges(t, {{-10, -10}, {-1, -1}})) return SQL_LIKE_ONLY;
  return searchable_of(t);
}
// The sign is read from the back end's own type, because the SQL type code does not tell it. The
// second range takes every value numbered from DST_UTINYINT to DST_UINT32, so the numbering of
// those constants matters.
bool is_unsigned_integer(const ColumnDesc& c) {
  return in_ranges(c.internalType, {{DST_UINT8, DST_UINT8}, {DST_UTINYINT, DST_UINT32}});
}
// Unsigned: the unsigned integers of the back end, and every type that
// carries no sign at all.
int64_t unsigned_of(const ColumnDesc& c, int t) {
  // A signed integer or a decimal gives SQL_FALSE; a text or a date gives SQL_TRUE although it is
  // no number.
  return is_unsigned_integer(c) || !is_numeric(t) ? SQL_TRUE : SQL_FALSE;
}

// The bounded length keeps the read inside the array when a name fills it without a terminator.
// The view points into the column and must not outlive it.
std::string_view name_of(const ColumnDesc& c) { return {c.name, strnlen(c.name, sizeof c.name)}; }
// A std::string must not be built from a null pointer, so a missing text becomes an empty one.
std::string text_of(const char* text) { return text ? text : ""; }

// One column of the type catalogue's row for the SQL type (1 type name,
// 4 literal prefix, 5 literal suffix), read on a statement of its own;
// empty when the catalogue has none.
std::string catalogue_text(Connection* conn, int16_t sqlType, int column) {
  // All the interval types are looked up under the one kind SQL_INTERVAL.
  if (is_interval(sqlType)) sqlType = SQL_INTERVAL;
  BackendHandle handle = 0;
  // A failed allocation gives an empty text and leaves no error: the caller cannot tell it from a
  // catalogue without an entry.
  if (conn->ops.DRV_AllocStmt(conn->backendConnection, &handle) != 0) return {};
  // GetColumn needs a Statement to work on. A temporary one with its own back-end handle leaves
  // the caller's open result and its cursor alone.
  auto scratch = std::make_unique<Statement>();
  scratch->connection = conn;
  scratch->backendStatement = handle;
  std::string text;
  Dataset block{};
  // Each step runs only when the one before succeeded, and a single row is fetched because only
  // the first match is used.
  if (conn->ops.DRV_DDTypeInfo(handle, sqlType) == 0 && conn->ops.DRV_Fetch(handle, 1, &block) == 0 &&
      block.rowCount > 0) {
    char buffer[256] = "";
    SQLLEN indicator = 0;
    ColumnTarget target{column, SQL_C_CHAR, buffer, sizeof buffer, &indicator, &indicator};
    // A NULL column, such as the prefix of a type without one, leaves the text empty, and so does
    // a failed conversion. A positive result still counts as an answer.
    if (GetColumn(scratch.get(), block, 0, target, false) >= 0 && indicator != SQL_NULL_DATA)
      text = buffer;
    conn->ops.DRV_CloseCursor(handle);
  }
  // Every path that got a handle comes through here. The block was zero-initialised, so it can be
  // released even when no fetch took place; the column descriptions are released before the
  // temporary statement that holds them goes away.
  DatasetFree(&block);
  ColDescArrayFree(scratch->columns, scratch->columnCount);
  conn->ops.DRV_FreeStmt(handle);
  return text;
}

// ---- Reading record fields ----

// What a record field is read from.
struct View {
  Descriptor* desc = nullptr;
  Statement* stmt = nullptr;
  int record = 0;
  const DescRecord* rec = nullptr;   // null: the descriptor holds no such record
  const ColumnDesc* column = nullptr;  // IRD: the result column; IPD: the described parameter
  int16_t type = 0;                  // the column's or parameter's SQL type
  bool bound = false;                // an application record in use as a binding
};

using Reader = FieldValue (*)(const View&);

// Widens every integer or bool to int64_t first, so numbers sit in that one alternative of the
// variant, where number_of looks for them.
FieldValue num(int64_t v) { return v; }
// Stands in for a missing record with default values. This matters for an IRD, whose columns can
// exist without a stored record; for the other kinds make_view stops earlier with kNoRecord.
const DescRecord& rec_of(const View& v) {
  static const DescRecord empty{};
  return v.rec ? *v.rec : empty;
}

// The application descriptor's record as a binding: sizes follow the C type
// and the buffer length.
int64_t app_length(const View& v) {
  const DescRecord& r = rec_of(v);
  // Until the record is in use as a binding, it answers the length just as it was stored.
  if (!v.bound) return static_cast<int64_t>(r.length);
  // Leaves room for the terminator: a buffer of 20 bytes holds 19 narrow characters, or 20 / 2 - 1
  // = 9 wide ones. A length of 0 would give -1 and is raised to 0.
  if (r.conciseType == SQL_C_CHAR) return std::max<SQLLEN>(r.octetLength - 1, 0);
  if (r.conciseType == SQL_C_WCHAR) return std::max<SQLLEN>(r.octetLength / 2 - 1, 0);
  SQLLEN size = CTypeOctetSize(r.conciseType);
  return size > 0 ? size : r.octetLength;
}
int64_t app_octet_length(const View& v) {
  const DescRecord& r = rec_of(v);
  // A bound record of a fixed-size C type answers the size of that type whatever buffer length was
  // stored. An unbound record, or a type for which CTypeOctetSize gives no positive size, answers
  // the stored length.
  SQLLEN size = v.bound ? CTypeOctetSize(r.conciseType) : 0;
  return size > 0 ? size : r.octetLength;
}

// IPD fields: from the described parameter, else from the record.
template <typename F>
FieldValue param_or_record(const View& v, F fromParam, int64_t fromRecord) {
  // The callback runs only with a described parameter, so it may use its argument without a test.
  // The record's value is computed by the caller in either case.
  return v.column ? num(fromParam(*v.column)) : num(fromRecord);
}

using Writer = int (*)(Descriptor* desc, DescRecord& r, const FieldValue& value);

// The C type in which Desc_GetField writes a field and to which Desc_SetField narrows an incoming
// one. Len and ULen are pointer-sized integers, signed and unsigned.
enum class Width : uint8_t { I16, I32, Len, ULen, Ptr, Text };

// One row of the field table. A reader gets a complete View and cannot fail; a writer changes the
// record in place and returns 0 or a code, which write_record_field leaves pending.
struct FieldSpec {
  SQLSMALLINT id;
  Width width;
  Reader ird, ipd, app;  // null: not a field of that kind (S1091)
  Writer write;          // null: read-only everywhere (S1091)
};

// ---- Writing record fields ----

int64_t number_of(const FieldValue& v) {
  // A pointer is read as the integer it carries, since ODBC passes integer attributes in a pointer
  // argument. A text counts as 0.
  if (auto* n = std::get_if<int64_t>(&v)) return *n;
  if (auto* p = std::get_if<void*>(&v)) return static_cast<int64_t>(reinterpret_cast<intptr_t>(*p));
  return 0;
}
// The reverse of number_of: Desc_WriteField uses it to hand a header number, such as the count, to
// a setter that takes a pointer. A text gives null.
void* pointer_of(const FieldValue& v) {
  if (auto* p = std::get_if<void*>(&v)) return *p;
  if (auto* n = std::get_if<int64_t>(&v)) return reinterpret_cast<void*>(static_cast<intptr_t>(*n));
  return nullptr;
}

bool is_application(const Descriptor* d) { return Desc_IsApplication(d); }
bool is_implementation(const Descriptor* d) { return !Desc_IsApplication(d); }
// A row descriptor: a statement's ARD or IRD (an application-allocated
// descriptor never holds the bookmark record).
bool is_row(const Descriptor* d) {
  return d->allocType == DESC_ALLOC_AUTO && (d->kind == DESC_ARD || d->kind == DESC_IRD);
}

// The defaults a concise type brings (kKeep: the field is left alone).
constexpr int kKeep = INT_MIN;
constexpr int kLessHundred = INT_MIN + 1;  // the code is the type - 100
// Ranges include both ends and the first row holding the type applies. Keeping a field needs a
// marker of its own because 0 is a real default, for instance the scale of a decimal.
struct TypeDefaults {
  Range types;
  int verbose;  // 0: the type itself
  int code;
  int precision;
  int intervalPrecision;
  int length;
  int scale;
};
// Type 2 brings precision 38 and scale 0; type 93 brings verbose type 9, code 3 and precision 6;
// type 110 brings code 110 - 100 = 10, precision 6 and a leading precision of 2. A type in no row
// is refused by set_concise_type, so supporting a new type starts with a row here.
constexpr TypeDefaults kTypeDefaults[] = {
    {{1, 1}, 0, 0, 0, kKeep, 1, kKeep},       {{12, 12}, 0, 0, 0, kKeep, 1, kKeep},
    {{-1, -1}, 0, 0, 0, kKeep, 1, kKeep},     {{-10, -8}, 0, 0, 0, kKeep, 1, kKeep},
    {{2, 3}, 0, 0, 38, kKeep, kKeep, 0},      {{4, 5}, 0, 0, kKeep, kKeep, kKeep, kKeep},
    {{8, 8}, 0, 0, kKeep, kKeep, kKeep, kKeep}, {{6, 6}, 0, 0, 53, kKeep, kKeep, kKeep},
    {{7, 7}, 0, 0, 24, kKeep, kKeep, kKeep},  {{-7, -2}, 0, 0, kKeep, kKeep, kKeep, kKeep},
    {{-11, -11}, 0, 0, kKeep, kKeep, kKeep, kKeep}, {{-18, -15}, 0, 0, kKeep, kKeep, kKeep, kKeep},
    {{-28, -25}, 0, 0, kKeep, kKeep, kKeep, kKeep}, {{9, 9}, 9, 1, 0, kKeep, kKeep, kKeep},
    {{91, 91}, 9, 1, 0, kKeep, kKeep, kKeep}, {{10, 10}, 9, 2, 0, kKeep, kKeep, kKeep},
    {{92, 92}, 9, 2, 0, kKeep, kKeep, kKeep}, {{11, 11}, 9, 3, 6, kKeep, kKeep, kKeep},
    {{93, 93}, 9, 3, 6, kKeep, kKeep, kKeep}, {{99, 99}, 0, 0, kKeep, kKeep, kKeep, kKeep},
    {{101, 105}, 10, kLessHundred, kKeep, 2, kKeep, kKeep},
    {{106, 106}, 10, kLessHundred, 6, 2, kKeep, kKeep},
    {{107, 109}, 10, kLessHundred, kKeep, 2, kKeep, kKeep},
    {{110, 110}, 10, kLessHundred, 6, 2, kKeep, kKeep},
    {{111, 111}, 10, kLessHundred, kKeep, 2, kKeep, kKeep},
    {{112, 113}, 10, kLessHundred, 6, 2, kKeep, kKeep},
};

template <typename T>
void apply(T& field, int value) {
  if (value != kKeep) field = static_cast<T>(value);
}

// Sets the concise type with the verbose type, code and defaults it
// brings; false for a type that is neither an SQL nor a C type.
bool set_concise_type(DescRecord& r, int t) {
  // A refused type leaves the record untouched. An accepted one may overwrite precision, length
  // and scale, so a caller that wants other values must write them after the type.
  for (const TypeDefaults& d : kTypeDefaults) {
    if (t < d.types.lo || t > d.types.hi) continue;
    r.conciseType = static_cast<int16_t>(t);
    r.type = static_cast<int16_t>(d.verbose ? d.verbose : t);
    r.datetimeIntervalCode = static_cast<int16_t>(d.code == kLessHundred ? t - 100 : d.code);
    apply(r.precision, d.precision);
    apply(r.datetimeIntervalPrecision, d.intervalPrecision);
    apply(r.length, d.length);
    apply(r.scale, d.scale);
    return true;
  }
  return false;
}

int write_concise_type(Descriptor* desc, DescRecord& r, const FieldValue& v) {
  auto t = static_cast<int16_t>(number_of(v));
  // A zero type is accepted and changes nothing, so Desc_Copy can carry over a record whose type
  // reads 0.
  if (t == 0) return 0;
  if (!set_concise_type(r, t)) return DRVERR_OPTION_RANGE;
  // A parameter that gets a type before any direction becomes an input parameter. A direction
  // already set is kept.
  if (desc->kind == DESC_IPD && r.parameterType == 0) r.parameterType = SQL_PARAM_INPUT;
  return 0;
}

// SQL_DESC_TYPE: a datetime or interval kind takes its concise type from
// the code already set; any other value is a concise type of its own.
int write_type(Descriptor*, DescRecord& r, const FieldValue& v) {
  auto t = static_cast<int16_t>(number_of(v));
  if (t == 0) return 0;
  // Type and code may come in either order. With code 3 already set, SQL_DATETIME gives 90 + 3 =
  // 93 and its defaults; without a usable code only the kind is stored, and write_interval_code
  // completes the concise type later.
  if (t == SQL_DATETIME || t == SQL_INTERVAL) {
    r.type = t;
    int code = r.datetimeIntervalCode;
    bool known = t == SQL_DATETIME ? code >= 1 && code <= 3 : code >= 1 && code <= 13;
    if (known) set_concise_type(r, (t == SQL_DATETIME ? 90 : 100) + code);
    return 0;
  }
  // A concise datetime or interval type is not accepted in this field: verbose_of(93) is
  // SQL_DATETIME, which differs from 93, so the call is refused. It has to go through
  // SQL_DESC_CONCISE_TYPE.
  if (verbose_of(t) != t || !set_concise_type(r, t)) return DRVERR_OPTION_RANGE;
  return 0;
}

// Completes the concise type when the kind is already there: SQL_INTERVAL with code 6 gives 106.
// It does not go through set_concise_type, so precision and length stay as they are.
int write_interval_code(Descriptor*, DescRecord& r, const FieldValue& v) {
  auto code = static_cast<int16_t>(number_of(v));
  if (code == 0) return 0;
  r.datetimeIntervalCode = code;
  if (r.type == SQL_DATETIME) r.conciseType = static_cast<int16_t>(code + 90);
  if (r.type == SQL_INTERVAL) r.conciseType = static_cast<int16_t>(code + 100);
  return 0;
}

// Plain stores of a number into a record member.
template <auto Member>
int write_number(Descriptor*, DescRecord& r, const FieldValue& v) {
  using T = std::remove_reference_t<decltype(r.*Member)>;
  // The cast goes to the type of the member itself, so one template serves members of different
  // widths.
  r.*Member = static_cast<T>(number_of(v));
  return 0;
}

// Only an IPD gets past both tests: application descriptors are refused here, and an IRD is turned
// away by write_record_field before any writer runs.
int write_parameter_type(Descriptor* desc, DescRecord& r, const FieldValue& v) {
  if (is_application(desc)) return kOutOfRange;
  r.parameterType = static_cast<int16_t>(number_of(v));
  return 0;
}

int write_name(Descriptor* desc, DescRecord& r, const FieldValue& v) {
  if (desc->kind != DESC_IPD) return kOutOfRange;
  auto* text = std::get_if<std::string>(&v);
  r.name = text ? *text : std::string();
  // A real name also marks the parameter as named. An empty name clears the text but leaves the
  // mark as it was.
  if (!r.name.empty()) r.unnamed = SQL_NAMED;
  return 0;
}

int write_unnamed(Descriptor* desc, DescRecord& r, const FieldValue& v) {
  // The field can only be set back to unnamed; the named state comes from writing a name.
  // Desc_Copy skips the value SQL_NAMED for this reason.
  if (desc->kind != DESC_IPD || number_of(v) != SQL_UNNAMED) return kOutOfRange;
  r.unnamed = SQL_UNNAMED;
  return 0;
}

// The pointers of an application record.
template <auto Member>
int write_pointer(Descriptor* desc, DescRecord& r, const FieldValue& v) {
  // Implementation descriptors have no buffers of the application, so these three fields are
  // refused there.
  if (!is_application(desc)) return kOutOfRange;
  r.*Member = static_cast<std::remove_reference_t<decltype(r.*Member)>>(pointer_of(v));
  return 0;
}

// ---- The field table ----

constexpr Reader kNone = nullptr;

// Each row lists the identifier, the width, the IRD, IPD and application readers, then the writer.
// IRD readers use the column without a test because ird_view fails when there is none. IPD readers
// must test it, since a parameter may not have been described.
const FieldSpec kFields[] = {
    {SQL_DESC_CONCISE_TYPE, Width::I16, [](const View& v) { return num(v.type); },
     [](const View& v) { return num(v.type); },
     [](const View& v) { return num(rec_of(v).conciseType); }, write_concise_type},
    {SQL_DESC_TYPE, Width::I16, [](const View& v) { return num(verbose_of(v.type)); },
     [](const View& v) { return num(v.column ? verbose_of(v.type) : rec_of(v).type); },
     [](const View& v) {
       // Once bound, the kind is worked out from the concise type, which is what the binding uses,
       // and not from the stored verbose type.
       return num(v.bound ? verbose_of(rec_of(v).conciseType) : rec_of(v).type);
     },
     write_type},
    {SQL_DESC_DATETIME_INTERVAL_CODE, Width::I16,
     [](const View& v) { return num(interval_code_of(v.type)); },
     [](const View& v) {
       return num(v.column ? interval_code_of(v.type) : rec_of(v).datetimeIntervalCode);
     },
     [](const View& v) {
       const DescRecord& r = rec_of(v);
       return num(v.bound ? interval_code_of(r.conciseType) : r.datetimeIntervalCode);
     },
     write_interval_code},
    {SQL_DESC_DATETIME_INTERVAL_PRECISION, Width::I32,
     [](const View& v) { return num(rec_of(v).datetimeIntervalPrecision); },
     [](const View& v) { return num(rec_of(v).datetimeIntervalPrecision); },
     [](const View& v) { return num(rec_of(v).datetimeIntervalPrecision); },
     write_number<&DescRecord::datetimeIntervalPrecision>},
    {SQL_DESC_LENGTH, Width::ULen,
     [](const View& v) { return num(length_of(v.type, v.column->precision)); },
     [](const View& v) {
       // A described parameter answers its precision for every type; the list of sized types in
       // length_of applies only to result columns.
       return param_or_record(v, [](const ColumnDesc& c) { return c.precision; },
                              static_cast<int64_t>(rec_of(v).length));
     },
     [](const View& v) { return num(app_length(v)); }, write_number<&DescRecord::length>},
    {SQL_DESC_DISPLAY_SIZE, Width::Len, [](const View& v) { return num(v.column->displaySize); },
     kNone, kNone, nullptr},
    {SQL_DESC_OCTET_LENGTH, Width::Len,
     [](const View& v) { return num(octet_length_of(v.type, v.column->precision)); },
     [](const View& v) {
       // The lambda needs the type from the View, which is already adjusted to the environment's
       // ODBC version, and not the one in the column description.
       int t = v.type;
       return param_or_record(v, [t](const ColumnDesc& c) { return octet_length_of(t, c.precision); },
                              rec_of(v).octetLength);
     },
     [](const View& v) { return num(app_octet_length(v)); },
     write_number<&DescRecord::octetLength>},
    {SQL_DESC_PRECISION, Width::I16,
     [](const View& v) { return num(precision_of(v.type, v.column->precision, v.column->scale)); },
     [](const View& v) {
       int t = v.type;
       return param_or_record(
           v, [t](const ColumnDesc& c) { return precision_of(t, c.precision, c.scale); },
           rec_of(v).precision);
     },
     [](const View& v) { return num(rec_of(v).precision); }, write_number<&DescRecord::precision>},
    {SQL_DESC_SCALE, Width::I16, [](const View& v) { return num(scale_of(v.type, v.column->scale)); },
     [](const View& v) {
       int t = v.type;
       return param_or_record(v, [t](const ColumnDesc& c) { return scale_of(t, c.scale); },
                              rec_of(v).scale);
     },
     [](const View& v) { return num(rec_of(v).scale); }, write_number<&DescRecord::scale>},
    {SQL_DESC_NUM_PREC_RADIX, Width::I32, [](const View& v) { return num(radix_of(v.type)); },
     [](const View& v) { return num(v.column ? radix_of(v.type) : rec_of(v).numPrecRadix); },
     [](const View& v) {
       const DescRecord& r = rec_of(v);
       return num(v.bound ? radix_of(r.conciseType) : r.numPrecRadix);
     },
     write_number<&DescRecord::numPrecRadix>},
    {SQL_DESC_NULLABLE, Width::I16, [](const View& v) { return num(ColumnDesc_Nullable(*v.column)); },
     [](const View&) { return num(SQL_NULLABLE); }, kNone, nullptr},
    {SQL_DESC_UNSIGNED, Width::I16, [](const View& v) { return num(unsigned_of(*v.column, v.type)); },
     [](const View& v) { return num(v.column ? unsigned_of(*v.column, v.type) : SQL_FALSE); },
     kNone, nullptr},
    {SQL_DESC_FIXED_PREC_SCALE, Width::I16,
     [](const View& v) { return num(is_exact(v.type) && v.column->scale != 0); },
     [](const View& v) { return num(v.column && is_exact(v.type) && v.column->scale != 0); }, kNone,
     nullptr},
    {SQL_DESC_CASE_SENSITIVE, Width::I32, [](const View& v) { return num(is_character(v.type)); },
     [](const View&) { return num(SQL_TRUE); }, kNone, nullptr},
    {SQL_DESC_SEARCHABLE, Width::I16, [](const View& v) { return num(searchable_of(v.type)); }, kNone,
     kNone, nullptr},
    {SQL_DESC_UPDATABLE, Width::I16,
     [](const View& v) {
       // Bits 4 to 7 of the flags hold the updatability plus one, so that 0 can mean it was not
       // given. Flags of 0x10 give 1 - 1 = 0, SQL_ATTR_READONLY, and flags of 0x00 give
       // SQL_ATTR_READWRITE_UNKNOWN. The low four bits belong to ColumnDesc_Nullable.
       int bits = (v.column->flags >> 4) & 0xF;
       return num(bits > 0 ? bits - 1 : SQL_ATTR_READWRITE_UNKNOWN);
     },
     kNone, kNone, nullptr},
    {SQL_DESC_AUTO_UNIQUE_VALUE, Width::I32, [](const View&) { return num(SQL_FALSE); }, kNone,
     kNone, nullptr},
    {SQL_DESC_ROWVER, Width::I16, [](const View&) { return num(SQL_FALSE); }, kNone, kNone, nullptr},
    {kRowVersion2, Width::I32, [](const View&) { return num(SQL_FALSE); }, kNone, kNone, nullptr},
    {SQL_DESC_TYPE_NAME, Width::Text,
     [](const View& v) { return FieldValue(catalogue_text(v.stmt->connection, v.type, 1)); },
     [](const View& v) {
       // A descriptor without a statement has no connection to ask for the catalogue, so the name
       // is empty.
       return FieldValue(v.stmt ? catalogue_text(v.stmt->connection, v.type, 1) : std::string());
     },
     kNone, nullptr},
    {SQL_DESC_LITERAL_PREFIX, Width::Text,
     [](const View& v) { return FieldValue(catalogue_text(v.stmt->connection, v.type, 4)); }, kNone,
     kNone, nullptr},
    {SQL_DESC_LITERAL_SUFFIX, Width::Text,
     [](const View& v) { return FieldValue(catalogue_text(v.stmt->connection, v.type, 5)); }, kNone,
     kNone, nullptr},
    {SQL_DESC_LOCAL_TYPE_NAME, Width::Text, [](const View&) { return FieldValue(std::string()); },
     [](const View&) { return FieldValue(std::string()); }, kNone, nullptr},
    {SQL_DESC_NAME, Width::Text,
     [](const View& v) { return FieldValue(std::string(ColumnDesc_Label(*v.column))); },
     [](const View& v) { return FieldValue(rec_of(v).name); }, kNone, write_name},
    {SQL_DESC_LABEL, Width::Text,
     [](const View& v) { return FieldValue(std::string(ColumnDesc_Label(*v.column))); }, kNone, kNone,
     nullptr},
    {SQL_DESC_BASE_COLUMN_NAME, Width::Text,
     [](const View& v) { return FieldValue(std::string(name_of(*v.column))); }, kNone, kNone,
     nullptr},
    {SQL_DESC_TABLE_NAME, Width::Text,
     [](const View& v) { return FieldValue(text_of(v.column->tableName)); }, kNone, kNone, nullptr},
    {SQL_DESC_BASE_TABLE_NAME, Width::Text,
     [](const View& v) { return FieldValue(text_of(v.column->tableName)); }, kNone, kNone, nullptr},
    {SQL_DESC_SCHEMA_NAME, Width::Text,
     [](const View& v) { return FieldValue(text_of(v.column->schemaName)); }, kNone, kNone, nullptr},
    {SQL_DESC_CATALOG_NAME, Width::Text,
     [](const View& v) { return FieldValue(text_of(v.column->catalogName)); }, kNone, kNone,
     nullptr},
    {SQL_DESC_UNNAMED, Width::I16,
     [](const View& v) { return num(v.column->name[0] ? SQL_NAMED : SQL_UNNAMED); },
     [](const View& v) { return num(rec_of(v).unnamed); }, kNone, write_unnamed},
    {SQL_DESC_PARAMETER_TYPE, Width::I16, kNone,
     [](const View& v) { return num(rec_of(v).parameterType); }, kNone, write_parameter_type},
    {SQL_DESC_DATA_PTR, Width::Ptr, kNone, kNone,
     [](const View& v) { return FieldValue(rec_of(v).dataPtr); },
     write_pointer<&DescRecord::dataPtr>},
    {SQL_DESC_INDICATOR_PTR, Width::Ptr, kNone, kNone,
     [](const View& v) { return FieldValue(static_cast<void*>(rec_of(v).indicatorPtr)); },
     write_pointer<&DescRecord::indicatorPtr>},
    {SQL_DESC_OCTET_LENGTH_PTR, Width::Ptr, kNone, kNone,
     [](const View& v) { return FieldValue(static_cast<void*>(rec_of(v).octetLengthPtr)); },
     write_pointer<&DescRecord::octetLengthPtr>},
};

// Gives null for an unknown identifier and for header fields too, which have no row. Callers that
// accept header fields test Desc_IsHeaderField first.
const FieldSpec* field_spec(int field) {
  for (const FieldSpec& f : kFields)
    if (f.id == field) return &f;
  return nullptr;
}

// Header fields need only a width here, for the conversion to and from the application's buffer.
// Their values go through Desc_ReadHeaderField and Desc_SetHeaderField.
struct HeaderWidth {
  SQLSMALLINT id;
  Width width;
};
constexpr HeaderWidth kHeaderWidths[] = {
    {SQL_DESC_ALLOC_TYPE, Width::I16},        {SQL_DESC_ARRAY_SIZE, Width::ULen},
    {SQL_DESC_ARRAY_STATUS_PTR, Width::Ptr},  {SQL_DESC_BIND_OFFSET_PTR, Width::Ptr},
    {SQL_DESC_BIND_TYPE, Width::I32},         {SQL_DESC_COUNT, Width::I16},
    {SQL_DESC_ROWS_PROCESSED_PTR, Width::Ptr},
};

// The width of a field, false for an unknown identifier.
bool width_of(int field, Width* width) {
  for (const HeaderWidth& h : kHeaderWidths)
    if (h.id == field) return *width = h.width, true;
  if (const FieldSpec* f = field_spec(field)) return *width = f->width, true;
  return false;
}

// The bookmark record of an IRD answers these as fixed values.
constexpr std::pair<SQLSMALLINT, int> kBookmarkNumbers[] = {
    {SQL_DESC_PRECISION, 0},         {SQL_DESC_NUM_PREC_RADIX, 0}, {SQL_DESC_UNSIGNED, SQL_TRUE},
    {SQL_DESC_CASE_SENSITIVE, SQL_TRUE}, {SQL_DESC_SEARCHABLE, SQL_PRED_NONE},
    {SQL_DESC_UPDATABLE, SQL_ATTR_READONLY}, {SQL_DESC_FIXED_PREC_SCALE, SQL_FALSE},
    {SQL_DESC_DATETIME_INTERVAL_CODE, 0},
};

// The IRD view of a result column: 0, kNoRecord or a DrvError code.
int ird_view(Descriptor* desc, int record, View* view) {
  Statement* stmt = desc->statement;
  int16_t count = 0;
  // The code pending on the statement is handed back, so the descriptor call can report the same
  // cause.
  if (Stmt_NumResultCols(stmt, &count) != 0) return stmt->diag.pendingError;
  // Whether an IRD record exists is decided by the number of result columns and not by the stored
  // records, so view->rec may be null in a view that succeeds.
  if (record > count) return kNoRecord;
  int error = 0;
  view->column = Stmt_ColDesc(stmt, record, &error);
  // The statement speaks of a wrong column; a descriptor call reports the same condition as a
  // wrong descriptor index.
  if (!view->column) return error == DRVERR_INVALID_COLUMN ? DRVERR_INVALID_DESC_INDEX : error;
  view->type = Stmt_ReportedType(stmt, view->column->sqlType);
  return 0;
}

// Builds the view of a record: 0, kNoRecord or a DrvError code.
int make_view(Descriptor* desc, int record, View* view) {
  view->desc = desc;
  view->record = record;
  view->stmt = desc->statement;
  // Record 0 is the bookmark record. Parameters have none, so an IPD and a statement's own APD
  // refuse it just like a negative number.
  bool autoApd = desc->kind == DESC_APD && desc->allocType == DESC_ALLOC_AUTO;
  if (record < 0 || (record == 0 && (desc->kind == DESC_IPD || autoApd)))
    return DRVERR_INVALID_DESC_INDEX;
  // Past the count the pointer stays null. That ends the read for every kind but the IRD, which
  // goes on with its result columns.
  if (record <= Desc_Count(desc)) view->rec = &desc->records[record];
  if (desc->kind == DESC_IRD) return ird_view(desc, record, view);
  if (!view->rec) return kNoRecord;
  if (desc->kind == DESC_IPD) {
    Statement* stmt = desc->statement;
    // Records count from 1 and the array of parameters from 0, so record 1 is params[0]. Without a
    // description, or past the described parameters, the type set on the record is used.
    if (stmt->paramsDescribed && record <= stmt->paramCount) view->column = &stmt->params[record - 1];
    view->type = view->column ? Stmt_ReportedType(stmt, view->column->sqlType) : view->rec->conciseType;
    return 0;
  }
  // A binding needs both a data pointer and a statement that uses the descriptor. With either
  // missing, the readers answer the fields as stored.
  view->bound = view->rec->dataPtr && !Desc_Users(desc).empty();
  return 0;
}

// The default branch serves the ARD and the APD, which share the application readers.
Reader reader_for(const FieldSpec& f, const Descriptor* desc) {
  switch (desc->kind) {
    case DESC_IRD:
      return f.ird;
    case DESC_IPD:
      return f.ipd;
    default:
      return f.app;
  }
}

// ---- Buffers ----

template <typename T>
void put(SQLPOINTER out, SQLINTEGER* length, T v) {
  // The buffer is untyped and may not be aligned for the value, so the bytes are copied instead of
  // assigned. Either pointer may be null, and the length is given even without a buffer.
  if (out) std::memcpy(out, &v, sizeof v);
  if (length) *length = sizeof v;
}

// A text into bufferLength bytes: 0, or 1 when cut.
int put_text(const std::string& text, SQLPOINTER out, SQLLEN bufferLength, SQLLEN* length,
             TextForm form) {
  int64_t full = 0;
  int cut;
  if (form == TextForm::Wide) {
    // The copy works in 2-byte units while lengths here are bytes. A buffer of 10 bytes holds 5
    // units including the terminator; a text of 7 units is then cut and reports a full length of
    // 14. An odd last byte of the buffer is not used.
    cut = CopyOutTextW(text, static_cast<unsigned short*>(out), static_cast<long>(bufferLength / 2),
                       &full);
    full *= 2;
  } else {
    cut = CopyOutText(text, static_cast<char*>(out), static_cast<long>(bufferLength), &full);
  }
  if (length) *length = static_cast<SQLLEN>(full);
  return cut ? 1 : 0;
}

// A text coming in: UTF-8 bytes or UTF-16 (length in bytes), or SQL_NTS.
bool take_text(SQLPOINTER value, SQLINTEGER length, TextForm form, std::string* out) {
  out->clear();
  // A null pointer is an empty text, whatever the length says. The only failure is a negative
  // length other than SQL_NTS.
  if (!value) return true;
  if (length < 0 && length != SQL_NTS) return false;
  if (form == TextForm::Narrow) {
    const char* text = static_cast<const char*>(value);
    *out = length == SQL_NTS ? std::string(text) : std::string(text, static_cast<size_t>(length));
    return true;
  }
  long units = length == SQL_NTS ? UTIL_NTS : length / 2;
  *out = utf8_StringWN(static_cast<const SQLWCHAR*>(value), units);
  return true;
}

// ---- Binding through the statements that use the descriptor ----

// Grows the record list (and each user's IPD for an APD in use).
int grow_for_write(Descriptor* desc, int record, const std::vector<Statement*>& users) {
  if (int rc = Desc_Grow(desc, record); rc != 0) return rc;
  // Binding a parameter reads the IPD record of the same number, so that record has to exist in
  // each statement's IPD before bind_record runs.
  for (Statement* s : users)
    if (s->apd == desc)
      if (int rc = Desc_Grow(s->ipd, record); rc != 0) return rc;
  return 0;
}

// The IPD's column size and scale of a parameter, by the kind of its type.
std::pair<SQLULEN, int16_t> ipd_size_and_scale(const DescRecord& ipd) {
  // Gives the size and scale that Stmt_BindParameter expects. A type 12 record of length 30 gives
  // {30, 0}, a decimal with precision 10 and scale 2 gives {10, 2}, and a timestamp gives its
  // length with its precision, the fraction digits, as the scale.
  int t = ipd.conciseType;
  bool datetime = ipd.type == SQL_DATETIME || ipd.type == SQL_INTERVAL;
  bool sizedByLength = datetime || in_ranges(t, {{1, 1}, {12, 12}, {-4, -1}, {-10, -8}});
  // A negative precision would turn into a huge number in the unsigned size, so it is raised to 0.
  SQLULEN size = sizedByLength ? ipd.length : static_cast<SQLULEN>(std::max<int16_t>(ipd.precision, 0));
  int16_t scale = t == SQL_NUMERIC || t == SQL_DECIMAL ? ipd.scale : datetime ? ipd.precision : 0;
  return {size, scale};
}

// A data pointer written on a descriptor in use binds the column or the
// parameter for each statement using it. 0, or -1 with the statement's
// code pending there (the descriptor reports a general error).
int bind_record(Descriptor* desc, int record, const std::vector<Statement*>& users) {
  for (Statement* s : users) {
    // Starts each statement with clean diagnostics, so that the code tested after the bind comes
    // from this bind.
    Diag_Clear(s->diag);
    // Taken as a copy because the bind call may rewrite this very record; the fields it does not
    // know are restored from the copy afterwards.
    const DescRecord before = desc->records[record];
    int rc;
    if (s->ard == desc) {
      rc = Stmt_BindCol(s, record, before.conciseType, before.dataPtr, before.octetLength,
                        before.indicatorPtr);
      // SQLBindCol's path knows one pointer for length and indicator and no
      // verbose type: the record keeps its own.
      DescRecord& r = desc->records[record];
      r.type = before.type;
      r.datetimeIntervalCode = before.datetimeIntervalCode;
      r.octetLengthPtr = before.octetLengthPtr;
    } else {
      // The application record supplies the C type and the buffers, the IPD record the SQL type,
      // size and direction. A direction never set counts as input.
      const DescRecord& ipd = s->ipd->records[record];
      auto [size, scale] = ipd_size_and_scale(ipd);
      rc = Stmt_BindParameter(s, record, ipd.parameterType ? ipd.parameterType : SQL_PARAM_INPUT,
                              before.conciseType, ipd.conciseType, size, scale, before.dataPtr,
                              before.octetLength, before.octetLengthPtr, before.indicatorPtr);
    }
    // DRVERR_OPTION_CHANGED is a warning only, and the binding stands. Any other code ends the
    // loop, so the statements after this one are not bound.
    if (rc != 0 && s->diag.pendingError != DRVERR_OPTION_CHANGED) {
      // A refused binding leaves nothing for the next fetch or execute.
      desc->records[record].dataPtr = nullptr;
      return fail(desc, DRVERR_GENERAL);
    }
  }
  return 0;
}

int write_record_field(Descriptor* desc, int record, const FieldSpec& f, const FieldValue& value) {
  // Tested before the kind of descriptor, so a read-only field gives kOutOfRange on an IRD as
  // well, and not kCannotModifyIrd.
  if (!f.write) return fail(desc, kOutOfRange);
  if (desc->kind == DESC_IRD) return fail(desc, kCannotModifyIrd);
  if (record < 0 || (record == 0 && !is_row(desc))) return fail(desc, DRVERR_INVALID_DESC_INDEX);
  const std::vector<Statement*> users = Desc_Users(desc);
  // Writing to a record past the count creates it. This must come before the writer, which takes a
  // reference to the record.
  if (int rc = grow_for_write(desc, record, users); rc != 0) return fail(desc, rc);
  if (int rc = f.write(desc, desc->records[record], value); rc != 0) return fail(desc, rc);
  bool pointerField = f.id == SQL_DESC_DATA_PTR || f.id == SQL_DESC_INDICATOR_PTR ||
                      f.id == SQL_DESC_OCTET_LENGTH_PTR;
  // Any other field changes what the binding means: the column or
  // parameter is not written again until its data pointer is set.
  if (!pointerField && is_application(desc) && !users.empty()) desc->records[record].dataPtr = nullptr;
  // A null data pointer is stored and binds nothing, which leaves the record unbound. When no
  // statement uses the descriptor, bind_record has nothing to go through and the pointer just
  // stays in the record.
  if (f.id == SQL_DESC_DATA_PTR && desc->records[record].dataPtr) return bind_record(desc, record, users);
  return 0;
}

void trace_kind(const Descriptor* desc) {
  if (Trace_On()) Trace_Printf("Descriptor Type: %s", Desc_KindName(desc));
}

// Any negative result becomes -1, while 0 and positive results pass through to result_of.
int rc_of(int rc) {
  if (rc < 0) return -1;
  return rc;
}

// ---- Column-attribute overrides (describe-all back ends) ----

// The IRD fields a back end's column-attribute value answers first (the
// octet length where a character's bytes depend on the back end's encoding).
constexpr SQLSMALLINT kOverridable[] = {
    SQL_DESC_UPDATABLE, SQL_DESC_AUTO_UNIQUE_VALUE, SQL_DESC_CASE_SENSITIVE,
    SQL_DESC_SEARCHABLE, SQL_DESC_ROWVER,           kRowVersion2,
    SQL_DESC_TYPE_NAME, SQL_DESC_LITERAL_PREFIX,    SQL_DESC_LITERAL_SUFFIX,
    SQL_DESC_OCTET_LENGTH,
};
// Its value, set to 1, marks a column without a base column name.
constexpr int kNoBaseColumn = 1055;

// The override of a result column's field, in the field's own form.
bool override_of(const Statement* stmt, int column, const FieldSpec& f, FieldValue* out) {
  if (stmt->attrOverrides.empty()) return false;
  // The back end can only blank the base column name. Without the flag, or with a flag other than
  // 1, the name in the column description is used.
  if (f.id == SQL_DESC_BASE_COLUMN_NAME) {
    int32_t flag = 0;
    if (AttrValue_Lookup(stmt->attrOverrides, kNoBaseColumn, column, &flag, nullptr, nullptr) &&
        flag == 1)
      return *out = std::string(), true;
    return false;
  }
  if (std::find(std::begin(kOverridable), std::end(kOverridable), f.id) == std::end(kOverridable))
    return false;
  if (f.width == Width::Text) {
    const char* text = nullptr;
    if (!AttrValue_Lookup(stmt->attrOverrides, f.id, column, nullptr, &text, nullptr)) return false;
    return *out = std::string(text), true;
  }
  int32_t integer = 0;
  double real = 0;
  // A numeric attribute may be held as an integer or as a real. The integer is tried first, and a
  // real loses its fraction: 1.0 becomes 1.
  if (AttrValue_Lookup(stmt->attrOverrides, f.id, column, &integer, nullptr, nullptr))
    return *out = num(integer), true;
  if (AttrValue_Lookup(stmt->attrOverrides, f.id, column, nullptr, nullptr, &real))
    return *out = num(static_cast<int64_t>(real)), true;
  return false;
}

// The ODBC 2 fields SQLColAttributes answers by rules of its own rather
// than the descriptor's: only the unsigned integers are unsigned, no column
// is a money column, a column is case-sensitive only when the back end says
// so, and long text is searched with LIKE alone.
bool is_odbc2_field(int field) {
  return field == SQL_COLUMN_UNSIGNED || field == SQL_COLUMN_MONEY ||
         field == SQL_COLUMN_CASE_SENSITIVE || field == SQL_COLUMN_SEARCHABLE;
}
// Answers the fields that is_odbc2_field accepts; any other field would fall into the money case.
// The table entries used here exist, so the results of field_spec are used without a null test.
FieldValue odbc2_field(const Statement* stmt, int column, int field, const ColumnDesc& c, int16_t type) {
  FieldValue out;
  switch (field) {
    case SQL_COLUMN_UNSIGNED:
      return num(is_unsigned_integer(c) ? SQL_TRUE : SQL_FALSE);
    case SQL_COLUMN_CASE_SENSITIVE:
      if (override_of(stmt, column, *field_spec(SQL_DESC_CASE_SENSITIVE), &out)) return out;
      return num(SQL_FALSE);
    case SQL_COLUMN_SEARCHABLE:
      if (override_of(stmt, column, *field_spec(SQL_DESC_SEARCHABLE), &out)) return out;
      return num(odbc2_searchable_of(type));
    default:  // SQL_COLUMN_MONEY
      return num(SQL_FALSE);
  }
}

}  // namespace

// The old and new datetime codes lie 82 apart: under ODBC 3 type 11 is reported as 93, under ODBC
// 2 type 93 as 11. Other types are unchanged.
int16_t Stmt_ReportedType(const Statement* stmt, int32_t sqlType) {
  bool odbc3 = Env_IsOdbc3(*stmt->connection->environment);
  if (odbc3 && sqlType >= 9 && sqlType <= 11) return static_cast<int16_t>(sqlType + 82);
  if (!odbc3 && sqlType >= 91 && sqlType <= 93) return static_cast<int16_t>(sqlType - 82);
  return static_cast<int16_t>(sqlType);
}

std::string_view ColumnDesc_Label(const ColumnDesc& c) {
  // An absent or empty label falls back to the column name. The result points into the column's
  // own memory in both cases.
  if (c.label && *c.label) return c.label;
  return name_of(c);
}

int16_t ColumnDesc_Nullable(const ColumnDesc& c) {
  // The low four bits hold the nullability in the SQL numbering, 0 to 2. Flags of 0x21 give 1,
  // SQL_NULLABLE; the values 3 to 15 are reported as unknown.
  int n = c.flags & 0xF;
  return static_cast<int16_t>(n <= 2 ? n : SQL_NULLABLE_UNKNOWN);
}

const char* Desc_KindName(const Descriptor* desc) {
  // Tested before the kind, so a descriptor allocated by the application is USER even while it
  // serves as an ARD or APD.
  if (desc->allocType == DESC_ALLOC_USER) return "USER";
  switch (desc->kind) {
    case DESC_IRD:
      return "IRD";
    case DESC_ARD:
      return "ARD";
    case DESC_IPD:
      return "IPD";
    case DESC_APD:
      return "APD";
    default:
      return "UNKNOWN_DESC";
  }
}

// Returns 0, SQL_NO_DATA for a record past the end, or -1 with the code pending on the descriptor.
// The output is set only when the result is 0.
int Desc_ReadField(Descriptor* desc, int record, int field, FieldValue* out) {
  if (Desc_IsHeaderField(static_cast<SQLSMALLINT>(field)))
    return Desc_ReadHeaderField(desc, static_cast<SQLSMALLINT>(field), out);
  const FieldSpec* f = field_spec(field);
  if (!f) return fail(desc, DRVERR_NOT_SUPPORTED);
  View view;
  // The record is checked before the field's reader, so a missing record gives SQL_NO_DATA even
  // for a field this kind of descriptor does not have.
  if (int rc = make_view(desc, record, &view); rc != 0)
    return rc == kNoRecord ? SQL_NO_DATA : fail(desc, rc);
  Reader read = reader_for(*f, desc);
  if (!read) return fail(desc, kOutOfRange);
  // The bookmark record answers these fields without asking the readers or the catalogue. Its
  // other fields, such as the type and the name, go on to the usual reader.
  if (desc->kind == DESC_IRD && record == 0) {
    for (auto [id, value] : kBookmarkNumbers)
      if (id == field) return *out = num(value), 0;
    if (field == SQL_DESC_LITERAL_PREFIX || field == SQL_DESC_LITERAL_SUFFIX)
      return *out = std::string(), 0;
  }
  // An override found here saves the reader's work, which for type names and literals is a
  // catalogue query on a separate statement. Overrides are numbered by result column, so the
  // bookmark record has none.
  if (desc->kind == DESC_IRD && record > 0 && override_of(view.stmt, record, *f, out)) return 0;
  *out = read(view);
  return 0;
}

// Takes a value already converted to its field's form. Desc_SetField, Desc_Copy and
// Desc_HandleSetRec all write through here, so the rules on growing and binding apply to each of
// them.
int Desc_WriteField(Descriptor* desc, int record, int field, const FieldValue& value) {
  if (Desc_IsHeaderField(static_cast<SQLSMALLINT>(field)))
    return Desc_SetHeaderField(desc, static_cast<SQLSMALLINT>(field), pointer_of(value));
  const FieldSpec* f = field_spec(field);
  if (!f) return fail(desc, DRVERR_NOT_SUPPORTED);
  return write_record_field(desc, record, *f, value);
}

int Desc_GetField(Descriptor* desc, int record, int field, SQLPOINTER value,
                  SQLINTEGER bufferLength, SQLINTEGER* stringLength, TextForm form) {
  trace_kind(desc);
  Width width;
  if (!width_of(field, &width)) return fail(desc, DRVERR_NOT_SUPPORTED);
  // A negative buffer length is an error only for a text, because for numbers and pointers the
  // argument may hold a marker instead of a size.
  if (width == Width::Text && bufferLength < 0) return fail(desc, DRVERR_STRING_LENGTH);
  FieldValue v;
  // SQL_NO_DATA and errors leave the application's buffer and length untouched.
  if (int rc = Desc_ReadField(desc, record, field, &v); rc != 0) return rc;
  // Numbers and pointers are written at their ODBC width whatever the
  // buffer length says (SQL_IS_POINTER and friends included).
  switch (width) {
    case Width::I16:
      return put(value, stringLength, static_cast<SQLSMALLINT>(number_of(v))), 0;
    case Width::I32:
      return put(value, stringLength, static_cast<SQLINTEGER>(number_of(v))), 0;
    case Width::Len:
      return put(value, stringLength, static_cast<SQLLEN>(number_of(v))), 0;
    case Width::ULen:
      return put(value, stringLength, static_cast<SQLULEN>(number_of(v))), 0;
    case Width::Ptr:
      return put(value, stringLength, pointer_of(v)), 0;
    case Width::Text:
      break;
  }
  SQLLEN length = 0;
  int cut = put_text(std::get<std::string>(v), value, bufferLength, &length, form);
  // The length is the full size of the text in bytes, even when it was cut, so the application can
  // call again with a larger buffer.
  if (stringLength) *stringLength = static_cast<SQLINTEGER>(std::min<SQLLEN>(length, INT32_MAX));
  if (cut) desc->diag.pendingError = DRVERR_TRUNCATED;
  return cut;
}

int Desc_SetField(Descriptor* desc, int record, int field, SQLPOINTER value, SQLINTEGER length,
                  TextForm form) {
  trace_kind(desc);
  Width width;
  if (!width_of(field, &width)) return fail(desc, DRVERR_NOT_SUPPORTED);
  if (Desc_IsHeaderField(static_cast<SQLSMALLINT>(field)))
    return Desc_SetHeaderField(desc, static_cast<SQLSMALLINT>(field), value);
  FieldValue v;
  // Integer fields arrive inside the pointer argument. Narrowing them to the field's width
  // restores the sign: 0xFFFFFFFF in a 64-bit pointer becomes -1 for an I32 field instead of
  // 4294967295.
  auto raw = static_cast<int64_t>(reinterpret_cast<intptr_t>(value));
  switch (width) {
    case Width::I16:
      v = int64_t{static_cast<int16_t>(raw)};
      break;
    case Width::I32:
      v = int64_t{static_cast<int32_t>(raw)};
      break;
    case Width::Len:
    case Width::ULen:
      v = raw;
      break;
    case Width::Ptr:
      v = value;
      break;
    case Width::Text: {
      std::string text;
      if (!take_text(value, length, form, &text)) return fail(desc, DRVERR_STRING_LENGTH);
      v = std::move(text);
      break;
    }
  }
  return Desc_WriteField(desc, record, field, v);
}

// Texts go to the text buffer and everything else to the number output. Most answers come from the
// statement's IRD, so SQLColAttribute and the descriptor calls agree; the exceptions are the ODBC
// 2 rules and the old length, precision and scale fields.
SQLRETURN Stmt_ColAttribute(Statement* stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                            SQLPOINTER text, SQLSMALLINT textMax, SQLSMALLINT* textLength,
                            SQLLEN* number, bool odbc2, TextForm form) {
  auto error = [stmt](int code) {
    stmt->diag.pendingError = code;
    return SQL_ERROR;
  };
  if (stmt->state != 2) return error(DRVERR_SEQUENCE);
  // SQLColAttribute reads the buffer length only for a text field (a
  // numeric one may be asked with SQL_IS_INTEGER and its kin).
  if (odbc2 && textMax < 0) return error(DRVERR_STRING_LENGTH);
  // The ODBC 2 numbers that differ from the descriptor fields.
  int f = field;
  if (field == SQL_COLUMN_COUNT) f = SQL_DESC_COUNT;
  if (field == SQL_COLUMN_NAME) f = SQL_DESC_NAME;
  if (field == SQL_COLUMN_NULLABLE) f = SQL_DESC_NULLABLE;
  // The column count belongs to the whole result, so it is answered before the column number is
  // looked at.
  if (f == SQL_DESC_COUNT) {
    int16_t count = 0;
    if (Stmt_NumResultCols(stmt, &count) != 0) return SQL_ERROR;
    if (number) *number = count;
    return SQL_SUCCESS;
  }
  if (Stmt_CheckDescribable(stmt) != 0) return SQL_ERROR;
  FieldValue v;
  // An ODBC 2 application's SQLColAttributes reaches the driver as
  // SQLColAttribute with the same field numbers: its environment tells.
  bool odbc2Application = !Env_IsOdbc3(*stmt->connection->environment);
  bool ownRule = (odbc2 || odbc2Application) && column > 0 && is_odbc2_field(field);
  // The old length, precision and scale have numbers apart from the descriptor fields and are
  // answered from the column directly for ODBC 2 and ODBC 3 callers alike. Precision and scale are
  // given as stored, without the choice by type in precision_of and scale_of.
  if (ownRule || field == SQL_COLUMN_LENGTH || field == SQL_COLUMN_PRECISION ||
      field == SQL_COLUMN_SCALE) {
    int code = 0;
    const ColumnDesc* c = Stmt_ColDesc(stmt, column, &code);
    if (!c) return error(code);
    int16_t type = Stmt_ReportedType(stmt, c->sqlType);
    if (ownRule)
      v = odbc2_field(stmt, column, field, *c, type);
    else
      v = field == SQL_COLUMN_LENGTH      ? column_length_of(type, c->precision)
          : field == SQL_COLUMN_PRECISION ? int64_t{c->precision}
                                          : int64_t{c->scale};
  } else {
    Descriptor* ird = stmt->ird;
    int rc = Desc_ReadField(ird, column, f, &v);
    // The error belongs to the statement call, so the code is moved over and the IRD is cleared;
    // otherwise a later call on the descriptor could report it.
    int code = ird->diag.pendingError;
    ird->diag.pendingError = 0;
    if (rc == SQL_NO_DATA) return error(DRVERR_INVALID_COLUMN);
    if (rc < 0) {
      // Only the two codes for a field that is unknown or not offered by an IRD get special
      // handling below. Any other failure is reported as it is.
      if (code != DRVERR_NOT_SUPPORTED && code != kOutOfRange) return error(code);
      // Fields the descriptor does not know: ODBC 2 answers 0.
      if (odbc2) {
        v = int64_t{0};
      } else {
        if (Trace_On()) Trace_Write("SQLColAttribute - unknown field identifier");
        return error(kOutOfRange);
      }
    }
  }
  if (auto* s = std::get_if<std::string>(&v)) {
    // Checked only now, because an ODBC 3 caller may pass a negative marker as the length of a
    // numeric field.
    if (textMax < 0) return error(DRVERR_STRING_LENGTH);
    SQLLEN length = 0;
    int cut = put_text(*s, text, textMax, &length, form);
    if (textLength) *textLength = static_cast<SQLSMALLINT>(std::min<SQLLEN>(length, INT16_MAX));
    if (!cut) return SQL_SUCCESS;
    stmt->diag.pendingError = DRVERR_TRUNCATED;
    return SQL_SUCCESS_WITH_INFO;
  }
  if (number) *number = static_cast<SQLLEN>(number_of(v));
  return SQL_SUCCESS;
}

int Desc_Copy(Descriptor* source, Descriptor* target) {
  if (Trace_On()) Trace_Printf("Source Descriptor Type: %s", Desc_KindName(source));
  Diag_Clear(target->diag);
  if (target->kind == DESC_IRD) return fail(target, kCannotModifyIrd);
  if (source->kind == DESC_IRD && source->statement->state != 2) return fail(target, DRVERR_SEQUENCE);
  auto copy = [&](int record, int field) -> int {
    FieldValue v;
    int rc = Desc_ReadField(source, record, field, &v);
    // A record that the source does not have is skipped and is not an error.
    if (rc == SQL_NO_DATA) return 0;
    if (rc < 0) {
      // Errors are collected on the target whichever side failed, as Desc_HandleCopy looks for the
      // code there.
      target->diag.pendingError = source->diag.pendingError;
      return -1;
    }
    // Only the value SQL_UNNAMED can be written; a named record stays so.
    if (field == SQL_DESC_UNNAMED && number_of(v) != SQL_UNNAMED) return 0;
    return Desc_WriteField(target, record, field, v);
  };
  bool application = is_application(source) && is_application(target);
  bool implementation = is_implementation(source) && is_implementation(target);
  bool parameters = source->kind == DESC_IPD && target->kind == DESC_IPD;
  struct Step {
    int field;
    bool when;
  };
  // Each step states when it applies. Array size, bind offset and bind type are copied only
  // between application descriptors, and the rows-processed pointer only between implementation
  // descriptors.
  const Step header[] = {{SQL_DESC_ARRAY_SIZE, application},
                         {SQL_DESC_ARRAY_STATUS_PTR, true},
                         {SQL_DESC_BIND_OFFSET_PTR, application},
                         {SQL_DESC_BIND_TYPE, application},
                         {SQL_DESC_ROWS_PROCESSED_PTR, implementation}};
  for (const Step& s : header)
    if (s.when && copy(0, s.field) < 0) return -1;
  // The count: an empty source empties the target.
  FieldValue count;
  if (Desc_ReadField(source, 0, SQL_DESC_COUNT, &count) < 0) {
    target->diag.pendingError = source->diag.pendingError;
    return -1;
  }
  int n = static_cast<int>(number_of(count));
  // Surplus records go first, so nothing of the old target remains past the new count. With a
  // count of 0 this is all there is to do, and no count is written.
  Desc_Truncate(target, n);
  if (n > 0 && Desc_WriteField(target, 0, SQL_DESC_COUNT, count) < 0) return -1;
  // The order matters. Writing a type brings default precision, length and scale, so the source's
  // own values have to follow it. The data pointer comes last, because on a target in use the
  // fields before it clear the pointer and writing it performs the binding.
  const Step fields[] = {{SQL_DESC_TYPE, true},
                         {SQL_DESC_CONCISE_TYPE, true},
                         {SQL_DESC_DATETIME_INTERVAL_CODE, true},
                         {SQL_DESC_DATETIME_INTERVAL_PRECISION, true},
                         {SQL_DESC_INDICATOR_PTR, application},
                         {SQL_DESC_LENGTH, true},
                         {SQL_DESC_NAME, implementation && target->kind == DESC_IPD},
                         {SQL_DESC_NUM_PREC_RADIX, true},
                         {SQL_DESC_OCTET_LENGTH, true},
                         {SQL_DESC_OCTET_LENGTH_PTR, application},
                         {SQL_DESC_PARAMETER_TYPE, parameters},
                         {SQL_DESC_PRECISION, true},
                         {SQL_DESC_SCALE, true},
                         {SQL_DESC_UNNAMED, parameters},
                         {SQL_DESC_DATA_PTR, application}};
  // The row test comes first because only a descriptor that belongs to a statement has a cursor to
  // ask. Record 0 is copied only when both sides use bookmarks; otherwise the copy starts at
  // record 1.
  auto bookmarks = [](const Descriptor* d) { return is_row(d) && d->statement->cursor.useBookmarks; };
  int first = bookmarks(source) && bookmarks(target) ? 0 : 1;
  for (int record = first; record <= n; ++record)
    for (const Step& s : fields)
      if (s.when && copy(record, s.field) < 0) return -1;
  return 0;
}

// ---- Handlers ----

namespace {

SQLRETURN result_of(Descriptor* desc, int rc) {
  switch (rc) {
    case 0:
      return SQL_SUCCESS;
    case 1:
      return SQL_SUCCESS_WITH_INFO;
    case SQL_NO_DATA:
      return SQL_NO_DATA;
    default:
      // A statement's refusal stays on the statement; the descriptor call
      // still reports the failure.
      if (!desc->diag.pendingError) desc->diag.pendingError = DRVERR_GENERAL;
      return SQL_ERROR;
  }
}

// SQLGetDescRec: the record's type fields, and for an implementation
// descriptor its nullability and name.
template <typename Char>
SQLRETURN get_desc_rec(Descriptor* desc, SQLSMALLINT record, Char* name, SQLSMALLINT bufferLength,
                       SQLSMALLINT* nameLength, SQLSMALLINT* type, SQLSMALLINT* subType,
                       SQLLEN* length, SQLSMALLINT* precision, SQLSMALLINT* scale,
                       SQLSMALLINT* nullable, TextForm form) {
  if (bufferLength < 0) return result_of(desc, fail(desc, DRVERR_STRING_LENGTH));
  FieldValue v;
  // All the reads share one value, so each result has to be taken out before the next read.
  auto read = [&](int field) { return Desc_ReadField(desc, record, field, &v); };
  if (int rc = read(SQL_DESC_TYPE); rc != 0) return result_of(desc, rc);
  int64_t verbose = number_of(v);
  if (type) *type = static_cast<SQLSMALLINT>(verbose);
  int64_t code = 0;
  // The subtype is asked for only when the type is a datetime or interval kind; for the rest the
  // caller gets 0.
  if (verbose == SQL_DATETIME || verbose == SQL_INTERVAL) {
    if (int rc = read(SQL_DESC_DATETIME_INTERVAL_CODE); rc != 0) return result_of(desc, rc);
    code = number_of(v);
  }
  if (subType) *subType = static_cast<SQLSMALLINT>(code);
  struct Out {
    int field;
    SQLSMALLINT* small;
    SQLLEN* large;
  };
  const Out outs[] = {{SQL_DESC_OCTET_LENGTH, nullptr, length},
                      {SQL_DESC_PRECISION, precision, nullptr},
                      {SQL_DESC_SCALE, scale, nullptr},
                      {SQL_DESC_NULLABLE, nullable, nullptr}};
  for (const Out& o : outs) {
    // Nullability stands last in the list, so leaving the loop here skips nothing else.
    // Application descriptors have no such field and would report an error.
    if (o.field == SQL_DESC_NULLABLE && is_application(desc)) break;
    if (int rc = read(o.field); rc != 0) return result_of(desc, rc);
    if (o.small) *o.small = static_cast<SQLSMALLINT>(number_of(v));
    if (o.large) *o.large = static_cast<SQLLEN>(number_of(v));
  }
  // An application record has no name either; the nullability and name outputs of the caller stay
  // untouched.
  if (is_application(desc)) return SQL_SUCCESS;
  if (int rc = read(SQL_DESC_NAME); rc != 0) return result_of(desc, rc);
  // The name buffer and its length count characters in the wide form.
  SQLLEN width = form == TextForm::Wide ? 2 : 1;
  // In the wide form a buffer of 10 characters is passed on as 20 bytes, and a full length of 14
  // bytes is reported back as 7 characters.
  SQLLEN full = 0;
  int cut = put_text(std::get<std::string>(v), name, bufferLength * width, &full, form);
  if (nameLength) *nameLength = static_cast<SQLSMALLINT>(std::min<SQLLEN>(full / width, INT16_MAX));
  if (cut) desc->diag.pendingError = DRVERR_TRUNCATED;
  return cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

}  // namespace

SQLRETURN Desc_HandleGetField(Descriptor* desc, SQLSMALLINT record, SQLSMALLINT field,
                              SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLength) {
  return result_of(desc, Desc_GetField(desc, record, field, value, bufferLength, stringLength,
                                       TextForm::Narrow));
}

// The buffer length and the returned length are bytes here, unlike in Desc_HandleGetRecW, which
// counts characters.
SQLRETURN Desc_HandleGetFieldW(Descriptor* desc, SQLSMALLINT record, SQLSMALLINT field,
                               SQLPOINTER value, SQLINTEGER bufferLength,
                               SQLINTEGER* stringLength) {
  return result_of(desc, Desc_GetField(desc, record, field, value, bufferLength, stringLength,
                                       TextForm::Wide));
}

SQLRETURN Desc_HandleSetField(Descriptor* desc, SQLSMALLINT record, SQLSMALLINT field,
                              SQLPOINTER value, SQLINTEGER length) {
  return result_of(desc, rc_of(Desc_SetField(desc, record, field, value, length, TextForm::Narrow)));
}

SQLRETURN Desc_HandleSetFieldW(Descriptor* desc, SQLSMALLINT record, SQLSMALLINT field,
                               SQLPOINTER value, SQLINTEGER length) {
  return result_of(desc, rc_of(Desc_SetField(desc, record, field, value, length, TextForm::Wide)));
}

SQLRETURN Desc_HandleGetRec(Descriptor* desc, SQLSMALLINT record, SQLCHAR* name,
                            SQLSMALLINT bufferLength, SQLSMALLINT* nameLength, SQLSMALLINT* type,
                            SQLSMALLINT* subType, SQLLEN* length, SQLSMALLINT* precision,
                            SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  return get_desc_rec(desc, record, name, bufferLength, nameLength, type, subType, length,
                      precision, scale, nullable, TextForm::Narrow);
}

SQLRETURN Desc_HandleGetRecW(Descriptor* desc, SQLSMALLINT record, SQLWCHAR* name,
                             SQLSMALLINT bufferLength, SQLSMALLINT* nameLength, SQLSMALLINT* type,
                             SQLSMALLINT* subType, SQLLEN* length, SQLSMALLINT* precision,
                             SQLSMALLINT* scale, SQLSMALLINT* nullable) {
  return get_desc_rec(desc, record, name, bufferLength, nameLength, type, subType, length,
                      precision, scale, nullable, TextForm::Wide);
}

SQLRETURN Desc_HandleSetRec(Descriptor* desc, SQLSMALLINT record, SQLSMALLINT type,
                            SQLSMALLINT subType, SQLLEN length, SQLSMALLINT precision,
                            SQLSMALLINT scale, SQLPOINTER data, SQLLEN* stringLength,
                            SQLLEN* indicator) {
  // Refused before the first write and with the IRD code, whichever fields were to be set.
  if (desc->kind == DESC_IRD) return result_of(desc, fail(desc, kCannotModifyIrd));
  bool application = is_application(desc);
  bool datetime = type == SQL_DATETIME || type == SQL_INTERVAL;
  // The data pointer goes last: it binds with everything else in place.
  const std::pair<int, FieldValue> writes[] = {
      {SQL_DESC_TYPE, int64_t{type}},
      {datetime ? SQL_DESC_DATETIME_INTERVAL_CODE : 0, int64_t{subType}},
      {SQL_DESC_OCTET_LENGTH, int64_t{length}},
      {SQL_DESC_PRECISION, int64_t{precision}},
      {SQL_DESC_SCALE, int64_t{scale}},
      {application ? SQL_DESC_OCTET_LENGTH_PTR : 0, static_cast<void*>(stringLength)},
      {application ? SQL_DESC_INDICATOR_PTR : 0, static_cast<void*>(indicator)},
      {application ? SQL_DESC_DATA_PTR : 0, data},
  };
  for (const auto& [field, value] : writes)
    if (field && Desc_WriteField(desc, record, field, value) != 0) return result_of(desc, -1);
  return SQL_SUCCESS;
}

SQLRETURN Desc_HandleCopy(Descriptor* source, SQLHDESC targetHandle) {
  uint32_t handle = 0;
  Descriptor* target = nullptr;
  if (Handle_FromSql(targetHandle, &handle)) {
    OdbcLayer& layer = odbc_layer();
    // The lock is held for the lookup in the handle table alone and is released before the copy
    // begins.
    std::lock_guard global(layer.globalHandleLock);
    target = static_cast<Descriptor*>(HM_Lookup(&layer.descriptors, handle));
  }
  // An unknown handle, or an object without the descriptor signature, is answered at once and
  // leaves no diagnostic on the source.
  if (!target || target->signature != SIGNATURE_DESCRIPTOR) return SQL_INVALID_HANDLE;
  if (Desc_Copy(source, target) == 0) return SQL_SUCCESS;
  // The call reports on the source what failed on the target.
  source->diag.pendingError = target->diag.pendingError ? target->diag.pendingError : DRVERR_GENERAL;
  return SQL_ERROR;
}
