// Values and descriptions of the SQL-92 drivers through unixODBC's Driver
// Manager (and pyodbc) against the PostgreSQL test server, as the server
// holds them: numbers of any number of digits, fractions of a second to the
// microsecond, values whatever the session's output settings, parameters
// typed as their bound SQL types, parameter arrays at execution, column
// sizes in characters, uuid as a GUID, the type list, column privileges,
// the default isolation, malformed escapes refused before anything is sent,
// and overflow as "numeric value out of range".
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/drv_dvz9_odbc/dm_session.h"
#include "tests/drv_dvz9_odbc/sql92_fixture.h"
#include "tests/support/run_command.h"

namespace KV_TEST_FILE_ID {

using namespace kv::test::sql92;

using kv::test::IniKeys;
using kv::test::OdbcConfig;

constexpr const char* kSchema = "s92_values";
constexpr const char* kDsns[] = {"S92A", "S92W"};
// Data sources with a DefaultTxnIso.
const std::pair<const char*, const char*> kIsolationDsns[] = {
    {"S92RR", "Repeatable Read"}, {"S92SER", "Serializable"}, {"S92RU", "Read Uncommitted"}, {"S92EMPTY", ""}};

class Sql92Values : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kv::test::pg_server_facts()) << "no PostgreSQL test server";
    add_drivers(config);
    const IniKeys scratch = server_keys(facts().scratch_database);
    config.add_dsn("S92A", "KV SQL92 A", scratch);
    config.add_dsn("S92W", "KV SQL92 W", scratch);
    for (const auto& [dsn, level] : kIsolationDsns) {
      IniKeys keys = scratch;
      keys.push_back({"DefaultTxnIso", level});
      config.add_dsn(dsn, "KV SQL92 W", keys);
    }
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

// The magnitude of a SQL_NUMERIC_STRUCT, as hexadecimal bytes least
// significant first, with "-" before a negative one.
std::string numeric_bytes(const Got& got) {
  SQL_NUMERIC_STRUCT n;
  std::memcpy(&n, got.bytes.data(), sizeof n);
  std::string hex = n.sign ? "" : "-";
  for (SQLCHAR byte : n.val) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  return hex;
}

// ---- Numbers of any number of digits ---------------------------------------

struct NumericCase {
  const char* sql;
  SQLSMALLINT cType;
  const char* value;  // text, or the SQL_C_NUMERIC's magnitude bytes; "" not checked
  const char* state;  // "" for SQL_SUCCESS; "exec ..." when the execute fails
};

// Each case through both drivers: the answer of SQLGetData (or of the
// execute) and the value it wrote.
void check_numeric_cases(const std::vector<NumericCase>& cases) {
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    for (const NumericCase& c : cases) {
      SCOPED_TRACE(c.sql);
      Got got = get_first(s, c.sql, c.cType);
      const std::string state = c.state;
      EXPECT_EQ(state.starts_with("exec ") ? got.state.substr(0, state.size()) : got.state, state);
      if (*c.value == '\0') continue;
      EXPECT_EQ(c.cType == SQL_C_NUMERIC ? numeric_bytes(got) : text_of(got), c.value);
    }
  }
}

TEST_F(Sql92Values, NumericValuesKeepEveryDigitOrSayWhyNot) {
  check_numeric_cases({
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
      // cut with 01S07 (integral digits beyond its room: see below). The
      // magnitude is 12345678901234567890123456789012.
      {"SELECT 12345678901234567890123456789012::numeric", SQL_C_NUMERIC, "143aa09016dd4359643c0ad39b000000", ""},
      {"SELECT -12345678901234567890123456789012.75::numeric", SQL_C_NUMERIC, "-143aa09016dd4359643c0ad39b000000",
       "01S07"},
      {"SELECT 0.000000000000000000000000000000000000000001::numeric", SQL_C_DOUBLE, "", ""},
      // Integers without fraction digits keep their text, from a block in
      // binary form and from one in text form (an interval beside them).
      {"SELECT (-9223372036854775807 - 1)::int8", SQL_C_CHAR, "-9223372036854775808", ""},
      {"SELECT 9223372036854775807::int8, interval '1 day'", SQL_C_CHAR, "9223372036854775807", ""},
      {"SELECT 0::int8", SQL_C_CHAR, "0", ""},
      {"SELECT -12345::numeric(5,0)", SQL_C_CHAR, "-12345", ""},
      {"SELECT 12345678901234567890123456789012345678901234::numeric(44,0)", SQL_C_CHAR,
       "12345678901234567890123456789012345678901234", ""},
  });
}

// ---- Fractions of a second ---------------------------------------------------

struct Described {
  SQLSMALLINT type = 0, digits = 0;
  SQLULEN size = 0;
};

Described describe_first(DmSession& s, const std::string& sql) {
  Described d;
  EXPECT_TRUE(SQL_SUCCEEDED(s.prepare(sql))) << sql << ": " << s.diagnostic();
  SQLCHAR name[64];
  SQLSMALLINT nameLength = 0, nullable = 0;
  EXPECT_EQ(s.call<decltype(SQLDescribeCol)>("SQLDescribeCol", s.stmt(), SQLUSMALLINT{1}, name,
                                             SQLSMALLINT{sizeof name}, &nameLength, &d.type, &d.size, &d.digits,
                                             &nullable),
            SQL_SUCCESS)
      << s.diagnostic();
  s.call<decltype(SQLFreeStmt)>("SQLFreeStmt", s.stmt(), SQL_CLOSE);
  return d;
}

