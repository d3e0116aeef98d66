// The expression compiler: trees built as the name resolution leaves them
// compile into the evaluator's cells byte for byte; the operand checks type
// them through the evaluator's result-type rules; constants, coercion, tree
// copies, folding, function calls and their refusals.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "compile_fixture.h"
#include "devevoza/compiler/expr/expr_code.h"
#include "devevoza/support/keyword_table.h"
#include "devevoza/support/pool.h"
#include "expr_eval_probe.h"
#include "fake_calls.h"

namespace dvztest {
namespace KV_TEST_FILE_ID {

// ---- Trees ------------------------------------------------------------------------

int16_t tokenOf(const char* keyword) {
  return static_cast<int16_t>(kwTableCode(keyword, kKeywordTable.rows, kKeywordTable.count));
}
ParseNode* leaf(int16_t code, const char* text) { return cmpNewLeaf(code, text, nullptr); }
ParseNode* kw(const char* keyword) { return leaf(tokenOf(keyword), keyword); }
ParseNode* num(const char* text) { return leaf(kTokInteger, text); }
ParseNode* dec(const char* text) { return leaf(kTokDecimal, text); }
ParseNode* str(const char* text) { return leaf(kTokString, text); }
ParseNode* sign(char c) { return leaf(c, nullptr); }
ParseNode* node(int16_t code, std::initializer_list<ParseNode*> children) {
  ParseNode* made = cmpNewNode(static_cast<int16_t>(children.size()), code);
  int k = 0;
  for (ParseNode* child : children) made->children[k++] = child;
  return made;
}
// operand operator operand ...
ParseNode* chain(std::initializer_list<ParseNode*> parts) { return node(kNodeSumChain, parts); }
ParseNode* compare(ParseNode* left, ParseNode* op, ParseNode* right) {
  return node(kNodeComparison, {left, op, right});
}
ParseNode* call(const char* function, std::initializer_list<ParseNode*> args) {
  ParseNode* made = cmpNewNode(static_cast<int16_t>(args.size() + 1), kNodeFunctionCall);
  made->children[0] = kw(function);
  int k = 1;
  for (ParseNode* arg : args) made->children[k++] = arg;
  return made;
}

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
  int status = -2;
  std::vector<uint8_t> cells;
  std::vector<uint8_t> text;  // the procedure's text segment
  std::vector<int64_t> messages;
};

class ExprTest : public CompileTest {
 protected:
  void TearDown() override {
    cgExprSwitches() = ExprCompileSwitches{};
    CompileTest::TearDown();
  }

  // Compiles the tree the builder makes (stable), in a procedure whose
  // compile context carries the flag word.
  Compiled compileExpr(const std::function<ParseNode*()>& build, uint16_t flags = 0) {
    Compiled out;
    dvzfake::reset();
    CompiledProcedure procedure = compile([&] {
      cmpContext()->flagWord = flags;
      size_t mark = cgCodeTop();
      out.status = cgExpr(build(), 1);
      out.cells.assign(cgCodeAt(mark), cgCodeAt(mark) + (cgCodeTop() - mark));
      cgCodeRelease(mark);
      return 0;
    });
    out.text = procedure.text;
    out.messages = messages();
    return out;
  }
};

// ---- Byte-exact cells ------------------------------------------------------------------

struct CellCase {
  const char* name;
  std::function<ParseNode*()> build;
  const char* bytes;  // hex
};

// Integer constants: result type 4, opcode 37, slot 16, then the value cell
// {length 0, attributes 0, type 4, capacity 0, flags 0, value}.
#define INT_CELL(v) "04251000" "00000004" "00000000" v "000000" "00000000"

TEST_F(ExprTest, CellsComeOutByteForByte) {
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

TEST_F(ExprTest, StringConstantIsATextSegmentCellOrInlineWhileTheContextKeepsThemInline) {
  Compiled segment = compileExpr([] { return str("abc"); });
  ASSERT_EQ(segment.status, 0);
  ASSERT_EQ(segment.cells.size(), 8u);
  EXPECT_EQ(hex({segment.cells.begin(), segment.cells.begin() + 4}), "01980400");
  EXPECT_EQ(hex({segment.cells.begin() + 6, segment.cells.end()}), "0300") << "the length word";
  EvalOutcome value = evalCells(segment.cells, segment.text);
  EXPECT_TRUE(value.evaluated);
  EXPECT_EQ(value.text, "abc");

  Compiled inlined = compileExpr([] { return str("abc"); }, kCtxInlineConstants);
  ASSERT_EQ(inlined.status, 0);
  EXPECT_EQ(hex(inlined.cells), "70251000" "03000001" "00000000" "61626300" "00000000")
      << "type 112: a character constant the rules may still take as a number";
}

// ---- Constants -------------------------------------------------------------------------

struct ConstantCase {
  ParseNode* (*build)();
  int cellType;
  const char* value;  // the evaluated value's text; null for the unknown value
};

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

TEST_F(ExprTest, AConstantThatDoesNotConvertIsRefusedWithMessage224) {
  Compiled compiled = compileExpr([] { return leaf(kTokDate, "13/45/2000"); });
  EXPECT_EQ(compiled.status, -1);
  EXPECT_NE(std::find(compiled.messages.begin(), compiled.messages.end(), kMsgExprBadConstant),
            compiled.messages.end());
}

}  // namespace KV_TEST_FILE_ID
}  // namespace dvztest
