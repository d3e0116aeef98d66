// Record buffers over the fake database type: finds through a bracket and a
// prefetch list, finds by RECID and the cached copies they reuse, lock
// upgrades, create, delete, write-back and release.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../devevoza/support/fake_db_type.h"
#include "devevoza/runtime/interpreter.h"
#include "devevoza/runtime/record_edits.h"
#include "devevoza/schema/field_desc.h"
#include "records_fixture.h"

namespace dvztest {
namespace KV_TEST_FILE_ID {

using dvzfake::Value;
using Args = std::vector<Value>;

constexpr int kCustomer = 5;

// A buffer holding an image of its own (no database behind it).
struct Held {
  BufferDesc buffer{};
  picb* image;
  explicit Held(picb* held) : image(held) {
    buffer.image = held;
    // The image refers back to this object's buffer, so the object must stay in place while the
    // image is in use.
    held->holder = bfRecordBuffer(&buffer);
  }
};
constexpr int kOther = 9;

class RecordBufferTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    // A usable slot is above 0; the buffers made below carry it to reach the fake database.
    slot = FakeDbType::connect();
    ASSERT_GT(slot, 0);
    FakeDbType::addTable(kCustomer, "customer", 4);
    FakeDbType::addTable(kOther, "other", 4);
    // Connecting and adding tables may leave recorded calls; they are dropped so that a test sees
    // just its own.
    dvzfake::reset();
  }
  void TearDown() override {
    // The images go while the fake database is still connected. The base class empties the pool
    // again, but by then the connection is gone.
    bfPoolReset();
    FakeDbType::disconnect();
    RecordsTest::TearDown();
  }

  BufferDesc buffer(int table = kCustomer) {
    BufferDesc b;
    bfInitBuffer(&b, table, nullptr, slot);
    // The descriptor borrows the entry from the fake's table, so the table has to be added before
    // a buffer is made for it.
    b.tableEntry = &fakeDb().tables.at(table).entry;
    return b;
  }
  int64_t add(int32_t key, int table = kCustomer) {
    return FakeDbType::addRecord(table, FakeDbType::recordWithKey(table, key));
  }
  // The bracket belongs to the fixture, and each call points it at the given cursor and list, so
  // several cursors can take turns. The flags and the lock go in as pointers to local copies;
  // whatever the find writes there does not reach the caller.
  int find(BufferDesc& b, FakeCursor& cursor, uint32_t flags, uint32_t lock = 0, PrefetchList* list = nullptr) {
    bracket.keyPosition = &cursor;
    bracket.prefetch = list;
    uint32_t lockWord = lock;
    return bfFind(&bracket, &b, &flags, &lockWord);
  }
  static int32_t keyOf(const BufferDesc& b) {
    int32_t value = 0;
    int indicator = 0;
    // The key is field 2 of a test record. The buffer must hold an image, as it is read without a
    // check.
    recGetLONG(b.image->data, 2, 0, &value, &indicator);
    return value;
  }
  // Sets an integer field of the buffer's record in place.
  static int setLong(BufferDesc& b, int field, int32_t value) {
    uint8_t packed[8];
    const int length = static_cast<int>(recEncodeLong(packed, value) - packed);
    // The encoder puts a length byte in front, but a cell holds the bare value: 77 is encoded as
    // 1, 77 and the cell gets 77 alone.
    CellBox cell(Bytes(packed + 1, packed + length));
    return recFieldUpdateInPlace(bfRecordBuffer(&b), field, cell.cell(), 0);
  }
  static int setText(BufferDesc& b, int field, const std::string& text) {
    CellBox cell(Bytes(text.begin(), text.end()));
    return recFieldUpdateInPlace(bfRecordBuffer(&b), field, cell.cell(), 0);
  }

  int slot = 0;
  FindBracket bracket{};
};

TEST_F(RecordBufferTest, NextWalksTheIndexAndEachFindReleasesThePreviousRecord) {
  // The keys are added out of order, so the ascending result must come from the index and not from
  // the order of storing.
  for (int32_t key : {30, 10, 20}) add(key);
  BufferDesc b = buffer();
  FakeCursor cursor{kCustomer, std::nullopt};
  std::vector<int32_t> keys;
  for (uint32_t flags = kFindFirst; find(b, cursor, flags) == kBfFound; flags = kFindNext) keys.push_back(keyOf(b));
  EXPECT_EQ(keys, (std::vector<int32_t>{10, 20, 30}));
  // The find that reached the end had already given up the record with key 30, so nothing is left
  // to release.
  EXPECT_EQ(b.image, nullptr);
  EXPECT_EQ(bfImageList, nullptr);
  EXPECT_TRUE(dvzfake::message_numbers().empty());
}

