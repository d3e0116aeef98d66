// Procedure entry and exit: the procedure frame's two next-step routines,
// the activation they build and release, and the hand-over of a generated
// procedure's activation to the embedded-SQL request that ran it.
//
// What a procedure declares is built by the layers that own it (variable
// records, buffers and tables, shared objects, streams, queries, result
// lists); until a declaration's builder exists, a procedure that declares
// it ends its entry with a fatal "not built yet" message and -1111.
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/activation_queries.h"

#include <strings.h>

#include <cstring>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/exec_buffer.h"
#include "devevoza/runtime/local_bi.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/proc_context.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/rcode_context.h"
#include "devevoza/runtime/records.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/table_entries.h"
#include "devevoza/runtime/work_tables.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/pool.h"
#include "devevoza/support/runtime_context.h"

Activation* rnActivationCurrent = nullptr;
ScopeNode* rnScopeChain = nullptr;
EsqlRequestView* rnEsqlRequest = nullptr;

namespace {

constexpr int32_t kSessionRunning = 100;
constexpr int32_t kSessionConditionAtEntry = -21;
constexpr uint8_t kHeaderKindMask = 0xE0;
constexpr uint8_t kHeaderTransactionContext = 0x08 | 0x10;

ProcFrame* procFrameOf(RunFrame* frame) { return static_cast<ProcFrame*>(frame->body()); }

// A routine name's bucket key: FNV-1a over the lower-cased name, so that
// names differing only in case meet in one bucket.
uint32_t routineNameHash(const char* name) {
  uint32_t hash = 2166136261u;
  for (const char* c = name; c && *c; ++c) {
    const unsigned char ch = static_cast<unsigned char>(*c);
    hash = (hash ^ static_cast<uint32_t>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch)) * 16777619u;
  }
  return hash;
}

// Pops the call-stack entry; a call pool of its own goes back with it.
void popCallEntry() {
  if (CallStackEntry* entry = rnCalls.top; entry && entry->poolNode) entry->flags |= kCallRoutine;
  rnProcPop();
}

void notBuiltYet(const char* what) { msgt("%BFatal: %s is not built yet.", {what}); }

// ---- Procedure kinds ------------------------------------------------------------------

// A header's kind bits and what a call of that kind expects: the message
// that names the procedure's kind, and the one that names the caller's.
struct KindRow {
  uint8_t kind;        // header bits 0xE0 and ParamList kind alike
  int procedureIsMsg;  // 0 for an ordinary procedure
  int callerWantsMsg;
};
constexpr KindRow kKinds[] = {
    {kCallOrdinary, 0, 3251},
    {kCallTriggerOneBuffer, 3245, 3248},
    {kCallTriggerWrite, 3246, 3249},
    {kCallTriggerAssign, 3247, 3250},
};
const KindRow* kindRow(uint8_t kind) {
  for (const KindRow& row : kKinds)
    if (row.kind == kind) return &row;
  return nullptr;
}

// ---- Initial-value segment -----------------------------------------------------------

// The running procedure's initial-value segment length (0 when it has none).
uint32_t initValLength() {
  const auto* proc = static_cast<const ProcDesc*>(rcContext.procedure);
  if (!proc || !rcContext.initValBase || proc->ivSeg == kXbNoSegment || proc->ivSeg >= xbRegs.capacity) return 0;
  const int32_t size = xbRegs.table[proc->ivSeg].size;
  return size > 0 ? static_cast<uint32_t>(size) : 0;
}

}  // namespace

const uint8_t* rnInitValRecord(uint16_t handle, size_t size) {
  if (handle == 0 || static_cast<uint32_t>(handle) + size > initValLength()) return nullptr;
  return rcContext.initValBase + handle;
}

