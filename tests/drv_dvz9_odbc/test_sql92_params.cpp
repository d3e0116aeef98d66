// Parameters of the SQL-92 drivers through unixODBC's Driver Manager
// (libodbc loaded into the test) against the PostgreSQL test server: every
// value type as an INSERT input and a WHERE argument (parameter arrays with
// NULLs and a status array), data at execution in pieces, and procedure
// calls with input, output and input-output parameters; and through pyodbc
// (None, long text and bytes, which it sends at execution).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/pg_server_facts.h"
#include "tests/support/run_command.h"
#include "tests/drv_dvz9_odbc/dm_session.h"
#include "tests/drv_dvz9_odbc/sql92_fixture.h"

namespace KV_TEST_FILE_ID {

using namespace kv::test::sql92;

using kv::test::built_library;
using kv::test::IniKeys;
using kv::test::LoadedLibrary;
using kv::test::OdbcConfig;

// Each test opens a DmSession by DSN name, makes its objects in this one schema, binds local
// variables by address and then asks the server, mostly as text, what arrived. The fixture
// registers the DSNs and prepares the schema first, so a session opened in a test body can rely on
// both. Since a binding holds addresses, a bound variable has to stay alive and keep its value
// until the execute, or the last SQLParamData, has finished. Attributes for parameter arrays
// belong to the statement rather than to one execute, so a test that sets them puts them back
// before it queries on the same session.
constexpr const char* kSchema = "s92_param";
// These names must match the add_dsn calls in SetUp. They also serve as table name suffixes, which
// keeps the tables of the two drivers apart; unquoted, types_S92A is folded to types_s92a by
// PostgreSQL in every statement alike.
constexpr const char* kDsns[] = {"S92A", "S92W"};

// Copies the object's memory in host byte order, so T has to be trivially copyable. A std::string
// argument picks the non-template overload below, which takes the characters and not the string
// object.
template <class T>
std::vector<uint8_t> bytes_of(const T& value) {
  std::vector<uint8_t> b(sizeof value);
  std::memcpy(b.data(), &value, sizeof value);
  return b;
}

// No terminating zero is included: "12.34" gives 5 bytes. Whoever binds the result must therefore
// pass its length.
std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Two bytes per UTF-16 unit, in host order and without a terminator. A character outside the basic
// plane takes a surrogate pair, so the five units of the test text below make 10 bytes.
std::vector<uint8_t> utf16_of(const std::u16string& text) {
  std::vector<uint8_t> b(text.size() * 2);
  std::memcpy(b.data(), text.data(), b.size());
  return b;
}

class Sql92Params : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so without a server the tests
    // fail here with this message and not later at connecting.
    ASSERT_TRUE(kv::test::pg_server_facts()) << "no PostgreSQL test server: run through ctest";
    const auto& f = facts();
    add_drivers(config);
    const IniKeys scratch = server_keys(f.scratch_database);
    // Both DSNs get the same server keys and differ only in the driver, so the two drivers are
    // held to the same expectations on the same database.
    config.add_dsn("S92A", "KV SQL92 A", scratch);
    config.add_dsn("S92W", "KV SQL92 W", scratch);
    auto made = run_as_admin(schema_sql(kSchema));
    ASSERT_EQ(made.exit_code, 0) << made.output;
  }

  // A member and not a local of SetUp, so that it lasts through the test body, where the sessions
  // are opened by DSN name.
  OdbcConfig config;
};

// A value of one C type bound for an SQL type, stored in a column of a
// server type, and how the server shows it as text.
struct TypeCase {
  // Pasted unquoted into CREATE TABLE, so it can carry a length or precision such as
  // numeric(10,2).
  const char* column;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  // Column size and decimal digits as SQLBindParameter takes them; they describe the SQL type, not
  // the buffer.
  SQLULEN size;
  SQLSMALLINT digits;
  // The bytes of one array element. Their count is used both as the distance between elements and
  // as the length of a value that is not NULL.
  std::vector<uint8_t> value;
  // What v::text gives, in UTF-8; for a bytea that is the hex form with its leading \x.
  const char* shown;
};

