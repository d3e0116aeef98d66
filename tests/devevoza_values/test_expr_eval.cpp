// The expression evaluator over hand-built cell trees: the operator table's
// flags (unknown pass-through, restricted and pre-evaluation, unsupported
// operators), malformed cells, and the arithmetic, comparison and logical
// operators; every operator of the table once with each kind of operand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devevoza/esql/esql.h"
#include "devevoza/runtime/expr_eval.h"
#include "devevoza/runtime/values.h"
#include "devevoza/session/startup_params.h"
#include "devevoza/support/attribute_table.h"
#include "devevoza/support/keyword_table.h"
#include "expr_trees.h"
#include "values_fixture.h"

namespace {

using namespace exprtest;

// Each row pairs a hand-built tree with the text its result must print as: "?" is the unknown
// value, "fail:66" a failure that reported message 66, and a "dec:" figure below one has no
// leading zero, as in -.75. Quotient and MODULO round differently. -7 / 2 drops the fraction and
// gives -3, while -7 MODULO 3 takes the remainder from below, -7 = -3 * 3 + 2, and gives 2.
// Division by zero yields the unknown value here, but MODULO by zero fails with 89.
TEST_F(ExprEval, ArithmeticOperators) {
  std::vector<Case> cases = {
      {"2 + 3 with result type 5 is a decimal", N(0, {I(2), I(3)}, kTypeDecimal), "dec:5"},
      {"integer sum", N(0, {I(2), I(-5)}), "-3"},
      {"integer difference", N(1, {I(2), I(5)}), "-3"},
      {"integer product", N(2, {I(-4), I(5)}), "-20"},
      {"integer quotient truncates toward zero", N(3, {I(-7), I(2)}), "-3"},
      {"date + integer is a date", N(0, {scalar(kTypeDate, 100), I(5)}), "date:105"},
      {"date - date is an integer", N(1, {scalar(kTypeDate, 100), scalar(kTypeDate, 40)}), "60"},
      {"7 / 0 outside SQL is unknown", N(3, {I(7), I(0)}), "?"},
      {"7.0 / 0 outside SQL is unknown", N(3, {D("7.0"), D("0")}), "?"},
      {"? + 1 passes the unknown", N(0, {U(), I(1)}), "?"},
      {"1 + ? passes the unknown", N(0, {I(1), U()}), "?"},
      {"decimal sum", N(0, {D("1.5"), D("2.25")}), "dec:3.75"},
      {"decimal difference", N(1, {D("1.5"), D("2.25")}), "dec:-.75"},
      {"decimal and integer", N(2, {D("1.5"), I(3)}), "dec:4.5"},
      {"decimal quotient rounds to 10 places", N(3, {D("10"), D("3")}), "dec:3.3333333333"},
      {"unary minus", N(5, {I(7)}), "-7"},
      {"unary minus of a decimal", N(5, {D("2.5")}), "dec:-2.5"},
      {"unary plus", N(4, {I(7)}), "7"},
      {"ABSOLUTE of a negative decimal", N(8, {D("-2.5")}), "dec:2.5"},
      {"ABSOLUTE of an integer", N(8, {I(-3)}), "3"},
      {"-7 MODULO 3", N(39, {I(-7), I(3)}), "2"},
      {"7 MODULO 0 refused", N(39, {I(7), I(0)}), "fail:89"},
      {"ROUND(2.565, 2)", N(11, {D("2.565"), I(2)}), "dec:2.57"},
      {"TRUNCATE(2.567, 2)", N(12, {D("2.567"), I(2)}), "dec:2.56"},
      {"ROUND with more places than the scale", N(11, {D("2.5"), I(3)}), "dec:2.5"},
      {"ROUND(x, -1) refused", N(11, {D("2.5"), I(-1)}), "fail:84"},
      {"MINIMUM", N(6, {I(4), I(2)}), "2"},
      {"MAXIMUM", N(7, {I(4), I(2)}), "4"},
      {"concatenation", N(0, {C("ab"), C("cde")}), "'abcde'"},
      {"logical + integer refused", N(0, {L(true), I(1)}), "fail:66"},
      {"character - character refused", N(1, {C("a"), C("b")}), "fail:66"},
  };
  runCases(cases);
}

// Joins texts to a total of exactly the limit, then to one byte more, so an off-by-one in either
// direction shows.
TEST_F(ExprEval, ConcatenationStopsAt31991Bytes) {
  // Room for two texts of 32,000 bytes and their constants.
  tstkRelease(mark);
  // The old stack has to be released and destroyed before a larger one can take its place, and the
  // new size is set before the create call. The mark is then taken afresh, because the earlier one
  // belongs to the stack that is gone and later releases go back to this mark.
  tstkDestroy();
  drargs().tempStackKb = 256;
  tstkCreate();
  mark = tstkAlloc(0);
  // With "abc" in front, the total is 3 + (limit - 3), exactly the limit. The result prints in
  // single quotes, hence the + 2 in the expected size.
  std::string fits(kConcatLimit - 3, 'x');
  EXPECT_EQ(eval(N(0, {C("abc"), C(fits)})).size(), kConcatLimit + 2);
  dvzfake::reset();
  // One byte more goes over. The bare "fail" carries no message number, because this refusal is
  // reported through msgt, which the next line counts.
  EXPECT_EQ(eval(N(0, {C("abc"), C(fits + "y")})), "fail");
  EXPECT_EQ(dvzfake::calls_of("msgt").size(), 1u);
}

// The same divisions that give the unknown value in ArithmeticOperators must fail here with 2843
// and SQL state 22012. Both settings are made first: the compliance parameter and the embedded SQL
// mode word.
TEST_F(ExprEval, DivisionByZeroFailsUnderQInEmbeddedSql) {
  drargs().sqlCompliance = 1;
  esqlModeWord.store(1);
  for (const Bytes& tree : {N(3, {I(7), I(0)}), N(3, {D("7"), D("0.00")})}) {
    dvzfake::reset();
    // Copies six bytes to include the terminator. Putting the state back in each round means the
    // second tree has to set 22012 itself and can't pass on what the first one left.
    std::memcpy(sqlState, "00000", 6);
    EXPECT_EQ(eval(tree), "fail:2843");
    EXPECT_STREQ(sqlState, "22012");
  }
  // FALSE AND (1 / 0 = 1) never reaches the division.
  dvzfake::reset();
  // Operator 20 is AND, 15 is equality and 3 is division. With FALSE on the left the answer is
  // settled, so no 2843 appears; with TRUE on the left, in the next check, the right side is
  // evaluated and the division fails.
  EXPECT_EQ(eval(N(20, {L(false), N(15, {N(3, {I(1), I(0)}), I(1)})})), "no");
  EXPECT_EQ(eval(N(20, {L(true), N(15, {N(3, {I(1), I(0)}), I(1)})})), "fail:2843");
}

// Three-valued logic: FALSE decides an AND and TRUE decides an OR even beside an unknown operand;
// otherwise the unknown value comes through. IF is the exception, since an unknown condition
// selects the ELSE operand, here 2, and does not give an unknown result.
TEST_F(ExprEval, LogicalOperators) {
  std::vector<Case> cases = {
      {"? AND FALSE", N(20, {U(kTypeLogical), L(false)}), "no"},
      {"? AND TRUE", N(20, {U(kTypeLogical), L(true)}), "?"},
      {"TRUE AND ?", N(20, {L(true), U(kTypeLogical)}), "?"},
      {"TRUE AND TRUE", N(20, {L(true), L(true)}), "yes"},
      {"? OR TRUE", N(21, {U(kTypeLogical), L(true)}), "yes"},
      {"TRUE OR (1 / 0)", N(21, {L(true), N(3, {I(1), I(0)})}), "yes"},
      {"FALSE OR FALSE", N(21, {L(false), L(false)}), "no"},
      {"FALSE OR ?", N(21, {L(false), U(kTypeLogical)}), "?"},
      {"NOT ?", N(19, {U(kTypeLogical)}), "?"},
      {"NOT FALSE", N(19, {L(false)}), "yes"},
      {"IF TRUE", N(40, {L(true), I(1), I(2)}), "1"},
      {"IF ?", N(40, {U(kTypeLogical), I(1), I(2)}), "2"},
  };
  runCases(cases);
}

// Comparisons depend on sqlModeFlags once an operand is unknown. In mode 0 two unknowns are equal,
// an unknown differs from 1, and ordering them gives the unknown value. In mode 1 even equality
// gives the unknown value. In mode 9 the unknown value equals itself and sorts above 1. The rows
// with known operands show that scale doesn't matter (1.50 against 1.5) and that "abc " equals
// "ABC", so trailing blanks and case are ignored.
TEST_F(ExprEval, ComparisonsWithTheUnknownValuePerMode) {
  struct ModeCase {
    uint16_t mode;
    Bytes tree;
    const char* expected;
  };
  const ModeCase cases[] = {
      {0, N(15, {U(), U()}), "yes"},        {0, N(15, {I(1), U()}), "no"},
      {0, N(16, {I(1), U()}), "yes"},       {0, N(13, {I(1), U()}), "?"},
      {1, N(15, {U(), U()}), "?"},          {1, N(15, {I(1), U()}), "?"},
      {9, N(15, {U(), U()}), "yes"},        {9, N(13, {U(), I(1)}), "yes"},
      {9, N(14, {U(), I(1)}), "no"},        {0, N(13, {I(2), I(1)}), "yes"},
      {0, N(17, {D("1.50"), D("1.5")}), "yes"}, {0, N(14, {D("-2"), D("-1.5")}), "yes"},
      {0, N(18, {I(3), D("2.5")}), "no"},   {0, N(15, {C("abc "), C("ABC")}), "yes"},
      {0, N(14, {C("abc"), C("abd")}), "yes"},
  };
  for (const ModeCase& c : cases) {
    dvzfake::reset();
    // The mode is set before each evaluation, as the same tree answers differently per mode: 1 = ?
    // is "no" in mode 0 and unknown in mode 1.
    sqlModeFlags = c.mode;
    EXPECT_EQ(eval(c.tree), c.expected) << "mode " << c.mode << " operator " << int(c.tree[1]);
  }
}

// Despite the operator number passed in, valCompare answers with a three-way result: -1, 0 or 1.
// The marks alone place these cells, since only their flags are set and the rest stays zero.
// Lowest ranks below the integer 1 and highest above it; the above-unknown mark ties with the
// unknown value and ranks below 1. Most pairs are also tried the other way round, where the sign
// has to flip.
TEST_F(ExprEval, BoundMarksOrderTheSpecialComparison) {
  ValueCell low{}, high{}, above{}, unknown{}, one{};
  low.flags = kCellLowest;
  high.flags = kCellHighest;
  above.flags = kCellAboveUnknown;
  unknown.flags = kCellUnknown;
  cellSetScalar(&one, kTypeInteger, 1);
  EXPECT_EQ(valCompare(15, &low, &low), 0);
  EXPECT_EQ(valCompare(15, &low, &one), -1);
  EXPECT_EQ(valCompare(15, &high, &one), 1);
  EXPECT_EQ(valCompare(15, &one, &low), 1);
  EXPECT_EQ(valCompare(15, &one, &high), -1);
  EXPECT_EQ(valCompare(15, &unknown, &above), 0);
  EXPECT_EQ(valCompare(15, &one, &above), 1);
  EXPECT_EQ(valCompare(15, &above, &one), -1);
}

// Operator 119 keeps the smaller value, 118 the larger, and 120 adds. An unknown operand drops out
// on either side, so 5 with ? is 5 and ? with 4 is 4, whereas operator 0 would pass the unknown
// on. The nested trees feed one step's result into the next, the way a running aggregate does.
TEST_F(ExprEval, AccumulatorsSkipTheUnknownValue) {
  sqlModeFlags = kSqlModeUnknown;
  EXPECT_EQ(eval(N(119, {N(119, {I(3), U()}), I(1)})), "1");
  EXPECT_EQ(eval(N(118, {N(118, {I(3), U()}), I(5)})), "5");
  sqlModeFlags = 0;
  EXPECT_EQ(eval(N(120, {I(5), U()})), "5");
  EXPECT_EQ(eval(N(120, {U(), I(4)})), "4");
  EXPECT_EQ(eval(N(120, {I(5), I(4)})), "9");
}

TEST_F(ExprEval, OperatorsWithoutRoutineReport1987) {
  for (int op : {64, 35, 132, 57, 205, 9, 150, 258}) {
    dvzfake::reset();
    // Numbers from 255 up are built in the long form because the ordinary cell holds its operator
    // in a single byte. 258 is the one number in this list that needs it.
    EXPECT_EQ(eval(op >= 255 ? longForm(op, {}) : N(op, {I(1), I(2), I(3)})), "fail:1987") << op;
  }
  // During pre-evaluation the unknown value, and the tree is not constant.
  ExprPreEval preEval;
  ExprContext context;
  context.preEval = &preEval;
  // Clears the 1987 messages from the loop, so that the empty message list checked below speaks
  // for the pre-evaluation alone.
  dvzfake::reset();
  EXPECT_EQ(eval(N(64, {I(1)}), context), "?");
  EXPECT_EQ(preEval.flags & kPreEvalNotConstant, kPreEvalNotConstant);
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

// Operator 0 carries the flag and still gives 3 in a restricted context. The others are refused
// with 2907 before their own result or failure can show: operator 64, which reports 1987 in an
// ordinary evaluation, gives 2907 here.
TEST_F(ExprEval, RestrictedEvaluationRefusesOperatorsWithoutTheFlag) {
  ExprContext context;
  context.restricted = true;
  EXPECT_EQ(eval(N(0, {I(1), I(2)}), context), "3");
  // 2907 names the operator by its keyword, "<unknown>" when it has none.
  struct Refused {
    Bytes tree;
    const char* named;
  };
  const Refused cases[] = {
      {N(40, {L(true), I(1), I(2)}), "IF"},
      {N(54, {}), "DBNAME"},
      {N(64, {I(1)}), "<unknown>"},
      {N(36, {I(1)}), "<unknown>"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.named);
    dvzfake::reset();
    EXPECT_EQ(eval(c.tree, context), "fail:2907");
    // An ASSERT rather than an EXPECT, because the next check reads the first recorded call and
    // needs it to exist.
    ASSERT_EQ(dvzfake::calls_of("msgn").size(), 1u);
    EXPECT_EQ(dvzfake::calls_of("msgn")[0].args,
              (std::vector<dvzfake::Value>{int64_t{2907}, std::string(c.named)}));
  }
}

// The same tree is evaluated twice, first with the embedded SQL mode word on and then with it off,
// so the mode alone accounts for the difference. The refusal passes the operator's number and the
// context's procedure name as message arguments.
TEST_F(ExprEval, OperatorsRefusedInSqlNameTheRunningProcedure) {
  ExprContext context;
  context.procedureName = "orders.p";
  for (int op : {60, 257}) {
    SCOPED_TRACE(op);
    Bytes tree = op >= 255 ? longForm(op, {C("x")}) : N(op, {C("x")});
    esqlModeWord.store(1);
    dvzfake::reset();
    EXPECT_EQ(eval(tree, context), "fail:2906");
    EXPECT_EQ(dvzfake::calls_of("msgn")[0].args,
              (std::vector<dvzfake::Value>{int64_t{2906}, int64_t{op}, std::string("orders.p")}));
    esqlModeWord.store(0);
    dvzfake::reset();
    // Outside SQL they answer: QUOTER quotes, SEARCH finds no file "x".
    EXPECT_EQ(eval(tree, context), op == 257 ? "'\"x\"'" : "?");
  }
}

// Operators without a keyword are skipped, so the loop by itself would still pass if keywords went
// missing. The fixed count of 161 catches that, and has to change along with the operator table
// when a keyword is added or dropped.
TEST_F(ExprEval, EveryOperatorKeywordIsInTheKeywordTable) {
  int named = 0;
  for (int op = 0; op < kExprOperators; ++op) {
    const char* keyword = exprOperatorKeyword(op);
    if (!keyword) continue;
    ++named;
    EXPECT_NE(kwTableFind(keyword, kKeywordTable.rows, kKeywordTable.count, 0), nullptr) << op << " " << keyword;
  }
  EXPECT_EQ(named, 161);
  EXPECT_EQ(exprOperatorKeyword(37), nullptr);  // a constant has no keyword
}

// Installs a routine for operator 157 and checks that evaluation goes through it. The routine
// ignores its operand and stores 157, so the answer can't be mistaken for the operand 1. It
// captures nothing, which lets the lambda convert to a plain function pointer.
TEST_F(ExprEval, EmbeddedSqlRowReplacesTheDefault) {
  auto routine = [](int, ValueCell* result, ValueCell*, const uint8_t*, const uint8_t*, const uint8_t*,
                    const uint8_t*, const ExprContext&) -> ValueCell* {
    cellSetScalar(result, kTypeInteger, 157);
    return result;
  };
  opTableAddEsql(routine);
  EXPECT_EQ(exprOperatorEvalFlags(157), OPF_NEW_RESULT);
  EXPECT_EQ(exprOperatorContextFlags(157), 0);
  EXPECT_EQ(eval(N(157, {I(1)})), "157");
}

// Tries a long-form cell both as the root and as an operand inside an ordinary cell: 4 + 5 is 9,
// and (4 + 5) * 2 is 18.
TEST_F(ExprEval, LongFormCellsEvaluate) {
  EXPECT_EQ(eval(longForm(0, {I(4), I(5)})), "9");
  EXPECT_EQ(eval(N(2, {longForm(0, {I(4), I(5)}), I(2)})), "18");
}

// A text constant holds no characters itself, but an offset into the text segment and a greatest
// length, both stored low byte first. Offset 1 is the h of hello. With length 10 the text still
// ends at the zero byte after five characters; with length 2 it is cut to "he". Offset 40 lies
// outside the 13 bytes of text and is refused.
TEST_F(ExprEval, TextConstantReadsTheTextSegment) {
  const char text[] = "\0hello\0world";
  ExprContext context;
  context.text = text;
  context.textSize = sizeof text;
  Bytes hello{kTypeCharacter, 152, 4, 0, 1, 0, 10, 0};
  Bytes he{kTypeCharacter, 152, 4, 0, 1, 0, 2, 0};
  Bytes past{kTypeCharacter, 152, 4, 0, 40, 0, 10, 0};
  EXPECT_EQ(eval(hello, context), "'hello'");
  EXPECT_EQ(eval(he, context), "'he'");
  EXPECT_EQ(eval(past, context), "fail:1987");
}

// Damages one field at a time in an otherwise good tree and expects 1987 each time. The tree is
// rebuilt before each new damage so that one fault can't hide behind another.
TEST_F(ExprEval, MalformedCellsFailWithoutReadingPastTheSegment) {
  Bytes tree = N(0, {I(1), I(2)});
  // The second operand's length runs past the segment.
  put16(tree, 4, 400);
  EXPECT_EQ(eval(tree), "fail:1987");
  // A negative length.
  tree = N(0, {I(1), I(2)});
  // Stored as 65528, which reads as -8 when the length is taken as a signed 16-bit number. A check
  // against the upper bound alone would let it through.
  put16(tree, 4, static_cast<uint16_t>(-8));
  dvzfake::reset();
  EXPECT_EQ(eval(tree), "fail:1987");
  // A long-form offset past the cell.
  tree = longForm(0, {I(4), I(5)});
  put16(tree, 10, 300);
  dvzfake::reset();
  EXPECT_EQ(eval(tree), "fail:1987");
  // The segment ends inside the header.
  tree = N(0, {I(1), I(2)});
  // The tree is whole again and only the stated size is too small. exprEval is called directly so
  // that it works with the bounds set here.
  ExprContext context;
  context.segment = tree.data();
  context.segmentSize = 3;
  dvzfake::reset();
  EXPECT_EQ(describe(exprEval(tree.data(), context)), "fail:1987");
  // No segment bounds at all.
  dvzfake::reset();
  // A context without a segment counts as having no room at all, not as having no limit, so even a
  // good tree is refused.
  EXPECT_EQ(describe(exprEval(tree.data(), ExprContext{})), "fail:1987");
}

// The builders return exactly one cell, so the vector's length is the right answer for two
// operands, for one, and for the long form.
TEST_F(ExprEval, NodeSizeCountsHeaderAndOperands) {
  Bytes tree = N(0, {I(1), I(2)});
  EXPECT_EQ(exprNodeSize(tree.data()), tree.size());
  Bytes one = N(5, {I(1)});
  EXPECT_EQ(exprNodeSize(one.data()), one.size());
  Bytes longCell = longForm(0, {I(4), I(5)});
  EXPECT_EQ(exprNodeSize(longCell.data()), longCell.size());
}

// Every operator once with unknown, integer, decimal and character
// operands: a value, or a failure with its message; never a crash.
TEST_F(ExprEval, EveryOperatorGivesAValueOrAMessage) {
  const std::vector<Bytes> kinds = {U(), I(3), D("2.5"), C("ab")};
  for (int op = 0; op < kExprOperators; ++op) {
    int count = exprOperandCount(op);
    for (const Bytes& kind : kinds) {
      // A negative operand count is treated as none, and larger counts are capped at nine. All
      // operands of one tree are of the same kind, so mixed kinds are not covered here.
      std::vector<Bytes> operands(static_cast<size_t>(count < 0 ? 0 : std::min(count, 9)), kind);
      Bytes tree = op >= 255 ? longForm(op, operands) : N(op, operands);
      dvzfake::reset();
      ExprContext context;
      context.segment = tree.data();
      context.segmentSize = tree.size();
      ValueCell* result = exprEval(tree.data(), context);
      // A null result is acceptable as long as something was reported, either a numbered message
      // or a msgt call. The values themselves are not checked.
      if (!result) {
        EXPECT_FALSE(dvzfake::message_numbers().empty() && dvzfake::calls_of("msgt").empty())
            << "operator " << op << " failed without a message";
      }
      // Gives back what the evaluation took from the temporary stack, so that use doesn't add up
      // over four rounds per operator.
      tstkRelease(mark);
    }
  }
}

}  // namespace

namespace {

// Arguments outside a function's domain are handled in two ways. SQRT and LOG answer with the
// unknown value, while EXP(0, -1), which would be 1 / 0, and RANDOM with equal bounds fail with a
// message. RGB-VALUE puts red in the lowest byte: 1 + 2 * 256 + 3 * 65536 = 197121.
TEST_F(ExprEval, NumericFunctions) {
  std::vector<Case> cases = {
      {"SQRT(6.25)", N(10, {D("6.25")}), "dec:2.5"},
      {"SQRT of a negative value is unknown", N(10, {D("-4")}), "?"},
      {"EXP(2, 10)", N(47, {I(2), I(10)}), "dec:1024"},
      {"EXP(0, -1) is a math error", N(47, {I(0), I(-1)}), "fail:9384"},
      {"LOG(0) is unknown", N(51, {D("0")}), "?"},
      {"LOG(8, 2)", N(51, {I(8), I(2)}), "dec:3"},
      {"LOG(8, ?) is unknown", N(51, {I(8), U()}), "?"},
      {"LOG(8, -2) is unknown", N(51, {I(8), I(-2)}), "?"},
      {"RANDOM(5, 5) refused", N(44, {I(5), I(5)}), "fail:380"},
      {"RGB-VALUE", N(236, {I(1), I(2), I(3)}), "197121"},
      {"RGB-VALUE with an unknown blue", N(236, {I(1), I(2), U()}), "?"},
  };
  runCases(cases);
}

// Both bounds belong to the range, so eight values are possible. The 200 draws check that none
// falls outside, not that each one turns up.
TEST_F(ExprEval, RandomStaysInItsRange) {
  rndSessionStart(1);
  for (int i = 0; i < 200; ++i) {
    std::string value = eval(N(44, {I(-3), I(4)}));
    int v = std::stoi(value);
    EXPECT_TRUE(v >= -3 && v <= 4) << value;
  }
}

TEST_F(ExprEval, DefaultGeneratorRepeatsInEverySession) {
  rndSessionStart(1);
  // The first step worked by hand from the words 0x330E, 0, 0.
  std::vector<int32_t> first;
  for (int i = 0; i < 1000; ++i) first.push_back(rndNext());
  // Pins the sequence to a known number. Comparing two runs with each other would not notice a
  // changed algorithm, as both would change alike.
  EXPECT_EQ(first[0], 733700828);
  rndSessionStart(1);
  // Stops at the first difference, since one wrong step would throw off the draws after it as
  // well.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(rndNext(), first[static_cast<size_t>(i)]) << i;
}

TEST_F(ExprEval, MinimalStandardGeneratorFromItsState) {
  rndSessionStart(2);
  // Sets the state by hand and marks it as started, so that the draws run on from 1, the starting
  // point of the check below.
  rndState().parkMiller = 1;
  rndState().parkMillerStarted = true;
  // The published check of the minimal standard generator: from 1, the
  // 10,000th state is 1043618065.
  int32_t v = 0;
  for (int i = 0; i < 10000; ++i) v = rndNext();
  EXPECT_EQ(v, 1043618065);
  // An unknown generator number is reported with 3662 but still stored, as the last check shows.
  rndSessionStart(3);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{3662});
  EXPECT_EQ(rndState().generator, 3);
}

}  // namespace