namespace {

// Whether the request bit of the session mode is set and a request runs.
bool inRequest() {
  return rnEsqlRequest && rtContext && rtContext->sessionMode && (*rtContext->sessionMode & kSessionModeRequest);
}

// What a header declares that this entry does not build yet; none for a
// procedure that declares nothing.
const char* undeclaredBuilder(const ProcedureHeader& header) {
  struct Declared {
    bool present;
    const char* builder;
  };
  const Declared declared[] = {
      // A statement procedure's query outlives its run under the request's
      // cursor, which does not take it over yet.
      {inRequest() && header.queryCount > 0, "the cursor over a statement procedure's queries"},
      {header.sharedChain != 0 || header.globalSharedChain != 0 || header.globalMemptrChain != 0,
       "the procedure's shared variables"},
      {header.streamCount > 0, "the procedure's streams"},
      {header.sharedFrameCount > 0 || header.sharedFrameChain != 0, "the procedure's named objects"},
  };
  for (const Declared& row : declared)
    if (row.present) return row.builder;
  return nullptr;
}

// ---- The buffer table ----------------------------------------------------------------

constexpr uint8_t kSlotVariables = kSlotUndoVars | kSlotNoUndoVars;

// Buffer definition flags this entry acts on.
constexpr int16_t kBufferDefOwned = 0x80;
// A buffer parameter's slot: the call binds the caller's buffer to it.
constexpr int16_t kBufferDefNoBuffer = 0x400;
// What of a buffer definition is built elsewhere (shared objects, field
// lists, buffers made by the table layer): these end the entry loudly.
constexpr int16_t kBufferDefElsewhere = 0x800 | 0x2000;

}  // namespace

bool rnBufferDefIsTempTable(const TableEntry& definition) {
  return definition.indexes != 0 ||
         (definition.flags & (kTableDescDefinedHere | kTableDescShared | kTableDescSharedNoCreate));
}

// The schema-cache entry of the definition's database: the slot of the
// caller's database table that the definition's reference numbers (none
// for a number past the table).
DbCacheEntry* rnBufferDefDatabase(const Activation& activation, const TableEntry& definition) {
  const auto* reference = reinterpret_cast<const DbRefEntry*>(rnInitValRecord(definition.dbRef, sizeof(DbRefEntry)));
  const int number = reference ? reference->id : 0;
  const CallRecord* call = activation.frame ? activation.frame->callRecord : nullptr;
  if (!call || !call->databases || number >= call->databaseCount) return nullptr;
  DbConnEntry* connection = call->databases[number];
  return connection ? connection->main : nullptr;
}

