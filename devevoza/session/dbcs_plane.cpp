// Lookups in one plane of a double-byte code page. Every position taken from
// table data is checked against its array's count: a damaged table gives
// "no mapping", never a read outside the array.
#include "devevoza/session/dbcs_plane.h"

namespace {

bool secondLeadRange(const DbcsPlane& p) { return p.lastLead2 != 0; }
bool secondTrailRange(const DbcsPlane& p) { return p.lastTrail2 != 0; }
bool thirdTrailRange(const DbcsPlane& p) { return p.lastTrail3 != 0; }

// The trail byte's position with the gaps between the ranges taken out; -1
// when it lies in no range.
int trailPosition(const DbcsPlane& p, int trail) {
  if (trail < p.firstTrail) return -1;
  // Beyond the last range that has bytes there is no character: without the
  // check a byte past the ranges would reach into the next lead's indexes.
  if (!secondTrailRange(p)) return trail > p.lastTrail1 ? -1 : trail;
  if (trail > p.lastTrail1 && trail < p.firstTrail2) return -1;
  if (!thirdTrailRange(p) && trail > p.lastTrail2) return -1;
  if (trail > p.lastTrail2 && trail < p.firstTrail3) return -1;
  if (thirdTrailRange(p) && trail > p.lastTrail3) return -1;
  if (secondTrailRange(p) && trail > p.lastTrail2) return trail - p.trailGap3;
  if (trail > p.lastTrail1) return trail - p.trailGap1;
  return trail;
}

}  // namespace

int dbcsPlaneIndex(const DbcsPlane& p, uint16_t code) {
  if (code == p.firstCode) return 0;
  int lead = code >> 8;
  if (lead < p.firstLead) return -1;
  if (lead > p.lastLead1 && lead < p.firstLead2) return -1;
  if (lead > (secondLeadRange(p) ? p.lastLead2 : p.lastLead1)) return -1;
  if (lead > p.lastLead1) lead -= p.leadGap;
  const int trail = trailPosition(p, code & 0xFF);
  if (trail < 0) return -1;
  int index = (lead - p.firstLead) * p.positionsPerLead + (trail - p.firstTrail) - p.indexBase + 1;
  if (index <= 0) return -1;
  if (index <= p.lastBeforeHole) return index;
  index -= p.holeSize;
  return index > p.lastBeforeHole ? index : -1;
}

uint16_t dbcsPlaneCode(const DbcsPlane& p, int index) {
  if (index == 0 || p.positionsPerLead == 0) return p.firstCode;
  if (index > p.lastBeforeHole) index += p.holeSize;
  index += p.indexBase - 1;
  const int row = index / p.positionsPerLead;
  int column = index % p.positionsPerLead + p.firstTrail;
  // The column is compared in the gap-free positions, where the second range
  // ends trailGap1 before its last byte, so every code comes back unchanged.
  if (secondTrailRange(p) && column > p.lastTrail2 - p.trailGap1) {
    column += p.trailGap3;
  } else if (column > p.lastTrail1) {
    column += p.trailGap1;
  }
  int lead = row + p.firstLead;
  if (lead > p.lastLead1) lead += p.leadGap;
  return static_cast<uint16_t>((lead & 0xFF) * 256 + (column & 0xFF));
}

uint16_t dbcsPlaneUcs(const DbcsPlane& p, int index) {
  if (p.indexToUcs == nullptr || index < 0 || index >= p.indexCount) return kDbcsNoMapping;
  return p.indexToUcs[index];
}

uint16_t dbcsPlaneIndexOfUcs(const DbcsPlane& p, uint16_t ucs) {
  if (p.ranges[0].high != 0) {
    const DbcsUcsRange* range = nullptr;
    for (const DbcsUcsRange& r : p.ranges) {
      if (r.high == 0) break;
      if (ucs >= r.low && ucs <= r.high) {
        range = &r;
        break;
      }
    }
    if (range == nullptr) return kDbcsNoMapping;
    ucs = static_cast<uint16_t>(ucs - range->delta);
  }
  if (ucs < p.lowUcs || ucs > p.highUcs || p.entries == nullptr || p.blockOffsets == nullptr) {
    return kDbcsNoMapping;
  }
  const int distance = ucs - p.lowUcs;
  const int block = distance >> p.blockShift;
  if (block >= p.blockCount) return kDbcsNoMapping;
  int at = p.blockOffsets[block];
  int position = distance & p.positionMask;
  while (position > 0) {
    if (at >= p.entryCount) return kDbcsNoMapping;
    int run = p.entries[at] & p.runMask;
    if (run == 0) {
      if (++at >= p.entryCount) return kDbcsNoMapping;
      run = p.entries[at];
    }
    ++at;
    position -= run;
  }
  if (position < 0 || at >= p.entryCount) return kDbcsNoMapping;
  return static_cast<uint16_t>(p.entries[at] >> p.valueShift);
}

uint16_t dbcsPlaneDirectIndex(const DbcsPlane& p, uint16_t ucs) {
  if (p.entries == nullptr || ucs < p.lowUcs || ucs > p.highUcs) return kDbcsNoMapping;
  const int at = ucs - p.lowUcs;
  return at < p.entryCount ? p.entries[at] : kDbcsNoMapping;
}