namespace {

// What logVisit records during one walk. The callback receives it as an untyped pointer and casts
// it back, so exprWalk has to be handed exactly this type.
struct WalkLog {
  std::vector<std::string> visits;  // operator and leaf mark, in visiting order
  int stopAt = 0;
};

// A nonzero return ends the walk and becomes its status. The counter is 1 at the first visit, so a
// stopAt of 0 lets the walk run to its end, while 2 returns 7 after two cells. The operator is
// read from the second byte, where an ordinary cell keeps it.
int logVisit(const uint8_t* cell, void* argument, int counter, bool leaf, const uint8_t*, const uint8_t*,
             const uint8_t*) {
  auto* log = static_cast<WalkLog*>(argument);
  log->visits.push_back(std::to_string(cell[1]) + (leaf ? "L" : ""));
  return counter == log->stopAt ? 7 : 0;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// Operator 37 is a constant, and "L" marks a leaf. Visiting before puts a parent ahead of its
// operands, and visiting after puts it behind them. Visiting between reports no leaves, and each
// two-operand operator appears twice. The walk goes into the right side of AND although the left
// side could settle the result.
TEST_F(ExprEval, WalkVisitsTheEvaluatedOperandsInOrder) {
  // 1 + (2 > 3), and AND whose right side its routine evaluates.
  Bytes tree = N(0, {I(1), N(13, {I(2), I(3)})});
  Bytes conjunction = N(20, {L(true), N(19, {L(false)})});
  struct WalkCase {
    const Bytes* tree;
    int order;
    int stopAt;
    int status;
    const char* visits;
  };
  const WalkCase cases[] = {
      {&tree, kWalkBefore, 0, 0, "0 37L 13 37L 37L"},
      {&tree, kWalkAfter, 0, 0, "37L 37L 37L 13 0"},
      {&tree, kWalkBetween, 0, 0, "0 0 13 13"},
      {&tree, kWalkBefore, 2, 7, "0 37L"},
      {&conjunction, kWalkBefore, 0, 0, "20 37L 19 37L"},
  };
  for (const WalkCase& c : cases) {
    WalkLog log;
    log.stopAt = c.stopAt;
    // The walk counts through this pointer, so each case needs its own counter starting at 0 for
    // stopAt to mean the same visit.
    int counter = 0;
    ExprContext context{c.tree->data(), c.tree->size()};
    EXPECT_EQ(exprWalk(c.tree->data(), logVisit, &log, c.order, 0, &counter, context), c.status);
    EXPECT_EQ(joined(log.visits), c.visits) << c.order;
  }
}

// -1 is the walk's own failure, distinct from a status returned by the callback. A long-form root
// also reports 10084. The nested case shows that a long-form operand is met during the descent,
// not just checked at the root.
TEST_F(ExprEval, WalkRefusesLongFormAndNullCells) {
  Bytes tree = longForm(0, {I(4), I(5)});
  WalkLog log;
  int counter = 0;
  ExprContext context{tree.data(), tree.size()};
  EXPECT_EQ(exprWalk(tree.data(), logVisit, &log, kWalkBefore, 0, &counter, context), -1);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{10084});
  EXPECT_EQ(exprWalk(nullptr, logVisit, &log, kWalkBefore, 0, &counter, context), -1);
  // A long-form operand deep in an ordinary tree ends the walk too.
  Bytes nested = N(0, {I(1), longForm(0, {I(4), I(5)})});
  ExprContext nestedContext{nested.data(), nested.size()};
  EXPECT_EQ(exprWalk(nested.data(), logVisit, &log, kWalkBefore, 0, &counter, nestedContext), -1);
}

}  // namespace

