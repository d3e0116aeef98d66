/*
 * Checks lookups of data source values, first in the ODBC configuration that an OdbcConfig object
 * sets up for one test, then in a file data source written on the spot. The result is an optional
 * string, which lets a present but empty value be told from an absent one.
 */
#include <gtest/gtest.h>
#include <fstream>

#include "platform/installer.h"
#include "tests/support/odbc_config.h"

namespace inst = kv::platform::installer;

TEST(Installer, ReadsDataSourceValuesFromOdbcIni) {
  kv::test::OdbcConfig config;
  config.add_driver("KVTEST", "/nonexistent/libkvtest.so");
  config.add_dsn("MyDsn", "KVTEST", {{"HostName", "db.example"}, {"Port", "5432"}, {"Empty", ""}});
  // The second case asks for "port" where the configuration says "Port", so key names must match
  // whatever their case.
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> expected;
  } cases[] = {
      {"MyDsn", "HostName", "db.example"},
      {"MyDsn", "port", "5432"},
      {"MyDsn", "Empty", ""},
      {"MyDsn", "Missing", std::nullopt},
      {"NoSuchDsn", "HostName", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(inst::profile_string(c.section, c.key), c.expected) << c.section << "/" << c.key;
}

// unixODBC keeps at most 511 bytes of a value; values up to that length must
// come back whole even though they exceed the wrapper's first buffer.
TEST(Installer, ReadsLongValuesWhole) {
  kv::test::OdbcConfig config;
  std::string long_value(511, 'x');
  config.add_dsn("Long", "KVTEST", {{"Options", long_value}});
  EXPECT_EQ(inst::profile_string("Long", "Options"), long_value);
}

TEST(Installer, ReadsFileDataSources) {
  kv::test::OdbcConfig config;
  auto file = config.dir() / "my.dsn";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // lookup below.
  std::ofstream(file) << "[ODBC]\nDRIVER=KVTEST\nHOSTNAME=filehost\n";
  EXPECT_EQ(inst::file_dsn_value(file.string(), "ODBC", "HOSTNAME"), "filehost");
  EXPECT_EQ(inst::file_dsn_value((config.dir() / "none.dsn").string(), "ODBC", "HOSTNAME"), std::nullopt);
}
