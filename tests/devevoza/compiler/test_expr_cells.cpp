// The expression compiler: trees built as the name resolution leaves them
// compile into the evaluator's cells byte for byte; the operand checks type
// them through the evaluator's result-type rules; constants, coercion, tree
// copies, folding, function calls and their refusals.
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <initializer_list>

#include "compile_fixture.h"
#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/compiler/sem/buffers.h"
#include "devevoza/compiler/sem/field_refs.h"
#include "devevoza/schema/schema_cache.h"
#include "devevoza/schema/schema.h"
#include "devevoza/support/keyword_table.h"
#include "devevoza/support/pool.h"
#include "expr_eval_probe.h"
#include "fake_databases.h"
#include "fake_calls.h"

namespace dvztest {
namespace KV_TEST_FILE_ID {

// ---- Trees ------------------------------------------------------------------------

int16_t tokenOf(const char* keyword) {
  // The lookup result is narrowed because node and leaf codes are 16-bit here. The same code then
  // serves as a leaf's code and, in the operator tests, as the token looked up for an opcode.
  return static_cast<int16_t>(kwTableCode(keyword, kKeywordTable.rows, kKeywordTable.count));
}
// Base of the leaf makers below. The code, not the text, decides what the leaf means: "5" from num
// compiles to an integer constant, "5" from str to a character one.
ParseNode* leaf(int16_t code, const char* text) { return cmpNewLeaf(code, text, nullptr); }
ParseNode* kw(const char* keyword) { return leaf(tokenOf(keyword), keyword); }
// The integer token is set whatever the size of the number; the compile picks the cell type.
// num("2147483647") becomes type 4 and num("2147483648") type 5, so a builder needs no range
// check.
ParseNode* num(const char* text) { return leaf(kTokInteger, text); }
ParseNode* dec(const char* text) { return leaf(kTokDecimal, text); }
ParseNode* str(const char* text) { return leaf(kTokString, text); }
// A one-character operator uses the character itself as its code and carries no text, which is why
// '+' and '<' can stand beside keyword operators such as kw("LT") in the same slot.
ParseNode* sign(char c) { return leaf(c, nullptr); }
// Children keep their order, and a null child stays as an empty slot. Tests rely on this, for
// example the keyword constant, whose first slot is null and whose word sits in the second.
ParseNode* node(int16_t code, std::initializer_list<ParseNode*> children) {
  // cmpNewNode takes the slot count first and the code second, the reverse of this helper's own
  // order. Both are integers, so a swap would still build.
  ParseNode* made = cmpNewNode(static_cast<int16_t>(children.size()), code);
  int k = 0;
  for (ParseNode* child : children) made->children[k++] = child;
  return made;
}
// operand operator operand ...
ParseNode* chain(std::initializer_list<ParseNode*> parts) { return node(kNodeSumChain, parts); }
// The operator sits in the middle slot, the same operand, operator, operand order as in a chain,
// but under the comparison node code and with exactly three slots.
ParseNode* compare(ParseNode* left, ParseNode* op, ParseNode* right) {
  return node(kNodeComparison, {left, op, right});
}
// Slot 0 holds the function's name and the arguments follow from slot 1, so a call with n
// arguments has n + 1 slots. The name goes through kw, so it has to be a word of the keyword
// table.
ParseNode* call(const char* function, std::initializer_list<ParseNode*> args) {
  ParseNode* made = cmpNewNode(static_cast<int16_t>(args.size() + 1), kNodeFunctionCall);
  made->children[0] = kw(function);
  int k = 1;
  for (ParseNode* arg : args) made->children[k++] = arg;
  return made;
}

// Writes two digits a byte in memory order, so 16-bit words read low byte first: a length of 48
// appears as "3000", not "0030".
std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char two[4];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// ---- Compiling ------------------------------------------------------------------------

struct Compiled {
  // The tests expect 0 for success or -1 for a refusal. Starting at -2 makes a compile whose
  // callback never ran fail both expectations.
  int status = -2;
  std::vector<uint8_t> cells;
  std::vector<uint8_t> text;  // the procedure's text segment
  std::vector<int64_t> messages;
};

// Adds to the compile fixture a way to compile one expression by itself and keep what it left
// behind: status, cells, text segment and messages. Tests that must change other context fields,
// or act on the cells before they are released, call compile directly and repeat the same mark,
// compile, copy and release steps.
class ExprTest : public CompileTest {
 protected:
  // The switches are reached through a function and outlive a single test. The check-dbe test
  // turns one on, and without this reset later tests would receive its warnings as unexpected
  // messages.
  void TearDown() override {
    cgExprSwitches() = ExprCompileSwitches{};
    CompileTest::TearDown();
  }

