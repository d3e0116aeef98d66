// SQLite beside the engine in the storage benchmarks: statements run for
// their effect, settings read back as SQLite reports them, and one prepared
// statement timed inside one transaction.
#pragma once

#include <sqlite3.h>

#include <string>

#include "bench/storage/engine_setup.h"

namespace bench {

inline bool exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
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

}  // namespace bench
