// Break groups and aggregate phrases: FIRST-OF, LAST-OF, FIRST and LAST of
// a BREAK BY group, the group nodes whose IF action restarts a group's
// accumulators after its last row, and the accumulators of the aggregate
// phrase of a display item and of the aggregate statement.
#include <cstring>

#include "devevoza/compiler/expr/aggregates.h"
#include "devevoza/compiler/expr/expr_internal.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/session/messages.h"

namespace {

// Compiles break-group tests into "hidden variable < level" cells and keeps, per BREAK BY group,
// the nodes that hold its accumulators. A BY expression is tied to its group by compiling it in
// the shared code buffer and comparing the bytes; the buffer is then cut back to its mark. Display
// items and the aggregate statement both obtain their nodes through cqFindBreakGroup and pass them
// to cgAggregate. cmpFinishGroupNodes links the nodes' IF actions into the block's end chain, so
// it has to run after the block's nodes have been made.
constexpr int16_t kTokLessThan = 1034;
constexpr uint8_t kLabelAttrFlags = 1 | 4;
constexpr int kPhraseLabelFirst = 5;
constexpr int kItemExpression = 0, kItemPhrase = 3, kItemByList = 6;
constexpr int16_t kNodeAggregateItem = 20017;
// Padded to five characters, so the default labels are equally long.
constexpr const char* kDefaultLabels[kAggPositions] = {"TOTAL", "COUNT", "MAX  ", "MIN  ", "AVG  "};

// Finds the owner by pointer identity, from the current scope outwards; null when no enclosing
// scope lists the group.
ScopeRecord* scopeHolding(const BreakGroup* group) {
  for (ScopeRecord* s = cmpBlockContext()->currentScope; s; s = s->outerScope)
    for (auto* g = static_cast<BreakGroup*>(s->breakGroups); g; g = g->next)
      if (g == group) return s;
  return nullptr;
}

// The hidden variable whose number the block keeps, made on first use.
VariableEntry* hiddenVariable(int16_t* number) {
  BlockContext* routine = cmpBlockContext();
  // Zero means the block has no such variable yet. A stored number counts only for a variable
  // whose scopeId is the undo buffer's table; without a match a new variable is made and the
  // number overwritten.
  if (*number) {
    for (VariableEntry* v = routine->variables; v; v = v->next)
      if (v->position == *number && routine->undoBuffer && v->scopeId == routine->undoBuffer->tableId) return v;
  }
  VariableEntry* made = cgAddVariable(kTypeLogical, "");
  *number = made->position;
  return made;
}

// "hidden variable < level", the variable read as an integer.
int lessThanLevel(const VariableEntry* hidden, int level) {
  // The six header bytes hold type, opcode and two 16-bit operand lengths at offsets 2 and 4.
  // cgCodeTake rounds the six up to eight, so the first operand starts at cell + 8.
  const size_t cell = cgTakeCell(6, 0, cmpOpcodeOfToken(kTokLessThan));
  size_t mark = cgCodeTop();
  FieldRefRecord record{};
  record.dataType = kTypeInteger;
  record.bufferNumber = hidden->scopeId;
  record.position = hidden->position;
  record.keyLength = 2;
  record.queryNumber = -1;
  if (cmpCheckFieldType(&record, 0) != 0 || !cgStoreLength(cell + 2, mark)) return -1;
  mark = cgCodeTop();
  cgIntegerConstant(level);
  if (!cgStoreLength(cell + 4, mark)) return -1;
  // The cell is looked up again by offset, because appending the operands may have moved the
  // buffer.
  return cgCheckOperands(cgCodeAt(cell));
}

GroupNode* newGroupNode(BreakGroup* group, ScopeRecord* scope, FrameEntry* frame, ParseNode* expression) {
  BlockContext* routine = cmpBlockContext();
  auto* node = static_cast<GroupNode*>(sessAllocCompile(sizeof(GroupNode)));
  // Ids are negative and count down within the routine: the first node gets -1, the second -2.
  node->groupId = static_cast<int16_t>(-++routine->groupNodeCount);
  node->next = group->groupNodes;
  group->groupNodes = node;
  node->testAction = static_cast<IfAction*>(rcAcodeAlloc(sizeof(IfAction)));
  if (!node->testAction) return nullptr;
  node->testAction->head.code = kActIf;
  node->block = scope->block;
  // A negative frame number marks a node made without a frame; cqFindBreakGroup accepts such a
  // node for whichever frame asks.
  node->frameNumber = -1;
  if (frame) {
    node->frameNumber = frame->number;
    // The frame's list runs through its own link: `next` is the break group's.
    GroupNode** tail = &cmpFrameAggregates(frame)->groupNodes;
    while (*tail) tail = &(*tail)->nextInFrame;
    *tail = node;
  }
  const size_t mark = cgCodeTop();
  // The node's test is the group's own LAST-OF, so its IF action fires on the group's last row.
  // The cells are assembled in the code buffer only for the time it takes to copy them.
  if (cgBreakGroupRef(expression, cgKeywordToken("LAST-OF")) != 0) {
    cgCodeRelease(mark);
    return nullptr;
  }
  const size_t length = cgCodeTop() - mark;
  void* code = rcEcodeAlloc(length);
  // The copy has to come before the release, which cuts these bytes off the buffer.
  if (code) std::memcpy(code, cgCodeAt(mark), length);
  cgCodeRelease(mark);
  auto* condition = static_cast<OperandAction*>(rcAcodeAlloc(sizeof(OperandAction)));
  if (!code || !condition) return nullptr;
  condition->head.code = kActCondition;
  condition->operand = rcEcodeHandle(code);
  rcAcodeChainAppend(&node->testAction->condition, condition);
  return node;
}

// Compares what identifies an item and leaves its accumulators out, so the same item finds its
// entry again after those have been filled.
bool sameItem(const AggregateItem& a, const AggregateItem& b) {
  return a.field == b.field && a.bufferNumber == b.bufferNumber && a.frameField == b.frameField &&
         a.position == b.position && a.identity == b.identity;
}

// Returns the node's entry for the same item or appends a new one. The new entry's accumulator
// slots are cleared, so nothing already stored in work is carried into it.
AggregateItemEntry* entryFor(GroupNode* node, const AggregateItem& work) {
  for (AggregateItemEntry* e = node->accumulators; e; e = e->next)
    if (sameItem(e->item, work)) return e;
  auto* entry = static_cast<AggregateItemEntry*>(sessAllocCompile(sizeof(AggregateItemEntry)));
  entry->item = work;
  std::memset(entry->item.accumulators, 0, sizeof entry->item.accumulators);
  cmpAppendNode(&node->accumulators, entry);
  return entry;
}

// Takes the length from rcTextMeasure under the label's flags, not from strlen alone.
void setLabel(AggregateLabel* label, const char* text) {
  label->text = text;
  TextAttr measured{};
  measured.flags = kLabelAttrFlags;
  rcTextMeasure(text, &measured, static_cast<uint16_t>(std::strlen(text)));
  label->length = measured.length;
  label->attrFlags = kLabelAttrFlags;
}

// Lets callers treat an absent BY list and an empty one alike.
int byCount(const ParseNode* byList) { return byList ? byList->count : 0; }

}  // namespace

