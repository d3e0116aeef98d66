// What the SQL-92 drivers' tests against the PostgreSQL test server share:
// the server's facts, the registration of both drivers and of the
// administrator's data source, data-source keys, and the administrator's
// isql session that makes the schemas the tests write into.
#pragma once

#include <gtest/gtest.h>
#include <sql.h>

#include <string>

#include "tests/support/driver_loader.h"
#include "tests/support/odbc_config.h"
#include "tests/support/pg_server_facts.h"
#include "tests/support/run_command.h"

namespace kv::test::sql92 {

inline const PgServerFacts& facts() { return *pg_server_facts(); }

inline SQLCHAR* sql_text(const std::string& s) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The keys of a data source on one of the test server's databases (TCP).
inline IniKeys server_keys(const std::string& database) {
  return {{"HostName", facts().host}, {"Port", facts().port}, {"DatabaseName", database}};
}

// "KV SQL92 A" (kvsql92a) and "KV SQL92 W" (kvsql92w), and "S92ADMIN": the
// administrator, trusted on the server's socket, in the scratch database.
inline void add_drivers(OdbcConfig& config) {
  config.add_driver("KV SQL92 A", built_library("drivers/libkvsql92a.so"));
  config.add_driver("KV SQL92 W", built_library("drivers/libkvsql92w.so"));
  config.add_dsn("S92ADMIN", "KV SQL92 A",
                 {{"HostName", facts().socket_dir}, {"Port", facts().port},
                  {"DatabaseName", facts().scratch_database}});
}

// Runs isql (not instrumented) as the administrator with `input`.
inline CommandResult run_as_admin(const std::string& input) {
  SanitizerRuntimeForPrograms settings;
  return run_command({"isql", "-v", "S92ADMIN", facts().admin_user, "x"}, input);
}

// The isql line that makes a schema the test user owns.
inline std::string schema_sql(const std::string& schema) {
  return "CREATE SCHEMA IF NOT EXISTS " + schema + " AUTHORIZATION \"" + facts().user + "\"\n";
}

// What a test of one driver does first: both drivers registered, the data
// source "S92" of `driver` in the scratch database, and `schema` made there
// for the test user.
inline void set_up_data_source(OdbcConfig& config, const char* driver, const std::string& schema) {
  ASSERT_TRUE(pg_server_facts()) << "no PostgreSQL test server";
  add_drivers(config);
  config.add_dsn("S92", driver, server_keys(facts().scratch_database));
  auto made = run_as_admin(schema_sql(schema));
  ASSERT_EQ(made.exit_code, 0) << made.output;
}

}  // namespace kv::test::sql92
