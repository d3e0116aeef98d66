// Name resolution of whole trees: every field reference gets its record,
// every other nonterminal its constant marks; subscripts, the keys of
// foreign fields and the lists of fields statements use.
#include <cstring>
#include <sstream>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sem/sort_spec.h"
#include "devevoza/compiler/sem/name_text.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/text.h"

namespace {

constexpr int16_t kNodeSubSelectRef = 20057;
constexpr int16_t kNodeUnresolved = 20032;
constexpr int16_t kNodeFrameRef = 20066;
constexpr int16_t kNodeFrameRefPhrase = 20020;
constexpr int16_t kNodeSelectItemRef = 20017;
constexpr int16_t kNodeDisplayItemRef = 20018;
constexpr int16_t kNodeCall = 20049;
constexpr int16_t kNodeHandleAttribute = 20507;
constexpr int16_t kNodeMustResolve = 20055;
constexpr int16_t kNodeAssign = 20022;
constexpr int16_t kNodeAssign2 = 20174;
constexpr int16_t kNodeAssign3 = 20175;
constexpr int16_t kTokUnknownValue = '?';
// Marks::take treats a leaf code from here up as not constant. The unknown value lies below this
// bound and is therefore tested separately.
constexpr int kFirstNonConstantCode = 1000;
constexpr int kDefinitionPhraseSlot = 11;
constexpr int kSelectItemSkippedSlot = 13;
constexpr int kFrameKeywordSlot = 7;
constexpr int kFrameNameSlot = 5;
constexpr int kFrameQualifierSlot = 3;
// cmpNoteFieldUse sets this bit on a table entry. resolveReference records field positions just
// for entries that already carry it.
constexpr uint16_t kTableEntryFieldUse = 0x2000;
constexpr int kMsgCompileStopped = 196;
constexpr char kDevevozaType[] = "DEVEVOZA";


// The callers in this file pass kCompileErrorLimit, so one failure raises the count by the whole
// allowance at once.
void addErrors(int count) {
  cmpErrorState().errorCount = static_cast<int16_t>(cmpErrorState().errorCount + count);
}

// Whether a string constant may still be folded: neither translatable nor,
// while code pages are converted, holding a byte above 0x7f.
bool foldableString(const ParseNode* leaf) {
  const SourceToken* token = leafToken(leaf);
  // The translatable mark counts against kTokString alone; a kTokUntranslatable leaf stays
  // foldable even when its attributes carry the flag.
  if (token->attr && (token->attr->flags & kAttrTranslatable) && leaf->code == kTokString) return false;
  if (!cmpSessionSettings().codePageConversion) return true;
  // Null text is read as empty and so counts as foldable. The cast matters where plain char is
  // signed: a byte such as 0xE9 would otherwise be negative and pass the comparison.
  for (const char* at = token->text ? token->text : ""; *at; ++at)
    if (static_cast<unsigned char>(*at) >= 0x80) return false;
  return true;
}

// The constant marks a child leaves on its parent.
struct Marks {
  // Both marks start true and children can only clear them, so a node whose slots are all empty
  // ends up folded.
  bool parameter = true;
  bool folded = true;
  void take(const ParseNode* child) {
    if (!child) return;
    if (isInteriorNode(child)) {
      // A folded child has class 1 without bit 64, yet it is constant too, hence the second test.
      // A child of class 64 keeps parameter and clears folded, so its parent can be 64 but not 1.
      if (!(child->evalClass & kClassParameter) && child->evalClass != kClassFolded) parameter = false;
      if (child->evalClass != kClassFolded) folded = false;
      return;
    }
    if (child->code >= kFirstNonConstantCode || child->code == kTokUnknownValue) {
      parameter = folded = false;
      return;
    }
    // A string that may not be folded is still constant. It clears folded and leaves parameter, so
    // the expression can still be compiled once as a parameter.
    if ((child->code == kTokString || child->code == kTokUntranslatable) && !foldableString(child)) folded = false;
  }
};

// Slot 0 of the reference holds this record behind a ParseNode cast. Code that walks children must
// therefore treat that slot specially and read it through cmpFieldRefRecord, never as a tree node.
FieldRefRecord* newRecord(ParseNode* reference) {
  auto* record = static_cast<FieldRefRecord*>(poolAllocZ(cmpTreePool(), sizeof(FieldRefRecord)));
  // The pool hands out zeroed memory, but a query number of 0 would not mean "none", so -1 is set
  // explicitly.
  record->queryNumber = -1;
  reference->children[kRefRecord] = reinterpret_cast<ParseNode*>(record);
  return record;
}

// The record borrows the variable's name and format text instead of duplicating the characters, so
// the variable entry must live as long as the record.
void fillFromVariable(FieldRefRecord* record, VariableEntry* variable) {
  record->position = variable->position;
  record->keyLength = 2;
  record->entry = variable;
  record->name.text = variable->name;
  record->label = variable->label;
  record->format = variable->format.text;
  record->formatAttr = variable->format.attr;
}

// Resolves one reference in a fixed order: the subscript's own names, then the field or variable,
// then the record, and last the compiled subscript. Returns 0, or -1 on failure; the record is
// already attached to the node by then, so its presence does not prove success.
int resolveReference(ParseNode* node, BufferEntry* first, int mustResolve) {
  ParseNode* reference = node;
  bool frameQualified = false;
  if (node->code != kNodeFieldReference) {
    reference = cmpChild(node, 0);
    frameQualified = true;
    // For the two frame node codes the field reference sits in child 0. A node without one there
    // is left as it is and counts as success.
    if (!reference || reference->code != kNodeFieldReference) return 0;
  }
  // A record marked final survives a second pass over the tree. Without that flag a repeated pass
  // allocates a fresh record and resolves the name again.
  if (FieldRefRecord* old = cmpFieldRefRecord(reference))
    if (old->flags & kFieldRefFinal) return 0;
  // Class 0 makes Marks::take in the parent clear both marks, so an expression that contains a
  // field reference is not marked constant.
  reference->evalClass = 0;
  FieldRefRecord* record = newRecord(reference);
  if (cmpChild(reference, kFrameQualifierSlot) || cmpChild(reference, kFrameNameSlot)) frameQualified = true;
  if (frameQualified) mustResolve = 0;
  ParseNode* subscript = cmpChild(reference, kRefSubscript);
  // Names inside the subscript need their records before cmpCompileSubscript looks at the
  // expression. They must resolve to a buffer or variable even when the outer reference need not,
  // hence the 1.
  if (subscript && isInteriorNode(subscript) && smidnm(subscript, first, 1) != 0) return -1;

  FieldLookup field{};
  // This kind lets a field come back without a buffer but with a nonzero record id, which the
  // tests below distinguish from a name that was not resolved at all.
  const RefTarget target = cmpResolveRecordRef(reference, &field, first, kRefMayLackBuffer, 1);
  // A field of the schema that no buffer in scope holds comes back without
  // a message, for the callers that may do without a buffer; one that must
  // resolve says so here.
  if (!target.found() && mustResolve && field.info.recordId != 0) {
    cmpMarkSource(reference);
    msgn(cmpContext()->sqlMode ? kMsgColumnNoBuffer : kMsgFieldNoBuffer, {cmpLeafText(cmpChild(reference, kRefField))});
  }
  // With mustResolve 0, a schema field that has no buffer in scope passes this test and continues.
  // Record id 0 fails in either case.
  if ((!target.found() && mustResolve) || field.info.recordId == 0) {
    addErrors(kCompileErrorLimit);
    return -1;
  }
  // The sign of the record id tells the kinds apart: positive for a database field, negative for a
  // variable or temp-table field, whose id is its negated position.
  const bool databaseField = field.info.recordId > 0;
  if (databaseField) {
    if (!cmpContext()->sqlMode && !field.info.canRead) {
      cmpMarkSource(reference);
      msgn(kMsgFieldNotAvailable, {cmpQualifiedFieldName(&field).c_str()});
      return -1;
    }
    if (field.info.flags & kFieldInfo38) {
      cmpMarkSource(reference);
      msgn(kMsgFieldFlagged, {cmpLeafText(cmpChild(reference, kRefField))});
      return -1;
    }
    if (cmpGetFieldTypeInfo(record, &field) != 0) return -1;
    int labelLength = 0, columnLabelLength = 0;
    // This call fills info.texts, so it has to come before the four copies below. The two lengths
    // are not used here.
    cmpFieldFullName(&field, &labelLength, &columnLabelLength);
    record->name.text = field.info.texts[0];
    record->label.text = field.info.texts[1];
    record->columnLabel.text = field.info.texts[2];
    record->furtherText = field.info.texts[3];
    // A character column of a SQL statement is sized by its display format.
    if (field.info.table && field.info.table->schema) {
      FieldTexts texts{};
      scFieldAttrs(field.info.recordId, field.info.table->schema->slot, cmpTreePool(), &texts);
      record->format = texts.format;
    }
    if (target.buffer && target.buffer->tableEntry &&
        (static_cast<uint16_t>(target.buffer->tableEntry->flags) & kTableEntryFieldUse))
      cmpNoteFieldUse(target.buffer->tableEntry, record->position);
  }
  // With a buffer, its own id and table go into the record. Without one, the lookup supplies them:
  // a table entry's id, or a variable's scope id.
  if (target.buffer) {
    record->bufferNumber = target.buffer->tableId;
    record->table = target.buffer->table;
  } else {
    record->bufferNumber = field.tableId;
    record->table = field.info.table;
  }
  if (!databaseField) {
    // A temp-table field and an ordinary variable both arrive with variable set; the local flag
    // from cmpMatchLocalField separates them. The temp-table field gets its entry, position and
    // key length, but no name, label or format.
    if (field.variable && (field.localFlags & kLookupLocalField)) {
      record->entry = field.variable;
      record->flags |= kFieldRefWorkRecord;
      record->position = field.info.position;
      record->keyLength = 2;
    } else if (field.variable) {
      fillFromVariable(record, field.variable);
    }
    record->ordinal = record->position;
  }
  record->dataType = field.info.dataType;
  record->fieldNumber = static_cast<int32_t>(field.info.recordId);
  record->decimals = field.info.value12;
  record->definition = field.named;
  if (field.info.dataType == kTypeCharacter && (field.info.flags & kFieldInfoCase)) record->flags |= kFieldRefCaseSensitive;
  // An array named without a subscript must go through here too, to get the subscript record for
  // the whole array. A subscript on a field without extent also comes here and is rejected with a
  // message.
  if (field.info.extent > 0 || subscript)
    if (cmpCompileSubscript(record, subscript, &field) != 0) return -1;
  if (frameQualified) {
    cmpStopNotBuilt("A frame-qualified field reference");
    return -1;
  }
  return 0;
}

bool isAssignment(int16_t code) { return code == kNodeAssign || code == kNodeAssign2 || code == kNodeAssign3; }

int resolveNonterminal(ParseNode* node, BufferEntry* first, int mustResolve) {
  // Clearing the class first means that each early return below leaves the node marked as not
  // constant.
  node->evalClass = 0;
  if ((node->code == kNodeSelectItemRef || node->code == kNodeDisplayItemRef) && cmpChild(node, kDefinitionPhraseSlot)) {
    cmpStopNotBuilt("A definition phrase in a select or display item");
    return -1;
  }
  if (node->code == kNodeCall) {
    const ParseNode* callee = cmpChild(node, 0);
    // The arguments of CAN-FIND are not resolved in this walk, and the call keeps class 0, so the
    // enclosing expression is not constant either.
    if (callee && !isInteriorNode(callee) && cmpSameName(cmpLeafText(callee), "CAN-FIND")) return 0;
  }
  if (node->code == kNodeHandleAttribute) {
    cmpStopNotBuilt("A handle attribute reference");
    return -1;
  }
  Marks marks;
  for (int i = 0; i < node->count; ++i) {
    // This slot is neither resolved nor counted toward the node's constant marks.
    if (node->code == kNodeDisplayItemRef && i == kSelectItemSkippedSlot) continue;
    ParseNode* child = node->children[i];
    if (child && isInteriorNode(child)) {
      if (child->code == kNodeAggregate) {
        if (!cmpContext()->sqlMode && !cmpSqlCompile()) {
          cmpStopNotBuilt("An accumulator reference");
          return -1;
        }
        // Only the aggregate's first child is resolved. The marks are cleared whatever that child
        // holds, so an aggregate over a constant does not make its parent constant.
        if (smidnm(cmpChild(child, 0), first, mustResolve) != 0) return -1;
        marks.parameter = marks.folded = false;
        continue;
      }
      // A kNodeMustResolve node forces the requirement on all its children. Under other nodes
      // child 9 is exempt and the rest inherit the caller's setting.
      const int childMust = node->code == kNodeMustResolve ? 1 : (i == 9 ? 0 : mustResolve);
      if (smidnm(child, first, childMust) != 0) return -1;
      // An array target written without a subscript is a whole-array assignment, and a negative
      // count marks it as such. For an extent of 5 the count changes from 5 to -5.
      if (isAssignment(node->code) && i == 0 && child->code == kNodeFieldReference && !cmpChild(child, kRefSubscript))
        if (FieldRefRecord* target = cmpFieldRefRecord(child); target && target->subscript)
          target->subscript->count = static_cast<int16_t>(-target->subscript->count);
    }
    // The child's class is set by the smidnm call above, so the marks can only be taken after it.
    marks.take(child);
  }
  if (marks.parameter) node->evalClass = kClassParameter;
  // Folded replaces the parameter class instead of being added to it: the byte becomes 1, not 65.
  if (marks.parameter && marks.folded) node->evalClass = kClassFolded;
  return 0;
}

// The integer value of a constant subscript, or false when it is not an
// integer constant.
bool constantSubscript(const ParseNode* expression, long* value) {
  // Descends only while child 0 is the sole filled slot. A node with a further child, such as a
  // binary operation, ends the descent and counts as not constant.
  while (expression && isInteriorNode(expression) && expression->count >= 1 && expression->children[0] &&
         [&] {
           for (int i = 1; i < expression->count; ++i)
             if (expression->children[i]) return false;
           return true;
         }())
    expression = expression->children[0];
  if (!expression || isInteriorNode(expression) || expression->code != kTokInteger) return false;
  *value = std::strtol(cmpLeafText(expression), nullptr, 10);
  return true;
}

// The type of a constant leaf (under one-child wrappers), or 0.
int16_t constantType(const ParseNode* expression) {
  // Unlike constantSubscript, this accepts a wrapper whose single child sits in any slot. Zero or
  // several children give 0, which the caller reads as "type not known here", not as an error.
  while (expression && isInteriorNode(expression) && expression->count >= 1) {
    const ParseNode* only = nullptr;
    int present = 0;
    for (int i = 0; i < expression->count; ++i)
      if (expression->children[i]) {
        only = expression->children[i];
        ++present;
      }
    if (present != 1) return 0;
    expression = only;
  }
  if (!expression || isInteriorNode(expression)) return 0;
  switch (expression->code) {
    case kTokInteger: return kTypeInteger;
    case kTokDecimal: return kTypeDecimal;
    case kTokString:
    case kTokUntranslatable: return kTypeCharacter;
    case kTokDate: return kTypeDate;
    default: return 0;
  }
}

}  // namespace

