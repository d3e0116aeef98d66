// The storage manager's exported calls against SQLite 3 in WAL mode on the
// same machine, with the before-image log on disk (reliable write and
// integrity on; SQLite synchronous=FULL):
//   - N single-record durable commits, each record with a unique and a
//     non-unique key;
//   - a bulk load of R records of 100 bytes with both keys, in
//     transactions of B records;
//   - P point reads: a find by the unique key and the record's get;
//   - S range scans of 100 records on the non-unique index (each record's
//     get included);
//   - U single-record updates and U deletes, in transactions of B;
//   - the rollback of one transaction of B records with their keys (its
//     forward work timed apart).
// Only the dsm calls are used: the tables and indexes are made by
// dsmObjectCreate, the records and keys written by dsmRecordCreate and
// dsmKeyCreate, the reads made through index cursors. Both sides get the
// same page size and a cache of the same bytes. The cluster size is the
// generator's default (1024 KB) unless --cluster-kb says otherwise; the
// output states it. Every result is checked: a wrong answer fails the run.
//
//   kv_dsm_bench [--commits N] [--records N] [--batch N] [--reads N]
//                [--scans N] [--changes N] [--buffers N] [--cluster-kb N]
//                [--dir D]
//     defaults 20000 commits, 1000000 records in transactions of 10000,
//     1000000 reads, 10000 scans, 100000 updates and deletes, 10000
//     buffers of 4096 bytes, 1024 KB clusters, the temporary directory.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/storage/command_line.h"
#include "bench/storage/engine_setup.h"
#include "bench/storage/sqlite_peer.h"
#include "devevoza/dbmgr/dsm/dsm_cursor.h"
#include "devevoza/dbmgr/dsm/dsm_objects.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/format/record_format.h"
#include "devevoza/dbmgr/om/dsm_transaction.h"
#include "devevoza/dbmgr/om/user_connect.h"

namespace {

using bench::kRecordBytes;
using bench::recordBytes;
using bench::exec;
using bench::timed;
namespace fs = std::filesystem;

constexpr const char* kName = "kv_dsm_bench";
// Groups of the non-unique key: 1000 records each.
long g_groups = 1000;
constexpr int kScanLength = 100;

struct Options {
  long commits = 20000;
  long records = 1000000;
  long batch = 10000;
  long reads = 1000000;
  long scans = 10000;
  long changes = 100000;
  int buffers = 10000;
  int clusterKb = 1024;
  fs::path dir = fs::temp_directory_path();
};

// The seconds of each phase on one side.
struct Times {
  double commits = 0, load = 0, reads = 0, scans = 0, updates = 0, deletes = 0, forward = 0, rollback = 0;
};

// The keys of record i: a permutation of the 31-bit numbers (unique) and its
// group (non-unique).
int32_t uniqueValue(long i) { return static_cast<int32_t>((static_cast<uint32_t>(i) * 2654435761u) >> 1); }
int32_t groupValue(long i) { return static_cast<int32_t>(i % g_groups); }

// The key component of one integer.
DsmKeyComponent integerComponent(int32_t value) {
  DsmKeyComponent component{};
  component.type = kRecLong;
  component.value.integer = value;
  return component;
}

// The stored key of one integer, built as a caller builds it (keyBuild into
// the key's own area).
DsmKey keyOf(int index, int32_t value) {
  DsmKeyComponent component = integerComponent(value);
  DsmKeyComponent* list[] = {&component};
  DsmKey key;
  keyInitStructure(0, index, 1, -1, 0, 0, &key);
  keyBuild(kKeyFormStored, 0, list, -1, &key);
  return key;
}

// The low and high keys of the entries of one integer value, as a caller
// builds a find's bracket.
void bracketOf(int index, int32_t value, DsmKey* low, DsmKey* high) {
  DsmKeyComponent component = integerComponent(value);
  DsmKeyComponent* list[] = {&component};
  keyBracketBuild(kKeyFormStored, 0, index, 1, kFindEqual, list, nullptr, -1, low, -1, high);
}

// The record image of record i: the table, both key values and a byte
// string that brings the image to kRecordBytes (SQLite's row holds the same
// bytes as a blob beside the two integers).
std::vector<uint8_t> imageOf(int table, long i, int version = 0) {
  std::vector<uint8_t> image(2 * kRecordBytes);
  const int room = static_cast<int>(image.size());
  int size = 0;
  recRecordInit(table, image.data(), room, &size, 4);
  recPutLONG(image.data(), room, &size, 2, 0, uniqueValue(i), 0);
  recPutLONG(image.data(), room, &size, 3, 0, groupValue(i), 0);
  std::vector<uint8_t> payload = recordBytes(i, version);
  // The string's lead byte and the record's end marker take two more bytes.
  RecBytes bytes{payload.data(), static_cast<uint32_t>(payload.size()),
                 static_cast<uint32_t>(std::max(0, kRecordBytes - size - 2))};
  recPutBYTES(image.data(), room, &size, 4, 0, &bytes, 0);
  image.resize(static_cast<size_t>(size));
  return image;
}

// The storage manager's side, one single-user connection.
struct Engine {
  const Options& options;
  std::string db;
  DsmContext* context = nullptr;
  int level = 0;
  int table = -1, unique = -1, group = -1;
  std::vector<int64_t> ids;  // by record number
  long failures = 0;

