// The statement executor: the statement-chain frame's next-step routine,
// the plain loop for simple chains, the statement end and the handlers of
// IF, DO, CASE and RETURN.
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/function_calls.h"
#include "devevoza/runtime/run_statement.h"

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/exec_buffer.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/query_state.h"
#include "devevoza/runtime/rcode_context.h"
#include "devevoza/runtime/sql_cursor.h"
#include "devevoza/runtime/sql_statements.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/msg_groups.h"
#include "devevoza/session/session_services.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/runtime_context.h"

// clang-format off
const uint8_t kStatementFlags[kStatementCodeMax + 1] = {
    0, 0, 32, 7, 15, 15, 15, 15, 15, 15, 15, 15, 15, 7, 15, 11, 11, 15, 4, 15,
    15, 0, 4, 15, 15, 15, 10, 10, 15, 15, 15, 15, 15, 47, 15, 11, 11, 15, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 32, 41, 41, 3, 3, 3, 3, 3, 32, 32, 32, 32, 32,
    32, 32, 3, 3, 32, 32, 32, 3, 3, 0, 32, 32, 0, 32, 3, 0, 32, 32, 32, 0,
    3, 3, 0, 15, 15, 0, 0, 15, 0, 0, 15, 15, 0, 0, 0, 15, 0, 0, 15, 15,
    15, 15, 15, 15, 15, 15, 15, 0, 15, 32, 15, 15, 0, 15, 15, 5, 15, 15, 15, 15,
    0, 47, 15, 15, 15, 3, 3, 3, 0, 3, 3, 3, 0, 0, 0, 3, 32, 15, 15, 15,
    0, 0, 0, 15, 0, 32, 0, 0, 0};
// clang-format on

// The built-in rows the session copies into its statement table. The
// executor's own statements have their handlers; 0, 38, 39, 72 and 75 are
// unsupported; the other rows report 1987 until their statements' handlers
// are built.
const StatementHandlerRow rnBuiltinStatements[kBuiltinStatementRows] = {
    {rnUnsupportedStatement, 0}, {rnIfStatement, 1}, {rnDoStatement, 2},
    {rnUnsupportedStatement, 9}, {rnUnsupportedStatement, 28}, {rnPrivilegeStmt, 30},
    {rnUserCheckStmt, 31}, {rnNameCheckStmt, 32}, {rnAssignNothingStmt, 35},
    {rnAssignInPlaceStmt, 36}, {rnCursorStateStmt, 37}, {rnUnsupportedStatement, 38},
    {rnUnsupportedStatement, 39}, {rnValueListStmt, 40}, {rnSqlModeStmt, 42},
    {rnCreateAliasStmt, 44}, {rnDeleteAliasStmt, 45}, {rnRunStatement, 47},
    {rnUnsupportedStatement, 50}, {rnUnsupportedStatement, 51}, {rnTestStmt, 52},
    {rnUnsupportedStatement, 53}, {rnFindStmt, 55}, {rnReleaseStmt, 56},
    {rnCreateStmt, 57}, {rnDeleteStmt, 58}, {rnUnsupportedStatement, 59},
    {rnFindByRecidStmt, 60}, {rnValidateStmt, 61}, {rnUnsupportedStatement, 62},
    {rnUnsupportedStatement, 63}, {rnFindStmt, 64}, {rnFindStmt, 65},
    {rnFindStmt, 66}, {rnDisableTriggersStmt, 67}, {rnUnsupportedStatement, 68},
    {rnUnsupportedStatement, 69}, {rnFindByRecidStmt, 70}, {rnUnsupportedStatement, 71},
    {rnUnsupportedStatement, 72}, {rnUnsupportedStatement, 73}, {rnUnsupportedStatement, 74},
    {rnUnsupportedStatement, 75}, {rnUnsupportedStatement, 76}, {rnUnsupportedStatement, 77},
    {rnUnsupportedStatement, 78}, {rnReturnStatement, 79}, {rnAssignStmt, 85},
    {rnAssignStmt, 86}, {rnUnsupportedStatement, 109}, {rnCaseStatement, 112},
    {rnQueryOpen, 115}, {rnQueryCloseStmt, 116}, {rnQueryGetStmt, 117},
    {rnQueryReposition, 118}, {rnSqlControlStmt, 125}, {rnSqlCursorBind, 126},
    {rnSqlInsertSelectStmt, 129}, {rnSqlFetchIntoStmt, 130}, {rnUnsupportedStatement, 131},
    {rnBufferCopyStmt, 132}, {rnBufferCompareStmt, 133}, {rnExprStmt, 135},
    {rnUnsupportedStatement, 141}, {rnUnsupportedStatement, 142}, {rnUnsupportedStatement, 143},
    {rnDisableTriggersStmt, 144}, {rnBadStatement, 145}, {rnUnsupportedStatement, 146},
    {rnUnsupportedStatement, 147}, {rnUnsupportedStatement, 148},
};