TEST_F(Sql92Values, TimestampsKeepTheirMicrosecondsBothWays) {
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    const std::string stamp = "SELECT '2024-01-02 03:04:05.123456'::timestamp";
    EXPECT_EQ(text_of(get_first(s, stamp, SQL_C_CHAR)), "2024-01-02 03:04:05.123456");
    Got got = get_first(s, stamp, SQL_C_TYPE_TIMESTAMP);
    SQL_TIMESTAMP_STRUCT ts;
    std::memcpy(&ts, got.bytes.data(), sizeof ts);
    EXPECT_EQ(ts.fraction, 123456000u);
    // An escape's fraction reaches the server whole.
    EXPECT_EQ(text_of(get_first(s, "SELECT CAST({ts '2024-01-02 03:04:05.654321'} AS timestamp)::text", SQL_C_CHAR)),
              "2024-01-02 03:04:05.654321");
    // A parameter's fraction too.
    SQL_TIMESTAMP_STRUCT sent{2024, 1, 2, 3, 4, 5, 987654000};
    SQLLEN length = sizeof sent;
    ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &sent, sizeof sent, &length),
              SQL_SUCCESS);
    EXPECT_EQ(text_of(get_first(s, "SELECT CAST(? AS timestamp)::text", SQL_C_CHAR)), "2024-01-02 03:04:05.987654");
    s.reset();
    // The precision: the declared fraction digits, six when none is declared.
    struct Size {
      const char* sql;
      SQLULEN size;
      SQLSMALLINT digits;
    };
    for (const Size& c : {Size{"SELECT now()::timestamp", 26, 6}, Size{"SELECT now()::timestamp(0)", 19, 0},
                          Size{"SELECT now()::timestamptz(3)", 23, 3}}) {
      SCOPED_TRACE(c.sql);
      Described d = describe_first(s, c.sql);
      EXPECT_EQ(d.type, SQL_TYPE_TIMESTAMP);
      EXPECT_EQ(d.size, c.size);
      EXPECT_EQ(d.digits, c.digits);
    }
  }
}

// A time keeps its fraction: as text, and as a timestamp (on today's date);
// the time structure has none, so it is cut there with 01S07.
TEST_F(Sql92Values, TimesKeepTheirFractions) {
  std::time_t now = std::time(nullptr);
  std::tm today{};
  localtime_r(&now, &today);
  auto stamp = [&](SQLUINTEGER fraction) {
    SQL_TIMESTAMP_STRUCT ts{static_cast<SQLSMALLINT>(today.tm_year + 1900), static_cast<SQLUSMALLINT>(today.tm_mon + 1),
                            static_cast<SQLUSMALLINT>(today.tm_mday), 10, 11, 12, fraction};
    return std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&ts), reinterpret_cast<uint8_t*>(&ts) + sizeof ts);
  };
  const SQL_TIME_STRUCT time{10, 11, 12};
  const std::vector<uint8_t> timeBytes(reinterpret_cast<const uint8_t*>(&time),
                                       reinterpret_cast<const uint8_t*>(&time) + sizeof time);
  struct TimeCase {
    const char* sql;
    SQLSMALLINT cType;
    std::vector<uint8_t> bytes;  // empty: text
    const char* text;
    const char* state;
  };
  const std::string fractional = "SELECT '10:11:12.123456'::time(6)";
  const std::string whole = "SELECT '10:11:12'::time";
  const TimeCase cases[] = {
      {fractional.c_str(), SQL_C_CHAR, {}, "10:11:12.123456", ""},
      {"SELECT '10:11:12.5'::time(3)", SQL_C_CHAR, {}, "10:11:12.500", ""},
      {whole.c_str(), SQL_C_CHAR, {}, "10:11:12", ""},
      {fractional.c_str(), SQL_C_TYPE_TIME, timeBytes, "", "01S07"},
      {whole.c_str(), SQL_C_TYPE_TIME, timeBytes, "", ""},
      {fractional.c_str(), SQL_C_TYPE_TIMESTAMP, stamp(123456000), "", ""},
      {whole.c_str(), SQL_C_TYPE_TIMESTAMP, stamp(0), "", ""},
  };
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    for (const TimeCase& c : cases) {
      SCOPED_TRACE(std::string(c.sql) + " as " + std::to_string(c.cType));
      Got got = get_first(s, c.sql, c.cType);
      EXPECT_EQ(got.state, c.state);
      if (c.bytes.empty())
        EXPECT_EQ(text_of(got), c.text);
      else
        EXPECT_EQ(std::vector<uint8_t>(got.bytes.begin(), got.bytes.begin() + c.bytes.size()), c.bytes);
    }
    // The size counts the point and the fraction digits.
    for (const auto& [sql, size, digits] : {std::tuple{"SELECT now()::time", 15, 6}, {"SELECT now()::time(0)", 8, 0},
                                            {"SELECT now()::time(3)", 12, 3}}) {
      SCOPED_TRACE(sql);
      Described d = describe_first(s, sql);
      EXPECT_EQ(d.type, SQL_TYPE_TIME);
      EXPECT_EQ(d.size, SQLULEN(size));
      EXPECT_EQ(d.digits, digits);
    }
  }
}

// ---- Server output settings ---------------------------------------------------

// Values read the same whatever output settings the server gives the
// session: a role whose defaults are escaped bytea, German dates and floats
// without extra digits, and a session that sets escaped bytea, SQL-style
// dates and floats without extra digits itself.
TEST_F(Sql92Values, ValuesDoNotDependOnTheSessionsOutputSettings) {
  const std::string role = "s92_settings";
  auto made = run_as_admin("DROP ROLE IF EXISTS " + role + "\n" + "CREATE ROLE " + role +
                           " LOGIN PASSWORD 's92-settings'\n" + "ALTER ROLE " + role +
                           " SET bytea_output = 'escape'\n" + "ALTER ROLE " + role + " SET DateStyle = 'German'\n" +
                           "ALTER ROLE " + role + " SET extra_float_digits = 0\n");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  ASSERT_FALSE(contains(made.output, "[ISQL]ERROR")) << made.output;
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    std::string script =
        "import pyodbc\n"
        "c = pyodbc.connect('DSN=" + std::string(dsn) + ";UID=" + role + ";PWD=s92-settings', autocommit=True)\n"
        "cur = c.cursor()\n"
        "q = \"SELECT '\\\\x005cff41'::bytea, 0.1::float8 + 0.2::float8, '2024-01-02'::date, 'x'::text\"\n"
        "print('role', tuple(cur.execute(q).fetchone()))\n"
        "cur.execute('SET bytea_output = escape')\n"
        "print('session', cur.execute(\"SELECT '\\\\x5c5c00'::bytea\").fetchval())\n"
        "cur.execute(\"SET DateStyle = 'SQL, DMY'\")\n"
        "cur.execute('SET extra_float_digits = 0')\n"
        "print('set', tuple(cur.execute(\"SELECT 0.1::float8 + 0.2::float8, '2024-01-02'::date, "
        "'2024-01-02 03:04:05.25'::timestamp, -12.50::numeric(6,2), true, 1.5::numeric\").fetchone()))\n";
    kv::test::SanitizerRuntimeForPrograms settings;
    auto result = kv::test::run_command({kv::test::kDebianPython, "-c", script});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_TRUE(contains(result.output,
                         "role (b'\\x00\\\\\\xffA', 0.30000000000000004, datetime.date(2024, 1, 2), 'x')"))
        << result.output;
    EXPECT_TRUE(contains(result.output, "session b'\\\\\\\\\\x00'")) << result.output;
    // Settings the session changes itself: the values arrive in binary.
    EXPECT_TRUE(contains(result.output,
                         "set (0.30000000000000004, datetime.date(2024, 1, 2), datetime.datetime(2024, 1, 2, 3, 4, 5, "
                         "250000), Decimal('-12.50'), True, Decimal('1.5'))"))
        << result.output;
  }
}

