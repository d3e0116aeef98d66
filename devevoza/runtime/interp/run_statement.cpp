/*
 * Runs a RUN statement as a stack of frames instead of nested C++ calls. rnRunStatement evaluates
 * the parameters and names, then pushes a RUN frame and, above it, a request frame; crRunFrame
 * locates the procedure, binds its databases and pushes its entry. Results come back down through
 * the frames' result fields: crRunFrameDone hands the callee's result to rnRunDone, which settles
 * the transaction level and output parameters, and rnRunResume lets the statement chain go on. The
 * steps share rnFrames, rcContext and the temporary stack, so releases must follow the reverse of
 * the allocations.
 */
#include "devevoza/runtime/run_statement.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/proc_context.h"
#include "devevoza/runtime/proc_locate.h"
#include "devevoza/runtime/records.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/runtime_context.h"

// Newest entry first; null when no handler is pushed.
HandlerEntry* rnHandlers = nullptr;

// Returns 1 when memory runs out and leaves the list as it was, so a caller may pop only after a
// 0.
int rnHandlerPush(void* target, void* source) {
  auto* entry = new (std::nothrow) HandlerEntry{rnHandlers, target, source};
  if (!entry) return 1;
  rnHandlers = entry;
  return 0;
}

void rnHandlerPop() {
  HandlerEntry* entry = rnHandlers;
  if (!entry) return;
  rnHandlers = entry->next;
  delete entry;
}

namespace {

// Run-time texts of a name chain may be as long as a character value.
constexpr size_t kRunTextRoom = 32768;

RunStmtFrame* runFrameOf(RunFrame* frame) { return static_cast<RunStmtFrame*>(frame->body()); }
ProcRequestFrame* requestOf(RunFrame* frame) { return static_cast<ProcRequestFrame*>(frame->body()); }

ChainFrame* chainBodyOf(const RunStmtFrame* run) { return static_cast<ChainFrame*>(run->chain->body()); }

// Ends the statement's transaction level: committed when `commit`, else
// undone; nothing when RUN opened none.
void runLevelEnd(RunStmtFrame* run, bool commit) {
  // A negative level means none is open. Resetting it to -1 below makes a second call harmless, so
  // failure paths may call this without checking.
  if (run->level < 0) return;
  if (commit) tmBlockEnd(run->level);
  else bfrej(1, run->level);
  run->level = -1;
}

// A handler entry pushed for the call goes with the frame, so that the
// call leaves the list as it found it.
void runHandlerDrop(RunStmtFrame* run) {
  // Set only after a successful push; without this test the pop would remove an entry belonging to
  // an outer call.
  if (!(run->flags & kRunFrameHandlerPushed)) return;
  rnHandlerPop();
  run->flags &= static_cast<uint16_t>(~kRunFrameHandlerPushed);
}

// A failure of the statement itself: its temporaries go and the RUN frame
// pops with -1111, which the statement-chain frame takes as its status.
void runFail(RunStmtFrame* run) {
  runHandlerDrop(run);
  runLevelEnd(run, false);
  rnTempRelease(run->tempMark);
  rnFramePop(kStatusError);
}

// Evaluates the name chain into an array of texts on the temporary stack:
// the array, or none after a failure (or a chain outside the segment).
const char** evalNameChain(const RunAction& action) {
  // An empty chain counts as a failure, so a returned array has at least texts[0], the procedure
  // name.
  if (action.nameCount < 1) return nullptr;
  // The array is allocated before the work room and the texts, so releasing the temporary stack
  // back to it drops all of them at once.
  auto** texts = static_cast<const char**>(rnTempAlloc(sizeof(char*) * static_cast<size_t>(action.nameCount)));
  char* room = static_cast<char*>(rnTempAlloc(kRunTextRoom));
  uint16_t handle = action.names;
  for (int i = 0; i < action.nameCount; ++i) {
    const auto* element = reinterpret_cast<const RunNameElement*>(rnAcodeRecord(handle, sizeof(RunNameElement)));
    if (!element) return nullptr;
    const int length = rnEvalText(element->value, room, kRunTextRoom);
    if (length < 0) return nullptr;
    auto* text = static_cast<char*>(rnTempAlloc(static_cast<size_t>(length) + 1));
    // The room is reused for the next element, hence the copy. The extra byte carries the
    // terminator: "abc" has length 3 and takes 4 bytes.
    std::memcpy(text, room, static_cast<size_t>(length) + 1);
    texts[i] = text;
    handle = element->next;
  }
  return texts;
}

// ON SERVER: only the handle value of this session lets the call run; 1
// when it may run, 0 after the statement failed.
int serverAllowsRun(RunStmtFrame* run, const RunAction& action, const char* name) {
  int64_t value = 0;
  const int kind = rnEvalRecid(action.server, &value);
  if (kind == kRecidUnknown || kind == kRecidFailed) {
    msgn(kMsgRunServerUnknown, {name});
    runFail(run);
    return 0;
  }
  if (kind != kRecidValue || value != kRunHereServerHandle) {
    msgn(kMsgRunServerUnusable, {name});
    runFail(run);
    return 0;
  }
  return 1;
}

// The running procedure's name up to its first blank.
const char* runningRoutineName() {
  // With no blank the activation's own name is returned; otherwise a temporary copy, which must be
  // used before runFail releases the temporaries. "total main.p" gives "total".
  const char* name = rnActivationCurrent && rnActivationCurrent->name ? rnActivationCurrent->name : "";
  const char* blank = std::strchr(name, ' ');
  if (!blank) return name;
  const size_t n = static_cast<size_t>(blank - name);
  auto* copy = static_cast<char*>(rnTempAlloc(n + 1));
  std::memcpy(copy, name, n);
  copy[n] = '\0';
  return copy;
}

void runInternal(RunStmtFrame* run, const RunAction& action, const char* name) {
  // The count includes the procedure name itself, so 2 already means one argument.
  if (action.nameCount > 1) {
    msgn(kMsgRunArgumentsInternal, {name});
    runFail(run);
    return;
  }
  msgt("%BFatal: %s is not built yet.", {"running an internal procedure"});
  runFail(run);
}

void requestRelease(RunFrame* frame) {
  ProcRequestFrame* request = requestOf(frame);
  // Still set only when the request ends before entry; crRunFrame clears it once the name texts
  // are gone.
  if (request->release) rnTempRelease(request->release);
  request->release = nullptr;
  std::free(request->name);
  request->name = nullptr;
  // The pop comes last because the request lives in the frame's body. Its status becomes the
  // result of the frame below.
  rnFramePop(request->status);
}

// Back to the caller's procedure and its context, then the frame goes.
void requestFinish(RunFrame* frame) {
  ProcRequestFrame* request = requestOf(frame);
  rcProcSwitch(request->caller, request->flags);
  // Restored after the switch, so that the saved context replaces whatever the switch left in
  // rcContext.
  rcContext = request->callerContext;
  if (request->record.databases || request->record.databaseCount)
    rnUnbindProcDatabases(request->record.databaseCount, &request->record.databases);
  requestRelease(frame);
}

}  // namespace

