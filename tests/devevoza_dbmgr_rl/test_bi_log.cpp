// The before-image log on disk under the engine's single-user open: a
// fresh log of four clusters, the clean close and the reopen that finds
// the log's end, notes read forward and backward across blocks and
// clusters, cluster reuse under a fake clock, the write-ahead order and
// the commit force seen by a recording I/O layer, and damaged log files.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/block/block_messages.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/om/engine_open.h"
#include "devevoza/dbmgr/om/lock_file.h"
#include "devevoza/dbmgr/om/object_manager.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/bi_messages.h"
#include "devevoza/dbmgr/rl/rl_messages.h"
#include "devevoza/dbmgr/rl/transaction_messages.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "devevoza/support/byte_order.h"
#include "tests/devevoza_dbmgr_rl/engine_fixture.h"

namespace {

namespace fs = std::filesystem;
using rltest::environmentFor;

constexpr int kBlock = 4096;

// A database generated in a temporary directory, with clusters of
// `clusterKb` KB.
struct Generated {
  kv::test::TempDir dir;
  KvdbCreateOptions options = blocktest::threeAreas(dir.path());
  std::string error;  // the generator's complaint, empty when it succeeded
  std::string db = options.db;
  explicit Generated(int clusterKb = 1024) {
    options.clusterKb = clusterKb;
    if (kvdbCreate(options, &error) != 0) error = "kvdbCreate: " + error;
  }
};

// After a fatal exit nothing more is written: the log is dropped and the
// extents closed.
void dropAfterFatal(DsmContext* a) {
  rlLogsClose(a);
  bkCloseAllExtents(a);
  bkScratchFree(a);
  omSetObjectReader(nullptr);
  dbLockFileDelete(a, a->environment->path);
}

// One single-user open of the database in a fresh private environment.
struct Open {
  envtest::Context c;
  DsmContext* a = c.context;
  int result = 0;
  bool closed = false;
  explicit Open(const std::string& db, int flags = 0) {
    EXPECT_EQ(environmentFor(c, db), 0);
    c.control()->bufferCount = 20;
    result = dbEngineOpen(a, flags);
    closed = result != 0;
  }
  void close() {
    dbEngineClose(a);
    closed = true;
  }
  ~Open() {
    if (!closed) dropAfterFatal(a);
  }
  // The step's fatal exit and its last numbered message (-1: a format).
  int fatal(const std::function<void()>& step) { return rltest::fatalNumber(c.log, a, step); }
};

uint32_t fileU32(const std::string& path, int64_t at) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(at);
  uint8_t bytes[4] = {};
  in.read(reinterpret_cast<char*>(bytes), 4);
  return loadLE32(bytes);
}

void patch(const std::string& path, int64_t at, const uint8_t* bytes, size_t n) {
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(at);
  out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(n));
}
uint32_t masterU32(const std::string& db, int offset) { return fileU32(db + ".d1", kBlock + offset); }
// Log block n lies after the extent's header block.
int64_t biAt(int32_t block, int offset) { return int64_t{block + 1} * kBlock + offset; }

void patchU32(const std::string& path, int64_t at, uint32_t value) {
  uint8_t bytes[4];
  storeLE32(bytes, value);
  patch(path, at, bytes, 4);
}

// A cleanly closed database's log is not read at the next open (it starts
// afresh): the reading of a log's ring and notes at the open is seen by
// opening the database as a crash left it, without recovery.
struct OpenLeftInUse : Open {
  static const std::string& leftInUse(const std::string& db) {
    patchU32(db + ".d1", kBlock + kMbDbState, kDbStateInUse);
    return db;
  }
  explicit OpenLeftInUse(const std::string& db) : Open(leftInUse(db), kOpenNoCrashRecovery) {}
};

void patchU16BE(const std::string& path, int64_t at, uint16_t value) {
  uint8_t bytes[2];
  putU16BE(bytes, value);
  patch(path, at, bytes, 2);
}

// A transaction note carrying `dataBytes` of data, each byte its seed.
Note dataNote(size_t dataBytes, uint8_t seed) {
  Note note = noteMake(kRlLstMod, kNoteTransaction, kNoteHeaderSize);
  note.data.assign(dataBytes, seed);
  return note;
}

uint64_t put(DsmContext* a, Note note) { return rlputnote(a, note, 0, {}); }

std::vector<std::vector<uint8_t>> readForwardAll(DsmContext* a, int32_t cluster) {
  std::vector<std::vector<uint8_t>> notes;
  BiReadPosition position = rlBiReadStart(a, cluster);
  std::vector<uint8_t> framed;
  while (rlrdnxt(a, &position, &framed)) notes.push_back(framed);
  return notes;
}

std::vector<std::vector<uint8_t>> readBackwardAll(DsmContext* a) {
  std::vector<std::vector<uint8_t>> notes;
  BiAddress position = rlBiControl()->lastNoteEnd;
  std::vector<uint8_t> framed;
  while (rlBiLog()->readPrev(a, &position, &framed)) notes.insert(notes.begin(), framed);
  return notes;
}

