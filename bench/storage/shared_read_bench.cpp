// Point reads and durable commits of several processes on one database
// against SQLite in WAL mode with a busy time-out, on the same machine: the
// database is opened by a broker (this process) in shared memory and P
// self-service client processes each read R records chosen at random (a
// record lock and the record, through the shared buffer pool), then each
// commit C transactions of one new record, every commit forced to the one
// before-image log; SQLite's P processes each read the same number of rows
// by rowid, then insert C rows each in its own transaction
// (synchronous=FULL). Both sides get the same page size and a cache of the
// same bytes. Reported: the rate of all processes together. Every read is
// checked, and every committed record read back: a wrong answer fails the
// run.
//
//   kv_shared_read_bench [--records N] [--reads N] [--commits N] [--buffers N] [--dir D]
//     defaults 100000 records (four integer fields), 200000 reads and 2000
//     commits a process, 10000 buffers of 4096 bytes, the temporary
//     directory; 2 and 4 processes.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/storage/child_processes.h"
#include "bench/storage/command_line.h"
#include "bench/storage/engine_setup.h"
#include "bench/storage/sqlite_peer.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/om/dsm_transaction.h"
#include "devevoza/dbmgr/om/user_connect.h"
#include "devevoza/dbmgr/rm/object_cache.h"
#include "devevoza/dbmgr/format/record_format.h"

