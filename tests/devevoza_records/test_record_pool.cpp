// The record-image pool: sizes and capacities, the free chain, growth and
// trimming, the local-buffer limit, use counts and prefetch lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records_fixture.h"

// The console name the slot table hands to a connect.
const char* rtTerminalName() { return "batch"; }

namespace dvztest {
namespace {

using dvzfake::Value;
using Args = std::vector<Value>;

// The tests compare absolute byte totals, list heads and whole message lists, so each one depends
// on starting with an empty pool and an empty message log.
class RecordPoolTest : public RecordsTest {};

TEST_F(RecordPoolTest, SizesOutsideTheRangeGiveMessage1101AndNoImage) {
  // The cases sit on both sides of each border: -1 (the default size) and 0 are accepted, -2 is
  // not; 32648 is the largest size, 32649 the first refused.
  struct Case {
    int size;
    bool ok;
  } cases[] = {{-2, false}, {-1, true}, {0, true}, {32648, true}, {32649, false}};
  for (const Case& c : cases) {
    // Clearing the recorded calls for each case lets the check below demand exactly one msgn call,
    // not the sum of the cases so far.
    dvzfake::reset();
    picb* image = bfget(c.size, 0);
    EXPECT_EQ(image != nullptr, c.ok) << c.size;
    if (c.ok) continue;
    const auto messages = dvzfake::calls_of("msgn");
    ASSERT_EQ(messages.size(), 1u) << c.size;
    EXPECT_EQ(messages[0].args, (Args{int64_t{kMsgImageSize}, std::string("bfget"), int64_t{c.size}}));
  }
  // Enlarging obeys the same upper bound. The last loop case left its own message in the log, so
  // the check looks at the newest entry and not at the count.
  picb* image = bfget(1, 0);
  EXPECT_EQ(bfgetlarger(image, 32649), nullptr);
  EXPECT_EQ(dvzfake::message_numbers().back(), kMsgImageSize);
}

TEST_F(RecordPoolTest, CapacitiesAreMultiplesOf32AndFreshHeadersAreClear) {
  picb* image = bfget(100, 7);
  EXPECT_EQ(bfCapacity(image), 128);
  // The size field includes the header: 216 is the 128-byte capacity plus 88 header bytes. The
  // pool total below counts the capacity alone.
  EXPECT_EQ(image->size, 216);
  // A fresh header carries 255 and not 0, because 0 serves as a database number, as in the test
  // that destroys the last list.
  EXPECT_EQ(image->database, 255);
  EXPECT_EQ(image->data[0], 0);
  EXPECT_EQ(image->createar, 7);
  EXPECT_EQ(bfImageList, image);
  EXPECT_EQ(bfPool().bytesInUse, 128);
  EXPECT_EQ(bfCapacity(bfget(-1, 0)), 1024);  // the default record size 1012
  EXPECT_EQ(bfCapacity(bfget(0, 0)), 0);
}

TEST_F(RecordPoolTest, TheFreeChainRecyclesTheLatestAndKeepsThree) {
  picb* images[4];
  for (picb*& image : images) image = bfget(-1, 0);
  for (picb* image : images) bfFreeImage(image);
  // The fourth free dropped the oldest: three wait, their bytes still counted.
  EXPECT_EQ(bfPool().freeCount, 3);
  EXPECT_EQ(bfPool().bytesInUse, 3 * 1024);
  // The chain is last in, first out. After freeing images 0 to 3, image 0 has been dropped and
  // image 3 is at the head, so the default-size request returns image 3 and leaves two waiting.
  picb* again = bfget(-1, 0);
  EXPECT_EQ(again, images[3]);
  EXPECT_EQ(bfPool().freeCount, 2);
  EXPECT_EQ(again->database, 255);
  // A given size never takes from the chain.
  EXPECT_NE(bfget(1012, 0), images[2]);
}

TEST_F(RecordPoolTest, ASecondFreeWritesBothTextsAndLeavesTheChain) {
  picb* keep = bfget(-1, 0);
  picb* image = bfget(-1, 0);
  image->recordId = 77;
  bfFreeImage(image);
  // This is a copy by value taken between the two frees, so the comparison below shows whether the
  // second free touched the chain. Linking an image in twice would let the pool hand it out to two
  // callers.
  const RecordImagePool before = bfPool();
  bfFreeImage(image);
  const auto texts = dvzfake::calls_of("msgt");
  ASSERT_EQ(texts.size(), 1u);  // no table entry: only the chain text
  // A match of rfind at position 0 is a starts-with test; the rest of the text is left open.
  EXPECT_EQ(std::get<std::string>(texts[0].args.at(0)).rfind("%BIgnoring attempt to add picb", 0), 0u);
  EXPECT_EQ(bfPool().freeHead, before.freeHead);
  EXPECT_EQ(bfPool().freeCount, before.freeCount);
  EXPECT_EQ(bfImageList, keep);
  EXPECT_EQ(keep->next, nullptr);
}

TEST_F(RecordPoolTest, ASecondFreeOfATableImageNamesTheTableToo) {
  TableCacheEntry table{};
  char name[] = "customer";
  table.name = name;
  table.number = 2;
  bfget(-1, 0);
  picb* image = bfget(-1, 0);
  // The table entry makes the difference from the test before: with it set, the second free writes
  // a text of its own first and then the chain text, so two are expected.
  image->tableEntry = &table;
  bfFreeImage(image);
  bfFreeImage(image);
  const auto texts = dvzfake::calls_of("msgt");
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(std::get<std::string>(texts[0].args.at(0)).rfind("%BIgnoring free of picb", 0), 0u);
}

TEST_F(RecordPoolTest, GrowthKeepsAReserveByTheShareOfTheRecord) {
  // The expected capacities fit a reserve added to the needed length and rounded up to 32: 1600 +
  // 512 = 2112, 1100 + 128 = 1228 gives 1248, and 1400 + 256 = 1656 gives 1664. In the last case
  // 1000 + 24 just fits the 1024 bytes already there, so nothing grows.
  struct Case {
    int length, n, capacity;
  } cases[] = {{1000, 600, 2112}, {1000, 100, 1248}, {1000, 400, 1664}, {1000, 24, 1024}};
  for (const Case& c : cases) {
    picb* image = bfget(c.length, 0);
    image->length = static_cast<int16_t>(c.length);
    image->data[0] = 42;
    // Growth must return the same image pointer, since lists and callers hold it, and must carry
    // the data over, which the 42 in the first byte proves.
    ASSERT_EQ(bfReserve(image, c.n), image);
    EXPECT_EQ(bfCapacity(image), c.capacity) << c.length << "+" << c.n;
    EXPECT_EQ(image->data[0], 42);
  }
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

TEST_F(RecordPoolTest, GrowthPast32000Bytes) {
  picb* image = bfget(31990, 0);
  image->length = 31990;
  // 31990 + 11 = 32001 passes the border by one byte. The Try form refuses without a message,
  // while bfReserve reports the size and grows all the same. Adding 10 gives exactly 32000, which
  // is still accepted.
  EXPECT_EQ(bfReserveTry(image, 11), nullptr);
  EXPECT_TRUE(dvzfake::message_numbers().empty());
  EXPECT_NE(bfReserveTry(image, 10), nullptr);
  EXPECT_NE(bfReserve(image, 11), nullptr);  // told, then grown
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgRecordTooLarge}));
}

