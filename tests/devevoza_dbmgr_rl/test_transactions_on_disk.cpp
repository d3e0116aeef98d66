// Transactions under the engine's single-user open, with the before-image
// log on disk: committed rows and index entries survive the close and the
// reopen, a backout reads the log backward (across its clusters), each
// commit forces the log through its end note, and the log's cluster start
// checkpoints the live transactions.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/dbmgr/om/object_manager.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "tests/devevoza_dbmgr_rl/engine_fixture.h"

namespace KV_TEST_FILE_ID {

using Bytes = std::vector<uint8_t>;
constexpr int kArea = 8;

using Open = rltest::OpenOnDisk;

// The first two bytes hold the code, high byte first, so a row read back tells which key it
// belongs to; the length is at least 2 to fit them. Code 258 gives 1, 2 and then filler bytes of
// 14 (1806 cut to eight bits).
Bytes row(uint16_t code, size_t length) {
  Bytes out(std::max<size_t>(length, 2), static_cast<uint8_t>(code * 7));
  out[0] = static_cast<uint8_t>(code >> 8);
  out[1] = static_cast<uint8_t>(code);
  return out;
}
Bytes key(uint16_t code) { return {3, 'k', static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)}; }

// The same code and id must be given for the insert and the later delete of an entry; a delete
// also carries kCxUniqueDelete.
KeyRequest request(int kind, int32_t root, uint16_t code, int32_t id) {
  KeyRequest r;
  r.flags = kind | kCxListEntry | kCxUnique | (kind == kCxDelete ? kCxUniqueDelete : 0);
  r.key = key(code);
  r.recordId = static_cast<uint32_t>(id);
  r.area = kArea;
  r.root = root;
  return r;
}

// Every row of the model reads back with its entry; the index holds no
// other entry but placeholders.
void check(DsmContext* a, int32_t root, const std::map<int32_t, Bytes>& model) {
  std::map<Bytes, uint32_t> entries;
  KeyRequest r = request(kCxFirst, root, 0, 0);
  r.key.clear();
  int status = cxFindKey(a, &r);
  while (status == 0) {
    // Placeholders carry an id that is negative when read as signed, so they are left out of the
    // comparison.
    if (static_cast<int32_t>(r.recordId) >= 0) entries[r.key] = r.recordId;
    // The low byte of the flags holds the kind of search. Only that is replaced, and r.key keeps
    // the entry just found, from which kCxNext goes on.
    r.flags = (r.flags & ~0xFF) | kCxNext;
    status = cxFindKey(a, &r);
  }
  EXPECT_EQ(status, kCxErrEnd);
  std::map<Bytes, uint32_t> expected;
  for (const auto& [id, bytes] : model) {
    Bytes out(kRmRecordMax);
    const int n = rmRecordRead(a, kArea, id, out);
    // A failed read returns a negative length, which becomes an empty row and so fails the
    // comparison instead of breaking the resize.
    out.resize(static_cast<size_t>(std::max(n, 0)));
    EXPECT_EQ(out, bytes) << "row " << id;
    expected[key(static_cast<uint16_t>(bytes[0] << 8 | bytes[1]))] = static_cast<uint32_t>(id);
  }
  // Comparing whole maps catches a lost entry, a left-over one and one that points to the wrong
  // row.
  EXPECT_EQ(entries, expected);
}

TEST(TransactionsOnDisk, CommittedWorkSurvivesTheReopenAndBackoutReadsTheLog) {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  options.clusterKb = 64;  // small clusters: backouts cross them
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  std::map<int32_t, Bytes> model;
  int32_t root = 0;
  std::mt19937 random(7);
  // Codes are not reset between sessions or after a backout, so no key is used twice. At most 3 *
  // 12 * 8 = 288 are needed.
  uint16_t nextCode = 1;
  for (int session = 0; session < 3; ++session) {
    SCOPED_TRACE(testing::Message() << "session " << session);
    // Leaving the loop body closes the database, so the next session's first check reads what this
    // one left on disk.
    Open o(options.db);
    DsmContext* a = o.a;
    ASSERT_NE(tmControl(a), nullptr);
    // The index is made once, in a committed transaction of its own; later sessions find it by the
    // same root number.
    if (root == 0) {
      tmStartTransaction(a);
      root = cxNewRoot(a, kArea, 2100);
      ASSERT_EQ(tmEndTransaction(a, kTmCommit, nullptr, 0), 0);
    }
    check(a, root, model);
    for (int t = 0; t < 12; ++t) {
      // The steps change only this copy. It replaces the model at a commit and is dropped at a
      // backout, so the model holds committed rows alone.
      std::map<int32_t, Bytes> current = model;
      tmStartTransaction(a);
      for (int step = 0; step < 8; ++step) {
        if (current.empty() || random() % 3 != 0) {
          const Bytes r = row(nextCode++, random() % 4 == 0 ? 6000 : 100 + random() % 200);
          const int32_t id = rmRecordCreate(a, kArea, kArea, r, 0);
          ASSERT_GT(id, 0);
          KeyRequest k = request(kCxInsert, root, static_cast<uint16_t>(r[0] << 8 | r[1]), id);
          ASSERT_EQ(cxInsertEntry(a, &k, 0), 0);
          current[id] = r;
        } else {
          auto it = std::next(current.begin(), static_cast<long>(random() % current.size()));
          // The key is rebuilt from the row's first two bytes, and the entry and the row are both
          // deleted before erase makes the iterator invalid.
          KeyRequest k = request(kCxDelete, root, static_cast<uint16_t>(it->second[0] << 8 | it->second[1]), it->first);
          ASSERT_EQ(cxDeleteEntry(a, &k), 0);
          ASSERT_EQ(rmDeleteLocked(a, kArea, it->first), 0);
          current.erase(it);
        }
      }
      if (random() % 3 == 0) {
        // tmrej undoes the changes first; the end call then closes the transaction as backed out.
        // The check below must find the model unchanged.
        tmrej(a, 0, 0);
        ASSERT_EQ(tmEndTransaction(a, kTmBackedOut, nullptr, 0), 0);
      } else {
        // Read before the commit, so the end note's number is at least one higher: from 100, the
        // log on disk must have reached 101 when the call returns.
        const uint64_t ended = rlBiControl()->sequence;
        ASSERT_EQ(tmEndTransaction(a, kTmCommit, nullptr, 0), 0);
        EXPECT_GE(rlBiControl()->onDisk, ended + 1) << "the commit forced its end note";
        model = current;
      }
      check(a, root, model);
    }
    EXPECT_GT(rlBiControl()->counter, 1u) << "the work filled more than one cluster";
  }
  // The third session is closed by now, so this open checks that its last commits and backouts
  // also survived.
  Open last(options.db);
  check(last.a, root, model);
}

}  // namespace
