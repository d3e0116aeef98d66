// Block iteration: one iteration frame per pass of a block. It opens a
// transaction level when the block is undoable, runs the pass's statements,
// applies the block's ON ENDKEY, ERROR, STOP and QUIT phrases to a failure,
// runs the end and step chains, commits or undoes the level and decides
// between another pass, RETRY, NEXT and LEAVE. The frame pops with its
// undone flag; the block-exit code tells the pass routine what comes next.
//
// The block record's fields as this runtime reads them: the statements of a
// pass are the body chain, the step chain is the iteration chain (TO step,
// WHILE test), the end chain and the release list are the record's own, the
// phrases are the ENDKEY, ERROR, STOP and QUIT chains; a block that does not
// iterate (singlePass) leaves where another would take NEXT.
#include "devevoza/esql/esql.h"
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/session/trans_levels.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/runtime_context.h"

namespace {

constexpr uint32_t kEsqlSessionBit = 0x02;
constexpr int16_t kLineNone = -1;
constexpr int kCodeReleaseBuffer = kActBuffer;
constexpr int32_t kSessionErrorEndOfDataOther = -2;
constexpr int32_t kSessionErrorStatement = -4;

RunFrame* iterFrame() { return rnFrames.current; }
IterFrame* iterOf(RunFrame* frame) { return static_cast<IterFrame*>(frame->body()); }
const BlockRecord* blockOfIter(const IterFrame* iter) { return reinterpret_cast<const BlockRecord*>(iter->block); }
ConditionRecord& record() { return *rnConditionCurrent; }

void goTo(FrameStep step) { iterFrame()->step = step; }

// The condition test that starts several steps: an interrupt status, a
// pending condition bit or a poll that reports one. The conditions become
// the record's and the frame goes on to the decision.
bool conditionTaken() {
  if (rtSession->errorStatus != kErrorStatusInterrupt && ConditionWord.load() == 0 && condPoll() == 0) return false;
  rnCheckConditions();
  goTo(rnIterDecide);
  return true;
}

// Runs a chain on a statement frame above the iteration frame; its result
// comes back as the frame's result, at `next`.
void runChain(uint16_t chain, bool leaveOnCondition, FrameStep next) {
  goTo(next);
  rnChainPush(chain, leaveOnCondition);
}

int32_t takeResult() {
  RunFrame* frame = iterFrame();
  const int32_t result = frame->result;
  frame->result = 0;
  return result;
}

// An ON phrase: a RETURN-shaped statement whose code and targets become the
// condition record's. False when the block has none (or it does not
// resolve).
bool applyPhrase(uint16_t phrase) {
  const auto* action = reinterpret_cast<const UndoAction*>(rnAcodeRecord(phrase, sizeof(UndoAction)));
  if (!action) return false;
  record().code = action->conditionCode;
  record().undoTarget = action->undoTarget;
  record().actionTarget = action->actionTarget;
  return true;
}

void failWith(IterFrame* iter, int32_t status) {
  record().status = static_cast<int16_t>(status);
  iter->failure = status;
}

// The block's buffer-release list: each code-56 statement names a buffer
// slot whose record is detached.
void releaseBuffers(const BlockRecord* block) {
  int count = 0;
  for (uint16_t handle = block->releaseChain; handle != 0 && count < 0x4000; ++count) {
    const auto* action = reinterpret_cast<const OperandAction*>(rnAcodeRecord(handle, sizeof(OperandAction)));
    if (!action) return;
    if (action->head.code == kCodeReleaseBuffer && rnBlockHooks.detach)
      rnBlockHooks.detach(static_cast<int16_t>(action->operand));
    handle = action->head.next;
  }
}

void endLevel(IterFrame* iter) {
  iter->status = tmBlockEnd(iter->level);
  if (iter->status == 0) iter->levelOpen = 0;
}

void exitWith(IterFrame* iter, int16_t code) {
  rnBlockExitCode = code;
  rnIterPop(iter->undone);
}

}  // namespace