TEST_F(RecordBufferTest, PositioningFindsSkipRecordsOfAnotherTableAndMissingRecords) {
  struct Case {
    const char* planted;
    // Flags of 0 ask for one certain record. Such a find has no next entry to move on to, so the
    // same bad record gives not found instead of key 20.
    uint32_t flags;
    int result;
    int32_t key;
    int64_t message;
  } cases[] = {
      {"other table", kFindNext, kBfFound, 20, kMsgWrongTable},
      {"other table", kFindFirst, kBfFound, 20, kMsgWrongTable},
      {"other table", 0, kBfNotFound, 0, kMsgWrongTable},
      {"missing", kFindNext, kBfFound, 20, kMsgIndexMissingRecord},
      {"missing", 0, kBfNotFound, 0, kMsgIndexMissingRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.planted) + " " + std::to_string(c.flags));
    // Each row gets a new database, because the record planted by the row before would still lead
    // the index.
    FakeDbType::disconnect();
    slot = FakeDbType::connect();
    FakeDbType::addTable(kCustomer, "customer", 4);
    FakeDbType::addTable(kOther, "other", 4);
    // Key 10 leads the index but is not a customer record one can use.
    FakeTable& customers = fakeDb().tables.at(kCustomer);
    if (std::string(c.planted) == "missing") {
      // The index entry for key 10 stays in place, but reading the record it points at answers
      // that it is missing.
      fakeDb().readAnswers[add(10)] = kDbMissingRecord;
    } else {
      const int64_t recid = add(10);
      // Just the stored bytes are replaced, so the customer index still leads to them while they
      // carry the number of the other table.
      customers.records[recid] = FakeDbType::recordWithKey(kOther, 10);
    }
    add(20);
    dvzfake::reset();
    BufferDesc b = buffer();
    FakeCursor cursor{kCustomer, std::nullopt};
    EXPECT_EQ(find(b, cursor, c.flags), c.result);
    if (c.result == kBfFound) {
      EXPECT_EQ(keyOf(b), c.key);
    }
    // The skipped record is reported once, even when the find goes on and succeeds.
    EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{c.message}));
    bfRelease(&b);
    bfPoolReset();
  }
}

TEST_F(RecordBufferTest, TheTypesStatusesBecomeFindResults) {
  struct Case {
    int status, result;
    // A lock conflict leaves 2 in the buffer and an ambiguous find 1; the remaining rows leave 0,
    // errors included, so the status alone does not tell an error from a record not found.
    uint8_t findStatus;
    std::vector<int64_t> messages;
  } cases[] = {
      {kDbNotFound, kBfNotFound, 0, {}},
      {kDbLockConflict, kBfLockConflict, 2, {}},
      {kDbAmbiguous, kBfAmbiguous, 1, {}},
      {kDbCursorGone, kBfNotFound, 0, {4686}},
      {-2105, kBfNotFound, 0, {2877}},
      {kBfStop, kBfStop, 0, {}},
      {40000, kBfNotFound, 0, {kMsgFindStatusHigh}},
      {-7, kBfNotFound, 0, {kMsgFindStatus}},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    // Statuses without a result of their own end as not found plus a message. 40000 and -7 differ
    // in the message number, and the stop code passes through without one.
    fakeDb().nextAnswer["recordFind"] = c.status;
    BufferDesc b = buffer();
    FakeCursor cursor{kCustomer, std::nullopt};
    EXPECT_EQ(find(b, cursor, kFindNext), c.result) << c.status;
    EXPECT_EQ(b.findStatus, c.findStatus) << c.status;
    EXPECT_EQ(dvzfake::message_numbers(), c.messages) << c.status;
  }
  EXPECT_EQ(bfImageList, nullptr);
}

TEST_F(RecordBufferTest, FirstOnAForwardPrefetchListRereadsAndPrevIsRefused) {
  for (int32_t key : {10, 20, 30}) add(key);
  BufferDesc b = buffer();
  FakeCursor cursor{kCustomer, std::nullopt};
  PrefetchList* list = bfPrefCreate(&b, 0);
  // The first NEXT fixes the direction of the list as forward.
  ASSERT_EQ(find(b, cursor, kFindNext, 0, list), kBfFound);
  EXPECT_EQ(list->flags & kPrefetchForward, kPrefetchForward);
  EXPECT_EQ(fakeDb().calls["recordFind"], 1);
  // The client filled the list ahead: the next record comes from it.
  BufferDesc reader = buffer();
  // The last index entry is key 30, not the 20 that would come next. If the next find yields 30,
  // it was served from the list, since the index would have given 20.
  ASSERT_EQ(bfFindByRecid(&reader, fakeDb().tables.at(kCustomer).index.rbegin()->second, 0), kBfFound);
  bfPrefAdd(list, reader.image, 0, 0);
  // The reader lets go of its image, yet the find below still gets the record, so the list must
  // keep it in use by itself.
  bfRelease(&reader);
  ASSERT_EQ(find(b, cursor, kFindNext, 0, list), kBfFound);
  EXPECT_EQ(keyOf(b), 30);
  EXPECT_EQ(fakeDb().calls["recordFind"], 1);
  // A list filled forwards cannot serve the other direction, so the find stops with a message
  // instead of reading.
  EXPECT_EQ(find(b, cursor, kFindPrev, 0, list), kBfStop);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgPrefetchDirection}));
  ASSERT_EQ(find(b, cursor, kFindFirst, 0, list), kBfFound);
  EXPECT_EQ(keyOf(b), 10);
  EXPECT_EQ(fakeDb().calls["recordFind"], 2);
  // FIRST goes back to the database and clears the direction, leaving the list free to be used
  // either way again.
  EXPECT_EQ(list->flags & (kPrefetchForward | kPrefetchBackward), 0);
  bfRelease(&b);
  bfPrefDestroy(list);
  EXPECT_EQ(bfImageList, nullptr);
}

