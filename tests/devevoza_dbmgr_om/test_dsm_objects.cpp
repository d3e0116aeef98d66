// Storage objects through the exported calls: tables and indexes created
// with their `_StorageObject` records (read back after a reopen), the
// refusals of a bad area, type or number, the deletes, and the lock types
// and modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "devevoza/dbmgr/dsm/dsm_objects.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/format/index_block.h"
#include "devevoza/dbmgr/format/key_format.h"
#include "devevoza/dbmgr/ix/index_drop.h"
#include "devevoza/dbmgr/ix/index_notes.h"
#include "devevoza/dbmgr/rl/txe_lock.h"
#include "devevoza/dbmgr/rl/crash_test.h"
#include "tests/devevoza_dbmgr_om/dsm_fixture.h"
#include "tests/devevoza_dbmgr_om/dsm_model_rows.h"

namespace {

using dsmtest::kArea;

struct Info {
  int32_t area = -1, flags = -1, value16 = -1, value32 = -1, block = -1, root = -1;
  int status = 0;
};
Info info(DsmContext* context, int number, int type) {
  Info i;
  i.status = dsmObjectInfo(context, number, type, &i.area, &i.flags, &i.value16, &i.value32, &i.block, &i.root);
  return i;
}

TEST(DsmObjects, TablesAndIndexesAreCreatedWithTheirRecordsAndReadBackAfterAReopen) {
  dsmtest::Connected db;
  ASSERT_EQ(db.begin(), 0);
  int table = -1;
  int64_t block = 0;
  int64_t root = 0;
  ASSERT_EQ(dsmObjectCreate(db.context, kArea, &table, kOmTable, 0, 7, 3, &block, &root), 0);
  EXPECT_GT(table, 0);
  int index = -1;
  ASSERT_EQ(dsmObjectCreate(db.context, kArea, &index, kOmIndex, 1, 0, static_cast<int16_t>(table), &block, &root), 0);
  EXPECT_GT(index, 0);
  EXPECT_GT(root, 0);
  // The new index takes entries and finds them.
  DsmKey key = dsmtest::integerKey(index, {5});
  ASSERT_EQ(dsmKeyCreate(db.context, &key, table, 500, nullptr), 0);
  EXPECT_EQ(key.unique, 1);
  ASSERT_EQ(db.commit(), 0);

  db.disconnect();
  db.connect();
  const Info t = info(db.context, table, kOmTable);
  ASSERT_EQ(t.status, 0);
  EXPECT_EQ(t.area, kArea);
  EXPECT_EQ(t.value32, 7);
  EXPECT_EQ(t.value16, 3);
  const Info i = info(db.context, index, kOmIndex);
  ASSERT_EQ(i.status, 0);
  EXPECT_EQ(i.root, root);
  EXPECT_EQ(i.flags, 1);
  const int cursor = db.cursor(table, index);
  int64_t id = 0;
  ASSERT_EQ(dsmCursorFind(db.context, cursor, nullptr, nullptr, 1, kCxModeFirst, 0, nullptr, &id, nullptr), 0);
  EXPECT_EQ(id, 500);
  // A virtual table is described without a record.
  const Info v = info(db.context, -16400, kOmTable);
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.area, 0);
  EXPECT_EQ(v.value32, 2);

  // A table and an index are deleted with their records.
  ASSERT_EQ(db.begin(), 0);
  EXPECT_EQ(dsmObjectDelete(db.context, index, kOmIndex, 0, nullptr), 0);
  EXPECT_EQ(info(db.context, index, kOmIndex).status, kOmErrNotFound);
  EXPECT_EQ(dsmObjectDelete(db.context, table, kOmTable, 0, nullptr), 0);
  EXPECT_EQ(info(db.context, table, kOmTable).status, kOmErrNotFound);
  EXPECT_EQ(dsmObjectDelete(db.context, 5, 9, 0, nullptr), kDsmObjectDeleteFailed);
  EXPECT_EQ(db.commit(), 0);
}