namespace {

// These tests work on type codes alone and build no trees, so they use the common fixture and not
// ExprEval.
class ResultTypes : public dvztest::ValuesTest {};

constexpr int kQ = kTypeUnknownConstant;

struct TypeCase {
  const char* name;
  int op;
  // A negated code stands for a marked operand, which may be taken as character where a plain one
  // is refused: character = integer fails, but character = marked integer compares both as
  // character.
  std::vector<int> operands;
  int result;                 // -1: refused with 223
  std::vector<int> rewritten; // the operand codes afterwards (empty: not checked)
};

// Covers both the result type and the way operand codes are rewritten to what the operator will
// work with. Thus 7 / 2 turns both integers into decimals and yields a decimal, whereas the
// evaluator truncates if it is handed integer operands. An unknown constant is treated unevenly: ?
// + 1 stays unknown, but 1.5 - ? is settled as decimal.
TEST_F(ResultTypes, ArithmeticComparisonAndTableRows) {
  const TypeCase cases[] = {
      {"7 / 2 is decimal", 3, {kTypeInteger, kTypeInteger}, kTypeDecimal, {kTypeDecimal, kTypeDecimal}},
      {"7 - 2 stays integer", 1, {kTypeInteger, kTypeInteger}, kTypeInteger, {}},
      {"date - date", 1, {kTypeDate, kTypeDate}, kTypeInteger, {}},
      {"date + date refused", 0, {kTypeDate, kTypeDate}, -1, {}},
      {"integer + date", 0, {kTypeInteger, kTypeDate}, kTypeDate, {}},
      {"decimal + date takes the decimal as integer", 0, {kTypeDecimal, kTypeDate}, kTypeDate,
       {kTypeInteger, kTypeDate}},
      {"? + 1 is the unknown value", 0, {kQ, kTypeInteger}, kQ, {}},
      {"1.5 - ? is decimal", 1, {kTypeDecimal, kQ}, kTypeDecimal, {kTypeDecimal, kTypeDecimal}},
      {"1.5 + ? is the unknown value", 0, {kTypeDecimal, kQ}, kQ, {}},
      {"integer and decimal", 2, {kTypeInteger, kTypeDecimal}, kTypeDecimal, {kTypeDecimal, kTypeDecimal}},
      {"+ with an undetermined operand", 0, {kTypeUndetermined, kTypeInteger}, kTypeInteger, {}},
      {"two undetermined operands", 0, {kTypeUndetermined, kTypeUndetermined}, -1, {}},
      {"character + marked integer", 0, {-kTypeInteger, kTypeCharacter}, -1, {}},
      {"? + character", 0, {kQ, kTypeCharacter}, kTypeCharacter, {kTypeCharacter, kTypeCharacter}},
      {"character = integer refused", 15, {kTypeCharacter, kTypeInteger}, -1, {}},
      {"character = marked integer", 15, {kTypeCharacter, -kTypeInteger}, kTypeLogical,
       {kTypeCharacter, kTypeCharacter}},
      {"integer < decimal", 14, {kTypeInteger, kTypeDecimal}, kTypeLogical, {kTypeDecimal, kTypeDecimal}},
      {"recid = integer", 15, {kTypeRecid, kTypeInteger}, kTypeLogical, {kTypeRecid, kTypeRecid}},
      {"any type = date", 15, {kTypeAnyAccepted, kTypeDate}, kTypeLogical, {}},
      {"SUBSTRING with an undetermined operand", 22, {kTypeUndetermined, kTypeInteger}, -1, {}},
      {"SUBSTRING of a marked integer", 22, {-kTypeInteger, kTypeInteger}, kTypeCharacter,
       {kTypeCharacter, kTypeInteger}},
      {"ROUND of an integer refused", 11, {kTypeInteger, kTypeInteger}, -1, {}},
      {"MODULO makes decimals integer", 39, {kTypeDecimal, kTypeInteger}, kTypeInteger,
       {kTypeInteger, kTypeInteger}},
      {"SQRT of an integer", 10, {kTypeInteger}, kTypeDecimal, {kTypeDecimal}},
      {"unary minus keeps the type", 5, {kTypeDecimal}, kTypeDecimal, {}},
      {"AND of logicals", 20, {kTypeLogical, kQ}, kTypeLogical, {kTypeLogical, kTypeLogical}},
      {"AND of an integer refused", 20, {kTypeLogical, kTypeInteger}, -1, {}},
      {"IF takes the THEN type", 40, {kTypeLogical, kTypeInteger, kTypeDecimal}, kTypeDecimal, {}},
      {"MAXIMUM of integer and decimal", 7, {kTypeInteger, kTypeDecimal}, kTypeDecimal, {}},
      {"LOG with its optional base absent", 51, {kTypeInteger}, kTypeDecimal, {kTypeDecimal}},
  };
  for (const TypeCase& c : cases) {
    dvzfake::reset();
    // A copy, because exprResultType rewrites the codes in place and the table is const.
    std::vector<int> operands = c.operands;
    int result = 0;
    int status = exprResultType(c.op, result, operands.data(), static_cast<int>(operands.size()));
    if (c.result < 0) {
      EXPECT_EQ(status, -1) << c.name;
      EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{223}) << c.name;
      EXPECT_STREQ(sqlState, "22005") << c.name;
    } else {
      EXPECT_EQ(status, 0) << c.name;
      EXPECT_EQ(result, c.result) << c.name;
      if (!c.rewritten.empty()) {
        EXPECT_EQ(operands, c.rewritten) << c.name;
      }
    }
    // Puts the state back so that the next refused row has to set 22005 itself.
    std::memcpy(sqlState, "00000", 6);
  }
}