FrameAggregates* cmpFrameAggregates(FrameEntry* frame) {
  if (!frame->aggregates) frame->aggregates = static_cast<FrameAggregates*>(sessAllocCompile(sizeof(FrameAggregates)));
  return frame->aggregates;
}

BreakGroup* cgFindBreakGroup(ParseNode* argument, ScopeRecord** scope) {
  const size_t mark = cgCodeTop();
  BreakGroup* found = nullptr;
  if (cgExpr(argument, 1) == 0) {
    // Equal lengths are required before the bytes are compared, so a group whose code merely
    // begins the same way does not match.
    const size_t length = cgCodeTop() - mark;
    const uint8_t* bytes = cgCodeAt(mark);
    // Inner scopes come first, so a group of an inner block hides one with the same expression
    // further out. The scope is handed back only on a match.
    for (ScopeRecord* s = cmpBlockContext()->currentScope; s && !found; s = s->outerScope)
      for (auto* g = static_cast<BreakGroup*>(s->breakGroups); g && !found; g = g->next)
        if (static_cast<size_t>(g->length) == length &&
            cgSameCodeCaseBlind(g->code, bytes, length)) {
          found = g;
          if (scope) *scope = s;
        }
  }
  cgCodeRelease(mark);
  // Raised also when the argument itself did not compile, since nothing was searched then.
  if (!found) msgn(kMsgBreakGroupUnknown);
  return found;
}