// ---- Typed parameters ---------------------------------------------------------

// A parameter goes to the server as the type its bound SQL type names: '555'
// compared with the integer 6 is a number comparison, with the text '6' a
// text one. One prepared statement follows its bindings.
TEST_F(Sql92Values, ParametersAreTypedAsTheirBoundSqlTypes) {
  struct Case {
    SQLSMALLINT cType, sqlType;
    const char* value;
    const char* type;     // pg_typeof of the parameter
    const char* greater;  // '555' > the parameter
  };
  const Case cases[] = {
      {SQL_C_CHAR, SQL_INTEGER, "6", "integer", "1"},
      {SQL_C_CHAR, SQL_VARCHAR, "6", "text", "0"},
      {SQL_C_CHAR, SQL_SMALLINT, "6", "smallint", "1"},
      {SQL_C_CHAR, SQL_BIGINT, "1000", "bigint", "0"},
      {SQL_C_CHAR, SQL_NUMERIC, "1000", "numeric", "0"},
      {SQL_C_CHAR, SQL_DOUBLE, "1e3", "double precision", "0"},
      {SQL_C_CHAR, SQL_WVARCHAR, "1000", "text", "1"},
      {SQL_C_CHAR, SQL_INTEGER, "6", "integer", "1"},
  };
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(s.prepare("SELECT CASE WHEN '555' > ? THEN '1' ELSE '0' END || pg_typeof(?)::text")))
        << s.diagnostic();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.value) + " as SQL type " + std::to_string(c.sqlType));
      char value[16];
      std::snprintf(value, sizeof value, "%s", c.value);
      SQLLEN length = SQL_NTS;
      for (SQLUSMALLINT n : {1, 2})
        ASSERT_EQ(s.bind(n, SQL_PARAM_INPUT, c.cType, c.sqlType, 10, 1, value, sizeof value, &length), SQL_SUCCESS);
      ASSERT_TRUE(SQL_SUCCEEDED(s.execute())) << s.diagnostic();
      ASSERT_TRUE(SQL_SUCCEEDED(s.call<decltype(SQLFetch)>("SQLFetch", s.stmt()))) << s.diagnostic();
      char answer[64] = "";
      SQLLEN indicator = 0;
      s.call<decltype(SQLGetData)>("SQLGetData", s.stmt(), SQLUSMALLINT{1}, SQLSMALLINT{SQL_C_CHAR}, answer,
                                   SQLLEN{sizeof answer}, &indicator);
      EXPECT_EQ(std::string(answer), std::string(c.greater) + c.type);
      s.call<decltype(SQLFreeStmt)>("SQLFreeStmt", s.stmt(), SQL_CLOSE);
    }
    s.reset();
    // A result whose server type follows the parameter's keeps its value.
    SQLINTEGER six = 6;
    ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &six, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(s.texts("SELECT ?, 7::int4"), std::vector<std::string>{"6"});
    s.reset();
    // A type the server cannot compare with refuses the statement at its
    // execute; the statement then runs with the next bindings.
    SQLINTEGER number = 6;
    ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_TYPE_DATE, 10, 0, &number, 0, nullptr), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(s.prepare("SELECT 1 WHERE now() > ?"))) << s.diagnostic();
    EXPECT_EQ(s.execute(), SQL_ERROR);
    s.reset();
    SQL_TIMESTAMP_STRUCT stamp{2001, 2, 3, 4, 5, 6, 0};
    ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, &stamp, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(s.execute())) << s.diagnostic();
    s.reset();
  }
}

// ---- Parameter arrays with data at execution ---------------------------------

