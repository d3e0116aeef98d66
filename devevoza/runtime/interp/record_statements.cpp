// The statements that bring one record into a buffer of the running
// procedure (FIND by RECID 60, FIND CURRENT 70) or change what a buffer
// holds (CREATE 57, DELETE 58, RELEASE 56, VALIDATE 61). No trigger is due
// yet, so each statement finishes in place: its status goes to the chain
// and the statement ends.
#include <cstring>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/query_state.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/run_statement.h"
#include "devevoza/runtime/triggers.h"
#include "devevoza/dbaccess/dispatch.h"
#include "devevoza/esql/esql.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/condition.h"

namespace {

constexpr int kMsgFindNotFound = 138;
constexpr int kMsgFindLocked = 445;
constexpr int kMsgRecidNotUsable = 552;
constexpr uint8_t kWalkNothingToFind = 0x80;
constexpr uint8_t kFindExistenceTest = 0x10;
constexpr uint32_t kTableTakesRecid = 0x80;
constexpr int kErrorModeRaise = 1;
constexpr int kErrorModeQuiet = 2;
constexpr int kStatusNotFoundRaised = 20;
constexpr int kStatusNotFoundQuiet = 10;

}  // namespace

BufferDesc* rnBufferAt(int16_t number) {
  Activation* activation = rnActivationCurrent;
  if (!activation || !activation->buffers || number < 0) return nullptr;
  for (int i = 0; !activation->buffers[i].end; ++i)
    if (i == number) return activation->buffers[i].buffer ? bfDesc(activation->buffers[i].buffer) : nullptr;
  return nullptr;
}

const char* rnBufferDatabaseName(int16_t number) {
  constexpr uint32_t kTableTempOrWork = 0x600;
  const BufferDesc* buffer = rnBufferAt(number);
  const auto* entry = buffer ? static_cast<const TableCacheEntry*>(buffer->tableEntry) : nullptr;
  if (!entry || (entry->flags & kTableTempOrWork) || !entry->schema) return nullptr;
  return entry->schema->logicalName;
}

namespace {

const char* findTableName(const BufferDesc* buffer) {
  if (buffer->name) return buffer->name;
  const auto* entry = static_cast<const TableCacheEntry*>(buffer->tableEntry);
  return entry && entry->name ? entry->name : "";
}

void findNotBuilt(const char* what) { msgt("%BFatal: %s is not built yet.", {what}); }

// The status of a find that gave no record: reported unless the statement
// is quiet; in error mode 0 the statement's message group is marked (the
// chain turns -1111 into 0 when it closes the group).
int findMissed(const FetchSpec& node, const BufferDesc* buffer, int result) {
  if (result == kBfStop) return kBfStop;
  if (node.errorMode != kErrorModeQuiet && !(node.findFlags & kFindExistenceTest)) {
    if (result == kBfNotFound) msgn(kMsgFindNotFound, {findTableName(buffer)});
    if (result == kBfLockConflict) msgn(kMsgFindLocked, {findTableName(buffer)});
  }
  if (node.errorMode == kErrorModeRaise) return kStatusNotFoundRaised;
  if (node.errorMode == kErrorModeQuiet) return kStatusNotFoundQuiet;
  return kStatusError;
}

// The record of the RECID expression: a find status, kBfNotFound after the
// buffer's record was let go when the value names no record it can take.
int findByRecid(const FetchSpec& node, BufferDesc* buffer) {
  int64_t recordId = 0;
  const int kind = rnEvalRecid(node.recidExpr, &recordId);
  if (kind == kRecidFailed) return kStatusError;
  if (kind == kRecidRowid) {
    findNotBuilt("FIND by ROWID");
    return kStatusError;
  }
  const auto* entry = static_cast<const TableCacheEntry*>(buffer->tableEntry);
  const bool takesRecid = entry && (entry->flags & kTableTakesRecid);
  if (kind == kRecidUnknown || !takesRecid) {
    bfRelease(buffer);
    if (!takesRecid) msgn(kMsgRecidNotUsable);
    return kBfNotFound;
  }
  return bfFindRecid(buffer, recordId, static_cast<uint32_t>(node.lock), 0, nullptr);
}

int findOne(const FetchSpec& node) {
  if (node.walkFlags & kWalkNothingToFind) return 0;
  if (node.querySlot != 0 || node.keyValueCount != 0 || node.keyRecordCount != 0) {
    findNotBuilt("FIND within a query or with pre-evaluated values");
    return kStatusError;
  }
  BufferDesc* buffer = rnBufferAt(node.buffer);
  if (!buffer) {
    msgn(kMsgBadStatement, {node.buffer});
    return kStatusError;
  }
  int result;
  if (node.head.code == kActFindCurrent) {
    if (!buffer->image) {
      msgn(kMsgNoRecord, {findTableName(buffer)});
      result = -1;
    } else {
      result = bfRelock(buffer, static_cast<uint32_t>(node.lock), 0);
    }
  } else {
    result = findByRecid(node, buffer);
    if (result == kStatusError) return kStatusError;
  }
  int status = result == kBfFound ? 0 : findMissed(node, buffer, result);
  if (status == 0 && node.head.code != kActFindCurrent && node.whereExpr) {
    const int holds = rnEvalCondition(node.whereExpr);
    if (holds == kStatusError) status = kStatusError;
    if (holds == kStatusFalse) {
      bfRelease(buffer);
      status = findMissed(node, buffer, kBfNotFound);
    }
  }
  // A FIND that failed leaves no record behind (but never the OLD record
  // of a write trigger).
  if (status != 0 && buffer->image && !buffer->busyCount && !(buffer->image->secondFlags & kImageBeforeCopy))
    bfRelease(buffer);
  return status;
}

}  // namespace

