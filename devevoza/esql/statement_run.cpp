// Statement procedures: run modes, find-or-compile, item runs, cursor close
// and the undo of everything.
#include <cstring>
#include <vector>

#include "devevoza/esql/host_binding.h"
#include "devevoza/esql/session_entry.h"
#include "devevoza/esql/sqlcode.h"
#include "devevoza/esql/statement_procs.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_services.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/checksum.h"
#include "devevoza/support/number_text.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/temp_stack.h"

namespace {

constexpr int kCompileFailed = -202;
// These two are bits of esqlModeWord, the process-wide word, and not of the mode argument the run
// functions pass along, whose bits are the kRun names. The undo bit stays set until
// esqlUndoEverything clears it.
constexpr uint32_t kModeMayCompile = 0x1;
constexpr uint32_t kModeUndoAll = 0x10000;

// Does not return, which is why the placeholder steps below that should yield an int have no
// return statement.
[[noreturn]] void stepNotBuilt(const char* step) {
  msgt("%BFatal: %s is not built yet.", {step});
  rtUnwind(2);
}

int notBuiltCompile(EsqlRequest*, ProcDesc*) { stepNotBuilt("compiling a statement procedure"); }
int notBuiltSegments(ProcDesc*) { stepNotBuilt("binding a statement procedure's segments"); }
int notBuiltBind(ProcDesc*) { stepNotBuilt("binding a statement procedure for its run"); }
int notBuiltRun(ProcDesc*, EsqlCursor*) { stepNotBuilt("running a statement procedure"); }
void notBuiltUnbind(ProcDesc*) { stepNotBuilt("releasing a statement procedure's run"); }
void notBuiltSwitch(EsqlCursor*, bool) { stepNotBuilt("switching to a cursor's activation"); }
int notBuiltClose(EsqlBoundCursor*, const char*) { stepNotBuilt("closing a bound cursor"); }
void notBuiltRelease(EsqlCursor*) { stepNotBuilt("releasing a cursor's activation"); }
int notBuiltFetch(EsqlBoundCursor*, EsqlCursor*, ValueCell**, int, int) { stepNotBuilt("fetching a bound row"); }

// The entries are positional, so their order has to follow the fields of EsqlProcSteps. With this
// table installed from the start, a step can be called through esqlProcSteps without testing the
// pointer first.
constexpr EsqlProcSteps kNotBuiltSteps{notBuiltCompile, notBuiltSegments, notBuiltBind,
                                        notBuiltRun,     notBuiltUnbind,   notBuiltSwitch,
                                        notBuiltClose,   notBuiltRelease,  notBuiltFetch};

void setStateText(const char* state, int mode) { sqlSetState(sqlStateToCode(state), mode); }

// The count never goes below zero, so an extra call does no harm. The stamp set at zero matters to
// findOrCompile, which ignores a cached descriptor whose cr_lastuse is 0.
void dropUse(ProcDesc* proc) {
  if (proc->cr_use_count > 0) --proc->cr_use_count;
  if (proc->cr_use_count == 0) proc->cr_lastuse = rcProcStamp();
}

// Compiles the current item into a new descriptor registered under the
// key; null when the compile or the segment binding failed.
ProcDesc* compileInto(EsqlRequest* request, const char* key) {
  ProcDesc* proc = rcProcNew();
  // The descriptor counts as used while the compile runs; dropUse below gives that use back, and
  // the failure paths set the count to 0 before unloading.
  ++proc->cr_use_count;
  int result = kCompileFailed;
  try {
    result = esqlProcSteps->compileItem(request, proc);
  } catch (const RuntimeUnwind&) {
    // A fatal end of the compile must not leave the descriptor behind.
    proc->cr_use_count = 0;
    rcProcUnload(&proc);
    throw;
  }
  dropUse(proc);
  // A name the compile step set itself is kept; the key serves only when there is none.
  if (!proc->name) crEntrySetNames(proc, key, key);
  // A compile forced over a cached key replaces the cached procedure, so
  // that no later lookup finds the old one.
  if (ProcDesc* old = rcProcLookup(key); old && old != proc) {
    old->cr_use_count = 0;
    rcProcUnload(&old);
  }
  rcProcRegister(proc);
  // Segments are bound only after a good compile, since the test stops at the first true part. The
  // old procedure under this key was unloaded above, so a failed forced compile does not fall back
  // to it.
  if (result == kCompileFailed || result < 0 || esqlProcSteps->bindSegments(proc) == 1) {
    proc->compileStatus = kCompileStatusInterrupted;
    proc->cr_use_count = 0;
    rcProcUnload(&proc);
    return nullptr;
  }
  proc->cr_save |= kSaveCompiled;
  proc->compileStatus = static_cast<int16_t>(result);
  return proc;
}

// Without a compile flag this is a pure cache lookup and null means not cached. With
// kRunCompileMissing the cache is tried first, with kRunCompileAlways it is skipped. Either way
// the session-wide permission bit must also be set, or the message is given and null returned.
ProcDesc* findOrCompile(EsqlRequest* request, const char* key, int mode) {
  if (!(mode & kRunCompileAlways)) {
    ProcDesc* proc = rcProcLookup(key);
    if (proc && proc->cr_lastuse != 0) {
      proc->cr_lastuse = rcProcStamp();
      return proc;
    }
  }
  if (!(mode & (kRunCompileMissing | kRunCompileAlways))) return nullptr;
  if (!(esqlModeWord.load() & kModeMayCompile)) {
    msgn(kMsgEsqlCompileNotAllowed);
    return nullptr;
  }
  return compileInto(request, key);
}

bool dependentKind(int kind) {
  return kind == kEsqlKindPosDelete || kind == kEsqlKindFetch || kind == kEsqlKindPosUpdate;
}

// The steps every entry run takes first: a pending shutdown ends the
// session; the condition record is reset.
void beforeRun() {
  // A missing session counts as one without open cursors, so the reset then gets 1.
  rnAbortIfShutdown();
  EsqlSession* session = esqlSession();
  rnResetConditions(session && session->openCursors > 0 ? 2 : 1);
}

// What a run of the current item leaves: the has-run mark, the open cursor
// count of a DECLARE, end of rows as 100.
int afterRun(EsqlRequest* request, int mode, int result) {
  EsqlStmtItem* item = request->current;
  if (result == 0 && (mode & kRunExecute)) {
    item->runFlags |= kEsqlItemHasRun;
    if (item->kind == kEsqlKindDeclare) ++esqlSession()->openCursors;
  }
  // Tested whatever the result is: esqlRunItem returns -1 as soon as the error word is set, so
  // without this branch the normal end of rows would reach the caller as a failure.
  if (esqlErrorWord == kEsqlErrorEndOfRows) {
    setStateText("02000", kSqlStateKeepFailure);
    return kEsqlErrorEndOfRows;
  }
  return result == 0 ? 0 : -1;
}

}  // namespace

