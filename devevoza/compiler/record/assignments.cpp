// ASSIGN and the single generated assignment: each target described by an
// assignment item (value code, table id, field position, element, type and
// decimals), the update checks of a target, and the classification of a
// finished assignment action by the records its targets live in.
#include "devevoza/compiler/record/assignments.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/compiler/sem/name_text.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/schema/data_types.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"

namespace {

constexpr int16_t kTokOutputMark = 6049;
constexpr int16_t kTokInputOutputMark = 6110;
constexpr int16_t kTokFrameValue = 6308;
constexpr int16_t kNodeFunction = 20049;
constexpr uint8_t kActionNoError = 0x01;
constexpr uint8_t kActionOutputItems = 0x04;
constexpr uint8_t kNoStream = 255;
constexpr int16_t kNoFrame = -1;
// Types this system stores only in database fields, never updates.
constexpr int kTypeBlob = 18, kTypeClob = 19;
constexpr int16_t kTableEntryFieldList = 0x2000;
constexpr int16_t kTableEntryDefinition = 0x0008;
// Schema-cache table flags that refuse updates.
constexpr uint32_t kTableReadOnlyA = 0x800, kTableReadOnlyB = 0x1000;
constexpr int kTypeNoCoercion = 112;

// The keyword targets of ASSIGN, their kind and the type their value takes.
struct SpecialTarget {
  int16_t keyword;
  int16_t kind;
  int type;
};
constexpr SpecialTarget kSpecialTargets[] = {
    {6194, 1, kTypeCharacter}, {6195, 2, kTypeCharacter}, {6453, 3, kTypeCharacter},
    {6763, 6, kTypeCharacter}, {6226, 7, kTypeHandle},    {6119, 11, kTypeInteger},
};

const SpecialTarget* specialTargetOf(const ParseNode* target) {
  if (!target || isInteriorNode(target)) return nullptr;
  for (const SpecialTarget& row : kSpecialTargets)
    if (row.keyword == target->code) return &row;
  return nullptr;
}

// The field reference a target names: itself, or the first child of a
// wrapper around it.
ParseNode* targetReference(ParseNode* target) {
  while (target && isInteriorNode(target) && target->code != kNodeFieldReference) target = cmpChild(target, 0);
  return target;
}

// The innermost open block that can be undone becomes the transaction
// block: the statement changes a database record.
void markTransactionBlock() {
  for (ScopeRecord* scope = cmpBlockContext()->currentScope; scope; scope = scope->outerScope)
    if (scope->block && scope->block->undoable) {
      scope->block->transaction = 1;
      return;
    }
}

bool isVariableRecord(int16_t tableId) {
  for (const BlockContext* routine = cmpBlockContext(); routine; routine = routine->enclosing)
    for (const BufferEntry* buffer : {routine->undoBuffer, routine->noUndoBuffer})
      if (buffer && buffer->tableId == tableId) return true;
  return false;
}

// A table entry whose records need no update of a database record: a
// shared variable's or a table definition's.
bool isLocalTableEntry(int16_t tableId) {
  for (const TableEntryNode* node = cmpContext()->tables; node; node = node->next)
    if (node->entry->tableId == tableId &&
        (node->entry->sharedVar != 0 || (node->entry->flags & kTableEntryDefinition)))
      return true;
  return false;
}

bool staysUnfinished(const AssignmentItem& item) {
  if (item.flags & kItemFrameValue) return true;
  if (item.flags & kItemSpecial) return item.special == kSpecialAttribute10;
  return item.tableId < 0 || (!isVariableRecord(item.tableId) && !isLocalTableEntry(item.tableId));
}

AssignmentItem endItem() {
  AssignmentItem end{};
  end.flags = kItemEnd;
  end.frameField = kItemEndReference;
  return end;
}

// The list in the action segment: the items and the 8-byte end item.
SegHandle storeItems(const std::vector<AssignmentItem>& items) {
  const size_t bytes = sizeof(AssignmentItem) * items.size() + kItemEndSize;
  auto* list = static_cast<uint8_t*>(rcAcodeAlloc(bytes));
  if (!items.empty()) std::memcpy(list, items.data(), sizeof(AssignmentItem) * items.size());
  const AssignmentItem end = endItem();
  std::memcpy(list + sizeof(AssignmentItem) * items.size(), &end, kItemEndSize);
  return rcAcodeHandle(list);
}

// Appends an assignment action over the items to the current chain; the
// flags the items set (OUTPUT marks) come from the scratch action they were
// compiled against.
void appendAssignAction(uint8_t code, bool noError, const IoAction& scratch,
                        const std::vector<AssignmentItem>& items) {
  auto* action = static_cast<IoAction*>(rcAcodeAlloc(sizeof(IoAction)));
  action->head.code = code;
  action->head.flags = static_cast<uint8_t>((noError ? kActionNoError : 0) | scratch.head.flags);
  action->frame = kNoFrame;
  action->stream = kNoStream;
  action->items = storeItems(items);
  action->options |= kIoAssignments;
  if (code == kActAssignV) cmpFinishIoEntry(action);
  rcAcodeChainAppend(cmpBlockContext()->currentChain, action);
}

// The value of an item compiled into the expression segment against the
// type the target takes (112: not coerced).
int compileValue(ParseNode* value, int type, AssignmentItem* item) {
  void* code = cmpGenExprCode(value, type == kTypeNoCoercion ? 0 : type, nullptr, kExprToEcode);
  if (!code) return -1;
  item->value = rcEcodeHandle(code);
  item->flags |= kItemHasValue;
  return 0;
}

// The item of a field target that passed the update checks.
int describeField(AssignmentItem* item, const FieldRefRecord* reference, bool subscriptAllowed) {
  // Variables and temp-table fields keep their entry; a database field
  // stores 0 decimals as 30.
  const auto* variable = reference->fieldNumber <= 0 ? static_cast<const VariableEntry*>(reference->entry) : nullptr;
  if (reference->dataType == kTypeDecimal) {
    const int16_t decimals = variable ? variable->decimals : reference->decimals;
    item->decimals = static_cast<uint8_t>(variable || decimals != 0 ? decimals : kDecimalsZeroStored);
  }
  item->tableId = variable && variable->sharingRecord ? variable->sharingRecord->tableId : reference->bufferNumber;
  item->reference = reference->ordinal;
  item->position = reference->position;
  item->dataType = static_cast<uint8_t>(reference->dataType);
  const SubscriptRecord* subscript = reference->subscript;
  // A whole array (or a range) is assigned element by element once the
  // statement's items are expanded; one item would store one element only.
  // Name resolution negates the element count of a target without subscript.
  const bool wholeVariable = !subscript && variable && variable->extent > 1;
  if (wholeVariable || (subscript && (subscript->count > 1 || subscript->count < -1))) {
    cmpStopNotBuilt("The assignment of a whole array or a range of elements");
    return -1;
  }
  if (!subscript || !subscript->expression) return 0;
  const ParseNode* constant = subscript->expression;
  while (constant && isInteriorNode(constant) && constant->count == 1) constant = constant->children[0];
  if (constant && !isInteriorNode(constant) && constant->code == kTokInteger) {
    item->special = static_cast<int16_t>(-std::atoi(cmpLeafText(constant)));
    return 0;
  }
  if (!subscriptAllowed) {
    msgn(kMsgSubscriptNotAllowed);
    return -1;
  }
  void* code = cmpGenExprCode(subscript->expression, kTypeInteger, nullptr, kExprToEcode);
  if (!code) return -1;
  item->subscript = rcEcodeHandle(code);
  return 0;
}

}  // namespace

