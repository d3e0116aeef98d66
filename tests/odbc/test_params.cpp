// Parameter bindings and data-at-execution through the test driver's
// exports (both designs: the layer collecting SQLPutData pieces, and the
// back end asking for them), parameter descriptions, and HexToBytes.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <vector>

#include "odbc/params.h"
#include "tests/odbc/param_driver.h"

namespace {

using kv::test::attr_value;
using kv::test::sql_text;

using Params = kv::test::ParamDriver;
using Strings = std::vector<std::string>;

TEST(HexToBytes, AcceptsOnlyWholePairsOfHexDigits) {
  struct Case {
    const char* text;
    bool ok;
    std::string bytes;
  };
  const Case cases[] = {
      {"414243", true, "ABC"},
      {"0aFf", true, std::string("\x0a\xff", 2)},
      {"", true, ""},
      {"4G", false, ""},   // not a digit: never silently 0
      {"414", false, ""},  // an odd last digit is not dropped
      {"41 2", false, ""},
  };
  for (const Case& c : cases) {
    // Large enough for the longest accepted text here, which decodes to 3 bytes.
    uint8_t out[8] = {};
    EXPECT_EQ(HexToBytes(out, c.text, std::strlen(c.text)), c.ok) << c.text;
    // After a refusal the content of the buffer is left unchecked.
    if (c.ok) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), c.bytes.size()), c.bytes) << c.text;
    }
  }
}

