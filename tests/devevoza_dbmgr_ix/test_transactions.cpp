// Transactions over a generated database with the before-image log in
// memory: the notes a transaction writes (none for a read-only one; the
// last-modified note first after the open; the begin note lazily; the end
// note forced, or left to the delayed commit), transaction numbers, the
// table's limits and misuse, the checkpoint note, backout of records and
// index entries (whole, to a savepoint, two users interleaved), unique-index
// delete placeholders, and a model-based random workload of transactions
// committed or backed out, checked both ways between records and indexes,
// also with the log on disk across closes and reopens.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/rl/block_chains.h"
#include "devevoza/dbmgr/rl/transaction_messages.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/rm/object_cache.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "devevoza/dbmgr/format/rm_block.h"
#include "devevoza/support/byte_order.h"
#include "tests/devevoza_dbmgr_rl/engine_fixture.h"

namespace KV_TEST_FILE_ID {

using Bytes = std::vector<uint8_t>;
using Entry = std::pair<Bytes, uint32_t>;

// Area 8 lies on one variable extent and grows.
constexpr int kArea = 8;

// Rows of area 8 with a unique index of their codes and an index of their
// code groups: the changes a transaction makes, and the check of every row
// and entry against a model.
struct Rows {
  DsmContext* a = nullptr;
  int32_t unique = 0;
  int32_t groups = 0;

  void makeIndexes() {
    unique = cxNewRoot(a, kArea, 2001);
    groups = cxNewRoot(a, kArea, 2002);
  }
  // Keys: the unique index holds a row's code, the other its code's group.
  static Bytes uniqueKey(uint16_t code) { return {3, 'u', static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)}; }
  static Bytes groupKey(uint16_t code) { return {2, 'g', static_cast<uint8_t>(code % 7)}; }
  KeyRequest request(int kind, bool inUnique, const Bytes& key, uint32_t recordId) const {
    KeyRequest r;
    r.flags = kind | kCxListEntry | (inUnique ? kCxUnique : 0);
    r.key = key;
    r.recordId = recordId;
    r.area = kArea;
    r.root = inUnique ? unique : groups;
    return r;
  }
  int insertKey(DsmContext* c, bool inUnique, const Bytes& key, uint32_t id) {
    KeyRequest r = request(kCxInsert, inUnique, key, id);
    return cxInsertEntry(c, &r, 0);
  }
  int deleteKey(DsmContext* c, bool inUnique, const Bytes& key, uint32_t id) {
    KeyRequest r = request(kCxDelete, inUnique, key, id);
    if (inUnique) r.flags |= kCxUniqueDelete;
    return cxDeleteEntry(c, &r);
  }
  // Every entry of an index, placeholders included.
  std::vector<Entry> entries(bool inUnique) {
    std::vector<Entry> out;
    KeyRequest r = request(kCxFirst, inUnique, {}, 0);
    int status = cxFindKey(a, &r);
    while (status == 0 && out.size() < 100000) {
      out.emplace_back(r.key, r.recordId);
      r.flags = (r.flags & ~0xFF) | kCxNext;
      status = cxFindKey(a, &r);
    }
    EXPECT_EQ(status, kCxErrEnd);
    return out;
  }

  // A row: its code in the first two bytes, then a body.
  static Bytes row(uint16_t code, size_t length, uint32_t seed) {
    Bytes out(std::max<size_t>(length, 2));
    for (size_t i = 2; i < out.size(); ++i) out[i] = static_cast<uint8_t>((seed * 131 + i * 7) >> (i % 3));
    out[0] = static_cast<uint8_t>(code >> 8);
    out[1] = static_cast<uint8_t>(code);
    return out;
  }
  static uint16_t codeOf(const Bytes& r) { return static_cast<uint16_t>(r[0] << 8 | r[1]); }
  int32_t createRow(DsmContext* c, const Bytes& r) {
    const int32_t id = rmRecordCreate(c, kArea, kArea, r, 0);
    EXPECT_GT(id, 0);
    EXPECT_EQ(insertKey(c, true, uniqueKey(codeOf(r)), static_cast<uint32_t>(id)), 0);
    EXPECT_EQ(insertKey(c, false, groupKey(codeOf(r)), static_cast<uint32_t>(id)), 0);
    return id;
  }
  void updateRow(DsmContext* c, int32_t id, const Bytes& before, const Bytes& after) {
    EXPECT_EQ(deleteKey(c, true, uniqueKey(codeOf(before)), static_cast<uint32_t>(id)), 0);
    EXPECT_EQ(deleteKey(c, false, groupKey(codeOf(before)), static_cast<uint32_t>(id)), 0);
    EXPECT_EQ(rmRecordUpdate(c, kArea, id, after, 0), 0);
    EXPECT_EQ(insertKey(c, true, uniqueKey(codeOf(after)), static_cast<uint32_t>(id)), 0);
    EXPECT_EQ(insertKey(c, false, groupKey(codeOf(after)), static_cast<uint32_t>(id)), 0);
  }
  void deleteRow(DsmContext* c, int32_t id, const Bytes& before) {
    EXPECT_EQ(deleteKey(c, true, uniqueKey(codeOf(before)), static_cast<uint32_t>(id)), 0);
    EXPECT_EQ(deleteKey(c, false, groupKey(codeOf(before)), static_cast<uint32_t>(id)), 0);
    EXPECT_EQ(rmDeleteLocked(c, kArea, id), 0);
  }
  Bytes read(int32_t id) {
    Bytes out(kRmRecordMax);
    const int n = rmRecordRead(a, kArea, id, out);
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return n < 0 ? Bytes{} : out;
  }
  void rollback(DsmContext* c) {
    tmrej(c, 0, 0);
    EXPECT_EQ(tmEndTransaction(c, kTmBackedOut, nullptr, 0), 0);
  }
  void commit(DsmContext* c) { EXPECT_EQ(tmEndTransaction(c, kTmCommit, nullptr, 0), 0); }

