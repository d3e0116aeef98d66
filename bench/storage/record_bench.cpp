// The record manager through the buffer pool against SQLite on the same
// machine: create, random read, update and delete of N records of 100
// bytes. SQLite gets a rowid table, the same page size, a cache of the
// same bytes (buffers x block size), journal off and synchronous off, as
// the notes here go to a log that only counts them and blocks are written
// without waiting for the disk. Targets: create and
// read at least SQLite's rate; update and delete are reported.
//
//   kv_record_bench [--records N] [--buffers N] [--dir D]
//     defaults 1000000 records, 10000 buffers of 4096 bytes, the temporary
//     directory.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/storage/command_line.h"
#include "bench/storage/engine_setup.h"
#include "bench/storage/sqlite_peer.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/rm/object_cache.h"
#include "devevoza/dbmgr/rm/record_manager.h"

namespace {

constexpr int kTable = 1;

struct Options {
  long records = 1000000;
  int buffers = 10000;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
};

using bench::kBlockSize;
using bench::kDataArea;
using bench::kRecordBytes;
using bench::recordBytes;
using bench::exec;
using bench::pragma;
using bench::rateLine;
using bench::timed;

struct Times {
  double create = 0, read = 0, update = 0, remove = 0;
};

int openEngine(const Options& options, const std::string& db, DsmContext* context) {
  // A fixed extent that holds the records, then a variable one: the area
  // does not grow while it is timed.
  const auto fixedKb = static_cast<uint32_t>((options.records * 200 / 1024 + 1023) / 1024 * 1024);
  if (bench::createDatabase(db, fixedKb, 6) != 0 || bench::openWithCountingLog(context, db, options.buffers) != 0) {
    return 1;
  }
  ObjectDescriptor table;
  table.area = kDataArea;
  return omCacheInit(context) != 0 || omCacheInsert(context, kOmTable, kTable, table) != 0;
}

int engineRun(const Options& options, const std::vector<long>& order, Times* t) {
  DsmContext* context = dbContextNew();
  const std::string db = (options.dir / "kv_record_bench").string();
  // What an interrupted run left behind.
  bench::removeRunFiles(options.dir, "kv_record_bench");
  if (openEngine(options, db, context) != 0) {
    std::fprintf(stderr, "record bench: the database did not open\n");
    bench::removeRunFiles(options.dir, "kv_record_bench");
    return 1;
  }
  // The area's extent was written out when the database was made: that
  // writing reaches the disk before the clock starts, as SQLite's file
  // starts empty.
  bench::syncRunFiles(options.dir, "kv_record_bench");
  std::vector<int32_t> keys(static_cast<size_t>(options.records));
  int failures = 0;
  // Each phase ends with its changed blocks written, as SQLite's commit
  // writes its pages.
  t->create = timed([&] {
    for (long i = 0; i < options.records; ++i) {
      keys[static_cast<size_t>(i)] = rmRecordCreate(context, kDataArea, 1, recordBytes(i, 0), 0);
      failures += keys[static_cast<size_t>(i)] <= 0;
    }
    bmFlushAll(context, 1);
  });
  std::vector<uint8_t> out(kRecordBytes);
  t->read = timed([&] {
    for (const long i : order) failures += rmRecordRead(context, kDataArea, keys[static_cast<size_t>(i)], out) != kRecordBytes;
  });
  failures += out != recordBytes(order.back(), 0);
  t->update = timed([&] {
    for (const long i : order) failures += rmRecordUpdate(context, kDataArea, keys[static_cast<size_t>(i)], recordBytes(i, 1), 0) != 0;
    bmFlushAll(context, 1);
  });
  t->remove = timed([&] {
    for (const long i : order) failures += rmRecordDelete(context, kTable, keys[static_cast<size_t>(i)], "r") != 0;
    bmFlushAll(context, 1);
  });
  bench::closeWithCountingLog(context);
  bench::removeRunFiles(options.dir, "kv_record_bench");
  if (failures != 0) std::fprintf(stderr, "record bench: %d operations failed\n", failures);
  return failures != 0;
}

std::string sqliteSettings;

int sqliteRun(const Options& options, const std::vector<long>& order, Times* t) {
  const std::string path = (options.dir / "kv_record_bench.sqlite").string();
  std::filesystem::remove(path);
  sqlite3* db = bench::openPeer(path, options.buffers, "OFF", "OFF");
  if (!db) return 1;
  exec(db, "CREATE TABLE r(id INTEGER PRIMARY KEY, v BLOB)");
  sqliteSettings = "page_size " + pragma(db, "page_size") + ", cache_size " + pragma(db, "cache_size") +
                   " (KB when negative), journal_mode " + pragma(db, "journal_mode") + ", synchronous " +
                   pragma(db, "synchronous");
  const auto phase = [&](const char* sql, auto bind) { return bench::timedTransaction(db, sql, bind); };
  int failures = 0;
  const auto step = [&](sqlite3_stmt* s, int expected) {
    failures += sqlite3_step(s) != expected;
    sqlite3_reset(s);
  };
  t->create = phase("INSERT INTO r(id, v) VALUES(?, ?)", [&](sqlite3_stmt* s) {
    for (long i = 0; i < options.records; ++i) {
      const std::vector<uint8_t> bytes = recordBytes(i, 0);
      sqlite3_bind_int64(s, 1, i + 1);
      sqlite3_bind_blob(s, 2, bytes.data(), kRecordBytes, SQLITE_TRANSIENT);
      step(s, SQLITE_DONE);
    }
  });
  std::vector<uint8_t> out(kRecordBytes);
  t->read = phase("SELECT v FROM r WHERE id = ?", [&](sqlite3_stmt* s) {
    for (const long i : order) {
      sqlite3_bind_int64(s, 1, i + 1);
      if (sqlite3_step(s) == SQLITE_ROW) {
        std::memcpy(out.data(), sqlite3_column_blob(s, 0), kRecordBytes);
      } else {
        ++failures;
      }
      sqlite3_reset(s);
    }
  });
  t->update = phase("UPDATE r SET v = ? WHERE id = ?", [&](sqlite3_stmt* s) {
    for (const long i : order) {
      const std::vector<uint8_t> bytes = recordBytes(i, 1);
      sqlite3_bind_blob(s, 1, bytes.data(), kRecordBytes, SQLITE_TRANSIENT);
      sqlite3_bind_int64(s, 2, i + 1);
      step(s, SQLITE_DONE);
    }
  });
  t->remove = phase("DELETE FROM r WHERE id = ?", [&](sqlite3_stmt* s) {
    for (const long i : order) {
      sqlite3_bind_int64(s, 1, i + 1);
      step(s, SQLITE_DONE);
    }
  });
  sqlite3_close(db);
  std::filesystem::remove(path);
  return failures != 0;
}

bool parse(int argc, char** argv, Options* options) {
  return bench::parseFlags(argc, argv,
                           {{"--records", &options->records}, {"--buffers", &options->buffers}, {"--dir", &options->dir}}) &&
         options->records > 0 && options->buffers > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    std::fprintf(stderr, "usage: kv_record_bench [--records N] [--buffers N] [--dir D]\n");
    return 2;
  }
  std::vector<long> order(static_cast<size_t>(options.records));
  for (long i = 0; i < options.records; ++i) order[static_cast<size_t>(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(20261217));
  Times ours, theirs;
  if (engineRun(options, order, &ours) != 0 || sqliteRun(options, order, &theirs) != 0) return 1;
  // Both sides get the same work and the same memory: the line says so.
  std::printf("both: %ld records of %d bytes, the same random order; blocks/pages of %d bytes; cache %d x %d = %ld KB\n",
              options.records, kRecordBytes, kBlockSize, options.buffers, kBlockSize,
              static_cast<long>(options.buffers) * kBlockSize / 1024);
  std::printf("sqlite %s: rowid table; %s\nengine: notes framed and counted, not kept; the made extent synced before timing\n", sqlite3_libversion(),
              sqliteSettings.c_str());
  rateLine("create", ours.create, theirs.create, options.records, true);
  rateLine("read", ours.read, theirs.read, options.records, true);
  rateLine("update", ours.update, theirs.update, options.records, false);
  rateLine("delete", ours.remove, theirs.remove, options.records, false);
  return 0;
}