  explicit Engine(const Options& o) : options(o), db((o.dir / kName).string()) {}

  int open() {
    if (bench::createRunDatabase(options.dir, kName, options.clusterKb) != 0) return 1;
    context = bench::newDsmContext(db, bench::kAccessSingleUser, options.buffers, false);
    if (!context) return 1;
    dsmContextSetLong(context, kTagIntegrity, 1);
    if (dsmUserConnect(context, "bench", kConnectSingleUser) != 0) return 1;
    int64_t block = 0, root = 0;
    if (begin() != 0 ||
        dsmObjectCreate(context, bench::kDataArea, &table, kOmTable, 0, 0, 0, &block, &root) != 0 ||
        dsmObjectCreate(context, bench::kDataArea, &unique, kOmIndex, 1, 0, table, &block, &root) != 0 ||
        dsmObjectCreate(context, bench::kDataArea, &group, kOmIndex, 0, 0, table, &block, &root) != 0 ||
        commit() != 0) {
      std::fprintf(stderr, "dsm bench: the table and its indexes were not made\n");
      return 1;
    }
    bench::syncRunFiles(options.dir, kName);
    return 0;
  }
  void close() {
    dsmUserDisconnect(context, 0);
    dsmContextDelete(context);
    context = nullptr;
    bench::removeRunFiles(options.dir, kName);
  }
  int begin() { return dsmTransaction(context, &level, kTxnBegin, nullptr, nullptr); }
  int commit() { return dsmTransaction(context, &level, kTxnCommit, nullptr, nullptr); }
  int undo() { return dsmTransaction(context, &level, kTxnUndo, nullptr, nullptr); }

  int64_t insert(long i, int version = 0) {
    std::vector<uint8_t> bytes = imageOf(table, i, version);
    DsmRecordDesc d{0, table, bytes.data(), static_cast<uint32_t>(bytes.size()), 0};
    failures += dsmRecordCreate(context, &d, 0) != 0;
    DsmKey u = keyOf(unique, uniqueValue(i));
    DsmKey g = keyOf(group, groupValue(i));
    failures += dsmKeyCreate(context, &u, table, d.recordId, nullptr) != 0;
    failures += dsmKeyCreate(context, &g, table, d.recordId, nullptr) != 0;
    return d.recordId;
  }
  void remove(long i) {
    DsmKey u = keyOf(unique, uniqueValue(i));
    DsmKey g = keyOf(group, groupValue(i));
    failures += dsmKeyDelete(context, &u, table, ids[static_cast<size_t>(i)], 0, nullptr) != 0;
    failures += dsmKeyDelete(context, &g, table, ids[static_cast<size_t>(i)], 0, nullptr) != 0;
    std::vector<uint8_t> bytes = imageOf(table, i, 1);
    DsmRecordDesc d{ids[static_cast<size_t>(i)], table, bytes.data(), static_cast<uint32_t>(bytes.size()), 0};
    failures += dsmRecordDelete(context, &d, 0, nullptr) != 0;
  }
  // Reads record id into `buffer` and checks its length and, for a known
  // record, its last byte of data.
  void get(int64_t id, long i, int version, std::vector<uint8_t>& buffer) {
    DsmRecordDesc d{id, table, buffer.data(), 0, static_cast<uint32_t>(buffer.size())};
    failures += dsmRecordGet(context, &d, 0) != 0 || d.length < kRecordBytes - 2 || d.length > kRecordBytes;
    if (i >= 0 && failures == 0) {
      const std::vector<uint8_t> expected = imageOf(table, i, version);
      failures += d.length != expected.size() || buffer[d.length - 2] != expected[d.length - 2];
    }
  }

