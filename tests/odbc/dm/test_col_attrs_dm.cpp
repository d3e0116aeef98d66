// Column attributes through unixODBC's Driver Manager in ODBC 2 and ODBC 3
// environments: the ODBC 2 answers of SQLColAttributes, and the bookmark
// column described alike by SQLDescribeCol, SQLColAttribute(s) and the IRD.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "tests/odbc/dm/dm_session.h"

namespace {

using kv::test::sql_number;
using kv::test::sql_text;

// Runs statements over a real Driver Manager connection and compares what the column attribute
// calls report with fixed expectations. The test parameter is the ODBC version, which sets the
// environment of the session and also picks the call and field names used. SetUp makes a
// three-column table and stores the SELECT over it. A test executes that text, or another, before
// it asks for attributes, since they describe the current result.
class ColAttrsThroughDM : public ::testing::TestWithParam<SQLULEN> {
 protected:
  void SetUp() override {
    const std::string table = odbc3() ? "colattrs3" : "colattrs2";
    // The result is ignored on purpose: the drop fails when the table does not exist yet, and only
    // the CREATE has to succeed.
    exec("DROP TABLE " + table);
    ASSERT_EQ(exec("CREATE TABLE " + table + " (v VARCHAR(5), l LONGVARCHAR, n NUMERIC(6,2))"),
              SQL_SUCCESS);
    select = "SELECT v, l, n FROM " + table;
  }
  bool odbc3() const { return GetParam() == SQL_OV_ODBC3; }
  SQLRETURN exec(const std::string& sql) { return session.exec(sql); }
  std::string state() const { return session.state(); }
  // Asks for one numeric field through the call that belongs to the version under test. The value
  // starts at -99, which no test expects, so a call that leaves it unset cannot pass as a right
  // answer. A failing call is reported with its SQLSTATE but does not stop the test.
  SQLLEN attribute(SQLUSMALLINT column, SQLUSMALLINT field) {
    SQLLEN value = -99;
    SQLRETURN rc = odbc3() ? SQLColAttribute(stmt, column, field, nullptr, 0, nullptr, &value)
                           : SQLColAttributes(stmt, column, field, nullptr, 0, nullptr, &value);
    EXPECT_EQ(rc, SQL_SUCCESS) << column << " " << field << " " << state();
    return value;
  }

