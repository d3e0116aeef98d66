// The record phrase and the server-join decision.
#include "devevoza/compiler/record/record_phrase.h"

#include <cstring>
#include <vector>

#include "devevoza/compiler/front/compile_errors.h"
#include "devevoza/compiler/rcode/compile_context.h"
#include "devevoza/compiler/rcode/tree_access.h"
#include "devevoza/compiler/record/index_select.h"
#include "devevoza/compiler/record/query_tuning.h"
#include "devevoza/compiler/record/record_condition.h"
#include "devevoza/compiler/record/record_rcode.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/compiler/sem/expr_params.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sql/generated_queries.h"
#include "devevoza/compiler/sql/queries.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/segment_lists.h"
#include "devevoza/schema/field_desc.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/text.h"

namespace {

constexpr int kPhraseFailed = -1;
constexpr uint16_t kPhraseFieldReadable = 0x1;
constexpr uint32_t kDbFlagSingleIndex = 8 | 16;
// The join work area's arena: a head and a first block.
constexpr size_t kJoinArenaHead = 16;
constexpr size_t kJoinArenaBlock = 4096;
// A pass over a query's records that must start again without index order.
constexpr int kPhraseRestart = 1;
// Table flags that keep a table out of a query.
constexpr uint32_t kTableOutOfQuery = 0x1000 | 0x2000;
// The join kind that is no outer join.
constexpr int16_t kNodeInnerJoin = 20549;
// Query flags that sort the records together at the end of the phrase.
constexpr int16_t kQuerySortsTogether = kQueryOpenFlag | kQueryUnindexedTemp;

// The types that never use several indexes at once, and those whose own
// rules decide.
bool phraseTypeIs(const BufferEntry* buffer, const char* name) {
  const DbCacheEntry* db = buffer->table ? buffer->table->schema : nullptr;
  return db && utStrCmpNoCase(db->typeName, name) == 0;
}

// Databases reached through a foreign gateway: their queries are not
// marked as compiled by the phrase, and keep USE-INDEX lists in any case.
bool phraseForeignGateway(const BufferEntry* buffer) {
  return phraseTypeIs(buffer, "ODBC") || phraseTypeIs(buffer, "MSS");
}

int16_t lockOfKeyword(int16_t token, int16_t otherwise) {
  switch (token) {
    case kTokExclusiveLock: return kLockExclusive;
    case kTokShareLock: return kLockShare;
    case kTokNoLock: return kLockNone;
    default: return otherwise;
  }
}

const char* phraseTableName(const BufferEntry* buffer) {
  return buffer->table && buffer->table->name ? buffer->table->name : (buffer->name ? buffer->name : "");
}

// What the phrase keeps about one record while it is compiled.
struct PhraseRecord {
  ParseNode* node = nullptr;
  BufferEntry* buffer = nullptr;
  int16_t keyword = 0;
  int16_t lock = 0;
  RecordPhraseNode* iteration = nullptr;
  ExprParams* keys = nullptr;  // the precompiled key values
};

// The records of the list: its interior children, in order.
std::vector<ParseNode*> phraseRecords(ParseNode* records) {
  std::vector<ParseNode*> out;
  if (!records) return out;
  for (int i = 0; i < records->count; ++i)
    if (ParseNode* child = records->children[i]; child && isInteriorNode(child)) out.push_back(child);
  return out;
}

int phraseByCount(const ParseNode* byList) {
  int count = 0;
  for (int i = 0; byList && i < byList->count; ++i)
    if (byList->children[i]) ++count;
  return count;
}

// The cached field a BY field names in the buffer's table, or null (so
// that its resolution cannot fail on a field of another record).
const FieldCacheEntry* phraseBufferField(const ParseNode* reference, const BufferEntry* buffer) {
  const char* table = cmpLeafText(cmpChild(reference, kRefTable));
  if (table && *table && utStrCmpNoCaseTrim(table, buffer->name ? buffer->name : "") != 0) return nullptr;
  const char* name = cmpLeafText(cmpChild(reference, kRefField));
  const TableFieldList* list = buffer->table ? buffer->table->fieldList : nullptr;
  if (!name || !list || !list->entries) return nullptr;
  for (const FieldCacheEntry* field = list->entries; field->dataType != 0; ++field)
    if (field->texts && utStrCmpNoCaseTrim(field->texts->name, name) == 0) return field;
  return nullptr;
}

// The leading BY entries that are plain fields of the buffer's table, by
// position, as index selection reads them.
IndexSortList* phraseSortList(ParseNode* byList, BufferEntry* buffer, bool sqlMode, bool* failed) {
  *failed = false;
  if (phraseByCount(byList) == 0) return nullptr;
  // BY fields are matched by name against the table's cached field list.
  if (cmpLoadTableFields(buffer->table) != 0) {
    *failed = true;
    return nullptr;
  }
  auto* sort = static_cast<IndexSortList*>(sessAllocCompile(sizeof(IndexSortList)));
  sort->table = buffer->table;
  for (int i = 0; i < byList->count; ++i) {
    ParseNode* entry = byList->children[i];
    if (!entry) continue;
    if (entry->code < 0) continue;
    ParseNode* field = cmpChild(entry, 0);
    while (field && isInteriorNode(field) && field->code != kNodeFieldReference && field->count >= 1 &&
           field->children[0] && (field->count == 1 || !field->children[1]))
      field = field->children[0];
    if (!field || field->code != kNodeFieldReference || sort->count >= kBracketComponents) break;
    const FieldCacheEntry* cached = phraseBufferField(field, buffer);
    if (!cached) break;
    if (!sqlMode && !(cached->flags & kPhraseFieldReadable)) {
      msgn(kMsgByFieldUnreadable, {cached->texts->name});
      *failed = true;
      return nullptr;
    }
    if (smidnm(field, buffer, 1) != 0) {
      *failed = true;
      return nullptr;
    }
    const FieldRefRecord* record = cmpFieldRefRecord(field);
    if (!record || record->bufferNumber != buffer->tableId) break;
    sort->fields[sort->count] = record->position;
    sort->direction[sort->count] = cmpChild(entry, 1) ? 'j' : 'i';
    ++sort->count;
  }
  sort->behind = static_cast<int16_t>(phraseByCount(byList) - sort->count);
  return sort;
}

// Whether the chosen index delivers the BY order: 1 walked forwards, -1
// walked backwards, 0 not.
int phraseIndexOrder(const BufferEntry* buffer, const IndexSortList* sort) {
  if (!sort || sort->count == 0 || sort->behind != 0 || buffer->indexNumber < 0) return 0;
  IndexInfo info{};
  cmpIndexInfoGet(buffer->table, buffer->indexNumber, &info);
  if (info.index < 0 || info.components < sort->count) return 0;
  bool forward = true;
  bool backward = true;
  for (int i = 0; i < sort->count; ++i) {
    if (info.fields[i] != sort->fields[i] || info.order[i] == 'k') return 0;
    const bool same = info.order[i] == sort->direction[i];
    forward = forward && same;
    backward = backward && !same;
  }
  return forward ? 1 : backward ? -1 : 0;
}

// Marks the BY entries the index serves, so that the sort leaves them out.
void phraseMarkServed(ParseNode* byList, int count) {
  for (int i = 0; byList && i < byList->count && count > 0; ++i)
    if (ParseNode* entry = byList->children[i]; entry && entry->code > 0) {
      entry->code = static_cast<int16_t>(-entry->code);
      --count;
    }
}

bool phraseSortLeft(const ParseNode* byList) {
  for (int i = 0; byList && i < byList->count; ++i)
    if (const ParseNode* entry = byList->children[i]; entry && entry->code > 0) return true;
  return false;
}

void phraseRestoreBy(ParseNode* byList) {
  for (int i = 0; byList && i < byList->count; ++i)
    if (ParseNode* entry = byList->children[i]; entry && entry->code < 0) entry->code = static_cast<int16_t>(-entry->code);
}

// A record without keyword may fetch by index only when the bracket binds
// every component of the chosen index.
bool phraseUniqueKeyBound(const BufferEntry* buffer) {
  const IndexBracket* bracket = cmpContext()->currentBracket;
  const IndexInfo* info = cmpContext()->currentIndexInfo;
  if (!buffer->termTree || (buffer->termTree->flags & kTermWordIndex) || !bracket || !info) return false;
  for (int i = 0; i < info->components; ++i)
    if (!bracket->equal[i]) return false;
  return true;
}

class PhraseCompiler {
 public:
  PhraseCompiler(ParseNode* byList, bool sqlMode, QueryEntry* query)
      : byList_(byList), sqlMode_(sqlMode), query_(query) {}