int16_t rnBlockExitCode = 0;
uint16_t rnQueryIterationFlags = 0;
// Zero means that nobody is counting nested runs: rnRunBlockNested raises the counter only when it
// is already above zero.
int rnNestingCounter = 0;

namespace {

// The one code whose result rnActionLoop does not simply copy into the chain's status: only
// kStatusError gets through, so its other non-zero answers do not look like a failure to
// rnStatementEnd.
constexpr int kCodeQueryIteration = 118;

const StatementHead* headOf(const uint8_t* statement) {
  return reinterpret_cast<const StatementHead*>(statement);
}
const StatementHead* headOf(CompiledStatement* statement) {
  return reinterpret_cast<const StatementHead*>(statement);
}

ChainFrame* chainOf(RunFrame* frame) { return static_cast<ChainFrame*>(frame->body()); }

// The word is tested first, so condPoll runs only when no bit is set yet.
bool conditionPending() { return ConditionWord.load() != 0 || condPoll() != 0; }

// Steps 9 and 10 of a statement's run: the poll before, the handler, the
// poll after.
int runHandler(const uint8_t* statement, uint8_t flags) {
  int result;
  // A condition that is already pending takes the statement's place: the handler is not called at
  // all, and the status of the condition becomes the result.
  if ((flags & kStmtPollBefore) && conditionPending()) {
    result = rnCheckConditions();
  } else {
    // The code is used as an index without a test here; both callers compare it with
    // kStatementCodeMax first. An empty table entry ends in rnBadStatement.
    StatementHandler handler = rnStatementTable ? rnStatementTable->handlers[headOf(statement)->code] : nullptr;
    result = handler ? handler(reinterpret_cast<CompiledStatement*>(const_cast<uint8_t*>(statement)))
                     : rnBadStatement(reinterpret_cast<CompiledStatement*>(const_cast<uint8_t*>(statement)));
  }
  // A condition raised while the handler ran overrides whatever the handler returned, even 0.
  if ((flags & kStmtPollAfter) && conditionPending()) result = rnCheckConditions();
  return result;
}

// The statement at a chain handle: its head must lie in the segment.
// A handle outside it ends the chain as a bad statement would.
const uint8_t* resolveStatement(uint16_t handle) { return rnAcodeRecord(handle, sizeof(StatementHead)); }

// The points live on the temporary stack from the chain's first one on:
// releasing to it frees them all (at the chain's end, never per point, so
// that a branch's own temporaries are not cut short).
void releaseReturnPoints(ChainFrame* chain) {
  chain->returnPoints = nullptr;
  if (chain->returnMark) rnTempRelease(chain->returnMark);
  chain->returnMark = nullptr;
}

// A stop may be known in three places: the status just returned, the current condition record, or
// the session's interrupt mark. A chain whose own status is 0 therefore still counts as stopped
// when one of the others says so.
bool isStopStatus(int status) {
  return status == kStatusStop || (rnConditionCurrent && rnConditionCurrent->status == kStatusStop) ||
         rtSession->errorStatus == kErrorStatusInterrupt;
}

// A statement that opened a message group and stopped: its queued lines
// are shown, each as message 147 with its text.
void flushQueuedLines(MsgGroup* group) {
  for (MsgLine* line = group->lines; line; line = line->next) msgn(kMsgQueuedLine, {line->text});
}

// A chain whose statement failed to resolve: message 3170 as for a code
// without a handler, and the chain fails.
void failUnresolved(ChainFrame* chain, uint16_t handle) {
  // No head could be read, so -1 stands in the place of the statement code and the handle in that
  // of the line tag.
  msgn(kMsgBadStatement, {-1, rnProcedureName(), static_cast<int>(handle)});
  chain->status = static_cast<int16_t>(kStatusError);
  chain->next = 0;
  chain->current = nullptr;
  rnBlockLeave();
}

// A statement that cannot finish: the chain fails and the statement ends
// here, so that the chain never runs it again.
int failStatement() {
  // The status is set before rnStatementEnd, which reads it to decide whether the chain leaves or
  // goes on with the failure saved.
  if (ChainFrame* chain = rnCurrentChain()) {
    chain->status = static_cast<int16_t>(kStatusError);
    rnStatementEnd();
  }
  return kStatusError;
}

}  // namespace