TEST(DsmObjects, BadAreasTypesAndNumbersAreRefused) {
  dsmtest::Connected db;
  ASSERT_EQ(db.begin(), 0);
  int number = -1;
  db.log.messages.clear();
  EXPECT_EQ(dsmObjectCreate(db.context, kAreaBeforeImage, &number, kOmTable, 0, 0, 0, nullptr, nullptr), kDsmBadArea);
  EXPECT_NE(db.log.findFormat("Invalid Area #%i for object creation."), nullptr);
  EXPECT_EQ(dsmObjectCreate(db.context, 5000, &number, kOmTable, 0, 0, 0, nullptr, nullptr), kDsmAreaOutsideTable);
  EXPECT_EQ(dsmObjectCreate(db.context, kArea, nullptr, kOmTable, 0, 0, 0, nullptr, nullptr), kDsmBadObjectCreate);
  EXPECT_EQ(dsmObjectCreate(db.context, kArea, &number, 9, 0, 0, 0, nullptr, nullptr), kDsmBadObjectCreate);
  number = 12;
  EXPECT_EQ(dsmObjectCreate(db.context, kArea, &number, kOmTypeOther, 0, 0, 0, nullptr, nullptr), kDsmBadObjectCreate);
  db.context->user->noUpdate = 1;
  EXPECT_EQ(dsmObjectCreate(db.context, kArea, &number, kOmTable, 0, 0, 0, nullptr, nullptr), kDsmNoUpdate);
  EXPECT_EQ(dsmObjectDelete(db.context, 12, kOmTable, 0, nullptr), kDsmNoUpdate);
  db.context->user->noUpdate = 0;
  EXPECT_EQ(db.commit(), 0);
}

TEST(DsmObjects, LockTypesAndModes) {
  dsmtest::Connected db;
  struct Case {
    const char* what;
    bool lock;
    int type, mode;
    bool noUpdate;
    int status;
  };
  const Case cases[] = {
      {"table lock", true, 1, 16, false, 0},
      {"database lock in share mode", true, 7, 4, false, 0},
      {"database lock in mode 8", true, 7, 8, false, kDsmBadLock},
      {"unknown lock type", true, 9, 4, false, kDsmBadLock},
      {"table lock without updates: no lock", true, 1, 16, true, 0},
      {"table unlock", false, 1, 16, false, 0},
      {"database unlock in mode 8", false, 7, 8, false, kDsmBadLock},
      {"unknown unlock type", false, 9, 4, false, kDsmBadUnlockType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db.context->user->noUpdate = c.noUpdate ? 1 : 0;
    const int status = c.lock ? dsmObjectLock(db.context, 20, c.type, 5, c.mode, 1, nullptr)
                              : dsmObjectUnlock(db.context, 20, c.type, 5, c.mode, nullptr);
    EXPECT_EQ(status, c.status);
  }
  db.context->user->noUpdate = 0;
}

}  // namespace

namespace {

// An index of three levels, over records of its table (or over record ids of
// no record).
struct DroppedIndex {
  dsmtest::Connected db{false, true};
  int table = -1;
  int index = -1;
  int64_t root = 0;
  std::vector<int64_t> ids;

  // Keys come in groups of four sharing a long text after the group's
  // number; entered in descending order, full leaves split in the middle,
  // mostly inside a group, so their parents receive long separators and a
  // few thousand entries make three levels.
  DsmKey keyOf(int i) const {
    DsmKeyComponent group{};
    group.type = kRecLong;
    group.value.integer = i / 4;
    std::string text(150, 'a');
    for (size_t n = 0; n < text.size(); ++n) text[n] = static_cast<char>('a' + (i / 4 * 7 + n * n + n) % 26);
    DsmKeyComponent padding{};
    padding.type = kRecCharacter;
    padding.value.bytes = RecBytes{reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()),
                                   static_cast<uint32_t>(text.size())};
    DsmKeyComponent number{};
    number.type = kRecLong;
    number.value.integer = i;
    DsmKeyComponent* list[] = {&group, &padding, &number};
    DsmKey built{};
    keyInitStructure(0, index, 3, -1, 0, 0, &built);
    EXPECT_EQ(keyBuild(kKeyFormStored, 0, list, -1, &built), kKeyOk);
    DsmKey key{};
    key.index = static_cast<int16_t>(index);
    key.length = built.length;
    std::copy(built.key, built.key + built.length + 3, key.key);
    key.key[0] = key.key[1] = static_cast<uint8_t>(key.length);
    return key;
  }

