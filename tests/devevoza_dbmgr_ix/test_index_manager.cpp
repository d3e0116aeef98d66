// The index manager over generated databases of 1024- and 8192-byte
// blocks: a model-based random workload of inserts and deletes in unique
// and non-unique indexes checked against a std::set after each batch by a
// tree validator, by the last entry below random keys and by cursor steps
// (first, last, next, previous, inside brackets), ascending inserts
// and the fill they leave, key lengths, duplicates, and the tree shrinking
// back to its root leaf.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "devevoza/dbmgr/format/index_block.h"
#include "devevoza/dbmgr/ix/index_manager.h"
#include "devevoza/support/byte_order.h"
#include "tests/devevoza_dbmgr_rl/rl_fixture.h"

namespace KV_TEST_FILE_ID {

using rltest::Engine;
using Bytes = std::vector<uint8_t>;
using Entry = std::pair<Bytes, uint32_t>;

// Area 8 lies on one variable extent and grows.
constexpr int kArea = 8;

struct Blocks {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  explicit Blocks(int size) { options.blockSize = size; }
};

struct Index {
  Engine& e;
  int32_t root;
  bool unique;
  Index(Engine& engine, bool u) : e(engine), root(cxNewRoot(engine.a, kArea, 2000)), unique(u) {}

