#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "devevoza/runtime/query_engine.h"
#include "query_desc_builder.h"
#include "sort_file_fixture.h"
#include "tests/devevoza/fakes/fake_calls.h"

namespace KV_TEST_FILE_ID {

using dvztest::andItem;
using dvztest::orItem;
using dvztest::QueryItem;
using dvztest::recidItem;
using dvztest::RecidKeys;

class QueryEngineTest : public dvztest::SortFileTest {
 protected:
  void TearDown() override {
    qrFreeSlots();
    qrCacheShutdown();
    SortFileTest::TearDown();
  }
  int open(const QueryItem& description, const RecidKeys& keys) {
    QueryOpenRequest request{&handle_, description.data(), keys.keys.data(), keys.keys.size(), 3, nullptr, 1};
    return qrQueryOpen(&request);
  }
  int move(uint32_t mode, uint32_t lock = 0) {
    QueryMove m{handle_, mode, lock, 0, 0, 0};
    const int status = qrQueryPosition(&m);
    recid_ = m.recid;
    return status;
  }
  // Every RECID delivered by NEXT moves until the first failing status.
  std::vector<int32_t> drain(int* last) {
    std::vector<int32_t> out;
    while ((*last = move(kQrNext)) == 0) out.push_back(recid_);
    return out;
  }
  int16_t handle_ = kQrNoHandle;
  int32_t recid_ = 0;
};

TEST_F(QueryEngineTest, RecidLeafDeliversOnceInEachDirection) {
  RecidKeys keys{42};
  struct Case {
    uint32_t first, then;
  } cases[] = {{kQrFirst, kQrNext}, {kQrNext, kQrNext}, {kQrPrev, kQrPrev}, {kQrLast, kQrPrev}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    ASSERT_EQ(open(recidItem(1), keys), 0);
    EXPECT_EQ(move(c.first), 0);
    EXPECT_EQ(recid_, 42);
    EXPECT_EQ(move(c.then), kQrNone);
  }
}

TEST_F(QueryEngineTest, ComposedTreeServesOnlyForwardMoves) {
  RecidKeys keys{5, 5};
  const QueryItem description = orItem({recidItem(1), recidItem(2)});
  ASSERT_EQ(open(description, keys), 0);
  EXPECT_EQ(move(kQrLast), kQrModeNotServed);
  EXPECT_EQ(move(kQrPrev), kQrModeNotServed);
  EXPECT_EQ(move(kQrFirst), 0) << "FIRST on a fresh tree is served as NEXT";
  EXPECT_EQ(recid_, 5);
  EXPECT_EQ(move(kQrFirst), kQrModeNotServed) << "only while the tree is fresh";
}

// Both sides of an OR give the same RECID: the duplicate remover over the
// OR lets it through once.
TEST_F(QueryEngineTest, OrDeliversEachRecidOnce) {
  RecidKeys keys{9, 4, 9};
  ASSERT_EQ(open(orItem({recidItem(1), recidItem(2), recidItem(3)}), keys), 0);
  int last = 0;
  std::vector<int32_t> got = drain(&last);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int32_t>{4, 9}));
  EXPECT_EQ(last, kQrNone);
}

// Of an AND with RECID conditions only the last RECID is built.
TEST_F(QueryEngineTest, AndWithRecidsBuildsTheLastRecid) {
  RecidKeys keys{7, 8};
  ASSERT_EQ(open(andItem({recidItem(1), recidItem(2)}), keys), 0);
  int last = 0;
  EXPECT_EQ(drain(&last), std::vector<int32_t>{8});
  EXPECT_EQ(last, kQrNone);
}

// Two RECID leaves joined by hand: both have fge, so they merge.
TEST_F(QueryEngineTest, MergeOfRecidLeavesAgreesOnlyOnTheSameRecid) {
  struct Case {
    int32_t a, b;
    std::vector<int32_t> expected;
  } cases[] = {{7, 7, {7}}, {7, 8, {}}, {8, 7, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " & " << c.b);
    RecidKeys keys{c.a, c.b};
    ASSERT_EQ(open(recidItem(1), keys), 0);
    QuerySlot* slot = qrSlotOf(handle_);
    int status = 0;
    QueryNode* other = qrBuildNode(slot, recidItem(2).data(), keys.keys.data(), keys.keys.size(), &status);
    ASSERT_NE(other, nullptr);
    slot->root = qrNewAnd(slot, slot->root, other);
    ASSERT_EQ(slot->root->firstKind, 2);
    int last = 0;
    EXPECT_EQ(drain(&last), c.expected);
    EXPECT_EQ(last, kQrNone);
  }
}

TEST_F(QueryEngineTest, NodeWithoutTheOperationReports6040) {
  RecidKeys keys{1, 2};
  ASSERT_EQ(open(orItem({recidItem(1), recidItem(2)}), keys), 0);
  QuerySlot* slot = qrSlotOf(handle_);
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(slot->root->flags & kQrTypeMask, kQrTypeDistinct);
  dvzfake::reset();
  EXPECT_EQ(qrNodeBelongs(slot, slot->root), kQrNone);
  EXPECT_EQ(qrNodeFge(slot, slot->root), kQrNone);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{6040, 6040}));
  const std::vector<dvzfake::Call> reports = dvzfake::calls_of("msgn");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(std::get<std::string>(reports[0].args.at(1)), "qrNodeBelongs");
}

TEST_F(QueryEngineTest, SlotHandlesAndGrowth) {
  std::vector<int16_t> handles(9, kQrNoHandle);
  for (int16_t& h : handles) ASSERT_EQ(qrSlotAlloc(&h, nullptr, 1), 0);
  for (size_t n = 0; n < handles.size(); ++n) EXPECT_EQ(handles[n], 0x4000 | static_cast<int16_t>(n + 1));
  EXPECT_EQ(qrSlotCapacity(), 16) << "8 slots, then 8 more";
  int16_t again = handles[2];
  ASSERT_EQ(qrSlotAlloc(&again, nullptr, 1), 0);
  EXPECT_EQ(again, handles[2]) << "a taken slot is reused";
  qrSlotFree(&handles[2]);
  EXPECT_EQ(handles[2], kQrNoHandle);
  int16_t fresh = kQrNoHandle;
  ASSERT_EQ(qrSlotAlloc(&fresh, nullptr, 1), 0);
  EXPECT_EQ(fresh, 0x4003) << "the lowest free slot";
}

TEST_F(QueryEngineTest, MovesOnNoSlotFail) {
  QueryMove none{kQrNoHandle, kQrNext, 0, 0, 0, 0};
  EXPECT_EQ(qrQueryPosition(&none), kQrBadSlot);
  int16_t handle = kQrNoHandle;
  ASSERT_EQ(qrSlotAlloc(&handle, nullptr, 1), 0);
  QueryMove noTree{handle, kQrNext, 0, 0, 0, 0};
  EXPECT_EQ(qrQueryPosition(&noTree), kQrBadSlot);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{2731, 2732}));
}

TEST_F(QueryEngineTest, IndexLeafWithoutLowKeyBuildsNoTree) {
  RecidKeys keys{1};
  ASSERT_EQ(open(dvztest::indexItem(0, kQdNoKey), keys), kQrStopped);
  EXPECT_EQ(handle_, kQrNoHandle);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{2733}));
}

}  // namespace KV_TEST_FILE_ID