TEST(BiLog, FreshLogOpensWithFourClustersAndCloseMarksTheDatabaseClosed) {
  const Generated g;
  ASSERT_EQ(g.error, "");
  const std::string& db = g.db;
  ASSERT_EQ(fileU32(db + ".d1", kBlock + kMbBiState) & 0xFF, uint32_t{kBiStateTruncated});
  std::vector<std::vector<uint8_t>> written;
  {
    Open o(db);
    ASSERT_EQ(o.result, 0) << ::testing::PrintToString(o.c.log.numbers());
    const BiControl& c = *rlBiControl();
    EXPECT_EQ(c.clusterBlocks, 256);
    EXPECT_EQ(c.logBlocks, 4 * 256);
    EXPECT_EQ(c.counter, 1u);
    EXPECT_EQ(c.nextCluster, 256) << "cluster 0 is open, the ring goes on at cluster 1";
    for (int n = 0; n < 6; ++n) {
      const std::vector<uint8_t> framed = rlFrameNote(o.a, dataNote(700 * n, static_cast<uint8_t>(n)));
      written.push_back(framed);
      put(o.a, dataNote(700 * n, static_cast<uint8_t>(n)));
    }
    o.close();
  }
  EXPECT_EQ(masterU32(db, kMbDbState), uint32_t{kDbStateClosed});
  EXPECT_EQ(fileU32(db + ".d1", kBlock + kMbBiState) & 0xFF, uint32_t{kBiStateOpened});
  const std::string bi = db + ".b1";
  const uint32_t stamp = masterU32(db, kMbLastOpen);
  EXPECT_EQ(fileU32(bi, biAt(0, kBiOpenTime)), stamp) << "the log carries the open stamp";
  // The ring 0 -> 1 -> 2 -> 3 -> 0, cluster 0 used once.
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(fileU32(bi, biAt(k * 256, kBiNext)), static_cast<uint32_t>((k + 1) % 4 * 256));
    EXPECT_EQ(fileU32(bi, biAt(k * 256, kBiPrev)), static_cast<uint32_t>((k + 3) % 4 * 256));
    EXPECT_EQ(fileU32(bi, biAt(k * 256, kBiCounter)), k == 0 ? 1u : 0u);
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    OpenLeftInUse o(db);
    ASSERT_EQ(o.result, 0) << ::testing::PrintToString(o.c.log.numbers());
    EXPECT_EQ(o.c.log.find(kMsgBiOtherDatabase), nullptr);
    // The log goes on where it ended: the same cluster, every note there.
    EXPECT_EQ(rlBiControl()->clusterFirst, 0);
    const std::vector<std::vector<uint8_t>> back = readBackwardAll(o.a);
    ASSERT_EQ(back.size(), written.size() + 1 + round);
    for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(back[i + 1], written[i]) << i;
    put(o.a, dataNote(10, 99));
    o.close();
    EXPECT_GT(masterU32(db, kMbLastOpen), stamp) << "each open stamps anew";
    EXPECT_EQ(fileU32(bi, biAt(0, kBiOpenTime)), masterU32(db, kMbLastOpen));
  }
  // Closed cleanly, the database needs nothing of its log: it starts anew.
  Open o(db);
  ASSERT_EQ(o.result, 0) << ::testing::PrintToString(o.c.log.numbers());
  EXPECT_EQ(rlBiControl()->counter, 1u);
  EXPECT_EQ(rlBiControl()->logBlocks, 4 * 256);
  EXPECT_EQ(readBackwardAll(o.a).size(), 1u) << "the new cluster's checkpoint note alone";
  o.close();
  EXPECT_EQ(fileU32(bi, biAt(0, kBiOpenTime)), masterU32(db, kMbLastOpen));
}

// An open that stamped the master block and stopped before the log's
// block 0: the next open finishes the stamp instead of refusing the log.
TEST(BiLog, AnInterruptedOpenStampIsRepairedAtTheNextOpen) {
  const Generated g(16);
  ASSERT_EQ(g.error, "");
  const std::string& db = g.db;
  {
    Open o(db);
    ASSERT_EQ(o.result, 0);
    o.close();
  }
  const uint32_t stamp = masterU32(db, kMbLastOpen);
  ASSERT_EQ(fileU32(db + ".b1", biAt(0, kBiOpenTime)), stamp);
  patchU32(db + ".d1", kBlock + kMbPreviousOpen, stamp);
  patchU32(db + ".d1", kBlock + kMbLastOpen, stamp + 5);
  {
    Open o(db);
    ASSERT_EQ(o.result, 0) << ::testing::PrintToString(o.c.log.numbers());
    EXPECT_EQ(o.c.log.find(kMsgBiOtherDatabase), nullptr);
    o.close();
  }
  EXPECT_GT(masterU32(db, kMbLastOpen), stamp + 5);
  EXPECT_EQ(fileU32(db + ".b1", biAt(0, kBiOpenTime)), masterU32(db, kMbLastOpen));
  EXPECT_EQ(masterU32(db, kMbPreviousOpen), 0u);
  Open again(db);
  EXPECT_EQ(again.result, 0) << "the repaired log belongs to the database";
  again.close();
}

TEST(BiLog, NotesUpToTheFramedLimitAreTakenAndOneByteMoreIsFatal) {
  const Generated g;
  ASSERT_EQ(g.error, "");
  Open o(g.db);
  ASSERT_EQ(o.result, 0);
  const size_t largest = kFramedNoteMax - kNoteHeaderSize - 4;
  EXPECT_EQ(o.fatal([&] { EXPECT_GT(put(o.a, dataNote(largest, 1)), 0u); }), 0);
  std::vector<uint8_t> framed;
  BiAddress end = rlBiControl()->lastNoteEnd;
  ASSERT_TRUE(rlBiLog()->readPrev(o.a, &end, &framed));
  EXPECT_EQ(framed.size(), size_t{kFramedNoteMax});
  EXPECT_EQ(o.fatal([&] { put(o.a, dataNote(largest + 1, 1)); }), kMsgNoteTooLong);
  EXPECT_NE(o.c.control()->abnormalEnd, 0);
}

// Notes of many sizes, several of them spanning blocks, over two clusters:
// forward from the first cluster and backward from the end give the same
// notes, the second cluster's checkpoint note between them.
TEST(BiLog, NotesSpanningBlocksAndClustersReadTheSameBothWays) {
  const Generated g(64);
  ASSERT_EQ(g.error, "");
  Open o(g.db);
  ASSERT_EQ(o.result, 0);
  const size_t sizes[] = {0, 4100, 30000, 7, 9000, 12000, 4050, 30696, 1, 20000, 333};
  std::vector<std::vector<uint8_t>> written;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const auto seed = static_cast<uint8_t>(i + 1);
    written.push_back(rlFrameNote(o.a, dataNote(sizes[i], seed)));
    put(o.a, dataNote(sizes[i], seed));
  }
  EXPECT_EQ(rlBiControl()->counter, 2u) << "the notes fill more than one 64 KB cluster";
  const auto forward = readForwardAll(o.a, 0);
  const auto backward = readBackwardAll(o.a);
  EXPECT_EQ(forward, backward);
  // Beside the notes: a checkpoint note at each cluster's start, and the
  // jump back over it before the next note.
  std::vector<std::vector<uint8_t>> mine;
  int checkpoints = 0;
  for (const auto& framed : forward) {
    if (framed[3] == kRlInmem) ++checkpoints;
    if (framed[3] != kRlInmem && framed[3] != kRlJmp) mine.push_back(framed);
  }
  EXPECT_EQ(checkpoints, 2);
  EXPECT_EQ(mine, written);
  // After the log has been flushed, the same from disk.
  rlBiFlushTo(o.a, UINT64_MAX);
  o.close();
  OpenLeftInUse again(g.db);
  ASSERT_EQ(again.result, 0);
  EXPECT_EQ(readForwardAll(again.a, 0), forward);
}

