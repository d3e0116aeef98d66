// Query trees over a generated database and the real index manager: what
// they deliver is checked against a filter over the same records.
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/storage/engine_setup.h"
#include "devevoza/dbmgr/dsm/dsm_objects.h"
#include "devevoza/dbmgr/dsm/dsm_records.h"
#include "devevoza/dbmgr/env/dsm_context.h"
#include "devevoza/dbmgr/om/dsm_transaction.h"
#include "devevoza/dbmgr/om/user_connect.h"
#include "devevoza/dbmgr/rm/object_cache.h"
#include "devevoza/runtime/query_engine.h"
#include "devevoza/runtime/word_break.h"
#include "query_desc_builder.h"
#include "sort_file_fixture.h"
#include "tests/support/temp_dir.h"

namespace KV_TEST_FILE_ID {

using dvztest::andItem;
using dvztest::indexItem;
using dvztest::orItem;
using dvztest::QueryItem;

// Records in CI; KV_QUERY_RECORDS asks for more (100000 on demand).
int recordCount() {
  // Text that is not a number makes atoi give 0, and the database then has no records.
  // AndOfBracketsServesForwardOnly takes front() of a filtered list whose first match is record 17
  // (17 % 7 == 3, 17 % 5 == 2), so the count must be at least 18.
  const char* text = std::getenv("KV_QUERY_RECORDS");
  return text ? std::atoi(text) : 2000;
}
// Each record carries three integers, one per index: its number modulo these.
constexpr int kModuli[3] = {7, 5, 3};

// Each word comes with its step: record n has an entry for the word when n is a multiple of the
// step. Record 6 carries "a" and "b", record 10 "a" and "c", record 30 all three, which lets the
// CONTAINS cases state their expectation as arithmetic on n.
constexpr std::pair<const char*, int> kWords[] = {{"a", 2}, {"b", 3}, {"c", 5}};

// The test's own copy of a stored record, from which the expected results are filtered. The recid
// is the one dsmRecordCreate handed out, and values[k] is n % kModuli[k]: record 17 has 3, 2 and
// 2.
struct Record {
  int32_t recid;
  int32_t values[3];
};

// Builds the database anew for each test and runs queries against it. A test fills keys_ first,
// then hands run() a description that names keys by position in that array, and compares the
// result with model(), which filters records_ without touching an index.
class QueryDatabaseTest : public dvztest::SortFileTest {
 protected:
  void SetUp() override {
    SortFileTest::SetUp();
    uint8_t table[kWbBareTable] = {};
    rules_ = wbRulesFromTable(table, 1, ' ', kWbBareTable, 0);
    // Only a to z are put in class 1 and the other bytes stay 0, so the CONTAINS texts of the
    // tests keep to lower-case words.
    uint8_t letters[256] = {};
    for (int c = 'a'; c <= 'z'; ++c) letters[c] = 1;
    wbBuildClasses(rules_, letters);
    ASSERT_EQ(bench::createRunDatabase(dbDir_.path(), "q", 64), 0);
    context_ = bench::newDsmContext((dbDir_.path() / "q").string(), bench::kAccessSingleUser, 200, true);
    ASSERT_NE(context_, nullptr);
    ASSERT_EQ(dsmUserConnect(context_, "query", kConnectSingleUser), 0);
    // One transaction spans the creation of the objects and of all records and index entries; it
    // is committed after the last record. A failed assertion in between leaves SetUp at once,
    // without the commit.
    int level = 0;
    int64_t block = 0, root = 0;
    ASSERT_EQ(dsmTransaction(context_, &level, kTxnBegin, nullptr, nullptr), 0);
    ASSERT_EQ(dsmObjectCreate(context_, bench::kDataArea, &table_, kOmTable, 0, 0, 0, &block, &root), 0);
    // The indexes are created with the number of the table, so table_ must have been filled in by
    // the call before.
    for (int& index : indexes_)
      ASSERT_EQ(dsmObjectCreate(context_, bench::kDataArea, &index, kOmIndex, 0, 0, table_, &block, &root), 0);
    ASSERT_EQ(dsmObjectCreate(context_, bench::kDataArea, &wordIndex_, kOmIndex, 0, 0, table_, &block, &root), 0);
    for (int n = 0; n < recordCount(); ++n) {
      Record r{};
      std::vector<uint8_t> image(256);
      int size = 0;
      // The size starts at 0 and is handed by pointer through recRecordInit and each recPutLONG,
      // so it ends as the length of the finished image. The three values go to fields 2, 3 and 4.
      recRecordInit(table_, image.data(), 256, &size, 4);
      for (int k = 0; k < 3; ++k) {
        r.values[k] = n % kModuli[k];
        recPutLONG(image.data(), 256, &size, 2 + k, 0, r.values[k], 0);
      }
      DsmRecordDesc d{0, table_, image.data(), static_cast<uint32_t>(size), 0};
      ASSERT_EQ(dsmRecordCreate(context_, &d, 0), 0);
      // The RECID is narrowed to 32 bits because a QueryMove reports it in that width, and the two
      // are compared directly.
      r.recid = static_cast<int32_t>(d.recordId);
      for (int k = 0; k < 3; ++k) {
        // The stored entry is the low key of the equality bracket for its value. Entries and query
        // brackets thus come from the same builder and cannot drift apart in form.
        DsmKey key = bracket(k, r.values[k]).first;
        ASSERT_EQ(dsmKeyCreate(context_, &key, table_, d.recordId, nullptr), 0);
      }
      // One entry per word: "a" in every second record, "b" in every
      // third, "c" in every fifth.
      for (const auto& [word, every] : kWords)
        if (n % every == 0) {
          DsmKey key = wordKey(word);
          ASSERT_EQ(dsmKeyCreate(context_, &key, table_, d.recordId, nullptr), 0);
        }
      records_.push_back(r);
    }
    ASSERT_EQ(dsmTransaction(context_, &level, kTxnCommit, nullptr, nullptr), 0);
  }
  // The query slots go first, since their queries were opened with this context and these rules;
  // only then are the context and the rules released. The context is null when SetUp stopped
  // before creating it.
  void TearDown() override {
    qrFreeSlots();
    qrCacheShutdown();
    if (context_) {
      dsmUserDisconnect(context_, 0);
      dsmContextDelete(context_);
    }
    wbRulesFree(rules_);
    SortFileTest::TearDown();
  }