int rnFindByRecidStmt(CompiledStatement* statement) {
  ChainFrame* chain = rnCurrentChain();
  const auto* node = reinterpret_cast<const FetchSpec*>(rnStatementBytes(statement, sizeof(FetchSpec)));
  if (!node || !chain) return rnBadStatement(statement);
  chain->status = static_cast<int16_t>(findOne(*node));
  rnStatementEnd();
  return 0;
}

// ---- FIND FIRST, LAST, NEXT, PREV through an index bracket ---------------------

namespace {

constexpr int kMsgNoIndexNode = 219;
constexpr int kMsgNoRecordAvailable = 565;
constexpr int kMsgFindNotUnique = 3166;
constexpr int kMsgUniqueFirstLost = 3167;
constexpr uint8_t kFindTypeBracket = 0x02;
constexpr uint8_t kFindCurrentKeys = 0x08;
constexpr uint8_t kFindUnique = 0x20;
constexpr uint8_t kFindNoTrigger = 0x40;
constexpr uint8_t kWalkDescending = 0x04;
constexpr uint8_t kFindStatusAmbiguous = 1;
constexpr uint8_t kFindStatusSecondCondition = 4;
constexpr int kStatusEndOfRecords = -3333;
constexpr int kStatusSecondConditionFailed = 30;
constexpr uint8_t kImageBeingDeleted = 0x02;  // picb::fourthFlags

// The fetch statement of a navigating query's level reads in the query's
// direction instead of its compiled one: the level names the statement and
// the code to read it with while its fetch chain runs.
struct FetchOverride {
  const FetchSpec* node;
  uint8_t code;
  int16_t lock;  // the query's lock for its levels; -1: the statement's own
  QueryState* query;
};
FetchOverride g_fetchOverride{};

// The buffer a FIND node names: a node of a query (its query slot set)
// names it in the query's buffer list, any other in the activation's
// buffer table.
BufferDesc* nodeBuffer(const FetchSpec& node, const QueryState* query) {
  if (node.querySlot == 0) return rnBufferAt(node.buffer);
  if (!query || node.buffer < 0 || node.buffer >= query->bufferCount || !query->bufferArray) return nullptr;
  return query->bufferArray[node.buffer];
}

// The lock word a FIND reads its record with: a navigating query's levels
// take the query's lock.
uint32_t lockOf(const FetchSpec& node) {
  const int16_t lock = &node == g_fetchOverride.node && g_fetchOverride.lock >= 0 ? g_fetchOverride.lock : node.lock;
  return static_cast<uint32_t>(lock);
}

// The navigation of a statement code; a descending index walks the other way.
uint32_t navigationOf(const FetchSpec& node) {
  const bool descending = node.walkFlags & kWalkDescending;
  const uint8_t code = &node == g_fetchOverride.node ? g_fetchOverride.code : node.head.code;
  switch (code) {
    case kActEachLoop: return descending ? kFindPrev : kFindNext;
    case kActEachBackward: return descending ? kFindNext : kFindPrev;
    case kActFirst: return descending ? kFindLast : kFindFirst;
    default: return descending ? kFindFirst : kFindLast;
  }
}

// FIRST goes on as NEXT and LAST as PREV once a record was passed over.
uint32_t onwardOf(uint32_t navigation) {
  if (navigation & kFindFirst) return (navigation & ~kFindFirst) | kFindNext;
  if (navigation & kFindLast) return (navigation & ~kFindLast) | kFindPrev;
  return navigation;
}

// The index number a node names: -1 none. A reference goes through the
// activation's index map when the procedure has one.
int indexOf(const FetchSpec& node) {
  if (node.indexRef < 0) return -1;
  const Activation* activation = rnActivationCurrent;
  return activation && activation->indexMap ? activation->indexMap[node.indexRef] : node.indexRef;
}

// The bracket the database type builds over an index from a node's bracket
// block (none: the whole index).
void* bracketFromType(BufferDesc* buffer, const FetchSpec& node, int index) {
  DbBracket bracket{node.bracketBlock ? rnAcodeRecord(node.bracketBlock, sizeof(BracketBlock)) : nullptr,
                    static_cast<uint32_t>(index)};
  DbBracketNode built{0, bracket.keyList, bracket.serial};
  dbdBuildBracket(buffer->database, &bracket, &built);
  return reinterpret_cast<void*>(built.result);
}

// The database type's position in the index the FIND walks: a bracket the
// type builds from the node's key components (or without any when the node
// asks for one), else the buffer's scope node of the index. Null after the
// statement's message.
const void* bracketOf(const FetchSpec& node, BufferDesc* buffer, int index) {
  if (node.bracketBlock || ((node.findFlags & kFindTypeBracket) && !(node.findFlags & kFindCurrentKeys))) {
    if (node.keyValueCount != 0 || node.keyRecordCount != 0) {
      findNotBuilt("FIND with pre-evaluated key values");
      return nullptr;
    }
    return bracketFromType(buffer, node, index);
  }
  if (node.findFlags & kFindTypeBracket) {
    findNotBuilt("FIND through the buffer's current key list");
    return nullptr;
  }
  BufferScopeList* list = rnBlockHooks.scopeList ? rnBlockHooks.scopeList(buffer->table) : nullptr;
  const BufferScopeNode* scope = index >= 0 && list ? bufFindNode(list, static_cast<int16_t>(index)) : nullptr;
  if (!scope || !scope->keyArea) msgn(kMsgNoIndexNode, {findTableName(buffer)});
  return scope ? scope->keyArea : nullptr;
}

// Whether the found record passes the node's conditions: 0, kStatusFalse or
// kStatusError.
int conditionsHold(const FetchSpec& node) {
  for (const SegHandle condition : {node.whereExpr, node.outerWhere}) {
    if (!condition) continue;
    if (const int holds = rnEvalCondition(condition); holds != 0) return holds == kStatusError ? kStatusError : kStatusFalse;
  }
  return 0;
}

// One search through the bracket, passing over records that fail the
// node's conditions: a find status, or kStatusError.
int searchOnce(const FetchSpec& node, BufferDesc* buffer, FindBracket* bracket, uint32_t* navigation,
               uint32_t lockWord) {
  for (;;) {
    uint32_t lock = lockWord;
    const int result = bfFind(bracket, buffer, navigation, &lock);
    if (result != kBfFound) return result;
    const int holds = buffer->image && (buffer->image->fourthFlags & kImageBeingDeleted) ? kStatusFalse : conditionsHold(node);
    if (holds == kStatusError) return kStatusError;
    if (holds == 0) return kBfFound;
    bfRelease(buffer);
    if (rnStopPending()) return kBfStop;
    *navigation = onwardOf(*navigation);
  }
}

// A unique FIND looks once more past its match: a second match makes it
// ambiguous, none puts the first record back into the buffer.
int uniqueCheck(const FetchSpec& node, BufferDesc* buffer, FindBracket* bracket, uint32_t navigation) {
  BufferDesc keeper;
  bfInitBuffer(&keeper, buffer->table, nullptr, buffer->database);
  keeper.tableEntry = buffer->tableEntry;
  keeper.recordId = buffer->recordId;
  if (bfAttach(&keeper, buffer->image, buffer->heldLock) != 0) {
    msgn(kMsgUniqueFirstLost);
    return kStatusError;
  }
  const uint32_t heldLock = buffer->heldLock;
  navigation = onwardOf(navigation);
  const int second = searchOnce(node, buffer, bracket, &navigation, 0);
  int result = second;
  if (second == kBfFound) {
    bfRelease(buffer);
    buffer->findStatus = kFindStatusAmbiguous;
    result = kBfAmbiguous;
  } else if (second == kBfNotFound) {
    if (buffer->image) bfRelease(buffer);
    result = bfAttach(buffer, keeper.image, heldLock) == 0 ? kBfFound : kStatusError;
    if (result == kBfFound && !(node.findFlags & kFindExistenceTest))
      result = dbdBufferKeysRefresh(buffer->database, buffer) == 0 ? kBfFound : kStatusError;
  }
  bfRelease(&keeper);
  return result;
}

// The status of a search that found nothing (or an ambiguous or locked
// record): FIRST and LAST report it, NEXT and PREV end their records quietly.
int bracketMissed(const FetchSpec& node, const BufferDesc* buffer, int result) {
  const bool positioning = node.head.code == kActFirst || node.head.code == kActLast;
  if (positioning && node.errorMode != kErrorModeQuiet && !(node.findFlags & kFindExistenceTest)) {
    if (result == kBfAmbiguous) msgn(kMsgFindNotUnique, {findTableName(buffer)});
    if (result == kBfLockConflict) msgn(kMsgFindLocked, {findTableName(buffer)});
    if (result == kBfNotFound)
      msgn((node.findFlags & kFindUnique) ? kMsgFindNotFound : kMsgNoRecordAvailable, {findTableName(buffer)});
  }
  if (node.errorMode == kErrorModeRaise) return positioning ? kStatusNotFoundRaised : kStatusEndOfRecords;
  if (node.errorMode == kErrorModeQuiet) return kStatusNotFoundQuiet;
  return kStatusError;
}

// *findTrigger is set when the found record's FIND trigger is due: the
// statement runs it before it ends.
int findThroughBracket(const FetchSpec& node, BufferDesc* buffer, bool* findTrigger) {
  const bool existenceTest = node.findFlags & kFindExistenceTest;
  if (buffer->image && (buffer->image->secondFlags & kImageWritePending) && !existenceTest &&
      rnWriteTriggerDueElseCommitLocally(buffer)) {
    findNotBuilt("the WRITE trigger of a FIND");
    return kStatusError;
  }
  const int index = indexOf(node);
  const void* position = bracketOf(node, buffer, index);
  if (!position) return kStatusError;
  FindBracket bracket{index, 0, 0, nullptr, position, nullptr, 0};
  uint32_t navigation = navigationOf(node);
  int result = searchOnce(node, buffer, &bracket, &navigation, lockOf(node));
  if (result == kBfFound && (node.findFlags & kFindUnique)) result = uniqueCheck(node, buffer, &bracket, navigation);
  if (result == kStatusError || result == kBfStop) return result;
  if (result != kBfFound && result != kBfNotFound && result != kBfAmbiguous && result != kBfLockConflict)
    return kStatusError;
  if (result != kBfFound) return bracketMissed(node, buffer, result);
  *findTrigger = !existenceTest && !(node.findFlags & kFindNoTrigger) && rnFindTriggerDue(buffer);
  return 0;
}

// A quiet miss with a second condition not yet tried: the condition is
// evaluated for the empty buffer and turns the status to 30 when it fails.
int secondConditionOf(const FetchSpec& node, BufferDesc* buffer, int status) {
  if (status != kStatusNotFoundQuiet || !node.outerWhere) return status;
  buffer->findStatus |= kFindStatusSecondCondition;
  const int holds = rnEvalCondition(node.outerWhere);
  buffer->findStatus &= static_cast<uint8_t>(~kFindStatusSecondCondition);
  return holds == 0 ? status : kStatusSecondConditionFailed;
}

int findIndexed(const FetchSpec& node, BufferDesc** triggerBuffer) {
  if (rnQueryIterationFlags & kQueryIterationLock) {
    msgn(kMsgQueryIterationLocked, {rnProcedureName()});
    rnQueryIterationFlags |= kQueryIterationRefused;
    return kStatusError;
  }
  // A query's FIND runs as the fetch statement of one of its levels.
  const bool queryLevel = &node == g_fetchOverride.node;
  if ((node.querySlot != 0 && !queryLevel) || node.reserved41 != 0) {
    findNotBuilt("FIND within a query");
    return kStatusError;
  }
  BufferDesc* buffer = nodeBuffer(node, queryLevel ? g_fetchOverride.query : nullptr);
  if (!buffer) {
    msgn(kMsgBadStatement, {node.buffer});
    return kStatusError;
  }
  bool findTrigger = false;
  const int status = secondConditionOf(node, buffer, findThroughBracket(node, buffer, &findTrigger));
  if (status == 0 && findTrigger) *triggerBuffer = buffer;
  // A FIND that failed leaves no record behind (but never the OLD record
  // of a write trigger).
  if (status != 0 && buffer->image && !buffer->busyCount && !(buffer->image->secondFlags & kImageBeforeCopy) &&
      bfRelease(buffer) != 0)
    condSetBit10();
  return status;
}

}  // namespace

