// The statement scanner: one table of statements with their output text,
// statement code, flags and messages, and the schema statement's segments.
#include <cstring>
#include <string>
#include <vector>

#include "../devevoza/code_pages.h"
#include "devevoza/esql/statement_scan.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/temp_stack.h"
#include "esql_fixture.h"

namespace {

using dvztest::EsqlTest;

// Runs the statement scanner on literal SQL text and checks its result flags, statement code,
// message number and rewritten text. The fixture gives each test a mark on the temporary stack and
// releases back to it afterwards. Most statements are rows of one table, run by a single
// parameterized test. Separate tests cover what a row can't express: the chained segments of a
// schema statement, double-byte characters and a very long text.
class ScanTest : public EsqlTest {
 protected:
  void SetUp() override {
    EsqlTest::SetUp();
    // TearDown releases to the mark but doesn't destroy the stack, so a later test in the same
    // process may find one already there.
    if (!tstkBounds().bottom) tstkCreate();
    // The mark is taken before the test body runs, so releasing it also gives back whatever was
    // allocated above it.
    mark_ = tstkAlloc(8);
  }
  void TearDown() override {
    tstkRelease(mark_);
    EsqlTest::TearDown();
  }
  void* mark_ = nullptr;
};

struct ScanCase {
  const char* name;
  std::string text;
  // In the rows below, 2 lets a SELECT stand without INTO and 1 refuses a SELECT altogether.
  int callerFlags;
  bool compliance;
  // -1 means refused. Otherwise the value tells the kind of statement: a searched DELETE gives 64,
  // but one with WHERE CURRENT OF gives 16.
  int flags;           // the result
  // Set for refused statements too, once the keyword is known: OPEN is refused with code 7. It is
  // 0 when no statement keyword was found.
  int code;            // the statement code
  // Left empty in refused rows, where it isn't compared.
  std::string output;  // after success
  int message;         // 0: none
};

// Accepted text ends in " . ", and a number at the very end adds one more space before it. A whole
// number stays as written up to 2147483647; 2147483648 gains ".0". Exponents are worked out, so
// 12.5E-3 becomes 0.0125. Operators get a space on each side unless they have one, but not inside
// quotes or after a backslash.
const std::vector<ScanCase> kScans = {
  {"OperatorsSetApart", "select a-b into :x from t", 0, false, 64, 11, "select a - b into :x from t . ", 0},
  {"OperatorsAlreadySpaced", "select a - b*c into :x from t", 0, false, 64, 11, "select a - b * c into :x from t . ", 0},
  {"SelectWithoutInto", "select a from t", 0, false, -1, 11, "", 1489},
  {"SelectWithoutIntoAllowed", "select a from t", 2, false, 64, 11, "select a from t . ", 0},
  {"SelectNotAllowedHere", "select a into :x from t", 1, false, -1, 11, "", 1690},
  {"WideIntegerBecomesDecimal", "select 12345678901 into :x from t", 0, false, 64, 11, "select 12345678901.0 into :x from t . ", 0},
  {"LargestIntegerStays", "select 2147483647 into :x from t", 0, false, 64, 11, "select 2147483647 into :x from t . ", 0},
  {"TenDigitsPastInteger", "select 2147483648 into :x from t", 0, false, 64, 11, "select 2147483648.0 into :x from t . ", 0},
  {"ExponentApplied", "select 1e3 into :x from t", 0, false, 64, 11, "select 1000.0 into :x from t . ", 0},
  {"NegativeExponent", "select 12.5E-3 into :x from t", 0, false, 64, 11, "select 0.0125 into :x from t . ", 0},
  {"LeadingPoint", "select .5 into :x from t", 0, false, 64, 11, "select 0.5 into :x from t . ", 0},
  {"TrailingPoint", "select 7. into :x from t", 0, false, 64, 11, "select 7.0 into :x from t . ", 0},
  {"NumberAtTheEnd", "delete from t where a = 7", 0, false, 64, 12, "delete from t where a = 7  . ", 0},
  {"PointAtTheEnd", "delete from t where a = 7.", 0, false, 64, 12, "delete from t where a = 7.0  . ", 0},
  {"ExponentOutOfRange", "select 1e40000 into :x from t", 0, false, -1, 11, "", 2924},
  {"HundredsOfDigits", "select " + std::string(300, '9') + " into :x from t", 0, false, 64, 11,
   "select " + std::string(300, '9') + ".0 into :x from t . ", 0},
  {"StringsCopiedAsWritten", "insert into t values ('a-b\\'c', \"x*y\")", 0, false, 1, 10,
   "insert into t values ('a-b\\'c', \"x*y\") . ", 0},
  {"UnclosedStringEndsText", "insert into t values ('abc", 0, false, 1, 10, "insert into t values ('abc . ", 0},
  {"InsertWithSelect", "insert into t select * from u", 0, false, 64, 10, "insert into t select * from u . ", 0},
  {"CommentInComplianceMode", "delete from t -- all of it", 0, true, 64, 12, "delete from t  . ", 0},
  {"DashesOutsideComplianceMode", "delete from t where a = b--c", 0, false, 64, 12, "delete from t where a = b - - c . ", 0},
  {"BackslashCopiesNext", "update t set a\\-b = 1", 0, false, 64, 13, "update t set a\\-b = 1  . ", 0},
  {"PositionedDelete", "delete from t where current of c1", 0, false, 16, 12, "delete from t where current of c1 . ", 0},
  {"PositionedUpdate", "update t set a = 1 where current of c1", 0, false, 256, 13, "update t set a = 1 where current of c1 . ", 0},
  {"CursorNameNotAWord", "delete from t where current of 9", 0, false, -1, 12, "", 2592},
  {"Declare", "declare c1 cursor for select a from t", 0, false, 4, 6, "declare c1 cursor for select a from t . ", 0},
  {"Fetch", "fetch c1 into :x", 0, false, 8, 8, "fetch c1 into :x . ", 0},
  {"Definition", "CREATE TABLE t (a INTEGER)", 0, false, 2, 2, "CREATE TABLE t (a INTEGER) . ", 0},
  {"OpenRefused", "OPEN c1", 0, false, -1, 7, "", 1250},
  {"CloseRefused", "close c1", 0, false, -1, 9, "", 1250},
  {"NotAStatementKeyword", "where a = 1", 0, false, -1, 0, "", 1244},
  {"NoStatement", "  ", 0, false, -1, 0, "", 1691},
};

class StatementScan : public ScanTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(StatementScan, CopiesAndClassifies) {
  const ScanCase& c = GetParam();
  // Assigned for both values, so a compliance row can't affect the row after it.
  drargs().sqlCompliance = c.compliance ? 1 : 0;
  const char* input = c.text.c_str();
  char* out = nullptr;
  // No row expects -5, so a scanner that returned without storing a code would fail even the rows
  // that expect 0.
  int code = -5;
  EXPECT_EQ(esqlScanStatement(&out, &input, c.callerFlags, &code), c.flags);
  EXPECT_EQ(code, c.code);
  if (c.flags >= 0) {
    // Has to stop the test here, because building a string from a null pointer is undefined.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out), c.output);
  }
  EXPECT_EQ(lastMessage(), c.message);
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, StatementScan, ::testing::ValuesIn(kScans),
                         [](const auto& info) { return std::string(info.param.name); });

// The segments of a schema statement: the authorization name, then one per
// CREATE and per GRANT that does not follow WITH.
TEST_F(ScanTest, SchemaStatementSegments) {
  const char* input =
      "CREATE SCHEMA AUTHORIZATION owner1 CREATE TABLE t (a INTEGER) "
      "GRANT SELECT ON t TO PUBLIC WITH GRANT OPTION";
  char* out = nullptr;
  int code = 0;
  ASSERT_EQ(esqlScanStatement(&out, &input, 0, &code), 2048);
  EXPECT_EQ(code, 2);
  std::vector<std::string> segments;
  // Each segment is a four-byte distance followed by null-terminated text. The distance counts
  // from the segment's own start to the next one, and 0 marks the last, whose text is still
  // collected before the loop ends.
  for (const char* at = out;;) {
    int32_t next;
    // Copied rather than read through a cast pointer, since a segment that follows text of
    // arbitrary length need not be aligned for an int32_t.
    std::memcpy(&next, at, sizeof next);
    segments.emplace_back(at + sizeof next);
    if (next == 0) break;
    at += next;
  }
  EXPECT_EQ(segments, (std::vector<std::string>{"owner1", "CREATE TABLE t (a INTEGER) . ",
                                                "GRANT SELECT ON t TO PUBLIC WITH GRANT OPTION . "}));
}

// A double-byte character inside a string is copied whole, even when its
// trail byte is a quote's or a backslash's value; a lead byte at the end of
// the text is refused.
TEST_F(ScanTest, DoubleByteCharactersInStrings) {
  // Set before scanning, because the code page decides whether a byte is a lead byte that takes
  // the next one with it.
  dvztest::SessionCodePage page(dvztest::Cp::DoubleByte);
  std::string text = "insert into t values ('";
  text += static_cast<char>(dvztest::kDbLead);
  text += '\\';
  text += "')";
  const char* input = text.c_str();
  char* out = nullptr;
  int code = 0;
  ASSERT_EQ(esqlScanStatement(&out, &input, 0, &code), 1);
  EXPECT_EQ(std::string(out), text + " . ");

  // Outside a string too: a trail byte with a backslash's value at the end
  // of the text is part of its character, not an escape that ends the text.
  std::string name = "delete from t where a = ";
  name += static_cast<char>(dvztest::kDbLead);
  name += '\\';
  input = name.c_str();
  ASSERT_EQ(esqlScanStatement(&out, &input, 0, &code), 64);
  EXPECT_EQ(std::string(out), name + " . ");

  // The text ends right after the lead byte, so there is no trail byte to copy and the scan fails
  // with message 546.
  std::string cut = "insert into t values ('";
  cut += static_cast<char>(dvztest::kDbLead);
  input = cut.c_str();
  EXPECT_EQ(esqlScanStatement(&out, &input, 0, &code), -1);
  EXPECT_EQ(lastMessage(), 546);
}

// A statement past 32 KB is scanned whole.
TEST_F(ScanTest, LongStatement) {
  // The opening is 36 characters and grows by two to exactly 40000; the closing "1)" gives the
  // last comma its operand and makes 40002, well past 32768.
  std::string text = "select a into :x from t where a in (";
  while (text.size() < 40000) text += "1,";
  text += "1)";
  const char* input = text.c_str();
  char* out = nullptr;
  int code = 0;
  ASSERT_EQ(esqlScanStatement(&out, &input, 0, &code), 64);
  EXPECT_EQ(std::string(out), text + " . ");
  // The scanner moves the caller's pointer, here to the terminating null, which shows that no
  // input was left unread.
  EXPECT_EQ(input, text.c_str() + text.size());
}

}  // namespace
