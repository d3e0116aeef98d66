// The after-image log: fixed extents fill and switch in order, each new
// extent beginning with RL_AIEXT (also in the before-image log) and its
// note counter starting again; with no empty extent the writer stalls
// until one is emptied, or turns after-imaging off when told to; the
// version check of an extent's header and the checks a roll-forward makes
// of the extents it is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "devevoza/dbmgr/block/block_messages.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/format/ai_blocks.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/rl/ai_log.h"
#include "devevoza/dbmgr/rl/ai_messages.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/dbmgr/rl/note_catalogue.h"
#include "devevoza/dbmgr/rl/transaction_table.h"
#include "devevoza/dbmgr/rm/record_manager.h"
#include "devevoza/support/byte_order.h"
#include "devevoza/support/process_hooks.h"
#include "tests/devevoza_dbmgr_rl/engine_fixture.h"

namespace {

namespace fs = std::filesystem;
using rltest::engineEnvironmentFor;

constexpr int kDataArea = 8;
constexpr int kLogBlock = 1024;

// A database with after-imaging on: three fixed extents of three log
// blocks each (the first holds the extent's header).
KvdbCreateOptions aiDatabase(const fs::path& dir, const char* name = "sales") {
  KvdbCreateOptions options = blocktest::threeAreas(dir);
  options.db = (dir / name).string();
  options.biBlockSize = kLogBlock;
  options.aiExtents = {{true, 4}, {true, 4}, {true, 4}};
  return options;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

AiExtentHeader headerOf(const std::string& path) {
  const std::string bytes = readAll(path);
  return aiExtentHeaderLoad(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()) + kLogBlock, kAiExtentHeader));
}

