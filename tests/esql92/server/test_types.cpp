// Every server type the back end meets, as a result column and as a
// parameter: how it is described and the element form its value takes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/esql92/server/pg_session.h"

namespace {

using esql92_test::Session;
using esql92_test::Stmt;
using Bytes = std::vector<unsigned char>;

// Compares, byte for byte, the values that the client stores in result elements or sends from
// parameter elements with expected forms built by small helper functions. One table of cases feeds
// both directions: a literal is selected and its element compared, then the same bytes are bound
// as a parameter and the server is asked whether they equal the literal. Tests that want another
// form than the described one overwrite type and length in the output area after the prepare and
// before the open, so that the fetch sizes its buffers accordingly. Indicators tell the rest: -1
// for NULL, 0 for a whole value, and the full length for one that was cut.
template <class T>
Bytes bytes_of(const T& v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Includes the terminating zero byte, so comparing these bytes also checks that the element is
// terminated: "it's" gives five bytes.
Bytes text_bytes(const std::string& s) { return Bytes(s.c_str(), s.c_str() + s.size() + 1); }

// Binary elements begin with a four-byte count of the content in native byte order, so three
// content bytes make an element of seven.
Bytes binary_bytes(const Bytes& content) {
  Bytes b = bytes_of(static_cast<int32_t>(content.size()));
  b.insert(b.end(), content.begin(), content.end());
  return b;
}

// Expects decimal digits only, without sign or point; `scale` says how many of them are decimals.
// Leading zeros are counted: -0.000123 at scale 6 is passed as "000123" and has six digits.
Bytes numeric_bytes(bool negative, uint8_t scale, const std::string& digits) {
  esql92_numeric n{};
  n.negative = negative;
  n.scale = scale;
  n.ndigits = static_cast<uint8_t>(digits.size());
  // Two digits go into each byte, the first in the high half: "1234567891" becomes 12 34 56 78 91
  // in hex. An odd number of digits leaves the last low half at zero, so the 19 digits of the
  // smallest int8 end in 80.
  for (size_t i = 0; i < digits.size(); ++i)
    n.bcd[i / 2] |= static_cast<uint8_t>((digits[i] - '0') << (i % 2 == 0 ? 4 : 0));
  return bytes_of(n);
}

// One server type with one value. The literal is pasted into SQL as it stands, so it brings its
// own quotes, and the null case is the word NULL, not a null pointer.
struct TypeCase {
  const char* sql_type;
  const char* literal;  // NULL for the null case
  int32_t type;         // described
  int32_t length;
  int32_t precision;
  int16_t scale;
  Bytes element;        // expected value form; empty for NULL
};

// Character lengths allow four bytes per character plus a terminator: char(5) gives 21 and
// varchar(10) gives 41, while the precision stays in characters. For times and timestamps the
// precision is the width of the text, such as 15 for "23:59:58.654321". An int8 is described as a
// numeric of 19 digits. The timestamp(2) case is rounded by the server, so .125 comes back as .13,
// stored as 130000 microseconds.
std::vector<TypeCase> type_cases() {
  return {
      {"bool", "true", ESQL92_BIT, 1, 1, 0, bytes_of<uint8_t>(1)},
      {"int2", "-32768", ESQL92_SMALLINT, 2, 5, 0, bytes_of<int16_t>(-32768)},
      {"int4", "2147483647", ESQL92_INTEGER, 4, 10, 0, bytes_of<int32_t>(2147483647)},
      {"int8", "-9223372036854775808", ESQL92_NUMERIC, 30, 19, 0,
       numeric_bytes(true, 0, "9223372036854775808")},
      {"numeric(10,2)", "12345678.91", ESQL92_NUMERIC, 30, 10, 2, numeric_bytes(false, 2, "1234567891")},
      {"numeric(54,6)", "-0.000123", ESQL92_NUMERIC, 30, 54, 6, numeric_bytes(true, 6, "000123")},
      {"float4", "1.5", ESQL92_REAL, 4, 7, 0, bytes_of<float>(1.5f)},
      {"float8", "-2.25e100", ESQL92_DOUBLE, 8, 15, 0, bytes_of<double>(-2.25e100)},
      {"char(5)", "'ab'", ESQL92_CHAR, 21, 5, 0, text_bytes("ab   ")},
      {"varchar(10)", "'h\xC3\xA9llo'", ESQL92_VARCHAR, 41, 10, 0, text_bytes("h\xC3\xA9llo")},
      {"date", "'2024-02-29'", ESQL92_DATE, 4, 10, 0, bytes_of(esql92_date{2024, 2, 29})},
      {"time", "'23:59:58.654321'", ESQL92_TIME, 6, 15, 6, bytes_of(esql92_make_time(23, 59, 58, 654321))},
      {"time(0)", "'23:59:58'", ESQL92_TIME, 6, 8, 0, bytes_of(esql92_make_time(23, 59, 58, 0))},
      {"timestamp", "'2024-02-29 23:59:58.123456'", ESQL92_TIMESTAMP, 12, 26, 6,
       bytes_of(esql92_timestamp{2024, 2, 29, 23, 59, 58, 0, 123456})},
      {"timestamp(2)", "'2024-02-29 23:59:58.125'", ESQL92_TIMESTAMP, 12, 22, 2,
       bytes_of(esql92_timestamp{2024, 2, 29, 23, 59, 58, 0, 130000})},
      {"int4", "NULL", ESQL92_INTEGER, 4, 10, 0, {}},
  };
}

// Types without a declared limit: as parameters they are sent from
// bounded elements; their results arrive whole (UnboundedResultsArriveWhole).
std::vector<TypeCase> unbounded_param_cases() {
  // The text length follows the same rule as varchar, 8000 * 4 + 1 = 32001. The parameter test
  // reads only type, literal and element of these entries.
  return {
      {"text", "'it''s'", ESQL92_VARCHAR, 32001, 8000, 0, text_bytes("it's")},
      {"bytea", "'\\x00ff41'::bytea", ESQL92_VARBINARY, 31996, 31996, 0, binary_bytes({0x00, 0xFF, 0x41})},
  };
}

std::string label(const TypeCase& c) { return std::string(c.sql_type) + " " + c.literal; }

class Esql92Types : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_SERVER(); }
};

