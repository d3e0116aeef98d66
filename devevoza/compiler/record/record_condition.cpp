// Record conditions: the parts of a record's restriction combined into its
// condition trees, and the WHERE walk that makes the record's term tree.
#include "devevoza/compiler/record/record_condition.h"

#include <cstring>
#include <string>
#include <vector>

#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/support/text.h"

namespace {

constexpr SqlStateCode kSqlState22005 = 3452549;
constexpr int16_t kJoinLeftOuter = 20547;
constexpr int16_t kJoinOuter = 20550;
// Lock keywords a WHERE slot may hold instead of a condition.
constexpr int16_t kLockKeywords[] = {6090, 6207, 6208, 6209};
// Compile context flag: the record node itself holds the options.
constexpr uint16_t kContextRecordIsOptions = 0x800;

int16_t markerOf(const ParseNode* node) { return static_cast<int16_t>(node->marker); }
bool evaluatedAfterRead(const ParseNode* node) { return (node->evalClass & kClassAfterRead) != 0; }
bool recordClass(const ParseNode* node) {
  return node->evalClass == kClassRecord || node->evalClass == kClassRecordKey;
}

// Whether a comparison operand depends on the record (it is evaluated
// against the record and is no precompiled value).
bool dependsOnRecord(const ParseNode* node) {
  return node && markerOf(node) >= 0 && (node->evalClass & (kClassRecord | kClassRecordKey)) &&
         !evaluatedAfterRead(node);
}

// Follows single-child nonterminal wrappers down to the node that says
// something.
ParseNode* followWrappers(ParseNode* node) {
  while (node && isInteriorNode(node) && node->code >= kDefaultNodeCode && node->count == 1 && node->children[0] &&
         markerOf(node) >= 0 && !evaluatedAfterRead(node))
    node = node->children[0];
  return node;
}

struct OperatorRow {
  int16_t written;
  uint16_t normal;
};
constexpr OperatorRow kNormalOperators[] = {{'<', kOpLt}, {'=', kOpEq}, {'>', kOpGt}};
struct MirrorRow {
  uint16_t op;
  uint16_t mirrored;
};
constexpr MirrorRow kMirrored[] = {{kOpLt, kOpGt}, {kOpGt, kOpLt}, {kOpLe, kOpGe}, {kOpGe, kOpLe}};

void normaliseOperator(ParseNode* leaf) {
  for (const OperatorRow& row : kNormalOperators)
    if (leaf->code == row.written) leaf->code = static_cast<int16_t>(row.normal);
}
uint16_t mirrored(uint16_t op) {
  for (const MirrorRow& row : kMirrored)
    if (row.op == op) return row.mirrored;
  return op;
}

}  // namespace

// Swaps the operands of a comparison and mirrors its operator, so that the
// same test reads from the other side. BEGINS has no mirror: it stays.
void cqSwapComparison(ParseNode* comparison) {
  ParseNode* leaf = comparison->children[1];
  if (static_cast<uint16_t>(leaf->code) == kOpBegins) return;
  std::swap(comparison->children[0], comparison->children[2]);
  normaliseOperator(leaf);
  leaf->code = static_cast<int16_t>(mirrored(static_cast<uint16_t>(leaf->code)));
}

