// Select-list description: the descriptor entry each kind of select item
// gets (constants, field types, display-format sizes).
#include <cstring>
#include <string>

#include "compile_fixture.h"
#include "devevoza/compiler/front/scanner.h"
#include "devevoza/compiler/sql/select_list.h"

namespace dvztest::select_list_tests {
namespace {

TEST(SelectListFormatSize, CharacterLengthAndDecimalPrecisionComeFromTheFormat) {
  struct Case {
    const char* format;
    int sqlType;
    uint32_t length;  // in
    int scale;
    uint32_t wantLength;
    int16_t wantPrecision;
  } cases[] = {
      {"x(8)", kSqlTypeCharacter, 0, 0, 8, 0},
      {"!xx", kSqlTypeCharacter, 0, 0, 3, 0},
      {"999-99-9999", kSqlTypeCharacter, 0, 0, 9, 0},   // hyphens count nothing
      {"X(3)-a(12)N", kSqlTypeCharacter, 0, 0, 16, 0},
      {"x(8)", kSqlTypeCharacter, 20, 0, 20, 0},         // a length already known stays
      {">>,>>9.99", kSqlTypeDecimal, 0, 2, 0, 7},
      {"-zzZ*9", kSqlTypeDecimal, 0, 0, 0, 5},
      {"->>9", kSqlTypeInteger, 0, 0, 0, 0},             // other types take nothing
      {"x(5", kSqlTypeCharacter, 0, 0, 5, 0},            // an unclosed count ends the scan
  };
  for (const Case& c : cases) {
    uint32_t length = c.length;
    int16_t precision = 0;
    sqlsmFormatSize(c.format, c.sqlType, &length, c.scale, &precision);
    EXPECT_EQ(length, c.wantLength) << c.format;
    EXPECT_EQ(precision, c.wantPrecision) << c.format;
  }
}

TEST(SelectListTypes, EveryColumnDataTypeHasItsSqlTypeCode) {
  const struct {
    int dataType;
    int16_t sqlType;
  } cases[] = {
      {kTypeCharacter, kSqlTypeCharacter}, {kTypeDate, kSqlTypeDate},       {kTypeLogical, kSqlTypeLogical},
      {kTypeInteger, kSqlTypeInteger},     {kTypeDecimal, kSqlTypeDecimal}, {6, kSqlTypeSix},
      {kTypeRecid, kSqlTypeInteger},       {kTypeHandle, kSqlTypeInteger},  {kTypeComHandle, kSqlTypeInteger},
      {kTypeRaw, 0},                       {kTypeRowid, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(sqlsmSqlTypeOf(c.dataType), c.sqlType) << c.dataType;
}

class SelectListTest : public CompileTest {};

TEST_F(SelectListTest, ConstantsAreDescribedByTheirToken) {
  struct Case {
    int16_t token;
    const char* text;
    int result;
    int16_t type;
    uint32_t length;
    int16_t scale;
  } cases[] = {
      {kTokString, "abcd", 0, kSqlTypeCharacter, 4, 0},
      {kLeafTrue, "yes", 0, kSqlTypeLogical, 0, 0},
      {kLeafFalse, "false", 0, kSqlTypeLogical, 0, 0},
      {kTokDate, "12/31/99", 0, kSqlTypeDate, 0, 0},
      {kLeafToday, "today", 0, kSqlTypeDate, 0, 0},
      {kTokInteger, "42", 0, kSqlTypeInteger, 0, 0},
      {kTokDecimal, "12.345", 0, kSqlTypeDecimal, 0, 3},
      {kTokDecimal, "12", 0, kSqlTypeDecimal, 0, 0},
      {kTokUntranslatable, "x", -1, 0, 0, 0},  // no other constant is described
  };
  for (const Case& c : cases) {
    // A one-child wrapper is looked through.
    ParseNode* item = cmpNewNode(3, kNodeSelectItem);
    item->children[0] = cmpNewLeaf(c.token, c.text, nullptr);
    SqldaEntry entry{};
    std::strcpy(entry.name, "old");
    ASSERT_EQ(sqlsmDescribeColumn(item, &entry, 0, 1), c.result) << c.text;
    if (c.result != 0) continue;
    EXPECT_EQ(entry.type, c.type) << c.text;
    EXPECT_EQ(entry.length, c.length) << c.text;
    EXPECT_EQ(entry.scale, c.scale) << c.text;
    EXPECT_EQ(entry.nullable, 1) << c.text;
    EXPECT_STREQ(entry.name, "") << c.text;
  }
}

TEST_F(SelectListTest, PreservedNamesAreKeptForConstants) {
  ParseNode* item = cmpNewLeaf(kTokInteger, "7", nullptr);
  SqldaEntry entry{};
  std::strcpy(entry.name, "kept");
  ASSERT_EQ(sqlsmDescribeColumn(item, &entry, 1, 1), 0);
  EXPECT_STREQ(entry.name, "kept");
}

}  // namespace
}  // namespace dvztest::select_list_tests
