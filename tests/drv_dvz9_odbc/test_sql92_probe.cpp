// Automatic parameter description (SQL_ATTR_ENABLE_AUTO_IPD) of the SQL-92
// drivers through unixODBC's Driver Manager against the PostgreSQL test
// server: what SQLDescribeParam gives per marker with the attribute set
// before SQLPrepare, set on the prepared statement, and not set; values
// bound as described stored exactly; the statements the probes cannot
// describe; and a rejected probe inside the application's transaction.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "tests/drv_dvz9_odbc/sql92_fixture.h"
#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/pg_server_facts.h"

namespace KV_TEST_FILE_ID {

using namespace kv::test::sql92;

using kv::test::IniKeys;
using kv::test::LoadedLibrary;
using kv::test::OdbcConfig;
using Strings = std::vector<std::string>;

constexpr const char* kSchema = "s92_probe";
constexpr const char* kDsns[] = {"PRBA", "PRBW"};

SQLPOINTER number(SQLULEN n) { return reinterpret_cast<SQLPOINTER>(n); }

// The ODBC functions of libodbc, which stays loaded for the whole process
// (its configuration cache lives as long as the library).
struct Dm {
  const LoadedLibrary& lib = *new LoadedLibrary("libodbc.so.2");
#define KV_DM(name) decltype(::name)* name = lib.function<decltype(::name)>(#name)
  KV_DM(SQLAllocHandle);
  KV_DM(SQLFreeHandle);
  KV_DM(SQLSetEnvAttr);
  KV_DM(SQLSetConnectAttr);
  KV_DM(SQLDriverConnect);
  KV_DM(SQLDisconnect);
  KV_DM(SQLEndTran);
  KV_DM(SQLGetDiagRec);
  KV_DM(SQLSetStmtAttr);
  KV_DM(SQLGetStmtAttr);
  KV_DM(SQLPrepare);
  KV_DM(SQLExecute);
  KV_DM(SQLExecDirect);
  KV_DM(SQLNumParams);
  KV_DM(SQLDescribeParam);
  KV_DM(SQLBindParameter);
  KV_DM(SQLFetch);
  KV_DM(SQLGetData);
  KV_DM(SQLFreeStmt);
#undef KV_DM
};

const Dm& dm() {
  static const Dm* functions = new Dm;
  return *functions;
}

// One connection with one statement.
class Session {
 public:
  explicit Session(const std::string& dsn) {
    dm().SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_);
    dm().SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, number(SQL_OV_ODBC3), 0);
    dm().SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    std::string in = "DSN=" + dsn + ";UID=" + facts().user + ";PWD=" + facts().password;
    SQLSMALLINT length = 0;
    connected_ = SQL_SUCCEEDED(
        dm().SQLDriverConnect(dbc_, nullptr, sql_text(in), SQL_NTS, nullptr, 0, &length, SQL_DRIVER_NOPROMPT));
    if (connected_) dm().SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
  }
  ~Session() {
    if (stmt) dm().SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    if (connected_) dm().SQLDisconnect(dbc_);
    dm().SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    dm().SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool connected() const { return connected_; }
  SQLHDBC dbc() const { return dbc_; }

  std::string diagnostic(SQLSMALLINT kind = SQL_HANDLE_STMT) {
    SQLCHAR state[6] = "", message[1024] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLHANDLE handle = kind == SQL_HANDLE_STMT ? stmt : dbc_;
    if (dm().SQLGetDiagRec(kind, handle, 1, state, &native, message, sizeof message, &length) != SQL_SUCCESS)
      return "";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
  }
  SQLRETURN exec(const std::string& sql) {
    dm().SQLFreeStmt(stmt, SQL_CLOSE);
    return dm().SQLExecDirect(stmt, sql_text(sql), SQL_NTS);
  }
  SQLRETURN auto_ipd(SQLULEN on) { return dm().SQLSetStmtAttr(stmt, SQL_ATTR_ENABLE_AUTO_IPD, number(on), 0); }

  // "type/size/digits/nullable" per marker of the prepared statement.
  Strings described() {
    SQLSMALLINT count = 0;
    EXPECT_EQ(dm().SQLNumParams(stmt, &count), SQL_SUCCESS) << diagnostic();
    Strings out;
    for (SQLUSMALLINT n = 1; n <= count; ++n) {
      SQLSMALLINT type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      EXPECT_EQ(dm().SQLDescribeParam(stmt, n, &type, &size, &digits, &nullable), SQL_SUCCESS) << diagnostic();
      out.push_back(std::to_string(type) + "/" + std::to_string(size) + "/" + std::to_string(digits) + "/" +
                    std::to_string(nullable));
    }
    return out;
  }
  // Prepares on a fresh statement, the attribute set first when asked.
  Strings describe(const std::string& sql, bool autoIpd) {
    dm().SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    dm().SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
    if (autoIpd) {
      EXPECT_EQ(auto_ipd(1), SQL_SUCCESS) << diagnostic();
    }
    EXPECT_EQ(dm().SQLPrepare(stmt, sql_text(sql), SQL_NTS), SQL_SUCCESS) << sql << ": " << diagnostic();
    return described();
  }
  // The first column of the query's rows as text.
  Strings texts(const std::string& sql) {
    Strings rows;
    EXPECT_TRUE(SQL_SUCCEEDED(exec(sql))) << sql << ": " << diagnostic();
    while (SQL_SUCCEEDED(dm().SQLFetch(stmt))) {
      std::string value(200000, '\0');
      SQLLEN indicator = 0;
      dm().SQLGetData(stmt, 1, SQL_C_CHAR, value.data(), static_cast<SQLLEN>(value.size()), &indicator);
      rows.push_back(indicator == SQL_NULL_DATA ? "NULL" : value.c_str());
    }
    dm().SQLFreeStmt(stmt, SQL_CLOSE);
    return rows;
  }

  SQLHSTMT stmt = SQL_NULL_HSTMT;

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

class Sql92Probe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kv::test::pg_server_facts()) << "no PostgreSQL test server: run through ctest";
    add_drivers(config);
    const IniKeys scratch = server_keys(facts().scratch_database);
    config.add_dsn("PRBA", "KV SQL92 A", scratch);
    config.add_dsn("PRBW", "KV SQL92 W", scratch);
    auto made = run_as_admin(schema_sql(kSchema));
    ASSERT_EQ(made.exit_code, 0) << made.output;
  }

  // The fixture table, made afresh by the test user (one per test: the
  // tests run side by side).
  static void make_table(Session& s, const std::string& table) {
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("DROP TABLE IF EXISTS " + table))) << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(
        s.exec("CREATE TABLE " + table + " (a integer NOT NULL, b date, c varchar(40), d numeric(10,2), e text)")))
        << s.diagnostic();
  }

  // Runs the body on a connection of each driver over a fresh fixture table.
  template <class Body>
  void on_each_driver(const std::string& table, Body body) {
    for (const char* dsn : kDsns) {
      SCOPED_TRACE(dsn);
      Session s(dsn);
      ASSERT_TRUE(s.connected()) << s.diagnostic(SQL_HANDLE_DBC);
      make_table(s, table);
      body(s, dsn == kDsns[1]);
    }
  }

  OdbcConfig config;
};