TEST_F(RecordBufferTest, ACachedCopyIsReusedOrReplacedByLockMode) {
  const int64_t recid = add(10);
  // NO-LOCK of a record another buffer holds SHARE-locked: the same image.
  BufferDesc share = buffer();
  ASSERT_EQ(bfFindByRecid(&share, recid, kLockShare), kBfFound);
  BufferDesc plain = buffer();
  ASSERT_EQ(bfFindByRecid(&plain, recid, 0), kBfFound);
  EXPECT_EQ(plain.image, share.image);
  // The weaker request must not lower the lock that the other buffer relies on.
  EXPECT_EQ(share.image->lockMode, kLockShare);
  // One read served both buffers.
  EXPECT_EQ(fakeDb().calls["recordFetch"], 1);
  bfRelease(&share);
  bfRelease(&plain);
  EXPECT_EQ(bfImageList, nullptr);

  // SHARE-LOCK find of a record cached without a lock: the fresh image
  // takes the cached one's place, for its holder too.
  BufferDesc first = buffer();
  FakeCursor cursor{kCustomer, std::nullopt};
  ASSERT_EQ(find(first, cursor, kFindFirst), kBfFound);
  picb* cached = first.image;
  EXPECT_EQ(cached->lockMode, 0);
  BufferDesc second = buffer();
  FakeCursor again{kCustomer, std::nullopt};
  ASSERT_EQ(find(second, again, kFindFirst, kLockShare), kBfFound);
  // The first buffer was moved to the new image as well. Two images of one record would let the
  // buffers see different data.
  EXPECT_EQ(second.image, first.image);
  EXPECT_EQ(second.image->lockMode, kLockShare);
  int images = 0;
  // Walking the chain shows that the replaced image was taken out of it and not left behind.
  for (picb* p = bfImageList; p; p = p->next) ++images;
  EXPECT_EQ(images, 1);
  bfRelease(&first);
  bfRelease(&second);
  EXPECT_EQ(bfImageList, nullptr);
}

TEST_F(RecordBufferTest, AnUpgradeOfAChangedRecordRefreshesItAndSetsBit8) {
  const int64_t recid = add(10);
  BufferDesc share = buffer();
  ASSERT_EQ(bfFindByRecid(&share, recid, kLockShare), kBfFound);
  // Another user changed the record meanwhile.
  fakeDb().tables.at(kCustomer).records[recid] = FakeDbType::recordWithKey(kCustomer, 11);
  // The lock request answers that the record has changed. The stored bytes were replaced just
  // before, so a refreshed image shows key 11 and a stale one still 10.
  fakeDb().lockAnswers[recid] = kDbRecordChanged;
  BufferDesc exclusive = buffer();
  ASSERT_EQ(bfFindRecid(&exclusive, recid, kLockExclusive, 0, nullptr), kBfFound);
  EXPECT_TRUE(exclusive.findStatus & kFindStatusChanged);
  EXPECT_EQ(keyOf(exclusive), 11);
  // The buffer that held the record before shares the refreshed image, so both see the new key and
  // the stronger lock.
  EXPECT_EQ(exclusive.image, share.image);
  EXPECT_EQ(exclusive.image->lockMode, kLockExclusive);
  // A refused upgrade is a lock conflict.
  BufferDesc third = buffer();
  const int64_t other = add(20);
  BufferDesc holder = buffer();
  ASSERT_EQ(bfFindByRecid(&holder, other, kLockShare), kBfFound);
  fakeDb().lockAnswers[other] = kDbLockConflict;
  EXPECT_EQ(bfFindRecid(&third, other, kLockExclusive, 0, nullptr), kBfLockConflict);
  // The same status value as for a find that meets a lock conflict.
  EXPECT_EQ(third.findStatus, 2);
  for (BufferDesc* b : {&share, &exclusive, &third, &holder}) bfRelease(b);
  EXPECT_EQ(bfImageList, nullptr);
}

TEST_F(RecordBufferTest, CreateIsRefusedForAreasVirtualTablesAndTablesWithoutATemplate) {
  struct Case {
    int table;
    int result;
    int64_t message;
    Args args;
  } cases[] = {
      {kAreaTable, kBfStop, kMsgAreaCreate, {int64_t{kMsgAreaCreate}, std::string("_Area")}},
      {kAreaExtentTable, kBfStop, kMsgAreaCreate, {int64_t{kMsgAreaCreate}, std::string("_AreaExtent")}},
      {-16385, kBfStop, kMsgVirtualCreate, {int64_t{kMsgVirtualCreate}}},
      {3, kBfNotFound, kMsgNoTemplate, {int64_t{kMsgNoTemplate}}},
  };
  for (const Case& c : cases) {
    dvzfake::reset();
    BufferDesc b;
    // The buffer is set up by hand, since the fixture's helper looks the table up in the fake and
    // these are not among those SetUp adds.
    bfInitBuffer(&b, c.table, nullptr, slot);
    EXPECT_EQ(bfCreate(&b, 0), c.result) << c.table;
    // The area messages name the table; the other two carry their number alone.
    EXPECT_EQ(dvzfake::calls_of("msgn").at(0).args, c.args) << c.table;
  }
}

