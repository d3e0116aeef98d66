/*
 * Ends the process on purpose at a chosen point so that crash recovery can be tried.
 * rlCrashTestPrepare reads the settings, gives each user slot a copy and installs blockWriteHook
 * with the block writers; until then the table is empty and the hooks return at once. Each hook
 * finds the record of the context's user through recordOf. The sign of the count picks the hook
 * that acts: positive for block writes, negative for transaction ends, while the exit marker alone
 * governs backouts.
 */
#include "devevoza/dbmgr/rl/crash_test.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devevoza/dbmgr/block/block_io.h"
#include "devevoza/dbmgr/env/environment.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/dbmgr/rl/bi_log.h"
#include "devevoza/support/dbut_files.h"

namespace {

constexpr uint32_t kFirstSeed = 12345;

// The table of this process's open database, by user number; empty while
// crash testing is off.
std::vector<CrashTestRecord> records;

// The lookup reports success with 0; on failure the callers keep the default already in the
// record.
bool setting(const char* name, char* out, size_t size) { return dbut_utgetenvwithsize(name, out, size) == 0; }

CrashTestRecord* recordOf(DsmContext* context) {
  if (records.empty() || context == nullptr || context->user == nullptr) return nullptr;
  const auto number = static_cast<size_t>(context->user->userNumber);
  // Added records copy record 0 as it stands now, its seed and tries included. Growing can move
  // the table, so a pointer from an earlier call must not be kept.
  if (number >= records.size()) records.resize(number + 1, records.front());
  return &records[number];
}

// Ends the process as a crash would: no close, nothing flushed.
[[noreturn]] void goDown(DsmContext* context) {
  // Must come before _exit, which runs no exit handlers and never returns.
  bkAbnormalEndSet(context);
  ::_exit(0);
}

void blockWriteHook(DsmContext* context, const char* where) {
  CrashTestRecord* r = recordOf(context);
  if (r == nullptr || r->count <= 0) return;
  if (r->count == 1) {
    // Random mode: the generator's state is the user's own, so a run is
    // repeated by its seed.
    std::srand(r->seed);
    const int drawn = std::rand();
    r->seed = static_cast<uint32_t>(drawn);
    ++r->tries;
    // With the default ratio 0.1 the limit is 3272.6: a draw of 3272 goes down, one of 3273 lets
    // the write go on.
    if (static_cast<double>(drawn) < static_cast<double>(r->ratio) * 32726.0) {
      dbLogMessage(context, "%Bgoing down seed = %l ntries = %l caller = %s",
                   {{int64_t{drawn}, int64_t{r->tries}, where}});
      goDown(context);
    }
    return;
  }
  // With a count of 3, the first two writes return here and the third goes down before it is made.
  if (++r->tries < r->count) return;
  if (r->tries > r->count) dbLogMessage(context, "%LCrash greater than ntries");
  dbLogMessage(context, "%BForced crash before %s %l", {{where, int64_t{r->tries}}});
  goDown(context);
}

}  // namespace

void rlCrashTestPrepare(DsmContext* context) {
  // Both the table and the hook are reset first, so a later open without the enabling value leaves
  // testing off.
  records.clear();
  bkSetCrashTest(nullptr);
  char text[32] = {};
  if (!setting("BKCRASHNUMBER", text, sizeof text) || std::strcmp(text, kCrashTestNumber) != 0) return;
  CrashTestRecord settings;
  settings.seed = kFirstSeed;
  if (setting("BKCRASHCOUNT", text, sizeof text)) settings.count = std::atoi(text);
  if (setting("BKCRASHSEED", text, sizeof text)) settings.seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  if (setting("BKCRASHRATIO", text, sizeof text)) settings.ratio = std::strtof(text, nullptr);
  if (setting("BKCRASHEXIT", text, sizeof text)) settings.exitMarker = std::atoi(text);
  // At least one record is made, because an empty table means testing is off and recordOf copies
  // the first record when it grows.
  records.assign(static_cast<size_t>(std::max<int32_t>(1, context->environment->control->totalSlots)), settings);
  bkSetCrashTest(blockWriteHook);
  dbLogMessage(context, "%BCrash testing is on: count %d, seed %l, exit before a backout %d.",
               {{int{settings.count}, int64_t{settings.seed}, int{settings.exitMarker}}});
}

bool rlCrashTesting() { return !records.empty(); }

void rlCrashTestEnd(DsmContext* context) {
  CrashTestRecord* r = recordOf(context);
  if (r == nullptr || r->count >= 0) return;
  // Here tries runs downward to meet the negative count: with -2 the first end makes it -1 and
  // returns, the second makes it -2 and goes down.
  if (--r->tries != r->count) return;
  dbLogMessage(context, "%BForced crash before end of transaction %d", {{int{context->user->transaction}}});
  // This path asks for a log flush, with the highest possible limit, before it ends the process;
  // the other two hooks do not.
  rlBiFlushTo(context, UINT64_MAX);
  goDown(context);
}

void rlCrashTestBackout(DsmContext* context) {
  CrashTestRecord* r = recordOf(context);
  if (r == nullptr || r->exitMarker == 0) return;
  dbLogMessage(context, "%LForced exit before %s for pid %i", {{"tmrej", int{::getpid()}}});
  goDown(context);
}