// Two parameter sets whose values come at execution (or the first one
// only, the second given at bind time): each row stores exactly its bytes,
// and both sets count as processed.
TEST_F(Sql92Values, ParameterArraysTakeTheirValuesAtExecution) {
  struct Case {
    SQLSMALLINT cType, sqlType;
    const char* column;
    bool secondGiven;
  };
  const Case cases[] = {
      {SQL_C_BINARY, SQL_VARBINARY, "bytea", false},     {SQL_C_CHAR, SQL_VARCHAR, "text", false},
      {SQL_C_BINARY, SQL_LONGVARBINARY, "bytea", false}, {SQL_C_BINARY, SQL_VARBINARY, "bytea", true},
      {SQL_C_CHAR, SQL_VARCHAR, "text", true},
  };
  for (const Case& c : cases) {
    for (const char* dsn : kDsns) {
      SCOPED_TRACE(std::string(dsn) + " " + std::to_string(c.sqlType) + (c.secondGiven ? " mixed" : ""));
      DmSession s(dsn);
      ASSERT_TRUE(s.connected()) << s.diagnostic();
      const std::string table = std::string(kSchema) + ".dae_array_" + dsn;
      ASSERT_TRUE(SQL_SUCCEEDED(s.exec("DROP TABLE IF EXISTS " + table))) << s.diagnostic();
      ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE " + table + " (id integer, v " + c.column + ")")))
          << s.diagnostic();
      constexpr SQLULEN kSets = 2;
      SQLINTEGER ids[kSets] = {1, 2};
      const std::string values[kSets] = {"foo", "barbaz"};
      char buffers[kSets][8] = {"a", "b"};
      SQLLEN lengths[kSets] = {SQL_LEN_DATA_AT_EXEC(0), SQL_LEN_DATA_AT_EXEC(0)};
      if (c.secondGiven) {
        std::memcpy(buffers[1], values[1].data(), values[1].size());
        lengths[1] = static_cast<SQLLEN>(values[1].size());
      }
      SQLULEN processed = 0;
      SQLUSMALLINT status[kSets] = {};
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets)), SQL_SUCCESS);
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed), SQL_SUCCESS);
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAM_STATUS_PTR, status), SQL_SUCCESS);
      ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, nullptr), SQL_SUCCESS);
      ASSERT_EQ(s.bind(2, SQL_PARAM_INPUT, c.cType, c.sqlType, 100, 0, buffers, sizeof buffers[0], lengths),
                SQL_SUCCESS);
      ASSERT_EQ(s.prepare("INSERT INTO " + table + " VALUES (?, ?)"), SQL_SUCCESS) << s.diagnostic();
      ASSERT_EQ(s.execute(), SQL_NEED_DATA) << s.diagnostic();
      for (const std::string& v : values) {
        if (&v != values && c.secondGiven) break;
        SQLPOINTER token = nullptr;
        ASSERT_EQ(s.call<decltype(SQLParamData)>("SQLParamData", s.stmt(), &token), SQL_NEED_DATA) << s.diagnostic();
        ASSERT_EQ(s.call<decltype(SQLPutData)>("SQLPutData", s.stmt(), const_cast<char*>(v.data()),
                                              static_cast<SQLLEN>(v.size())),
                  SQL_SUCCESS)
            << s.diagnostic();
      }
      SQLPOINTER token = nullptr;
      EXPECT_TRUE(SQL_SUCCEEDED(s.call<decltype(SQLParamData)>("SQLParamData", s.stmt(), &token))) << s.diagnostic();
      EXPECT_EQ(processed, kSets);
      for (SQLUSMALLINT st : status) EXPECT_EQ(st, SQL_PARAM_SUCCESS);
      s.reset();
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1})), SQL_SUCCESS);
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr), SQL_SUCCESS);
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAM_STATUS_PTR, nullptr), SQL_SUCCESS);
      EXPECT_EQ(s.texts("SELECT string_agg(id || ':' || octet_length(v), ' ' ORDER BY id) FROM " + table),
                std::vector<std::string>{"1:3 2:6"});
    }
  }
}

// ---- Descriptions -------------------------------------------------------------

// A result column is described with the size SQLColumns gives its table
// column: characters for text, also for types the drivers read as text.
// Column sizes count characters; octet lengths count the bytes the value
// can need: four UTF-8 bytes a character on kvsql92a, two UTF-16 units of
// two bytes on kvsql92w. Describe and SQLColumns agree on both.
TEST_F(Sql92Values, DescribeAndSqlColumnsAgreeOnColumnSizes) {
  struct Column {
    const char* name;
    const char* type;
    SQLULEN size;
    SQLLEN octets[2];  // kvsql92a, kvsql92w; 0: not character data
  };
  const Column columns[] = {
      {"v", "varchar(20)", 20, {80, 80}},    {"c", "char(5)", 5, {20, 20}},
      {"j", "json", 8000, {32000, 32000}},   {"i", "interval", 8000, {32000, 32000}},
      {"n", "numeric(10,2)", 10, {0, 0}},    {"ts", "timestamp(3)", 23, {0, 0}},
      {"t6", "timestamp", 26, {0, 0}},       {"u", "uuid", 36, {0, 0}},
      {"tm", "time", 15, {0, 0}},            {"tm0", "time(0)", 8, {0, 0}},
  };
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    const size_t kind = dsn == kDsns[0] ? 0 : 1;
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    const std::string name = std::string("sizes_") + dsn;
    std::string create = "CREATE TABLE " + std::string(kSchema) + "." + name + " (";
    for (const Column& c : columns)
      create += std::string(c.name) + " " + c.type + (&c == std::end(columns) - 1 ? ")" : ", ");
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("DROP TABLE IF EXISTS " + std::string(kSchema) + "." + name))) << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec(create))) << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(s.call<decltype(SQLColumns)>("SQLColumns", s.stmt(), nullptr, SQLSMALLINT{0},
                                                           sql_text(kSchema), SQLSMALLINT{SQL_NTS}, sql_text(name),
                                                           SQLSMALLINT{SQL_NTS}, nullptr, SQLSMALLINT{0})))
        << s.diagnostic();
    std::vector<SQLULEN> listed;
    std::vector<SQLLEN> listedOctets;
    while (SQL_SUCCEEDED(s.call<decltype(SQLFetch)>("SQLFetch", s.stmt()))) {
      SQLINTEGER size = 0, octets = 0;
      SQLLEN indicator = 0;
      s.call<decltype(SQLGetData)>("SQLGetData", s.stmt(), SQLUSMALLINT{7}, SQLSMALLINT{SQL_C_SLONG}, &size,
                                   SQLLEN{0}, &indicator);
      listed.push_back(static_cast<SQLULEN>(size));
      s.call<decltype(SQLGetData)>("SQLGetData", s.stmt(), SQLUSMALLINT{16}, SQLSMALLINT{SQL_C_SLONG}, &octets,
                                   SQLLEN{0}, &indicator);
      listedOctets.push_back(indicator == SQL_NULL_DATA ? 0 : octets);
    }
    s.call<decltype(SQLFreeStmt)>("SQLFreeStmt", s.stmt(), SQL_CLOSE);
    ASSERT_EQ(listed.size(), std::size(columns));
    for (size_t i = 0; i < std::size(columns); ++i) {
      SCOPED_TRACE(columns[i].type);
      EXPECT_EQ(listed[i], columns[i].size);
      Described d = describe_first(s, std::string("SELECT ") + columns[i].name + " FROM " + kSchema + "." + name);
      EXPECT_EQ(d.size, columns[i].size);
      const SQLLEN octets = columns[i].octets[kind];
      EXPECT_EQ(listedOctets[i], octets);
      if (octets == 0) continue;
      ASSERT_TRUE(SQL_SUCCEEDED(
          s.prepare(std::string("SELECT ") + columns[i].name + " FROM " + kSchema + "." + name)));
      SQLLEN described = 0;
      EXPECT_EQ(s.call<decltype(SQLColAttribute)>("SQLColAttribute", s.stmt(), SQLUSMALLINT{1},
                                                  SQLUSMALLINT{SQL_DESC_OCTET_LENGTH}, nullptr, SQLSMALLINT{0},
                                                  nullptr, &described),
                SQL_SUCCESS);
      EXPECT_EQ(described, octets);
      s.call<decltype(SQLFreeStmt)>("SQLFreeStmt", s.stmt(), SQL_CLOSE);
    }
  }
}

