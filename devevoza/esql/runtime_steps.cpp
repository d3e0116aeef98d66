// The statement procedures' steps over the procedure runtime: segments,
// databases, the run by name in its frames, and a cursor's activation.
// The compile of an item stays with the compiler's side of the table.
#include "devevoza/esql/runtime_steps.h"

#include <cstddef>
#include <cstring>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/activation.h"
#include "devevoza/runtime/frame_stack.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/proc_context.h"
#include "devevoza/runtime/query_state.h"
#include "devevoza/runtime/rcode_context.h"
#include "devevoza/runtime/sql_cursor.h"
#include "devevoza/runtime/value_list.h"
#include "devevoza/session/conn_manager.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/process_hooks.h"
#include "devevoza/support/runtime_context.h"

namespace {

// The databases a run bound: one run at a time, as the layer is not
// re-entrant.
struct RunDatabases {
  DbConnEntry** table = nullptr;
  int count = 0;
};
RunDatabases g_runDatabases;

int bindSegments(ProcDesc* proc) { return rcProcBindSegments(proc, nullptr, 0); }

int bindForRun(ProcDesc* proc) {
  g_runDatabases = {};
  rcProcBindInitVal(proc);
  const auto* header = reinterpret_cast<const ProcedureHeader*>(rcContext.initValBase);
  if (!header) return 0;
  // The binding reads the records of the initial values as the current
  // procedure's, and the run makes it current right after.
  void* const previous = rcContext.procedure;
  rcContext.procedure = proc;
  const int result = rnBindProcDatabases(header, &g_runDatabases.table, proc->name);
  rcContext.procedure = previous;
  if (result != 0) {
    rcProcUnpinInitVal(proc);
    return result;
  }
  g_runDatabases.count = header->dbRefCounter;
  return 0;
}

void unbindAfterRun(ProcDesc* proc) {
  rnUnbindProcDatabases(g_runDatabases.count, &g_runDatabases.table);
  g_runDatabases = {};
  rcProcUnpinInitVal(proc);
}

// While a DECLARE runs, the runtime sees the cursor as the running request
// and hands the procedure's activation over to it at exit.
class DeclaringRun {
 public:
  explicit DeclaringRun(EsqlCursor* cursor) : cursor_(cursor) {
    if (!cursor_ || !rtContext) return;
    cursor_->view.pool = &cursor_->pool;
    savedRequest_ = rnEsqlRequest;
    savedModeCell_ = rtContext->sessionMode;
    mode_ = static_cast<uint8_t>((savedModeCell_ ? *savedModeCell_ : 0) | kSessionModeRequest);
    rtContext->sessionMode = &mode_;
    rnEsqlRequest = &cursor_->view;
    active_ = true;
  }
  ~DeclaringRun() {
    if (!active_) return;
    rnEsqlRequest = savedRequest_;
    rtContext->sessionMode = savedModeCell_;
  }
  DeclaringRun(const DeclaringRun&) = delete;
  DeclaringRun& operator=(const DeclaringRun&) = delete;