// ---- Bounded access ------------------------------------------------------------------

const uint8_t* rnStatementBytes(const void* statement, size_t size) {
  // Works back from a bare pointer to the code segment that holds it, then checks that the whole
  // record fits. In a segment of 100 bytes, a record at offset 90 passes with size 8 (98) and
  // gives null with size 12 (102). Handlers call it because the loop has checked only the
  // StatementHead, while their own action records are longer.
  const auto* p = static_cast<const uint8_t*>(statement);
  for (int n = 0; rcContext.actionSegs && n < kRcCodeSegments; ++n) {
    const uint16_t segment = rcContext.actionSegs[n];
    if (segment == kXbNoSegment || segment >= xbRegs.capacity) continue;
    const SegEntry& entry = xbRegs.table[segment];
    if (!entry.data || entry.size <= 0 || p < entry.data || p >= entry.data + entry.size) continue;
    // The segment that contains the pointer decides alone; the search does not go on after a
    // record that runs past its end.
    return static_cast<size_t>(p - entry.data) + size <= static_cast<size_t>(entry.size) ? p : nullptr;
  }
  return nullptr;
}

// The same bound for a handle instead of a pointer. Handle 0 means no record and gives null, as do
// a segment that is not loaded and a record that would run past the segment's end, so each result
// must be tested before it is read.
const uint8_t* rnAcodeRecord(uint16_t handle, size_t size) {
  if (handle == 0 || !rcContext.actionSegs) return nullptr;
  const uint16_t segment = rcContext.actionSegs[rcHandleSegment(handle)];
  if (segment == kXbNoSegment || segment >= xbRegs.capacity) return nullptr;
  const int32_t length = xbRegs.table[segment].size;
  if (length <= 0 || rcHandleOffset(handle) + size > static_cast<uint32_t>(length)) return nullptr;
  return static_cast<const uint8_t*>(rcAcodePtr(handle));
}

// Gives an empty string instead of null, so it can go straight into a message's arguments.
const char* rnProcedureName() {
  const auto* proc = static_cast<const ProcDesc*>(rcContext.procedure);
  return proc && proc->name ? proc->name : "";
}

// ---- Chains --------------------------------------------------------------------------------

ChainFrame* rnChainPush(uint16_t first, bool leaveOnCondition) {
  // Only sets the chain up: its first statement runs when the frame machine next calls the step of
  // the top frame. The kind must be set, since rnCurrentChain recognises a chain by it.
  auto* chain = static_cast<ChainFrame*>(rnFrameAlloc(kChainFrameSize));
  RunFrame::ofBody(chain)->step = rnActionLoop;
  RunFrame::ofBody(chain)->kind = kFrameKindStatementChain;
  chain->next = first;
  chain->leaveOnCondition = leaveOnCondition ? 1 : 0;
  return chain;
}

