/*
 * Keeps rcContext in step with the activation and procedure descriptor in use. Making an
 * activation current first loads its expression segment, then copies the descriptor's segment
 * tables and the activation's saved action position into rcContext. A segment switch writes both
 * rcContext and the descriptor, so a later restore finds the same segment again. Loads made while
 * an expression segment is in use are bracketed by a pin and an unpin, and the unpin must follow
 * only a pin that succeeded.
 */
#include "devevoza/runtime/proc_context.h"

#include "devevoza/runtime/exec_buffer.h"
#include "devevoza/runtime/proc_cache.h"
#include "devevoza/runtime/rcode_context.h"
#include "devevoza/runtime/segment_use.h"
#include "devevoza/session/messages.h"

namespace {

uint16_t currentExpression(const RcActivation* activation) {
  if (!activation || !activation->procedure) return kXbNoSegment;
  return activation->procedure->curEcodeSeg;
}

}  // namespace

ProcDesc* rcCurrentProcGet() { return rcProcDir.current; }
void rcCurrentProcSet(ProcDesc* proc) { rcProcDir.current = proc; }

void rcCtxRestore(ProcDesc* proc, const RcActivation* activation) {
  rcContext.procedure = proc;
  rcContext.activation = const_cast<RcActivation*>(activation);
  rcContext.initValBase = nullptr;
  rcContext.actionSegs = reinterpret_cast<const uint16_t*>(proc->acodeSegs);
  // The action position comes from the activation, not the descriptor: an internal procedure runs
  // from its own segment with index -1, which acodeSegs does not record.
  rcContext.actionBase = activation ? activation->savedActionBase : nullptr;
  rcContext.actionIndex = activation ? activation->savedActionIndex : 0;
  rcContext.expressionIndex = proc->ecodeSegs[4];
  rcContext.expressionSegs = reinterpret_cast<const uint16_t*>(proc->ecodeSegs);
  rcContext.expressionBase = proc->curEcodeSeg == kXbNoSegment ? nullptr : xbSegmentData(proc->curEcodeSeg);
  rcContext.debugBase = nullptr;
  rcContext.frameSegs = proc->frameSegs ? &proc->frameSegs[0].segment : nullptr;
  rcContext.textBase = proc->textBase;
  rcContext.textCharWidth = static_cast<uint16_t>(proc->textCharWidth);
}

// A missing action segment is only reported, while the expression segment is loaded. Slot 4 of
// ecodeSegs holds the current index, so a value of 2 there loads ecodeSegs[2]; the mask keeps the
// index within the four segment slots.
void rcProcRebindEcode(ProcDesc* proc) {
  if (proc->curAcodeSeg != kXbNoSegment && !xbSegmentData(proc->curAcodeSeg))
    msgn(kMsgActionNotResident, {proc->name ? proc->name : ""});
  if (proc->curEcodeSeg == kXbNoSegment) return;
  const uint16_t segment = rcSegUnsigned(proc->ecodeSegs[proc->ecodeSegs[4] & 3]);
  if (segment == kXbNoSegment) return;
  xbSegmentLoad(segment);
  if (rcSegPin(segment)) rcSegUnpin(segment);
}

void rcSetCurrentProc(RcActivation* activation) {
  ProcDesc* proc = activation->procedure;
  rcProcDir.current = proc;
  // This must come before rcCtxRestore, which only looks up the address of the expression segment
  // and does not load it.
  rcProcRebindEcode(proc);
  rcCtxRestore(proc, activation);
}

void rcProcUnpinInitVal(ProcDesc* proc) {
  if (proc->ivSeg != kXbNoSegment) rcSegUnpin(proc->ivSeg);
}

void rcSegSwitch(uint16_t segment, int index, int kind) {
  ProcDesc* proc = rcProcDir.current;
  if (!proc || (kind != kSwitchAction && kind != kSwitchExpression)) return;
  uint8_t* data = xbSegmentLoad(segment);
  // When the load gives no data nothing has been changed yet, so rcContext and the descriptor
  // still agree on the previous segment.
  if (!data) return;
  if (kind == kSwitchAction) {
    rcContext.actionBase = data;
    rcContext.actionIndex = static_cast<int16_t>(index);
    proc->curAcodeSeg = segment;
    proc->acodeSegs[4] = static_cast<int16_t>(index);
  } else {
    rcContext.expressionBase = data;
    rcContext.expressionIndex = static_cast<int16_t>(index);
    proc->curEcodeSeg = segment;
    proc->ecodeSegs[4] = static_cast<int16_t>(index);
  }
}

