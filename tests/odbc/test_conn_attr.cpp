// Connection attributes and the ODBC 2 connection options of the test
// driver, called straight through its exports. The test back end logs what
// it is asked to set ("set <id> <value>"), refuses or substitutes the
// options its data source names, and keeps the driver-specific attributes.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/odbc/kvtest_driver.h"

namespace {

using kv::test::sql_text;

SQLPOINTER as_value(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(n)); }

class ConnAttr : public kv::test::KvTestDriver {
 protected:
  ConnAttr() : KvTestDriver("attr.log") {
    add_source("ATTR", {});
    // 22030001: the access mode; 220304B1: attribute 1201.
    add_source("REFUSE", {{"RefuseOptions", "22030001,220304B1"}});
    add_source("XA", {{"CapabilityWord", "8192"}});
  }

  // What the back end was asked to set.
  std::vector<std::string> sets() const { return log_lines({"set 2203", "set 2103"}); }

  SQLUINTEGER get_number(SQLHDBC dbc, SQLINTEGER attribute) {
    SQLUINTEGER value = 0xDEADBEEF;
    EXPECT_EQ(GetConnectAttr(dbc, attribute, &value, sizeof value, nullptr), SQL_SUCCESS)
        << attribute << " " << state(dbc);
    return value;
  }
  std::string get_text(SQLHDBC dbc, SQLINTEGER attribute) {
    char value[300] = "?";
    SQLINTEGER length = -1;
    SQLRETURN rc = GetConnectAttr(dbc, attribute, value, sizeof value, &length);
    EXPECT_EQ(rc, SQL_SUCCESS) << attribute << " " << state(dbc);
    EXPECT_EQ(length, static_cast<SQLINTEGER>(strlen(value)));
    return value;
  }

  KV_DRIVER_FN(AllocStmt);
  KV_DRIVER_FN(SetConnectAttr);
  KV_DRIVER_FN(SetConnectAttrW);
  KV_DRIVER_FN(GetConnectAttr);
  KV_DRIVER_FN(GetConnectAttrW);
  KV_DRIVER_FN(SetConnectOption);
  KV_DRIVER_FN(GetConnectOption);
  KV_DRIVER_FN(SetConnectOptionW);
  KV_DRIVER_FN(GetConnectOptionW);
  KV_DRIVER_FN(GetStmtOption);
  KV_DRIVER_FN(GetTypeInfo);
  KV_DRIVER_FN(FreeStmt);
};

