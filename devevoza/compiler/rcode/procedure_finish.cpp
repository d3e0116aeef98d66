// Procedure finish: the header's counters and tables, every block's chains
// and bounds walked from the procedure block, the text block of the
// procedure's names, and the "undefined" text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "devevoza/compiler/expr/aggregates.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/front/source_frame.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/variables.h"
#include "devevoza/compiler/rcode/temp_tables.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/runtime/text_segment.h"
#include "devevoza/schema/schema.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/heap.h"

namespace {

// Completes a compiled procedure's header from the counters and lists gathered in the compile
// context. cmpFinishProcedure copies the counters and allocates the row tables, then cmpWriteBlock
// walks the scopes from the procedure block down. The walk writes frame rows through
// header->frameTable, so that table has to be allocated before it starts. Tables are linked into
// the header by handle, while the text block is separate heap memory handed to the caller. A
// failing step ends the work with -1.
constexpr size_t kFrameRowBytes = sizeof(FrameRow);
constexpr size_t kStreamRowBytes = sizeof(StreamRow);
constexpr size_t kDebugProcedureBytes = 22;
constexpr size_t kTextBlockLimit = 65535;
constexpr int16_t kNodeIteratingStatement = 20096;
constexpr char kUndefinedText[] = "undefined";

// Gives null when the header has no frame table. The number is not checked against the row count,
// so it must be a zero-based number below the context's frameCount.
FrameRow* frameRowOf(const ProcedureHeader* header, int16_t number) {
  auto* rows = static_cast<uint8_t*>(rcInitValPtr(header->frameTable));
  return rows ? reinterpret_cast<FrameRow*>(rows + kFrameRowBytes * static_cast<size_t>(number)) : nullptr;
}

// A frame's row. The default frames have no name and no fields, so no
// layout: the row names the block's depth and -1 for the block, and does
// not widen the bounds.
int writeFrameRow(const FrameEntry* frame, const BlockRecord* block, const ProcedureHeader* header) {
  FrameRow* row = frameRowOf(header, frame->number);
  if (!row) return -1;
  row->blockDepth = block->depth;
  row->blockId = -1;
  return 0;
}

// The FIND-family actions of a transaction block's record phrases carry
// the transaction mark in their lock word.
constexpr uint8_t kTransactionMarkedCodes[] = {55, 59, 60, 64, 65, 66, 73, 76, 77, 78};
constexpr uint16_t kTransactionMark = 0x0400;

// The mark is OR-ed in, so the other bits of the lock word stay as they are and a second pass
// changes nothing. Blocks that are not transaction blocks are left untouched.
void markTransactionActions(const BlockRecord* block) {
  if (!block->transaction) return;
  for (auto* phrase = static_cast<RecordPhraseNode*>(rcAcodePtrCompile(block->findList)); phrase;
       phrase = static_cast<RecordPhraseNode*>(rcAcodePtrCompile(phrase->next))) {
    for (auto* action = static_cast<FetchSpec*>(rcAcodePtrCompile(phrase->fetchChain)); action;
         action = static_cast<FetchSpec*>(rcAcodePtrCompile(action->head.next))) {
      // The chain can hold actions of other codes, so only the common head is read until the code
      // has matched; the lock word is touched after that.
      if (std::find(std::begin(kTransactionMarkedCodes), std::end(kTransactionMarkedCodes), action->head.code) !=
          std::end(kTransactionMarkedCodes))
        action->lock = static_cast<int16_t>(action->lock | kTransactionMark);
    }
  }
}

// The index references as 8-byte rows {buffer slot, name text, index number, 0}.
void writeIndexReferences(CompileContext* context, ProcedureHeader* header) {
  // With no references the header's index fields keep the values they had.
  if (context->indexRefCount <= 0) return;
  auto* rows = static_cast<IndexRefRow*>(
      rcInitValAlloc(sizeof(IndexRefRow) * static_cast<size_t>(context->indexRefCount)));
  int at = 0;
  // The rows were allocated by the count, so the loop stops at the count or at the list's end,
  // whichever comes first, and cannot write past the last row.
  for (const IndexReference* reference = context->indexRefs; reference && at < context->indexRefCount;
       reference = reference->next, ++at) {
    // The runtime looks the index up in the table of this buffer slot.
    rows[at].id = reference->tableId;
    const char* name = reference->index && reference->index->name ? reference->index->name : "";
    rows[at].name = rcTextHandle(rcTextAdd(nullptr, name));
    rows[at].index = reference->indexNumber;
  }
  header->indexRefRows = rcInitValHandle(rows);
  header->indexRefCount = context->indexRefCount;
}

// A TRANSACTION option written in the statement inside a block that is
// already a transaction block only warns.
void warnNestedTransaction(const ScopeRecord* scope) {
  // The search starts at the enclosing scope, because the block's own transaction flag is no sign
  // of nesting. Bit 1 of scopeBits suppresses the warning. Nothing is returned, so the finish goes
  // on either way.
  if (!scope->explicitTransaction || (scope->scopeBits & 1)) return;
  for (const ScopeRecord* outer = scope->outerScope; outer; outer = outer->outerScope)
    if (outer->block->transaction) {
      // There may be no current source file, and the message then gets an empty name.
      const SourceFrame* file = cmpsrcCurrentFile();
      msgn(kMsgNestedTransaction, {file ? file->fileName.c_str() : ""});
    }
}

// Four digits hold values up to 65535, which the buffer of five fits with its terminator; 20
// becomes "0014".
void appendHex4(std::string& out, size_t value) {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04zX", value);
  out += digits;
}

// The text block: its size and string count in hexadecimal, the code page
// of the strings, the procedure name and the names lists (empty until
// the statements that fill them exist), padded to a multiple of 4.
char* buildTextBlock(const CompileContext* context) {
  // The string count in the block comes from this list, so a name added here is counted and
  // written without further change.
  std::vector<std::string> strings{context->procedureName ? context->procedureName : ""};
  std::string body = cmpSessionSettings().textCodePage;
  body.push_back('\0');
  for (const std::string& text : strings) {
    body += text;
    body.push_back('\0');
  }
  std::string block;
  // The 8 is the two four-digit numbers in front. A 5-character code page and a 3-character name
  // make a body of 10 with their terminators, so 18 rounds up to 20 and two zero bytes follow.
  size_t size = 8 + body.size();
  size = (size + 3) & ~size_t{3};
  // The cap comes after the rounding, since 65536 would need a fifth hexadecimal digit.
  size = std::min(size, kTextBlockLimit);
  appendHex4(block, size);
  appendHex4(block, strings.size());
  block += body;
  block.resize(size, '\0');
  // The copy belongs to the caller, who releases it with utHeapFree.
  auto* out = static_cast<char*>(utHeapAlloc(size));
  if (!out) return nullptr;
  std::memcpy(out, block.data(), size);
  return out;
}

}  // namespace