  // The rows and both indexes agree with the model, both ways: every model
  // row reads back with its two entries, every non-placeholder entry names
  // a model row of its key, and a row id the model lacks reads nothing.
  void check(const std::map<int32_t, Bytes>& model, const std::set<int32_t>& everCreated) {
    std::set<Entry> wantUnique, wantGroups;
    for (const auto& [id, r] : model) {
      EXPECT_EQ(read(id), r) << "row " << id;
      wantUnique.insert({uniqueKey(codeOf(r)), static_cast<uint32_t>(id)});
      wantGroups.insert({groupKey(codeOf(r)), static_cast<uint32_t>(id)});
    }
    for (const int32_t id : everCreated) {
      if (!model.contains(id)) {
        EXPECT_TRUE(read(id).empty()) << "row " << id;
      }
    }
    std::set<Entry> gotUnique, gotGroups;
    for (const Entry& en : entries(true)) {
      if (static_cast<int32_t>(en.second) >= 0) gotUnique.insert(en);
    }
    for (const Entry& en : entries(false)) gotGroups.insert(en);
    EXPECT_EQ(gotUnique, wantUnique);
    EXPECT_EQ(gotGroups, wantGroups);
  }
};

struct Tx : Rows {
  rltest::Engine e;
  DsmContext* b = e.b;
  explicit Tx(int tableSize = 8) {
    a = e.a;
    makeIndexes();
    EXPECT_EQ(tmTableInit(a, tableSize), 0);
  }

  RlMemoryLog& log() { return e.log; }
  std::vector<envtest::Message>& messages() { return e.d.c.log.messages; }
  DsmContext* user(size_t u) { return u == 0 ? a : b; }
  TmControl* tm() { return tmControl(a); }
  uint32_t masterLast() {
    BufferControl* master = nullptr;
    const uint32_t last = static_cast<uint32_t>(loadLE32(bmBlockAddress(a, lockMaster(&master)) + kMbLastTransaction));
    bmReleaseBuffer(a, master);
    return last;
  }
  BufferControl* lockMaster(BufferControl** held) {
    *held = bmLockBuffer(a, kAreaSchema, 1 << bkAreaDescriptor(a, kAreaSchema)->recordBits, kBmExclusive, 1);
    return *held;
  }
  void setMasterLast(uint32_t number) {
    BufferControl* master = nullptr;
    storeLE32(bmBlockAddress(a, lockMaster(&master)) + kMbLastTransaction, number);
    bmReleaseBuffer(a, master);
  }
  std::vector<uint8_t> types() {
    std::vector<uint8_t> out;
    for (const Note& n : log().unframed()) out.push_back(n.type());
    return out;
  }
};

TEST(Transactions, ReadOnlyTransactionWritesNothingAndFreesItsEntry) {
  Tx t;
  const size_t before = t.log().notes.size();
  tmStartTransaction(t.a);
  const int32_t number = tmCurrentTransNum(t.a);
  ASSERT_GT(number, 0);
  EXPECT_EQ(tmEntry(t.a, number)->state, kTranAllocated);
  EXPECT_FALSE(tmIsEnded(t.a, number));
  EXPECT_FALSE(tmIsDone(t.a, number));
  t.commit(t.a);
  EXPECT_EQ(t.log().notes.size(), before);
  EXPECT_EQ(t.log().flushes, 0);
  EXPECT_EQ(tmEntry(t.a, number)->state, kTranFree);
  EXPECT_TRUE(tmIsEnded(t.a, number));
  EXPECT_EQ(tmCurrentTransNum(t.a), 0);
  EXPECT_EQ(t.masterLast(), static_cast<uint32_t>(number));
}