int64_t fakeNow = 1000000;
int64_t fakeClock() { return fakeNow; }

// The log's clock reads fakeNow, starting at `start`, until the scope ends.
struct FakeClock {
  explicit FakeClock(int64_t start) {
    fakeNow = start;
    rlBiSetClock(fakeClock);
  }
  ~FakeClock() { rlBiSetClock(nullptr); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
};

TEST(BiLog, AClusterYoungerThanItsAgeIsNotReusedAndTheLogGrows) {
  const Generated g(16);  // 4 blocks a cluster
  ASSERT_EQ(g.error, "");
  const FakeClock clock(1000000);
  Open o(g.db);
  ASSERT_EQ(o.result, 0);
  BiControl& c = *rlBiControl();
  const size_t half = 8000;  // two notes a cluster
  auto fillCluster = [&] {
    const uint32_t counter = c.counter;
    while (c.counter == counter) put(o.a, dataNote(half, 7));
  };
  for (int k = 0; k < 3; ++k) fillCluster();
  EXPECT_EQ(c.logBlocks, 16);
  EXPECT_EQ(c.nextCluster, 0) << "every cluster used once";
  fakeNow += 59;
  fillCluster();
  EXPECT_EQ(c.logBlocks, 20) << "cluster 0 is too young: a new cluster";
  EXPECT_EQ(c.reuses, 0);
  EXPECT_EQ(c.clusterFirst, 16);
  EXPECT_EQ(c.nextCluster, 0);
  fakeNow += 61;
  fillCluster();
  EXPECT_EQ(c.logBlocks, 20) << "old enough: reused";
  EXPECT_EQ(c.reuses, 1);
  EXPECT_EQ(c.clusterFirst, 0);
  // Backward reading ends where the ring's oldest cluster begins.
  const auto back = readBackwardAll(o.a);
  EXPECT_EQ(readForwardAll(o.a, c.nextCluster), back);
  EXPECT_FALSE(back.empty());
  o.close();
}

TEST(BiLog, TheClockNeverRunsBackward) {
  const Generated g(16);
  ASSERT_EQ(g.error, "");
  const FakeClock clock(3000000);
  Open o(g.db);
  ASSERT_EQ(o.result, 0);
  fakeNow += 100;
  const uint32_t before = rlBiClockTick(o.a);
  EXPECT_EQ(before, 101u) << "a new log's clock starts at 1";
  fakeNow -= 40;
  EXPECT_EQ(rlBiClockTick(o.a), before + 1);
  EXPECT_NE(o.c.log.find(kMsgBiClockBackward), nullptr);
  fakeNow += 10;
  EXPECT_EQ(rlBiClockTick(o.a), before + 11) << "then it runs on from there";
  o.close();
  // Saved at the close, the clock goes on from its value at the next open
  // that goes on with the log.
  fakeNow += 1000;
  OpenLeftInUse again(g.db);
  ASSERT_EQ(again.result, 0);
  EXPECT_EQ(rlBiClockTick(again.a), before + 11);
  again.close();
}

// Every database file's bytes (the lock file and the message log aside).
std::map<std::string, std::string> databaseFiles(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".lk" || entry.path().extension() == ".lg") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[entry.path().filename().string()] = bytes.str();
  }
  return files;
}

// The names of the files whose bytes differ, or that came or went.
std::vector<std::string> changedFiles(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : before) {
    const auto found = after.find(name);
    if (found == after.end() || found->second != bytes) names.push_back(name);
  }
  for (const auto& [name, bytes] : after) {
    if (before.count(name) == 0) names.push_back(name);
  }
  return names;
}

// The Startup settings of this process's release come from `text` until
// the scope ends.
struct StartupSettings {
  std::string user, machine;
  StartupSettings(const fs::path& dir, const std::string& text)
      : user((dir / "user.ini").string()), machine((dir / "machine.ini").string()) {
    std::ofstream(user) << "[SOFTWARE\\ZIV\\DEVEVOZA\\9.1D\\Startup]\n" << text;
    std::ofstream(machine) << "";
    ::setenv("KV_REGISTRY_USER", user.c_str(), 1);
    ::setenv("KV_REGISTRY_MACHINE", machine.c_str(), 1);
  }
  ~StartupSettings() {
    ::unsetenv("KV_REGISTRY_USER");
    ::unsetenv("KV_REGISTRY_MACHINE");
  }
  StartupSettings(const StartupSettings&) = delete;
  StartupSettings& operator=(const StartupSettings&) = delete;
};

// UTTIMEADJUST (here from the Startup settings) moves the clock, except at
// every third checkpoint: a negative one that comes back after such a
// checkpoint would run the clock backward, so 8896 gives the difference
// and the clock goes on by a second, then runs on from there.
TEST(BiLog, TheTimeAdjustmentMovesTheClockButNeverBackward) {
  const Generated g(16);
  ASSERT_EQ(g.error, "");
  const StartupSettings startup(g.dir.path(), "UTTIMEADJUST=-500\n");
  const FakeClock clock(3000000);
  Open o(g.db);
  ASSERT_EQ(o.result, 0);
  BiControl& c = *rlBiControl();
  struct Tick {
    int64_t advance;   // seconds the system clock moves first
    int checkpoints;   // the log's checkpoint count at the tick
    uint32_t clock;
    int64_t backward;  // 8896's difference, 0: no message
  };
  const Tick ticks[] = {
      {1000, 1, 501, 0},   // 1001 seconds since the log began, less 500
      {0, 3, 1001, 0},     // a multiple of three: not adjusted
      {0, 4, 1002, 500},   // adjusted again: 500 seconds back
      {10, 4, 1012, 0},    // and on from there
  };
  for (const Tick& t : ticks) {
    SCOPED_TRACE(::testing::Message() << "checkpoints " << t.checkpoints << ", clock " << t.clock);
    o.c.log.messages.clear();
    fakeNow += t.advance;
    c.checkpoints = t.checkpoints;
    EXPECT_EQ(rlBiClockTick(o.a), t.clock);
    const envtest::Message* backward = o.c.log.find(kMsgBiClockBackward);
    if (t.backward == 0) {
      EXPECT_EQ(backward, nullptr);
    } else {
      ASSERT_NE(backward, nullptr);
      EXPECT_EQ(backward->numbers, std::vector<int64_t>{t.backward});
    }
  }
  o.close();
}