TEST_F(RecordPoolTest, AFailedGrowthLeavesTheRecord) {
  picb* image = bfget(64, 0);
  image->length = 60;
  image->data[0] = 9;
  // The switch is static, so it must be turned off again before anything else allocates; left on,
  // it would make later tests fail too. The request needs 160 bytes against a capacity of 64, so
  // growth can't be avoided.
  TestHeap::refuse = true;
  EXPECT_EQ(bfReserve(image, 100), nullptr);
  TestHeap::refuse = false;
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgImageOutOfMemory}));
  EXPECT_EQ(bfCapacity(image), 64);
  EXPECT_EQ(image->data[0], 9);
}

TEST_F(RecordPoolTest, TrimmingGivesBackOnlyAnEighthOrMoreAboveTheDefault) {
  // The results fit the length plus 64, rounded up to 32. 1000 + 64 gives 1088 and 3000 + 64 gives
  // 3072, each saving 1024 bytes. 1100 + 64 would give 1184 and save 64 of 1248, less than an
  // eighth (156), so the block stays. A length of 100 is below the default record size, so that
  // block stays as well.
  struct Case {
    int capacity, length, after;
  } cases[] = {{2112, 1000, 1088}, {2112, 100, 2112}, {1248, 1100, 1248}, {4096, 3000, 3072}};
  for (const Case& c : cases) {
    picb* image = bfget(c.capacity, 0);
    image->length = static_cast<int16_t>(c.length);
    bfTrim(image);
    EXPECT_EQ(bfCapacity(image), c.after) << c.capacity << "/" << c.length;
  }
}

