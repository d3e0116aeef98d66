// The two-phase commit log of a coordinator database: enabling it by its
// note, the ring of 16 KB blocks over area 4 (a full block moves on, the
// last block wraps to the first), every coordinator commit in it after a
// crash and the recovery, and the checks of its blocks.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/block_messages.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/two_phase_block.h"
#include "devevoza/dbmgr/rl/recovery_log.h"
#include "devevoza/dbmgr/rl/tl_log.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/rl/xa_table.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "tests/devevoza_dbmgr_rl/engine_fixture.h"

namespace KV_TEST_FILE_ID {

using Numbers = std::vector<uint32_t>;
constexpr int kDataArea = 8;
constexpr int kRingBlocks = 3;

// Area 4 over a 48 KB and a 32 KB fixed extent: ring blocks 0 and 1 in the
// first, 2 in the second.
KvdbCreateOptions coordinatorDb(const std::filesystem::path& dir) {
  KvdbCreateOptions options = blocktest::threeAreas(dir);
  options.tlExtents = {{true, 48}, {true, 32}};
  options.clusterKb = 16;  // checkpoints come often: recovery starts at one
  return options;
}

std::vector<uint8_t> ringBlock(const std::string& db, int block) {
  const std::string path = db + (block < 2 ? ".t1" : ".t2");
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>((block < 2 ? block + 1 : 1) * kTlBlockSize));
  std::vector<uint8_t> image(kTlBlockSize);
  in.read(reinterpret_cast<char*>(image.data()), kTlBlockSize);
  return image;
}

// The numbers a ring block holds.
Numbers ringNumbers(const std::string& db, int block) {
  const std::vector<uint8_t> image = ringBlock(db, block);
  Numbers out;
  for (int at = kTlHeader; at < tlBlockUsed(image); at += 4) out.push_back(loadLE32(image.data() + at));
  return out;
}

// The engine's note writer applies RL_TL_ON to the master block.
void enableTwoPhase(DsmContext* a, const char* nickname) {
  Note note = noteMake(kRlTlOn, kNoteRedo, kTlOnNoteBytes);
  noteSetU8(note, kTlOnEnable, 1);
  noteSetU8(note, kTlOnMode, 2);
  std::memcpy(note.bytes.data() + kTlOnNickname, nickname, std::strlen(nickname));
  BufferControl* master = bmLockMasterBlock(a, kBmExclusive);
  rlWriteNote(a, note, master);
  bmReleaseBuffer(a, master);
}

std::vector<uint8_t> masterBytes(DsmContext* a, int offset, int length) {
  BufferControl* master = bmLockMasterBlock(a, kBmShare);
  const uint8_t* image = bmBlockAddress(a, master);
  std::vector<uint8_t> out(image + offset, image + offset + length);
  bmReleaseBuffer(a, master);
  return out;
}

TEST(TwoPhaseLog, TheEnablingNoteStartsTheRingAndTheOpenTakesItUp) {
  kv::test::TempDir dir;
  const KvdbCreateOptions options = coordinatorDb(dir.path());
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  {
    rltest::OpenOnDisk o(options.db);
    EXPECT_FALSE(tlEnabled(o.a));
    EXPECT_EQ(tlControl(o.a), nullptr);
    enableTwoPhase(o.a, "hub");
    EXPECT_TRUE(tlEnabled(o.a));
    EXPECT_EQ(masterBytes(o.a, kMbTlMode, 1), std::vector<uint8_t>{2});
    EXPECT_EQ(masterBytes(o.a, kMbCoordinator, 4), (std::vector<uint8_t>{'h', 'u', 'b', 0}));
    const std::vector<uint8_t> first = ringBlock(options.db, 0);
    EXPECT_EQ(loadLE16(first.data() + kTlFirstOffset), kTlHeader);
    EXPECT_EQ(tlBlockUsed(first), kTlHeader);
    tlWriteCommit(o.a, 41);
  }
  rltest::OpenOnDisk again(options.db);
  ASSERT_NE(tlControl(again.a), nullptr);
  EXPECT_EQ(tlControl(again.a)->offset, kTlHeader + 4);
  EXPECT_EQ(ringNumbers(options.db, 0), Numbers{41});
  EXPECT_EQ(kvdbCheck(options.db).problems, std::vector<std::string>{});
}

