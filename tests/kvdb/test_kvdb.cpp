// Databases made by the generator pass its checker and list their areas
// and extents as created; damaged files are named with the place and the
// check that failed; bad requests and existing databases write nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "devevoza/dbmgr/format/ai_blocks.h"
#include "devevoza/dbmgr/format/area_blocks.h"
#include "devevoza/dbmgr/format/index_block.h"
#include "devevoza/dbmgr/format/rm_block.h"
#include "kvdb.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Three data areas: record bits 5 over two fixed extents and a variable
// one, 6 over one variable extent, 8 over one fixed extent.
KvdbCreateOptions threeAreas(const fs::path& dir, int blockSize) {
  KvdbCreateOptions options;
  options.db = (dir / "sales").string();
  options.blockSize = blockSize;
  // The list carries no area numbers. The tests expect these three as areas 7, 8 and 9 in list
  // order, so names such as sales_8.d1 depend on the order here. Each extent is a fixed flag and a
  // size in KB; the last extent of the first area is variable with no size given.
  options.areas = {{5, {{true, 64}, {true, 64}, {false, 0}}}, {6, {{false, 1024}}}, {8, {{true, 256}}}};
  return options;
}

// Reads the whole file through stream iterators. A file that cannot be opened gives an empty
// vector, and the callers index into the result, so the path has to name an existing database
// file.
std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Truncating first makes the file exactly as long as the vector. The stream is closed when the
// function returns, so a check that follows reads the new bytes.
void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(Kvdb, CreatedDatabasesPassTheCheck) {
  for (int blockSize : {1024, 4096, 8192}) {
    kv::test::TempDir dir;
    std::string error;
    ASSERT_EQ(kvdbCreate(threeAreas(dir.path(), blockSize), &error), 0) << error;
    const KvdbCheckResult result = kvdbCheck((dir.path() / "sales").string());
    EXPECT_TRUE(result.problems.empty()) << blockSize << ": " << result.problems.front();
    EXPECT_GT(result.blocksChecked, 10u);

    struct AreaRow {
      int number, type, bits;
    };
    // The areas the generator adds itself, 1 and 6, take their record bits from the block size: 5
    // at 1024 and 4096, 6 at 8192. The requested areas keep the bits they were given at each size.
    const int metaBits = blockSize == 8192 ? 6 : 5;
    const AreaRow areas[] = {{1, 6, metaBits}, {3, 3, 0}, {6, 6, metaBits}, {7, 6, 5}, {8, 6, 6}, {9, 6, 8}};
    ASSERT_EQ(result.areas.size(), std::size(areas));
    for (size_t i = 0; i < std::size(areas); ++i) {
      EXPECT_EQ(result.areas[i].number, areas[i].number);
      EXPECT_EQ(result.areas[i].type, areas[i].type);
      EXPECT_EQ(result.areas[i].recordBits, areas[i].bits);
    }
    struct ExtentRow {
      int area, number, flags;
      uint32_t kb;
      const char* file;
    };
    // A fixed extent has flag 0x20 beside the 1 and its requested size, as area 7 shows with 0x21
    // and 64. A variable one lacks that flag, and its size is 0 unless the request gave one, as
    // area 8 did with 1024.
    const ExtentRow extents[] = {{1, 1, 1, 0, "sales.db"},       {3, 1, 2, 0, "sales.b1"},
                                 {6, 1, 1, 0, "sales.d1"},       {7, 1, 0x21, 64, "sales_7.d1"},
                                 {7, 2, 0x21, 64, "sales_7.d2"}, {7, 3, 1, 0, "sales_7.d3"},
                                 {8, 1, 1, 1024, "sales_8.d1"},  {9, 1, 0x21, 256, "sales_9.d1"}};
    ASSERT_EQ(result.extents.size(), std::size(extents));
    for (size_t i = 0; i < std::size(extents); ++i) {
      const ExtentRecord& got = result.extents[i];
      EXPECT_EQ(got.area, extents[i].area);
      EXPECT_EQ(got.number, extents[i].number);
      EXPECT_EQ(got.flags, extents[i].flags);
      EXPECT_EQ(got.sizeKb, extents[i].kb);
      EXPECT_EQ(got.path, (dir.path() / extents[i].file).string());
    }
    EXPECT_EQ(fs::file_size(dir.path() / "sales_7.d2"), 64u * 1024) << "a fixed extent has its size";
  }
}

