// The buffer pool against its plain counterparts, one run:
//  - random reads of 4096-byte blocks from one data area (1 GB by default)
//    through a pool holding 10% of it, against pread of the same blocks;
//  - resident hits (lock and release) against a lookup of the same keys in
//    a hash map under a mutex.
// Each is measured in three set-ups of the same database: a shared
// environment as a self-service client sees it with the default spin count
// of 0 (every latch queued, buffers guarded by latch-table entries), the
// same with a spin count of 100 (spin latches, buffers guarded by their
// lock words), and a single-user private environment (no latches).
//
//   kv_block_pool_bench [MB] [directory] [--setups queued,spin,private]
//                       [--reads N] [--hits N] [--repeats N] [--hash N]
// (--hash sets the buffer hash size; by default it is the first prime not
// below a quarter of the buffers.)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/storage/engine_setup.h"
#include "devevoza/dbmgr/block/areas.h"
#include "devevoza/dbmgr/block/buffer_pool.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/semaphores.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/format/block_bytes.h"
#include "kvdb.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::kBlockSize;
using bench::kDataArea;
constexpr int kRecordBits = 5;
constexpr int kResident = 1000;

struct Options {
  int64_t megabytes = 1024;
  std::filesystem::path dir = "/tmp";
  std::string setups = "queued,spin,private";
  int reads = 400000;
  int hits = 2000000;
  int repeats = 5;
  int32_t hash = 0;  // buffer hash size; 0: the first prime not below buffers / 4
};

enum class Setup { Queued, Spin, Private };

template <typename Body>
double nanosPer(int count, Body body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
}

double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

int fail(const char* what) {
  std::fprintf(stderr, "block_pool_bench: %s\n", what);
  return 1;
}

// Gives every block of the extent file its dbkey (blocks 3 on; 1 and 2 are
// the area and object blocks).
bool stampBlocks(const std::string& path, int64_t blocks) {
  FILE* file = std::fopen(path.c_str(), "r+b");
  if (!file) return false;
  std::vector<uint8_t> chunk(256 * kBlockSize, 0);
  for (int64_t first = 3; first <= blocks; first += 256) {
    const int64_t count = std::min<int64_t>(256, blocks - first + 1);
    for (int64_t i = 0; i < count; ++i) {
      uint8_t* block = chunk.data() + i * kBlockSize;
      storeLE32(block, static_cast<uint32_t>((first + i) << kRecordBits));
      block[kBhType] = kBlockRm;
      block[kBhChain] = kChainNone;
    }
    std::fseek(file, static_cast<long>(first * kBlockSize), SEEK_SET);
    std::fwrite(chunk.data(), kBlockSize, static_cast<size_t>(count), file);
  }
  std::fclose(file);
  return true;
}

// Opens the database's areas and the pool in the given set-up; null on
// failure.
DsmContext* openPool(Setup setup, const std::string& db, const KvdbCheckResult& check,
                     int32_t buffers, int32_t hash) {
  DsmContext* context = dbContextNew();
  context->environment = dbEnvironmentNew();
  DbEnvironment* env = context->environment;
  env->path = db;
  DbSharedControl* control = env->control;
  control->bufferCount = buffers;
  control->bufferHash = hash;
  if (setup == Setup::Private) {
    if (dbPrivateEnvironmentOpen(context, kBlockSize) != 0) return nullptr;
    context->user = env->ownUser;
  } else {
    env->processKind = kProcessSelfService;
    control->totalSlots = 8;
    control->serverSlots = 2;
    control->userSlots = 6;
    control->lockEntries = 256;
    control->spinCount = setup == Setup::Spin ? 100 : 0;
    control->blockSize = kBlockSize;
    dbBlockSizeValues(control, kBlockSize);
    dbSettingsNormalize(context);
    if (dbShmCreate(context) != 0) return nullptr;
    latchTableInit(context);
    if (dbUserTableAlloc(context) != 0 || semUsersCreate(context) != 0) return nullptr;
    context->user = dbUserSlotClaim(context, 0, kProcessSelfService);
  }
  if (bench::openAreas(context, check) != 0 || bmInitPool(context) != 0) return nullptr;
  env->control->reliableWrite = 0;
  return context;
}

void closePool(Setup setup, DsmContext* context) {
  DbEnvironment* env = context->environment;
  bkCloseAllExtents(context);
  if (setup != Setup::Private) {
    semReleaseAll(context);
    dbShmDetach(context);
  }
  dbEnvironmentFree(env);
  dbContextFree(context);
}

void report(const char* what, double ours, const char* against, double theirs, double target) {
  std::printf("  %-32s %8.1f ns   %-24s %8.1f ns   ratio %.2f (target <= %.1f)\n", what, ours,
              against, theirs, ours / theirs, target);
}