  // Must stay declared before stmt, which is a reference into this session; members are
  // initialised in declaration order.
  kv::test::DmSession session{"KVCOLATTR", GetParam()};
  SQLHSTMT& stmt = session.stmt;
  std::string select;
};

// Cases that exist in one ODBC version only run for that version.
class ColAttrsOdbc2ThroughDM : public ColAttrsThroughDM {};
class ColAttrsOdbc3ThroughDM : public ColAttrsThroughDM {};

TEST_P(ColAttrsOdbc2ThroughDM, Odbc2FieldsAnswerByTheirOwnRules) {
  ASSERT_EQ(exec(select), SQL_SUCCESS) << state();
  struct Case {
    SQLUSMALLINT column, field;
    SQLLEN value;
  };
  // Columns are 1 = v VARCHAR(5), 2 = l LONGVARCHAR, 3 = n NUMERIC(6,2). The length 8 of column 3
  // is its display form in characters: 6 digits, a sign and a decimal point.
  const Case cases[] = {
      {1, SQL_COLUMN_UNSIGNED, SQL_FALSE},         {3, SQL_COLUMN_UNSIGNED, SQL_FALSE},
      {1, SQL_COLUMN_CASE_SENSITIVE, SQL_FALSE},   {2, SQL_COLUMN_CASE_SENSITIVE, SQL_FALSE},
      {1, SQL_COLUMN_SEARCHABLE, SQL_SEARCHABLE},  {2, SQL_COLUMN_SEARCHABLE, SQL_LIKE_ONLY},
      {3, SQL_COLUMN_SEARCHABLE, SQL_ALL_EXCEPT_LIKE},
      {3, SQL_COLUMN_MONEY, SQL_FALSE},            {3, SQL_COLUMN_LENGTH, 8},
  };
  for (const Case& c : cases) EXPECT_EQ(attribute(c.column, c.field), c.value) << c.column << " " << c.field;
  // The back end's unsigned integers are unsigned (column 8 holds internal
  // type 7, a 16-bit unsigned integer).
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(exec("SELECT ALLTYPES"), SQL_SUCCESS) << state();
  EXPECT_EQ(attribute(8, SQL_COLUMN_UNSIGNED), SQL_TRUE);
  EXPECT_EQ(attribute(6, SQL_COLUMN_UNSIGNED), SQL_FALSE);
}

// The buffer length matters only for text fields: a numeric field takes
// SQL_IS_INTEGER and its kin, a text field refuses a negative length.
TEST_P(ColAttrsOdbc3ThroughDM, BufferLengthIsIgnoredForNumericFields) {
  ASSERT_EQ(exec(select), SQL_SUCCESS) << state();
  // These marks are negative constants, so each one doubles as the invalid negative length for the
  // name field below.
  for (SQLSMALLINT mark : {SQL_IS_INTEGER, SQL_IS_UINTEGER, SQL_IS_SMALLINT, SQL_IS_POINTER}) {
    SCOPED_TRACE(mark);
    SQLLEN value = -99;
    EXPECT_EQ(SQLColAttribute(stmt, 1, SQL_DESC_LENGTH, nullptr, mark, nullptr, &value), SQL_SUCCESS) << state();
    // Column 1 is VARCHAR(5), hence a length of 5 under every mark.
    EXPECT_EQ(value, 5);
    value = -99;
    EXPECT_EQ(SQLColAttribute(stmt, 1, SQL_DESC_NULLABLE, nullptr, mark, nullptr, &value), SQL_SUCCESS) << state();
    EXPECT_EQ(value, SQL_NULLABLE);
    char name[16] = "";
    EXPECT_EQ(SQLColAttribute(stmt, 1, SQL_DESC_NAME, name, mark, nullptr, nullptr), SQL_ERROR);
    // The state has to be read right after the failing call, because the next call on the
    // statement replaces its diagnostics.
    EXPECT_EQ(state(), "HY090");
  }
}

// A fixed bookmark is an SQL_INTEGER of 4 bytes, a variable one (ODBC 3
// only) an SQL_BINARY of 8, whichever call describes it.
TEST_P(ColAttrsThroughDM, BookmarkColumnIsDescribedAlike) {
  struct Case {
    SQLULEN useBookmarks;
    SQLSMALLINT type;
    SQLULEN size;
  };
  // In an ODBC 2 environment the variable setting is expected to give the same 4-byte integer as
  // the fixed one.
  const SQLSMALLINT variableType = odbc3() ? SQL_BINARY : SQL_INTEGER;
  const Case cases[] = {{SQL_UB_ON, SQL_INTEGER, 4}, {SQL_UB_VARIABLE, variableType, odbc3() ? 8u : 4u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.useBookmarks);
    // The bookmark setting cannot be changed while a cursor is open, and the previous round leaves
    // one open. The close inside exec would come too late, after the setting.
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    if (odbc3()) {
      ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, sql_number(c.useBookmarks), 0), SQL_SUCCESS);
    } else {
      ASSERT_EQ(SQLSetStmtOption(stmt, SQL_USE_BOOKMARKS, c.useBookmarks), SQL_SUCCESS) << state();
    }
    ASSERT_EQ(exec(select), SQL_SUCCESS) << state();
    char name[16] = "";
    // The start values differ from every expected result (0 digits and SQL_NO_NULLS, which is 0),
    // so an output that is never written shows up as a failure.
    SQLSMALLINT type = 0, digits = -1, nullable = -1;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(stmt, 0, sql_text(name), sizeof name, nullptr, &type, &size, &digits, &nullable),
              SQL_SUCCESS)
        << state();
    EXPECT_STREQ(name, "BOOKMARK");
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(digits, 0);
    EXPECT_EQ(nullable, SQL_NO_NULLS);
    if (!odbc3()) {
      EXPECT_EQ(attribute(0, SQL_COLUMN_TYPE), c.type);
      EXPECT_EQ(attribute(0, SQL_COLUMN_LENGTH), static_cast<SQLLEN>(c.size));
      continue;
    }
    EXPECT_EQ(attribute(0, SQL_DESC_CONCISE_TYPE), c.type);
    EXPECT_EQ(attribute(0, SQL_DESC_OCTET_LENGTH), static_cast<SQLLEN>(c.size));
    // This is the statement's own implicit descriptor, so it is not freed here. Its record 0 is
    // the bookmark column.
    SQLHDESC ird = SQL_NULL_HDESC;
    ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
    // The variable types must match the fields: SQLGetDescField writes an SQLSMALLINT for the
    // concise type and an SQLLEN for the octet length, through an untyped pointer.
    SQLSMALLINT irdType = 0;
    SQLLEN octets = 0;
    ASSERT_EQ(SQLGetDescField(ird, 0, SQL_DESC_CONCISE_TYPE, &irdType, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetDescField(ird, 0, SQL_DESC_OCTET_LENGTH, &octets, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(irdType, c.type);
    EXPECT_EQ(octets, static_cast<SQLLEN>(c.size));
  }
}

// The bookmark test runs once per version, and the lambda turns the numeric parameter into a
// readable test name suffix.
INSTANTIATE_TEST_SUITE_P(Versions, ColAttrsThroughDM, ::testing::Values(SQL_OV_ODBC2, SQL_OV_ODBC3),
                         [](const auto& info) { return info.param == SQL_OV_ODBC3 ? "Odbc3" : "Odbc2"; });

INSTANTIATE_TEST_SUITE_P(Odbc2, ColAttrsOdbc2ThroughDM, ::testing::Values(SQL_OV_ODBC2));
INSTANTIATE_TEST_SUITE_P(Odbc3, ColAttrsOdbc3ThroughDM, ::testing::Values(SQL_OV_ODBC3));

}  // namespace