int rnFindStmt(CompiledStatement* statement) {
  ChainFrame* chain = rnCurrentChain();
  const auto* node = reinterpret_cast<const FetchSpec*>(rnStatementBytes(statement, sizeof(FetchSpec)));
  if (!node || !chain) return rnBadStatement(statement);
  BufferDesc* triggerBuffer = nullptr;
  chain->status = static_cast<int16_t>(findIndexed(*node, &triggerBuffer));
  if (triggerBuffer) {
    // The found record's FIND trigger runs in frames; the statement ends
    // with its status.
    RunFrame* frame = rnFrames.current;
    frame->step = rnRunResume;
    rnRunTriggers(triggerBuffer, kTriggerFind);
    return 0;
  }
  rnStatementEnd();
  return 0;
}

// ---- FOR EACH: one frame per join level -----------------------------------------

namespace {

constexpr int kMsgBracketInUse = 236;
constexpr int kMsgQueryStopNested = 3161;
constexpr uint8_t kFrameKindQueryBoundary = 39;
constexpr uint8_t kPhraseOneRecord = 0x04;
constexpr uint8_t kPhraseOuterJoin = 0x40;
constexpr uint8_t kFindStatusNoInnerRecord = 4;
constexpr int kStatusNoRecordQuiet = 10;

// A join level: its node, the scope node its bracket hangs on while the
// level runs, and the temporary-stack mark the level's allocations go under.
struct LevelFrame {
  const uint8_t* block;
  const RecordPhraseNode* node;
  uint8_t* endOfIteration;
  BufferScopeList* scopes;
  BufferScopeNode* scope;
  int16_t index;
  int32_t scopeSerial;
  void* mark;
  bool outermost;
  bool found;     // the level has had a record for the current outer row
  bool outerRow;  // the row runs without a record at this OUTER-JOIN level
  QueryState* query;           // a navigating query's level; none for a FOR EACH
  FetchOverride outerOverride;  // the override the level's fetch replaced
};

void levelFetch();
void levelAfterFetch();
const FetchSpec* fetchOf(const LevelFrame* level);
void levelAfterInner();
void levelAfterBody();

LevelFrame* levelOf(RunFrame* frame) { return static_cast<LevelFrame*>(frame->body()); }

const RecordPhraseNode* phraseNodeAt(uint16_t handle) {
  return handle ? reinterpret_cast<const RecordPhraseNode*>(rnAcodeRecord(handle, sizeof(RecordPhraseNode))) : nullptr;
}

// The buffer a level reads: its bracket spec's, else its first fetch
// statement's.
BufferDesc* levelBuffer(const LevelFrame* level) {
  const uint16_t handle = level->node->bracketSpec ? level->node->bracketSpec : level->node->fetchChain;
  const auto* spec = handle ? reinterpret_cast<const FetchSpec*>(rnAcodeRecord(handle, sizeof(FetchSpec))) : nullptr;
  return spec ? nodeBuffer(*spec, level->query) : nullptr;
}

// An inner OUTER-JOIN level without a record for the current outer row
// still gives the row once: its buffer holds no record and is marked so.
bool outerJoinRow(LevelFrame* level) {
  if (!(level->node->flags & kPhraseOuterJoin) || level->outermost || level->found) return false;
  BufferDesc* buffer = levelBuffer(level);
  if (!buffer) return false;
  if (buffer->image && bfRelease(buffer) != 0) condSetBit10();
  buffer->findStatus |= kFindStatusNoInnerRecord;
  level->found = true;
  level->outerRow = true;
  return true;
}

// Ends the level: its bracket leaves the scope node, the node goes when no
// other use holds it, and the level's temporary allocations are given back.
void levelEnd(int32_t result) {
  LevelFrame* level = levelOf(rnFrames.current);
  if (level->outerRow)
    if (BufferDesc* buffer = levelBuffer(level)) buffer->findStatus &= static_cast<uint8_t>(~kFindStatusNoInnerRecord);
  if (level->scope) {
    level->scope->keyArea = nullptr;
    bufCtxClear(level->scopes, level->index, level->scopeSerial, level->query);
  }
  if (level->mark) rnTempRelease(level->mark);
  if (level->query && g_fetchOverride.node == fetchOf(level)) g_fetchOverride = level->outerOverride;
  // The outermost level ending ends the block's iteration: the block does
  // not start its record phrase again.
  if (level->outermost && level->endOfIteration) *level->endOfIteration = 1;
  rnFramePop(result);
}

// The level's first fetch statement.
const FetchSpec* fetchOf(const LevelFrame* level) {
  const uint16_t handle = level->node->fetchChain;
  return handle ? reinterpret_cast<const FetchSpec*>(rnAcodeRecord(handle, sizeof(FetchSpec))) : nullptr;
}

// The code a query level's fetch statement reads with: the query's
// direction, but a level that reads one record keeps its FIRST or LAST.
uint8_t queryFetchCode(const LevelFrame* level, const FetchSpec& fetch) {
  if ((level->node->flags & kPhraseOneRecord) && (fetch.head.code == kActFirst || fetch.head.code == kActLast))
    return fetch.head.code;
  const uint16_t navigation = level->query->navigation;
  if (navigation & kQnNext) return kActEachLoop;
  if (navigation & kQnPrev) return kActEachBackward;
  if (navigation & kQnFirst) return kActFirst;
  if (navigation & kQnLast) return kActLast;
  return fetch.head.code;
}

// Builds the level's bracket through the database type and hangs it on the
// buffer's scope node of the level's index: 0, or -1 after its message.
int levelBracket(LevelFrame* level) {
  // A level without a bracket spec reads through its fetch statements alone.
  if (!level->node->bracketSpec) return 0;
  const auto* spec = reinterpret_cast<const FetchSpec*>(rnAcodeRecord(level->node->bracketSpec, sizeof(FetchSpec)));
  BufferDesc* buffer = spec ? nodeBuffer(*spec, level->query) : nullptr;
  if (!buffer) {
    msgn(kMsgBadStatement, {spec ? spec->buffer : -1});
    return -1;
  }
  level->index = static_cast<int16_t>(indexOf(*spec));
  level->scopes = rnBlockHooks.scopeList ? rnBlockHooks.scopeList(buffer->table) : nullptr;
  if (!level->scopes || level->index < 0) {
    msgn(kMsgNoIndexNode, {findTableName(buffer)});
    return -1;
  }
  if (BufferScopeNode* held = bufFindNode(level->scopes, level->index); held && held->keyArea) {
    msgn(kMsgBracketInUse, {findTableName(buffer)});
    condSetBit10();
    return -1;
  }
  level->scopeSerial = bufNewScopeId();
  // A query's level keeps its node in the query's pool: the node outlives
  // the GET that made it.
  bufNodeAdd(level->scopes, level->index, level->query, level->query ? &level->query->pool : nullptr,
             level->scopeSerial, nullptr);
  level->scope = bufFindNode(level->scopes, level->index);
  level->scope->keyArea = bracketFromType(buffer, *spec, level->index);
  return level->scope->keyArea ? 0 : -1;
}

void pushLevel(const uint8_t* block, const RecordPhraseNode* node, uint8_t* endOfIteration, bool outermost,
               QueryState* query = nullptr) {
  auto* level = static_cast<LevelFrame*>(rnFrameAlloc(sizeof(RunFrame) + sizeof(LevelFrame)));
  // A query's levels live on between GETs: nothing of theirs goes on the
  // temporary stack, which each statement gives back.
  *level = LevelFrame{block, node, endOfIteration, nullptr, nullptr, -1, 0, query ? nullptr : rnTempMark(),
                      outermost, false, false, query, {}};
  RunFrame* frame = RunFrame::ofBody(level);
  frame->kind = kFrameKindRecordPhrase;
  frame->flags |= kFrameTakesResult;
  frame->step = levelFetch;
  if (levelBracket(level) != 0) levelEnd(kStatusError);
}

// Reads the level's next record through its fetch statements.
void levelFetch() {
  RunFrame* frame = rnFrames.current;
  LevelFrame* level = levelOf(frame);
  if (!level->query && rnBlockExitCode == kCondLeave) return levelEnd(0);
  if (rnStopPending()) return levelEnd(kBfStop);
  // A level with no fetch statements has no records.
  if (!level->node->fetchChain) return levelEnd(0);
  if (level->query)
    if (const FetchSpec* fetch = fetchOf(level)) {
      level->outerOverride = g_fetchOverride;
      g_fetchOverride =
          FetchOverride{fetch, queryFetchCode(level, *fetch), rnQueryLevelLock(level->query, *fetch), level->query};
    }
  frame->step = levelAfterFetch;
  rnChainPush(level->node->fetchChain, false);
}

// A SCROLLING query fills its result list as it reads: the joined row goes
// into the list (not while the row is re-found). A list at its MAX-ROWS is
// complete and abandoned. 0, or the failure that ends the level.
int listQueryRow(QueryState* query) {
  ResultList* list = query->resultList;
  if (!list || !list->block || (query->state & kQsPreselected) || (query->navigation & (kQnIteratesList | kQnRefind)))
    return 0;
  const int added = rlAdd(list, nullptr);
  if (added == kRlRowLimit) {
    rlMarkEnd(list);
    query->state |= kQsListAbandoned;
    return 0;
  }
  if (added == kRlStop) return kBfStop;
  return added == 0 ? 0 : kStatusError;
}

// A navigating query whose innermost level has its row: the levels are
// kept in the query (innermost first) and leave the frame stack; the GET
// is complete.
void saveQueryLevels(QueryState* query);

// No record ends the level normally; a record goes one level deeper, or
// runs the block's body at the innermost level.
void levelAfterFetch() {
  RunFrame* frame = rnFrames.current;
  LevelFrame* level = levelOf(frame);
  QueryState* query = level->query;
  if (query && g_fetchOverride.node == fetchOf(level)) g_fetchOverride = level->outerOverride;
  // A query whose result list reached its MAX-ROWS reads no more rows.
  const int32_t result = query && (query->state & kQsListAbandoned) ? kStatusNoRecordQuiet : frame->result;
  if (result == kStatusNoRecordQuiet || result == kStatusSecondConditionFailed) {
    const bool outerJoined = level->node->flags & kPhraseOuterJoin;
    if (query && !outerJoined && (query->navigation & (kQnFirst | kQnLast))) {
      // No first (last) record at this level: the outer levels move on to
      // their next (previous) record instead of reading their first again.
      const uint16_t onward = (query->navigation & kQnFirst) ? kQnNext : kQnPrev;
      query->navigation = static_cast<uint16_t>((query->navigation & ~kQnDirections) | onward);
    }
    if (query && level->outermost) {
      query->navigation |= kQnOffEnd;
      return levelEnd(0);
    }
    if (!outerJoinRow(level)) return levelEnd(0);
  } else if (result != 0) {
    return levelEnd(result);
  } else {
    level->found = true;
  }
  if (const RecordPhraseNode* next = phraseNodeAt(level->node->next)) {
    frame->step = levelAfterInner;
    return pushLevel(level->block, next, level->endOfIteration, false, query);
  }
  if (query) {
    if (const int listed = listQueryRow(query); listed != 0) return levelEnd(listed);
    if (query->state & kQsListAbandoned) {
      // MAX-ROWS reached: the row is not the query's; the levels read on
      // to their end.
      query->navigation |= kQnOffEnd;
      return levelEnd(0);
    }
    query->navigation &= ~kQnOffEnd;
    frame->step = levelAfterBody;
    return saveQueryLevels(query);
  }
  // A repeating block's BREAK group level follows each joined row.
  const auto* block = reinterpret_cast<const BlockRecord*>(level->block);
  if ((block->optionFlags & kBlockRepeats) && rnBreakLevelStore(level->block, nullptr) != 0)
    return levelEnd(kStatusError);
  frame->step = levelAfterBody;
  rnIterPush(level->block, 0);
}

// The next record, unless the block is being left or the level reads one
// record only.
void levelOnward() {
  RunFrame* frame = rnFrames.current;
  const LevelFrame* level = levelOf(frame);
  if ((!level->query && rnBlockExitCode == kCondLeave) || level->outerRow || (level->node->flags & kPhraseOneRecord))
    return levelEnd(0);
  frame->result = 0;
  levelFetch();
}

void levelAfterInner() {
  if (const int32_t result = rnFrames.current->result; result != 0) return levelEnd(result);
  levelOnward();
}

// The body's pass decides through the block's exit code.
void levelAfterBody() { levelOnward(); }

// The kept levels of a query: its saved-frame list, innermost first, each
// element with the level's next step and a copy of its frame body, the
// elements reused from one GET to the next.
void saveQueryLevels(QueryState* query) {
  SavedFrame* element = query->savedFrames;
  SavedFrame* previous = nullptr;
  while (rnFrames.current->kind == kFrameKindRecordPhrase) {
    if (!element) {
      element = static_cast<SavedFrame*>(poolAllocZ(&query->pool, sizeof(SavedFrame)));
      element->body = poolAllocZ(&query->pool, sizeof(LevelFrame));
      element->previous = previous;
      if (previous) previous->next = element;
      else query->savedFrames = element;
    }
    element->step = rnFrames.current->step;
    std::memcpy(element->body, levelOf(rnFrames.current), sizeof(LevelFrame));
    element->inUse = 1;
    previous = element;
    element = element->next;
    rnFramePop(0);
  }
}

// Puts the kept levels back on the frame stack, the outermost first: 0, or
// -1 when none was kept.
int restoreQueryLevels(QueryState* query) {
  SavedFrame* last = nullptr;
  for (SavedFrame* element = query->savedFrames; element && element->inUse; element = element->next) last = element;
  if (!last) return -1;
  for (SavedFrame* element = last; element; element = element->previous) {
    auto* level = static_cast<LevelFrame*>(rnFrameAlloc(sizeof(RunFrame) + sizeof(LevelFrame)));
    std::memcpy(static_cast<void*>(level), element->body, sizeof(LevelFrame));
    RunFrame* frame = RunFrame::ofBody(level);
    frame->kind = kFrameKindRecordPhrase;
    frame->flags |= kFrameTakesResult;
    frame->step = element->step;
    element->inUse = 0;
  }
  return 0;
}

uint8_t g_queryEndCell = 0;

}  // namespace

