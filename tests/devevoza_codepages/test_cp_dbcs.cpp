// A double-byte code page's planes loaded from a generated file: the
// SHIFT-JIS-like fixture with two lead ranges, three trail ranges, an index
// hole and a compressed reverse map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cp_fixture.h"
#include "devevoza/session/dbcs_utf8.h"

namespace {

using cptest::messageNumbers;
using Numbers = std::vector<int64_t>;

class CpDbcsTest : public cptest::CpTablesTest {
 protected:
  void SetUp() override {
    CpTablesTest::SetUp();
    ASSERT_EQ(openImage(dlcgen::buildConvmap(dlcgen::shiftJisFixture())), 0);
    ASSERT_EQ(cpFindTable("UTF-8", "shift-jis", 0, &fromUtf8_), 0);
    ASSERT_EQ(cpFindTable("SHIFT-JIS", "UTF-8", 0, &toUtf8_), 0);
    ASSERT_EQ(messageNumbers(), Numbers{});
  }
  const CpTable* fromUtf8_ = nullptr;
  const CpTable* toUtf8_ = nullptr;
};

TEST_F(CpDbcsTest, BothDirectionsShareThePlanesAndTheCharacterTables) {
  EXPECT_EQ(cpTableKind(fromUtf8_), kCpKindUtf8ToDbcs);
  EXPECT_EQ(cpTableKind(toUtf8_), kCpKindDbcsToUtf8);
  ASSERT_NE(toUtf8_->dbcs, nullptr);
  EXPECT_EQ(fromUtf8_->dbcs, toUtf8_->dbcs);
  const CpCharTable* chars = nullptr;
  ASSERT_EQ(cpFindCharTable("SHIFT-JIS", &chars), 0);
  EXPECT_EQ(toUtf8_->dbcs->chars, chars);
  EXPECT_EQ(chars->flags, kCpMultiByte | kCpShiftJisStyle);
  EXPECT_EQ(toUtf8_->dbcs->planes[1].indexToUcs, nullptr);
  EXPECT_EQ(toUtf8_->dbcs->planes[2].indexToUcs, nullptr);
}

TEST_F(CpDbcsTest, EveryCodeMapsToAnIndexAndBack) {
  const DbcsPlane& plane = toUtf8_->dbcs->planes[0];
  int codes = 0;
  for (int code = 1; code <= 0xFFFF; ++code) {
    const int index = dbcsPlaneIndex(plane, static_cast<uint16_t>(code));
    if (index < 0) continue;
    ++codes;
    ASSERT_LT(index, plane.indexCount) << std::hex << code;
    EXPECT_EQ(dbcsPlaneCode(plane, index), code) << index;
  }
  EXPECT_EQ(codes, plane.indexCount - 1);  // index 0 is no code
}

// Index 0 is no character in a reverse map (a block of the compressed map
// starts with an entry even where no value has a character).
uint16_t orNone(uint16_t index) { return index == 0 ? kDbcsNoMapping : index; }

TEST_F(CpDbcsTest, CompressedReverseMapAnswersAsADirectMap) {
  const DbcsPlane& plane = toUtf8_->dbcs->planes[0];
  std::vector<uint16_t> direct(0x10000, kDbcsNoMapping);
  for (int index = 1; index < plane.indexCount; ++index)
    if (plane.indexToUcs[index] != kDbcsNoMapping) direct[plane.indexToUcs[index]] = static_cast<uint16_t>(index);
  for (int ucs = 0; ucs <= 0xFFFF; ++ucs)
    ASSERT_EQ(orNone(dbcsPlaneIndexOfUcs(plane, static_cast<uint16_t>(ucs))), direct[ucs]) << std::hex << ucs;
}

TEST_F(CpDbcsTest, TextConvertsBothWays) {
  // Index 1 (0x8140) is U+4E03, index 7 (0x8146) has no character.
  char utf8[16];
  size_t written = 0;
  EXPECT_EQ(cpDbcsToUtf8(utf8, sizeof utf8, "a\x81\x40\x81\x46", 5, *toUtf8_->dbcs, &written), kCpReplaced);
  EXPECT_EQ(std::string(utf8, written), "a\xE4\xB8\x83\xEF\xBF\xBD");
  char back[16];
  EXPECT_EQ(cpUtf8ToDbcs(back, sizeof back, "a\xE4\xB8\x83", 4, *fromUtf8_->dbcs, &written), kCpDone);
  EXPECT_EQ(std::string(back, written), "a\x81\x40");
}

}  // namespace
