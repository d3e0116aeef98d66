// Field reference cells: a resolved field or variable becomes the cell the
// evaluator reads the value through, its operator chosen by data type,
// case sensitivity, subscript and the kind of compile; data types that a
// database of this system cannot hold are refused.
#include <cstring>

#include "devevoza/compiler/expr/expr_internal.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/runtime/display_format.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"

namespace {

// Turns a resolved reference into one cell at the top of the code buffer: a header with type and
// opcode, then a data piece holding buffer number, position and data type, then the subscript's
// code for an array element. cgFieldReference is the entry for tree nodes; it finds the record and
// rejects whole arrays, and cmpCheckFieldType then refuses unsuitable types, has the opcode chosen
// and writes the pieces. Positions are kept as buffer offsets, since a pointer into the buffer is
// good only until the next piece is taken.
constexpr int kMsgForeignType = 6929;
constexpr uint8_t kOpField = 34, kOpFieldCase = 130;
constexpr uint8_t kOpSqlField = 117, kOpSqlFieldCase = 129;
constexpr uint8_t kOpElement = 52, kOpElementCase = 131;
constexpr uint8_t kOpVariableFlag = 55, kOpVariableFlag2 = 48;

// The data types of foreign databases, by name.
struct ForeignType {
  int16_t type;
  const char* name;
};
constexpr ForeignType kForeignTypes[] = {{21, "byte"},    {22, "short"},   {24, "float"},
                                         {25, "double"},  {31, "fixchar"}, {32, "bigint"},
                                         {33, "time"},    {34, "timestamp"}, {35, "fixraw"}};

const char* foreignTypeName(int type) {
  for (const ForeignType& foreign : kForeignTypes)
    if (foreign.type == type) return foreign.name;
  return nullptr;
}

// Compares only the leading characters, so any type name that starts with the prefix matches. A
// field without a table or schema, such as a variable, gives false.
bool onDatabaseOfType(const FieldRefRecord* field, const char* prefix) {
  const DbCacheEntry* db = field->table ? field->table->schema : nullptr;
  return db && std::strncmp(db->typeName, prefix, std::strlen(prefix)) == 0;
}

// A foreign data type is refused unless the field lives in a foreign
// database that holds it.
bool foreignTypeRefused(const FieldRefRecord* field) {
  const char* name = foreignTypeName(field->dataType);
  if (!name) return false;
  const DbCacheEntry* db = field->table ? field->table->schema : nullptr;
  // Without a schema the type is refused too: a variable of type 22 gets the message with "short",
  // while the same type in a table of a foreign database passes.
  if (db && !onDatabaseOfType(field, "DEVEVOZA")) return false;
  msgn(kMsgForeignType, {name});
  return true;
}

// The subscript is tested first, so an element keeps its own opcodes even in an SQL compile. A
// case-sensitive character field without a subscript gets 129 in an SQL compile but 130 on ORACLE;
// an integer field gets 34 in both.
uint8_t operatorOf(const FieldRefRecord* field) {
  bool caseSensitive = (field->flags & kFieldRefCaseSensitive) != 0;
  if (field->subscript && field->subscript->code) return caseSensitive ? kOpElementCase : kOpElement;
  bool character = field->dataType == kTypeCharacter;
  if (character && cmpSqlCompile() && !onDatabaseOfType(field, "ORACLE"))
    return caseSensitive ? kOpSqlFieldCase : kOpSqlField;
  return character && caseSensitive ? kOpFieldCase : kOpField;
}

}  // namespace

// The operand is taken zero-filled whatever the zero flag says.
int cmpCheckFieldType(const FieldRefRecord* field, int /*zero*/) {
  if (!field) return -1;
  if (foreignTypeRefused(field)) return -1;
  if (field->dataType == kTypeFrameField) return cmpStopNotBuilt("Frame field references");
  if (field->foreignKey && (cgContextFlags() & (0x0001 | 0x0020)))
    return cmpStopNotBuilt("Field references by foreign description");
  uint8_t opcode = operatorOf(field);
  bool element = opcode == kOpElement || opcode == kOpElementCase;
  bool withWidth = opcode == kOpSqlField || opcode == kOpSqlFieldCase;
  int width = 0;
  // Only a positive field number takes its width from the display format. Other references that
  // use the SQL opcodes keep width 0, so they need no format.
  if (withWidth && field->fieldNumber > 0) {
    if (!field->format) {
      msgt("The display format of field %s cannot be read", {field->name.text ? field->name.text : ""});
      return -1;
    }
    width = fmFormatLength(kTypeCharacter, field->format);
  }
  size_t cell = cgTakeCell(element ? 6 : 4, static_cast<uint8_t>(field->dataType), opcode);
  size_t data = cgCodeTake(withWidth ? 8 : 6);
  cgPutU16(data, field->bufferNumber);
  cgPutU16(data + 2, field->position);
  cgCodeAt(data)[4] = static_cast<uint8_t>(field->dataType);
  if (withWidth) cgPutU16(data + 6, width);
  // The data's length goes in before the subscript is appended, because the subscript has its own
  // length slot at offset 4.
  if (!cgStoreLength(cell + 2, data)) return -1;
  if (!element) return 0;
  size_t subscript = cgCodeTake(static_cast<size_t>(field->subscript->length));
  std::memcpy(cgCodeAt(subscript), field->subscript->code, static_cast<size_t>(field->subscript->length));
  return cgStoreLength(cell + 4, subscript) ? 0 : -1;
}

int cgFieldReference(ParseNode* node) {
  ParseNode* reference = node->code == kNodeFieldReference ? node : cgSkipWrappers(cmpChild(node, 0));
  const FieldRefRecord* field = cmpFieldRefRecord(reference);
  if (!field) return cmpStopNotBuilt("Unresolved field references");
  // A positive count marks a reference to the array as a whole, which has no single value to read.
  if (field->subscript && field->subscript->count > 0) {
    msgn(kMsgExprWholeArray);
    return -1;
  }
  size_t cell = cgCodeTop();
  if (cmpCheckFieldType(field, 0) != 0) return -1;
  if (node->code == kNodeFieldReference) return 0;
  // The flag functions reuse the finished field cell and only rewrite its result type and opcode.
  // The pointer is fetched here, after the last piece is taken. With a four-byte header, offset 8
  // is byte 4 of the data, where the field's data type was put.
  uint8_t* bytes = cgCodeAt(cell);
  bytes[0] = kTypeLogical;
  bytes[1] = node->code == 20066 ? kOpVariableFlag2 : kOpVariableFlag;
  bytes[8] = 1;
  return 0;
}
