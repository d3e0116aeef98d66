// The statement executor and the block runtime: chains of compiled
// statements (the r-code's actions) run one statement per call of
// rnActionLoop on a statement-chain frame, or as a plain loop
// (rnExecStatements) for short chains of simple statements. Blocks run in
// block frames with their condition records; iterating blocks run each
// pass through an iteration frame that opens a transaction level, applies
// the block's ON phrases and decides between another pass, RETRY, NEXT and
// LEAVE. Buffer-scope nodes record each use of a buffer by a block or a
// query.
//
// Statements and block records are read through the r-code layouts, every
// record checked against the segment it lies in: a handle outside its
// segment fails the statement (message 3170), never a read past the end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/runtime/frame_stack.h"
#include "devevoza/runtime/procedures.h"

struct CompiledStatement;
struct MsgGroup;
struct Pool;
struct RecordBuffer;
struct BufferDesc;

// ---- Statuses and condition codes ----------------------------------------------

inline constexpr int32_t kStatusError = -1111;         // failed; its message was issued
inline constexpr int32_t kStatusChainBlocked = -1218;  // unknown code or a non-simple statement in a plain chain
inline constexpr int32_t kStatusFalse = -4444;         // a condition chain of IF is false
inline constexpr int32_t kStatusStop = -6666;
inline constexpr int32_t kStatusQuit = -7777;
inline constexpr int16_t kCondEndkey = -2222;
inline constexpr int16_t kCondEndkeyOther = -3333;
inline constexpr int16_t kCondNext = -6015;
inline constexpr int16_t kCondRetry = -6043;
// The session error status word: an interrupt, a quit request.
inline constexpr int16_t kErrorStatusInterrupt = -20;
inline constexpr int16_t kErrorStatusQuit = -10;
// Session errors of the embedded-SQL session.
inline constexpr int32_t kSessionErrorFailed = -1;
inline constexpr int32_t kSessionErrorEndOfData = -3;
inline constexpr int32_t kSessionErrorNoData = 100;

// Messages.
inline constexpr int kMsgUnsupportedStatement = 1987;
inline constexpr int kMsgBadStatement = 3170;
inline constexpr int kMsgNotSimpleStatement = 4382;
inline constexpr int kMsgQueryIterationLocked = 7254;
inline constexpr int kMsgQueuedLine = 147;

// ---- Statement flags -------------------------------------------------------------

inline constexpr int kStatementCodeMax = 148;
inline constexpr uint8_t kStmtStoresResult = 0x01;
inline constexpr uint8_t kStmtSimple = 0x02;
inline constexpr uint8_t kStmtPollBefore = 0x04;
inline constexpr uint8_t kStmtPollAfter = 0x08;
inline constexpr uint8_t kStmtUserInterface = 0x20;
// What the executor does around each statement code's handler.
extern const uint8_t kStatementFlags[kStatementCodeMax + 1];

// StatementHead flags (byte 3 of every statement).
inline constexpr uint8_t kHeadOpensGroup = 0x01;
inline constexpr uint8_t kHeadContinuesGroup = 0x40;
inline constexpr uint8_t kHeadKeepsPendingMark = 0x80;

// ---- Session words of the block runtime ---------------------------------------------

// The block-exit code (and pending LEAVE/NEXT word): 0 iterate again,
// -6015 NEXT, -6016 LEAVE.
extern int16_t rnBlockExitCode;
// Set while a query evaluates its own expressions: a block may not start
// iterating its query then (0x02 records that one tried).
inline constexpr uint16_t kQueryIterationLock = 0x01;
inline constexpr uint16_t kQueryIterationRefused = 0x02;
extern uint16_t rnQueryIterationFlags;
// Raised by one for each nested run while it is non-zero.
extern int rnNestingCounter;
// The next buffer-scope serial number's source.
extern int32_t rnBufferScopeSerial;

// ---- Statement chains ------------------------------------------------------------------