namespace {

bool refersToBuffer(const FieldRefRecord* record, const BufferEntry* buffer) {
  return record && record->table == buffer->table && record->bufferNumber == buffer->tableId;
}

template <class Node>
Node* newTermNode(uint16_t kind) {
  auto* node = static_cast<Node*>(sessAllocCompile(sizeof(Node)));
  node->kind = kind;
  return node;
}

void appendTerm(TermNode** list, TermNode* node) {
  while (*list) list = &(*list)->next;
  *list = node;
}

int refuseKeyValue() {
  msgn(kMsgKeyValueMismatch);
  sqlSetState(kSqlState22005, 0);
  return -1;
}

// Compiles a value the record does not depend on as a key value in the
// expression segment, coerced to the field's type: 0 or -1.
int compileKeyValue(ParseNode* value, WhereTerm* term) {
  auto* cell = static_cast<uint8_t*>(cmpGenExprCode(value, 0, nullptr, kExprToEcode));
  if (!cell) return refuseKeyValue();
  term->valueType = cell[0];
  const bool integerAgainstDecimal = term->dataType == kTypeInteger && term->valueType == kTypeDecimal;
  if (term->valueType != term->dataType && !integerAgainstDecimal) {
    if (cgCoerceCell(cell, term->dataType) != 0) return -1;
    term->valueType = cell[0];
  }
  term->value = rcEcodeHandle(cell);
  return 0;
}

WhereTerm* newTerm(const FieldRefRecord* field, uint16_t op, ParseNode* comparison) {
  auto* term = newTermNode<WhereTerm>(kTermComparison);
  term->field = field;
  term->dataType = field->dataType;
  term->position = field->position;
  term->length = field->keyLength;
  term->caseSensitive = (field->flags & kFieldRefCaseSensitive) != 0;
  term->op = op;
  term->comparison = comparison;
  return term;
}

// The term of one comparison node, or none: 0, or -1 after a message.
int comparisonTerm(ParseNode* node, BufferEntry* buffer, TermNode** list, bool* made) {
  ParseNode* operatorLeaf = node->children[1];
  if (!operatorLeaf || isInteriorNode(operatorLeaf)) return 0;
  normaliseOperator(operatorLeaf);
  auto op = static_cast<uint16_t>(operatorLeaf->code);
  if (op == static_cast<uint16_t>(kTokNotEqual) || op == kTokMatches || op == kTokLike) return 0;
  if (dependsOnRecord(node->children[2])) {
    cqSwapComparison(node);
    op = static_cast<uint16_t>(operatorLeaf->code);
  }
  ParseNode* left = node->children[0];
  ParseNode* right = node->children[2];
  if (!left || !right || dependsOnRecord(right)) return 0;
  // The classification marks the operand under its wrappers; wrappers it
  // left unmarked take that operand's class.
  const ParseNode* classed = left;
  while (isInteriorNode(classed) && classed->evalClass == 0 && classed->count == 1 && classed->children[0])
    classed = classed->children[0];
  if (isInteriorNode(classed) && !recordClass(classed)) return 0;
  ParseNode* operand = followWrappers(left);

  const FieldRefRecord* field = nullptr;
  if (operand->code == kNodeFunctionCall) {
    const ParseNode* name = cmpChild(operand, 0);
    const bool recid = name && (name->code == kTokRecid || name->code == kTokRowid);
    if (!recid || op != kOpEq || markerOf(right) == 0) return 0;
    field = cqRecidPseudoField(buffer, name->code);
  } else if (operand->code == kNodeFieldReference && !evaluatedAfterRead(operand)) {
    const FieldRefRecord* record = cmpFieldRefRecord(operand);
    if (!refersToBuffer(record, buffer) || !cmpFieldInIndexes(buffer->table, record->position, op == kOpContains)) return 0;
    field = record;
  } else {
    return 0;
  }
  if (op == kOpBegins && field->dataType != kTypeCharacter) return refuseKeyValue();

  WhereTerm* term = newTerm(field, op, node);
  if (op == kOpContains) {
    CompileContext* context = cmpContext();
    term->flags |= kTermWordIndex;
    term->containsOrdinal = ++context->containsCount;
    // The expression compiler reads the ordinal, negated, from the leaf.
    leafToken(operatorLeaf)->line = static_cast<int16_t>(-term->containsOrdinal);
    if (field->subscript && field->subscript->count == 0) msgn(kMsgContainsNoElement);
  }
  if (markerOf(right) < 0) {
    term->keyOrdinal = static_cast<int16_t>(-markerOf(right));
    term->valueType = right->dataType;
  } else if (compileKeyValue(right, term) != 0) {
    return -1;
  }
  appendTerm(list, term);
  *made = true;
  return 0;
}

// A logical field of the record used as a condition: field = yes.
int logicalFieldTerm(ParseNode* node, BufferEntry* buffer, TermNode** list, bool* made) {
  const FieldRefRecord* record = cmpFieldRefRecord(node);
  if (!refersToBuffer(record, buffer) || !cmpFieldInIndexes(buffer->table, record->position, false)) return 0;
  WhereTerm* term = newTerm(record, kOpEq, nullptr);
  if (compileKeyValue(cmpNewLeaf(kLeafYes, "yes", nullptr), term) != 0) return -1;
  appendTerm(list, term);
  *made = true;
  return 0;
}

// One condition of n parts: the part itself, or an AND list of the parts.
ParseNode* combineParts(const std::vector<ParseNode*>& parts) {
  if (parts.empty()) return nullptr;
  if (parts.size() == 1) return parts[0];
  ParseNode* list = cmpNewNode(static_cast<int16_t>(2 * parts.size() - 1), kNodeAndLevel);
  for (size_t i = 0; i < parts.size(); ++i) {
    list->children[2 * i] = parts[i];
    if (i + 1 < parts.size()) list->children[2 * i + 1] = cmpNewLeaf(kLeafAnd, "and", nullptr);
  }
  return list;
}

// A slot's condition: the node itself when it is a nonterminal above
// 20000, else its first child.
ParseNode* slotCondition(ParseNode* slot) {
  if (!slot) return nullptr;
  return slot->code > 20000 ? slot : cmpChild(slot, 0);
}

// A WHERE slot that only names a lock: the keyword, else null.
ParseNode* lockKeywordOf(ParseNode* slot) {
  ParseNode* node = slot;
  while (node && isInteriorNode(node) && node->count == 1 && node->code != kNodeKeywordPhrase) node = node->children[0];
  if (!node || node->code != kNodeKeywordPhrase) return nullptr;
  ParseNode* keyword = cmpChild(node, 1);
  for (int16_t code : kLockKeywords)
    if (keyword && keyword->code == code) return keyword;
  return nullptr;
}

ParseNode* nameLeaf(const char* text) { return cmpNewLeaf(kTokWord, text, nullptr); }

// Names resolved, the condition classified and typed, and the parts free of
// the record parked as precompiled values: 0 or -1.
int checkCondition(ParseNode* condition, BufferEntry* buffer, ExprParams* keys) {
  if (!condition) return 0;
  // A record's condition may name any record in scope (an OF join compares
  // the two records' fields; a WHERE of an inner record reads the outer
  // one; an SQL join places a comparison of two tables on one of them): its
  // names resolve through the buffers in scope, not against the record's
  // buffer alone.
  if (smidnm(condition, nullptr, 1) != 0) return -1;
  if (cmpCompileExpression(condition, buffer, keys, nullptr, kExprClassify) < 0) return -1;
  return cmpParkFreeTerms(condition, keys, nullptr);
}

}  // namespace

