// The r-code records of a record phrase.
#include "devevoza/compiler/record/record_rcode.h"

#include <cstring>

#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/record/index_select.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/compiler/sem/expr_params.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"

namespace {

constexpr SqlStateCode kRcodeState22005 = 3452549;
// The result type byte of a compiled expression's first cell.
constexpr size_t kCellResultType = 0;
constexpr int16_t kLineTagNone = -1;
constexpr int16_t kModeWithKeyword = 2;
// A BY entry's slots: the expression, and DESCENDING when present.
constexpr int kByExpression = 0;
constexpr int kByDescending = 1;
// The sort index of a query's BY record: each query has one sort.
constexpr int16_t kQuerySortIndex = 1;

// Ecode of a record condition; null when nothing is left to evaluate.
// `failed` tells a refused condition apart.
void* rcodeConditionCode(ParseNode* condition, bool* failed, int16_t* level) {
  *failed = false;
  *level = 0;
  // No condition is a plain success: the caller gets null with `failed` false and a level of 0.
  if (!condition) return nullptr;
  CompileContext* context = cmpContext();
  // The level counter is shared through the compile context, so it is saved here and put back once
  // this condition's own level has been read. Without that, a condition compiled inside another
  // expression would disturb the outer count.
  const int16_t savedLevel = context->opcodeLevel;
  context->opcodeLevel = -1;
  // The code is generated at the top of the shared code area, copied into Ecode storage of its
  // own, and the area is then released back to this mark. The copy has to come before the release.
  const size_t mark = cgCodeTop();
  const int length = cgCodeLength(condition);
  void* code = nullptr;
  if (length > 0 && (code = rcEcodeAlloc(static_cast<size_t>(length))) != nullptr)
    std::memcpy(code, cgCodeAt(mark), static_cast<size_t>(length));
  cgCodeRelease(mark);
  *level = context->opcodeLevel;
  context->opcodeLevel = savedLevel;
  // A negative length is a refused condition and sets `failed`. A length of zero is not an error:
  // it leaves `code` null, and the caller writes no condition.
  if (length < 0) {
    *failed = true;
    return nullptr;
  }
  if (!code) return nullptr;
  // The type can be checked only after generation, because it is read from the first byte of the
  // finished code. Anything but a logical result is reported and refused.
  if (static_cast<const uint8_t*>(code)[kCellResultType] != kTypeLogical) {
    msgn(kMsgWhereNotLogical);
    sqlSetState(kRcodeState22005, 0);
    *failed = true;
    return nullptr;
  }
  return code;
}

// True only for a buffer whose named entry carries the definition flag. A buffer without a named
// entry gives false, so callers need no null test of their own.
bool rcodeProcedureTable(const BufferEntry* buffer) {
  return buffer->namedEntry && (buffer->namedEntry->flags & kNamedDefinition);
}

// The letter of a FIND action by its type keyword: FIRST and a unique
// find position at the first match, LAST at the last, NEXT and PREV walk
// on from the buffer's record.
uint8_t findLetter(int16_t keyword) {
  // A unique find and FIND FIRST share one letter. What tells them apart is kFindUniqueMatch,
  // which cqEmitFindAction sets for keyword 0. The default case takes PREV together with any other
  // keyword.
  switch (keyword) {
    case 0: return kActFirst;
    case kTokFindNext: return kActEachLoop;
    case kTokFindFirst: return kActFirst;
    case kTokFindLast: return kActLast;
    default: return kActEachBackward;
  }
}

// The procedure's reference of the table's index, added once: the action
// names the index by it and the runtime maps it to the index number.
int16_t indexReferenceOf(const BufferEntry* buffer, int16_t number) {
  CompileContext* context = cmpContext();
  // An index is identified by table id and index number together, since the number alone can
  // repeat between tables. A second FIND through the same index gets the id already given.
  for (const IndexReference* reference = context->indexRefs; reference; reference = reference->next)
    if (reference->tableId == buffer->tableId && reference->indexNumber == number) return reference->id;
  // The cached index list ends at the entry numbered -1. When the table has no list or the number
  // is not in it, `index` stays null and the reference is still added with its table id and
  // number.
  const IndexCacheEntry* index = nullptr;
  if (buffer->table && buffer->table->indexes)
    for (const IndexCacheEntry* at = buffer->table->indexes; at->number != -1; ++at)
      if (at->number == number) index = at;
  auto* reference = static_cast<IndexReference*>(sessAllocCompile(sizeof(IndexReference)));
  reference->index = index;
  reference->tableId = buffer->tableId;
  reference->indexNumber = number;
  // The count is raised before use, so with two references present the new one gets id 3.
  // Appending at the tail keeps the list in id order.
  reference->id = ++context->indexRefCount;
  IndexReference** tail = &context->indexRefs;
  while (*tail) tail = &(*tail)->next;
  *tail = reference;
  return reference->id;
}

// The buffer-scope element {table id, index} of the block that holds the
// buffer, added once: the runtime opens the index's scope node when the
// block starts, and FIND NEXT and PREV walk on from it.
void noteBufferScope(const BufferEntry* buffer, int16_t index) {
  // A negative index means none was chosen, so there is nothing to navigate by, and a transient
  // buffer gets no scope element either.
  if (index < 0 || buffer->binding == kBindingTransient) return;
  // The block linked to the buffer is preferred, because a FIND may stand in an inner block while
  // its buffer belongs to an outer one. The current block serves only when the buffer has no such
  // link.
  BlockRecord* block = buffer->links && buffer->links->block ? buffer->links->block : cmpBlockContext()->currentBlock;
  if (!block) return;
  for (SegHandle at = block->bufferScopes; at;) {
    const auto* element = static_cast<const BufferPairElement*>(rcAcodePtrCompile(at));
    if (element->tableId == buffer->tableId && element->number == index) return;
    at = element->next;
  }
  auto* element = static_cast<BufferPairElement*>(rcAcodeAlloc(sizeof(BufferPairElement)));
  if (!element) return;
  element->tableId = buffer->tableId;
  element->number = index;
  rcAcodeChainAppend(&block->bufferScopes, element);
}

}  // namespace