TEST(TwoPhaseLog, WithoutItsAreaTheNoteOnlyKeepsTheNickname) {
  kv::test::TempDir dir;
  const KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  rltest::OpenOnDisk o(options.db);
  o.c.log.messages.clear();
  enableTwoPhase(o.a, "hub");
  EXPECT_FALSE(tlEnabled(o.a));
  EXPECT_EQ(tlControl(o.a), nullptr);
  EXPECT_EQ(masterBytes(o.a, kMbCoordinator, 3), (std::vector<uint8_t>{'h', 'u', 'b'}));
  ASSERT_GE(o.c.log.messages.size(), 2u);
  EXPECT_NE(o.c.log.find(kMsgTlNoArea), nullptr);
  EXPECT_NE(o.c.log.findFormat("%g2phase commit not enabled"), nullptr);
}

// A block holds 4092 numbers: the next one starts the next block, and
// after the area's last block the ring goes on at block 0.
TEST(TwoPhaseLog, TheRingMovesOnAtAFullBlockAndWrapsAtTheAreasEnd) {
  kv::test::TempDir dir;
  const KvdbCreateOptions options = coordinatorDb(dir.path());
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  const uint32_t total = kRingBlocks * kTlEntriesPerBlock + 1;
  {
    rltest::OpenOnDisk o(options.db);
    enableTwoPhase(o.a, "hub");
    for (uint32_t n = 1; n <= total; ++n) tlWriteCommit(o.a, n);
    EXPECT_EQ(tlControl(o.a)->block, 0);
  }
  auto run = [](uint32_t from, uint32_t count) {
    Numbers out(count);
    std::iota(out.begin(), out.end(), from);
    return out;
  };
  EXPECT_EQ(ringNumbers(options.db, 0), Numbers{total});
  EXPECT_EQ(ringNumbers(options.db, 1), run(kTlEntriesPerBlock + 1, kTlEntriesPerBlock));
  EXPECT_EQ(ringNumbers(options.db, 2), run(2 * kTlEntriesPerBlock + 1, kTlEntriesPerBlock));
  for (int block = 0; block < kRingBlocks; ++block) {
    EXPECT_EQ(loadLE32(ringBlock(options.db, block).data() + kTlNumber), static_cast<uint32_t>(block));
  }
  EXPECT_EQ(kvdbCheck(options.db).problems, std::vector<std::string>{});
}

// The child commits coordinator transactions, each with a record, across
// the ring's last block into its first, leaves one open and dies; the
// reopen's recovery puts every commit it reported into the ring, in
// order, after the numbers written before, and nothing of the open one.
TEST(TwoPhaseLog, EveryCoordinatorCommitIsInTheRingAfterACrash) {
  kv::test::TempDir dir;
  const KvdbCreateOptions options = coordinatorDb(dir.path());
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  // Numbers written before: the ring's last block all but full.
  const uint32_t before = 3 * kTlEntriesPerBlock - 40;
  {
    rltest::OpenOnDisk o(options.db);
    enableTwoPhase(o.a, "hub");
    for (uint32_t n = 1; n <= before; ++n) tlWriteCommit(o.a, 1000000 + n);
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    envtest::Context c;
    if (rltest::engineEnvironmentFor(c, options.db) != 0 || dbEngineOpen(c.context, 0) != 0) ::_exit(3);
    DsmContext* a = c.context;
    const std::vector<uint8_t> row(300, 7);
    for (int t = 0; t <= 120; ++t) {
      tmStartTransaction(a);
      a->user->transactionFlags |= kTxCoordinator;
      if (rmRecordCreate(a, kDataArea, kDataArea, row, 0) <= 0) ::_exit(3);
      const int32_t number = a->user->transaction;
      if (t == 120) ::_exit(0);  // this one stays open
      if (tmEndTransaction(a, kTmCommit, nullptr, 0) != 0) ::_exit(3);
      if (::write(fds[1], &number, sizeof number) != sizeof number) ::_exit(3);
    }
    ::_exit(3);
  }
  ::close(fds[1]);
  Numbers committed;
  int32_t number = 0;
  while (::read(fds[0], &number, sizeof number) == sizeof number) committed.push_back(static_cast<uint32_t>(number));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(committed.size(), 120u);
  {
    rltest::OpenOnDisk o(options.db);
    EXPECT_NE(o.c.log.findFormat("%BThe database %s was not closed cleanly: crash recovery runs."), nullptr);
  }
  Numbers ring;
  for (int block : {2, 0}) {
    const Numbers held = ringNumbers(options.db, block);
    ring.insert(ring.end(), held.begin(), held.end());
  }
  const Numbers tail(ring.begin() + (before - 2 * kTlEntriesPerBlock), ring.end());
  EXPECT_EQ(tail, committed);
  EXPECT_EQ(kvdbCheck(options.db).problems, std::vector<std::string>{});
}