// The text types of a narrow and a wide connection.
std::string with_text_types(std::string shown, bool wide) {
  for (size_t at; (at = shown.find("VC")) != std::string::npos;) shown.replace(at, 2, wide ? "-9" : "12");
  return shown;
}

struct DescribeCase {
  const char* sql;
  Strings probed;  // with the attribute ("VC": the connection's VARCHAR code)
  Strings server;  // without it
};

// Integer 4/10/0, date 91/10/0, varchar(40) VC/40/0, numeric(10,2)
// 3/10/2; a text partner keeps the server's bounded text form; a partner's
// nullability comes along (a is NOT NULL).
const DescribeCase kDescribeCases[] = {
    {"SELECT a FROM s92_probe.t WHERE a = ? AND b BETWEEN ? AND ? AND c LIKE ? AND d > ?",
     {"4/10/0/0", "91/10/0/1", "91/10/0/1", "VC/40/0/1", "3/10/2/1"},
     {"4/10/0/1", "91/10/0/1", "91/10/0/1", "VC/8000/0/1", "3/28/6/1"}},
    {"INSERT INTO s92_probe.t VALUES (?, ?, ?, ?, ?)",
     {"4/10/0/0", "91/10/0/1", "VC/40/0/1", "3/10/2/1", "VC/8000/0/1"},
     {"4/10/0/1", "91/10/0/1", "VC/8000/0/1", "3/28/6/1", "VC/8000/0/1"}},
    {"INSERT INTO s92_probe.t (e, d, a) VALUES (?, ?, ?)",
     {"VC/8000/0/1", "3/10/2/1", "4/10/0/0"},
     {"VC/8000/0/1", "3/28/6/1", "4/10/0/1"}},
    {"UPDATE s92_probe.t SET c = ?, e = ? WHERE a = ? AND d < ?",
     {"VC/40/0/1", "VC/8000/0/1", "4/10/0/0", "3/10/2/1"},
     {"VC/8000/0/1", "VC/8000/0/1", "4/10/0/1", "3/28/6/1"}},
    {"DELETE FROM s92_probe.t WHERE b = ? OR c = ?", {"91/10/0/1", "VC/40/0/1"}, {"91/10/0/1", "VC/8000/0/1"}},
    // The partner of an expression holding the marker is the other side.
    {"SELECT a FROM s92_probe.t WHERE a = ? + 1", {"4/10/0/0"}, {"4/10/0/1"}},
    // A subquery partner, and a marker inside a subquery, describe nothing.
    {"SELECT a FROM s92_probe.t WHERE ? IN (SELECT a FROM s92_probe.t)", {"4/10/0/1"}, {"4/10/0/1"}},
    {"SELECT a FROM s92_probe.t WHERE d = (SELECT MAX(d) FROM s92_probe.t WHERE a > ?)", {"4/10/0/1"},
     {"4/10/0/1"}},
    // Without a partner: described as "cast (null as varchar)".
    {"SELECT a FROM s92_probe.t WHERE ? IS NULL", {"VC/8000/0/1"}, {"VC/8000/0/1"}},
    // Text the analyser cannot read keeps the server's descriptions.
    {"SELECT a FROM s92_probe.t WHERE a::text = ?", {"VC/8000/0/1"}, {"VC/8000/0/1"}},
};