// The unsigned cases use values that a signed reading would change: 200 exceeds a signed byte,
// 65000 a signed 16-bit and 4000000000 a signed 32-bit integer. -1099511627776 is minus 2 to the
// 40th and needs the full 64-bit type. The tinyint cases go into smallint because PostgreSQL has
// no one-byte integer.
std::vector<TypeCase> type_cases() {
  // 2.25 and -1.5 are exact in binary, so both the comparison and the text are exact. The bytea
  // value starts with a zero byte, which only an explicit length carries through. The timestamp
  // fraction counts nanoseconds: 123000000 is .123, which fits the 3 digits bound.
  return {
      {"integer", SQL_C_SLONG, SQL_INTEGER, 10, 0, bytes_of(SQLINTEGER{-123456}), "-123456"},
      {"smallint", SQL_C_SSHORT, SQL_SMALLINT, 5, 0, bytes_of(SQLSMALLINT{-7}), "-7"},
      {"smallint", SQL_C_STINYINT, SQL_TINYINT, 3, 0, bytes_of(SQLSCHAR{-5}), "-5"},
      {"smallint", SQL_C_UTINYINT, SQL_TINYINT, 3, 0, bytes_of(SQLCHAR{200}), "200"},
      {"integer", SQL_C_USHORT, SQL_INTEGER, 10, 0, bytes_of(SQLUSMALLINT{65000}), "65000"},
      {"bigint", SQL_C_ULONG, SQL_BIGINT, 19, 0, bytes_of(SQLUINTEGER{4000000000u}), "4000000000"},
      {"bigint", SQL_C_SBIGINT, SQL_BIGINT, 19, 0, bytes_of(SQLBIGINT{-1099511627776}), "-1099511627776"},
      {"real", SQL_C_FLOAT, SQL_REAL, 7, 0, bytes_of(SQLREAL{2.25f}), "2.25"},
      {"double precision", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, bytes_of(SQLDOUBLE{-1.5}), "-1.5"},
      {"numeric(10,2)", SQL_C_CHAR, SQL_DECIMAL, 10, 2, bytes_of(std::string("12.34")), "12.34"},
      {"boolean", SQL_C_BIT, SQL_BIT, 1, 0, bytes_of(SQLCHAR{1}), "true"},
      {"varchar(40)", SQL_C_CHAR, SQL_VARCHAR, 40, 0, bytes_of(std::string("h\xC3\xA9llo")), "h\xC3\xA9llo"},
      {"text", SQL_C_WCHAR, SQL_WVARCHAR, 40, 0, utf16_of(u"w\u00e9 \U0001F642"), "w\xC3\xA9 \xF0\x9F\x99\x82"},
      {"bytea", SQL_C_BINARY, SQL_VARBINARY, 3, 0, std::vector<uint8_t>{0x00, 0xff, 0x10}, "\\x00ff10"},
      {"date", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, bytes_of(SQL_DATE_STRUCT{2001, 2, 3}), "2001-02-03"},
      {"time", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, bytes_of(SQL_TIME_STRUCT{4, 5, 6}), "04:05:06"},
      {"timestamp", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3,
       bytes_of(SQL_TIMESTAMP_STRUCT{2001, 2, 3, 4, 5, 6, 123000000}), "2001-02-03 04:05:06.123"},
      {"date", SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, bytes_of(std::string("2004-05-06")), "2004-05-06"},
  };
}