int rnQueryNavigate(QueryState* query) {
  RunFrame* below = rnFrames.current;
  const int32_t kept = below ? below->result : 0;
  rnFrameAlloc(kNestedRunFrameSize < sizeof(RunFrame) ? sizeof(RunFrame) : kNestedRunFrameSize);
  RunFrame* boundary = rnFrames.current;
  boundary->kind = kFrameKindQueryBoundary;
  boundary->flags |= kFrameTakesResult | kFrameBoundary;
  query->state |= kQsBusy | kQsNavigated;
  // Whatever ends the run, no level's reading direction outlives it.
  const FetchOverride outerOverride = g_fetchOverride;
  if (restoreQueryLevels(query) == 0) {
    if (query->navigation & (kQnFirst | kQnLast | kQnRefind)) {
      // FIRST and LAST start again at the outermost level: the levels
      // inside it end, and it reads its first (last) record.
      while (!levelOf(rnFrames.current)->outermost) levelEnd(0);
      rnFrames.current->result = 0;
      rnFrames.current->step = levelFetch;
    }
  } else if (const auto* first = static_cast<const RecordPhraseNode*>(query->firstNode)) {
    pushLevel(nullptr, first, &g_queryEndCell, true, query);
  } else {
    query->navigation |= kQnOffEnd;
  }
  const bool stopped = rnRunNested(kMsgQueryStopNested) != 0;
  const int32_t result = stopped ? kStatusError : boundary->result;
  while (rnFrames.current && rnFrames.current != below) rnFramePop(0);
  g_fetchOverride = outerOverride;
  if (below) below->result = kept;
  query->state &= ~kQsBusy;
  return result;
}