IterFrame* rnIterPush(const uint8_t* block, uint16_t preamble) {
  auto* iter = static_cast<IterFrame*>(rnFrameAlloc(kIterFrameSize));
  RunFrame* frame = RunFrame::ofBody(iter);
  frame->kind = kFrameKindPass;
  frame->step = rnIterStart;
  frame->flags |= kFrameTakesResult;
  iter->block = block;
  iter->preamble = preamble;
  return iter;
}

void rnIterStart() {
  IterFrame* iter = iterOf(iterFrame());
  const BlockRecord* block = blockOfIter(iter);
  iter->nextAllowed = (block->optionFlags & kBlockNextAllowed) ? 1 : 0;
  record().code = 0;
  record().actionTarget = -1;
  record().undoTarget = -1;
  record().restart = 0;
  record().status = 0;
  record().flags &= static_cast<uint16_t>(~kCondRecordMarked);
  rnBlockExitCode = 0;
  if (iter->preamble == 0) {
    goTo(rnIterBegin);
    return;
  }
  record().flags |= kCondPassRunning;
  iter->mark = rnTempMark();
  if (block->optionFlags & kBlockSimpleInit) {
    iterFrame()->result = rnExecStatements(iter->preamble, true);
    goTo(rnIterPreambleDone);
    return;
  }
  runChain(iter->preamble, true, rnIterPreambleDone);
}

void rnIterPreambleDone() {
  IterFrame* iter = iterOf(iterFrame());
  iter->status = takeResult();
  rnTempRelease(iter->mark);
  iter->mark = nullptr;
  const auto running = static_cast<uint16_t>(kCondPassRunning | kCondPassFailed);
  if (rtSession->errorStatus == kErrorStatusInterrupt || ConditionWord.load() != 0 || condPoll() != 0) {
    record().flags &= static_cast<uint16_t>(~running);
    rnCheckConditions();
    goTo(rnIterDecide);
    return;
  }
  if (record().flags & kCondPassFailed) {
    record().status = kCondError;
    iter->status = kStatusError;
  }
  record().flags &= static_cast<uint16_t>(~running);
  if (iter->status == 0 && record().status == 0) {
    goTo(rnIterBegin);
    return;
  }
  rnBlockExitCode = kCondLeave;
  rnIterPop(0);
}

void rnIterBegin() {
  IterFrame* iter = iterOf(iterFrame());
  const BlockRecord* block = blockOfIter(iter);
  record().code = 0;
  record().actionTarget = -1;
  record().undoTarget = -1;
  record().status = 0;
  rnBlockExitCode = 0;
  iter->levelOpen = 0;
  iter->undone = 0;
  iter->retry = 0;
  iter->status = 0;
  if (block->undoable) {
    iter->level = tmPushLevel(block->transaction != 0);
    iter->levelOpen = 1;
  }
  if (rtSession->errorStatus == kErrorStatusInterrupt || ConditionWord.load() != 0 || condPoll() != 0) {
    iter->status = rnCheckConditions();
    goTo(rnIterConditions);
    return;
  }
  if (block->bodyChain != 0) runChain(block->bodyChain, true, rnIterBodyDone);
  else goTo(rnIterConditions);
}

void rnIterBodyDone() {
  IterFrame* iter = iterOf(iterFrame());
  iter->status = takeResult();
  if (iter->status == 0) iter->status = record().status;
  goTo(rnIterConditions);
}

void rnIterConditions() {
  IterFrame* iter = iterOf(iterFrame());
  const BlockRecord* block = blockOfIter(iter);
  const int16_t errorStatus = rtSession->errorStatus;
  const int32_t status = iter->status;
  if (errorStatus == kErrorStatusQuit) {
    if (applyPhrase(block->quitChain)) rtSession->errorStatus = 0;
  } else if (errorStatus == 0 && status != 0) {
    if (status == kCondEndkey || status == kCondEndkeyOther) {
      if (!applyPhrase(block->endkeyChain)) failWith(iter, status);
      if (status == kCondEndkey) record().endkey = 1;
    } else if (status == kStatusStop || status == kStatusChainBlocked) {
      if (block->stopChain == 0 || (block->blockId != 0 && rnStopPending() != 0) || !applyPhrase(block->stopChain)) {
        failWith(iter, status);
      } else {
        if (record().code != kCondStop && record().errorMark == kCondStop) record().errorMark = record().code;
        record().status = 0;
      }
    } else if (!applyPhrase(block->errorChain)) {
      failWith(iter, status);
    }
  }
  if (block->endLine != kLineNone && block->endLine != 0 && rnCalls.top) rnCalls.top->lineTag = block->endLine;
  goTo(rnIterEnd);
}