TEST_F(RecordBufferTest, CreatedRecordsTakeTemporaryRecidsUntilWritten) {
  BufferDesc a = buffer();
  BufferDesc b = buffer();
  ASSERT_EQ(bfCreate(&a, 0), kBfFound);
  ASSERT_EQ(bfCreate(&b, 0), kBfFound);
  EXPECT_LT(a.recordId, 0);
  // Temporary numbers count downwards from one created record to the next, so they cannot meet a
  // stored record's number while those are positive.
  EXPECT_EQ(b.recordId, a.recordId - 1);
  EXPECT_EQ(a.heldLock, kLockExclusive);
  EXPECT_TRUE(a.image->flags & kImageCreatePending);
  // A new record starts as a copy of the table's template.
  EXPECT_EQ(recordOf(a.image), fakeDb().tables.at(kCustomer).templateRecord);
  ASSERT_EQ(setLong(a, 2, 77), kEditOk);
  ASSERT_EQ(bfRelease(&a), 0);
  ASSERT_EQ(fakeDb().tables.at(kCustomer).records.size(), 1u);
  EXPECT_EQ(fakeDb().tables.at(kCustomer).index.size(), 1u);
  // The buffer gave up its image, the lock went with it.
  EXPECT_TRUE(fakeDb().locks.empty());
  // This record was never assigned to, but the pending creation is enough for the release to store
  // it.
  bfRelease(&b);
  EXPECT_EQ(fakeDb().tables.at(kCustomer).records.size(), 2u);
}

// Before a new record is stored, its database type checks it; a refusal
// stores nothing, and a template access or an unchanged record is not
// checked.
int g_preWriteAnswer = 0;
int g_preWriteChecks = 0;
// The check is installed as a plain function and cannot carry state of its own, so its answer and
// its call count go through the two globals.
int preWriteCheck(BufferDesc*) {
  ++g_preWriteChecks;
  return g_preWriteAnswer;
}

TEST_F(RecordBufferTest, ANewRecordIsStoredOnlyWhenItsTypeAcceptsIt) {
  dbSetEntry<kTypeRecordCheckAvailable>(FakeDbType::devevoza.get(), preWriteCheck);
  struct Case {
    const char* what;
    int answer;
    uint16_t status;
    int checks;
    size_t stored;
  } cases[] = {
      {"accepted", 0, 0, 1, 1},
      {"refused for a missing mandatory field", 3, 0, 1, 0},
      {"refused for an index entry", 1, 0, 1, 0},
      {"a template access is not checked", 1, kBufferTemplateAccess, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Records and index are emptied so that the stored count belongs to this row alone.
    fakeDb().tables.at(kCustomer).records.clear();
    fakeDb().tables.at(kCustomer).index.clear();
    g_preWriteAnswer = c.answer;
    g_preWriteChecks = 0;
    BufferDesc b = buffer();
    ASSERT_EQ(bfCreate(&b, 0), kBfFound);
    ASSERT_EQ(setLong(b, 2, 77), kEditOk);
    // The status is added after the record was made and changed, so it bears on the write alone.
    b.status |= c.status;
    // A refusal shows in two ways that must agree: the write returns something other than 0 and
    // the table stays empty.
    EXPECT_EQ(bfWriteBack(&b) == 0, c.stored == 1);
    EXPECT_EQ(g_preWriteChecks, c.checks);
    EXPECT_EQ(fakeDb().tables.at(kCustomer).records.size(), c.stored);
    bfRelease(&b);
  }
}

TEST_F(RecordBufferTest, DeleteNeedsALockOrABoundBufferAndSparesTheTemplate) {
  const int64_t recid = add(10);
  BufferDesc b = buffer();
  ASSERT_EQ(bfFindByRecid(&b, recid, 0), kBfFound);
  // The record was read without a lock and the buffer is not bound, so the delete is refused.
  // Setting the bound flag below lets the same record go, still without a lock.
  EXPECT_EQ(bfDelete(&b), kBfNotFound);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgDeleteUnlocked}));
  b.scopeFlags |= kBufferBound;
  EXPECT_EQ(bfDelete(&b), kBfFound);
  EXPECT_EQ(b.image, nullptr);
  EXPECT_TRUE(fakeDb().tables.at(kCustomer).records.empty());

  dvzfake::reset();
  BufferDesc t = buffer();
  t.status |= kBufferTemplateAccess;
  ASSERT_EQ(bfFindByRecid(&t, fakeDb().tables.at(kCustomer).entry.templateRecid, kLockExclusive), kBfFound);
  // The access flag is taken off again before the delete, so the refusal comes from the record
  // being the template and not from that flag. The exclusive lock does not help either.
  t.status &= static_cast<uint16_t>(~kBufferTemplateAccess);
  EXPECT_EQ(bfDelete(&t), kBfStop);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgTemplateDelete}));
  EXPECT_EQ(bfDelete(&b), kBfNotFound);  // nothing held
  bfRelease(&t);
  EXPECT_EQ(bfImageList, nullptr);
}

