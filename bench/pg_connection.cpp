/*
 * Opens a libpq connection and turns its failures into std::runtime_error. A statement passes from
 * exec to expect, which hands a missing result or an unwanted status to fail; value builds on
 * exec. The destructor closes the connection, while each result clears itself through its
 * unique_ptr.
 */
#include "bench/pg_connection.h"

#include <algorithm>
#include <stdexcept>

namespace bench {

PgConnection::PgConnection(const ServerFacts& server) {
  const char* keys[] = {"host", "port", "dbname", "user", "password", "sslmode", nullptr};
  const char* values[] = {server.host.c_str(), server.port.c_str(), server.database.c_str(), server.user.c_str(),
                          server.password.c_str(), "disable", nullptr};
  conn_ = PQconnectdbParams(keys, values, 0);
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The message is copied before PQfinish frees the connection that owns it. PQfinish is needed
    // here because a destructor does not run when its constructor throws.
    std::string message = conn_ ? PQerrorMessage(conn_) : "out of memory";
    PQfinish(conn_);
    throw std::runtime_error("libpq connect: " + message);
  }
}

PgConnection::~PgConnection() { PQfinish(conn_); }

void PgConnection::fail(const char* what) const {
  std::string message = PQerrorMessage(conn_);
  while (!message.empty() && message.back() == '\n') message.pop_back();
  throw std::runtime_error(std::string(what) + ": " + message);
}

void PgConnection::expect(const PGresult* result, std::initializer_list<ExecStatusType> ok, const char* what) const {
  if (!result || std::find(ok.begin(), ok.end(), PQresultStatus(result)) == ok.end()) fail(what);
}

PgResult PgConnection::exec(const std::string& sql) const {
  PgResult result(PQexec(conn_, sql.c_str()), &PQclear);
  expect(result.get(), {PGRES_COMMAND_OK, PGRES_TUPLES_OK}, sql.c_str());
  return result;
}

std::string PgConnection::value(const std::string& sql) const {
  PgResult result = exec(sql);
  if (PQntuples(result.get()) < 1) throw std::runtime_error(sql + ": no row");
  // The text is copied out before result is cleared; an SQL NULL comes back as an empty string.
  return PQgetvalue(result.get(), 0, 0);
}

}  // namespace bench