const EsqlProcSteps* esqlProcSteps = &kNotBuiltSteps;

int esqlRunByName(EsqlRequest* request, const char* name, int mode) {
  char key[kEsqlProcNameSize];
  esqlProcCacheKey(name, key);
  ProcDesc* proc = findOrCompile(request, key, mode);
  if (!proc) return -1;
  // A forced compile has just produced this descriptor, so the schema check and its single retry
  // apply only to procedures that may have come from the cache.
  if (!(mode & kRunCompileAlways)) {
    int bound = esqlProcSteps->bindForRun(proc);
    // A procedure that no longer matches the schema is found or compiled
    // again once; a second refusal fails the run rather than loop.
    if (bound == kBindConnectFirst) {
      proc = findOrCompile(request, key, mode);
      bound = proc ? esqlProcSteps->bindForRun(proc) : -1;
    }
    if (bound != 0) return -1;
  }
  // The count is raised only from 0, so repeated runs do not pile up uses. With the flag it goes
  // 0, 1, then 2 during the run and back to 1; without it, it goes 0, 1, 0 and dropUse stamps it.
  if ((mode & kRunKeepLoaded) && proc->cr_use_count == 0) proc->cr_use_count = 1;
  if (!(mode & kRunExecute)) return 0;
  EsqlStmtItem* item = request->current;
  // Only a DECLARE hands its cursor to the run; for other kinds the step gets null.
  EsqlCursor* declaring = item && item->kind == kEsqlKindDeclare ? request->cursor : nullptr;
  // The run's use and bindings are given back on every way out, also when
  // a fatal error unwinds the run, so that a later release can unload it.
  struct RunUse {
    ProcDesc* proc;
    explicit RunUse(ProcDesc* p) : proc(p) { ++proc->cr_use_count; }
    ~RunUse() {
      esqlProcSteps->unbindAfterRun(proc);
      dropUse(proc);
    }
    RunUse(const RunUse&) = delete;
    RunUse& operator=(const RunUse&) = delete;
  } use(proc);
  return esqlProcSteps->runProcedure(proc, declaring);
}