int cgBreakGroupRef(ParseNode* argument, int functionToken) {
  ScopeRecord* scope = nullptr;
  BreakGroup* group = cgFindBreakGroup(argument, &scope);
  if (!group || !scope || !scope->block) return -1;
  BlockRecord* block = scope->block;
  const bool first = functionToken == cgKeywordToken("FIRST-OF") || functionToken == cgKeywordToken("FIRST");
  const bool ofGroup = functionToken == cgKeywordToken("FIRST-OF") || functionToken == cgKeywordToken("LAST-OF");
  // Requested for the FIRST functions too, so a block that has a first-of variable has a last-of
  // variable as well.
  VariableEntry* last = hiddenVariable(&block->lastOfVar);
  VariableEntry* hidden = first ? hiddenVariable(&block->firstOfVar) : last;
  // With group level 2, a hidden value of 1 makes FIRST-OF or LAST-OF true and a value of 2 makes
  // it false. FIRST and LAST compare with 0, so only a negative value makes them true.
  return lessThanLevel(hidden, ofGroup ? group->level : 0);
}

GroupNode* cqFindBreakGroup(ParseNode* expression, FrameEntry* frame) {
  ScopeRecord* scope = nullptr;
  BreakGroup* group = cgFindBreakGroup(expression, &scope);
  if (!group) return nullptr;
  // Without a frame the head of the list will do, which is the node made last, whatever frame it
  // belongs to.
  if (!frame && group->groupNodes) return group->groupNodes;
  if (frame)
    for (GroupNode* node = group->groupNodes; node; node = node->next)
      if (node->frameNumber == frame->number || node->frameNumber < 0) return node;
  return newGroupNode(group, scope ? scope : scopeHolding(group), frame, expression);
}

