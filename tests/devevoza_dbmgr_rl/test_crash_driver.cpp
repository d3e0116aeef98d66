// The crash driver: a child process opens a generated database single-user,
// runs transactions and kills itself with SIGKILL at a chosen point (after
// commits, inside a transaction after a full log block, after a
// checkpoint), telling the parent through a pipe each record it committed.
// The parent then finds a database that says it needs crash recovery: the
// checker calls it "not closed cleanly", a read-only open refuses it and
// changes nothing, and the writable open recovers it to exactly the
// committed records. Two processes opening the same database: the second is
// refused while the first holds the lock file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/block/block_messages.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/block_layout.h"
#include "devevoza/dbmgr/om/engine_open.h"
#include "devevoza/dbmgr/om/lock_file.h"
#include "devevoza/dbmgr/om/object_manager.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/block_chains.h"
#include "devevoza/dbmgr/rl/crash_test.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "devevoza/support/byte_order.h"
#include "tests/devevoza_dbmgr_rl/engine_fixture.h"

namespace KV_TEST_FILE_ID {

namespace fs = std::filesystem;
using rltest::engineEnvironmentFor;
using rltest::environmentFor;

constexpr int kDataArea = 8;
constexpr int kChildFailed = 3;

enum class CrashPoint {
  AfterCommits,
  InsideTransactionAfterFullLogBlock,
  AfterCheckpoint,
  // Two users of the process, each inside a transaction.
  TwoUsersInsideTransactions,
  // One user's transaction open across another's commit: its changes lie
  // on both sides of that end note.
  OpenAcrossAnotherCommit,
  // Both: two open transactions, one of them across a commit.
  TwoOpenAcrossACommit,
  // An open transaction backed out to a savepoint before another user's
  // commit, the backout's own notes on the far side of that end note.
  SavepointBackoutAcrossACommit,
  // Inside a transaction whose notes grew the log to 1.9 MB, or to 200 KB.
  InsideTransactionWithALargeLog,
  InsideTransactionWithAMediumLog,
};

struct CrashCase {
  const char* name;
  CrashPoint point;
  int clusterKb;
  int commits;  // before the crash point
  // A second child recovers the database and is killed before its close:
  // the next recovery redoes the same log again.
  bool killAfterRecovery = false;
};

// What the child tells the parent about each record: sent after the
// commit returned (or, for the open transaction's record, after its create).
struct Written {
  int32_t dbkey = 0;
  int32_t length = 0;
  uint8_t seed = 0;
  uint8_t committed = 0;
};

std::vector<uint8_t> row(size_t length, uint8_t seed) { return std::vector<uint8_t>(length, seed); }

void tell(int fd, const Written& w) {
  if (::write(fd, &w, sizeof w) != static_cast<ssize_t>(sizeof w)) ::_exit(kChildFailed);
}

// The child's committed records, in order.
std::vector<int32_t> committedKeys;

bool commitOneRow(DsmContext* a, int fd, size_t length, uint8_t seed) {
  tmStartTransaction(a);
  const int32_t dbkey = rmRecordCreate(a, kDataArea, kDataArea, row(length, seed), 0);
  if (dbkey <= 0 || tmEndTransaction(a, kTmCommit, nullptr, 0) != 0) return false;
  tell(fd, {dbkey, static_cast<int32_t>(length), seed, 1});
  committedKeys.push_back(dbkey);
  return true;
}

// A second user of the child's database, on slot 1.
DsmContext* secondUser(DsmContext* a) {
  DsmContext* b = dbContextNew();
  b->environment = a->environment;
  b->userData = a->userData;
  b->messageCallback = a->messageCallback;
  b->user = dbUserSlotClaim(b, 1, 0);
  return b;
}

// A record created inside a transaction that stays open: reported, never
// to be found after recovery.
bool createOpen(DsmContext* user, int fd, size_t length, uint8_t seed) {
  const int32_t dbkey = rmRecordCreate(user, kDataArea, kDataArea, row(length, seed), 0);
  if (dbkey <= 0) return false;
  tell(fd, {dbkey, static_cast<int32_t>(length), seed, 0});
  return true;
}

// Changes of committed records inside a transaction that stays open: an
// update to another length and a delete; recovery gives both records back
// as committed.
bool changeCommitted(DsmContext* user, size_t which, uint8_t seed) {
  if (committedKeys.size() <= which + 1) return false;
  return rmRecordUpdate(user, kDataArea, committedKeys[which], row(300, seed), 0) == 0 &&
         rmDeleteLocked(user, kDataArea, committedKeys[which + 1]) == 0;
}

// The open transactions of the multi-user crash points.
bool interleave(DsmContext* a, int fd, CrashPoint point) {
  DsmContext* b = secondUser(a);
  if (b->user == nullptr) return false;
  tmStartTransaction(a);
  if (point == CrashPoint::SavepointBackoutAcrossACommit) {
    // Savepoint 2 before the first change, 3 after some; the work after 3
    // is backed out (its undo writes notes of its own), savepoint 3 set
    // again and more work done.
    if (tmSavePoint(a, 2, 0, 0, 0, 0, 0) != 0 || !createOpen(a, fd, 110, 0x31) ||
        !changeCommitted(a, 6, 0x32) || tmSavePoint(a, 3, 0, 0, 0, 0, 0) != 0 ||
        !createOpen(a, fd, 112, 0x33) || !changeCommitted(a, 0, 0x34)) {
      return false;
    }
    tmrej(a, 0, 3);
    if (tmSavePoint(a, 3, 0, 0, 0, 0, 0) != 0) return false;
  }
  if (!createOpen(a, fd, 120, 0x41) || !changeCommitted(a, 0, 0x42)) return false;
  if (point != CrashPoint::TwoUsersInsideTransactions) {
    // Another user's commit while the first one's transaction is open.
    if (!commitOneRow(b, fd, 130, 0x43)) return false;
    if (!createOpen(a, fd, 140, 0x44) || !changeCommitted(a, 2, 0x45)) return false;
  }
  if (point != CrashPoint::OpenAcrossAnotherCommit) {
    tmStartTransaction(b);
    if (!createOpen(b, fd, 150, 0x46) || !changeCommitted(b, 4, 0x47)) return false;
    if (!createOpen(a, fd, 160, 0x48)) return false;
  }
  // Everything reaches the log on disk, as a later commit would force it.
  rlBiFlushTo(a, UINT64_MAX);
  return true;
}

// The child's work up to its crash point; false when something failed
// before it (the child then exits with kChildFailed instead of dying).
bool workUntil(DsmContext* a, int fd, const CrashCase& crash) {
  for (int n = 0; n < crash.commits; ++n) {
    if (!commitOneRow(a, fd, 100 + n, static_cast<uint8_t>(n + 1))) return false;
  }
  switch (crash.point) {
    case CrashPoint::AfterCommits:
      return true;
    case CrashPoint::InsideTransactionAfterFullLogBlock: {
      const uint64_t committed = rlBiControl()->onDisk;
      tmStartTransaction(a);
      // One record of the largest size fills more log blocks than the log
      // keeps in its buffers: some reach the disk before the end.
      const int32_t dbkey = rmRecordCreate(a, kDataArea, kDataArea, row(kRmRecordMax, 2), 0);
      if (dbkey <= 0) return false;
      tell(fd, {dbkey, kRmRecordMax, 2, 0});
      return rlBiControl()->onDisk > committed;
    }
    case CrashPoint::AfterCheckpoint: {
      const uint32_t counter = rlBiControl()->counter;
      for (int n = 0; n < 200 && rlBiControl()->counter == counter; ++n) {
        if (!commitOneRow(a, fd, 2000, static_cast<uint8_t>(n))) return false;
      }
      return rlBiControl()->counter != counter;
    }
    case CrashPoint::TwoUsersInsideTransactions:
    case CrashPoint::OpenAcrossAnotherCommit:
    case CrashPoint::TwoOpenAcrossACommit:
    case CrashPoint::SavepointBackoutAcrossACommit:
      return interleave(a, fd, crash.point);
    case CrashPoint::InsideTransactionWithALargeLog:
    case CrashPoint::InsideTransactionWithAMediumLog: {
      tmStartTransaction(a);
      const BiControl& log = *rlBiControl();
      // The large log is the log's size; the medium one the transaction's
      // notes (the fresh log holds them without growing).
      const bool large = crash.point == CrashPoint::InsideTransactionWithALargeLog;
      const int64_t bytes = large ? 1900000 : 0;
      const int pairs = large ? 0 : 4;
      // Records of the largest size made and deleted again (some 64 KB of
      // notes each time): the log grows, the data area does not.
      for (uint8_t seed = 1; seed <= pairs || int64_t{log.logBlocks} * log.blockSize < bytes; ++seed) {
        const int32_t dbkey = rmRecordCreate(a, kDataArea, kDataArea, row(kRmRecordMax, seed), 0);
        if (dbkey <= 0 || rmDeleteLocked(a, kDataArea, dbkey) != 0) return false;
      }
      if (!createOpen(a, fd, 100, 0x51)) return false;
      rlBiFlushTo(a, UINT64_MAX);
      return true;
    }
  }
  return false;
}

// A pipe's two ends, closed when done.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void closeEnd(int i) {
    ::close(fds[i]);
    fds[i] = -1;
  }
};