namespace {

using bench::kDataArea;
namespace fs = std::filesystem;

constexpr int kTable = 20;
constexpr const char* kProgram = "kv_shared_read_bench";
using bench::kAccessBroker;
using bench::kAccessSelfService;
using bench::kAccessSingleUser;

struct Options {
  long records = 100000;
  long reads = 200000;
  long commits = 2000;
  int buffers = 10000;
  fs::path dir = fs::temp_directory_path();
};

// Record i of table 20: its header and four integer fields.
std::vector<uint8_t> recordOf(long i) {
  std::vector<uint8_t> r(200);
  int size = 0;
  recRecordInit(kTable, r.data(), static_cast<int>(r.size()), &size, 5);
  for (int n = 2; n <= 5; ++n) {
    recPutLONG(r.data(), static_cast<int>(r.size()), &size, n, 0, static_cast<int32_t>(i * (n * 7 + 1)), 0);
  }
  r.resize(static_cast<size_t>(size));
  return r;
}

int enterTable(DsmContext* context) {
  return dsmCall(context, [&]() -> int {
    omCacheInsert(context, kOmTable, kTable, ObjectDescriptor{kDataArea, 0, 0, 0, 0, 0});
    return 0;
  });
}

// Loads the records single-user: their ids, or none after a failure.
std::vector<int64_t> load(const std::string& db, const Options& o) {
  std::vector<int64_t> ids;
  DsmContext* context = bench::newDsmContext(db, kAccessSingleUser, o.buffers, true);
  if (!context || dsmUserConnect(context, "load", kConnectSingleUser) != 0) return ids;
  enterTable(context);
  int level = 0;
  for (long i = 0; i < o.records; ++i) {
    if (i % 10000 == 0 && dsmTransaction(context, &level, kTxnBegin, nullptr, nullptr) != 0) return {};
    std::vector<uint8_t> r = recordOf(i);
    DsmRecordDesc d{0, kTable, r.data(), static_cast<uint32_t>(r.size()), 0};
    if (dsmRecordCreate(context, &d, 0) != 0) return {};
    ids.push_back(d.recordId);
    if (i % 10000 == 9999 || i + 1 == o.records) dsmTransaction(context, &level, kTxnCommit, nullptr, nullptr);
  }
  dsmUserDisconnect(context, 0);
  dsmContextDelete(context);
  return ids;
}

// One client process's reads: 0 when every record read back as written.
int clientReads(const std::string& db, const Options& o, const std::vector<int64_t>& ids, int seed) {
  DsmContext* context = bench::newDsmContext(db, kAccessSelfService, o.buffers, true);
  if (!context || dsmUserConnect(context, "reader", kConnectServerless) != 0) return 2;
  enterTable(context);
  std::mt19937 random(static_cast<uint32_t>(seed));
  std::vector<uint8_t> out(400);
  int status = 0;
  for (long n = 0; n < o.reads && status == 0; ++n) {
    const size_t i = random() % ids.size();
    DsmRecordDesc d{ids[i], kTable, out.data(), 0, static_cast<uint32_t>(out.size())};
    const int got = dsmRecordGet(context, &d, 0);
    if (got != 0 || std::vector<uint8_t>(out.begin(), out.begin() + d.length) != recordOf(static_cast<long>(i))) {
      std::fprintf(stderr, "kv_shared_read_bench: record %lld read back wrong (%d)\n",
                   static_cast<long long>(ids[i]), got);
      status = 3;
    }
  }
  dsmUserDisconnect(context, 0);
  dsmContextDelete(context);
  return status;
}

// The record ids of client `p`'s commits in round `round`: past the loaded
// ones, so that no two processes write the same image.
long commitIndex(const Options& o, int round, int p, long n) {
  return o.records + (static_cast<long>(round) * 4 + p) * o.commits + n;
}

// One client process's durable commits of one record each: 0 when every
// commit succeeded and its record reads back.
int clientCommits(const std::string& db, const Options& o, int round, int p) {
  DsmContext* context = bench::newDsmContext(db, kAccessSelfService, o.buffers, true);
  if (!context || dsmUserConnect(context, "writer", kConnectServerless) != 0) return 2;
  enterTable(context);
  int level = 0;
  int status = 0;
  for (long n = 0; n < o.commits && status == 0; ++n) {
    std::vector<uint8_t> r = recordOf(commitIndex(o, round, p, n));
    DsmRecordDesc d{0, kTable, r.data(), static_cast<uint32_t>(r.size()), 0};
    if (dsmTransaction(context, &level, kTxnBegin, nullptr, nullptr) != 0 || dsmRecordCreate(context, &d, 0) != 0 ||
        dsmTransaction(context, &level, kTxnCommit, nullptr, nullptr) != 0) {
      std::fprintf(stderr, "kv_shared_read_bench: commit %ld of process %d failed\n", n, p);
      status = 3;
      break;
    }
    std::vector<uint8_t> out(400);
    DsmRecordDesc back{d.recordId, kTable, out.data(), 0, static_cast<uint32_t>(out.size())};
    if (dsmRecordGet(context, &back, 0) != 0 || std::vector<uint8_t>(out.begin(), out.begin() + back.length) != r) {
      std::fprintf(stderr, "kv_shared_read_bench: committed record %lld read back wrong\n",
                   static_cast<long long>(d.recordId));
      status = 3;
    }
  }
  dsmUserDisconnect(context, 0);
  dsmContextDelete(context);
  return status;
}

int sqliteCommits(const std::string& path, const Options& o, int round, int p) {
  sqlite3* db = bench::openPeer(path, o.buffers, "WAL", "FULL");
  if (!db) return 2;
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
  int status = 0;
  for (long n = 0; n < o.commits && status == 0; ++n) {
    const long i = commitIndex(o, round, p, n);
    const std::vector<uint8_t> r = recordOf(i);
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_blob(insert, 2, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
    // A writer can meet SQLITE_BUSY without its busy handler being called
    // (another holds the write lock while this one's snapshot is old): the
    // insert is tried again, as an application would.
    int step = sqlite3_step(insert);
    while (step == SQLITE_BUSY) {
      sqlite3_reset(insert);
      step = sqlite3_step(insert);
    }
    if (step != SQLITE_DONE) {
      std::fprintf(stderr, "kv_shared_read_bench: insert %ld failed: %s\n", i, sqlite3_errmsg(db));
      status = 3;
    }
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return status;
}

int sqliteReads(const std::string& path, const Options& o, int seed) {
  sqlite3* db = bench::openPeer(path, o.buffers, "WAL", "FULL");
  if (!db) return 2;
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT v FROM t WHERE id = ?", -1, &select, nullptr);
  std::mt19937 random(static_cast<uint32_t>(seed));
  int status = 0;
  for (long n = 0; n < o.reads && status == 0; ++n) {
    const long i = static_cast<long>(random() % static_cast<uint32_t>(o.records));
    sqlite3_bind_int64(select, 1, i);
    const std::vector<uint8_t> expected = recordOf(i);
    if (sqlite3_step(select) != SQLITE_ROW ||
        sqlite3_column_bytes(select, 0) != static_cast<int>(expected.size()) ||
        std::memcmp(sqlite3_column_blob(select, 0), expected.data(), expected.size()) != 0) {
      std::fprintf(stderr, "kv_shared_read_bench: row %ld read back wrong\n", i);
      status = 3;
    }
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!bench::parseFlags(argc, argv, {{"--records", &o.records}, {"--reads", &o.reads}, {"--commits", &o.commits},
                                      {"--buffers", &o.buffers}, {"--dir", &o.dir}})) {
    std::fprintf(stderr,
                 "usage: kv_shared_read_bench [--records N] [--reads N] [--commits N] [--buffers N] [--dir D]\n");
    return 2;
  }
  const std::string db = (o.dir / ("kv_shared_read_bench_" + std::to_string(::getpid()))).string();
  if (bench::createDatabase(db, 0) != 0) return 1;
  const std::vector<int64_t> ids = load(db, o);
  if (ids.empty()) {
    std::fprintf(stderr, "kv_shared_read_bench: the load failed\n");
    return 1;
  }
  const std::string peerPath = db + ".sqlite";
  sqlite3* peer = bench::openPeer(peerPath, o.buffers, "WAL", "FULL");
  bench::exec(peer, "CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB)");
  bench::exec(peer, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(peer, "INSERT INTO t VALUES (?, ?)", -1, &insert, nullptr);
  for (long i = 0; i < o.records; ++i) {
    const std::vector<uint8_t> r = recordOf(i);
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_blob(insert, 2, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  bench::exec(peer, "COMMIT");
  // The readers open their own connections; none is carried over a fork.
  sqlite3_close(peer);

  DsmContext* broker = bench::newDsmContext(db, kAccessBroker, o.buffers, true);
  if (!broker || dsmUserConnect(broker, "broker", kConnectOpen | kConnectLogs) != 0) {
    std::fprintf(stderr, "kv_shared_read_bench: the broker's open failed\n");
    return 1;
  }
  int status = 0;
  std::printf("%ld records of %zu bytes, %ld reads and %ld commits a process, %d buffers\n", o.records,
              recordOf(1).size(), o.reads, o.commits, o.buffers);
  int round = 0;
  for (const int processes : {2, 4}) {
    const double ours =
        bench::inProcesses(kProgram, processes, [&](int p) { return clientReads(db, o, ids, p + 1); });
    const double theirs =
        bench::inProcesses(kProgram, processes, [&](int p) { return sqliteReads(peerPath, o, p + 1); });
    if (ours < 0 || theirs < 0) {
      std::fprintf(stderr, "kv_shared_read_bench: a reader failed\n");
      status = 1;
      continue;
    }
    const double total = static_cast<double>(processes) * static_cast<double>(o.reads);
    std::printf("  %d processes: point reads %10.0f/s   SQLite WAL %10.0f/s   ratio %.2f\n", processes,
                total / ours, total / theirs, theirs / ours);
    const double oursCommits =
        bench::inProcesses(kProgram, processes, [&](int p) { return clientCommits(db, o, round, p); });
    const double theirCommits =
        bench::inProcesses(kProgram, processes, [&](int p) { return sqliteCommits(peerPath, o, round, p); });
    ++round;
    if (oursCommits < 0 || theirCommits < 0) {
      std::fprintf(stderr, "kv_shared_read_bench: a writer failed\n");
      status = 1;
      continue;
    }
    const double commits = static_cast<double>(processes) * static_cast<double>(o.commits);
    std::printf("  %d processes: durable commits %7.0f/s   SQLite WAL FULL %7.0f/s   ratio %.2f\n", processes,
                commits / oursCommits, commits / theirCommits, theirCommits / oursCommits);
  }
  dsmUserDisconnect(broker, 0);
  dsmContextDelete(broker);
  for (const auto& entry : fs::directory_iterator(o.dir)) {
    if (entry.path().filename().string().rfind("kv_shared_read_bench_" + std::to_string(::getpid()), 0) == 0) {
      fs::remove(entry.path());
    }
  }
  return status;
}
