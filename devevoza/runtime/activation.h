// Procedure activation and exit: a procedure frame (kind 9) whose next step
// is rnProcEnter turns the procedure's r-code into a live Activation, runs
// its main block in a block frame, and leaves through rnProcExit, which
// releases what the entry built, or hands it to the embedded-SQL request
// that ran the procedure so that its queries can go on being read.
//
// A caller runs a procedure by name so: bind its databases
// (rnBindProcDatabases), push a boundary frame (flags 5), push the call
// description (rnParamListPush), push the procedure frame
// (rnProcFramePush), push the call-stack entry (rnProcPush), run until the
// frame returns (rnRunUntilReturn) and take the boundary frame's result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devevoza/runtime/frame_stack.h"

struct ProcedureHeader;
struct ValueCell;
struct Pool;
struct QueryTableEntry;
struct ResultList;

// ---- Messages ---------------------------------------------------------------------

inline constexpr int kMsgKindWaitingContext = 3242;
inline constexpr int kMsgBufferRefusedByDatabase = 3243;
inline constexpr int kMsgTempTableEntry = 3244;
inline constexpr int kMsgParameterBinding = 3230;
inline constexpr int kMsgPersistentParamMode = 1430;
inline constexpr int kMsgBufferRefused = 724;
inline constexpr int kMsgTableNotFound = 1494;
inline constexpr int kMsgCodePage = 4438;
inline constexpr int kMsgTransactionContext = 7335;

// ---- The procedure frame ----------------------------------------------------------------

// ProcFrame flags.
inline constexpr uint8_t kProcNoOutput = 0x01;    // set by the caller: no output parameters at exit
inline constexpr uint8_t kProcPersistent = 0x02;  // run as a persistent procedure
inline constexpr uint8_t kProcEntered = 0x04;     // the entry succeeded

struct ParamList;
struct ProcDesc;
struct DbConnEntry;
struct QueryTableEntry;
struct RecordBuffer;

// The caller's description of a call: the procedure's name and the
// database table its caller bound (rnBindProcDatabases).
struct CallRecord {
  const char* name;
  uint8_t flags;
  DbConnEntry** databases;
  int databaseCount;
};

// The body of a procedure frame, filled by the pusher.
struct ProcFrame {
  ProcDesc* procedure;             // its initial-value segment stays pinned while the frame lives
  uint8_t flags;
  int32_t result;                  // -1111 when the entry failed; the status at exit
  CallRecord* callRecord;          // the caller's description of the call
  const ProcedureHeader* header;   // at the start of the initial-value segment
  ParamList* callDescription;      // the list the caller left on the temporary stack
  void* tstkMark;                  // taken at entry; released at exit
};
inline constexpr size_t kProcFrameSize = sizeof(RunFrame) + sizeof(ProcFrame);
// The boundary frame a run by name pushes below the procedure frame.
inline constexpr size_t kRunBoundaryFrameSize = sizeof(RunFrame) + 8;

// Pushes a procedure frame (kind 9) for the current procedure's header with
// rnProcEnter as its next step, its initial-value segment bound and pinned
// until the frame is popped; none when that segment is too short to hold a
// header.
ProcFrame* rnProcFramePush(uint8_t flags);

// The record of `size` bytes at a handle of the running procedure's
// initial-value segment; none when it does not lie inside the segment.
const uint8_t* rnInitValRecord(uint16_t handle, size_t size);

// ---- Parameter lists -----------------------------------------------------------------------

// ParamList kinds: what the callee must be.
inline constexpr uint8_t kCallOrdinary = 0;
inline constexpr uint8_t kCallTriggerOneBuffer = 32;  // CREATE, FIND, DELETE
inline constexpr uint8_t kCallTriggerWrite = 64;      // a new and an old buffer
inline constexpr uint8_t kCallTriggerAssign = 128;

// ParamList flags.
inline constexpr uint8_t kParamsHaveBuffers = 0x01;
inline constexpr uint8_t kParamsHaveOutput = 0x02;
inline constexpr uint8_t kParamsBufferNamesReplaced = 0x08;
inline constexpr uint8_t kParamsBindAtEntry = 0x10;
inline constexpr uint8_t kParamsFunction = 0x20;
inline constexpr uint8_t kParamsResultOnHeap = 0x40;  // a function's result is a heap copy
inline constexpr uint8_t kParamsHaveTables = 0x80;

struct ParamEntry {
  ValueCell* value;
  const char* savedBufferName;
  uint16_t outputStatement;
  uint16_t valueStatement;
  int16_t calleeVariable;
  int16_t calleeExtent;
  uint8_t calleeType;
  uint8_t mode;
  uint8_t callerType;
  uint8_t callerMode;
  uint8_t calleeMode;
  uint8_t appendMarks;
  uint8_t tableMadeForCall;
  void* callerTable;
  void* calleeTable;
  RecordBuffer* buffer;  // a BUFFER entry's caller buffer
};

