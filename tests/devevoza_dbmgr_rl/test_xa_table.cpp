// The XA global transaction table driven by the global notes: each branch
// state a note's do routine leads to, and its undo giving back the table
// and the user as they were; the search for a branch, the release at the
// transaction's end, and the damage the table and the notes refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/om/engine_open.h"
#include "devevoza/dbmgr/env/segment_table.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/rl/xa_table.h"
#include "devevoza/support/byte_order.h"
#include "tests/devevoza_dbmgr_rl/engine_fixture.h"
#include "tests/devevoza_dbmgr_rl/rl_fixture.h"
#include "tests/devevoza_dbmgr_rl/xa_notes.h"

namespace KV_TEST_FILE_ID {

using rltest::Engine;

using namespace xanotes;

struct Xa {
  Engine e;
  DsmContext* a = e.a;
  UserControl* user = e.b->user;
  explicit Xa(int entries = 4) {
    e.d.c.control()->globalTxnEntries = entries;
    EXPECT_EQ(dbxaTableInit(a, false), 0);
    EXPECT_EQ(tmTableInit(a, 64), 0);
    // The user works in transaction 7, which the begin note entered.
    rlNoteRedo(a, globalBegin(user->userNumber), {});
    user->transaction = kTransaction;
    user->biBlock = 3;
    user->biOffset = 120;
    user->aiNoteCounter = 5;
    user->lastSavepoint = 2;
    user->setting1000004 = 9;
  }
  ~Xa() {
    tmTableFree(a);
    dbxaTableFree(a);
  }
  XaControl* control() { return dbxaControl(a); }
  XaEntry* at(ShmPtr p) { return static_cast<XaEntry*>(stAddress(a, p)); }
  XaEntry* reserved() { return at(control()->reservedHead); }

