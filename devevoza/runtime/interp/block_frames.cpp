// Block frames and condition records: a block's frame pushes its condition
// record, opens its buffer scopes, runs its statement chain, drives its
// passes (or its query), runs its end chain and finally closes the scopes
// and hands its condition and status outward.
#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/executor.h"
#include "devevoza/session/messages.h"
#include "devevoza/support/condition.h"
#include "devevoza/support/runtime_context.h"

// Innermost record of a stack linked through outer, null when no block is active. A block's record
// lies inside its own frame's body, so it has to be unlinked before that frame is popped.
ConditionRecord* rnConditionCurrent = nullptr;

namespace {
// No trigger is due until the trigger runtime exists.
int noTriggerDue(RecordBuffer*) { return 0; }
}  // namespace

BlockHooks rnBlockHooks{rnRecordPhrasePush, nullptr, nullptr, noTriggerDue, nullptr};

namespace {

// A pass frame's body (kind 3): the block and how many passes it started.
struct PassFrame {
  const uint8_t* block;
  int32_t passes;
};

const BlockRecord* blockOf(const uint8_t* bytes) { return reinterpret_cast<const BlockRecord*>(bytes); }
BlockFrame* blockFrameOf(RunFrame* frame) { return static_cast<BlockFrame*>(frame->body()); }

// The most elements a buffer-scope chain can have in one segment; a longer
// walk has met a cycle.
constexpr int kScopeChainMax = static_cast<int>(kRcSegmentLimit / sizeof(BufferPairElement));

// False means that a handle did not resolve or the chain ran too long, but the elements before
// that point have already been visited. Callers that change state rely on the dry walk in
// chainsResolve and ignore the result.
template <typename Visit>
bool forEachScope(const BlockRecord* block, Visit visit) {
  int count = 0;
  for (uint16_t handle = block->bufferScopes; handle != 0; ++count) {
    const auto* element = reinterpret_cast<const BufferPairElement*>(rnAcodeRecord(handle, sizeof(BufferPairElement)));
    if (!element || count > kScopeChainMax) return false;
    visit(*element);
    handle = element->next;
  }
  return true;
}

// Whether every chain a block record names starts inside its segment.
bool chainsResolve(const BlockRecord* block) {
  // A zero handle means the block has no such chain. Only the first statement of each chain is
  // checked here, not the ones after it.
  const uint16_t chains[] = {block->initChain, block->iterChain,  block->bodyChain, block->endChain,
                             block->releaseChain, block->endkeyChain, block->errorChain,
                             block->iterReleaseChain, block->stopChain, block->quitChain};
  for (uint16_t chain : chains)
    if (chain != 0 && !rnAcodeRecord(chain, sizeof(StatementHead))) return false;
  if (block->findList != 0 && !rnAcodeRecord(block->findList, sizeof(RecordPhraseNode))) return false;
  return forEachScope(block, [](const BufferPairElement&) {});
}

// Tags 0 and -1 carry no line, so the call keeps the last one set.
void setLineTag(int16_t tag) {
  if (rnCalls.top && tag != 0 && tag != -1) rnCalls.top->lineTag = tag;
}

void notBuilt(const char* what) {
  msgt("%BFatal: %s is not built yet.", {what});
}

}  // namespace

// The caller owns the record and must keep it in place until rnBlockCtxPop. The targets start at
// -1 because rnBlockCtxPop takes any value from 0 up as a block id.
void rnBlockCtxPush(ConditionRecord* record, const void* block) {
  *record = ConditionRecord{};
  record->actionTarget = -1;
  record->undoTarget = -1;
  record->flags = kCondPushed;
  record->block = block;
  record->outer = rnConditionCurrent;
  rnConditionCurrent = record;
  // A leave still standing from earlier would otherwise end the new block before its first pass.
  rnBlockExitCode = 0;
}