TEST_F(Sql92Probe, DescribesEachMarkerByItsPartner) {
  on_each_driver("s92_probe.t", [&](Session& s, bool wide) {
    for (const DescribeCase& c : kDescribeCases) {
      SCOPED_TRACE(c.sql);
      Strings probed, server;
      for (const std::string& d : c.probed) probed.push_back(with_text_types(d, wide));
      for (const std::string& d : c.server) server.push_back(with_text_types(d, wide));
      EXPECT_EQ(s.describe(c.sql, true), probed);
      SQLUINTEGER on = 0;
      EXPECT_EQ(dm().SQLGetStmtAttr(s.stmt, SQL_ATTR_ENABLE_AUTO_IPD, &on, 0, nullptr), SQL_SUCCESS);
      EXPECT_EQ(on, SQL_TRUE);
      EXPECT_EQ(s.describe(c.sql, false), server);
      // Set on the prepared statement, the probes run at once.
      EXPECT_EQ(s.auto_ipd(1), SQL_SUCCESS) << s.diagnostic();
      EXPECT_EQ(s.described(), probed);
    }
  });
}

// Every value bound with the type, size and digits SQLDescribeParam gave
// is stored exactly, a text of 100 000 characters included.
TEST_F(Sql92Probe, ValuesBoundAsDescribedAreStoredExactly) {
  const std::string longText(100000, 'x');
  const Strings values = {"42", "2024-02-29", "h\xC3\xA9llo", "12.34", longText + "y"};
  on_each_driver("s92_probe.tv", [&](Session& s, bool) {
    s.describe("INSERT INTO s92_probe.tv VALUES (?, ?, ?, ?, ?)", true);
    std::vector<SQLLEN> lengths(values.size());
    for (SQLUSMALLINT n = 1; n <= values.size(); ++n) {
      SQLSMALLINT type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      ASSERT_EQ(dm().SQLDescribeParam(s.stmt, n, &type, &size, &digits, &nullable), SQL_SUCCESS);
      lengths[n - 1] = static_cast<SQLLEN>(values[n - 1].size());
      ASSERT_EQ(dm().SQLBindParameter(s.stmt, n, SQL_PARAM_INPUT, SQL_C_CHAR, type, size, digits,
                                      const_cast<char*>(values[n - 1].c_str()), lengths[n - 1], &lengths[n - 1]),
                SQL_SUCCESS)
          << s.diagnostic();
    }
    ASSERT_EQ(dm().SQLExecute(s.stmt), SQL_SUCCESS) << s.diagnostic();
    EXPECT_EQ(s.texts("SELECT a::text || '|' || b::text || '|' || c || '|' || d::text FROM s92_probe.tv"),
              Strings{"42|2024-02-29|h\xC3\xA9llo|12.34"});
    EXPECT_EQ(s.texts("SELECT e FROM s92_probe.tv"), Strings{values[4]});
  });
}