FieldRefRecord* cqRecidPseudoField(BufferEntry* buffer, int token) {
  auto* field = static_cast<FieldRefRecord*>(sessAllocCompile(sizeof(FieldRefRecord)));
  field->dataType = token == kTokRowid ? kTypeRowid : kTypeRecid;
  field->position = 0;
  field->flags = kFieldRefRecidSide;
  field->table = buffer->table;
  field->bufferNumber = buffer->tableId;
  field->queryNumber = -1;
  return field;
}

int cqWhereWalk(ParseNode** condition, BufferEntry* buffer, TermGroup* parent, int insideOr) {
  ParseNode* node = followWrappers(*condition);
  TermNode** list = parent ? &parent->first : &buffer->termTree;
  bool made = false;
  if (node && isInteriorNode(node) && markerOf(node) >= 0) {
    const bool orLevel = node->code == kNodeOrLevel || node->code == kNodeSearchCondition;
    if (orLevel || node->code == kNodeAndLevel) {
      auto* group = newTermNode<TermGroup>(orLevel ? kTermOr : kTermAnd);
      appendTerm(list, group);
      const int16_t separator = orLevel ? kLeafOr : kLeafAnd;
      for (int i = 0; i < node->count; ++i) {
        ParseNode*& child = node->children[i];
        if (!child || child->code == separator) continue;
        if (cqWhereWalk(&child, buffer, group, orLevel ? 1 : 0) != 0) return -1;
      }
      return 0;
    }
    if (node->code == kNodeComparison && node->count == 3) {
      if (comparisonTerm(node, buffer, list, &made) != 0) return -1;
    } else if (node->code == kNodeFieldReference) {
      if (logicalFieldTerm(node, buffer, list, &made) != 0) return -1;
    }
  }
  // An OR with a branch no index serves cannot be bracketed.
  if (insideOr && !made) {
    auto* unusable = newTermNode<WhereTerm>(kTermComparison);
    unusable->flags = kTermUnusable;
    unusable->cost = kCostScan;
    appendTerm(list, unusable);
  }
  return 0;
}