// A uuid is a GUID: described so, read into SQL_C_GUID and into text.
TEST_F(Sql92Values, UuidIsAGuid) {
  const std::string uuid = "SELECT 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid";
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    Described d = describe_first(s, uuid);
    EXPECT_EQ(d.type, SQL_GUID);
    EXPECT_EQ(d.size, 36u);
    Got got = get_first(s, uuid, SQL_C_GUID);
    EXPECT_EQ(got.state, "");
    SQLGUID guid;
    std::memcpy(&guid, got.bytes.data(), sizeof guid);
    EXPECT_EQ(guid.Data1, 0xa0eebc99u);
    EXPECT_EQ(guid.Data2, 0x9c0b);
    EXPECT_EQ(guid.Data3, 0x4ef8);
    EXPECT_EQ(guid.Data4[0], 0xbb);
    EXPECT_EQ(guid.Data4[7], 0x11);
    EXPECT_EQ(text_of(get_first(s, uuid, SQL_C_CHAR)), "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11");
  }
}

// Every type SQLGetTypeInfo offers makes, under its TYPE_NAME (with its
// CREATE_PARAMS filled in), a column that a query describes as its
// DATA_TYPE.
TEST_F(Sql92Values, EveryOfferedTypeNameMakesAColumnOfItsType) {
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    struct Offered {
      std::string name, params;
      SQLSMALLINT type;
    };
    std::vector<Offered> offered;
    ASSERT_EQ(s.call<decltype(SQLGetTypeInfo)>("SQLGetTypeInfo", s.stmt(), SQLSMALLINT{SQL_ALL_TYPES}), SQL_SUCCESS)
        << s.diagnostic();
    while (SQL_SUCCEEDED(s.call<decltype(SQLFetch)>("SQLFetch", s.stmt()))) {
      char name[128] = "", params[128] = "";
      SQLSMALLINT type = 0;
      SQLLEN indicator = 0;
      s.call<decltype(SQLGetData)>("SQLGetData", s.stmt(), SQLUSMALLINT{1}, SQLSMALLINT{SQL_C_CHAR}, name,
                                   SQLLEN{sizeof name}, &indicator);
      s.call<decltype(SQLGetData)>("SQLGetData", s.stmt(), SQLUSMALLINT{2}, SQLSMALLINT{SQL_C_SSHORT}, &type,
                                   SQLLEN{0}, &indicator);
      s.call<decltype(SQLGetData)>("SQLGetData", s.stmt(), SQLUSMALLINT{6}, SQLSMALLINT{SQL_C_CHAR}, params,
                                   SQLLEN{sizeof params}, &indicator);
      offered.push_back({name, indicator == SQL_NULL_DATA ? "" : params, type});
    }
    s.call<decltype(SQLFreeStmt)>("SQLFreeStmt", s.stmt(), SQL_CLOSE);
    ASSERT_FALSE(offered.empty());
    const std::string table = std::string(kSchema) + ".offered_" + dsn;
    for (const Offered& o : offered) {
      SCOPED_TRACE(o.name + " as " + std::to_string(o.type));
      // "maxlength" and "precision,scale" take 10 and 10,2.
      std::string column = o.name;
      if (!o.params.empty()) column += o.params.find(',') == std::string::npos ? "(10)" : "(10,2)";
      ASSERT_TRUE(SQL_SUCCEEDED(s.exec("DROP TABLE IF EXISTS " + table))) << s.diagnostic();
      ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE " + table + " (c " + column + ")"))) << s.diagnostic();
      EXPECT_EQ(describe_first(s, "SELECT c FROM " + table).type, o.type);
    }
  }
}

// SQLColumnPrivileges lists every privilege the catalogue grants on a
// column, INSERT too: the owner's on both columns, PUBLIC's column grants.
TEST_F(Sql92Values, ColumnPrivilegesListEveryGrantedPrivilege) {
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    const std::string name = std::string("privileges_") + dsn, table = std::string(kSchema) + "." + name;
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("DROP TABLE IF EXISTS " + table))) << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE " + table + " (a integer, b integer)"))) << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("GRANT INSERT (a), SELECT (b) ON " + table + " TO PUBLIC"))) << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(s.call<decltype(SQLColumnPrivileges)>(
        "SQLColumnPrivileges", s.stmt(), nullptr, SQLSMALLINT{0}, sql_text(kSchema), SQLSMALLINT{SQL_NTS},
        sql_text(name), SQLSMALLINT{SQL_NTS}, nullptr, SQLSMALLINT{0})))
        << s.diagnostic();
    std::set<std::string> listed;
    while (SQL_SUCCEEDED(s.call<decltype(SQLFetch)>("SQLFetch", s.stmt()))) {
      std::string row;
      for (SQLUSMALLINT column : {4, 6, 7}) {
        char text[128] = "";
        SQLLEN indicator = 0;
        s.call<decltype(SQLGetData)>("SQLGetData", s.stmt(), column, SQLSMALLINT{SQL_C_CHAR}, text,
                                     SQLLEN{sizeof text}, &indicator);
        row += (row.empty() ? "" : " ") + std::string(text);
      }
      listed.insert(row);
    }
    s.call<decltype(SQLFreeStmt)>("SQLFreeStmt", s.stmt(), SQL_CLOSE);
    const std::string owner = facts().user;
    const std::set<std::string> expected = {
        "a PUBLIC INSERT", "b PUBLIC SELECT",
        "a " + owner + " INSERT", "a " + owner + " SELECT", "a " + owner + " UPDATE", "a " + owner + " REFERENCES",
        "b " + owner + " INSERT", "b " + owner + " SELECT", "b " + owner + " UPDATE", "b " + owner + " REFERENCES"};
    EXPECT_EQ(listed, expected);
  }
}

