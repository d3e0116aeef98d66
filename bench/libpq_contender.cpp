/*
 * Carries out the benchmark's scenarios with plain libpq calls and measures them.
 * run_libpq_scenario opens one connection and chooses the work: reading a table row by row,
 * repeating a small statement, or inserting singly or in pipelined arrays. Connecting and building
 * the insert data come before the timed part, while BEGIN, preparing the insert and COMMIT fall
 * inside it. Each worker returns its row count and a checksum, which is 0 for inserts because they
 * read nothing back.
 */
#include "bench/libpq_contender.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "bench/pg_connection.h"
#include "bench/workload.h"

namespace bench {

namespace {

// from_chars needs no terminator, only the length. Text that is not a number leaves the value at
// zero, and so does an SQL null, which libpq presents as an empty string.
template <typename T>
T parse(const char* text, int length) {
  T value{};
  std::from_chars(text, text + length, value);
  return value;
}

// Reads the fetch table in single-row mode, converting each value to the
// application's type as a driver would.
Work fetch_single_rows(const PgConnection& pg, const Shape& shape) {
  const std::string sql = Shape::select_from(shape.fetch_table());
  if (!PQsendQuery(pg.get(), sql.c_str())) pg.fail("PQsendQuery");
  // libpq accepts this only between sending the query and the first PQgetResult; without it the
  // whole result would be collected in memory first.
  if (!PQsetSingleRowMode(pg.get())) pg.fail("PQsetSingleRowMode");
  RowTally tally;
  char text[64];
  // Results must be read until the null, or the connection stays busy and refuses the next
  // command.
  while (PGresult* raw = PQgetResult(pg.get())) {
    PgResult result(raw, &PQclear);
    if (PQresultStatus(raw) == PGRES_TUPLES_OK) continue;  // the end of the rows
    pg.expect(raw, {PGRES_SINGLE_TUPLE}, "single-row fetch");
    // At most 64 bytes are copied: a text of 100 bytes enters the tally with its first 64. No
    // terminator is added, so the length travels along in the string_view.
    size_t length = std::min<size_t>(static_cast<size_t>(PQgetlength(raw, 0, 3)), sizeof text);
    std::memcpy(text, PQgetvalue(raw, 0, 3), length);
    tally.add(parse<int32_t>(PQgetvalue(raw, 0, 0), PQgetlength(raw, 0, 0)),
              parse<int64_t>(PQgetvalue(raw, 0, 1), PQgetlength(raw, 0, 1)),
              parse<double>(PQgetvalue(raw, 0, 2), PQgetlength(raw, 0, 2)),
              std::string_view(text, length));
  }
  return {tally.rows(), tally.checksum()};
}

// The three parameters of insert row k as text.
struct TextParams {
  // An int4 takes at most 11 characters, as in -2147483648, and the shortest exact form of a
  // double at most 24, so both fit with a terminator.
  char i[16];
  char f[32];
  // These point into this object's own buffers and into the insert data, so a copy would still
  // refer to the original, and the data must outlive the object.
  const char* values[3];