int cqKeyConstantCondition(BufferEntry* buffer, ParseNode* value, ParseNode** comparison) {
  TableCacheEntry* table = buffer->table;
  if (!table || !table->primary || !table->indexes) {
    msgn(kMsgKeyNoPrimary);
    return -1;
  }
  const IndexCacheEntry* primary = table->primary;
  int components = 0;
  while (primary->components && !(primary->components[components].flags & 0x1)) ++components;
  if (components == 0) {
    msgn(kMsgKeyNoComponents);
    return -1;
  }
  const int position = cmpIndexComponentField(table, primary, components - 1);
  const char* fieldName = scFieldNameByPos(table, position);
  if (!fieldName || !*fieldName) {
    // A temp-table's field names are the definition's, not the schema's.
    cmpStopNotBuilt("The key constant of a temp-table record");
    return -1;
  }
  ParseNode* reference = cmpNewNode(7, kNodeFieldReference);
  reference->children[kRefField] = nameLeaf(fieldName);
  reference->children[kRefTable] = nameLeaf(buffer->name);
  if (const char* db = cmpBufferDbName(buffer); db && *db) reference->children[kRefDatabase] = nameLeaf(db);
  ParseNode* wrapped = cmpNewNode(1, kNodeValueWrapper);
  wrapped->children[0] = value;
  *comparison = cmpNewNode(3, kNodeComparison);
  (*comparison)->children[0] = reference;
  (*comparison)->children[1] = cmpNewLeaf(static_cast<int16_t>(kOpKeyEq), "=", nullptr);
  (*comparison)->children[2] = wrapped;
  return 0;
}

ParseNode* cqJoinEquality(ParseNode* fieldA, ParseNode* fieldB, int usingEquality) {
  if (usingEquality) {
    // The right-hand side of a USING equality is the frame field that
    // holds the same field.
    cmpStopNotBuilt("Frame fields of a USING phrase");
    return nullptr;
  }
  ParseNode* comparison = cmpNewNode(3, kNodeComparison);
  comparison->children[0] = cmpCopyTree(fieldB, cmpTreePool(), kCopyKeepResolved);
  comparison->children[1] = cmpNewLeaf(static_cast<int16_t>(kOpEq), "=", nullptr);
  comparison->children[2] = cmpCopyTree(fieldA, cmpTreePool(), kCopyKeepResolved);
  cqRecidJoinTerm(comparison);
  return comparison;
}

void cqRecidJoinTerm(ParseNode* comparison) {
  for (int side : {0, 2}) {
    ParseNode* reference = comparison->children[side];
    const FieldRefRecord* record = cmpFieldRefRecord(reference);
    if (!record || !(record->flags & kFieldRefRecidSide)) continue;
    ParseNode* names = cmpNewNode(2, kDefaultNodeCode);
    names->children[0] = cmpChild(reference, kRefTable);
    names->children[1] = cmpChild(reference, kRefDatabase);
    ParseNode* recid = cmpNewNode(2, kNodeFunctionCall);
    recid->children[0] = cmpNewLeaf(kTokRecid, "RECID", nullptr);
    recid->children[1] = names;
    comparison->children[side] = recid;
  }
}

int cqUsingCondition(ParseNode* usingList, BufferEntry* buffer, ParseNode** equalities, int* count) {
  *count = 0;
  std::vector<ParseNode*> references;
  for (int i = 0; usingList && i < usingList->count; ++i) {
    ParseNode* reference = followWrappers(usingList->children[i]);
    if (reference && reference->code == kNodeFieldReference) references.push_back(reference);
  }
  // The equalities fill a 16-slot array: a longer list is refused.
  if (references.size() > static_cast<size_t>(kJoinEqualities)) {
    msgn(kMsgUsingTooMany, {kJoinEqualities});
    return -1;
  }
  for (ParseNode* reference : references) {
    const FieldRefRecord* record = cmpFieldRefRecord(reference);
    if (!record) {
      cmpStopNotBuilt("Name resolution of a USING phrase");
      return -1;
    }
    if (!refersToBuffer(record, buffer)) {
      msgn(kMsgUsingOtherBuffer);
      return -1;
    }
    ParseNode* equality = cqJoinEquality(reference, reference, 1);
    if (!equality) return -1;
    equalities[(*count)++] = equality;
  }
  return 0;
}