TEST(Transactions, FirstChangeWritesLastModifiedThenBeginAndCommitForcesTheEnd) {
  Tx t;
  const size_t before = t.log().notes.size();
  tmStartTransaction(t.a);
  const int32_t number = tmCurrentTransNum(t.a);
  const int32_t id = rmRecordCreate(t.a, kArea, kArea, Tx::row(7, 40, 1), 0);
  ASSERT_GT(id, 0);
  const std::vector<Note> all = t.log().unframed();
  const std::vector<Note> notes(all.begin() + static_cast<long>(before), all.end());
  ASSERT_GE(notes.size(), 3u);
  EXPECT_EQ(notes[0].type(), kRlLstMod);
  EXPECT_EQ(notes[1].type(), kRlTbgn);
  EXPECT_EQ(loadLE32(notes[1].bytes.data() + 20), static_cast<uint32_t>(number));
  EXPECT_EQ(tmEntry(t.a, number)->state, kTranActive);
  EXPECT_EQ(tmActiveCount(t.a), 1);
  BufferControl* master = nullptr;
  EXPECT_EQ(bmBlockAddress(t.a, t.lockMaster(&master))[kMbLastModFlag], 1);
  EXPECT_EQ(loadLE32(bmBlockAddress(t.a, master) + kMbDbState), static_cast<uint32_t>(kDbStateInUse));
  bmReleaseBuffer(t.a, master);
  t.commit(t.a);
  const LoggedNote& end = t.log().notes.back();
  Note endNote;
  ASSERT_TRUE(rlUnframeNote(end.framed, &endNote));
  EXPECT_EQ(endNote.type(), kRlTend);
  EXPECT_EQ(endNote.bytes[40], 'A');
  EXPECT_EQ(t.log().flushes, 1);
  EXPECT_EQ(t.log().flushedThrough, end.sequence);
  EXPECT_EQ(tmActiveCount(t.a), 0);
  EXPECT_TRUE(tmIsDone(t.a, number));

  // The next transaction's first change writes no second last-modified note.
  tmStartTransaction(t.a);
  ASSERT_EQ(rmRecordUpdate(t.a, kArea, id, Tx::row(7, 41, 2), 0), 0);
  const std::vector<uint8_t> types = t.types();
  EXPECT_EQ(std::count(types.begin(), types.end(), kRlLstMod), 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), kRlTbgn), 2);
  // Any action other than commit ends as a backed-out transaction.
  EXPECT_EQ(tmEndTransaction(t.a, 7, nullptr, 0), 0);
  EXPECT_EQ(t.log().unframed().back().type(), kRlTend);
  EXPECT_EQ(t.log().unframed().back().bytes[40], 'R');
}

// A transaction whose first change is to the master block itself (the
// schema stamp, written while the master is held in share mode).
TEST(Transactions, FirstChangeToTheMasterBlockItself) {
  Tx t;
  const size_t before = t.log().notes.size();
  tmStartTransaction(t.a);
  dbSchemaStampPut(t.a);
  const std::vector<uint8_t> types = t.types();
  EXPECT_EQ(std::vector<uint8_t>(types.begin() + static_cast<long>(before), types.end()),
            (std::vector<uint8_t>{kRlLstMod, kRlTbgn, kRlBkRepl}));
  t.commit(t.a);
  EXPECT_EQ(tmActiveCount(t.a), 0);
}

TEST(Transactions, GroupCommitDelayAndDelayedCommit) {
  Tx t;
  t.tm()->groupCommitMs = 3;
  tmStartTransaction(t.a);
  rmRecordCreate(t.a, kArea, kArea, Tx::row(1, 30, 1), 0);
  t.commit(t.a);
  EXPECT_EQ(envtest::FakeSleep::slept(), std::vector<uint32_t>{3});
  EXPECT_EQ(t.log().flushes, 1);

  // With a delayed-commit interval commits stay in the buffers; the first
  // unforced commit stamps both timers until the log clears them.
  t.e.d.c.control()->delayedCommit = 2;
  envtest::FakeSleep::slept().clear();
  for (int i = 0; i < 3; ++i) {
    tmStartTransaction(t.a);
    rmRecordCreate(t.a, kArea, kArea, Tx::row(static_cast<uint16_t>(2 + i), 30, 1), 0);
    t.commit(t.a);
  }
  EXPECT_EQ(t.log().flushes, 1);
  EXPECT_TRUE(envtest::FakeSleep::slept().empty());
  EXPECT_NE(t.tm()->delayedStamps[0], 0u);
  EXPECT_NE(t.tm()->delayedStamps[1], 0u);
  rlCommitTimerClear(t.a, 2);
  EXPECT_EQ(t.tm()->delayedStamps[0], 0u);
  EXPECT_NE(t.tm()->delayedStamps[1], 0u);
  rlCommitTimerClear(t.a, 0);
  EXPECT_EQ(t.tm()->delayedStamps[1], 0u);
}