// Three parameter sets (the value, NULL, the value) inserted in one
// execute with a status array; the value then finds its two rows as a WHERE
// argument and reads back as the server shows it.
void check_type_case(DmSession& s, const TypeCase& c, const std::string& table) {
  SCOPED_TRACE(std::string(c.column) + " from C type " + std::to_string(c.cType));
  // The table name is shared by all type cases of a DSN while the type of v changes, so the table
  // is made anew each time. A failed ASSERT leaves only this function, and the caller goes on with
  // the next type.
  ASSERT_TRUE(SQL_SUCCEEDED(s.exec("DROP TABLE IF EXISTS " + table))) << s.diagnostic();
  ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE " + table + " (id integer, v " + c.column + ")"))) << s.diagnostic();
  constexpr SQLULEN kSets = 3;
  const auto width = static_cast<SQLLEN>(c.value.size());
  std::vector<uint8_t> values(kSets * c.value.size());
  // The elements are packed without gaps: for "12.34" they start at bytes 0, 5 and 10. That
  // matches the width given to bind as the buffer length, which is the step between elements for
  // character and binary types.
  for (SQLULEN r = 0; r < kSets; ++r) std::memcpy(&values[r * c.value.size()], c.value.data(), c.value.size());
  SQLINTEGER ids[kSets] = {0, 1, 2};
  // The NULL set still has its place in values, because the elements are found by index; only its
  // indicator makes it NULL.
  SQLLEN lengths[kSets] = {width, SQL_NULL_DATA, width};
  SQLUSMALLINT status[kSets] = {};
  SQLULEN processed = 0;
  // The attribute takes the number itself in the pointer argument, not the address of a variable.
  ASSERT_EQ(s.set_attr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kSets)), SQL_SUCCESS);
  ASSERT_EQ(s.set_attr(SQL_ATTR_PARAM_STATUS_PTR, status), SQL_SUCCESS);
  ASSERT_EQ(s.set_attr(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed), SQL_SUCCESS);
  // Without an indicator array every id counts as not NULL, which is enough for a fixed-size type.
  ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(s.bind(2, SQL_PARAM_INPUT, c.cType, c.sqlType, c.size, c.digits, values.data(), width, lengths),
            SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(s.exec("INSERT INTO " + table + " VALUES (?, ?)"))) << s.diagnostic();
  EXPECT_EQ(processed, kSets);
  for (SQLUSMALLINT st : status) EXPECT_EQ(st, SQL_PARAM_SUCCESS);
  s.reset();
  // With the size still at 3 the query below would run once per set. The two pointers are cleared
  // because status and processed are locals of this function, while the statement lives on in the
  // caller's session.
  ASSERT_EQ(s.set_attr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1})), SQL_SUCCESS);
  ASSERT_EQ(s.set_attr(SQL_ATTR_PARAM_STATUS_PTR, nullptr), SQL_SUCCESS);
  ASSERT_EQ(s.set_attr(SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr), SQL_SUCCESS);
  // Now only the first element is read, values from offset 0 with lengths[0], which is the value
  // and not the NULL.
  ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, c.cType, c.sqlType, c.size, c.digits, values.data(), width, lengths),
            SQL_SUCCESS);
  // v = ? is not true for a NULL v, so row 1 drops out and "0,2" remains. string_agg puts the ids
  // into one row in a fixed order.
  EXPECT_EQ(s.texts("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + table + " WHERE v = ?"),
            std::vector<std::string>{"0,2"});
  s.reset();
  // Row 1 must read as NULL here, which tells a stored NULL from an empty or zero value that the
  // WHERE above could also have missed.
  EXPECT_EQ(s.texts("SELECT coalesce(v::text, 'NULL') FROM " + table + " ORDER BY id"),
            (std::vector<std::string>{c.shown, "NULL", c.shown}));
}

TEST_F(Sql92Params, EveryValueTypeGoesInAsInsertValueAndWhereArgument) {
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    // All types run on the same session, so state left over from one case would disturb the next.
    for (const TypeCase& c : type_cases()) check_type_case(s, c, std::string(kSchema) + ".types_" + dsn);
  }
}