void rnIterEnd() {
  IterFrame* iter = iterOf(iterFrame());
  const BlockRecord* block = blockOfIter(iter);
  iter->status = 0;
  if (iter->failure != 0 || record().errorMark != 0 || (record().code != 0 && record().undoTarget != -1)) {
    goTo(rnIterDecide);
    return;
  }
  if (record().code == kCondNext && record().actionTarget == block->blockId && iter->nextAllowed) {
    record().code = 0;
    record().actionTarget = -1;
  }
  if (block->endChain != 0) runChain(block->endChain, true, rnIterEndDone);
  else goTo(rnIterStep);
}

void rnIterEndDone() {
  iterOf(iterFrame())->status = takeResult();
  goTo(rnIterStep);
}

void rnIterStep() {
  IterFrame* iter = iterOf(iterFrame());
  const BlockRecord* block = blockOfIter(iter);
  if (conditionTaken()) return;
  if (iter->status == 0 && record().code != kCondLeave && record().code != kCondEndkey && block->iterChain != 0)
    runChain(block->iterChain, false, rnIterStepDone);
  else
    goTo(rnIterCommit);
}

void rnIterStepDone() {
  iterOf(iterFrame())->status = takeResult();
  goTo(rnIterCommit);
}

void rnIterCommit() {
  IterFrame* iter = iterOf(iterFrame());
  const BlockRecord* block = blockOfIter(iter);
  if (conditionTaken()) return;
  goTo(rnIterCommitDone);
  if (iter->status != 0 || !block->undoable || !iter->levelOpen) return;
  RecordBuffer** dirty = tmCollectDirtyBuffers();
  if (dirty && *dirty) {
    iter->dirtyList = dirty;
    iter->dirtyNext = 0;
    goTo(rnIterWriteDirty);
    return;
  }
  endLevel(iter);
}

void rnIterWriteDirty() {
  IterFrame* iter = iterOf(iterFrame());
  const int32_t result = takeResult();
  if (result != 0) {
    iter->status = result;
    iter->dirtyList = nullptr;
    goTo(rnIterCommitDone);
    return;
  }
  // Each buffer's write may push the frames of its triggers; this routine
  // is the frame's step again when they are done.
  while (RecordBuffer* buffer = iter->dirtyList[iter->dirtyNext]) {
    ++iter->dirtyNext;
    if (rnBlockHooks.needsWrite && rnBlockHooks.needsWrite(buffer) && rnBlockHooks.runWriteTriggers &&
        rnBlockHooks.runWriteTriggers(buffer) != 0)
      return;
  }
  // The level's end writes what is still changed.
  iter->dirtyList = nullptr;
  endLevel(iter);
  goTo(rnIterCommitDone);
}

void rnIterCommitDone() {
  IterFrame* iter = iterOf(iterFrame());
  const BlockRecord* block = blockOfIter(iter);
  if (conditionTaken()) return;
  if (iter->status == kStatusStop) failWith(iter, kStatusStop);
  else if (iter->status != 0 && !applyPhrase(block->errorChain)) failWith(iter, kStatusError);
  goTo(rnIterDecide);
}