namespace {

// A work-table buffer navigates the records of its table's instance: the
// one an earlier buffer of the same table number made, else a new one.
void attachWorkTable(Activation* activation, BufferSlot* slot, BufferDesc* buffer, const char* name) {
  WorkTableInstance* instance = nullptr;
  for (BufferSlot* earlier = activation->buffers; earlier != slot && !instance; ++earlier) {
    const BufferDesc* other = earlier->buffer ? bfDesc(earlier->buffer) : nullptr;
    if (other && other->workTable && other->table == buffer->table)
      instance = static_cast<WorkTableInstance*>(other->workTable);
  }
  if (!instance) {
    instance = static_cast<WorkTableInstance*>(poolAllocZ(activation->pool, sizeof(WorkTableInstance)));
    instance->name = name;
  }
  rnWorkAttach(buffer, instance);
}

// A database table's buffer is initialised on the table of the definition's
// schema name in its database (the compile numbers its table entries in
// its own order): false after 1494 with the procedure's, table's and
// database's names.
bool initOnNamedTable(BufferDesc* buffer, const TableEntry& definition, DbCacheEntry* database, const char* name) {
  const char* schemaName = rcTextPtr(definition.schemaName ? definition.schemaName : definition.name);
  TableCacheEntry* table = nullptr;
  if (!schemaName || scFindTable(database, schemaName, &table, 0, kFindVisible) != kFindFound || !table) {
    msgn(kMsgTableNotFound, {name, schemaName ? schemaName : "", database->logicalName});
    return false;
  }
  bfInitBuffer(buffer, table->number, nullptr, database->slot);
  return true;
}

// Builds one buffer slot from its definition: a temp-table buffer gets its
// table entry built (or shared) in the temp-table database, a work-table's
// is made from the r-code, a database table's buffer is bound to its table
// by the compiled number and its checksum checked. False after a message.
bool buildBufferSlot(Activation* activation, BufferSlot* slot, const TableEntry& definition, const char* name) {
  slot->flags = (definition.flags & kBufferDefOwned) ? kSlotOwned : 0;
  slot->blockId = definition.routineId;
  const char* table = rcTextPtr(definition.name);
  auto* buffer = static_cast<BufferDesc*>(poolAllocZ(activation->pool, sizeof(BufferDesc)));
  if (rnBufferDefIsTempTable(definition)) {
    DbConnEntry* temp = dbTempTablesEntry();
    DbCacheEntry* database = temp ? temp->main : nullptr;
    bfInitBuffer(buffer, 0, nullptr, database ? database->slot : 0);
    if (!database || !scTableBuild(buffer, database, &definition, definition.definitionWord,
                                   static_cast<TempTableDef*>(activation->tempTables), activation->tempTableCount)) {
      msgn(kMsgTempTableEntry, {rcTextPtr(definition.definitionName) ? rcTextPtr(definition.definitionName) : ""});
      return false;
    }
  } else {
    DbCacheEntry* database = rnBufferDefDatabase(*activation, definition);
    if (!database) {
      msgn(kMsgTableNotFound, {name, table ? table : "", ""});
      return false;
    }
    if (definition.flags & kTableDescWorkTable) {
      bfInitBuffer(buffer, definition.tableId, nullptr, database->slot);
      scTableClone(buffer, &definition, nullptr, database, activation->pool);
      attachWorkTable(activation, slot, buffer, table);
    } else if (!initOnNamedTable(buffer, definition, database, name)) {
      return false;
    } else if (rnBindTableBuffer(buffer, &definition, database) != 0) {
      // A stale procedure in compile-on-demand mode skips the rest of the
      // table building; the caller compiles it again.
      slot->buffer = bfRecordBuffer(buffer);
      return false;
    }
  }
  buffer->name = table;
  slot->buffer = bfRecordBuffer(buffer);
  return true;
}

// Builds the buffer table from the header's chain of buffer definitions,
// one per slot: false after a message (a chain that ends early or runs
// outside the segment gives 1494).
bool buildBufferTable(Activation* activation, const ProcedureHeader& header, const char* name) {
  uint16_t handle = header.tableChain;
  int16_t parameters = 0;
  for (int index = 0; index < header.tableCount; ++index) {
    // The variable records' slots have no buffer definition.
    if (rnVarRecordSlot(activation, index)) continue;
    const auto* definition = reinterpret_cast<const TableEntry*>(rnInitValRecord(handle, sizeof(TableEntry)));
    if (!definition) {
      msgn(kMsgTableNotFound, {name, "", ""});
      return false;
    }
    if (definition->sharedVar != 0 || (definition->flags & kBufferDefElsewhere)) {
      notBuiltYet("shared buffers and buffers with field lists");
      return false;
    }
    if (definition->flags & kBufferDefNoBuffer) {
      // Numbered -1, -2, ... in the order of the buffer parameters.
      BufferSlot* slot = &activation->buffers[index];
      slot->flags = kSlotParameter;
      slot->index = static_cast<int16_t>(-++parameters);
      slot->blockId = definition->routineId;
      handle = definition->next;
      continue;
    }
    if (!buildBufferSlot(activation, &activation->buffers[index], *definition, name)) return false;
    handle = definition->next;
  }
  return true;
}

// ---- Scope nodes ------------------------------------------------------------------------

void scopePush(Activation* activation) {
  auto* node = static_cast<ScopeNode*>(poolAllocZ(activation->pool, sizeof(ScopeNode)));
  node->activation = activation;
  node->outer = rnScopeChain;
  rnScopeChain = node;
  activation->scope = node;
}

void scopePop(Activation* activation) {
  if (activation->scope && rnScopeChain == activation->scope) rnScopeChain = activation->scope->outer;
}

// ---- Entry ---------------------------------------------------------------------------------

// Fails the entry after the activation exists: the exit releases it.
void failEntry(ProcFrame* frame, int32_t result) {
  frame->result = result;
  RunFrame::ofBody(frame)->result = result;
  RunFrame::ofBody(frame)->step = rnProcExit;
}

Activation* newActivation(ProcFrame* frame, const ProcedureHeader& header) {
  CallStackEntry* entry = rnCalls.top;
  Pool* pool = entry->pool;
  auto* activation = static_cast<Activation*>(poolAllocZ(pool, sizeof(Activation)));
  activation->pool = pool;
  activation->caller = rnActivationCurrent;
  activation->owner = activation;
  activation->frame = frame;
  activation->callDescription = frame->callDescription;
  activation->callEntry = entry;
  entry->activation = activation;
  activation->name = entry->text;
  activation->headerWord = header.dataBlockSize;
  activation->dbRefCount = header.dbRefCounter;
  if (frame->callRecord) activation->databases = frame->callRecord->databases;
  activation->kindFlags = (frame->flags & kProcPersistent) ? kActPersistent : 0;
  // The buffer table: one slot per buffer and the end entry.
  const int slots = header.tableCount > 0 ? header.tableCount : 0;
  activation->buffers = static_cast<BufferSlot*>(poolAllocZ(pool, sizeof(BufferSlot) * static_cast<size_t>(slots + 1)));
  activation->buffers[slots].end = 1;
  activation->tempTableCount = header.tempTableCount > 0 ? header.tempTableCount : 0;
  activation->tempTables =
      poolAllocZ(pool, sizeof(TempTableDef) * static_cast<size_t>(activation->tempTableCount > 0 ? activation->tempTableCount : 1));
  rnActivationCurrent = activation;
  return activation;
}

// Whether every formal parameter of a persistent procedure is input only;
// an output side gives message 1430 with the parameter's name.
bool persistentParamsAccepted(const ProcedureHeader& header, const char* name) {
  int walked = 0;
  constexpr int kMostFormals = static_cast<int>(kRcSegmentLimit / sizeof(ParamRecord));
  for (uint16_t handle = header.paramChain; handle != 0 && walked < kMostFormals; ++walked) {
    const auto* formal = reinterpret_cast<const ParamRecord*>(rnInitValRecord(handle, sizeof(ParamRecord)));
    if (!formal) return true;  // the binding has checked the chain
    if (formal->mode & kModeOutputSide) {
      const auto* variable = reinterpret_cast<const ParamVarRecord*>(rnInitValRecord(formal->variable, sizeof(ParamVarRecord)));
      const char* parameter = variable ? rcTextPtr(variable->name) : nullptr;
      msgn(kMsgPersistentParamMode, {name, parameter ? parameter : ""});
      return false;
    }
    handle = formal->next;
  }
  return true;
}

// Step 2 of the entry: the kind the caller expects against the header's.
bool kindsMatch(const ProcedureHeader& header, const ParamList& call, const char* name) {
  const uint8_t kind = header.defineFlags & kHeaderKindMask;
  if (kind == call.kind) return true;
  const KindRow* procedure = kindRow(kind);
  const KindRow* wanted = kindRow(call.kind);
  if (procedure && procedure->procedureIsMsg) msgn(procedure->procedureIsMsg, {name});
  msgn(wanted ? wanted->callerWantsMsg : kKinds[0].callerWantsMsg, {name});
  condSetBit10();
  return false;
}

}  // namespace