  int run(Times* t) {
    if (open() != 0) return 1;
    t->commits = timed([&] {
      for (long i = 0; i < options.commits; ++i) {
        failures += begin() != 0;
        insert(options.records + i);
        failures += commit() != 0;
      }
    });
    t->load = timed([&] {
      for (long i = 0; i < options.records; i += options.batch) {
        failures += begin() != 0;
        for (long k = i; k < i + options.batch && k < options.records; ++k) ids.push_back(insert(k));
        failures += commit() != 0;
      }
    });
    std::vector<uint8_t> buffer(400);
    int cursor = -1;
    failures += dsmCursorCreate(context, table, unique, &cursor, 0) != 0;
    DsmKey low, high;
    t->reads = timed([&] {
      for (long n = 0; n < options.reads; ++n) {
        const long i = static_cast<long>((static_cast<uint64_t>(n) * 7919u) % static_cast<uint64_t>(options.records));
        bracketOf(unique, uniqueValue(i), &low, &high);
        int64_t id = 0;
        failures += dsmCursorFind(context, cursor, &low, &high, 1, kCxModeFirst, 0, nullptr, &id, nullptr) != 0 ||
                    id != ids[static_cast<size_t>(i)];
        get(id, i, 0, buffer);
      }
    });
    dsmCursorDelete(context, cursor, 0);
    cursor = -1;
    failures += dsmCursorCreate(context, table, group, &cursor, 0) != 0;
    t->scans = timed([&] {
      for (long n = 0; n < options.scans; ++n) {
        const int32_t value = static_cast<int32_t>(n % g_groups);
        bracketOf(group, value, &low, &high);
        int64_t id = 0;
        int status = dsmCursorFind(context, cursor, &low, &high, 1, kCxModeFirst, 0, nullptr, &id, nullptr);
        int found = 0;
        for (; status == 0 && found < kScanLength; ++found) {
          get(id, -1, 0, buffer);
          if (found + 1 < kScanLength)
            status = dsmCursorFind(context, cursor, &low, &high, 1, kCxModeNext, 0, nullptr, &id, nullptr);
        }
        failures += found != kScanLength;
      }
    });
    dsmCursorDelete(context, cursor, 0);
    const long changes = std::min(options.changes, options.records);
    t->updates = timed([&] {
      for (long i = 0; i < changes; i += options.batch) {
        failures += begin() != 0;
        for (long k = i; k < i + options.batch && k < changes; ++k) {
          std::vector<uint8_t> bytes = imageOf(table, k, 1);
          DsmRecordDesc d{ids[static_cast<size_t>(k)], table, bytes.data(), static_cast<uint32_t>(bytes.size()), 0};
          failures += dsmRecordUpdate(context, &d, 0, nullptr) != 0;
        }
        failures += commit() != 0;
      }
    });
    get(ids[0], 0, 1, buffer);
    t->deletes = timed([&] {
      for (long i = 0; i < changes; i += options.batch) {
        failures += begin() != 0;
        for (long k = i; k < i + options.batch && k < changes; ++k) remove(k);
        failures += commit() != 0;
      }
    });
    failures += begin() != 0;
    const long base = options.records + options.commits;
    t->forward = timed([&] {
      for (long k = 0; k < options.batch; ++k) insert(base + k);
    });
    t->rollback = timed([&] { failures += undo() != 0; });
    // The rolled-back keys are gone.
    cursor = -1;
    failures += dsmCursorCreate(context, table, unique, &cursor, 0) != 0;
    bracketOf(unique, uniqueValue(base), &low, &high);
    int64_t id = 0;
    failures += dsmCursorFind(context, cursor, &low, &high, 1, kCxModeFirst, 0, nullptr, &id, nullptr) != kCxNotFound;
    dsmCursorDelete(context, cursor, 0);
    close();
    return 0;
  }
};

// SQLite's side: the same rows in a table with a unique and a non-unique
// index, WAL mode, synchronous=FULL.
struct Sqlite {
  const Options& options;
  fs::path path;
  sqlite3* db = nullptr;
  long failures = 0;
  std::string settings;

