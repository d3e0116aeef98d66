// The catalogue script as a database administrator uses it, the row-version
// table as the cursor library uses it, and the test server's logins.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pg_session.h"

namespace kv::test {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Everything the script owns, with the identities and grants that a script
// dropping and re-creating objects would change.
const char* const kCatalogueSnapshot = R"(
SELECT 'schema ' || nspname || ' ' || oid || ' ' || coalesce(nspacl::text, '')
FROM pg_namespace WHERE nspname IN ('pub', 'sysdevevoza')
UNION ALL
SELECT 'extension ' || extname || ' ' || extversion || ' ' || oid FROM pg_extension
UNION ALL
SELECT 'relation ' || n.nspname || '.' || c.relname || ' ' || c.oid || ' ' || c.relkind::text || ' '
       || coalesce(c.relacl::text, '') || ' ' || coalesce(pg_get_viewdef(c.oid), '')
FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname IN ('pub', 'sysdevevoza') OR c.relname LIKE 'kvarvc%'
UNION ALL
SELECT 'function ' || p.oid::regprocedure || ' ' || p.oid || ' ' || coalesce(p.proacl::text, '')
       || ' ' || p.prosrc
FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = 'sysdevevoza'
UNION ALL
SELECT 'setting ' || array_to_string(setconfig, ',') FROM pg_db_role_setting
WHERE setdatabase = (SELECT oid FROM pg_database WHERE datname = current_database())
ORDER BY 1
)";

TEST(CatalogueScript, LoadingItAgainChangesNothing) {
  auto facts = load_pg_server_facts();
  ASSERT_TRUE(facts);
  PgSession user = PgSession::user(*facts);
  PgSession admin = PgSession::admin(*facts);
  ASSERT_TRUE(user.connected()) << user.error();
  ASSERT_TRUE(admin.connected()) << admin.error();
  const char* const marker = "SELECT count(*) FROM kvarvc WHERE hconn = 'RELOAD01'";
  ASSERT_TRUE(user.run("DELETE FROM kvarvc WHERE hconn = 'RELOAD01'").ok);
  ASSERT_TRUE(user.run("INSERT INTO kvarvc VALUES ('RELOAD01', '00000001', "
                       "'0123456789ABCDEF0123456789ABCDEF', 'FEDCBA9876543210FEDCBA9876543210')")
                  .ok);

  PgResult before = admin.run(kCatalogueSnapshot);
  ASSERT_TRUE(before.ok) << before.error;
  ASSERT_GT(before.rows.size(), 60u);  // views, helpers, decode and date overloads

  std::string script = read_file(facts->catalogue);
  ASSERT_FALSE(script.empty()) << facts->catalogue;
  // Other tests read the catalogue's views while the script replaces them;
  // this session gives way first in a deadlock (the server ends the session
  // that finds it) and loads the script again, so a reader never fails.
  ASSERT_TRUE(admin.run("SET deadlock_timeout = '10ms'").ok);
  PgResult reload;
  for (int attempt = 0; attempt < 5; ++attempt) {
    reload = admin.run(script);
    if (reload.ok || reload.error.find("deadlock") == std::string::npos) break;
    admin.run("ROLLBACK");
  }
  ASSERT_TRUE(reload.ok) << reload.error;

  PgResult after = admin.run(kCatalogueSnapshot);
  ASSERT_TRUE(after.ok) << after.error;
  ASSERT_EQ(after.rows.size(), before.rows.size());
  for (size_t i = 0; i < before.rows.size(); ++i)
    EXPECT_EQ(row_text(after.rows[i]), row_text(before.rows[i]));
  EXPECT_EQ(row_text(user.run(marker).rows.at(0)), "1");
  user.run("DELETE FROM kvarvc WHERE hconn = 'RELOAD01'");
}

// The cursor library's statements on the row-version table, run by an
// ordinary user; the handles are written into the text, the digests passed
// as parameters.
TEST(RowVersionTable, TakesTheCursorLibraryStatements) {
  auto facts = load_pg_server_facts();
  ASSERT_TRUE(facts);
  PgSession session = PgSession::user(*facts);
  ASSERT_TRUE(session.connected()) << session.error();
  const std::string cursor = "HCONN = '0A0B0C0D' AND HCURS = '01020304'";
  const std::string key = "00112233445566778899AABBCCDDEEFF";
  const std::string old_row = "0123456789ABCDEF0123456789ABCDEF";
  const std::string new_row = "FEDCBA9876543210FEDCBA9876543210";

  PgResult clear = session.run("DELETE FROM KVARVC WHERE " + cursor);
  ASSERT_TRUE(clear.ok) << clear.error;
  PgResult insert =
      session.run("INSERT INTO KVARVC VALUES ( '0A0B0C0D', '01020304', $1, $2)", {key, old_row});
  ASSERT_TRUE(insert.ok) << insert.error;

  const std::string select = "SELECT ROWVER FROM KVARVC WHERE " + cursor + " AND KEYVER = $1";
  PgResult seen = session.run(select, {key});
  ASSERT_TRUE(seen.ok) << seen.error;
  ASSERT_EQ(seen.rows.size(), 1u);
  EXPECT_EQ(seen.rows[0][0].value_or("").substr(0, 32), old_row);

  PgResult update =
      session.run("UPDATE KVARVC SET ROWVER = $1 WHERE " + cursor + " AND KEYVER = $2", {new_row, key});
  ASSERT_TRUE(update.ok) << update.error;
  EXPECT_EQ(update.affected, 1);
  EXPECT_EQ(session.run(select, {key}).rows.at(0)[0].value_or(""), new_row);

  // The table does not refuse a second row for one key: the cursor library
  // itself reports that case.
  ASSERT_TRUE(session.run("INSERT INTO KVARVC VALUES ( '0A0B0C0D', '01020304', $1, $2)", {key, old_row}).ok);
  EXPECT_EQ(session.run(select, {key}).rows.size(), 2u);

  PgResult remove = session.run("DELETE FROM KVARVC WHERE " + cursor);
  ASSERT_TRUE(remove.ok) << remove.error;
  EXPECT_EQ(remove.affected, 2);
}

TEST(TestServer, AcceptsOnlyTheRightPassword) {
  auto facts = load_pg_server_facts();
  ASSERT_TRUE(facts);
  struct Case {
    std::string password;
    bool accepted;
  } cases[] = {{facts->password, true}, {facts->password + "x", false}, {"", false}};
  for (const Case& c : cases) {
    PgSession session = PgSession::user_with_password(*facts, c.password);
    EXPECT_EQ(session.connected(), c.accepted) << "password '" << c.password << "': " << session.error();
    if (!c.accepted) {
      EXPECT_NE(session.error().find("password"), std::string::npos) << session.error();
    }
  }
}

}  // namespace
}  // namespace kv::test