// Gives null when another kind of frame is on top, for instance after a handler has pushed a
// block. It is the top frame that counts, not the nearest chain below it.
ChainFrame* rnCurrentChain() {
  RunFrame* top = rnFrames.current;
  return top && top->kind == kFrameKindStatementChain ? chainOf(top) : nullptr;
}

// Runs statements until the chain ends, leaves, or has to hand control back to the frame machine.
// `next` is a handle still to be resolved and `current` the statement under way. With `next` 0 and
// `current` still set the same statement would run again, which is why a handler that is not
// simple must end its statement, redirect the chain or change the frame's step.
void rnActionLoop() {
  RunFrame* frame = rnFrames.current;
  ChainFrame* chain = chainOf(frame);
  for (;;) {
    condPumpEvents();
    // Nothing to resolve and nothing under way: the chain is finished. A failure saved by
    // rnStatementEnd wins over the status of the last statement, which may have succeeded since.
    if (chain->next == 0 && !chain->current) {
      if (chain->savedStatus != 0) chain->status = chain->savedStatus;
      releaseReturnPoints(chain);
      rnFramePop(chain->status);
      return;
    }
    // Tested before the next handle is resolved, so that a condition set by the previous statement
    // keeps the following one from running.
    if (rnConditionCurrent && rnConditionCurrent->code != 0 && chain->leaveOnCondition) {
      rnBlockLeave();
      return;
    }
    if (chain->next != 0) {
      const uint16_t handle = chain->next;
      chain->current = resolveStatement(handle);
      chain->next = 0;
      if (!chain->current) {
        failUnresolved(chain, handle);
        return;
      }
    }
    const uint8_t* statement = chain->current;
    const StatementHead* head = headOf(statement);
    // Must come before the code is used as an index into kStatementFlags and the handler table.
    if (head->code > kStatementCodeMax) {
      chain->status = static_cast<int16_t>(rnUnsupportedStatement(reinterpret_cast<CompiledStatement*>(const_cast<uint8_t*>(statement))));
      rnStatementEnd();
      return;
    }
    // Tags 0 and -1 leave the call's tag as an earlier statement set it.
    if (rnCalls.top && head->lineTag != 0 && head->lineTag != -1) rnCalls.top->lineTag = head->lineTag;
    // The top group's open byte is its pending mark: cleared, the
    // statement's messages no longer join it.
    if (!chain->keepMessageMark && rtSession->messageGroup && !(head->flags & kHeadKeepsPendingMark))
      static_cast<MsgGroup*>(rtSession->messageGroup)->flags = 0;
    // Opened before the handler runs. The chain keeps the group until rnStatementEnd, which pops
    // it or, for a head with kHeadContinuesGroup, leaves it open.
    if (head->flags & kHeadOpensGroup) chain->messageGroup = msgGroupNew();
    const uint8_t flags = kStatementFlags[head->code];
    const int result = runHandler(statement, flags);
    if (flags & kStmtStoresResult) {
      if (head->code != kCodeQueryIteration || result == kStatusError) chain->status = static_cast<int16_t>(result);
    }
    // The handler of a statement that is not simple has already settled what comes next: IF
    // redirects the chain, DO and CASE change the step, RETURN pops the frame. The chain may be
    // gone by now, so it is not touched again.
    if (!(flags & kStmtSimple)) return;
    rnStatementEnd();
    // rnStatementEnd may have popped this chain; `chain` and `frame` must not be used after that.
    if (rnFrames.current != frame) return;
  }
}

