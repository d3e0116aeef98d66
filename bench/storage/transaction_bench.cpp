// Transactions with the before-image log on disk against SQLite in WAL mode
// on the same machine:
//   - N single-record commits, each made durable (SQLite synchronous=FULL),
//     and again under a delayed-commit interval (SQLite synchronous=OFF);
//   - a bulk load of R records of 100 bytes with a unique and a non-unique
//     index, in transactions of B records (synchronous=FULL);
//   - the rollback of one transaction of U such records, in the loaded
//     database (its inserts are timed apart from the rollback).
// Both sides get the same page size and a cache of the same bytes (buffers x
// block size). The database is reliable-write (its log is written through an
// O_DSYNC descriptor) with integrity on; its data area is one variable
// extent, so that its size is what was written. Reported: rates, the log and
// data sizes (SQLite: the WAL and the main file before the close), and the
// syncs this process asked for: our synchronous writes (writes through the
// extents' O_DSYNC descriptors, from the I/O layer's counters) and every
// fdatasync/fsync call, SQLite's included. Targets: durable commits and the
// bulk load at least SQLite's rate; the rest is reported. Every result is
// checked: a wrong answer fails the run.
//
// With --after-image 1 only the engine runs, the durable commits and the
// bulk load each with after-imaging off and on (one variable after-image
// extent, written through its O_DSYNC descriptor as the log is); target:
// on costs at most 1.5x off.
//
//   kv_transaction_bench [--commits N] [--records N] [--batch N]
//                        [--rollback N] [--buffers N] [--cluster-kb N]
//                        [--log-buffers N] [--after-image 0|1] [--dir D]
//     defaults 20000 commits, 1000000 records in transactions of 10000, a
//     rollback of 10000 records, 10000 buffers of 4096 bytes, clusters of
//     1024 KB, the log's default buffers (the -bibufs setting), the
//     temporary directory.
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/storage/command_line.h"
#include "bench/storage/engine_setup.h"
#include "bench/storage/sqlite_peer.h"
#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "devevoza/support/byte_order.h"