// The record is zeroed before it is filled, so fields the caller leaves alone read as 0. When
// allocation fails the result is null and the chain is unchanged.
RecordPhraseNode* cqNewIterationRecord(SegHandle* chain, int ordinal, uint8_t flags) {
  auto* record = static_cast<RecordPhraseNode*>(rcAcodeAlloc(sizeof(RecordPhraseNode)));
  if (!record) return nullptr;
  std::memset(record, 0, sizeof *record);
  record->level = static_cast<int16_t>(ordinal);
  record->resultList = -1;
  record->flags = flags;
  rcAcodeChainAppend(chain, record);
  return record;
}

// The action joins the chain at once, before the caller has filled it in. A caller that fails
// later returns -1 with the action still chained, so its error must stop the use of that chain.
FetchSpec* cqNewAction(SegHandle* chain, uint8_t code) {
  auto* action = static_cast<FetchSpec*>(rcAcodeAlloc(sizeof(FetchSpec)));
  if (!action) return nullptr;
  std::memset(action, 0, sizeof *action);
  action->head.code = code;
  action->indexRef = 0;
  // Zeroing would leave slot 0 here, so -1 marks an action that has not been given a record phrase
  // slot.
  action->recordPhraseSlot = -1;
  rcAcodeChainAppend(chain, action);
  return action;
}

int cmpCompileWherePart(ParseNode* condition, BufferEntry* buffer, FetchSpec* action) {
  bool failed = false;
  int16_t level = 0;
  void* code = rcodeConditionCode(condition, &failed, &level);
  if (failed) return -10;
  // The level is stored even when no code came back, which is why this stands before the null
  // test. Zero and negative levels leave the count at its cleared value.
  if (level > 0) action->whereCount = static_cast<uint8_t>(level);
  if (!code) return 0;
  buffer->whereCode = code;
  action->whereExpr = rcEcodeHandle(code);
  return 0;
}

// Works as cmpCompileWherePart does, but drops the level: `whereCount` belongs to the WHERE
// condition alone and must not be overwritten from here.
int cmpCompileSecondCondition(ParseNode* condition, BufferEntry* buffer, FetchSpec* action) {
  bool failed = false;
  int16_t level = 0;
  void* code = rcodeConditionCode(condition, &failed, &level);
  if (failed) return -10;
  if (!code) return 0;
  buffer->secondCondition = code;
  action->outerWhere = rcEcodeHandle(code);
  return 0;
}

