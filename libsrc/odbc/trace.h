// The ODBC trace file: every call's entry, arguments and return code, plus
// free-form lines from the rest of the driver. A second stream of the same
// kind (name + "-xa") records the XA calls.
//
// The file is named by KVA_DEBUGFILE, else by the "DebugFile" driver setting
// of section "ODBC"; "stderr" writes to standard error. Substitutions in the
// name: "$$" a dollar, "$H" the home directory and "/", "$P" the process id,
// "$T" the local time as YYYYmmdd-HHMMSS, "$U" the user name; any other "$x"
// and a final "$" are dropped.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

enum TraceStream { TRACE_ODBC = 0, TRACE_XA = 1 };

// What the name substitutions put in.
struct TraceNameFacts {
  std::string home;  // without the trailing "/"
  std::string user;
  long pid = 0;
  std::tm time{};
};
TraceNameFacts Trace_CurrentFacts();
std::string Trace_SubstituteName(std::string_view name, const TraceNameFacts& facts);

// The configured name before substitution: KVA_DEBUGFILE, else the setting.
std::string Trace_ConfiguredName();

// Opens a stream (nothing when no name is configured or the file cannot be
// opened) and writes its header.
void Trace_Open(int which);
// Writes the trailer into the ODBC trace and closes the stream.
void Trace_Close(int which);

// Whether the ODBC trace is on (read atomically; callers build their lines
// only then).
bool Trace_On();
// One line into the ODBC trace (a newline is added; the stream is flushed).
// Returns whether tracing is on.
bool Trace_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool Trace_Write(std::string_view line);
// One line into the XA trace, prefixed "[thread id] " when asked.
bool Trace_XaPrintf(bool withThread, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The ODBC trace stream (null when off), for the logger's channel.
FILE* Trace_Stream();

// A connection string fit for the trace: every PWD value (any case, braced
// or not) is replaced by "********". Lines that show connection strings or
// passwords go through this; the call lines never print texts at all.
std::string Trace_MaskConnectionString(std::string_view text);

// "Wed Dec 16 20:30:44 2026" in English whatever the application's locale.
std::string Trace_TimeText(const std::tm& time);
