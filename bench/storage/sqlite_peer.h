// SQLite beside the engine in the storage benchmarks: its database opened
// with the engine's page size and cache, statements run for their effect,
// settings read back as SQLite reports them, one prepared statement timed
// inside one transaction, and the line that sets the two rates side by side.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "bench/storage/engine_setup.h"

namespace bench {

inline bool exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The database at `path` with the engine's block size as its page size and
// a cache of the same bytes as `buffers` blocks, in `journalMode` with
// `synchronous`; nullptr when it does not open.
inline sqlite3* openPeer(const std::string& path, int buffers, const char* journalMode, const char* synchronous) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  const long cacheKb = static_cast<long>(buffers) * kBlockSize / 1024;
  exec(db, "PRAGMA page_size=" + std::to_string(kBlockSize));
  exec(db, "PRAGMA cache_size=-" + std::to_string(cacheKb));
  exec(db, std::string("PRAGMA journal_mode=") + journalMode);
  exec(db, std::string("PRAGMA synchronous=") + synchronous);
  return db;
}

// Steps a statement that returns no row and resets it for its next binding:
// false when the step did not finish.
inline bool stepDone(sqlite3_stmt* statement) {
  const bool done = sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_reset(statement);
  return done;
}

// The table t of the keyed benchmarks: an integer id, the record's bytes and
// two integer keys, k1 under a unique index and k2 under a non-unique one.
inline void createKeyedTable(sqlite3* db) {
  exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v BLOB, k1 INTEGER, k2 INTEGER)");
  exec(db, "CREATE UNIQUE INDEX t_k1 ON t(k1)");
  exec(db, "CREATE INDEX t_k2 ON t(k2)");
}

// A setting as SQLite reports it back, so that the output shows what it ran
// with rather than what was asked.
inline std::string pragma(sqlite3* db, const char* name) {
  std::string value;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, (std::string("PRAGMA ") + name).c_str(), -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  }
  sqlite3_finalize(statement);
  return value;
}

// The seconds `bind` takes to run the prepared `sql` (as often as it
// steps it) between one BEGIN and its COMMIT.
template <typename Bind>
double timedTransaction(sqlite3* db, const char* sql, Bind bind) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  const double seconds = timed([&] {
    exec(db, "BEGIN");
    bind(statement);
    exec(db, "COMMIT");
  });
  sqlite3_finalize(statement);
  return seconds;
}

// The rates of `n` operations in `ours` and `theirs` seconds; judged
// phases say whether ours kept up.
inline void rateLine(const char* name, double ours, double theirs, long n, bool judged) {
  std::printf("%-7s %10.0f/s  sqlite %10.0f/s  ratio %5.2f%s\n", name, n / ours, n / theirs, theirs / ours,
              judged ? (ours <= theirs ? "  ok" : "  SLOWER") : "  (reported)");
}

}  // namespace bench