TEST_F(Esql92Types, ResultColumnsAreDescribedAndFetchedInTheirForms) {
  Session s;
  for (const TypeCase& c : type_cases()) {
    SCOPED_TRACE(label(c));
    Stmt st;
    ASSERT_EQ(s.prepare(&st, std::string("SELECT CAST(") + c.literal + " AS " + c.sql_type + ") AS v"), 0)
        << s.ca.sqlerrmc;
    ASSERT_EQ(st.out->count, 1);
    EXPECT_EQ(st.out->types[0], c.type);
    EXPECT_EQ(st.out->lengths[0], c.length);
    EXPECT_EQ(st.out->precisions[0], c.precision);
    EXPECT_EQ(st.out->scales[0], c.scale);
    EXPECT_STREQ(st.out->names[0], "v");
    ASSERT_EQ(st.open(), 0) << s.ca.sqlerrmc;
    // Asking for two rows where one exists makes the end of the data visible in the same call; a
    // fetch of one row would fill its block and answer 0.
    ASSERT_EQ(st.fetch(2), TPE_NO_MORE_ROWS) << s.ca.sqlerrmc;
    ASSERT_EQ(s.ca.rows_fetched, 1);
    // An empty expected element marks the NULL case, where only the indicator counts and the data
    // bytes are not looked at.
    if (c.element.empty()) {
      EXPECT_EQ(st.out_buffers.indicators[0][0], -1);
    } else {
      EXPECT_EQ(st.out_buffers.indicators[0][0], 0);
      // Only as many bytes as the expected form has are compared, since an element can be longer
      // than its value: "ab   " with its terminator fills 6 of 21 bytes.
      EXPECT_EQ(Bytes(st.out_buffers.data[0].begin(), st.out_buffers.data[0].begin() + c.element.size()),
                c.element);
    }
    st.close();
  }
  s.commit();
}