// ---- Isolation ---------------------------------------------------------------------

// The configured default level is the one the session runs, and the one
// SQL_DEFAULT_TXN_ISOLATION names; without one, the server's.
TEST_F(Sql92Values, TheDefaultIsolationIsTheOneTheSessionRuns) {
  struct Case {
    const char* dsn;
    SQLUINTEGER level;
    const char* server;  // the server's name of the level the transaction runs at
  };
  const Case cases[] = {
      {"S92RR", SQL_TXN_REPEATABLE_READ, "repeatable read"},
      {"S92SER", SQL_TXN_SERIALIZABLE, "serializable"},
      {"S92RU", SQL_TXN_READ_UNCOMMITTED, "read uncommitted"},
      {"S92EMPTY", SQL_TXN_READ_COMMITTED, "read committed"},
      {"S92A", SQL_TXN_READ_COMMITTED, "read committed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    DmSession s(c.dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    SQLUINTEGER info = 0;
    SQLSMALLINT length = 0;
    ASSERT_EQ(s.call<decltype(SQLGetInfo)>("SQLGetInfo", s.dbc(), SQLUSMALLINT{SQL_DEFAULT_TXN_ISOLATION}, &info,
                                           SQLSMALLINT{sizeof info}, &length),
              SQL_SUCCESS);
    EXPECT_EQ(info, c.level);
    ASSERT_EQ(s.call<decltype(SQLSetConnectAttr)>("SQLSetConnectAttr", s.dbc(), SQLINTEGER{SQL_ATTR_AUTOCOMMIT},
                                                  reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQLINTEGER{0}),
              SQL_SUCCESS);
    EXPECT_EQ(s.texts("SELECT current_setting('transaction_isolation')"), std::vector<std::string>{c.server});
    s.call<decltype(SQLEndTran)>("SQLEndTran", SQLSMALLINT{SQL_HANDLE_DBC}, s.dbc(), SQLSMALLINT{SQL_ROLLBACK});
  }
}

// ---- Malformed escapes -------------------------------------------------------

// Escapes the server would store as text or read as another value are
// refused at prepare, and nothing reaches the table.
TEST_F(Sql92Values, MalformedEscapesAreRefusedAndNothingIsStored) {
  struct Case {
    const char* escape;
    std::vector<std::string> states;  // the states it may be refused with
  };
  const Case cases[] = {
      {"{d 'x'}", {"22007"}},
      {"{d ''}", {"22007"}},
      {"{t '1:2'}", {"22007"}},
      // A field out of range is 22008, which an ODBC 3 application may see
      // mapped as 22007.
      {"{ts '2024-13-45 99:99:99'}", {"22008", "22007"}},
      {"{d '2023-02-29'}", {"22008", "22007"}},
      {"{fn convert('x', SQL_BOGUS)}", {"42000"}},
  };
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    const std::string table = std::string(kSchema) + ".escapes_" + dsn;
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("DROP TABLE IF EXISTS " + table))) << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE " + table + " (v text)"))) << s.diagnostic();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.escape);
      EXPECT_EQ(s.exec("INSERT INTO " + table + " VALUES (" + c.escape + ")"), SQL_ERROR);
      std::string state = state_of(s);
      EXPECT_NE(std::find(c.states.begin(), c.states.end(), state), c.states.end()) << s.diagnostic();
      s.reset();
    }
    EXPECT_EQ(s.texts("SELECT count(*) FROM " + table), std::vector<std::string>{"0"});
  }
}

// Every ODBC escape is translated (its answer is the server's answer to the
// standard form) or refused with 42000 naming it; none vanishes from the
// text, where it would change what the statement asks.
TEST_F(Sql92Values, EscapesAreTranslatedOrRefusedNeverDropped) {
  struct Case {
    const char* sql;
    const char* answer;  // the one value it returns; null when refused
  };
  const Case cases[] = {
      {"SELECT CASE WHEN 'a_b' LIKE 'a!_b' {escape '!'} THEN 'yes' ELSE 'no' END", "yes"},
      {"SELECT CASE WHEN 'axb' LIKE 'a!_b' {escape '!'} THEN 'yes' ELSE 'no' END", "no"},
      {"SELECT {guid '6F9619FF-8B86-D011-B42D-00C04FC964FF'}::text", "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
      {"SELECT CASE WHEN {INTERVAL '2' DAY} = interval '48 hours' THEN 'yes' ELSE 'no' END", "yes"},
      {"SELECT extract(epoch FROM {INTERVAL -'1:30' HOUR TO MINUTE})::int", "-5400"},
      {"SELECT extract(month FROM {INTERVAL '1-2' YEAR(4) TO MONTH})::int", "2"},
      {"SELECT {fn CONVERT('2001-02-03', SQL_TYPE_DATE)} + 1", "2001-02-04"},
      {"SELECT {fn CONVERT(12, SQL_WVARCHAR)} || 'x'", "12x"},
      {"SELECT 1 {limit 1}", nullptr},
      {"SELECT {fn } 1", nullptr},
      {"SELECT {d}", nullptr},
      {"SELECT 1 {xyz}", nullptr},
      {"SELECT 'a' LIKE 'a' {escape 'ab'}", nullptr},
      {"SELECT {guid 'not a guid'}", nullptr},
      {"SELECT {INTERVAL '1' FORTNIGHT}", nullptr},
  };
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.sql);
      if (c.answer) {
        EXPECT_EQ(s.texts(c.sql), std::vector<std::string>{c.answer});
        continue;
      }
      EXPECT_EQ(s.exec(c.sql), SQL_ERROR);
      const std::string diagnostic = s.diagnostic();
      EXPECT_EQ(state_of(s), "42000") << diagnostic;
      const std::string_view sql = c.sql;
      const std::string escape(sql.substr(sql.find('{'), sql.find('}') - sql.find('{') + 1));
      EXPECT_NE(diagnostic.find(escape), std::string::npos) << diagnostic;
      s.reset();
    }
  }
}

// ---- Intervals -------------------------------------------------------------------