// Two values sent at execution in one statement: the text in two pieces,
// which are appended, the bytes in one.
TEST_F(Sql92Params, DataAtExecutionCollectsPiecesOfTwoParameters) {
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    const std::string table = std::string(kSchema) + ".dae_" + dsn;
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("DROP TABLE IF EXISTS " + table))) << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE " + table + " (id integer, t text, b bytea)"))) << s.diagnostic();
    SQLINTEGER id = 1;
    SQLLEN atExec[2] = {SQL_LEN_DATA_AT_EXEC(0), SQL_LEN_DATA_AT_EXEC(0)};
    // The contents are not sent. SQLParamData hands back the address bound for the parameter it
    // wants, so two separate addresses are needed to tell the text from the bytes.
    char tokens[2] = {'t', 'b'};
    ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(s.bind(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100000, 0, &tokens[0], 0, &atExec[0]),
              SQL_SUCCESS);
    ASSERT_EQ(s.bind(3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 100000, 0, &tokens[1], 0, &atExec[1]),
              SQL_SUCCESS);
    ASSERT_EQ(s.prepare("INSERT INTO " + table + " VALUES (?, ?, ?)"), SQL_SUCCESS) << s.diagnostic();
    // The id is bound normally; the two deferred parameters are what make execute stop and ask for
    // data.
    ASSERT_EQ(s.execute(), SQL_NEED_DATA) << s.diagnostic();
    auto param_data = [&](SQLPOINTER* token) { return s.call<decltype(SQLParamData)>("SQLParamData", s.stmt(), token); };
    // SQLPutData takes a non-const pointer although it only reads the data, hence the cast.
    auto put = [&](const void* data, SQLLEN n) {
      return s.call<decltype(SQLPutData)>("SQLPutData", s.stmt(), const_cast<void*>(data), n);
    };
    const std::string first(40000, 'a'), second = "tail";
    const uint8_t blob[] = {0x00, 0x01, 0xfe};
    SQLPOINTER token = nullptr;
    // The first call names the first deferred parameter. Each later call ends the current value
    // and names the next one, and the call after the last value runs the INSERT.
    ASSERT_EQ(param_data(&token), SQL_NEED_DATA) << s.diagnostic();
    EXPECT_EQ(token, &tokens[0]);
    ASSERT_EQ(put(first.data(), static_cast<SQLLEN>(first.size())), SQL_SUCCESS) << s.diagnostic();
    // SQL_NTS lets the length come from the terminator, so this piece adds 4 characters. The bytes
    // further down contain a zero and need their size given.
    ASSERT_EQ(put(second.data(), SQL_NTS), SQL_SUCCESS) << s.diagnostic();
    ASSERT_EQ(param_data(&token), SQL_NEED_DATA) << s.diagnostic();
    EXPECT_EQ(token, &tokens[1]);
    ASSERT_EQ(put(blob, sizeof blob), SQL_SUCCESS) << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(param_data(&token))) << s.diagnostic();
    s.reset();
    // 40000 + 4 characters make 40004, and the last five, "atail", span the joint between the
    // pieces, so a lost or replaced first piece would show.
    EXPECT_EQ(s.texts("SELECT length(t) || ' ' || right(t, 5) || ' ' || b::text FROM " + table),
              std::vector<std::string>{"40004 atail \\x0001fe"});
  }
}