// Dispatches by node code and recurses through resolveNonterminal. Null and leaves succeed
// unchanged. The two codes skipped next keep whatever class they already had, and the parent's
// marks are taken from that.
int smidnm(ParseNode* tree, BufferEntry* first, int mustResolve) {
  if (!tree || !isInteriorNode(tree)) return 0;
  if (tree->code == kNodeSubSelectRef || tree->code == kNodeUnresolved) return 0;
  if (tree->code == kNodeFieldReference || tree->code == kNodeFrameRef || tree->code == kNodeFrameRefPhrase)
    return resolveReference(tree, first, mustResolve);
  return resolveNonterminal(tree, first, mustResolve);
}

// Turns a written subscript, or its absence, into a start expression and an element count. Only
// constants can be checked at this point; other expressions are stored as they are.
int cmpCompileSubscript(FieldRefRecord* record, ParseNode* subscript, const FieldLookup* field) {
  const int extent = field->info.extent;
  if (extent <= 0) {
    cmpMarkSource(subscript);
    msgn(kMsgSubscriptNoExtent);
    return -1;
  }
  auto* compiled = static_cast<SubscriptRecord*>(sessAllocCompile(sizeof(SubscriptRecord)));
  if (subscript) {
    ParseNode* countNode = cmpChild(subscript, 1);
    long count = 0;
    if (countNode && constantSubscript(countNode, &count)) {
      // With an extent of 5, a constant count of 5 is accepted and 6 is rejected.
      if (count > extent) {
        cmpMarkSource(subscript);
        msgn(kMsgSubscriptRange);
        return -1;
      }
      compiled->count = static_cast<int16_t>(count);
    }
    // An interior subscript node carries the start in child 0 and the count in child 1. A leaf is
    // itself the start expression.
    compiled->expression = isInteriorNode(subscript) ? cmpChild(subscript, 0) : subscript;
  } else {
    // A whole array becomes start 1 with the extent as count, so an extent of 5 gives elements 1
    // through 5.
    compiled->count = static_cast<int16_t>(extent);
    compiled->expression = cmpNewLeaf(kTokInteger, "1", nullptr);
  }
  const int16_t type = constantType(compiled->expression);
  if (type != 0 && type != kTypeInteger) {
    cmpMarkSource(subscript);
    msgn(kMsgSubscriptNotInteger);
    return -1;
  }
  long value = 0;
  // Subscripts count from 1. With an extent of 5, the constants 1 and 5 pass while 0 and 6 are
  // rejected.
  if (constantSubscript(compiled->expression, &value) && (value < 1 || value > extent)) {
    cmpMarkSource(subscript);
    msgn(kMsgSubscriptRange);
    return -1;
  }
  // The subscript is attached only after all checks have passed, so a failed call leaves the
  // record's subscript as it was.
  record->subscript = compiled;
  return 0;
}

