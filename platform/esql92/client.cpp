// The esql92 calls over libpq.
//
// Connections live in a registry by name; one of them is current. A
// transaction begins implicitly with the first statement that needs one
// (BEGIN at the connection's isolation level). The server aborts a whole
// transaction on any error, while esql92 callers expect a failed statement to
// leave the transaction usable: every statement sent inside an open
// transaction runs under a savepoint that is rolled back when it fails; the
// first statement of a transaction needs none (its failure rolls back the
// transaction, which had done nothing yet).
//
// A cursor is one server prepared statement, named from its 16-byte
// identifier. Queries run as a server cursor under the cursor name, so that
// WHERE CURRENT OF <name> works, and are fetched forward in blocks.
//
// One lock guards the whole library: the registry, the current connection
// and every connection's state.
#include <libpq-fe.h>
#include <netdb.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/esql92/binary_forms.h"
#include "platform/esql92/esql92.h"
#include "platform/esql92/fetch_ahead.h"
#include "platform/esql92/sql_text.h"
#include "platform/esql92/sqlda_internal.h"
#include "platform/esql92/status_area.h"
#include "platform/esql92/values.h"
#include "platform/lock.h"

namespace esql92 {
namespace {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Server type numbers used below.
enum : Oid {
  kBool = 16, kBytea = 17, kChar1 = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23,
  kText = 25, kOid = 26, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043,
  kDate = 1082, kTime = 1083, kTimestamp = 1114, kTimestampTz = 1184, kTimeTz = 1266,
  kNumeric = 1700, kUuid = 2950,
};

// Described shape of a value: esql92 type, element length, precision, scale.
struct Shape {
  int32_t type;
  int32_t length;
  int32_t precision;
  int16_t scale;
};

constexpr int32_t kUnboundedText = 8000;      // characters of text, varchar without a limit
constexpr int32_t kMaxTextBytes = 32000;
constexpr int32_t kDefaultNumericPrecision = 28;
constexpr int16_t kDefaultNumericScale = 6;

Shape text_shape(int32_t chars) {
  // Elements hold UTF-8: up to four bytes a character.
  int32_t bytes = std::min(chars * 4, kMaxTextBytes);
  return {ESQL92_VARCHAR, bytes + 1, chars, 0};
}

// Text and binary values without a declared limit arrive whole.
constexpr Shape kLongText{ESQL92_LONGVARCHAR, sizeof(esql92_long), ESQL92_LONG_PRECISION, 0};
constexpr Shape kLongBinary{ESQL92_LONGVARBINARY, sizeof(esql92_long), ESQL92_LONG_PRECISION, 0};

bool is_long(int32_t type) {
  return type == ESQL92_LONGVARCHAR || type == ESQL92_LONGVARBINARY || type == ESQL92_DECIMAL;
}

// Fraction digits of a time or timestamp: as declared, else the six the
// server keeps.
int16_t fraction_digits(int typmod) { return static_cast<int16_t>(typmod >= 0 && typmod <= 6 ? typmod : 6); }

Shape shape_of(Oid type, int typmod) {
  switch (type) {
    case kBool: return {ESQL92_BIT, 1, 1, 0};
    case kInt2: return {ESQL92_SMALLINT, 2, 5, 0};
    case kInt4: return {ESQL92_INTEGER, 4, 10, 0};
    case kInt8: return {ESQL92_NUMERIC, 30, 19, 0};
    case kOid: return {ESQL92_NUMERIC, 30, 10, 0};
    case kNumeric:
      if (typmod >= 4) {
        int32_t p = ((typmod - 4) >> 16) & 0xFFFF;
        int16_t s = static_cast<int16_t>((typmod - 4) & 0x7FF);
        if (p <= ESQL92_NUMERIC_MAX_DIGITS) return {ESQL92_NUMERIC, 30, p, s};
        return {ESQL92_DECIMAL, sizeof(esql92_long), p, s};
      }
      // Without a declared precision a value may have any number of digits.
      return {ESQL92_DECIMAL, sizeof(esql92_long), kDefaultNumericPrecision, kDefaultNumericScale};
    case kFloat4: return {ESQL92_REAL, 4, 7, 0};
    case kFloat8: return {ESQL92_DOUBLE, 8, 15, 0};
    case kBpchar: {
      Shape s = text_shape(typmod >= 4 ? typmod - 4 : kUnboundedText);
      s.type = ESQL92_CHAR;
      return s;
    }
    case kChar1: return {ESQL92_CHAR, 2, 1, 0};
    case kName: return {ESQL92_VARCHAR, 64, 63, 0};
    case kVarchar: return typmod >= 4 ? text_shape(typmod - 4) : kLongText;
    case kText: return kLongText;
    case kDate: return {ESQL92_DATE, 4, 10, 0};
    case kTime:
    case kTimeTz: {
      int16_t digits = fraction_digits(typmod);
      return {ESQL92_TIME, sizeof(esql92_time), digits > 0 ? 9 + digits : 8, digits};
    }
    case kTimestamp:
    case kTimestampTz: {
      int16_t digits = fraction_digits(typmod);
      return {ESQL92_TIMESTAMP, sizeof(esql92_timestamp), digits > 0 ? 20 + digits : 19, digits};
    }
    case kBytea: return kLongBinary;
    case kUuid: return {ESQL92_GUID, 37, 36, 0};
    default: return text_shape(kUnboundedText);
  }
}

// A parameter's shape: values are sent from fixed elements, so unbounded
// types are described in their bounded forms.
Shape param_shape(Oid type) {
  Shape s = shape_of(type, -1);
  if (s.type == ESQL92_LONGVARCHAR) return text_shape(kUnboundedText);
  if (s.type == ESQL92_LONGVARBINARY) return {ESQL92_VARBINARY, ESQL92_BINARY_ELEMENT - 4, ESQL92_BINARY_ELEMENT - 4, 0};
  if (s.type == ESQL92_DECIMAL) return {ESQL92_NUMERIC, 30, std::min(s.precision, ESQL92_NUMERIC_MAX_DIGITS), s.scale};
  return s;
}

struct Column {
  std::string name;  // empty: no name
  Shape shape;
  int32_t nullable;
  int16_t updatable;
  Oid type = 0;  // the server's type of the column
};

// Facts about a table's columns, for nullability and updatability.
struct TableFacts {
  char relkind = 0;
  std::map<int, bool> not_null;  // by column number
};


}  // namespace
}  // namespace esql92

struct tpe_transaction {
  bool active = false;
  bool ours = false;   // the open transaction began with our BEGIN, not the application's
  int statements = 0;  // statements done in the open transaction
  bool abort_marked = false;
  int level = 1;
  bool autocommit = false;
  bool branch = false;  // the open transaction is a distributed branch (tpe_xa_begin)
};

struct tpe_cursor {
  unsigned char id[16] = {};
  std::string text;
  esql92::SqlText scanned;
  bool scanned_escapes = false;  // `scanned` read backslash escapes in plain literals
  std::string statement;  // server statement name ("" for a statement run once)
  // Run once (tpe_set_cursor's dynamic 2): described through the server's
  // unnamed statement and executed as its text, so the server keeps
  // nothing of it. `prepared_sql` is the text the statement was prepared
  // from (a call's becomes a SELECT of its function).
  bool once = false;
  std::string prepared_sql;
  esql92::Result description;  // of a statement run once, read with its preparation
  // The description came from the connection's descriptions (its parameter
  // types then follow, a copied result holds none), and the key it is kept
  // under once read from the server.
  bool description_kept = false;
  std::vector<Oid> kept_params;
  std::string description_key;
  std::string portal;     // quoted, folded cursor name
  std::string portal_of;  // the name `portal` was made from
  bool prepared = false;  // the server statement matches `text`
  std::vector<Oid> param_types;
  // The parameters' server types the caller declared (0: the server infers
  // it), those the server statement was prepared with, and whether the
  // results arrive as text since a retyping changed a column's server type.
  std::vector<Oid> declared, prepared_with;
  bool text_only = false;
  // The description after a retyping that changed a column's type, which
  // the caller's next describe takes in.
  std::vector<esql92::Column> retyped;
  // A call the server runs as SELECT * FROM f(...) without a return-value
  // marker: the function's rows are the call's result set.
  bool function_rows = false;
  std::vector<esql92::Column> columns;
  std::vector<esql92::Shape> params;
  bool open = false;              // a server cursor or a buffered result
  bool began_transaction = false;  // its open began the transaction
  esql92::Result buffered;        // rows of a query that cannot be a server cursor
  // The results of a text of several statements after the current one,
  // handed out one by one (tpe_sqlmore_results).
  std::deque<esql92::Result> results;
  int buffered_next = 0;
  // What the long elements of the last fetch point at: the fetched block
  // (text) and the decoded binary values.
  std::vector<esql92::Result> blocks;
  std::deque<std::string> long_bytes;
  // The blocks of a server cursor asked for ahead, in order: the first is
  // handed out from `ahead_next` on while the next one is produced; the last
  // may still be a FETCH in flight on the connection (no rows yet;
  // Connection::ahead names the cursor).
  struct Ahead {
    esql92::Result rows;
    int asked = 0;  // fewer arrived: the server has no further rows
    bool binary = false;
  };
  std::deque<Ahead> ahead;
  // A query run on its own (autocommit) streams its rows, one result a
  // row: those read from the connection and not handed out yet, whether
  // they are in binary form, and the failure met after them. While the
  // stream is live, Connection::streaming names the cursor.
  bool stream = false;
  std::deque<esql92::Result> streamed;
  bool stream_binary = false;
  esql92::Result stream_failure;
  int ahead_next = 0;
  int ahead_rows = 0;        // rows the last FETCH sent ahead asked for (they grow)
  bool ahead_lost = false;
  bool server_done = false;  // a FETCH returned fewer rows than it asked for
  // The server's notices met while this cursor's rows were read by another
  // call (a stream or a block fetched ahead, read to free the connection):
  // they are this cursor's, reported by its next fetch.
  std::vector<std::string> notices;

  bool is_query() const;
  bool declarable() const;
};

// The database handle is the address of a connection's tpe_database,
// which holds what a cancel from another thread needs.
struct tpe_database {
  PGcancel* cancel = nullptr;
};

namespace esql92 {
namespace {

struct Connection {
  std::string name;
  PGconn* pg = nullptr;
  tpe_database db;
  tpe_transaction tm;
  std::vector<std::unique_ptr<tpe_cursor>> cursors;
  std::map<Oid, TableFacts> tables;
  std::vector<std::string> notices;  // the server's notices since the last execute
  // Where notices go meanwhile, when not to `notices`: the cursor whose
  // rows are being read (NoticesTo).
  std::vector<std::string>* notice_sink = nullptr;
  tpe_cursor* ahead = nullptr;       // the cursor whose next FETCH is in flight
  tpe_cursor* streaming = nullptr;   // the cursor whose rows are still arriving
  // Descriptions of texts run once, by text and requested parameter types
  // (description_key): a text executed directly again is described without
  // a round trip. Forgotten when a statement that may change what a text
  // means runs (DDL, SET, a text of several statements) and at every end
  // of a transaction; a result whose columns differ from its description
  // is refused.
  struct Kept {
    std::vector<Oid> params;
    esql92::Result columns;
  };
  std::map<std::string, Kept> descriptions;

  ~Connection() {
    if (db.cancel) PQfreeCancel(db.cancel);
    if (pg) PQfinish(pg);
  }
};

}  // namespace
}  // namespace esql92

bool tpe_cursor::is_query() const { return (scanned.keyword != "CALL" || function_rows) && !columns.empty(); }
bool tpe_cursor::declarable() const {
  const std::string& k = scanned.keyword;
  return (k == "SELECT" || k == "VALUES" || k == "WITH" || k == "TABLE") && !scanned.modifies && !scanned.several;
}

