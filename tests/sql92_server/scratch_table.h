// A table of the running test's own in the scratch database, watched
// through a libpq connection of the test user: tests run side by side, so
// each test names its table after itself.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "tests/sql92_server/pg_session.h"

namespace kv::test {

// Makes `schema` (owned by the test user) as the administrator, connects
// `observer` as the test user to the scratch database and creates
// "schema.t<number of the test's name>" afresh with `columns`; returns the
// table's name. Failures are reported through the test's assertions.
inline std::string own_scratch_table(std::optional<PgSession>& observer, const std::string& schema,
                                     const std::string& columns) {
  PgServerFacts scratch = *pg_server_facts();
  scratch.database = scratch.scratch_database;
  {
    PgSession admin = PgSession::admin(scratch);
    EXPECT_TRUE(admin.connected()) << admin.error();
    admin.run("CREATE SCHEMA IF NOT EXISTS " + schema + " AUTHORIZATION \"" + scratch.user + "\"");
  }
  observer.emplace(PgSession::user(scratch));
  EXPECT_TRUE(observer->connected()) << observer->error();
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string table = schema + ".t" + std::to_string(std::hash<std::string>{}(name) % 100000);
  EXPECT_TRUE(observer->run("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + " (" + columns + ")").ok);
  return table;
}

}  // namespace kv::test