// ---- Parameter lists ---------------------------------------------------------------------

ParamList* rnParamListPush(int count, uint8_t kind) {
  const size_t size = paramListSize(count);
  auto* list = static_cast<ParamList*>(rnTempAlloc(size));
  std::memset(list, 0, size);
  list->count = static_cast<int16_t>(count);
  list->kind = kind;
  auto* link = static_cast<ParamList**>(rnTempAlloc(sizeof(ParamList*)));
  *link = list;
  return list;
}

ParamList* rnParamListTop() {
  auto* top = static_cast<uint8_t*>(rnTempMark());
  auto* link = reinterpret_cast<ParamList**>(top - sizeof(ParamList*));
  ParamList* list = *link;
  if (!list || reinterpret_cast<uint8_t*>(list) >= reinterpret_cast<uint8_t*>(link)) return nullptr;
  // The entries the count names must fit between the list and its cell.
  if (list->count < 0 || reinterpret_cast<uint8_t*>(list) + paramListSize(list->count) > reinterpret_cast<uint8_t*>(link))
    return nullptr;
  return list;
}

// ---- Routine tables ------------------------------------------------------------------------

void rnRoutineTableBuild(RoutineTable* table, RoutineEntry* entries, int count, int indexAbove, Pool* pool) {
  *table = RoutineTable{};
  table->entries = entries;
  table->count = static_cast<int16_t>(count);
  if (count <= indexAbove) return;
  table->bucketCount = static_cast<int16_t>(count / 2);
  table->bucketHeads = static_cast<int16_t*>(poolAllocZ(pool, sizeof(int16_t) * static_cast<size_t>(table->bucketCount)));
  table->chainNext = static_cast<int16_t*>(poolAllocZ(pool, sizeof(int16_t) * static_cast<size_t>(count)));
  for (int i = 0; i < table->bucketCount; ++i) table->bucketHeads[i] = -1;
  for (int i = count - 1; i >= 0; --i) {
    const int bucket = static_cast<int>(routineNameHash(entries[i].name) % static_cast<uint32_t>(table->bucketCount));
    table->chainNext[i] = table->bucketHeads[bucket];
    table->bucketHeads[bucket] = static_cast<int16_t>(i);
  }
}