// Logical = integer is refused outside embedded SQL and accepted inside it, where the logical
// operand is rewritten to integer. The codes are set again before the second call because the
// function may write to them.
TEST_F(ResultTypes, EmbeddedSqlComparesLogicalWithInteger) {
  int operands[2] = {kTypeLogical, kTypeInteger};
  int result = 0;
  EXPECT_EQ(exprResultType(15, result, operands, 2), -1);
  esqlModeWord.store(1);
  operands[0] = kTypeLogical;
  operands[1] = kTypeInteger;
  EXPECT_EQ(exprResultType(15, result, operands, 2), 0);
  EXPECT_EQ(operands[0], kTypeInteger);
}

// The order matters here: 7 comes first, followed by the 223 that other refusals give on their
// own.
TEST_F(ResultTypes, OperatorWithoutRulesGivesMessage7First) {
  int operands[1] = {kTypeInteger};
  int result = 0;
  EXPECT_EQ(exprResultType(35, result, operands, 1), -1);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{7, 223}));
}

TEST_F(ExprEval, RunTimeTypedOperandsAreSettledBeforeTheRoutine) {
  // An integer operand cell marked as typed at run time, added to a decimal.
  Bytes two = I(2);
  // Overwrites just the type byte, so the cell still holds the integer 2. The sum with 0.5 is 2.5
  // only if the type is settled before the addition. With a logical operand the refusal is 223,
  // from settling the types, and not the 66 that operator 0 gives for operands typed beforehand.
  two[0] = kExprDynamicType;
  EXPECT_EQ(eval(N(0, {two, D("0.5")})), "dec:2.5");
  EXPECT_EQ(eval(N(15, {two, D("2.0")})), "yes");
  dvzfake::reset();
  EXPECT_EQ(eval(N(0, {two, L(true)})), "fail:223");
}

}  // namespace

