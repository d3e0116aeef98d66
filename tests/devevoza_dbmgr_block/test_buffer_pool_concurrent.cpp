// Two processes on one shared pool: exclusive holds of the same blocks
// exclude each other (no increment is lost) and share holds (no half-made
// change is seen), waiters sleep on their semaphores until the holder's
// release wakes them, while share reads of other blocks take victims from
// the same LRU chain, racing share hits taken without a latch. With a spin count of 0
// buffers are guarded by queued latch-table entries, with 100 by their lock
// words under spin latches; either way lookups meet chains being changed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "block_fixture.h"
#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/format/block_layout.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/block_bytes.h"

namespace KV_TEST_FILE_ID {

constexpr int kArea = 9;
constexpr int kCounted = 4;   // blocks 3 to 6 carry the counters
constexpr int kRounds = 1500;
constexpr size_t kCounter = 100;
constexpr size_t kCopy = 200;

int32_t key(int block) { return block << 8; }

BufferControl* bpBufferForTest(DsmContext* context, ShmPtr pointer) {
  return static_cast<BufferControl*>(stAddress(context, pointer));
}

// One user's rounds: an increment under an exclusive hold, written to two
// copies one after the other; a share read of a counted block, which must
// never see the copies differ (no share hold while an exclusive one lasts);
// then a share read of a block that is probably not in the pool.
bool rounds(DsmContext* context, int seed) {
  for (int i = 0; i < kRounds; ++i) {
    BufferControl* b = bmLockBuffer(context, kArea, key(3 + (i + seed) % kCounted), kBmExclusive, 1);
    uint8_t* image = bmBlockAddress(context, b);
    const uint32_t value = loadLE32(image + kCounter);
    storeLE32(image + kCounter, value + 1);
    if (i % 50 == 0) usleep(200);  // let the other process queue behind this hold
    storeLE32(image + kCopy, value + 1);
    bmMarkModified(context, b, 0);
    bmReleaseBuffer(context, b);
    BufferControl* seen = bmLockBuffer(context, kArea, key(3 + (i * 3 + seed) % kCounted), kBmShare, 1);
    const uint8_t* copies = bmBlockAddress(context, seen);
    if (loadLE32(copies + kCounter) != loadLE32(copies + kCopy)) return false;
    bmReleaseBuffer(context, seen);
    BufferControl* other = bmLockBuffer(context, kArea, key(10 + (i * 7 + seed) % 50), kBmShare, 1);
    if (!other || context->user->bufferDepth != 1) return false;
    bmReleaseBuffer(context, other);
  }
  return context->user->bufferDepth == 0;
}

// A three-area database in `dir` with the counted area's blocks stamped,
// and user 0's buffer pool over it in a shared segment spinning `spins`.
void openPool(const kv::test::TempDir& dir, envtest::Context& c, int32_t spins) {
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  const KvdbCheckResult check = kvdbCheck(options.db);
  for (const ExtentRecord& extent : check.extents) {
    if (extent.area == kArea) blocktest::stampDbkeys(extent.path, 8);
  }
  envtest::SharedSettings settings;
  settings.blockSize = 4096;
  settings.spinCount = spins;
  ASSERT_EQ(envtest::openShared(c, envtest::uniquePath(), settings), 0);
  c.context->user = dbUserSlot(c.context, 0);
  ASSERT_EQ(bkAreaTableNew(c.context, kAreaTableEntries), 0);
  ASSERT_EQ(blocktest::openAreas(c.context, check, 4096), 0);
  ASSERT_EQ(bmInitPool(c.context), 0);
}

class BufferPoolConcurrent : public testing::TestWithParam<int32_t> {};

TEST_P(BufferPoolConcurrent, TwoProcessesCountUnderExclusiveHoldsWithoutLosingAnIncrement) {
  kv::test::TempDir dir;
  envtest::Context c;
  ASSERT_NO_FATAL_FAILURE(openPool(dir, c, GetParam()));
  ASSERT_EQ(c.control()->lockHashGrouping != 0, GetParam() != 0);  // lock words with spinning

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);
    DsmContext* other = dbContextNew();
    other->environment = c.env();
    other->user = dbUserSlotClaim(other, 1, kProcessSelfService);
    other->userData = &c.log;
    other->messageCallback = envtest::recordMessage;
    bool done = false;
    // A fatal exit must end this process, never return into the test runner.
    envtest::fatalStatus(other, [&] { done = rounds(other, 1); });
    for (int number : c.log.numbers()) std::fprintf(stderr, "child message %d\n", number);
    _exit(done ? 0 : 1);
  }
  alarm(60);
  bool done = false;
  EXPECT_FALSE(envtest::fatalStatus(c.context, [&] { done = rounds(c.context, 0); }));
  EXPECT_TRUE(done);
  for (const envtest::Message& m : c.log.messages) {
    ADD_FAILURE() << m.number << " " << m.format << " " << testing::PrintToString(m.numbers);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  alarm(0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  uint32_t total = 0;
  for (int block = 3; block < 3 + kCounted; ++block) {
    BufferControl* b = bmLockBuffer(c.context, kArea, key(block), kBmShare, 1);
    total += loadLE32(bmBlockAddress(c.context, b) + kCounter);
    bmReleaseBuffer(c.context, b);
  }
  EXPECT_EQ(total, 2u * kRounds);
  EXPECT_EQ(c.control()->abnormalEnd, 0);
  bkCloseAllExtents(c.context);
}

TEST_P(BufferPoolConcurrent, AChangeTheOnlineBackupHasNotCopiedWaitsForTheBackupQueueFlush) {
  kv::test::TempDir dir;
  envtest::Context c;
  ASSERT_NO_FATAL_FAILURE(openPool(dir, c, GetParam()));
  bmLoadMasterBlock(c.context);
  BufferPool* pool = c.context->environment->bufferPool;
  // A backup runs and has copied the blocks of counter 7 already; block 5
  // still carries 6, block 2 (below its range) too.
  storeLE16(bmImageOf(c.context, bpBufferForTest(c.context, pool->masterBuffer)) + kBhBackup, 7);
  for (const int block : {2, 5}) {
    BufferControl* b = bmLockBuffer(c.context, kArea, key(block), kBmShare, 1);
    storeLE16(bmBlockAddress(c.context, b) + kBhBackup, 6);
    bmReleaseBuffer(c.context, b);
  }
  AreaDescriptor* area = bkAreaDescriptor(c.context, kArea);
  area->backupLow = 0;
  area->backupHigh = INT32_MAX;
  pool->backupState[0] = 1;
  pool->backupLow = 1;

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);
    DsmContext* other = dbContextNew();
    other->environment = c.env();
    other->user = dbUserSlotClaim(other, 1, kProcessSelfService);
    int code = 1;
    envtest::fatalStatus(other, [&] {
      // Block 2 is outside the backup's care: changed at once.
      BufferControl* low = bmLockBuffer(other, kArea, key(2), kBmExclusive, 1);
      bmReleaseBuffer(other, low);
      BufferControl* b = bmLockBuffer(other, kArea, key(5), kBmExclusive, 1);
      const bool copied = loadLE16(bmBlockAddress(other, b) + kBhBackup) == 7;
      bmReleaseBuffer(other, b);
      code = copied && other->user->bufferDepth == 0 ? 0 : 2;
    });
    _exit(code);
  }
  alarm(30);
  for (int tries = 0; tries < 500 && pool->backupQueue.count == 0; ++tries) usleep(10000);
  ASSERT_EQ(pool->backupQueue.count, 1) << "the change waits for the backup";
  BufferControl* held = bmLockBuffer(c.context, kArea, key(5), kBmShareNoWait, 1);
  EXPECT_EQ(held, nullptr) << "a block held for the backup refuses a no-wait share";
  EXPECT_EQ(bmFlushBufferQueue(c.context), 1);
  EXPECT_EQ(pool->backupQueue.count, 0);
  EXPECT_EQ(pool->backupState[0], 0u);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  alarm(0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(c.context->user->bufferDepth, 0);
  bkCloseAllExtents(c.context);
}

INSTANTIATE_TEST_SUITE_P(SpinCounts, BufferPoolConcurrent, testing::Values(0, 100),
                         [](const testing::TestParamInfo<int32_t>& info) {
                           return "Spin" + std::to_string(info.param);
                         });

}  // namespace