TEST_F(RecordPoolTest, BfgetlargerGivesAnEmptyBlockAndKeepsTheLinks) {
  TableCacheEntry table{};
  picb* image = bfget(100, 5);
  image->tableEntry = &table;
  image->useCount = 2;
  image->length = 50;
  picb* other = bfget(100, 0);
  // The old contents and use count are discarded here, unlike with bfReserve, but the creation
  // area, table entry and list place survive.
  ASSERT_EQ(bfgetlarger(image, 1000), image);
  EXPECT_EQ(bfCapacity(image), 1280);  // 1000 + 256, rounded up to 32
  EXPECT_EQ(image->length, 0);
  EXPECT_EQ(image->useCount, 0);
  EXPECT_EQ(image->createar, 5);
  EXPECT_EQ(image->tableEntry, &table);
  // New images go to the front of the list, so the older image must still follow the newer one
  // after its block was replaced.
  EXPECT_EQ(other->next, image);
  // The reserve can't push the capacity past the maximum: the largest legal request ends at
  // kImageMaxSize.
  EXPECT_EQ(bfCapacity(bfgetlarger(image, 32648)), kImageMaxSize);
  // The default size gets no reserve: 1012 rounds up to 1024, whereas 1012 + 256 would give 1280.
  // The block shrinks here, and the pool total follows it down to 1024 plus the other image's 128.
  EXPECT_EQ(bfCapacity(bfgetlarger(image, -1)), 1024);
  EXPECT_EQ(bfPool().bytesInUse, 1024 + 128);
}

TEST_F(RecordPoolTest, PassingTheLocalBufferLimitRaisesIt) {
  struct Case {
    bool hardLimit;
    std::vector<int64_t> messages;
  } cases[] = {{false, {kMsgLocalBufferRaised}}, {true, {kMsgLocalBufferRaised, kMsgLocalBufferHardLimit}}};
  for (const Case& c : cases) {
    // The fixture's set-up runs once per test and not per case, so the pool, the log, the
    // condition word and the settings are all put back by hand before the second case.
    bfPoolReset();
    dvzfake::reset();
    ConditionWord.store(0);
    drargsReset();
    if (c.hardLimit) drargsSet(StartupKey::HardLimit, "");
    // Six blocks make 195840 bytes, still under the default limit of 200 KB (204800). The next
    // 8992 bytes go over it by 32.
    for (int i = 0; i < 6; ++i) bfget(32640, 0);
    EXPECT_TRUE(dvzfake::message_numbers().empty());
    bfget(8992, 0);  // 204832 bytes in use
    EXPECT_EQ(bfPool().bytesInUse, 204832);
    // The new limit is the larger of the old one plus 10 KB and the bytes in use rounded up to
    // whole KB: 210 KB against 201 KB here. The message gives the old and new limits in KB.
    EXPECT_EQ(bfLocalBufferLimit(), 215040);
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
    EXPECT_EQ(dvzfake::calls_of("msgn").at(0).args, (Args{int64_t{kMsgLocalBufferRaised}, int64_t{200}, int64_t{210}}));
    // The limit is raised in both cases; the hard limit adds a second message and sets the
    // interrupt bit in the condition word.
    EXPECT_EQ((ConditionWord.load() & kCondInterrupt) != 0, c.hardLimit);
  }
}