void rnBlockCtxPop() {
  ConditionRecord* inner = rnConditionCurrent;
  if (!inner) return;
  ConditionRecord* outer = inner->outer;
  if (outer) {
    const int16_t ownId = inner->block ? blockOf(static_cast<const uint8_t*>(inner->block))->blockId : -1;
    // An action aimed at this block stops here, while one aimed further out travels on. In block
    // 7, target 3 is copied to the outer record and target 7 is not, unless the session has an
    // error status, which copies the code and both targets regardless.
    if ((inner->actionTarget >= 0 && inner->actionTarget != ownId) || rtSession->errorStatus != 0) {
      outer->code = inner->code;
      outer->undoTarget = inner->undoTarget;
      outer->actionTarget = inner->actionTarget;
    }
    if (inner->endkey) outer->endkey = inner->endkey;
    if (inner->code == kCondStop) {
      outer->errorMark = kCondStop;
      outer->status = kCondStop;
    } else {
      outer->status = inner->status;
      // The outer status is overwritten, but an outer quit, stop or error mark is kept, so an
      // inner block that ended normally cannot erase it.
      if (outer->errorMark != kStatusQuit && outer->errorMark != kCondStop && outer->errorMark != kCondError)
        outer->errorMark = inner->errorMark;
    }
    outer->flags |= inner->flags & kCondCarriedOut;
  }
  rnConditionCurrent = outer;
  rnBlockExitCode = 0;
}

// Everything is checked before the frame is allocated, so a null return leaves the frame stack as
// it was.
BlockFrame* rnBlockFramePush(uint16_t handle, uint8_t flags) {
  const auto* bytes = rnAcodeRecord(handle, sizeof(BlockRecord));
  if (!bytes || !chainsResolve(blockOf(bytes))) return nullptr;
  auto* frame = static_cast<BlockFrame*>(rnFrameAlloc(kBlockFrameSize));
  RunFrame::ofBody(frame)->kind = kFrameKindBlock;
  RunFrame::ofBody(frame)->step = rnBlockStart;
  frame->block = bytes;
  frame->flags = flags;
  frame->scopeId = kNoScopeId;
  return frame;
}

void rnBlockStart() {
  RunFrame* frame = rnFrames.current;
  BlockFrame* body = blockFrameOf(frame);
  const BlockRecord* block = blockOf(body->block);
  condPumpEvents();
  setLineTag(block->startLine);
  rnBlockCtxPush(&body->condition, body->block);
  body->scopeId = block->bufferScopes ? bufNewScopeId() : kNoScopeId;
  // Taken before the scope nodes are added, so that releasing to this mark in rnBlockFinish also
  // frees the nodes placed on the temporary stack.
  body->tstkMark = rnTempMark();
  // A persistent procedure's main block keeps its scopes past its end: its
  // nodes come from the call's pool instead of the temporary stack.
  Pool* scopePool = (body->flags & kBlockFramePersistentMain) && rnCalls.top ? rnCalls.top->pool : nullptr;
  forEachScope(block, [&](const BufferPairElement& element) {
    if (BufferScopeList* list = rnBlockHooks.scopeList ? rnBlockHooks.scopeList(element.tableId) : nullptr)
      bufNodeAdd(list, element.number, nullptr, scopePool, body->scopeId, nullptr);
  });
  // The result of whatever runs above this frame arrives in frame->result, which rnBlockAfterBody
  // reads. With no initial chain it stays 0 and counts as success.
  frame->flags |= kFrameTakesResult;
  frame->result = 0;
  frame->step = rnBlockAfterBody;
  if (block->initChain == 0) return;
  // A simple initial chain runs to its end inside this call, so its status is stored by hand;
  // otherwise a chain frame delivers it later.
  if (block->optionFlags & kBlockSimpleInit) {
    frame->result = rnExecStatements(block->initChain, true);
    return;
  }
  rnChainPush(block->initChain, true);
}