// The call description: the caller builds it on the temporary stack and
// pushes a back-link cell holding its address last, so that the callee
// finds it as the item just below the stack's top.
struct ParamList {
  int16_t count;
  uint8_t kind;
  uint8_t flags;
  void* callObject;    // always none here
  ValueCell* result;   // a function call's result cell
  ParamEntry entries[1];
};
inline constexpr size_t paramListSize(int count) {
  return offsetof(ParamList, entries) + sizeof(ParamEntry) * static_cast<size_t>(count > 1 ? count : 1);
}

// Pushes a zeroed list of `count` entries and its back-link cell.
ParamList* rnParamListPush(int count, uint8_t kind);
// The list whose back-link cell is the item just below the top; none when
// the cell does not point at a list right below it.
ParamList* rnParamListTop();

// ---- Activations ------------------------------------------------------------------------------

struct Activation;
struct RecordBuffer;

// BufferSlot flags.
inline constexpr uint8_t kSlotOwned = 0x01;
inline constexpr uint8_t kSlotByTableLayer = 0x02;
inline constexpr uint8_t kSlotUndoVars = 0x04;
inline constexpr uint8_t kSlotNoUndoVars = 0x08;
inline constexpr uint8_t kSlotShared = 0x10;
inline constexpr uint8_t kSlotSharedDefinitionOnly = 0x20;
inline constexpr uint8_t kSlotParameter = 0x40;  // a buffer parameter's: holds the caller's buffer during the call

struct BufferSlot {
  RecordBuffer* buffer;
  void* sharedDefinition;
  int16_t index;
  int16_t blockId;
  uint8_t flags;
  uint8_t end;  // 1 on the entry after the last slot
};

// One running procedure's node in the chain of shared-object scopes.
struct ScopeNode {
  ScopeNode* outer;
  void* sharedVariables;
  void* sharedBuffers;
  RecordBuffer* undoRecord;
  RecordBuffer* noUndoRecord;
  void* sharedStreams;
  void* newStreams;
  void* namedObjects;
  void* sharedTables;
  void* keptTables;
  void* keptBuffers;
  Activation* activation;
};
// The newest scope node (the session's global scope is the oldest).
extern ScopeNode* rnScopeChain;

// An internal procedure's or function's entry in the activation's tables.
struct RoutineEntry {
  const char* name;
  const void* definition;
  uint16_t block;  // Acode handle of its block record; 0 for a declaration without a body
  bool isPrivate;
};
// A table with a hash index by name (case-insensitive) once it is large.
struct RoutineTable {
  RoutineEntry* entries;
  int16_t count;
  int16_t bucketCount;     // 0: searched in order
  int16_t* bucketHeads;    // first entry of each bucket, -1 none
  int16_t* chainNext;      // next entry of the same bucket, -1 none
};
// More entries than these get a hash index of count/2 buckets.
inline constexpr int kProcedureIndexAbove = 15;
inline constexpr int kFunctionIndexAbove = 20;

// Activation kind flags.
inline constexpr uint16_t kActInternalProcedure = 0x400;
inline constexpr uint16_t kActFunction = 0x1000;
inline constexpr uint16_t kActPersistent = 0x4000;
inline constexpr uint16_t kActDetached = 0x8000;

struct Activation {
  BufferSlot* buffers;
  Activation* caller;
  void** streams;
  int16_t streamCount;
  int32_t scopeSerial;
  void* tempTables;  // 44-byte instances
  int16_t tempTableCount;
  uint8_t dbRefCount;
  DbConnEntry** databases;  // by reference number; 0 stands for the session's default database
  const char* name;
  RoutineTable procedures;
  RoutineTable functions;
  int16_t routineId;
  Activation* owner;
  ScopeNode* scope;
  CallStackEntry* callEntry;
  int16_t* indexMap;
  const uint8_t* mainBlock;
  ProcFrame* frame;
  ParamList* callDescription;
  const char* textBlock;
  int16_t headerWord;
  int32_t transactionContext;
  uint16_t kindFlags;
  int32_t useCount;
  Pool* pool;  // the call's pool the activation and its tables come from
  // The records that hold the procedure's variables as fields: the undo
  // record's changes are noted for undo, the NO-UNDO record's are not.
  RecordBuffer* undoVariables;
  RecordBuffer* noUndoVariables;
  // The procedure's queries; the table ends with an entry without a name.
  QueryTableEntry* queries;
  // The result lists of the procedure's PRESELECT and BY record phrases,
  // by the index their first node names.
  ResultList* resultLists;
  int16_t resultListCount;
};