TEST_F(RecordPoolTest, TheLimitSettingIsInKilobytesAndRoundsUp) {
  drargsSet(StartupKey::LocalBuffer, "1");
  bfget(30000, 0);
  // 30016 bytes: 29 KB rounded up, above the 1 KB limit plus 10 KB.
  EXPECT_EQ(bfLocalBufferLimit(), 30720);
}

// Both images share RECID 100, so the database has to tell them apart. The table number counts
// only for an image whose type info says that records carry their table; the second image has no
// type info set. A RECID of 0 finds nothing.
TEST_F(RecordPoolTest, LookupsByRecidAndTable) {
  static const DbTypeInfo carriesTables{{1, 0, 0, 0}, " ", {}};
  TableCacheEntry customer{};
  customer.number = 2;
  picb* a = bfget(-1, 0);
  a->database = 1;
  a->recordId = 100;
  a->tableEntry = &customer;
  a->typeInfo = &carriesTables;
  picb* b = bfget(-1, 0);
  b->database = 3;
  b->recordId = 100;
  EXPECT_EQ(bfFindImage(1, 2, 100), a);
  EXPECT_EQ(bfFindImage(1, 5, 100), nullptr);  // carries its table: another table's RECID
  EXPECT_EQ(bfFindImage(3, 5, 100), b);         // the table is not stored in its records
  EXPECT_EQ(bfFindImage(1, 2, 0), nullptr);
}

TEST_F(RecordPoolTest, UseCountsKeepImagesCachedAndUnderflowIsReported) {
  picb* image = bfget(-1, 0);
  image->database = 1;
  image->recordId = 5;
  bfUseCntInc(image);
  // With a use outstanding the call keeps the image on the list and just resets its createar to
  // kLevelNone.
  bfReleaseIfUnused(image);  // still counted: stays as a cached copy
  EXPECT_EQ(bfImageList, image);
  EXPECT_EQ(image->createar, kLevelNone);
  // The image is looked up by database, table and RECID, not by pointer, which is why the test
  // fills in those fields first.
  bfUseCntDec(1, 0, 5);  // the last use: the image goes back to the pool
  EXPECT_EQ(bfImageList, nullptr);
  EXPECT_EQ(bfPool().freeCount, 1);

  picb* other = bfget(-1, 0);
  other->database = 1;
  other->recordId = 6;
  // The count is already 0, so this decrement has nothing to take away: it reports the underflow
  // and still releases the image.
  bfUseCntDec(1, 0, 6);
  EXPECT_EQ(dvzfake::calls_of("msgn").at(0).args, (Args{int64_t{kMsgUseCountUnderflow}, std::string("bfUseCntDec")}));
  EXPECT_EQ(bfImageList, nullptr);  // unused, so still released
}

TEST_F(RecordPoolTest, WorkTableImagesAreNeverCounted) {
  picb* image = bfget(-1, 0);
  image->firstFlags = kImageWorkTable;
  bfUseCntInc(image);
  EXPECT_EQ(image->useCount, 0);
  // The count is put past the maximum by hand and the work-table flag cleared, because with the
  // flag set the increment would be skipped before any overflow could be reported.
  image->useCount = kUseCountMax + 1;
  image->firstFlags = 0;
  bfUseCntInc(image);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgUseCountOverflow}));
}

TEST_F(RecordPoolTest, FreedImagesStillCountedMoveToTheCachedList) {
  picb* image = bfget(-1, 0);
  image->database = 1;
  image->recordId = 9;
  image->lockMode = kLockShare;
  bfUseCntInc(image);
  // A counted image can't go to the free chain, where it would be reused while someone still
  // refers to its RECID. It is moved to the cached list and its lock is cleared.
  bfFreeImage(image);
  EXPECT_EQ(bfImageList, nullptr);
  EXPECT_EQ(bfPool().cachedList, image);
  EXPECT_EQ(image->lockMode, 0);
  picb* fresh = bfget(-1, 0);
  fresh->database = 1;
  fresh->recordId = 9;
  // The new image for the same database and RECID takes over the outstanding use, 0 + 1 = 1, and
  // the old copy leaves the cached list.
  bfMergeUseCount(fresh);
  EXPECT_EQ(fresh->useCount, 1);
  EXPECT_EQ(bfPool().cachedList, nullptr);
}