// Works depth first and merges its bounds into *low and *high, which the caller must have set
// beforehand. A failure in any child ends the walk before this block's bounds are stored.
int cmpWriteBlock(ScopeRecord* scope, ProcedureHeader* header, int16_t* low, int16_t* high) {
  if (rcSegLimitHit()) return -1;
  BlockRecord* block = scope->block;
  for (const FrameNode* node = scope->frames; node; node = node->next)
    if (writeFrameRow(node->frame, block, header) != 0) return -1;
  markTransactionActions(block);
  cmpFinishGroupNodes(block);
  warnNestedTransaction(scope);
  if (scope->blockNode == kNodeIteratingStatement) {
    block->singlePass = 0;
    block->optionFlags |= kBlockNextAllowed;
  }
  // The start values form an empty range, low above high, so merging a block that widened nothing
  // leaves its parent's bounds unchanged.
  int16_t blockLow = 32767, blockHigh = -32767;
  for (ScopeRecord* child = scope->children; child; child = child->nextSibling)
    if (cmpWriteBlock(child, header, &blockLow, &blockHigh) != 0) return -1;
  block->lowBound = blockLow;
  block->highBound = blockHigh;
  *low = std::min(*low, blockLow);
  *high = std::max(*high, blockHigh);
  return 0;
}