int cmpGetFieldTypeInfo(FieldRefRecord* record, const FieldLookup* field) {
  // A field of this system's databases is keyed by its 2-byte position;
  // other database types answer through their own type callback.
  const TableCacheEntry* table = field->info.table;
  // Only the first eight characters are compared, so a longer type name with this beginning is
  // accepted too. A field without a table or schema also takes the 2-byte key.
  if (table && table->schema && std::strncmp(table->schema->typeName, kDevevozaType, sizeof kDevevozaType - 1) != 0) {
    cmpStopNotBuilt("The key of a field of another database type");
    return -1;
  }
  record->keyLength = 2;
  record->position = field->info.position;
  record->ordinal = field->info.position;
  return 0;
}

void cmpFieldFullName(FieldLookup* field, int* labelLength, int* columnLabelLength) {
  FieldTexts texts{};
  // Variables and temp-table fields have ids below 0 and skip this read. Their texts then come
  // from the fallbacks below.
  if (field->info.table && field->info.table->schema && field->info.recordId > 0)
    scFieldAttrs(field->info.recordId, field->info.table->schema->slot, cmpTreePool(), &texts);
  field->info.texts[0] = texts.name ? texts.name : field->info.name;
  // A missing label falls back to the name. A missing column label stays null and is reported with
  // length 0.
  field->info.texts[1] = texts.label ? texts.label : field->info.texts[0];
  field->info.texts[2] = texts.columnLabel;
  field->info.texts[3] = nullptr;
  *labelLength = static_cast<int>(std::strlen(field->info.texts[1]));
  *columnLabelLength = field->info.texts[2] ? static_cast<int>(std::strlen(field->info.texts[2])) : 0;
}

