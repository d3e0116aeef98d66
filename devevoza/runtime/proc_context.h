// The current procedure context: the operations that change the segment
// registers (rcContext) when a procedure or an internal procedure is
// entered or left, when another activation becomes current, and when a
// handle names another action or expression segment; and the pins taken
// around loads so that the segments in use stay resident.
#pragma once

#include <cstdint>

struct ProcDesc;

inline constexpr int kMsgActionNotResident = 2894;

// rcSegSwitch kinds.
inline constexpr int kSwitchAction = 2;
inline constexpr int kSwitchExpression = 4;

// The fields of a running procedure's activation that the context reads
// and writes.
struct RcActivation {
  ProcDesc* procedure;
  uint8_t* savedActionBase;
  int16_t savedActionIndex;  // -1 in an internal procedure's own segment
  RcActivation* caller;
};

void rcSetCurrentProc(RcActivation* activation);
void rcCtxRestore(ProcDesc* proc, const RcActivation* activation);
void rcProcRebindEcode(ProcDesc* proc);
void rcProcUnpinInitVal(ProcDesc* proc);
void rcSegSwitch(uint16_t segment, int index, int kind);
// The base of a frame's segment in the current frame table; none (with
// message 2889) when the frame has no segment.
uint8_t* rcFramePtr(uint16_t frame);
void rcIprocEnter(RcActivation* activation, int16_t number);
void rcIprocLeave(RcActivation* activation, int16_t number);
// True when this call pinned the activation's current expression segment.
bool xbPinExprSegment(const RcActivation* activation);
void xbUnpinExprSegment(const RcActivation* activation);
// Byte i of `pinned` tells whether this call pinned expression segment i.
bool rcProcPinExprSegments(const RcActivation* activation, uint8_t pinned[4]);
void rcProcUnpinExprSegments(const RcActivation* activation, const uint8_t pinned[4]);
void rcProcReleaseAcode(ProcDesc* proc, bool clear);
void rcProcReleaseEcode(ProcDesc* proc, bool clear);
ProcDesc* rcCurrentProcGet();
void rcCurrentProcSet(ProcDesc* proc);