// The first block of `type` in a file, its offset; 0 when none.
size_t findBlock(const std::vector<uint8_t>& file, int blockSize, int type) {
  // The search starts at the second block, after the extent header, so a real hit cannot be at
  // offset 0 and 0 is free to mean none. A partial block at the end is not looked at.
  for (size_t at = static_cast<size_t>(blockSize); at + static_cast<size_t>(blockSize) <= file.size();
       at += static_cast<size_t>(blockSize)) {
    // The word at the start of a block is its dbkey; a block where it is zero is passed over even
    // if its type byte matches.
    if (file[at + kBhType] == type && loadLE32(file.data() + at) != 0) return at;
  }
  // The damage cases below use the result without testing it, so the generated file must hold a
  // block of the type they ask for.
  return 0;
}

TEST(Kvdb, DamagedFilesAreNamed) {
  constexpr int kBlock = 4096;
  struct Case {
    const char* name;
    const char* file;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* place;    // in the problem line
    const char* message;  // in the same line
  };
  // A place names block and dbkey together: block 2 of area 8, which has 6 record bits, has dbkey
  // 2 << 6 = 128. Overwriting its first word with 4711 must be reported under the expected 128,
  // with 4711 as what was found. The version row writes 0x105A, which is 4186 in the message, one
  // below the expected 4187.
  const Case cases[] = {
      {"wrong dbkey", "sales_8.d1", [](std::vector<uint8_t>& f) { storeLE32(f.data() + kBlock * 2, 4711); },
       "sales_8.d1: area 8 block 2 dbkey 128 type OBJECT", "damaged block (dbkey): found 4711"},
      {"directory entry past the block", "sales.db",
       [](std::vector<uint8_t>& f) {
         const size_t rm = findBlock(f, kBlock, kBlockRm);
         // Directory entries are two bytes, so + 2 selects the second. 4095 fills the 12 offset
         // bits and points at the last byte of a 4096-byte block, leaving no room for a record.
         storeLE16(f.data() + rm + kRmDirectory + 2, 4095);
       },
       "sales.db: area 1 block", "type RM: damaged block (directory entry)"},
      {"fragment past the block", "sales.d1",
       [](std::vector<uint8_t>& f) {
         const size_t rm = findBlock(f, kBlock, kBlockRm);
         const int offset = loadLE16(f.data() + rm + kRmDirectory) & 0x0FFF;
         // The directory entry stays as it was, so the damage shows up when the check goes into
         // the fragment itself.
         f[rm + static_cast<size_t>(offset)] = 0x7F;
       },
       "sales.d1: area 6 block", "type RM: damaged block (fragment)"},
      {"index entry past the used area", "sales.db",
       [](std::vector<uint8_t>& f) {
         const size_t index = findBlock(f, kBlock, kBlockIndex);
         f[index + kIxEntries + 3 + 1] = 250;
       },
       "sales.db: area 1 block", "type INDEX: damaged block (index entry)"},
      {"version word 0x105A", "sales.db", [](std::vector<uint8_t>& f) { storeLE16(f.data() + kEhVersion, 0x105A); },
       "sales.db: extent header", "damaged block (version word): version word 4186, expected 4187"},
      {"another database's stamps", "sales_7.d2",
       [](std::vector<uint8_t>& f) { storeLE32(f.data() + kEhCreation, loadLE32(f.data() + kEhCreation) - 86400); },
       "sales_7.d2: area 7 extent header", "damaged block (extent stamps)"},
      {"object block total", "sales_9.d1", [](std::vector<uint8_t>& f) { storeLE32(f.data() + kBlock * 2 + 16, 9); },
       "sales_9.d1: area 9 block 2", "damaged block (object block)"},
  };
  for (const Case& c : cases) {
    kv::test::TempDir dir;
    std::string error;
    ASSERT_EQ(kvdbCreate(threeAreas(dir.path(), kBlock), &error), 0) << error;
    std::vector<uint8_t> file = readFile(dir.path() / c.file);
    c.damage(file);
    writeFile(dir.path() / c.file, file);
    const KvdbCheckResult result = kvdbCheck((dir.path() / "sales").string());
    bool named = false;
    for (const std::string& line : result.problems) {
      // Place and message must be in one line. Further problem lines are accepted, as one changed
      // word may upset more than one check.
      named = named || (line.find(c.place) != std::string::npos && line.find(c.message) != std::string::npos);
    }
    EXPECT_TRUE(named) << c.name << ": " << (result.problems.empty() ? "no problem" : result.problems.front());
  }
}

