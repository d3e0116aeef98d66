// Decimal digit strings: rounding, the unnormalised results of the three
// operations, the refusals (536, 69, 2843) and 100,000 random operations
// against the GMP reference.
#include <gmp.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "devevoza/session/startup_params.h"
#include "values_fixture.h"

namespace {

using dvztest::BigCell;
using dvztest::putDecimal;
using dvztest::rawDecimal;

// Tests the decimal routines in layers: decRound alone, each operation followed by rounding, and
// the raw results before rounding. applyOperator joins an operation to decRound and serves both
// the fixed operator table and the random run, where reference works out the same result in exact
// integers. Values are compared as rawDecimal texts: a minus sign if negative, the digits, a slash
// and the number of decimal places. The precision and the SQL settings are shared state, so tests
// that depend on them set them before calling.
class Decimal : public dvztest::ValuesTest {};

// ---- Rounding ----------------------------------------------------------------

struct RoundCase {
  const char* value;
  int places;
  const char* expected;  // rawDecimal, or "536"
};

// Trailing fraction zeros go, but zeros between the point and the first digit stay: 0.000125 at 5
// places is 00013/5. A zero keeps no digits, scale or sign, hence "/0". A carry may lengthen the
// number, as 9.99 becomes 10; when it lengthens fifty nines to 51 digits, the result is refused
// with 536.
const RoundCase kRoundCases[] = {
    {"1.25", 1, "13/1"},
    {"-1.25", 1, "-13/1"},
    {"1.24", 1, "12/1"},
    {"9.99", 1, "10/0"},
    {"0.0", 10, "/0"},
    {"-0.001", 2, "/0"},
    {"2.5", 0, "3/0"},
    {"-2.5", 0, "-3/0"},
    {"2.4999", 0, "2/0"},
    {"000123.4500", 10, "12345/2"},
    {"0.00012", 5, "00012/5"},
    {"0.000125", 5, "00013/5"},
    {"99.995", 2, "100/0"},
    {"0.0000004", 3, "/0"},
    {"12", 5, "12/0"},
    {"99999999999999999999999999999999999999999999999999.5", 0, "536"},
    {"100000000000000000000000000000000000000000000000000", 0, "536"},
    {"99999999999999999999999999999999999999999999999999", 0,
     "99999999999999999999999999999999999999999999999999/0"},
};

TEST_F(Decimal, RoundsHalfAwayFromZeroAndNormalises) {
  for (const RoundCase& c : kRoundCases) {
    SCOPED_TRACE(std::string(c.value) + " to " + std::to_string(c.places));
    dvzfake::reset();
    BigCell cell;
    putDecimal(cell.get(), c.value);
    // A refused rounding must leave the cell as it was, so the digits are kept for comparison.
    std::string before = rawDecimal(cell.get());
    int status = decRound(cell.get(), c.places);
    if (std::string(c.expected) == "536") {
      EXPECT_EQ(status, kDecFailed);
      EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{536});
      EXPECT_STREQ(sqlState, "22003");
      EXPECT_EQ(rawDecimal(cell.get()), before);
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(rawDecimal(cell.get()), c.expected);
      EXPECT_TRUE(dvzfake::message_numbers().empty());
    }
  }
}

TEST_F(Decimal, RoundLeavesACellWithoutValueAlone) {
  BigCell cell;
  putDecimal(cell.get(), "1.25");
  // With the unknown flag set, decRound reports success and does nothing. The flag is cleared
  // afterwards only to compare the digits, which must still be 1.25 and not 1.
  cell->flags = kCellUnknown;
  EXPECT_EQ(decRound(cell.get(), 0), 0);
  cell->flags = 0;
  EXPECT_EQ(rawDecimal(cell.get()), "125/2");
}

// ---- The operators: operation, then rounding to p ----------------------------

enum class Op { kAdd, kSub, kMul, kDiv };

// The operator of the interpreter: the digit routine, then decRound to p.
int applyOperator(Op op, ValueCell* a, ValueCell* b) {
  int status = 0;
  switch (op) {
    case Op::kAdd: status = decAdd(a, b); break;
    // Subtraction is addition with the sign of b turned round. This changes the caller's b, so it
    // has to be loaded again before it is used for another operation.
    case Op::kSub: decSign(b) ^= 1; status = decAdd(a, b); break;
    case Op::kMul: status = decMultiply(a, b); break;
    case Op::kDiv: status = decDivide(a, b); break;
  }
  // A refused operation returns before rounding, so its status reaches the caller and a keeps what
  // the operation left in it.
  if (status != 0) return status;
  return decRound(a, decPrecision());
}

