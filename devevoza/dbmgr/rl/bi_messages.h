// Message numbers of the before-image log on disk and of its open.
#pragma once

// Names the numbers under which the before-image log and the open of its database report messages,
// so callers need no bare literals. Nothing here formats or raises a message: whether a number is
// fatal, makes the open return -1 or only warns is decided where it is used. The values follow no
// numeric order, so check the whole list for a clash before adding one.
inline constexpr int kMsgBiNoFreeBuffer = 3823;
inline constexpr int kMsgBiBufferTries = 3824;
inline constexpr int kMsgBiFlushShort = 3826;
inline constexpr int kMsgBiPastCluster = 3829;
inline constexpr int kMsgBiBadPiece = 3830;
// Notes are read from either end, rlBiReadPrev starting at the last byte and rlrdnxt at the first,
// so a length has a separate number for each direction.
inline constexpr int kMsgBiBackwardLength = 3831;
inline constexpr int kMsgBiForwardLength = 5111;
inline constexpr int kMsgBiSuffixDiffers = 7167;
inline constexpr int kMsgBiCannotGrow = 854;
inline constexpr int kMsgBiLinkSelf = 856;
inline constexpr int kMsgBiPrevCounter = 868;
inline constexpr int kMsgBiNextCounter = 870;
inline constexpr int kMsgRedoCounterOutOfStep = 873;
inline constexpr int kMsgBiSameCounter = 874;
inline constexpr int kMsgBiRingTooLong = 876;
inline constexpr int kMsgBiEmptyOpened = 877;
inline constexpr int kMsgBiCountersFallTwice = 880;
// With n = 3, parts 1 and 3 in a row are out of order (7160), while a different note where part 2
// belongs is 7159.
inline constexpr int kMsgCheckpointPartMissing = 883;
inline constexpr int kMsgCheckpointOtherNote = 7159;
inline constexpr int kMsgCheckpointPartOrder = 7160;
inline constexpr int kMsgBiClusterSize = 881;
inline constexpr int kMsgBiMasterTime = 886;
inline constexpr int kMsgBiFileTime = 887;
inline constexpr int kMsgBiOtherDatabase = 888;
inline constexpr int kMsgBiNoControl = 765;
inline constexpr int kMsgBiTooFewClusters = 2292;
inline constexpr int kMsgBiClockBackward = 8896;
inline constexpr int kMsgBiThresholdReached = 9239;
inline constexpr int kMsgBiThresholdNear = 9240;
inline constexpr int kMsgBiThresholdStop = 5316;
inline constexpr int kMsgBiStalled = 6560;
inline constexpr int kMsgBiStallOver = 6561;
inline constexpr int kMsgNoIntegrity = 512;
inline constexpr int kMsgNoReliableWrite = 515;
// Crash recovery's checks of the in-use and damage flags.
inline constexpr int kMsgCrashedWithoutIntegrity = 509;
inline constexpr int kMsgCrashedWithoutIntegrityEnd = 510;
inline constexpr int kMsgCrashedWithoutReliableWrite = 517;
inline constexpr int kMsgCrashedWithoutReliableWriteDamage = 518;
inline constexpr int kMsgDamagedDatabase = 37;
inline constexpr int kMsgDamagedNoReliableWrite = 514;
inline constexpr int kMsgDamagedFlag8 = 1621;
// The forced open of a database that cannot be recovered.
inline constexpr int kMsgForcedOpen = 33;
inline constexpr int kMsgForcedAiOff = 846;
inline constexpr int kMsgForcedOpenDone = 4790;
// The threshold met by the open.
inline constexpr int kMsgOpenThresholdReached = 6566;
inline constexpr int kMsgOpenThresholdAdvice = 6567;
// With a threshold of 1000 blocks this applies from 900 on; at 1000 the open fails with 6566 and
// 6567 instead.
inline constexpr int kMsgOpenThresholdNear = 9485;
inline constexpr int kMsgOpenThresholdStall = 9486;
