/*
 * Drives the query engine without a database: trees are built from RECID keys or CONTAINS texts
 * under a null context, and reported messages are read back from the fakes. A test opens a
 * description, which puts a slot number in handle_, and then moves; the position lives in the
 * slot, so each move passes only the handle and a mode. Some tests instead reach through the
 * handle to the slot's root and inspect or join nodes directly. Keys and texts have to outlive the
 * query that refers to them. Slots left open by a test are released in TearDown.
 */
#include <algorithm>
#include <string>
#include <variant>
#include <vector>

#include "devevoza/runtime/query_engine.h"
#include "devevoza/runtime/word_break.h"
#include "query_desc_builder.h"
#include "sort_file_fixture.h"
#include "tests/devevoza/fakes/fake_calls.h"

namespace KV_TEST_FILE_ID {

using dvztest::andItem;
using dvztest::orItem;
using dvztest::QueryItem;
using dvztest::recidItem;
using dvztest::RecidKeys;

// Holds one query at a time in handle_. Opening again through the same member goes on with the
// handle it already has, so tests reopen in a loop without freeing in between.
class QueryEngineTest : public dvztest::SortFileTest {
 protected:
  void TearDown() override {
    qrFreeSlots();
    qrCacheShutdown();
    SortFileTest::TearDown();
  }
  int open(const QueryItem& description, const RecidKeys& keys) {
    // No context and no word rules are given: the descriptions opened through here have no
    // CONTAINS items, and the trees that are moved on deliver their RECIDs straight from the keys.
    QueryOpenRequest request{&handle_, description.data(), keys.keys.data(), keys.keys.size(), 3, nullptr, 1, nullptr};
    return qrQueryOpen(&request);
  }
  int move(uint32_t mode, uint32_t lock = 0) {
    QueryMove m{handle_, mode, lock, 0, 0, 0};
    const int status = qrQueryPosition(&m);
    // Copied whatever the status, so recid_ means something only after a move that returned 0.
    recid_ = m.recid;
    return status;
  }
  // Every RECID delivered by NEXT moves until the first failing status.
  std::vector<int32_t> drain(int* last) {
    // Starts with NEXT, which a fresh tree accepts as its first move. The status that ended the
    // loop goes to the caller, who can then tell the normal end, kQrNone, from a failure.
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
  // Each pair needs a tree not yet moved on, hence the new open per case. NEXT and PREV as first
  // moves must find the RECID just as FIRST and LAST do, and the second move must find nothing
  // more.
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
  // The two refused moves leave the tree fresh, which the FIRST after them depends on. Once that
  // has delivered 5, a further FIRST is refused too.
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
  // The test does not depend on the order in which an OR delivers. What counts is that three
  // leaves with 9, 4 and 9 give two RECIDs.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int32_t>{4, 9}));
  EXPECT_EQ(last, kQrNone);
}

// Of an AND with RECID conditions only the last RECID is built.
TEST_F(QueryEngineTest, AndWithRecidsBuildsTheLastRecid) {
  RecidKeys keys{7, 8};
  ASSERT_EQ(open(andItem({recidItem(1), recidItem(2)}), keys), 0);
  int last = 0;
  // A true intersection of 7 and 8 would be empty. Getting 8 shows that the first RECID was
  // dropped while the tree was built, not tested during the moves.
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
    // The second leaf is built in the same slot and joined to the root by qrNewAnd, and the result
    // becomes the new root. A description could not produce this tree, because an AND of RECID
    // items keeps only the last one. The join comes before the first move.
    QuerySlot* slot = qrSlotOf(handle_);
    int status = 0;
    QueryNode* other = qrBuildNode(slot, recidItem(2).data(), keys.keys.data(), keys.keys.size(), &status);
    ASSERT_NE(other, nullptr);
    slot->root = qrNewAnd(slot, slot->root, other);
    // Kind 2 is the merge, in which both sides move forward until they agree. 7 with 8 and 8 with
    // 7 are both tried so that either side gets to be the one behind.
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
  // An OR gets a duplicate remover as its root, and that node can neither test a RECID nor skip
  // ahead to one. Calling those operations on it must give kQrNone and a message, not a result.
  ASSERT_EQ(slot->root->flags & kQrTypeMask, kQrTypeDistinct);
  dvzfake::reset();
  EXPECT_EQ(qrNodeBelongs(slot, slot->root), kQrNone);
  EXPECT_EQ(qrNodeFge(slot, slot->root), kQrNone);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{6040, 6040}));
  const std::vector<dvzfake::Call> reports = dvzfake::calls_of("msgn");
  // The count is asserted first because the next line indexes into the list. The second argument
  // of the report is the name of the operation that was asked for.
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(std::get<std::string>(reports[0].args.at(1)), "qrNodeBelongs");
}

