// Message numbers of the recovery notes, the recovery log and the
// transaction-end lock.
#pragma once

inline constexpr int kMsgObsoleteNote = 2673;
// Raised by frameLength with the note's type and framed length once the length exceeds
// kFramedNoteMax; a frame of exactly 30720 bytes still passes.
inline constexpr int kMsgNoteTooLong = 3820;
inline constexpr int kMsgTxeNotHeld = 4556;
inline constexpr int kMsgTxeBadRequest = 7153;
inline constexpr int kMsgTxeWokenWithout = 7154;
inline constexpr int kMsgAreaCannotGrow = 8897;
inline constexpr int kMsgAreaNoDescriptor = 7114;
inline constexpr int kMsgExtentNoDescriptor = 7126;
inline constexpr int kMsgExtentNoNames = 7127;
inline constexpr int kMsgTxeBadMode = 9390;
inline constexpr int kMsgTxeHoldingBuffers = 10344;
inline constexpr int kMsgChainHeadMissing = 759;
inline constexpr int kMsgAlreadyOnChain = 419;
inline constexpr int kMsgReadOnlyChange = 1111;
inline constexpr int kMsgReplaceTooLong = 4133;
// Negative, so it cannot coincide with any of the message numbers above, which are all positive.
inline constexpr int kErrUserStop = -1218;
