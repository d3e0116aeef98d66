/*
 * Wraps the embedded SQL runtime's tpe_ calls so that tests can run statements against the
 * PostgreSQL test server. A Session opens a named connection and keeps its handles, and prepare()
 * ties a Stmt to it with a cursor and described areas for results and parameters. After that a
 * Stmt is either executed, or opened, fetched from and closed. All calls of a session report into
 * its one `ca`, so an error must be read before the next call. Buffers supplies the memory that
 * the described areas point to.
 */
#include "tests/esql92/server/pg_session.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>

namespace esql92_test {

const PgInfo* pg_info() {
  const auto& facts = kv::test::pg_server_facts();
  return facts ? &*facts : nullptr;
}

std::string connect_string(const std::string& host, const std::string& port, const std::string& db) {
  return "devevoza:T:" + host + ":" + port + ":" + db;
}

std::vector<unsigned char> new_id() {
  // The generator is shared by all callers and is not safe for concurrent use, so both draws
  // happen under the lock. Together they fill the 16 bytes.
  static std::mutex lock;
  static std::mt19937_64 gen(std::random_device{}());
  std::lock_guard<std::mutex> guard(lock);
  std::vector<unsigned char> id(16);
  uint64_t a = gen(), b = gen();
  std::memcpy(id.data(), &a, 8);
  std::memcpy(id.data() + 8, &b, 8);
  return id;
}

const char* test_schema() {
  static std::once_flag once;
  std::call_once(once, [] {
    Session admin(true);
    const PgInfo* info = pg_info();
    // Several test processes may race to create it.
    for (int attempt = 0; attempt < 3; ++attempt) {
      // IF NOT EXISTS does not exclude a failure when two processes create the schema at the same
      // moment. The rollback ends the failed transaction, without which the next attempt would be
      // rejected as well.
      if (admin.run("CREATE SCHEMA IF NOT EXISTS esql92 AUTHORIZATION \"" + info->user + "\"") >= 0) {
        admin.commit();
        break;
      }
      admin.rollback();
    }
  });
  return "esql92";
}

void Buffers::attach(DVZ_SQLDA* sqlda, uint32_t rows) {
  // A negative count, which a describe uses to report a lack of entries, is treated as no entries.
  uint32_t n = static_cast<uint32_t>(std::max(sqlda->count, 0));
  data.assign(n, {});
  indicators.assign(n, {});
  for (uint32_t i = 0; i < n; ++i) {
    // One block per entry holds all rows, row r starting at r times the length, so types and
    // lengths must be final before this call. The fill is not zero, so a cell or indicator the
    // runtime leaves alone does not look like an empty text or a non-null mark.
    data[i].assign(static_cast<size_t>(sqlda->lengths[i]) * rows, '\x5A');
    indicators[i].assign(rows, 12345);
    sqlda->data[i] = data[i].data();
    sqlda->indicators[i] = indicators[i].data();
  }
  sqlda->rows = rows;
}

Session::Session(bool admin) {
  static std::atomic<int> counter{0};
  const PgInfo* info = pg_info();
  if (!info) return;
  // The process id separates parallel test programs and the counter separates sessions within one,
  // as in esqltest-4711-0 and esqltest-4711-1.
  name = "esqltest-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  // Without a configured administrator, an admin session falls back to the ordinary user over the
  // host.
  bool by_socket = admin && !info->admin_user.empty();
  std::string cs =
      connect_string(by_socket ? info->socket_dir : info->host, info->port, info->scratch_database);
  int rc = tpe_sqlconnect(cs.c_str(), name.c_str(), by_socket ? info->admin_user.c_str() : info->user.c_str(),
                          by_socket ? "" : info->password.c_str(), nullptr, &ca);
  EXPECT_EQ(rc, 0) << ca.sqlerrmc;
  if (rc != 0) return;
  connected_ = true;
  // These are the handles of the current connection, so they are taken right after connecting,
  // before another session can become current.
  tm = tpe_get_curtmhdl();
  db = tpe_get_curdbhdl();
}

Session::~Session() {
  if (connected_) tpe_sql_disconnect(0, name.c_str(), &ca);
}

void Session::use() { ASSERT_EQ(tpe_sql_setconnection(name.c_str(), &ca), 0) << ca.sqlerrmc; }

int Session::prepare(Stmt* s, const std::string& text, const std::string& cursor_name) {
  s->session = this;
  s->id = new_id();
  // Generated names count up per session: esqlcur1, esqlcur2 and so on.
  std::string cname = cursor_name.empty() ? "esqlcur" + std::to_string(++names_) : cursor_name;
  if (tpe_set_cursor(tm, db, &s->cursor, s->id.data(), 1, text.c_str(), &ca) < 0) return ca.sqlcode;
  if (tpe_set_cursorname(s->cursor, cname.c_str(), &ca) < 0) return ca.sqlcode;
  if (tpe_sqlprepare(tm, db, s->cursor, &ca) < 0) return ca.sqlcode;
  // Describe with one entry first, then with as many as needed.
  for (int kind : {DVZ_SQLDA_RESULT, DVZ_SQLDA_PARAMS}) {
    Sqlda area(DVZ_SQLDA_Allocate(1, kind));
    auto describe = kind == DVZ_SQLDA_RESULT ? tpe_sqldescribe : tpe_sqldescribe_input;
    if (describe(tm, db, s->cursor, area.get(), &ca, 1, kind) < 0) return ca.sqlcode;
    // A count of -3 means that three entries are needed: the area is allocated again with three
    // and described a second time.
    if (area->count < 0) {
      uint32_t needed = static_cast<uint32_t>(-area->count);
      area.reset(DVZ_SQLDA_Allocate(needed, kind));
      if (describe(tm, db, s->cursor, area.get(), &ca, needed, kind) < 0) return ca.sqlcode;
    }
    (kind == DVZ_SQLDA_RESULT ? s->out : s->in) = std::move(area);
  }
  return 0;
}

int Session::run(const std::string& text) {
  Stmt s;
  int rc = prepare(&s, text);
  if (rc < 0) return rc;
  // No parameter values are bound here, so the text should have no markers. Committing is left to
  // the caller.
  return s.execute();
}

std::string Session::query_text(const std::string& text) {
  Stmt s;
  if (prepare(&s, text) < 0 || s.open() < 0) return "<error: " + std::string(ca.sqlerrmc) + ">";
  // Set before the fetch, which sizes the buffers from the lengths. Only the first column is
  // turned into text, and a result without rows gives an empty string.
  s.out->types[0] = ESQL92_VARCHAR;
  s.out->lengths[0] = 200;
  if (s.fetch(1) < 0) return "<error: " + std::string(ca.sqlerrmc) + ">";
  std::string v = ca.rows_fetched == 1 ? s.out_buffers.text(0, 0, s.out.get()) : "";
  s.close();
  return v;
}

int Stmt::open() {
  Session& ss = *session;
  if (tpe_sqldeclare(ss.tm, ss.db, cursor, in.get(), &ss.ca) < 0) return ss.ca.sqlcode;
  return tpe_sqlopen(ss.tm, ss.db, cursor, in.get(), &ss.ca);
}

int Stmt::fetch(uint32_t rows) {
  // Each fetch attaches new buffers, so values of the previous block must be read before the next
  // fetch.
  out_buffers.attach(out.get(), rows);
  return tpe_sqlfetch(session->tm, session->db, cursor, out.get(), &session->ca);
}

int Stmt::close() { return tpe_sqlclose(session->tm, session->db, cursor, &session->ca); }

int Stmt::execute() { return tpe_sqlexecute(session->tm, session->db, cursor, in.get(), &session->ca); }

void Stmt::bind_rows(uint32_t rows) {
  if (in) in_buffers.attach(in.get(), rows);
}

void Stmt::set_text(size_t entry, size_t row, const std::string& v) {
  // With a length of 20, row 2 starts at byte 40. bind_rows() must have run first, and the text
  // with its terminator has to fit the entry's length.
  char* e = in_buffers.data[entry].data() + row * in->lengths[entry];
  std::memcpy(e, v.c_str(), v.size() + 1);
  in_buffers.indicators[entry][row] = 0;
}

}  // namespace esql92_test