// Runs the child up to the crash point and kills it there: true when it
// died by SIGKILL. `written` receives what the child reported.
bool crashAt(const std::string& db, const CrashCase& crash, std::vector<Written>* written) {
  Pipe report;
  const pid_t child = ::fork();
  if (child == 0) {
    report.closeEnd(0);
    envtest::Context c;
    if (engineEnvironmentFor(c, db) != 0) ::_exit(kChildFailed);
    if (dbEngineOpen(c.context, 0) != 0 || !workUntil(c.context, report.fds[1], crash)) ::_exit(kChildFailed);
    ::kill(::getpid(), SIGKILL);
    ::_exit(kChildFailed);
  }
  report.closeEnd(1);
  Written w;
  while (child > 0 && ::read(report.fds[0], &w, sizeof w) == static_cast<ssize_t>(sizeof w)) written->push_back(w);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A child opens the database (running crash recovery) and is killed
// before it closes: true when it died by SIGKILL after a good open.
bool recoverAndDie(const std::string& db) {
  const pid_t child = ::fork();
  if (child == 0) {
    envtest::Context c;
    if (engineEnvironmentFor(c, db) != 0) ::_exit(kChildFailed);
    if (dbEngineOpen(c.context, 0) != 0) ::_exit(kChildFailed);
    ::kill(::getpid(), SIGKILL);
    ::_exit(kChildFailed);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Every database file's bytes (the lock file and the message log aside).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".lk" || entry.path().extension() == ".lg") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[name] = bytes.str();
  }
  return files;
}

// The names of the files whose bytes differ (or that came or went).
std::vector<std::string> changedFiles(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : before) {
    const auto found = after.find(name);
    if (found == after.end() || found->second != bytes) names.push_back(name);
  }
  for (const auto& [name, bytes] : after) {
    if (before.count(name) == 0) names.push_back(name);
  }
  return names;
}

uint32_t masterState(const std::string& db) {
  std::ifstream in(db + ".d1", std::ios::binary);
  in.seekg(rltest::kBlockSize + kMbDbState);
  uint8_t bytes[4] = {};
  in.read(reinterpret_cast<char*>(bytes), 4);
  return loadLE32(bytes);
}

bool anyProblemHas(const KvdbCheckResult& check, const std::string& text) {
  for (const std::string& p : check.problems) {
    if (p.find(text) != std::string::npos) return true;
  }
  return false;
}

// After a fatal exit or an open that must not be closed cleanly: nothing
// more is written.
void dropWithoutClose(DsmContext* a) {
  tmTableFree(a);
  rlLogsClose(a);
  bkCloseAllExtents(a);
  bkScratchFree(a);
  omSetObjectReader(nullptr);
  dbLockFileDelete(a, a->environment->path);
}

std::vector<std::string> formats(const envtest::MessageLog& log) {
  std::vector<std::string> out;
  for (const envtest::Message& m : log.messages) out.push_back(m.format.empty() ? std::to_string(m.number) : m.format);
  return out;
}

