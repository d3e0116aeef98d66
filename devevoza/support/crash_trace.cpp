/*
 * Appends a readable report to a file named after the process id when a fatal signal arrives, then
 * hands the signal on to whatever handled it before. Installation prepares what the handler needs
 * in g_trace ahead of time: the report name, the UTC offset and the previous handlers. Both
 * onFatalSignal and rtRaiseFatal go through writeReport, which sends its sections through a
 * ReportWriter on the stack. The atomic flag in g_trace lets one report be written at a time, and
 * g_installed gates the entry points that need the prepared state.
 */
#include "devevoza/support/crash_trace.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "devevoza/session/settings.h"
#include "devevoza/session/startup_params.h"

namespace {

// A signal's index here is also its index in TraceState::previous.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr size_t kNameRoom = 4096;
constexpr int kMaxFrames = 64;
constexpr size_t kAltStackSize = 64 * 1024;
constexpr const char* kSeparator = "//=====================================================\n";

// Everything the handler reads is built at install: the handler allocates
// nothing and calls nothing that takes a lock it could already hold.
struct TraceState {
  // Carries the pid of the process that installed the trace; a child forked later appends to the
  // same file.
  char reportName[kNameRoom];
  struct sigaction previous[kSignalCount];
  // Seconds east of UTC, so 3600 for UTC+1; a daylight-saving change after install is not
  // followed.
  long utcOffsetSeconds;
  std::atomic<bool> writing{false};
};

TraceState g_trace;
std::atomic<bool> g_installed{false};
// Static, because the kernel keeps using this memory after useAlternateStack returns.
alignas(16) char g_altStack[kAltStackSize];

// ---- Async-signal-safe output ------------------------------------------

class ReportWriter {
 public:
  explicit ReportWriter(int fd) : fd_(fd) {}
  // Sends what is still buffered, so the writer must be destroyed before its descriptor is closed.
  ~ReportWriter() { flush(); }

  ReportWriter& text(const char* s) {
    while (*s) put(*s++);
    return *this;
  }
  // digits is a fixed width of at most 16, the size of out; higher digits are dropped, so
  // hex(0x1234, 2) gives 34.
  ReportWriter& hex(uint64_t value, int digits) {
    char out[16];
    for (int i = digits - 1; i >= 0; --i, value >>= 4) out[i] = "0123456789ABCDEF"[value & 0xF];
    for (int i = 0; i < digits; ++i) put(out[i]);
    return *this;
  }
  // Digits come out lowest first and are printed backwards. The do loop gives 0 its one digit, and
  // 24 places hold the 20 digits of the largest value. width is a minimum: dec(7, 2, '0') gives
  // 07.
  ReportWriter& dec(uint64_t value, int width = 0, char fill = ' ') {
    char out[24];
    int n = 0;
    do {
      out[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value);
    for (int i = n; i < width; ++i) put(fill);
    while (n) put(out[--n]);
    return *this;
  }
  void flush() {
    const char* p = buffer_;
    while (used_ > 0) {
      // write may take only part of the buffer, so the loop goes on from p; an error drops the
      // rest rather than trying forever.
      ssize_t n = ::write(fd_, p, used_);
      if (n <= 0) break;
      p += n;
      used_ -= static_cast<size_t>(n);
    }
    used_ = 0;
  }

 private:
  void put(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
  }

  int fd_;
  char buffer_[1024];
  size_t used_ = 0;
};

// ---- The exception: the code and name the report shows -----------------

struct ExceptionName {
  uint32_t code;
  const char* name;
};

// The signal picks the group and si_code narrows it: SIGFPE with FPE_INTDIV becomes
// INT_DIVIDE_BY_ZERO.
ExceptionName exceptionOf(int signal, int code) {
  switch (signal) {
    case SIGSEGV:
      return {0xC0000005, "ACCESS_VIOLATION"};
    case SIGBUS:
      return code == BUS_ADRALN ? ExceptionName{0x80000002, "DATATYPE_MISALIGNMENT"}
                                : ExceptionName{0xC0000006, "IN_PAGE_ERROR"};
    case SIGILL:
      return code == ILL_PRVOPC || code == ILL_PRVREG ? ExceptionName{0xC0000096, "PRIV_INSTRUCTION"}
                                                      : ExceptionName{0xC000001D, "ILLEGAL_INSTRUCTION"};
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return {0xC0000094, "INT_DIVIDE_BY_ZERO"};
        case FPE_INTOVF: return {0xC0000095, "INT_OVERFLOW"};
        case FPE_FLTDIV: return {0xC000008E, "FLT_DIVIDE_BY_ZERO"};
        case FPE_FLTOVF: return {0xC0000091, "FLT_OVERFLOW"};
        case FPE_FLTUND: return {0xC0000093, "FLT_UNDERFLOW"};
        case FPE_FLTRES: return {0xC000008F, "FLT_INEXACT_RESULT"};
        case FPE_FLTSUB: return {0xC000008C, "ARRAY_BOUNDS_EXCEEDED"};
        default: return {0xC0000090, "FLT_INVALID_OPERATION"};
      }
    case SIGABRT:
      return {0, "ABORT"};
    default:
      return {kFatalRaiseCode, "FATAL"};
  }
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "none";
  }
}