TEST_F(Esql92Types, ParametersArriveAsTheValuesTheirFormsHold) {
  Session s;
  std::vector<TypeCase> cases = type_cases();
  // The vector returned by the call lives until the loop ends, so moving its entries out is valid.
  for (TypeCase& c : unbounded_param_cases()) cases.push_back(std::move(c));
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(label(c));
    Stmt st;
    std::string type = c.sql_type;
    // IS NOT DISTINCT FROM treats two NULLs as equal, so the NULL case also answers true, where a
    // plain = would give NULL. The literal is cast to the same type, which subjects both sides to
    // the same padding and rounding.
    ASSERT_EQ(s.prepare(&st, "SELECT CAST(? AS " + type + ") IS NOT DISTINCT FROM CAST(" + c.literal + " AS " +
                                 type + ")"),
              0)
        << s.ca.sqlerrmc;
    ASSERT_EQ(st.in->count, 1);
    // The caller chooses the element; the described type is the server's.
    Bytes element = c.element.empty() ? Bytes(8) : c.element;
    int32_t ind = c.element.empty() ? -1 : 0;
    st.in->types[0] = c.type;
    st.in->lengths[0] = static_cast<int32_t>(element.size());
    // The area points straight at the local `element` and `ind`, without bind_rows, so both have
    // to stay alive until the statement has been opened.
    st.in->data[0] = element.data();
    st.in->indicators[0] = &ind;
    ASSERT_EQ(st.open(), 0) << s.ca.sqlerrmc;
    ASSERT_EQ(st.fetch(1), 0) << s.ca.sqlerrmc;
    EXPECT_EQ(st.out->types[0], ESQL92_BIT);
    EXPECT_EQ(st.out_buffers.as<uint8_t>(0, 0, st.out.get()), 1);
    st.close();
  }
  s.commit();
}

// Text and binary data without a declared limit are described as long
// values and arrive whole, however long: the element points at the bytes.
TEST_F(Esql92Types, UnboundedResultsArriveWhole) {
  struct Case {
    const char* expression;
    int32_t type;
    std::string expected;
  };
  std::string accented;
  // 100000 characters of two bytes each, 200000 bytes in all, well past the 32001 bytes a text
  // parameter is described with.
  for (int i = 0; i < 100000; ++i) accented += "\xC3\xA9";
  std::string bytes;
  // The explicit length of 3 is needed because the first byte is zero; built from the bare
  // literal, the string would be empty.
  for (int i = 0; i < 50000; ++i) bytes += std::string("\x00\xFF\x41", 3);
  const Case cases[] = {
      {"'it''s'::text", ESQL92_LONGVARCHAR, "it's"},
      {"'abc'::varchar", ESQL92_LONGVARCHAR, "abc"},
      {"''::text", ESQL92_LONGVARCHAR, ""},
      {"repeat('\xC3\xA9', 100000)", ESQL92_LONGVARCHAR, accented},
      {"'\\x00ff41'::bytea", ESQL92_LONGVARBINARY, std::string("\x00\xFF\x41", 3)},
      {"decode(repeat('00ff41', 50000), 'hex')", ESQL92_LONGVARBINARY, bytes},
  };
  Session s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    Stmt st;
    // The second row adds a NULL behind each value, and ordering by `n` fixes which row comes
    // first, as UNION ALL by itself promises no order.
    ASSERT_EQ(s.prepare(&st, std::string("SELECT ") + c.expression + " AS v, 1 AS n UNION ALL SELECT NULL, 2 ORDER BY n"),
              0)
        << s.ca.sqlerrmc;
    EXPECT_EQ(st.out->types[0], c.type);
    // The element holds a pointer and a length instead of the text, so its size is the same for an
    // empty string and for 200000 bytes.
    EXPECT_EQ(st.out->lengths[0], static_cast<int32_t>(sizeof(esql92_long)));
    EXPECT_EQ(st.out->precisions[0], ESQL92_LONG_PRECISION);
    ASSERT_EQ(st.open(), 0) << s.ca.sqlerrmc;
    ASSERT_EQ(st.fetch(3), TPE_NO_MORE_ROWS) << s.ca.sqlerrmc;
    ASSERT_EQ(s.ca.rows_fetched, 2);
    EXPECT_EQ(st.out_buffers.indicators[0][0], 0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both long strings. The text is
    // taken by its stored length, so zero bytes within binary data are compared too.
    EXPECT_TRUE(st.out_buffers.text(0, 0, st.out.get()) == c.expected);
    EXPECT_EQ(st.out_buffers.indicators[0][1], -1);
    st.close();
  }
  s.commit();
}

