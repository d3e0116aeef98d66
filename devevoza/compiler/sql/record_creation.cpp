// Record creation and generated assignments of the SQL table statements,
// the buffer actions of a block's chain, and the conditions a
// procedure-handle table accepts.
#include "devevoza/compiler/sql/record_creation.h"

#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/sql/buffer_statements.h"
#include "devevoza/compiler/sql/predicates.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/record/assignments.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sem/name_text.h"
#include "devevoza/compiler/sql/work_table.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"

namespace {

// Turns SQL record creation and generated assignments into actions on the current block's chain,
// and decides which conditions a procedure-handle table accepts. Creation finds the buffer,
// applies its refusals, marks the enclosing block and scope, then appends the create action.
// Assignments are built as small parse trees, have their names resolved, and go to the ordinary
// assignment emitter. The block context supplies the chain and the scope these steps share, so it
// has to be in place before they run.
constexpr uint8_t kAttrRefusesCreate = 0x03;
constexpr int16_t kTableEntryCreates = 0x0004;
constexpr int16_t kTokProcHandle = 6470;
constexpr int16_t kTokCursor = 6313;
constexpr int16_t kNodeAndLevelCode = 20043;
constexpr int kRefSlotsField = 2, kRefSlotsTable = 3, kRefSlotsDatabase = 7;

// The id is stored unsigned, so a negative table id is kept only as its bit pattern; rcwAddRef
// casts the operand back to int16_t before it compares.
void appendTableAction(SegHandle* chain, uint8_t code, int16_t tableId, int16_t lineTag) {
  auto* action = static_cast<OperandAction*>(rcAcodeAlloc(sizeof(OperandAction)));
  action->head.code = code;
  action->head.lineTag = lineTag;
  action->operand = static_cast<uint16_t>(tableId);
  rcAcodeChainAppend(chain, action);
}

// Below one-child wrappers the value's select item gives way to its value.
ParseNode* unwrapSelectItem(ParseNode* value) {
  // Holds the address of the link, not the node, so the replacement works for the root (the local
  // value changes) and for a child slot (the parent is rewired). Wrapper over select item over
  // expression becomes wrapper over expression.
  ParseNode** at = &value;
  while (*at && isInteriorNode(*at)) {
    if ((*at)->code == kNodeSelectItem) {
      *at = cmpChild(*at, 0);
      break;
    }
    // A node with several children is an expression of its own, so the descent ends and the tree
    // stays as it was.
    if ((*at)->count != 1) break;
    at = &(*at)->children[0];
  }
  return value;
}

// One side of an equality: the keyword PROC-HANDLE or CURSOR below
// one-child wrappers, or 0.
int16_t keywordSide(const ParseNode* side) {
  while (side && isInteriorNode(side) && side->count == 1) side = side->children[0];
  if (!side || isInteriorNode(side)) return 0;
  return side->code == kTokProcHandle || side->code == kTokCursor ? side->code : 0;
}

bool plainFieldSide(const ParseNode* side) {
  while (side && isInteriorNode(side) && side->code != kNodeFieldReference && side->count == 1) side = side->children[0];
  // A filled record slot means the reference has already been resolved. Such a side is refused, so
  // the condition has to be checked before its names are resolved.
  return side && side->code == kNodeFieldReference && !cmpChild(side, kRefRecord);
}

// The key an equality tests (PROC-HANDLE or CURSOR against a field), or 0.
int16_t equalityKey(const ParseNode* node) {
  while (node && isInteriorNode(node) && node->count == 1) node = node->children[0];
  if (!node || !isInteriorNode(node) || node->count != 3) return 0;
  const ParseNode* op = node->children[1];
  if (!op || (op->code != kTokEq && op->code != kTokEquals)) return 0;
  const ParseNode* left = node->children[0];
  const ParseNode* right = node->children[2];
  // Both orders count: PROC-HANDLE = field and field = PROC-HANDLE give the same key. A keyword on
  // both sides gives 0, because neither side is then a field.
  if (const int16_t key = keywordSide(left); key && plainFieldSide(right)) return key;
  if (const int16_t key = keywordSide(right); key && plainFieldSide(left)) return key;
  return 0;
}

}  // namespace

bool cmpBufferWithoutIndexes(const BufferEntry* buffer) {
  return buffer->namedEntry && (buffer->namedEntry->flags & kNamedDefinition) && buffer->table &&
         !buffer->table->indexes;
}

BlockRecord* cmpInnermostUndoable() {
  // Goes from the current scope outwards, so the nearest undoable block wins; scopes without a
  // block are passed over.
  for (ScopeRecord* scope = cmpBlockContext()->currentScope; scope; scope = scope->outerScope)
    if (scope->block && scope->block->undoable) return scope->block;
  return nullptr;
}

