// Message numbers of the storage environment (contexts, shared memory,
// pools, latches and semaphores), named once for the code and the tests,
// the routines that send a message through a context's callback and take
// the fatal exit, and the shared control's shutdown state that precedes a
// fatal inconsistency. Every layer of the environment reports through
// these; they call nothing of the environment above them.
#pragma once

#include <cstdint>

#include "devevoza/dbmgr/env/context.h"
#include "devevoza/support/msg_args.h"

inline constexpr int kMsgSegmentNotCreated = 1719;
inline constexpr int kMsgSegmentNotOpened = 1720;
inline constexpr int kMsgNotRunning = 1423;
inline constexpr int kMsgBadMagic = 1179;
inline constexpr int kMsgBadVersion = 1178;
inline constexpr int kMsgShmInUse = 1260;
inline constexpr int kMsgReadOnlyBesideRunning = 1531;
inline constexpr int kMsgStaleSegments = 8872;
inline constexpr int kMsgShmTooLarge = 9144;
inline constexpr int kMsgShmLimit = 9145;
inline constexpr int kMsgProcessState = 1194;
inline constexpr int kMsgNoSegmentTable = 1094;
inline constexpr int kMsgNoPrivateIndex = 1083;
inline constexpr int kMsgTablesDoNotFit = 1188;

inline constexpr int kMsgRequestTooLarge = 6493;
inline constexpr int kMsgPoolNoSegment = 6494;
inline constexpr int kMsgPoolSegmentSmall = 6496;
inline constexpr int kMsgPoolExhausted = 6497;
inline constexpr int kMsgPoolExhaustedNoName = 6498;

inline constexpr int kMsgLatchSelfDeadlock = 3711;
inline constexpr int kMsgLatchOrder = 3712;
inline constexpr int kMsgLatchKind = 3713;
inline constexpr int kMsgLatchNotHeld = 3714;
inline constexpr int kMsgLatchNegativeNesting = 3715;
inline constexpr int kMsgLatchReleaseKind = 3716;
inline constexpr int kMsgLatchResumeUnsaved = 3717;
inline constexpr int kMsgLatchGroupOrder = 3718;
inline constexpr int kMsgLatchNotOwner = 3719;
inline constexpr int kMsgLatchWokenForOther = 3710;
inline constexpr int kMsgLatchWakeSelf = 3709;
inline constexpr int kMsgLatchReleasedAtExit = 5028;
inline constexpr int kMsgMemberReleasedAtExit = 5029;

inline constexpr int kMsgSemPostFailedFatal = 6517;
inline constexpr int kMsgSemSlotNotCreated = 1710;
inline constexpr int kMsgSemNoTable = 6267;
inline constexpr int kMsgSemCountUp = 6268;
inline constexpr int kMsgSemCountDown = 6269;
inline constexpr int kMsgSemPost = 6270;
inline constexpr int kMsgSemOpPost = 990;
inline constexpr int kMsgWokenWithoutCode = 1007;

// A numbered message through the message callback: the callback's result,
// or -1 without a context or callback.
int dbMessageNumber(DsmContext* context, int number, MsgArgs args = {});
// The same, then the fatal exit (flags 2, status 2).
[[noreturn]] void dbFatalMessage(DsmContext* context, int number, MsgArgs args = {});
// A printf-style message; a format beginning "%G" is fatal (flags 2,
// status 2) after the callback.
int dbLogMessage(DsmContext* context, const char* format, MsgArgs args = {});
// The fatal exit: exit callback, then the unwind to the call's recovery
// point (RuntimeUnwind) when the context is in a call, else the end of the
// session (rtProcessExit with 2).
[[noreturn]] void dsmThrowFatal(DsmContext* context, int flags, int status);

// The shared control's shutdown state (0 without an environment).
int dbShutdownState(const DsmContext* context);
// Sets the shutdown state (used before every fatal message of a latch, wait
// or log inconsistency).
void dbSetShutdownState(DsmContext* context, uint8_t state);