int cqCombineConditions(ParseNode* record, BufferEntry* buffer, ParseNode** mainCondition,
                        ParseNode** secondCondition, ParseNode** lockKeyword) {
  CompileContext* context = cmpContext();
  *mainCondition = *secondCondition = nullptr;
  ParseNode* options = (context->flagWord & kContextRecordIsOptions) ? record : cmpChild(record, kRecordOptions);

  ParseNode* keyConstant = nullptr;
  if (ParseNode* value = cmpChild(record, kRecordKeyConstant))
    if (cqKeyConstantCondition(buffer, value, &keyConstant) != 0) return kConditionFailed;
  ParseNode* on = slotCondition(cmpChild(options, kOptionOn));
  ParseNode* where = nullptr;
  if (ParseNode* slot = cmpChild(options, kOptionWhere)) {
    if (ParseNode* lock = lockKeywordOf(slot)) *lockKeyword = lock;
    else where = slotCondition(slot);
  }
  ParseNode* ofEqualities[kJoinEqualities] = {};
  int ofCount = 0;
  if (ParseNode* of = cmpChild(options, kOptionOf))
    if (cqOfJoin(of, buffer, ofEqualities, &ofCount) != 0) return kConditionFailed;
  ParseNode* usingEqualities[kJoinEqualities] = {};
  int usingCount = 0;
  if (ParseNode* list = cmpChild(options, kOptionUsing))
    if (cqUsingCondition(list, buffer, usingEqualities, &usingCount) != 0) return kConditionFailed;

  const ParseNode* join = cmpChild(options, kOptionJoin);
  const bool outerJoin = context->sqlMode != 0 && join && join->code >= kJoinLeftOuter && join->code <= kJoinOuter;
  if (outerJoin && !on && ofCount == 0) {
    msgn(kMsgOuterJoinNoOn);
    return kConditionFailed;
  }
  // Parts in their order: key constant, USING, OF, WHERE, ON.
  std::vector<ParseNode*> main;
  std::vector<ParseNode*> second;
  std::vector<ParseNode*>& keyAndWhere = outerJoin ? second : main;
  if (keyConstant) keyAndWhere.push_back(keyConstant);
  keyAndWhere.insert(keyAndWhere.end(), usingEqualities, usingEqualities + usingCount);
  main.insert(main.end(), ofEqualities, ofEqualities + ofCount);
  if (where) keyAndWhere.push_back(where);
  if (on) main.push_back(on);
  *mainCondition = combineParts(main);
  *secondCondition = combineParts(second);
  return 0;
}

int cmpRecordCondition(ParseNode* record, BufferEntry* buffer, ExprParams* keys, ParseNode** mainCondition,
                       ParseNode** secondCondition, ParseNode** lockKeyword) {
  if (cqCombineConditions(record, buffer, mainCondition, secondCondition, lockKeyword) != 0) return kConditionFailed;
  if (!*mainCondition) return 0;
  if (checkCondition(*mainCondition, buffer, keys) != 0 || checkCondition(*secondCondition, buffer, keys) != 0)
    return kConditionCheckFailed;
  return cqWalkRecordCondition(mainCondition, buffer);
}

int cqWalkRecordCondition(ParseNode** condition, BufferEntry* buffer) {
  CompileContext* context = cmpContext();
  const int16_t saved = context->containsCount;
  context->containsCount = 0;
  int result = 0;
  const ParseNode* node = *condition;
  if (node && recordClass(node) && cqWhereWalk(condition, buffer, nullptr, 0) != 0) result = kConditionCheckFailed;
  if (result == 0 && context->containsCount > kContainsTerms) {
    msgn(kMsgContainsTerms);
    result = kConditionCheckFailed;
  }
  context->containsCount = saved;
  return result;
}

// ---- OF joins -------------------------------------------------------------------------