  int run(ParseNode* records, ParseNode* bufferList) {
    if (phraseByCount(byList_) > kByEntriesMax) {
      msgn(kMsgByTooLong, {kByEntriesMax});
      return kPhraseFailed;
    }
    BlockContext* routine = cmpBlockContext();
    block_ = routine->currentBlock;
    if (routine->currentScope && routine->currentScope->breakGroups) {
      cmpStopNotBuilt("The break groups of a record phrase");
      return kPhraseFailed;
    }
    for (int i = 0; bufferList && i < bufferList->count; ++i)
      if (ParseNode* name = bufferList->children[i]; name && !cmpFindRecordBuffer(block_, name, kFindBlockList))
        return kPhraseFailed;
    const std::vector<ParseNode*> first = phraseRecords(records);
    // Records compiled together are sorted together at the end; a query
    // asks for it by its flags.
    sortOwnerMode_ = query_ ? (query_->flags & kQuerySortsTogether) != 0 : first.size() > 1;
    // A sorted query over several records never takes the BY order from an
    // index; any other query over several records keeps a copy of them in
    // case a later record cannot deliver it.
    ParseNode* copy = nullptr;
    if (query_ && phraseByCount(byList_) > 0 && first.size() > 1) {
      if (sortOwnerMode_) noIndexSort_ = true;
      else copy = cmpCopyTree(records, cmpTreePool(), kCopyKeepResolved);
    }
    int result = pass(first);
    if (result == kPhraseRestart) {
      restartWithoutIndexOrder();
      result = pass(phraseRecords(copy));
    }
    if (result == 0 && query_) {
      // The query's key values, gathered over all its records.
      cmpCopyKeyComponents(nullptr, queryKeys_->first, query_);
    }
    phraseRestoreBy(byList_);
    // Each buffer's lock code goes back to the session default once the
    // sort record has read it.
    for (BufferEntry* buffer : sorted_) buffer->lockCode = cmpSessionSettings().defaultLockCode;
    cmpJoinAreaClear();
    return result;
  }