namespace esql92 {
namespace {

kv::platform::RankedMutex g_lock(kv::platform::LockRank::Leaf, "esql92");
// By name; std::less<> finds a name without making a string of it.
std::map<std::string, std::unique_ptr<Connection>, std::less<>> g_connections;
Connection* g_current = nullptr;
// Set once the globals above are being destroyed at process exit: a cursor
// released after that (the driver's teardown at exit) has nothing left to
// release.
bool g_gone = false;
struct GoneAtExit {
  ~GoneAtExit() { g_gone = true; }
} g_gone_at_exit;

using Guard = std::lock_guard<kv::platform::RankedMutex>;

// SQLSTATEs that ODBC applications expect in place of the server's own.
std::string odbc_sqlstate(std::string_view state) {
  static const std::pair<std::string_view, std::string_view> map[] = {
      {"42P01", "42S02"}, {"42703", "42S22"}, {"42P07", "42S01"}, {"23505", "23000"},
      {"23502", "23000"}, {"23503", "23000"}, {"40P01", "40001"}, {"22P02", "22018"},
      {"42601", "42000"}, {"57014", "HY008"},
  };
  for (auto& [from, to] : map)
    if (state == from) return std::string(to);
  return std::string(state);
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Moves a failed result's message into the status area.
void fail_result(tpe_sqlca* sqlca, PGconn* pg, const PGresult* r) {
  const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  std::string text;
  if (r && PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY)) {
    text = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    if (const char* detail = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL)) text += std::string(" (") + detail + ")";
  } else {
    text = trim(PQerrorMessage(pg));
  }
  // A session the server ended (terminated, shut down) is a lost
  // connection, whatever the message that announced the end says.
  if (PQstatus(pg) != CONNECTION_OK) state = "08S01";
  else if (!state) state = "HY000";
  sqlca_add_message(sqlca, native_code(state), odbc_sqlstate(state), text);
}

bool succeeded(const PGresult* r) {
  auto s = PQresultStatus(r);
  return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
}

// Runs one command; on failure its message goes into the status area.
Result run(Connection& c, tpe_sqlca* sqlca, const std::string& sql) {
  Result r(PQexec(c.pg, sql.c_str()));
  if (!r || !succeeded(r.get())) {
    fail_result(sqlca, c.pg, r.get());
    return nullptr;
  }
  return r;
}

void cursors_closed_by_end_of_transaction(Connection& c) {
  for (auto& cur : c.cursors)
    if (!cur->buffered) cur->open = false;
}

const char* level_name(int level) {
  static const char* names[] = {"READ UNCOMMITTED", "READ COMMITTED", "REPEATABLE READ", "SERIALIZABLE"};
  return names[level];
}

void transaction_ended(Connection& c) {
  c.descriptions.clear();
  c.tm.active = false;
  c.tm.branch = false;
  c.tm.ours = false;
  c.tm.statements = 0;
  cursors_closed_by_end_of_transaction(c);
}

bool begin_transaction(Connection& c, tpe_sqlca* sqlca) {
  if (!run(c, sqlca, std::string("BEGIN ISOLATION LEVEL ") + level_name(c.tm.level))) return false;
  c.tm.active = true;
  c.tm.ours = true;
  return true;
}

// The server reports its transaction status after every command: a
// transaction the application began or ended with SQL text (BEGIN, COMMIT,
// ROLLBACK) is seen here, so the next statement's savepoint and the next
// commit match what the server has.
void follow_server(Connection& c) {
  switch (PQtransactionStatus(c.pg)) {
    case PQTRANS_IDLE:
      if (c.tm.active) transaction_ended(c);
      break;
    case PQTRANS_INTRANS:
    case PQTRANS_INERROR:
      if (!c.tm.active) {
        c.tm.active = true;
        c.tm.ours = false;
      }
      break;
    default:
      break;
  }
}

// Statements that begin or end transactions or savepoints themselves: they
// run as they are, never under the layer's savepoint or BEGIN.
bool transaction_control(const std::string& keyword) {
  static const char* const words[] = {"BEGIN", "START", "COMMIT", "END", "ROLLBACK", "ABORT", "SAVEPOINT", "RELEASE"};
  return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return keyword == w; });
}

// Runs `work` (which answers whether it succeeded and reports its own
// failure) with statement-level atomicity. With `begin` a transaction is
// started when none is open; without it, work outside a transaction runs as
// it is. `alone` says that all the open transaction did belongs to this
// work: its failure may end the transaction, no savepoint is needed.
template <class Work>
bool atomically(Connection& c, tpe_sqlca* sqlca, bool begin, Work&& work, bool alone = false) {
  tpe_transaction& tm = c.tm;
  if (!tm.active && !begin) return work();
  if (!tm.active || alone) {
    if (!tm.active && !begin_transaction(c, sqlca)) return false;
    if (work()) {
      ++tm.statements;
      return true;
    }
    // Nothing else was done in this transaction: end it.
    Result r(PQexec(c.pg, "ROLLBACK"));
    transaction_ended(c);
    return false;
  }
  if (!run(c, sqlca, "SAVEPOINT esql92_statement")) return false;
  bool ok = work();
  if (!ok) run(c, sqlca, "ROLLBACK TO SAVEPOINT esql92_statement");
  run(c, sqlca, "RELEASE SAVEPOINT esql92_statement");
  if (ok) ++tm.statements;
  return ok;
}

int finish(tpe_sqlca* sqlca) { return sqlca->sqlcode; }

int fail(tpe_sqlca* sqlca, std::string_view state, std::string_view text) {
  sqlca_fail(sqlca, state, text);
  return sqlca->sqlcode;
}

// The connection behind a pair of handles, or null (with a message).
Connection* connection_of(tpe_tmhdl tm, tpe_dbhdl db, tpe_sqlca* sqlca) {
  for (auto& [name, c] : g_connections)
    if (db == &c->db && (!tm || tm == &c->tm)) return c.get();
  sqlca_fail(sqlca, "08003", "connection does not exist");
  return nullptr;
}

// Handles are checked against the registry before they are used: one of a
// closed connection is only compared, never followed.
Connection* connection_of_tm(tpe_tmhdl tm, tpe_sqlca* sqlca) {
  for (auto& [name, c] : g_connections)
    if (tm == &c->tm) return c.get();
  sqlca_fail(sqlca, "08003", "connection does not exist");
  return nullptr;
}

Connection* connection_of_cursor(const tpe_cursor* cursor, tpe_sqlca* sqlca) {
  for (auto& [name, c] : g_connections)
    for (auto& cur : c->cursors)
      if (cur.get() == cursor) return c.get();
  sqlca_fail(sqlca, "HY010", "cursor does not exist");
  return nullptr;
}

tpe_cursor* cursor_of(Connection& c, tpe_cursor* cursor, tpe_sqlca* sqlca) {
  for (auto& cur : c.cursors)
    if (cur.get() == cursor) return cursor;
  sqlca_fail(sqlca, "HY010", "cursor does not belong to this connection");
  return nullptr;
}

std::string hex_id(const unsigned char id[16]) {
  static const char digits[] = "0123456789abcdef";
  std::string s(32, '0');  // sized once: every prepare names a statement
  for (size_t i = 0; i < 16; ++i) {
    s[2 * i] = digits[id[i] >> 4];
    s[2 * i + 1] = digits[id[i] & 0x0F];
  }
  return s;
}

// Sends the notices that arrive while a cursor's rows are read to that
// cursor, for the whole scope.
class NoticesTo {
 public:
  NoticesTo(Connection& c, tpe_cursor& cur) : c_(c), before_(c.notice_sink) { c.notice_sink = &cur.notices; }
  ~NoticesTo() { c_.notice_sink = before_; }
  NoticesTo(const NoticesTo&) = delete;
  NoticesTo& operator=(const NoticesTo&) = delete;

 private:
  Connection& c_;
  std::vector<std::string>* before_;
};

// Reads the result of a FETCH sent ahead into its cursor, so that the
// connection is free for the next command. Every entry point that talks to
// the server settles first: libpq would otherwise drop the result unread.
// Reads the next result of the stream into its cursor; false at its end
// (the connection is then free).
bool read_streamed(Connection& c) {
  tpe_cursor& cur = *c.streaming;
  NoticesTo to(c, cur);
  Result r(PQgetResult(c.pg));
  if (r && PQresultStatus(r.get()) == PGRES_SINGLE_TUPLE) {
    cur.streamed.push_back(std::move(r));
    return true;
  }
  if (r && PQresultStatus(r.get()) != PGRES_TUPLES_OK && !cur.stream_failure) cur.stream_failure = std::move(r);
  while (PGresult* rest = PQgetResult(c.pg)) PQclear(rest);
  // A stream that ends without its final result lost its connection.
  if (!r && !cur.stream_failure && PQstatus(c.pg) != CONNECTION_OK)
    cur.stream_failure.reset(PQmakeEmptyPGresult(c.pg, PGRES_FATAL_ERROR));
  c.streaming = nullptr;
  return false;
}

// Reads the rest of a stream, keeping the rows for its cursor or dropping
// them.
void finish_stream(Connection& c, bool keep) {
  while (c.streaming) {
    tpe_cursor& cur = *c.streaming;
    read_streamed(c);
    if (!keep) cur.streamed.clear();
  }
}

void settle(Connection& c) {
  finish_stream(c, true);
  tpe_cursor* cur = c.ahead;
  if (!cur) return;
  c.ahead = nullptr;
  NoticesTo to(c, *cur);
  tpe_cursor::Ahead& block = cur->ahead.back();
  block.rows.reset(PQgetResult(c.pg));
  if (!block.rows) {
    // No result at all: a command sent without settling made libpq drop it.
    // The cursor's position is then unknown; its next fetch says so.
    cur->ahead_lost = true;
    cur->ahead.pop_back();
  } else if (PQresultStatus(block.rows.get()) == PGRES_TUPLES_OK && PQntuples(block.rows.get()) < block.asked) {
    cur->server_done = true;
  }
  while (PGresult* rest = PQgetResult(c.pg)) PQclear(rest);
}

// The connection of a transaction handle, ready for a command: the status
// area cleared and a block fetched ahead read. Null (status set) for an
// unknown handle.
Connection* ready_connection_of_tm(tpe_tmhdl tm, tpe_sqlca* sqlca) {
  sqlca_reset(sqlca);
  Connection* c = connection_of_tm(tm, sqlca);
  if (c) settle(*c);
  return c;
}

// Commits or rolls back the open transaction and reports the outcome: the
// server rolls back a transaction that had failed instead of committing it,
// which is a failed commit (40000).
int end_transaction(Connection& c, bool commit, tpe_sqlca* sqlca) {
  Result r(PQexec(c.pg, commit ? "COMMIT" : "ROLLBACK"));
  transaction_ended(c);
  if (!r || !succeeded(r.get())) fail_result(sqlca, c.pg, r.get());
  else if (commit && std::strcmp(PQcmdStatus(r.get()), "ROLLBACK") == 0)
    fail(sqlca, "40000", "the transaction was rolled back instead of committed");
  return finish(sqlca);
}

// Closes the server cursor, if any.
bool close_portal(Connection& c, tpe_cursor& cur, tpe_sqlca* sqlca) {
  if (c.streaming == &cur) finish_stream(c, false);
  settle(c);
  bool ok = true;
  if (cur.open && !cur.buffered && c.tm.active)
    ok = atomically(c, sqlca, false, [&] { return run(c, sqlca, "CLOSE " + cur.portal) != nullptr; });
  cur.open = false;
  cur.buffered.reset();
  cur.buffered_next = 0;
  cur.blocks.clear();
  cur.long_bytes.clear();
  cur.ahead.clear();
  cur.ahead_next = 0;
  cur.ahead_lost = false;
  cur.ahead_rows = 0;
  cur.server_done = false;
  cur.stream = false;
  cur.streamed.clear();
  cur.stream_failure.reset();
  cur.notices.clear();
  return ok;
}

void drop_statement(Connection& c, tpe_cursor& cur, tpe_sqlca* sqlca) {
  if (!cur.prepared) return;
  if (cur.scanned.several || cur.once) {  // the server holds no statement
    cur.prepared = false;
    return;
  }
  atomically(c, sqlca, false, [&] { return run(c, sqlca, "DEALLOCATE \"" + cur.statement + "\"") != nullptr; });
  cur.prepared = false;
}

// Whether the session's plain string literals take backslash escapes.
bool backslash_escapes(Connection& c) {
  const char* conforming = PQparameterStatus(c.pg, "standard_conforming_strings");
  return conforming && std::strcmp(conforming, "off") == 0;
}

// ---- Connect ---------------------------------------------------------------

struct Target {
  std::string host, port, database;
};

// "devevoza:T:host:port:database"
bool parse_target(const char* text, Target* out) {
  std::string_view t = text ? text : "";
  std::string_view parts[4];
  for (auto& p : parts) {
    size_t colon = t.find(':');
    if (colon == std::string_view::npos) return false;
    p = t.substr(0, colon);
    t.remove_prefix(colon + 1);
  }
  if (parts[0] != "devevoza") return false;
  out->host = parts[2];
  out->port = parts[3];
  out->database = t;
  return true;
}

// A port that is not a number is a TCP service name.
bool resolve_port(std::string* port) {
  if (port->empty() || port->find_first_not_of("0123456789") == std::string::npos) return true;
  servent entry{}, *found = nullptr;
  char buf[1024];
  if (getservbyname_r(port->c_str(), "tcp", &entry, buf, sizeof buf, &found) != 0 || !found) return false;
  *port = std::to_string(ntohs(static_cast<uint16_t>(found->s_port)));
  return true;
}

// The server sends no SQLSTATE that libpq would hand out for a refused
// connection; read the reason from the connection instead.
const char* connect_failure_state(PGconn* pg) {
  std::string_view text = PQerrorMessage(pg);
  if (PQconnectionNeedsPassword(pg) || text.find("password authentication failed") != std::string_view::npos)
    return "28P01";
  if (text.find("authentication failed") != std::string_view::npos ||
      text.find("no pg_hba.conf entry") != std::string_view::npos)
    return "28000";
  if (text.find("does not exist") != std::string_view::npos && text.find("database") != std::string_view::npos)
    return "3D000";
  return "08001";
}

// More than the status area can hold are dropped, so that notices sent
// while rows are fetched (which are not reported) cannot pile up.
constexpr size_t kNoticesKept = 16;

void collect_notice(void* connection, const PGresult* notice) {
  auto* c = static_cast<Connection*>(connection);
  auto& notices = c->notice_sink ? *c->notice_sink : c->notices;
  const char* text = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
  if (text && notices.size() < kNoticesKept) notices.emplace_back(text);
}

int level_from_server(Connection& c) {
  Result r(PQexec(c.pg, "SHOW default_transaction_isolation"));
  if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) return 1;
  std::string_view v = PQgetvalue(r.get(), 0, 0);
  for (int level = 0; level < 4; ++level) {
    std::string name = level_name(level);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    if (v == name) return level;
  }
  return 1;
}

// ---- Describe ---------------------------------------------------------------

