// Use counts and pins of execution-buffer segments as procedures hold them:
// every segment number a procedure descriptor keeps counts once in its
// segment's use count; the last release frees the segment.
#pragma once

#include <cstdint>

#include "devevoza/runtime/exec_buffer.h"

// Descriptors keep segment numbers signed (-1 none); the buffer's table
// takes them unsigned (kXbNoSegment none).
inline uint16_t rcSegUnsigned(int16_t number) { return number < 0 ? kXbNoSegment : static_cast<uint16_t>(number); }
inline int16_t rcSegSigned(uint16_t number) { return number == kXbNoSegment ? int16_t{-1} : static_cast<int16_t>(number); }

inline constexpr int kMsgSegBeyondTable = 2889;
inline constexpr char kTextUseCountLow[] = "Usecount of the segment is <= 0";

// Sets the pin flag; false when already pinned or in place.
bool rcSegPin(uint16_t segment);
void rcSegUnpin(uint16_t segment);
void rcSegUse(uint16_t segment);
// Releases one use: 2 -> 1 unpins, 1 -> 0 frees the segment with its swap
// blocks (and with clear sets *segment to 0xFFFF). A count already at 0 is
// reported and left alone.
void rcSegRelease(uint16_t* segment, bool clear);
// The same for the signed segment numbers of descriptors (-1 none).
void rcSegReleaseSigned(int16_t* segment, bool clear);