void patchFile(const std::string& path, int64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(offset);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> le32(uint32_t value) {
  std::vector<uint8_t> out(4);
  storeLE32(out.data(), value);
  return out;
}

// The type of the first note of an extent file.
int firstNoteType(const std::string& path) {
  const std::string bytes = readAll(path);
  return static_cast<uint8_t>(bytes[static_cast<size_t>(kLogBlock + kAiExtentHeader + 3)]);
}

bool commitRow(DsmContext* a, uint8_t seed) {
  tmStartTransaction(a);
  const int32_t dbkey = rmRecordCreate(a, kDataArea, kDataArea, std::vector<uint8_t>(300, seed), 0);
  return dbkey > 0 && tmEndTransaction(a, kTmCommit, nullptr, 0) == 0;
}

// Commits rows until the log has switched extents `switches` times.
bool commitUntilSwitches(DsmContext* a, int switches) {
  for (int i = 0; i < 500; ++i) {
    if (rlaiControl() != nullptr && rlaiControl()->switches >= switches) return true;
    if (!commitRow(a, static_cast<uint8_t>(i))) return false;
  }
  return false;
}

// Whether the before-image log holds an RL_AIEXT note.
bool biHoldsExtentNote(DsmContext* a) {
  BiAddress position = rlBiControl()->lastNoteEnd;
  std::vector<uint8_t> framed;
  while ((position.block != 0 || position.offset != 0) && rlBiReadPrev(a, &position, &framed)) {
    if (framed.size() > 3 && framed[3] == kRlAiext) return true;
  }
  return false;
}

bool has(const envtest::MessageLog& log, int number) { return log.find(number) != nullptr; }

// A clock that stands still until somebody sleeps. Sleeps of the stall
// (3 s) are counted, the first one emptying the first extent (as an
// outside utility would) so the writer goes on; the others are the naps
// that wait for a new extent's open time.
std::string emptiedOnStall;
int stallSleeps = 0;
int naps = 0;
int64_t clockNow = 1'900'000'000;
void stallSleep(uint32_t milliseconds) {
  ++clockNow;
  if (milliseconds < 3000) {
    ++naps;
    return;
  }
  if (++stallSleeps == 1 && !emptiedOnStall.empty()) {
    patchFile(emptiedOnStall, kLogBlock + kAeState, le32(kAiStateEmpty));
  }
}
int64_t movingClock() { return clockNow; }

struct HooksGuard {
  HooksGuard() {
    ProcessHooks hooks{};
    hooks.sleepMillis = stallSleep;
    hooks.clockSeconds = movingClock;
    rtSetHooks(hooks);
    stallSleeps = 0;
    naps = 0;
  }
  ~HooksGuard() {
    rtResetHooks();
    rlaiOptionFlags() = 0;
    emptiedOnStall.clear();
  }
};

// Fixed extents fill and switch in order: the note counter starts again
// at each, whose first note is RL_AIEXT, written into the before-image log
// too; the master block follows the current extent. With none empty the
// writer stalls (messages, the abnormal-end flag left clear) until one is
// emptied, then switches to it.
TEST(AfterImageLog, FixedExtentsSwitchInOrderAndStallWhenNoneIsEmpty) {
  kv::test::TempDir dir;
  const KvdbCreateOptions options = aiDatabase(dir.path());
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  const std::string a1 = options.db + ".a1", a2 = options.db + ".a2", a3 = options.db + ".a3";
  HooksGuard hooks;
  emptiedOnStall = a1;
  rltest::OpenOnDisk open(options.db);
  DsmContext* a = open.a;
  ASSERT_NE(rlaiControl(), nullptr);
  ASSERT_TRUE(commitUntilSwitches(a, 1));
  EXPECT_EQ(rlaiControl()->extent, 2);
  EXPECT_LT(rlaiControl()->counter, 8u) << "the counter starts again in the new extent";
  EXPECT_TRUE(biHoldsExtentNote(a));
  EXPECT_TRUE(has(open.c.log, kMsgAiSwitched) && has(open.c.log, kMsgAiSequenceNow));
  ASSERT_TRUE(commitUntilSwitches(a, 2));
  EXPECT_EQ(rlaiControl()->extent, 3);
  EXPECT_FALSE(has(open.c.log, kMsgAiNotEmpty));
  ASSERT_TRUE(commitUntilSwitches(a, 3));
  EXPECT_TRUE(has(open.c.log, kMsgAiNotEmpty) && has(open.c.log, kMsgAiStalled));
  EXPECT_EQ(stallSleeps, 1);
  EXPECT_EQ(open.c.control()->abnormalEnd, 0);
  EXPECT_EQ(rlaiControl()->extent, 1);
  rlaiFlushAllLocked(a);
  const std::vector<AiExtentHeader> h = {headerOf(a1), headerOf(a2), headerOf(a3)};
  EXPECT_EQ(h[0].state, kAiStateBusy);
  EXPECT_EQ(h[0].sequence, 4u);
  EXPECT_EQ(h[1].state, kAiStateFull);
  EXPECT_EQ(h[1].sequence, 2u);
  EXPECT_EQ(h[2].state, kAiStateFull);
  EXPECT_EQ(h[2].sequence, 3u);
  EXPECT_GT(h[1].length, uint64_t{kAiExtentHeader});
  // Switches within one second of the clock: each waited for it to move.
  EXPECT_GT(naps, 0);
  EXPECT_LT(h[1].openTime, h[2].openTime);
  EXPECT_LT(h[2].openTime, h[0].openTime);
  for (const std::string& path : {a1, a2, a3}) EXPECT_EQ(firstNoteType(path), kRlAiext) << path;
}

// With option flag 0x02 a writer that finds no empty extent turns
// after-imaging off (10019) and the database goes on without it.
TEST(AfterImageLog, NoEmptyExtentTurnsAfterImagingOffWhenToldTo) {
  kv::test::TempDir dir;
  const KvdbCreateOptions options = aiDatabase(dir.path());
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  HooksGuard hooks;
  rlaiOptionFlags() = kAiDisableWhenFull;
  {
    rltest::OpenOnDisk open(options.db);
    ASSERT_TRUE(commitUntilSwitches(open.a, 2));
    for (int i = 0; i < 200 && rlaiEnabled(open.a); ++i) ASSERT_TRUE(commitRow(open.a, 1));
    EXPECT_FALSE(rlaiEnabled(open.a));
    EXPECT_TRUE(has(open.c.log, kMsgAiNotEmpty) && has(open.c.log, kMsgAiTurnedOff));
    EXPECT_EQ(stallSleeps, 0);
    EXPECT_TRUE(commitRow(open.a, 2)) << "the database goes on";
  }
  envtest::Context c;
  ASSERT_EQ(engineEnvironmentFor(c, options.db), 0);
  ASSERT_EQ(dbEngineOpen(c.context, 0), 0);
  EXPECT_EQ(rlaiControl(), nullptr);
  dbEngineClose(c.context);
  EXPECT_EQ(kvdbCheck(options.db).problems, std::vector<std::string>{});
}

// The version of an extent's header: the 4 bytes that end it, 1 unless
// BKAIVERSIONNUMBER (one digit) says otherwise.
TEST(AfterImageLog, VersionCheckOfAnExtentHeader) {
  struct Case {
    const char* name;
    const char* setting;  // BKAIVERSIONNUMBER, null unset
    int length;
    uint32_t version;
    int result;
    std::vector<int> messages;
  };
  const Case cases[] = {
      {"this format", nullptr, 56, 1, 0, {}},
      {"BKAIVERSIONNUMBER 2: a 56-byte header goes on", "2", 56, 1, 0, {kMsgAiVersion}},
      {"a two-digit setting is not read", "12", 56, 1, 0, {}},
      {"a 48-byte header of the version", nullptr, 48, 1, 0, {}},
      {"a 48-byte header of another version", nullptr, 48, 0, -1,
       {kMsgAiVersion, kMsgAiOldFormat1, kMsgAiOldFormat2, kMsgAiOldFormat3}},
      {"57 bytes", nullptr, 57, 1, -1, {kMsgAiHeaderLength}},
      {"another length and version", nullptr, 40, 3, -1, {kMsgAiVersion, kMsgAiHeaderLength}},
  };
  // The setting comes from the Startup settings (the process's copy of
  // its environment is taken once).
  kv::test::TempDir dir;
  const std::string user = (dir.path() / "user.ini").string(), machine = (dir.path() / "machine.ini").string();
  std::ofstream(machine) << "";
  ::setenv("KV_REGISTRY_USER", user.c_str(), 1);
  ::setenv("KV_REGISTRY_MACHINE", machine.c_str(), 1);
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    std::ofstream ini(user, std::ios::trunc);
    ini << "[SOFTWARE\\ZIV\\DEVEVOZA\\9.1D\\Startup]\n";
    if (t.setting != nullptr) ini << "BKAIVERSIONNUMBER=" << t.setting << "\n";
    ini.close();
    envtest::Context c;
    std::vector<uint8_t> header(64, 0);
    storeLE16(header.data(), static_cast<uint32_t>(t.length));
    if (t.length <= 60) storeLE32(header.data() + t.length - 4, t.version);
    EXPECT_EQ(rlaiVersionCheck(c.context, header), t.result);
    EXPECT_EQ(c.log.numbers(), t.messages);
  }
  ::unsetenv("KV_REGISTRY_USER");
  ::unsetenv("KV_REGISTRY_MACHINE");
}