TableFacts* table_facts(Connection& c, Oid table, tpe_sqlca* sqlca) {
  auto it = c.tables.find(table);
  if (it != c.tables.end()) return &it->second;
  std::string oid = std::to_string(table);
  const char* values[1] = {oid.c_str()};
  Result r;
  bool ok = atomically(c, sqlca, false, [&] {
    r.reset(PQexecParams(c.pg,
                         "SELECT c.relkind, a.attnum, a.attnotnull FROM pg_catalog.pg_class c "
                         "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid "
                         "WHERE c.oid = $1::oid AND a.attnum > 0",
                         1, nullptr, values, nullptr, nullptr, 0));
    if (r && PQresultStatus(r.get()) == PGRES_TUPLES_OK) return true;
    fail_result(sqlca, c.pg, r.get());
    return false;
  });
  if (!ok) return nullptr;
  TableFacts facts;
  for (int row = 0; row < PQntuples(r.get()); ++row) {
    facts.relkind = PQgetvalue(r.get(), row, 0)[0];
    facts.not_null[std::atoi(PQgetvalue(r.get(), row, 1))] = PQgetvalue(r.get(), row, 2)[0] == 't';
  }
  return &c.tables.emplace(table, std::move(facts)).first->second;
}

bool describe_result(Connection& c, tpe_cursor& cur, const PGresult* d, tpe_sqlca* sqlca) {
  cur.columns.clear();
  for (int i = 0; i < PQnfields(d); ++i) {
    Column col;
    const char* name = PQfname(d, i);
    // The server names an unnamed expression "?column?".
    col.name = std::strcmp(name, "?column?") == 0 ? "" : name;
    col.type = PQftype(d, i);
    col.shape = shape_of(col.type, PQfmod(d, i));
    col.nullable = 1;
    col.updatable = 0;
    Oid table = PQftable(d, i);
    int number = PQftablecol(d, i);
    if (table != InvalidOid && number > 0) {
      TableFacts* facts = table_facts(c, table, sqlca);
      if (!facts) return false;
      auto it = facts->not_null.find(number);
      if (it != facts->not_null.end() && it->second) col.nullable = 0;
      col.updatable = (facts->relkind == 'r' || facts->relkind == 'p') ? 1 : 2;
    }
    cur.columns.push_back(std::move(col));
  }
  return true;
}

// Parameter number from "could not determine data type of parameter $N".
int undetermined_parameter(const PGresult* r) {
  const char* text = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
  const char* dollar = text ? std::strchr(text, '$') : nullptr;
  if (!dollar) return 0;
  int n = 0;
  std::from_chars(dollar + 1, dollar + std::strlen(dollar), n);
  return n;
}

// The server type of a parameter declared as an esql92 type; 0 leaves the
// type to the server (text, whose type the statement decides).
Oid declared_type(int32_t type) {
  switch (type) {
    case ESQL92_BIT: return kBool;
    case ESQL92_TINYINT:
    case ESQL92_SMALLINT: return kInt2;
    case ESQL92_INTEGER: return kInt4;
    case ESQL92_BIGINT: return kInt8;
    case ESQL92_NUMERIC:
    case ESQL92_DECIMAL: return kNumeric;
    case ESQL92_REAL: return kFloat4;
    case ESQL92_DOUBLE: return kFloat8;
    case ESQL92_DATE: return kDate;
    case ESQL92_TIME: return kTime;
    case ESQL92_TIMESTAMP: return kTimestamp;
    case ESQL92_BINARY:
    case ESQL92_VARBINARY:
    case ESQL92_LONGVARBINARY: return kBytea;
    default: return 0;
  }
}

// The declared types, one per marker.
std::vector<Oid> wanted_types(const tpe_cursor& cur) {
  std::vector<Oid> types(static_cast<size_t>(cur.scanned.markers), 0);
  std::copy_n(cur.declared.begin(), std::min(types.size(), cur.declared.size()), types.begin());
  return types;
}

// Leaves the floating-point parameters' types to the server (0); false when
// there is none. A float8 has no assignment cast to every type a numeric
// literal has (money), while an untyped value takes the column's type.
bool untype_floats(std::vector<Oid>& types) {
  bool changed = false;
  for (Oid& type : types)
    if (type == kFloat4 || type == kFloat8) {
      type = 0;
      changed = true;
    }
  return changed;
}

void leave_pipeline(Connection& c);

// Parses `sql` as the unnamed statement and describes it, in one round
// trip: any later command may drop the unnamed statement (a simple query
// does), so the description is read with it. Answers the parse's result;
// the description goes to the cursor.
PGresult* prepare_unnamed(Connection& c, tpe_cursor& cur, const std::string& sql) {
  if (PQenterPipelineMode(c.pg) != 1) return nullptr;
  Result parsed, described;
  if (PQsendPrepare(c.pg, "", sql.c_str(), static_cast<int>(cur.param_types.size()), cur.param_types.data()) == 1 &&
      PQsendDescribePrepared(c.pg, "") == 1 && PQpipelineSync(c.pg) == 1) {
    parsed.reset(PQgetResult(c.pg));
    while (PGresult* rest = PQgetResult(c.pg)) PQclear(rest);
    described.reset(PQgetResult(c.pg));
    while (PGresult* rest = PQgetResult(c.pg)) PQclear(rest);
  }
  leave_pipeline(c);
  if (described && succeeded(described.get())) cur.description = std::move(described);
  return parsed.release();
}

std::string description_key(const std::string& sql, const std::vector<Oid>& types) {
  std::string key = sql;
  for (Oid t : types) key += "\x1f" + std::to_string(t);
  return key;
}

// Takes a kept description of a text run once; false when there is none.
bool take_kept_description(Connection& c, tpe_cursor& cur, const std::string& key) {
  auto it = c.descriptions.find(key);
  if (it == c.descriptions.end()) return false;
  cur.description.reset(PQcopyResult(it->second.columns.get(), PG_COPYRES_ATTRS));
  if (!cur.description) return false;
  cur.param_types = it->second.params;
  cur.kept_params = it->second.params;
  cur.description_kept = true;
  return true;
}

constexpr size_t kDescriptionsKept = 256;

void keep_description(Connection& c, const tpe_cursor& cur, const PGresult* d) {
  Result copy(PQcopyResult(d, PG_COPYRES_ATTRS));
  if (!copy) return;
  if (c.descriptions.size() >= kDescriptionsKept) c.descriptions.clear();
  c.descriptions[cur.description_key] = Connection::Kept{cur.param_types, std::move(copy)};
}

// Whether a result of a statement run once has the columns described (of
// the types described, unless a retyping made its values arrive as text).
bool matches_description(const tpe_cursor& cur, const PGresult* r) {
  if (!cur.once) return true;
  if (static_cast<size_t>(PQnfields(r)) != cur.columns.size()) return false;
  if (cur.text_only) return true;
  for (size_t i = 0; i < cur.columns.size(); ++i)
    if (PQftype(r, static_cast<int>(i)) != cur.columns[i].type) return false;
  return true;
}

// Prepares `sql` as the server statement with the declared parameter types;
// a parameter whose type the server cannot determine is sent as text. When
// the server refuses to assign a typed floating-point value (42804), its
// type is left to the server, as it would be for the literal.
bool prepare_statement(Connection& c, tpe_cursor& cur, const std::string& sql, tpe_sqlca* sqlca,
                       const std::vector<Oid>& types) {
  cur.param_types = types;
  cur.prepared_with = types;
  cur.prepared_sql = sql;
  cur.description_kept = false;
  cur.description_key.clear();
  if (cur.once) {
    cur.description_key = description_key(sql, types);
    if (take_kept_description(c, cur, cur.description_key)) return true;
  }
  for (;;) {
    Result r;
    bool retry = false;
    bool ok = atomically(c, sqlca, false, [&] {
      r.reset(cur.once ? prepare_unnamed(c, cur, sql)
                       : PQprepare(c.pg, cur.statement.c_str(), sql.c_str(),
                                   static_cast<int>(cur.param_types.size()), cur.param_types.data()));
      if (r && succeeded(r.get())) return true;
      const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
      int n = undetermined_parameter(r.get());
      if (state && std::strcmp(state, "42P18") == 0 && n >= 1 &&
          n <= static_cast<int>(cur.param_types.size()) && cur.param_types[n - 1] == 0) {
        cur.param_types[n - 1] = kText;
        retry = true;
        return false;
      }
      if (state && std::strcmp(state, "42804") == 0 && untype_floats(cur.param_types)) {
        retry = true;
        return false;
      }
      fail_result(sqlca, c.pg, r.get());
      return false;
    });
    if (ok) return true;
    if (!retry) return false;
    // The failed attempt's savepoint messages are not the caller's business.
    sqlca_reset(sqlca);
  }
}

// A call: CALL for a procedure, SELECT for a function (the server calls a
// function only so). "$1 = CALL f(...)" asks for a function's return value
// as parameter 1, an output the SELECT's first column fills.
bool prepare_call_or_statement(Connection& c, tpe_cursor& cur, tpe_sqlca* sqlca,
                               const std::vector<Oid>& types) {
  const std::string& sql = cur.scanned.sql;
  cur.function_rows = false;
  if (cur.scanned.keyword != "CALL") return prepare_statement(c, cur, sql, sqlca, types);
  size_t call = 0;
  while (call + 4 <= sql.size() && !(std::isalpha(static_cast<unsigned char>(sql[call])) &&
                                     strncasecmp(sql.c_str() + call, "CALL", 4) == 0))
    ++call;
  const std::string function = "SELECT * FROM " + sql.substr(std::min(call + 4, sql.size()));
  const bool returns = sql.compare(0, 5, "$1 = ") == 0;
  if (returns) return prepare_statement(c, cur, function, sqlca, types);
  if (prepare_statement(c, cur, sql, sqlca, types)) return true;
  // 42809: the name is a function; 42883: no procedure takes these
  // arguments (a function's OUT parameters are no arguments of its call).
  const std::string_view state(sqlca->sqlstate, 5);
  if (state != "42809" && state != "42883") return false;
  sqlca_reset(sqlca);
  cur.function_rows = prepare_statement(c, cur, function, sqlca, types);
  return cur.function_rows;
}

bool describe_statement(Connection& c, tpe_cursor& cur, tpe_sqlca* sqlca) {
  Result d = std::move(cur.description);
  const bool kept = std::exchange(cur.description_kept, false);
  bool ok = d || atomically(c, sqlca, false, [&] {
    d.reset(PQdescribePrepared(c.pg, cur.statement.c_str()));
    if (d && succeeded(d.get())) return true;
    fail_result(sqlca, c.pg, d.get());
    return false;
  });
  if (!ok) return false;
  cur.params.clear();
  cur.param_types.clear();
  const int n = kept ? static_cast<int>(cur.kept_params.size()) : PQnparams(d.get());
  for (int i = 0; i < n; ++i) {
    const Oid type = kept ? cur.kept_params[static_cast<size_t>(i)] : PQparamtype(d.get(), i);
    cur.param_types.push_back(type);
    cur.params.push_back(param_shape(type));
  }
  if (!describe_result(c, cur, d.get(), sqlca)) return false;
  if (cur.once && !kept && !cur.description_key.empty()) keep_description(c, cur, d.get());
  return true;
}

// Whether each parameter declared with a type has the type the server
// described it with.
bool declared_as_described(const tpe_cursor& cur) {
  const std::vector<Oid> wanted = wanted_types(cur);
  for (size_t i = 0; i < wanted.size(); ++i)
    if (wanted[i] != 0 && (i >= cur.param_types.size() || wanted[i] != cur.param_types[i])) return false;
  return true;
}

// Prepares the statement again when its parameters' declared types differ
// from those it was prepared with. The results keep the description the
// caller has; when a column's server type changed with the parameters, the
// values arrive as text, which every element form reads, until the caller
// describes the result again and gets the new types. When the server
// refuses the types, the statement is restored as it was.
bool retype_statement(Connection& c, tpe_cursor& cur, tpe_sqlca* sqlca) {
  if (cur.scanned.several || wanted_types(cur) == cur.prepared_with) return true;
  // A statement run once goes as its text with the described parameter
  // types at each execute: declared types the server inferred itself need
  // no new preparation. Any other type is prepared (described) again like a
  // kept statement's: the server may refuse it (a float into money) or a
  // column's type may follow it (SELECT ? of bytea).
  if (cur.once && declared_as_described(cur)) {
    cur.prepared_with = wanted_types(cur);
    return true;
  }
  const std::vector<Oid> previous = cur.prepared_with;
  std::vector<Column> described = std::move(cur.columns);
  drop_statement(c, cur, sqlca);
  bool ok = prepare_call_or_statement(c, cur, sqlca, wanted_types(cur));
  cur.prepared = ok;
  ok = ok && describe_statement(c, cur, sqlca);
  if (ok) {
    cur.text_only = false;
    for (size_t i = 0; i < described.size() && i < cur.columns.size(); ++i)
      if (described[i].type != cur.columns[i].type) cur.text_only = true;
    // The new description waits for the caller's next describe.
    cur.retyped.clear();
    if (cur.text_only) cur.retyped = std::move(cur.columns);
    cur.columns = std::move(described);
    cur.prepared = true;
    return true;
  }
  cur.retyped.clear();
  drop_statement(c, cur, sqlca);
  tpe_sqlca scratch;
  sqlca_reset(&scratch);
  cur.prepared = prepare_call_or_statement(c, cur, &scratch, previous);
  cur.columns = std::move(described);
  return false;
}