  // Compiles the tree the builder makes (stable), in a procedure whose
  // compile context carries the flag word.
  Compiled compileExpr(const std::function<ParseNode*()>& build, uint16_t flags = 0, bool sql = false) {
    Compiled out;
    // Tests count recorded calls after a compile, for example exactly one sqlSetState for each
    // refused case in a loop. Starting from a clean record keeps those counts to this compile
    // alone.
    dvzfake::reset();
    // The tree is built inside the callback, not before it, so that nodes and leaves are made
    // while the compile is running. This is why test cases hold builder functions instead of
    // finished trees.
    CompiledProcedure procedure = compile([&] {
      cmpContext()->flagWord = flags;
      // The buffer's top before the expression marks where its cells start. Everything between
      // this mark and the top after cgExpr belongs to the expression, including what a refused one
      // had already written.
      size_t mark = cgCodeTop();
      out.status = cgExpr(build(), 1);
      // The copy has to come before the release below, since the cells lie in the compiler's own
      // buffer and that space is given back.
      out.cells.assign(cgCodeAt(mark), cgCodeAt(mark) + (cgCodeTop() - mark));
      cgCodeRelease(mark);
      // The callback reports success even when the expression was refused. The refusal travels in
      // out.status, so a test sees it there and not as a failed procedure.
      return 0;
    }, sql);
    // The text segment is taken from the finished procedure. String cells hold only an offset and
    // a length into it, so evaluating them needs both vectors of the result.
    out.text = procedure.text;
    out.messages = messages();
    return out;
  }
};

// ---- Byte-exact cells ------------------------------------------------------------------

struct CellCase {
  const char* name;
  std::function<ParseNode*()> build;
  // Compared with the whole of the expression's code, so one extra padding byte fails the case. It
  // may be null where a test checks only status and messages.
  const char* bytes;  // hex
};

// Integer constants: result type 4, opcode 37, slot 16, then the value cell
// {length 0, attributes 0, type 4, capacity 0, flags 0, value}.
#define INT_CELL(v) "04251000" "00000004" "00000000" v "000000" "00000000"

// A cell starts with its result type, its opcode and then 16-bit words, low byte first. In an
// operator cell those words are the byte lengths of its operands, which follow the header. An
// integer constant takes 20 bytes, 4 of header and 16 of value, so a + b takes 8 + 20 + 20 = 48
// bytes, which is the "3000" in the minus cell above it.
TEST_F(ExprTest, CellsComeOutByteForByte) {
  // A string operand is 8 bytes: header, text offset, length. Texts start at offset 4 and end with
  // a NUL, so in LIKE "ab" lies at 4 with length 2 and "a%" at 4 + 2 + 1 = 7. QUOTER's opcode 257
  // does not fit one byte: the opcode byte holds 255 and the word at byte 4 holds 0101, which is
  // 257.
  const std::vector<CellCase> cases = {
      {"integer constant", [] { return num("7"); }, INT_CELL("07")},
      {"largest integer", [] { return num("2147483647"); }, "04251000" "00000004" "00000000" "ffffff7f" "00000000"},
      {"a + b - c is (a + b) - c",
       [] { return chain({num("1"), sign('+'), num("2"), sign('-'), num("3")}); },
       "04013000" "14000000"                                   // minus: (a + b) 48 bytes, c 20
       "04001400" "14000000" INT_CELL("01") INT_CELL("02")     // plus
       INT_CELL("03")},
      {"TODAY", [] { return kw("TODAY"); }, "022b0000"},
      {"SESSION", [] { return kw("SESSION"); }, "0a9f0400" "14000000"},
      {"unary minus", [] { return node(kNodeUnaryLevel, {num("5"), sign('-')}); },
       "04051400" INT_CELL("05")},
      {"keyword constant", [] { return node(kNodeKeywordConstant, {nullptr, kw("NO-LOCK")}); },
       "04251000" "04000004" "00000000" "41180000" "00000000"},
      {"NOT of a logical", [] { return node(kNodeUnaryLevel, {kw("YES"), kw("NOT")}); },
       "03131400" "03251000" "04000003" "00000000" "01000000" "00000000"},
      {"CHR with one argument", [] { return call("CHR", {num("65")}); }, "01471400" INT_CELL("41")},
      {"CHR with two arguments is its typed form",
       [] { return call("CHR", {num("65"), str("utf-8")}); },
       "01d81400" "08000000" INT_CELL("41") "01980400" "04000500"},
      {"SUBSTRING with CHARACTER is SUBSTRING",
       [] { return call("SUBSTRING", {str("ab"), num("1"), num("2"), leaf(kTokWord, "character")}); },
       "01160800" "14001400" "01980400" "04000200" INT_CELL("01") INT_CELL("02")},
      {"SUBSTRING with RAW takes four operands",
       [] { return call("SUBSTRING", {str("ab"), num("1"), num("2"), leaf(kTokWord, "raw")}); },
       "01d60800" "14001400" "14000000" "01980400" "04000200" INT_CELL("01") INT_CELL("02")
       "01251000" "03000001" "00000000" "72617700" "00000000"},
      {"LENGTH", [] { return call("LENGTH", {str("abc")}); }, "04170800" "01980400" "04000300"},
      {"REPLACE stores its third argument first",
       [] { return call("REPLACE", {str("a"), str("b"), str("c")}); },
       "01a60800" "08000800" "01980400" "04000100" "01980400" "06000100" "01980400" "08000100"},
      {"QUOTER is an extended cell",
       [] { return call("QUOTER", {str("x")}); },
       "01ff0001" "01011400" "0c000000" "01980400" "04000100"},
      {"LIKE", [] { return call("LIKE", {str("ab"), str("a%")}); },
       "03740800" "08000000" "01980400" "04000200" "01980400" "07000200"},
  };
  for (const CellCase& c : cases) {
    Compiled compiled = compileExpr(c.build);
    EXPECT_EQ(compiled.status, 0) << c.name;
    EXPECT_EQ(hex(compiled.cells), c.bytes) << c.name;
    EXPECT_TRUE(compiled.messages.empty()) << c.name;
  }
}

// The same leaf compiles in two ways, chosen by the context's flag word. By default the cell
// points into the text segment; with kCtxInlineConstants the characters lie in the cell and no
// segment is needed to read them.
TEST_F(ExprTest, StringConstantIsATextSegmentCellOrInlineWhileTheContextKeepsThemInline) {
  Compiled segment = compileExpr([] { return str("abc"); });
  ASSERT_EQ(segment.status, 0);
  ASSERT_EQ(segment.cells.size(), 8u);
  // Only bytes 0 to 3 and 6 to 7 are compared. Bytes 4 and 5 are the offset into the text segment,
  // which the evaluation below proves instead by reading "abc" back through it.
  EXPECT_EQ(hex({segment.cells.begin(), segment.cells.begin() + 4}), "01980400");
  EXPECT_EQ(hex({segment.cells.begin() + 6, segment.cells.end()}), "0300") << "the length word";
  EvalOutcome value = evalCells(segment.cells, segment.text);
  EXPECT_TRUE(value.evaluated);
  EXPECT_EQ(value.text, "abc");

  Compiled inlined = compileExpr([] { return str("abc"); }, kCtxInlineConstants);
  ASSERT_EQ(inlined.status, 0);
  // The header says type 112 while the value's own type byte, at offset 7, still says 1. The
  // length word is 3 and the NUL after "abc" is not counted in it.
  EXPECT_EQ(hex(inlined.cells), "70251000" "03000001" "00000000" "61626300" "00000000")
      << "type 112: a character constant the rules may still take as a number";
}

// Operand lengths are stored in 16-bit words, so an operand may not pass 65535 bytes. Cutting the
// length short would make the evaluator look for the next operand in the wrong place, so the
// compile has to end instead.
TEST_F(ExprTest, AnOperandThatWouldPassSixteenBitsEndsTheCompile) {
  // Ready-made character values of 30000 bytes joined by "+": the left
  // operands pass 65535 bytes before the chain ends.
  static std::vector<char> value(30000, 0);
  // Byte 3 is the type byte of a value: it follows the two-byte length and the attributes byte.
  // The rest of the value stays zero, as only its size matters here.
  value[3] = kTypeCharacter;
  Compiled compiled = compileExpr([] {
    // Seven slots are four values and three plus signs. The chain groups to the left, so the last
    // plus has three values on its left, over 90000 bytes. With only three values the largest left
    // operand would hold two, about 60000 bytes, and still fit.
    ParseNode* made = cmpNewNode(7, kNodeSumChain);
    for (int k = 0; k < 7; ++k) {
      ParseNode* ready = leaf(kNodeValueConstant, nullptr);
      leafToken(ready)->text = value.data();
      // For this kind of leaf the line field carries the value's size in bytes. It is 16-bit and
      // signed, so 30000 fits while a single value above 32767 would not, and the limit has to be
      // passed by joining several.
      leafToken(ready)->line = static_cast<int16_t>(value.size());
      made->children[k] = k % 2 ? sign('+') : ready;
    }
    return made;
  });
  EXPECT_EQ(compiled.status, -1);
  EXPECT_TRUE(compiled.messages.empty());
  // This error does not appear among the fixture's messages, which stay empty. It shows up as one
  // recorded msgt call, so the test has to look in both places.
  EXPECT_EQ(dvzfake::calls_of("msgt").size(), 1u) << "the compile error";
}

// ---- Constants -------------------------------------------------------------------------

struct ConstantCase {
  ParseNode* (*build)();
  int cellType;
  const char* value;  // the evaluated value's text; null for the unknown value
};

// The digits as written decide the type, not just the value: 2147483647 is an integer, but with a
// leading zero it becomes a decimal although the value is the same. The decimal token does not
// force a decimal either: -2147483648 comes out as type 4, while 1.0 stays type 5 and prints as
// "1".
TEST_F(ExprTest, ConstantsTakeTheirTypeByTheirDigitsAndEvaluateToTheirValue) {
  const std::vector<ConstantCase> cases = {
      {[] { return num("2147483647"); }, 4, "2147483647"},
      {[] { return num("2147483648"); }, 5, "2147483648"},
      {[] { return num("02147483647"); }, 5, "2147483647"},
      {[] { return dec("-2147483648"); }, 4, "-2147483648"},
      {[] { return dec("-2147483649"); }, 5, "-2147483649"},
      {[] { return dec("+2147483648"); }, 5, "2147483648"},
      {[] { return dec("1.0"); }, 5, "1"},
      {[] { return dec("12.25"); }, 5, "12.25"},
      {[] { return kw("YES"); }, 3, "yes"},
      {[] { return leaf(982, "no"); }, 3, "no"},
      {[] { return leaf(kTokDate, "12/31/1999"); }, 2, "12/31/99"},
      {[] { return leaf('?', "?"); }, 111, nullptr},
  };
  for (const ConstantCase& c : cases) {
    Compiled compiled = compileExpr(c.build);
    ASSERT_EQ(compiled.status, 0) << (c.value ? c.value : "?");
    ASSERT_GE(compiled.cells.size(), 4u);
    EXPECT_EQ(compiled.cells[0], c.cellType) << (c.value ? c.value : "?");
    // Opcode 37 is shared by all these constants, the unknown value included. They differ in the
    // type byte and in the value that follows.
    EXPECT_EQ(compiled.cells[1], 37);
    EvalOutcome value = evalCells(compiled.cells, compiled.text);
    ASSERT_TRUE(value.evaluated) << (c.value ? c.value : "?");
    if (c.value) {
      EXPECT_EQ(value.text, c.value);
    } else {
      EXPECT_TRUE(value.unknown);
    }
  }
}

// There is no month 13 and no day 45, so the text cannot become a date. The message is searched
// for in the list instead of compared with all of it, so other messages beside it do not fail the
// test.
TEST_F(ExprTest, AConstantThatDoesNotConvertIsRefusedWithMessage224) {
  Compiled compiled = compileExpr([] { return leaf(kTokDate, "13/45/2000"); });
  EXPECT_EQ(compiled.status, -1);
  EXPECT_NE(std::find(compiled.messages.begin(), compiled.messages.end(), kMsgExprBadConstant),
            compiled.messages.end());
}

// ---- Operand checks and result types ------------------------------------------------

bool refusedAsTypes(const Compiled& compiled) {
  // Both parts are needed: a status of -1 alone could come from another refusal, such as a wrong
  // argument count, and the message alone would not show that the compile stopped.
  return compiled.status == -1 &&
         std::find(compiled.messages.begin(), compiled.messages.end(), kMsgExprTypeMismatch) !=
             compiled.messages.end();
}

// The opcode is checked for refused expressions too. The operator's cell is therefore expected in
// the buffer with its opcode set even when its operands turn out not to fit.
struct OperandCase {
  const char* name;
  std::function<ParseNode*()> build;
  int opcode;      // of the first cell
  int resultType;  // -1: refused with message 223
};

TEST_F(ExprTest, OperatorsAndOperandTypesGiveOpcodeAndResultTypeOrAreRefused) {
  auto today = [] { return kw("TODAY"); };
  auto unknown = [] { return leaf('?', "?"); };
  // The result type is not simply that of the operands: 7 / 2 is decimal although both sides are
  // integers, date - date is an integer, and date + 1 stays a date. The unknown value takes the
  // other side's type in 5 = ?, but ? = ? has no typed side to follow and is refused.
  const std::vector<OperandCase> cases = {
      {"1 + 2", [] { return chain({num("1"), sign('+'), num("2")}); }, 0, 4},
      {"1 + 2.5", [] { return chain({num("1"), sign('+'), dec("2.5")}); }, 0, 5},
      {"7 / 2", [] { return chain({num("7"), sign('/'), num("2")}); }, 3, 5},
      {"7 - 2", [] { return chain({num("7"), sign('-'), num("2")}); }, 1, 4},
      {"7 MODULO 2", [] { return chain({num("7"), kw("MODULO"), num("2")}); }, 39, 4},
      {"string + string", [] { return chain({str("a"), sign('+'), str("b")}); }, 0, 1},
      {"string + 5", [] { return chain({str("a"), sign('+'), num("5")}); }, 0, -1},
      {"date - date", [&] { return chain({today(), sign('-'), today()}); }, 1, 4},
      {"date + 1", [&] { return chain({today(), sign('+'), num("1")}); }, 0, 2},
      {"date + date", [&] { return chain({today(), sign('+'), today()}); }, 0, -1},
      {"? + 1 is the unknown value", [&] { return chain({unknown(), sign('+'), num("1")}); }, 0, 111},
      {"5 = ?", [&] { return compare(num("5"), sign('='), unknown()); }, 15, 3},
      {"? = ?", [&] { return compare(unknown(), sign('='), unknown()); }, 15, -1},
      {"string = 1", [] { return compare(str("a"), sign('='), num("1")); }, 15, -1},
      {"1 LT 2.5", [] { return compare(num("1"), kw("LT"), dec("2.5")); }, 14, 3},
      {"string BEGINS string", [] { return compare(str("ab"), kw("BEGINS"), str("a")); }, 56, 3},
      {"1 MATCHES string", [] { return compare(num("1"), kw("MATCHES"), str("a")); }, 25, -1},
      {"YES AND NO", [] { return node(kNodeAndChain, {kw("YES"), kw("AND"), leaf(982, "no")}); }, 20, 3},
      {"1 OR YES", [] { return node(kNodeOrChain, {num("1"), kw("OR"), kw("YES")}); }, 21, -1},
      {"NOT 5", [] { return node(kNodeUnaryLevel, {num("5"), kw("NOT")}); }, 19, -1},
      {"INDEX", [] { return call("INDEX", {str("abc"), str("b")}); }, 24, 4},
      {"INDEX of a number", [] { return call("INDEX", {num("5"), str("b")}); }, 24, -1},
      {"VALID-HANDLE of a handle", [] { return call("VALID-HANDLE", {kw("SESSION")}); }, 196, 3},
      {"VALID-HANDLE of an integer", [] { return call("VALID-HANDLE", {num("5")}); }, 196, -1},
      {"CAN-DO of a number", [] { return call("CAN-DO", {num("5"), str("a")}); }, 65, -1},
      {"IF with ? as its ELSE", [&] { return cmpMakeIfExpr(kw("YES"), num("1"), unknown()); }, 40, 4},
      {"IF of an integer condition", [] { return cmpMakeIfExpr(num("1"), num("1"), num("2")); }, 40, -1},
      {"IF with two unknown values", [&] { return cmpMakeIfExpr(kw("YES"), unknown(), unknown()); }, 40, -1},
  };
  for (const OperandCase& c : cases) {
    Compiled compiled = compileExpr(c.build);
    // The size is asserted for refused cases as well, because the next line reads byte 1 whatever
    // the status.
    ASSERT_GE(compiled.cells.size(), 2u) << c.name;
    EXPECT_EQ(compiled.cells[1], c.opcode) << c.name;
    if (c.resultType < 0) {
      EXPECT_TRUE(refusedAsTypes(compiled)) << c.name;
      EXPECT_EQ(dvzfake::calls_of("sqlSetState").size(), 1u) << c.name << ": SQLSTATE 22005";
    } else {
      EXPECT_EQ(compiled.status, 0) << c.name;
      EXPECT_EQ(compiled.cells[0], c.resultType) << c.name;
    }
  }
}

TEST_F(ExprTest, TheOperandsTakeTheTypesTheRulesGiveThem) {
  // 1 + 2.5: the integer operand becomes decimal.
  Compiled widened = compileExpr([] { return chain({num("1"), sign('+'), dec("2.5")}); });
  ASSERT_EQ(widened.status, 0);
  // The sum's header takes 8 bytes, so byte 8 is the first byte of the left operand. It was
  // compiled as type 4 and is changed to 5 because the other side is a decimal.
  EXPECT_EQ(widened.cells[8], 5) << "the integer operand's result type";
  EvalOutcome sum = evalCells(widened.cells, widened.text);
  EXPECT_EQ(sum.text, "3.5");

  // 5 = ?: the unknown value takes the integer's type, in the cell and in
  // the value's own type byte.
  Compiled unified = compileExpr([] { return compare(num("5"), sign('='), leaf('?', "?")); });
  ASSERT_EQ(unified.status, 0);
  // The right operand starts after the 8-byte comparison header and the 20-byte integer cell, at
  // 28. Its value begins 4 bytes later and has its type at byte 3, so the value's type byte lies
  // at 28 + 7 = 35.
  const size_t right = 8 + 20;
  EXPECT_EQ(unified.cells[right], 4);
  EXPECT_EQ(unified.cells[right + 7], 4);
  EvalOutcome compared = evalCells(unified.cells, unified.text);
  EXPECT_TRUE(compared.evaluated);
}

TEST_F(ExprTest, AnInlineStringFormatIsCheckedAgainstTheValueExceptTheTimeFormat) {
  struct Case {
    const char* format;
    uint16_t flags;
    bool compiles;
  };
  const std::vector<Case> cases = {
      {"99/99/99", kCtxInlineConstants, true},
      {"hh:mm", kCtxInlineConstants, true},
      {"->>9", kCtxInlineConstants, false},
      {"->>9", 0, true},  // a format in the text segment is checked when the statement runs
  };
  // The value is a date in each case. The numeric format "->>9" appears twice with only the flag
  // word changed: inline it can be compared with the value's type and is refused, from the text
  // segment it compiles.
  for (const Case& c : cases) {
    Compiled compiled = compileExpr([&] { return call("STRING", {kw("TODAY"), str(c.format)}); }, c.flags);
    EXPECT_EQ(compiled.status == 0, c.compiles) << c.format << " " << c.flags;
  }
}

TEST_F(ExprTest, TheOpcodeLevelOfASelectionRisesWithTheNewerOpcodes) {
  struct Case {
    const char* name;
    std::function<ParseNode*()> build;
    int16_t level;
  };
  const std::vector<Case> cases = {
      {"plain arithmetic", [] { return chain({num("1"), sign('+'), num("2")}); }, -1},
      {"DBRESTRICTIONS", [] { return call("DBRESTRICTIONS", {str("db")}); }, 1},
      {"QUOTER inside a comparison", [] { return compare(call("QUOTER", {str("a")}), sign('='), str("b")); }, 2},
  };
  for (const Case& c : cases) {
    // No case expects 0, so a level that was not read back from the context fails instead of
    // passing by chance.
    int16_t level = 0;
    // compileExpr is not used here because the level has to be set before the expression and read
    // after it within the same compile. The last case shows that an operand raises the level too:
    // QUOTER sits below the comparison and still gives 2.
    compile([&] {
      cmpContext()->opcodeLevel = -1;  // a record's condition is being compiled
      size_t mark = cgCodeTop();
      EXPECT_EQ(cgExpr(c.build(), 1), 0) << c.name;
      cgCodeRelease(mark);
      level = cmpContext()->opcodeLevel;
      return 0;
    });
    EXPECT_EQ(level, c.level) << c.name;
  }
}

// ---- Coercion -----------------------------------------------------------------------------

struct CoerceCase {
  const char* name;
  std::function<ParseNode*()> build;
  uint16_t flags;
  int wanted;
  int resultType;  // -1: refused with message 223
};

// Coercion changes the type byte of a cell already compiled, and the cases show which changes are
// allowed. "12" as an inline constant can become an integer, while a string in the text segment
// cannot. A wanted type of 0 accepts the cell as it is, so the integer keeps type 4.
TEST_F(ExprTest, CoercionRetypesTheFirstCellWhereTheTypesAllow) {
  const std::vector<CoerceCase> cases = {
      {"? to integer", [] { return leaf('?', "?"); }, 0, 4, 4},
      {"decimal to integer", [] { return dec("2.5"); }, 0, 4, 4},
      {"integer to decimal", [] { return num("2"); }, 0, 5, 5},
      {"integer to recid", [] { return num("2"); }, 0, 7, 7},
      {"integer to logical", [] { return num("2"); }, 0, 3, -1},
      {"string to integer", [] { return str("abc"); }, 0, 4, -1},
      {"inline string to integer", [] { return str("12"); }, kCtxInlineConstants, 4, 4},
      {"integer to character", [] { return num("2"); }, 0, 1, -1},
      {"any type", [] { return num("2"); }, 0, 0, 4},
  };
  for (const CoerceCase& c : cases) {
    int status = -2;
    uint8_t type = 0;
    uint8_t valueType = 0;
    dvzfake::reset();
    compile([&] {
      cmpContext()->flagWord = c.flags;
      size_t mark = cgCodeTop();
      // The expression must compile without a wanted type first, so that a refusal afterwards can
      // only come from the coercion.
      EXPECT_EQ(cgExpr(c.build(), 1), 0) << c.name;
      status = cgCoerceCell(cgCodeAt(mark), c.wanted);
      type = cgCodeAt(mark)[0];
      // Byte 7 is the value's type only in a constant cell. For a string in the text segment it is
      // the high byte of the length, so it is read for each case but checked for the unknown value
      // alone.
      valueType = cgCodeAt(mark)[7];
      cgCodeRelease(mark);
      return 0;
    });
    if (c.resultType < 0) {
      EXPECT_EQ(status, -1) << c.name;
      EXPECT_EQ(messages(), std::vector<int64_t>{kMsgExprTypeMismatch}) << c.name;
    } else {
      EXPECT_EQ(status, 0) << c.name;
      EXPECT_EQ(type, c.resultType) << c.name;
    }
    if (std::strcmp(c.name, "? to integer") == 0) {
      EXPECT_EQ(valueType, 4) << "the value's own type byte";
    }
  }
}

// ---- Folding, stable bytes, stored code -----------------------------------------------

TEST_F(ExprTest, AMarkedConstantExpressionFoldsToOneConstantCell) {
  Compiled folded;
  compile([&] {
    ParseNode* sum = chain({num("2"), sign('*'), num("3")});
    ParseNode* whole = chain({num("1"), sign('+'), sum});
    // Only the top node is marked, and the product below it is folded along with it: 2 * 3 = 6,
    // then 1 + 6 = 7, written as a single 20-byte constant cell with no operator left.
    whole->evalClass = 1;
    size_t mark = cgCodeTop();
    folded.status = cgFoldConstant(whole);
    folded.cells.assign(cgCodeAt(mark), cgCodeAt(mark) + (cgCodeTop() - mark));
    cgCodeRelease(mark);
    return 0;
  });
  ASSERT_EQ(folded.status, 0);
  // The evaluator's own integer value: its length word says 4.
  EXPECT_EQ(hex(folded.cells), "04251000" "04000004" "00000000" "07000000" "00000000");
}

TEST_F(ExprTest, StoredCodeIsTheSameBytesEveryCompileAndTheBufferIsReleased) {
  std::vector<uint8_t> first, second;
  for (std::vector<uint8_t>* out : {&first, &second}) {
    compile([&] {
      size_t before = cgCodeTop();
      size_t length = 0;
      // The tree is built anew in each round, so equal bytes mean that the output does not depend
      // on node addresses or on leftovers from the first compile. The nested sum and the string
      // bring in both operator cells and text offsets.
      ParseNode* tree = call("SUBSTRING", {str("abcdef"), chain({num("1"), sign('+'), num("1")}), num("3")});
      auto* stored = static_cast<uint8_t*>(cmpGenExprCode(tree, 1, nullptr, kExprToArena, &length));
      EXPECT_NE(stored, nullptr);
      // The stored bytes are copied while the compile is still running, since they were placed in
      // an arena and not handed to the test to keep.
      if (stored) out->assign(stored, stored + length);
      // The code buffer serves as working space only: after storing, its top is back where it was.
      // The refusal test below expects the same when nothing is stored.
      EXPECT_EQ(cgCodeTop(), before);
      return 0;
    });
  }
  // Two empty vectors would compare equal, so this guards the next check against passing when
  // storing failed both times.
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, second);
}

TEST_F(ExprTest, StoringRefusesAnExpressionThatCannotTakeTheWantedType) {
  compile([&] {
    size_t before = cgCodeTop();
    // Type 4 is wanted, but the string lies in the text segment and cannot be read as a number.
    // The caller gets null and must test for it before using the code.
    EXPECT_EQ(cmpGenExprCode(str("abc"), 4, nullptr, kExprToArena), nullptr);
    EXPECT_EQ(cgCodeTop(), before);
    return 0;
  });
  EXPECT_EQ(messages(), std::vector<int64_t>{kMsgExprTypeMismatch});
}

// ---- Operator lookups ---------------------------------------------------------------------

TEST_F(ExprTest, TokensNameTheFirstOperatorOfTheirRow) {
  struct Lookup {
    int token;
    int opcode;
  };
  // Several tokens may share an opcode: TERM and TERMINAL both give 70, and kTokKeyEquality gives
  // the same 15 as '='. A token without an operator gives -1, so callers have to test for it
  // before using the result as an opcode.
  const std::vector<Lookup> lookups = {
      {tokenOf("MINIMUM"), 6}, {tokenOf("MAXIMUM"), 7}, {'<', 14},  {'=', 15}, {kTokKeyEquality, 15},
      {'>', 13},  {'+', 0},   {tokenOf("LDBNAME"), 109}, {tokenOf("HAVING"), 115}, {tokenOf("USERID"), 53},
      {tokenOf("TERM"), 70}, {tokenOf("TERMINAL"), 70}, {tokenOf("KEYCODE"), 78}, {kNodeFieldReference, 34},
      {tokenOf("QUOTER"), 257}, {1031, 17}, {0, -1},
  };
  for (const Lookup& l : lookups) EXPECT_EQ(cmpOpcodeOfToken(l.token), l.opcode) << l.token;
}

TEST_F(ExprTest, UnknownOperatorsAndFunctionNamesAreReported) {
  compile([&] {
    EXPECT_EQ(cmpRelOpOfChar(9999), -1);
    EXPECT_EQ(cmpRelOpOfNode(leaf(kTokWord, "myfunc")), -1);
    return 0;
  });
  // The whole list is compared, so each failed lookup must report exactly once and in the order of
  // the calls. The two lookups return the same -1 and differ only in their message.
  EXPECT_EQ(messages(), (std::vector<int64_t>{kMsgExprOperatorCode, kMsgExprNoFunction}));
}

// ---- Function calls: counts, type words, implicit database ------------------------------

struct RefusalCase {
  const char* name;
  std::function<ParseNode*()> build;
  int message;
};

// Makes calls on either side of the limit, where a braced list would be unwieldy: 11 arguments
// compile and 12 are refused. The count includes the first string, and slot 0 for the name comes
// on top of it.
ParseNode* substitute(int arguments) {
  ParseNode* made = cmpNewNode(static_cast<int16_t>(arguments + 1), kNodeFunctionCall);
  made->children[0] = kw("SUBSTITUTE");
  for (int k = 1; k <= arguments; ++k) made->children[k] = str("&1");
  return made;
}

TEST_F(ExprTest, FunctionCallsThatBreakTheirRulesAreRefusedWithTheirMessage) {
  const std::vector<RefusalCase> cases = {
      {"SUBSTRING with a word outside the list",
       [] { return call("SUBSTRING", {str("ab"), num("1"), num("2"), leaf(kTokWord, "bytes")}); }, kMsgExprTypeWord},
      {"LENGTH with FIXED", [] { return call("LENGTH", {str("ab"), leaf(kTokWord, "fixed")}); }, kMsgExprTypeWord},
      {"SUBSTRING with one argument", [] { return call("SUBSTRING", {str("ab")}); }, kMsgExprArgumentCount429},
      {"SUBSTITUTE with 12 arguments", [] { return substitute(12); }, kMsgExprArgumentCount429},
      {"DATE with two arguments", [] { return call("DATE", {num("1"), num("2")}); }, kMsgExprDateCount},
      {"INDEX with one argument", [] { return call("INDEX", {str("a")}); }, kMsgExprIndexCount},
      {"REPLACE with two arguments", [] { return call("REPLACE", {str("a"), str("b")}); }, kMsgExprArgumentCountOf},
      {"a name the operator table lacks",
       [] {
         // call only takes words of the keyword table, so the node is built with a valid name and
         // its first slot is then replaced by a plain word leaf.
         ParseNode* made = call("SUBSTRING", {str("a")});
         made->children[0] = leaf(kTokWord, "myfunc");
         return made;
       },
       kMsgExprNoFunction},
      {"COLLATE outside the contexts that allow it", [] { return call("COLLATE", {str("a"), str("raw")}); },
       kMsgExprCollateNotAllowed},
      {"COMPARES with an operator word outside the list",
       [] { return call("COMPARES", {str("a"), str("XX"), str("b"), str("raw")}); }, kMsgExprComparesWord},
      {"WHEN as an operator", [] { return chain({num("1"), kw("WHEN"), num("2")}); }, kMsgExprWhen},
      {"CONTAINS without a word-index term", [] { return compare(str("a"), kw("CONTAINS"), str("b")); },
       kMsgExprContainsOrdinal},
      {"USER with no database connected", [] { return kw("USER"); }, kMsgExprUserNeedsDb},
      {"CAN-DO with no database connected", [] { return call("CAN-DO", {str("a")}); }, kMsgExprCanDoNeedsDb},
  };
  for (const RefusalCase& c : cases) {
    Compiled compiled = compileExpr(c.build);
    EXPECT_EQ(compiled.status, -1) << c.name;
    // Comparing the whole list demands that a refusal is reported once, with no second message
    // from an outer level as the failure is passed up.
    EXPECT_EQ(compiled.messages, std::vector<int64_t>{c.message}) << c.name;
  }
}

TEST_F(ExprTest, FunctionCallsWithinTheirRulesCompile) {
  const std::vector<CellCase> cases = {
      {"SUBSTITUTE with 11 arguments", [] { return substitute(11); }, nullptr},
      {"COMPARES with its words",
       [] { return call("COMPARES", {str("a"), str("EQ"), str("b"), str("case-sensitive")}); }, nullptr},
      {"DATE with three arguments", [] { return call("DATE", {num("1"), num("2"), num("2000")}); }, nullptr},
  };
  for (const CellCase& c : cases) {
    Compiled compiled = compileExpr(c.build);
    EXPECT_EQ(compiled.status, 0) << c.name;
    EXPECT_TRUE(compiled.messages.empty()) << c.name;
  }
  // The same COLLATE call is refused in the test above. The flag is the only difference, so this
  // pair shows that the context and not the arguments decides.
  Compiled collate = compileExpr([] { return call("COLLATE", {str("a"), str("raw")}); }, kCtxCollateAllowed);
  EXPECT_EQ(collate.status, 0);
}

TEST_F(ExprTest, LibraryAndMemberSplitALibraryMemberName) {
  struct Case {
    const char* function;
    const char* argument;
    const char* value;  // null for the unknown value
  };
  // The name splits at "<<" and the closing ">>" must be the last characters. A name that does not
  // have this form gives the unknown value, but "<<a.r>>" does have it, so its library part is an
  // empty string and not unknown.
  const Case cases[] = {
      {"LIBRARY", "lib.pl<<a.r>>", "lib.pl"},
      {"MEMBER", "lib.pl<<a.r>>", "a.r"},
      {"LIBRARY", "a.r", nullptr},
      {"MEMBER", "a.r", nullptr},
      {"LIBRARY", "/x/lib.pl<<sub/b.r>>", "/x/lib.pl"},
      {"MEMBER", "/x/lib.pl<<sub/b.r>>", "sub/b.r"},
      {"MEMBER", "lib.pl<<a.r>>x", nullptr},  // ">>" must end the name
      {"LIBRARY", "<<a.r>>", ""},
  };
  for (const Case& c : cases) {
    Compiled compiled = compileExpr([&] { return call(c.function, {str(c.argument)}); });
    ASSERT_EQ(compiled.status, 0) << c.function << " " << c.argument;
    EvalOutcome value = evalCells(compiled.cells, compiled.text);
    ASSERT_TRUE(value.evaluated) << c.function << " " << c.argument;
    if (c.value) {
      // Checked apart from the text, because an empty library name and the unknown value could
      // both show up as empty text.
      EXPECT_FALSE(value.unknown) << c.function << " " << c.argument;
      EXPECT_EQ(value.text, c.value) << c.function << " " << c.argument;
    } else {
      EXPECT_TRUE(value.unknown) << c.function << " " << c.argument;
    }
  }
}

TEST_F(ExprTest, UnderCheckDbeAFunctionWithoutItsTypeArgumentIsWarnedAbout) {
  // Set before the compiles, as the switch is read while compiling; the fixture's TearDown turns
  // it off again.
  cgExprSwitches().checkDbe = true;
  struct Case {
    const char* name;
    std::function<ParseNode*()> build;
    std::vector<int64_t> messages;
  };
  const std::vector<Case> cases = {
      {"SUBSTRING", [] { return call("SUBSTRING", {str("ab"), num("1")}); }, {3623, 2411}},
      {"LENGTH", [] { return call("LENGTH", {str("ab")}); }, {3619, 2411}},
      {"LENGTH with its type", [] { return call("LENGTH", {str("ab"), leaf(kTokWord, "raw")}); }, {}},
  };
  for (const Case& c : cases) {
    Compiled compiled = compileExpr(c.build);
    // These messages are warnings: the expression still compiles with status 0. The first number
    // depends on the function, 3623 or 3619, and 2411 follows in both cases.
    EXPECT_EQ(compiled.status, 0) << c.name;
    EXPECT_EQ(compiled.messages, c.messages) << c.name;
  }
}

// Gives the session a connected database, which USER, CAN-DO and DBCODEPAGE need for the operand
// they fill in themselves. Both entries are named, but the second is not linked to the first, so a
// test starts with one database and adds the other through next.
class ExprDatabaseTest : public ExprTest {
 protected:
  void SetUp() override {
    ExprTest::SetUp();
    for (DbCacheEntry* db : {&first_, &second_}) *db = DbCacheEntry{};
    std::snprintf(first_.logicalName, sizeof first_.logicalName, "%s", "sports");
    std::snprintf(second_.logicalName, sizeof second_.logicalName, "%s", "orders");
    cmpSessionSettings().currentDb = &first_;
  }
  DbCacheEntry first_{};
  DbCacheEntry second_{};
};

// The database's name as an inline character constant: "sports" and its NUL
// in the value bytes.
#define SPORTS_CELL "01251000" "06000001" "00000000" "73706f72" "74730000"

// The filled-in constant takes 4 + 16 = 20 bytes, the "1400" in USER's header. CAN-DO with one
// argument puts a complete USER cell in as its second operand, so that length is 4 + 20 = 24,
// written "1800". The name is inline although the context flag is not set.
TEST_F(ExprDatabaseTest, TheImplicitDatabaseOperandIsTheFirstConnectedDatabasesName) {
  const std::vector<CellCase> cases = {
      {"USER", [] { return kw("USER"); }, "01351400" SPORTS_CELL},
      {"DBCODEPAGE", [] { return kw("DBCODEPAGE"); }, "01dc1400" SPORTS_CELL},
      {"CAN-DO with one argument", [] { return call("CAN-DO", {str("a")}); },
       "03410800" "18000000" "01980400" "04000100" "01351400" SPORTS_CELL},
  };
  for (const CellCase& c : cases) {
    Compiled compiled = compileExpr(c.build);
    EXPECT_EQ(compiled.status, 0) << c.name;
    EXPECT_EQ(hex(compiled.cells), c.bytes) << c.name;
  }
}

TEST_F(ExprDatabaseTest, TwoConnectedDatabasesLeaveUserWithoutItsDatabaseOutsideSql) {
  // Linking the second entry makes the choice ambiguous. A plain expression is then refused, with
  // the same message as when no database is connected, while in SQL mode the first entry is still
  // used.
  first_.next = &second_;
  Compiled plain = compileExpr([] { return kw("USER"); });
  EXPECT_EQ(plain.status, -1);
  EXPECT_EQ(plain.messages, std::vector<int64_t>{kMsgExprUserNeedsDb});
  Compiled sql;
  compile([&] {
    cmpContext()->sqlMode = 1;
    size_t mark = cgCodeTop();
    sql.status = cgExpr(kw("USER"), 1);
    sql.cells.assign(cgCodeAt(mark), cgCodeAt(mark) + (cgCodeTop() - mark));
    cgCodeRelease(mark);
    return 0;
  });
  EXPECT_EQ(sql.status, 0);
  EXPECT_EQ(hex(sql.cells), "01351400" SPORTS_CELL);
}

// ---- Tree copies ----------------------------------------------------------------------------

TEST_F(ExprTest, ACopiedTreeKeepsNullSlotsAndDropsLeavesWithoutText) {
  compile([&] {
    Pool* pool = cmpTreePool();
    ParseNode* tree = node(kNodeSumChain, {num("1"), nullptr, leaf('+', nullptr), str("x")});
    ParseNode* copy = cmpCopyTree(tree, pool, 0);
    // The two dashes come from different causes: the first slot was null in the original, the
    // second held a '+' leaf without text. Both become empty slots, so "x" stays in the fourth
    // place and positions in the copy match the original.
    EXPECT_EQ(cmpPrintTree(copy), "(20039 990:1 - - 980:x)");
    EXPECT_NE(copy->children[0], tree->children[0]);
    EXPECT_EQ(cmpCopyTree(nullptr, pool, 0), nullptr);
    return 0;
  });
}

// ---- Field references ------------------------------------------------------------------

// A field of table 3 at position 7, as the name resolution leaves it in the
// reference node; its table in a database of the given type.
class FieldCellTest : public ExprTest {
 protected:
  // Resets the record to a plain integer field of a DEVEVOZA database. Tests then change single
  // members before compiling, and since the node holds the record's address, the compile sees the
  // record as it is at that moment.
  void SetUp() override {
    ExprTest::SetUp();
    std::snprintf(db_.typeName, sizeof db_.typeName, "%s", "DEVEVOZA");
    table_.schema = &db_;
    record_ = FieldRefRecord{};
    record_.dataType = kTypeInteger;
    record_.fieldNumber = 5;
    record_.bufferNumber = 3;
    record_.position = 7;
    record_.table = &table_;
    record_.format = "x(12)";
  }
  // The reference node, its record in slot 0 and the names after it.
  ParseNode* reference() {
    ParseNode* made = cmpNewNode(7, kNodeFieldReference);
    // Slot 0 holds the record's address and not a node, hence the cast. Code that walks the
    // children must know the field reference's node code and leave this slot alone.
    made->children[kRefRecord] = reinterpret_cast<ParseNode*>(&record_);
    made->children[kRefField] = leaf(kTokWord, "f");
    return made;
  }
  DbCacheEntry db_{};
  TableCacheEntry table_{};
  FieldRefRecord record_{};
  SubscriptRecord subscript_{};
  SubscriptRecord whole_{};  // a reference to the whole array
  uint8_t subscriptCode_[20] = {};
};

struct FieldCase {
  const char* name;
  int16_t type;
  bool caseSensitive;
  bool sql;
  const char* dbType;
  const char* bytes;
};

// The cell is 12 bytes: type and opcode, then table 3, position 7 and the data type. The opcode
// depends on more than the type: a character field gives 34, case-sensitive 130, in a SQL
// statement 117, and with both 129. On ORACLE the SQL form is not used and 34 comes back, and an
// integer field keeps 34 throughout.
TEST_F(FieldCellTest, AFieldCompilesToTheOperatorOfItsTypeAndCompile) {
  const std::vector<FieldCase> cases = {
      {"integer", kTypeInteger, false, false, "DEVEVOZA", "04220800" "03000700" "04000000"},
      {"character in a 4GL expression", kTypeCharacter, false, false, "DEVEVOZA", "01220800" "03000700" "01000000"},
      {"case-sensitive character", kTypeCharacter, true, false, "DEVEVOZA", "01820800" "03000700" "01000000"},
      {"character in a SQL statement", kTypeCharacter, false, true, "DEVEVOZA",
       "01750800" "03000700" "01000c00"},
      {"case-sensitive character in a SQL statement", kTypeCharacter, true, true, "DEVEVOZA",
       "01810800" "03000700" "01000c00"},
      {"character in a SQL statement on ORACLE", kTypeCharacter, false, true, "ORACLE",
       "01220800" "03000700" "01000000"},
      {"integer in a SQL statement", kTypeInteger, false, true, "DEVEVOZA", "04220800" "03000700" "04000000"},
  };
  for (const FieldCase& c : cases) {
    record_.dataType = c.type;
    record_.flags = c.caseSensitive ? kFieldRefCaseSensitive : 0;
    std::snprintf(db_.typeName, sizeof db_.typeName, "%s", c.dbType);
    Compiled compiled = compileExpr([&] { return reference(); }, 0, c.sql);
    EXPECT_EQ(compiled.status, 0) << c.name;
    EXPECT_EQ(hex(compiled.cells), c.bytes) << c.name;
  }
}

// The field's own words take 8 bytes and the subscript's code follows them, so the header gives
// the lengths 8 and 20. The subscript arrives already compiled and shows up in the result as the
// same 20 bytes.
TEST_F(FieldCellTest, ASubscriptedFieldCarriesItsSubscriptAsSecondOperand) {
  // The subscript as compiled: the integer constant 2.
  const uint8_t two[20] = {4, 37, 16, 0, 0, 0, 0, 4, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(subscriptCode_, two, sizeof two);
  subscript_.code = subscriptCode_;
  subscript_.length = sizeof two;
  record_.subscript = &subscript_;
  Compiled compiled = compileExpr([&] { return reference(); });
  EXPECT_EQ(compiled.status, 0);
  EXPECT_EQ(hex(compiled.cells), "04340800" "14000000" "03000700" "04000000" INT_CELL("02"));

  record_.flags = kFieldRefCaseSensitive;
  record_.dataType = kTypeCharacter;
  Compiled caseSensitive = compileExpr([&] { return reference(); });
  // The size test keeps a failed compile from reading past an empty vector: it compares 0 with 131
  // and fails cleanly.
  EXPECT_EQ(caseSensitive.cells.size() > 1 ? caseSensitive.cells[1] : 0, 131);
}

TEST_F(FieldCellTest, AWholeArrayOrAForeignTypeIsRefused) {
  // A nonzero count marks a reference to the whole array. It has no single value, so it is
  // refused, unlike the subscripted field above, whose record carries code for one element.
  subscript_.count = 3;
  record_.subscript = &subscript_;
  Compiled whole = compileExpr([&] { return reference(); });
  EXPECT_EQ(whole.status, -1);
  EXPECT_EQ(whole.messages, std::vector<int64_t>{kMsgExprWholeArray});

  record_.subscript = nullptr;
  record_.dataType = 33;  // time
  Compiled time = compileExpr([&] { return reference(); });
  EXPECT_EQ(time.status, -1);
  EXPECT_EQ(time.messages, std::vector<int64_t>{6929});

  // The record still holds type 33 from the step above, so the database's type name is the only
  // change between the refusal and the success.
  std::snprintf(db_.typeName, sizeof db_.typeName, "%s", "ORACLE");
  Compiled foreign = compileExpr([&] { return reference(); });
  EXPECT_EQ(foreign.status, 0) << "a foreign database holds its own types";
}

TEST_F(FieldCellTest, AFieldTakesItsTypeInComparisonsAndArithmetic) {
  Compiled unknown = compileExpr([&] { return compare(reference(), sign('='), leaf('?', "?")); });
  ASSERT_EQ(unknown.status, 0);
  // The left operand is a field cell of 12 bytes here, not a constant of 20, so the right operand
  // starts at 20. The two checks below cover its header and, 7 bytes on, the type inside its
  // value.
  const size_t right = 8 + 12;
  EXPECT_EQ(unknown.cells[right], kTypeInteger) << "the unknown value takes the field's type";
  EXPECT_EQ(unknown.cells[right + 7], kTypeInteger);

  record_.dataType = kTypeDecimal;
  Compiled text = compileExpr([&] { return chain({str("a"), sign('+'), reference()}); });
  EXPECT_TRUE(refusedAsTypes(text)) << "a database field is not read as character";
}

// ---- Functions of a buffer ------------------------------------------------------------

// The database "sports" with its customer table, connected.
class BufferFunctionTest : public ExprTest {
 protected:
  void SetUp() override {
    ExprTest::SetUp();
    DbCacheEntry* sports = dbs_.database("sports");
    dbs_.table(sports, "item", 2);
    dbs_.table(sports, "customer", 1);
  }
  // Static, because it uses nothing of the fixture and is called from builders that capture
  // nothing. The name goes into the first of two slots, and which table it means is settled by the
  // compile.
  static ParseNode* ref(const char* name) {
    ParseNode* made = cmpNewNode(2, kDefaultNodeCode);
    made->children[0] = leaf(kTokWord, name);
    return made;
  }
  FakeDatabases dbs_;
};

// The cell is 8 bytes: type, opcode, a length of 2 and the buffer's number. With
// kCtxInlineConstants the number is written as 0. That is why item takes a buffer first: customer
// then gets number 1, and the two forms can be told apart.
TEST_F(BufferFunctionTest, ABufferFunctionCarriesTheBuffersNumber) {
  struct Case {
    const char* function;
    int type;
    int opcode;
  };
  const std::vector<Case> cases = {{"ROWID", 13, 218}, {"LOCKED", 3, 63},         {"AVAILABLE", 3, 42},
                                   {"AMBIGUOUS", 3, 50}, {"RECID", 7, 41},         {"NEW", 3, 49},
                                   {"CURRENT-CHANGED", 3, 224}, {"RECORD-LENGTH", 4, 225}};
  for (const Case& c : cases) {
    for (uint16_t flags : {uint16_t{0}, kCtxInlineConstants}) {
      int status = -2;
      std::vector<uint8_t> cells;
      int number = -1;
      dvzfake::reset();
      compile([&] {
        cmpContext()->flagWord = flags;
        cmpFindRecordBuffer(nullptr, ref("item"), kFindFree);  // so customer's number is not 0
        size_t mark = cgCodeTop();
        status = cgExpr(call(c.function, {ref("customer")}), 1);
        cells.assign(cgCodeAt(mark), cgCodeAt(mark) + (cgCodeTop() - mark));
        cgCodeRelease(mark);
        // Looked up after the expression, so the number compared is that of the buffer the
        // function call itself brought into the compile.
        BufferEntry* buffer = cmpFindRecordBuffer(nullptr, ref("customer"), kFindFree);
        number = buffer ? buffer->tableId : -1;
        return 0;
      });
      ASSERT_EQ(status, 0) << c.function;
      ASSERT_EQ(cells.size(), 8u) << c.function;
      EXPECT_EQ(cells[0], c.type) << c.function;
      EXPECT_EQ(cells[1], c.opcode) << c.function;
      EXPECT_EQ(cells[2] | cells[3] << 8, 2) << c.function;
      EXPECT_EQ(cells[4] | cells[5] << 8, flags ? 0 : number) << c.function;
      EXPECT_EQ(number, 1);
    }
  }
}

TEST_F(BufferFunctionTest, ABufferFunctionOfAnUnknownTableOrWithTwoArgumentsFails) {
  Compiled unknown = compileExpr([] { return call("RECID", {ref("nosuch")}); });
  EXPECT_EQ(unknown.status, -1);
  EXPECT_FALSE(unknown.messages.empty());
  Compiled two = compileExpr([] { return call("RECID", {ref("customer"), ref("customer")}); });
  EXPECT_EQ(two.status, -1);
  EXPECT_EQ(two.messages, std::vector<int64_t>{kMsgExprArgumentCount});
}

TEST_F(BufferFunctionTest, ABufferIsFoundByItsNumberInEveryScope) {
  compile([&] {
    BufferEntry* item = cmpFindRecordBuffer(nullptr, ref("item"), kFindFree);
    // Opens an inner scope between the two lookups, so item belongs to the outer scope and
    // customer to the inner one. Both must be found by number from inside, and a number that was
    // not given out returns null.
    openRepeat();
    BufferEntry* customer = cmpFindRecordBuffer(nullptr, ref("customer"), kFindFree);
    EXPECT_NE(item, nullptr);
    EXPECT_NE(customer, nullptr);
    if (item && customer) {
      EXPECT_EQ(cqBufferByNumber(item->tableId), item);
      EXPECT_EQ(cqBufferByNumber(customer->tableId), customer);
    }
    EXPECT_EQ(cqBufferByNumber(99), nullptr);
    return -1;  // the buffers are looked at in place: nothing to finish
  });
}

// ---- The in-list test ------------------------------------------------------------------

// HAVING(left, sub-query 7, quantifier, value list, operator).
// The call's second argument names sub-query 7 by its generated-name leaf.
ParseNode* inList(ParseNode* left, ParseNode* quantifier, ParseNode* values, ParseNode* op) {
  // The next generated name takes the counter plus one, so 6 makes it sub-query 7. Setting it on
  // each call keeps the expected bytes the same however many names were generated before.
  cmpGeneratedCounter() = 6;
  return node(kNodeFunctionCall, {kw("HAVING"), left, cmpNewTempNameLeaf("_sqlsub"), quantifier, values, op});
}

// After the lengths come the quantifier, 1 for any and 0 for ALL, the sub-query's number 7, and
// the operator as its character: 3d is '=', 3e '>' and 3c '<'. With no quantifier and no operator
// the cell means any and '='. NOT IN wraps the same 36 bytes, 16 of header and 20 of operand,
// hence "2400" in the outer cell.
TEST_F(ExprTest, TheInListCellCarriesQuantifierSubqueryAndOperator) {
  const std::vector<CellCase> cases = {
      {"IN: any, EQ", [] { return inList(num("5"), nullptr, nullptr, nullptr); },
       "03730800" "14000000" "01000700" "3d000000" INT_CELL("05")},
      {"NOT IN: a NOT cell over the in-list cell",
       [] { return inList(num("5"), kw("NOT"), nullptr, nullptr); },
       "03132400" "03730800" "14000000" "01000700" "3d000000" INT_CELL("05")},
      {"> ALL", [] { return inList(num("5"), kw("ALL"), nullptr, sign('>')); },
       "03730800" "14000000" "00000700" "3e000000" INT_CELL("05")},
      {"< SOME", [] { return inList(num("5"), kw("SOME"), nullptr, sign('<')); },
       "03730800" "14000000" "01000700" "3c000000" INT_CELL("05")},
  };
  for (const CellCase& c : cases) {
    Compiled compiled = compileExpr(c.build);
    EXPECT_EQ(compiled.status, 0) << c.name;
    EXPECT_EQ(hex(compiled.cells), c.bytes) << c.name;
  }
}

TEST_F(ExprTest, AValueListMustAgreeWithTheLeftOperandOnBeingCharacter) {
  Compiled agree = compileExpr([] {
    // A comma leaf may stand between the values and is not taken for one. USER counts as character
    // here although no database is connected, a state in which compiling USER as an expression is
    // refused.
    ParseNode* values = node(kDefaultNodeCode, {str("b"), leaf(',', ","), kw("USER")});
    return inList(str("a"), nullptr, values, nullptr);
  });
  EXPECT_EQ(agree.status, 0);
  Compiled disagree =
      compileExpr([] { return inList(str("a"), nullptr, node(kDefaultNodeCode, {str("b"), num("1")}), nullptr); });
  EXPECT_EQ(disagree.status, -1);
  EXPECT_EQ(disagree.messages, std::vector<int64_t>{kMsgExprInListTypes});
}

TEST_F(FieldCellTest, ExtentIsAConstantOfTheFieldsExtent) {
  Compiled scalar = compileExpr([&] { return call("EXTENT", {reference()}); });
  EXPECT_EQ(hex(scalar.cells), "04251000" "04000004" "00000000" "00000000" "00000000");
  // A count of 3 makes this a whole-array reference, which is refused as a value. EXTENT accepts
  // it because it needs the count alone: the result is a ready constant 3, and 0 for a field
  // without a subscript record.
  whole_.count = 3;
  record_.subscript = &whole_;
  Compiled array = compileExpr([&] { return call("EXTENT", {reference()}); });
  EXPECT_EQ(hex(array.cells), "04251000" "04000004" "00000000" "03000000" "00000000");
}

TEST_F(FieldCellTest, RawWorksOnAVariableNeverOnADatabaseField) {
  record_.dataType = kTypeRaw;
  Compiled field = compileExpr([&] { return call("RAW", {reference(), num("1")}); });
  EXPECT_EQ(field.status, -1);
  EXPECT_EQ(field.messages, std::vector<int64_t>{kMsgExprRawDatabaseField});
  // A negative field number turns the same record into a variable, and RAW then compiles. A string
  // constant, tried below, is neither field nor variable and is refused with a different message.
  record_.fieldNumber = -2;
  Compiled variable = compileExpr([&] { return call("RAW", {reference(), num("1")}); });
  EXPECT_EQ(variable.status, 0);
  EXPECT_EQ(variable.cells.size() > 1 ? variable.cells[1] : 0, 147);
  Compiled constant = compileExpr([] { return call("RAW", {str("ab")}); });
  EXPECT_EQ(constant.messages, std::vector<int64_t>{kMsgExprRawArgumentKind});
}

}  // namespace KV_TEST_FILE_ID
}  // namespace dvztest
