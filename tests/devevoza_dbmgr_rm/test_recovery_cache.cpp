// The work records of a record delete's undo: one user acting for two
// transactions whose delete notes lie interleaved (as crash recovery's undo
// meets them) gathers each record apart while the per-slot table is set
// up, and mixes them without it; the table's double set-up and its free.
#include <gtest/gtest.h>

#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/rm_block.h"
#include "devevoza/dbmgr/rl/transaction_messages.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "devevoza/dbmgr/rm/recovery_cache.h"
#include "devevoza/support/byte_order.h"
#include "tests/devevoza_dbmgr_rl/rl_fixture.h"

namespace KV_TEST_FILE_ID {

using rltest::Engine;
using Bytes = std::vector<uint8_t>;

constexpr int kArea = 8;

Bytes bigRecord(uint8_t seed) {
  Bytes out(9000);  // three fragments in 4096-byte blocks
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(seed + i * 13);
  return out;
}

// Two transactions, of users a and b, each delete a three-fragment record.
struct TwoDeletes {
  Engine e;
  DsmContext* a = e.a;
  int32_t ids[2] = {};
  int32_t transactions[2] = {};
  std::vector<Note> fragments[2];  // each transaction's delete notes, last fragment first

  TwoDeletes() {
    EXPECT_EQ(tmTableInit(a, 8), 0);
    DsmContext* users[2] = {e.a, e.b};
    for (int t = 0; t < 2; ++t) ids[t] = rmRecordCreate(a, kArea, kArea, bigRecord(static_cast<uint8_t>(t + 1)), 0);
    const size_t before = e.log.notes.size();
    for (int t = 0; t < 2; ++t) {
      tmStartTransaction(users[t]);
      transactions[t] = tmCurrentTransNum(users[t]);
      EXPECT_EQ(rmDeleteLocked(users[t], kArea, ids[t]), 0);
    }
    const std::vector<Note> all = e.log.unframed();
    for (size_t i = all.size(); i-- > before;) {
      if (all[i].type() != kRlRmDel) continue;
      const auto number = static_cast<int32_t>(getU32BE(all[i].bytes.data() + kNhTrans));
      fragments[number == transactions[0] ? 0 : 1].push_back(all[i]);
    }
  }
  ~TwoDeletes() { a->user->transaction = 0; }

  // The notes read backward with the two transactions alternating, user a
  // acting for each; the numbered message of a fatal exit, or 0.
  int undoInterleaved() {
    for (size_t i = 0; i < fragments[0].size(); ++i) {
      for (int t = 0; t < 2; ++t) {
        a->user->transaction = transactions[t];
        if (const int message = e.fatalMessage(a, [&] { rlUndoDispatch(a, fragments[t][i]); }); message != 0) {
          return message;
        }
      }
    }
    return 0;
  }
  Bytes read(int t) {
    Bytes out(kRmRecordMax);
    const int n = rmRecordRead(a, kArea, ids[t], out);
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
  }
};

TEST(RecoveryCache, InterleavedDeletesOfTwoTransactionsComeBackWhole) {
  TwoDeletes d;
  ASSERT_EQ(d.fragments[0].size(), 3u);
  ASSERT_EQ(d.fragments[1].size(), 3u);
  {
    RecoveryCacheScope cache(d.a);
    EXPECT_EQ(d.undoInterleaved(), 0);
  }
  EXPECT_EQ(d.read(0), bigRecord(1));
  EXPECT_EQ(d.read(1), bigRecord(2));
}

TEST(RecoveryCache, OneUserRecordMixesInterleavedDeletes) {
  TwoDeletes d;
  EXPECT_EQ(d.undoInterleaved(), kMsgFragmentOrder);
}

TEST(RecoveryCache, SetUpTwiceIsReportedAndTheFreeDropsPartGatheredRecords) {
  TwoDeletes d;
  ASSERT_EQ(rmRecoveryCacheInit(d.a), 0);
  d.e.d.c.log.messages.clear();
  EXPECT_EQ(rmRecoveryCacheInit(d.a), -1);
  ASSERT_EQ(d.e.d.c.log.messages.size(), 1u);
  EXPECT_EQ(d.e.d.c.log.messages[0].number, kMsgRecoveryCacheExists);
  // A crash recovery that stopped halfway leaves nothing behind: the next
  // undo of the same record starts from its last fragment again.
  d.a->user->transaction = d.transactions[0];
  rlUndoDispatch(d.a, d.fragments[0][0]);
  EXPECT_EQ(rmRecordWork(d.a).state, 1);
  rmRecoveryCacheFree(d.a);
  EXPECT_EQ(rmRecordWork(d.a).state, 0);
  for (const Note& fragment : d.fragments[0]) rlUndoDispatch(d.a, fragment);
  EXPECT_EQ(d.read(0), bigRecord(1));
}

}  // namespace