int describe_into(DVZ_SQLDA* sqlda, uint32_t entries, size_t needed, tpe_sqlca* sqlca,
                  const auto& fill) {
  if (!sqlda) return fail(sqlca, "HY009", "no descriptor area");
  uint32_t room = std::min(entries, sqlda->capacity);
  if (needed > room) {
    sqlda->count = -static_cast<int32_t>(needed);
    return finish(sqlca);
  }
  for (uint32_t i = 0; i < needed; ++i) {
    sqlda->data[i] = nullptr;
    sqlda->indicators[i] = nullptr;
    sqlda->directions[i] = 1;
    fill(i);
  }
  sqlda->count = static_cast<int32_t>(needed);
  return finish(sqlca);
}

void set_entry(DVZ_SQLDA* sqlda, uint32_t i, const Shape& s, int32_t nullable, int16_t updatable,
               const std::string& name) {
  sqlda->types[i] = s.type;
  sqlda->lengths[i] = s.length;
  sqlda->precisions[i] = s.precision;
  sqlda->scales[i] = s.scale;
  sqlda->nullable[i] = nullable;
  sqlda->updatable[i] = updatable;
  sqlda_set_name(sqlda, i, name.empty() ? nullptr : name.c_str());
}

// ---- Values -----------------------------------------------------------------

// Executes the cursor's statement with one parameter set (sends it, for
// send_statement): a statement run once goes as its text with the
// parameters' types, any other as its server statement.
PGresult* exec_statement(Connection& c, const tpe_cursor& cur, const char* const* values, const int* lengths,
                         const int* formats, int result_format = 0) {
  const int n = static_cast<int>(cur.params.size());
  if (cur.once)
    return PQexecParams(c.pg, cur.prepared_sql.c_str(), n, cur.param_types.data(), values, lengths, formats,
                        result_format);
  return PQexecPrepared(c.pg, cur.statement.c_str(), n, values, lengths, formats, result_format);
}
int send_statement(Connection& c, const tpe_cursor& cur, const char* const* values, const int* lengths,
                   const int* formats, int result_format = 0) {
  const int n = static_cast<int>(cur.params.size());
  if (cur.once)
    return PQsendQueryParams(c.pg, cur.prepared_sql.c_str(), n, cur.param_types.data(), values, lengths, formats,
                             result_format);
  return PQsendQueryPrepared(c.pg, cur.statement.c_str(), n, values, lengths, formats, result_format);
}

// Parameter values of one parameter set, as libpq wants them.
struct ParamValues {
  std::vector<std::string> texts;
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
};

bool gather_params(const tpe_cursor& cur, const DVZ_SQLDA* in, uint32_t row, ParamValues* out,
                   tpe_sqlca* sqlca) {
  size_t n = cur.params.size();
  if (n == 0) return true;
  if (!in || in->capacity < n) {
    sqlca_fail(sqlca, "07002", "not enough parameter values");
    return false;
  }
  // The texts keep their capacity from the last set: an array reuses them.
  out->texts.resize(n);
  for (std::string& text : out->texts) text.clear();
  out->values.assign(n, nullptr);
  out->lengths.assign(n, 0);
  out->formats.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (in->directions[i] == 4) continue;  // output only: sent as NULL
    const int32_t* ind = in->indicators[i];
    if (ind && ind[row] < 0) continue;
    if (!in->data[i]) {
      sqlca_fail(sqlca, "07002", "parameter " + std::to_string(i + 1) + " has no value");
      return false;
    }
    const char* element = static_cast<const char*>(in->data[i]) + static_cast<size_t>(row) * in->lengths[i];
    bool binary = false;
    if (auto e = load_value(in->types[i], element, in->lengths[i], &out->texts[i], &binary)) {
      sqlca_fail(sqlca, e.sqlstate, "parameter " + std::to_string(i + 1) + ": " + e.message);
      return false;
    }
    out->values[i] = out->texts[i].data();
    out->lengths[i] = static_cast<int>(out->texts[i].size());
    out->formats[i] = binary ? 1 : 0;
  }
  return true;
}

// Points a long element at the value: text where the result holds it,
// binary data decoded into `held`.
ConvError store_long(const PGresult* r, int row, int field, int32_t type, char* element,
                     std::deque<std::string>* held) {
  const char* text = PQgetvalue(r, row, field);
  auto size = static_cast<size_t>(PQgetlength(r, row, field));
  esql92_long value{static_cast<int32_t>(size), text};
  if (type == ESQL92_LONGVARBINARY) {
    std::string& bytes = held->emplace_back();
    if (auto e = binary_value({text, size}, &bytes)) return e;
    value = {static_cast<int32_t>(bytes.size()), bytes.data()};
  }
  std::memcpy(element, &value, sizeof value);
  return {};
}

// The types whose binary form is read as the text the server would print.
bool binary_form_of(Oid type, BinaryForm* form) {
  switch (type) {
    case kBool: *form = BinaryForm::Bool; return true;
    case kDate: *form = BinaryForm::Date; return true;
    case kTime: *form = BinaryForm::Time; return true;
    case kTimestamp: *form = BinaryForm::Timestamp; return true;
    case kNumeric: *form = BinaryForm::Numeric; return true;
    default: return false;
  }
}

// A block is fetched in binary form when every column's binary form is
// either its text form (text, varchar, bpchar), an integer (whose text
// form is its decimal digits), a floating-point number going into an
// element of the same type, bytea going into a long element, or a form
// read as its text (binary_form_of): the values are then stored without
// being printed by the server, whatever its output settings.
bool binary_fetchable(const tpe_cursor& cur, const DVZ_SQLDA* sqlda, uint32_t entries) {
  if (entries != cur.columns.size() || entries == 0 || cur.text_only) return false;
  bool gains = false;
  for (uint32_t e = 0; e < entries; ++e) {
    switch (cur.columns[e].type) {
      case kText: case kVarchar: case kBpchar: break;
      case kInt2: case kInt4: case kInt8: gains = true; break;
      case kFloat4:
        if (sqlda->types[e] != ESQL92_REAL || sqlda->lengths[e] < 4) return false;
        gains = true;
        break;
      case kFloat8:
        if (sqlda->types[e] != ESQL92_DOUBLE || sqlda->lengths[e] < 8) return false;
        gains = true;
        break;
      case kBytea:
        if (sqlda->types[e] != ESQL92_LONGVARBINARY) return false;
        gains = true;
        break;
      default: {
        BinaryForm form;
        if (!binary_form_of(cur.columns[e].type, &form)) return false;
        gains = true;
        break;
      }
    }
  }
  return gains;
}

bool is_binary_number(Oid type) {
  return type == kInt2 || type == kInt4 || type == kInt8 || type == kFloat4 || type == kFloat8;
}

// Points a long element at bytes that live as long as the fetched block.
void point_long(std::string_view bytes, char* element) {
  esql92_long value{static_cast<int32_t>(bytes.size()), bytes.data()};
  std::memcpy(element, &value, sizeof value);
}