// Interval columns, and character data holding an interval, read into the
// interval C types with SQLGetData and SQLBindCol; interval C parameters
// stored; the column described alike by SQLDescribeCol and SQLColAttribute
// as the character data the conversions read.
TEST_F(Sql92Values, IntervalsConvertToAndFromTheIntervalCTypes) {
  auto day_second = [](SQLSMALLINT cType, bool negative, SQLUINTEGER day, SQLUINTEGER hour, SQLUINTEGER minute,
                       SQLUINTEGER second, SQLUINTEGER fraction) {
    SQL_INTERVAL_STRUCT v{};
    v.interval_type = static_cast<SQLINTERVAL>(cType - 100);
    v.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    v.intval.day_second = {day, hour, minute, second, fraction};
    return v;
  };
  auto year_month = [](SQLSMALLINT cType, bool negative, SQLUINTEGER year, SQLUINTEGER month) {
    SQL_INTERVAL_STRUCT v{};
    v.interval_type = static_cast<SQLINTERVAL>(cType - 100);
    v.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    v.intval.year_month = {year, month};
    return v;
  };
  auto same = [](const SQL_INTERVAL_STRUCT& a, const SQL_INTERVAL_STRUCT& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
  };
  struct Read {
    const char* sql;
    SQLSMALLINT cType;
    const char* state;  // "" for SQL_SUCCESS
    SQL_INTERVAL_STRUCT value;
  };
  const Read reads[] = {
      {"SELECT interval '3 days 04:05:06.5'", SQL_C_INTERVAL_DAY_TO_SECOND, "",
       day_second(SQL_C_INTERVAL_DAY_TO_SECOND, false, 3, 4, 5, 6, 500000)},
      {"SELECT interval '-1 days +02:00:00'", SQL_C_INTERVAL_HOUR_TO_MINUTE, "",
       day_second(SQL_C_INTERVAL_HOUR_TO_MINUTE, true, 0, 22, 0, 0, 0)},
      {"SELECT interval '1 year 2 months'", SQL_C_INTERVAL_YEAR_TO_MONTH, "",
       year_month(SQL_C_INTERVAL_YEAR_TO_MONTH, false, 1, 2)},
      {"SELECT interval '1 year 2 months'", SQL_C_INTERVAL_YEAR, "01S07", year_month(SQL_C_INTERVAL_YEAR, false, 1, 0)},
      {"SELECT '1-2'::text", SQL_C_INTERVAL_YEAR_TO_MONTH, "", year_month(SQL_C_INTERVAL_YEAR_TO_MONTH, false, 1, 2)},
      {"SELECT 'INTERVAL ''2'' DAY'::varchar(30)", SQL_C_INTERVAL_HOUR, "",
       day_second(SQL_C_INTERVAL_HOUR, false, 0, 48, 0, 0, 0)},
      {"SELECT interval '100 days'", SQL_C_INTERVAL_DAY, "22015", {}},
      {"SELECT 'soon'::text", SQL_C_INTERVAL_DAY, "22018", {}},
      {"SELECT interval '1 year'", SQL_C_INTERVAL_DAY, "22018", {}},
  };
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    for (const Read& c : reads) {
      SCOPED_TRACE(c.sql);
      Got got = get_first(s, c.sql, c.cType, sizeof(SQL_INTERVAL_STRUCT));
      EXPECT_EQ(got.state, c.state);
      if (got.state.empty() || got.state == "01S07") {
        ASSERT_EQ(got.bytes.size(), sizeof(SQL_INTERVAL_STRUCT));
        SQL_INTERVAL_STRUCT v;
        std::memcpy(&v, got.bytes.data(), sizeof v);
        EXPECT_TRUE(same(v, c.value));
      }
    }
    // A bound column converts at every fetch (within the default leading
    // precision of two digits).
    const std::string table = std::string(kSchema) + ".intervals_" + dsn;
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("DROP TABLE IF EXISTS " + table))) << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE " + table + " (id integer, v interval)"))) << s.diagnostic();
    // Interval C parameters are stored as the value they hold.
    const SQL_INTERVAL_STRUCT params[] = {day_second(SQL_C_INTERVAL_DAY, false, 3, 0, 0, 0, 0),
                                          day_second(SQL_C_INTERVAL_DAY, true, 2, 0, 0, 0, 0)};
    for (SQLINTEGER id = 0; id < 2; ++id) {
      SQL_INTERVAL_STRUCT value = params[id];
      SQLLEN length = sizeof value;
      ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr), SQL_SUCCESS);
      ASSERT_EQ(s.bind(2, SQL_PARAM_INPUT, SQL_C_INTERVAL_DAY, SQL_INTERVAL_DAY, 2, 0, &value, sizeof value, &length),
                SQL_SUCCESS)
          << s.diagnostic();
      ASSERT_TRUE(SQL_SUCCEEDED(s.exec("INSERT INTO " + table + " VALUES (?, ?)"))) << s.diagnostic();
      s.reset();
    }
    // Character parameters for an interval type are read by its fields.
    struct CharParam {
      SQLSMALLINT sqlType;
      const char* text;
    };
    const CharParam chars[] = {{SQL_INTERVAL_DAY, "4"}, {SQL_INTERVAL_HOUR_TO_MINUTE, "-1:30"}};
    for (SQLINTEGER id = 2; id < 4; ++id) {
      const CharParam& c = chars[id - 2];
      ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr), SQL_SUCCESS);
      ASSERT_EQ(s.bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, c.sqlType, 20, 0, const_cast<char*>(c.text), 0, nullptr),
                SQL_SUCCESS)
          << s.diagnostic();
      ASSERT_TRUE(SQL_SUCCEEDED(s.exec("INSERT INTO " + table + " VALUES (?, ?)"))) << s.diagnostic();
      s.reset();
    }
    const char* notAnInterval = "soon";
    SQLLEN nts = SQL_NTS;
    ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTERVAL_DAY, 20, 0, const_cast<char*>(notAnInterval), 0, &nts),
              SQL_SUCCESS);
    EXPECT_EQ(s.exec("SELECT ?"), SQL_ERROR);
    EXPECT_EQ(state_of(s), "22018") << s.diagnostic();
    s.reset();
    EXPECT_EQ(s.texts("SELECT v::text FROM " + table + " ORDER BY id"),
              (std::vector<std::string>{"3 days", "-2 days", "4 days", "-01:30:00"}));
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("DELETE FROM " + table + " WHERE id >= 2"))) << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("SELECT v FROM " + table + " ORDER BY id"))) << s.diagnostic();
    SQLSMALLINT describedType = 0, nameLength = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLCHAR name[64];
    ASSERT_EQ(s.call<decltype(SQLDescribeCol)>("SQLDescribeCol", s.stmt(), SQLUSMALLINT{1}, name, SQLSMALLINT{sizeof name},
                                               &nameLength, &describedType, &size, &digits, &nullable),
              SQL_SUCCESS);
    SQLLEN concise = 0, length = 0;
    ASSERT_EQ(s.call<decltype(SQLColAttribute)>("SQLColAttribute", s.stmt(), SQLUSMALLINT{1},
                                                SQLUSMALLINT{SQL_DESC_CONCISE_TYPE}, nullptr, SQLSMALLINT{0}, nullptr,
                                                &concise),
              SQL_SUCCESS);
    ASSERT_EQ(s.call<decltype(SQLColAttribute)>("SQLColAttribute", s.stmt(), SQLUSMALLINT{1},
                                                SQLUSMALLINT{SQL_DESC_LENGTH}, nullptr, SQLSMALLINT{0}, nullptr, &length),
              SQL_SUCCESS);
    EXPECT_EQ(concise, describedType);
    EXPECT_EQ(static_cast<SQLULEN>(length), size);
    EXPECT_TRUE(describedType == SQL_VARCHAR || describedType == SQL_WVARCHAR) << describedType;
    SQL_INTERVAL_STRUCT bound{};
    SQLLEN indicator = 0;
    ASSERT_EQ(s.call<decltype(SQLBindCol)>("SQLBindCol", s.stmt(), SQLUSMALLINT{1}, SQLSMALLINT{SQL_C_INTERVAL_HOUR},
                                           &bound, SQLLEN{sizeof bound}, &indicator),
              SQL_SUCCESS);
    ASSERT_EQ(s.call<decltype(SQLFetch)>("SQLFetch", s.stmt()), SQL_SUCCESS) << s.diagnostic();
    EXPECT_TRUE(same(bound, day_second(SQL_C_INTERVAL_HOUR, false, 0, 72, 0, 0, 0)));
    EXPECT_EQ(indicator, SQLLEN{sizeof bound});
    ASSERT_EQ(s.call<decltype(SQLFetch)>("SQLFetch", s.stmt()), SQL_SUCCESS) << s.diagnostic();
    EXPECT_TRUE(same(bound, day_second(SQL_C_INTERVAL_HOUR, true, 0, 48, 0, 0, 0)));
    s.call<decltype(SQLFreeStmt)>("SQLFreeStmt", s.stmt(), SQL_UNBIND);
    s.reset();
  }
}

