// Descriptor fields, records and copies through the test driver's exports:
// each kind of descriptor read field by field, writes that keep the column
// and parameter bindings in step, SQLGetDescRec/SQLSetDescRec, SQLCopyDesc,
// explicit descriptors shared by statements, and SQLColAttribute(s)
// answers written at their full width.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tests/odbc/kvtest_driver.h"

namespace {

using kv::test::sql_text;

// SQLSetDescField takes its value as a pointer argument, so an integer field travels inside the
// pointer itself. Going through intptr_t makes the conversion at pointer width and keeps the sign:
// SQL_C_SLONG, which is -16, arrives as -16.
SQLPOINTER number(SQLLEN n) { return reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(n)); }

// A start value for outputs. If the driver stored 20 in the low four bytes of an SQLLEN holding
// this fill, the variable would read 0xAAAAAAAA00000014 on a little-endian machine and the
// comparison would fail.
constexpr SQLLEN kFill = static_cast<SQLLEN>(0xAAAAAAAAAAAAAAAAull);

// The order of the enumerators is the index into kAttributes in desc(), so the two lists must
// change together.
enum class Kind { Ard, Apd, Ird, Ipd };

// Fixture with one connection per test, since GoogleTest builds a new fixture object for each
// test. The entry points declared here are called through pointers; AllocHandle, FreeHandle and
// GetDiagRec come from the base class.
class DescFields : public kv::test::KvTestDriver {
 protected:
  DescFields() : KvTestDriver("desc.log") {
    // The source is added before the connection is opened under the same name. The base class and
    // the member initializers are finished by then, so the null value dbc starts with is replaced
    // here.
    add_source("DESC", {});
    dbc = connection("DESC");
  }

  // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and can't
  // be used in a function that returns one. After a failure the caller gets the null handle and
  // the test goes on.
  SQLHSTMT new_stmt() {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(AllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    return stmt;
  }
  // A failed ASSERT leaves this helper but not the calling test, which carries on with its next
  // line. SQL_SUCCESS_WITH_INFO passes as well as SQL_SUCCESS.
  void exec(SQLHSTMT stmt, const char* text) {
    ASSERT_TRUE(SQL_SUCCEEDED(ExecDirect(stmt, sql_text(text), SQL_NTS))) << text;
  }
  // A statement over a new table of three rows (a INTEGER, b VARCHAR(20),
  // c NUMERIC(10,2)), its SELECT executed.
  SQLHSTMT select_stmt(const std::string& table) {
    // One handle runs all the statements. CREATE TABLE and INSERT open no cursor, so nothing has
    // to be closed before the SELECT. Each test passes a table name of its own.
    SQLHSTMT stmt = new_stmt();
    exec(stmt, ("CREATE TABLE " + table + " (a INTEGER, b VARCHAR(20), c NUMERIC(10,2))").c_str());
    for (const char* row : {"(1, 'one', 1.25)", "(2, 'two', 2.5)", "(3, 'three', 3.75)"})
      exec(stmt, ("INSERT INTO " + table + " VALUES " + row).c_str());
    // The cursor is left open before the first row, so the caller's first Fetch answers a = 1.
    // Executing the SELECT also gives the IRD its three records.
    exec(stmt, ("SELECT a, b, c FROM " + table).c_str());
    return stmt;
  }
  // Returns the descriptor attached to the statement at this moment. After SQL_ATTR_APP_ROW_DESC
  // is set, or an explicit descriptor is freed, the ARD is a different handle and has to be asked
  // for again.
  SQLHDESC desc(SQLHSTMT stmt, Kind kind) {
    static constexpr SQLINTEGER kAttributes[] = {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC,
                                                 SQL_ATTR_IMP_ROW_DESC, SQL_ATTR_IMP_PARAM_DESC};
    SQLHDESC d = SQL_NULL_HDESC;
    EXPECT_EQ(GetStmtAttr(stmt, kAttributes[static_cast<int>(kind)], &d, 0, nullptr), SQL_SUCCESS);
    return d;
  }
  // Reads the first diagnostic record of a handle. It has to run before the next ODBC call on that
  // handle, which replaces the diagnostics. With no record to read it answers "none", so a test
  // can also check that nothing was posted.
  std::string state(SQLSMALLINT type, SQLHANDLE handle) {
    // Five characters of SQLSTATE and the terminator.
    SQLCHAR sqlstate[6] = "";
    SQLRETURN rc = GetDiagRec(type, handle, 1, sqlstate, nullptr, nullptr, 0, nullptr);
    return SQL_SUCCEEDED(rc) ? reinterpret_cast<char*>(sqlstate) : "none";
  }
  // A 16-bit field of a record.
  SQLSMALLINT small(SQLHDESC d, SQLSMALLINT record, SQLSMALLINT field) {
    // The start value shows up in the caller's comparison when nothing was written, for instance
    // on SQL_NO_DATA. The helper must not be used for wider fields such as SQL_DESC_LENGTH, as the
    // driver would write past these two bytes.
    SQLSMALLINT v = -999;
    EXPECT_EQ(GetDescField(d, record, field, &v, 0, nullptr), SQL_SUCCESS) << field;
    return v;
  }

  SQLHDBC dbc = SQL_NULL_HDBC;
  KV_DRIVER_FN(ExecDirect);
  KV_DRIVER_FN(Fetch);
  KV_DRIVER_FN(BindCol);
  KV_DRIVER_FN(BindParameter);
  KV_DRIVER_FN(GetStmtAttr);
  KV_DRIVER_FN(SetStmtAttr);
  KV_DRIVER_FN(GetDescField);
  KV_DRIVER_FN(SetDescField);
  KV_DRIVER_FN(GetDescRec);
  KV_DRIVER_FN(SetDescRec);
  KV_DRIVER_FN(CopyDesc);
  KV_DRIVER_FN(ColAttribute);
  KV_DRIVER_FN(CloseCursor);
  // The wide functions are looked up by their exported names in lib, a member of the base class,
  // which is constructed before these initializers run.
  decltype(SQLGetDescFieldW)* GetDescFieldW =
      lib.function<decltype(SQLGetDescFieldW)>("SQLGetDescFieldW");
  decltype(SQLSetDescFieldW)* SetDescFieldW =
      lib.function<decltype(SQLSetDescFieldW)>("SQLSetDescFieldW");
  decltype(SQLGetDescRecW)* GetDescRecW = lib.function<decltype(SQLGetDescRecW)>("SQLGetDescRecW");
};

// One field of one kind of descriptor: its result, and the number it
// answers at the width ODBC gives it (the bytes past it stay untouched), or
// its text, or the SQLSTATE it fails with.
struct ReadCase {
  // A case may leave out its trailing members: SQL_NO_DATA cases stop after rc, and text or
  // failure cases give width and value as 0 to reach text. Record 0 stands for the header fields
  // or the bookmark record.
  Kind kind;
  SQLSMALLINT record;
  SQLSMALLINT field;
  SQLRETURN rc;
  int width = 0;  // bytes of a number; 0: a text or a failure
  SQLLEN value = 0;
  const char* text = "";  // the text, or the SQLSTATE of a failure
};

// One statement has an executed SELECT, two bound columns and one bound parameter, so all four
// descriptors have records to read. The table then names the field, and the loop picks its check
// from the result code and the width.
TEST_F(DescFields, GetDescFieldOnEachKind) {
  SQLHSTMT stmt = select_stmt("DF_READ");
  SQLINTEGER a = 0;
  char b[32];
  SQLLEN ia = 0, ib = 0, ip = 0;
  // Columns 1 and 2 are bound and column 3 is not. The ARD count is therefore 2, and reading its
  // record 3 answers SQL_NO_DATA although the result has three columns.
  ASSERT_EQ(BindCol(stmt, 1, SQL_C_SLONG, &a, 0, &ia), SQL_SUCCESS);
  ASSERT_EQ(BindCol(stmt, 2, SQL_C_CHAR, b, sizeof b, &ib), SQL_SUCCESS);
  // The 21 bytes are 20 characters and a terminator: the APD reports an octet length of 21 and a
  // length of 20. In the same way the 32 bytes of b give 32 and 31 on the ARD.
  char p[21] = "x";
  ASSERT_EQ(BindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, p, sizeof p, &ip),
            SQL_SUCCESS);
  // For the NUMERIC(10,2) column the octet length of 12 is its 10 digits plus a sign and a decimal
  // point. SQL_DESC_COUNT and SQL_DESC_ARRAY_SIZE are header fields, so they are read with record
  // 0, where a record field such as SQL_DESC_TYPE gives 07009.
  const ReadCase cases[] = {
      // The IRD answers from the result columns.
      {Kind::Ird, 1, SQL_DESC_CONCISE_TYPE, SQL_SUCCESS, 2, SQL_INTEGER},
      {Kind::Ird, 1, SQL_DESC_NUM_PREC_RADIX, SQL_SUCCESS, 4, 10},
      {Kind::Ird, 2, SQL_DESC_TYPE, SQL_SUCCESS, 2, SQL_VARCHAR},
      {Kind::Ird, 2, SQL_DESC_LENGTH, SQL_SUCCESS, 8, 20},
      {Kind::Ird, 2, SQL_DESC_OCTET_LENGTH, SQL_SUCCESS, 8, 20},
      {Kind::Ird, 2, SQL_DESC_DISPLAY_SIZE, SQL_SUCCESS, 8, 20},
      {Kind::Ird, 2, SQL_DESC_CASE_SENSITIVE, SQL_SUCCESS, 4, SQL_TRUE},
      {Kind::Ird, 2, SQL_DESC_SEARCHABLE, SQL_SUCCESS, 2, SQL_PRED_SEARCHABLE},
      {Kind::Ird, 2, SQL_DESC_NAME, SQL_SUCCESS, 0, 0, "B"},
      {Kind::Ird, 2, SQL_DESC_TYPE_NAME, SQL_SUCCESS, 0, 0, "VARCHAR"},
      {Kind::Ird, 2, SQL_DESC_LITERAL_PREFIX, SQL_SUCCESS, 0, 0, "'"},
      {Kind::Ird, 3, SQL_DESC_PRECISION, SQL_SUCCESS, 2, 10},
      {Kind::Ird, 3, SQL_DESC_SCALE, SQL_SUCCESS, 2, 2},
      {Kind::Ird, 3, SQL_DESC_OCTET_LENGTH, SQL_SUCCESS, 8, 12},
      {Kind::Ird, 3, SQL_DESC_FIXED_PREC_SCALE, SQL_SUCCESS, 2, SQL_TRUE},
      {Kind::Ird, 3, SQL_DESC_UNSIGNED, SQL_SUCCESS, 2, SQL_FALSE},
      {Kind::Ird, 3, SQL_DESC_NULLABLE, SQL_SUCCESS, 2, SQL_NULLABLE},
      {Kind::Ird, 3, SQL_DESC_UPDATABLE, SQL_SUCCESS, 2, SQL_ATTR_READONLY},
      {Kind::Ird, 4, SQL_DESC_CONCISE_TYPE, SQL_NO_DATA},
      {Kind::Ird, 0, SQL_DESC_NAME, SQL_ERROR, 0, 0, "07009"},  // bookmarks off
      {Kind::Ird, 1, SQL_DESC_DATA_PTR, SQL_ERROR, 0, 0, "HY091"},
      {Kind::Ird, 1, 9999, SQL_ERROR, 0, 0, "IM001"},
      // The ARD records are the column bindings.
      {Kind::Ard, 1, SQL_DESC_CONCISE_TYPE, SQL_SUCCESS, 2, SQL_C_SLONG},
      {Kind::Ard, 1, SQL_DESC_OCTET_LENGTH, SQL_SUCCESS, 8, 4},
      {Kind::Ard, 1, SQL_DESC_NUM_PREC_RADIX, SQL_SUCCESS, 4, 10},
      {Kind::Ard, 2, SQL_DESC_TYPE, SQL_SUCCESS, 2, SQL_C_CHAR},
      {Kind::Ard, 2, SQL_DESC_LENGTH, SQL_SUCCESS, 8, 31},
      {Kind::Ard, 2, SQL_DESC_OCTET_LENGTH, SQL_SUCCESS, 8, 32},
      {Kind::Ard, 0, SQL_DESC_COUNT, SQL_SUCCESS, 2, 2},
      {Kind::Ard, 3, SQL_DESC_CONCISE_TYPE, SQL_NO_DATA},
      {Kind::Ard, 1, SQL_DESC_DISPLAY_SIZE, SQL_ERROR, 0, 0, "HY091"},
      {Kind::Ard, 1, SQL_DESC_NAME, SQL_ERROR, 0, 0, "HY091"},
      // The APD and IPD records are the parameter bindings.
      {Kind::Apd, 1, SQL_DESC_CONCISE_TYPE, SQL_SUCCESS, 2, SQL_C_CHAR},
      {Kind::Apd, 1, SQL_DESC_OCTET_LENGTH, SQL_SUCCESS, 8, 21},
      {Kind::Apd, 1, SQL_DESC_LENGTH, SQL_SUCCESS, 8, 20},
      {Kind::Apd, 0, SQL_DESC_TYPE, SQL_ERROR, 0, 0, "07009"},
      {Kind::Apd, 1, SQL_DESC_PARAMETER_TYPE, SQL_ERROR, 0, 0, "HY091"},
      {Kind::Apd, 0, SQL_DESC_ARRAY_SIZE, SQL_SUCCESS, 8, 1},
      {Kind::Ipd, 1, SQL_DESC_CONCISE_TYPE, SQL_SUCCESS, 2, SQL_VARCHAR},
      {Kind::Ipd, 1, SQL_DESC_LENGTH, SQL_SUCCESS, 8, 20},
      {Kind::Ipd, 1, SQL_DESC_PARAMETER_TYPE, SQL_SUCCESS, 2, SQL_PARAM_INPUT},
      {Kind::Ipd, 1, SQL_DESC_NULLABLE, SQL_SUCCESS, 2, SQL_NULLABLE},
      {Kind::Ipd, 1, SQL_DESC_TYPE_NAME, SQL_SUCCESS, 0, 0, "VARCHAR"},
      {Kind::Ipd, 0, SQL_DESC_TYPE, SQL_ERROR, 0, 0, "07009"},
      {Kind::Ipd, 2, SQL_DESC_TYPE, SQL_NO_DATA},
      {Kind::Ipd, 1, SQL_DESC_SEARCHABLE, SQL_ERROR, 0, 0, "HY091"},
      {Kind::Ipd, 0, SQL_DESC_BIND_TYPE, SQL_ERROR, 0, 0, "HY091"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " record "
                                    << c.record << " field " << c.field);
    SQLHDESC d = desc(stmt, c.kind);
    unsigned char buffer[32];
    // The fill lets the last check below see whether the driver wrote more bytes than the field
    // has.
    std::memset(buffer, 0xAA, sizeof buffer);
    SQLINTEGER length = -1;
    // A wrong result code ends the test here, because the branches below read the buffer according
    // to the expected code.
    ASSERT_EQ(GetDescField(d, c.record, c.field, buffer, 16, &length), c.rc);
    if (c.rc == SQL_ERROR) {
      EXPECT_EQ(state(SQL_HANDLE_DESC, d), c.text);
    } else if (c.rc == SQL_SUCCESS && c.width == 0) {
      EXPECT_STREQ(reinterpret_cast<char*>(buffer), c.text);
      // The length of a text leaves out the terminator: 7 for VARCHAR.
      EXPECT_EQ(length, static_cast<SQLINTEGER>(std::strlen(c.text)));
    } else if (c.rc == SQL_SUCCESS) {
      EXPECT_EQ(length, c.width);
      int64_t v = 0;
      // The number is read at its own width and sign-extended. SQL_C_SLONG comes back as the two
      // bytes of -16 and compares equal to an SQLLEN of -16; reading eight bytes would mix in the
      // fill.
      switch (c.width) {
        case 2: v = *reinterpret_cast<int16_t*>(buffer); break;
        case 4: v = *reinterpret_cast<int32_t*>(buffer); break;
        default: std::memcpy(&v, buffer, 8);
      }
      EXPECT_EQ(v, c.value);
      // The first byte after the number. If a 2-byte field were written as four bytes, buffer[2]
      // would become 0x00 or 0xFF.
      EXPECT_EQ(buffer[c.width], 0xAA);
    }
  }
}