uint64_t network_order(const char* bytes, int size) {
  uint64_t v = 0;
  for (int i = 0; i < size; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

// Stores a binary integer or floating-point value (see binary_fetchable):
// an integer directly into an element of its own type, else as its
// decimal text.
ConvError store_binary_number(Oid type, const char* bytes, int size, int32_t entry_type, char* element,
                              int32_t element_length, int32_t* indicator) {
  *indicator = 0;
  const int expected = type == kInt2 ? 2 : (type == kInt4 || type == kFloat4) ? 4 : 8;
  if (size != expected) return {"22018", "unexpected binary value size"};
  uint64_t raw = network_order(bytes, size);
  if (type == kFloat4) {
    auto bits = static_cast<uint32_t>(raw);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    std::memcpy(element, &v, sizeof v);
    return {};
  }
  if (type == kFloat8) {
    double v;
    std::memcpy(&v, &raw, sizeof v);
    std::memcpy(element, &v, sizeof v);
    return {};
  }
  int64_t v = type == kInt2   ? static_cast<int16_t>(raw)
              : type == kInt4 ? static_cast<int32_t>(raw)
                              : static_cast<int64_t>(raw);
  if (entry_type == ESQL92_BIGINT && element_length >= 8) {
    std::memcpy(element, &v, sizeof v);
    return {};
  }
  if (entry_type == ESQL92_INTEGER && type != kInt8 && element_length >= 4) {
    auto i = static_cast<int32_t>(v);
    std::memcpy(element, &i, sizeof i);
    return {};
  }
  char text[24];
  auto end = std::to_chars(text, text + sizeof text, v).ptr;
  return store_value({text, static_cast<size_t>(end - text)}, entry_type, element, element_length, indicator);
}

// Stores one server value into an entry's element for `row`; long values
// keep their bytes in `held` (null where no entry is long). In a binary
// block, `types` holds the columns' server types.
bool store_entry(const PGresult* r, int row, int field, DVZ_SQLDA* sqlda, uint32_t entry,
                 uint32_t element_row, tpe_sqlca* sqlca, std::deque<std::string>* held = nullptr,
                 const std::vector<Column>* binary = nullptr) {
  int32_t* ind = sqlda->indicators[entry];
  if (PQgetisnull(r, row, field)) {
    if (!ind) {
      sqlca_fail(sqlca, "22002", "NULL value but no indicator for entry " + std::to_string(entry + 1));
      return false;
    }
    ind[element_row] = -1;
    return true;
  }
  if (!sqlda->data[entry]) {
    sqlca_fail(sqlca, "07009", "no buffer for entry " + std::to_string(entry + 1));
    return false;
  }
  char* element = static_cast<char*>(sqlda->data[entry]) + static_cast<size_t>(element_row) * sqlda->lengths[entry];
  int32_t indicator = 0;
  std::string_view text(PQgetvalue(r, row, field), static_cast<size_t>(PQgetlength(r, row, field)));
  ConvError e;
  const Oid server_type = binary ? (*binary)[static_cast<size_t>(field)].type : InvalidOid;
  BinaryForm form;
  std::string decoded;  // the text of a binary form
  const bool decodes = binary && binary_form_of(server_type, &form);
  if (decodes) {
    e = binary_form_text(form, text, &decoded);
    text = decoded;
  }
  const bool long_entry = is_long(sqlda->types[entry]);
  if (!e && long_entry && (!held || sqlda->lengths[entry] < static_cast<int32_t>(sizeof(esql92_long))))
    e = {"HY090", "no room for a long value"};
  if (e) {
    // reported below
  } else if (long_entry && decodes) {
    point_long(held->emplace_back(decoded), element);
  } else if (long_entry && binary && server_type == kBytea) {
    point_long(text, element);  // the bytes themselves
  } else if (long_entry) {
    e = store_long(r, row, field, sqlda->types[entry], element, held);
  } else if (binary && is_binary_number(server_type)) {
    e = store_binary_number(server_type, text.data(), static_cast<int>(text.size()), sqlda->types[entry], element,
                            sqlda->lengths[entry], &indicator);
  } else {
    e = store_value(text, sqlda->types[entry], element, sqlda->lengths[entry], &indicator);
  }
  if (e) {
    sqlca_fail(sqlca, e.sqlstate, "column " + std::to_string(field + 1) + ": " + e.message);
    return false;
  }
  if (ind) ind[element_row] = indicator;
  return true;
}

// The common forms of a fetched value, stored without the general path's
// checks, which hold for the whole block (decided per entry by
// direct_form). Every other value, and every NULL, takes store_entry.
enum class Direct { None, Integer, Double, Real, LongText, BigintText };
constexpr uint32_t kDirectEntries = 64;
constexpr int32_t kBigintTextRoom = 21;

Direct direct_form(const DVZ_SQLDA* sqlda, uint32_t entry, const std::vector<Column>* binary) {
  if (!sqlda->data[entry]) return Direct::None;
  const int32_t type = sqlda->types[entry], length = sqlda->lengths[entry];
  const Oid server = binary ? (*binary)[entry].type : InvalidOid;
  if (type == ESQL92_LONGVARCHAR && length >= static_cast<int32_t>(sizeof(esql92_long)) &&
      (!binary || server == kText || server == kVarchar || server == kBpchar))
    return Direct::LongText;  // the bytes stay in the result, as store_long points at them
  if (!binary) return Direct::None;
  if (server == kInt4 && type == ESQL92_INTEGER && length >= 4) return Direct::Integer;
  if (server == kFloat8 && type == ESQL92_DOUBLE && length >= 8) return Direct::Double;
  if (server == kFloat4 && type == ESQL92_REAL && length >= 4) return Direct::Real;
  // int8 is read as its digits (the ODBC layer's NUMERIC(19) as text): a
  // sign, 19 digits and the terminator always fit.
  if (server == kInt8 && (type == ESQL92_VARCHAR || type == ESQL92_CHAR) && length >= kBigintTextRoom)
    return Direct::BigintText;
  return Direct::None;
}

// Stores a value of a direct form; false leaves it to store_entry.
bool store_direct(Direct form, const PGresult* r, int row, int field, DVZ_SQLDA* sqlda, uint32_t entry,
                  uint32_t element_row) {
  if (form == Direct::None || PQgetisnull(r, row, field)) return false;
  char* element = static_cast<char*>(sqlda->data[entry]) + static_cast<size_t>(element_row) * sqlda->lengths[entry];
  const char* bytes = PQgetvalue(r, row, field);
  const int size = PQgetlength(r, row, field);
  switch (form) {
    case Direct::LongText: point_long({bytes, static_cast<size_t>(size)}, element); break;
    case Direct::Integer: {
      if (size != 4) return false;
      auto v = static_cast<int32_t>(network_order(bytes, size));
      std::memcpy(element, &v, sizeof v);
      break;
    }
    case Direct::Double: {
      if (size != 8) return false;
      uint64_t raw = network_order(bytes, size);
      std::memcpy(element, &raw, sizeof raw);  // the bits of the double
      break;
    }
    case Direct::Real: {
      if (size != 4) return false;
      auto raw = static_cast<uint32_t>(network_order(bytes, size));
      std::memcpy(element, &raw, sizeof raw);
      break;
    }
    case Direct::BigintText: {
      if (size != 8) return false;
      const auto v = static_cast<int64_t>(network_order(bytes, size));
      *std::to_chars(element, element + kBigintTextRoom - 1, v).ptr = '\0';
      break;
    }
    case Direct::None: return false;
  }
  if (int32_t* ind = sqlda->indicators[entry]) ind[element_row] = 0;
  return true;
}

// Procedure OUT values: the result's columns go to the output and
// input-output entries, in entry order.
bool store_outputs(const PGresult* r, DVZ_SQLDA* in, uint32_t row, size_t params, tpe_sqlca* sqlca) {
  if (PQntuples(r) < 1) return true;
  int field = 0;
  for (uint32_t i = 0; i < params && field < PQnfields(r); ++i) {
    if (in->directions[i] != 2 && in->directions[i] != 4) continue;
    if (!store_entry(r, 0, field++, in, i, row, sqlca)) return false;
  }
  return true;
}

int32_t affected_rows(const PGresult* r) {
  int32_t n = 0;
  const char* t = PQcmdTuples(const_cast<PGresult*>(r));
  std::from_chars(t, t + std::strlen(t), n);
  return n;
}

// Rows of a result read whole: those the command counted, else (SHOW,
// EXPLAIN) those it returned.
int32_t result_rows(const PGresult* r) {
  if (PQresultStatus(r) == PGRES_TUPLES_OK && *PQcmdTuples(const_cast<PGresult*>(r)) == '\0') return PQntuples(r);
  return affected_rows(r);
}

// ---- Parameter arrays in one round trip -----------------------------------

// Sets queued before a sync: bounds what the server answers while the
// sets are still being sent (a blocking connection must never wait on a
// server that waits on us).
constexpr uint32_t kSetsPerSync = 1000;
// Sets queued between two hand-overs of the pipeline to the server.
constexpr uint32_t kSetsPerFlush = 64;

// Queues a command without parameters (pipeline mode takes no simple query).
bool queue_command(Connection& c, const std::string& sql) {
  return PQsendQueryParams(c.pg, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
}

// Reads the results of `queued` commands and the sync behind them. Every
// command's result goes to `take` (which answers whether it succeeded and
// reports its own failure) until one fails; the commands the server
// skipped after it are only drained. `*failed` gets the number of the
// command that failed.
template <class Take>
bool read_queued(Connection& c, int queued, tpe_sqlca* sqlca, int* failed, Take&& take) {
  bool ok = true;
  for (int i = 0; i < queued; ++i) {
    Result r(PQgetResult(c.pg));
    if (!r) {
      if (ok) {
        fail_result(sqlca, c.pg, nullptr);
        *failed = i;
      }
      return false;
    }
    while (PGresult* rest = PQgetResult(c.pg)) PQclear(rest);
    if (!ok || PQresultStatus(r.get()) == PGRES_PIPELINE_ABORTED) continue;
    if (!succeeded(r.get())) {
      fail_result(sqlca, c.pg, r.get());
      ok = false;
    } else {
      ok = take(i, r.get());
    }
    if (!ok) *failed = i;
  }
  Result sync(PQgetResult(c.pg));
  return ok && sync && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC;
}

// Leaves pipeline mode after an execute, also one that broke off: what the
// server still owes up to the last sync is read and dropped, so the next
// call finds a connection in its ordinary mode. A connection that is gone
// stays as it is: every later call answers 08S01.
void leave_pipeline(Connection& c) {
  for (uint32_t left = 2 * kSetsPerSync + 4;
       left > 0 && PQpipelineStatus(c.pg) != PQ_PIPELINE_OFF && PQexitPipelineMode(c.pg) != 1; --left) {
    if (PQstatus(c.pg) != CONNECTION_OK) return;
    PQclear(PQgetResult(c.pg));
  }
}

// Runs the prepared statement once per parameter set, in one round trip
// (one per kSetsPerSync sets) through libpq's pipeline mode, under the
// same atomicity as `atomically`: the transaction's start or a savepoint
// is queued before the first set and the savepoint's release after the
// last; a failed set makes the server skip the rest, and the transaction
// (when this began it) or the savepoint is then rolled back. Each set's
// values are converted just before it is queued, and the queue is handed
// to the server every kSetsPerFlush sets, so the server works on the first
// sets while the rest are converted; a value that cannot be converted ends
// the queue there and fails the statement like a failed set, so nothing
// of it stays. After a failure `*failed_set` is the number of the set that
// failed (from 0).
bool execute_sets(Connection& c, tpe_cursor& cur, DVZ_SQLDA* input, uint32_t sets, int32_t* total,
                  uint32_t* failed_set, tpe_sqlca* sqlca) {
  tpe_transaction& tm = c.tm;
  const bool begins = !tm.active;
  if (PQenterPipelineMode(c.pg) != 1) {
    fail_result(sqlca, c.pg, nullptr);
    return false;
  }
  ParamValues p;
  bool ok = true;
  for (uint32_t first = 0; ok && first < sets; first += kSetsPerSync) {
    const uint32_t last = std::min(sets, first + kSetsPerSync);
    int queued = 0;
    const bool opens = first == 0, closes = last == sets;
    bool sent = !opens || queue_command(c, begins ? std::string("BEGIN ISOLATION LEVEL ") + level_name(tm.level)
                                                  : std::string("SAVEPOINT esql92_statement"));
    queued += opens ? 1 : 0;
    // A statement run once is parsed once for all its sets, as the
    // unnamed statement the sets then execute.
    if (sent && opens && cur.once) {
      sent = PQsendPrepare(c.pg, "", cur.prepared_sql.c_str(), static_cast<int>(cur.param_types.size()),
                           cur.param_types.data()) == 1;
      ++queued;
    }
    const int lead = queued;
    // The set whose values could not be converted, and why.
    std::optional<uint32_t> unconverted;
    tpe_sqlca conversion = *sqlca;
    for (uint32_t set = first; sent && set < last; ++set, ++queued) {
      if (!gather_params(cur, input, set, &p, &conversion)) {
        unconverted = set;
        break;
      }
      sent = (cur.once ? PQsendQueryPrepared(c.pg, "", static_cast<int>(cur.params.size()), p.values.data(),
                                             p.lengths.data(), p.formats.data(), 0)
                       : send_statement(c, cur, p.values.data(), p.lengths.data(), p.formats.data())) == 1;
      if (sent && (set - first + 1) % kSetsPerFlush == 0) sent = PQflush(c.pg) == 0;
    }
    if (sent && closes && !begins && !unconverted) {
      sent = queue_command(c, "RELEASE SAVEPOINT esql92_statement");
      ++queued;
    }
    if (!sent || PQpipelineSync(c.pg) != 1) {
      fail_result(sqlca, c.pg, nullptr);
      ok = false;
      break;
    }
    int failed = 0;
    ok = read_queued(c, queued, sqlca, &failed, [&](int i, const PGresult* r) {
      const int set = static_cast<int>(first) + i - lead;
      if (i < lead || set >= static_cast<int>(last)) return true;  // the transaction's own commands
      *total += affected_rows(r);
      return !(input && PQresultStatus(r) == PGRES_TUPLES_OK && cur.scanned.keyword == "CALL" &&
               !store_outputs(r, input, static_cast<uint32_t>(set), cur.params.size(), sqlca));
    });
    // The transaction's own commands count with the set next to them.
    if (!ok) {
      *failed_set = static_cast<uint32_t>(std::clamp<int64_t>(int64_t{first} + failed - lead, first, last - 1));
    } else if (unconverted) {
      *sqlca = conversion;
      *failed_set = *unconverted;
      ok = false;
    }
  }
  leave_pipeline(c);
  if (begins) {
    tm.active = true;
    tm.ours = true;
  }
  if (ok) {
    ++tm.statements;
    return true;
  }
  if (begins) {
    Result r(PQexec(c.pg, "ROLLBACK"));
    transaction_ended(c);
  } else {
    run(c, sqlca, "ROLLBACK TO SAVEPOINT esql92_statement; RELEASE SAVEPOINT esql92_statement");
  }
  return false;
}

// Sends a text of several statements as one simple query and keeps every
// statement's result in `cur.results`; the first failure fails the text.
bool run_several(Connection& c, tpe_cursor& cur, tpe_sqlca* sqlca) {
  cur.results.clear();
  if (PQsendQuery(c.pg, cur.text.c_str()) != 1) {
    fail_result(sqlca, c.pg, nullptr);
    return false;
  }
  // The failure is reported once every result is read: the connection's
  // state then tells whether the server ended the session.
  Result failed;
  while (PGresult* raw = PQgetResult(c.pg)) {
    Result r(raw);
    if (failed) continue;
    if (!succeeded(r.get())) {
      failed = std::move(r);
      cur.results.clear();
      continue;
    }
    cur.results.push_back(std::move(r));
  }
  if (failed) fail_result(sqlca, c.pg, failed.get());
  return !failed;
}

// Takes the next result of a text of several statements.
Result next_result(tpe_cursor& cur) {
  if (cur.results.empty()) return nullptr;
  Result r = std::move(cur.results.front());
  cur.results.pop_front();
  return r;
}

// Runs the statement once as the server runs a statement on its own: no
// BEGIN or savepoint of ours around it (VACUUM, CREATE INDEX CONCURRENTLY
// and the like refuse to run inside a transaction).
bool execute_plain(Connection& c, tpe_cursor& cur, DVZ_SQLDA* input, int32_t* total, tpe_sqlca* sqlca) {
  ParamValues p;
  if (!gather_params(cur, input, 0, &p, sqlca)) return false;
  if (cur.scanned.several) {
    if (!run_several(c, cur, sqlca)) return false;
    Result first = next_result(cur);
    *total = first ? affected_rows(first.get()) : 0;
    return true;
  }
  Result r(exec_statement(c, cur, p.values.data(), p.lengths.data(), p.formats.data()));
  if (!r || !succeeded(r.get())) {
    fail_result(sqlca, c.pg, r.get());
    return false;
  }
  *total = affected_rows(r.get());
  return !(input && PQresultStatus(r.get()) == PGRES_TUPLES_OK && cur.scanned.keyword == "CALL" &&
           !store_outputs(r.get(), input, 0, cur.params.size(), sqlca));
}

// The notices the server sent during a call that succeeded become its
// warnings, after those met earlier while the cursor's rows were read for
// another call; those of a failed call and of earlier calls are dropped. A
// fetch that delivers rows reports them though it met the end: the next
// fetch then finds the end again.
void deliver_notices(Connection& c, tpe_cursor* cur, tpe_sqlca* sqlca) {
  const bool delivered = sqlca->sqlcode == 0 || (sqlca->sqlcode == TPE_NO_MORE_ROWS && sqlca->rows_fetched > 0);
  auto report = [&](std::vector<std::string>& notices) {
    if (delivered)
      for (const std::string& text : notices) sqlca_add_message(sqlca, TPE_WARNING, "01000", text);
    notices.clear();
  };
  if (cur) report(cur->notices);
  report(c.notices);
}

// ---- Common prologue --------------------------------------------------------

// A cancel from another thread can stop the very command that undoes a
// failed statement (its savepoint's rollback, or the rollback of the
// transaction it began), leaving the session inside a failed transaction
// that refuses every later statement. The next call undoes it: back to the
// statement's savepoint when there is one, else the whole transaction.
void recover_failed_transaction(Connection& c) {
  if (PQtransactionStatus(c.pg) != PQTRANS_INERROR) return;
  Result back(PQexec(c.pg, "ROLLBACK TO SAVEPOINT esql92_statement"));
  if (back && succeeded(back.get())) {
    Result released(PQexec(c.pg, "RELEASE SAVEPOINT esql92_statement"));
    if (PQtransactionStatus(c.pg) != PQTRANS_INERROR) return;
  }
  Result r(PQexec(c.pg, "ROLLBACK"));
  transaction_ended(c);
}

// A server cursor runs its query only as its rows are fetched: its open
// fetches the first row, so that the query has run (and failed, or raised
// its notices) when the open returns. The row waits as the first block
// fetched ahead; the server cursor stays on it, as a caller fetching a row
// at a time expects for WHERE CURRENT OF. A server cursor's row count is
// not known until its last row.
bool fetch_first_row(Connection& c, tpe_cursor& cur, tpe_sqlca* sqlca) {
  Result first(PQexec(c.pg, ("FETCH FORWARD 1 FROM " + cur.portal).c_str()));
  if (!first || PQresultStatus(first.get()) != PGRES_TUPLES_OK) {
    fail_result(sqlca, c.pg, first.get());
    return false;
  }
  sqlca->rows_processed = -1;
  cur.server_done = PQntuples(first.get()) < 1;
  cur.ahead.push_back({std::move(first), 1, false});
  return true;
}

// Whether a query's rows are asked for in binary form, from its columns'
// server types (see binary_fetchable): the elements the back end fetches
// into keep the types described.
bool binary_by_type(const tpe_cursor& cur) {
  if (cur.text_only || cur.columns.empty()) return false;
  bool gains = false;
  for (const Column& col : cur.columns) {
    BinaryForm form;
    switch (col.type) {
      case kText: case kVarchar: case kBpchar: break;
      case kInt2: case kInt4: case kInt8: case kFloat4: case kFloat8: case kBytea: gains = true; break;
      default:
        if (!binary_form_of(col.type, &form)) return false;
        gains = true;
    }
  }
  return gains;
}

// Whether a query run once can go as a simple query (one message, the
// server's lightest path) rather than as parse, bind and execute: it has no
// parameters, and every column's text form is the same whatever the
// session's output settings (DateStyle, extra_float_digits, bytea_output
// and the like change the others), as a simple query's rows come as text.
bool runs_as_simple_query(const tpe_cursor& cur) {
  if (!cur.once || !cur.params.empty() || cur.text_only || cur.columns.empty()) return false;
  for (const Column& col : cur.columns) {
    switch (col.type) {
      case kBool: case kChar1: case kName: case kInt8: case kInt2: case kInt4: case kText: case kOid:
      case kBpchar: case kVarchar: case kNumeric: case kUuid: break;
      default: return false;
    }
  }
  return true;
}

// Runs a query on its own, in one round trip: its rows stream in, one
// result a row, and the first of them (or the end, or the failure) come
// back with the execution, with every further row that has arrived by
// then; a short result is then whole. The rest is read as it is fetched,
// or kept when another command needs the connection.
bool start_stream(Connection& c, tpe_cursor& cur, const ParamValues& p, tpe_sqlca* sqlca) {
  const bool simple = runs_as_simple_query(cur);
  cur.stream_binary = !simple && binary_by_type(cur);
  if ((simple ? PQsendQuery(c.pg, cur.prepared_sql.c_str())
              : send_statement(c, cur, p.values.data(), p.lengths.data(), p.formats.data(), cur.stream_binary ? 1 : 0)) != 1 ||
      PQsetSingleRowMode(c.pg) != 1) {
    fail_result(sqlca, c.pg, nullptr);
    while (PGresult* rest = PQgetResult(c.pg)) PQclear(rest);
    return false;
  }
  cur.stream = true;
  c.streaming = &cur;
  read_streamed(c);
  while (c.streaming && cur.streamed.size() < static_cast<size_t>(kAheadRowsMax)) {
    if (PQisBusy(c.pg) && (PQconsumeInput(c.pg) != 1 || PQisBusy(c.pg))) break;
    read_streamed(c);
  }
  if (cur.stream_failure && cur.streamed.empty()) {
    fail_result(sqlca, c.pg, cur.stream_failure.get());
    cur.stream_failure.reset();
    cur.stream = false;
    return false;
  }
  if (!cur.streamed.empty() && !matches_description(cur, cur.streamed.front().get())) {
    c.descriptions.clear();
    finish_stream(c, false);
    cur.streamed.clear();
    cur.stream_failure.reset();
    cur.stream = false;
    sqlca_fail(sqlca, "HY000", "the statement's result columns changed since it was described; execute it again");
    return false;
  }
  // As for a server cursor, the row count is not known until the last row.
  sqlca->rows_processed = -1;
  return true;
}

// Hands out the rows of a streamed query. A failure met after some rows
// is reported by the fetch after the one that delivers them.
int fetch_streamed(Connection& c, tpe_cursor& cur, DVZ_SQLDA* output, int wanted, tpe_sqlca* sqlca) {
  const uint32_t described = static_cast<uint32_t>(output->count > 0 ? output->count : output->capacity);
  if (cur.stream_binary && !binary_fetchable(cur, output, std::min<uint32_t>(described, output->capacity)))
    return fail(sqlca, "HY000", "descriptor area does not take the result's values");
  const std::vector<Column>* binary_columns = cur.stream_binary ? &cur.columns : nullptr;
  const auto fields = static_cast<uint32_t>(cur.columns.size());
  const uint32_t entries = output->count > 0 ? std::min(static_cast<uint32_t>(output->count), fields)
                                             : std::min(output->capacity, fields);
  Direct direct[kDirectEntries];
  const uint32_t planned = std::min(entries, kDirectEntries);
  for (uint32_t e = 0; e < planned; ++e) direct[e] = direct_form(output, e, binary_columns);
  int delivered = 0;
  while (delivered < wanted) {
    if (cur.streamed.empty()) {
      if (c.streaming != &cur) break;
      read_streamed(c);
      continue;
    }
    Result row = std::move(cur.streamed.front());
    cur.streamed.pop_front();
    const auto at = static_cast<uint32_t>(delivered);
    for (uint32_t e = 0; e < entries; ++e) {
      if (e < planned && store_direct(direct[e], row.get(), 0, static_cast<int>(e), output, e, at)) continue;
      if (!store_entry(row.get(), 0, static_cast<int>(e), output, e, at, sqlca, &cur.long_bytes, binary_columns)) {
        sqlca->rows_fetched = delivered;
        return finish(sqlca);
      }
    }
    cur.blocks.push_back(std::move(row));  // long values point into it
    ++delivered;
  }
  if (delivered == 0 && cur.stream_failure) {
    fail_result(sqlca, c.pg, cur.stream_failure.get());
    cur.stream_failure.reset();
    cur.open = false;
    return finish(sqlca);
  }
  sqlca->rows_fetched = delivered;
  if (delivered < wanted && !cur.stream_failure) sqlca->sqlcode = TPE_NO_MORE_ROWS;
  return finish(sqlca);
}

// Whether a statement may change what a text means (a table's columns, a
// search path, a function): any but the plain reading and writing ones.
bool may_change_meanings(const tpe_cursor& cur) {
  static const char* const plain[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "VALUES", "WITH", "TABLE", "CALL",
                                      "MERGE", "FETCH", "CLOSE", "DECLARE", "BEGIN", "START", "COMMIT", "END",
                                      "SAVEPOINT", "RELEASE", "EXPLAIN", "SHOW"};
  if (cur.scanned.several) return true;
  return std::none_of(std::begin(plain), std::end(plain), [&](const char* w) { return cur.scanned.keyword == w; });
}

struct Call {
  Guard guard{g_lock};
  Connection* c = nullptr;
  tpe_cursor* cur = nullptr;

  // Resets the status area and finds the connection (and cursor, when
  // given). A FETCH in flight is read first, unless it is `in_flight_kept`'s:
  // that cursor's fetch waits for it only when it needs its rows.
  bool begin(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, tpe_sqlca* sqlca, bool need_cursor,
             const tpe_cursor* in_flight_kept = nullptr) {
    sqlca_reset(sqlca);
    c = connection_of(tm, db, sqlca);
    if (!c) return false;
    if (!in_flight_kept || (c->ahead != in_flight_kept && c->streaming != in_flight_kept)) settle(*c);
    recover_failed_transaction(*c);
    if (!need_cursor) return true;
    cur = cursor_of(*c, cursor, sqlca);
    return cur != nullptr;
  }
  // begin for a call that needs the cursor prepared (HY010 otherwise).
  bool begin_prepared(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, tpe_sqlca* sqlca) {
    if (!begin(tm, db, cursor, sqlca, true)) return false;
    if (cur->prepared) return true;
    fail(sqlca, "HY010", "statement is not prepared");
    return false;
  }
};

}  // namespace
}  // namespace esql92

using namespace esql92;

int tpe_sqlconnect(const char* connect_string, const char* connection_name, const char* user,
                   const char* password, const char* /*reserved*/, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  sqlca_reset(sqlca);
  std::string name = connection_name ? connection_name : "";
  if (g_connections.count(name))
    return sqlca_add_message(sqlca, TPE_NAME_IN_USE, "08002", "connection name " + name + " is already in use"),
           sqlca->sqlcode;
  Target target;
  if (!parse_target(connect_string, &target)) return fail(sqlca, "08001", "invalid connect string");
  if (!resolve_port(&target.port)) return fail(sqlca, "08001", "unknown service name " + target.port);

  std::vector<const char*> keys, values;
  std::deque<std::string> texts;  // keeps every value alive until the connect is made
  auto add = [&](const char* key, const std::string& value) {
    if (value.empty()) return;
    keys.push_back(key);
    values.push_back(texts.emplace_back(value).c_str());
  };
  std::string user_text = user ? user : "", password_text = password ? password : "";
  add("host", target.host);
  add("port", target.port);
  add("dbname", target.database);
  add("user", user_text);
  add("password", password_text);
  add("client_encoding", "UTF8");
  // The text forms the conversions read: ISO dates, hex bytea, and floats
  // in digits that read back to the same value.
  static const std::string options =
      "-c DateStyle=ISO,YMD -c bytea_output=hex -c IntervalStyle=postgres -c extra_float_digits=3";
  add("options", options);
  keys.push_back(nullptr);
  values.push_back(nullptr);

  auto c = std::make_unique<Connection>();
  c->pg = PQconnectdbParams(keys.data(), values.data(), 0);
  // The password goes to libpq only; no copy of it outlives the connect.
  std::fill(password_text.begin(), password_text.end(), '\0');
  for (std::string& t : texts) std::fill(t.begin(), t.end(), '\0');
  if (!c->pg) return fail(sqlca, "HY001", "out of memory");
  if (PQstatus(c->pg) != CONNECTION_OK) return fail(sqlca, connect_failure_state(c->pg), trim(PQerrorMessage(c->pg)));
  PQsetNoticeReceiver(c->pg, collect_notice, c.get());
  c->db.cancel = PQgetCancel(c->pg);
  c->name = name;
  c->tm.level = level_from_server(*c);
  g_current = c.get();
  g_connections.emplace(name, std::move(c));
  return 0;
}

int tpe_sql_setconnection(const char* connection_name, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  sqlca_reset(sqlca);
  const std::string_view name = connection_name ? connection_name : "";
  // The back end names its connection before every call: mostly the
  // current one already.
  if (g_current && g_current->name == name) return 0;
  auto it = g_connections.find(name);
  if (it == g_connections.end()) return fail(sqlca, "08003", "connection does not exist");
  g_current = it->second.get();
  return 0;
}

int tpe_sql_disconnect(int /*flags*/, const char* connection_name, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  sqlca_reset(sqlca);
  auto it = g_connections.find(std::string_view(connection_name ? connection_name : ""));
  if (it == g_connections.end()) return fail(sqlca, "08003", "connection does not exist");
  Connection& c = *it->second;
  settle(c);
  if (c.tm.active) Result(PQexec(c.pg, "ROLLBACK"));
  if (g_current == &c) g_current = nullptr;
  g_connections.erase(it);
  return 0;
}

int tpe_backslash_escapes(tpe_dbhdl db) {
  Guard guard(g_lock);
  for (auto& [name, c] : g_connections)
    if (db == &c->db) return backslash_escapes(*c) ? 1 : 0;
  return 0;
}

int tpe_connection_dead(tpe_dbhdl db) {
  Guard guard(g_lock);
  for (auto& [name, c] : g_connections)
    if (db == &c->db) {
      // Reads what the server has sent meanwhile without waiting: the
      // notice of a terminated session, or the end of the connection.
      // The second read meets the end of a connection whose last message
      // the first one took.
      for (int read = 0; read < 2 && PQstatus(c->pg) == CONNECTION_OK; ++read) PQconsumeInput(c->pg);
      return PQstatus(c->pg) == CONNECTION_OK ? 0 : 1;
    }
  return 1;
}

tpe_dbhdl tpe_get_curdbhdl() {
  Guard guard(g_lock);
  return g_current ? &g_current->db : nullptr;
}

int tpe_sqlcancel(tpe_dbhdl db) {
  char reason[256];
  return db && db->cancel && PQcancel(db->cancel, reason, sizeof reason) ? 0 : -1;
}

tpe_tmhdl tpe_get_curtmhdl() {
  Guard guard(g_lock);
  return g_current ? &g_current->tm : nullptr;
}

int tpe_set_cursor(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor** cursor, const unsigned char id[16],
                   int dynamic, const char* text, tpe_sqlca* sqlca) {
  Call call;
  if (!call.begin(tm, db, nullptr, sqlca, false)) return finish(sqlca);
  if (!cursor || !id || !text || (dynamic != 1 && dynamic != 2))
    return fail(sqlca, "HY009", "invalid cursor arguments");
  Connection& c = *call.c;
  tpe_cursor* found = nullptr;
  for (auto& cur : c.cursors)
    if (std::memcmp(cur->id, id, 16) == 0) found = cur.get();
  const bool fresh = !found;  // named and scanned below
  if (fresh) {
    auto cur = std::make_unique<tpe_cursor>();
    std::memcpy(cur->id, id, 16);
    found = cur.get();
    c.cursors.push_back(std::move(cur));
  }
  const bool once = dynamic == 2;
  const bool escapes = backslash_escapes(c);
  const bool same = !fresh && found->text == text && found->once == once && found->scanned_escapes == escapes;
  // A statement run once holds nothing on the server: set again with the
  // same text it keeps its scan and is prepared again, its description
  // coming from the connection's kept descriptions when they still hold it.
  if (!same || once) {
    close_portal(c, *found, sqlca);
    drop_statement(c, *found, sqlca);
    found->once = once;
    found->statement = once ? "" : "esql92_" + hex_id(id);
    found->results.clear();
    found->description.reset();
    if (!same) {
      found->text = text;
      found->scanned = scan_sql(text, escapes);
      found->scanned_escapes = escapes;
    }
    found->columns.clear();
    found->params.clear();
    found->declared.clear();  // a new statement's parameters are declared anew
  }
  *cursor = found;
  return finish(sqlca);
}

int tpe_set_cursorname(tpe_cursor* cursor, const char* name, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  sqlca_reset(sqlca);
  Connection* conn = connection_of_cursor(cursor, sqlca);
  if (!conn) return finish(sqlca);
  if (!name || !*name) return fail(sqlca, "34000", "invalid cursor name");
  Connection& c = *conn;
  // A statement prepared again names its cursor again, with the same name.
  if (!cursor->portal.empty() && cursor->portal_of == name) return 0;
  std::string portal = quoted_name(name);
  cursor->portal_of = name;
  if (portal == cursor->portal) return 0;
  settle(c);
  close_portal(c, *cursor, sqlca);
  cursor->portal = portal;
  // A name belongs to one statement; a cursor still holding it is the
  // earlier preparation of that statement (or of a released one) and can
  // never be reached again.
  for (auto it = c.cursors.begin(); it != c.cursors.end();) {
    tpe_cursor& other = **it;
    if (&other != cursor && other.portal == portal) {
      close_portal(c, other, sqlca);
      drop_statement(c, other, sqlca);
      it = c.cursors.erase(it);
    } else {
      ++it;
    }
  }
  return finish(sqlca);
}

int tpe_release_cursor(tpe_cursor* cursor, tpe_sqlca* sqlca) {
  if (g_gone) return 0;
  Guard guard(g_lock);
  sqlca_reset(sqlca);
  for (auto& [name, c] : g_connections) {
    auto it = std::find_if(c->cursors.begin(), c->cursors.end(), [&](const auto& cur) { return cur.get() == cursor; });
    if (it == c->cursors.end()) continue;
    settle(*c);
    if (PQstatus(c->pg) == CONNECTION_OK) {
      close_portal(*c, *cursor, sqlca);
      drop_statement(*c, *cursor, sqlca);
    }
    c->cursors.erase(it);
    break;
  }
  return finish(sqlca);
}

namespace esql92 {
namespace {

// COPY FROM STDIN and TO STDOUT would leave the session waiting for data
// the client never sends or reads: refused before anything reaches the
// server, with the statement's beginning in the message.
int refuse_client_copy(const tpe_cursor& cur, tpe_sqlca* sqlca) {
  constexpr size_t kShown = 120;
  size_t cut = std::min(cur.text.size(), kShown);
  while (cut < cur.text.size() && cut > 0 && (static_cast<unsigned char>(cur.text[cut]) & 0xC0) == 0x80) --cut;
  std::string shown = cur.text.substr(0, cut);
  if (cut < cur.text.size()) shown += "...";
  return fail(sqlca, "HYC00",
              "COPY FROM STDIN and COPY TO STDOUT are not supported (no data path for COPY): " + shown);
}

}  // namespace
}  // namespace esql92

int tpe_sqlprepare(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, tpe_sqlca* sqlca) {
  Call call;
  if (!call.begin(tm, db, cursor, sqlca, true)) return finish(sqlca);
  Connection& c = *call.c;
  tpe_cursor& cur = *cursor;
  if (cur.prepared) return 0;  // unchanged since its last preparation
  close_portal(c, cur, sqlca);
  cur.columns.clear();
  cur.params.clear();
  if (cur.scanned.client_copy) return refuse_client_copy(cur, sqlca);
  if (cur.scanned.several) {
    if (cur.scanned.markers > 0) return fail(sqlca, "07002", "parameter markers in a text of several statements");
    // The text runs as one simple query; its first statement, prepared and
    // described on its own, says whether the first result has rows.
    if (prepare_statement(c, cur, cur.scanned.sql.substr(0, cur.scanned.first_end), sqlca, {})) {
      if (!describe_statement(c, cur, sqlca)) cur.columns.clear();
      if (!cur.once)
        atomically(c, sqlca, false, [&] { return run(c, sqlca, "DEALLOCATE \"" + cur.statement + "\"") != nullptr; });
    }
    cur.params.clear();
    cur.param_types.clear();
    sqlca_reset(sqlca);  // a first statement that cannot be described alone fails, if at all, when run
    cur.prepared = true;
    return 0;
  }
  if (!prepare_call_or_statement(c, cur, sqlca, wanted_types(cur))) return finish(sqlca);
  cur.prepared = true;
  cur.text_only = false;
  cur.retyped.clear();
  if (!describe_statement(c, cur, sqlca)) {
    drop_statement(c, cur, sqlca);
    return finish(sqlca);
  }
  return finish(sqlca);
}

int tpe_sqldescribe(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, DVZ_SQLDA* sqlda,
                    tpe_sqlca* sqlca, uint32_t entries, int /*kind*/) {
  Call call;
  if (!call.begin_prepared(tm, db, cursor, sqlca)) return finish(sqlca);
  tpe_cursor& cur = *cursor;
  if (!cur.retyped.empty()) {
    cur.columns = std::move(cur.retyped);
    cur.retyped.clear();
    cur.text_only = false;
  }
  // A procedure call's result row holds its OUT values, which go to the
  // parameter entries; it is not a result set.
  size_t n = cur.is_query() ? cur.columns.size() : 0;
  return describe_into(sqlda, entries, n, sqlca, [&](uint32_t i) {
    const Column& col = cur.columns[i];
    set_entry(sqlda, i, col.shape, col.nullable, col.updatable, col.name);
  });
}

int tpe_sqldescribe_input(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, DVZ_SQLDA* sqlda,
                          tpe_sqlca* sqlca, uint32_t entries, int /*kind*/) {
  Call call;
  if (!call.begin_prepared(tm, db, cursor, sqlca)) return finish(sqlca);
  tpe_cursor& cur = *cursor;
  return describe_into(sqlda, entries, cur.params.size(), sqlca, [&](uint32_t i) {
    set_entry(sqlda, i, cur.params[i], 1, 0, "");
  });
}

int tpe_sqldeclare(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, DVZ_SQLDA* /*input*/,
                   tpe_sqlca* sqlca) {
  Call call;
  if (!call.begin_prepared(tm, db, cursor, sqlca)) return finish(sqlca);
  close_portal(*call.c, *cursor, sqlca);
  return finish(sqlca);
}

int tpe_sqlopen(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, DVZ_SQLDA* input, tpe_sqlca* sqlca) {
  Call call;
  if (!call.begin_prepared(tm, db, cursor, sqlca)) return finish(sqlca);
  Connection& c = *call.c;
  tpe_cursor& cur = *cursor;
  if (!cur.is_query()) return 0;  // nothing to open: no result set
  if (!close_portal(c, cur, sqlca)) return finish(sqlca);
  c.notices.clear();
  if (may_change_meanings(cur)) c.descriptions.clear();
  if (!retype_statement(c, cur, sqlca)) return finish(sqlca);
  if (cur.portal.empty()) return fail(sqlca, "34000", "cursor has no name");
  ParamValues p;
  if (!gather_params(cur, input, 0, &p, sqlca)) return finish(sqlca);
  int n = static_cast<int>(cur.params.size());
  bool began = !c.tm.active;
  // In autocommit outside a transaction a query runs as the server runs a
  // statement on its own, in one round trip (its rows stream in, or are
  // read whole when they cannot be a server cursor): it needs no
  // transaction to live in, and it has run when the open returns. Inside a
  // transaction a query is a server cursor.
  bool plain = c.tm.autocommit && !c.tm.active;
  bool ok = atomically(c, sqlca, !plain, [&] {
    Result r;
    if (cur.scanned.several) {
      if (!run_several(c, cur, sqlca)) return false;
      r = next_result(cur);
    } else if (cur.declarable() && plain) {
      return start_stream(c, cur, p, sqlca);
    } else if (cur.declarable()) {
      std::string sql = "DECLARE " + cur.portal + " NO SCROLL CURSOR FOR " + cur.scanned.sql;
      r.reset(PQexecParams(c.pg, sql.c_str(), n, cur.param_types.data(), p.values.data(), p.lengths.data(),
                           p.formats.data(), 0));
      if (r && succeeded(r.get())) return fetch_first_row(c, cur, sqlca);
    } else {
      r.reset(exec_statement(c, cur, p.values.data(), p.lengths.data(), p.formats.data()));
    }
    if (!r || !succeeded(r.get())) {
      fail_result(sqlca, c.pg, r.get());
      return false;
    }
    if (!cur.scanned.several && !matches_description(cur, r.get())) {
      c.descriptions.clear();
      sqlca_fail(sqlca, "HY000", "the statement's result columns changed since it was described; execute it again");
      return false;
    }
    sqlca->rows_processed = result_rows(r.get());
    cur.buffered = std::move(r);
    return true;
  });
  cur.open = ok;
  cur.began_transaction = ok && began && !plain;
  follow_server(c);
  deliver_notices(c, &cur, sqlca);
  return finish(sqlca);
}

namespace esql92 {
namespace {

// What a row of a fetched block takes in memory, from its first rows: the
// values, their terminators and libpq's record of each.
int64_t sampled_row_bytes(const PGresult* rows) {
  constexpr int kSampledRows = 32;
  constexpr int64_t kPerValue = 1 + 16;
  const int n = std::min(PQntuples(rows), kSampledRows), fields = PQnfields(rows);
  if (n == 0) return 0;
  int64_t bytes = 0;
  for (int r = 0; r < n; ++r)
    for (int f = 0; f < fields; ++f) bytes += PQgetlength(rows, r, f) + kPerValue;
  return bytes / n;
}

}  // namespace
}  // namespace esql92

namespace esql92 {
namespace {

// The next rows of an open cursor into the descriptor area (see
// tpe_sqlfetch).
int fetch_cursor_rows(Connection& c, tpe_cursor& cur, DVZ_SQLDA* output, tpe_sqlca* sqlca) {
  auto report_lost = [&] {
    close_portal(c, cur, sqlca);
    sqlca_reset(sqlca);
    return fail(sqlca, "HY000", "the rows fetched ahead were lost; the cursor is closed");
  };
  // A block asked for ahead that failed has failed the transaction, which
  // held nothing but this cursor: the call's prologue (or the wait for the
  // block) has undone it, and the cursor reports the failure and closes.
  auto report_failed = [&](const PGresult* failed) {
    fail_result(sqlca, c.pg, failed);
    cur.ahead.clear();
    cur.open = false;
    return finish(sqlca);
  };
  auto failed_block = [&]() -> const PGresult* {
    for (const tpe_cursor::Ahead& block : cur.ahead)
      if (block.rows && PQresultStatus(block.rows.get()) != PGRES_TUPLES_OK) return block.rows.get();
    return nullptr;
  };
  if (cur.ahead_lost) return report_lost();
  if (!cur.open && failed_block()) return report_failed(failed_block());
  if (!cur.open) return fail(sqlca, "24000", "cursor is not open");
  if (!output) return fail(sqlca, "HY009", "no descriptor area");
  int wanted = static_cast<int>(std::max<uint32_t>(output->rows, 1));
  cur.long_bytes.clear();
  cur.blocks.clear();
  if (cur.stream) return fetch_streamed(c, cur, output, wanted, sqlca);
  // The rows handed out: at most three runs (the rest of the block being
  // read, the block asked for after it, then a block fetched now).
  struct Run {
    const PGresult* rows;
    int first, count;
    bool binary;
  };
  Run runs[3];
  int run_count = 0, count = 0;
  uint32_t described = static_cast<uint32_t>(output->count > 0 ? output->count : output->capacity);
  const bool binary = !cur.buffered && binary_fetchable(cur, output, std::min<uint32_t>(described, output->capacity));
  if (cur.buffered) {
    const PGresult* rows = cur.buffered.get();
    int n = std::min(wanted, PQntuples(rows) - cur.buffered_next);
    runs[run_count++] = {rows, cur.buffered_next, n, false};
    cur.buffered_next += n;
    count = n;
    cur.server_done = true;
  }
  while (count < wanted && !cur.ahead.empty()) {
    if (!cur.ahead.front().rows) {  // this cursor's FETCH is still in flight: wait for it
      settle(c);
      recover_failed_transaction(c);
      if (cur.ahead_lost) return report_lost();
      continue;
    }
    tpe_cursor::Ahead& block = cur.ahead.front();
    if (PQresultStatus(block.rows.get()) != PGRES_TUPLES_OK) return report_failed(block.rows.get());
    // Binary values are stored only into elements that take them.
    if (block.binary && !binary) return fail(sqlca, "HY000", "descriptor area changed between fetches");
    const int held = PQntuples(block.rows.get());
    const int n = std::min(wanted - count, held - cur.ahead_next);
    runs[run_count++] = {block.rows.get(), cur.ahead_next, n, block.binary};
    cur.ahead_next += n;
    count += n;
    if (cur.ahead_next >= held) {
      cur.blocks.push_back(std::move(block.rows));
      cur.ahead.pop_front();
      cur.ahead_next = 0;
    }
  }
  // A cursor that is all its transaction did is fetched without a
  // savepoint: a failed fetch leaves the cursor unusable in any case.
  const bool alone = cur.began_transaction && c.tm.statements == 1;
  if (count < wanted && !cur.server_done) {
    const std::string fetch_sql = "FETCH FORWARD " + std::to_string(wanted - count) + " FROM " + cur.portal;
    Result fetched;
    bool ok = atomically(
        c, sqlca, false,
        [&] {
          fetched.reset(binary ? PQexecParams(c.pg, fetch_sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1)
                               : PQexec(c.pg, fetch_sql.c_str()));
          if (fetched && PQresultStatus(fetched.get()) == PGRES_TUPLES_OK) return true;
          fail_result(sqlca, c.pg, fetched.get());
          return false;
        },
        alone);
    if (ok && alone) c.tm.statements = 1;  // a fetch is no further work
    if (!ok) return finish(sqlca);
    int n = PQntuples(fetched.get());
    runs[run_count++] = {fetched.get(), 0, n, binary};
    cur.server_done = n < wanted - count;
    count += n;
    cur.blocks.push_back(std::move(fetched));
  }
  int delivered = 0;
  for (int i = 0; i < run_count; ++i) {
    const Run& run = runs[i];
    uint32_t entries = static_cast<uint32_t>(std::min<int>(std::max(output->count, 0), PQnfields(run.rows)));
    if (output->count <= 0) entries = std::min<uint32_t>(output->capacity, static_cast<uint32_t>(PQnfields(run.rows)));
    const std::vector<Column>* binary_columns = run.binary ? &cur.columns : nullptr;
    Direct direct[kDirectEntries];
    const uint32_t planned = std::min(entries, kDirectEntries);
    for (uint32_t e = 0; e < planned; ++e) direct[e] = direct_form(output, e, binary_columns);
    for (int r = 0; r < run.count; ++r, ++delivered)
      for (uint32_t e = 0; e < entries; ++e) {
        const int row = run.first + r;
        if (e < planned && store_direct(direct[e], run.rows, row, static_cast<int>(e), output, e,
                                        static_cast<uint32_t>(delivered)))
          continue;
        if (!store_entry(run.rows, row, static_cast<int>(e), output, e, static_cast<uint32_t>(delivered), sqlca,
                         &cur.long_bytes, binary_columns)) {
          sqlca->rows_fetched = delivered;
          return finish(sqlca);
        }
      }
  }
  sqlca->rows_fetched = count;
  if (count < wanted) {
    sqlca->sqlcode = TPE_NO_MORE_ROWS;
    return finish(sqlca);
  }
  // The server produces the next block while the caller reads the held
  // one: one FETCH in flight, asked for as soon as the block before it is
  // taken into use. Only for a cursor that is all its transaction did (a
  // failure then ends nothing else) and a caller taking blocks of rows: one
  // fetching a row at a time keeps the server cursor on its row for WHERE
  // CURRENT OF.
  if (!cur.buffered && !cur.server_done && !c.ahead && cur.ahead.size() <= 1 && alone && wanted > 1) {
    const PGresult* last = cur.ahead.empty() ? runs[run_count - 1].rows : cur.ahead.front().rows.get();
    const int rows = next_ahead_rows(wanted, cur.ahead_rows, sampled_row_bytes(last));
    if (PQsendQueryParams(c.pg, ("FETCH FORWARD " + std::to_string(rows) + " FROM " + cur.portal).c_str(), 0,
                          nullptr, nullptr, nullptr, nullptr, binary ? 1 : 0) == 1) {
      c.ahead = &cur;
      cur.ahead.push_back({nullptr, rows, binary});
      cur.ahead_rows = rows;
    }
  }
  return finish(sqlca);
}

}  // namespace
}  // namespace esql92

int tpe_sqlfetch(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, DVZ_SQLDA* output, tpe_sqlca* sqlca) {
  Call call;
  if (!call.begin(tm, db, cursor, sqlca, true, cursor)) return finish(sqlca);
  Connection& c = *call.c;
  c.notices.clear();
  fetch_cursor_rows(c, *cursor, output, sqlca);
  // The notices met while the rows were produced are the fetch's warnings.
  deliver_notices(c, cursor, sqlca);
  return finish(sqlca);
}

int tpe_sqlclose(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, tpe_sqlca* sqlca) {
  Call call;
  if (!call.begin(tm, db, cursor, sqlca, true)) return finish(sqlca);
  close_portal(*call.c, *cursor, sqlca);
  cursor->results.clear();
  return finish(sqlca);
}

int tpe_sqlmore_results(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, tpe_sqlca* sqlca) {
  Call call;
  if (!call.begin_prepared(tm, db, cursor, sqlca)) return finish(sqlca);
  Connection& c = *call.c;
  tpe_cursor& cur = *cursor;
  Result r = next_result(cur);
  if (!r) return TPE_NO_MORE_ROWS;
  close_portal(c, cur, sqlca);
  sqlca->rows_processed = result_rows(r.get());
  if (!describe_result(c, cur, r.get(), sqlca)) return finish(sqlca);
  if (PQresultStatus(r.get()) == PGRES_TUPLES_OK) {
    cur.buffered = std::move(r);
    cur.open = true;
  }
  return finish(sqlca);
}

int tpe_sqlexecute(tpe_tmhdl tm, tpe_dbhdl db, tpe_cursor* cursor, DVZ_SQLDA* input, tpe_sqlca* sqlca) {
  Call call;
  if (!call.begin_prepared(tm, db, cursor, sqlca)) return finish(sqlca);
  Connection& c = *call.c;
  tpe_cursor& cur = *cursor;
  c.notices.clear();
  if (may_change_meanings(cur)) c.descriptions.clear();
  int32_t total = 0;
  uint32_t failed_set = 0;
  bool ok;
  uint32_t sets = input && !cur.params.empty() ? std::max<uint32_t>(input->rows, 1) : 1;
  // In autocommit a single statement outside a transaction runs on its
  // own; a parameter array stays one unit under the layer's transaction.
  bool plain = transaction_control(cur.scanned.keyword) || (c.tm.autocommit && !c.tm.active && sets == 1);
  if (plain) {
    ok = retype_statement(c, cur, sqlca) && execute_plain(c, cur, input, &total, sqlca);
  } else if (cur.scanned.several) {
    ok = atomically(c, sqlca, true, [&] {
      if (!run_several(c, cur, sqlca)) return false;
      Result first = next_result(cur);
      total = first ? affected_rows(first.get()) : 0;
      return true;
    });
  } else {
    ok = retype_statement(c, cur, sqlca) && execute_sets(c, cur, input, sets, &total, &failed_set, sqlca);
  }
  follow_server(c);
  // After a failure: the sets done before the one that failed.
  sqlca->rows_processed = ok ? total : static_cast<int32_t>(failed_set);
  deliver_notices(c, nullptr, sqlca);
  return finish(sqlca);
}

int tpe_declare_params(tpe_cursor* cursor, const int32_t* types, uint32_t count, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  sqlca_reset(sqlca);
  if (!connection_of_cursor(cursor, sqlca)) return finish(sqlca);
  if (count > 0 && !types) return fail(sqlca, "HY009", "no parameter types");
  cursor->declared.assign(count, 0);
  for (uint32_t i = 0; i < count; ++i) cursor->declared[i] = declared_type(types[i]);
  return 0;
}

int tpe_tm_end_trans(tpe_tmhdl tm, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  Connection* c = ready_connection_of_tm(tm, sqlca);
  if (!c) return finish(sqlca);
  bool rollback = tm->abort_marked;
  tm->abort_marked = false;
  // A branch ends only as its coordinator decides (tpe_xa_prepare, tpe_xa_end).
  if (tm->branch) return fail(sqlca, "25000", "a distributed transaction branch is open");
  // In autocommit a transaction the application began with BEGIN stays
  // until its own COMMIT or ROLLBACK.
  if (!tm->active || (tm->autocommit && !tm->ours)) return 0;
  return end_transaction(*c, !rollback, sqlca);
}

int tpe_tm_mark_abort(tpe_tmhdl tm, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  sqlca_reset(sqlca);
  Connection* c = connection_of_tm(tm, sqlca);
  if (!c) return finish(sqlca);
  tm->abort_marked = true;
  return 0;
}

int tpe_tm_set_autocommit(tpe_tmhdl tm, int on, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  sqlca_reset(sqlca);
  if (!connection_of_tm(tm, sqlca)) return finish(sqlca);
  tm->autocommit = on != 0;
  return 0;
}

int tpe_tm_set_level(int level, tpe_sqlca* sqlca) {
  Guard guard(g_lock);
  sqlca_reset(sqlca);
  if (!g_current) return fail(sqlca, "08003", "no current connection");
  if (level < 0 || level > 3) return fail(sqlca, "HY024", "invalid isolation level");
  // Takes effect with the next transaction.
  g_current->tm.level = level;
  return 0;
}

int tpe_tm_get_level() {
  Guard guard(g_lock);
  return g_current ? g_current->tm.level : -1;
}

// ---- Distributed transaction branches ----------------------------------------
//
// A branch is the connection's transaction run under the server's prepared
// transactions. These calls issue their commands as they are: never under
// the layer's implicit BEGIN nor a statement savepoint.

namespace esql92 {
namespace {

// Global identifiers are put into SQL as literals: only a safe alphabet
// passes, and the server keeps at most 199 bytes.
bool usable_gid(const char* gid) {
  if (!gid || !*gid) return false;
  size_t n = std::strlen(gid);
  if (n > 199) return false;
  return std::all_of(gid, gid + n, [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '.';
  });
}

// Runs a command that ends the connection's transaction (or needs none
// open); the layer's view of the transaction follows the server's.
int run_ending(Connection& c, tpe_sqlca* sqlca, const std::string& sql) {
  Result r(PQexec(c.pg, sql.c_str()));
  if (!r || !succeeded(r.get())) fail_result(sqlca, c.pg, r.get());
  c.tm.branch = false;
  if (PQtransactionStatus(c.pg) == PQTRANS_IDLE) transaction_ended(c);
  else follow_server(c);
  return finish(sqlca);
}

}  // namespace
}  // namespace esql92

int tpe_xa_max_prepared(tpe_tmhdl tm, int32_t* count, tpe_sqlca* sqlca) {
  using namespace esql92;
  Guard guard(g_lock);
  Connection* c = ready_connection_of_tm(tm, sqlca);
  if (!c) return finish(sqlca);
  Result r = run(*c, sqlca, "SHOW max_prepared_transactions");
  if (!r) return finish(sqlca);
  *count = PQntuples(r.get()) == 1 ? std::atoi(PQgetvalue(r.get(), 0, 0)) : 0;
  return 0;
}

int tpe_xa_begin(tpe_tmhdl tm, tpe_sqlca* sqlca) {
  using namespace esql92;
  Guard guard(g_lock);
  Connection* c = ready_connection_of_tm(tm, sqlca);
  if (!c) return finish(sqlca);
  if (c->tm.active) return fail(sqlca, "25000", "a transaction is already open");
  if (!begin_transaction(*c, sqlca)) return finish(sqlca);
  c->tm.branch = true;
  return 0;
}

int tpe_xa_prepare(tpe_tmhdl tm, const char* gid, tpe_sqlca* sqlca) {
  using namespace esql92;
  Guard guard(g_lock);
  Connection* c = ready_connection_of_tm(tm, sqlca);
  if (!c) return finish(sqlca);
  if (!usable_gid(gid)) return fail(sqlca, "HY024", "invalid transaction identifier");
  if (!c->tm.branch) return fail(sqlca, "25000", "no distributed transaction branch is open");
  return run_ending(*c, sqlca, std::string("PREPARE TRANSACTION '") + gid + "'");
}

int tpe_xa_end(tpe_tmhdl tm, int commit, tpe_sqlca* sqlca) {
  using namespace esql92;
  Guard guard(g_lock);
  Connection* c = ready_connection_of_tm(tm, sqlca);
  if (!c) return finish(sqlca);
  if (!c->tm.branch) return fail(sqlca, "25000", "no distributed transaction branch is open");
  return end_transaction(*c, commit != 0, sqlca);
}

int tpe_xa_resolve(tpe_tmhdl tm, const char* gid, int commit, tpe_sqlca* sqlca) {
  using namespace esql92;
  Guard guard(g_lock);
  Connection* c = ready_connection_of_tm(tm, sqlca);
  if (!c) return finish(sqlca);
  if (!usable_gid(gid)) return fail(sqlca, "HY024", "invalid transaction identifier");
  if (c->tm.active) return fail(sqlca, "25000", "a transaction is open on the connection");
  return run_ending(*c, sqlca, std::string(commit ? "COMMIT PREPARED '" : "ROLLBACK PREPARED '") + gid + "'");
}

int tpe_xa_recover(tpe_tmhdl tm, const char* prefix, void (*each)(const char* gid, void* context),
                   void* context, tpe_sqlca* sqlca) {
  using namespace esql92;
  Guard guard(g_lock);
  Connection* c = ready_connection_of_tm(tm, sqlca);
  if (!c) return finish(sqlca);
  const char* values[] = {prefix ? prefix : ""};
  // Read outside any transaction of the layer: the view is the server's now.
  Result r(PQexecParams(c->pg,
                        "SELECT gid FROM pg_catalog.pg_prepared_xacts WHERE database = current_database()"
                        " AND starts_with(gid, $1) ORDER BY prepared",
                        1, nullptr, values, nullptr, nullptr, 0));
  if (!r || !succeeded(r.get())) {
    fail_result(sqlca, c->pg, r.get());
    follow_server(*c);
    return finish(sqlca);
  }
  for (int i = 0; i < PQntuples(r.get()); ++i) each(PQgetvalue(r.get(), i, 0), context);
  return 0;
}