int16_t rnQueryLevelLock(const QueryState* query, const FetchSpec& fetch) {
  constexpr int16_t kNoWaitBit = 0x20;
  const bool keepsOwn = query->lockOverride < 0;
  const bool noWait = query->navigation & kQnNoWait;
  if (keepsOwn && !noWait) return -1;
  const int16_t lock = keepsOwn ? fetch.lock : query->lockOverride;
  return static_cast<int16_t>(noWait ? (lock | kNoWaitBit) : (lock & ~kNoWaitBit));
}

int rnQueryRefindCurrent(QueryState* query) {
  constexpr int kLockedElsewhere = 6;
  constexpr uint32_t kLockNoWait = 0x20;
  constexpr int kFindByRecidAgain = 2;
  constexpr uint8_t kStatusRefound = 2 | 8;
  bool held = false;
  for (const RecordPhraseNode* node = static_cast<const RecordPhraseNode*>(query->firstNode); node;
       node = phraseNodeAt(node->next)) {
    const FetchSpec* fetch =
        node->fetchChain ? reinterpret_cast<const FetchSpec*>(rnAcodeRecord(node->fetchChain, sizeof(FetchSpec))) : nullptr;
    BufferDesc* buffer = fetch ? nodeBuffer(*fetch, query) : nullptr;
    if (!buffer || !buffer->image) continue;
    held = true;
    const int16_t levelLock = rnQueryLevelLock(query, *fetch);
    const auto lock = static_cast<uint32_t>(levelLock < 0 ? fetch->lock : levelLock);
    int result = bfRelock(buffer, lock, 0);
    if (result == kLockedElsewhere && (lock & kLockNoWait)) {
      // Held by another user: the record is read again without the lock.
      if (lock & kLockModeMask) result = bfFindRecid(buffer, buffer->image->recordId, kLockNoWait, kFindByRecidAgain, nullptr);
      buffer->findStatus |= kStatusRefound;
    }
    if (result != 0) return result;
  }
  if (held) return 0;
  msgn(kMsgRlNoCurrentRow, {});
  return 1;
}