TEST_F(RecordBufferTest, OfTwoHoldersOnlyTheSecondReleaseStores) {
  struct Case {
    int updateAnswer;
    int result;
    std::vector<int64_t> messages;
  } cases[] = {{0, 0, {}}, {5, 5, {kMsgUpdateFailed}}};
  for (const Case& c : cases) {
    // Each row has its own record, because the update of the first row has changed the one before.
    const int64_t recid = add(10);
    BufferDesc a = buffer();
    BufferDesc b = buffer();
    ASSERT_EQ(bfFindByRecid(&a, recid, kLockExclusive), kBfFound);
    ASSERT_EQ(bfFindByRecid(&b, recid, kLockExclusive), kBfFound);
    ASSERT_EQ(a.image, b.image);
    ASSERT_EQ(setText(a, 3, "changed"), kEditOk);
    // The finds and the assignment have made calls of their own; from here on just the releases
    // are counted.
    fakeDb().calls.clear();
    dvzfake::reset();
    EXPECT_EQ(bfRelease(&a), 0);
    // The second buffer still holds the image, so the change stays in memory for now.
    EXPECT_EQ(fakeDb().calls["recordUpdate"], 0);
    // The failure is armed between the two releases, since it is the second that stores.
    if (c.updateAnswer) fakeDb().nextAnswer["recordUpdate"] = c.updateAnswer;
    EXPECT_EQ(bfRelease(&b), c.result);
    EXPECT_EQ(fakeDb().calls["recordUpdate"], 1);
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
    // The image is given up even when the update failed; the caller learns of it from the result,
    // here 5, and from the message.
    EXPECT_EQ(b.image, nullptr);
    EXPECT_EQ(bfImageList, nullptr);
  }
}

// Assignments upgrade a SHARE lock first; the type's refusals become the
// assignment's result.
TEST_F(RecordBufferTest, AssignmentsUpgradeSharedLocksOrAreRefused) {
  struct Case {
    const char* name;
    int lockMode;
    int lockAnswer;
    int result;
    std::vector<int64_t> messages;
    // When the record has changed meanwhile, the assignment is refused although the lock was
    // obtained, so the mode is exclusive afterwards. After the other refusals the old mode stays.
    int lockAfter;
  } cases[] = {
      {"share upgraded", kLockShare, 0, 0, {}, kLockExclusive},
      {"exclusive", kLockExclusive, 0, 0, {}, kLockExclusive},
      {"changed meanwhile", kLockShare, kDbRecordChanged, kBfLockConflict, {kMsgUpgradeChanged}, kLockExclusive},
      {"refused", kLockShare, -1, kBfLockConflict, {kMsgUpgradeFailed}, kLockShare},
      {"stop", kLockShare, -5, kBfStop, {}, kLockShare},
      {"no lock", 0, 0, 1, {kMsgNoLockUpdate}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t recid = add(10);
    BufferDesc b = buffer();
    ASSERT_EQ(bfFindByRecid(&b, recid, static_cast<uint32_t>(c.lockMode)), kBfFound);
    // The answer is tied to the record's number, and each row adds a new record, so it does not
    // reach the next row.
    if (c.lockAnswer) fakeDb().lockAnswers[recid] = c.lockAnswer;
    dvzfake::reset();
    uint8_t packed[8];
    const int length = static_cast<int>(recEncodeLong(packed, 42) - packed);
    CellBox cell(Bytes(packed + 1, packed + length));
    // This call looks at the lock before it stores. The setLong helper goes to the record edit
    // directly and would not show the upgrade.
    EXPECT_EQ(fldSetValueArgs(bfRecordBuffer(&b), 2, cell.cell(), 0), c.result);
    EXPECT_EQ(dvzfake::message_numbers(), c.messages);
    EXPECT_EQ(b.image->lockMode, c.lockAfter);
    if (c.result == 0) {
      EXPECT_EQ(keyOf(b), 42);
    }
    bfRelease(&b);
  }
  EXPECT_EQ(bfImageList, nullptr);
}

TEST_F(RecordBufferTest, ReadingAndAssigningWithoutARecord) {
  BufferDesc b = buffer();
  CellBox cell({});
  EXPECT_EQ(fldGetValue(cell.cell(), bfRecordBuffer(&b), 2), 4);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgNoRecord}));
  EXPECT_EQ(fldSetValueArgs(bfRecordBuffer(&b), 2, cell.cell(), 0), 4);
  // In an outer join a missing record is no error: the same read now returns 0 and marks the cell
  // instead of reporting.
  b.outerJoin = 1;
  EXPECT_EQ(fldGetValue(cell.cell(), bfRecordBuffer(&b), 2), 0);
  EXPECT_EQ(cell.cell()->flags, 2);
  // A before-image copy shown to a write trigger is read-only.
  ASSERT_EQ(bfFindByRecid(&b, add(7), kLockExclusive), kBfFound);
  // The join flag is still set, but with a record present the value itself is read: key 7 fits in
  // one byte.
  EXPECT_EQ(fldGetValue(cell.cell(), bfRecordBuffer(&b), 2), 0);
  EXPECT_EQ(cell.cell()->value[0], 7);
  b.image->secondFlags |= kImageBeforeCopy;
  EXPECT_EQ(fldSetValueArgs(bfRecordBuffer(&b), 2, cell.cell(), 0), 1);
  EXPECT_EQ(dvzfake::message_numbers().back(), kMsgBeforeCopyAssign);
  // The mark is removed before the release, which then deals with an ordinary image.
  b.image->secondFlags = 0;
  bfRelease(&b);
}