// BKBIVERSIONNUMBER names the log's format version (one digit: a longer
// value counts as none, which is 0). A log in use of another version
// refuses the open before anything is written; a truncated log is not
// checked.
TEST(BiLog, TheLogsFormatVersionIsTheOneTheSettingNames) {
  struct Case {
    const char* setting;  // null: none
    bool logInUse;
    bool refused;
  } cases[] = {
      {nullptr, true, false}, {"0", true, false}, {"3", true, true}, {"12", true, false}, {"3", false, false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(::testing::Message() << (t.setting ? t.setting : "none") << (t.logInUse ? ", log in use" : ""));
    const Generated g(16);
    ASSERT_EQ(g.error, "");
    if (t.logInUse) {
      Open once(g.db);
      ASSERT_EQ(once.result, 0);
      once.close();
    }
    std::optional<StartupSettings> startup;
    if (t.setting) startup.emplace(g.dir.path(), std::string("BKBIVERSIONNUMBER=") + t.setting + "\n");
    const std::map<std::string, std::string> before = databaseFiles(g.dir.path());
    Open o(g.db);
    if (!t.refused) {
      EXPECT_EQ(o.result, 0) << ::testing::PrintToString(o.c.log.numbers());
      if (o.result == 0) o.close();
      continue;
    }
    EXPECT_NE(o.result, 0);
    const envtest::Message* expected = o.c.log.find(kMsgBiVersionExpected);
    const envtest::Message* found = o.c.log.find(kMsgBiVersionFound);
    ASSERT_NE(expected, nullptr) << ::testing::PrintToString(o.c.log.numbers());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(expected->numbers, std::vector<int64_t>{3});
    EXPECT_EQ(found->numbers, std::vector<int64_t>{0});
    EXPECT_EQ(changedFiles(before, databaseFiles(g.dir.path())), std::vector<std::string>{});
  }
}

// Every write of an extent, and what the log held on disk at the time.
struct Recorder {
  struct Write {
    std::string path;
    bool dsync;
    int64_t offset;  // in blocks
    int count;       // blocks
  };
  inline static std::vector<Write> writes;
  inline static std::map<ExtentFile*, std::pair<BkioTransfer, BkioTransfer>> saved;
  inline static DsmContext* context = nullptr;
  inline static std::map<ExtentFile*, int> areaOf;
  inline static std::function<void(ExtentFile*, void*)> onDataWrite;

  static int record(ExtentFile* file, int fd, int64_t offset, void* image, int count) {
    writes.push_back({file->path, (::fcntl(fd, F_GETFL) & O_DSYNC) != 0, offset, count});
    if (onDataWrite && std::string(file->path).find(".b1") == std::string::npos) onDataWrite(file, image);
    return 0;
  }
  static int direct(DsmContext* c, ExtentFile* f, uint32_t* counters, int64_t offset, void* image, int count,
                    int shift) {
    record(f, f->directFd, offset, image, count);
    return saved[f].first(c, f, counters, offset, image, count, shift);
  }
  static int buffered(DsmContext* c, ExtentFile* f, uint32_t* counters, int64_t offset, void* image, int count,
                      int shift) {
    record(f, f->bufferedFd, offset, image, count);
    return saved[f].second(c, f, counters, offset, image, count, shift);
  }
  explicit Recorder(DsmContext* a) {
    context = a;
    writes.clear();
    saved.clear();
    const uint32_t* table = a->environment->areaTable;
    for (uint32_t area = 0; area < table[0]; ++area) {
      AreaDescriptor* descriptor = bkAreaDescriptor(a, static_cast<int>(area));
      if (!descriptor) continue;
      for (ExtentDescriptor* extent = descriptor->extents(); extent->flags != 0; ++extent) {
        ExtentFile* file = bkExtentFileOf(a, extent);
        if (!file || saved.count(file)) continue;
        saved[file] = {file->directWrite, file->bufferedWrite};
        areaOf[file] = static_cast<int>(area);
        file->directWrite = direct;
        file->bufferedWrite = buffered;
      }
    }
  }
  ~Recorder() {
    for (auto& [file, routines] : saved) {
      file->directWrite = routines.first;
      file->bufferedWrite = routines.second;
    }
    onDataWrite = nullptr;
  }
  static std::vector<Write> logWrites() {
    std::vector<Write> out;
    for (const Write& w : writes) {
      if (w.path.find(".b1") != std::string::npos) out.push_back(w);
    }
    return out;
  }
};

TEST(BiLog, NoDatabaseBlockIsWrittenBeforeTheLogHoldsItsNote) {
  const Generated g;
  ASSERT_EQ(g.error, "");
  Open o(g.db);
  ASSERT_EQ(o.result, 0);
  Recorder recorder(o.a);
  int checked = 0;
  Recorder::onDataWrite = [&](ExtentFile* file, void* image) {
    const int area = Recorder::areaOf[file];
    if (area != rltest::kArea) return;
    BufferControl* buffer = bmFindBuffer(o.a, area, static_cast<int32_t>(loadLE32(static_cast<const uint8_t*>(image))));
    if (!buffer || buffer->noteSequence == 0) return;
    ++checked;
    EXPECT_GE(rlBiControl()->onDisk, buffer->noteSequence) << "block " << loadLE32(static_cast<const uint8_t*>(image));
  };
  // More new blocks than the pool has buffers: modified victims are written.
  for (int n = 0; n < 60; ++n) bmReleaseBuffer(o.a, bkFreeChainRemove(o.a, rltest::kArea, kBlockRm, kFreeChain));
  EXPECT_GT(checked, 0) << "victims were written while the log went on";
  bmFlushAll(o.a, 1);
  EXPECT_EQ(rlBiControl()->onDisk, rlBiControl()->sequence);
}

TEST(BiLog, EachCommitForceIsOneSynchronousWriteOfTheLog) {
  const Generated g;
  ASSERT_EQ(g.error, "");
  Open o(g.db);
  ASSERT_EQ(o.result, 0);
  ASSERT_NE(o.c.control()->reliableWrite, 0);
  Recorder recorder(o.a);
  for (int commit = 0; commit < 8; ++commit) {
    const uint64_t sequence = put(o.a, dataNote(300, 3));
    EXPECT_TRUE(Recorder::logWrites().empty()) << "nothing is written before the force";
    rlBiFlushTo(o.a, sequence);
    const auto writes = Recorder::logWrites();
    ASSERT_EQ(writes.size(), 1u) << commit;
    EXPECT_TRUE(writes[0].dsync) << "the log's descriptor is O_DSYNC";
    rlBiFlushTo(o.a, sequence);
    EXPECT_EQ(Recorder::logWrites().size(), 1u) << "a second force writes nothing";
    Recorder::writes.clear();
  }
}

// Filled log blocks lie one after another in the log file: a force writes
// the queued ones and the current one in a single transfer, and making room
// for a new block writes every queued one at once.
TEST(BiLog, ConsecutiveLogBlocksAreWrittenInOneWrite) {
  struct Case {
    const char* name;
    int blocks;   // log blocks filled by the notes
    bool force;   // forced at the end
  };
  const Case cases[] = {
      {"force after three full blocks", 3, true},
      {"more blocks than buffers, no force", 20, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Generated g;
    ASSERT_EQ(g.error, "");
    Open o(g.db);
    ASSERT_EQ(o.result, 0);
    rlBiFlushTo(o.a, UINT64_MAX);
    const BiControl& c = *rlBiControl();
    const int32_t start = c.block;
    Recorder recorder(o.a);
    uint64_t sequence = 0;
    while (c.block < start + k.blocks) sequence = put(o.a, dataNote(1500, 5));
    if (k.force) rlBiFlushTo(o.a, sequence);
    const auto writes = Recorder::logWrites();
    const int buffers = c.bufferCount - 1;  // less the read buffer
    if (k.force) {
      ASSERT_EQ(writes.size(), 1u);
      EXPECT_EQ(writes[0].count, k.blocks + 1) << "the full blocks and the current one";
      EXPECT_EQ(c.onDisk, sequence);
    } else {
      ASSERT_FALSE(writes.empty());
      EXPECT_EQ(writes.size(), static_cast<size_t>(k.blocks / buffers));
    }
    // Offsets are the file's: the extent's header comes before block 0.
    int64_t next = writes[0].offset;
    for (const auto& w : writes) {
      EXPECT_TRUE(w.dsync);
      EXPECT_EQ(w.offset, next) << "in log order, no block skipped or written twice";
      if (!k.force) {
        EXPECT_EQ(w.count, buffers) << "every queued buffer at once";
      }
      next = w.offset + w.count;
    }
    o.close();
  }
}

// Committed transactions, each creating one record, seen by the recording
// layer: durable commits write the log once each, synchronously; under a
// delayed-commit interval they leave their end notes in the log's buffers,
// and the one write that next forces the log carries them all and clears
// the first delayed-commit stamp.
TEST(BiLog, DurableCommitsWriteTheLogEachAndDelayedCommitsShareOneWrite) {
  struct Case {
    const char* name;
    int16_t delayedCommit;
    size_t writesByCommits;  // log writes made by the commits themselves
    size_t writesByForce;    // log writes of the force after them
  };
  constexpr int kCommits = 8;
  constexpr int kGrowingArea = 8;
  const Case cases[] = {
      {"durable", -1, kCommits, 0},
      {"delayed", 2, 0, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Generated g;
    ASSERT_EQ(g.error, "");
    Open o(g.db);
    ASSERT_EQ(o.result, 0);
    ASSERT_NE(o.c.control()->reliableWrite, 0);
    o.c.control()->delayedCommit = k.delayedCommit;
    const auto commitOne = [&](int n) {
      tmStartTransaction(o.a);
      ASSERT_GT(rmRecordCreate(o.a, kGrowingArea, kGrowingArea, std::vector<uint8_t>(40, static_cast<uint8_t>(n)), 0), 0);
      ASSERT_EQ(tmEndTransaction(o.a, kTmCommit, nullptr, 0), 0);
    };
    // The first record grows the area and writes its new blocks: done
    // before the recording starts.
    commitOne(-1);
    rlBiFlushTo(o.a, UINT64_MAX);
    Recorder recorder(o.a);
    for (int commit = 0; commit < kCommits; ++commit) commitOne(commit);
    const auto byCommits = Recorder::logWrites();
    EXPECT_EQ(byCommits.size(), k.writesByCommits);
    EXPECT_EQ(Recorder::writes.size(), byCommits.size()) << "no database block was written";
    EXPECT_EQ(tmControl(o.a)->delayedStamps[0] != 0, k.delayedCommit > 0);
    Recorder::writes.clear();
    rlBiFlushTo(o.a, UINT64_MAX);
    const auto byForce = Recorder::logWrites();
    EXPECT_EQ(byForce.size(), k.writesByForce);
    for (const auto& w : byCommits) EXPECT_TRUE(w.dsync);
    for (const auto& w : byForce) EXPECT_TRUE(w.dsync);
    EXPECT_EQ(rlBiControl()->onDisk, rlBiControl()->sequence) << "every commit is on disk";
    EXPECT_EQ(tmControl(o.a)->delayedStamps[0], 0u) << "the log holds nothing unwritten";
  }
}

// Damage made in the files of a closed database, seen at the next open.
struct Damage {
  const char* name;
  std::function<void(const std::string& db)> make;
  int message;       // the numbered message, -1 for a fatal format message
  bool fatal;        // a fatal exit, else a failed (or, with 9443, good) open
  int openResult;
  bool read = true;  // damage the open meets only where it reads the log on
};

TEST(BiLog, DamagedLogFilesEndWithTheirMessagesAndACleanFailure) {
  // Clusters of 4 blocks. Notes written before the damage: the checkpoint
  // note at 64, a note of
  // 1000 framed bytes at 132, then one of 6000 that spans blocks 0 and 1,
  // then one of 100 (so that the damaged notes are not the log's last).
  constexpr int64_t kSecond = 132;
  constexpr int64_t kThird = kSecond + 1000;
  const std::vector<Damage> cases = {
      {"block holding another number", [](const std::string& db) { patchU32(db + ".b1", biAt(1, kBiNumber), 7); },
       kMsgBiIdentityRead, true, 0},
      {"suffix differs inside a block",
       [](const std::string& db) { patchU16BE(db + ".b1", biAt(0, kThird - 2), 999); }, -1, true, 0},
      {"length below a header", [](const std::string& db) { patchU16BE(db + ".b1", biAt(0, kSecond), 5); },
       kMsgBiForwardLength, true, 0},
      {"suffix differs across blocks",
       [](const std::string& db) { patchU16BE(db + ".b1", biAt(1, kBiBlockHeader + kThird + 6000 - kBlock - 2), 40); },
       kMsgBiSuffixDiffers, true, 0},
      {"neighbours with one counter", [](const std::string& db) { patchU32(db + ".b1", biAt(4, kBiCounter), 1); },
       kMsgBiSameCounter, true, 0},
      {"ring longer than the log", [](const std::string& db) { patchU32(db + ".b1", biAt(12, kBiNext), 8); },
       kMsgBiRingTooLong, true, 0},
      {"counters falling twice", [](const std::string& db) { patchU32(db + ".b1", biAt(8, kBiCounter), 5); },
       kMsgBiCountersFallTwice, true, 0},
      {"another cluster size", [](const std::string& db) { patchU32(db + ".b1", biAt(0, kBiUnits), 2); },
       kMsgBiClusterSize, true, 0, false},
      {"another database's log", [](const std::string& db) { patchU32(db + ".b1", biAt(0, kBiOpenTime), 12345); },
       kMsgBiOtherDatabase, false, -1, false},
      {"extent not whole blocks",
       [](const std::string& db) { fs::resize_file(db + ".b1", fs::file_size(db + ".b1") + 100); },
       kMsgBiExtentCut, false, 0, false},
      {"crashed while running without integrity",
       [](const std::string& db) {
         patchU32(db + ".d1", kBlock + kMbDbState, kDbStateInUse);
         const uint8_t flag = 0x02;
         patch(db + ".d1", kBlock + kMbInUseFlags, &flag, 1);
       },
       kMsgCrashedWithoutIntegrityEnd, true, 0, false},
      {"crashed without reliable writes: recovered, marked possibly damaged",
       [](const std::string& db) {
         patchU32(db + ".d1", kBlock + kMbDbState, kDbStateInUse);
         const uint8_t flag = 0x04;
         patch(db + ".d1", kBlock + kMbInUseFlags, &flag, 1);
       },
       kMsgCrashedWithoutReliableWriteDamage, false, 0, false},
      // Not damage: crash recovery runs, with nothing to redo.
      {"database not closed cleanly", [](const std::string& db) { patchU32(db + ".d1", kBlock + kMbDbState, 1); },
       0, false, 0, false},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.name);
    const Generated g(16);  // 4 blocks a cluster
    ASSERT_EQ(g.error, "");
    {
      Open o(g.db);
      ASSERT_EQ(o.result, 0);
      put(o.a, dataNote(1000 - 24, 1));
      put(o.a, dataNote(6000 - 24, 2));
      put(o.a, dataNote(100 - 24, 3));
      ASSERT_EQ(rlBiControl()->block, 1);
      o.close();
    }
    d.make(g.db);
    if (d.read) OpenLeftInUse::leftInUse(g.db);
    const std::map<std::string, std::string> before = databaseFiles(g.dir.path());
    envtest::Context c;
    ASSERT_EQ(environmentFor(c, g.db), 0);
    int result = 0;
    const int flags = d.read ? kOpenNoCrashRecovery : 0;
    const std::optional<int> status =
        envtest::fatalStatus(c.context, [&] { result = dbEngineOpen(c.context, flags); });
    EXPECT_EQ(status.has_value(), d.fatal) << ::testing::PrintToString(c.log.numbers());
    if (d.fatal) {
      EXPECT_NE(c.control()->abnormalEnd, 0) << "the abnormal-end flag comes first";
      ASSERT_FALSE(c.log.messages.empty());
      if (d.message > 0) {
        EXPECT_EQ(c.log.messages.back().number, d.message);
      } else {
        EXPECT_NE(c.log.findFormat("%G rlrdnxt"), nullptr);
      }
      dropAfterFatal(c.context);
      EXPECT_EQ(changedFiles(before, databaseFiles(g.dir.path())), std::vector<std::string>{})
          << "the failed open left every file as it was";
      continue;
    }
    EXPECT_EQ(result, d.openResult);
    if (result != 0) {
      EXPECT_EQ(changedFiles(before, databaseFiles(g.dir.path())), std::vector<std::string>{})
          << "the refused open left every file as it was";
    }
    if (d.message > 0) {
      EXPECT_NE(c.log.find(d.message), nullptr) << ::testing::PrintToString(c.log.numbers());
    } else {
      EXPECT_NE(c.log.findFormat("%BThe database %s was not closed cleanly"), nullptr);
    }
    if (d.message == kMsgCrashedWithoutReliableWriteDamage) {
      // The crash's two messages, the damage flag reported at the open, the
      // recovery's four unnumbered lines and nothing else (the drive-type
      // note depends on the file system the test runs on).
      std::vector<int> numbers = c.log.numbers();
      std::erase(numbers, kMsgDriveUnknown);
      EXPECT_EQ(numbers, (std::vector<int>{kMsgCrashedWithoutReliableWrite, kMsgCrashedWithoutReliableWriteDamage,
                                           kMsgDamagedNoReliableWrite, 0, 0, 0, 0}));
    }
    if (d.message == kMsgBiOtherDatabase) {
      EXPECT_NE(c.log.find(kMsgBiMasterTime), nullptr);
      EXPECT_NE(c.log.find(kMsgBiFileTime), nullptr);
      const KvdbCheckResult check = kvdbCheck(g.db);
      ASSERT_FALSE(check.problems.empty()) << "the checker sees what the open refuses";
      EXPECT_NE(check.problems.front().find("open stamp"), std::string::npos) << check.problems.front();
    }
    if (result == 0) dbEngineClose(c.context);
  }
}

// A note the writer did not finish is the log's end, not damage: the open
// stops before it and goes on writing there. Notes before the damage: the
// checkpoint note at 64, one of 1000 framed bytes at 132, then the last,
// of 6000, from 1132 in block 0 to 3056 in block 1.
TEST(BiLog, ACutOffLastNoteIsTheEndOfTheLog) {
  constexpr int64_t kLast = 1132;
  constexpr int kLastEnd = kBiBlockHeader + int{kLast} + 6000 - kBlock;
  struct Cut {
    const char* name;
    std::function<void(const std::string& bi)> make;
  };
  const std::vector<Cut> cases = {
      {"its second block never written", [](const std::string& bi) { patchU32(bi, biAt(1, kBiCounter), 999); }},
      {"its second block written before the note reached it",
       [](const std::string& bi) {
         uint8_t used[2];
         storeLE16(used, 1000);
         patch(bi, biAt(1, kBiUsed), used, 2);
       }},
      {"its suffix not written", [](const std::string& bi) { patchU16BE(bi, biAt(1, kLastEnd - 2), 0); }},
  };
  for (const Cut& cut : cases) {
    SCOPED_TRACE(cut.name);
    const Generated g(16);
    ASSERT_EQ(g.error, "");
    {
      Open o(g.db);
      ASSERT_EQ(o.result, 0);
      put(o.a, dataNote(1000 - 24, 1));
      put(o.a, dataNote(6000 - 24, 2));
      ASSERT_EQ(rlBiControl()->lastNoteEnd.block, 1);
      ASSERT_EQ(rlBiControl()->lastNoteEnd.offset, kLastEnd - 1);
      o.close();
    }
    cut.make(g.db + ".b1");
    {
      OpenLeftInUse o(g.db);
      std::optional<int> fatal;
      ASSERT_EQ(o.result, 0) << ::testing::PrintToString(o.c.log.numbers());
      EXPECT_EQ(o.c.control()->abnormalEnd, 0);
      EXPECT_EQ(rlBiControl()->block, 0) << "the log goes on where the whole notes end";
      EXPECT_EQ(rlBiControl()->offset, kLast);
      std::vector<std::vector<uint8_t>> notes;
      fatal = envtest::fatalStatus(o.a, [&] { notes = readForwardAll(o.a, 0); });
      EXPECT_FALSE(fatal.has_value());
      EXPECT_EQ(notes.size(), 2u);
      put(o.a, dataNote(500 - 24, 4));
      o.close();
    }
    OpenLeftInUse again(g.db);
    ASSERT_EQ(again.result, 0);
    const std::vector<std::vector<uint8_t>> notes = readForwardAll(again.a, 0);
    ASSERT_EQ(notes.size(), 3u) << "the note written after the end replaced the cut one";
    EXPECT_EQ(notes[2].size(), 500u);
    again.close();
  }
}

// 200 random bytes past the first block's stamps of a cleanly closed
// database's log: the open needs nothing of the log and starts it anew; the
// checker reports the damage, naming the log file.
TEST(BiLog, RandomBytesInTheLogOfACleanlyClosedDatabaseDoNotKeepItFromOpening) {
  struct Place {
    const char* name;
    int32_t block;
    int offset;
  };
  // Clusters of 4 blocks; the notes fill blocks 0 and 1.
  const std::vector<Place> places = {
      {"the first notes", 0, kBiClusterHeader},
      {"the end of one note and the start of the next", 0, 1050},
      {"a block's header and its first note", 1, 0},
      {"the second cluster's first block", 4, 0},
      {"the last cluster's first block", 12, 8},
  };
  std::mt19937 random(62);
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    const Generated g(16);
    ASSERT_EQ(g.error, "");
    {
      Open o(g.db);
      ASSERT_EQ(o.result, 0);
      put(o.a, dataNote(1000 - 24, 1));
      put(o.a, dataNote(6000 - 24, 2));
      o.close();
    }
    std::vector<uint8_t> noise(200);
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
    patch(g.db + ".b1", biAt(place.block, place.offset), noise.data(), noise.size());

    const KvdbCheckResult check = kvdbCheck(g.db);
    ASSERT_FALSE(check.problems.empty());
    EXPECT_NE(check.problems.front().find(g.db + ".b1"), std::string::npos) << check.problems.front();
    EXPECT_NE(check.problems.front().find("closed cleanly"), std::string::npos) << check.problems.front();

    envtest::Context c;
    ASSERT_EQ(environmentFor(c, g.db), 0);
    int result = -1;
    const std::optional<int> fatal = envtest::fatalStatus(c.context, [&] { result = dbEngineOpen(c.context, 0); });
    ASSERT_FALSE(fatal.has_value()) << ::testing::PrintToString(c.log.numbers());
    ASSERT_EQ(result, 0) << ::testing::PrintToString(c.log.numbers());
    EXPECT_EQ(rlBiControl()->counter, 1u) << "a new log";
    put(c.context, dataNote(100, 3));
    dbEngineClose(c.context);
    EXPECT_EQ(kvdbCheck(g.db).problems, std::vector<std::string>{});
  }
}

// Counters that do not rise along the ring, met while the log is open:
// forward reading into the next cluster (870) and backward reading into
// the previous one (868).
TEST(BiLog, ReadingAcrossClustersChecksTheirCounters) {
  const Generated g(16);
  ASSERT_EQ(g.error, "");
  Open o(g.db);
  ASSERT_EQ(o.result, 0);
  while (rlBiControl()->counter < 3) put(o.a, dataNote(8000, 5));
  rlBiFlushTo(o.a, UINT64_MAX);
  ASSERT_EQ(rlBiControl()->clusterFirst, 8);
  EXPECT_EQ(readForwardAll(o.a, 0), readBackwardAll(o.a));
  const std::string bi = g.db + ".b1";
  patchU32(bi, biAt(4, kBiCounter), 1);
  EXPECT_EQ(o.fatal([&] { readForwardAll(o.a, 0); }), kMsgBiNextCounter);
  EXPECT_NE(o.c.control()->abnormalEnd, 0);
  o.c.control()->abnormalEnd = 0;
  patchU32(bi, biAt(4, kBiCounter), 5);
  EXPECT_EQ(o.fatal([&] { readBackwardAll(o.a); }), kMsgBiPrevCounter);
  EXPECT_NE(o.c.control()->abnormalEnd, 0);
}

TEST(BiLog, AtItsThresholdTheLogStopsInsteadOfGrowing) {
  const Generated g(16);
  ASSERT_EQ(g.error, "");
  const FakeClock clock(2000000);
  Open o(g.db);
  ASSERT_EQ(o.result, 0);
  rlBiSettings().thresholdBlocks = 16;
  EXPECT_NE(o.fatal([&] {
              for (;;) put(o.a, dataNote(8000, 6));
            }),
            0);
  rlBiSettings() = BiSettings{};
  EXPECT_EQ(rlBiControl()->logBlocks, 16) << "the log did not grow";
  EXPECT_NE(o.c.log.find(kMsgBiThresholdNear), nullptr);
  EXPECT_NE(o.c.log.find(kMsgBiThresholdReached), nullptr);
  ASSERT_FALSE(o.c.log.messages.empty());
  EXPECT_EQ(o.c.log.messages.back().number, kMsgBiThresholdStop);
}

TEST(BiLog, WithoutIntegrityTheCloseTruncatesTheLog) {
  const Generated g(16);
  ASSERT_EQ(g.error, "");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    envtest::Context c;
    ASSERT_EQ(environmentFor(c, g.db), 0);
    c.control()->integrity = 0;
    ASSERT_EQ(dbEngineOpen(c.context, 0), 0);
    EXPECT_NE(c.log.find(kMsgNoIntegrity), nullptr);
    EXPECT_EQ(rlBiControl()->logBlocks, 16) << "a fresh log each time";
    EXPECT_EQ(rlBiControl()->counter, 1u);
    Note note = dataNote(100, 1);
    EXPECT_GT(rlputnote(c.context, note, 0, {}), 0u) << "transaction notes are still logged";
    dbEngineClose(c.context);
    EXPECT_EQ(fileU32(g.db + ".d1", kBlock + kMbBiState) & 0xFF, uint32_t{kBiStateTruncated});
    EXPECT_EQ(masterU32(g.db, kMbDbState), uint32_t{kDbStateClosed});
  }
}

