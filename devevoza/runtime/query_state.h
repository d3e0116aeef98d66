// The run-time state of record phrases and queries: the record of each
// named query, SQL cursor or record phrase in an activation's query table
// (`QueryState`), the work structures of an iteration (`JoinInfo`,
// `LevelBracketArea`, the `IterationFrame` body, saved frames) and the
// copies of the compiled nodes a query makes at OPEN (`NodeCopy`,
// `SpecCopy`). The compiled nodes themselves (`RecordPhraseNode`,
// `FetchSpec`, `BlockRecord`) are the r-code contract's.
//
// Also the entry points of static queries: OPEN, GET, REPOSITION and
// CLOSE, and the ones the SQL cursor runtime drives its cursors through.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/runtime/query_facts.h"
#include "devevoza/runtime/result_list.h"
#include "devevoza/support/pool.h"

struct BufferDesc;
struct RecordPhraseNode;
struct FetchSpec;
struct BlockRecord;
struct RunFrame;

// QueryTableEntry flags.
inline constexpr uint16_t kQteSharedFromCaller = 0x01;
inline constexpr uint16_t kQteSharedNew = 0x02;
inline constexpr uint16_t kQteCounted = 0x04;
inline constexpr uint16_t kQteScrolling = 0x10;

struct QueryState;

struct QueryTableEntry {
  const char* name;
  uint16_t flags;
  int16_t cacheValue;
  QueryState* query;
};

// Navigation flags (the direction of the current GET is at most one of the
// first four).
inline constexpr uint16_t kQnNext = 0x0001;
inline constexpr uint16_t kQnPrev = 0x0002;
inline constexpr uint16_t kQnFirst = 0x0004;
inline constexpr uint16_t kQnLast = 0x0008;
inline constexpr uint16_t kQnDirections = 0x000f;
inline constexpr uint16_t kQnClosed = 0x0010;
inline constexpr uint16_t kQnOpen = 0x0020;
inline constexpr uint16_t kQnIteratesList = 0x0080;
inline constexpr uint16_t kQnOffEnd = 0x0100;
inline constexpr uint16_t kQnNoWait = 0x0800;
inline constexpr uint16_t kQnRefind = 0x1000;
inline constexpr uint16_t kQnCurrent = 0x8000;

// State flags (all cleared at CLOSE).
inline constexpr uint16_t kQsKeepMissingInner = 0x0001;
inline constexpr uint16_t kQsRepositioned = 0x0002;
inline constexpr uint16_t kQsNavigated = 0x0004;
inline constexpr uint16_t kQsListAbandoned = 0x0008;
inline constexpr uint16_t kQsDynamic = 0x0010;
inline constexpr uint16_t kQsSqlStarted = 0x0020;  // an SQL cursor's first row was asked for
inline constexpr uint16_t kQsOuterJoin = 0x0080;
inline constexpr uint16_t kQsSqlScroll = 0x0200;
inline constexpr uint16_t kQsNoBackward = 0x0800;
inline constexpr uint16_t kQsFailurePending = 0x1000;
inline constexpr uint16_t kQsPreselected = 0x2000;
inline constexpr uint16_t kQsBusy = 0x4000;

// Option flags.
inline constexpr uint16_t kQoScrolling = 0x0001;
inline constexpr uint16_t kQoLinkedOrSql = 0x0002;

struct SavedFrame;
struct JoinInfo;

struct QueryState {
  const char* name;
  void* buffers;          // the query's buffer list (entries of the buffer table)
  void* linkedObject;     // only tested for presence
  Pool pool;              // node copies, saved frames, key strings; reset at CLOSE
  SavedFrame* savedFrames;
  int16_t* lockModes;     // default lock byte per buffer
  ResultList* resultList;
  void** conversions;     // one per buffer, when the OPEN carries a conversion list
  RecordPhraseNode* firstNode;
  int16_t lineTag;
  int16_t idBase;
  void** expressionValues;
  int16_t lockOverride;   // -1 none
  int16_t queryNumber;
  int32_t maxRows;
  int16_t cacheValue;
  void* fieldLists;       // per buffer {serial, text block}
  JoinInfo* joinInfo;
  uint16_t navigation;
  uint16_t state;
  uint16_t options;
  uint8_t* keyStrings;    // REPOSITION TO ROWID: per buffer {u16 length, bytes}
  int16_t keyStringsLength;
  int16_t bufferCount;
  BufferDesc** bufferArray;  // the query's BufferDesc pointers, ending with none
};

