// Next values of one database sequence against SQLite incrementing one row,
// on the same machine: single-user (the engine's own open, one process) and
// 4 self-service client processes of a broker (this process) drawing from
// the same sequence, each drawing V values one per durable transaction and
// B values in transactions of 1,000; SQLite's 1 and 4 processes increment
// one row (UPDATE ... RETURNING inside BEGIN IMMEDIATE, WAL,
// synchronous=FULL) as often, one increment per transaction and 1,000 per
// transaction. Reported: the values per second of all processes together.
// Every process checks that the values it drew rise; at the end the
// sequence's current value and SQLite's row must count every value drawn:
// a wrong answer fails the run.
//
//   kv_sequence_bench [--commits V] [--draws B] [--buffers N] [--dir D]
//     defaults 2000 values one per transaction and 200000 values in
//     batches of 1,000 a process, 1000 buffers of 4096 bytes, the
//     temporary directory.
#include <sqlite3.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/storage/child_processes.h"
#include "bench/storage/command_line.h"
#include "bench/storage/engine_setup.h"
#include "bench/storage/sqlite_peer.h"
#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/om/dsm_database.h"
#include "devevoza/dbmgr/om/dsm_transaction.h"
#include "devevoza/dbmgr/om/user_connect.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "kv_sequence_bench";
constexpr long kBatch = 1000;
constexpr int kProcesses = 4;

using bench::kAccessBroker;
using bench::kAccessSelfService;
using bench::kAccessSingleUser;

struct Options {
  long commits = 2000;
  long draws = 200000;
  int buffers = 1000;
  fs::path dir = fs::temp_directory_path();
};

// `count` next values of `sequence`, `perTransaction` to a committed
// transaction: 0 when every call succeeded and the values rose.
int drawValues(DsmContext* context, int sequence, long count, long perTransaction) {
  int level = 0;
  int32_t last = INT32_MIN;
  for (long drawn = 0; drawn < count;) {
    if (dsmTransaction(context, &level, kTxnBegin, nullptr, nullptr) != 0) return 3;
    for (long n = 0; n < perTransaction && drawn < count; ++n, ++drawn) {
      int32_t value = 0;
      if (const int status = dsmSeqGetValue(context, sequence, 0, &value); status != 0) {
        std::fprintf(stderr, "%s: next value failed (%d)\n", kProgram, status);
        return 3;
      }
      if (value <= last) {
        std::fprintf(stderr, "%s: next value %d after %d\n", kProgram, value, last);
        return 3;
      }
      last = value;
    }
    if (dsmTransaction(context, &level, kTxnCommit, nullptr, nullptr) != 0) return 3;
  }
  return 0;
}

// A self-service client's draws: as drawValues.
int clientDraws(const std::string& db, const Options& o, int sequence, long count, long perTransaction) {
  DsmContext* context = bench::newDsmContext(db, kAccessSelfService, o.buffers, true);
  if (!context || dsmUserConnect(context, "drawer", kConnectServerless) != 0) return 2;
  const int status = drawValues(context, sequence, count, perTransaction);
  dsmUserDisconnect(context, 0);
  dsmContextDelete(context);
  return status;
}

// `count` increments of the one row, `perTransaction` to a transaction:
// 0 when every one succeeded and the values rose.
int sqliteIncrements(const std::string& path, const Options& o, long count, long perTransaction) {
  sqlite3* db = bench::openPeer(path, o.buffers, "WAL", "FULL");
  if (!db) return 2;
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* next = nullptr;
  sqlite3_prepare_v2(db, "UPDATE s SET v = v + 1 WHERE id = 1 RETURNING v", -1, &next, nullptr);
  int status = 0;
  sqlite3_int64 last = -1;
  for (long drawn = 0; drawn < count && status == 0;) {
    // The write lock is taken at the start, where the busy handler waits
    // for it, rather than met by the first update.
    if (!bench::exec(db, "BEGIN IMMEDIATE")) status = 3;
    for (long n = 0; n < perTransaction && drawn < count && status == 0; ++n, ++drawn) {
      if (sqlite3_step(next) != SQLITE_ROW || sqlite3_column_int64(next, 0) <= last) {
        std::fprintf(stderr, "%s: increment failed: %s\n", kProgram, sqlite3_errmsg(db));
        status = 3;
      } else {
        last = sqlite3_column_int64(next, 0);
      }
      sqlite3_reset(next);
    }
    if (status == 0 && !bench::exec(db, "COMMIT")) status = 3;
  }
  sqlite3_finalize(next);
  sqlite3_close(db);
  return status;
}

// The single-user open of the database: a connected context, or nullptr.
DsmContext* singleUser(const std::string& db, const Options& o) {
  DsmContext* context = bench::newDsmContext(db, kAccessSingleUser, o.buffers, true);
  if (context && dsmUserConnect(context, "single", kConnectSingleUser) == 0) return context;
  if (context) dsmContextDelete(context);
  return nullptr;
}

void closeContext(DsmContext* context) {
  dsmUserDisconnect(context, 0);
  dsmContextDelete(context);
}