TEST_F(QueryEngineTest, SlotHandlesAndGrowth) {
  // Nine handles are one more than the first 8 slots hold, so the last allocation forces the table
  // to grow to 16.
  std::vector<int16_t> handles(9, kQrNoHandle);
  for (int16_t& h : handles) ASSERT_EQ(qrSlotAlloc(&h, nullptr, 1), 0);
  // A handle is the slot number, counted from 1, with bit 0x4000 set: the first is 0x4001 and the
  // ninth 0x4009.
  for (size_t n = 0; n < handles.size(); ++n) EXPECT_EQ(handles[n], 0x4000 | static_cast<int16_t>(n + 1));
  EXPECT_EQ(qrSlotCapacity(), 16) << "8 slots, then 8 more";
  int16_t again = handles[2];
  ASSERT_EQ(qrSlotAlloc(&again, nullptr, 1), 0);
  EXPECT_EQ(again, handles[2]) << "a taken slot is reused";
  // Freeing resets only the variable passed in, so `again` still holds 0x4003. The next allocation
  // then gets that number back, although slots above 9 are free as well.
  qrSlotFree(&handles[2]);
  EXPECT_EQ(handles[2], kQrNoHandle);
  int16_t fresh = kQrNoHandle;
  ASSERT_EQ(qrSlotAlloc(&fresh, nullptr, 1), 0);
  EXPECT_EQ(fresh, 0x4003) << "the lowest free slot";
}

// Two failures share one status and differ in their message: 2731 for a handle that names no slot,
// 2732 for a slot that was allocated but never given a tree.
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
  // Key number 0 means there is no low key. The failed open gives its slot back, so handle_ ends
  // as kQrNoHandle and there is nothing to free.
  ASSERT_EQ(open(dvztest::indexItem(0, kQdNoKey), keys), kQrStopped);
  EXPECT_EQ(handle_, kQrNoHandle);
  EXPECT_EQ(dvzfake::message_numbers(), (std::vector<int64_t>{2733}));
}

// CONTAINS texts read under rules where letters form words.
class ContainsBuildTest : public QueryEngineTest {
 protected:
  void SetUp() override {
    QueryEngineTest::SetUp();
    uint8_t table[kWbBareTable] = {};
    rules_ = wbRulesFromTable(table, 1, ' ', kWbBareTable, 0);
    uint8_t letters[256] = {};
    for (int c = 'a'; c <= 'z'; ++c) letters[c] = 1;
    wbBuildClasses(rules_, letters);
    // The index number is all these tests need: they inspect the trees and move only on an empty
    // text, so no entry of index 12 is ever read.
    wordIndex_.index = 12;
  }
  void TearDown() override {
    wbRulesFree(rules_);
    QueryEngineTest::TearDown();
  }
  // Opens a query of CONTAINS conditions over the texts: the open's status.
  int openTexts(std::initializer_list<std::string> texts) {
    // The keys point at the characters of these strings, so the texts are copied into a member
    // that outlives the call, and all are in place before the first pointer is taken.
    texts_.assign(texts.begin(), texts.end());
    keys_.assign(1, QueryKey{});
    for (const std::string& text : texts_)
      keys_.push_back(QueryKey{108, 0, static_cast<uint16_t>(text.size()),
                               reinterpret_cast<const uint8_t*>(text.data()), &wordIndex_});
    QueryItem description;
    // A single text goes in without an AND around it, so its CONTAINS wrapper is at or near the
    // root, where the shape tests look for it.
    if (texts_.size() == 1) {
      description = dvztest::containsItem(1, 1);
    } else {
      std::vector<QueryItem> children;
      for (size_t n = 0; n < texts_.size(); ++n)
        children.push_back(dvztest::containsItem(static_cast<uint8_t>(n + 1), static_cast<uint16_t>(n + 1)));
      // The AND header has a type byte, a count byte and one 16-bit entry per child, rounded up to
      // a multiple of 4: two children give (2 + 4 + 3) & ~3 = 8 bytes, seventeen give 36. The
      // children's items are appended behind it in order.
      description = QueryItem((2 + 2 * children.size() + 3) & ~size_t{3}, 0);
      description[0] = kQdAnd;
      description[1] = static_cast<uint8_t>(children.size());
      for (size_t n = 0; n < children.size(); ++n) {
        dvztest::putU16(description, 2 + 2 * n, 8);
        description.insert(description.end(), children[n].begin(), children[n].end());
      }
    }
    QueryOpenRequest request{&handle_, description.data(), keys_.data(), keys_.size(), 3, nullptr, 1, rules_};
    return qrQueryOpen(&request);
  }
  // The word tree under the root's CONTAINS wrapper.
  QueryNode* wordTree() {
    // Holds for texts of whole words only. A prefix word puts a duplicate remover above the
    // wrapper, and the check here would then fail.
    QueryNode* root = qrSlotOf(handle_)->root;
    EXPECT_EQ(root->flags & kQrTypeMask, kQrTypeContains);
    return static_cast<QueryContains*>(root)->child;
  }
  WordBreakRules* rules_ = nullptr;
  DsmKey wordIndex_{};
  std::vector<std::string> texts_;
  std::vector<QueryKey> keys_;
};

