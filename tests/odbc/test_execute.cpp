// Prepare and execute through the test driver's exports: rows written with
// parameters and read back, parameter arrays with ignored rows and the
// status array, output parameters of a procedure call, several results,
// row counts, SQLNativeSql's answers and cursor names.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/odbc/param_driver.h"

namespace {

using kv::test::attr_value;
using kv::test::sql_text;

using Executing = kv::test::ParamDriver;
using Strings = std::vector<std::string>;

// One statement handle serves literal, prepared and query execution in turn, so the test also
// covers what a handle carries from one use to the next: the parameter bindings stay while the
// statement text changes.
TEST_F(Executing, DirectAndPreparedStatementsWriteRowsThatFetchBack) {
  SQLHSTMT stmt = statement();
  exec(stmt, "CREATE TABLE ex_people (id INTEGER, name VARCHAR(20))");
  exec(stmt, "INSERT INTO ex_people VALUES (1, 'one')");

  ASSERT_EQ(Prepare(stmt, sql_text("INSERT INTO ex_people VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS) << diag(stmt);
  SQLINTEGER id = 0;
  char name[21] = "";
  // SQL_NTS makes the driver take the length from the terminator, so texts of different lengths
  // can be copied into name without touching this variable.
  SQLLEN nameLength = SQL_NTS;
  ASSERT_EQ(BindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(BindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, sizeof name, &nameLength),
            SQL_SUCCESS);
  // The bindings hold the addresses of id and name, not their values. Each Execute reads what the
  // variables contain at that moment, so one Prepare writes both rows.
  for (auto [n, text] : {std::pair{2, "two"}, std::pair{3, "three"}}) {
    id = n;
    std::strcpy(name, text);
    ASSERT_EQ(Execute(stmt), SQL_SUCCESS) << diag(stmt);
    SQLLEN count = 0;
    EXPECT_EQ(RowCount(stmt, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 1);
  }

  EXPECT_EQ(query(stmt, "SELECT * FROM ex_people"), (Strings{"1|one", "2|two", "3|three"}));
  // A prepared query: the result is described after SQLExecute.
  ASSERT_EQ(Prepare(stmt, sql_text("SELECT name FROM ex_people WHERE id = ?"), SQL_NTS), SQL_SUCCESS);
  // Parameter 1 is still bound to id from the inserts, so setting the variable is enough. The
  // leftover binding of parameter 2 has no marker in this query and must not disturb it.
  id = 2;
  ASSERT_EQ(Execute(stmt), SQL_SUCCESS) << diag(stmt);
  EXPECT_EQ(rows(stmt), (Strings{"two"}));
  SQLLEN count = 0;
  EXPECT_EQ(RowCount(stmt, &count), SQL_SUCCESS);
  // For a query the driver answers -1, meaning the number of rows is not known, rather than the
  // one row just read.
  EXPECT_EQ(count, -1);
}

// Each C type reaches the back end in the form it stores.
TEST_F(Executing, ParameterValuesOfEachKindArrive) {
  SQLHSTMT stmt = statement();
  exec(stmt, "CREATE TABLE ex_kinds (w NVARCHAR(10), d DATE, x DOUBLE, big VARCHAR(30), bin VARBINARY(4))");
  const SQLWCHAR wide[] = {'h', 0xE9, 'l', 'l', 'o', 0};
  char date[] = "{d '2001-02-03'}";
  // The value is an integer magnitude, lowest byte first, divided by ten to the power of scale:
  // 125 with scale 1 is 12.5. A sign of 0 means negative and 1 positive.
  SQL_NUMERIC_STRUCT numeric{};
  numeric.precision = 5;
  numeric.scale = 1;
  numeric.sign = 0;
  numeric.val[0] = 125;  // -12.5
  SQLBIGINT big = -9000000000000000000LL;
  unsigned char bytes[] = {0x0A, 0xFF};
  // Binary data has no terminator, so its length must be given as a number; the two texts can
  // share the SQL_NTS indicator.
  SQLLEN nts = SQL_NTS, two = 2;
  ASSERT_EQ(BindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, const_cast<SQLWCHAR*>(wide),
                          sizeof wide, &nts),
            SQL_SUCCESS);
  ASSERT_EQ(BindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, date, sizeof date, &nts),
            SQL_SUCCESS);
  ASSERT_EQ(BindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_DOUBLE, 15, 0, &numeric, 0, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(BindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_VARCHAR, 30, 0, &big, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(BindParameter(stmt, 5, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 4, 0, bytes, 2, &two), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect(stmt, sql_text("INSERT INTO ex_kinds VALUES (?, ?, ?, ?, ?)"), SQL_NTS), SQL_SUCCESS)
      << diag(stmt);
  // The row is read back as text: the wide 0xE9 has become the UTF-8 bytes C3 A9, the date has
  // lost its escape braces, and the two binary bytes appear as hex digits.
  EXPECT_EQ(query(stmt, "SELECT * FROM ex_kinds"),
            (Strings{"h\xC3\xA9llo|2001-02-03|-12.5|-9000000000000000000|0AFF"}));
}

// SQL_NUMERIC_STRUCT holds 38 digits; none may be lost on the way (a
// double keeps about 16).
TEST_F(Executing, NumericStructParametersKeepEveryDigit) {
  SQLHSTMT stmt = statement();
  exec(stmt, "CREATE TABLE ex_numeric (n NUMERIC(38,4))");
  // One value as an integer magnitude, with the scale that places the decimal point and the text
  // expected back.
  struct Case {
    unsigned __int128 magnitude;
    int8_t scale;
    bool negative;
    const char* expected;
  };
  // Put together from two parts because C++ has no 128-bit literal: the first factor is moved up
  // eight digits and the last eight are added, giving the 25 digits 1234567890123456789012345.
  const unsigned __int128 big = static_cast<unsigned __int128>(12345678901234567ULL) * 100000000ULL + 89012345;
  const Case cases[] = {
      {big, 4, false, "123456789012345678901.2345"},
      {big, 0, true, "-1234567890123456789012345"},
      {5, 3, false, "0.005"},
  };
  for (const Case& c : cases) {
    SQL_NUMERIC_STRUCT n{};
    n.precision = 38;
    n.scale = c.scale;
    n.sign = c.negative ? 0 : 1;
    // Splits the magnitude into bytes, lowest first, as the structure stores it; 5 becomes a 5 in
    // val[0] and zeros after it. The 16 bytes keep the largest shift at 120, within the 128-bit
    // type.
    for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) n.val[i] = static_cast<SQLCHAR>(c.magnitude >> (8 * i));
    ASSERT_EQ(BindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_NUMERIC, SQL_NUMERIC, 38, c.scale, &n, 0, nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(ExecDirect(stmt, sql_text("INSERT INTO ex_numeric VALUES (?)"), SQL_NTS), SQL_SUCCESS) << diag(stmt);
    // The binding points at n, which ends with this iteration, so it is dropped before the
    // statement is used again.
    ASSERT_EQ(FreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    Strings rows = query(stmt, "SELECT n FROM ex_numeric");
    // Empties the table so that the next case reads back its own row alone.
    exec(stmt, "DELETE FROM ex_numeric");
    EXPECT_EQ(rows, Strings{c.expected});
  }
}

TEST_F(Executing, ParameterArraySkipsIgnoredRowsAndReportsEachSet) {
  SQLHSTMT stmt = statement();
  exec(stmt, "CREATE TABLE ex_array (id INTEGER, name VARCHAR(20))");
  // Column-wise arrays: the lengths step by SQLLEN, the texts differ in
  // length (a short one must not arrive padded).
  SQLINTEGER ids[4] = {10, 20, 30, 40};
  char names[4][8] = {"a", "bbbbbbb", "cc", "ddd"};
  // One row for each way to give a length: by terminator, as a count that fills all but the last
  // byte, as NULL (the text "cc" is then ignored), and as a shorter count.
  SQLLEN lengths[4] = {SQL_NTS, 7, SQL_NULL_DATA, 3};
  SQLUSMALLINT operations[4] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED};
  // 99 is none of the ODBC parameter status values, so an element the driver leaves unwritten
  // shows up in the comparison below.
  SQLUSMALLINT status[4] = {99, 99, 99, 99};
  SQLULEN processed = 99;
  ASSERT_EQ(SetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, attr_value(4), 0), SQL_SUCCESS);
  ASSERT_EQ(SetStmtAttr(stmt, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0), SQL_SUCCESS);
  ASSERT_EQ(SetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(BindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, ids, 0, nullptr), SQL_SUCCESS);
  // The buffer length 8 is also the step between rows: the text of row i starts at names + 8 * i.
  // The integers in ids need no such length, because their C type fixes the step.
  ASSERT_EQ(BindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, names, 8, lengths), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect(stmt, sql_text("INSERT INTO ex_array VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS) << diag(stmt);

  // The ignored set is not counted: four sets less one gives 3, here and in the row count below.
  // Its status is SQL_PARAM_UNUSED.
  EXPECT_EQ(processed, 3u);
  const SQLUSMALLINT expected[4] = {SQL_PARAM_SUCCESS, SQL_PARAM_UNUSED, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(status[i], expected[i]) << "row " << i;
  SQLLEN count = 0;
  EXPECT_EQ(RowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 3);
  // The set size is an attribute of the statement and outlives the execution, so it goes back to 1
  // before the handle runs a query.
  ASSERT_EQ(SetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, attr_value(1), 0), SQL_SUCCESS);
  EXPECT_EQ(query(stmt, "SELECT * FROM ex_array"), (Strings{"10|a", "30|NULL", "40|ddd"}));
}

// An application that sets a status or count pointer back to null may
// release what it pointed to: later executions and fetches must not write
// into it, and the attribute must read back as null.
TEST_F(Executing, NullStatusAndCountPointersStopTheWrites) {
  SQLHSTMT stmt = statement();
  exec(stmt, "CREATE TABLE ex_status (id INTEGER)");
  SQLINTEGER id = 1;
  SQLUSMALLINT status[1] = {99};
  SQLULEN processed = 99;
  SQLULEN fetched = 99;
  // The first two pointers are written by an execution with parameters, the third by a fetch, so
  // the test below needs both an INSERT and a query.
  const std::pair<SQLINTEGER, SQLPOINTER> pointers[] = {
      {SQL_ATTR_PARAM_STATUS_PTR, status},
      {SQL_ATTR_PARAMS_PROCESSED_PTR, &processed},
      {SQL_ATTR_ROWS_FETCHED_PTR, &fetched},
  };
  for (const auto& [attribute, pointer] : pointers) {
    SCOPED_TRACE(attribute);
    ASSERT_EQ(SetStmtAttr(stmt, attribute, pointer, 0), SQL_SUCCESS);
    ASSERT_EQ(SetStmtAttr(stmt, attribute, nullptr, 0), SQL_SUCCESS);
    // Starts as a non-null address, so that a null afterwards can only have been stored by
    // GetStmtAttr.
    SQLPOINTER readBack = &id;
    ASSERT_EQ(GetStmtAttr(stmt, attribute, &readBack, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(readBack, nullptr);
  }
  ASSERT_EQ(BindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect(stmt, sql_text("INSERT INTO ex_status VALUES (?)"), SQL_NTS), SQL_SUCCESS) << diag(stmt);
  ASSERT_EQ(FreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
  EXPECT_EQ(query(stmt, "SELECT id FROM ex_status"), Strings{"1"});
  // The variables still hold their starting 99, which neither the INSERT nor the fetch would have
  // left in place had it written through the old pointers.
  EXPECT_EQ(status[0], 99);
  EXPECT_EQ(processed, 99u);
  EXPECT_EQ(fetched, 99u);
}

TEST_F(Executing, MissingParametersAndTextsAreRefused) {
  SQLHSTMT stmt = statement();
  exec(stmt, "CREATE TABLE ex_missing (id INTEGER, name VARCHAR(20))");
  // Two markers, one binding.
  ASSERT_EQ(Prepare(stmt, sql_text("INSERT INTO ex_missing VALUES (?, ?)"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER id = 1;
  ASSERT_EQ(BindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
  // The missing binding is reported when the statement runs; Prepare with two markers and the
  // single bind both succeed before it.
  EXPECT_EQ(Execute(stmt), SQL_ERROR);
  EXPECT_EQ(sqlstate(stmt), "07001");

  SQLHSTMT fresh = SQL_NULL_HSTMT;
  // A new handle is needed because stmt already has a prepared text, and HY010 is the answer for
  // executing a handle that has none.
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, dbc, &fresh), SQL_SUCCESS);
  EXPECT_EQ(Execute(fresh), SQL_ERROR);
  EXPECT_EQ(sqlstate(fresh), "HY010");
  EXPECT_EQ(ExecDirect(fresh, nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(sqlstate(fresh), "HY090");
  // SQL_NTS is the one negative length that is valid for a text; another one, such as -7, is
  // refused like the null text above.
  EXPECT_EQ(Prepare(fresh, sql_text("SELECT 1"), -7), SQL_ERROR);
  EXPECT_EQ(sqlstate(fresh), "HY090");
}

TEST_F(Executing, BackEndFailureKeepsItsStateAndMessage) {
  SQLHSTMT stmt = statement();
  // The test back end fails with the state and message named in the statement, so both can be
  // followed up to the application's diagnostics.
  EXPECT_EQ(ExecDirect(stmt, sql_text("FAIL '42S02' 'no such table'"), SQL_NTS), SQL_ERROR);
  std::string d = diag(stmt);
  EXPECT_EQ(d.substr(0, 5), "42S02");
  EXPECT_NE(d.find("no such table"), std::string::npos) << d;
}

// CALL ECHO(?, ?, ?): the output parameter receives the first one's value,
// the input/output one its own value with "!" appended (1 added to a number).
TEST_F(Executing, ProcedureCallFillsOutputParameters) {
  // A type of 0 ends the list of parameters, and a null inout or inoutAfter means the call has no
  // input/output parameter to fill or check.
  struct Case {
    const char* text;
    SQLSMALLINT types[3];
    const char* in;
    const char* inout;
    const char* out;
    const char* inoutAfter;
  };
  const Case cases[] = {
      {"CALL ECHO(?, ?, ?)", {SQL_PARAM_INPUT, SQL_PARAM_OUTPUT, SQL_PARAM_INPUT_OUTPUT}, "hello", "abc", "hello", "abc!"},
      {"{call echo(?, ?, ?)}", {SQL_PARAM_INPUT, SQL_PARAM_OUTPUT, SQL_PARAM_INPUT_OUTPUT}, "x", "y", "x", "y!"},
      // Directions of "*U" parameters come from the bindings.
      {"CALL ECHOU(?, ?)", {SQL_PARAM_INPUT, SQL_PARAM_OUTPUT, 0}, "first", nullptr, "first", nullptr},
  };
  SQLHSTMT stmt = statement();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char values[3][32] = {};
    // The output length starts at 0, so the comparison after the call passes only if the driver
    // has stored the real one, such as 5 for "hello".
    SQLLEN lengths[3] = {SQL_NTS, 0, SQL_NTS};
    std::strcpy(values[0], c.in);
    if (c.inout) std::strcpy(values[2], c.inout);
    // The old bindings point at the arrays of the previous iteration. Dropping them also keeps a
    // third binding from the three-marker calls away from ECHOU, which has two.
    ASSERT_EQ(FreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    // Stops at the first type of 0, so ECHOU binds parameters 1 and 2 only.
    for (SQLUSMALLINT p = 1; p <= 3 && c.types[p - 1]; ++p) {
      ASSERT_EQ(BindParameter(stmt, p, c.types[p - 1], SQL_C_CHAR, SQL_VARCHAR, 30, 0, values[p - 1], 32,
                              &lengths[p - 1]),
                SQL_SUCCESS);
    }
    ASSERT_EQ(ExecDirect(stmt, sql_text(c.text), SQL_NTS), SQL_SUCCESS) << diag(stmt);
    EXPECT_STREQ(values[1], c.out);
    EXPECT_EQ(lengths[1], static_cast<SQLLEN>(std::strlen(c.out)));
    if (c.inoutAfter) {
      EXPECT_STREQ(values[2], c.inoutAfter);
    }
    // Closes any result the call left open so that the handle can execute again. SQL_CLOSE does
    // not touch the parameter bindings, which is why the loop resets them separately.
    FreeStmt(stmt, SQL_CLOSE);
  }
}

TEST_F(Executing, MoreResultsWalksEachCommandOnce) {
  SQLHSTMT stmt = statement();
  exec(stmt, "CREATE TABLE ex_a (n INTEGER)");
  exec(stmt, "CREATE TABLE ex_b (t VARCHAR(5))");
  exec(stmt, "INSERT INTO ex_a VALUES (1)");
  exec(stmt, "INSERT INTO ex_b VALUES ('b')");
  ASSERT_EQ(ExecDirect(stmt, sql_text("SELECT * FROM ex_a; SELECT * FROM ex_b"), SQL_NTS), SQL_SUCCESS);
  SQLINTEGER n = 0;
  SQLLEN indicator = 0;
  ASSERT_EQ(Fetch(stmt), SQL_SUCCESS);
  ASSERT_EQ(GetData(stmt, 1, SQL_C_LONG, &n, 0, &indicator), SQL_SUCCESS);
  EXPECT_EQ(n, 1);
  // Moves on after a single Fetch, without first reading the first result to its SQL_NO_DATA.
  ASSERT_EQ(MoreResults(stmt), SQL_SUCCESS) << diag(stmt);
  EXPECT_EQ(rows(stmt), (Strings{"b"}));
  EXPECT_EQ(MoreResults(stmt), SQL_NO_DATA);

  // A back end without several results has none to give.
  SQLHSTMT plain = statement("PLAIN");
  ASSERT_EQ(ExecDirect(plain, sql_text("SELECT * FROM ex_a"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(MoreResults(plain), SQL_NO_DATA);
}

// A failure of the back end is an error with its message, never success
// with whatever the buffer held; only a cut text is a warning.
TEST_F(Executing, NativeSqlAnswers) {
  // The size counts characters including the terminator, and the same number is passed to the
  // narrow and the wide call. A size of 7 therefore leaves room for the six letters of "SELECT".
  struct Case {
    const char* in;
    SQLINTEGER size;
    SQLRETURN rc;
    const char* out;
    const char* state;
  };
  const Case cases[] = {
      {"SELECT * FROM t", 64, SQL_SUCCESS, "SELECT * FROM t", "none"},
      {"SELECT * FROM t", 7, SQL_SUCCESS_WITH_INFO, "SELECT", "01004"},
      {"FAIL now", 64, SQL_ERROR, "", "42000"},
  };
  // The returned handle is not used, since SQLNativeSql works on the connection dbc.
  statement();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    char out[64] = "";
    SQLINTEGER length = -5;
    EXPECT_EQ(NativeSql(dbc, sql_text(c.in), SQL_NTS, sql_text(out), c.size, &length), c.rc);
    EXPECT_STREQ(out, c.out);
    // For an error only the class, the first two characters, is compared; for the other cases the
    // whole state is, with "none" standing for no diagnostic.
    EXPECT_EQ(sqlstate(dbc, SQL_HANDLE_DBC).substr(0, c.rc == SQL_ERROR ? 2 : 5),
              std::string(c.state).substr(0, c.rc == SQL_ERROR ? 2 : 5));
    // The wide form counts characters and cuts where the narrow one does.
    SQLWCHAR wide[64] = {};
    SQLWCHAR in[64] = {};
    // The loop copies no terminator; the zero-filled array supplies it. Widening character by
    // character is enough because the texts are plain ASCII.
    for (size_t i = 0; c.in[i]; ++i) in[i] = static_cast<SQLWCHAR>(c.in[i]);
    EXPECT_EQ(NativeSqlW(dbc, in, SQL_NTS, wide, c.size, &length), c.rc);
    std::string narrowed;
    for (SQLWCHAR* w = wide; *w; ++w) narrowed += static_cast<char>(*w);
    EXPECT_EQ(narrowed, std::string(c.out).substr(0, c.rc == SQL_SUCCESS_WITH_INFO ? c.size - 1 : 64));
  }
}

TEST_F(Executing, CursorNamesRoundTrip) {
  SQLHSTMT stmt = statement();
  ASSERT_EQ(SetCursorName(stmt, sql_text("orders_cursor"), SQL_NTS), SQL_SUCCESS) << diag(stmt);
  char name[32] = "";
  SQLSMALLINT length = 0;
  EXPECT_EQ(GetCursorName(stmt, sql_text(name), sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "orders_cursor");
  EXPECT_EQ(length, 13);
  // Seven bytes hold "orders" and the terminator, so the name is cut and the call answers with a
  // warning.
  EXPECT_EQ(GetCursorName(stmt, sql_text(name), 7, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(name, "orders");
  EXPECT_EQ(sqlstate(stmt), "01004");
  SQLWCHAR wide[8] = {};
  // The size is in characters, not bytes: 8 give the seven characters "orders_" and a terminator.
  // The length still reports the full 13, which tells the caller how much room the name needs.
  EXPECT_EQ(GetCursorNameW(stmt, wide, 8, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 13);
  EXPECT_EQ(wide[6], '_');
  EXPECT_EQ(wide[7], 0);
}

}  // namespace