int cmpCopyKeyComponents(FetchSpec* action, const ParamItem* keys, QueryEntry* query) {
  int count = 0;
  for (const ParamItem* key = keys; key; key = key->next) ++count;
  // A query keeps one list for all its records, in its OPEN action.
  auto* open = query ? static_cast<OpenQueryAction*>(query->openAction) : nullptr;
  // The count goes to the same place as the list will: the query's OPEN action if there is one,
  // otherwise the given action. It is written even when it is 0, and in that case no list is
  // allocated.
  if (open) open->operandCount = static_cast<int16_t>(count);
  else if (action) action->keyValueCount = static_cast<int16_t>(count);
  if (count == 0 || (!open && !action)) return 0;
  auto* list = static_cast<uint8_t*>(rcAcodeAlloc(sizeof(KeyValueList) + sizeof(KeyValueEntry) * count));
  // Only the head needs clearing, because the loop below assigns each entry whole. For three keys
  // the block is one head followed by three entries, in the order of the key chain.
  std::memset(list, 0, sizeof(KeyValueList));
  auto* entries = reinterpret_cast<KeyValueEntry*>(list + sizeof(KeyValueList));
  int at = 0;
  for (const ParamItem* key = keys; key; key = key->next, ++at)
    entries[at] = KeyValueEntry{static_cast<uint16_t>(key->number), rcEcodeHandle(key->code)};
  if (open) open->operandList = rcAcodeHandle(list);
  else action->keyValueList = rcAcodeHandle(list);
  return 0;
}

int cqFindAction(SegHandle* chain, BufferEntry* buffer, int indexResult, int mode, int lock,
                 ParseNode* condition, const ParamItem* keys, int callerFlag) {
  if (indexResult == kSelectNoIndex) {
    msgn(kMsgFindNoIndex);
    return -1;
  }
  // A unique find through an index: the general FIND action without a
  // keyword.
  if (indexResult != kSelectDirect)
    return cqEmitFindAction(chain, 0, buffer, mode, lock, condition, keys, callerFlag);
  // The RECID or ROWID value: the equality term on component 0 of the
  // published bracket.
  const IndexBracket* bracket = cmpContext()->currentBracket;
  // This path relies on the bracket that index selection left in the compile context, so nothing
  // may replace that bracket between the selection and this call.
  WhereTerm* term = bracket ? bracket->equal[0] : nullptr;
  // A value already compiled is taken first, then the cell of a numbered key value. Zero means
  // neither exists, and the find is refused before an action is added to the chain.
  const SegHandle value = !term ? 0 : term->value ? term->value : term->keyOrdinal > 0 ? cmpKeyValueCell(term) : 0;
  if (!value) {
    msgn(kMsgKeyValueType);
    return -1;
  }
  // The action fetches by that value: its comparison leaves the WHERE code.
  if (term->comparison) term->comparison->code = kNodeBracketed;
  FetchSpec* action = cqNewAction(chain, kActDirectFetch);
  if (!action) return -1;
  buffer->binding = kBindingBound;
  // A find asked for by the caller never gets the mode-zero head flag, even when its mode is 0.
  // Plain assignment is enough here because the new action is zeroed, while the next flag must be
  // added with an OR.
  if (callerFlag) action->findFlags = kFindCallerAsked;
  else if (mode == 0) action->head.flags |= kActionModeZero;
  if (rcodeProcedureTable(buffer) && !buffer->table->indexes) action->findFlags |= kFindProcedureTable;
  action->identifier = ++cmpContext()->findCounter;
  action->buffer = buffer->tableId;
  action->recordPhraseSlot = buffer->recordPhraseSlot;
  // No index is used by a direct fetch, so this field carries the reference id of the table's
  // database instead of an index reference as in cqEmitFindAction.
  action->indexRef = static_cast<int16_t>(cmpDbRefIdByName(buffer->table->schema));
  action->lock = static_cast<int16_t>(lock);
  action->errorMode = static_cast<int16_t>(mode);
  action->recidExpr = value;
  cmpCopyKeyComponents(action, keys, nullptr);
  // The condition is compiled only after the RECID comparison has been marked as bracketed. In the
  // other order that comparison would still be in the generated code.
  if (cmpCompileWherePart(condition, buffer, action) != 0) return -1;
  // There are no bracket key records on this path, so the total is just the key values counted by
  // cmpCopyKeyComponents, which must have run already.
  action->keyCount = action->keyValueCount;
  return 0;
}