int cmpInitAggregates(ParseNode* item, FrameEntry* frame, AggregateItem* work) {
  FrameAggregates* aggregates = cmpFrameAggregates(frame);
  // The defaults stay in full only when the item has no phrase. With a phrase, a position without
  // its own label keeps the default text but loses its flags and attributes below.
  for (int k = 0; k < kAggPositions; ++k) setLabel(&aggregates->labels[k], kDefaultLabels[k]);
  aggregates->collecting = true;
  ParseNode* phrase = cmpChild(item, kItemPhrase);
  if (!phrase) return 0;
  for (int k = 0; k < kAggPositions; ++k) {
    AggregateLabel& label = aggregates->labels[k];
    // Labels follow the keywords in the phrase: the keyword at child 2 has its label at child 7.
    const ParseNode* given = cmpChild(phrase, kPhraseLabelFirst + k);
    if (!given) {
      label.attrFlags = 0;
      label.attr = TokenAttr{};
      continue;
    }
    const SourceToken* token = leafToken(given);
    setLabel(&label, sessCopyCompile(token->text ? token->text : ""));
    if (token->attr) cmpCopyNodeAttr(&label.attr, token->attr);
  }
  // Caps the keyword loops, so the label children further on are not read as keywords.
  const int n = phrase->count < kAggPositions ? phrase->count : kAggPositions;
  ParseNode* expression = cmpChild(item, kItemExpression);
  ParseNode* byList = item->count > kItemByList ? cmpChild(item, kItemByList) : nullptr;
  if (byCount(byList) == 0) {
    for (int k = 0; k < n; ++k) {
      const ParseNode* keyword = phrase->children[k];
      if (!keyword) continue;
      work->accumulators[k] = cgAggregate(expression, keyword->code, nullptr, 0, 0);
      if (!work->accumulators[k]) return -1;
      aggregates->used[k] = 1;
    }
    return 0;
  }
  // Runs from the last BY expression to the first. For BY a BY b the node of b is handled first,
  // then that of a at level 0.
  for (int level = byList->count - 1; level >= 0; --level) {
    GroupNode* node = cqFindBreakGroup(byList->children[level], frame);
    if (!node) return -1;
    AggregateItemEntry* entry = entryFor(node, *work);
    for (int k = 0; k < n; ++k) {
      const ParseNode* keyword = phrase->children[k];
      if (!keyword) continue;
      VariableEntry* accumulator = cgAggregate(expression, keyword->code, node, 0, level);
      if (!accumulator) return -1;
      // Read straight after the cgAggregate call for this keyword and node; the entry takes
      // node->latest, while work takes the returned variable.
      entry->item.accumulators[k] = node->latest;
      node->kindUsed[k] = 1;
      // Only level 0 feeds the item's own slots, so with several BY expressions work ends up with
      // the first one's accumulators.
      if (level == 0 && keyword->code < 3000) {
        work->accumulators[k] = accumulator;
        aggregates->used[k] = 1;
      }
    }
  }
  return 0;
}

int cqAggregateStmt(ParseNode* statement) {
  ParseNode* items = cmpChild(statement, 0);
  ParseNode* byList = nullptr;
  for (int i = 0; items && i < items->count; ++i) {
    ParseNode* item = items->children[i];
    if (!item || item->code != kNodeAggregateItem || item->count <= kItemPhrase || !item->children[kItemPhrase])
      continue;
    // A BY list stays in force for later items that have none: in "x BY a, y" the item y is also
    // accumulated by a, while items before the first BY list use no group.
    if (ParseNode* own = item->count > kItemByList ? cmpChild(item, kItemByList) : nullptr) byList = own;
    ParseNode* keywords = item->children[kItemPhrase];
    ParseNode* expression = cmpChild(item, kItemExpression);
    for (int k = 0; k < keywords->count; ++k) {
      const ParseNode* keyword = keywords->children[k];
      if (!keyword) continue;
      if (byCount(byList) == 0) {
        if (!cgAggregate(expression, keyword->code, nullptr, 0, 0)) return -1;
        continue;
      }
      for (int level = byList->count - 1; level >= 0; --level) {
        GroupNode* node = cqFindBreakGroup(byList->children[level], nullptr);
        if (!node || !cgAggregate(expression, keyword->code, node, 0, level)) return -1;
      }
    }
  }
  return 0;
}

void cmpFinishGroupNodes(BlockRecord* block) {
  ScopeRecord* scope = cmpScopeOf(block);
  if (!scope) return;
  // The actions are gathered in a chain of their own first, so a block without group nodes leaves
  // its end chain untouched.
  SegHandle chain = 0;
  for (auto* group = static_cast<BreakGroup*>(scope->breakGroups); group; group = group->next)
    for (GroupNode* node = group->groupNodes; node; node = node->next)
      if (node->testAction && node->block == block) rcAcodeChainInsert(&chain, node->testAction);
  if (!chain) return;
  // The IF actions run at the end of every iteration, after what the
  // block's end chain already holds.
  SegHandle* tail = &block->endChain;
  while (*tail) {
    auto* head = static_cast<StatementHead*>(rcAcodePtrCompile(*tail));
    if (!head) return;
    tail = &head->next;
  }
  *tail = chain;
}