// Every sync this process asks for, the engine's and SQLite's: the calls
// are counted here and passed to the kernel.
namespace {
long syncCalls = 0;
}  // namespace
extern "C" int fdatasync(int fd) {
  ++syncCalls;
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}
extern "C" int fsync(int fd) {
  ++syncCalls;
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

using bench::kBlockSize;
using bench::kDataArea;
using bench::kRecordBytes;
using bench::recordBytes;
using bench::exec;
using bench::pragma;
using bench::timed;
namespace fs = std::filesystem;

constexpr int kGroups = 1000;
constexpr const char* kName = "kv_transaction_bench";

struct Options {
  long commits = 20000;
  long records = 1000000;
  long batch = 10000;
  long rollback = 10000;
  int buffers = 10000;
  int clusterKb = 1024;
  int logBuffers = 0;  // 0: the database's default
  long afterImage = 0;  // 1: after-imaging off against on, the engine alone
  fs::path dir = fs::temp_directory_path();
};

// One timed phase of one side.
struct Phase {
  double seconds = 0;
  long syncWrites = 0;  // writes through an O_DSYNC descriptor
  long syncCalls = 0;   // fdatasync and fsync calls
  uintmax_t logBytes = 0;
  uintmax_t dataBytes = 0;
};

struct Results {
  Phase durable, delayed, bulk, rollbackFill, rollback;
};

// The unique key of record i: a permutation of the 32-bit numbers, so that
// the entries go into the index in random order.
uint32_t uniqueValue(long i) { return static_cast<uint32_t>(i) * 2654435761u; }
long groupValue(long i) { return i % kGroups; }

std::vector<uint8_t> uniqueKey(long i) {
  std::vector<uint8_t> key(5);
  key[0] = 4;
  putU32BE(key.data() + 1, uniqueValue(i));
  return key;
}
std::vector<uint8_t> groupKey(long i) {
  std::vector<uint8_t> key(3);
  key[0] = 2;
  putU16BE(key.data() + 1, static_cast<uint16_t>(groupValue(i)));
  return key;
}

uintmax_t sizeOf(const fs::path& path) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// The engine's side.
struct Engine {
  const Options& options;
  std::string db;
  DsmContext* context = nullptr;
  int32_t uniqueRoot = 0, groupRoot = 0;
  long failures = 0;

  bool afterImage = false;

  explicit Engine(const Options& o) : options(o), db((o.dir / kName).string()) {}

  int open(bool withIndexes) {
    if (bench::createRunDatabase(options.dir, kName, options.clusterKb, afterImage) != 0) return 1;
    context = dbContextNew();
    if (bench::openEngine(context, db, options.buffers, options.logBuffers) != 0) return 1;
    if (withIndexes) {
      tmStartTransaction(context);
      uniqueRoot = cxNewRoot(context, kDataArea, 2001);
      groupRoot = cxNewRoot(context, kDataArea, 2002);
      failures += uniqueRoot <= 0 || groupRoot <= 0;
      failures += tmEndTransaction(context, kTmCommit, nullptr, 0) != 0;
    }
    // What the generator and the open wrote reaches the disk before the
    // clock starts, as SQLite's file starts empty.
    bench::syncRunFiles(options.dir, kName);
    return 0;
  }
  // The sizes after the clean close, and the files removed.
  void close(Phase* sized) {
    bench::closeEngine(context);
    context = nullptr;
    for (const fs::path& path : bench::runFiles(options.dir, kName)) {
      const std::string name = path.filename().string();
      if (name.ends_with(".b1") || name.ends_with(".a1")) sized->logBytes += sizeOf(path);
      if (name.rfind(std::string(kName) + "_" + std::to_string(kDataArea) + ".", 0) == 0) sized->dataBytes += sizeOf(path);
    }
    bench::removeRunFiles(options.dir, kName);
  }

  long directWrites() const {
    long n = 0;
    const uint32_t* table = context->environment->areaTable;
    for (uint32_t area = 0; table && area < table[0]; ++area) {
      AreaDescriptor* descriptor = bkAreaDescriptor(context, static_cast<int>(area));
      if (!descriptor) continue;
      for (ExtentDescriptor* extent = descriptor->extents(); extent->flags != 0; ++extent) {
        n += extent->ioCounters[kIoCounterDirectWrite];
      }
    }
    return n;
  }
  template <typename Work>
  void measure(Phase* phase, Work work) {
    const long writes = directWrites();
    const long calls = syncCalls;
    phase->seconds = timed(work);
    phase->syncWrites = directWrites() - writes;
    phase->syncCalls = syncCalls - calls;
  }

  int32_t create(long i) {
    const int32_t id = rmRecordCreate(context, kDataArea, kDataArea, recordBytes(i), 0);
    failures += id <= 0;
    return id;
  }
  void insertEntries(long i, int32_t id) {
    KeyRequest request;
    request.area = kDataArea;
    request.recordId = static_cast<uint32_t>(id);
    request.flags = kCxInsert | kCxListEntry | kCxUnique;
    request.root = uniqueRoot;
    request.key = uniqueKey(i);
    failures += cxInsertEntry(context, &request, 0) != 0;
    request.flags = kCxInsert | kCxListEntry;
    request.root = groupRoot;
    request.key = groupKey(i);
    failures += cxInsertEntry(context, &request, 0) != 0;
  }
  // The record of a unique key, or 0.
  int32_t find(long i) {
    KeyRequest request;
    request.area = kDataArea;
    request.flags = kCxListEntry | kCxUnique;
    request.root = uniqueRoot;
    request.key = uniqueKey(i);
    return cxFindUnique(context, &request) == 0 ? static_cast<int32_t>(request.recordId) : 0;
  }
  bool reads(int32_t id, long i) {
    std::vector<uint8_t> out(kRecordBytes * 2);
    const int n = rmRecordRead(context, kDataArea, id, out);
    out.resize(static_cast<size_t>(n < 0 ? 0 : n));
    return out == recordBytes(i);
  }

  int commits(bool delayed, Phase* phase) {
    if (open(false) != 0) return 1;
    if (delayed) context->environment->control->delayedCommit = 1;
    std::vector<int32_t> ids(static_cast<size_t>(options.commits));
    measure(phase, [&] {
      for (long i = 0; i < options.commits; ++i) {
        tmStartTransaction(context);
        ids[static_cast<size_t>(i)] = create(i);
        failures += tmEndTransaction(context, kTmCommit, nullptr, 0) != 0;
      }
    });
    if (!delayed) failures += rlBiControl()->onDisk != rlBiControl()->sequence;
    for (long i = 0; i < options.commits; i += 97) failures += !reads(ids[static_cast<size_t>(i)], i);
    close(phase);
    return 0;
  }

  int bulkAndRollback(Results* r) {
    if (open(true) != 0) return 1;
    measure(&r->bulk, [&] {
      for (long first = 0; first < options.records; first += options.batch) {
        tmStartTransaction(context);
        for (long i = first; i < std::min(options.records, first + options.batch); ++i) insertEntries(i, create(i));
        failures += tmEndTransaction(context, kTmCommit, nullptr, 0) != 0;
      }
    });
    for (long i = 0; i < options.records; i += 997) {
      const int32_t id = find(i);
      failures += id == 0 || !reads(id, i);
    }
    // The rolled-back records follow the loaded ones.
    const long from = options.records, to = options.records + options.rollback;
    std::vector<int32_t> ids;
    tmStartTransaction(context);
    measure(&r->rollbackFill, [&] {
      for (long i = from; i < to; ++i) {
        ids.push_back(create(i));
        insertEntries(i, ids.back());
      }
    });
    measure(&r->rollback, [&] {
      tmrej(context, 0, 0);
      failures += tmEndTransaction(context, kTmBackedOut, nullptr, 0) != 0;
    });
    for (long i = from; i < to; i += 97) {
      failures += find(i) != 0;
      failures += reads(ids[static_cast<size_t>(i - from)], i);
    }
    failures += find(options.records - 1) == 0;
    close(&r->bulk);
    return 0;
  }
};

// SQLite's side: one database file per phase, in WAL mode.
struct Sqlite {
  const Options& options;
  fs::path path;
  sqlite3* db = nullptr;
  long failures = 0;
  std::string settings;

  explicit Sqlite(const Options& o) : options(o), path(o.dir / (std::string(kName) + ".sqlite")) {}

  int open(bool durable) {
    close(nullptr);
    db = bench::openPeer(path.string(), options.buffers, "WAL", durable ? "FULL" : "OFF");
    if (!db) return 1;
    settings = "journal_mode " + pragma(db, "journal_mode") + ", synchronous " + pragma(db, "synchronous") +
               " (2 FULL, 0 OFF), wal_autocheckpoint " + pragma(db, "wal_autocheckpoint") + " pages";
    return 0;
  }
  // The sizes before the close (which folds the WAL into the file), then
  // the files removed.
  void close(Phase* sized) {
    if (db && sized) {
      sized->dataBytes = sizeOf(path);
      sized->logBytes = sizeOf(path.string() + "-wal");
    }
    if (db) sqlite3_close(db);
    db = nullptr;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
  }
  template <typename Work>
  void measure(Phase* phase, Work work) {
    const long calls = syncCalls;
    phase->seconds = timed(work);
    phase->syncCalls = syncCalls - calls;
  }
  void step(sqlite3_stmt* s) { failures += !bench::stepDone(s); }
  void insert(sqlite3_stmt* s, long i, bool indexed) {
    const std::vector<uint8_t> bytes = recordBytes(i);
    sqlite3_bind_int64(s, 1, i + 1);
    sqlite3_bind_blob(s, 2, bytes.data(), kRecordBytes, SQLITE_TRANSIENT);
    if (indexed) {
      sqlite3_bind_int64(s, 3, uniqueValue(i));
      sqlite3_bind_int64(s, 4, groupValue(i));
    }
    step(s);
  }
  long count(const char* sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    const long n = sqlite3_step(s) == SQLITE_ROW ? static_cast<long>(sqlite3_column_int64(s, 0)) : -1;
    sqlite3_finalize(s);
    return n;
  }

  int commits(bool durable, Phase* phase) {
    if (open(durable) != 0) return 1;
    exec(db, "CREATE TABLE r(id INTEGER PRIMARY KEY, v BLOB)");
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO r(id, v) VALUES(?, ?)", -1, &s, nullptr);
    measure(phase, [&] {
      for (long i = 0; i < options.commits; ++i) insert(s, i, false);
    });
    sqlite3_finalize(s);
    failures += count("SELECT count(*) FROM r") != options.commits;
    close(phase);
    return 0;
  }

  int bulkAndRollback(Results* r) {
    if (open(true) != 0) return 1;
    bench::createKeyedTable(db);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(id, v, k1, k2) VALUES(?, ?, ?, ?)", -1, &s, nullptr);
    measure(&r->bulk, [&] {
      for (long first = 0; first < options.records; first += options.batch) {
        exec(db, "BEGIN");
        for (long i = first; i < std::min(options.records, first + options.batch); ++i) insert(s, i, true);
        failures += !exec(db, "COMMIT");
      }
    });
    failures += count("SELECT count(*) FROM t") != options.records;
    exec(db, "BEGIN");
    measure(&r->rollbackFill, [&] {
      for (long i = options.records; i < options.records + options.rollback; ++i) insert(s, i, true);
    });
    measure(&r->rollback, [&] { failures += !exec(db, "ROLLBACK"); });
    sqlite3_finalize(s);
    failures += count("SELECT count(*) FROM t") != options.records;
    close(&r->bulk);
    return 0;
  }
};

bool parse(int argc, char** argv, Options* options) {
  return bench::parseFlags(argc, argv,
                           {{"--commits", &options->commits},
                            {"--records", &options->records},
                            {"--batch", &options->batch},
                            {"--rollback", &options->rollback},
                            {"--buffers", &options->buffers},
                            {"--cluster-kb", &options->clusterKb},
                            {"--log-buffers", &options->logBuffers},
                            {"--after-image", &options->afterImage},
                            {"--dir", &options->dir}}) &&
         options->commits > 0 && options->records > 0 && options->batch > 0 && options->rollback > 0 &&
         options->buffers > 0 && options->clusterKb > 0 && options->logBuffers >= 0 && options->logBuffers <= 32767;
}

double mb(uintmax_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

void line(const char* name, const Phase& ours, const Phase& theirs, long n, bool judged) {
  std::printf("%-9s %9.0f/s  sqlite %9.0f/s  ratio %5.2f%s\n", name, n / ours.seconds, n / theirs.seconds,
              theirs.seconds / ours.seconds,
              judged ? (ours.seconds <= theirs.seconds ? "  ok" : "  SLOWER") : "  (reported)");
  std::printf("          syncs: ours %ld O_DSYNC writes + %ld fdatasync/fsync, sqlite %ld fdatasync/fsync\n",
              ours.syncWrites, ours.syncCalls, theirs.syncCalls);
}

void sizes(const char* name, const Phase& ours, const Phase& theirs) {
  std::printf("%-9s log %.1f MB, data %.1f MB; sqlite wal %.1f MB, file %.1f MB\n", name, mb(ours.logBytes),
              mb(ours.dataBytes), mb(theirs.logBytes), mb(theirs.dataBytes));
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: kv_transaction_bench [--commits N] [--records N] [--batch N] [--rollback N] [--buffers N] "
                 "[--cluster-kb N] [--log-buffers N] [--after-image 0|1] [--dir D]\n");
    return 2;
  }
  Results ours, theirs;
  Engine engine(options);
  if (options.afterImage != 0) {
    // The engine alone: after-imaging off, then on.
    Results on;
    if (engine.commits(false, &ours.durable) != 0 || engine.bulkAndRollback(&ours) != 0) return 1;
    engine.afterImage = true;
    if (engine.commits(false, &on.durable) != 0 || engine.bulkAndRollback(&on) != 0) return 1;
    if (engine.failures != 0) {
      std::fprintf(stderr, "transaction bench: %ld checks failed\n", engine.failures);
      return 1;
    }
    auto compared = [](const char* name, const Phase& off, const Phase& with, long n) {
      std::printf("%-8s off %9.0f/s  on %9.0f/s  cost %4.2fx%s\n", name, n / off.seconds, n / with.seconds,
                  with.seconds / off.seconds, with.seconds <= 1.5 * off.seconds ? "  ok" : "  OVER 1.5x");
      std::printf("         syncs: off %ld O_DSYNC writes + %ld fdatasync/fsync, on %ld + %ld; logs %.1f and %.1f MB\n",
                  off.syncWrites, off.syncCalls, with.syncWrites, with.syncCalls,
                  static_cast<double>(off.logBytes) / 1048576.0, static_cast<double>(with.logBytes) / 1048576.0);
    };
    std::printf("after-imaging off against on (one variable after-image extent), log clusters of %d KB:\n",
                options.clusterKb);
    compared("commits", ours.durable, on.durable, options.commits);
    compared("load", ours.bulk, on.bulk, options.records);
    return 0;
  }
  Sqlite sqlite(options);
  std::string durableSettings, delayedSettings;
  if (engine.commits(false, &ours.durable) != 0 || sqlite.commits(true, &theirs.durable) != 0) return 1;
  durableSettings = sqlite.settings;
  if (engine.commits(true, &ours.delayed) != 0 || sqlite.commits(false, &theirs.delayed) != 0) return 1;
  delayedSettings = sqlite.settings;
  if (engine.bulkAndRollback(&ours) != 0 || sqlite.bulkAndRollback(&theirs) != 0) return 1;
  if (engine.failures != 0 || sqlite.failures != 0) {
    std::fprintf(stderr, "transaction bench: %ld of our checks and %ld of SQLite's failed\n", engine.failures,
                 sqlite.failures);
    return 1;
  }
  std::printf("both: records of %d bytes, blocks/pages of %d bytes, cache %d x %d = %ld KB\n", kRecordBytes,
              kBlockSize, options.buffers, kBlockSize, static_cast<long>(options.buffers) * kBlockSize / 1024);
  const std::string logBuffers = options.logBuffers > 0 ? std::to_string(options.logBuffers) : "default";
  std::printf("engine: reliable write, integrity on, log clusters of %d KB, %s log buffers; delayed commit interval 1\n",
              options.clusterKb, logBuffers.c_str());
  std::printf("sqlite %s: durable runs %s; delayed runs %s\n", sqlite3_libversion(), durableSettings.c_str(),
              delayedSettings.c_str());
  std::printf("%ld single-record commits:\n", options.commits);
  line("durable", ours.durable, theirs.durable, options.commits, true);
  sizes("", ours.durable, theirs.durable);
  line("delayed", ours.delayed, theirs.delayed, options.commits, false);
  sizes("", ours.delayed, theirs.delayed);
  std::printf("bulk load of %ld records, two indexes, transactions of %ld:\n", options.records, options.batch);
  line("load", ours.bulk, theirs.bulk, options.records, true);
  sizes("", ours.bulk, theirs.bulk);
  std::printf("one transaction of %ld records with their entries:\n", options.rollback);
  line("inserts", ours.rollbackFill, theirs.rollbackFill, options.rollback, false);
  line("rollback", ours.rollback, theirs.rollback, options.rollback, false);
  return 0;
}