namespace {

// KEYWORD answers for reserved words alone, while KEYWORD-ALL takes unreserved ones too and
// expands abbreviations: "substr" gives SUBSTRING, but the shorter "subst" gives SUBSTITUTE.
// Underneath, the second argument of kwFullName makes that choice. The two lookups report a miss
// differently: kwFullName returns null, kwNameOfToken an empty string.
TEST_F(ExprEval, KeywordFunctions) {
  std::vector<Case> cases = {
      {"KEYWORD('entry')", N(96, {C("entry")}), "'ENTRY'"},
      {"KEYWORD of an unreserved keyword", N(96, {C("substr")}), "?"},
      {"KEYWORD-ALL('substr')", N(156, {C("substr")}), "'SUBSTRING'"},
      {"KEYWORD-ALL('subst') is SUBSTITUTE", N(156, {C("subst")}), "'SUBSTITUTE'"},
      {"KEYWORD-ALL of no keyword", N(156, {C("nokeyword")}), "?"},
      {"KEYWORD of the unknown value", N(96, {U(kTypeCharacter)}), "?"},
      {"KEYWORD of an integer", N(96, {I(1)}), "fail:66"},
  };
  runCases(cases);
  EXPECT_STREQ(kwNameOfToken(1028), "SUBSTRING");
  EXPECT_STREQ(kwNameOfToken(6750), "ENTRY");
  EXPECT_STREQ(kwNameOfToken(4), "");
  EXPECT_EQ(kwFullName("substr", false), nullptr);
  EXPECT_STREQ(kwFullName("substr", true), "SUBSTRING");
}

// Looks a token up by its keyword, so that a test can check the attribute table against the
// keyword table or avoid writing a token as a number.
int tokenOf(const char* keyword) { return kwTableCode(keyword, kKeywordTable.rows, kKeywordTable.count); }

// The attribute-code table: the rows whose codes are known answer with them;
// a row without a code yet is refused with a fatal message, never a code.
TEST_F(ExprEval, AttributeCodeTable) {
  struct Known {
    const char* keyword;  // null: the row named by its token alone
    int token;
    int code;
    int type;
    int flags;
  };
  const Known known[] = {
      {"ERROR", 1016, 1928, kTypeLogical, 0},      {"NUM-MESSAGES", 1252, 1938, kTypeInteger, 0},
      {"GET-MESSAGE", 1250, 1939, kTypeCharacter, 1}, {"GET-NUMBER", 1251, 1940, kTypeInteger, 1},
      {"NAME", 3547, 650, kTypeCharacter, 0},      {"HANDLE", 3546, 18342, kTypeHandle, 0},
      {"TYPE", 3470, 5, kTypeCharacter, 0},        {"ROW", 1013, 4097, kTypeDecimal, 0},
      {nullptr, 3786, 454, kTypeInteger, 0},
  };
  for (const Known& k : known) {
    SCOPED_TRACE(k.token);
    dvzfake::reset();
    const AttributeEntry* row = attrTableFind(k.token);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->code, k.code);
    EXPECT_EQ(row->type, k.type);
    EXPECT_EQ(row->flags, k.flags);
    // A known code whose row has no keyword gives an empty string, unlike the "?" that an unknown
    // code gives at the end of this test.
    EXPECT_STREQ(kwNameOfCode(k.code), k.keyword ? k.keyword : "");
    if (k.keyword) {
      EXPECT_EQ(tokenOf(k.keyword), k.token);
    }
    EXPECT_TRUE(dvzfake::calls().empty());
  }
  // 779 rows by token, 770 of them without a code yet.
  int unknown = 0;
  for (int i = 0; i < kAttributeRowCount; ++i) {
    if (i > 0) {
      // Strictly rising tokens rule out duplicates as well as disorder.
      EXPECT_LT(kAttributeTable[i - 1].token, kAttributeTable[i].token);
    }
    if (kAttributeTable[i].code == kAttrCodeNotKnown) ++unknown;
  }
  // The 9 is the number of rows in the list above. When another row receives its code, both have
  // to change together.
  EXPECT_EQ(unknown, kAttributeRowCount - 9);