TEST(Transactions, NumbersSkipBusySlotsAndSlotsAboveTheMaximumAndWrapToOne) {
  // Three live transactions at most: four slots, slot 3 never used.
  Tx t(3);
  DsmContext* c = t.e.addUser(2);
  DsmContext* d = t.e.addUser(3);
  t.setMasterLast(INT32_MAX - 2);
  tmStartTransaction(t.a);
  EXPECT_EQ(tmCurrentTransNum(t.a), INT32_MAX - 1);  // slot 2
  tmStartTransaction(t.b);
  EXPECT_EQ(tmCurrentTransNum(t.b), 1);  // INT32_MAX lies in slot 3, then the wrap
  tmStartTransaction(c);
  EXPECT_EQ(tmCurrentTransNum(c), 4);  // 2 is busy in slot 2, 3 lies in slot 3
  EXPECT_EQ(tmSlotIndex(t.a, 4), 0);
  EXPECT_EQ(tmSlotTransNum(t.a, 0), 4);
  // Every usable slot is taken, even though nothing is logged yet.
  EXPECT_EQ(t.e.fatalMessage(d, [&] { tmStartTransaction(d); }), kMsgTableFull);
  t.commit(t.b);
  tmStartTransaction(d);
  EXPECT_EQ(tmCurrentTransNum(d), 5);  // the number after 4, in the freed slot 1
  int32_t number = 0, slot = 0, start = 0;
  tmTransactionInfo(d, &number, &slot, &start);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(slot, 1);
}

TEST(Transactions, MisuseTable) {
  Tx t;
  EXPECT_EQ(tmEndTransaction(t.a, kTmCommit, nullptr, 0), kTmErrNoTransaction);
  EXPECT_EQ(tmSavePoint(t.a, 1, 0, 0, 0, 0, 0), kTmErrNoTransaction);
  EXPECT_EQ(t.e.fatalMessage(t.a, [&] { tmrej(t.a, 0, 0); }), kMsgBackoutWithout);
  tmStartTransaction(t.a);
  EXPECT_EQ(t.e.fatalMessage(t.a, [&] { tmStartTransaction(t.a); }), kMsgTransactionOpen);
  EXPECT_EQ(tmSavePoint(t.a, 3, 0, 0, 0, 0, 0), kTmErrBadSavepoint);
  // Undo of notes this engine cannot take back yet stops; an unknown type
  // is reported and passed.
  for (const uint8_t type : std::vector<uint8_t>{kRlSeAsn, kRlIxKil, kRlIdxBlockCopy}) {
    Note n = noteMake(type, kNoteTransaction | kNoteRedo, 32);
    EXPECT_TRUE(envtest::fatalStatus(t.a, [&] { rlUndoDispatch(t.a, n); }).has_value()) << int{type};
  }
  Note chain = noteMake(kRlBkFrm, kNoteTransaction, 32);
  t.e.d.c.log.messages.clear();
  rlUndoDispatch(t.a, chain);
  ASSERT_FALSE(t.e.d.c.log.messages.empty());
  EXPECT_EQ(t.e.d.c.log.messages.back().number, kMsgUndoType);
  EXPECT_EQ(tmTableClear(t.a), -1);
}

TEST(Transactions, BeginClusterDecidesWhetherAClusterIsInUse) {
  Tx t;
  static uint32_t counter = 0;
  tmSetClusterCounter([](DsmContext*) { return counter; });
  counter = 5;
  tmStartTransaction(t.a);
  EXPECT_FALSE(tmClusterInUse(t.a, 9));  // nothing logged yet
  rmRecordCreate(t.a, kArea, kArea, Tx::row(1, 30, 1), 0);
  counter = 8;
  EXPECT_FALSE(tmClusterInUse(t.a, 4));
  EXPECT_TRUE(tmClusterInUse(t.a, 5));
  t.commit(t.a);
  EXPECT_FALSE(tmClusterInUse(t.a, 9));
  tmSetClusterCounter(nullptr);

  // Shrinking lowers the maximum and the mask; only the replication agent
  // may clear the table.
  EXPECT_EQ(tmTableShrink(t.a, 2), 0);
  EXPECT_EQ(tmSlotIndex(t.a, 7), 1);  // two slots
  tmStartTransaction(t.a);
  EXPECT_EQ(tmTableClear(t.a), -1);
  t.a->user->userKind = 0x0A00;
  EXPECT_EQ(tmTableClear(t.a), 0);
  EXPECT_TRUE(tmIsEnded(t.a, tmCurrentTransNum(t.a)));
}

TEST(Transactions, CheckpointOfAThousandLiveTransactionsTakesTwoParts) {
  Tx t(1000);
  ASSERT_GE(tmTableLimit(t.a), 1000);
  TranTable* table = tmTable(t.a);
  for (int32_t n = 1; n <= 1000; ++n) {
    TranEntry* entry = tmEntry(t.a, n);
    entry->state = kTranActive;
    entry->number = n;
    entry->beginCluster = static_cast<uint32_t>(n % 3);
  }
  table->live = 1000;
  t.setMasterLast(1000);
  const size_t before = t.log().notes.size();
  rlInmemWrite(t.a);
  const std::vector<Note> notes = t.log().unframed();
  ASSERT_EQ(notes.size(), before + 2);
  const Note& first = notes[before];
  const Note& second = notes[before + 1];
  EXPECT_EQ((std::vector<int>{first.bytes[20], first.bytes[21], second.bytes[20], second.bytes[21]}),
            (std::vector<int>{2, 1, 2, 2}));
  EXPECT_EQ(loadLE16(first.bytes.data() + 34), 512);
  EXPECT_EQ(loadLE16(second.bytes.data() + 34), 488);
  EXPECT_EQ(second.data.size(), 488u * 16);
}

