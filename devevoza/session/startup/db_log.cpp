// The display routine and the database-log line: every message line goes
// to the embedded-SQL caller's queue; a logged one also to the current
// connection's database log, or to the log of every connected database.
#include <algorithm>
#include <iterator>
#include <cstring>
#include <ctime>
#include <string>

#include "devevoza/dbaccess/dbaccess.h"
#include "devevoza/dbmgr/dsm.h"
#include "devevoza/esql/esql.h"
#include "devevoza/session/db_connect.h"
#include "conn_kind.h"
#include "devevoza/session/log_sinks.h"
#include "devevoza/session/codepage.h"
#include "devevoza/session/messages/msg_context.h"
#include "devevoza/support/os_io.h"
#include "devevoza/support/process_hooks.h"

namespace {

constexpr size_t kDisplayBuffer = 1312;
// Counts the time and the label too: with "12:34:56 " (9 bytes) and an 11-byte label, 572 bytes
// are left for the message text.
constexpr size_t kLogLineMax = 592;  // before the line feed
constexpr int kLabelNumberEnd = 9;   // the number ends in this column

bool hasUser(const DbConnectRecord& r) { return r.dsm && r.dsm->user; }

// The label's word for the connection's kind, or null for none.
const char* labelWord(const DbConnectRecord& r) {
  // Indexed by the utility kind. Slot 7 stays null because that kind has two words, chosen by the
  // broker flag before the lookup; a kind past 8 falls through to the process-kind flags.
  static const char* const kUtility[] = {nullptr, "MON",  "BACKUP", "BIW", "AIW",
                                         "APW",   "WDOG", nullptr,  "ZIREDA"};
  uint8_t kind = dbUtilityKind(r);
  if (kind == 0x07) return (r.processKind & kDbKindBroker) ? "OIBRKR" : "OIDRVR";
  if (kind < std::size(kUtility) && kUtility[kind]) return kUtility[kind];
  // Both bits have to be set; one alone goes on to the single-flag tests below.
  if ((r.processKind & 0x30) == 0x30) return "QUIET";
  if (r.processKind & kDbKindShutdown) return "SHUT";
  if (r.processKind & kDbKindBroker) return "BROKER";
  if (r.processKind & kDbKindServer) return "SRV";
  if ((r.processKind & (kDbKindSelfService | kDbKindRemote)) && !r.singleUser && hasUser(r))
    return "Usr";
  return nullptr;
}

// The line in the display code page: through the conversion from the
// message code page when both are named and a table exists, else as it is.
size_t toDisplay(char* out, const char* text, size_t length) {
  const MsgContext& ctx = msgContext();
  const CpTable* table = nullptr;
  size_t written = 0;
  if (!ctx.messageCodePage.empty() && !ctx.displayCodePage.empty() &&
      cpFindTable(ctx.messageCodePage.c_str(), ctx.displayCodePage.c_str(), kCpQuiet, &table) == 0 &&
      table) {
    // The conversion gets one byte less than the buffer so that the terminator fits; out must
    // therefore hold kDisplayBuffer bytes.
    int status = cpConvert(out, kDisplayBuffer - 1, text, length, table, &written);
    // Replaced characters are acceptable. After any other status the plain copy below overwrites
    // whatever the conversion left in out.
    if (status == 0 || status == kCpReplaced) {
      out[written] = '\0';
      return written;
    }
  }
  written = std::min(length, kDisplayBuffer - 1);
  std::memcpy(out, text, written);
  out[written] = '\0';
  return written;
}

// Also fills out, from which the caller takes the day and the date line.
std::string localTime(int64_t seconds, std::tm* out) {
  std::time_t t = static_cast<std::time_t>(seconds);
  localtime_r(&t, out);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", out);
  return text;
}

}  // namespace

std::string dbLogLabel(const DbConnectRecord* record) {
  if (!record) return "";
  const char* word = labelWord(*record);
  if (!word) return "";
  bool server = (record->processKind & kDbKindServer) && !dbUtilityKind(*record);
  // This fixed label has the same width as the padded ones, nine columns and then ": ", but
  // carries no user number.
  if (server && (record->noSharedMemory || !record->serverRecord)) return "SERVER   : ";
  std::string label = word;
  bool numbered = hasUser(*record) && record->dsm->environment && record->userNumber >= 0;
  std::string number = numbered ? std::to_string(record->userNumber) : "";
  size_t used = label.size() + number.size();
  // Pads between word and number so that the number ends in column nine: "Usr" and "12" use 5, so
  // 4 blanks give "Usr    12: ". A longer pair is not cut.
  if (used < kLabelNumberEnd) label.append(kLabelNumberEnd - used, ' ');
  return label + number + ": ";
}

// The utility kind decides before the process-kind flags; 14 stands for no record and for a
// connection that matches nothing.
int eventCategory(const DbConnectRecord* record) {
  if (!record) return 14;
  switch (dbUtilityKind(*record)) {
    case 0x01: return 6;
    case 0x02: return 7;
    case 0x03: return 2;
    case 0x04: return 3;
    case 0x05: return 4;
    case 0x06: return 5;
    case 0x07: return (record->processKind & kDbKindBroker) ? 9 : 10;
    case 0x08: return 8;
    default: break;
  }
  if (record->processKind & kDbKindShutdown) return 11;
  if (record->processKind & (kDbKindBroker | kDbKindServer)) return 12;
  if (record->processKind & (kDbKindSelfService | kDbKindRemote)) return 1;
  return 14;
}

int dbLogWriteClient(const char* text) {
  DbConnectRecord* record = dbctxCurrent();
  if (!record || record->logFd < 0) return -1;
  std::tm now{};
  std::string line = localTime(rtHooks().clockSeconds(), &now) + " " + dbLogLabel(record);
  // The comparison keeps the unsigned subtraction from wrapping when the prefix alone fills the
  // line.
  size_t room = kLogLineMax > line.size() ? kLogLineMax - line.size() : 0;
  line.append(text, std::min(std::strlen(text), room));
  line += '\n';
  // Log lines carry only the time of day, so the date line has to be written before the first line
  // of another day.
  if (now.tm_yday != record->logDay) {
    // A new day starts with a date line.
    char date[32];
    std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y\n", &now);
    std::string dateLine = "\n" + std::string(16, ' ') + date;
    osWriteAll(record->logFd, dateLine.data(), dateLine.size());
    record->logDay = now.tm_yday;
  }
  osWriteAll(record->logFd, line.data(), line.size());
  return 0;
}

int msgDisplayText(RuntimeContext*, int route, const char* text, int length, const char*) {
  char converted[kDisplayBuffer];
  // A negative length counts as empty; cast directly, it would become a huge size.
  size_t n = toDisplay(converted, text, static_cast<size_t>(std::max(length, 0)));
  uint32_t mode = esqlModeWord.load();
  if (mode != 0) {
    esqlQueueMsg(converted, n);
    // Route 0 goes on to the logs only with kEsqlModeLog, other routes unless the mode is
    // queue-only. With mode 0 nothing is queued and every line is logged.
    if ((mode & kEsqlModeQueueOnly) || (route == 0 && !(mode & kEsqlModeLog))) return 0;
  }
  if (DbConnectRecord* record = dbctxCurrent()) {
    int written = record->sharedLog && record->dsm ? dbLogWrite(record->dsm, converted)
                                                   : dbLogWriteClient(converted);
    if (written == 0) return 0;
  }
  // Reached without a current connection, or when its log did not take the line, for example
  // because logFd is negative.
  return dbdLogWriteAll(converted);
}
