// The logger: eight levels (0 EMERG ... 7 DEBUG) and any number of output
// channels kept in a process-wide ring, newest first.
//
// With no channel configured nothing is written: a driver inside someone
// else's process must not spill its chatter onto the application's standard
// error. Setting KV_LOG_STDERR to a level 0-7 adds a standard-error channel at
// that level (time stamp and level name) when the first message is logged.
//
// The ring and every channel's state are guarded by one re-entrant lock,
// held while a channel's write callback runs: a callback may log, but it must
// not close a channel other than its own.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>

// Style flags of a channel.
enum : unsigned {
  LOG_STYLE_DATE_LINES = 1,  // a date line when the local date changes
  LOG_STYLE_TIMESTAMP = 2,   // "hh:mm:ss " or "mm/dd/yyyy hh:mm:ss "
  LOG_STYLE_LEVEL = 4,       // the level name
  LOG_STYLE_PROGRAM = 8,     // the logger's program name (none is ever set)
  LOG_STYLE_SOURCE = 16,     // "(path:line) "
};

struct LogChannel;
// Receives one finished line (a date line or a message line ending in "\n").
using LogWriteFn = void (*)(LogChannel* channel, int level, const char* line);
using LogCloseFn = void (*)(LogChannel* channel);

struct LogChannel {
  LogChannel* next;
  LogChannel* previous;
  uint32_t masks[8];  // per level: the message mask bits this channel takes
  unsigned style;
  int last_month, last_day, last_year;  // date of the last date line, 0 until the first
  LogWriteFn write;
  LogCloseFn close;  // may be null
  FILE* stream;
};

// Log a message. The level is clamped to 0..7. In the format, "%F" stands for
// the source path, "%L" for the line and "%m" for errno_text(errno); only its
// first line is used, and a line is cut to 2048 bytes (keeping its newline).
// errno is preserved. All return 0.
int util_log(int level, const char* source, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int util_log_mask(int level, const char* source, int line, uint32_t mask, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
int util_vlog(int level, const char* source, int line, uint32_t mask, const char* format,
              va_list args);
int log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
int log_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
int log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
int log_debug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Channel constructors: the bits are set in the masks of levels 0..level
// and the channel goes to the head of the ring. A message of level L with
// mask M is taken when M is 0 or shares a bit with masks[L]. Each returns
// null when memory runs out; log_channel_file also when the file cannot be
// opened for appending.
LogChannel* log_channel_new(int level, uint32_t bits, unsigned style);
LogChannel* log_channel_callbacks(LogWriteFn write, LogCloseFn close, int level, uint32_t bits,
                                  unsigned style);
LogChannel* log_channel_null(int level, uint32_t bits, unsigned style);
// Writes with fputs and flushes; closes the stream when the channel is closed.
LogChannel* log_channel_stream(FILE* stream, int level, uint32_t bits, unsigned style);
// As log_channel_stream but leaves the stream open.
LogChannel* log_channel_stream_keep(FILE* stream, int level, uint32_t bits, unsigned style);
LogChannel* log_channel_file(const char* path, int level, uint32_t bits, unsigned style);

// Clamps the level to 0..7, sets the bits in masks 0..level and clears them above.
void log_set_level(LogChannel* channel, int level, uint32_t bits);
// log_set_level with all 32 bits.
void log_set_level_all(LogChannel* channel, int level);
// Runs the close callback, unlinks the channel and frees its record: the
// pointer must not be used afterwards.
void log_channel_close(LogChannel* channel);
void log_channel_close_all();

struct LogFlagName {
  const char* name;
  unsigned bits;
};
// Splits the text at commas (no trimming), looks each piece up in the table
// by exact comparison and ORs its bits into *result. Returns 0, or -1 at the
// first piece not in the table (bits of earlier pieces stay set). An empty
// text names nothing and returns 0.
int flags_from_names(const char* text, const LogFlagName* table, int rows, unsigned* result);

// The system's text for an errno value ("Unknown error %u" when it has none).
// Thread-safe: the text lives in a per-thread buffer, valid until the same
// thread calls again.
const char* errno_text(int value);

// Test hooks. The clock returns the local time used for time stamps and date
// lines (null: the real clock). The reset closes every channel, restores the
// real clock and makes the next message read KV_LOG_STDERR again.
using LogClockFn = std::tm (*)();
void log_set_clock_for_tests(LogClockFn now);
void log_reset_for_tests();
