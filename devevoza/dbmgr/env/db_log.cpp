/*
 * Keeps the text log beside a database and turns failed file calls into numbered messages.
 * dbLogOpen stores the descriptor and a flag in the environment, and dbLogWrite refuses to work
 * until that flag is set. A message is assembled in memory behind its time and process label; if
 * the day kept in the shared control differs, a date line goes out ahead of it, and both pass
 * through bkWriteMessage. The error report at the end uses none of this state.
 */
#include "devevoza/dbmgr/env/db_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include "devevoza/dbmgr/env/context.h"
#include "devevoza/dbmgr/env/env_messages.h"
#include "devevoza/dbmgr/env/shared_control.h"
#include "devevoza/dbmgr/env/user_control.h"
#include "devevoza/support/crash_trace.h"
#include "devevoza/support/process_hooks.h"

namespace {

// Bounds the retries after partial or interrupted writes; once they are used up, the rest of the
// text is dropped without a message.
constexpr int kWriteAttempts = 100;
constexpr int kDateIndent = 16;
constexpr int kNumberEnd = 8;  // the label's number ends at this position

struct LabelRow {
  uint16_t highByte;
  const char* name;
};

// Utility processes by the high byte of their process kind.
constexpr LabelRow kUtilityLabels[] = {
    {0x100, "MON"}, {0x200, "BACKUP"}, {0x300, "BIW"}, {0x400, "AIW"},  {0x500, "APW"},
    {0x600, "WDOG"}, {0x800, "ZIREDA"}, {0xB00, "FMAGNT"}, {0x900, "RPLS"}, {0xA00, "RPLA"},
    {0xC00, "RPLU"},
};

tm localTime() {
  const time_t now = static_cast<time_t>(rtHooks().clockSeconds());
  tm local{};
  localtime_r(&now, &local);
  return local;
}

// The label's name, whether it is a broker or server, or null.
const char* labelName(const DbEnvironment* environment, bool* process) {
  const uint16_t kind = environment->processKind;
  const uint16_t high = kind & 0xFF00;
  *process = false;
  // Kinds 0x600 and 0x700 skip the broker and server names even with those bits set: 0x601 goes on
  // to the table and becomes WDOG, while 0x501 is BROKER.
  if (high != 0x600 && high != 0x700 && (kind & (kProcessBroker | kProcessServer))) {
    *process = true;
    return (kind & kProcessBroker) ? "BROKER" : "SRV";
  }
  for (const LabelRow& row : kUtilityLabels) {
    // Stops at 0x800 so that the higher kinds meet the QUIET and SHUT tests first: 0x510 is APW
    // here, but 0x910 becomes SHUT instead of RPLS.
    if (row.highByte == high && high <= 0x800) return row.name;
  }
  if ((kind & 0x30) == 0x30) return "QUIET";
  if (kind & kProcessShuttingDown) return "SHUT";
  for (const LabelRow& row : kUtilityLabels) {
    if (row.highByte == high) return row.name;
  }
  if ((kind & (kProcessSelfService | 0x08)) && !environment->privateMemory && environment->currentUser) {
    return "Usr";
  }
  return nullptr;
}

}  // namespace

std::string dbLogPath(const std::string& database) {
  std::string base = database;
  // The suffix must follow at least one character: "a.db" and "a" both give "a.lg", while ".db"
  // alone gives ".db.lg".
  if (base.size() > 3 && base.compare(base.size() - 3, 3, ".db") == 0) base.resize(base.size() - 3);
  return base + ".lg";
}