// ---- The RUN statement ------------------------------------------------------------------

int rnRunStatement(CompiledStatement* statement) {
  // Past this check the return value is 0 even when the statement fails: the failure travels as
  // the popped frame's result, which rnRunResume picks up.
  const auto* action = reinterpret_cast<const RunAction*>(rnStatementBytes(statement, sizeof(RunAction)));
  if (!action) return rnBadStatement(statement);
  RunFrame* chain = rnFrames.current;
  chain->step = rnRunResume;
  chain->flags |= kFrameTakesResult;
  auto* run = static_cast<RunStmtFrame*>(rnFrameAlloc(sizeof(RunFrame) + sizeof(RunStmtFrame)));
  RunFrame* frame = RunFrame::ofBody(run);
  frame->kind = kFrameKindRun;
  frame->step = rnRunDone;
  run->chain = chain;
  run->statement = action;
  // Taken before anything is evaluated, so one release to this mark drops the parameter list and
  // the name texts together.
  run->tempMark = rnTempMark();
  // Must be set before the first runFail, which reads it.
  run->level = -1;

  // The list goes below the name texts, which the request gives back at
  // entry, so that the callee finds it on top.
  if (rnRunParamsBuild(action->params) != 0) {
    runFail(run);
    return 0;
  }
  run->params = rnParamListTop();
  const char** texts = evalNameChain(*action);
  if (!texts) {
    runFail(run);
    return 0;
  }
  const char* name = texts[0];
  frame->flags |= kFrameTakesResult;

  // Calls in another procedure instance and remote calls go to services
  // this system does not have: nothing runs and the statement ends well.
  if ((action->head.flags & kRunInHandle) || (action->secondary & kRunRemote)) {
    rnTempRelease(run->tempMark);
    rnFramePop(0);
    return 0;
  }
  // On a 0 the RUN frame has already been popped, so run must not be touched again.
  if ((action->head.flags & kRunOnServer) && !serverAllowsRun(run, *action, name)) return 0;
  if (action->head.flags & kRunAsynchronous) frame->flags |= kRunFrameAsynchronous;
  if (action->secondary & kRunSuper) {
    msgn(kMsgRunSuper, {rnProcedureName(), runningRoutineName()});
    runFail(run);
    return 0;
  }
  if (!(action->head.flags & kRunPersistent) && rnActivationCurrent && rnActivationCurrent->procedures.count > 0 &&
      rnRoutineFind(&rnActivationCurrent->procedures, name, true)) {
    // The running procedure's own handle stands for both: none here.
    if (rnHandlerPush(nullptr, nullptr) == 0) run->flags |= kRunFrameHandlerPushed;
    runInternal(run, *action, name);
    return 0;
  }
  // Opened before the request is pushed, so the callee's changes fall inside it and can be undone
  // with it.
  if (action->head.flags & kRunTransactionLevel) run->level = tmPushLevel(false);
  uint16_t flags = kRequestRun;
  if (action->head.flags & kRunPersistent) flags |= kRequestPersistent;
  // The array serves twice: as the arguments for crLocate and as the mark to release to. The
  // parameter list lies below that mark and survives.
  ProcRequestFrame* request = crRunFramePush(name, texts, texts, action->nameCount, flags);
  if ((action->head.flags & kRunPersistent) && (action->head.flags & kRunSetTarget)) {
    BufferDesc* target = rnBufferAt(action->target);
    request->targetBuffer = target ? bfRecordBuffer(target) : nullptr;
    request->targetField = action->targetField;
  }
  return 0;
}