 private:
  // One pass over the records: 0, -1 after a reported error, or
  // kPhraseRestart when a query must start again without index order.
  int pass(const std::vector<ParseNode*>& nodes) {
    cmpJoinAreaReset();
    QueryTuningBlock tuning;
    qtInitBlock(&tuning);
    qtApplyDefaults(&tuning);
    tuning_ = qtWriteBlock(&tuning, nullptr, nullptr);
    if (!tuning_) return kPhraseFailed;
    cmpJoinModeDecision(tuning.options, cmpJoinEligibleCount(nullptr, sqlMode_), cmpJoinAreaInit());
    if (query_) {
      query_->flags |= kQueryPhraseCompiled;
      queryKeys_ = cmpNewExprParams();
    }

    int result = 0;
    for (size_t i = 0; i < nodes.size() && result == 0 && !rcSegLimitHit(); ++i)
      result = record(nodes[i], static_cast<int>(i), i + 1 == nodes.size());
    // Records sorted together get their sort record once all are compiled.
    if (result == 0 && sortOwnerMode_ && sortOwner_ && !sortWritten_ && phraseSortLeft(byList_)) result = writeSort();
    return result;
  }

  // Drops what the first pass over a query's records left, so that the
  // copy of the records is compiled afresh without index order.
  void restartWithoutIndexOrder() {
    noIndexSort_ = true;
    phraseRestoreBy(byList_);
    for (BufferEntry* buffer : sorted_) {
      buffer->lockCode = cmpSessionSettings().defaultLockCode;
      buffer->termTree = nullptr;
      buffer->whereCode = nullptr;
      buffer->sortList = nullptr;
      buffer->indexNumber = -1;
      buffer->useIndex = -1;
      buffer->phraseMark = 0;
    }
    sorted_.clear();
    static_cast<OpenQueryAction*>(query_->openAction)->recordPhrases = 0;
    query_->flags &= static_cast<int16_t>(~kQuerySortNeeded);
    query_->outerJoin = 0;
    sortHandedOver_ = sortWritten_ = false;
    sortOwner_ = current_ = nullptr;
  }