void rnBlockAfterBody() {
  RunFrame* frame = rnFrames.current;
  BlockFrame* body = blockFrameOf(frame);
  const BlockRecord* block = blockOf(body->block);
  // Set first so that each early return below, failed or not, still goes through the block's end
  // and closes its scopes.
  frame->step = rnBlockEnd;
  if (frame->result != 0) {
    body->condition.status = static_cast<int16_t>(frame->result);
    return;
  }
  body->condition.inBlock = 1;
  if ((block->optionFlags & kBlockRepeats) && rnBreakLevelReset(body->block, nullptr) != 0) {
    body->condition.status = kStatusError;
    return;
  }
  if (block->findList == 0) {
    // A leave during the initial chain means that no pass starts at all.
    if (rnBlockExitCode == kCondLeave) return;
    auto* pass = static_cast<PassFrame*>(rnFrameAlloc(sizeof(RunFrame) + sizeof(PassFrame)));
    RunFrame::ofBody(pass)->kind = kFrameKindPass;
    RunFrame::ofBody(pass)->step = rnBlockPass;
    pass->block = body->block;
    return;
  }
  if (rnQueryIterationFlags & kQueryIterationLock) {
    msgn(kMsgQueryIterationLocked, {rnProcedureName()});
    rnQueryIterationFlags |= kQueryIterationRefused;
    // The refusal goes into the frame's result, which rnBlockFinish reads, and not into the
    // condition status that rnBlockEnd tests.
    frame->result = kStatusError;
    return;
  }
  frame->step = rnBlockAfterQuery;
  if (!rnBlockHooks.pushRecordPhrase) {
    notBuilt("the record-phrase frame");
    frame->step = rnBlockEnd;
    return;
  }
  rnBlockHooks.pushRecordPhrase(body->block, block->findList, &body->endOfIteration);
}

// The step is never changed, so control returns here after each iteration. For a single-pass block
// the first entry finds passes 0 and starts one; the second finds 1 and pops the frame.
void rnBlockPass() {
  RunFrame* frame = rnFrames.current;
  auto* pass = static_cast<PassFrame*>(frame->body());
  const BlockRecord* block = blockOf(pass->block);
  // A block that does not iterate ends after its one pass.
  if (rnBlockExitCode == kCondLeave || (block->singlePass && pass->passes > 0)) {
    rnFramePop(0);
    return;
  }
  ++pass->passes;
  rnIterPush(pass->block, 0);
  setLineTag(block->startLine);
}

void rnBlockAfterQuery() {
  RunFrame* frame = rnFrames.current;
  BlockFrame* body = blockFrameOf(frame);
  const BlockRecord* block = blockOf(body->block);
  body->condition.status = static_cast<int16_t>(frame->result);
  frame->step = rnBlockEnd;
  // Another round needs a clean result, a repeating block, no leave and records left. It passes 0
  // in place of the find list, which only the first round hands over.
  if (frame->result == 0 && (block->optionFlags & kBlockRepeats) && rnBlockExitCode != kCondLeave &&
      !body->endOfIteration && rnBlockHooks.pushRecordPhrase) {
    frame->step = rnBlockAfterQuery;
    rnBlockHooks.pushRecordPhrase(body->block, 0, &body->endOfIteration);
  }
}

void rnBlockEnd() {
  RunFrame* frame = rnFrames.current;
  BlockFrame* body = blockFrameOf(frame);
  const BlockRecord* block = blockOf(body->block);
  if (body->condition.status != 0) {
    const int32_t error = rtSession->sessionError;
    // Zero, positive values, -4 and -2 become the general failure; other negative values, such as
    // -3, are kept.
    if (error >= 0 || error == -4 || error == -2) rtSession->sessionError = kSessionErrorFailed;
    rnSqlModeClear();
  }
  frame->step = rnBlockFinish;
  // The chain runs while the buffer scopes and the condition record are still in place;
  // rnBlockFinish takes them down afterwards.
  if (block->iterReleaseChain != 0) rnChainPush(block->iterReleaseChain, false);
}

void rnBlockFinish() {
  RunFrame* frame = rnFrames.current;
  BlockFrame* body = blockFrameOf(frame);
  const BlockRecord* block = blockOf(body->block);
  if (!(body->flags & kBlockFramePersistentMain))
    forEachScope(block, [&](const BufferPairElement& element) {
      if (BufferScopeList* list = rnBlockHooks.scopeList ? rnBlockHooks.scopeList(element.tableId) : nullptr)
        bufCtxClear(list, element.number, body->scopeId, nullptr);
    });
  // Must follow the scope clearing, since the scope nodes may lie in the memory released here.
  rnTempRelease(body->tstkMark);
  rnBlockCtxPop();
  // After the pop the current record is the outer one, so a failed result replaces even a mark
  // that rnBlockCtxPop kept. The frame itself pops with 0, and the failure travels by the
  // condition record alone.
  if (frame->result != 0 && rnConditionCurrent) rnConditionCurrent->errorMark = static_cast<int16_t>(frame->result);
  rnFramePop(0);
}