// Pointer fields are written and read as addresses, whatever buffer length the caller passes.
TEST_F(DescFields, PointerFieldsWithIsPointer) {
  SQLHSTMT stmt = select_stmt("DF_POINTERS");
  char b[32];
  SQLLEN ib = 0;
  // Only column 2 is bound, but that raises the count to 2, so record 1 exists unbound and its
  // data pointer reads as null instead of SQL_NO_DATA. The single length pointer given here
  // answers for both the indicator and the octet length field.
  ASSERT_EQ(BindCol(stmt, 2, SQL_C_CHAR, b, sizeof b, &ib), SQL_SUCCESS);
  SQLHDESC ard = desc(stmt, Kind::Ard);
  struct Case {
    SQLSMALLINT record;
    SQLSMALLINT field;
    void* expected;
  };
  SQLLEN offset = 0;
  SQLUSMALLINT status[4];
  ASSERT_EQ(SetDescField(ard, 0, SQL_DESC_BIND_OFFSET_PTR, &offset, SQL_IS_POINTER), SQL_SUCCESS);
  ASSERT_EQ(SetDescField(ard, 0, SQL_DESC_ARRAY_STATUS_PTR, status, SQL_IS_POINTER), SQL_SUCCESS);
  const Case cases[] = {{2, SQL_DESC_DATA_PTR, b},
                        {2, SQL_DESC_INDICATOR_PTR, &ib},
                        {2, SQL_DESC_OCTET_LENGTH_PTR, &ib},
                        {1, SQL_DESC_DATA_PTR, nullptr},
                        {0, SQL_DESC_BIND_OFFSET_PTR, &offset},
                        {0, SQL_DESC_ARRAY_STATUS_PTR, status}};
  for (const Case& c : cases) {
    // The buffer length of a pointer field says nothing about its size.
    for (SQLINTEGER bufferLength : {SQL_IS_POINTER, 0, 8}) {
      // Starting from a non-null pattern means that the null expected for record 1 must really
      // have been written.
      void* p = reinterpret_cast<void*>(kFill);
      EXPECT_EQ(GetDescField(ard, c.record, c.field, &p, bufferLength, nullptr), SQL_SUCCESS)
          << c.field << " " << bufferLength;
      EXPECT_EQ(p, c.expected) << c.field << " " << bufferLength;
    }
  }
  // The statement attributes see the same pointers.
  void* q = nullptr;
  EXPECT_EQ(GetStmtAttr(stmt, SQL_ATTR_ROW_BIND_OFFSET_PTR, &q, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
  EXPECT_EQ(q, &offset);
}

// Binds column 1 field by field, without SQLBindCol, and follows the binding through three rows
// and a second execution.
TEST_F(DescFields, DataPointerBindsTheColumn) {
  SQLHSTMT stmt = select_stmt("DF_BIND");
  SQLHDESC ard = desc(stmt, Kind::Ard);
  SQLINTEGER a = -1;
  SQLLEN ind = kFill;
  // The type and the indicator are set first and the data pointer last, since setting another
  // field of the record afterwards would drop the data pointer.
  ASSERT_EQ(SetDescField(ard, 1, SQL_DESC_CONCISE_TYPE, number(SQL_C_SLONG), SQL_IS_SMALLINT),
            SQL_SUCCESS);
  ASSERT_EQ(SetDescField(ard, 1, SQL_DESC_INDICATOR_PTR, &ind, SQL_IS_POINTER), SQL_SUCCESS);
  ASSERT_EQ(SetDescField(ard, 1, SQL_DESC_DATA_PTR, &a, SQL_IS_POINTER), SQL_SUCCESS);
  ASSERT_EQ(Fetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(a, 1);
  // The indicator receives the four bytes of an SQLINTEGER in place of its fill.
  EXPECT_EQ(ind, 4);
  // Any other field changes what the binding means: the column is not
  // written until the data pointer is set again.
  ASSERT_EQ(SetDescField(ard, 1, SQL_DESC_CONCISE_TYPE, number(SQL_C_SLONG), 0), SQL_SUCCESS);
  // Starts non-null, so the null checked below has to come from the driver.
  void* p = &a;
  EXPECT_EQ(GetDescField(ard, 1, SQL_DESC_DATA_PTR, &p, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
  EXPECT_EQ(p, nullptr);
  a = -1;
  // This fetch moves to row 2 without storing it. The next one, with the pointer back in place,
  // reads row 3, which is why 3 is expected and not 2.
  ASSERT_EQ(Fetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(a, -1);
  ASSERT_EQ(SetDescField(ard, 1, SQL_DESC_DATA_PTR, &a, SQL_IS_POINTER), SQL_SUCCESS);
  ASSERT_EQ(Fetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(a, 3);
  // A count of 0 releases every record: nothing more is written.
  ASSERT_EQ(CloseCursor(stmt), SQL_SUCCESS);
  // The second execution puts the cursor before the first row again. If the binding outlived the
  // count of 0, the fetch below would store 1 in a.
  exec(stmt, "SELECT a, b, c FROM DF_BIND");
  ASSERT_EQ(SetDescField(ard, 0, SQL_DESC_COUNT, number(0), SQL_IS_SMALLINT), SQL_SUCCESS);
  a = -1;
  ASSERT_EQ(Fetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(a, -1);
}

// A parameter is described in two places: the IPD holds its SQL type, the APD its C type and
// buffer. Filling both by hand does the work of SQLBindParameter.
TEST_F(DescFields, DataPointerOnTheApdBindsTheParameter) {
  SQLHSTMT stmt = new_stmt();
  exec(stmt, "CREATE TABLE DF_PARAM (a INTEGER)");
  SQLHDESC apd = desc(stmt, Kind::Apd);
  SQLHDESC ipd = desc(stmt, Kind::Ipd);
  SQLINTEGER value = 42;
  // Zero is not SQL_NULL_DATA, so the parameter is a value and not NULL; an integer needs no
  // length.
  SQLLEN ind = 0;
  ASSERT_EQ(SetDescField(ipd, 1, SQL_DESC_CONCISE_TYPE, number(SQL_INTEGER), 0), SQL_SUCCESS);
  ASSERT_EQ(SetDescField(apd, 1, SQL_DESC_CONCISE_TYPE, number(SQL_C_SLONG), 0), SQL_SUCCESS);
  ASSERT_EQ(SetDescField(apd, 1, SQL_DESC_INDICATOR_PTR, &ind, SQL_IS_POINTER), SQL_SUCCESS);
  // Last for the same reason as on the ARD: writing another field of the record clears the
  // pointer.
  ASSERT_EQ(SetDescField(apd, 1, SQL_DESC_DATA_PTR, &value, SQL_IS_POINTER), SQL_SUCCESS);
  // The driver reads value through the pointer during this execution, so the variable has to be
  // alive and set by now.
  exec(stmt, "INSERT INTO DF_PARAM VALUES (?)");
  exec(stmt, "SELECT a FROM DF_PARAM");
  SQLINTEGER a = 0;
  ASSERT_EQ(BindCol(stmt, 1, SQL_C_SLONG, &a, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(Fetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(a, 42);
}

// Writes to one record and what they leave in it.
struct WriteCase {
  const char* name;
  Kind kind;
  // The list does not own its pairs. They live as long as the case that was initialized with the
  // braces, so a copy must not outlive the cases array.
  std::initializer_list<std::pair<SQLSMALLINT, SQLLEN>> writes;
  SQLRETURN rc;  // of the last write
  const char* sqlstate;
  // What the four fields must read after the writes, compared after failures too.
  SQLSMALLINT concise, verbose, code, precision;
};

// Setting a type also fills in the related fields. SQL_CODE_TIMESTAMP (3) followed by SQL_DATETIME
// (9) gives the concise type SQL_C_TYPE_TIMESTAMP (93) and a precision of 6. The date case writes
// the two fields in the other order and must also end in a consistent record.
TEST_F(DescFields, TypeWritesBringTheirDefaults) {
  const WriteCase cases[] = {
      {"code then datetime", Kind::Ard,
       {{SQL_DESC_DATETIME_INTERVAL_CODE, SQL_CODE_TIMESTAMP}, {SQL_DESC_TYPE, SQL_DATETIME}},
       SQL_SUCCESS, "", SQL_C_TYPE_TIMESTAMP, SQL_DATETIME, SQL_CODE_TIMESTAMP, 6},
      {"datetime then code", Kind::Ard,
       {{SQL_DESC_TYPE, SQL_DATETIME}, {SQL_DESC_DATETIME_INTERVAL_CODE, SQL_CODE_DATE}},
       SQL_SUCCESS, "", SQL_C_TYPE_DATE, SQL_DATETIME, SQL_CODE_DATE, 0},
      {"interval with seconds", Kind::Ard, {{SQL_DESC_CONCISE_TYPE, SQL_C_INTERVAL_DAY_TO_SECOND}},
       SQL_SUCCESS, "", SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL, SQL_CODE_DAY_TO_SECOND, 6},
      {"numeric", Kind::Ipd, {{SQL_DESC_TYPE, SQL_NUMERIC}}, SQL_SUCCESS, "", SQL_NUMERIC,
       SQL_NUMERIC, 0, 38},
      {"double", Kind::Ipd, {{SQL_DESC_CONCISE_TYPE, SQL_FLOAT}}, SQL_SUCCESS, "", SQL_FLOAT,
       SQL_FLOAT, 0, 53},
      {"unknown type", Kind::Ard, {{SQL_DESC_CONCISE_TYPE, 12345}}, SQL_ERROR, "HY092",
       SQL_C_DEFAULT, SQL_C_DEFAULT, 0, 0},
      {"concise type as verbose", Kind::Ard, {{SQL_DESC_TYPE, SQL_TYPE_DATE}}, SQL_ERROR, "HY092",
       SQL_C_DEFAULT, SQL_C_DEFAULT, 0, 0},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new statement gives each case descriptors without earlier writes.
    SQLHSTMT stmt = new_stmt();
    SQLHDESC d = desc(stmt, c.kind);
    SQLRETURN rc = SQL_SUCCESS;
    for (auto [field, value] : c.writes) rc = SetDescField(d, 1, field, number(value), 0);
    EXPECT_EQ(rc, c.rc);
    // The SQLSTATE is taken before the reads below, which are calls on the same handle and replace
    // its diagnostics.
    if (rc == SQL_ERROR) {
      EXPECT_EQ(state(SQL_HANDLE_DESC, d), c.sqlstate);
    }
    // small() expects SQL_SUCCESS, so record 1 must be readable even when its only write was
    // refused, and it then shows the default type with code and precision 0.
    EXPECT_EQ(small(d, 1, SQL_DESC_CONCISE_TYPE), c.concise);
    EXPECT_EQ(small(d, 1, SQL_DESC_TYPE), c.verbose);
    EXPECT_EQ(small(d, 1, SQL_DESC_DATETIME_INTERVAL_CODE), c.code);
    EXPECT_EQ(small(d, 1, SQL_DESC_PRECISION), c.precision);
    FreeHandle(SQL_HANDLE_STMT, stmt);
  }
}

// Which SQLSTATE a refused write gives depends on the field as well as the descriptor. On the IRD
// a settable field gives HY016 and a read-only one HY091; an unknown field gives IM001, and a
// record number that cannot hold the field 07009.
TEST_F(DescFields, WritesEachKindRefuses) {
  SQLHSTMT stmt = select_stmt("DF_REFUSE");
  struct Case {
    Kind kind;
    SQLSMALLINT record;
    SQLSMALLINT field;
    SQLLEN value;
    const char* sqlstate;
  };
  const Case cases[] = {
      {Kind::Ird, 1, SQL_DESC_CONCISE_TYPE, SQL_C_CHAR, "HY016"},
      {Kind::Ird, 1, SQL_DESC_DISPLAY_SIZE, 1, "HY091"},  // read-only before anything else
      {Kind::Ard, 1, SQL_DESC_NAME, 0, "HY091"},
      {Kind::Ard, 1, SQL_DESC_PARAMETER_TYPE, SQL_PARAM_INPUT, "HY091"},
      {Kind::Ipd, 1, SQL_DESC_DATA_PTR, 8, "HY091"},
      {Kind::Ipd, 1, SQL_DESC_UNNAMED, SQL_NAMED, "HY091"},
      {Kind::Ipd, 0, SQL_DESC_CONCISE_TYPE, SQL_CHAR, "07009"},
      {Kind::Apd, 0, SQL_DESC_CONCISE_TYPE, SQL_C_CHAR, "07009"},
      {Kind::Ard, -1, SQL_DESC_CONCISE_TYPE, SQL_C_CHAR, "07009"},
      {Kind::Ard, 0, SQL_DESC_ALLOC_TYPE, SQL_DESC_ALLOC_USER, "HY091"},
      {Kind::Ard, 1, 9999, 0, "IM001"},
  };
  for (const Case& c : cases) {
    SQLHDESC d = desc(stmt, c.kind);
    EXPECT_EQ(SetDescField(d, c.record, c.field, number(c.value), 0), SQL_ERROR) << c.field;
    EXPECT_EQ(state(SQL_HANDLE_DESC, d), c.sqlstate) << c.field;
  }
  // A record past the count answers SQL_NO_DATA without a diagnostic.
  SQLHDESC ard = desc(stmt, Kind::Ard);
  // The last case above left IM001 on this same ARD, so finding no diagnostic also shows that the
  // read cleared the old one.
  SQLSMALLINT v = 0;
  EXPECT_EQ(GetDescField(ard, 7, SQL_DESC_TYPE, &v, 0, nullptr), SQL_NO_DATA);
  EXPECT_EQ(state(SQL_HANDLE_DESC, ard), "none");
}

// A parameter name is written through one character width and read back through the other.
TEST_F(DescFields, ImplementationParameterNamesNarrowAndWide) {
  SQLHSTMT stmt = new_stmt();
  SQLHDESC ipd = desc(stmt, Kind::Ipd);
  // Five characters in six bytes, as the accented letter takes two bytes in UTF-8. Giving a name
  // also switches SQL_DESC_UNNAMED to SQL_NAMED.
  ASSERT_EQ(SetDescField(ipd, 1, SQL_DESC_NAME, sql_text("p\xC3\xA9rim"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(small(ipd, 1, SQL_DESC_UNNAMED), SQL_NAMED);
  // Wide: UTF-16 out, lengths in bytes, cut between characters.
  SQLWCHAR wide[4];
  SQLINTEGER length = 0;
  // The buffer has room for three characters and the terminator. The length still reports the
  // whole name, 5 characters of 2 bytes, which makes 10, and the cut is announced by 01004.
  EXPECT_EQ(GetDescFieldW(ipd, 1, SQL_DESC_NAME, wide, sizeof wide, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 10);
  EXPECT_EQ(wide[1], u'\u00E9');
  EXPECT_EQ(wide[3], 0);
  EXPECT_EQ(state(SQL_HANDLE_DESC, ipd), "01004");
  const SQLWCHAR in[] = {u'n', u'\u20AC', 0};
  ASSERT_EQ(SetDescFieldW(ipd, 2, SQL_DESC_NAME, const_cast<SQLWCHAR*>(in), SQL_NTS), SQL_SUCCESS);
  char narrow[16] = "";
  // The euro sign takes three bytes in UTF-8, so with the n the narrow length is 4.
  EXPECT_EQ(GetDescField(ipd, 2, SQL_DESC_NAME, narrow, sizeof narrow, &length), SQL_SUCCESS);
  EXPECT_STREQ(narrow, "n\xE2\x82\xAC");
  EXPECT_EQ(length, 4);
  // SQL_UNNAMED is the value this field accepts; writing SQL_NAMED is refused with HY091 in
  // WritesEachKindRefuses.
  ASSERT_EQ(SetDescField(ipd, 3, SQL_DESC_UNNAMED, number(SQL_UNNAMED), 0), SQL_SUCCESS);
  EXPECT_EQ(small(ipd, 3, SQL_DESC_UNNAMED), SQL_UNNAMED);
}

TEST_F(DescFields, DescriptorRecords) {
  SQLHSTMT stmt = select_stmt("DF_RECORDS");
  SQLHDESC ard = desc(stmt, Kind::Ard);
  SQLHDESC ird = desc(stmt, Kind::Ird);
  // SQLSetDescRec binds in one call.
  char b[16] = "";
  SQLLEN length = 0, ind = 0;
  // Length and indicator get separate variables here, unlike SQLBindCol with its single pointer.
  // The fetched text puts 3 in length.
  ASSERT_EQ(SetDescRec(ard, 2, SQL_C_CHAR, 0, sizeof b, 0, 0, b, &length, &ind), SQL_SUCCESS);
  ASSERT_EQ(Fetch(stmt), SQL_SUCCESS);
  EXPECT_STREQ(b, "one");
  EXPECT_EQ(length, 3);
  // SQLGetDescRec of the IRD: types, sizes, nullability and name.
  SQLCHAR name[8] = "";
  // subType and nullable start at -1, so the answers 0 and SQL_NULLABLE cannot be mistaken for
  // untouched variables.
  SQLSMALLINT nameLength = 0, type = 0, subType = -1, precision = 0, scale = 0, nullable = -1;
  SQLLEN octets = 0;
  ASSERT_EQ(GetDescRec(ird, 3, name, sizeof name, &nameLength, &type, &subType, &octets,
                       &precision, &scale, &nullable),
            SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "C");
  EXPECT_EQ(nameLength, 1);
  EXPECT_EQ(type, SQL_NUMERIC);
  EXPECT_EQ(subType, 0);
  EXPECT_EQ(octets, 12);
  EXPECT_EQ(precision, 10);
  EXPECT_EQ(scale, 2);
  EXPECT_EQ(nullable, SQL_NULLABLE);
  SQLWCHAR wide[4] = {};
  // This buffer length of 4 counts characters, whereas SQLGetDescFieldW takes bytes. Null pointers
  // skip the outputs that aren't wanted.
  ASSERT_EQ(GetDescRecW(ird, 2, wide, 4, &nameLength, &type, nullptr, nullptr, nullptr, nullptr,
                        nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(wide[0], u'B');
  EXPECT_EQ(nameLength, 1);  // characters
  // The ARD record as set; past the count, and on an IRD.
  ASSERT_EQ(GetDescRec(ard, 2, nullptr, 0, nullptr, &type, nullptr, &octets, nullptr, nullptr,
                       nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(type, SQL_C_CHAR);
  EXPECT_EQ(octets, 16);
  EXPECT_EQ(GetDescRec(ird, 4, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr, nullptr,
                       nullptr),
            SQL_NO_DATA);
  EXPECT_EQ(SetDescRec(ird, 1, SQL_C_CHAR, 0, 4, 0, 0, b, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_DESC, ird), "HY016");
  // An IPD record takes types without data pointers.
  SQLHDESC ipd = desc(stmt, Kind::Ipd);
  // The verbose type and the code combine into SQL_TYPE_TIMESTAMP. The precision of 3 passed here
  // takes the place of the default of 6 that a timestamp type brings.
  EXPECT_EQ(SetDescRec(ipd, 1, SQL_DATETIME, SQL_CODE_TIMESTAMP, 16, 3, 0, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(small(ipd, 1, SQL_DESC_CONCISE_TYPE), SQL_TYPE_TIMESTAMP);
  EXPECT_EQ(small(ipd, 1, SQL_DESC_PRECISION), 3);
}

// Copies run from the first argument to the second, and the steps build on each other: the ARD
// receives the IRD's types, then a binding, and its copy in user is put to work on a second
// statement.
TEST_F(DescFields, CopyDesc) {
  SQLHSTMT stmt = select_stmt("DF_COPY");
  SQLHDESC ird = desc(stmt, Kind::Ird);
  SQLHDESC ard = desc(stmt, Kind::Ard);
  SQLHDESC user = SQL_NULL_HDESC;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_DESC, dbc, &user), SQL_SUCCESS);
  // Into an IRD: refused on both descriptors.
  EXPECT_EQ(CopyDesc(ard, ird), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_DESC, ird), "HY016");
  EXPECT_EQ(state(SQL_HANDLE_DESC, ard), "HY016");
  // With an invalid target handle there is no descriptor to hold a diagnostic, so the return code
  // is all there is to check.
  EXPECT_EQ(CopyDesc(ard, reinterpret_cast<SQLHDESC>(0x7FFF0001)), SQL_INVALID_HANDLE);
  // The IRD's types into the ARD, then the ARD (with a binding) into an
  // application descriptor.
  ASSERT_EQ(CopyDesc(ird, ard), SQL_SUCCESS);
  EXPECT_EQ(small(ard, 0, SQL_DESC_COUNT), 3);
  EXPECT_EQ(small(ard, 3, SQL_DESC_CONCISE_TYPE), SQL_NUMERIC);
  EXPECT_EQ(small(ard, 3, SQL_DESC_SCALE), 2);
  SQLINTEGER a = 0;
  SQLLEN ind = 0;
  // Binding replaces what the copy left in record 1: its type becomes SQL_C_SLONG and it gains a
  // data pointer.
  ASSERT_EQ(BindCol(stmt, 1, SQL_C_SLONG, &a, 0, &ind), SQL_SUCCESS);
  ASSERT_EQ(CopyDesc(ard, user), SQL_SUCCESS);
  void* p = nullptr;
  EXPECT_EQ(GetDescField(user, 1, SQL_DESC_DATA_PTR, &p, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
  // The copy carries the address and not the data, so both descriptors now point at the same
  // variable.
  EXPECT_EQ(p, &a);
  EXPECT_EQ(small(user, 1, SQL_DESC_CONCISE_TYPE), SQL_C_SLONG);
  // The copy serves another statement as its ARD.
  SQLHSTMT other = new_stmt();
  exec(other, "SELECT a FROM DF_COPY");
  ASSERT_EQ(SetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, user, 0), SQL_SUCCESS);
  ASSERT_EQ(Fetch(other), SQL_SUCCESS);
  // The statement that bound a has not fetched yet, so the 1 came from the other statement through
  // the copied descriptor.
  EXPECT_EQ(a, 1);
  // From the IRD of a statement with no result: a sequence error.
  SQLHSTMT idle = new_stmt();
  // The error is posted on the target. user keeps serving as the ARD of the other statement during
  // these last copies.
  EXPECT_EQ(CopyDesc(desc(idle, Kind::Ird), user), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_DESC, user), "HY010");
  // An empty source empties the target.
  ASSERT_EQ(CopyDesc(desc(idle, Kind::Ard), user), SQL_SUCCESS);
  EXPECT_EQ(small(user, 0, SQL_DESC_COUNT), 0);
}

// Two statements write through one explicit descriptor while each keeps its own cursor position.
TEST_F(DescFields, ExplicitArdSharedByTwoStatements) {
  SQLHSTMT first = select_stmt("DF_SHARED");
  SQLHSTMT second = new_stmt();
  exec(second, "SELECT a FROM DF_SHARED");
  SQLINTEGER own = 0;
  // This binding belongs to the first statement's implicit ARD. It is set aside while the shared
  // descriptor is attached and must work again afterwards.
  ASSERT_EQ(BindCol(first, 1, SQL_C_SLONG, &own, 0, nullptr), SQL_SUCCESS);
  // The implicit handles are noted before they are replaced, so they can be compared after the
  // shared descriptor is freed.
  SQLHDESC implicitFirst = desc(first, Kind::Ard);
  SQLHDESC implicitSecond = desc(second, Kind::Ard);
  SQLHDESC shared = SQL_NULL_HDESC;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_DESC, dbc, &shared), SQL_SUCCESS);
  SQLINTEGER a = 0;
  ASSERT_EQ(SetDescRec(shared, 1, SQL_C_SLONG, 0, 4, 0, 0, &a, nullptr, nullptr), SQL_SUCCESS);
  for (SQLHSTMT s : {first, second})
    ASSERT_EQ(SetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, shared, 0), SQL_SUCCESS);
  ASSERT_EQ(Fetch(first), SQL_SUCCESS);
  EXPECT_EQ(a, 1);
  ASSERT_EQ(Fetch(second), SQL_SUCCESS);
  EXPECT_EQ(a, 1);
  // The implicit binding was not used while the shared one was attached.
  EXPECT_EQ(own, 0);
  // Freeing it sends both back to their own ARD with its bindings.
  ASSERT_EQ(FreeHandle(SQL_HANDLE_DESC, shared), SQL_SUCCESS);
  EXPECT_EQ(desc(first, Kind::Ard), implicitFirst);
  EXPECT_EQ(desc(second, Kind::Ard), implicitSecond);
  a = 0;
  ASSERT_EQ(Fetch(first), SQL_SUCCESS);
  // The first statement goes on from row 1 to row 2, this time through its own binding.
  EXPECT_EQ(own, 2);
  ASSERT_EQ(Fetch(second), SQL_SUCCESS);
  // The second statement never had a binding of its own, so its fetch stores nothing and a keeps
  // the 0 set above.
  EXPECT_EQ(a, 0);
}

// SQLColAttribute returns numbers through an SQLLEN, whatever width the same field has in
// SQLGetDescField.
TEST_F(DescFields, ColAttributeNumbersAreWrittenInFull) {
  SQLHSTMT stmt = select_stmt("DF_COLATTR");
  // The ODBC 2 numbers reach SQLColAttribute through the Driver Manager.
  struct Case {
    SQLUSMALLINT column, field;
    SQLLEN value;
  };
  // SQL_COLUMN_LENGTH is a size in bytes and SQL_COLUMN_PRECISION counts digits or characters: 12
  // and 10 for the NUMERIC column, 20 and 20 for the VARCHAR one. A column that isn't numeric
  // answers SQL_TRUE for SQL_DESC_UNSIGNED.
  const Case cases[] = {
      {2, SQL_DESC_DISPLAY_SIZE, 20},       {2, SQL_DESC_LENGTH, 20},
      {2, SQL_DESC_OCTET_LENGTH, 20},       {3, SQL_DESC_PRECISION, 10},
      {3, SQL_DESC_SCALE, 2},               {3, SQL_DESC_TYPE, SQL_NUMERIC},
      {1, SQL_DESC_NULLABLE, SQL_NULLABLE}, {1, SQL_DESC_UNSIGNED, SQL_FALSE},
      {2, SQL_DESC_UNSIGNED, SQL_TRUE},     {1, SQL_DESC_COUNT, 3},
      {2, SQL_COLUMN_LENGTH, 20},           {3, SQL_COLUMN_LENGTH, 12},
      {1, SQL_COLUMN_LENGTH, 4},            {3, SQL_COLUMN_PRECISION, 10},
      {2, SQL_COLUMN_PRECISION, 20},        {3, SQL_COLUMN_SCALE, 2},
      {1, SQL_COLUMN_COUNT, 3},             {2, SQL_COLUMN_NULLABLE, SQL_NULLABLE},
  };
  for (const Case& c : cases) {
    SQLLEN value = kFill;
    EXPECT_EQ(ColAttribute(stmt, c.column, c.field, nullptr, 0, nullptr, &value), SQL_SUCCESS)
        << c.field;
    EXPECT_EQ(value, c.value) << c.column << " " << c.field;
  }
  char text[16] = "";
  SQLSMALLINT length = 0;
  EXPECT_EQ(ColAttribute(stmt, 3, SQL_DESC_TYPE_NAME, text, sizeof text, &length, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(text, "NUMERIC");
  // Four bytes hold three characters and the terminator, while length still reports the 7 of the
  // full name so that a caller can size its buffer.
  EXPECT_EQ(ColAttribute(stmt, 3, SQL_DESC_TYPE_NAME, text, 4, &length, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(text, "NUM");
  EXPECT_EQ(length, 7);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "01004");
  EXPECT_EQ(ColAttribute(stmt, 2, SQL_COLUMN_NAME, text, sizeof text, &length, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(text, "B");
  // Failures: an unknown field, a column outside the result, a negative
  // buffer length, a statement without a result.
  struct Failure {
    SQLUSMALLINT column, field;
    SQLSMALLINT bufferLength;
    const char* sqlstate;
  };
  // An unknown field gives HY091 here but IM001 from SQLGetDescField. Column 0 is out of range
  // because this statement has bookmarks off.
  const Failure failures[] = {{1, 9999, 0, "HY091"},
                              {1, SQL_DESC_DATA_PTR, 0, "HY091"},
                              {4, SQL_DESC_TYPE, 0, "07009"},
                              {0, SQL_DESC_TYPE, 0, "07009"},
                              {1, SQL_DESC_NAME, -1, "HY090"}};
  for (const Failure& f : failures) {
    EXPECT_EQ(ColAttribute(stmt, f.column, f.field, text, f.bufferLength, nullptr, nullptr),
              SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), f.sqlstate) << f.column << " " << f.field;
  }
  ASSERT_EQ(CloseCursor(stmt), SQL_SUCCESS);
  // Closing the cursor leaves no result to describe, so a request that is valid for an open result
  // becomes a sequence error.
  EXPECT_EQ(ColAttribute(stmt, 1, SQL_DESC_TYPE, nullptr, 0, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "HY010");
}

// With bookmarks on, record 0 of the IRD describes the bookmark column, where
// GetDescFieldOnEachKind gets 07009 for the same read. The table stays empty, since describing a
// result needs no rows.
TEST_F(DescFields, BookmarkRecordOfTheIrd) {
  SQLHSTMT stmt = new_stmt();
  // Set before the SELECT runs, because the attribute decides whether the result has a column 0.
  ASSERT_EQ(SetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, number(SQL_UB_VARIABLE), 0), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect(stmt, sql_text("CREATE TABLE DF_BOOKMARK (a INTEGER)"), SQL_NTS),
            SQL_SUCCESS);
  exec(stmt, "SELECT a FROM DF_BOOKMARK");
  SQLHDESC ird = desc(stmt, Kind::Ird);
  char name[16] = "";
  EXPECT_EQ(GetDescField(ird, 0, SQL_DESC_NAME, name, sizeof name, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(name, "BOOKMARK");
  EXPECT_EQ(small(ird, 0, SQL_DESC_UNSIGNED), SQL_TRUE);
  EXPECT_EQ(small(ird, 0, SQL_DESC_SEARCHABLE), SQL_PRED_NONE);
  // A variable bookmark is 8 bytes of binary.
  EXPECT_EQ(small(ird, 0, SQL_DESC_CONCISE_TYPE), SQL_BINARY);
  SQLLEN octets = 0;
  EXPECT_EQ(GetDescField(ird, 0, SQL_DESC_OCTET_LENGTH, &octets, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(octets, 8);
}

}  // namespace