const RoutineEntry* rnRoutineFind(const RoutineTable* table, const char* name, bool fromOwner) {
  auto matches = [&](const RoutineEntry& entry) {
    return entry.name && strcasecmp(entry.name, name) == 0 && (fromOwner || !entry.isPrivate);
  };
  if (table->bucketCount == 0) {
    for (int i = 0; i < table->count; ++i)
      if (matches(table->entries[i])) return &table->entries[i];
    return nullptr;
  }
  const int bucket = static_cast<int>(routineNameHash(name) % static_cast<uint32_t>(table->bucketCount));
  for (int i = table->bucketHeads[bucket]; i >= 0; i = table->chainNext[i])
    if (matches(table->entries[i])) return &table->entries[i];
  return nullptr;
}

// ---- The procedure frame ---------------------------------------------------------------------

ProcFrame* rnProcFramePush(uint8_t flags) {
  auto* proc = static_cast<ProcDesc*>(rcContext.procedure);
  if (!proc) return nullptr;
  rcProcBindInitVal(proc);
  if (initValLength() < sizeof(ProcedureHeader)) {
    rcProcUnpinInitVal(proc);
    return nullptr;
  }
  auto* frame = static_cast<ProcFrame*>(rnFrameAlloc(kProcFrameSize));
  frame->procedure = proc;
  RunFrame* run = RunFrame::ofBody(frame);
  run->kind = kFrameKindEsqlCall;
  run->step = rnProcEnter;
  run->flags |= kFrameTakesResult;
  frame->flags = flags;
  frame->header = reinterpret_cast<const ProcedureHeader*>(rcContext.initValBase);
  return frame;
}

// ---- Entry ---------------------------------------------------------------------------------