  // The record's keyword: in SQL every record is read EACH; a query starts
  // with EACH and may go on with FIRST or LAST.
  int keywordOf(const ParseNode* node, int index, int16_t* keyword) {
    const ParseNode* leaf = cmpChild(node, kRecordKeyword);
    *keyword = sqlMode_ ? kTokEach : leaf ? leaf->code : 0;
    if (!query_ || *keyword == kTokEach) return 0;
    if (index > 0 && (*keyword == kTokFirst || *keyword == kTokLast)) return 0;
    msgn(kMsgQueryKeyword);
    return kPhraseFailed;
  }

  SegHandle* iterationChain() {
    return query_ ? &static_cast<OpenQueryAction*>(query_->openAction)->recordPhrases : &block_->findList;
  }

  int record(ParseNode* node, int index, bool last) {
    PhraseRecord rec;
    rec.node = node;
    if (keywordOf(node, index, &rec.keyword) != 0) return kPhraseFailed;
    if (rec.keyword || (sortOwnerMode_ && index == 0)) {
      rec.iteration = cqNewIterationRecord(iterationChain(), index + 1, rec.keyword ? 0 : kIterSingle);
      if (!rec.iteration) return kPhraseFailed;
    }
    BufferEntry* buffer = cmpFindRecordBuffer(block_, cmpChild(node, kRecordReference), kFindPhrase);
    if (!buffer) return kPhraseFailed;
    rec.buffer = buffer;
    const uint8_t attributes = buffer->tableEntry ? buffer->tableEntry->attributes : 0;
    if (attributes & kTableNoRecordPhrase) return refuse(kMsgTableMode, buffer);
    if (query_ && buffer->table && (buffer->table->flags & kTableOutOfQuery)) return refuse(kMsgTableMode, buffer);
    if (attributes & kTableEachOnly) {
      if (rec.keyword != kTokEach) return refuse(kMsgTableNeedsEach, buffer);
      if (phraseByCount(byList_) > 0) return refuse(kMsgTableNoBy, buffer);
    }
    if (sortOwnerMode_) {
      buffer->phraseMark = 1;
      if (!sortOwner_) sortOwner_ = current_ ? current_ : rec.iteration;
    }
    if (rec.iteration) current_ = rec.iteration;
    if (!query_ && (rec.keyword || sqlMode_)) ++buffer->openIterations;
    if (cmpChild(node, kRecordFields)) {
      cmpStopNotBuilt("The FIELDS and EXCEPT lists of a record phrase");
      return kPhraseFailed;
    }
    ParseNode* options = cmpChild(node, kRecordOptions);
    if (const ParseNode* join = cmpChild(options, kOptionJoin)) {
      if (!query_) {
        msgn(kMsgJoinKindOutsideQuery);
        return kPhraseFailed;
      }
      if (join->code != kNodeInnerJoin) {
        rec.iteration->flags |= kIterOuterJoin;
        query_->outerJoin = 1;
      }
    }

    ParseNode* main = nullptr;
    ParseNode* second = nullptr;
    ParseNode* lockKeyword = nullptr;
    // A query's key values are numbered over all its records.
    rec.keys = query_ ? queryKeys_ : cmpNewExprParams();
    if (cmpRecordCondition(node, buffer, rec.keys, &main, &second, &lockKeyword) != 0) return kPhraseFailed;
    rec.lock = buffer->lockCode;
    if (lockKeyword) {
      if (lockKeyword->code == kTokNoWait) {
        msgn(kMsgNoWaitInWhere);
        return kPhraseFailed;
      }
      rec.lock = lockOfKeyword(lockKeyword->code, rec.lock);
    }
    if (ParseNode* useIndex = cmpChild(options, kOptionUseIndex); useIndex && cmpUseIndex(buffer, useIndex) != 0)
      return kPhraseFailed;
    if ((attributes & kTableEachOnly) && main) {
      cmpStopNotBuilt("The WHERE check of a table that serves only EACH");
      return kPhraseFailed;
    }
    if (const ParseNode* lockNode = cmpChild(options, kOptionLock)) rec.lock = lockOfKeyword(lockNode->code, rec.lock);
    // What the SQL statement does decides a query's locks.
    if (query_ && (query_->flags & kQueryFlag200)) rec.lock = kLockNone;
    if (query_ && (query_->flags & kQueryChangesRows)) rec.lock = kLockExclusive;
    buffer->lockCode = rec.lock;

    bool sortFailed = false;
    IndexSortList* sort = sortHandedOver_ ? nullptr : phraseSortList(byList_, buffer, sqlMode_, &sortFailed);
    if (sortFailed) return kPhraseFailed;
    const int flags = cmpRecordPhraseFlags(buffer, query_);
    int single = (flags & kPhraseSingleIndex) || rec.keyword == 0 || rec.keyword == kTokLast ? 1 : 0;
    int selected = cmpIndexBrackets(buffer, sort, &single);
    if (selected == kSelectFailed) return kPhraseFailed;
    // A query reads every record by a bracket of its own: no direct fetch,
    // and no index where none was chosen.
    if (query_ && selected < 0) {
      selected = kSelectBrackets;
      buffer->indexNumber = -1;
    }
    const bool direct = selected == kSelectDirect;
    bool singleFetch = false;
    if (rec.keyword == 0) {
      if (selected == kSelectNoIndex) {
        msgn(kMsgFindNoIndex);
        return kPhraseFailed;
      }
      if (selected >= 0 && !phraseUniqueKeyBound(buffer)) {
        msgn(kMsgUniqueFindNeedsKey);
        return kPhraseFailed;
      }
      singleFetch = true;
    } else if (direct) {
      singleFetch = true;
      if (rec.iteration) rec.iteration->flags |= kIterSingle;
    }

    int order = 0;
    if (!sortHandedOver_ && !singleFetch && phraseSortLeft(byList_)) {
      // The index order can serve the BY phrase when the record reads one
      // index (the single-index flag, or the one index chosen).
      if ((single || buffer->indexNumber >= 0 || selected != 0 || buffer->useIndex >= 0) && !sortOwnerMode_ &&
          !noIndexSort_)
        order = phraseIndexOrder(buffer, sort);
      if (order == 0) {
        // A later record of a query cannot sort what the records before
        // it already read in index order: the query starts again.
        if (query_ && index > 0 && !noIndexSort_) {
          sorted_.push_back(buffer);  // its choices are dropped with the others'
          return kPhraseRestart;
        }
        if (!sortOwner_) sortOwner_ = current_;
        if (query_) query_->flags |= kQuerySortNeeded;
      }
    }

    int status = singleFetch ? fetch(rec, selected, main) : loop(rec, index, selected, flags, order, main, second);
    if (status != 0) return status;
    sorted_.push_back(buffer);
    if (order != 0) phraseMarkServed(byList_, sort->count);
    if (sortOwner_ && !sortOwnerMode_ && !sortWritten_ &&
        (last || (!query_ && selected != kSelectNoIndex && !phraseSortLeft(byList_)))) {
      if (phraseSortLeft(byList_) && writeSort() != 0) return kPhraseFailed;
      sortHandedOver_ = true;
    }
    if (query_) listUseIndex(buffer, index, selected);
    // The phrase's fields of the buffer do not outlive the record.
    buffer->termTree = nullptr;
    buffer->whereCode = nullptr;
    buffer->sortList = nullptr;
    buffer->useIndex = -1;
    if (query_) {
      buffer->phraseMark = 0;
      buffer->findMark = 0;
      buffer->lockCode = cmpSessionSettings().defaultLockCode;
    }
    return 0;
  }

