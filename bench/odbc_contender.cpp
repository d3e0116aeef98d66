#include "bench/odbc_contender.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "bench/workload.h"

namespace bench {

namespace {

std::string diagnostic(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = {};
  SQLCHAR text[1024] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, text, sizeof text, &length)))
    return "(no diagnostic)";
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* call) {
  if (!SQL_SUCCEEDED(rc)) throw std::runtime_error(std::string(call) + ": " + diagnostic(type, handle));
}

SQLCHAR* sql_text(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }

// A connection-string value, braced (with '}' doubled) only when it holds a
// character that would end it or change the keyword list: not every driver
// reads braces in UID.
std::string connection_value(const std::string& value) {
  bool plain = value.find_first_of(";{}=") == std::string::npos && !value.empty() && value.front() != ' ' &&
               value.back() != ' ';
  if (plain) return value;
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

}  // namespace

std::string odbc_connection_string(const std::string& dsn, const ServerFacts& server) {
  return "DSN=" + dsn + ";UID=" + connection_value(server.user) + ";PWD=" + connection_value(server.password) + ";";
}

namespace {

// One environment, connection and statement; freed in reverse order.
class Session {
 public:
  Session(const std::string& dsn, const ServerFacts& server) {
    check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_HANDLE_ENV, env_, "SQLAllocHandle(ENV)");
    check(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
          SQL_HANDLE_ENV, env_, "SQLSetEnvAttr");
    check(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_HANDLE_ENV, env_, "SQLAllocHandle(DBC)");
    std::string in = odbc_connection_string(dsn, server);
    SQLSMALLINT outLength = 0;
    check(SQLDriverConnect(dbc_, nullptr, sql_text(in), SQL_NTS, nullptr, 0, &outLength, SQL_DRIVER_NOPROMPT),
          SQL_HANDLE_DBC, dbc_, "SQLDriverConnect");
    connected_ = true;
    check(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_HANDLE_DBC, dbc_, "SQLAllocHandle(STMT)");
  }
  ~Session() {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (connected_) SQLDisconnect(dbc_);
    if (dbc_) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SQLHSTMT stmt() const { return stmt_; }
  SQLHDBC dbc() const { return dbc_; }
  void on_stmt(SQLRETURN rc, const char* call) const { check(rc, SQL_HANDLE_STMT, stmt_, call); }
  void on_dbc(SQLRETURN rc, const char* call) const { check(rc, SQL_HANDLE_DBC, dbc_, call); }

 private:
  SQLHENV env_ = SQL_NULL_HANDLE;
  SQLHDBC dbc_ = SQL_NULL_HANDLE;
  SQLHSTMT stmt_ = SQL_NULL_HANDLE;
  bool connected_ = false;
};

// ---- fetch ---------------------------------------------------------------------------

constexpr SQLLEN kTextBuffer = 64;

// The text a driver delivered into a buffer of kTextBuffer bytes; every
// value of the table fits, so any other length is the driver's fault.
std::string_view delivered_text(const char* buffer, SQLLEN length) {
  if (length < 0 || length >= kTextBuffer)
    throw std::runtime_error("text column delivered with length " + std::to_string(length));
  return {buffer, static_cast<size_t>(length)};
}

// Column-wise buffers for `rows` rows of (int4, int8, float8, text).
struct FetchBuffers {
  explicit FetchBuffers(size_t rows)
      : i4(rows), i8(rows), f8(rows), text(rows * kTextBuffer), lengths(rows * 4) {}
  std::vector<SQLINTEGER> i4;
  std::vector<SQLBIGINT> i8;
  std::vector<SQLDOUBLE> f8;
  std::vector<char> text;
  std::vector<SQLLEN> lengths;  // four a row: column c of row r at [c * rows + r]