// Creates the sequence the runs draw from (from 0 by 1, so that its first
// next value is 1 and its current value counts the values drawn): its
// number, or -1.
int createSequence(DsmContext* context) {
  DsmSequence s{};
  s.initial = 0;
  s.minimum = 0;
  s.maximum = INT32_MAX;
  s.increment = 1;
  s.number = -1;
  std::strncpy(s.name, "bench", sizeof s.name - 1);
  int level = 0;
  if (dsmTransaction(context, &level, kTxnBegin, nullptr, nullptr) != 0 || dsmSeqCreate(context, &s) != 0 ||
      dsmTransaction(context, &level, kTxnCommit, nullptr, nullptr) != 0) {
    return -1;
  }
  return s.number;
}

// The two rates of one way of drawing, or a message when a side failed.
bool report(const char* what, int processes, long values, double ours, double theirs) {
  if (ours < 0 || theirs < 0) {
    std::fprintf(stderr, "%s: %s with %d processes failed\n", kProgram, what, processes);
    return false;
  }
  const double total = static_cast<double>(processes) * static_cast<double>(values);
  std::printf("  %d process%s, %-22s next values %9.0f/s   SQLite %9.0f/s   ratio %.2f\n", processes,
              processes == 1 ? "  " : "es", what, total / ours, total / theirs, theirs / ours);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!bench::parseFlags(argc, argv, {{"--commits", &o.commits}, {"--draws", &o.draws}, {"--buffers", &o.buffers},
                                      {"--dir", &o.dir}})) {
    std::fprintf(stderr, "usage: kv_sequence_bench [--commits V] [--draws B] [--buffers N] [--dir D]\n");
    return 2;
  }
  const std::string prefix = std::string(kProgram) + "_" + std::to_string(::getpid());
  const std::string db = (o.dir / prefix).string();
  const std::string peerPath = db + ".sqlite";
  // The sequences live in the meta tables.
  if (bench::createDatabase(db, 0, 5, 1024, false, true) != 0) return 1;
  sqlite3* peer = bench::openPeer(peerPath, o.buffers, "WAL", "FULL");
  bench::exec(peer, "CREATE TABLE s (id INTEGER PRIMARY KEY, v INTEGER)");
  bench::exec(peer, "INSERT INTO s VALUES (1, 0)");
  sqlite3_close(peer);

  std::printf("%ld values one per durable transaction and %ld in transactions of %ld a process, %d buffers\n",
              o.commits, o.draws, kBatch, o.buffers);
  int status = 0;
  DsmContext* single = singleUser(db, o);
  const int sequence = single ? createSequence(single) : -1;
  if (sequence < 0) {
    std::fprintf(stderr, "%s: the single-user open or the sequence's create failed\n", kProgram);
    return 1;
  }
  const double oursOne = bench::timed([&] { status |= drawValues(single, sequence, o.commits, 1); });
  const double oursBatch = bench::timed([&] { status |= drawValues(single, sequence, o.draws, kBatch); });
  closeContext(single);
  const double theirsOne =
      bench::inProcesses(kProgram, 1, [&](int) { return sqliteIncrements(peerPath, o, o.commits, 1); });
  const double theirsBatch =
      bench::inProcesses(kProgram, 1, [&](int) { return sqliteIncrements(peerPath, o, o.draws, kBatch); });
  if (status != 0) return 1;
  bool reported = report("one a transaction", 1, o.commits, oursOne, theirsOne);
  reported &= report("1,000 a transaction", 1, o.draws, oursBatch, theirsBatch);

  DsmContext* broker = bench::newDsmContext(db, kAccessBroker, o.buffers, true);
  if (!broker || dsmUserConnect(broker, "broker", kConnectOpen | kConnectLogs) != 0) {
    std::fprintf(stderr, "%s: the broker's open failed\n", kProgram);
    return 1;
  }
  for (const long perTransaction : {1L, kBatch}) {
    const long values = perTransaction == 1 ? o.commits : o.draws;
    const double ours = bench::inProcesses(
        kProgram, kProcesses, [&](int) { return clientDraws(db, o, sequence, values, perTransaction); });
    const double theirs = bench::inProcesses(
        kProgram, kProcesses, [&](int) { return sqliteIncrements(peerPath, o, values, perTransaction); });
    reported &= report(perTransaction == 1 ? "one a transaction" : "1,000 a transaction", kProcesses, values, ours,
                       theirs);
  }
  dsmUserDisconnect(broker, 0);
  dsmContextDelete(broker);

  // Every value drawn is counted once on both sides.
  const long expected = (1 + kProcesses) * (o.commits + o.draws);
  int32_t current = 0;
  single = singleUser(db, o);
  if (!single || dsmSeqGetValue(single, sequence, 1, &current) != 0 || current != expected) {
    std::fprintf(stderr, "%s: the sequence stands at %d after %ld values\n", kProgram, current, expected);
    reported = false;
  }
  if (single) closeContext(single);
  peer = bench::openPeer(peerPath, o.buffers, "WAL", "FULL");
  sqlite3_stmt* read = nullptr;
  sqlite3_prepare_v2(peer, "SELECT v FROM s WHERE id = 1", -1, &read, nullptr);
  if (sqlite3_step(read) != SQLITE_ROW || sqlite3_column_int64(read, 0) != expected) {
    std::fprintf(stderr, "%s: SQLite's row stands at %lld after %ld values\n", kProgram,
                 static_cast<long long>(sqlite3_column_int64(read, 0)), expected);
    reported = false;
  }
  sqlite3_finalize(read);
  sqlite3_close(peer);
  bench::removeRunFiles(o.dir, prefix);
  return reported ? 0 : 1;
}