// Only character and binary values may be sent in pieces. The first SQLPutData already delivers
// the whole integer, so a second one for the same parameter is out of sequence.
TEST_F(Sql92Params, ASecondPieceOfAFixedSizeValueIsASequenceError) {
  DmSession s("S92A");
  ASSERT_TRUE(s.connected()) << s.diagnostic();
  SQLLEN atExec = SQL_DATA_AT_EXEC;
  char token = 'n';
  ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &token, 0, &atExec), SQL_SUCCESS);
  // The statement stays in the need-data state to the end of the test: no closing SQLParamData
  // follows, so the SELECT itself is not run.
  ASSERT_EQ(s.exec("SELECT ?::integer + 1"), SQL_NEED_DATA) << s.diagnostic();
  SQLPOINTER got = nullptr;
  ASSERT_EQ(s.call<decltype(SQLParamData)>("SQLParamData", s.stmt(), &got), SQL_NEED_DATA);
  SQLINTEGER value = 41;
  auto put = [&] { return s.call<decltype(SQLPutData)>("SQLPutData", s.stmt(), &value, SQLLEN{sizeof value}); };
  ASSERT_EQ(put(), SQL_SUCCESS) << s.diagnostic();
  EXPECT_EQ(put(), SQL_ERROR);
  EXPECT_TRUE(contains(s.diagnostic(), "HY010")) << s.diagnostic();
}

// {call p(?, ?, ?, ?, ?)} of a server procedure: the input goes in, the
// output and input-output values come back into the bound buffers.
TEST_F(Sql92Params, ProcedureCallReturnsOutputAndInputOutputValues) {
  // One name serves both DSNs, since CREATE OR REPLACE lets the second pass define the procedure
  // again.
  const std::string procedure = std::string(kSchema) + ".twice";
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec(
        "CREATE OR REPLACE PROCEDURE " + procedure +
        "(IN a integer, OUT b integer, INOUT c varchar, OUT d date, INOUT e double precision) "
        "LANGUAGE plpgsql AS $$ BEGIN b := a * 2; c := c || '-' || c; d := date '2001-02-03' + a; "
        "e := e * 2; END $$")))
        << s.diagnostic();
    SQLINTEGER a = 21, b = 0;
    // Four bytes on input, as the accented letter takes two in UTF-8. The buffer also has to hold
    // the longer result and its terminator.
    char c[32] = "ab\xC3\xA9";
    SQL_DATE_STRUCT d{};
    SQLDOUBLE e = 1.25;
    // SQL_NTS tells the driver to read c up to its terminator. After the call the same variable
    // holds the length of the output value, which is checked below.
    SQLLEN bLength = 0, cLength = SQL_NTS, dLength = 0, eLength = 0;
    ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &a, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(s.bind(2, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &b, 0, &bLength), SQL_SUCCESS);
    // 30 is the size of the varchar in the SQL type; sizeof c is the room in bytes that the
    // returned text may use.
    ASSERT_EQ(s.bind(3, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, c, sizeof c, &cLength), SQL_SUCCESS);
    ASSERT_EQ(s.bind(4, SQL_PARAM_OUTPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &d, sizeof d, &dLength),
              SQL_SUCCESS);
    ASSERT_EQ(s.bind(5, SQL_PARAM_INPUT_OUTPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &e, 0, &eLength), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("{call " + procedure + "(?, ?, ?, ?, ?)}"))) << s.diagnostic();
    EXPECT_EQ(b, 42);
    EXPECT_STREQ(c, "ab\xC3\xA9-ab\xC3\xA9");
    // Counted in bytes: 4 for the text, 1 for the dash and 4 for the text again.
    EXPECT_EQ(cLength, 9);
    EXPECT_EQ(d.year, 2001);
    EXPECT_EQ(d.month, 2);
    // The procedure adds a to a date, which counts days: February 3 plus 21 is February 24.
    EXPECT_EQ(d.day, 24);
    EXPECT_EQ(e, 2.5);
    // The same call again, prepared, with another input.
    a = 1;
    std::strcpy(c, "x");
    // Nothing is bound again: the bindings of the first call still point to the same variables,
    // and the new input is read from them at execute.
    ASSERT_TRUE(SQL_SUCCEEDED(s.prepare("{call " + procedure + "(?, ?, ?, ?, ?)}"))) << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(s.execute())) << s.diagnostic();
    EXPECT_EQ(b, 2);
    EXPECT_STREQ(c, "x-x");
    // e is not set again, so the 2.5 returned by the first call goes in as input and comes back
    // doubled.
    EXPECT_EQ(e, 5.0);
  }
}

