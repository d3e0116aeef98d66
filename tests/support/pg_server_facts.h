// The facts of the throw-away PostgreSQL server that tools/pg-test-server.sh
// starts for the SQL-92 tests (a CTest fixture), read from the facts file it
// writes in the build tree (shell assignments KV_PG_HOST=...), or from the
// file named by KV_PG_INFO.
//
// The server has two databases with the catalogue and the fixture schema:
// `database`, which tests only read (the catalog tests compare whole lists
// of schemas and procedures), and `scratch_database`, where tests create
// objects of their own.
#pragma once

#include <optional>
#include <string>

namespace kv::test {

struct PgServerFacts {
  std::string host, port, database, scratch_database, user, password;
  std::string socket_dir, admin_user, catalogue;
};

// Nothing when the file cannot be read or lacks a fact.
// Read once per process.
const std::optional<PgServerFacts>& pg_server_facts();

}  // namespace kv::test