void rnProcEnter() {
  ProcFrame* frame = procFrameOf(rnFrames.current);
  const ProcedureHeader& header = *frame->header;
  const char* name = rnCalls.top ? rnCalls.top->text : "";
  // A condition raised before the call ends it before anything is built.
  if ((rnConditionCurrent && rnConditionCurrent->code != 0) || (ConditionWord.load() & kCondPending)) {
    rtSession->sessionError = kSessionErrorFailed;
    rnProcAbort(frame);
    return;
  }
  frame->callDescription = rnParamListTop();
  if (!frame->callDescription) {
    msgn(kMsgParameterBinding, {name});
    rnProcAbort(frame);
    return;
  }
  if (!kindsMatch(header, *frame->callDescription, name)) {
    rnProcAbort(frame);
    return;
  }
  frame->tstkMark = rnTempMark();
  rtSession->sessionError = kSessionRunning;
  Activation* activation = newActivation(frame, header);
  activation->transactionContext = 0;
  scopePush(activation);
  // Nothing in this system creates a transaction context, so a procedure
  // that asks to own one finds none and cannot run.
  if (header.defineFlags & kHeaderTransactionContext) {
    msgn(kMsgTransactionContext, {name});
    failEntry(frame, kStatusError);
    return;
  }
  if (const char* builder = undeclaredBuilder(header)) {
    notBuiltYet(builder);
    failEntry(frame, kStatusError);
    return;
  }
  if (rnVarRecordsBuild(activation, header) != 0) {
    failEntry(frame, kStatusError);
    return;
  }
  if (!buildBufferTable(activation, header, name)) {
    failEntry(frame, kStatusError);
    return;
  }
  if (frame->callDescription->flags & kParamsBindAtEntry) {
    notBuiltYet("binding parameters before the main block");
    failEntry(frame, kStatusError);
    return;
  }
  if (rnBindParameters(activation, header.paramChain, frame->callDescription) != 0) {
    failEntry(frame, kStatusError);
    return;
  }
  if (rnBuildResultLists(activation, header, name) != 0) {
    failEntry(frame, kStatusError);
    return;
  }
  // A procedure to be compiled again maps nothing of the schema it was
  // compiled against.
  if (rtSession->sessionError != kSessionErrorRecompile &&
      (rnMapIndexes(activation, header, name) != 0 || rnBuildQueryTable(activation, header, name) != 0)) {
    failEntry(frame, kStatusError);
    return;
  }
  if (ConditionWord.load() != 0 || condPoll() != 0) {
    rtSession->sessionError = kSessionConditionAtEntry;
    failEntry(frame, rnCheckConditions());
    return;
  }
  // A persistent procedure returns nothing to its caller when it ends.
  if ((frame->flags & kProcPersistent) && !persistentParamsAccepted(header, name)) {
    failEntry(frame, kStatusError);
    return;
  }
  frame->flags |= kProcEntered;
  RunFrame::ofBody(frame)->step = rnProcExit;
  const uint8_t blockFlags = static_cast<uint8_t>(kBlockFrameProcedureMain |
                                                   ((frame->flags & kProcPersistent) ? kBlockFramePersistentMain : 0));
  BlockFrame* block = rnBlockFramePush(header.mainBlock, blockFlags);
  if (!block) {
    // A main block outside the procedure's segments.
    frame->flags &= static_cast<uint8_t>(~kProcEntered);
    msgn(kMsgTableNotFound, {name, "", ""});
    failEntry(frame, kStatusError);
    return;
  }
  activation->mainBlock = block->block;
}

void rnProcAbort(ProcFrame* frame) {
  frame->result = kStatusError;
  rcProcUnpinInitVal(frame->procedure);
  popCallEntry();
  RunFrame* run = RunFrame::ofBody(frame);
  if (rnFrames.current == run) rnFramePop(kStatusError);
}

// ---- Exit -------------------------------------------------------------------------------------

int rnProcReleaseBuffers(Activation* activation) {
  int result = 0;
  for (BufferSlot* slot = activation->buffers; slot && !slot->end; ++slot)
    if (slot->buffer && !(slot->flags & (kSlotParameter | kSlotVariables)) && bfRelease(bfDesc(slot->buffer)) != 0)
      result = kStatusError;
  return result;
}

void rnProcUnlinkBuffers(Activation* activation, bool) {
  // No buffer joins a shared table instance yet: the buffers only forget
  // their table entries, which the tables' release gives back.
  for (BufferSlot* slot = activation->buffers; slot && !slot->end; ++slot) {
    if (!slot->buffer || (slot->flags & kSlotVariables)) continue;
    BufferDesc* buffer = bfDesc(slot->buffer);
    // A work table's records live as long as the procedure that made them.
    if (auto* instance = static_cast<WorkTableInstance*>(buffer->workTable); instance && instance->first)
      rnWorkDropAll(instance);
    // The before-image file's entries about the buffer outlive it.
    lbiForget(buffer);
    buffer->tableEntry = nullptr;
  }
}

void rnProcReleaseTables(Activation* activation, bool) {
  auto* definitions = static_cast<TempTableDef*>(activation->tempTables);
  for (int i = 0; definitions && i < activation->tempTableCount; ++i)
    if (definitions[i].entry) scTableRelease(definitions[i].entry, &definitions[i]);
}

int rnProcRelease(Activation* activation, bool final) {
  // The queries let their buffers go before the buffers are released.
  rnReleaseQueries(activation);
  const int result = rnProcReleaseBuffers(activation);
  rnProcUnlinkBuffers(activation, final);
  rnProcReleaseTables(activation, final);
  if (activation->callEntry) activation->callEntry->activation = nullptr;
  return result;
}

