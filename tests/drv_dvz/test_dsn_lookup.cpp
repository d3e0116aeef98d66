// The driver description of a data source, from the registry emulation's
// data-source list and from odbc.ini.
#include "drv_dvz/dsn_lookup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/settings.h"
#include "tests/support/odbc_config.h"
#include "tests/support/temp_dir.h"

namespace {

namespace reg = kv::platform::registry;
using kv::test::OdbcConfig;
using kv::test::ScopedEnv;
using kv::test::TempDir;

constexpr char kList[] = "Software\\ODBC\\ODBC.INI\\ODBC Data Sources";

// The lookup returns a malloc'd string that the caller frees. A source without a driver gives an
// empty string, not null.
std::string found(const char* dsn) {
  char* text = DVZ_FindDsnDriver(dsn);
  EXPECT_NE(text, nullptr);
  std::string out = text ? text : "<null>";
  std::free(text);
  return out;
}

TEST(DsnLookup, UserScopeThenMachineScopeThenOdbcIni) {
  TempDir dir;
  // Both registry scopes are pointed at files in the temporary directory, so entries on the
  // machine cannot affect the result.
  ScopedEnv user("KV_REGISTRY_USER", (dir.path() / "user.ini").string());
  ScopedEnv machine("KV_REGISTRY_MACHINE", (dir.path() / "machine.ini").string());
  OdbcConfig odbc;
  // Longer than the 254 characters that a driver description may have here, so the result must be
  // cut.
  const std::string long_name(300, 'x');
  ASSERT_TRUE(reg::write(reg::Scope::User, kList, "both", "User Driver"));
  ASSERT_TRUE(reg::write(reg::Scope::Machine, kList, "both", "Machine Driver"));
  ASSERT_TRUE(reg::write(reg::Scope::Machine, kList, "machine", "Machine Driver"));
  ASSERT_TRUE(reg::write(reg::Scope::User, kList, "empty", ""));
  ASSERT_TRUE(reg::write(reg::Scope::Machine, kList, "empty", "Machine Driver"));
  ASSERT_TRUE(reg::write(reg::Scope::User, kList, "long", long_name));
  odbc.add_dsn("listed", "Own Section Driver");
  odbc.add_dsn("own", "kvsql92w");
  // Adds the list section to odbc.ini. For "listed" its entry wins over the driver in the source's
  // own section; "own" is missing from the list, so its own section answers.
  odbc.add_dsn("ODBC Data Sources", "unused", {{"listed", "Listed Driver"}});

  struct Case {
    const char* dsn;
    std::string driver;
  } cases[] = {
      {"both", "User Driver"},
      {"BOTH", "User Driver"},  // value names compare without case
      {"machine", "Machine Driver"},
      {"empty", "Machine Driver"},  // an empty value names nothing
      {"listed", "Listed Driver"},
      {"own", "kvsql92w"},
      {"long", long_name.substr(0, 254)},
      {"nowhere", ""},
      {"", ""},
      {nullptr, ""},
  };
  // A null name is looked up like an unknown one, but must not be streamed into the failure
  // message.
  for (const Case& c : cases) EXPECT_EQ(found(c.dsn), c.driver) << (c.dsn ? c.dsn : "null");
}

}  // namespace