// ---- Report sections ---------------------------------------------------

// The local time from the epoch seconds and the offset taken at install
// (localtime_r takes a lock and may read files: not in a handler).
void writeTime(ReportWriter& out) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t seconds = static_cast<int64_t>(now.tv_sec) + g_trace.utcOffsetSeconds;
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest: -1 second
  // becomes day -1 with 86399 seconds.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // Adding 11 keeps the sum positive for negative day counts: day 0 gives 11 % 7 = 4, Thu, and day
  // -1 gives 10 % 7 = 3, Wed.
  const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Civil date from the day count (proleptic Gregorian).
  const int64_t z = days + 719468;
  // Counts from 1 March of year 0 in eras of 400 years, 146097 days each, so the leap day ends its
  // year. Day 0 has z = 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which is 1 January
  // 1970.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out.text(kSeparator).text("DEVEVOZA stack trace as of ").text(kDays[weekday]).text(" ");
  out.text(kMonths[month - 1]).text(" ").dec(static_cast<uint64_t>(day), 2).text(" ");
  out.dec(static_cast<uint64_t>(rest / 3600), 2, '0').text(":").dec(static_cast<uint64_t>(rest / 60 % 60), 2, '0');
  out.text(":").dec(static_cast<uint64_t>(rest % 60), 2, '0').text(" ").dec(static_cast<uint64_t>(year), 4, '0');
  out.text("\n").text(kSeparator);
}

void writeAddress(ReportWriter& out, const void* address) {
  out.hex(reinterpret_cast<uintptr_t>(address), 16);
  Dl_info info{};
  // The module and the offset from its load base stay meaningful when the library is loaded
  // elsewhere next time; without a match only the raw address is printed.
  if (address && ::dladdr(address, &info) && info.dli_fname) {
    out.text(" ").text(info.dli_fname).text("+");
    out.hex(reinterpret_cast<uintptr_t>(address) - reinterpret_cast<uintptr_t>(info.dli_fbase), 8);
  }
  out.text("\n");
}

#if defined(__x86_64__)
const void* programCounter(const ucontext_t* context) {
  return context ? reinterpret_cast<const void*>(context->uc_mcontext.gregs[REG_RIP]) : nullptr;
}

