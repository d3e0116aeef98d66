// The crash trace: when the settings name a report directory, handlers for
// the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) append a
// readable report to "devedezu.<pid>" there (time, exception, registers,
// call stack) and then pass the signal on: to the handler that was there
// before, or, when that was the default, by restoring it and raising the
// signal again, so the host application's own crash handling still runs.
// The report is written with write(2) only.
#pragma once

#include <cstdint>

// The startup setting that names the report directory.
inline constexpr const char* kCrashTraceSetting = "CrashTraceDir";
inline constexpr const char* kCrashReportPrefix = "devedezu.";
// The code that marks the report of rtRaiseFatal.
inline constexpr uint32_t kFatalRaiseCode = 0xE0000003;

// Installs the handlers once when the setting names a directory; 0 when
// installed (now or before), 1 when the setting is absent or too long.
int rtCrashTraceStart();
// The same with the directory given.
int rtCrashTraceInstall(const char* directory);
// The report file's full name, or null when the trace is not installed.
const char* rtCrashReportName();

// The abnormal end: unless -nocore, writes a report marked 0xE0000003 when
// the trace is installed; always returns.
void rtRaiseFatal();