// After-image extents: each first block's header form, and while
// after-imaging is on, one busy extent, the master block's current one, of
// this database's generation.
TEST(Kvdb, AfterImageExtentHeadersAreChecked) {
  constexpr int kBlock = 4096;
  struct Case {
    const char* name;
    const char* file;
    int offset;  // in the extent's first block (file block 1)
    uint32_t value;
    const char* message;
  };
  // The first two rows break the form of one header. The other three leave it well formed and show
  // up against the master block or the other extent: creation leaves sales.a1 busy, so marking
  // sales.a2 busy gives 2. Each after-image extent is an area of its own, 10 and 11 after the
  // requested 7 to 9.
  const Case cases[] = {
      {"state 9", "sales.a1", kAeState, 9, "sales.a1: area 10 block 1 dbkey 1: after-image extent header: length"},
      {"version 2", "sales.a2", kAiExtentHeader - kAeVersionEnd, 2, "sales.a2: area 11 block 1 dbkey 1: after-image"},
      {"a second busy extent", "sales.a2", kAeState, kAiStateBusy, "after-imaging is on with 2 busy extents"},
      {"another generation's reference date", "sales.a1", kAeReference, 12345, "of another database or after-imaging"},
      {"another sequence", "sales.a1", kAeSequence, 7, "busy, but not the master block's current extent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kv::test::TempDir dir;
    KvdbCreateOptions options = threeAreas(dir.path(), kBlock);
    options.aiExtents = {{true, 64}, {false, 0}};
    std::string error;
    ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
    // The untouched database has to pass first, so that the message found later comes from the
    // changed word.
    EXPECT_EQ(kvdbCheck(options.db).problems, std::vector<std::string>{});
    std::vector<uint8_t> file = readFile(dir.path() / c.file);
    storeLE32(file.data() + kBlock + c.offset, c.value);
    writeFile(dir.path() / c.file, file);
    const KvdbCheckResult result = kvdbCheck(options.db);
    bool named = false;
    for (const std::string& line : result.problems) named = named || line.find(c.message) != std::string::npos;
    EXPECT_TRUE(named) << ::testing::PrintToString(result.problems);
  }
}

// What an open leaves is not damage: it stamps every extent in the slot
// the control header names and flips only the control header's slot word;
// a master block saying "in use" (a crash) is reported as such, and every
// block is still checked.
TEST(Kvdb, AnOpenedOrCrashedDatabaseIsNotReportedAsDamaged) {
  constexpr int kBlock = 4096;
  kv::test::TempDir dir;
  std::string error;
  ASSERT_EQ(kvdbCreate(threeAreas(dir.path(), kBlock), &error), 0) << error;
  const std::string db = (dir.path() / "sales").string();
  const uint64_t blocks = kvdbCheck(db).blocksChecked;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    std::vector<uint8_t> file = readFile(entry.path());
    // Both stamps have two slots four bytes apart. The second slot gets the old creation stamp and
    // one open stamp shared by every file; the extents must agree in that slot once the slot word
    // in sales.db selects it.
    storeLE32(file.data() + kEhCreation + 4, loadLE32(file.data() + kEhCreation));
    storeLE32(file.data() + kEhOpen + 4, 123456789);
    if (entry.path().extension() == ".db") storeLE16(file.data() + kEhSlot, 1);
    writeFile(entry.path(), file);
  }
  const KvdbCheckResult opened = kvdbCheck(db);
  EXPECT_EQ(opened.problems, std::vector<std::string>{});
  EXPECT_EQ(opened.blocksChecked, blocks);

  std::vector<uint8_t> schema = readFile(db + ".d1");
  storeLE32(schema.data() + kBlock + kMbDbState, kDbStateInUse);
  writeFile(db + ".d1", schema);
  const KvdbCheckResult crashed = kvdbCheck(db);
  ASSERT_EQ(crashed.problems.size(), 1u) << crashed.problems.front();
  EXPECT_NE(crashed.problems[0].find("sales.d1: area 6 block 1"), std::string::npos) << crashed.problems[0];
  EXPECT_NE(crashed.problems[0].find("not closed cleanly"), std::string::npos) << crashed.problems[0];
  EXPECT_EQ(crashed.blocksChecked, blocks);
}

