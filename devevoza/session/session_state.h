// The session's own state beside the runtime context: the argument record,
// the console handler, the absent user-interface entries and what the
// start-up and the exit leave behind (session user, terminal, language,
// exit nesting, the ended mark).
#pragma once

#include <cstdint>

// The session's argument record.
struct StartupArgs {
  int count = 0;
  char** vector = nullptr;
  int cutIndex = 0;       // where the vector was cut at "-Wa"; 0 when it was not
  bool prescan = false;   // run the pre-scan on the vector (set by the embedded-SQL layer)
};
StartupArgs& rtStartupArgsRecord();

// The absent user-interface layer: 139 entries that take anything and
// return 0.
inline constexpr int kAbsentEntryCount = 139;
using AbsentEntry = int (*)(...);
extern AbsentEntry rtAbsentEntries[kAbsentEntryCount];
void rtFillAbsentEntries();

// Console events as the console handler numbers them.
inline constexpr int kCtrlC = 0;
inline constexpr int kCtrlBreak = 1;
inline constexpr int kCtrlClose = 2;
inline constexpr int kCtrlLogoff = 5;
inline constexpr int kCtrlShutdown = 6;
// Sets the condition bits an event asks for; always true.
int consoleCtrlHandler(int event);
// Installs the console handler once. There is no console event source on
// this platform: only when the [Startup] setting "ConsoleSignals" is on,
// SIGINT stands for CTRL_C and SIGTERM and SIGHUP for CTRL_CLOSE and
// CTRL_SHUTDOWN; otherwise nothing is installed.
void osSetCtrlHandler();
inline constexpr const char* kConsoleSignalsSetting = "ConsoleSignals";
// The log-off mark (never set here: log-off has no counterpart).
bool rtLogoffMark();

// What rtStartupArgs and rtStartupEnv recorded.
const char* rtSessionUser();
const char* rtTerminalName();  // the console name, or "batch"
const char* rtLanguage();      // -lng, or "?"

// The nesting count of drexit and the abnormal-exit flag.
int rtExitNesting();
bool rtAbnormalExit();
// True once drexit returned with status 0 inside an embedded-SQL call:
// what it freed is gone, so every later request is refused.
bool rtSessionEnded();
// 0 while the session is usable; after it ended, 1 with a message saying so.
int rtCheckSessionUsable();
