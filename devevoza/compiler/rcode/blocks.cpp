// Blocks and their chains: opening and closing nested blocks, the open-block
// action in the enclosing chain, the default condition chains and the
// default frame of a block, and the expression statement.
#include <algorithm>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/runtime/segment_lists.h"

namespace {

constexpr size_t kExprActionBytes = 12;
constexpr int kChainError = 0, kChainEndkey = 1, kChainStop = 2, kChainQuit = 3;
constexpr int kFrameDefault = 1;
constexpr uint8_t kDefineFlagsLeaveDefault = 32;

// Returns the address of the chain head inside the block, so that a caller can both test it and
// add to it; null for a number outside 0 to 3.
SegHandle* conditionChain(BlockRecord* block, int chain) {
  switch (chain) {
    case kChainError: return &block->errorChain;
    case kChainEndkey: return &block->endkeyChain;
    case kChainStop: return &block->stopChain;
    case kChainQuit: return &block->quitChain;
    default: return nullptr;
  }
}

// The default branch of a condition chain: RETRY on ERROR (LEAVE out of
// routines that return on error), and the fixed codes of the others.
void defaultBranch(int chain, UndoAction* action) {
  static constexpr int16_t kBranches[] = {-kKwRetry, kBranchEndkey, kBranchStop, kBranchQuit};
  // The index must be 0 to 3; cmpAppendBlockChain ensures it by leaving early when conditionChain
  // returns null.
  action->conditionCode = kBranches[chain];
  if (chain != kChainError) return;
  const BlockContext* routine = cmpBlockContext();
  const CompileContext* context = cmpContext();
  const bool leaves = routine->routineKind == 2 || routine->routineKind == 8 ||
                      (routine->routineKind == 0 && context->header->defineFlags >= kDefineFlagsLeaveDefault);
  if (leaves) {
    action->conditionCode = -kKwLeave;
    // Replaces the block id the caller stored as the target, so the targets must be filled in
    // before this function is called.
    action->actionTarget = -1;
  }
}

}  // namespace

ScopeRecord* cmpNewBlockScope() {
  // The block is part of the r-code while the scope serves only the compile, hence two allocators.
  // The scope is not linked into the tree here; that is left to the caller.
  auto* block = static_cast<BlockRecord*>(rcAcodeAlloc(sizeof(BlockRecord)));
  auto* scope = static_cast<ScopeRecord*>(sessAllocCompile(sizeof(ScopeRecord)));
  block->singlePass = 1;
  block->lowBound = 32767;
  block->highBound = -32767;
  scope->block = block;
  return scope;
}

// Needs a current scope and a current chain, because the new block is hung below the one and its
// open action goes into the other.
int cmpOpenBlock() {
  BlockContext* routine = cmpBlockContext();
  ScopeRecord* scope = cmpNewBlockScope();
  BlockRecord* block = scope->block;
  scope->outerScope = routine->currentScope;
  scope->savedPhraseContext = routine->currentPhraseContext;
  // Walking to the tail keeps sibling scopes in the order their blocks were opened.
  ScopeRecord** tail = &routine->currentScope->children;
  while (*tail) tail = &(*tail)->nextSibling;
  *tail = scope;
  // Ids follow opening order, and a block starts out as its own last nested block until
  // cmpEndBlock of an inner one raises that.
  block->blockId = block->lastNestedId = ++routine->nextBlockId;
  block->depth = ++routine->blockDepth;

  auto* open = static_cast<OpenBlockAction*>(rcAcodeAlloc(sizeof(OpenBlockAction)));
  open->head.code = kActOpenBlock;
  open->block = rcAcodeHandle(block);
  // Must come before currentChain is switched below, or the block would be opened from inside its
  // own body.
  rcAcodeChainAppend(routine->currentChain, open);

  routine->currentBlock = block;
  routine->currentScope = scope;
  routine->currentChain = &block->bodyChain;
  return 0;
}

void cmpEndBlock() {
  BlockContext* routine = cmpBlockContext();
  routine->blockDepth--;
  ScopeRecord* scope = routine->currentScope;
  // Handing this id outward lets a block span blockId to lastNestedId. If block 1 holds 2 and 2
  // holds 3, closing 3 gives 2 the value 3, and closing 2 gives 1 the value 3.
  const int16_t lastNested = scope->block->lastNestedId;
  routine->currentPhraseContext = scope->savedPhraseContext;
  routine->currentScope = scope->outerScope;
  // With no outer scope there is no block to return to, so the end line and the current chain stay
  // as they are.
  if (!scope->outerScope) {
    routine->currentBlock = nullptr;
    return;
  }
  scope->block->endLine = -1;
  routine->currentBlock = scope->outerScope->block;
  routine->currentBlock->lastNestedId = lastNested;
  // Later statements land behind the open action of the block just closed, provided that action
  // went into this body chain.
  routine->currentChain = &routine->currentBlock->bodyChain;
}

int cgExprAction(ParseNode* statement) {
  auto* action = static_cast<OperandAction*>(rcAcodeAlloc(kExprActionBytes));
  action->head.code = kActExprStatement;
  if (statement && statement->count > 1 && statement->children[1]) action->head.flags = 1;
  rcAcodeChainAppend(cmpBlockContext()->currentChain, action);
  cmpStopNotBuilt("The expression code of an expression statement");
  return -1;
}

int cmpAppendBlockChain(ParseNode* phrase, int chain) {
  BlockContext* routine = cmpBlockContext();
  BlockRecord* block = routine->currentBlock;
  const bool outermost = chain < 0;
  if (outermost) {
    block = routine->procedureBlock;
    chain = kChainError;
  }
  SegHandle* head = conditionChain(block, chain);
  if (!head) return -1;
  if (phrase) return cqUndoPhrase(head, phrase, 1);
  // Without a phrase, a block that cannot be undone gets no default action; its chain stays empty
  // and this still counts as success.
  if (!block->undoable) return 0;
  auto* action = static_cast<UndoAction*>(rcAcodeAlloc(sizeof(UndoAction)));
  action->head.code = kActUndo;
  action->head.lineTag = -1;
  action->undoTarget = action->actionTarget = block->blockId;
  defaultBranch(chain, action);
  // The procedure block's default goes in front of what its ERROR chain already holds, other
  // defaults go behind.
  if (outermost)
    rcAcodeChainInsert(head, action);
  else
    rcAcodeChainAppend(head, action);
  return 0;
}

// Chains that already have an entry are kept, so explicit phrases win over defaults. The block
// must be the current one, because cmpAppendBlockChain adds to the current block and not to this
// argument.
int cmpEnsureBlocks(BlockRecord* block) {
  for (int chain : {kChainError, kChainEndkey, kChainStop})
    if (*conditionChain(block, chain) == 0 && cmpAppendBlockChain(nullptr, chain) != 0) return -1;
  ScopeRecord* scope = cmpScopeOf(block);
  if (!scope) return -1;
  // DO blocks have no default frame of their own.
  if (scope->defaultFrame || scope->blockNode == kNodeDo) return 0;
  return cmpFindFrame(nullptr, nullptr, kFrameDefault) ? 0 : -1;
}