int esqlRunItem(EsqlRequest* request, int mode) {
  EsqlStmtItem* item = request->current;
  if (!item) return -1;
  // The DECLARE mark, the cursor's context and the temporary stack are put
  // back on every way out, a fatal unwind of the run included.
  struct RunScope {
    EsqlCursor* switched;
    bool declare;
    void* mark;
    // The two branches exclude each other because dependentKind does not accept a DECLARE, so at
    // most one of the two changes has to be reversed.
    ~RunScope() {
      if (declare) esqlModeWord &= ~kEsqlModeDeclaring;
      else if (switched) esqlProcSteps->switchToCursor(switched, false);
      tstkRelease(mark);
    }
  } scope{dependentKind(item->kind) ? request->cursor : nullptr, item->kind == kEsqlKindDeclare, tstkAlloc(0)};
  // Both changes are made only after the scope object exists, so its destructor covers them even
  // when a later step unwinds.
  if (scope.declare) esqlModeWord |= kEsqlModeDeclaring;
  else if (scope.switched) esqlProcSteps->switchToCursor(scope.switched, true);

  int result = -1;
  ParamList* block = nullptr;
  // The procedure name is built on the first run and kept in the item; later runs find procName
  // filled and skip that step.
  if (esqlBuildParamBlock(request, &block) == 0 &&
      (item->procName[0] || esqlProcName(request, item, item->procName) == 0)) {
    const int run = esqlRunByName(request, item->procName, mode);
    // The undo is checked before success, so a run that returned 0 still fails when an undo is
    // pending. The error word and state are set after esqlUndoEverything because closing cursors
    // there resets the word to 0.
    if (esqlErrorWord == kEsqlErrorMustUndo || (esqlModeWord.load() & kModeUndoAll)) {
      esqlUndoEverything();
      esqlErrorWord = kEsqlErrorUndone;
      setStateText("40000", kSqlStateKeepFailure);
    } else if (run == 0 && esqlErrorWord == 0) {
      // Outputs are copied only after a real execution; a compile-only mode leaves them untouched
      // and returns 0.
      result = (mode & kRunExecute) ? esqlCopyOutputs(request, block) : 0;
    }
  }
  return result;
}

int esqlRunStmt(EsqlRequest* request) {
  beforeRun();
  int result = esqlRunItem(request, kRunModeFetch);
  // One retry at most. The error word must be cleared first, since esqlRunItem reports success
  // only while it is 0, and a stale recompile code would fail the second run too.
  if (result != 0 && esqlErrorWord == kEsqlErrorRecompile && (esqlModeWord.load() & kModeMayCompile)) {
    request->current->runFlags &= ~kEsqlItemHasRun;
    esqlErrorWord = 0;
    result = esqlRunItem(request, kRunModeRetry);
  }
  return afterRun(request, kRunModeFetch, result);
}

int esqlPrepareCompile(EsqlRequest* request) {
  beforeRun();
  return afterRun(request, kRunModePrepare, esqlRunItem(request, kRunModePrepare));
}

int esqlOpenRun(EsqlRequest* request) {
  beforeRun();
  return afterRun(request, kRunModeOpen, esqlRunItem(request, kRunModeOpen));
}

