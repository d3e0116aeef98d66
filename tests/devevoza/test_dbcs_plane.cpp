// Double-byte planes: codes to indexes and back, indexes to UCS-2, and the
// compressed reverse map against a direct one, on a SHIFT-JIS-like fixture
// with two lead ranges, three trail ranges and a hole in the index space.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "convmap.h"
#include "devevoza/session/dbcs_plane.h"

namespace {

constexpr int kPositions = 63 + 31 + 93;  // trail bytes 40-7E, 80-9E, A0-FC
constexpr int kRawIndexes = 3 * kPositions;  // lead bytes 81-82 and E0
constexpr int kHoleStart = 301;
constexpr int kHoleSize = 50;
constexpr int kIndexCount = kRawIndexes - kHoleSize + 1;  // index 0 included
constexpr uint16_t kRangeDelta = 0x4E00;

// The fixture's character of an index: every seventh index has none.
uint16_t ucsOfIndex(int index) {
  if (index == 0 || index % 7 == 0) return kDbcsNoMapping;
  return static_cast<uint16_t>(kRangeDelta + index * 3);
}

DbcsPlane shiftJisLayout() {
  DbcsPlane p{};
  p.firstCode = 0;
  p.indexBase = 0;
  p.lastBeforeHole = kHoleStart - 1;
  p.holeSize = kHoleSize;
  p.firstLead = 0x81, p.lastLead1 = 0x82, p.firstLead2 = 0xE0, p.lastLead2 = 0xE0;
  p.leadGap = 0xE0 - 0x82 - 1;
  p.firstTrail = 0x40, p.lastTrail1 = 0x7E, p.firstTrail2 = 0x80, p.lastTrail2 = 0x9E;
  p.firstTrail3 = 0xA0, p.lastTrail3 = 0xFC;
  p.trailGap1 = 1;
  p.trailGap3 = 2;
  p.positionsPerLead = kPositions;
  p.replacement = 0x8148;
  return p;
}

// The reverse map compressed into run-length blocks of 16 values, as the
// code-page generator writes it.
using dlcgen::CompressedMap;

struct Fixture {
  std::vector<uint16_t> indexToUcs;
  std::vector<uint16_t> direct;  // index by value - lowUcs, 0 for none
  CompressedMap compressed;
  std::map<uint16_t, uint16_t> expected;  // UCS-2 value to index
  DbcsPlane compressedPlane;
  DbcsPlane directPlane;

  Fixture() {
    for (int i = 0; i < kIndexCount; ++i) indexToUcs.push_back(ucsOfIndex(i));
    for (int i = 0; i < kIndexCount; ++i) {
      if (indexToUcs[i] != kDbcsNoMapping) expected[indexToUcs[i]] = static_cast<uint16_t>(i);
    }
    const uint16_t low = expected.begin()->first, high = expected.rbegin()->first;
    direct.assign(high - low + 1, 0);
    for (const auto& [ucs, index] : expected) direct[ucs - low] = index;
    compressed = dlcgen::compressReverseMap(direct);

    compressedPlane = plane();
    compressedPlane.ranges[0] = {0x9FFF, kRangeDelta, kRangeDelta};
    compressedPlane.lowUcs = static_cast<uint16_t>(low - kRangeDelta);
    compressedPlane.highUcs = static_cast<uint16_t>(high - kRangeDelta);
    compressedPlane.blockShift = 4;
    compressedPlane.positionMask = 0xF;
    compressedPlane.valueShift = 4;
    compressedPlane.runMask = 0xF;
    compressedPlane.blockOffsets = compressed.blockOffsets.data();
    compressedPlane.blockCount = static_cast<uint16_t>(compressed.blockOffsets.size());
    compressedPlane.entries = compressed.entries.data();
    compressedPlane.entryCount = static_cast<uint16_t>(compressed.entries.size());

    directPlane = plane();
    directPlane.lowUcs = low;
    directPlane.highUcs = high;
    directPlane.entries = direct.data();
    directPlane.entryCount = static_cast<uint16_t>(direct.size());
  }

  DbcsPlane plane() const {
    DbcsPlane p = shiftJisLayout();
    p.indexToUcs = indexToUcs.data();
    p.indexCount = static_cast<uint16_t>(indexToUcs.size());
    return p;
  }