struct OperatorCase {
  Op op;
  const char* a;
  const char* b;
  int compliance;  // -Q
  const char* expected;  // rawDecimal after rounding, or the message number
};

// This must stand above kOperatorCases, which stores its c_str(): objects at namespace scope in
// one file are initialised in order. It has 50 digits, the most a decimal may hold, so multiplying
// by 10 must give 536.
const std::string k10e49 = "1" + std::string(49, '0');

// Quotients are cut at one place more than the precision and then rounded: 2 / 3 at 10 places is
// cut to 0.66666666666 and becomes 0.6666666667. So 0.00000000005 / 1 still rounds up to the last
// place, while 0.00000000001 / 3 is already zero at 11 places. Division by zero gives the unknown
// value "?" with status 0, not a refusal.
const OperatorCase kOperatorCases[] = {
    {Op::kSub, "5", "7", 0, "-2/0"},
    {Op::kAdd, "-5", "7", 0, "2/0"},
    {Op::kAdd, "0.1", "-0.1", 0, "/0"},
    {Op::kAdd, "999.99", "0.01", 0, "1000/0"},
    {Op::kDiv, "1", "3", 0, "3333333333/10"},
    {Op::kDiv, "2", "3", 0, "6666666667/10"},
    {Op::kDiv, "1", "3", 1, "333333333333333/15"},
    {Op::kDiv, "2", "3", 1, "666666666666667/15"},
    {Op::kDiv, "-1", "3", 0, "-3333333333/10"},
    {Op::kDiv, "-6", "-4", 0, "15/1"},
    {Op::kDiv, "1", "0", 0, "?"},
    {Op::kDiv, "0", "5", 0, "/0"},
    {Op::kDiv, "100", "0.01", 0, "10000/0"},
    {Op::kDiv, "0.00000000001", "3", 0, "/0"},
    {Op::kDiv, "0.00000000005", "1", 0, "0000000001/10"},
    {Op::kMul, k10e49.c_str(), "10", 0, "536"},
    {Op::kMul, "0.5", "0.5", 0, "25/2"},
    {Op::kMul, "-0.5", "0", 0, "/0"},
    {Op::kMul, "-1.5", "2", 0, "-3/0"},
};

TEST_F(Decimal, OperatorsGiveTheRoundedResult) {
  for (const OperatorCase& c : kOperatorCases) {
    SCOPED_TRACE(std::string(c.a) + " op" + std::to_string(static_cast<int>(c.op)) + " " + c.b +
                 " -Q" + std::to_string(c.compliance));
    dvzfake::reset();
    // Six bytes include the terminating zero. Without this, a 22003 left by one row could satisfy
    // the check of a later one.
    std::memcpy(sqlState, "00000", 6);
    drargs().sqlCompliance = c.compliance;
    drargs().sqlWord = c.compliance ? 15 : 10;
    BigCell a, b;
    putDecimal(a.get(), c.a);
    putDecimal(b.get(), c.b);
    // No operand has 255 decimal places, so nothing is rounded off here; the call only normalises
    // the operands.
    ASSERT_EQ(decRound(a.get(), 255), 0);
    ASSERT_EQ(decRound(b.get(), 255), 0);
    int status = applyOperator(c.op, a.get(), b.get());
    if (std::string(c.expected) == "536") {
      EXPECT_EQ(status, kDecFailed);
      EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{536});
      EXPECT_STREQ(sqlState, "22003");
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(rawDecimal(a.get()), c.expected);
      EXPECT_TRUE(dvzfake::message_numbers().empty());
    }
  }
}

