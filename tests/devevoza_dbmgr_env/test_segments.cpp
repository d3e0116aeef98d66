// Shared memory of a database: object names, ShmPtr resolution, segments
// sized by the total, attach from another process at another address, stale
// memory of a killed creator, damaged and foreign segments, and process
// liveness.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <csignal>
#include <cstring>

#include "env_fixture.h"
#include "tests/support/forked_child.h"

using namespace envtest;

namespace {

// Runs the shared memory of a database through whole scenarios and reads the outcome from return
// codes, the descriptor, the segment headers and the message log. Segments come about in two ways:
// openShared sets up a complete database under a path, while newDescriptor with shmSegmentsCreate
// makes bare segments that belong to the test. A second Context or a forked child then plays the
// other process. Contexts live in inner blocks, because they must be destroyed before
// leftoverObjects counts what is still there under the path.
constexpr uint64_t k128M = uint64_t{128} << 20;

// A creator's descriptor for a database path of its own.
ShmDescriptor newDescriptor() {
  // The empty braces give the fields not set below a defined start value.
  ShmDescriptor d{};
  d.path = uniquePath();
  d.slots = 8;
  d.creator = true;
  return d;
}

}  // namespace

TEST(ShmNames, PathBecomesTheObjectName) {
  struct Case {
    const char* prefix;
    std::string path;
    int number;
    std::string want;
  };
  // 1 + 320 + 3 = 324 characters, more than the 255 a name may have, so the path cannot appear in
  // the name.
  const std::string longPath = "/" + std::string(320, 'x') + "/Db";
  // Slashes turn into dots, so the leading one leaves two dots after the prefix, and upper case is
  // kept. The number follows as a suffix, 0 included; -1 adds none.
  const Case cases[] = {
      {kShmPrefix, "/Data/Sales.db", 2, "/sharemem..Data.Sales.db.2"},
      {kShmPrefix, "/work/MixedCase/DB", 0, "/sharemem..work.MixedCase.DB.0"},
      {kSemPrefix, "/db/demo", -1, "/sem..db.demo"},
      {kSemPrefix, "/db/demo", 7, "/sem..db.demo.7"},
  };
  for (const Case& c : cases) EXPECT_EQ(shmObjectName(c.prefix, c.path, c.number), c.want);

  const std::string hashed = shmObjectName(kShmPrefix, longPath, 3);
  EXPECT_LE(hashed.size(), 255u);
  // A search from the right that may start no later than position 0 can match only at the start,
  // which makes this a prefix test.
  EXPECT_EQ(hashed.rfind("/sharemem.", 0), 0u);
  EXPECT_EQ(hashed.substr(hashed.size() - 2), ".3");
  // The 324 characters of the path shrink to 32: 10 for the prefix, 32, and 2 for ".3" make 44.
  EXPECT_EQ(hashed.size(), std::strlen("/sharemem.") + 32 + 2);
  // Another long path gets another name.
  EXPECT_NE(hashed, shmObjectName(kShmPrefix, longPath + "2", 3));
}

TEST(ShmPointers, SegmentKSitsAtIndexKPlusElevenAndPrivateAddressesGetRegions) {
  const std::string path = uniquePath();
  {
    Context c;
    ASSERT_EQ(openShared(c, path), 0);
    ShmDescriptor* d = c.env()->shm;
    SegmentHeader* last = nullptr;
    for (int i = 0; i < 3; ++i) {
      // Set before each call, so all three segments are requested with 64 KiB.
      d->nextSize = 65536;
      last = shmSegmentCreate(c.context, d);
      ASSERT_NE(last, nullptr);
    }
    // Numbers start at 0 and the open made one segment, so the three added here are 1, 2 and 3.
    EXPECT_EQ(last->number, 3);
    auto* inside = reinterpret_cast<uint8_t*>(last) + 1000;
    // The index stands above bit 27 and the offset from the segment's start below it: segment 3
    // gives 3 + 11 = 14, and 1000 stays as it is. 27 bits of offset cover exactly 128 MiB, and 21
    // segments take the indexes 11 to 31, the last that fit in five bits.
    EXPECT_EQ(stSharedPointer(c.context, inside), (14u << 27) + 1000);
    EXPECT_EQ(stAddress(c.context, (14u << 27) + 1000), inside);
    EXPECT_EQ(stSharedPointer(c.context, d->first), 11u << 27);
    EXPECT_EQ(stSharedPointer(c.context, nullptr), 0u);

    int local = 0;
    // A stack variable lies in no segment, so it gets an index below those of the segments, and
    // stAddress must lead back to the same variable.
    const ShmPtr p = stSharedPointer(c.context, &local);
    EXPECT_LT(p >> 27, 10u);  // a private index, counting down
    EXPECT_EQ(stAddress(c.context, p), &local);

    // An index without a region is never followed.
    EXPECT_EQ(fatalStatus(c.context, [&] { stAddress(c.context, 30u << 27); }), 2);
    EXPECT_NE(c.log.find(kMsgNoSegmentTable), nullptr);
  }
  EXPECT_EQ(leftoverObjects(path), 0);
}