// Appends the key at the current end of the key table and returns its entry. The running byte
// total doubles as the next key's offset.
ForeignKey* cmpInternForeignKey(int length, const uint8_t* bytes) {
  CompileContext* context = cmpContext();
  int32_t& total = context->foreignKeyBytes;
  // Keeping the sum below 32767 ensures that offset and length fit their 16-bit fields.
  if (length + total >= kForeignKeyTableMax) {
    msgn(kMsgForeignKeysFull);
    addErrors(kCompileErrorLimit);
    cmpErrorAtToken(kMsgCompileStopped);
    return nullptr;
  }
  auto* key = static_cast<ForeignKey*>(sessAllocCompile(sizeof(ForeignKey) + static_cast<size_t>(length)));
  key->offset = static_cast<int16_t>(total);
  key->length = static_cast<int16_t>(length);
  std::memcpy(key->bytes, bytes, static_cast<size_t>(length));
  key->next = context->foreignKeys;
  context->foreignKeys = key;
  // Lengths are rounded up to an even number, so offsets advance in even steps: a 3-byte key at
  // offset 10 puts the next one at 14.
  total += (length + 1) & ~1;
  return key;
}

int cmpForeignKeyPosition(int length, const uint8_t* bytes) {
  // The list is searched newest first. In a table that starts at 0 all offsets are even, so the
  // result -1 cannot be mistaken for a negated offset.
  for (const ForeignKey* key = cmpContext()->foreignKeys; key; key = key->next)
    if (key->length == length && std::memcmp(key->bytes, bytes, static_cast<size_t>(length)) == 0) return -key->offset;
  return -1;
}