void rnQueryLevelsDrop(QueryState* query) {
  for (SavedFrame* element = query->savedFrames; element && element->inUse; element = element->next) {
    auto* level = static_cast<LevelFrame*>(element->body);
    if (level->scope) {
      level->scope->keyArea = nullptr;
      bufCtxClear(level->scopes, level->index, level->scopeSerial, query);
    }
    element->inUse = 0;
  }
  query->savedFrames = nullptr;
}

void rnRecordPhrasePush(const void* block, uint16_t first, uint8_t* endOfIteration) {
  const RecordPhraseNode* node = phraseNodeAt(first);
  if (!node) {
    // The block frame below takes the failure as the phrase's result.
    rnFrames.current->result = kStatusError;
    return;
  }
  pushLevel(static_cast<const uint8_t*>(block), node, endOfIteration, true);
}

// ---- CREATE, DELETE, RELEASE, VALIDATE ------------------------------------------

namespace {

constexpr int kMsgCreateInItsTrigger = 3168;
constexpr int kMsgDeleteInItsTrigger = 3169;
constexpr int kMsgReleaseInItsTrigger = 6026;
constexpr int kMsgWorkTableValidate = 680;
constexpr uint8_t kNodeOwnLevel = 0x01;
constexpr size_t kValidationTextRoom = 3000;

int endStatement(int status) {
  ChainFrame* chain = rnCurrentChain();
  chain->status = static_cast<int16_t>(status);
  rnStatementEnd();
  return 0;
}

// A buffer operation's result as the statement's status.
int statusOf(int result) {
  if (result == kBfStop) return kBfStop;
  return result == 0 ? 0 : kStatusError;
}

// Runs the statement's work inside a transaction level of its own when the
// node asks for one: undone on a nonzero status, ended otherwise.
template <typename Work>
int withOwnLevel(const StatementHead& head, Work work) {
  if (!(head.flags & kNodeOwnLevel)) return work();
  const int level = tmPushLevel(false);
  int status = work();
  if (status != 0) {
    bfrej(0, level);
  } else if (const int ended = tmBlockEnd(level); ended != 0) {
    status = ended == kBfStop ? kBfStop : kStatusError;
  }
  return status;
}

bool insideItsTrigger(const BufferDesc* buffer) { return buffer->image && buffer->image->triggerCount > 0; }

}  // namespace

