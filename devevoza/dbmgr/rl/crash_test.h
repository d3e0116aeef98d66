// Crash-test hooks: a test build of a workload sets BKCRASHNUMBER to the
// enabling value below and the process then ends itself, with exit status
// 0 and nothing flushed, at a chosen block write, before a chosen
// transaction end or before a backout. The settings come from
// BKCRASHCOUNT, BKCRASHSEED, BKCRASHRATIO and BKCRASHEXIT (environment,
// then the Startup settings), copied into each user's record at the open.
#pragma once

#include <cstdint>

struct DsmContext;

// The value of BKCRASHNUMBER that switches the hooks on.
inline constexpr const char* kCrashTestNumber = "7301594826";

// One user's settings and counters.
struct CrashTestRecord {
  uint32_t seed = 0;      // random mode: the generator's state
  int32_t count = 0;      // N >= 2: go down at the N-th block write; 1: random mode; < 0: at that transaction end
  float ratio = 0.1f;     // random mode: the share of writes that go down
  int32_t exitMarker = 0; // go down before a backout
  int32_t tries = 0;      // block writes or transaction ends so far
};

// At the open: the per-user table when BKCRASHNUMBER holds the enabling
// value (the block writers' hook installed), else none.
void rlCrashTestPrepare(DsmContext* context);
bool rlCrashTesting();
// The hooks: before a transaction's end note, before a backout. (The
// block writers call rlCrashTest.)
void rlCrashTestEnd(DsmContext* context);
void rlCrashTestBackout(DsmContext* context);
