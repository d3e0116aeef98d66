// Statements and descriptors of the test driver called straight through its
// exports: allocation with the four descriptors, statement attributes at
// their full 64-bit widths, descriptor header fields, the type catalogue
// with its column descriptions, and cancel.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/temp_dir.h"

namespace KV_TEST_FILE_ID {

using kv::test::built_library;
using kv::test::LoadedLibrary;
using kv::test::OdbcConfig;
using kv::test::TempDir;

// ODBC declares its input strings as non-const SQLCHAR*, so the const is cast away. Use the result
// for input arguments only: writing through it to a string literal is undefined.
SQLCHAR* text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }
// SQLSetStmtAttr and SQLSetDescField take integer values in their pointer argument. Going through
// uintptr_t keeps the full width, so number(5) is a pointer whose bits are 5 and which is not
// meant to be dereferenced.
SQLPOINTER number(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(n)); }

// Put into an output variable before a call, so that a 4-byte write into an 8-byte value shows: a
// 5 written as 32 bits would read back as 0xAAAAAAAA00000005 on a little-endian machine.
constexpr SQLULEN kFill = 0xAAAAAAAAAAAAAAAAull;
// 4294967301. Cut to 32 bits it would be a plausible 5, so a driver that drops the upper half
// would report plain success with 5 and fail the cases that expect a capped value.
constexpr SQLULEN kAbove32 = (SQLULEN{1} << 32) + 5;