TEST(ShmSegments, TheTotalDecidesTheSegments) {
  struct Case {
    uint64_t total;
    int count;
    uint32_t lastSize;
  };
  // Segments are filled to 128 MiB and the last takes the rest: 128 MiB + 64 KiB gives two, the
  // second with 65536 bytes. 21 × 128 MiB comes out even, so the last one is full too.
  const Case cases[] = {{k128M, 1, static_cast<uint32_t>(k128M)},
                        {k128M + 65536, 2, 65536},
                        {21 * k128M, 21, static_cast<uint32_t>(k128M)}};
  for (const Case& k : cases) {
    Context c;
    c.context->environment = dbEnvironmentNew();
    ShmDescriptor d = newDescriptor();
    ASSERT_EQ(shmSegmentsCreate(c.context, &d, k.total), 0) << k.total;
    EXPECT_EQ(d.count, k.count);
    // The count is kept twice, in the process's own descriptor and in the header of the first
    // segment, and the two must agree.
    EXPECT_EQ(d.first->count, k.count);
    EXPECT_EQ(d.last->size, k.lastSize);
    EXPECT_EQ(d.last->number, k.count - 1);
    // The descriptor is a local that the environment never gets to know, so the test has to detach
    // the segments itself before it counts leftovers.
    shmDetachAll(c.context, &d);
    EXPECT_EQ(leftoverObjects(d.path), 0);
  }
}

TEST(ShmSegments, ATotalNeedingTwentyTwoSegmentsIsRefused) {
  Context c;
  c.context->environment = dbEnvironmentNew();
  ShmDescriptor d = newDescriptor();
  // One byte past 21 × 128 MiB = 2818572288 needs a 22nd segment.
  EXPECT_EQ(shmSegmentsCreate(c.context, &d, 21 * k128M + 1), -1);
  const Message* m = c.log.findFormat("%BNeed %l shared memory segments");
  ASSERT_NE(m, nullptr);
  // The message carries the number needed first, then the limit.
  EXPECT_EQ(m->numbers, (std::vector<int64_t>{22, 21}));
  EXPECT_EQ(leftoverObjects(d.path), 0);
}