// An IF's return point: where the chain goes on when a branch ends.
struct ReturnPoint {
  ReturnPoint* link;
  uint16_t next;
};

// The body of a statement-chain frame (kind 5).
struct ChainFrame {
  const uint8_t* current;  // the statement being run, none between statements
  int16_t status;
  int16_t savedStatus;
  uint16_t next;           // the statement to run next, 0 when the chain has ended
  uint8_t leaveOnCondition;
  uint8_t keepMessageMark;
  MsgGroup* messageGroup;  // the group the current statement opened
  ReturnPoint* returnPoints;
  void* returnMark;  // the first point's place on the temporary stack
  uint16_t flags;          // kChainPoolCopy
  uint8_t nestedMarker;    // 1 in the chain a nested run pushed
};
inline constexpr uint16_t kChainPoolCopy = 0x01;
inline constexpr size_t kChainFrameSize = sizeof(RunFrame) + sizeof(ChainFrame);
// The frame of kind 17 a nested run pushes beneath its chain.
inline constexpr uint8_t kFrameKindNestedRun = 17;
inline constexpr uint8_t kFrameKindPass = 3;
inline constexpr uint8_t kFrameKindRecordPhrase = 4;
inline constexpr size_t kNestedRunFrameSize = 20;

// Pushes a statement-chain frame that runs the chain from `first`.
ChainFrame* rnChainPush(uint16_t first, bool leaveOnCondition);
// The current frame's chain body, or none when the top frame is no chain.
ChainFrame* rnCurrentChain();

void rnActionLoop();
// Runs a chain of simple statements: 0, the (first, with stop) failure, or -1218.
int rnExecStatements(uint16_t first, bool stop);
// Runs a chain on its own nested run (a boundary frame of kind 17 with flags
// 1 and 4 below a chain frame) until the chain ends; the chain's result.
int32_t rnRunBlockNested(uint16_t statement, uint8_t flag);
void rnStatementEnd();
void rnBlockLeave();

// The handlers the executor carries (1987 and 3170 are declared with the
// interpreter's entries).
int rnIfStatement(CompiledStatement* statement);
int rnDoStatement(CompiledStatement* statement);
int rnReturnStatement(CompiledStatement* statement);
int rnCaseStatement(CompiledStatement* statement);
// FIND by RECID (60) and FIND CURRENT (70); CREATE (57), DELETE (58),
// RELEASE (56) and VALIDATE (61) of a buffer.
int rnFindByRecidStmt(CompiledStatement* statement);
// FIND FIRST, LAST, NEXT and PREV through an index bracket (65, 66, 55, 64).
int rnFindStmt(CompiledStatement* statement);
int rnCreateStmt(CompiledStatement* statement);
int rnDeleteStmt(CompiledStatement* statement);
int rnReleaseStmt(CompiledStatement* statement);
int rnValidateStmt(CompiledStatement* statement);
// The current activation's buffer of that number; none when it has none.
BufferDesc* rnBufferAt(int16_t number);
// LDBNAME of a buffer: the logical name of the database of the table of the
// current activation's buffer of that number; none for a temp-table or
// work-table, a table without a database entry, or no such buffer.
const char* rnBufferDatabaseName(int16_t number);
// BUFFER-COPY (132): the pairs' fields of the source buffer's record into
// the target buffer's record, created first when the target holds none.
int rnBufferCopyStmt(CompiledStatement* statement);
int rnBufferCompareStmt(CompiledStatement* statement);
// The test of a condition (52): 0 when true, -4444 when false or unknown,
// -1111 when it cannot be evaluated; an expression evaluated and discarded
// (135): 0, or -1111.
int rnTestStmt(CompiledStatement* statement);
int rnExprStmt(CompiledStatement* statement);
// ASSIGN (85) and an input statement's assignment part (86), which end
// the statement themselves; the in-place assignment (36): 0, -1111 or
// -1218; the empty one (35): 0.
int rnAssignStmt(CompiledStatement* statement);
int rnAssignInPlaceStmt(CompiledStatement* statement);
int rnAssignNothingStmt(CompiledStatement* statement);
// DISABLE TRIGGERS (67, 144): 0 or -1111; and the end of a procedure
// taking its registrations back.
struct Activation;
int rnDisableTriggersStmt(CompiledStatement* statement);
void rnDisabledTriggersRestore(Activation* activation);
void rnCaseBranchDone();
void rnDoBlockDone();

