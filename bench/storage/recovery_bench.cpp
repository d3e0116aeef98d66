// Crash recovery's redo speed. A child process runs a workload of N changes
// (records of 100 bytes created, then updated, in transactions of B changes,
// each committed durably) on a database with its before-image log on disk,
// leaves one more transaction open and is killed with SIGKILL. The parent
// opens the database again, which runs crash recovery, and reports the
// notes it redid per second (as the recovery measured its redo pass) beside
// the rate at which the workload wrote its notes. The redo starts at the
// newest cluster (its checkpoint flushed every earlier change), so the
// cluster size sets how much of the workload is redone. Every committed
// record is read back after the recovery: a wrong answer fails the run.
//
//   kv_recovery_bench [--changes N] [--batch N] [--buffers N]
//                     [--cluster-kb N] [--dir D]
//     defaults 1000000 changes in transactions of 1000, 10000 buffers of
//     4096 bytes, clusters of 65536 KB (the log's first four are written
//     at the open), the temporary directory. A cluster of exactly 262144
//     KB is refused by the log's check of its stored size.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/storage/command_line.h"
#include "bench/storage/engine_setup.h"
#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "devevoza/support/msg_args.h"

namespace {

namespace fs = std::filesystem;
using bench::kDataArea;
using bench::recordBytes;

constexpr const char* kName = "kv_recovery_bench";

struct Options {
  long changes = 1000000;
  long batch = 1000;
  int buffers = 10000;
  int clusterKb = 65536;
  fs::path dir = fs::temp_directory_path();
};

// What the child tells the parent before it dies.
struct Workload {
  long records = 0;       // created, each once updated when the workload got that far
  long updated = 0;
  uint64_t notes = 0;     // notes the workload wrote
  double seconds = 0;
};

// The recovery's own report: notes redone, its rate, blocks changed, notes
// undone.
struct Recovery {
  std::vector<int64_t> done;
};

int keepRecoveryReport(void* userData, int kind, const char*, int, MsgArgs args) {
  if (kind != kMessageFormat || args.empty() || args[0].kind != MsgArgKind::Text || args[0].text == nullptr ||
      std::strncmp(args[0].text, "%BCrash recovery done", 21) != 0) {
    return 0;
  }
  auto* recovery = static_cast<Recovery*>(userData);
  for (const MsgArg& arg : args) {
    if (arg.kind == MsgArgKind::Signed) recovery->done.push_back(arg.s);
    if (arg.kind == MsgArgKind::Unsigned) recovery->done.push_back(static_cast<int64_t>(arg.u));
  }
  return 0;
}

// The child's work: never returns.
[[noreturn]] void runWorkload(const Options& o, const std::string& db, int fd) {
  DsmContext* context = dbContextNew();
  if (bench::openEngine(context, db, o.buffers) != 0) ::_exit(1);
  std::vector<int32_t> dbkeys;
  dbkeys.reserve(static_cast<size_t>(o.changes));
  Workload w;
  const uint64_t firstNote = rlBiControl()->sequence;
  const double seconds = bench::timed([&] {
    for (long done = 0; done < o.changes;) {
      tmStartTransaction(context);
      for (long b = 0; b < o.batch && done < o.changes; ++b, ++done) {
        // Creates first; past half the changes each record is updated once.
        if (done < o.changes / 2 + o.changes % 2) {
          const int32_t dbkey = rmRecordCreate(context, kDataArea, kDataArea, recordBytes(w.records), 0);
          if (dbkey <= 0) ::_exit(1);
          dbkeys.push_back(dbkey);
          ++w.records;
        } else {
          if (rmRecordUpdate(context, kDataArea, dbkeys[static_cast<size_t>(w.updated)],
                             recordBytes(w.updated, 1), 0) != 0) {
            ::_exit(1);
          }
          ++w.updated;
        }
      }
      if (tmEndTransaction(context, kTmCommit, nullptr, 0) != 0) ::_exit(1);
    }
  });
  w.notes = rlBiControl()->sequence - firstNote;
  w.seconds = seconds;
  if (::write(fd, &w, sizeof w) != static_cast<ssize_t>(sizeof w) ||
      ::write(fd, dbkeys.data(), dbkeys.size() * sizeof(int32_t)) !=
          static_cast<ssize_t>(dbkeys.size() * sizeof(int32_t))) {
    ::_exit(1);
  }
  // One transaction open at the crash: the recovery undoes it too.
  tmStartTransaction(context);
  for (long i = 0; i < 100; ++i) rmRecordCreate(context, kDataArea, kDataArea, recordBytes(-1 - i), 0);
  rlBiFlushTo(context, UINT64_MAX);
  ::kill(::getpid(), SIGKILL);
  ::_exit(1);
}

bool readAll(int fd, void* out, size_t size) {
  auto* bytes = static_cast<uint8_t*>(out);
  while (size > 0) {
    const ssize_t got = ::read(fd, bytes, size);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!bench::parseFlags(argc, argv,
                         {{"--changes", &o.changes}, {"--batch", &o.batch}, {"--buffers", &o.buffers},
                          {"--cluster-kb", &o.clusterKb}, {"--dir", &o.dir}}) ||
      o.changes < 1 || o.batch < 1) {
    std::fprintf(stderr,
                 "usage: kv_recovery_bench [--changes N] [--batch N] [--buffers N] [--cluster-kb N] [--dir D]\n");
    return 2;
  }
  const std::string db = (o.dir / kName).string();
  if (bench::createRunDatabase(o.dir, kName, o.clusterKb) != 0) return 1;
  int fds[2];
  if (::pipe(fds) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    runWorkload(o, db, fds[1]);
  }
  ::close(fds[1]);
  Workload w;
  std::vector<int32_t> dbkeys;
  const bool told = readAll(fds[0], &w, sizeof w) && (dbkeys.resize(static_cast<size_t>(w.records)), true) &&
                    readAll(fds[0], dbkeys.data(), dbkeys.size() * sizeof(int32_t));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!told || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
    std::fprintf(stderr, "recovery bench: the workload did not run to its crash (status %d)\n", status);
    return 1;
  }
  // What the workload wrote is on disk before the clock starts.
  bench::syncRunFiles(o.dir, kName);