// The reopened database holds every record the child reported committed,
// byte for byte, and nothing of the transaction that was open.
void expectCommittedWork(DsmContext* a, const std::vector<Written>& written) {
  for (const Written& w : written) {
    SCOPED_TRACE(::testing::Message() << "dbkey " << w.dbkey << (w.committed ? " committed" : " open"));
    std::vector<uint8_t> out(kRmRecordMax);
    const int length = rmRecordRead(a, kDataArea, w.dbkey, out);
    if (!w.committed) {
      EXPECT_LT(length, 0) << "nothing of the open transaction";
      continue;
    }
    ASSERT_EQ(length, w.length);
    out.resize(static_cast<size_t>(length));
    EXPECT_EQ(out, row(static_cast<size_t>(w.length), w.seed));
  }
}

// A block the open transaction made above the high-water mark is EMPTY
// once backed out: recovery puts it on the free chain rather than leaving
// it at the top of the area, reached by no chain.
void expectNoEmptyBlockAtHighWater(DsmContext* a) {
  const AreaDescriptor* area = bkAreaDescriptor(a, kDataArea);
  ASSERT_NE(area, nullptr);
  BufferControl* top = bmLockBuffer(a, kDataArea, bkBlockDbkey(a, kDataArea, area->highWater), kBmShare, 1);
  EXPECT_NE(bmBlockAddress(a, top)[kBhType], kBlockEmpty) << "block " << area->highWater;
  bmReleaseBuffer(a, top);
}

TEST(CrashDriver, ACrashedDatabaseReopensWithExactlyItsCommittedWork) {
  const std::vector<CrashCase> cases = {
      {"after the first commit", CrashPoint::AfterCommits, 1024, 1},
      {"after 5 commits", CrashPoint::AfterCommits, 1024, 5},
      {"after 20 commits", CrashPoint::AfterCommits, 1024, 20},
      // One cluster holds the whole record: its notes' first blocks reach
      // the disk, their ends do not.
      {"inside a transaction after a full log block", CrashPoint::InsideTransactionAfterFullLogBlock, 1024, 1},
      {"after a checkpoint", CrashPoint::AfterCheckpoint, 16, 0},  // 4 blocks a cluster
      {"inside a transaction, the recovering process killed too", CrashPoint::InsideTransactionAfterFullLogBlock,
       1024, 3, true},
      {"two users inside transactions", CrashPoint::TwoUsersInsideTransactions, 1024, 8},
      {"a transaction open across another user's commit", CrashPoint::OpenAcrossAnotherCommit, 1024, 8},
      {"two open transactions, one across a commit", CrashPoint::TwoOpenAcrossACommit, 1024, 8},
      {"two open transactions, the recovering process killed too", CrashPoint::TwoOpenAcrossACommit, 1024, 8,
       true},
      {"a transaction backed out to a savepoint, open across a commit", CrashPoint::SavepointBackoutAcrossACommit,
       1024, 8},
  };
  for (const CrashCase& crash : cases) {
    SCOPED_TRACE(crash.name);
    kv::test::TempDir dir;
    KvdbCreateOptions options = blocktest::threeAreas(dir.path());
    options.clusterKb = crash.clusterKb;
    std::string error;
    ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
    std::vector<Written> written;
    ASSERT_TRUE(crashAt(options.db, crash, &written)) << "the child did not reach its crash point";
    ASSERT_FALSE(written.empty());
    if (crash.killAfterRecovery) {
      ASSERT_TRUE(recoverAndDie(options.db));
    }

    EXPECT_EQ(masterState(options.db), uint32_t{kDbStateInUse}) << "the in-use mark reached the disk first";
    EXPECT_TRUE(fs::exists(dbLockFilePath(options.db))) << "the killed process left its lock file";
    const KvdbCheckResult crashed = kvdbCheck(options.db);
    EXPECT_TRUE(anyProblemHas(crashed, "not closed cleanly")) << ::testing::PrintToString(crashed.problems);
    EXPECT_FALSE(anyProblemHas(crashed, "damaged")) << ::testing::PrintToString(crashed.problems);

    // A read-only open cannot recover: refused, every file as it was.
    const std::map<std::string, std::string> before = snapshot(dir.path());
    {
      envtest::Context c;
      ASSERT_EQ(environmentFor(c, options.db), 0);
      c.control()->integrity = 1;
      int result = 0;
      const std::optional<int> fatal =
          envtest::fatalStatus(c.context, [&] { result = dbEngineOpen(c.context, kOpenReadOnly); });
      ASSERT_FALSE(fatal.has_value()) << ::testing::PrintToString(c.log.numbers());
      EXPECT_NE(result, 0) << "no silent read-only open of a crashed database";
      EXPECT_NE(c.log.findFormat("%BThe database %s was not closed cleanly and needs crash recovery, which a "
                                 "read-only open cannot run; the open was refused and nothing was changed."),
                nullptr);
      if (result == 0) dbEngineClose(c.context);
    }
    EXPECT_EQ(changedFiles(before, snapshot(dir.path())), std::vector<std::string>{})
        << "the refused open changed nothing";

    // The log of the crash reads forward to its last whole note: an open
    // that skips recovery walks it to its end without a damage verdict.
    {
      envtest::Context c;
      ASSERT_EQ(environmentFor(c, options.db), 0);
      c.control()->integrity = 1;
      int result = -1;
      const std::optional<int> fatal =
          envtest::fatalStatus(c.context, [&] { result = dbEngineOpen(c.context, kOpenNoCrashRecovery); });
      EXPECT_FALSE(fatal.has_value()) << ::testing::PrintToString(c.log.numbers());
      EXPECT_EQ(result, 0);
      EXPECT_EQ(c.control()->abnormalEnd, 0);
      dropWithoutClose(c.context);
    }

    const std::map<std::string, std::string> beforeRecovery = snapshot(dir.path());
    // The writable open recovers: the committed records are there, the open
    // transaction's record is not, and the close leaves it closed cleanly.
    for (const bool again : {false, true}) {
      SCOPED_TRACE(again ? "second open" : "recovering open");
      envtest::Context c;
      ASSERT_EQ(engineEnvironmentFor(c, options.db), 0);
      int result = -1;
      const std::optional<int> fatal = envtest::fatalStatus(c.context, [&] {
        result = dbEngineOpen(c.context, 0);
        if (result == 0) {
          expectCommittedWork(c.context, written);
          expectNoEmptyBlockAtHighWater(c.context);
        }
      });
      ASSERT_FALSE(fatal.has_value()) << ::testing::PrintToString(formats(c.log));
      ASSERT_EQ(result, 0);
      EXPECT_EQ(c.log.findFormat("%BThe database %s was not closed cleanly: crash recovery runs.") != nullptr, !again);
      // A recovery that ended the transaction leaves nothing to back out.
      const bool openTransaction = crash.point != CrashPoint::AfterCommits &&
                                   crash.point != CrashPoint::AfterCheckpoint && !again &&
                                   !crash.killAfterRecovery;
      EXPECT_EQ(c.log.findFormat("%BCrash recovery backs out the log's tail") != nullptr, openTransaction);
      if (crash.killAfterRecovery && !again) {
        // The recovery before redid and undid everything: the same log
        // redone again changes no block and undoes nothing.
        const envtest::Message* done = c.log.findFormat("%BCrash recovery done");
        ASSERT_NE(done, nullptr);
        ASSERT_EQ(done->numbers.size(), 4u);
        EXPECT_GT(done->numbers[0], 0) << "notes were read again";
        EXPECT_EQ(done->numbers[3], 0) << "notes undone";
      }
      EXPECT_EQ(c.control()->abnormalEnd, 0);
      dbEngineClose(c.context);
      EXPECT_EQ(masterState(options.db), uint32_t{kDbStateClosed});
    }
    if (crash.killAfterRecovery) {
      // Blocks made again by the redo get their notes again: every block of
      // the data area ends as the first recovery left it (the extent's
      // header block holds the open stamps).
      const std::map<std::string, std::string> after = snapshot(dir.path());
      for (const auto& [name, bytes] : beforeRecovery) {
        if (name.find("_8.") == std::string::npos) continue;
        ASSERT_EQ(after.count(name), 1u) << name;
        EXPECT_TRUE(bytes.substr(rltest::kBlockSize) == after.at(name).substr(rltest::kBlockSize)) << name;
      }
    }
    const KvdbCheckResult check = kvdbCheck(options.db);
    EXPECT_EQ(check.problems, std::vector<std::string>{});
    EXPECT_GT(check.blocksChecked, 5u);
  }
}