TEST_F(Params, BindingChecks) {
  SQLHSTMT stmt = statement();
  SQLINTEGER value = 0;
  SQLLEN length = 0;
  struct Case {
    SQLUSMALLINT number;
    SQLSMALLINT paramType;
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    SQLULEN columnSize;
    SQLSMALLINT scale;
    bool withData;
    SQLRETURN rc;
    const char* state;
  };
  // Parameter numbers end at 1024. A null data pointer is refused for input but allowed for
  // output. In the last row, plain truncation to 32 bits would turn the column size into 5, hence
  // the clamping and the warning 01S02.
  const Case cases[] = {
      {1024, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, true, SQL_SUCCESS, "none"},
      {1025, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, true, SQL_ERROR, "07009"},
      {1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, false, SQL_ERROR, "HY009"},
      {1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, false, SQL_SUCCESS, "none"},
      {1, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, -1, true, SQL_ERROR, "HY094"},
      {1, SQL_PARAM_INPUT, 1234, SQL_INTEGER, 0, 0, true, SQL_ERROR, "07006"},
      // A column size beyond 32 bits reaches the back end clamped, with a word.
      {1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, (SQLULEN{1} << 32) + 5, 0, true, SQL_SUCCESS_WITH_INFO, "01S02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // withData governs both pointers, so a case without data passes null for the value and for its
    // length.
    EXPECT_EQ(BindParameter(stmt, c.number, c.paramType, c.cType, c.sqlType, c.columnSize, c.scale,
                            c.withData ? &value : nullptr, 4, c.withData ? &length : nullptr),
              c.rc);
    // Cutting to five characters leaves a SQLSTATE whole and "none" as it is.
    EXPECT_EQ(sqlstate(stmt).substr(0, 5), std::string(c.state).substr(0, 5));
  }
}

TEST_F(Params, DescribedByTheirTargetColumns) {
  SQLHSTMT stmt = statement();
  exec(stmt, "CREATE TABLE pa_desc (id INTEGER, name VARCHAR(20))");
  ASSERT_EQ(Prepare(stmt, sql_text("UPDATE pa_desc SET name = ? WHERE id = ?"), SQL_NTS), SQL_SUCCESS) << diag(stmt);
  SQLSMALLINT count = 0;
  ASSERT_EQ(NumParams(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  struct Expected {
    SQLSMALLINT type;
    SQLULEN size;
  };
  // The order is that of the markers in the statement, not of the table's columns: name comes
  // first with its declared 20 characters, then id with the 10 digits of an INTEGER.
  const Expected expected[] = {{SQL_VARCHAR, 20}, {SQL_INTEGER, 10}};
  for (SQLUSMALLINT p = 1; p <= 2; ++p) {
    SQLSMALLINT type = 0, scale = -1, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(DescribeParam(stmt, p, &type, &size, &scale, &nullable), SQL_SUCCESS) << diag(stmt);
    EXPECT_EQ(type, expected[p - 1].type) << p;
    EXPECT_EQ(size, expected[p - 1].size) << p;
    EXPECT_EQ(nullable, SQL_NULLABLE) << p;
  }
  // The statement has two markers, so number 3 is refused even though no output is requested.
  EXPECT_EQ(DescribeParam(stmt, 3, nullptr, nullptr, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(sqlstate(stmt), "07009");
}

// Both designs must collect the same values: two data-at-execution
// parameters over two parameter sets, asked row by row, parameter by
// parameter; text arrives in pieces; a NULL put replaces what came before.
class DataAtExec : public Params, public ::testing::WithParamInterface<const char*> {};

TEST_P(DataAtExec, PiecesAreAppendedRowByRow) {
  SQLHSTMT stmt = statement(GetParam());
  // The design's name is part of the table name, which keeps the two runs of each test apart.
  std::string table = std::string("pa_dae_") + GetParam();
  exec(stmt, ("CREATE TABLE " + table + " (a VARCHAR(40), b VARCHAR(40))").c_str());
  // The data pointers come back as tokens, the row through the
  // parameters-processed count.
  char tokenA[2][4] = {"a0", "a1"};
  char tokenB[2][4] = {"b0", "b1"};
  SQLULEN processed = 0;
  ASSERT_EQ(SetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  // Both ways of requesting data at execution are covered: the macro gives -100 for length 0, the
  // constant is -2. The two parameters share this array, so element 0 serves the first row of both
  // and element 1 the second.
  SQLLEN lengths[2] = {SQL_LEN_DATA_AT_EXEC(0), SQL_DATA_AT_EXEC};
  ASSERT_EQ(SetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, attr_value(2), 0), SQL_SUCCESS);
  ASSERT_EQ(BindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, tokenA, 4, lengths), SQL_SUCCESS);
  ASSERT_EQ(BindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, tokenB, 4, lengths), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect(stmt, sql_text(("INSERT INTO " + table + " VALUES (?, ?)").c_str()), SQL_NTS), SQL_NEED_DATA)
      << diag(stmt);

  struct Ask {
    void* token;
    SQLULEN row;
    std::vector<const char*> pieces;  // nullptr: SQL_NULL_DATA
  };
  // The same token is expected for both rows: the pointer comes back as bound, not advanced to the
  // row's element. Only the processed count tells the rows apart.
  const Ask asks[] = {
      {tokenA, 1, {"hel", "lo"}},
      {tokenB, 1, {"x"}},
      {tokenA, 2, {"gone", nullptr}},
      {tokenB, 2, {"w", "or", "ld"}},
  };
  for (const Ask& ask : asks) {
    SQLPOINTER token = nullptr;
    // Each call closes the value put before it and names the next one wanted, so it has to come
    // before the pieces.
    ASSERT_EQ(ParamData(stmt, &token), SQL_NEED_DATA) << diag(stmt);
    EXPECT_EQ(token, ask.token);
    EXPECT_EQ(processed, ask.row);
    for (const char* piece : ask.pieces)
      ASSERT_EQ(PutData(stmt, const_cast<char*>(piece), piece ? SQL_NTS : SQL_NULL_DATA), SQL_SUCCESS) << diag(stmt);
  }
  SQLPOINTER token = nullptr;
  // The fifth call finds nothing left to ask for, and completes the insert.
  ASSERT_EQ(ParamData(stmt, &token), SQL_SUCCESS) << diag(stmt);
  // Back to one parameter set before the same statement handle runs the query.
  ASSERT_EQ(SetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, attr_value(1), 0), SQL_SUCCESS);
  // In row 2 the NULL discards "gone", while "w", "or" and "ld" join to "world".
  EXPECT_EQ(query(stmt, ("SELECT * FROM " + table).c_str()), (Strings{"hello|x", "NULL|world"}));
}

TEST_P(DataAtExec, FixedSizeValueComesInOnePiece) {
  SQLHSTMT stmt = statement(GetParam());
  std::string table = std::string("pa_fixed_") + GetParam();
  exec(stmt, ("CREATE TABLE " + table + " (n INTEGER)").c_str());
  // Serves only as the token. Its 0 differs from the 42 sent later, so the final query shows which
  // of the two was stored.
  SQLINTEGER n = 0;
  SQLLEN length = SQL_DATA_AT_EXEC;
  ASSERT_EQ(BindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &n, 0, &length), SQL_SUCCESS);
  // Without a pending SQLParamData there is nothing to put.
  SQLINTEGER value = 42;
  EXPECT_EQ(PutData(stmt, &value, 0), SQL_ERROR);
  EXPECT_EQ(sqlstate(stmt), "HY010");
  ASSERT_EQ(ExecDirect(stmt, sql_text(("INSERT INTO " + table + " VALUES (?)").c_str()), SQL_NTS), SQL_NEED_DATA);
  SQLPOINTER token = nullptr;
  ASSERT_EQ(ParamData(stmt, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, &n);
  // A length of 0 is fine here because the C type fixes the size of the value.
  ASSERT_EQ(PutData(stmt, &value, 0), SQL_SUCCESS) << diag(stmt);
  // The value is complete after one piece. The refused second put does not spoil the statement,
  // which still finishes below with 42.
  EXPECT_EQ(PutData(stmt, &value, 0), SQL_ERROR);
  EXPECT_EQ(sqlstate(stmt), "HY010");
  ASSERT_EQ(ParamData(stmt, &token), SQL_SUCCESS) << diag(stmt);
  EXPECT_EQ(query(stmt, ("SELECT * FROM " + table).c_str()), (Strings{"42"}));
}

// Hexadecimal text for a binary parameter arrives as bytes, whole or not
// at all.
TEST_P(DataAtExec, HexTextBecomesBytes) {
  SQLHSTMT stmt = statement(GetParam());
  std::string table = std::string("pa_hex_") + GetParam();
  exec(stmt, ("CREATE TABLE " + table + " (b VARBINARY(10))").c_str());
  char token[1];
  SQLLEN length = SQL_DATA_AT_EXEC;
  ASSERT_EQ(BindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARBINARY, 10, 0, token, 0, &length), SQL_SUCCESS);
  // The malformed texts run on a second statement of the same connection, bound in the same way.
  SQLHSTMT other = SQL_NULL_HSTMT;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, dbc, &other), SQL_SUCCESS);
  ASSERT_EQ(BindParameter(other, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARBINARY, 10, 0, token, 0, &length), SQL_SUCCESS);
  std::string insert = "INSERT INTO " + table + " VALUES (?)";
  struct Case {
    SQLHSTMT stmt;
    const char* hex;
    SQLRETURN rc;
    const char* state;
  };
  for (const Case& c : {Case{stmt, "414243", SQL_SUCCESS, "none"}, Case{other, "41G2", SQL_ERROR, "22018"},
                        Case{other, "414", SQL_ERROR, "22018"}}) {
    SCOPED_TRACE(c.hex);
    ASSERT_EQ(ExecDirect(c.stmt, sql_text(insert.c_str()), SQL_NTS), SQL_NEED_DATA);
    SQLPOINTER got = nullptr;
    ASSERT_EQ(ParamData(c.stmt, &got), SQL_NEED_DATA);
    SQLRETURN put = PutData(c.stmt, const_cast<char*>(c.hex), SQL_NTS);
    // The refusal may come from the put itself or from the SQLParamData that ends the value.
    // Whichever call fails first supplies the result, so one expectation serves both designs.
    EXPECT_EQ(SQL_SUCCEEDED(put) ? ParamData(c.stmt, &got) : put, c.rc);
    EXPECT_EQ(sqlstate(c.stmt), std::string(c.state).substr(0, 5));
    // Closing ends the execution but keeps the binding, which the next case on the same statement
    // needs.
    FreeStmt(c.stmt, SQL_CLOSE);
  }
  // Exactly one row: neither "41G2" nor "414" may leave a partly converted value behind.
  EXPECT_EQ(query(stmt, ("SELECT * FROM " + table).c_str()), (Strings{"414243"}));
}

// Runs each DataAtExec test once per data source; the string is the source that statement()
// connects to.
INSTANTIATE_TEST_SUITE_P(Designs, DataAtExec, ::testing::Values("PARAMS", "PARAMSV2"));

}  // namespace
