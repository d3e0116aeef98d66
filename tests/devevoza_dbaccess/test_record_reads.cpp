// Record reads into the scratch buffer: growth when the storage manager or
// the upgrade needs more room, and the upgrade skipped when asked.
#include <gtest/gtest.h>

#include <cstring>
#include <variant>

#include "dbaccess_fixture.h"
#include "devevoza/dbaccess/record_reads.h"

namespace dvztest {
namespace {

// The scripted storage manager: a record of `stored` bytes.
struct StoredRecord {
  // The length that the scripted read reports. SetUp does not restore it, so a test that depends
  // on the length must set it first.
  static inline int stored = 10;
  static inline int reads = 0;
};

// Replaces the real upgrade and imitates its contract: return the new length, or -1 with the size
// wanted in `needed`. With `grownTo` 40000 and a smaller buffer, the first call asks for 40000 and
// the second, after the growth, returns 40000. A `grownTo` of 0 leaves the length as it was.
struct Upgrade {
  static inline int calls = 0;
  static inline int grownTo = 0;  // the length after the upgrade; above the capacity: -1
  static int run(uint8_t*, int length, int capacity, const void*, int* needed) {
    // Counted before the capacity test, so a call that only asks for more room counts as well.
    ++calls;
    if (grownTo > capacity) {
      *needed = grownTo;
      return -1;
    }
    return grownTo ? grownTo : length;
  }
};

class RecordReadTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    // Starts without a buffer, so that room left by an earlier test cannot hide a missing growth.
    dbScratchBufferFree();
    dbRecordUpgradeOverride(Upgrade::run);
    Upgrade::calls = 0;
    Upgrade::grownTo = 0;
    StoredRecord::reads = 0;
    dvzfake::script_action("dsmRecordGet", [] {
      auto* record = static_cast<DsmRecordDesc*>(
          const_cast<void*>(std::get<const void*>(dvzfake::calls().back().args[1])));
      ++StoredRecord::reads;
      // The length is set even when the record does not fit; it tells the reader how much room to
      // make.
      record->length = static_cast<uint32_t>(StoredRecord::stored);
      const bool fits = StoredRecord::stored <= static_cast<int>(record->bufferSize);
      if (fits) std::memset(record->image, 7, StoredRecord::stored);
      // The status is chosen inside the action because it depends on the buffer size of the call
      // in progress.
      dvzfake::script("dsmRecordGet", fits ? 0 : kDsmBufferTooSmall, 1);
    });
  }
  void TearDown() override {
    dbScratchBufferFree();
    dbRecordUpgradeOverride(nullptr);
    RuntimeTest::TearDown();
  }
};

TEST_F(RecordReadTest, ReadsGrowTheScratchBufferAndUpgrade) {
  struct Case {
    const char* name;
    int stored, grownTo, lockFlags;
    bool fieldMap;
    // For 33000 stored bytes the first read is too big and the second fits, giving two reads and
    // one upgrade. For 100 bytes upgraded to 40000 the read fits, the upgrade asks for room, and
    // both are repeated.
    int length, reads, upgrades, size;
  } cases[] = {
      {"fits", 10, 0, 0, true, 10, 1, 1, kScratchInitialSize},
      {"no field map: no upgrade", 10, 0, 0, false, 10, 1, 0, kScratchInitialSize},
      {"0x8000: no upgrade", 10, 40000, kFindNoUpgrade | 2, true, 10, 1, 0, kScratchInitialSize},
      {"stored record too big", 33000, 0, 0, true, 33000, 2, 1, 33000},
      {"upgraded record too big", 100, 40000, 0, true, 40000, 2, 2, 40000},
  };
  for (const Case& c : cases) {
    dbScratchBufferFree();
    StoredRecord::stored = c.stored;
    StoredRecord::reads = 0;
    Upgrade::grownTo = c.grownTo;
    Upgrade::calls = 0;
    int64_t recordId = 5;
    // Only the address matters: a non-null field map turns the upgrade on, and the replacement
    // never looks at it.
    int marker = 0;
    EXPECT_EQ(dbRecordGetScratch(3, &recordId, c.lockFlags, c.fieldMap ? &marker : nullptr), c.length)
        << c.name;
    EXPECT_EQ(StoredRecord::reads, c.reads) << c.name;
    EXPECT_EQ(Upgrade::calls, c.upgrades) << c.name;
    EXPECT_EQ(dbScratchBufferSize(), c.size) << c.name;
    // The scripted read fills the record with 7, so this shows that the grown buffer holds the
    // record.
    EXPECT_EQ(dbScratchBuffer()[0], 7) << c.name;
  }
  // The log is not reset between rows, so the total is 1 + 1 + 1 + 2 + 2 = 7.
  const auto gets = dvzfake::calls_of("dsmRecordGet");
  EXPECT_EQ(gets.size(), 7u);
}

TEST_F(RecordReadTest, StatusesOfTheStorageManagerAreReturned) {
  // Takes the place of the action from SetUp; a status other than "buffer too small" must come
  // back unchanged, with no upgrade tried.
  dvzfake::script_action("dsmRecordGet", [] { dvzfake::script("dsmRecordGet", -1, 1); });
  int64_t recordId = 5;
  int marker = 0;
  EXPECT_EQ(dbRecordGetScratch(3, &recordId, 0, &marker), -1);
  EXPECT_EQ(Upgrade::calls, 0);
}

TEST_F(RecordReadTest, WithoutTheUpgradeBuiltTheReadEnds) {
  dbRecordUpgradeOverride(nullptr);
  int64_t recordId = 5;
  int marker = 0;
  EXPECT_NE(unwind_status([&] { dbRecordGetScratch(3, &recordId, 0, &marker); }), -1);
}

}  // namespace
}  // namespace dvztest
