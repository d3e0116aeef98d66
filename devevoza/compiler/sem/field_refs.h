// Names written where a value is expected: the resolution of a field
// reference to one field of one buffer or to a variable, the field-reference
// record every later compiler reads from the node, the constant marks of
// expression trees, subscripts, foreign field keys and the field-use lists.
#pragma once

#include <cstdint>
#include <string>

#include "devevoza/compiler/front/parse_tree.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/schema/field_desc.h"

// Messages.
inline constexpr int kMsgFieldAmbiguous = 72;
inline constexpr int kMsgFrameFieldQualified = 88;
inline constexpr int kMsgTableUnknown = 200;
inline constexpr int kMsgFieldUnknown = 201;
inline constexpr int kMsgFrameFieldMissing = 204;
inline constexpr int kMsgFrameVariableMissing = 221;
inline constexpr int kMsgFieldNoBuffer = 232;
inline constexpr int kMsgFieldNotAvailable = 233;
inline constexpr int kMsgSubscriptNoExtent = 366;
inline constexpr int kMsgSubscriptRange = 367;
inline constexpr int kMsgSubscriptNotInteger = 368;
inline constexpr int kMsgTableDiffers = 440;
inline constexpr int kMsgFieldNotInTable = 442;
inline constexpr int kMsgColumnNoBuffer = 1027;
inline constexpr int kMsgFieldAmbiguousDb = 1762;
inline constexpr int kMsgFieldFlagged = 1900;
inline constexpr int kMsgFieldSameBuffer = 3509;
inline constexpr int kMsgWholeArrayAttribute = 3531;
inline constexpr int kMsgForeignKeysFull = 9010;

// Slots of a field-reference node (20025): 0 the resolved record, 1 the
// field-name leaf, 2 the table or buffer leaf, 4 the subscript, 6 the
// database leaf.
inline constexpr int kRefRecord = 0, kRefField = 1, kRefTable = 2, kRefSubscript = 4, kRefDatabase = 6;

// Kinds of cmpResolveRecordRef.
inline constexpr int kRefMayLackBuffer = 0;   // the caller makes the default buffer
inline constexpr int kRefNeedsBuffer = 1;     // a buffer in scope must hold the field
inline constexpr int kRefNoTableEntry = 2;    // like 0, no TableEntry registered

// Constant marks (the node's class byte).
inline constexpr uint8_t kClassParameter = 64;  // constant: compiled once as a parameter
inline constexpr uint8_t kClassFolded = 1;      // constant and foldable at compile time

// Field-reference record flags.
inline constexpr uint16_t kFieldRefWorkRecord = 0x1;
inline constexpr uint16_t kFieldRefCaseSensitive = 0x4;
inline constexpr uint16_t kFieldRefFinal = 0x8;

// The data type of a reference to a frame field.
inline constexpr int16_t kTypeFrameField = 104;

// SQLSTATEs of unknown names (base-36 digits, as the session stores them).
inline constexpr int32_t kSqlStateS0022 = 47029322;  // column not found
inline constexpr int32_t kSqlStateS0002 = 47029250;  // table not found

// Local-field flag of a FieldLookup: the field is a temp-table field.
inline constexpr uint8_t kLookupLocalField = 0x1;

// A field's description as a resolution leaves it: the schema cache's
// FieldInfo and what the resolution adds.
struct FieldLookup {
  FieldInfo info;
  int32_t tempTableId;      // -1 when none
  int16_t tableId;          // the buffer's TableEntry id
  NamedEntry* named;
  VariableEntry* variable;  // a variable or temp-table field
  uint8_t localFlags;       // kLookupLocalField
};

// What a field reference names: a buffer (with the field in the lookup),
// a variable, or neither: a failure, or (kinds 0 and 2) a field resolved
// without a buffer in scope, when the lookup's record id is not 0.
struct RefTarget {
  BufferEntry* buffer = nullptr;
  VariableEntry* variable = nullptr;
  bool found() const { return buffer || variable; }
};

// A subscript (compile arena): the expression the code generator compiles
// (the integer constant 1 for a whole array), its code once compiled, and
// the element count.
struct SubscriptRecord {
  void* code;
  int16_t length;
  int16_t count;  // 0 one element, the extent for the whole array, or a range's count
  ParseNode* expression;
};

// The record of one resolved field reference, in slot 0 of its node
// (statement tree pool, zero-filled).
struct FieldRefRecord {
  int16_t dataType;       // kTypeFrameField for a frame field
  int16_t ordinal;
  int32_t fieldNumber;    // above 0 a database field, below 0 a variable
  int16_t bufferNumber;
  int16_t decimals;
  void* frameField;
  SubscriptRecord* subscript;
  void* entry;            // VariableEntry, or the work record's entry (flag 1)
  int16_t viewKind;
  uint16_t flags;         // kFieldRef*
  NamedEntry* definition;
  const uint8_t* foreignKey;
  int16_t keyLength;      // 2 for variables
  int16_t position;       // field position, negated key offset, or variable number
  int16_t queryNumber;    // -1, or the buffer's query number
  TableCacheEntry* table;
  AttrText name;
  AttrText label;
  AttrText columnLabel;
  TokenAttr formatAttr;
  TokenAttr helpAttr;
  const char* format;
  const char* furtherText;
  int16_t deferred;
  int16_t columnNumber;
};

