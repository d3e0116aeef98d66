/*
 * Sets up the server tables that a benchmark run reads and writes, and reads back what a run left
 * behind. Preparation can be repeated: tables are created if absent, and those with fixed contents
 * are refilled when their row count differs from the wanted one. Each exported function opens its
 * own connection from the options, so just the tables carry state between calls. Prepare them
 * before emptying or summing the insert table, because those statements expect it to exist.
 */
#include "bench/bench_tables.h"

#include <cstdlib>

#include "bench/pg_connection.h"

namespace bench {

namespace {

// Creates a table of fetch rows and fills it unless it holds `rows` already.
void prepare_fetch_table(const PgConnection& pg, const std::string& table, int64_t rows) {
  pg.exec("CREATE TABLE IF NOT EXISTS " + table +
          " (i4 int4, i8 int8, f8 float8, t text) WITH (autovacuum_enabled = false)");
  // Only the number of rows is compared: with 1000 wanted, a table of 1000 rows is kept whatever
  // they contain, and one of 999 is refilled.
  if (std::stoll(pg.value("SELECT count(*) FROM " + table)) == rows) return;
  pg.exec("TRUNCATE " + table);
  pg.exec(fetch_table_fill_sql(table, rows));
  // Frozen and analysed: the first reader pays no hint-bit writes.
  pg.exec("VACUUM (FREEZE, ANALYZE) " + table);
}

}  // namespace

void prepare_tables(const Options& options) {
  PgConnection pg(options.server);
  const Shape& shape = options.shape;
  // Autovacuum stays off on every table, so no run shares the server with it.
  pg.exec("CREATE TABLE IF NOT EXISTS " + shape.insert_table() +
          " (i int4, f float8, v varchar(40)) WITH (autovacuum_enabled = false)");
  prepare_fetch_table(pg, shape.fetch_table(), shape.fetchRows);
  pg.exec("CREATE TABLE IF NOT EXISTS " + shape.key_table() + " (k int4 PRIMARY KEY, t text)");
  if (std::stoll(pg.value("SELECT count(*) FROM " + shape.key_table())) != Shape::kKeyRows)
    pg.exec("TRUNCATE " + shape.key_table() + "; INSERT INTO " + shape.key_table() +
            " SELECT k, 'key ' || k FROM generate_series(1, " + std::to_string(Shape::kKeyRows) + ") k; ANALYZE " +
            shape.key_table());
  prepare_fetch_table(pg, shape.call_table(), shape.callRows);
}

void empty_insert_table(const Options& options) {
  PgConnection(options.server).exec("TRUNCATE " + options.shape.insert_table());
}

InsertSums insert_table_sums(const Options& options) {
  PgConnection pg(options.server);
  // The sum over an empty table is null, so coalesce makes it 0 and every field holds a number to
  // convert.
  PgResult r = pg.exec("SELECT count(*), coalesce(sum(i), 0), coalesce(sum(f), 0), coalesce(sum(length(v)), 0) FROM " +
                       options.shape.insert_table());
  auto field = [&](int column) { return PQgetvalue(r.get(), 0, column); };
  // The values follow the order of the select list. The pointers from field lead into r, which
  // therefore has to live until they are converted.
  return {std::atoll(field(0)), std::atoll(field(1)), std::strtod(field(2), nullptr), std::atoll(field(3))};
}

std::vector<std::pair<std::string, std::string>> server_settings(const Options& options) {
  PgConnection pg(options.server);
  std::vector<std::pair<std::string, std::string>> settings;
  for (const char* name : {"server_version", "shared_buffers", "work_mem", "fsync", "synchronous_commit",
                           "full_page_writes", "wal_level", "max_wal_size", "jit", "ssl", "server_encoding"})
    settings.emplace_back(name, pg.value(std::string("SHOW ") + name));
  // The ssl setting above concerns the server as a whole, while PQsslInUse tells whether this very
  // connection is encrypted.
  settings.emplace_back("connection", "TCP " + options.server.host + ":" + options.server.port + ", " +
                                          (PQsslInUse(pg.get()) ? "TLS" : "no TLS"));
  return settings;
}

}  // namespace bench