  KeyRequest request(int kind, const Bytes& key, uint32_t recordId) const {
    KeyRequest r;
    r.flags = kind | kCxListEntry | (unique ? kCxUnique : 0);
    r.key = key;
    r.recordId = recordId;
    r.area = kArea;
    r.root = root;
    return r;
  }
  int insert(const Bytes& key, uint32_t id) {
    KeyRequest r = request(kCxInsert, key, id);
    return cxInsertEntry(e.a, &r, 0);
  }
  int remove(const Bytes& key, uint32_t id) {
    KeyRequest r = request(kCxDelete, key, id);
    return cxDeleteEntry(e.a, &r);
  }
  int find(const Bytes& key, uint32_t id) {
    KeyRequest r = request(0, key, id);
    return cxFindInBlock(e.a, &r);
  }
  Bytes block(int32_t dbkey) {
    BufferControl* b = bmLockBuffer(e.a, kArea, dbkey, kBmShare, 1);
    const size_t size = bkAreaDescriptor(e.a, kArea)->blockSize;
    Bytes out(bmBlockAddress(e.a, b), bmBlockAddress(e.a, b) + size);
    bmReleaseBuffer(e.a, b);
    return out;
  }
};

// What a validation found.
struct Tree {
  std::set<Entry> entries;
  std::vector<Bytes> leaves;  // images, left to right
  int depth = 0;
  int blocks = 0;
};

// Walks the tree from the root: every block an index block of the index,
// well formed, reached once, the root flag only at the root, leaves at one
// depth, keys rising across leaves and each child's keys not below its
// parent entry's key.
void walk(Index& ix, int32_t dbkey, int level, const Bytes& low, std::set<int32_t>& seen, Tree& tree) {
  ASSERT_TRUE(seen.insert(dbkey).second) << "block reached twice: " << dbkey;
  ++tree.blocks;
  const Bytes b = ix.block(dbkey);
  const ConstBlockImage image(b.data(), b.size());
  ASSERT_EQ(bkType(image), kBlockIndex) << dbkey;
  ASSERT_EQ(ixBlockCheck(image), 0) << dbkey;
  EXPECT_EQ(image[kIxRootFlag] != 0, level == 0) << dbkey;
  EXPECT_EQ(ixIndexNumber(image), 2000);
  if (ixIsLeaf(image)) {
    if (tree.depth == 0) tree.depth = level;
    EXPECT_EQ(tree.depth, level) << "leaf depth of " << dbkey;
    tree.leaves.push_back(b);
    ixForEachEntry(image, [&](const IndexEntry& e, std::span<const uint8_t> full) {
      if (full.empty()) {
        EXPECT_EQ(e.is, 0);
        return 0;
      }
      EXPECT_GE(Bytes(full.begin(), full.end()), low) << dbkey;
      EXPECT_GE(full.size(), 4u);
      const Bytes key(full.begin(), full.end() - 3);
      const uint32_t high = (uint32_t{full[full.size() - 3]} << 24) | (uint32_t{full[full.size() - 2]} << 16) |
                            (uint32_t{full[full.size() - 1]} << 8);
      const std::span<const uint8_t> info(e.info, static_cast<size_t>(e.is));
      for (int low8 = cxDbkeyListSearch(info, 0, kListFirst); low8 >= 0;
           low8 = cxDbkeyListSearch(info, low8, kListNext)) {
        EXPECT_TRUE(tree.entries.insert({key, high | static_cast<uint32_t>(low8)}).second);
      }
      return 0;
    });
    return;
  }
  std::vector<std::pair<Bytes, int32_t>> children;
  ixForEachEntry(image, [&](const IndexEntry& e, std::span<const uint8_t> full) {
    children.emplace_back(Bytes(full.begin(), full.end()), getU32BE(e.info));
    return 0;
  });
  ASSERT_FALSE(children.empty()) << dbkey;
  for (size_t i = 0; i < children.size(); ++i) {
    walk(ix, children[i].second, level + 1, i == 0 ? low : children[i].first, seen, tree);
  }
}

Tree validate(Index& ix) {
  Tree tree;
  std::set<int32_t> seen;
  walk(ix, ix.root, 0, {}, seen, tree);
  return tree;
}

Bytes randomKey(std::mt19937& random, int variety) {
  // Keys of every length share prefixes; half the draws go to five hot keys
  // that collect hundreds of record ids.
  const int n = static_cast<int>(random() % 2 == 0 ? random() % 5 : random() % variety);
  const size_t length = 1 + (n * 37) % 200;
  Bytes key(length);
  for (size_t i = 0; i < length; ++i) key[i] = static_cast<uint8_t>((n * 7 + i / 16) % 5 + (i + 1 >= length - 1 ? n >> (8 * (length - 1 - i)) : 0));
  // Stored keys begin with their length: none is a proper prefix of another.
  key[0] = static_cast<uint8_t>(length);
  return key;
}

// The model's entries whose key begins with `bracket`, in index order.
std::vector<Entry> inBracket(const std::set<Entry>& model, const Bytes& bracket) {
  std::vector<Entry> out;
  for (auto it = model.lower_bound({bracket, 0}); it != model.end(); ++it) {
    if (it->first.size() < bracket.size() || !std::equal(bracket.begin(), bracket.end(), it->first.begin())) break;
    out.push_back(*it);
  }
  return out;
}

// Cursor steps against the model: inside random brackets (a key's first
// bytes, possibly matching nothing) and over the whole index, first and
// last, then a whole walk forward from first and backward from last across
// the leaves; and single
// next and previous steps from random entries of the whole index.
void checkSteps(Index& ix, const std::set<Entry>& model, std::mt19937& random) {
  auto step = [&](int kind, const Bytes& bracket, const Entry& from, Entry* to) {
    KeyRequest r = ix.request(kind, from.first, from.second);
    if (!bracket.empty()) {
      r.flags |= kCxBracket;
      r.bracket = bracket;
    }
    const int status = cxFindKey(ix.e.a, &r);
    *to = {r.key, r.recordId};
    return status;
  };
  for (int probe = 0; probe < 12; ++probe) {
    // The first probe walks the whole index, without a bracket.
    Bytes bracket = randomKey(random, 3000);
    bracket.resize(probe == 0 ? 0 : 1 + random() % bracket.size());
    if (probe % 4 == 1) bracket.back() ^= 0x40;
    SCOPED_TRACE(testing::Message() << "bracket of " << bracket.size() << " bytes, probe " << probe);
    const std::vector<Entry> expected = inBracket(model, bracket);
    for (const bool forward : {true, false}) {
      std::vector<Entry> walked;
      Entry at;
      int status = step(forward ? kCxFirst : kCxLast, bracket, {}, &at);
      while (status == 0 && walked.size() <= expected.size()) {
        walked.push_back(at);
        status = step(forward ? kCxNext : kCxPrevious, bracket, at, &at);
      }
      ASSERT_EQ(status, kCxErrEnd);
      if (!forward) std::reverse(walked.begin(), walked.end());
      ASSERT_EQ(walked, expected) << (forward ? "forward" : "backward");
    }
  }
  struct Case {
    int kind;
    bool forward;
  };
  for (const Case c : {Case{kCxFirst, true}, Case{kCxLast, false}}) {
    Entry at;
    const int status = step(c.kind, {}, {}, &at);
    ASSERT_EQ(status, model.empty() ? kCxErrEnd : 0);
    if (status == 0) {
      EXPECT_EQ(at, c.forward ? *model.begin() : *model.rbegin());
    }
  }
  for (const auto& entry : model) {
    if (random() % 16 != 0) continue;
    const auto it = model.find(entry);
    for (const Case c : {Case{kCxNext, true}, Case{kCxPrevious, false}}) {
      Entry at;
      const bool edge = c.forward ? std::next(it) == model.end() : it == model.begin();
      ASSERT_EQ(step(c.kind, {}, entry, &at), edge ? kCxErrEnd : 0);
      if (!edge) {
        EXPECT_EQ(at, c.forward ? *std::next(it) : *std::prev(it));
      }
    }
  }
}

void randomWorkload(int blockSize, bool unique) {
  Blocks options(blockSize);
  Engine e(&options.options);
  Index ix(e, unique);
  std::mt19937 random(blockSize + unique);
  std::set<Entry> model;
  int deepest = 0;
  for (int batch = 0; batch < 12; ++batch) {
    const bool deleting = batch % 3 == 2;
    for (int step = 0; step < 1500; ++step) {
      const Bytes key = randomKey(random, 3000);
      // Up to 300 record ids per key value: lists become maps and back.
      const uint32_t id = 0x100 + random() % 300;
      if (deleting || random() % 4 == 0) {
        auto it = model.lower_bound({key, 0});
        const bool present = it != model.end() && it->first == key;
        const uint32_t victim = present ? it->second : id;
        ASSERT_EQ(ix.remove(key, victim), present ? 0 : kCxErrNotFound);
        if (present) model.erase(it);
        continue;
      }
      bool duplicate = model.count({key, id}) != 0;
      if (unique) {
        auto it = model.lower_bound({key, 0});
        duplicate = it != model.end() && it->first == key;
      }
      ASSERT_EQ(ix.insert(key, id), duplicate ? 1 : 0) << batch << "/" << step;
      if (!duplicate) model.insert({key, id});
    }
    const Tree tree = validate(ix);
    ASSERT_EQ(tree.entries, model) << "batch " << batch;
    deepest = std::max(deepest, tree.depth);
    for (const auto& [key, id] : model) {
      if (random() % 8 == 0) {
        EXPECT_EQ(ix.find(key, id), 0);
      }
    }
    EXPECT_EQ(ix.find({1, 2, 3}, 77), 1);
    // The last entry below a key: the model's entry before the key's first.
    for (int probe = 0; probe < 60; ++probe) {
      const Bytes bound = randomKey(random, 3000);
      const auto it = model.lower_bound({bound, 0});
      KeyRequest r = ix.request(0, bound, 0);
      const int found = cxFindLastBelow(e.a, &r);
      ASSERT_EQ(found, it == model.begin() ? 1 : 0);
      if (found == 0) {
        EXPECT_EQ(r.recordId, std::prev(it)->second);
      }
    }
    // Every step searches from the root, so the whole-index walks are
    // costly: they run after every fourth batch (after an insert, a mixed
    // and a deleting batch).
    if (batch % 4 == 3) checkSteps(ix, model, random);
  }
  EXPECT_GE(deepest, blockSize == 1024 ? 2 : 1) << "the workload grows a tree of several levels";
  // Deleting every key leaves the root as the only leaf.
  for (const auto& [key, id] : model) ASSERT_EQ(ix.remove(key, id), 0);
  const Tree tree = validate(ix);
  EXPECT_TRUE(tree.entries.empty());
  EXPECT_EQ(tree.blocks, 1);
  EXPECT_EQ(tree.depth, 0);
}

TEST(IndexManager, RandomInsertsAndDeletesMatchTheModel) {
  for (const int size : {1024, 8192}) {
    for (const bool unique : {false, true}) {
      SCOPED_TRACE(testing::Message() << size << (unique ? " unique" : " non-unique"));
      randomWorkload(size, unique);
    }
  }
}

Bytes numberKey(uint32_t n) {
  Bytes key(8, 0);
  putU32BE(key.data() + 4, n);
  return key;
}

TEST(IndexManager, AscendingInsertsFillTheLeaves) {
  Blocks options(1024);
  Engine e(&options.options);
  Index ix(e, true);
  constexpr uint32_t kKeys = 20000;
  for (uint32_t n = 0; n < kKeys; ++n) ASSERT_EQ(ix.insert(numberKey(n), n + 1), 0) << n;
  const Tree tree = validate(ix);
  ASSERT_EQ(tree.entries.size(), kKeys);
  ASSERT_GT(tree.depth, 1);
  for (size_t i = 0; i + 1 < tree.leaves.size(); ++i) {
    const ConstBlockImage leaf(tree.leaves[i].data(), tree.leaves[i].size());
    EXPECT_GE(ixUsed(leaf) * 10, (1024 - kIxEntries) * 9) << "leaf " << i;
  }
}

TEST(IndexManager, KeyLengthsAndDuplicates) {
  Blocks options(1024);
  Engine e(&options.options);
  Index plain(e, false);
  Index unique(e, true);
  EXPECT_EQ(plain.insert(Bytes(200, 'k'), 5), 0);
  EXPECT_EQ(plain.insert(Bytes(200, 'k'), 5), 1);
  EXPECT_EQ(plain.insert(Bytes(200, 'k'), 6), 0);
  EXPECT_EQ(unique.insert({2, 2}, 5), 0);
  EXPECT_EQ(unique.insert({2, 2}, 9), 1);
  EXPECT_EQ(unique.insert({2, 3}, 9), 0);
  EXPECT_EQ(e.fatalMessage(e.a, [&] { plain.insert(Bytes(201, 'k'), 7); }), kMsgCxKeyLength);
  EXPECT_EQ(e.fatalMessage(e.a, [&] { plain.insert({}, 7); }), kMsgCxKeyLength);
  EXPECT_EQ(plain.remove(Bytes(200, 'k'), 7), kCxErrNotFound);
  EXPECT_EQ(plain.remove(Bytes(200, 'k'), 5), 0);
  EXPECT_EQ(plain.find(Bytes(200, 'k'), 5), 1);
  EXPECT_EQ(plain.find(Bytes(200, 'k'), 6), 0);
}

}  // namespace