// ---- Long text read narrow and wide -----------------------------------------

// Long text (and a decimal's text) reaches both drivers' applications the
// same: the UTF-8 bytes in a narrow buffer, UTF-16 in a wide one, with the
// whole length of its form and 01004 when the buffer is too small.
TEST_F(Sql92Values, LongTextReadsAlikeNarrowAndWide) {
  const std::string text = "w\xC3\xA9 \xF0\x9F\x99\x82";  // w, e acute, space, an emoji
  // ASCII statement text: the Driver Manager widens a narrow statement
  // byte by byte for the wide driver.
  const std::string query = "SELECT ('w' || chr(233) || ' ' || chr(128578))::text";
  const std::u16string wide = u"w\u00e9 \U0001F642";
  auto utf16 = [](const std::u16string& t) {
    std::vector<uint8_t> b(t.size() * 2);
    std::memcpy(b.data(), t.data(), b.size());
    return b;
  };
  struct Case {
    std::string sql;
    SQLSMALLINT cType;
    SQLLEN room;
    std::vector<uint8_t> value;  // the bytes written before the terminator
    SQLLEN indicator;
    const char* state;
  };
  const std::vector<Case> cases = {
      {query, SQL_C_CHAR, 64, {text.begin(), text.end()}, 8, ""},
      {query, SQL_C_WCHAR, 64, utf16(wide), 10, ""},
      {query, SQL_C_WCHAR, 6, utf16(wide.substr(0, 2)), 10, "01004"},
      {query, SQL_C_CHAR, 4, {text.begin(), text.begin() + 3}, 8, "01004"},
      {"SELECT -1.25::numeric", SQL_C_WCHAR, 64, utf16(u"-1.25"), 10, ""},
  };
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.sql + " into " + std::to_string(c.cType) + " of " + std::to_string(c.room));
      Got got = get_first(s, c.sql, c.cType, c.room);
      EXPECT_EQ(got.state, c.state);
      EXPECT_EQ(got.indicator, c.indicator);
      std::vector<uint8_t> written(got.bytes.begin(), got.bytes.begin() + static_cast<long>(c.value.size()));
      EXPECT_EQ(written, c.value);
      const size_t unit = c.cType == SQL_C_WCHAR ? 2 : 1;
      EXPECT_EQ(std::vector<uint8_t>(got.bytes.begin() + static_cast<long>(c.value.size()),
                                     got.bytes.begin() + static_cast<long>(c.value.size() + unit)),
                std::vector<uint8_t>(unit, 0));  // terminated
    }
  }
}

// A value the target cannot hold, whether the driver finds it so or the
// server does, is "numeric value out of range" for an ODBC 3 application.
TEST_F(Sql92Values, OverflowIsNumericValueOutOfRangeThroughBothDrivers) {
  check_numeric_cases({
      {"SELECT 1234567890123456789012345678901234567890::numeric", SQL_C_NUMERIC, "", "22003"},
      {"SELECT 123456789012345678901::numeric", SQL_C_SBIGINT, "", "22003"},
      {"SELECT 1e400::numeric", SQL_C_DOUBLE, "", "22003"},
      {"SELECT 70000", SQL_C_SSHORT, "", "22003"},
      {"SELECT 32767::smallint + 1::smallint", SQL_C_SSHORT, "", "exec 22003"},
  });
}

}  // namespace