// Changed bytes anywhere in the files: the check reads nothing outside a
// block and ends (a changed byte inside a value may go unseen: the format
// has no checksum).
TEST(Kvdb, RandomDamageIsSurvived) {
  kv::test::TempDir dir;
  std::string error;
  KvdbCreateOptions options = threeAreas(dir.path(), 1024);
  ASSERT_EQ(kvdbCreate(options, &error), 0) << error;
  const char* files[] = {"sales.db", "sales.d1", "sales_8.d1"};
  // The seed is fixed and mt19937 gives the same sequence everywhere, so a failing round can be
  // repeated.
  std::mt19937 rng(7);
  int found = 0;
  for (int round = 0; round < 300; ++round) {
    const fs::path path = dir.path() / files[round % std::size(files)];
    const std::vector<uint8_t> good = readFile(path);
    std::vector<uint8_t> bad = good;
    // Changes one to six bytes. A place may be drawn twice or a byte may get its old value, so a
    // round can change fewer bytes than n, or none.
    for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n) bad[rng() % bad.size()] = static_cast<uint8_t>(rng());
    writeFile(path, bad);
    found += kvdbCheck((dir.path() / "sales").string()).problems.empty() ? 0 : 1;
    // Without putting the good bytes back, damage would add up over the rounds and the final check
    // could not pass.
    writeFile(path, good);
  }
  // Much of a small database's bytes are free space, whose contents do not
  // matter; damage to its structure is found.
  EXPECT_GT(found, 30);
  EXPECT_TRUE(kvdbCheck((dir.path() / "sales").string()).problems.empty());
}

TEST(Kvdb, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(KvdbCreateOptions&)> change;
    const char* message;
  };
  // Unchanged, the request is valid, so each row's single change is the cause of the refusal. At
  // 4096-byte blocks, 257 KB is 64 blocks and 1 KB over, and a fixed log extent of 4 KB is one
  // block. areas[1] is area 8 in the message, as numbering starts at 7.
  const Case cases[] = {
      {"block size 512", [](KvdbCreateOptions& o) { o.blockSize = 512; }, "block size 512 is not one of"},
      {"block size 16384", [](KvdbCreateOptions& o) { o.blockSize = 16384; }, "block size 16384 is not one of"},
      {"record bits 9", [](KvdbCreateOptions& o) { o.areas[1].recordBits = 9; }, "area 8: record bits 9"},
      {"variable extent in the middle", [](KvdbCreateOptions& o) { o.areas[0].extents[0].fixed = false; },
       "only the last extent may be variable"},
      {"fixed extent of part of a block", [](KvdbCreateOptions& o) { o.areas[2].extents[0].sizeKb = 257; },
       "fixed extent of 257 KB"},
      {"cluster of 10 KB", [](KvdbCreateOptions& o) { o.clusterKb = 10; }, "cluster size 10 KB"},
      {"variable log extent before a fixed one", [](KvdbCreateOptions& o) { o.biExtents = {{}, {true, 64}}; },
       "before-image area: only the last extent may be variable"},
      {"fixed log extent of one block", [](KvdbCreateOptions& o) { o.biExtents = {{true, 4}}; },
       "before-image area: fixed extent of 4 KB"},
      {"variable two-phase extent", [](KvdbCreateOptions& o) { o.tlExtents = {{true, 32}, {}}; },
       "two-phase area: only fixed extents"},
      {"two-phase extent of its header only", [](KvdbCreateOptions& o) { o.tlExtents = {{true, 16}}; },
       "two-phase area: fixed extent of 16 KB"},
      {"coordinator of 12 characters", [](KvdbCreateOptions& o) { o.coordinator = "twelve-chars"; },
       "coordinator nickname longer than 11"},
  };
  for (const Case& c : cases) {
    kv::test::TempDir dir;
    KvdbCreateOptions options = threeAreas(dir.path(), 4096);
    c.change(options);
    std::string error;
    EXPECT_EQ(kvdbCreate(options, &error), 1) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    // An empty directory shows that a refused request leaves no file behind, complete or partial.
    EXPECT_EQ(dir.entries(), 0) << c.name;
  }

  // An existing database stays as it was.
  kv::test::TempDir dir;
  std::string error;
  ASSERT_EQ(kvdbCreate(threeAreas(dir.path(), 1024), &error), 0) << error;
  const auto before = readFile(dir.path() / "sales.d1");
  KvdbCreateOptions again = threeAreas(dir.path(), 4096);
  // The second request differs in block size and areas, so a write would change sales.d1 and show
  // in the comparison.
  again.areas.pop_back();
  EXPECT_EQ(kvdbCreate(again, &error), 1);
  EXPECT_NE(error.find("exists"), std::string::npos) << error;
  EXPECT_EQ(readFile(dir.path() / "sales.d1"), before);
  // One file of a database in the way is enough.
  fs::remove(dir.path() / "sales.db");
  EXPECT_EQ(kvdbCreate(threeAreas(dir.path(), 1024), &error), 1);
  EXPECT_FALSE(fs::exists(dir.path() / "sales.db"));
}

