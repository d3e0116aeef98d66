// The UNDO phrase: one undo action ('O', code 79) naming the block to undo
// and the block the branch acts on, found by label or by walking the open
// blocks outward, with the checks that the blocks can take the branch.
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/support/text.h"

namespace {

ParseNode* child(const ParseNode* node, int index) {
  return node && index < node->count ? node->children[index] : nullptr;
}
int16_t keywordOf(const ParseNode* leaf) { return leaf ? leafToken(leaf)->code : int16_t{0}; }

// A phrase without its UNDO keyword takes its branch keyword as child 0 and
// the branch label as child 1.
void normalisePhrase(ParseNode* phrase) {
  if (!phrase || phrase->count < 1 || phrase->children[0]) return;
  phrase->children[0] = child(phrase, 2);
  if (phrase->count >= 4) {
    phrase->children[1] = phrase->children[3];
    phrase->count = 2;
  } else {
    phrase->count = 1;
  }
}

// The block a phrase without label names: the innermost that iterates for
// LEAVE and NEXT, the innermost undoable one (with an ERROR chain when the
// phrase is a statement) otherwise; the procedure block when none does.
int16_t unlabelledTarget(int16_t branch, int condition) {
  for (ScopeRecord* scope = cmpBlockContext()->currentScope; scope; scope = scope->outerScope) {
    const BlockRecord* block = scope->block;
    const bool qualifies = branch == -kKwLeave || branch == -kKwNext
                               ? block->singlePass == 0 || block->blockId == 0
                               : block->undoable && (condition == 1 || block->errorChain != 0);
    if (qualifies) return block->blockId;
  }
  return 0;
}

int failAtToken(int message) {
  cmpErrorAtToken(message);
  return -1;
}

int returnNotBuilt() {
  cmpStopNotBuilt("RETURN in an UNDO phrase");
  return -1;
}

}  // namespace

BlockRecord* cqBlockByLabel(ParseNode* label, ScopeRecord* from) {
  const char* text = label ? leafToken(label)->text : nullptr;
  for (ScopeRecord* scope = from; scope && text; scope = scope->outerScope)
    if (scope->label && utStrCmpNoCaseTrim(scope->label, text) == 0) return scope->block;
  cmpErrorAtToken(kMsgNoBlockLabel);
  return nullptr;
}

int cqBranchCheck(const BlockRecord* block, int branch) {
  if ((branch == -kKwUndo || branch == -kKwRetry) && !block->undoable)
    return failAtToken(kMsgUndoNeedsUndoable);
  if (branch == -kKwNext && block->singlePass != 0) return failAtToken(kMsgNextNeedsIterating);
  return 0;
}

int cqUndoPhrase(SegHandle* chain, ParseNode* phrase, int condition) {
  auto* action = static_cast<UndoAction*>(rcAcodeAlloc(sizeof(UndoAction)));
  action->head.code = kActUndo;
  rcAcodeChainAppend(chain, action);
  normalisePhrase(phrase);

  const int16_t keyword = keywordOf(child(phrase, 0));
  if (keyword == kKwReturn) {
    action->undoTarget = -1;
    return returnNotBuilt();
  }
  const auto branchInForce = static_cast<int16_t>(-keyword);
  BlockRecord* found = nullptr;
  if (ParseNode* label = child(phrase, 1)) {
    found = cqBlockByLabel(label, cmpBlockContext()->currentScope);
    if (!found) return -1;
    action->actionTarget = found->blockId;
    if (cqBranchCheck(found, branchInForce) != 0) return -1;
  } else {
    action->actionTarget = unlabelledTarget(branchInForce, condition);
  }

  if (keyword != kKwUndo) {  // a bare LEAVE, NEXT or RETRY
    action->undoTarget = -1;
    action->conditionCode = branchInForce;
    return 0;
  }
  action->undoTarget = action->actionTarget;
  const int16_t branchKeyword = keywordOf(child(phrase, 2));
  action->conditionCode = static_cast<int16_t>(branchKeyword ? -branchKeyword : -kKwRetry);
  if (branchKeyword == kKwReturn) return returnNotBuilt();
  if (ParseNode* branchLabel = child(phrase, 3)) {
    ScopeRecord* from = found ? cmpScopeOf(found) : cmpBlockContext()->currentScope;
    if (!found)
      for (; from && from->block->blockId != action->undoTarget; from = from->outerScope) {
      }
    BlockRecord* target = cqBlockByLabel(branchLabel, from);
    if (!target) return -1;
    action->actionTarget = target->blockId;
    if (cqBranchCheck(target, action->conditionCode) != 0) return -1;
    if (action->conditionCode == -kKwRetry && target->blockId != action->undoTarget)
      return failAtToken(kMsgRetryOtherBlock);
  }
  return 0;
}
