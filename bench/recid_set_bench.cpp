// A RECID set beside std::set<int64_t>: 1,000,000 random inserts, then as
// many finds of keys present and absent, at the sort work file's default
// block size. The set should reach at least half the rate of std::set.
//
//   kv_recid_set_bench [operations] [block kilobytes]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "devevoza/runtime/recid_set.h"
#include "devevoza/runtime/sort_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double millionPerSecond(long operations, Clock::duration took) {
  return operations / std::chrono::duration<double>(took).count() / 1e6;
}

template <typename Insert, typename Find>
void measure(const char* name, const std::vector<int32_t>& keys, Insert insert, Find find) {
  const auto start = Clock::now();
  for (int32_t key : keys) insert(key);
  const auto inserted = Clock::now();
  long found = 0;
  for (int32_t key : keys) found += find(key) ? 1 : 0;
  for (int32_t key : keys) found += find(key ^ 1) ? 1 : 0;
  const auto done = Clock::now();
  std::printf("%-18s insert %6.2f M/s   find %6.2f M/s   (found %ld)\n", name,
              millionPerSecond(static_cast<long>(keys.size()), inserted - start),
              millionPerSecond(2 * static_cast<long>(keys.size()), done - inserted), found);
}

}  // namespace

int main(int argc, char** argv) {
  const long operations = argc > 1 ? std::atol(argv[1]) : 1000000;
  srtSetBlockKb(argc > 2 ? std::atoi(argv[2]) : 0);
  std::mt19937 random(7);
  std::vector<int32_t> keys(static_cast<size_t>(operations));
  for (int32_t& key : keys) key = static_cast<int32_t>(random() & 0x7ffffffe);

  std::set<int64_t> model;
  measure("std::set<int64_t>", keys, [&](int32_t key) { model.insert(key); },
          [&](int32_t key) { return model.count(key) != 0; });

  RecidSet set;
  qrSetOpen(&set, 0);
  measure("RECID set", keys, [&](int32_t key) { qrSetInsert(&set, key, 0, 0); },
          [&](int32_t key) { return qrSetFind(&set, key, 0) != 0; });
  std::printf("block %d bytes, %d cache buffers, sort file %d KB\n", srtBlockSize(), qrCacheAllocated(),
              srtFileEnd() / 1024);
  qrSetClose(&set);
  qrCacheShutdown();
  srtFileClose();
  return 0;
}