// The statement at a handle when `size` bytes of it lie inside its Acode
// segment; none otherwise.
const uint8_t* rnAcodeRecord(uint16_t handle, size_t size);
// The statement itself when `size` bytes from it lie inside one of the
// running procedure's Acode segments; none otherwise.
const uint8_t* rnStatementBytes(const void* statement, size_t size);
// The running procedure's name for messages ("" when none runs).
const char* rnProcedureName();

// Evaluates the expression at an Ecode handle and compares it with the
// selector by the equality operator: 1 equal, 0 not, -1 after a failure.
// rnEvalSelector evaluates the selector onto the temporary stack (none
// after a failure).
struct ValueCell;
ValueCell* rnEvalSelector(uint16_t handle);
int rnEvalEquals(const ValueCell* selector, uint16_t handle);
// A condition at an Ecode handle: 0 when true, -4444 when false or
// unknown, -1111 when it cannot be evaluated.
int rnEvalCondition(uint16_t handle);
// A record identifier at an Ecode handle: a RECID (or integer) value in
// *recordId, the unknown value, a ROWID, or a failed evaluation.
inline constexpr int kRecidValue = 0;
inline constexpr int kRecidUnknown = 1;
inline constexpr int kRecidRowid = 2;
inline constexpr int kRecidFailed = -1;
int rnEvalRecid(uint16_t handle, int64_t* recordId);
// The display text of an expression (empty for the unknown value) into
// `out`: its length, or -1 when it cannot be evaluated or converted.
int rnEvalText(uint16_t handle, char* out, size_t room);
// Converts a parameter value to the formal parameter's data type: 0 with
// the value (the caller's cell, or a converted copy on the temporary
// stack) in *value; -1 when it does not convert. The untyped unknown value
// takes the formal's type.
int rnParamConvert(ValueCell** value, int formalType);
// 0 when an unknown value of one type converts to the other, else -1.
int rnParamConvertsEmpty(int fromType, int toType);
// Stores an integer into a variable of a variable record: 0, or -1 when
// the store fails.
int rnVariableStoreInt(RecordBuffer* record, int variable, int32_t value);
// A variable's value fetched from its record into a new cell of the type
// on the temporary stack; none when the fetch fails.
ValueCell* rnParamFetch(RecordBuffer* record, int position, int type);
// Element `element` (0: the scalar) of a record field, as a cell of that
// type on the temporary stack; none when it cannot be read (the record
// runtime's status in *result).
ValueCell* rnFieldFetchElement(RecordBuffer* record, int field, int element, int type, int* result);
// RETURN's value becomes the RETURN-VALUE: its text, or the unknown value.
void rnReturnValueFrom(const ValueCell* value);
// The unknown value of a type, a new item on the temporary stack.
ValueCell* rnUnknownValue(uint8_t type);
// A heap copy of a value converted to the type of `like`: 0 with *copy,
// 1 when it does not convert, -1 when no memory is left. And back: the
// copy moved into a new item on the temporary stack and freed.
int rnValueHeapCopyAs(const ValueCell* value, const ValueCell* like, ValueCell** copy);
ValueCell* rnValueFromHeap(ValueCell* copy);
// Whether two values are equal as the EQ operator finds them (`left` is
// used up); case-sensitive marks the left value so; binary compares two
// known CHARACTER values byte for byte.
bool rnValuesMatch(ValueCell* left, const ValueCell* right, bool caseSensitive, bool binary);
// New items on the temporary stack: a CHARACTER value (none when it is
// longer than a value may be) and a LOGICAL one.
ValueCell* rnTextValue(const char* text, size_t length);
ValueCell* rnLogicalValue(bool value);
// The temporary stack for the files that read r-code layouts (whose data
// type names the stack's header shares): a mark, a release to it, memory.
void* rnTempMark();
void rnTempRelease(void* mark);
void* rnTempAlloc(size_t n);
// Clears the comparisons' SQL mode word when a block fails.
void rnSqlModeClear();
// Whether an SQL statement's mode word is set (an embedded-SQL statement runs).
bool rnSqlModeActive();