// FIND CURRENT and GET CURRENT: the lock changes of a held record.
TEST_F(RecordBufferTest, RelockingAHeldRecord) {
  IndexFieldEntry keyField{};
  // Field 2 is declared as the key, which lets a relock tell a changed key from the same record
  // read again.
  keyField.position = 2;
  FakeTable& customers = fakeDb().tables.at(kCustomer);
  customers.entry.indexFields = &keyField;
  customers.entry.indexFieldCount = 1;
  const int64_t recid = add(10);
  BufferDesc b = buffer();

  // NO-LOCK to SHARE-LOCK reads a fresh copy; a changed key sets bit 8.
  ASSERT_EQ(bfFindByRecid(&b, recid, 0), kBfFound);
  // The stored record changes behind the buffer. The unlocked image still says 10, so 11 can come
  // only from a new read.
  customers.records[recid] = FakeDbType::recordWithKey(kCustomer, 11);
  ASSERT_EQ(bfRelock(&b, kLockShare, 0), kBfFound);
  EXPECT_TRUE(b.findStatus & kFindStatusChanged);
  EXPECT_EQ(keyOf(b), 11);
  EXPECT_EQ(b.image->lockMode, kLockShare);

  // SHARE to EXCLUSIVE asks the type for the stronger lock.
  fakeDb().calls.clear();
  ASSERT_EQ(bfRelock(&b, kLockExclusive, 0), kBfFound);
  // The bit tells of the latest relock alone: nothing changed between the two locks, so it is off
  // again.
  EXPECT_FALSE(b.findStatus & kFindStatusChanged);
  EXPECT_EQ(fakeDb().calls["objectLock"], 1);
  EXPECT_EQ(b.image->lockMode, kLockExclusive);

  // EXCLUSIVE back to NO-LOCK writes the change and gives the lock up.
  ASSERT_EQ(setLong(b, 2, 12), kEditOk);
  ASSERT_EQ(bfRelock(&b, 0, 0), kBfFound);
  // The change has to be stored before the lock is given up; afterwards another user could take
  // the record while the new key was still missing from the database.
  EXPECT_EQ(fakeDb().calls["recordUpdate"], 1);
  EXPECT_EQ(b.image->lockMode, 0);
  EXPECT_TRUE(fakeDb().locks.empty());
  EXPECT_EQ(b.heldLock, 0u);
  bfRelease(&b);
  EXPECT_EQ(bfImageList, nullptr);
  // The key entry is a local variable, and the fake's table would point at it after this test has
  // returned.
  customers.entry.indexFields = nullptr;
}

TEST_F(RecordBufferTest, AnObjectRecordTakesTheNewObjectsNumber) {
  // The fake will give out number 9, that of the other table, so the result is told apart from the
  // buffer's own table 5.
  fakeDb().nextObjectNumber = kOther;
  BufferDesc b = buffer();
  int number = 0;
  ASSERT_EQ(bfCreateObjectRecord(&b, 0, 7, &number), kBfFound);
  EXPECT_EQ(number, kOther);
  // The buffer was made for the customer table but follows the record to the new number.
  EXPECT_EQ(b.table, kOther);
  ASSERT_EQ(fakeDb().tables.at(kOther).records.size(), 1u);
  const FakeBytes& stored = fakeDb().tables.at(kOther).records.begin()->second;
  int indicator = 0;
  // The number also stands in field 1 of the stored record, which is read before the release, so
  // the creation itself has stored it.
  EXPECT_EQ(fakeLongField(stored, 1, &indicator), kOther);
  bfRelease(&b);
  fakeDb().nextAnswer["storageObjectCreate"] = 3;
  BufferDesc refused = buffer();
  // When the storage object cannot be made, its status 3 does not come through; the result is a
  // stop.
  EXPECT_EQ(bfCreateObjectRecord(&refused, 0, 7, &number), kBfStop);
  bfRelease(&refused);
}

TEST_F(RecordBufferTest, FlushingATableStoresItsChangedRecords) {
  const int64_t first = add(10);
  const int64_t second = add(20);
  const int64_t other = add(30, kOther);
  BufferDesc a = buffer();
  BufferDesc b = buffer();
  BufferDesc c = buffer(kOther);
  for (auto [held, recid] : {std::pair{&a, first}, std::pair{&b, second}, std::pair{&c, other}}) {
    ASSERT_EQ(bfFindByRecid(held, recid, kLockExclusive), kBfFound);
    ASSERT_EQ(setText(*held, 3, "flushed"), kEditOk);
  }
  EXPECT_EQ(bfFlushTable(kCustomer, slot, 0), 0);  // outside a transaction: nothing
  EXPECT_EQ(fakeDb().calls["recordUpdate"], 0);
  EXPECT_EQ(bfFlushTable(kCustomer, slot, 1), 0);
  // Two customer records were updated; the changed record of the other table waits for its own
  // flush.
  EXPECT_EQ(fakeDb().calls["recordUpdate"], 2);
  fakeDb().nextAnswer["recordUpdate"] = 7;
  // A failed update hands its status on as the result of the flush, along with a message.
  EXPECT_EQ(bfFlushTable(kOther, slot, 1), 7);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgUpdateFailed}));
  for (BufferDesc* held : {&a, &b, &c}) bfRelease(held);
}

