// Describing select items: constants by their token, field references by
// the resolved field (its cached description for a database field, its
// definition for a variable), any other expression by its column info.
#include "devevoza/compiler/sql/select_list.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "devevoza/compiler/front/scanner.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"

namespace {

// Fills one descriptor entry from the parse tree of a select item. The entry is reset first, then
// a walk down the tree settles on one node, and that node's kind picks the describer: constant,
// field reference or other expression. The last two also hand back a display format, which then
// completes a character length still 0 or computes a decimal precision. Constants return before
// that step, so their precision stays 0.
struct TypeCode {
  int dataType;
  int16_t sqlType;
};

// Searched from the front; a data type without a row gets code 0. Recids and both handle types are
// described as integers.
constexpr TypeCode kTypeCodes[] = {
    {kTypeCharacter, kSqlTypeCharacter}, {kTypeDate, kSqlTypeDate},        {kTypeLogical, kSqlTypeLogical},
    {kTypeInteger, kSqlTypeInteger},     {kTypeRecid, kSqlTypeInteger},    {kTypeHandle, kSqlTypeInteger},
    {kTypeComHandle, kSqlTypeInteger},   {kTypeDecimal, kSqlTypeDecimal},  {6, kSqlTypeSix},
};

struct ConstantCode {
  int16_t token;
  int16_t sqlType;
};

// A leaf whose token has no row here makes the description of the item fail with -1.
constexpr ConstantCode kConstantCodes[] = {
    {kTokString, kSqlTypeCharacter}, {kLeafTrue, kSqlTypeLogical},  {kLeafFalse, kSqlTypeLogical},
    {kTokDate, kSqlTypeDate},        {kLeafToday, kSqlTypeDate},    {kTokInteger, kSqlTypeInteger},
    {kTokDecimal, kSqlTypeDecimal},
};

// The characters after the first "." of a text (0 without one).
int digitsAfterPoint(const char* text) {
  const char* point = text ? std::strchr(text, '.') : nullptr;
  return point ? static_cast<int>(std::strlen(point + 1)) : 0;
}

// strchr also matches the terminating zero, so this test and the next must not be given the end of
// a format; the loops that call them check for it first.
bool countsOneCharacter(char c) { return std::strchr("XxNnAa!9", c) != nullptr; }
bool countsOneDigit(char c) { return std::strchr(">0123456789zZ*", c) != nullptr; }

void copyName(SqldaEntry* entry, const char* name) {
  std::snprintf(entry->name, sizeof entry->name, "%.*s", kSqldaNameMax, name ? name : "");
}

int describeConstant(const ParseNode* leaf, SqldaEntry* entry) {
  const SourceToken* token = leafToken(leaf);
  for (const ConstantCode& c : kConstantCodes) {
    if (c.token != token->code) continue;
    entry->type = c.sqlType;
    // Only strings get a length and only decimals a scale: "12.345" gives scale 3. For the other
    // constants the zeros set by the caller stand.
    if (c.token == kTokString) entry->length = static_cast<uint32_t>(std::strlen(cmpLeafText(leaf)));
    if (c.token == kTokDecimal) entry->scale = static_cast<int16_t>(digitsAfterPoint(cmpLeafText(leaf)));
    return 0;
  }
  return -1;
}

// Stops at the node that decides the description: a leaf, a field
// reference, a function, a select item carrying its column name, or the
// first node with more than one child.
ParseNode* describedNode(ParseNode* item) {
  ParseNode* node = item;
  while (node && isInteriorNode(node)) {
    // These two stop the walk even with a single child. A reference without a subscript would
    // otherwise lead down to its name leaf and be described as a constant.
    if (node->code == kNodeFieldReference || node->code == kNodeIfExpression) break;
    if (node->code == kNodeSelectItem && cmpChild(node, kSelectItemColumnName)) break;
    ParseNode* only = nullptr;
    int children = 0;
    // Empty slots are not counted, so a node with many slots but one filled is still passed
    // through as a wrapper.
    for (int i = 0; i < node->count; ++i)
      if (node->children[i]) {
        only = node->children[i];
        ++children;
      }
    if (children != 1) break;
    node = only;
  }
  return node;
}

// The column as written, with "[n]" for an element picked by an integer
// constant: 0, or -1 after message 3626 when it passes the name's room.
int describeFieldName(ParseNode* reference, SqldaEntry* entry) {
  std::string name = cmpLeafText(cmpChild(reference, kRefField));
  // The subscript node holds its expression first.
  const ParseNode* subscript = cmpChild(reference, kRefSubscript);
  if (subscript && isInteriorNode(subscript)) subscript = cmpChild(subscript, 0);
  std::string element;
  // A subscript that is not an integer constant is left out of the name, so a reference such as
  // x[i] is named just x.
  if (subscript && !isInteriorNode(subscript) && leafToken(subscript)->code == kTokInteger)
    element = cmpLeafText(subscript);
  // The 2 is for the brackets: "amount" with element 12 needs 6 + 2 + 2 = 10 characters.
  const size_t length = name.size() + (element.empty() ? 0 : element.size() + 2);
  if (length > static_cast<size_t>(kSqldaNameMax)) {
    msgn(kMsgColumnNameTooLong, {name.c_str(), std::atoi(element.c_str()), kSqldaNameMax});
    return -1;
  }
  if (!element.empty()) name += "[" + element + "]";
  copyName(entry, name.c_str());
  return 0;
}

int describeFieldReference(ParseNode* reference, SqldaEntry* entry, int preserveNames, int mode,
                           const char** format) {
  if (smidnm(reference, nullptr, mode) != 0) return -1;
  const FieldRefRecord* record = cmpFieldRefRecord(reference);
  if (!record) return -1;
  entry->type = sqlsmSqlTypeOf(record->dataType);
  // A field number of 0 or less marks a variable, whose length or scale is set at the end of the
  // method; a database field returns from its own branch.
  if (record->fieldNumber <= 0) {
    *format = record->format;
    if (!preserveNames && record->label.text && *record->label.text) copyName(entry, record->label.text);
  } else {
    DbCacheEntry* schema = record->table ? record->table->schema : nullptr;
    FieldInfo info{};
    scFieldFromRecid(schema, record->fieldNumber, &info, record->table);
    if (info.flags & kFieldInfoMandatory) entry->nullable = 0;
    FieldTexts texts{};
    scFieldAttrs(record->fieldNumber, schema ? schema->slot : 0, cmpTreePool(), &texts);
    *format = texts.format && *texts.format ? texts.format : nullptr;
    if (!preserveNames && describeFieldName(reference, entry) != 0) return -1;
    // The same value serves as the length of a character field and as the scale of a decimal one.
    // A length left at 0 is worked out later from the format.
    if (entry->type == kSqlTypeCharacter && info.value12 > 0) entry->length = static_cast<uint32_t>(info.value12);
    if (entry->type == kSqlTypeDecimal) entry->scale = info.value12;
    return 0;
  }
  if (entry->type == kSqlTypeCharacter && record->decimals > 0) entry->length = static_cast<uint32_t>(record->decimals);
  if (entry->type == kSqlTypeDecimal) entry->scale = record->decimals;
  return 0;
}

int describeExpression(ParseNode* expression, SqldaEntry* entry, const char** format) {
  int dataType = 0;
  const char* label = nullptr;
  const char* columnName = nullptr;
  if (cmpExprColumnInfo(expression, &dataType, &label, format, &columnName) != 0) return -1;
  entry->type = sqlsmSqlTypeOf(dataType);
  if (entry->type == kSqlTypeDecimal) entry->scale = static_cast<int16_t>(digitsAfterPoint(*format));
  // An expression is named by its column name or label even when the
  // entry's names are kept: it has no name of its own there.
  const char* name = columnName && *columnName ? columnName : label;
  if (name) copyName(entry, name);
  return 0;
}

}  // namespace

