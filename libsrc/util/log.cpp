/*
 * Sends each log message to a ring of channels, each with its own level masks, style and write
 * callback. The logging entry points end in util_vlog, which expands the format once for the
 * channels that take the message; write_message then adds each channel's prefix, formats the
 * arguments and passes the line to the callback. Channels are built unlinked and join the ring
 * only when complete. One recursive mutex guards the ring, the clock and the environment flag, and
 * it stays held while callbacks run.
 */
#include "util/log.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace {

constexpr size_t kLineSize = 2048;
constexpr int kMaxLevel = 7;
constexpr uint32_t kAllBits = 0xFFFFFFFFu;
// Any of these styles makes append_prefix end the prefix with a colon.
constexpr unsigned kColonStyles = LOG_STYLE_LEVEL | LOG_STYLE_PROGRAM | LOG_STYLE_SOURCE;

// Indexed by level, so the order is fixed: 0 is the most severe, 7 the least.
constexpr const char* kLevelNames[kMaxLevel + 1] = {"EMERG",   "ALERT",  "CRIT", "ERROR",
                                                    "WARNING", "NOTICE", "INFO", "DEBUG"};
// Fixed English names keep date lines independent of the process's locale.
constexpr const char* kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Logger {
  // Recursive because locked code locks again: util_vlog reaches link_channel through
  // read_environment, and log_channel_close_all calls log_channel_close.
  std::recursive_mutex mutex;
  LogChannel ring{};  // sentinel: ring.next is the newest channel
  bool environment_read = false;
  LogClockFn clock = nullptr;

  // An empty ring is the sentinel linked to itself, so linking and unlinking need no special case
  // for the first or last channel.
  Logger() { ring.next = ring.previous = &ring; }
};

// Never destroyed: a thread may still log while the process or the library
// is being torn down.
Logger& logger() {
  static Logger* instance = new Logger;
  return *instance;
}

// Keeps array indexes in range: -1 becomes 0 and 9 becomes 7.
int clamp_level(int level) { return std::clamp(level, 0, kMaxLevel); }

// A bounded text buffer that silently stops at its capacity.
class Text {
 public:
  // The array behind data must hold capacity + 1 bytes, the extra one for the NUL.
  Text(char* data, size_t capacity) : data_(data), capacity_(capacity) { data_[0] = '\0'; }

  size_t size() const { return size_; }
  size_t room() const { return capacity_ - size_; }
  char* data() { return data_; }

  // Appends the whole text or nothing.
  bool append(std::string_view text) {
    if (text.size() > room()) return false;
    std::memcpy(data_ + size_, text.data(), text.size());
    size_ += text.size();
    data_[size_] = '\0';
    return true;
  }
  bool append_number(long value, int width = 0) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    std::string_view number(digits, static_cast<size_t>(end - digits));
    // Pads with zeros on the left: 7 at width 2 gives "07", while a number wider than the width is
    // printed whole.
    for (int pad = width - static_cast<int>(number.size()); pad > 0; --pad)
      if (!append("0")) return false;
    return append(number);
  }
  // The text must not be empty, or this would write before the buffer.
  void set_last(char c) { data_[size_ - 1] = c; }
  // Checks nothing: the size must be within the capacity, and the characters up to it must already
  // be written.
  void resize(size_t size) {
    size_ = size;
    data_[size_] = '\0';
  }

 private:
  char* data_;
  size_t capacity_;  // characters, not counting the terminating NUL
  size_t size_ = 0;
};

// Appends text to a format so that it prints literally: "%" doubled.
bool append_literal(Text& out, std::string_view text) {
  // The result is used as a format again by vsnprintf; a source name holding "%s" would otherwise
  // consume an argument.
  for (char c : text)
    if (!out.append(c == '%' ? std::string_view("%%") : std::string_view(&c, 1))) return false;
  return true;
}