TEST(CrashDriver, ASecondProcessOpeningTheDatabaseIsRefusedWithTheHolderNamed) {
  kv::test::TempDir dir;
  const KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  Pipe opened, release;
  const pid_t child = ::fork();
  if (child == 0) {
    envtest::Context c;
    if (engineEnvironmentFor(c, options.db) != 0) ::_exit(kChildFailed);
    const char answer = dbEngineOpen(c.context, 0) == 0 ? 'y' : 'n';
    if (::write(opened.fds[1], &answer, 1) != 1) ::_exit(kChildFailed);
    char go = 0;
    if (::read(release.fds[0], &go, 1) != 1) ::_exit(kChildFailed);
    if (answer == 'y') dbEngineClose(c.context);
    ::_exit(answer == 'y' ? 0 : kChildFailed);
  }
  ASSERT_GT(child, 0);
  char answer = 0;
  ASSERT_EQ(::read(opened.fds[0], &answer, 1), 1);
  EXPECT_EQ(answer, 'y');
  {
    envtest::Context c;
    ASSERT_EQ(environmentFor(c, options.db), 0);
    const int result = dbEngineOpen(c.context, 0);
    EXPECT_EQ(result, kOpenInUseSingleUser);
    const envtest::Message* inUse = c.log.find(kMsgInUseSingleUser);
    ASSERT_NE(inUse, nullptr) << ::testing::PrintToString(c.log.numbers());
    EXPECT_EQ(inUse->texts, std::vector<std::string>{dbLockFilePath(options.db)});
    const envtest::Message* holder = c.log.findFormat("%BThe lock file %s is held by %s.");
    ASSERT_NE(holder, nullptr);
    ASSERT_EQ(holder->texts.size(), 2u);
    EXPECT_EQ(holder->texts[1].rfind("process " + std::to_string(child), 0), 0u) << holder->texts[1];
    if (result == 0) dbEngineClose(c.context);
  }
  const char go = 'g';
  ASSERT_EQ(::write(release.fds[1], &go, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(dbLockFilePath(options.db))) << "the close removed the lock file";
  rltest::OpenOnDisk again(options.db);
  EXPECT_EQ(masterState(options.db), uint32_t{kDbStateClosed}) << "the open alone marks nothing in use";
}

}  // namespace

