// The control record's defaults, block-size values, normalisation and the
// size of a database's shared memory.
#include <gtest/gtest.h>

#include "env_fixture.h"

using namespace envtest;

TEST(SharedControl, BlockSizeValuesFollowTheBlockSize) {
  struct Case {
    int blockSize;
    int space1, space2, indexValue, value1230;
  };
  const Case cases[] = {
      {512, 75, 150, 200, 40},     {999, 75, 150, 200, 40},     {1000, 75, 250, 400, 100},
      {1024, 75, 250, 400, 100},   {2000, 75, 250, 400, 100},   {2001, 150, 500, 900, 100},
      {4096, 300, 1000, 1900, 100}, {8000, 300, 1000, 1900, 100}, {8192, 600, 2000, 3900, 100},
  };
  for (const Case& c : cases) {
    DbSharedControl control{};
    dbBlockSizeValues(&control, c.blockSize);
    EXPECT_EQ(control.recordSpace1, c.space1) << c.blockSize;
    EXPECT_EQ(control.recordSpace2, c.space2) << c.blockSize;
    EXPECT_EQ(control.indexBlockValue, c.indexValue) << c.blockSize;
    EXPECT_EQ(control.value1230, c.value1230) << c.blockSize;
  }
}

TEST(SharedControl, NewEnvironmentHoldsTheOpenDefaults) {
  Context c;
  c.context->environment = dbEnvironmentNew();
  const DbSharedControl& control = *c.control();
  EXPECT_EQ(control.userSlots, 21);
  EXPECT_EQ(control.serverSlots, 5);
  EXPECT_EQ(control.totalSlots, 26);
  EXPECT_EQ(control.lockEntries, 8192);
  EXPECT_EQ(control.firstNap, 10);
  EXPECT_EQ(control.maxNap, 5000);
  EXPECT_EQ(control.spinCount, 0);
  EXPECT_EQ(control.fixedPoolSize, -1);
  EXPECT_EQ(control.delayedCommit, -1);
  EXPECT_EQ(control.bufferCount, 0);
  EXPECT_EQ(control.value1104, -1);
  EXPECT_TRUE(c.env()->privateControl);
  EXPECT_EQ(c.env()->tag59, 1);
  EXPECT_EQ(c.env()->databaseKind, kDatabaseOrdinary);
}

TEST(SharedControl, NormalizeFillsBuffersAndHashSizes) {
  struct Case {
    const char* name;
    bool singleUser;
    int32_t buffers, bufferHash, lockEntries, lockHash, semFactor;
    int32_t wantBuffers, wantBufferHash, wantLockHash, wantSemFactor;
  };
  const Case cases[] = {
      // 21 users, buffers unset: 8 × 21 = 168 buffers, first prime not below 42.
      {"self-service defaults", false, 0, 0, 8192, 0, 1, 168, 43, 1237, 1},
      {"single user", true, 0, 0, 8192, 0, 1, 100, 29, 1237, 1},
      {"few buffers raised to 10", false, 3, 0, 8192, 0, 1, 10, 13, 1237, 1},
      {"buffer cap", false, 200000000, 0, 8192, 0, 1, 125000000, 98407, 1237, 1},
      {"set hash sizes kept, raised to 13", false, 50, 7, 100, 500, 40, 50, 13, 500, 26},
  };
  for (const Case& k : cases) {
    Context c;
    c.context->environment = dbEnvironmentNew();
    c.env()->singleUser = k.singleUser;
    DbSharedControl* control = c.control();
    control->bufferCount = k.buffers;
    control->bufferHash = k.bufferHash;
    control->lockEntries = k.lockEntries;
    control->lockHash = k.lockHash;
    control->semSetFactor = k.semFactor;
    dbSettingsNormalize(c.context);
    EXPECT_EQ(control->bufferCount, k.wantBuffers) << k.name;
    EXPECT_EQ(control->bufferHash, k.wantBufferHash) << k.name;
    EXPECT_EQ(control->lockHash, k.wantLockHash) << k.name;
    EXPECT_EQ(control->semSetFactor, k.wantSemFactor) << k.name;
    EXPECT_STREQ(control->codePage, "iso8859-1") << k.name;
  }
}

TEST(SharedControl, NextPrimeTakesTheFirstNotBelow) {
  const std::pair<int64_t, int32_t> cases[] = {{0, 13}, {13, 13}, {14, 17}, {42, 43},
                                               {98407, 98407}, {98408, 98407}, {1 << 30, 98407}};
  for (auto [value, prime] : cases) EXPECT_EQ(utNextPrime(value), prime) << value;
}