  struct Refused {
    const char* what;
    int token;
    size_t messages;
  };
  const Refused refused[] = {
      {"WIDTH-PIXELS: a row whose code is not known", tokenOf("WIDTH-PIXELS"), 1},
      {"AND: no attribute", 6002, 0},
      {"a token past the table", 9999, 0},
  };
  // Separates two kinds of miss. A row that exists but has no code yet reports once through msgt,
  // while a token without a row returns null silently.
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    dvzfake::reset();
    EXPECT_EQ(attrTableFind(r.token), nullptr);
    EXPECT_EQ(dvzfake::calls_of("msgt").size(), r.messages);
  }
  EXPECT_STREQ(kwNameOfCode(kAttrCodeNotKnown), "?");
  EXPECT_STREQ(kwNameOfCode(77777), "?");
}

}  // namespace

namespace {

// A sub-query's result set of integers (the marker first), kept for the
// duration of a test.
struct ResultList {
  std::vector<ValueCell> cells;
  std::vector<SubqueryElement> elements;
  SubqueryResultSet set{};
  ResultList(int16_t number, bool unknownMarker, std::vector<int32_t> values) {
    // Both vectors get their final size before any address is taken, since the elements and the
    // set point into them and a later resize would leave those pointers dangling. For the same
    // reason an object of this type should stay where it was built and not be copied.
    cells.resize(values.size() + 1);
    elements.resize(values.size() + 1);
    // The marker cell in front tells whether the sub-query also returned an unknown value. It is
    // an extra cell, so the values start at index 1 and an empty list still has one element.
    cells[0].flags = unknownMarker ? kCellUnknown : 0;
    for (size_t i = 0; i < values.size(); ++i) cellSetScalar(&cells[i + 1], kTypeInteger, values[i]);
    // Links each element to the next and to its cell. The last one gets a null link, and the set
    // keeps pointers to both ends.
    for (size_t i = 0; i < elements.size(); ++i)
      elements[i] = {i + 1 < elements.size() ? &elements[i + 1] : nullptr, &cells[i]};
    set = {nullptr, number, &elements[0], &elements.back()};
  }
};

// Operator 115: {quantifier, 0, sub-query number, comparison token}.
Bytes subqueryCompare(bool any, int16_t number, int16_t token, const Bytes& value) {
  // This operand is raw bytes, not a cell: the quantifier at 0, the sub-query number at 2 and the
  // token at 4. The bytes not written stay zero.
  Bytes descriptor(8, 0);
  descriptor[0] = any ? 1 : 0;
  put16(descriptor, 2, static_cast<uint16_t>(number));
  put16(descriptor, 4, static_cast<uint16_t>(token));
  return N(115, {descriptor, value});
}

// Tokens 60, 61 and 62 are <, = and >; the rows show 1033 acting as <= and 1035 as <>. With an
// unknown in the set, ANY still says yes on a match, as 4 does in set 2, but without one it gives
// "?", because the unknown might have matched. Number 7 has no set and behaves as an empty one:
// ALL is yes and ANY is no.
TEST_F(ExprEval, SubqueryListComparisons) {
  ResultList values(1, false, {2, 5, 9});
  ResultList unknownMarker(2, true, {4});
  ResultList onlyUnknown(3, true, {});
  ResultList single(4, false, {5});
  values.set.next = &unknownMarker.set;
  unknownMarker.set.next = &onlyUnknown.set;
  onlyUnknown.set.next = &single.set;
  // The sets are chained through their next pointers and picked by number, so the global needs
  // only the head.
  sqlSubqueryResults = &values.set;
  struct SubCase {
    bool any;
    int16_t number, token;
    Bytes value;
    const char* expected;
  };
  const SubCase cases[] = {
      {false, 1, 60, I(1), "yes"},  {false, 1, 60, I(2), "no"},   {false, 1, 1033, I(2), "yes"},
      {false, 1, 62, I(10), "yes"}, {false, 1, 62, I(9), "no"},   {false, 1, 61, I(2), "no"},
      {false, 4, 61, I(5), "yes"},  {false, 1, 1035, I(3), "yes"}, {false, 1, 1035, I(5), "no"},
      {true, 1, 60, I(8), "yes"},   {true, 1, 62, I(3), "yes"},   {true, 1, 61, I(5), "yes"},
      {true, 1, 61, I(6), "no"},    {true, 1, 1035, I(2), "yes"}, {true, 4, 1035, I(5), "no"},
      {true, 2, 61, I(4), "yes"},   {true, 2, 61, I(3), "?"},     {false, 2, 61, I(4), "no"},
      {true, 3, 61, I(4), "?"},     {false, 7, 61, I(4), "yes"},  {true, 7, 61, I(4), "no"},
      {true, 1, 61, D("5.0"), "yes"}, {true, 1, 61, C("5"), "fail:1357"},
  };
  for (const SubCase& c : cases) {
    dvzfake::reset();
    EXPECT_EQ(eval(subqueryCompare(c.any, c.number, c.token, c.value)), c.expected)
        << (c.any ? "ANY" : "ALL") << " set " << c.number << " token " << c.token;
  }
  // The sets are locals of this test, so the global must not keep pointing at them once it ends.
  sqlSubqueryResults = nullptr;
}

}  // namespace