  SQLLEN* length_of(int column, size_t rows) { return lengths.data() + column * rows; }
  void tally_row(RowTally& tally, size_t r, size_t rows) const {
    tally.add(i4[r], i8[r], f8[r], delivered_text(text.data() + r * kTextBuffer, lengths[3 * rows + r]));
  }
};

void bind_columns(const Session& s, FetchBuffers& b, size_t rows) {
  s.on_stmt(SQLBindCol(s.stmt(), 1, SQL_C_SLONG, b.i4.data(), 0, b.length_of(0, rows)), "SQLBindCol(1)");
  s.on_stmt(SQLBindCol(s.stmt(), 2, SQL_C_SBIGINT, b.i8.data(), 0, b.length_of(1, rows)), "SQLBindCol(2)");
  s.on_stmt(SQLBindCol(s.stmt(), 3, SQL_C_DOUBLE, b.f8.data(), 0, b.length_of(2, rows)), "SQLBindCol(3)");
  s.on_stmt(SQLBindCol(s.stmt(), 4, SQL_C_CHAR, b.text.data(), kTextBuffer, b.length_of(3, rows)), "SQLBindCol(4)");
}

// Fetches until SQL_NO_DATA, handing each delivered rowset to `take`.
template <typename Take>
void fetch_all(const Session& s, Take&& take) {
  for (;;) {
    SQLRETURN rc = SQLFetch(s.stmt());
    if (rc == SQL_NO_DATA) break;
    s.on_stmt(rc, "SQLFetch");
    take();
  }
  s.on_stmt(SQLCloseCursor(s.stmt()), "SQLCloseCursor");
}

// Reads the current row's four columns with SQLGetData into the tally.
void get_row(const Session& s, RowTally& tally) {
  SQLINTEGER i4 = 0;
  SQLBIGINT i8 = 0;
  SQLDOUBLE f8 = 0;
  char text[kTextBuffer];
  SQLLEN length = 0;
  s.on_stmt(SQLGetData(s.stmt(), 1, SQL_C_SLONG, &i4, 0, &length), "SQLGetData(1)");
  s.on_stmt(SQLGetData(s.stmt(), 2, SQL_C_SBIGINT, &i8, 0, &length), "SQLGetData(2)");
  s.on_stmt(SQLGetData(s.stmt(), 3, SQL_C_DOUBLE, &f8, 0, &length), "SQLGetData(3)");
  s.on_stmt(SQLGetData(s.stmt(), 4, SQL_C_CHAR, text, kTextBuffer, &length), "SQLGetData(4)");
  tally.add(i4, i8, f8, delivered_text(text, length));
}

Work fetch_with_get_data(const Session& s, const Shape& shape) {
  RowTally tally;
  s.on_stmt(SQLExecDirect(s.stmt(), sql_text(Shape::select_from(shape.fetch_table())), SQL_NTS), "SQLExecDirect");
  fetch_all(s, [&] { get_row(s, tally); });
  return {tally.rows(), tally.checksum()};
}

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The CPU seconds of one SQLFetch loop over the call table (the execute is
// not counted), reading every column with SQLGetData when `tally` is given.
double timed_fetch_loop(const Session& s, const Shape& shape, RowTally* tally) {
  const std::string sql = Shape::select_from(shape.call_table());
  s.on_stmt(SQLExecDirect(s.stmt(), sql_text(sql), SQL_NTS), "SQLExecDirect");
  double start = process_cpu_seconds();
  fetch_all(s, [&] {
    if (tally) get_row(s, *tally);
  });
  return process_cpu_seconds() - start;
}

// The time SQLGetData itself takes: the loop with SQLGetData minus the loop
// with SQLFetch alone, so the driver's per-row work cancels out and what is
// left is the calls on rows already in the driver's hands. Both loops are
// timed on this process's CPU clock: the waits for the server's fetch
// blocks are the same in both but vary from run to run, and on the wall
// clock they would swamp a difference of a tenth of a second. Each set runs
// in the order alone, with, with, alone, so a drift during the set cancels;
// the median of the sets' differences leaves out a set the shared machine
// disturbed.
Measurement get_data_call_cost(const Session& s, const Shape& shape) {
  constexpr int kSets = 3;
  std::vector<double> differences;
  RowTally first;
  for (int set = 0; set < kSets; ++set) {
    RowTally with1, with2;
    double alone = timed_fetch_loop(s, shape, nullptr);
    double with = timed_fetch_loop(s, shape, &with1) + timed_fetch_loop(s, shape, &with2);
    alone += timed_fetch_loop(s, shape, nullptr);
    if (set == 0) first = with1;
    for (const RowTally* pass : {&with1, &with2})
      if (pass->checksum() != first.checksum() || pass->rows() != first.rows())
        throw std::runtime_error("the SQLGetData passes delivered different values");
    differences.push_back((with - alone) / 2);
  }
  std::sort(differences.begin(), differences.end());
  Measurement m;
  m.work = {first.rows() * Shape::kColumns, first.checksum()};
  m.seconds = differences[kSets / 2];
  if (m.seconds <= 0) throw std::runtime_error("SQLGetData loop measured no slower than SQLFetch alone; rerun");
  m.peakRssKb = peak_resident_kb();
  return m;
}

Work fetch_with_bound_columns(const Session& s, const Shape& shape, size_t rowsPerFetch) {
  FetchBuffers buffers(rowsPerFetch);
  SQLULEN fetched = 0;
  s.on_stmt(SQLSetStmtAttr(s.stmt(), SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rowsPerFetch), 0),
            "SQLSetStmtAttr(ROW_ARRAY_SIZE)");
  s.on_stmt(SQLSetStmtAttr(s.stmt(), SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), "SQLSetStmtAttr(ROWS_FETCHED_PTR)");
  bind_columns(s, buffers, rowsPerFetch);
  RowTally tally;
  s.on_stmt(SQLExecDirect(s.stmt(), sql_text(Shape::select_from(shape.fetch_table())), SQL_NTS), "SQLExecDirect");
  fetch_all(s, [&] {
    for (size_t r = 0; r < fetched; ++r) buffers.tally_row(tally, r, rowsPerFetch);
  });
  return {tally.rows(), tally.checksum()};
}

// ---- insert --------------------------------------------------------------------------

// Parameter buffers for `rows` parameter sets, bound column-wise.
struct InsertBuffers {
  explicit InsertBuffers(size_t rows)
      : ints(rows), floats(rows), texts(rows * InsertData::kTextWidth), textLengths(rows) {}
  std::vector<SQLINTEGER> ints;
  std::vector<SQLDOUBLE> floats;
  std::vector<char> texts;
  std::vector<SQLLEN> textLengths;