  DroppedIndex(int entries, bool records) {
    EXPECT_EQ(db.begin(), 0);
    int64_t block = 0;
    EXPECT_EQ(dsmObjectCreate(db.context, dsmtest::kArea, &table, kOmTable, 0, 0, 0, &block, &root), 0);
    EXPECT_EQ(dsmObjectCreate(db.context, dsmtest::kArea, &index, kOmIndex, 1, 0, static_cast<int16_t>(table), &block,
                              &root),
              0);
    ids.assign(entries, 0);
    for (int k = 0; k < entries; ++k) {
      const int i = entries - 1 - k;
      int64_t id = 1000 + i;
      if (records) {
        std::vector<uint8_t> r = dsmtest::modelImage({table, i, i, i});
        DsmRecordDesc d{0, table, r.data(), static_cast<uint32_t>(r.size()), 0};
        EXPECT_EQ(dsmRecordCreate(db.context, &d, 0), 0);
        id = d.recordId;
      }
      ids[i] = id;
      if (k % 2000 == 1999) {
        EXPECT_EQ(db.commit(), 0);
        EXPECT_EQ(db.begin(), 0);
      }
      DsmKey key = keyOf(i);
      if (dsmKeyCreate(db.context, &key, table, id, nullptr) != 0) {
        ADD_FAILURE() << "key " << i;
        break;
      }
    }
    EXPECT_EQ(db.commit(), 0);
  }

  // The blocks of the tree from its root, and its depth.
  std::pair<int, int> tree() {
    int blocks = 0;
    int depth = 0;
    EXPECT_EQ(dsmOperation(db.context, "tree", [&] {
                std::vector<int32_t> level = {static_cast<int32_t>(root)};
                while (!level.empty()) {
                  ++depth;
                  std::vector<int32_t> next;
                  for (const int32_t dbkey : level) {
                    ++blocks;
                    BufferControl* b = bmLockBuffer(db.context, dsmtest::kArea, dbkey, kBmShare, 1);
                    const ConstBlockImage image(bmBlockAddress(db.context, b), 4096);
                    if (!ixIsLeaf(image)) {
                      for (int n = 0; uint32_t child = cxNthChild(image, n); ++n) next.push_back(static_cast<int32_t>(child));
                    }
                    bmReleaseBuffer(db.context, b);
                  }
                  level = std::move(next);
                }
                return 0;
              }),
              0);
    return {blocks, depth};
  }
  int freeBlocks() { return static_cast<int>(bkAreaDescriptor(db.context, dsmtest::kArea)->chainCounts[0]); }
  // The record ids the index lists, in key order.
  std::vector<int64_t> listed() {
    std::vector<int64_t> out;
    const int cursor = db.cursor(table, index);
    int64_t id = 0;
    for (int mode = kCxModeFirst;; mode = kCxModeNext) {
      if (dsmCursorFind(db.context, cursor, nullptr, nullptr, 1, mode, 0, nullptr, &id, nullptr) != 0) break;
      out.push_back(id);
    }
    dsmCursorDelete(db.context, cursor, 0);
    return out;
  }
  bool recordThere(int64_t id) {
    std::vector<uint8_t> out(200);
    DsmRecordDesc d{id, table, out.data(), 0, static_cast<uint32_t>(out.size())};
    return dsmRecordGet(db.context, &d, 0) == 0;
  }
};

// Enough entries for a tree of three levels; KV_INDEX_DROP_ENTRIES asks for
// more on demand (100,000 take minutes under the sanitizers).
int dropEntries() {
  const char* text = std::getenv("KV_INDEX_DROP_ENTRIES");
  return text ? std::max(std::atoi(text), 3000) : 3000;
}

TEST(IndexDrop, EveryBlockGoesToTheFreeChainAndABackoutRebuildsTheTree) {
  for (const bool records : {false, true}) {
    SCOPED_TRACE(records ? "with its records" : "index only");
    DroppedIndex x(dropEntries(), records);
    const auto [blocks, depth] = x.tree();
    EXPECT_GE(depth, 3);
    ASSERT_EQ(x.listed(), x.ids);
    if (records) {
      ASSERT_TRUE(x.recordThere(x.ids.front()));
    }
    const int freeBefore = x.freeBlocks();
    // Dropped and committed in one database, backed out in the other.
    ASSERT_EQ(x.db.begin(), 0);
    ASSERT_EQ(dsmObjectDelete(x.db.context, x.index, kOmIndex, records ? x.table : 0, nullptr), 0)
        << x.db.log.messages.back().number << " " << x.db.log.messages.back().format;
    EXPECT_EQ(x.freeBlocks(), freeBefore + blocks);
    if (records) {
      EXPECT_FALSE(x.recordThere(x.ids.front()));
      EXPECT_FALSE(x.recordThere(x.ids.back()));
    }
    ASSERT_EQ(x.db.undo(), 0);
    const Info rebuilt = info(x.db.context, x.index, kOmIndex);
    ASSERT_EQ(rebuilt.status, 0);
    x.root = rebuilt.root;
    EXPECT_EQ(x.tree(), std::make_pair(blocks, depth));
    EXPECT_EQ(x.listed(), x.ids);
    if (records) {
      for (const int64_t id : x.ids) ASSERT_TRUE(x.recordThere(id)) << id;
    }
    // The drop committed this time.
    ASSERT_EQ(x.db.begin(), 0);
    const int freeAgain = x.freeBlocks();
    ASSERT_EQ(dsmObjectDelete(x.db.context, x.index, kOmIndex, 0, nullptr), 0);
    ASSERT_EQ(x.db.commit(), 0);
    EXPECT_EQ(x.freeBlocks(), freeAgain + blocks);
    EXPECT_EQ(info(x.db.context, x.index, kOmIndex).status, kOmErrNotFound);
    x.db.disconnect();
    EXPECT_EQ(kvdbCheck(x.db.options.db).problems, std::vector<std::string>{});
  }
}