int esqlCloseCursorState(EsqlRequest* request) {
  esqlCurrentRequest = request;
  esqlErrorWord = 0;
  esqlSetSqlcode(0);
  setStateText("00000", kSqlStateKeepFailure);
  EsqlCursor* cursor = request->cursor;
  // Closing a cursor that is not open succeeds, after the codes above have been reset.
  if (!cursor || !(cursor->flags & kEsqlCursorOpen)) return 0;
  int result = 0;
  EsqlStmtItem* declare = esqlDeclareItem(request);
  if (declare) {
    // The checksum of the DECLARE's procedure name ties a CLOSE item to its DECLARE. A matching
    // item is reused, so closing and reopening the same cursor does not add another one each time.
    const uint16_t crc = utCrc16(0, declare->procName, static_cast<int>(std::strlen(declare->procName)));
    EsqlStmtItem* close = nullptr;
    for (EsqlStmtItem* item = request->items; item && !close; item = item->next)
      if (item->kind == kEsqlKindClose && item->crc == crc) close = item;
    if (!close) {
      close = esqlNewItem(request, kEsqlKindClose);
      close->crc = crc;
      esqlProcVariant(declare->procName, 'x', close->procName);
    }
    EsqlBoundCursor* bound = declare->boundCursor;
    if (bound && bound->active) {
      // When the close step fails, the bound cursor stays active and the open count stands, but
      // the cleanup below still runs and the failure is returned at the end.
      if (esqlProcSteps->closeBoundCursor(bound, cursor->fullName) >= 0) {
        bound->active = false;
        if (EsqlSession* session = esqlSession(); session && session->openCursors > 0) --session->openCursors;
      } else {
        result = -1;
        esqlSetSqlcode(-1);
        setStateText("50000", kSqlStateKeepFailure);
      }
    }
  }
  if (esqlModeWord.load() & kEsqlModeHostBinding) {
    esqlProcSteps->releaseCursorActivation(cursor);
    cursor->resultList = nullptr;
    cursor->dataBlock = nullptr;
    cursor->view.activation = nullptr;
    poolReset(&cursor->pool);
  }
  cursor->flags &= ~(kEsqlCursorOpen | kEsqlCursorPositioned);
  return result;
}

int esqlFetchBoundRow(EsqlBoundCursor* bound, EsqlCursor* cursor, Sqlda* output, int orientation) {
  void* mark = tstkAlloc(0);
  const int count = output ? output->used : 0;
  // At least one slot is allocated, so the step gets a usable array even when there is no output
  // area and count is 0.
  std::vector<ValueCell*> values(static_cast<size_t>(count > 0 ? count : 1), nullptr);
  // The query runtime numbers its directions as the orientations (next: 1).
  if (!esqlProcSteps->fetchRow) stepNotBuilt("fetching a bound row");
  const int fetched = esqlProcSteps->fetchRow(bound, cursor, values.data(), count, orientation);
  int result = 0;
  // A pending undo outranks whatever the fetch returned, end of rows included.
  if (esqlModeWord.load() & kModeUndoAll) {
    esqlUndoEverything();
    esqlErrorWord = kEsqlErrorUndone;
    setStateText("40000", kSqlStateKeepFailure);
    result = -1;
  } else if (fetched == kEsqlErrorEndOfRows) {
    // The result stays 0 here, so a caller tells end of rows from a fetched row by esqlErrorWord.
    esqlErrorWord = kEsqlErrorEndOfRows;
    setStateText("02000", kSqlStateKeepFailure);
  } else if (fetched != 0) {
    esqlErrorWord = -1;
    setStateText("50000", kSqlStateKeepFailure);
    result = -1;
  } else {
    // Stops at the first missing cell or failed conversion; entries before it have already been
    // written to the output.
    for (int i = 0; i < count && result == 0; ++i)
      if (!values[static_cast<size_t>(i)] || esqlValueToEntry(values[static_cast<size_t>(i)], sqldaEntry(output, i)) != 0)
        result = -1;
  }
  tstkRelease(mark);
  return result;
}

int esqlUndoEverything() {
  // Cleared first, so that the undo is not requested again by the next run that tests the bit.
  esqlModeWord &= ~kModeUndoAll;
  EsqlSession* session = esqlSession();
  if (!session) return 0;
  for (EsqlRequest* request = session->requests; request;) {
    // The successor is read before anything is released for this request.
    EsqlRequest* next = request->next;
    if (request->cursor && (request->cursor->flags & kEsqlCursorOpen) && !esqlKindPositioned(request->kind)) {
      esqlCloseCursorState(request);
      esqlReleaseItems(request, true, true);
    }
    request = next;
  }
  // The rejection needs the level of the transaction being undone, so it comes before the new
  // level is pushed and stored.
  bfrej(1, session->transactionLevel);
  dbDisconnectAll(0);
  session->transactionLevel = tmPushLevel(true);
  // Set last because each esqlCloseCursorState above put SQLCODE back to 0 and the state to 00000.
  esqlSetSqlcode(kEsqlErrorUndone);
  setStateText("40000", kSqlStateForce);
  return 0;
}