uint8_t* rcFramePtr(uint16_t frame) {
  const uint16_t* table = rcContext.frameSegs;
  const auto* proc = static_cast<const ProcDesc*>(rcContext.procedure);
  // The table holds {segment, frame number} pairs indexed by frame number;
  // a frame past the procedure's highest is never read.
  const bool inTable = table && proc && frame >= 1 && frame <= proc->frameCount;
  // Each pair takes two uint16_t, so frame 3 reads element 6, the segment half of frameSegs[3].
  const uint16_t segment = inTable ? table[frame * 2] : kXbNoSegment;
  if (segment == kXbNoSegment) {
    msgn(kMsgSegBeyondTable, {static_cast<int64_t>(segment)});
    return nullptr;
  }
  if (uint8_t* data = xbSegmentData(segment)) return data;
  const auto* activation = static_cast<const RcActivation*>(rcContext.activation);
  // The load may need room in the execution buffer, so the running expression segment is held
  // meanwhile. The flag makes sure that only a pin taken here is undone.
  const bool pinned = xbPinExprSegment(activation);
  uint8_t* data = xbSegmentLoad(segment);
  if (pinned) xbUnpinExprSegment(activation);
  return data;
}

bool xbPinExprSegment(const RcActivation* activation) {
  const uint16_t segment = currentExpression(activation);
  // rcSegPin leaves in-place segments alone and reports one beyond the table.
  return segment != kXbNoSegment && rcSegPin(segment);
}

void xbUnpinExprSegment(const RcActivation* activation) {
  const uint16_t segment = currentExpression(activation);
  if (segment != kXbNoSegment) rcSegUnpin(segment);
}

// Each segment is pinned before the next is loaded, the current one first, so later loads cannot
// displace it. With index 2 the order is 2, 0, 1, 3. The result covers only the last segment
// tried; the array is what rcProcUnpinExprSegments needs.
bool rcProcPinExprSegments(const RcActivation* activation, uint8_t pinned[4]) {
  for (int i = 0; i < 4; ++i) pinned[i] = 0;
  if (!activation || !activation->procedure) return false;
  ProcDesc* proc = activation->procedure;
  const int current = proc->ecodeSegs[4] & 3;
  bool last = false;
  auto pinOne = [&](int i) {
    const uint16_t segment = rcSegUnsigned(proc->ecodeSegs[i]);
    if (segment == kXbNoSegment) return;
    xbSegmentLoad(segment);
    last = rcSegPin(segment);
    pinned[i] = last ? 1 : 0;
  };
  pinOne(current);
  for (int i = 0; i < 4; ++i)
    if (i != current) pinOne(i);
  return last;
}

void rcProcUnpinExprSegments(const RcActivation* activation, const uint8_t pinned[4]) {
  if (!activation || !activation->procedure) return;
  for (int i = 0; i < 4; ++i) {
    const uint16_t segment = rcSegUnsigned(activation->procedure->ecodeSegs[i]);
    if (pinned[i] && segment != kXbNoSegment) rcSegUnpin(segment);
  }
}

// Finds the segment by the internal procedure's number; an unknown number changes nothing.
void rcIprocEnter(RcActivation* activation, int16_t number) {
  ProcDesc* proc = activation->procedure;
  for (uint16_t i = 0; i < proc->iprocCount; ++i) {
    if (proc->iprocSegs[i].number != number) continue;
    const uint16_t segment = proc->iprocSegs[i].segment;
    const bool pinned = xbPinExprSegment(activation);
    uint8_t* data = xbSegmentLoad(segment);
    rcSegPin(segment);
    rcSegUse(segment);
    if (pinned) xbUnpinExprSegment(activation);
    rcContext.actionBase = data;
    rcContext.actionIndex = -1;
    rcContext.actionSegs = reinterpret_cast<const uint16_t*>(proc->acodeSegs);
    // Saved as well as set, so that rcCtxRestore on this activation returns to the internal
    // procedure's segment.
    activation->savedActionBase = data;
    activation->savedActionIndex = -1;
    return;
  }
}

void rcIprocLeave(RcActivation* activation, int16_t number) {
  ProcDesc* proc = activation->procedure;
  for (uint16_t i = 0; i < proc->iprocCount; ++i)
    if (proc->iprocSegs[i].number == number) rcSegRelease(&proc->iprocSegs[i].segment, false);
  // The action registers go back to what the caller saved. Without a caller the base becomes null
  // and the index 0, while the segment table stays as it was.
  const RcActivation* caller = activation->caller;
  rcContext.actionBase = caller ? caller->savedActionBase : nullptr;
  rcContext.actionIndex = caller ? caller->savedActionIndex : 0;
  rcContext.actionSegs = caller && caller->procedure ? reinterpret_cast<const uint16_t*>(caller->procedure->acodeSegs)
                                                     : rcContext.actionSegs;
}

void rcProcReleaseAcode(ProcDesc* proc, bool clear) {
  // Stops at the first negative slot, so segments must fill the slots from 0 without gaps: {12,
  // 15, -1, -1} releases 12 and 15. Slot 4 is an index and is not released.
  for (int i = 0; i < 4 && proc->acodeSegs[i] >= 0; ++i) rcSegReleaseSigned(&proc->acodeSegs[i], clear);
}

void rcProcReleaseEcode(ProcDesc* proc, bool clear) {
  for (int i = 0; i < 4 && proc->ecodeSegs[i] >= 0; ++i) rcSegReleaseSigned(&proc->ecodeSegs[i], clear);
}