  // The low and high keys of the entries of one value of index k.
  std::pair<DsmKey, DsmKey> bracket(int k, int32_t value) {
    DsmKeyComponent component{};
    component.type = kRecLong;
    component.value.integer = value;
    DsmKeyComponent* list[] = {&component};
    DsmKey low{}, high{};
    // The builder reads the component through list, and both are locals, so the keys have to be
    // finished within this call. They are returned by value.
    keyBracketBuild(kKeyFormStored, 0, indexes_[k], 1, kFindEqual, list, nullptr, -1, &low, -1, &high);
    return {low, high};
  }
  // The key of one word in the word index, made in two steps: keyInitStructure prepares the key
  // for one component, then keyBuild fills it from the list. The word is copied into a string
  // first because the component takes a pointer to writable bytes.
  DsmKey wordKey(const char* word) {
    std::string text = word;
    DsmKeyComponent component{};
    component.type = kRecCharacter;
    component.value.bytes = RecBytes{reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                                     static_cast<uint32_t>(text.size())};
    DsmKeyComponent* list[] = {&component};
    DsmKey key{};
    keyInitStructure(0, wordIndex_, 1, -1, 0, 0, &key);
    keyBuild(kKeyFormStored, 0, list, -1, &key);
    return key;
  }
  // The key array entries 2c+1 and 2c+2 bracket condition c (index k = value).
  struct Condition {
    int k;
    int32_t value;
  };
  void keysFor(const std::vector<Condition>& conditions) {
    keyStore_.clear();
    // Entry 0 is an empty filler, so that key numbers in the descriptions start at 1. Condition 0
    // takes entries 1 and 2, condition 1 entries 3 and 4.
    keys_.assign(1, QueryKey{});
    keyStore_.reserve(2 * conditions.size());
    for (const Condition& c : conditions) {
      auto [low, high] = bracket(c.k, c.value);
      keyStore_.push_back(low);
      keyStore_.push_back(high);
    }
    // The entries point into keyStore_, so they are made only once it has all its keys; a later
    // push could move them. Both vectors must stay unchanged until the query over them has been
    // freed.
    for (const DsmKey& key : keyStore_) keys_.push_back(QueryKey{kQrKeyIndex, 0, 0, nullptr, &key});
  }
  // Names the two keys of condition c as keysFor laid them out: leaf(1) brackets between entries 3
  // and 4. Passing 0 for the flags takes fge away, and an AND then only tests this side instead of
  // merging it.
  static QueryItem leaf(int c, uint8_t flags = kQdFge) {
    return indexItem(static_cast<uint16_t>(2 * c + 1), static_cast<uint16_t>(2 * c + 2), flags);
  }
  // Opens a query, drains it and frees its slot, returning the RECIDs in the order delivered. The
  // first move uses one mode and the later ones another, so the same loop serves both directions.
  // The checks are EXPECTs because an ASSERT cannot be used in a function that returns a value.
  std::vector<int32_t> run(const QueryItem& description, uint32_t first, uint32_t then) {
    int16_t handle = kQrNoHandle;
    QueryOpenRequest request{&handle, description.data(), keys_.data(), keys_.size(),
                             static_cast<int16_t>(table_), context_, 1, rules_};
    EXPECT_EQ(qrQueryOpen(&request), 0);
    std::vector<int32_t> out;
    QueryMove move{handle, first, 0, 0, 0, 0};
    int status;
    yields_ = 0;
    while ((status = qrQueryPosition(&move)) == 0 || status == kQrYield) {
      // A yielded move is asked again as it was and resumes where it stopped.
      if (status == kQrYield) {
        // The mode is left alone here: if the very first move yields, it must be asked again as
        // `first`, and changes to `then` only after a RECID has been delivered.
        ++yields_;
        continue;
      }
      out.push_back(move.recid);
      move.mode = then;
    }
    // The loop also stops on a failure, so the last status has to be the normal end for the list
    // to count as complete.
    EXPECT_EQ(status, kQrNone);
    qrSlotFree(&handle);
    return out;
  }
  template <typename Keep>
  std::vector<int32_t> model(Keep keep) {
    std::vector<int32_t> out;
    for (const Record& r : records_)
      if (keep(r)) out.push_back(r.recid);
    // Sorted by RECID, the order in which merges deliver; records_ itself is in order of creation.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Takes a copy, so the caller keeps the delivered order for a separate check.
  static std::vector<int32_t> sorted(std::vector<int32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  // Counts the yields of the latest run() only, which sets it back to 0, so it has to be read
  // before the next run.
  int yields_ = 0;
  kv::test::TempDir dbDir_;
  DsmContext* context_ = nullptr;
  int table_ = -1;
  int indexes_[3] = {-1, -1, -1};
  int wordIndex_ = -1;
  WordBreakRules* rules_ = nullptr;
  std::vector<Record> records_;
  std::vector<DsmKey> keyStore_;
  std::vector<QueryKey> keys_;
};

TEST_F(QueryDatabaseTest, SingleBracketInBothDirections) {
  keysFor({{0, 3}});
  const std::vector<int32_t> expected = model([](const Record& r) { return r.values[0] == 3; });
  const std::vector<int32_t> forward = run(leaf(0), kQrFirst, kQrNext);
  EXPECT_EQ(forward, expected);
  // PREV on a fresh query starts from the high end of the bracket, so no LAST is needed. Reversed,
  // the list must equal the forward one.
  std::vector<int32_t> backward = run(leaf(0), kQrPrev, kQrPrev);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, expected);
}

TEST_F(QueryDatabaseTest, AndOfBracketsServesForwardOnly) {
  keysFor({{0, 3}, {1, 2}});
  const QueryItem description = andItem({leaf(0), leaf(1)});
  int16_t handle = kQrNoHandle;
  QueryOpenRequest request{&handle, description.data(), keys_.data(), keys_.size(),
                           static_cast<int16_t>(table_), context_, 1, rules_};
  ASSERT_EQ(qrQueryOpen(&request), 0);
  QueryMove move{handle, kQrLast, 0, 0, 0, 0};
  EXPECT_EQ(qrQueryPosition(&move), kQrModeNotServed);
  // The refused LAST has not used up the fresh tree, so FIRST still works. It delivers the lowest
  // matching RECID, which is the front of the sorted model.
  move.mode = kQrFirst;
  EXPECT_EQ(qrQueryPosition(&move), 0);
  EXPECT_EQ(move.recid, model([](const Record& r) { return r.values[0] == 3 && r.values[1] == 2; }).front());
  move.mode = kQrPrev;
  EXPECT_EQ(qrQueryPosition(&move), kQrModeNotServed);
  EXPECT_EQ(qrQueryKeyPos(handle), nullptr) << "no single cursor to find in";

  const QueryItem single = leaf(0);
  // The request still points at the same handle, now with a slot number in it. The second open
  // keeps that number, which is why `move` can go on using its copy and one qrSlotFree at the end
  // is enough.
  request.description = single.data();
  ASSERT_EQ(qrQueryOpen(&request), 0);
  move.mode = kQrFirst;
  ASSERT_EQ(qrQueryPosition(&move), 0);
  ASSERT_NE(qrQueryKeyPos(handle), nullptr);
  EXPECT_GE(*qrQueryKeyPos(handle), 0);
  qrSlotFree(&handle);
}

// Each case pairs a tree with the same condition written in C++. Record 52 meets all three
// conditions (52 % 7 == 3, 52 % 5 == 2, 52 % 3 == 1), so it lies on both sides of every OR here
// and must still come out once.
TEST_F(QueryDatabaseTest, TreesDeliverTheFilteredRecids) {
  keysFor({{0, 3}, {1, 2}, {2, 1}});
  auto a = [](const Record& r) { return r.values[0] == 3; };
  auto b = [](const Record& r) { return r.values[1] == 2; };
  auto c = [](const Record& r) { return r.values[2] == 1; };
  struct Case {
    const char* name;
    QueryItem description;
    std::vector<int32_t> expected;
    bool inOrder;  // merges deliver in RECID order
  } cases[] = {
      {"merge a & b", andItem({leaf(0), leaf(1)}), model([&](const Record& r) { return a(r) && b(r); }), true},
      {"merge a & b & c", andItem({leaf(0), leaf(1), leaf(2)}),
       model([&](const Record& r) { return a(r) && b(r) && c(r); }), true},
      // Without fge the second bracket is only tested: the access layer's
      // WHERE check narrows what the first delivers.
      {"drive a, test b", andItem({leaf(0), leaf(1, 0)}), model(a), true},
      {"a | b", orItem({leaf(0), leaf(1)}), model([&](const Record& r) { return a(r) || b(r); }), false},
      {"a | b | c", orItem({leaf(0), leaf(1), leaf(2)}),
       model([&](const Record& r) { return a(r) || b(r) || c(r); }), false},
      {"(a & b) | c", orItem({andItem({leaf(0), leaf(1)}), leaf(2)}),
       model([&](const Record& r) { return (a(r) && b(r)) || c(r); }), false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    const std::vector<int32_t> got = run(t.description, kQrFirst, kQrNext);
    EXPECT_EQ(sorted(got), t.expected);
    if (t.inOrder) {
      EXPECT_EQ(got, t.expected);
    }
    EXPECT_EQ(std::set<int32_t>(got.begin(), got.end()).size(), got.size()) << "a RECID delivered twice";
  }
}

TEST_F(QueryDatabaseTest, ContainsDeliversEachMatchOnce) {
  DsmKey index{};
  // Only the index number is set: the words to look up come from the text, and this key just says
  // which index holds them.
  index.index = static_cast<int16_t>(wordIndex_);
  struct Case {
    // The predicate takes the record number, not a Record, because the words of a record depend on
    // n alone. records_ was filled in order of n, so records_[n] is that record. For "a & (b | c)"
    // records 6 and 10 match and 15 does not.
    std::string text;
    bool (*keep)(int n);
  } cases[] = {
      {"a & (b | c)", [](int n) { return n % 2 == 0 && (n % 3 == 0 || n % 5 == 0); }},
      {"b | c", [](int n) { return n % 3 == 0 || n % 5 == 0; }},
      {"a b", [](int n) { return n % 6 == 0; }},
      // Prefix words neither test nor skip ahead: one side is collected into a set.
      {"a* & b*", [](int n) { return n % 6 == 0; }},
      {"a* | c", [](int n) { return n % 2 == 0 || n % 5 == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    keys_.assign(1, QueryKey{});
    keys_.push_back(QueryKey{108, 0, static_cast<uint16_t>(c.text.size()),
                             reinterpret_cast<const uint8_t*>(c.text.data()), &index});
    std::vector<int32_t> expected;
    for (size_t n = 0; n < records_.size(); ++n)
      if (c.keep(static_cast<int>(n))) expected.push_back(records_[n].recid);
    const std::vector<int32_t> got = run(dvztest::containsItem(1, 1), kQrFirst, kQrNext);
    EXPECT_EQ(sorted(got), expected);
    EXPECT_EQ(std::set<int32_t>(got.begin(), got.end()).size(), got.size()) << "a RECID delivered twice";
  }
}

// In a server each call serves a few index operations and yields; the
// resumed calls deliver what one call would have.
TEST_F(QueryDatabaseTest, ServerYieldsAndResumes) {
  keysFor({{0, 3}, {1, 2}});
  // Switches server mode off again when the test ends, by whatever path, so that later tests run
  // without yields.
  struct ServerMode {
    ServerMode() { qrSetServerMode(true); }
    ~ServerMode() { qrSetServerMode(false); }
  } server;
  const std::vector<int32_t> merged =
      model([](const Record& r) { return r.values[0] == 3 && r.values[1] == 2; });
  EXPECT_EQ(run(andItem({leaf(0), leaf(1)}), kQrFirst, kQrNext), merged);
  EXPECT_GT(yields_, 0);
  const std::vector<int32_t> single = run(leaf(0), kQrFirst, kQrNext);
  EXPECT_EQ(single, model([](const Record& r) { return r.values[0] == 3; }));
  EXPECT_EQ(yields_, 0) << "a single bracket never yields";
}

}  // namespace KV_TEST_FILE_ID