TEST_F(Decimal, RoutinesLeaveTheirResultsUnnormalised) {
  BigCell a, b;
  putDecimal(a.get(), "5");
  putDecimal(b.get(), "-7");
  EXPECT_EQ(decAdd(a.get(), b.get()), 0);
  EXPECT_EQ(rawDecimal(a.get()), "-002/0");  // L = 1 + 0 + 2 digits
  putDecimal(a.get(), "0.50");
  putDecimal(b.get(), "0.5");
  EXPECT_EQ(decMultiply(a.get(), b.get()), 0);
  // The product 0.250 has scale 2 + 1 = 3 and keeps its leading and trailing zeros; removing them
  // is left to decRound.
  EXPECT_EQ(rawDecimal(a.get()), "00250/3");
  putDecimal(a.get(), "1");
  putDecimal(b.get(), "8");
  EXPECT_EQ(decDivide(a.get(), b.get()), 0);
  EXPECT_EQ(rawDecimal(a.get()), "012500000000/11");  // q = p + 2 digits at p + 1 places
  putDecimal(a.get(), "123.4500");
  // Two trailing zeros are dropped from the digits, and the matching scale change, -2, is only
  // returned. Until a caller applies it, the digits 12345 stand beside scale 4; 4 - 2 gives the
  // right scale for 123.45.
  EXPECT_EQ(decNormalize(a.get()), -2);
  EXPECT_EQ(decCount(a.get()), 5);
  EXPECT_EQ(decScale(a.get()), 4);  // the scale byte stays
}

TEST_F(Decimal, DivisionByZeroInSqlModeFailsWith2843) {
  struct Mode {
    int compliance;
    uint32_t word;
    bool sqlFailure;
  };
  // With word 1 the failure needs compliance as well, while 0x800 is enough with compliance 0. In
  // the other modes the division succeeds with an unknown result and no message.
  const Mode modes[] = {{0, 0, false}, {1, 0, false}, {0, 1, false}, {1, 1, true}, {0, 0x800, true}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(std::to_string(m.compliance) + "/" + std::to_string(m.word));
    dvzfake::reset();
    std::memcpy(sqlState, "00000", 6);
    drargs().sqlCompliance = m.compliance;
    esqlModeWord.store(m.word);
    BigCell a, b;
    putDecimal(a.get(), "1");
    // The zero divisor has several digits, so it must be recognised by its value and not by a
    // missing digit string.
    putDecimal(b.get(), "0.000");
    int status = decDivide(a.get(), b.get());
    if (m.sqlFailure) {
      EXPECT_EQ(status, -1);
      EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{2843});
      EXPECT_STREQ(sqlState, "22012");
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(a->flags, kCellUnknown);
      EXPECT_TRUE(dvzfake::message_numbers().empty());
    }
  }
}

TEST_F(Decimal, WorkAreasAndCellsThatAreTooSmallRefuseWithoutWriting) {
  // Aligned operands of 50 integer and 50 fraction digits need 102 digits.
  BigCell a, b;
  putDecimal(a.get(), std::string(50, '9'));
  putDecimal(b.get(), "0." + std::string(49, '0') + "1");
  EXPECT_EQ(decAdd(a.get(), b.get()), kDecFailed);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{69});
  EXPECT_EQ(rawDecimal(a.get()), std::string(50, '9') + "/0");
  uint8_t work[80];
  EXPECT_EQ(decAlign(work, a.get(), 78, 0), kDecFailed);

  // A product that does not fit a cell of ten digits.
  dvzfake::reset();
  BigCell small(5);
  putDecimal(small.get(), "123456");
  putDecimal(b.get(), "123456");
  // 123456 squared is 15241383936, eleven digits, one too many for the cell. 99999 squared below
  // is 9999800001, exactly ten, and must fit.
  EXPECT_EQ(decMultiply(small.get(), b.get()), kDecFailed);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{536});
  EXPECT_STREQ(sqlState, "22003");
  EXPECT_EQ(rawDecimal(small.get()), "123456/0");
  putDecimal(small.get(), "99999");
  putDecimal(b.get(), "99999");
  EXPECT_EQ(decMultiply(small.get(), b.get()), 0);
  EXPECT_EQ(rawDecimal(small.get()), "9999800001/0");

  // A quotient whose dividend passes the 100-digit work area.
  dvzfake::reset();
  // The dividend has 50 digits and must be extended by the divisor's 50 places and by the places
  // of the quotient, which takes it past 100.
  putDecimal(a.get(), "9" + std::string(49, '0'));
  putDecimal(b.get(), "0." + std::string(49, '0') + "1");
  EXPECT_EQ(decDivide(a.get(), b.get()), kDecFailed);
  EXPECT_EQ(dvzfake::message_numbers(), std::vector<int64_t>{536});
}

