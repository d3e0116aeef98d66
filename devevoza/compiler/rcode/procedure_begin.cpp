// The procedure's begin: the context is cleared and given a new routine
// state, the segment lists are reset, the empty header and the procedure
// block are written with their default condition actions and default frame,
// and database reference 0 and the data-type names are registered.
#include <cstring>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/preprocessor.h"
#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/runtime/segment_lists.h"

namespace {

constexpr int32_t kContextWordStart = -16777215;  // 0xFF000001
constexpr int16_t kHighestTableStart = -200;
constexpr size_t kStreamAreaBytes = 20;
constexpr size_t kDebugRecordBytes = 14;

// The line the procedure block names: the source number of the file being
// read, -1 for statement text.
int16_t procedureStartLine() { return cmpsrcCurrentFile() ? int16_t{0} : int16_t{-1}; }

}  // namespace

int cmpBeginProcedure(TokenRecord* tokenRecord, Pool* treePool, ProcedureHeader** header,
                      uint8_t* streamArea, void* statementRecord, int32_t driverValue, int debugOff,
                      int digest) {
  CompileContext* context = cmpNewContext(tokenRecord);
  cmpResetErrors();
  cmpResetPreprocessor();
  context->contextWord = kContextWordStart;
  context->statementRecord = statementRecord;
  context->driverValue = driverValue;
  context->streamArea = streamArea;
  if (streamArea) std::memset(streamArea, 0, kStreamAreaBytes);
  context->highestTable = kHighestTableStart;
  context->treePool = treePool;
  context->procedureName = cmpSessionSettings().procedureName ? cmpSessionSettings().procedureName : "";
  rcSegLimitSet(false);
  rcDebugLimitSet(debugOff != 0);
  rcSegPoolsInit();

  context->header = static_cast<ProcedureHeader*>(rcInitValAlloc(sizeof(ProcedureHeader)));
  context->headerHandle = rcInitValHandle(context->header);
  if (header) *header = context->header;
  if (!cmpSqlCompile() && !rcDebugLimitHit())
    context->debugRecord = rcDebugHandle(rcDebugAlloc(kDebugRecordBytes));

  // The procedure block: id 0, depth 0, closed END line -1, undoable.
  ScopeRecord* scope = cmpNewBlockScope();
  BlockRecord* block = scope->block;
  block->startLine = procedureStartLine();
  block->endLine = -1;
  block->undoable = 1;
  context->header->mainBlock = rcAcodeHandle(block);
  BlockContext* routine = context->current;
  routine->procedureBlock = routine->currentBlock = block;
  routine->currentScope = routine->procedureScope = scope;
  routine->currentChain = &block->bodyChain;
  context->dataBlockSize = 2;

  if (cmpEnsureBlocks(block) != 0) {
    cmpErrorAtToken(kMsgNoDefaultBlocks);
    return -1;
  }
  if (!cmpSessionSettings().tempTableDb) {
    cmpStopNotBuilt("A compile without the session's temp-table database");
    return -1;
  }
  cmpGetDbRefEntry(cmpSessionSettings().tempTableDb, nullptr);
  cmpInitDataTypeNames(context);
  if (digest) {
    cmpStopNotBuilt("The source digest of a procedure compile");
    return -1;
  }
  return rcSegLimitHit() ? -1 : 0;
}