// LevelBracketArea (52 bytes in the 32-bit form; pointer-sized fields here).
inline constexpr uint8_t kLbaQueryLevel = 0x01;
inline constexpr uint8_t kLbaForEachLevel = 0x04;
inline constexpr uint8_t kLbaJoined = 0x08;
inline constexpr uint8_t kLbaCollects = 0x20;
struct LevelBracketArea {
  void* bracket;          // set once the database type built the bracket
  const void* fieldList;
  uint32_t typeWords[2];
  uint8_t flags;
  uint8_t typeByte;
  uint16_t typeWord;
  LevelBracketArea* next;
  int16_t remainingLevels;
  int16_t level;
  uint32_t moreTypeWords[2];
  LevelBracketArea* nextLevel;
  ResultList* sortList;   // the record phrase's BY list that still needs its sort
};

struct JoinInfo {
  int16_t levels;
  int16_t* bufferIndexes;
  BufferDesc** buffers;
  void** scopeNodes;
  LevelBracketArea** bracketAreas;
  QueryState* owner;      // none for a FOR EACH
  void* fieldLists;
  FetchSpec** bracketSpecs;
  void** bracketBlocks;
  void** tableEntries;
  const char** requestNames;
  int32_t* lockModes;
  int32_t* findModes;     // 8 NEXT, 16 PREV, 32 FIRST, 64 LAST
  Pool** levelPools;
};

// IterationFrame (frame kind 4).
inline constexpr uint8_t kFrameKindIteration = 4;
inline constexpr uint8_t kIfScopeAdded = 0x01;
inline constexpr uint8_t kIfListOpen = 0x02;
inline constexpr uint8_t kIfNavigation = 0x04;
inline constexpr uint8_t kIfOpenFill = 0x08;
inline constexpr uint8_t kIfOuterJoin = 0x10;
struct IterationFrame {
  BlockRecord* block;
  RecordPhraseNode* node;       // none in the innermost frame
  RecordPhraseNode** endCell;
  uint8_t listMode;             // 1: iterate a filled result list
  uint8_t frameFlags;
  int32_t result;
  void* scopeNode;
  void* stackMark;
  FetchSpec* bracketSpec;
  BufferDesc* buffer;
  void* listStackMark;
  QueryState* query;
  int32_t scopeId;              // -2 for a query level's node
  LevelBracketArea* areaChain;
  JoinInfo* joinInfo;
};

using FrameStepRoutine = void (*)();
struct SavedFrame {
  SavedFrame* next;
  SavedFrame* previous;
  uint8_t inUse;
  FrameStepRoutine step;
  void* body;  // a copy of the level frame's body
};

struct SpecCopy;
struct NodeCopy {
  NodeCopy* next;
  SpecCopy* fetch;
  SpecCopy* bracket;
  SpecCopy* collect;
  char* name;
};
struct SpecCopy {
  QueryState* owner;
  void* preEvaluations;
  void* where;
  void* bracketBlock;
  int16_t indexNumber;
  void* secondCondition;
  void* dataBlock;
  void* tuningBlock;
};

// Results the SQL cursor runtime reads.
inline constexpr int kQryNoMoreRows = 999;
inline constexpr int kQryFailed = -1111;

// Messages.
inline constexpr int kMsgQryConversionRow = 809;
inline constexpr int kMsgQryExclusiveOutside = 2819;
inline constexpr int kMsgQryBusy = 3156;
inline constexpr int kMsgQryLinkedFirstLast = 3157;
inline constexpr int kMsgQryGetBusy = 3158;
inline constexpr int kMsgQryGetClosed = 3159;
inline constexpr int kMsgQryBackwardRefused = 3160;
inline constexpr int kMsgQryStopNested = 3161;
inline constexpr int kMsgQryRepositionBusy = 3162;
inline constexpr int kMsgQryRepositionClosed = 3163;
inline constexpr int kMsgQryNotScrolling = 3164;
inline constexpr int kMsgQryBadRow = 3165;
inline constexpr int kMsgQryMaxRows = 6033;
inline constexpr int kMsgQryNestedKeys = 7254;
inline constexpr int kMsgQryRowidUnknown = 7330;
inline constexpr int kMsgQryRowNotFound = 7331;

