// The double-byte code page that tests load from a generated file.
#include <algorithm>
#include <map>

#include "convmap.h"

namespace dlcgen {

namespace {

constexpr uint16_t kNoCharacter = 0xFFFF;
constexpr uint16_t kRangeDelta = 0x4E00;
constexpr int kPositions = 63 + 31 + 93;  // trail bytes 40-7E, 80-9E, A0-FC
constexpr int kRawIndexes = 3 * kPositions;  // lead bytes 81-82 and E0
constexpr int kHoleStart = 301;
constexpr int kHoleSize = 50;
// The 561 raw positions less the 50 of the hole, plus index 0, give 512 indexes, 0 to 511, which
// fit the 12 bits a reverse-map entry has above its run.
constexpr int kIndexCount = kRawIndexes - kHoleSize + 1;  // index 0 included

uint16_t ucsOfIndex(int index) {
  // Index 0 never has a character, which leaves 0 free to mean "unmapped" in the reverse map.
  // Index 1 gives U+4E03 and 510 gives U+53FA; 511 is 7 * 73 and has none.
  if (index == 0 || index % 7 == 0) return kNoCharacter;
  return static_cast<uint16_t>(kRangeDelta + index * 3);
}

// Wider than the lead bytes 81, 82 and E0 that shiftJisPlane maps; only the character tables use
// it.
bool isLead(int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool isTrail(int b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

}  // namespace

CompressedMap compressReverseMap(const std::vector<uint16_t>& direct) {
  CompressedMap map;
  for (size_t start = 0; start < direct.size(); start += 16) {
    map.blockOffsets.push_back(static_cast<uint16_t>(map.entries.size()));
    const size_t end = std::min(start + 16, direct.size());
    size_t at = start;
    // With shiftJisPlane's values the first block becomes 0x13, 0x23, 0x33, 0x43, 0x53, 0x61: the
    // block's end cuts the run of index 6 to 1. The second block starts unmapped, so its first
    // entry is 0x05, index 0 for five values.
    while (at < end) {
      size_t next = at + 1;
      while (next < end && direct[next] == 0) ++next;
      const size_t run = next - at;
      if (run < 16) {
        map.entries.push_back(static_cast<uint16_t>(direct[at] << 4 | run));
      } else {
        map.entries.push_back(static_cast<uint16_t>(direct[at] << 4));
        map.entries.push_back(static_cast<uint16_t>(run));
      }
      at = next;
    }
  }
  return map;
}

CpPlane shiftJisPlane() {
  CpPlane p;
  p.lastBeforeHole = kHoleStart - 1;
  p.holeSize = kHoleSize;
  p.firstLead = 0x81, p.lastLead1 = 0x82, p.firstLead2 = 0xE0, p.lastLead2 = 0xE0;
  // The 93 bytes 83 to DF between the lead ranges.
  p.leadGap = 0xE0 - 0x82 - 1;
  p.firstTrail = 0x40, p.lastTrail1 = 0x7E, p.firstTrail2 = 0x80, p.lastTrail2 = 0x9E;
  p.firstTrail3 = 0xA0, p.lastTrail3 = 0xFC;
  p.trailGap1 = 1;
  // Counts both bytes skipped below A0, 7F and 9F: A0 less 40 less 2 is 94, the position after the
  // 63 + 31 earlier ones.
  p.trailGap3 = 2;
  p.positionsPerLead = kPositions;
  p.replacement = 0x8148;
  std::map<uint16_t, uint16_t> indexOf;
  for (int i = 0; i < kIndexCount; ++i) {
    p.indexToUcs.push_back(ucsOfIndex(i));
    if (ucsOfIndex(i) != kNoCharacter) indexOf[ucsOfIndex(i)] = static_cast<uint16_t>(i);
  }
  // The reverse map covers the values less the range's delta.
  const uint16_t low = indexOf.begin()->first, high = indexOf.rbegin()->first;
  // 1528 slots, for U+4E03 to U+53FA; those that stay 0 have no character.
  std::vector<uint16_t> direct(high - low + 1u, 0);
  for (const auto& [ucs, index] : indexOf) direct[ucs - low] = index;
  CompressedMap compressed = compressReverseMap(direct);
  p.ranges = {{0x9FFF, kRangeDelta, kRangeDelta}};
  p.lowUcs = static_cast<uint16_t>(low - kRangeDelta);
  p.highUcs = static_cast<uint16_t>(high - kRangeDelta);
  p.blockShift = 4;
  p.positionMask = 0xF;
  p.valueShift = 4;
  p.runMask = 0xF;
  p.blockOffsets = compressed.blockOffsets;
  p.entries = compressed.entries;
  return p;
}

std::vector<CpEntry> shiftJisFixture() {
  std::array<uint8_t, 256> letters{}, byteClass{}, trail{};
  for (int b = 0; b < 256; ++b) {
    const auto i = static_cast<size_t>(b);
    letters[i] = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    byteClass[i] = isLead(b) ? 1 : 0;
    trail[i] = isTrail(b);
  }
  std::vector<CpEntry> entries;
  // Only the first plane is filled. It holds the reverse map as well, while the UTF-8 to SHIFT-JIS
  // entry has an empty record.
  entries.push_back(dbcsUtf8Entry("SHIFT-JIS", 17, {shiftJisPlane(), {}, {}}));
  entries.push_back({"UTF-8", "SHIFT-JIS", kCpConversion, 18, '1', conversionRecord(18, ""), {}, -1});
  entries.push_back({"SHIFT-JIS", "", kCpCharTables, kCpFlagMultiByte | kCpFlagShiftJis, '0',
                     charTablesRecord(letters, byteClass, trail), {}, -1});
  return entries;
}

}  // namespace dlcgen
