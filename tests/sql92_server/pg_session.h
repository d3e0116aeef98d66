// Connections to the throw-away PostgreSQL server that tools/pg-test-server.sh
// starts for the SQL-92 tests; the server's facts come from the test kit's
// pg_server_facts().
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/pg_server_facts.h"

typedef struct pg_conn PGconn;

namespace kv::test {

// Reads the facts file; fails the current test (and returns nothing) when
// the facts cannot be read.
std::optional<PgServerFacts> load_pg_server_facts();

using PgCell = std::optional<std::string>;  // nullopt for SQL NULL
using PgRow = std::vector<PgCell>;

struct PgResult {
  bool ok = false;
  std::string error;  // the server's message when !ok
  int columns = 0;
  std::vector<PgRow> rows;
  long affected = 0;  // rows changed by INSERT, UPDATE or DELETE
};

class PgSession {
 public:
  // The test role over TCP with its password (or another password).
  static PgSession user(const PgServerFacts& facts);
  static PgSession user_with_password(const PgServerFacts& facts, const std::string& password);
  // The administrator over the Unix socket.
  static PgSession admin(const PgServerFacts& facts);

  ~PgSession();
  PgSession(PgSession&& other) noexcept;
  PgSession(const PgSession&) = delete;
  PgSession& operator=(const PgSession&) = delete;
  PgSession& operator=(PgSession&&) = delete;

  bool connected() const;
  std::string error() const;

  // Runs one statement (text parameters $1, $2, ... when given) or, without
  // parameters, a script of several; the result is that of the last one.
  PgResult run(const std::string& sql, const std::vector<std::string>& params = {});

 private:
  explicit PgSession(PGconn* conn) : conn_(conn) {}
  PGconn* conn_;
};

// Cells joined with "|", NULL written as "~": a compact form for expectations.
std::string row_text(const PgRow& row, const std::vector<int>& columns = {});

}  // namespace kv::test