  // Everything a do routine may change: both lists in order with each
  // entry's fields (the XID of reserved entries only: a free entry's bytes
  // are left over), the user's branch fields and the transaction's state.
  std::vector<int64_t> snapshot() {
    std::vector<int64_t> out;
    for (const ShmPtr head : {control()->reservedHead, control()->freeHead}) {
      out.push_back(-1);
      for (ShmPtr p = head; p != 0; p = at(p)->link) {
        const XaEntry* x = at(p);
        out.insert(out.end(), {p, x->localTransaction, x->userNumber, x->biBlock, x->biOffset, x->flags, x->userValue,
                               x->aiCounter, x->lastSavepoint, x->state, x->association});
        if (head == control()->reservedHead) {
          out.insert(out.end(), {x->xid.formatId, x->xid.gtridLength, x->xid.bqualLength});
          out.insert(out.end(), x->xid.data, x->xid.data + kXidDataBytes);
        }
      }
    }
    out.insert(out.end(), {user->transaction, user->biBlock, user->biOffset, user->aiNoteCounter, user->lastSavepoint,
                           user->setting1000004});
    const TranEntry* tran = tmEntry(a, kTransaction);
    out.insert(out.end(), {tran->state, tran->number, tran->globalEntry});
    return out;
  }
  // The fatal exit of the step: its numbered message, -1 for a formatted
  // one; 0 when the step returned.
  int fatal(const std::function<void()>& step) {
    auto& log = e.d.c.log;
    log.messages.clear();
    if (!envtest::fatalStatus(a, step)) return 0;
    if (log.messages.empty()) return -2;
    return log.messages.back().number != 0 ? log.messages.back().number : -1;
  }
  // What the log writer does for RL_GPREP: the user takes up the branch.
  void takeUpBranch() {
    const XaEntry* branch = reserved();
    user->transaction = branch->localTransaction;
    user->biBlock = branch->biBlock;
    user->biOffset = branch->biOffset;
    user->aiNoteCounter = branch->aiCounter;
    user->lastSavepoint = branch->lastSavepoint;
  }
};

struct Step {
  uint8_t type;
  uint32_t flags;
};

// The branch states the XA verbs lead to: each note's do routine gives the
// state and association, and its undo the table as before.
TEST(XaTable, EveryGlobalNoteAndItsUndoDriveTheBranchStates) {
  struct Case {
    const char* name;
    std::vector<Step> before;
    Step step;
    uint32_t state;
    uint32_t association;
    bool userCleared;
  } cases[] = {
      {"start", {}, {kRlGxid, 0}, kBranchStarted, kAssocAssociated, false},
      {"suspend by end", {{kRlGxid, 0}}, {kRlGend, kTmSuspend}, kBranchSuspended, kAssocNotAssociated, true},
      {"suspend", {{kRlGxid, 0}}, {kRlGsuspend, kTmSuspend}, kBranchSuspended, kAssocNotAssociated, true},
      {"end", {{kRlGxid, 0}}, {kRlGend, kTmSuccess}, kBranchEnded, kAssocNotAssociated, true},
      {"end failed", {{kRlGxid, 0}}, {kRlGend, kTmFail}, kBranchStarted, kAssocAssociated, true},
      {"resume", {{kRlGxid, 0}, {kRlGsuspend, kTmSuspend}}, {kRlGresume, 0}, kBranchAssociated, kAssocAssociated,
       false},
      {"join without migration",
       {{kRlGxid, 0}, {kRlGend, kTmSuccess}},
       {kRlGjoin, kTmNoMigrate},
       kBranchAssociatedNoMigrate,
       kAssocAssociated,
       false},
      {"prepare", {{kRlGxid, 0}, {kRlGend, kTmSuccess}}, {kRlGprep, 0}, kBranchPrepared, kAssocPrepared, true},
  };
  const XaXid xid = makeXid('x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Xa x;
    const int u = x.user->userNumber;
    auto noteOf = [&](const Step& s) { return s.type == kRlGxid ? xidNote(xid, u) : globalNote(s.type, s.flags, xid, u); };
    // The user's fields as a verb left them: an associated user works in
    // the branch, an ended one has none.
    for (const Step& s : c.before) rlNoteRedo(x.a, noteOf(s), {});
    if (c.step.type == kRlGprep) x.takeUpBranch();
    const std::vector<int64_t> before = x.snapshot();
    const Note note = noteOf(c.step);
    rlNoteRedo(x.a, note, {});
    const XaEntry* branch = x.reserved();
    ASSERT_NE(branch, nullptr);
    EXPECT_EQ(branch->state, c.state);
    EXPECT_EQ(branch->association, c.association);
    EXPECT_EQ(branch->localTransaction, kTransaction);
    EXPECT_EQ(x.user->transaction, c.userCleared ? 0 : kTransaction);
    EXPECT_EQ(branch->userNumber, c.userCleared ? -1 : u);
    if (c.step.type == kRlGprep) {
      EXPECT_EQ(branch->flags, kXaPrepared);
      EXPECT_EQ(tmEntry(x.a, kTransaction)->state, kTranPrepared);
    }
    rlNoteUndo(x.a, note, {});
    if (c.step.type == kRlGprep) {
      // The undo leaves the user out of the branch, as it was before the
      // writer took it up.
      EXPECT_EQ(x.user->transaction, 0);
      x.takeUpBranch();
    }
    EXPECT_EQ(x.snapshot(), before);
  }
}

TEST(XaTable, AnEndWithOtherFlagsChangesNothingAndNamesThem) {
  Xa x;
  const XaXid xid = makeXid('x');
  rlNoteRedo(x.a, xidNote(xid, x.user->userNumber), {});
  const std::vector<int64_t> before = x.snapshot();
  for (const uint8_t type : {kRlGend, kRlGsuspend}) {
    x.e.d.c.log.messages.clear();
    const Note note = globalNote(type, 0x1, xid, x.user->userNumber);
    rlNoteRedo(x.a, note, {});
    rlNoteUndo(x.a, note, {});
    EXPECT_EQ(x.snapshot(), before);
    ASSERT_EQ(x.e.d.c.log.messages.size(), 2u);
    const auto& m = x.e.d.c.log.messages;
    EXPECT_EQ(m[0].format, "%LdbDoGlobalEnd: note contained invalid flags %i");
    EXPECT_EQ(m[1].format, "%LdbxaUndoEnd: note contained invalid flags %i");
    EXPECT_EQ(m[0].numbers, std::vector<int64_t>{1});
    EXPECT_EQ(m[1].numbers, std::vector<int64_t>{1});
  }
}

// A branch is found only by its whole XID, and a branch of another user is
// not handed over.
TEST(XaTable, ReserveFindsTheBranchOfTheWholeXidAndItsUser) {
  Xa x;
  const int u = x.user->userNumber;
  rlNoteRedo(x.a, xidNote(makeXid('x'), u), {});
  XaEntry* branch = x.reserved();
  struct Case {
    const char* name;
    XaXid xid;
    int user;
    bool found;
  } cases[] = {
      {"same XID and user", makeXid('x'), u, true},
      {"last data byte differs", makeXid('y'), u, false},
      {"another user's branch", makeXid('x'), u + 1, false},
      {"no format id", [] { XaXid none = makeXid('x'); none.formatId = -1; return none; }(), u, false},
      {"bqual one byte shorter", [] { XaXid cut = makeXid('x'); cut.bqualLength = 2; return cut; }(), u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dbxaGlobalTxnReserve(x.a, c.xid, c.user), c.found ? branch : nullptr);
  }
  // With the user gone from the branch, the next user to ask takes it.
  branch->userNumber = -1;
  EXPECT_EQ(dbxaGlobalTxnReserve(x.a, makeXid('x'), u + 1), branch);
  EXPECT_EQ(branch->userNumber, u + 1);
}

TEST(XaTable, WithEveryEntryTakenANewBranchIsLoggedAndNothingChanges) {
  Xa x(1);
  rlNoteRedo(x.a, xidNote(makeXid('x'), x.user->userNumber), {});
  const std::vector<int64_t> before = x.snapshot();
  x.e.d.c.log.messages.clear();
  rlNoteRedo(x.a, xidNote(makeXid('y'), x.user->userNumber, 8), {});
  EXPECT_EQ(x.snapshot(), before);
  ASSERT_EQ(x.e.d.c.log.messages.size(), 2u);
  EXPECT_EQ(x.e.d.c.log.messages[0].format, "%LNo global txns available");
  EXPECT_EQ(x.e.d.c.log.messages[1].format, "%LdbxaDoGlobalXid: after dbxaGlobalTxnReserveNew call");
}

// The transaction's end releases its branch to the free list, found by
// the XID; the undo of its begin note finds it by the transaction.
TEST(XaTable, TheTransactionEndReleasesItsBranch) {
  const XaXid xid = makeXid('x');
  struct Case {
    const char* name;
    bool byEndNote;
  } cases[] = {{"end note redo", true}, {"begin note undo", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Xa x(2);
    const int u = x.user->userNumber;
    rlNoteRedo(x.a, xidNote(xid, u), {});
    const ShmPtr branch = x.control()->reservedHead;
    c.byEndNote ? rlNoteRedo(x.a, globalEnd(xid, u), {}) : rlNoteUndo(x.a, globalBegin(u), {});
    EXPECT_EQ(x.control()->reservedHead, 0u);
    EXPECT_EQ(x.control()->freeHead, branch);
    const XaEntry* freed = x.at(branch);
    EXPECT_EQ(freed->association, kAssocFree);
    EXPECT_EQ(freed->userNumber, -1);
    EXPECT_EQ(freed->localTransaction, 0);
    EXPECT_EQ(freed->state, kBranchNone);
    EXPECT_EQ(tmEntry(x.a, kTransaction)->state, kTranFree);
    EXPECT_EQ(tmTable(x.a)->live, 0);
  }
}

TEST(XaTable, TheEndNotesUndoEntersTheTransactionAgainWithItsUser) {
  Xa x;
  const XaXid xid = makeXid('x');
  rlNoteRedo(x.a, globalEnd(xid, x.user->userNumber), {});
  ASSERT_EQ(tmEntry(x.a, kTransaction)->state, kTranFree);
  rlNoteUndo(x.a, globalEnd(xid, x.user->userNumber), {});
  const TranEntry* tran = tmEntry(x.a, kTransaction);
  EXPECT_EQ(tran->state, kTranActive);
  EXPECT_EQ(tran->number, kTransaction);
  EXPECT_EQ(tran->userNumber, x.user->userNumber);
}

// A begin note whose branch the log says exists but the table lacks is a
// damaged log, never a release of another branch; one cut off before its
// RL_GXID has no branch to release.
TEST(XaTable, TheBeginNotesUndoReleasesOnlyItsOwnBranch) {
  Xa x;
  const int u = x.user->userNumber;
  rlNoteRedo(x.a, xidNote(makeXid('x'), u), {});
  rlNoteRedo(x.a, globalBegin(u, 9), {});
  rlNoteRedo(x.a, xidNote(makeXid('y'), u, 9), {});
  // Transaction 9's branch lost: its entry names one the table does not
  // hold for it.
  XaEntry* other = x.reserved();
  other->localTransaction = 10;
  EXPECT_EQ(x.fatal([&] { rlNoteUndo(x.a, globalBegin(u, 9), {}); }), -1);
  EXPECT_EQ(other->association, kAssocAssociated);
  // Transaction 11 began and no RL_GXID followed.
  rlNoteRedo(x.a, globalBegin(u, 11), {});
  const XaControl lists = *x.control();
  EXPECT_EQ(x.fatal([&] { rlNoteUndo(x.a, globalBegin(u, 11), {}); }), 0);
  EXPECT_EQ(x.control()->reservedHead, lists.reservedHead);
  EXPECT_EQ(x.control()->freeHead, lists.freeHead);
  EXPECT_EQ(tmEntry(x.a, 11)->state, kTranFree);
}

TEST(XaTable, DamageInNotesAndLinksEndsTheCall) {
  const XaXid good = makeXid('x');
  struct Case {
    const char* name;
    std::function<void(Xa&)> damage;
    std::function<void(Xa&)> step;
    int message;  // -1: the formatted fatal message
  } cases[] = {
      {"gtrid longer than 64", [](Xa&) {},
       [&](Xa& x) {
         XaXid xid = good;
         xid.gtridLength = 65;
         rlNoteRedo(x.a, xidNote(xid, x.user->userNumber), {});
       },
       kMsgDamagedBlock},
      {"negative bqual", [](Xa&) {},
       [&](Xa& x) {
         XaXid xid = good;
         xid.bqualLength = -1;
         rlNoteRedo(x.a, globalNote(kRlGend, kTmSuccess, xid, x.user->userNumber), {});
       },
       kMsgDamagedBlock},
      {"user beyond the slots", [](Xa&) {},
       [&](Xa& x) { rlNoteRedo(x.a, xidNote(good, 30000), {}); }, kMsgDamagedBlock},
      {"note cut short", [](Xa&) {},
       [&](Xa& x) {
         Note note = xidNote(good, x.user->userNumber);
         note.bytes.resize(40);
         rlNoteRedo(x.a, note, {});
       },
       kMsgDamagedBlock},
      {"free list links outside the entries", [](Xa& x) { x.control()->freeHead += 4; },
       [&](Xa& x) { rlNoteRedo(x.a, xidNote(good, x.user->userNumber), {}); }, -1},
      {"reserved list links outside the entries",
       [&](Xa& x) {
         rlNoteRedo(x.a, xidNote(good, x.user->userNumber), {});
         x.reserved()->link = x.control()->reservedHead + 1000000;
       },
       [&](Xa& x) { dbxaGlobalTxnReserve(x.a, makeXid('z'), x.user->userNumber); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Xa x;
    c.damage(x);
    EXPECT_EQ(x.fatal([&] { c.step(x); }), c.message);
  }
}

// The reserved branches' bytes, in an order of their own, for comparing
// tables whose lists differ in order.
std::vector<std::string> branchesOf(Xa& x) {
  std::vector<std::string> out;
  for (ShmPtr p = x.control()->reservedHead; p != 0; p = x.at(p)->link) {
    const auto* bytes = reinterpret_cast<const char*>(&x.at(p)->xid);
    out.emplace_back(bytes, kGtabEntryBytes);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The checkpoint writes every reserved branch in parts of at most 64; a
// recovery loads the first whole set into a fresh table (each branch
// linked to its transaction again) and passes later sets over.
TEST(XaTable, TheCheckpointCarriesEveryBranchAndRecoveryLoadsTheFirstSet) {
  struct Case {
    int branches;
    std::vector<int> partEntries;
  } cases[] = {{0, {}}, {1, {1}}, {64, {64}}, {65, {64, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.branches);
    Xa x(70);
    for (int i = 0; i < c.branches; ++i) {
      const int32_t transaction = i == 0 ? kTransaction : 100 + i;
      rlNoteRedo(x.a, xidNote(makeXid(static_cast<uint8_t>(i)), x.user->userNumber, transaction), {});
    }
    if (c.branches > 0) rlNoteRedo(x.a, globalNote(kRlGend, kTmSuspend, makeXid(0), x.user->userNumber), {});
    const std::vector<std::string> written = branchesOf(x);
    const size_t before = x.e.log.notes.size();
    dbxaTableWrite(x.a);
    const std::vector<Note> all = x.e.log.unframed();
    const std::vector<Note> parts(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_EQ(parts.size(), c.partEntries.size());
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].type(), kRlGtab);
      EXPECT_EQ((std::vector<int>{loadLE16(parts[i].bytes.data() + 20), loadLE16(parts[i].bytes.data() + 22),
                                  loadLE16(parts[i].bytes.data() + 24)}),
                (std::vector<int>{static_cast<int>(parts.size()), static_cast<int>(i + 1), c.partEntries[i]}));
    }
    // The open after a crash: a fresh table, the transaction without its
    // link (the transaction table's checkpoint does not carry it).
    dbxaTableFree(x.a);
    ASSERT_EQ(dbxaTableInit(x.a, false), 0);
    tmEntry(x.a, kTransaction)->globalEntry = 0;
    for (const Note& part : parts) ASSERT_EQ(x.fatal([&] { rlNoteRedo(x.a, part, {}); }), 0);
    EXPECT_EQ(branchesOf(x), written);
    for (const Note& part : parts) ASSERT_EQ(x.fatal([&] { rlNoteRedo(x.a, part, {}); }), 0);
    EXPECT_EQ(branchesOf(x), written) << "a later set is passed over";
    // A table that holds the branches already (a roll-forward applied
    // their notes) takes the set without a second copy of any.
    x.control()->checkpointLoaded = 0;
    for (const Note& part : parts) ASSERT_EQ(x.fatal([&] { rlNoteRedo(x.a, part, {}); }), 0);
    EXPECT_EQ(branchesOf(x), written);
    if (c.branches == 0) continue;
    const XaEntry* first = dbxaFindByTransaction(x.a, kTransaction, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(tmEntry(x.a, kTransaction)->globalEntry, first->self);
    EXPECT_EQ(first->state, kBranchSuspended);
  }
}

TEST(XaTable, ADamagedCheckpointPartEndsTheRecovery) {
  Xa x;
  rlNoteRedo(x.a, xidNote(makeXid('d'), x.user->userNumber), {});
  const size_t before = x.e.log.notes.size();
  dbxaTableWrite(x.a);
  const Note part = x.e.log.unframed().at(before);
  Note longXid = part;
  storeLE32(longXid.data.data() + offsetof(XaXid, gtridLength), kXidPartMax + 1);
  Note cut = part;
  cut.data.pop_back();
  Note order = part;
  storeLE16(order.bytes.data() + 22, 2);
  for (const Note* damaged : {&longXid, &cut, &order}) {
    dbxaTableFree(x.a);
    ASSERT_EQ(dbxaTableInit(x.a, false), 0);
    EXPECT_EQ(x.fatal([&] { rlNoteRedo(x.a, *damaged, {}); }), kMsgDamagedBlock);
  }
}

TEST(XaTable, SizeIsCutToAMillionEntries) {
  struct Case {
    int32_t asked;
    int32_t kept;
  } cases[] = {{0, 0}, {1, 1}, {1000000, 1000000}, {1000001, 1000000}, {2000000000, 1000000}};
  Engine e;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    e.d.c.control()->globalTxnEntries = c.asked;
    EXPECT_EQ(dbxaTableSize(e.a), uint64_t{188} * static_cast<uint64_t>(c.kept));
    EXPECT_EQ(e.d.c.control()->globalTxnEntries, c.kept);
  }
  // No table without entries, unless forced.
  e.d.c.control()->globalTxnEntries = 0;
  EXPECT_EQ(dbxaTableInit(e.a, false), 0);
  EXPECT_EQ(dbxaControl(e.a), nullptr);
  EXPECT_EQ(dbxaTableInit(e.a, true), 0);
  ASSERT_NE(dbxaControl(e.a), nullptr);
  EXPECT_EQ(dbxaGlobalTxnReserveNew(e.a, 0), nullptr);
  dbxaTableFree(e.a);
}

// The open sizes the database's memory with the table: a million entries
// open (every one on the free list), and settings whose table would pass
// the shared memory limit are refused with the sizing messages.
TEST(XaTable, AMillionEntriesOpenAndATableBeyondTheLimitIsRefused) {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  {
    envtest::Context c;
    c.context->environment = dbEnvironmentNew();
    c.control()->globalTxnEntries = kXaMaxEntries;
    ASSERT_EQ(rltest::engineEnvironmentFor(c, options.db), 0);
    ASSERT_EQ(dbEngineOpen(c.context, 0), 0);
    const XaControl* control = dbxaControl(c.context);
    ASSERT_NE(control, nullptr);
    int32_t free = 0;
    for (ShmPtr p = control->freeHead; p != 0 && free <= kXaMaxEntries; ++free) {
      p = static_cast<XaEntry*>(stAddress(c.context, p))->link;
    }
    EXPECT_EQ(free, kXaMaxEntries);
    dbEngineClose(c.context);
  }
  envtest::Context c;
  c.context->environment = dbEnvironmentNew();
  DbSharedControl* control = c.control();
  control->blockSize = 4096;
  // Buffers that leave the memory just under the limit without the table.
  control->bufferCount = 0;
  const uint32_t without = dbShmSizeCompute(c.context, 4096);
  control->bufferCount = static_cast<int32_t>((kShmSizeLimit - without - 100000000) / (4096 + 176));
  ASSERT_NE(dbShmSizeCompute(c.context, 4096), 0u);
  control->globalTxnEntries = kXaMaxEntries;
  c.log.messages.clear();
  EXPECT_EQ(dbShmSizeCompute(c.context, 4096), 0u);
  EXPECT_EQ(c.log.numbers(), (std::vector<int>{kMsgShmTooLarge, kMsgShmLimit}));
}

}  // namespace KV_TEST_FILE_ID