int cqTableStmt(ParseNode* statement) {
  BufferEntry* buffer = cmpFindRecordBuffer(nullptr, cmpChild(statement, 0), kFindFree);
  if (!buffer) return -1;
  TableEntry* entry = buffer->tableEntry;
  if (entry && (entry->attributes & kAttrRefusesCreate)) {
    msgn(kMsgTableRefusesCreate, {buffer->table && buffer->table->name ? buffer->table->name : ""});
    return -1;
  }
  BlockRecord* block = cmpInnermostUndoable();
  // A tempTableId of -1 marks a database table. Creating in any other buffer leaves the block's
  // transaction mark alone.
  if (block && buffer->tempTableId == -1) block->transaction = 1;
  if (!cmpBufferWithoutIndexes(buffer)) {
    // Ties the buffer to the scope that is current now, at the front of its dependants list.
    auto* item = static_cast<ScopeItem*>(sessAllocCompile(sizeof(ScopeItem)));
    item->scope = cmpBlockContext()->currentScope;
    item->next = buffer->dependants;
    buffer->dependants = item;
  }
  // SQL mode skips this permission test. Outside it, a buffer without a table is refused just like
  // one that lacks the create permission.
  if (!cmpContext()->sqlMode && !(buffer->table && (buffer->table->permissions & kPermCreate))) {
    msgn(kMsgTableNotReadable, {buffer->name ? buffer->name : ""});
    return -1;
  }
  appendTableAction(cmpBlockContext()->currentChain, kActCreate, sqlsmBufferNumber(buffer), 0);
  if (entry) entry->flags |= kTableEntryCreates;
  buffer->binding = kBindingBound;
  if (buffer->openIterations > 0) {
    msgn(kMsgRecordIterated, {buffer->name ? buffer->name : ""});
    return -1;
  }
  return 0;
}

int cmpCompileRecordStmt(ParseNode* reference, ParseNode* operand) {
  ParseNode* statement = cmpNewNode(2, kNodeTableStatement);
  statement->children[0] = reference;
  statement->children[1] = operand;
  return cqTableStmt(statement);
}

ParseNode* cqMakeAssign(ParseNode* fieldName, ParseNode* tableName, ParseNode* databaseName, ParseNode* value,
                        bool update) {
  value = unwrapSelectItem(value);
  // The node must be large enough for the highest slot written below: a table without a database
  // takes 3 slots, a database leaf takes 7.
  const int16_t slots = databaseName ? kRefSlotsDatabase : tableName ? kRefSlotsTable : kRefSlotsField;
  ParseNode* reference = cmpNewNode(slots, kNodeFieldReference);
  reference->children[kRefField] = fieldName;
  if (tableName) reference->children[kRefTable] = tableName;
  if (databaseName) reference->children[kRefDatabase] = databaseName;
  ParseNode* assignment = cmpNewNode(3, kNodeAssignItem);
  assignment->children[0] = reference;
  assignment->children[1] = cmpNewLeaf(kTokEquals, "=", nullptr);
  assignment->children[2] = value;
  // A field alone is one of the procedure's own variables or fields.
  if (!tableName) {
    FieldRefRecord* record = sqlsmResolveLocalField(reference);
    if (!record) return nullptr;
    reference->children[kRefRecord] = reinterpret_cast<ParseNode*>(record);
  } else if (smidnm(reference, nullptr, 1) != 0) {
    return nullptr;
  }
  // The value is resolved in place after the target, and the assignment is emitted only when both
  // succeeded.
  if (smidnm(value, nullptr, 1) != 0) return nullptr;
  return cqEmitAssign(assignment, update, false) == 0 ? reference : nullptr;
}

int cqAssignField(const char* fieldName, const char* tableName, ParseNode* databaseName, ParseNode* value,
                  bool update) {
  ParseNode* field = cmpNewLeaf(kTokWord, fieldName, nullptr);
  ParseNode* table = tableName ? cmpNewLeaf(kTokWord, tableName, nullptr) : nullptr;
  return cqMakeAssign(field, table, databaseName, value, update) ? 0 : -1;
}

void rcwAddRef(const BufferEntry* buffer, SegHandle* chain, uint8_t code) {
  if (code == kBufferValidate && cmpBufferWithoutIndexes(buffer)) return;
  const int16_t tableId = sqlsmBufferNumber(buffer);
  for (SegHandle at = *chain; at;) {
    const auto* action = static_cast<const OperandAction*>(rcAcodePtrCompile(at));
    if (!action) break;
    const bool sameTable = static_cast<int16_t>(action->operand) == tableId;
    // A release already in the chain covers both codes. With 56 present for a table, adding 61
    // changes nothing; with only 61 present, adding 56 still appends.
    if (sameTable && (action->head.code == kBufferRelease || action->head.code == code)) return;
    at = action->head.next;
  }
  appendTableAction(chain, code, tableId, -1);
}

int cqCheckCondition(const ParseNode* condition) {
  if (!condition) return 0;
  const ParseNode* node = cmpChild(condition, 0);
  if (!node) return -1;
  while (node && isInteriorNode(node) && node->count == 1) node = node->children[0];
  if (node && isInteriorNode(node) && node->code == kNodeAndLevelCode && node->count == 3 && node->children[1] &&
      node->children[1]->code == kTokAnd) {
    // Each side must yield a key and the keys must differ: PROC-HANDLE = a AND CURSOR = b passes,
    // PROC-HANDLE = a AND PROC-HANDLE = b does not. An OR falls through to equalityKey, which
    // gives 0 for it.
    const int16_t first = equalityKey(node->children[0]);
    const int16_t second = equalityKey(node->children[2]);
    return first && second && first != second ? 0 : -1;
  }
  return equalityKey(node) ? 0 : -1;
}