int cqCheckFieldUpdate(const FieldRefRecord* reference) {
  const TableCacheEntry* table = reference->table;
  if (table && (table->flags & (kTableReadOnlyA | kTableReadOnlyB))) {
    msgn(kMsgTableNotUpdatable, {table->name ? table->name : ""});
    return -1;
  }
  if (reference->dataType == kTypeBlob || reference->dataType == kTypeClob) {
    msgt(kMsgBlobUpdate);
    return -1;
  }
  if (reference->fieldNumber <= 0) return 0;
  BufferEntry* buffer = cqBufferByNumber(reference->bufferNumber);
  if (!buffer) {
    msgn(kMsgBufferMissing, {table && table->name ? table->name : ""});
    return -1;
  }
  // The whole record is written back: a field list cannot serve it.
  if (buffer->tableEntry) buffer->tableEntry->flags &= static_cast<int16_t>(~kTableEntryFieldList);
  const bool localTable = table && (table->flags & (kTableWork | kTableTemp));
  if (!localTable) markTransactionBlock();
  if (!cmpContext()->sqlMode && !buffer->canWrite) {
    msgn(kMsgTableNotReadable, {buffer->name ? buffer->name : ""});
    return -1;
  }
  return 0;
}

int cqFieldEntry(AssignmentItem* item, const FieldRefRecord* reference, bool subscriptAllowed) {
  if (cqCheckFieldUpdate(reference) != 0) return -1;
  return describeField(item, reference, subscriptAllowed);
}

