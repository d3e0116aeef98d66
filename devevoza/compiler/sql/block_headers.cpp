// Block headers of the SQL statement compilers and their action emitters.
#include "devevoza/compiler/sql/block_headers.h"

#include <cstdlib>
#include <iterator>

#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/frames.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/record/record_phrase.h"
#include "devevoza/support/text.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/segment_lists.h"

namespace {

// Expression with operand (53): the expression's handle, then the operand
// the statement hands its handler.
#pragma pack(push, 1)
struct ExprOperandAction {
  StatementHead head;
  SegHandle expression;
  int16_t operand;
  uint16_t reserved10;
};
#pragma pack(pop)
static_assert(sizeof(ExprOperandAction) == 12);
static_assert(sizeof(OperandAction) == 8);

// Generated actions carry no source line of their own.
constexpr int16_t kGeneratedLine = -1;

// Slots of a block node and of its option node.
constexpr int kBlockRecords = 0, kBlockOptions = 1, kBlockFrame = 3;
constexpr int kOptionFrameName = 3, kOptionTransaction = 5;
// WHILE, record-phrase options and the counting loop.
constexpr int kUnbuiltOptions[] = {0, 4, 6, 7, 12};
// The condition phrases, compiled into the block's chains 0 to 3 in turn.
constexpr int kConditionPhrases[] = {1, 2, 10, 11};
constexpr int16_t kTokUndo = 6042;
constexpr int16_t kTokTransaction = 1211;
constexpr int kMsgDefaultBlocks = 196;

// The blocks that always iterate over records: undo targets with their
// default blocks.
bool isRecordBlock(int16_t code) { return code == kNodeRepeat || code == 20007 || code == 20038; }

}  // namespace

int sqlsmBlockUndoTarget(ParseNode* options, const ScopeRecord* scope) {
  for (int slot : kConditionPhrases) {
    ParseNode* phrase = cmpChild(options, slot);
    if (!phrase || cmpChild(phrase, 0) == nullptr || cmpChild(phrase, 0)->code != kTokUndo) continue;
    const ParseNode* label = cmpChild(phrase, 1);
    if (!label || (scope->label && utStrCmpNoCaseTrim(cmpLeafText(label), scope->label) == 0)) return 1;
  }
  return 0;
}

int sqlsmCompileBlock(ParseNode* statement) {
  ParseNode* node = cmpChild(statement, 0);
  if (!node) {
    cmpErrorAtToken(kMsgDefaultBlocks);
    return -1;
  }
  ParseNode* records = cmpChild(node, kBlockRecords);
  ParseNode* options = cmpChild(node, kBlockOptions);
  for (int slot : kUnbuiltOptions)
    if (cmpChild(options, slot)) return cmpStopNotBuilt("That option of an SQL statement's block"), -1;

  if (cmpOpenBlock() != 0) return -1;
  BlockContext* routine = cmpBlockContext();
  ScopeRecord* scope = routine->currentScope;
  BlockRecord* block = routine->currentBlock;
  scope->blockNode = isInteriorNode(node) ? node->code : kNodeDo;
  const bool recordBlock = isRecordBlock(scope->blockNode);
  if (recordBlock || sqlsmBlockUndoTarget(options, scope)) block->undoable = 1;
  if (recordBlock) {
    // A record loop iterates: NEXT may name it.
    block->singlePass = 0;
    block->optionFlags |= kBlockNextAllowed;
  }
  // The records are read into the block's own buffers before its options
  // add their chains.
  if (records && cmpRecordPhrase(records, nullptr, nullptr, nullptr, nullptr) != 0) return -1;
  if (const ParseNode* transaction = cmpChild(options, kOptionTransaction)) {
    block->undoable = 1;
    block->transaction = 1;
    if (transaction->code == kTokTransaction) scope->explicitTransaction = 1;
  }
  for (int chain = 0; chain < static_cast<int>(std::size(kConditionPhrases)); ++chain)
    if (ParseNode* phrase = cmpChild(options, kConditionPhrases[chain]); phrase && cmpAppendBlockChain(phrase, chain) != 0)
      return -1;
  // A frame the block names (by its frame phrase or its frame name) is its
  // default frame, found or created; the phrase's options go with it.
  ParseNode* framePhrase = cmpChild(node, kBlockFrame);
  const ParseNode* frameName = cmpChild(options, kOptionFrameName);
  if ((framePhrase || frameName) &&
      !cmpFindFrame(framePhrase, frameName ? cmpNodeTokenText(frameName) : nullptr, kFrameBlockDefault))
    return -1;
  if (recordBlock) return cmpEnsureBlocks(block);
  if (block->undoable && block->transaction && block->errorChain == 0) return cmpAppendBlockChain(nullptr, 0);
  return 0;
}

void* cgEmitExprAction(SegHandle* chain, ParseNode* expression, int targetType, int operand) {
  void* code = cmpGenExprCode(expression, std::abs(targetType), nullptr, kExprToEcode);
  if (!code) return nullptr;
  const SegHandle handle = rcEcodeHandle(code);
  if (operand >= 0) {
    auto* action = static_cast<ExprOperandAction*>(rcAcodeAlloc(sizeof(ExprOperandAction)));
    action->head.code = kActExprOperand;
    action->head.lineTag = kGeneratedLine;
    action->expression = handle;
    action->operand = static_cast<int16_t>(operand);
    rcAcodeChainAppend(chain, action);
    return code;
  }
  auto* action = static_cast<OperandAction*>(rcAcodeAlloc(sizeof(OperandAction)));
  action->head.code = targetType == kExprTargetCondition ? kActCondition : kActExpr;
  action->head.lineTag = kGeneratedLine;
  action->operand = handle;
  rcAcodeChainAppend(chain, action);
  return code;
}