 private:
  EsqlCursor* cursor_;
  EsqlRequestView* savedRequest_ = nullptr;
  uint8_t* savedModeCell_ = nullptr;
  uint8_t mode_ = 0;
  bool active_ = false;
};

int runProcedure(ProcDesc* proc, EsqlCursor* declaring) {
  auto* previous = static_cast<ProcDesc*>(rcContext.procedure);
  DeclaringRun request(declaring);
  rcSegTableLoad(proc, 0);
  RunFrame* boundary = RunFrame::ofBody(rnFrameAlloc(kRunBoundaryFrameSize));
  boundary->flags |= kFrameTakesResult | kFrameBoundary;
  int32_t result = -1111;
  CallRecord record{proc->name, 0, g_runDatabases.table, g_runDatabases.count};
  if (ProcFrame* frame = rnProcFramePush(0)) {
    frame->callRecord = &record;
    rnProcPush(proc->name, nullptr, declaring ? &declaring->pool : nullptr);
    rnRunUntilReturn();
    result = boundary->result;
    boundary->result = 0;
  }
  rnFramePop(0);
  rcProcReleaseSegments(proc);
  if (previous && previous != proc) rcSegTableLoad(previous, kLoadNoUse);
  return result;
}

// The activation and scope chain of the running procedure, saved while a
// dependent item runs in the cursor's.
struct SavedContext {
  Activation* activation = nullptr;
  ScopeNode* scope = nullptr;
};
SavedContext g_savedContext;

void switchToCursor(EsqlCursor* cursor, bool enter) {
  if (enter) {
    g_savedContext = {rnActivationCurrent, rnScopeChain};
    if (cursor->view.activation) rnActivationCurrent = cursor->view.activation;
    if (cursor->view.scope) rnScopeChain = cursor->view.scope;
    return;
  }
  rnActivationCurrent = g_savedContext.activation;
  rnScopeChain = g_savedContext.scope;
  g_savedContext = {};
}

// The bound query's select list, read and checked against its own size.
int boundSelect(const EsqlBoundCursor* bound, SqlSelectShape* shape) {
  const auto* record = static_cast<const uint8_t*>(bound->selectList);
  int16_t size = 0;
  if (record) std::memcpy(&size, record + offsetof(SelectDescriptor, size), sizeof size);
  return rnSqlSelectRead(record, size > 0 ? static_cast<size_t>(size) : 0, shape);
}

int closeBoundCursor(EsqlBoundCursor* bound, const char* fullName) {
  // The rows a DISTINCT cursor has seen are forgotten with it, so that it
  // gives them all again when it opens once more.
  SqlSelectShape shape;
  if (bound->selectList && boundSelect(bound, &shape) == 0 && shape.distinctId != 0)
    valListFreeById(shape.distinctId);
  return rnSqlCursorClose(fullName, static_cast<QueryState*>(bound->query), nullptr);
}

// Releases what the DECLARE's run handed over: buffers, shared-buffer
// links, temp-tables and database uses; the caller's activation and scope
// become current again.
void releaseCursorActivation(EsqlCursor* cursor) {
  Activation* activation = cursor->view.activation;
  if (!activation) return;
  rnProcReleaseBuffers(activation);
  rnProcUnlinkBuffers(activation, true);
  rnProcReleaseTables(activation, true);
  for (int i = 1; activation->databases && i < cursor->view.dbRefCount; ++i)
    if (activation->databases[i]) dbUseCountOp(kUseOpRelease, activation->databases[i]);
  if (rnScopeChain == cursor->view.scope && cursor->view.scope) rnScopeChain = cursor->view.scope->outer;
  if (rnActivationCurrent == activation) rnActivationCurrent = activation->caller;
  cursor->view = EsqlRequestView{};
}

int compileNotBuilt(EsqlRequest*, ProcDesc*) {
  msgt("%BFatal: compiling a statement procedure is not built yet.", {});
  rtUnwind(2);
}

// The bound query's next row, read in the cursor's activation: its
// select-list values handed over as cells on the temporary stack.
int fetchBoundRow(EsqlBoundCursor* bound, EsqlCursor* cursor, ValueCell** values, int count, int direction) {
  auto* query = static_cast<QueryState*>(bound->query);
  if (!query) return kSqlFetchFailed;
  SqlSelectShape shape;
  if (boundSelect(bound, &shape) != 0) {
    // A damaged select list ends the cursor: its query reads no further.
    rnSqlQueryClose(query);
    return kSqlFetchFailed;
  }
  switchToCursor(cursor, true);
  ValueCell** row = nullptr;
  const int result = rnSqlFetchRow(query, &row, direction, nullptr, shape);
  switchToCursor(cursor, false);
  for (int i = 0; result == 0 && i < count && row[i]; ++i) values[i] = row[i];
  return result;
}

constexpr EsqlProcSteps kRuntimeSteps{compileNotBuilt,  bindSegments,    bindForRun,
                                      runProcedure,     unbindAfterRun,  switchToCursor,
                                      closeBoundCursor, releaseCursorActivation, fetchBoundRow};

}  // namespace

const EsqlProcSteps& esqlRuntimeSteps() { return kRuntimeSteps; }