void patchRing(const std::string& db, int block, int offset, const std::vector<uint8_t>& bytes) {
  std::fstream file(db + (block < 2 ? ".t1" : ".t2"), std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>((block < 2 ? block + 1 : 1) * kTlBlockSize + offset));
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A written ring block with a header out of form: the check names it, and
// the open refuses a block it would write on (the format version is
// checked on the area's first block).
TEST(TwoPhaseLog, DamagedRingBlocksAreFoundByTheCheckAndTheOpen) {
  struct Case {
    const char* name;
    int offset;
    std::vector<uint8_t> bytes;
    const char* problem;
    std::vector<int> refusal;  // numbered messages of a refused open
  } cases[] = {
      {"first offset", kTlFirstOffset, {8, 0}, "first offset outside the block", {kMsgTlHeader}},
      {"used bytes", kTlUsed, {0x20, 0x4E}, "used bytes outside the block", {kMsgTlHeader}},
      {"number", kTlNumber, {5}, "holds the number 5", {kMsgTlHeader}},
      {"format version", kTlVersion, {1}, "format version 1", {kMsgTlVersionExpected, kMsgTlVersionFound}},
      {"odd used bytes", kTlUsed, {18, 0}, "used bytes do not end a transaction number", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::TempDir dir;
    const KvdbCreateOptions options = coordinatorDb(dir.path());
    std::string error;
    ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
    {
      rltest::OpenOnDisk o(options.db);
      enableTwoPhase(o.a, "hub");
    }
    patchRing(options.db, 0, c.offset, c.bytes);
    const std::vector<std::string> problems = kvdbCheck(options.db).problems;
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(std::string("two-phase log block 0: ") + c.problem), std::string::npos) << problems[0];
    envtest::Context e;
    ASSERT_EQ(rltest::engineEnvironmentFor(e, options.db), 0);
    const int opened = dbEngineOpen(e.context, 0);
    EXPECT_EQ(opened != 0, !c.refusal.empty());
    if (opened == 0) {
      dbEngineClose(e.context);
      continue;
    }
    for (const int number : c.refusal) EXPECT_NE(e.log.find(number), nullptr) << number;
  }
}

// The block writer refuses a ring block whose header is out of form: the
// database is marked as ended abnormally and nothing is written.
TEST(TwoPhaseLog, TheBlockWriterRefusesABadHeader) {
  kv::test::TempDir dir;
  const KvdbCreateOptions options = coordinatorDb(dir.path());
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  envtest::Context e;
  ASSERT_EQ(rltest::engineEnvironmentFor(e, options.db), 0);
  ASSERT_EQ(dbEngineOpen(e.context, 0), 0);
  enableTwoPhase(e.context, "hub");
  const TlControl* tl = tlControl(e.context);
  auto* buffer = static_cast<BufferControl*>(stAddress(e.context, tl->buffer));
  storeLE16(static_cast<uint8_t*>(stAddress(e.context, buffer->image)) + kTlFirstOffset, 4);
  e.log.messages.clear();
  EXPECT_TRUE(envtest::fatalStatus(e.context, [&] { tlCheckpoint(e.context); }).has_value());
  ASSERT_NE(e.log.find(kMsgTlHeader), nullptr);
  EXPECT_EQ(e.log.find(kMsgTlHeader)->numbers, (std::vector<int64_t>{0, 1}));
  EXPECT_NE(e.control()->abnormalEnd, 0);
  dbEngineAbandon(e.context);
}

}  // namespace KV_TEST_FILE_ID