// ---- Block frames ----------------------------------------------------------------------------

// The body of a block frame (kind 2).
struct BlockFrame {
  const uint8_t* block;  // the BlockRecord in the Acode segment
  void* tstkMark;
  uint8_t endOfIteration;  // set by the record-phrase frame when its query has no further record
  uint8_t flags;           // kBlockFramePersistentMain, kBlockFrameProcedureMain
  int32_t scopeId;         // -2 without buffer scopes
  ConditionRecord condition;
};
inline constexpr uint8_t kBlockFramePersistentMain = 0x01;
inline constexpr uint8_t kBlockFrameProcedureMain = 0x02;
inline constexpr int32_t kNoScopeId = -2;
inline constexpr size_t kBlockFrameSize = sizeof(RunFrame) + sizeof(BlockFrame);

// ConditionRecord flags besides kCondRecordMarked.
inline constexpr uint16_t kCondPushed = 0x01;
inline constexpr uint16_t kCondPassRunning = 0x02;
inline constexpr uint16_t kCondPassFailed = 0x04;
inline constexpr uint16_t kCondCarriedOut = 0x10;

void rnBlockCtxPush(ConditionRecord* record, const void* block);
void rnBlockCtxPop();
// Pushes a block frame for the BlockRecord at the handle with the block-
// start routine as its next step; none when the record or one of its
// chains lies outside its segment.
BlockFrame* rnBlockFramePush(uint16_t block, uint8_t flags);
void rnBlockStart();
void rnBlockAfterBody();
void rnBlockPass();
void rnBlockAfterQuery();
void rnBlockEnd();
void rnBlockFinish();

// The hooks a block's query, its buffers and the iteration use until the
// query, record and trigger runtimes exist; each defaults to an answer that
// changes nothing.
struct BlockHooks {
  // Pushes the record-phrase frame of a block's query; null: not built yet.
  void (*pushRecordPhrase)(const void* block, uint16_t query, uint8_t* endOfIteration);
  // The buffer-scope list of the running procedure's buffer of a table id
  // (a block's scope elements name their buffer so); none when there is no
  // such buffer.
  struct BufferScopeList* (*scopeList)(int16_t tableId);
  // Whether a buffer's record must be written at commit, and its write with
  // the schema triggers (pushing frames; 0 when none is due).
  bool (*needsWrite)(RecordBuffer* buffer);
  int (*runWriteTriggers)(RecordBuffer* buffer);
  // Detaches a buffer slot's record (the block's release list).
  void (*detach)(int16_t slot);
};
extern BlockHooks rnBlockHooks;
// A buffer's record after the WRITE triggers still due for it (its image
// write-pending and the write hook asking for them; under mode bit 4 only
// when the buffer is the image's only holder), run in a nested run: then,
// as the mode says, bit 1 the release, bit 2 the pre-write check. A buffer
// without a record or with a schema trigger running for it is left alone.
// 0; -1218 on a stop; a failing trigger's status (the record stays); -1111
// when the release or check fails or a stop reached the triggers (3161).
int rnBufferFinish(BufferDesc* buffer, int mode);
// Mode 1 (the release) and mode 6 (the check, triggers of an only holder).
int rnBufferReleaseWritten(BufferDesc* buffer);
int rnBufferCheckWritten(BufferDesc* buffer);
// A block's BREAK group level (its group-level variable, when it names
// one): the reset stores -1 (with a list, only when the list is one of the
// running activation's); the store first moves the old level into the
// previous-level variable, then stores the group-level expression's value
// for a repeating block, else the sort-key components the list's current
// row shares with the next (-1 when unknown or there is none). 0, or -1
// after the fatal message of a failed store.
struct ResultList;
int rnBreakLevelReset(const void* block, ResultList* list);
int rnBreakLevelStore(const void* block, ResultList* list);
// Runs a FOR EACH: one frame per join level from the record-phrase node at
// the handle, the block's body once per joined row.
void rnRecordPhrasePush(const void* block, uint16_t first, uint8_t* endOfIteration);