// Closes the statement in a fixed order: first its message group, then its failure or pending
// condition, and only then the choice of the next statement. It does nothing when the top frame is
// not a chain.
void rnStatementEnd() {
  ChainFrame* chain = rnCurrentChain();
  if (!chain) return;
  const StatementHead* head = chain->current ? headOf(chain->current) : nullptr;
  bool openedGroup = false;
  if (chain->messageGroup) {
    openedGroup = true;
    // A group that continues is not popped; the failure is only noted in its error word.
    if (head && (head->flags & kHeadContinuesGroup)) {
      if (chain->status != 0) chain->messageGroup->errorWord |= 0x01;
    } else {
      // A stop is passed as no error, although the status is not 0; any other non-zero status is
      // passed as an error.
      msgGroupPopTo(isStopStatus(chain->status) ? false : chain->status != 0, chain->messageGroup);
    }
    // A statement with its own group absorbs a plain error: the status goes back to 0 and by
    // itself no longer makes the chain leave or save a failure. Other statuses, such as a stop,
    // stay.
    if (chain->status == kStatusError) chain->status = 0;
  }
  const uint16_t bits = ConditionWord.load();
  if (chain->status != 0 || rtSession->errorStatus != 0 || (bits & kCondPending) ||
      (rnConditionCurrent && rnConditionCurrent->status == kStatusStop)) {
    // Done before the stop test below, because the pending condition may turn out to be the stop.
    if (bits & kCondPending) chain->status = static_cast<int16_t>(rnCheckConditions());
    MsgGroup* group = chain->messageGroup;
    chain->messageGroup = nullptr;
    if (group && openedGroup && isStopStatus(chain->status)) flushQueuedLines(group);
    // A chain that leaves on a condition is popped here, so the code below must not run for it.
    // Any other chain goes on with its next statement and keeps the failure for its end.
    if (chain->leaveOnCondition) {
      rnBlockLeave();
      return;
    }
    chain->savedStatus = chain->status;
  }
  chain->messageGroup = nullptr;
  uint16_t next = head ? head->next : 0;
  // The end of a branch is a `next` of 0, and the newest return point tells where the IF
  // continues. An IF that is itself last in a branch has a point with 0, so the search goes
  // outward: points 0 and then 40 give 40, and both are unlinked. Without points left, 0 ends the
  // chain.
  while (next == 0 && chain->returnPoints) {
    ReturnPoint* point = chain->returnPoints;
    next = point->next;
    chain->returnPoints = point->link;
  }
  chain->next = next;
  chain->current = nullptr;
  chain->flags &= static_cast<uint16_t>(~kChainPoolCopy);
  // DO and CASE put their own routine in the step; without this line it would be called again
  // instead of the loop.
  rnFrames.current->step = rnActionLoop;
}

// Pops the top frame with its chain's status. The top frame must be a statement chain, since its
// kind is not tested, and the status must be set beforehand.
void rnBlockLeave() {
  RunFrame* frame = rnFrames.current;
  ChainFrame* chain = chainOf(frame);
  if (rnConditionCurrent && rnConditionCurrent->pendingValue) {
    rnTempRelease(rnConditionCurrent->pendingValue);
    // Cleared along with the release, so that a later leave does not release the same value again.
    rnConditionCurrent->pendingValue = nullptr;
  }
  releaseReturnPoints(chain);
  rnFramePop(chain->status);
}