void cmpNoteFieldUse(TableEntry* entry, int position) {
  // A position already listed needs no further work, because the call that listed it also set the
  // entry's flag.
  if (cmpFieldUsed(entry, position)) return;
  auto* use = static_cast<FieldUse*>(sessAllocCompile(sizeof(FieldUse)));
  use->entry = entry;
  use->position = static_cast<int16_t>(position);
  use->next = cmpContext()->fieldUses;
  cmpContext()->fieldUses = use;
  entry->flags = static_cast<int16_t>(static_cast<uint16_t>(entry->flags) | kTableEntryFieldUse);
}

bool cmpFieldUsed(const TableEntry* entry, int position) {
  // Table entries are compared by address, so two entries for the same table have separate uses.
  for (const FieldUse* use = cmpContext()->fieldUses; use; use = use->next)
    if (use->entry == entry && use->position == position) return true;
  return false;
}

void cmpFieldUseAdd(FieldUseList* list, const FieldRefRecord* field, uint8_t bits) {
  const bool subscripted = field->subscript != nullptr;
  int at = 0;
  // A subscripted field takes two slots, and the second does not hold a field position, so the
  // scan must step over both. With fields 3 (subscripted) and 7 listed, adding 5 moves from index
  // 0 to 2 and stops at 7.
  while (at < list->count && list->entries[at].position < field->position)
    at += (list->entries[at].bits & kFieldUseSubscript) ? 2 : 1;
  // A field already listed just gains the new bits; nothing is moved or inserted.
  if (at < list->count && list->entries[at].position == field->position) {
    list->entries[at].bits |= bits;
    return;
  }
  const int added = subscripted ? 2 : 1;
  // At most two slots are added per call, so one growth step of 10 is enough as long as the count
  // does not exceed the capacity.
  if (list->count + added > list->capacity) {
    constexpr int16_t kGrowth = 10;
    const auto capacity = static_cast<int16_t>(list->capacity + kGrowth);
    auto* grown = static_cast<FieldUseEntry*>(sessAllocCompile(sizeof(FieldUseEntry) * static_cast<size_t>(capacity)));
    for (int i = 0; i < list->count; ++i) grown[i] = list->entries[i];
    list->entries = grown;
    list->capacity = capacity;
  }
  // Entries move from the back toward the front so that none is overwritten before it has been
  // copied.
  for (int i = list->count - 1; i >= at; --i) list->entries[i + added] = list->entries[i];
  FieldUseEntry& entry = list->entries[at];
  entry = FieldUseEntry{};
  entry.foreignKey = field->foreignKey;
  entry.keyLength = field->keyLength;
  entry.position = field->position;
  entry.bits = static_cast<uint8_t>(bits | (subscripted ? kFieldUseSubscript : 0));
  if (subscripted) {
    // The reserved slot's position is the number of entries to skip, not a field position.
    list->entries[at + 1] = FieldUseEntry{};
    list->entries[at + 1].position = 1;
  }
  list->count = static_cast<int16_t>(list->count + added);
}