// The logical undo of single notes, fed to the dispatcher directly.
TEST(Transactions, LogicalUndoOfSingleNotes) {
  Tx t;
  tmStartTransaction(t.a);
  const Bytes r = Tx::row(9, 50, 3);
  const int32_t id = t.createRow(t.a, r);
  const int bits = bkAreaDescriptor(t.a, kArea)->recordBits;
  const uint32_t blockKey = static_cast<uint32_t>(id) & ~((1u << bits) - 1);
  auto fragment = [&](uint8_t type, uint16_t flags, std::span<const uint8_t> bytes) {
    Note n = type == kRlRmDel ? noteRmDelete(flags, static_cast<int>(id - blockKey), 0, static_cast<int>(bytes.size()), bytes)
                              : noteRmCreate(flags, static_cast<int>(id - blockKey), 0, static_cast<int>(bytes.size()), bytes);
    putU32BE(n.bytes.data() + kNhArea, kArea);
    putU32BE(n.bytes.data() + kNhDbkey, blockKey);
    return n;
  };
  // Fragments of a deleted record must come last first.
  struct Case {
    std::vector<uint16_t> flags;
    int message;
  } cases[] = {{{kRmHasNext}, kMsgFragmentLast}, {{kRmContinuation, kRmContinuation}, kMsgFragmentOrder}};
  for (const Case& c : cases) {
    int message = 0;
    for (const uint16_t f : c.flags) {
      message = t.e.fatalMessage(t.a, [&] { rlUndoDispatch(t.a, fragment(kRlRmDel, f, r)); });
    }
    EXPECT_EQ(message, c.message);
  }
  // A change whose new length is not the record's.
  Note change = noteRmChange(static_cast<int>(id - blockKey), 40, 60, rmDiff(Bytes(40, 1), Bytes(60, 2)));
  putU32BE(change.bytes.data() + kNhArea, kArea);
  putU32BE(change.bytes.data() + kNhDbkey, blockKey);
  EXPECT_EQ(t.e.fatalMessage(t.a, [&] { rlUndoDispatch(t.a, change); }), kMsgChangeUndoLength);

  // An index entry already back, or already gone, is reported and passed.
  KeyRequest present = t.request(kCxInsert, false, Tx::groupKey(9), static_cast<uint32_t>(id));
  Note remove;
  Note insert;
  {
    BufferControl* leaf = bmLockBuffer(t.a, kArea, t.groups, kBmShare, 1);
    const ConstBlockImage image(bmBlockAddress(t.a, leaf), bkAreaDescriptor(t.a, kArea)->blockSize);
    ASSERT_EQ(noteCxRemoveFor(image, present.key, present.recordId, static_cast<uint32_t>(t.groups), &remove), 0);
    ASSERT_EQ(noteCxInsertFor(image, Tx::groupKey(10), 77, static_cast<uint32_t>(t.groups), &insert), 0);
    bmReleaseBuffer(t.a, leaf);
  }
  for (Note* n : {&remove, &insert}) putU32BE(n->bytes.data() + kNhArea, kArea);
  t.e.d.c.log.messages.clear();
  rlUndoDispatch(t.a, remove);
  rlUndoDispatch(t.a, insert);
  ASSERT_EQ(t.e.d.c.log.messages.size(), 2u);
  EXPECT_EQ(t.e.d.c.log.messages[0].number, kMsgKeyAlreadyBack);
  EXPECT_EQ(t.e.d.c.log.messages[1].number, kMsgKeyAlreadyGone);

  // A storage object's note drops the object from the cache.
  ASSERT_EQ(omCacheInit(t.a), 0);
  ObjectDescriptor object;
  object.area = kArea;
  ASSERT_EQ(omCacheInsert(t.a, kOmIndex, 2002, object), 0);
  Note created = noteMake(kRlOmCreate, kNoteTransaction, 32);
  noteSetU32(created, 20, kOmIndex);
  noteSetU32(created, 24, 2002);
  rlUndoDispatch(t.a, created);
  ObjectDescriptor found;
  EXPECT_NE(omObjectLookup(t.a, kOmIndex, 2002, &found), 0);
  Note other = noteMake(kRlBkFrm, kNoteTransaction, 32);
  EXPECT_EQ(t.e.fatalMessage(t.a, [&] { rlObjectNoteApply(t.a, other); }), kMsgObjectUndoType);
}

