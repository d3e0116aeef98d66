// A libpq connection for the raw-client contender and for the benchmark's
// own set-up and checks.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/options.h"

namespace bench {

using PgResult = std::unique_ptr<PGresult, decltype(&PQclear)>;

class PgConnection {
 public:
  explicit PgConnection(const ServerFacts& server);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  PGconn* get() const { return conn_; }
  // Runs a statement; throws std::runtime_error when it fails.
  PgResult exec(const std::string& sql) const;
  // The first field of the first row of a query.
  std::string value(const std::string& sql) const;
  // Throws with the connection's message unless `status` is one of `ok`.
  void expect(const PGresult* result, std::initializer_list<ExecStatusType> ok, const char* what) const;
  [[noreturn]] void fail(const char* what) const;

 private:
  PGconn* conn_ = nullptr;
};

}  // namespace bench