// The format reduced to its first line (at most kLineSize characters), with
// %F, %L and %m replaced, other "%" pairs left for vsnprintf, and one "\n"
// at the end. out must hold kLineSize + 2 bytes.
void log_expand_format(const char* format, const char* source, int line, int saved_errno,
                       char* out) {
  // A full text of kLineSize characters, the newline and the NUL account for the kLineSize + 2
  // bytes.
  Text text(out, kLineSize);
  for (const char* p = format; *p && *p != '\n'; ++p) {
    bool fits;
    if (*p != '%') {
      fits = text.append(std::string_view(p, 1));
    } else if (p[1] == '\0' || p[1] == '\n') {
      fits = text.append("%%");  // a lone "%" at the end prints as itself
    } else {
      ++p;
      switch (*p) {
        case 'F': fits = append_literal(text, source ? source : ""); break;
        case 'L': fits = text.append_number(line); break;
        case 'm': fits = append_literal(text, errno_text(saved_errno)); break;
        // Copying the pair whole keeps "%%F" from being taken for "%F": it prints as a literal
        // "%F". In "%5d" the pair is "%5", and the "d" follows as an ordinary character.
        default: fits = text.append(std::string_view(p - 1, 2)); break;
      }
    }
    // append takes a pair whole or not at all, so running out of room never leaves half of one.
    if (!fits) break;
  }
  std::strcpy(out + text.size(), "\n");
}

// A mask of 0 passes every channel whatever its level. Otherwise one shared bit at this level is
// enough: channel bits 0x5 take mask 0x4 but not 0x2.
bool takes(const LogChannel* channel, int level, uint32_t mask) {
  return mask == 0 || (channel->masks[level] & mask) != 0;
}

// The last date starts as zeros from calloc, so a channel's first message gets a date line; later
// ones get it only when the local date changes.
void write_date_line_if_new(LogChannel* channel, int level, const std::tm& now) {
  int month = now.tm_mon + 1, day = now.tm_mday, year = now.tm_year + 1900;
  if (channel->last_month == month && channel->last_day == day && channel->last_year == year)
    return;
  char buffer[64];
  Text line(buffer, sizeof buffer - 1);
  line.append("\n\t\t");
  line.append(kDayNames[std::clamp(now.tm_wday, 0, 6)]);
  line.append(" ");
  line.append(kMonthNames[std::clamp(now.tm_mon, 0, 11)]);
  line.append(" ");
  line.append_number(day, 2);
  line.append(" ");
  line.append_number(year);
  line.append("\n");
  channel->write(channel, level, line.data());
  channel->last_month = month;
  channel->last_day = day;
  channel->last_year = year;
}

void append_prefix(Text& line, const LogChannel* channel, int level, const char* source,
                   int source_line, const std::tm& now) {
  unsigned style = channel->style;
  if (style & LOG_STYLE_TIMESTAMP) {
    // With date lines on, the date already stands on its own line and the prefix carries only the
    // time.
    if (!(style & LOG_STYLE_DATE_LINES)) {
      line.append_number(now.tm_mon + 1, 2);
      line.append("/");
      line.append_number(now.tm_mday, 2);
      line.append("/");
      line.append_number(now.tm_year + 1900, 4);
      line.append(" ");
    }
    line.append_number(now.tm_hour, 2);
    line.append(":");
    line.append_number(now.tm_min, 2);
    line.append(":");
    line.append_number(now.tm_sec, 2);
    line.append(" ");
  }
  if (style & LOG_STYLE_LEVEL) {
    line.append(kLevelNames[level]);
    line.append(" ");
  }
  // No program name is ever set, so LOG_STYLE_PROGRAM adds nothing here.
  if ((style & LOG_STYLE_SOURCE) && source) {
    line.append("(");
    line.append(source);
    line.append(":");
    line.append_number(source_line);
    line.append(") ");
  }
  // With time, level and source the prefix reads "12:30:05 ERROR (a.cpp:7): ", the colon replacing
  // the last space. The size check matters when only the source style is set and source is null:
  // set_last needs a character to replace.
  if (line.size() > 0 && (style & kColonStyles)) {
    line.set_last(':');
    line.append(" ");
  }
}