int rnCreateStmt(CompiledStatement* statement) {
  const auto* node = reinterpret_cast<const OperandAction*>(rnStatementBytes(statement, sizeof(OperandAction)));
  BufferDesc* buffer = node ? rnBufferAt(static_cast<int16_t>(node->operand)) : nullptr;
  if (!buffer) return rnBadStatement(statement);
  if (insideItsTrigger(buffer)) {
    msgn(kMsgCreateInItsTrigger, {findTableName(buffer), rnProcedureName()});
    condSetBit10();
    return endStatement(kStatusStop);
  }
  return endStatement(withOwnLevel(node->head, [&] { return statusOf(bfCreate(buffer, 0)); }));
}

int rnDeleteStmt(CompiledStatement* statement) {
  const auto* node = reinterpret_cast<const DeleteAction*>(rnStatementBytes(statement, sizeof(DeleteAction)));
  BufferDesc* buffer = node ? rnBufferAt(node->buffer) : nullptr;
  if (!buffer) return rnBadStatement(statement);
  if (insideItsTrigger(buffer)) {
    msgn(kMsgDeleteInItsTrigger, {findTableName(buffer), rnProcedureName()});
    condSetBit10();
    return endStatement(kStatusStop);
  }
  return endStatement(withOwnLevel(node->head, [&] {
    // The table's delete validation: a record it refuses stays, and the
    // table's own message says why.
    if (node->validation && buffer->image && rnEvalCondition(node->validation) != 0) {
      char text[kValidationTextRoom];
      const int length = node->message ? rnEvalText(node->message, text, sizeof text) : 0;
      if (length > 0) {
        if (node->head.flags & kNodeOwnLevel)
          msgt("%s", {text});
        else
          esqlQueueMsg(text, static_cast<size_t>(length));
      }
      return kStatusError;
    }
    return statusOf(bfDelete(buffer));
  }));
}