TEST(ShmAttach, AnotherProcessMapsElsewhereAndResolvesTheSameBytes) {
  const std::string path = uniquePath();
  {
    Context creator;
    ASSERT_EQ(openShared(creator, path), 0);
    // Taken from the shared pool, so the text lies in a segment that the child can map as well.
    auto* text = static_cast<char*>(stGet(creator.context, creator.env()->shm->poolHeader, 32));
    std::strcpy(text, "from the creator");
    const ShmPtr pointer = stSharedPointer(creator.context, text);
    const auto creatorAddress = reinterpret_cast<uintptr_t>(text);

    // The child's return value arrives as outcome.status: 1 for a failed attach, 2 for a mapping
    // at the creator's address, 0 for success.
    auto outcome = kv::test::run_in_child([&](std::string& report) {
      Context other;
      if (attachShared(other, path, 1) != 0) return 1;
      auto* seen = static_cast<char*>(stAddress(other.context, pointer));
      report = seen;
      // The fork inherits the creator's mappings, which still occupy their addresses, so the new
      // attach has to land elsewhere. Equal addresses would mean that the pointer was not resolved
      // through the child's own mapping.
      if (reinterpret_cast<uintptr_t>(seen) == creatorAddress) return 2;
      // Written through the child's mapping and read back by the parent through its own, which
      // shows that both see the same memory.
      std::strcpy(seen, "from the child");
      return 0;
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0) << outcome.report;
    EXPECT_EQ(outcome.report, "from the creator");
    // The server table of the first open: numbered entries, entry 0 the opener's.
    const uint8_t* servers = creator.env()->serverTable;
    ASSERT_NE(servers, nullptr);
    int32_t brokerPid = 0;
    int16_t state = 0, number = 0;
    std::memcpy(&brokerPid, servers + 44, 4);
    std::memcpy(&state, servers + 38, 2);
    // Entries are 120 bytes long and begin with their number, so offset 240 is the number of entry
    // 2.
    std::memcpy(&number, servers + 120 * 2, 2);
    EXPECT_EQ(brokerPid, getpid());
    EXPECT_EQ(state, 3);
    EXPECT_EQ(number, 2);
    EXPECT_STREQ(text, "from the child");
    // The child's process-table entry is free again.
    EXPECT_EQ(shmProcessCountAlive(creator.context, creator.env()->shm->first), 1);
  }
  EXPECT_EQ(leftoverObjects(path), 0);
}

TEST(ShmAttach, ADatabaseWithAPathOver300CharactersRunsUnderHashedNames) {
  const std::string path = uniquePath() + "/" + std::string(310, 'L') + "/Sales";
  const std::string segment0 = shmObjectName(kShmPrefix, path, 0);
  // Opens the object just to see whether the name exists. fd keeps its value after close, so the
  // comparison still tells how the open went.
  auto exists = [&] {
    int fd = shm_open(segment0.c_str(), O_RDONLY, 0);
    if (fd >= 0) close(fd);
    return fd >= 0;
  };
  {
    Context creator;
    ASSERT_EQ(openShared(creator, path), 0);
    EXPECT_TRUE(exists());
    // The header holds only the first kSegmentPathBytes of a long path. The explicit length keeps
    // the read inside that field even if no zero byte ends it.
    EXPECT_EQ(std::string(creator.env()->shm->first->path, kSegmentPathBytes),
              path.substr(0, kSegmentPathBytes));
    Context other;
    EXPECT_EQ(attachShared(other, path, 1), 0);
    // Another long path whose first 300 characters are the same has other
    // names and does not meet this database.
    Context stranger;
    EXPECT_EQ(attachShared(stranger, path + "2", 1), -1);
    EXPECT_NE(stranger.log.find(kMsgNotRunning), nullptr);
  }
  EXPECT_FALSE(exists());
}

TEST(ShmAttach, FailsOnAnotherVersionOrWithoutARunningDatabase) {
  const std::string path = uniquePath();
  {
    Context none;
    EXPECT_EQ(attachShared(none, path, 1), -1);
    ASSERT_NE(none.log.find(kMsgNotRunning), nullptr);
    EXPECT_EQ(none.log.find(kMsgNotRunning)->texts.at(0), path);

    Context creator;
    ASSERT_EQ(openShared(creator, path), 0);
    // Changes the header in the shared memory itself, so the next attach reads 9117 where it wants
    // 9118; the message lists them in that order.
    creator.env()->shm->first->version = 9117;
    Context other;
    EXPECT_EQ(attachShared(other, path, 1), -1);
    ASSERT_NE(other.log.find(kMsgBadVersion), nullptr);
    EXPECT_EQ(other.log.find(kMsgBadVersion)->numbers, (std::vector<int64_t>{9117, 9118}));
  }
  EXPECT_EQ(leftoverObjects(path), 0);
}

TEST(ShmCreate, MemoryInUseByALiveProcessIsRefused) {
  const std::string path = uniquePath();
  {
    Context creator;
    ASSERT_EQ(openShared(creator, path), 0);
    Context second;
    // The creator is this same process and still alive, so its segments are not stale and the open
    // has to fail.
    EXPECT_EQ(openShared(second, path), -1);
    EXPECT_NE(second.log.find(kMsgShmInUse), nullptr);
    // A read-only open goes on without shared memory.
    Context readOnly;
    readOnly.context->environment = dbEnvironmentNew();
    readOnly.env()->path = path;
    readOnly.env()->readOnly = true;
    // Success here does not promise shared memory: the return value is 0 while shm stays null.
    EXPECT_EQ(dbShmCreate(readOnly.context), 0);
    EXPECT_NE(readOnly.log.find(kMsgReadOnlyBesideRunning), nullptr);
    EXPECT_EQ(readOnly.env()->shm, nullptr);
    // The running database is untouched.
    Context other;
    EXPECT_EQ(attachShared(other, path, 1), 0);
  }
  EXPECT_EQ(leftoverObjects(path), 0);
}

TEST(ShmCreate, SegmentsOfACreatorKilledWithSigkillAreRemovedByTheNextOpener) {
  const std::string path = uniquePath();
  auto outcome = kv::test::run_in_child([&](std::string&) {
    Context creator;
    if (openShared(creator, path) != 0) return 1;
    // SIGKILL cannot be caught, so the destructor of creator does not run and its objects keep
    // their names.
    raise(SIGKILL);
    return 0;
  });
  ASSERT_FALSE(outcome.exited);
  // For a child ended by a signal, status holds the signal number instead of an exit code.
  EXPECT_EQ(outcome.status, SIGKILL);
  EXPECT_GT(leftoverObjects(path), 0);  // segments and semaphores outlive it
  {
    Context next;
    EXPECT_EQ(openShared(next, path), 0);
    // The leftovers are cleared without a message, as neither stale nor busy.
    EXPECT_EQ(next.log.find(kMsgStaleSegments), nullptr);
    EXPECT_EQ(next.log.find(kMsgShmInUse), nullptr);
  }
  EXPECT_EQ(leftoverObjects(path), 0);
}

TEST(ShmCreate, ASegmentWithoutTheMagicIsReleasedAndCreationGoesOn) {
  const std::string path = uniquePath();
  const std::string name = shmObjectName(kShmPrefix, path, 0);
  // Occupies the name of segment 0 before the database exists. O_EXCL makes sure that the object
  // is new.
  int fd = shm_open(name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  ASSERT_GE(fd, 0);
  // The bytes gained by ftruncate are zero, so the object has a size but no magic.
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  close(fd);
  {
    Context c;
    EXPECT_EQ(openShared(c, path), 0);
    EXPECT_NE(c.log.find(kMsgBadMagic), nullptr);
  }
  EXPECT_EQ(leftoverObjects(path), 0);
}

TEST(Processes, GoneMeansEndedUnreapedOrReused) {
  Context c;
  const int64_t now = rtHooks().clockSeconds();
  EXPECT_EQ(utProcessGone(c.context, getpid()), 0);
  EXPECT_EQ(utProcessGone(c.context, getpid(), now), 0);
  // Started after the given moment: the id names a later process.
  EXPECT_EQ(utProcessGone(c.context, getpid(), now - 1000000), 1);

  pid_t child = fork();
  // _exit leaves without running the exit handlers and destructors copied from the parent.
  if (child == 0) _exit(0);
  // A child that has ended is gone before it is reaped.
  for (int i = 0; i < 500 && utProcessGone(c.context, child) == 0; ++i) usleep(2000);
  // The loop gives up after 500 × 2 ms, about one second, so a child not seen as gone fails here
  // instead of hanging the test.
  EXPECT_EQ(utProcessGone(c.context, child), 1);
  waitpid(child, nullptr, 0);
  // After waitpid the id belongs to no process at all, the second way of being gone.
  EXPECT_EQ(utProcessGone(c.context, child), 1);
  EXPECT_TRUE(c.log.messages.empty());

  // To kill, id 0 means the caller's whole process group, so passing it on would end the test run.
  utKillProcess(0);
  utKillProcess(1);  // ignored, or the test would not go on
  SUCCEED();
}