void write_message(LogChannel* channel, int level, const char* source, int source_line,
                   const std::tm& now, const char* format, va_list args) {
  if (channel->style & LOG_STYLE_DATE_LINES) write_date_line_if_new(channel, level, now);

  char buffer[kLineSize];
  Text line(buffer, kLineSize - 1);
  append_prefix(line, channel, level, source, source_line, now);
  // vsnprintf uses up its argument list, and the same args must serve each channel that takes the
  // message.
  va_list copy;
  va_copy(copy, args);
  // The size passed counts the NUL, which room() leaves out.
  int written = std::vsnprintf(buffer + line.size(), line.room() + 1, format, copy);
  va_end(copy);
  // On a formatting failure the newline overwrites whatever was left after the prefix, so the line
  // is the prefix alone.
  if (written < 0) {
    line.append("\n");
  } else if (static_cast<size_t>(written) > line.room()) {
    // Cut to the buffer, but keep the line a line.
    line.resize(kLineSize - 1);
    // The line then has 2047 characters, and the one at index 2046 gives way to the newline.
    line.set_last('\n');
  }
  channel->write(channel, level, buffer);
}

std::tm local_now(const Logger& log) {
  // A clock set by log_set_clock_for_tests takes the place of the system time.
  if (log.clock) return log.clock();
  std::tm now{};
  std::time_t seconds = std::time(nullptr);
  localtime_r(&seconds, &now);
  return now;
}

void stream_write(LogChannel* channel, int, const char* line) {
  std::fputs(line, channel->stream);
  // Flushing after each line hands it to the system at once, so it is not lost in the stream
  // buffer if the process dies.
  std::fflush(channel->stream);
}

void stream_close(LogChannel* channel) {
  if (channel->stream) std::fclose(channel->stream);
  channel->stream = nullptr;
}

// A non-null write means util_vlog still expands and formats messages for such a channel; one
// whose write is null is skipped before that work.
void do_nothing_write(LogChannel*, int, const char*) {}
void do_nothing_close(LogChannel*) {}

// With level 4 and bits 1, levels 0 to 4 gain bit 1 and levels 5 to 7 lose it. Bits outside the
// argument keep their setting at every level.
void set_masks(LogChannel* channel, int level, uint32_t bits) {
  level = clamp_level(level);
  for (int i = 0; i <= kMaxLevel; ++i) {
    if (i <= level)
      channel->masks[i] |= bits;
    else
      channel->masks[i] &= ~bits;
  }
}

// A zeroed, unlinked channel, or null when memory runs out.
LogChannel* make_channel(LogWriteFn write, LogCloseFn close, FILE* stream, int level,
                         uint32_t bits, unsigned style) {
  auto* channel = static_cast<LogChannel*>(std::calloc(1, sizeof(LogChannel)));
  if (!channel) return nullptr;
  set_masks(channel, level, bits);
  channel->style = style;
  channel->write = write;
  channel->close = close;
  channel->stream = stream;
  return channel;
}

// Links a finished channel at the head of the ring, so that other threads
// never see one half set up.
LogChannel* link_channel(LogChannel* channel) {
  // Passing null through lets callers nest make_channel in this call without checking for failed
  // memory.
  if (!channel) return nullptr;
  Logger& log = logger();
  std::lock_guard lock(log.mutex);
  channel->previous = &log.ring;
  channel->next = log.ring.next;
  log.ring.next->previous = channel;
  log.ring.next = channel;
  return channel;
}