  explicit Sqlite(const Options& o) : options(o), path(o.dir / (std::string(kName) + ".sqlite")) {}

  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    failures += sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK;
    return s;
  }
  void step(sqlite3_stmt* s) { failures += !bench::stepDone(s); }
  void insert(sqlite3_stmt* s, long i) {
    const std::vector<uint8_t> bytes = recordBytes(i);
    sqlite3_bind_int64(s, 1, i + 1);
    sqlite3_bind_blob(s, 2, bytes.data(), kRecordBytes, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 3, uniqueValue(i));
    sqlite3_bind_int64(s, 4, groupValue(i));
    step(s);
  }

  int run(Times* t) {
    bench::removeRunFiles(options.dir, path.filename().string());
    db = bench::openPeer(path.string(), options.buffers, "WAL", "FULL");
    if (!db) return 1;
    settings = "journal_mode=" + bench::pragma(db, "journal_mode") + " synchronous=" + bench::pragma(db, "synchronous") +
               " page_size=" + bench::pragma(db, "page_size") + " cache_size=" + bench::pragma(db, "cache_size");
    bench::createKeyedTable(db);
    sqlite3_stmt* ins = prepare("INSERT INTO t(id, v, k1, k2) VALUES(?, ?, ?, ?)");
    t->commits = timed([&] {
      for (long i = 0; i < options.commits; ++i) insert(ins, options.records + i);
    });
    t->load = timed([&] {
      for (long i = 0; i < options.records; i += options.batch) {
        exec(db, "BEGIN");
        for (long k = i; k < i + options.batch && k < options.records; ++k) insert(ins, k);
        exec(db, "COMMIT");
      }
    });
    sqlite3_stmt* point = prepare("SELECT id, v FROM t WHERE k1 = ?");
    t->reads = timed([&] {
      for (long n = 0; n < options.reads; ++n) {
        const long i = static_cast<long>((static_cast<uint64_t>(n) * 7919u) % static_cast<uint64_t>(options.records));
        sqlite3_bind_int64(point, 1, uniqueValue(i));
        failures += sqlite3_step(point) != SQLITE_ROW || sqlite3_column_int64(point, 0) != i + 1 ||
                    sqlite3_column_bytes(point, 1) != kRecordBytes;
        sqlite3_reset(point);
      }
    });
    sqlite3_stmt* range = prepare("SELECT id, v FROM t WHERE k2 = ? ORDER BY k2, id LIMIT 100");
    t->scans = timed([&] {
      for (long n = 0; n < options.scans; ++n) {
        sqlite3_bind_int64(range, 1, n % g_groups);
        int found = 0;
        while (sqlite3_step(range) == SQLITE_ROW) found += sqlite3_column_bytes(range, 1) == kRecordBytes;
        sqlite3_reset(range);
        failures += found != kScanLength;
      }
    });
    const long changes = std::min(options.changes, options.records);
    sqlite3_stmt* update = prepare("UPDATE t SET v = ? WHERE id = ?");
    t->updates = timed([&] {
      for (long i = 0; i < changes; i += options.batch) {
        exec(db, "BEGIN");
        for (long k = i; k < i + options.batch && k < changes; ++k) {
          const std::vector<uint8_t> bytes = recordBytes(k, 1);
          sqlite3_bind_blob(update, 1, bytes.data(), kRecordBytes, SQLITE_TRANSIENT);
          sqlite3_bind_int64(update, 2, k + 1);
          step(update);
        }
        exec(db, "COMMIT");
      }
    });
    sqlite3_stmt* remove = prepare("DELETE FROM t WHERE id = ?");
    t->deletes = timed([&] {
      for (long i = 0; i < changes; i += options.batch) {
        exec(db, "BEGIN");
        for (long k = i; k < i + options.batch && k < changes; ++k) {
          sqlite3_bind_int64(remove, 1, k + 1);
          step(remove);
        }
        exec(db, "COMMIT");
      }
    });
    exec(db, "BEGIN");
    const long base = options.records + options.commits;
    t->forward = timed([&] {
      for (long k = 0; k < options.batch; ++k) insert(ins, base + k);
    });
    t->rollback = timed([&] { failures += !exec(db, "ROLLBACK"); });
    for (sqlite3_stmt* s : {ins, point, range, update, remove}) sqlite3_finalize(s);
    sqlite3_close(db);
    bench::removeRunFiles(options.dir, path.filename().string());
    return 0;
  }
};