TEST(Kvdb, Program) {
  kv::test::TempDir dir;
  const std::string db = (dir.path() / "inv").string();
  // No row creates this database: the two create commands that use the name are refused, so later
  // rows can rely on it being absent.
  const std::string missing = db + "x";
  const std::string coordinator = db + "tl";
  struct Case {
    std::vector<const char*> args;
    int code;
    const char* output;  // expected in standard output or error
  };
  // The rows run in order in one directory: the first creates the database that later ones check
  // and show. Codes are 0 for success, 1 for a request that was refused or failed and 2 for a bad
  // command line. An empty expected text matches any output.
  const Case cases[] = {
      {{"kvdb", "create", db.c_str(), "-blocksize", "2048", "-area", "7:f128,v", "-cluster", "512"}, 0, ""},
      {{"kvdb", "check", db.c_str()}, 0, "extent 7.1 fixed 128 KB"},
      {{"kvdb", "create", db.c_str(), "-area", "9:x"}, 2, "bad value for -area"},
      {{"kvdb", "create", db.c_str(), "-pages", "4"}, 2, "unknown option -pages"},
      {{"kvdb", "check"}, 2, "usage:"},
      {{"kvdb", "create", missing.c_str(), "-ai", "3:f64,v"}, 2, "bad value for -ai"},
      {{"kvdb", "create", missing.c_str(), "-tl", "f48,v"}, 1, "two-phase area: only fixed extents"},
      {{"kvdb", "create", coordinator.c_str(), "-tl", "f48,f32"}, 0, ""},
      {{"kvdb", "check", coordinator.c_str()}, 0, "area 4 \"Two-Phase Recovery Area\" type 4"},
      {{"kvdb", "roll-forward", db.c_str(), missing.c_str()}, 1, "has after-imaging off"},
      {{"kvdb", "check", missing.c_str()}, 1, "cannot read"},
      // Without a broker the database is opened single-user, read-only.
      {{"kvdb", "show", db.c_str(), "_Latch", "1"}, 0, "_Latch 1: 2=1 3=\"MTL_MTX\""},
      {{"kvdb", "show", db.c_str(), "-16417", "31"}, 0, "_Latch 31: 2=31 3=\"MTL_BF8\""},
      {{"kvdb", "show", db.c_str(), "_Resrc"}, 0, "_Resrc 23: 2=23 3=\"22\""},
      {{"kvdb", "show", db.c_str(), "_Latch", "32"}, 1, "row 32 of _Latch: -1"},
      {{"kvdb", "show", db.c_str(), "_Nothing"}, 1, "_Nothing is no virtual table"},
      {{"kvdb", "show", db.c_str(), "-16414"}, 1, "-16414 is no virtual table"},
      {{"kvdb", "show", db.c_str(), "_Latch", "0"}, 2, "usage:"},
      {{"kvdb", "show", missing.c_str(), "_Latch"}, 1, "cannot open"},
  };
  for (const Case& c : cases) {
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0, errSize = 0;
    FILE* out = open_memstream(&outText, &outSize);
    FILE* err = open_memstream(&errText, &errSize);
    const int code = kvdbMain(static_cast<int>(c.args.size()), c.args.data(), out, err);
    // The memory streams bring their buffers and sizes up to date on close, so both are closed
    // before the text is read. The buffers belong to the caller and are freed after copying.
    std::fclose(out);
    std::fclose(err);
    const std::string text = std::string(outText) + errText;
    std::free(outText);
    std::free(errText);
    EXPECT_EQ(code, c.code) << c.args[1] << ": " << text;
    EXPECT_NE(text.find(c.output), std::string::npos) << text;
  }
}

}  // namespace