  // A query lists its records' USE-INDEX indexes only while every record
  // names one its database can follow in the query's order.
  void listUseIndex(const BufferEntry* buffer, int index, int selected) {
    const bool keeps = (query_->flags & kQueryIndexList) && buffer->useIndex >= 0 && selected == kSelectBrackets &&
                       (!(query_->flags & (kQueryPhraseCompiled | kQuerySortNeeded)) || phraseForeignGateway(buffer));
    if (!keeps) {
      query_->flags &= static_cast<int16_t>(~kQueryIndexList);
      query_->indexList = nullptr;
      return;
    }
    if (!query_->indexList) {
      const size_t bytes = sizeof(int16_t) * static_cast<size_t>(query_->bufferCount > 0 ? query_->bufferCount : 1);
      query_->indexList = static_cast<int16_t*>(sessAllocCompile(bytes));
      std::memset(query_->indexList, 0xFF, bytes);
    }
    if (index < query_->bufferCount) query_->indexList[index] = buffer->useIndex;
  }

  int refuse(int message, const BufferEntry* buffer) {
    msgn(message, {phraseTableName(buffer)});
    return kPhraseFailed;
  }

  int fetch(const PhraseRecord& rec, int selected, ParseNode* main) {
    SegHandle* chain = rec.iteration ? &rec.iteration->fetchChain : cmpBlockContext()->currentChain;
    const int mode = rec.keyword ? 2 : 1;
    if (cqFindAction(chain, rec.buffer, selected, mode, rec.lock, main, rec.keys->first, 0) != 0) return kPhraseFailed;
    return 0;
  }