// Runs a list without a frame of its own, so there is no rnStatementEnd, message group or return
// point. With `stop` the first failure ends the run; without it the rest still runs and the first
// failure is returned: results 0, 5, 0, 7 give 5 either way, but the last two statements run only
// without `stop`.
int rnExecStatements(uint16_t first, bool stop) {
  int last = 0;
  int failure = 0;
  for (uint16_t handle = first; handle != 0;) {
    const uint8_t* statement = resolveStatement(handle);
    if (!statement) {
      msgn(kMsgBadStatement, {-1, rnProcedureName(), static_cast<int>(handle)});
      return kStatusError;
    }
    // A condition set by an earlier statement, or before the list began, ends it with the last
    // result, which is 0 if nothing has run.
    if (rnConditionCurrent && rnConditionCurrent->code != 0) {
      if (rnConditionCurrent->pendingValue) {
        rnTempRelease(rnConditionCurrent->pendingValue);
        rnConditionCurrent->pendingValue = nullptr;
      }
      return last;
    }
    const StatementHead* head = headOf(statement);
    // Statements that are not simple push frames or redirect a chain, which only rnActionLoop can
    // follow. The code is compared first, so the table is never read past its end.
    if (head->code > kStatementCodeMax || !(kStatementFlags[head->code] & kStmtSimple)) {
      msgn(head->code > kStatementCodeMax ? kMsgUnsupportedStatement : kMsgNotSimpleStatement,
           {static_cast<int>(head->code)});
      condSetBit02();
      return kStatusChainBlocked;
    }
    last = runHandler(statement, kStatementFlags[head->code]);
    if (last != 0 || rtSession->errorStatus != 0) {
      if (stop) {
        if (rnConditionCurrent && rnConditionCurrent->pendingValue) {
          rnTempRelease(rnConditionCurrent->pendingValue);
          rnConditionCurrent->pendingValue = nullptr;
        }
        return last;
      }
      if (failure == 0) failure = last;
    }
    handle = head->next;
  }
  return failure != 0 ? failure : last;
}

// Runs a chain to its end from inside C++ code. A boundary frame goes below the chain to stop the
// nested run and to receive the chain's status as its result.
int32_t rnRunBlockNested(uint16_t statement, uint8_t flag) {
  RunFrame* below = rnFrames.current;
  rnFrameAlloc(kNestedRunFrameSize < sizeof(RunFrame) ? sizeof(RunFrame) : kNestedRunFrameSize);
  RunFrame* boundary = rnFrames.current;
  boundary->kind = kFrameKindNestedRun;
  boundary->flags |= kFrameTakesResult | kFrameBoundary;
  ChainFrame* chain = rnChainPush(statement, false);
  // Replaces the false passed to rnChainPush with the caller's own flag.
  chain->leaveOnCondition = flag;
  chain->nestedMarker = 1;
  // Remembered in a local so that the decrement matches the increment, whatever the counter holds
  // after the run.
  const bool nested = rnNestingCounter != 0;
  if (nested) ++rnNestingCounter;
  rnRunUntilReturn();
  if (nested) --rnNestingCounter;
  // Read before the frames are popped, as the boundary goes with them.
  const int32_t result = boundary->result;
  // Back to the previous top without handing it a result of its own.
  const int32_t kept = below ? below->result : 0;
  while (rnFrames.current && rnFrames.current != below) rnFramePop(0);
  if (below) below->result = kept;
  return result;
}

// Ends the statement itself only when it is not simple; for a simple one rnActionLoop calls
// rnStatementEnd after the handler, and ending it here too would skip a statement.
int rnBadStatement(CompiledStatement* statement) {
  const StatementHead* head = headOf(statement);
  msgn(kMsgBadStatement, {static_cast<int>(head->code), rnProcedureName(), static_cast<int>(head->lineTag)});
  if (ChainFrame* chain = rnCurrentChain()) {
    chain->status = static_cast<int16_t>(kStatusError);
    if (!(kStatementFlags[head->code] & kStmtSimple)) rnStatementEnd();
  }
  return kStatusError;
}

// Unlike rnBadStatement it leaves the chain alone: for a code above kStatementCodeMax the loop and
// IF store the status and end the statement themselves.
int rnUnsupportedStatement(CompiledStatement* statement) {
  msgn(kMsgUnsupportedStatement, {static_cast<int>(headOf(statement)->code)});
  condSetBit02();
  return kStatusChainBlocked;
}

// ---- IF, DO, CASE, RETURN -----------------------------------------------------------