namespace {

// The SQL mode's mode word: field read permissions are not checked.
constexpr uint8_t kSqlModeWord = 1;
constexpr uint16_t kFieldReadable = 0x1;

// A field an OF join compares: of a database table's cached field list,
// or of the procedure's own definition of a temp-table or work-table.
struct JoinField {
  const char* name = nullptr;
  int16_t dataType = 0;
  int16_t extent = 0;
  int16_t position = 0;
  bool readable = false;
};

// A field of a table's cached field list, by name or by position.
bool cachedField(const TableCacheEntry* table, const char* name, int position, JoinField* out) {
  const TableFieldList* list = table ? table->fieldList : nullptr;
  if (!list || !list->entries) return false;
  for (const FieldCacheEntry* field = list->entries; field->dataType != 0; ++field) {
    const char* fieldName = field->texts ? field->texts->name : nullptr;
    if (name ? !fieldName || utStrCmpNoCaseTrim(fieldName, name) != 0 : field->position != position) continue;
    *out = {fieldName, field->dataType, field->extent, field->position, (field->flags & kFieldReadable) != 0};
    return true;
  }
  return false;
}

// A field of the buffer's record, by name or by position: a temp-table or
// work-table buffer reads the fields its definition compiled.
bool localTableBuffer(const BufferEntry* buffer) {
  return buffer->table && (buffer->table->flags & (kTableWork | kTableTemp));
}

bool joinField(const BufferEntry* buffer, const char* name, int position, JoinField* out) {
  if (!localTableBuffer(buffer)) return cachedField(buffer->table, name, position, out);
  const int16_t tableId = buffer->namedEntry ? buffer->namedEntry->tableId : buffer->tempTableId;
  for (const VariableEntry* field = cmpBlockContext()->variables; field; field = field->next) {
    if (!(field->flags & kVarTableField) || field->scopeId != tableId) continue;
    if (name ? utStrCmpNoCaseTrim(field->name, name) != 0 : field->position != position) continue;
    *out = {field->name, field->dataType, field->extent, field->position, true};
    return true;
  }
  return false;
}

// A resolved reference to a field of the buffer's record (none: its RECID).
ParseNode* bufferFieldRef(const BufferEntry* buffer, const JoinField* field, bool recidSide) {
  auto* record = static_cast<FieldRefRecord*>(sessAllocCompile(sizeof(FieldRefRecord)));
  record->dataType = field ? field->dataType : static_cast<int16_t>(kTypeRecid);
  record->position = field ? field->position : 0;
  record->table = buffer->table;
  record->bufferNumber = buffer->tableId;
  record->queryNumber = -1;
  if (recidSide) record->flags |= kFieldRefRecidSide;
  ParseNode* node = cmpNewNode(7, kNodeFieldReference);
  node->children[kRefRecord] = reinterpret_cast<ParseNode*>(record);
  node->children[kRefField] = nameLeaf(field && field->name ? field->name : "");
  node->children[kRefTable] = nameLeaf(buffer->name ? buffer->name : "");
  if (const char* db = buffer->table ? cmpBufferDbName(buffer) : nullptr; db && *db)
    node->children[kRefDatabase] = nameLeaf(db);
  node->evalClass = kClassRecord;
  return node;
}

struct OfMatch {
  int count = 0;
  int fields[kJoinEqualities] = {};  // this record's field positions, by component
  ParseNode* equalities[kJoinEqualities] = {};
};

// Matches one unique index of the index buffer's table against fields of
// the other buffer's table; false when some component has no usable field
// there.
bool matchUniqueIndex(const IndexCacheEntry* index, const BufferEntry* indexSide, const BufferEntry* otherSide,
                      const BufferEntry* record, OfMatch* match) {
  const bool sqlMode = cmpContext()->sqlMode == kSqlModeWord;
  *match = OfMatch{};
  for (int i = 0; i < kJoinEqualities && index->components && !(index->components[i].flags & 0x1); ++i) {
    const int position = cmpIndexComponentField(indexSide->table, index, i);
    JoinField own, other;
    if (!joinField(indexSide, nullptr, position, &own) || !own.name ||
        !joinField(otherSide, own.name, 0, &other))
      return false;
    if (other.extent > 0 || other.dataType != own.dataType) return false;
    if (!sqlMode && !other.readable) return false;
    ParseNode* indexRef = bufferFieldRef(indexSide, &own, false);
    ParseNode* otherRef = bufferFieldRef(otherSide, &other, false);
    const bool recordIsIndexSide = indexSide == record;
    // The record's own field stands on the left.
    match->equalities[i] = recordIsIndexSide ? cqJoinEquality(otherRef, indexRef, 0) : cqJoinEquality(indexRef, otherRef, 0);
    match->fields[i] = recordIsIndexSide ? own.position : other.position;
    match->count = i + 1;
  }
  return match->count > 0;
}

bool sameFields(const OfMatch& a, const OfMatch& b) {
  if (a.count != b.count) return false;
  for (int i = 0; i < a.count; ++i) {
    bool found = false;
    for (int j = 0; j < b.count && !found; ++j) found = a.fields[i] == b.fields[j];
    if (!found) return false;
  }
  return true;
}

bool joinable(const IndexCacheEntry* index) {
  if (!(index->flags & kIndexUnique) || (index->flags & kIndexWord) || !index->components ||
      (index->components[0].flags & 0x1))
    return false;
  return !cmpSessionSettings().noInactiveIndexes || (index->flags & kIndexActive);
}

// The "-recid" join: a field of one table named after the other table
// followed by "-recid" holds the other record's RECID.
int recidJoin(BufferEntry* buffer, BufferEntry* other, ParseNode** equalities, int* count) {
  struct Side {
    BufferEntry* holder;
    BufferEntry* named;
  };
  for (Side side : {Side{buffer, other}, Side{other, buffer}}) {
    const std::string name = std::string(side.named->table->name ? side.named->table->name : "") + "-recid";
    // Only database tables hold such fields.
    JoinField field;
    if (localTableBuffer(side.holder) || !cachedField(side.holder->table, name.c_str(), 0, &field)) continue;
    if (cmpContext()->sqlMode != kSqlModeWord && !field.readable) {
      msgn(kMsgOfNotReadable, {name.c_str()});
      return -1;
    }
    ParseNode* holderRef = bufferFieldRef(side.holder, &field, false);
    ParseNode* recidRef = bufferFieldRef(side.named, nullptr, true);
    equalities[0] = side.holder == buffer ? cqJoinEquality(recidRef, holderRef, 0) : cqJoinEquality(holderRef, recidRef, 0);
    *count = 1;
    return 0;
  }
  msgn(kMsgOfNoRelation, {buffer->name ? buffer->name : "", other->name ? other->name : ""});
  return -1;
}

}  // namespace