// The current activation (none outside a procedure).
extern Activation* rnActivationCurrent;

// Fills the table from `count` entries (the array is kept) and builds its
// hash index when the count is above `indexAbove`.
void rnRoutineTableBuild(RoutineTable* table, RoutineEntry* entries, int count, int indexAbove, Pool* pool);
// The entry named so (case-insensitive), or none; a private entry only
// from the procedure that owns it.
const RoutineEntry* rnRoutineFind(const RoutineTable* table, const char* name, bool fromOwner);

// ---- Parameters -------------------------------------------------------------------------------------

// Parameter mode bits (r-code and list alike).
inline constexpr uint8_t kModeInput = 0x01;
inline constexpr uint8_t kModeOutput = 0x02;
inline constexpr uint8_t kModeInputOutput = 0x04;
inline constexpr uint8_t kModeBuffer = 0x08;
inline constexpr uint8_t kModeTable = 0x20;
inline constexpr uint8_t kModeAppend = 0x40;
inline constexpr uint8_t kModeTableHandle = 0x80;
inline constexpr uint8_t kModeInputSide = kModeInput | kModeInputOutput;
inline constexpr uint8_t kModeOutputSide = kModeOutput | kModeInputOutput;
inline constexpr uint8_t kModeCompared = 0x3f;

inline constexpr int kMsgParamsMissing = 1004;
inline constexpr int kMsgParamsNotDeclared = 1005;
inline constexpr int kMsgFunctionParamMode = 6349;
inline constexpr int kMsgParamCount = 3234;
inline constexpr int kMsgFunctionParamCount = 5545;
inline constexpr int kMsgParamType = 2570;
inline constexpr int kMsgParamStore = 988;
inline constexpr int kMsgFunctionParamStore = 6348;
inline constexpr int kMsgOutputFetch = 984;

inline constexpr int kMsgBufferParamMissing = 3235;
inline constexpr int kMsgTempTableForTable = 3238;
inline constexpr int kMsgTableForTempTable = 3239;
inline constexpr int kMsgTriggerBufferTable = 3240;
inline constexpr int kMsgBufferParamTable = 3241;
inline constexpr int kMsgTriggerBufferDatabase = 4461;

// What a BUFFER formal parameter expects of the caller's buffer.
struct BufferFormal {
  const char* parameter;  // the formal's name
  const char* table;      // the table's name, or the temp-table's
  bool tempTable;
  int database;
};
// Matches the caller's buffer against a BUFFER formal of a procedure or a
// trigger: 0, or -1 after message 3238, 3239, 3241 (procedures), or 3240
// and 4461 (triggers).
int rnBufferParamMatch(RecordBuffer* caller, const BufferFormal& formal, const char* procedure, bool trigger);

struct TableEntry;
struct DbCacheEntry;
struct ParamRecord;
// Whether a buffer definition of the procedure is a temp-table's.
bool rnBufferDefIsTempTable(const TableEntry& definition);
// The schema-cache entry of a buffer definition's database, through the
// database table the caller bound; none for a number past that table.
DbCacheEntry* rnBufferDefDatabase(const Activation& activation, const TableEntry& definition);

// Binds the caller's buffer of a BUFFER entry to the callee's `ordinal`-th
// buffer parameter (counted from 1): the buffer is matched against the
// formal's table and, when it matches, takes the formal's name and sits
// in the parameter's slot until rnBufferParamsRestore. 0, or -1 after
// message 3235 or one of the buffer match's.
int rnBindBufferParam(Activation* callee, const ParamRecord& formal, int ordinal, ParamEntry& entry, ParamList* list,
                      bool trigger);
// At the callee's exit: every buffer bound by rnBindBufferParam gets its
// own name back and leaves the callee's buffer table.
void rnBufferParamsRestore(Activation* callee, ParamList* list);

// Binds the call's parameter list to the callee's formal parameters (a
// chain of the initial-value segment): each value converted to its
// formal's type and stored into the callee's variable. 0, or -1 after its
// message (1004, 1005, 3230/6349, 3234/5545, 2570, 988/6348).
int rnBindParameters(Activation* callee, uint16_t formals, ParamList* list);
// Fetches the callee's OUTPUT values into the list's entries and pushes a
// new back-link cell for the list: 0, or -1 after message 984.
int rnCollectOutput(Activation* callee, ParamList* list);

// Builds a RUN statement's parameter list from its actual-parameter chain
// (Acode): INPUT and INPUT-OUTPUT values are produced now by their value
// statements, BUFFER entries take the running procedure's buffer. The list
// is left on the temporary stack with its back-link cell on top: 0, or
// -1111 after message 984 with the list given back.
int rnRunParamsBuild(uint16_t chain);

