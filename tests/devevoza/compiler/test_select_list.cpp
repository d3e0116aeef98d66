// Select-list description: the descriptor entry each kind of select item
// gets (constants, field types, display-format sizes).
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "compile_fixture.h"
#include "devevoza/compiler/front/scanner.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/compiler/sql/select_list.h"
#include "fake_databases.h"

namespace dvztest::select_list_tests {
namespace {

// The format is counted symbol by symbol, and a count in parentheses repeats the symbol before it.
// "X(3)-a(12)N" gives 3 + 12 + 1 = 16, the hyphen adding nothing. For a decimal, ">>,>>9.99" has
// five places before the point and two after it, so the precision is 7; the comma, the point and a
// leading sign take no place.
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
    // The length goes in and comes out through the same variable, so the case's own value is
    // copied first. A nonzero input wins over the format: 20 stays 20 under "x(8)".
    uint32_t length = c.length;
    int16_t precision = 0;
    sqlsmFormatSize(c.format, c.sqlType, &length, c.scale, &precision);
    EXPECT_EQ(length, c.wantLength) << c.format;
    EXPECT_EQ(precision, c.wantPrecision) << c.format;
  }
}

// This is a fixed mapping from field data type to descriptor type code. Several data types share
// the integer code, so the mapping cannot be reversed, and raw and rowid have no code and give 0.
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

// These tests build their nodes in the test body, without entering compile(), so they depend on
// the state CompileTest sets up around them.
class SelectListTest : public CompileTest {};

// The token picks the descriptor type, and the text supplies what the token cannot: the length of
// a string ("abcd" gives 4) and the scale of a decimal, counted from the digits after the point
// ("12.345" gives 3, "12" gives 0).
TEST_F(SelectListTest, ConstantsAreDescribedByTheirToken) {
  struct Case {
    int16_t token;
    const char* text;
    // With -1 the remaining expectations of the case are not looked at, because nothing is
    // promised about the entry of a refused item.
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
    // The node has room for three children, but just the first is filled. With no format and no
    // column name, the item is described as the bare constant it holds.
    item->children[0] = cmpNewLeaf(c.token, c.text, nullptr);
    SqldaEntry entry{};
    // The old name is planted so that the check for an empty name proves it was cleared; a zeroed
    // entry would pass without any work being done.
    std::strcpy(entry.name, "old");
    // The third argument is the keep-names switch. With 0 the name already in the entry is dropped
    // for a constant.
    ASSERT_EQ(sqlsmDescribeColumn(item, &entry, 0, 1), c.result) << c.text;
    if (c.result != 0) continue;
    EXPECT_EQ(entry.type, c.type) << c.text;
    EXPECT_EQ(entry.length, c.length) << c.text;
    EXPECT_EQ(entry.scale, c.scale) << c.text;
    // A constant is reported as nullable too, although its value is known.
    EXPECT_EQ(entry.nullable, 1) << c.text;
    EXPECT_STREQ(entry.name, "") << c.text;
  }
}

// The counterpart of the case above: with the switch at 1 the name survives. The leaf is passed
// without a select-item node around it, so a bare constant must be accepted as well.
TEST_F(SelectListTest, PreservedNamesAreKeptForConstants) {
  ParseNode* item = cmpNewLeaf(kTokInteger, "7", nullptr);
  SqldaEntry entry{};
  std::strcpy(entry.name, "kept");
  ASSERT_EQ(sqlsmDescribeColumn(item, &entry, 1, 1), 0);
  EXPECT_STREQ(entry.name, "kept");
}

