// The query of a statement's table node and the advance of a query's rows.
#include "devevoza/compiler/sql/select_statement.h"

#include "devevoza/compiler/expr/aggregates.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/grammar_parser.h"
#include "devevoza/compiler/front/scanner.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/statements.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/sql/block_headers.h"
#include "devevoza/compiler/sql/buffer_statements.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/segment_lists.h"

namespace {

// Builds the block trees and runtime actions that carry a query's rows through a searched UPDATE
// or DELETE, a work table or generated variables. A transaction block is opened first and a row
// block inside it; the row is advanced and processed there, and the blocks are closed from the
// inside out. Most actions go to the chain that the shared block context names as current, so
// opening or closing a block decides where the next action lands. Steps that can fail return -1
// and leave open blocks as they are.
constexpr int16_t kTokTransactionOption = 1211;
constexpr int kTransactionOptionSlots = 6;
constexpr int kRowBlockOptionSlots = 4;

ParseNode* generatedBlockStatement(ParseNode* block) {
  ParseNode* statement = cmpNewNode(1, kRootDataManipulation);
  statement->children[0] = block;
  return statement;
}

bool isStatementTableNode(const ParseNode* node) {
  return node->code == kNodeStmtFrom || node->code == kNodeStmtUpdate || node->code == kNodeStmtDelete;
}

}  // namespace

void sqlsmFindStmtQuery(ParseNode* statement, ParseNode** node, QueryEntry** query) {
  ParseNode* at = statement;
  while (at && isInteriorNode(at) && !isStatementTableNode(at)) at = cmpChild(at, 0);
  if (at && !isInteriorNode(at)) at = nullptr;
  *node = at;
  *query = nullptr;
  // A marker of 5 looks up query 4. A failed lookup clears the result, so callers need only test
  // for null.
  if (at && at->marker > 0 && cmpFindQueryById(at->marker - 1, query) != 0) *query = nullptr;
}

int sqlsmFetchVars(QueryEntry* query, ParseNode* selectList, ParseNode** variables) {
  if (variables) *variables = nullptr;
  SegHandle numbers = 0;
  if (selectList) {
    // One generated variable per item, typed like it; the action lists
    // their numbers so that each row's values land in them.
    const int16_t count = selectList->count;
    ParseNode* references = cmpNewNode(count, kDefaultNodeCode);
    auto* cells = static_cast<int16_t*>(rcAcodeAlloc(sizeof(int16_t) * static_cast<size_t>(count > 0 ? count : 1)));
    for (int16_t i = 0; i < count; ++i) {
      ParseNode* item = selectList->children[i];
      ParseNode* expression = item && item->code == kNodeSelectItem ? cmpChild(item, 0) : item;
      VariableEntry* variable = nullptr;
      ParseNode* name = nullptr;
      if (!expression || sqlsmNewExprVar(&variable, &name, expression, 0) != 0) return -1;
      ParseNode* reference = cmpNewNode(kRefSubscript + 1, kNodeFieldReference);
      reference->children[kRefField] = name;
      if (smidnm(reference, nullptr, 1) != 0) return -1;
      references->children[i] = reference;
      // Cell i holds the variable of item i, so values and variables are paired by position.
      cells[i] = variable->position;
    }
    numbers = rcAcodeHandle(cells);
    if (variables) *variables = references;
  }
  // Reached only when each item has its variable, so a failure above leaves no advance on the
  // chain.
  auto* action = static_cast<AdvanceQueryAction*>(rcAcodeAlloc(sizeof(AdvanceQueryAction)));
  action->head.code = kActAdvanceQuery;
  action->query = query->number;
  action->variables = numbers;
  rcAcodeChainAppend(cmpBlockContext()->currentChain, action);
  return 0;
}

SqlStatementAction* sqlsmNewStatementAction() {
  auto* action = static_cast<SqlStatementAction*>(rcAcodeAlloc(sizeof(SqlStatementAction)));
  action->head.code = kActSqlStatement;
  // The block id is fixed here, so the action must be created while the statement's own block is
  // still current; without a current block the id is 0.
  const BlockRecord* block = cmpBlockContext()->currentBlock;
  action->blockId = block ? block->blockId : 0;
  return action;
}

void sqlsmStoreOpenedQuery(SqlStatementAction* action, const QueryEntry* query) {
  const SegHandle open = query->openAction ? rcAcodeHandle(query->openAction) : 0;
  // The work table flag must be set in the action before this call, since it decides which pair of
  // fields is written.
  if (action->flags & kStatementWorkTable) {
    action->workOpen = open;
    action->workQuery = query->number;
  } else {
    action->firstOpen = open;
    action->firstQuery = query->number;
  }
  action->rowQuery = query->number;
}