TEST_F(RecordBufferTest, LocalRecordsHaveNoDatabaseBehindThem) {
  BufferDesc b = buffer();
  // Field 1 is the placeholder for today and field 2 holds 'x'.
  const Bytes record = {kRecLeadSpecial, 1, 'x'};
  bfNewRecord(&b, record.data(), static_cast<int>(record.size()), 0);
  ASSERT_NE(b.image, nullptr);
  EXPECT_EQ(b.image->firstFlags & (kImageLocal | kImageNoUndo), kImageLocal | kImageNoUndo);
  EXPECT_EQ(b.image->lockMode, kLockExclusive);
  EXPECT_LT(b.recordId, 0);
  EXPECT_NE(b.image->data[0], kRecLeadSpecial);  // today filled in
  EXPECT_EQ(bfRelease(&b), 0);
  // Nothing was cleared during this test, so neither making, filling nor releasing the record went
  // to the database.
  EXPECT_TRUE(fakeDb().calls.empty());
  EXPECT_EQ(bfImageList, nullptr);
}

// A cached copy kept with its data comes back through the database.
TEST_F(RecordBufferTest, TakingACachedCopyReadsItAgain) {
  const int64_t recid = add(10);
  BufferDesc b = buffer();
  ASSERT_EQ(bfFindByRecid(&b, recid, 0), kBfFound);
  picb* image = b.image;
  // The extra count keeps the image from being freed when the buffer lets go of it.
  bfUseCntInc(image);
  image->firstFlags |= kImagePrefetched;
  bfRelease(&b);
  bfFreeImage(image);  // still counted: onto the cached list
  ASSERT_EQ(bfPool().cachedList, image);
  // The stored key changes while the copy waits on the cached list; the old bytes would still give
  // 10.
  fakeDb().tables.at(kCustomer).records[recid] = FakeDbType::recordWithKey(kCustomer, 12);
  picb* taken = bfTakeCached(slot, recid, kCustomer);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(bfPool().cachedList, nullptr);
  b.image = taken;
  EXPECT_EQ(keyOf(b), 12);
  EXPECT_EQ(taken->useCount, 1);
  // The image was lent to the buffer just to read its key. The buffer lets go without a release,
  // and the remaining count is given back by hand below.
  b.image = nullptr;
  EXPECT_EQ(bfTakeCached(slot, recid, kCustomer), nullptr);  // no longer cached
  bfUseCntDec(slot, kCustomer, recid);
  EXPECT_EQ(bfImageList, nullptr);
}

TEST_F(RecordBufferTest, CharacterFieldsAreRecodedInPlaceOrResized) {
  struct Case {
    // The factor is 2 where the recoding doubles the text, so three bytes become six and the
    // field's length byte has to change with them. With 1 the field keeps its size.
    int factor;
    Bytes field;
  } cases[] = {{1, {3, 'A', 'B', 'C'}}, {2, {6, 'a', 'a', 'b', 'b', 'c', 'c'}}};
  for (const Case& c : cases) {
    Held b{imageOf({3, 'a', 'b', 'c', kRecLeadUnknown})};
    const RecRecode recode = c.factor == 1 ? [](const uint8_t* in, int n, uint8_t* out, int) {
      // Subtracting 32 turns a small ASCII letter into its capital, 97 into 65.
      for (int i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] - 32);
      return n;
    } : [](const uint8_t* in, int n, uint8_t* out, int) {
      for (int i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = in[i];
      return 2 * n;
    };
    EXPECT_EQ(recConvertFieldCodepage(&b.buffer, recode, c.factor, 1, 0), 0);
    Bytes expected = c.field;
    expected.push_back(kRecLeadUnknown);
    EXPECT_EQ(recordOf(b.image), expected);
    EXPECT_EQ(recConvertFieldCodepage(&b.buffer, recode, c.factor, 2, 0), 0);  // unknown: left alone
    // The record has two fields, so field 3 does not exist and the answer is -1.
    EXPECT_EQ(recConvertFieldCodepage(&b.buffer, recode, c.factor, 3, 0), -1);
  }
}

// A stored record whose lengths run past its end is never used.
TEST_F(RecordBufferTest, ADamagedRecordFailsTheFind) {
  FakeBytes damaged = FakeDbType::recordWithKey(kCustomer, 10);
  // The long prefix announces 0x7F00, that is 32512 bytes, but a single byte follows.
  damaged.insert(damaged.end(), {kRecLeadLong, 0x7F, 0x00, 'x'});
  const int64_t recid = FakeDbType::addRecord(kCustomer, damaged);
  BufferDesc b = buffer();
  FakeCursor cursor{kCustomer, std::nullopt};
  EXPECT_EQ(find(b, cursor, 0), kBfNotFound);
  // The first find came through the index and this one by number. Both must check the lengths
  // before a buffer gets the image, hence two messages.
  EXPECT_EQ(bfFindByRecid(&b, recid, 0), kBfNotFound);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{kMsgRecordTooLong, kMsgRecordTooLong}));
  EXPECT_EQ(b.image, nullptr);
  EXPECT_EQ(bfImageList, nullptr);
}