void rnRunDone() {
  RunFrame* frame = rnFrames.current;
  RunStmtFrame* run = runFrameOf(frame);
  ChainFrame* chain = chainBodyOf(run);
  const int32_t result = frame->result;
  // Stored before runFail pops with -1111, because rnRunResume keeps a nonzero status. A result of
  // 5 stays 5, while a pending kCondLeave with result 0 ends as -1111.
  chain->status = static_cast<int16_t>(result);
  frame->result = 0;
  frame->flags &= static_cast<uint16_t>(~kFrameTakesResult);
  runHandlerDrop(run);
  ConditionRecord* record = rnConditionCurrent;
  if (result != 0 || (record && record->code == kCondLeave)) {
    runFail(run);
    return;
  }
  if (!record || record->errorMark == 0) {
    const bool asynchronous = frame->flags & kRunFrameAsynchronous;
    if (!asynchronous && run->params && (run->params->flags & kParamsHaveOutput)) {
      // The level and the temporaries stay until the copy is over: it still needs the list, and a
      // failed copy must undo the level.
      frame->step = rnRunOutputDone;
      frame->flags |= kFrameTakesResult;
      rnOutputCopyBackPush(run->params);
      return;
    }
    runLevelEnd(run, true);
  } else {
    runLevelEnd(run, false);
    // The frame pops with 0, so the mark reaches the chain through its status. Clearing it keeps
    // it from being counted again.
    chain->status = record->errorMark;
    record->errorMark = 0;
  }
  rnTempRelease(run->tempMark);
  rnFramePop(0);
}

void rnRunOutputDone() {
  RunFrame* frame = rnFrames.current;
  RunStmtFrame* run = runFrameOf(frame);
  frame->flags &= static_cast<uint16_t>(~kFrameTakesResult);
  rnTempRelease(run->tempMark);
  // Status 7 from the copy goes straight to the chain and undoes the level; the pop with 0 then
  // leaves the 7 in place.
  chainBodyOf(run)->status = static_cast<int16_t>(frame->result);
  runLevelEnd(run, frame->result == 0);
  frame->result = 0;
  rnFramePop(0);
}