  // Copies the application's rows [first, first + count) into the buffers.
  void fill(const InsertData& data, int64_t first, size_t count) {
    std::copy_n(data.ints.begin() + first, count, ints.begin());
    std::copy_n(data.floats.begin() + first, count, floats.begin());
    std::copy_n(data.texts.begin() + first * InsertData::kTextWidth, count * InsertData::kTextWidth, texts.begin());
    std::copy_n(data.textLengths.begin() + first, count, textLengths.begin());
  }
};

void bind_parameters(const Session& s, InsertBuffers& b) {
  s.on_stmt(SQLBindParameter(s.stmt(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, b.ints.data(), 0,
                             nullptr),
            "SQLBindParameter(1)");
  s.on_stmt(SQLBindParameter(s.stmt(), 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, b.floats.data(), 0,
                             nullptr),
            "SQLBindParameter(2)");
  s.on_stmt(SQLBindParameter(s.stmt(), 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, b.texts.data(),
                             InsertData::kTextWidth, b.textLengths.data()),
            "SQLBindParameter(3)");
}

Work insert_rows(const Session& s, const Shape& shape, const InsertData& data, size_t setsPerExecute) {
  InsertBuffers buffers(setsPerExecute);
  SQLULEN processed = 0;
  s.on_dbc(SQLSetConnectAttr(s.dbc(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
           "SQLSetConnectAttr(AUTOCOMMIT)");
  if (setsPerExecute > 1) {
    s.on_stmt(SQLSetStmtAttr(s.stmt(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(setsPerExecute), 0),
              "SQLSetStmtAttr(PARAMSET_SIZE)");
    s.on_stmt(SQLSetStmtAttr(s.stmt(), SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0),
              "SQLSetStmtAttr(PARAMS_PROCESSED_PTR)");
  }
  bind_parameters(s, buffers);
  const std::string sql = "INSERT INTO " + shape.insert_table() + " (i, f, v) VALUES (?, ?, ?)";
  s.on_stmt(SQLPrepare(s.stmt(), sql_text(sql), SQL_NTS), "SQLPrepare");
  int64_t done = 0;
  while (done < data.rows()) {
    size_t count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(setsPerExecute), data.rows() - done));
    if (count != setsPerExecute)  // the last, shorter array
      s.on_stmt(SQLSetStmtAttr(s.stmt(), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(count), 0),
                "SQLSetStmtAttr(PARAMSET_SIZE)");
    buffers.fill(data, done, count);
    s.on_stmt(SQLExecute(s.stmt()), "SQLExecute");
    done += static_cast<int64_t>(count);
  }
  s.on_dbc(SQLEndTran(SQL_HANDLE_DBC, s.dbc(), SQL_COMMIT), "SQLEndTran(COMMIT)");
  return Work{done, 0};
}

// ---- latency -------------------------------------------------------------------------

// Runs the scenario's statement once per key in autocommit (SQLExecDirect,
// or prepared once), fetching its one value and closing the cursor.
Work run_statements(const Session& s, const Shape& shape, Scenario scenario) {
  const std::string sql = shape.latency_sql(scenario);
  const bool prepared = scenario == Scenario::LatencyKeyPrepared || scenario == Scenario::LatencyOnePrepared;
  SQLINTEGER key = 0, value = 0;
  SQLLEN length = 0;
  if (selects_by_key(scenario))
    s.on_stmt(SQLBindParameter(s.stmt(), 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &key, 0, nullptr),
              "SQLBindParameter(1)");
  if (prepared) s.on_stmt(SQLPrepare(s.stmt(), sql_text(sql), SQL_NTS), "SQLPrepare");
  uint64_t sum = 0;
  for (int64_t n = 0; n < shape.latencyStatements; ++n) {
    key = Shape::key_of(n);
    s.on_stmt(prepared ? SQLExecute(s.stmt()) : SQLExecDirect(s.stmt(), sql_text(sql), SQL_NTS), "execute");
    s.on_stmt(SQLFetch(s.stmt()), "SQLFetch");
    s.on_stmt(SQLGetData(s.stmt(), 1, SQL_C_SLONG, &value, 0, &length), "SQLGetData");
    s.on_stmt(SQLFreeStmt(s.stmt(), SQL_CLOSE), "SQLFreeStmt(CLOSE)");
    sum += static_cast<uint64_t>(value);
  }
  return {shape.latencyStatements, sum};
}

}  // namespace

Measurement run_odbc_scenario(const std::string& dsn, Scenario scenario, const Options& options) {
  Session session(dsn, options.server);
  const Shape& shape = options.shape;
  const size_t arraySize = static_cast<size_t>(shape.arraySize);
  switch (scenario) {
    case Scenario::FetchGetData:
      return timed([&] { return fetch_with_get_data(session, shape); });
    case Scenario::FetchBindRow:
      return timed([&] { return fetch_with_bound_columns(session, shape, 1); });
    case Scenario::FetchBindArray:
      return timed([&] { return fetch_with_bound_columns(session, shape, arraySize); });
    case Scenario::GetDataCallCost:
      return get_data_call_cost(session, shape);
    case Scenario::LatencyKeyDirect:
    case Scenario::LatencyKeyPrepared:
    case Scenario::LatencyOneDirect:
    case Scenario::LatencyOnePrepared:
      return timed([&] { return run_statements(session, shape, scenario); });
    case Scenario::PyodbcFetchAll:
    case Scenario::PyodbcFetchMany:
    case Scenario::PyodbcLatencyKey:
    case Scenario::PyodbcLatencyOne:
      break;  // run by the Python interpreter (pyodbc_contender.h)
    case Scenario::InsertRow:
    case Scenario::InsertArray: {
      InsertData data(shape.insertRows);  // the application's rows, made before the clock starts
      size_t sets = scenario == Scenario::InsertRow ? 1 : arraySize;
      return timed([&] { return insert_rows(session, shape, data, sets); });
    }
  }
  throw std::logic_error("unknown scenario");
}

}  // namespace bench