int cqFindCurrentAction(SegHandle* chain, BufferEntry* buffer, int mode, int lock) {
  // Refused before an action is created, so a database table leaves nothing behind in the chain.
  if (!rcodeProcedureTable(buffer)) {
    cmpStopNotBuilt("The table-reference pair of FIND CURRENT on a database table");
    return -1;
  }
  FetchSpec* action = cqNewAction(chain, kActFindCurrent);
  if (!action) return -1;
  if (mode == 0) action->head.flags |= kActionModeZero;
  action->errorMode = static_cast<int16_t>(mode);
  action->lock = static_cast<int16_t>(lock);
  action->buffer = buffer->tableId;
  action->recordPhraseSlot = buffer->recordPhraseSlot;
  action->walkFlags = kFindCurrentProcedureTable;
  return 0;
}

int cqSortAction(ParseNode* byList, RecordPhraseNode* iteration, int sortIndex) {
  FetchSpec* action = cqNewAction(&iteration->collectChain, kActSort);
  if (!action) return -1;
  // In a sort action this field holds the sort index, not a table id as it does in the find
  // actions.
  action->buffer = static_cast<int16_t>(sortIndex);
  const int entries = byList ? byList->count : 0;
  auto* block = static_cast<SortBlock*>(rcAcodeAlloc(sizeof(SortBlock)));
  // Room is taken for all entries of the list, although those served by index order use none. The
  // count in the head tells how many handles are filled.
  auto* by = static_cast<uint8_t*>(rcAcodeAlloc(sizeof(ByRecordHead) + sizeof(SegHandle) * entries));
  if (!block || !by) return -1;
  std::memset(block, 0, sizeof *block);
  std::memset(by, 0, sizeof(ByRecordHead) + sizeof(SegHandle) * entries);
  auto* head = reinterpret_cast<ByRecordHead*>(by);
  auto* handles = reinterpret_cast<SegHandle*>(by + sizeof(ByRecordHead));
  int compiled = 0;
  for (int i = 0; i < entries; ++i) {
    ParseNode* entry = byList->children[i];
    if (!entry) continue;
    // A negative node code is the mark left on an entry that the index order already serves.
    // Negating it restores the node, so -5 becomes 5, and the entry gets no handle.
    if (entry->code < 0) {  // served by the index order
      entry->code = static_cast<int16_t>(-entry->code);
      continue;
    }
    void* code = cmpGenExprCode(cmpChild(entry, kByExpression), 0, nullptr, kExprToEcode);
    if (!code) return -1;
    // The bit follows the compiled position, not the position in the list. With three entries, the
    // first served by the index, the second ascending and the third descending, the handles are 0
    // and 1, `descending` is 2 and the count is 2.
    if (cmpChild(entry, kByDescending)) head->descending |= static_cast<uint16_t>(1u << compiled);
    handles[compiled++] = rcEcodeHandle(code);
  }
  head->count = static_cast<uint8_t>(compiled);
  block->byRecord = rcAcodeHandle(by);
  action->bracketBlock = rcAcodeHandle(block);
  return compiled;
}

int cqSortRecord(ParseNode* byList, RecordPhraseNode* iteration, bool sortNeeded, QueryEntry* query,
                 BufferEntry* const* buffers, int bufferCount) {
  // This path writes no sort record and does not look at `buffers`.
  if (query) {
    // A query sorts its rows itself: the BY record hangs on the owner's
    // sort chain and the query's OPEN action carries the count.
    auto* open = static_cast<OpenQueryAction*>(query->openAction);
    const int compiled = cqSortAction(byList, iteration, kQuerySortIndex);
    if (compiled < 0) return -1;
    open->sortComponents = static_cast<uint8_t>(compiled);
    if (sortNeeded) open->flags |= kOpenSortNeeded;
    iteration->resultList = kQuerySortIndex;
    // Swaps the no-sort mark for the written mark and keeps the other bits: flags of 0x21 become
    // 0x03.
    iteration->flags = static_cast<uint8_t>((iteration->flags & ~kIterNoSort) | kIterSortWritten);
    return 0;
  }
  BlockContext* routine = cmpBlockContext();
  // The old count becomes this sort's index and the counter moves on, so sorts in one routine get
  // different indexes.
  const int16_t sortIndex = routine->recordPhraseCount++;
  auto* record = static_cast<SortRecord*>(rcInitValAlloc(sizeof(SortRecord)));
  // At least one element is requested, so an empty buffer list does not lead to an allocation of
  // zero bytes.
  const size_t listBytes = sizeof(int16_t) * static_cast<size_t>(bufferCount > 0 ? bufferCount : 1);
  auto* tableIds = static_cast<int16_t*>(rcInitValAlloc(listBytes));
  auto* locks = static_cast<int16_t*>(rcInitValAlloc(listBytes));
  if (!record || !tableIds || !locks) return -1;
  std::memset(record, 0, sizeof *record);
  if (sortNeeded) record->flags |= 4;
  const int compiled = cqSortAction(byList, iteration, sortIndex);
  if (compiled < 0) return -1;
  record->byCount = static_cast<int16_t>(compiled);
  record->index = sortIndex;
  iteration->resultList = sortIndex;
  iteration->flags = static_cast<uint8_t>((iteration->flags & ~kIterNoSort) | kIterSortWritten);
  // Both lists run parallel: position i holds the table id and the lock of the same buffer.
  for (int i = 0; i < bufferCount; ++i) {
    tableIds[i] = buffers[i]->tableId;
    locks[i] = buffers[i]->lockCode;
  }
  record->bufferCount = static_cast<int16_t>(bufferCount);
  record->tableIds = rcInitValHandle(tableIds);
  record->lockCodes = rcInitValHandle(locks);
  // Chained last, so an error return above leaves no half-filled sort record in the header's
  // chain.
  rcInitValChainAppend(&cmpContext()->headerWord12, record);
  return 0;
}