// KV_LOG_STDERR=<0-7> adds a standard-error channel; read once, at the
// first message.
void read_environment(Logger& log) {
  if (log.environment_read) return;
  // Set before the value is checked, so a missing or bad setting is not looked up again at each
  // message.
  log.environment_read = true;
  const char* value = std::getenv("KV_LOG_STDERR");
  // Exactly one digit is accepted: "3" shows levels 0 to 3, while "8" and "33" are ignored.
  if (!value || value[0] < '0' || value[0] > '7' || value[1] != '\0') return;
  // The null close callback keeps standard error open when the channel is closed.
  link_channel(make_channel(stream_write, nullptr, stderr, value[0] - '0', kAllBits,
                            LOG_STYLE_TIMESTAMP | LOG_STYLE_LEVEL));
}

// The system's text, or null when it has none (XSI form: an error code).
[[maybe_unused]] const char* system_text(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
// GNU form: the text, possibly not in the buffer.
[[maybe_unused]] const char* system_text(const char* result, const char*) { return result; }

}  // namespace

int util_vlog(int level, const char* source, int line, uint32_t mask, const char* format,
              va_list args) {
  // The calls below may change errno. %m needs the caller's value, and restoring it at the end
  // lets code log between a failed call and its own check of errno.
  int saved_errno = errno;
  level = clamp_level(level);
  Logger& log = logger();
  {
    std::lock_guard lock(log.mutex);
    read_environment(log);
    char expanded[kLineSize + 2];
    // Expansion and clock reading wait for the first channel that takes the message, so an
    // unwanted message costs neither, and all its channels show the same time.
    bool prepared = false;
    std::tm now{};
    LogChannel* next;
    for (LogChannel* channel = log.ring.next; channel != &log.ring; channel = next) {
      // Read before writing: the write callback may close its own channel.
      next = channel->next;
      if (!channel->write || !takes(channel, level, mask)) continue;
      if (!prepared) {
        log_expand_format(format, source, line, saved_errno, expanded);
        now = local_now(log);
        prepared = true;
      }
      write_message(channel, level, source, line, now, expanded, args);
    }
  }
  errno = saved_errno;
  return 0;
}

int util_log(int level, const char* source, int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Mask 1 reaches the channels whose bit 0 is set at this level.
  util_vlog(level, source, line, 1, format, args);
  va_end(args);
  return 0;
}

int util_log_mask(int level, const char* source, int line, uint32_t mask, const char* format,
                  ...) {
  va_list args;
  va_start(args, format);
  util_vlog(level, source, line, mask, format, args);
  va_end(args);
  return 0;
}

// These carry no source position: the prefix leaves it out, %F expands to nothing and %L to 0.
#define KV_LOG_AT(name, level)                         \
  int name(const char* format, ...) {                  \
    va_list args;                                      \
    va_start(args, format);                            \
    util_vlog(level, nullptr, 0, 1, format, args);     \
    va_end(args);                                      \
    return 0;                                          \
  }
KV_LOG_AT(log_error, 3)
KV_LOG_AT(log_warning, 4)
KV_LOG_AT(log_info, 6)
KV_LOG_AT(log_debug, 7)
#undef KV_LOG_AT

LogChannel* log_channel_new(int level, uint32_t bits, unsigned style) {
  // With no write callback the channel is passed over by util_vlog for as long as its write stays
  // null.
  return link_channel(make_channel(nullptr, nullptr, nullptr, level, bits, style));
}

LogChannel* log_channel_callbacks(LogWriteFn write, LogCloseFn close, int level, uint32_t bits,
                                  unsigned style) {
  return link_channel(make_channel(write, close, nullptr, level, bits, style));
}

LogChannel* log_channel_null(int level, uint32_t bits, unsigned style) {
  return log_channel_callbacks(do_nothing_write, do_nothing_close, level, bits, style);
}

// The channel takes over the stream and closes it with itself. When null is returned the stream is
// still open and remains the caller's.
LogChannel* log_channel_stream(FILE* stream, int level, uint32_t bits, unsigned style) {
  return link_channel(make_channel(stream_write, stream_close, stream, level, bits, style));
}

// The stream stays the caller's and must remain open until the channel is closed.
LogChannel* log_channel_stream_keep(FILE* stream, int level, uint32_t bits, unsigned style) {
  return link_channel(make_channel(stream_write, nullptr, stream, level, bits, style));
}