// What a roll-forward refuses before it changes anything: an extent of
// another database, one out of sequence (an earlier generation's), an
// empty one, a header of another format. An extent shorter than its
// recorded length is only warned about.
TEST(AfterImageLog, RollForwardRefusesForeignOrOutOfSequenceExtents) {
  kv::test::TempDir dir;
  const KvdbCreateOptions options = aiDatabase(dir.path());
  const KvdbCreateOptions other = aiDatabase(dir.path(), "other");
  std::string error;
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  ASSERT_EQ(kvdbCreate(other, &error), 0) << error;
  // Different reference dates: the second database made a second later.
  patchFile(other.db + ".a1", kLogBlock + kAeReference, le32(12345));
  std::map<std::string, std::string> backup;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("sales", 0) == 0 && name.find(".a") == std::string::npos) {
      backup[entry.path().string()] = readAll(entry.path().string());
    }
  }
  {
    HooksGuard hooks;
    rltest::OpenOnDisk open(options.db);
    ASSERT_TRUE(commitUntilSwitches(open.a, 1));
  }
  auto restore = [&] {
    for (const auto& [path, bytes] : backup) {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  };
  const std::string a1 = options.db + ".a1", a2 = options.db + ".a2", a3 = options.db + ".a3";
  const std::string shortened = (dir.path() / "short.a1").string();
  fs::copy_file(a1, shortened);
  patchFile(shortened, kLogBlock + kAeLength32, le32(64 * kLogBlock));
  const std::string oldFormat = (dir.path() / "old.a1").string();
  fs::copy_file(a1, oldFormat);
  patchFile(oldFormat, kLogBlock, {48, 0});
  // The second note's length broken: the roll-forward applies the first
  // and ends there.
  const std::string damaged = (dir.path() / "damaged.a1").string();
  fs::copy_file(a1, damaged);
  const std::string first = readAll(a1).substr(kLogBlock + kAiExtentHeader, 2);
  const int second = kLogBlock + kAiExtentHeader + (static_cast<uint8_t>(first[0]) << 8 | static_cast<uint8_t>(first[1]));
  patchFile(damaged, second, {0xFF, 0xFF});
  struct Case {
    const char* name;
    std::vector<std::string> extents;
    int result;
    std::vector<int> messages;  // the numbered ones, in order
    const char* text = "";      // among the messages
  };
  const Case cases[] = {
      {"another database's extent", {other.db + ".a1"}, 1,
       {kMsgAiReferenceExtent, kMsgAiReferenceDatabase, kMsgAiReferenceDiffers, kMsgAiOpenFailed}},
      {"out of sequence", {a2, a1}, 1, {kMsgAiSequence, kMsgAiOpenFailed}},
      {"an empty extent", {a1, a2, a3}, 1, {kMsgAiEmptyExtent, kMsgAiOpenFailed}},
      {"an older header format", {oldFormat}, 1,
       {kMsgAiVersion, kMsgAiOldFormat1, kMsgAiOldFormat2, kMsgAiOldFormat3, kMsgAiOpenFailed}},
      {"a damaged note", {damaged, a2}, 1, {}, "has a damaged note at offset"},
      {"shorter than recorded: warned, rolled forward", {shortened, a2}, 0, {kMsgAiShortExtent, kMsgAiShortExtent}},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    restore();
    std::vector<std::string> lines;
    EXPECT_EQ(kvdbRollForward(options.db, t.extents, &lines), t.result);
    std::vector<int> numbers;
    for (const std::string& line : lines) {
      if (line.rfind("message ", 0) != 0) continue;
      const int number = std::atoi(line.c_str() + 8);
      if (number >= 500 && number != kMsgDriveUnknown && number != 451 && number != 6044) numbers.push_back(number);
    }
    EXPECT_EQ(numbers, t.messages) << ::testing::PrintToString(lines);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(t.text) != std::string::npos; }));
    if (t.result != 0 && !t.messages.empty()) {  // refused: nothing applied
      const std::string master = readAll(options.db + ".d1").substr(4096, 4096);
      EXPECT_NE(loadLE32(reinterpret_cast<const uint8_t*>(master.data()) + kMbAiIdentifier), 0u)
          << "a refused roll-forward leaves after-imaging on";
      EXPECT_EQ(loadLE32(reinterpret_cast<const uint8_t*>(master.data()) + kMbAiExpected), 0u);
    }
  }
}

}  // namespace