// The blocks of the tree from `dbkey` in the order a drop frees them:
// children first, in entry order, the root last.
void freeOrder(DroppedIndex& x, int32_t dbkey, std::vector<int32_t>& order) {
  BufferControl* b = bmLockBuffer(x.db.context, dsmtest::kArea, dbkey, kBmShare, 1);
  const ConstBlockImage image(bmBlockAddress(x.db.context, b), 4096);
  std::vector<int32_t> children;
  if (!ixIsLeaf(image)) {
    for (int n = 0; uint32_t child = cxNthChild(image, n); ++n) children.push_back(static_cast<int32_t>(child));
  }
  bmReleaseBuffer(x.db.context, b);
  for (const int32_t child : children) freeOrder(x, child, order);
  order.push_back(dbkey);
}

// A drop that went down before it logged its end leaves the first blocks
// of the free order freed, each with its note, and the rest standing; the
// backout rebuilds the freed ones under the standing branches, beginning
// with the newest block freed.
TEST(IndexDrop, ABackoutOfADropCutShortRebuildsTheFreedBlocksUnderTheStandingTree) {
  DroppedIndex x(dropEntries(), false);
  const auto [blocks, depth] = x.tree();
  ASSERT_GE(depth, 3);
  std::vector<int32_t> order;
  ASSERT_EQ(dsmOperation(x.db.context, "order", [&] {
              freeOrder(x, static_cast<int32_t>(x.root), order);
              return 0;
            }),
            0);
  ASSERT_EQ(order.size(), static_cast<size_t>(blocks));
  const struct {
    const char* what;
    size_t freed;
  } kCuts[] = {
      {"the first leaf", 1},
      {"a few leaves", 3},
      {"half the tree", order.size() / 2},
      {"all but the root", order.size() - 1},
      {"the root too", order.size()},
  };
  for (const auto& cut : kCuts) {
    SCOPED_TRACE(cut.what);
    const int root = static_cast<int>(x.root);
    const int freeBefore = x.freeBlocks();
    ASSERT_EQ(x.db.begin(), 0);
    ASSERT_EQ(dsmOperation(x.db.context, "cut", [&] {
                rlTXElock(x.db.context, kTxeUpdate, kTxeMisc);
                for (size_t n = 0; n < cut.freed; ++n) {
                  BufferControl* b = bmLockBuffer(x.db.context, dsmtest::kArea, order[n], kBmExclusive, 1);
                  cxDeleteBlockNote(x.db.context, b, kNoteTransaction | kNoteRedo, root);
                  bmReleaseBuffer(x.db.context, b);
                }
                rlTXEunlock(x.db.context);
                return 0;
              }),
              0);
    EXPECT_EQ(x.freeBlocks(), freeBefore + static_cast<int>(cut.freed));
    ASSERT_EQ(x.db.undo(), 0) << x.db.log.messages.back().number << " " << x.db.log.messages.back().format;
    const Info rebuilt = info(x.db.context, x.index, kOmIndex);
    ASSERT_EQ(rebuilt.status, 0);
    // A root left standing stays the index's root.
    if (cut.freed < order.size()) {
      EXPECT_EQ(rebuilt.root, root);
    }
    x.root = rebuilt.root;
    EXPECT_EQ(x.tree(), std::make_pair(blocks, depth));
    EXPECT_EQ(x.listed(), x.ids);
    EXPECT_EQ(x.freeBlocks(), freeBefore);
    // The next cut frees the blocks of the rebuilt tree.
    order.clear();
    ASSERT_EQ(dsmOperation(x.db.context, "order", [&] {
                freeOrder(x, static_cast<int32_t>(x.root), order);
                return 0;
              }),
              0);
  }
  x.db.disconnect();
  EXPECT_EQ(kvdbCheck(x.db.options.db).problems, std::vector<std::string>{});
}