Activation* rnProcDetachPersistent(Activation* activation) {
  activation->kindFlags |= kActDetached;
  if (CallStackEntry* entry = activation->callEntry) {
    const size_t size = offsetof(CallStackEntry, text) + std::strlen(entry->text) + 1;
    auto* copy = static_cast<CallStackEntry*>(poolAllocZ(activation->pool, size));
    std::memcpy(copy, entry, size);
    copy->previous = nullptr;
    copy->poolNode = nullptr;
    entry->activation = nullptr;
    entry->poolNode = nullptr;  // the pool stays with the instance
    activation->callEntry = copy;
    activation->name = copy->text;
  }
  if (activation->scope) {
    ScopeNode* global = rnScopeChain;
    while (global && global->outer) global = global->outer;
    activation->scope->outer = global;
  }
  Activation* caller = activation->caller;
  activation->caller = nullptr;
  return caller;
}

// The failure or stop a main block handed to the caller's condition
// record is the status from here on.
int32_t rnProcStatus(const RunFrame* run) {
  if (run->result != 0) return run->result;
  ConditionRecord* record = rnConditionCurrent;
  if (!record) return 0;
  int32_t status = 0;
  if (record->status == kCondStop || record->errorMark == kCondStop) status = kStatusStop;
  else if ((record->status != 0 && record->status != kCondLeave) || record->errorMark != 0) status = kStatusError;
  record->status = 0;
  record->errorMark = 0;
  return status;
}

void rnProcExit() {
  RunFrame* run = rnFrames.current;
  ProcFrame* frame = procFrameOf(run);
  Activation* activation = rnActivationCurrent;
  int32_t status = rnProcStatus(run);
  const bool errorMark = ConditionWord.load() & kCondErrorMark;
  // The procedure's temporaries go; the OUTPUT values are fetched above
  // the call description, only when the procedure ended well.
  if (frame->tstkMark) rnTempRelease(frame->tstkMark);
  frame->tstkMark = nullptr;
  // The caller's buffers go back to their own names and leave the callee's
  // buffer table before anything of the callee is released.
  if (activation && activation->frame == frame && frame->callDescription)
    rnBufferParamsRestore(activation, frame->callDescription);
  if (!(frame->flags & kProcNoOutput) && activation && activation->frame == frame && status == 0 && !errorMark &&
      (frame->callDescription->flags & kParamsHaveOutput) && rnCollectOutput(activation, frame->callDescription) != 0)
    status = kStatusError;
  if (activation && activation->frame == frame) {
    rnDisabledTriggersRestore(activation);
    const bool ended = status == 0 && !errorMark;
    if ((activation->kindFlags & kActPersistent) && ended) {
      scopePop(activation);
      rnActivationCurrent = rnProcDetachPersistent(activation);
    } else if (inRequest() && ended) {
      // The request keeps the activation and its scope node: it goes on
      // reading the procedure's queries and releases both when its cursor
      // closes.
      rnEsqlRequest->sharedBuffers = activation->scope ? activation->scope->sharedBuffers : nullptr;
      rnEsqlRequest->scope = activation->scope;
      rnEsqlRequest->dbRefCount = activation->dbRefCount;
      rnEsqlRequest->activation = activation;
      // The open cursor reads the procedure's NO-UNDO variables on.
      if (rnEsqlRequest->cursorOpen) rnEsqlRequest->cursorNoUndoRecord = activation->noUndoVariables;
      rnVarRecordsRelease(activation, rnEsqlRequest->cursorOpen);
    } else {
      scopePop(activation);
      if (activation->useCount > 0) {
        rnActivationCurrent = rnProcDetachPersistent(activation);
      } else {
        rnVarRecordsRelease(activation, false);
        if (rnProcRelease(activation, true) != 0) status = kStatusError;
        rnActivationCurrent = activation->caller;
      }
    }
  }
  // A pending condition is handled here; it gives the status of a
  // procedure that ended well, never turns a failed one into success.
  if (ConditionWord.load() != 0 || condPoll() != 0) {
    const int32_t conditions = rnCheckConditions();
    if (status == 0) status = conditions;
  }
  if (status != 0 && rtSession->sessionError >= 0) rtSession->sessionError = kSessionErrorFailed;
  rnSqlModeClear();
  frame->result = status;
  rcProcUnpinInitVal(frame->procedure);
  popCallEntry();
  rnFramePop(status);
}