// googletest builds a new fixture object for each test, so a test starts with its own loaded entry
// points and an open connection to the DSN STMT. The helpers post EXPECT failures and go on; a
// test that cannot continue without a handle has to check it with ASSERT itself.
class Stmt : public ::testing::Test {
 protected:
  // The function pointers and null handles are set by member initialisers before this body runs,
  // so AllocHandle and Connect can be called here. Both DSNs are registered before the connect
  // that looks one up. Failures use EXPECT because the ASSERT macros return from the function,
  // which a constructor does not allow.
  Stmt() : lib(built_library("drivers/libkvtest.so")) {
    config.add_driver("KV Test", built_library("drivers/libkvtest.so"));
    config.add_dsn("STMT", "KV Test", {{"ServerUser", "user"}, {"ServerPassword", "pass"}});
    // A back end with parameter arrays (0x4) and a maximum length (0x1000).
    config.add_dsn("STMTCAPS", "KV Test",
                   {{"ServerUser", "user"},
                    {"ServerPassword", "pass"},
                    {"CapabilityWord", "0x1004"}});
    // No ODBC version is set on this environment, unlike the one odbc2_connection makes. The
    // cancel test counts on statements below it behaving as an ODBC 3 application's.
    EXPECT_EQ(AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    EXPECT_EQ(AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    EXPECT_EQ(Connect(dbc, text("STMT"), SQL_NTS, text("user"), SQL_NTS, text("pass"), SQL_NTS),
              SQL_SUCCESS);
  }
  ~Stmt() override {
    // The second pair is still null unless odbc2_connection ran, and is then skipped. ODBC wants
    // disconnect, then free the connection, then its environment. Return codes are ignored because
    // a test may have disconnected already, as DisconnectFreesStatementsAndDescriptors does.
    for (auto [e, d] : {std::pair{env, dbc}, std::pair{env2, dbc2}}) {
      if (!d) continue;
      Disconnect(d);
      FreeHandle(SQL_HANDLE_DBC, d);
      FreeHandle(SQL_HANDLE_ENV, e);
    }
  }

  // Allocates on the fixture's own connection. The caller frees the statement or leaves it to the
  // disconnect in the destructor, which takes remaining statements with it.
  SQLHSTMT new_stmt() {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    EXPECT_EQ(AllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    return stmt;
  }

  // SQLSTATE of the first diagnostic record, or "none" when SQLGetDiagRec returns no record. Read
  // it straight after the call under test, since the next call on the same handle replaces the
  // records. The buffer holds five characters and the null.
  std::string state(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR sqlstate[6] = "";
    SQLRETURN rc = GetDiagRec(type, handle, 1, sqlstate, nullptr, nullptr, 0, nullptr);
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO ? reinterpret_cast<char*>(sqlstate)
                                                            : "none";
  }
  // Text of the first record. Longer texts are cut to 511 characters, and the empty start value is
  // the result when there is no record to copy.
  std::string message(SQLSMALLINT type, SQLHANDLE handle) {
    SQLCHAR out[512] = "";
    GetDiagRec(type, handle, 1, nullptr, nullptr, out, sizeof out, nullptr);
    return reinterpret_cast<char*>(out);
  }

  // Reads an attribute that is a full SQLULEN. If the driver writes nothing, the caller gets kFill
  // back, which matches none of the expected values. Do not use it for 32-bit attributes such as
  // SQL_ATTR_CURSOR_SCROLLABLE: the untouched upper half would spoil the comparison.
  SQLULEN get_ulen(SQLHSTMT stmt, SQLINTEGER attribute, SQLRETURN* rc = nullptr) {
    SQLULEN value = kFill;
    SQLRETURN r = GetStmtAttr(stmt, attribute, &value, 0, nullptr);
    if (rc) *rc = r;
    return value;
  }
  // A connection of an ODBC 2 environment of its own, freed with the test.
  SQLHDBC odbc2_connection() {
    // The version goes onto the environment before a connection is allocated from it, as ODBC
    // requires. The handles are kept in env2 and dbc2 for the destructor, so call this at most
    // once per test: a second call would overwrite them and the first pair would not be freed.
    auto SetEnvAttr = lib.function<decltype(SQLSetEnvAttr)>("SQLSetEnvAttr");
    EXPECT_EQ(AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env2), SQL_SUCCESS);
    EXPECT_EQ(SetEnvAttr(env2, SQL_ATTR_ODBC_VERSION, number(SQL_OV_ODBC2), 0), SQL_SUCCESS);
    EXPECT_EQ(AllocHandle(SQL_HANDLE_DBC, env2, &dbc2), SQL_SUCCESS);
    EXPECT_EQ(Connect(dbc2, text("STMT"), SQL_NTS, text("user"), SQL_NTS, text("pass"), SQL_NTS),
              SQL_SUCCESS);
    return dbc2;
  }
  // The 0xAA bytes make a handle written as only 32 bits come back with a dirty upper half.
  // Descriptors that came with the statement stay its property, so callers must not free them.
  SQLHDESC descriptor(SQLHSTMT stmt, SQLINTEGER attribute) {
    SQLHDESC desc;
    std::memset(&desc, 0xAA, sizeof desc);
    EXPECT_EQ(GetStmtAttr(stmt, attribute, &desc, 0, nullptr), SQL_SUCCESS);
    return desc;
  }

  // Members are initialised in the order they are declared. The pointers made by KV_FN call
  // lib.function, so lib has to stay above them.
  TempDir files;
  OdbcConfig config;
  LoadedLibrary lib;
// KV_FN(Cancel) becomes decltype(SQLCancel)* Cancel =
// lib.function<decltype(SQLCancel)>("SQLCancel"). The type comes from the ODBC headers, so a call
// with wrong arguments fails to compile, while the address comes from the loaded driver and not
// from a linked Driver Manager.
#define KV_FN(name) decltype(SQL##name)* name = lib.function<decltype(SQL##name)>("SQL" #name)
  KV_FN(AllocHandle);
  KV_FN(FreeHandle);
  KV_FN(AllocStmt);
  KV_FN(FreeStmt);
  KV_FN(Connect);
  KV_FN(Disconnect);
  KV_FN(GetDiagRec);
  KV_FN(GetStmtAttr);
  KV_FN(SetStmtAttr);
  KV_FN(GetStmtOption);
  KV_FN(SetStmtOption);
  KV_FN(GetDescField);
  KV_FN(SetDescField);
  KV_FN(GetTypeInfo);
  KV_FN(NumResultCols);
  KV_FN(DescribeCol);
  KV_FN(DescribeColW);
  KV_FN(ColAttribute);
  KV_FN(CloseCursor);
  KV_FN(Cancel);
  KV_FN(BindCol);
  KV_FN(ExecDirect);
  KV_FN(Fetch);
  KV_FN(GetData);
#undef KV_FN
  // The null start values are what the destructor tests to see whether a connection was ever
  // allocated.
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHENV env2 = SQL_NULL_HENV;  // odbc2_connection's
  SQLHDBC dbc2 = SQL_NULL_HDBC;
};

TEST_F(Stmt, AllocationBringsFourDescriptorsWrittenInFull) {
  SQLHSTMT stmt = new_stmt();
  std::vector<SQLHDESC> descs;
  // The order matters further down: descs[0] is the application row descriptor, descs[1] the
  // application parameter descriptor and descs[2] the implementation row descriptor.
  for (SQLINTEGER a : {SQL_ATTR_APP_ROW_DESC, SQL_ATTR_APP_PARAM_DESC, SQL_ATTR_IMP_ROW_DESC,
                       SQL_ATTR_IMP_PARAM_DESC}) {
    SQLHDESC d = descriptor(stmt, a);
    // A handle is a 32-bit value: the upper half must have been written.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(d) >> 32, 0u) << a;
    EXPECT_NE(d, nullptr) << a;
    // Zero is neither SQL_DESC_ALLOC_AUTO (1) nor SQL_DESC_ALLOC_USER (2), so a call that succeeds
    // without writing is noticed.
    SQLSMALLINT allocType = 0;
    EXPECT_EQ(GetDescField(d, 0, SQL_DESC_ALLOC_TYPE, &allocType, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(allocType, SQL_DESC_ALLOC_AUTO);
    descs.push_back(d);
  }
  // The ARD's array size is the statement's rowset size, both ways.
  EXPECT_EQ(SetDescField(descs[0], 0, SQL_DESC_ARRAY_SIZE, number(5), 0), SQL_SUCCESS);
  EXPECT_EQ(get_ulen(stmt, SQL_ATTR_ROW_ARRAY_SIZE), 5u);
  SQLULEN size = kFill;
  EXPECT_EQ(GetDescField(descs[0], 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 5u);
  // Header fields an implementation descriptor does not have.
  EXPECT_EQ(SetDescField(descs[2], 0, SQL_DESC_ARRAY_SIZE, number(5), 0), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_DESC, descs[2]), "HY091");
  // A statement's own descriptor cannot be freed by itself.
  EXPECT_EQ(FreeHandle(SQL_HANDLE_DESC, descs[1]), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_DESC, descs[1]), "HY017");

  // Freeing the statement must take its four descriptors along. The stale handles are passed on
  // purpose below: the driver has to recognise them as dead and answer SQL_INVALID_HANDLE. count
  // stays uninitialised because none of these calls may succeed.
  EXPECT_EQ(FreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  SQLSMALLINT count;
  EXPECT_EQ(NumResultCols(stmt, &count), SQL_INVALID_HANDLE);
  for (SQLHDESC d : descs)
    EXPECT_EQ(GetDescField(d, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_INVALID_HANDLE);
}

TEST_F(Stmt, AllocationNeedsAnOpenConnection) {
  // Allocated but never connected. The destructor does not know this handle, so the test frees it
  // itself.
  SQLHDBC idle = SQL_NULL_HDBC;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_DBC, env, &idle), SQL_SUCCESS);
  SQLHANDLE out;
  // Filled with non-zero bytes so that the nullptr below proves that the failing call wrote a null
  // handle over the whole variable.
  std::memset(&out, 0xAA, sizeof out);
  EXPECT_EQ(AllocHandle(SQL_HANDLE_STMT, idle, &out), SQL_ERROR);
  EXPECT_EQ(out, nullptr);
  // The record sits on the connection, the input handle of the failed call, because there is no
  // statement that could carry it. 08003 means the connection is not open.
  EXPECT_EQ(state(SQL_HANDLE_DBC, idle), "08003");
  std::memset(&out, 0xAA, sizeof out);
  EXPECT_EQ(AllocHandle(SQL_HANDLE_DESC, idle, &out), SQL_ERROR);
  EXPECT_EQ(out, nullptr);
  FreeHandle(SQL_HANDLE_DBC, idle);
}

TEST_F(Stmt, UlenAttributesRoundTripAtFullWidth) {
  struct Case {
    const char* what;
    SQLINTEGER attribute;
    SQLULEN value;
    SQLRETURN rc;
    const char* sqlstate;  // "none" without a record
    // What the attribute holds afterwards. For a refused value this is the default, since each
    // case gets a new statement.
    SQLULEN readBack;
  };
  // 2147483647, the cap for the two counters max rows and keyset size. The keyset case asks for
  // 2^33, whose low 32 bits are 0, so a driver that truncates would read back 0 and not the cap.
  constexpr SQLULEN kMax32 = 0x7FFFFFFF;
  // Three outcomes are covered: taken as given; replaced with 01S02, as 20000 rows becoming 10000;
  // refused with the default kept, as a paramset size of 3 staying 1. The cursor type above 32
  // bits has SQL_CURSOR_STATIC in its low half, so a driver looking at 32 bits only would accept
  // it.
  const Case cases[] = {
      {"max rows", SQL_ATTR_MAX_ROWS, 5, SQL_SUCCESS, "none", 5},
      {"max rows above 32 bits", SQL_ATTR_MAX_ROWS, kAbove32, SQL_SUCCESS_WITH_INFO, "01S02",
       kMax32},
      {"query timeout", SQL_ATTR_QUERY_TIMEOUT, 30, SQL_SUCCESS, "none", 30},
      {"query timeout refused", SQL_ATTR_QUERY_TIMEOUT, 7200, SQL_SUCCESS_WITH_INFO, "01S02", 0},
      {"keyset size above 32 bits", SQL_ATTR_KEYSET_SIZE, SQLULEN{1} << 33, SQL_SUCCESS_WITH_INFO,
       "01S02", kMax32},
      {"row array size", SQL_ATTR_ROW_ARRAY_SIZE, 50, SQL_SUCCESS, "none", 50},
      {"row array size 0 is 1", SQL_ATTR_ROW_ARRAY_SIZE, 0, SQL_SUCCESS, "none", 1},
      {"row array size substituted", SQL_ATTR_ROW_ARRAY_SIZE, 20000, SQL_SUCCESS_WITH_INFO, "01S02",
       10000},
      {"row array size above 32 bits", SQL_ATTR_ROW_ARRAY_SIZE, kAbove32, SQL_SUCCESS_WITH_INFO,
       "01S02", 10000},
      {"cursor type substituted", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN,
       SQL_SUCCESS_WITH_INFO, "01S02", SQL_CURSOR_STATIC},
      {"cursor type static", SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC, SQL_SUCCESS, "none",
       SQL_CURSOR_STATIC},
      {"cursor type above 32 bits", SQL_ATTR_CURSOR_TYPE, (SQLULEN{1} << 32) | SQL_CURSOR_STATIC,
       SQL_ERROR, "HY024", SQL_CURSOR_FORWARD_ONLY},
      {"concurrency substituted", SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK, SQL_SUCCESS_WITH_INFO,
       "01S02", SQL_CONCUR_READ_ONLY},
      {"max length without the capability", SQL_ATTR_MAX_LENGTH, 100, SQL_SUCCESS_WITH_INFO,
       "01S02", 0},
      {"async enable", SQL_ATTR_ASYNC_ENABLE, 1, SQL_SUCCESS, "none", 1},
      {"noscan", SQL_ATTR_NOSCAN, 1, SQL_SUCCESS, "none", 1},
      {"retrieve data off", SQL_ATTR_RETRIEVE_DATA, 0, SQL_SUCCESS, "none", 0},
      {"simulate cursor", SQL_ATTR_SIMULATE_CURSOR, 1, SQL_SUCCESS, "none", 1},
      {"use bookmarks", SQL_ATTR_USE_BOOKMARKS, 1, SQL_SUCCESS, "none", 1},
      {"row bind type", SQL_ATTR_ROW_BIND_TYPE, 24, SQL_SUCCESS, "none", 24},
      {"param bind type", SQL_ATTR_PARAM_BIND_TYPE, 16, SQL_SUCCESS, "none", 16},
      {"paramset size 1", SQL_ATTR_PARAMSET_SIZE, 1, SQL_SUCCESS, "none", 1},
      {"paramset size without parameter arrays", SQL_ATTR_PARAMSET_SIZE, 3, SQL_ERROR, "IM001", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh statement per case keeps one case's setting out of the next one's read back.
    SQLHSTMT stmt = new_stmt();
    EXPECT_EQ(SetStmtAttr(stmt, c.attribute, number(c.value), 0), c.rc);
    // Checked before get_ulen, because that call on the same statement would replace the
    // diagnostics of the set.
    EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), c.sqlstate);
    SQLRETURN rc;
    EXPECT_EQ(get_ulen(stmt, c.attribute, &rc), c.readBack);
    EXPECT_EQ(rc, SQL_SUCCESS);
    FreeHandle(SQL_HANDLE_STMT, stmt);
  }
}

TEST_F(Stmt, Odbc2OptionsReadBackAsAttributes) {
  SQLHSTMT stmt = new_stmt();
  EXPECT_EQ(SetStmtOption(stmt, SQL_ROWSET_SIZE, 7), SQL_SUCCESS);
  SQLULEN value = kFill;
  EXPECT_EQ(GetStmtOption(stmt, SQL_ROWSET_SIZE, &value), SQL_SUCCESS);
  EXPECT_EQ(value, 7u);
  // SQL_ROWSET_SIZE is the same number as an option and as an attribute, so both getters must find
  // the 7 stored by SetStmtOption.
  EXPECT_EQ(get_ulen(stmt, SQL_ROWSET_SIZE), 7u);
  // SQLExtendedFetch's rowset is not SQLFetch's.
  EXPECT_EQ(get_ulen(stmt, SQL_ATTR_ROW_ARRAY_SIZE), 1u);
  // 999 is no known option; the refusal is HY092 and not a silent success.
  EXPECT_EQ(SetStmtOption(stmt, 999, 1), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "HY092");
  // SQL_ROW_NUMBER needs a result.
  EXPECT_EQ(GetStmtOption(stmt, SQL_ROW_NUMBER, &value), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "24000");
  FreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(Stmt, AttributeRefusals) {
  SQLHSTMT stmt = new_stmt();
  SQLHSTMT other = new_stmt();
  // A live descriptor that belongs implicitly to another statement. It is refused with HY017,
  // while 0x7777, which names no descriptor, gives HY024. other has to stay allocated until the
  // loop is over, or the two cases would become the same.
  SQLHDESC othersArd = descriptor(other, SQL_ATTR_APP_ROW_DESC);
  struct Case {
    const char* what;
    SQLINTEGER attribute;
    SQLPOINTER value;
    SQLRETURN rc;
    const char* sqlstate;
  };
  // These cases share one statement, since none is meant to change what a later one sees. The auto
  // IPD row is the only one that is not an error: the value is replaced and reported with 01S02.
  const Case cases[] = {
      {"implementation row descriptor", SQL_ATTR_IMP_ROW_DESC, number(1), SQL_ERROR, "HY092"},
      {"metadata id", SQL_ATTR_METADATA_ID, number(1), SQL_ERROR, "HYC00"},
      {"another statement's ARD", SQL_ATTR_APP_ROW_DESC, othersArd, SQL_ERROR, "HY017"},
      {"unknown descriptor", SQL_ATTR_APP_PARAM_DESC, number(0x7777), SQL_ERROR, "HY024"},
      {"unknown attribute", 9999, number(1), SQL_ERROR, "HY092"},
      {"auto IPD", SQL_ATTR_ENABLE_AUTO_IPD, number(1), SQL_SUCCESS_WITH_INFO, "01S02"},
      {"sensitivity out of range", SQL_ATTR_CURSOR_SENSITIVITY, number(7), SQL_ERROR, "HY024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SetStmtAttr(stmt, c.attribute, c.value, 0), c.rc);
    EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), c.sqlstate);
  }
  // Left uninitialised because the unknown attribute must fail and the value is not looked at.
  SQLULEN value;
  EXPECT_EQ(GetStmtAttr(stmt, 9999, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "HY092");
  FreeHandle(SQL_HANDLE_STMT, other);
  FreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(Stmt, ScrollableAndSensitivityFollowTheCursor) {
  SQLHSTMT stmt = new_stmt();
  // The scrollable and sensitivity attributes are 32-bit SQLUINTEGER values, so get_ulen does not
  // fit here, and a driver that wrote 8 bytes would run over the variable. 9 is no valid value of
  // either.
  SQLUINTEGER flag = 9;
  EXPECT_EQ(GetStmtAttr(stmt, SQL_ATTR_CURSOR_SCROLLABLE, &flag, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(flag, SQL_NONSCROLLABLE);
  // Keyset-driven becomes static in this back end, still scrollable: success.
  EXPECT_EQ(SetStmtAttr(stmt, SQL_ATTR_CURSOR_SCROLLABLE, number(SQL_SCROLLABLE), 0), SQL_SUCCESS);
  EXPECT_EQ(GetStmtAttr(stmt, SQL_ATTR_CURSOR_SCROLLABLE, &flag, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(flag, SQL_SCROLLABLE);
  // Asking for a scrollable cursor changes the cursor type as well: from forward-only, which is
  // not scrollable, to static.
  EXPECT_EQ(get_ulen(stmt, SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_STATIC);
  EXPECT_EQ(SetStmtAttr(stmt, SQL_ATTR_CURSOR_SENSITIVITY, number(SQL_INSENSITIVE), 0),
            SQL_SUCCESS);
  EXPECT_EQ(GetStmtAttr(stmt, SQL_ATTR_CURSOR_SENSITIVITY, &flag, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(flag, SQL_INSENSITIVE);
  FreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(Stmt, ExplicitDescriptorServesAndReturns) {
  SQLHSTMT stmt = new_stmt();
  // Kept to check at the end that the very same descriptor comes back, not a new one.
  SQLHDESC own = descriptor(stmt, SQL_ATTR_APP_ROW_DESC);
  SQLHDESC desc = SQL_NULL_HDESC;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
  SQLSMALLINT allocType = 0;
  EXPECT_EQ(GetDescField(desc, 0, SQL_DESC_ALLOC_TYPE, &allocType, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(allocType, SQL_DESC_ALLOC_USER);
  EXPECT_EQ(SetDescField(desc, 0, SQL_DESC_ARRAY_SIZE, number(4), 0), SQL_SUCCESS);
  // The descriptor brings its header along: the array size 4 set before attaching becomes the
  // statement's rowset size. The later 6 shows that the statement refers to the descriptor and did
  // not copy its fields.
  EXPECT_EQ(SetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, desc, 0), SQL_SUCCESS);
  EXPECT_EQ(descriptor(stmt, SQL_ATTR_APP_ROW_DESC), desc);
  EXPECT_EQ(get_ulen(stmt, SQL_ATTR_ROW_ARRAY_SIZE), 4u);
  // Writes through the descriptor reach the statement using it.
  EXPECT_EQ(SetDescField(desc, 0, SQL_DESC_ARRAY_SIZE, number(6), 0), SQL_SUCCESS);
  EXPECT_EQ(get_ulen(stmt, SQL_ATTR_ROW_ARRAY_SIZE), 6u);
  // Freeing it gives the statement its own ARD back.
  EXPECT_EQ(FreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  EXPECT_EQ(descriptor(stmt, SQL_ATTR_APP_ROW_DESC), own);
  // The own ARD is accepted back as well.
  EXPECT_EQ(SetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, own, 0), SQL_SUCCESS);
  FreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(Stmt, PointerFieldsAreWrittenInFull) {
  SQLHSTMT stmt = new_stmt();
  // The statement's rows-fetched pointer is kept as SQL_DESC_ROWS_PROCESSED_PTR of this
  // descriptor, so the address set through the attribute is read back here by its other name.
  SQLHDESC ird = descriptor(stmt, SQL_ATTR_IMP_ROW_DESC);
  SQLULEN rows = 0;
  EXPECT_EQ(SetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &rows, 0), SQL_SUCCESS);
  // The buffer length of a pointer field is not looked at.
  for (SQLINTEGER bufferLength : {0, SQL_IS_POINTER}) {
    // Reset in each pass so the second buffer length cannot pass on the first one's answer. An
    // address above 4 GB that was cut to 32 bits would not equal &rows.
    SQLPOINTER p = nullptr;
    EXPECT_EQ(GetDescField(ird, 0, SQL_DESC_ROWS_PROCESSED_PTR, &p, bufferLength, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(p, &rows);
  }
  SQLPOINTER q = nullptr;
  EXPECT_EQ(GetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &q, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(q, &rows);
  FreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(Stmt, TypeInfoOpensADescribedResult) {
  SQLHSTMT stmt = new_stmt();
  SQLSMALLINT count = -1;
  // Without a result the two calls fail differently: asking for columns is a call out of sequence
  // (HY010), closing is an invalid cursor state (24000).
  EXPECT_EQ(NumResultCols(stmt, &count), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "HY010");
  EXPECT_EQ(CloseCursor(stmt), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "24000");

  // ASSERT, because the rest of the test reads this result.
  ASSERT_EQ(GetTypeInfo(stmt, SQL_ALL_TYPES), SQL_SUCCESS);
  EXPECT_EQ(NumResultCols(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 19);
  // The implementation row descriptor describes the open result too, so its record count must
  // agree with SQLNumResultCols.
  SQLHDESC ird = descriptor(stmt, SQL_ATTR_IMP_ROW_DESC);
  SQLSMALLINT irdCount = 0;
  EXPECT_EQ(GetDescField(ird, 0, SQL_DESC_COUNT, &irdCount, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(irdCount, 19);

  struct Column {
    SQLUSMALLINT number;
    const char* name;
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT nullable;
  };
  // The first three columns and the last one. The size is the length for the text column and the
  // decimal digits for the numbers: 5 for SMALLINT, 10 for INTEGER.
  const Column columns[] = {{1, "TYPE_NAME", SQL_VARCHAR, 128, SQL_NO_NULLS},
                            {2, "DATA_TYPE", SQL_SMALLINT, 5, SQL_NO_NULLS},
                            {3, "COLUMN_SIZE", SQL_INTEGER, 10, SQL_NULLABLE},
                            {19, "INTERVAL_PRECISION", SQL_SMALLINT, 5, SQL_NULLABLE}};
  for (const Column& c : columns) {
    SCOPED_TRACE(c.name);
    SQLCHAR name[64] = "";
    // scale and nullable start at -1 and size at kFill, none of them an expected answer, so an
    // output the driver leaves alone fails its check.
    SQLSMALLINT nameLength = 0, type = 0, scale = -1, nullable = -1;
    SQLULEN size = kFill;
    EXPECT_EQ(DescribeCol(stmt, c.number, name, sizeof name, &nameLength, &type, &size, &scale,
                          &nullable),
              SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), c.name);
    EXPECT_EQ(nameLength, static_cast<SQLSMALLINT>(std::strlen(c.name)));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size);  // all 8 bytes written
    EXPECT_EQ(scale, 0);
    EXPECT_EQ(nullable, c.nullable);
    SQLLEN display = static_cast<SQLLEN>(kFill);
    EXPECT_EQ(ColAttribute(stmt, c.number, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display),
              SQL_SUCCESS);
    EXPECT_EQ(display, static_cast<SQLLEN>(c.size));
  }

  // A short name buffer: cut, full length reported, 01004.
  SQLCHAR shortName[5] = "";
  SQLSMALLINT nameLength = 0;
  // Five bytes hold four characters and the null, so TYPE_NAME arrives as TYPE. The reported 9
  // tells an application that a retry needs 10 bytes.
  EXPECT_EQ(DescribeCol(stmt, 1, shortName, sizeof shortName, &nameLength, nullptr, nullptr,
                        nullptr, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(shortName), "TYPE");
  EXPECT_EQ(nameLength, 9);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "01004");
  SQLWCHAR wide[32] = {};
  // SQLDescribeColW takes the buffer length in characters, here 32, and also returns the name
  // length in characters: 9 for DATA_TYPE.
  EXPECT_EQ(DescribeColW(stmt, 2, wide, 32, &nameLength, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(nameLength, 9);
  EXPECT_EQ(wide[0], u'D');
  char label[32] = "";
  SQLSMALLINT labelLength = 0;
  EXPECT_EQ(ColAttribute(stmt, 3, SQL_DESC_LABEL, label, sizeof label, &labelLength, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(label, "COLUMN_SIZE");
  // The wide form counts bytes, and cuts between characters.
  auto ColAttributeW = lib.function<decltype(SQLColAttributeW)>("SQLColAttributeW");
  SQLWCHAR wideLabel[4] = {};
  // The buffer is 8 bytes at 2 bytes per character: three characters, COL, and the null. The full
  // length of COLUMN_SIZE is reported as 11 * 2 = 22 bytes, where SQLDescribeColW would say 11.
  EXPECT_EQ(ColAttributeW(stmt, 3, SQL_DESC_LABEL, wideLabel, sizeof wideLabel, &labelLength,
                          nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(labelLength, 22);
  EXPECT_EQ(wideLabel[2], u'L');
  EXPECT_EQ(wideLabel[3], 0);

  // Numeric answers of SQLColAttribute.
  struct Field {
    SQLUSMALLINT column;
    SQLUSMALLINT field;
    SQLLEN value;
  };
  // SQL_DESC_COUNT is a field of the whole result, so it gives 19 whatever column is named. The
  // octet length is the storage size: 4 bytes for INTEGER, although its column size is 10 digits.
  const Field fields[] = {
      {3, SQL_DESC_CONCISE_TYPE, SQL_INTEGER},
      {3, SQL_DESC_OCTET_LENGTH, 4},
      {3, SQL_DESC_NUM_PREC_RADIX, 10},
      {3, SQL_DESC_UNSIGNED, SQL_FALSE},
      {3, SQL_DESC_SEARCHABLE, SQL_PRED_BASIC},
      {3, SQL_DESC_UPDATABLE, SQL_ATTR_READONLY},
      {1, SQL_DESC_CASE_SENSITIVE, SQL_TRUE},
      {1, SQL_DESC_OCTET_LENGTH, 128},
      {1, SQL_DESC_SEARCHABLE, SQL_PRED_SEARCHABLE},
      {1, SQL_DESC_COUNT, 19},
      {2, SQL_DESC_NULLABLE, SQL_NO_NULLS},
  };
  for (const Field& f : fields) {
    // Numeric answers are full SQLLEN values. Starting from kFill shows a driver that writes only
    // 16 or 32 bits of them.
    SQLLEN value = static_cast<SQLLEN>(kFill);
    EXPECT_EQ(ColAttribute(stmt, f.column, f.field, nullptr, 0, nullptr, &value), SQL_SUCCESS)
        << f.field;
    EXPECT_EQ(value, f.value) << f.field;
  }
  // 4321 is no descriptor field, so the call is refused with HY091 even though no output is asked
  // for.
  EXPECT_EQ(ColAttribute(stmt, 1, 4321, nullptr, 0, nullptr, nullptr), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "HY091");

  // Columns outside the result, and the bookmark column with bookmarks off.
  for (SQLUSMALLINT n : {0, 20}) {
    // The result has 19 columns, so 20 is the first number past its end. Column 0 exists only
    // while bookmarks are on, as the next test shows.
    EXPECT_EQ(DescribeCol(stmt, n, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "07009") << n;
  }

  // Closing ends the result.
  EXPECT_EQ(CloseCursor(stmt), SQL_SUCCESS);
  EXPECT_EQ(NumResultCols(stmt, &count), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "HY010");
  FreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(Stmt, TypeInfoForOneTypeAndBookmarkColumn) {
  SQLHSTMT stmt = new_stmt();
  // Set before the result is opened, so that column 0 can be described.
  EXPECT_EQ(SetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, number(SQL_UB_VARIABLE), 0), SQL_SUCCESS);
  ASSERT_EQ(GetTypeInfo(stmt, SQL_TYPE_TIMESTAMP), SQL_SUCCESS);
  SQLCHAR name[32] = "";
  SQLSMALLINT type = 0;
  EXPECT_EQ(DescribeCol(stmt, 0, name, sizeof name, nullptr, &type, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<char*>(name), "BOOKMARK");
  EXPECT_EQ(type, SQL_BINARY);  // a variable bookmark
  // A new type info call on an open result closes it first.
  EXPECT_EQ(GetTypeInfo(stmt, SQL_VARCHAR), SQL_SUCCESS);
  // 9 is none of the SQLFreeStmt options. The refusal must leave the statement alive, which the
  // SQL_DROP after it confirms.
  EXPECT_EQ(FreeStmt(stmt, 9), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "HY092");
  EXPECT_EQ(FreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
}

TEST_F(Stmt, BindColumnZeroNeedsBookmarks) {
  SQLHSTMT stmt = new_stmt();
  char buffer[8];
  SQLLEN indicator;
  // This back end keeps no bookmarks.
  EXPECT_EQ(BindCol(stmt, 0, -27, buffer, 8, &indicator), SQL_ERROR);
  // Only column 2 is bound, yet the descriptor's count becomes 2: it is the highest bound column
  // number and not the number of bindings. SQL_UNBIND takes it back to 0.
  EXPECT_EQ(BindCol(stmt, 2, SQL_C_CHAR, buffer, sizeof buffer, &indicator), SQL_SUCCESS);
  SQLHDESC ard = descriptor(stmt, SQL_ATTR_APP_ROW_DESC);
  SQLSMALLINT count = 0;
  EXPECT_EQ(GetDescField(ard, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(FreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(GetDescField(ard, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  // A negative buffer length is refused with HY090 before it can be stored as the size of a fetch
  // target.
  EXPECT_EQ(BindCol(stmt, 1, SQL_C_CHAR, buffer, -1, &indicator), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "HY090");
  FreeHandle(SQL_HANDLE_STMT, stmt);
}

// An ODBC 3 application's cancel of an idle statement changes nothing; an
// ODBC 2 application's closes it.
TEST_F(Stmt, CancelOnAnIdleStatement) {
  SQLHSTMT open = new_stmt();
  ASSERT_EQ(GetTypeInfo(open, SQL_ALL_TYPES), SQL_SUCCESS);
  EXPECT_EQ(Cancel(open), SQL_SUCCESS);
  SQLSMALLINT columns = 0;
  // The result and its 19 columns must still be there after the cancel.
  EXPECT_EQ(NumResultCols(open, &columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 19);
  EXPECT_EQ(FreeHandle(SQL_HANDLE_STMT, open), SQL_SUCCESS);

  SQLHSTMT stmt = SQL_NULL_HSTMT;
  // Allocated below the ODBC 2 environment, because that is what makes the same Cancel close the
  // result here.
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, odbc2_connection(), &stmt), SQL_SUCCESS);
  ASSERT_EQ(GetTypeInfo(stmt, SQL_ALL_TYPES), SQL_SUCCESS);
  EXPECT_EQ(Cancel(stmt), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "01S05");
  EXPECT_NE(message(SQL_HANDLE_STMT, stmt).find("SQLCancel closed the statement"),
            std::string::npos);
  SQLSMALLINT count;
  EXPECT_EQ(NumResultCols(stmt, &count), SQL_ERROR);  // the result is gone
  EXPECT_EQ(FreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  // A freed handle and a value with all bits set must both be answered with SQL_INVALID_HANDLE;
  // the driver may not treat either as an address to follow.
  EXPECT_EQ(Cancel(stmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(Cancel(reinterpret_cast<SQLHSTMT>(~uintptr_t{0})), SQL_INVALID_HANDLE);
}

TEST_F(Stmt, DisconnectFreesStatementsAndDescriptors) {
  SQLHSTMT stmt = new_stmt();
  SQLHDESC desc = SQL_NULL_HDESC;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
  SQLHDESC ard = descriptor(stmt, SQL_ATTR_APP_ROW_DESC);
  // Nothing is freed first: the statement, its implicit descriptor and the explicitly allocated
  // one must all end with the connection. The connection handle itself stays allocated, and the
  // destructor frees it.
  EXPECT_EQ(Disconnect(dbc), SQL_SUCCESS);
  SQLSMALLINT count;
  EXPECT_EQ(NumResultCols(stmt, &count), SQL_INVALID_HANDLE);
  EXPECT_EQ(GetDescField(ard, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(GetDescField(desc, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_INVALID_HANDLE);
}

// Statement options set on a connection (an ODBC 2 application's way)
// become the starting values of its later statements.
TEST_F(Stmt, NewStatementsTakeTheConnectionsOptions) {
  auto SetConnectOption = lib.function<decltype(SQLSetConnectOption)>("SQLSetConnectOption");
  SQLHDBC dbc2 = odbc2_connection();
  ASSERT_EQ(SetConnectOption(dbc2, SQL_MAX_ROWS, 9), SQL_SUCCESS);
  // A cursor type this back end substitutes: the statement keeps the
  // substitute without a diagnostic of its own.
  SetConnectOption(dbc2, SQL_CURSOR_TYPE, SQL_CURSOR_DYNAMIC);
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  // The options have to be on the connection before this allocation, which is when the statement
  // takes them. The statement is not freed here; the destructor's disconnect does that.
  ASSERT_EQ(AllocStmt(dbc2, &stmt), SQL_SUCCESS);
  EXPECT_EQ(get_ulen(stmt, SQL_ATTR_MAX_ROWS), 9u);
  EXPECT_EQ(get_ulen(stmt, SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_STATIC);
}

// What the back end's capability word changes: the maximum length and
// parameter arrays.
TEST_F(Stmt, CapabilitiesDecideMaxLengthAndParamArrays) {
  auto ParamOptions = lib.function<decltype(SQLParamOptions)>("SQLParamOptions");
  SQLULEN processed = 0;
  SQLHSTMT plain = new_stmt();
  // A set of one needs no parameter arrays and is accepted even without the capability. Five is
  // refused.
  EXPECT_EQ(ParamOptions(plain, 1, &processed), SQL_SUCCESS);
  EXPECT_EQ(ParamOptions(plain, 5, &processed), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, plain), "IM001");
  // The attribute and the APD's array size are held to the same check.
  EXPECT_EQ(SetStmtAttr(plain, SQL_ATTR_PARAMSET_SIZE, number(5), 0), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, plain), "IM001");
  SQLHDESC apd = descriptor(plain, SQL_ATTR_APP_PARAM_DESC);
  EXPECT_EQ(SetDescField(apd, 0, SQL_DESC_ARRAY_SIZE, number(5), 0), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_DESC, apd), "IM001");
  // Three refused attempts, through SQLParamOptions, the attribute and the descriptor field, must
  // have left the size at its default.
  EXPECT_EQ(get_ulen(plain, SQL_ATTR_PARAMSET_SIZE), 1u);
  FreeHandle(SQL_HANDLE_STMT, plain);

  // A second connection of the fixture's environment, to the DSN with the capability word. It is a
  // local handle that the destructor does not see, so the test has to disconnect and free it
  // before the environment goes.
  SQLHDBC capable = SQL_NULL_HDBC;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_DBC, env, &capable), SQL_SUCCESS);
  ASSERT_EQ(Connect(capable, text("STMTCAPS"), SQL_NTS, text("user"), SQL_NTS, text("pass"),
                    SQL_NTS),
            SQL_SUCCESS);
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(AllocHandle(SQL_HANDLE_STMT, capable, &stmt), SQL_SUCCESS);
  EXPECT_EQ(ParamOptions(stmt, 5, &processed), SQL_SUCCESS);
  EXPECT_EQ(get_ulen(stmt, SQL_ATTR_PARAMSET_SIZE), 5u);
  EXPECT_EQ(SetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, number(6), 0), SQL_SUCCESS);
  EXPECT_EQ(get_ulen(stmt, SQL_ATTR_PARAMSET_SIZE), 6u);
  // A parameter set of zero rows is out of range with HY107 even where arrays are supported.
  // Compare the row array size, where 0 is quietly taken as 1.
  EXPECT_EQ(ParamOptions(stmt, 0, &processed), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "HY107");
  // A maximum length below 8192 is raised to it.
  EXPECT_EQ(SetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, number(100), 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "01S02");
  EXPECT_EQ(get_ulen(stmt, SQL_ATTR_MAX_LENGTH), 8192u);
  // Above the floor of 8192, so 10000 is taken as it is, without a diagnostic.
  EXPECT_EQ(SetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, number(10000), 0), SQL_SUCCESS);
  // Not while a result is open.
  ASSERT_EQ(GetTypeInfo(stmt, SQL_ALL_TYPES), SQL_SUCCESS);
  EXPECT_EQ(SetStmtAttr(stmt, SQL_ATTR_MAX_LENGTH, number(9000), 0), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "HY011");
  FreeHandle(SQL_HANDLE_STMT, stmt);
  Disconnect(capable);
  FreeHandle(SQL_HANDLE_DBC, capable);
}

TEST_F(Stmt, StatementNumbersAndOdbc2Allocation) {
  SQLHSTMT a = SQL_NULL_HSTMT, b = SQL_NULL_HSTMT;
  ASSERT_EQ(AllocStmt(dbc, &a), SQL_SUCCESS);
  ASSERT_EQ(AllocStmt(dbc, &b), SQL_SUCCESS);
  EXPECT_NE(a, b);
  // With no place for the new handle the call fails with HY009, and the record goes onto the
  // connection.
  EXPECT_EQ(AllocStmt(dbc, nullptr), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_DBC, dbc), "HY009");
  EXPECT_EQ(FreeStmt(a, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(FreeStmt(b, SQL_DROP), SQL_SUCCESS);
}

// SQLCancel from one thread while another frees the statement: the cancel
// either reaches the statement (idle or inside the free) or finds the
// handle gone, never a half-freed record.
TEST_F(Stmt, ConcurrentCancelRacesFree) {
  for (int round = 0; round < 200; ++round) {
    SQLHSTMT stmt = new_stmt();
    // Checked before the thread is started: an ASSERT returning while the thread is still joinable
    // would end the process in std::terminate.
    ASSERT_NE(stmt, nullptr);
    std::atomic<bool> go{false};
    std::thread canceller([&] {
      // The canceller spins on the flag so that the time needed to start a thread does not
      // separate the two sides; the cancels and the free then begin close together. 200 rounds
      // vary which one comes first.
      while (!go.load()) {
      }
      for (int i = 0; i < 50; ++i) {
        SQLRETURN rc = Cancel(stmt);
        EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR ||
                    rc == SQL_INVALID_HANDLE)
            << rc;
        // Once the handle is gone it stays gone for this round, so more cancels would show nothing
        // new.
        if (rc == SQL_INVALID_HANDLE) break;
      }
    });
    go.store(true);
    // The free may meet the cancel's busy mark on the statement: then it
    // is refused (still executing) and tried again.
    SQLRETURN rc;
    while ((rc = FreeHandle(SQL_HANDLE_STMT, stmt)) == SQL_STILL_EXECUTING)
      std::this_thread::yield();
    EXPECT_EQ(rc, SQL_SUCCESS);
    // Joined before the round ends, since the lambda refers to this round's go and stmt. It also
    // keeps a late cancel from meeting the statement of the next round.
    canceller.join();
  }
}

// SQLCancel reaching a call that is running on another thread: the call
// ends with "Operation cancelled" and the statement stays usable.
TEST_F(Stmt, ConcurrentCancelReachesARunningCall) {
  constexpr SQLSMALLINT kHoldingType = 32000;  // the test back end holds this call
  const std::string mark = (files.path() / "holding").string();
  // Set before the worker starts, so that the back end finds the name of the mark file when it
  // begins to hold the call.
  kv::test::ScopedEnv markName("KVTEST_HOLD_MARK", mark);
  SQLHSTMT stmt = new_stmt();
  SQLRETURN running = SQL_SUCCESS;
  // running is written by the worker and read only after join, so it needs no lock or atomic.
  std::thread worker([&] { running = GetTypeInfo(stmt, kHoldingType); });
  // Cancel once the call is inside the back end.
  while (!std::filesystem::exists(mark)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The main thread's cancel itself succeeds; the cancelled call reports the outcome on the
  // worker, as SQL_ERROR with HY008.
  EXPECT_EQ(Cancel(stmt), SQL_SUCCESS);
  worker.join();
  EXPECT_EQ(running, SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "HY008");
  EXPECT_EQ(GetTypeInfo(stmt, SQL_ALL_TYPES), SQL_SUCCESS);
  EXPECT_EQ(FreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// A cancel that reaches a call whose back-end work cannot be stopped any
// more (the test back end holds it until the cancel, then does its work)
// still stops the call with HY008: SQLExecDirect's prepare (the statement
// never runs) and SQLGetData (the Driver Manager takes the statement for
// closed after a cancel it forwarded, so the application must learn it
// here, not at a next fetch the Driver Manager refuses). The statement
// then runs the next query.
TEST_F(Stmt, ConcurrentCancelStopsACallThatFinishesItsWork) {
  struct Case {
    const char* holdIn;
    const char* sql;
    bool fetchFirst;  // the held call is SQLGetData of the first row's long text
  };
  const std::string mark = (files.path() / "holding").string();
  kv::test::ScopedEnv markName("KVTEST_HOLD_MARK", mark);
  for (const Case& c : {Case{"prepare", "INSERT INTO cancelled VALUES (1)", false},
                        Case{"getdata", "SELECT ALLTYPES AT SERVER", true}}) {
    SCOPED_TRACE(c.holdIn);
    // A mark left by the previous case would end the wait at once, and the cancel could then
    // arrive before the call is running and find the statement idle.
    std::filesystem::remove(mark);
    SQLHSTMT stmt = new_stmt();
    auto text = [](const char* sql) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)); };
    // Run while KVTEST_HOLD_IN is not yet set by this case, so that the prepare of the CREATE
    // TABLE is not the one being held.
    ASSERT_EQ(ExecDirect(stmt, text("CREATE TABLE cancelled (n INTEGER)"), SQL_NTS), SQL_SUCCESS);
    // SQLGetData needs a current row, so the query and its fetch are done before the hold is
    // switched on.
    if (c.fetchFirst) {
      ASSERT_EQ(ExecDirect(stmt, text(c.sql), SQL_NTS), SQL_SUCCESS);
      ASSERT_EQ(Fetch(stmt), SQL_SUCCESS);
    }
    SQLRETURN running = SQL_SUCCESS;
    {
      // The hold is limited to this block. The block ends after the join, so the statements that
      // follow are meant to run without being held.
      kv::test::ScopedEnv holdIn("KVTEST_HOLD_IN", c.holdIn);
      std::thread worker([&] {
        char value[64];
        SQLLEN length = 0;
        // Either the read of column 16 or the execute is the held call. Its return code travels
        // out through running, which is read after the join.
        running = c.fetchFirst ? GetData(stmt, 16, SQL_C_CHAR, value, sizeof value, &length)
                               : ExecDirect(stmt, text(c.sql), SQL_NTS);
      });
      while (!std::filesystem::exists(mark)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(Cancel(stmt), SQL_SUCCESS);
      worker.join();
    }
    EXPECT_EQ(running, SQL_ERROR);
    EXPECT_EQ(state(SQL_HANDLE_STMT, stmt), "HY008");
    // In the getdata case the query's cursor is still to be closed before the statement can
    // execute again. With no cursor open, SQL_CLOSE succeeds and does nothing.
    EXPECT_EQ(FreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    // In the prepare case a row here would mean that the INSERT ran although its call reported
    // HY008. In the getdata case nothing was inserted, and the query just proves the statement
    // usable.
    ASSERT_EQ(ExecDirect(stmt, text("SELECT n FROM cancelled"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(Fetch(stmt), SQL_NO_DATA) << "the cancelled insert ran";
    EXPECT_EQ(FreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    // Dropped so that the next case can create the table again under the same name.
    EXPECT_EQ(ExecDirect(stmt, text("DROP TABLE cancelled"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(FreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  }
}

}  // namespace