void rnIterDecide() {
  IterFrame* iter = iterOf(iterFrame());
  const BlockRecord* block = blockOfIter(iter);
  ConditionRecord& cond = record();
  const int16_t id = block->blockId;
  const bool leaveInsteadOfNext = block->singlePass != 0;
  const bool endNoError = (block->optionFlags & kBlockEndNoError) != 0;
  int32_t& sessionError = rtSession->sessionError;

  // Embedded SQL: an error ends the block instead of retrying it.
  if (esqlModeWord.load() & kEsqlSessionBit) {
    const bool clean = iter->failure == 0 && iter->status == 0 && cond.code != kCondError &&
                       cond.code != kCondRetry && cond.code != kCondStop && cond.code != kStatusQuit &&
                       sessionError != kSessionErrorStatement && sessionError != kSessionErrorFailed &&
                       !(cond.code == kCondLeave && endNoError && sessionError != kSessionErrorEndOfData);
    if (!clean) {
      if (sessionError >= 0 || sessionError == kSessionErrorStatement || sessionError == kSessionErrorEndOfDataOther)
        sessionError = kSessionErrorFailed;
      if (cond.code == 0 || cond.code == kCondRetry) {
        cond.code = kCondError;
        rnBlockExitCode = kCondLeave;
        cond.status = 1;
      }
      rnSqlModeClear();
    }
  }

  const int16_t errorStatus = rtSession->errorStatus;
  if ((cond.code != 0 && cond.undoTarget != -1) || cond.status != 0 || cond.errorMark != 0 || iter->failure != 0) {
    iter->undone = 1;
    if (block->undoable && iter->levelOpen) {
      bfrej(cond.undoTarget == id && errorStatus != kErrorStatusInterrupt ? 1 : 0, iter->level);
      iter->levelOpen = 0;
    }
    const bool otherUndo = cond.undoTarget != -1 && cond.undoTarget != id;
    if (iter->failure != 0 || otherUndo || errorStatus == kErrorStatusInterrupt) releaseBuffers(block);
    if (iter->failure != 0) return exitWith(iter, kCondLeave);
    if (errorStatus != kErrorStatusInterrupt && cond.undoTarget == id) cond.undoTarget = -1;
    if (cond.actionTarget != -1 && cond.actionTarget != id) return exitWith(iter, kCondLeave);
    if (cond.code == kCondRetry) {
      if (cond.endkey || (cond.flags & kCondRecordMarked)) {
        iter->retry = 1;
        cond.restart = 1;
        goTo(rnIterBegin);
        return;
      }
      cond.code = kCondNext;
    }
    if (cond.code == kCondNext) {
      if (iter->nextAllowed || cond.endkey) {
        if (block->iterChain != 0) runChain(block->iterChain, false, rnIterNextDone);
        else rnIterNextDone();
        return;
      }
      cond.code = kCondLeave;
    }
    if (cond.code == kStatusQuit || cond.code == kCondStop || cond.code == kCondLeave || cond.code == kCondEndkey)
      return exitWith(iter, kCondLeave);
  }

  if (sessionError == kSessionErrorEndOfDataOther) {
    cond.status = 1;
    return exitWith(iter, kCondLeave);
  }
  if (sessionError == kSessionErrorEndOfData) {
    if (endNoError) sessionError = kSessionErrorNoData;
    else cond.code = kCondLeave;
  }

  cond.inBlock = 0;
  int16_t exit = 0;
  if (cond.code == kCondRetry) {
    if (cond.actionTarget == id) {
      cond.restart = 1;
      goTo(rnIterBegin);
      return;
    }
    exit = kCondLeave;
  } else if (cond.code == kCondNext) {
    exit = (cond.actionTarget != -1 && cond.actionTarget != id) || leaveInsteadOfNext ? kCondLeave : kCondNext;
  } else if (cond.code != 0 || leaveInsteadOfNext) {
    exit = kCondLeave;
  } else {
    exit = errorStatus != 0 ? kCondLeave : 0;
  }
  exitWith(iter, exit);
}

void rnIterNextDone() {
  IterFrame* iter = iterOf(iterFrame());
  takeResult();
  exitWith(iter, blockOfIter(iter)->singlePass ? kCondLeave : kCondNext);
}

void rnIterPop(int undone) {
  IterFrame* iter = iterOf(iterFrame());
  if (iter->mark) rnTempRelease(iter->mark);
  rnFramePop(undone);
}

int rnStopPending() { return rnNestedStopDepth > 0 ? -1 : 0; }
