// The test double of the session subsystem: records every message (number
// or format and arguments) and every drexit, and ends the session the way
// the real exit does at its last step: inside a busy embedded-SQL call a
// status of 0 returns and any other status unwinds to the recovery point;
// otherwise the process-exit hook runs.
#include "devevoza/esql/esql.h"
#include "devevoza/session/codepage.h"
#include "devevoza/session/messages.h"
#include "devevoza/session/session_exit.h"
#include "devevoza/session/settings.h"
#include "devevoza/session/startup.h"
#include "devevoza/support/latin1_case.h"
#include "devevoza/support/process_hooks.h"
#include "fake_calls.h"

using dvzfake::answer;

void drexit(int flags, int status) {
  answer("drexit", 0, {flags, status});
  if (esqlSessionBusy()) {
    if (status == kExitNormal) return;
    rtUnwind(status);
  }
  rtProcessExit(status);
}

// ---- Code pages: no code page loaded, the ISO 8859-1 case maps --------------

const CpCharTable* cpSessionCharTable = nullptr;
const uint8_t* cpUpperMap = kLatin1Upper.data();
const uint8_t* cpLowerMap = kLatin1Lower.data();
const CpUtf8CaseTable* cpSessionUtf8Case = nullptr;

int cpFindTable(const char* source, const char* target, int options, const CpTable** table) {
  if (table) *table = nullptr;
  return static_cast<int>(answer("cpFindTable", 0, {source, target, options}));
}

// Copies: the double has no conversion tables.
int cpConvert(char* target, size_t room, const char* source, size_t sourceLength,
              const CpTable* table, size_t* written) {
  int64_t result = answer("cpConvert", kCpDone, {sourceLength, room, static_cast<const void*>(table)});
  size_t n = sourceLength <= room ? sourceLength : room;
  for (size_t i = 0; i < n; ++i) target[i] = source[i];
  if (written) *written = n;
  return sourceLength <= room ? static_cast<int>(result) : kCpTargetTooSmall;
}

// ---- Start-up steps ------------------------------------------------------

int rtCtxInit(RuntimeContext** cell, bool create, bool shared) {
  return static_cast<int>(answer("rtCtxInit", 0, {static_cast<const void*>(cell), create, shared}));
}
int rtStartupArgs(int argc, char** argv) {
  return static_cast<int>(answer("rtStartupArgs", 0, {argc, static_cast<const void*>(argv)}));
}
int rtStartupEnv() { return static_cast<int>(answer("rtStartupEnv", 0)); }
int drConnectStartupDbs(const char* text, int number, int flags) {
  return static_cast<int>(answer("drConnectStartupDbs", 0, {text, number, flags}));
}
