// The slot semaphores: their names and mode, the count limit, setting and
// resetting the count, timed waits and the wake-up protocol of a latch wait.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "env_fixture.h"

using namespace envtest;

namespace {

// Opens a complete shared database for each test and works on the semaphore of slot 0. The count
// tests post, set and take it directly, while the latch tests go through the context's user
// record, whose fields tell a woken waiter what it was woken for. Everything runs in one thread,
// so a post has to come before the wait that consumes it. Teardown releases the semaphores,
// detaches the memory and then expects no object to be left.
class SemaphoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = uniquePath();
    ASSERT_EQ(openShared(c, path), 0);
    own = c.env()->semaphores->handles[0];
  }
  void TearDown() override {
    semReleaseAll(c.context);
    dbShmDetach(c.context);
    EXPECT_EQ(leftoverObjects(path), 0);
  }
  int count(sem_t* handle) const {
    // Stays -1 if sem_getvalue fails, which no expected count matches.
    int value = -1;
    sem_getvalue(handle, &value);
    return value;
  }

  Context c;
  std::string path;
  sem_t* own = nullptr;
};

TEST_F(SemaphoreTest, EverySlotHasANamedSemaphoreOpenToTheGroup) {
  const int slots = c.control()->totalSlots;
  // The bound is inclusive: slot 0 comes on top of totalSlots, so there is one semaphore more.
  for (int slot = 0; slot <= slots; ++slot) {
    const std::string name = shmObjectName(kSemPrefix, path, slot);
    struct stat facts {};
    // On Linux a semaphore named "/x" is the file /dev/shm/sem.x, hence the dropped slash.
    ASSERT_EQ(stat(("/dev/shm/sem." + name.substr(1)).c_str(), &facts), 0) << name;
    EXPECT_EQ(facts.st_mode & 0777, 0660u) << name;
  }
}

TEST_F(SemaphoreTest, TheCountNeverPassesThree) {
  for (int i = 0; i < kSemMaxCount; ++i) EXPECT_EQ(semPost(c.context, own), 0);
  EXPECT_NE(semPost(c.context, own), 0);
  ASSERT_NE(c.log.find(kMsgSemPost), nullptr);
  EXPECT_EQ(c.log.find(kMsgSemPost)->numbers.at(0), 3);
  EXPECT_EQ(count(own), 3);

  // Goes down from 3 to 1, then up from 1 to 2, to cover both directions.
  EXPECT_EQ(semSetCount(c.context, own, 1), 0);
  EXPECT_EQ(count(own), 1);
  EXPECT_EQ(semSetCount(c.context, own, 2), 0);
  EXPECT_EQ(count(own), 2);
  usrSemReset(c.context);
  EXPECT_EQ(count(own), 0);
}

TEST_F(SemaphoreTest, AWaitEndsAfterASliceWithoutTheWaitFlag) {
  EXPECT_EQ(semOp(c.context, own, 0, 0), -1);
  // A third argument of 1 posts and 0 waits; this post is what the wait with the flag below takes.
  EXPECT_EQ(semOp(c.context, own, 1, 0), 0);
  EXPECT_EQ(semOp(c.context, own, 0, 1), 0);
}

TEST_F(SemaphoreTest, ALatchWaitEndsWhenWokenForItsLatchAndAWakeWithoutCodeIsFatal) {
  UserControl* user = c.context->user;
  user->wakingLatch = MTL_GST;
  usrSemPost(c.context, user);
  EXPECT_EQ(usrSemWait(c.context, -3, user, MTL_GST), 0);

  user->wakingLatch = 0;
  user->wokenCode = 0;
  usrSemPost(c.context, user);
  EXPECT_EQ(fatalStatus(c.context, [&] { usrSemWait(c.context, -3, user, MTL_GST); }), 2);
  EXPECT_NE(c.log.find(kMsgWokenWithoutCode), nullptr);
}

TEST_F(SemaphoreTest, AWaiterOfADatabaseShuttingDownEndsAtOnce) {
  c.control()->shutdownState = 2;
  // Nothing has posted the semaphore, so it is the shutdown state that ends this wait.
  EXPECT_EQ(fatalStatus(c.context, [&] { usrSemWait(c.context, -3, c.context->user, 7); }), 2);
}

}  // namespace
