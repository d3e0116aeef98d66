// The column information of a select-list expression: its data type, and
// the label, format and column label it says of itself.
#include <cstring>
#include <string>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/heap.h"

namespace {

constexpr int16_t kTokLogicalConstant = 981;

// What a select-list column says of itself; null strings are not found.
struct ColumnInfo {
  // 0 means no type was found, which cmpExprColumnInfo turns into an error.
  int type = 0;
  const char* label = nullptr;
  const char* format = nullptr;
  const char* columnLabel = nullptr;
};

// The type of a constant leaf is its token's.
struct ConstantType {
  int16_t token;
  int type;
};
constexpr ConstantType kConstantTypes[] = {
    {kTokString, kTypeCharacter}, {kTokUntranslatable, kTypeCharacter}, {kTokLogicalConstant, kTypeLogical},
    {kTokDate, kTypeDate},        {kTokInteger, kTypeInteger},          {kTokDecimal, kTypeDecimal},
};

// Steps through wrapper nodes with a single child to the node that decides the column. The four
// codes below end the walk even with one child, since they carry meaning themselves. A select item
// is passed over only when it has no more than its expression; otherwise its own options must be
// read. The result is null when a child on the way is missing.
ParseNode* descend(ParseNode* node) {
  while (node && isInteriorNode(node)) {
    const int16_t code = node->code;
    if (code == kNodeIfExpression || code == kNodeFieldReference || code == kNodeAggregate ||
        code == kNodeSequenceValue)
      break;
    if (code == kNodeSelectItem ? node->count > 1 : node->count != 1) break;
    node = node->children[0];
  }
  return node;
}

int columnInfo(ParseNode* expression, ColumnInfo& out);

// The integer constant a subscript is, or null.
const char* constantSubscript(ParseNode* subscript) {
  // A subscript may sit inside wrapper nodes, so these are unwrapped first. The subscript 3 gives
  // "3"; a variable or a computed subscript gives null.
  const ParseNode* node = subscript;
  while (node && isInteriorNode(node) && node->count == 1) node = node->children[0];
  return node && !isInteriorNode(node) && node->code == kTokInteger ? cmpLeafText(node) : nullptr;
}

// A field's type and format; under SQL-compile flags its name as written
// is its column label. An array element is labelled by its name (as
// written, else the field's label) and its constant subscript.
int fieldInfo(ParseNode* reference, ColumnInfo& out) {
  const FieldRefRecord* record = cmpFieldRefRecord(reference);
  // A reference without a record yet goes through smidnm once and is looked up again; if there is
  // still no record, the column fails.
  if (!record) {
    if (smidnm(reference, nullptr, 1) != 0) return -1;
    record = cmpFieldRefRecord(reference);
    if (!record) return -1;
  }
  out.type = record->dataType;
  out.format = record->format;
  const bool sql = cmpSqlCompile();
  const char* written = cmpLeafText(cmpChild(reference, kRefField));
  out.columnLabel = sql ? written : record->columnLabel.text;
  out.label = record->label.text;
  if (ParseNode* subscript = cmpChild(reference, kRefSubscript)) {
    // For a field written qty with the label Sales and subscript 3, the label is "Sales[3]", or
    // "qty[3]" under SQL-compile flags. With a subscript that is not constant the brackets are
    // left out.
    std::string name = sql ? written : (record->label.text ? record->label.text : written);
    if (const char* number = constantSubscript(subscript)) name += std::string("[") + number + "]";
    // The name is a local string, so the label needs a copy that outlives this function.
    out.label = sessCopyCompile(name.c_str());
  }
  return 0;
}

int aggregateInfo(ParseNode* aggregate, ColumnInfo& out) {
  const int16_t function = cmpChild(aggregate, 2) ? cmpChild(aggregate, 2)->code : 0;
  // COUNT is settled before its argument is examined, so an argument whose type cannot be found
  // does not make it fail.
  if (function == kTokCount) {
    out.type = kTypeInteger;
    out.label = "COUNT";
    return 0;
  }
  ColumnInfo argument;
  if (columnInfo(cmpChild(aggregate, 0), argument) != 0) return -1;
  switch (function) {
    case kTokMax:
    case kTokMin:
      // The result is one of the argument's values, so type and format carry over, but the
      // argument's own label does not.
      out.type = argument.type;
      out.format = argument.format;
      out.label = function == kTokMax ? "MAX" : "MIN";
      return 0;
    case kTokSum:
    case kTokAvg:
      if (argument.type != kTypeInteger && argument.type != kTypeDecimal) {
        msgn(kMsgAggregateNotNumeric);
        return -1;
      }
      // No format is set here, so unless a select item gives one, cmpExprColumnInfo fills in the
      // default for the result type. AVG over an integer field thus becomes a decimal column with
      // the default decimal format.
      out.type = function == kTokAvg ? kTypeDecimal : argument.type;
      out.label = function == kTokAvg ? "AVG" : "TOTAL";
      return 0;
    default: msgn(kMsgStatementUnknown); return -1;
  }
}

int columnInfo(ParseNode* expression, ColumnInfo& out) {
  ParseNode* node = descend(expression);
  if (!node) {
    msgn(kMsgExpressionUntyped);
    return -1;
  }
  if (node->code == kNodeSelectItem) {
    if (ParseNode* format = cmpChild(node, 1)) out.format = cmpLeafText(format);
    // The empty string is not null, so it counts as a given label and keeps the inner expression's
    // label from being used below.
    if (ParseNode* label = cmpChild(node, 2)) out.label = label->code == kTokNoLabels ? "" : cmpLeafText(label);
    if (ParseNode* columnLabel = cmpChild(node, 15)) out.columnLabel = cmpLeafText(columnLabel);
    ColumnInfo inner;
    if (columnInfo(cmpChild(node, 0), inner) != 0) return -1;
    out.type = inner.type;
    // What the item states itself comes first and the inner expression only fills the gaps: MAX
    // under an item with just a format keeps that format and is still labelled "MAX".
    if (!out.format) out.format = inner.format;
    if (!out.label) out.label = inner.label;
    if (!out.columnLabel) out.columnLabel = inner.columnLabel;
    return 0;
  }
  if (node->code == kTokString) {
    out.type = kTypeCharacter;
    // The width is the byte length of the leaf text, so five bytes give "x(5)".
    out.format = sessCopyCompile(("x(" + std::to_string(std::strlen(cmpLeafText(node))) + ")").c_str());
    return 0;
  }
  if (node->code == kNodeAggregate) return aggregateInfo(node, out);
  if (node->code == kNodeFieldReference) return fieldInfo(node, out);
  if (!isInteriorNode(node)) {
    for (const ConstantType& row : kConstantTypes)
      if (row.token == node->code) {
        out.type = row.type;
        return 0;
      }
  }
  cmpStopNotBuilt("The type of a computed select-list expression");
  return -1;
}

}  // namespace

// Each output pointer may be null when the caller does not want that value, and on failure none of
// them is written. A null label means none was found, while an empty one means the column asked
// for no label.
int cmpExprColumnInfo(ParseNode* expression, int* dataType, const char** label, const char** format,
                      const char** columnLabel) {
  ColumnInfo info;
  if (columnInfo(expression, info) != 0) return -1;
  if (info.type == 0) {
    msgn(kMsgExpressionUntyped);
    return -1;
  }
  if (!info.format) info.format = fmDefaultFormat(info.type);
  if (dataType) *dataType = info.type;
  // The texts may point into the parse tree, a field record or a literal, so the caller is given
  // copies.
  if (label) *label = info.label ? sessCopyCompile(info.label) : nullptr;
  if (format) *format = info.format ? sessCopyCompile(info.format) : nullptr;
  if (columnLabel) *columnLabel = info.columnLabel ? sessCopyCompile(info.columnLabel) : nullptr;
  return 0;
}