TEST(Transactions, CheckpointNoteHoldsTheLiveEntriesAndChecksMemory) {
  Tx t;
  tmStartTransaction(t.a);
  rmRecordCreate(t.a, kArea, kArea, Tx::row(1, 30, 1), 0);
  tmStartTransaction(t.b);
  rmRecordCreate(t.b, kArea, kArea, Tx::row(2, 30, 1), 0);
  DsmContext* c = t.e.addUser(2);
  tmStartTransaction(c);  // allocated only: not in the checkpoint
  const size_t before = t.log().notes.size();
  rlInmemWrite(t.a);
  const std::vector<Note> notes = t.log().unframed();
  ASSERT_EQ(notes.size(), before + 1);
  Note inmem = notes.back();
  EXPECT_EQ(inmem.type(), kRlInmem);
  EXPECT_EQ(inmem.bytes[20], 1);
  EXPECT_EQ(inmem.bytes[21], 1);
  EXPECT_EQ(loadLE16(inmem.bytes.data() + 32), 2);
  EXPECT_EQ(loadLE16(inmem.bytes.data() + 34), 2);
  ASSERT_EQ(inmem.data.size(), 32u);
  std::set<int32_t> numbers{static_cast<int32_t>(loadLE32(inmem.data.data() + 4)),
                            static_cast<int32_t>(loadLE32(inmem.data.data() + 20))};
  EXPECT_EQ(numbers, (std::set<int32_t>{tmCurrentTransNum(t.a), tmCurrentTransNum(t.b)}));
  // Replaying it against another state stops with the mismatch.
  struct Case {
    int offset;
    uint32_t value;
    int message;
  } cases[] = {{24, 99, kMsgInmemCounter}, {28, 0, kMsgInmemLastTransaction}, {32, 3, kMsgInmemLive},
               {34, 1, kMsgInmemParts}};
  for (const Case& k : cases) {
    Note bad = inmem;
    if (k.offset == 32 || k.offset == 34) {
      noteSetU16(bad, k.offset, k.value);
    } else {
      noteSetU32(bad, k.offset, k.value);
    }
    EXPECT_EQ(t.e.fatalMessage(t.a, [&] { rlNoteRedo(t.a, bad, {}); }), k.message) << k.offset;
  }
  Note moved = inmem;
  storeLE32(moved.data.data() + 8, 77);  // another begin cluster
  EXPECT_EQ(t.e.fatalMessage(t.a, [&] { rlNoteRedo(t.a, moved, {}); }), kMsgInmemEntry);
}

TEST(Transactions, BackoutRestoresRecordsAndIndexEntries) {
  Tx t;
  std::map<int32_t, Bytes> model;
  std::set<int32_t> created;
  tmStartTransaction(t.a);
  for (uint16_t code = 1; code <= 6; ++code) {
    const Bytes r = Tx::row(code, code == 3 ? 9000 : 50 + code, code);
    const int32_t id = t.createRow(t.a, r);
    model[id] = r;
    created.insert(id);
  }
  t.commit(t.a);
  t.check(model, created);
  const std::vector<Entry> uniqueBefore = t.entries(true);

  for (const bool wholeEnd : {false, true}) {
    SCOPED_TRACE(wholeEnd ? "end 'R' after tmrej" : "tmrej to nothing");
    tmStartTransaction(t.a);
    auto it = model.begin();
    const int32_t first = it->first;
    const int32_t third = std::next(it, 2)->first;
    const int32_t fourth = std::next(it, 3)->first;
    t.updateRow(t.a, first, model[first], Tx::row(100, 60, 9));              // in place, new code
    t.updateRow(t.a, third, model[third], Tx::row(3, 200, 10));              // a long row shrinks
    t.updateRow(t.a, fourth, model[fourth], Tx::row(4, 7000, 11));           // and one grows
    t.deleteRow(t.a, std::next(it, 1)->first, std::next(it, 1)->second);
    t.deleteRow(t.a, std::next(it, 4)->first, std::next(it, 4)->second);
    const int32_t fresh = t.createRow(t.a, Tx::row(2, 80, 12));  // the deleted row's code again
    created.insert(fresh);
    t.rollback(t.a);
    t.check(model, created);
    EXPECT_EQ(t.entries(true), uniqueBefore);
  }
}

TEST(Transactions, SavepointBackoutStopsAtTheSavepoint) {
  Tx t;
  std::map<int32_t, Bytes> model;
  std::set<int32_t> created;
  tmStartTransaction(t.a);
  const Bytes r1 = Tx::row(1, 40, 1);
  const int32_t id1 = t.createRow(t.a, r1);
  created.insert(id1);
  ASSERT_EQ(tmSavePoint(t.a, 1, 0, 0, 0, 0, 0), 0);
  const int32_t id2 = t.createRow(t.a, Tx::row(2, 40, 2));
  created.insert(id2);
  t.updateRow(t.a, id1, r1, Tx::row(5, 90, 3));
  ASSERT_EQ(tmSavePoint(t.a, 2, 0, 0, 0, 0, 0), 0);
  t.deleteRow(t.a, id1, Tx::row(5, 90, 3));
  tmrej(t.a, 0, 1);
  model[id1] = r1;
  t.check(model, created);
  EXPECT_EQ(t.a->user->lastSavepoint, 0);
  EXPECT_EQ(tmCurrentTransNum(t.a) > 0, true);

  // The transaction goes on; a second backout to the same savepoint, then
  // a whole backout, take back only what is still standing.
  const int32_t id3 = t.createRow(t.a, Tx::row(3, 40, 4));
  created.insert(id3);
  tmrej(t.a, 0, 1);
  t.check(model, created);
  const int32_t id4 = t.createRow(t.a, Tx::row(4, 40, 5));
  created.insert(id4);
  t.e.d.c.log.messages.clear();
  t.rollback(t.a);
  EXPECT_TRUE(t.e.d.c.log.messages.empty());
  t.check({}, created);

  // A savepoint kept, then committed.
  tmStartTransaction(t.a);
  const int32_t id5 = t.createRow(t.a, Tx::row(5, 40, 6));
  created.insert(id5);
  ASSERT_EQ(tmSavePoint(t.a, 1, 0, 0, 0, 0, 0), 0);
  t.createRow(t.a, Tx::row(6, 40, 7));
  tmrej(t.a, 0, 1);
  t.commit(t.a);
  t.check({{id5, Tx::row(5, 40, 6)}}, created);
}