TEST_F(RecordBufferTest, TheSchemaCacheVetsDeletesOfMetaSchemaRecords) {
  constexpr int kMeta = -5;
  FakeDbType::addTable(kMeta, "_Field", 4);
  struct Case {
    // An answer of 0 allows the delete. With 4 or the stop code the record stays, and the result
    // is ambiguous or stop.
    int64_t check;
    int result;
    size_t left;
  } cases[] = {{0, kBfFound, 0}, {4, kBfAmbiguous, 1}, {kBfStop, kBfStop, 1}};
  for (const Case& c : cases) {
    fakeDb().tables.at(kMeta).records.clear();
    // The refused rows leave their record in place, so table and index are emptied first.
    fakeDb().tables.at(kMeta).index.clear();
    const int64_t recid = add(1, kMeta);
    dvzfake::reset();
    dvzfake::script("scMetaRemoveCheck", c.check, 1);
    BufferDesc b = buffer(kMeta);
    ASSERT_EQ(bfFindByRecid(&b, recid, kLockExclusive), kBfFound);
    EXPECT_EQ(bfDelete(&b), c.result) << c.check;
    EXPECT_EQ(dvzfake::calls_of("scMetaRemoveCheck").size(), 1u);
    EXPECT_EQ(fakeDb().tables.at(kMeta).records.size(), c.left);
    bfRelease(&b);
  }
}

TEST_F(RecordBufferTest, ProcHandleAndStatusAreZero) {
  EXPECT_EQ(rnProcHandleValue(), 0);
  EXPECT_EQ(rnProcStatusValue(), 0);
}

// Create, update, find and delete of many records leave no image in use
// and no leak report; the stored records equal the model.
TEST_F(RecordBufferTest, TenThousandRecordsThroughBuffers) {
  constexpr int kRecords = 10000;
  std::map<int32_t, std::string> model;  // key -> field 3
  std::map<int32_t, int64_t> recids;
  BufferDesc b = buffer();
  for (int32_t key = 0; key < kRecords; ++key) {
    ASSERT_EQ(bfCreate(&b, 0), kBfFound);
    ASSERT_EQ(setLong(b, 2, key), kEditOk);
    // The text grows to just over 300 bytes, so both the short and the long prefix occur among the
    // records.
    model[key] = "name " + std::to_string(key) + std::string(static_cast<size_t>(key % 300), 'x');
    ASSERT_EQ(setText(b, 3, model[key]), kEditOk);
    ASSERT_EQ(bfRelease(&b), 0);
  }
  for (const auto& [recid, record] : fakeDb().tables.at(kCustomer).records) {
    int indicator = 0;
    // The buffer had temporary numbers while creating, so the final ones are gathered from the
    // stored records by their key in field 2.
    recids[fakeLongField(record, 2, &indicator)] = recid;
  }
  ASSERT_EQ(recids.size(), static_cast<size_t>(kRecords));
  for (int32_t key = 0; key < kRecords; key += 3) {
    ASSERT_EQ(bfFindRecid(&b, recids[key], kLockExclusive, 0, nullptr), kBfFound);
    model[key] = std::string(static_cast<size_t>(key % 500), 'u');
    // No release follows: the next find gives up the record and stores its change, and the first
    // find of the delete loop does so for the last one. Key 0 gets an empty text.
    ASSERT_EQ(setText(b, 3, model[key]), kEditOk);
  }
  for (int32_t key = 0; key < kRecords; key += 5) {
    // Keys divisible by 15 were rewritten by the loop before, so changed records are deleted as
    // well.
    ASSERT_EQ(bfFindRecid(&b, recids[key], kLockExclusive, 0, nullptr), kBfFound);
    ASSERT_EQ(bfDelete(&b), kBfFound);
    model.erase(key);
  }
  FakeCursor cursor{kCustomer, std::nullopt};
  std::map<int32_t, std::string> read;
  for (uint32_t flags = kFindFirst; find(b, cursor, flags) == kBfFound; flags = kFindNext) {
    RecFieldValue text{};
    text.type = kRecCharacter;
    // The longest text is 499 bytes, from the rewriting loop, so 600 are enough.
    uint8_t bytes[600];
    text.value.bytes = RecBytes{bytes, sizeof bytes, 0};
    ASSERT_EQ(recGetField(b.image->data, 3, 0, &text), kRecOk);
    read[keyOf(b)] = std::string(bytes, bytes + text.value.bytes.length);
  }
  // The walk through the index must give exactly the surviving keys with their latest texts; a
  // lost update, a leftover entry or a missing one would each show as a difference.
  EXPECT_EQ(read, model);
  EXPECT_EQ(bfRelease(&b), 0);
  EXPECT_EQ(bfImageList, nullptr);
  EXPECT_EQ(bfPool().cachedList, nullptr);
  EXPECT_TRUE(fakeDb().locks.empty());
  // Messages were never reset in this test, so a single report from the thousands of operations
  // would be seen here.
  EXPECT_TRUE(dvzfake::message_numbers().empty());
  // Every stored record reads back whole with the engine's reader.
  for (const auto& [recid, record] : fakeDb().tables.at(kCustomer).records)
    EXPECT_EQ(recFieldCount(record.data(), static_cast<int>(record.size())), 4) << recid;
  for (const auto& [key, text] : model) {
    // The record is looked up by the number gathered after its creation, so an update must not
    // have moved it to another one.
    const FakeBytes& record = fakeDb().tables.at(kCustomer).records.at(recids[key]);
    int indicator = 0;
    EXPECT_EQ(fakeLongField(record, 2, &indicator), key);
  }
}

}  // namespace
}  // namespace dvztest
