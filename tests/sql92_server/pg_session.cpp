/*
 * Opens libpq connections to the test server as the test user or the administrator and turns query
 * results into plain strings. The factories share one connect helper, and the session owns the
 * handle it returns until moved from or destroyed. A failed connection does not throw: it shows in
 * connected() and error(), and run() returns it as a failed result. Cells are copied out of
 * libpq's result before that is freed, so a PgResult outlives its session.
 */
#include "pg_session.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>

namespace kv::test {

std::optional<PgServerFacts> load_pg_server_facts() {
  const auto& facts = pg_server_facts();
  // ADD_FAILURE marks the test failed but does not end it, so the caller must test the optional
  // before dereferencing it.
  if (!facts)
    ADD_FAILURE() << "no test server facts (KV_PG_INFO): run this test through ctest, which "
                     "starts the server";
  return facts;
}

namespace {

PGconn* connect(const std::string& host, const PgServerFacts& facts, const std::string& user,
                const std::string& password) {
  // Keys and values pair up by index and both end at nullptr, so an entry added to one needs its
  // partner at the same place in the other.
  const char* keys[] = {"host", "port", "dbname", "user", "password",
                        "sslmode", "gssencmode", "connect_timeout", nullptr};
  const char* values[] = {host.c_str(), facts.port.c_str(), facts.database.c_str(), user.c_str(),
                          password.c_str(), "disable", "disable", "10", nullptr};
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  // The script's "already exists, skipping" notices are expected; keep them
  // out of the test output.
  if (conn != nullptr) PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  return conn;
}

}  // namespace

PgSession PgSession::user(const PgServerFacts& facts) {
  return user_with_password(facts, facts.password);
}

PgSession PgSession::user_with_password(const PgServerFacts& facts, const std::string& password) {
  return PgSession(connect(facts.host, facts, facts.user, password));
}

PgSession PgSession::admin(const PgServerFacts& facts) {
  // libpq takes a host that begins with a slash as a socket directory, and an empty password as
  // none given.
  return PgSession(connect(facts.socket_dir, facts, facts.admin_user, ""));
}

PgSession::~PgSession() {
  if (conn_ != nullptr) PQfinish(conn_);
}

// The source gives up its handle, or both destructors would finish the same connection.
PgSession::PgSession(PgSession&& other) noexcept : conn_(other.conn_) { other.conn_ = nullptr; }

bool PgSession::connected() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_OK; }

std::string PgSession::error() const {
  return conn_ == nullptr ? "no connection" : PQerrorMessage(conn_);
}

PgResult PgSession::run(const std::string& sql, const std::vector<std::string>& params) {
  PgResult out;
  if (!connected()) {
    out.error = error();
    return out;
  }
  PGresult* res;
  if (params.empty()) {
    // PQexec accepts several statements in one string; PQexecParams accepts just one, so scripts
    // must come without parameters.
    res = PQexec(conn_, sql.c_str());
  } else {
    std::vector<const char*> values;
    for (const auto& p : params) values.push_back(p.c_str());
    res = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                       nullptr, nullptr, 0);
  }
  ExecStatusType status = PQresultStatus(res);
  out.ok = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
  if (!out.ok) out.error = PQresultErrorMessage(res);
  out.columns = PQnfields(res);
  for (int r = 0; r < PQntuples(res); ++r) {
    PgRow row;
    for (int c = 0; c < out.columns; ++c) {
      if (PQgetisnull(res, r, c))
        row.emplace_back(std::nullopt);
      else
        row.emplace_back(std::string(PQgetvalue(res, r, c), PQgetlength(res, r, c)));
    }
    out.rows.push_back(std::move(row));
  }
  const char* tuples = PQcmdTuples(res);
  // A command without a row count yields an empty string, which leaves affected at 0. For a SELECT
  // it is the number of rows returned.
  std::from_chars(tuples, tuples + std::char_traits<char>::length(tuples), out.affected);
  PQclear(res);
  return out;
}

std::string row_text(const PgRow& row, const std::vector<int>& columns) {
  std::string text;
  // A flag rather than text.empty(), since the first cell may itself be empty: the cells "" and
  // "a" must give "|a".
  bool first = true;
  auto append = [&](const PgCell& cell) {
    if (!first) text += '|';
    first = false;
    text += cell ? *cell : "~";
  };
  if (columns.empty()) {
    for (const auto& cell : row) append(cell);
  } else {
    // Indexes count from 0, and at() throws for one outside the row.
    for (int c : columns) append(row.at(static_cast<size_t>(c)));
  }
  return text;
}

}  // namespace kv::test