int cqOfJoinBuffers(BufferEntry* buffer, BufferEntry* other, ParseNode** equalities, int* count) {
  *count = 0;
  // The join pairs fields of the two tables by name: both field lists are
  // read from the schema cache, which loads them on first use.
  for (BufferEntry* side : {buffer, other})
    if (cmpLoadTableFields(side->table) != 0) return -1;
  OfMatch first;
  bool matched = false;
  struct Pass {
    BufferEntry* indexSide;
    BufferEntry* otherSide;
  };
  for (Pass pass : {Pass{other, buffer}, Pass{buffer, other}}) {
    const TableCacheEntry* table = pass.indexSide->table;
    if (!table || !table->indexes) continue;
    for (const IndexCacheEntry* index = table->indexes; index->number != -1; ++index) {
      if (!joinable(index)) continue;
      OfMatch match;
      if (!matchUniqueIndex(index, pass.indexSide, pass.otherSide, buffer, &match)) continue;
      if (!matched) {
        first = match;
        matched = true;
      } else if (!sameFields(first, match)) {
        msgn(kMsgOfAmbiguous, {buffer->name ? buffer->name : "", other->name ? other->name : ""});
        cmpErrorState().errorCount = static_cast<int16_t>(cmpErrorState().errorCount + 10);
        return -1;
      }
    }
  }
  if (!matched) return recidJoin(buffer, other, equalities, count);
  for (int i = 0; i < first.count; ++i) equalities[i] = first.equalities[i];
  *count = first.count;
  return 0;
}

int cqOfJoin(ParseNode* ofReference, BufferEntry* buffer, ParseNode** equalities, int* count) {
  *count = 0;
  BufferEntry* other = cmpFindRecordBuffer(nullptr, ofReference, kFindLookup);
  if (!other) return -1;
  return cqOfJoinBuffers(buffer, other, equalities, count);
}