TEST_F(Decimal, ComplementAndBorrowingSubtraction) {
  uint8_t digits[] = {0, 0, 5};
  // The ten's complement in three digits: 1000 - 5 = 995. The complement of zero is zero again,
  // because the carry out of the first digit is dropped.
  decComplement(digits, 3);
  EXPECT_EQ(std::vector<uint8_t>(digits, digits + 3), (std::vector<uint8_t>{9, 9, 5}));
  uint8_t zero[] = {0, 0};
  decComplement(zero, 2);
  EXPECT_EQ(std::vector<uint8_t>(zero, zero + 2), (std::vector<uint8_t>{0, 0}));
  uint8_t a[] = {1, 0, 0, 3};
  uint8_t b[] = {0, 4};
  // The pointers name the last digits and the work runs towards the front. The count covers only
  // the two digits of b; the borrow goes on beyond them to the leading 1.
  decSubDigits(a + 3, b + 1, 2);  // 1003 - 4: the borrow runs through the zeros
  EXPECT_EQ(std::vector<uint8_t>(a, a + 4), (std::vector<uint8_t>{0, 9, 9, 9}));
}

// ---- The GMP reference ---------------------------------------------------------

// An exact decimal for the reference: integer times 10^-scale.
struct Exact {
  mpz_t value;
  int scale = 0;
  Exact() { mpz_init(value); }
  ~Exact() { mpz_clear(value); }
  // A copied mpz_t would share its storage with the original, and both destructors would clear it.
  Exact(const Exact&) = delete;
  Exact& operator=(const Exact&) = delete;
};

// The power must not be negative, since GMP takes it as unsigned. Callers pass sums of scales, or
// the larger scale less one of the two.
void timesPowerOfTen(mpz_t value, int power) {
  mpz_t p;
  mpz_init(p);
  mpz_ui_pow_ui(p, 10, power);
  mpz_mul(value, value, p);
  mpz_clear(p);
}

// The exact result of the operation, rounded as the interpreter rounds:
// truncated at p + 1 places first for a division, then half away from zero
// at p; then normalised and written as rawDecimal writes it ("536" when it
// has more than 50 digits, "?" for a division by zero).
std::string reference(Op op, const Exact& a, const Exact& b, int p) {
  Exact r;
  switch (op) {
    case Op::kAdd:
    case Op::kSub: {
      // Both values are brought to the larger scale before the integers are added: 1.5 + 0.25
      // becomes 150 + 25 = 175 at scale 2.
      r.scale = std::max(a.scale, b.scale);
      Exact right;
      mpz_set(r.value, a.value);
      timesPowerOfTen(r.value, r.scale - a.scale);
      mpz_set(right.value, b.value);
      timesPowerOfTen(right.value, r.scale - b.scale);
      if (op == Op::kAdd)
        mpz_add(r.value, r.value, right.value);
      else
        mpz_sub(r.value, r.value, right.value);
      break;
    }
    case Op::kMul:
      mpz_mul(r.value, a.value, b.value);
      r.scale = a.scale + b.scale;
      break;
    case Op::kDiv: {
      if (mpz_sgn(b.value) == 0) return "?";
      Exact numerator, denominator;
      mpz_abs(numerator.value, a.value);
      // Multiplying the dividend by the divisor's scale and the divisor by the dividend's scale
      // cancels both, which leaves a quotient at p + 1 places. For 2 / 3 with p = 10 this is 2 *
      // 10^11 / 3 = 66666666666.
      timesPowerOfTen(numerator.value, b.scale + p + 1);
      mpz_abs(denominator.value, b.value);
      timesPowerOfTen(denominator.value, a.scale);
      mpz_tdiv_q(r.value, numerator.value, denominator.value);
      if (mpz_sgn(a.value) * mpz_sgn(b.value) < 0) mpz_neg(r.value, r.value);
      r.scale = p + 1;
      break;
    }
  }
  bool negative = mpz_sgn(r.value) < 0;
  mpz_abs(r.value, r.value);
  if (r.scale > p) {
    Exact unit, remainder;
    mpz_ui_pow_ui(unit.value, 10, r.scale - p);
    mpz_tdiv_qr(r.value, remainder.value, r.value, unit.value);
    // Comparing twice the remainder with the unit finds the half without fractions: 125 at scale 2
    // to one place leaves 12 and remainder 5, and 10 >= 10 gives 13. The sign was taken off
    // before, so halves go away from zero for both signs.
    mpz_mul_ui(remainder.value, remainder.value, 2);
    if (mpz_cmp(remainder.value, unit.value) >= 0) mpz_add_ui(r.value, r.value, 1);
    r.scale = p;
  }
  while (r.scale > 0 && mpz_sgn(r.value) != 0 && mpz_divisible_ui_p(r.value, 10)) {
    mpz_divexact_ui(r.value, r.value, 10);
    --r.scale;
  }
  // GMP would write zero as "0", but rawDecimal shows a zero without digits.
  if (mpz_sgn(r.value) == 0) return "/0";
  char* text = mpz_get_str(nullptr, 10, r.value);
  std::string digits = text;
  // mpz_get_str allocates the text itself when given null, with malloc unless GMP's allocator has
  // been replaced, so it belongs to the caller.
  free(text);
  // GMP writes no leading zeros, so 12 at scale 5 is filled up to 00012. The limit of 50 digits is
  // tested after this filling.
  if (static_cast<int>(digits.size()) < r.scale) digits.insert(0, r.scale - digits.size(), '0');
  if (digits.size() > static_cast<size_t>(kDecMaxDigits)) return "536";
  return (negative ? "-" : "") + digits + "/" + std::to_string(r.scale);
}