// The copy-back frame a RUN pushes once the callee ended well: each entry
// with an output side has its value put in the condition record's pending
// value and its OUTPUT assignment statement run, in order. The frame pops
// with 0, or -1111 when an assignment fails (the targets assigned before it
// stay, the RUN's transaction level undoes them).
inline constexpr uint8_t kFrameKindCopyBack = 21;
void rnOutputCopyBackPush(ParamList* list);
void rnOutputCopyBack();

// The parameter list of a schema-trigger call, pushed with its back-link
// cell: kind 32 holds the record's buffer; kind 64 the new and the old
// buffer; kind 128 the buffer, the new value and the old value (their
// modes come from the trigger's formals at binding). None for another kind.
ParamList* rnTriggerParamsBuild(uint8_t kind, RecordBuffer* buffer, RecordBuffer* oldBuffer, ValueCell* newValue,
                                ValueCell* oldValue);

// ---- Entry and exit ------------------------------------------------------------------------------

void rnProcEnter();
void rnProcExit();
// A procedure's or routine's status at its exit: its frame's result, or
// the failure or stop its block left in the caller's condition record
// (which is cleared).
int32_t rnProcStatus(const RunFrame* run);
// Ends a procedure whose entry failed before an activation existed.
void rnProcAbort(ProcFrame* frame);
// Releases what the activation holds: 0, or -1111 when a buffer could not
// be released.
int rnProcRelease(Activation* activation, bool final);
// Keeps an activation that others still use: it leaves the call stack as
// a persistent instance with its own copy of its call-stack entry, and its
// scope node hangs from the session's global scope. The caller's
// activation.
Activation* rnProcDetachPersistent(Activation* activation);
int rnProcReleaseBuffers(Activation* activation);
void rnProcUnlinkBuffers(Activation* activation, bool final);
void rnProcReleaseTables(Activation* activation, bool final);
// Builds the activation's variable records from the header's descriptions
// with their initial values: 0, or -1111 after a message.
int rnVarRecordsBuild(Activation* activation, const ProcedureHeader& header);
// Releases the activation's variable records; the NO-UNDO one stays when
// `keepNoUndo` is set (an open cursor reads it on).
void rnVarRecordsRelease(Activation* activation, bool keepNoUndo);
// The variable record whose table id the compile gave a variable's scope
// (the NO-UNDO record's or the undo record's); none for another id.
RecordBuffer* rnVarRecordOf(const Activation* activation, int16_t tableId);
// Puts a variable record into buffer slot `index` when the slot is one of
// the two records' (flags 4 and 8): false for a slot of a buffer.
bool rnVarRecordSlot(Activation* activation, int index);

// ---- Databases ------------------------------------------------------------------------------------

// The database a procedure's reference names must first be connected by
// the caller, which then binds again.
inline constexpr int kBindConnectFirst = 32;

// Connects each database reference of the procedure's header by logical
// name and takes a use of it, into a new table with one slot per
// reference (from the request's pool in a request, else the session's):
// 0; 32 (nothing kept); or a condition code. A failure gives back the uses
// taken before it.
int rnBindProcDatabases(const ProcedureHeader* header, DbConnEntry*** table, const char* name);
// Gives the uses back (slots from 1 on) and frees the table, unless a
// request keeps the procedure, which records the count and drops the uses
// when it ends.
void rnUnbindProcDatabases(int count, DbConnEntry*** table);

// ---- The embedded-SQL request --------------------------------------------------------------------

// The query statement 126 binds to the request's cursor, carved from the
// request's pool: the fetch side then reads rows from the query runtime
// directly, through the query's select list.
struct CursorBinding {
  void* query;             // the QueryState
  const void* selectList;  // its select-list record
  uint32_t flags;          // kCursorBoundByStatement
  bool active;             // the query is open
  const char* name;        // the cursor's name, none for a singleton select
};
inline constexpr uint32_t kCursorBoundByStatement = 0x1;

// What the runtime sees of the embedded-SQL request that runs a generated
// procedure: its pool, its open cursor's NO-UNDO record place, and the
// fields that receive a procedure that ended well.
struct EsqlRequestView {
  Pool* pool;
  bool cursorOpen;
  RecordBuffer* cursorNoUndoRecord;
  void* sharedBuffers;
  ScopeNode* scope;
  int dbRefCount;
  Activation* activation;
  CursorBinding* boundCursor;  // what statement 126 bound to the request's cursor
};
// The running request (none outside one); with the session mode's request
// bit it makes a procedure's exit hand its activation over.
extern EsqlRequestView* rnEsqlRequest;
inline constexpr uint8_t kSessionModeRequest = 0x10;
