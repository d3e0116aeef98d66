#include "odbc/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "odbc/driver_load.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "util/strutil.h"

namespace {

enum TraceMode { MODE_OFF = 0, MODE_STDERR = 1, MODE_FILE = 2 };

struct Stream {
  std::atomic<int> mode{MODE_OFF};
  FILE* file = nullptr;  // guarded by the trace lock
};

Stream streams[2];

// One lock for both streams, created on first use and never destroyed, so a
// line written during process exit never meets a deleted lock.
kv::platform::RankedMutex& trace_lock() {
  static auto* lock = new kv::platform::RankedMutex(kv::platform::LockRank::Trace, "trace");
  return *lock;
}

std::string decimal(long value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string two_digits(int value) {
  return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

std::tm local_now() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

// Opens for writing, created or emptied, rw-r--r--; never follows a link in
// the last component and never leaks into programs the application starts.
FILE* open_trace_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  FILE* file = ::fdopen(fd, "w");
  if (!file) ::close(fd);
  return file;
}

// The stream's own lock keeps the line whole against the logger's channel,
// which writes to the same stream under the logger's lock.
void write_line_locked(FILE* file, std::string_view line) {
  flockfile(file);
  fwrite_unlocked(line.data(), 1, line.size(), file);
  fputc_unlocked('\n', file);
  fflush_unlocked(file);
  funlockfile(file);
}

bool write_line(int which, std::string_view line) {
  if (streams[which].mode.load(std::memory_order_acquire) == MODE_OFF) return false;
  std::lock_guard guard(trace_lock());
  if (streams[which].file) write_line_locked(streams[which].file, line);
  return true;
}

std::string vformat(const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return text;
}

// Formats a line; nothing when that fails (out of memory).
std::optional<std::string> format_line(const char* format, va_list args) {
  try {
    return vformat(format, args);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// A connection-string key (upper case, trimmed) whose value is a
// password, however an application spells it: PWD, PASSWORD, PASSWD, PASS
// and any key holding "PASSWORD" ("Server_Password", "NEWPASSWORD").
static bool carries_password(const std::string& name) {
  for (const char* key : {"PWD", "PASSWORD", "PASSWD", "PASS"})
    if (name == key) return true;
  return name.find("PASSWORD") != std::string::npos;
}

std::string Trace_MaskConnectionString(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // One "keyword=value" attribute; a braced value may hold ';' and "}}".
    size_t eq = text.find('=', i);
    size_t semi = text.find(';', i);
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      size_t end = semi == std::string_view::npos ? text.size() : semi + 1;
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    std::string_view keyword = text.substr(i, eq - i);
    size_t value_end = eq + 1;
    if (value_end < text.size() && text[value_end] == '{') {
      ++value_end;
      while (value_end < text.size()) {
        if (text[value_end] == '}') {
          if (value_end + 1 < text.size() && text[value_end + 1] == '}') {
            value_end += 2;
            continue;
          }
          ++value_end;
          break;
        }
        ++value_end;
      }
    }
    value_end = std::min(text.find(';', value_end), text.size());
    size_t first = keyword.find_first_not_of(' ');
    size_t last = keyword.find_last_not_of(' ');
    std::string name = first == std::string_view::npos
                           ? std::string()
                           : std::string(keyword.substr(first, last - first + 1));
    for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    out.append(text.substr(i, eq + 1 - i));
    if (carries_password(name))
      out += "********";
    else
      out.append(text.substr(eq + 1, value_end - eq - 1));
    i = value_end;
  }
  return out;
}

std::string Trace_TimeText(const std::tm& t) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return std::string(days[(t.tm_wday % 7 + 7) % 7]) + " " + months[(t.tm_mon % 12 + 12) % 12] +
         " " + two_digits(t.tm_mday) + " " + two_digits(t.tm_hour) + ":" + two_digits(t.tm_min) +
         ":" + two_digits(t.tm_sec) + " " + decimal(t.tm_year + 1900);
}

TraceNameFacts Trace_CurrentFacts() {
  TraceNameFacts facts;
  facts.home = kv::platform::home_dir();
  facts.user = kv::platform::user_name();
  facts.pid = kv::platform::process_id();
  facts.time = local_now();
  return facts;
}

std::string Trace_SubstituteName(std::string_view name, const TraceNameFacts& facts) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '$') {
      out += name[i];
      continue;
    }
    if (++i >= name.size()) break;  // a final "$" is dropped
    switch (name[i]) {
      case '$':
        out += '$';
        break;
      case 'H':
      case 'h':
        out += facts.home + "/";
        break;
      case 'P':
      case 'p':
        out += decimal(facts.pid);
        break;
      case 'T':
      case 't': {
        const std::tm& t = facts.time;
        out += decimal(t.tm_year + 1900) + two_digits(t.tm_mon + 1) + two_digits(t.tm_mday) + "-" +
               two_digits(t.tm_hour) + two_digits(t.tm_min) + two_digits(t.tm_sec);
        break;
      }
      case 'U':
      case 'u':
        out += facts.user.substr(0, 255);
        break;
      default:  // both characters are dropped
        break;
    }
  }
  return out;
}

