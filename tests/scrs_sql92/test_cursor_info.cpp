// The cursor information items of both SQL-92 drivers for each
// DynCursSensitivity setting, through libodbc: a cursor type's attribute
// items describe it only when the connection serves that type, and asking
// for a type the items leave out gets another one.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

#include "tests/drv_dvz9_odbc/sql92_fixture.h"

namespace {

using namespace kv::test::sql92;

// ODBC takes integer attributes through a pointer argument, so the value itself is cast and there
// is no object behind the pointer.
SQLPOINTER number(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(n); }

// The test parameter is the driver name that connect() registers each data source under. One
// environment lasts the whole test, while dbc is replaced for each sensitivity.
class CursorInfo : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kv::test::pg_server_facts()) << "no PostgreSQL test server";
    add_drivers(config);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, number(SQL_OV_ODBC3), 0), SQL_SUCCESS);
  }
  void TearDown() override {
    // TearDown also runs after a fatal failure in SetUp or connect(), so either handle may still
    // be null. The connection goes first, because an environment that still has connections cannot
    // be freed.
    if (dbc) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  // A new connection through a data source with this sensitivity.
  void connect(const char* sensitivity) {
    if (dbc) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      // Cleared so that a fatal failure before the next allocation does not make TearDown free the
      // same handle twice.
      dbc = SQL_NULL_HDBC;
    }
    // Each setting gets its own data source, for example S92LOW for LOW.
    const std::string dsn = std::string("S92") + sensitivity;
    kv::test::IniKeys keys = server_keys(facts().scratch_database);
    keys.push_back({"DynCursSensitivity", sensitivity});
    config.add_dsn(dsn, GetParam(), keys);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    const std::string in = "DSN=" + dsn + ";UID=" + facts().user + ";PWD=" + facts().password;
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLDriverConnect(dbc, nullptr, sql_text(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
  }
  SQLUINTEGER info(SQLUSMALLINT item) {
    // Not 0, because 0 is an expected answer under DISABLED and an unwritten value would then pass
    // for it.
    SQLUINTEGER value = 99;
    EXPECT_EQ(SQLGetInfo(dbc, item, &value, sizeof value, nullptr), SQL_SUCCESS) << item;
    return value;
  }
  // The cursor type and keyset size a new statement keeps when asked for these.
  std::pair<SQLULEN, SQLULEN> served(SQLULEN type, SQLULEN keysetSize) {
    SQLHSTMT st = SQL_NULL_HSTMT;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
    // The return codes of both sets are left unchecked: a driver may refuse or substitute a value,
    // and what counts is what the reads below find.
    SQLSetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, number(type), 0);
    SQLSetStmtAttr(st, SQL_ATTR_KEYSET_SIZE, number(keysetSize), 0);
    SQLULEN kept = 99, size = 99;
    SQLGetStmtAttr(st, SQL_ATTR_CURSOR_TYPE, &kept, 0, nullptr);
    SQLGetStmtAttr(st, SQL_ATTR_KEYSET_SIZE, &size, 0, nullptr);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return {kept, size};
  }

  kv::test::OdbcConfig config;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
};

TEST_P(CursorInfo, AttributesDescribeOnlyTheCursorsServed) {
  const SQLUINTEGER scrolls = SQL_CA1_NEXT | SQL_CA1_ABSOLUTE | SQL_CA1_RELATIVE | SQL_CA1_BOOKMARK;
  const SQLUINTEGER everyType =
      SQL_SO_FORWARD_ONLY | SQL_SO_KEYSET_DRIVEN | SQL_SO_DYNAMIC | SQL_SO_MIXED | SQL_SO_STATIC;
  struct Setting {
    const char* sensitivity;
    SQLUINTEGER scrollOptions, forward1, static1, keyset1, dynamic1;
  };
  const Setting settings[] = {
      {"LOW", everyType, SQL_CA1_NEXT, scrolls, scrolls, SQL_CA1_NEXT | SQL_CA1_RELATIVE},
      {"HIGH", everyType, SQL_CA1_NEXT, scrolls, scrolls, SQL_CA1_NEXT | SQL_CA1_RELATIVE},
      {"DISABLED", SQL_SO_FORWARD_ONLY | SQL_SO_STATIC, SQL_CA1_NEXT, scrolls, 0, 0},
  };
  // Each cursor type: its attribute items and its SQL_SCROLL_OPTIONS bit.
  struct Type {
    SQLULEN type;
    SQLUSMALLINT attributes1, attributes2;
    // Selects the column of Setting to compare: for the static type, s.*t.expected1 reads
    // s.static1.
    SQLUINTEGER Setting::*expected1;
    SQLUINTEGER scrollBit;
  };
  const Type types[] = {
      {SQL_CURSOR_FORWARD_ONLY, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2,
       &Setting::forward1, SQL_SO_FORWARD_ONLY},
      {SQL_CURSOR_STATIC, SQL_STATIC_CURSOR_ATTRIBUTES1, SQL_STATIC_CURSOR_ATTRIBUTES2, &Setting::static1,
       SQL_SO_STATIC},
      {SQL_CURSOR_KEYSET_DRIVEN, SQL_KEYSET_CURSOR_ATTRIBUTES1, SQL_KEYSET_CURSOR_ATTRIBUTES2,
       &Setting::keyset1, SQL_SO_KEYSET_DRIVEN},
      {SQL_CURSOR_DYNAMIC, SQL_DYNAMIC_CURSOR_ATTRIBUTES1, SQL_DYNAMIC_CURSOR_ATTRIBUTES2,
       &Setting::dynamic1, SQL_SO_DYNAMIC},
  };
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.sensitivity);
    connect(s.sensitivity);
    // A fatal assertion in connect() returns only from connect(), so the loop has to stop here
    // itself.
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(info(SQL_SCROLL_OPTIONS), s.scrollOptions);
    for (const Type& t : types) {
      SCOPED_TRACE(t.type);
      // Under DISABLED the options hold only the forward-only and static bits, so this is false
      // for keyset-driven and dynamic.
      const bool offered = (s.scrollOptions & t.scrollBit) != 0;
      EXPECT_EQ(info(t.attributes1), s.*t.expected1);
      // Only whether the second item is zero is checked, not its bits.
      EXPECT_EQ(info(t.attributes2) != 0, offered);
      // For a type not offered, the statement must report a different type.
      EXPECT_EQ(served(t.type, 0).first == t.type, offered);
    }
    // A mixed cursor is a keyset-driven one with a keyset size.
    const auto mixed = served(SQL_CURSOR_KEYSET_DRIVEN, 20);
    // Type and size must both survive; under DISABLED the pair must not, matching the absent mixed
    // bit.
    EXPECT_EQ(mixed.first == SQL_CURSOR_KEYSET_DRIVEN && mixed.second == 20,
              (s.scrollOptions & SQL_SO_MIXED) != 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, CursorInfo, ::testing::Values("KV SQL92 A", "KV SQL92 W"),
                         [](const auto& info) {
                           // Test name suffixes may not contain spaces, so the driver name's last
                           // letter picks one: "KV SQL92 A" becomes Ansi.
                           return std::string(info.param).back() == 'A' ? "Ansi" : "Wide";
                         });

}  // namespace