// ---- Block iteration ---------------------------------------------------------------------------

struct IterFrame {
  const uint8_t* block;
  RecordBuffer** dirtyList;
  size_t dirtyNext;
  void* mark;
  int32_t status;
  int32_t failure;
  uint8_t retry;
  uint8_t nextAllowed;
  uint8_t levelOpen;
  uint8_t undone;
  int32_t level;
  uint16_t preamble;  // the chain run once before the passes, 0 none
};
inline constexpr size_t kIterFrameSize = sizeof(RunFrame) + sizeof(IterFrame);

// Pushes an iteration frame for the block record (next step rnIterStart).
IterFrame* rnIterPush(const uint8_t* block, uint16_t preamble);
void rnIterStart();
void rnIterPreambleDone();
void rnIterBegin();
void rnIterBodyDone();
void rnIterConditions();
void rnIterEnd();
void rnIterEndDone();
void rnIterStep();
void rnIterStepDone();
void rnIterCommit();
void rnIterWriteDirty();
void rnIterCommitDone();
void rnIterDecide();
void rnIterNextDone();
void rnIterPop(int undone);
int rnStopPending();

// ---- Buffer scopes -----------------------------------------------------------------------------

struct QueryRef {
  QueryRef* next;
  void* query;
};

struct BufferScopeNode {
  BufferScopeNode* next;
  int16_t id;
  int16_t count;
  int32_t cursor;  // index cursor id, -1 none
  void* prefetch;
  void* keyArea;
  int32_t scopeSerial;
  uint16_t flags;  // kScopeInQueryPool, kScopeSharedPool
  Pool* pool;
  QueryRef* queries;
  bool fromTempStack;
};
inline constexpr uint16_t kScopeInQueryPool = 0x02;
inline constexpr uint16_t kScopeSharedPool = 0x10;

// The scope list of one buffer (the record buffers keep one each).
struct BufferScopeList {
  BufferScopeNode* first;
};

BufferScopeNode* bufFindNode(BufferScopeList* buffer, int16_t id);
int32_t* bufNodeCursorSlot(BufferScopeList* buffer, int16_t id);
void bufNodeAdd(BufferScopeList* buffer, int16_t id, void* query, Pool* pool, int32_t scopeSerial,
                void* queryRef);
void bufCtxClear(BufferScopeList* buffer, int16_t id, int32_t scopeSerial, void* query);
void bufNodeFree(BufferScopeList* buffer, BufferScopeNode* node);
int32_t bufNewScopeId();

// ---- Assignment values -------------------------------------------------------------------

// Readies a value for its store: 1 when the value is marked not to be
// stored; otherwise the case attribute cleared, a decimal rounded to the
// places (30: none), a copy converted to the type (0: kept) and, with
// `markStoreMode`, the value marked for the store's mode 4: 0, or -1 after
// message 5678.
int rnAssignPrepare(ValueCell** value, int type, int places, bool markStoreMode);
bool rnValueKnown(const ValueCell* value);
// The default text of a value ("" for the unknown value): its length, or -1.
int rnValueToText(const ValueCell* value, char* out, size_t room);