namespace {

// The fixed part of the size formula for the settings of `sizeCase` below
// with blocks of 1024 bytes, worked out by hand: server table 600, user
// tables 844 × 26 + 152 = 22096, fixed structures 33580, buffers
// (1028 + 176) × 102 = 122808, buffer hash 4 × 29 = 116, per-user tables
// 32 × 21 + 8 + 20 × 21 + 4 = 1104, before-image buffers 5 × 16604 = 83020,
// after-image buffers 16580, lock table 16 × 1237 + 32 × 8192 = 281936,
// sequence cache 8204, fixed pool 300 × 26 + 16384 = 24184, semaphores 8,
// plug-in manager 90588 (65536 message bytes and 10 slots, no plug-in
// listed: 65696 + 156 + 1512 + 4096 + 17136 + 1992).
constexpr uint32_t kBaseWithoutObjectCache = 600 + 22096 + 33580 + 122808 + 116 + 1104 + 83020 +
                                             16580 + 281936 + 8204 + 24184 + 8 + 90588;

}  // namespace

TEST(SharedControl, ShmSizeFollowsTheSettings) {
  constexpr uint32_t kDefaultObjectCache = (163 + 14 * 512 + 14) * 4;
  struct Case {
    const char* name;
    int32_t buffers;
    int32_t objectEntries;
    int32_t tables, indexes;
    uint32_t want;
  };
  const Case cases[] = {
      // The defaults of a self-service open: 168 buffers (+ 68 × 1204 bytes
      // over the 100 of the base) and a buffer hash of 43 (+ 14 × 4);
      // 0 object-cache entries become 512: prime 163 (first not below 128).
      {"defaults", 0, 0, 0, 0, kBaseWithoutObjectCache + 68 * 1204 + 14 * 4 + kDefaultObjectCache},
      {"object cache default", 100, 0, 0, 0, kBaseWithoutObjectCache + kDefaultObjectCache},
      // 10 entries: prime 13 (first not below 2) raises them to 13.
      {"object cache raised to its prime", 100, 10, 0, 0,
       kBaseWithoutObjectCache + (13 + 14 * 13 + 14) * 4},
      // Over 65535: capped, prime 18289 (first not below 16383).
      {"object cache capped", 100, 100000, 0, 0,
       kBaseWithoutObjectCache + (18289 + 14 * 65535 + 14) * 4},
      {"statistics arrays", 100, 0, 10, 20,
       kBaseWithoutObjectCache + kDefaultObjectCache + 16 * 10 + 20 * 20},
  };
  for (const Case& k : cases) {
    Context c;
    c.context->environment = dbEnvironmentNew();
    DbSharedControl* control = c.control();
    control->bufferCount = k.buffers;
    control->objectCacheEntries = k.objectEntries;
    control->statsRanges[1] = k.tables;
    control->statsRanges[3] = k.indexes;
    dbSettingsNormalize(c.context);
    EXPECT_EQ(dbShmSizeCompute(c.context, 1024), k.want) << k.name;
    EXPECT_TRUE(c.log.messages.empty()) << k.name;
  }
}

TEST(SharedControl, ShmSizeUpToTheLimitIsAcceptedPastItRefused) {
  // The fixed pool size (tag 37) is one plain term: it moves the total to
  // exactly the limit and one byte past it.
  Context c;
  c.context->environment = dbEnvironmentNew();
  c.control()->bufferCount = 400000;
  c.control()->fixedPoolSize = 0;
  dbSettingsNormalize(c.context);
  const uint32_t withoutPool = dbShmSizeCompute(c.context, 8192);
  ASSERT_GT(withoutPool, 3000000000u);
  c.control()->fixedPoolSize = static_cast<int32_t>(kShmSizeLimit - withoutPool);
  EXPECT_EQ(dbShmSizeCompute(c.context, 8192), kShmSizeLimit);
  EXPECT_TRUE(c.log.messages.empty());

  c.control()->fixedPoolSize += 1;
  EXPECT_EQ(dbShmSizeCompute(c.context, 8192), 0u);
  ASSERT_NE(c.log.find(kMsgShmTooLarge), nullptr);
  EXPECT_EQ(c.log.find(kMsgShmTooLarge)->numbers.at(0), 3544);
  ASSERT_NE(c.log.find(kMsgShmLimit), nullptr);
  EXPECT_EQ(c.log.find(kMsgShmLimit)->numbers.at(0), 3544);
}