  // to_chars adds no terminator but text parameters are C strings, so one byte of each buffer is
  // held back for it.
  TextParams(const InsertData& data, int64_t k) {
    *std::to_chars(i, i + sizeof i - 1, data.ints[k]).ptr = '\0';
    *std::to_chars(f, f + sizeof f - 1, data.floats[k]).ptr = '\0';
    values[0] = i;
    values[1] = f;
    values[2] = data.text(k);
  }
};

// Prepared statements belong to a session, so the name has to be unique within one connection
// only.
constexpr const char* kInsertStatement = "kv_bench_insert";

void prepare_insert(const PgConnection& pg, const Shape& shape) {
  const std::string sql = "INSERT INTO " + shape.insert_table() + " (i, f, v) VALUES ($1, $2, $3)";
  PgResult prepared(PQprepare(pg.get(), kInsertStatement, sql.c_str(), 3, nullptr), &PQclear);
  pg.expect(prepared.get(), {PGRES_COMMAND_OK}, "PQprepare");
}

Work insert_row_by_row(const PgConnection& pg, const Shape& shape, const InsertData& data) {
  // A single transaction surrounds all the rows, so the run pays for one commit and not for one
  // per row.
  pg.exec("BEGIN");
  prepare_insert(pg, shape);
  for (int64_t k = 0; k < data.rows(); ++k) {
    TextParams p(data, k);
    PgResult result(PQexecPrepared(pg.get(), kInsertStatement, 3, p.values, nullptr, nullptr, 0), &PQclear);
    pg.expect(result.get(), {PGRES_COMMAND_OK}, "PQexecPrepared");
  }
  pg.exec("COMMIT");
  return {data.rows(), 0};
}

// Reads the results of `count` pipelined statements and their sync.
void drain_pipeline(const PgConnection& pg, int64_t count) {
  // The reads must match what was sent: for two statements they are result, null, result, null,
  // sync. No null follows the sync.
  for (int64_t n = 0; n < count; ++n) {
    PgResult result(PQgetResult(pg.get()), &PQclear);
    pg.expect(result.get(), {PGRES_COMMAND_OK}, "pipelined insert");
    PgResult end(PQgetResult(pg.get()), &PQclear);  // the null that ends each statement's results
  }
  PgResult sync(PQgetResult(pg.get()), &PQclear);
  pg.expect(sync.get(), {PGRES_PIPELINE_SYNC}, "pipeline sync");
}

// Sends each array of parameter sets in one pipeline and syncs once per
// array, so an array costs one round trip.
Work insert_pipelined(const PgConnection& pg, const Shape& shape, const InsertData& data) {
  pg.exec("BEGIN");
  prepare_insert(pg, shape);
  // libpq refuses synchronous calls such as PQprepare in pipeline mode, so the statement is
  // prepared before entering it.
  if (!PQenterPipelineMode(pg.get())) pg.fail("PQenterPipelineMode");
  for (int64_t first = 0; first < data.rows(); first += shape.arraySize) {
    // The last array may be short: 2500 rows in arrays of 1000 give 1000, 1000 and 500, and the
    // drain below expects that same number.
    int64_t end = std::min(first + shape.arraySize, data.rows());
    for (int64_t k = first; k < end; ++k) {
      // The parameters may go out of scope after each send, because libpq has by then copied them
      // into its output buffer.
      TextParams p(data, k);
      if (!PQsendQueryPrepared(pg.get(), kInsertStatement, 3, p.values, nullptr, nullptr, 0))
        pg.fail("PQsendQueryPrepared");
    }
    if (!PQpipelineSync(pg.get())) pg.fail("PQpipelineSync");
    drain_pipeline(pg, end - first);
  }
  // Leaving succeeds only once all results have been consumed, which the drain after each array
  // ensures.
  if (!PQexitPipelineMode(pg.get())) pg.fail("PQexitPipelineMode");
  pg.exec("COMMIT");
  return {data.rows(), 0};
}

// Runs the scenario's statement once per key with PQexecParams (the key as
// a text parameter), reading its one value.
Work run_statements(const PgConnection& pg, const Shape& shape, Scenario scenario) {
  std::string sql = shape.latency_sql(scenario);
  // The shared statement text marks its parameter with a question mark, whereas the server's
  // protocol expects $1.
  if (const size_t marker = sql.find('?'); marker != std::string::npos) sql.replace(marker, 1, "$1");
  const bool byKey = selects_by_key(scenario);
  uint64_t sum = 0;
  char key[16];
  const char* values[1] = {key};
  for (int64_t n = 0; n < shape.latencyStatements; ++n) {
    *std::to_chars(key, key + sizeof key - 1, Shape::key_of(n)).ptr = '\0';
    // Statements that do not select by key have no placeholder, so they are sent with a parameter
    // count of 0.
    PgResult result(PQexecParams(pg.get(), sql.c_str(), byKey ? 1 : 0, nullptr, byKey ? values : nullptr, nullptr,
                                 nullptr, 0),
                    &PQclear);
    pg.expect(result.get(), {PGRES_TUPLES_OK}, "PQexecParams");
    if (PQntuples(result.get()) != 1) throw std::runtime_error("a latency statement returned no row");
    // The sum is unsigned, so an overflow wraps in a defined way; a value that does not begin with
    // a digit adds 0.
    sum += parse<uint64_t>(PQgetvalue(result.get(), 0, 0), PQgetlength(result.get(), 0, 0));
  }
  return {shape.latencyStatements, sum};
}

}  // namespace

// These labels describe the choices made in run_libpq_scenario and must be kept in step with them;
// the default is the label for fetches.
const char* libpq_method(Scenario scenario) {
  if (is_latency(scenario)) return "PQexecParams per statement";
  switch (scenario) {
    case Scenario::InsertRow: return "PQexecPrepared per row";
    case Scenario::InsertArray: return "pipeline mode, one sync per array";
    default: return "single-row mode";
  }
}

Measurement run_libpq_scenario(Scenario scenario, const Options& options) {
  PgConnection pg(options.server);
  const Shape& shape = options.shape;
  if (is_fetch(scenario)) return timed([&] { return fetch_single_rows(pg, shape); });
  if (is_latency(scenario)) return timed([&] { return run_statements(pg, shape, scenario); });
  InsertData data(shape.insertRows);
  if (scenario == Scenario::InsertRow) return timed([&] { return insert_row_by_row(pg, shape, data); });
  // Whatever is no fetch, latency or InsertRow scenario ends up here, so a new kind of scenario
  // needs its own branch above.
  return timed([&] { return insert_pipelined(pg, shape, data); });
}

}  // namespace bench