// A tested marker whose IN list starts with a marker has nothing to be
// described by: the attribute set on the prepared statement fails, a
// prepare with the attribute on succeeds; the server's descriptions stay.
// After SQLExecute the attribute describes nothing and succeeds.
TEST_F(Sql92Probe, UndescribableStatementsKeepTheServersDescriptions) {
  on_each_driver("s92_probe.tu", [&](Session& s, bool) {
    const std::string in = "SELECT a FROM s92_probe.tu WHERE ? IN (?, 1)";
    const Strings server = s.describe(in, false);
    EXPECT_EQ(s.auto_ipd(1), SQL_ERROR);
    EXPECT_EQ(s.diagnostic().substr(0, 5), "HY000");
    EXPECT_EQ(s.described(), server);
    EXPECT_EQ(s.describe(in, true), server);

    const std::string insert = "INSERT INTO s92_probe.tu (a, c) VALUES (?, ?)";
    const Strings unprobed = s.describe(insert, false);
    SQLINTEGER a = 7;
    SQLLEN aLength = 0, cLength = SQL_NTS;
    char c[] = "seven";
    ASSERT_EQ(dm().SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, &aLength),
              SQL_SUCCESS);
    ASSERT_EQ(dm().SQLBindParameter(s.stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, c, 0, &cLength),
              SQL_SUCCESS);
    ASSERT_EQ(dm().SQLExecute(s.stmt), SQL_SUCCESS) << s.diagnostic();
    EXPECT_EQ(s.auto_ipd(1), SQL_SUCCESS) << s.diagnostic();
    EXPECT_EQ(s.described(), unprobed);
  });
}

// With autocommit off, probes inside the application's transaction: one
// on a table the user may update but not read describes (probes are never
// executed), one the server rejects (the UPDATE forms qualify unqualified
// partners with the updated table; k is u's column) leaves the transaction
// usable. The row inserted before them is committed.
TEST_F(Sql92Probe, ProbesKeepTheApplicationsTransaction) {
  auto granted = run_as_admin(
      "DROP TABLE IF EXISTS s92_probe.w\n"
      "CREATE TABLE s92_probe.w (a integer, c varchar(40))\n"
      "GRANT UPDATE ON s92_probe.w TO \"" + facts().user + "\"\n");
  ASSERT_EQ(granted.exit_code, 0) << granted.output;
  on_each_driver("s92_probe.tr", [&](Session& s, bool wide) {
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("DROP TABLE IF EXISTS s92_probe.utr"))) << s.diagnostic();
    ASSERT_TRUE(SQL_SUCCEEDED(s.exec("CREATE TABLE s92_probe.utr (k integer)"))) << s.diagnostic();
    ASSERT_EQ(dm().SQLSetConnectAttr(s.dbc(), SQL_ATTR_AUTOCOMMIT, number(SQL_AUTOCOMMIT_OFF), 0), SQL_SUCCESS);
    ASSERT_EQ(s.exec("INSERT INTO s92_probe.tr (a) VALUES (1)"), SQL_SUCCESS) << s.diagnostic();

    EXPECT_EQ(s.describe("UPDATE s92_probe.w SET c = ?", true), Strings{with_text_types("VC/40/0/1", wide)});

    const std::string update = "UPDATE s92_probe.tr SET c = ? FROM s92_probe.utr WHERE k = ?";
    const Strings server = s.describe(update, false);
    EXPECT_EQ(s.auto_ipd(1), SQL_ERROR);
    EXPECT_NE(s.diagnostic().find("tr.k"), std::string::npos) << s.diagnostic();
    EXPECT_EQ(s.described(), server);
    EXPECT_EQ(s.describe(update, true), server);

    ASSERT_EQ(dm().SQLEndTran(SQL_HANDLE_DBC, s.dbc(), SQL_COMMIT), SQL_SUCCESS) << s.diagnostic(SQL_HANDLE_DBC);
    EXPECT_EQ(s.texts("SELECT a FROM s92_probe.tr"), Strings{"1"});
  });
}

}  // namespace
