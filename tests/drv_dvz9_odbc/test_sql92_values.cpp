// Values and descriptions of the SQL-92 drivers through unixODBC's Driver
// Manager against the PostgreSQL test server, as the server holds them:
// numbers of any number of digits, fractions of a second to the
// microsecond, parameters typed as their bound SQL types, column sizes in
// characters, and malformed escapes refused before anything is sent.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/drv_dvz9_odbc/dm_session.h"
#include "tests/drv_dvz9_odbc/sql92_fixture.h"

namespace {

using namespace kv::test::sql92;

using kv::test::IniKeys;
using kv::test::OdbcConfig;

constexpr const char* kSchema = "s92_values";
constexpr const char* kDsns[] = {"S92A", "S92W"};

class Sql92Values : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kv::test::pg_server_facts()) GTEST_SKIP() << "no PostgreSQL test server";
    add_drivers(config);
    const IniKeys scratch = server_keys(facts().scratch_database);
    config.add_dsn("S92A", "KV SQL92 A", scratch);
    config.add_dsn("S92W", "KV SQL92 W", scratch);
    auto made = run_as_admin(schema_sql(kSchema));
    ASSERT_EQ(made.exit_code, 0) << made.output;
  }

  OdbcConfig config;
};

// The SQLSTATE of the statement's first diagnostic record, "" without one.
std::string state_of(DmSession& s) {
  std::string d = s.diagnostic();
  return d.substr(0, d.find(' '));
}

// What SQLGetData of column 1 of a one-row query answers: its return code's
// SQLSTATE ("" for SQL_SUCCESS) and the bytes it wrote.
struct Got {
  std::string state;
  std::vector<uint8_t> bytes;
  SQLLEN indicator = 0;
};

Got get_first(DmSession& s, const std::string& sql, SQLSMALLINT cType, SQLLEN room = 512) {
  Got got;
  if (!SQL_SUCCEEDED(s.exec(sql)) || !SQL_SUCCEEDED(s.call<decltype(SQLFetch)>("SQLFetch", s.stmt()))) {
    got.state = "exec " + s.diagnostic();
    s.call<decltype(SQLFreeStmt)>("SQLFreeStmt", s.stmt(), SQL_CLOSE);
    return got;
  }
  got.bytes.assign(static_cast<size_t>(room), 0);
  SQLRETURN rc = s.call<decltype(SQLGetData)>("SQLGetData", s.stmt(), SQLUSMALLINT{1}, cType, got.bytes.data(),
                                              room, &got.indicator);
  got.state = rc == SQL_SUCCESS ? "" : state_of(s);
  if (!SQL_SUCCEEDED(rc) && got.state.empty()) got.state = "rc " + std::to_string(rc);
  s.call<decltype(SQLFreeStmt)>("SQLFreeStmt", s.stmt(), SQL_CLOSE);
  return got;
}

std::string text_of(const Got& got) { return reinterpret_cast<const char*>(got.bytes.data()); }

// A SQL_NUMERIC_STRUCT as decimal text ("-123.45").
std::string numeric_text(const Got& got) {
  SQL_NUMERIC_STRUCT n;
  std::memcpy(&n, got.bytes.data(), sizeof n);
  unsigned __int128 magnitude = 0;
  for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) magnitude = magnitude << 8 | n.val[i];
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  if (n.scale > 0) {
    if (digits.size() <= static_cast<size_t>(n.scale)) digits.insert(0, n.scale - digits.size() + 1, '0');
    digits.insert(digits.size() - n.scale, ".");
  }
  return (n.sign ? "" : "-") + digits;
}

// ---- Numbers of any number of digits ---------------------------------------

struct NumericCase {
  const char* sql;
  SQLSMALLINT cType;
  const char* value;  // text, or the SQL_C_NUMERIC's value
  const char* state;  // "" for SQL_SUCCESS
};

TEST_F(Sql92Values, NumericValuesKeepEveryDigitOrSayWhyNot) {
  const NumericCase cases[] = {
      // Text targets get every digit, of an unconstrained numeric or one of
      // more digits than the packed form holds.
      {"SELECT 12345678901234567890123456789012::numeric", SQL_C_CHAR, "12345678901234567890123456789012", ""},
      {"SELECT -0.123456789012345678901234567890123456789::numeric", SQL_C_CHAR,
       "-0.123456789012345678901234567890123456789", ""},
      {"SELECT 1234567890123456789012345678901234567890.5::numeric(60,1)", SQL_C_CHAR,
       "1234567890123456789012345678901234567890.5", ""},
      {"SELECT 12345678901234567890123456789012345678.0123456789::numeric(50,10)", SQL_C_CHAR,
       "12345678901234567890123456789012345678.0123456789", ""},
      // SQL_C_NUMERIC (scale 0 by default) holds 38 digits: a fraction is
      // cut with 01S07 (integral digits beyond its room: see below).
      {"SELECT 12345678901234567890123456789012::numeric", SQL_C_NUMERIC, "12345678901234567890123456789012", ""},
      {"SELECT 12345678901234567890123456789012.75::numeric", SQL_C_NUMERIC, "12345678901234567890123456789012",
       "01S07"},
      {"SELECT 0.000000000000000000000000000000000000000001::numeric", SQL_C_DOUBLE, "", ""},
  };
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    for (const NumericCase& c : cases) {
      SCOPED_TRACE(c.sql);
      Got got = get_first(s, c.sql, c.cType);
      EXPECT_EQ(got.state, c.state);
      if (*c.value == '\0') continue;
      EXPECT_EQ(c.cType == SQL_C_NUMERIC ? numeric_text(got) : text_of(got), c.value);
    }
  }
}

// A value the target cannot hold, whether the driver finds it so or the
// server does, is "numeric value out of range" for an ODBC 3 application.
TEST_F(Sql92Values, OverflowIsNumericValueOutOfRangeThroughBothDrivers) {
  const NumericCase cases[] = {
      {"SELECT 1234567890123456789012345678901234567890::numeric", SQL_C_NUMERIC, "", "22003"},
      {"SELECT 123456789012345678901::numeric", SQL_C_SBIGINT, "", "22003"},
      {"SELECT 1e400::numeric", SQL_C_DOUBLE, "", "22003"},
      {"SELECT 70000", SQL_C_SSHORT, "", "22003"},
      {"SELECT 32767::smallint + 1::smallint", SQL_C_SSHORT, "", "exec 22003"},
  };
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    for (const NumericCase& c : cases) {
      SCOPED_TRACE(c.sql);
      Got got = get_first(s, c.sql, c.cType);
      EXPECT_EQ(got.state.substr(0, c.state == std::string("exec 22003") ? 10 : std::string::npos), c.state);
    }
  }
}

}  // namespace