// The chain is a parameter because the end of an update also writes to a block's end chain, not
// just to the current one.
void sqlsmEmitRuntimeAction(SegHandle* chain, int16_t value, int16_t operand) {
  auto* action = static_cast<SqlRuntimeAction*>(rcAcodeAlloc(sizeof(SqlRuntimeAction)));
  action->head.code = kActSqlRuntime;
  action->value = value;
  action->id = operand;
  rcAcodeChainAppend(chain, action);
}

ParseNode* sqlsmTransactionBlockTree() {
  ParseNode* options = cmpNewNode(kTransactionOptionSlots, kDefaultNodeCode);
  options->children[kTransactionOptionSlots - 1] = cmpNewLeaf(kTokTransactionOption, "transaction", nullptr);
  ParseNode* block = cmpNewNode(4, kNodeDo);
  block->children[1] = options;
  return generatedBlockStatement(block);
}

ParseNode* sqlsmRowBlockTree(ParseNode* framePhrase, bool labelled) {
  ParseNode* onPhrase = cmpNewNode(3, kDefaultNodeCode);
  onPhrase->children[0] = cmpNewLeaf(kKwUndo, "undo", nullptr);
  // This label has to match the one sqlsmOpenTransaction puts on the transaction scope.
  // Unlabelled, the slot between UNDO and LEAVE stays empty.
  if (labelled) onPhrase->children[1] = cmpNewLeaf(kTokString, kSqlUndoLabel, nullptr);
  onPhrase->children[2] = cmpNewLeaf(kKwLeave, "leave", nullptr);
  ParseNode* options = cmpNewNode(kRowBlockOptionSlots, kDefaultNodeCode);
  options->children[1] = onPhrase;
  options->children[3] = framePhrase;
  ParseNode* block = cmpNewNode(2, kNodeFor);
  block->children[1] = options;
  return generatedBlockStatement(block);
}

int sqlsmOpenTransaction(bool labelled) {
  if (sqlsmCompileBlock(sqlsmTransactionBlockTree()) != 0) return -1;
  // Set after the block is compiled, so that the label goes on the scope current from then on and
  // not on the one before it.
  if (labelled) cmpBlockContext()->currentScope->label = kSqlUndoLabel;
  return 0;
}

int sqlsmRowBlock(ParseNode* framePhrase, bool labelled) {
  return sqlsmCompileBlock(sqlsmRowBlockTree(framePhrase, labelled)) != 0 ? -1 : 0;
}

void sqlsmEndUpdateRows(int16_t targetBuffer) {
  BlockContext* context = cmpBlockContext();
  sqlsmEmitRuntimeAction(context->currentChain, kRuntimeUpdateRecord, targetBuffer);
  cmpEndBlock();
  sqlsmEmitRuntimeAction(context->currentChain, kRuntimeUpdateRow, 0);
  // The end chain is reached through currentBlock, so this has to come before the last
  // cmpEndBlock, while the transaction block is still current.
  sqlsmEmitRuntimeAction(&context->currentBlock->endChain, kRuntimeUpdateEnd, 0);
  cmpEndBlock();
}

// The caller must have opened the labelled transaction block, as both it and the row block are
// closed here. On failure the method returns without closing them.
int sqlsmDeleteRows(QueryEntry* query, ParseNode* target) {
  if (sqlsmRowBlock(nullptr, true) != 0) return -1;
  if (sqlsmFetchVars(query, nullptr, nullptr) != 0) return -1;
  ParseNode* deletion = cmpNewNode(1, kNodeDeleteRecord);
  deletion->children[0] = target;
  if (cqDelete(deletion, 0) != 0) return -1;
  cmpEndBlock();
  cmpEndBlock();
  return 0;
}

int sqlsmStoreRow(QueryEntry* query, ParseNode* workTableReference) {
  BufferEntry* buffer = cmpFindRecordBuffer(nullptr, workTableReference, kFindFree);
  // Checked before the action is allocated, so a failed lookup adds nothing to the chain.
  if (!buffer) return -1;
  auto* action = static_cast<InsertRowAction*>(rcAcodeAlloc(sizeof(InsertRowAction)));
  action->head.code = kActInsertRow;
  action->query = query->number;
  action->workBuffer = sqlsmBufferNumber(buffer);
  rcAcodeChainAppend(cmpBlockContext()->currentChain, action);
  return 0;
}
