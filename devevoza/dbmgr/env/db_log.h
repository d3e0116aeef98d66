// The database's log file (the database path with ".lg"): one line per
// logged message, the time and the process label first, and a date line
// whenever the day changes (the day is kept in the shared control, so every
// process of the database writes one date line a day).
#pragma once

#include <cstdint>
#include <string>

struct DsmContext;

inline constexpr int kMsgLogNotOpened = 2257;
inline constexpr int kMsgLogFileTooLarge = 4162;
inline constexpr int kMsgLogNoSpace = 4163;
inline constexpr int kLogLineLimit = 592;
inline constexpr int kLogLabelBytes = 11;

// The log file of a database path given with or without ".db".
std::string dbLogPath(const std::string& database);
// Opens the environment's log file for appending (a private environment, a
// broker or a shutdown process creates it); 0, or message 2257 and -1.
int dbLogOpen(DsmContext* context, const std::string& database);
void dbLogClose(DsmContext* context);
// Writes one line; 0, or -1 when no log file is open.
int dbLogWrite(DsmContext* context, const char* text);
// The process label of the context's process and user into `out`
// (11 bytes, not terminated): 11, or 0 when the process has none.
int dbLogLabel(const DsmContext* context, char* out);
// Writes the date line (an empty line, 16 blanks and the calendar text).
void dbLogDateLine(DsmContext* context, int file);
// Writes `length` bytes to the file (1: standard output), retrying an
// interrupted write; a full disk or file gives its message.
void bkWriteMessage(DsmContext* context, int file, const char* text, size_t length);

// File-routine statuses that dbIoErrorReport knows.
inline constexpr int kIoWriteFailed = -30006;
inline constexpr int kIoReadFailed = -30005;
inline constexpr int kIoSeekFailed = -30003;
inline constexpr int kIoOpenFailed = -30002;
inline constexpr int kIoBadHandle = -30001;

// Reports a file routine's failure (status, system error) with the two
// values that name the file's place; the fatal ones end in the fatal exit,
// the others only with `fatal` set. Unknown statuses report nothing.
void dbIoErrorReport(DsmContext* context, int status, int error, bool fatal, int64_t first,
                     int64_t second);

// The core-dump request of a fatal exit: writes the crash report when the
// crash trace is installed and returns; a driver never ends its host.
extern "C" void dbut_utcore();