bool parse(int argc, char** argv, Options* options) {
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--setups" && hasValue) {
      options->setups = argv[++i];
    } else if (arg == "--reads" && hasValue) {
      options->reads = std::atoi(argv[++i]);
    } else if (arg == "--hits" && hasValue) {
      options->hits = std::atoi(argv[++i]);
    } else if (arg == "--hash" && hasValue) {
      options->hash = std::atoi(argv[++i]);
    } else if (arg == "--repeats" && hasValue) {
      options->repeats = std::atoi(argv[++i]);
    } else if (arg.rfind("--", 0) == 0) {
      return false;
    } else if (positional == 0) {
      options->megabytes = std::atoll(arg.c_str());
      ++positional;
    } else if (positional == 1) {
      options->dir = arg;
      ++positional;
    } else {
      return false;
    }
  }
  return options->megabytes > 0 && options->reads > 0 && options->hits > 0 &&
         options->repeats > 0 && options->hash >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, &options)) {
    return fail("usage: kv_block_pool_bench [MB] [directory] [--setups queued,spin,private] "
                "[--reads N] [--hits N] [--repeats N] [--hash N]");
  }
  const std::filesystem::path dir = options.dir / ("kvblockbench" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const int64_t blocks = options.megabytes * 1024 * 1024 / kBlockSize;
  const auto buffers = static_cast<int32_t>(blocks / 10);

  const std::string db = (dir / "bench").string();
  if (bench::createDatabase(db, 0, kRecordBits) != 0) return 1;
  const KvdbCheckResult check = kvdbCheck(db);
  std::string areaPath;
  for (const ExtentRecord& extent : check.extents) {
    if (extent.area == kDataArea) areaPath = extent.path;
  }
  if (!stampBlocks(areaPath, blocks)) return fail("cannot write the area");

  std::mt19937 random(17);
  std::uniform_int_distribution<int64_t> anyBlock(3, blocks);
  std::vector<int64_t> order(static_cast<size_t>(options.reads));
  for (int64_t& block : order) block = anyBlock(random);
  std::vector<int32_t> resident(static_cast<size_t>(options.hits));
  for (int32_t& key : resident) key = static_cast<int32_t>((3 + random() % kResident) << kRecordBits);
  std::unordered_map<int64_t, void*> map;
  std::mutex mutex;
  for (int i = 0; i < kResident; ++i) map[(int64_t{kDataArea} << 32) | ((3 + i) << kRecordBits)] = &map;
  const int fd = ::open(areaPath.c_str(), O_RDONLY);
  if (fd < 0) return fail("cannot open the area");
  std::vector<uint8_t> image(kBlockSize);

  std::printf("area %lld MB, %d buffers (10%%), %d random reads, %d resident hits over %d blocks%s\n",
              static_cast<long long>(options.megabytes), buffers, options.reads, options.hits,
              kResident, options.hash ? (", hash size " + std::to_string(options.hash)).c_str() : "");
  const struct {
    Setup setup;
    const char* name;
    const char* title;
  } setups[] = {
      {Setup::Queued, "queued", "shared, spin count 0 (queued latches)"},
      {Setup::Spin, "spin", "shared, spin count 100 (spin latches, buffer lock words)"},
      {Setup::Private, "private", "single user, private memory (no latches)"},
  };
  for (const auto& s : setups) {
    if (("," + options.setups + ",").find("," + std::string(s.name) + ",") == std::string::npos) {
      continue;
    }
    DsmContext* context = openPool(s.setup, db, check, buffers, options.hash);
    if (!context) {
      std::printf("%s\n  cannot open the pool of %d buffers\n", s.title, buffers);
      continue;
    }
    auto lockAndRelease = [&](int32_t key) {
      bmReleaseBuffer(context, bmLockBuffer(context, kDataArea, key, kBmShare, 1));
    };
    // Warm the page cache and the pool once, so that both sides read from memory.
    for (int64_t block : order) {
      if (::pread(fd, image.data(), kBlockSize, block * kBlockSize) != kBlockSize) return fail("pread");
      lockAndRelease(static_cast<int32_t>(block << kRecordBits));
    }
    std::vector<double> poolReads, preads, poolHits, mapHits;
    for (int repeat = 0; repeat < options.repeats; ++repeat) {
      poolReads.push_back(nanosPer(options.reads, [&] {
        for (int64_t block : order) lockAndRelease(static_cast<int32_t>(block << kRecordBits));
      }));
      preads.push_back(nanosPer(options.reads, [&] {
        for (int64_t block : order) {
          if (::pread(fd, image.data(), kBlockSize, block * kBlockSize) != kBlockSize) std::abort();
        }
      }));
      poolHits.push_back(nanosPer(options.hits, [&] {
        for (int32_t key : resident) lockAndRelease(key);
      }));
      volatile void* sink = nullptr;
      mapHits.push_back(nanosPer(options.hits, [&] {
        for (int32_t key : resident) {
          std::lock_guard<std::mutex> lock(mutex);
          sink = map.find((int64_t{kDataArea} << 32) | key)->second;
        }
      }));
      (void)sink;
    }
    std::printf("%s\n", s.title);
    report("pool read (10% resident)", fastest(poolReads), "pread of the same block",
           fastest(preads), 1.2);
    report("pool hit (lock and release)", fastest(poolHits), "hash map under a mutex",
           fastest(mapHits), 3.0);
    closePool(s.setup, context);
  }
  ::close(fd);
  std::filesystem::remove_all(dir);
  return 0;
}