  int loop(const PhraseRecord& rec, int index, int selected, int flags, int order, ParseNode* main,
           ParseNode* second) {
    BufferEntry* buffer = rec.buffer;
    const uint8_t code = rec.keyword == kTokFirst  ? kActFirst
                         : rec.keyword == kTokLast ? kActLast
                         : order < 0               ? kActEachBackward
                                                   : kActEachLoop;
    RecordPhraseNode* iteration = rec.iteration;
    FetchSpec* loop = cqNewAction(&iteration->fetchChain, code);
    FetchSpec* companion = cqNewAction(&iteration->bracketSpec, kActCompanion);
    if (!loop || !companion) return kPhraseFailed;
    const int16_t identifier = (flags & kPhraseIdentifier) ? ++cmpContext()->findCounter : 0;
    const int16_t dbRef = static_cast<int16_t>(cmpDbRefIdByName(buffer->table->schema));
    for (FetchSpec* action : {loop, companion}) {
      action->lock = rec.lock;
      action->buffer = buffer->tableId;
      action->indexRef = dbRef;
      action->recordPhraseSlot = buffer->recordPhraseSlot;
      action->identifier = identifier;
      action->tuningChain = rcAcodeHandle(tuning_);
    }
    loop->head.lineTag = -1;
    loop->errorMode = 2;
    if (query_) {
      // A query's records are its buffers, in order: each adds one.
      int16_t position = buffer->tableId;
      cmpIndexPosition(query_, &position);
      for (FetchSpec* action : {loop, companion}) {
        action->buffer = position;
        action->queryBufferBase = static_cast<int16_t>(index);
        action->querySlot = static_cast<int16_t>(query_->number + 1);
      }
    } else {
      cmpCopyKeyComponents(companion, rec.keys->first, nullptr);
    }
    if (buffer->termTree && selected != kSelectNoIndexList) {
      auto* block = static_cast<BracketBlock*>(rcAcodeAlloc(sizeof(BracketBlock)));
      if (!block) return kPhraseFailed;
      std::memset(block, 0, sizeof *block);
      if (cmpIndexSelect(buffer->termTree, buffer, companion, buffer->table->schema->typeName, nullptr, block) != 0)
        return kPhraseFailed;
      companion->bracketBlock = rcAcodeHandle(block);
      companion->keyRecordCount = block->keyRecordCount;
      companion->findFlags |= kFindBracketBuilt;
    }
    if (buffer->namedEntry && (buffer->namedEntry->flags & kNamedDefinition) && !buffer->table->indexes)
      companion->findFlags |= kFindProcedureTable;
    if (cmpCompileWherePart(main, buffer, companion) != 0) return kPhraseFailed;
    if (cmpCompileSecondCondition(second, buffer, companion) != 0) return kPhraseFailed;
    uint8_t walk = (flags & kPhraseLoopFlag) ? kWalkPhraseFlag : 0;
    if (query_ && order < 0) walk |= kWalkBackward;
    const bool noLockReads = !query_ || sqlMode_ ||
                             ((query_->flags & kQueryScrolling) && !(query_->flags & kQueryIndexList));
    if (rec.lock == kLockNone && identifier && noLockReads) {
      walk |= kWalkNoLock;
      if (!cmpChild(cmpChild(rec.node, kRecordOptions), kOptionNoWait)) walk |= kWalkNoLockRead;
    }
    const int16_t keyCount =
        query_ ? 1 : static_cast<int16_t>(companion->keyValueCount + companion->keyRecordCount);
    if (query_ && phraseForeignGateway(buffer)) query_->flags &= static_cast<int16_t>(~kQueryPhraseCompiled);
    for (FetchSpec* action : {loop, companion}) {
      action->keyCount = keyCount;
      action->walkFlags = walk;
      action->findFlags = companion->findFlags;
      action->whereExpr = companion->whereExpr;
      action->outerWhere = companion->outerWhere;
    }
    return 0;
  }