// Rows of integers, floats and text with NULLs among them, in a block in
// binary form and in one in text form (an interval column makes it text).
TEST_F(Esql92Types, BlocksOfCommonTypesKeepEveryValueAndNull) {
  Session s;
  // The joined subquery has a single row, so the block still has three rows, and its interval
  // column comes last, which leaves entries 0 to 3 in place for both passes.
  for (const char* joined : {"", ", (SELECT interval '1 day') AS j(span)"}) {
    SCOPED_TRACE(*joined ? "text block" : "binary block");
    Stmt st;
    ASSERT_EQ(s.prepare(&st, std::string("SELECT * FROM (VALUES (-2147483648, -1.5::float8, 2.5::float4, 'a'::text), "
                                         "(NULL, NULL, NULL, NULL), (7, 1e300::float8, -0.25::float4, ''::text)) "
                                         "AS t(i, d, r, x)") + joined),
              0)
        << s.ca.sqlerrmc;
    ASSERT_EQ(st.open(), 0) << s.ca.sqlerrmc;
    ASSERT_EQ(st.fetch(4), TPE_NO_MORE_ROWS) << s.ca.sqlerrmc;
    ASSERT_EQ(s.ca.rows_fetched, 3);
    const DVZ_SQLDA* out = st.out.get();
    // The all-NULL row sits between two full ones, so a NULL that shifted the values after it or
    // left its indicator behind would show in row 2.
    for (int e = 0; e < 4; ++e) EXPECT_EQ(st.out_buffers.indicators[e][1], -1) << e;
    EXPECT_EQ(st.out_buffers.as<int32_t>(0, 0, out), INT32_MIN);
    EXPECT_EQ(st.out_buffers.as<int32_t>(0, 2, out), 7);
    EXPECT_EQ(st.out_buffers.as<double>(1, 0, out), -1.5);
    // This value has to come back as the very same double in the text block as well, so the digits
    // sent must be enough to restore it exactly.
    EXPECT_EQ(st.out_buffers.as<double>(1, 2, out), 1e300);
    EXPECT_EQ(st.out_buffers.as<float>(2, 0, out), 2.5f);
    EXPECT_EQ(st.out_buffers.as<float>(2, 2, out), -0.25f);
    EXPECT_EQ(st.out_buffers.text(3, 0, out), "a");
    // An empty string is a value, not a NULL: its indicator is 0, as the loop below checks.
    EXPECT_EQ(st.out_buffers.text(3, 2, out), "");
    for (int e = 0; e < 4; ++e) EXPECT_EQ(st.out_buffers.indicators[e][2], 0) << e;
    st.close();
  }
  s.commit();
}

// Numerics declared without a precision, or with more digits than the packed
// form holds, arrive as their whole text in a long element.
TEST_F(Esql92Types, NumericsBeyondThePackedFormArriveAsText) {
  struct Case {
    const char* expression;
    int32_t precision;
    int16_t scale;
    const char* expected;
  };
  // Without a declared precision the description says 28 and 6, which does not limit the value:
  // the second case has 32 digits before the point and 27 after it, and all must arrive. The third
  // declares 60 digits, and its two decimals show as "1.50".
  const Case cases[] = {
      {"-0.000123::numeric", 28, 6, "-0.000123"},
      {"12345678901234567890123456789012.000000000000000000000000001::numeric", 28, 6,
       "12345678901234567890123456789012.000000000000000000000000001"},
      {"1.5::numeric(60,2)", 60, 2, "1.50"},
  };
  Session s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    Stmt st;
    ASSERT_EQ(s.prepare(&st, std::string("SELECT ") + c.expression + " AS v"), 0) << s.ca.sqlerrmc;
    EXPECT_EQ(st.out->types[0], ESQL92_DECIMAL);
    EXPECT_EQ(st.out->lengths[0], static_cast<int32_t>(sizeof(esql92_long)));
    EXPECT_EQ(st.out->precisions[0], c.precision);
    EXPECT_EQ(st.out->scales[0], c.scale);
    ASSERT_EQ(st.open(), 0) << s.ca.sqlerrmc;
    ASSERT_EQ(st.fetch(2), TPE_NO_MORE_ROWS) << s.ca.sqlerrmc;
    EXPECT_EQ(st.out_buffers.text(0, 0, st.out.get()), c.expected);
    st.close();
  }
  s.commit();
}