int cqAssignItem(ParseNode* node, AssignmentItem* item, IoAction* action, bool byPosition) {
  ParseNode* target = cmpChild(node, 0);
  ParseNode* value = cmpChild(node, 2);
  if (const ParseNode* mark = cmpChild(node, 3);
      mark && (mark->code == kTokOutputMark || mark->code == kTokInputOutputMark)) {
    item->special = kSpecialOutput;
    action->head.flags |= kActionOutputItems;
  }
  const bool frameValue = target && !isInteriorNode(target) && target->code == kTokFrameValue;
  item->flags |= frameValue ? kItemFrameValue : byPosition ? kItemByPosition : kItemTarget;
  if (const SpecialTarget* special = specialTargetOf(target)) {
    item->flags |= kItemSpecial;
    item->special = special->kind;
    return compileValue(value, special->type, item);
  }
  if (target && target->code == kNodeFunction) {
    cmpStopNotBuilt("An attribute, sequence or function form as an assignment target");
    return -1;
  }
  if (frameValue) return byPosition ? 0 : compileValue(value, 0, item);
  ParseNode* reference = targetReference(target);
  const FieldRefRecord* record = cmpFieldRefRecord(reference);
  if (!record) {
    cmpStopNotBuilt("An assignment target that is not a field reference");
    return -1;
  }
  if (record->dataType == kTypeFrameField) {
    cmpMarkSource(reference);
    msgn(kMsgFrameFieldTarget);
    return -1;
  }
  // The target is checked before its value is compiled, so that a target
  // that cannot be updated is reported as such, not as a type mismatch.
  if (cqCheckFieldUpdate(record) != 0) return -1;
  if (!byPosition && compileValue(value, record->dataType, item) != 0) return -1;
  return describeField(item, record, true);
}

void cmpFinishIoEntry(IoAction* action) {
  const auto* bytes = static_cast<const uint8_t*>(action->items ? rcAcodePtrCompile(action->items) : nullptr);
  if (!bytes) {
    action->head.code = kActAssignHash;
    return;
  }
  for (size_t at = 0;;) {
    AssignmentItem item{};
    std::memcpy(&item, bytes + at, kItemEndSize);
    if (item.flags & kItemEnd) {
      if (item.frameField == kItemEndReference) break;
      at += kItemEndSize;
      continue;
    }
    std::memcpy(&item, bytes + at, sizeof item);
    if (staysUnfinished(item)) return;
    at += sizeof item;
  }
  action->head.code = kActAssignDollar;
}

int cqEmitAssign(ParseNode* assignment, bool update, bool noError) {
  IoAction scratch{};
  AssignmentItem item{};
  if (cqAssignItem(assignment, &item, &scratch, false) != 0) return -1;
  appendAssignAction(update ? kActAssignU : kActAssignV, noError, scratch, {item});
  return 0;
}

int cmpIoStatement(ParseNode* statement, bool noError) {
  if (!statement || statement->code != kNodeAssign) {
    cmpStopNotBuilt("The display and input statements");
    return -1;
  }
  ParseNode* list = cmpChild(statement, 0);
  IoAction scratch{};
  std::vector<AssignmentItem> items;
  for (int i = 0; list && i < list->count; ++i) {
    ParseNode* node = list->children[i];
    if (!node) continue;
    if (node->code != kNodeAssignItem) {
      cmpStopNotBuilt("An ASSIGN item that is not an assignment");
      return -1;
    }
    AssignmentItem item{};
    if (cqAssignItem(node, &item, &scratch, false) != 0) return -1;
    items.push_back(item);
  }
  if (items.empty()) return 0;
  appendAssignAction(kActAssignV, noError, scratch, items);
  return 0;
}