// Child 1 holds the display format and a later child the column name. Their values override what
// the constant alone would give: "ab" gets length 8 from "x(8)" instead of 2, and 1.5 gets scale 2
// from ">>,>>9.99" instead of 1.
TEST_F(SelectListTest, ExpressionsTakeTypeFormatAndColumnNameFromTheItem) {
  struct Case {
    int16_t token;
    const char* value;
    const char* format;
    const char* columnName;
    int16_t type;
    uint32_t length;
    int16_t scale;
    int16_t precision;
  } cases[] = {
      {kTokDecimal, "1.5", ">>,>>9.99", "total", kSqlTypeDecimal, 0, 2, 7},
      {kTokString, "ab", "x(8)", "code", kSqlTypeCharacter, 8, 0, 0},
      {kTokString, "ab", "999-99-9999", "ssn", kSqlTypeCharacter, 9, 0, 0},
  };
  for (const Case& c : cases) {
    // Names are kept, yet an expression takes its column name.
    ParseNode* item = cmpNewNode(kSelectItemColumnName + 1, kNodeSelectItem);
    item->children[0] = cmpNewLeaf(c.token, c.value, nullptr);
    item->children[1] = cmpNewLeaf(kTokString, c.format, nullptr);
    item->children[kSelectItemColumnName] = cmpNewLeaf(kTokWord, c.columnName, nullptr);
    SqldaEntry entry{};
    std::strcpy(entry.name, "kept");
    ASSERT_EQ(sqlsmDescribeColumn(item, &entry, 1, 1), 0) << c.format;
    EXPECT_EQ(entry.type, c.type) << c.format;
    EXPECT_EQ(entry.length, c.length) << c.format;
    EXPECT_EQ(entry.scale, c.scale) << c.format;
    EXPECT_EQ(entry.precision, c.precision) << c.format;
    EXPECT_EQ(entry.nullable, 1) << c.format;
    EXPECT_STREQ(entry.name, c.columnName) << c.format;
  }
}

// Columns of a table with every column type, named as written.
class SelectColumnTest : public CompileTest {
 public:
  // The base fixture is set up before the table is declared, and the table must exist before
  // describe() looks up its buffer.
  void SetUp() override {
    CompileTest::SetUp();
    DbCacheEntry* db = dbs_.database("sports");
    // The length of 29 sits at the edge of the 32-character limit: "[1]" brings the name to
    // exactly 32, "[12]" to 33.
    const std::string longName(29, 'q');
    longName_ = longName;
    // A row gives name, data type, extent, mandatory flag, decimals and format, with trailing
    // values left out when not needed. Column "w" sets decimals 6 against format "x(40)" to show
    // which of the two decides the length.
    dbs_.table(db, "t",
               1,
               {{"c", 1, 0, false, 0, "x(12)"},
                {"k", 4, 0, true},
                {"d", 2},
                {"l", 3},
                {"price", 5, 0, false, 2, ">>,>>9.99"},
                {"r", 7},
                {"arr", 1, 3, false, 0, "x(4)"},
                {longName_, 1, 12, false, 0, "x(2)"},
                {"w", 1, 0, false, 6, "x(40)"}});
  }

  // Builds a select item around a field reference, leaving the table part unset so that the name
  // has to be resolved from what is in scope. Without an element the subscript child stays empty,
  // which is how a plain column differs from an array element.
  static ParseNode* column(const char* name, const char* element = nullptr) {
    ParseNode* reference = cmpNewNode(7, kNodeFieldReference);
    reference->children[kRefField] = cmpNewLeaf(kTokWord, name, nullptr);
    if (element) {
      ParseNode* subscript = cmpNewNode(2, kDefaultNodeCode);
      subscript->children[0] = cmpNewLeaf(kTokInteger, element, nullptr);
      reference->children[kRefSubscript] = subscript;
    }
    ParseNode* item = cmpNewNode(3, kNodeSelectItem);
    item->children[0] = reference;
    return item;
  }

  // Describes the item with the table's buffer in scope; the messages shown.
  std::vector<int64_t> describe(const std::function<ParseNode*()>& item, SqldaEntry* entry, int* result) {
    // Clears the recorded calls, so that the returned messages belong to this description alone.
    // Anything wanted from an earlier call must be read before describing again.
    dvzfake::reset();
    compile([&] {
      ParseNode* ref = cmpNewNode(2, kDefaultNodeCode);
      ref->children[0] = cmpNewLeaf(kTokWord, "t", nullptr);
      // The buffer has to be in scope before the item is described, or the column name has no
      // table to resolve against. The item is passed as a function for the same reason: it is
      // built after this step, inside the compile.
      EXPECT_NE(cmpFindRecordBuffer(nullptr, ref, kFindFree), nullptr);
      *result = sqlsmDescribeColumn(item(), entry, 0, 1);
      // The callback's return value is fixed, so the outcome of the description reaches the caller
      // through the result pointer.
      return -1;
    });
    return dvzfake::message_numbers();
  }

  FakeDatabases dbs_;
  std::string longName_;
};

