// The storage environment's hot paths against their standard counterparts,
// one run: an uncontended latch pair in a shared database against a
// std::mutex lock and unlock, and LIFO pool pieces of 16 to 480 bytes
// against malloc and free.
#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <unistd.h>

#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/latches.h"
#include "devevoza/dbmgr/env/segments.h"
#include "devevoza/dbmgr/env/semaphores.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/storage_pool.h"
#include "devevoza/dbmgr/env/user_control.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPairs = 5000000;
constexpr int kRepeats = 9;  // alternating rounds; the fastest of each is reported
constexpr int kBatch = 64;
// With kBatch pieces a round this makes 50000 x 64 = 3200000 get and free pairs in a timed pass.
constexpr int kRounds = 50000;

// Divides the wall time of one call of body by count, so count has to equal the operations body
// performs: 0.1 s over 5000000 pairs gives 20 ns. The cost of the loop inside body is part of the
// figure on both sides of a comparison.
template <typename Body>
double nanosPer(int count, Body body) {
  const auto start = Clock::now();
  body();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
}

// The fastest round: the one least disturbed by other work on the machine.
double fastest(const std::vector<double>& values) {
  // Needs at least one value, since the minimum of an empty vector is its end iterator and can't
  // be read.
  return *std::min_element(values.begin(), values.end());
}

// Builds a small database environment in shared memory, with this process in one of its user
// slots. Returns null when the segment, the user table or the semaphores can't be made.
DsmContext* openShared(const std::string& path, int32_t spinCount) {
  DsmContext* context = dbContextNew();
  context->environment = dbEnvironmentNew();
  DbEnvironment* env = context->environment;
  env->path = path;
  env->processKind = kProcessSelfService;
  DbSharedControl* control = env->control;
  // The slot counts belong together: 2 server slots and 6 user slots make the 8 in total.
  control->totalSlots = 8;
  control->serverSlots = 2;
  control->userSlots = 6;
  control->bufferCount = 10;
  control->lockEntries = 256;
  control->spinCount = spinCount;
  control->blockSize = 1024;
  dbSettingsNormalize(context);
  if (dbShmCreate(context) != 0) return nullptr;
  latchTableInit(context);
  if (dbUserTableAlloc(context) != 0 || semUsersCreate(context) != 0) return nullptr;
  dbUserSlotClaim(context, 0, kProcessSelfService);
  return context;
}

// The environment is reached through the context, so the context is freed last.
void close(DsmContext* context) {
  semReleaseAll(context);
  dbShmDetach(context);
  dbEnvironmentFree(context->environment);
  dbContextFree(context);
}

// The sizes step by 37 and wrap within 16 to 480: i = 0 gives 16, 1 gives 53, 12 gives 460 and 13
// wraps to 32.
size_t pieceSize(int i) { return 16 + static_cast<size_t>((i * 37) % (480 - 16 + 1)); }

// The target is only printed; a ratio above it doesn't change the exit status.
void report(const char* what, double ours, double theirs, const char* against) {
  std::printf("%-40s %8.1f ns   %-22s %8.1f ns   ratio %.2f (target <= 2.00)\n", what, ours,
              against, theirs, ours / theirs);
}

}  // namespace

int main() {
  std::mutex mutex;
  DsmContext* latches[2];
  std::string paths[2];
  const int32_t spins[2] = {0, 100};
  for (int k = 0; k < 2; ++k) {
    // The process id and the spin count keep the two databases apart from each other and from
    // those of a concurrent run.
    paths[k] = "/kvbench" + std::to_string(getpid()) + "s" + std::to_string(spins[k]);
    latches[k] = openShared(paths[k], spins[k]);
    if (!latches[k]) {
      std::fprintf(stderr, "cannot create the shared memory of %s\n", paths[k].c_str());
      return 1;
    }
  }
  // The pool is measured in an environment of its own that never goes through openShared.
  DsmContext* context = dbContextNew();
  context->environment = dbEnvironmentNew();
  StoragePool* pool = context->environment->pool;
  void* pieces[kBatch];

  std::vector<double> mutexPair, latchPair[2], poolPair, mallocPair;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    mutexPair.push_back(nanosPer(kPairs, [&] {
      for (int i = 0; i < kPairs; ++i) {
        mutex.lock();
        mutex.unlock();
      }
    }));
    for (int k = 0; k < 2; ++k) {
      latchPair[k].push_back(nanosPer(kPairs, [&] {
        for (int i = 0; i < kPairs; ++i) {
          latchLock(latches[k], MTL_GST);
          latchUnlock(latches[k], MTL_GST);
        }
      }));
    }
    poolPair.push_back(nanosPer(kRounds * kBatch, [&] {
      for (int round = 0; round < kRounds; ++round) {
        // Adding round shifts the sizes by one step each round, so a slot of pieces gets a new
        // size each time; the malloc pass uses the same sequence.
        for (int i = 0; i < kBatch; ++i) pieces[i] = stGet(context, pool, pieceSize(i + round));
        // Freeing backwards returns the newest piece first, the LIFO order being measured, and
        // leaves none held between rounds.
        for (int i = kBatch - 1; i >= 0; --i) stFree(context, pool, pieces[i]);
      }
    }));
    mallocPair.push_back(nanosPer(kRounds * kBatch, [&] {
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kBatch; ++i) pieces[i] = std::malloc(pieceSize(i + round));
        for (int i = kBatch - 1; i >= 0; --i) std::free(pieces[i]);
      }
    }));
  }
  for (int k = 0; k < 2; ++k) {
    const std::string label = "latch 7 pair, spin count " + std::to_string(spins[k]);
    report(label.c_str(), fastest(latchPair[k]), fastest(mutexPair), "std::mutex pair");
    close(latches[k]);
  }
  report("stGet/stFree LIFO, 16-480 bytes", fastest(poolPair), fastest(mallocPair), "malloc/free");
  // No shared memory or semaphores were set up for this context, so it's freed directly instead of
  // through close.
  dbEnvironmentFree(context->environment);
  dbContextFree(context);
  return 0;
}