// The environment is read once per process: the check runs in a process
// of its own started with the variable set.
bool dependRun() {
  const Generated g(16);
  if (!g.error.empty()) return false;
  Open o(g.db);
  if (o.result != 0) return false;
  uint64_t sequence = 0;
  for (int n = 0; n < 600; ++n) sequence = put(o.a, dataNote(4, 1));
  const bool wrapped = sequence > (uint64_t{1} << 31) && sequence < (uint64_t{1} << 31) + 1000;
  const bool readable = readForwardAll(o.a, 0) == readBackwardAll(o.a);
  rlBiFlushTo(o.a, sequence);
  const bool flushed = rlBiControl()->onDisk == sequence;
  o.close();
  return wrapped && readable && flushed;
}

TEST(BiLogDeathTest, DvzRlDependStartsTheSequenceBelowTheWrap) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("DVZRLDEPEND", "1", 1);
  EXPECT_EXIT(std::exit(dependRun() ? 0 : 1), ::testing::ExitedWithCode(0), "");
  ::unsetenv("DVZRLDEPEND");
}

}  // namespace

namespace {

// A checkpoint part as a cluster's start holds it: `parts` in all, this one
// `part`, no live transaction and the master's last transaction number.
Note checkpointPart(DsmContext* a, int parts, int part) {
  Note note = noteMake(kRlInmem, kNoteRedo, 64);
  noteSetU8(note, 20, static_cast<uint32_t>(parts));
  noteSetU8(note, 21, static_cast<uint32_t>(part));
  noteSetU16(note, 22, kInmemEntryBytes);
  noteSetU32(note, 28, tmMasterLastTransactionRead(a));
  return note;
}

// Redo starts by loading the checkpoint that opens its cluster: every part,
// in order, or the open stops with the message naming what is wrong.
TEST(BiLog, TheCheckpointOpeningTheRedoMustBeWholeAndInOrder) {
  const Generated g;
  ASSERT_EQ(g.error, "");
  Open o(g.db);
  ASSERT_EQ(o.result, 0) << ::testing::PrintToString(o.c.log.numbers());
  const Note aiExtent = noteMake(kRlAiext, kNoteRedo, 24);
  const Note begin = noteMake(kRlTbgn, kNoteRedo, 40);
  Note otherLive = checkpointPart(o.a, 2, 2);
  noteSetU16(otherLive, 32, 1);
  struct Case {
    const char* name;
    std::vector<Note> notes;
    int message;  // 0: loaded
  };
  const Case cases[] = {
      {"one part", {checkpointPart(o.a, 1, 1)}, 0},
      {"after-image extent note, then two parts", {aiExtent, checkpointPart(o.a, 2, 1), checkpointPart(o.a, 2, 2)}, 0},
      {"empty log", {}, kMsgCheckpointPartMissing},
      {"second part missing", {checkpointPart(o.a, 2, 1)}, kMsgCheckpointPartMissing},
      {"a change in the first part's place", {begin}, kMsgCheckpointOtherNote},
      {"a change in the second part's place", {checkpointPart(o.a, 2, 1), begin}, kMsgCheckpointOtherNote},
      {"second part first", {checkpointPart(o.a, 2, 2)}, kMsgCheckpointPartOrder},
      {"a part skipped", {checkpointPart(o.a, 3, 1), checkpointPart(o.a, 3, 3)}, kMsgCheckpointPartOrder},
      {"a later part counting other live transactions", {checkpointPart(o.a, 2, 1), otherLive}, kMsgInmemPartLive},
  };
  for (const Case& c : cases) {
    size_t at = 0;
    const int message = o.fatal([&] {
      rlCheckpointPartsLoad(o.a, 0, [&](Note* note) {
        if (at == c.notes.size()) return false;
        *note = c.notes[at++];
        return true;
      });
    });
    EXPECT_EQ(message, c.message) << c.name;
    if (c.message == 0) {
      EXPECT_EQ(at, c.notes.size()) << c.name << ": every part read";
    }
  }
}

}  // namespace
