// A buffer's record let go, or checked before its write, after the WRITE
// triggers that are still due for it: a record changed inside a query or a
// FOR EACH level must pass its WRITE triggers before the buffer moves on or
// the record is checked for its write. The triggers run in a nested run of
// the frame machine; the release or check follows only when they succeed.
#include "devevoza/runtime/executor.h"
#include "devevoza/runtime/frame_stack.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/query_state.h"
#include "devevoza/runtime/record_buffers.h"
#include "devevoza/runtime/records.h"
#include "devevoza/support/condition.h"

namespace {

constexpr int kFinishRelease = 0x01;
constexpr int kFinishCheck = 0x02;
constexpr int kFinishOnlyHolder = 0x04;
constexpr uint8_t kFrameKindReleaseBoundary = 43;

bool onlyHolder(const BufferDesc* buffer) {
  return buffer->image->holder == bfRecordBuffer(const_cast<BufferDesc*>(buffer)) && !buffer->nextHolder;
}

bool writeTriggersDue(BufferDesc* buffer, int mode) {
  if (!(buffer->image->secondFlags & kImageWritePending)) return false;
  if ((mode & kFinishOnlyHolder) && !onlyHolder(buffer)) return false;
  return rnBlockHooks.needsWrite && rnBlockHooks.needsWrite(bfRecordBuffer(buffer));
}

// The release or the pre-write check the mode asks for: its status.
int finishStep(BufferDesc* buffer, int mode) {
  if (mode & kFinishRelease) return bfRelease(buffer);
  if (mode & kFinishCheck) return bfPreWriteCheck(buffer);
  return 0;
}

// Runs the buffer's WRITE triggers in a nested run: their status, -1111
// after a stop inside them (3161, the frames unwound).
int runWriteTriggersNested(BufferDesc* buffer) {
  RunFrame* below = rnFrames.current;
  const int32_t kept = below ? below->result : 0;
  rnFrameAlloc(kNestedRunFrameSize < sizeof(RunFrame) ? sizeof(RunFrame) : kNestedRunFrameSize);
  RunFrame* boundary = rnFrames.current;
  boundary->kind = kFrameKindReleaseBoundary;
  boundary->flags |= kFrameTakesResult | kFrameBoundary;
  int32_t result = 0;
  // The hook answers 0 when it pushed nothing to run.
  if (rnBlockHooks.runWriteTriggers && rnBlockHooks.runWriteTriggers(bfRecordBuffer(buffer)) != 0)
    result = rnRunNested(kMsgQryStopNested) != 0 ? kQryFailed : boundary->result;
  while (rnFrames.current && rnFrames.current != below) rnFramePop(0);
  if (below) below->result = kept;
  return result;
}

}  // namespace

int rnBufferFinish(BufferDesc* buffer, int mode) {
  // A schema trigger running for the record keeps it where it is.
  if (!buffer || !buffer->image || buffer->busyCount) return 0;
  if (!writeTriggersDue(buffer, mode)) return finishStep(buffer, mode);
  const int triggers = runWriteTriggersNested(buffer);
  const int step = triggers == 0 ? finishStep(buffer, mode) : 0;
  if (triggers == kBfStop || step == kBfStop) {
    condPollBit10();
    rnCheckConditions();
    return kBfStop;
  }
  if (triggers != 0) return triggers;
  return step != 0 ? kQryFailed : 0;
}

int rnBufferReleaseWritten(BufferDesc* buffer) { return rnBufferFinish(buffer, kFinishRelease); }

int rnBufferCheckWritten(BufferDesc* buffer) { return rnBufferFinish(buffer, kFinishOnlyHolder | kFinishCheck); }