TEST_F(ConnAttr, KeptInTheConnectionBeforeConnecting) {
  SQLHDBC dbc = connection("");
  struct Case {
    SQLINTEGER attribute;
    SQLULEN set;
    SQLUINTEGER expected;
  };
  const Case cases[] = {
      {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, SQL_AUTOCOMMIT_OFF},
      {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, SQL_AUTOCOMMIT_ON},
      {SQL_ATTR_LOGIN_TIMEOUT, 30, 30},
      {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_ONLY, SQL_MODE_READ_ONLY},
      {SQL_ATTR_ACCESS_MODE, 7, SQL_MODE_READ_ONLY},  // neither mode: unchanged
      {SQL_ATTR_TRANSLATE_OPTION, 7, 7},
      {SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, SQL_TXN_SERIALIZABLE},
      {SQL_ATTR_PACKET_SIZE, 512, 4096},  // accepted, ignored
      {SQL_ATTR_TRACE, 1, 0},
      {SQL_ATTR_ODBC_CURSORS, SQL_CUR_USE_DRIVER, 0},  // not settable here; reads 0
      {SQL_ATTR_CONNECTION_DEAD, 0, 0},
      {SQL_ATTR_AUTO_IPD, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    SQLRETURN rc = SetConnectAttr(dbc, c.attribute, as_value(c.set), 0);
    bool settable = c.attribute != SQL_ATTR_ODBC_CURSORS &&
                    c.attribute != SQL_ATTR_CONNECTION_DEAD && c.attribute != SQL_ATTR_AUTO_IPD;
    EXPECT_EQ(rc, settable ? SQL_SUCCESS : SQL_ERROR) << state(dbc);
    EXPECT_EQ(get_number(dbc, c.attribute), c.expected);
  }
  EXPECT_EQ(get_text(dbc, SQL_ATTR_TRACEFILE), "");
  EXPECT_EQ(get_text(dbc, SQL_ATTR_CURRENT_CATALOG), "");
  EXPECT_EQ(SetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, sql_text("ignored"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(get_text(dbc, SQL_ATTR_CURRENT_CATALOG), "");
  // The back-end attributes are not kept before connecting: nothing written.
  EXPECT_EQ(SetConnectAttr(dbc, 1201, as_value(5), 0), SQL_SUCCESS);
  SQLUINTEGER untouched = 0xAAAAAAAA;
  EXPECT_EQ(GetConnectAttr(dbc, 1201, &untouched, sizeof untouched, nullptr), SQL_SUCCESS);
  EXPECT_EQ(untouched, 0xAAAAAAAAu);
  // unixODBC's SQL_ATTR_ANSI_APP is accepted.
  EXPECT_EQ(SetConnectAttr(dbc, SQL_ATTR_ANSI_APP, as_value(SQL_AA_TRUE), 0), SQL_SUCCESS);
  EXPECT_TRUE(sets().empty());
}

TEST_F(ConnAttr, Refusals) {
  SQLHDBC dbc = connection("ATTR");
  struct Case {
    bool set;
    SQLINTEGER attribute;
    const char* state;
  };
  const Case cases[] = {
      {true, 9999, "HY092"},
      {false, 9999, "HY092"},
      {true, SQL_ATTR_ODBC_CURSORS, "HY092"},
      {false, SQL_ATTR_MAX_ROWS, "HY092"},
      {true, SQL_ATTR_CONNECTION_TIMEOUT, "IM001"},
      {false, SQL_ATTR_CONNECTION_TIMEOUT, "IM001"},
      {true, SQL_ATTR_AUTO_IPD, "IM001"},
      {true, SQL_ATTR_METADATA_ID, "IM001"},
      {false, SQL_ATTR_METADATA_ID, "IM001"},
      {true, SQL_ATTR_ENLIST_IN_DTC, "IM001"},
      // The statement options belong to ODBC 2 applications.
      {true, SQL_ATTR_QUERY_TIMEOUT, "IM001"},
      {false, SQL_ATTR_QUERY_TIMEOUT, "IM001"},
      // Settable only before connecting.
      {true, 1051, "HY010"},
      // The failover attributes need a back end that declares failover.
      {true, 1280, "HYC00"},
      {true, 1281, "HYC00"},
      {false, 1260, "HY092"},
      // Not known to the back end.
      {false, 1202, "HY092"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.attribute) + (c.set ? " set" : " get"));
    SQLULEN value = 0;
    SQLRETURN rc = c.set ? SetConnectAttr(dbc, c.attribute, as_value(1), 0)
                         : GetConnectAttr(dbc, c.attribute, &value, sizeof value, nullptr);
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(state(dbc), c.state);
  }
  SQLHDBC idle = connection("");
  EXPECT_EQ(SetConnectAttr(idle, 1280, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(state(idle), "HY010");
}

TEST_F(ConnAttr, EnlistmentGateAndAMissingCoordinator) {
  for (SQLINTEGER version : {SQL_OV_ODBC2, SQL_OV_ODBC3}) {
    SQLHDBC dbc = connection("ATTR", version);
    EXPECT_EQ(SetConnectAttr(dbc, SQL_ATTR_ENLIST_IN_DTC, as_value(0x1234), SQL_IS_POINTER),
              SQL_ERROR);
    EXPECT_EQ(state(dbc), "IM001");
  }
  // Before the connect nothing is known of the back end: not connected.
  SQLHDBC idle = connection("");
  EXPECT_EQ(SetConnectAttr(idle, SQL_ATTR_ENLIST_IN_DTC, as_value(0x1234), SQL_IS_POINTER), SQL_ERROR);
  EXPECT_EQ(state(idle), "08003");
  // An ODBC 2 application does not pass even with XA declared.
  SQLHDBC odbc2 = connection("XA", SQL_OV_ODBC2);
  EXPECT_EQ(SetConnectAttr(odbc2, SQL_ATTR_ENLIST_IN_DTC, as_value(0x1234), SQL_IS_POINTER), SQL_ERROR);
  EXPECT_EQ(state(odbc2), "IM001");
  // Past the gate: this process has no coordinator to load (IM932), and
  // with nothing enlisted there is nothing to leave (25000).
  SQLHDBC xa = connection("XA");
  EXPECT_EQ(SetConnectAttr(xa, SQL_ATTR_ENLIST_IN_DTC, as_value(0x1234), SQL_IS_POINTER),
            SQL_ERROR);
  EXPECT_EQ(state(xa), "IM932");
  EXPECT_EQ(SetConnectAttr(xa, SQL_ATTR_ENLIST_IN_DTC, nullptr, SQL_IS_POINTER), SQL_ERROR);
  EXPECT_EQ(state(xa), "25000");
}

TEST_F(ConnAttr, ReachTheBackEndOnceConnected) {
  SQLHDBC dbc = connection("ATTR");
  EXPECT_EQ(SetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, as_value(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
  EXPECT_EQ(SetConnectAttr(dbc, SQL_ATTR_ACCESS_MODE, as_value(SQL_MODE_READ_ONLY), 0),
            SQL_SUCCESS);
  EXPECT_EQ(SetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, as_value(SQL_TXN_SERIALIZABLE), 0),
            SQL_SUCCESS);
  // A length other than SQL_NTS counts the bytes.
  EXPECT_EQ(SetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, sql_text("otherdb-and-more"), 7),
            SQL_SUCCESS);
  EXPECT_EQ(SetConnectAttr(dbc, 1201, as_value(42), 0), SQL_SUCCESS);
  EXPECT_EQ(SetConnectAttr(dbc, 1212, sql_text("label"), SQL_NTS), SQL_SUCCESS);
  // (The isolation level is the back end's own item, not logged.)
  std::vector<std::string> expected = {"set 22030000 0", "set 22030001 1", "set 2103006D otherdb",
                                       "set 220304B1 42", "set 210304BC label"};
  EXPECT_EQ(sets(), expected);
  EXPECT_EQ(get_number(dbc, SQL_ATTR_AUTOCOMMIT), SQL_AUTOCOMMIT_OFF);
  EXPECT_EQ(get_number(dbc, SQL_ATTR_TXN_ISOLATION), SQL_TXN_SERIALIZABLE);
  EXPECT_EQ(get_text(dbc, SQL_ATTR_CURRENT_CATALOG), "otherdb");
  EXPECT_EQ(get_number(dbc, 1201), 42u);
  EXPECT_EQ(get_text(dbc, 1212), "label");
}

TEST_F(ConnAttr, BackEndRefusalsKeepTheirCodeOrReadOutOfRange) {
  SQLHDBC dbc = connection("REFUSE");
  // Refused with "not capable": reported as such for the ODBC attributes ...
  EXPECT_EQ(SetConnectAttr(dbc, SQL_ATTR_ACCESS_MODE, as_value(SQL_MODE_READ_ONLY), 0), SQL_ERROR);
  EXPECT_EQ(state(dbc), "HYC00");
  EXPECT_EQ(get_number(dbc, SQL_ATTR_ACCESS_MODE), SQL_MODE_READ_WRITE);
  // ... and as "option type out of range" for the driver-specific ones.
  EXPECT_EQ(SetConnectAttr(dbc, 1201, as_value(5), 0), SQL_ERROR);
  EXPECT_EQ(state(dbc), "HY092");
}

TEST_F(ConnAttr, PointerSizedValuesAreWrittenInFull) {
  SQLHDBC dbc = connection("ATTR");
  auto read = [&](auto getter, SQLINTEGER attribute) {
    SQLULEN value;
    memset(&value, 0xAA, sizeof value);
    EXPECT_EQ(getter(dbc, attribute, &value, sizeof value, nullptr), SQL_SUCCESS) << attribute;
    return value;
  };
  EXPECT_EQ(read(GetConnectAttr, SQL_ATTR_ASYNC_ENABLE), 0u);
  EXPECT_EQ(SetConnectAttr(dbc, SQL_ATTR_ASYNC_ENABLE, as_value(SQL_ASYNC_ENABLE_ON), 0),
            SQL_SUCCESS);
  EXPECT_EQ(read(GetConnectAttr, SQL_ATTR_ASYNC_ENABLE), 1u);

  // The owner window is the process's; put back "none" at the end.
  const SQLULEN window = 0x7F00DEADBEEF;
  EXPECT_EQ(read(GetConnectAttr, SQL_ATTR_QUIET_MODE), 0u);
  EXPECT_EQ(SetConnectAttr(dbc, SQL_ATTR_QUIET_MODE, as_value(window), SQL_IS_POINTER),
            SQL_SUCCESS);
  EXPECT_EQ(read(GetConnectAttrW, SQL_ATTR_QUIET_MODE), window);
  SQLULEN option;
  memset(&option, 0xAA, sizeof option);
  EXPECT_EQ(GetConnectOption(dbc, SQL_QUIET_MODE, &option), SQL_SUCCESS);
  EXPECT_EQ(option, window);
  EXPECT_EQ(SetConnectAttr(dbc, SQL_ATTR_QUIET_MODE, as_value(static_cast<SQLULEN>(-2)), 0),
            SQL_SUCCESS);
  EXPECT_EQ(read(GetConnectAttr, SQL_ATTR_QUIET_MODE), 0u);

  // 32-bit attributes write 4 bytes.
  SQLULEN narrow;
  memset(&narrow, 0xAA, sizeof narrow);
  EXPECT_EQ(GetConnectAttr(dbc, SQL_ATTR_PACKET_SIZE, &narrow, sizeof narrow, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(narrow, 0xAAAAAAAA00001000u);
}

// Read with SQL_IS_UINTEGER or SQL_IS_INTEGER, a pointer-sized value fills
// the caller's 4 bytes, never the variable after them; one beyond the
// variable's range reads as its largest value with 01004.
TEST_F(ConnAttr, IntegerReadsOfPointerSizedValuesFillFourBytes) {
  SQLHDBC dbc = connection("ATTR");
  struct Case {
    SQLINTEGER attribute;
    SQLULEN set;
    SQLINTEGER kind;
    SQLUINTEGER read;
    SQLRETURN rc;
  };
  const SQLULEN window = 0x7F00DEADBEEF;
  const Case cases[] = {
      {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON, SQL_IS_UINTEGER, 1, SQL_SUCCESS},
      {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF, SQL_IS_INTEGER, 0, SQL_SUCCESS},
      {SQL_ATTR_QUIET_MODE, 0x12345678, SQL_IS_INTEGER, 0x12345678, SQL_SUCCESS},
      {SQL_ATTR_QUIET_MODE, window, SQL_IS_UINTEGER, 0xFFFFFFFF, SQL_SUCCESS_WITH_INFO},
      {SQL_ATTR_QUIET_MODE, 0x80000000, SQL_IS_INTEGER, 0x7FFFFFFF, SQL_SUCCESS_WITH_INFO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.attribute) + " set to " + std::to_string(c.set) + " read as " +
                 std::to_string(c.kind));
    ASSERT_EQ(SetConnectAttr(dbc, c.attribute, as_value(c.set), SQL_IS_POINTER), SQL_SUCCESS);
    SQLUINTEGER pair[2] = {0xAAAAAAAA, 0xAAAAAAAA};
    EXPECT_EQ(GetConnectAttr(dbc, c.attribute, pair, c.kind, nullptr), c.rc);
    EXPECT_EQ(pair[0], c.read);
    EXPECT_EQ(pair[1], 0xAAAAAAAAu);
    if (c.rc == SQL_SUCCESS_WITH_INFO) {
      EXPECT_EQ(state(dbc), "01004");
    }
  }
  // The owner window is the process's; put back "none".
  EXPECT_EQ(SetConnectAttr(dbc, SQL_ATTR_QUIET_MODE, as_value(static_cast<SQLULEN>(-2)), 0), SQL_SUCCESS);
}

TEST_F(ConnAttr, Odbc2StatementOptionsBecomeStatementDefaults) {
  SQLHDBC dbc = connection("ATTR", SQL_OV_ODBC2);
  SQLHSTMT before = SQL_NULL_HSTMT;
  ASSERT_EQ(AllocStmt(dbc, &before), SQL_SUCCESS);
  EXPECT_EQ(SetConnectOption(dbc, SQL_QUERY_TIMEOUT, 30), SQL_SUCCESS) << state(dbc);
  SQLHSTMT after = SQL_NULL_HSTMT;
  ASSERT_EQ(AllocStmt(dbc, &after), SQL_SUCCESS);
  for (SQLHSTMT stmt : {before, after}) {
    SQLULEN timeout = 0;
    EXPECT_EQ(GetStmtOption(stmt, SQL_QUERY_TIMEOUT, &timeout), SQL_SUCCESS);
    EXPECT_EQ(timeout, 30u);
  }
  SQLULEN value;
  memset(&value, 0xAA, sizeof value);
  EXPECT_EQ(GetConnectAttr(dbc, SQL_ATTR_QUERY_TIMEOUT, &value, sizeof value, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(value, 30u);
  // A statement that keeps another value (its back end caps the rowset
  // size) stops the walk with 01S02; the default is stored all the same.
  EXPECT_EQ(SetConnectOption(dbc, SQL_ROWSET_SIZE, 20000), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(state(dbc), "01S02");
  // The ODBC 2 asynchronous option is the connection's flag.
  EXPECT_EQ(SetConnectOption(dbc, SQL_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON), SQL_SUCCESS);
  memset(&value, 0xAA, sizeof value);
  EXPECT_EQ(GetConnectOption(dbc, SQL_ASYNC_ENABLE, &value), SQL_SUCCESS);
  EXPECT_EQ(value, 1u);
  FreeHandle(SQL_HANDLE_STMT, before);
  FreeHandle(SQL_HANDLE_STMT, after);

  // An ODBC 3 application uses statement attributes instead.
  SQLHDBC dbc3 = connection("ATTR");
  for (SQLUSMALLINT option : {SQL_QUERY_TIMEOUT, SQL_MAX_ROWS, SQL_ASYNC_ENABLE}) {
    EXPECT_EQ(SetConnectOption(dbc3, option, 30), SQL_ERROR);
    EXPECT_EQ(state(dbc3), "IM001");
  }
}

TEST_F(ConnAttr, TextValuesBoundedAndConverted) {
  SQLHDBC dbc = connection("");
  SQLCHAR buffer[400];
  EXPECT_EQ(GetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, buffer, sizeof buffer, nullptr),
            SQL_NO_DATA);
  EXPECT_EQ(GetConnectOption(dbc, SQL_TRANSLATE_DLL, buffer), SQL_NO_DATA);

  const std::string long_name(300, 'x');
  EXPECT_EQ(SetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, sql_text(long_name.c_str()), SQL_NTS),
            SQL_SUCCESS);
  // The ODBC 2 form writes at most SQL_MAX_OPTION_STRING_LENGTH bytes.
  memset(buffer, 'Z', sizeof buffer);
  EXPECT_EQ(GetConnectOption(dbc, SQL_TRANSLATE_DLL, buffer), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(state(dbc), "01004");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)),
            long_name.substr(0, SQL_MAX_OPTION_STRING_LENGTH - 1));
  EXPECT_EQ(buffer[SQL_MAX_OPTION_STRING_LENGTH], 'Z');
  // The ODBC 3 form writes at most its buffer.
  SQLINTEGER length = 0;
  EXPECT_EQ(GetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, buffer, 10, &length),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), long_name.substr(0, 9));
  EXPECT_EQ(length, 300);

  // Wide values arrive as UTF-8 and leave as UTF-16, lengths in bytes.
  const SQLWCHAR wide_name[] = {'l', 'i', 'b', 0xE4, '.', 's', 'o', 0};
  EXPECT_EQ(SetConnectAttrW(dbc, SQL_ATTR_TRANSLATE_LIB, const_cast<SQLWCHAR*>(wide_name), SQL_NTS),
            SQL_SUCCESS);
  EXPECT_EQ(get_text(dbc, SQL_ATTR_TRANSLATE_LIB), "lib\xC3\xA4.so");
  SQLWCHAR wide[16];
  EXPECT_EQ(GetConnectAttrW(dbc, SQL_ATTR_TRANSLATE_LIB, wide, sizeof wide, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 14);
  EXPECT_EQ(memcmp(wide, wide_name, sizeof wide_name), 0);
  EXPECT_EQ(GetConnectAttrW(dbc, SQL_ATTR_TRANSLATE_LIB, wide, 8, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(wide[3], 0);
  EXPECT_EQ(length, 14);
  // The ODBC 2 wide forms: UTF-16 in; out cut to SQL_MAX_OPTION_STRING_LENGTH
  // bytes.
  EXPECT_EQ(SetConnectOptionW(dbc, SQL_TRANSLATE_DLL, reinterpret_cast<SQLULEN>(wide_name)),
            SQL_SUCCESS);
  SQLWCHAR option_text[200];
  EXPECT_EQ(GetConnectOptionW(dbc, SQL_TRANSLATE_DLL, option_text), SQL_SUCCESS);
  EXPECT_EQ(memcmp(option_text, wide_name, sizeof wide_name), 0);
  EXPECT_EQ(SetConnectOption(dbc, SQL_TRANSLATE_DLL, reinterpret_cast<SQLULEN>(long_name.c_str())),
            SQL_SUCCESS);
  option_text[SQL_MAX_OPTION_STRING_LENGTH / 2] = 'Z';
  EXPECT_EQ(GetConnectOptionW(dbc, SQL_TRANSLATE_DLL, option_text), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(option_text[SQL_MAX_OPTION_STRING_LENGTH / 2 - 1], 0);
  EXPECT_EQ(option_text[SQL_MAX_OPTION_STRING_LENGTH / 2 - 2], 'x');
  EXPECT_EQ(option_text[SQL_MAX_OPTION_STRING_LENGTH / 2], 'Z');
  // A null text clears the name.
  EXPECT_EQ(SetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, nullptr, SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(GetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, buffer, sizeof buffer, nullptr),
            SQL_NO_DATA);
}

TEST_F(ConnAttr, Odbc2GettersByOption) {
  SQLHDBC dbc = connection("", SQL_OV_ODBC2);
  struct Case {
    SQLUSMALLINT option;
    int width;         // bytes written: 4, 8, or 0 for a text
    SQLULEN value;     // a number, or
    const char* text;  // a text
  };
  const Case cases[] = {
      {SQL_ASYNC_ENABLE, 8, 0, nullptr},
      {SQL_ACCESS_MODE, 4, SQL_MODE_READ_WRITE, nullptr},
      {SQL_AUTOCOMMIT, 4, SQL_AUTOCOMMIT_ON, nullptr},
      {SQL_LOGIN_TIMEOUT, 4, 120, nullptr},
      {SQL_OPT_TRACE, 4, 0, nullptr},
      {SQL_OPT_TRACEFILE, 0, 0, ""},
      {SQL_TRANSLATE_OPTION, 4, 0, nullptr},
      {SQL_TXN_ISOLATION, 4, 0, nullptr},
      {SQL_CURRENT_QUALIFIER, 0, 0, ""},
      {SQL_ODBC_CURSORS, 4, 0, nullptr},
      {SQL_PACKET_SIZE, 4, 4096, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    unsigned char buffer[16];
    memset(buffer, 0xAA, sizeof buffer);
    ASSERT_EQ(GetConnectOption(dbc, c.option, buffer), SQL_SUCCESS);
    if (c.text) {
      EXPECT_STREQ(reinterpret_cast<char*>(buffer), c.text);
      continue;
    }
    SQLULEN value = 0;
    memcpy(&value, buffer, c.width);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(buffer[c.width], 0xAA);
  }
  // The statement options other than the query timeout are not read back
  // from a connection.
  SQLULEN value;
  EXPECT_EQ(GetConnectOption(dbc, SQL_MAX_ROWS, &value), SQL_ERROR);
  EXPECT_EQ(state(dbc), "S1092");
}

TEST_F(ConnAttr, CurrentCatalogRefusedWhileAResultIsOpen) {
  // (An ODBC 2 application sees the state as 24000.)
  SQLHDBC dbc = connection("ATTR", SQL_OV_ODBC2);
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  ASSERT_EQ(AllocStmt(dbc, &stmt), SQL_SUCCESS);
  ASSERT_EQ(GetTypeInfo(stmt, SQL_ALL_TYPES), SQL_SUCCESS);
  EXPECT_EQ(SetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, sql_text("elsewhere"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state(dbc), "24000");
  EXPECT_EQ(FreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(SetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, sql_text("elsewhere"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(get_text(dbc, SQL_ATTR_CURRENT_CATALOG), "elsewhere");
  FreeHandle(SQL_HANDLE_STMT, stmt);
}

}  // namespace