void writeRegisters(ReportWriter& out, const ucontext_t* context) {
  struct Row {
    const char* name;
    int index;
  };
  static const Row kRows[] = {{"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX},
                              {"RSI", REG_RSI}, {"RDI", REG_RDI}, {"RBP", REG_RBP}, {"RSP", REG_RSP},
                              {"R8", REG_R8},   {"R9", REG_R9},   {"R10", REG_R10}, {"R11", REG_R11},
                              {"R12", REG_R12}, {"R13", REG_R13}, {"R14", REG_R14}, {"R15", REG_R15},
                              {"RIP", REG_RIP}, {"Flags", REG_EFL}};
  out.text("\nRegisters:\n");
  for (const Row& row : kRows)
    out.text(row.name).text(":").hex(static_cast<uint64_t>(context->uc_mcontext.gregs[row.index]), 16).text("\n");
  const auto segments = static_cast<uint64_t>(context->uc_mcontext.gregs[REG_CSGSFS]);
  out.text("CS:").hex(segments & 0xFFFF, 4).text("  GS:").hex(segments >> 16 & 0xFFFF, 4);
  out.text("  FS:").hex(segments >> 32 & 0xFFFF, 4).text("\n");
}
#else
// On other processors the fault address prints as zeros and the register section is only its
// heading.
const void* programCounter(const ucontext_t*) { return nullptr; }
void writeRegisters(ReportWriter& out, const ucontext_t*) { out.text("\nRegisters:\n"); }
#endif

void writeReport(int signal, const siginfo_t* info, const ucontext_t* context, ExceptionName exception) {
  bool idle = false;
  // A second crash while a report is being written writes none.
  if (!g_trace.writing.compare_exchange_strong(idle, true)) return;
  // O_APPEND keeps earlier reports, O_NOFOLLOW refuses a symbolic link as the last part of the
  // name, and 0600 limits a new file to its owner. When the open fails the report is skipped but
  // the flag is still released below.
  int fd = ::open(g_trace.reportName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    {
      ReportWriter out(fd);
      writeTime(out);
      out.text("Exception code: ").hex(exception.code, 8).text(" ").text(exception.name).text("\n");
      out.text("Signal: ").dec(static_cast<uint64_t>(signal)).text(" ").text(signalName(signal)).text("\n");
      out.text("Fault address:  ");
      writeAddress(out, programCounter(context));
      // si_addr names the accessed data for these two; for SIGILL and SIGFPE it is the faulting
      // instruction.
      if (info && (signal == SIGSEGV || signal == SIGBUS)) {
        out.text("Data address:   ");
        writeAddress(out, info->si_addr);
      }
      if (context) writeRegisters(out, context);
      out.text("\nCall Stack:\n");
      // backtrace_symbols_fd writes straight to fd, so the buffered text has to go first or the
      // stack would precede its heading.
      out.flush();
      void* frames[kMaxFrames];
      const int count = ::backtrace(frames, kMaxFrames);
      ::backtrace_symbols_fd(frames, count, fd);
      out.text("\n");
    }
    ::close(fd);
  }
  g_trace.writing.store(false);
}

int slotOf(int signal) {
  for (int i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == signal) return i;
  return -1;
}

void onFatalSignal(int signal, siginfo_t* info, void* context) {
  // Writing the report can change errno; an earlier handler should see the value from the moment
  // of the signal.
  const int savedErrno = errno;
  writeReport(signal, info, static_cast<const ucontext_t*>(context),
              exceptionOf(signal, info ? info->si_code : 0));
  const struct sigaction& previous = g_trace.previous[slotOf(signal)];
  errno = savedErrno;
  // This flag tells which member of the handler union is the valid one, and so how many arguments
  // to pass.
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(signal, info, context);
    return;
  }
  if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
    return;
  }
  // The host had no handler: its disposition comes back and the signal is
  // raised again, delivered when this handler returns.
  ::sigaction(signal, &previous, nullptr);
  ::raise(signal);
}

void useAlternateStack() {
  stack_t current{};
  // Keeps a stack the host already registered. The setting belongs to the calling thread, so other
  // threads do not get this one.
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  stack_t own{};
  own.ss_sp = g_altStack;
  own.ss_size = sizeof g_altStack;
  ::sigaltstack(&own, nullptr);
}

}  // namespace

int rtCrashTraceInstall(const char* directory) {
  if (g_installed.load()) return 0;
  if (!directory || !*directory) return 1;
  // snprintf returns the length it wanted, so a value reaching the buffer size means a truncated
  // name. /tmp with pid 123 gives /tmp/devedezu.123.
  const int written = std::snprintf(g_trace.reportName, sizeof g_trace.reportName, "%s/%s%ld", directory,
                                    kCrashReportPrefix, static_cast<long>(::getpid()));
  if (written < 0 || static_cast<size_t>(written) >= sizeof g_trace.reportName) return 1;
  const time_t now = std::time(nullptr);
  struct tm local {};
  g_trace.utcOffsetSeconds = ::localtime_r(&now, &local) ? local.tm_gmtoff : 0;
  // backtrace loads the unwinder on its first call; that must not happen
  // inside a handler.
  void* frame[1];
  ::backtrace(frame, 1);
  useAlternateStack();
  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  // SA_ONSTACK lets a stack overflow be reported, since the normal stack has no room left then.
  // SA_NODEFER is not set, so the signal stays blocked during the handler and the raise there
  // waits for its return.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // A signal may arrive right after the first call, so the name and the offset in g_trace must be
  // ready before this loop.
  for (int i = 0; i < kSignalCount; ++i) ::sigaction(kSignals[i], &action, &g_trace.previous[i]);
  g_installed.store(true);
  return 0;
}

int rtCrashTraceStart() {
  if (g_installed.load()) return 0;
  std::unique_ptr<std::string> directory = iniGetStartup(kCrashTraceSetting);
  return directory ? rtCrashTraceInstall(directory->c_str()) : 1;
}

const char* rtCrashReportName() { return g_installed.load() ? g_trace.reportName : nullptr; }

void rtRaiseFatal() {
  if (drargs().noCore || !g_installed.load()) return;
  ucontext_t context{};
  const bool haveContext = ::getcontext(&context) == 0;
  // Signal 0 and no siginfo mark a report that no signal caused: the signal prints as 0 none and
  // the data address is left out.
  writeReport(0, nullptr, haveContext ? &context : nullptr, {kFatalRaiseCode, "FATAL"});
}
