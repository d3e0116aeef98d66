// A model-based random workload through the exported calls only: two
// tables with two and three indexes, creates, updates of key and non-key
// fields and deletes in committed and backed-out transactions. After each
// batch every record matches the model and every index holds exactly the
// entries of the records, also after a close and a reopen.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "tests/devevoza_dbmgr_om/dsm_fixture.h"
#include "tests/devevoza_dbmgr_om/dsm_model_rows.h"

namespace {

using Bytes = std::vector<uint8_t>;

using Row = dsmtest::ModelRow;
using IndexDef = dsmtest::ModelIndex;
const auto& kIndexes = dsmtest::kModelIndexes;
DsmKey keyOf(const IndexDef& index, const Row& row) { return dsmtest::modelKey(index, row); }

// EXPECT rather than ASSERT, because an ASSERT returns without a value and so compiles only in
// functions returning void.
Bytes imageOf(const Row& row) {
  Bytes image = dsmtest::modelImage(row);
  EXPECT_FALSE(image.empty());
  return image;
}

// `rows` is the expected database content by record id. The fixed seed repeats the same random
// draws on every run, and `nextA` only grows, also across a backout, so no two rows drawn share an
// `a`.
struct Model : dsmtest::Connected {
  std::map<int64_t, Row> rows;
  std::map<int, int32_t> roots;
  std::mt19937 random{64};
  int32_t nextA = 1;

  Model() { enterObjects(true); }
  // With `make` the indexes are created and their roots remembered; without it the same indexes
  // are entered again from those roots, as a new connection needs.
  void enterObjects(bool make) {
    table(20);
    table(21);
    for (const IndexDef& index : kIndexes) {
      if (make) {
        roots[index.number] = this->index(index.number, index.unique ? 1 : 0);
      } else {
        enterIndex(index.number, index.unique ? 1 : 0, roots[index.number]);
      }
    }
  }
  // The entries are derived from the row passed in, so a removal must be given the row as it was
  // when its entries were added.
  void keys(const Row& row, int64_t id, bool add) {
    for (const IndexDef& index : kIndexes) {
      if (index.table != row.table) continue;
      DsmKey key = keyOf(index, row);
      ASSERT_EQ(add ? dsmKeyCreate(context, &key, row.table, id, nullptr)
                    : dsmKeyDelete(context, &key, row.table, id, 0, nullptr),
                0);
    }
  }
  void create() {
    Row row{random() % 2 ? 20 : 21, nextA++, static_cast<int32_t>(random() % 7), static_cast<int32_t>(random() % 100)};
    Bytes image = imageOf(row);
    DsmRecordDesc d{0, 0, image.data(), static_cast<uint32_t>(image.size()), 0};
    // The record goes first: its call fills in `d.recordId`, which the index entries and the model
    // need.
    ASSERT_EQ(dsmRecordCreate(context, &d, kDsmTableFromImage), 0);
    keys(row, d.recordId, true);
    rows[d.recordId] = row;
  }
  // `rows` must not be empty, or the remainder divides by zero; `batch` creates a row whenever
  // fewer than five are left.
  std::map<int64_t, Row>::iterator any() {
    auto at = rows.begin();
    std::advance(at, static_cast<long>(random() % rows.size()));
    return at;
  }
  void update(bool keyFields) {
    auto at = any();
    Row row = at->second;
    if (keyFields) {
      row.a = nextA++;
      row.b = static_cast<int32_t>(random() % 7);
    }
    row.c = static_cast<int32_t>(random() % 100);
    const bool indexed = keyFields || row.table == 21;  // (b, c) is indexed on table 21
    // The old entries go while `at->second` still holds the old values. With `keyFields` false, a
    // row of table 20 changes only `c` and its indexes stay untouched.
    if (indexed) keys(at->second, at->first, false);
    Bytes image = imageOf(row);
    DsmRecordDesc d{at->first, row.table, image.data(), static_cast<uint32_t>(image.size()), 0};
    ASSERT_EQ(dsmRecordUpdate(context, &d, 0, nullptr), 0);
    if (indexed) keys(row, at->first, true);
    at->second = row;
  }
  void remove() {
    auto at = any();
    keys(at->second, at->first, false);
    DsmRecordDesc d{at->first, at->second.table, nullptr, 0, 0};
    ASSERT_EQ(dsmRecordDelete(context, &d, 0, nullptr), 0);
    rows.erase(at);
  }
  void batch() {
    // The copy restores the model after a backout. One batch in three, on average, is backed out.
    const std::map<int64_t, Row> before = rows;
    const bool backOut = random() % 3 == 0;
    ASSERT_EQ(begin(), 0);
    for (int n = 0; n < 40; ++n) {
      // Of ten picks four create, two change keys, two change only `c` and two delete, so a
      // committed batch of 40 adds about eight rows.
      const unsigned pick = random() % 10;
      if (rows.size() < 5 || pick < 4) {
        create();
      } else if (pick < 6) {
        update(true);
      } else if (pick < 8) {
        update(false);
      } else {
        remove();
      }
    }
    if (backOut) {
      ASSERT_EQ(undo(), 0);
      rows = before;
    } else {
      ASSERT_EQ(commit(), 0);
    }
  }
  void check() {
    Bytes out(200);
    for (const auto& [id, row] : rows) {
      DsmRecordDesc d{id, row.table, out.data(), 0, static_cast<uint32_t>(out.size())};
      ASSERT_EQ(dsmRecordGet(context, &d, 0), 0) << id;
      ASSERT_EQ(Bytes(out.begin(), out.begin() + d.length), imageOf(row)) << id;
    }
    for (const IndexDef& index : kIndexes) {
      // A multiset, so an entry the index returns twice is a difference too. The three header
      // bytes of the key are left out on both sides.
      std::multiset<std::pair<Bytes, int64_t>> expected;
      for (const auto& [id, row] : rows) {
        if (row.table != index.table) continue;
        const DsmKey key = keyOf(index, row);
        expected.insert({Bytes(key.key + 3, key.key + 3 + key.length), id});
      }
      std::multiset<std::pair<Bytes, int64_t>> found;
      const int cursor = this->cursor(index.table, index.number);
      int64_t id = 0;
      DsmKey key{};
      // Any status but 0 ends the scan, so a failing find shows up as missing entries in the
      // comparison.
      for (int st = dsmCursorFind(context, cursor, nullptr, nullptr, 1, kCxModeFirst, 0, nullptr, &id, &key); st == 0;
           st = dsmCursorFind(context, cursor, nullptr, nullptr, 1, kCxModeNext, 0, nullptr, &id, &key)) {
        found.insert({Bytes(key.key + 3, key.key + 3 + key.length), id});
      }
      ASSERT_EQ(dsmCursorDelete(context, cursor, 0), 0);
      EXPECT_EQ(found, expected) << "index " << index.number;
    }
  }
};

TEST(DsmModel, RecordsAndIndexesFollowTheModelThroughBackoutsAndAReopen) {
  Model m;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    m.batch();
    m.check();
    // A failed ASSERT in a helper leaves only that helper, so the rounds are stopped here.
    if (HasFatalFailure() || HasNonfatalFailure()) return;
  }
  cxFreeKeyCache(m.context);
  m.disconnect();
  m.connect();
  m.enterObjects(false);
  m.check();
  // Another batch after the reopen changes and deletes records made over the earlier connection.
  m.batch();
  m.check();
  EXPECT_GT(m.rows.size(), 40u) << "the workload kept records";
}

}  // namespace
