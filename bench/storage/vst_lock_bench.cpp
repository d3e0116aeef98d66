// The lock table's virtual table read whole against the same number of rows
// of an ordinary table: a broker (this process) opens the database in
// shared memory, holds one record lock on each of N records, and reads
// rows 1 to N of the lock table through dsmRecordGet, as a cursor over the
// table would; then it reads the N records by their ids the same way.
// Reported: both rates and their ratio (the lock table's rows are built
// from the lock chains at each fetch; each continues where the last ended).
//
//   kv_vst_lock_bench [--locks N] [--buffers N] [--dir D]
//     defaults 100000 locks (and records), 10000 buffers, the temporary
//     directory.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/storage/command_line.h"
#include "bench/storage/engine_setup.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/env/dsm_frame.h"
#include "devevoza/dbmgr/lk/lock_manager.h"
#include "devevoza/dbmgr/om/dsm_transaction.h"
#include "devevoza/dbmgr/om/user_connect.h"
#include "devevoza/dbmgr/rm/object_cache.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTable = 20;
constexpr int kLockTable = -16412;
constexpr int kTagLockEntries = 29;

struct Options {
  long locks = 100000;
  int buffers = 10000;
  fs::path dir = fs::temp_directory_path();
};

int enterTable(DsmContext* context) {
  return dsmCall(context, [&]() -> int {
    omCacheInsert(context, kOmTable, kTable, ObjectDescriptor{bench::kDataArea, 0, 0, 0, 0, 0});
    return 0;
  });
}

// Loads the records single-user: their ids, or none after a failure.
std::vector<int64_t> load(const std::string& db, const Options& o) {
  std::vector<int64_t> ids;
  DsmContext* context = bench::newDsmContext(db, bench::kAccessSingleUser, o.buffers, true);
  if (!context || dsmUserConnect(context, "load", kConnectSingleUser) != 0) return ids;
  enterTable(context);
  int level = 0;
  for (long i = 0; i < o.locks; ++i) {
    if (i % 10000 == 0 && dsmTransaction(context, &level, kTxnBegin, nullptr, nullptr) != 0) return {};
    std::vector<uint8_t> r(200);
    int size = 0;
    recRecordInit(kTable, r.data(), static_cast<int>(r.size()), &size, 5);
    for (int n = 2; n <= 5; ++n) recPutLONG(r.data(), static_cast<int>(r.size()), &size, n, 0, static_cast<int32_t>(i * n), 0);
    DsmRecordDesc d{0, kTable, r.data(), static_cast<uint32_t>(size), 0};
    if (dsmRecordCreate(context, &d, 0) != 0) return {};
    ids.push_back(d.recordId);
    if (i % 10000 == 9999 || i + 1 == o.locks) dsmTransaction(context, &level, kTxnCommit, nullptr, nullptr);
  }
  dsmUserDisconnect(context, 0);
  dsmContextDelete(context);
  return ids;
}

// Reads rows by number (or records by id): false at the first failure.
bool readAll(DsmContext* context, int table, const std::vector<int64_t>& rows) {
  std::vector<uint8_t> out(512);
  for (const int64_t row : rows) {
    DsmRecordDesc d{row, table, out.data(), 0, static_cast<uint32_t>(out.size())};
    if (dsmRecordGet(context, &d, 0) != 0) {
      std::fprintf(stderr, "kv_vst_lock_bench: row %lld of table %d not read\n", static_cast<long long>(row), table);
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!bench::parseFlags(argc, argv, {{"--locks", &o.locks}, {"--buffers", &o.buffers}, {"--dir", &o.dir}})) {
    std::fprintf(stderr, "usage: kv_vst_lock_bench [--locks N] [--buffers N] [--dir D]\n");
    return 2;
  }
  const std::string db = (o.dir / ("kv_vst_lock_bench_" + std::to_string(::getpid()))).string();
  if (bench::createDatabase(db, 0) != 0) return 1;
  const std::vector<int64_t> ids = load(db, o);
  if (ids.empty()) {
    std::fprintf(stderr, "kv_vst_lock_bench: the load failed\n");
    return 1;
  }
  DsmContext* broker = bench::newDsmContext(db, bench::kAccessBroker, o.buffers, true);
  dsmContextSetLong(broker, kTagLockEntries, static_cast<int>(o.locks + 1000));
  if (!broker || dsmUserConnect(broker, "broker", kConnectOpen | kConnectLogs) != 0) {
    std::fprintf(stderr, "kv_vst_lock_bench: the broker's open failed\n");
    return 1;
  }
  enterTable(broker);
  int status = dsmCall(broker, [&]() -> int {
    for (const int64_t id : ids) {
      const LockKey key{kTable, id};
      if (const int s = lkRequestAndWait(broker, &key, kLockS, "bench"); s != 0) return s;
    }
    return 0;
  });
  if (status != 0) {
    std::fprintf(stderr, "kv_vst_lock_bench: the locks were not granted (%d)\n", status);
  } else {
    std::vector<int64_t> rows(ids.size());
    for (size_t n = 0; n < rows.size(); ++n) rows[n] = static_cast<int64_t>(n) + 1;
    bool read = true;
    // One warm-up pass each, then the timed pass.
    read = readAll(broker, kLockTable, rows) && readAll(broker, kTable, ids);
    const double lockSeconds = bench::timed([&] { read = read && readAll(broker, kLockTable, rows); });
    const double tableSeconds = bench::timed([&] { read = read && readAll(broker, kTable, ids); });
    if (!read) {
      status = 1;
    } else {
      const double count = static_cast<double>(ids.size());
      std::printf("%ld locks held, %d buffers\n", o.locks, o.buffers);
      std::printf("  lock table rows %10.0f/s   table records %10.0f/s   ratio %.2f\n", count / lockSeconds,
                  count / tableSeconds, lockSeconds / tableSeconds);
    }
  }
  dsmCall(broker, [&]() -> int {
    lkReleaseAllUserLocks(broker, 0);
    return 0;
  });
  dsmUserDisconnect(broker, 0);
  dsmContextDelete(broker);
  for (const auto& entry : fs::directory_iterator(o.dir)) {
    if (entry.path().filename().string().rfind("kv_vst_lock_bench_" + std::to_string(::getpid()), 0) == 0) {
      fs::remove(entry.path());
    }
  }
  return status;
}