// Images still counted when the last list closes are reported and repaired.
TEST_F(RecordPoolTest, LeakChecksReportAndRepair) {
  picb* counted = bfget(-1, 0);
  counted->recordId = 11;
  counted->useCount = 2;
  picb* cached = bfget(-1, 0);
  cached->recordId = 12;
  cached->useCount = 1;
  bfFreeImage(cached);
  // One leak sits on each list: the freed image on the cached list, the other on the image list.
  // The cached list is reported first, and both lists end up empty.
  bfCheckLeaks();
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgCachedLeak, kMsgCountedLeak}));
  EXPECT_EQ(bfPool().cachedList, nullptr);
  EXPECT_EQ(bfImageList, nullptr);
}

TEST_F(RecordPoolTest, APrefetchListOf13RecordsFillsTwoBlocksAndReadsInOrder) {
  BufferDesc owner{};
  owner.database = 1;
  PrefetchList* list = bfPrefCreate(&owner, 0);
  std::vector<picb*> images;
  for (int i = 1; i <= 13; ++i) {
    picb* image = bfget(-1, 0);
    image->database = 1;
    image->recordId = i;
    image->length = static_cast<int16_t>(10 + i);
    if (i == 2) image->firstFlags |= kImageStale;
    bfPrefAdd(list, image, i % 2, 100 + i);
    images.push_back(image);
  }
  // Entry 0 of the first block stays unused, so that block holds records 1 to 11. The later block
  // starts at entry 0 with record 12.
  PrefetchBlock* first = list->firstBlock;
  EXPECT_EQ(first->entries[0].recordId, 0u);  // the first block starts at entry 1
  EXPECT_EQ(first->entries[1].recordId, 1u);
  EXPECT_EQ(first->entries[11].recordId, 11u);
  EXPECT_EQ(first->next->entries[0].recordId, 12u);
  EXPECT_EQ(first->next->entries[1].recordId, 13u);
  EXPECT_EQ(first->entries[2].flags, 2);  // the stale mark moved into the entry
  EXPECT_FALSE(images[1]->firstFlags & kImageStale);
  EXPECT_EQ(images[0]->useCount, 1);
  // The tag is what the list returns at its end. Reading gives the record length for each entry,
  // then the tag once with a null image, after which the tag is cleared.
  bfPrefSetTag(list, -1215);
  for (int i = 1; i <= 13; ++i) {
    picb* image = nullptr;
    int value = 0;
    EXPECT_EQ(bfPrefNext(list, &image, &value), 10 + i);
    EXPECT_EQ(image, images[i - 1]);
    EXPECT_EQ(value, 100 + i);
    EXPECT_EQ(bfPrefLastLock(), i % 2);
    // Reading hands the image to the caller and drops the use the list took when adding it,
    // without releasing the image even though the count is now 0.
    EXPECT_EQ(image->useCount, 0);
  }
  // The stale mark, held in the entry while the record waited in the list, is put back on the
  // image when it is read.
  EXPECT_TRUE(images[1]->firstFlags & kImageStale);
  picb* none = nullptr;
  EXPECT_EQ(bfPrefNext(list, &none, nullptr), -1215);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(list->tag, 0);
  bfPrefDestroy(list);
  EXPECT_EQ(bfPool().openLists, 0);
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

TEST_F(RecordPoolTest, DestroyingTheLastListReleasesWhatItCounted) {
  BufferDesc owner{};
  PrefetchList* list = bfPrefCreate(&owner, 0);
  // With 11 records in the first block and 12 in the next, 30 records reach into a third, so
  // releasing has to walk the whole block chain.
  for (int i = 1; i <= 30; ++i) {
    picb* image = bfget(-1, 0);
    image->database = 0;
    image->recordId = i;
    bfPrefAdd(list, image, 0, 0);
    bfReleaseIfUnused(image);  // held by the list only
  }
  // None of the entries was read, so the list still holds one use of each image. These must be
  // given back before the leak check, or it would report them; the empty message list shows that
  // they were.
  bfPrefDestroy(list);
  EXPECT_EQ(bfImageList, nullptr);
  EXPECT_EQ(bfPool().cachedList, nullptr);
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

// An image given back a different RECID leaves its header, with the old
// RECID and uses, on the cached list.
TEST_F(RecordPoolTest, AHeaderCopyCarriesTheRecidAndTheUses) {
  picb* image = bfget(-1, 0);
  image->database = 1;
  image->recordId = 40;
  image->useCount = 2;
  // The uses move to the copy, which is a bare header without record data, and the image itself
  // drops to 0. The uses belong to RECID 40, not to the block of memory.
  picb* copy = bfCacheHeaderCopy(image);
  EXPECT_EQ(bfPool().cachedList, copy);
  EXPECT_EQ(copy->recordId, 40);
  EXPECT_EQ(copy->useCount, 2);
  EXPECT_EQ(copy->size, kImageHeaderSize);
  EXPECT_EQ(image->useCount, 0);
  image->recordId = 41;  // the RECID the image was given back
  // The lookup for RECID 40 now finds the copy, since the image has become 41. The first call
  // takes the count from 2 to 1, the second to 0.
  bfUseCntDec(1, 0, 40);
  bfUseCntDec(1, 0, 40);  // the second use frees the copy
  EXPECT_EQ(bfPool().cachedList, nullptr);
  EXPECT_EQ(bfImageList, image);
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

TEST_F(RecordPoolTest, CuttingTheBeforeImageFileForgetsPositionsPastTheCut) {
  picb* before = bfget(-1, 0);
  before->localBiPosition = 100;
  picb* at = bfget(-1, 0);
  at->localBiPosition = 200;
  // The cut is inclusive: a position of exactly 200 is reset to 0, while 100 lies before the cut
  // and stays.
  bfForgetBiPositions(200);
  EXPECT_EQ(before->localBiPosition, 100);
  EXPECT_EQ(at->localBiPosition, 0);
}

}  // namespace
}  // namespace dvztest

namespace dvztest {
namespace {

// Row lists: rows of RECIDs stored at the end, stepped through across
// blocks, trimmed to their limit and released.
class RowListTest : public RecordsTest {
 protected:
  // The base set-up runs first, then the lists get a single buffer; the tests pass a buffer count
  // of 1 to match.
  void SetUp() override {
    RecordsTest::SetUp();
    owner.database = 1;
    owner.table = 5;
    buffers[0] = &owner;
  }
  picb* image(int recid) {
    picb* p = bfget(-1, 0);
    p->database = 1;
    p->recordId = recid;
    return p;
  }
  // Appends a row for each RECID, as a result list fills itself.
  void append(RowList* list, std::initializer_list<int> recids) {
    for (int recid : recids) {
      // A store writes at the list's current position, so the list must first step past its last
      // row. An empty list already stands past its end. The helper appends properly only while the
      // list stands on its last row.
      if (list->validRows > 0) rlRowListStep(list, 1);
      picb* p = image(recid);
      bfPrefStore(list, p, 0, 0);
      bfReleaseIfUnused(p);  // held by the list only
    }
  }
  // This reads the RECID of the first buffer, and makes sense only while the list stands on a row,
  // that is, after a step that returned 0.
  static int currentRecid(RowList* list) { return rowBlockRecids(list->current, 0)[list->position]; }

  BufferDesc owner{};
  BufferDesc* buffers[2] = {nullptr, nullptr};
};

TEST_F(RowListTest, SteppingPastTheLastValidRowSetsTheFlag) {
  RowList* list = rlRowListCreate(buffers, nullptr, 1, 100);
  EXPECT_EQ(list->flags, kRowsPastEnd | kRowsBeforeStart);
  append(list, {1, 2, 3});
  EXPECT_EQ(list->validRows, 3);
  // A step returns 0 when it lands on a row, otherwise how far it went beyond the end. From row 1,
  // three steps would reach row 4, one past the last, so the result is 1.
  EXPECT_EQ(rlRowListStep(list, -2), 0);
  EXPECT_EQ(currentRecid(list), 1);
  EXPECT_EQ(rlRowListStep(list, 3), 1);
  EXPECT_EQ(list->flags, kRowsPastEnd);
  EXPECT_EQ(rlRowListStep(list, 3), 4);
  // The list rests just past the last row however far the steps overshot: the call before returned
  // 4, yet a single step back lands on row 3.
  EXPECT_EQ(rlRowListStep(list, -1), 0);
  EXPECT_EQ(currentRecid(list), 3);
  EXPECT_EQ(list->flags, 0);
  bfPrefListDestroy(list);
  EXPECT_EQ(bfImageList, nullptr);
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

TEST_F(RowListTest, RowsSpreadOverBlocksOfTwelve) {
  RowList* list = rlRowListCreate(buffers, nullptr, 1, 100);
  for (int recid = 1; recid <= 13; ++recid) append(list, {recid});
  // Unlike a prefetch list, a row list uses all twelve places of its first block, so the
  // thirteenth row opens the second one.
  EXPECT_EQ(list->first->rows, 12);
  ASSERT_NE(list->first->next, nullptr);
  EXPECT_EQ(list->last->rows, 1);
  EXPECT_EQ(rlRowListStep(list, -12), 0);
  EXPECT_EQ(currentRecid(list), 1);
  EXPECT_EQ(rlRowListStep(list, -1), 1);
  EXPECT_EQ(list->flags, kRowsBeforeStart);
  // Deleting the rows one by one empties the list again.
  rlRowListStep(list, 1);
  while (list->validRows > 0) bfPrefDeleteRow(list);
  // Emptying the list leaves one block in place, and each deleted row gave back its image's only
  // use.
  EXPECT_EQ(list->first, list->last);
  EXPECT_EQ(bfImageList, nullptr);
  bfPrefListDestroy(list);
}

TEST_F(RowListTest, StoringPastTheLimitReleasesTheOldestRows) {
  RowList* list = rlRowListCreate(buffers, nullptr, 1, 2);
  // With a limit of two rows, storing 3 and 4 pushes out 1 and 2, and the list keeps the newest
  // rows.
  append(list, {1, 2, 3, 4});
  EXPECT_EQ(list->validRows, 2);
  EXPECT_EQ(bfFindImage(1, 5, 1), nullptr);  // its only use went with the row
  EXPECT_NE(bfFindImage(1, 5, 4), nullptr);
  // A reset releases the rows but not the list itself, which still has to be destroyed.
  rlRowListReset(list);
  EXPECT_EQ(list->validRows, 0);
  EXPECT_EQ(bfImageList, nullptr);
  bfPrefListDestroy(list);
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

TEST_F(RowListTest, InsertingIntoAFullBlockSplitsIt) {
  RowList* list = rlRowListCreate(buffers, nullptr, 1, 100);
  for (int recid = 1; recid <= 12; ++recid) append(list, {recid});
  rlRowListStep(list, -6);  // onto RECID 6
  // Inserting opens a place at the current row and the store then fills it. The append helper
  // won't do here, because it would step off that place first.
  bfPrefInsertRow(list);
  picb* p = image(99);
  bfPrefStore(list, p, 0, 0);
  bfReleaseIfUnused(p);
  // The new row stands where RECID 6 stood; 6 and the rows after it moved
  // into a block of their own.
  EXPECT_EQ(list->first->rows, 6);
  EXPECT_EQ(list->first->next->rows, 7);
  EXPECT_EQ(list->validRows, 13);
  // Runs back until the list stands before its first row, so that the first forward step below
  // lands on row 1 and none is missed.
  while (rlRowListStep(list, -1) == 0) {
  }
  std::vector<int> order;
  while (rlRowListStep(list, 1) == 0) order.push_back(currentRecid(list));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 99, 6, 7, 8, 9, 10, 11, 12}));
  bfPrefListDestroy(list);
  EXPECT_EQ(bfImageList, nullptr);
}

}  // namespace
}  // namespace dvztest