int rnReleaseStmt(CompiledStatement* statement) {
  const auto* node = reinterpret_cast<const OperandAction*>(rnStatementBytes(statement, sizeof(OperandAction)));
  BufferDesc* buffer = node ? rnBufferAt(static_cast<int16_t>(node->operand)) : nullptr;
  if (!buffer) return rnBadStatement(statement);
  if (!buffer->image) {
    buffer->findStatus = 0;
    return endStatement(0);
  }
  if (buffer->busyCount) {
    msgn(kMsgReleaseInItsTrigger, {findTableName(buffer)});
    return endStatement(kStatusError);
  }
  return endStatement(withOwnLevel(node->head, [&] { return statusOf(bfRelease(buffer)); }));
}

int rnValidateStmt(CompiledStatement* statement) {
  const auto* node = reinterpret_cast<const OperandAction*>(rnStatementBytes(statement, sizeof(OperandAction)));
  BufferDesc* buffer = node ? rnBufferAt(static_cast<int16_t>(node->operand)) : nullptr;
  if (!buffer) return rnBadStatement(statement);
  if (!buffer->image) return endStatement(0);
  return endStatement(withOwnLevel(node->head, [&] {
    if (buffer->workTableBuffer) {
      msgn(kMsgWorkTableValidate, {findTableName(buffer)});
      return kStatusError;
    }
    return statusOf(bfFlushRecord(buffer->image));
  }));
}