// The length of a character column comes from its decimals when these are set and otherwise from
// its format: "w" gets 6, not 40, while "c" gets 12. For "price" the scale 2 is the field's
// decimals and the precision 7 comes from its format.
TEST_F(SelectColumnTest, EveryColumnTypeGetsItsEntry) {
  struct Case {
    const char* name;
    const char* element;
    int16_t type;
    uint32_t length;
    int16_t scale;
    int16_t precision;
    int16_t nullable;
    // An array element is named with its subscript, so that "arr" with element 3 is described as
    // "arr[3]".
    const char* described;
  } cases[] = {
      {"c", nullptr, kSqlTypeCharacter, 12, 0, 0, 1, "c"},       // length from the format
      {"w", nullptr, kSqlTypeCharacter, 6, 0, 0, 1, "w"},        // length from the field's decimals
      {"k", nullptr, kSqlTypeInteger, 0, 0, 0, 0, "k"},          // mandatory: not nullable
      {"d", nullptr, kSqlTypeDate, 0, 0, 0, 1, "d"},
      {"l", nullptr, kSqlTypeLogical, 0, 0, 0, 1, "l"},
      {"price", nullptr, kSqlTypeDecimal, 0, 2, 7, 1, "price"},
      {"r", nullptr, kSqlTypeInteger, 0, 0, 0, 1, "r"},
      {"arr", "3", kSqlTypeCharacter, 4, 0, 0, 1, "arr[3]"},
  };
  for (const Case& c : cases) {
    SqldaEntry entry{};
    // Neither 0 nor -1, so a description that was never reached cannot pass for a result.
    int result = -2;
    EXPECT_EQ(describe([&] { return column(c.name, c.element); }, &entry, &result), std::vector<int64_t>{}) << c.name;
    ASSERT_EQ(result, 0) << c.name;
    EXPECT_EQ(entry.type, c.type) << c.name;
    EXPECT_EQ(entry.length, c.length) << c.name;
    EXPECT_EQ(entry.scale, c.scale) << c.name;
    EXPECT_EQ(entry.precision, c.precision) << c.name;
    EXPECT_EQ(entry.nullable, c.nullable) << c.name;
    EXPECT_STREQ(entry.name, c.described) << c.name;
  }
}

// A variable is found by name through the same field-reference node as a column. Its format sets
// the length, "x(6)" giving 6, and its label, not its name, becomes the entry's name.
TEST_F(SelectColumnTest, AVariableTakesItsFormatAndLabel) {
  SqldaEntry entry{};
  int result = -2;
  const std::vector<int64_t> messages = describe(
      [] {
        auto* variable = static_cast<VariableEntry*>(sessAllocCompile(sizeof(VariableEntry)));
        variable->name = "nick";
        variable->dataType = kTypeCharacter;
        variable->flags = kVarOrdinary;
        variable->format.text = "x(6)";
        variable->label.text = "Nickname";
        variable->position = 2;
        // The variable must be in the block's list before the item is described, since the
        // reference carries nothing but the name "nick".
        cmpAppendNode(&cmpBlockContext()->variables, variable);
        return column("nick");
      },
      &entry, &result);
  EXPECT_EQ(messages, std::vector<int64_t>{});
  ASSERT_EQ(result, 0);
  EXPECT_EQ(entry.type, kSqlTypeCharacter);
  EXPECT_EQ(entry.length, 6u);
  EXPECT_EQ(entry.nullable, 1);
  EXPECT_STREQ(entry.name, "Nickname");
}

TEST_F(SelectColumnTest, AnElementNamePastThirtyTwoCharactersIsRefused) {
  SqldaEntry entry{};
  // Starts at the success value, so the -1 expected below has to come from the call.
  int result = 0;
  EXPECT_EQ(describe([&] { return column(longName_.c_str(), "12"); }, &entry, &result),
            std::vector<int64_t>{kMsgColumnNameTooLong});
  EXPECT_EQ(result, -1);
  // Read before the second describe(), which clears the recorded calls.
  const std::vector<dvzfake::Call> shown = dvzfake::calls_of("msgn");
  // Stops the test here if the message was not shown, because the next check indexes the first
  // call.
  ASSERT_EQ(shown.size(), 1u);
  // The message carries its number, the field name, the element and the limit, in that order. The
  // name is passed without its subscript.
  const std::vector<dvzfake::Value> args{int64_t{kMsgColumnNameTooLong}, longName_, int64_t{12}, int64_t{32}};
  EXPECT_EQ(shown[0].args, args);
  // One digit less fits: 29 characters and "[1]" make 32.
  EXPECT_EQ(describe([&] { return column(longName_.c_str(), "1"); }, &entry, &result), std::vector<int64_t>{});
  EXPECT_EQ(result, 0);
  EXPECT_EQ(std::string(entry.name), longName_ + "[1]");
}

}  // namespace
}  // namespace dvztest::select_list_tests