// Where an armed child went down: during the drop, during the backout's
// rebuild, or not at all.
enum class CrashedIn { Drop, Rebuild, Nowhere, Failed };

// In a child: connects with the crash test armed to go down at block write
// `count`, drops the index with its records and backs the drop out. The
// settings reach the child through a Startup settings file: its copy of
// the environment was taken before the fork.
CrashedIn dropAndBackOutArmed(DroppedIndex& x, const std::filesystem::path& ini, int count) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return CrashedIn::Failed;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    const std::string user = (ini / "crash.ini").string(), machine = (ini / "none.ini").string();
    std::ofstream(user) << "[SOFTWARE\\ZIV\\DEVEVOZA\\9.1D\\Startup]\nBKCRASHNUMBER=" << kCrashTestNumber
                        << "\nBKCRASHCOUNT=" << count << "\n";
    std::ofstream(machine) << "";
    ::setenv("KV_REGISTRY_USER", user.c_str(), 1);
    ::setenv("KV_REGISTRY_MACHINE", machine.c_str(), 1);
    x.db.connect();
    if (!rlCrashTesting()) ::_exit(4);  // the settings did not reach the open
    if (x.db.begin() != 0 || dsmObjectDelete(x.db.context, x.index, kOmIndex, x.table, nullptr) != 0) ::_exit(2);
    const char dropped = 1;
    if (::write(pipeFds[1], &dropped, 1) != 1) ::_exit(2);
    if (x.db.undo() != 0) ::_exit(2);
    ::_exit(3);
  }
  ::close(pipeFds[1]);
  char dropped = 0;
  const bool dropDone = ::read(pipeFds[0], &dropped, 1) == 1;
  ::close(pipeFds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return CrashedIn::Failed;
  if (WEXITSTATUS(status) == 3) return CrashedIn::Nowhere;
  if (WEXITSTATUS(status) != 0) return CrashedIn::Failed;
  return dropDone ? CrashedIn::Rebuild : CrashedIn::Drop;
}

void copyFiles(const std::filesystem::path& from, const std::filesystem::path& to) {
  for (const auto& entry : std::filesystem::directory_iterator(to)) std::filesystem::remove_all(entry.path());
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

// A process going down in the middle of the rebuild: the next open backs
// the drop out again, and the committed index and records are all there.
TEST(IndexDrop, ACrashInTheMiddleOfTheRebuildIsRecoveredByTheNextOpen) {
  DroppedIndex x(dropEntries(), true);
  x.db.disconnect();
  kv::test::TempDir saved, ini;
  copyFiles(x.db.dir.path(), saved.path());
  // The first block write inside the rebuild: past every write of the drop,
  // found by doubling the count, then halving the gap.
  int low = 0, high = 0;
  CrashedIn where = CrashedIn::Nowhere;
  int count = 16;
  for (int tries = 0; tries < 24; ++tries) {
    copyFiles(saved.path(), x.db.dir.path());
    where = dropAndBackOutArmed(x, ini.path(), count);
    ASSERT_NE(where, CrashedIn::Failed) << "count " << count;
    if (where == CrashedIn::Rebuild) break;
    if (where == CrashedIn::Drop) low = count;
    if (where == CrashedIn::Nowhere) high = count;
    count = high == 0 ? count * 2 : (low + high) / 2;
    ASSERT_GT(count, low) << "no block write inside the rebuild";
  }
  ASSERT_EQ(where, CrashedIn::Rebuild);
  x.db.connect();
  const Info recovered = info(x.db.context, x.index, kOmIndex);
  ASSERT_EQ(recovered.status, 0);
  x.root = recovered.root;
  EXPECT_EQ(x.listed(), x.ids);
  for (const int64_t id : x.ids) ASSERT_TRUE(x.recordThere(id)) << id;
  x.db.disconnect();
  EXPECT_EQ(kvdbCheck(x.db.options.db).problems, std::vector<std::string>{});
}

}  // namespace