// One phase's rates and their ratio; a target is met when ours reaches
// `target` times SQLite's rate.
void line(const char* name, long n, double ours, double theirs, double target) {
  const double ratio = theirs / ours;
  std::printf("%-9s %9.0f/s  sqlite %9.0f/s  ratio %5.2f", name, n / ours, n / theirs, ratio);
  if (target > 0) {
    std::printf("  target %.2f %s\n", target, ratio >= target ? "met" : "MISSED");
  } else {
    std::printf("  (reported)\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!bench::parseFlags(argc, argv,
                         {{"--commits", &o.commits}, {"--records", &o.records}, {"--batch", &o.batch},
                          {"--reads", &o.reads}, {"--scans", &o.scans}, {"--changes", &o.changes},
                          {"--buffers", &o.buffers}, {"--cluster-kb", &o.clusterKb}, {"--dir", &o.dir}}) ||
      o.batch <= 0 || o.records <= 0) {
    std::fprintf(stderr, "usage: %s [--commits N] [--records N] [--batch N] [--reads N] [--scans N] "
                         "[--changes N] [--buffers N] [--cluster-kb N] [--dir D]\n", argv[0]);
    return 2;
  }
  g_groups = std::max(1L, o.records / 1000);
  Engine engine(o);
  Sqlite sqlite(o);
  Times ours, theirs;
  if (engine.run(&ours) != 0 || sqlite.run(&theirs) != 0) return 1;
  if (engine.failures != 0 || sqlite.failures != 0) {
    std::fprintf(stderr, "dsm bench: %ld of our checks and %ld of SQLite's failed\n", engine.failures,
                 sqlite.failures);
    return 1;
  }
  std::printf("both: records of %d bytes, %d buffers/pages of %d bytes; clusters of %d KB; sqlite %s %s\n",
              kRecordBytes, o.buffers, bench::kBlockSize, o.clusterKb, sqlite3_libversion(), sqlite.settings.c_str());
  const long changes = std::min(o.changes, o.records);
  line("commits", o.commits, ours.commits, theirs.commits, 1.0);
  line("load", o.records, ours.load, theirs.load, o.clusterKb >= 16384 ? 1.0 : 0);
  line("reads", o.reads, ours.reads, theirs.reads, 0.67);
  line("scans", o.scans * kScanLength, ours.scans, theirs.scans, 0.67);
  line("updates", changes, ours.updates, theirs.updates, 0.67);
  line("deletes", changes, ours.deletes, theirs.deletes, 0.67);
  line("forward", o.batch, ours.forward, theirs.forward, 0);
  line("rollback", o.batch, ours.rollback, theirs.rollback, 0);
  std::printf("rollback %9.0f/s against its forward work %9.0f/s: %s\n", o.batch / ours.rollback,
              o.batch / ours.forward, ours.rollback <= ours.forward ? "met" : "MISSED");
  return 0;
}
