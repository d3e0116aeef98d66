// One plane of a double-byte code page's conversion to and from UCS-2: which
// lead and trail bytes form its codes, how a code maps to a dense index, the
// UCS-2 value of each index, and a reverse map from UCS-2 back to the index
// (compressed into run-length blocks, or direct).
#pragma once

#include <cstdint>

inline constexpr uint16_t kDbcsNoMapping = 0xFFFF;
inline constexpr int kDbcsMaxRanges = 5;

struct DbcsUcsRange {
  uint16_t high;  // 0 ends the list
  uint16_t low;
  uint16_t delta;  // subtracted from a value in [low, high]
};

struct DbcsPlane {
  const uint16_t* indexToUcs;    // indexCount entries; null when the plane is absent
  const uint16_t* blockOffsets;  // blockCount entries: the first entry of each block
  const uint16_t* entries;       // entryCount entries (the direct array of a direct plane)
  uint16_t indexCount;
  uint16_t blockCount;
  uint16_t entryCount;

  uint16_t firstCode;       // the code with index 0
  uint16_t indexBase;
  uint16_t lastBeforeHole;  // the last index before the hole in the index space
  uint16_t holeSize;
  uint16_t lowUcs;          // the values the reverse map covers
  uint16_t highUcs;
  uint16_t blockShift;
  uint16_t valueShift;      // an entry's index is entry >> valueShift
  uint16_t replacement;     // the code written for a character without a mapping
  DbcsUcsRange ranges[kDbcsMaxRanges];

  uint8_t firstLead, lastLead1, firstLead2, lastLead2;
  uint8_t firstTrail, lastTrail1, firstTrail2, lastTrail2, firstTrail3, lastTrail3;
  uint16_t positionMask;    // the position within a block
  uint16_t runMask;         // the run length of an entry; 0 there: the next word holds it
  uint8_t leadGap;          // lead bytes skipped between the two lead ranges
  uint8_t trailGap1;        // trail bytes skipped between the first and second ranges
  uint8_t positionsPerLead;
  uint8_t trailGap3;        // trail bytes skipped before the third range, in all
};

// The index of a double-byte code, -1 when the plane has no such code.
int dbcsPlaneIndex(const DbcsPlane& plane, uint16_t code);
// The code of an index (the inverse of dbcsPlaneIndex).
uint16_t dbcsPlaneCode(const DbcsPlane& plane, int index);
// The UCS-2 value of an index; kDbcsNoMapping beyond the array.
uint16_t dbcsPlaneUcs(const DbcsPlane& plane, int index);
// The index of a UCS-2 value through the compressed reverse map; kDbcsNoMapping when none.
uint16_t dbcsPlaneIndexOfUcs(const DbcsPlane& plane, uint16_t ucs);
// The index of a UCS-2 value through the direct reverse array; kDbcsNoMapping when none.
uint16_t dbcsPlaneDirectIndex(const DbcsPlane& plane, uint16_t ucs);