void rnRunResume() {
  RunFrame* frame = rnFrames.current;
  frame->flags &= static_cast<uint16_t>(~kFrameTakesResult);
  frame->step = rnActionLoop;
  ChainFrame* chain = static_cast<ChainFrame*>(frame->body());
  if (frame->result != 0) {
    // The first status wins; the popped result fills in only where none was recorded.
    if (chain->status == 0) chain->status = static_cast<int16_t>(frame->result);
    frame->result = 0;
  }
  rnStatementEnd();
}

// ---- The procedure request ---------------------------------------------------------------

ProcRequestFrame* crRunFramePush(const char* name, void* release, const char* const* args, int16_t argCount,
                                 uint16_t flags) {
  auto* request = static_cast<ProcRequestFrame*>(rnFrameAlloc(sizeof(RunFrame) + sizeof(ProcRequestFrame)));
  RunFrame* frame = RunFrame::ofBody(request);
  frame->kind = kFrameKindProcRequest;
  frame->step = crRunFrame;
  // Borrowed until crRunFrame replaces it with a copy of its own. Nothing is located yet; that
  // happens when the frame's step runs.
  request->name = const_cast<char*>(name);
  request->release = release;
  request->args = args;
  request->argCount = argCount;
  request->flags = flags;
  return request;
}

void crRunFrame() {
  RunFrame* frame = rnFrames.current;
  ProcRequestFrame* request = requestOf(frame);
  request->caller = rnActivationCurrent ? static_cast<ProcDesc*>(rcContext.procedure) : nullptr;
  // Saved before crLocate, since the loop below reads the located procedure's data through
  // rcContext.
  request->callerContext = rcContext;
  // The name may lie in the texts released before entry, and requestRelease frees it, so it must
  // be a heap copy before any exit.
  request->name = strdup(request->name ? request->name : "");
  ProcDesc* proc = nullptr;
  int bound = 0;
  // Repeats while binding answers kBindConnectFirst, locating the procedure anew on each pass.
  for (;;) {
    ProcDesc* caller = request->caller;
    if (crLocate(request->name, request->flags, request->argCount, request->args, &request->status, &proc,
                 &caller) != 0) {
      rcContext = request->callerContext;
      requestRelease(frame);
      return;
    }
    // The use is given up during binding and taken back unless the loop repeats: a count of 1
    // drops to 0, gets its stamp and returns to 1, or stays 0 for the next pass.
    if (--proc->cr_use_count <= 0) proc->cr_lastuse = rcProcStamp();
    const auto* header = reinterpret_cast<const ProcedureHeader*>(rcContext.initValBase);
    request->dbRefs = header ? header->dbRefCounter : 0;
    bound = header ? rnBindProcDatabases(header, &request->record.databases, request->name) : 0;
    if (bound != kBindConnectFirst) ++proc->cr_use_count;
    // The header is not read after this; its reference count was copied to the request above.
    rcProcUnpinInitVal(proc);
    if (bound != kBindConnectFirst) break;
  }
  request->procedure = proc;
  request->record.name = request->name;
  request->record.databaseCount = request->dbRefs;
  if (bound != 0) {
    request->status = bound;
    request->flags |= kRequestFinishing;
    requestFinish(frame);
    return;
  }
  rcSegTableLoad(proc, request->flags & kLoadKeepLanguage);
  // Set before the entry is pushed, so that the callee's result arrives at crRunFrameDone.
  frame->step = crRunFrameDone;
  if (request->release) rnTempRelease(request->release);
  request->release = nullptr;
  frame->flags |= kFrameTakesResult;
  const bool persistent = request->flags & kRequestPersistent;
  ProcFrame* entry = rnProcFramePush(persistent ? kProcPersistent : 0);
  if (!entry) {
    request->status = kStatusError;
    frame->step = crRunFrame;
    requestFinish(frame);
    return;
  }
  // Points into this request's body, which stays valid because the request frame lies beneath the
  // entry.
  entry->callRecord = &request->record;
  // A persistent procedure holds one use more, so a count of 1 becomes 2.
  if (persistent) ++proc->cr_use_count;
  rnProcPush(request->name, nullptr, nullptr);
}

void crRunFrameDone() {
  RunFrame* frame = rnFrames.current;
  ProcRequestFrame* request = requestOf(frame);
  // Passed on by requestFinish as the pop's result, which rnRunDone reads.
  request->status = frame->result;
  frame->result = 0;
  frame->flags &= static_cast<uint16_t>(~kFrameTakesResult);
  requestFinish(frame);
}
