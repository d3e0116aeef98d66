// Double-byte text to and from UTF-8 through a small plane: lead byte 0x82
// with trail bytes 0x40-0x7E, and a reverse map of one block.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "conversion_cases.h"
#include "devevoza/session/dbcs_utf8.h"

namespace {

struct SmallCodePage {
  // Index 1 is 0x8240 (U+3042), 2 is 0x8241 (no character), 3 is 0x8242 (U+20AC).
  std::vector<uint16_t> indexToUcs = {kDbcsNoMapping, 0x3042, kDbcsNoMapping, 0x20AC};
  // Run lengths take words of their own (a run mask of 0): U+20AC, then
  // U+3042 after 0x3042 - 0x20AC positions.
  std::vector<uint16_t> entries = {3, 0x3042 - 0x20AC, 1, 1};
  std::vector<uint16_t> blockOffsets = {0};
  CpCharTable chars{};
  CpDbcsUtf8Table table{};

  SmallCodePage() {
    chars.flags = kCpMultiByte;
    chars.byteClass[0x82] = 1;
    DbcsPlane& p = table.planes[0];
    p.indexToUcs = indexToUcs.data();
    p.indexCount = static_cast<uint16_t>(indexToUcs.size());
    p.entries = entries.data();
    p.entryCount = static_cast<uint16_t>(entries.size());
    p.blockOffsets = blockOffsets.data();
    p.blockCount = 1;
    p.lowUcs = 0x20AC;
    p.highUcs = 0x3042;
    p.blockShift = 15;
    p.positionMask = 0x7FFF;
    p.firstLead = p.lastLead1 = 0x82;
    p.firstTrail = 0x40;
    p.lastTrail1 = 0x7E;
    p.positionsPerLead = 63;
    p.lastBeforeHole = 0xFFFF;
    p.replacement = 0x8145;
    table.chars = &chars;
  }
};

TEST(DbcsUtf8, DoubleByteToUtf8) {
  const ConversionCase cases[] = {
      {"mapped", "A\x82\x40\x82\x42", 8, kCpDone, "A\xE3\x81\x82\xE2\x82\xAC"},
      {"no character", "\x82\x41" "B", 8, kCpReplaced, "\xEF\xBF\xBD" "B"},
      {"single byte without a mapping", "\xA0", 8, kCpReplaced, "\xEF\xBF\xBD"},
      // A NUL ends a character: the lead byte stands alone, the NUL is kept.
      {"lead before NUL", std::string("\x82\0", 2), 8, kCpReplaced, std::string("\xEF\xBF\xBD\0", 4)},
      {"lead at the end", "\x82", 8, kCpReplaced, "\xEF\xBF\xBD"},
      {"target full", "A\x82\x40", 3, kCpTargetTooSmall, "A"},
      {"exact room", "A\x82\x40", 4, kCpDone, "A\xE3\x81\x82"},
  };
  checkConversions(cpDbcsToUtf8, cases, SmallCodePage().table);
}

TEST(DbcsUtf8, Utf8ToDoubleByte) {
  const ConversionCase cases[] = {
      {"mapped", "A\xE3\x81\x82\xE2\x82\xAC", 8, kCpDone, "A\x82\x40\x82\x42"},
      {"NUL", std::string("A\0", 2), 8, kCpDone, std::string("A\0", 2)},
      {"no mapping", "\xC3\xA9" "B", 8, kCpReplaced, "\x81\x45" "B"},
      {"four-byte sequence", "A\xF0\x9F\x98\x80", 8, kCpIncomplete, "A"},
      {"cut sequence", "A\xE3\x81", 8, kCpIncomplete, "A"},
      {"no room for both bytes", "A\xE3\x81\x82", 2, kCpTargetTooSmall, "A"},
  };
  checkConversions(cpUtf8ToDbcs, cases, SmallCodePage().table);
}

}  // namespace