// The record of a resolved field-reference node, or null.
inline FieldRefRecord* cmpFieldRefRecord(const ParseNode* reference) {
  if (!reference || reference->code != kNodeFieldReference || reference->count <= kRefRecord) return nullptr;
  return reinterpret_cast<FieldRefRecord*>(reference->children[kRefRecord]);
}

// ---- Resolution --------------------------------------------------------------------

// The field or variable a field-reference node names. `context` is the
// buffer to search first; `report` 1 gives the messages.
RefTarget cmpResolveRecordRef(ParseNode* reference, FieldLookup* field, BufferEntry* context, int kind,
                              int report);
// SQL mode: resolution against the statement's FROM lists: 0 (out buffer
// null when not resolved), -1 after an ambiguity message.
int cqPresetTable(ParseNode* reference, FieldLookup* field, BufferEntry** buffer, BufferEntry* context);
// 0 when a variable of that name exists in the current block context.
int cmpFindLocalTableField(const char* name, FieldLookup* field, VariableEntry** variable);
// 1 when the temp-table has a field of that name (or, with the flag, one
// the name abbreviates), else 2.
int cmpMatchLocalField(const char* name, int tempTableId, FieldLookup* field, int allowAbbreviation);

// ---- Trees -------------------------------------------------------------------------

// Resolves every field reference of the tree and marks its constant
// subtrees: 0, or -1 after a message.
int smidnm(ParseNode* tree, BufferEntry* first, int mustResolve);
// The subscript of a resolved field: 0, or -1 after a message.
int cmpCompileSubscript(FieldRefRecord* record, ParseNode* subscript, const FieldLookup* field);
// The key the field's database type gives for it: 0, or -1.
int cmpGetFieldTypeInfo(FieldRefRecord* record, const FieldLookup* field);
// The field's name, label, column label and further text copied into the
// lookup's texts (name, label, column label, further); the label and
// column-label lengths out.
void cmpFieldFullName(FieldLookup* field, int* labelLength, int* columnLabelLength);
// The name messages give a field: table.field.
std::string cmpQualifiedFieldName(const FieldLookup* field);

// ---- Condition levels ----------------------------------------------------------------

inline constexpr int16_t kNodeOrLevel = 20042;
inline constexpr int16_t kNodeAndLevel = 20043;
// Splices the children of the child at `position` (looked at below one-child
// wrappers) into the parent when the child is a level of the parent's own
// AND or OR code: 1 when it did, else 0.
int cmpFlattenLevel(ParseNode* level, int position);

// ---- Foreign keys and field use ----------------------------------------------------

struct ForeignKey {
  ForeignKey* next;
  int16_t offset;
  int16_t length;
  uint8_t bytes[1];  // `length` bytes
};
inline constexpr int kForeignKeyTableMax = 32767;
// The interned key (existing or new), or null after message 9010.
ForeignKey* cmpInternForeignKey(int length, const uint8_t* bytes);
// The negated offset of an interned key, or -1 when it is not interned.
int cmpForeignKeyPosition(int length, const uint8_t* bytes);
// One field position statements use, per table entry.
struct FieldUse {
  FieldUse* next;
  const TableEntry* entry;
  int16_t position;
};
// Notes that statements use the field position of the table entry's table.
void cmpNoteFieldUse(TableEntry* entry, int position);
// Whether the table entry's field-use list holds the position.
bool cmpFieldUsed(const TableEntry* entry, int position);

// A field-use list: the fields one buffer's records must carry, in
// position order; a subscripted field's entry is followed by an entry
// reserved for it.
inline constexpr uint8_t kFieldUseSubscript = 0x1;  // the next entry is reserved for the field
inline constexpr uint8_t kFieldUseCompiled = 0x2;   // used by the compiled code
inline constexpr uint8_t kFieldUseNamed = 0x4;      // named by FIELDS, kept by EXCEPT, or used by SQL
inline constexpr uint8_t kFieldUseListNamed = 0x1;  // FieldUseList::flags: fields were named
struct FieldUseEntry {
  const uint8_t* foreignKey;
  int16_t keyLength;
  int16_t position;  // in a reserved entry: the entries to skip
  uint8_t bits;      // kFieldUse*
};
struct FieldUseList {
  FieldUseList* next;
  void* loopAction;
  void* companionAction;
  TableCacheEntry* table;
  int16_t tableId;
  FieldUseEntry* entries;
  int16_t count;
  int16_t capacity;  // grows by 10
  uint8_t flags;     // kFieldUseListNamed
};
// Adds the field to the list, or its bits to the field's entry.
void cmpFieldUseAdd(FieldUseList* list, const FieldRefRecord* field, uint8_t bits);
struct FieldListNode;
// The field is used by an SQL statement: every field-use list of the
// chain's nodes for the reference's table gets it (bit 4) and is marked as
// naming its fields. 0.
int cqMarkFieldUse(FieldListNode* chain, const FieldRefRecord* field);

// ---- Test view ---------------------------------------------------------------------

// The tree as cmpPrintTree writes it, with each resolved field reference
// shown as {field-number type position buffer subscript-count}.
std::string cmpPrintResolvedTree(const ParseNode* node);