TEST(Transactions, TwoUsersInterleavedGetJumpNotesAndBackOutAlone) {
  Tx t;
  // Small log blocks, so that the users' notes fall into different blocks.
  std::optional<RlMemoryLog> small;
  small.emplace(512);
  std::map<int32_t, Bytes> model;
  std::set<int32_t> created;
  tmStartTransaction(t.a);
  tmStartTransaction(t.b);
  std::vector<int32_t> ofA;
  for (uint16_t i = 0; i < 6; ++i) {
    const int32_t ia = t.createRow(t.a, Tx::row(static_cast<uint16_t>(10 + i), 60, i));
    ofA.push_back(ia);
    created.insert(ia);
    const Bytes rb = Tx::row(static_cast<uint16_t>(20 + i), 60, i);
    const int32_t ib = t.createRow(t.b, rb);
    model[ib] = rb;
    created.insert(ib);
  }
  const int32_t numberA = tmCurrentTransNum(t.a);
  int jumpsOfA = 0;
  for (const Note& n : small->unframed()) {
    if (n.type() == kRlJmp && getU32BE(n.bytes.data() + kNhTrans) == numberA) ++jumpsOfA;
  }
  EXPECT_GT(jumpsOfA, 0);
  t.rollback(t.a);
  t.commit(t.b);
  t.check(model, created);
  small.reset();
}

TEST(Transactions, UniqueDeletePlaceholders) {
  Tx t;
  const Bytes key = Tx::uniqueKey(42);
  tmStartTransaction(t.a);
  ASSERT_EQ(t.insertKey(t.a, true, key, 0x1234), 0);
  t.commit(t.a);

  auto holder = [&] {
    KeyRequest r = t.request(0, true, key, 0);
    EXPECT_EQ(cxFindUnique(t.a, &r), 0);
    return static_cast<int32_t>(r.recordId);
  };
  // Deleted in a transaction: the entry holds the negated transaction number.
  tmStartTransaction(t.a);
  const int32_t first = tmCurrentTransNum(t.a);
  ASSERT_EQ(t.deleteKey(t.a, true, key, 0x1234), 0);
  EXPECT_EQ(holder(), -first);
  EXPECT_EQ(bkAreaDescriptor(t.a, kArea)->chainCounts[2], 1u);
  // Another user may not take the key while the transaction runs.
  tmStartTransaction(t.b);
  EXPECT_EQ(t.insertKey(t.b, true, key, 0x999), kCxErrPlaceholderLive);
  t.rollback(t.b);
  t.rollback(t.a);
  EXPECT_EQ(holder(), 0x1234);

  // Committed: the placeholder stays until the purge takes it.
  tmStartTransaction(t.a);
  const int32_t second = tmCurrentTransNum(t.a);
  ASSERT_EQ(t.deleteKey(t.a, true, key, 0x1234), 0);
  t.commit(t.a);
  EXPECT_EQ(holder(), -second);
  cxPurgeDeleteChain(t.a, kArea);
  EXPECT_TRUE(t.entries(true).empty());
  EXPECT_EQ(bkAreaDescriptor(t.a, kArea)->chainCounts[2], 0u);

  // An insert after the deleting transaction ended replaces the placeholder.
  tmStartTransaction(t.a);
  ASSERT_EQ(t.insertKey(t.a, true, key, 0x55), 0);
  t.commit(t.a);
  tmStartTransaction(t.a);
  ASSERT_EQ(t.deleteKey(t.a, true, key, 0x55), 0);
  t.commit(t.a);
  tmStartTransaction(t.a);
  ASSERT_EQ(t.insertKey(t.a, true, key, 0x66), 0);
  t.commit(t.a);
  EXPECT_EQ(t.entries(true), (std::vector<Entry>{{key, 0x66}}));
}

// The same rows and indexes in a database the engine opens with its log on
// disk, closed and opened again at will.
struct RowsOnDisk : Rows {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  std::optional<rltest::OpenOnDisk> open;
  RowsOnDisk() {
    options.clusterKb = 64;  // small clusters: the log turns over between reopens
    std::string error;
    EXPECT_EQ(kvdbCreate(options, &error), 0) << error;
    reopen();
    tmStartTransaction(a);
    makeIndexes();
    EXPECT_EQ(tmEndTransaction(a, kTmCommit, nullptr, 0), 0);
  }
  void reopen() {
    open.reset();
    open.emplace(options.db);
    a = open->a;
  }
  DsmContext* user(size_t) { return a; }
  std::vector<envtest::Message>& messages() { return open->c.log.messages; }
};

