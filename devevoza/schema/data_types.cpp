// Data-type name tables and the default format and initial value of each
// data type.
#include "devevoza/schema/data_types.h"

#include <cstring>
#include <span>

#include "devevoza/support/temp_stack.h"
#include "devevoza/support/text.h"

namespace {

struct TypeName {
  const char* name;
  // Every row's minimum is at least 1, so an empty or all-blank text matches no row.
  int minimum;  // the shortest abbreviation accepted
  int code;
};

// Two rows may share a code. A lookup by code answers with the earlier row, so 14 reads back as
// "com-handle" and 10 as "handle". Keep the preferred name first.
constexpr TypeName kMainTypes[] = {
    {"character", 1, 1},         {"com-handle", 10, 14}, {"component-handle", 16, 14},
    {"date", 2, 2},              {"decimal", 2, 5},      {"handle", 6, 10},
    {"integer", 1, 4},           {"logical", 1, 3},      {"lvarbinary", 7, 18},
    {"lvarchar", 8, 19},         {"memptr", 1, 11},      {"raw", 2, 8},
    {"recid", 1, 7},             {"rowid", 3, 13},       {"widget-handle", 4, 10},
};
constexpr TypeName kParameterTypes[] = {
    {"byte", 2, 21},  {"double", 2, 25}, {"float", 2, 24},
    {"long", 4, 23},  {"short", 2, 22},  {"unsigned-short", 1, 26},
};
constexpr TypeName kComTypes[] = {
    {"currency", 8, 28}, {"error-code", 10, 29}, {"iunknown", 8, 30}, {"unsigned-byte", 13, 27},
};

// The code of the row whose name the text abbreviates to at least the
// row's minimum; 0 when none.
int typeCodeIn(std::span<const TypeName> table, const char* text) {
  if (!text) return 0;
  size_t length = std::strlen(text);
  while (length > 0 && text[length - 1] == ' ') --length;
  for (const TypeName& row : table) {
    // The upper bound also keeps the comparison below within the row's name. In the main table "r"
    // is too short for raw (minimum 2) and so gives recid, 7, while "ra" gives raw, 8.
    if (length < static_cast<size_t>(row.minimum) || length > std::strlen(row.name)) continue;
    if (utStrCollateN(text, row.name, length) == 0) return row.code;
  }
  return 0;
}

const char* typeNameIn(std::span<const TypeName> table, int code) {
  for (const TypeName& row : table)
    if (row.code == code) return row.name;
  // Callers take the length or first character of the result without a null test, so a missing
  // code must give an empty string.
  return "";
}

struct TypeDefault {
  int code;
  const char* format;
  const char* initial;
};

// Codes without a row, such as 18 and 19, get the format "x(8)" and no initial value from the
// accessors below.
constexpr TypeDefault kTypeDefaults[] = {
    {1, "x(8)", ""},           {2, "99/99/99", nullptr},     {3, "yes/no", "no"},
    {4, "->,>>>,>>9", "0"},    {5, "->>,>>9.99", "0"},       {7, ">>>>>>9", nullptr},
    {8, "x(8)", ""},           {10, "->>>>>>>>>9", nullptr}, {11, "->>>>>>>>>9", nullptr},
    {13, "x(8)", nullptr},     {14, "->>>>>>>>>9", nullptr},
};

const TypeDefault* typeDefaultOf(int dataType) {
  for (const TypeDefault& row : kTypeDefaults)
    if (row.code == dataType) return &row;
  return nullptr;
}

}  // namespace

int dtCodeOfName(const char* name) { return typeCodeIn(kMainTypes, name); }

int dtCodeOfValue(const ValueCell* value) {
  // The unknown flag is tested before the type, so an unknown cell of another type answers -2, not
  // -1.
  if (value->flags & kCellUnknown) return -2;
  if (value->type != kTypeCharacter) return -1;
  char name[64];
  // A negative length counts as zero, and one byte of the buffer is kept for the terminator.
  size_t length = std::min<size_t>(value->length > 0 ? value->length : 0, sizeof name - 1);
  std::memcpy(name, value->value, length);
  name[length] = '\0';
  return dtCodeOfName(name);
}

void dtNameToValue(ValueCell* value, int code) {
  const char* name = typeNameIn(kMainTypes, code);
  size_t length = std::strlen(name);
  value->type = kTypeCharacter;
  value->flags = 0;
  // The length alone bounds the text, since no terminator is stored. A code the table lacks leaves
  // an empty character value.
  value->length = static_cast<int16_t>(length);
  std::memcpy(cellBytes(value), name, length);
}

int dtCodeFromKeyword(const char* text) { return typeCodeIn(kParameterTypes, text); }

const char* dtName(int code) {
  // Only the main table ignores the high bits: 0x104 gives "integer", but a parameter type must
  // match with its whole code.
  const char* name = typeNameIn(kMainTypes, code & 0xff);
  return *name ? name : typeNameIn(kParameterTypes, code);
}

int dtCode(const char* text) {
  int code = typeCodeIn(kParameterTypes, text);
  if (code == 0) code = typeCodeIn(kComTypes, text);
  // A parameter name found above is dropped here when its code is not listed: "long" finds 23 and
  // answers 0. "unsigned-byte" fails against "unsigned-short", reaches the COM table and answers
  // 27.
  switch (code) {
    case 22: case 24: case 27: case 28: case 29: case 30:
      return code;
    default:
      return 0;
  }
}

const char* fmDefaultFormat(int dataType) {
  const TypeDefault* row = typeDefaultOf(dataType);
  return row ? row->format : "x(8)";
}

const char* fmDefaultInitial(int dataType) {
  const TypeDefault* row = typeDefaultOf(dataType);
  return row ? row->initial : nullptr;
}
