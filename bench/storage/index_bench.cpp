// The index manager through the buffer pool against SQLite on the same
// machine: N inserts of random 8-byte integer keys into a unique index, N
// point finds of those keys in another random order, and W range walks of
// L entries from random keys. SQLite gets a table whose integer primary
// key is its B-tree (WITHOUT ROWID, the record id as the one other
// column), the same page size, a cache of the same bytes (buffers x block
// size), journal off and synchronous off, as the notes here go to a log
// that only counts them and blocks are written without waiting for the
// disk. Targets: inserts and finds at least SQLite's rate; the walks are
// reported. Every result is checked: a wrong answer fails the run.
//
//   kv_index_bench [--keys N] [--walks W] [--walk-length L] [--buffers N] [--dir D]
//     defaults 1000000 keys, 1000 walks of 100 entries, 10000 buffers of
//     4096 bytes, the temporary directory.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/storage/command_line.h"
#include "bench/storage/engine_setup.h"
#include "bench/storage/sqlite_peer.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/support/byte_order.h"

namespace {

constexpr int kIndexNumber = 2000;

struct Options {
  long keys = 1000000;
  long walks = 1000;
  int walkLength = 100;
  int buffers = 10000;
  std::filesystem::path dir = std::filesystem::temp_directory_path();
};

using bench::kBlockSize;
using bench::kDataArea;
using bench::exec;
using bench::rateLine;
using bench::timed;

struct Times {
  double insert = 0, find = 0, walk = 0;
};

// The workload: distinct random keys (signed, as SQLite stores them), the
// order of the finds and the walks' first keys.
struct Workload {
  std::vector<int64_t> keys;
  std::vector<long> findOrder;
  std::vector<int64_t> walkFrom;
  std::vector<int64_t> sorted;
};

Workload makeWorkload(const Options& options) {
  Workload w;
  std::mt19937_64 random(20261217);
  w.keys.resize(static_cast<size_t>(options.keys));
  for (int64_t& k : w.keys) k = static_cast<int64_t>(random());
  w.sorted = w.keys;
  std::sort(w.sorted.begin(), w.sorted.end());
  // 64-bit draws practically never repeat; a repeat would only make the
  // checks below disagree, so it is removed.
  if (std::adjacent_find(w.sorted.begin(), w.sorted.end()) != w.sorted.end()) {
    w.sorted.erase(std::unique(w.sorted.begin(), w.sorted.end()), w.sorted.end());
    w.keys = w.sorted;
    std::shuffle(w.keys.begin(), w.keys.end(), random);
  }
  w.findOrder.resize(w.keys.size());
  for (size_t i = 0; i < w.findOrder.size(); ++i) w.findOrder[i] = static_cast<long>(i);
  std::shuffle(w.findOrder.begin(), w.findOrder.end(), random);
  for (long i = 0; i < options.walks; ++i) w.walkFrom.push_back(static_cast<int64_t>(random()));
  return w;
}

// The stored form of an integer key: its length, then the value big-endian
// with the sign bit flipped, so that byte order is numeric order.
std::vector<uint8_t> storedKey(int64_t value) {
  std::vector<uint8_t> key(9);
  key[0] = 8;
  const uint64_t biased = static_cast<uint64_t>(value) ^ (uint64_t{1} << 63);
  putU32BE(key.data() + 1, static_cast<uint32_t>(biased >> 32));
  putU32BE(key.data() + 5, static_cast<uint32_t>(biased));
  return key;
}

// The integer of a stored key.
int64_t keyValue(const std::vector<uint8_t>& key) {
  const auto high = static_cast<uint32_t>(getU32BE(key.data() + 1));
  const auto low = static_cast<uint32_t>(getU32BE(key.data() + 5));
  return static_cast<int64_t>(((uint64_t{high} << 32) | low) ^ (uint64_t{1} << 63));
}

// Record ids: the key's position, above the first block's ids and with
// every low byte in use.
uint32_t recordIdOf(long i) { return static_cast<uint32_t>(i + 0x100); }

int openEngine(const Options& options, const std::string& db, DsmContext* context) {
  // A fixed extent that holds the index (entries of 15 bytes, blocks half
  // full at worst), then a variable one: the area does not grow while it
  // is timed.
  const auto fixedKb = static_cast<uint32_t>((options.keys * 40 / 1024 + 2047) / 1024 * 1024);
  if (bench::createDatabase(db, fixedKb, 6) != 0) return 1;
  return bench::openWithCountingLog(context, db, options.buffers);
}

int engineRun(const Options& options, const Workload& w, Times* t) {
  DsmContext* context = dbContextNew();
  const std::string db = (options.dir / "kv_index_bench").string();
  if (openEngine(options, db, context) != 0) {
    std::fprintf(stderr, "index bench: the database did not open\n");
    return 1;
  }
  const int32_t root = cxNewRoot(context, kDataArea, kIndexNumber);
  KeyRequest request;
  request.flags = kCxUnique | kCxListEntry;
  request.area = kDataArea;
  request.root = root;
  long failures = 0;
  const size_t n = w.keys.size();
  // Each phase that changes blocks ends with them written, as SQLite's
  // commit writes its pages.
  t->insert = timed([&] {
    for (size_t i = 0; i < n; ++i) {
      request.flags = kCxUnique | kCxListEntry | kCxInsert;
      request.key = storedKey(w.keys[i]);
      request.recordId = recordIdOf(static_cast<long>(i));
      failures += cxInsertEntry(context, &request, 0) != 0;
    }
    bmFlushAll(context, 1);
  });
  t->find = timed([&] {
    for (const long i : w.findOrder) {
      request.flags = kCxUnique | kCxListEntry;
      request.key = storedKey(w.keys[static_cast<size_t>(i)]);
      failures += cxFindUnique(context, &request) != 0 || request.recordId != recordIdOf(i);
    }
  });
  std::vector<int64_t> walked;
  t->walk = timed([&] {
    for (const int64_t from : w.walkFrom) {
      // The first step goes from the key with record id 0: the first entry
      // not below the key.
      request.key = storedKey(from);
      request.recordId = 0;
      for (int step = 0; step < options.walkLength; ++step) {
        request.flags = kCxUnique | kCxListEntry | kCxNext;
        if (cxFindKey(context, &request) != 0) break;
        walked.push_back(keyValue(request.key));
      }
    }
  });
  // The walks against the sorted keys.
  std::vector<int64_t> expected;
  for (const int64_t from : w.walkFrom) {
    auto it = std::lower_bound(w.sorted.begin(), w.sorted.end(), from);
    for (int step = 0; step < options.walkLength && it != w.sorted.end(); ++step) expected.push_back(*it++);
  }
  failures += walked != expected;
  bench::closeWithCountingLog(context);
  bench::removeRunFiles(options.dir, "kv_index_bench");
  if (failures != 0) std::fprintf(stderr, "index bench: %ld operations failed\n", failures);
  return failures != 0;
}

int sqliteRun(const Options& options, const Workload& w, Times* t) {
  const std::string path = (options.dir / "kv_index_bench.sqlite").string();
  std::filesystem::remove(path);
  sqlite3* db = bench::openPeer(path, options.buffers, "OFF", "OFF");
  if (!db) return 1;
  exec(db, "CREATE TABLE x(k INTEGER PRIMARY KEY, r INTEGER) WITHOUT ROWID");
  const auto phase = [&](const char* sql, auto bind) { return bench::timedTransaction(db, sql, bind); };
  long failures = 0;
  const size_t n = w.keys.size();
  t->insert = phase("INSERT INTO x(k, r) VALUES(?, ?)", [&](sqlite3_stmt* s) {
    for (size_t i = 0; i < n; ++i) {
      sqlite3_bind_int64(s, 1, w.keys[i]);
      sqlite3_bind_int64(s, 2, recordIdOf(static_cast<long>(i)));
      failures += !bench::stepDone(s);
    }
  });
  t->find = phase("SELECT r FROM x WHERE k = ?", [&](sqlite3_stmt* s) {
    for (const long i : w.findOrder) {
      sqlite3_bind_int64(s, 1, w.keys[static_cast<size_t>(i)]);
      failures += sqlite3_step(s) != SQLITE_ROW || sqlite3_column_int64(s, 0) != recordIdOf(i);
      sqlite3_reset(s);
    }
  });
  std::vector<int64_t> walked;
  const std::string walk = "SELECT k FROM x WHERE k >= ? ORDER BY k LIMIT " + std::to_string(options.walkLength);
  t->walk = phase(walk.c_str(), [&](sqlite3_stmt* s) {
    for (const int64_t from : w.walkFrom) {
      sqlite3_bind_int64(s, 1, from);
      while (sqlite3_step(s) == SQLITE_ROW) walked.push_back(sqlite3_column_int64(s, 0));
      sqlite3_reset(s);
    }
  });
  long expected = 0;
  for (const int64_t from : w.walkFrom) {
    expected += std::min<long>(options.walkLength, w.sorted.end() - std::lower_bound(w.sorted.begin(), w.sorted.end(), from));
  }
  failures += static_cast<long>(walked.size()) != expected;
  sqlite3_close(db);
  std::filesystem::remove(path);
  if (failures != 0) std::fprintf(stderr, "index bench: %ld SQLite operations failed\n", failures);
  return failures != 0;
}

bool parse(int argc, char** argv, Options* options) {
  return bench::parseFlags(argc, argv,
                           {{"--keys", &options->keys},
                            {"--walks", &options->walks},
                            {"--walk-length", &options->walkLength},
                            {"--buffers", &options->buffers},
                            {"--dir", &options->dir}}) &&
         options->keys > 0 && options->walks >= 0 && options->walkLength > 0 && options->buffers > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    std::fprintf(stderr, "usage: kv_index_bench [--keys N] [--walks W] [--walk-length L] [--buffers N] [--dir D]\n");
    return 2;
  }
  const Workload w = makeWorkload(options);
  Times ours, theirs;
  if (engineRun(options, w, &ours) != 0 || sqliteRun(options, w, &theirs) != 0) return 1;
  const long n = static_cast<long>(w.keys.size());
  std::printf("%ld random 8-byte keys, %ld walks of %d entries, %d buffers of %d bytes\n", n, options.walks,
              options.walkLength, options.buffers, kBlockSize);
  rateLine("insert", ours.insert, theirs.insert, n, true);
  rateLine("find", ours.find, theirs.find, n, true);
  rateLine("walk", ours.walk, theirs.walk, options.walks, false);
  return 0;
}