  Recovery recovery;
  DsmContext* context = dbContextNew();
  context->userData = &recovery;
  context->messageCallback = keepRecoveryReport;
  double openSeconds = 0;
  const int opened = [&] {
    int result = 1;
    openSeconds = bench::timed([&] { result = bench::openEngine(context, db, o.buffers); });
    return result;
  }();
  if (opened != 0 || recovery.done.size() < 4) {
    std::fprintf(stderr, "recovery bench: the open did not run crash recovery\n");
    return 1;
  }
  long wrong = 0;
  std::vector<uint8_t> out(bench::kRecordBytes);
  for (long i = 0; i < w.records; ++i) {
    const int length = rmRecordRead(context, kDataArea, dbkeys[static_cast<size_t>(i)], out);
    wrong += length != bench::kRecordBytes || out != recordBytes(i, i < w.updated ? 1 : 0);
  }
  bench::closeEngine(context);
  bench::removeRunFiles(o.dir, kName);
  if (wrong != 0) {
    std::fprintf(stderr, "recovery bench: %ld of %ld committed records are wrong after the recovery\n", wrong,
                 w.records);
    return 1;
  }
  std::printf("engine: records of %d bytes, blocks of %d bytes, %d buffers, log clusters of %d KB, durable commits\n",
              bench::kRecordBytes, bench::kBlockSize, o.buffers, o.clusterKb);
  std::printf("workload: %ld changes (%ld creates, %ld updates) in transactions of %ld: %llu notes in %.2f s, "
              "%.0f notes/s\n",
              o.changes, w.records, w.updated, o.batch, static_cast<unsigned long long>(w.notes), w.seconds,
              w.seconds > 0 ? static_cast<double>(w.notes) / w.seconds : 0.0);
  std::printf("recovery: %lld notes redone at %lld notes/s (%lld changed a block), %lld undone; the open took "
              "%.2f s\n",
              static_cast<long long>(recovery.done[0]), static_cast<long long>(recovery.done[1]),
              static_cast<long long>(recovery.done[2]), static_cast<long long>(recovery.done[3]), openSeconds);
  return 0;
}