int16_t sqlsmSqlTypeOf(int dataType) {
  for (const TypeCode& t : kTypeCodes)
    if (t.dataType == dataType) return t.sqlType;
  return 0;
}

void sqlsmFormatSize(const char* format, int sqlType, uint32_t* length, int scale, int16_t* precision) {
  if (!format) return;
  if (sqlType == kSqlTypeCharacter && *length == 0) {
    uint32_t sum = 0;
    // For example, "x(8)!!" gives 8 + 1 + 1 = 10, and "XX-99" gives 4, as the dash is not counted.
    for (const char* p = format; *p; ++p) {
      if (!countsOneCharacter(*p)) continue;
      if (p[1] == '(') {
        char* end = nullptr;
        sum += static_cast<uint32_t>(std::strtoul(p + 2, &end, 10));
        const char* close = std::strchr(p + 2, ')');
        if (!close) break;
        // Continues after the repeat count, so that its digits, 9 among them, are not counted as
        // characters.
        p = close;
      } else {
        ++sum;
      }
    }
    *length = sum;
  } else if (sqlType == kSqlTypeDecimal) {
    int digits = 0;
    // With scale 2, "->>,>>9.99" has five digit places before the point, so the precision is 2 + 5
    // = 7; sign and comma do not count.
    for (const char* p = format; *p && *p != '.'; ++p)
      if (countsOneDigit(*p)) ++digits;
    *precision = static_cast<int16_t>(scale + digits);
  }
}

int sqlsmDescribeColumn(ParseNode* item, SqldaEntry* entry, int preserveNames, int resolutionMode) {
  entry->length = 0;
  entry->scale = 0;
  entry->precision = 0;
  entry->nullable = 1;
  if (!preserveNames) entry->name[0] = '\0';
  ParseNode* node = describedNode(item);
  if (!node) return -1;
  if (!isInteriorNode(node)) return describeConstant(node, entry);
  const char* format = nullptr;
  const int status = node->code == kNodeFieldReference
                         ? describeFieldReference(node, entry, preserveNames, resolutionMode, &format)
                         : describeExpression(node, entry, &format);
  // On failure the entry may already be partly filled, so its contents count only after a 0.
  if (status != 0) return -1;
  sqlsmFormatSize(format, entry->type, &entry->length, entry->scale, &entry->precision);
  return 0;
}