// Statement operands after the statement head (next, code, flags, line tag).
inline constexpr uint8_t kGetNext = 0x01;
inline constexpr uint8_t kGetPrev = 0x02;
inline constexpr uint8_t kGetFirst = 0x04;
inline constexpr uint8_t kGetLast = 0x08;
inline constexpr uint8_t kGetCurrent = 0x10;
inline constexpr uint8_t kGetNoWait = 0x20;
inline constexpr uint8_t kGetLockGiven = 0x40;
inline constexpr uint8_t kQueryInternal = 0x80;
inline constexpr uint8_t kRepositionBackwards = 0x02;
inline constexpr uint8_t kRepositionToRowid = 0x04;
inline constexpr uint8_t kRepositionToRow = 0x08;
#pragma pack(push, 1)
struct QueryGetStatement {
  uint16_t next;
  uint8_t code;  // 117
  uint8_t flags;
  int16_t lineTag;
  int16_t queryIndex;
  uint16_t unused;
  uint8_t direction;
  uint8_t lock;
};
struct QueryRepositionStatement {
  uint16_t next;
  uint8_t code;  // 118
  uint8_t flags;
  int16_t lineTag;
  int16_t queryIndex;
  int16_t rowExpr;  // TO ROWID: the number of key expressions
  uint8_t how;
  uint8_t unused;
  uint16_t keyList;
};
// OPEN QUERY operand flags.
inline constexpr uint8_t kOpenKeepLevelLocks = 0x01;
inline constexpr uint8_t kOpenNoBackward = 0x02;
inline constexpr uint8_t kOpenKeepMissingInner = 0x04;
inline constexpr uint8_t kOpenListFlag4 = 0x08;
inline constexpr uint8_t kOpenDynamic = 0x10;
struct QueryOpenStatement {
  uint16_t next;
  uint8_t code;  // 115
  uint8_t flags;
  int16_t lineTag;
  int16_t queryIndex;
  uint16_t nodeChain;      // the record phrase's first node
  uint8_t openFlags;
  uint8_t sortKeys;        // BY: the result list's key components
  int16_t bufferOperandCount;
  uint16_t bufferOperands;
  int16_t valueArraySize;
  uint16_t maxRows;        // Ecode handle; 0 none
  uint16_t conversions;
  uint16_t unused;
  uint64_t dynamicRecord;  // the dynamic operand record (OPEN flag 0x10)
};
struct QueryCloseStatement {
  uint16_t next;
  uint8_t code;  // 116
  uint8_t flags;
  int16_t lineTag;
  int16_t queryIndex;
};
#pragma pack(pop)
static_assert(sizeof(QueryOpenStatement) == 32);
static_assert(sizeof(QueryCloseStatement) == 8);
static_assert(sizeof(QueryGetStatement) == 12);
static_assert(sizeof(QueryRepositionStatement) == 14);

// A query in its created (closed) state.
void qryInit(QueryState* query, const char* name);

// Statement handlers (codes 115-118): 0 or -1111. Each takes its query from
// the running activation's query table by the operand's index.
struct CompiledStatement;
int rnQueryOpen(CompiledStatement* statement);
int rnQueryCloseStmt(CompiledStatement* statement);
int rnQueryGetStmt(CompiledStatement* statement);
int rnQueryReposition(CompiledStatement* statement);

// GET through the record phrase: the query's levels (put back from the
// query, or a first level when it kept none) run nested until the
// innermost has its row, then move into the query again; a query whose
// outermost level has no more records stands off its end. FIRST and LAST
// start again at the outermost level; a level without a first (last)
// record turns the direction to NEXT (PREV), so that the outer levels move
// on. The nested run's result: 0, or a failure (-1111 after a stop, 3161).
int rnQueryNavigate(QueryState* query);
// The lock a query level's fetch statement reads with: the query's lock
// override (else the statement's own), its NO-WAIT bit as the query's; -1
// when the statement's own lock stands.
int16_t rnQueryLevelLock(const QueryState* query, const FetchSpec& fetch);
// GET CURRENT of a query without a result list: each level's buffer that
// holds a record takes the level's lock again (a record another user locks
// is read again without the lock under NO-WAIT, its find status 2 and 8).
// 0, a buffer's failing status, or 1 after 4114 when no buffer holds one.
int rnQueryRefindCurrent(QueryState* query);
// Ends the levels a query keeps (their scope nodes let go): at its close.
void rnQueryLevelsDrop(QueryState* query);

// The query at `index` of the running activation's query table (none past
// its end or outside a procedure).
QueryTableEntry* rnQueryEntry(int index);
int rnQueryOpenRun(const QueryOpenStatement* statement, QueryTableEntry* entry);
int rnQueryCloseRun(QueryState* query);

int rnQueryGetRun(const void* statement, QueryState* query);
int rnQueryRepositionRun(const void* statement, QueryState* query, int row, const uint8_t* keys);
int rnQueryGet(QueryState* query, ResultList* list, int kind);
int qryClose(QueryState* query, int notify);
void rnQueryLocks(QueryState* query, int noWait, int lock);
int rnQueryRefind(QueryState* query, int keep);

// For the SQL cursor runtime: 0, 999 (no row left) or -1111.
int rnSqlQueryNext(QueryState* query, int direction);
int rnSqlQueryClose(QueryState* query);
int rnSqlQueryScroll(QueryState* query, int direction, int row);
int rnRunChainNested(uint16_t chain);