  int writeSort() {
    if (cqSortRecord(byList_, sortOwner_, true, query_, sorted_.data(), static_cast<int>(sorted_.size())) != 0)
      return kPhraseFailed;
    sortOwner_->flags |= kIterSortOwner;
    sortWritten_ = true;
    return 0;
  }

  ParseNode* byList_;
  bool sqlMode_;
  QueryEntry* query_;
  ExprParams* queryKeys_ = nullptr;  // a query's key values, over all its records
  bool noIndexSort_ = false;
  BlockRecord* block_ = nullptr;
  bool sortOwnerMode_ = false;
  bool sortHandedOver_ = false;
  bool sortWritten_ = false;
  RecordPhraseNode* sortOwner_ = nullptr;
  RecordPhraseNode* current_ = nullptr;
  QueryTuningRecord* tuning_ = nullptr;
  std::vector<BufferEntry*> sorted_;
};

JoinWorkArea& joinArea() {
  static JoinWorkArea area{};
  return area;
}

}  // namespace

int cmpRecordPhrase(ParseNode* records, ParseNode* byList, ParseNode* bufferList, QueryEntry* query,
                    ParseNode* tuning) {
  // No statement text of this system carries a QUERY-TUNING phrase: the
  // block always holds the session defaults.
  (void)tuning;
  PhraseCompiler compiler(byList, cmpContext()->sqlMode != 0, query);
  return compiler.run(records, bufferList);
}

int cmpRecordPhraseFlags(const BufferEntry* buffer, const QueryEntry* query) {
  const DbCacheEntry* db = buffer->table ? buffer->table->schema : nullptr;
  bool able = true;
  if (phraseTypeIs(buffer, "VUDURURER")) {
    able = true;
  } else if (phraseTypeIs(buffer, "DEVEVOZA")) {
    able = !(db->flags & kDbFlagSingleIndex);
  } else {
    return kPhraseSingleIndex | kPhraseLoopFlag;
  }
  if (!query && cmpSessionSettings().singleIndexPhrases) return kPhraseSingleIndex;
  if (!able) return kPhraseSingleIndex | kPhraseLoopFlag;
  return buffer->useIndex >= 0 ? kPhraseSingleIndex | kPhraseLoopFlag | kPhraseIdentifier
                               : kPhraseLoopFlag | kPhraseIdentifier;
}

// ---- Server join ----------------------------------------------------------------------

JoinWorkArea* cmpJoinAreaInit() { return &joinArea(); }

void cmpJoinAreaClear() { joinArea() = JoinWorkArea{}; }

void cmpJoinAreaReset() {
  cmpJoinAreaClear();
  joinArea().arenaHead = sessAllocCompile(kJoinArenaHead);
  joinArea().arenaBlock = sessAllocCompile(kJoinArenaBlock);
}

int cmpJoinModeDecision(uint32_t tuningOptions, int eligibleCount, JoinWorkArea* area) {
  int mode = (tuningOptions & kQtJoinBySqlDb) ? kJoinForced : (tuningOptions & kQtNoJoinBySqlDb) ? kJoinOff : kJoinAutomatic;
  area->count = static_cast<int16_t>(mode == kJoinOff ? 0 : eligibleCount);
  if (area->outerJoin || area->notJoinable) mode = kJoinOff;
  if (area->count > kJoinTablesMax) area->count = 0;
  area->recordFlags[0] &= static_cast<uint8_t>(~(8 | 16));
  if (mode == kJoinOff) area->count = 0;
  if (mode == kJoinForced && area->count == 0) {
    cmpWarnAtToken(3237);
    cmpWarnAtToken(3264);
    mode = kJoinOff;
  }
  if (mode == kJoinAutomatic && area->count == 0) mode = kJoinOff;
  if (mode != kJoinOff) cmpStopNotBuilt("The combined condition of a server join");
  return mode;
}

int cmpJoinEligibleCount(ParseNode* records, bool sqlMode) {
  // The database types of this system run no joins of their own, and
  // nothing is eligible while SQL is compiled.
  if (sqlMode) return 0;
  (void)records;
  return 0;
}