// A value longer than its element arrives cut, with its full length as the
// indicator; text is cut on a character boundary.
TEST_F(Esql92Types, ValuesLongerThanTheirElementAreCut) {
  struct Case {
    const char* select;
    int32_t type;
    int32_t element;
    Bytes expected;
    int32_t indicator;
  };
  // Four bytes hold "abc" and the terminator, so "abcdef" is cut and reports 6. In the second case
  // two content bytes would fit, but the second is only half of the accented letter, so just "a"
  // is stored, with the length 4 counted in bytes. Seven bytes of binary hold the count and three
  // of five bytes. The last value fits exactly and reports 0.
  const Case cases[] = {
      {"SELECT 'abcdef'::text", ESQL92_VARCHAR, 4, text_bytes("abc"), 6},
      {"SELECT 'a\xC3\xA9z'::text", ESQL92_VARCHAR, 3, text_bytes("a"), 4},
      {"SELECT '\\x0102030405'::bytea", ESQL92_VARBINARY, 7, binary_bytes({1, 2, 3}), 5},
      {"SELECT 'abc'::text", ESQL92_VARCHAR, 4, text_bytes("abc"), 0},
  };
  Session s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    Stmt st;
    ASSERT_EQ(s.prepare(&st, c.select), 0) << s.ca.sqlerrmc;
    // The described type here is a long value; the bounded form and its small size have to be in
    // the area before the fetch allocates its buffers from it.
    st.out->types[0] = c.type;
    st.out->lengths[0] = c.element;
    ASSERT_EQ(st.open(), 0) << s.ca.sqlerrmc;
    // Cutting a value is not a failure, so the status stays non-negative and the indicator alone
    // tells that something is missing.
    ASSERT_GE(st.fetch(1), 0) << s.ca.sqlerrmc;
    EXPECT_EQ(st.out_buffers.indicators[0][0], c.indicator);
    EXPECT_EQ(Bytes(st.out_buffers.data[0].begin(), st.out_buffers.data[0].begin() + c.expected.size()),
              c.expected);
    st.close();
  }
  s.commit();
}

// The caller may ask for another form than the described one.
TEST_F(Esql92Types, ValuesConvertToTheFormTheCallerAsks) {
  struct Case {
    const char* select;
    int32_t type;
    int32_t element;
    Bytes expected;
  };
  // The smallest int8 has 20 characters and needs the 21st byte for the terminator. A date becomes
  // a timestamp at midnight. The timetz value keeps its clock time and loses only its offset:
  // 10:20:30.75+02 stays 10:20:30 with 750000 microseconds.
  const Case cases[] = {
      {"SELECT 42::int8", ESQL92_BIGINT, 8, bytes_of<int64_t>(42)},
      {"SELECT 42::int4", ESQL92_VARCHAR, 10, text_bytes("42")},
      {"SELECT (-9223372036854775807 - 1)::int8", ESQL92_VARCHAR, 21, text_bytes("-9223372036854775808")},
      {"SELECT 12.5::numeric", ESQL92_DOUBLE, 8, bytes_of<double>(12.5)},
      {"SELECT true", ESQL92_TINYINT, 1, bytes_of<int8_t>(1)},
      {"SELECT '2024-01-05'::date", ESQL92_TIMESTAMP, 12, bytes_of(esql92_timestamp{2024, 1, 5, 0, 0, 0, 0, 0})},
      // Time zones have no place in the forms.
      {"SELECT '2024-02-29 23:59:58.123987+00'::timestamptz AT TIME ZONE 'UTC'", ESQL92_TIMESTAMP, 12,
       bytes_of(esql92_timestamp{2024, 2, 29, 23, 59, 58, 0, 123987})},
      {"SELECT '10:20:30.75+02'::timetz", ESQL92_TIME, 6, bytes_of(esql92_make_time(10, 20, 30, 750000))},
  };
  Session s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    Stmt st;
    ASSERT_EQ(s.prepare(&st, c.select), 0) << s.ca.sqlerrmc;
    st.out->types[0] = c.type;
    st.out->lengths[0] = c.element;
    ASSERT_EQ(st.open(), 0) << s.ca.sqlerrmc;
    ASSERT_GE(st.fetch(1), 0) << s.ca.sqlerrmc;
    EXPECT_EQ(Bytes(st.out_buffers.data[0].begin(), st.out_buffers.data[0].begin() + c.expected.size()),
              c.expected);
    st.close();
  }
  // A value that does not fit the asked form is an error, not a wrong value.
  Stmt st;
  ASSERT_EQ(s.prepare(&st, "SELECT 70000"), 0);
  // A 16-bit element ends at 32767; keeping only the low bits of 70000 would silently give 4464.
  // The open still succeeds, and the error, 22003, comes from the fetch that converts the value.
  st.out->types[0] = ESQL92_SMALLINT;
  st.out->lengths[0] = 2;
  ASSERT_EQ(st.open(), 0);
  EXPECT_LT(st.fetch(1), 0);
  EXPECT_STREQ(s.ca.sqlstate, "22003");
  s.commit();
}

}  // namespace