// Transactions of random creates, updates and deletes, each committed or
// backed out, some first backed out to a savepoint; the model keeps only
// what was committed. With two users their transactions run at once, each
// on the rows it created, and end in either order. Every `reopenEvery`
// rounds the database is closed and opened again and checked once more.
template <typename Harness>
void randomWorkload(Harness& t, uint32_t seed, size_t userCount, int rounds, int reopenEvery = 0) {
  std::mt19937 random(seed);
  struct Work {
    std::map<int32_t, Bytes> committed, current, atSavepoint;
    bool savepoint = false;
  };
  std::vector<Work> work(userCount);
  std::set<int32_t> created;
  uint16_t nextCode = 1;
  auto freshRow = [&](uint32_t rowSeed) {
    const size_t length = random() % 10 == 0 ? 4000 + random() % 6000 : 10 + random() % 300;
    return Tx::row(nextCode++, length, rowSeed);
  };
  auto allCommitted = [&] {
    std::map<int32_t, Bytes> all;
    for (const Work& w : work) all.insert(w.committed.begin(), w.committed.end());
    return all;
  };
  // No backout met a key already put back or already gone.
  auto checkMessages = [&] {
    for (const auto& m : t.messages()) {
      EXPECT_NE(m.number, kMsgKeyAlreadyBack);
      EXPECT_NE(m.number, kMsgKeyAlreadyGone);
    }
  };
  t.messages().clear();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    for (size_t u = 0; u < userCount; ++u) {
      work[u].current = work[u].committed;
      work[u].savepoint = false;
      tmStartTransaction(t.user(u));
    }
    const int steps = 1 + static_cast<int>(random() % (12 * userCount));
    for (int step = 0; step < steps; ++step) {
      const size_t u = random() % userCount;
      DsmContext* c = t.user(u);
      Work& w = work[u];
      if (!w.savepoint && random() % 5 == 0) {
        ASSERT_EQ(tmSavePoint(c, 1, 0, 0, 0, 0, 0), 0);
        w.atSavepoint = w.current;
        w.savepoint = true;
      }
      const uint32_t what = random() % 3;
      if (what == 0 || w.current.empty()) {
        const Bytes r = freshRow(static_cast<uint32_t>(round * 100 + step));
        const int32_t id = t.createRow(c, r);
        w.current[id] = r;
        created.insert(id);
        continue;
      }
      auto it = std::next(w.current.begin(), static_cast<long>(random() % w.current.size()));
      if (what == 1) {
        Bytes r = random() % 2 == 0 ? freshRow(static_cast<uint32_t>(step)) : it->second;
        if (random() % 2 == 0) r.resize(std::max<size_t>(2, r.size() / 2 + random() % 400));
        if (r.size() > 2) r[2] ^= 0x5A;
        t.updateRow(c, it->first, it->second, r);
        it->second = r;
      } else {
        t.deleteRow(c, it->first, it->second);
        w.current.erase(it);
      }
    }
    std::vector<size_t> order(userCount);
    for (size_t u = 0; u < userCount; ++u) order[u] = u;
    if (random() % 2 == 0) std::reverse(order.begin(), order.end());
    for (const size_t u : order) {
      Work& w = work[u];
      if (w.savepoint && random() % 2 == 0) {
        tmrej(t.user(u), 0, 1);
        w.current = w.atSavepoint;
      }
      if (random() % 3 == 0) {
        t.rollback(t.user(u));
      } else {
        t.commit(t.user(u));
        w.committed = w.current;
      }
    }
    t.check(allCommitted(), created);
    if (testing::Test::HasFailure()) return;
    if (round % 20 == 19) cxPurgeDeleteChain(t.a, kArea);
    if constexpr (requires { t.reopen(); }) {
      if (reopenEvery > 0 && (round + 1) % reopenEvery == 0) {
        checkMessages();
        t.reopen();
        SCOPED_TRACE("after the reopen");
        t.check(allCommitted(), created);
        if (testing::Test::HasFailure()) return;
      }
    }
  }
  checkMessages();
}

TEST(Transactions, RandomWorkloadMatchesTheCommittedModel) {
  Tx t(16);
  randomWorkload(t, 55, 1, 150);
}

// The same workload with the log on disk: the committed state also
// survives each close and reopen.
TEST(Transactions, RandomWorkloadMatchesTheCommittedModelAcrossReopens) {
  RowsOnDisk t;
  randomWorkload(t, 57, 1, 150, 30);
}

TEST(Transactions, TwoUsersRandomWorkloadMatchesTheCommittedModel) {
  Tx t(16);
  // Small log blocks: the users' notes interleave across blocks.
  std::optional<RlMemoryLog> small;
  small.emplace(1024);
  randomWorkload(t, 56, 2, 100);
  const std::vector<Note> notes = small->unframed();
  EXPECT_GT(std::count_if(notes.begin(), notes.end(), [](const Note& n) { return n.type() == kRlJmp; }), 0);
  small.reset();
}

}  // namespace