namespace KV_TEST_FILE_ID {

// A damaged block met by a descent is the damaged-block message and the
// fatal exit: each case spoils one field of the root or of its first leaf.
TEST(IndexManager, DamagedBlocksEndTheCall) {
  struct Case {
    const char* what;
    bool inRoot;
    int offset;
    Bytes bytes;
  };
  const Case cases[] = {
      {"not an index block", false, kBhType, {kBlockRm}},
      {"another index", false, kIxNumber, {0xD1}},
      {"used count past the block", false, kIxUsed, {0xFF, 0xFF}},
      {"prefix longer than the previous key", false, kIxEntries + 3, {200}},
      {"entry past the used area", false, kIxEntries + 4, {250}},
      {"entry count", false, kIxCount, {0x77}},
      {"child outside the area", true, kIxEntries + 3, {0x7F, 0xFF, 0xFF, 0x00}},
      {"child that is the root itself (empty bytes: the root's dbkey)", true, kIxEntries + 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Blocks options(1024);
    Engine e(&options.options);
    Index ix(e, false);
    for (uint32_t n = 0; n < 200; ++n) ASSERT_EQ(ix.insert(numberKey(n * 2), n + 1), 0);
    const Bytes root = ix.block(ix.root);
    ASSERT_FALSE(ixIsLeaf(ConstBlockImage(root.data(), root.size())));
    const int32_t leaf = getU32BE(root.data() + kIxEntries + 3);
    Bytes bytes = c.bytes;
    if (bytes.empty()) {
      bytes.resize(4);
      putU32BE(bytes.data(), static_cast<uint32_t>(ix.root));
    }
    BufferControl* b = bmLockBuffer(e.a, kArea, c.inRoot ? ix.root : leaf, kBmExclusive, 1);
    std::copy(bytes.begin(), bytes.end(), bmBlockAddress(e.a, b) + c.offset);
    // A changed block is marked modified, as every writer of the pool does
    // (a block read from disk is checked anew in any case).
    bmMarkModified(e.a, b, 0);
    bmReleaseBuffer(e.a, b);
    EXPECT_EQ(e.fatalMessage(e.a, [&] { ix.insert(numberKey(1), 900); }), kMsgDamagedBlock);
  }
}

}  // namespace