// A call escape without an argument list calls the procedure without
// arguments, written in any of the forms the escape allows.
TEST_F(Sql92Params, ProcedureCallWithoutArgumentList) {
  const std::string table = std::string(kSchema) + ".called";
  // The procedure takes no arguments and returns nothing, so each call leaves a row in the table
  // as its trace.
  const std::string procedure = std::string(kSchema) + ".note_call";
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    DmSession s(dsn);
    ASSERT_TRUE(s.connected()) << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("DROP TABLE IF EXISTS " + table))) << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE " + table + " (n integer)"))) << s.diagnostic();
    // The table has to exist first, since PostgreSQL by default checks the body of an SQL-language
    // procedure when it is created.
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE OR REPLACE PROCEDURE " + procedure + "() LANGUAGE sql AS $$ INSERT INTO " +
                                     table + " VALUES (1) $$")))
        << s.diagnostic();
    for (const std::string& call : {"{call " + procedure + "}", "{ CALL " + procedure + "  }",
                                    "{call " + procedure + "()}"}) {
      SCOPED_TRACE(call);
      // EXPECT and not ASSERT, so that one rejected form does not keep the others from being
      // tried.
      EXPECT_TRUE(SQL_SUCCEEDED(s.exec(call))) << s.diagnostic();
      s.reset();
    }
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("SELECT count(*) FROM " + table))) << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(s.call<decltype(SQLFetch)>("SQLFetch", s.stmt())));
    // Starts at 0, so a failed SQLGetData fails the comparison with 3 as well.
    SQLINTEGER calls = 0;
    SQLLEN indicator = 0;
    s.call<decltype(SQLGetData)>("SQLGetData", s.stmt(), SQLUSMALLINT{1}, SQLSMALLINT{SQL_C_SLONG}, &calls, SQLLEN{0},
                                 &indicator);
    EXPECT_EQ(calls, 3);
    s.reset();
  }
}

TEST_F(Sql92Params, PyodbcSendsNoneAndLongValues) {
  for (const char* dsn : kDsns) {
    SCOPED_TRACE(dsn);
    const std::string t = std::string(kSchema) + ".py_" + dsn;
    // The text has 300,002 characters and, as its last two take 2 and 4 bytes, 300,006 bytes in
    // UTF-8; the bytes value has 256,000. The md5 sums are compared first, so what was stored is
    // judged on the server, apart from how pyodbc reads it back. Ending in non-ASCII characters,
    // the text also shows a cut or wrongly decoded tail.
    const std::string script =
        "import hashlib, pyodbc\n"
        "c = pyodbc.connect('DSN=" + std::string(dsn) + ";UID=" + facts().user + ";PWD=" + facts().password +
        "', autocommit=True)\n"
        "c.setdecoding(pyodbc.SQL_CHAR, encoding='utf-8')\n"
        "cur = c.cursor()\n"
        "cur.execute('DROP TABLE IF EXISTS " + t + "')\n"
        "cur.execute('CREATE TABLE " + t + " (id integer, s varchar(20), t text, b bytea)')\n"
        "long_text = ''.join(chr(0x41 + i % 26) for i in range(300000)) + 'é🙂'\n"
        "long_bytes = bytes(range(256)) * 1000\n"
        "cur.execute('INSERT INTO " + t + " VALUES (?, ?, ?, ?)', 1, None, long_text, long_bytes)\n"
        "cur.execute('INSERT INTO " + t + " VALUES (?, ?, ?, ?)', 2, 'short', None, None)\n"
        "row = cur.execute('SELECT s IS NULL, md5(t), md5(b) FROM " + t + " WHERE id = ?', 1).fetchone()\n"
        "print('first', tuple(row) == (True, hashlib.md5(long_text.encode()).hexdigest(),\n"
        "                              hashlib.md5(long_bytes).hexdigest()))\n"
        "print('found', cur.execute('SELECT id FROM " + t + " WHERE t = ?', long_text).fetchval())\n"
        "print('nulls', cur.execute('SELECT count(*) FROM " + t + " WHERE t IS NULL AND b IS NULL').fetchval())\n"
        // Read back, the long values arrive whole, the last characters included.
        "back = cur.execute('SELECT t, b FROM " + t + " ORDER BY id').fetchall()\n"
        "print('whole', back[0][0] == long_text, bytes(back[0][1]) == long_bytes, back[1][0], back[1][1])\n";
    // A named local, so that it is still alive while run_command runs the interpreter.
    kv::test::SanitizerRuntimeForPrograms settings;
    auto result = kv::test::run_command({kv::test::kDebianPython, "-c", script});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // The script prints its findings rather than stopping at the first mismatch, so each expected
    // line is looked for on its own. The last one also covers row 2, whose NULLs must come back as
    // None.
    for (const char* expected : {"first True", "found 1", "nulls 1", "whole True True None None"})
      EXPECT_TRUE(contains(result.output, expected)) << expected << "\n" << result.output;
  }
}