int cqEmitFindAction(SegHandle* chain, int16_t keyword, BufferEntry* buffer, int mode, int lock,
                     ParseNode* condition, const ParamItem* keys, int callerFlag) {
  if (buffer->binding != kBindingTransient) buffer->findMark = 1;
  // NEXT and PREV depend on the buffer's current record, so they are refused when the caller flag
  // is set. The test stands before cqNewAction, and a refused find adds no action.
  if (callerFlag && (keyword == kTokFindNext || keyword == kTokFindPrev)) {
    msgn(kMsgFindWalkInExistenceTest);
    return -1;
  }
  FetchSpec* action = cqNewAction(chain, findLetter(keyword));
  if (!action) return -1;
  if (callerFlag) action->findFlags |= kFindCallerAsked;
  else if (mode == 0) action->head.flags |= kActionModeZero;
  if (keyword == 0) action->findFlags |= kFindUniqueMatch;
  action->lock = static_cast<int16_t>(lock);
  action->errorMode = static_cast<int16_t>(mode);
  action->buffer = buffer->tableId;
  action->recordPhraseSlot = buffer->recordPhraseSlot;
  action->identifier = ++cmpContext()->findCounter;
  const int16_t index = buffer->indexNumber;
  // The action carries the procedure's own reference id, not the index number. -1 says that no
  // index was chosen, and no reference is added for it.
  action->indexRef = index >= 0 ? indexReferenceOf(buffer, index) : int16_t{-1};
  cmpCopyKeyComponents(action, keys, nullptr);
  // A bracket is built only when there are terms to work on and a schema to name the database
  // type. Otherwise the action keeps a zero key record count and lacks the bracket flag.
  if (buffer->termTree && buffer->table && buffer->table->schema) {
    auto* block = static_cast<BracketBlock*>(rcAcodeAlloc(sizeof(BracketBlock)));
    if (!block) return -1;
    std::memset(block, 0, sizeof *block);
    if (cmpIndexSelect(buffer->termTree, buffer, action, buffer->table->schema->typeName, nullptr, block) != 0)
      return -1;
    action->bracketBlock = rcAcodeHandle(block);
    action->keyRecordCount = block->keyRecordCount;
    action->findFlags |= kFindBracketBuilt;
  }
  if (rcodeProcedureTable(buffer) && buffer->table && !buffer->table->indexes)
    action->findFlags |= kFindProcedureTable;
  // Runs after index selection, since terms taken into the bracket are left out of the WHERE code.
  // Compiling first would evaluate them a second time for each record.
  if (cmpCompileWherePart(condition, buffer, action) != 0) return -1;
  // Adds both kinds of key: two precompiled values and three bracket records give 5. Both counts
  // must be final by now.
  action->keyCount = static_cast<int16_t>(action->keyValueCount + action->keyRecordCount);
  // Reached only when the whole action compiled, so a failed FIND opens no index scope in its
  // block.
  noteBufferScope(buffer, index);
  return 0;
}
