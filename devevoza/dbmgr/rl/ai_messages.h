// Message numbers of the after-image log and of roll-forward.
#pragma once

inline constexpr int kMsgAiBlockSize = 504;
// rlaiOpen sends this after the message with the specific cause, so the reason for a failed open
// stands just before it.
inline constexpr int kMsgAiOpenFailed = 508;
inline constexpr int kMsgAiVersion = 752;
inline constexpr int kMsgAiOldFormat1 = 753;
inline constexpr int kMsgAiOldFormat2 = 754;
inline constexpr int kMsgAiOldFormat3 = 755;
inline constexpr int kMsgAiHeaderLength = 756;
inline constexpr int kMsgAiRedoExtent = 766;
inline constexpr int kMsgAiNoRoom = 827;
inline constexpr int kMsgAiNegativePosition = 828;
inline constexpr int kMsgAiOtherOpen = 829;
// This and the next two are for the kAiCheckReference test, made only when the caller of rlaiOpen
// asks for it.
inline constexpr int kMsgAiReferenceExtent = 831;
inline constexpr int kMsgAiReferenceDatabase = 832;
inline constexpr int kMsgAiReferenceDiffers = 833;
// This and the next are fatal in crash recovery's redo, where the log and the checkpoint values
// must agree.
inline constexpr int kMsgAiRedoCounter = 861;
inline constexpr int kMsgAiRedoPosition = 862;
inline constexpr int kMsgAiWriteOrder = 3770;
inline constexpr int kMsgAiNotEmptyEnd = 3773;
inline constexpr int kMsgAiNoEmptyExtent = 3774;
inline constexpr int kMsgAiNotEmpty = 3775;
inline constexpr int kMsgAiStalled = 3776;
inline constexpr int kMsgAiSwitched = 3777;
inline constexpr int kMsgAiSequenceNow = 3778;
inline constexpr int kMsgAiCannotGrow = 3779;
inline constexpr int kMsgAiEmptyExtent = 3780;
inline constexpr int kMsgAiNotEmptyAdvice = 5350;
inline constexpr int kMsgAiHeaderRead = 6109;
inline constexpr int kMsgAiNoNextExtent = 7145;
inline constexpr int kMsgAiSequence = 8019;
// Not a failure: rlaiOpen then returns 1, where a refused extent gives -1.
inline constexpr int kMsgAiShortExtent = 9333;
inline constexpr int kMsgAiTurnedOff = 10019;
inline constexpr int kMsgAiDisableFailed = 10025;
inline constexpr int kMsgAiNoExtents = 10100;