namespace KV_TEST_FILE_ID {

void patchMaster(const std::string& db, int offset, std::vector<uint8_t> bytes) {
  std::fstream file(db + ".d1", std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(rltest::kBlockSize + offset);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint8_t masterByte(const std::string& db, int offset) {
  std::ifstream in(db + ".d1", std::ios::binary);
  in.seekg(rltest::kBlockSize + offset);
  char byte = 0;
  in.read(&byte, 1);
  return static_cast<uint8_t>(byte);
}

// The open's result and messages (numbers; formats for the unnumbered;
// the drive-type note left out).
struct OpenOutcome {
  int result = -1;
  std::vector<std::string> messages;
};

OpenOutcome openAndClose(const std::string& db, int flags) {
  envtest::Context c;
  OpenOutcome out;
  EXPECT_EQ(engineEnvironmentFor(c, db), 0);
  const std::optional<int> fatal = envtest::fatalStatus(c.context, [&] { out.result = dbEngineOpen(c.context, flags); });
  EXPECT_FALSE(fatal.has_value()) << ::testing::PrintToString(formats(c.log));
  out.messages = formats(c.log);
  // The drive-type note depends on the file system the test runs on.
  std::erase(out.messages, std::to_string(kMsgDriveUnknown));
  if (out.result == 0) dbEngineClose(c.context);
  return out;
}

// A database whose log cannot be used opens by force: no recovery, the
// database marked damaged (reported at this open and every later one) and
// closed cleanly by the close.
TEST(CrashDriver, TheForcedOpenSkipsRecoveryAndMarksTheDatabaseDamaged) {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  std::vector<Written> written;
  ASSERT_TRUE(crashAt(options.db, {"", CrashPoint::AfterCommits, 1024, 3}, &written));
  ASSERT_EQ(masterState(options.db), uint32_t{kDbStateInUse});
  const OpenOutcome forced = openAndClose(options.db, kOpenForce);
  EXPECT_EQ(forced.result, 0);
  // No recovery, no 846 (after-imaging was off), reported damaged at once.
  EXPECT_EQ(forced.messages, (std::vector<std::string>{"33", "4790", "37"}));
  EXPECT_EQ(masterState(options.db), uint32_t{kDbStateClosed});
  EXPECT_EQ(masterByte(options.db, kMbDamageFlags) & 0x01, 0x01);
  const OpenOutcome later = openAndClose(options.db, 0);
  EXPECT_EQ(later.result, 0);
  EXPECT_EQ(later.messages, std::vector<std::string>{"37"});
}

// A master block that says two-phase commit is on without its log's area,
// or after-imaging on without an after-image extent, is refused before the
// log or the master block is touched; the forced open turns after-imaging
// off (846) and opens.
TEST(CrashDriver, AfterImagingWithoutExtentsOrTwoPhaseCommitOnRefusesTheOpen) {
  struct Case {
    const char* name;
    int offset;
    std::vector<uint8_t> bytes;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"after-imaging", kMbAiIdentifier, {7, 0, 0, 0}, {"10100", "508"}},
      {"two-phase commit", kMbTlEnabled, {1}, {"%BCould not open tl sub-system"}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    kv::test::TempDir dir;
    KvdbCreateOptions options = blocktest::threeAreas(dir.path());
    std::string error;
    ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
    patchMaster(options.db, t.offset, t.bytes);
    const std::map<std::string, std::string> before = snapshot(dir.path());
    const OpenOutcome refused = openAndClose(options.db, 0);
    EXPECT_NE(refused.result, 0);
    EXPECT_EQ(refused.messages, t.messages);
    const std::map<std::string, std::string> after = snapshot(dir.path());
    EXPECT_TRUE(after.at("sales.d1").substr(rltest::kBlockSize, rltest::kBlockSize) ==
                before.at("sales.d1").substr(rltest::kBlockSize, rltest::kBlockSize))
        << "the master block is as it was";
    if (t.offset == kMbAiIdentifier) {
      const OpenOutcome forced = openAndClose(options.db, kOpenForce);
      EXPECT_EQ(forced.result, 0);
      EXPECT_EQ(forced.messages, (std::vector<std::string>{"33", "846", "4790", "37"}));
      EXPECT_EQ(openAndClose(options.db, 0).result, 0);
    }
  }
}

// The threshold (in MB) against a log grown to 1.9 MB by a transaction
// that was open at the crash: nine tenths of 2 MB warns, 1 MB stops an
// open without recovery, and a recovering open recovers first and then
// stops with the fatal exit; without a threshold it opens.
TEST(CrashDriver, TheThresholdIsCheckedAfterRecoveryAndAtTheOpen) {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  options.clusterKb = 16;
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  std::vector<Written> written;
  ASSERT_TRUE(crashAt(options.db, {"", CrashPoint::InsideTransactionWithALargeLog, 16, 2}, &written));
  struct Open {
    int threshold;
    bool stall;
    int flags;
    int result;  // -2: the fatal exit
    std::vector<std::string> messages;  // every one (the drive-type note aside)
  };
  const std::string notClean = "%BThe database %s was not closed cleanly: crash recovery runs.";
  const std::string redo[] = {"%BRedo of the log starts at block %l.",
                              "%BRedo ended at block %l offset %l: %l notes redone."};
  const std::string backout[] = {
      "%BCrash recovery backs out the log's tail: %d live transactions, from block %l offset %l.",
      "%BCrash recovery's backout of the log's tail stopped at block %l.",
      "%BCrash recovery undoes %d live transactions.",
      "%BCrash recovery's undo of the live transactions is done: %l notes undone."};
  const std::string done = "%BCrash recovery done: %l notes redone (%l a second), %l changed a block, %l undone.";
  const Open opens[] = {
      {2, false, kOpenNoCrashRecovery, 0, {"9485"}},
      {2, true, kOpenNoCrashRecovery, 0, {"9485", "9486"}},
      {1, false, kOpenNoCrashRecovery, -1, {"6566", "6567"}},
      {1, false, 0, -2,
       {notClean, redo[0], redo[1], backout[0], backout[1], backout[2], backout[3], done, "6566", "6567"}},
      // The recovery before ended the open transaction: only the redo is left.
      {0, false, 0, 0, {notClean, redo[0], redo[1], done}},
  };
  for (const Open& o : opens) {
    SCOPED_TRACE(::testing::Message() << o.threshold << " MB, flags " << o.flags);
    envtest::Context c;
    ASSERT_EQ(engineEnvironmentFor(c, options.db), 0);
    c.control()->biThreshold = o.threshold;
    c.control()->biStall = o.stall ? 1 : 0;
    int result = -3;
    const std::optional<int> fatal = envtest::fatalStatus(c.context, [&] { result = dbEngineOpen(c.context, o.flags); });
    EXPECT_EQ(fatal.has_value() ? -2 : result, o.result);
    std::vector<std::string> seen = formats(c.log);
    std::erase(seen, std::to_string(kMsgDriveUnknown));
    EXPECT_EQ(seen, o.messages);
    if (result == 0 && o.flags == 0) {
      expectCommittedWork(c.context, written);
      dbEngineClose(c.context);
    } else {
      dropWithoutClose(c.context);
    }
  }
  EXPECT_EQ(masterState(options.db), uint32_t{kDbStateClosed});
}

// The crash-test hooks in a child: the settings in its environment, and
// the point it went down at sent to the parent.
struct CrashSettings {
  int count = 0;
  int exitBeforeBackout = 0;
};
int crashReportFd = -1;
struct CrashReport {
  char caller[32] = {};
};

int forwardCrash(void* userData, int kind, const char* text, int number, MsgArgs args) {
  envtest::recordMessage(userData, kind, text, number, args);
  const envtest::Message& m = static_cast<envtest::MessageLog*>(userData)->messages.back();
  CrashReport report;
  if (m.format == "%BForced crash before %s %l" && !m.texts.empty()) {
    std::snprintf(report.caller, sizeof report.caller, "%s", m.texts[0].c_str());
  } else if (m.format == "%BForced crash before end of transaction %d") {
    std::snprintf(report.caller, sizeof report.caller, "end note");
  } else if (m.format == "%LForced exit before %s for pid %i") {
    std::snprintf(report.caller, sizeof report.caller, "backout");
  } else {
    return 0;
  }
  if (::write(crashReportFd, &report, sizeof report) != static_cast<ssize_t>(sizeof report)) ::_exit(kChildFailed);
  return 0;
}

// The settings go into the Startup settings the child reads after the
// environment: the process's copy of its environment was taken before the
// fork, at the first lookup.
void armCrashTest(const std::string& db, const CrashSettings& settings) {
  const std::string user = db + ".crash.ini", machine = db + ".none.ini";
  std::ofstream(user) << "[SOFTWARE\\ZIV\\DEVEVOZA\\9.1D\\Startup]\nBKCRASHNUMBER=" << kCrashTestNumber
                      << "\nBKCRASHCOUNT=" << settings.count << "\nBKCRASHEXIT=" << settings.exitBeforeBackout
                      << "\n";
  std::ofstream(machine) << "";
  ::setenv("KV_REGISTRY_USER", user.c_str(), 1);
  ::setenv("KV_REGISTRY_MACHINE", machine.c_str(), 1);
}

// The fixed workload of the sweep: six commits, a transaction backed out,
// and one left open holding a record of the largest size.
bool sweepWorkload(DsmContext* a, int fd) {
  for (int n = 0; n < 6; ++n) {
    if (!commitOneRow(a, fd, 200 + n, static_cast<uint8_t>(n + 1))) return false;
  }
  tmStartTransaction(a);
  const int32_t undone = rmRecordCreate(a, kDataArea, kDataArea, row(300, 0x61), 0);
  if (undone <= 0) return false;
  tell(fd, {undone, 300, 0x61, 0});
  tmrej(a, 0, 0);
  if (tmEndTransaction(a, kTmBackedOut, nullptr, 0) != 0) return false;
  tmStartTransaction(a);
  return createOpen(a, fd, kRmRecordMax, 0x62);
}

struct ChildEnd {
  bool wentDown = false;  // ended by a hook (exit status 0)
  bool finished = false;  // reached its end (killed there)
  std::string caller;
};

// Runs `work` in a child with the crash test armed (after `open`, when the
// open itself is not what is tested); the records it reported go to
// `written`.
ChildEnd runArmed(const std::string& db, const CrashSettings& settings, bool work, std::vector<Written>* written) {
  Pipe report, crash;
  const pid_t child = ::fork();
  if (child == 0) {
    report.closeEnd(0);
    crash.closeEnd(0);
    crashReportFd = crash.fds[1];
    armCrashTest(db, settings);
    envtest::Context c;
    if (engineEnvironmentFor(c, db) != 0) ::_exit(kChildFailed);
    c.context->messageCallback = forwardCrash;
    if (dbEngineOpen(c.context, 0) != 0) ::_exit(kChildFailed);
    if (work && !sweepWorkload(c.context, report.fds[1])) ::_exit(kChildFailed);
    ::kill(::getpid(), SIGKILL);
    ::_exit(kChildFailed);
  }
  report.closeEnd(1);
  crash.closeEnd(1);
  Written w;
  while (::read(report.fds[0], &w, sizeof w) == static_cast<ssize_t>(sizeof w)) written->push_back(w);
  ChildEnd end;
  CrashReport r;
  if (::read(crash.fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r)) end.caller = r.caller;
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  end.wentDown = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  end.finished = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  EXPECT_TRUE(end.wentDown || end.finished) << "child status " << status;
  return end;
}

// The recovering open: the committed records there, nothing of the rest,
// kvdb check clean. The open's messages.
std::vector<std::string> recoverAndCheck(const std::string& db, const std::vector<Written>& written) {
  envtest::Context c;
  EXPECT_EQ(engineEnvironmentFor(c, db), 0);
  int result = -1;
  const std::optional<int> fatal = envtest::fatalStatus(c.context, [&] {
    result = dbEngineOpen(c.context, 0);
    if (result == 0) expectCommittedWork(c.context, written);
  });
  EXPECT_FALSE(fatal.has_value()) << ::testing::PrintToString(formats(c.log));
  EXPECT_EQ(result, 0);
  if (result == 0) dbEngineClose(c.context);
  EXPECT_EQ(kvdbCheck(db).problems, std::vector<std::string>{});
  return formats(c.log);
}

// Every block write of a fixed workload in turn is where the process goes
// down (BKCRASHCOUNT), then every transaction end and the backout: each
// reopened database holds exactly the work committed before.
TEST(CrashDriver, TheCrashCountdownSweptOverEveryWriteOfAWorkload) {
  std::set<std::string> callers;
  int points = 0;
  std::vector<CrashSettings> sweep;
  // Every fifth write in CI (every one of the open's, which truncates the
  // log); every one when the full sweep is asked for.
  const int stride = std::getenv("KV_CRASH_SEEDS") != nullptr ? 1 : 5;
  constexpr int kOpenWrites = 16;
  for (int n = 2; n < 400; n += n < kOpenWrites ? 1 : stride) sweep.push_back({n, 0});
  for (int n = -1; n >= -7; --n) sweep.push_back({n, 0});
  sweep.push_back({0, 1});
  bool writesDone = false;
  for (const CrashSettings& settings : sweep) {
    if (settings.count >= 2 && writesDone) continue;
    SCOPED_TRACE(::testing::Message() << "count " << settings.count << ", exit " << settings.exitBeforeBackout);
    kv::test::TempDir dir;
    KvdbCreateOptions options = blocktest::threeAreas(dir.path());
    options.clusterKb = 16;
    // A fixed first log extent: its truncation writes the header back in
    // place, a write of its own; the variable one after it grows.
    options.biExtents = {{true, 64}, {false, 0}};
    std::string error;
    ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
    // Opened and closed once, so that the armed open truncates a used log.
    { rltest::OpenOnDisk once(options.db); }
    std::vector<Written> written;
    const ChildEnd end = runArmed(options.db, settings, true, &written);
    if (end.finished && settings.count >= 2) {
      writesDone = true;  // past the workload's last write
      continue;
    }
    ASSERT_TRUE(end.wentDown) << "no hook stopped the child";
    callers.insert(end.caller);
    ++points;
    recoverAndCheck(options.db, written);
  }
  EXPECT_TRUE(writesDone) << "the sweep did not reach the workload's end";
  EXPECT_GT(points, 20);
  for (const char* caller : {"bkWrite", "bkioWrite", "bktrunc", "bkxtnwrite", "end note", "backout"}) {
    EXPECT_EQ(callers.count(caller), 1u) << caller << " among " << ::testing::PrintToString(callers);
  }
}

// The recovering process goes down at each of its block writes in turn; the
// next open resumes the interrupted backout where it was and ends with the
// same database.
TEST(CrashDriver, ACrashDuringRecoveryResumesThePartialBackout) {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  options.clusterKb = 64;
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  std::vector<Written> written;
  ASSERT_TRUE(crashAt(options.db, {"", CrashPoint::InsideTransactionWithAMediumLog, 64, 3}, &written));
  const std::map<std::string, std::string> crashed = snapshot(dir.path());
  int resumed = 0;
  bool recoveryDone = false;
  // Up to the first crash inside the backout, then every fifth write.
  for (int n = 2; n < 400 && !recoveryDone; n += resumed > 0 ? 5 : 1) {
    SCOPED_TRACE(::testing::Message() << "count " << n);
    for (const auto& [name, bytes] : crashed) {
      std::ofstream out(dir.path() / name, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<Written> none;
    const ChildEnd end = runArmed(options.db, {n, 0}, false, &none);
    recoveryDone = end.finished;
    const std::vector<std::string> messages = recoverAndCheck(options.db, written);
    for (const std::string& m : messages) {
      if (m.rfind("%BCrash recovery resumes the backout of the log's tail", 0) == 0) ++resumed;
    }
  }
  EXPECT_TRUE(recoveryDone) << "the sweep did not reach the end of the recovery";
  EXPECT_GT(resumed, 0) << "no crash fell inside the backout";
}

// A power cut as the disk sees it. Every write of every extent goes through
// a recording layer (the extent routine table) that keeps its bytes and
// whether the disk holds them yet: a write through an O_DSYNC descriptor
// does once it returns, one through the page cache only once a later sync
// of its file has returned. After the cut the disk holds the files as they
// were when recording began, with the writes it holds applied in order and
// the last log write, the one in flight, torn at a 512-byte boundary.
struct PowerCut {
  struct Write {
    std::string file;
    int64_t at = 0;
    std::vector<uint8_t> bytes;
    bool onDisk = false;
  };
  struct Routines {
    BkioTransfer direct;
    BkioTransfer buffered;
    BkioSync sync;
  };
  inline static std::vector<Write> writes;
  inline static std::map<ExtentFile*, Routines> saved;
  inline static bool recording = false;
  // The power goes instead of the n-th sync of a data file (0: never).
  inline static int dataSyncsLeft = 0;
  fs::path dir;
  std::map<std::string, std::string> base;

  static bool isLog(const std::string& file) { return fs::path(file).extension().string().rfind(".b", 0) == 0; }
  static size_t logWrites() {
    return static_cast<size_t>(
        std::count_if(writes.begin(), writes.end(), [](const Write& w) { return isLog(w.file); }));
  }
  static void record(ExtentFile* f, int fd, int64_t offset, const void* image, int count, int shift) {
    if (!recording) return;
    const auto* bytes = static_cast<const uint8_t*>(image);
    writes.push_back({fs::path(f->path).filename().string(), offset << shift,
                      {bytes, bytes + (int64_t{count} << shift)}, (::fcntl(fd, F_GETFL) & O_DSYNC) != 0});
  }
  static int direct(DsmContext* c, ExtentFile* f, uint32_t* counters, int64_t offset, void* image, int count,
                    int shift) {
    record(f, f->directFd, offset, image, count, shift);
    return saved[f].direct(c, f, counters, offset, image, count, shift);
  }
  static int buffered(DsmContext* c, ExtentFile* f, uint32_t* counters, int64_t offset, void* image, int count,
                      int shift) {
    record(f, saved[f].buffered == bkioDirectWrite ? f->directFd : f->bufferedFd, offset, image, count, shift);
    return saved[f].buffered(c, f, counters, offset, image, count, shift);
  }
  static int sync(DsmContext* c, ExtentFile* f, bool withLength) {
    const std::string file = fs::path(f->path).filename().string();
    if (recording && !isLog(file) && dataSyncsLeft > 0 && --dataSyncsLeft == 0) recording = false;
    const int result = saved[f].sync(c, f, withLength);
    for (Write& w : writes) {
      if (recording && result == 0 && w.file == file) w.onDisk = true;
    }
    return result;
  }

  PowerCut(DsmContext* a, fs::path directory, int cutAtDataSync) : dir(std::move(directory)), base(snapshot(dir)) {
    writes.clear();
    saved.clear();
    dataSyncsLeft = cutAtDataSync;
    const uint32_t* table = a->environment->areaTable;
    for (uint32_t area = 0; area < table[0]; ++area) {
      AreaDescriptor* descriptor = bkAreaDescriptor(a, static_cast<int>(area));
      if (!descriptor) continue;
      for (ExtentDescriptor* extent = descriptor->extents(); extent->flags != 0; ++extent) {
        ExtentFile* file = bkExtentFileOf(a, extent);
        if (!file || saved.count(file)) continue;
        saved[file] = {file->directWrite, file->bufferedWrite, file->sync};
        file->directWrite = direct;
        file->bufferedWrite = buffered;
        file->sync = sync;
      }
    }
    recording = true;
  }
  ~PowerCut() { recording = false; }

  // The files as the disk holds them after the cut, the last log write cut
  // after `keep` bytes (0: whole). The writes the disk never got go to
  // `dropped`.
  void writeDisk(size_t keep, int* dropped) {
    recording = false;
    std::map<std::string, std::string> disk = base;
    size_t last = writes.size();
    for (size_t i = 0; i < writes.size(); ++i) {
      if (isLog(writes[i].file)) last = i;
    }
    ASSERT_LT(last, writes.size()) << "the log was written";
    if (keep > 0) {
      ASSERT_LT(keep, writes[last].bytes.size()) << "the last log write is torn";
    }
    for (size_t i = 0; i < writes.size(); ++i) {
      const Write& w = writes[i];
      if (!w.onDisk) {
        ++*dropped;
        continue;
      }
      const size_t length = i == last && keep > 0 ? keep : w.bytes.size();
      std::string& bytes = disk[w.file];
      if (bytes.size() < static_cast<size_t>(w.at) + length) bytes.resize(static_cast<size_t>(w.at) + length);
      std::copy_n(w.bytes.begin(), length, bytes.begin() + w.at);
    }
    for (const auto& [file, bytes] : disk) {
      std::ofstream out(dir / file, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }
};

// The power cut in the middle of a durable commit's log write (torn at
// several places), of the log blocks an open transaction filled, or of a
// checkpoint before the data it wrote through the page cache was synced:
// every commit acknowledged before is there after recovery, the
// transaction in flight is there whole or not at all.
TEST(CrashDriver, APowerCutKeepsEveryAcknowledgedCommit) {
  enum class InFlight { Commit, OpenTransaction, Checkpoint };
  struct Case {
    const char* name;
    int commits;
    InFlight inFlight;
    size_t keep;  // bytes of the last log write that reach the disk (0: all)
    int cutAtDataSync = 0;
  };
  const Case cases[] = {
      {"a commit's force torn after 512 bytes", 60, InFlight::Commit, 512},
      {"a commit's force torn after 3584 bytes", 60, InFlight::Commit, 3584},
      {"a commit's force torn before the first checkpoint", 2, InFlight::Commit, 1024},
      {"an open transaction's log blocks torn", 60, InFlight::OpenTransaction, 2048},
      {"a checkpoint's data writes never synced", 60, InFlight::Checkpoint, 0, 3},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    kv::test::TempDir dir;
    KvdbCreateOptions options = blocktest::threeAreas(dir.path());
    options.clusterKb = 16;
    std::string error;
    ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
    std::map<int32_t, std::vector<uint8_t>> committed;  // acknowledged
    std::map<int32_t, std::vector<uint8_t>> inFlight;
    {
      envtest::Context c;
      ASSERT_EQ(engineEnvironmentFor(c, options.db), 0);
      ASSERT_EQ(dbEngineOpen(c.context, 0), 0);
      DsmContext* a = c.context;
      PowerCut power(a, dir.path(), t.cutAtDataSync);
      // Two new records and an update of an earlier one each: the data
      // area outgrows the buffers and the log passes several clusters.
      auto change = [&](int n, std::map<int32_t, std::vector<uint8_t>>* made) {
        for (int r = 0; r < 2; ++r) {
          std::vector<uint8_t> bytes = row(400 + static_cast<size_t>(n * 37 + r * 101) % 600,
                                           static_cast<uint8_t>(n * 2 + r + 1));
          const int32_t dbkey = rmRecordCreate(a, kDataArea, kDataArea, bytes, 0);
          ASSERT_GT(dbkey, 0);
          (*made)[dbkey] = bytes;
        }
        if (committed.empty()) return;
        auto earlier = committed.begin();
        std::advance(earlier, n % static_cast<int>(committed.size()));
        std::vector<uint8_t> bytes = row(250, static_cast<uint8_t>(0x80 + n));
        ASSERT_EQ(rmRecordUpdate(a, kDataArea, earlier->first, bytes, 0), 0);
        (*made)[earlier->first] = bytes;
      };
      size_t logWritesAcknowledged = 0;
      for (int n = 0; n < t.commits && PowerCut::recording; ++n) {
        std::map<int32_t, std::vector<uint8_t>> made;
        tmStartTransaction(a);
        change(n, &made);
        ASSERT_EQ(tmEndTransaction(a, kTmCommit, nullptr, 0), 0);
        // A commit the power cut went through is not acknowledged.
        std::map<int32_t, std::vector<uint8_t>>& into = PowerCut::recording ? committed : inFlight;
        for (auto& [dbkey, bytes] : made) into[dbkey] = bytes;
        if (PowerCut::recording) logWritesAcknowledged = PowerCut::logWrites();
      }
      if (t.inFlight == InFlight::Checkpoint) {
        ASSERT_FALSE(PowerCut::recording) << "the power went at a checkpoint";
      } else {
        tmStartTransaction(a);
        if (t.inFlight == InFlight::Commit) {
          change(t.commits, &inFlight);
          tmEndTransaction(a, kTmCommit, nullptr, 0);
        } else {
          std::vector<uint8_t> bytes = row(kRmRecordMax, 0x77);
          const int32_t dbkey = rmRecordCreate(a, kDataArea, kDataArea, bytes, 0);
          ASSERT_GT(dbkey, 0);
          inFlight[dbkey] = bytes;
        }
        ASSERT_GT(PowerCut::logWrites(), logWritesAcknowledged) << "the log is written after the last acknowledgement";
      }
      int dropped = 0;
      power.writeDisk(t.keep, &dropped);
      if (t.inFlight == InFlight::Checkpoint) {
        EXPECT_GT(dropped, 0) << "writes through the page cache were lost";
      }
      bkAbnormalEndSet(a);
      dropWithoutClose(a);
    }
    envtest::Context c;
    ASSERT_EQ(engineEnvironmentFor(c, options.db), 0);
    int result = -1;
    const std::optional<int> fatal = envtest::fatalStatus(c.context, [&] {
      result = dbEngineOpen(c.context, 0);
      if (result != 0) return;
      std::vector<uint8_t> out(kRmRecordMax);
      auto read = [&](int32_t dbkey) {
        const int length = rmRecordRead(c.context, kDataArea, dbkey, out);
        return length < 0 ? std::vector<uint8_t>{} : std::vector<uint8_t>(out.begin(), out.begin() + length);
      };
      for (const auto& [dbkey, bytes] : committed) {
        if (inFlight.count(dbkey) == 0) {
          EXPECT_EQ(read(dbkey), bytes) << "dbkey " << dbkey;
        }
      }
      // The transaction in flight: every change of it there, or none.
      int there = 0;
      for (const auto& [dbkey, bytes] : inFlight) {
        const std::vector<uint8_t> found = read(dbkey);
        const auto before = committed.find(dbkey);
        if (found == bytes) {
          ++there;
          continue;
        }
        EXPECT_EQ(found, before == committed.end() ? std::vector<uint8_t>{} : before->second) << "dbkey " << dbkey;
      }
      EXPECT_TRUE(there == 0 || there == static_cast<int>(inFlight.size())) << there << " of " << inFlight.size();
      if (t.inFlight == InFlight::OpenTransaction) {
        EXPECT_EQ(there, 0) << "nothing of the open transaction";
      }
    });
    ASSERT_FALSE(fatal.has_value()) << ::testing::PrintToString(formats(c.log));
    ASSERT_EQ(result, 0) << ::testing::PrintToString(formats(c.log));
    EXPECT_NE(c.log.findFormat("%BThe database %s was not closed cleanly: crash recovery runs."), nullptr);
    dbEngineClose(c.context);
    EXPECT_EQ(kvdbCheck(options.db).problems, std::vector<std::string>{});
  }
}

}  // namespace