namespace {

TEST_F(ExprEval, PreEvaluationStandsInForRunTimeState) {
  struct PreCase {
    Bytes tree;
    uint32_t flags;
    const char* expected;
    bool notConstant;
  };
  const PreCase cases[] = {
      // A sub-query comparison (context flags 0x0d) yields TRUE.
      {subqueryCompare(true, 1, 61, I(1)), 0, "yes", true},
      // KEYWORD (0x09) yields the unknown value.
      {N(96, {C("entry")}), 0, "?", true},
      // Constant arithmetic runs and keeps the tree constant.
      {N(0, {I(1), I(2)}), 0, "3", false},
      // FALSE AND x skips x, unless both sides are asked for.
      {N(20, {L(false), N(96, {C("entry")})}), 0, "no", false},
      {N(20, {L(false), N(96, {C("entry")})}), kPreEvalBothSides, "no", true},
  };
  for (const PreCase& c : cases) {
    dvzfake::reset();
    ExprPreEval preEval;
    // The flags work in both directions: the request goes in here, and the not-constant mark is
    // read back from the same word after the evaluation.
    preEval.flags = c.flags;
    ExprContext context;
    context.preEval = &preEval;
    EXPECT_EQ(eval(c.tree, context), c.expected) << int(c.tree[1]);
    EXPECT_EQ((preEval.flags & kPreEvalNotConstant) != 0, c.notConstant) << int(c.tree[1]);
    EXPECT_TRUE(dvzfake::message_numbers().empty());
  }
}

}  // namespace
