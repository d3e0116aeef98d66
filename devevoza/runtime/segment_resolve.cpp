// Handle resolution while a procedure runs: a handle is an offset from the
// base of its segment, after switching to the segment its low 2 bits name.
#include <cstdint>

#include "devevoza/rcode/rcode_layout.h"
#include "devevoza/runtime/exec_buffer.h"
#include "devevoza/runtime/procedures.h"
#include "devevoza/runtime/rcode_context.h"

RcodeContext rcContext{};

namespace {

// The base of entry n of a segment array, made resident; none when the
// procedure has no such segment or it cannot be loaded (reported).
uint8_t* residentBase(const uint16_t* segments, int n) {
  if (!segments || segments[n] == kXbNoSegment) return nullptr;
  return xbSegmentLoad(segments[n]);
}

}  // namespace

void rcSegSwitchAction(int n) {
  if (uint8_t* base = residentBase(rcContext.actionSegs, n)) {
    rcContext.actionBase = base;
    rcContext.actionIndex = static_cast<int16_t>(n);
  }
}

void rcSegSwitchExpression(int n) {
  if (uint8_t* base = residentBase(rcContext.expressionSegs, n)) {
    rcContext.expressionBase = base;
    rcContext.expressionIndex = static_cast<int16_t>(n);
  }
}

void* rcAcodePtr(uint32_t handle) {
  const auto h = static_cast<SegHandle>(handle);
  if (h == 0) return nullptr;
  const int n = rcHandleSegment(h);
  if (rcContext.actionIndex != -1 && rcContext.actionIndex != n) {
    rcSegSwitchAction(n);
    if (rcContext.actionIndex != n) return nullptr;
  }
  return rcContext.actionBase ? rcContext.actionBase + rcHandleOffset(h) : nullptr;
}

void* rcEcodePtr(uint16_t handle) {
  if (handle == 0) return nullptr;
  const int n = rcHandleSegment(handle);
  if (rcContext.expressionIndex != n) {
    rcSegSwitchExpression(n);
    if (rcContext.expressionIndex != n) return nullptr;
  }
  return rcContext.expressionBase ? rcContext.expressionBase + rcHandleOffset(handle) : nullptr;
}