int rnIfStatement(CompiledStatement* statement) {
  // Runs the conditions in order until one does not return 0, then sends the same chain into a
  // branch without pushing a frame. 0 counts as true, kStatusFalse as false and anything else as a
  // failure: results 0 and then kStatusFalse take the else chain. Without conditions the then
  // chain is taken.
  ChainFrame* chain = rnCurrentChain();
  const auto* action = reinterpret_cast<const IfAction*>(rnStatementBytes(statement, sizeof(IfAction)));
  if (!action) return rnBadStatement(statement);
  RunFrame* frame = rnFrames.current;
  const uint8_t* self = chain->current;
  int result = 0;
  for (uint16_t handle = action->condition; handle != 0 && result == 0;) {
    const uint8_t* condition = resolveStatement(handle);
    if (!condition) return rnBadStatement(statement);
    const StatementHead* head = headOf(condition);
    auto* compiled = reinterpret_cast<CompiledStatement*>(const_cast<uint8_t*>(condition));
    if (head->code > kStatementCodeMax) {
      chain->status = static_cast<int16_t>(rnUnsupportedStatement(compiled));
      rnStatementEnd();
      return chain->status;
    }
    StatementHandler handler = rnStatementTable ? rnStatementTable->handlers[head->code] : nullptr;
    // Called directly, without the polls that runHandler puts around a handler.
    result = handler ? handler(compiled) : rnBadStatement(compiled);
    // A condition's handler that ended the statement itself (a code
    // without a handler) has finished the IF.
    if (rnFrames.current != frame || chain->current != self) return result;
    handle = head->next;
  }
  if (result != 0 && result != kStatusFalse) {
    chain->status = static_cast<int16_t>(kStatusError);
    rnStatementEnd();
    return kStatusError;
  }
  const uint16_t branch = result == 0 ? action->thenChain : action->elseChain;
  // No chain for this outcome: the statement ends normally and the IF's own successor follows.
  if (branch == 0) {
    rnStatementEnd();
    return 0;
  }
  auto* point = static_cast<ReturnPoint*>(rnTempAlloc(sizeof(ReturnPoint)));
  // Only the first point becomes the mark; later ones lie above it and are freed with it.
  if (!chain->returnMark) chain->returnMark = point;
  point->link = chain->returnPoints;
  // The IF's successor is kept here, because the branch's last statement has a `next` of 0 and
  // does not know where to return.
  point->next = action->head.next;
  chain->returnPoints = point;
  chain->next = branch;
  chain->current = nullptr;
  return 0;
}

int rnDoStatement(CompiledStatement* statement) {
  const auto* action = reinterpret_cast<const OpenBlockAction*>(
      rnStatementBytes(statement, sizeof(OpenBlockAction)));
  if (!action) return rnBadStatement(statement);
  RunFrame* caller = rnFrames.current;
  // The DO stays `current` while its block runs. When the block's frame is gone and the chain is
  // on top again, this step finishes the statement; the loop would start the same DO once more. A
  // failed push therefore has to put the loop back.
  caller->step = rnDoBlockDone;
  if (!rnBlockFramePush(action->block, 0)) {
    caller->step = rnActionLoop;
    return rnBadStatement(statement);
  }
  return 0;
}

void rnDoBlockDone() {
  // The block's record handed its status outward when it was popped.
  if (ChainFrame* chain = rnCurrentChain(); chain && rnConditionCurrent) chain->status = rnConditionCurrent->status;
  rnStatementEnd();
}