int dbLogOpen(DsmContext* context, const std::string& database) {
  DbEnvironment* environment = context->environment;
  const std::string path = dbLogPath(database);
  // Without O_CREAT, a process outside the condition below fails on a missing file instead of
  // creating it. O_APPEND puts each write at the current end, which several processes sharing one
  // log need.
  int file = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (file < 0 && (environment->privateMemory || (environment->processKind & 0x11))) {
    file = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
  if (file < 0) {
    dbMessageNumber(context, kMsgLogNotOpened, {{path.c_str(), errno}});
    return -1;
  }
  environment->logFile = file;
  environment->logOpen = true;
  return 0;
}

void dbLogClose(DsmContext* context) {
  DbEnvironment* environment = context->environment;
  if (!environment || !environment->logOpen) return;
  ::close(environment->logFile);
  // Clearing both makes a second close do nothing and keeps dbLogWrite off a descriptor number the
  // system may have reused.
  environment->logOpen = false;
  environment->logFile = -1;
}

int dbLogLabel(const DsmContext* context, char* out) {
  const DbEnvironment* environment = context ? context->environment : nullptr;
  if (!environment) return 0;
  bool process = false;
  const char* name = labelName(environment, &process);
  if (!name) return 0;
  std::memset(out, ' ', kLogLabelBytes);
  std::memcpy(out, name, std::strlen(name));
  const UserControl* user = environment->currentUser;
  // With private memory or the stop flag set, a broker or server gets the colon but no user
  // number.
  if (process && (environment->privateMemory || environment->stop)) {
    out[9] = ':';
    return kLogLabelBytes;
  }
  if (!user) return kLogLabelBytes;
  const std::string number = std::to_string(user->userNumber);
  // Right-aligns the number to end at position 8, keeping at most its last six digits: user 12
  // starts at 9 - 2 = 7.
  const size_t first = static_cast<size_t>(kNumberEnd + 1) - std::min<size_t>(number.size(), 6);
  std::memcpy(out + first, number.data() + (number.size() - (kNumberEnd + 1 - first)), kNumberEnd + 1 - first);
  out[9] = ':';
  return kLogLabelBytes;
}

void bkWriteMessage(DsmContext* context, int file, const char* text, size_t length) {
  if (file == 1) file = STDOUT_FILENO;
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    // A successful or partial write does not clear errno, so without this an old EFBIG or ENOSPC
    // would pass for this write's failure.
    errno = 0;
    const ssize_t written = ::write(file, text, length);
    if (written == static_cast<ssize_t>(length)) return;
    if (errno == EFBIG) {
      dbMessageNumber(context, kMsgLogFileTooLarge, {{"bkWriteMessage"}});
      return;
    }
    if (errno == ENOSPC) {
      dbMessageNumber(context, kMsgLogNoSpace);
      return;
    }
    if (written > 0) {
      text += written;
      length -= static_cast<size_t>(written);
    } else if (errno != EINTR) {
      return;
    }
  }
}

void dbLogDateLine(DsmContext* context, int file) {
  const tm local = localTime();
  char calendar[32];
  std::strftime(calendar, sizeof calendar, "%a %b %e %H:%M:%S %Y", &local);
  const std::string line = "\n" + std::string(kDateIndent, ' ') + calendar + "\n";
  bkWriteMessage(context, file, line.data(), line.size());
}

int dbLogWrite(DsmContext* context, const char* text) {
  DbEnvironment* environment = context ? context->environment : nullptr;
  if (!environment || !environment->logOpen) return -1;
  const tm local = localTime();
  char clock[16];
  std::strftime(clock, sizeof clock, "%H:%M:%S ", &local);
  std::string line = clock;
  char label[kLogLabelBytes];
  if (const int n = dbLogLabel(context, label)) line.append(label, static_cast<size_t>(n));
  // The limit covers the clock and label but not the newline: 9 clock characters and an 11-byte
  // label leave 592 - 20 = 572 for the text.
  line.append(text, std::min(std::strlen(text), static_cast<size_t>(kLogLineLimit) - line.size()));
  line += '\n';
  DbSharedControl* control = environment->control;
  // Packs year and day of the year so that the same day of another year differs: 1 February 2024
  // is 31 + 65536 * 124 = 8126495.
  const int32_t day = local.tm_yday + 65536 * local.tm_year;
  if (!environment->stop && control && control->lastLogDay != day) {
    control->lastLogDay = day;
    dbLogDateLine(context, environment->logFile);
  }
  bkWriteMessage(context, environment->logFile, line.data(), line.size());
  return 0;
}

void dbIoErrorReport(DsmContext* context, int status, int error, bool fatal, int64_t first,
                     int64_t second) {
  constexpr int kMsgWriteTooLargeFatal = 303;
  constexpr int kMsgNoSpaceFatal = 291;
  constexpr int kMsgIoFatal = 290;
  constexpr int kMsgIoFailed = 1676;
  constexpr int kMsgSeekFatal = 163;
  constexpr int kMsgBadHandleFatal = 332;
  // Only a failed write looks at `fatal`, which picks the message number and decides whether the
  // exit follows.
  switch (status) {
    case kIoWriteFailed:
      if (error == EFBIG) {
        dbMessageNumber(context, fatal ? kMsgWriteTooLargeFatal : kMsgLogFileTooLarge, {{"utWriteToFile"}});
      } else if (error == ENOSPC) {
        dbMessageNumber(context, fatal ? kMsgNoSpaceFatal : kMsgLogNoSpace);
      } else {
        dbMessageNumber(context, fatal ? kMsgIoFatal : kMsgIoFailed,
                        {{error, "utWriteToFile", status, first, second}});
      }
      if (fatal) dsmThrowFatal(context, 2, 2);
      return;
    case kIoReadFailed:
      dbFatalMessage(context, kMsgIoFatal, {{error, "utReadFromFile", status, first, second}});
    case kIoSeekFailed:
    case kIoOpenFailed:
      dbFatalMessage(context, kMsgSeekFatal, {{error, first, second}});
    case kIoBadHandle:
      dbFatalMessage(context, kMsgBadHandleFatal);
    default:
      return;
  }
}

extern "C" void dbut_utcore() { rtRaiseFatal(); }