// Returns 0, or -1 on failure. textBlock may be null when no text is wanted, and a SQL compile
// leaves *textBlock as it was.
int cmpFinishProcedure(ProcedureHeader* header, char** textBlock) {
  CompileContext* context = cmpContext();
  BlockContext* routine = context->outermost;
  if (!cmpSqlCompile() && !rcDebugLimitHit()) {
    auto* record = static_cast<uint8_t*>(rcDebugAlloc(kDebugProcedureBytes));
    rcDebugChainInsert(&context->debugChain, record);
    const auto blocks = static_cast<int16_t>(routine->nextBlockId + 1);
    // The count is copied as two raw bytes because the record is handled as a plain byte area.
    std::memcpy(record + 8, &blocks, 2);
  }

  header->tableCount = context->tableIdCounter;
  header->recordPhraseCount = routine->recordPhraseCount;
  header->sortRecordChain = context->headerWord12;
  header->tempTableCount = context->tempTableCount;
  header->contextWord50 = context->headerWord50;
  header->tempTableCount2 = context->tempTableCount2;
  header->contextWord78 = context->headerWord78;
  if (rcSegLimitHit()) return -1;
  if (!cmpSqlCompile()) cmpWriteDebugList(nullptr, context->debugRecord);

  if (context->frameCount > 0) {
    // One extra row closes the table with -1 in both fields. Three frames give four rows, the end
    // row at index 3, and frameRows counts it too.
    auto* rows = static_cast<uint8_t*>(rcInitValAlloc(kFrameRowBytes * (context->frameCount + 1u)));
    auto* end = reinterpret_cast<FrameRow*>(rows + kFrameRowBytes * static_cast<size_t>(context->frameCount));
    end->blockDepth = end->blockId = -1;
    header->frameTable = rcInitValHandle(rows);
    header->frameRows = static_cast<int16_t>(context->frameCount + 1);
  }
  if (routine->sharedObjectCount > 0) {
    auto* rows = static_cast<uint8_t*>(rcInitValAlloc(kSharedRowBytes * (routine->sharedObjectCount + 1u)));
    header->sharedObjectTable = rcInitValHandle(rows);
    header->sharedObjectRows = static_cast<int16_t>(routine->sharedObjectCount + 1);
    if (rcwSharedTable(rows, 1) != 0) return -1;
  }
  if (routine->queryCount > 0) {
    // Unlike the frame table, this one has exactly one row per query and no end row.
    auto* rows = static_cast<QueryRow*>(rcInitValAlloc(sizeof(QueryRow) * static_cast<size_t>(routine->queryCount)));
    header->queryTable = rcInitValHandle(rows);
    header->queryCount = routine->queryCount;
    if (cmpWriteQueryTable(rows) != 0) return -1;
  }
  if (context->streamCount > 0 && context->streamArea) {
    auto* rows = static_cast<uint8_t*>(rcInitValAlloc(kStreamRowBytes * static_cast<size_t>(context->streamCount)));
    // Copying the rows into the segment keeps the header independent of the stream area the caller
    // supplied.
    std::memcpy(rows, context->streamArea, kStreamRowBytes * static_cast<size_t>(context->streamCount));
    header->streamRows = rcInitValHandle(rows);
    header->streamCount = context->streamCount;
  }

  if (rcwTempTableDefs() != 0 || rcwVariableRecords(header) != 0) return -1;

  // cmpWriteBlock needs starting bounds to merge into; the totals are not used afterwards.
  int16_t low = 32767, high = -32767;
  ScopeRecord* procedureScope = routine->procedureScope;
  if (!procedureScope || cmpWriteBlock(procedureScope, header, &low, &high) != 0) return -1;
  writeIndexReferences(context, header);
  header->codePage = context->headerByte82;

  if (!cmpSqlCompile() && textBlock) {
    *textBlock = buildTextBlock(context);
    if (!*textBlock) return -1;
  }
  // The size of the array includes the terminator, so ten bytes are allocated and copied.
  auto* undefined = static_cast<char*>(rcInitValAlloc(sizeof kUndefinedText + 0));
  std::memcpy(undefined, kUndefinedText, sizeof kUndefinedText);
  header->undefinedText = rcInitValHandle(undefined);
  // The allocations since the earlier check may have reached the limit. The text block is then
  // freed and its pointer cleared, so a failed finish leaves the caller nothing to release.
  if (rcSegLimitHit()) {
    if (textBlock && *textBlock && !cmpSqlCompile()) {
      utHeapFree(*textBlock);
      *textBlock = nullptr;
    }
    return -1;
  }
  return 0;
}
