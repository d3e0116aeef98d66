// The buffer pool against its plain counterparts, one run:
//  - random reads of 4096-byte blocks from one data area (1 GB by default)
//    through a pool holding 10% of it, against pread of the same blocks;
//  - resident hits (lock and release) against a lookup of the same keys in
//    a hash map under a mutex.
// The database lives in a shared environment, as a self-service client
// sees it. Arguments: [MB] [directory].
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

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
constexpr int kBlockSize = 4096;
constexpr int kRecordBits = 5;
constexpr int kArea = 7;
constexpr int kReads = 400000;
constexpr int kHits = 2000000;
constexpr int kResident = 1000;
constexpr int kRepeats = 5;

template <typename Body>
double nanosPer(int count, Body body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
}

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

void report(const char* what, double ours, const char* against, double theirs, double target) {
  std::printf("%-34s %8.1f ns   %-26s %8.1f ns   ratio %.2f (target <= %.1f)\n", what, ours,
              against, theirs, ours / theirs, target);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t megabytes = argc > 1 ? std::atoll(argv[1]) : 1024;
  const std::filesystem::path dir =
      std::filesystem::path(argc > 2 ? argv[2] : "/tmp") / ("kvblockbench" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const int64_t blocks = megabytes * 1024 * 1024 / kBlockSize;

  KvdbCreateOptions options;
  options.db = (dir / "bench").string();
  options.blockSize = kBlockSize;
  options.areas = {{kRecordBits, {{false, 0}}}};
  std::string error;
  if (kvdbCreate(options, &error) != 0) return fail(error.c_str());
  const KvdbCheckResult check = kvdbCheck(options.db);
  std::string areaPath;
  for (const ExtentRecord& extent : check.extents) {
    if (extent.area == kArea) areaPath = extent.path;
  }
  if (!stampBlocks(areaPath, blocks)) return fail("cannot write the area");

  DsmContext* context = dbContextNew();
  context->environment = dbEnvironmentNew();
  DbEnvironment* env = context->environment;
  env->path = options.db;
  env->processKind = kProcessSelfService;
  DbSharedControl* control = env->control;
  control->totalSlots = 8;
  control->serverSlots = 2;
  control->userSlots = 6;
  control->bufferCount = static_cast<int32_t>(blocks / 10);
  control->lockEntries = 256;
  control->blockSize = kBlockSize;
  dbBlockSizeValues(control, kBlockSize);
  dbSettingsNormalize(context);
  if (dbShmCreate(context) != 0) return fail("no shared memory");
  control = env->control;  // the shared copy from now on
  latchTableInit(context);
  if (dbUserTableAlloc(context) != 0 || semUsersCreate(context) != 0) return fail("no user table");
  context->user = dbUserSlotClaim(context, 0, kProcessSelfService);
  if (bkAreaTableNew(context, kAreaTableEntries) != 0) return fail("no area table");
  for (const AreaRecord& area : check.areas) {
    std::vector<AreaExtentSpec> extents;
    for (const ExtentRecord& extent : check.extents) {
      if (extent.area == area.number) {
        extents.push_back({static_cast<uint8_t>(extent.flags), extent.sizeKb, extent.path});
      }
    }
    if (bkOpenArea(context, 0, static_cast<uint32_t>(area.type), area.number, area.recordBits,
                   kBlockSize, extents) != 0) {
      return fail("cannot open the areas");
    }
  }
  if (bmInitPool(context) != 0) return fail("no room for the pool");
  control->reliableWrite = 0;

  std::mt19937 random(17);
  std::uniform_int_distribution<int64_t> anyBlock(3, blocks);
  std::vector<int64_t> order(kReads);
  for (int64_t& block : order) block = anyBlock(random);
  const int fd = ::open(areaPath.c_str(), O_RDONLY);
  std::vector<uint8_t> image(kBlockSize);
  // Warm the page cache and the pool once, so that both sides read from memory.
  for (int64_t block : order) {
    if (::pread(fd, image.data(), kBlockSize, block * kBlockSize) != kBlockSize) return fail("pread");
    bmReleaseBuffer(context, bmLockBuffer(context, kArea, static_cast<int32_t>(block << kRecordBits), kBmShare, 1));
  }
  std::vector<double> poolReads, preads, poolHits, mapHits;
  std::vector<int32_t> resident(kHits);
  for (int32_t& key : resident) key = static_cast<int32_t>((3 + random() % kResident) << kRecordBits);
  std::unordered_map<int64_t, void*> map;
  std::mutex mutex;
  for (int i = 0; i < kResident; ++i) map[(int64_t{kArea} << 32) | ((3 + i) << kRecordBits)] = &map;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    poolReads.push_back(nanosPer(kReads, [&] {
      for (int64_t block : order) {
        BufferControl* b =
            bmLockBuffer(context, kArea, static_cast<int32_t>(block << kRecordBits), kBmShare, 1);
        bmReleaseBuffer(context, b);
      }
    }));
    preads.push_back(nanosPer(kReads, [&] {
      for (int64_t block : order) {
        if (::pread(fd, image.data(), kBlockSize, block * kBlockSize) != kBlockSize) std::abort();
      }
    }));
    poolHits.push_back(nanosPer(kHits, [&] {
      for (int32_t key : resident) bmReleaseBuffer(context, bmLockBuffer(context, kArea, key, kBmShare, 1));
    }));
    volatile void* sink = nullptr;
    mapHits.push_back(nanosPer(kHits, [&] {
      for (int32_t key : resident) {
        std::lock_guard<std::mutex> lock(mutex);
        sink = map.find((int64_t{kArea} << 32) | key)->second;
      }
    }));
    (void)sink;
  }
  auto fastest = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  std::printf("area %lld MB, %d buffers (10%%), %d random reads, %d resident hits over %d blocks\n",
              static_cast<long long>(megabytes), control->bufferCount, kReads, kHits, kResident);
  report("pool read (10% resident)", fastest(poolReads), "pread of the same block", fastest(preads), 1.2);
  report("pool hit (lock and release)", fastest(poolHits), "hash map under a mutex", fastest(mapHits), 3.0);
  ::close(fd);
  bkCloseAllExtents(context);
  semReleaseAll(context);
  dbShmDetach(context);
  dbEnvironmentFree(env);
  dbContextFree(context);
  std::filesystem::remove_all(dir);
  return 0;
}