std::string Trace_ConfiguredName() {
  if (const char* name = std::getenv("KVA_DEBUGFILE"); name && *name) return name;
  char value[1024];
  ReadDriverRegistry("ODBC", "DebugFile", "", value, sizeof value);
  return value;
}

namespace {

void open_stream(int which) {
  std::string name = Trace_ConfiguredName();
  if (name.empty()) return;
  trace_lock();  // created before the stream can be seen as on
  std::string started = "** started on " + Trace_TimeText(local_now()) + " **";
  std::string path;
  if (name != "stderr") {
    path = Trace_SubstituteName(name, Trace_CurrentFacts());
    if (which == TRACE_XA) path += "-xa";
  }
  FILE* file;
  int mode;
  if (name == "stderr") {
    file = stderr;
    mode = MODE_STDERR;
  } else {
    file = open_trace_file(path);
    if (!file) return;
    mode = MODE_FILE;
  }
  std::lock_guard guard(trace_lock());
  Stream& stream = streams[which];
  if (stream.file) {  // already open: keep the first one
    if (mode == MODE_FILE) std::fclose(file);
    return;
  }
  stream.file = file;
  stream.mode.store(mode, std::memory_order_release);
  if (which == TRACE_ODBC) {
    write_line_locked(file, std::string("** Kestrova ODBC Trace file for ") + GetAppName() + " **");
    write_line_locked(file, started);
  } else {
    write_line_locked(file, "** Kestrova XA Trace File **");
    write_line_locked(file, started);
    write_line_locked(file, "");
  }
}

}  // namespace

// Tracing is best effort: a failure to build a name or a line (out of
// memory) leaves the trace as it is and never reaches the caller.
void Trace_Open(int which) {
  if (which != TRACE_ODBC && which != TRACE_XA) return;
  try {
    open_stream(which);
  } catch (...) {
  }
}

void Trace_Close(int which) {
  if (which != TRACE_ODBC && which != TRACE_XA) return;
  Stream& stream = streams[which];
  if (stream.mode.load(std::memory_order_acquire) == MODE_OFF) return;
  // The trailer goes to the ODBC trace, as every verbose line does.
  try {
    write_line(TRACE_ODBC, "\n** finished on " + Trace_TimeText(local_now()) + " **");
  } catch (...) {
  }
  write_line(TRACE_ODBC, "** normal end **");
  std::lock_guard guard(trace_lock());
  if (stream.mode.load() == MODE_FILE && stream.file) std::fclose(stream.file);
  stream.file = nullptr;
  stream.mode.store(MODE_OFF, std::memory_order_release);
}

bool Trace_On() { return streams[TRACE_ODBC].mode.load(std::memory_order_acquire) != MODE_OFF; }

bool Trace_Write(std::string_view line) { return write_line(TRACE_ODBC, line); }

bool Trace_Printf(const char* format, ...) {
  if (!Trace_On()) return false;
  va_list args;
  va_start(args, format);
  std::optional<std::string> line = format_line(format, args);
  va_end(args);
  if (line) write_line(TRACE_ODBC, *line);
  return true;
}

bool Trace_XaPrintf(bool withThread, const char* format, ...) {
  if (streams[TRACE_XA].mode.load(std::memory_order_acquire) == MODE_OFF) return false;
  va_list args;
  va_start(args, format);
  std::optional<std::string> line = format_line(format, args);
  va_end(args);
  if (!line) return true;
  try {
    if (withThread) line->insert(0, std::string("[").append(decimal(kv::platform::thread_id())).append("] "));
  } catch (...) {
  }
  return write_line(TRACE_XA, *line);
}

FILE* Trace_Stream() {
  std::lock_guard guard(trace_lock());
  return streams[TRACE_ODBC].file;
}