int cqMarkFieldUse(FieldListNode* chain, const FieldRefRecord* field) {
  // The search does not stop at a match: a table can have a use list under several nodes, and all
  // of them must carry the field.
  for (FieldListNode* node = chain; node; node = node->next)
    for (FieldUseList* list = node->useLists; list; list = list->next) {
      if (list->tableId != field->bufferNumber) continue;
      cmpFieldUseAdd(list, field, kFieldUseNamed);
      list->flags |= kFieldUseListNamed;
    }
  return 0;
}

std::string cmpPrintResolvedTree(const ParseNode* node) {
  if (!node) return "-";
  if (!isInteriorNode(node)) return cmpPrintTree(node);
  std::ostringstream out;
  out << "(" << node->code;
  if (node->evalClass) out << "#" << int{node->evalClass};
  for (int i = 0; i < node->count; ++i) {
    out << " ";
    // Slot 0 holds a record behind a cast, so recursing into it would read the record as a tree
    // node. A whole array of extent 5 could print as {12 t1 p3 b2 [5]}.
    if (node->code == kNodeFieldReference && i == kRefRecord) {
      const FieldRefRecord* record = cmpFieldRefRecord(node);
      if (!record) {
        out << "-";
        continue;
      }
      out << "{" << record->fieldNumber << " t" << record->dataType << " p" << record->position << " b"
          << record->bufferNumber;
      if (record->subscript) out << " [" << record->subscript->count << "]";
      out << "}";
      continue;
    }
    out << cmpPrintResolvedTree(node->children[i]);
  }
  out << ")";
  return out.str();
}