TEST_F(ContainsBuildTest, ParserStatuses) {
  struct Case {
    const char* text;
    int status;
  } cases[] = {
      {"(cat", kQrUnclosedOpen},      {"cat)", kQrUnopenedClose},      {"cat &", kQrNoOperand},
      {"& cat", kQrMisplacedOperator}, {"cat | | dog", kQrMisplacedOperator}, {"pre*fix", kQrMisplacedStar},
      {"cat & (dog | bird)", 0},       {"", 0},
  };
  // The status depends on where the parser stood: "cat &" ends while an operand is due, whereas in
  // "cat | | dog" an operator comes where an operand is due. A star is accepted only at the end of
  // a word.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(openTexts({c.text}), c.status);
  }
  // An empty text gives a wrapper without words, which delivers nothing.
  ASSERT_EQ(openTexts({""}), 0);
  EXPECT_EQ(move(kQrFirst), kQrNone);
}

// The limit is 16 conditions in one query, so the same list without its last text opens.
TEST_F(ContainsBuildTest, SeventeenConditionsAreTooMany) {
  EXPECT_EQ(openTexts({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q"}),
            kQrTooManyContains);
  EXPECT_EQ(openTexts({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p"}), 0);
}

TEST_F(ContainsBuildTest, TreeShapes) {
  ASSERT_EQ(openTexts({"cat dog"}), 0);
  QueryNode* tree = wordTree();
  EXPECT_EQ(tree->flags & kQrTypeMask, kQrTypeAnd) << "two words in a row are joined by AND";
  EXPECT_EQ(tree->firstKind, 2) << "two whole words merge";

  ASSERT_EQ(openTexts({"cat & (dog | bird)"}), 0);
  tree = wordTree();
  // Kind 3 drives the AND from its first side and asks the second about each RECID. The word leaf
  // has to be the driving side here, which the next two checks confirm.
  ASSERT_EQ(tree->firstKind, 3) << "the OR is only tested";
  EXPECT_EQ(static_cast<QueryAnd*>(tree)->first->flags & kQrTypeMask, kQrTypeLeaf);
  EXPECT_EQ(static_cast<QueryAnd*>(tree)->second->flags & kQrTypeMask, kQrTypeOr);

  ASSERT_EQ(openTexts({"pre*"}), 0);
  QueryNode* root = qrSlotOf(handle_)->root;
  ASSERT_EQ(root->flags & kQrTypeMask, kQrTypeDistinct) << "a prefix word may repeat a RECID";
  tree = static_cast<QueryContains*>(static_cast<QueryDistinct*>(root)->child)->child;
  // The flags are compared as a whole, so any extra capability on the node would show. With both
  // kinds at 0 it can neither skip ahead nor test a RECID.
  EXPECT_EQ(tree->flags, kQrWord | kQrDuplicates);
  EXPECT_EQ(tree->fgeKind, 0);
  EXPECT_EQ(tree->belongsKind, 0);
}

}  // namespace KV_TEST_FILE_ID