  // What a lookup should answer for a value; index 0 is no character.
  uint16_t expectedIndex(uint16_t ucs) const {
    const auto found = expected.find(ucs);
    return found == expected.end() ? kDbcsNoMapping : found->second;
  }
};

uint16_t orNone(uint16_t index) { return index == 0 ? kDbcsNoMapping : index; }

TEST(DbcsPlane, CodesOutsideTheRangesOrInTheHoleHaveNoIndex) {
  const DbcsPlane p = shiftJisLayout();
  struct Case {
    uint16_t code;
    int index;
  };
  const Case cases[] = {
      {0x0000, 0},                          // the code of index 0
      {0x8140, 1},
      {0x817E, 63},
      {0x8180, 64},                         // second trail range follows without a gap
      {0x81A0, 63 + 31 + 1},                // third trail range likewise
      {0x81FC, kPositions},
      {0x8240, kPositions + 1},
      {0xE040, 2 * kPositions + 1 - kHoleSize},  // after the lead gap and the hole
      {0xE0FC, kRawIndexes - kHoleSize},
      {0x8040, -1}, {0x8340, -1}, {0xDF40, -1}, {0xE140, -1},  // lead bytes
      {0x813F, -1}, {0x817F, -1}, {0x819F, -1}, {0x81FD, -1},  // trail bytes
  };
  for (const Case& c : cases) EXPECT_EQ(dbcsPlaneIndex(p, c.code), c.index) << std::hex << c.code;

  int inHole = 0;
  for (int raw = kHoleStart; raw < kHoleStart + kHoleSize; ++raw) {
    const int lead = 0x81 + (raw - 1) / kPositions;
    int trail = 0x40 + (raw - 1) % kPositions;
    trail += trail > 0x7E ? (trail > 0x9D ? 2 : 1) : 0;
    inHole += dbcsPlaneIndex(p, static_cast<uint16_t>(lead * 256 + trail)) == -1;
  }
  EXPECT_EQ(inHole, kHoleSize);
}

// Bytes past the last range that has bytes are no character, whichever
// ranges are empty; otherwise they would take the next lead byte's indexes.
TEST(DbcsPlane, BytesPastTheLastNonEmptyRangeHaveNoIndex) {
  DbcsPlane oneRange = shiftJisLayout();
  oneRange.lastLead2 = oneRange.firstLead2 = 0;
  oneRange.lastTrail2 = oneRange.firstTrail2 = oneRange.lastTrail3 = oneRange.firstTrail3 = 0;
  oneRange.positionsPerLead = 63;
  DbcsPlane twoRanges = shiftJisLayout();
  twoRanges.lastTrail3 = twoRanges.firstTrail3 = 0;
  twoRanges.positionsPerLead = 63 + 31;
  struct Case {
    const char* name;
    const DbcsPlane& plane;
    uint16_t code;
    int index;
  };
  const Case cases[] = {
      {"one range, last trail", oneRange, 0x817E, 63},
      {"one range, trail past it", oneRange, 0x817F, -1},
      {"one range, lead past it", oneRange, 0x8340, -1},
      {"two ranges, last trail", twoRanges, 0x819E, 63 + 31},
      {"two ranges, trail past them", twoRanges, 0x81A0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(dbcsPlaneIndex(c.plane, c.code), c.index) << c.name;
}

TEST(DbcsPlane, EveryCodeMapsToAnIndexAndBack) {
  const DbcsPlane p = shiftJisLayout();
  std::vector<int> codesOfIndex(kIndexCount, 0);
  for (int code = 1; code <= 0xFFFF; ++code) {
    const int index = dbcsPlaneIndex(p, static_cast<uint16_t>(code));
    if (index < 0) continue;
    ASSERT_LT(index, kIndexCount) << std::hex << code;
    ++codesOfIndex[index];
    EXPECT_EQ(dbcsPlaneCode(p, index), code) << index;
  }
  for (int index = 1; index < kIndexCount; ++index) EXPECT_EQ(codesOfIndex[index], 1) << index;
  EXPECT_EQ(dbcsPlaneCode(p, 0), 0);
}

TEST(DbcsPlane, IndexesGiveTheirCharacterAndNothingBeyondTheArray) {
  const Fixture f;
  const DbcsPlane p = f.plane();
  EXPECT_EQ(dbcsPlaneUcs(p, 1), kRangeDelta + 3);
  EXPECT_EQ(dbcsPlaneUcs(p, 7), kDbcsNoMapping);
  EXPECT_EQ(dbcsPlaneUcs(p, kIndexCount - 1), ucsOfIndex(kIndexCount - 1));
  EXPECT_EQ(dbcsPlaneUcs(p, kIndexCount), kDbcsNoMapping);
  EXPECT_EQ(dbcsPlaneUcs(p, -1), kDbcsNoMapping);
}

TEST(DbcsPlane, TheCompressedReverseMapAnswersAsTheDirectOneForEveryValue) {
  const Fixture f;
  ASSERT_LT(f.compressed.entries.size(), f.direct.size()) << "the fixture should compress";
  for (int u = 0; u <= 0xFFFF; ++u) {
    const uint16_t ucs = static_cast<uint16_t>(u);
    const uint16_t expected = f.expectedIndex(ucs);
    ASSERT_EQ(orNone(dbcsPlaneIndexOfUcs(f.compressedPlane, ucs)), expected) << std::hex << u;
    ASSERT_EQ(orNone(dbcsPlaneDirectIndex(f.directPlane, ucs)), expected) << std::hex << u;
  }
  // A value outside the listed ranges has no mapping, even when its distance
  // from the range start would fall inside the map.
  EXPECT_EQ(dbcsPlaneIndexOfUcs(f.compressedPlane, 0x0010), kDbcsNoMapping);
}

TEST(DbcsPlane, PositionsBeyondADamagedPlanesArraysMeanNoMapping) {
  Fixture f;
  const uint16_t mapped = ucsOfIndex(kIndexCount - 2);  // in the last block
  ASSERT_NE(dbcsPlaneIndexOfUcs(f.compressedPlane, mapped), kDbcsNoMapping);

  DbcsPlane shortEntries = f.compressedPlane;
  shortEntries.entryCount = static_cast<uint16_t>(f.compressed.blockOffsets.back());
  EXPECT_EQ(dbcsPlaneIndexOfUcs(shortEntries, mapped), kDbcsNoMapping);

  DbcsPlane shortBlocks = f.compressedPlane;
  shortBlocks.blockCount = 1;
  EXPECT_EQ(dbcsPlaneIndexOfUcs(shortBlocks, mapped), kDbcsNoMapping);

  // A block offset pointing past the entries.
  f.compressed.blockOffsets.back() = 0xFFF0;
  EXPECT_EQ(dbcsPlaneIndexOfUcs(f.compressedPlane, mapped), kDbcsNoMapping);

  DbcsPlane shortDirect = f.directPlane;
  shortDirect.entryCount = 10;
  EXPECT_EQ(dbcsPlaneDirectIndex(shortDirect, mapped), kDbcsNoMapping);
}

}  // namespace