// A parameter array of 100,000 rows with one bad row (a repeated key), in
// autocommit and in a transaction committed afterwards: every row the
// status array reports stored (SUCCESS or SUCCESS_WITH_INFO) is in the
// table after the commit, the failing row is in error, rows undone with it
// are in error or without diagnostics, the rows after it unused; and the
// driver's SQL_PARAM_ARRAY_ROW_COUNTS says the array is one unit.
TEST_F(Sql92Params, AFailedArrayReportsStoredOnlyTheRowsStored) {
  constexpr SQLULEN kRows = 100000, kBad = 54321;
  for (const char* dsn : kDsns) {
    for (const bool autocommit : {true, false}) {
      SCOPED_TRACE(std::string(dsn) + (autocommit ? " autocommit" : " manual commit"));
      DmSession s(dsn);
      ASSERT_TRUE(s.connected()) << s.diagnostic();
      const std::string table = std::string(kSchema) + ".bulk_" + dsn;
      ASSERT_TRUE(SQL_SUCCEEDED(s.exec("DROP TABLE IF EXISTS " + table))) << s.diagnostic();
      // Made while autocommit is still on, so in the manual pass the table is already committed
      // and outside the transaction under test.
      ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE " + table + " (id integer PRIMARY KEY)"))) << s.diagnostic();
      SQLUINTEGER rowCounts = 0;
      ASSERT_EQ(s.call<decltype(SQLGetInfo)>("SQLGetInfo", s.dbc(), SQLUSMALLINT{SQL_PARAM_ARRAY_ROW_COUNTS},
                                             &rowCounts, SQLSMALLINT{sizeof rowCounts}, nullptr),
                SQL_SUCCESS);
      // SQL_PARC_NO_BATCH means one row count for the whole array rather than one per parameter
      // set.
      EXPECT_EQ(rowCounts, SQLUINTEGER{SQL_PARC_NO_BATCH});
      if (!autocommit) {
        ASSERT_EQ(s.call<decltype(SQLSetConnectAttr)>("SQLSetConnectAttr", s.dbc(), SQLINTEGER{SQL_ATTR_AUTOCOMMIT},
                                                      reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQLINTEGER{0}),
                  SQL_SUCCESS);
        // Work of the transaction before the array stays.
        ASSERT_TRUE(SQL_SUCCEEDED(s.exec("INSERT INTO " + table + " VALUES (-1)"))) << s.diagnostic();
      }
      std::vector<SQLINTEGER> ids(kRows);
      for (SQLULEN r = 0; r < kRows; ++r) ids[r] = static_cast<SQLINTEGER>(r);
      ids[kBad] = 7;  // repeats row 7's key
      // 99 is none of ODBC's status codes, so an entry the driver leaves unwritten counts as a
      // mismatch below.
      std::vector<SQLUSMALLINT> status(kRows, 99);
      SQLULEN processed = 0;
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kRows)), SQL_SUCCESS);
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAM_STATUS_PTR, status.data()), SQL_SUCCESS);
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed), SQL_SUCCESS);
      ASSERT_EQ(s.bind(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids.data(), 0, nullptr), SQL_SUCCESS);
      EXPECT_EQ(s.exec("INSERT INTO " + table + " VALUES (?)"), SQL_ERROR);
      // SQLSTATE class 23 is an integrity constraint violation; the rest of the code is left open.
      EXPECT_EQ(s.diagnostic().substr(0, 2), "23") << s.diagnostic();
      // Starts at a value the check cannot accept, so a call that writes nothing is noticed. The
      // count is in the diagnostic header, record 0, and has to be read before another call on the
      // statement replaces the diagnostics.
      SQLLEN rowCount = -99;
      ASSERT_EQ(s.call<decltype(SQLGetDiagField)>("SQLGetDiagField", SQLSMALLINT{SQL_HANDLE_STMT}, s.stmt(),
                                                  SQLSMALLINT{0}, SQLSMALLINT{SQL_DIAG_ROW_COUNT}, &rowCount,
                                                  SQLSMALLINT{0}, nullptr),
                SQL_SUCCESS);
      EXPECT_EQ(rowCount, 0);  // no row of the array stayed
      s.reset();
      // Besides bringing the queries below back to a single set, this keeps them from writing into
      // status and processed, which are examined only after the commit.
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1})), SQL_SUCCESS);
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAM_STATUS_PTR, nullptr), SQL_SUCCESS);
      ASSERT_EQ(s.set_attr(SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr), SQL_SUCCESS);
      if (!autocommit) {
        // PostgreSQL turns the commit of a failed transaction into a rollback, which would also
        // lose the row with id -1. The count of negative ids below therefore shows that the failed
        // array left the transaction usable.
        ASSERT_EQ(s.call<decltype(SQLEndTran)>("SQLEndTran", SQLSMALLINT{SQL_HANDLE_DBC}, s.dbc(),
                                               SQLSMALLINT{SQL_COMMIT}),
                  SQL_SUCCESS)
            << s.diagnostic();
      }
      // The failing set counts as processed: index 54321 makes 54322 sets.
      EXPECT_EQ(processed, kBad + 1);
      // Counted over the whole array and checked once, so a wrong driver gives one message and not
      // up to 100,000.
      SQLULEN reportedStored = 0, mismatched = 0;
      for (SQLULEN r = 0; r < kRows; ++r) {
        const SQLUSMALLINT st = status[r];
        const bool undoneOk = st == SQL_PARAM_ERROR || st == SQL_PARAM_DIAG_UNAVAILABLE;
        // A stored status is accepted here at any position and judged later against the table.
        // Otherwise, row 0 may be in error or without diagnostics, row 54321 must be in error and
        // row 54322 must be unused.
        if (st == SQL_PARAM_SUCCESS || st == SQL_PARAM_SUCCESS_WITH_INFO) ++reportedStored;
        else if (r < kBad ? !undoneOk : r == kBad ? st != SQL_PARAM_ERROR : st != SQL_PARAM_UNUSED) ++mismatched;
      }
      EXPECT_EQ(mismatched, 0u);
      // The table holds the row of the earlier work (manual commit) and
      // exactly the rows reported stored.
      const std::string before = autocommit ? "0" : "1";
      EXPECT_EQ(s.texts("SELECT count(*) FROM " + table + " WHERE id < 0"), std::vector<std::string>{before});
      // The expected count comes from the status array, so a row reported stored but undone, or
      // stored but not reported, makes the two differ.
      EXPECT_EQ(s.texts("SELECT count(*) FROM " + table + " WHERE id >= 0"),
                std::vector<std::string>{std::to_string(reportedStored)});
    }
  }
}

}  // namespace
