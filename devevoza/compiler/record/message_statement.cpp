/*
 * Compiles a MESSAGE parse node into one message action on the current block's chain. The action
 * owns a second chain, to which each displayed item and each line break adds an expression action
 * in source order. The entry point at the end appends the action with default box settings,
 * resolves names across the whole statement, then compiles items, the value expression and the
 * alert box in that order. The first step that fails ends the compilation with -1.
 */
#include "devevoza/compiler/record/message_statement.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/scanner.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/session/messages.h"

namespace {

constexpr int kChildItems = 0, kChildField = 1, kChildValue = 4, kChildAlertBox = 5;
constexpr int kMessageTextType = 1;  // character
constexpr size_t kMessageExprActionBytes = 12;

// One row maps a keyword's token code to the byte stored in the action.
struct KeywordValue {
  int16_t token;
  uint8_t value;
};
constexpr KeywordValue kBoxTypes[] = {{6078, 1}, {3568, 2}, {3571, 3}, {1016, 4}, {3570, 5}};
constexpr KeywordValue kButtonSets[] = {{3572, 1}, {3573, 2}, {3574, 3}, {3575, 4}, {3576, 5}};
constexpr uint8_t kDefaultBoxType = 1, kDefaultButtons = 3;
// Item types a message line cannot show.
constexpr int kTypesNotShown[] = {8, 11, 13, 18, 19};
constexpr int kMessageRawType = 9;

// A missing leaf and a token absent from the table both give the fallback, so an unknown keyword
// raises no message here. With kButtonSets, token 3573 gives 2, while a null leaf gives
// kDefaultButtons, 3.
template <size_t N>
uint8_t keywordValue(const KeywordValue (&table)[N], const ParseNode* leaf, uint8_t fallback) {
  if (leaf == nullptr) return fallback;
  for (const KeywordValue& row : table)
    if (row.token == leaf->code) return row.value;
  return fallback;
}

// Single-child wrappers around an item stand for the item.
ParseNode* unwrap(ParseNode* node) {
  // A field reference is kept even with a single child, because checkItemType recognises fields by
  // that node code.
  while (node != nullptr && isInteriorNode(node) && node->count == 1 && node->code != kNodeFieldReference &&
         node->children[0] != nullptr)
    node = node->children[0];
  return node;
}

// Appends an expression action (51) for the expression, compiled as the
// wanted type (0: its own).
int appendExprAction(SegHandle* chain, ParseNode* expression, int wantedType, int* type) {
  void* code = cmpGenExprCode(expression, wantedType, nullptr, kExprToEcode);
  // Failing before the action is allocated means a bad expression adds nothing to the chain.
  if (code == nullptr) return -1;
  if (type != nullptr) *type = static_cast<const CellHead*>(code)->type;
  auto* action = static_cast<OperandAction*>(rcAcodeAlloc(kMessageExprActionBytes));
  action->head.code = kActExpr;
  action->operand = rcEcodeHandle(code);
  rcAcodeChainAppend(chain, action);
  return 0;
}

// The bound is inclusive, so count + 1 breaks are written: a count of 0 gives one newline action,
// 2 gives three.
int lineBreaks(SegHandle* chain, int count) {
  for (int i = 0; i <= count; ++i) {
    ParseNode* newline = cmpNewLeaf(kTokString, "\n", nullptr);
    if (appendExprAction(chain, newline, kMessageTextType, nullptr) != 0) return -1;
  }
  return 0;
}

// Only direct field references are restricted; the same type coming from any other expression
// passes.
int checkItemType(const ParseNode* item, int type) {
  if (item->code != kNodeFieldReference) return 0;
  if (type == kMessageRawType) {
    msgn(kMsgMessageItemType);
    return -1;
  }
  if (std::find(std::begin(kTypesNotShown), std::end(kTypesNotShown), type) != std::end(kTypesNotShown)) {
    msgn(kMsgMessageItemKind);
    return -1;
  }
  return 0;
}

int compileItems(MessageAction* action, ParseNode* list) {
  // Consecutive bare skips collapse into one break, and a written count of 0 is also bare. Bare,
  // bare, then a count of 1 gives 1 + 0 + 2 = 3 breaks. Null children leave the flag as it was.
  bool lastWasBareSkip = false;
  for (int i = 0; list != nullptr && i < list->count; ++i) {
    ParseNode* item = list->children[i];
    if (item == nullptr) continue;
    if (item->code == kNodeSkip) {
      const ParseNode* countLeaf = cmpChild(item, 0);
      const int count = countLeaf ? std::atoi(cmpNodeTokenText(countLeaf)) : 0;
      const bool bare = count == 0;
      if (!(bare && lastWasBareSkip) && lineBreaks(&action->items, count) != 0) return -1;
      lastWasBareSkip = bare;
      continue;
    }
    lastWasBareSkip = false;
    ParseNode* value = unwrap(item);
    int type = 0;
    // Type 0 asks for the item's own type, which the check below needs; it is known only after
    // compiling, so a refused item's action is already in the chain.
    if (appendExprAction(&action->items, value, 0, &type) != 0) return -1;
    if (checkItemType(value, type) != 0) return -1;
  }
  return 0;
}

// A box without a title leaves boxTitle as allocated; the flag is what marks the box as present.
int compileAlertBox(MessageAction* action, const ParseNode* box) {
  action->head.flags |= 0x02;
  action->boxType = keywordValue(kBoxTypes, cmpChild(box, 0), kDefaultBoxType);
  action->buttons = keywordValue(kButtonSets, cmpChild(box, 1), kDefaultButtons);
  if (ParseNode* title = cmpChild(box, 2)) {
    void* code = cmpGenExprCode(title, kMessageTextType, nullptr, kExprToEcode);
    if (code == nullptr) return -1;
    action->boxTitle = rcEcodeHandle(code);
  }
  return 0;
}

}  // namespace

int cqMessageStmt(ParseNode* statement) {
  auto* action = static_cast<MessageAction*>(rcAcodeAlloc(sizeof(MessageAction)));
  action->head.code = kActMessage;
  action->boxType = kDefaultBoxType;
  action->buttons = kDefaultButtons;
  // Appended before its parts are compiled, so the action stays in the block's chain even when a
  // later step returns -1.
  rcAcodeChainAppend(cmpBlockContext()->currentChain, action);
  if (smidnm(statement, nullptr, 1) != 0) return -1;
  if (compileItems(action, cmpChild(statement, kChildItems)) != 0) return -1;
  if (ParseNode* value = cmpChild(statement, kChildValue)) {
    void* code = cmpGenExprCode(value, kMessageTextType, nullptr, kExprToEcode);
    if (code == nullptr) return -1;
    action->valueExpr = rcEcodeHandle(code);
  }
  if (cmpChild(statement, kChildField) != nullptr) {
    cmpStopNotBuilt("MESSAGE with SET or UPDATE");
    return -1;
  }
  if (const ParseNode* box = cmpChild(statement, kChildAlertBox); box != nullptr && compileAlertBox(action, box) != 0)
    return -1;
  return 0;
}