// A random operand of up to 50 digits and scale 0 to 20, both signs; short
// operands are as frequent as long ones.
std::string randomOperand(std::mt19937_64& random) {
  int longest = std::uniform_int_distribution<int>(0, kDecMaxDigits)(random);
  // A second draw below the first makes short operands common. A count of 0 leaves "" or "-",
  // which putDecimal and exactOf must both take as zero.
  int count = std::uniform_int_distribution<int>(0, longest)(random);
  int scale = std::uniform_int_distribution<int>(0, std::min(count, 20))(random);
  std::string text = random() % 2 ? "-" : "";
  for (int i = 0; i < count; ++i) {
    if (i == count - scale) text += '.';
    text += static_cast<char>('0' + random() % 10);
  }
  return text;
}

void exactOf(Exact& out, const std::string& text) {
  std::string digits;
  out.scale = 0;
  bool point = false;
  for (char c : text) {
    if (c == '.') point = true;
    if (c >= '0' && c <= '9') {
      digits += c;
      if (point) ++out.scale;
    }
  }
  // mpz_set_str refuses an empty string, so an operand without digits is passed as "0". Negating
  // it is harmless because GMP has no negative zero.
  mpz_set_str(out.value, digits.empty() ? "0" : digits.c_str(), 10);
  if (text[0] == '-') mpz_neg(out.value, out.value);
}

TEST_F(Decimal, RandomOperationsEqualTheGmpReference) {
  // The fixed seed repeats the same operands on each run with the same library, so a failing case
  // can be found again.
  std::mt19937_64 random(82);
  const Op ops[] = {Op::kAdd, Op::kSub, Op::kMul, Op::kDiv};
  int refused = 0, compared = 0;
  for (int i = 0; i < 100000; ++i) {
    Op op = ops[i % 4];
    // The precision changes after every four operations, so each operator meets both 10 and 15
    // places.
    int p = (i / 4) % 2 ? 15 : 10;
    drargs().sqlWord = p;
    std::string left = randomOperand(random);
    std::string right = randomOperand(random);
    Exact a, b;
    exactOf(a, left);
    exactOf(b, right);
    std::string expected = reference(op, a, b, p);
    BigCell x, y;
    putDecimal(x.get(), left);
    putDecimal(y.get(), right);
    ASSERT_EQ(decRound(x.get(), 255), 0);
    ASSERT_EQ(decRound(y.get(), 255), 0);
    int status = applyOperator(op, x.get(), y.get());
    // Division by zero compares as "?" on both sides: the unknown cell passes through decRound
    // unchanged with status 0, and rawDecimal writes it that way.
    std::string got = status == kDecFailed ? "536" : rawDecimal(x.get());
    ASSERT_EQ(got, expected) << left << " op" << static_cast<int>(op) << " " << right << " p " << p;
    refused += expected == "536";
    ++compared;
  }
  // The table must exercise both outcomes.
  EXPECT_GT(refused, 1000);
  EXPECT_GT(compared - refused, 50000);
}

}  // namespace