LogChannel* log_channel_file(const char* path, int level, uint32_t bits, unsigned style) {
  // "e": the descriptor must not leak into programs the application starts.
  FILE* stream = std::fopen(path, "ae");
  if (!stream) return nullptr;
  LogChannel* channel = make_channel(stream_write, stream_close, stream, level, bits, style);
  // No channel exists to own the stream, so it is closed here.
  if (!channel) {
    std::fclose(stream);
    return nullptr;
  }
  return link_channel(channel);
}

void log_set_level(LogChannel* channel, int level, uint32_t bits) {
  // Holding the lock keeps the masks from changing while another thread is going round the ring.
  std::lock_guard lock(logger().mutex);
  set_masks(channel, level, bits);
}

void log_set_level_all(LogChannel* channel, int level) { log_set_level(channel, level, kAllBits); }

void log_channel_close(LogChannel* channel) {
  if (!channel) return;
  std::lock_guard lock(logger().mutex);
  // The callback runs while the channel is still linked and allocated; the pointer is invalid once
  // this function returns.
  if (channel->close) channel->close(channel);
  // A linked channel has a non-null next, if only the sentinel; null means it never joined the
  // ring.
  if (channel->next) {
    channel->next->previous = channel->previous;
    channel->previous->next = channel->next;
  }
  std::free(channel);
}

void log_channel_close_all() {
  Logger& log = logger();
  // Held over the whole loop, so no other thread can add a channel between two closings.
  std::lock_guard lock(log.mutex);
  while (log.ring.next != &log.ring) log_channel_close(log.ring.next);
}

// Bits are added to *result, which the caller must initialize. If the table gives a = 1 and b = 4,
// "a,b" adds 5. Names must match exactly, spaces and case included. An unknown name returns -1
// with the bits of the names before it already added.
int flags_from_names(const char* text, const LogFlagName* table, int rows, unsigned* result) {
  std::string_view rest(text ? text : "");
  if (rest.empty()) return 0;
  const LogFlagName* table_end = table + std::max(rows, 0);
  for (;;) {
    size_t comma = rest.find(',');
    std::string_view name = rest.substr(0, comma);
    const LogFlagName* row =
        std::find_if(table, table_end, [&](const LogFlagName& r) { return name == r.name; });
    if (row == table_end) return -1;
    *result |= row->bits;
    if (comma == std::string_view::npos) return 0;
    rest.remove_prefix(comma + 1);
  }
}

const char* errno_text(int value) {
  // One buffer per thread: the text holds until the same thread calls again, which includes
  // logging a message with %m.
  thread_local char buffer[256];
  if (value >= 0) {
    // strerror_r comes in a GNU form (returns the text, which may be a
    // static string) and an XSI form (fills the buffer, returns a code);
    // the overloads of system_text accept either.
    const char* text = system_text(strerror_r(value, buffer, sizeof buffer), buffer);
    if (text) {
      if (text != buffer) {
        // strncpy adds no NUL when the text fills the space, hence the explicit one after it.
        std::strncpy(buffer, text, sizeof buffer - 1);
        buffer[sizeof buffer - 1] = '\0';
      }
      return buffer;
    }
  }
  Text unknown(buffer, sizeof buffer - 1);
  unknown.append("Unknown error ");
  // The cast makes negative values print as large ones: -1 gives 4294967295 where long has 64
  // bits.
  unknown.append_number(static_cast<unsigned>(value));
  return buffer;
}

// Null brings back the system time.
void log_set_clock_for_tests(LogClockFn now) {
  Logger& log = logger();
  std::lock_guard lock(log.mutex);
  log.clock = now;
}

void log_reset_for_tests() {
  Logger& log = logger();
  std::lock_guard lock(log.mutex);
  log_channel_close_all();
  log.clock = nullptr;
  // The next message reads KV_LOG_STDERR again and may add its channel anew.
  log.environment_read = false;
}