// Evaluates the selector once and compares it with the values of each WHEN list in turn; the first
// match wins. Unlike IF, the branch runs in a chain frame of its own, and rnCaseBranchDone picks
// up its status.
int rnCaseStatement(CompiledStatement* statement) {
  const auto* action = reinterpret_cast<const CaseAction*>(
      rnStatementBytes(statement, sizeof(CaseAction)));
  if (!action) return rnBadStatement(statement);
  ValueCell* selector = rnEvalSelector(action->selector);
  if (!selector) return failStatement();
  uint16_t chosen = 0;
  for (uint16_t list = action->whenLists; list != 0 && chosen == 0;) {
    const auto* when = reinterpret_cast<const CaseWhenList*>(rnAcodeRecord(list, sizeof(CaseWhenList)));
    // The fixed part is checked before `count` is read from it, then the record again with its
    // handles of two bytes each: a count of 3 needs 6 more bytes.
    if (!when || !rnAcodeRecord(list, sizeof(CaseWhenList) + 2u * when->count)) return rnBadStatement(statement);
    const uint8_t* handles = reinterpret_cast<const uint8_t*>(when) + sizeof(CaseWhenList);
    for (int i = 0; i < when->count; ++i) {
      // Put together from bytes, low byte first: 0x34, 0x12 gives 0x1234.
      const auto value = static_cast<uint16_t>(handles[2 * i] | (handles[2 * i + 1] << 8));
      const int equal = rnEvalEquals(selector, value);
      // A negative answer is a failed comparison, not an unequal value, and fails the whole CASE.
      if (equal < 0) {
        rnTempRelease(selector);
        return failStatement();
      }
      if (equal == 1) {
        chosen = when->branch;
        break;
      }
    }
    list = when->next;
  }
  // Released before the branch is pushed: the temporary stack is cut back to the cell, so anything
  // taken later would go with it.
  rnTempRelease(selector);
  RunFrame* caller = rnFrames.current;
  caller->step = rnCaseBranchDone;
  caller->flags |= kFrameTakesResult;
  if (chosen == 0) chosen = action->otherwise;
  // With no match and no otherwise branch nothing is pushed; the step set above ends the statement
  // on the machine's next turn.
  if (chosen == 0) return 0;
  // The branch leaves on a condition, so a failure in it comes back to the CASE at once instead of
  // being saved while the branch runs on.
  ChainFrame* branch = rnChainPush(chosen, true);
  RunFrame::ofBody(branch)->flags |= kFrameTakesResult;
  return 0;
}

void rnCaseBranchDone() {
  RunFrame* frame = rnFrames.current;
  ChainFrame* chain = chainOf(frame);
  // The branch's statements have moved the line tag; it returns to the CASE's before the statement
  // ends.
  if (chain->current && rnCalls.top) rnCalls.top->lineTag = headOf(chain->current)->lineTag;
  chain->status = static_cast<int16_t>(frame->result);
  // Result and flag are reset so that the frame is again as it was before the CASE and a later
  // statement does not find this branch's status.
  frame->result = 0;
  frame->flags &= static_cast<uint16_t>(~kFrameTakesResult);
  rnStatementEnd();
}

// Leaves the chain at once instead of ending the statement, so nothing after the RETURN runs. The
// code it puts in the condition record makes outer chains that leave on a condition do the same on
// their next turn.
int rnReturnStatement(CompiledStatement* statement) {
  ChainFrame* chain = rnCurrentChain();
  const auto* action = reinterpret_cast<const UndoAction*>(
      rnStatementBytes(statement, sizeof(UndoAction)));
  if (!action) return rnBadStatement(statement);
  chain->status = 0;
  if (action->value != 0) {
    ValueCell* value = rnEvalSelector(action->value);
    if (!value) return failStatement();
    // rnFuncReturnValue is offered the value first; only when it answers 0 does the value go to
    // rnReturnValueFrom.
    if (!rnFuncReturnValue(value)) rnReturnValueFrom(value);
    rnTempRelease(value);
  }
  ConditionRecord* record = rnConditionCurrent;
  record->code = action->conditionCode;
  record->actionTarget = action->actionTarget;
  record->undoTarget = action->undoTarget;
  // A leave with target -1 is turned into one with target 0, and the difference is kept in the
  // error mark.
  if (record->code == kCondLeave && record->actionTarget == -1) {
    record->actionTarget = 0;
    record->errorMark = static_cast<int16_t>(kStatusError);
  }
  rnBlockLeave();
  return 0;
}
